/*
 * Rewrites a KPX source as a file whose regions sit at fixed offsets. Source IFDs are read into
 * maps, the values they point at are copied out, and new IFDs are assembled in memory; only then
 * is the destination opened and written front to back without a seek, the raw samples last.
 * Nothing is patched afterwards, so each block must come out at exactly the size that the offsets
 * around it imply. Reads past the end of the source give zeros instead of errors, while the
 * previews, the camera settings and the raw offset have checks of their own.
 */
#include "quenor/container/KPX10toQM2Converter.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quenor/container/QnFirstVersionDecoder.h"
#include "quenor/container/QnPrivateBlockCipher.h"

namespace vexo_quenor {

namespace {

constexpr uint16_t kByte = 1;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kUndefined = 7;
constexpr uint16_t kSShort = 8;
constexpr uint16_t kSRational = 10;

// Apart from kMakerNoteCount these are file offsets, and each block is sized by the distance to
// the next one: 404 + 454 = 858, 858 + 359 = 1217, 1217 + 30 = 1247, and 1247 + 222 = 1469, which
// is kKPX10PreviewStart.
constexpr uint32_t kExifIfd = 404;
constexpr uint32_t kMakerNote = 858;
constexpr uint32_t kMakerNoteCount = 258;
constexpr uint32_t kInteropIfd = 1217;
constexpr uint32_t kIfd1 = 1247;
// The most entries a source IFD is read with; the real files have a few dozen.
constexpr uint32_t kMaxSourceEntries = 1024;

using Bytes = std::vector<uint8_t>;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads count bytes at offset; what the file does not have stays zero.
Bytes ReadAt(FILE* f, uint64_t offset, size_t count) {
    Bytes b(count, 0);
    // The 0x7FFFFFFF limit keeps the cast valid where long has 32 bits. An offset above it, a
    // failed seek or a short read leaves zeros in b, which has count bytes in every case, so
    // callers can index it without checking.
    if (count != 0 && offset <= 0x7FFFFFFF &&
        std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
        const size_t got = std::fread(b.data(), 1, count, f);
        (void)got;
    }
    return b;
}

// An IFD of the source: its entries by tag, each with its value field, and its next link.
struct SourceIfd {
    struct Entry {
        uint16_t type = 0;
        uint32_t count = 0;
        uint8_t field[4] = {};
    };
    std::map<uint16_t, Entry> entries;
    uint32_t next = 0;

    void Read(FILE* f, uint32_t offset) {
        const Bytes countBytes = ReadAt(f, offset, 2);
        const uint32_t count =
            std::min<uint32_t>(countBytes[0] | countBytes[1] << 8, kMaxSourceEntries);
        // One read takes the 12-byte entries and the 4-byte link behind them. An IFD past the end
        // of the file comes out with no entries and a zero link.
        const Bytes b = ReadAt(f, uint64_t{offset} + 2, size_t{count} * 12 + 4);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* p = &b[size_t{i} * 12];
            Entry e;
            e.type = static_cast<uint16_t>(p[2] | p[3] << 8);
            e.count = Get32(p + 4);
            std::memcpy(e.field, p + 8, 4);
            // emplace does not replace, so of two entries with the same tag the first one counts.
            entries.emplace(static_cast<uint16_t>(p[0] | p[1] << 8), e);
        }
        next = Get32(&b[size_t{count} * 12]);
    }
    // The value field as a number: a SHORT stands in its low two bytes.
    uint32_t Value(uint16_t tag) const {
        const auto it = entries.find(tag);
        if (it == entries.end()) return 0;
        const uint32_t v = Get32(it->second.field);
        return it->second.type == kShort || it->second.type == kSShort ? (v & 0xFFFFu) : v;
    }
    // The four bytes of the value field.
    Bytes Field(uint16_t tag) const {
        const auto it = entries.find(tag);
        if (it == entries.end()) return Bytes(4, 0);
        return Bytes(it->second.field, it->second.field + 4);
    }
};

// A text that runs from one offset up to the next, cut to max bytes.
Bytes TextBetween(FILE* f, uint32_t from, uint32_t to, size_t max) {
    // The 64-bit difference lets an end before the start come out negative and be clamped to no
    // text. With from 200, to 216 and max 28 the length is 16; with to 0, as for an absent tag, it
    // is 0.
    const int64_t length = std::clamp<int64_t>(int64_t{to} - from, 0, static_cast<int64_t>(max));
    return ReadAt(f, from, static_cast<size_t>(length));
}

Bytes Padded(Bytes b, size_t size) {
    b.resize(size, 0);
    return b;
}

// Builds one IFD block: the entries, then the values that do not fit a value field one after
// another, then zero bytes up to the block's size.
class IfdBlock {
public:
    // A value that stands in the value field (at most 4 bytes): a single SHORT in its low two
    // bytes, anything else as a 32-bit number.
    void Inline(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Entry e = Make(tag, type, count);
        e.value = value;
        entries_.push_back(std::move(e));
    }
    // A value field given byte by byte.
    void InlineBytes(uint16_t tag, uint16_t type, uint32_t count, Bytes bytes) {
        Entry e = Make(tag, type, count);
        e.data = std::move(bytes);
        // Build copies four bytes from a raw field, so shorter input such as the one byte of
        // 0xA300 is filled up with zeros here.
        e.data.resize(4, 0);
        e.rawField = true;
        entries_.push_back(std::move(e));
    }
    // A value stored behind the entries; its offset goes into the value field.
    void Data(uint16_t tag, uint16_t type, uint32_t count, Bytes bytes) {
        Entry e = Make(tag, type, count);
        e.data = std::move(bytes);
        e.behind = true;
        entries_.push_back(std::move(e));
    }
    // Lays the IFD out at offset into a block of blockSize bytes; empty when it does not fit.
    Bytes Build(uint32_t offset, uint32_t next, size_t blockSize) const {
        Bytes b(blockSize, 0);
        // Two bytes of entry count, 12 per entry and four for the next link. IFD0 has 15 entries,
        // so head is 186: its description lands at file offset 8 + 186 = 194 and the make 28 bytes
        // on, at 222.
        const size_t head = 2 + entries_.size() * 12 + 4;
        if (head > blockSize) return {};
        Put16(&b[0], static_cast<uint32_t>(entries_.size()));
        size_t values = head;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            uint8_t* p = &b[2 + i * 12];
            Put16(p, e.tag);
            Put16(p + 2, e.type);
            Put32(p + 4, e.count);
            if (e.behind) {
                // Checked before the copy, which would otherwise run past b. Values follow each
                // other without alignment, so one of odd length puts the next at an odd distance.
                if (values + e.data.size() > blockSize) return {};
                // The field takes a file offset, not a position in b, so Build must be given the
                // offset at which the block is later written.
                Put32(p + 8, offset + static_cast<uint32_t>(values));
                std::copy(e.data.begin(), e.data.end(),
                          b.begin() + static_cast<std::ptrdiff_t>(values));
                values += e.data.size();
            } else if (e.rawField) {
                std::copy_n(e.data.begin(), 4, p + 8);
            } else if ((e.type == kShort || e.type == kSShort) && e.count == 1) {
                Put16(p + 8, e.value);
            } else {
                Put32(p + 8, e.value);
            }
        }
        Put32(&b[2 + entries_.size() * 12], next);
        return b;
    }

private:
    // behind and rawField choose where the value comes from: data placed behind the entries, data
    // placed inside the value field, or, when neither is set, the number in value.
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        Bytes data;
        bool behind = false;
        bool rawField = false;
        uint32_t value = 0;
    };
    static Entry Make(uint16_t tag, uint16_t type, uint32_t count) {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.count = count;
        return e;
    }
    std::vector<Entry> entries_;
};

Bytes Shorts(const std::vector<uint16_t>& values) {
    Bytes b(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) Put16(&b[i * 2], values[i]);
    return b;
}

Bytes Rational(uint32_t numerator, uint32_t denominator) {
    Bytes b(8);
    Put32(&b[0], numerator);
    Put32(&b[4], denominator);
    return b;
}

// A sub-IFD of the private block from the calibration record.
Bytes BuildSubIfd(std::span<const QnFirstVersionEntry> list,
                  const QnFirstVersionCalibration& record, uint32_t offset, size_t size) {
    IfdBlock ifd;
    for (const QnFirstVersionEntry& e : list) {
        if (e.type == kShort || e.type == kSShort) {
            const std::vector<uint16_t>& v = record.Values(e.tag);
            // Up to two SHORTs fit the value field. Count 2 with the values 3 and 5 gives
            // 0x00050003, stored as the bytes 3, 0, 5, 0.
            if (e.count <= 2) {
                ifd.Inline(e.tag, e.type, e.count,
                           uint32_t{v[0]} | (e.count == 2 ? uint32_t{v[1]} << 16 : 0));
            } else {
                ifd.Data(e.tag, e.type, e.count, Shorts(v));
            }
        } else if (e.type == kLong) {
            ifd.Inline(e.tag, e.type, e.count, kKPX10SubIfdB);  // 0x74C0: the one look block
        } else if (e.type == kRational) {
            ifd.Data(e.tag, e.type, e.count, Rational(0, 0));
        } else {
            ifd.Data(e.tag, e.type, e.count, Padded({'N', 'o', 'n', 'e'}, e.count));
        }
    }
    return ifd.Build(offset, 0, size);
}

// What the source contributes, gathered before the destination is created. The fields make1 to
// date1 come from the source's second IFD, their namesakes without the digit from IFD0.
struct Sources {
    SourceIfd ifd0, exif, makerNote, ifd1;
    Bytes description, make, model, xres, yres, date;
    Bytes make1, model1, xres1, yres1, date1;
    Bytes exposureTime, fNumber, dateOriginal, dateDigitized, bitsPerPixel, bias, maxAperture,
        focalLength;
    Bytes preview, thumbnail;
    QnFirstVersionCameraSettings settings;
    uint32_t rawOffset = 0;
};

bool Write(FILE* out, const Bytes& b) {
    return b.empty() || std::fwrite(b.data(), 1, b.size(), out) == b.size();
}

}  // namespace

error ReadKPX10CameraSettings(FILE* source, uint32_t offset, QnFirstVersionCameraSettings* out) {
    const Bytes b = ReadAt(source, offset, 146);
    static constexpr uint8_t kHead[4] = {0x00, 'Z', 'L', 'D'};
    static constexpr uint8_t kWhiteBalance[8] = {0x00, 'W', 'B', 'G', 0x0C, 0, 0, 0};
    static constexpr uint8_t kRendering[8] = {0x00, 'R', 'I', 'F', 0x54, 0, 0, 0};
    // The heads stand at 0, 40 and 60. The second one is 8 bytes long and announces 12 bytes of
    // content (0x0C), which ends exactly at 60, where the third starts; the fixed indexes below
    // hold only for this arrangement.
    if (std::memcmp(&b[0], kHead, 4) != 0 || std::memcmp(&b[40], kWhiteBalance, 8) != 0 ||
        std::memcmp(&b[60], kRendering, 8) != 0) {
        return kQnErrFormat;
    }
    // Filled locally and copied out at the end, so *out keeps its old content when the block is
    // refused.
    QnFirstVersionCameraSettings s;
    s.gainScale = b[48];
    for (int i = 0; i < 4; ++i)
        s.gains[i] = static_cast<uint16_t>(b[52 + 2 * i] | b[53 + 2 * i] << 8);
    for (int i = 0; i < 3; ++i) s.adjust[i] = static_cast<int8_t>(b[69 + i]);
    s.colourByte = b[72];
    s.k = static_cast<int8_t>(b[74]);
    s.s = b[75];
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 2; ++j) {
            const size_t at = 76 + 4 * static_cast<size_t>(i) + 2 * static_cast<size_t>(j);
            s.presets[i][j] = static_cast<uint16_t>(b[at] | b[at + 1] << 8);
        }
    }
    s.c1 = b[142];
    s.c2 = static_cast<int8_t>(b[143]);
    *out = s;
    return kQnOk;
}

// An installed converter takes precedence. The fallback is allocated without throwing, so the
// result can be null, which KPXParser::ConvertFirstVersionFile tests for.
std::unique_ptr<IKPX10toQM2Converter> QnMakeFirstVersionConverter() {
    std::unique_ptr<IKPX10toQM2Converter> installed = CreateKPX10toQM2Converter();
    if (installed != nullptr) return installed;
    return std::unique_ptr<IKPX10toQM2Converter>(new (std::nothrow) KPX10toQM2Converter());
}

// Gathers the source values and builds the header blocks before the destination is opened, so a
// source refused in steps 1 to 3 leaves the destination untouched; after that, decoding and
// writing can still fail. Allocation failures in the vectors end as kQnErrNoMemory. The source's
// read position is moved and not restored, and the stream is not closed here.
error KPX10toQM2Converter::Convert(FILE* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return kQnErrMissingObject;
    try {
        // 1. The source's facts.
        if (std::fseek(source, 0, SEEK_END) != 0) return kQnErrMissingObject;
        const long end = std::ftell(source);
        if (end < 0) return kQnErrMissingObject;
        const uint64_t size = static_cast<uint64_t>(end);
        Sources s;
        // IFD0 is read at 8, right behind the TIFF header, without asking the header where it is.
        s.ifd0.Read(source, 8);
        const SourceIfd& i0 = s.ifd0;
        // The text's length comes from the distance to the next value, not from the entry's count,
        // so this relies on the texts and the x resolution lying in the file in tag order.
        s.description = Padded(TextBetween(source, i0.Value(270), i0.Value(271), 28), 28);
        s.make = Padded(TextBetween(source, i0.Value(271), i0.Value(272), 16), 24);
        s.model = Padded(TextBetween(source, i0.Value(272), i0.Value(282), 16), 24);
        s.xres = ReadAt(source, i0.Value(282), 8);
        s.yres = ReadAt(source, i0.Value(283), 8);
        s.date = ReadAt(source, i0.Value(306), 20);
        s.rawOffset = i0.Value(330);
        if (s.rawOffset > size) return kQnErrMissingObject;

        // The previews must be in the file and fit the room the layout has for them.
        const uint32_t previewOffset = i0.Value(513), previewLength = i0.Value(514);
        s.ifd1.Read(source, i0.next);
        const SourceIfd& i1 = s.ifd1;
        const uint32_t thumbOffset = i1.Value(513), thumbLength = i1.Value(514);
        // The sums are made in 64 bits, as two 32-bit numbers could wrap to a small one. The test
        // has to come before the reads, whose buffers take these lengths, and before the padding
        // size further down, an unsigned subtraction that relies on both previews fitting into
        // 229265 bytes.
        if (uint64_t{previewLength} + thumbLength > kKPX10PreviewRoom ||
            uint64_t{previewOffset} + previewLength > size ||
            uint64_t{thumbOffset} + thumbLength > size) {
            return kQnErrFormat;
        }
        s.preview = ReadAt(source, previewOffset, previewLength);
        s.thumbnail = ReadAt(source, thumbOffset, thumbLength);

        s.exif.Read(source, i0.Value(34665));
        const SourceIfd& ex = s.exif;
        s.exposureTime = ReadAt(source, ex.Value(0x829A), 8);
        s.fNumber = ReadAt(source, ex.Value(0x829D), 8);
        s.dateOriginal = ReadAt(source, ex.Value(0x9003), 20);
        s.dateDigitized = ReadAt(source, ex.Value(0x9004), 20);
        s.bitsPerPixel = ReadAt(source, ex.Value(0x9102), 8);
        s.bias = ReadAt(source, ex.Value(0x9204), 8);
        s.maxAperture = ReadAt(source, ex.Value(0x9205), 8);
        s.focalLength = ReadAt(source, ex.Value(0x920A), 8);
        // The maker note: a 12-byte header, then its IFD.
        if (ex.Value(0x927C) != 0) s.makerNote.Read(source, ex.Value(0x927C) + 12);
        if (const error e = ReadKPX10CameraSettings(source, i0.Value(50740), &s.settings);
            e != kQnOk)
            return e;
        s.make1 = Padded(TextBetween(source, i1.Value(271), i1.Value(272), 16), 24);
        s.model1 = Padded(TextBetween(source, i1.Value(272), i1.Value(282), 16), 24);
        s.xres1 = ReadAt(source, i1.Value(282), 8);
        s.yres1 = ReadAt(source, i1.Value(283), 8);
        s.date1 = ReadAt(source, i1.Value(306), 20);

        // About 20 MB, taken before the destination exists so that a shortage leaves no partial
        // file.
        std::unique_ptr<uint16_t[]> raw(new (std::nothrow) uint16_t[kQnFirstVersionRawSamples]);
        if (raw == nullptr) return kQnErrNoMemory;

        // 2. The blocks of the header region.
        IfdBlock ifd0;
        ifd0.Inline(254, kLong, 1, 1);
        ifd0.Inline(259, kShort, 1, i0.Value(259));
        ifd0.Data(270, kAscii, 28, s.description);
        ifd0.Data(271, kAscii, 24, s.make);
        ifd0.Data(272, kAscii, 24, s.model);
        ifd0.Inline(274, kShort, 1, i0.Value(274));
        ifd0.Data(282, kRational, 1, s.xres);
        ifd0.Data(283, kRational, 1, s.yres);
        ifd0.Inline(296, kShort, 1, i0.Value(296));
        ifd0.Data(306, kAscii, 20, s.date);
        ifd0.Inline(330, kLong, 1, kKPX10RawIfd);
        ifd0.Inline(513, kLong, 1, kKPX10PreviewStart);
        ifd0.Inline(514, kLong, 1, previewLength);
        ifd0.Inline(34665, kLong, 1, kExifIfd);
        // Typed as four BYTEs, yet the value field holds the private IFD's offset as a 32-bit
        // number; the parser fetches it with GetValueOffset.
        ifd0.Inline(50740, kByte, 4, kKPX10PrivateIfd);
        Bytes header = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const Bytes ifd0Block = ifd0.Build(8, kIfd1, kExifIfd - 8);

        IfdBlock exif;
        exif.Data(0x829A, kRational, 1, s.exposureTime);
        exif.Data(0x829D, kRational, 1, s.fNumber);
        exif.Inline(0x8822, kShort, 1, ex.Value(0x8822));
        exif.Inline(0x8827, kShort, 1, ex.Value(0x8827));
        exif.InlineBytes(0x9000, kUndefined, 4, ex.Field(0x9000));
        exif.Data(0x9003, kAscii, 20, s.dateOriginal);
        exif.Data(0x9004, kAscii, 20, s.dateDigitized);
        exif.InlineBytes(0x9101, kUndefined, 4, ex.Field(0x9101));
        exif.Data(0x9102, kRational, 1, s.bitsPerPixel);
        exif.Data(0x9204, kSRational, 1, s.bias);
        exif.Data(0x9205, kRational, 1, s.maxAperture);
        for (uint16_t tag : {0x9207, 0x9208, 0x9209}) exif.Inline(tag, kShort, 1, ex.Value(tag));
        exif.Data(0x920A, kRational, 1, s.focalLength);
        // The note is a separate block right behind this one, so its offset is given by hand
        // instead of going through Data.
        exif.Inline(0x927C, kUndefined, kMakerNoteCount, kMakerNote);
        exif.InlineBytes(0xA000, kUndefined, 4, ex.Field(0xA000));
        exif.Inline(0xA001, kShort, 1, ex.Value(0xA001));
        exif.Inline(0xA002, kLong, 1, 640);
        exif.Inline(0xA003, kLong, 1, 480);
        exif.Inline(0xA005, kLong, 1, kInteropIfd);
        exif.InlineBytes(0xA300, kUndefined, 1, {ex.Field(0xA300)[0]});
        exif.InlineBytes(0xA301, kUndefined, 1, {ex.Field(0xA301)[0]});
        for (uint16_t tag : {0xA401, 0xA402, 0xA403, 0xA406, 0xA408, 0xA409, 0xA40A})
            exif.Inline(tag, kShort, 1, ex.Value(tag));
        // An exact fit: 30 entries take 366 bytes and the values 88, together 454 = 858 - 404.
        // With one more entry Build returns an empty block and Convert fails until the offsets are
        // moved.
        const Bytes exifBlock = exif.Build(kExifIfd, 0, kMakerNote - kExifIfd);

        const SourceIfd& mn = s.makerNote;
        IfdBlock maker;
        maker.InlineBytes(0x2000, kUndefined, 1, {mn.Field(0x2000)[0]});
        // KPXParser::FormatCodeFromBytes turns the leading 2 into kQnFormatKPXEarly, and the model
        // id 256 below selects the parser's fixed active area 8, 8, 3880, 2600, which lies inside
        // the 3888 x 2608 plane.
        maker.InlineBytes(0xB000, kByte, 4, {2, 0, 0, 0});
        maker.Inline(0xB001, kShort, 1, 256);
        maker.Data(0xB020, kAscii, 9, Padded({'N', 'o', 'n', 'e'}, 9));
        for (uint16_t tag = 0xB021; tag <= 0xB027; ++tag)
            maker.Inline(tag, kLong, 1, mn.Value(tag));
        maker.Inline(0xB028, kLong, 1, 0);
        maker.Inline(0xB029, kLong, 1, mn.Value(0xB029) < 20 ? mn.Value(0xB029) : 0);
        static constexpr uint16_t kMakerShorts[][2] = {{0xB040, 0}, {0xB041, 0}, {0xB042, 2},
                                                       {0xB043, 1}, {0xB044, 1}, {0xB045, 0},
                                                       {0xB046, 0}, {0xB047, 1}};
        for (const auto& t : kMakerShorts) maker.Inline(t[0], kShort, 1, t[1]);
        maker.Inline(0xB048, kSShort, 1, 0);
        for (uint16_t tag : {0xB049, 0xB04A, 0xB04B}) maker.Inline(tag, kShort, 1, 0);
        maker.Data(0xB04C, kRational, 1, Rational(0, 307235));
        maker.Inline(0xB04D, kShort, 1, 0);
        maker.Inline(0xB04E, kShort, 1, 1);
        // Another exact fit: 28 entries take 342 bytes, and the 9-byte text and the 8-byte
        // rational fill the block to 359.
        const Bytes makerBlock = maker.Build(kMakerNote, 0, kInteropIfd - kMakerNote);

        IfdBlock interop;
        interop.InlineBytes(1, kAscii, 4, {'R', '9', '8', 0});
        interop.InlineBytes(2, kUndefined, 4, {'0', '1', '0', '0'});
        const Bytes interopBlock = interop.Build(kInteropIfd, 0, kIfd1 - kInteropIfd);

        IfdBlock ifd1;
        ifd1.Inline(254, kLong, 1, i1.Value(254));
        ifd1.Inline(259, kShort, 1, i1.Value(259));
        ifd1.Data(271, kAscii, 24, s.make1);
        ifd1.Data(272, kAscii, 24, s.model1);
        ifd1.Inline(274, kShort, 1, i1.Value(274));
        ifd1.Data(282, kRational, 1, s.xres1);
        ifd1.Data(283, kRational, 1, s.yres1);
        ifd1.Inline(296, kShort, 1, i1.Value(296));
        ifd1.Data(306, kAscii, 20, s.date1);
        ifd1.Inline(513, kLong, 1, kKPX10PreviewStart + previewLength);
        ifd1.Inline(514, kLong, 1, thumbLength);
        const Bytes ifd1Block = ifd1.Build(kIfd1, i1.next, kKPX10PreviewStart - kIfd1);

        // 3. The private IFD and its enciphered block.
        const uint32_t key = QnGetPrivateBlockKey();
        IfdBlock privateIfd;
        privateIfd.Inline(0x7200, kLong, 1, kKPX10PrivateBlock);
        privateIfd.Inline(0x7201, kLong, 1, kKPX10PrivateBlockSize);
        privateIfd.Inline(0x7220, kShort, 1, 1);
        privateIfd.Inline(0x7221, kUndefined, 4, key);
        privateIfd.Inline(0x7240, kLong, 1, kKPX10Reserved);
        privateIfd.Inline(0x7241, kLong, 1, 0);
        const Bytes privateIfdBlock =
            privateIfd.Build(kKPX10PrivateIfd, 0, kKPX10PrivateBlock - kKPX10PrivateIfd);

        QnFirstVersionCalibration record;
        QnFirstVersionDefaults(record);
        QnApplyFirstVersionSettings(s.settings, record);
        // The two sub-IFDs share one block: 3892 bytes for the first and 2580 for the second make
        // the 6472 announced in tag 0x7201. The offsets in them are file offsets, not positions in
        // the block.
        Bytes privateBlock = BuildSubIfd(QnFirstVersionSubIfdA(), record, kKPX10PrivateBlock,
                                         kKPX10SubIfdB - kKPX10PrivateBlock);
        const Bytes subIfdB = BuildSubIfd(QnFirstVersionSubIfdB(), record, kKPX10SubIfdB,
                                          kKPX10Reserved - kKPX10SubIfdB);

        IfdBlock rawIfd;
        rawIfd.Inline(254, kLong, 1, 0);
        rawIfd.Inline(256, kLong, 1, kQnFirstVersionRawWidth);
        rawIfd.Inline(257, kLong, 1, kQnFirstVersionRawHeight);
        rawIfd.Inline(258, kShort, 1, 14);
        rawIfd.Inline(259, kShort, 1, 1);
        rawIfd.Inline(262, kShort, 1, 32803);
        rawIfd.Inline(274, kShort, 1, i0.Value(274));
        rawIfd.Inline(277, kShort, 1, 1);
        rawIfd.Inline(284, kShort, 1, 1);
        rawIfd.Inline(296, kShort, 1, 2);
        rawIfd.Data(282, kRational, 1, Rational(72, 1));
        rawIfd.Data(283, kRational, 1, Rational(72, 1));
        rawIfd.Inline(33421, kShort, 2, 2 | 2u << 16);
        rawIfd.InlineBytes(33422, kByte, 4, {1, 0, 2, 1});
        rawIfd.Inline(0x7000, kShort, 1, 0);
        // Zero tells the parser that the samples are big-endian, which step 5 makes true although
        // the TIFF structure is little-endian.
        rawIfd.Inline(0x7001, kShort, 1, 0);
        rawIfd.Inline(273, kLong, 1, kKPX10RawStart);
        rawIfd.Inline(278, kLong, 1, kQnFirstVersionRawHeight);
        rawIfd.Inline(279, kLong, 1, static_cast<uint32_t>(kQnFirstVersionRawSamples * 2));
        const Bytes rawIfdBlock = rawIfd.Build(kKPX10RawIfd, 0, kKPX10RawStart - kKPX10RawIfd);

        if (ifd0Block.empty() || exifBlock.empty() || makerBlock.empty() || interopBlock.empty() ||
            ifd1Block.empty() || privateIfdBlock.empty() || privateBlock.empty() ||
            subIfdB.empty() || rawIfdBlock.empty()) {
            return kQnErrFormat;  // cannot happen with the fixed entry lists; never write past a
                                  // block
        }
        // Joined before the cipher runs, since it is applied to the block as a whole. The second
        // sub-IFD begins at 230812 + 3892 = 234704, the offset that BuildSubIfd writes into LONG
        // entries.
        privateBlock.insert(privateBlock.end(), subIfdB.begin(), subIfdB.end());
        QnPrivateBlockCipherTransform(key, privateBlock.data(), privateBlock.size());

        // 4. The file, strictly in order.
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(destination, "wb"), &std::fclose);
        if (out == nullptr) return kQnErrFile;
        const Bytes padding(kKPX10PreviewRoom - s.preview.size() - s.thumbnail.size(), 0);
        const Bytes reserved(kKPX10RawIfd - kKPX10Reserved, 0);
        // The order is the layout: no piece is placed by a seek, so its offset is the sum of the
        // sizes before it. The header and the first five blocks end at 1469, the preview room at
        // 230734, the private IFD at 230812, the private block at 237284, the reserved zeros at
        // 254672 and the raw IFD at 254944.
        for (const Bytes* b : std::initializer_list<const Bytes*>{
                 &header, &ifd0Block, &exifBlock, &makerBlock, &interopBlock, &ifd1Block,
                 &s.preview, &s.thumbnail, &padding, &privateIfdBlock, &privateBlock, &reserved,
                 &rawIfdBlock}) {
            if (!Write(out.get(), *b)) return kQnErrFile;
        }

        // 5. The samples, most significant byte first.
        if (const error e = QnDecodeFirstVersionRaw(source, s.rawOffset, raw.get()); e != kQnOk)
            return e;
        // The bytes are rearranged in place: v is read before its slot is overwritten, and the
        // shifts make the result independent of the host's byte order.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(raw.get());
        for (size_t i = 0; i < kQnFirstVersionRawSamples; ++i) {
            const uint16_t v = raw[i];
            bytes[2 * i] = static_cast<uint8_t>(v >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(v);
        }
        if (std::fwrite(bytes, 2, kQnFirstVersionRawSamples, out.get()) !=
            kQnFirstVersionRawSamples)
            return kQnErrFile;
        // fclose flushes buffered bytes and can fail, so the stream is released from its owner and
        // closed by hand to see the result. The earlier returns leave closing to the owner.
        if (std::fclose(out.release()) != 0) return kQnErrFile;
        return kQnOk;
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    }
}

}  // namespace vexo_quenor
