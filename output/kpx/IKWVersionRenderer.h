#pragma once

// How the KPX writer gets the picture of a development version: a whole-image render of the
// raw image with the version's settings into an 8-bit RGB picture. The document layer supplies
// the implementation (its whole-image renders); the writer only asks.

#include <cstdint>
#include <memory>

#include "output/kpx/KWPixmap.h"

namespace vexo_quenor {
class IQnImage;
class QnUserParameter;
}  // namespace vexo_quenor

namespace KPXWriter {

// Progress of one development, as a fraction from 0 to 1; false asks the development to stop.
class IKWProgressCallback {
public:
    virtual ~IKWProgressCallback() = default;
    virtual bool Progress(double fraction) = 0;
};

class IKWVersionRenderer {
public:
    virtual ~IKWVersionRenderer() = default;
    // Where the renders that follow report their progress (null: nowhere). A render whose
    // progress is answered with false stops and gives null.
    virtual void SetProgressCallback(IKWProgressCallback* progress) { (void)progress; }
    // The image developed with the settings, in the output colour space, at least `width` x
    // `height` pixels where the developed image has that many (the writer cuts and scales it
    // down itself). Null when the render fails or is cancelled.
    virtual std::unique_ptr<KWPixmap> RenderVersion(vexo_quenor::IQnImage* image,
                                                    const vexo_quenor::QnUserParameter& version,
                                                    int32_t width, int32_t height) = 0;
};

// The size a version's picture is stored at: the recorded size for version 0, the version's
// crop-preview size for the others; the default preview size (1616 x 1080) where that size is
// missing or empty.
void KWVersionPictureSize(vexo_quenor::IQnImage* image, int32_t index, int32_t* width,
                          int32_t* height);

// Brings a rendered picture to a target size: version 0 is first cut to the centred rectangle
// of the target's aspect ratio; then a picture at least as wide or as high as the target is
// scaled to the smallest rectangle of its own aspect ratio that covers the target. A smaller
// picture keeps its size. A target without a width or height is the default preview size.
// False when memory runs out.
bool KWFitVersionPicture(KWPixmap& picture, int32_t index, int32_t targetWidth,
                         int32_t targetHeight);

// Renders version `index` and fits it to its stored size; null when the render fails.
std::unique_ptr<KWPixmap> KWMakeVersionPicture(IKWVersionRenderer& renderer,
                                               vexo_quenor::IQnImage* image, int32_t index);

}  // namespace KPXWriter
