/*
 * Keeps one active lightbox document in step with the current file path, on a thread that polls
 * and can be woken early. When the path changes the thread opens a new document; when the file's
 * modification time changes it reloads the document, rereads its properties or opens it anew. View
 * commands go straight to the active document. A document that is left is stored as a summary and,
 * if zoomed in, as a cached crop, and opening tries the cache before the summary. m_lock guards
 * path, active document, view size and summaries, m_wakeLock only the wake flag.
 */
#include "browser/lightbox/BcLbViewController.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "browser/cache/BcCacheManager.h"
#include "browser/lightbox/BcLbViews.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/work/BfThreadManager.h"
#include "platform/files/XpFileUtil.h"

namespace {

constexpr int32_t kViewModePreview = 2;

bool InPreviewMode() { return BfIsApplicationCreated() && BfGetViewMode() == kViewModePreview; }

void Post(int32_t code)
{
    if (BfIsApplicationCreated()) BcPostLightboxNotification(code);
}

CBcThumbnailBrowser* Browser()
{
    return BfIsApplicationCreated() ? dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser()) : nullptr;
}

// Without an application or a thread manager the task counts as dead, which ends the controller
// thread's loop.
bool TaskAlive(uint32_t task)
{
    if (!BfIsApplicationCreated()) return false;
    BfThreadManager* manager = BfGetThreadManager();
    return manager && manager->IsTaskAlive(task, true);
}

}  // namespace

BcLbViewController* BcGetLbViewController()
{
    return BfIsApplicationCreated() ? dynamic_cast<BcLbViewController*>(BfGetLbViewController()) : nullptr;
}

int32_t BfLbViewControllerExecutor::Execute()
{
    // Runs for as long as the controller thread lives. The controller is held as a plain pointer,
    // so its destructor waits for this task before it lets its members go.
    if (m_controller) m_controller->RunControllerThread(GetTaskNumber());
    return 0;
}

// ---------------------------------------------------------------------------
// Life

BcLbViewController::BcLbViewController(const XpStringT<char>& cacheDirectory)
    : m_cache(cacheDirectory.IsEmpty() ? new BcCacheManager() : new BcCacheManager(cacheDirectory)),
      m_mainPane(new BcLbViewImage(this)),
      m_secondPane(new BcLbViewImage(this))
{
    m_mainPane->SetActive(true);
    m_secondPane->SetActive(false);
    // Posted last, since the thread may use the panes and the cache at once. It gets its task
    // number as an argument and does not read m_threadTask, which may not be assigned yet when it
    // starts.
    if (BfIsApplicationCreated())
        m_threadTask = BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BfLbViewControllerExecutor(this)));
}

BcLbViewController::~BcLbViewController()
{
    // The order matters: stop and wake the thread, wait for it, and only then release the panes,
    // the document and the cache it works with.
    m_stop.store(true);
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        // Set under the wake lock so that a thread just about to sleep in pause sees it and does
        // not sit out its wait.
        m_woken = true;
    }
    m_wake.notify_all();
    if (m_threadTask != 0 && BfIsApplicationCreated())
        if (BfThreadManager* manager = BfGetThreadManager()) manager->WaitTask(m_threadTask, true);
    m_mainPane.reset();
    m_secondPane.reset();
    XpSharedPtr<BcLbDocument> active;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_summaries.clear();
        // The document is moved to a local so that its last reference is not dropped while m_lock
        // is held.
        active = m_activeDocument;
        m_activeDocument = XpSharedPtr<BcLbDocument>();
    }
    // Its destructor waits for its work, which asks this controller whether
    // it is active: it is not any more.
    active = XpSharedPtr<BcLbDocument>();
    m_cache.reset();
}

// ---------------------------------------------------------------------------
// Settings

void BcLbViewController::SetShowHistogram(bool show)
{
    m_showHistogram.store(show);
    Post(bfNotificationLightboxSettingsChanged);
}

void BcLbViewController::SetShowParameters(bool show)
{
    m_showParameters.store(show);
    Post(bfNotificationLightboxSettingsChanged);
}

void BcLbViewController::SetShowNavigator(bool show)
{
    m_showNavigator.store(show);
    Post(bfNotificationLightboxSettingsChanged);
}

void BcLbViewController::SetGridMode(int32_t mode)
{
    // A mode out of range turns the grid off. Mode 0 leaves the last spacing in place, so only
    // modes 1 to 3 change it.
    if (mode < 0 || mode > 3) mode = 0;
    m_gridMode.store(mode);
    static constexpr int32_t kSpacing[4] = {0, 20, 50, 100};
    if (mode != 0) m_gridSpacing.store(kSpacing[mode]);
    Post(bfNotificationLightboxSettingsChanged);
}

void BcLbViewController::ReadConfiguration(const BfConfiguration& configuration)
{
    // Goes through the setters, so a grid mode out of range is caught and the listeners are told.
    // The parameters setting is not part of the configuration here.
    SetShowHistogram(configuration.GetShowHistogramLightbox());
    SetShowNavigator(configuration.GetShowNavigator());
    SetGridMode(configuration.GetLightboxGridMode());
}

void BcLbViewController::WriteConfiguration(BfConfiguration* configuration)
{
    if (!configuration) return;
    configuration->SetShowHistogramLightbox(m_showHistogram.load());
    configuration->CaptureViewState(m_showNavigator.load(), m_gridMode.load());
}

bool BcLbViewController::CanShowParameters()
{
    return m_currentFileType.load() == 1 && m_showParameters.load() && m_parametersAvailable.load() &&
           !GetCurrentFilePath().IsEmpty() && InPreviewMode();
}

bool BcLbViewController::IsGridVisible()
{
    if (m_gridMode.load() == 0) return false;
    XpSharedPtr<BcLbDocument> document = GetActiveDoc();
    if (!document) return false;
    // The grid is hidden when its lines would lie less than 4 view pixels apart. Spacing 20 gives
    // 5 at zoom 25 and is shown; at zoom 10 it gives 2 and is not.
    return static_cast<float>(m_gridSpacing.load()) * static_cast<float>(document->GetZoom()) * 0.01f >= 4.0f;
}

// ---------------------------------------------------------------------------
// Current file and active document

void BcLbViewController::SetCurrentFilePath(const XpStringT<char>& path)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Only records the path. The thread sees the difference and opens the file, so the new
        // document is not yet active when this returns.
        m_currentFilePath = path;
    }
    Post(bfNotificationLightboxSettingsChanged);
    // The thread looks at once rather than at its next poll.
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_woken = true;
    }
    m_wake.notify_all();
}

XpStringT<char> BcLbViewController::GetCurrentFilePath()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_currentFilePath;
}

void BcLbViewController::SetActiveDoc(const XpSharedPtr<BcLbDocument>& document)
{
    // The previous document is let go with no lock held: its destructor
    // waits for its work, which asks this controller about it.
    XpSharedPtr<BcLbDocument> previous;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        previous = m_activeDocument;
        m_activeDocument = document;
    }
    // Outside m_lock, so the pane can call back into the controller from another thread's work
    // without waiting on this one. No pane is told when none is active.
    if (BcLbViewImage* pane = GetActivePane()) pane->SetDocument(document);
}

XpSharedPtr<BcLbDocument> BcLbViewController::GetActiveDoc()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The returned pointer keeps the document alive for the caller even if the thread replaces it
    // meanwhile.
    return m_activeDocument;
}

bool BcLbViewController::IsActiveDoc(const BcLbDocument* document, bool force)
{
    if (force) return true;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Compares addresses only, and a null document is not active. With force set, the answer is
    // yes without a look at the lock or the document.
    return document && m_activeDocument.get() == document;
}

bool BcLbViewController::HasActiveDoc() { return static_cast<bool>(GetActiveDoc()); }

void BcLbViewController::MarkActiveDocPropertiesStale()
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->SetPropertiesStale(true);
}

BcLbViewImage* BcLbViewController::GetActivePane()
{
    // The main pane wins if both are active. The pane stays owned by the controller.
    if (m_mainPane && m_mainPane->IsActive()) return m_mainPane.get();
    if (m_secondPane && m_secondPane->IsActive()) return m_secondPane.get();
    return nullptr;
}

void BcLbViewController::CancelActiveTransactions()
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->CancelTransactions();
}

// ---------------------------------------------------------------------------
// View

void BcLbViewController::SetViewSize(const XpSizeTemplate<long>& size)
{
    if (size.cx <= 0 || size.cy <= 0) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Kept here as well as in the document, because FindOrCreateSummary gives it to files
        // opened later. The lock ends before the document is called, since its layout may start a
        // load.
        m_viewSize = size;
    }
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->SetViewSize(size);
}

XpSizeTemplate<long> BcLbViewController::GetViewSize()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_viewSize;
}

void BcLbViewController::Scroll(long dx, long dy)
{
    // True makes the stored centre follow the user's scroll, so the next zoom step stays at this
    // place.
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->Scroll(dx, dy, true);
}

void BcLbViewController::ZoomIn()
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->ZoomIn();
}

void BcLbViewController::ZoomOut()
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->ZoomOut();
}

void BcLbViewController::ZoomToFit()
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->ZoomToFit();
}

void BcLbViewController::ZoomActualPixels()
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->ZoomActualPixels();
}

void BcLbViewController::SetZoomPercent(int32_t percent)
{
    if (XpSharedPtr<BcLbDocument> document = GetActiveDoc()) document->SetZoomPercent(percent);
}

// ---------------------------------------------------------------------------
// The thread

bool BcLbViewController::pause(uint32_t task)
{
    {
        std::unique_lock<std::mutex> lock(m_wakeLock);
        // Ends on a wake, on stop or after 100 ms. A wake that came while the thread was busy is
        // still in m_woken, so the wait then ends at once and a new path is not left until the
        // next poll.
        m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_woken || m_stop.load(); });
        m_woken = false;
    }
    // False tells the loop to end.
    return !m_stop.load() && TaskAlive(task);
}

void BcLbViewController::RunControllerThread(uint32_t task)
{
    XpStringT<char> last;
    while (!m_stop.load() && TaskAlive(task)) {
        CBcThumbnailBrowser* browser = Browser();
        // While a rotation is pending the thread leaves the file alone; otherwise it could take a
        // change of modification time in the middle of it for a reason to open the file anew.
        if (m_rotationPending.load() || !InPreviewMode() || (browser && browser->IsRotating())) {
            if (!pause(task)) break;
            continue;
        }
        const XpStringT<char> current = GetCurrentFilePath();
        if (!(current == last)) {
            if (current.IsEmpty() && browser) browser->PostDisplayEmpty();
            OpenPath(current);
            // Remembered even if nothing was opened, so an unsuitable file is not tried again on
            // every poll. If OpenPath cleared the path because the file is gone, the next pass
            // sees empty against this value and closes the document.
            last = current;
            continue;
        }
        XpSharedPtr<BcLbDocument> document = GetActiveDoc();
        if (!document) {
            if (!pause(task)) break;
            continue;
        }
        XpDateTime modified;
        (void)XpGetPathTimes(document->GetFilePath(), nullptr, &modified, nullptr);
        if (modified == document->GetModifiedTime()) {
            // The file time is unchanged but a reload was asked for. It waits until no screen-nail
            // load is running; until then the thread pauses and looks again.
            if (document->IsReloadAfterRotation() && !document->IsScreenNailLoading()) {
                document->SetReloadAfterRotation(false);
                document->StartLoading();
            } else {
                // Let go before the wait, so that the thread does not keep a replaced document
                // alive while it sleeps.
                document = XpSharedPtr<BcLbDocument>();
                if (!pause(task)) break;
            }
        } else if (document->IsReloadAfterRotation()) {
            // The change goes with a rotation, so the same document is loaded again and not
            // replaced. The flag is cleared first, so one request starts one load.
            document->SetReloadAfterRotation(false);
            document->StartLoading();
        } else if (document->IsPropertiesStale()) {
            // Only the properties are out of date, so they are reread and the document stays open.
            document->SetPropertiesStale(false);
            document->LoadImageProperties(true);
        } else {
            // Any other change opens the file as a new document. The thread's own reference goes
            // first, so that it does not hold on to the document being replaced.
            document = XpSharedPtr<BcLbDocument>();
            OpenPath(current);
            Post(bfNotificationLightboxRefreshed);
        }
    }
}

// ---------------------------------------------------------------------------
// Documents

void BcLbViewController::OpenPath(const XpStringT<char>& path)
{
    if (path.IsEmpty()) {
        XpSharedPtr<BcLbDocument> document = GetActiveDoc();
        // The closed check keeps a second empty path from storing and announcing the same document
        // again.
        if (document && !document->IsClosed()) {
            document->SetClosed();
            // Taken out of the active place before it is stored, so that work still running for it
            // finds it no longer active.
            SetActiveDoc(XpSharedPtr<BcLbDocument>());
            StoreDocument(document);
            Post(bfNotificationLightboxDocumentChanged);
        }
        return;
    }
    if (XpFileExists(path)) {
        const int32_t type = BfDocumentManager::GetFileType(path);
        m_currentFileType.store(type);
        // Other types are recorded but open nothing, and the document shown before stays active.
        if (type >= 1 && type <= 3) OpenDocument();
        return;
    }
    // Gone: the next poll closes the active document. A summary of a file
    // that is no longer there is of no use.
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The path may have been changed since this call began; a newer choice is not cleared.
        if (m_currentFilePath == path) m_currentFilePath = XpStringT<char>();
        m_summaries.erase(std::remove_if(m_summaries.begin(), m_summaries.end(),
                                         [&](const std::unique_ptr<BcLbDocSummary>& summary) {
                                             return summary->path == path;
                                         }),
                          m_summaries.end());
    }
}

void BcLbViewController::OpenDocument()
{
    const XpStringT<char> path = GetCurrentFilePath();
    XpSharedPtr<BcLbDocument> previous = GetActiveDoc();
    BcLbDocSummary summary;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Copied under the lock, because the pointer leads into the list and OpenPath may erase
        // the entry. m_lock is recursive, so FindOrCreateSummary can take it again.
        summary = *FindOrCreateSummary(path);
    }
    XpSharedPtr<BcLbDocument> document(new BcLbDocument(path, this));
    // The new document becomes active before the old one is closed, so there is no moment without
    // one and the old one's work sees that it has been replaced.
    SetActiveDoc(document);
    if (previous) CloseDocument(previous);
    previous = XpSharedPtr<BcLbDocument>();

    if (BcCacheEntry entry = m_cache->Find(path)) {
        auto* item = dynamic_cast<BcLightboxCacheItem*>(entry.get());
        // An entry of another kind, without pixels or refused by the document falls through to the
        // summary and a normal load.
        if (item && item->HasPixmap() && document->RestoreFromCacheItem(item)) {
            // The screen-nail load waits for the first layout, zoom or scroll.
            Post(bfNotificationLightboxDocumentChanged);
            return;
        }
    }
    // Before the load starts, so that it begins with the restored zoom and fit, including the rule
    // that a raw file above 33 comes back fitted.
    document->RestoreFromSummary(&summary);
    document->StartLoading();
    Post(bfNotificationLightboxDocumentChanged);
}

void BcLbViewController::CloseDocument(const XpSharedPtr<BcLbDocument>& document)
{
    if (!document) return;
    document->CancelTransactions();
    StoreDocument(document);
}

void BcLbViewController::StoreDocument(const XpSharedPtr<BcLbDocument>& document)
{
    if (!document) return;
    // Repeated here because OpenPath stores a document without going through CloseDocument.
    document->CancelTransactions();
    // While a cache restore is pending, the existing cache entry is kept and only the summary is
    // saved.
    if (!document->IsCacheRestorePending()) {
        const XpStringT<char> path = document->GetFilePath();
        // Removed before the checks below, so that a document that no longer qualifies for a crop
        // leaves no old one behind.
        m_cache->Remove(path);
        XpSharedPtr<BfPixmap> source = document->GetSourcePixmap();
        const XpSizeTemplate<long> imageSize = document->GetImageSize();
        if (document->GetZoom() > 33 && source && source->GetPixmapBase() && imageSize.cx > 0) {
            // What was visible, so that returning shows it at once.
            XpPixmapBase* pixels = source->GetPixmapBase();
            // The source pixmap can be smaller than the image: 3000 pixels for a width of 6000
            // give 0.5, and an edge at 1800 becomes 900.
            const double scale = double(pixels->GetWidth()) / double(imageSize.cx);
            const XpRectTemplate<long> shown = document->GetSourceRect();
            const XpRectTemplate<long> rect(long(shown.left * scale), long(shown.top * scale),
                                            long(shown.right * scale), long(shown.bottom * scale));
            // Null when the rect lies outside the pixmap or the copy cannot be made; the document
            // then gets no cache entry, but its summary is still saved.
            if (XpPixmapRGBA8* crop = BcLbCropPixmap(pixels, rect)) {
                auto* item = new BcLightboxCacheItem(path, 0, crop);
                BcLightboxCacheItem::ViewState state;
                state.zoom = document->GetZoom();
                state.viewSize = document->GetViewSize();
                state.drawRect = document->GetDrawRect();
                state.propertyImageSize = document->GetPropertyImageSize();
                state.imageSize = document->GetFullSize();
                document->GetCentre(&state.centre[0], &state.centre[1]);
                state.viewTime = document->GetModifiedTime();
                state.rotation = document->GetRotation();
                state.fitMode = document->IsFit();
                item->SetViewState(state);
                m_cache->Add(BcCacheEntry(item));
            }
        }
    }
    SaveSummary(document);
}

// Returns a pointer into the list. It stays valid when the list grows, as each summary is
// allocated on its own, but not when OpenPath erases the entry, so a caller has to hold m_lock
// while using it. A new summary starts fitted, with the controller's view size.
BcLbDocSummary* BcLbViewController::FindOrCreateSummary(const XpStringT<char>& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const std::unique_ptr<BcLbDocSummary>& summary : m_summaries)
        if (summary->path == path) return summary.get();
    auto summary = std::make_unique<BcLbDocSummary>();
    summary->viewSize = m_viewSize;
    summary->path = path;
    summary->fit = true;
    m_summaries.push_back(std::move(summary));
    return m_summaries.back().get();
}

void BcLbViewController::SaveSummary(const XpSharedPtr<BcLbDocument>& document)
{
    // A file that has left its folder keeps no summary.
    if (!document || document->GetFilePath().IsEmpty() || !XpFileExists(document->GetFilePath())) return;
    // Taken from the document before the controller lock.
    BcLbDocSummary taken;
    document->SaveToSummary(&taken);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const std::unique_ptr<BcLbDocSummary>& summary : m_summaries)
        if (summary->path == taken.path) {
            // SaveToSummary leaves viewSize unset in taken, so the stored value is carried over
            // the copy.
            const XpSizeTemplate<long> viewSize = summary->viewSize;
            *summary = taken;
            summary->viewSize = viewSize;
            return;
        }
    m_summaries.push_back(std::make_unique<BcLbDocSummary>(taken));
}

bool BcLbViewController::GetSummary(const XpStringT<char>& path, BcLbDocSummary* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const std::unique_ptr<BcLbDocSummary>& summary : m_summaries)
        if (summary->path == path) {
            // out may be null for a caller that only asks whether a summary exists. It gets a
            // copy, which needs no lock afterwards.
            if (out) *out = *summary;
            return true;
        }
    return false;
}

size_t BcLbViewController::GetSummaryCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_summaries.size();
}

// ---------------------------------------------------------------------------
// Rotations

void BcLbViewController::RotateLeft() { rotate(true); }

void BcLbViewController::RotateRight() { rotate(false); }

void BcLbViewController::rotate(bool left)
{
    // Set before anything else, so that the controller thread holds still from here on. Each path
    // that starts no load has to clear it again, or the thread would go on pausing.
    m_rotationPending.store(true);
    XpSharedPtr<BcLbDocument> document = GetActiveDoc();
    const XpStringT<char> current = GetCurrentFilePath();
    // The path may already name another file that the thread has not opened yet; then the active
    // document is not the one to turn.
    if (document && document->GetFilePath() == current) {
        // A document that cannot turn starts no load that would clear the flag.
        if (document->GetRotation() == 4) {
            m_rotationPending.store(false);
            return;
        }
        if (left)
            document->RotateLeft();
        else
            document->RotateRight();
        return;
    }
    if (document) {
        OpenPath(current);
        // Nothing was opened: no load will clear the flag.
        if (GetActiveDoc() == document) m_rotationPending.store(false);
        return;
    }
    m_rotationPending.store(false);
}

// ---------------------------------------------------------------------------
// Crops

XpPixmapRGBA8* BcLbCropPixmap(const XpPixmapBase* pixmap, XpRectTemplate<long> rect)
{
    // Returns a new pixmap that the caller has to take over, or null when there is nothing to
    // copy.
    if (!pixmap || !pixmap->GetData()) return nullptr;
    const long W = pixmap->GetWidth(), H = pixmap->GetHeight();
    // Cuts the rect to the pixmap: -10 to 120 on a width of 100 becomes 0 to 100. A rect wholly
    // outside ends up with its edges crossed or equal and is refused below.
    rect.left = std::max(rect.left, 0L);
    rect.top = std::max(rect.top, 0L);
    rect.right = std::min(rect.right, W);
    rect.bottom = std::min(rect.bottom, H);
    if (rect.left >= rect.right || rect.top >= rect.bottom) return nullptr;
    const size_t sourceRow = size_t(W) * 4;
    // Rows are taken as packed, with 4 bytes per pixel. A pixmap with less data than that would be
    // read past its end.
    if (pixmap->GetDataSize() < sourceRow * size_t(H)) return nullptr;
    auto* crop = new XpPixmapRGBA8();
    if (crop->Create(rect.Width(), rect.Height()) != 0) {
        delete crop;
        return nullptr;
    }
    const size_t cropRow = size_t(rect.Width()) * 4;
    // The rows differ in length, so they are copied one by one. For a source width of 100, left 10
    // and top 2, the first row starts at 2 * 400 + 40 = 840.
    for (long row = 0; row < rect.Height(); ++row)
        std::memcpy(crop->GetData() + size_t(row) * cropRow,
                    pixmap->GetData() + size_t(rect.top + row) * sourceRow + size_t(rect.left) * 4, cropRow);
    return crop;
}
