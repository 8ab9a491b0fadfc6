// The label store's changes that wait: at quit and at the next start,
// changes that could not be written (or placed: their pictures were not
// under their names) are kept in a per-user file with what each folder held
// before them, merged with other copies' under its lock file, and written at
// the next start only where the folder still holds that. A folder that is
// gone keeps its changes; one renamed or moved takes them along.
#include "browser/labels/BcLabelStore.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelLocks.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"

using namespace bclabels;

namespace {

std::atomic<int64_t> g_keptWaitAtQuitMs{BcLabelStore::kQuitWaitMs};

}  // namespace

void BcLabelStore::SetKeptWaitAtQuitForTesting(int64_t milliseconds) { g_keptWaitAtQuitMs.store(milliseconds); }

std::vector<XpStringT<char>> BcLabelStore::BeginQuit(int64_t waitMs)
{
    SetQuitDeadline(waitMs);
    std::vector<XpStringT<char>> waiting;
    XpSingleLock lock(&g_labelLock);
    if (m_exists && m_dict && !m_changed.empty() && !m_filePath.IsEmpty())
        waiting.push_back(m_filePath);
    for (const auto& [path, pending] : m_pending)
        if (!pending.changed.empty() && std::find(waiting.begin(), waiting.end(), path) == waiting.end())
            waiting.push_back(path);
    return waiting;
}

std::vector<BcLabelStore::KeptEntry> BcLabelStore::UnsavedLocked(const XpStringT<char>& path) const
{
    const XpIniDict* dict = nullptr;
    const ChangeMap* changed = nullptr;
    if (m_exists && m_dict && m_filePath == path) {
        dict = m_dict.get();
        changed = &m_changed;
    } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
        dict = pending->second.dict.get();
        changed = &pending->second.changed;
    }
    std::vector<KeptEntry> entries;
    // A field set to nothing is a value of that field, not the entry's absence.
    const auto keep = [&](KeptEntry entry) {
        if (entry.fields != kAllFields && !entry.value.present)
            entry.value.present = true;
        entries.push_back(entry);
    };
    if (changed != nullptr)
        for (const auto& [name, change] : *changed) {
            KeptEntry entry;
            entry.name = name;
            entry.value = StoredOf(ValueOf(dict, name, name));
            entry.knowsBefore = true;
            entry.before = change.before;
            entry.fields = change.fields;
            entry.picture = change.picture;
            keep(entry);
        }
    // Those a write found no picture for (another program may have renamed
    // it, or the folder went) are the user's all the same: kept for their
    // pictures' files, laid over whatever the name holds where that is the
    // picture.
    if (const auto unplaced = m_unplaced.find(path); unplaced != m_unplaced.end())
        for (const auto& [name, lost] : unplaced->second) {
            if (changed != nullptr && changed->count(name) != 0)
                continue;
            KeptEntry entry;
            entry.name = name;
            entry.value = lost.value;
            entry.fields = lost.fields;
            entry.picture = lost.picture;
            keep(entry);
        }
    return entries;
}

// The kept-changes file: a property list whose "Folders" array holds one
// dictionary per label file: "Path", the label file's path as bytes (a
// folder's name need not be UTF-8), "Entries", the changed entries by name
// with their "Rate" and "Color" as stored in a label file, "Removed", the
// names whose entries were taken out, and what the label file held before
// each change: "Before" (its "Rate" and "Color") or "BeforeNone" (no entry).
// An entry of a change that named only some members (a rating key, a label
// key) says which in "Fields" (kFieldRating and the label bits as stored);
// only they are written. Files of older versions know nothing of before:
// their changes are laid over whatever the folder holds.
int32_t BcLabelStore::ReadKeptFile(const XpStringT<char>& path, KeptRecords* records)
{
    records->clear();
    if (path.IsEmpty() || !XpFileExists(path))
        return 0;
    FileDict root = NewDict();
    if (!root)
        return kStatusNoFile;
    const int32_t status = root->LoadSkippingMalformedNames(path.GetBuffer());
    if (status == kXpFileErrNotFound)
        return 0;
    if (status != 0)
        return status;
    const XpIniElement* folders = root->GetEntry("Folders");
    const long count = folders != nullptr && folders->GetType() == kXpIniTypeArray ? folders->Count() : 0;
    auto readValue = [](const XpIniDict* dict, const XpStringT<char>& name, Stored* out) {
        const XpIniElement* entry = dict ? dict->GetEntry(name) : nullptr;
        out->present = true;
        return entry != nullptr && ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &out->rating) &&
               ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &out->color);
    };
    for (long i = 0; i < count; ++i) {
        const auto* record = dynamic_cast<const XpIniDict*>(folders->GetAt(i));
        const XpIniElement* bytes = record ? record->GetEntry("Path") : nullptr;
        XpMemoryFile pathBytes;
        if (bytes == nullptr || bytes->GetMemChunk(&pathBytes) != 0 || pathBytes.GetSize() <= 0)
            continue;
        const XpStringT<char> labelFile(
            std::string(static_cast<const char*>(pathBytes.GetData()), static_cast<size_t>(pathBytes.GetSize()))
                .c_str());
        const auto* present = SubDict(record, "Entries");
        const auto* removed = SubDict(record, "Removed");
        const auto* before = SubDict(record, "Before");
        const auto* beforeNone = SubDict(record, "BeforeNone");
        std::vector<KeptEntry>& entries = (*records)[labelFile];
        auto withBefore = [&](KeptEntry entry) {
            if (before != nullptr && before->GetEntry(entry.name) != nullptr) {
                entry.knowsBefore = readValue(before, entry.name, &entry.before);
                if (!entry.knowsBefore)
                    return;  // unreadable: the change is left out rather than laid over blindly
            } else if (beforeNone != nullptr && beforeNone->GetEntry(entry.name) != nullptr) {
                entry.knowsBefore = true;
            }
            entries.push_back(entry);
        };
        for (const XpStringT<char>& name : present ? present->GetKeys() : std::vector<XpStringT<char>>()) {
            KeptEntry entry;
            entry.name = name;
            int32_t fields = kAllFields;
            const XpIniDict* kept = SubDict(present, name);
            if (kept != nullptr && kept->GetEntry("Fields") != nullptr &&
                !ReadMember(kept, "Fields", 1, kAllFields, &fields))
                continue;  // names no field it knows: left out rather than laid over blindly
            entry.fields = static_cast<uint8_t>(fields);
            if (kept != nullptr)
                entry.picture = SeenOf(kept);
            if (readValue(present, name, &entry.value))
                withBefore(entry);
        }
        for (const XpStringT<char>& name : removed ? removed->GetKeys() : std::vector<XpStringT<char>>()) {
            if (present != nullptr && present->GetEntry(name) != nullptr)
                continue;
            KeptEntry entry;
            entry.name = name;
            withBefore(entry);
        }
        if (entries.empty())
            records->erase(labelFile);
    }
    return 0;
}

int32_t BcLabelStore::WriteKeptFile(const XpStringT<char>& path, const KeptRecords& records)
{
    if (records.empty()) {
        if (::unlink(path.GetBuffer()) != 0 && errno != ENOENT)
            return XpFileStatusFromErrno(3);
        return 0;
    }
    FileDict root = NewDict();
    bool failed = !root || root->AddEntry("Folders", kXpIniTypeArray, 0) != 0;
    XpIniElement* folders = failed ? nullptr : root->GetEntry("Folders");
    for (const auto& [labelFile, entries] : records) {
        if (failed || folders->InsertAt(folders->Count(), kXpIniTypeDict, 0) != 0) {
            failed = true;
            break;
        }
        auto* record = dynamic_cast<XpIniDict*>(folders->GetAt(folders->Count() - 1));
        failed = record == nullptr;
        for (const char* key : {"Path"})
            failed = failed || record->AddEntry(key, kXpIniTypeMemChunk, 0) != 0;
        for (const char* key : {"Entries", "Removed", "Before", "BeforeNone"})
            failed = failed || record->AddEntry(key, kXpIniTypeDict, 0) != 0;
        auto* bytes = failed ? nullptr : dynamic_cast<XpIniMemChunk*>(record->GetEntry("Path"));
        XpMemoryFile pathBytes(const_cast<char*>(labelFile.GetBuffer()), static_cast<int64_t>(labelFile.Length()),
                               false);
        if (bytes == nullptr || bytes->SetMemChunk(&pathBytes) != 0) {
            failed = true;
            break;
        }
        auto* present = SubDict(record, "Entries");
        auto* removed = SubDict(record, "Removed");
        auto* before = SubDict(record, "Before");
        auto* beforeNone = SubDict(record, "BeforeNone");
        for (const KeptEntry& entry : entries) {
            if (entry.value.present) {
                (void)Apply(present, ValueFrom(entry.name, entry.value), &failed);
                if (entry.fields != kAllFields)
                    failed = !WriteMember(SubDict(present, entry.name), "Fields", entry.fields) || failed;
                // The picture's file, as a label file's entry says it ("Seen").
                if (entry.picture.Known())
                    (void)ApplySeen(SubDict(present, entry.name), entry.picture, &failed);
            } else
                failed = removed->AddEntry(entry.name, kXpIniTypeBool, 1) != 0 || failed;
            if (!entry.knowsBefore)
                continue;
            if (entry.before.present)
                (void)Apply(before, ValueFrom(entry.name, entry.before), &failed);
            else
                failed = beforeNone->AddEntry(entry.name, kXpIniTypeBool, 1) != 0 || failed;
        }
    }
    XpMemoryFile data;
    if (failed || root->SaveToData(&data) != 0 || data.GetData() == nullptr)
        return kStatusNoFile;
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    if (!XpDirectoryExists(folder))
        (void)XpCreateDirectories(folder);
    return WriteFileBytes(path, std::string(static_cast<const char*>(data.GetData()),
                                            static_cast<size_t>(data.GetSize())));
}

int32_t BcLabelStore::SaveKept(const std::set<XpStringT<char>>& paths, int64_t waitMs, bool* heldOut)
{
    XpStringT<char> file;
    {
        XpSingleLock lock(&g_labelLock);
        file = m_keptFile;
    }
    if (file.IsEmpty())
        return kStatusNoFile;
    const XpStringT<char> folder = XpGetDirectoryPath(file);
    if (!XpDirectoryExists(folder))
        (void)XpCreateDirectories(folder);
    // Another copy with the same home may rewrite it too, and so may this
    // copy's worker and its quit: one at a time, each laying its own over
    // what the file holds, ordered by the lock file alone, so that nothing
    // else is held while it is waited for. Another copy holds it only while
    // it rewrites the file.
    LabelFileLock lock;
    bool held = false;
    int32_t status = lock.Acquire(XpJoinPath(folder, (std::string(".") + kKeptFileName + ".lock").c_str()), &held,
                                  waitMs);
    if (status != 0) {
        if (held && heldOut != nullptr)
            *heldOut = true;
        else if (held)
            TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelsNotKeptFileHeld", file, file);
        return status;
    }
    // Taken once the file is this thread's: a rewrite that waited never lays
    // older changes over those of one that went before it.
    KeptRecords ours;
    KeptRecords taken;
    KeptRecords gone;
    {
        XpSingleLock labels(&g_labelLock);
        for (const XpStringT<char>& path : paths) {
            std::vector<KeptEntry> entries = UnsavedLocked(path);
            if (!entries.empty())
                ours[path] = std::move(entries);
        }
        taken = m_keptTaken;
        gone = m_keptGone;
    }
    KeptRecords disk;
    status = ReadKeptFile(file, &disk);
    if (status != 0) {
        // Unreadable: its bytes are kept under another name (and the user
        // told where), never written over.
        if (XpSetAsideDamagedFile(file).IsEmpty())
            return status;
        disk.clear();
    }
    auto contains = [](const KeptRecords& records, const XpStringT<char>& path, const KeptEntry& entry) {
        const auto record = records.find(path);
        return record != records.end() &&
               std::find(record->second.begin(), record->second.end(), entry) != record->second.end();
    };
    auto hasName = [](const KeptRecords& records, const XpStringT<char>& path, const XpStringT<char>& name) {
        const auto record = records.find(path);
        return record != records.end() && std::any_of(record->second.begin(), record->second.end(),
                                                      [&](const KeptEntry& entry) { return entry.name == name; });
    };
    KeptRecords result;
    KeptRecords aside;
    KeptRecords settled;
    for (const auto& [path, entries] : disk)
        for (const KeptEntry& entry : entries) {
            if (contains(gone, path, entry))
                aside[path].push_back(entry);
            else if (hasName(ours, path, entry.name))
                continue;  // this copy's own change replaces it
            else if (contains(taken, path, entry))
                settled[path].push_back(entry);  // this copy took it and wrote it
            else
                result[path].push_back(entry);  // another copy's
        }
    for (const auto& [path, entries] : ours)
        for (const KeptEntry& entry : entries) result[path].push_back(entry);
    if (!aside.empty()) {
        // Records whose folder is gone, told once, go to a file of their own.
        const XpStringT<char> asideFile = XpJoinPath(folder, kSetAsideFileName);
        KeptRecords kept;
        if (ReadKeptFile(asideFile, &kept) != 0 && XpSetAsideDamagedFile(asideFile).IsEmpty()) {
            kept.clear();
            for (const auto& [path, entries] : aside)
                for (const KeptEntry& entry : entries) result[path].push_back(entry);
            aside.clear();
        } else {
            for (const auto& [path, entries] : aside)
                for (const KeptEntry& entry : entries) kept[path].push_back(entry);
            if (WriteKeptFile(asideFile, kept) != 0) {
                for (const auto& [path, entries] : aside)
                    for (const KeptEntry& entry : entries) result[path].push_back(entry);
                aside.clear();
            }
        }
    }
    status = WriteKeptFile(file, result);
    if (status != 0)
        return status;
    XpSingleLock labels(&g_labelLock);
    m_keptOnDisk.clear();
    for (const auto& [path, entries] : ours) m_keptOnDisk.insert(path);
    for (const auto& [path, entries] : settled) {
        auto record = m_keptTaken.find(path);
        for (const KeptEntry& entry : entries)
            if (record != m_keptTaken.end())
                record->second.erase(std::remove(record->second.begin(), record->second.end(), entry),
                                     record->second.end());
        if (record != m_keptTaken.end() && record->second.empty())
            m_keptTaken.erase(record);
    }
    for (const auto& [path, entries] : aside) m_keptGone.erase(path);
    return 0;
}

BcLabelStore::QuitResult BcLabelStore::KeepUnsavedChanges()
{
    std::set<XpStringT<char>> paths;
    {
        XpSingleLock lock(&g_labelLock);
        if (m_exists && m_dict && !m_changed.empty() && !m_filePath.IsEmpty())
            paths.insert(m_filePath);
        for (const auto& [path, pending] : m_pending)
            if (!pending.changed.empty())
                paths.insert(path);
        for (const auto& [path, names] : m_unplaced)
            if (!names.empty())
                paths.insert(path);
        // Those still on disk from the last run are kept as long as they are not written.
        paths.insert(m_keptOnDisk.begin(), m_keptOnDisk.end());
    }
    QuitResult result;
    // Waited for whole, however long the label files' writes took; quit
    // names the file when another program held it.
    bool held = false;
    const int32_t status = SaveKept(paths, g_keptWaitAtQuitMs.load(), &held);
    if (held) {
        XpSingleLock lock(&g_labelLock);
        result.heldKeptFile = m_keptFile;
    }
    XpSingleLock lock(&g_labelLock);
    for (const XpStringT<char>& path : paths) {
        if (UnsavedLocked(path).empty())
            continue;
        const bool told = m_toldNotWritten.count(path) != 0 && !XpDirectoryExists(XpGetDirectoryPath(path));
        (status != 0 ? result.lost : told ? result.keptAsTold : result.kept).push_back(path);
    }
    return result;
}

void BcLabelStore::TakeKeptChanges(const XpStringT<char>& path)
{
    // A new start: writes wait for lock files as long as ever again.
    ClearQuitDeadline();
    {
        XpSingleLock lock(&g_labelLock);
        m_keptFile = path;
    }
    // Read without its lock file: it is only ever replaced in one step.
    KeptRecords records;
    const int32_t status = ReadKeptFile(path, &records);
    // An unreadable file is set aside on the worker, under its lock file.
    bool tidy = status != 0;
    std::vector<XpStringT<char>> folders;
    std::vector<XpStringT<char>> goneFolders;
    {
        XpSingleLock lock(&g_labelLock);
        for (const auto& [labelFile, entries] : records) {
            if (XpGetFileName(labelFile) != XpStringT<char>(kFileName))
                continue;
            const XpStringT<char> folder = FolderOfLabels(labelFile);
            if (!XpDirectoryExists(folder)) {
                // Told now, and set aside (on the worker) so that it is told once.
                m_keptGone[labelFile] = entries;
                goneFolders.push_back(folder);
                tidy = true;
                continue;
            }
            // Changes made in this run since it started win over the kept ones.
            if ((m_exists && m_dict && m_filePath == labelFile) || m_pending.count(labelFile) != 0)
                continue;
            Pending kept;
            kept.dict.reset(XpIniDict::Create());
            if (!kept.dict)
                continue;
            for (const KeptEntry& entry : entries) {
                bool failed = false;
                (void)Apply(kept.dict.get(), ValueFrom(entry.name, entry.value), &failed);
                if (failed)
                    continue;
                Change change;
                change.serial = ++m_serial;
                change.before = entry.before;
                change.conditional = entry.knowsBefore;
                change.fields = entry.fields;
                change.picture = entry.picture;
                kept.changed[entry.name] = change;
            }
            if (kept.changed.empty())
                continue;
            m_pending[labelFile] = std::move(kept);
            m_keptOnDisk.insert(labelFile);
            m_keptTaken[labelFile] = entries;
            folders.push_back(labelFile);
        }
    }
    for (const XpStringT<char>& folder : goneFolders) Tell("Warnings/FileBrowser/LabelsNotSavedFolderGone", folder);
    if (tidy && !path.IsEmpty())
        folders.push_back(path);
    // Written on the worker; what cannot be written yet stays kept.
    for (const XpStringT<char>& folder : folders) Enqueue(folder);
}

void BcLabelStore::WrittenFromKept(const XpStringT<char>& path)
{
    std::set<XpStringT<char>> paths;
    {
        XpSingleLock lock(&g_labelLock);
        if (m_keptTaken.count(path) == 0 || !UnsavedLocked(path).empty())
            return;
        paths = m_keptOnDisk;
    }
    (void)SaveKept(paths, -1);
}

bool BcLabelStore::FolderGone(const XpStringT<char>& path)
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    if (folder.IsEmpty() || XpDirectoryExists(folder))
        return false;
    // Not a folder whose pictures left: nothing of it is written, or taken
    // for gone, and the changes wait there for it (past the program's end
    // too). One moved meanwhile took them along: nothing is told of it.
    bool changes = false;
    {
        XpSingleLock lock(&g_labelLock);
        changes = (m_exists && m_dict && m_filePath == path && !m_changed.empty()) ||
                  (m_pending.count(path) != 0 && !m_pending.at(path).changed.empty());
    }
    if (changes)
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelsFolderGone", path);
    return true;
}

namespace {

// The path under `to` of `path`, when it is `from` or in it.
bool MovedWith(const XpStringT<char>& path, const std::string& from, const std::string& to, XpStringT<char>* now)
{
    const std::string text(path.GetBuffer(), size_t(path.Length()));
    if (text.compare(0, from.size(), from) != 0 || (text.size() > from.size() && text[from.size()] != '/'))
        return false;
    *now = XpStringT<char>((to + text.substr(from.size())).c_str());
    return true;
}

const XpStringT<char>& KeyOf(const XpStringT<char>& element) { return element; }
template <typename Value>
const XpStringT<char>& KeyOf(const std::pair<const XpStringT<char>, Value>& element)
{
    return element.first;
}

// Puts the keys of a map or set that moved with the folder under their new
// paths; those new paths.
template <typename Keyed>
std::vector<XpStringT<char>> MoveKeys(Keyed* keyed, const std::string& from, const std::string& to)
{
    std::vector<typename Keyed::node_type> moved;
    std::vector<XpStringT<char>> paths;
    for (auto it = keyed->begin(); it != keyed->end();) {
        XpStringT<char> now;
        if (!MovedWith(KeyOf(*it), from, to, &now)) {
            ++it;
            continue;
        }
        typename Keyed::node_type node = keyed->extract(it++);
        if constexpr (requires { node.key(); })
            node.key() = now;
        else
            node.value() = now;
        moved.push_back(std::move(node));
        paths.push_back(now);
    }
    for (typename Keyed::node_type& node : moved) keyed->insert(std::move(node));
    return paths;
}

}  // namespace

void BcLabelStore::FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to)
{
    if (from.IsEmpty() || to.IsEmpty() || from == to)
        return;
    const std::string before(from.GetBuffer(), size_t(from.Length()));
    const std::string after(to.GetBuffer(), size_t(to.Length()));
    std::set<XpStringT<char>> toWrite;
    {
        // Not while a folder is opened or visited.
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        XpSingleLock lock(&g_labelLock);
        XpStringT<char> now;
        if (MovedWith(m_filePath, before, after, &now)) {
            m_filePath = now;
            if (m_exists && m_dict && !m_changed.empty())
                toWrite.insert(now);
        }
        for (const XpStringT<char>& path : MoveKeys(&m_pending, before, after))
            toWrite.insert(path);
        for (const XpStringT<char>& path : MoveKeys(&m_left, before, after))
            toWrite.insert(path);
        // Placed at the folder's next settling, where their pictures' files are.
        for (const XpStringT<char>& path : MoveKeys(&m_unplaced, before, after)) {
            Left& left = m_left[path];
            left.changed = true;
            left.serial = m_serial;
            ++left.version;
            toWrite.insert(path);
        }
        for (std::set<XpStringT<char>>* told : {&m_toldUnreadable, &m_toldNotWritten, &m_toldNewerKept, &m_toldGone})
            (void)MoveKeys(told, before, after);
    }
    {
        std::lock_guard<std::mutex> queue(m_queueLock);
        for (XpStringT<char>& path : m_queue) {
            XpStringT<char> now;
            if (MovedWith(path, before, after, &now))
                path = now;
        }
    }
    for (const XpStringT<char>& path : toWrite) Enqueue(path);
}
