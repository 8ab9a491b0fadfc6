/*
 * Passes the dialogue's reads and its one write on to the development view bound to a document.
 * Only a weak reference to the document is kept, so an open dialogue does not keep it alive. Each
 * read or write first goes through boundView and falls back to false, an empty value or no action
 * when that finds nothing. EndTwoPane needs no view and goes straight to the controller.
 */
#include "document/view/BfTrimAndInclinationHost.h"

#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "quenor/api/QnUserParameter.h"

BfTrimAndInclinationHost::BfTrimAndInclinationHost(const XpSharedPtr<BfDocument>& document)
    : m_document(document)
{
}

// The caller receives the locked document along with the view and should hold it for as long as it
// uses the view pointer. The document may be set even when the result is null.
BfViewDevelopment* BfTrimAndInclinationHost::boundView(XpSharedPtr<BfDocument>* document) const
{
    *document = m_document.lock();
    if (!*document) return nullptr;
    auto* view = dynamic_cast<BfViewDevelopment*>((*document)->GetBoundView());
    // A view that has moved on to another document speaks for that one.
    if (!view || view->GetDocument<BfDocument>().get() != document->get()) return nullptr;
    return view;
}

bool BfTrimAndInclinationHost::CopyUserParameter(vexo_quenor::QnUserParameter* out)
{
    XpSharedPtr<BfDocument> document;
    BfViewDevelopment* view = boundView(&document);
    if (!view || !out) return false;
    BfDevelopmentParameters parameters;
    if (!view->CopyCurrentParameters(&parameters)) return false;
    const vexo_quenor::QnUserParameter* user = parameters.GetUserParameter();
    // Checked before the copy is written, so a false return leaves the caller's structure
    // untouched.
    if (!user) return false;
    *out = *user;
    return true;
}

XpSizeTemplate<long> BfTrimAndInclinationHost::GetImageSize()
{
    XpSharedPtr<BfDocument> document;
    BfViewDevelopment* view = boundView(&document);
    return view ? view->GetSourceSize() : XpSizeTemplate<long>(0, 0);
}

_tagTrimmingInclinationStatus BfTrimAndInclinationHost::GetTrimAndInclination()
{
    XpSharedPtr<BfDocument> document;
    BfViewDevelopment* view = boundView(&document);
    return view ? view->GetTrimAndInclination() : _tagTrimmingInclinationStatus();
}

void BfTrimAndInclinationHost::SetTrimAndInclination(const _tagTrimmingInclinationStatus& status)
{
    XpSharedPtr<BfDocument> document;
    BfViewDevelopment* view = boundView(&document);
    if (!view) return;
    view->SetTrimAndInclination(status);
    // The view records the edit as a gesture step; the dialogue has no
    // gesture to end, so the step is finished here. Only the step just
    // recorded: anything else on top is left to its own gesture.
    BfCommandHistory* history = document->GetCommandHistory();
    // An empty history, or none at all, gives an empty pointer, and the casts below then simply
    // find no step.
    const XpSharedPtr<BfCommand> top = history ? history->GetUndoCommand() : XpSharedPtr<BfCommand>();
    const auto* step = dynamic_cast<const BfCommandUnfinished*>(top.get());
    // ApplyDevelopment finishes whatever unfinished command the history has, without looking at
    // its code. Hence the test here that the top step is a trim and inclination one.
    if (step && step->GetCommand() && step->GetCommand()->GetCommandId() == kBfDevTrimAndInclination)
        view->ApplyDevelopment();
}

void BfTrimAndInclinationHost::EndTwoPane()
{
    const XpSharedPtr<BfDocument> document = m_document.lock();
    BfDocumentController* controller = BfDocumentController::Get();
    if (document && controller) controller->EndTwoPane(document);
}
