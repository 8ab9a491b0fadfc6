#pragma once
// Everyday file-system work: existence and permission tests, deleting (at
// once or into the Trash), creating folder chains, copying and moving single
// items, and classifying files by extension. Failures are the file statuses
// of XpFileStatus.h or a false; nothing throws.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileStatus.h"
#include "platform/strings/XpString.h"

// Progress of a folder removal. The deleting code writes the current path
// and the counts, then calls Notify (with 0, 0; its result is not used).
class IXpFileOpProgressObserver {
public:
    virtual ~IXpFileOpProgressObserver() {}
    virtual int32_t Notify(int32_t code, int32_t value) = 0;

    XpStringT<char> m_currentPath;
    int64_t m_done = 0;
    int64_t m_total = 0;
};

// File-type codes of XpGetFileType.
enum : int32_t {
    kXpFileTypeFolder = static_cast<int32_t>(0x80000001u),
    kXpFileTypeJpeg = 0x10000100,
    kXpFileTypeThm = 0x10000105,
    kXpFileTypeQm2 = 0x10010402,
    kXpFileTypeQmf = 0x10010401,
    kXpFileTypeKpx = 0x10030401,
    kXpFileTypeMrw = 0x10020401,
    kXpFileTypeTiff = 0x10000201,
    kXpFileTypeGif = 0x10000301,
    kXpFileTypeMpeg = 0x20001100,
    kXpFileTypeMpegTs = 0x20021100,
    kXpFileTypeQzv = 0x20021103,
    kXpFileTypeMp4 = 0x20031100,
    kXpFileTypeAvi = 0x20001200,
    kXpFileTypeWmv = 0x20001301,
    kXpFileTypeUnknown = 0x01000000,
};

// Tests. Links are followed, as the platform file manager does.
bool XpFileExists(const XpStringT<char>& path);       // an item that is not a folder
bool XpDirectoryExists(const XpStringT<char>& path);
bool XpIsReadableFile(const XpStringT<char>& path);
// An existing regular file that is no protected target (XpIsProtectedTarget; asked without
// opening it, so that no watcher sees a write), or a writable folder for a new one.
bool XpCanWriteFile(const XpStringT<char>& path);
bool XpIsWritableFile(const XpStringT<char>& path);
bool XpIsWritableDirectory(const XpStringT<char>& folder);
bool XpIsReadOnlyPath(const XpStringT<char>& path);   // readable but not writable by this process
// Whether an existing item at the path must not be replaced by a new file: a folder, a file
// whose permission bits deny writing to this process's class of user (so the superuser is
// refused as everyone else), or one this process may not write (immutable, a read-only
// mount). A link is asked about the file it names. False when nothing is there.
bool XpIsProtectedTarget(const XpStringT<char>& path);
// Whether two paths name one existing file (also through links or other names of it).
bool XpIsSameFile(const XpStringT<char>& a, const XpStringT<char>& b);
// Status change, modification and access times of a path (null pointers are skipped);
// kXpFileErrNotFound when it cannot be examined.
int32_t XpGetPathTimes(const XpStringT<char>& path, XpDateTime* created, XpDateTime* modified,
                       XpDateTime* accessed);
bool XpIsReadablePath(const XpStringT<char>& path);
bool XpIsImmutable(const XpStringT<char>& path);      // the file system's immutable flag
// A file its owner made read-only: its owner's write permission is off, for
// the owner and the superuser alike (who may write anything, so that
// XpIsReadOnlyPath never holds for them); for anyone else, the system denies
// writing. Such a file is not replaced. False when the path names no file.
bool XpIsWriteProtected(const XpStringT<char>& path);
// The path a chain of symbolic links ends at, so that a file is replaced
// where it lives and its links stay links; the path itself when it is no
// link. A link that points nowhere gives the path it names. Empty when the
// links go round in a loop.
XpStringT<char> XpResolveLinks(const XpStringT<char>& path);
bool XpIsJpegFileName(const XpStringT<char>& path);
bool XpIsTiffFileName(const XpStringT<char>& path);

// Actions.
int32_t XpUnlinkFile(const XpStringT<char>& path);
int32_t XpDeleteFile(const XpStringT<char>& path, bool toTrash);
// Moves an item into the user's Trash (the freedesktop.org layout under
// $XDG_DATA_HOME/Trash), under a free name "title(n)extension" when its own
// is taken.
int32_t XpMoveToTrash(const XpStringT<char>& path);
int32_t XpDeleteFiles(const std::vector<XpStringT<char>>& paths, bool toTrash);
int32_t XpCreateDirectory(const XpStringT<char>& path);
int32_t XpCreateDirectories(const XpStringT<char>& path);
int32_t XpCreateNewFile(const XpStringT<char>& path);
int32_t XpRemoveDirectory(const XpStringT<char>& path);
int32_t XpDeleteDirectory(const XpStringT<char>& path, bool recursive, IXpFileOpProgressObserver* observer);
// Copy or move a file or folder to a destination that does not exist yet;
// an existing destination is never replaced. A move is a rename; across file
// systems it copies, flushes and reads the copy back, and removes the source
// only when the copy is equal byte for byte and on disk under its name, item
// by item and only while each is still the very file that was copied: one
// that another program saved over or changed meanwhile (or that arrived in a
// moved folder) stays, and the move fails with kXpFileErrChanged (its
// copy taken back when nothing of the source was removed yet). Copies keep the permission bits
// and the access and modification times. A move whose source cannot be
// removed fails before anything is copied; a removal that still fails part
// way keeps the complete copy and reports failure. Moving an item onto
// itself leaves it in place and succeeds.
int32_t XpFileManagerCopy(const XpStringT<char>& source, const XpStringT<char>& destination);
int32_t XpFileManagerMove(const XpStringT<char>& source, const XpStringT<char>& destination);
// useFinder goes through XpFileOperation's Finder variant: the item enters
// the destination's folder under its own name and is renamed there; a failed
// rename puts a copy into the Trash and moves a moved item back. The
// observer is accepted and not used.
int32_t XpCopyFile(const XpStringT<char>& source, const XpStringT<char>& destination, bool useFinder,
                   IXpFileOpProgressObserver* observer);
int32_t XpMoveFile(const XpStringT<char>& source, const XpStringT<char>& destination, bool useFinder,
                   IXpFileOpProgressObserver* observer);

// Renames a file or folder without ever replacing what stands under the new
// name, also on volumes without the no-replace rename or hard links; 0 or an
// errno value (EEXIST when the name is taken, EXDEV across file systems).
int XpRenameNoReplace(const std::string& from, const std::string& to);

// Classification by extension (letter case ignored); an existing folder is
// a folder whatever its name.
int32_t XpGetFileType(const XpStringT<char>& path);

// Hooks for tests of the copy that moves across file systems rely on.
namespace XpFileUtilTesting {
// Copies the rest of the open source descriptor into the open destination;
// false on failure.
using CopyStep = bool (*)(int source, int destination);
// Replaces the byte copy of files (null restores the normal one).
void SetCopyStep(CopyStep step);
// The normal byte copy, for a step that only adds to it.
bool CopyBytes(int source, int destination);
// Makes every move take the copy path of a move across file systems.
void SetForceCopyOnMove(bool force);
// Removes one item of a moved source (folder tells which kind) after its
// copy was made; 0 or an errno value. Null restores unlink and rmdir.
using RemoveStep = int (*)(const char* path, bool folder);
void SetRemoveStep(RemoveStep step);
// Runs when a moved file's source has been set aside under its name aside, before it is
// compared and removed (null: nothing).
using AsideStep = void (*)(const char* aside);
void SetAsideStep(AsideStep step);
// Makes renames behave as on a volume without hard links and without the
// no-replace rename (FAT and the like).
void SetVolumeWithoutLinks(bool noLinks);
// Runs when a copy has examined its source file and is about to open it (null: nothing).
using SourceStep = void (*)(const char* source);
void SetBeforeSourceOpen(SourceStep step);
// Replaces the flush of a copied file (folder false) or of a folder that took a copy's new
// entry (folder true); 0 or an errno value. Null restores fsync.
using SyncStep = int (*)(int fd, bool folder);
void SetSyncStep(SyncStep step);
} // namespace XpFileUtilTesting
