#include "browser/labels/BcLabelPairing.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "browser/folder/BcFolderChanges.h"
#include "browser/labels/BcLabelLocks.h"
#include "platform/files/XpPath.h"

namespace bclabels {

namespace {

std::string_view Key(const XpStringT<char>& text) { return {text.GetBuffer(), size_t(text.Length())}; }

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

bool WriteSince(XpIniDict* entry, int64_t since)
{
    (void)entry->RemoveEntry("Since");
    return entry->AddEntry("Since", kXpIniTypeInt, since) == 0;
}

// The waiting entries' section; made when there is none and `make` asks
// for it. One that is no dictionary holds nothing to wait for: it goes
// (*changed). Null when there is none, or it cannot be made.
XpIniDict* AwayOf(XpIniDict* dict, bool make, bool* changed, bool* failed)
{
    const XpIniElement* element = dict->GetEntry(kAwayKey);
    if (element != nullptr && element->GetType() != kXpIniTypeDict) {
        (void)dict->RemoveEntry(kAwayKey);
        *changed = true;
    }
    if (XpIniDict* away = SubDict(dict, kAwayKey))
        return away;
    if (!make)
        return nullptr;
    XpIniDict* away = nullptr;
    if (dict->AddEntry(kAwayKey, kXpIniTypeDict, 0) != 0 || (away = SubDict(dict, kAwayKey)) == nullptr)
        *failed = true;
    *changed = true;
    return away;
}

// Puts an entry among the waiting ones, bound to its picture (value.seen):
// the name it had, and since when it waits. Under its file's key, or one
// after it where another entry of that file waits: the key it took.
XpStringT<char> PutAway(XpIniDict* away, EntryValue value, const XpStringT<char>& name, int64_t since, bool* failed)
{
    const std::string file = std::to_string(value.seen.stamp.device) + ":" + std::to_string(value.seen.stamp.inode);
    XpStringT<char> key(file.c_str());
    for (int n = 2; away->GetEntry(key) != nullptr; ++n) key = XpStringT<char>((file + "#" + std::to_string(n)).c_str());
    value.name = key;
    value.mark = FileMark();
    value.present = true;
    if (!Apply(away, value, failed))
        return key;
    XpIniDict* stored = SubDict(away, key);
    XpIniElement* text = nullptr;
    if (stored == nullptr || stored->AddEntry("Name", kXpIniTypeString, 0) != 0 ||
        (text = stored->GetEntry("Name")) == nullptr || text->SetString(name.GetBuffer()) != 0 ||
        !WriteSince(stored, since))
        *failed = true;
    return key;
}

// What the folder's pictures are, in a few characters: their names and
// files, in any order.
std::string ListingDigest(const std::vector<ListedPicture>& listed)
{
    uint64_t sum = 0, mixed = 0;
    for (const ListedPicture& file : listed) {
        const std::string line = std::string(file.name.GetBuffer()) + '\n' + std::to_string(file.stamp.device) + ' ' +
                                 std::to_string(file.stamp.inode) + ' ' + std::to_string(file.stamp.size) + ' ' +
                                 std::to_string(file.stamp.modifiedNs) + ' ' + std::to_string(file.stamp.changedNs);
        const uint64_t hash = std::hash<std::string>()(line);
        sum += hash;
        mixed ^= hash * 0x9E3779B97F4A7C15u;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%zu %016llx %016llx", listed.size(), static_cast<unsigned long long>(sum),
                  static_cast<unsigned long long>(mixed));
    return text;
}

}  // namespace

SeenFile SeenNow(const XpStringT<char>& path, const SeenFile& before)
{
    const BcFileStamp stamp = BcStampOfFile(path);
    if (!stamp.IsKnown())
        return SeenFile();
    if (before.looked && before.stamp.SameFile(stamp)) {
        SeenFile seen = before;
        seen.stamp = stamp;
        return seen;
    }
    return BcLookAtPicture(path, stamp);
}

bool IsPictureAt(const XpIniDict* dict, const XpStringT<char>& folder, const XpStringT<char>& name,
                 const BcPictureSeen& picture)
{
    if (!picture.Known())
        return true;
    const XpStringT<char> path = XpJoinPath(folder, name);
    const BcFileStamp file = BcStampOfFile(path);
    if (!file.IsKnown())
        return true;
    if (!BcSamePicture::Is(picture, true, path, file))
        return false;
    if (picture.stamp.SameFile(file))
        return true;
    for (const XpStringT<char>& key : dict->GetKeys())
        if (key != name && key != kWaitingKey && key != kAwayKey && SeenOf(SubDict(dict, key)).stamp.SameFile(file))
            return false;
    return true;
}

bool LayForPicture(XpIniDict* dict, const XpStringT<char>& folder, const EntryValue& value, int64_t now,
                   bool* failed, XpStringT<char>* awayKey)
{
    XpIniDict* away = nullptr;
    const auto lay = [&](XpIniDict* within, const XpStringT<char>& key) {
        if (awayKey != nullptr && within == away) *awayKey = key;
        EntryValue laid = value;
        laid.name = key;
        laid.mark = FileMark();
        laid.seen = SeenFile();
        return Apply(within, Over(ValueOf(within, key, key), laid), failed);
    };
    const BcPictureSeen& picture = value.picture;
    if (!picture.Known())
        return lay(dict, value.name);
    bool changed = false;
    away = AwayOf(dict, false, &changed, failed);
    std::vector<XpStringT<char>> names;
    for (const XpStringT<char>& key : dict->GetKeys())
        if (key != kWaitingKey && key != kAwayKey) names.push_back(key);
    const auto saw = [&](const XpIniDict* within, const XpStringT<char>& key, bool byImage) {
        return BcSamePicture::SameSighting(picture, SeenOf(SubDict(within, key)), byImage);
    };
    // The entry that saw the picture's very file: its own name's, then one
    // under another name or waiting (a copy of the picture given the name
    // since has an entry of its own); then one that saw its image, under
    // its own name or waiting.
    if (saw(dict, value.name, false))
        return lay(dict, value.name) || changed;
    for (const XpStringT<char>& key : names)
        if (saw(dict, key, false))
            return lay(dict, key) || changed;
    const std::vector<XpStringT<char>> waiting = away != nullptr ? away->GetKeys() : std::vector<XpStringT<char>>();
    for (const XpStringT<char>& key : waiting)
        if (saw(away, key, false))
            return lay(away, key) || changed;
    if (saw(dict, value.name, true))
        return lay(dict, value.name) || changed;
    for (const XpStringT<char>& key : waiting)
        if (saw(away, key, true))
            return lay(away, key) || changed;
    // One that saw the picture's very file, written in place since, unless
    // it tells another moment taken (another picture's new file given the
    // number the picture's file freed).
    for (const XpStringT<char>& key : names) {
        const BcPictureSeen seen = SeenOf(SubDict(dict, key));
        if (BcSamePicture::SameObject(seen.stamp, picture.stamp) &&
            !BcSamePicture::MomentsDisagree(seen.taken, picture.taken) &&
            BcSamePicture::SameObject(BcStampOfFile(XpJoinPath(folder, key)), picture.stamp))
            return lay(dict, key) || changed;
    }
    // No entry knows its picture yet: it gets one of its own, which the
    // folder's settling puts where the picture is.
    EntryValue own = Over(EntryValue(), value);
    if (!own.present || (away = AwayOf(dict, true, &changed, failed)) == nullptr)
        return changed;
    own.seen = picture;
    const XpStringT<char> key = PutAway(away, own, value.name, now, failed);
    if (awayKey != nullptr) *awayKey = key;
    return true;
}

bool ListedAsSettled(const XpIniDict* dict, const XpStringT<char>& folder)
{
    const XpIniElement* away = dict->GetEntry(kAwayKey);
    if (away == nullptr)
        return true;
    const XpIniElement* listed = away->GetType() == kXpIniTypeDict
                                     ? static_cast<const XpIniDict*>(away)->GetEntry(kListedKey)
                                     : nullptr;
    XpStringT<char> text;
    std::vector<ListedPicture> pictures;
    return listed != nullptr && listed->GetType() == kXpIniTypeString && listed->GetString(&text) == 0 &&
           ListPictures(folder, &pictures) && text == XpStringT<char>(ListingDigest(pictures).c_str());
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
    std::vector<BcSamePicture::File> files(listed.size());
    std::unordered_map<std::string_view, size_t> byName;
    std::unordered_multimap<uint64_t, size_t> byInode;
    byName.reserve(listed.size());
    byInode.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        files[i] = {listed[i].name, XpJoinPath(folder, listed[i].name), listed[i].stamp,
                    !Arriving(folder, listed[i].name)};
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
        return std::any_of(first, last, [&](const auto& at) { return stamp.SameFile(listed[at.second].stamp); });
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
            if (const auto hint = hints->files.find(key); hint != hints->files.end() && hint->second.Known())
                entry.value.seen = hint->second;
        entries.push_back(entry);
    }
    XpIniDict* away = AwayOf(dict, false, &result.changed, failed);
    if (away != nullptr) {
        std::vector<Candidate> waiting;
        for (const XpStringT<char>& key : away->GetKeys()) {
            if (key == kListedKey)
                continue;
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
            // A time ahead of the clock (set wrong, or by another machine)
            // counts from now.
            if (entry.since > now) {
                entry.since = now;
                if (!WriteSince(SubDict(away, key), now))
                    *failed = true;
                result.changed = true;
            }
            waiting.push_back(entry);
        }
        // Of two waiting for one picture, the latest to wait comes first.
        std::stable_sort(waiting.begin(), waiting.end(),
                         [](const Candidate& a, const Candidate& b) { return a.since > b.since; });
        entries.insert(entries.end(), waiting.begin(), waiting.end());
    }

    // Each entry to its picture's file, by the rule of BcSamePicture. An
    // entry under a name comes before one that waits; the name stands in
    // only for one that belongs to no file by a move's mark and whose name
    // the browser did not see empty.
    std::vector<BcSamePicture::Holder> holders(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        const Candidate& entry = entries[e];
        holders[e].name = entry.away ? XpStringT<char>() : entry.key;
        holders[e].seen = entry.value.seen;
        holders[e].nameMayTell =
            !entry.away && !entry.value.mark.Known() && (hints == nullptr || hints->left.count(entry.key) == 0);
    }
    BcSamePicture same;
    const std::vector<size_t> paired = same.Pair(holders, files);
    for (size_t e = 0; e < entries.size(); ++e) {
        const size_t i = paired[e];
        if (i == BcSamePicture::kNone)
            continue;
        Candidate& entry = entries[e];
        entry.placed = true;
        entry.place = listed[i].name;
        // The picture as its file is now: as seen, where the file did not
        // change since (its status neither: a tag rewritten in place with
        // the file's time kept); else as looked at (once a file).
        const SeenFile& seen = entry.value.seen;
        entry.seen = seen.looked && seen.stamp == listed[i].stamp ? seen : same.Look(i);
        entry.seen.stamp = listed[i].stamp;
    }

    // Every entry that moves leaves its place first (a swap or a chain
    // moves them all at once); then each goes where its picture is, or waits.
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
            if ((away = AwayOf(dict, true, &result.changed, failed)) == nullptr)
                return result;
            PutAway(away, entry.value, entry.key, now, failed);
            continue;
        }
        EntryValue value = entry.value;
        value.name = entry.place;
        value.seen = entry.seen;
        if (entry.place == entry.key && !entry.away) {
            // It stays as it is written; only the picture it saw is brought up to date.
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
        keys.erase(std::remove(keys.begin(), keys.end(), XpStringT<char>(kListedKey)), keys.end());
        if (keys.size() > kMostAway) {
            std::vector<std::pair<int64_t, XpStringT<char>>> ages;
            ages.reserve(keys.size());
            for (const XpStringT<char>& key : keys) ages.emplace_back(SinceOf(SubDict(away, key)), key);
            std::sort(ages.begin(), ages.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = 0; i + kMostAway < ages.size(); ++i) (void)away->RemoveEntry(ages[i].second);
            keys.resize(kMostAway);
            result.changed = true;
        }
        if (keys.empty()) {
            (void)dict->RemoveEntry(kAwayKey);
            result.changed = true;
        } else {
            // What the pictures were as the entries were left waiting.
            const XpStringT<char> digest(ListingDigest(listed).c_str());
            XpStringT<char> text;
            const XpIniElement* was = away->GetEntry(kListedKey);
            if (was == nullptr || was->GetType() != kXpIniTypeString || was->GetString(&text) != 0 || text != digest) {
                (void)away->RemoveEntry(kListedKey);
                XpIniElement* member = nullptr;
                if (away->AddEntry(kListedKey, kXpIniTypeString, 0) != 0 ||
                    (member = away->GetEntry(kListedKey)) == nullptr || member->SetString(digest.GetBuffer()) != 0)
                    *failed = true;
                result.changed = true;
            }
        }
    }
    return result;
}

}  // namespace bclabels
