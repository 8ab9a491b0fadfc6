// A view of another stream that ends at a given position: reads stop there,
// writes may not pass it and the size is the end. Positions are those of the
// underlying stream, so what is read through the view keeps its real file
// positions. Used to keep a reader inside one segment of a file.
#pragma once

#include <cstdint>

#include "platform/files/XpAbstractFile.h"

class XpBoundedFile : public XpAbstractFile {
public:
    // file stays the caller's; end must not lie beyond the file's size.
    XpBoundedFile(XpAbstractFile* file, int64_t end);

    XpStringT<char> GetName() const override { return m_file->GetName(); }
    XpStringT<char> GetPath() const override { return m_file->GetPath(); }
    int64_t GetSize() const override { return m_end; }
    int32_t GetTimes(XpDateTime* created, XpDateTime* modified,
                     XpDateTime* accessed) const override
    {
        return m_file->GetTimes(created, modified, accessed);
    }
    int32_t SetTimes(const XpDateTime* created, const XpDateTime* modified,
                     const XpDateTime* accessed) override
    {
        return m_file->SetTimes(created, modified, accessed);
    }
    bool IsReadOnly() const override { return m_file->IsReadOnly(); }
    bool IsHidden() const override { return m_file->IsHidden(); }

    // The underlying stream is opened and closed by its owner.
    int32_t Open(int32_t, bool) override { return kXpFileOK; }
    int32_t Close() override { return kXpFileOK; }
    int32_t Read(void* buffer, uint64_t count, uint64_t* done) override;
    int32_t Write(const void* buffer, uint64_t count, uint64_t* done) override;
    int32_t Flush() override { return m_file->Flush(); }
    int32_t Seek(int64_t offset, int32_t whence) override;
    int64_t Tell() const override { return m_file->Tell(); }
    // The view never changes the underlying stream's size.
    int32_t SetSize(int64_t) override { return kXpFileErrNotSupported; }

private:
    XpAbstractFile* m_file;
    int64_t m_end;
};
