#pragma once
// The locks of the label store's parts: the label lock (the store's
// dictionary, folder and flags), the lock file beside a label file that one
// copy of the program holds while it reads, merges and writes that file,
// and each label file's turn in this process. Internal to the label store.
//
// A thread takes a label file's turn (PathTurn) for a read, merge and write
// of it, and only the thread with the turn ever waits for the file's lock
// file: no thread waits behind another file's lock file, nobody holds a
// mutex while waiting, and a thread holds at most one file's turn at a
// time. A batch of pictures arriving holds the lock file of its target
// across its files; a turn on that file then needs no lock file of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/labels/BcLabelPairing.h"
#include "platform/files/XpLockFile.h"
#include "platform/sync/XpLock.h"

namespace bclabels {

// Beside the label file while one copy of the program merges its changes in.
constexpr const char* kLockFileName = ".TAVLabelInfo.xml.lock";

// A wait given up because its caller was stopped (Stop, quit).
constexpr int32_t kStatusStopped = 0x8002;
// How often a waiting thread looks at its stop flag: well within the half
// second a stopped operation has to answer in.
constexpr int64_t kStopLookMs = 20;

// Guards the store's dictionary, folder and flags. Taken after a turn,
// never before one.
extern XpCriticalSection g_labelLock;

// How long a label file's lock file is waited for (milliseconds).
void SetLockWait(int64_t milliseconds);
// How many lock-file waits gave up; called each time one begins.
int64_t LockWaitsGivenUp();
void SetLockWaitHook(void (*hook)());
// Quit: every label file's lock wait, one already waiting included, gives
// up `waitMs` from now at the latest; a new start lifts that bound.
void SetQuitDeadline(int64_t waitMs);
void ClearQuitDeadline();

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

    // 0 once held; *timedOutOut when another holder kept it past the wait;
    // kStatusStopped as soon as `stop` is set. A label file's lock is waited
    // for the store's lock wait, shortened by quit; `waitMs` given instead is
    // waited whole (the kept-changes file, which quit itself writes).
    int32_t Acquire(const XpStringT<char>& lockPath, bool* timedOutOut = nullptr, int64_t waitMs = -1,
                    const std::atomic<bool>* stop = nullptr);
    void Release() { m_lock.Release(); }

private:
    XpLockFile m_lock;
};

// A label file's turn in this process, held for the object's life. A wait
// for it that `stop` ends takes no turn (Taken is false), nor does one that
// is not to wait (`wait` false) while another thread has the turn.
class PathTurn {
public:
    explicit PathTurn(const XpStringT<char>& path, const std::atomic<bool>* stop = nullptr, bool wait = true);
    ~PathTurn();
    PathTurn(const PathTurn&) = delete;
    PathTurn& operator=(const PathTurn&) = delete;
    bool Taken() const { return m_taken; }
    // Whether an arriving batch of this process holds the file's lock file.
    bool LockFileHeld() const;

private:
    std::string m_path;
    bool m_taken = false;
};

// The lock file held for the batches of pictures arriving in a label file's
// folder, all with the file's turn held. Join counts one batch more when
// the lock file is held already; Hold gives it for the first batch.
bool JoinArrivalLock(const XpStringT<char>& path);
void HoldArrivalLock(const XpStringT<char>& path, std::unique_ptr<LabelFileLock> lock);
// The names the batch's pictures will have there: their entries are
// spared until the batch is over.
void AddArriving(const XpStringT<char>& path, const std::vector<XpStringT<char>>& names);
// One batch fewer (its names, when given, no longer spared); the lock file
// is let go with the last.
void LeaveArrivalLock(const XpStringT<char>& path, const std::vector<XpStringT<char>>* names);

struct MergeOptions {
    // A visit's cleanup: settles each entry that belongs to a file
    // (FileMark): a plain entry where that file is under its name, none
    // elsewhere.
    bool pruneAll = false;
    bool deleteWhenEmpty = false;  // a file left without entries is deleted
    bool setAsideDamaged = false;  // a file that is not a property list is set aside and replaced
    const std::atomic<bool>* stop = nullptr;  // ends the wait for the lock file (kStatusStopped)
    // How long the lock file is waited for: -1 the store's wait (cut short
    // at quit), 0 only a look.
    int64_t lockWaitMs = -1;
    XpStringT<char>* setAsideAs = nullptr;  // receives where a damaged file was set aside
    // Receives the names of user values left out because their picture is
    // not in the folder (EntryValue::needsPicture).
    std::vector<XpStringT<char>>* gone = nullptr;
    // When given: after the edit, every entry goes where its picture's file
    // is (PairWithFiles), on the folder as it is listed then; what moved is
    // told here. `hints`: what the browser or the visit saw leave names.
    Pairing* pairing = nullptr;
    const PairHints* hints = nullptr;
};

// Whether a picture of that name is arriving in the folder in one of this
// process's batches.
bool Arriving(const XpStringT<char>& folder, const XpStringT<char>& name);
// Whether the entry of `name` in the folder's label file stays: its picture
// is there or is arriving in one of this process's batches, or it is the
// entries waiting for other folders.
bool Spared(const XpStringT<char>& folder, const XpStringT<char>& name);

// Changes a label file's dictionary: true when it changed it; *failed when
// a change could not be made. Called with the file as it is on disk, maybe
// twice (a look without the lock file first), so it starts afresh each time.
using LabelEdit = std::function<bool(XpIniDict* dict, bool* failed)>;

// With the file's turn held. Makes the edit on the label file as it is on
// disk and writes it when that changed it; *merged receives the file's new
// content. An entry is dropped only while its picture is not in the folder
// and is not arriving in one of this process's batches, decided under the
// lock file. A file that does not load is left alone (its status), unless
// it is a regular file that is no property list and the options set it aside.
int32_t EditLabelFile(const PathTurn& turn, const XpStringT<char>& path, const LabelEdit& edit, FileDict* merged,
                      MergeOptions options = {});
// Lays one value over the dictionary of a label file in the folder, as
// MergeIntoFile does. True when it changed it.
bool MergeValue(XpIniDict* dict, const XpStringT<char>& folder, const EntryValue& value,
                std::vector<XpStringT<char>>* superseded, std::vector<XpStringT<char>>* gone, bool* failed);
// Lays the values over the entries the label file shows (EditLabelFile),
// each on the members it names; an absent value drops an entry only while
// Spared says it may, unless it is forced. A conditional value whose
// condition the file does not meet is left out, its name in *superseded:
// the file's newer value stays.
int32_t MergeIntoFile(const PathTurn& turn, const XpStringT<char>& path, const std::vector<EntryValue>& values,
                      FileDict* merged, MergeOptions options = {},
                      std::vector<XpStringT<char>>* superseded = nullptr);

}  // namespace bclabels
