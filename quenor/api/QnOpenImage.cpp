#include "quenor/api/QnOpenImage.h"

#include <sys/types.h>

#include <cstring>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnJPEG.h"
#include "quenor/api/QnOpenKPX.h"
#include "quenor/container/QnTIFF.h"
#include "quenor/container/TIFFParser.h"

namespace vexo_quenor {

namespace {

// Reads at the stream's current position. A read past the end of the stream yields zero bytes
// and marks the reader failed, so every later comparison can be cut short.
class ByteReader {
public:
    explicit ByteReader(FILE* file) : file_(file) {}

    bool Ok() const { return ok_; }

    bool Seek(uint64_t position) {
        if (position > static_cast<uint64_t>(INT64_MAX) ||
            fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0)
            ok_ = false;
        return ok_;
    }
    bool Read(void* buffer, size_t size) {
        if (fread(buffer, 1, size, file_) != size) ok_ = false;
        return ok_;
    }
    uint16_t Be16() {
        uint8_t b[2] = {};
        Read(b, 2);
        return static_cast<uint16_t>((b[0] << 8) | b[1]);
    }
    uint16_t U16(bool little) {
        uint8_t b[2] = {};
        Read(b, 2);
        return little ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                      : static_cast<uint16_t>((b[0] << 8) | b[1]);
    }
    uint32_t U32(bool little) {
        uint8_t b[4] = {};
        Read(b, 4);
        if (little) {
            return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
        }
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }

    // The tag and the 4-byte value field of a 12-byte directory entry.
    struct Entry {
        uint16_t tag;
        uint32_t value;
    };
    Entry ReadEntry(bool little) {
        Entry e{};
        e.tag = U16(little);
        (void)U16(little);  // type
        (void)U32(little);  // count
        e.value = U32(little);
        return e;
    }
    // Reads up to count entries until one with tag; false when none has it or a read fails.
    bool FindEntry(uint16_t count, uint16_t tag, bool little, uint32_t* value) {
        for (uint32_t i = 0; i < count; ++i) {
            const Entry e = ReadEntry(little);
            if (!ok_) return false;
            if (e.tag == tag) {
                *value = e.value;
                return true;
            }
        }
        return false;
    }

private:
    FILE* file_;
    bool ok_ = true;
};

enum : uint16_t {
    kMarkerSOI = 0xFFD8,
    kMarkerAPP1 = 0xFFE1,
    kMarkerAPP2 = 0xFFE2,
    kTagExifIFD = 0x8769,
    kTagColorSpace = 0xA001,
};

// TIFF offsets inside the Exif segment count from here: start of image, marker, length and
// the six bytes "Exif\0\0".
constexpr uint64_t kExifTiffBase = 12;

// Whether the run of APP2 segments starting at position holds an ICC profile whose header is
// the Adobe RGB (1998) one. The first ICC_PROFILE segment decides. Each step moves forward by
// at least the marker's two bytes, so the walk ends at the end of the stream at the latest.
bool HasAdobeRGBProfile(ByteReader& in, uint64_t position) {
    static constexpr char kIccSignature[] = "ICC_PROFILE";
    if (!in.Seek(position) || in.Be16() != kMarkerAPP2 || !in.Ok()) return false;
    for (;;) {
        const uint16_t length = in.Be16();
        uint8_t identifier[12];
        if (!in.Read(identifier, sizeof(identifier))) return false;
        if (std::memcmp(identifier, kIccSignature, 11) == 0) {
            uint8_t chunk[2];
            uint8_t header[kQnAdobeRGBHeaderSize];
            if (!in.Read(chunk, sizeof(chunk)) || !in.Read(header, sizeof(header))) return false;
            return QnIsAdobeRGBProfileHeader(header, sizeof(header));
        }
        position += uint64_t{length} + 2;
        if (!in.Seek(position) || in.Be16() != kMarkerAPP2 || !in.Ok()) return false;
    }
}

}  // namespace

int32_t QnJPEGColorSpace(FILE* file) {
    if (file == nullptr) return kQnColorSpaceSRGB;
    ByteReader in(file);
    if (!in.Seek(0)) return kQnColorSpaceSRGB;
    if (in.Be16() != kMarkerSOI || in.Be16() != kMarkerAPP1) return kQnColorSpaceSRGB;
    const uint16_t app1Length = in.Be16();
    uint8_t exif[6];
    if (!in.Read(exif, sizeof(exif)) || std::memcmp(exif, "Exif\0", 5) != 0)
        return kQnColorSpaceSRGB;

    const bool little = in.Be16() == 0x4949;
    (void)in.Be16();  // 42
    const uint32_t ifd0 = in.U32(little);
    if (!in.Ok() || !in.Seek(kExifTiffBase + ifd0)) return kQnColorSpaceSRGB;
    uint32_t exifIfd = 0;
    if (!in.FindEntry(in.U16(little), kTagExifIFD, little, &exifIfd)) return kQnColorSpaceSRGB;
    if (!in.Seek(kExifTiffBase + exifIfd)) return kQnColorSpaceSRGB;
    const uint16_t count = in.U16(little);
    uint32_t colorSpace = 0;
    if (!in.Ok() || count == 0 || !in.FindEntry(count, kTagColorSpace, little, &colorSpace))
        return kQnColorSpaceSRGB;
    // The SHORT 0xFFFF sits left-aligned in the value field read as 32 bits.
    const uint32_t uncalibrated = little ? 0x0000FFFFu : 0xFFFF0000u;
    if (colorSpace != uncalibrated) return kQnColorSpaceSRGB;
    // The profile search starts at the byte after the APP1 segment.
    return HasAdobeRGBProfile(in, 4 + uint64_t{app1Length}) ? kQnColorSpaceAdobeRGB
                                                            : kQnColorSpaceUncalibrated;
}

error QnOpenImage(IQnImage** image, FILE* file, int kind) {
    if (image == nullptr) return kQnErrBadArgument;
    *image = nullptr;
    if (file == nullptr) return kQnErrBadArgument;
    try {
        switch (kind & kQnModeKindMask) {
            case kQnKindTIFF: {
                auto* tiff = new QnTIFF;
                *image = tiff;
                TIFFParser parser(file);
                return parser.Parse(tiff);
            }
            case kQnKindJPEG: {
                auto* jpeg = new QnJPEG;
                *image = jpeg;
                const int32_t colorSpace = QnJPEGColorSpace(file);
                rewind(file);
                jpeg->SetColorSpace(colorSpace);
                return kQnOk;
            }
            case kQnKindRaw:
                return QnOpenKPX(image, file);
            default:
                return kQnErrFormat;
        }
    } catch (...) {
        delete *image;
        *image = nullptr;
        return kQnErrNoMemory;
    }
}

QnUserParameter* QnReadSettings(FILE* file) {
    if (file == nullptr) return nullptr;
    try {
        return QnReadKPXSettings(file);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vexo_quenor
