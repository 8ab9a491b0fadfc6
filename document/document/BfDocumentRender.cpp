// Whole-image renders: one synchronous development of the whole image into a
// pixel map of the output format, and the preview-sized copy of the display
// pixmap made when a version is edited.

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "document/document/BfDocument.h"
#include "document/document/BfWholeImageRender.h"
#include "document/pixmap/BfRgb8Pixmap.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfStringsManager.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/pixmap/XpPixmapTools.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

using vexo_quenor::IQnImage;
using vexo_quenor::QnPlanar;
using vexo_quenor::QnPlanarSet;
using vexo_quenor::QnRectT;
using vexo_quenor::QnUserParameter;

namespace {

struct Matrix {
    int32_t m[3][3];
};
constexpr Matrix kWideGamut = {{{7548, 47, 597}, {-41, 8385, -152}, {3, -134, 8323}}};
constexpr Matrix kAdobeRGB = {{{9790, -1855, 258}, {-1555, 10613, -867}, {-157, -272, 8620}}};
constexpr Matrix kSRGB = {{{14308, -6822, 706}, {-1555, 10613, -867}, {-96, -740, 9028}}};

const Matrix& MatrixFor(int32_t space) {
    return space == bfColorSpaceWideGamutRGB ? kWideGamut
           : space == bfColorSpaceAdobeRGB   ? kAdobeRGB
                                             : kSRGB;
}

// The three products of a row, shifted right by 13 with the sign kept. The
// wide-gamut red row is summed unsigned and saturates at 65535.
void LinearRow(const Matrix& m, int32_t space, int c, int32_t r, int32_t g, int32_t b,
               int64_t* out) {
    if (space == bfColorSpaceWideGamutRGB && c == 0) {
        const uint32_t sum =
            uint32_t(m.m[0][0] * r) + uint32_t(m.m[0][1] * g) + uint32_t(m.m[0][2] * b);
        *out = sum >= 536870912u ? 65535 : int64_t(sum >> 13);
        return;
    }
    *out = int64_t(m.m[c][0] * r + m.m[c][1] * g + m.m[c][2] * b) >> 13;
}

int32_t NormaliseSpace(int32_t space) {
    return space == bfColorSpaceAdobeRGB || space == bfColorSpaceWideGamutRGB ? space
                                                                              : bfColorSpaceSRGB;
}

// ---------------------------------------------------------------- output conversions

// Spans of interleaved 16-bit develop pixels (14 bits, gamma 2.2) into one
// output format. The 16-bit form may convert in place: each pixel is read
// whole before it is written.
void ToRGB16(const uint16_t* from, size_t count, int32_t colorSpace, uint8_t* out) {
    const int32_t space = NormaliseSpace(colorSpace);
    const XpImageIoGammaTables& tables = XpImageIoGammaTables::Get();
    const uint16_t* encode = space == bfColorSpaceSRGB ? tables.sRGBEncode : tables.gamma22Encode;
    const Matrix& m = MatrixFor(space);
    uint16_t* to = reinterpret_cast<uint16_t*>(out);
    for (size_t i = 0; i < count; ++i, from += 3, to += 3) {
        const int32_t r = tables.gamma22Decode[(from[0] & 0x3FFF) * 4];
        const int32_t g = tables.gamma22Decode[(from[1] & 0x3FFF) * 4];
        const int32_t b = tables.gamma22Decode[(from[2] & 0x3FFF) * 4];
        for (int c = 0; c < 3; ++c) {
            int64_t v;
            LinearRow(m, space, c, r, g, b, &v);
            to[c] = encode[std::clamp<int64_t>(v, 0, 65535)];
        }
    }
}

void ToYCbCr8(const uint16_t* from, size_t count, int32_t colorSpace, uint8_t* to) {
    const int32_t space = NormaliseSpace(colorSpace);
    const XpImageIoGammaTables& tables = XpImageIoGammaTables::Get();
    const uint16_t* encode = space == bfColorSpaceSRGB ? tables.sRGBEncode : tables.gamma22Encode;
    const Matrix& m = MatrixFor(space);
    for (size_t i = 0; i < count; ++i, from += 3, to += 3) {
        const int32_t r = tables.gamma22Decode[(from[0] & 0x3FFF) * 4];
        const int32_t g = tables.gamma22Decode[(from[1] & 0x3FFF) * 4];
        const int32_t b = tables.gamma22Decode[(from[2] & 0x3FFF) * 4];
        int64_t e[3];
        for (int c = 0; c < 3; ++c) {
            int64_t v;
            LinearRow(m, space, c, r, g, b, &v);
            if (v > 65535) v = 65535;
            // A negative value keeps its sign through the encoding.
            e[c] = v < 0 ? -int64_t(encode[std::min<int64_t>(-v, 65535)]) : int64_t(encode[v]);
        }
        const int64_t y = (2449 * e[0] + 4809 * e[1] + 934 * e[2]) >> 21;
        const int64_t cb = ((-1382 * e[0] - 2714 * e[1] + 4096 * e[2]) >> 21) + 128;
        const int64_t cr = ((4096 * e[0] - 3430 * e[1] - 666 * e[2]) >> 21) + 128;
        to[0] = uint8_t(std::clamp<int64_t>(y, 0, 255));
        to[1] = uint8_t(std::clamp<int64_t>(cb, 0, 255));
        to[2] = uint8_t(std::clamp<int64_t>(cr, 0, 255));
    }
}

void ToRGB8(const uint16_t* from, size_t count, int32_t colorSpace, uint8_t* to) {
    BfRgb8PixmapDetail::Convert(from, count, colorSpace, to, 3);
}

void ToRGBA8(const uint16_t* from, size_t count, int32_t colorSpace, uint8_t* to) {
    BfRgb8PixmapDetail::Convert(from, count, colorSpace, to, 4);
}

// The kept output of an earlier render (BfKeepRenderOutput).
std::mutex g_keptLock;
XpSharedPtr<XpPixmapBase> g_kept;

template <class Pixmap> XpSharedPtr<XpPixmapBase> MakeForOverwrite(long width, long height) {
    {
        std::lock_guard<std::mutex> lock(g_keptLock);
        if (g_kept && g_kept.use_count() == 1 && dynamic_cast<Pixmap*>(g_kept.get()) != nullptr &&
            g_kept->GetWidth() == width && g_kept->GetHeight() == height) {
            XpSharedPtr<XpPixmapBase> reused = g_kept;
            g_kept.reset();
            return reused;
        }
    }
    auto* made = new Pixmap();
    XpSharedPtr<XpPixmapBase> result(static_cast<XpPixmapBase*>(made));
    if (made->CreateForOverwrite(width, height) != kXpPixmapOk) result.reset();
    return result;
}

// An empty pixel map of the output format, every pixel of which its maker
// writes, and the conversion that fills it.
XpSharedPtr<XpPixmapBase> MakeOutput(int32_t format, long width, long height,
                                     BfRenderSpanConvert* convert) {
    switch (format) {
        case bfPixmapTypeRGB8:
            *convert = ToRGB8;
            return MakeForOverwrite<XpPixmapRGB8>(width, height);
        case bfPixmapTypeRGB16:
            *convert = ToRGB16;
            return MakeForOverwrite<XpPixmapRGB16>(width, height);
        case bfPixmapTypeYCbCr8:
            *convert = ToYCbCr8;
            return MakeForOverwrite<XpPixmapYCbCr8>(width, height);
        default:
            *convert = ToRGBA8;
            return MakeForOverwrite<XpPixmapRGBA8>(width, height);
    }
}

// The area of the union of the rectangles: bands between successive edges,
// each band's spans merged.
int64_t UnionArea(const std::vector<QnRectT<int>>& rects) {
    std::vector<int> edges;
    edges.reserve(rects.size() * 2);
    for (const QnRectT<int>& r : rects) {
        edges.push_back(r.top);
        edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    int64_t area = 0;
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        spans.clear();
        for (const QnRectT<int>& r : rects)
            if (r.top <= edges[i] && r.bottom >= edges[i + 1]) spans.emplace_back(r.left, r.right);
        std::sort(spans.begin(), spans.end());
        int64_t width = 0;
        int end = INT32_MIN;
        for (const auto& [left, right] : spans) {
            const int from = std::max(left, end);
            if (right > from) width += right - from;
            end = std::max(end, right);
        }
        area += width * int64_t(edges[i + 1] - edges[i]);
    }
    return area;
}

// ---------------------------------------------------------------- turned placement

constexpr long kTurnBand = 16;  // image rows placed together when turned

// Places `rows` converted rows of the picture (row k of the band at
// band + k x rowBytes, n pixels each), picture rows y.. from column x0,
// into a pixel map standing turned by `turn` quarter turns anticlockwise;
// W x H is the unturned picture. A quarter turn puts the band's rows side
// by side, so each pixel-map row receives a run of `rows` pixels at once.
template <size_t kBpp>
void PlaceTurnedOf(const uint8_t* band, size_t rowBytes, long rows, long n, long x0, long y,
                   int32_t turn, long W, long H, uint8_t* target) {
    const size_t TW = size_t((turn & 1) ? H : W);
    if (turn == 2) {
        // (x, y) stands at (W - 1 - x, H - 1 - y): each row reversed.
        for (long k = 0; k < rows; ++k) {
            const uint8_t* from = band + size_t(k) * rowBytes;
            uint8_t* to = target + (size_t(H - 1 - y - k) * TW + size_t(W - 1 - x0)) * kBpp;
            for (long i = 0; i < n; ++i)
                std::memcpy(to - size_t(i) * kBpp, from + size_t(i) * kBpp, kBpp);
        }
        return;
    }
    for (long i = 0; i < n; ++i) {
        const uint8_t* from = band + size_t(i) * kBpp;
        if (turn == 1) {
            // (x, y) stands at (y, W - 1 - x).
            uint8_t* to = target + (size_t(W - 1 - x0 - i) * TW + size_t(y)) * kBpp;
            for (long k = 0; k < rows; ++k)
                std::memcpy(to + size_t(k) * kBpp, from + size_t(k) * rowBytes, kBpp);
        } else {
            // (x, y) stands at (H - 1 - y, x): the band's rows right to left.
            uint8_t* to = target + (size_t(x0 + i) * TW + size_t(H - y - rows)) * kBpp;
            for (long k = 0; k < rows; ++k)
                std::memcpy(to + size_t(rows - 1 - k) * kBpp, from + size_t(k) * rowBytes, kBpp);
        }
    }
}

void PlaceTurned(size_t bytesPerPixel, const uint8_t* band, size_t rowBytes, long rows, long n,
                 long x0, long y, int32_t turn, long W, long H, uint8_t* target) {
    switch (bytesPerPixel) {
        case 3:
            return PlaceTurnedOf<3>(band, rowBytes, rows, n, x0, y, turn, W, H, target);
        case 4:
            return PlaceTurnedOf<4>(band, rowBytes, rows, n, x0, y, turn, W, H, target);
        default:
            return PlaceTurnedOf<6>(band, rowBytes, rows, n, x0, y, turn, W, H, target);
    }
}

// The picture a render of image with settings delivers at quality, unturned: at full size the
// settings' crop or the whole active area (a document's own crop does not apply to settings
// that do not crop), else the rough size of either.
QnRectT<int> RenderedRect(IQnImage* image, QnUserParameter& settings, int32_t quality) {
    QnRectT<int> crop;
    const bool cropped = settings.GetCrop(&crop);
    if (quality == vexo_quenor::kQnQualityFull) {
        if (cropped) return crop;
        QnRectT<int> area = image->GetImageRect(-1);
        return image->FromSensorRect(area);
    }
    const vexo_quenor::QnSizeT<int> size =
        cropped ? image->GetRoughSizeOfRect(crop) : image->GetRoughSize();
    return QnRectT<int>(0, 0, size.width, size.height);
}

size_t BytesPerPixel(int32_t format) {
    return format == bfPixmapTypeRGB16 ? 6 : format == bfPixmapTypeDisplay ? 4 : 3;
}

}  // namespace

XpSharedPtr<XpPixmapBase> BfConvertRender(const XpPixmapRGB16& develop, int32_t format,
                                          int32_t colorSpace) {
    if (!develop.GetData()) return XpSharedPtr<XpPixmapBase>();
    BfRenderSpanConvert convert = nullptr;
    XpSharedPtr<XpPixmapBase> result =
        MakeOutput(format, develop.GetWidth(), develop.GetHeight(), &convert);
    if (result)
        convert(reinterpret_cast<const uint16_t*>(develop.GetData()),
                size_t(develop.GetWidth()) * size_t(develop.GetHeight()), colorSpace,
                result->GetData());
    return result;
}

void BfKeepRenderOutput(const XpSharedPtr<XpPixmapBase>& pixmap) {
    XpSharedPtr<XpPixmapBase> previous;
    std::lock_guard<std::mutex> lock(g_keptLock);
    previous = g_kept;  // freed after the lock is let go
    g_kept = pixmap;
}

void BfDropRenderOutput() {
    XpSharedPtr<XpPixmapBase> previous;
    std::lock_guard<std::mutex> lock(g_keptLock);
    previous = g_kept;
    g_kept.reset();
}

// ---------------------------------------------------------------- the render's callback

BfDocumentQnRenderCallback::BfDocumentQnRenderCallback(const XpSharedPtr<XpPixmapBase>& target,
                                                       BfRenderSpanConvert convert,
                                                       int32_t colorSpace,
                                                       const XpSharedPtr<BfDocument>& document,
                                                       int32_t turn)
    : m_target(target),
      m_convert(convert),
      m_colorSpace(colorSpace),
      m_document(document),
      m_turn(turn >= 1 && turn <= 3 ? turn : 0) {}

BfDocumentQnRenderCallback::BfDocumentQnRenderCallback(IBfRenderRows* rows, long width, long height,
                                                       size_t bytesPerPixel,
                                                       BfRenderSpanConvert convert,
                                                       int32_t colorSpace,
                                                       const XpSharedPtr<BfDocument>& document)
    : m_rows(rows),
      m_width(width),
      m_height(height),
      m_bytesPerPixel(bytesPerPixel),
      m_convert(convert),
      m_colorSpace(colorSpace),
      m_document(document),
      m_turn(0) {}

BfDocumentQnRenderCallback::~BfDocumentQnRenderCallback() {
    m_document.reset();
    m_target.reset();
}

void BfDocumentQnRenderCallback::TileDone(int, int, QnPlanarSet* planes, QnRectT<int>* source,
                                          QnRectT<int>* destination) {
    if (!planes || !source || !destination) return;
    if (!m_rows && (!m_target || !m_target->GetData())) return;
    const QnPlanar* p[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    if (!p[0] || !p[1] || !p[2]) return;
    // Rows and columns advance together and stop at either rectangle's end,
    // at the picture's edge and at the planes' edge: nothing is written
    // outside the pixel map. dx + ox is the source column, dy + oy the row;
    // W x H is the unturned picture the pixel map holds.
    const long TW = m_rows ? m_width : m_target->GetWidth();
    const long TH = m_rows ? m_height : m_target->GetHeight();
    const long W = (m_turn & 1) ? TH : TW, H = (m_turn & 1) ? TW : TH;
    const long planeW = std::min({long(p[0]->width), long(p[1]->width), long(p[2]->width)});
    const long planeH = std::min({long(p[0]->height), long(p[1]->height), long(p[2]->height)});
    const long ox = long(source->left) - destination->left;
    const long oy = long(source->top) - destination->top;
    const long x0 = std::max({long(destination->left), 0L, -ox});
    const long x1 = std::min({long(destination->right), W, long(source->right) - ox, planeW - ox});
    const long y0 = std::max({long(destination->top), 0L, -oy});
    const long y1 = std::min({long(destination->bottom), H, long(source->bottom) - oy, planeH - oy});
    if (x0 >= x1 || y0 >= y1) return;

    // Tiles cover separate parts of the picture: they are written without a
    // lock, straight into the output format.
    const size_t n = size_t(x1 - x0);
    const size_t bytesPerPixel =
        m_rows ? m_bytesPerPixel : m_target->GetDataSize() / (size_t(TW) * size_t(TH));
    const auto interleave = [&](long dy, uint16_t* to) {
        const int32_t sy = int32_t(dy + oy);
        const uint16_t* r = p[0]->Row(sy) + (x0 + ox);
        const uint16_t* g = p[1]->Row(sy) + (x0 + ox);
        const uint16_t* b = p[2]->Row(sy) + (x0 + ox);
        for (size_t i = 0; i < n; ++i) {
            to[i * 3] = r[i];
            to[i * 3 + 1] = g[i];
            to[i * 3 + 2] = b[i];
        }
    };
    std::vector<uint16_t> row(m_convert ? n * 3 : 0);
    if (m_rows) {
        // Converted a row at a time and handed over while it is in the cache.
        std::vector<uint8_t> converted(n * bytesPerPixel);
        for (long dy = y0; dy < y1; ++dy) {
            uint16_t* interleaved = m_convert ? row.data() : reinterpret_cast<uint16_t*>(converted.data());
            interleave(dy, interleaved);
            if (m_convert) m_convert(interleaved, n, m_colorSpace, converted.data());
            m_rows->PutRow(x0, dy, long(n), converted.data());
        }
    } else if (m_turn == 0) {
        for (long dy = y0; dy < y1; ++dy) {
            uint8_t* to =
                m_target->GetData() + (size_t(dy) * size_t(W) + size_t(x0)) * bytesPerPixel;
            uint16_t* interleaved = m_convert ? row.data() : reinterpret_cast<uint16_t*>(to);
            interleave(dy, interleaved);
            if (m_convert) m_convert(interleaved, n, m_colorSpace, to);
        }
    } else {
        // Turned: a band of rows is converted as it comes and then placed
        // by the turn; converting pixel by pixel before or after the turn
        // gives the same bytes.
        const size_t rowBytes = n * bytesPerPixel;
        std::vector<uint8_t> band(size_t(kTurnBand) * rowBytes);
        for (long dy = y0; dy < y1; dy += kTurnBand) {
            const long rows = std::min(kTurnBand, y1 - dy);
            for (long k = 0; k < rows; ++k) {
                uint8_t* to = band.data() + size_t(k) * rowBytes;
                uint16_t* interleaved = m_convert ? row.data() : reinterpret_cast<uint16_t*>(to);
                interleave(dy + k, interleaved);
                if (m_convert) m_convert(interleaved, n, m_colorSpace, to);
            }
            PlaceTurned(bytesPerPixel, band.data(), rowBytes, rows, long(n), x0, dy, m_turn, W, H,
                        m_target->GetData());
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_delivered.emplace_back(int(x0), int(y0), int(x1), int(y1));
}

void BfDocumentQnRenderCallback::Progress(int, int, double fraction) {
    if (!m_document || m_document->GetDocumentType() != kBfDocumentTypeRaw ||
        !BfIsApplicationCreated())
        return;
    auto* notification = new BfNotificationProgress(
        XpSharedPtr<BfDocumentObject>(m_document), kBfNotifyWriteProgress, XpSharedPtr<BfObject>());
    notification->SetProgress(int32_t(fraction * 100.0));
    BfPostNotification(XpSharedPtr<BfNotification>(notification));
}

void BfDocumentQnRenderCallback::Error(int, int, int code) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_error == 0) m_error = code;
}

int32_t BfDocumentQnRenderCallback::GetError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_error;
}

bool BfDocumentQnRenderCallback::IsComplete() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_rows) return UnionArea(m_delivered) == int64_t(m_width) * m_height;
    return m_target && m_target->GetData() &&
           UnionArea(m_delivered) == int64_t(m_target->GetWidth()) * m_target->GetHeight();
}

// ---------------------------------------------------------------- renders

bool BfDocument::HoldSource(const XpSharedPtr<BfDocument>& document, IQnImage* image,
                            std::shared_lock<std::shared_mutex>& source) {
    // A document's source stays until its render's transaction is recorded,
    // where a change of the source finds it; a source on its way out, or
    // replaced since the caller took it, is not developed.
    if (!document) return true;
    source = std::shared_lock<std::shared_mutex>(document->m_sourceLock);
    return !document->m_sourceRetiring && image == document->m_source;
}

int32_t BfDocument::DevelopWhole(const XpSharedPtr<BfDocument>& document, IQnImage* image,
                                 QnUserParameter& settings, int32_t quality, int32_t format,
                                 BfDocumentQnRenderCallback& callback,
                                 std::shared_lock<std::shared_mutex>& source, SourceUse use) {
    vexo_quenor::QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = &callback;
    request.mode =
        int32_t(BfGetQnImageKindFromFormatCode(uint32_t(image->GetFormatCode()))) | quality;
    // 1024-pixel tiles: every executor holds one tile's work planes at a
    // time, and a quarter of a large tile's planes is what keeps a whole
    // render (the whole picture in the output format besides) near the
    // memory of a plain raw converter. The pixels do not depend on the tile
    // size, and at full size a 24-megapixel picture still gives every
    // executor several tiles.
    request.tileSelector = 1;
    request.focusX = 1;
    request.focusY = 1;
    request.allowFastPath = 1;
    request.ownsParameter = 0;
    request.releaseSource = use == SourceUse::kLastUse ? 1 : 0;
    settings.ToneCurve_R.GetTable(65536);
    settings.ToneCurve_G.GetTable(65536);
    settings.ToneCurve_B.GetTable(65536);
    settings.ToneCurve_Y.GetTable(65536);
    int id = kBfNoTransaction;
    const vexo_quenor::error code = vexo_quenor::QnDevelop(&request, &id);
    request.image = nullptr;
    request.userParameter = nullptr;
    if (code != vexo_quenor::kQnOk)
        return code == vexo_quenor::kQnErrNoMemory ? kBfErrorOutOfMemory : kBfErrorGeneric;
    // A picture for the screen (print preview, trimming) is stopped with the
    // display's developments; a picture for a file (a save, a batch) only by
    // the user's stop of that save, never by display work.
    std::atomic<int32_t>* slot = nullptr;
    if (document)
        slot = format == bfPixmapTypeDisplay ? &document->m_renderSlot
                                             : &document->m_outputRenderSlot;
    if (slot) slot->store(id);
    if (source.owns_lock()) source.unlock();
    const vexo_quenor::error waited = vexo_quenor::QnWait(id);
    if (slot && format != bfPixmapTypeDisplay) {
        int32_t expected = id;
        slot->compare_exchange_strong(expected, kBfNoTransaction);
    }
    // A failed, cancelled or partly delivered development gives no picture.
    const int32_t error = callback.GetError();
    if (error != 0 || waited != vexo_quenor::kQnOk || !callback.IsComplete()) {
        // A development that ended early without a failure of its own was
        // stopped: that is what the caller is told, not a lack of memory.
        if (error == vexo_quenor::kQnErrNoMemory) return kBfErrorOutOfMemory;
        if (error == 0 || error == vexo_quenor::kQnErrCancelled) return kXpImageErrStopped;
        return kBfErrorGeneric;
    }
    return 0;
}

bool BfDocument::RenderSize(IQnImage* image, const QnUserParameter& parameter, long* width,
                            long* height) {
    if (!image) return false;
    QnUserParameter settings(parameter);
    const QnRectT<int> rect = RenderedRect(image, settings, vexo_quenor::kQnQualityFull);
    *width = rect.Width();
    *height = rect.Height();
    return rect.Width() > 0 && rect.Height() > 0;
}

int32_t BfDocument::RenderToRows(const XpSharedPtr<BfDocument>& document, IQnImage* image,
                                 int32_t format, int32_t colorSpace, QnUserParameter* parameter,
                                 IBfRenderRows* rows, SourceUse use) {
    if (!image || !parameter || !rows) return kBfErrorGeneric;
    if (BfIsApplicationCreated())
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(document), kBfNotifyWriteProgress,
            XpSharedPtr<BfObject>(), false, true)));
    BfRenderSpanConvert convert = nullptr;
    switch (format) {
        case bfPixmapTypeRGB8: convert = ToRGB8; break;
        case bfPixmapTypeRGB16: convert = ToRGB16; break;
        case bfPixmapTypeYCbCr8: convert = ToYCbCr8; break;
        default: return kBfErrorGeneric;
    }
    std::shared_lock<std::shared_mutex> source;
    if (!HoldSource(document, image, source)) return kXpImageErrStopped;
    QnUserParameter settings(*parameter);
    const QnRectT<int> rect = RenderedRect(image, settings, vexo_quenor::kQnQualityFull);
    if (rect.Width() <= 0 || rect.Height() <= 0) return kBfErrorGeneric;
    BfDocumentQnRenderCallback callback(rows, rect.Width(), rect.Height(), BytesPerPixel(format),
                                        convert, colorSpace, document);
    return DevelopWhole(document, image, settings, vexo_quenor::kQnQualityFull, format, callback,
                        source, use);
}

XpSharedPtr<XpPixmapBase> BfDocument::RenderToPixmap(const XpSharedPtr<BfDocument>& document,
                                                     IQnImage* image, int32_t format,
                                                     int32_t colorSpace, double angle,
                                                     QnUserParameter* parameter, int32_t quality,
                                                     int32_t rotation, int32_t* status,
                                                     SourceUse use) {
    int32_t local = 0;
    if (!status) status = &local;
    *status = kBfErrorGeneric;
    XpSharedPtr<XpPixmapBase> empty;
    if (!image || !parameter) return empty;
    if (BfIsApplicationCreated())
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(document), kBfNotifyWriteProgress,
            XpSharedPtr<BfObject>(), false, true)));
    if (format != bfPixmapTypeRGB8 && format != bfPixmapTypeRGB16 && format != bfPixmapTypeYCbCr8 &&
        format != bfPixmapTypeDisplay)
        return empty;
    std::shared_lock<std::shared_mutex> source;
    if (!HoldSource(document, image, source)) {
        *status = kXpImageErrStopped;
        return empty;
    }

    // The engine gets a copy: the caller's parameter may be read elsewhere
    // while the tone tables are rebuilt.
    QnUserParameter settings(*parameter);
    const QnRectT<int> rect = RenderedRect(image, settings, quality);
    if (rect.Width() <= 0 || rect.Height() <= 0) return empty;

    // Each tile is converted into the output format on the engine's threads
    // and put where a quarter turn takes it, straight into the output. Only
    // a turn by an angle needs the whole picture first: it is collected at
    // 16 bits (already quarter-turned), turned, then converted.
    const int32_t turn = rotation >= 1 && rotation <= 3 ? rotation : 0;
    const bool angled = angle != 0.0;
    const long width = (turn & 1) ? rect.Height() : rect.Width();
    const long height = (turn & 1) ? rect.Width() : rect.Height();
    *status = kBfErrorOutOfMemory;
    BfRenderSpanConvert convert = nullptr;
    XpSharedPtr<XpPixmapBase> target = angled ? MakeForOverwrite<XpPixmapRGB16>(width, height)
                                              : MakeOutput(format, width, height, &convert);
    if (!target) return empty;
    BfDocumentQnRenderCallback callback(target, convert, colorSpace, document, turn);
    *status = DevelopWhole(document, image, settings, quality, format, callback, source, use);
    if (*status != 0) return empty;

    if (!angled) return target;
    *status = kBfErrorOutOfMemory;
    XpSharedPtr<XpPixmapRGB16> turned(target, XpSharedPtrDetail::tagDynamicCast{});
    target.reset();
    if (XpPixmapTools::RotatePixmap(turned.get(), angle) != kXpPixmapOk) return empty;

    XpSharedPtr<XpPixmapBase> result;
    if (format == bfPixmapTypeRGB16) {
        // Converted where it lies: no second full-size buffer.
        ToRGB16(reinterpret_cast<const uint16_t*>(turned->GetData()),
                size_t(turned->GetWidth()) * size_t(turned->GetHeight()), colorSpace,
                turned->GetData());
        result = turned;
    } else {
        result = BfConvertRender(*turned, format, colorSpace);
    }
    if (result) *status = 0;
    return result;
}

XpSharedPtr<XpPixmapBase> BfDocument::RenderToPixmapFull(const XpSharedPtr<BfDocument>& document,
                                                         IQnImage* image, int32_t format,
                                                         int32_t colorSpace, double angle,
                                                         QnUserParameter* parameter,
                                                         int32_t rotation, int32_t* status) {
    return RenderToPixmap(document, image, format, colorSpace, angle, parameter,
                          vexo_quenor::kQnQualityFull, rotation, status);
}

XpSharedPtr<XpPixmapBase> BfDocument::RenderWithDocumentParameters(
    const XpSharedPtr<BfDocument>& document, int32_t format, int32_t colorSpace, double angle,
    int32_t rotation, int32_t* status) {
    if (status) *status = kBfErrorGeneric;
    if (!document) return XpSharedPtr<XpPixmapBase>();
    document->LockRead();
    BfDevelopmentParameters parameters = document->m_images[0].GetDevelopmentParameters();
    document->UnlockRead();
    IQnImage* image = nullptr;
    {
        std::shared_lock<std::shared_mutex> source(document->m_sourceLock);
        image = document->m_source;
    }
    return RenderToPixmapFull(document, image, format, colorSpace, angle,
                              parameters.GetUserParameter(), rotation, status);
}

XpSharedPtr<XpPixmapBase> BfDocument::RenderWithParameters(const XpSharedPtr<BfDocument>& document,
                                                           IQnImage* image, int32_t format,
                                                           int32_t colorSpace,
                                                           QnUserParameter* parameter,
                                                           int32_t rotation, int32_t* status) {
    return RenderToPixmapFull(document, image, format, colorSpace, 0.0, parameter, rotation,
                              status);
}

void BfDocument::CancelOutputRender() {
    // The render waits for its transaction and then empties the slot itself:
    // until then a change of the source finds it there and waits for it too.
    const int32_t id = m_outputRenderSlot.load();
    if (id != kBfNoTransaction) vexo_quenor::QnCancelNoWait(id);
}

// ---------------------------------------------------------------- version preview

void BfVersionPreviewSize(long displayWidth, long displayHeight, long tagHeight, long tagWidth,
                          bool haveTag, long* width, long* height, long* madeHeight) {
    long w = 1616, h = 1080;
    if (haveTag) {
        h = tagHeight;
        w = tagWidth;
    }
    if (w <= 0 || h <= 0) {
        h = 1080;
        w = displayHeight > 0 ? long(double(displayWidth) * 1080.0 / double(displayHeight)) : 0;
    }
    long t = h;
    if (double(w) / double(h) > double(1.7f) && displayWidth > 0)
        t = displayHeight * w / displayWidth;
    *width = w;
    *height = h;
    *madeHeight = t;
}

XpSharedPtr<XpPixmapBase> BfDocument::MakeVersionPreview() {
    XpSharedPtr<XpPixmapBase> empty;
    const XpSharedPtr<BfPixmap> display =
        m_images[0].GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    if (!display || !display->GetPixmapBase()) return empty;
    display->RotateTo(0);
    const auto* pixels = dynamic_cast<const XpPixmapRGBA8*>(display->GetPixmapBase());
    if (!pixels || pixels->GetWidth() <= 0 || pixels->GetHeight() <= 0) return empty;

    bool haveTag = false;
    long tagHeight = 0, tagWidth = 0;
    if (const XpSharedPtr<XpTiffTagManager> tags = m_information.GetTagManager()) {
        if (const XpTiffTagIFD* makerNote = tags->GetMakerNoteIFD()) {
            haveTag = true;
            tagHeight = long(int32_t(makerNote->GetLong(0xB02C, false, 0)));
            tagWidth = long(int32_t(makerNote->GetLong(0xB02C, false, 1)));
        }
    }
    long w = 0, h = 0, t = 0;
    BfVersionPreviewSize(pixels->GetWidth(), pixels->GetHeight(), tagHeight, tagWidth, haveTag, &w,
                         &h, &t);
    if (w <= 0 || t <= 0) return empty;
    auto* preview = new XpPixmapRGBA8();
    XpSharedPtr<XpPixmapBase> result(static_cast<XpPixmapBase*>(preview));
    if (preview->Create(w, t) != kXpPixmapOk) return empty;
    if (XpPixmapTools::ResizePixmapTo(preview, pixels) != kXpPixmapOk) return empty;
    if (t != h && XpPixmapTools::CropPixmap(
                      preview, XpRectTemplate<long>(0, (t - h) / 2, w, (t + h) / 2)) != kXpPixmapOk)
        return empty;
    return result;
}
