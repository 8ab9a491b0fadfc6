/*
 * Carries out and takes back the version operations by handing the work to the application's
 * version controller. The base constructor records the current and active version ids, the history
 * position and the path, so a command must be built before the change it stands for. Execute
 * resolves document and controller, ends pick mode and makes the controller call; Undo hands the
 * recorded ids back. Adding, deleting and a first edit also save the view of the version being
 * left, which must happen before the controller call.
 */
#include "document/commands/BfVersionCommands.h"

#include "document/commands/BfCommandHistory.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"

namespace {

// Null without an application, so both callers test the result and simply skip the view cache
// then.
BfEditViewCacheManager* editViewCache()
{
    return BfIsApplicationCreated() ? BfGetApplication()->GetEditViewCacheManager() : nullptr;
}

}  // namespace

BfVersionCommand::BfVersionCommand(const XpSharedPtr<IBfCommandDocument>& document) : BfCommand(document)
{
    SetVersionId(-1);
    if (!document) return;
    // The ids are read at construction and not in Execute, so that Undo after a redo still returns
    // to the state before the first run. With no stack they stay 0.
    if (BfVersionStack* stack = document->GetVersionStack()) {
        m_previousCurrent = stack->GetCurrentVersionId();
        m_previousActive = stack->GetActiveVersionId();
    }
    if (BfCommandHistory* history = document->GetCommandHistory()) m_position = history->GetPosition();
    m_path = document->GetDocumentPath();
}

// Both outputs are written even when the answer is false, so callers must go by the answer and not
// by one of the pointers. The controller is a plain pointer that the caller does not own.
bool BfVersionCommand::Resolve(XpSharedPtr<IBfCommandDocument>* document, IBfVersionController** controller) const
{
    *document = GetDocument();
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    *controller = environment ? environment->GetVersionController() : nullptr;
    return *document && *controller;
}

void BfVersionCommand::CaptureVersionView(uint32_t version, int32_t position) const
{
    if (BfEditViewCacheManager* cache = editViewCache())
        cache->CaptureVersionView(m_path, static_cast<int32_t>(version), position);
}

void BfVersionCommand::RestoreVersionView(uint32_t version) const
{
    if (BfEditViewCacheManager* cache = editViewCache()) cache->RestoreVersionView(m_path, static_cast<int32_t>(version));
}

BfCommandVersionAdd::BfCommandVersionAdd(const XpSharedPtr<IBfCommandDocument>& document, uint32_t sourceId)
    : BfVersionCommand(document), m_sourceId(sourceId)
{
}

int32_t BfCommandVersionAdd::Execute()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    EndPickMode();
    // Saved before AddVersion runs, under the version that was active and the history position
    // recorded when the command was built.
    CaptureVersionView(m_previousActive, m_position);
    // The controller fills in m_addedId on each run, redo included, so Undo removes the version
    // that the latest run made.
    return controller->AddVersion(document, m_sourceId, &m_addedId);
}

int32_t BfCommandVersionAdd::Undo()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    return controller->RemoveAddedVersion(document, m_addedId, m_previousCurrent, m_previousActive);
}

BfCommandVersionDelete::BfCommandVersionDelete(const XpSharedPtr<IBfCommandDocument>& document, uint32_t versionId)
    : BfVersionCommand(document), m_versionId(versionId)
{
    // The shared pointer keeps the version's data alive after the stack has dropped it. It has to
    // be fetched here, before the deletion, and stays null when the document, the stack or the
    // version is missing.
    if (document)
        if (BfVersionStack* stack = document->GetVersionStack()) m_kept = stack->FindVersion(versionId);
}

int32_t BfCommandVersionDelete::Execute()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    // Nothing to put back on undo: refuse rather than record a step that
    // cannot be undone.
    if (!m_kept) return kBfCommandFailed;
    EndPickMode();
    CaptureVersionView(m_previousActive, m_position);
    return controller->DeleteVersion(document, m_versionId);
}

int32_t BfCommandVersionDelete::Undo()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    return controller->RestoreDeletedVersion(document, m_kept, m_previousCurrent, m_previousActive);
}

BfCommandVersionChangeCurrent::BfCommandVersionChangeCurrent(const XpSharedPtr<IBfCommandDocument>& document,
                                                             uint32_t newCurrentId)
    : BfVersionCommand(document), m_newCurrent(newCurrentId)
{
}

// Hands over the new current version only; the active version and the cached views play no part
// here.
int32_t BfCommandVersionChangeCurrent::Execute()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    EndPickMode();
    return controller->ChangeCurrentVersion(document, m_newCurrent);
}

int32_t BfCommandVersionChangeCurrent::Redo() { return Execute(); }

int32_t BfCommandVersionChangeCurrent::Undo()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    return controller->ChangeCurrentVersion(document, m_previousCurrent);
}

BfCommandVersionEdit::BfCommandVersionEdit(const XpSharedPtr<IBfCommandDocument>& document, uint32_t versionId)
    : BfVersionCommand(document), m_versionId(versionId)
{
}

int32_t BfCommandVersionEdit::Execute()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    // The mark is taken and cleared before anything can fail, so a redo that fails to resolve does
    // not turn a later plain Execute into a redo.
    const bool redoing = m_redoing;
    m_redoing = false;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    EndPickMode();
    // A redo switches the version and leaves the view cache alone, with no capture and no restore.
    if (redoing) return controller->EditVersion(document, m_versionId);
    CaptureVersionView(m_previousActive, m_position);
    const int32_t status = controller->EditVersion(document, m_versionId);
    // The cached view of the new version is shown only when it is the one edited.
    if (status == 0) RestoreVersionView(m_versionId);
    return status;
}

int32_t BfCommandVersionEdit::Redo()
{
    m_redoing = true;
    return Execute();
}

int32_t BfCommandVersionEdit::Undo()
{
    XpSharedPtr<IBfCommandDocument> document;
    IBfVersionController* controller = nullptr;
    if (!Resolve(&document, &controller)) return kBfCommandFailed;
    // With version 2 active at construction and 5 to be edited, Execute passes 5 and Undo passes
    // 2.
    return controller->EditVersion(document, m_previousActive);
}
