#include "quenor/container/TIFFParser.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "quenor/container/QnTIFF.h"

namespace vexo_quenor {

namespace {

enum : uint16_t {
    kTagImageWidth = 0x0100,
    kTagImageLength = 0x0101,
    kTagBitsPerSample = 0x0102,
    kTagCompression = 0x0103,
    kTagStripOffsets = 0x0111,
    kTagOrientation = 0x0112,
    kTagSamplesPerPixel = 0x0115,
    kTagRowsPerStrip = 0x0116,
    kTagPlanarConfiguration = 0x011C,
    kTagExifIFD = 0x8769,
    kTagInterColorProfile = 0x8773,
    kTagColorSpace = 0xA001,
};

constexpr uint32_t kColorSpaceSRGB = 1;
constexpr uint32_t kColorSpaceUncalibrated = 0xFFFF;

// An absent tag reads as its TIFF 6.0 default.
uint32_t Unsigned(const TIFFTagParser::ITIFFIFD& ifd, uint16_t tag, uint32_t absent) {
    return ifd.HasTag(tag) ? static_cast<uint32_t>(ifd.GetInteger(tag, 0)) : absent;
}

// The strip offsets, SHORT or LONG. A value longer than the 4-byte field is fetched whole (its
// size checked against the file by GetData) and decoded here, instead of one read per strip.
bool ReadStripOffsets(const TIFFTagParser::ITIFFIFD& ifd, bool bigEndian, uint32_t strips,
                      std::vector<uint64_t>& offsets) {
    const uint32_t count = ifd.GetCount(kTagStripOffsets);
    if (count < strips) return false;
    std::vector<uint8_t> bytes;
    if (!ifd.GetData(kTagStripOffsets, bytes)) return false;
    try {
        offsets.assign(strips, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (bytes.size() <= 4) {
        // In-line (one LONG or up to two SHORTs): the typed getter reads it.
        for (uint32_t i = 0; i < strips; ++i)
            offsets[i] = static_cast<uint32_t>(ifd.GetInteger(kTagStripOffsets, i));
        return true;
    }
    const size_t unit = bytes.size() / count;
    if (unit != 2 && unit != 4) return false;
    for (uint32_t i = 0; i < strips; ++i) {
        const uint8_t* b = bytes.data() + static_cast<size_t>(i) * unit;
        uint32_t v = 0;
        for (size_t k = 0; k < unit; ++k) {
            const size_t shift = bigEndian ? 8 * (unit - 1 - k) : 8 * k;
            v |= static_cast<uint32_t>(b[k]) << shift;
        }
        offsets[i] = v;
    }
    return true;
}

}  // namespace

TIFFParser::TIFFParser(FILE* stream) : accessor_(stream) {
    tiff_.SetAccessor(&accessor_);
}

TIFFParser::~TIFFParser() = default;

error TIFFParser::Parse(QnTIFF* image) {
    if (image == nullptr) return kQnErrBadArgument;
    ifd0_ = tiff_.GetFirstIFD();
    if (!ifd0_ || ifd0_->GetEntryCount() == 0) return kQnErrFormat;
    const TIFFTagParser::ITIFFIFD& ifd0 = *ifd0_;

    const uint32_t orientation = Unsigned(ifd0, kTagOrientation, 1);
    if (orientation <= 9)
        image->SetOrientation(QnOrientationFromExif(static_cast<int32_t>(orientation)));

    const uint32_t width = Unsigned(ifd0, kTagImageWidth, 0);
    const uint32_t height = Unsigned(ifd0, kTagImageLength, 0);
    const uint32_t spp = Unsigned(ifd0, kTagSamplesPerPixel, 1);
    const uint32_t bits = Unsigned(ifd0, kTagBitsPerSample, 1);
    const uint32_t compression = Unsigned(ifd0, kTagCompression, 1);
    const uint32_t planar = Unsigned(ifd0, kTagPlanarConfiguration, 1);
    // RowsPerStrip absent: the whole picture in one strip.
    const uint32_t rowsPerStrip = Unsigned(ifd0, kTagRowsPerStrip, height);
    constexpr auto kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (width == 0 || height == 0 || width > kMax || height > kMax) return kQnErrFormat;
    if ((spp != 1 && spp != 3) || (bits != 8 && bits != 16)) return kQnErrFormat;
    // Compressed strips, or samples stored plane after plane, would be read as if interleaved.
    if (compression != 1 || (spp == 3 && planar != 1)) return kQnErrFormat;
    if (rowsPerStrip == 0) return kQnErrFormat;

    // Uncompressed samples are stored in the file: a picture larger than the whole file is
    // damaged, and would otherwise make the load allocate for samples that are not there.
    const uint64_t rowBytes = uint64_t{spp} * width * (bits / 8);
    if (rowBytes * height > accessor_.GetSize()) return kQnErrFormat;

    QnTIFF::Layout layout;
    layout.samplesPerPixel = spp;
    layout.bitsPerSample = bits;
    layout.rowsPerStrip = rowsPerStrip;
    layout.stripCount = static_cast<uint32_t>((uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip);
    layout.bigEndian = tiff_.GetEndian() == TIFFTagParser::kTIFFEndianBig;
    if (!ReadStripOffsets(ifd0, layout.bigEndian, layout.stripCount, layout.stripOffsets))
        return kQnErrFormat;
    image->SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    image->SetLayout(std::move(layout));

    // Colour space from the Exif IFD; without one (or without the tag) the picture is sRGB.
    if (!ifd0.HasTag(kTagExifIFD)) return kQnOk;
    exif_ = tiff_.GetIFD(ifd0.GetLong(kTagExifIFD, 0), 0);
    if (!exif_ || !exif_->HasTag(kTagColorSpace)) return kQnOk;
    const uint32_t colorSpace = static_cast<uint32_t>(exif_->GetInteger(kTagColorSpace, 0));
    if (colorSpace == kColorSpaceSRGB) {
        image->SetColorSpace(kQnColorSpaceSRGB);
    } else if (colorSpace == kColorSpaceUncalibrated) {
        std::vector<uint8_t> profile;
        if (ifd0.HasTag(kTagInterColorProfile) && ifd0.GetData(kTagInterColorProfile, profile)) {
            image->SetColorSpace(QnIsAdobeRGBProfileHeader(profile.data(), profile.size())
                                     ? kQnColorSpaceAdobeRGB
                                     : kQnColorSpaceUncalibrated);
        } else {
            image->SetColorSpace(kQnColorSpaceSRGB);
        }
    } else {
        image->SetColorSpace(kQnColorSpaceUnusable);
        return kQnErrFormat;
    }
    return kQnOk;
}

}  // namespace vexo_quenor
