#pragma once
// Which file in a folder is a picture the program knew: the one home of
// that rule for the folder's follow, the label file's settling and a
// rating key alike.
//
// A picture is known by its image first: the mark of its image data as its
// file stores it (XpImageMark), which the tools that rewrite tags, rename
// by date, correct a camera's clock or copy files leave as it is. A file's
// stamp (device, inode, size, modification time) only tells that a file is
// unchanged since it was seen, so that its image need not be read again;
// a stamp may come to another picture (a freed inode taken by a picture of
// one size and one second, numbers handed out anew at a remount), so a
// stamp met under another name is that picture's only when the images
// agree. A name stands in where nothing else can tell. In order, a file
// is a picture's:
//
//   1. under its name, with the stamp it was seen with (nothing is read,
//      unless the file's status changed since: a new file given the old
//      one's inode, size and time is looked at, and must show its image);
//   2. under another name, with that stamp, where the images do not
//      disagree (a rename);
//   3. with its image under its name; else under its name, its very file
//      (device and inode) written in place, unless the two tell different
//      moments taken (an editor's save beside a copy of the picture as it
//      was; not another picture copied over it); else anywhere with its image, its very
//      file first (renamed and rewritten, a clock correction, a remount, a
//      copy back, renamed and touched beside a copy); but not a file that
//      no other's name holds while its own name holds a file of its moment
//      (an editor's save through a new file beside an unrated copy of the
//      picture as it was: rule 4 keeps the name);
//   4. under its name, where nothing above placed it (an editor's save
//      that wrote new image data): unless the two tell different moments
//      the picture was taken. An entry that never saw a file (an older
//      version's) has its name before rule 3: a picture's image found
//      there does not take it.
//
// Each picture takes at most one file and each file belongs to at most one
// picture: of two pictures with one file (two names of one file, an entry
// and a copy of its picture), the one earlier in the caller's order wins,
// and a file that a picture has under its own name is never taken by
// another with the same image (a copy comes unrated).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "browser/core/BcFileStamp.h"
#include "imageio/properties/XpImageMark.h"
#include "platform/strings/XpString.h"

// A picture as it was last seen: its file, its image's mark and when it was
// taken. `looked`: the image and the moment were read from that file (an
// entry an older version wrote has its file only, and is looked at anew).
struct BcPictureSeen {
    BcFileStamp stamp;      // unknown (IsKnown false): never seen
    XpImageMark image;      // unknown: the file gives none, or not looked at
    XpStringT<char> taken;  // empty: not known
    bool looked = false;

    BcPictureSeen() = default;
    // A file as seen, its image not looked at.
    BcPictureSeen(const BcFileStamp& file) : stamp(file) {}  // NOLINT: a stamp is a picture seen without its image
    bool Known() const { return stamp.IsKnown(); }
    bool operator==(const BcPictureSeen& other) const;
};

// Whether the text is a capture time as a file writes it and a look keeps
// it: "YYYY:MM:DD HH:MM:SS", with a fraction of a second after a "." when
// the file has one.
bool BcIsCaptureTime(const XpStringT<char>& text);
// Looks at the picture in the file at `path`: its stamp (of the file as
// opened), its image's mark and when it was taken, in one open. Looks are
// remembered by path and stamp, so a file that did not change is read once
// (`listed`: the stamp the caller has; unknown: always read). Nothing known
// when there is no regular file.
BcPictureSeen BcLookAtPicture(const XpStringT<char>& path, const BcFileStamp& listed = BcFileStamp());
// The picture as a reader that opened its file (`path`) found it, remembered
// as a look; a file gone before the reader opened it is the one `listed`
// (when known), its image not looked at.
class XpImagePropertyReader;
BcPictureSeen BcPictureSeenBy(const XpImagePropertyReader& reader, const XpStringT<char>& path,
                              const BcFileStamp& listed = BcFileStamp());
// Forgets the looks remembered (tests, and a stream of new files' worth of
// them bounded by itself).
void BcForgetPictureLooks();

class BcSamePicture {
public:
    // One that has a picture: a label entry, or a picture the grid holds.
    struct Holder {
        XpStringT<char> name;  // its name; empty for one waiting for its file
        BcPictureSeen seen;
        bool nameMayTell = true;  // its name may stand in for it (rule 4)
    };
    // A file listed in the folder now: its name (as the holders name theirs)
    // and its full path; a stamp of no file (gone when looked at) is no one's.
    struct File {
        XpStringT<char> name;
        XpStringT<char> path;
        BcFileStamp stamp;
        bool mayPair = true;
    };
    static constexpr size_t kNone = SIZE_MAX;

    // Pairs the holders (in order of precedence) with the files by the rule.
    // The result, holder by holder: the index of its file, or kNone.
    std::vector<size_t> Pair(const std::vector<Holder>& holders, const std::vector<File>& files);
    // The file as a rule looked at it, looked at now when no rule did (its
    // stamp unknown when there is no file).
    const BcPictureSeen& Look(size_t file);
    // Whether the file (`path`, now with `stamp`) is the picture seen; a
    // file under the picture's own name (`sameName`) may be it by rule 4,
    // but only with the same file written in place (no other moment taken)
    // or the same moment taken
    // (alone, without the folder's other files, the absence of a
    // disagreement tells too little).
    static bool Is(const BcPictureSeen& seen, bool sameName, const XpStringT<char>& path, const BcFileStamp& stamp);
    // Whether two sightings are of one picture, with no file read: one file,
    // unchanged, whose images do not disagree (rule 2), or, when `byImage`,
    // one image (rule 3).
    static bool SameSighting(const BcPictureSeen& a, const BcPictureSeen& b, bool byImage);
    // Whether two stamps are of one file, whatever was written into it since.
    static bool SameObject(const BcFileStamp& a, const BcFileStamp& b);
    // Whether two capture times, both known, differ.
    static bool MomentsDisagree(const XpStringT<char>& a, const XpStringT<char>& b);

private:
    const std::vector<File>* m_files = nullptr;
    std::vector<BcPictureSeen> m_looks;
    std::vector<bool> m_looked;
};
