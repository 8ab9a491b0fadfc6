// Moving a file or folder: a rename, else a copy whose source goes item by
// item, and only while each item is still the very one that was copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/XpFileParts.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpReplacementFile.h"

using namespace xpfiles;

namespace {

std::atomic<XpFileUtilTesting::RemoveStep> g_removeStep{nullptr};
std::atomic<XpFileUtilTesting::AsideStep> g_asideStep{nullptr};
std::atomic<bool> g_forceCopyOnMove{false};
std::atomic<bool> g_noLinkVolume{false};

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
        if (lstat(path.c_str(), &st) != 0 || !XpIsSameFileAsRead(found->second, st)) {
            *changed = true;
            return EBUSY;
        }
        return unlink(path.c_str()) == 0 ? 0 : errno;
    }
    const std::string aside = (folder == "/" ? std::string() : folder) + "/." + name + kXpMovingAsideSuffix;
    // Held from before it takes its name aside until it is gone or back, so that a look through
    // the folder meanwhile (another file replaced there) does not give it its name back.
    const int hold = XpHoldFile(path);
    // Unchanged since it was copied, the change time included (an edit in place that puts the
    // modification time back shows only there); once aside, that time is the rename's, and the
    // file is known by the rest.
    int error = lstat(path.c_str(), &st) != 0 ? errno : XpIsSameFileAsRead(found->second, st) ? 0 : EBUSY;
    if (error == EBUSY)
        *changed = true;
    else if (error == 0)
        error = XpRenameNoReplace(path, aside);
    if (error == 0) {
        if (const XpFileUtilTesting::AsideStep step = g_asideStep.load())
            step(aside.c_str());
        if (lstat(aside.c_str(), &st) == 0 && XpIsSameFileRenamed(found->second, st)) {
            error = unlink(aside.c_str()) == 0 ? 0 : errno;
        } else {
            *changed = true;
            error = EBUSY;
        }
        // Back under its name; should someone have taken that meanwhile, the next look through
        // the folder gives it back once the name is free.
        if (error != 0)
            (void)XpRenameNoReplace(aside, path);
    }
    if (hold >= 0)
        close(hold);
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

} // namespace

// Renames without replacing an existing destination; EXDEV when the two lie
// on different file systems.
int XpRenameNoReplace(const std::string& source, const std::string& destination)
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

MoveResult xpfiles::moveItem(const std::string& source, const std::string& destination, bool* changed)
{
    *changed = false;
    if (!exists(source) || exists(destination))
        return MoveResult::Failed;
    const int error = g_forceCopyOnMove.load() ? EXDEV : XpRenameNoReplace(source, destination);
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

void XpFileUtilTesting::SetForceCopyOnMove(bool force) { g_forceCopyOnMove.store(force); }

void XpFileUtilTesting::SetRemoveStep(RemoveStep step) { g_removeStep.store(step); }

void XpFileUtilTesting::SetAsideStep(AsideStep step) { g_asideStep.store(step); }

void XpFileUtilTesting::SetVolumeWithoutLinks(bool noLinks) { g_noLinkVolume.store(noLinks); }
