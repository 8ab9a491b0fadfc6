/*
 * Keeps a histogram picture in step with either the current document or the active lightbox
 * picture. Notifications choose the source, UpdateHistogram redraws the picture from it, and
 * UpdateUI tells the owner. InitializeForLightbox switches a view over to lightbox events, after
 * which document events are ignored. The picture is shared between threads, so m_imageLock is
 * taken for short stretches and let go before UpdateHistogram or UpdateUI is called.
 */
#include "document/view/BfViewHistogram.h"

#include <atomic>

#include "document/document/BfViewDocument.h"
#include "framework/app/BfApplication.h"

namespace {

// Shared by all histogram views and not owned. It is atomic because it may be replaced on one
// thread while a notification reads it on another; readers load it once into a local and test that
// copy.
std::atomic<IBfViewHistogramSources*> g_sources{nullptr};

constexpr int32_t kLightboxViewMode = 2;

// The tests run from the outside in, so an empty pointer or a pixmap without a base stops the
// chain before anything is dereferenced.
bool HasPixels(const XpSharedPtr<BfPixmap>& picture) {
    return picture && picture->GetPixmapBase() && picture->GetPixmapBase()->GetData();
}

}  // namespace

void BfSetViewHistogramSources(IBfViewHistogramSources* sources) {
    g_sources.store(sources);
}

IBfViewHistogramSources* BfGetViewHistogramSources() {
    return g_sources.load();
}

BfViewHistogram::BfViewHistogram() : BfView(false) {
    m_image.SetFlags(BfHistogramImage::kFlagOutline | BfHistogramImage::kFlagFill);
    m_image.AddChannel(BfHistogramImage::kRed, 255, 120, 120);
    m_image.AddChannel(BfHistogramImage::kGreen, 120, 255, 120);
    m_image.AddChannel(BfHistogramImage::kBlue, 120, 120, 255);
    m_image.AddChannel(BfHistogramImage::kLuminance, 120, 120, 120);
    // The notification manager is used only while the application exists, so a view can also be
    // made without one; it then has to be updated by direct calls. The destructor makes the same
    // test.
    if (BfIsApplicationCreated()) {
        BfNotificationManager* manager = BfGetNotificationManager();
        manager->AddObserver(this, bfNotificationTypeInternal);
        manager->AddObserver(this, bfNotificationTypeLightbox);
    }
}

BfViewHistogram::~BfViewHistogram() {
    if (BfIsApplicationCreated()) {
        BfNotificationManager* manager = BfGetNotificationManager();
        manager->RemoveObserver(this, bfNotificationTypeInternal);
        manager->RemoveObserver(this, bfNotificationTypeLightbox);
    }
}

int32_t BfViewHistogram::CreateImage(long width, long height) {
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_image.Create(width, height);
}

// Lightbox mode is switched on even when Create fails, so the caller must look at the result to
// learn whether there is a picture.
int32_t BfViewHistogram::InitializeForLightbox(long width, long height) {
    std::lock_guard<std::mutex> lock(m_imageLock);
    const int32_t result = m_image.Create(width, height);
    // The channels are brought forward in reverse, because the last one moved ends up in front:
    // blue, green, red, then luminance gives luminance, red, green, blue.
    m_image.BringChannelToFront(BfHistogramImage::kBlue);
    m_image.BringChannelToFront(BfHistogramImage::kGreen);
    m_image.BringChannelToFront(BfHistogramImage::kRed);
    m_image.BringChannelToFront(BfHistogramImage::kLuminance);
    m_lightboxMode.store(true);
    return result;
}

bool BfViewHistogram::IsImageReady() const {
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_image.HasPixmap();
}

// Takes the image lock itself, and std::mutex is not recursive: a thread already holding LockImage
// must not call this. The lock is released on return, so it does not protect the pixels behind the
// returned pointer.
BfPixmap* BfViewHistogram::GetImageBits() const {
    std::lock_guard<std::mutex> lock(m_imageLock);
    return m_image.HasPixmap() ? m_image.GetPixmapCache().get() : nullptr;
}

void BfViewHistogram::SetChannelVisible(int32_t channel, bool visible) {
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_image.SetChannelVisible(channel, visible);
}

void BfViewHistogram::BringChannelToFront(int32_t channel) {
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_image.BringChannelToFront(channel);
}

// Must be called without the image lock held, as both branches take it. With a document, the
// document's histograms are protected by its read lock while drawing; without one, drawing happens
// only in the lightbox view mode. A view with no pixmap yet is left alone.
void BfViewHistogram::UpdateHistogram() {
    const XpSharedPtr<BfDocumentObject> document = GetDocumentObject();
    if (document) {
        // The document's read lock comes before the view's own lock.
        const XpSharedPtr<IBfViewDocument> viewDocument = BfGetViewDocument(document);
        BfDocumentReadLock readLock(viewDocument.get());
        std::lock_guard<std::mutex> lock(m_imageLock);
        if (m_image.HasPixmap()) m_image.Draw();
        return;
    }
    if (!BfIsApplicationCreated() || BfGetViewMode() != kLightboxViewMode) return;
    std::lock_guard<std::mutex> lock(m_imageLock);
    if (m_image.HasPixmap()) m_image.Draw();
}

int32_t BfViewHistogram::UpdateFromPixmap(const XpPixmapBase* pixmap,
                                          const XpRectTemplate<long>* rect) {
    int32_t result = 0;
    {
        // The inner block ends the lock before UpdateHistogram takes it again; holding on to it
        // would deadlock. It also keeps the order of document lock first, image lock second.
        std::lock_guard<std::mutex> lock(m_imageLock);
        result = m_image.ComputeFromPixmap(pixmap, rect);
    }
    // Zero is success. After a failed computation the old drawing stays and the error goes back to
    // the caller.
    if (result == 0) UpdateHistogram();
    return result;
}

void BfViewHistogram::OnNotification(XpSharedPtr<BfNotification> notification) {
    if (m_lightboxMode.load()) {
        if (notification->GetType() == bfNotificationTypeLightbox)
            OnLightboxNotification(notification);
        return;
    }
    // The view is registered for lightbox events as well, so outside lightbox mode they are
    // dropped here, together with internal events that no document sent.
    if (notification->GetType() != bfNotificationTypeInternal || !notification->IsSenderDocument())
        return;
    const XpSharedPtr<BfDocumentObject>& sender = notification->GetSender();
    switch (notification->GetCode()) {
        case bfNotificationOperationStarts: {
            IBfViewHistogramSources* sources = g_sources.load();
            const XpSharedPtr<BfDocumentObject> current =
                sources ? sources->GetCurrentDocument() : XpSharedPtr<BfDocumentObject>();
            // Without installed sources there is no current document, so a finished reading is
            // ignored, as is one of a document other than the current one.
            if (!current || current.get() != sender.get()) return;
            // The view's document and the picture's source are set separately. UpdateHistogram
            // picks its branch by the first, while the second tells later recomputations whether
            // the document is still open for the picture.
            SetDocument(sender);
            {
                std::lock_guard<std::mutex> lock(m_imageLock);
                m_image.SetSource(sender, 0, false);
            }
            UpdateHistogram();
            UpdateUI();
            notification->SetHandled(true);
            return;
        }
        case bfNotificationHistogramsRecomputed: {
            // New pixels of the view's document (a develop under way or just
            // ended): the picture follows what the image shows. Not handled
            // here, so the other histograms of the document hear it too.
            const XpSharedPtr<BfDocumentObject> document = GetDocumentObject();
            // The view's document is checked first, then the picture's source under the lock.
            // After a closing the first still matches but the second is empty, so a late
            // recomputation does not bring the old curve back.
            if (!document || document.get() != sender.get()) return;
            {
                std::lock_guard<std::mutex> lock(m_imageLock);
                // Closed: the picture stays empty until the next reading.
                if (m_image.GetSourceDocument().get() != sender.get()) return;
            }
            UpdateHistogram();
            UpdateUI();
            return;
        }
        case bfNotificationDocumentClosed: {
            const XpSharedPtr<BfDocumentObject> document = GetDocumentObject();
            if (!document || document.get() != sender.get()) return;
            // The view keeps its document; only the picture forgets it, so later
            // updates draw nothing until the next document is read.
            {
                std::lock_guard<std::mutex> lock(m_imageLock);
                m_image.SetSource(XpSharedPtr<BfDocumentObject>(), 0, false);
                if (m_image.HasPixmap()) m_image.Clear();
            }
            UpdateUI();
            notification->SetHandled(true);
            return;
        }
        default:
            return;
    }
}

void BfViewHistogram::OnLightboxNotification(const XpSharedPtr<BfNotification>& notification) {
    switch (notification->GetCode()) {
        case bfNotificationLightboxDocumentChanged:
        case bfNotificationLightboxScreenNailLoaded: {
            IBfViewHistogramSources* sources = g_sources.load();
            XpSharedPtr<BfPixmap> picture;
            XpRectTemplate<long> rect;
            // An active lightbox document whose picture has no pixels yet leaves the previous
            // histogram standing; the picture is cleared only when there is no active document at
            // all.
            if (sources && sources->GetActiveLightboxPicture(&picture, &rect)) {
                if (HasPixels(picture)) {
                    UpdateFromPixmap(picture->GetPixmapBase(), &rect);
                    UpdateUI();
                }
                return;
            }
            std::lock_guard<std::mutex> lock(m_imageLock);
            if (m_image.HasPixmap()) m_image.Clear();
            return;
        }
        case bfNotificationLightboxSettingsChanged:
            UpdateUI();
            return;
        default:
            return;
    }
}

void BfViewHistogram::DetachAndRelease() {
    // Clearing the callbacks before the release keeps a delivery that is still running from
    // calling into an owner that has already let go of the view.
    SetCallbacks(nullptr, nullptr, nullptr);
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
