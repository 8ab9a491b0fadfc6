#include "browser/labels/BcLabelLocks.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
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

int32_t LabelFileLock::Acquire(const XpStringT<char>& lockPath, bool* timedOutOut, int64_t waitMs,
                               const std::atomic<bool>* stop)
{
    // Another copy holds the lock only while it writes: a lock held far
    // longer than that belongs to something stuck, and the write fails.
    XpLockFile::Options options;
    options.cutShort = waitMs < 0;
    options.waitMs = options.cutShort ? g_lockWaitMs.load() : waitMs;
    // A photo folder keeps no trace of the lock.
    options.removeWhenReleased = true;
    // Only a look (no wait) is no wait that begins or gives up.
    const bool look = waitMs == 0;
    options.waitBegins = look ? nullptr : g_lockWaitHook.load();
    options.stop = stop;
    const int32_t status = m_lock.Acquire(lockPath, options);
    if (status != kXpFileErrInUse)
        return status;
    if (stop != nullptr && stop->load())
        return kStatusStopped;
    if (!look)
        g_lockWaitsGivenUp.fetch_add(1);
    if (timedOutOut != nullptr)
        *timedOutOut = true;
    return BcLabelStore::kStatusNoFile;
}

PathTurn::PathTurn(const XpStringT<char>& path, const std::atomic<bool>* stop, bool wait) : m_path(path.GetBuffer())
{
    std::unique_lock<std::mutex> lock(g_pathsMutex);
    const auto free = [this] { return !g_paths[m_path].editing; };
    if (!wait) {
        if (!free()) {
            ForgetIfIdleLocked(g_paths.find(m_path));
            return;
        }
    } else if (stop == nullptr) {
        g_pathsChanged.wait(lock, free);
    } else {
        // Another thread of this process may hold the turn through its own
        // lock-file wait: a stopped caller does not wait that out.
        while (!g_pathsChanged.wait_for(lock, std::chrono::milliseconds(kStopLookMs), free))
            if (stop->load()) {
                ForgetIfIdleLocked(g_paths.find(m_path));
                return;
            }
    }
    g_paths[m_path].editing = true;
    m_taken = true;
}

PathTurn::~PathTurn()
{
    if (!m_taken)
        return;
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

bool Arriving(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    const auto state = g_paths.find(XpJoinPath(folder, BcLabelStore::kFileName).GetBuffer());
    return state != g_paths.end() && state->second.arriving.count(name) != 0;
}

bool Spared(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    return name == kWaitingKey || name == kAwayKey || XpFileExists(XpJoinPath(folder, name)) || Arriving(folder, name);
}

namespace {

// A visit's cleanup of the entries that belong to a file by their mark
// (MergeOptions::pruneAll). True when it changed the dictionary.
bool SettleMarks(XpIniDict* dict, const XpStringT<char>& folder, bool* failed)
{
    bool changed = false;
    for (const XpStringT<char>& key : dict->GetKeys()) {
        if (key == kWaitingKey || key == kAwayKey)
            continue;
        EntryValue value = ValueOf(dict, key, key);
        // A batch of this process brings the picture: it settles the entry itself.
        if (!value.mark.Known() || Arriving(folder, key))
            continue;
        const XpStringT<char> path = XpJoinPath(folder, key);
        if (MarkOfFile(path) == value.mark) {
            value.mark = FileMark();
            value.seen = SeenNow(path, value.seen);
            (void)Apply(dict, value, failed);
        } else {
            (void)dict->RemoveEntry(key);
        }
        changed = true;
    }
    return changed;
}

}  // namespace

int32_t EditLabelFile(const PathTurn& turn, const XpStringT<char>& path, const LabelEdit& edit, FileDict* merged,
                      MergeOptions options)
{
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    const bool held = turn.LockFileHeld();
    // A look without the lock first: nothing to change means nothing to take.
    for (int pass = 0; pass < 2; ++pass) {
        LabelFileLock lock;
        if (pass == 1 && !held) {
            const int32_t status =
                lock.Acquire(XpJoinPath(folder, kLockFileName), nullptr, options.lockWaitMs, options.stop);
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
            // Told by the caller, in words that name the ratings file.
            const XpStringT<char> keptAs = XpSetAsideDamagedFile(path, false);
            if (keptAs.IsEmpty())
                return status;
            if (options.setAsideAs != nullptr)
                *options.setAsideAs = keptAs;
            dict->RemoveAll();
            status = 0;
            replacing = true;
        }
        if (status != 0)
            return status;
        bool failed = false;
        bool changed = edit(dict.get(), &failed) || replacing;
        if (options.pruneAll)
            changed = SettleMarks(dict.get(), folder, &failed) || changed;
        if (options.pairing != nullptr) {
            *options.pairing = Pairing();
            // A file with no entries has nothing to pair, and a folder that
            // cannot be read says nothing of where its pictures are.
            std::vector<ListedPicture> listed;
            if (!dict->GetKeys().empty() && ListPictures(folder, &listed))
                *options.pairing = PairWithFiles(dict.get(), folder, listed, int64_t(time(nullptr)), options.hints,
                                                 &failed);
            changed = options.pairing->changed || changed;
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

namespace {

// A value written for a picture records the file the picture has now.
EntryValue Seeing(const XpStringT<char>& folder, EntryValue value, const EntryValue& before)
{
    value.seen = value.present && !value.mark.Known() ? SeenNow(XpJoinPath(folder, value.name), before.seen)
                                                     : SeenFile();
    return value;
}

}  // namespace

bool MergeValue(XpIniDict* dict, const XpStringT<char>& folder, const EntryValue& value,
                std::vector<XpStringT<char>>* superseded, std::vector<XpStringT<char>>* gone, bool* failed)
{
    if (value.needsPicture &&
        (!Spared(folder, value.name) || !IsPictureAt(dict, folder, value.name, value.picture))) {
        // Its picture left, or another file took the name: the name is no
        // longer its.
        if (gone != nullptr)
            gone->push_back(value.name);
        return false;
    }
    const EntryValue raw = ValueOf(dict, value.name, value.name);
    const EntryValue current = Shown(folder, raw);
    if (value.conditional) {
        // Where the file holds it already; an entry of another file under
        // the name is not it. Its condition may be met by either.
        const bool hidden = raw.present && !current.present;
        if (!hidden && SameOn(StoredOf(current), StoredOf(value), value.fields))
            return false;
        if (!SameOn(StoredOf(current), value.before, value.fields) &&
            !SameOn(StoredOf(raw), value.before, value.fields)) {
            if (superseded != nullptr)
                superseded->push_back(value.name);
            return false;
        }
        return Apply(dict, Seeing(folder, Over(current, value), raw), failed);
    }
    if (value.fields != kAllFields || value.present || value.force || !Spared(folder, value.name))
        return Apply(dict, Seeing(folder, Over(current, value), raw), failed);
    return false;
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
            if (options.gone != nullptr)
                options.gone->clear();
            bool changed = false;
            for (const EntryValue& value : values)
                changed = MergeValue(dict, folder, value, superseded, options.gone, failed) || changed;
            return changed;
        },
        merged, options);
}

}  // namespace bclabels
