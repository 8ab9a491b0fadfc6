// The abstract file-system object and the abstract byte stream that every file
// and folder object of the platform layer builds on, and the time record of
// streams that have no file behind them.
#pragma once

#include <cstdint>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileStatus.h"
#include "platform/strings/XpString.h"

// Anything with a path in the file system. Operations report statuses
// (platform/files/XpFileStatus.h) and throw nothing.
class XpAbstractFSObj {
public:
    XpAbstractFSObj() = default;
    XpAbstractFSObj(const XpAbstractFSObj&) = delete;
    XpAbstractFSObj& operator=(const XpAbstractFSObj&) = delete;
    virtual ~XpAbstractFSObj();

    // Stores a copy of the path; neither checks nor touches the file system.
    virtual int32_t SetPath(const XpStringT<char>& path);
    virtual XpStringT<char> GetPath() const;

    virtual XpStringT<char> GetName() const = 0;
    // Size in bytes, -1 when it cannot be found out.
    virtual int64_t GetSize() const = 0;
    // Fills those of the three that are not null.
    virtual int32_t GetTimes(XpDateTime* created, XpDateTime* modified,
                             XpDateTime* accessed) const = 0;

    // Each is invalid when the times cannot be read.
    virtual XpDateTime GetCreatedTime() const;
    virtual XpDateTime GetModifiedTime() const;
    virtual XpDateTime GetAccessedTime() const;

    // Setting the times is not supported by any object: always 0x8116.
    virtual int32_t SetTimes(const XpDateTime* created, const XpDateTime* modified,
                             const XpDateTime* accessed);

    virtual bool IsReadOnly() const = 0;
    virtual bool IsHidden() const = 0;
    virtual bool IsFile() const = 0;
    virtual bool IsDirectory() const = 0;

protected:
    XpStringT<char> m_path;
};

// Byte orders of a stream and of the typed operations' order argument.
enum : int32_t {
    kXpByteOrderNotSet = 0,  // read and written as big endian
    kXpByteOrderBig = 1,
    kXpByteOrderLittle = 2,
    kXpByteOrderKeep = 3,    // as an argument: keep the stream's current order
};

// Open flags of the streams.
enum : int32_t {
    kXpOpenRead = 1,
    kXpOpenWrite = 2,
    kXpOpenReadWrite = 3,
    kXpOpenText = 0x10,
};

// A byte stream with typed, byte-order-aware reads and writes.
class XpAbstractFile : public XpAbstractFSObj {
public:
    XpAbstractFile() = default;

    bool IsFile() const override { return true; }
    bool IsDirectory() const override { return false; }

    virtual int32_t Open(int32_t flags, bool noLock) = 0;
    virtual int32_t Close() = 0;
    // done (when given) receives the number of bytes transferred.
    virtual int32_t Read(void* buffer, uint64_t count, uint64_t* done) = 0;
    virtual int32_t Write(const void* buffer, uint64_t count, uint64_t* done) = 0;
    // Write, then Flush when the write succeeded; the first failure is returned.
    virtual int32_t WriteAndFlush(const void* buffer, uint64_t count, uint64_t* done);
    virtual int32_t Flush() = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    virtual int32_t Seek(int64_t offset, int32_t whence) = 0;
    // The position, -1 when it cannot be told.
    virtual int64_t Tell() const = 0;
    virtual int32_t SetSize(int64_t size) = 0;

    // Typed reads: the value is converted from the stream's byte order (after
    // SetByteOrder with the given order, whose failure is ignored) to the
    // host's. When the full value cannot be read the status tells why and the
    // destination is left untouched.
    virtual int32_t ReadInt8(int8_t* value);
    virtual int32_t ReadUInt8(uint8_t* value);
    virtual int32_t ReadInt16(int16_t* value, int32_t order);
    virtual int32_t ReadUInt16(uint16_t* value, int32_t order);
    virtual int32_t ReadInt32(int32_t* value, int32_t order);
    virtual int32_t ReadUInt32(uint32_t* value, int32_t order);
    virtual int32_t ReadInt64(int64_t* value, int32_t order);
    virtual int32_t ReadUInt64(uint64_t* value, int32_t order);

    // Typed writes: the value is written in the stream's byte order.
    virtual int32_t WriteInt8(int8_t value);
    virtual int32_t WriteUInt8(uint8_t value);
    virtual int32_t WriteInt16(int16_t value, int32_t order);
    virtual int32_t WriteUInt16(uint16_t value, int32_t order);
    virtual int32_t WriteInt32(int32_t value, int32_t order);
    virtual int32_t WriteUInt32(uint32_t value, int32_t order);
    virtual int32_t WriteInt64(int64_t value, int32_t order);
    virtual int32_t WriteUInt64(uint64_t value, int32_t order);

    // 1 big endian, 2 little endian, 3 keeps the current order; any other
    // value changes nothing and answers 0x8000.
    virtual int32_t SetByteOrder(int32_t order);
    // Records the machine's byte order.
    virtual void InitHostByteOrder();

    int32_t GetByteOrder() const { return m_fileByteOrder; }
    int32_t GetHostByteOrder() const { return m_hostByteOrder; }

protected:
    int32_t m_fileByteOrder = 0;
    int32_t m_hostByteOrder = 0;

private:
    int32_t ReadTyped(void* value, int size, int32_t order);
    int32_t WriteTyped(const void* value, int size, int32_t order);
};

// Creation, modification and last-access times of a stream without a file.
// Every update reads the clock once and gives that reading to all the fields
// it sets.
class XpFileTime {
public:
    // Created, modified and last access become now.
    void UpdateCreatedTime();
    // Modified and last access become now.
    void UpdateModifiedTime();
    void UpdateLastAccessTime();

    XpDateTime m_createdTime;
    XpDateTime m_modifiedTime;
    XpDateTime m_lastAccessTime;
};
