#include "browser/folder/BcFolderChanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "browser/folder/BcFolderViewController.h"
#include "platform/files/XpPath.h"

namespace {

// The maps below look names up in the lists they were given, without copies.
std::string_view Key(const XpStringT<char>& path) { return {path.GetBuffer(), size_t(path.Length())}; }

}  // namespace

bool BcListFolderPictures(const XpStringT<char>& folder, std::vector<BcListedFile>* files, bool* heldStill)
{
    files->clear();
    if (heldStill) *heldStill = true;
    if (folder.IsEmpty()) return false;
    DIR* dir = opendir(folder.GetBuffer());
    if (!dir) return false;
    const int descriptor = dirfd(dir);
    // An entry made, removed or renamed while the folder is read changes the
    // folder's own stamp; a name listed and gone when looked at is one
    // renamed or removed meanwhile (a link to nothing stays there).
    struct stat before{}, after{};
    bool still = fstat(descriptor, &before) == 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || entry->d_type == DT_DIR) continue;
        const XpStringT<char> path = XpJoinPath(folder, XpStringT<char>(name));
        if (!BcIsSupportedImageFile(path)) continue;
        struct stat status{};
        if (fstatat(descriptor, name, &status, 0) != 0) {
            if (errno == ENOENT && fstatat(descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) still = false;
            continue;
        }
        if (!S_ISREG(status.st_mode)) continue;
        files->push_back({path, BcStampOfStatus(status)});
    }
    still = still && fstat(descriptor, &after) == 0 && BcStampOfStatus(before) == BcStampOfStatus(after);
    closedir(dir);
    if (heldStill) *heldStill = still;
    return true;
}

BcFolderChange BcDiffFolder(const std::vector<BcKnownFile>& known, const std::vector<BcListedFile>& now,
                            const std::vector<BcListedFile>& previous)
{
    BcFolderChange change;
    std::unordered_map<std::string_view, const BcListedFile*> listed;
    listed.reserve(now.size());
    for (const BcListedFile& file : now) listed.emplace(Key(file.path), &file);
    std::unordered_map<std::string_view, BcFileStamp> before;
    before.reserve(previous.size());
    for (const BcListedFile& file : previous) before.emplace(Key(file.path), file.stamp);
    std::unordered_set<std::string_view> held;
    held.reserve(known.size());

    std::vector<const BcKnownFile*> gone;
    for (const BcKnownFile& file : known) {
        const std::string_view key = Key(file.path);
        held.insert(key);
        const auto found = listed.find(key);
        if (found == listed.end()) {
            gone.push_back(&file);
            continue;
        }
        const BcFileStamp& stamp = found->second->stamp;
        // Facts not read yet are read from the file as it is then; a file
        // that was not there when they were read (a placeholder) is read
        // once one is.
        if (!file.readStamp.WasLookedAt() || stamp == file.readStamp) continue;
        change.differing.push_back(*found->second);
        const auto earlier = before.find(key);
        if (earlier != before.end() && earlier->second == stamp)
            change.rewritten.push_back(file.path);
        else
            change.unsettled = true;
    }

    // A gone picture whose very file (same stamp) is listed under a name the
    // browser does not hold was renamed.
    std::vector<const BcListedFile*> arrived;
    for (const BcListedFile& file : now) {
        // A folder read while it changes may name a file twice: one arrival.
        if (!held.insert(Key(file.path)).second) continue;
        arrived.push_back(&file);
        change.differing.push_back(file);
        const auto earlier = before.find(Key(file.path));
        if (earlier == before.end() || !(earlier->second == file.stamp)) change.unsettled = true;
    }
    std::vector<bool> paired(arrived.size(), false);
    std::unordered_multimap<uint64_t, size_t> byInode;
    for (size_t i = 0; i < arrived.size(); ++i) byInode.emplace(arrived[i]->stamp.inode, i);
    for (const BcKnownFile* file : gone) {
        bool renamed = false;
        const auto [first, last] = byInode.equal_range(file->readStamp.inode);
        for (auto it = first; it != last && !renamed; ++it) {
            const size_t i = it->second;
            if (paired[i] || !arrived[i]->stamp.SameFile(file->readStamp)) continue;
            paired[i] = true;
            renamed = true;
            change.renamed.push_back({file->path, arrived[i]->path, arrived[i]->stamp});
        }
        if (!renamed) change.gone.push_back(file->path);
    }
    for (size_t i = 0; i < arrived.size(); ++i)
        if (!paired[i]) change.arrived.push_back(arrived[i]->path);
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
