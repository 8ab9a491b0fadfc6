#include "browser/database/BcFolderFileList.h"

#include <sys/stat.h>

#include <mutex>

#include "browser/folder/BcFolderViewController.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"

namespace {

struct List {
    std::mutex lock;
    XpStringT<char> folder;
    bool scanned = false;
    std::vector<XpStringT<char>> paths;
};

List& TheList()
{
    // Never destroyed: workers may still read it while the process exits.
    static List* list = new List();
    return *list;
}

} // namespace

void BcFolderFileList::Set(const XpStringT<char>& folder, const std::vector<XpStringT<char>>& paths, bool scanned)
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.folder = folder;
    list.scanned = scanned;
    list.paths = paths;
}

void BcFolderFileList::Reset(const XpStringT<char>& folder) { Set(folder, {}, false); }

void BcFolderFileList::Clear() { Set(XpStringT<char>(), {}, false); }

std::vector<XpStringT<char>> BcFolderFileList::Get()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.paths;
}

XpStringT<char> BcFolderFileList::GetFolder()
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.folder;
}

bool BcFolderFileList::GetForFolder(const XpStringT<char>& folder, std::vector<XpStringT<char>>* paths)
{
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    if (!list.scanned || list.folder.IsEmpty() || list.folder != folder)
        return false;
    if (paths)
        *paths = list.paths;
    return true;
}

std::vector<XpStringT<char>> BcScanFolder(const XpStringT<char>& folder, const std::vector<XpStringT<char>>& extensions,
                                          bool keep, bool* scanned)
{
    std::vector<XpStringT<char>> result;
    if (scanned)
        *scanned = false;
    XpDir dir(folder);
    if (folder.IsEmpty() || dir.FindFirst(kXpFindFolders | kXpFindFiles, XpStringT<char>()) != 0)
        return result;
    bool leftovers = false;
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.FindNext()) {
        if (!entry->IsFile())
            continue;
        const XpStringT<char> path = entry->GetPath();
        const XpStringT<char> name = XpGetFileName(path);
        if (!leftovers && !name.IsEmpty() && XpIsTemporaryFileName(name.GetBuffer()))
            leftovers = true;
        if (name.IsEmpty() || name[0] == '.')
            continue;
        bool accepted = false;
        if (extensions.empty()) {
            accepted = BcIsSupportedImageFile(path);
        } else {
            const XpStringT<char> extension = XpGetFileExtension(name);
            for (const XpStringT<char>& wanted : extensions)
                if (!extension.IsEmpty() && extension.CompareNoCase(wanted) == 0) {
                    accepted = true;
                    break;
                }
        }
        // A FIFO, socket or device named like a picture is none (nor is a
        // link to one): the folder's follow does not list it either.
        struct stat status{};
        if (accepted && stat(XpGetNativePath(path).GetBuffer(), &status) == 0 && S_ISREG(status.st_mode))
            result.push_back(path);
    }
    (void)dir.FindClose();
    // A temporary file of this program's among them may be one that a copy or a save left
    // when it was killed: the folder is looked through once more for those nobody holds.
    if (leftovers)
        XpRemoveStaleTemporaryFiles(XpGetNativePath(folder).GetBuffer());
    if (scanned)
        *scanned = true;
    if (keep)
        BcFolderFileList::Set(folder, result, true);
    return result;
}

std::vector<XpStringT<char>> BcScanFolderImages(const XpStringT<char>& folder, bool keep, bool* scanned)
{
    return BcScanFolder(folder, {}, keep, scanned);
}
