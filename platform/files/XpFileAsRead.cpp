#include "platform/files/XpFileAsRead.h"

#include <cerrno>

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileStatus.h"

bool XpIsSameFileAsRead(const struct stat& read, const struct stat& now)
{
    return read.st_dev == now.st_dev && read.st_ino == now.st_ino && read.st_size == now.st_size &&
           read.st_mtim.tv_sec == now.st_mtim.tv_sec && read.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

int32_t XpCheckFileAsRead(const char* path, const struct stat& read)
{
    struct stat now = {};
    if (::stat(path, &now) != 0)
        return errno == ENOENT ? int32_t(kXpFileErrNotFound) : XpFileStatusFromErrno(kXpOpenRead);
    return XpIsSameFileAsRead(read, now) ? int32_t(kXpFileOK) : int32_t(kXpFileErrChanged);
}
