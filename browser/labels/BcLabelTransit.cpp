// The label store's side of moving and copying pictures: their entries go
// into the target's label file ahead of the files, in batches that hold the
// target's lock file, are corrected after them, and leave the source; and
// entries an older version left waiting in a source's label file go over
// once their target takes them.
#include "browser/labels/BcLabelStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelLocks.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

using namespace bclabels;

namespace {

std::atomic<void (*)(const XpStringT<char>&)> g_transitHook{nullptr};

std::vector<XpStringT<char>> TargetNames(const std::vector<BcLabelStore::NamePair>& planned)
{
    std::vector<XpStringT<char>> names;
    for (const BcLabelStore::NamePair& pair : planned) names.push_back(pair.second);
    return names;
}

}  // namespace

void BcLabelStore::SetTransitHookForTesting(void (*hook)(const XpStringT<char>&)) { g_transitHook.store(hook); }

struct BcLabelStore::Transit::Held {
    XpStringT<char> targetPath;
    std::vector<EntryValue> read;    // the source file's entry of each planned picture, at the start
    std::vector<EntryValue> values;  // what each carries, under its planned name
    std::vector<FileMark> marks;     // what each picture's file is
    std::map<XpStringT<char>, FileMark> leaving;  // the source's entries this batch marked, by name

    // Whether the source's entry under the name of planned picture `i` is
    // that picture's: one that belongs to another file is not.
    bool Owns(size_t i, const EntryValue& entry) const
    {
        return !entry.mark.Known() || (i < marks.size() && entry.mark == marks[i]);
    }
    std::vector<EntryValue> before;  // what the target held under each planned name
    std::vector<bool> wrote;         // whether each planned name took its picture's entry ahead
    std::vector<bool> targetHolds;   // refused: whether the target shows an entry under the planned name
    uint64_t serialAtRead = 0;       // this copy's changes after it were made while the batch ran
    bool registered = false;         // counted among the users of the target's lock file
    bool namesRegistered = false;
    bool carryWaiting = false;       // the source holds entries waiting for the target
    int32_t status = 0;              // why the target's file did not take the entries

    // With the target's turn held: lets go of the target's lock file when
    // no other batch of this process holds it.
    void Release(const std::vector<NamePair>& planned)
    {
        if (!registered)
            return;
        registered = false;
        const std::vector<XpStringT<char>> names = TargetNames(planned);
        LeaveArrivalLock(targetPath, namesRegistered ? &names : nullptr);
        namesRegistered = false;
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

bool BcLabelStore::Transit::KeepsBack(size_t index, bool move) const
{
    if (m_sourceUnreadable || m_stopped || m_refusal == Refusal::kUnreadable)
        return true;
    const bool carries = index < m_held->values.size() && Carries(m_held->values[index]);
    if (m_sourceHeld && move && carries)
        return true;
    if (m_refusal == Refusal::kNone)
        return false;
    const bool holds = index < m_held->targetHolds.size() && m_held->targetHolds[index];
    return (move && carries) || holds;
}

bool BcLabelStore::UnsavedOfLocked(const XpStringT<char>& path, const XpIniDict** dict,
                                   const ChangeMap** changed) const
{
    if (m_exists && m_dict && m_filePath == path) {
        *dict = m_dict.get();
        *changed = &m_changed;
    } else if (const auto pending = m_pending.find(path); pending != m_pending.end()) {
        *dict = pending->second.dict.get();
        *changed = &pending->second.changed;
    } else {
        return false;
    }
    return !(*changed)->empty();
}

bool BcLabelStore::ReadSourceValues(Transit* transit, const XpStringT<char>& sourcePath)
{
    Transit::Held& held = *transit->m_held;
    const XpStringT<char> targetFolder = FolderOfLabels(held.targetPath);
    held.read.clear();
    // Read from the file, never from what this copy showed of it: the view
    // may be older than another copy's rating, or empty for a file that did
    // not load when the folder was opened.
    FileDict source = NewDict();
    if (!source || LoadLabelFile(sourcePath, source.get()) != 0)
        return false;
    for (const NamePair& pair : transit->m_planned) {
        // An entry that belongs to another file than the picture's is not its.
        EntryValue value = Shown(transit->m_sourceFolder, ValueOf(source.get(), pair.first, pair.first));
        value.name = pair.second;
        value.mark = FileMark();
        held.read.push_back(value);
    }
    held.carryWaiting = SubDict(SubDict(source.get(), kWaitingKey), targetFolder) != nullptr;
    held.values = held.read;
    // The user's changes this copy has not written yet are the latest values.
    XpSingleLock lock(&g_labelLock);
    held.serialAtRead = m_serial;
    const XpIniDict* dict = nullptr;
    const ChangeMap* changed = nullptr;
    if (!UnsavedOfLocked(sourcePath, &dict, &changed))
        return true;
    for (size_t i = 0; i < transit->m_planned.size(); ++i) {
        const NamePair& pair = transit->m_planned[i];
        const auto change = changed->find(pair.first);
        if (change == changed->end())
            continue;
        // One kept from an earlier run stands only where the file still holds what it was made on.
        if (change->second.conditional && !SameOn(StoredOf(held.read[i]), change->second.before, change->second.fields))
            continue;
        EntryValue value = ValueOf(dict, pair.first, pair.second);
        value.fields = change->second.fields;
        value.mark = FileMark();
        held.values[i] = Over(held.read[i], value);
    }
    return true;
}

void BcLabelStore::TakeLateValues(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs)
{
    Transit::Held& held = *transit->m_held;
    const XpStringT<char> sourcePath = XpJoinPath(transit->m_sourceFolder, kFileName);
    FileDict source = NewDict();
    const bool readable = source && LoadLabelFile(sourcePath, source.get()) == 0;
    XpSingleLock lock(&g_labelLock);
    const XpIniDict* dict = nullptr;
    const ChangeMap* changed = nullptr;
    const bool unsaved = UnsavedOfLocked(sourcePath, &dict, &changed);
    for (size_t i = 0; i < transit->m_planned.size(); ++i) {
        if (arrivedAs[i].IsEmpty())
            continue;
        const XpStringT<char>& name = transit->m_planned[i].first;
        EntryValue late;
        // A change this copy made while the batch ran, not written yet.
        const auto change = unsaved ? changed->find(name) : ChangeMap::const_iterator();
        if (unsaved && change != changed->end() && change->second.serial > held.serialAtRead) {
            EntryValue value = ValueOf(dict, name, arrivedAs[i]);
            value.fields = change->second.fields;
            value.mark = FileMark();
            late = Over(held.values[i], value);
        } else if (readable) {
            late = ValueOf(source.get(), name, arrivedAs[i]);
            if (!held.Owns(i, late))
                late = EntryValue();
        }
        late.mark = FileMark();
        // An entry that went is the picture leaving, not a new value.
        if (late.present && !SameValue(late, held.read[i]) && !SameValue(late, held.values[i]))
            held.values[i] = late;
    }
    held.serialAtRead = m_serial;
}

namespace {

// Why the label file at `path` could not take entries, once a write failed
// with `status` or its lock file could not be had.
BcLabelStore::Refusal RefusalOf(const XpStringT<char>& path, bool lockTimedOut, int32_t status)
{
    if (lockTimedOut)
        return BcLabelStore::Refusal::kHeld;
    if (status == kXpFileErrNoSpace)
        return BcLabelStore::Refusal::kFull;
    struct stat st = {};
    if (::lstat(path.GetBuffer(), &st) != 0)
        return BcLabelStore::Refusal::kNotWritable;  // none there: the folder took none
    if (!IsRegularFile(path))
        return BcLabelStore::Refusal::kDamaged;
    if (status == kXpIniErrBadDocument)
        return BcLabelStore::Refusal::kUnreadable;  // another program may be writing it
    FileDict dict = NewDict();
    const int32_t loaded = dict ? LoadLabelFile(path, dict.get()) : 0;
    return loaded == kXpIniErrBadDocument ? BcLabelStore::Refusal::kUnreadable
                                          : BcLabelStore::Refusal::kNotWritable;
}

// For a refusing target: whether it shows an entry under each planned name.
// Such an entry is another picture's, which the one arriving would show.
std::vector<bool> TargetHolds(const XpStringT<char>& path, const std::vector<BcLabelStore::NamePair>& planned)
{
    std::vector<bool> holds(planned.size(), false);
    FileDict dict = NewDict();
    if (!dict || LoadLabelFile(path, dict.get()) != 0)
        return holds;
    const XpStringT<char> folder = XpGetDirectoryPath(path);
    for (size_t i = 0; i < planned.size(); ++i)
        holds[i] = Carries(Shown(folder, ValueOf(dict.get(), planned[i].second, planned[i].second)));
    return holds;
}

}  // namespace

int32_t BcLabelStore::MarkLeaving(Transit* transit, const std::vector<XpStringT<char>>& leaving)
{
    Transit::Held& held = *transit->m_held;
    const XpStringT<char>& folder = transit->m_sourceFolder;
    const XpStringT<char> sourcePath = XpJoinPath(folder, kFileName);
    PathTurn turn(sourcePath, transit->m_stop);
    if (!turn.Taken())
        return kStatusStopped;
    std::map<XpStringT<char>, FileMark> marked;
    FileDict merged = NewDict();
    MergeOptions options;
    options.stop = transit->m_stop;
    const int32_t status = merged ? EditLabelFile(
                                        turn, sourcePath,
                                        [&](XpIniDict* dict, bool* failed) {
                                            marked.clear();
                                            bool changed = false;
                                            for (const XpStringT<char>& name : leaving) {
                                                EntryValue value = Shown(folder, ValueOf(dict, name, name));
                                                const FileMark mark = MarkOfFile(XpJoinPath(folder, name));
                                                if (!Carries(value) || !mark.Known())
                                                    continue;
                                                marked[name] = mark;
                                                value.mark = mark;
                                                changed = Apply(dict, value, failed) || changed;
                                            }
                                            return changed;
                                        },
                                        &merged, options)
                                  : kStatusNoFile;
    if (status == 0) {
        held.leaving = std::move(marked);
        AdoptMerged(sourcePath, DictPtr(merged.release()));
    }
    return status;
}

bool BcLabelStore::BeginTransit(Transit* transit, const XpStringT<char>& sourceFolder,
                                const XpStringT<char>& targetFolder, const Planner& plan, Refusal knownRefusal,
                                const std::atomic<bool>* stop, const std::vector<XpStringT<char>>* leaving,
                                bool sourceKnownHeld)
{
    Transit::Held& held = *transit->m_held;
    transit->m_sourceFolder = sourceFolder;
    transit->m_targetFolder = targetFolder;
    transit->m_ready = false;
    transit->m_ended = false;
    transit->m_refusal = Refusal::kNone;
    transit->m_stop = stop;
    const XpStringT<char> sourcePath = XpJoinPath(sourceFolder, kFileName);
    held.targetPath = XpJoinPath(targetFolder, kFileName);

    // Entries of pictures that left the source and still wait to go: they
    // are not the entries of the pictures now under those names.
    (void)ApplyLeft(sourcePath);
    // A move's pictures leave their entries marked as their files' behind
    // them, so that whenever the move stops, a picture that takes one of
    // their names later does not show them. Marked before the target is
    // held: one thread waits for one label file's lock at a time. (A target
    // known to refuse keeps back every picture that carries an entry.)
    if (leaving != nullptr && !leaving->empty() && knownRefusal == Refusal::kNone) {
        const int32_t status = sourceKnownHeld ? kStatusNoFile : MarkLeaving(transit, *leaving);
        if (status == kStatusStopped) {
            transit->m_stopped = true;
            return false;
        }
        // One that does not load is found so below: none of the batch goes.
        transit->m_sourceHeld = status != 0 && status != kXpIniErrBadDocument;
    }

    // The names are chosen while the target's lock file is held: no other
    // copy of the program brings pictures in meanwhile, so a name free now
    // stays free for this batch's picture (a program that takes no lock
    // file may still take one; the file step then finds another name).
    PathTurn turn(held.targetPath, stop);
    bool lockTimedOut = false;
    if (turn.Taken() && knownRefusal == Refusal::kNone) {
        held.registered = JoinArrivalLock(held.targetPath);
        if (!held.registered) {
            // Waited for with no mutex held: only this file's turn.
            auto lock = std::make_unique<LabelFileLock>();
            held.status = lock->Acquire(XpJoinPath(targetFolder, kLockFileName), &lockTimedOut, -1, stop);
            if (held.status == 0) {
                HoldArrivalLock(held.targetPath, std::move(lock));
                held.registered = true;
            }
        }
    }
    if (!turn.Taken() || held.status == kStatusStopped) {
        transit->m_stopped = true;
        return false;
    }
    transit->m_planned = plan ? plan() : std::vector<NamePair>();
    const size_t count = transit->m_planned.size();
    if (!ReadSourceValues(transit, sourcePath)) {
        // Nothing is known of what the pictures carry: none of them goes.
        held.Release(transit->m_planned);
        transit->m_sourceUnreadable = true;
        return false;
    }
    held.marks.clear();
    for (const NamePair& pair : transit->m_planned) held.marks.push_back(MarkOfFile(XpJoinPath(sourceFolder, pair.first)));
    auto refuse = [&](Refusal why) {
        transit->m_refusal = why;
        held.targetHolds = TargetHolds(held.targetPath, transit->m_planned);
        if (held.status == 0)
            held.status = kStatusNoFile;
        return false;
    };
    if (!held.registered)
        return refuse(knownRefusal != Refusal::kNone ? knownRefusal
                                                     : RefusalOf(held.targetPath, lockTimedOut, held.status));
    held.before.assign(count, EntryValue());
    held.wrote.assign(count, false);
    FileDict merged = NewDict();
    // A target file that does not load is never set aside here: another
    // program may be writing it (its visit sets aside one that stays so).
    held.status = merged ? EditLabelFile(turn, held.targetPath,
                                         [&](XpIniDict* dict, bool* failed) {
                                             bool changed = false;
                                             for (size_t i = 0; i < count; ++i) {
                                                 const XpStringT<char>& name = transit->m_planned[i].second;
                                                 held.before[i] = ValueOf(dict, name, name);
                                                 // Only a name no picture has takes an entry.
                                                 held.wrote[i] = !XpFileExists(XpJoinPath(targetFolder, name));
                                                 if (!held.wrote[i])
                                                     continue;
                                                 // The picture's own until it is there.
                                                 EntryValue ahead = held.values[i];
                                                 ahead.mark = ahead.present ? held.marks[i] : FileMark();
                                                 changed = Apply(dict, ahead, failed) || changed;
                                             }
                                             return changed;
                                         },
                                         &merged)
                         : kStatusNoFile;
    if (held.status != 0) {
        held.Release(transit->m_planned);
        return refuse(RefusalOf(held.targetPath, false, held.status));
    }
    // Until the batch is over, nobody in this process drops these entries.
    AddArriving(held.targetPath, TargetNames(transit->m_planned));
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
        // entry (those it marked for the batch unmarked again). A picture
        // that went over with an entry of its own all the same (a copy's)
        // is told.
        if (move && !held.leaving.empty())
            LetGoInSource(transit, std::vector<XpStringT<char>>(planned.size()));
        for (size_t i = 0; i < planned.size() && i < held.values.size(); ++i)
            if (!arrivedAs[i].IsEmpty() && Carries(held.values[i]))
                return held.status != 0 ? held.status : kStatusNoFile;
        return 0;
    }
    if (SettleTarget(transit, arrivedAs) != 0)
        TellOnce(&m_toldNotWritten, "Warnings/FileBrowser/LabelFileNotSaved", held.targetPath);
    else if (held.carryWaiting)
        // Entries an older version left waiting in the source for this
        // target go along now that it takes entries.
        CarryWaiting(XpJoinPath(transit->m_sourceFolder, kFileName), FolderOfLabels(held.targetPath));
    if (move)
        LetGoInSource(transit, arrivedAs);
    return 0;
}

int32_t BcLabelStore::SettleTarget(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs)
{
    Transit::Held& held = *transit->m_held;
    const std::vector<NamePair>& planned = transit->m_planned;
    auto aheadAndArrived = [&](size_t i) { return held.wrote[i] && arrivedAs[i] == planned[i].second; };
    PathTurn turn(held.targetPath);
    const std::vector<EntryValue> ahead = held.values;
    TakeLateValues(transit, arrivedAs);
    // Each correction, and what the target should hold for it to be written
    // later, when it cannot be written now.
    std::vector<EntryValue> values;
    std::vector<std::pair<XpStringT<char>, Change>> unwritten;
    std::vector<Stored> unwrittenValues;
    auto keep = [&](const XpStringT<char>& name, const EntryValue& value, const EntryValue& before, bool conditional) {
        Change change;
        change.before = StoredOf(before);
        change.conditional = conditional;
        unwritten.emplace_back(name, change);
        unwrittenValues.push_back(StoredOf(value));
    };
    auto correct = [&](const XpStringT<char>& name, EntryValue value, const EntryValue& before, bool conditional) {
        value.name = name;
        value.force = true;
        values.push_back(value);
        keep(name, value, before, conditional);
    };
    // A planned name whose picture did not come gets back what it held
    // before the batch, none included (a picture put there by someone else
    // meanwhile keeps its own): later only where the target still holds
    // what this batch put there.
    for (size_t i = 0; i < planned.size(); ++i)
        if (held.wrote[i] && !aheadAndArrived(i))
            correct(planned[i].second, held.before[i], ahead[i], true);
    // A picture that came under another name takes its entry there; one
    // whose source took a new value meanwhile takes that later, only where
    // the target still holds what this batch put there.
    for (size_t i = 0; i < planned.size(); ++i) {
        if (arrivedAs[i].IsEmpty())
            continue;
        if (!aheadAndArrived(i))
            correct(arrivedAs[i], held.values[i], held.before[i], false);
        else if (!SameValue(held.values[i], ahead[i]))
            keep(arrivedAs[i], held.values[i], ahead[i], true);
    }
    const XpStringT<char> folder = XpGetDirectoryPath(held.targetPath);
    FileDict merged = NewDict();
    const int32_t status =
        merged ? EditLabelFile(
                     turn, held.targetPath,
                     [&](XpIniDict* dict, bool* failed) {
                         bool changed = false;
                         for (const EntryValue& value : values)
                             changed = MergeValue(dict, folder, value, nullptr, nullptr, failed) || changed;
                         // Each picture that came as planned: its entry is
                         // its own (the mark goes), with a value the source
                         // took meanwhile. One that went missing, or is back
                         // to what the name held before (another program put
                         // an older file in place), is written again; one
                         // set there since stays.
                         for (size_t i = 0; i < planned.size(); ++i) {
                             if (!aheadAndArrived(i))
                                 continue;
                             const EntryValue now = ValueOf(dict, planned[i].second, planned[i].second);
                             EntryValue own = held.values[i];
                             own.name = planned[i].second;
                             own.mark = FileMark();
                             // The file it belongs to is the one that came, not its source.
                             own.seen = SeenNow(XpJoinPath(folder, own.name), SeenFile());
                             const bool ours = now.present ? SameValue(now, ahead[i]) || SameEntry(now, held.before[i])
                                                           : Carries(own);
                             if (ours)
                                 changed = Apply(dict, own, failed) || changed;
                         }
                         return changed;
                     },
                     &merged)
               : kStatusNoFile;
    if (status == 0)
        AdoptMerged(held.targetPath, DictPtr(merged.release()));
    else if (!unwritten.empty())
        // Unsaved changes of the target: written by its next write, kept
        // past quit, and the user told.
        KeepUnwritten(held.targetPath, unwritten, unwrittenValues);
    if (auto* hook = g_transitHook.load())
        hook(transit->m_targetFolder);
    held.Release(planned);  // lets the lock file go
    return unwritten.empty() ? 0 : status;
}

void BcLabelStore::LetGoInSource(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs)
{
    Transit::Held& held = *transit->m_held;
    const XpStringT<char> sourcePath = XpJoinPath(transit->m_sourceFolder, kFileName);
    std::vector<XpStringT<char>> goneNames;
    for (size_t i = 0; i < transit->m_planned.size(); ++i)
        if (!arrivedAs[i].IsEmpty())
            goneNames.push_back(transit->m_planned[i].first);
    if (goneNames.empty() && held.leaving.empty())
        return;
    // The marks this batch put on the entries of pictures that stayed go.
    auto unmarkStayed = [&](XpIniDict* dict, bool* failed) {
        bool changed = false;
        for (size_t i = 0; i < transit->m_planned.size(); ++i) {
            const XpStringT<char>& name = transit->m_planned[i].first;
            const auto marked = held.leaving.find(name);
            if (!arrivedAs[i].IsEmpty() || marked == held.leaving.end())
                continue;
            EntryValue now = ValueOf(dict, name, name);
            if (!now.present || !(now.mark == marked->second))
                continue;
            now.mark = FileMark();
            changed = Apply(dict, now, failed) || changed;
        }
        return changed;
    };
    // An entry leaves the source only while it holds what went over: one
    // set there since (another copy rated the picture as it went) follows
    // the picture first. A few rounds, for values set again meanwhile. A
    // stop ends the waits: the source then keeps the entries of pictures it
    // no longer holds (marked as theirs, so they show nothing) until a
    // visit drops them.
    constexpr int kRounds = 3;
    const MergeOptions stoppable{false, false, false, transit->m_stop};
    int32_t status = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<size_t> moreLate;
        {
            PathTurn turn(sourcePath, transit->m_stop);
            if (!turn.Taken())
                return;
            FileDict merged = NewDict();
            uint64_t serial = 0;
            {
                XpSingleLock lock(&g_labelLock);
                serial = m_serial;
            }
            status = merged ? EditLabelFile(
                                  turn, sourcePath,
                                  [&](XpIniDict* dict, bool* failed) {
                                      moreLate.clear();
                                      bool changed = unmarkStayed(dict, failed);
                                      for (size_t i = 0; i < transit->m_planned.size(); ++i) {
                                          if (arrivedAs[i].IsEmpty())
                                              continue;
                                          const XpStringT<char>& name = transit->m_planned[i].first;
                                          const EntryValue now = ValueOf(dict, name, name);
                                          if (!now.present)
                                              continue;
                                          // Another file's, left under the name: no picture's now.
                                          if (held.Owns(i, now) && !SameValue(now, held.read[i]) &&
                                              !SameValue(now, held.values[i])) {
                                              moreLate.push_back(i);
                                              continue;
                                          }
                                          EntryValue none;
                                          none.name = name;
                                          none.force = true;
                                          changed = Apply(dict, none, failed) || changed;
                                      }
                                      return changed;
                                  },
                                  &merged, stoppable)
                            : kStatusNoFile;
            if (status == 0)
                AdoptMerged(sourcePath, DictPtr(merged.release()), goneNames, serial);
        }
        if (status != 0 || moreLate.empty())
            break;
        // Into the target, where it still holds what this move put there:
        // a value set there since is newer still.
        const std::vector<EntryValue> carried = held.values;
        TakeLateValues(transit, arrivedAs);
        std::vector<EntryValue> late;
        for (const size_t i : moreLate) {
            if (SameValue(held.values[i], carried[i]))
                continue;
            EntryValue value = held.values[i];
            value.conditional = true;
            value.before = StoredOf(carried[i]);
            late.push_back(value);
        }
        PathTurn turn(held.targetPath, transit->m_stop);
        FileDict merged = NewDict();
        if (!turn.Taken() || !merged || MergeIntoFile(turn, held.targetPath, late, &merged, stoppable) != 0)
            break;
        AdoptMerged(held.targetPath, DictPtr(merged.release()));
    }
    if (status == 0 || status == kStatusStopped || goneNames.empty())
        return;
    // The target has them; the source's file keeps the marked entries of
    // pictures it no longer holds until its next write or visit drops them,
    // untold: nobody changed anything.
    XpSingleLock lock(&g_labelLock);
    Left& left = m_left[sourcePath];
    for (const XpStringT<char>& name : goneNames) left.gone.emplace(name, Seen());
    ++left.version;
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

void BcLabelStore::TellNotCarried(const XpStringT<char>& targetFolder, bool move, Refusal why)
{
    if (!move && why == Refusal::kUnreadable)
        Tell("Warnings/FileBrowser/LabelsNotCopiedTargetUnreadable", targetFolder);
    else
        Tell(move ? "Warnings/FileBrowser/LabelsNotMoved" : "Warnings/FileBrowser/LabelsNotCopied", targetFolder);
}

void BcLabelStore::TellSourceUnreadable(const XpStringT<char>& sourceFolder, bool move)
{
    Tell(move ? "Warnings/FileBrowser/LabelsNotMovedSourceUnreadable"
              : "Warnings/FileBrowser/LabelsNotCopiedSourceUnreadable",
         FolderOfLabels(XpJoinPath(sourceFolder, kFileName)));
}

void BcLabelStore::TellSourceHeld(const XpStringT<char>& sourceFolder)
{
    Tell("Warnings/FileBrowser/LabelsNotMovedSourceHeld", FolderOfLabels(XpJoinPath(sourceFolder, kFileName)));
}

void BcLabelStore::TellRefused(const XpStringT<char>& targetFolder, Refusal why, bool someMoved)
{
    std::string key;
    switch (why) {
    case Refusal::kNone:
        return;
    case Refusal::kNotWritable:
        key = "Warnings/FileBrowser/LabelsNotMovedNotWritable";
        break;
    case Refusal::kDamaged:
        key = "Warnings/FileBrowser/LabelsNotMovedDamaged";
        break;
    case Refusal::kHeld:
        key = "Warnings/FileBrowser/LabelsNotMovedHeld";
        break;
    case Refusal::kFull:
        key = "Warnings/FileBrowser/LabelsNotMovedFull";
        break;
    case Refusal::kUnreadable:
        key = "Warnings/FileBrowser/LabelsNotMovedTargetUnreadable";
        break;
    }
    // When every picture stayed, the message must not say the others went.
    if (!someMoved) key += "NoneMoved";
    Tell(key.c_str(), targetFolder);
}
