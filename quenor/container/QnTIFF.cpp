/*
 * Loads the pixels of an uncompressed TIFF into the interleaved 16-bit RGB plane, strip by strip
 * through one reused buffer. Load needs the picture size and the Layout to be set beforehand; it
 * seeks to a strip, reads up to a full strip of bytes and passes the whole rows to ConvertRow.
 * ConvertRow brings the samples to 16 bits and writes a grey sample to three channels.
 */
#include "quenor/container/QnTIFF.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

namespace vexo_quenor {

namespace {

// One source row to plane samples: samples per pixel 1 (grey, spread to R, G, B) or 3.
void ConvertRow(const uint8_t* in, uint16_t* out, int32_t width, const QnTIFF::Layout& layout) {
    const uint32_t spp = layout.samplesPerPixel;
    const size_t samples = static_cast<size_t>(width) * spp;
    if (layout.bitsPerSample == 8) {
        if (spp == 3) {
            for (size_t k = 0; k < samples; ++k) out[k] = static_cast<uint16_t>(in[k] << 8);
        } else {
            for (size_t x = 0; x < samples; ++x, out += 3)
                out[0] = out[1] = out[2] = static_cast<uint16_t>(in[x] << 8);
        }
        return;
    }
    // Built from single bytes, so the result does not depend on the machine: 12 34 gives 0x1234 in
    // a big-endian file and 0x3412 in a little-endian one.
    auto sample = [&](size_t k) -> uint16_t {
        const uint8_t* b = in + 2 * k;
        return layout.bigEndian ? static_cast<uint16_t>((b[0] << 8) | b[1])
                                : static_cast<uint16_t>(b[0] | (b[1] << 8));
    };
    if (spp == 3) {
        for (size_t k = 0; k < samples; ++k) out[k] = sample(k);
    } else {
        for (size_t x = 0; x < samples; ++x, out += 3) out[0] = out[1] = out[2] = sample(x);
    }
}

}  // namespace

error QnTIFF::Load(FILE* stream) {
    if (stream == nullptr) return kQnErrMissingObject;
    const error allocated = AllocatePlane();
    if (allocated != kQnOk) return allocated;

    const Layout& layout = layout_;
    // A default Layout has 0 samples and 0 rows per strip; refusing it here also keeps rowBytes, a
    // divisor below, from being 0.
    const bool usable =
        (layout.samplesPerPixel == 1 || layout.samplesPerPixel == 3) &&
        (layout.bitsPerSample == 8 || layout.bitsPerSample == 16) && layout.rowsPerStrip > 0 &&
        layout.stripOffsets.size() >= layout.stripCount && width_ > 0 && height_ > 0;
    if (!usable) return kQnOk;  // nothing parsed: the plane stays 0

    // Both factors are bounded by the plane, which holds 3 x 2 bytes per pixel.
    const uint64_t rowBytes =
        uint64_t{layout.samplesPerPixel} * static_cast<uint64_t>(width_) * layout.bitsPerSample / 8;
    // RowsPerStrip may far exceed the picture: 0xFFFFFFFF with a height of 100 gives a buffer of
    // 100 rows.
    const uint64_t stripRows =
        std::min<uint64_t>(layout.rowsPerStrip, static_cast<uint64_t>(height_));
    const uint64_t bufferSize = stripRows * rowBytes;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]);
    if (!buffer) return kQnOk;  // the plane stays 0

    for (uint32_t i = 0; i < layout.stripCount; ++i) {
        const uint64_t firstRow = uint64_t{i} * layout.rowsPerStrip;
        if (firstRow >= static_cast<uint64_t>(height_)) break;
        const uint64_t offset = layout.stripOffsets[i];
        if (offset > static_cast<uint64_t>(INT64_MAX) ||
            fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0)
            continue;
        // A short read is accepted and only its complete rows are used. The last strip may be
        // asked for too much: with height 10 and 4 rows per strip, strip 2 starts at row 8 and the
        // loop stops after row 9.
        const size_t got = fread(buffer.get(), 1, bufferSize, stream);
        const uint64_t rows = got / rowBytes;
        for (uint64_t j = 0; j < rows && firstRow + j < static_cast<uint64_t>(height_); ++j) {
            ConvertRow(buffer.get() + j * rowBytes, plane_.Row(static_cast<int32_t>(firstRow + j)),
                       width_, layout);
        }
    }
    return kQnOk;
}

}  // namespace vexo_quenor
