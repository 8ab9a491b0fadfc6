#pragma once
// One open image and the raw engine's renderer callback for its interactive
// developments. The document holds the two images (main and "before" pane),
// the image information, the command processor, the writer, the engine's
// source image and the state of the developments that run for it; its
// summary keeps what outlives it.
//
// Locks, always taken in this order when several are held: the pixmap lock
// (a critical section), the document lock (readers-writer), the buffer lock
// (BfRenderLock: exclusive over the display pixels, the filled-pixel map and
// the delivery's state; tile copies hold it shared, side by side). Tile
// delivery takes only the buffer lock, so a holder of the document lock may
// cancel a development and wait for it. Nobody holds the buffer lock while
// cancelling. The source lock (over the source image) comes after the
// document lock and before the buffer lock; whoever holds it takes no
// document lock and waits for no development.
//
// Threads: the engine's threads call TileDone and Progress; everything else
// runs on the main thread or the framework's workers. The transaction slots,
// flags and progress are atomics; the screen cache and the thumbnail list
// have small locks of their own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "document/commands/BfCommand.h"
#include "document/commands/BfCommandProcessor.h"
#include "document/document/BfDocSummaryInterface.h"
#include "document/document/BfRenderLock.h"
#include "document/document/BfViewDocument.h"
#include "document/image/BfImage.h"
#include "document/info/BfImageInformation.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/sync/XpLock.h"
#include "platform/sync/XpSharedPtr.h"
#include "quenor/api/QnEngine.h"

class BfDocumentReader;  // the readers of the document files
class BfDocumentWriter;
struct BfConvertedDisplayTile;
class BfDocumentQnRenderCallback;
class IBfRenderRows;

namespace vexo_quenor {
class IQnImage;
class QnUserParameter;
}  // namespace vexo_quenor

// The value of a transaction slot that records nothing.
constexpr int32_t kBfNoTransaction = 999999;

// The code of a document's reading: the readers' progress, errors and
// prompts, and the error of a develop refused for want of memory.
enum : int32_t {
    kBfNotifyDocumentRead = 10002,
};

// Notification codes of the render bridge.
enum : int32_t {
    kBfNotifyWriteProgress = 10003,  // whole-image render (and saving) progress
    kBfNotifyCoarseImageComplete = 20024,
    kBfNotifyVersionThumbnail = 20026,
    kBfNotifyDisplayPixmapChanged = 20027,
    kBfNotifyRenderProgress = 20044,
    kBfNotifyHistogramSource = 20070,
};

// The development view attached to a document: its own copy of the current
// parameters serves when no version is active.
class IBfBoundDevelopmentView {
public:
    virtual ~IBfBoundDevelopmentView() = default;
    // A copy of the view's current parameters; false when it has none.
    virtual bool CopyCurrentParameters(BfDevelopmentParameters* out) = 0;
    // Takes a fresh copy of the document's main-image parameters; the
    // controller calls it after applying parameters (read lock free).
    virtual void RefreshParameters(const XpSharedPtr<BfDocument>& document) { (void)document; }
};

class BfDocument : public IBfCommandDocument,
                   public vexo_quenor::IQnRendererCallback,
                   public IBfViewDocument {
public:
    // Makes the document, hands it to the edit-view cache (kept weakly) and
    // installs OnScreenCacheUpdated as the cache's render callback.
    static XpSharedPtr<BfDocument> Create(const XpSharedPtr<IBfDocSummary>& summary);
    ~BfDocument() override;
    BfDocument(const BfDocument&) = delete;
    BfDocument& operator=(const BfDocument&) = delete;

    // --- the command interface
    uint64_t GetSummarySerial() const override;
    BfCommandHistory* GetCommandHistory() override;
    BfVersionStack* GetVersionStack() override;
    BfViewSettings* GetViewSettings() override;
    XpStringT<char> GetDocumentPath() const override;

    // --- locks
    void LockRead() override { m_documentLock.LockRead(-1); }
    void UnlockRead() override { m_documentLock.Unlock(); }
    // Without waiting; false while a writer holds the lock or waits for it.
    bool TryLockRead() { return m_documentLock.TryLockRead() == kXpSyncOk; }
    void LockWrite() { m_documentLock.LockWrite(-1); }
    void UnlockWrite() { m_documentLock.Unlock(); }
    XpCriticalSection* GetCriticalSection() { return &m_pixmapLock; }

    // --- accessors
    int32_t GetDocumentType() const;
    XpStringT<char> GetSourcePath() const;
    XpStringT<char> GetFileName() const;
    bool MustAvoidWriteBack() const;
    const XpSharedPtr<IBfDocSummary>& GetSummary() const { return m_summary; }
    void SetValid(bool valid) { m_valid.store(valid); }
    bool IsValid() const override { return m_valid.load(); }
    double GetRenderProgress() const { return m_renderProgress.load(); }
    void SetImageAvailable(bool available) { m_imageAvailable.store(available); }
    bool IsImageAvailable() const { return m_imageAvailable.load(); }
    // 0 the main image, 1 the "before" image; null for another index.
    BfImage* GetImage(int index);
    BfImageInformation* GetImageInformation() override { return &m_information; }
    // The display histograms of an image, or its second (source) set.
    bool CopyImageHistograms(int32_t index, bool secondSet, XpHistogram out[4]) override;
    BfCommandProcessor* GetCommandProcessor() { return &m_processor; }
    void SetReader(const XpSharedPtr<BfDocumentReader>& reader);
    XpSharedPtr<BfDocumentReader> GetReader() const;
    void SetWriter(const XpSharedPtr<BfDocumentWriter>& writer);
    XpSharedPtr<BfDocumentWriter> GetWriter() const;
    // The source image: for the thread that reads the document, and for
    // callers that hold the document lock (the reader replaces it under the
    // write lock).
    vexo_quenor::IQnImage* GetQnImage() const { return m_source; }
    // The source file as read (a link followed to the file it names), kept by the summary for
    // every document made from it (IBfDocSummary::GetFileAsRead): a save over the file replaces
    // it only while it is still that file. Nothing there (exists false) before the first
    // reading and for a document without a summary. Changed under the write lock.
    XpFileAsRead GetSourceAsRead() const;
    bool HasSourceAsRead() const;
    void SetSourceAsRead(const XpFileAsRead& read);
    // Runs change while no development or render of the source image is being set up: with the
    // source lock held exclusively, under which they read the image (the size of its current
    // version among others). For a caller that holds the document lock for writing, as the
    // image's other readers hold it for reading, and changes what they read: its versions, its
    // current version, its orientation.
    template <class F>
    void ChangeSourceImage(F&& change) {
        std::unique_lock<std::shared_mutex> source(m_sourceLock);
        change();
    }
    int32_t GetImageKind() const { return m_imageKind; }
    bool IsDevelopmentRunning() const { return m_developmentRunning.load(); }
    void SetBoundView(IBfBoundDevelopmentView* view) { m_boundView.store(view); }
    IBfBoundDevelopmentView* GetBoundView() const { return m_boundView.load(); }
    // Clears the back pointer only while it is that view: several views may
    // watch one document and each detaches only itself. Under the critical
    // section, which the threads that call the bound view hold meanwhile (the
    // restart thread reading the parameters, a command refreshing them): on
    // return no call into the view is under way and none can begin, so the
    // view may go.
    void ClearBoundView(IBfBoundDevelopmentView* view) {
        XpSingleLock section(&m_pixmapLock);
        IBfBoundDevelopmentView* expected = view;
        m_boundView.compare_exchange_strong(expected, nullptr);
    }
    // The render lock: held while pixel maps turn and while whole pixels
    // are read, so that no tile is copied into them meanwhile. Taken after
    // the document lock.
    XpCriticalSection* GetRenderLock() { return &m_bufferLock; }
    void SetPaletteRefresh(bool refresh) { m_paletteRefresh.store(refresh); }
    bool IsPaletteRefresh() const { return m_paletteRefresh.load(); }
    void SetRotated(bool rotated) { m_rotated.store(rotated); }
    bool IsRotated() const { return m_rotated.load(); }
    void SetVersionPreviewEnabled(bool enabled);
    bool IsVersionPreviewEnabled() const;

    // --- source image and parameters
    // Replacing the source frees the old image, which no development may be
    // using then. While a change lasts, no development or render starts on
    // the old source, and display requests wait for its end, when one
    // restart develops the new source. Beginning one stops every development
    // of the document and waits for them, and for a render for a file, to
    // end: it is begun before the document's write lock is taken. The
    // reader makes one around each reading; SetQnImage swaps the images
    // within it.
    class SourceChange {
    public:
        explicit SourceChange(BfDocument& document);
        ~SourceChange();
        SourceChange(const SourceChange&) = delete;
        SourceChange& operator=(const SourceChange&) = delete;

    private:
        BfDocument& m_document;
    };
    // Takes ownership; the main image's parameters become the image's
    // current version (HVK values 0, 0, 50, 50). Outside a change it makes
    // its own, so its caller must not hold the write lock then.
    void SetQnImage(vexo_quenor::IQnImage* image);
    bool IsColorModeAvailable(int32_t style) const;
    // The active version's parameters, else the bound view's; false when
    // neither exists. A caller off the main thread that may meet a bound view
    // holds the critical section, which keeps the view from going meanwhile
    // (ClearBoundView).
    bool GetCurrentParameters(BfDevelopmentParameters* out);
    // The parameters a development uses: the current ones, else the main
    // image's.
    void GetDevelopParameters(BfDevelopmentParameters* out);
    // The rectangle a full development covers, in the developed image: the
    // crop when the development's parameters crop, else the active area at
    // the origin; empty without a source image.
    vexo_quenor::QnRectT<int> GetDevelopRect();
    // The same for a caller that holds the document lock (the readers, under
    // the write lock, which cannot be taken again for reading).
    vexo_quenor::QnRectT<int> GetDevelopRectLocked();
    // The same for the given parameters.
    vexo_quenor::QnRectT<int> GetDevelopRectFor(const BfDevelopmentParameters& parameters) const {
        std::shared_lock<std::shared_mutex> source(m_sourceLock);
        return developRectFor(parameters);
    }

    // --- the edit-view cache's picture of this document
    static void OnScreenCacheUpdated(const XpSharedPtr<XpPixmapBase>& pixmap, double progress,
                                     BfDocument* document);
    bool GetScreenCache(XpSharedPtr<BfPixmap>* out);

    // Stores rotation, aspect class, rectangles, parameters and flags in the
    // summary. Takes the pixmap lock, then the document lock.
    void BakupToSummary();

    // --- interactive development
    // Cancels the thumbnails, then StopDevelop, then cancels and waits for
    // every stopped development not yet taken by the restart thread. 1.
    int32_t StopAllDevelopments();
    // StopDevelop, clears (or makes) the filled-pixel map, then submits the
    // one-eighth preview (raw documents) and the full tiled development. A
    // full development the engine refuses is reported to the user (10002).
    // The display asks through RequestDevelop; this is its synchronous step.
    void StartDevelop();
    // Empties the three slots (full, preview, display-format render) and has
    // their developments cancelled on the restart thread; never waits for
    // the engine and never touches a render for a file. Tiles of a stopped
    // development are dropped, save one already being copied: whoever
    // reshapes a pixel map holds the render lock. True when it posted the
    // final 20044.
    bool StopDevelop();
    void WaitDevelop();
    void RenderVersionThumbnails();
    // Waits until every version-thumbnail development has ended.
    void WaitVersionThumbnails();
    bool SubmitDevelop(std::atomic<int32_t>* slot, vexo_quenor::QnUserParameter* parameter,
                       int32_t quality, int32_t focusX, int32_t focusY);

    // A coalesced restart (stop, then start with the parameters current when
    // it runs) on the document's restart thread; returns at once. Requests
    // that arrive while one is pending join it, so a burst ends with one
    // development of its last parameters. The restart holds the pixmap lock
    // only to stop and read the parameters; it waits for the stopped
    // developments and submits the next without it. A request made during a
    // change of the source waits for the change to end.
    void RequestDevelop();
    // Blocks until no restart is pending or running (one that waits for the
    // end of a change of the source is neither).
    void WaitForRequestedDevelops();
    // Restarts run so far.
    uint64_t GetRestartCount() const { return m_restartsRun.load(); }

    // Transaction slots, for callers that watch a development.
    int32_t GetFullDevelopTransaction() const { return m_fullSlot.load(); }
    int32_t GetPreviewTransaction() const { return m_previewSlot.load(); }
    int32_t GetRenderTransaction() const { return m_renderSlot.load(); }

    // The filled-pixel map: a copy, for inspection.
    std::vector<uint8_t> CopyFilledMap();
    // Runs f(map, length) under the buffer lock (the resizes read the map).
    template <class F>
    void WithFilledMap(F&& f) {
        XpSingleLock guard(&m_bufferLock);
        f(m_filled.get(), m_filledLength);
    }

    // --- renderer callbacks (engine threads)
    void TileDone(int id, int quality, vexo_quenor::QnPlanarSet* planes,
                  vexo_quenor::QnRectT<int>* source,
                  vexo_quenor::QnRectT<int>* destination) override;
    void Progress(int id, int quality, double fraction) override;
    void Error(int, int, int) override {}

    // --- tile copies
    // One tile into an 8-bit RGBA pixel map in the given rotation, clipped to
    // the pixel map and to the planes, recording filled pixels when asked;
    // then the display transform of the written rectangle.
    void CopyTileBitmap(XpPixmapBase* pixmap, int32_t rotation, vexo_quenor::QnPlanarSet* planes,
                        const vexo_quenor::QnRectT<int>* source,
                        const vexo_quenor::QnRectT<int>* destination, unsigned long warnings,
                        const XpRectTemplate<long>* optional, bool recordFilled);
    // The same without a document: nothing is recorded.
    static void CopyBitmap(XpPixmapBase* pixmap, int32_t rotation, vexo_quenor::QnPlanarSet* planes,
                           const vexo_quenor::QnRectT<int>* source,
                           const vexo_quenor::QnRectT<int>* destination, unsigned long warnings,
                           const XpRectTemplate<long>* optional);
    // Unrotated copy for version thumbnails, clipped to clip and to the pixel
    // map; alpha 255.
    static void CopyBitmapToThumbnail(XpPixmapBase* pixmap, vexo_quenor::QnPlanarSet* planes,
                                      const vexo_quenor::QnPointT<int>& sourceOrigin,
                                      const vexo_quenor::QnRectT<int>& destination,
                                      const vexo_quenor::QnRectT<int>& clip,
                                      unsigned long warnings);

    // --- whole-image renders (any thread but the engine's)
    // Develops the whole image synchronously into a pixel map of the format
    // (1 RGB8, 2 RGB16, 5 YCbCr8, 6 display RGBA) and colour space, turned by
    // quarter turns and then by angle degrees. Empty when anything fails:
    // missing input, refused or failed development, a cancel, a pixel map
    // not wholly delivered, formats 3 and 4; *status (when given) says why:
    // 0, 0x8607 stopped (cancelled), 0x8401 out of memory, 0x8000 otherwise.
    // A display-format render of a document is stopped with its display
    // developments (StopDevelop); a render for a file only by
    // CancelOutputRender, the user's stop of that save.
    // A render that is the image's last (kLastUse: a batch converts a file it opened for that
    // alone) lets the engine give back the raw samples as their tiles are copied: the caller
    // renders the image no more, whatever this one's outcome (a later render of it fails).
    enum class SourceUse { kKeep, kLastUse };
    static XpSharedPtr<XpPixmapBase> RenderToPixmap(const XpSharedPtr<BfDocument>& document,
                                                    vexo_quenor::IQnImage* image, int32_t format,
                                                    int32_t colorSpace, double angle,
                                                    vexo_quenor::QnUserParameter* parameter,
                                                    int32_t quality, int32_t rotation,
                                                    int32_t* status = nullptr,
                                                    SourceUse use = SourceUse::kKeep);
    static XpSharedPtr<XpPixmapBase> RenderToPixmapFull(const XpSharedPtr<BfDocument>& document,
                                                        vexo_quenor::IQnImage* image,
                                                        int32_t format, int32_t colorSpace,
                                                        double angle,
                                                        vexo_quenor::QnUserParameter* parameter,
                                                        int32_t rotation,
                                                        int32_t* status = nullptr);
    static XpSharedPtr<XpPixmapBase> RenderWithDocumentParameters(
        const XpSharedPtr<BfDocument>& document, int32_t format, int32_t colorSpace, double angle,
        int32_t rotation, int32_t* status = nullptr);
    static XpSharedPtr<XpPixmapBase> RenderWithParameters(const XpSharedPtr<BfDocument>& document,
                                                          vexo_quenor::IQnImage* image,
                                                          int32_t format, int32_t colorSpace,
                                                          vexo_quenor::QnUserParameter* parameter,
                                                          int32_t rotation,
                                                          int32_t* status = nullptr);
    // Develops the whole image at full size with parameter, unturned, as RenderWithParameters
    // does, and hands the rows of each finished tile, converted into the format (1 RGB8, 2 RGB16,
    // 5 YCbCr8) and colour space, to rows as they come: the picture is never whole in memory.
    // The rows cover the picture of RenderSize once. 0 once every pixel was handed over, else
    // the status RenderToPixmap would give.
    static int32_t RenderToRows(const XpSharedPtr<BfDocument>& document,
                                vexo_quenor::IQnImage* image, int32_t format, int32_t colorSpace,
                                vexo_quenor::QnUserParameter* parameter, IBfRenderRows* rows,
                                SourceUse use = SourceUse::kKeep);
    // The width and height of what a full-size render of image with parameter delivers,
    // unturned; false when it would deliver nothing.
    static bool RenderSize(vexo_quenor::IQnImage* image, const vexo_quenor::QnUserParameter& parameter,
                           long* width, long* height);
    // Stops the document's running render for a file, if any.
    void CancelOutputRender();
    // Set by the controller when a save stopped a display development that
    // had not finished; taken (and cleared) when the save ends, to resume it.
    void SetResumeAfterWrite(bool resume) { m_resumeAfterWrite.store(resume); }
    bool TakeResumeAfterWrite() { return m_resumeAfterWrite.exchange(false); }
    // The display pixmap at preview size (1616 x 1080 by default, or the
    // maker note's size), cut to the centre when wider than 1.7.
    XpSharedPtr<XpPixmapBase> MakeVersionPreview();

private:
    // Develops the whole image with settings through callback on the engine and waits for the
    // end: 0, or the status a render reports (see RenderToPixmap). A render for the screen
    // (format bfPixmapTypeDisplay) is stopped with the document's display developments.
    // source is held (see HoldSource) until the development's transaction is recorded.
    static int32_t DevelopWhole(const XpSharedPtr<BfDocument>& document, vexo_quenor::IQnImage* image,
                                vexo_quenor::QnUserParameter& settings, int32_t quality, int32_t format,
                                BfDocumentQnRenderCallback& callback,
                                std::shared_lock<std::shared_mutex>& source, SourceUse use);
    // Takes the document's source lock shared into source: false when image is no longer the
    // document's source or the source is on its way out. No document, nothing to hold: true.
    static bool HoldSource(const XpSharedPtr<BfDocument>& document, vexo_quenor::IQnImage* image,
                           std::shared_lock<std::shared_mutex>& source);

    explicit BfDocument(const XpSharedPtr<IBfDocSummary>& summary);

    XpSharedPtr<BfDocument> self() const;
    // Under the source lock.
    vexo_quenor::QnRectT<int> developRectFor(const BfDevelopmentParameters& parameters) const;
    bool isCurrentDocument() const;
    XpSharedPtr<BfDocumentObject> currentSender() const;
    void post(int32_t code, bool synchronous, bool broadcast);
    void postProgress(int32_t code, int32_t percent);
    // A full-quality tile of development id into the display pixmap,
    // copied beside the other engine threads' tiles.
    void fullTileDone(int32_t id, vexo_quenor::QnPlanarSet* planes,
                      const vexo_quenor::QnRectT<int>& source,
                      const vexo_quenor::QnRectT<int>& destination);
    // Whether tiles of id belong to the full development (atomics only).
    bool isFull(int32_t id) const {
        return id == m_fullSlot.load() || id == m_completedFull.load();
    }
    // Under the buffer lock: the one-eighth preview, matched to the display,
    // becomes the low resolutions; its sRGB twin the active version's
    // thumbnail.
    void previewDone(XpSharedPtr<BfPixmap> preview, const XpSharedPtr<BfPixmap>& thumbnail);
    unsigned long displayWarnings();
    // Under the buffer lock: whether tiles of the one-eighth development id
    // are still wanted (the preview's or a version thumbnail's).
    bool isRoughWanted(int32_t id) const;
    // A one-eighth development ended: its pieces become the preview or a
    // version's thumbnail.
    void roughDone(int32_t id);
    void refreshHistograms(bool final);
    void cancelSlot(std::atomic<int32_t>* slot);
    void retire(int32_t id);
    void reapRetired();
    void forgetEnded(const std::vector<int32_t>& ids);
    void startDevelop(BfDevelopmentParameters& parameters, const XpRectTemplate<long>& view,
                      uint64_t generation);
    // SubmitDevelop with the engine's code, under the source lock.
    vexo_quenor::error submit(std::atomic<int32_t>* slot, vexo_quenor::QnUserParameter* parameter,
                              int32_t quality, int32_t focusX, int32_t focusY);
    // A submission that a stop may overtake: withdrawn when a stop came
    // before or during it, refused when the engine would not take it.
    enum class Submission { Accepted, Withdrawn, Refused };
    Submission submitUnlessStopped(std::atomic<int32_t>* slot,
                                   vexo_quenor::QnUserParameter* parameter, int32_t quality,
                                   int32_t focusX, int32_t focusY, uint64_t generation);
    // Tells the user that the engine refused the display's development.
    void reportRefused();
    void startRestartThreadLocked();
    void restartLoop();
    void restartDevelop();

    std::atomic<IBfBoundDevelopmentView*> m_boundView{nullptr};
    XpRwLock m_documentLock;
    std::atomic<bool> m_valid{true};
    BfImage m_images[2];
    BfImageInformation m_information;
    BfCommandProcessor m_processor;
    mutable std::mutex m_writerLock;  // the reader and the writer
    XpSharedPtr<BfDocumentReader> m_reader;
    XpSharedPtr<BfDocumentWriter> m_writer;
    XpCriticalSection m_pixmapLock;

    std::mutex m_screenLock;  // the screen cache and its progress
    XpSharedPtr<BfPixmap> m_screenCache;
    double m_cachedProgress = 0.0;
    bool m_screenCacheValid = false;
    std::atomic<double> m_renderProgress{0.0};

    std::atomic<bool> m_paletteRefresh{false};
    XpSharedPtr<IBfDocSummary> m_summary;
    mutable std::mutex m_versionPreviewLock;
    bool m_versionPreview = false;
    // Set under the buffer lock held exclusively; read under it either way.
    XpSharedPtr<BfPixmap> m_displayInDevelopment;
    std::atomic<int32_t> m_renderSlot{kBfNoTransaction};
    std::atomic<int32_t> m_outputRenderSlot{kBfNoTransaction};  // a render for a file
    std::atomic<bool> m_resumeAfterWrite{false};
    // Held shared by whoever sets up and submits a development or a render
    // of the source, until its transaction is recorded; exclusively to swap
    // the source or to begin or end a change of it.
    mutable std::shared_mutex m_sourceLock;
    vexo_quenor::IQnImage* m_source = nullptr;
    // Written holding both the source lock and m_restartMutex, read holding
    // either: changes of the source under way, and whether the source is on
    // its way out (no development may start on it).
    int32_t m_sourceChanges = 0;
    bool m_sourceRetiring = false;
    std::atomic<int32_t> m_fullSlot{kBfNoTransaction};
    // The full development whose slot was released on completion: sources
    // that report completion with every tile still deliver after it. Cleared
    // by a stop and by a new submission.
    std::atomic<int32_t> m_completedFull{kBfNoTransaction};
    std::atomic<int32_t> m_previewSlot{kBfNoTransaction};
    // Develops their slot let go of (on delivery, or stopped) that may still
    // be running: cancelled and waited for on the restart thread, or by
    // StopAllDevelopments, so none outlives the document. Under m_endingLock.
    std::mutex m_endingLock;
    std::vector<int32_t> m_endingTransactions;
    // Counts stops; a submission that sees it change withdraws itself.
    std::atomic<uint64_t> m_stopGeneration{0};
    int32_t m_imageKind = 0;
    std::atomic<bool> m_imageAvailable{false};
    std::atomic<bool> m_developmentRunning{false};
    std::vector<std::shared_ptr<std::atomic<int32_t>>>
        m_thumbnailTransactions;          // under the buffer lock
    // Converted tiles of one-eighth developments, by transaction, until
    // each reports its end. Under the buffer lock.
    using RoughPieces = std::pair<int32_t, std::vector<std::shared_ptr<BfConvertedDisplayTile>>>;
    std::vector<RoughPieces> m_roughPieces;
    // Made and cleared under the buffer lock held exclusively; tile copies
    // mark their own pixels' bytes holding it shared.
    std::unique_ptr<uint8_t[]> m_filled;
    int64_t m_filledLength = 0;
    // Delivered full-quality pixels: added to by copies, which hold the
    // buffer lock shared; reset under it.
    std::atomic<int64_t> m_filledPixels{0};
    bool m_histogramFinal = false;  // under the buffer lock: the final histograms are made
    std::atomic<bool> m_rotated{false};
    BfRenderLock m_bufferLock;
    XpWeakPtr<BfDocument> m_self;

    // Histogram refresh during a development: at most every 100 ms.
    std::atomic<int64_t> m_lastHistogramNs{0};

    // The restart thread.
    std::mutex m_restartMutex;
    std::condition_variable m_restartCv;
    bool m_restartPending = false;
    bool m_restartRunning = false;
    bool m_restartQuit = false;
    bool m_reapPending = false;  // stopped developments wait to be ended
    bool m_restartDeferred = false;  // a restart waits for the end of a source change
    std::thread m_restartThread;
    std::atomic<uint64_t> m_restartsRun{0};
};
