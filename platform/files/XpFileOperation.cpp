#include "platform/files/XpFileOperation.h"

#include <sys/stat.h>

#include "platform/files/XpPath.h"

namespace {

bool itemExists(const XpStringT<char>& path)
{
    struct stat st;
    return !path.IsEmpty() && lstat(XpGetNativePath(path).GetBuffer(), &st) == 0;
}

int32_t oneByOne(const std::vector<XpStringT<char>>& sources, const XpStringT<char>& folder,
                 IXpFileOpProgressObserver* observer, bool copy)
{
    for (const XpStringT<char>& source : sources) {
        const XpStringT<char> destination = XpJoinPath(folder, XpGetFileName(source));
        const int32_t status = copy ? XpCopyFile(source, destination, false, observer)
                                    : XpMoveFile(source, destination, false, observer);
        if (status != 0)
            return status;
    }
    return kXpFileOK;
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
        if (itemExists(passage))
            return copy ? XpFileManagerCopy(source, destination) : XpFileManagerMove(source, destination);
        // An existing destination is never replaced: fail before any work.
        if (itemExists(destination))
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

int32_t XpFileOperation::Transfer(const std::vector<XpStringT<char>>& sources, const XpStringT<char>& folder,
                                  bool useFinder, IXpFileOpProgressObserver* observer, bool copy)
{
    if (!useFinder)
        return oneByOne(sources, folder, observer, copy);

    // The Finder variant: the destination must be a folder and every source
    // must exist before anything is touched.
    const int32_t failed = copy ? kXpFileErrCopyMoveFailed : kXpFileErrFinderMoveFailed;
    if (!XpDirectoryExists(folder))
        return failed;
    for (const XpStringT<char>& source : sources)
        if (!itemExists(source))
            return failed;
    // A moved source is gone once its move succeeded (renamed, or removed
    // after its copy was checked byte for byte); nothing is ever removed
    // because an item of the same size turned up at the new path.
    return oneByOne(sources, folder, nullptr, copy) == 0 ? kXpFileOK : failed;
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
