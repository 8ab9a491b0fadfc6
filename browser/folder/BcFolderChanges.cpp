#include "browser/folder/BcFolderChanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "browser/folder/BcFolderViewController.h"
#include "platform/files/XpPath.h"

namespace {

// The maps below look names up in the lists they were given, without copies.
std::string_view Key(const XpStringT<char>& path) { return {path.GetBuffer(), size_t(path.Length())}; }

// Whether a picture's name went out of the folder (moved away or renamed,
// or deleted) among the events waiting on the watch; true when the events
// cannot tell (too many, or they cannot be read).
bool PictureLeft(int watch)
{
    alignas(inotify_event) char buffer[8 * 1024];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got < 0) return errno != EAGAIN;
        if (got == 0) return false;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            if (event.mask & IN_Q_OVERFLOW) return true;
            if (event.len > 0 && !(event.mask & IN_ISDIR) && name[0] != '\0' && name[0] != '.' &&
                BcIsSupportedImageFile(XpStringT<char>(name)))
                return true;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event.len);
        }
    }
}

// One reading of the folder: false when it cannot be read. `vanished`: a
// name read was gone when looked at.
bool ReadFolder(const XpStringT<char>& folder, std::vector<BcListedFile>* files, bool* vanished)
{
    files->clear();
    *vanished = false;
    DIR* dir = opendir(folder.GetBuffer());
    if (!dir) return false;
    const int descriptor = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || entry->d_type == DT_DIR) continue;
        const XpStringT<char> path = XpJoinPath(folder, XpStringT<char>(name));
        if (!BcIsSupportedImageFile(path)) continue;
        struct stat status{};
        if (fstatat(descriptor, name, &status, 0) != 0) {
            // Gone when looked at: renamed or removed since the folder was
            // read. The picture was there under this name: it is listed with
            // no file, so that it is taken neither for gone nor for new (a
            // link to nothing is no picture at all).
            if (errno == ENOENT && fstatat(descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                BcFileStamp none;
                none.size = BcFileStamp::kNoFile;
                files->push_back({path, none});
                *vanished = true;
            }
            continue;
        }
        if (!S_ISREG(status.st_mode)) continue;
        files->push_back({path, BcStampOfStatus(status)});
    }
    closedir(dir);
    return true;
}

// The folder's times (and which folder it is), as a change of its entries
// leaves them.
struct FolderTimes {
    struct stat status{};
    bool Read(const XpStringT<char>& folder) { return ::stat(folder.GetBuffer(), &status) == 0; }
    bool operator==(const FolderTimes& other) const
    {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return status.st_dev == other.status.st_dev && status.st_ino == other.status.st_ino &&
               same(status.st_mtim, other.status.st_mtim) && same(status.st_ctim, other.status.st_ctim);
    }
    // Both times a whole step of the coarsest folder clock before `nowNs`:
    // a change made from then on moves them.
    bool SettledBefore(int64_t nowNs) const
    {
        const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
        return ns(status.st_mtim) <= nowNs - BcFolderTimeStepNs && ns(status.st_ctim) <= nowNs - BcFolderTimeStepNs;
    }
};

std::atomic<int64_t (*)()> g_clockForTesting{nullptr};

int64_t NowNs()
{
    if (int64_t (*clock)() = g_clockForTesting.load()) return clock();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool BcFileSystemTellsEveryRename(int64_t type)
{
    // File systems that other machines change too, or whose changes a
    // process of its own makes (FUSE: sshfs and the like): what is renamed
    // there from elsewhere is never told.
    static constexpr int64_t kRemote[] = {NFS_SUPER_MAGIC,  SMB_SUPER_MAGIC,  CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
                                          FUSE_SUPER_MAGIC, CODA_SUPER_MAGIC, AFS_SUPER_MAGIC,  AFS_FS_MAGIC,
                                          V9FS_MAGIC,       CEPH_SUPER_MAGIC, OCFS2_SUPER_MAGIC, NCP_SUPER_MAGIC,
                                          0x01161970 /* GFS2 */,             0x0BD00BD0 /* Lustre */};
    return std::find(std::begin(kRemote), std::end(kRemote), type) == std::end(kRemote);
}

bool BcListFolderPictures(const XpStringT<char>& folder, std::vector<BcListedFile>* files, bool* heldStill)
{
    files->clear();
    if (heldStill) *heldStill = true;
    if (folder.IsEmpty()) return false;
    // What left the folder while it is read, told by the kernel as it
    // happens (the folder's own times may step too coarsely to tell) where
    // it tells every rename there.
    int watch = -1;
    struct statfs volume{};
    if (heldStill &&
        (statfs(folder.GetBuffer(), &volume) != 0 || BcFileSystemTellsEveryRename(int64_t(volume.f_type))))
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, folder.GetBuffer(), IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR) < 0) {
        ::close(watch);
        watch = -1;
    }
    // Where nothing tells what left while it is read (the kernel's watches
    // are used up, or other machines change the folder), the folder's own
    // times tell whether it changed meanwhile; only once they are a whole
    // step of the coarsest folder clock old (a camera's card steps them by
    // two seconds), so that a change within the step of the last one cannot
    // hide. A folder changed more recently is not taken to have held still.
    FolderTimes before;
    const int64_t started = NowNs();
    const bool timed = heldStill && watch < 0 && before.Read(folder);
    bool vanished = false;
    if (!ReadFolder(folder, files, &vanished)) {
        if (watch >= 0) ::close(watch);
        return false;
    }
    if (!heldStill) return true;
    if (watch >= 0) {
        *heldStill = !vanished && !PictureLeft(watch);
        ::close(watch);
        return true;
    }
    FolderTimes after;
    *heldStill = !vanished && timed && after.Read(folder) && after == before && before.SettledBefore(started);
    return true;
}

void BcSetFolderClockForTesting(int64_t (*nowNs)()) { g_clockForTesting.store(nowNs); }

BcFolderChange BcDiffFolder(const std::vector<BcKnownFile>& known, const std::vector<BcListedFile>& now,
                            const std::vector<BcListedFile>& previous, const std::vector<BcKnownFile>& missingBefore,
                            bool heldStill)
{
    BcFolderChange change;
    // Each name once: a folder read while it changes may name a file twice.
    std::vector<const BcListedFile*> listed;
    std::unordered_map<std::string_view, size_t> byName;
    std::unordered_multimap<uint64_t, size_t> byInode;
    listed.reserve(now.size());
    byName.reserve(now.size());
    for (const BcListedFile& file : now) {
        if (!byName.emplace(Key(file.path), listed.size()).second) continue;
        if (file.stamp.IsKnown()) byInode.emplace(file.stamp.inode, listed.size());
        listed.push_back(&file);
    }
    std::unordered_map<std::string_view, BcFileStamp> before;
    before.reserve(previous.size());
    for (const BcListedFile& file : previous) before.emplace(Key(file.path), file.stamp);
    std::unordered_map<std::string_view, size_t> heldAt;
    heldAt.reserve(known.size());
    for (size_t k = 0; k < known.size(); ++k) heldAt.emplace(Key(known[k].path), k);

    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> fileOf(known.size(), kNone);  // the listed file each held picture is
    std::vector<size_t> pictureOf(listed.size(), kNone);
    {
        std::vector<BcSamePicture::Holder> holders(known.size());
        for (size_t k = 0; k < known.size(); ++k) holders[k] = {known[k].path, known[k].read, true};
        std::vector<BcSamePicture::File> files(listed.size());
        for (size_t i = 0; i < listed.size(); ++i) files[i] = {listed[i]->path, listed[i]->path, listed[i]->stamp, true};
        BcSamePicture same;
        const std::vector<size_t> paired = same.Pair(holders, files);
        for (size_t k = 0; k < known.size(); ++k)
            if (paired[k] != BcSamePicture::kNone) {
                fileOf[k] = paired[k];
                pictureOf[paired[k]] = k;
            }
    }
    // A name listed whose file was gone when looked at keeps its picture
    // until a listing tells where its file went.
    for (size_t k = 0; k < known.size(); ++k) {
        if (fileOf[k] != kNone) continue;
        const auto found = byName.find(Key(known[k].path));
        if (found != byName.end() && pictureOf[found->second] == kNone && !listed[found->second]->stamp.IsKnown()) {
            fileOf[k] = found->second;
            pictureOf[found->second] = k;
        }
    }

    std::unordered_map<std::string_view, const BcFileStamp*> missedBefore;
    missedBefore.reserve(missingBefore.size());
    for (const BcKnownFile& file : missingBefore) missedBefore.emplace(Key(file.path), &file.read.stamp);
    const auto wasMissing = [&](const BcKnownFile& file) {
        const auto found = missedBefore.find(Key(file.path));
        return found != missedBefore.end() && *found->second == file.read.stamp;
    };
    // A listing read while a picture's name left the folder, or with a name
    // no picture holds that was gone when looked at, may lack a picture held
    // that was only renamed: it tells of none that it lacks.
    bool renamedAsRead = !heldStill;
    for (const BcListedFile* file : listed)
        renamedAsRead = renamedAsRead || (!file->stamp.IsKnown() && heldAt.count(Key(file->path)) == 0);
    // The held pictures whose file is nowhere: gone at the second look.
    std::vector<bool> leaves(known.size(), false);
    for (size_t k = 0; k < known.size(); ++k) {
        if (fileOf[k] != kNone) continue;
        if (renamedAsRead) {
            // Still missed by the look before, as far as anything tells.
            if (wasMissing(known[k])) change.missing.push_back(known[k]);
            change.unsettled = true;
        } else if (wasMissing(known[k])) {
            leaves[k] = true;
            change.gone.push_back(known[k].path);
        } else {
            change.missing.push_back(known[k]);
            change.unsettled = true;
        }
    }
    // A rename onto a name whose picture stays there (not renamed away, not
    // gone yet) waits for the next look, and so does one onto the name of a
    // picture whose own rename waits.
    const auto renames = [&](size_t k) { return fileOf[k] != kNone && listed[fileOf[k]]->path != known[k].path; };
    for (bool again = true; again;) {
        again = false;
        for (size_t k = 0; k < known.size(); ++k) {
            if (!renames(k)) continue;
            const auto there = heldAt.find(Key(listed[fileOf[k]]->path));
            if (there == heldAt.end() || leaves[there->second] || renames(there->second)) continue;
            pictureOf[fileOf[k]] = kNone;
            fileOf[k] = kNone;
            change.unsettled = again = true;
        }
    }
    for (size_t k = 0; k < known.size(); ++k)
        if (renames(k)) {
            leaves[k] = true;
            change.renamed.push_back({known[k].path, listed[fileOf[k]]->path, listed[fileOf[k]]->stamp});
        }
    // Pictures held under their names, written since their facts were read.
    for (size_t k = 0; k < known.size(); ++k) {
        const size_t i = fileOf[k];
        if (i == kNone || listed[i]->path != known[k].path) continue;
        const BcFileStamp& stamp = listed[i]->stamp;
        // Listed, and gone when looked at: renamed or removed meanwhile.
        if (!stamp.IsKnown()) {
            change.unsettled = true;
            continue;
        }
        // Facts not read yet are read from the file as it is then; a file
        // that was not there when they were read (a placeholder) is read
        // once one is.
        if (!known[k].read.stamp.WasLookedAt() || stamp == known[k].read.stamp) continue;
        change.differing.push_back(*listed[i]);
        const auto earlier = before.find(Key(listed[i]->path));
        if (earlier != before.end() && earlier->second == stamp)
            change.rewritten.push_back(known[k].path);
        else
            change.unsettled = true;
    }
    // The rest arrived: under names no picture keeps.
    for (size_t i = 0; i < listed.size(); ++i) {
        if (pictureOf[i] != kNone) continue;
        const BcListedFile& file = *listed[i];
        if (!file.stamp.IsKnown()) {
            change.unsettled = true;
            continue;
        }
        const auto there = heldAt.find(Key(file.path));
        if (there != heldAt.end() && !leaves[there->second]) continue;  // its rename waits
        // A second name of a file a held picture keeps under its own: a hard
        // link, or a rename caught half way, which the next look tells apart.
        bool secondName = false;
        const auto [first, last] = byInode.equal_range(file.stamp.inode);
        for (auto it = first; it != last && !secondName; ++it)
            secondName = it->second != i && pictureOf[it->second] != kNone &&
                         listed[it->second]->path == known[pictureOf[it->second]].path &&
                         file.stamp.SameFile(listed[it->second]->stamp);
        change.differing.push_back(file);
        const auto earlier = before.find(Key(file.path));
        const bool same = earlier != before.end() && earlier->second == file.stamp;
        if (!same) change.unsettled = true;
        if (secondName && !same) continue;
        change.arrived.push_back(file.path);
    }
    return change;
}

int32_t BcCurrentAfterRemoval(const std::vector<bool>& leaves, int32_t current)
{
    if (current < 0 || size_t(current) >= leaves.size()) return -1;
    int32_t before = 0;  // staying pictures before the current one
    for (int32_t i = 0; i < current; ++i)
        if (!leaves[size_t(i)]) ++before;
    int32_t staying = before;
    for (size_t i = size_t(current); i < leaves.size(); ++i)
        if (!leaves[i]) ++staying;
    if (staying == 0) return -1;
    // The current picture, or the next that stays, has the position `before`
    // in the list after the removal; with none after it, the one before.
    return before < staying ? before : staying - 1;
}
