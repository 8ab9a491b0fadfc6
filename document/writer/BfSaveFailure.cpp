/*
 * Turns a failed write into a sentence for the user by probing the target's folder, disk and file
 * in a fixed order and mapping the first cause that fits to a message string. The message builders
 * share one wording that names the file and its folder. An empty string means no cause was found,
 * and the write message then falls back to the text of the status. Nothing is cached, so each call
 * sees the disk as it is at that moment, not as it was when the write failed.
 */
#include "document/writer/BfSaveFailure.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

BfSaveFailureCause BfFindSaveFailureCause(int32_t status, const XpStringT<char>& target)
{
    const XpStringT<char> folder = XpGetDirectoryPath(target);
    if (folder.IsEmpty() || !XpDirectoryExists(folder)) return BfSaveFailureCause::kFolderMissing;
    // Zeroed, f_bavail would read as a full disk if statvfs failed, so both tests of this struct
    // also require diskKnown.
    struct statvfs disk = {};
    const bool diskKnown = ::statvfs(folder.GetBuffer(), &disk) == 0;
    // Must precede the access check below: W_OK also fails on a read-only file system and would be
    // told as a folder permission.
    if (diskKnown && (disk.f_flag & ST_RDONLY) != 0) return BfSaveFailureCause::kReadOnlyDisk;
    if (status == kXpFileErrNoSpace) return BfSaveFailureCause::kDiskFull;
    const bool exists = XpFileExists(target);
    if (exists && XpIsImmutable(target)) return BfSaveFailureCause::kFileLocked;
    if (XpIsImmutable(folder)) return BfSaveFailureCause::kFolderLocked;
    if (exists && XpIsProtectedTarget(target)) return BfSaveFailureCause::kFilePermission;
    // Making a file in a folder needs both write and search permission. AT_EACCESS checks the
    // effective user, as opening a file does, not the real one.
    if (::faccessat(AT_FDCWD, folder.GetBuffer(), W_OK | X_OK, AT_EACCESS) != 0)
        return BfSaveFailureCause::kFolderPermission;
    // A write that failed while the disk has no room left (the file's own
    // status may only say that writing failed).
    if (diskKnown && disk.f_bavail == 0 && (status & 0xFF00) == 0x8100) return BfSaveFailureCause::kDiskFull;
    return BfSaveFailureCause::kUnknown;
}

XpStringT<char> BfSaveFailureReason(BfSaveFailureCause cause)
{
    switch (cause) {
    case BfSaveFailureCause::kFolderMissing: return BfGetString("Errors/Save/FolderMissing");
    case BfSaveFailureCause::kReadOnlyDisk: return BfGetString("Errors/Save/ReadOnlyDisk");
    case BfSaveFailureCause::kDiskFull: return BfGetString("Errors/Save/DiskFull");
    case BfSaveFailureCause::kFileLocked: return BfGetString("Errors/Save/FileLocked");
    case BfSaveFailureCause::kFolderLocked: return BfGetString("Errors/Save/FolderLocked");
    case BfSaveFailureCause::kFilePermission: return BfGetString("Errors/Save/FilePermission");
    case BfSaveFailureCause::kFolderPermission: return BfGetString("Errors/Save/FolderPermission");
    case BfSaveFailureCause::kUnknown: break;
    }
    return {};
}

namespace {

XpStringT<char> FailedIn(const XpStringT<char>& target, const XpStringT<char>& reason)
{
    XpStringT<char> folder = XpGetDirectoryPath(target);
    // "/a/b/" is shown as "/a/b", while the root "/" has length 1 and stays whole.
    if (folder.Length() > 1) XpRemoveTrailingSeparator(folder);
    return BfFormatMessage("Errors/Save/Failed", XpGetFileName(target), folder, reason);
}

}  // namespace

XpStringT<char> BfSaveFailureMessage(int32_t status, const XpStringT<char>& target)
{
    const XpStringT<char> reason = BfSaveFailureReason(BfFindSaveFailureCause(status, target));
    return reason.IsEmpty() ? XpStringT<char>() : FailedIn(target, reason);
}

XpStringT<char> BfSourceMissingMessage(const XpStringT<char>& target, const XpStringT<char>& source,
                                       const XpFileAsRead* asRead)
{
    // The search for a new name needs the status recorded when the file was read; without it, or
    // if the file did not exist then, the source is told as missing.
    const std::string renamed =
        asRead != nullptr && asRead->exists ? XpFindFileRenamed(source.GetBuffer(), asRead->status) : std::string();
    if (!renamed.empty())
        return FailedIn(target, BfFormatMessage("Errors/Save/SourceRenamed", XpGetFileName(source),
                                                XpStringT<char>(renamed.c_str())));
    return FailedIn(target, BfFormatMessage("Errors/Save/SourceMissing", XpGetFileName(source)));
}

XpStringT<char> BfWriteFailureMessage(int32_t status, const XpStringT<char>& target)
{
    const XpStringT<char> located = BfSaveFailureMessage(status, target);
    return located.IsEmpty() ? BfGetErrorMessage(status, XpGetFileName(target)) : located;
}
