#pragma once
// The label file "TAVLabelInfo.xml" as the label store's parts read and
// write it: one entry's values, laying them into a dictionary, the section
// where older versions left entries waiting for another folder, and reading
// and replacing the file. Internal to the label store.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/core/BcSamePicture.h"
#include "browser/labels/BcLabelStore.h"
#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"

namespace bclabels {

constexpr int32_t kMaxRating = 5;
constexpr uint8_t kLabelMask = 0x0F;

// Which members of an entry a change names (BcLabelStore::kFieldRating and
// the label bits as the file stores them): a key writes only its own.
constexpr uint8_t kAllFields = BcLabelStore::kFieldRating | kLabelMask;

// What a picture's file is: its size and modification time, which a rename
// and this program's copies keep. An entry that carries one (the member
// "File", a dictionary of "Size" and "Modified" in nanoseconds) belongs to
// that file alone: written ahead of a picture that is still on its way, or
// left behind by one on its way out. Under a name where no such file is, it
// shows nothing, and a visit drops it; once its file is there, a visit makes
// it a plain entry. Older versions read such an entry as a plain one.
constexpr const char* kFileMarkKey = "File";
using FileMark = BcLabelStore::Mark;
// The mark of the regular file at `path`; none when there is no such file.
FileMark MarkOfFile(const XpStringT<char>& path);

// The picture an entry belongs to as it was last seen (the member "Seen",
// one string: its file's device, inode, size and modification time in
// nanoseconds, then "=" and its image's mark as "<form>:<length>/<digest in
// 16 hexadecimal digits>", or "=-" for a file looked at that gives none, with
// "@" and the file's status-change time in nanoseconds after it, then, when
// known, the moment the picture was taken as its file writes it, all
// separated by spaces). An entry follows its picture by the rule of
// BcSamePicture. Older versions read such an entry as a plain one; an entry
// an older version wrote, with no image part or a mark of another form, has
// its file looked at anew.
constexpr const char* kSeenKey = "Seen";
using SeenFile = BcPictureSeen;

// One entry as a write hands it on: its values, or its absence.
struct EntryValue {
    XpStringT<char> name;
    bool present = false;
    int32_t rating = 0;
    int32_t color = 0;   // as stored in the file
    FileMark mark;       // the file the entry belongs to, when it carries one
    SeenFile seen;       // the file its picture was last seen with (written only when known)
    // The members the value speaks for; the others stay as the file holds them.
    uint8_t fields = kAllFields;
    bool force = false;  // an absence is written even while the name's picture is there
    // Written only where the file holds `before` (or the value already);
    // an absence then goes whether or not the name's picture is there.
    bool conditional = false;
    BcLabelStore::Stored before;
    // A user's value: written only while the name's picture is there (or
    // arriving), else left out and named in the merge's `gone`.
    bool needsPicture = false;
    // The picture the value was given to, as the browser read it (unknown:
    // whichever the name has): while the name holds another picture, the
    // picture is not under it.
    BcPictureSeen picture;
};
BcLabelStore::Stored StoredOf(const EntryValue& value);
BcLabelStore::Seen SeenOf(const EntryValue& value);
// Whether the entry is the one seen.
bool IsSeen(const EntryValue& value, const BcLabelStore::Seen& seen);
// Whether `entry`, in a label file of the folder, is what a picture that
// left (`seen`) left behind under its name: no picture has the name now,
// or another file than the one that left took it and the entry is still
// the one seen.
bool LeftBehind(const XpStringT<char>& folder, const EntryValue& entry, const BcLabelStore::Seen& seen);
// Whether the value shows anything: a cleared entry (no stars, no label)
// carries nothing.
bool Carries(const EntryValue& value);
EntryValue ValueFrom(const XpStringT<char>& name, const BcLabelStore::Stored& stored);
// The same rating and label (the marks are not compared).
bool SameValue(const EntryValue& a, const EntryValue& b);
// The same rating, label and mark.
bool SameEntry(const EntryValue& a, const EntryValue& b);
// Whether the stored values agree on the members `fields` names (a missing
// entry has 0 for each).
bool SameOn(const BcLabelStore::Stored& a, const BcLabelStore::Stored& b, uint8_t fields);
// The entry as the folder shows it: one that belongs to a file not under
// its name there is none.
EntryValue Shown(const XpStringT<char>& folder, const EntryValue& value);
// `value` laid over the entry `current` shows: the members it does not name
// keep their values; a mark that still holds stays. A value that names
// nothing but zeros over no entry leaves none.
EntryValue Over(const EntryValue& current, const EntryValue& value);
// An integer member of an entry; false when it is missing, of another type
// or out of its range.
bool ReadMember(const XpIniElement* entry, const char* key, int32_t low, int32_t high, int32_t* out);
bool WriteMember(XpIniDict* entry, const char* key, int32_t value);
// The file an entry (a dictionary of a label file) was last seen with.
SeenFile SeenOf(const XpIniDict* entry);
// Writes that into the entry when it is known and differs: false when
// nothing changed.
bool ApplySeen(XpIniDict* entry, const SeenFile& seen, bool* failed);
// The dictionary's entry for `name`, to be written under `as`.
EntryValue ValueOf(const XpIniDict* dict, const XpStringT<char>& name, const XpStringT<char>& as);
// Puts the value into the dictionary, its mark (or none) included; members
// other programs keep in an entry stay. False when nothing changed; *failed
// when it could not be done.
bool Apply(XpIniDict* dict, const EntryValue& value, bool* failed);
// The dictionary under `key`, or none.
XpIniDict* SubDict(const XpIniDict* dict, const XpStringT<char>& key);

// Entries of pictures an older version moved into a folder whose label file
// could not take them wait in the source's label file, beside its own
// entries: under this key (no file name holds a '/'), one dictionary per
// target folder, by each picture's name there. An entry holds the picture's
// "Rate" and "Color" and, under "Was", what the target held under that name
// before the move, when it held anything. Nothing writes such entries any
// more; those there still go over, and leave only once settled there.
constexpr const char* kWaitingKey = "Tavrin/Waiting";
constexpr const char* kWasKey = "Was";

// An entry waiting in a source's label file to go into a target's.
struct WaitingEntry {
    EntryValue value;  // the picture's, under its name in the target
    EntryValue was;    // the target's entry under that name before the move
};

// The entries waiting in a label file, by target folder.
std::map<XpStringT<char>, std::vector<WaitingEntry>> ReadWaiting(const XpIniDict* root);
// Takes the waiting entry of `name` for the target folder out of the label
// file's root (and what is left empty with it). False when there was none.
bool RemoveWaiting(XpIniDict* root, const XpStringT<char>& folder, const XpStringT<char>& name);
// What becomes of a waiting entry in the target's label file as it is now.
enum class WaitingFate {
    kWaits,    // its picture is not there (or the folder is away): it waits on
    kApply,    // the target holds nothing under its name, or what it held before the move
    kSettled,  // the target holds it already, or a value set there since, which wins
};

WaitingFate FateOf(const XpIniDict* target, const XpStringT<char>& folder, const WaitingEntry& entry);

// The folder of a label file, as waiting entries name it: without a
// trailing '/'.
XpStringT<char> FolderOfLabels(const XpStringT<char>& labelPath);
// Whether the path names a regular file (opened through the one
// regular-file open, so nothing can be swapped in between).
bool IsRegularFile(const XpStringT<char>& path);
// Replaces the file by the bytes in one step; a failure leaves it as it was
// (its status: 0x8109 for a full disk).
int32_t WriteFileBytes(const XpStringT<char>& path, const std::string& bytes);
// Reads a label file; a missing one reads as empty (0). Any other failure
// is the load's status (0x8504 for something in its place that is no file),
// and such a file must not be written over. A regular
// file that is no property list is read once more after a short settle:
// another program may be in the middle of writing it.
int32_t LoadLabelFile(const XpStringT<char>& path, XpIniDict* dict);
// The settle: a pause of kSettleMs, or the hook (tests finish another
// program's write there).
constexpr int64_t kSettleMs = 250;
void SetSettleHook(void (*hook)(const XpStringT<char>& path));

using FileDict = std::unique_ptr<XpIniDict, void (*)(XpIniDict*)>;
FileDict NewDict();

}  // namespace bclabels
