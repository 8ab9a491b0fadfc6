// Which entry of a label file belongs to which picture of its folder: by the
// picture's file first, by name only where no file says otherwise. A visit
// and the folder's follow settle the label file with it, each on the folder
// as it is listed then.

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "browser/folder/BcFolderChanges.h"
#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelLocks.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpPath.h"

namespace bclabels {

namespace {

std::string_view Key(const XpStringT<char>& text) { return {text.GetBuffer(), size_t(text.Length())}; }

// A waiting entry's key: its file, as the device and inode of its stamp.
XpStringT<char> AwayKeyOf(const BcFileStamp& stamp)
{
    return XpStringT<char>((std::to_string(stamp.device) + ":" + std::to_string(stamp.inode)).c_str());
}

// An entry of the label file, under a name or waiting, and where it goes.
struct Candidate {
    XpStringT<char> key;  // its name, or its key among the waiting entries
    bool away = false;
    EntryValue value;
    int64_t since = 0;  // a waiting entry's: since when it waits
    bool placed = false;
    XpStringT<char> place;  // the name of its picture's file now
    SeenFile seen;          // that file
};

int64_t SinceOf(const XpIniDict* entry)
{
    const XpIniElement* since = entry ? entry->GetEntry("Since") : nullptr;
    int64_t value = 0;
    if (since == nullptr || since->GetType() != kXpIniTypeInt || since->GetInt64(&value) != 0)
        return 0;
    return value;
}

// Puts an entry among the waiting ones, bound to its file (value.seen): the
// name it had, and since when it waits.
void PutAway(XpIniDict* away, EntryValue value, const XpStringT<char>& name, int64_t since, bool* failed)
{
    const XpStringT<char> key = AwayKeyOf(value.seen.stamp);
    (void)away->RemoveEntry(key);
    value.name = key;
    value.mark = FileMark();
    value.present = true;
    if (!Apply(away, value, failed))
        return;
    XpIniDict* stored = SubDict(away, key);
    XpIniElement* text = nullptr;
    if (stored == nullptr || stored->AddEntry("Name", kXpIniTypeString, 0) != 0 ||
        (text = stored->GetEntry("Name")) == nullptr || text->SetString(name.GetBuffer()) != 0 ||
        stored->AddEntry("Since", kXpIniTypeInt, since) != 0)
        *failed = true;
}

// The waiting entries' dictionary, made when there is none; null when it
// cannot be.
XpIniDict* AwayOf(XpIniDict* dict, bool* failed)
{
    if (XpIniDict* away = SubDict(dict, kAwayKey))
        return away;
    XpIniDict* away = nullptr;
    if (dict->AddEntry(kAwayKey, kXpIniTypeDict, 0) != 0 || (away = SubDict(dict, kAwayKey)) == nullptr)
        *failed = true;
    return away;
}

// The same file, whatever was written into it since.
bool SameFileObject(const BcFileStamp& a, const BcFileStamp& b)
{
    return a.IsKnown() && b.IsKnown() && a.device == b.device && a.inode == b.inode;
}

}  // namespace

XpStringT<char> TakenOfFile(const XpStringT<char>& path)
{
    XpImagePropertyReader reader;
    if (!reader.Open(path) || reader.GetHelper() == nullptr)
        return {};
    return reader.GetHelper()->GetCaptureTime();
}

SeenFile SeenNow(const XpStringT<char>& path, const SeenFile& before)
{
    SeenFile seen;
    seen.stamp = BcStampOfFile(path);
    if (!seen.stamp.IsKnown())
        return SeenFile();
    seen.taken = before.Known() && before.stamp.SameFile(seen.stamp) && !before.taken.IsEmpty() ? before.taken
                                                                                                : TakenOfFile(path);
    return seen;
}

bool IsPictureAt(const XpStringT<char>& path, const BcFileStamp& picture)
{
    if (!picture.IsKnown())
        return true;
    const BcFileStamp file = BcStampOfFile(path);
    return !file.IsKnown() || SameFileObject(file, picture);
}

bool LayForPicture(XpIniDict* dict, const XpStringT<char>& folder, const EntryValue& value, int64_t now,
                   bool* failed)
{
    const auto lay = [&](XpIniDict* within, const XpStringT<char>& key) {
        EntryValue laid = value;
        laid.name = key;
        laid.mark = FileMark();
        laid.seen = SeenFile();
        return Apply(within, Over(ValueOf(within, key, key), laid), failed);
    };
    if (!value.picture.IsKnown())
        return lay(dict, value.name);
    // The entry that saw that very file, under a name or waiting; else the
    // one under the name the file has now (written since it was read).
    XpIniDict* away = SubDict(dict, kAwayKey);
    std::vector<XpStringT<char>> names;
    for (const XpStringT<char>& key : dict->GetKeys())
        if (key != kWaitingKey && key != kAwayKey) names.push_back(key);
    for (const XpStringT<char>& key : names)
        if (value.picture.SameFile(SeenOf(SubDict(dict, key)).stamp))
            return lay(dict, key);
    if (away != nullptr)
        for (const XpStringT<char>& key : away->GetKeys())
            if (value.picture.SameFile(SeenOf(SubDict(away, key)).stamp))
                return lay(away, key);
    for (const XpStringT<char>& key : names)
        if (SameFileObject(BcStampOfFile(XpJoinPath(folder, key)), value.picture) &&
            SameFileObject(SeenOf(SubDict(dict, key)).stamp, value.picture))
            return lay(dict, key);
    // No entry knows its file yet: it gets one of its own, which the folder's
    // settling puts where the file is.
    EntryValue own = Over(EntryValue(), value);
    if (!own.present || (away = AwayOf(dict, failed)) == nullptr)
        return false;
    own.seen.stamp = value.picture;
    PutAway(away, own, value.name, now, failed);
    return true;
}

bool ListPictures(const XpStringT<char>& folder, std::vector<ListedPicture>* listed)
{
    std::vector<BcListedFile> files;
    listed->clear();
    if (!BcListFolderPictures(folder, &files))
        return false;
    listed->reserve(files.size());
    for (const BcListedFile& file : files) listed->push_back({XpGetFileName(file.path), file.stamp});
    return true;
}

Pairing PairWithFiles(XpIniDict* dict, const XpStringT<char>& folder, const std::vector<ListedPicture>& listed,
                      int64_t now, const PairHints* hints, bool* failed)
{
    Pairing result;
    std::unordered_map<std::string_view, size_t> byName;
    std::unordered_multimap<uint64_t, size_t> byInode;
    byName.reserve(listed.size());
    byInode.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        byName.emplace(Key(listed[i].name), i);
        if (listed[i].stamp.IsKnown()) byInode.emplace(listed[i].stamp.inode, i);
    }
    // A name listed whose file was gone when looked at (renamed meanwhile):
    // its entry stays as it is, until a listing tells where its file is.
    const auto vanished = [&](const XpStringT<char>& name) {
        const auto found = byName.find(Key(name));
        return found != byName.end() && !listed[found->second].stamp.IsKnown();
    };

    const auto isListed = [&](const BcFileStamp& stamp) {
        const auto [first, last] = byInode.equal_range(stamp.inode);
        for (auto it = first; it != last; ++it)
            if (stamp.SameFile(listed[it->second].stamp))
                return true;
        return false;
    };

    std::vector<Candidate> entries;
    for (const XpStringT<char>& key : dict->GetKeys()) {
        if (key == kWaitingKey || key == kAwayKey)
            continue;
        Candidate entry;
        entry.key = key;
        entry.value = ValueOf(dict, key, key);
        // One of a picture this process brings in is settled by that move.
        if (!entry.value.present || Arriving(folder, key) || vanished(key))
            continue;
        // What the browser saw leave the name tells an entry that knows no
        // file of its own where its picture went.
        if (hints != nullptr && (!entry.value.seen.Known() || !isListed(entry.value.seen.stamp)))
            if (const auto hint = hints->files.find(key); hint != hints->files.end() && hint->second.IsKnown()) {
                if (!entry.value.seen.Known() || !entry.value.seen.stamp.SameFile(hint->second))
                    entry.value.seen.taken = XpStringT<char>();
                entry.value.seen.stamp = hint->second;
            }
        entries.push_back(entry);
    }
    XpIniDict* away = SubDict(dict, kAwayKey);
    if (away != nullptr)
        for (const XpStringT<char>& key : away->GetKeys()) {
            Candidate entry;
            entry.key = key;
            entry.away = true;
            entry.value = ValueOf(away, key, key);
            entry.since = SinceOf(SubDict(away, key));
            // One that names no file, or has waited its time, goes.
            if (!entry.value.present || !entry.value.seen.Known() || now - entry.since > kAwayDays * 86400) {
                (void)away->RemoveEntry(key);
                result.changed = true;
                continue;
            }
            entries.push_back(entry);
        }

    // By file first: the listed file that is the entry's file (under its
    // own name, where it is listed twice) is its picture. Of two entries of
    // one file, the one under its name wins, then one under a name, then
    // the latest to wait.
    std::vector<int64_t> holder(listed.size(), -1);
    const auto rank = [&](const Candidate& entry, size_t file) {
        return !entry.away && entry.key == listed[file].name ? 0 : entry.away ? 2 : 1;
    };
    for (size_t e = 0; e < entries.size(); ++e) {
        const Candidate& entry = entries[e];
        if (!entry.value.seen.Known())
            continue;
        size_t best = listed.size();
        const auto [first, last] = byInode.equal_range(entry.value.seen.stamp.inode);
        for (auto it = first; it != last; ++it) {
            const size_t i = it->second;
            if (!entry.value.seen.stamp.SameFile(listed[i].stamp) || Arriving(folder, listed[i].name))
                continue;
            if (best == listed.size() || (!entry.away && listed[i].name == entry.key))
                best = i;
        }
        if (best == listed.size())
            continue;
        const int64_t held = holder[best];
        if (held < 0 || rank(entry, best) < rank(entries[size_t(held)], best) ||
            (rank(entry, best) == 2 && rank(entries[size_t(held)], best) == 2 &&
             entry.since > entries[size_t(held)].since))
            holder[best] = int64_t(e);
    }
    for (size_t i = 0; i < listed.size(); ++i)
        if (holder[i] >= 0) {
            Candidate& entry = entries[size_t(holder[i])];
            entry.placed = true;
            entry.place = listed[i].name;
            entry.seen.stamp = listed[i].stamp;
            entry.seen.taken = entry.value.seen.taken;
        }

    // A name whose file is no entry's keeps its own entry: its picture
    // rewritten by an editor, or an entry that never saw a file. But where
    // the entry's file is gone and both files tell when their pictures were
    // taken, they must agree: a new card's picture under the name of one
    // put in the Trash is another picture.
    for (Candidate& entry : entries) {
        // One that belongs to a file by its mark (a move's, on its way) goes
        // only with that file; the move or the visit settles it.
        if (entry.away || entry.placed || entry.value.mark.Known())
            continue;
        const auto found = byName.find(Key(entry.key));
        if (found == byName.end() || holder[found->second] >= 0 || Arriving(folder, entry.key) ||
            !listed[found->second].stamp.IsKnown() ||
            (hints != nullptr && hints->left.count(entry.key) != 0))
            continue;
        const ListedPicture& file = listed[found->second];
        SeenFile seen;
        seen.stamp = file.stamp;
        if (entry.value.seen.Known()) {
            seen.taken = TakenOfFile(XpJoinPath(folder, file.name));
            if (!entry.value.seen.taken.IsEmpty() && !seen.taken.IsEmpty() && seen.taken != entry.value.seen.taken)
                continue;
        }
        holder[found->second] = &entry - entries.data();  // no other entry may come here
        entry.placed = true;
        entry.place = entry.key;
        entry.seen = seen;
    }

    // An entry learns when its picture was taken as it first sees its file
    // (a later file under its name is told from an edit of its picture by
    // that); a file that tells none is not asked again while it stays.
    for (Candidate& entry : entries)
        if (entry.placed && entry.seen.taken.IsEmpty() &&
            (entry.away || entry.place != entry.key || !entry.value.seen.Known() ||
             !entry.value.seen.stamp.SameFile(entry.seen.stamp)))
            entry.seen.taken = TakenOfFile(XpJoinPath(folder, entry.place));

    // Every entry that moves leaves its place first (a swap or a chain
    // moves them all at once); then each goes where its file is, or waits.
    const auto stays = [](const Candidate& entry) {
        return entry.away ? !entry.placed : entry.placed ? entry.place == entry.key : entry.value.mark.Known();
    };
    for (const Candidate& entry : entries) {
        if (entry.away || stays(entry))
            continue;
        (void)dict->RemoveEntry(entry.key);
        result.changed = true;
    }
    for (const Candidate& entry : entries) {
        if (!entry.placed) {
            if (stays(entry))
                continue;
            result.away.push_back(entry.key);
            // One that never saw a file cannot find it again: it goes.
            if (!entry.value.seen.Known()) {
                result.dropped.push_back(entry.key);
                continue;
            }
            if ((away = AwayOf(dict, failed)) == nullptr)
                return result;
            PutAway(away, entry.value, entry.key, now, failed);
            continue;
        }
        EntryValue value = entry.value;
        value.name = entry.place;
        value.seen = entry.seen;
        if (entry.place == entry.key && !entry.away) {
            // It stays as it is written; only the file it saw is brought up to date.
            if (XpIniDict* stored = SubDict(dict, entry.key))
                result.changed = ApplySeen(stored, entry.seen, failed) || result.changed;
            continue;
        }
        (void)Apply(dict, value, failed);
        result.changed = true;
        if (entry.away) {
            (void)away->RemoveEntry(entry.key);
            result.returned.push_back(entry.place);
        } else {
            result.moved.emplace_back(entry.key, entry.place);
        }
    }

    // The waiting entries are bounded: the oldest go first.
    if (away != nullptr) {
        std::vector<XpStringT<char>> keys = away->GetKeys();
        if (keys.size() > kMostAway) {
            std::vector<std::pair<int64_t, XpStringT<char>>> ages;
            ages.reserve(keys.size());
            for (const XpStringT<char>& key : keys) ages.emplace_back(SinceOf(SubDict(away, key)), key);
            std::sort(ages.begin(), ages.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = 0; i + kMostAway < ages.size(); ++i) (void)away->RemoveEntry(ages[i].second);
            result.changed = true;
        }
        if (away->GetKeys().empty()) {
            (void)dict->RemoveEntry(kAwayKey);
            result.changed = true;
        }
    }
    return result;
}

}  // namespace bclabels
