// Copying files and folder trees: each file goes into a marked temporary
// beside its destination and takes the destination's name only once it is
// whole (for a move: on disk and equal byte for byte).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/files/XpFileParts.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

using namespace xpfiles;

namespace {

std::atomic<XpFileUtilTesting::CopyStep> g_copyStep{nullptr};
std::atomic<XpFileUtilTesting::SourceStep> g_beforeSourceOpen{nullptr};
std::atomic<XpFileUtilTesting::SyncStep> g_syncStep{nullptr};

// Flushes a copied file (folder false) or a folder that took a new entry to disk; 0 or an
// errno value.
int syncToDisk(int fd, bool folder)
{
    const XpFileUtilTesting::SyncStep step = g_syncStep.load();
    if (step)
        return step(fd, folder);
    return fsync(fd) == 0 ? 0 : errno;
}

// Makes the entries of a folder durable: a copy's new name, a new link or sub-folder. A file
// system that cannot flush folders at all (EINVAL) keeps them as well as it can.
int syncFolder(const std::string& folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = syncToDisk(fd, true);
    close(fd);
    return error == EINVAL ? 0 : error;
}

// Gives a copy the permission bits and the access and modification times of
// its source, as a rename keeps them. Bits the process may not set (a group
// it is not in) are dropped rather than failing the copy.
void keepAttributes(int fd, const std::string& path, const struct stat& st)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fd >= 0) {
        if (fchmod(fd, st.st_mode & 07777) != 0)
            (void)fchmod(fd, st.st_mode & 0777);
        (void)futimens(fd, times);
        return;
    }
    if (S_ISDIR(st.st_mode) && chmod(path.c_str(), st.st_mode & 07777) != 0)
        (void)chmod(path.c_str(), st.st_mode & 0777);
    (void)utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Copies the rest of one open file into another.
bool copyBytes(int in, int out)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

// Reads up to size bytes, fewer only at the end of the file; -1 on failure.
ssize_t readFull(int fd, char* data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Whether the copy holds the same bytes as the source, both read through their open
// descriptors from the start.
bool sameContent(int in, int copy)
{
    if (lseek(in, 0, SEEK_SET) != 0 || lseek(copy, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> a(1 << 16);
    std::vector<char> b(1 << 16);
    for (;;) {
        const ssize_t n = readFull(in, a.data(), a.size());
        const ssize_t m = readFull(copy, b.data(), b.size());
        if (n < 0 || n != m || std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// The folder a path lies in.
std::string folderOf(const std::string& path)
{
    const XpStringT<char> folder = XpGetDirectoryPath(XpStringT<char>(path.c_str()));
    return folder.IsEmpty() ? std::string(".") : std::string(folder.GetBuffer());
}

// Gives a finished temporary file the name it was made for, never over an
// existing file, in the same way as every rename of a move.
bool publishUnderNewName(const std::string& temporary, const std::string& destination)
{
    return XpRenameNoReplace(temporary, destination) == 0;
}

// A copy's temporary name: the prefix and six letters or digits.
std::string copyTemporaryName()
{
    static const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string name = kXpCopyTemporaryPrefix;
    for (int i = 0; i < 6; ++i)
        name += kLetters[device() % (sizeof kLetters - 1)];
    return name;
}

// Copies a file into a new one that must not exist. The bytes go into a
// hidden temporary file beside the destination, which takes the
// destination's name only once the copy counts, so a copy cut short (a full
// disk, a killed process, an unplugged card) never leaves a partial picture
// under the picture's name. The temporary file is held and marked as ours
// from the moment it has a name, so that one a killed copy left is
// recognised and removed when its folder is next visited or written. The
// copy counts only when it is on disk and as long as its source; for a move,
// which removes the source afterwards, it must also read back byte for byte
// equal, and its new name is on disk too before this returns, so that the
// source goes only once the copy survives a power loss. A copy that does not
// count is removed. For a move, what the source was when opened is noted in
// copied.
bool copyRegularFile(const std::string& source, const std::string& destination, const struct stat& sourceStat,
                     bool move, CopiedItems* copied)
{
    struct stat existing;
    if (lstat(destination.c_str(), &existing) == 0 || errno != ENOENT)
        return false;
    if (const XpFileUtilTesting::SourceStep step = g_beforeSourceOpen.load())
        step(source.c_str());
    // Only the regular file examined a moment ago: a FIFO or device put in its
    // place is refused without waiting (a plain open of a FIFO waits for a
    // writer that never comes), and another file is not copied in its stead.
    const int in = XpOpenRegularFile(source.c_str(), O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat opened;
    if (fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != sourceStat.st_dev ||
        opened.st_ino != sourceStat.st_ino) {
        close(in);
        return false;
    }
    const std::string folder = folderOf(destination);
    std::string temporary;
    const int out =
        XpCreateTemporaryFile(folder, [](uint32_t) { return copyTemporaryName(); }, 100, 0600, &temporary);
    if (out < 0) {
        close(in);
        return false;
    }
    const XpFileUtilTesting::CopyStep step = g_copyStep.load();
    bool ok = step ? step(in, out) : copyBytes(in, out);
    if (ok)
        keepAttributes(out, temporary, sourceStat);
    struct stat outStat;
    struct stat inStat;
    ok = ok && syncToDisk(out, false) == 0 && fstat(out, &outStat) == 0 && fstat(in, &inStat) == 0 &&
         outStat.st_size == inStat.st_size;
    if (ok && move)
        ok = sameContent(in, out);
    close(in);
    // Still held while it takes its name, so that no cleaner takes it for a leftover.
    if (!ok || !publishUnderNewName(temporary, destination)) {
        unlink(temporary.c_str());
        close(out);
        return false;
    }
    // The finished file keeps no mark (under its own name it is never taken for a
    // temporary file; a failure here costs nothing).
    (void)XpUnmarkTemporaryFile(out);
    ok = !move || syncFolder(folder) == 0;
    ok = close(out) == 0 && ok;
    struct stat named;
    if (!ok && lstat(destination.c_str(), &named) == 0 && named.st_dev == outStat.st_dev &&
        named.st_ino == outStat.st_ino)
        unlink(destination.c_str());
    if (ok && copied)
        (*copied)[source] = opened;
    return ok;
}

} // namespace

bool xpfiles::writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool xpfiles::copyItem(const std::string& source, const std::string& destination, bool move, int depth,
                       CopiedItems* copied)
{
    struct stat st;
    if (lstat(source.c_str(), &st) != 0 || depth > kMaxDepth)
        return false;
    if (S_ISREG(st.st_mode))
        return copyRegularFile(source, destination, st, move, copied);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
        const ssize_t n = readlink(source.c_str(), target.data(), target.size() - 1);
        if (n < 0 || static_cast<size_t>(n) >= target.size() - 1)
            return false;
        target[static_cast<size_t>(n)] = 0;
        if (symlink(target.data(), destination.c_str()) != 0)
            return false;
        keepAttributes(-1, destination, st);
        if (!move || syncFolder(folderOf(destination)) == 0) {
            if (copied)
                (*copied)[source] = st;
            return true;
        }
        unlink(destination.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return false;
    if (mkdir(destination.c_str(), (st.st_mode & 07777) | 0700) != 0)
        return false;
    std::vector<std::string> names;
    bool ok = listFolder(source, names);
    for (size_t i = 0; ok && i < names.size(); ++i)
        ok = copyItem(source + "/" + names[i], destination + "/" + names[i], move, depth + 1, copied);
    // The folder's times last: filling it changed them. Then, for a move, the
    // folder and its name go to disk, as its files did.
    if (ok) {
        keepAttributes(-1, destination, st);
        ok = !move || (syncFolder(destination) == 0 && syncFolder(folderOf(destination)) == 0);
    }
    if (!ok)
        removeTree(destination, 0);
    return ok;
}

bool xpfiles::insideSource(const std::string& source, const std::string& destination)
{
    char* realSource = realpath(source.c_str(), nullptr);
    if (!realSource)
        return false;
    const XpStringT<char> parent = XpGetDirectoryPath(XpStringT<char>(destination.c_str()));
    char* realParent = realpath(parent.IsEmpty() ? "." : parent.GetBuffer(), nullptr);
    bool inside = false;
    if (realParent) {
        const std::string s(realSource);
        const std::string p(realParent);
        inside = p == s || (p.size() > s.size() && p.compare(0, s.size(), s) == 0 && (s == "/" || p[s.size()] == '/'));
    }
    std::free(realSource);
    std::free(realParent);
    return inside;
}

int32_t XpFileManagerCopy(const XpStringT<char>& source, const XpStringT<char>& destination)
{
    const std::string from = native(XpGetNativePath(source));
    const std::string to = native(XpGetNativePath(destination));
    if (from.empty() || to.empty() || !exists(from) || exists(to) || insideSource(from, to))
        return kXpFileErrCopyMoveFailed;
    return copyItem(from, to, false, 0) ? kXpFileOK : kXpFileErrCopyMoveFailed;
}

void XpFileUtilTesting::SetCopyStep(CopyStep step) { g_copyStep.store(step); }

bool XpFileUtilTesting::CopyBytes(int source, int destination) { return copyBytes(source, destination); }

void XpFileUtilTesting::SetBeforeSourceOpen(SourceStep step) { g_beforeSourceOpen.store(step); }

void XpFileUtilTesting::SetSyncStep(SyncStep step) { g_syncStep.store(step); }
