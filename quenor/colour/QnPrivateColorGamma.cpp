/*
 * Fills three lookup tables with transfer curves and uses them to bring colours into the private
 * space. Both conversion paths decode to linear light, multiply by a 3x3 matrix in 1/8192 and
 * encode with the private curve; single colours travel as luma and differences, images as
 * interleaved RGB in and three planes out. The public conversions call BuildTables, then pass a
 * decode table and a matrix to a shared const worker. The workers read the tables without checking
 * them, so the build has to come first. After it the tables are only read, and threads can share
 * them without a lock.
 */
#include "quenor/colour/QnPrivateColorGamma.h"

#include <algorithm>
#include <cmath>

#include "quenor/core/QnPlanar.h"

namespace vexo_quenor {

namespace {

// Truncation of 16384 y, clamped to the 16-bit range.
std::int16_t ToEntry(float y) {
    const float scaled = std::trunc(16384.0f * y);
    if (!(scaled > -32768.0f)) return -32768;  // also NaN
    if (scaled > 32767.0f) return 32767;
    return static_cast<std::int16_t>(scaled);
}

int ClampI16(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }

// The process-wide instance is made while the program starts, before any
// engine thread exists.
[[maybe_unused]] const QnPrivateColorGamma& gStartupInstance = QnPrivateColorGamma::Instance();

}  // namespace

QnPrivateColorGamma& QnPrivateColorGamma::Instance() {
    static QnPrivateColorGamma instance;
    return instance;
}

QnPrivateColorGamma::QnPrivateColorGamma() { BuildTables(); }

QnPrivateColorGamma::~QnPrivateColorGamma() = default;

// The constructor already runs the build, so later calls normally just pass the once flag. Entry i
// belongs to the value i - 32768: i = 49152 is 16384, which makes x = 1.0.
void QnPrivateColorGamma::BuildTables() {
    std::call_once(once_, [this] {
        for (int i = 0; i < kTableSize; ++i) {
            const float a = static_cast<float>(i - 32768);
            const float x = a / 16384.0f;
            float s;
            // The factor is 1 / (16384 * 1.055) and the offset 0.055 / 1.055, so a goes into the
            // sRGB power segment unscaled. The segment starts at a = 663, the first integer above
            // 0.04045 * 16384.
            if (x > 0.04045f) {
                s = std::pow(a * 0.0000578532308281865f + 0.052132703363895416f, 2.4f);
            } else if (x >= -0.04045f) {
                s = a * 0.000004724083282781066f;
            } else {
                s = -std::pow(-a * 0.0000578532308281865f + 0.052132703363895416f, 2.4f);
            }
            // Only the sRGB table carries negative values; the other two hold 0 for x <= 0.
            // Decoding saturates: near x = 2.0 the sRGB curve gives about 4.95, which ToEntry
            // limits to 32767.
            srgbDecode_[i] = ToEntry(s);
            adobeDecode_[i] = ToEntry(x > 0.0f ? std::pow(x, 2.19921875f) : 0.0f);
            privateEncode_[i] = ToEntry(x > 0.0f ? std::pow(x, 0.45470693707466125f) : 0.0f);
        }
        built_.store(true, std::memory_order_release);
    });
}

bool QnPrivateColorGamma::IsBuilt() const { return built_.load(std::memory_order_acquire); }

// Clamping before adding the offset keeps every int inside the table: -32768 goes to slot 0, 0 to
// 32768 and 32767 to 65535.
int QnPrivateColorGamma::Index(int value) { return std::clamp(value, -32768, 32767) + 32768; }

int QnPrivateColorGamma::SrgbDecode(int value) {
    BuildTables();
    return srgbDecode_[Index(value)];
}

int QnPrivateColorGamma::AdobeDecode(int value) {
    BuildTables();
    return adobeDecode_[Index(value)];
}

int QnPrivateColorGamma::PrivateEncode(int value) {
    BuildTables();
    return privateEncode_[Index(value)];
}

QnYcc QnPrivateColorGamma::SrgbYccToPrivate(int y, int d1, int d2) {
    BuildTables();
    return YccToPrivate(srgbDecode_, kSrgbMatrix, y, d1, d2);
}

QnYcc QnPrivateColorGamma::AdobeYccToPrivate(int y, int d1, int d2) {
    BuildTables();
    return YccToPrivate(adobeDecode_, kAdobeMatrix, y, d1, d2);
}

QnYcc QnPrivateColorGamma::YccToPrivate(const std::int16_t* decode, const int* m, int y, int d1,
                                        int d2) const {
    const long long Y = y;
    const int R = ClampI16(Y + d1);
    const int B = ClampI16(Y + d2);
    // With y = 8192, d1 = 1000 and d2 = -1000, R is 9192 and B is 7192; the weighted sum 2581000
    // >> 13 is 315, so G is 7877.
    const int G = ClampI16(Y - ((4172LL * d1 + 1591LL * d2) >> 13));
    const long long r = decode[Index(R)];
    const long long g = decode[Index(G)];
    const long long b = decode[Index(B)];
    const long long lin[3] = {(m[0] * r + m[1] * g + m[2] * b) >> 13, (m[3] * r + m[4] * g + m[5] * b) >> 13,
                              (m[6] * r + m[7] * g + m[8] * b) >> 13};
    // Odd-symmetric encoding; arguments beyond the table use its last entry.
    long long enc[3];
    for (int c = 0; c < 3; ++c) {
        // Negative matrix terms or inputs can make a channel negative, and the encode table is 0
        // there, so the magnitude is looked up and the sign put back.
        const long long v = lin[c];
        enc[c] = v >= 0 ? privateEncode_[std::min<long long>(v, 32767) + 32768]
                        : -privateEncode_[std::min<long long>(-v, 32767) + 32768];
    }
    const long long L = kLumaWeights[0] * enc[0] + kLumaWeights[1] * enc[1] + kLumaWeights[2] * enc[2];
    QnYcc out;
    // 268435456 is 32768 * 8192, so the two limits take over exactly where L >> 13 would leave the
    // 16-bit range.
    if (L < -268435456LL) {
        out.y = -32768;
    } else if (L >= 268435456LL) {
        out.y = 32767;
    } else {
        out.y = static_cast<int>(L >> 13);
    }
    // Both differences use the luma before its clamp. Green is not returned; it follows from the
    // other values through the luma weights, which add up to 8192.
    out.d1 = ClampI16(enc[0] - (L >> 13));
    out.d2 = ClampI16(enc[2] - (L >> 13));
    return out;
}

void QnPrivateColorGamma::SrgbImageToPlanes(const std::uint16_t* rows, int width, int height,
                                            std::ptrdiff_t stride, QnPlanar* plane0, QnPlanar* plane1,
                                            QnPlanar* plane2) {
    BuildTables();
    ImageToPlanes(srgbDecode_, kSrgbMatrix, rows, width, height, stride, plane0, plane1, plane2);
}

void QnPrivateColorGamma::AdobeImageToPlanes(const std::uint16_t* rows, int width, int height,
                                             std::ptrdiff_t stride, QnPlanar* plane0, QnPlanar* plane1,
                                             QnPlanar* plane2) {
    BuildTables();
    ImageToPlanes(adobeDecode_, kAdobeMatrix, rows, width, height, stride, plane0, plane1, plane2);
}

void QnPrivateColorGamma::ThirdImageToPlanes(const std::uint16_t* rows, int width, int height,
                                             std::ptrdiff_t stride, QnPlanar* plane0, QnPlanar* plane1,
                                             QnPlanar* plane2) {
    BuildTables();
    ImageToPlanes(adobeDecode_, kThirdMatrix, rows, width, height, stride, plane0, plane1, plane2);
}

void QnPrivateColorGamma::ImageToPlanes(const std::int16_t* decode, const int* m, const std::uint16_t* rows,
                                        int width, int height, std::ptrdiff_t stride, QnPlanar* plane0,
                                        QnPlanar* plane1, QnPlanar* plane2) const {
    QnPlanar* planes[3] = {plane0, plane1, plane2};
    if (!rows || width <= 0 || height <= 0) return;
    // A stride shorter than a row of pixels would read the next row twice
    // over; such an image is refused.
    if (stride < static_cast<std::ptrdiff_t>(width) * 3 * static_cast<std::ptrdiff_t>(sizeof(std::uint16_t))) return;
    // The shared area starts at the first row and pixel; plane samples beyond it keep their old
    // contents.
    int w = width;
    int h = height;
    for (QnPlanar* p : planes) {
        // One missing or unallocated plane ends the call before anything is written to the others.
        if (!p || !p->buffer) return;
        w = std::min(w, p->width);
        h = std::min(h, p->height);
    }
    const auto encode = [this](long long v) -> std::uint16_t {
        // The planes are unsigned, so a negative channel becomes 0 here, whereas YccToPrivate
        // keeps its sign.
        if (v < 0) return 0;
        // The matrix can push a channel past 1.0: with kThirdMatrix, full red alone decodes to
        // 16381 and gives 17092, whose encoding exceeds 14 bits and is stored as 16383.
        return static_cast<std::uint16_t>(std::min<int>(16383, privateEncode_[std::min<long long>(v, 32767) + 32768]));
    };
    for (int yy = 0; yy < h; ++yy) {
        const std::uint16_t* src = reinterpret_cast<const std::uint16_t*>(
            reinterpret_cast<const std::uint8_t*>(rows) + static_cast<std::ptrdiff_t>(yy) * stride);
        std::uint16_t* out0 = plane0->Row(yy);
        std::uint16_t* out1 = plane1->Row(yy);
        std::uint16_t* out2 = plane2->Row(yy);
        for (int x = 0; x < w; ++x) {
            // Dropping two bits maps 0..65535 to 0..16383, the table's range from 0 to just under
            // 1.0, so the offset can be added without Index and its clamp.
            const long long r = decode[32768 + (src[3 * x] >> 2)];
            const long long g = decode[32768 + (src[3 * x + 1] >> 2)];
            const long long b = decode[32768 + (src[3 * x + 2] >> 2)];
            out0[x] = encode((m[0] * r + m[1] * g + m[2] * b) >> 13);
            out1[x] = encode((m[3] * r + m[4] * g + m[5] * b) >> 13);
            out2[x] = encode((m[6] * r + m[7] * g + m[8] * b) >> 13);
        }
    }
}

}  // namespace vexo_quenor
