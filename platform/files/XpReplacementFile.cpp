#include "platform/files/XpReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpWrittenSum.h"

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

// Whether someone holds the file open at fd with a lock (of this process or another): a read
// lock (as a move holds the file it sets aside) shows as well as a write lock.
bool IsHeld(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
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
std::atomic<XpReplacementFileTesting::BeforePutInPlace> g_beforePutInPlace{nullptr};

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

// ---- What was written, and whether a file holds it

constexpr size_t kReadBackChunk = size_t{1} << 20;

// Flushes the open file to the disk and reads it back whole from there (the cache lets go of
// its flushed pages first, where the system allows): kXpFileOK when it holds exactly what the
// sum stands for, kXpFileErrNotReadBack when not.
int32_t ReadBack(int fd, const std::string& path, const XpWrittenTotal& written)
{
    if (::fsync(fd) != 0) return XpFileStatusFromErrnoValue(errno, kXpOpenWrite);
    if (const XpReplacementFileTesting::BetweenWriteAndReadBack step = g_beforeReadBack.load()) step(path.c_str());
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<uint8_t> buffer(kReadBackChunk);
    const XpWrittenSum sums(written.base);
    XpWrittenTotal found = written;
    found.sum = 0;
    found.size = 0;
    // No further than one byte past what was written: a longer file fails all the same.
    while (found.size <= written.size) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(found.size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kXpFileErrRead;
        if (n == 0) break;
        found.sum = XpWrittenSum::Add(found.sum, sums.ShareOf(buffer.data(), uint64_t(n), found.size));
        found.size += uint64_t(n);
    }
    return found.size == written.size && found.sum == written.sum ? kXpFileOK : kXpFileErrNotReadBack;
}

// Files that replacements of this process verified and committed, by identity, the latest few:
// a replacement whose temporary file another one took the place of (its Path handed to a writer
// as that writer's target) verifies what it commits against what the other one verified.
struct VerifiedFile {
    dev_t device;
    ino_t inode;
    XpWrittenTotal written;
};
std::mutex g_verifiedMutex;
std::vector<VerifiedFile> g_verified;
constexpr size_t kVerifiedKept = 16;

bool FindVerified(const struct stat& st, XpWrittenTotal* written)
{
    const std::lock_guard<std::mutex> lock(g_verifiedMutex);
    for (const VerifiedFile& file : g_verified) {
        if (file.device == st.st_dev && file.inode == st.st_ino) {
            *written = file.written;
            return true;
        }
    }
    return false;
}

void RememberVerified(const struct stat& st, const XpWrittenTotal& written)
{
    const std::lock_guard<std::mutex> lock(g_verifiedMutex);
    std::erase_if(g_verified, [&](const VerifiedFile& file) { return file.device == st.st_dev && file.inode == st.st_ino; });
    if (g_verified.size() == kVerifiedKept) g_verified.erase(g_verified.begin());
    g_verified.push_back({st.st_dev, st.st_ino, written});
}

}  // namespace

// The temporary file as a stream that keeps the sum of what is written through it.
class XpReplacementStream final : public XpFile {
public:
    XpReplacementStream() : m_sums(XpWrittenSum::RandomBase()) { m_written.base = m_sums.Base(); }

    int32_t Write(const void* buffer, uint64_t count, uint64_t* done) override
    {
        const int64_t at = Tell();
        if (buffer == nullptr || count == 0) return XpFile::Write(buffer, count, done);
        if (at < 0) m_known = false;
        const uint64_t from = at < 0 ? 0 : uint64_t(at);
        // Bytes written before at these places leave the sum first.
        if (from < m_written.size && !Withdraw(from, std::min(from + count, m_written.size))) m_known = false;
        uint64_t written = 0;
        const int32_t status = Noted(XpFile::Write(buffer, count, &written));
        if (status != kXpFileOK) m_known = false;
        m_written.sum = XpWrittenSum::Add(m_written.sum, m_sums.ShareOf(buffer, written, from));
        m_written.size = std::max(m_written.size, from + written);
        if (done) *done = written;
        return status;
    }

    int32_t SetSize(int64_t size) override
    {
        const uint64_t to = size < 0 ? 0 : uint64_t(size);
        if (to < m_written.size && !Withdraw(to, m_written.size)) m_known = false;
        const int32_t status = Noted(XpFile::SetSize(size));
        if (status != kXpFileOK) m_known = false;
        // Cut, or lengthened with zero bytes (which add nothing to the sum).
        m_written.size = to;
        return status;
    }

    // The stream's buffer goes to the file when it is flushed, sought or closed: there a full
    // disk may show first.
    int32_t Flush() override { return Noted(XpFile::Flush()); }
    int32_t Seek(int64_t offset, int32_t whence) override { return Noted(XpFile::Seek(offset, whence)); }
    // (Opening closes first: a stream not yet open has nothing to tell.)
    int32_t Close() override { return IsOpen() ? Noted(XpFile::Close()) : XpFile::Close(); }

    // What the file holds when every write went through; false when one failed part way or its
    // place could not be told, so that what the file should hold is not known.
    bool Written(XpWrittenTotal* written) const
    {
        *written = m_written;
        return m_known;
    }

    // The status of the first write, flush, seek or close that failed; kXpFileOK while none did.
    int32_t Failure() const { return m_failure; }

private:
    int32_t Noted(int32_t status)
    {
        if (status != kXpFileOK && m_failure == kXpFileOK) m_failure = status;
        return status;
    }

    // Takes the share of the bytes now at [from, to) out of the sum, read through the stream,
    // which is left where it was.
    bool Withdraw(uint64_t from, uint64_t to)
    {
        const int64_t resume = Tell();
        std::vector<uint8_t> old(static_cast<size_t>(std::min<uint64_t>(to - from, kReadBackChunk)));
        bool ok = resume >= 0 && Seek(int64_t(from), 0) == kXpFileOK;
        for (uint64_t at = from; ok && at < to;) {
            const uint64_t n = std::min<uint64_t>(old.size(), to - at);
            uint64_t got = 0;
            ok = XpFile::Read(old.data(), n, &got) == kXpFileOK && got == n;
            if (ok) m_written.sum = XpWrittenSum::Subtract(m_written.sum, m_sums.ShareOf(old.data(), n, at));
            at += n;
        }
        return Seek(resume, 0) == kXpFileOK && ok;
    }

    XpWrittenSum m_sums;
    XpWrittenTotal m_written;
    bool m_known = true;
    int32_t m_failure = kXpFileOK;
};

// What WriteAt wrote: the sum of its pieces (each piece's share is taken outside the lock, so
// that tiles of several threads sum at the same time), and whether every piece went through.
struct XpReplacementPieces {
    XpReplacementPieces() : sums(XpWrittenSum::RandomBase()) { written.base = sums.Base(); }
    const XpWrittenSum sums;
    XpWrittenTotal written;
    bool known = true;
};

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

int XpHoldFile(const std::string& path)
{
    // Only a regular file is opened (a device is never touched), and only the one looked at.
    struct stat named = {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        ::close(fd);
        return -1;
    }
    (void)LockWhole(fd, F_RDLCK);
    return fd;
}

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
            // A move still at work on it holds it.
            struct stat aside = {};
            if (::lstat(path.c_str(), &aside) != 0 || aside.st_uid != ::geteuid() || S_ISDIR(aside.st_mode)) continue;
            const int fd = XpHoldFile(path);
            struct stat held = {};
            const bool busy = fd >= 0 && ::fstat(fd, &held) == 0 && held.st_ino == aside.st_ino && IsHeld(fd);
            if (fd >= 0) ::close(fd);
            if (!busy) (void)XpRenameNoReplace(path, prefix + original);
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
    m_stream.reset();
    m_pieces.reset();
    if (m_hold >= 0) ::close(m_hold);
    m_hold = -1;
}

void XpReplacementFile::Discard()
{
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path.clear();
    release();
}

namespace {

// The file a target names: a link's end, else the target itself. Empty when links go round.
std::string FileNamedBy(const std::string& target)
{
    return XpResolveLinks(XpStringT<char>(target.c_str())).GetBuffer();
}

}  // namespace

int32_t XpReplacementFile::Create(const std::string& target, mode_t newFileMode)
{
    const std::string file = FileNamedBy(target);
    return Create(target, XpLookAtFile(file.empty() ? nullptr : file.c_str()), newFileMode);
}

int32_t XpReplacementFile::Create(const std::string& target, const XpFileAsRead& read, mode_t newFileMode)
{
    Discard();
    if (target.empty() || target.back() == '/') return kXpFileErrInvalidArgument;
    // A link stays a link: the file it names is replaced where it lives.
    const std::string file = FileNamedBy(target);
    if (file.empty()) return XpFileStatusFromErrnoValue(ELOOP, kXpOpenWrite);
    const size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (base.empty()) return kXpFileErrInvalidArgument;
    m_folder = slash == std::string::npos ? std::string(".")
               : slash == 0               ? std::string("/")
                                          : file.substr(0, slash);
    m_target = file;
    m_read = read;
    m_written = XpFileAsRead{};

    XpRemoveStaleTemporaryFiles(m_folder);
    struct stat st = {};
    const bool replacing = ::stat(file.c_str(), &st) == 0;
    if (replacing && S_ISDIR(st.st_mode)) return XpFileStatusFromErrnoValue(EISDIR, kXpOpenWrite);
    // Nothing is written for a file that may not be replaced anyway.
    bool nameFree = false;
    const int32_t allowed = mayReplace(&nameFree);
    if (allowed != kXpFileOK) return allowed;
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

int32_t XpReplacementFile::mayReplace(bool* nameFree) const
{
    *nameFree = false;
    // Protected first: making a file read-only changes its status, and that is the reason to tell.
    if (m_read.exists && XpIsProtectedTarget(XpStringT<char>(m_target.c_str()))) return kXpFileErrProtected;
    const int32_t same = XpCheckFileAsRead(m_target.c_str(), m_read);
    // Gone: a file that stood for its name only leaves the name free; any other is a file
    // another program removed or renamed away, which is not made again here, and is told as
    // gone (kXpFileErrNotFound), not as changed.
    if (same == kXpFileErrNotFound && m_read.exists && m_read.nameOnly) {
        *nameFree = true;
        return kXpFileOK;
    }
    return same;
}

int32_t XpReplacementFile::putInPlace(bool nameFree)
{
    if (const XpReplacementFileTesting::BeforePutInPlace step = g_beforePutInPlace.load()) step(m_target.c_str());
    if (!m_read.exists || nameFree) {
        // Nothing was there: a file another program puts there in this instant is never replaced.
        const int err = XpRenameNoReplace(m_path, m_target);
        if (err == EEXIST) return kXpFileErrChanged;
        return err == 0 ? int32_t(kXpFileOK) : XpFileStatusFromErrnoValue(err, kXpOpenWrite);
    }
    // A file that replaces an empty one (a reserved name) trades places with it, so that the
    // empty file can be looked at once more: what another program wrote into it in the instant
    // of the rename stays. (Renaming over an existing file would also make ext4 write the new
    // one to the disk within the rename, a tenth of a second for a large picture, the very wait
    // a file Commit does not wait for is spared.)
    if (S_ISREG(m_read.status.st_mode) && m_read.status.st_size == 0 &&
        ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, m_target.c_str(), RENAME_EXCHANGE) == 0) {
        // What left the name goes only while it is still the file as read, its size and
        // modification time included. (The exchange itself changes its status-change time.)
        struct stat out = {};
        if (::lstat(m_path.c_str(), &out) == 0 && XpIsSameFileRenamed(m_read.status, out)) {
            (void)::unlink(m_path.c_str());
            return kXpFileOK;
        }
        // Another file took the name, or the file there was written, in that instant: it goes
        // back, as it was.
        (void)::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, m_target.c_str(), RENAME_EXCHANGE);
        return kXpFileErrChanged;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) return XpFileStatusFromErrnoValue(errno, kXpOpenWrite);
    return kXpFileOK;
}

int32_t XpReplacementFile::OpenStream(XpFile** stream)
{
    if (m_path.empty() || stream == nullptr) return kXpFileErrBadState;
    m_stream.reset();
    m_pieces.reset();
    if (::ftruncate(m_hold, 0) != 0) return XpFileStatusFromErrnoValue(errno, kXpOpenWrite);
    auto opened = std::make_unique<XpReplacementStream>();
    const int32_t status = opened->OpenPath(XpStringT<char>(m_path.c_str()), kXpOpenReadWrite, true);
    if (status != kXpFileOK) return status;
    m_stream = std::move(opened);
    *stream = m_stream.get();
    return kXpFileOK;
}

int32_t XpReplacementFile::StreamFailure() const
{
    return m_stream ? m_stream->Failure() : int32_t(kXpFileOK);
}

int32_t XpReplacementFile::WriteAt(uint64_t offset, const void* data, size_t size)
{
    if (m_path.empty() || m_stream || (data == nullptr && size > 0)) return kXpFileErrBadState;
    XpReplacementPieces* pieces = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_piecesLock);
        if (!m_pieces) m_pieces = std::make_unique<XpReplacementPieces>();
        pieces = m_pieces.get();
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int32_t status = kXpFileOK;
    while (done < size) {
        const ssize_t n = ::pwrite(m_hold, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            status = n < 0 ? XpFileStatusFromErrnoValue(errno, kXpOpenWrite) : kXpFileErrWrite;
            break;
        }
        done += size_t(n);
    }
    const uint64_t share = pieces->sums.ShareOf(bytes, done, offset);
    const std::lock_guard<std::mutex> lock(m_piecesLock);
    pieces->written.sum = XpWrittenSum::Add(pieces->written.sum, share);
    if (done > 0) pieces->written.size = std::max(pieces->written.size, offset + done);
    if (status != kXpFileOK) pieces->known = false;
    return status;
}

int32_t XpReplacementFile::finishWriting(XpWrittenTotal* written)
{
    if (m_stream) {
        // A close that fails says why (a full disk, when the last bytes found no room).
        const int32_t closed = m_stream->IsOpen() ? m_stream->Close() : int32_t(kXpFileOK);
        if (closed != kXpFileOK) return closed;
        if (m_stream->Written(written)) return kXpFileOK;
        return m_stream->Failure() != kXpFileOK ? m_stream->Failure() : int32_t(kXpFileErrWrite);
    }
    const std::lock_guard<std::mutex> lock(m_piecesLock);
    if (!m_pieces) return kXpFileErrBadState;
    *written = m_pieces->written;
    return m_pieces->known ? kXpFileOK : kXpFileErrWrite;
}

int32_t XpReplacementFile::readBackStream(int fd)
{
    XpWrittenTotal written;
    const int32_t status = finishWriting(&written);
    return status != kXpFileOK ? status : ReadBack(fd, m_path, written);
}

bool XpReplacementFile::readsBack() const
{
    if (!m_remakeable) return true;
    // Replacing no data (no file, or an empty one such as a reserved name), nothing is lost
    // should the disk not keep what was written: the file can be made again.
    struct stat st = {};
    return ::lstat(m_target.c_str(), &st) == 0 && (st.st_size > 0 || !S_ISREG(st.st_mode));
}

int32_t XpReplacementFile::Write(const void* data, size_t size)
{
    XpFile* out = nullptr;
    int32_t status = OpenStream(&out);
    if (status != kXpFileOK) return status;
    if (size > 0) status = out->Write(data, size, nullptr);
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return XpFileStatusFromErrnoValue(errno, kXpOpenRead);
    const int32_t readBack = readBackStream(fd);
    ::close(fd);
    // Read back: what the caller changes in the file from here on is its own to check.
    m_stream.reset();
    return status != kXpFileOK ? status : readBack;
}

int32_t XpReplacementFile::Commit(const std::function<int32_t()>& beforeRename)
{
    if (m_path.empty()) return kXpFileErrBadState;
    // By path: a writer may have put a file of its own there.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return XpFileStatusFromErrnoValue(errno, kXpOpenRead);
    struct stat named = {};
    struct stat own = {};
    int32_t status = ::fstat(fd, &named) == 0 && ::fstat(m_hold, &own) == 0 ? kXpFileOK : kXpFileErrFailed;
    XpWrittenTotal verified;
    bool isVerified = false;
    // The file and its new name are on the disk when Commit returns.
    bool durable = true;
    if (status == kXpFileOK && (m_stream || m_pieces)) {
        status = finishWriting(&verified);
        if (status == kXpFileOK && readsBack()) {
            status = ReadBack(fd, m_path, verified);
        } else if (status == kXpFileOK) {
            // A remakeable file that replaces no data is not waited for: the system writes it
            // to the disk in its own time, as it does other programs' new files. (Even asking
            // it to start at once waits for the disk's queue, a tenth of a second for a large
            // picture on a busy disk.)
            durable = false;
        }
        isVerified = status == kXpFileOK;
    } else if (status == kXpFileOK && (named.st_dev != own.st_dev || named.st_ino != own.st_ino) &&
               FindVerified(named, &verified)) {
        status = ReadBack(fd, m_path, verified);
        isVerified = status == kXpFileOK;
    } else if (status == kXpFileOK && ::fsync(fd) != 0) {
        status = kXpFileErrWrite;
    }
    if (status == kXpFileOK && beforeRename) {
        try {
            status = beforeRename();
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    bool nameFree = false;
    if (status == kXpFileOK) status = mayReplace(&nameFree);
    if (status == kXpFileOK) status = putInPlace(nameFree);
    if (status != kXpFileOK) {
        ::close(fd);
        return status;
    }
    // Should this file in turn be another replacement's temporary file, that one checks it
    // against what was written here.
    if (isVerified) RememberVerified(named, verified);
    // The finished file keeps no mark. Taken off once it has its final name, so that no moment
    // finds an unmarked file under a temporary name; a program ended just before leaves the mark
    // on a file that no temporary name holds, where it is never looked for. A failure here loses
    // nothing written.
    (void)Unmark(fd);
    // As the file stands in its place: taking the mark off was the last change made to it.
    m_written.exists = ::fstat(fd, &m_written.status) == 0;
    ::close(fd);
    m_path.clear();
    release();
    // Make the rename itself durable; a failure here loses nothing written.
    const int dir = durable ? ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return kXpFileOK;
}

XpFileAsRead XpFileEditedInPlace::LookAtEdited()
{
    XpFileAsRead edited;
    edited.exists = IsOpen() && Flush() == kXpFileOK && fstat(Descriptor(), &edited.status) == 0;
    return edited;
}

int32_t XpFileEditedInPlace::OpenForEdit(const XpStringT<char>& path)
{
    m_checked = false;
    m_file = FileNamedBy(path.GetBuffer());
    if (m_file.empty()) return XpFileStatusFromErrnoValue(ELOOP, kXpOpenReadWrite);
    struct stat st = {};
    // Opening for update would make a missing file.
    if (::stat(m_file.c_str(), &st) != 0) return XpFileStatusFromErrnoValue(errno, kXpOpenRead);
    if (XpIsProtectedTarget(XpStringT<char>(m_file.c_str()))) return kXpFileErrProtected;
    const int32_t status = OpenPath(XpStringT<char>(m_file.c_str()), kXpOpenReadWrite, true);
    if (status != kXpFileOK) return status;
    if (::fstat(Descriptor(), &m_read) != 0) {
        const int err = errno;
        (void)Close();
        return XpFileStatusFromErrnoValue(err, kXpOpenRead);
    }
    return kXpFileOK;
}

int32_t XpFileEditedInPlace::beforeFirstChange()
{
    if (m_checked) return kXpFileOK;
    // The open file unchanged since it was opened, and still the one its path names.
    struct stat now = {};
    if (::fstat(Descriptor(), &now) != 0 || !XpIsSameFileAsRead(m_read, now)) return kXpFileErrChanged;
    const int32_t named = XpCheckFileAsRead(m_file.c_str(), m_read);
    if (named != kXpFileOK) return named == kXpFileErrNotFound ? int32_t(kXpFileErrChanged) : named;
    m_checked = true;
    return kXpFileOK;
}

int32_t XpFileEditedInPlace::Write(const void* buffer, uint64_t count, uint64_t* done)
{
    const int32_t status = beforeFirstChange();
    if (status != kXpFileOK) {
        if (done) *done = 0;
        return status;
    }
    return XpFile::Write(buffer, count, done);
}

int32_t XpFileEditedInPlace::SetSize(int64_t size)
{
    const int32_t status = beforeFirstChange();
    return status != kXpFileOK ? status : XpFile::SetSize(size);
}

void XpReplacementFileTesting::SetBetweenWriteAndReadBack(BetweenWriteAndReadBack step)
{
    g_beforeReadBack.store(step);
}

void XpReplacementFileTesting::SetBeforePutInPlace(BeforePutInPlace step)
{
    g_beforePutInPlace.store(step);
}
