#pragma once

// Camera-like TIFF structures for the quick property readers: IFD0, the Exif IFD and a maker
// note, each holding only what a recipe asks for, in either byte order; wrapped into a JPEG or
// written as a TIFF file. Also small patches of KPX fixtures (an entry of a known IFD).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/JoinBytes.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffIfdWriter.h"

namespace property_fixture {

using namespace vexo_quenor::fixture;

struct CameraRecipe {
    bool bigEndian = false;
    int orientation = 6;  // 0: no entry
    std::string model = "TQ-300";
    uint32_t modelCount = 0;  // 0: the text's length + 1
    std::string dateTime = "2021:03:04 05:06:07";
    std::string dateTaken = "2020:01:02 03:04:05";
    std::optional<std::string> lensModel;  // Exif 42036
    // TIFF files: IFD0's width and height (0: no entry), as LONG or SHORT.
    uint32_t width = 0;
    uint32_t height = 0;
    bool longSize = false;
    bool exif = true;
    bool makerNote = true;
    bool makerHeader = true;  // "VEXO DSC " and three NULs before the maker-note IFD
    std::vector<uint8_t> lensRecord;  // 0xB02A, BYTE; empty: no entry
    std::optional<uint32_t> lensId;   // 0xB027, LONG
    std::optional<uint32_t> rating;   // 0x2002, LONG
};

inline size_t Even(size_t n) { return (n + 1) & ~size_t{1}; }

// The TIFF block: header at 0, IFD0 at 8, then the Exif IFD and the maker note.
inline std::vector<uint8_t> BuildCameraTiff(const CameraRecipe& r) {
    const bool big = r.bigEndian;
    auto ifd0 = [&](uint32_t exifAt) {
        TiffIfdWriter ifd(big);
        if (r.width) {
            if (r.longSize) ifd.AddLongs(256, {r.width}); else ifd.AddShorts(256, {uint16_t(r.width)});
        }
        if (r.height) {
            if (r.longSize) ifd.AddLongs(257, {r.height}); else ifd.AddShorts(257, {uint16_t(r.height)});
        }
        if (!r.model.empty()) ifd.AddAscii(272, r.model, r.modelCount);
        if (r.orientation) ifd.AddShorts(274, {uint16_t(r.orientation)});
        if (!r.dateTime.empty()) ifd.AddAscii(306, r.dateTime, 20);
        if (r.exif) ifd.AddLongs(34665, {exifAt});
        return ifd;
    };
    auto maker = [&]() {
        TiffIfdWriter ifd(big);
        if (r.rating) ifd.AddLongs(0x2002, {*r.rating});
        if (r.lensId) ifd.AddLongs(0xB027, {*r.lensId});
        if (!r.lensRecord.empty()) ifd.AddBytes(0xB02A, kTypeByte, r.lensRecord);
        return ifd;
    };
    auto exif = [&](uint32_t makerAt, uint32_t makerSize) {
        TiffIfdWriter ifd(big);
        if (!r.dateTaken.empty()) ifd.AddAscii(36867, r.dateTaken, 20);
        if (r.makerNote) ifd.AddRawField(37500, kTypeUndefined, makerSize, makerAt);
        if (r.lensModel) ifd.AddAscii(42036, *r.lensModel);
        return ifd;
    };
    const size_t exifAt = Even(8 + ifd0(0).Size());
    const size_t makerAt = Even(exifAt + exif(0, 0).Size());
    const size_t header = r.makerHeader ? 12 : 0;
    const size_t makerSize = header + maker().Size();

    std::vector<uint8_t> b(8, 0);
    ByteWriter w(b, big);
    w.PutBytes(0, big ? "MM" : "II", 2);
    w.Put16(2, 42);
    w.Put32(4, 8);
    ifd0(uint32_t(exifAt)).WriteAt(b, 8, 0);
    if (r.exif) {
        exif(uint32_t(makerAt), uint32_t(makerSize)).WriteAt(b, exifAt, 0);
        if (r.makerNote) {
            if (r.makerHeader) w.PutBytes(makerAt, "VEXO DSC \0\0\0", 12);
            maker().WriteAt(b, makerAt + header, 0);
        }
    }
    return b;
}

inline std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& tiff) {
    const uint8_t name[6] = {'E', 'x', 'i', 'f', 0, 0};
    return JoinBytes({name, tiff});
}

inline std::vector<uint8_t> XmpSegment() {
    static const char kText[] =
        "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    return std::vector<uint8_t>(kText, kText + sizeof kText - 1);
}

// A width x height JPEG whose application segments are the given ones, in order.
inline std::vector<uint8_t> CameraJpeg(int width, int height, std::vector<JpegSegment> segments) {
    JpegFixtureRecipe wanted;
    wanted.width = width;
    wanted.height = height;
    wanted.quality = 80;
    wanted.segments = std::move(segments);
    return EncodeJpeg(wanted);
}

// The position of the 12-byte entry of tag in the IFD at ifd (little-endian files), or 0.
inline size_t FindEntry(const std::vector<uint8_t>& b, size_t ifd, uint16_t tag) {
    if (ifd + 2 > b.size()) return 0;
    const unsigned count = b[ifd] | (b[ifd + 1] << 8);
    for (unsigned i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (at + 12 > b.size()) return 0;
        if ((b[at] | (b[at + 1] << 8)) == tag) return at;
    }
    return 0;
}

inline uint32_t Get32LE(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

inline void Put32LE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace property_fixture
