#pragma once
// The one object through which the user interface, the palettes, the
// commands and the document manager act on documents: opening a file into
// the edit window, reading and closing it, and developing it for display.
// It keeps no state of its own: every operation takes the document it works
// on, except those about the current document, which ask the manager.
//
// Locking of a document, the same in every operation: its critical section
// for the whole operation, then its read-write lock only around reads and
// changes of images and settings. Nobody waits for a user's answer with the
// write lock held.

#include <cstdint>

#include "document/controller/BfDocumentControllerApply.h"
#include "document/document/BfDocument.h"
#include "document/manager/BfDocumentManager.h"
#include "document/pixmap/BfPixmap.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/config/BfExportParameters.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// Codes of the controller's notifications.
// (kBfNotifyDocumentClosed, 20004, is the manager's: it closes documents.)
enum : int32_t {
    kBfNotifyDocumentChanged = 20002,
    kBfNotifyDocumentRotated = 20003,
    kBfNotifyDevelopmentProgress = 20009,
    kBfNotifyParametersApplied = 20010,
    kBfNotifyMousePoint = 20015,
    kBfNotifyColorManagementChanged = 20030,
};

// Development effect flags of a 20010 notification: 1 parameters changed,
// 2 and 4 the display pixel maps must be developed again.
enum : int32_t {
    kBfEffectParameters = 1,
    kBfEffectRedevelopDisplay = 6,
    kBfEffectAll = 7,
};

enum : int32_t {
    kBfStatusFileNotDocument = static_cast<int32_t>(0x810D),
    kBfStatusPixmapNotPrepared = static_cast<int32_t>(0x8401),
};

// What an image view asks for.
struct bfPixmapRequest {
    int32_t pixmapType = bfPixmapTypeDisplay;
    int32_t pane = 0;
    // 1 without a monitor profile; with one, 4 for raw and 2 for JPEG or TIFF.
    int32_t colorCode = 1;
    int32_t resolution = bfImageResolutionFull;
    bool singleResolution = false;
    XpRectTemplate<long> visibleRect;
    int32_t value = 0;
    int32_t reserved = -1;
    bool reservedFlag = false;
    XpStringT<char> profilePath;
    int32_t aspect = 0;
};

// The shell reports every finished save to the maker's sibling browser: the
// name of the FIFO in the private temporary folder, and the keys of the query
// that follows the saved path ("Command" 2, "Version" -1).
inline constexpr char kBfSaveReportPipeName[] = "vexoRawApp_Pipe";
inline constexpr char kBfSaveReportCommandKey[] = "Command";
inline constexpr char kBfSaveReportVersionKey[] = "Version";

// Shows a modal progress window while a document opens; the shell's own.
using BfOpenProgressCallback = void (*)();

class BfDocumentController : public IBfDocumentController,
                             public BfDocumentControllerApply,
                             public IBfDocumentRedeveloper {
public:
    BfDocumentController() = default;
    ~BfDocumentController() override = default;

    // The application's controller; null without one.
    static BfDocumentController* Get();

    // Internal notifications: 20003 becomes a 20002 broadcast, 20027 a 20009
    // broadcast (and is handled here), both only for a valid document.
    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // --- opening, reading, closing
    // Closes the current document, then makes path the current document and
    // reads it. Empty on failure with the reason in *status: 0x810D for a
    // kind of file that cannot be a document (the user is told), or the
    // reader's status (the document is closed again; a tab made for it alone
    // is removed). While the replace-current-document flag is clear it only
    // registers the file's summary (its tab, read when selected), leaves the
    // current document alone and answers empty with status 0.
    XpSharedPtr<BfDocument> OpenDocument(const XpStringT<char>& path, int32_t* status,
                                         BfOpenProgressCallback callback = nullptr);
    // Through the document's reader; 0x8402 (the user is told, not waited
    // for) without one.
    int32_t ReadDocument(const XpSharedPtr<BfDocument>& document);
    // Stops and closes the document and tells every view (20004). 0.
    int32_t CloseDocument(const XpSharedPtr<BfDocument>& document);
    // Points an open document at a new source file and, where its pixels
    // come from that file, reads it again.
    int32_t RedefineSourceFile(const XpSharedPtr<BfDocument>& document,
                               const XpStringT<char>& path);
    static bool IsDocumentValid(const XpSharedPtr<BfDocument>& document);
    // The replace-current-document flag, true at start. Main thread.
    static void SetReplaceCurrentDocument(bool replace);
    static bool GetReplaceCurrentDocument();
    // True while an open waits for the answer of the one-time notice on the
    // first JPEG or TIFF file. Main thread.
    static bool IsFirstOpenNoticeWaiting();

    // --- development and display pixel maps
    void RequestDisplayPixmap(const XpSharedPtr<BfDocument>& document,
                              const bfPixmapRequest& request, bool unrotated);
    // With the critical section and the write lock held: makes the pixel
    // maps of the kind for every resolution and marks them with the colour
    // code (undeveloped when it changed). True when the development is to be
    // (re)started, which the caller does once the write lock is released.
    bool PrepareResolutionPixmap(const XpSharedPtr<BfDocument>& document, int32_t pixmapType,
                                 int32_t pane, int32_t colorCode, int32_t resolution,
                                 bool unrotated);
    // The pane's pixel map of the kind and resolution; with fallBack the
    // lower resolutions in turn when it has none.
    XpSharedPtr<BfPixmap> GetPixmap(const XpSharedPtr<BfDocument>& document, bfPixmapType type,
                                    int32_t pane, bfImageResolution resolution, bool fallBack);
    int32_t StopDevelopment(const XpSharedPtr<BfDocument>& document);
    void StopCurrentDevelopment(bool keepRunning);
    void WaitDisplayDevelopment();
    // Throws the display pixel maps' pixels away and tells the views (20010).
    int32_t RedevelopDisplay(const XpSharedPtr<BfDocument>& document);
    // Develops the document again from its active version's parameters.
    int32_t RedevelopDocument(const XpSharedPtr<BfDocument>& document) override;
    // Stores the monitor-profile settings, prepares the display matching for
    // them and tells the views (20030).
    void OnColorManagementChanged(bool useMonitorProfile,
                                  const XpStringT<char>& monitorProfilePath);

    // The display colour code a view asks with for this document.
    static int32_t GetDisplayColorCode(const XpSharedPtr<BfDocument>& document);

    // --- zoom and visible rectangle. Each answers 0 and does nothing for an
    // empty document. Ratios: 1.0 is one image pixel per screen pixel; the
    // steps are 1/20 ... 1/2, 1, 2, 3 and 4, and 4.0 is the largest ratio.
    // Sets the ratio (at most 4.0) and centres the visible rectangle, scaled
    // to the new ratio and clipped to the image, on the image point; 20011.
    int32_t SetZoomAt(const XpSharedPtr<BfDocument>& document, double ratio, double x, double y);
    // SetZoomAt around the centre of the visible rectangle.
    int32_t SetZoomRatio(const XpSharedPtr<BfDocument>& document, double ratio,
                         bool unused = false);
    // One step in or out around the image point. Ratios of the same whole
    // percent count as one step. Below the smallest step zooming in goes to
    // it; zooming out never goes below 6 percent except to the fit ratio.
    int32_t ZoomInAt(const XpSharedPtr<BfDocument>& document, double x, double y);
    int32_t ZoomOutAt(const XpSharedPtr<BfDocument>& document, double x, double y);
    // One step around the centre of the visible rectangle.
    int32_t ZoomIn(const XpSharedPtr<BfDocument>& document);
    int32_t ZoomOut(const XpSharedPtr<BfDocument>& document);
    // Ratio 1.0, zoom mode 2.
    int32_t ZoomActualPixels(const XpSharedPtr<BfDocument>& document);
    // Asks the image view for a fit (zoom mode 1, 20012); the view answers
    // with ApplyFitRatio.
    int32_t ZoomToFit(const XpSharedPtr<BfDocument>& document);
    int32_t ApplyFitRatio(const XpSharedPtr<BfDocument>& document, double fitRatio);
    // Stores a changed visible rectangle and posts 20013.
    int32_t SetViewRect(const XpSharedPtr<BfDocument>& document, const XpRectTemplate<long>& rect);
    // Nothing to do after the rectangle was set: 0x8000.
    int32_t OnViewRectSet(const XpSharedPtr<BfDocument>& document, int32_t pane);

    // --- two panes: the second pane holds a frozen copy of the main image.
    // Off: 0 and 20016 (false); 0x8000 when it was off already.
    int32_t EndTwoPane(const XpSharedPtr<BfDocument>& document);
    // On with a copy of the main image, taken once the running display
    // development has ended: 0 and 20016 (true); 0x8000 when it was on.
    int32_t ToggleTwoPane(const XpSharedPtr<BfDocument>& document);
    // toMain: the main image takes the second pane's parameters as one undo
    // step; otherwise the second pane takes a new copy of the main image.
    // 0 and 20022; 0x8000 when two-pane display is off.
    int32_t SyncPanes(const XpSharedPtr<BfDocument>& document, bool toMain);

    // --- tools and display options
    // The mouse tool of every document (0 hand, 1 zoom, 2 select area); 20029.
    void SetTool(int32_t tool);
    // Warning bits (1 shadows, 2 highlights, 4 out of gamut): sets and clears
    // them and develops the display again when they changed.
    void SetDisplayWarnings(const XpSharedPtr<BfDocument>& document, int32_t set, int32_t clear);
    // 1 sRGB, 2 Adobe RGB, 3 wide-gamut RGB: the display is developed again
    // when it changed.
    void SetDisplayColorSpace(const XpSharedPtr<BfDocument>& document, int32_t colorSpace);
    // Area selection is not offered: both answer 0x8000 and change nothing.
    int32_t SelectArea(const XpSharedPtr<BfDocument>& document, int32_t pane);
    int32_t UnselectArea(const XpSharedPtr<BfDocument>& document);

    // --- mouse feedback
    // The pixel under an image point (full resolution, display orientation)
    // as 20018 with its colour; nothing outside the image.
    void UpdatePixelInformation(const XpSharedPtr<BfDocument>& document, int32_t pane,
                                const XpPointTemplate<long>& point);
    // A white-balance pick of a point or an area (display orientation): 20021
    // to the sender's observers with the rectangle in the stored orientation;
    // 0, or 0x8000 when it misses the image.
    int32_t PickPoint(const XpSharedPtr<BfDocument>& document, const XpRectTemplate<long>& rect);

    // --- writing. Each hands the document a writer and starts it: 0 when
    // the writing runs (its end is reported by the writer), else why it did
    // not start (the user is told); 0x8000 for a document that is not valid.
    int32_t WriteDocument(const XpSharedPtr<BfDocument>& document,
                          const XpSharedPtr<BfDocumentWriter>& writer,
                          const XpStringT<char>& target);
    int32_t WriteRaw(bool inPlace, const XpSharedPtr<BfDocument>& document,
                     const XpStringT<char>& target, int32_t colorSpace);
    // qualityLevel: 0 low, 1 middle, 2 high, 3 max (GetJpegQuality).
    int32_t WriteJpeg(bool inPlace, const XpSharedPtr<BfDocument>& document,
                      const XpStringT<char>& target, int32_t colorSpace, int32_t qualityLevel,
                      const XpRectTemplate<long>* targetRect = nullptr, double scale = 0.0,
                      bool flag = false);
    int32_t WriteTiff(bool inPlace, const XpSharedPtr<BfDocument>& document,
                      const XpStringT<char>& target, int32_t colorSpace, int32_t bitCount,
                      const XpRectTemplate<long>* targetRect = nullptr, double scale = 0.0,
                      bool flag = false);
    // By the parameters' type (1 KPX, 2 JPEG, 3 TIFF); 0x8000 for another.
    int32_t WriteWithExportParameters(const XpSharedPtr<BfDocument>& document,
                                      const XpStringT<char>& target,
                                      const BfExportParameters& parameters);
    // Writes the document for a registered application into the export
    // folder under a free name ("IMG_0001.JPG", then "IMG_0001(1).JPG" ...),
    // which is reserved by creating the file exclusively, so that no file is
    // ever overwritten. outputPath receives the name. 0x8000 when no name
    // fits; a folder where nothing can be created gives its file status.
    int32_t SendToRegisteredApplication(const XpSharedPtr<BfDocument>& document,
                                        const BfExportParameters& parameters,
                                        XpStringT<char>& outputPath);
    // Starts the registered application with the written file as its one
    // argument (no shell sees the path). See BfStartApplication.
    static int32_t OpenWithRegisteredApplication(const BfExportParameters& application,
                                                 const XpStringT<char>& file,
                                                 int* exitStatus = nullptr);
    // The JPEG quality number of a level from the string table's texts
    // ("Strings/Quality/LowValue" ...): a text that is not a positive number
    // gives 70, a number above 100 gives 100.
    static int32_t GetJpegQuality(int32_t qualityLevel);

protected:
    // Before every version operation but the change of the current version.
    void EndTwoPaneBeforeVersionChange(const XpSharedPtr<BfDocument>& document) override;
};
