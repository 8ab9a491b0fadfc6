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
std::atomic<int64_t> g_lockWaitsGivenUp{0};
std::atomic<void (*)()> g_lockWaitHook{nullptr};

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
    // Written only where the file holds `before` (or the value already);
    // an absence then goes whether or not the name's picture is there.
    bool conditional = false;
    BcLabelStore::Stored before;
};

BcLabelStore::Stored StoredOf(const EntryValue& value)
{
    BcLabelStore::Stored stored;
    stored.present = value.present;
    stored.rating = value.present ? value.rating : 0;
    stored.color = value.present ? value.color : 0;
    return stored;
}

EntryValue ValueFrom(const XpStringT<char>& name, const BcLabelStore::Stored& stored)
{
    EntryValue value;
    value.name = name;
    value.present = stored.present;
    value.rating = stored.rating;
    value.color = stored.color;
    return value;
}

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

// Takes the waiting entry of `name` for the target folder out of the label
// file's root (and what is left empty with it). False when there was none.
bool RemoveWaiting(XpIniDict* root, const XpStringT<char>& folder, const XpStringT<char>& name)
{
    XpIniDict* section = SubDict(root, kWaitingKey);
    XpIniDict* entries = SubDict(section, folder);
    if (entries == nullptr || entries->GetEntry(name) == nullptr)
        return false;
    (void)entries->RemoveEntry(name);
    if (entries->GetKeys().empty())
        (void)section->RemoveEntry(folder);
    if (section->GetKeys().empty())
        (void)root->RemoveEntry(kWaitingKey);
    return true;
}

// What becomes of a waiting entry in the target's label file as it is now.
enum class WaitingFate {
    kWaits,    // its picture is not there (or the folder is away): it waits on
    kApply,    // the target holds nothing under its name, or what it held before the move
    kSettled,  // the target holds it already, or a value set there since, which wins
};

WaitingFate FateOf(const XpIniDict* target, const XpStringT<char>& folder, const WaitingEntry& entry)
{
    if (!XpFileExists(XpJoinPath(folder, entry.value.name)))
        return WaitingFate::kWaits;
    const EntryValue current = ValueOf(target, entry.value.name, entry.value.name);
    if (SameValue(current, entry.value))
        return WaitingFate::kSettled;
    return !current.present || SameValue(current, entry.was) ? WaitingFate::kApply : WaitingFate::kSettled;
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

// The lock file beside a label file (or beside the kept-changes file), held
// (flock) while one copy of the program reads, merges and writes that file.
// It exists only while held: the holder removes it before letting go, so a
// photo folder keeps no trace of it; a copy that got its lock on a file
// removed meanwhile tries again. Waited for with no mutex held.
class LabelFileLock {
public:
    LabelFileLock() = default;
    LabelFileLock(const LabelFileLock&) = delete;
    LabelFileLock& operator=(const LabelFileLock&) = delete;
    ~LabelFileLock() { Release(); }

    // 0 once held; *timedOutOut when another holder kept it past the wait.
    // A label file's lock is waited for the store's lock wait, shortened by
    // quit; `waitMs` given instead is waited whole (the kept-changes file,
    // which quit itself writes).
    int32_t Acquire(const XpStringT<char>& lockPath, bool* timedOutOut = nullptr, int64_t waitMs = -1)
    {
        m_path = lockPath.GetBuffer();
        const bool quitShortens = waitMs < 0;
        // Another copy holds the lock only while it writes: a lock held far
        // longer than that belongs to something stuck, and the write fails.
        const int64_t giveUp = SteadyNow() + (quitShortens ? g_lockWaitMs.load() : waitMs) * 1000000;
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
            bool told = false;
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
                if (!told) {
                    told = true;
                    if (auto* hook = g_lockWaitHook.load())
                        hook();
                }
                // Quit shortens the wait, also for a write already waiting.
                const int64_t quitting = quitShortens ? g_quitDeadline.load() : 0;
                const int64_t now = SteadyNow();
                if (now >= giveUp || (quitting != 0 && now >= quitting)) {
                    timedOut = true;
                    break;
                }
                std::unique_lock<std::mutex> wait(g_lockWaitMutex);
                g_lockWaitWake.wait_for(wait, std::chrono::milliseconds(20),
                                        [quitting, quitShortens] {
                                            return quitShortens && g_quitDeadline.load() != quitting;
                                        });
            }
            if (timedOut) {
                ::close(fd);
                g_lockWaitsGivenUp.fetch_add(1);
                if (timedOutOut != nullptr)
                    *timedOutOut = true;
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

// This process's reads, merges and writes of one label file, one at a
// time: a thread takes the file's turn (PathTurn) for them, and only the
// thread with the turn ever waits for the file's lock file, so no thread
// waits for another file's lock file, and nobody holds a mutex while it
// waits. A batch of pictures arriving holds the lock file of its target
// across its files; a turn on that file then needs no lock file of its own.
struct PathState {
    bool editing = false;                       // a thread has the turn
    std::unique_ptr<LabelFileLock> transitLock;  // held for arriving batches
    int transitUsers = 0;
    std::multiset<XpStringT<char>> arriving;     // the names those pictures will have
};
std::mutex g_pathsMutex;  // guards g_paths only; held for a few steps, never over a wait
std::condition_variable g_pathsChanged;
std::map<std::string, PathState> g_paths;  // by label file path

void ForgetIfIdleLocked(std::map<std::string, PathState>::iterator state)
{
    if (!state->second.editing && !state->second.transitLock && state->second.transitUsers == 0 &&
        state->second.arriving.empty())
        g_paths.erase(state);
}

class PathTurn {
public:
    explicit PathTurn(const XpStringT<char>& path) : m_path(path.GetBuffer())
    {
        std::unique_lock<std::mutex> lock(g_pathsMutex);
        g_pathsChanged.wait(lock, [this] { return !g_paths[m_path].editing; });
        g_paths[m_path].editing = true;
    }
    ~PathTurn()
    {
        {
            std::lock_guard<std::mutex> lock(g_pathsMutex);
            const auto state = g_paths.find(m_path);
            if (state != g_paths.end()) {
                state->second.editing = false;
                ForgetIfIdleLocked(state);
            }
        }
        g_pathsChanged.notify_all();
    }
    PathTurn(const PathTurn&) = delete;
    PathTurn& operator=(const PathTurn&) = delete;
    // Whether an arriving batch of this process holds the file's lock file.
    bool LockFileHeld() const
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        const auto state = g_paths.find(m_path);
        return state != g_paths.end() && state->second.transitLock != nullptr;
    }

private:
    std::string m_path;
};

struct MergeOptions {
    bool pruneAll = false;         // drops the entry of every picture gone from the folder
    bool deleteWhenEmpty = false;  // a file left without entries is deleted
    bool setAsideDamaged = false;  // a file that is not a property list is set aside and replaced
};

// Whether the entry of `name` in the folder's label file stays: its picture
// is there or is arriving in one of this process's batches, or it is the
// entries waiting for other folders.
bool Spared(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    if (name == kWaitingKey || XpFileExists(XpJoinPath(folder, name)))
        return true;
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    const auto state = g_paths.find(XpJoinPath(folder, BcLabelStore::kFileName).GetBuffer());
    return state != g_paths.end() && state->second.arriving.count(name) != 0;
}

// Changes a label file's dictionary: true when it changed it; *failed when
// a change could not be made. Called with the file as it is on disk, maybe
// twice (a look without the lock file first), so it starts afresh each time.
using LabelEdit = std::function<bool(XpIniDict* dict, bool* failed)>;

// With the file's turn held. Makes the edit on the label file as it is on disk and
// writes it when that changed it; *merged receives the file's new content.
// An entry is dropped only while its picture is not in the folder and is not
// arriving in one of this process's batches, decided under the lock file. A
// file that does not load is left alone (its status), unless it is a
// regular file that is no property list and the options set it aside.
int32_t EditLabelFile(const PathTurn& turn, const XpStringT<char>& path, const LabelEdit& edit, FileDict* merged,
                      MergeOptions options = {})
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    const bool held = turn.LockFileHeld();
    // A look without the lock first: nothing to change means nothing to take.
    for (int pass = 0; pass < 2; ++pass) {
        LabelFileLock lock;
        if (pass == 1 && !held) {
            const int32_t status = lock.Acquire(XpJoinPath(folder, kLockFileName));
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
// drops an entry only while Spared says it may, unless it is forced. A
// conditional value whose condition the file does not meet is left out, its
// name in *superseded: the file's newer value stays.
int32_t MergeIntoFile(const PathTurn& turn, const XpStringT<char>& path, const std::vector<EntryValue>& values,
                      FileDict* merged, MergeOptions options = {},
                      std::vector<XpStringT<char>>* superseded = nullptr)
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    return EditLabelFile(
        turn, path,
        [&](XpIniDict* dict, bool* failed) {
            if (superseded != nullptr)
                superseded->clear();
            bool changed = false;
            for (const EntryValue& value : values) {
                if (value.conditional) {
                    const EntryValue current = ValueOf(dict, value.name, value.name);
                    if (SameValue(current, value))
                        continue;
                    if (!(StoredOf(current) == value.before)) {
                        if (superseded != nullptr)
                            superseded->push_back(value.name);
                        continue;
                    }
                    changed = Apply(dict, value, failed) || changed;
                } else if (value.present || value.force || !Spared(folder, value.name)) {
                    changed = Apply(dict, value, failed) || changed;
                }
            }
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
    for (const auto& [name, change] : *changed) {
        KeptEntry entry;
        entry.name = name;
        entry.value = StoredOf(ValueOf(dict, name, name));
        entry.knowsBefore = true;
        entry.before = change.before;
        entries.push_back(entry);
    }
    return entries;
}

// The kept-changes file: a property list whose "Folders" array holds one
// dictionary per label file: "Path", the label file's path as bytes (a
// folder's name need not be UTF-8), "Entries", the changed entries by name
// with their "Rate" and "Color" as stored in a label file, "Removed", the
// names whose entries were taken out, and what the label file held before
// each change: "Before" (its "Rate" and "Color") or "BeforeNone" (no entry).
// Files of older versions know nothing of before: their changes are laid
// over whatever the folder holds.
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
            if (entry.value.present)
                (void)Apply(present, ValueFrom(entry.name, entry.value), &failed);
            else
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

int32_t BcLabelStore::SaveKept(const std::set<XpStringT<char>>& paths)
{
    std::lock_guard<std::mutex> writing(m_keptWriteLock);
    XpStringT<char> file;
    KeptRecords ours;
    KeptRecords taken;
    KeptRecords gone;
    {
        XpSingleLock lock(&g_labelLock);
        file = m_keptFile;
        for (const XpStringT<char>& path : paths) {
            std::vector<KeptEntry> entries = UnsavedLocked(path);
            if (!entries.empty())
                ours[path] = std::move(entries);
        }
        taken = m_keptTaken;
        gone = m_keptGone;
    }
    if (file.IsEmpty())
        return kStatusNoFile;
    const XpStringT<char> folder = XpGetDirectoryPath(file);
    if (!XpDirectoryExists(folder))
        (void)XpCreateDirectories(folder);
    // Another copy with the same home may rewrite it too: one at a time,
    // each laying its own over what the file holds.
    LabelFileLock lock;
    // Held by another copy only while it rewrites the file, quitting too.
    int32_t status = lock.Acquire(XpJoinPath(folder, (std::string(".") + kKeptFileName + ".lock").c_str()), nullptr,
                                  kLockWaitMs);
    if (status != 0)
        return status;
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
        if (m_keptTaken.count(path) == 0 || !UnsavedLocked(path).empty())
            return;
        paths = m_keptOnDisk;
    }
    (void)SaveKept(paths);
}

void BcLabelStore::SetLockWaitForTesting(int64_t milliseconds) { g_lockWaitMs.store(milliseconds); }

int64_t BcLabelStore::LockWaitsGivenUpForTesting() { return g_lockWaitsGivenUp.load(); }

void BcLabelStore::SetLockWaitHookForTesting(void (*hook)()) { g_lockWaitHook.store(hook); }

void BcLabelStore::ForgetUnsavedForTesting()
{
    g_quitDeadline.store(0);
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

void BcLabelStore::SetTransitHookForTesting(void (*hook)(const XpStringT<char>&)) { g_transitHook.store(hook); }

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

struct BcLabelStore::Transit::Held {
    XpStringT<char> targetPath;
    std::vector<EntryValue> values;  // of the planned pictures, under their planned names
    std::vector<EntryValue> before;  // what the target held under each planned name
    std::vector<bool> wrote;         // whether each planned name took its picture's entry ahead
    bool registered = false;         // counted among the users of the target's lock file
    bool namesRegistered = false;
    bool sourceUnknown = false;      // the source's label file did not load: nothing moves
    bool carryWaiting = false;       // the source holds entries waiting for the target
    int32_t status = 0;              // why the target's file did not take the entries

    // With the target's turn held: lets go of the target's lock file when
    // no other batch of this process holds it.
    void Release(const std::vector<NamePair>& planned)
    {
        if (!registered)
            return;
        registered = false;
        std::unique_ptr<LabelFileLock> letGo;
        {
            std::lock_guard<std::mutex> lock(g_pathsMutex);
            const auto state = g_paths.find(targetPath.GetBuffer());
            if (state == g_paths.end())
                return;
            if (namesRegistered)
                for (const NamePair& pair : planned) {
                    const auto name = state->second.arriving.find(pair.second);
                    if (name != state->second.arriving.end())
                        state->second.arriving.erase(name);
                }
            namesRegistered = false;
            if (--state->second.transitUsers == 0)
                letGo = std::move(state->second.transitLock);
        }
        // letGo removes the lock file and closes it here, outside the mutex.
    }
};

BcLabelStore::Transit::Transit() : m_held(new Held) {}

BcLabelStore::Transit::~Transit()
{
    if (!m_held->registered)
        return;
    PathTurn turn(m_held->targetPath);
    m_held->Release(m_planned);
}

bool BcLabelStore::Transit::Ready() const { return m_ready; }

bool BcLabelStore::Transit::CarriesEntry(size_t index) const
{
    return index < m_held->values.size() && m_held->values[index].present;
}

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
        (void)LayOver(source.get(), &pending->second);
    take(source.get());
    return true;
}

namespace {

// Why the label file at `path` could not take entries, once a write failed
// or its lock file could not be had.
BcLabelStore::Refusal RefusalOf(const XpStringT<char>& path, bool lockTimedOut)
{
    if (lockTimedOut)
        return BcLabelStore::Refusal::kHeld;
    struct stat st = {};
    if (::lstat(path.GetBuffer(), &st) != 0)
        return BcLabelStore::Refusal::kNotWritable;
    if (!S_ISREG(st.st_mode))
        return BcLabelStore::Refusal::kDamaged;
    FileDict dict = NewDict();
    const int32_t status = dict ? LoadLabelFile(path, dict.get()) : 0;
    return status != 0 && status != kXpFileErrAccessDenied ? BcLabelStore::Refusal::kDamaged
                                                            : BcLabelStore::Refusal::kNotWritable;
}

}  // namespace

bool BcLabelStore::BeginTransit(Transit* transit, const XpStringT<char>& sourceFolder,
                                const XpStringT<char>& targetFolder, const Planner& plan, Refusal knownRefusal)
{
    Transit::Held& held = *transit->m_held;
    transit->m_sourceFolder = sourceFolder;
    transit->m_targetFolder = targetFolder;
    transit->m_ready = false;
    transit->m_ended = false;
    transit->m_refusal = Refusal::kNone;
    const XpStringT<char> sourcePath = XpJoinPath(sourceFolder, kFileName);
    held.targetPath = XpJoinPath(targetFolder, kFileName);

    // The names are chosen while the target's lock file is held: no other
    // copy of the program brings pictures in meanwhile, so a name free now
    // stays free for this batch's picture (a program that takes no lock
    // file may still take one; the file step then finds another name).
    PathTurn turn(held.targetPath);
    bool lockTimedOut = false;
    if (knownRefusal == Refusal::kNone) {
        {
            std::lock_guard<std::mutex> lock(g_pathsMutex);
            PathState& state = g_paths[held.targetPath.GetBuffer()];
            if (state.transitLock) {
                ++state.transitUsers;
                held.registered = true;
            }
        }
        if (!held.registered) {
            // Waited for with no mutex held: only this file's turn.
            auto lock = std::make_unique<LabelFileLock>();
            held.status = lock->Acquire(XpJoinPath(targetFolder, kLockFileName), &lockTimedOut);
            if (held.status == 0) {
                std::lock_guard<std::mutex> paths(g_pathsMutex);
                PathState& state = g_paths[held.targetPath.GetBuffer()];
                state.transitLock = std::move(lock);
                state.transitUsers = 1;
                held.registered = true;
            }
        }
    }
    transit->m_planned = plan ? plan() : std::vector<NamePair>();
    const size_t count = transit->m_planned.size();
    if (!ReadSourceValues(transit, sourcePath)) {
        // The lock file stays held for the batch all the same.
        held.sourceUnknown = true;
        return true;
    }
    if (!held.registered) {
        transit->m_refusal =
            knownRefusal != Refusal::kNone ? knownRefusal : RefusalOf(held.targetPath, lockTimedOut);
        if (held.status == 0)
            held.status = kStatusNoFile;
        return false;
    }
    held.before.assign(count, EntryValue());
    held.wrote.assign(count, false);
    FileDict merged = NewDict();
    held.status = merged ? EditLabelFile(
                               turn, held.targetPath,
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
        transit->m_refusal = RefusalOf(held.targetPath, false);
        return false;
    }
    // Until the batch is over, nobody in this process drops these entries.
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        PathState& state = g_paths[held.targetPath.GetBuffer()];
        for (const NamePair& pair : transit->m_planned) state.arriving.insert(pair.second);
    }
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
        if (held.registered) {
            PathTurn turn(held.targetPath);
            held.Release(planned);
        }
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
    if (!transit->m_ready) {
        // Refused: nothing went into the target, and the source keeps every
        // entry. A picture that went over with an entry of its own all the
        // same (its caller should have kept it) is told.
        for (size_t i = 0; i < planned.size(); ++i)
            if (!arrivedAs[i].IsEmpty() && held.values[i].present)
                return held.status != 0 ? held.status : kStatusNoFile;
        return 0;
    }
    auto aheadAndArrived = [&](size_t i) { return held.wrote[i] && arrivedAs[i] == planned[i].second; };

    int32_t status = 0;
    {
        PathTurn turn(targetPath);
        std::vector<EntryValue> values;
        std::vector<std::pair<XpStringT<char>, Change>> unwritten;
        std::vector<Stored> unwrittenValues;
        // A planned name whose picture did not come gets back what it held
        // before the batch, none included: a picture put there by someone
        // else meanwhile keeps its own.
        for (size_t i = 0; i < planned.size(); ++i)
            if (held.wrote[i] && !aheadAndArrived(i)) {
                EntryValue value = held.before[i];
                value.name = planned[i].second;
                value.force = true;
                values.push_back(value);
                // Unless written now: only where the target still holds what
                // this batch put there.
                Change change;
                change.before = StoredOf(held.values[i]);
                change.conditional = true;
                unwritten.emplace_back(value.name, change);
                unwrittenValues.push_back(StoredOf(value));
            }
        // A picture that came under another name takes its entry there.
        for (size_t i = 0; i < planned.size(); ++i)
            if (!arrivedAs[i].IsEmpty() && !aheadAndArrived(i)) {
                EntryValue value = held.values[i];
                value.name = arrivedAs[i];
                value.force = true;
                values.push_back(value);
                Change change;
                change.before = StoredOf(held.before[i]);
                unwritten.emplace_back(value.name, change);
                unwrittenValues.push_back(StoredOf(value));
            }
        if (!values.empty()) {
            FileDict merged = NewDict();
            status = merged ? MergeIntoFile(turn, targetPath, values, &merged) : kStatusNoFile;
            if (status == 0) {
                AdoptMerged(targetPath, DictPtr(merged.release()));
            } else {
                // The entries stay unsaved changes of the target: written by
                // its next write, kept past quit, and the user told.
                KeepUnwritten(targetPath, unwritten, unwrittenValues);
            }
        }
        if (auto* hook = g_transitHook.load())
            hook(transit->m_targetFolder);
        held.Release(planned);  // lets the lock file go
    }
    if (status != 0)
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", targetPath);
    // Entries an older version left waiting in the source for this target
    // go along now that it takes entries.
    if (held.carryWaiting && status == 0)
        CarryWaiting(sourcePath, targetFolder);
    if (!move)
        return 0;

    // The source lets go of the entries of the pictures that left.
    std::vector<EntryValue> gone;
    std::vector<XpStringT<char>> goneNames;
    for (size_t i = 0; i < planned.size(); ++i) {
        if (arrivedAs[i].IsEmpty())
            continue;
        EntryValue none;
        none.name = planned[i].first;
        none.force = true;
        gone.push_back(none);
        goneNames.push_back(none.name);
    }
    if (gone.empty())
        return 0;
    int32_t kept = 0;
    {
        PathTurn turn(sourcePath);
        FileDict merged = NewDict();
        kept = merged ? EditLabelFile(
                            turn, sourcePath,
                            [&](XpIniDict* dict, bool* failed) {
                                bool changed = false;
                                for (const EntryValue& value : gone) changed = Apply(dict, value, failed) || changed;
                                return changed;
                            },
                            &merged)
                      : kStatusNoFile;
        if (kept == 0)
            AdoptMerged(sourcePath, DictPtr(merged.release()), goneNames);
    }
    if (kept != 0) {
        // The target has them; the source's file keeps entries of pictures
        // it no longer holds until a later write or prune drops them.
        XpSingleLock lock(&g_labelLock);
        if (m_exists && m_dict && m_filePath == sourcePath) {
            bool failed = false;
            for (const EntryValue& value : gone) {
                const Stored before = StoredOf(ValueOf(m_dict.get(), value.name, value.name));
                if (Apply(m_dict.get(), value, &failed))
                    MarkChangedLocked(value.name, before);
            }
        }
    }
    return 0;
}

void BcLabelStore::CarryWaiting(const XpStringT<char>& sourcePath, const XpStringT<char>& onlyTarget)
{
    FileDict source = NewDict();
    if (!source || LoadLabelFile(sourcePath, source.get()) != 0)
        return;
    const auto waiting = ReadWaiting(source.get());
    // By target folder: the entries settled there, which leave the source.
    std::map<XpStringT<char>, std::vector<WaitingEntry>> settled;
    for (const auto& [folder, entries] : waiting) {
        if (!onlyTarget.IsEmpty() && folder != onlyTarget)
            continue;
        // A folder away (an unplugged card, a renamed folder) takes nothing:
        // its entries wait on.
        if (!XpDirectoryExists(folder))
            continue;
        const XpStringT<char> targetPath = XpJoinPath(folder, kFileName);
        std::vector<WaitingEntry> done;
        FileDict merged = NewDict();
        int32_t status = kStatusNoFile;
        {
            PathTurn turn(targetPath);
            status = merged ? EditLabelFile(
                                  turn, targetPath,
                                  [&](XpIniDict* dict, bool* failed) {
                                      done.clear();
                                      bool changed = false;
                                      for (const WaitingEntry& entry : entries) {
                                          const WaitingFate fate = FateOf(dict, folder, entry);
                                          if (fate == WaitingFate::kWaits)
                                              continue;
                                          if (fate == WaitingFate::kApply)
                                              changed = Apply(dict, entry.value, failed) || changed;
                                          done.push_back(entry);
                                      }
                                      return changed;
                                  },
                                  &merged, MergeOptions{false, false, true})
                            : kStatusNoFile;
            if (status == 0)
                AdoptMerged(targetPath, DictPtr(merged.release()));
        }
        if (status == 0 && !done.empty())
            settled[folder] = done;  // otherwise they wait on
    }
    if (settled.empty())
        return;
    // What was settled in its target leaves the source; an entry a later
    // move left under the same name meanwhile waits on.
    PathTurn turn(sourcePath);
    FileDict merged = NewDict();
    const int32_t status = merged ? EditLabelFile(
                                        turn, sourcePath,
                                        [&](XpIniDict* dict, bool* failed) {
                                            (void)failed;
                                            bool changed = false;
                                            for (const auto& [folder, entries] : settled)
                                                for (const WaitingEntry& entry : entries) {
                                                    const XpIniDict* list = SubDict(SubDict(dict, kWaitingKey), folder);
                                                    if (!SameValue(ValueOf(list, entry.value.name, entry.value.name),
                                                                   entry.value))
                                                        continue;
                                                    changed = RemoveWaiting(dict, folder, entry.value.name) || changed;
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

void BcLabelStore::TellRefused(const XpStringT<char>& targetFolder, Refusal why)
{
    switch (why) {
    case Refusal::kNone:
        return;
    case Refusal::kNotWritable:
        Tell("Warnings/FileBrowser/LabelsNotMovedNotWritable", targetFolder);
        return;
    case Refusal::kDamaged:
        Tell("Warnings/FileBrowser/LabelsNotMovedDamaged", targetFolder);
        return;
    case Refusal::kHeld:
        Tell("Warnings/FileBrowser/LabelsNotMovedHeld", targetFolder);
        return;
    }
}
