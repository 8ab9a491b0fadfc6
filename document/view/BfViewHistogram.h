#pragma once
// The framework view behind the edit window's histogram panel and the
// lightbox's histogram. It follows the edit window's current document from
// the end of its reading to its closing (redrawing whenever the document's
// histograms are computed anew, as its develops go), or, in lightbox mode,
// the active lightbox document's picture, and keeps its histogram picture
// in step.
//
// Notifications arrive on the delivery threads while the owner draws and
// copies the picture on the main thread, so every use of the picture holds
// the view's image lock (after the document's read lock when drawing from a
// document). Owners copy the picture while holding LockImage.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "document/view/BfHistogramImage.h"
#include "framework/app/BfView.h"

// What the histogram view asks of the layers above the document library:
// the edit window's current document (the document manager) and the active
// lightbox document (the browser). Installed by whoever assembles the
// program; with none installed no document is current and no lightbox
// document is active.
class IBfViewHistogramSources {
public:
    virtual ~IBfViewHistogramSources() = default;
    // The edit window's current document; empty for none.
    virtual XpSharedPtr<BfDocumentObject> GetCurrentDocument() = 0;
    // False when no lightbox document is active. Otherwise true, with its
    // current picture (the developed pixel map, else its preview; possibly
    // empty) and the rectangle of that picture the histogram covers.
    virtual bool GetActiveLightboxPicture(XpSharedPtr<BfPixmap>* picture,
                                          XpRectTemplate<long>* rect) = 0;
};

// Any thread; null removes it. Not owned; it must outlive every histogram view.
void BfSetViewHistogramSources(IBfViewHistogramSources* sources);
IBfViewHistogramSources* BfGetViewHistogramSources();

class BfViewHistogram : public BfView {
public:
    // Outline and fill without grid; red, green, blue and luminance in that
    // order. Registers itself for internal and lightbox notifications when
    // the application exists.
    BfViewHistogram();
    ~BfViewHistogram() override;

    // BfHistogramImage::Create.
    int32_t CreateImage(long width, long height);
    // Create, then the order luminance, red, green, blue and lightbox mode
    // for the rest of the view's life. Create's result.
    int32_t InitializeForLightbox(long width, long height);
    bool IsLightboxMode() const { return m_lightboxMode.load(); }

    bool IsImageReady() const;
    // The picture when it has pixels, else null. Copy it under LockImage.
    BfPixmap* GetImageBits() const;
    std::unique_lock<std::mutex> LockImage() const {
        return std::unique_lock<std::mutex>(m_imageLock);
    }

    // Forwarded to the histogram image; the owner calls UpdateHistogram afterwards.
    void SetChannelVisible(int32_t channel, bool visible);
    void BringChannelToFront(int32_t channel);

    // Redraws from the view's document under its read lock, or in the
    // lightbox view mode from the own histograms.
    void UpdateHistogram();
    // ComputeFromPixmap, then UpdateHistogram when that succeeded; its result.
    int32_t UpdateFromPixmap(const XpPixmapBase* pixmap, const XpRectTemplate<long>* rect);

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Read access for owners and tests; hold LockImage while using it.
    const BfHistogramImage& GetHistogramImage() const { return m_image; }

    // Unplugs, then releases the view through the notification manager (now,
    // or after the deliveries that are running), so a delivery on another
    // thread never calls a deleted view. Made with new; unusable afterwards.
    void DetachAndRelease();

private:
    void OnLightboxNotification(const XpSharedPtr<BfNotification>& notification);

    mutable std::mutex m_imageLock;
    BfHistogramImage m_image;
    std::atomic<bool> m_lightboxMode{false};
};
