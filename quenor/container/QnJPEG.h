#pragma once

// A JPEG picture as a development source: decoded by libjpeg into one interleaved 16-bit RGB
// plane (8-bit samples scaled by 256). The opener fills the colour-space code from the file's
// Exif and ICC data; the pixels are decoded by Load.

#include "quenor/container/QnPictureImage.h"

namespace vexo_quenor {

class QnJPEG final : public QnPictureImage {
public:
    int32_t GetFormatCode() override { return kQnFormatJPEG; }
    // Decodes the whole stream from its start. 4 when the data cannot be decoded, 3 when memory
    // runs out (for the plane or inside the decoder), 1 without a stream. On failure the
    // plane is released.
    error Load(FILE* stream) override;
    // The one parameter becomes a copy of the given one.
    error AddVersion(const QnUserParameter* parameter) override;
    // After a successful load: the stream ended before the picture did, so
    // its lower part is flat grey rather than the photograph.
    bool IsIncomplete() const { return incomplete_; }

private:
    bool incomplete_ = false;
};

}  // namespace vexo_quenor
