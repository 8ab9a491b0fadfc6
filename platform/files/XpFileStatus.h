// Status values of the file and folder operations.
//
// A status is a signed 32-bit integer: 0 is success; a failure has bit 15 set,
// its category in bits 8 to 14 and a detail number in bits 0 to 5. Files and
// folders use category 1 (0x81xx).
#pragma once

#include <cstdint>

enum : int32_t {
    kXpFileOK = 0,

    kXpFileErrFailed = 0x8100,           // not classified below
    kXpFileErrBadState = 0x8101,         // wrong state or unusable path form
    kXpFileErrInvalidArgument = 0x8102,  // null buffer, zero count, bad open flags
    kXpFileErrEndOfFile = 0x8103,        // end of file before the request was satisfied
    kXpFileErrNotFound = 0x8105,
    kXpFileErrParentMissing = 0x8106,    // folder not created: its parent is missing
    kXpFileErrAlreadyOpen = 0x8107,
    kXpFileErrAccessDenied = 0x8108,
    kXpFileErrNoSpace = 0x8109,
    kXpFileErrExists = 0x810A,
    kXpFileErrTooManyOpen = 0x810B,
    // Held by another copy of the program (its lock file) past the wait.
    kXpFileErrInUse = 0x810C,
    kXpFileErrOpenFailed = 0x810D,
    kXpFileErrNotOpen = 0x810E,          // close of a file that is not open
    kXpFileErrDeleteFailed = 0x810F,
    kXpFileErrRead = 0x8110,
    kXpFileErrWrite = 0x8111,
    kXpFileErrCreateDirFailed = 0x8112,  // parent exists, or the path is not absolute
    kXpFileErrCopyMoveFailed = 0x8113,
    kXpFileErrFinderMoveFailed = 0x8114,
    kXpFileErrNotSupported = 0x8116,
    kXpFileErrDirNotEmpty = 0x8117,
    // Another program changed or replaced the file meanwhile: a move's source
    // saved over once it was copied, a picture saved over after it was read
    // and before its replacement took its place. The file stays as that
    // program left it.
    kXpFileErrChanged = 0x8118,
    // What was written did not read back as it was written (a failing disk, or a program that
    // changed the new file before it took its place); what it was to replace stays as it was.
    kXpFileErrNotReadBack = 0x811A,
    // The user protected the file (its permission bits deny writing, or it cannot be opened for
    // writing): it is not replaced, and stays as it was.
    kXpFileErrProtected = 0x811B,
    // 0x8119, 0x811C and 0x811D are the document writer's own results (BfDocumentWriterImpl.h):
    // a status means one thing across the program, so they are not used here.
};

// Status values of other categories that the file layer returns.
enum : int32_t {
    kXpFileGenericBadArgument = 0x8000,  // an argument outside its allowed values
    kXpFileMemoryAllocFailed = 0x8401,   // an allocation failed
};

// Translates the calling thread's current errno into a file status. openFlags
// are the open-mode flags of the file concerned (1 read, 2 write, 0x10 text):
// a missing file is "not found" for a read-only open and a write error
// otherwise. Call it on the failing thread right after the failure.
int32_t XpFileStatusFromErrno(int32_t openFlags);

// The same translation for an explicit error number.
int32_t XpFileStatusFromErrnoValue(int err, int32_t openFlags);
