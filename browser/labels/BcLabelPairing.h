#pragma once
// Which entry of a label file belongs to which picture of its folder, by the
// rule of BcSamePicture (its image and its file first, its name only where
// nothing else tells), and where a user's value goes when its picture is not
// under the name it was given under. A visit and the folder's follow settle
// the label file with it, each on the folder as it is listed then. Internal
// to the label store.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "browser/core/BcSamePicture.h"
#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelStore.h"
#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"

namespace bclabels {

// Entries whose pictures are not under their names (another program
// renamed them away, moved them out, put them in the Trash, or another file
// took the name) wait under this key (no file name holds a '/'): one
// dictionary each, by "<device>:<inode>" of its file (and "#2", "#3" … for
// a second entry of one file, as two names of one file have), holding the
// picture's "Rate", "Color" and "Seen", the name it had ("Name") and since
// when it waits ("Since", seconds since 1970). Such an entry shows under no
// name; it returns to its picture when that picture is listed in the folder
// again, under any name, known by its image or its very file. Kept
// kAwayDays days at least, and at most kMostAway per folder, the oldest
// going first. A section that is no dictionary (no version writes one)
// holds nothing to wait for: a fresh one takes its place.
constexpr const char* kAwayKey = "Tavrin/Away";
// Beside the waiting entries, what the folder's pictures were (names and
// files) when the settling last left entries waiting: a visit that finds
// them so need not settle for the waiting entries.
constexpr const char* kListedKey = "Listed";
constexpr int64_t kAwayDays = 30;
constexpr size_t kMostAway = 10000;

// A picture of the folder as listed now: its name and its file.
struct ListedPicture {
    XpStringT<char> name;
    BcFileStamp stamp;
};
// What a settle did to the folder's entries: those that went from one name
// to another (a swap or a chain moves them all at once), the names whose
// entries went to wait for their pictures, and the names an entry came back to.
struct Pairing {
    std::vector<BcLabelStore::NamePair> moved;
    std::vector<XpStringT<char>> away;
    std::vector<XpStringT<char>> returned;
    // Names whose entries went for good: they never saw a file to wait for.
    std::vector<XpStringT<char>> dropped;
    bool changed = false;
};
// What the browser or the visit saw leave names.
struct PairHints {
    // The picture that left a name (gone or renamed away), as the browser
    // read it: the entry under such a name takes it for its own where it
    // never saw one or saw one that is nowhere in the folder now.
    std::map<XpStringT<char>, BcPictureSeen> files;
    // Names seen empty: a file that came under one since is another
    // picture unless its image says it is the same one.
    std::set<XpStringT<char>> left;
};
// Puts every entry of the label file (a folder's `dict`) under the name of
// its picture's file now (`listed`, the folder's pictures), by the rule of
// BcSamePicture: the entries under names before those that wait, of those
// the latest to wait first. An entry with no place waits for its picture
// (or goes, when it never saw a file). Entries that belong to a file by
// their mark (a move's, on its way), those of pictures this process is
// bringing in and those waiting for other folders are left as they are.
// Every placed entry's "Seen" is brought up to date; a file is looked at
// only where its stamp does not say it is unchanged. `now`: seconds since
// 1970, for the waiting entries' age.
Pairing PairWithFiles(XpIniDict* dict, const XpStringT<char>& folder, const std::vector<ListedPicture>& listed,
                      int64_t now, const PairHints* hints, bool* failed);
// The folder's pictures with their files, for PairWithFiles; false when the
// folder cannot be read.
bool ListPictures(const XpStringT<char>& folder, std::vector<ListedPicture>* listed);
// Whether the label file (`dict`) holds no waiting entry, or its folder's
// pictures are as they were when the settling last left entries waiting.
bool ListedAsSettled(const XpIniDict* dict, const XpStringT<char>& folder);
// The picture in the file at `path` as it is now: `before` when its file
// did not change since (with the stamp it has now), else looked at anew
// (nothing when there is no file).
SeenFile SeenNow(const XpStringT<char>& path, const SeenFile& before);

// Whether the file under `name` in `folder` is the picture a value was
// given to (by the rule of BcSamePicture, under the picture's own name), or
// the picture is not known, or no file is there. A file known by its image
// alone is not, where another entry of the label file (`dict`) saw that
// very file under another name: a copy of the picture, renamed there.
bool IsPictureAt(const XpIniDict* dict, const XpStringT<char>& folder, const XpStringT<char>& name,
                 const BcPictureSeen& picture);
// Lays a user's value over the entry of the picture it was given to (in
// the label file of `folder`): the entry that saw that picture (under a
// name, or waiting), or a new one waiting for it; without a known picture,
// the entry under the value's name. Looks at no file but where an entry saw
// the picture's very file. True when the dictionary changed. `awayKey`
// (when given) receives the key of the waiting entry it laid the value on,
// or nothing when it laid it on an entry under a name.
bool LayForPicture(XpIniDict* dict, const XpStringT<char>& folder, const EntryValue& value, int64_t now,
                   bool* failed, XpStringT<char>* awayKey = nullptr);

}  // namespace bclabels
