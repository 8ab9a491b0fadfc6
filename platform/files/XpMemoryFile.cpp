#include "platform/files/XpMemoryFile.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
constexpr int64_t kStep = 65536;
constexpr int64_t kMaxNeed = std::numeric_limits<int64_t>::max() - kStep;
}  // namespace

XpMemoryFile::XpMemoryFile()
{
    m_fileByteOrder = kXpByteOrderNotSet;
    InitHostByteOrder();
    Reset();
}

XpMemoryFile::XpMemoryFile(void* data, int64_t size, bool takeOwnership) : XpMemoryFile()
{
    (void)Attach(data, size, takeOwnership);
}

XpMemoryFile::~XpMemoryFile()
{
    UpdateLastAccessTime();
    (void)Detach();
}

XpStringT<char> XpMemoryFile::GetName() const
{
    XpStringT<char> name;
    name.Format("Memory File(%32p)", static_cast<const void*>(m_data));
    return name;
}

int32_t XpMemoryFile::GetTimes(XpDateTime* created, XpDateTime* modified,
                               XpDateTime* accessed) const
{
    if (created) *created = m_createdTime;
    if (modified) *modified = m_modifiedTime;
    if (accessed) *accessed = m_lastAccessTime;
    return kXpFileOK;
}

int32_t XpMemoryFile::Open(int32_t flags, bool)
{
    UpdateCreatedTime();
    if (flags & kXpOpenWrite) (void)SetSize(0);
    return kXpFileOK;
}

int32_t XpMemoryFile::Close()
{
    UpdateLastAccessTime();
    return kXpFileOK;
}

int64_t XpMemoryFile::RoundCapacity(int64_t need) const
{
    if (need < 0) need = 0;
    return (need & ~(kStep - 1)) + kStep;
}

bool XpMemoryFile::Reallocate(int64_t newCapacity, int64_t keep)
{
    if (newCapacity <= 0 || static_cast<uint64_t>(newCapacity) > std::numeric_limits<size_t>::max())
        return false;
    const size_t bytes = static_cast<size_t>(newCapacity);
    uint8_t* block = nullptr;
    if (m_ownership == kOwned) {
        block = static_cast<uint8_t*>(std::realloc(m_data, bytes));
        if (!block) return false;
    } else {
        // A borrowed buffer belongs to the caller: never resized in place; the
        // stream moves to a block of its own.
        block = static_cast<uint8_t*>(std::malloc(bytes));
        if (!block) return false;
        if (m_data && keep > 0) std::memcpy(block, m_data, static_cast<size_t>(keep));
    }
    m_data = block;
    m_capacity = newCapacity;
    m_ownership = kOwned;
    return true;
}

int32_t XpMemoryFile::Read(void* buffer, uint64_t count, uint64_t* done)
{
    if (m_position >= m_size) {
        if (done) *done = 0;
        return kXpFileErrEndOfFile;
    }
    if (!buffer && count > 0) {
        if (done) *done = 0;
        return kXpFileErrInvalidArgument;
    }
    const uint64_t left = static_cast<uint64_t>(m_size - m_position);
    const uint64_t n = count < left ? count : left;
    if (n > 0) std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
    m_position += static_cast<int64_t>(n);
    UpdateLastAccessTime();
    if (done) *done = n;
    return kXpFileOK;
}

int32_t XpMemoryFile::Write(const void* buffer, uint64_t count, uint64_t* done)
{
    if (done) *done = 0;
    if (!buffer && count > 0) return kXpFileErrInvalidArgument;
    // The end of the write must be representable, with room for the rounding.
    if (count > static_cast<uint64_t>(kMaxNeed - m_position)) return kXpFileErrNoSpace;
    const int64_t end = m_position + static_cast<int64_t>(count);

    if (!m_data) {
        const int64_t capacity = RoundCapacity(end);
        if (!Reallocate(capacity, 0)) {
            m_capacity = 0;
            return kXpFileErrNoSpace;
        }
    } else if (end > m_capacity) {
        if (!Reallocate(RoundCapacity(end), m_size)) return kXpFileErrNoSpace;
    }

    // Bytes skipped by a write that starts beyond the end read as zeros.
    if (m_position > m_size)
        std::memset(m_data + m_size, 0, static_cast<size_t>(m_position - m_size));
    if (count > 0) std::memcpy(m_data + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    if (end > m_size) m_size = end;
    UpdateModifiedTime();
    if (done) *done = count;
    return kXpFileOK;
}

int32_t XpMemoryFile::Seek(int64_t offset, int32_t whence)
{
    const int64_t base = whence == 0 ? 0 : whence == 2 ? m_size : m_position;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > kMaxNeed)
        return kXpFileErrInvalidArgument;
    m_position = target;
    UpdateLastAccessTime();
    return kXpFileOK;
}

int32_t XpMemoryFile::SetSize(int64_t size)
{
    if (!m_data) return kXpFileErrBadState;
    if (size < 0 || size > kMaxNeed) return kXpFileErrInvalidArgument;
    const int64_t keep = size < m_size ? size : m_size;
    if (!Reallocate(RoundCapacity(size), keep)) return kXpFileMemoryAllocFailed;
    // Bytes gained without being written read as zeros.
    if (size > m_size && m_size >= 0) std::memset(m_data + m_size, 0, static_cast<size_t>(size - m_size));
    m_size = size;
    if (m_position > m_size) m_position = m_size;
    UpdateModifiedTime();
    return kXpFileOK;
}

int32_t XpMemoryFile::Attach(void* data, int64_t size, bool takeOwnership)
{
    if (!data || size < 0) return kXpFileErrInvalidArgument;
    if (m_ownership == kOwned && m_data) {
        const auto* p = static_cast<const uint8_t*>(data);
        if (p == m_data) {
            // The stream's own block handed back (GetData, then Attach): it
            // stays the stream's, whatever the caller asked, since freeing
            // it here would leave both sides with a dangling pointer. Only
            // the size may change, within the block.
            if (size > m_capacity) return kXpFileErrInvalidArgument;
            m_size = size;
            return kXpFileOK;
        }
        // A pointer inside the block would dangle once the block is freed.
        if (p > m_data && p < m_data + m_capacity) return kXpFileErrInvalidArgument;
        // Replacing an owned buffer must not leak it; a borrowed one stays
        // the caller's.
        std::free(m_data);
    }
    m_data = static_cast<uint8_t*>(data);
    m_size = size;
    m_capacity = size;
    m_ownership = takeOwnership ? kOwned : kBorrowed;
    return kXpFileOK;
}

void* XpMemoryFile::Detach()
{
    void* result = nullptr;
    if (m_ownership == kOwned)
        std::free(m_data);
    else
        result = m_data;
    Reset();
    return result;
}

void XpMemoryFile::Reset()
{
    m_size = 0;
    m_capacity = 0;
    m_position = 0;
    m_data = nullptr;
    m_ownership = kNoBuffer;
    UpdateCreatedTime();
}
