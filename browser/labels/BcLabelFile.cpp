/*
 * Moves picture entries (rating, colour labels, and two records of the file they belong to)
 * between a label file's dictionary and plain values, and compares and merges those values.
 * LoadLabelFile fills a dictionary, ValueOf reads one entry out of it, Over lays a change on what
 * is stored, and Apply puts the result back, reporting whether anything changed so that an
 * unchanged file need not be written. WriteFileBytes then replaces a file in one step. Entries
 * meant for another folder wait in a section of their own, and FateOf decides when they are due.
 * None of the functions takes a lock; the settle hook is the only state they share.
 */
#include "browser/labels/BcLabelFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "browser/core/BcFileStamp.h"
#include "browser/labels/BcLabelLocks.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

namespace bclabels {

// An integer member of an entry; false when it is missing, of another type
// or out of its range.
bool ReadMember(const XpIniElement* entry, const char* key, int32_t low, int32_t high, int32_t* out)
{
    // A null entry, or one that is no dictionary, ends up as a null member and so fails like a
    // missing one. On failure *out stays untouched, which lets ValueOf keep its defaults.
    const auto* dict = dynamic_cast<const XpIniDict*>(entry);
    const XpIniElement* member = dict ? dict->GetEntry(key) : nullptr;
    int32_t value = 0;
    if (member == nullptr || member->GetType() != kXpIniTypeInt || member->GetInt32(&value) != 0 || value < low ||
        value > high)
        return false;
    *out = value;
    return true;
}

bool WriteMember(XpIniDict* entry, const char* key, int32_t value)
{
    // An integer member is changed in place. One of another type has to be removed first, so that
    // the key is free for the integer added below.
    XpIniElement* member = entry->GetEntry(key);
    if (member != nullptr && member->GetType() == kXpIniTypeInt)
        return member->SetInt(value) == 0;
    if (member != nullptr)
        (void)entry->RemoveEntry(key);
    return entry->AddEntry(key, kXpIniTypeInt, value) == 0;
}

BcLabelStore::Stored StoredOf(const EntryValue& value)
{
    // An absent entry is reduced to zeros, so whatever rating or colour its value still carries
    // cannot make two absent entries compare as different.
    BcLabelStore::Stored stored;
    stored.present = value.present;
    stored.rating = value.present ? value.rating : 0;
    stored.color = value.present ? value.color : 0;
    return stored;
}

BcLabelStore::Seen SeenOf(const EntryValue& value)
{
    // The snapshot that IsSeen later compares against; an absent entry is recorded as known too,
    // with an empty mark.
    BcLabelStore::Seen seen;
    seen.known = true;
    seen.value = StoredOf(value);
    seen.mark = value.present ? value.mark : FileMark();
    return seen;
}

bool IsSeen(const EntryValue& value, const BcLabelStore::Seen& seen)
{
    // The mark counts only for a present entry. Without a known snapshot the answer is false, even
    // if the values happen to agree.
    return seen.known && StoredOf(value) == seen.value && (!value.present || value.mark == seen.mark);
}

bool LeftBehind(const XpStringT<char>& folder, const EntryValue& entry, const BcLabelStore::Seen& seen)
{
    if (!entry.present)
        return false;
    // An entry that is not spared counts as left behind at once; the checks further down are made
    // for spared ones alone.
    if (!Spared(folder, entry.name))
        return true;
    // A spared entry is judged only if its file was known and the entry still reads as it did
    // then. If someone changed it since, it is kept.
    if (!seen.fileKnown || !IsSeen(entry, seen))
        return false;
    const XpStringT<char> path = XpJoinPath(folder, entry.name);
    // The full stamp decides where there is one; otherwise size and modification time do. A file
    // that is gone yields an empty mark, which differs from a known one.
    return seen.stamp.IsKnown() ? !seen.stamp.SameFile(BcStampOfFile(path)) : !(MarkOfFile(path) == seen.file);
}

bool Carries(const EntryValue& value) { return value.present && (value.rating != 0 || value.color != 0); }

EntryValue ValueFrom(const XpStringT<char>& name, const BcLabelStore::Stored& stored)
{
    // The mark, the seen file and the named fields keep their defaults; a caller that needs them
    // sets them afterwards.
    EntryValue value;
    value.name = name;
    value.present = stored.present;
    value.rating = stored.rating;
    value.color = stored.color;
    return value;
}

bool SameValue(const EntryValue& a, const EntryValue& b)
{
    // Marks are left out here, and two absent entries are equal whatever numbers they hold.
    // SameEntry adds the mark.
    return a.present == b.present && (!a.present || (a.rating == b.rating && a.color == b.color));
}

bool SameEntry(const EntryValue& a, const EntryValue& b) { return SameValue(a, b) && a.mark == b.mark; }

bool SameOn(const BcLabelStore::Stored& a, const BcLabelStore::Stored& b, uint8_t fields)
{
    // With all fields asked for, an absent entry differs from a present one holding zeros. With
    // single fields named, absence counts as rating 0 and no labels.
    if (fields == kAllFields)
        return a == b;
    const int32_t rateA = a.present ? a.rating : 0;
    const int32_t rateB = b.present ? b.rating : 0;
    const int32_t colorA = a.present ? a.color : 0;
    const int32_t colorB = b.present ? b.color : 0;
    // The label bits in fields sit at the same positions as in the colour, so XOR leaves the
    // labels that differ and the masks keep the named ones. Colours 12 and 8 differ in bit 4: with
    // only bit 8 named they are the same, with bit 4 named they are not.
    return ((fields & BcLabelStore::kFieldRating) == 0 || rateA == rateB) &&
           ((colorA ^ colorB) & fields & kLabelMask) == 0;
}

FileMark MarkOfFile(const XpStringT<char>& path)
{
    // A file whose stamp cannot be had gives the default mark, so callers need no separate check
    // for a missing file.
    const BcFileStamp stamp = BcStampOfFile(path);
    FileMark mark;
    if (stamp.IsKnown()) {
        mark.size = stamp.size;
        mark.modifiedNs = stamp.modifiedNs;
    }
    return mark;
}

EntryValue Shown(const XpStringT<char>& folder, const EntryValue& value)
{
    // An entry without a mark is shown for whatever file bears the name. A marked one is shown
    // only while the file there has the marked size and modification time; otherwise it reads as
    // absent, though it stays in the dictionary.
    if (!value.present || !value.mark.Known() || MarkOfFile(XpJoinPath(folder, value.name)) == value.mark)
        return value;
    EntryValue none;
    none.name = value.name;
    return none;
}

EntryValue Over(const EntryValue& current, const EntryValue& value)
{
    EntryValue result = value;
    // A known mark in the change wins, else the stored entry's mark is carried on, so that a
    // change of rating or label alone does not lose it.
    result.mark = value.mark.Known() ? value.mark : current.present ? current.mark : FileMark();
    if (value.fields == kAllFields)
        return result;
    const int32_t rating = value.present ? value.rating : 0;
    const int32_t color = value.present ? value.color : 0;
    const bool named = (value.fields & BcLabelStore::kFieldRating) != 0;
    // Taking away a label or rating from a picture that has no entry must not create one filled
    // with zeros.
    if (!current.present && (!named || rating == 0) && (color & value.fields & kLabelMask) == 0) {
        result.present = false;
        result.rating = 0;
        result.color = 0;
        return result;
    }
    result.present = true;
    result.rating = named ? rating : current.present ? current.rating : 0;
    const int32_t kept = current.present ? current.color : 0;
    // Clears the named labels, then sets those the change turns on; the others stay. Stored 12
    // (red, yellow) with red and green named (10) and a new colour of 2 gives 4 | 2 = 6: red goes,
    // green comes, yellow is kept.
    result.color = (kept & ~int32_t(value.fields & kLabelMask)) | (color & value.fields & kLabelMask);
    return result;
}

// The dictionary's entry for `name`, to be written under `as`.
EntryValue ValueOf(const XpIniDict* dict, const XpStringT<char>& name, const XpStringT<char>& as)
{
    EntryValue value;
    value.name = as;
    const XpIniElement* entry = dict ? dict->GetEntry(name) : nullptr;
    // Anything under the name that is not a dictionary reads as absent; Apply replaces it when a
    // value is written there.
    if (entry == nullptr || entry->GetType() != kXpIniTypeDict)
        return value;
    // Present from here on, even if both numbers are missing or unreadable: each then keeps its
    // default.
    value.present = true;
    (void)ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &value.rating);
    (void)ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &value.color);
    // A mark that does not read whole says nothing of a file: the entry is a plain one.
    const XpIniDict* file = SubDict(static_cast<const XpIniDict*>(entry), kFileMarkKey);
    const XpIniElement* size = file ? file->GetEntry("Size") : nullptr;
    const XpIniElement* modified = file ? file->GetEntry("Modified") : nullptr;
    int64_t sizeValue = -1;
    int64_t modifiedValue = 0;
    // Both numbers go into locals first and are taken together, so the mark is never half filled.
    if (size != nullptr && modified != nullptr && size->GetType() == kXpIniTypeInt &&
        modified->GetType() == kXpIniTypeInt && size->GetInt64(&sizeValue) == 0 &&
        modified->GetInt64(&modifiedValue) == 0 && sizeValue >= 0) {
        value.mark.size = sizeValue;
        value.mark.modifiedNs = modifiedValue;
    }
    value.seen = SeenOf(static_cast<const XpIniDict*>(entry));
    return value;
}

SeenFile SeenOf(const XpIniDict* entry)
{
    SeenFile seen;
    const XpIniElement* member = entry ? entry->GetEntry(kSeenKey) : nullptr;
    XpStringT<char> text;
    if (member == nullptr || member->GetType() != kXpIniTypeString || member->GetString(&text) != 0)
        return seen;
    // "<device> <inode> <size> <modified>[ =<image>][ <taken>]"; a stamp
    // that does not read whole says nothing of a file.
    const char* at = text.GetBuffer();
    const char* const end = at + std::strlen(at);
    bool whole = true;
    // Reads one number and moves on. Each number but the first must follow exactly one blank, and
    // after the first failure the later calls do nothing, so one test of whole covers all four.
    // from_chars also fails on a number too large for its type.
    const auto number = [&](auto* value, bool first, int base = 10) {
        if (!whole || (!first && (at == end || *at++ != ' '))) {
            whole = false;
            return;
        }
        const auto read = std::from_chars(at, end, *value, base);
        whole = read.ec == std::errc();
        at = read.ptr;
    };
    // Filled apart from the result, so that a text breaking off halfway returns an empty SeenFile.
    BcFileStamp stamp;
    number(&stamp.device, true);
    number(&stamp.inode, false);
    number(&stamp.size, false);
    number(&stamp.modifiedNs, false);
    if (!whole || stamp.size < 0 || (at != end && *at != ' '))
        return seen;
    seen.stamp = stamp;
    if (end - at >= 2 && at[1] == '=') {
        // The image as looked at: "-" for none, else "<form>:<length>/<digest>".
        at += 2;
        // Looked without an image means that the file was examined and none was found, which is
        // not the same as never having looked.
        seen.looked = true;
        if (at != end && *at == '-') {
            ++at;
        } else {
            XpImageMark image;
            int form = 0;
            const auto formRead = std::from_chars(at, end, form);
            // Each part is read only if the one before it succeeded and its separator follows;
            // otherwise an error result is put in its place and carried through to the digest
            // test.
            const auto length = formRead.ec == std::errc() && form == XpImageMark::kForm && formRead.ptr != end &&
                                        *formRead.ptr == ':'
                                    ? std::from_chars(formRead.ptr + 1, end, image.length)
                                    : std::from_chars_result{at, std::errc::invalid_argument};
            const auto digest = length.ec == std::errc() && length.ptr != end && *length.ptr == '/'
                                    ? std::from_chars(length.ptr + 1, end, image.digest, 16)
                                    : std::from_chars_result{at, std::errc::invalid_argument};
            // 17 is the '/' and exactly 16 hex digits, the width ApplySeen writes. A shorter or
            // longer digest is refused.
            if (digest.ec != std::errc() || digest.ptr - length.ptr != 17) {
                // An image that does not read whole, or a mark of another
                // form (an older version's, read another way): looked at anew.
                seen.looked = false;
                // Skips to the next blank, so the capture time behind an unusable image can still
                // be read.
                at = std::find(at, end, ' ');
            } else {
                seen.image = image;
                at = digest.ptr;
            }
        }
        // The file's status-change time, which only another file, or a
        // change to this one, gives it anew.
        if (seen.looked && at != end && *at == '@') {
            const auto changed = std::from_chars(at + 1, end, seen.stamp.changedNs);
            if (changed.ec == std::errc())
                at = changed.ptr;
            else
                seen.stamp.changedNs = 0;
        }
        // Something other than a blank follows the image or the change time, including an '@'
        // whose number did not read. The whole look is dropped, but the four stamp numbers and the
        // capture time still count.
        if (at != end && *at != ' ') {
            seen.looked = false;
            seen.image = XpImageMark();
            seen.stamp.changedNs = 0;
            at = std::find(at, end, ' ');
        }
    }
    // A tail that is no capture time tells none.
    if (at != end && BcIsCaptureTime(XpStringT<char>(at + 1)))
        seen.taken = XpStringT<char>(at + 1);
    return seen;
}

namespace {

// Writes the entry's mark, or takes it away. False when nothing changed.
bool ApplyMark(XpIniDict* entry, const FileMark& mark, bool* failed)
{
    // An unknown mark takes a stored one away, unlike ApplySeen, which leaves the stored text
    // alone when it is given nothing known.
    XpIniElement* member = entry->GetEntry(kFileMarkKey);
    if (!mark.Known()) {
        if (member == nullptr)
            return false;
        (void)entry->RemoveEntry(kFileMarkKey);
        return true;
    }
    // Compares with what is stored first, so that an equal mark does not report a change.
    if (member != nullptr && member->GetType() == kXpIniTypeDict) {
        const auto* file = static_cast<const XpIniDict*>(member);
        const XpIniElement* size = file->GetEntry("Size");
        const XpIniElement* modified = file->GetEntry("Modified");
        int64_t sizeValue = -1;
        int64_t modifiedValue = 0;
        if (size != nullptr && modified != nullptr && size->GetInt64(&sizeValue) == 0 &&
            modified->GetInt64(&modifiedValue) == 0 && sizeValue == mark.size && modifiedValue == mark.modifiedNs)
            return false;
    }
    if (member != nullptr)
        (void)entry->RemoveEntry(kFileMarkKey);
    XpIniDict* file = nullptr;
    // The new dictionary is fetched within the condition, since the two numbers can be added only
    // once it exists. A failure is told through *failed, while the return value still says that
    // the entry was touched.
    if (entry->AddEntry(kFileMarkKey, kXpIniTypeDict, 0) != 0 || (file = SubDict(entry, kFileMarkKey)) == nullptr ||
        file->AddEntry("Size", kXpIniTypeInt, mark.size) != 0 ||
        file->AddEntry("Modified", kXpIniTypeInt, mark.modifiedNs) != 0)
        *failed = true;
    return true;
}

}  // namespace

// Writes the entry's file as last seen, when it is known and differs. False
// when nothing changed.
bool ApplySeen(XpIniDict* entry, const SeenFile& seen, bool* failed)
{
    // Compares the parsed form rather than the text.
    if (!seen.Known() || SeenOf(entry) == seen)
        return false;
    // One string, not a dictionary of five: the member is in every entry,
    // and a label file is read and written whole at each visit and click.
    std::string text = std::to_string(seen.stamp.device) + ' ' + std::to_string(seen.stamp.inode) + ' ' +
                       std::to_string(seen.stamp.size) + ' ' + std::to_string(seen.stamp.modifiedNs);
    // The image part is written only after a look. Length 50 and digest 0xab give " =", the form,
    // then ":50/00000000000000ab"; the zero padding matters because SeenOf insists on 16 digits.
    if (seen.looked) {
        if (seen.image.Known()) {
            char digest[17];
            std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(seen.image.digest));
            text += " =" + std::to_string(XpImageMark::kForm) + ':' + std::to_string(seen.image.length) + '/' + digest;
        } else {
            text += " =-";
        }
        // Joined to the image without a blank, because SeenOf looks for the '@' directly behind
        // the digest or the '-'.
        if (seen.stamp.changedNs != 0)
            text += '@' + std::to_string(seen.stamp.changedNs);
    }
    if (BcIsCaptureTime(seen.taken))
        text += std::string(" ") + seen.taken.GetBuffer();
    (void)entry->RemoveEntry(kSeenKey);
    XpIniElement* member = nullptr;
    if (entry->AddEntry(kSeenKey, kXpIniTypeString, 0) != 0 || (member = entry->GetEntry(kSeenKey)) == nullptr ||
        member->SetString(text.c_str()) != 0)
        *failed = true;
    return true;
}

// Puts the value into the dictionary; members other programs keep in an
// entry stay. False when nothing changed; *failed when it could not be done.
bool Apply(XpIniDict* dict, const EntryValue& value, bool* failed)
{
    XpIniElement* element = dict->GetEntry(value.name);
    // Absence removes the whole entry, and with it the members other programs keep there.
    if (!value.present) {
        if (element == nullptr)
            return false;
        (void)dict->RemoveEntry(value.name);
        return true;
    }
    bool changed = false;
    // A member of another type cannot hold the rating and colour, so it makes way for a fresh
    // dictionary.
    if (element != nullptr && element->GetType() != kXpIniTypeDict) {
        (void)dict->RemoveEntry(value.name);
        element = nullptr;
    }
    if (element == nullptr) {
        if (dict->AddEntry(value.name, kXpIniTypeDict, 0) != 0 || (element = dict->GetEntry(value.name)) == nullptr) {
            *failed = true;
            return false;
        }
        changed = true;
    }
    auto* entry = static_cast<XpIniDict*>(element);
    int32_t rating = 0;
    int32_t color = 0;
    // A missing Rate is written even when the rating is 0, since a failed read counts as a
    // difference.
    if (!ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &rating) || rating != value.rating) {
        changed = true;
        *failed = !WriteMember(entry, "Rate", value.rating) || *failed;
    }
    if (!ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &color) || color != value.color) {
        changed = true;
        *failed = !WriteMember(entry, "Color", value.color) || *failed;
    }
    // The calls stand before the || on purpose: with changed first, an earlier change would skip
    // writing the seen file and the mark.
    changed = ApplySeen(entry, value.seen, failed) || changed;
    return ApplyMark(entry, value.mark, failed) || changed;
}

XpIniDict* SubDict(const XpIniDict* dict, const XpStringT<char>& key)
{
    // A null dictionary gives null, so lookups can be nested without a check at each level. The
    // result belongs to the dictionary it was found in and can be changed through it.
    XpIniElement* element = dict ? dict->GetEntry(key) : nullptr;
    return element != nullptr && element->GetType() == kXpIniTypeDict ? static_cast<XpIniDict*>(element) : nullptr;
}

// The entries waiting in a label file, by target folder.
std::map<XpStringT<char>, std::vector<WaitingEntry>> ReadWaiting(const XpIniDict* root)
{
    std::map<XpStringT<char>, std::vector<WaitingEntry>> waiting;
    const XpIniDict* section = SubDict(root, kWaitingKey);
    if (section == nullptr)
        return waiting;
    for (const XpStringT<char>& folder : section->GetKeys()) {
        const XpIniDict* entries = SubDict(section, folder);
        if (entries == nullptr)
            continue;
        // The folder gets its list here, so it appears in the result even if none of its entries
        // can be read.
        std::vector<WaitingEntry>& list = waiting[folder];
        for (const XpStringT<char>& name : entries->GetKeys()) {
            WaitingEntry entry;
            entry.value = ValueOf(entries, name, name);
            if (!entry.value.present)
                continue;
            // What the target held when the entry was left waiting, as recorded beside it; absent
            // if nothing was recorded. FateOf compares it with the target's present entry.
            entry.was = ValueOf(SubDict(entries, name), kWasKey, name);
            list.push_back(entry);
        }
    }
    return waiting;
}

// Takes the waiting entry of `name` for the target folder out of the label
// file's root (and what is left empty with it). False when there was none.
bool RemoveWaiting(XpIniDict* root, const XpStringT<char>& folder, const XpStringT<char>& name)
{
    XpIniDict* section = SubDict(root, kWaitingKey);
    XpIniDict* entries = SubDict(section, folder);
    if (entries == nullptr || entries->GetEntry(name) == nullptr)
        return false;
    (void)entries->RemoveEntry(name);
    // Emptied levels are removed from the inside out: first the folder, then the section, which
    // can become empty only through that.
    if (entries->GetKeys().empty())
        (void)section->RemoveEntry(folder);
    if (section->GetKeys().empty())
        (void)root->RemoveEntry(kWaitingKey);
    return true;
}

WaitingFate FateOf(const XpIniDict* target, const XpStringT<char>& folder, const WaitingEntry& entry)
{
    // As long as the picture has not arrived in the target folder, there is nothing to apply the
    // entry to.
    if (!XpFileExists(XpJoinPath(folder, entry.value.name)))
        return WaitingFate::kWaits;
    const EntryValue current = ValueOf(target, entry.value.name, entry.value.name);
    if (SameValue(current, entry.value))
        return WaitingFate::kSettled;
    // The entry applies only if the target has none or still holds the earlier value. With was at
    // 2 stars and 4 waiting, a target at 2 is changed, while one at 5 was set by someone since and
    // stays; the waiting entry is then done with.
    return !current.present || SameValue(current, entry.was) ? WaitingFate::kApply : WaitingFate::kSettled;
}

// The folder of a label file, as waiting entries name it: without a
// trailing '/'.
XpStringT<char> FolderOfLabels(const XpStringT<char>& labelPath)
{
    std::string folder = XpGetDirectoryPath(labelPath).GetBuffer();
    // The size test keeps the root folder as "/" instead of an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return XpStringT<char>(folder.c_str());
}

bool IsRegularFile(const XpStringT<char>& path)
{
    // Decided by opening it, so a file that cannot be opened answers false as well.
    const int fd = XpOpenRegularFile(path.GetBuffer());
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Replaces the file by the bytes in one step; a failure leaves it as it was.
int32_t WriteFileBytes(const XpStringT<char>& path, const std::string& bytes)
{
    XpReplacementFile file;
    int32_t status = file.Create(path.GetBuffer());
    if (status != 0)
        return status;
    // Written through the stream and closed here, so that a full disk is
    // told as such (the write's tail fails only as the file is closed).
    XpFile* out = nullptr;
    status = file.OpenStream(&out);
    if (status == 0 && !bytes.empty())
        status = out->Write(bytes.data(), bytes.size(), nullptr);
    // Closed here only after a successful write, because the result of closing is then part of the
    // outcome.
    const int32_t closed = status == 0 ? out->Close() : 0;
    if (status == 0)
        status = closed;
    // Commit is reached only if every step before it succeeded; an error returns first, with the
    // old file still in place.
    return status != 0 ? status : file.Commit();
}

namespace {

// Atomic because a load may read it on one thread while another sets it.
std::atomic<void (*)(const XpStringT<char>&)> g_settleHook{nullptr};

int32_t LoadOnce(const XpStringT<char>& path, XpIniDict* dict)
{
    // A label file that does not exist is an empty one, not an error, and whatever the dictionary
    // held before is cleared.
    if (!XpFileExists(path)) {
        dict->RemoveAll();
        // Something in its place that is no file (a folder, a link to
        // nothing) is never replaced.
        struct stat st = {};
        // lstat does not follow links, so a link whose target is missing is found here, although
        // the existence test reported nothing.
        return ::lstat(path.GetBuffer(), &st) == 0 ? kXpIniErrBadDocument : 0;
    }
    const int32_t status = dict->LoadSkippingMalformedNames(path.GetBuffer());
    if (status == kXpFileErrNotFound) {
        // Removed meanwhile.
        dict->RemoveAll();
        return 0;
    }
    return status;
}

}  // namespace

// Called in place of the wait in LoadLabelFile; null brings the wait back.
void SetSettleHook(void (*hook)(const XpStringT<char>& path)) { g_settleHook.store(hook); }

int32_t LoadLabelFile(const XpStringT<char>& path, XpIniDict* dict)
{
    const int32_t status = LoadOnce(path, dict);
    // Only a regular file with unreadable content is worth a second try, as another program may be
    // in the middle of writing it. A folder or a dangling link gives the same status but would not
    // change by waiting.
    if (status != kXpIniErrBadDocument || !IsRegularFile(path))
        return status;
    // Loaded once into a local, so that the pointer tested is the one called.
    if (auto* hook = g_settleHook.load())
        hook(path);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    // The second result stands, whatever it is, so a file that is really damaged costs one wait
    // and no more.
    return LoadOnce(path, dict);
}


// The pointer owns the dictionary and hands it back through Delete, the counterpart of Create,
// instead of a plain delete.
FileDict NewDict() { return FileDict(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); }); }
}  // namespace bclabels
