#pragma once
// How the shown folder changed since the browser made its items, as a change
// to apply rather than a list to reload: which pictures arrived, which went,
// which were renamed by another program (the same file under a new name) and
// which were rewritten after their facts were read. And where the current
// picture goes when its own picture leaves the grid.
//
// Plain rules: the listing is taken on a worker, the diff runs wherever the
// caller likes; nothing here touches the browser.

#include <cstdint>
#include <vector>

#include "browser/core/BcFileStamp.h"
#include "browser/core/BcSamePicture.h"
#include "platform/strings/XpString.h"

struct BcListedFile {
    XpStringT<char> path;
    BcFileStamp stamp;
};

// The pictures the browser shows in the folder (the rule of the folder scan:
// supported image files, no names that begin with ".") with their stamps, in
// the order the folder lists them. False when the folder cannot be read.
// A name read from the folder whose file was gone when looked at (renamed
// or removed meanwhile) is listed with the stamp of no file. A picture
// renamed while the folder is read may be listed under neither of its
// names, or under both: `heldStill` (when given) tells whether no picture's
// name left the folder while it was read (as the kernel tells it, not the
// folder's times) and none was gone when looked at. Where the kernel cannot
// tell it (no watch to be had, or a file system other machines change) a
// listing held still only when the folder's times are the same after it as
// before and were a whole BcFolderTimeStepNs old when it began.
bool BcListFolderPictures(const XpStringT<char>& folder, std::vector<BcListedFile>* files,
                          bool* heldStill = nullptr);
// The coarsest step of a folder's times: a camera's card (FAT) keeps them
// to two seconds.
constexpr int64_t BcFolderTimeStepNs = 2'000'000'000;
// The time in nanoseconds since 1970 a listing compares the folder's times
// with; tests move it on (null: the system's clock).
void BcSetFolderClockForTesting(int64_t (*nowNs)());
// Whether the kernel tells every rename made in a file system of this type
// (statfs's f_type): not in network file systems (NFS, SMB, FUSE such as
// sshfs, …), where renames made from other machines are never told.
bool BcFileSystemTellsEveryRename(int64_t type);

// A picture the browser holds: its path and the picture as its facts were
// read (its stamp unknown while they have not been read).
struct BcKnownFile {
    XpStringT<char> path;
    BcPictureSeen read;
};

struct BcFolderChange {
    std::vector<XpStringT<char>> arrived;  // in folder order
    std::vector<XpStringT<char>> gone;
    struct Rename {
        XpStringT<char> from;
        XpStringT<char> to;
        // The file under its new name: the same file as read, but for the
        // change time the rename gave it.
        BcFileStamp stamp;
    };
    std::vector<Rename> renamed;
    // Written since their facts were read, and unchanged since the listing
    // before: their writing has settled.
    std::vector<XpStringT<char>> rewritten;
    // A picture changed since the listing before (or a rewritten one has not
    // settled yet): the folder is to be looked at again after a quiet moment.
    bool unsettled = false;
    // The pictures listed that differ from what the browser holds (arrived,
    // or written since their facts were read), as listed: all the next look
    // needs of this listing to tell whether their writing has settled.
    std::vector<BcListedFile> differing;
    // Pictures held whose file this listing lacks, under any name: gone only
    // when the next listing lacks them too (a picture renamed while the
    // folder was read is listed under neither name). `unsettled` with them.
    std::vector<BcKnownFile> missing;

    bool IsEmpty() const { return arrived.empty() && gone.empty() && renamed.empty() && rewritten.empty(); }
};

// The change from the pictures the browser holds to those listed now, each
// held picture finding its file by the rule of BcSamePicture: by its file
// and its image, under whatever name it has now (a rename, a swap, a chain,
// a picture moved over another's name, one renamed and rewritten), else by
// its name (rewritten, when its stamp changed); a held picture whose file
// is nowhere is gone once the look before (`missingBefore`, what it found
// missing) lacked it too. A rename onto the name of a picture that is not
// gone yet, and a second name of a file a held picture still has under its
// own (a hard link, or a rename caught half way), wait for the next look.
// `previous` is what the look before found differing (empty at the first):
// a rewritten or arrived picture is settled once it is the same in both. A
// listing that did not hold still (`heldStill`) tells of no picture missing.
BcFolderChange BcDiffFolder(const std::vector<BcKnownFile>& known, const std::vector<BcListedFile>& now,
                            const std::vector<BcListedFile>& previous,
                            const std::vector<BcKnownFile>& missingBefore = {}, bool heldStill = true);

// The position (in the list after the removal) of the picture that becomes
// current when pictures leave the shown list: `leaves[i]` tells whether the
// picture at position i leaves, `current` is the current position before
// (-1: none). The current picture keeps its place when it stays; when it
// leaves, the next picture that stays takes over, else the one before it.
// -1 when nothing is left or nothing was current.
int32_t BcCurrentAfterRemoval(const std::vector<bool>& leaves, int32_t current);
