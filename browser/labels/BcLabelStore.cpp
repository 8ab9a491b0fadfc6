#include "browser/labels/BcLabelStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "browser/database/BcFolderFileList.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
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
    int32_t color = 0;  // as stored in the file
};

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

// Replaces the file by the bytes in one step; a failure leaves it as it was.
int32_t WriteFileBytes(const XpStringT<char>& path, const std::string& bytes)
{
    XpReplacementFile file;
    int32_t status = file.Create(path.GetBuffer());
    if (status != 0)
        return status;
    const int fd = ::open(file.Path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return BcLabelStore::kStatusNoFile;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != bytes.size())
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
    const int32_t status = dict->Load(path.GetBuffer());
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
};

// Under g_writeMutex. Lays the values over the label file as it is on disk
// and writes it when that changed it; *merged receives the file's new
// content. An entry is dropped only while its picture is not in the folder
// and is not arriving in one of this process's batches, decided under the
// lock file. A file that does not load is left alone (its status).
int32_t MergeIntoFile(const XpStringT<char>& path, const std::vector<EntryValue>& values, FileDict* merged,
                      MergeOptions options = {})
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    const auto transit = g_transits.find(path.GetBuffer());
    const bool held = transit != g_transits.end();
    auto spared = [&](const XpStringT<char>& name) {
        return XpFileExists(XpJoinPath(folder, name)) || (held && transit->second.names.count(name) != 0);
    };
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
        const int32_t status = LoadLabelFile(path, dict.get());
        if (status != 0)
            return status;
        bool changed = false;
        bool failed = false;
        for (const EntryValue& value : values)
            if (value.present || !spared(value.name))
                changed = Apply(dict.get(), value, &failed) || changed;
        if (options.pruneAll)
            for (const XpStringT<char>& key : dict->GetKeys())
                if (!spared(key)) {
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
        if (pass == 0)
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
    }
    return 0;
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
    int32_t status = XpFileExists(m_filePath) ? m_dict->Load(m_filePath.GetBuffer()) : kStatusNoFile;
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
        if (status == 0) {
            // Read back whole: what the next start will find.
            FileDict check = NewDict();
            XpMemoryFile again;
            if (!check || check->Load(file.GetBuffer()) != 0 || check->SaveToData(&again) != 0 ||
                again.GetSize() != data.GetSize() ||
                std::memcmp(again.GetData(), data.GetData(), static_cast<size_t>(data.GetSize())) != 0)
                status = kStatusNoFile;
        }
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
                    if (!XpFileExists(XpJoinPath(folder, key))) {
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
    bool registered = false;         // counted among the users of the target's record
    bool namesRegistered = false;
    bool sourceUnknown = false;      // the source's label file did not load: nothing moves
    int32_t status = 0;              // why the target's file did not take the entries
};

BcLabelStore::Transit::Transit() : m_held(new Held) {}

BcLabelStore::Transit::~Transit()
{
    if (!m_held->registered)
        return;
    std::lock_guard<std::mutex> writing(g_writeMutex);
    const auto record = g_transits.find(m_held->targetPath.GetBuffer());
    if (record == g_transits.end())
        return;
    if (m_held->namesRegistered)
        for (const NamePair& pair : m_planned) {
            const auto name = record->second.names.find(pair.second);
            if (name != record->second.names.end())
                record->second.names.erase(name);
        }
    if (--record->second.users == 0)
        g_transits.erase(record);
}

bool BcLabelStore::Transit::Ready() const { return m_ready; }

bool BcLabelStore::BeginTransit(Transit* transit, const XpStringT<char>& sourceFolder,
                                const XpStringT<char>& targetFolder, const std::vector<NamePair>& planned)
{
    Transit::Held& held = *transit->m_held;
    transit->m_sourceFolder = sourceFolder;
    transit->m_targetFolder = targetFolder;
    transit->m_planned = planned;
    transit->m_ready = false;
    transit->m_ended = false;
    const XpStringT<char> sourcePath = XpJoinPath(sourceFolder, kFileName);
    held.targetPath = XpJoinPath(targetFolder, kFileName);
    held.values.clear();
    {
        XpSingleLock lock(&g_labelLock);
        if (m_exists && m_dict && m_filePath == sourcePath) {
            // With the changes not written yet.
            for (const NamePair& pair : planned)
                held.values.push_back(ValueOf(m_dict.get(), pair.first, pair.second));
        }
    }
    if (held.values.size() != planned.size()) {
        FileDict source = NewDict();
        // A source file that does not load tells nothing: both stay as they are.
        if (!source || LoadLabelFile(sourcePath, source.get()) != 0) {
            held.sourceUnknown = true;
            return true;
        }
        XpSingleLock lock(&g_labelLock);
        const auto pending = m_pending.find(sourcePath);
        if (pending != m_pending.end())
            LayOver(source.get(), pending->second);
        for (const NamePair& pair : planned)
            held.values.push_back(ValueOf(source.get(), pair.first, pair.second));
    }

    std::lock_guard<std::mutex> writing(g_writeMutex);
    TransitRecord& record = g_transits[held.targetPath.GetBuffer()];
    if (!record.lock) {
        auto lock = std::make_unique<LabelFileLock>();
        held.status = lock->Acquire(targetFolder);
        if (held.status != 0) {
            g_transits.erase(held.targetPath.GetBuffer());
            return false;
        }
        record.lock = std::move(lock);
    }
    ++record.users;
    held.registered = true;
    FileDict merged = NewDict();
    held.status = merged ? MergeIntoFile(held.targetPath, held.values, &merged) : kStatusNoFile;
    if (held.status != 0) {
        held.registered = false;
        if (--record.users == 0)
            g_transits.erase(held.targetPath.GetBuffer());
        return false;
    }
    // Until the batch is over, nobody in this process drops these entries.
    for (const NamePair& pair : planned) record.names.insert(pair.second);
    held.namesRegistered = true;
    transit->m_ready = true;
    XpSingleLock lock(&g_labelLock);
    if (m_exists && m_dict && m_filePath == held.targetPath) {
        bool failed = false;
        for (const auto& [name, serial] : m_changed)
            (void)Apply(merged.get(), ValueOf(m_dict.get(), name, name), &failed);
        m_dict.reset(merged.release());
    }
    return true;
}

int32_t BcLabelStore::EndTransit(Transit* transit, const std::vector<NamePair>& carried, bool move)
{
    Transit::Held& held = *transit->m_held;
    if (transit->m_ended || held.sourceUnknown)
        return 0;
    transit->m_ended = true;
    const XpStringT<char> sourcePath = XpJoinPath(transit->m_sourceFolder, kFileName);
    const XpStringT<char>& targetPath = held.targetPath;
    // Each carried picture's entry under the name it got.
    std::vector<EntryValue> arrived;
    std::vector<EntryValue> notArrived;
    for (size_t i = 0; i < transit->m_planned.size(); ++i) {
        const NamePair& plan = transit->m_planned[i];
        const auto went = std::find_if(carried.begin(), carried.end(),
                                       [&](const NamePair& pair) { return pair.first == plan.first; });
        if (went == carried.end() || went->second != plan.second) {
            EntryValue none;
            none.name = plan.second;
            notArrived.push_back(none);
        }
        if (went != carried.end()) {
            EntryValue value = held.values[i];
            value.name = went->second;
            arrived.push_back(value);
        }
    }

    int32_t status = held.status;
    if (transit->m_ready) {
        std::lock_guard<std::mutex> writing(g_writeMutex);
        const auto record = g_transits.find(targetPath.GetBuffer());
        if (record != g_transits.end()) {
            for (const NamePair& pair : transit->m_planned) {
                const auto name = record->second.names.find(pair.second);
                if (name != record->second.names.end())
                    record->second.names.erase(name);
            }
            held.namesRegistered = false;
        }
        std::vector<EntryValue> values = notArrived;
        for (const EntryValue& value : arrived)
            if (std::find_if(notArrived.begin(), notArrived.end(),
                             [&](const EntryValue& none) { return none.name == value.name; }) != notArrived.end() ||
                std::none_of(transit->m_planned.begin(), transit->m_planned.end(),
                             [&](const NamePair& plan) { return plan.second == value.name; }))
                values.push_back(value);
        FileDict merged = NewDict();
        status = merged ? MergeIntoFile(targetPath, values, &merged) : kStatusNoFile;
        if (status == 0) {
            XpSingleLock lock(&g_labelLock);
            if (m_exists && m_dict && m_filePath == targetPath) {
                bool failed = false;
                for (const auto& [name, serial] : m_changed)
                    (void)Apply(merged.get(), ValueOf(m_dict.get(), name, name), &failed);
                m_dict.reset(merged.release());
            }
        }
        if (auto* hook = g_transitHook.load())
            hook(transit->m_targetFolder);
        if (record != g_transits.end() && --record->second.users == 0)
            g_transits.erase(record);  // lets the lock file go
        held.registered = false;
    } else if (move && !arrived.empty()) {
        // The target's file cannot take them now: kept for it in memory, and
        // written there once the folder is opened and can take them.
        XpSingleLock lock(&g_labelLock);
        bool failed = false;
        if (m_exists && m_dict && m_filePath == targetPath) {
            for (const EntryValue& value : arrived)
                if (Apply(m_dict.get(), value, &failed))
                    MarkChangedLocked(value.name);
        } else {
            Pending& pending = m_pending[targetPath];
            if (!pending.dict)
                pending.dict.reset(XpIniDict::Create());
            if (pending.dict)
                for (const EntryValue& value : arrived) {
                    (void)Apply(pending.dict.get(), value, &failed);
                    pending.changed[value.name] = ++m_serial;
                }
        }
    }
    if (!move || arrived.empty())
        return status;

    // The source lets go of the entries of the pictures that left.
    std::vector<EntryValue> gone;
    for (const NamePair& pair : carried) {
        EntryValue none;
        none.name = pair.first;
        gone.push_back(none);
    }
    bool sourceOpen = false;
    {
        XpSingleLock lock(&g_labelLock);
        sourceOpen = m_exists && m_dict && m_filePath == sourcePath;
        if (sourceOpen) {
            bool failed = false;
            for (const EntryValue& value : gone)
                if (Apply(m_dict.get(), value, &failed))
                    MarkChangedLocked(value.name);
        }
    }
    if (sourceOpen) {
        (void)WritePath(sourcePath);
        return status;
    }
    std::lock_guard<std::mutex> writing(g_writeMutex);
    FileDict merged = NewDict();
    if (merged && MergeIntoFile(sourcePath, gone, &merged) == 0) {
        // Older unsaved values of these names there are out of date.
        XpSingleLock lock(&g_labelLock);
        const auto pending = m_pending.find(sourcePath);
        if (pending != m_pending.end()) {
            for (const EntryValue& value : gone) pending->second.changed.erase(value.name);
            if (pending->second.changed.empty())
                m_pending.erase(pending);
        }
    }
    return status;
}

void BcLabelStore::TellNotCarried(const XpStringT<char>& targetFolder, bool move)
{
    Tell(move ? "Warnings/FileBrowser/LabelsNotMoved" : "Warnings/FileBrowser/LabelsNotCopied", targetFolder);
}
