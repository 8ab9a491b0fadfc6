/*
 * Forwards reads, writes and seeks to the wrapped stream, checking each read and write against the
 * end from the stream's own position.
 */
#include "imageio/io/XpBoundedFile.h"

XpBoundedFile::XpBoundedFile(XpAbstractFile* file, int64_t end) : m_file(file), m_end(end)
{
    m_fileByteOrder = file->GetByteOrder();
    InitHostByteOrder();
}

int32_t XpBoundedFile::Read(void* buffer, uint64_t count, uint64_t* done)
{
    if (done) *done = 0;
    const int64_t position = m_file->Tell();
    if (position < 0) return kXpFileErrBadState;
    if (position >= m_end) return count == 0 ? kXpFileOK : kXpFileErrEndOfFile;
    const uint64_t left = static_cast<uint64_t>(m_end - position);
    if (count <= left) return m_file->Read(buffer, count, done);
    // With the end at 100 and the position at 90, a request for 20 bytes asks for 10 and still
    // returns kXpFileErrEndOfFile.
    const int32_t status = m_file->Read(buffer, left, done);
    return status != kXpFileOK ? status : kXpFileErrEndOfFile;
}

int32_t XpBoundedFile::Write(const void* buffer, uint64_t count, uint64_t* done)
{
    if (done) *done = 0;
    const int64_t position = m_file->Tell();
    if (position < 0) return kXpFileErrBadState;
    // A write that would cross the end is refused whole, before a byte is written.
    if (position > m_end || count > static_cast<uint64_t>(m_end - position)) return kXpFileErrWrite;
    return m_file->Write(buffer, count, done);
}

int32_t XpBoundedFile::Seek(int64_t offset, int32_t whence)
{
    if (whence == 2) return m_file->Seek(m_end + offset, 0);
    return m_file->Seek(offset, whence);
}
