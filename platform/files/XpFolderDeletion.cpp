// Removing folder trees: with progress on an observer, item by item, or
// quietly for the copies a failed copy or move takes back.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/XpDir.h"
#include "platform/files/XpFileParts.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

using namespace xpfiles;

namespace {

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

} // namespace

bool xpfiles::listFolder(const std::string& folder, std::vector<std::string>& names)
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

bool xpfiles::removeTree(const std::string& path, int depth)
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
