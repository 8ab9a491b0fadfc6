// Stored development versions: the version reader's tag table and rules, the versions a parse
// leaves in the image (stored or generated from the camera settings), and the settings-only read.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"
#include "quenor/container/TIFFTagParser.h"
#include "tests/quenor/KpxTestFile.h"
#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor {
namespace {

using namespace kpxtest;
using fixture::KpxFixtureRecipe;
using fixture::KpxVersionRecipe;
using fixture::TiffIfdWriter;

// One version IFD read by ReadUserParameter, from a little TIFF in memory.
class VersionIfd {
public:
    // Builds a whole little-endian TIFF in memory: an 8-byte header ("II", 42, first directory at
    // offset 8), then the directory itself. The accessor is made after WriteAt because it takes
    // the buffer's address and size, and writing the directory makes the buffer grow.
    explicit VersionIfd(const TiffIfdWriter& ifd) {
        bytes_ = {'I', 'I', 42, 0, 8, 0, 0, 0};
        ifd.WriteAt(bytes_, 8, 0);
        source_ = std::make_unique<TIFFTagParser::TIFFSourceAccessorMemory>(
            bytes_.data(), static_cast<uint32_t>(bytes_.size()));
        tiff_.SetAccessor(source_.get());
        ifd_ = tiff_.GetIFD(8, 0);
    }
    // Starts from a default-constructed parameter set, so a field whose tag is absent from the
    // directory shows its default afterwards. The parser gets no file because ReadUserParameter is
    // handed the directory directly. The check is EXPECT and not ASSERT, since ASSERT needs a
    // function that returns void.
    QnUserParameter Read(uint32_t format) {
        QnUserParameter p;
        KPXParser parser(nullptr);
        EXPECT_EQ(parser.ReadUserParameter(ifd_.get(), &p, format), kQnOk);
        return p;
    }

private:
    // The order of these members matters: source_ points into bytes_, tiff_ is given source_, and
    // ifd_ comes from tiff_. Destruction runs in reverse, so the directory goes first and the
    // bytes last. Resizing bytes_ after construction would leave source_ with a stale pointer.
    std::vector<uint8_t> bytes_;
    std::unique_ptr<TIFFTagParser::TIFFSourceAccessorMemory> source_;
    TIFFTagParser::TIFF tiff_;
    std::unique_ptr<TIFFTagParser::ITIFFIFD> ifd_;
};

// The count is asserted first so that the loop does not ask for points the curve lacks. A failed
// ASSERT leaves this helper alone; the calling test goes on.
void ExpectPoints(const QnToneCurve& curve, const std::vector<QnCurvePoint>& want) {
    ASSERT_EQ(curve.GetPointCount(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(curve.GetPoint(static_cast<int>(i)).x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(curve.GetPoint(static_cast<int>(i)).y, want[i].y) << i;
    }
}

// Reads one set of tags twice, first as settings format 0 and then, with more tags added, as
// format 257, to separate "tag absent" from "tag present but not used by this format".
TEST(KPXVersionsTest, MissingTagsKeepTheirDefaults) {
    TiffIfdWriter w;
    w.AddLongs(0x8000, {4});
    w.AddSLongs(0x8018, {-3});
    w.AddSLongs(0x8040, {1});
    w.AddLongs(0x9010, {1});  // crop: ignored for settings format 0
    w.AddAscii(0xD100, "Mine", 20);
    VersionIfd ifd(w);
    const QnUserParameter defaults;
    const QnUserParameter p = ifd.Read(0);
    EXPECT_EQ(p.ColorModeByNum, 4);
    EXPECT_EQ(p.Exposure, -3);
    EXPECT_EQ(p.ColorTemperature, defaults.ColorTemperature);  // no 0x8013: 6000 stays
    EXPECT_EQ(p.HVKShoulder, defaults.HVKShoulder);
    EXPECT_EQ(p.FlagHueTurnBlock, defaults.FlagHueTurnBlock);
    EXPECT_EQ(p.GrayPointX2, defaults.GrayPointX2);
    EXPECT_TRUE(p.ToneCurve_Y.IsIdentity());
    EXPECT_EQ(p.PeripheralIllumination.GetCentralRadius(),
              defaults.PeripheralIllumination.GetCentralRadius());
    // Settings format below 257: aberration follows distortion, crop and rotation stay off.
    EXPECT_EQ(p.DistortionCorrection, 1);
    // No aberration tag has been written yet; the 1 comes from the distortion value in 0x8040.
    EXPECT_EQ(p.AberrationCorrection, 1);
    EXPECT_EQ(p.CropEnable, 0);
    EXPECT_STREQ(p.VersionName, "Mine");
    EXPECT_STREQ(p.VersionDate, "");  // a name without a date keeps its name

    // Format 257 reads the later fields.
    w.AddSLongs(0x900D, {2});
    w.AddLongs(0x9011, {10, 20, 300, 200});
    w.AddLongs(0x9012, {800, 600});
    // The writer still holds the earlier tags, so 0x9010, ignored under format 0, now switches the
    // crop on. Aberration is read from its own tag and becomes 2 while distortion is still stored
    // as 1.
    VersionIfd later(w);
    const QnUserParameter q = later.Read(257);
    EXPECT_EQ(q.AberrationCorrection, 2);
    EXPECT_EQ(q.CropEnable, 1);
    EXPECT_EQ(q.CropRect, QnRectT<int>(10, 20, 300, 200));
    EXPECT_EQ(q.CropPreviewWidth, 800);
    EXPECT_EQ(q.CropPreviewHeight, 600);
}

TEST(KPXVersionsTest, GrayPointsFourOrEight) {
    {
        TiffIfdWriter w;
        w.AddShorts(0x8021, {10, 20, 30, 40});
        const QnUserParameter p = VersionIfd(w).Read(257);
        EXPECT_EQ(p.GrayPointX0, 10);
        EXPECT_EQ(p.GrayPointY0, 20);
        EXPECT_EQ(p.GrayPointX1, 30);
        EXPECT_EQ(p.GrayPointY1, 40);
        // With four values the stored corners are (10, 20) and (30, 40). Corner 2 takes x from
        // corner 1 and y from corner 0, giving (30, 20); corner 3 takes the opposite pair, giving
        // (10, 40). Together they form an upright rectangle.
        EXPECT_EQ(p.GrayPointX2, 30);
        EXPECT_EQ(p.GrayPointY2, 20);
        EXPECT_EQ(p.GrayPointX3, 10);
        EXPECT_EQ(p.GrayPointY3, 40);
    }
    {
        TiffIfdWriter w;
        w.AddShorts(0x8021, {1, 2, 3, 4, 5, 6, 7, 65535});
        const QnUserParameter p = VersionIfd(w).Read(257);
        EXPECT_EQ(p.GrayPointX2, 5);
        EXPECT_EQ(p.GrayPointY2, 6);
        EXPECT_EQ(p.GrayPointX3, 7);
        EXPECT_EQ(p.GrayPointY3, -1);  // a signed field stored in 16 bits: sign-extended
    }
}

// A curve is stored as two lists, x in 0x9000 to 0x9003 and y in 0x9004 to 0x9007 for R, G, B and
// Y, paired by index. Stored coordinates are divided by 511, so the pair (255, 300) becomes
// (255/511, 300/511) and 511 becomes 1.
TEST(KPXVersionsTest, CurvePointRules) {
    TiffIfdWriter w;
    w.AddShorts(0x9000, {0, 255, 511});  // R: both ends stored
    w.AddShorts(0x9004, {0, 300, 511});
    w.AddShorts(0x9001, {100, 200});  // G: the default ends go
    w.AddShorts(0x9005, {50, 150});
    w.AddShorts(0x9002, {0, 511});  // B: ends with their own y
    w.AddShorts(0x9006, {40, 400});
    w.AddShorts(0x9003, {100, 600});  // Y: a point off the square is skipped
    w.AddShorts(0x9007, {700, 10});
    const QnUserParameter p = VersionIfd(w).Read(257);
    ExpectPoints(p.ToneCurve_R, {{0, 0}, {255.0 / 511, 300.0 / 511}, {1, 1}});
    // The curve holds just the two stored points: the identity ends (0, 0) and (1, 1) must not
    // remain around them.
    ExpectPoints(p.ToneCurve_G, {{100.0 / 511, 50.0 / 511}, {200.0 / 511, 150.0 / 511}});
    ExpectPoints(p.ToneCurve_B, {{0, 40.0 / 511}, {1, 400.0 / 511}});
    // Neither stored pair, (100, 700) or (600, 10), fits 0 to 511 on both axes. The expected curve
    // starts at (0, 0) and has a point at x = 100/511 with y at 1.0; nothing of the pair with x =
    // 600 is left.
    ExpectPoints(p.ToneCurve_Y, {{0, 0}, {100.0 / 511, 1.0}});
}

// Covers the limits of the fixed 20-byte text field: 19 characters plus the terminator is the
// longest text that is kept. Twenty bytes with no zero among them leave the field empty, and so
// does a terminated text whose entry is not 20 bytes long.
TEST(KPXVersionsTest, TextsMustBeTerminatedWithinTwentyBytes) {
    TiffIfdWriter w;
    w.AddAscii(0xD100, "exactly nineteen ch", 20);
    std::vector<uint8_t> full(20, 'a');
    w.AddBytes(0xD101, fixture::kTypeAscii, full);  // no terminator
    const QnUserParameter p = VersionIfd(w).Read(257);
    EXPECT_STREQ(p.VersionName, "exactly nineteen ch");
    EXPECT_STREQ(p.VersionDate, "");
    TiffIfdWriter shortText;
    shortText.AddAscii(0xD100, "short");  // 6 bytes: not a 20-byte field
    EXPECT_STREQ(VersionIfd(shortText).Read(257).VersionName, "");
}

// With no versions in the recipe the image gets two: version 0 made from the camera settings, and
// version 1, a copy with its own date, which is the current one.
TEST(KPXVersionsTest, NoStoredVersionGivesTheAsShotVersionAndItsDatedCopy) {
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.camera.hvk78EF = 3;
    recipe.camera.hvk78EE = 40;
    recipe.camera.lensDistortionSetting = 17;
    recipe.camera.lensAberrationSetting = 0;
    recipe.camera.toneSwitch = -2;
    Parsed p = ParseRecipe(recipe);
    ASSERT_EQ(p.result, kQnOk);
    QnKPX& image = *p.image;
    ASSERT_EQ(image.GetVersionCount(), 2);
    EXPECT_EQ(image.GetCurrentVersion(), 1);
    EXPECT_TRUE(image.IsAsShotGenerated());
    const QnUserParameter* asShot = image.GetVersion(0);
    EXPECT_EQ(asShot->ColorModeByNum, kQnStyleAsShot);
    EXPECT_EQ(asShot->WhiteBalanceMode, 1);
    EXPECT_EQ(asShot->FlagHueTurnBlock, -2);
    EXPECT_EQ(asShot->enableHVK, 2);
    EXPECT_EQ(asShot->HVKAnkle, 40);
    EXPECT_EQ(asShot->HVKShoulder, 50);
    EXPECT_EQ(asShot->enableNR, 1);
    // The camera's lens settings are not carried over as numbers: here a distortion setting of 17
    // gives -1 and an aberration setting of 0 gives 2.
    EXPECT_EQ(asShot->DistortionCorrection, -1);
    EXPECT_EQ(asShot->AberrationCorrection, 2);
    EXPECT_STREQ(asShot->VersionName, "2026:01:02 10:20:30");
    EXPECT_STREQ(asShot->VersionDate, "2026:01:02 10:20:30");
    const QnUserParameter* copy = image.GetVersion(1);
    // The as-shot date is a fixed string from the recipe, but for the copy the test checks just
    // the shape: 19 characters with a colon at index 4 and a space at index 10, and a name equal
    // to the date.
    EXPECT_EQ(std::strlen(copy->VersionDate), 19u);
    EXPECT_EQ(copy->VersionDate[4], ':');
    EXPECT_EQ(copy->VersionDate[10], ' ');
    EXPECT_STREQ(copy->VersionName, copy->VersionDate);
    EXPECT_EQ(copy->enableHVK, 2);
}

TEST(KPXVersionsTest, AsShotDefaultsByModel) {
    // Expected defaults for a model and its maker-note value. The two act together: the value 10
    // gives enableHVK 2 on model 258 but 1 on model 300, with an ankle of 50 on both.
    struct Case {
        int32_t model;
        uint32_t b025;
        int32_t enableHVK, ankle;
    } cases[] = {{258, 10, 2, 50}, {258, 2, 1, 0}, {258, 5, 0, 0}, {259, 12, 2, 90}, {300, 10, 1, 50}};
    for (const Case& c : cases) {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = c.model;
        recipe.makerNoteB025 = c.b025;
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        const QnUserParameter* v = p.image->GetVersion(0);
        EXPECT_EQ(v->enableHVK, c.enableHVK) << c.model << " " << c.b025;
        EXPECT_EQ(v->HVKAnkle, c.ankle) << c.model << " " << c.b025;
    }
    // Without a lens profile both corrections are off.
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.camera.lensDistortion.clear();
    recipe.camera.lensRedAberration.clear();
    recipe.camera.lensBlueAberration.clear();
    Parsed p = ParseRecipe(recipe);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_EQ(p.image->GetVersion(0)->DistortionCorrection, 0);
    EXPECT_EQ(p.image->GetVersion(0)->AberrationCorrection, 0);
}

// Fills a version with values that differ from what an empty field would give. Gray points are
// interleaved x and y, so index 0 is X0 and index 3 is Y1; tone curve 3 is the Y curve, in stored
// units up to 511.
KpxVersionRecipe NamedVersion(const char* name, const char* date, int32_t exposure) {
    KpxVersionRecipe v;
    v.name = name;
    v.date = date;
    v.exposure = exposure;
    v.colorTemperature = 4800;
    v.grayPoints[0] = 11;
    v.grayPoints[3] = 44;
    v.toneCurves[3] = {{0, 0}, {128, 200}, {511, 511}};
    v.distortionCorrection = 1;
    v.aberrationCorrection = -1;
    v.cropEnable = 1;
    v.cropRect[2] = 30;
    v.cropRect[3] = 20;
    return v;
}

// Runs with one and with two stored versions. A single stored version must stay single: no as-shot
// version is generated beside it. The current index is the last version, so for two versions it
// also differs from 0.
TEST(KPXVersionsTest, StoredVersionsComeBackAsStored) {
    for (size_t n : {1u, 2u}) {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.versions.push_back(NamedVersion("First", "2026:02:03 04:05:06", -5));
        if (n == 2) recipe.versions.push_back(NamedVersion("Second", "2026:02:03 07:08:09", 9));
        recipe.currentVersion = static_cast<uint32_t>(n - 1);
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        QnKPX& image = *p.image;
        ASSERT_EQ(image.GetVersionCount(), static_cast<int32_t>(n));
        EXPECT_EQ(image.GetCurrentVersion(), static_cast<int32_t>(n - 1));
        EXPECT_FALSE(image.IsAsShotGenerated());
        EXPECT_EQ(image.GetSettingsFormat(), 257u);
        const char* names[2] = {"First", "Second"};
        const char* dates[2] = {"2026:02:03 04:05:06", "2026:02:03 07:08:09"};
        const int32_t exposures[2] = {-5, 9};
        for (size_t i = 0; i < n; ++i) {
            const QnUserParameter* v = image.GetVersion(static_cast<int32_t>(i));
            EXPECT_STREQ(v->VersionName, names[i]);
            EXPECT_STREQ(v->VersionDate, dates[i]);
            EXPECT_EQ(v->Exposure, exposures[i]);
            EXPECT_EQ(v->ColorTemperature, 4800);
            EXPECT_EQ(v->GrayPointX0, 11);
            EXPECT_EQ(v->GrayPointY1, 44);
            EXPECT_EQ(v->DistortionCorrection, 1);
            EXPECT_EQ(v->AberrationCorrection, -1);
            EXPECT_EQ(v->CropEnable, 1);
            EXPECT_EQ(v->CropRect, QnRectT<int>(0, 0, 30, 20));
            ExpectPoints(v->ToneCurve_Y, {{0, 0}, {128.0 / 511, 200.0 / 511}, {1, 1}});
        }
    }
}

// Assembles four bytes, lowest first. Each byte is widened to uint32_t before the shift, because a
// byte promoted to int could overflow when shifted by 24. There is no bounds check: at + 3 must
// lie inside the vector.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The inverse of Le32At: 0x7FFFFF00 is written as 00 FF FF 7F. It overwrites bytes in place, so
// the file keeps its length and its other offsets stay valid.
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A stack that cannot be read whole opens with the versions that could be read and says so,
// so that nothing writes the file back over itself with the others gone.
TEST(KPXVersionsTest, VersionsThatCannotBeReadAreNoted) {
    // The exposure of a version is its index, and the preview is left out.
    auto recipeWith = [](size_t versions) {
        KpxFixtureRecipe recipe = SmallRecipe(16, 16);
        recipe.makePreview = false;
        for (size_t i = 0; i < versions; ++i)
            recipe.versions.push_back(NamedVersion("V", "", static_cast<int32_t>(i)));
        return recipe;
    };
    using Patch = void (*)(fixture::KpxFixture&);
    // A null patch leaves the built file intact. An expected count of 2 can come about in two
    // ways: one of three versions was lost, or no stored version was taken and the generated pair
    // stands in, as in the case without a settings block. The unread flag tells a damaged stack
    // from one that never existed.
    struct Case {
        const char* what;
        size_t versions;
        Patch patch;
        bool unread;
        int32_t opened;  // versions the image holds afterwards
    } cases[] = {
        {"an intact stack", 3, nullptr, false, 3},
        {"no settings block", 0, nullptr, false, 2},
        {"a version directory without entries", 3,
         [](fixture::KpxFixture& f) {
             // A TIFF directory starts with a 16-bit entry count; clearing both bytes makes the
             // second version's directory empty while the first and third stay readable.
             f.bytes[f.versionOffsets[1]] = 0;
             f.bytes[f.versionOffsets[1] + 1] = 0;
         },
         true, 2},
        {"a version directory beyond the file", 3,
         [](fixture::KpxFixture& f) {
             // The offsets are out of line, after the settings IFD's three entries.
             const size_t at = FindEntry(f.bytes, f.settingsOffset, 0xD001);
             // Bytes 8 to 11 of a directory entry hold the value or, when it does not fit in four
             // bytes, its offset. Three 32-bit offsets take 12 bytes, so this is an offset,
             // counted from the start of the settings block. The second version's offset then lies
             // 4 bytes into the list.
             const uint32_t values = f.settingsOffset + Le32At(f.bytes, at + 8);
             PutLe32(f.bytes, values + 4, 0x7FFFFF00u);
         },
         true, 2},
        {"a settings block without its version list", 3,
         [](fixture::KpxFixture& f) { HideTag(f.bytes, f.settingsOffset, 0xD001); }, true, 2},
        {"a settings block beyond the file", 3,
         [](fixture::KpxFixture& f) {
             // Redirects the entry that leads to the settings block, so the version list itself is
             // never reached.
             const size_t privateIfd = f.layout.privateIfd;
             SetValueField(f.bytes, static_cast<uint32_t>(privateIfd), 0x7241, 0x7FFFFF00u);
         },
         true, 2},
        {"as many versions as a file keeps", KPXParser::kMaxStoredVersions, nullptr, false,
         static_cast<int32_t>(KPXParser::kMaxStoredVersions)},
        {"one version more", KPXParser::kMaxStoredVersions + 1, nullptr, true, 2},
    };
    for (const Case& c : cases) {
        fixture::KpxFixture built = Build(recipeWith(c.versions));
        if (c.patch != nullptr) c.patch(built);
        Parsed p = ParseBytes(built.bytes);
        // Damage confined to the stored versions must not make the parse fail; it is reported
        // through HasUnreadVersions instead.
        ASSERT_EQ(p.result, kQnOk) << c.what;
        EXPECT_EQ(p.image->HasUnreadVersions(), c.unread) << c.what;
        EXPECT_EQ(p.image->GetVersionCount(), c.opened) << c.what;
    }
}

TEST(KPXVersionsTest, StoredCurrentIndexIsChecked) {
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.versions.push_back(NamedVersion("A", "", 1));
    recipe.versions.push_back(NamedVersion("B", "", 2));
    recipe.currentVersion = 7;
    Parsed p = ParseRecipe(recipe);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_EQ(p.image->GetVersionCount(), 2);
    // An index of 7 in a list of two falls back to 0, so the current version can still be fetched.
    // The settings-only read treats such an index differently and returns null.
    EXPECT_EQ(p.image->GetCurrentVersion(), 0);
    EXPECT_NE(p.image->GetVersion(p.image->GetCurrentVersion()), nullptr);
}

// NamedVersion stores distortion 1, aberration -1 and crop on. Under format 0 the stored
// aberration and crop are passed over, so aberration reads as 1, copied from distortion, and the
// crop stays off.
TEST(KPXVersionsTest, SettingsFormatZeroCouplesAberrationToDistortion) {
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.settingsFormat = 0;
    recipe.versions.push_back(NamedVersion("A", "", 1));
    recipe.versions.push_back(NamedVersion("B", "", 2));
    Parsed p = ParseRecipe(recipe);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_EQ(p.image->GetSettingsFormat(), 0u);
    const QnUserParameter* v = p.image->GetVersion(0);
    EXPECT_EQ(v->AberrationCorrection, 1);
    EXPECT_EQ(v->CropEnable, 0);
}

// Exercises the read that returns one parameter set without building an image. It gives back a
// stored version or null, and does not generate an as-shot version the way a full parse does.
TEST(KPXVersionsTest, ReadSettingsOnlyGivesTheCurrentStoredVersion) {
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.versions.push_back(NamedVersion("A", "", 1));
    recipe.versions.push_back(NamedVersion("B", "", 2));
    recipe.currentVersion = 1;
    {
        MemoryFile file(Build(recipe).bytes);
        QnUserParameter* settings = QnReadSettings(file.Get());
        ASSERT_NE(settings, nullptr);
        EXPECT_STREQ(settings->VersionName, "B");
        EXPECT_EQ(settings->Exposure, 2);
        // The caller owns the returned object and has to delete it.
        delete settings;
    }
    // Valid indices are 0 and 1 here, so 2 is the first one past the end.
    recipe.currentVersion = 2;  // beyond the list
    {
        MemoryFile file(Build(recipe).bytes);
        EXPECT_EQ(QnReadSettings(file.Get()), nullptr);
    }
    {
        MemoryFile file(Build(SmallRecipe()).bytes);  // no stored settings
        EXPECT_EQ(QnReadSettings(file.Get()), nullptr);
    }
    EXPECT_EQ(QnReadSettings(nullptr), nullptr);
}

}  // namespace
}  // namespace vexo_quenor
