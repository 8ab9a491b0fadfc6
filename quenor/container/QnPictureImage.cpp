/*
 * Gives a picture its pixel plane, shifts rectangles by the image origin, mirrors pixels in place
 * and recognises one ICC profile by its leading bytes. AllocatePlane needs the size set
 * beforehand, because it derives both the plane and the image rectangle from it. Mirroring and
 * allocation share a flag: a new plane clears it, a mirror sets it.
 */
#include "quenor/container/QnPictureImage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vexo_quenor {

namespace {

constexpr uint8_t kAdobeRGBHeader[kQnAdobeRGBHeaderSize] = {
    0x00, 0x00, 0x02, 0x30,                                                  // profile size 560
    0x41, 0x44, 0x42, 0x45,                                                  // CMM "ADBE"
    0x02, 0x10, 0x00, 0x00,                                                  // version 2.1.0
    0x6D, 0x6E, 0x74, 0x72,                                                  // "mntr"
    0x52, 0x47, 0x42, 0x20,                                                  // "RGB "
    0x58, 0x59, 0x5A, 0x20,                                                  // "XYZ "
    0x07, 0xD0, 0x00, 0x08, 0x00, 0x0B, 0x00, 0x13, 0x00, 0x37, 0x00, 0x27,  // 2000-08-11 19:55:39
    0x61, 0x63, 0x73, 0x70,                                                  // "acsp"
    0x41, 0x50, 0x50, 0x4C,                                                  // "APPL"
    0x00, 0x00, 0x00, 0x00,                                                  // flags
};

}  // namespace

bool QnIsAdobeRGBProfileHeader(const uint8_t* bytes, size_t size) {
    return bytes != nullptr && size >= kQnAdobeRGBHeaderSize &&
           std::memcmp(bytes, kAdobeRGBHeader, kQnAdobeRGBHeaderSize) == 0;
}

QnRectT<int> QnPictureImage::ToSensorRect(QnRectT<int>& rect) {
    // Changes the caller's rectangle as well as returning it. After AllocatePlane the image origin
    // is (0, 0), so the shift is zero.
    rect.Offset(imageRect_.left, imageRect_.top);
    return rect;
}

QnRectT<int> QnPictureImage::FromSensorRect(QnRectT<int>& rect) {
    rect.Offset(-imageRect_.left, -imageRect_.top);
    return rect;
}

void QnPictureImage::MirrorLeftRight() {
    // The flag makes a repeated call harmless; a second swap would undo the first.
    if (plane_.buffer == nullptr || mirrored_) return;
    mirrored_ = true;
    // The plane's width counts samples, three to a pixel. With 5 pixels, 0 swaps with 4 and 1 with
    // 3, while the middle one stays; each triple keeps its channel order.
    const int32_t pixels = plane_.width / 3;
    for (int32_t y = 0; y < plane_.height; ++y) {
        uint16_t* row = plane_.Row(y);
        for (int32_t left = 0, right = pixels - 1; left < right; ++left, --right)
            std::swap_ranges(row + 3 * left, row + 3 * left + 3, row + 3 * right);
    }
}

error QnPictureImage::AllocatePlane() {
    mirrored_ = false;
    imageRect_ = QnRectT<int>(0, 0, width_, height_);
    // Computed in 64 bits so the limit test sees the true product: a width of 715827882 still fits
    // in 32 bits, 715827883 does not.
    const int64_t samplesPerRow = int64_t{3} * width_;
    if (width_ < 0 || height_ < 0 || samplesPerRow > std::numeric_limits<int32_t>::max()) {
        plane_.Release();
        return kQnErrNoMemory;
    }
    return plane_.Allocate(static_cast<int32_t>(samplesPerRow), height_);
}

}  // namespace vexo_quenor
