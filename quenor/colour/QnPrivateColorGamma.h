#pragma once

// Transfer curves of the engine's private output space and the conversions
// into it.
//
// The private space has primaries of its own and the curve x^(256 / 563).
// Developed looks arrive in an sRGB-type space (sRGB curve and primaries) or
// an Adobe RGB-type space (curve x^(563 / 256), Adobe RGB primaries). Tables
// are indexed by value + 32768; 16384 stands for 1.0.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vexo_quenor {

class QnPlanar;

// Luma and colour differences (red minus luma, blue minus luma).
struct QnYcc {
    int y = 0;
    int d1 = 0;
    int d2 = 0;
};

class QnPrivateColorGamma {
public:
    static constexpr int kTableSize = 65536;

    // Matrices in 1/8192: rows give R, G, B of the private space from R, G, B
    // of the source space.
    static constexpr int kSrgbMatrix[9] = {5042, 3234, -84, 748, 6845, 599, 115, 595, 7481};
    static constexpr int kAdobeMatrix[9] = {7049, 1230, -87, 1046, 6522, 624, 161, 228, 7803};
    static constexpr int kThirdMatrix[9] = {8548, -254, -100, -45, 8131, 107, 30, 19, 8142};

    // Luma weights of the private space, 1/8192.
    static constexpr int kLumaWeights[3] = {2449, 4809, 934};

    // The process-wide instance; its tables are built before it is returned.
    static QnPrivateColorGamma& Instance();

    QnPrivateColorGamma();
    virtual ~QnPrivateColorGamma();
    QnPrivateColorGamma(const QnPrivateColorGamma&) = delete;
    QnPrivateColorGamma& operator=(const QnPrivateColorGamma&) = delete;

    // Builds the three tables once; concurrent callers wait for the one build.
    void BuildTables();
    bool IsBuilt() const;

    // Luma-difference conversions of one colour into the private space:
    // the sRGB-type one for looks with colorSpace other than 1, the Adobe
    // RGB-type one for colorSpace 1.
    QnYcc SrgbYccToPrivate(int y, int d1, int d2);
    QnYcc AdobeYccToPrivate(int y, int d1, int d2);

    // 16-bit RGB images (interleaved R, G, B; width pixels, height rows,
    // stride bytes per row) to three 14-bit planes of the private space. The
    // area converted is the part the image and all three planes share.
    void SrgbImageToPlanes(const std::uint16_t* rows, int width, int height, std::ptrdiff_t stride,
                           QnPlanar* plane0, QnPlanar* plane1, QnPlanar* plane2);
    void AdobeImageToPlanes(const std::uint16_t* rows, int width, int height, std::ptrdiff_t stride,
                            QnPlanar* plane0, QnPlanar* plane1, QnPlanar* plane2);
    void ThirdImageToPlanes(const std::uint16_t* rows, int width, int height, std::ptrdiff_t stride,
                            QnPlanar* plane0, QnPlanar* plane1, QnPlanar* plane2);

    // Table entry for a value -32768..32767 (clamped).
    int SrgbDecode(int value);
    int AdobeDecode(int value);
    int PrivateEncode(int value);

private:
    static int Index(int value);
    QnYcc YccToPrivate(const std::int16_t* decode, const int* matrix, int y, int d1, int d2) const;
    void ImageToPlanes(const std::int16_t* decode, const int* matrix, const std::uint16_t* rows, int width,
                       int height, std::ptrdiff_t stride, QnPlanar* plane0, QnPlanar* plane1,
                       QnPlanar* plane2) const;

    std::int16_t srgbDecode_[kTableSize] = {};
    std::int16_t adobeDecode_[kTableSize] = {};
    std::int16_t privateEncode_[kTableSize] = {};
    std::once_flag once_;
    std::atomic<bool> built_{false};
};

}  // namespace vexo_quenor
