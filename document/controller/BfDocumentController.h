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
#include "document/pixmap/BfPixmap.h"
#include "framework/app/BfApplicationParts.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// Codes of the controller's notifications.
enum : int32_t {
    kBfNotifyDocumentChanged = 20002,
    kBfNotifyDocumentRotated = 20003,
    kBfNotifyDocumentClosed = 20004,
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
    kBfStatusNoReader = static_cast<int32_t>(0x8402),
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

// Shows a modal progress window while a document opens; the shell's own.
using BfOpenProgressCallback = void (*)();

class BfDocumentController : public IBfDocumentController, public BfDocumentControllerApply {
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
    // is removed).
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
    int32_t RedevelopDocument(const XpSharedPtr<BfDocument>& document);
    // Stores the monitor-profile settings, prepares the display matching for
    // them and tells the views (20030).
    void OnColorManagementChanged(bool useMonitorProfile,
                                  const XpStringT<char>& monitorProfilePath);

    // The display colour code a view asks with for this document.
    static int32_t GetDisplayColorCode(const XpSharedPtr<BfDocument>& document);

protected:
    // Switches the two-pane display off; before opening another document and
    // before every version operation but the change of the current version.
    void EndTwoPane(const XpSharedPtr<BfDocument>& document) override;
};
