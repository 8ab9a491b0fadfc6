#include "browser/labels/BcLabelStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "browser/database/BcFolderFileList.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/sync/XpLock.h"

namespace {

constexpr int32_t kMaxRating = 5;
constexpr uint8_t kLabelMask = 0x0F;
// Beside the label file while one copy of the program merges its changes in.
constexpr const char* kLockFileName = ".TAVLabelInfo.xml.lock";

// Guards the store's dictionary, folder and flags.
XpCriticalSection g_labelLock;

// How long a write waits for another copy's lock file.
std::atomic<int64_t> g_lockWaitMs{BcLabelStore::kLockWaitMs};
std::atomic<void (*)(const XpStringT<char>&)> g_transitHook{nullptr};

// Quit's bound on every lock wait: steady-clock nanoseconds, 0 while the
// program is not quitting. A waiting write is woken when it is set.
std::atomic<int64_t> g_quitDeadline{0};
std::mutex g_lockWaitMutex;
std::condition_variable g_lockWaitWake;

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An integer member of an entry; false when it is missing, of another type
// or out of its range.
bool ReadMember(const XpIniElement* entry, const char* key, int32_t low, int32_t high, int32_t* out)
{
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
    XpIniElement* member = entry->GetEntry(key);
    if (member != nullptr && member->GetType() == kXpIniTypeInt)
        return member->SetInt(value) == 0;
    if (member != nullptr)
        (void)entry->RemoveEntry(key);
    return entry->AddEntry(key, kXpIniTypeInt, value) == 0;
}

// One entry as a write hands it on: its values, or its absence.
struct EntryValue {
    XpStringT<char> name;
    bool present = false;
    int32_t rating = 0;
    int32_t color = 0;   // as stored in the file
    bool force = false;  // an absence is written even while the name's picture is there
};

bool SameValue(const EntryValue& a, const EntryValue& b)
{
    return a.present == b.present && (!a.present || (a.rating == b.rating && a.color == b.color));
}

// The dictionary's entry for `name`, to be written under `as`.
EntryValue ValueOf(const XpIniDict* dict, const XpStringT<char>& name, const XpStringT<char>& as)
{
    EntryValue value;
    value.name = as;
    const XpIniElement* entry = dict ? dict->GetEntry(name) : nullptr;
    if (entry == nullptr || entry->GetType() != kXpIniTypeDict)
        return value;
    value.present = true;
    (void)ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &value.rating);
    (void)ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &value.color);
    return value;
}

// Puts the value into the dictionary; members other programs keep in an
// entry stay. False when nothing changed; *failed when it could not be done.
bool Apply(XpIniDict* dict, const EntryValue& value, bool* failed)
{
    XpIniElement* element = dict->GetEntry(value.name);
    if (!value.present) {
        if (element == nullptr)
            return false;
        (void)dict->RemoveEntry(value.name);
        return true;
    }
    bool changed = false;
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
    if (!ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &rating) || rating != value.rating) {
        changed = true;
        *failed = !WriteMember(entry, "Rate", value.rating) || *failed;
    }
    if (!ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &color) || color != value.color) {
        changed = true;
        *failed = !WriteMember(entry, "Color", value.color) || *failed;
    }
    return changed;
}

// Entries of pictures moved out of the folder into one whose label file
// could not take them wait in the source's label file, beside its own
// entries: under this key (no file name holds a '/'), one dictionary per
// target folder, by each picture's name there. An entry holds the picture's
// "Rate" and "Color" and, under "Was", what the target held under that name
// before the move, when it held anything. A reader that knows nothing of it
// sees one more entry, without a rating.
constexpr const char* kWaitingKey = "Tavrin/Waiting";
constexpr const char* kWasKey = "Was";

// An entry waiting in a source's label file to go into a target's.
struct WaitingEntry {
    EntryValue value;  // the picture's, under its name in the target
    EntryValue was;    // the target's entry under that name before the move
};

XpIniDict* SubDict(const XpIniDict* dict, const XpStringT<char>& key)
{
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
        std::vector<WaitingEntry>& list = waiting[folder];
        for (const XpStringT<char>& name : entries->GetKeys()) {
            WaitingEntry entry;
            entry.value = ValueOf(entries, name, name);
            if (!entry.value.present)
                continue;
            entry.was = ValueOf(SubDict(entries, name), kWasKey, name);
            list.push_back(entry);
        }
    }
    return waiting;
}

// Puts the waiting entry for the target folder into the label file's root,
// or with an absent value takes it out (and what is left empty with it).
// False when nothing changed; *failed when it could not be done.
bool PutWaiting(XpIniDict* root, const XpStringT<char>& folder, const WaitingEntry& entry, bool* failed)
{
    XpIniDict* section = SubDict(root, kWaitingKey);
    XpIniDict* entries = SubDict(section, folder);
    if (!entry.value.present) {
        if (entries == nullptr || entries->GetEntry(entry.value.name) == nullptr)
            return false;
        (void)entries->RemoveEntry(entry.value.name);
        if (entries->GetKeys().empty())
            (void)section->RemoveEntry(folder);
        if (section->GetKeys().empty())
            (void)root->RemoveEntry(kWaitingKey);
        return true;
    }
    auto child = [&](XpIniDict* parent, const XpStringT<char>& key) -> XpIniDict* {
        if (XpIniDict* found = SubDict(parent, key))
            return found;
        if (parent->GetEntry(key) != nullptr)
            (void)parent->RemoveEntry(key);
        if (parent->AddEntry(key, kXpIniTypeDict, 0) != 0)
            return nullptr;
        return SubDict(parent, key);
    };
    if ((section = child(root, kWaitingKey)) == nullptr || (entries = child(section, folder)) == nullptr) {
        *failed = true;
        return false;
    }
    bool changed = Apply(entries, entry.value, failed);
    XpIniDict* item = SubDict(entries, entry.value.name);
    if (item == nullptr) {
        *failed = true;
        return changed;
    }
    if (entry.was.present) {
        EntryValue was = entry.was;
        was.name = kWasKey;
        changed = Apply(item, was, failed) || changed;
    } else if (item->GetEntry(kWasKey) != nullptr) {
        (void)item->RemoveEntry(kWasKey);
        changed = true;
    }
    return changed;
}

// Whether a waiting entry goes into the target's label file: its picture is
// there, and the target's entry under its name is none, or still what it
// held before the move. Otherwise whatever was set there since wins.
bool TakesWaiting(const XpIniDict* target, const XpStringT<char>& folder, const WaitingEntry& entry)
{
    if (!XpFileExists(XpJoinPath(folder, entry.value.name)))
        return false;
    const EntryValue current = ValueOf(target, entry.value.name, entry.value.name);
    return !current.present || SameValue(current, entry.was);
}

// The folder of a label file, as waiting entries name it: without a
// trailing '/'.
XpStringT<char> FolderOfLabels(const XpStringT<char>& labelPath)
{
    std::string folder = XpGetDirectoryPath(labelPath).GetBuffer();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return XpStringT<char>(folder.c_str());
}

bool IsRegularFile(const XpStringT<char>& path)
{
    struct stat st = {};
    return ::stat(path.GetBuffer(), &st) == 0 && S_ISREG(st.st_mode);
}

// Replaces the file by the bytes in one step; a failure leaves it as it was.
int32_t WriteFileBytes(const XpStringT<char>& path, const std::string& bytes)
{
    XpReplacementFile file;
    int32_t status = file.Create(path.GetBuffer());
    if (status != 0)
        return status;
    if (file.Write(bytes.data(), bytes.size()) != 0)
        return BcLabelStore::kStatusNoFile;
    status = file.Commit();
    return status == 0 ? 0 : status;
}

// Reads a label file; a missing one reads as empty (0). Any other failure
// is the load's status, and such a file must not be written over.
int32_t LoadLabelFile(const XpStringT<char>& path, XpIniDict* dict)
{
    if (!XpFileExists(path)) {
        dict->RemoveAll();
        return 0;
    }
    const int32_t status = dict->LoadSkippingMalformedNames(path.GetBuffer());
    if (status == kXpFileErrNotFound) {
        // Removed meanwhile.
        dict->RemoveAll();
        return 0;
    }
    return status;
}

// The lock file beside a label file, held (flock) while one copy of the
// program reads, merges and writes that file. It exists only while held: the
// holder removes it before letting go, so a photo folder keeps no trace of
// it; a copy that got its lock on a file removed meanwhile tries again.
class LabelFileLock {
public:
    LabelFileLock() = default;
    LabelFileLock(const LabelFileLock&) = delete;
    LabelFileLock& operator=(const LabelFileLock&) = delete;
    ~LabelFileLock() { Release(); }

    int32_t Acquire(const XpStringT<char>& folder)
    {
        m_path = XpJoinPath(folder, kLockFileName).GetBuffer();
        // Another copy holds the lock only while it writes: a lock held far
        // longer than that belongs to something stuck, and the write fails.
        const int64_t giveUp = SteadyNow() + g_lockWaitMs.load() * 1000000;
        for (;;) {
            // Non-blocking and checked: a FIFO put in the lock's place must
            // refuse the write, not hold every later one.
            const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd < 0)
                return XpFileStatusFromErrno(3);
            if (!XpIsRegularFileDescriptor(fd)) {
                ::close(fd);
                return kXpFileErrOpenFailed;
            }
            // A file system without these locks still lets the write go ahead.
            bool timedOut = false;
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
                // Quit shortens the wait, also for a write already waiting.
                const int64_t quitting = g_quitDeadline.load();
                const int64_t now = SteadyNow();
                if (now >= giveUp || (quitting != 0 && now >= quitting)) {
                    timedOut = true;
                    break;
                }
                std::unique_lock<std::mutex> wait(g_lockWaitMutex);
                g_lockWaitWake.wait_for(wait, std::chrono::milliseconds(20),
                                        [quitting] { return g_quitDeadline.load() != quitting; });
            }
            if (timedOut) {
                ::close(fd);
                return BcLabelStore::kStatusNoFile;
            }
            struct stat held = {};
            struct stat named = {};
            if (::fstat(fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_fd = fd;
                return 0;
            }
            ::close(fd);
        }
    }

    void Release()
    {
        if (m_fd < 0)
            return;
        ::unlink(m_path.c_str());
        ::close(m_fd);  // lets the next writer in
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

using FileDict = std::unique_ptr<XpIniDict, void (*)(XpIniDict*)>;

FileDict NewDict() { return FileDict(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); }); }

// This process's reads, merges and writes of label files, one at a time.
// Never taken on the main thread.
std::mutex g_writeMutex;

// A label file whose pictures are arriving in a batch of this process: the
// batch holds its lock file, and the names the pictures will have there.
struct TransitRecord {
    std::unique_ptr<LabelFileLock> lock;
    int users = 0;
    std::multiset<XpStringT<char>> names;
};
std::map<std::string, TransitRecord> g_transits;  // under g_writeMutex, by label file path

struct MergeOptions {
    bool pruneAll = false;         // drops the entry of every picture gone from the folder
    bool deleteWhenEmpty = false;  // a file left without entries is deleted
    bool setAsideDamaged = false;  // a file that is not a property list is set aside and replaced
};

// Whether the entry of `name` in the folder's label file stays: its picture
// is there or is arriving in one of this process's batches, or it is the
// entries waiting for other folders. Under g_writeMutex.
bool Spared(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    if (name == kWaitingKey || XpFileExists(XpJoinPath(folder, name)))
        return true;
    const auto transit = g_transits.find(XpJoinPath(folder, BcLabelStore::kFileName).GetBuffer());
    return transit != g_transits.end() && transit->second.names.count(name) != 0;
}

// Changes a label file's dictionary: true when it changed it; *failed when
// a change could not be made. Called with the file as it is on disk, maybe
// twice (a look without the lock file first), so it starts afresh each time.
using LabelEdit = std::function<bool(XpIniDict* dict, bool* failed)>;

// Under g_writeMutex. Makes the edit on the label file as it is on disk and
// writes it when that changed it; *merged receives the file's new content.
// An entry is dropped only while its picture is not in the folder and is not
// arriving in one of this process's batches, decided under the lock file. A
// file that does not load is left alone (its status), unless it is a
// regular file that is no property list and the options set it aside.
int32_t EditLabelFile(const XpStringT<char>& path, const LabelEdit& edit, FileDict* merged, MergeOptions options = {})
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    const bool held = g_transits.find(path.GetBuffer()) != g_transits.end();
    // A look without the lock first: nothing to change means nothing to take.
    for (int pass = 0; pass < 2; ++pass) {
        LabelFileLock lock;
        if (pass == 1 && !held) {
            const int32_t status = lock.Acquire(folder);
            if (status != 0)
                return status;
        }
        FileDict dict = NewDict();
        if (!dict)
            return BcLabelStore::kStatusNoFile;
        int32_t status = LoadLabelFile(path, dict.get());
        bool replacing = false;
        if (status == kXpIniErrBadDocument && options.setAsideDamaged && IsRegularFile(path)) {
            // Not a property list: its bytes are kept under another name,
            // and a fresh file takes its place.
            if (pass == 0 && !held)
                continue;
            if (XpSetAsideDamagedFile(path).IsEmpty())
                return status;
            dict->RemoveAll();
            status = 0;
            replacing = true;
        }
        if (status != 0)
            return status;
        bool failed = false;
        bool changed = edit(dict.get(), &failed) || replacing;
        if (options.pruneAll)
            for (const XpStringT<char>& key : dict->GetKeys())
                if (!Spared(folder, key)) {
                    (void)dict->RemoveEntry(key);
                    changed = true;
                }
        if (failed)
            return BcLabelStore::kStatusNoFile;
        const bool drop = options.deleteWhenEmpty && dict->GetKeys().empty() && XpFileExists(path);
        if (!changed && !drop) {
            *merged = std::move(dict);
            return 0;
        }
        if (pass == 0 && !held)
            continue;
        if (drop) {
            const int32_t deleted = XpDeleteFile(path, false);
            if (deleted == 0)
                *merged = std::move(dict);
            return deleted;
        }
        XpMemoryFile data;
        if (dict->SaveToData(&data) != 0 || data.GetData() == nullptr)
            return BcLabelStore::kStatusNoFile;
        const int32_t written = WriteFileBytes(
            path, std::string(static_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize())));
        if (written != 0)
            return written;
        *merged = std::move(dict);
        return 0;
    }
    return 0;
}

// Lays the values over the label file (EditLabelFile); an absent value
// drops an entry only while Spared says it may, unless it is forced.
int32_t MergeIntoFile(const XpStringT<char>& path, const std::vector<EntryValue>& values, FileDict* merged,
                      MergeOptions options = {})
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    return EditLabelFile(
        path,
        [&](XpIniDict* dict, bool* failed) {
            bool changed = false;
            for (const EntryValue& value : values)
                if (value.present || value.force || !Spared(folder, value.name))
                    changed = Apply(dict, value, failed) || changed;
            return changed;
        },
        merged, options);
}

} // namespace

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

void BcLabelStore::MarkChangedLocked(const XpStringT<char>& name) { m_changed[name] = ++m_serial; }

void BcLabelStore::LayOver(XpIniDict* into, const Pending& pending)
{
    bool failed = false;
    for (const auto& [name, serial] : pending.changed)
        (void)Apply(into, ValueOf(pending.dict.get(), name, name), &failed);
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
            for (const auto& [name, serial] : m_changed)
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

int32_t BcLabelStore::Open(const XpStringT<char>& folder)
{
    XpStringT<char> unreadable;
    int32_t status;
    {
        std::lock_guard<std::recursive_mutex> file(m_fileLock);
        XpSingleLock lock(&g_labelLock);
        status = OpenLocked(folder, &unreadable);
    }
    if (!unreadable.IsEmpty())
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", unreadable);
    return status;
}

int32_t BcLabelStore::OpenLocked(const XpStringT<char>& folder, XpStringT<char>* unreadableFile)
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
        *unreadableFile = m_filePath;
    }
    const auto pending = m_pending.find(m_filePath);
    if (pending != m_pending.end()) {
        // This session's changes that never reached the file, laid over
        // what the file holds now.
        LayOver(m_dict.get(), pending->second);
        m_changed = std::move(pending->second.changed);
        m_pending.erase(pending);
        if (status == kStatusNoFile)
            status = 0;
    }
    const auto waiting = m_waitingFor.find(m_filePath);
    if (waiting != m_waitingFor.end()) {
        // Pictures moved here while this file could not take their entries:
        // the entries wait in their old folder's file, and show here.
        const XpStringT<char> here = FolderOfLabels(m_filePath);
        for (const XpStringT<char>& sourcePath : waiting->second) {
            FileDict source = NewDict();
            if (!source || LoadLabelFile(sourcePath, source.get()) != 0)
                continue;
            const auto entries = ReadWaiting(source.get());
            const auto mine = entries.find(here);
            if (mine == entries.end())
                continue;
            bool failed = false;
            for (const WaitingEntry& entry : mine->second)
                if (TakesWaiting(m_dict.get(), here, entry))
                    (void)Apply(m_dict.get(), entry.value, &failed);
        }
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
    std::lock_guard<std::mutex> writing(g_writeMutex);
    std::vector<EntryValue> values;
    ChangeMap written;
    {
        XpSingleLock lock(&g_labelLock);
        if (m_exists && m_dict && m_filePath == path) {
            if (m_changed.empty())
                return 0;
            if (m_unreadable)
                return kStatusNoFile;
            for (const auto& [name, serial] : m_changed)
                values.push_back(ValueOf(m_dict.get(), name, name));
            written = m_changed;
        } else {
            // The folder was left meanwhile: its changes wait aside.
            const auto pending = m_pending.find(path);
            if (pending == m_pending.end() || pending->second.changed.empty())
                return 0;
            for (const auto& [name, serial] : pending->second.changed)
                values.push_back(ValueOf(pending->second.dict.get(), name, name));
            written = pending->second.changed;
        }
    }
    FileDict merged = NewDict();
    const int32_t status = MergeIntoFile(path, values, &merged);
    if (status != 0) {
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", path);
        return status;
    }
    XpSingleLock lock(&g_labelLock);
    // A change made while the file was written stays to be written.
    auto forget = [&](ChangeMap* changed) {
        for (const auto& [name, serial] : written) {
            const auto still = changed->find(name);
            if (still != changed->end() && still->second == serial)
                changed->erase(still);
        }
    };
    if (m_exists && m_dict && m_filePath == path) {
        forget(&m_changed);
        // What the file holds now, other copies' entries included, with the
        // changes made while it was written.
        bool failed = false;
        for (const auto& [name, serial] : m_changed)
            (void)Apply(merged.get(), ValueOf(m_dict.get(), name, name), &failed);
        m_dict.reset(merged.release());
    } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
        forget(&pending->second.changed);
        if (pending->second.changed.empty())
            m_pending.erase(pending);
    }
    return 0;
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
        // A failure is told and keeps the changes for the next write.
        if (WritePath(path) == 0)
            WrittenFromKept(path);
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

std::vector<XpStringT<char>> BcLabelStore::BeginQuit(int64_t waitMs)
{
    {
        std::lock_guard<std::mutex> wait(g_lockWaitMutex);
        // Never 0, which means "not quitting".
        g_quitDeadline.store(std::max<int64_t>(SteadyNow() + std::max<int64_t>(waitMs, 0) * 1000000, 1));
    }
    g_lockWaitWake.notify_all();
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
    if (changed == nullptr)
        return entries;
    for (const auto& [name, serial] : *changed) {
        const EntryValue value = ValueOf(dict, name, name);
        entries.push_back(KeptEntry{value.name, value.present, value.rating, value.color});
    }
    return entries;
}

// The kept-changes file: a property list whose "Folders" array holds one
// dictionary per label file: "Path", the label file's path as bytes (a
// folder's name need not be UTF-8), "Entries", the changed entries by name
// with their "Rate" and "Color" as stored in a label file, and "Removed",
// the names whose entries were taken out.
int32_t BcLabelStore::SaveKept(const std::set<XpStringT<char>>& paths)
{
    std::lock_guard<std::mutex> writing(m_keptWriteLock);
    XpStringT<char> file;
    std::vector<std::pair<XpStringT<char>, std::vector<KeptEntry>>> records;
    {
        XpSingleLock lock(&g_labelLock);
        file = m_keptFile;
        for (const XpStringT<char>& path : paths) {
            std::vector<KeptEntry> entries = UnsavedLocked(path);
            if (!entries.empty())
                records.emplace_back(path, std::move(entries));
        }
    }
    if (file.IsEmpty())
        return kStatusNoFile;
    int32_t status = 0;
    if (records.empty()) {
        if (XpFileExists(file) && ::unlink(file.GetBuffer()) != 0 && errno != ENOENT)
            status = XpFileStatusFromErrno(3);
    } else {
        FileDict root = NewDict();
        bool failed = !root || root->AddEntry("Folders", kXpIniTypeArray, 0) != 0;
        XpIniElement* folders = failed ? nullptr : root->GetEntry("Folders");
        for (const auto& [path, entries] : records) {
            if (failed || folders->InsertAt(folders->Count(), kXpIniTypeDict, 0) != 0) {
                failed = true;
                break;
            }
            auto* record = dynamic_cast<XpIniDict*>(folders->GetAt(folders->Count() - 1));
            failed = record == nullptr || record->AddEntry("Path", kXpIniTypeMemChunk, 0) != 0 ||
                     record->AddEntry("Entries", kXpIniTypeDict, 0) != 0 ||
                     record->AddEntry("Removed", kXpIniTypeDict, 0) != 0;
            auto* bytes = failed ? nullptr : dynamic_cast<XpIniMemChunk*>(record->GetEntry("Path"));
            XpMemoryFile pathBytes(const_cast<char*>(path.GetBuffer()), static_cast<int64_t>(path.Length()), false);
            if (bytes == nullptr || bytes->SetMemChunk(&pathBytes) != 0) {
                failed = true;
                break;
            }
            auto* present = static_cast<XpIniDict*>(record->GetEntry("Entries"));
            auto* removed = static_cast<XpIniDict*>(record->GetEntry("Removed"));
            for (const KeptEntry& entry : entries) {
                if (!entry.present) {
                    failed = removed->AddEntry(entry.name, kXpIniTypeBool, 1) != 0 || failed;
                    continue;
                }
                EntryValue value;
                value.name = entry.name;
                value.present = true;
                value.rating = entry.rating;
                value.color = entry.color;
                (void)Apply(present, value, &failed);
            }
        }
        XpMemoryFile data;
        if (failed || root->SaveToData(&data) != 0 || data.GetData() == nullptr)
            return kStatusNoFile;
        const std::string bytes(static_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize()));
        const XpStringT<char> folder = XpGetDirectoryPath(file);
        if (!XpDirectoryExists(folder))
            (void)XpCreateDirectories(folder);
        status = WriteFileBytes(file, bytes);
    }
    if (status == 0) {
        XpSingleLock lock(&g_labelLock);
        m_keptOnDisk.clear();
        for (const auto& record : records) m_keptOnDisk.insert(record.first);
    }
    return status;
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
        // Those still on disk from the last run are kept as long as they are not written.
        paths.insert(m_keptOnDisk.begin(), m_keptOnDisk.end());
    }
    QuitResult result;
    const int32_t status = SaveKept(paths);
    XpSingleLock lock(&g_labelLock);
    for (const XpStringT<char>& path : paths) {
        if (UnsavedLocked(path).empty())
            continue;
        (status == 0 ? result.kept : result.lost).push_back(path);
    }
    return result;
}

void BcLabelStore::TakeKeptChanges(const XpStringT<char>& path)
{
    // A new start: writes wait for lock files as long as ever again.
    g_quitDeadline.store(0);
    std::vector<XpStringT<char>> folders;
    {
        FileDict root = NewDict();
        {
            XpSingleLock lock(&g_labelLock);
            m_keptFile = path;
        }
        if (!root || path.IsEmpty() || !XpFileExists(path) || root->Load(path.GetBuffer()) != 0)
            return;
        const XpIniElement* records = root->GetEntry("Folders");
        const long count = records != nullptr && records->GetType() == kXpIniTypeArray ? records->Count() : 0;
        XpSingleLock lock(&g_labelLock);
        for (long i = 0; i < count; ++i) {
            const auto* record = dynamic_cast<const XpIniDict*>(records->GetAt(i));
            const XpIniElement* bytes = record ? record->GetEntry("Path") : nullptr;
            XpMemoryFile pathBytes;
            if (bytes == nullptr || bytes->GetMemChunk(&pathBytes) != 0 || pathBytes.GetSize() <= 0)
                continue;
            const XpStringT<char> labelFile(
                std::string(static_cast<const char*>(pathBytes.GetData()), static_cast<size_t>(pathBytes.GetSize()))
                    .c_str());
            if (XpGetFileName(labelFile) != XpStringT<char>(kFileName))
                continue;
            const auto* present = dynamic_cast<const XpIniDict*>(record->GetEntry("Entries"));
            const auto* removed = dynamic_cast<const XpIniDict*>(record->GetEntry("Removed"));
            // Changes made in this run since it started win over the kept ones.
            Pending kept;
            kept.dict.reset(XpIniDict::Create());
            if (!kept.dict)
                continue;
            for (const XpStringT<char>& name : present ? present->GetKeys() : std::vector<XpStringT<char>>()) {
                const XpIniElement* entry = present->GetEntry(name);
                EntryValue value;
                value.name = name;
                value.present = true;
                if (!ReadMember(entry, "Rate", INT32_MIN, INT32_MAX, &value.rating) ||
                    !ReadMember(entry, "Color", INT32_MIN, INT32_MAX, &value.color))
                    continue;
                bool failed = false;
                (void)Apply(kept.dict.get(), value, &failed);
                if (!failed)
                    kept.changed[name] = ++m_serial;
            }
            for (const XpStringT<char>& name : removed ? removed->GetKeys() : std::vector<XpStringT<char>>())
                if (kept.changed.count(name) == 0)
                    kept.changed[name] = ++m_serial;
            if (kept.changed.empty() || (m_exists && m_dict && m_filePath == labelFile) ||
                m_pending.count(labelFile) != 0)
                continue;
            m_pending[labelFile] = std::move(kept);
            m_keptOnDisk.insert(labelFile);
            folders.push_back(labelFile);
        }
    }
    // Written on the worker; what cannot be written yet stays kept.
    std::lock_guard<std::mutex> queue(m_queueLock);
    for (const XpStringT<char>& folder : folders)
        if (std::find(m_queue.begin(), m_queue.end(), folder) == m_queue.end())
            m_queue.push_back(folder);
    if (!folders.empty() && !m_writerStarted) {
        std::thread([this] { RunWriter(); }).detach();
        m_writerStarted = true;
    }
    m_queueChanged.notify_all();
}

void BcLabelStore::WrittenFromKept(const XpStringT<char>& path)
{
    std::set<XpStringT<char>> paths;
    {
        XpSingleLock lock(&g_labelLock);
        if (m_keptOnDisk.count(path) == 0 || !UnsavedLocked(path).empty())
            return;
        paths = m_keptOnDisk;
    }
    (void)SaveKept(paths);
}

void BcLabelStore::SetLockWaitForTesting(int64_t milliseconds) { g_lockWaitMs.store(milliseconds); }

void BcLabelStore::ForgetUnsavedForTesting()
{
    g_quitDeadline.store(0);
    XpSingleLock lock(&g_labelLock);
    m_changed.clear();
    m_pending.clear();
    m_keptOnDisk.clear();
    m_keptFile = XpStringT<char>();
    m_toldNotWritten.clear();
}

void BcLabelStore::SetTransitHookForTesting(void (*hook)(const XpStringT<char>&)) { g_transitHook.store(hook); }

void BcLabelStore::TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path)
{
    {
        XpSingleLock lock(&g_labelLock);
        if (!told->insert(path).second)
            return;
    }
    Tell(key, XpGetDirectoryPath(path));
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
            MarkChangedLocked(name);
    }
    int32_t storedRating = 0;
    int32_t storedColor = 0;
    (void)ReadMember(element, "Rate", INT32_MIN, INT32_MAX, &storedRating);
    (void)ReadMember(element, "Color", INT32_MIN, INT32_MAX, &storedColor);
    if (storedRating == newRating && storedColor == newColor)
        return 0;
    if (!keepClean)
        MarkChangedLocked(name);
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
    XpStringT<char> unreadable;
    int32_t status = 0;
    const XpStringT<char> path = XpJoinPath(folder, kFileName);
    bool emptyFolder = false;
    {
        // Entries waiting for a folder whose label file could not take them
        // go over once it can: this folder's for others, others' for it.
        std::lock_guard<std::mutex> writing(g_writeMutex);
        CarryWaitingLocked(path, {});
        std::set<XpStringT<char>> sources;
        {
            XpSingleLock lock(&g_labelLock);
            if (const auto waiting = m_waitingFor.find(path); waiting != m_waitingFor.end())
                sources = waiting->second;
        }
        for (const XpStringT<char>& source : sources) CarryWaitingLocked(source, FolderOfLabels(path));
    }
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
            status = OpenLocked(folder, &unreadable);
            if (status == 0) {
                for (const XpStringT<char>& key : m_dict->GetKeys()) {
                    if (key != kWaitingKey && !XpFileExists(XpJoinPath(folder, key))) {
                        (void)m_dict->RemoveEntry(key);
                        MarkChangedLocked(key);
                    }
                }
            }
        }
    }
    if (emptyFolder) {
        // The label file goes once none of its pictures is there, decided
        // under its lock: a picture may be arriving meanwhile.
        std::lock_guard<std::mutex> writing(g_writeMutex);
        if (!XpFileExists(path))
            return kStatusNoFile;
        FileDict merged = NewDict();
        return MergeIntoFile(path, {}, &merged, MergeOptions{true, true});
    }
    if (status == 0)
        status = WritePath(path);
    if (!unreadable.IsEmpty())
        TellOnce(&m_toldUnreadable, "Warnings/FileBrowser/LabelFileUnreadable", unreadable);
    return status;
}

bool BcLabelStore::HasUnsavedChanges()
{
    XpSingleLock lock(&g_labelLock);
    return !m_changed.empty();
}

struct BcLabelStore::Transit::Held {
    XpStringT<char> targetPath;
    std::vector<EntryValue> values;  // of the planned pictures, under their planned names
    std::vector<EntryValue> before;  // what the target held under each planned name
    std::vector<bool> wrote;         // whether each planned name took its picture's entry ahead
    DictPtr targetBefore;            // the target's file when it could not take the entries
    bool registered = false;         // counted among the users of the target's record
    bool namesRegistered = false;
    bool sourceUnknown = false;      // the source's label file did not load: nothing moves
    bool carryWaiting = false;       // the source holds entries waiting for the target
    int32_t status = 0;              // why the target's file did not take the entries

    // Under g_writeMutex: lets go of the target's record (and its lock file
    // when no other batch of this process holds it).
    void Release(const std::vector<NamePair>& planned)
    {
        if (!registered)
            return;
        registered = false;
        const auto record = g_transits.find(targetPath.GetBuffer());
        if (record == g_transits.end())
            return;
        if (namesRegistered)
            for (const NamePair& pair : planned) {
                const auto name = record->second.names.find(pair.second);
                if (name != record->second.names.end())
                    record->second.names.erase(name);
            }
        namesRegistered = false;
        if (--record->second.users == 0)
            g_transits.erase(record);
    }
};

BcLabelStore::Transit::Transit() : m_held(new Held) {}

BcLabelStore::Transit::~Transit()
{
    if (!m_held->registered)
        return;
    std::lock_guard<std::mutex> writing(g_writeMutex);
    m_held->Release(m_planned);
}

bool BcLabelStore::Transit::Ready() const { return m_ready; }

bool BcLabelStore::ReadSourceValues(Transit* transit, const XpStringT<char>& sourcePath)
{
    Transit::Held& held = *transit->m_held;
    const XpStringT<char> targetFolder = FolderOfLabels(held.targetPath);
    held.values.clear();
    auto take = [&](const XpIniDict* source) {
        for (const NamePair& pair : transit->m_planned) held.values.push_back(ValueOf(source, pair.first, pair.second));
        held.carryWaiting = SubDict(SubDict(source, kWaitingKey), targetFolder) != nullptr;
    };
    {
        XpSingleLock lock(&g_labelLock);
        if (m_exists && m_dict && m_filePath == sourcePath) {
            // With the changes not written yet.
            take(m_dict.get());
            return true;
        }
    }
    FileDict source = NewDict();
    // A source file that does not load tells nothing: both stay as they are.
    if (!source || LoadLabelFile(sourcePath, source.get()) != 0)
        return false;
    XpSingleLock lock(&g_labelLock);
    const auto pending = m_pending.find(sourcePath);
    if (pending != m_pending.end())
        LayOver(source.get(), pending->second);
    take(source.get());
    return true;
}

bool BcLabelStore::BeginTransit(Transit* transit, const XpStringT<char>& sourceFolder,
                                const XpStringT<char>& targetFolder, const Planner& plan)
{
    Transit::Held& held = *transit->m_held;
    transit->m_sourceFolder = sourceFolder;
    transit->m_targetFolder = targetFolder;
    transit->m_ready = false;
    transit->m_ended = false;
    const XpStringT<char> sourcePath = XpJoinPath(sourceFolder, kFileName);
    held.targetPath = XpJoinPath(targetFolder, kFileName);
    const XpStringT<char> targetKey = held.targetPath;

    std::lock_guard<std::mutex> writing(g_writeMutex);
    // The names are chosen while the target's lock file is held: no other
    // copy of the program brings pictures in meanwhile, so a name free now
    // stays free for this batch's picture (a program that takes no lock
    // file may still take one; the file step then finds another name).
    TransitRecord& record = g_transits[targetKey.GetBuffer()];
    if (!record.lock) {
        auto lock = std::make_unique<LabelFileLock>();
        held.status = lock->Acquire(targetFolder);
        if (held.status == 0)
            record.lock = std::move(lock);
    }
    if (record.lock) {
        ++record.users;
        held.registered = true;
    } else {
        g_transits.erase(targetKey.GetBuffer());
    }
    transit->m_planned = plan ? plan() : std::vector<NamePair>();
    const size_t count = transit->m_planned.size();
    if (!ReadSourceValues(transit, sourcePath)) {
        // The lock file stays held for the batch all the same.
        held.sourceUnknown = true;
        return true;
    }
    auto keepTargetAsItIs = [&] {
        // What the target holds now: the entries waiting for it in the
        // source remember it, so that a later carry never overwrites an
        // entry set there meanwhile.
        held.targetBefore.reset(XpIniDict::Create());
        if (held.targetBefore && LoadLabelFile(held.targetPath, held.targetBefore.get()) != 0)
            held.targetBefore.reset();
    };
    if (!held.registered) {
        keepTargetAsItIs();
        return false;
    }
    held.before.assign(count, EntryValue());
    held.wrote.assign(count, false);
    FileDict merged = NewDict();
    held.status = merged ? EditLabelFile(
                               held.targetPath,
                               [&](XpIniDict* dict, bool* failed) {
                                   bool changed = false;
                                   for (size_t i = 0; i < count; ++i) {
                                       const XpStringT<char>& name = transit->m_planned[i].second;
                                       held.before[i] = ValueOf(dict, name, name);
                                       // Only a name no picture has takes an entry.
                                       held.wrote[i] = !XpFileExists(XpJoinPath(targetFolder, name));
                                       if (held.wrote[i])
                                           changed = Apply(dict, held.values[i], failed) || changed;
                                   }
                                   return changed;
                               },
                               &merged, MergeOptions{false, false, true})
                         : kStatusNoFile;
    if (held.status != 0) {
        held.Release(transit->m_planned);
        keepTargetAsItIs();
        return false;
    }
    // Until the batch is over, nobody in this process drops these entries.
    for (const NamePair& pair : transit->m_planned) record.names.insert(pair.second);
    held.namesRegistered = true;
    transit->m_ready = true;
    AdoptMerged(held.targetPath, DictPtr(merged.release()));
    return true;
}

int32_t BcLabelStore::EndTransit(Transit* transit, const std::vector<NamePair>& carried, bool move)
{
    Transit::Held& held = *transit->m_held;
    if (transit->m_ended)
        return 0;
    transit->m_ended = true;
    const std::vector<NamePair>& planned = transit->m_planned;
    if (held.sourceUnknown) {
        std::lock_guard<std::mutex> writing(g_writeMutex);
        held.Release(planned);
        return 0;
    }
    const XpStringT<char> sourcePath = XpJoinPath(transit->m_sourceFolder, kFileName);
    const XpStringT<char>& targetPath = held.targetPath;
    const XpStringT<char> targetFolder = FolderOfLabels(targetPath);
    // The name each planned picture got in the target; empty when it did not go.
    std::vector<XpStringT<char>> arrivedAs(planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
        const auto went = std::find_if(carried.begin(), carried.end(),
                                       [&](const NamePair& pair) { return pair.first == planned[i].first; });
        if (went != carried.end())
            arrivedAs[i] = went->second;
    }
    auto aheadAndArrived = [&](size_t i) { return held.wrote[i] && arrivedAs[i] == planned[i].second; };

    int32_t status = held.status;
    if (transit->m_ready) {
        std::lock_guard<std::mutex> writing(g_writeMutex);
        std::vector<EntryValue> values;
        // A planned name whose picture did not come gets back what it held
        // before the batch, none included: a picture put there by someone
        // else meanwhile keeps its own.
        for (size_t i = 0; i < planned.size(); ++i)
            if (held.wrote[i] && !aheadAndArrived(i)) {
                EntryValue value = held.before[i];
                value.name = planned[i].second;
                value.force = true;
                values.push_back(value);
            }
        // A picture that came under another name takes its entry there.
        for (size_t i = 0; i < planned.size(); ++i)
            if (!arrivedAs[i].IsEmpty() && !aheadAndArrived(i)) {
                EntryValue value = held.values[i];
                value.name = arrivedAs[i];
                value.force = true;
                values.push_back(value);
            }
        status = 0;
        if (!values.empty()) {
            FileDict merged = NewDict();
            status = merged ? MergeIntoFile(targetPath, values, &merged) : kStatusNoFile;
            if (status == 0)
                AdoptMerged(targetPath, DictPtr(merged.release()));
        }
        if (auto* hook = g_transitHook.load())
            hook(transit->m_targetFolder);
        held.Release(planned);  // lets the lock file go
        // Entries an earlier move left waiting in the source for this
        // target go along now that it takes entries.
        if (held.carryWaiting && status == 0)
            CarryWaitingLocked(sourcePath, targetFolder);
    }
    if (!move)
        return status;

    // The source lets go of the entries of the pictures that left; when the
    // target could not take them, it keeps them as waiting for the target.
    std::vector<EntryValue> gone;
    std::vector<XpStringT<char>> goneNames;
    std::vector<WaitingEntry> waiting;
    for (size_t i = 0; i < planned.size(); ++i) {
        if (arrivedAs[i].IsEmpty())
            continue;
        EntryValue none;
        none.name = planned[i].first;
        none.force = true;
        gone.push_back(none);
        goneNames.push_back(none.name);
        if (!transit->m_ready && held.values[i].present) {
            WaitingEntry entry;
            entry.value = held.values[i];
            entry.value.name = arrivedAs[i];
            entry.was = ValueOf(held.targetBefore.get(), arrivedAs[i], arrivedAs[i]);
            waiting.push_back(entry);
        }
    }
    if (gone.empty())
        return status;
    int32_t kept = 0;
    {
        std::lock_guard<std::mutex> writing(g_writeMutex);
        FileDict merged = NewDict();
        kept = merged ? EditLabelFile(
                            sourcePath,
                            [&](XpIniDict* dict, bool* failed) {
                                bool changed = false;
                                for (const EntryValue& value : gone) changed = Apply(dict, value, failed) || changed;
                                for (const WaitingEntry& entry : waiting)
                                    changed = PutWaiting(dict, targetFolder, entry, failed) || changed;
                                return changed;
                            },
                            &merged)
                      : kStatusNoFile;
        if (kept == 0)
            AdoptMerged(sourcePath, DictPtr(merged.release()), goneNames);
    }
    if (kept == 0) {
        if (!waiting.empty()) {
            XpSingleLock lock(&g_labelLock);
            m_waitingFor[targetPath].insert(sourcePath);
        }
        return status == 0 || !transit->m_ready ? 0 : status;
    }
    if (transit->m_ready) {
        // The target has them; the source's file keeps entries of pictures
        // it no longer holds until a later write or prune drops them.
        XpSingleLock lock(&g_labelLock);
        if (m_exists && m_dict && m_filePath == sourcePath) {
            bool failed = false;
            for (const EntryValue& value : gone)
                if (Apply(m_dict.get(), value, &failed))
                    MarkChangedLocked(value.name);
        }
        return status;
    }
    if (waiting.empty())
        return 0;
    // Neither folder's label file can keep them: kept in memory for the
    // session, written into the target once the folder is opened and can
    // take them.
    XpSingleLock lock(&g_labelLock);
    bool failed = false;
    if (m_exists && m_dict && m_filePath == targetPath) {
        for (const WaitingEntry& entry : waiting)
            if (Apply(m_dict.get(), entry.value, &failed))
                MarkChangedLocked(entry.value.name);
    } else {
        Pending& pending = m_pending[targetPath];
        if (!pending.dict)
            pending.dict.reset(XpIniDict::Create());
        if (pending.dict)
            for (const WaitingEntry& entry : waiting) {
                (void)Apply(pending.dict.get(), entry.value, &failed);
                pending.changed[entry.value.name] = ++m_serial;
            }
    }
    return kept;
}

void BcLabelStore::CarryWaitingLocked(const XpStringT<char>& sourcePath, const XpStringT<char>& onlyTarget)
{
    FileDict source = NewDict();
    if (!source || LoadLabelFile(sourcePath, source.get()) != 0)
        return;
    const auto waiting = ReadWaiting(source.get());
    std::map<XpStringT<char>, std::vector<WaitingEntry>> carried;
    for (const auto& [folder, entries] : waiting) {
        if (!onlyTarget.IsEmpty() && folder != onlyTarget)
            continue;
        const XpStringT<char> targetPath = XpJoinPath(folder, kFileName);
        FileDict merged = NewDict();
        const int32_t status = merged ? EditLabelFile(
                                            targetPath,
                                            [&](XpIniDict* dict, bool* failed) {
                                                bool changed = false;
                                                for (const WaitingEntry& entry : entries)
                                                    if (TakesWaiting(dict, folder, entry))
                                                        changed = Apply(dict, entry.value, failed) || changed;
                                                return changed;
                                            },
                                            &merged, MergeOptions{false, false, true})
                                      : kStatusNoFile;
        if (status != 0)
            continue;  // it still cannot take them: they wait on
        AdoptMerged(targetPath, DictPtr(merged.release()));
        carried[folder] = entries;
    }
    {
        XpSingleLock lock(&g_labelLock);
        for (auto known = m_waitingFor.begin(); known != m_waitingFor.end();) {
            const XpStringT<char> folder = FolderOfLabels(known->first);
            if ((carried.count(folder) != 0 || waiting.count(folder) == 0) && known->second.erase(sourcePath) != 0 &&
                known->second.empty())
                known = m_waitingFor.erase(known);
            else
                ++known;
        }
    }
    if (carried.empty())
        return;
    // Whatever went over, or found its picture gone or given another entry
    // since, leaves the source; an entry a later move left under the same
    // name waits on.
    FileDict merged = NewDict();
    const int32_t status = merged ? EditLabelFile(
                                        sourcePath,
                                        [&](XpIniDict* dict, bool* failed) {
                                            bool changed = false;
                                            for (const auto& [folder, entries] : carried)
                                                for (const WaitingEntry& entry : entries) {
                                                    const XpIniDict* list = SubDict(SubDict(dict, kWaitingKey), folder);
                                                    if (!SameValue(ValueOf(list, entry.value.name, entry.value.name),
                                                                   entry.value))
                                                        continue;
                                                    WaitingEntry none;
                                                    none.value.name = entry.value.name;
                                                    changed = PutWaiting(dict, folder, none, failed) || changed;
                                                }
                                            return changed;
                                        },
                                        &merged)
                                  : kStatusNoFile;
    if (status == 0)
        AdoptMerged(sourcePath, DictPtr(merged.release()));
}

void BcLabelStore::TellNotCarried(const XpStringT<char>& targetFolder, bool move)
{
    Tell(move ? "Warnings/FileBrowser/LabelsNotMoved" : "Warnings/FileBrowser/LabelsNotCopied", targetFolder);
}
