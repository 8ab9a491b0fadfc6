/*
 * Builds small TIFF blocks in memory from a recipe, and can wrap one in a minimal JPEG. An IFD has
 * to store the offsets of others that come after it, so BuildExifTiff runs Fill twice: once to
 * measure every IFD, and again with the offsets that those sizes give. This works only because
 * both passes add the same entries. The remaining functions move whole files to and from byte
 * vectors.
 */
#include "tests/support/ExifFixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/TiffIfdWriter.h"

namespace imageio_fixture {

namespace {

using vexo_quenor::fixture::ByteWriter;
using vexo_quenor::fixture::TiffIfdWriter;

// Rounds up to an even offset, as TIFF wants its IFDs on word boundaries: 13 becomes 14, and 12
// stays 12.
size_t Even(size_t v) { return (v + 1) & ~size_t{1}; }

// Offsets from the TIFF header. IFD0 follows the 8-byte header directly; 0 means the part is
// absent or not yet placed.
struct Places {
    uint32_t ifd0 = 8, ifd1 = 0, exif = 0, interop = 0, gps = 0, maker = 0;
};

struct Writers {
    TiffIfdWriter ifd0, ifd1, exif, interop, gps, maker;
    explicit Writers(bool big) : ifd0(big), ifd1(big), exif(big), interop(big), gps(big), maker(big) {}
};

// Adds entries according to the recipe alone; p and makerSize change only the numbers stored in
// them. An entry that depended on an offset would make the second pass differ in size from the
// first and spoil the layout.
void Fill(const ExifRecipe& s, const Places& p, Writers& w, uint32_t makerSize) {
    namespace f = vexo_quenor::fixture;
    w.ifd0.AddLongs(256, {64});
    w.ifd0.AddLongs(257, {48});
    if (!s.model.empty()) w.ifd0.AddAscii(272, s.model);
    if (s.orientation) w.ifd0.AddShorts(274, {static_cast<uint16_t>(s.orientation)});
    if (!s.dateTime.empty()) w.ifd0.AddAscii(306, s.dateTime, s.dateTimeCount);
    if (s.exif) w.ifd0.AddRawField(34665, f::kTypeLong, 1, p.exif);
    if (s.gps) w.ifd0.AddRawField(34853, f::kTypeLong, 1, p.gps);

    if (s.ifd1) {
        w.ifd1.AddShorts(259, {6});
        if (s.ifd1Orientation) w.ifd1.AddShorts(274, {static_cast<uint16_t>(s.ifd1Orientation)});
        if (!s.ifd1DateTime.empty()) w.ifd1.AddAscii(306, s.ifd1DateTime, 20);
    }

    if (s.exif) {
        // Exposure time: the default 10/1250 is 1/125 second.
        if (s.exposure[1]) w.exif.AddRationals(33434, f::kTypeRational, {s.exposure[0], s.exposure[1]});
        if (!s.dateTimeOriginal.empty()) w.exif.AddAscii(36867, s.dateTimeOriginal, 20);
        w.exif.AddShorts(40961, {1});
        if (s.interop) w.exif.AddRawField(40965, f::kTypeLong, 1, p.interop);
        if (s.makerNote != MakerNote::kNone) {
            // A raw field, because the note's bytes are written separately at p.maker; its length
            // covers the maker header as well as the IFD.
            w.exif.AddRawField(37500, f::kTypeUndefined, makerSize, p.maker);
        }
        w.interop.AddAscii(kInteropIndexTag, "R98");
    }
    if (s.gps) w.gps.AddBytes(kGpsVersionTag, f::kTypeByte, {2, 2, 0, 0});

    w.maker.AddShorts(kMakerOnlyTag, {77});
    // Offset and length come straight from the recipe; no preview data is written there.
    if (s.preview) w.maker.AddRawField(0x2001, f::kTypeUndefined, s.previewLength, s.previewOffset);
    if (s.rating >= 0) w.maker.AddLongs(0x2002, {static_cast<uint32_t>(s.rating)});
    if (!s.makerDateCopy.empty()) {
        // Six marker bytes A0 to A5, then the date from byte 6, cut at 20 characters. A
        // 19-character date ends at byte 24 and the zeros after it terminate the text.
        std::vector<uint8_t> block(72, 0);
        for (size_t i = 0; i < 6; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
        std::memcpy(block.data() + 6, s.makerDateCopy.data(), std::min<size_t>(20, s.makerDateCopy.size()));
        w.maker.AddBytes(0x3000, f::kTypeUndefined, block);
    }
}

}  // namespace

std::vector<uint8_t> BuildExifTiff(const ExifRecipe& s) {
    const size_t header = (s.makerNote == MakerNote::kDsc || s.makerNote == MakerNote::kCam) ? 12 : 0;
    Places p;
    uint32_t makerSize = 0;
    // First pass for the sizes, second with the real places.
    for (int pass = 0; pass < 2; ++pass) {
        // Fresh writers in each pass, since Fill adds to whatever they already hold.
        Writers w(s.bigEndian);
        Fill(s, p, w, makerSize);
        Places next;
        size_t at = Even(8 + w.ifd0.Size());
        if (s.ifd1) {
            next.ifd1 = static_cast<uint32_t>(at);
            at = Even(at + w.ifd1.Size());
        }
        if (s.exif) {
            next.exif = static_cast<uint32_t>(at);
            at = Even(at + w.exif.Size());
            if (s.interop) {
                next.interop = static_cast<uint32_t>(at);
                at = Even(at + w.interop.Size());
            }
        }
        if (s.gps) {
            next.gps = static_cast<uint32_t>(at);
            at = Even(at + w.gps.Size());
        }
        if (s.makerNote != MakerNote::kNone) {
            next.maker = static_cast<uint32_t>(at);
            // Kept across the passes: Fill sees 0 in the first and the true length in the second.
            makerSize = static_cast<uint32_t>(header + w.maker.Size());
            at = Even(at + makerSize);
        }
        if (pass == 0) {
            p = next;
            continue;
        }
        std::vector<uint8_t> buf;
        ByteWriter bw(buf, s.bigEndian);
        bw.Put8(0, s.bigEndian ? 'M' : 'I');
        bw.Put8(1, s.bigEndian ? 'M' : 'I');
        bw.Put16(2, 42);
        bw.Put32(4, 8);
        // The last argument links to the next IFD. Without an IFD1 its place is 0, which ends the
        // chain.
        w.ifd0.WriteAt(buf, 8, p.ifd1);
        if (s.ifd1) w.ifd1.WriteAt(buf, p.ifd1, 0);
        if (s.exif) {
            w.exif.WriteAt(buf, p.exif, 0);
            if (s.interop) w.interop.WriteAt(buf, p.interop, 0);
        }
        if (s.gps) w.gps.WriteAt(buf, p.gps, 0);
        if (s.makerNote != MakerNote::kNone) {
            if (header) {
                const char* text = s.makerNote == MakerNote::kCam ? "VEXO CAM " : "VEXO DSC ";
                uint8_t h[12] = {};
                // The text is 9 characters long; the other 3 of the 12 bytes stay zero.
                std::memcpy(h, text, 9);
                bw.PutBytes(p.maker, h, 12);
            }
            w.maker.WriteAt(buf, p.maker + header, 0);
        }
        buf.resize(Even(buf.size()), 0);
        return buf;
    }
    // Not reached, as the second pass returns.
    return {};
}

// SOI 2, APP1 marker and length 4, "Exif" and two zeros 6: 12 in all, or 30 after an 18-byte APP0.
// Must stay in step with WrapInJpeg.
size_t JpegTiffOffset(bool app0First) { return 2 + (app0First ? 18 : 0) + 4 + 6; }

std::vector<uint8_t> WrapInJpeg(const std::vector<uint8_t>& tiff, bool app0First) {
    std::vector<uint8_t> out;
    out.reserve(JpegTiffOffset(app0First) + tiff.size() + 2);
    out.push_back(0xFF);
    out.push_back(0xD8);
    if (app0First) {
        const uint8_t app0[18] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        out.insert(out.end(), app0, app0 + 18);
    }
    // The segment length counts itself but not the marker, and is big-endian whatever the TIFF's
    // byte order. It has 16 bits, so the block may be at most 65527 bytes.
    const size_t length = 2 + 6 + tiff.size();
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), exif, exif + 6);
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace imageio_fixture
