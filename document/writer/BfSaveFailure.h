#pragma once
// Why a file could not be written, told in words the user can act on. The
// status a failed write returns does not tell a folder the user may not
// write in from a disk that can only be read or a locked file, so the place
// the file was to go is looked at once the write has failed.

#include <cstdint>

#include "platform/files/XpFileAsRead.h"
#include "platform/strings/XpString.h"

enum class BfSaveFailureCause {
    kUnknown,           // nothing about the place explains it
    kFolderMissing,     // the target's folder is not there
    kReadOnlyDisk,      // the folder's file system is mounted read-only
    kDiskFull,          // no room left (or the file grew beyond a limit)
    kFileLocked,        // the target carries the immutable flag
    kFolderLocked,      // the folder carries the immutable flag
    kFilePermission,    // the target's permissions forbid writing it
    kFolderPermission,  // the folder's permissions forbid making files in it
};

// The cause of a failed write of target whose status was status.
BfSaveFailureCause BfFindSaveFailureCause(int32_t status, const XpStringT<char>& target);

// The cause in a few words ("the folder is locked."); empty for kUnknown.
XpStringT<char> BfSaveFailureReason(BfSaveFailureCause cause);

// "“x.jpg” could not be saved in the folder “/a/b”: the folder is locked."
// Empty when no cause was found: the caller then tells what the status says.
XpStringT<char> BfSaveFailureMessage(int32_t status, const XpStringT<char>& target);

// BfSaveFailureMessage, else the status's own text naming the file: what a
// failed write of target tells the user.
XpStringT<char> BfWriteFailureMessage(int32_t status, const XpStringT<char>& target);

// "“x.kpx” could not be saved in the folder “/a/b”: its file “y.kpx” no longer exists.": what a
// save of a picture whose own file (source, the data the save is made from) is gone tells.
// Given the file as it was read, one that another program renamed in its folder is told as
// renamed, under its new name.
XpStringT<char> BfSourceMissingMessage(const XpStringT<char>& target, const XpStringT<char>& source,
                                       const XpFileAsRead* asRead = nullptr);
