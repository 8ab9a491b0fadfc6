#pragma once
// The star ratings (0 to 5) and colour labels of one folder's images, kept
// in the folder's "TAVLabelInfo.xml": an XML property list whose root holds
// one dictionary per file name, with the integers "Rate" and "Color". In the
// file the label bits 2 and 3 are exchanged (8 yellow, 4 red, 2 green,
// 1 blue); in memory they are 8 red, 4 yellow, 2 green, 1 blue.
//
// One store for the process, reused from folder to folder. What it holds
// of a folder is only what the grid shows: every decision on entries (to
// write one, drop one, carry one along with its picture, refuse a move) is
// taken on the label file as read from disk, under its lock file, in the
// same turn as the write it leads to. The file is written only where a
// rating or label changed, and a change writes only the fields it names (a
// rating key the rating, a label key its label), over the entry the file
// holds then.
//
// An entry belongs to a picture, not to a name. Where a name may meet
// another picture than the one its entry was given to, the entry carries a
// mark of its picture's file (its size and modification time, the member
// "File"; older versions read the entry as a plain one): an entry written
// ahead of a picture on its way in, and one of a picture on its way out.
// Such an entry shows only while that file is under its name; a visit makes
// it a plain entry there, and drops it where another file or none has the
// name. A picture that leaves (the user deletes it, another program takes
// it away) loses its entry, and only that entry: a picture that takes the
// name later keeps what it was given. A rating set on a picture that has
// left its folder is not written under its name there; the user is told. A name is bytes: one another program wrote raw
// (not UTF-8) or with a broken escape is the name its text holds. A file
// that does not load is read once more after a short pause (another
// program may be writing it), and is never overwritten; a write that fails
// keeps the changes: either way they stay in memory, are written once the
// file takes them, and the user is told once.
//
// Another running copy of the program may change the same file. So a write
// never replaces the file by this copy's view of it: under a lock file
// beside it (".TAVLabelInfo.xml.lock", there only while a write runs) it
// reads the file again, lays over it the entries this copy changed since
// its last write, and replaces it in one step.
//
// The lock file is waited for a bounded time, and a move's wait ends at
// once when the move is stopped; a write that still cannot have it fails
// like any other (reported, the changes kept). The main thread hands its
// writes to a worker (FlushInBackground), so it never waits for another
// copy's write.
//
// An entry is dropped from a label file only while its picture is not in
// the folder, decided under the lock file, and never while a move brings
// the picture in: pictures moved or copied carry their entries in small
// batches (BeginTransit, EndTransit). A batch takes the target's lock file
// first and only then chooses the names its pictures will have there, so
// no other copy of the program moves pictures in under the same names
// meanwhile. Before the batch's files go, their entries are read from the
// source's label file and written into the target's under those names
// (only names no picture has), and the lock file is held until the batch
// is over, so no other copy prunes them; a name whose picture did not come
// gets back what it held before, and a value set in the source meanwhile
// follows its picture; only then are the entries dropped from the source,
// each only while it holds what went over. Whenever a move stops, each
// picture's entry is in the folder where the picture is. A picture another
// program takes away or renames loses its entry, or takes it along.
//
// A target that cannot take the entries (a read-only file or folder, a
// full disk, something that is no file, a lock held too long) refuses them:
// the caller keeps the pictures that carry entries where they are, and
// those whose names there hold another picture's entry
// (Transit::KeepsBack), and tells the user which folder refused and why. A
// target or source whose label file cannot be read keeps all the batch's
// pictures (another program may be writing it; a visit that still cannot
// read it sets it aside), and a source whose entries cannot be marked keeps
// the pictures that carry one. Entries an older version left waiting in a
// source's label file for such a target (under "Tavrin/Waiting") still go
// over when a move or a visit of the source finds the target able to take
// them; an entry that is not applied there stays waiting.
//
// Changes that cannot be written when the program quits are kept in a
// per-user file (LabelsNotSaved.xml) with what the folder held before each
// of them, and written at the next start only where the folder still holds
// that: a value another copy set meanwhile stays, and the user is told.
//
// Locks: every operation takes the label lock; the reads that change the
// folder take the file lock before it. Reads, merges and writes of one label
// file run one at a time in this process (its turn, taken before the label
// lock and never on the main thread) and from a snapshot taken under the
// label lock; different files never wait for each other, and no mutex is
// held while a lock file is waited for. A thread holds at most one label
// file's lock file at a time. The browser's lock comes before all of them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "browser/core/BcFileStamp.h"
#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"

namespace bclabels {
struct EntryValue;
}

class BcLabelStore : public IBcLabelStore {
public:
    // The label file's name in the image folder.
    static constexpr const char* kFileName = "TAVLabelInfo.xml";

    // Statuses.
    static constexpr int32_t kStatusNoDictionary = 0x8402;  // Get before Open
    static constexpr int32_t kStatusNoFile = 0x8500;         // no store, no file, or a failed write
    static constexpr int32_t kStatusNoEntry = 0x8502;        // no entry, or an incomplete one
    static constexpr int32_t kStatusEmptyList = 0x8000;      // SetMany with nothing to set
    // The rating among the fields a change names (bcLabelFields).
    static constexpr uint8_t kFieldRating = bcLabelFields::kRating;

    // The store; made empty (no folder) by the first call after DeleteInstance.
    static BcLabelStore* GetInstance();
    // Forgets the folder. Changes that could not be written are kept for
    // the session and come back when the folder is opened again.
    static void DeleteInstance();

    // Takes the folder's label file: 0 when it loaded; 0x8500 when there is
    // none (the store starts empty); the load's status when it cannot be
    // read (the file is left as it is, and the store starts empty).
    int32_t Open(const XpStringT<char>& folder) override;
    // Writes the file when it holds unsaved changes.
    void Flush() override;
    // Flush on the store's worker: returns at once.
    void FlushInBackground() override;
    void SetAndFlushInBackground(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                                 uint8_t fields = bcLabelFields::kAll,
                                 const BcPictureSeen& picture = BcPictureSeen()) override;
    // Waits until every write handed to the worker has been tried.
    void WaitForWrites() override;
    // The rating and the in-memory label bits of the file name: 0 when both
    // were stored; 0x8502 when the entry or a member is missing (missing
    // members read as 0); 0x8402 before Open (outputs untouched). An entry
    // that belongs to another file than the one under the name, or whose
    // picture left, reads as missing.
    int32_t Get(const XpStringT<char>& name, uint8_t* rating, uint8_t* label) override;
    // Records a rating and in-memory label bits, to be written even where
    // the folder showed that value already (another copy may have set the
    // file otherwise since; the write changes the file only where it
    // differs). Only the fields named are written, laid over the entry the
    // file holds then. keepClean records without making the file need a write.
    int32_t Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                uint8_t fields = bcLabelFields::kAll, const BcPictureSeen& picture = BcPictureSeen()) override;
    // Set, then writes the file when it needs it.
    void SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                     uint8_t fields = bcLabelFields::kAll, const BcPictureSeen& picture = BcPictureSeen()) override;
    // Set for each entry (stopping at the first failure), then one write:
    // the write's status, or the last Set's when nothing needed writing.
    int32_t SetMany(const std::vector<bcRateLabelEntry>& entries) override;
    // A visit of the folder: opens its label file, and cleans it up.
    // Entries waiting in it for another folder go over where the target can
    // take them now. The entries of files the folder no longer holds (never
    // the waiting ones) are dropped, and those that belong to a file
    // (FileMark) settled: kept as plain entries where their file is, dropped
    // where another file or none took the name. A label file that still does
    // not load after a moment is set aside with its bytes (the user is told)
    // and a fresh one takes its place; when the folder holds no images at
    // all and nothing waits there its label file is deleted. The cleanup
    // only while the folder file list holds a read of exactly this folder.
    // It never holds the visit: while another program holds the file it is
    // left to the store's worker (and to the file's later writes), and it is
    // never told as the user's change. Meanwhile the entries it drops read
    // as missing.
    int32_t Prune(const XpStringT<char>& folder) override;
    // Reads the open folder's label file again when it changed since it was
    // read (arriving pictures show what they came with).
    void Reload() override;

    // Another program (or the user) took pictures (full paths) out of a
    // folder, or another program renamed them there (`renamedStamps`: their
    // files, index for index): on the store's worker, each entry follows
    // its picture's file, to its new name or to wait for it (as at a
    // visit), decided on the label file under its lock. Meanwhile the entry
    // a picture left reads as missing.
    void PicturesLeft(const std::vector<XpStringT<char>>& gone,
                      const std::vector<std::pair<XpStringT<char>, XpStringT<char>>>& renamed,
                      const std::vector<BcPictureSeen>& goneStamps = {},
                      const std::vector<BcPictureSeen>& renamedStamps = {}) override;
    // Pictures arrived in the folder or were rewritten there: an entry
    // waiting for one of their files goes back to it, and one whose name's
    // file is now another picture goes to wait, at the next settling.
    void PicturesChanged(const XpStringT<char>& folder, const std::vector<XpStringT<char>>& names = {}) override;
    // A settling of the picture's folder on the worker, which brings the
    // entry's picture as seen up to date.
    void PictureWritten(const XpStringT<char>& picture) override;
    // Does the folder's settling that waits now, where the label file can be
    // had without a wait (else it goes to the store's worker).
    void SettleNow(const XpStringT<char>& folder) override;
    // The same, waiting for the label file as a write does: the reader of
    // the pictures that arrived settles before it reads their entries, so
    // they read their own however the settling's first try fared.
    void Settle(const XpStringT<char>& folder) override;
    void FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to) override;

    // Whether changes are waiting to be written.
    bool HasUnsavedChanges();

    // A batch of pictures moved or copied from one folder into another,
    // each as (its name in the source, its name in the target).
    using NamePair = std::pair<XpStringT<char>, XpStringT<char>>;
    // Chooses the batch's names; called while the target's lock file is
    // held (or once it could not be had).
    using Planner = std::function<std::vector<NamePair>()>;
    // Why a target folder's label file refused a batch's entries.
    // kDamaged: something that is no file; kUnreadable: a file that does
    // not load (every picture of the batch stays).
    enum class Refusal { kNone, kNotWritable, kDamaged, kHeld, kFull, kUnreadable };
    class Transit {
    public:
        Transit();
        ~Transit();  // ends a batch that was not ended: nothing carried
        Transit(const Transit&) = delete;
        Transit& operator=(const Transit&) = delete;
        // Whether the target's label file took the entries ahead.
        bool Ready() const;
        // The batch as the planner chose it.
        const std::vector<NamePair>& Planned() const { return m_planned; }
        // Why the target refused the entries (kNone when it took them).
        Refusal Refused() const { return m_refusal; }
        // The source's label file could not be read: nothing of the batch goes.
        bool SourceUnreadable() const { return m_sourceUnreadable; }
        // The source's label file could not take the marks of the pictures
        // leaving: those that carry an entry stay.
        bool SourceHeld() const { return m_sourceHeld; }
        // The wait for the target was stopped: nothing of the batch goes.
        bool Stopped() const { return m_stopped; }
        // Whether the planned picture must stay where it is: its source's or
        // its target's entries are unknown, its entry could not be marked
        // as leaving (a move's picture that carries one), or the target
        // refused and it would arrive without its own entry (a move's
        // picture that carries one) or under a name the target holds
        // another picture's entry for.
        bool KeepsBack(size_t index, bool move) const;

    private:
        friend class BcLabelStore;
        struct Held;
        std::unique_ptr<Held> m_held;
        XpStringT<char> m_sourceFolder;
        XpStringT<char> m_targetFolder;
        std::vector<NamePair> m_planned;
        bool m_ready = false;
        bool m_ended = false;
        bool m_sourceUnreadable = false;
        bool m_sourceHeld = false;
        bool m_stopped = false;
        const std::atomic<bool>* m_stop = nullptr;  // the operation's stop: ends its lock waits
        Refusal m_refusal = Refusal::kNone;
    };
    // Before the batch's files go. A move first marks, in the source's
    // label file, the entries of the pictures `leaving` (their names there)
    // as their files' own, with no other label file held. Then it takes the
    // target's lock file, lets `plan` choose the names, reads the pictures'
    // entries from the source's label file (with this copy's changes not
    // written yet laid over), and writes them into the target's label file
    // under their names there, marked as their files', for names no picture
    // has (a picture without an entry clears what the name held). False
    // when nothing was written ahead: the target's file cannot take the
    // entries (Refused says why), the source's cannot be read, or `stop` was
    // set while a label file was waited for (then nothing is held).
    // `knownRefusal`, what an earlier batch of the same operation met, makes
    // the batch refused at once: the target is not tried (nor waited for)
    // again; `sourceKnownHeld` likewise for marking the source.
    bool BeginTransit(Transit* transit, const XpStringT<char>& sourceFolder, const XpStringT<char>& targetFolder,
                      const Planner& plan, Refusal knownRefusal = Refusal::kNone,
                      const std::atomic<bool>* stop = nullptr, const std::vector<XpStringT<char>>* leaving = nullptr,
                      bool sourceKnownHeld = false);
    // After them (also after a batch that was refused or stopped): `carried`
    // are the pictures that went over, under the names they got. A planned
    // name whose picture did not come gets back what the target held under
    // it before; a picture that came is its entry's own there (its mark
    // goes), and one whose entry went missing there meanwhile (another
    // program put an older label file in place) gets it again; one that
    // came under another name takes its entry there, and one whose entry
    // the source took a new value for meanwhile (another copy's rating)
    // takes that (when that last write fails, they stay unsaved changes of
    // the target: retried, kept past quit, and told). The target's lock file
    // is let go, and a move then drops from the source the entries that
    // still hold what went over, and unmarks those of the pictures that
    // stayed. 0, or for a copy into a target that refused them, its status;
    // a move whose target refused them keeps the source's entries (its
    // caller moves no picture that carries one).
    int32_t EndTransit(Transit* transit, const std::vector<NamePair>& carried, bool move);
    // Tells the user that the entries of the pictures copied into the folder
    // could not be written there.
    static void TellNotCarried(const XpStringT<char>& targetFolder, bool move, Refusal why = Refusal::kNone);
    // Tells the user that the folder refused the entries of the pictures a
    // move would have brought in, and why: those pictures stayed where they
    // were. `someMoved`: whether any picture of the move went over.
    static void TellRefused(const XpStringT<char>& targetFolder, Refusal why, bool someMoved);
    // Tells the user that pictures stayed in the folder, whose label file
    // could not be read.
    static void TellSourceUnreadable(const XpStringT<char>& sourceFolder, bool move);
    // Tells the user that pictures with a rating or label stayed in the
    // folder, whose label file could not take their marks.
    static void TellSourceHeld(const XpStringT<char>& sourceFolder);

    // Quit. The writes still to be done get one short wait together (not
    // one lock wait each): from BeginQuit on, every write, one already
    // waiting for a lock file included, gives up `waitMs` from now at the
    // latest. The label files with changes not written yet, for the user to
    // see what quit waits for.
    static constexpr int64_t kQuitWaitMs = 3000;
    std::vector<XpStringT<char>> BeginQuit(int64_t waitMs);
    // After the last write: the changes that could not be written are put
    // in the kept-changes file (see TakeKeptChanges), to be written at the
    // next start. `kept` are the label files whose changes went there,
    // `lost` those whose changes could not be kept either.
    struct QuitResult {
        std::vector<XpStringT<char>> kept;
        // Kept as well, of folders gone, whose user heard so when they were
        // found gone (the changes are kept past the program's end): not to
        // be told again.
        std::vector<XpStringT<char>> keptAsTold;
        std::vector<XpStringT<char>> lost;
        // The kept-changes file, when another program held it past the
        // wait; the changes of `lost` could not go into it.
        XpStringT<char> heldKeptFile;
    };
    QuitResult KeepUnsavedChanges();
    // At start: `path` is the per-user file where changes that could not be
    // written at quit wait (replaced in one step whenever it changes, and
    // removed once they are all written). Its changes are taken into the
    // store and written on the worker, each into its folder's label file
    // under the lock file, laid over what that file holds: for the entries
    // they changed only. A change that cannot be written yet stays in the
    // file; a folder visited meanwhile shows it.
    void TakeKeptChanges(const XpStringT<char>& path);
    // The name of that file in the preferences folder.
    static constexpr const char* kKeptFileName = "LabelsNotSaved.xml";

    // How long a write waits for another copy's lock file (milliseconds):
    // far longer than any write holds it.
    static constexpr int64_t kLockWaitMs = 15000;
    static void SetLockWaitForTesting(int64_t milliseconds);
    // How long quit waits for another copy's lock on the kept-changes file
    // (kQuitWaitMs), waited whole after the label files' writes.
    static void SetKeptWaitAtQuitForTesting(int64_t milliseconds);
    // How many lock-file waits have given up since the program started.
    static int64_t LockWaitsGivenUpForTesting();
    // Called on the waiting thread each time a lock-file wait begins.
    static void SetLockWaitHookForTesting(void (*hook)());
    // As a new run starts: no unsaved changes, no kept-changes file, no quit.
    void ForgetUnsavedForTesting();
    // Called with the lock file held by an in-process batch, before it is let
    // go (tests stop a move there).
    static void SetTransitHookForTesting(void (*hook)(const XpStringT<char>& targetFolder));
    // Called in place of the pause before a label file that did not load is
    // read once more (tests finish another program's write there).
    static void SetSettleHookForTesting(void (*hook)(const XpStringT<char>& path));

    // Where kept changes whose folder is gone are set aside (beside the
    // kept-changes file).
    static constexpr const char* kSetAsideFileName = "LabelsSetAside.xml";

    // An entry's values as a label file stores them, or its absence.
    struct Stored {
        bool present = false;
        int32_t rating = 0;
        int32_t color = 0;
        bool operator==(const Stored& other) const
        {
            return present == other.present && (!present || (rating == other.rating && color == other.color));
        }
    };

    // What a picture's file is: its size and modification time (see the
    // label file's parts, FileMark).
    struct Mark {
        int64_t size = -1;  // -1: none
        int64_t modifiedNs = 0;
        bool Known() const { return size >= 0; }
        bool operator==(const Mark& other) const = default;
    };
    // The entry a picture that left had: its values and mark (nothing when
    // not known), and what the picture's file was (none for a name the
    // visit found without a picture; unknown: only while no file has the
    // name is the entry not the name's).
    struct Seen {
        bool known = false;
        Stored value;
        Mark mark;
        bool fileKnown = false;
        Mark file;
        // The file itself (device and inode) when the browser saw it leave:
        // only that file back under the name keeps the entry.
        BcFileStamp stamp;
        bool operator==(const Seen& other) const = default;
    };

    // Label bits between memory and the file: bits 2 and 3 exchanged.
    static uint8_t ToFileBits(uint8_t label);
    static uint8_t FromFileBits(uint8_t stored);

private:
    struct DictDeleter {
        void operator()(XpIniDict* dict) const { XpIniDict::Delete(dict); }
    };
    using DictPtr = std::unique_ptr<XpIniDict, DictDeleter>;
    // A name this copy changed since its last write: the serial number of
    // its latest change (a change made while a write runs stays to be
    // written), and what the file held before it: read from the file by the
    // first write that failed after the change (`beforeOf` names that
    // change), until then what the folder showed. A conditional change (one
    // kept from an earlier run) is written only where the file still holds
    // that; otherwise the newer value stays.
    struct Change {
        uint64_t serial = 0;
        Stored before;
        uint64_t beforeOf = 0;
        bool conditional = false;
        bool force = false;  // an absence the user set: it goes whether or not the picture is there
        // The members the changes named (the rating, label bits as the file
        // stores them): only they are written, over what the file holds.
        uint8_t fields = bcLabelFields::kAll;
        // The picture the latest change was given to, as the browser read it
        // (unknown: the one under the name).
        BcPictureSeen picture;
    };
    using ChangeMap = std::map<XpStringT<char>, Change>;
    // A folder's changes that could not be written.
    struct Pending {
        DictPtr dict;
        ChangeMap changed;
    };

    BcLabelStore() = default;
    // Open's findings, told once the locks are let go.
    struct OpenFindings {
        XpStringT<char> unreadable;        // the label file that did not load
        const char* notAFile = nullptr;    // why it can never load: a folder, a link to nothing
        bool newerKept = false;            // a kept change met a value set since
        BcFileStamp stamp;                 // the label file as it was before it was read
        std::vector<XpStringT<char>> settle;  // label files of folders left, to settle on the worker
    };
    void TellFindings(const XpStringT<char>& path, const OpenFindings& findings);
    // Reads the label file for Open, with the file lock held (not the label
    // lock): 0, 0x8500 when there is none, or why it does not load.
    static int32_t LoadForOpen(const XpStringT<char>& path, XpIniDict* dict, OpenFindings* findings);
    // With both locks held: the folder's label file as LoadForOpen read it.
    int32_t OpenLocked(const XpStringT<char>& folder, DictPtr loaded, int32_t status, OpenFindings* findings);
    void KeepPendingLocked();
    // With the label lock held: the name's entry changed from `before`, on
    // the members `fields` names; `force`: the user took it away, also while
    // its picture is there.
    void MarkChangedLocked(const XpStringT<char>& name, const Stored& before, bool force, uint8_t fields,
                           const BcPictureSeen& picture);
    // With the label lock held: the open folder's entry of the name as the
    // folder shows it (none for one that belongs to another file, or whose
    // picture left and is still to be dropped).
    bclabels::EntryValue ShownLocked(const XpStringT<char>& name) const;
    // Lays the changed entries (their values in `from`) over `into`, each on
    // the members it names, over what `into` shows in the folder.
    static void LayChanges(XpIniDict* into, const XpIniDict* from, const ChangeMap& changed,
                           const XpStringT<char>& folder);
    // Puts the changed entries of unsaved changes into the dictionary; a
    // conditional one whose condition the dictionary no longer meets is
    // dropped from `pending` instead (true when one was).
    static bool LayOver(XpIniDict* into, Pending* pending);
    // With the file's turn held: the label file at `path` now holds `merged`.
    // The open folder's store takes it, with the changes not yet written
    // laid over it; the names in `gone` left the folder, and their unsaved
    // changes up to the serial `goneUpTo` go. The pictures `renamed` (their
    // entries moved in `merged`) take along those changes, and the change a
    // write could not place under the old name: true when one was taken.
    // `laid`: the changes (by name, with their serials; 0 for one written
    // when its name was empty) the file took along with their pictures: they
    // are written. A change no picture took is given up, its picture named
    // in *notSaved.
    bool AdoptMerged(const XpStringT<char>& path, DictPtr merged, const std::vector<XpStringT<char>>& gone = {},
                     uint64_t goneUpTo = UINT64_MAX, const std::vector<NamePair>& renamed = {},
                     const std::map<XpStringT<char>, uint64_t>& laid = {},
                     std::vector<XpStringT<char>>* notSaved = nullptr);
    // Tells the user that the ratings given to these pictures (full paths)
    // were not saved: the pictures had left.
    void TellNotSaved(const std::vector<XpStringT<char>>& pictures);
    // The source's entries for the batch as its label file holds them, and
    // what each picture carries: the same with this copy's changes not
    // written yet laid over. False when the source's label file does not load.
    bool ReadSourceValues(Transit* transit, const XpStringT<char>& sourcePath);
    // What the pictures that went hold in the source now, where that is a
    // value set since the batch read them (by another copy, or by this one):
    // the value they are to hold in the target instead.
    void TakeLateValues(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs);
    // EndTransit's two halves once the pictures went: the target's
    // corrections (0, or the write's status when they stay unsaved
    // changes), then a move's source letting go of their entries.
    int32_t SettleTarget(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs);
    void LetGoInSource(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs);
    // Marks the source's entries of the pictures leaving as their files':
    // 0, kStatusStopped, or why the label file could not take the marks.
    int32_t MarkLeaving(Transit* transit, const std::vector<XpStringT<char>>& leaving);
    // The label file's unsaved changes (the open folder's, or kept aside)
    // with the dictionary that holds their values, under the label lock;
    // false when it has none.
    bool UnsavedOfLocked(const XpStringT<char>& path, const XpIniDict** dict, const ChangeMap** changed) const;
    // The entries waiting in the label file at `sourcePath` go into their
    // targets' label files (only `onlyTarget`'s when given) where those can
    // take them; only those settled there leave the source. Takes one
    // file's turn at a time.
    void CarryWaiting(const XpStringT<char>& sourcePath, const XpStringT<char>& onlyTarget);
    // After a write of the label file at `path` failed: the changes it
    // tried take what the file holds as what it held before them.
    void NoteBeforeFromFile(const XpStringT<char>& path, const ChangeMap& tried);
    // Keeps changes of the label file at `path` that could not be written
    // as its unsaved changes (the open folder's, or aside).
    void KeepUnwritten(const XpStringT<char>& path, const std::vector<std::pair<XpStringT<char>, Change>>& changes,
                       const std::vector<Stored>& values);
    // Merges the changed entries of the label file at `path` (the open
    // folder's, or changes kept for it) into the file when there are any; a
    // failure keeps them and tells the user once. Takes the file's turn:
    // never on the main thread, never under the file lock.
    int32_t WritePath(const XpStringT<char>& path);
    // Whether the folder of the label file at `path` is not there (deleted,
    // its disk taken out, moved where nothing told): a write fails, keeping
    // its changes, and the user is told once.
    bool FolderGone(const XpStringT<char>& path);
    int32_t WriteIfDirty();
    // Hands the label file to the worker (once while it waits there).
    void Enqueue(const XpStringT<char>& path);
    void RunWriter();
    // The cleanup of the label file at `path` that waits: the pictures that
    // left its folder (PicturesLeft, the user's delete) and the visit's.
    // `now`: only when the file can be had without a wait (else it is left
    // to the worker). 0 when it was done (or there was none), else the
    // status; a failed one waits for the file's next write, untold.
    int32_t ApplyLeft(const XpStringT<char>& path, bool now = false);
    // One changed entry: its values as stored, or its absence, and what
    // the file held before (unknown in files of older versions).
    struct KeptEntry {
        XpStringT<char> name;
        Stored value;
        bool knowsBefore = false;
        Stored before;
        uint8_t fields = bcLabelFields::kAll;  // the members changed
        BcPictureSeen picture;                  // the picture it was given to, when known
        bool operator==(const KeptEntry& other) const
        {
            return name == other.name && value == other.value && knowsBefore == other.knowsBefore &&
                   (!knowsBefore || before == other.before) && fields == other.fields &&
                   picture.Known() == other.picture.Known() &&
                   (!picture.Known() || picture.stamp.SameFile(other.picture.stamp));
        }
    };
    using KeptRecords = std::map<XpStringT<char>, std::vector<KeptEntry>>;
    // The label file's changes not written yet, under the label lock.
    std::vector<KeptEntry> UnsavedLocked(const XpStringT<char>& path) const;
    static int32_t ReadKeptFile(const XpStringT<char>& path, KeptRecords* records);
    // Replaces the file by the records (removes it when there are none).
    static int32_t WriteKeptFile(const XpStringT<char>& path, const KeptRecords& records);
    // Rewrites the kept-changes file under its lock file: what it holds
    // from other copies stays, what this copy took from it and settled
    // goes, the unsaved changes of `paths` replace this copy's entries, and
    // records told as gone move to the set-aside file. A file that does not
    // load is set aside first, never written over. The lock file is waited
    // for `waitMs` (-1: as a label file's, shortened by quit); one held
    // past that sets *heldOut, or without it is told once. 0 or the status.
    int32_t SaveKept(const std::set<XpStringT<char>>& paths, int64_t waitMs, bool* heldOut = nullptr);
    // After a label file was written: the changes kept for it on disk are
    // in it, so the kept-changes file lets them go.
    void WrittenFromKept(const XpStringT<char>& path);
    // Tells the user once per label file, naming `subject` (the file's
    // folder when empty).
    void TellOnce(std::set<XpStringT<char>>* told, const char* key, const XpStringT<char>& path,
                  const XpStringT<char>& subject = {});
    static void Tell(const char* key, const XpStringT<char>& subject);
    static void TellText(const XpStringT<char>& text);

    // Serialises the file's reads and writes and the change of folder.
    std::recursive_mutex m_fileLock;

    // Under the label lock.
    bool m_exists = false;
    DictPtr m_dict;
    XpStringT<char> m_filePath;
    ChangeMap m_changed;
    uint64_t m_serial = 0;
    std::map<XpStringT<char>, Pending> m_pending;
    std::set<XpStringT<char>> m_toldUnreadable;
    std::set<XpStringT<char>> m_toldNotWritten;
    std::set<XpStringT<char>> m_toldNewerKept;
    std::set<XpStringT<char>> m_toldGone;  // pictures whose rating could not be saved: gone
    // The open folder's label file as it was when it was read.
    BcFileStamp m_loadedStamp;
    // The cleanup that waits, by label file: the names whose pictures left,
    // each with the entry the name held then (a name a new picture took
    // since loses that entry, and only that one; none known: only while no
    // picture has the name), the renamed pictures' old and new names, and a
    // visit's settling of the whole file.
    struct Left {
        std::map<XpStringT<char>, Seen> gone;
        std::vector<NamePair> renamed;
        // The files the browser saw leave names (a picture gone or renamed
        // away): an entry that knows no file of its own takes that one.
        std::map<XpStringT<char>, BcPictureSeen> hints;
        bool changed = false;  // pictures arrived or were rewritten: entries may go back to them
        // Their names; `anyChanged`: not all told.
        std::set<XpStringT<char>> changedNames;
        bool anyChanged = false;
        bool visit = false;
        bool emptyFolder = false;  // the visit found no picture: a file left empty goes
        bool setAside = false;     // the visit found a file that does not load
        uint64_t serial = 0;       // the changes up to it were made before the pictures left
        uint64_t version = 0;      // counts what was added: the cleanup stays until done
        bool Empty() const { return gone.empty() && renamed.empty() && !changed && !visit; }
    };
    std::map<XpStringT<char>, Left> m_left;
    // The user's changes a write found no picture for (the name empty, or
    // another file under it), by label file and name: another program may
    // have renamed the picture, and the change goes to its file's entry at
    // the folder's next settling.
    struct Unplaced {
        Stored value;
        uint8_t fields = bcLabelFields::kAll;
        BcPictureSeen picture;  // the picture it was given to, when known
    };
    std::map<XpStringT<char>, std::map<XpStringT<char>, Unplaced>> m_unplaced;
    XpStringT<char> m_keptFile;                  // the kept-changes file; empty until TakeKeptChanges
    std::set<XpStringT<char>> m_keptOnDisk;      // label files with changes in it
    KeptRecords m_keptTaken;                     // what this copy took from it
    KeptRecords m_keptGone;                      // its records whose folder is gone (told)

    // The worker's queue of label files to write.
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<XpStringT<char>> m_queue;  // under m_queueLock
    bool m_writerBusy = false;            // under m_queueLock
    bool m_writerStarted = false;         // under m_queueLock
};
