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
