/*
 * Settles how large a version's picture should be, has a renderer develop it, then cuts and
 * shrinks the result. KWMakeVersionPicture passes the size from KWVersionPictureSize both to the
 * renderer and to KWFitVersionPicture, so the two work towards the same target. Index 0 is treated
 * apart: it takes the image's preview size and is cropped to that shape, while other versions use
 * their own crop preview size and are not cropped here.
 */
#include "output/kpx/IKWVersionRenderer.h"

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace KPXWriter {

// Both outputs are written before anything is checked, so they must not be null, and they hold the
// default size when the image or version is missing.
void KWVersionPictureSize(vexo_quenor::IQnImage* image, int32_t index, int32_t* width,
                          int32_t* height) {
    *width = vexo_quenor::QnUserParameter::kDefaultPreviewWidth;
    *height = vexo_quenor::QnUserParameter::kDefaultPreviewHeight;
    if (image == nullptr) return;
    int32_t w = 0, h = 0;
    if (index == 0) {
        w = image->GetPreviewWidth();
        h = image->GetPreviewHeight();
    } else if (const vexo_quenor::QnUserParameter* v = image->GetVersion(index)) {
        vexo_quenor::QnSizeT<int> size;
        v->GetCropPreviewSize(&size);
        w = size.width;
        h = size.height;
    }
    // A missing or empty size (fixtures, "+" and copies of such versions carry 0 x 0) would
    // keep the whole developed raw, which no preview slot holds: the default size stands in.
    if (w > 0 && h > 0) {
        *width = w;
        *height = h;
    }
}

bool KWFitVersionPicture(KWPixmap& picture, int32_t index, int32_t targetWidth, int32_t targetHeight) {
    if (targetWidth <= 0 || targetHeight <= 0) {
        targetWidth = vexo_quenor::QnUserParameter::kDefaultPreviewWidth;
        targetHeight = vexo_quenor::QnUserParameter::kDefaultPreviewHeight;
    }
    const int32_t w = picture.GetWidth(), h = picture.GetHeight();
    if (w <= 0 || h <= 0) return false;
    if (index == 0) {
        vexo_quenor::QnRectT<int> cut(0, 0, w, h);
        // The wider shape loses columns, the taller one rows, equally on both sides. For 3000 x
        // 2000 and a target of 160 x 120, 18.75 exceeds 16.67: nw is 2666, left 167 and right
        // 2833. The 64-bit product keeps large sizes from overflowing.
        if (static_cast<float>(w) / targetWidth > static_cast<float>(h) / targetHeight) {
            const int32_t nw = static_cast<int32_t>(int64_t{h} * targetWidth / targetHeight);
            cut.left = (w - nw) / 2;
            cut.right = cut.left + nw;
        } else {
            const int32_t nh = static_cast<int32_t>(int64_t{w} * targetHeight / targetWidth);
            cut.top = (h - nh) / 2;
            cut.bottom = cut.top + nh;
        }
        if ((cut.Width() != w || cut.Height() != h) && !picture.Crop(cut)) return false;
    }
    // A picture below the target in both directions keeps its size.
    if (picture.GetWidth() >= targetWidth || picture.GetHeight() >= targetHeight) {
        vexo_quenor::QnRectT<int> own(0, 0, picture.GetWidth(), picture.GetHeight());
        own.AspectFillInto(vexo_quenor::QnRectT<int>(0, 0, targetWidth, targetHeight));
        if (own.Width() != picture.GetWidth() || own.Height() != picture.GetHeight()) {
            if (!picture.Resize(own.Width(), own.Height())) return false;
        }
    }
    return true;
}

// Gives null for a missing image or version, when the renderer delivers nothing, or when fitting
// fails.
std::unique_ptr<KWPixmap> KWMakeVersionPicture(IKWVersionRenderer& renderer,
                                               vexo_quenor::IQnImage* image, int32_t index) {
    const vexo_quenor::QnUserParameter* version = image != nullptr ? image->GetVersion(index) : nullptr;
    if (version == nullptr) return nullptr;
    int32_t width = 0, height = 0;
    KWVersionPictureSize(image, index, &width, &height);
    std::unique_ptr<KWPixmap> picture = renderer.RenderVersion(image, *version, width, height);
    if (picture == nullptr || !KWFitVersionPicture(*picture, index, width, height)) return nullptr;
    return picture;
}

}  // namespace KPXWriter
