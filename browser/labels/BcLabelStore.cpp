#include "browser/labels/BcLabelStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>

#include "browser/core/BcFileStamp.h"
#include "browser/database/BcFolderFileList.h"
#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelLocks.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

using namespace bclabels;

uint8_t BcLabelStore::ToFileBits(uint8_t label)
{
    label &= kLabelMask;
    return static_cast<uint8_t>((label & 0x03) | ((label & 0x08) >> 1) | ((label & 0x04) << 1));
}

uint8_t BcLabelStore::FromFileBits(uint8_t stored) { return ToFileBits(stored); }

BcLabelStore* BcLabelStore::GetInstance()
{
    // One object for the whole run: a caller that still holds the pointer
    // after DeleteInstance finds an empty store, never freed memory.
    static BcLabelStore* store = new BcLabelStore();
    XpSingleLock lock(&g_labelLock);
    if (!store->m_exists) {
        store->m_exists = true;
        store->m_dict.reset();
        store->m_filePath = XpStringT<char>();
        store->m_changed.clear();
    }
    return store;
}

void BcLabelStore::DeleteInstance()
{
    BcLabelStore* store = GetInstance();
    std::lock_guard<std::recursive_mutex> file(store->m_fileLock);
    XpSingleLock lock(&g_labelLock);
    store->KeepPendingLocked();
    store->m_dict.reset();
    store->m_filePath = XpStringT<char>();
    store->m_changed.clear();
    store->m_exists = false;
}

void BcLabelStore::KeepPendingLocked()
{
    if (m_dict && !m_changed.empty() && !m_filePath.IsEmpty()) {
        Pending& pending = m_pending[m_filePath];
        pending.dict = std::move(m_dict);
        pending.changed = std::move(m_changed);
    }
    m_changed.clear();
}

void BcLabelStore::MarkChangedLocked(const XpStringT<char>& name, const Stored& before, bool force, uint8_t fields,
                                     const BcPictureSeen& picture)
{
    const auto known = m_changed.find(name);
    if (known == m_changed.end()) {
        Change change;
        change.serial = ++m_serial;
        change.before = before;
        change.force = force;
        change.fields = fields;
        change.picture = picture;
        m_changed[name] = change;
        return;
    }
    known->second.force = force;
    known->second.picture = picture;
    known->second.fields |= fields;
    // The user's latest change is written as it stands; what the file held
    // before it is read from the file if its write fails (until then what
    // was known before this copy's first change stands).
    known->second.serial = ++m_serial;
    known->second.conditional = false;
}

bool BcLabelStore::LayOver(XpIniDict* into, Pending* pending)
{
    bool superseded = false;
    for (auto change = pending->changed.begin(); change != pending->changed.end();) {
        const EntryValue value = ValueOf(pending->dict.get(), change->first, change->first);
        if (change->second.conditional) {
            const Stored current = StoredOf(ValueOf(into, change->first, change->first));
            const uint8_t fields = change->second.fields;
            if (!SameOn(current, StoredOf(value), fields) && !SameOn(current, change->second.before, fields)) {
                // Set there since this change was kept: the newer value stays.
                change = pending->changed.erase(change);
                superseded = true;
                continue;
            }
        }
        ++change;
    }
    return superseded;
}

void BcLabelStore::LayChanges(XpIniDict* into, const XpIniDict* from, const ChangeMap& changed,
                              const XpStringT<char>& folder)
{
    bool failed = false;
    for (const auto& [name, change] : changed) {
        EntryValue value = ValueOf(from, name, name);
        value.fields = change.fields;
        value.mark = FileMark();
        value.seen = SeenFile();  // the file the entry saw is what `into` says
        (void)Apply(into, Over(Shown(folder, ValueOf(into, name, name)), value), &failed);
    }
}

EntryValue BcLabelStore::ShownLocked(const XpStringT<char>& name) const
{
    const EntryValue raw = ValueOf(m_dict.get(), name, name);
    const EntryValue shown = Shown(XpGetDirectoryPath(m_filePath), raw);
    if (!shown.present)
        return shown;
    // The entry of a picture that left, which waits to go, is not that of
    // another file under the name.
    if (const auto left = m_left.find(m_filePath); left != m_left.end())
        if (const auto gone = left->second.gone.find(name);
            gone != left->second.gone.end() && LeftBehind(XpGetDirectoryPath(m_filePath), raw, gone->second)) {
            EntryValue none;
            none.name = name;
            return none;
        }
    return shown;
}

bool BcLabelStore::AdoptMerged(const XpStringT<char>& path, DictPtr merged, const std::vector<XpStringT<char>>& gone,
                               uint64_t goneUpTo, const std::vector<NamePair>& renamed,
                               const std::map<XpStringT<char>, uint64_t>& laid, std::vector<XpStringT<char>>* notSaved)
{
    XpSingleLock lock(&g_labelLock);
    std::map<XpStringT<char>, Unplaced> unplaced;
    if (const auto found = m_unplaced.find(path); found != m_unplaced.end()) {
        for (const XpStringT<char>& name : gone)
            if (const auto lost = found->second.find(name); lost != found->second.end()) {
                // One the file took with its picture is saved.
                if (const auto in = laid.find(name); in == laid.end() || in->second != 0)
                    unplaced.insert(*lost);
                found->second.erase(lost);
            }
        for (const auto& [name, serial] : laid)
            if (serial == 0)
                found->second.erase(name);
        if (found->second.empty())
            m_unplaced.erase(found);
    }
    // The changes the file took with their pictures are written.
    auto written = [&](ChangeMap* changed) {
        for (const auto& [name, serial] : laid)
            if (const auto change = changed->find(name);
                serial != 0 && change != changed->end() && change->second.serial == serial)
                changed->erase(change);
    };
    bool carried = false;
    // A renamed picture's change made before the rename was known (unsaved,
    // or one a write found no picture for) is its own: it goes with it to
    // its new name, under the members the user set there since. All are
    // taken from their old names first: a swap or a chain moves them at once.
    auto carry = [&](XpIniDict* dict, ChangeMap* changed) {
        struct Moving {
            XpStringT<char> to;
            Unplaced value;
            bool force = false;
        };
        std::vector<Moving> moving;
        for (const auto& [from, to] : renamed) {
            if (const auto change = changed->find(from); change != changed->end() && change->second.serial <= goneUpTo) {
                moving.push_back({to, Unplaced{StoredOf(ValueOf(dict, from, from)), change->second.fields, change->second.picture},
                                  change->second.force});
                changed->erase(change);
            } else if (const auto lost = unplaced.find(from); lost != unplaced.end()) {
                moving.push_back({to, lost->second, false});
                unplaced.erase(lost);
            }
        }
        for (const Moving& move : moving) {
            // What the user set under the new name since the move wins.
            const auto there = changed->find(move.to);
            const bool newer = there != changed->end() && there->second.serial > goneUpTo;
            const uint8_t fields = static_cast<uint8_t>(move.value.fields & ~(newer ? there->second.fields : 0));
            if (fields == 0)
                continue;
            EntryValue value = ValueFrom(move.to, move.value.value);
            value.fields = fields;
            bool failed = false;
            (void)Apply(dict, Over(ValueOf(dict, move.to, move.to), value), &failed);
            if (newer) {
                there->second.fields |= fields;
            } else {
                Change change;
                change.serial = ++m_serial;
                change.before = merged ? StoredOf(ValueOf(merged.get(), move.to, move.to)) : Stored();
                change.force = move.force;
                change.fields = fields;
                (*changed)[move.to] = change;
            }
            carried = true;
        }
    };
    auto forget = [&](ChangeMap* changed) {
        for (const XpStringT<char>& name : gone)
            if (const auto change = changed->find(name); change != changed->end() && change->second.serial <= goneUpTo)
                changed->erase(change);
    };
    if (m_exists && m_dict && m_filePath == path) {
        written(&m_changed);
        carry(m_dict.get(), &m_changed);
        forget(&m_changed);
        // What the file holds now, other copies' entries included, with the
        // changes not written yet.
        if (merged) {
            LayChanges(merged.get(), m_dict.get(), m_changed, XpGetDirectoryPath(path));
            m_dict = std::move(merged);
            // The file as this process last read or wrote it.
            m_loadedStamp = BcStampOfFile(path);
        }
    } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
        // Older unsaved values of names that left are out of date.
        written(&pending->second.changed);
        carry(pending->second.dict.get(), &pending->second.changed);
        forget(&pending->second.changed);
        if (pending->second.changed.empty())
            m_pending.erase(pending);
    }
    // What no picture took is given up: the user hears it was not saved.
    if (notSaved != nullptr)
        for (const auto& [name, value] : unplaced) notSaved->push_back(XpJoinPath(XpGetDirectoryPath(path), name));
    return carried;
}

void BcLabelStore::TellFindings(const XpStringT<char>& path, const OpenFindings& findings)
{
    bool settingAside = false;
    {
        XpSingleLock lock(&g_labelLock);
        const auto left = m_left.find(path);
        settingAside = left != m_left.end() && left->second.setAside;
    }
    if (findings.notAFile != nullptr)
        TellOnce(&m_toldUnreadable, findings.notAFile, path, path);
    else if (!findings.unreadable.IsEmpty() && !settingAside)  // the visit sets it aside, and says so
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", findings.unreadable);
    if (findings.newerKept)
        TellOnce(&m_toldNewerKept, "Warnings/FileBrowser/LabelsNotSavedNewerKept", path);
    for (const XpStringT<char>& left : findings.settle) Enqueue(left);
}

int32_t BcLabelStore::Open(const XpStringT<char>& folder)
{
    OpenFindings findings;
    int32_t status;
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        const XpStringT<char> path = XpJoinPath(folder, kFileName);
        // Read before the label lock is taken: a half-written file is given
        // a moment, and the window's ratings never wait for that.
        DictPtr loaded(XpIniDict::Create());
        const int32_t loadStatus = loaded ? LoadForOpen(path, loaded.get(), &findings) : kStatusNoFile;
        XpSingleLock lock(&g_labelLock);
        status = OpenLocked(folder, std::move(loaded), loadStatus, &findings);
    }
    TellFindings(XpJoinPath(folder, kFileName), findings);
    return status;
}

int32_t BcLabelStore::LoadForOpen(const XpStringT<char>& path, XpIniDict* dict, OpenFindings* findings)
{
    findings->stamp = BcStampOfFile(path);
    struct stat st = {};
    if (::lstat(path.GetBuffer(), &st) != 0)
        return kStatusNoFile;
    // Something that can never be read as a file: nothing is stored there,
    // and the user is told why.
    struct stat target = {};
    if (S_ISDIR(st.st_mode))
        findings->notAFile = "Warnings/FileBrowser/LabelFileIsAFolder";
    else if (S_ISLNK(st.st_mode) && ::stat(path.GetBuffer(), &target) != 0)
        findings->notAFile = "Warnings/FileBrowser/LabelFileLinksToNothing";
    else if (S_ISLNK(st.st_mode) && S_ISDIR(target.st_mode))
        findings->notAFile = "Warnings/FileBrowser/LabelFileIsAFolder";
    if (findings->notAFile != nullptr)
        return kXpIniErrBadDocument;
    const int32_t status = LoadLabelFile(path, dict);
    return status == 0 && !XpFileExists(path) ? kStatusNoFile : status;
}

int32_t BcLabelStore::OpenLocked(const XpStringT<char>& folder, DictPtr loaded, int32_t status,
                                 OpenFindings* findings)
{
    KeepPendingLocked();
    m_dict = std::move(loaded);
    // A folder left settles on the worker: the ratings written while their
    // pictures were not under their names go to their files' entries there.
    if (m_filePath != XpJoinPath(folder, kFileName))
        for (const auto& [path, names] : m_unplaced)
            if (path != XpJoinPath(folder, kFileName)) {
                Left& left = m_left[path];
                left.changed = true;
                left.serial = m_serial;
                ++left.version;
                findings->settle.push_back(path);
            }
    m_filePath = XpJoinPath(folder, kFileName);
    m_loadedStamp = findings->stamp;
    if (!m_dict)
        return kStatusNoFile;
    if (status != 0 && status != kStatusNoFile) {
        // Not a property list of ours: never written over (every write
        // reads the file again, and writes only into one that loads); the
        // folder's ratings and labels live in memory until then.
        m_dict->RemoveAll();
        findings->unreadable = m_filePath;
    }
    const auto pending = m_pending.find(m_filePath);
    if (pending != m_pending.end()) {
        // This session's changes that never reached the file (and those kept
        // from the last run), laid over what the file holds now.
        findings->newerKept = LayOver(m_dict.get(), &pending->second);
        LayChanges(m_dict.get(), pending->second.dict.get(), pending->second.changed, folder);
        m_changed = std::move(pending->second.changed);
        m_pending.erase(pending);
        if (status == kStatusNoFile && !m_changed.empty())
            status = 0;
    }
    return status;
}

void BcLabelStore::Flush() { (void)WriteIfDirty(); }

int32_t BcLabelStore::WriteIfDirty()
{
    XpStringT<char> path;
    {
        XpSingleLock lock(&g_labelLock);
        if (!m_exists || !m_dict || m_changed.empty())
            return 0;
        path = m_filePath;
    }
    return WritePath(path);
}

int32_t BcLabelStore::WritePath(const XpStringT<char>& path)
{
    if (FolderGone(path))
        return kStatusNoFile;
    // What waits to be dropped goes first: a change is laid over the entry
    // the name's picture has, never over one another picture left.
    (void)ApplyLeft(path);
    // One write of this file at a time, the snapshot taken in its turn: an
    // older snapshot never lands after a newer one.
    PathTurn turn(path);
    std::vector<EntryValue> values;
    ChangeMap written;
    {
        XpSingleLock lock(&g_labelLock);
        const XpIniDict* dict = nullptr;
        if (m_exists && m_dict && m_filePath == path) {
            if (m_changed.empty())
                return 0;
            dict = m_dict.get();
            written = m_changed;
        } else {
            // The folder was left meanwhile: its changes wait aside.
            const auto pending = m_pending.find(path);
            if (pending == m_pending.end() || pending->second.changed.empty())
                return 0;
            dict = pending->second.dict.get();
            written = pending->second.changed;
        }
        for (const auto& [name, change] : written) {
            EntryValue value = ValueOf(dict, name, name);
            value.mark = FileMark();  // the entry's mark is the file's to keep, where it still holds
            value.seen = SeenFile();  // and the file it saw is the one under the name then
            value.picture = change.picture;
            value.fields = change.fields;
            value.force = change.force;
            value.conditional = change.conditional;
            value.before = change.before;
            // A rating for a picture that left would stand under a name no
            // longer its; a cleared one takes nothing from anybody.
            value.needsPicture = value.fields != kAllFields || value.present;
            values.push_back(value);
        }
    }
    FileDict merged = NewDict();
    std::vector<XpStringT<char>> superseded;
    std::vector<XpStringT<char>> gone;
    MergeOptions options;
    options.gone = &gone;
    const int32_t status =
        merged ? MergeIntoFile(turn, path, values, &merged, options, &superseded) : kStatusNoFile;
    if (status != 0) {
        NoteBeforeFromFile(path, written);
        // A file that does not load is told as such, once (its folder's
        // visit told it already).
        if (status == kXpIniErrBadDocument)
            TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", path);
        else
            TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", path);
        return kStatusNoFile;
    }
    {
        XpSingleLock lock(&g_labelLock);
        // A change made while the file was written stays to be written; the
        // file now holds what this write put there.
        auto forget = [&](ChangeMap* changed) {
            for (const auto& [name, change] : written) {
                const auto still = changed->find(name);
                if (still == changed->end())
                    continue;
                if (still->second.serial == change.serial)
                    changed->erase(still);
                else
                    still->second.before = StoredOf(ValueOf(merged.get(), name, name));
            }
        };
        // A picture another program renamed meanwhile takes its change
        // along once the rename is known; one written under its name is
        // placed.
        auto unplace = [&](const ChangeMap& changed) {
            for (const EntryValue& value : values) {
                if (std::find(gone.begin(), gone.end(), value.name) == gone.end()) {
                    if (const auto lost = m_unplaced.find(path);
                        lost != m_unplaced.end() && lost->second.erase(value.name) > 0 && lost->second.empty())
                        m_unplaced.erase(lost);
                } else if (!changed.count(value.name)) {
                    m_unplaced[path][value.name] = Unplaced{StoredOf(value), value.fields, value.picture};
                }
            }
        };
        if (m_exists && m_dict && m_filePath == path) {
            forget(&m_changed);
            unplace(m_changed);
            // What the file holds now, other copies' entries included, with the
            // changes made while it was written.
            LayChanges(merged.get(), m_dict.get(), m_changed, XpGetDirectoryPath(path));
            m_dict.reset(merged.release());
        } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
            forget(&pending->second.changed);
            unplace(pending->second.changed);
            if (pending->second.changed.empty())
                m_pending.erase(pending);
        }
    }
    if (!superseded.empty())
        TellOnce(&m_toldNewerKept, "Warnings/FileBrowser/LabelsNotSavedNewerKept", path);
    // A picture whose name was empty when its rating was written waits for
    // the follow to tell where it went: the rating goes with it, and only a
    // rating no picture takes is told as not saved.
    return 0;
}

void BcLabelStore::NoteBeforeFromFile(const XpStringT<char>& path, const ChangeMap& tried)
{
    FileDict disk = NewDict();
    if (!disk || LoadLabelFile(path, disk.get()) != 0)
        return;
    XpSingleLock lock(&g_labelLock);
    ChangeMap* changed = nullptr;
    if (m_exists && m_dict && m_filePath == path)
        changed = &m_changed;
    else if (const auto pending = m_pending.find(path); pending != m_pending.end())
        changed = &pending->second.changed;
    if (changed == nullptr)
        return;
    for (const auto& [name, change] : tried) {
        const auto still = changed->find(name);
        // Only for the change tried, and once: a value another copy wrote
        // later is newer than it, not what it was made on.
        if (still == changed->end() || still->second.serial != change.serial || still->second.conditional ||
            still->second.beforeOf == change.serial)
            continue;
        still->second.before = StoredOf(ValueOf(disk.get(), name, name));
        still->second.beforeOf = change.serial;
    }
}

void BcLabelStore::KeepUnwritten(const XpStringT<char>& path,
                                 const std::vector<std::pair<XpStringT<char>, Change>>& changes,
                                 const std::vector<Stored>& values)
{
    XpSingleLock lock(&g_labelLock);
    XpIniDict* dict = nullptr;
    ChangeMap* changed = nullptr;
    if (m_exists && m_dict && m_filePath == path) {
        dict = m_dict.get();
        changed = &m_changed;
    } else {
        Pending& pending = m_pending[path];
        if (!pending.dict)
            pending.dict.reset(XpIniDict::Create());
        dict = pending.dict.get();
        changed = &pending.changed;
    }
    for (size_t i = 0; i < changes.size() && dict != nullptr; ++i) {
        bool failed = false;
        (void)Apply(dict, ValueFrom(changes[i].first, values[i]), &failed);
        Change change = changes[i].second;
        change.serial = ++m_serial;
        (*changed)[changes[i].first] = change;
    }
}

void BcLabelStore::FlushInBackground()
{
    XpStringT<char> path;
    {
        XpSingleLock lock(&g_labelLock);
        if (!m_exists || !m_dict || m_changed.empty())
            return;
        path = m_filePath;
    }
    Enqueue(path);
}

void BcLabelStore::Enqueue(const XpStringT<char>& path)
{
    std::lock_guard<std::mutex> queue(m_queueLock);
    if (std::find(m_queue.begin(), m_queue.end(), path) == m_queue.end())
        m_queue.push_back(path);
    if (!m_writerStarted) {
        // The store lives as long as the process: so does its worker.
        std::thread([this] { RunWriter(); }).detach();
        m_writerStarted = true;
    }
    m_queueChanged.notify_all();
}

void BcLabelStore::SetAndFlushInBackground(const XpStringT<char>& name, uint8_t rating, uint8_t label,
                                           bool keepClean, uint8_t fields, const BcPictureSeen& picture)
{
    (void)Set(name, rating, label, keepClean, fields, picture);
    FlushInBackground();
}

void BcLabelStore::PicturesLeft(const std::vector<XpStringT<char>>& gone,
                                const std::vector<std::pair<XpStringT<char>, XpStringT<char>>>& renamed,
                                const std::vector<BcPictureSeen>& goneStamps,
                                const std::vector<BcPictureSeen>& renamedStamps)
{
    std::set<XpStringT<char>> paths;
    {
        XpSingleLock lock(&g_labelLock);
        for (size_t i = 0; i < gone.size(); ++i) {
            const XpStringT<char>& picture = gone[i];
            const XpStringT<char> path = XpJoinPath(XpGetDirectoryPath(picture), kFileName);
            const XpStringT<char> name = XpGetFileName(picture);
            // The entry the picture had, and its file: until the entry went
            // to wait for that file, it shows under no other file of the name.
            Seen seen;
            if (m_exists && m_dict && m_filePath == path)
                seen = SeenOf(ValueOf(m_dict.get(), name, name));
            Left& left = m_left[path];
            if (i < goneStamps.size() && goneStamps[i].Known()) {
                seen.fileKnown = true;
                seen.file.size = goneStamps[i].stamp.size;
                seen.file.modifiedNs = goneStamps[i].stamp.modifiedNs;
                seen.stamp = goneStamps[i].stamp;
                left.hints[name] = goneStamps[i];
            }
            left.gone[name] = seen;
            left.serial = m_serial;
            ++left.version;
            paths.insert(path);
        }
        for (size_t i = 0; i < renamed.size(); ++i) {
            const auto& [from, to] = renamed[i];
            const XpStringT<char> path = XpJoinPath(XpGetDirectoryPath(from), kFileName);
            Left& left = m_left[path];
            left.renamed.emplace_back(XpGetFileName(from), XpGetFileName(to));
            // The renamed picture: as the caller saw it, else its file as it is now.
            const BcPictureSeen file = i < renamedStamps.size() && renamedStamps[i].Known()
                                           ? renamedStamps[i]
                                           : BcPictureSeen(BcStampOfFile(to));
            if (file.Known())
                left.hints[XpGetFileName(from)] = file;
            left.serial = m_serial;
            ++left.version;
            paths.insert(path);
        }
    }
    for (const XpStringT<char>& path : paths) Enqueue(path);
}

void BcLabelStore::PicturesChanged(const XpStringT<char>& folder, const std::vector<XpStringT<char>>& names)
{
    const XpStringT<char> path = XpJoinPath(folder, kFileName);
    {
        XpSingleLock lock(&g_labelLock);
        Left& left = m_left[path];
        left.changed = true;
        left.anyChanged = left.anyChanged || names.empty();
        for (const XpStringT<char>& name : names) left.changedNames.insert(XpGetFileName(name));
        left.serial = m_serial;
        ++left.version;
    }
    // Not handed to the worker: its settling would hold the file while the
    // follow's own try comes, and the arrivals' reader would read before it.
}

void BcLabelStore::PictureWritten(const XpStringT<char>& picture)
{
    const XpStringT<char> folder = XpGetDirectoryPath(picture);
    PicturesChanged(folder);
    Enqueue(XpJoinPath(folder, kFileName));
}

void BcLabelStore::SettleNow(const XpStringT<char>& folder) { (void)ApplyLeft(XpJoinPath(folder, kFileName), true); }

void BcLabelStore::Settle(const XpStringT<char>& folder)
{
    const XpStringT<char> path = XpJoinPath(folder, kFileName);
    if (ApplyLeft(path, false) != 0)
        Enqueue(path);
}

int32_t BcLabelStore::ApplyLeft(const XpStringT<char>& path, bool now)
{
    // Taken as it is, and let go of only once done: until then, what it
    // drops reads as missing.
    Left left;
    // The user's changes of the pictures that left, made while they were
    // there (unsaved, or written when their names were empty already):
    // they are those pictures' own, and go with them.
    std::vector<EntryValue> theirs;
    std::map<XpStringT<char>, uint64_t> laid;  // their serials (0: not written when their names were empty)
    {
        XpSingleLock lock(&g_labelLock);
        const auto found = m_left.find(path);
        if (found == m_left.end())
            return 0;
        left = found->second;
        const ChangeMap* changed = nullptr;
        const XpIniDict* values = nullptr;
        if (m_exists && m_dict && m_filePath == path) {
            changed = &m_changed;
            values = m_dict.get();
        } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
            changed = &pending->second.changed;
            values = pending->second.dict.get();
        }
        std::set<XpStringT<char>> names;
        for (const auto& [name, seen] : left.gone) names.insert(name);
        for (const NamePair& rename : left.renamed) names.insert(rename.first);
        if (changed != nullptr)
            for (const XpStringT<char>& name : names) {
                const auto change = changed->find(name);
                if (change == changed->end() || change->second.serial > left.serial || change->second.conditional)
                    continue;
                EntryValue value = ValueOf(values, name, name);
                value.fields = change->second.fields;
                value.picture = change->second.picture;
                laid[name] = change->second.serial;
                theirs.push_back(value);
            }
        // Pictures that only arrived or were rewritten under names with no
        // entry, in the open folder whose label file, as this process last
        // read or wrote it, holds no entry waiting for a picture: there is
        // nothing to pair, and the file is not read for it (a tethered
        // stream into a large folder costs nothing here).
        if (left.gone.empty() && left.renamed.empty() && left.hints.empty() && !left.visit && !left.anyChanged &&
            m_unplaced.count(path) == 0 && m_exists && m_dict && m_filePath == path &&
            m_dict->GetEntry(kAwayKey) == nullptr &&
            std::none_of(left.changedNames.begin(), left.changedNames.end(),
                         [&](const XpStringT<char>& name) { return m_dict->GetEntry(name) != nullptr; }) &&
            BcStampOfFile(path) == m_loadedStamp) {
            Left& still = found->second;
            if (still.version == left.version)
                m_left.erase(found);
            return 0;
        }
        // Those written when their pictures were not under their names.
        if (const auto unplaced = m_unplaced.find(path); unplaced != m_unplaced.end())
            for (const auto& [name, lost] : unplaced->second) {
                if (laid.count(name) != 0)
                    continue;
                EntryValue value = ValueFrom(name, lost.value);
                value.fields = lost.fields;
                value.picture = lost.picture;
                laid[name] = 0;
                theirs.push_back(value);
            }
    }
    XpStringT<char> keptAs;
    Pairing pairing;
    int32_t status = kStatusNoFile;
    {
        PathTurn turn(path, nullptr, !now);
        FileDict merged = NewDict();
        MergeOptions options;
        options.pruneAll = left.visit;
        options.deleteWhenEmpty = left.emptyFolder;
        options.setAsideDamaged = left.setAside;
        options.setAsideAs = &keptAs;
        options.lockWaitMs = now ? 0 : -1;
        // Every entry goes where its picture's file is now.
        PairHints hints;
        hints.files = left.hints;
        for (const auto& [name, seen] : left.gone) hints.left.insert(name);
        options.pairing = &pairing;
        options.hints = &hints;
        // The user's values laid on entries that wait for their pictures.
        std::map<XpStringT<char>, XpStringT<char>> waiting;
        if (turn.Taken() && merged)
            status = EditLabelFile(
                turn, path,
                [&](XpIniDict* dict, bool* failed) {
                    bool changed = false;
                    waiting.clear();
                    for (const EntryValue& value : theirs) {
                        XpStringT<char> awayKey;
                        changed = LayForPicture(dict, XpGetDirectoryPath(path), value, int64_t(time(nullptr)),
                                                failed, &awayKey) ||
                                  changed;
                        if (!awayKey.IsEmpty()) waiting[value.name] = awayKey;
                    }
                    return changed;
                },
                &merged, options);
        if (status == 0) {
            // The names whose entries went elsewhere: their unsaved changes
            // from before go with them (those of the pictures that left are
            // in the file now); changes made since are the new pictures'.
            std::vector<XpStringT<char>> names = pairing.away;
            for (const NamePair& move : pairing.moved) names.push_back(move.first);
            std::vector<XpStringT<char>> notSaved;
            // Those whose pictures the settling did not find in the folder
            // wait for them, which the user hears of.
            std::vector<XpStringT<char>> away;
            const XpIniDict* awaySection = SubDict(merged.get(), kAwayKey);
            for (const auto& [name, key] : waiting)
                if (awaySection != nullptr && awaySection->GetEntry(key) != nullptr)
                    away.push_back(XpJoinPath(XpGetDirectoryPath(path), name));
            if (AdoptMerged(path, DictPtr(merged.release()), names, left.serial, pairing.moved, laid, &notSaved))
                Enqueue(path);
            // A change laid on an entry that had no file to wait for is lost.
            for (const XpStringT<char>& name : pairing.dropped)
                if (laid.count(name) != 0) notSaved.push_back(XpJoinPath(XpGetDirectoryPath(path), name));
            {
                // What was added meanwhile stays to be done.
                XpSingleLock lock(&g_labelLock);
                const auto found = m_left.find(path);
                if (found != m_left.end()) {
                    Left& still = found->second;
                    for (const auto& [name, seen] : left.gone)
                        if (const auto gone = still.gone.find(name); gone != still.gone.end() && gone->second == seen)
                            still.gone.erase(gone);
                    if (still.renamed.size() >= left.renamed.size() &&
                        std::equal(left.renamed.begin(), left.renamed.end(), still.renamed.begin()))
                        still.renamed.erase(still.renamed.begin(), still.renamed.begin() + long(left.renamed.size()));
                    if (still.version == left.version) {
                        still.visit = still.emptyFolder = still.setAside = still.changed = still.anyChanged = false;
                        still.hints.clear();
                        still.changedNames.clear();
                    }
                    if (still.Empty())
                        m_left.erase(found);
                }
            }
            TellNotSaved(notSaved);
            for (const XpStringT<char>& picture : away)
                TellOnce(&m_toldGone, "Warnings/FileBrowser/LabelsPictureAway", picture, picture);
            if (!keptAs.IsEmpty())
                TellText(BfFormatMessage("Warnings/FileBrowser/LabelFileSetAside", path, keptAs));
            return 0;
        }
    }
    // Tried again with the file's next write, untold; a visit finds what is
    // still to be done anew. A file that could not be set aside is not tried again.
    if (status == kXpIniErrBadDocument && left.setAside) {
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", path);
        XpSingleLock lock(&g_labelLock);
        if (const auto found = m_left.find(path); found != m_left.end())
            found->second.setAside = false;
    }
    if (now)
        Enqueue(path);
    return status;
}

void BcLabelStore::TellNotSaved(const std::vector<XpStringT<char>>& pictures)
{
    for (const XpStringT<char>& picture : pictures)
        TellOnce(&m_toldGone, "Warnings/FileBrowser/LabelsPictureGone", picture, picture);
}

void BcLabelStore::RunWriter()
{
    std::unique_lock<std::mutex> queue(m_queueLock);
    for (;;) {
        m_queueChanged.wait(queue, [this] { return !m_queue.empty(); });
        const XpStringT<char> path = m_queue.front();
        m_queue.pop_front();
        m_writerBusy = true;
        queue.unlock();
        XpStringT<char> keptFile;
        std::set<XpStringT<char>> keptPaths;
        {
            XpSingleLock lock(&g_labelLock);
            keptFile = m_keptFile;
            keptPaths = m_keptOnDisk;
        }
        if (!keptFile.IsEmpty() && path == keptFile) {
            // The kept-changes file itself: set aside what it cannot use.
            (void)SaveKept(keptPaths, kLockWaitMs);
        } else if (WritePath(path) == 0) {  // a failure is told and keeps the changes for the next write
            WrittenFromKept(path);
        }
        queue.lock();
        m_writerBusy = false;
        m_queueChanged.notify_all();
    }
}

void BcLabelStore::WaitForWrites()
{
    std::unique_lock<std::mutex> queue(m_queueLock);
    m_queueChanged.wait(queue, [this] { return m_queue.empty() && !m_writerBusy; });
}

void BcLabelStore::SetLockWaitForTesting(int64_t milliseconds) { SetLockWait(milliseconds); }

int64_t BcLabelStore::LockWaitsGivenUpForTesting() { return LockWaitsGivenUp(); }

void BcLabelStore::SetLockWaitHookForTesting(void (*hook)()) { SetLockWaitHook(hook); }

void BcLabelStore::SetSettleHookForTesting(void (*hook)(const XpStringT<char>& path)) { SetSettleHook(hook); }

void BcLabelStore::ForgetUnsavedForTesting()
{
    ClearQuitDeadline();
    XpSingleLock lock(&g_labelLock);
    m_changed.clear();
    m_pending.clear();
    m_keptOnDisk.clear();
    m_keptTaken.clear();
    m_keptGone.clear();
    m_keptFile = XpStringT<char>();
    m_left.clear();
    m_unplaced.clear();
    m_toldNotWritten.clear();
    m_toldNewerKept.clear();
    m_toldGone.clear();
}
void BcLabelStore::TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path,
                            const XpStringT<char>& subject)
{
    {
        XpSingleLock lock(&g_labelLock);
        if (!told->insert(path).second)
            return;
    }
    Tell(key, subject.IsEmpty() ? FolderOfLabels(path) : subject);
}

void BcLabelStore::Tell(const char* key, const XpStringT<char>& subject) { TellText(BfFormatMessage(key, subject)); }

void BcLabelStore::TellText(const XpStringT<char>& text)
{
    if (!BfIsApplicationCreated())
        return;
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(text);
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationFileStateMessage, XpSharedPtr<BfObject>(payload), false,
        true)));
}

int32_t BcLabelStore::Get(const XpStringT<char>& name, uint8_t* rating, uint8_t* label)
{
    XpSingleLock lock(&g_labelLock);
    if (!m_dict)
        return kStatusNoDictionary;
    uint8_t dummyRating = 0;
    uint8_t dummyLabel = 0;
    rating = rating ? rating : &dummyRating;
    label = label ? label : &dummyLabel;
    *rating = 0;
    *label = 0;
    if (!ShownLocked(name).present)
        return kStatusNoEntry;
    const XpIniElement* entry = m_dict->GetEntry(name);
    int32_t rate = 0;
    if (!ReadMember(entry, "Rate", 0, kMaxRating, &rate))
        return kStatusNoEntry;
    *rating = static_cast<uint8_t>(rate);
    int32_t color = 0;
    if (!ReadMember(entry, "Color", 0, INT32_MAX, &color))
        return kStatusNoEntry;
    *label = FromFileBits(static_cast<uint8_t>(color & kLabelMask));
    return 0;
}

int32_t BcLabelStore::Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean, uint8_t fields,
                          const BcPictureSeen& picture)
{
    XpSingleLock lock(&g_labelLock);
    if (!m_dict || name.IsEmpty())
        return kStatusNoFile;
    // The fields as the file stores them.
    const uint8_t named =
        static_cast<uint8_t>((fields & kFieldRating) | ToFileBits(static_cast<uint8_t>(fields & kLabelMask)));
    if (named == 0)
        return 0;
    EntryValue value;
    value.name = name;
    value.present = true;
    value.rating = rating > kMaxRating ? kMaxRating : rating;
    value.color = ToFileBits(label);
    value.fields = named;
    // Laid over the entry the window shows: not over one that belongs to
    // another picture of that name.
    const EntryValue current = ShownLocked(name);
    const Stored before = StoredOf(current);
    EntryValue result = Over(current, value);
    // A missing entry already reads as no rating and no label: none goes
    // into the file, and one another copy wrote there goes.
    const bool clears = named == kAllFields && value.rating == 0 && value.color == 0 && !current.present;
    if (clears)
        result.present = false;
    bool failed = false;
    (void)Apply(m_dict.get(), result, &failed);
    // The user's value is written even where the folder showed it already:
    // the file may hold another copy's since. The write finds whether it
    // changes anything there.
    if (!keepClean)
        MarkChangedLocked(name, before, clears, named, picture);
    return failed ? kStatusNoFile : 0;
}

void BcLabelStore::SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                               uint8_t fields, const BcPictureSeen& picture)
{
    (void)Set(name, rating, label, keepClean, fields, picture);
    (void)WriteIfDirty();
}

int32_t BcLabelStore::SetMany(const std::vector<bcRateLabelEntry>& entries)
{
    if (entries.empty())
        return kStatusEmptyList;
    int32_t status = 0;
    for (const bcRateLabelEntry& entry : entries) {
        status = Set(entry.name, entry.rating, entry.label, entry.keepClean);
        if (status != 0)
            break;
    }
    if (!HasUnsavedChanges())
        return status;
    return WriteIfDirty();
}

int32_t BcLabelStore::Prune(const XpStringT<char>& folder)
{
    OpenFindings findings;
    int32_t status = 0;
    const XpStringT<char> path = XpJoinPath(folder, kFileName);
    bool emptyFolder = false;
    bool setsAside = false;
    // Entries an older version left waiting here for a folder whose label
    // file could not take them go over once it can.
    CarryWaiting(path, {});
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        {
            XpSingleLock lock(&g_labelLock);
            if (!m_exists)
                return kStatusNoFile;
            std::vector<XpStringT<char>> images;
            // Only a completed read of this very folder says which files it holds.
            if (!BcFolderFileList::GetForFolder(folder, &images))
                return 0;
            emptyFolder = images.empty();
            if (emptyFolder)
                m_pending.erase(path);
        }
        if (emptyFolder && !XpFileExists(path))
            return kStatusNoFile;
        DictPtr loaded(XpIniDict::Create());
        const int32_t loadStatus = loaded ? LoadForOpen(path, loaded.get(), &findings) : kStatusNoFile;
        // Entries wait for pictures: only a folder whose pictures changed
        // since they were last settled can hold one of them.
        const bool waitingMayReturn = loaded && loadStatus == 0 && !ListedAsSettled(loaded.get(), folder);
        XpSingleLock lock(&g_labelLock);
        status = OpenLocked(folder, std::move(loaded), loadStatus, &findings);
        Left& visit = m_left[path];
        ++visit.version;
        visit.visit = true;
        visit.emptyFolder = emptyFolder;
        visit.serial = m_serial;
        // Still no property list after a moment: it is set aside, bytes and all.
        visit.setAside = loadStatus == kXpIniErrBadDocument && findings.notAFile == nullptr && IsRegularFile(path);
        setsAside = visit.setAside;
        // The entries of pictures gone read as missing until the cleanup is
        // done, also under a picture that arrives meanwhile (those that
        // belong to another file read so by their marks).
        // An entry whose file is not the one it saw (or that never saw one)
        // is settled by the files, and so is one that waits for its file.
        bool settles = waitingMayReturn || m_unplaced.count(path) != 0;
        if (status == 0 || status == kStatusNoFile)
            for (const XpStringT<char>& key : m_dict->GetKeys()) {
                if (key == kWaitingKey || key == kAwayKey)
                    continue;
                const EntryValue value = ValueOf(m_dict.get(), key, key);
                const BcFileStamp file = BcStampOfFile(XpJoinPath(folder, key));
                if (file.IsKnown() || Arriving(folder, key)) {
                    settles = settles || value.mark.Known() ||
                              (value.present &&
                               !(value.seen.Known() && value.seen.looked && value.seen.stamp.SameFile(file)));
                    continue;
                }
                Seen seen = SeenOf(value);
                seen.fileKnown = true;  // none
                visit.gone[key] = seen;
            }
        // Nothing to clean up: the file is not read again for it.
        if (visit.gone.empty() && !settles && !visit.setAside && !emptyFolder) {
            visit.visit = false;
            if (visit.Empty())
                m_left.erase(path);
        }
    }
    // Done now when the file can be had without a wait; otherwise on the
    // worker, and with the file's later writes. A file set aside is told so
    // there, not as one that cannot be read.
    if (setsAside)
        findings.unreadable = XpStringT<char>();
    (void)ApplyLeft(path, true);
    TellFindings(path, findings);
    return status;
}

void BcLabelStore::Reload()
{
    XpStringT<char> folder;
    {
        XpSingleLock lock(&g_labelLock);
        if (!m_exists || !m_dict || m_filePath.IsEmpty() || BcStampOfFile(m_filePath) == m_loadedStamp)
            return;
        folder = XpGetDirectoryPath(m_filePath);
    }
    (void)Open(folder);
}

bool BcLabelStore::HasUnsavedChanges()
{
    XpSingleLock lock(&g_labelLock);
    return !m_changed.empty();
}

