// Develop requests of an open document and the bridge that brings the
// engine's tiles into its pixel maps.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <shared_mutex>

#include "document/document/BfDocument.h"
#include "document/document/BfNearestResize.h"
#include "document/image/BfViewSettings.h"
#include "document/pixmap/BfTileCopy.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIo.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

using vexo_quenor::IQnImage;
using vexo_quenor::QnPlanar;
using vexo_quenor::QnPlanarSet;
using vexo_quenor::QnPointT;
using vexo_quenor::QnRectT;
using vexo_quenor::QnUserParameter;

// A tile made ready for the display without any lock: the part of it that
// lands on the picture, in the unturned picture's orientation, converted to
// display pixels and matched to the display.
struct BfConvertedDisplayTile {
    QnRectT<int> rect;          // where it lands in the unturned picture
    XpPixmapRGBA8Plain pixels;  // rect's size
};

namespace {

constexpr int64_t kHistogramIntervalNs = 100'000'000;  // 100 ms

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RebuildToneTables(QnUserParameter* parameter) {
    parameter->ToneCurve_R.GetTable(65536);
    parameter->ToneCurve_G.GetTable(65536);
    parameter->ToneCurve_B.GetTable(65536);
    parameter->ToneCurve_Y.GetTable(65536);
}

// The part of a tile that lands on the pixel map and that its planes hold:
// the destination clipped to the unturned picture (imageWidth x
// imageHeight), the source rectangle and the planes; sourceX/Y move with it.
bool ClipTile(const QnRectT<int>& source, const QnRectT<int>& destination,
              const QnPlanar* const planes[3], long imageWidth, long imageHeight,
              QnRectT<int>* clipped, long* sourceX, long* sourceY) {
    long left = std::max<long>(destination.left, 0);
    long top = std::max<long>(destination.top, 0);
    long right = std::min<long>(destination.right, imageWidth);
    long bottom = std::min<long>(destination.bottom, imageHeight);
    const long sx = long(source.left) + (left - destination.left);
    const long sy = long(source.top) + (top - destination.top);
    if (sx < 0 || sy < 0) return false;
    // No wider than the source rectangle, nor than any plane.
    right = std::min(right, left + (long(source.right) - sx));
    bottom = std::min(bottom, top + (long(source.bottom) - sy));
    for (int i = 0; i < 3; ++i) {
        right = std::min(right, left + (long(planes[i]->width) - sx));
        bottom = std::min(bottom, top + (long(planes[i]->height) - sy));
    }
    if (right <= left || bottom <= top) return false;
    *clipped = QnRectT<int>(int(left), int(top), int(right), int(bottom));
    *sourceX = sx;
    *sourceY = sy;
    return true;
}

// The rectangle d of the unturned picture as it stands in a W x H pixel map
// turned by `turn` quarter turns.
XpRectTemplate<long> TurnedRect(int32_t turn, const QnRectT<int>& d, long W, long H) {
    switch (turn) {
        case 1:
            return XpRectTemplate<long>(d.top, H - d.right, d.bottom, H - d.left);
        case 2:
            return XpRectTemplate<long>(W - d.right, H - d.bottom, W - d.left, H - d.top);
        case 3:
            return XpRectTemplate<long>(W - d.bottom, d.left, W - d.top, d.right);
        default:
            return XpRectTemplate<long>(d.left, d.top, d.right, d.bottom);
    }
}

// Copies a tile into a display pixel map; returns the written rectangle in
// the pixel map's orientation (empty when nothing was written).
XpRectTemplate<long> CopyTile(XpPixmapBase* pixmap, int32_t rotation, QnPlanarSet* planes,
                              const QnRectT<int>* source, const QnRectT<int>* destination,
                              unsigned long warnings, const XpRectTemplate<long>* optional,
                              uint8_t* filled, int64_t filledLength) {
    if (!pixmap || !planes || !source || !destination || !pixmap->GetData())
        return XpRectTemplate<long>();
    if (pixmap->GetBitsPerPixel(0) != 32) return XpRectTemplate<long>();
    const QnPlanar* p[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    if (!p[0] || !p[1] || !p[2]) return XpRectTemplate<long>();
    const int32_t turn = rotation >= 1 && rotation <= 3 ? rotation : 0;
    const long W = pixmap->GetWidth(), H = pixmap->GetHeight();
    const long iw = (turn & 1) ? H : W, ih = (turn & 1) ? W : H;
    QnRectT<int> d;
    long sx = 0, sy = 0;
    if (!ClipTile(*source, *destination, p, iw, ih, &d, &sx, &sy)) return XpRectTemplate<long>();
    BfTileCopyKernels::ForRotation(turn)(pixmap->GetData(), (unsigned long)W, (unsigned long)H,
                                         (unsigned long)sx, (unsigned long)sy, &d, p[0], p[1], p[2],
                                         warnings, optional, filled, filled ? filledLength : 0);
    return TurnedRect(turn, d, W, H);
}

// The display colour matching when it changes pixels; null before the
// window prepared it, and while it leaves them as they are.
BfDisplayCmm* MatchingCmm() {
    if (!BfIsApplicationCreated()) return nullptr;
    BfDisplayCmm* cmm = BfGetApplication()->GetDisplayCmm();
    return cmm && cmm->IsMatching() ? cmm : nullptr;
}

// False when no part of the tile lands on an unturned picture of
// imageWidth x imageHeight, or when there is no memory for it. Without a
// display matching the pixels stay as the kernels make them.
bool ConvertTile(QnPlanarSet* planes, const QnRectT<int>& source, const QnRectT<int>& destination,
                 long imageWidth, long imageHeight, unsigned long warnings, BfDisplayCmm* cmm,
                 BfConvertedDisplayTile* out) {
    const QnPlanar* p[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    if (!p[0] || !p[1] || !p[2]) return false;
    QnRectT<int> d;
    long sx = 0, sy = 0;
    if (!ClipTile(source, destination, p, imageWidth, imageHeight, &d, &sx, &sy)) return false;
    const long w = d.Width(), h = d.Height();
    if (out->pixels.Create(w, h) != kXpPixmapOk) return false;
    const QnRectT<int> at(0, 0, int(w), int(h));
    BfTileCopyKernels::ForRotation(0)(out->pixels.GetData(), (unsigned long)w, (unsigned long)h,
                                      (unsigned long)sx, (unsigned long)sy, &at, p[0], p[1], p[2],
                                      warnings, nullptr, nullptr, 0);
    if (cmm) cmm->TransformRect(&out->pixels, XpRectTemplate<long>(0, 0, w, h));
    out->rect = d;
    return true;
}

// Puts a converted tile into a display pixel map standing in quarter turn
// `turn` (the copy kernels' placement), marking filled pixels. The written
// rectangle in the pixel map's orientation; empty when the tile no longer
// fits the pixel map's picture.
XpRectTemplate<long> PlaceTile(XpPixmapBase* pixmap, int32_t turn, const BfConvertedDisplayTile& tile,
                               uint8_t* filled, int64_t filledLength) {
    if (!pixmap || !pixmap->GetData() || pixmap->GetBitsPerPixel(0) != 32)
        return XpRectTemplate<long>();
    const long W = pixmap->GetWidth(), H = pixmap->GetHeight();
    const long iw = (turn & 1) ? H : W, ih = (turn & 1) ? W : H;
    const QnRectT<int>& d = tile.rect;
    if (d.left < 0 || d.top < 0 || d.right > iw || d.bottom > ih) return XpRectTemplate<long>();
    const long w = d.Width(), h = d.Height();
    const auto mark = [&](int64_t at) {
        if (filled && at >= 0 && at < filledLength) filled[at] = 1;
    };
    uint8_t* to = pixmap->GetData();
    for (long r = 0; r < h; ++r) {
        const long iy = d.top + r;
        const uint8_t* row = tile.pixels.GetData() + size_t(r) * size_t(w) * 4;
        int64_t at = 0, step = 1;  // the first pixel's place, and the next one's offset
        switch (turn) {
            case 1:
                at = int64_t(H - 1 - d.left) * W + iy;
                step = -W;
                break;
            case 2:
                at = int64_t(H - 1 - iy) * W + (W - 1 - d.left);
                step = -1;
                break;
            case 3:
                at = int64_t(d.left) * W + (W - 1 - iy);
                step = W;
                break;
            default:
                at = int64_t(iy) * W + d.left;
                std::memcpy(to + at * 4, row, size_t(w) * 4);
                if (filled) {
                    const int64_t begin = std::max<int64_t>(at, 0);
                    const int64_t end = std::min<int64_t>(at + w, filledLength);
                    if (end > begin) std::memset(filled + begin, 1, size_t(end - begin));
                }
                continue;
        }
        for (long i = 0; i < w; ++i, at += step) {
            std::memcpy(to + at * 4, row + size_t(i) * 4, 4);
            mark(at);
        }
    }
    return TurnedRect(turn, d, W, H);
}

// The one-eighth picture from the pieces its tiles became, each at its place
// from the picture's corner; null when there is none, or when a piece is
// missing (a tile a stage failed on leaves a hole, and a picture with a hole
// is no picture).
XpSharedPtr<BfPixmap> AssembleRough(const std::vector<std::shared_ptr<BfConvertedDisplayTile>>& pieces) {
    long width = 0, height = 0;
    int64_t area = 0;
    for (const auto& piece : pieces) {
        width = std::max<long>(width, piece->rect.right);
        height = std::max<long>(height, piece->rect.bottom);
        area += int64_t(piece->rect.Width()) * piece->rect.Height();
    }
    // Tiles never overlap, so the pieces cover the picture exactly when
    // their areas add up to it.
    if (width <= 0 || height <= 0 || area != int64_t(width) * height) return XpSharedPtr<BfPixmap>();
    XpSharedPtr<BfPixmap> picture(new BfPixmapCache(bfPixmapTypeDisplay));
    if (picture->Create(width, height) != 0) return XpSharedPtr<BfPixmap>();
    for (const auto& piece : pieces) PlaceTile(picture->GetPixmapBase(), 0, *piece, nullptr, 0);
    return picture;
}

// A copy of a display pixel map's pixels in a new one; null without memory.
XpSharedPtr<BfPixmap> CopyOf(const XpSharedPtr<BfPixmap>& from) {
    const XpPixmapBase* pixels = from->GetPixmapBase();
    XpSharedPtr<BfPixmap> copy(new BfPixmapCache(bfPixmapTypeDisplay));
    if (copy->Create(pixels->GetWidth(), pixels->GetHeight()) != 0) return XpSharedPtr<BfPixmap>();
    std::memcpy(copy->GetPixmapBase()->GetData(), pixels->GetData(), pixels->GetDataSize());
    return copy;
}

// Asks every transaction to stop first and then waits for each: stopped
// developments end side by side, not one after another.
void EndTransactions(const std::vector<int32_t>& ids) {
    for (const int32_t id : ids) vexo_quenor::QnCancelNoWait(id);
    for (const int32_t id : ids) vexo_quenor::QnWait(id);
}

void TransformForDisplay(XpPixmapBase* pixmap, const XpRectTemplate<long>& rect) {
    if (rect.IsEmpty() || !BfIsApplicationCreated()) return;
    if (BfDisplayCmm* cmm = BfGetApplication()->GetDisplayCmm()) cmm->TransformRect(pixmap, rect);
}

}  // namespace

// ---------------------------------------------------------------- notifications

bool BfDocument::isCurrentDocument() const {
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    if (!environment) return false;
    const XpSharedPtr<IBfCommandDocument> current = environment->GetCurrentDocument();
    return current.get() == static_cast<const IBfCommandDocument*>(this);
}

XpSharedPtr<BfDocumentObject> BfDocument::currentSender() const {
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    if (!environment) return XpSharedPtr<BfDocumentObject>();
    return XpSharedPtr<BfDocumentObject>(environment->GetCurrentDocument());
}

void BfDocument::post(int32_t code, bool synchronous, bool broadcast) {
    if (!BfIsApplicationCreated()) return;
    XpSharedPtr<BfDocumentObject> sender(self());
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfNotificationInternal(sender, code, XpSharedPtr<BfObject>(), synchronous, broadcast)));
}

void BfDocument::postProgress(int32_t code, int32_t percent) {
    if (!BfIsApplicationCreated()) return;
    auto* notification = new BfNotificationProgress(currentSender(), code, XpSharedPtr<BfObject>());
    notification->SetProgress(percent);
    BfPostNotification(XpSharedPtr<BfNotification>(notification));
}

// ---------------------------------------------------------------- requests

void BfDocument::cancelSlot(std::atomic<int32_t>* slot) {
    // Cleared first, so that tiles still arriving from it are dropped.
    const int32_t id = slot->exchange(kBfNoTransaction);
    if (id != kBfNoTransaction) retire(id);
}

void BfDocument::retire(int32_t id) {
    // The engine is told and waited for on the restart thread: a cancel
    // waits for the tiles in flight, and the caller may be the main thread.
    {
        std::lock_guard<std::mutex> lock(m_endingLock);
        m_endingTransactions.push_back(id);
    }
    std::lock_guard<std::mutex> lock(m_restartMutex);
    // Once the document is closing, StopAllDevelopments ends them itself.
    if (m_restartQuit) return;
    startRestartThreadLocked();
    m_reapPending = true;
    m_restartCv.notify_all();
}

void BfDocument::reapRetired() {
    std::vector<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_endingLock);
        ids = m_endingTransactions;
    }
    EndTransactions(ids);
    forgetEnded(ids);
}

void BfDocument::forgetEnded(const std::vector<int32_t>& ids) {
    // Ids leave the list only once ended, so that StopAllDevelopments, which
    // waits for what the list holds, never returns while one still runs.
    std::lock_guard<std::mutex> lock(m_endingLock);
    std::vector<int32_t>& list = m_endingTransactions;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](int32_t id) {
                                  return std::find(ids.begin(), ids.end(), id) != ids.end();
                              }),
               list.end());
}

bool BfDocument::SubmitDevelop(std::atomic<int32_t>* slot, QnUserParameter* parameter,
                               int32_t quality, int32_t focusX, int32_t focusY) {
    std::shared_lock<std::shared_mutex> source(m_sourceLock);
    return !m_sourceRetiring &&
           submit(slot, parameter, quality, focusX, focusY) == vexo_quenor::kQnOk;
}

vexo_quenor::error BfDocument::submit(std::atomic<int32_t>* slot, QnUserParameter* parameter,
                                      int32_t quality, int32_t focusX, int32_t focusY) {
    if (!m_source || !parameter || !slot) return vexo_quenor::kQnErrBadArgument;
    // A full develop that reported completion may still be delivering; it is
    // stopped, never just forgotten, or it could outlive the document.
    if (slot == &m_fullSlot) cancelSlot(&m_completedFull);
    cancelSlot(slot);
    vexo_quenor::QnDevelopRequest request;
    request.image = m_source;
    request.userParameter = parameter;
    request.callback = this;
    request.mode = quality | m_imageKind;
    request.tileSelector = 0;
    request.focusX = focusX;
    request.focusY = focusY;
    request.allowFastPath = 1;
    request.ownsParameter = 0;
    // The one-eighth picture comes sooner in pieces, one per executor; the
    // pieces are put together when the develop ends.
    request.roughInTiles = 1;
    RebuildToneTables(parameter);
    vexo_quenor::error code;
    {
        // Under the buffer lock, so that a tile arriving before the
        // identifier is recorded waits for it instead of being dropped.
        XpSingleLock guard(&m_bufferLock);
        m_displayInDevelopment = m_images[0].GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
        int id = kBfNoTransaction;
        code = vexo_quenor::QnDevelop(&request, &id);
        if (code == vexo_quenor::kQnOk) slot->store(id);
    }
    request.image = nullptr;
    request.userParameter = nullptr;
    return code;
}

void BfDocument::StartDevelop() {
    StopDevelop();
    const uint64_t generation = m_stopGeneration.load();
    BfDevelopmentParameters parameters;
    XpRectTemplate<long> view;
    GetDevelopParameters(&parameters);
    if (BfViewSettings* settings = GetViewSettings()) view = settings->GetViewRect();
    startDevelop(parameters, view, generation);
}

void BfDocument::startDevelop(BfDevelopmentParameters& parameters,
                              const XpRectTemplate<long>& view, uint64_t generation) {
    // The source stays while its developments are set up and submitted; a
    // change of it waits meanwhile, and a source on its way out is not
    // developed: the change develops the new one when it ends.
    std::shared_lock<std::shared_mutex> source(m_sourceLock);
    if (m_sourceRetiring) {
        std::lock_guard<std::mutex> restart(m_restartMutex);
        m_restartDeferred = true;
        return;
    }
    if (!m_source) {
        XpSingleLock guard(&m_bufferLock);
        if (m_filled) std::memset(m_filled.get(), 0, size_t(m_filledLength));
        return;
    }

    QnUserParameter* user = parameters.GetUserParameter();
    const QnRectT<int> rect = developRectFor(parameters);
    {
        // One byte per developed pixel; made again only when the developed
        // size changed, else cleared.
        XpSingleLock guard(&m_bufferLock);
        const int64_t length =
            rect.Width() > 0 && rect.Height() > 0 ? int64_t(rect.Width()) * rect.Height() : 0;
        m_filledPixels = 0;
        m_histogramFinal = false;
        if (m_filled && length == m_filledLength) {
            std::memset(m_filled.get(), 0, size_t(m_filledLength));
        } else {
            m_filled.reset(length > 0 ? new (std::nothrow) uint8_t[size_t(length)]() : nullptr);
            m_filledLength = m_filled ? length : 0;
        }
    }
    if (!user) return;

    if (m_imageKind == vexo_quenor::kQnKindRaw) {
        QnRectT<int> r = rect;
        r = m_source->ToSensorRect(r);
        submitUnlessStopped(&m_previewSlot, user, vexo_quenor::kQnQualityRough,
                            (r.left + r.right) / 2, (r.top + r.bottom) / 2, generation);
    }
    m_lastHistogramNs.store(0);
    // Marked running before it is submitted: a small picture can be done,
    // and its end recorded, before the submission returns.
    m_developmentRunning.store(true);
    const Submission full = submitUnlessStopped(
        &m_fullSlot, user, vexo_quenor::kQnQualityFull, int32_t(view.left + view.Width() / 2),
        int32_t(view.top + view.Height() / 2), generation);
    if (full != Submission::Accepted) m_developmentRunning.store(false);
    // The picture the user asked for will not come: say so rather than
    // leave the old one on screen as if it were current.
    if (full == Submission::Refused) reportRefused();
}

BfDocument::Submission BfDocument::submitUnlessStopped(std::atomic<int32_t>* slot,
                                                       QnUserParameter* parameter,
                                                       int32_t quality, int32_t focusX,
                                                       int32_t focusY, uint64_t generation) {
    if (m_stopGeneration.load() != generation) return Submission::Withdrawn;
    if (submit(slot, parameter, quality, focusX, focusY) != vexo_quenor::kQnOk)
        return Submission::Refused;
    // The slot is written before the count is read again, and a stop counts
    // before it empties the slots: a stop that came in meanwhile either
    // finds this development in the slot or is seen here.
    if (m_stopGeneration.load() == generation) return Submission::Accepted;
    cancelSlot(slot);
    return Submission::Withdrawn;
}

void BfDocument::reportRefused() {
    if (!BfIsApplicationCreated() || BfIsApplicationTerminating()) return;
    XpSharedPtr<BfNotificationError> error(new BfNotificationError(
        XpSharedPtr<BfDocumentObject>(self()), kBfNotifyDocumentRead, XpSharedPtr<BfObject>()));
    error->SetMessage(BfGetErrorMessage(kBfErrorOutOfMemory, GetFileName()));
    BfPostNotification(XpSharedPtr<BfNotification>(error));
}

bool BfDocument::StopDevelop() {
    // Counted first: a development being submitted meanwhile sees it and
    // withdraws itself. Nothing here waits for the engine; the developments
    // end on the restart thread, their late tiles dropped by their cleared
    // slots.
    m_stopGeneration.fetch_add(1);
    cancelSlot(&m_completedFull);
    cancelSlot(&m_fullSlot);
    cancelSlot(&m_previewSlot);
    cancelSlot(&m_renderSlot);
    if (!m_developmentRunning.load() || BfIsApplicationTerminating()) return false;
    postProgress(kBfNotifyRenderProgress, 100);
    return true;
}

int32_t BfDocument::StopAllDevelopments() {
    std::vector<std::shared_ptr<std::atomic<int32_t>>> holders;
    {
        XpSingleLock guard(&m_bufferLock);
        holders.swap(m_thumbnailTransactions);
    }
    for (const auto& holder : holders) cancelSlot(holder.get());
    StopDevelop();
    // Every development this document started has ended on return, also
    // those the restart thread is waiting for.
    for (;;) {
        std::vector<int32_t> ending;
        {
            std::lock_guard<std::mutex> lock(m_endingLock);
            ending = m_endingTransactions;
        }
        if (ending.empty()) break;
        EndTransactions(ending);
        forgetEnded(ending);
    }
    return 1;
}

void BfDocument::WaitDevelop() {
    // A source that reports completion with every tile leaves its slot early
    // while still delivering: wait for it too.
    for (const int32_t id : {m_fullSlot.load(), m_completedFull.load()})
        if (id != kBfNoTransaction) vexo_quenor::QnWait(id);
}

void BfDocument::RenderVersionThumbnails() {
    // Thumbnail develops still running are stopped, never just forgotten:
    // a develop the document no longer knows of could call it after its end.
    std::vector<std::shared_ptr<std::atomic<int32_t>>> previous;
    {
        XpSingleLock guard(&m_bufferLock);
        previous.swap(m_thumbnailTransactions);
    }
    for (const auto& holder : previous) cancelSlot(holder.get());
    std::shared_lock<std::shared_mutex> source(m_sourceLock);
    if (!m_source || m_sourceRetiring) return;
    BfVersionStack* stack = GetVersionStack();
    if (!stack) return;
    const int32_t count = stack->GetVersionCount();
    for (int32_t i = 0; i < count; ++i) {
        const XpSharedPtr<BfVersionData> version = stack->GetVersionAt(i);
        auto holder = std::make_shared<std::atomic<int32_t>>(kBfNoTransaction);
        {
            XpSingleLock guard(&m_bufferLock);
            m_thumbnailTransactions.push_back(holder);
        }
        if (!version) continue;
        BfDevelopmentParameters parameters = version->GetParameters();
        (void)submit(holder.get(), parameters.GetUserParameter(), vexo_quenor::kQnQualityRough, 0,
                     0);
    }
}

void BfDocument::WaitVersionThumbnails() {
    std::vector<int32_t> ids;
    {
        XpSingleLock guard(&m_bufferLock);
        for (const auto& holder : m_thumbnailTransactions) ids.push_back(holder->load());
    }
    for (int32_t id : ids)
        if (id != kBfNoTransaction) vexo_quenor::QnWait(id);
}

// ---------------------------------------------------------------- progress and tiles

void BfDocument::Progress(int id, int quality, double fraction) {
    // A one-eighth development reports its end after its last tile.
    if (quality == vexo_quenor::kQnQualityRough && fraction > 0.9999) roughDone(id);
    if (quality != vexo_quenor::kQnQualityFull) return;
    // Progress of a transaction that was cancelled or replaced is stale.
    if (id != m_fullSlot.load() && id != m_completedFull.load()) return;
    m_renderProgress.store(fraction);
    int32_t percent;
    if (fraction > 0.9999) {
        m_developmentRunning.store(false);
        percent = 100;
        // Recorded as completed before it leaves the slot, so that a stop in
        // between always finds it in one of the two.
        m_completedFull.store(id);
        int32_t expected = id;
        if (!m_fullSlot.compare_exchange_strong(expected, kBfNoTransaction)) {
            // Stopped or replaced meanwhile: whoever did so owns it.
            expected = id;
            m_completedFull.compare_exchange_strong(expected, kBfNoTransaction);
        }
        // Raw sources report completion once, after the last tile; the
        // others report it with every tile and end through TileDone.
        if (m_imageKind == vexo_quenor::kQnKindRaw) refreshHistograms(true);
    } else {
        percent = int32_t(fraction * 100.0);
    }
    postProgress(kBfNotifyRenderProgress, percent);
}

void BfDocument::TileDone(int id, int quality, QnPlanarSet* planes, QnRectT<int>* source,
                          QnRectT<int>* destination) {
    if (!planes || !source || !destination) return;
    // Asked before the buffer lock: the document manager may hold its own
    // lock while it stops a development, which waits for this call.
    if (!isCurrentDocument()) return;
    if (quality == vexo_quenor::kQnQualityFull) {
        fullTileDone(id, planes, *source, *destination);
        return;
    }
    if (quality != vexo_quenor::kQnQualityRough) return;
    {
        // Taken before the slots are read: a tile that arrives before its
        // development's identifier is recorded waits here for it instead of
        // being dropped.
        XpSingleLock guard(&m_bufferLock);
        if (!isRoughWanted(id)) return;
    }
    // The one-eighth picture may come in several tiles, on several threads:
    // each is converted here, without the lock, and kept until the
    // development reports its end.
    auto piece = std::make_shared<BfConvertedDisplayTile>();
    if (!ConvertTile(planes, *source, *destination, INT_MAX, INT_MAX, 0, nullptr, piece.get()))
        return;
    XpSingleLock guard(&m_bufferLock);
    if (!isRoughWanted(id)) return;
    // Pieces of developments no longer wanted go (one that was stopped
    // never reports its end).
    m_roughPieces.erase(
        std::remove_if(m_roughPieces.begin(), m_roughPieces.end(),
                       [&](const RoughPieces& entry) { return !isRoughWanted(entry.first); }),
        m_roughPieces.end());
    auto entry = std::find_if(m_roughPieces.begin(), m_roughPieces.end(),
                              [&](const RoughPieces& e) { return e.first == id; });
    if (entry == m_roughPieces.end())
        entry = m_roughPieces.insert(m_roughPieces.end(), RoughPieces(id, {}));
    entry->second.push_back(std::move(piece));
}

bool BfDocument::isRoughWanted(int32_t id) const {
    if (id == m_previewSlot.load()) return true;
    for (const auto& holder : m_thumbnailTransactions)
        if (holder->load() == id) return true;
    return false;
}

void BfDocument::roughDone(int32_t id) {
    if (!isCurrentDocument()) return;
    std::vector<std::shared_ptr<BfConvertedDisplayTile>> pieces;
    {
        XpSingleLock guard(&m_bufferLock);
        auto entry = std::find_if(m_roughPieces.begin(), m_roughPieces.end(),
                                  [&](const RoughPieces& e) { return e.first == id; });
        if (entry == m_roughPieces.end()) return;
        pieces = std::move(entry->second);
        m_roughPieces.erase(entry);
    }
    // Made without the lock: the picture as the kernels make it, the same
    // matched to the display, and the sRGB thumbnail a version shows.
    XpSharedPtr<BfPixmap> thumbnail = AssembleRough(pieces);
    pieces.clear();
    if (!thumbnail) return;
    XpSharedPtr<BfPixmap> preview;
    if (id == m_previewSlot.load()) preview = CopyOf(thumbnail);
    if (preview) {
        const XpPixmapBase* pixels = preview->GetPixmapBase();
        TransformForDisplay(preview->GetPixmapBase(),
                            XpRectTemplate<long>(0, 0, pixels->GetWidth(), pixels->GetHeight()));
    }
    XpImageIo::ConvertWideGamutRGBToSRGB(thumbnail->GetPixmapBase());
    XpSingleLock guard(&m_bufferLock);
    if (preview && id == m_previewSlot.load()) {
        previewDone(preview, thumbnail);
        return;
    }
    BfVersionStack* stack = GetVersionStack();
    for (size_t i = 0; i < m_thumbnailTransactions.size(); ++i) {
        if (m_thumbnailTransactions[i]->load() != id || !stack) continue;
        if (const XpSharedPtr<BfVersionData> version = stack->GetVersionAt(int32_t(i)))
            version->SetThumbnail(thumbnail->GetPixmapBase());
    }
}

unsigned long BfDocument::displayWarnings() {
    BfViewSettings* settings = GetViewSettings();
    return settings ? (unsigned long)settings->GetDisplayWarnings() : 0;
}

void BfDocument::fullTileDone(int32_t id, QnPlanarSet* planes, const QnRectT<int>& source,
                              const QnRectT<int>& destination) {
    // Tiles of one development cover separate parts of the display and of
    // the filled-pixel map: they are copied holding the buffer lock shared,
    // beside the other engine threads' tiles. The display pixmap, its size
    // and turn and the filled-pixel map stay as they are meanwhile, since
    // they change only under the lock held exclusively.
    BfDisplayCmm* cmm = MatchingCmm();
    long imageWidth = 0, imageHeight = 0;
    unsigned long warnings = 0;
    {
        // Taken before the slot is read: a tile that arrives before its
        // development's identifier is recorded waits here for it instead of
        // being dropped.
        BfRenderLock::Copy shared(&m_bufferLock);
        if (!isFull(id)) return;
        const XpPixmapBase* base =
            m_displayInDevelopment ? m_displayInDevelopment->GetPixmapBase() : nullptr;
        if (!base) return;
        const bool turned = (m_information.GetRotation() & 1) != 0;
        imageWidth = turned ? base->GetHeight() : base->GetWidth();
        imageHeight = turned ? base->GetWidth() : base->GetHeight();
        warnings = displayWarnings();
    }
    // Matching the tile to the display takes long: it runs without the lock.
    BfConvertedDisplayTile converted;
    const bool ready = cmm && ConvertTile(planes, source, destination, imageWidth, imageHeight,
                                          warnings, cmm, &converted);
    int64_t filled = 0, filledLength = 0;
    {
        BfRenderLock::Copy shared(&m_bufferLock);
        if (!isFull(id)) return;
        XpPixmapBase* base =
            m_displayInDevelopment ? m_displayInDevelopment->GetPixmapBase() : nullptr;
        if (!base) return;
        const int32_t rotation = m_information.GetRotation();
        XpRectTemplate<long> written;
        if (ready) {
            written = PlaceTile(base, rotation & 3, converted, m_filled.get(), m_filledLength);
        } else {
            written = CopyTile(base, rotation, planes, &source, &destination, warnings, nullptr,
                               m_filled.get(), m_filledLength);
            TransformForDisplay(base, written);
        }
        // Tiles never overlap, so their areas add up to the pixels delivered.
        const int64_t area = written.IsEmpty() ? 0 : int64_t(written.Width()) * written.Height();
        filled = m_filledPixels.fetch_add(area) + area;
        filledLength = m_filledLength;
    }
    bool dropCache = false;
    {
        std::lock_guard<std::mutex> lock(m_screenLock);
        const double progress = m_renderProgress.load();
        if (m_screenCacheValid && (!(m_cachedProgress > progress) || progress >= 0.9999)) {
            m_screenCacheValid = false;
            dropCache = true;
        }
    }
    if (dropCache && BfIsApplicationCreated())
        if (BfEditViewCacheManager* cache = BfGetApplication()->GetEditViewCacheManager())
            cache->RemoveForDocument(this);
    m_imageAvailable.store(true);
    // A display every pixel of which has arrived gets its final histograms
    // (sources that report completion with every tile are told apart so);
    // during the development JPEG and TIFF sources refresh them as they go.
    if (filledLength > 0 && filled >= filledLength)
        refreshHistograms(true);
    else if ((m_source->GetFormatCode() & ~0x1000) == 0x4000)
        refreshHistograms(false);
    post(kBfNotifyDisplayPixmapChanged, false, false);
    if (GetDocumentType() != kBfDocumentTypeRaw) post(kBfNotifyCoarseImageComplete, false, true);
}

void BfDocument::previewDone(XpSharedPtr<BfPixmap> preview, const XpSharedPtr<BfPixmap>& thumbnail) {
    const int32_t ending = m_previewSlot.exchange(kBfNoTransaction);
    if (ending != kBfNoTransaction) {
        // Ended with the others; an engine thread does not wake the restart
        // thread.
        std::lock_guard<std::mutex> lock(m_endingLock);
        m_endingTransactions.push_back(ending);
    }
    preview->RotateTo(m_information.GetRotation());
    m_images[0].SetPixmap(preview, bfImageResolution1);
    m_images[0].SetPixmap(preview, bfImageResolution0);
    // A preview late behind the full development keeps the final histograms.
    if (m_histogramFinal && m_displayInDevelopment && m_displayInDevelopment->GetPixmapBase())
        m_images[0].ComputeHistograms(m_displayInDevelopment->GetPixmapBase());
    const XpSharedPtr<BfPixmap> display = m_displayInDevelopment;
    if (display && display->GetPixmapBase())
        BfResizePixmapNearestMasked(m_filled.get(), m_filledLength, display->GetPixmapBase(),
                                    preview->GetPixmapBase(), true);
    m_imageAvailable.store(true);
    // A preview late behind a finished full development does not make it
    // look as if it were running again.
    if (m_fullSlot.load() != kBfNoTransaction) {
        double progress = m_renderProgress.load();
        while (progress < 0.001 && !m_renderProgress.compare_exchange_weak(progress, 0.001)) {
        }
        m_developmentRunning.store(true);
    }
    post(kBfNotifyDisplayPixmapChanged, false, false);
    post(kBfNotifyCoarseImageComplete, false, true);

    if (GetDocumentType() == kBfDocumentTypeRaw) {
        BfVersionStack* stack = GetVersionStack();
        const XpSharedPtr<BfVersionData> active =
            stack ? stack->GetActiveVersion() : XpSharedPtr<BfVersionData>();
        if (active) {
            active->SetThumbnail(thumbnail->GetPixmapBase());
            post(kBfNotifyVersionThumbnail, false, true);
        }
    }
    post(kBfNotifyHistogramSource, false, false);
}

void BfDocument::refreshHistograms(bool final) {
    // Asked first without the lock: reading the whole display waits for
    // every tile copy running, so it is taken only when a refresh is due.
    if (!final && NowNs() - m_lastHistogramNs.load() < kHistogramIntervalNs) return;
    XpSingleLock guard(&m_bufferLock);
    const XpSharedPtr<BfPixmap> display = m_displayInDevelopment;
    if (!display || !dynamic_cast<const XpPixmapRGBA8*>(display->GetPixmapBase())) return;
    if (m_histogramFinal) return;
    const int64_t now = NowNs();
    if (!final && now - m_lastHistogramNs.load() < kHistogramIntervalNs) return;
    if (final) m_histogramFinal = true;
    m_lastHistogramNs.store(now);
    m_images[0].ComputeHistograms(display->GetPixmapBase());
    post(kBfNotifyHistogramSource, false, false);
}

// ---------------------------------------------------------------- tile copies

void BfDocument::CopyTileBitmap(XpPixmapBase* pixmap, int32_t rotation, QnPlanarSet* planes,
                                const QnRectT<int>* source, const QnRectT<int>* destination,
                                unsigned long warnings, const XpRectTemplate<long>* optional,
                                bool recordFilled) {
    XpSingleLock guard(&m_bufferLock);
    const XpRectTemplate<long> written =
        CopyTile(pixmap, rotation, planes, source, destination, warnings, optional,
                 recordFilled ? m_filled.get() : nullptr, recordFilled ? m_filledLength : 0);
    // Tiles never overlap, so their areas add up to the pixels delivered.
    if (recordFilled && !written.IsEmpty())
        m_filledPixels += int64_t(written.Width()) * written.Height();
    TransformForDisplay(pixmap, written);
}

void BfDocument::CopyBitmap(XpPixmapBase* pixmap, int32_t rotation, QnPlanarSet* planes,
                            const QnRectT<int>* source, const QnRectT<int>* destination,
                            unsigned long warnings, const XpRectTemplate<long>* optional) {
    const XpRectTemplate<long> written =
        CopyTile(pixmap, rotation, planes, source, destination, warnings, optional, nullptr, 0);
    TransformForDisplay(pixmap, written);
}

void BfDocument::CopyBitmapToThumbnail(XpPixmapBase* pixmap, QnPlanarSet* planes,
                                       const QnPointT<int>& sourceOrigin,
                                       const QnRectT<int>& destination, const QnRectT<int>& clip,
                                       unsigned long warnings) {
    if (!pixmap || !planes || !pixmap->GetData() || pixmap->GetBitsPerPixel(0) != 32) return;
    const QnPlanar* p[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    if (!p[0] || !p[1] || !p[2]) return;
    const long W = pixmap->GetWidth(), H = pixmap->GetHeight();
    const long top = std::max<long>(destination.top, 0), left = std::max<long>(destination.left, 0);
    const long bottom = std::min<long>({destination.bottom, clip.bottom, H});
    const long right = std::min<long>({destination.right, clip.right, W});
    long planeWidth = p[0]->width, planeHeight = p[0]->height;
    for (int i = 1; i < 3; ++i) {
        planeWidth = std::min<long>(planeWidth, p[i]->width);
        planeHeight = std::min<long>(planeHeight, p[i]->height);
    }
    const long sx0 = sourceOrigin.x + (left - destination.left);
    const long sy0 = sourceOrigin.y + (top - destination.top);
    if (sx0 < 0 || sy0 < 0) return;
    const long n = std::min(right - left, planeWidth - sx0);
    if (n <= 0) return;
    for (long y = top, sy = sy0; y < bottom && sy < planeHeight; ++y, ++sy) {
        BfConvertRow(p[0]->Row(int32_t(sy)) + sx0, p[1]->Row(int32_t(sy)) + sx0,
                     p[2]->Row(int32_t(sy)) + sx0, n, warnings,
                     pixmap->GetData() + (size_t(y) * size_t(W) + size_t(left)) * 4);
    }
}
