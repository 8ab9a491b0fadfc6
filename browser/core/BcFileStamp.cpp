#include "browser/core/BcFileStamp.h"

#include "platform/files/XpRegularFile.h"

BcFileStamp BcStampOfFile(const XpStringT<char>& path)
{
    struct stat status{};
    if (!XpIsRegularFile(path.GetBuffer(), true, &status)) {
        BcFileStamp none;
        none.size = BcFileStamp::kNoFile;
        return none;
    }
    return BcStampOfStatus(status);
}

BcFileStamp BcStampOfStatus(const struct stat& status)
{
    BcFileStamp stamp;
    stamp.size = int64_t(status.st_size);
    stamp.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + int64_t(status.st_mtim.tv_nsec);
    stamp.device = uint64_t(status.st_dev);
    stamp.inode = uint64_t(status.st_ino);
    return stamp;
}
