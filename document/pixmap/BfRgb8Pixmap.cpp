/*
 * Supplies the pixel loop behind GetRGB_8_Pixmap_Impl. The matrix and the encoding table are
 * chosen once per call from the colour space, then each pixel passes through them independently of
 * its neighbours.
 */
#include "document/pixmap/BfRgb8Pixmap.h"

#include "imageio/io/XpImageIo.h"

namespace {

// Each row below sums to 8192 give or take 1, so greys stay nearly neutral: 65535 in all three
// channels gives 65535, or 65527 where the sum is 8191.
struct Matrix {
    int32_t m[3][3];
};

// The Adobe RGB green row ends in -867 here, unlike the output conversions'
// -866; both stay as they are.
constexpr Matrix kWideGamut = {{{7548, 47, 597}, {-41, 8385, -152}, {3, -134, 8323}}};
constexpr Matrix kAdobeRGB = {{{9790, -1855, 258}, {-1555, 10613, -867}, {-157, -272, 8620}}};
constexpr Matrix kSRGB = {{{14308, -6822, 706}, {-1555, 10613, -867}, {-96, -740, 9028}}};

inline uint32_t Clamp(int32_t sum) {
    const int32_t v = sum >> 13;
    return uint32_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

}  // namespace

void BfRgb8PixmapDetail::Convert(const uint16_t* source, size_t count, int32_t colorSpace,
                                 uint8_t* out, int samplesOut) {
    const XpImageIoGammaTables& tables = XpImageIoGammaTables::Get();
    const uint16_t* decode = tables.gamma22Decode;
    const Matrix& m = colorSpace == bfColorSpaceWideGamutRGB ? kWideGamut
                      : colorSpace == bfColorSpaceAdobeRGB   ? kAdobeRGB
                                                             : kSRGB;
    const uint16_t* encode =
        colorSpace == bfColorSpaceWideGamutRGB || colorSpace == bfColorSpaceAdobeRGB
            ? tables.gamma22Encode
            : tables.sRGBEncode;
    for (size_t i = 0; i < count; ++i, source += 3, out += samplesOut) {
        // The mask bounds the table index; scaling by 4 spreads 14 bits over 16, so 16383 reads
        // entry 65532.
        const int32_t r = decode[(source[0] & 0x3FFF) * 4];
        const int32_t g = decode[(source[1] & 0x3FFF) * 4];
        const int32_t b = decode[(source[2] & 0x3FFF) * 4];
        // 65535 x 8385 and the like stay within 32 bits with every row.
        for (int c = 0; c < 3; ++c)
            out[c] = uint8_t(encode[Clamp(m.m[c][0] * r + m.m[c][1] * g + m.m[c][2] * b)] >> 8);
        // With three samples, out[3] would be the next pixel's first byte, or past the end after
        // the last pixel.
        if (samplesOut == 4) out[3] = 255;
    }
}
