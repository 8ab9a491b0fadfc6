#include "platform/files/XpFileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <strings.h>

#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileOperation.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

namespace {

const char* native(const XpStringT<char>& path) { return path.GetBuffer(); }

// Folder trees deeper than this are not walked (a guard against runaway
// recursion, far beyond any real tree).
constexpr int kMaxDepth = 256;

bool statOf(const XpStringT<char>& path, struct stat& st)
{
    return !path.IsEmpty() && stat(native(XpGetNativePath(path)), &st) == 0;
}

// The names in a folder, "." and ".." left out; false when it cannot be read.
bool listFolder(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const bool ok = errno == 0;
    closedir(dir);
    return ok;
}

// Writes all of a block, resuming after interruptions and short writes.
bool writeAll(int fd, const char* data, size_t size)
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

// Removes an item and everything below it without following links.
bool removeTree(const std::string& path, int depth)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0;
    if (depth > kMaxDepth)
        return false;
    std::vector<std::string> names;
    if (!listFolder(path, names))
        return false;
    for (const std::string& name : names)
        if (!removeTree(path + "/" + name, depth + 1))
            return false;
    return rmdir(path.c_str()) == 0;
}

std::atomic<XpFileUtilTesting::CopyStep> g_copyStep{nullptr};
std::atomic<XpFileUtilTesting::RemoveStep> g_removeStep{nullptr};
std::atomic<XpFileUtilTesting::SourceStep> g_beforeSourceOpen{nullptr};
std::atomic<XpFileUtilTesting::SyncStep> g_syncStep{nullptr};
std::atomic<bool> g_forceCopyOnMove{false};
std::atomic<bool> g_noLinkVolume{false};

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

int renameNoReplace(const std::string& source, const std::string& destination);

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
    return renameNoReplace(temporary, destination) == 0;
}

// What a moved item was when it was copied: its source goes only while it is
// still that item (the same file, unchanged), never a version another
// program saved in its place meanwhile.
struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec modified;
};
using CopiedItems = std::map<std::string, Identity>;

Identity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

bool sameIdentity(const Identity& a, const Identity& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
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
        (*copied)[source] = identityOf(opened);
    return ok;
}

// Copies an item and everything in it; for a move (the source is removed
// afterwards) every copied file reads back equal and everything is on disk,
// and what each item but a folder was when copied is noted in copied.
bool copyItem(const std::string& source, const std::string& destination, bool move, int depth,
              CopiedItems* copied = nullptr)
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
                (*copied)[source] = identityOf(st);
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

// True when the destination would lie inside the source folder (a copy
// into itself never ends).
bool insideSource(const std::string& source, const std::string& destination)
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

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folder and the name of a path, trailing "/" ignored.
void splitNative(std::string path, std::string& folder, std::string& name)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// True when both paths name the very same folder entry (not merely two hard
// links of one file): moving an item there is a no-op.
bool sameEntry(const std::string& a, const std::string& b)
{
    struct stat sa;
    struct stat sb;
    if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0 || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)
        return false;
    std::string folderA, nameA, folderB, nameB;
    splitNative(a, folderA, nameA);
    splitNative(b, folderB, nameB);
    if (nameA != nameB)
        return false;
    char* realA = realpath(folderA.c_str(), nullptr);
    char* realB = realpath(folderB.c_str(), nullptr);
    const bool same = realA && realB && std::strcmp(realA, realB) == 0;
    std::free(realA);
    std::free(realB);
    return same;
}

// Renames without replacing an existing destination; EXDEV when the two lie
// on different file systems.
int renameNoReplace(const std::string& source, const std::string& destination)
{
    const bool noLinks = g_noLinkVolume.load();
    if (!noLinks &&
        renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!noLinks && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // File systems without the no-replace rename: a hard link never replaces.
    struct stat st;
    if (lstat(source.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (noLinks)
            errno = EPERM;
        if (!noLinks && link(source.c_str(), destination.c_str()) == 0) {
            if (unlink(source.c_str()) != 0) {
                const int error = errno;
                unlink(destination.c_str());
                return error;
            }
            return 0;
        }
        if (errno == EEXIST || errno == EXDEV)
            return errno;
        // No hard links on this volume (FAT and the like): the name is
        // claimed with an exclusive create, and the rename then replaces
        // only that claim.
        const int claim = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (claim < 0)
            return errno;
        close(claim);
        if (rename(source.c_str(), destination.c_str()) != 0) {
            const int error = errno;
            unlink(destination.c_str());
            return error;
        }
        return 0;
    }
    // A folder claims its name with an empty folder, which rename replaces.
    if (mkdir(destination.c_str(), 0700) != 0)
        return errno;
    if (rename(source.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        rmdir(destination.c_str());
        return error;
    }
    return 0;
}

// Whether the item can be removed once copied: its folder, and every folder
// in it, must let the effective ids remove entries. Checked before anything
// is copied, so that a move that cannot finish fails while nothing changed.
bool removable(const std::string& path, int depth)
{
    std::string folder;
    std::string name;
    splitNative(path, folder, name);
    if (depth == 0 && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || depth > kMaxDepth)
        return false;
    if (!S_ISDIR(st.st_mode))
        return true;
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    std::vector<std::string> names;
    if (!listFolder(path, names))
        return false;
    for (const std::string& entry : names)
        if (!removable(path + "/" + entry, depth + 1))
            return false;
    return true;
}

// Removes one copied item of a moved source that is no folder, but only while
// it is still what was copied: it is first renamed aside in one step (so that
// nothing saved under its name meanwhile can be taken for it), compared there,
// and then removed; anything else is put back under its name and *changed
// set. 0 or an errno value.
int removeCopiedItem(const std::string& path, const CopiedItems& copied, bool* changed)
{
    const auto found = copied.find(path);
    if (found == copied.end()) {
        // Arrived in a moved folder after its copy was made.
        *changed = true;
        return EBUSY;
    }
    std::string folder;
    std::string name;
    splitNative(path, folder, name);
    struct stat st;
    if (name.size() + sizeof kXpMovingAsideSuffix > NAME_MAX) {
        // No room for the name aside: compared where it is, which leaves the moment between the
        // look and the removal open.
        if (lstat(path.c_str(), &st) != 0 || !sameIdentity(identityOf(st), found->second)) {
            *changed = true;
            return EBUSY;
        }
        return unlink(path.c_str()) == 0 ? 0 : errno;
    }
    const std::string aside = (folder == "/" ? std::string() : folder) + "/." + name + kXpMovingAsideSuffix;
    int error = renameNoReplace(path, aside);
    if (error != 0)
        return error;
    if (lstat(aside.c_str(), &st) == 0 && sameIdentity(identityOf(st), found->second)) {
        if (unlink(aside.c_str()) == 0)
            return 0;
        error = errno;
    } else {
        *changed = true;
        error = EBUSY;
    }
    // Back under its name; should someone have taken that meanwhile, the next look through the
    // folder gives it back once the name is free.
    (void)renameNoReplace(aside, path);
    return error;
}

// Removes the source of a finished copy, depth first; counts what it removed.
// An item that is not what was copied stays, and *changed says so.
bool removeSource(const std::string& path, int depth, long& removed, const CopiedItems& copied, bool* changed)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        if (depth > kMaxDepth)
            return false;
        std::vector<std::string> names;
        if (!listFolder(path, names))
            return false;
        for (const std::string& name : names)
            if (!removeSource(path + "/" + name, depth + 1, removed, copied, changed))
                return false;
    }
    const XpFileUtilTesting::RemoveStep step = g_removeStep.load();
    const int result = step     ? step(path.c_str(), folder)
                       : folder ? rmdir(path.c_str())
                                : removeCopiedItem(path, copied, changed);
    if (result != 0)
        return false;
    ++removed;
    return true;
}

enum class MoveResult {
    Moved,
    Failed,      // nothing changed
    PartlyMoved  // the destination is complete; part of the source stayed
};

// Move of a file or folder: a rename, else (across file systems) a copy that
// is flushed and checked byte for byte, and only then the removal of the
// source, item by item while each is still what was copied. A removal that
// fails before removing anything takes the copy back; one that fails part
// way keeps the complete copy, so that every item is whole in at least one
// place. *changed tells that the removal stopped at an item someone changed
// or added once it was copied.
MoveResult moveItem(const std::string& source, const std::string& destination, bool* changed)
{
    *changed = false;
    if (!exists(source) || exists(destination))
        return MoveResult::Failed;
    const int error = g_forceCopyOnMove.load() ? EXDEV : renameNoReplace(source, destination);
    if (error == 0)
        return MoveResult::Moved;
    if (error != EXDEV || !removable(source, 0))
        return MoveResult::Failed;
    CopiedItems copied;
    if (!copyItem(source, destination, true, 0, &copied))
        return MoveResult::Failed;
    long removed = 0;
    if (removeSource(source, 0, removed, copied, changed))
        return MoveResult::Moved;
    if (removed > 0)
        return MoveResult::PartlyMoved;
    removeTree(destination, 0);
    return MoveResult::Failed;
}

std::string percentEncode(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The user's Trash, with its "files" and "info" folders made on demand.
std::string trashFolder()
{
    std::string dataHome;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        const XpStringT<char> home = XpGetSpecialFolder(kXpFolderHome, false);
        if (home.IsEmpty())
            return std::string();
        dataHome = std::string(home.GetBuffer()) + "/.local/share";
    }
    while (dataHome.size() > 1 && dataHome.back() == '/')
        dataHome.pop_back();
    const XpStringT<char> data(dataHome.c_str());
    if (!XpDirectoryExists(data) && XpCreateDirectories(data) != 0)
        return std::string();
    const std::string trash = dataHome + "/Trash";
    for (const std::string& folder : {trash, trash + "/files", trash + "/info"}) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return std::string();
    }
    return trash;
}

bool extensionIs(const XpStringT<char>& path, std::initializer_list<const char*> extensions)
{
    const XpStringT<char> extension = XpGetFileExtension(path);
    for (const char* candidate : extensions)
        if (strcasecmp(extension.GetBuffer(), candidate) == 0)
            return true;
    return false;
}

void notify(IXpFileOpProgressObserver* observer, const XpStringT<char>& path)
{
    if (!observer)
        return;
    observer->m_currentPath = path;
    observer->Notify(0, 0);
}

// Removes a folder and everything in it, counting each item on the
// observer; the first item that cannot be removed stops it.
int32_t deleteTree(const XpStringT<char>& path, IXpFileOpProgressObserver* observer, int depth)
{
    // A link in the folder's place is removed by the caller as a file; the
    // folder it points at is never emptied.
    struct stat st;
    if (lstat(native(XpGetNativePath(path)), &st) == 0 && S_ISLNK(st.st_mode))
        return kXpFileErrBadState;
    if (depth > kMaxDepth)
        return kXpFileErrDeleteFailed;

    XpDir dir(path);
    // Nested calls find the total already set.
    if (observer && observer->m_total == 0) {
        observer->m_total = dir.Count(true) + 1;
        observer->m_done = 0;
    }
    int32_t status = dir.FindFirst(kXpFindFolders | kXpFindFiles, XpStringT<char>());
    if (status != 0)
        return status;
    // Links come back as files and are unlinked, never followed.
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.FindNext()) {
        const XpStringT<char> item = entry->GetPath();
        if (entry->IsDirectory()) {
            status = deleteTree(item, observer, depth + 1);
        } else {
            notify(observer, item);
            status = XpUnlinkFile(item);
            if (observer)
                ++observer->m_done;
        }
        if (status != 0)
            break;
    }
    (void)dir.FindClose();
    if (status != 0)
        return status;
    notify(observer, path);
    status = XpRemoveDirectory(path);
    if (observer)
        ++observer->m_done;
    return status;
}

// The Finder-style single copy or move: the item goes into the destination's
// folder under its own name, and is renamed there when the destination's
// name differs.
int32_t finderTransfer(const XpStringT<char>& source, const XpStringT<char>& destination, bool copy)
{
    const XpStringT<char> folder = XpGetDirectoryPath(destination);
    const XpStringT<char> name = XpGetFileName(source);
    const bool sameName = name.Compare(XpGetFileName(destination)) == 0;
    if (!sameName) {
        const XpStringT<char> passage = XpJoinPath(folder, name);
        // The item would pass through its own name in the target folder;
        // when something is there already (the source itself, when it lies
        // in that folder) it goes straight to the destination instead, so
        // that nothing there is replaced or renamed away.
        if (exists(native(XpGetNativePath(passage))))
            return copy ? XpFileManagerCopy(source, destination) : XpFileManagerMove(source, destination);
        // An existing destination is never replaced: fail before any work.
        if (exists(native(XpGetNativePath(destination))))
            return kXpFileErrCopyMoveFailed;
        const std::vector<XpStringT<char>> list(1, source);
        int32_t status = copy ? XpFileOperation::CopyFiles(list, folder, true, nullptr)
                              : XpFileOperation::MoveFiles(list, folder, true, nullptr);
        if (status != 0)
            return status;
        status = XpFileManagerMove(passage, destination);
        if (status != 0) {
            if (copy)
                (void)XpMoveToTrash(passage);
            else
                (void)XpFileManagerMove(passage, source);
        }
        return status;
    }
    const std::vector<XpStringT<char>> list(1, source);
    return copy ? XpFileOperation::CopyFiles(list, folder, true, nullptr)
                : XpFileOperation::MoveFiles(list, folder, true, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------
// Tests

bool XpFileExists(const XpStringT<char>& path)
{
    struct stat st;
    return statOf(path, st) && !S_ISDIR(st.st_mode);
}

bool XpDirectoryExists(const XpStringT<char>& path)
{
    struct stat st;
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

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
    // Non-blocking: a FIFO without a reader must not hold the caller.
    const int fd = ::open(native(XpGetNativePath(path)), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool regular = XpIsRegularFileDescriptor(fd);
    ::close(fd);
    return regular;
}

bool XpIsProtectedTarget(const XpStringT<char>& path)
{
    struct stat st;
    if (!statOf(path, st))
        return false;  // nothing there to protect
    if (S_ISDIR(st.st_mode))
        return true;
    mode_t bit = S_IWOTH;
    if (st.st_uid == ::geteuid())
        bit = S_IWUSR;
    else if (st.st_gid == ::getegid())
        bit = S_IWGRP;
    if ((st.st_mode & bit) == 0)
        return true;
    const std::string file = native(XpGetNativePath(path));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

bool XpIsSameFile(const XpStringT<char>& a, const XpStringT<char>& b)
{
    struct stat sa;
    struct stat sb;
    return statOf(a, sa) && statOf(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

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
    const std::string file = native(XpGetNativePath(path));
    if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0)
        return false;
    return faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0;
}

bool XpIsReadablePath(const XpStringT<char>& path)
{
    return !path.IsEmpty() && access(native(XpGetNativePath(path)), R_OK) == 0;
}

bool XpIsImmutable(const XpStringT<char>& path)
{
    if (path.IsEmpty())
        return false;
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
        if (length <= 0 || size_t(length) >= target.size())
            return XpStringT<char>(current.c_str());
        target.resize(size_t(length));
        const size_t slash = current.rfind('/');
        current = target[0] == '/' || slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
    return XpStringT<char>();
}

bool XpIsJpegFileName(const XpStringT<char>& path) { return extensionIs(path, {".jpg", ".jpeg", ".jpe", ".jfif", ".thm"}); }

bool XpIsTiffFileName(const XpStringT<char>& path) { return extensionIs(path, {".tiff", ".tif"}); }

// ---------------------------------------------------------------------------
// Actions

int32_t XpUnlinkFile(const XpStringT<char>& path)
{
    if (unlink(native(XpGetNativePath(path))) == 0)
        return kXpFileOK;
    return errno == ENOENT ? kXpFileErrNotFound : kXpFileErrDeleteFailed;
}

int32_t XpDeleteFile(const XpStringT<char>& path, bool toTrash)
{
    return toTrash ? XpMoveToTrash(path) : XpUnlinkFile(path);
}

int32_t XpMoveToTrash(const XpStringT<char>& path)
{
    const std::string trash = trashFolder();
    if (trash.empty() || path.IsEmpty())
        return kXpFileErrDeleteFailed;
    std::string source = native(XpGetNativePath(path));
    while (source.size() > 1 && source.back() == '/')
        source.pop_back();
    if (!exists(source))
        return kXpFileErrDeleteFailed;
    if (source[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd)
            return kXpFileErrDeleteFailed;
        source = std::string(cwd) + "/" + source;
        std::free(cwd);
    }

    const XpStringT<char> itemName = XpGetFileName(XpStringT<char>(source.c_str()));
    if (itemName.IsEmpty() || itemName == "." || itemName == "..")
        return kXpFileErrDeleteFailed;
    XpStringT<char> title;
    XpStringT<char> extension;
    XpSplitPath(itemName, nullptr, &title, &extension);

    // A name is free when neither the item nor its information file exists
    // in the Trash; the information file is made exclusively to claim it.
    std::string name = itemName.GetBuffer();
    auto taken = [&](const std::string& candidate) {
        return exists(trash + "/files/" + candidate) || exists(trash + "/info/" + candidate + ".trashinfo");
    };
    for (int counter = 1; taken(name) && counter <= 99999; ++counter) {
        XpStringT<char> next;
        next.Format("%s(%d)%s", title.GetBuffer(), counter, extension.GetBuffer());
        name = next.GetBuffer();
    }

    const std::string infoPath = trash + "/info/" + name + ".trashinfo";
    const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return kXpFileErrDeleteFailed;
    char date[32];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info = "[Trash Info]\nPath=" + percentEncode(source) + "\nDeletionDate=" + date + "\n";
    bool ok = writeAll(fd, info.data(), info.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(infoPath.c_str());
        return kXpFileErrDeleteFailed;
    }
    bool changed = false;
    switch (moveItem(source, trash + "/files/" + name, &changed)) {
    case MoveResult::Moved:
        return kXpFileOK;
    case MoveResult::PartlyMoved:
        // The Trash holds a complete copy: it keeps its information file,
        // so that it can be found and put back. What stayed behind is
        // reported as a failure.
        return kXpFileErrDeleteFailed;
    case MoveResult::Failed:
        break;
    }
    unlink(infoPath.c_str());
    return kXpFileErrDeleteFailed;
}

int32_t XpDeleteFiles(const std::vector<XpStringT<char>>& paths, bool toTrash)
{
    for (const XpStringT<char>& path : paths) {
        const int32_t status = XpDeleteFile(path, toTrash);
        if (status != 0)
            return status;
    }
    return kXpFileOK;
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
        return XpDirectoryExists(XpGetDirectoryPath(path)) ? kXpFileErrCreateDirFailed : kXpFileErrParentMissing;
    }
}

int32_t XpCreateDirectories(const XpStringT<char>& path)
{
    if (path.GetBuffer()[0] != '/')
        return kXpFileErrCreateDirFailed;
    for (long slash = path.Find('/', 1); slash != -1; slash = path.Find('/', slash + 1)) {
        const int32_t status = XpCreateDirectory(path.Left(slash));
        if (status != 0 && status != kXpFileErrExists)
            return status;
    }
    return XpCreateDirectory(path);
}

int32_t XpCreateNewFile(const XpStringT<char>& path)
{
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

int32_t XpDeleteDirectory(const XpStringT<char>& path, bool recursive, IXpFileOpProgressObserver* observer)
{
    if (recursive)
        return deleteTree(path, observer, 0);
    if (!observer)
        return XpRemoveDirectory(path);
    observer->m_done = 0;
    observer->m_total = 1;
    notify(observer, path);
    const int32_t status = XpRemoveDirectory(path);
    if (status != 0)
        return status;
    observer->m_done = 1;
    notify(observer, path);
    return kXpFileOK;
}

int32_t XpFileManagerCopy(const XpStringT<char>& source, const XpStringT<char>& destination)
{
    const std::string from = native(XpGetNativePath(source));
    const std::string to = native(XpGetNativePath(destination));
    if (from.empty() || to.empty() || !exists(from) || exists(to) || insideSource(from, to))
        return kXpFileErrCopyMoveFailed;
    return copyItem(from, to, false, 0) ? kXpFileOK : kXpFileErrCopyMoveFailed;
}

int32_t XpFileManagerMove(const XpStringT<char>& source, const XpStringT<char>& destination)
{
    const std::string from = native(XpGetNativePath(source));
    const std::string to = native(XpGetNativePath(destination));
    if (from.empty() || to.empty())
        return kXpFileErrCopyMoveFailed;
    // Moving an item onto itself leaves it where it is.
    if (sameEntry(from, to))
        return kXpFileOK;
    if (insideSource(from, to))
        return kXpFileErrCopyMoveFailed;
    bool changed = false;
    if (moveItem(from, to, &changed) == MoveResult::Moved)
        return kXpFileOK;
    return changed ? kXpFileErrChanged : kXpFileErrCopyMoveFailed;
}

int32_t XpCopyFile(const XpStringT<char>& source, const XpStringT<char>& destination, bool useFinder,
                   IXpFileOpProgressObserver* /*observer*/)
{
    return useFinder ? finderTransfer(source, destination, true) : XpFileManagerCopy(source, destination);
}

int32_t XpMoveFile(const XpStringT<char>& source, const XpStringT<char>& destination, bool useFinder,
                   IXpFileOpProgressObserver* /*observer*/)
{
    return useFinder ? finderTransfer(source, destination, false) : XpFileManagerMove(source, destination);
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
    const XpStringT<char> extension = XpGetFileExtension(path);
    for (const auto& entry : kTypes)
        if (strcasecmp(extension.GetBuffer(), entry.extension) == 0)
            return entry.type;
    return kXpFileTypeUnknown;
}

int XpRenameNoReplace(const std::string& from, const std::string& to) { return renameNoReplace(from, to); }

// ---------------------------------------------------------------------------
// Test hooks

void XpFileUtilTesting::SetCopyStep(CopyStep step) { g_copyStep.store(step); }

bool XpFileUtilTesting::CopyBytes(int source, int destination) { return copyBytes(source, destination); }

void XpFileUtilTesting::SetForceCopyOnMove(bool force) { g_forceCopyOnMove.store(force); }

void XpFileUtilTesting::SetRemoveStep(RemoveStep step) { g_removeStep.store(step); }

void XpFileUtilTesting::SetVolumeWithoutLinks(bool noLinks) { g_noLinkVolume.store(noLinks); }

void XpFileUtilTesting::SetBeforeSourceOpen(SourceStep step) { g_beforeSourceOpen.store(step); }

void XpFileUtilTesting::SetSyncStep(SyncStep step) { g_syncStep.store(step); }
