#include "browser/labels/BcLabelLocks.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"

namespace bclabels {

XpCriticalSection g_labelLock;

namespace {

// How long a write waits for another copy's lock file.
std::atomic<int64_t> g_lockWaitMs{BcLabelStore::kLockWaitMs};
std::atomic<int64_t> g_lockWaitsGivenUp{0};
std::atomic<void (*)()> g_lockWaitHook{nullptr};

// A label file's state in this process: whether a thread has its turn, and
// the lock file held for the batches arriving there.
struct PathState {
    bool editing = false;                        // a thread has the turn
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

}  // namespace

void SetLockWait(int64_t milliseconds) { g_lockWaitMs.store(milliseconds); }

int64_t LockWaitsGivenUp() { return g_lockWaitsGivenUp.load(); }

void SetLockWaitHook(void (*hook)()) { g_lockWaitHook.store(hook); }

void SetQuitDeadline(int64_t waitMs) { XpCutLockWaits(waitMs); }

void ClearQuitDeadline() { XpClearLockWaitCutOff(); }

int32_t LabelFileLock::Acquire(const XpStringT<char>& lockPath, bool* timedOutOut, int64_t waitMs)
{
    // Another copy holds the lock only while it writes: a lock held far
    // longer than that belongs to something stuck, and the write fails.
    XpLockFile::Options options;
    options.cutShort = waitMs < 0;
    options.waitMs = options.cutShort ? g_lockWaitMs.load() : waitMs;
    // A photo folder keeps no trace of the lock.
    options.removeWhenReleased = true;
    options.waitBegins = g_lockWaitHook.load();
    const int32_t status = m_lock.Acquire(lockPath, options);
    if (status != kXpFileErrInUse)
        return status;
    g_lockWaitsGivenUp.fetch_add(1);
    if (timedOutOut != nullptr)
        *timedOutOut = true;
    return BcLabelStore::kStatusNoFile;
}

PathTurn::PathTurn(const XpStringT<char>& path) : m_path(path.GetBuffer())
{
    std::unique_lock<std::mutex> lock(g_pathsMutex);
    g_pathsChanged.wait(lock, [this] { return !g_paths[m_path].editing; });
    g_paths[m_path].editing = true;
}

PathTurn::~PathTurn()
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

bool PathTurn::LockFileHeld() const
{
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    const auto state = g_paths.find(m_path);
    return state != g_paths.end() && state->second.transitLock != nullptr;
}

bool JoinArrivalLock(const XpStringT<char>& path)
{
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    PathState& state = g_paths[path.GetBuffer()];
    if (!state.transitLock)
        return false;
    ++state.transitUsers;
    return true;
}

void HoldArrivalLock(const XpStringT<char>& path, std::unique_ptr<LabelFileLock> lock)
{
    std::lock_guard<std::mutex> paths(g_pathsMutex);
    PathState& state = g_paths[path.GetBuffer()];
    state.transitLock = std::move(lock);
    state.transitUsers = 1;
}

void AddArriving(const XpStringT<char>& path, const std::vector<XpStringT<char>>& names)
{
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    PathState& state = g_paths[path.GetBuffer()];
    for (const XpStringT<char>& name : names) state.arriving.insert(name);
}

void LeaveArrivalLock(const XpStringT<char>& path, const std::vector<XpStringT<char>>* names)
{
    std::unique_ptr<LabelFileLock> letGo;
    {
        std::lock_guard<std::mutex> lock(g_pathsMutex);
        const auto state = g_paths.find(path.GetBuffer());
        if (state == g_paths.end())
            return;
        if (names != nullptr)
            for (const XpStringT<char>& name : *names) {
                const auto arriving = state->second.arriving.find(name);
                if (arriving != state->second.arriving.end())
                    state->second.arriving.erase(arriving);
            }
        if (--state->second.transitUsers == 0)
            letGo = std::move(state->second.transitLock);
    }
    // letGo removes the lock file and closes it here, outside the mutex.
}

bool Spared(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    if (name == kWaitingKey || XpFileExists(XpJoinPath(folder, name)))
        return true;
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    const auto state = g_paths.find(XpJoinPath(folder, BcLabelStore::kFileName).GetBuffer());
    return state != g_paths.end() && state->second.arriving.count(name) != 0;
}

int32_t EditLabelFile(const PathTurn& turn, const XpStringT<char>& path, const LabelEdit& edit, FileDict* merged,
                      MergeOptions options)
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

int32_t MergeIntoFile(const PathTurn& turn, const XpStringT<char>& path, const std::vector<EntryValue>& values,
                      FileDict* merged, MergeOptions options, std::vector<XpStringT<char>>* superseded)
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

}  // namespace bclabels
