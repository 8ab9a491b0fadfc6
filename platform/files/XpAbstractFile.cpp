/*
 * Supplies the shared behaviour beneath concrete file and folder objects: a stored path,
 * single-time queries, typed numeric I/O and a clock-driven time record. The sized integer calls
 * funnel into one read helper and one write helper, which convert byte order and hand raw bytes to
 * the virtual Read and Write of the derived stream. Both helpers depend on the stream's order and
 * the host's order held in the object, so InitHostByteOrder has to run before the first multi-byte
 * transfer, as XpFile's constructors arrange.
 */
#include "platform/files/XpAbstractFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

// ---- XpAbstractFSObj ----

XpAbstractFSObj::~XpAbstractFSObj() = default;

// Only the stored text changes here; XpFile::SetFilePath closes its stream before calling this, so
// path and open file stay in step.
int32_t XpAbstractFSObj::SetPath(const XpStringT<char>& path)
{
    m_path = path;
    return kXpFileOK;
}

XpStringT<char> XpAbstractFSObj::GetPath() const
{
    return m_path;
}

XpDateTime XpAbstractFSObj::GetCreatedTime() const
{
    XpDateTime t;
    // On failure a fresh object is returned instead of t, since GetTimes might have touched t
    // before failing.
    return GetTimes(&t, nullptr, nullptr) == kXpFileOK ? t : XpDateTime();
}

XpDateTime XpAbstractFSObj::GetModifiedTime() const
{
    XpDateTime t;
    return GetTimes(nullptr, &t, nullptr) == kXpFileOK ? t : XpDateTime();
}

XpDateTime XpAbstractFSObj::GetAccessedTime() const
{
    XpDateTime t;
    return GetTimes(nullptr, nullptr, &t) == kXpFileOK ? t : XpDateTime();
}

int32_t XpAbstractFSObj::SetTimes(const XpDateTime*, const XpDateTime*, const XpDateTime*)
{
    return kXpFileErrNotSupported;
}

// ---- XpAbstractFile ----

int32_t XpAbstractFile::WriteAndFlush(const void* buffer, uint64_t count, uint64_t* done)
{
    const int32_t status = Write(buffer, count, done);
    // The count in done comes from Write alone, so it can show a full transfer while the returned
    // status is a Flush failure.
    return status != kXpFileOK ? status : Flush();
}

int32_t XpAbstractFile::SetByteOrder(int32_t order)
{
    switch (order) {
    case kXpByteOrderBig:
    case kXpByteOrderLittle:
        m_fileByteOrder = order;
        return kXpFileOK;
    case kXpByteOrderKeep:
        return kXpFileOK;
    // kXpByteOrderNotSet lands here too, so an order once set cannot be cleared through this call.
    default:
        return kXpFileGenericBadArgument;
    }
}

void XpAbstractFile::InitHostByteOrder()
{
    m_hostByteOrder =
        std::endian::native == std::endian::little ? kXpByteOrderLittle : kXpByteOrderBig;
}

// A stream whose order was never set (0) counts as big endian, so it differs
// from a little-endian host and its values are reversed as big-endian data.
int32_t XpAbstractFile::ReadTyped(void* value, int size, int32_t order)
{
    // The order sticks to the stream: after a little-endian ReadInt16, a ReadInt32 with
    // kXpByteOrderKeep is little endian as well.
    if (size > 1) (void)SetByteOrder(order);
    uint8_t bytes[8];
    uint64_t done = 0;
    int32_t status = Read(bytes, static_cast<uint64_t>(size), &done);
    // A stream may deliver fewer bytes without calling it an error when it
    // runs into its end; a value needs all of them.
    if (status == kXpFileOK && done != static_cast<uint64_t>(size)) status = kXpFileErrEndOfFile;
    if (status != kXpFileOK) return status;
    // On a little-endian host, a big-endian stream's 00 00 01 02 becomes 02 01 00 00, which is 258
    // as a uint32_t.
    if (size > 1 && m_fileByteOrder != m_hostByteOrder) std::reverse(bytes, bytes + size);
    std::memcpy(value, bytes, static_cast<size_t>(size));
    return kXpFileOK;
}

int32_t XpAbstractFile::WriteTyped(const void* value, int size, int32_t order)
{
    if (size > 1) (void)SetByteOrder(order);
    uint8_t bytes[8];
    // Reversal works on this copy, leaving the caller's value as it was.
    std::memcpy(bytes, value, static_cast<size_t>(size));
    if (size > 1 && m_fileByteOrder != m_hostByteOrder) std::reverse(bytes, bytes + size);
    return Write(bytes, static_cast<uint64_t>(size), nullptr);
}

// The size passed must equal the width of the pointed-to type, because the helper sees only a void
// pointer, and must not exceed its 8-byte buffer.
int32_t XpAbstractFile::ReadInt8(int8_t* value) { return ReadTyped(value, 1, kXpByteOrderKeep); }
int32_t XpAbstractFile::ReadUInt8(uint8_t* value) { return ReadTyped(value, 1, kXpByteOrderKeep); }
int32_t XpAbstractFile::ReadInt16(int16_t* value, int32_t order) { return ReadTyped(value, 2, order); }
int32_t XpAbstractFile::ReadUInt16(uint16_t* value, int32_t order) { return ReadTyped(value, 2, order); }
int32_t XpAbstractFile::ReadInt32(int32_t* value, int32_t order) { return ReadTyped(value, 4, order); }
int32_t XpAbstractFile::ReadUInt32(uint32_t* value, int32_t order) { return ReadTyped(value, 4, order); }
int32_t XpAbstractFile::ReadInt64(int64_t* value, int32_t order) { return ReadTyped(value, 8, order); }
int32_t XpAbstractFile::ReadUInt64(uint64_t* value, int32_t order) { return ReadTyped(value, 8, order); }

int32_t XpAbstractFile::WriteInt8(int8_t value) { return WriteTyped(&value, 1, kXpByteOrderKeep); }
int32_t XpAbstractFile::WriteUInt8(uint8_t value) { return WriteTyped(&value, 1, kXpByteOrderKeep); }
int32_t XpAbstractFile::WriteInt16(int16_t value, int32_t order) { return WriteTyped(&value, 2, order); }
int32_t XpAbstractFile::WriteUInt16(uint16_t value, int32_t order) { return WriteTyped(&value, 2, order); }
int32_t XpAbstractFile::WriteInt32(int32_t value, int32_t order) { return WriteTyped(&value, 4, order); }
int32_t XpAbstractFile::WriteUInt32(uint32_t value, int32_t order) { return WriteTyped(&value, 4, order); }
int32_t XpAbstractFile::WriteInt64(int64_t value, int32_t order) { return WriteTyped(&value, 8, order); }
int32_t XpAbstractFile::WriteUInt64(uint64_t value, int32_t order) { return WriteTyped(&value, 8, order); }

// ---- XpFileTime ----

void XpFileTime::UpdateCreatedTime()
{
    const XpDateTime now = XpDateTime::GetCurrentTime();
    m_createdTime = now;
    m_modifiedTime = now;
    m_lastAccessTime = now;
}

// The creation time is left alone, while the access time moves along with the modification time.
void XpFileTime::UpdateModifiedTime()
{
    const XpDateTime now = XpDateTime::GetCurrentTime();
    m_modifiedTime = now;
    m_lastAccessTime = now;
}

void XpFileTime::UpdateLastAccessTime()
{
    m_lastAccessTime = XpDateTime::GetCurrentTime();
}
