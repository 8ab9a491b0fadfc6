/*
 * Develops one version of a raw image into an 8-bit RGB picture through the engine, and installs a
 * KPX writer that renders this way. RenderVersion starts a develop and blocks until it ends, while
 * the engine's callbacks fill the picture and pass progress on. They share the target, the colour
 * choice, the cancel flag and the transaction id as members, so a decoder can run only one render
 * at a time.
 */
#include "output/kpx/KWDecoder.h"

#include <algorithm>
#include <new>

#include "document/colour/KWOutputColour.h"
#include "output/kpx/KPXWriter.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/container/QnKPX.h"
#include "quenor/core/QnPlanar.h"

namespace KPXWriter {

using namespace vexo_quenor;

// The requested size is ignored: the picture takes the size of the version's crop, or of the whole
// image when none is set. Null stands for an empty rectangle, a failed start or a cancel.
std::unique_ptr<KWPixmap> KWDecoder::RenderVersion(IQnImage* image, const QnUserParameter& version,
                                                   int32_t width, int32_t height) {
    (void)width;
    (void)height;
    if (image == nullptr) return nullptr;
    QnUserParameter settings(version);
    QnRectT<int> crop;
    const QnRectT<int> rect = settings.GetCrop(&crop) ? crop : image->GetImageRect(0);
    auto picture = std::make_unique<KWPixmap>();
    if (rect.Width() <= 0 || rect.Height() <= 0 || !picture->Allocate(rect.Width(), rect.Height()))
        return nullptr;
    // Target, colour choice and cancel flag must be set before QnDevelop, because the callbacks
    // use them.
    target_ = picture.get();
    adobe_ = image->GetColorSpace() == 1;
    cancelled_ = false;

    QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = this;
    request.mode = kQnKindRaw | kQnQualityFull;
    request.tileSelector = 1;
    int id = -1;
    const error code = QnDevelop(&request, &id);
    request.image = nullptr;
    request.userParameter = nullptr;
    if (code != kQnOk) {
        target_ = nullptr;
        return nullptr;
    }
    // The id is stored before the flag is tested, while Progress sets the flag before it reads the
    // id, so a cancel arriving in between is still passed on.
    transaction_ = id;
    // A cancel that came before the id was known is passed on now.
    if (cancelled_) QnCancelNoWait(id);
    // Waits even after a cancel, since tiles are written into the picture through target_ until
    // the develop ends.
    QnWait(id);
    transaction_ = -1;
    target_ = nullptr;
    if (cancelled_) return nullptr;
    return picture;
}

void KWDecoder::TileDone(int, int, QnPlanarSet* planes, QnRectT<int>* source,
                         QnRectT<int>* destination) {
    KWPixmap* target = target_;
    if (planes == nullptr || source == nullptr || destination == nullptr || target == nullptr)
        return;
    const QnPlanar* channel[3];
    for (int c = 0; c < 3; ++c) {
        channel[c] = planes->GetPlane(c);
        if (channel[c] == nullptr) return;
    }
    // Rows and columns of both rectangles are walked together until either ends, and never past
    // the planes or the picture.
    int32_t rows = std::min(source->Height(), destination->Height());
    int32_t columns = std::min(source->Width(), destination->Width());
    for (int c = 0; c < 3; ++c) {
        rows = std::min(rows, channel[c]->height - source->top);
        columns = std::min(columns, channel[c]->width - source->left);
    }
    // A negative origin would address samples before the plane's start, so such a tile is dropped.
    if (source->left < 0 || source->top < 0) return;
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* in[3];
        for (int c = 0; c < 3; ++c) in[c] = channel[c]->Row(source->top + y) + source->left;
        for (int32_t x = 0; x < columns; ++x) {
            uint16_t r = 0, g = 0, b = 0;
            if (adobe_) {
                KWConvert16ToAdobeRGB8(in[0][x], in[1][x], in[2][x], &r, &g, &b);
            } else {
                KWConvert16ToSRGB8(in[0][x], in[1][x], in[2][x], &r, &g, &b);
            }
            target->SetPixel(destination->left + x, destination->top + y, static_cast<uint8_t>(r),
                             static_cast<uint8_t>(g), static_cast<uint8_t>(b));
        }
    }
}

// The lock lets one thread at a time into the progress callback. A false answer from it cancels
// the develop.
void KWDecoder::Progress(int, int, double fraction) {
    if (progress_ == nullptr || cancelled_) return;
    std::lock_guard<std::mutex> lock(progressLock_);
    if (!progress_->Progress(fraction)) {
        cancelled_ = true;
        const int id = transaction_.load();
        // A negative id means RenderVersion has not stored it yet; it then sends the cancel
        // itself.
        if (id >= 0) QnCancelNoWait(id);
    }
}

void KWDecoder::Error(int, int, int code) {
    lastError_ = code;
}

namespace {

// The writer QnSaveKPX makes: a KPX writer with its own engine renderer.
class EngineKPXWriter final : public IKPXWriter {
public:
    error Save(const char* destination, const char* source, const char* software, IQnImage* image,
               IQnSaveCallback* callback) override {
        // Only a raw image can be saved as KPX.
        if (dynamic_cast<QnKPX*>(image) == nullptr) return kQnErrMissingObject;
        return writer_.Save(destination, source, software, image, callback);
    }
    int32_t GetFileFailure() const override { return writer_.GetFileFailure(); }

private:
    // Must stay declared before writer_: the writer's destructor still calls its renderer, and
    // members are destroyed in reverse order.
    KWDecoder decoder_;
    CKPXWriter writer_{decoder_};
};

}  // namespace

void KWInstallKPXWriter() {
    // The factory yields null when the writer cannot be allocated.
    SetKPXWriterFactory([]() -> IKPXWriter* { return new (std::nothrow) EngineKPXWriter(); });
}

}  // namespace KPXWriter
