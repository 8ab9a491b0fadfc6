/*
 * Binds commands to documents by serial number and looks the document up again at each use. A
 * command therefore holds no pointer to its document: GetDocument asks the installed environment
 * for the current one and compares keys. BfCommandUnfinished wraps a real command, forwards to it
 * and merges with later steps of the same kind.
 */
#include "document/commands/BfCommand.h"

#include <atomic>

#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"

namespace {

// Starts at 1 because key 0 marks a command without a document, which documentByKey refuses.
std::atomic<uint64_t> g_nextSerial{1};
std::atomic<IBfCommandEnvironment*> g_environment{nullptr};

// The current document when its key is the one given.
XpSharedPtr<IBfCommandDocument> documentByKey(uint64_t key)
{
    IBfCommandEnvironment* environment = g_environment.load();
    if (key == 0 || !environment) return {};
    XpSharedPtr<IBfCommandDocument> current = environment->GetCurrentDocument();
    if (!current || current->GetSummarySerial() != key) return {};
    return current;
}

}  // namespace

uint64_t BfNewSummarySerial() { return g_nextSerial.fetch_add(1); }

void BfSetCommandEnvironment(IBfCommandEnvironment* environment) { g_environment.store(environment); }

IBfCommandEnvironment* BfGetCommandEnvironment() { return g_environment.load(); }

BfCommand::BfCommand(const XpSharedPtr<IBfCommandDocument>& document)
{
    if (!document) return;
    m_documentKey = document->GetSummarySerial();
    // Without a version stack the version id stays -1 although the key is set.
    if (BfVersionStack* stack = document->GetVersionStack())
        m_versionId = static_cast<int32_t>(stack->GetActiveVersionId());
}

XpSharedPtr<IBfCommandDocument> BfCommand::GetDocument() const { return documentByKey(m_documentKey); }

void BfCommand::EndPickMode() const
{
    // Does nothing once another document is current, so a late call cannot change that document's
    // pick mode.
    XpSharedPtr<IBfCommandDocument> document = GetDocument();
    if (!document) return;
    if (BfViewSettings* settings = document->GetViewSettings()) settings->SetPickMode(0);
    if (BfIsApplicationCreated()) BfPostUpdateCursorNotification();
}

// Copies the key and version of the wrapped command, so the history can match a step by version
// like any other entry.
BfCommandUnfinished::BfCommandUnfinished(const XpSharedPtr<BfCommand>& wrapped)
    : BfCommand(wrapped ? wrapped->GetDocumentKey() : 0, wrapped ? wrapped->GetVersionId() : -1), m_wrapped(wrapped)
{
}

int32_t BfCommandUnfinished::Redo() { return m_wrapped ? m_wrapped->Redo() : kBfCommandFailed; }

int32_t BfCommandUnfinished::Undo() { return m_wrapped ? m_wrapped->Undo() : kBfCommandFailed; }

int32_t BfCommandUnfinished::Execute() { return m_wrapped ? m_wrapped->Execute() : kBfCommandFailed; }

int32_t BfCommandUnfinished::Merge(const XpSharedPtr<BfCommand>& other)
{
    // The code check must come first, as the static_cast below relies on it.
    if (!other || other->GetCommandId() != kBfCommandUnfinished || !m_wrapped) return kBfCommandFailed;
    const auto* step = static_cast<const BfCommandUnfinished*>(other.get());
    if (!step->m_wrapped) return kBfCommandFailed;
    // The wrapped commands merge with each other, so the entry on top absorbs the step and the
    // other wrapper is not kept.
    return m_wrapped->Merge(step->m_wrapped);
}
