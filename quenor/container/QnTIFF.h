#pragma once

// An uncompressed TIFF picture as a development source: its strips are read into one
// interleaved 16-bit RGB plane. TIFFParser fills the structure (size, sample layout, strips,
// colour space, orientation) before Load reads the pixels.
//
// Grey pictures (one sample per pixel) are spread to R = G = B; 8-bit samples are scaled by 256,
// 16-bit samples are taken in the file's byte order.

#include <cstdint>
#include <vector>

#include "quenor/container/QnPictureImage.h"

namespace vexo_quenor {

class QnTIFF final : public QnPictureImage {
public:
    int32_t GetFormatCode() override { return kQnFormatTIFF; }
    // Reads every strip into the plane. 1 without a stream; the plane allocation's code when
    // that fails. A strip that cannot be read leaves its rows 0.
    error Load(FILE* stream) override;
    // Stores nothing: the one parameter keeps its defaults.
    error AddVersion(const QnUserParameter*) override { return kQnOk; }

    // The structure as TIFFParser found it (and checked it: 1 or 3 samples of 8 or 16 bits,
    // at least one row per strip, one offset for every strip).
    struct Layout {
        uint32_t samplesPerPixel = 0;
        uint32_t bitsPerSample = 0;
        uint32_t rowsPerStrip = 0;
        uint32_t stripCount = 0;
        bool bigEndian = false;
        std::vector<uint64_t> stripOffsets;
    };
    void SetLayout(Layout layout) { layout_ = std::move(layout); }
    const Layout& GetLayout() const { return layout_; }

private:
    Layout layout_;
};

}  // namespace vexo_quenor
