// Whole-image renders: one synchronous development of the whole image into a
// pixel map of the output format, and the preview-sized copy of the display
// pixmap made when a version is edited.

#include <algorithm>
#include <cstring>
#include <mutex>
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

}  // namespace

XpSharedPtr<XpPixmapBase> BfMakeRGB16Pixmap(const XpSharedPtr<XpPixmapRGB16>& source,
                                            int32_t colorSpace) {
    if (!source || !source->GetData()) return XpSharedPtr<XpPixmapBase>();
    const int32_t space = NormaliseSpace(colorSpace);
    auto* result = new XpPixmapRGB16();
    if (result->Create(source->GetWidth(), source->GetHeight()) != kXpPixmapOk) {
        delete result;
        return XpSharedPtr<XpPixmapBase>();
    }
    const XpImageIoGammaTables& tables = XpImageIoGammaTables::Get();
    const uint16_t* encode = space == bfColorSpaceSRGB ? tables.sRGBEncode : tables.gamma22Encode;
    const Matrix& m = MatrixFor(space);
    const size_t count = size_t(source->GetWidth()) * size_t(source->GetHeight());
    const uint16_t* from = reinterpret_cast<const uint16_t*>(source->GetData());
    uint16_t* to = reinterpret_cast<uint16_t*>(result->GetData());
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
    return XpSharedPtr<XpPixmapBase>(static_cast<XpPixmapBase*>(result));
}

XpSharedPtr<XpPixmapBase> BfMakeYCbCrPixmap(const XpSharedPtr<XpPixmapRGB16>& source,
                                            int32_t colorSpace) {
    if (!source || !source->GetData()) return XpSharedPtr<XpPixmapBase>();
    const int32_t space = NormaliseSpace(colorSpace);
    auto* result = new XpPixmapYCbCr8();
    if (result->Create(source->GetWidth(), source->GetHeight()) != kXpPixmapOk) {
        delete result;
        return XpSharedPtr<XpPixmapBase>();
    }
    const XpImageIoGammaTables& tables = XpImageIoGammaTables::Get();
    const uint16_t* encode = space == bfColorSpaceSRGB ? tables.sRGBEncode : tables.gamma22Encode;
    const Matrix& m = MatrixFor(space);
    const size_t count = size_t(source->GetWidth()) * size_t(source->GetHeight());
    const uint16_t* from = reinterpret_cast<const uint16_t*>(source->GetData());
    uint8_t* to = result->GetData();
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
    return XpSharedPtr<XpPixmapBase>(static_cast<XpPixmapBase*>(result));
}

// ---------------------------------------------------------------- the render's callback

BfDocumentQnRenderCallback::BfDocumentQnRenderCallback(const XpSharedPtr<XpPixmapRGB16>& pixmap,
                                                       const XpSharedPtr<BfDocument>& document)
    : m_pixmap(pixmap), m_document(document) {
    if (pixmap && pixmap->GetData())
        m_covered.assign(size_t(pixmap->GetWidth()) * size_t(pixmap->GetHeight()), 0);
}

BfDocumentQnRenderCallback::~BfDocumentQnRenderCallback() {
    m_document.reset();
    m_pixmap.reset();
}

void BfDocumentQnRenderCallback::TileDone(int, int, QnPlanarSet* planes, QnRectT<int>* source,
                                          QnRectT<int>* destination) {
    if (!planes || !source || !destination || !m_pixmap || !m_pixmap->GetData()) return;
    const QnPlanar* p[3] = {planes->GetPlane(0), planes->GetPlane(1), planes->GetPlane(2)};
    if (!p[0] || !p[1] || !p[2]) return;
    const long W = m_pixmap->GetWidth(), H = m_pixmap->GetHeight();
    uint16_t* data = reinterpret_cast<uint16_t*>(m_pixmap->GetData());
    // Rows and columns advance together and stop at either rectangle's end,
    // at the pixel map's edge and at the planes' edge: nothing is written
    // outside the pixel map.
    long count = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    for (long dy = destination->top, sy = source->top;
         dy < destination->bottom && sy < source->bottom; ++dy, ++sy) {
        if (dy < 0 || dy >= H || sy < 0 || sy >= p[0]->height || sy >= p[1]->height ||
            sy >= p[2]->height)
            continue;
        const uint16_t* r = p[0]->Row(int32_t(sy));
        const uint16_t* g = p[1]->Row(int32_t(sy));
        const uint16_t* b = p[2]->Row(int32_t(sy));
        for (long dx = destination->left, sx = source->left;
             dx < destination->right && sx < source->right; ++dx, ++sx) {
            if (dx < 0 || dx >= W || sx < 0 || sx >= p[0]->width || sx >= p[1]->width ||
                sx >= p[2]->width)
                continue;
            const size_t at = size_t(dy) * size_t(W) + size_t(dx);
            uint16_t* to = data + at * 3;
            to[0] = r[sx];
            to[1] = g[sx];
            to[2] = b[sx];
            if (!m_covered[at]) {
                m_covered[at] = 1;
                ++count;
            }
        }
    }
    m_coveredCount += count;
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
    return !m_covered.empty() && m_coveredCount == int64_t(m_covered.size());
}

// ---------------------------------------------------------------- renders

XpSharedPtr<XpPixmapBase> BfDocument::RenderToPixmap(const XpSharedPtr<BfDocument>& document,
                                                     IQnImage* image, int32_t format,
                                                     int32_t colorSpace, double angle,
                                                     QnUserParameter* parameter, int32_t quality,
                                                     int32_t rotation, int32_t* status) {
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

    // The engine gets a copy: the caller's parameter may be read elsewhere
    // while the tone tables are rebuilt.
    QnUserParameter settings(*parameter);
    QnRectT<int> crop;
    const bool cropped = settings.GetCrop(&crop);
    QnRectT<int> rect;
    if (quality == vexo_quenor::kQnQualityFull) {
        // The size of what the engine develops for these settings; a
        // document's own crop does not apply to settings that do not crop.
        if (cropped) {
            rect = crop;
        } else {
            QnRectT<int> area = image->GetImageRect(-1);
            rect = image->FromSensorRect(area);
        }
    } else {
        const vexo_quenor::QnSizeT<int> size =
            cropped ? image->GetRoughSizeOfRect(crop) : image->GetRoughSize();
        rect = QnRectT<int>(0, 0, size.width, size.height);
    }
    if (rect.Width() <= 0 || rect.Height() <= 0) return empty;

    *status = kBfErrorOutOfMemory;
    XpSharedPtr<XpPixmapRGB16> rendered(new XpPixmapRGB16());
    if (rendered->Create(rect.Width(), rect.Height()) != kXpPixmapOk) return empty;
    BfDocumentQnRenderCallback callback(rendered, document);

    vexo_quenor::QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = &callback;
    request.mode =
        int32_t(BfGetQnImageKindFromFormatCode(uint32_t(image->GetFormatCode()))) | quality;
    request.tileSelector = 0;
    request.focusX = 1;
    request.focusY = 1;
    request.allowFastPath = 1;
    request.ownsParameter = 0;
    settings.ToneCurve_R.GetTable(65536);
    settings.ToneCurve_G.GetTable(65536);
    settings.ToneCurve_B.GetTable(65536);
    settings.ToneCurve_Y.GetTable(65536);
    int id = kBfNoTransaction;
    const vexo_quenor::error code = vexo_quenor::QnDevelop(&request, &id);
    request.image = nullptr;
    request.userParameter = nullptr;
    if (code != vexo_quenor::kQnOk) {
        *status = code == vexo_quenor::kQnErrNoMemory ? kBfErrorOutOfMemory : kBfErrorGeneric;
        return empty;
    }
    // A picture for the screen (print preview, trimming) is stopped with the
    // display's developments; a picture for a file (a save, a batch) only by
    // the user's stop of that save, never by display work.
    std::atomic<int32_t>* slot = nullptr;
    if (document)
        slot = format == bfPixmapTypeDisplay ? &document->m_renderSlot
                                             : &document->m_outputRenderSlot;
    if (slot) slot->store(id);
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
        if (error == vexo_quenor::kQnErrNoMemory)
            *status = kBfErrorOutOfMemory;
        else if (error == 0 || error == vexo_quenor::kQnErrCancelled)
            *status = kXpImageErrStopped;
        else
            *status = kBfErrorGeneric;
        return empty;
    }

    XpSharedPtr<XpPixmapRGB16> turned = rendered;
    if (rotation >= 1 && rotation <= 3) {
        using namespace XpPixmapTools;
        XpPixmapRGB16* made = nullptr;
        if (rotation == 1)
            made = RotatePixmap(rendered.get(), RotateLeft90<XpPixmapRGB16>(), CopyRGBA());
        else if (rotation == 2)
            made = RotatePixmap(rendered.get(), RotateLeft180<XpPixmapRGB16>(), CopyRGBA());
        else
            made = RotatePixmap(rendered.get(), RotateRight90<XpPixmapRGB16>(), CopyRGBA());
        if (!made) return empty;
        turned = XpSharedPtr<XpPixmapRGB16>(made);
    }
    if (angle != 0.0 && XpPixmapTools::RotatePixmap(turned.get(), angle) != kXpPixmapOk)
        return empty;

    XpSharedPtr<XpPixmapBase> result;
    switch (format) {
        case bfPixmapTypeRGB8:
            result = GetRGB_8_Pixmap_Impl<XpPixmapRGB8>(turned, bfColorSpace(colorSpace));
            break;
        case bfPixmapTypeRGB16:
            result = BfMakeRGB16Pixmap(turned, colorSpace);
            break;
        case bfPixmapTypeYCbCr8:
            result = BfMakeYCbCrPixmap(turned, colorSpace);
            break;
        default:
            result = GetRGB_8_Pixmap_Impl<XpPixmapRGBA8>(turned, bfColorSpace(colorSpace));
            break;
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
    return RenderToPixmapFull(document, document->m_source, format, colorSpace, angle,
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
    const int32_t id = m_outputRenderSlot.exchange(kBfNoTransaction);
    // The render waits for its transaction itself; it only needs telling.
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
