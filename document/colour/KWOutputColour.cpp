/*
 * Converts one pixel at a time from the working space to 8-bit output. Each public function
 * fetches the shared tables, linearises its three inputs, then lets Convert apply one matrix and
 * one encoding curve. The 16-bit and 8-bit entry points differ only in how they index the linear
 * table, and from there on the arithmetic is all integer.
 */
#include "document/colour/KWOutputColour.h"

#include <cmath>

namespace {

// Each row yields one output channel from linear red, green and blue. The rows below sum to 8191,
// 8192 or 8193, about 1.0 in units of 1/8192, so a neutral grey stays neutral to within rounding.
struct Matrix {
    int32_t m[3][3];
};

// The Adobe RGB green row ends in -866 here; the document renderer's own
// matrix ends in -867. Both are kept as they are.
constexpr Matrix kAdobeRGB = {{{9790, -1855, 258}, {-1555, 10613, -866}, {-157, -272, 8620}}};
constexpr Matrix kSRGB = {{{14308, -6822, 706}, {-1555, 10613, -867}, {-96, -740, 9028}}};
constexpr Matrix kWideGamut = {{{7548, 47, 597}, {-41, 8385, -152}, {3, -134, 8323}}};

// All in single precision with the constants as written.
KWOutputTables* BuildTables() {
    auto* tables = new KWOutputTables;
    for (int32_t i = 0; i < 65536; ++i) {
        // Index 32768 is zero, so the lower half of the table stands for negative inputs, which
        // all linearise to 0.
        const float x = float(i - 32768) * (1.0f / 16384.0f);
        const float y = x > 0.0f ? std::pow(x, 2.19921875f) : 0.0f;
        float entry = std::trunc(y * 16384.0f);
        // Inputs above 16384 go past 1.0 and soon past int16_t: 16384 gives exactly 16384, while
        // 32767 gives about 75000 and is held at 32767.
        entry = entry < -32768.0f ? -32768.0f : entry > 32767.0f ? 32767.0f : entry;
        tables->linear[i] = int16_t(entry);

        // The index is scaled by about 1/65535, so u runs from 0 to 1 over the encoding tables.
        const float u = float(i) * 1.5259022e-05f;
        const float s =
            u > 0.0031308f ? 1.055f * std::pow(u, 0.41666666f) - 0.055f : float(i) * 0.00019714657f;
        const float g = std::pow(u, 0.45470694f);
        // Truncates instead of rounding and clamps before the cast, since converting an
        // out-of-range float to uint16_t is undefined.
        const auto clamp16 = [](float value) {
            const float t = std::trunc(value * 65535.0f);
            return uint16_t(t < 0.0f ? 0.0f : t > 65535.0f ? 65535.0f : t);
        };
        tables->srgb[i] = clamp16(s);
        tables->power[i] = clamp16(g);
    }
    return tables;
}

inline int32_t Channel(const int32_t row[3], int32_t r, int32_t g, int32_t b) {
    // The sum fits in 32 bits: inputs reach at most 32767 and the largest positive coefficients of
    // a row total 15014, giving about 492 million.
    const int32_t sum = row[0] * r + row[1] * g + row[2] * b;
    const int32_t shifted = sum >> 11;  // arithmetic: rounds toward minus infinity
    // The clamp keeps the result a valid index into a 65536-entry table. Full scale needs it:
    // 16384 on all channels with a row sum of 8192 shifts down to 65536, one past the end.
    return shifted < 0 ? 0 : shifted > 65535 ? 65535 : shifted;
}

// Out is the caller's variable type, 16 or 8 bits wide; the value is 0 to 255 either way, because
// the shift drops the low byte without rounding.
template <class Out>
void Convert(const KWOutputTables& t, const Matrix& matrix, const uint16_t* encode, int32_t r,
             int32_t g, int32_t b, Out* outRed, Out* outGreen, Out* outBlue) {
    *outRed = Out(encode[Channel(matrix.m[0], r, g, b)] >> 8);
    *outGreen = Out(encode[Channel(matrix.m[1], r, g, b)] >> 8);
    *outBlue = Out(encode[Channel(matrix.m[2], r, g, b)] >> 8);
    (void)t;
}

inline int32_t Linear16(const KWOutputTables& t, uint16_t v) {
    return t.linear[32768 + (v > 32767 ? 32767 : v)];
}

// Scales by 64 so that 255 becomes 16320, which is 255/256 of 16384; the highest index used is
// 49088, well inside the table.
inline int32_t Linear8(const KWOutputTables& t, uint8_t v) {
    return t.linear[32768 + 64 * v];
}

}  // namespace

const KWOutputTables& KWBuildOutputTables() {
    // Built exactly once; the static's guard publishes the finished tables.
    static const KWOutputTables* const tables = BuildTables();
    // The tables are never deleted, so the reference stays valid until the process ends.
    return *tables;
}

void KWConvert16ToAdobeRGB8(uint16_t red, uint16_t green, uint16_t blue, uint16_t* outRed,
                            uint16_t* outGreen, uint16_t* outBlue) {
    const KWOutputTables& t = KWBuildOutputTables();
    Convert(t, kAdobeRGB, t.power, Linear16(t, red), Linear16(t, green), Linear16(t, blue), outRed,
            outGreen, outBlue);
}

void KWConvert16ToSRGB8(uint16_t red, uint16_t green, uint16_t blue, uint16_t* outRed,
                        uint16_t* outGreen, uint16_t* outBlue) {
    const KWOutputTables& t = KWBuildOutputTables();
    Convert(t, kSRGB, t.srgb, Linear16(t, red), Linear16(t, green), Linear16(t, blue), outRed,
            outGreen, outBlue);
}

void KWConvertPixelToAdobeRGB8(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outRed,
                               uint8_t* outGreen, uint8_t* outBlue) {
    const KWOutputTables& t = KWBuildOutputTables();
    Convert(t, kAdobeRGB, t.power, Linear8(t, red), Linear8(t, green), Linear8(t, blue), outRed,
            outGreen, outBlue);
}

void KWConvertPixelToSRGB8(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outRed,
                           uint8_t* outGreen, uint8_t* outBlue) {
    const KWOutputTables& t = KWBuildOutputTables();
    Convert(t, kSRGB, t.srgb, Linear8(t, red), Linear8(t, green), Linear8(t, blue), outRed,
            outGreen, outBlue);
}

// Wide gamut shares the plain power curve with Adobe RGB; only the matrix differs.
void KWConvertPixelToWideGamutRGB8(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outRed,
                                   uint8_t* outGreen, uint8_t* outBlue) {
    const KWOutputTables& t = KWBuildOutputTables();
    Convert(t, kWideGamut, t.power, Linear8(t, red), Linear8(t, green), Linear8(t, blue), outRed,
            outGreen, outBlue);
}
