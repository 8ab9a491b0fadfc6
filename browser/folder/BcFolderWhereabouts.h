#pragma once
// Where the folder shown is, as the kernel tells it. A file manager renames
// it, moves it into a folder above it, or renames a folder above it: the
// folder is the same, at a new path, and the browser follows it there. It
// goes (deleted, its disk taken out, moved where nothing here watches): the
// browser says so.
//
// The folder and every folder above it are watched on an inotify instance
// the caller reads. A folder's move is told as its name leaving one of
// those folders (IN_MOVED_FROM), arriving in one of them (IN_MOVED_TO, the
// same cookie), then the folder itself moving (IN_MOVE_SELF), in that
// order. A move whose arrival none of them told took the folder out of
// sight. The watches stay with the folders, not their names: after a move
// only the names change. One thread (the front end's main thread).

#include <sys/inotify.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class BcFolderWhereabouts {
public:
    // Watches on `inotify` (not owned).
    explicit BcFolderWhereabouts(int inotify) : m_inotify(inotify) {}
    ~BcFolderWhereabouts() { Unwatch(); }
    BcFolderWhereabouts(const BcFolderWhereabouts&) = delete;
    BcFolderWhereabouts& operator=(const BcFolderWhereabouts&) = delete;

    // Watches `folder` (an absolute path) for `events` besides its own going,
    // and every folder above it for names moved and its own moves, the
    // watches it held before let go. The folder's watch; -1 (errno set)
    // when the folder cannot be watched. A folder above that cannot be is
    // left out: a move there is not followed.
    int Watch(const std::string& folder, uint32_t events);
    void Unwatch();
    // The folder watched, at its path now; empty while none is.
    std::string Folder() const;
    // Its watch; -1 while none is.
    int FolderWatch() const { return m_levels.empty() ? -1 : m_levels.back().watch; }

    enum class Change { kNone, kMoved, kGone };
    // One event read from the instance, `name` the name that follows it
    // (empty when none). kMoved: the folder is at Folder() now. kGone: it
    // went out of sight (its watches are let go).
    Change Take(const inotify_event& event, const char* name);

private:
    // A folder of the chain from "/" down to the folder watched, and its
    // name in the one above it (empty for "/").
    struct Level {
        int watch = -1;
        std::string name;
    };
    int m_inotify;
    std::vector<Level> m_levels;
    // The level whose name left the folder above it, by the move's cookie.
    std::map<uint32_t, size_t> m_leaving;
    // The watches of folders whose move was followed: their own IN_MOVE_SELF
    // comes after it.
    std::set<int> m_followed;
};
