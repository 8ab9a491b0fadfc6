#include "platform/files/XpReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"

namespace {

// Put on every temporary file while it is being written and taken off before it takes its
// final name, so that a file is only ever cleaned up when it is ours.
constexpr const char* kTemporaryMark = "user.tavrin.temporary";

// A lock on the whole file through its open file description (not flock, which the file
// layer uses for its own locks on the same files).
bool LockWhole(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool Unmark(int fd)
{
    if (::fremovexattr(fd, kTemporaryMark) == 0 || errno == ENODATA || errno == ENOTSUP) return true;
    if (errno != EACCES && errno != EPERM) return false;
    // The file took a mode without write permission (a read-only original): the owner lends
    // it for the removal.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return false;
    const bool removed = ::fremovexattr(fd, kTemporaryMark) == 0 || errno == ENODATA;
    return ::fchmod(fd, st.st_mode & 07777) == 0 && removed;
}

bool AllOf(const std::string& text, size_t from, size_t to, int (*test)(int))
{
    if (from >= to || to > text.size()) return false;
    for (size_t i = from; i < to; ++i) {
        if (!test(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// The letters and digits of mkstemp's names, whatever the locale says.
int IsNameLetterOrDigit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::atomic<XpReplacementFileTesting::BetweenWriteAndReadBack> g_beforeReadBack{nullptr};

bool IsBareName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The name a moved file's source had before it was put aside; empty for any other name.
std::string NameBeforeAside(const std::string& name)
{
    const size_t suffix = sizeof kXpMovingAsideSuffix - 1;
    if (name.size() <= suffix + 1 || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, kXpMovingAsideSuffix) != 0)
        return std::string();
    const std::string original = name.substr(1, name.size() - suffix - 1);
    return IsBareName(original) ? original : std::string();
}

// Gives an unnamed file (O_TMPFILE) a name, never over anything there; 0 or an errno value.
int LinkUnnamed(int fd, const std::string& path)
{
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    // Without the privilege to link a descriptor itself, through its name in /proc.
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, own, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int XpCreateTemporaryFile(const std::string& folder, const std::function<std::string(uint32_t)>& nameForAttempt,
                          uint32_t attempts, mode_t mode, std::string* path)
{
    const std::string prefix = folder == "/" ? std::string("/") : folder + "/";
    // Held and marked while it has no name yet, so that it is never seen unmarked.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 07777);
    if (fd >= 0) {
        (void)XpMarkTemporaryFile(fd);
        int err = EEXIST;
        for (uint32_t attempt = 0; attempt < attempts && err == EEXIST; ++attempt) {
            const std::string name = nameForAttempt(attempt);
            if (!IsBareName(name)) {
                ::close(fd);
                errno = EINVAL;
                return -1;
            }
            err = LinkUnnamed(fd, prefix + name);
            if (err == 0) {
                *path = prefix + name;
                return fd;
            }
        }
        ::close(fd);
        if (err == EEXIST) {
            errno = EEXIST;
            return -1;
        }
        // No link for an unnamed file here: made under its name, then held and marked.
    }
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        const std::string name = nameForAttempt(attempt);
        if (!IsBareName(name)) {
            errno = EINVAL;
            return -1;
        }
        fd = ::open((prefix + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
        if (fd >= 0) {
            (void)XpMarkTemporaryFile(fd);
            *path = prefix + name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// The temporary names this program makes: ".<name>.<8 hex digits>", "tmp_<n>.tmp",
// "<8 digits>.KPXtmp", a copy's ".tavrin-copy-<6 letters or digits>" and a moved file's
// ".<name>.tavrin-moving".
bool XpIsTemporaryFileName(const std::string& name)
{
    const size_t n = name.size();
    if (!NameBeforeAside(name).empty()) return true;
    const size_t copyPrefix = sizeof kXpCopyTemporaryPrefix - 1;
    if (n == copyPrefix + 6 && name.compare(0, copyPrefix, kXpCopyTemporaryPrefix) == 0)
        return AllOf(name, copyPrefix, n, IsNameLetterOrDigit);
    if (n > 10 && name[0] == '.' && name[n - 9] == '.' && AllOf(name, n - 8, n, isxdigit)) return true;
    if (name.rfind("tmp_", 0) == 0 && n > 8 && name.compare(n - 4, 4, ".tmp") == 0 && AllOf(name, 4, n - 4, isdigit))
        return true;
    return n == 15 && name.compare(8, 7, ".KPXtmp") == 0 && AllOf(name, 0, 8, isdigit);
}

bool XpMarkTemporaryFile(int fd)
{
    // Held, then marked (before a mode may take write permission away): a marked file that
    // nobody holds is one a run left behind.
    return LockWhole(fd, F_WRLCK) && ::fsetxattr(fd, kTemporaryMark, "1", 1, 0) == 0;
}

bool XpUnmarkTemporaryFile(int fd) { return Unmark(fd); }

void XpRemoveStaleTemporaryFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = folder == "/" ? std::string("/") : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!XpIsTemporaryFileName(name)) continue;
        const std::string path = prefix + name;
        const std::string original = NameBeforeAside(name);
        if (!original.empty()) {
            // A moved file's source that its program left aside: still the user's file (its
            // copy may not be whole, or it may be a version another program saved meanwhile).
            // It gets its name back unless something took that name.
            struct stat aside = {};
            if (::lstat(path.c_str(), &aside) == 0 && aside.st_uid == ::geteuid() && !S_ISDIR(aside.st_mode))
                (void)XpRenameNoReplace(path, prefix + original);
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened = {};
        struct stat named = {};
        char mark = 0;
        // A read lock is refused while a writer holds its file; taken, it keeps another
        // cleaner from judging the same file at the same time.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::fgetxattr(fd, kTemporaryMark, &mark, 1) == 1 && LockWhole(fd, F_RDLCK) &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

XpReplacementFile::XpReplacementFile(std::function<uint32_t()> suffixSource)
    : m_suffixSource(std::move(suffixSource))
{
}

XpReplacementFile::~XpReplacementFile()
{
    Discard();
}

void XpReplacementFile::SetNaming(NameForAttempt name, uint32_t attempts)
{
    m_naming = std::move(name);
    m_namingAttempts = m_naming ? attempts : 0;
}

void XpReplacementFile::release()
{
    if (m_hold >= 0) ::close(m_hold);
    m_hold = -1;
}

void XpReplacementFile::Discard()
{
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path.clear();
    release();
}

int32_t XpReplacementFile::Create(const std::string& target, mode_t newFileMode)
{
    Discard();
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return kXpFileErrInvalidArgument;
    m_folder = slash == std::string::npos ? std::string(".")
               : slash == 0               ? std::string("/")
                                          : target.substr(0, slash);
    m_target = target;

    XpRemoveStaleTemporaryFiles(m_folder);
    struct stat st = {};
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    std::random_device device;
    const NameForAttempt randomName = [&](uint32_t) {
        const uint32_t suffix = m_suffixSource ? m_suffixSource() : static_cast<uint32_t>(device());
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(suffix));
        return "." + base + "." + hex;
    };
    std::string candidate;
    const int fd = XpCreateTemporaryFile(m_folder, m_naming ? m_naming : randomName,
                                         m_naming ? m_namingAttempts : 100, newFileMode, &candidate);
    if (fd < 0) return XpFileStatusFromErrnoValue(errno, kXpOpenWrite);
    m_path = candidate;
    m_hold = fd;
    if (replacing && ::fchmod(fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        Discard();
        return XpFileStatusFromErrnoValue(err, kXpOpenWrite);
    }
    return kXpFileOK;
}

int32_t XpReplacementFile::Write(const void* data, size_t size)
{
    if (m_path.empty()) return kXpFileErrBadState;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return XpFileStatusFromErrnoValue(errno, kXpOpenWrite);
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (const XpReplacementFileTesting::BetweenWriteAndReadBack step = g_beforeReadBack.load()) step(m_path.c_str());
    // Read back whole: what the next reader of the file will find.
    bool same = done == size && ::lseek(fd, 0, SEEK_SET) == 0;
    char buffer[65536];
    size_t read = 0;
    while (same) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && read == size;
            break;
        }
        same = read + static_cast<size_t>(n) <= size && std::memcmp(buffer, bytes + read, static_cast<size_t>(n)) == 0;
        read += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    return same && closed ? kXpFileOK : kXpFileErrWrite;
}

int32_t XpReplacementFile::Commit()
{
    if (m_path.empty()) return kXpFileErrBadState;
    // By path: a writer may have put a file of its own there.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return XpFileStatusFromErrnoValue(errno, kXpOpenRead);
    if (::fsync(fd) != 0) {
        ::close(fd);
        return kXpFileErrWrite;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        const int err = errno;
        ::close(fd);
        return XpFileStatusFromErrnoValue(err, kXpOpenWrite);
    }
    // The finished file keeps no mark. Taken off once it has its final name, so that no moment
    // finds an unmarked file under a temporary name; a program ended just before leaves the mark
    // on a file that no temporary name holds, where it is never looked for. A failure here loses
    // nothing written.
    (void)Unmark(fd);
    ::close(fd);
    m_path.clear();
    release();
    // Make the rename itself durable; a failure here loses nothing written.
    const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return kXpFileOK;
}

void XpReplacementFileTesting::SetBetweenWriteAndReadBack(BetweenWriteAndReadBack step)
{
    g_beforeReadBack.store(step);
}
