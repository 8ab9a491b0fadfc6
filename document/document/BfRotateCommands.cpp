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

BfCommandRotate::BfCommandRotate(const XpSharedPtr<BfDocument>& document, int32_t afterRotation)
    : BfCommand(XpSharedPtr<IBfCommandDocument>(document)),
      m_before(BfGetDocumentRotation(document)),
      m_after(afterRotation) {}

int32_t BfCommandRotate::Execute() {
    EndPickMode();
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (!controller || !document) return kBfCommandFailed;
    return controller->Rotate(document, m_after);
}

int32_t BfCommandRotate::Undo() {
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (!controller || !document) return kBfCommandFailed;
    return controller->Rotate(document, m_before);
}

int32_t BfCommandRotate::Merge(const XpSharedPtr<BfCommand>& other) {
    if (!other || other->GetCommandId() != kBfCommandRotate) return kBfCommandFailed;
    const auto* later = dynamic_cast<const BfCommandRotate*>(other.get());
    if (!later) return kBfCommandFailed;
    m_after = later->m_after;
    return 0;
}

BfCommandRotateRight90::BfCommandRotateRight90(const XpSharedPtr<BfDocument>& document)
    : BfCommandRotate(document, (BfGetDocumentRotation(document) + 3) & 3) {}

BfCommandRotateLeft90::BfCommandRotateLeft90(const XpSharedPtr<BfDocument>& document)
    : BfCommandRotate(document, (BfGetDocumentRotation(document) + 1) & 3) {}
