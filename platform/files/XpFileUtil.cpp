/*
 * Answers questions about paths and carries out single file-system calls on them, turning errno
 * into a file status or a plain false. statOf is the common base of the existence, time and
 * protection tests and follows links, whereas xpfiles::exists and XpResolveLinks look at the link
 * itself. XpOpenRegularFile keeps FIFOs and devices away from code that wants to read a file.
 * Larger actions are built from the small ones: the folder probe creates and unlinks a file, and a
 * folder chain is made one level at a time. No state is kept between calls, so an answer holds
 * only for the moment it was asked.
 */
#include "platform/files/XpFileUtil.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <strings.h>

#include "platform/files/XpFile.h"
#include "platform/files/XpFileParts.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"

using xpfiles::native;

namespace {

// A link that points nowhere counts as absent, because stat fails on it.
bool statOf(const XpStringT<char>& path, struct stat& st)
{
    return !path.IsEmpty() && stat(native(XpGetNativePath(path)), &st) == 0;
}

bool extensionIs(const XpStringT<char>& path, std::initializer_list<const char*> extensions)
{
    const XpStringT<char> extension = XpGetFileExtension(path);
    for (const char* candidate : extensions)
        if (strcasecmp(extension.GetBuffer(), candidate) == 0)
            return true;
    return false;
}

} // namespace

// Unlike XpFileExists this also counts a link whose target is missing, since such a link still
// occupies the name.
bool xpfiles::exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// Tests

bool XpFileExists(const XpStringT<char>& path)
{
    struct stat st;
    // Anything but a folder passes, a FIFO or device included; code that needs a regular file must
    // test for that as well.
    return statOf(path, st) && !S_ISDIR(st.st_mode);
}

bool XpDirectoryExists(const XpStringT<char>& path)
{
    struct stat st;
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

// Returns a descriptor for reading, or -1 with errno set. O_NONBLOCK keeps the open from waiting
// on a FIFO that has no writer; once the descriptor proves to be a regular file, the flag is taken
// off again so that the caller gets an ordinary blocking one.
int XpOpenRegularFile(const char* path, int extraFlags)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (!XpIsRegularFileDescriptor(fd) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = ENXIO;
        return -1;
    }
    return fd;
}

std::FILE* XpOpenRegularFileStream(const char* path, const char* mode)
{
    const int fd = XpOpenRegularFile(path);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        // close could overwrite the reason fdopen failed. On success the stream owns the
        // descriptor, and fclose closes it.
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

bool XpIsRegularFileDescriptor(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool XpIsRegularFile(const char* path, bool followLinks, struct stat* status)
{
    struct stat st;
    // Without followLinks a link to a regular file gives false, as the link itself is examined.
    // The caller's status is written only on success.
    if (!path || !*path || (followLinks ? ::stat(path, &st) : ::lstat(path, &st)) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (status)
        *status = st;
    return true;
}

bool XpIsReadableFile(const XpStringT<char>& path)
{
    if (!XpFileExists(path))
        return false;
    const int fd = XpOpenRegularFile(native(XpGetNativePath(path)));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool XpCanWriteFile(const XpStringT<char>& path)
{
    if (!XpFileExists(path))
        return XpIsWritableDirectory(XpGetDirectoryPath(path));
    // Asked without opening it (a file opened for writing tells every watcher it was written,
    // and a FIFO without a reader would hold the caller): a regular file, not protected.
    return XpIsRegularFile(native(XpGetNativePath(path)), true, nullptr) && !XpIsProtectedTarget(path);
}

bool XpIsProtectedTarget(const XpStringT<char>& path)
{
    struct stat st;
    if (!statOf(path, st))
        return false;  // nothing there to protect
    if (S_ISDIR(st.st_mode))
        return true;
    // Just one class of bits counts, as in the system's own check: a file with mode 0466 is
    // protected from its owner although everyone else may write it.
    mode_t bit = S_IWOTH;
    if (st.st_uid == ::geteuid())
        bit = S_IWUSR;
    else if (st.st_gid == ::getegid())
        bit = S_IWGRP;
    if ((st.st_mode & bit) == 0)
        return true;
    // A link is asked about the file it names, which is what a writer replaces.
    const XpStringT<char> file = XpResolveLinks(path);
    if (file.IsEmpty())
        return true;
    // Asked without opening it: a file opened for writing and closed tells every watcher it
    // was written. The kernel answers for immutable files, read-only mounts and ACLs alike.
    return ::faccessat(AT_FDCWD, native(file), W_OK, AT_EACCESS) != 0;
}

// Inode numbers repeat across file systems, so only device and inode together identify a file. If
// either path cannot be examined the answer is false.
bool XpIsSameFile(const XpStringT<char>& a, const XpStringT<char>& b)
{
    struct stat sa;
    struct stat sb;
    return statOf(a, sa) && statOf(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Finds out by really opening the file for reading and writing, which XpCanWriteFile avoids. A
// failing close also counts as not writable.
bool XpIsWritableFile(const XpStringT<char>& path)
{
    if (!XpFileExists(path) || XpIsReadOnlyPath(path))
        return false;
    XpFile file(path);
    return file.Open(kXpOpenReadWrite, true) == 0 && file.Close() == 0;
}

bool XpIsWritableDirectory(const XpStringT<char>& folder)
{
    if (!XpDirectoryExists(folder))
        return false;
    // Probe names run ".00000000.tmp", ".00000001.tmp" and so on. Only a name that is already
    // taken keeps the loop going; another failure answers false at once.
    for (uint32_t i = 0;; ++i) {
        XpStringT<char> name;
        name.Format(".%08x.tmp", i);
        const XpStringT<char> probe = XpJoinPath(folder, name);
        const int32_t status = XpCreateNewFile(probe);
        if (status == 0) {
            XpUnlinkFile(probe);
            return true;
        }
        if (status != kXpFileErrExists)
            return false;
        if (XpIsWritableFile(probe))
            return true;
        // Bounds the loop, as i has 32 bits and would otherwise wrap to 0 and begin again.
        if (i == 0xFFFFFFFEu)
            return false;
    }
}

int32_t XpGetPathTimes(const XpStringT<char>& path, XpDateTime* created, XpDateTime* modified,
                       XpDateTime* accessed)
{
    struct stat st;
    if (!statOf(path, st))
        return kXpFileErrNotFound;
    // This is the last status change, not a creation time: a chmod moves it too.
    const time_t changed = st.st_ctime;
    const time_t written = st.st_mtime;
    const time_t read = st.st_atime;
    if (created)
        *created = &changed;
    if (modified)
        *modified = &written;
    if (accessed)
        *accessed = &read;
    return kXpFileOK;
}

bool XpIsReadOnlyPath(const XpStringT<char>& path)
{
    // The system decides with the effective ids, supplementary groups,
    // access lists, the superuser and read-only mounts; the permission bits
    // alone cannot tell.
    struct stat st;
    if (!statOf(path, st))
        return false;
    // Copied because native's pointer lasts no longer than the path object it came from, and two
    // calls need the text.
    const std::string file = native(XpGetNativePath(path));
    if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
    // Reading must be allowed too: for an ordinary owner, mode 0444 gives true and mode 0000 gives
    // false.
    return faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0;
}

// access asks with the real user and group ids, whereas the faccessat calls here pass AT_EACCESS
// to use the effective ones. Folders can pass as well.
bool XpIsReadablePath(const XpStringT<char>& path)
{
    return !path.IsEmpty() && access(native(XpGetNativePath(path)), R_OK) == 0;
}

bool XpIsImmutable(const XpStringT<char>& path)
{
    if (path.IsEmpty())
        return false;
    // The flags are read through a descriptor, so a file that cannot be opened for reading gives
    // false, as does a file system that does not support them.
    const int fd = open(native(XpGetNativePath(path)), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    close(fd);
    return immutable;
}

bool XpIsWriteProtected(const XpStringT<char>& path)
{
    struct stat st;
    if (!statOf(path, st) || S_ISDIR(st.st_mode))
        return false;
    const uid_t self = geteuid();
    if (self == 0 || st.st_uid == self)
        return (st.st_mode & S_IWUSR) == 0;
    // Only EACCES counts: a read-only mount fails with EROFS and is not taken for protection of
    // the file itself.
    return faccessat(AT_FDCWD, native(XpGetNativePath(path)), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

XpStringT<char> XpResolveLinks(const XpStringT<char>& path)
{
    std::string current = native(XpGetNativePath(path));
    // As many links as the system follows in one path.
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return XpStringT<char>(current.c_str());
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete; the link's own path is returned instead.
        if (length <= 0 || size_t(length) >= target.size())
            return XpStringT<char>(current.c_str());
        target.resize(size_t(length));
        const size_t slash = current.rfind('/');
        // A relative target counts from the folder that holds the link: "/a/b/link" pointing to
        // "../c" becomes "/a/b/../c", and the dots are left for the system to resolve.
        current = target[0] == '/' || slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
    // A chain of 40 links still resolves, because the round with hop 40 sees its end. A longer one
    // is treated like a loop.
    return XpStringT<char>();
}

// ".thm" counts as JPEG here, although XpGetFileType gives it a type of its own.
bool XpIsJpegFileName(const XpStringT<char>& path) { return extensionIs(path, {".jpg", ".jpeg", ".jpe", ".jfif", ".thm"}); }

bool XpIsTiffFileName(const XpStringT<char>& path) { return extensionIs(path, {".tiff", ".tif"}); }

// ---------------------------------------------------------------------------
// Actions

int32_t XpUnlinkFile(const XpStringT<char>& path)
{
    // unlink takes away the name itself, so a link goes and its target stays.
    if (unlink(native(XpGetNativePath(path))) == 0)
        return kXpFileOK;
    return errno == ENOENT ? kXpFileErrNotFound : kXpFileErrDeleteFailed;
}

int32_t XpCreateDirectory(const XpStringT<char>& path)
{
    if (mkdir(native(XpGetNativePath(path)), 0755) == 0)
        return kXpFileOK;
    switch (errno) {
    case EEXIST: return kXpFileErrExists;
    case ENOENT: return kXpFileErrParentMissing;
    case EROFS:
    case EACCES: return kXpFileErrAccessDenied;
    default:
        // Errors without a status of their own are sorted by whether the parent is an existing
        // folder.
        return XpDirectoryExists(XpGetDirectoryPath(path)) ? kXpFileErrCreateDirFailed : kXpFileErrParentMissing;
    }
}

// For "/a/b/c" the loop makes "/a" and "/a/b", and the last call makes the full path. Parents that
// exist are passed over, but an existing final folder returns kXpFileErrExists, so callers that
// accept one test for it first.
int32_t XpCreateDirectories(const XpStringT<char>& path)
{
    if (path.GetBuffer()[0] != '/')
        return kXpFileErrCreateDirFailed;
    // The search starts at index 1 to skip the root slash, which would give an empty prefix.
    for (long slash = path.Find('/', 1); slash != -1; slash = path.Find('/', slash + 1)) {
        const int32_t status = XpCreateDirectory(path.Left(slash));
        if (status != 0 && status != kXpFileErrExists)
            return status;
    }
    return XpCreateDirectory(path);
}

int32_t XpCreateNewFile(const XpStringT<char>& path)
{
    // O_EXCL also refuses a link that points nowhere, so nothing is ever created through a link.
    // The umask narrows the mode 0666.
    const int fd = open(native(XpGetNativePath(path)), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
        return kXpFileOK;
    }
    switch (errno) {
    case EACCES: return kXpFileErrAccessDenied;
    case EEXIST: return kXpFileErrExists;
    case EINVAL: return kXpFileErrInvalidArgument;
    case EMFILE: return kXpFileErrTooManyOpen;
    case ENOSPC: return kXpFileErrNoSpace;
    default: return kXpFileErrFailed;
    }
}

int32_t XpRemoveDirectory(const XpStringT<char>& path)
{
    if (rmdir(native(XpGetNativePath(path))) == 0)
        return kXpFileOK;
    switch (errno) {
    case EACCES:
    case EROFS: return kXpFileErrAccessDenied;
    case ENOTEMPTY: return kXpFileErrDirNotEmpty;
    default: return kXpFileErrDeleteFailed;
    }
}
// ---------------------------------------------------------------------------
// Classification

int32_t XpGetFileType(const XpStringT<char>& path)
{
    if (XpDirectoryExists(path))
        return kXpFileTypeFolder;
    static const struct {
        const char* extension;
        int32_t type;
    } kTypes[] = {
        {".jpg", kXpFileTypeJpeg},   {".jpeg", kXpFileTypeJpeg},  {".jpe", kXpFileTypeJpeg},
        {".jfif", kXpFileTypeJpeg},
        {".thm", kXpFileTypeThm},    {".qm2", kXpFileTypeQm2},    {".qmf", kXpFileTypeQmf},
        {".kpx", kXpFileTypeKpx},    {".mrw", kXpFileTypeMrw},    {".tiff", kXpFileTypeTiff},
        {".tif", kXpFileTypeTiff},   {".gif", kXpFileTypeGif},    {".mpg", kXpFileTypeMpeg},
        {".mpeg", kXpFileTypeMpeg},  {".m2p", kXpFileTypeMpegTs}, {".m2t", kXpFileTypeMpegTs},
        {".mts", kXpFileTypeMpegTs}, {".m2ts", kXpFileTypeMpegTs}, {".qzv", kXpFileTypeQzv},
        {".mp4", kXpFileTypeMp4},    {".avi", kXpFileTypeAvi},    {".wmv", kXpFileTypeWmv},
    };
    // Only the name decides for an item that is not a folder: its content is not read, and a
    // missing file is classified too.
    const XpStringT<char> extension = XpGetFileExtension(path);
    for (const auto& entry : kTypes)
        if (strcasecmp(extension.GetBuffer(), entry.extension) == 0)
            return entry.type;
    return kXpFileTypeUnknown;
}
