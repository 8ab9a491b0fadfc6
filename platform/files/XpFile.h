// The disk file of the whole system: a file behind the abstract stream
// interface, read and written through a C stream with a 64 KiB buffer, with
// an optional exclusive advisory lock, 64-bit sizes and positions, and the
// file statuses of XpFileStatus.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/files/XpAbstractFile.h"

class XpFile : public XpAbstractFile {
public:
    XpFile();
    explicit XpFile(const XpStringT<char>& path);
    // byteOrder 1 big endian, 2 little endian; anything else leaves it unset.
    XpFile(const XpStringT<char>& path, int32_t byteOrder);
    ~XpFile() override;

    // The last path component without its extension.
    XpStringT<char> GetName() const override;
    // Of an open file its stream length (the position is kept); of a closed
    // one the size on disk. -1 when it cannot be found out.
    int64_t GetSize() const override;
    // Created is the status-change time. Works open or closed; 0x8105 when
    // the path cannot be examined.
    int32_t GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) const override;
    bool IsReadOnly() const override;
    bool IsHidden() const override;

    // flags: 1 read, 2 write (empties the file), 3 read and write (creates a
    // missing file, keeps the content); 0x10 text mode. Without noLock an
    // exclusive advisory lock is taken on the whole file; when someone holds
    // it already (another object of this process included) the open fails
    // with 0x810D instead of waiting.
    int32_t Open(int32_t flags, bool noLock) override;
    int32_t Close() override;
    int32_t Read(void* buffer, uint64_t count, uint64_t* done) override;
    int32_t Write(const void* buffer, uint64_t count, uint64_t* done) override;
    int32_t Flush() override;
    int32_t Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() const override;
    // Truncates or extends the file named by the path, open or not.
    int32_t SetSize(int64_t size) override;

    virtual int32_t OpenPath(const XpStringT<char>& path, int32_t flags, bool noLock);
    // Closes the file first.
    virtual int32_t SetFilePath(const XpStringT<char>& path);
    virtual XpStringT<char> GetFilePath() const;

    bool IsOpen() const { return m_stream != nullptr; }
    int32_t GetOpenFlags() const { return m_openFlags; }

protected:
    // The descriptor of the open file; -1 when it is closed.
    int Descriptor() const;

private:
    FILE* m_stream = nullptr;
    char* m_buffer = nullptr;
    int32_t m_openFlags = 0;
};
