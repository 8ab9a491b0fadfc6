#pragma once

// Small JPEG files for test fixtures, encoded with libjpeg, with chosen application segments
// directly after the start of image, and the Exif and ICC payloads those segments carry.

#include <cstdint>
#include <optional>
#include <vector>

namespace vexo_quenor::fixture {

struct JpegSegment {
    int marker;                    // 0xE0 to 0xEF (APP0 to APP15)
    std::vector<uint8_t> payload;  // without marker and length
};

struct JpegFixtureRecipe {
    int width = 16;
    int height = 16;
    int components = 3;           // 3 RGB or 1 grey
    std::vector<uint8_t> pixels;  // width x height x components; empty: a gradient
    int quality = 100;
    bool jfif = false;  // an APP0 JFIF segment first, before the segments below
    std::vector<JpegSegment> segments;
};

std::vector<uint8_t> EncodeJpeg(const JpegFixtureRecipe& recipe);

// An Exif APP1 payload ("Exif\0\0" and a TIFF block) whose IFD0 links an Exif IFD, which holds
// ColorSpace (SHORT) when colorSpace is given.
std::vector<uint8_t> ExifPayload(bool bigEndian, std::optional<uint16_t> colorSpace);

// The 48 header bytes of the Adobe RGB (1998) ICC profile.
std::vector<uint8_t> AdobeRGBProfileHeader();
// A profile of size bytes whose header is the Adobe RGB (1998) one (the rest zero).
std::vector<uint8_t> AdobeRGBProfile(size_t size = 560);
// A profile of the same size whose header names another device (an sRGB-like one).
std::vector<uint8_t> OtherProfile(size_t size = 560);
// An APP2 payload "ICC_PROFILE\0", chunk 1 of 1, then the profile.
std::vector<uint8_t> IccPayload(const std::vector<uint8_t>& profile);

}  // namespace vexo_quenor::fixture
