/*
 * Connects the views' control interface to the document manager and document controller. An
 * instance installs itself when constructed and removes itself when destroyed, so it has to live
 * as long as views may call it. The current document comes from the manager, and the other
 * requests go to the controller. Both are looked up again on each call and neither is stored, so a
 * call made while one is absent does nothing or returns an empty pointer.
 */
#include "document/view/BfViewDocumentControlAdapter.h"

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"

BfViewDocumentControlAdapter::BfViewDocumentControlAdapter() {
    // Replaces whichever control was installed before, without remembering it.
    BfSetViewDocumentControl(this);
}

BfViewDocumentControlAdapter::~BfViewDocumentControlAdapter() {
    // Removes the control only if it is still this one. If adapter B was constructed after A,
    // destroying A leaves B installed; destroying B leaves no control, even if A still exists.
    if (BfGetViewDocumentControl() == this) BfSetViewDocumentControl(nullptr);
}

XpSharedPtr<BfDocument> BfViewDocumentControlAdapter::GetCurrentDocument() {
    BfDocumentManager* manager = BfDocumentManager::Get();
    // A missing manager looks the same to the caller as having no current document: both give an
    // empty pointer.
    return manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
}

XpSharedPtr<BfPixmap> BfViewDocumentControlAdapter::GetPixmap(
    const XpSharedPtr<BfDocument>& document, int32_t pixmapType, int32_t imageIndex,
    int32_t resolution, bool fallBack) {
    BfDocumentController* controller = BfDocumentController::Get();
    // The resolution arrives as a plain integer, so it is checked against both ends of the
    // enumeration, inclusive, before the cast below. The pixmap type is cast without such a check,
    // so callers must pass a valid one.
    if (!controller || resolution < bfImageResolution0 || resolution > bfImageResolutionFull)
        return {};
    return controller->GetPixmap(document, bfPixmapType(pixmapType), imageIndex,
                                 bfImageResolution(resolution), fallBack);
}

void BfViewDocumentControlAdapter::RequestDisplayPixmap(const XpSharedPtr<BfDocument>& document,
                                                        const bfViewPixmapRequest& request,
                                                        bool unrotated) {
    BfDocumentController* controller = BfDocumentController::Get();
    if (!controller) return;
    // Translates the views' request into the controller's own structure, where several fields have
    // other names: imageIndex becomes pane, flag becomes singleResolution, and aspectClass becomes
    // aspect with a change to signed. Fields not set here keep the defaults of bfPixmapRequest, so
    // a field added to the view request must also be copied here to have any effect.
    bfPixmapRequest full;
    full.pixmapType = request.pixmapType;
    full.pane = request.imageIndex;
    full.colorCode = request.colorCode;
    full.resolution = request.resolution;
    full.singleResolution = request.flag;
    full.aspect = int32_t(request.aspectClass);
    controller->RequestDisplayPixmap(document, full, unrotated);
}

void BfViewDocumentControlAdapter::RedevelopDisplay(const XpSharedPtr<BfDocument>& document) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->RedevelopDisplay(document);
}

void BfViewDocumentControlAdapter::SetViewRect(const XpSharedPtr<BfDocument>& document,
                                               const XpRectTemplate<long>& rect) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->SetViewRect(document, rect);
}

void BfViewDocumentControlAdapter::ZoomInAt(const XpSharedPtr<BfDocument>& document, double x,
                                            double y) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->ZoomInAt(document, x, y);
}

void BfViewDocumentControlAdapter::ZoomOutAt(const XpSharedPtr<BfDocument>& document, double x,
                                             double y) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->ZoomOutAt(document, x, y);
}

void BfViewDocumentControlAdapter::SetZoomAt(const XpSharedPtr<BfDocument>& document, double zoom,
                                             double x, double y) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->SetZoomAt(document, zoom, x, y);
}

void BfViewDocumentControlAdapter::ZoomIn(const XpSharedPtr<BfDocument>& document) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->ZoomIn(document);
}

void BfViewDocumentControlAdapter::ZoomOut(const XpSharedPtr<BfDocument>& document) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->ZoomOut(document);
}

void BfViewDocumentControlAdapter::SetZoomRatio(const XpSharedPtr<BfDocument>& document,
                                                double zoom) {
    // The controller takes a third argument that the view interface does not expose; zoom requests
    // from views always pass false.
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->SetZoomRatio(document, zoom, false);
}

void BfViewDocumentControlAdapter::ApplyFitRatio(const XpSharedPtr<BfDocument>& document,
                                                 double zoom) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->ApplyFitRatio(document, zoom);
}

void BfViewDocumentControlAdapter::PickPoint(const XpSharedPtr<BfDocument>& document,
                                             const XpRectTemplate<long>& rect) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->PickPoint(document, rect);
}

// The controller takes the pane only: area selection is not offered.
void BfViewDocumentControlAdapter::SelectArea(const XpSharedPtr<BfDocument>& document,
                                              int32_t imageIndex, const XpRectTemplate<long>&) {
    // Only the image index is forwarded, so the caller's rectangle has no influence on the result.
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->SelectArea(document, imageIndex);
}

void BfViewDocumentControlAdapter::UnselectArea(const XpSharedPtr<BfDocument>& document) {
    if (BfDocumentController* controller = BfDocumentController::Get())
        controller->UnselectArea(document);
}
