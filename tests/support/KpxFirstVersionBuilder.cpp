/*
 * Writes a first-version KPX file into a byte vector from a recipe. BuildKpxFirstVersionFile first
 * settles where the previews and the raw stream go, since the IFDs hold those offsets, then writes
 * the IFDs and the camera-settings block at fixed places and the variable-length data behind them.
 * EncodeFirstVersionDifferences makes the raw stream through BitWriter, unless the recipe brings
 * its own stream.
 */
#include "tests/support/KpxFirstVersionBuilder.h"

#include <algorithm>

#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::fixture {

namespace {

// Packs codes of any length into bytes, highest bit first, without gaps between codes. The bits of
// an unfinished byte stay in current_ until it is full, so Finish must be called after the last
// Put or up to seven bits are lost. It keeps a reference to the vector, which has to outlive it.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t bits, int32_t count) {
        for (int32_t i = count - 1; i >= 0; --i) {
            current_ = static_cast<uint8_t>(current_ << 1 | ((bits >> i) & 1u));
            if (++used_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                used_ = 0;
            }
        }
    }
    void Finish() {
        // Moves the pending bits to the top of the byte and fills the rest with zeros: 011 becomes
        // 01100000. On a byte boundary nothing is added.
        if (used_ != 0) out_.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
        used_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t current_ = 0;
    int32_t used_ = 0;
};

// Fixed starts of the blocks. Each block has to end before the next start, for instance IFD0 with
// its texts before 1024, and nothing here checks it, so long recipe texts can run into the EXIF
// IFD.
constexpr uint32_t kExif = 1024;
constexpr uint32_t kMakerNote = 2048;
constexpr uint32_t kIfd1 = 3072;
constexpr uint32_t kSettings = 4096;
constexpr uint32_t kPreview = 8192;

}  // namespace

// Codes 0, 1 and -1 as three bits each. Other values get a prefix that tells the bit count n, then
// n value bits. For 5, n is 3 because 4 <= 5 < 8, which gives 010 and 101; for -5 the value is -5
// + 8 - 1 = 2, which gives 010 and 010. A leading 1 among the value bits thus marks a positive
// difference and a leading 0 a negative one.
std::vector<uint8_t> EncodeFirstVersionDifferences(const std::vector<int32_t>& differences) {
    std::vector<uint8_t> out;
    BitWriter w(out);
    for (const int32_t d : differences) {
        if (d == 0) {
            w.Put(0b011, 3);
        } else if (d == 1) {
            w.Put(0b111, 3);
        } else if (d == -1) {
            w.Put(0b110, 3);
        } else {
            const uint32_t magnitude = static_cast<uint32_t>(d < 0 ? -d : d);
            int32_t n = 2;
            while ((1u << n) <= magnitude) ++n;  // 2^(n-1) <= magnitude < 2^n
            if (n == 2) {
                w.Put(0b10, 2);
            } else if (n == 3) {
                w.Put(0b010, 3);
            } else {
                w.Put(1, n - 1);  // n - 2 zeros and a one
            }
            const uint32_t v =
                d > 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(d + (1 << n) - 1);
            w.Put(v, n);
        }
    }
    w.Finish();
    return out;
}

QnFirstVersionCameraSettings KpxFirstVersionRecipe::DefaultSettings() {
    QnFirstVersionCameraSettings s;
    s.gainScale = 2;
    s.gains[0] = 300;
    s.gains[1] = 256;
    s.gains[2] = 256;
    s.gains[3] = 420;
    s.k = 48;
    s.s = 0;
    const uint16_t presets[10][2] = {{180, 620}, {300, 420}, {330, 380}, {240, 520}, {280, 460},
                                     {400, 300}, {350, 360}, {260, 500}, {310, 410}, {290, 430}};
    // Copies the ten pairs as twenty consecutive values, so the target must keep the same 10 x 2
    // shape.
    std::copy(&presets[0][0], &presets[0][0] + 20, &s.presets[0][0]);
    return s;
}

KpxFirstVersionFile BuildKpxFirstVersionFile(const KpxFirstVersionRecipe& wanted) {
    KpxFirstVersionFile file;
    std::vector<uint8_t>& b = file.bytes;
    ByteWriter w(b, false);
    IfdLayout packed;
    packed.evenValues = false;
    const std::vector<uint8_t> stream =
        wanted.useRawStream ? wanted.rawStream : EncodeFirstVersionDifferences(wanted.differences);
    // The previews and the stream follow each other without gaps. With the default sizes the
    // thumbnail starts at 8192 + 300 = 8492 and the raw stream at 8492 + 120 = 8612.
    const uint32_t thumbnail = kPreview + static_cast<uint32_t>(wanted.preview.size());
    file.rawOffset = thumbnail + static_cast<uint32_t>(wanted.thumbnail.size());
    file.settingsOffset = kSettings;

    w.Put8(0, 'I');
    w.Put8(1, 'I');
    w.Put16(2, 42);
    w.Put32(4, 8);
    // The texts stand one after another, since their lengths are read from the offsets.
    TiffIfdWriter ifd0;
    ifd0.AddShorts(259, {6});
    ifd0.AddAscii(270, wanted.description);
    ifd0.AddAscii(271, wanted.make);
    ifd0.AddAscii(272, wanted.model);
    ifd0.AddShorts(274, {wanted.orientation});
    ifd0.AddRationals(282, kTypeRational, {72, 1});
    ifd0.AddRationals(283, kTypeRational, {72, 1});
    ifd0.AddShorts(296, {2});
    ifd0.AddAscii(305, wanted.software);
    ifd0.AddAscii(306, wanted.date, 20);
    ifd0.AddLongs(330, {file.rawOffset});
    ifd0.AddLongs(513, {kPreview});
    ifd0.AddLongs(514, {static_cast<uint32_t>(wanted.preview.size())});
    ifd0.AddLongs(34665, {kExif});
    ifd0.AddLongs(50740, {kSettings});
    // The next-IFD link leads to IFD1; the other IFDs are written with 0 there and end their
    // chains.
    ifd0.WriteAt(b, 8, kIfd1, packed);

    TiffIfdWriter exif;
    exif.AddRationals(0x829A, kTypeRational, {1, 125});
    exif.AddRationals(0x829D, kTypeRational, {56, 10});
    exif.AddShorts(0x8822, {2});
    exif.AddShorts(0x8827, {wanted.iso});
    exif.AddBytes(0x9000, kTypeUndefined, {'0', '2', '2', '0'});
    exif.AddAscii(0x9003, wanted.date, 20);
    exif.AddAscii(0x9004, wanted.date, 20);
    exif.AddBytes(0x9101, kTypeUndefined, {1, 2, 3, 0});
    exif.AddRationals(0x9102, kTypeRational, {4, 1});
    exif.AddRationals(0x9204, kTypeSRational, {static_cast<uint32_t>(-1), 3});
    exif.AddRationals(0x9205, kTypeRational, {30, 10});
    exif.AddShorts(0x9207, {5});
    exif.AddShorts(0x9208, {0});
    exif.AddShorts(0x9209, {16});
    exif.AddRationals(0x920A, kTypeRational, {350, 10});
    exif.AddLongs(0x927C, {kMakerNote});
    exif.AddBytes(0xA000, kTypeUndefined, {'0', '1', '0', '0'});
    exif.AddShorts(0xA001, {1});
    exif.AddBytes(0xA300, kTypeUndefined, {3});
    exif.AddBytes(0xA301, kTypeUndefined, {1});
    for (uint16_t tag : {0xA401, 0xA402, 0xA403, 0xA406, 0xA408, 0xA409, 0xA40A})
        exif.AddShorts(tag, {0});
    exif.WriteAt(b, kExif, 0, packed);

    // The maker note's IFD starts behind this 12-byte name, while tag 0x927C in the EXIF IFD
    // points at the name. The length is passed because the text contains zero bytes.
    w.PutBytes(kMakerNote, "VEXO\0\0\0\0\0\0\0\0", 12);
    TiffIfdWriter maker;
    maker.AddBytes(0x2000, kTypeUndefined, {7});
    // Gives the eight tags the distinct values 1 to 8.
    for (uint16_t tag = 0xB021; tag <= 0xB028; ++tag)
        maker.AddLongs(tag, {static_cast<uint32_t>(tag - 0xB020)});
    maker.AddLongs(0xB029, {wanted.makerNoteB029});
    maker.WriteAt(b, kMakerNote + 12, 0, packed);

    TiffIfdWriter ifd1;
    ifd1.AddLongs(254, {1});
    ifd1.AddShorts(259, {6});
    ifd1.AddAscii(271, wanted.make);
    ifd1.AddAscii(272, wanted.model);
    ifd1.AddShorts(274, {wanted.orientation});
    ifd1.AddRationals(282, kTypeRational, {72, 1});
    ifd1.AddRationals(283, kTypeRational, {72, 1});
    ifd1.AddShorts(296, {2});
    ifd1.AddAscii(306, wanted.date, 20);
    ifd1.AddLongs(513, {thumbnail});
    ifd1.AddLongs(514, {static_cast<uint32_t>(wanted.thumbnail.size())});
    ifd1.WriteAt(b, kIfd1, 0, packed);

    // The camera-settings block.
    const QnFirstVersionCameraSettings& s = wanted.settings;
    w.PutBytes(kSettings, "\0ZLD", 4);
    w.Put32(kSettings + 4, 146);
    w.PutBytes(kSettings + 40, "\0WBG", 4);
    w.Put32(kSettings + 44, wanted.whiteBalanceLength);
    w.Put8(kSettings + 48, s.gainScale);
    for (int i = 0; i < 4; ++i) w.Put16(kSettings + 52 + 2 * i, s.gains[i]);
    w.PutBytes(kSettings + 60, "\0RIF", 4);
    w.Put32(kSettings + 64, 0x54);
    for (int i = 0; i < 3; ++i) w.Put8(kSettings + 69 + i, static_cast<uint8_t>(s.adjust[i]));
    w.Put8(kSettings + 72, s.colourByte);
    w.Put8(kSettings + 74, static_cast<uint8_t>(s.k));
    w.Put8(kSettings + 75, s.s);
    // Pair i takes four bytes: pair 0 stands at 76 and 78, pair 9 at 112 and 114.
    for (int i = 0; i < 10; ++i) {
        w.Put16(kSettings + 76 + 4 * i, s.presets[i][0]);
        w.Put16(kSettings + 78 + 4 * i, s.presets[i][1]);
    }
    w.Put8(kSettings + 142, s.c1);
    w.Put8(kSettings + 143, static_cast<uint8_t>(s.c2));

    // An empty picture writes nothing, but its tags remain, with length 0.
    if (!wanted.preview.empty()) w.PutBytes(kPreview, wanted.preview.data(), wanted.preview.size());
    if (!wanted.thumbnail.empty())
        w.PutBytes(thumbnail, wanted.thumbnail.data(), wanted.thumbnail.size());
    if (!stream.empty()) w.PutBytes(file.rawOffset, stream.data(), stream.size());
    // Makes the file end exactly with the stream, also when the stream is empty and the last write
    // ended earlier.
    b.resize(file.rawOffset + stream.size());
    return file;
}

}  // namespace vexo_quenor::fixture
