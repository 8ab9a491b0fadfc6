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
#include "platform/strings/XpString.h"

struct BcListedFile {
    XpStringT<char> path;
    BcFileStamp stamp;
};

// The pictures the browser shows in the folder (the rule of the folder scan:
// supported image files, no names that begin with ".") with their stamps, in
// the order the folder lists them. False when the folder cannot be read.
// `heldStill` (when given) tells whether the folder held still while it was
// read: a picture renamed meanwhile may be in such a listing under neither
// of its names, so nothing may be taken for gone from it.
bool BcListFolderPictures(const XpStringT<char>& folder, std::vector<BcListedFile>* files,
                          bool* heldStill = nullptr);

// A picture the browser holds: its path and the stamp its facts were read
// at (unknown while they have not been read).
struct BcKnownFile {
    XpStringT<char> path;
    BcFileStamp readStamp;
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

    bool IsEmpty() const { return arrived.empty() && gone.empty() && renamed.empty() && rewritten.empty(); }
};

// The change from the pictures the browser holds to those listed now.
// `previous` is what the check before found differing (empty at the first):
// a rewritten or arrived picture is settled once it is the same in both. A
// file that went and one that arrived with the same stamp (same file, same
// size and time) are one picture renamed.
BcFolderChange BcDiffFolder(const std::vector<BcKnownFile>& known, const std::vector<BcListedFile>& now,
                            const std::vector<BcListedFile>& previous);

// The position (in the list after the removal) of the picture that becomes
// current when pictures leave the shown list: `leaves[i]` tells whether the
// picture at position i leaves, `current` is the current position before
// (-1: none). The current picture keeps its place when it stays; when it
// leaves, the next picture that stays takes over, else the one before it.
// -1 when nothing is left or nothing was current.
int32_t BcCurrentAfterRemoval(const std::vector<bool>& leaves, int32_t current);
