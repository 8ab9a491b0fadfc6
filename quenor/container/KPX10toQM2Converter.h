#pragma once

// Converts a first-version KPX file into the engine's regular layout: a little-endian TIFF
// file of fixed size with the source's previews and EXIF facts, a private block of calibration
// tags (enciphered) worked out from the source's camera settings, and the raw stream decoded
// into 3888 x 2608 uncompressed 16-bit samples. The engine opens first-version files through it,
// and the KPX writer converts such a source before rewriting it.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "quenor/api/QnSaveServices.h"
#include "quenor/container/QnFirstVersionCalibration.h"

namespace vexo_quenor {

// Fixed offsets and sizes of the converted file.
inline constexpr uint32_t kKPX10PreviewStart = 1469;
inline constexpr uint32_t kKPX10PrivateIfd = 230734;
inline constexpr uint32_t kKPX10PrivateBlock = 230812;
inline constexpr uint32_t kKPX10PrivateBlockSize = 6472;
inline constexpr uint32_t kKPX10SubIfdB = 234704;
inline constexpr uint32_t kKPX10Reserved = 237284;
inline constexpr uint32_t kKPX10RawIfd = 254672;
inline constexpr uint32_t kKPX10RawStart = 254944;
inline constexpr uint32_t kKPX10FileSize = 20534752;
// Room for the two previews between their start and the private IFD.
inline constexpr uint32_t kKPX10PreviewRoom = kKPX10PrivateIfd - kKPX10PreviewStart;

// Reads the camera-settings block at offset. 0, or 4 when a magic, a sub-block tag or a
// sub-block length does not match.
error ReadKPX10CameraSettings(FILE* source, uint32_t offset, QnFirstVersionCameraSettings* out);

class KPX10toQM2Converter final : public IKPX10toQM2Converter {
public:
    // 0; 1 a missing stream or path, or a source that ends before its raw stream; 3 out of
    // memory; 4 a preview that cannot be read or does not fit, or a camera-settings block that
    // is not one; 7 the destination cannot be created or written. After a failure the
    // destination may hold part of a file, which the caller removes.
    error Convert(FILE* source, const char* destination) override;
};

// The converter to use: one made by an installed factory (tests install fakes), else this one.
std::unique_ptr<IKPX10toQM2Converter> QnMakeFirstVersionConverter();

}  // namespace vexo_quenor
