#include "browser/folder/BcFolderWhereabouts.h"

#include <algorithm>
#include <cerrno>

int BcFolderWhereabouts::Watch(const std::string& folder, uint32_t events)
{
    Unwatch();
    if (folder.empty() || folder[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // "/" first, then each folder down to the one watched.
    m_levels.push_back({-1, std::string()});
    for (size_t at = 0; at < folder.size();) {
        const size_t end = std::min(folder.find('/', at), folder.size());
        if (end > at && folder.compare(at, end - at, ".") != 0) m_levels.push_back({-1, folder.substr(at, end - at)});
        at = end + 1;
    }
    // The folder first: where it is not, nothing is watched (and no watch
    // is let go again, which the kernel would tell).
    const int watch =
        inotify_add_watch(m_inotify, folder.c_str(), events | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
    if (watch < 0) {
        m_levels.clear();
        return -1;
    }
    m_levels.back().watch = watch;
    std::string path = "/";
    for (size_t level = 0; level + 1 < m_levels.size(); ++level) {
        if (level > 0) path += (level > 1 ? "/" : "") + m_levels[level].name;
        m_levels[level].watch =
            inotify_add_watch(m_inotify, path.c_str(), IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR);
    }
    return watch;
}

void BcFolderWhereabouts::Unwatch()
{
    for (const Level& level : m_levels)
        if (level.watch >= 0) (void)inotify_rm_watch(m_inotify, level.watch);
    m_levels.clear();
    m_leaving.clear();
    m_followed.clear();
}

std::string BcFolderWhereabouts::Folder() const
{
    if (m_levels.empty()) return std::string();
    std::string path;
    for (size_t level = 1; level < m_levels.size(); ++level) path += "/" + m_levels[level].name;
    return path.empty() ? std::string("/") : path;
}

BcFolderWhereabouts::Change BcFolderWhereabouts::Take(const inotify_event& event, const char* name)
{
    // A lost event (the queue overflowed: its watch is -1) tells nothing here.
    if (event.wd < 0 || (event.mask & IN_Q_OVERFLOW)) return Change::kNone;
    size_t level = 0;
    while (level < m_levels.size() && m_levels[level].watch != event.wd) ++level;
    if (level == m_levels.size()) return Change::kNone;
    const size_t last = m_levels.size() - 1;
    const std::string entry = name ? name : "";
    if ((event.mask & IN_MOVED_FROM) && (event.mask & IN_ISDIR)) {
        if (level < last && entry == m_levels[level + 1].name) m_leaving[event.cookie] = level + 1;
        return Change::kNone;
    }
    if ((event.mask & IN_MOVED_TO) && (event.mask & IN_ISDIR)) {
        const auto leaving = m_leaving.find(event.cookie);
        if (leaving == m_leaving.end()) return Change::kNone;
        const size_t moved = leaving->second;
        m_leaving.erase(leaving);
        // Into a folder above it (no folder goes into itself): the folders
        // between are above it no longer.
        if (level >= moved) return Change::kNone;
        for (size_t between = level + 1; between < moved; ++between)
            if (m_levels[between].watch >= 0) (void)inotify_rm_watch(m_inotify, m_levels[between].watch);
        m_levels.erase(m_levels.begin() + long(level + 1), m_levels.begin() + long(moved));
        Level& arrived = m_levels[level + 1];
        arrived.name = entry;
        if (arrived.watch >= 0) m_followed.insert(arrived.watch);
        return Change::kMoved;
    }
    if (event.mask & IN_MOVE_SELF) {
        if (m_followed.erase(event.wd) > 0) return Change::kNone;
        // Moved where none of the watched folders saw it arrive.
        Unwatch();
        return Change::kGone;
    }
    if (level == last && (event.mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        Unwatch();
        return Change::kGone;
    }
    return Change::kNone;
}
