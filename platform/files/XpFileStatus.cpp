#include "platform/files/XpFileStatus.h"

#include <cerrno>

int32_t XpFileStatusFromErrnoValue(int err, int32_t openFlags)
{
    switch (err) {
    case ENOENT:
        return (openFlags & 3) == 1 ? kXpFileErrNotFound : kXpFileErrWrite;
    case EBADF:
    case EACCES:
    case EPERM:  // an immutable file or folder
    case EROFS:
        return kXpFileErrAccessDenied;
    case EEXIST:
        return kXpFileErrExists;
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return kXpFileErrBadState;
    case EINVAL:
        return kXpFileErrInvalidArgument;
    case EMFILE:
        return kXpFileErrTooManyOpen;
    case ENOSPC:
    case EDQUOT:  // the user's share of the disk is used up
    case EFBIG:   // the file would grow beyond what may be written
        return kXpFileErrNoSpace;
    case EIO:  // the disk failed the write
        return (openFlags & 2) != 0 ? kXpFileErrWrite : kXpFileErrFailed;
    default:
        return kXpFileErrFailed;
    }
}

int32_t XpFileStatusFromErrno(int32_t openFlags)
{
    return XpFileStatusFromErrnoValue(errno, openFlags);
}
