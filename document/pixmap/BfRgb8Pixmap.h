#pragma once
// A whole 16-bit RGB render (14 significant bits a sample, gamma 2.2) turned
// into an 8-bit RGB or RGBA pixel map of an output colour space: linearise
// through the gamma-2.2 decoding table, a 3 x 3 matrix in 1/8192 (the sum
// shifted right by 13 with the sign kept, clamped to 0..65535), encode (gamma
// 1/2.2 for Adobe and wide-gamut RGB, the sRGB curve otherwise) and keep the
// high byte. RGBA results are opaque.

#include <cstdint>

#include "document/colour/BfColorSpace.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/sync/XpSharedPtr.h"

namespace BfRgb8PixmapDetail {
// Converts count pixels; samplesOut is 3 or 4.
void Convert(const uint16_t* source, size_t count, int32_t colorSpace, uint8_t* out,
             int samplesOut);
}  // namespace BfRgb8PixmapDetail

// Made for XpPixmapRGB8 and XpPixmapRGBA8. An empty pointer for a missing or
// empty source, or when the result cannot be created.
template <class Result>
XpSharedPtr<XpPixmapBase> GetRGB_8_Pixmap_Impl(const XpSharedPtr<XpPixmapRGB16>& source,
                                               bfColorSpace colorSpace) {
    static_assert(sizeof(typename Result::sample_type) == 1, "8-bit results only");
    if (!source || !source->GetData()) return XpSharedPtr<XpPixmapBase>();
    Result* result = new Result();
    if (result->Create(source->GetWidth(), source->GetHeight()) != kXpPixmapOk) {
        delete result;
        return XpSharedPtr<XpPixmapBase>();
    }
    BfRgb8PixmapDetail::Convert(reinterpret_cast<const uint16_t*>(source->GetData()),
                                size_t(source->GetWidth()) * size_t(source->GetHeight()),
                                colorSpace, result->GetData(), Result::kSamplesPerPixel);
    return XpSharedPtr<XpPixmapBase>(static_cast<XpPixmapBase*>(result));
}
