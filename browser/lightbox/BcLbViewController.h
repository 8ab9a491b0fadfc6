#pragma once
// The lightbox controller: drives the browser's single-image preview (view
// mode 2). It holds the preview's settings (grid, histogram, parameter
// overlay, navigator), the file the browser made current, the active
// lightbox document, a view-state summary per file shown so far, a cache of
// crops of documents left at high zoom, and the two image panes.
//
// Its work command "ControllerThread" follows the browser: it looks at the
// current path every 100 ms (a path change wakes it at once), opens a
// document for a new path, closes the old one, and reloads when the file
// changes on disk or was turned. Only the current file is loaded.
//
// The controller lock guards the current path, the active document and the
// summaries; it is never held while a document is made, loaded or closed.
// The other flags are atomic.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "browser/lightbox/BcLbDocument.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/work/BfWorkCommand.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BcCacheManager;
class BcLbViewImage;
class BfConfiguration;

class BcLbViewController : public IBfLightboxController, public IBcLightboxLink {
public:
    // Makes the crop cache (in `cacheDirectory`, or the program's cache
    // folder when empty) and the two panes, and posts "ControllerThread".
    explicit BcLbViewController(const XpStringT<char>& cacheDirectory = XpStringT<char>());
    // Stops the thread and waits for it, then lets go of the panes, the
    // summaries, the cache and the active document.
    ~BcLbViewController() override;
    BcLbViewController(const BcLbViewController&) = delete;
    BcLbViewController& operator=(const BcLbViewController&) = delete;

    // --- settings (each posts 22009)
    void SetShowHistogram(bool show);
    void SetShowParameters(bool show);
    void SetShowNavigator(bool show);
    // 0 off; 1, 2, 3 also set the spacing to 20, 50, 100.
    void SetGridMode(int32_t mode);
    bool IsShowHistogram() const { return m_showHistogram.load(); }
    bool IsShowParameters() const { return m_showParameters.load(); }
    bool IsShowNavigator() const { return m_showNavigator.load(); }
    int32_t GetGridSpacing() const { return m_gridSpacing.load(); }
    // The three switches "config.xml" keeps: taken after it was loaded
    // ("ShowHistogramLightbox", "ShowNavigator", "ShowGridMode", a grid
    // mode outside 0 to 3 as 0), and handed back before it is saved.
    void ReadConfiguration(const BfConfiguration& configuration);
    void WriteConfiguration(BfConfiguration* configuration);
    bool CanShowParameters();
    bool IsGridVisible();
    int32_t GetCurrentFileType() const { return m_currentFileType.load(); }

    // --- flags the documents and panes set
    bool IsParametersAvailable() const { return m_parametersAvailable.load(); }
    void SetParametersAvailable(bool available) { m_parametersAvailable.store(available); }
    bool IsRotationPending() const { return m_rotationPending.load(); }
    void SetRotationPending(bool pending) { m_rotationPending.store(pending); }
    bool IsDeveloping() const { return m_developing.load(); }
    void SetDeveloping(bool developing) { m_developing.store(developing); }

    // --- current file and active document
    XpStringT<char> GetCurrentFilePath();
    void SetActiveDoc(const XpSharedPtr<BcLbDocument>& document);
    XpSharedPtr<BcLbDocument> GetActiveDoc();
    bool IsActiveDoc(const BcLbDocument* document, bool force);

    // --- view (forwarded to the active document)
    void SetViewSize(const XpSizeTemplate<long>& size);
    XpSizeTemplate<long> GetViewSize();
    void Scroll(long dx, long dy);
    void ZoomIn();
    void ZoomOut();
    void ZoomToFit();
    void ZoomActualPixels();
    void SetZoomPercent(int32_t percent);

    // --- documents
    void OpenPath(const XpStringT<char>& path);
    void OpenDocument();
    void CloseDocument(const XpSharedPtr<BcLbDocument>& document);
    void StoreDocument(const XpSharedPtr<BcLbDocument>& document);
    // The path's summary (exact path), made when there is none.
    BcLbDocSummary* FindOrCreateSummary(const XpStringT<char>& path);
    void SaveSummary(const XpSharedPtr<BcLbDocument>& document);
    // A copy of the path's summary; false when there is none.
    bool GetSummary(const XpStringT<char>& path, BcLbDocSummary* out);
    size_t GetSummaryCount();

    BcLbViewImage* GetMainPane() { return m_mainPane.get(); }
    BcLbViewImage* GetSecondPane() { return m_secondPane.get(); }
    // The main pane when it is active, else the second when it is, else null.
    BcLbViewImage* GetActivePane();
    BcCacheManager* GetLightboxCache() { return m_cache.get(); }

    // --- the browser's side
    void SetCurrentFilePath(const XpStringT<char>& path) override;
    bool HasActiveDoc() override;
    void MarkActiveDocPropertiesStale() override;
    void RotateLeft() override;
    void RotateRight() override;

    // --- the application's side
    void CancelActiveTransactions() override;
    bool GetShowNavigator() override { return IsShowNavigator(); }
    int32_t GetGridMode() override { return m_gridMode.load(); }

    // The body of "ControllerThread".
    void RunControllerThread(uint32_t task);

private:
    void rotate(bool left);
    // Waits up to 100 ms or until woken; false when the loop is to end.
    bool pause(uint32_t task);

    std::atomic<bool> m_showNavigator{true};
    std::atomic<int32_t> m_currentFileType{0};
    std::atomic<int32_t> m_gridMode{0};
    std::atomic<int32_t> m_gridSpacing{2};
    std::atomic<bool> m_showHistogram{false};
    std::atomic<bool> m_showParameters{false};
    std::atomic<bool> m_parametersAvailable{true};
    std::atomic<bool> m_rotationPending{false};
    std::atomic<bool> m_developing{false};

    std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<BcLbDocSummary>> m_summaries;  // under m_lock
    XpStringT<char> m_currentFilePath;                          // under m_lock
    XpSharedPtr<BcLbDocument> m_activeDocument;                 // under m_lock
    XpSizeTemplate<long> m_viewSize;                            // under m_lock

    std::unique_ptr<BcCacheManager> m_cache;
    std::unique_ptr<BcLbViewImage> m_mainPane;
    std::unique_ptr<BcLbViewImage> m_secondPane;

    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_woken = false;  // under m_wakeLock
    std::atomic<bool> m_stop{false};
    uint32_t m_threadTask = 0;
};

// The controller's work command: runs RunControllerThread whatever its name.
class BfLbViewControllerExecutor : public BfWorkCommand {
public:
    explicit BfLbViewControllerExecutor(BcLbViewController* controller)
        : BfWorkCommand(2, controller, XpStringT<char>("ControllerThread")), m_controller(controller)
    {
    }
    int32_t Execute() override;

private:
    BcLbViewController* m_controller;
};

// The application's lightbox controller; null when there is none.
BcLbViewController* BcGetLbViewController();

// A new RGBA pixel map holding `rect` of the RGBA pixel map, the rectangle's
// vertical position measured from the bottom edge; null when the clamped
// rectangle does not lie inside it or the source has no pixels.
XpPixmapRGBA8* BcLbCropPixmap(const XpPixmapBase* pixmap, XpRectTemplate<long> rect);
