#include "document/commands/BfCommandProcessor.h"

#include "document/commands/BfCommandHistory.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/notify/BfNotification.h"

namespace {

struct Gathered {
    XpSharedPtr<IBfCommandDocument> document;
    BfCommandHistory* history = nullptr;
    XpStringT<char> path;
    int32_t activeVersion = 0;
    int32_t position = 0;  // of the present state in the history
    int32_t redoCount = 0;
};

bool gather(const XpSharedPtr<BfCommand>& command, Gathered* out)
{
    if (!command) return false;
    out->document = command->GetDocument();
    if (!out->document) return false;
    out->history = out->document->GetCommandHistory();
    if (!out->history) return false;
    out->path = out->document->GetDocumentPath();
    if (BfVersionStack* stack = out->document->GetVersionStack())
        out->activeVersion = static_cast<int32_t>(stack->GetActiveVersionId());
    out->position = out->history->GetPosition();
    out->redoCount = out->history->GetRedoCount();
    return true;
}

BfEditViewCacheManager* editViewCache()
{
    return BfIsApplicationCreated() ? BfGetApplication()->GetEditViewCacheManager() : nullptr;
}

void postHistoryChanged(const Gathered& g, const XpSharedPtr<BfCommand>& command)
{
    if (!BfIsApplicationCreated()) return;
    XpSharedPtr<BfNotification> notification(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(g.document), kBfNotificationHistoryChanged,
        XpSharedPtr<BfObject>(command), false, true));
    BfPostNotification(notification);
}

// Counts an executed edit in the usage statistics by its code (a gesture's
// step by the code of the command it wraps). Codes not listed count nothing.
void countUsage(const XpSharedPtr<BfCommand>& command)
{
    if (!BfIsApplicationCreated()) return;
    BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager();
    if (!statistics) return;
    int32_t code = command->GetCommandId();
    if (code == kBfCommandUnfinished)
        if (const auto* step = dynamic_cast<const BfCommandUnfinished*>(command.get()))
            if (step->GetCommand()) code = step->GetCommand()->GetCommandId();
    statistics->CountEditCommand(code);
}

}  // namespace

int32_t BfCommandProcessor::Execute(const XpSharedPtr<BfCommand>& command)
{
    Gathered g;
    if (!gather(command, &g)) return kBfCommandFailed;

    BfEditViewCacheManager* cache = editViewCache();
    if (cache) cache->StoreCommandSnapshot(g.path, g.activeVersion, g.position);

    const int32_t status = command->Execute();
    if (status != 0) return status;
    // Only a rotation that happened makes the view's pictures stale: a failed
    // one leaves the cache as it was.
    if (cache && command->GetCommandId() == kBfCommandRotate) cache->InvalidateViewOnly(g.path);

    // A gesture step merges into the unfinished entry on top; the snapshot
    // taken before the gesture's first step stays the one to return to.
    const XpSharedPtr<BfCommand> top = g.history->GetUndoCommand();
    if (top && top->GetCommandId() == kBfCommandUnfinished && command->GetCommandId() == kBfCommandUnfinished &&
        top->Merge(command) == 0) {
        // Steps undone before this one were made on a state that is gone.
        if (g.redoCount != 0) {
            g.history->ClearRedo();
            postHistoryChanged(g, command);
        }
        return 0;
    }

    countUsage(command);
    if (cache) cache->SwapCommandSnapshots(g.path, g.position);
    g.history->PushUndo(command);
    postHistoryChanged(g, command);
    return 0;
}

int32_t BfCommandProcessor::Undo(const XpSharedPtr<BfCommand>& command)
{
    Gathered g;
    if (!gather(command, &g)) return kBfCommandFailed;
    if (BfEditViewCacheManager* cache = editViewCache())
        cache->RestoreAfterUndo(g.path, g.activeVersion, g.position, g.redoCount == 0);

    const int32_t status = command->Undo();
    if (status != 0) return status;
    g.history->MoveUndoTopToRedo();
    postHistoryChanged(g, command);
    return 0;
}

int32_t BfCommandProcessor::Redo(const XpSharedPtr<BfCommand>& command)
{
    Gathered g;
    if (!gather(command, &g)) return kBfCommandFailed;
    if (BfEditViewCacheManager* cache = editViewCache())
        cache->RestoreAfterRedo(g.path, g.activeVersion, g.position + 1);

    const int32_t status = command->Redo();
    if (status != 0) return status;
    g.history->MoveRedoTopToUndo();
    postHistoryChanged(g, command);
    return 0;
}
