#pragma once

// The raw development engine's interface: free functions over the engine's
// singletons, the develop request and the callback interfaces.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "quenor/api/QnError.h"
#include "quenor/core/QnRect.h"

namespace vexo_quenor {

class IQnImage;
class QnCameraDataTable;
class QnPlanarSet;
class QnResourceManager;
class QnUserParameter;

// The quality (low byte of a request's mode); also the transaction's
// priority class, 1 being served first.
using QnDevelopQuality = int32_t;
constexpr QnDevelopQuality kQnQualityRegion = 1;  // the request's region at full resolution, one unit
constexpr QnDevelopQuality kQnQualityRough = 2;   // the whole image at one eighth, one unit
constexpr QnDevelopQuality kQnQualityHalf = 3;    // the whole image at half size, tiled
constexpr QnDevelopQuality kQnQualityFull = 4;    // the whole image at full size, tiled

// The image kind (bits 8 to 15 of a request's mode, and the kind of QnOpenImage).
using QnImageKind = int32_t;
constexpr QnImageKind kQnKindRaw = 0x1000;
constexpr QnImageKind kQnKindJPEG = 0x2000;
constexpr QnImageKind kQnKindTIFF = 0x3000;

constexpr int32_t kQnModeQualityMask = 0xFF;
constexpr int32_t kQnModeKindMask = 0xFF00;

// Receives a transaction's tiles, progress and errors. Called on the engine's
// executor threads, several at a time: implementations lock their own state.
class IQnRendererCallback {
public:
    virtual ~IQnRendererCallback() = default;
    // One finished piece: source is the part of planes to take, destination
    // where it goes in the developed image. The planes are released as soon
    // as the call returns.
    virtual void TileDone(int id, int priorityClass, QnPlanarSet* planes, QnRectT<int>* source,
                          QnRectT<int>* destination) = 0;
    // Fraction of the transaction done, 0 to 1.
    virtual void Progress(int id, int priorityClass, double fraction) = 0;
    // A stage failed with code; the first two arguments are always 0.
    virtual void Error(int, int, int code) = 0;
};

// Progress of a KPX save; answering false asks the save to stop.
class IQnSaveCallback {
public:
    virtual ~IQnSaveCallback() = default;
    virtual bool Progress(double fraction) = 0;
};

// What a caller fills and passes to QnDevelop. A request that owns its user
// parameter (ownsParameter 1) deletes it when destroyed or overwritten;
// copying a request duplicates the user parameter into an owned copy.
struct QnDevelopRequest {
    IQnImage* image = nullptr;                   // not owned
    QnUserParameter* userParameter = nullptr;    // owned only when ownsParameter is 1
    IQnRendererCallback* callback = nullptr;     // may be null: nothing is delivered
    int32_t mode = 0;                            // quality | kind
    int32_t tileSelector = 0;                    // 1: 1024-pixel tiles, else 2048 cut finer while executors idle
    int32_t focusX = 0;
    int32_t focusY = 0;
    QnRectT<int> region;                         // quality 1: the rectangle to develop
    uint8_t allowFastPath = 1;
    uint8_t ownsParameter = 0;
    // Quality 2: 1 delivers the one-eighth picture in tiles (about one per executor, sooner
    // than as one), 0 as a single tile, for callers that take the preview whole.
    uint8_t roughInTiles = 0;
    // 1: the caller develops the image this once and nothing else develops it meanwhile (a
    // batch's conversion). Its tiles are then taken row by row from the top, and at full size
    // (or for a region) the raw sample rows above every tile still to be copied go back to the
    // system as it goes (QnPlanar::DiscardRowsBefore). Once any have, a later develop of the
    // image is refused (6) until its samples are loaded again.
    uint8_t releaseSource = 0;

    QnDevelopRequest() = default;
    // Deep copies: the copy owns a duplicate of the user parameter. Throw
    // std::bad_alloc when the duplicate cannot be made.
    QnDevelopRequest(const QnDevelopRequest& other);
    QnDevelopRequest& operator=(const QnDevelopRequest& other);
    ~QnDevelopRequest();

    int32_t Quality() const { return mode & kQnModeQualityMask; }
    int32_t Kind() const { return mode & kQnModeKindMask; }
};

// Creates the engine's managers and starts its threads. 0; 5 (nothing left running) when
// no executor thread or the dispatcher thread can be started.
error QnInitialize();
// The same with `executors` executor threads instead of the machine's share (0 keeps that
// share): a develop's pixels must not depend on how many executors share its tiles, and tests
// check that on machines of any size.
error QnInitializeWithExecutors(int32_t executors);
// Stops and joins every engine thread and frees the managers and the camera
// data table. 0; harmless when not initialised. Calls of QnDevelop, QnCancel and
// QnWait made meanwhile on other threads fail, waits in progress return at once,
// and all of them have returned before anything is freed.
error QnTerminate();
// Submits a develop. 6 when the engine is not running (nothing written
// through id); else the transaction manager's code.
error QnDevelop(QnDevelopRequest* request, int* id);
// Sets the request's quality to 1 and its region to rect, then as QnDevelop.
error QnDevelopRegion(QnDevelopRequest* request, const QnRectT<int>& rect, int* id);
// Asks the transaction to stop and waits until it has left the table. On an
// engine thread (inside a callback) it does not wait. 0; 6 when the engine is
// not running; 11 when the engine was stopped during the wait.
error QnCancel(int id);
// Asks the transaction to stop and returns at once. 0; 6 when the engine is
// not running.
error QnCancelNoWait(int id);
// Waits until no transaction with this id is in the table. 0; 6 when the
// engine is not running; 11 when the engine was stopped during the wait.
error QnWait(int id);
// A caller with more develops of the same kind to come (a batch, file after
// file) keeps the work planes one develop leaves for the next: while any hold
// lasts, the idle engine does not hand them back to the system. The last
// release hands back what is kept. Holds may overlap; each hold takes one
// release.
void QnHoldWorkMemory();
void QnReleaseWorkMemory();
// Writes a KPX file for a raw image through the KPX writer. fileFailure, when
// given, receives why a failure of the written file (7) happened, as the
// platform's file status (0 when not known).
error QnSaveKPX(const char* destination, const char* source, const char* software, IQnImage* image,
                IQnSaveCallback* callback, int32_t* fileFailure = nullptr);
// Replaces the camera data table by one loaded from path. 0, else 6.
error QnLoadCameraDataTable(const char* path);
// Opens a stream as a source image of a kind (0x1000, 0x2000, 0x3000).
error QnOpenImage(IQnImage** image, FILE* file, int kind);
// The current stored settings of a raw file, owned by the caller; null when none.
QnUserParameter* QnReadSettings(FILE* file);

QnResourceManager* QnGetResourceManager();
// The installed table; it stays valid only until the next QnLoadCameraDataTable or
// QnTerminate. A reader that may run meanwhile (opening an image on another thread) takes a
// share instead, which keeps the table it got alive until it lets go.
QnCameraDataTable* QnGetCameraDataTable();
std::shared_ptr<const QnCameraDataTable> QnShareCameraDataTable();

}  // namespace vexo_quenor
