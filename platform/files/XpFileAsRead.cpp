/*
 * Takes a stat snapshot of a file and later tells whether a path still leads to it, by comparing
 * identity, size and times. XpLookAtFile makes the snapshot, and XpCheckFileAsRead sets it against
 * a fresh stat. Nothing stays open or locked in between, so the snapshot the caller holds is the
 * only state.
 */
#include "platform/files/XpFileAsRead.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileStatus.h"

bool XpIsSameFileRenamed(const struct stat& read, const struct stat& now)
{
    return read.st_dev == now.st_dev && read.st_ino == now.st_ino && read.st_size == now.st_size &&
           read.st_mtim.tv_sec == now.st_mtim.tv_sec && read.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

bool XpIsSameFileAsRead(const struct stat& read, const struct stat& now)
{
    return XpIsSameFileRenamed(read, now) && read.st_ctim.tv_sec == now.st_ctim.tv_sec &&
           read.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

std::string XpFindFileRenamed(const char* path, const struct stat& read)
{
    const std::string whole(path != nullptr ? path : "");
    const size_t slash = whole.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" rather than an empty name, and "dir/a.txt" gives
    // "dir".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    const std::string own = slash == std::string::npos ? whole : whole.substr(slash + 1);
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == own) continue;
        struct stat now = {};
        // Looked up relative to the open folder, so the entry comes from the folder being listed
        // even if its path changes meanwhile.
        if (::fstatat(::dirfd(entries), entry->d_name, &now, 0) == 0 && S_ISREG(now.st_mode) &&
            XpIsSameFileRenamed(read, now)) {
            found = name;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

XpFileAsRead XpLookAtFile(const char* path)
{
    XpFileAsRead read;
    read.exists = path != nullptr && ::stat(path, &read.status) == 0;
    // A failed stat may leave the buffer unspecified, so it is zeroed again.
    if (!read.exists) read.status = {};
    return read;
}

int32_t XpCheckFileAsRead(const char* path, const struct stat& read)
{
    struct stat now = {};
    // Only ENOENT counts as not found; ENOTDIR, for instance, goes through XpFileStatusFromErrno.
    if (::stat(path, &now) != 0)
        return errno == ENOENT ? int32_t(kXpFileErrNotFound) : XpFileStatusFromErrno(kXpOpenRead);
    return XpIsSameFileAsRead(read, now) ? int32_t(kXpFileOK) : int32_t(kXpFileErrChanged);
}

int32_t XpCheckFileAsRead(const char* path, const XpFileAsRead& read)
{
    if (read.exists) return XpCheckFileAsRead(path, read.status);
    struct stat now = {};
    // A link that points nowhere is something there all the same.
    return ::lstat(path, &now) == 0 ? int32_t(kXpFileErrChanged) : int32_t(kXpFileOK);
}
