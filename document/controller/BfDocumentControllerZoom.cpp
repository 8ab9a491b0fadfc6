// How a document is shown: zoom steps and ratios, the visible rectangle, the
// two-pane before/after display, the mouse tool, display warnings and the
// display colour space; and the answers to the image view's mouse (the pixel
// under the pointer, the white-balance pick).
//
// Every operation holds the document's critical section for its whole run,
// reads under the read lock, changes under the write lock and posts its
// notifications once the write lock is released.

#include <cstdint>
#include <cstring>

#include "document/controller/BfDocumentController.h"
#include "document/controller/BfDocumentLocks.h"
#include "document/controller/BfPixelInformation.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/settings/BfAccessKeyManager.h"

namespace {

constexpr int32_t kFailed = int32_t(0x8000);
constexpr int32_t kZoomModeFree = 0;
constexpr int32_t kZoomModeFit = 1;
constexpr int32_t kZoomModeActualPixels = 2;
constexpr int kSmallestStepDivisor = 20;
// Zooming out by steps never goes to this ratio or below.
constexpr double kZoomOutFloor = 0.06;

void Notify(const XpSharedPtr<BfDocument>& document, int32_t code,
            const XpSharedPtr<BfObject>& data = {}, bool broadcast = true) {
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), code, data, false, broadcast)));
}

void PostRedevelopDisplay(const XpSharedPtr<BfDocument>& document) {
    Notify(document, bfNotificationParametersApplied,
           XpSharedPtr<BfObject>(new BfData<bfDevelopmentEffectFlags>(kBfEffectRedevelopDisplay)));
}

// Whole percents: two ratios are the same step when these are equal.
long WholePercent(double ratio) {
    return static_cast<long>((ratio + 0.005) * 100.0);
}

bool SameStep(double a, double b) {
    return WholePercent(a) == WholePercent(b);
}

// The step just above the ratio; the smallest step for any ratio below it.
double StepAbove(double z) {
    if (!(z > 0.0)) return 1.0 / kSmallestStepDivisor;
    if (z < 1.0) {
        double candidate = 1.0 / kSmallestStepDivisor;
        for (int n = kSmallestStepDivisor; n >= 2; --n)
            if (z >= 1.0 / n) candidate = 1.0 / (n - 1);
        return candidate;
    }
    if (z < 2.0) return 2.0;
    if (z < 3.0) return 3.0;
    if (z < 4.0) return 4.0;
    return 5.0;  // SetZoomAt limits it to 4.0
}

// The step just below the ratio; 1/20 at or below the smallest step, 0 for a
// ratio that is no number.
double StepBelow(double z) {
    if (z > 3.0) return 3.0;
    if (z > 2.0) return 2.0;
    if (z > 1.0) return 1.0;
    double candidate = 0.0;
    for (int n = 1; n < kSmallestStepDivisor; ++n)
        if (z <= 1.0 / n) candidate = 1.0 / (n + 1);
    return candidate;
}

// An image coordinate from a double: truncated toward zero, kept within a
// range no image reaches (so that no conversion overflows).
long ToCoordinate(double value) {
    constexpr double kLimit = 1e15;
    if (!(value == value)) return 0;
    if (value > kLimit) return static_cast<long>(kLimit);
    if (value < -kLimit) return static_cast<long>(-kLimit);
    return static_cast<long>(value);
}

// The centre of the stored visible rectangle (sums taken in integers).
bool VisibleCentre(const XpSharedPtr<BfDocument>& document, double* x, double* y) {
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return false;
    BfDocumentReadLock read(document.get());
    const XpRectTemplate<long> rect = settings->GetViewRect();
    *x = static_cast<double>(rect.left + rect.right) * 0.5;
    *y = static_cast<double>(rect.top + rect.bottom) * 0.5;
    return true;
}

bool IsTwoPane(const XpSharedPtr<BfDocument>& document) {
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return false;
    BfDocumentReadLock read(document.get());
    return settings->IsTwoPane();
}

// With the write lock held: the display pixel maps of the main image, and of
// the second pane while it shows, are to be developed again.
void InvalidateDisplays(const XpSharedPtr<BfDocument>& document) {
    document->GetImage(0)->InvalidatePixmapType(bfPixmapTypeDisplay);
    BfViewSettings* settings = document->GetViewSettings();
    if (settings && settings->IsTwoPane())
        document->GetImage(1)->InvalidatePixmapType(bfPixmapTypeDisplay);
}

}  // namespace

// ---------------------------------------------------------------- zoom

int32_t BfDocumentController::SetZoomAt(const XpSharedPtr<BfDocument>& document, double ratio,
                                        double x, double y) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    double current = 0.0;
    XpRectTemplate<long> rect;
    XpRectTemplate<long> bounds;
    {
        BfDocumentReadLock read(document.get());
        current = settings->GetZoomRatio();
        rect = settings->GetViewRect();
        bounds = document->GetImage(0)->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
    }
    // A ratio that is no positive number would scale the rectangle by infinity.
    if (!(ratio > 0.0)) return 0;
    const double wanted =
        ratio < BfViewSettings::kMaxZoomRatio ? ratio : BfViewSettings::kMaxZoomRatio;
    if (wanted == current) return 0;
    {
        BfDocumentWriteLock write(document.get());
        settings->SetZoomRatio(wanted);
        const double stored = settings->GetZoomRatio();
        settings->SetZoomMode(stored == settings->GetFitRatio() ? kZoomModeFit : kZoomModeFree);
        // The old rectangle's size at the new ratio, halved.
        const double half = current / stored * 0.5;
        const double halfWidth = static_cast<double>(rect.Width()) * half;
        const double halfHeight = static_cast<double>(rect.Height()) * half;
        XpRectTemplate<long> next(ToCoordinate(x - halfWidth), ToCoordinate(y - halfHeight),
                                  ToCoordinate(x + halfWidth), ToCoordinate(y + halfHeight));
        next.Intersect(next, bounds);
        settings->SetViewRect(next);
    }
    Notify(document, bfNotificationZoomChanged);
    return 0;
}

int32_t BfDocumentController::SetZoomRatio(const XpSharedPtr<BfDocument>& document, double ratio,
                                           bool unused) {
    (void)unused;
    if (!document) return 0;
    BfDocumentSection section(document.get());
    double x = 0.0;
    double y = 0.0;
    if (!VisibleCentre(document, &x, &y)) return 0;
    return SetZoomAt(document, ratio, x, y);
}

int32_t BfDocumentController::ZoomInAt(const XpSharedPtr<BfDocument>& document, double x,
                                       double y) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    double z = 0.0;
    {
        BfDocumentReadLock read(document.get());
        z = settings->GetZoomRatio();
    }
    // Every round moves to a strictly larger step, so this ends.
    double candidate = StepAbove(z);
    while (candidate < BfViewSettings::kMaxZoomRatio && SameStep(candidate, z)) {
        z = candidate;
        candidate = StepAbove(z);
    }
    return SetZoomAt(document, candidate, x, y);
}

int32_t BfDocumentController::ZoomOutAt(const XpSharedPtr<BfDocument>& document, double x,
                                        double y) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    double current = 0.0;
    double fit = 0.0;
    {
        BfDocumentReadLock read(document.get());
        if (!settings->CanZoomOut()) return 0;
        current = settings->GetZoomRatio();
        fit = settings->GetFitRatio();
    }
    double z = current;
    double candidate = StepBelow(z);
    // Above the floor every round moves to a strictly smaller step.
    while (candidate > kZoomOutFloor && SameStep(candidate, z)) {
        z = candidate;
        candidate = StepBelow(z);
    }
    if (!(candidate > kZoomOutFloor)) {
        // Below the steps only the fit ratio is left, when it is lower still
        // (a large image in a small window).
        if (!(fit > 0.0) || !(fit < current)) return 0;
        candidate = fit;
    }
    return SetZoomAt(document, candidate, x, y);
}

int32_t BfDocumentController::ZoomIn(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    BfDocumentSection section(document.get());
    double x = 0.0;
    double y = 0.0;
    if (!VisibleCentre(document, &x, &y)) return 0;
    return ZoomInAt(document, x, y);
}

int32_t BfDocumentController::ZoomOut(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    BfDocumentSection section(document.get());
    double x = 0.0;
    double y = 0.0;
    if (!VisibleCentre(document, &x, &y)) return 0;
    return ZoomOutAt(document, x, y);
}

int32_t BfDocumentController::ZoomActualPixels(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    double current = 0.0;
    {
        BfDocumentReadLock read(document.get());
        if (settings->GetZoomMode() == kZoomModeActualPixels) return 0;
        current = settings->GetZoomRatio();
    }
    {
        BfDocumentWriteLock write(document.get());
        settings->PushZoomRatio(current);
    }
    SetZoomRatio(document, 1.0);
    BfDocumentWriteLock write(document.get());
    settings->SetZoomMode(kZoomModeActualPixels);
    return 0;
}

int32_t BfDocumentController::ZoomToFit(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    {
        BfDocumentWriteLock write(document.get());
        if (settings->GetZoomMode() == kZoomModeFit) return 0;
        settings->SetZoomMode(kZoomModeFit);
    }
    Notify(document, bfNotificationFitToWindow);
    return 0;
}

int32_t BfDocumentController::ApplyFitRatio(const XpSharedPtr<BfDocument>& document,
                                            double fitRatio) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    {
        BfDocumentWriteLock write(document.get());
        settings->PushZoomRatio(settings->GetZoomRatio());
    }
    SetZoomRatio(document, fitRatio);
    BfDocumentWriteLock write(document.get());
    settings->SetZoomMode(kZoomModeFit);
    return 0;
}

int32_t BfDocumentController::SetViewRect(const XpSharedPtr<BfDocument>& document,
                                          const XpRectTemplate<long>& rect) {
    if (!document) return 0;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return 0;
    BfDocumentSection section(document.get());
    {
        BfDocumentReadLock read(document.get());
        if (settings->GetViewRect() == rect) return 0;
    }
    {
        BfDocumentWriteLock write(document.get());
        settings->SetViewRect(rect);
    }
    Notify(document, bfNotificationVisibleRectChanged);
    return 0;
}

int32_t BfDocumentController::OnViewRectSet(const XpSharedPtr<BfDocument>& document, int32_t pane) {
    (void)document;
    (void)pane;
    return kFailed;
}

// ---------------------------------------------------------------- two panes

int32_t BfDocumentController::EndTwoPane(const XpSharedPtr<BfDocument>& document) {
    if (!document) return kFailed;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return kFailed;
    BfDocumentSection section(document.get());
    if (!IsTwoPane(document)) return kFailed;
    {
        BfDocumentWriteLock write(document.get());
        BfImage* second = document->GetImage(1);
        second->Clear();
        second->ClearHistograms();
        settings->SetTwoPane(false);
    }
    Notify(document, bfNotificationTwoPaneSwitched, XpSharedPtr<BfObject>(new BfData<bool>(false)));
    return 0;
}

int32_t BfDocumentController::ToggleTwoPane(const XpSharedPtr<BfDocument>& document) {
    if (!document) return kFailed;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return kFailed;
    BfDocumentSection section(document.get());
    if (IsTwoPane(document)) return kFailed;
    {
        // The copy is taken from a finished display, never from a half
        // developed one. Tile delivery does not need the document lock.
        BfDocumentReadLock read(document.get());
        WaitDisplayDevelopment();
    }
    {
        BfDocumentWriteLock write(document.get());
        document->GetImage(0)->DuplicateTo(*document->GetImage(1));
        settings->SetTwoPane(true);
    }
    Notify(document, bfNotificationTwoPaneSwitched, XpSharedPtr<BfObject>(new BfData<bool>(true)));
    return 0;
}

int32_t BfDocumentController::SyncPanes(const XpSharedPtr<BfDocument>& document, bool toMain) {
    if (!document) return kFailed;
    BfDocumentSection section(document.get());
    if (!IsTwoPane(document)) return kFailed;
    if (toMain) {
        StopCurrentDevelopment(false);
        XpSharedPtr<BfCommand> command;
        bool sizeChanged = false;
        {
            BfDocumentWriteLock write(document.get());
            const BfDevelopmentParameters parameters =
                document->GetImage(1)->GetDevelopmentParameters();
            // The command keeps the main image's present parameters for undo.
            command = XpSharedPtr<BfCommand>(
                new BfCommandDevelopment(document, kBfCommandBeforeAfterSync, parameters));
            BfImage* main = document->GetImage(0);
            main->SetDevelopmentParameters(parameters);
            main->InvalidateDerivedPixmaps();
            UpdateActiveVersion(document, &parameters);
            sizeChanged = UpdateImageSize(document, &parameters);
        }
        if (sizeChanged) {
            Notify(document, bfNotificationImageSizeChanged);
            Notify(document, bfNotificationVisibleRectChanged);
        }
        // Executing it applies nothing again: it tells the views (20010) and
        // enters the undo history. The document's own processor, so that the
        // step belongs to this document whichever one is current.
        document->GetCommandProcessor()->Execute(command);
    } else {
        document->StopDevelop();
        {
            BfDocumentReadLock read(document.get());
            WaitDisplayDevelopment();
        }
        BfDocumentWriteLock write(document.get());
        BfImage* second = document->GetImage(1);
        second->ClearHistograms();
        document->GetImage(0)->DuplicateTo(*second);
    }
    Notify(document, bfNotificationPanesSynchronised);
    return 0;
}

// ---------------------------------------------------------------- tools and display options

void BfDocumentController::SetTool(int32_t tool) {
    if (!BfIsApplicationCreated()) return;
    if (BfOperationSettings* operation = BfGetApplication()->GetOperationSettings())
        operation->SetTool(tool);
    BfDocumentManager* manager = BfDocumentManager::Get();
    Notify(manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>(),
           bfNotificationUpdateCursor);
}

void BfDocumentController::SetDisplayWarnings(const XpSharedPtr<BfDocument>& document, int32_t set,
                                              int32_t clear) {
    if (!document) return;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return;
    BfDocumentSection section(document.get());
    int32_t current = 0;
    {
        BfDocumentReadLock read(document.get());
        current = settings->GetDisplayWarnings();
    }
    const int32_t next = set | (current & ~clear);
    if (next == current) return;
    document->StopDevelop();
    {
        BfDocumentWriteLock write(document.get());
        InvalidateDisplays(document);
        settings->SetDisplayWarnings(next);
    }
    PostRedevelopDisplay(document);
}

void BfDocumentController::SetDisplayColorSpace(const XpSharedPtr<BfDocument>& document,
                                                int32_t colorSpace) {
    if (!document) return;
    BfDocumentSection section(document.get());
    {
        BfDocumentReadLock read(document.get());
        if (document->GetImageInformation()->GetDisplayColorSpace() == colorSpace) return;
    }
    document->StopDevelop();
    {
        BfDocumentWriteLock write(document.get());
        InvalidateDisplays(document);
        document->GetImageInformation()->SetDisplayColorSpace(colorSpace);
    }
    PostRedevelopDisplay(document);
}

int32_t BfDocumentController::SelectArea(const XpSharedPtr<BfDocument>& document, int32_t pane) {
    (void)document;
    (void)pane;
    return kFailed;
}

int32_t BfDocumentController::UnselectArea(const XpSharedPtr<BfDocument>& document) {
    (void)document;
    return kFailed;
}

// ---------------------------------------------------------------- mouse feedback

void BfDocumentController::UpdatePixelInformation(const XpSharedPtr<BfDocument>& document,
                                                  int32_t pane,
                                                  const XpPointTemplate<long>& point) {
    if (!IsDocumentValid(document)) return;
    XpSharedPtr<BfObject> information;
    {
        BfDocumentSection section(document.get());
        BfDocumentReadLock read(document.get());
        BfImage* image = document->GetImage(pane);
        if (!image) return;
        const XpRectTemplate<long> bounds =
            image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
        const XpSharedPtr<BfPixmap> pixmap =
            image->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
        const XpPixmapBase* base = pixmap ? pixmap->GetPixmapBase() : nullptr;
        if (!base || !bounds.PtInRect(point)) return;
        // The display pixel map starts at the image rectangle's top left, so
        // the pixel is found at the point's offset from it.
        const XpPointTemplate<long> offset(point.x - bounds.left, point.y - bounds.top);
        const long width = static_cast<long>(base->GetWidth());
        const long height = static_cast<long>(base->GetHeight());
        if (offset.x >= width || offset.y >= height) return;
        // Four bytes a pixel, red first.
        const XpPlaneBase* plane = base->GetPlane(0);
        if (!plane || !plane->data || plane->GetBitsPerPixel() != 32 ||
            plane->GetSamplesPerPixel() != 4)
            return;
        uint8_t pixel[4];
        {
            // Tiles of a running development land in this pixel map under
            // the render lock, the last of the document's locks.
            XpSingleLock render(document->GetRenderLock());
            std::memcpy(pixel,
                        plane->data + static_cast<size_t>(offset.y) * plane->GetRowBytes() +
                            static_cast<size_t>(offset.x) * 4,
                        sizeof pixel);
        }
        information = XpSharedPtr<BfObject>(new BfPixelInformation(
            point, offset, pixel[0], pixel[1], pixel[2], XpSharedPtr<BfDocumentObject>(document),
            pane, XpSizeTemplate<long>(width, height)));
    }
    Notify(document, bfNotificationPixelInformation, information);
}

int32_t BfDocumentController::PickPoint(const XpSharedPtr<BfDocument>& document,
                                        const XpRectTemplate<long>& rect) {
    if (!IsDocumentValid(document)) return kFailed;
    XpRectTemplate<long> picked = rect;
    {
        BfDocumentSection section(document.get());
        BfDocumentReadLock read(document.get());
        BfImage* main = document->GetImage(0);
        const XpSharedPtr<BfPixmap> original = main->GetOriginalPixmap(bfImageResolutionFull);
        if (!original) return kFailed;
        // The image in its stored orientation, where the turned-back pick lies.
        XpRectTemplate<long> bounds = main->GetRect(bfImageResolutionFull);
        const XpSharedPtr<BfPixmap> display =
            main->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
        if (display && display->GetPixmapBase()) {
            picked.ReverseRotateRect(document->GetImageInformation()->GetRotation(),
                                     static_cast<long>(display->GetWidth()),
                                     static_cast<long>(display->GetHeight()));
        } else {
            bounds = main->GetRotatedRect(original->GetKind(), bfImageResolutionFull);
        }
        XpRectTemplate<long> overlap;
        if (!overlap.Intersect(picked, bounds)) return kFailed;
    }
    Notify(document, bfNotificationAreaPicked,
           XpSharedPtr<BfObject>(new BfData<XpRectTemplate<long>>(picked)), false);
    return 0;
}
