#include "platform/files/XpFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"

static_assert(sizeof(off_t) == 8, "file positions must be 64 bits wide");

namespace {

constexpr size_t kStreamBufferSize = 65536;

// The translation of the current errno with a fallback of the caller's own
// in place of the unclassified 0x8100.
int32_t statusFromErrno(int err, int32_t flags, int32_t fallback)
{
    const int32_t status = XpFileStatusFromErrnoValue(err, flags);
    return status == kXpFileErrFailed ? fallback : status;
}

} // namespace

XpFile::XpFile()
{
    m_fileByteOrder = kXpByteOrderNotSet;
    InitHostByteOrder();
}

XpFile::XpFile(const XpStringT<char>& path) : XpFile()
{
    (void)SetFilePath(path);
}

XpFile::XpFile(const XpStringT<char>& path, int32_t byteOrder) : XpFile(path)
{
    (void)SetByteOrder(byteOrder);
    InitHostByteOrder();
}

XpFile::~XpFile()
{
    (void)Close();
}

XpStringT<char> XpFile::GetName() const { return XpGetFileTitle(GetFilePath()); }

int64_t XpFile::GetSize() const
{
    if (m_stream) {
        const off_t position = ftello(m_stream);
        (void)fseeko(m_stream, 0, SEEK_END);
        const off_t size = ftello(m_stream);
        (void)fseeko(m_stream, position, SEEK_SET);
        return static_cast<int64_t>(size);
    }
    const XpStringT<char> path = GetFilePath();
    struct stat st;
    if (path.IsEmpty() || stat(XpGetNativePath(path).GetBuffer(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int32_t XpFile::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) const
{
    return XpGetPathTimes(GetFilePath(), created, modified, accessed);
}

bool XpFile::IsReadOnly() const { return XpIsReadOnlyPath(GetFilePath()); }

bool XpFile::IsHidden() const { return XpIsHiddenPath(GetFilePath()); }

int XpFile::Descriptor() const
{
    return m_stream ? fileno(m_stream) : -1;
}

int32_t XpFile::Open(int32_t flags, bool noLock)
{
    if (m_stream)
        return kXpFileErrAlreadyOpen;
    m_openFlags = flags;
    const XpStringT<char> native = XpGetNativePath(GetFilePath());
    const char* path = native.GetBuffer();

    // The descriptor is opened first and the stream made on it, so that the
    // lock is taken before a write-only open empties the file: a file that
    // someone else holds locked is never truncated under them.
    int fd = -1;
    const char* mode = nullptr;
    switch (flags & 3) {
    case 3:
        fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            return XpFileStatusFromErrno(3);
        mode = (flags & kXpOpenText) ? "r+" : "r+b";
        break;
    case 1:
        // Only a regular file is read: a FIFO would hold the thread for good.
        fd = XpOpenRegularFile(path);
        mode = (flags & kXpOpenText) ? "r" : "rb";
        break;
    case 2:
        fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        mode = (flags & kXpOpenText) ? "w" : "wb";
        break;
    default:
        return kXpFileErrInvalidArgument;
    }
    if (fd < 0)
        return statusFromErrno(errno, flags, kXpFileErrOpenFailed);
    if ((flags & 3) != 1) {
        // Opened without waiting; a FIFO or socket is no file to write, and a
        // device (a test's /dev/full) gets its blocking mode back.
        struct stat st;
        const int fileFlags = fcntl(fd, F_GETFL);
        if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || fileFlags < 0 ||
            fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
            close(fd);
            return kXpFileErrOpenFailed;
        }
    }

    // flock locks belong to the open file, so a second locking open in this
    // very process would wait for ever on itself: the lock is only tried.
    // A volume without lock support opens all the same.
    if (!noLock && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return kXpFileErrOpenFailed;
    }
    if ((flags & 3) == 2) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
            const int err = errno;
            close(fd);
            return statusFromErrno(err, flags, kXpFileErrOpenFailed);
        }
    }

    m_stream = fdopen(fd, mode);
    if (!m_stream) {
        const int err = errno;
        close(fd);
        return statusFromErrno(err, flags, kXpFileErrOpenFailed);
    }

    std::free(m_buffer);
    m_buffer = static_cast<char*>(std::malloc(kStreamBufferSize));
    if (m_buffer && setvbuf(m_stream, m_buffer, _IOFBF, kStreamBufferSize) != 0) {
        std::free(m_buffer);
        m_buffer = nullptr;
    }
    return kXpFileOK;
}

int32_t XpFile::Close()
{
    int32_t result = kXpFileErrNotOpen;
    if (m_stream) {
        const int closed = std::fclose(m_stream);
        const int err = errno;
        m_stream = nullptr;
        if (closed == 0)
            result = kXpFileOK;
        else if (closed == EOF)
            result = XpFileStatusFromErrnoValue(err, m_openFlags);
        else
            result = kXpFileErrFailed;
    }
    std::free(m_buffer);
    m_buffer = nullptr;
    return result;
}

int32_t XpFile::Read(void* buffer, uint64_t count, uint64_t* done)
{
    if (!buffer || count == 0)
        return kXpFileErrInvalidArgument;
    if (!m_stream)
        return kXpFileErrBadState;
    // Switching from writing to reading needs a positioning call between.
    if ((m_openFlags & 3) == 3)
        (void)fseeko(m_stream, 0, SEEK_CUR);
    errno = 0;
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), m_stream);
    const int err = errno;
    int32_t status = kXpFileOK;
    if (n < count) {
        if (std::feof(m_stream)) {
            std::clearerr(m_stream);
            status = kXpFileErrEndOfFile;
        } else if (std::ferror(m_stream)) {
            status = statusFromErrno(err, m_openFlags, kXpFileErrRead);
            std::clearerr(m_stream);
        } else {
            status = kXpFileErrRead;
        }
    }
    if (done)
        *done = n;
    return status;
}

int32_t XpFile::Write(const void* buffer, uint64_t count, uint64_t* done)
{
    if (!buffer || count == 0)
        return kXpFileErrInvalidArgument;
    if (!m_stream)
        return kXpFileErrBadState;
    if ((m_openFlags & 3) == 3)
        (void)fseeko(m_stream, 0, SEEK_CUR);
    errno = 0;
    const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), m_stream);
    const int err = errno;
    int32_t status = kXpFileOK;
    if (n < count) {
        if (std::ferror(m_stream)) {
            status = statusFromErrno(err, m_openFlags, kXpFileErrWrite);
            std::clearerr(m_stream);
        } else {
            status = kXpFileErrWrite;
        }
    }
    if (done)
        *done = n;
    return status;
}

int32_t XpFile::Flush()
{
    if (!m_stream)
        return kXpFileErrBadState;
    if (std::fflush(m_stream) == EOF) {
        const int err = errno;
        std::clearerr(m_stream);
        return XpFileStatusFromErrnoValue(err, m_openFlags);
    }
    return kXpFileOK;
}

int32_t XpFile::Seek(int64_t offset, int32_t whence)
{
    if (!m_stream)
        return kXpFileErrBadState;
    if (fseeko(m_stream, static_cast<off_t>(offset), whence) != 0)
        return XpFileStatusFromErrno(m_openFlags);
    return kXpFileOK;
}

int64_t XpFile::Tell() const
{
    if (!m_stream)
        return -1;
    return static_cast<int64_t>(ftello(m_stream));
}

int32_t XpFile::SetSize(int64_t size)
{
    // Bytes still in the stream buffer would otherwise land after the cut
    // and lengthen the file again.
    if (m_stream)
        (void)std::fflush(m_stream);
    if (truncate(XpGetNativePath(GetFilePath()).GetBuffer(), static_cast<off_t>(size)) != 0)
        return XpFileStatusFromErrno(m_openFlags);
    return kXpFileOK;
}

int32_t XpFile::OpenPath(const XpStringT<char>& path, int32_t flags, bool noLock)
{
    (void)SetFilePath(path);
    return Open(flags, noLock);
}

int32_t XpFile::SetFilePath(const XpStringT<char>& path)
{
    (void)Close();
    return SetPath(path);
}

XpStringT<char> XpFile::GetFilePath() const { return GetPath(); }
