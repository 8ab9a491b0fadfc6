// The pieces of a written KPX file one by one: the tag-set serialiser of the settings block,
// the private structures as stored (enciphered), and the sources the builder refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "output/kpx/KPXLayout.h"
#include "output/kpx/TIFFTagSet.h"
#include "quenor/container/QnPrivateBlockCipher.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

using TIFFWriter::TIFFTagSet;

TEST(TIFFTagSetTest, ThreeSmallTagsGiveA42ByteBlockWithEveryValueInline) {
    TIFFTagSet set;
    set.AddLong(0xD002, 257);
    set.AddLong(0xD000, 1);
    const uint32_t offset = 42;
    set.AddLongs(0xD001, &offset, 1);
    const std::vector<uint8_t> b = set.Serialize();
    ASSERT_EQ(b.size(), 42u);
    EXPECT_EQ(Le16(b, 0), 3);
    // Ascending tags, whatever the order they were added in.
    EXPECT_EQ(Le16(b, 2), 0xD000);
    EXPECT_EQ(Le32(b, 2 + 8), 1u);
    EXPECT_EQ(Le16(b, 14), 0xD001);
    EXPECT_EQ(Le32(b, 14 + 8), 42u);
    EXPECT_EQ(Le16(b, 26), 0xD002);
    EXPECT_EQ(Le32(b, 26 + 8), 257u);
    EXPECT_EQ(Le32(b, 38), 0u);  // next IFD
}

TEST(TIFFTagSetTest, LargeValuesFollowPackedWithOffsetsFromTheBlockStart) {
    TIFFTagSet set;
    const int32_t shorts[3] = {1, -2, 3};
    const uint8_t data[5] = {9, 8, 7, 6, 5};
    set.AddShorts(0x9000, shorts, 3);  // 6 bytes
    set.AddData(0x0201, data, 5);      // LONG, count 1, 5 bytes
    set.AddShort(0x8030, -40);
    set.AddShort(0x8030, 99);  // a tag already present keeps its first entry
    const std::vector<uint8_t> b = set.Serialize();
    ASSERT_EQ(b.size(), 2u + 3 * 12 + 4 + 5 + 6);
    const size_t values = 2 + 3 * 12 + 4;
    EXPECT_EQ(Le16(b, 2), 0x0201);
    EXPECT_EQ(Le16(b, 2 + 2), TIFFWriter::kTypeLong);
    EXPECT_EQ(Le32(b, 2 + 4), 1u);
    EXPECT_EQ(Le32(b, 2 + 8), values);
    EXPECT_EQ(std::memcmp(&b[values], data, 5), 0);
    // The single SHORT carries its sign extension in the upper bytes of its field.
    EXPECT_EQ(Le16(b, 14), 0x8030);
    EXPECT_EQ(static_cast<int32_t>(Le32(b, 14 + 8)), -40);
    EXPECT_EQ(Le16(b, 26), 0x9000);
    EXPECT_EQ(Le32(b, 26 + 8), values + 5);  // packed without padding
    EXPECT_EQ(Le16(b, values + 5 + 2), 0xFFFE);
}

// Builds a fixture source on disk and runs the builder over it with the engine's image.
struct Built {
    Engine engine;
    TempDir dir;
    std::unique_ptr<OpenedKpx> image;
    KPXContainerBuilder builder;
    bool read = false, built = false;

    explicit Built(const fixture::KpxFixtureRecipe& recipe,
                   const std::function<void(std::vector<uint8_t>&)>& patch = nullptr) {
        fixture::KpxFixture fixture;
        std::string why;
        if (!fixture::BuildKpxFixture(recipe, fixture, &why)) {
            ADD_FAILURE() << why;
            return;
        }
        std::vector<uint8_t> bytes = fixture.bytes;
        if (!WriteAll(Source(), bytes)) return;
        image = std::make_unique<OpenedKpx>(Source());
        if (patch) {
            patch(bytes);
            WriteAll(Source(), bytes);
        }
        XpFile in;
        if (in.OpenPath(Source().c_str(), kXpOpenRead, true) != 0) return;
        read = builder.ReadSource(in);
        if (read && image->Image() != nullptr) built = builder.Build(image->Image(), "Tavrin Ver. 5.1");
    }
    std::string Source() const { return dir.File("source.KPX"); }

    // The enciphered part of the private block, deciphered.
    std::vector<uint8_t> PrivateBlock() const {
        const std::vector<uint8_t>& h = builder.GetHeader();
        const KPXLayout& l = builder.GetLayout();
        std::vector<uint8_t> block(h.begin() + l.privateSubIfd, h.begin() + l.values7250);
        QnPrivateBlockCipherTransform(QnGetPrivateBlockKey(), block.data(), block.size());
        return block;
    }
};

struct PrivateCase {
    uint16_t format;
    uint32_t blockLength;
    uint16_t subEntries;
    uint16_t styleEntries;
};

class KPXPrivateBlockTest : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(KPXPrivateBlockTest, SubIfdAndStyleBlocksAreStoredEnciphered) {
    const PrivateCase c = GetParam();
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
    recipe.formatCode = c.format;
    Built b(recipe);
    ASSERT_TRUE(b.built) << b.builder.GetFailure();
    const std::vector<uint8_t>& h = b.builder.GetHeader();
    const KPXLayout& l = b.builder.GetLayout();
    // The private IFD: 9 entries; 0x7201 the declared length; 0x7221 the key.
    ASSERT_EQ(Le16(h, l.privateIfd), 9);
    EXPECT_EQ(Le16(h, l.privateIfd + 2 + 12), 0x7201);
    EXPECT_EQ(Le32(h, l.privateIfd + 2 + 12 + 8), c.blockLength);
    EXPECT_EQ(Le32(h, l.privateIfd + 2 + 4 * 12 + 8), QnGetPrivateBlockKey());
    // Stored enciphered: the entry count is not readable as it stands.
    EXPECT_NE(Le16(h, l.privateSubIfd), c.subEntries);
    const std::vector<uint8_t> block = b.PrivateBlock();
    ASSERT_EQ(Le16(block, 0), c.subEntries);
    // 0x74C0 is the last entry: two style blocks behind the sub-IFD, each of its own size.
    const size_t last = 2 + 12 * (c.subEntries - 1);
    ASSERT_EQ(Le16(block, last), 0x74C0);
    ASSERT_EQ(Le32(block, last + 4), 2u);
    const uint32_t slots = Le32(block, last + 8) - l.privateSubIfd;
    for (int i = 0; i < 2; ++i) {
        const uint32_t at = Le32(block, slots + 4 * i) - l.privateSubIfd;
        EXPECT_EQ(Le16(block, at), c.styleEntries) << "style block " << i;
    }
    // The sub-IFD names itself "AsShot".
    bool asShot = false;
    for (size_t e = 2; e < last; e += 12) {
        if (Le16(block, e) == 0x7770) asShot = std::memcmp(&block[Le32(block, e + 8) - l.privateSubIfd], "AsShot", 7) == 0;
    }
    EXPECT_TRUE(asShot);
    // Nothing behind the enciphered part of the declared length is written.
    const uint32_t end = l.privateSubIfd + c.blockLength;
    EXPECT_EQ(h[std::min(end, l.values7250) - 1], 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, KPXPrivateBlockTest,
                         ::testing::Values(PrivateCase{0x3210, 62112, 179, 103},
                                           PrivateCase{0x3220, 65544, 200, 124},
                                           PrivateCase{0x3230, 65544, 206, 124}));

// The maker-note entry of a tag in fixture bytes: its offset in the file, or 0.
size_t MakerNoteEntry(const std::vector<uint8_t>& b, uint16_t formatCode, uint16_t tag) {
    const uint32_t at = fixture::KpxLayoutFor(formatCode).makerNote;
    const uint16_t n = Le16(b, at);
    for (uint16_t i = 0; i < n; ++i) {
        if (Le16(b, at + 2 + 12 * i) == tag) return at + 2 + 12 * i;
    }
    return 0;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A source value that does not fit its block is refused; nothing is written past the block.
// Values larger than 16 MiB are not even loaded, and refused the same way.
TEST(KPXContainerBuilderTest, RefusesASourceWhoseMakerNoteOutgrowsItsBlock) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(256, 256);
    const uint32_t rawStart = fixture::KpxLayoutFor(recipe.formatCode).end;
    for (const uint32_t count : {60000u, 20000000u}) {
        Built b(recipe, [&](std::vector<uint8_t>& bytes) {
            const size_t entry = MakerNoteEntry(bytes, recipe.formatCode, 0x2003);
            ASSERT_NE(entry, 0u);
            Put32(bytes, entry + 4, count);
            Put32(bytes, entry + 8, rawStart);
        });
        EXPECT_TRUE(b.read) << count << ": " << b.builder.GetFailure();
        EXPECT_FALSE(b.built) << count;
        EXPECT_NE(b.builder.GetFailure().find("maker note"), std::string::npos) << b.builder.GetFailure();
        EXPECT_TRUE(b.builder.GetHeader().empty());
    }
}

// The entry of a tag in the IFD at `at` of a file or header, or 0.
size_t FileEntry(const std::vector<uint8_t>& b, size_t at, uint16_t tag) {
    for (uint16_t i = 0; i < Le16(b, at); ++i) {
        if (Le16(b, at + 2 + 12 * i) == tag) return at + 2 + 12 * i;
    }
    return 0;
}

// A three-letter Model without its terminator gets one (count 4); an EXIF without
// MaxApertureValue gets 0/100, in its place between 37380 and 37383.
TEST(KPXContainerBuilderTest, ShortAndMissingSourceEntriesGetTheirDefaults) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
    recipe.formatCode = 0x3210;
    const fixture::KpxLayout l = fixture::KpxLayoutFor(recipe.formatCode);
    Built b(recipe, [&](std::vector<uint8_t>& bytes) {
        const size_t model = FileEntry(bytes, l.ifd0, 272);
        ASSERT_NE(model, 0u);
        Put32(bytes, model + 4, 3);
        std::memcpy(&bytes[model + 8], "TQ-\xEE", 4);
        const size_t aperture = FileEntry(bytes, l.exif, 37381);
        ASSERT_NE(aperture, 0u);
        bytes[aperture] = 0xF0;  // tag 0x92F0: no longer MaxApertureValue
    });
    ASSERT_TRUE(b.built) << b.builder.GetFailure();
    const std::vector<uint8_t>& h = b.builder.GetHeader();
    const KPXLayout& w = b.builder.GetLayout();
    const size_t model = FileEntry(h, w.ifd0, 272);
    ASSERT_NE(model, 0u);
    EXPECT_EQ(Le32(h, model + 4), 4u);
    EXPECT_EQ(std::memcmp(&h[model + 8], "TQ-\0", 4), 0);
    const size_t aperture = FileEntry(h, w.exif, 37381);
    ASSERT_NE(aperture, 0u);
    EXPECT_EQ(Le16(h, aperture - 12), 37380);
    EXPECT_EQ(Le16(h, aperture + 12), 37383);
    EXPECT_EQ(Le16(h, aperture + 2), 5);  // RATIONAL
    const uint32_t value = Le32(h, aperture + 8);
    EXPECT_EQ(Le32(h, value), 0u);
    EXPECT_EQ(Le32(h, value + 4), 100u);
    EXPECT_EQ(Le16(h, w.exif), 34);  // a 0x3210 file: 34 EXIF entries
}

struct BadSource {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const fixture::KpxLayout&)> patch;
};

// Sources whose structure cannot be read are refused with a reason, never read out of bounds.
TEST(KPXContainerBuilderTest, RefusesSourcesWithoutTheRequiredStructure) {
    const fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
    const fixture::KpxLayout l = fixture::KpxLayoutFor(recipe.formatCode);
    const std::vector<BadSource> cases = {
        {"big-endian header", [](auto& b, auto&) { b[0] = b[1] = 'M'; }},
        {"IFD0 count past the end", [](auto& b, auto&) { b[8] = 0xFF; b[9] = 0xFF; }},
        {"no private key", [](auto& b, auto& l) { b[l.privateIfd + 2 + 4 * 12] = 0x00; b[l.privateIfd + 2 + 4 * 12 + 1] = 0x70; }},
        {"private block past the end", [](auto& b, auto& l) { Put32(b, l.privateIfd + 2 + 12 + 8, 0x7FFFFFF0); }},
        {"EXIF link past the end", [](auto& b, auto&) {
             for (size_t e = 10; e < 8 + 2 + 12 * 16; e += 12) {
                 if (Le16(b, e) == 34665) Put32(b, e + 8, 0x7FFFFFF0);
             }
         }},
    };
    for (const BadSource& c : cases) {
        Built b(recipe, [&](std::vector<uint8_t>& bytes) { c.patch(bytes, l); });
        EXPECT_FALSE(b.read) << c.name;
        EXPECT_FALSE(b.builder.GetFailure().empty()) << c.name;
    }
}

// A format whose layout this writer does not keep is refused rather than written as another.
TEST(KPXContainerBuilderTest, RefusesAFormatItWouldChange) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
    recipe.formatCode = 0x3210;
    // A file declaring the 0x3200 format (file-format bytes 3, 0).
    fixture::KpxFixture fixture;
    ASSERT_TRUE(fixture::BuildKpxFixture(recipe, fixture, nullptr));
    const size_t entry = MakerNoteEntry(fixture.bytes, recipe.formatCode, 0xB000);
    ASSERT_NE(entry, 0u);
    fixture.bytes[entry + 9] = 0;
    TempDir dir;
    ASSERT_TRUE(WriteAll(dir.File("old.KPX"), fixture.bytes));
    Engine engine;
    OpenedKpx old(dir.File("old.KPX"));
    ASSERT_NE(old.Image(), nullptr);
    ASSERT_EQ(old.Image()->GetFormatCode(), 0x3200);
    XpFile in;
    ASSERT_EQ(in.OpenPath(dir.File("old.KPX").c_str(), kXpOpenRead, true), 0);
    KPXContainerBuilder builder;
    ASSERT_TRUE(builder.ReadSource(in));
    EXPECT_FALSE(builder.Build(old.Image(), "Tavrin Ver. 5.1"));
    EXPECT_FALSE(builder.GetFailure().empty());
}

// The entry of a tag in a serialised IFD at `at` (offsets from the IFD's start), or 0.
size_t EntryOf(const std::vector<uint8_t>& b, size_t at, uint16_t tag) {
    for (uint16_t i = 0; i < Le16(b, at); ++i) {
        if (Le16(b, at + 2 + 12 * i) == tag) return at + 2 + 12 * i;
    }
    return 0;
}

TEST(KPXSettingsBlockTest, VersionIfdsFollowTheSettingsIfdAtTheirRecordedOffsets) {
    Engine engine;
    TempDir dir;
    ASSERT_TRUE(fixture::WriteKpxFixture(fixture::ReferenceKpxRecipe(64, 48), dir.File("s.KPX"), nullptr));
    OpenedKpx kpx(dir.File("s.KPX"));
    IQnImage* image = kpx.Image();
    ASSERT_NE(image, nullptr);
    std::unique_ptr<KWPixmap> picture = std::make_unique<KWPixmap>();
    ASSERT_TRUE(picture->Allocate(16, 12));

    // One version: a 42-byte settings IFD with 0xD001 inline; the version IFD right behind it.
    image->RemoveVersion(1);
    ASSERT_EQ(image->GetVersionCount(), 1);
    std::vector<uint8_t> b;
    ASSERT_EQ(BuildSettingsBlock(image, {picture.get()}, b), 0);
    ASSERT_EQ(Le16(b, 0), 3);
    EXPECT_EQ(Le32(b, 14 + 4), 1u);
    EXPECT_EQ(Le32(b, 14 + 8), 42u);
    EXPECT_EQ(Le32(b, 26 + 8), 257u);
    const size_t v0 = 42;
    // The JPEG stream is the first value behind the version IFD's entries.
    const uint16_t entries = Le16(b, v0);
    EXPECT_EQ(Le16(b, v0 + 2), 0x0201);
    EXPECT_EQ(Le32(b, v0 + 2 + 8), 2u + 12u * entries + 4u);
    EXPECT_EQ(b[v0 + Le32(b, v0 + 2 + 8)], 0xFF);
    // The identity curves are stored as 0 and 511; the crop, although off, is stored.
    const size_t x = EntryOf(b, v0, 0x9000);
    ASSERT_NE(x, 0u);
    EXPECT_EQ(Le32(b, x + 4), 2u);
    EXPECT_EQ(Le16(b, x + 8), 0);
    EXPECT_EQ(Le16(b, x + 10), 511);
    EXPECT_NE(EntryOf(b, v0, 0x9011), 0u);
    EXPECT_NE(EntryOf(b, v0, 0x9012), 0u);

    // Three versions, the middle one current: a 54-byte settings IFD and offsets 54, 54 + s0,
    // 54 + s0 + s1.
    QnUserParameter v(*image->GetVersion(0));
    v.ToneCurve_Y.AddPoint(0.5, 0.5);
    image->AddVersion(&v);
    image->AddVersion(&v);
    image->SetCurrentVersion(1);
    ASSERT_EQ(BuildSettingsBlock(image, {picture.get(), picture.get(), picture.get()}, b), 0);
    EXPECT_EQ(Le32(b, 2 + 8), 1u);  // 0xD000
    ASSERT_EQ(Le32(b, 14 + 4), 3u);
    ASSERT_EQ(Le32(b, 14 + 8), 42u);
    const uint32_t o0 = Le32(b, 42), o1 = Le32(b, 46), o2 = Le32(b, 50);
    EXPECT_EQ(o0, 54u);
    const std::vector<uint8_t> ifd0 = BuildVersionIFD(*image->GetVersion(0), picture.get());
    const std::vector<uint8_t> ifd1 = BuildVersionIFD(*image->GetVersion(1), picture.get());
    EXPECT_EQ(o1, 54u + ifd0.size());
    EXPECT_EQ(o2, 54u + ifd0.size() + ifd1.size());
    const size_t y = EntryOf(b, o1, 0x9007);
    ASSERT_NE(y, 0u);
    ASSERT_EQ(Le32(b, y + 4), 3u);
    EXPECT_EQ(Le16(b, o1 + Le32(b, y + 8) + 2), 255);  // 0.5 x 511, truncated
    // A missing picture builds nothing.
    EXPECT_EQ(BuildSettingsBlock(image, {picture.get(), nullptr, picture.get()}, b), 1);
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace kpxtest
