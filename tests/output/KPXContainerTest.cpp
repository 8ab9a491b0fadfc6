// The KPX container as written: the block offsets of each layout, the file as outside tools see
// it, and the file as the engine reads it back (calibration records, style records, versions).

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "output/kpx/KPXLayout.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnKPX.h"
#include "quenor/container/TIFFTagParser.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

// One row of expected offsets, in bytes from the start of the file. From exif to end the members
// stand in file order, and a row without GPS data has gpsIfd 0, which means that there is no such
// block. The table fills the members by position, so a new member needs its value at the same
// place in each row.
struct LayoutCase {
    int32_t format;
    bool gps;
    uint32_t exif, makerNote, gpsIfd, interop, ifd1, thumbnail, privateIfd, subIfd, values7250,
        current, raw, preview, end;
};

class KPXLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The expectations carry on after a mismatch, so one block of the wrong size shows up as a run of
// shifted offsets behind it. The first failure in file order points at the block to look at.
TEST_P(KPXLayoutTest, BlocksLieAtTheirFixedOffsets) {
    const LayoutCase c = GetParam();
    const KPXLayout l = KPXLayoutFor(c.format, c.gps);
    EXPECT_EQ(l.ifd0, 8u);
    EXPECT_EQ(l.exif, c.exif);
    EXPECT_EQ(l.makerNote, c.makerNote);
    EXPECT_EQ(l.gps, c.gpsIfd);
    EXPECT_EQ(l.interop, c.interop);
    EXPECT_EQ(l.ifd1, c.ifd1);
    EXPECT_EQ(l.thumbnail, c.thumbnail);
    EXPECT_EQ(l.privateIfd, c.privateIfd);
    EXPECT_EQ(l.privateSubIfd, c.subIfd);
    EXPECT_EQ(l.values7250, c.values7250);
    EXPECT_EQ(l.currentSettings, c.current);
    EXPECT_EQ(l.rawIfd, c.raw);
    EXPECT_EQ(l.preview, c.preview);
    EXPECT_EQ(l.end, c.end);
    // The two slot sizes depend on neither the format nor the GPS data, and they agree with the
    // table: preview to end is 576032 - 174659 = 401373, and thumbnail to privateIfd is 54432 -
    // 51746 = 2686.
    EXPECT_EQ(l.PreviewSlotSize(), 401373u);
    EXPECT_EQ(l.ThumbnailSlotSize(), 2686u);
    EXPECT_EQ(l.privateBlockLength, c.format == 0x3210 ? 62112u : 65544u);
}

// GPS data shifts the blocks in two steps. Its link adds a 12-byte entry to IFD0, so exif goes
// from 322 to 334. The GPS block then takes 2048 bytes between the maker note and interop, so the
// blocks after it move by 2060, as interop does from 49664 to 51724 for 0x3210. The span from
// values7250 to current is 10240 bytes in 0x3210 and 0x3220 but 131072 in 0x3230.
INSTANTIATE_TEST_SUITE_P(
    Formats, KPXLayoutTest,
    ::testing::Values(
        LayoutCase{0x3210, false, 322, 1352, 0, 49664, 49696, 51746, 54432, 54624, 111968, 122208, 133360, 174659, 576032},
        LayoutCase{0x3220, false, 322, 1384, 0, 49696, 49728, 51778, 54464, 54920, 115696, 125936, 137088, 178387, 579760},
        LayoutCase{0x3230, false, 322, 1384, 0, 49696, 49728, 51778, 54464, 54920, 115902, 246974, 258126, 299425, 700798},
        LayoutCase{0x3210, true, 334, 1364, 49676, 51724, 51756, 53806, 56492, 56684, 114028, 124268, 135420, 176719, 578092},
        LayoutCase{0x3220, true, 334, 1396, 49708, 51756, 51788, 53838, 56524, 56980, 117756, 127996, 139148, 180447, 581820},
        LayoutCase{0x3230, true, 334, 1396, 49708, 51756, 51788, 53838, 56524, 56980, 117962, 249034, 260186, 301485, 702858}));

// The format code is matched exactly, not by its leading digits: 0x3233 with GPS data must end at
// 578092 as 0x3210 does, not at 702858 as 0x3230 does.
TEST(KPXLayoutTest, OtherFormatCodesAreLaidOutAs3210) {
    EXPECT_EQ(KPXLayoutFor(0x3100, false).end, KPXLayoutFor(0x3210, false).end);
    EXPECT_EQ(KPXLayoutFor(0x3233, true).end, KPXLayoutFor(0x3210, true).end);
}

// GPS tags of a fixture: the version and the latitude reference.
std::vector<fixture::KpxExtraTag> SomeGps() {
    // The terminating zero is part of the ASCII value, so outside tools report a count of 2 for
    // the one letter.
    return {{0, fixture::kTypeByte, {2, 3, 0, 0}}, {1, fixture::kTypeAscii, {'N', 0}}};
}

// The name becomes the last part of the test's name through the generator at the instantiation, so
// it must be unique there and hold only letters, digits and underscores.
struct SourceCase {
    const char* name;
    uint16_t format;
    bool gps;
};

// A fixture source on disk, opened through the engine, saved by the writer and reopened.
class SavedKpx {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
    // recorded with ADD_FAILURE and the object stays without an image. Save() then returns false,
    // and the ASSERT_TRUE around it ends the test.
    explicit SavedKpx(fixture::KpxFixtureRecipe recipe) : recipe_(std::move(recipe)) {
        std::string why;
        if (!fixture::WriteKpxFixture(recipe_, Source(), &why)) {
            ADD_FAILURE() << why;
            return;
        }
        source_ = std::make_unique<OpenedKpx>(Source());
        if (source_->Image() == nullptr) {
            ADD_FAILURE() << "the source did not open: " << source_->Code();
            return;
        }
    }
    // Writes the file, then opens it again. It returns false when the source never opened, when
    // the writer's code is not 0, or when the written file does not open. The reason goes to why
    // only if the caller passes a string. The builder is kept as a member so that tests can ask it
    // for the layout after the save.
    bool Save(std::string* why = nullptr) {
        if (source_ == nullptr || source_->Image() == nullptr) return false;
        const int code = SaveKpx(source_->Image(), Source(), Saved(), renderer_, &builder_, why);
        if (code != 0) return false;
        saved_ = std::make_unique<OpenedKpx>(Saved());
        return saved_->Image() != nullptr;
    }
    std::string Source() const { return dir_.File("source.KPX"); }
    std::string Saved() const { return dir_.File("saved.KPX"); }
    // Both images stay owned by this object, so the pointers must not outlive it. After() is null
    // until a save has written a file that could be opened.
    IQnImage* Before() const { return source_ ? source_->Image() : nullptr; }
    IQnImage* After() const { return saved_ ? saved_->Image() : nullptr; }
    const KPXContainerBuilder& Builder() const { return builder_; }
    const TempDir& Dir() const { return dir_; }

private:
    // Members are destroyed in reverse order, so the opened images go before the directory that
    // holds their files and before the engine. Keep engine_ and dir_ ahead of source_ and saved_.
    Engine engine_;
    TempDir dir_;
    fixture::KpxFixtureRecipe recipe_;
    std::unique_ptr<OpenedKpx> source_, saved_;
    EngineRenderer renderer_;
    KPXContainerBuilder builder_;
};

fixture::KpxFixtureRecipe Recipe(uint16_t format, bool gps) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.formatCode = format;
    if (gps) recipe.gpsTags = SomeGps();
    return recipe;
}

class KPXOracleTest : public ::testing::TestWithParam<SourceCase> {};

// tiffdump lists IFD0 and IFD1 as the chain, and reads every other block at the offset its
// link names.
TEST_P(KPXOracleTest, TiffdumpFindsTheBlocksAtTheirOffsets) {
    // The check comes before the fixture is built, so a machine without the tool reports a skipped
    // test, not a failed one.
    if (!HaveTool("tiffdump")) GTEST_SKIP() << "tiffdump is not installed";
    const SourceCase c = GetParam();
    SavedKpx kpx(Recipe(c.format, c.gps));
    ASSERT_TRUE(kpx.Save());
    const KPXLayout l = KPXLayoutFor(c.format, c.gps);
    // The leading space lets this follow either the bare command or an offset. Standard error is
    // merged in, so the tool's warnings land in the searched text too.
    const std::string file = " '" + kpx.Saved() + "' 2>&1";
    const std::string dump = RunTool("tiffdump" + file);
    EXPECT_NE(dump.find("Directory 0: offset 8 (0x8) next " + std::to_string(l.ifd1)), std::string::npos);
    // The space after the number ends the match, so that 49696 is not found inside a longer
    // offset.
    EXPECT_NE(dump.find("Directory 1: offset " + std::to_string(l.ifd1) + " "), std::string::npos);
    EXPECT_NE(dump.find("(0x8769) LONG (4) 1<" + std::to_string(l.exif) + ">"), std::string::npos);
    EXPECT_NE(dump.find("(330) LONG (4) 1<" + std::to_string(l.rawIfd) + ">"), std::string::npos);
    // The dump holds both chained directories, and a match in either would do. It is the preview
    // offset that tells this entry from one for the thumbnail. The length expected next is the
    // whole slot, not the length of the JPEG inside it.
    EXPECT_NE(dump.find("(513) LONG (4) 1<" + std::to_string(l.preview) + ">"), std::string::npos);
    EXPECT_NE(dump.find("(514) LONG (4) 1<401373>"), std::string::npos);
    // Comparing the search result with the flag checks both ways: the link must be there with GPS
    // data and must be absent without it.
    EXPECT_EQ(dump.find("(0x8825)") != std::string::npos, c.gps);

    // With -o the tool starts at the given offset, so the block it finds there is again printed as
    // directory 0.
    const std::string exif = RunTool("tiffdump -o " + std::to_string(l.exif) + file);
    EXPECT_NE(exif.find("Directory 0: offset " + std::to_string(l.exif) + " "), std::string::npos);
    // The maker note's count runs up to interop. Without GPS data that is 49664 - 1352 = 48312 for
    // 0x3210. With GPS data it is 51724 - 1364 = 50360, which takes in the 2048-byte GPS block
    // lying between the two.
    EXPECT_NE(exif.find("(0x927c) UNDEFINED (7) " + std::to_string(l.interop - l.makerNote) + "<"),
              std::string::npos);
    // The four rows of the later formats.
    EXPECT_EQ(exif.find("(0xa434)") != std::string::npos, c.format == 0x3230);
    const std::string maker = RunTool("tiffdump -o " + std::to_string(l.makerNote) + file);
    // Only the second of the four bytes changes with the format. The dump prints zero bytes as 00,
    // without the 0x prefix, which is why the expected text mixes both forms.
    const std::string version = c.format == 0x3230 ? "0x3" : "0x1";
    EXPECT_NE(maker.find("(0xb000) BYTE (1) 4<0x3 " + version + " 00 00>"), std::string::npos);
    const std::string interop = RunTool("tiffdump -o " + std::to_string(l.interop) + file);
    EXPECT_NE(interop.find("ASCII (2) 4<R98\\0>"), std::string::npos);
    const std::string raw = RunTool("tiffdump -o " + std::to_string(l.rawIfd) + file);
    // The strip offset equals the end of the layout: the raw samples start right behind the last
    // fixed block.
    EXPECT_NE(raw.find("(273) LONG (4) 1<" + std::to_string(l.end) + ">"), std::string::npos);
    if (c.gps) {
        EXPECT_NE(dump.find("(0x8825) LONG (4) 1<" + std::to_string(l.gps) + ">"), std::string::npos);
        const std::string gps = RunTool("tiffdump -o " + std::to_string(l.gps) + file);
        EXPECT_NE(gps.find("1 (0x1) ASCII (2) 2<N\\0>"), std::string::npos);
    }
}

// exiv2 follows the links into the EXIF, interoperability, GPS and raw IFDs.
TEST_P(KPXOracleTest, Exiv2ReadsExifInteroperabilityAndRawData) {
    if (!HaveTool("exiv2")) GTEST_SKIP() << "exiv2 is not installed";
    const SourceCase c = GetParam();
    SavedKpx kpx(Recipe(c.format, c.gps));
    ASSERT_TRUE(kpx.Save());
    const KPXLayout l = KPXLayoutFor(c.format, c.gps);
    const std::string structure = RunTool("exiv2 -pS '" + kpx.Saved() + "' 2>&1");
    // The runs of spaces are the tool's column padding and belong to the match.
    EXPECT_NE(structure.find("ExifTag                      |      LONG |        1 |           | " +
                             std::to_string(l.exif)),
              std::string::npos);
    const std::string values =
        RunTool("exiv2 -pv -g StripOffsets -g InteroperabilityIndex -g ISOSpeedRatings -g GPSLatitudeRef "
                "-g ExposureTime '" + kpx.Saved() + "' 2>&1");
    EXPECT_NE(values.find("SubImage1    StripOffsets                Long        1  " + std::to_string(l.end)),
              std::string::npos) << values;
    EXPECT_NE(values.find("InteroperabilityIndex       Ascii       4  R98"), std::string::npos) << values;
    EXPECT_NE(values.find("ISOSpeedRatings             Short       1  200"), std::string::npos) << values;
    EXPECT_NE(values.find("ExposureTime                Rational    1  1/125"), std::string::npos) << values;
    EXPECT_EQ(values.find("GPSLatitudeRef              Ascii       2  N") != std::string::npos, c.gps);
}

INSTANTIATE_TEST_SUITE_P(Sources, KPXOracleTest,
                         ::testing::Values(SourceCase{"Format3210", 0x3210, false},
                                           SourceCase{"Format3210Gps", 0x3210, true},
                                           SourceCase{"Format3230", 0x3230, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The JPEG stream of version i in the settings block of a saved file.
std::vector<uint8_t> VersionJpeg(const std::vector<uint8_t>& file, uint32_t settings, int i) {
    // Settings IFD: 0xD000, 0xD001 (count n, out of line for n > 1), 0xD002.
    const uint32_t count = Le32(file, settings + 2 + 12 + 4);
    // An entry is 12 bytes: tag, type, a count at +4 and the value at +8. Behind the 2-byte entry
    // count and the entry of 0xD000, the value field of 0xD001 is at settings + 22. One offset
    // fits into that field itself; several are stored elsewhere, and the field then gives their
    // place relative to settings.
    const uint32_t offsets = count > 1 ? settings + Le32(file, settings + 2 + 12 + 8) : settings + 2 + 12 + 8;
    // The caller must pass an i below the number of versions, as it is not compared with count.
    const uint32_t at = settings + Le32(file, offsets + 4 * i);
    // 0x0201, the lowest tag, comes first; 0x0202 second.
    if (Le16(file, at + 2) != 0x0201 || Le16(file, at + 14) != 0x0202) return {};
    // The picture's offset counts from the start of its version IFD, not from the settings block
    // or the file. The length in the next entry is a plain value and gets no base added.
    const uint32_t start = at + Le32(file, at + 2 + 8);
    const uint32_t length = Le32(file, at + 14 + 8);
    if (start + length > file.size()) return {};
    return std::vector<uint8_t>(file.begin() + start, file.begin() + start + length);
}

// The preview slot holds the current version's picture, the thumbnail slot the 159 x 119
// thumbnail, and each version IFD its own picture at its stored size.
TEST(KPXPreviewTest, PreviewThumbnailAndVersionPicturesDecodeAtTheirSizes) {
    if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(256, 192);
    recipe.previewWidth = 160;  // the recorded size: version 0's picture
    recipe.previewHeight = 120;
    SavedKpx kpx(recipe);
    ASSERT_NE(kpx.Before(), nullptr);
    ASSERT_EQ(kpx.Before()->GetVersionCount(), 2);
    // The current version is edited in the open source image before the save. Its size should then
    // turn up twice, in the preview slot and in v1.jpg, while version 0 keeps the recorded 160 x
    // 120.
    QnUserParameter& current = *kpx.Before()->GetVersion(kpx.Before()->GetCurrentVersion());
    current.CropPreviewWidth = 128;
    current.CropPreviewHeight = 96;
    ASSERT_TRUE(kpx.Save());
    const KPXLayout& l = kpx.Builder().GetLayout();
    const std::vector<uint8_t> file = ReadAll(kpx.Saved());
    // The slices below run up to l.end, so this must hold before their iterators are formed.
    ASSERT_GT(file.size(), l.end);
    // The lambda returns a value, so it can only use EXPECT. Each name needs to differ, or one
    // picture would overwrite another in the directory.
    auto decode = [&](const std::string& name, std::vector<uint8_t> bytes) {
        EXPECT_TRUE(WriteAll(kpx.Dir().File(name), bytes));
        return DjpegSize(kpx.Dir().File(name));
    };
    // The decoder gets the whole slot, so the bytes behind the end of the picture must not keep it
    // from decoding.
    EXPECT_EQ(decode("preview.jpg", std::vector<uint8_t>(file.begin() + l.preview, file.begin() + l.end)),
              std::make_pair(128, 96));
    EXPECT_EQ(decode("thumbnail.jpg",
                     std::vector<uint8_t>(file.begin() + l.thumbnail, file.begin() + l.privateIfd)),
              std::make_pair(159, 119));
    const uint32_t settings = kpx.Builder().GetSettingsOffset();
    EXPECT_EQ(decode("v0.jpg", VersionJpeg(file, settings, 0)), std::make_pair(160, 120));
    EXPECT_EQ(decode("v1.jpg", VersionJpeg(file, settings, 1)), std::make_pair(128, 96));
}

}  // namespace
}  // namespace kpxtest
