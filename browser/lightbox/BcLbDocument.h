#pragma once
// The object behind the browser's single-image preview: one image file,
// decoded in stages so that something shows at once and detail follows.
//   1. on construction: the image facts and a small preview (one eighth);
//   2. "LoadScreenNailThread": the preview at the better size for the file,
//      then the screen-nail (the full decode of a JPEG or TIFF file, the large
//      embedded preview of a raw file);
//   3. raw files only, when the zoom asks for more detail than the screen-nail
//      holds: "DecompressThreadProcMain" opens the raw data through the engine
//      into a full-size placeholder filled from the screen-nail, develops the
//      visible region and then the whole image tile by tile.
// The document is the engine's renderer callback for its developments, and
// carries the view geometry of the preview (fit or one of six zoom steps, the
// visible part, scrolling) in BcLbGeometry.cpp.
//
// Threads: the controller thread (creation, StartLoading), the work-command
// workers (the two stages), the engine's executors (TileDone, Progress), the
// main thread (zoom, scroll, the pixmap getters) and the print preview.
// Locks, always in this order when several are held:
//   "LbDoc" (process-wide, recursive): submitting and cancelling developments,
//       swapping the raw image, the start of a rotation;
//   the thumbnail items' file lock: reading the file's facts and swapping in a
//       decoded picture (never held through a decode);
//   the tile lock (process-wide): each tile copy, the picture reset of a rotation;
//   the geometry lock: the facts and every geometry field;
//   the pixmap lock: the preview, screen-nail and cached pixmap pointers;
//   the raw data lock: the raw data pixmap pointer (innermost).
// Flags and ids that several threads touch are atomic. Nothing waits for a
// work command or for the engine while it holds the geometry, pixmap or raw
// data lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "document/pixmap/BfPixmap.h"
#include "framework/core/BfObject.h"
#include "framework/work/BfWorkCommand.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/data/XpDateTime.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"
#include "quenor/api/QnEngine.h"

namespace vexo_quenor {
class IQnImage;
class QnUserParameter;
}  // namespace vexo_quenor

class BcLbDocument;
class BcLbViewController;
class BcLightboxCacheItem;

// A transaction id that stands for none.
constexpr int32_t kBcLbNoTransaction = 999999;

// The six zoom steps, in percent. 33 is not 33.3: the steps are integers.
constexpr int32_t kBcLbZoomSteps[6] = {25, 33, 50, 100, 200, 400};

// Aspect classes of a file (the top byte of its raw aspect code); 0, a file
// without tags, counts as 3:2.
enum : int32_t {
    bcAspect3x2 = 1,
    bcAspect16x9 = 2,
    bcAspect4x3 = 4,
    bcAspect1x1 = 8,
};

// The view state the controller keeps per file, so that a file shown again
// is shown as it was left.
struct BcLbDocSummary {
    BcLbDocSummary() { Reset(); }
    // Reset, then the document's state when there is one.
    explicit BcLbDocSummary(const XpSharedPtr<BcLbDocument>& document);
    void Reset();

    XpStringT<char> path;
    int32_t zoom = 0;
    XpSizeTemplate<long> viewSize;
    XpRectTemplate<long> drawRect;
    XpSizeTemplate<long> propertySize;
    XpSizeTemplate<long> fullSize;
    float centreX = 0.5f;
    float centreY = 0.5f;
    int32_t rotation = 0;
    bool fit = true;
    XpDateTime modified;
};

// The rectangle scaled from a frame of size `from` to one of size `to`,
// each edge rounded to the nearest pixel (a zero extent of `from` gives 0).
XpRectTemplate<long> BcLbScaleRect(const XpRectTemplate<long>& rect, const XpSizeTemplate<long>& to,
                                   const XpSizeTemplate<long>& from);

// Stretches (w, h) to the ratio when it differs from it by more than 0.05,
// in the sensor's orientation (exchanged for odd rotation codes).
XpSizeTemplate<long> BcLbFitToAspect(const XpSizeTemplate<long>& size, float ratio, int32_t rotation);

// Copies `source` (4-byte pixels) into the centre of `destination` after
// filling every byte of it with 0x1C; the copy only happens when the source
// fits.
void BcLbCopyCentered(XpPixmapBase* destination, const XpPixmapBase* source);

class BcLbDocument : public BfDocumentObject, public vexo_quenor::IQnRendererCallback {
public:
    // Reads the facts and decodes the first preview on the calling thread.
    // `controller` is the lightbox controller the document shows for (null
    // for a document of its own, as the print preview makes): it supplies the
    // view size and tells whether the document is the active one. It must
    // outlive the document.
    explicit BcLbDocument(const XpStringT<char>& path, BcLbViewController* controller = nullptr);
    // Waits for the document's work commands, cancels its developments and
    // waits for them, then frees the raw image.
    ~BcLbDocument() override;
    BcLbDocument(const BcLbDocument&) = delete;
    BcLbDocument& operator=(const BcLbDocument&) = delete;

    // --- loading stages
    // Reads the modification time, orientation, sizes and aspect class; only
    // once unless forced. True when the facts were read.
    bool LoadImageProperties(bool force);
    // Adopt a decoded picture (owned from then on; null does nothing).
    void SetPreviewPixmap(XpPixmapBase* pixmap);
    void SetScreenNailPixmap(XpPixmapBase* pixmap);
    // Starts the screen-nail stage (controller thread, rotations).
    void StartLoading();
    // Starts the raw stage when the zoom needs it (raw files in view mode 2).
    void RequestDecompress(bool force);
    // Opens the raw image, fills the placeholder and loads the raw data. With
    // force the document need not be the active one.
    bool OpenRawImage(bool force, bool skipPlaceholder);
    void SetRawDataPixmap(const XpSharedPtr<BfPixmap>& pixmap);
    // Submit the region develop (followed by the full one) and a full develop.
    int32_t DevelopRegion(const XpRectTemplate<long>& rect);
    int32_t DevelopFull(const XpPointTemplate<long>& focus);
    // Crops the parameters to the file's aspect class.
    void ApplyAspectCrop(vexo_quenor::QnUserParameter* parameters);
    // Cancels every running development and waits for it to end.
    void CancelTransactions();
    // The file was turned and its orientation rewritten: reload.
    void RotateLeft();
    void RotateRight();
    // Shows a cached crop when the cache item matches the document.
    bool RestoreFromCacheItem(BcLightboxCacheItem* item);
    void ShowCachedPixmap(BcLightboxCacheItem* item);
    // Starts the screen-nail load held back by a cache restore; false when it
    // did (the caller then does not ask for the raw stage as well).
    bool ResumeScreenNailLoad();

    // --- printing
    bool PrepareFullDevelop(bool wait);
    // Develops the whole picture synchronously for printing: mode 1 (rough
    // for raw files) or 2 (full), in the output colour space (the whole-image
    // render's codes); empty for other modes or when nothing was rendered.
    XpSharedPtr<BfPixmapCache> DevelopPixmap(int32_t mode, int32_t colorSpace = 0);

    // --- pictures
    XpSharedPtr<BfPixmap> GetDisplayPixmap();
    XpSharedPtr<BfPixmap> GetNavigatorPixmap();
    XpSharedPtr<BfPixmap> GetHistogramPixmap();
    XpSharedPtr<BfPixmap> GetRawDataPixmap();
    // The pixel map of the raw data pixmap, else of the screen-nail, shared
    // with its pixmap (empty when there is neither).
    XpSharedPtr<BfPixmap> GetSourcePixmap();
    XpSizeTemplate<long> GetImageSize();

    // --- facts and flags
    const XpStringT<char>& GetFilePath() const { return m_path; }
    XpStringT<char> GetDisplayName() const;
    int32_t GetFileType() const { return m_fileType; }
    XpSizeTemplate<long> GetPropertyImageSize();
    XpSizeTemplate<long> GetFullSize();
    XpRectTemplate<long> GetPreviewImageRect();
    XpDateTime GetModifiedTime();
    int32_t GetRotation() const { return m_rotation.load(); }
    int32_t GetAspectClass() const { return m_aspectClass.load(); }
    int32_t GetProgress() const { return m_progress.load(); }
    bool IsDeveloping() const { return m_developing.load(); }
    bool IsCancelled() const { return m_cancelled.load(); }
    bool IsPropertiesStale() const { return m_propertiesStale.load(); }
    void SetPropertiesStale(bool stale) { m_propertiesStale.store(stale); }
    bool IsReloadAfterRotation() const { return m_reloadAfterRotation.load(); }
    void SetReloadAfterRotation(bool reload) { m_reloadAfterRotation.store(reload); }
    bool IsScreenNailLoading() const { return m_screenNailLoading.load(); }
    // Why the picture cannot be shown: the reader's status when its last
    // load decoded nothing (a layout the reader refuses, a damaged file);
    // 0 while it loads or once it is shown.
    int32_t GetLoadFailure() const { return m_loadFailure.load(); }
    bool IsCacheRestorePending() const { return m_cacheRestorePending.load(); }
    bool IsClosed() const { return m_closed.load(); }
    void SetClosed() { m_closed.store(true); }
    int32_t GetFullDevelopId() const { return m_fullDevelopId.load(); }
    int32_t GetRegionDevelopId() const { return m_regionDevelopId.load(); }
    vexo_quenor::IQnImage* GetRawImage() const { return m_rawImage.load(); }

    // --- geometry (BcLbGeometry.cpp)
    void SetViewSize(const XpSizeTemplate<long>& size);
    void LayoutFit();
    void LayoutZoom();
    void Scroll(long dx, long dy, bool updateCentre);
    void SetZoomPercent(int32_t percent);
    void ZoomIn();
    void ZoomOut();
    void ZoomToFit();
    void ZoomActualPixels();
    XpSizeTemplate<long> GetDisplaySize();
    // The draw rect and the display source rect.
    XpRectTemplate<long> GetDrawRect();
    XpRectTemplate<long> GetSourceRect();
    // The visible part in full-size coordinates.
    XpRectTemplate<long> GetImageSourceRect();
    XpSizeTemplate<long> GetViewSize();
    int32_t GetZoom();
    bool IsFit();
    void GetCentre(float* x, float* y);
    void UpdateDrawOffsets();
    float GetDrawOffsetX();
    float GetDrawOffsetY();
    void UpdateGridOrigin(long spacing);
    float GetGridOriginX();
    float GetGridOriginY();
    void SaveToSummary(BcLbDocSummary* summary);
    void RestoreFromSummary(const BcLbDocSummary* summary);

    // --- work commands and renderer callbacks
    void LoadScreenNail();
    void RunDecompress();
    void TileDone(int id, int quality, vexo_quenor::QnPlanarSet* planes, vexo_quenor::QnRectT<int>* source,
                  vexo_quenor::QnRectT<int>* destination) override;
    void Progress(int id, int quality, double fraction) override;
    void Error(int, int, int) override {}

    // The process-wide lock of lightbox developments.
    static std::recursive_mutex& DevelopLock();

private:
    // What a geometry step leaves to be done once the geometry lock is free.
    enum : uint32_t {
        kResume = 1,  // ResumeScreenNailLoad, then RequestDecompress(false) when it answers true
    };
    bool isActive(bool force) const;
    XpSizeTemplate<long> controllerViewSize() const;
    void setRotationPending(bool pending) const;
    void setControllerDeveloping(bool developing) const;
    void decodePreview();
    // The decoded picture as a display pixmap of the document's shape, and
    // where the picture lies in it; null for a null or unusable picture.
    XpSharedPtr<BfPixmap> makeDisplayPixmap(XpPixmapBase* decoded, XpRectTemplate<long>* imageRect);
    // Stores a decoded picture as the preview or screen-nail; false when it
    // was unusable. `eighth` tells that a preview is the file's one-eighth
    // decode. relayout lays the document out again for it.
    bool adoptPicture(XpSharedPtr<BfPixmap>* field, XpPixmapBase* pixmap, bool eighth = false);
    bool storePicture(XpSharedPtr<BfPixmap>* field, const XpSharedPtr<BfPixmap>& shown,
                      const XpRectTemplate<long>& imageRect, bool eighth = false);
    void relayout(bool followUps);
    void setRawData(const XpSharedPtr<BfPixmap>& pixmap, bool followUps);
    XpSharedPtr<BfPixmap> sourcePixmap();
    uint32_t postWork(const char* name);
    void waitTask(uint32_t task, bool cancel) const;
    void rotate(int32_t quarterTurns);
    // Cancels the running region and full developments (with "LbDoc" held).
    void cancelRunningLocked();
    int32_t submitDevelop(const XpPointTemplate<long>& focus, const XpRectTemplate<long>* region, int32_t kind);

    // Geometry, with the geometry lock held; each answers what is left to do.
    uint32_t setViewSizeLocked(const XpSizeTemplate<long>& size);
    void layoutFitLocked();
    uint32_t layoutZoomLocked();
    uint32_t scrollLocked(long dx, long dy, bool updateCentre);
    void finish(uint32_t followUps);

    BcLbViewController* const m_controller;
    const XpStringT<char> m_path;
    const int32_t m_fileType;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_propertiesStale{false};
    std::atomic<uint32_t> m_decompressTask{0};
    std::atomic<bool> m_decompressRequested{false};
    std::atomic<bool> m_developing{false};
    std::atomic<int32_t> m_fullDevelopId{kBcLbNoTransaction};
    std::atomic<int32_t> m_regionDevelopId{kBcLbNoTransaction};
    // The last full develop submitted, kept after it reported its end: its
    // last tiles may still be on their way, and it is waited for before the
    // document goes.
    std::atomic<int32_t> m_lastFullDevelopId{kBcLbNoTransaction};
    std::atomic<vexo_quenor::IQnImage*> m_rawImage{nullptr};
    std::atomic<bool> m_cacheRestorePending{false};
    std::atomic<int32_t> m_rotation{0};
    std::atomic<int32_t> m_aspectClass{0};
    std::atomic<bool> m_reloadAfterRotation{false};
    std::atomic<bool> m_screenNailLoading{false};
    std::atomic<int32_t> m_loadFailure{0};
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_screenNailTask{0};
    std::atomic<int32_t> m_progress{100};
    // Counts rotations: a picture decoded before one is not swapped in.
    std::atomic<uint32_t> m_generation{0};

    std::recursive_mutex m_pixmapLock;
    XpSharedPtr<BfPixmap> m_preview;       // under m_pixmapLock
    // The preview is the file's own one-eighth decode (not a thumbnail, a
    // fitted decode or a cached crop's companion).
    bool m_previewIsEighth = false;        // under m_pixmapLock
    XpSharedPtr<BfPixmap> m_screenNail;    // under m_pixmapLock
    XpSharedPtr<BfPixmap> m_cachedPixmap;  // under m_pixmapLock
    XpRectTemplate<long> m_previewImageRect;  // under m_pixmapLock
    std::mutex m_rawDataLock;
    XpSharedPtr<BfPixmap> m_rawData;  // under m_rawDataLock

    std::recursive_mutex m_geometryLock;
    // Facts, under m_geometryLock.
    XpSizeTemplate<long> m_propertySize;
    XpSizeTemplate<long> m_fullSize{1616, 1080};
    XpDateTime m_modified;
    // Geometry, under m_geometryLock.
    int32_t m_zoom = 0;
    XpRectTemplate<long> m_sourceRect;
    XpRectTemplate<long> m_displaySourceRect;
    XpRectTemplate<long> m_drawRect;
    float m_centreX = 0.5f;
    float m_centreY = 0.5f;
    bool m_fit = true;
    XpSizeTemplate<long> m_viewSize;
    float m_drawOffsetX = 0.0f;
    float m_drawOffsetY = 0.0f;
    float m_gridOriginX = 0.0f;
    float m_gridOriginY = 0.0f;
};

// The document's work commands: "LoadScreenNailThread" and
// "DecompressThreadProcMain" run the matching stage; any other name nothing.
class BcLbDocumentExecutor : public BfWorkCommand {
public:
    BcLbDocumentExecutor(int32_t priority, BcLbDocument* document, const XpStringT<char>& name)
        : BfWorkCommand(priority, document, name), m_document(document)
    {
    }
    int32_t Execute() override;

private:
    BcLbDocument* m_document;
};
