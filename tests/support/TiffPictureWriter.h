#pragma once

// Small uncompressed strip TIFF pictures for test fixtures: either byte order, 1 or 3 samples
// of 8 or 16 bits, strips optionally stored out of order, and the tags that the picture reader
// looks at (Exif ColorSpace and date taken, ICC profile, orientation, compression, planar
// configuration).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo_quenor::fixture {

struct TiffPictureRecipe {
    bool bigEndian = false;
    uint32_t width = 8;
    uint32_t height = 8;
    uint16_t samplesPerPixel = 3;
    uint16_t bitsPerSample = 8;
    std::optional<uint32_t> rowsPerStrip = 16;  // nullopt: no RowsPerStrip tag
    // width x height x samplesPerPixel values, row by row; empty: TiffPictureSample.
    std::vector<uint16_t> samples;
    bool reverseStrips = false;                // the last strip first in the file
    std::optional<uint32_t> stripOffsetCount;  // fewer offsets than strips when set
    bool shortStripOffsets = false;            // StripOffsets as SHORT (else LONG)
    bool exif = false;                         // an Exif IFD linked from IFD0
    std::optional<uint16_t> colorSpace;        // Exif ColorSpace when exif is set
    std::string dateTimeOriginal;              // Exif DateTimeOriginal when exif is set and not empty
    std::vector<uint8_t> iccProfile;           // InterColorProfile (UNDEFINED) when not empty
    std::optional<uint16_t> orientation;
    std::optional<uint16_t> compression;
    std::optional<uint16_t> planarConfiguration;
    std::optional<uint32_t> declaredHeight;  // ImageLength other than the rows stored
    std::optional<uint16_t> photometric;     // PhotometricInterpretation (else 1 grey, 2 RGB)
    bool stripsAfterIfd = false;             // the IFDs first, the strips at the end of the file
};

// The default sample value at (x, y, c): distinct within a small picture and within range.
uint16_t TiffPictureSample(uint32_t x, uint32_t y, uint32_t c, uint16_t bitsPerSample);

std::vector<uint8_t> MakeTiffPicture(const TiffPictureRecipe& recipe);

}  // namespace vexo_quenor::fixture
