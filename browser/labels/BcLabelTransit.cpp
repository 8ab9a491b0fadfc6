// The label store's side of moving and copying pictures: their entries go
// into the target's label file ahead of the files, in batches that hold the
// target's lock file, are corrected after them, and leave the source; and
// entries an older version left waiting in a source's label file go over
// once their target takes them.
#include "browser/labels/BcLabelStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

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
        return BcLabelStore::Refusal::kNotWritable;  // none there: the folder took none
    if (!IsRegularFile(path))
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
        held.registered = JoinArrivalLock(held.targetPath);
        if (!held.registered) {
            // Waited for with no mutex held: only this file's turn.
            auto lock = std::make_unique<LabelFileLock>();
            held.status = lock->Acquire(XpJoinPath(targetFolder, kLockFileName), &lockTimedOut);
            if (held.status == 0) {
                HoldArrivalLock(held.targetPath, std::move(lock));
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
    if (held.sourceUnknown) {
        if (held.registered) {
            PathTurn turn(held.targetPath);
            held.Release(planned);
        }
        return 0;
    }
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
    // Each correction, and what the target should hold for it to be written
    // later, when it cannot be written now.
    std::vector<EntryValue> values;
    std::vector<std::pair<XpStringT<char>, Change>> unwritten;
    std::vector<Stored> unwrittenValues;
    auto correct = [&](const XpStringT<char>& name, EntryValue value, const EntryValue& before, bool conditional) {
        value.name = name;
        value.force = true;
        values.push_back(value);
        Change change;
        change.before = StoredOf(before);
        change.conditional = conditional;
        unwritten.emplace_back(name, change);
        unwrittenValues.push_back(StoredOf(value));
    };
    // A planned name whose picture did not come gets back what it held
    // before the batch, none included (a picture put there by someone else
    // meanwhile keeps its own): later only where the target still holds
    // what this batch put there.
    for (size_t i = 0; i < planned.size(); ++i)
        if (held.wrote[i] && !aheadAndArrived(i))
            correct(planned[i].second, held.before[i], held.values[i], true);
    // A picture that came under another name takes its entry there.
    for (size_t i = 0; i < planned.size(); ++i)
        if (!arrivedAs[i].IsEmpty() && !aheadAndArrived(i))
            correct(arrivedAs[i], held.values[i], held.before[i], false);
    int32_t status = 0;
    if (!values.empty()) {
        FileDict merged = NewDict();
        status = merged ? MergeIntoFile(turn, held.targetPath, values, &merged) : kStatusNoFile;
        if (status == 0)
            AdoptMerged(held.targetPath, DictPtr(merged.release()));
        else
            // Unsaved changes of the target: written by its next write, kept
            // past quit, and the user told.
            KeepUnwritten(held.targetPath, unwritten, unwrittenValues);
    }
    if (auto* hook = g_transitHook.load())
        hook(transit->m_targetFolder);
    held.Release(planned);  // lets the lock file go
    return status;
}

void BcLabelStore::LetGoInSource(Transit* transit, const std::vector<XpStringT<char>>& arrivedAs)
{
    const XpStringT<char> sourcePath = XpJoinPath(transit->m_sourceFolder, kFileName);
    std::vector<EntryValue> gone;
    std::vector<XpStringT<char>> goneNames;
    for (size_t i = 0; i < transit->m_planned.size(); ++i) {
        if (arrivedAs[i].IsEmpty())
            continue;
        EntryValue none;
        none.name = transit->m_planned[i].first;
        none.force = true;
        gone.push_back(none);
        goneNames.push_back(none.name);
    }
    if (gone.empty())
        return;
    int32_t status = 0;
    {
        PathTurn turn(sourcePath);
        FileDict merged = NewDict();
        status = merged ? EditLabelFile(
                              turn, sourcePath,
                              [&](XpIniDict* dict, bool* failed) {
                                  bool changed = false;
                                  for (const EntryValue& value : gone) changed = Apply(dict, value, failed) || changed;
                                  return changed;
                              },
                              &merged)
                        : kStatusNoFile;
        if (status == 0)
            AdoptMerged(sourcePath, DictPtr(merged.release()), goneNames);
    }
    if (status == 0)
        return;
    // The target has them; the source's file keeps entries of pictures it
    // no longer holds until a later write or prune drops them.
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

