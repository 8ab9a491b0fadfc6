/*
 * Turns a document through the development controller and wraps such turns as undoable commands. A
 * command stores a number of quarter turns, not a target: execute adds it to the rotation found at
 * that moment, and undo adds its negative. Masking with 3 keeps the results in 0 to 3.
 */
#include "document/document/BfRotateCommands.h"

#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfDocument.h"

int32_t BfGetDocumentRotation(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    document->LockRead();
    const int32_t rotation = document->GetImageInformation()->GetRotation();
    document->UnlockRead();
    return rotation;
}

int32_t BfTurnDocument(const XpSharedPtr<BfDocument>& document, int32_t quarterTurns) {
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    if (!controller || !document) return kBfCommandFailed;
    // The rotation read and the turn made as one, under the critical section the controller's
    // turn takes as well, so that two turns from two threads add up.
    XpSingleLock section(document->GetCriticalSection());
    // The mask also wraps negative sums: rotation 0 with -1 turns gives -1 & 3 = 3.
    return controller->Rotate(document, (BfGetDocumentRotation(document) + quarterTurns) & 3);
}

// m_quarterTurns is computed from m_before, so m_before has to stay declared first. Going from 3
// to 0 gives -3 & 3 = 1, one turn left.
BfCommandRotate::BfCommandRotate(const XpSharedPtr<BfDocument>& document, int32_t afterRotation)
    : BfCommand(XpSharedPtr<IBfCommandDocument>(document)),
      m_before(BfGetDocumentRotation(document)),
      m_quarterTurns((afterRotation - m_before) & 3) {}

int32_t BfCommandRotate::Execute() {
    EndPickMode();
    return BfTurnDocument(BfGetCommandDocument(*this), m_quarterTurns);
}

int32_t BfCommandRotate::Undo() { return BfTurnDocument(BfGetCommandDocument(*this), -m_quarterTurns); }

int32_t BfCommandRotate::Merge(const XpSharedPtr<BfCommand>& other) {
    if (!other || other->GetCommandId() != kBfCommandRotate) return kBfCommandFailed;
    const auto* later = dynamic_cast<const BfCommandRotate*>(other.get());
    if (!later) return kBfCommandFailed;
    // A left turn merged with a right one gives (1 + 3) & 3 = 0.
    m_quarterTurns = (m_quarterTurns + later->m_quarterTurns) & 3;
    return 0;
}

BfCommandRotateRight90::BfCommandRotateRight90(const XpSharedPtr<BfDocument>& document)
    : BfCommandRotate(document, (BfGetDocumentRotation(document) + 3) & 3) {}

BfCommandRotateLeft90::BfCommandRotateLeft90(const XpSharedPtr<BfDocument>& document)
    : BfCommandRotate(document, (BfGetDocumentRotation(document) + 1) & 3) {}
