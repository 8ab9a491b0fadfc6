#include "browser/labels/BcLabelStore.h"

#include <algorithm>
#include <string>
#include <thread>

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
        store->m_unreadable = false;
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
    store->m_unreadable = false;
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

void BcLabelStore::MarkChangedLocked(const XpStringT<char>& name, const Stored& before)
{
    const auto known = m_changed.find(name);
    if (known == m_changed.end()) {
        Change change;
        change.serial = ++m_serial;
        change.before = before;
        m_changed[name] = change;
        return;
    }
    // The user's latest change is written as it stands; what the file held
    // before this copy's first change stays the reference.
    known->second.serial = ++m_serial;
    known->second.conditional = false;
}

bool BcLabelStore::LayOver(XpIniDict* into, Pending* pending)
{
    bool superseded = false;
    bool failed = false;
    for (auto change = pending->changed.begin(); change != pending->changed.end();) {
        const EntryValue value = ValueOf(pending->dict.get(), change->first, change->first);
        if (change->second.conditional) {
            const EntryValue current = ValueOf(into, change->first, change->first);
            if (!SameValue(current, value) && !(StoredOf(current) == change->second.before)) {
                // Set there since this change was kept: the newer value stays.
                change = pending->changed.erase(change);
                superseded = true;
                continue;
            }
        }
        (void)Apply(into, value, &failed);
        ++change;
    }
    return superseded;
}

void BcLabelStore::AdoptMerged(const XpStringT<char>& path, DictPtr merged, const std::vector<XpStringT<char>>& gone)
{
    XpSingleLock lock(&g_labelLock);
    if (m_exists && m_dict && m_filePath == path) {
        for (const XpStringT<char>& name : gone) m_changed.erase(name);
        // What the file holds now, other copies' entries included, with the
        // changes not written yet.
        bool failed = false;
        if (merged)
            for (const auto& [name, change] : m_changed)
                (void)Apply(merged.get(), ValueOf(m_dict.get(), name, name), &failed);
        if (merged) {
            m_dict = std::move(merged);
            m_unreadable = false;
        }
    } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
        // Older unsaved values of names that left are out of date.
        for (const XpStringT<char>& name : gone) pending->second.changed.erase(name);
        if (pending->second.changed.empty())
            m_pending.erase(pending);
    }
}

void BcLabelStore::TellFindings(const XpStringT<char>& path, const OpenFindings& findings)
{
    if (!findings.unreadable.IsEmpty())
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", findings.unreadable);
    if (findings.newerKept)
        TellOnce(&m_toldNewerKept, "Warnings/FileBrowser/LabelsNotSavedNewerKept", path);
}

int32_t BcLabelStore::Open(const XpStringT<char>& folder)
{
    OpenFindings findings;
    int32_t status;
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        XpSingleLock lock(&g_labelLock);
        status = OpenLocked(folder, &findings);
    }
    TellFindings(XpJoinPath(folder, kFileName), findings);
    return status;
}

int32_t BcLabelStore::OpenLocked(const XpStringT<char>& folder, OpenFindings* findings)
{
    KeepPendingLocked();
    m_dict.reset(XpIniDict::Create());
    m_filePath = XpJoinPath(folder, kFileName);
    m_unreadable = false;
    if (!m_dict)
        return kStatusNoFile;
    int32_t status =
        XpFileExists(m_filePath) ? m_dict->LoadSkippingMalformedNames(m_filePath.GetBuffer()) : kStatusNoFile;
    if (status == kXpFileErrNotFound) {
        m_dict->RemoveAll();
        status = kStatusNoFile;
    } else if (status != 0 && status != kStatusNoFile) {
        // Not a property list of ours: never written over; the folder's
        // ratings and labels live in memory from here on.
        m_dict->RemoveAll();
        m_unreadable = true;
        findings->unreadable = m_filePath;
    }
    const auto pending = m_pending.find(m_filePath);
    if (pending != m_pending.end()) {
        // This session's changes that never reached the file (and those kept
        // from the last run), laid over what the file holds now.
        findings->newerKept = LayOver(m_dict.get(), &pending->second);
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
            if (m_unreadable)
                return kStatusNoFile;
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
            value.conditional = change.conditional;
            value.before = change.before;
            values.push_back(value);
        }
    }
    FileDict merged = NewDict();
    std::vector<XpStringT<char>> superseded;
    const int32_t status = merged ? MergeIntoFile(turn, path, values, &merged, {}, &superseded) : kStatusNoFile;
    if (status != 0) {
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", path);
        return status;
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
        if (m_exists && m_dict && m_filePath == path) {
            forget(&m_changed);
            // What the file holds now, other copies' entries included, with the
            // changes made while it was written.
            bool failed = false;
            for (const auto& [name, change] : m_changed)
                (void)Apply(merged.get(), ValueOf(m_dict.get(), name, name), &failed);
            m_dict.reset(merged.release());
        } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
            forget(&pending->second.changed);
            if (pending->second.changed.empty())
                m_pending.erase(pending);
        }
    }
    if (!superseded.empty())
        TellOnce(&m_toldNewerKept, "Warnings/FileBrowser/LabelsNotSavedNewerKept", path);
    return 0;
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
    std::lock_guard<std::mutex> queue(m_queueLock);
    for (const XpStringT<char>& queued : m_queue)
        if (queued == path)
            return;
    m_queue.push_back(path);
    if (!m_writerStarted) {
        // The store lives as long as the process: so does its worker.
        std::thread([this] { RunWriter(); }).detach();
        m_writerStarted = true;
    }
    m_queueChanged.notify_all();
}

void BcLabelStore::SetAndFlushInBackground(const XpStringT<char>& name, uint8_t rating, uint8_t label,
                                           bool keepClean)
{
    (void)Set(name, rating, label, keepClean);
    FlushInBackground();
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
            (void)SaveKept(keptPaths);
        } else if (WritePath(path) == 0) {
            // A failure is told and keeps the changes for the next write.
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
    m_toldNotWritten.clear();
    m_toldNewerKept.clear();
}
void BcLabelStore::TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path)
{
    {
        XpSingleLock lock(&g_labelLock);
        if (!told->insert(path).second)
            return;
    }
    Tell(key, FolderOfLabels(path));
}

void BcLabelStore::Tell(const char* key, const XpStringT<char>& folder)
{
    if (!BfIsApplicationCreated())
        return;
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(BfFormatMessage(key, folder));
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
    const XpIniElement* entry = m_dict->GetEntry(name);
    if (entry == nullptr)
        return kStatusNoEntry;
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

int32_t BcLabelStore::Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean)
{
    XpSingleLock lock(&g_labelLock);
    if (!m_dict || name.IsEmpty())
        return kStatusNoFile;
    const int32_t newRating = rating > kMaxRating ? kMaxRating : rating;
    const int32_t newColor = ToFileBits(label);
    const Stored before = StoredOf(ValueOf(m_dict.get(), name, name));
    XpIniElement* element = m_dict->GetEntry(name);
    if (element != nullptr && element->GetType() != kXpIniTypeDict) {
        // A value of another kind under the name means nothing: the new one replaces it.
        (void)m_dict->RemoveEntry(name);
        element = nullptr;
    }
    if (element == nullptr) {
        // A missing entry already reads as no rating and no label.
        if (newRating == 0 && newColor == 0)
            return 0;
        if (m_dict->AddEntry(name, kXpIniTypeDict, 0) != 0 || (element = m_dict->GetEntry(name)) == nullptr)
            return kStatusNoFile;
        if (!keepClean)
            MarkChangedLocked(name, before);
    }
    int32_t storedRating = 0;
    int32_t storedColor = 0;
    (void)ReadMember(element, "Rate", INT32_MIN, INT32_MAX, &storedRating);
    (void)ReadMember(element, "Color", INT32_MIN, INT32_MAX, &storedColor);
    if (storedRating == newRating && storedColor == newColor)
        return 0;
    if (!keepClean)
        MarkChangedLocked(name, before);
    auto* entry = static_cast<XpIniDict*>(element);
    return WriteMember(entry, "Rate", newRating) && WriteMember(entry, "Color", newColor) ? 0 : kStatusNoFile;
}

void BcLabelStore::SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean)
{
    (void)Set(name, rating, label, keepClean);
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
    // Entries an older version left waiting here for a folder whose label
    // file could not take them go over once it can.
    CarryWaiting(path, {});
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        XpSingleLock lock(&g_labelLock);
        if (!m_exists)
            return kStatusNoFile;
        std::vector<XpStringT<char>> images;
        // Only a completed read of this very folder says which files it holds.
        if (!BcFolderFileList::GetForFolder(folder, &images))
            return 0;
        if (images.empty()) {
            m_pending.erase(path);
            emptyFolder = true;
        } else {
            status = OpenLocked(folder, &findings);
            if (status == 0) {
                for (const XpStringT<char>& key : m_dict->GetKeys()) {
                    if (key != kWaitingKey && !XpFileExists(XpJoinPath(folder, key))) {
                        const Stored before = StoredOf(ValueOf(m_dict.get(), key, key));
                        (void)m_dict->RemoveEntry(key);
                        MarkChangedLocked(key, before);
                    }
                }
            }
        }
    }
    if (emptyFolder) {
        // The label file goes once none of its pictures is there, decided
        // under its lock: a picture may be arriving meanwhile.
        PathTurn turn(path);
        if (!XpFileExists(path))
            return kStatusNoFile;
        FileDict merged = NewDict();
        return MergeIntoFile(turn, path, {}, &merged, MergeOptions{true, true});
    }
    if (status == 0)
        status = WritePath(path);
    TellFindings(path, findings);
    return status;
}

bool BcLabelStore::HasUnsavedChanges()
{
    XpSingleLock lock(&g_labelLock);
    return !m_changed.empty();
}

