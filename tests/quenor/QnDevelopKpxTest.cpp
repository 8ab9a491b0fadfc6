// Raw files as the program meets them: a KPX written by the fixture builder, opened through
// QnOpenImage, loaded and developed through QnDevelop with the engine's own plans, at every
// quality. Every delivered tile must lie inside the developed image, together they must
// cover it, and no stage may fail.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TileCanvas.h"

namespace vexo_quenor {
namespace {

using fixture::TileCanvas;

struct DevelopCase {
    const char* name;
    bool sparse;
    int quality;
    uint32_t width, height;
};

class QnDevelopKpxTest : public ::testing::TestWithParam<DevelopCase> {};

TEST_P(QnDevelopKpxTest, DevelopsTheWholeImageWithoutAStageError) {
    const DevelopCase c = GetParam();
    fixture::KpxFixtureSpec recipe = fixture::ReferenceKpxSpec(c.width, c.height);
    if (c.sparse) {
        recipe.camera = fixture::ReferenceCalibrationSparse();
        recipe.styles.clear();
    }
    fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(fixture::BuildKpxFixture(recipe, built, &why)) << why;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(built.bytes.data(), built.bytes.size(), "rb"),
                                               &std::fclose);
    ASSERT_TRUE(file);

    ASSERT_EQ(QnInitialize(), kQnOk);
    IQnImage* opened = nullptr;
    ASSERT_EQ(QnOpenImage(&opened, file.get(), kQnKindRaw), kQnOk);
    std::unique_ptr<IQnImage> image(opened);
    ASSERT_EQ(image->Load(file.get()), kQnOk);

    QnSizeT<int> size;
    if (c.quality == kQnQualityRough) {
        size = image->GetRoughSizeOfCurrentVersion();
    } else if (c.quality == kQnQualityHalf) {
        size = image->GetHalfSizeOfCurrentVersion();
    } else {
        size = image->GetImageRect(image->GetCurrentVersion()).Size();
    }
    ASSERT_GT(size.width, 0);
    ASSERT_GT(size.height, 0);

    // The as-shot settings with every optional stage the plans can select switched on.
    QnUserParameter settings(*image->GetVersion(image->GetCurrentVersion()));
    settings.enableNR = 1;
    settings.enableHVK = 1;
    settings.DistortionCorrection = 1;
    settings.AberrationCorrection = 1;

    TileCanvas callback(size.width, size.height);
    QnDevelopRequest request;
    request.image = image.get();
    request.userParameter = &settings;
    request.callback = &callback;
    request.mode = kQnKindRaw | c.quality;
    request.tileSelector = 1;  // 1024-pixel tiles: several units at full quality
    int id = -1;
    ASSERT_EQ(QnDevelop(&request, &id), kQnOk);
    EXPECT_EQ(QnWait(id), kQnOk);
    request.image = nullptr;
    request.userParameter = nullptr;
    image.reset();
    EXPECT_EQ(QnTerminate(), kQnOk);

    EXPECT_TRUE(callback.Errors().empty()) << "first stage error " << callback.Errors().front();
    EXPECT_GE(callback.Tiles(), 1);
    EXPECT_EQ(callback.Malformed(), 0);
    EXPECT_EQ(callback.OutOfRange(), 0);
    EXPECT_EQ(callback.Uncovered(), 0u) << size.width << "x" << size.height;
}

// Tiles of 1024 and 2048 pixels and a region develop cut the same image differently; where they
// cover the same pixels, the margins must make the results identical. The region straddles both
// tile edges. Once as shot (raw NR, colour NR with 8 x 8 blocks, HVK, distortion and aberration
// correction) and once turned, which shrinks the picture to fit, with luma NR as well.
TEST(QnDevelopKpxConsistencyTest, TileSizesAndRegionsAgreePixelForPixel) {
    const uint32_t width = 2200, height = 240;
    fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxSpec(width, height), built, &why)) << why;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(built.bytes.data(), built.bytes.size(), "rb"),
                                               &std::fclose);
    ASSERT_TRUE(file);
    ASSERT_EQ(QnInitialize(), kQnOk);
    IQnImage* opened = nullptr;
    ASSERT_EQ(QnOpenImage(&opened, file.get(), kQnKindRaw), kQnOk);
    std::unique_ptr<IQnImage> image(opened);
    ASSERT_EQ(image->Load(file.get()), kQnOk);

    struct Case {
        const char* name;
        void (*adjust)(QnUserParameter&);
    };
    const Case cases[] = {
        {"as shot", [](QnUserParameter&) {}},
        {"turned with luma NR",
         [](QnUserParameter& s) {
             s.RotationEnable = 1;
             s.RotationAngle = -12000;
             s.nrGain = 60;
         }},
    };
    for (const Case& c : cases) {
        QnUserParameter settings(*image->GetVersion(image->GetCurrentVersion()));
        c.adjust(settings);
        auto develop = [&](int tileSelector, const QnRectT<int>* region, TileCanvas& callback) {
            QnDevelopRequest request;
            request.image = image.get();
            request.userParameter = &settings;
            request.callback = &callback;
            request.mode = kQnKindRaw | kQnQualityFull;
            request.tileSelector = tileSelector;
            int id = -1;
            const error code =
                region != nullptr ? QnDevelopRegion(&request, *region, &id) : QnDevelop(&request, &id);
            ASSERT_EQ(code, kQnOk);
            QnWait(id);
            request.image = nullptr;
            request.userParameter = nullptr;
            EXPECT_TRUE(callback.Errors().empty()) << c.name;
        };
        TileCanvas small(width, height), large(width, height), part(width, height);
        develop(1, nullptr, small);
        develop(0, nullptr, large);
        const QnRectT<int> region(1000, 40, 2100, 200);
        develop(0, &region, part);

        EXPECT_EQ(small.Uncovered(), 0u) << c.name;
        EXPECT_EQ(large.Uncovered(), 0u) << c.name;
        int differing = 0, regionDiffering = 0, regionCovered = 0;
        for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
            for (int32_t x = 0; x < static_cast<int32_t>(width); ++x) {
                for (int ch = 0; ch < 3; ++ch) differing += small.At(x, y, ch) != large.At(x, y, ch);
                if (!part.Covered(x, y)) continue;
                ++regionCovered;
                for (int ch = 0; ch < 3; ++ch) regionDiffering += part.At(x, y, ch) != large.At(x, y, ch);
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
        EXPECT_EQ(regionCovered, region.Width() * region.Height()) << c.name;
        EXPECT_EQ(regionDiffering, 0) << c.name;
    }
    image.reset();
    EXPECT_EQ(QnTerminate(), kQnOk);
}

// The same at half size, where lens correction widens each tile's source by its own amount: tiles
// of 1024 and 2048 half-size pixels must agree.
TEST(QnDevelopKpxConsistencyTest, HalfSizeTileSizesAgreePixelForPixel) {
    fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxSpec(4400, 480), built, &why)) << why;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(built.bytes.data(), built.bytes.size(), "rb"),
                                               &std::fclose);
    ASSERT_TRUE(file);
    ASSERT_EQ(QnInitialize(), kQnOk);
    IQnImage* opened = nullptr;
    ASSERT_EQ(QnOpenImage(&opened, file.get(), kQnKindRaw), kQnOk);
    std::unique_ptr<IQnImage> image(opened);
    ASSERT_EQ(image->Load(file.get()), kQnOk);
    QnUserParameter settings(*image->GetVersion(image->GetCurrentVersion()));
    const QnSizeT<int> size = image->GetHalfSizeOfCurrentVersion();
    ASSERT_GT(size.width, 2048);

    auto develop = [&](int tileSelector, TileCanvas& callback) {
        QnDevelopRequest request;
        request.image = image.get();
        request.userParameter = &settings;
        request.callback = &callback;
        request.mode = kQnKindRaw | kQnQualityHalf;
        request.tileSelector = tileSelector;
        int id = -1;
        ASSERT_EQ(QnDevelop(&request, &id), kQnOk);
        QnWait(id);
        request.image = nullptr;
        request.userParameter = nullptr;
        EXPECT_TRUE(callback.Errors().empty());
    };
    TileCanvas small(size.width, size.height), large(size.width, size.height);
    develop(1, small);
    develop(0, large);
    image.reset();
    EXPECT_EQ(QnTerminate(), kQnOk);

    EXPECT_EQ(small.Uncovered(), 0u);
    EXPECT_EQ(large.Uncovered(), 0u);
    int differing = 0;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
            for (int ch = 0; ch < 3; ++ch) differing += small.At(x, y, ch) != large.At(x, y, ch);
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceCamera, QnDevelopKpxTest,
    ::testing::Values(DevelopCase{"Rough", false, kQnQualityRough, 320, 208},
                      DevelopCase{"Half", false, kQnQualityHalf, 320, 208},
                      DevelopCase{"Full", false, kQnQualityFull, 1280, 208},
                      DevelopCase{"SparseRough", true, kQnQualityRough, 320, 208},
                      DevelopCase{"SparseHalf", true, kQnQualityHalf, 320, 208},
                      DevelopCase{"SparseFull", true, kQnQualityFull, 320, 208}),
    [](const ::testing::TestParamInfo<DevelopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo_quenor
