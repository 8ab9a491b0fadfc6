#pragma once

// Small camera-like TIFF/EXIF structures for the tag tests: IFD0 and IFD1, an Exif IFD with
// interoperability IFD, a GPS IFD and a maker note in the maker's layout (a 12-byte header and
// an IFD with the preview pointer, the rating and the date block), in either byte order, and the
// same structure wrapped into a JPEG's APP1 segment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imageio_fixture {

enum class MakerNote {
    kNone,
    kDsc,      // "VEXO DSC " header
    kCam,      // "VEXO CAM " header
    kForeign,  // no header: an IFD right at the maker-note data
};

struct ExifRecipe {
    bool bigEndian = false;
    int orientation = 1;  // 0: no entry
    std::string model = "TQ-300";
    std::string dateTime = "2020:01:02 03:04:05";  // empty: no entry
    uint32_t dateTimeCount = 20;
    bool ifd1 = true;
    int ifd1Orientation = 1;  // 0: no entry
    std::string ifd1DateTime;  // empty: no entry
    bool exif = true;
    std::string dateTimeOriginal = "2019:12:31 23:59:58";  // empty: no entry
    uint32_t exposure[2] = {10, 1250};                     // denominator 0: no entry
    bool gps = true;
    bool interop = true;
    MakerNote makerNote = MakerNote::kDsc;
    int rating = 3;              // -1: no entry
    std::string makerDateCopy;   // empty: no 0x3000 block
    bool preview = true;         // 0x2001 entry
    uint32_t previewOffset = 0x100;
    uint32_t previewLength = 0x40;
};

// Tag only the maker note holds (a SHORT of value 77).
constexpr uint16_t kMakerOnlyTag = 0x1234;
// Tags of the GPS and interoperability IFDs the builder writes.
constexpr uint16_t kGpsVersionTag = 0x0000;
constexpr uint16_t kInteropIndexTag = 0x0001;

// The TIFF block: header at 0, every offset counted from there.
std::vector<uint8_t> BuildExifTiff(const ExifRecipe& recipe);

// SOI, an APP0 segment when asked, APP1 with "Exif" 00 00 and the block, then EOI.
std::vector<uint8_t> WrapInJpeg(const std::vector<uint8_t>& tiff, bool app0First);
// Where the TIFF header lies in WrapInJpeg's output.
size_t JpegTiffOffset(bool app0First);

// Whole-file helpers for the tests.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace imageio_fixture
