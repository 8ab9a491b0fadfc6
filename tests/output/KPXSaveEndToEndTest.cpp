// The whole save through CKPXWriter, checked from the outside: the saved file reopens in the
// engine with the versions, current index, settings and orientation it was saved with, and every
// version develops to the same pixels as before saving. Sources of the rebuilt layout (0x3230) and
// of the patched layouts (0x3231 to 0x323F, copied up to their old settings block) both.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "output/kpx/KPXPatchCopy.h"
#include "output/kpx/KPXWriter.h"
#include "quenor/container/QnKPX.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

// Gives a built fixture the maker-note format bytes 3, 3, n, so the engine reads it as
// 0x3230 + n while its layout stays the one the builder wrote.
void SetFormatMinor(fixture::KpxFixture& kpx, uint8_t minor) {
    const uint32_t at = kpx.layout.makerNote;
    const uint16_t count = Le16(kpx.bytes, at);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = at + 2 + size_t{i} * 12;
        if (Le16(kpx.bytes, entry) == 0xB000) {
            kpx.bytes[entry + 10] = minor;
            return;
        }
    }
    ADD_FAILURE() << "no file-format tag in the maker note";
}

// Three stored versions that develop differently, the second current.
fixture::KpxFixtureRecipe ThreeVersionRecipe() {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.versions.resize(3);
    recipe.versions[0].exposure = -60;
    recipe.versions[1].exposure = 45;
    recipe.versions[1].saturation = 20;
    recipe.versions[2].contrast = 30;
    recipe.versions[2].whiteBalanceMode = 2;
    recipe.versions[2].name = "Warm";
    recipe.currentVersion = 1;
    return recipe;
}

// The engine's develop of one version at full quality, as 16-bit samples.
std::vector<uint16_t> Develop(IQnImage* image, int32_t index) {
    QnUserParameter settings(*image->GetVersion(index));
    QnRectT<int> crop;
    const QnRectT<int> rect = settings.GetCrop(&crop) ? crop : image->GetImageRect(index);
    fixture::TileCanvas canvas(rect.Width(), rect.Height());
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = &canvas;
    request.mode = kQnKindRaw | kQnQualityFull;
    request.tileSelector = 1;
    int id = -1;
    if (QnDevelop(&request, &id) != kQnOk) return {};
    QnWait(id);
    if (!canvas.Errors().empty() || canvas.Uncovered() != 0) return {};
    std::vector<uint16_t> samples;
    for (int32_t y = 0; y < canvas.Height(); ++y) {
        for (int32_t x = 0; x < canvas.Width(); ++x) {
            for (int c = 0; c < 3; ++c) samples.push_back(canvas.At(x, y, c));
        }
    }
    return samples;
}

void ExpectSameVersions(IQnImage* before, IQnImage* after) {
    ASSERT_EQ(after->GetVersionCount(), before->GetVersionCount());
    EXPECT_EQ(after->GetCurrentVersion(), before->GetCurrentVersion());
    EXPECT_EQ(after->GetOrientation(), before->GetOrientation());
    for (int32_t i = 0; i < before->GetVersionCount(); ++i) {
        const QnUserParameter& a = *before->GetVersion(i);
        const QnUserParameter& b = *after->GetVersion(i);
        for (const QnUserParameterField& f : QnUserParameter::IntegerFields()) {
            if (f.tag == 0) continue;  // not stored in a file
            EXPECT_EQ(a.*f.member, b.*f.member) << "version " << i << ": " << f.name;
        }
        EXPECT_STREQ(a.VersionName, b.VersionName) << "version " << i;
        const std::vector<uint16_t> pixelsBefore = Develop(before, i);
        ASSERT_FALSE(pixelsBefore.empty()) << "version " << i;
        EXPECT_TRUE(pixelsBefore == Develop(after, i))
            << "version " << i << " develops differently";
    }
}

// The minor format byte the source is given: 0 keeps 0x3230 (rebuilt), 1 and 15 make 0x3231
// and 0x323F (patched).
class KPXSaveEndToEndTest : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override { ASSERT_TRUE(engine_.Started()); }

    // Writes the source with its format byte and opens it.
    void OpenSource(const fixture::KpxFixtureRecipe& recipe) {
        std::string why;
        ASSERT_TRUE(fixture::BuildKpxFixture(recipe, fixture_, &why)) << why;
        if (GetParam() != 0) SetFormatMinor(fixture_, GetParam());
        ASSERT_TRUE(WriteAll(Source(), fixture_.bytes));
        source_ = std::make_unique<OpenedKpx>(Source());
        ASSERT_NE(source_->Image(), nullptr) << source_->Code();
        ASSERT_EQ(source_->Image()->GetFormatCode(), 0x3230 + GetParam());
    }
    int Save() {
        EngineRenderer renderer;
        CKPXWriter writer(renderer);
        return writer.Save(Saved().c_str(), Source().c_str(), "Tavrin Ver. 5.1", source_->Image(),
                           nullptr);
    }
    std::string Source() const { return dir_.File("source.KPX"); }
    std::string Saved() const { return dir_.File("saved.KPX"); }

    Engine engine_;
    TempDir dir_;
    fixture::KpxFixture fixture_;
    std::unique_ptr<OpenedKpx> source_;
};

TEST_P(KPXSaveEndToEndTest, SavedFileReopensAndDevelopsAsBefore) {
    OpenSource(ThreeVersionRecipe());
    IQnImage* image = source_->Image();
    // Edits made since opening travel with the save: a changed setting, a new version, a turn.
    image->GetVersion(2)->Exposure = 80;
    QnUserParameter added(*image->GetVersion(0));
    added.Hue = -6;
    ASSERT_EQ(image->AddVersion(&added), kQnOk);
    image->SetCurrentVersion(2);
    image->SetOrientation(1);
    ASSERT_EQ(Save(), kQnOk);

    OpenedKpx saved(Saved());
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    EXPECT_EQ(saved.Image()->GetFormatCode(), image->GetFormatCode());
    EXPECT_EQ(saved.Image()->GetVersionCount(), 4);
    EXPECT_EQ(saved.Image()->GetCurrentVersion(), 2);
    EXPECT_EQ(saved.Image()->GetOrientation(), 1);
    ExpectSameVersions(image, saved.Image());
}

// A source with one stored version keeps it (no as-shot version is generated in its place).
TEST_P(KPXSaveEndToEndTest, OneStoredVersionIsKept) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.versions.resize(1);
    recipe.versions[0].exposure = 120;
    recipe.versions[0].name = "Only";
    OpenSource(recipe);
    ASSERT_EQ(source_->Image()->GetVersionCount(), 1);
    ASSERT_EQ(Save(), kQnOk);

    OpenedKpx saved(Saved());
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    ASSERT_EQ(saved.Image()->GetVersionCount(), 1);
    EXPECT_EQ(saved.Image()->GetVersion(0)->Exposure, 120);
    EXPECT_STREQ(saved.Image()->GetVersion(0)->VersionName, "Only");
    EXPECT_FALSE(dynamic_cast<QnKPX*>(saved.Image())->IsAsShotGenerated());
    ExpectSameVersions(source_->Image(), saved.Image());
}

INSTANTIATE_TEST_SUITE_P(Layouts, KPXSaveEndToEndTest, ::testing::Values(0, 1, 15),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param == 0 ? std::string("Rebuilt")
                                                    : "Patched" + std::to_string(info.param);
                         });

// The patch path, byte by byte.
class KPXPatchPathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine_.Started()); }
    void Build(const fixture::KpxFixtureRecipe& recipe) {
        std::string why;
        ASSERT_TRUE(fixture::BuildKpxFixture(recipe, fixture_, &why)) << why;
        SetFormatMinor(fixture_, 1);
    }
    // Writes the fixture's bytes as the source and opens it.
    void Open() {
        ASSERT_TRUE(WriteAll(Source(), fixture_.bytes));
        source_ = std::make_unique<OpenedKpx>(Source());
        ASSERT_NE(source_->Image(), nullptr) << source_->Code();
        ASSERT_EQ(source_->Image()->GetFormatCode(), 0x3231);
    }
    int Save() {
        EngineRenderer renderer;
        CKPXWriter writer(renderer);
        return writer.Save(Saved().c_str(), Source().c_str(), "Tavrin Ver. 5.1", source_->Image(),
                           nullptr);
    }
    KPXPatchSource ReadStructure(const std::string& path) {
        XpFile file;
        KPXPatchSource s;
        std::string why;
        EXPECT_EQ(file.OpenPath(XpStringT<char>(path.c_str()), 1, true), 0);
        EXPECT_TRUE(KPXReadPatchSource(file, &s, &why)) << why;
        return s;
    }
    std::string Source() const { return dir_.File("source.KPX"); }
    std::string Saved() const { return dir_.File("saved.KPX"); }

    Engine engine_;
    TempDir dir_;
    fixture::KpxFixture fixture_;
    std::unique_ptr<OpenedKpx> source_;
};

// A source without a settings block is copied whole; the block goes behind it and 0x7241 points
// there. Only the orientation, the 0x7241 value and the two picture slots differ in the copy.
TEST_F(KPXPatchPathTest, EmptySettingsOffsetCopiesTheWholeFile) {
    Build(fixture::ReferenceKpxRecipe(96, 64));
    ASSERT_EQ(fixture_.settingsOffset, 0u);
    Open();
    source_->Image()->SetOrientation(3);
    ASSERT_EQ(Save(), kQnOk);

    const std::vector<uint8_t> before = fixture_.bytes;
    const std::vector<uint8_t> after = ReadAll(Saved());
    ASSERT_GT(after.size(), before.size());
    const KPXPatchSource s = ReadStructure(Saved());
    EXPECT_EQ(s.settingsOffset, before.size());
    EXPECT_EQ(Le32(after, s.orientationEntry + 8), 6u);
    std::vector<uint8_t> masked = after;
    masked.resize(before.size());
    std::vector<uint8_t> expected = before;
    auto same = [&](size_t at, size_t n) { std::memcpy(&masked[at], &expected[at], n); };
    same(s.orientationEntry + 8, 4);
    same(s.settingsField, 4);
    same(s.previewOffset, s.previewSize);
    same(s.thumbnailOffset, s.thumbnailSize);
    EXPECT_TRUE(masked == expected) << "the copy differs outside the patched fields";

    OpenedKpx saved(Saved());
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    EXPECT_EQ(saved.Image()->GetVersionCount(), source_->Image()->GetVersionCount());
    EXPECT_EQ(saved.Image()->GetOrientation(), 3);
}

// A source with a settings block is copied up to it; the old block is left behind and the new
// one starts where it started.
TEST_F(KPXPatchPathTest, OldSettingsBlockIsReplacedInPlace) {
    Build(ThreeVersionRecipe());
    ASSERT_NE(fixture_.settingsOffset, 0u);
    Open();
    IQnImage* image = source_->Image();
    image->RemoveVersion(2);
    ASSERT_EQ(Save(), kQnOk);

    const std::vector<uint8_t> after = ReadAll(Saved());
    const KPXPatchSource s = ReadStructure(Saved());
    EXPECT_EQ(s.settingsOffset, fixture_.settingsOffset);
    // The raw samples are the source's, byte for byte.
    const KPXPatchSource src = ReadStructure(Source());
    ASSERT_LE(src.rawEnd, after.size());
    EXPECT_TRUE(std::equal(fixture_.bytes.begin() + fixture_.layout.end,
                           fixture_.bytes.begin() + src.rawEnd,
                           after.begin() + fixture_.layout.end));
    OpenedKpx saved(Saved());
    ASSERT_NE(saved.Image(), nullptr) << saved.Code();
    EXPECT_EQ(saved.Image()->GetVersionCount(), 2);
}

// Sources whose structure the patch path cannot work with: 7, no destination, no temporary file.
struct BrokenSource {
    const char* name;
    void (*breakIt)(fixture::KpxFixture&);
};

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The position of a tag's value field in an IFD of the fixture.
size_t ValueField(const std::vector<uint8_t>& b, uint32_t ifd, uint16_t tag) {
    const uint16_t count = Le16(b, ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + size_t{i} * 12;
        if (Le16(b, entry) == tag) return entry + 8;
    }
    ADD_FAILURE() << "tag " << tag << " not found";
    return 0;
}

class KPXPatchPathRefusalTest : public KPXPatchPathTest,
                                public ::testing::WithParamInterface<BrokenSource> {};

TEST_P(KPXPatchPathRefusalTest, IsRefusedWithSeven) {
    Build(ThreeVersionRecipe());
    Open();
    GetParam().breakIt(fixture_);
    ASSERT_TRUE(WriteAll(Source(), fixture_.bytes));
    EXPECT_EQ(Save(), kQnErrFile);
    EXPECT_FALSE(std::filesystem::exists(Saved()));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("")))
        EXPECT_NE(entry.path().extension(), ".KPXtmp");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, KPXPatchPathRefusalTest,
    ::testing::Values(BrokenSource{"SettingsOffsetInsideTheRawSamples",
                                   [](fixture::KpxFixture& f) {
                                       PutLe32(f.bytes,
                                               ValueField(f.bytes, f.layout.privateIfd, 0x7241),
                                               f.layout.end + 2);
                                   }},
                      BrokenSource{"SettingsOffsetPastTheEnd",
                                   [](fixture::KpxFixture& f) {
                                       PutLe32(f.bytes,
                                               ValueField(f.bytes, f.layout.privateIfd, 0x7241),
                                               static_cast<uint32_t>(f.bytes.size() + 1));
                                   }},
                      BrokenSource{"NoPrivateIfdLink",
                                   [](fixture::KpxFixture& f) {
                                       PutLe32(f.bytes, ValueField(f.bytes, 8, 0xC634), 0);
                                   }},
                      BrokenSource{"NoThumbnail",
                                   [](fixture::KpxFixture& f) {
                                       PutLe32(f.bytes, ValueField(f.bytes, f.layout.ifd1, 514), 0);
                                   }},
                      BrokenSource{"BigEndianHeader",
                                   [](fixture::KpxFixture& f) {
                                       f.bytes[0] = 'M';
                                       f.bytes[1] = 'M';
                                   }},
                      BrokenSource{"IfdCountPastTheEnd",
                                   [](fixture::KpxFixture& f) {
                                       f.bytes[f.layout.ifd1] = 0xFF;
                                       f.bytes[f.layout.ifd1 + 1] = 0xFF;
                                       f.bytes.resize(f.layout.ifd1 + 100);
                                   }}),
    [](const ::testing::TestParamInfo<BrokenSource>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kpxtest
