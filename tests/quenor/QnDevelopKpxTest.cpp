// Raw files as the program meets them: a KPX written by the fixture builder, opened through
// QnOpenImage, loaded and developed through QnDevelop with the engine's own plans, at every
// quality. Every delivered tile must lie inside the developed image, together they must
// cover it, and no stage may fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "tests/support/DevelopSettings.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TileCanvas.h"

namespace vexo_quenor {
namespace {

using fixture::TileCanvas;

// A KPX made from a recipe, opened through QnOpenImage and loaded, with the engine running for as
// long as it lives.
class OpenedKpx {
public:
    explicit OpenedKpx(const fixture::KpxFixtureSpec& recipe) {
        std::string why;
        if (!fixture::BuildKpxFixture(recipe, built_, &why)) {
            ADD_FAILURE() << why;
            return;
        }
        file_.reset(fmemopen(built_.bytes.data(), built_.bytes.size(), "rb"));
        started_ = QnInitialize() == kQnOk;
        if (file_ == nullptr || !started_) {
            ADD_FAILURE() << "no file or no engine";
            return;
        }
        IQnImage* opened = nullptr;
        EXPECT_EQ(QnOpenImage(&opened, file_.get(), kQnKindRaw), kQnOk);
        image_.reset(opened);
        if (image_ != nullptr && image_->Load(file_.get()) != kQnOk) {
            ADD_FAILURE() << "the raw samples did not load";
            image_.reset();
        }
    }
    ~OpenedKpx() {
        image_.reset();
        if (started_) {
            EXPECT_EQ(QnTerminate(), kQnOk);
        }
    }
    IQnImage* Image() const { return image_.get(); }
    QnUserParameter AsShot() const { return QnUserParameter(*image_->GetVersion(image_->GetCurrentVersion())); }

private:
    fixture::KpxFixture built_;
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
    std::unique_ptr<IQnImage> image_;
    bool started_ = false;
};

// Develops the raw image with the settings at a quality into the canvas: the whole image, or a
// region through QnDevelopRegion. tileSelector 1 asks for 1024-pixel tiles, 0 for 2048.
void Develop(IQnImage* image, QnUserParameter* settings, int quality, int tileSelector, TileCanvas* canvas,
             const QnRectT<int>* region = nullptr) {
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = settings;
    request.callback = canvas;
    request.mode = kQnKindRaw | quality;
    request.tileSelector = tileSelector;
    int id = -1;
    const error code = region != nullptr ? QnDevelopRegion(&request, *region, &id) : QnDevelop(&request, &id);
    EXPECT_EQ(code, kQnOk);
    if (code == kQnOk) {
        EXPECT_EQ(QnWait(id), kQnOk);
    }
    // The request does not own them.
    request.image = nullptr;
    request.userParameter = nullptr;
}

struct DevelopCase {
    const char* name;
    bool sparse;
    int quality;
    uint32_t width, height;
    // Every stage the plans can select, including the luma noise reduction, rotation, tone
    // curves, shading and the sepia effect.
    bool everyStage = false;
};

class QnDevelopKpxTest : public ::testing::TestWithParam<DevelopCase> {};

TEST_P(QnDevelopKpxTest, DevelopsTheWholeImageWithoutAStageError) {
    const DevelopCase c = GetParam();
    fixture::KpxFixtureSpec recipe = fixture::ReferenceKpxSpec(c.width, c.height);
    if (c.sparse) {
        recipe.camera = fixture::ReferenceCalibrationSparse();
        recipe.styles.clear();
    }
    if (c.everyStage) fixture::AddEffectLook(&recipe);
    OpenedKpx kpx(recipe);
    ASSERT_NE(kpx.Image(), nullptr);
    const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), c.quality);
    ASSERT_GT(size.width, 0);
    ASSERT_GT(size.height, 0);

    // The as-shot settings with the camera's optional stages switched on, or every stage.
    QnUserParameter settings = kpx.AsShot();
    settings.enableNR = 1;
    settings.enableHVK = 1;
    settings.DistortionCorrection = 1;
    settings.AberrationCorrection = 1;
    if (c.everyStage) {
        fixture::SwitchOnEveryOptionalStage(&settings, true);
        EXPECT_TRUE(fixture::SelectsEveryOptionalStage(settings, kpx.Image()));
    }
    TileCanvas callback(size.width, size.height);
    Develop(kpx.Image(), &settings, c.quality, 1, &callback);  // several units at full quality

    EXPECT_TRUE(callback.Errors().empty()) << "first stage error " << callback.Errors().front();
    EXPECT_GE(callback.Tiles(), 1);
    EXPECT_EQ(callback.Malformed(), 0);
    EXPECT_EQ(callback.OutOfRange(), 0);
    EXPECT_EQ(callback.Uncovered(), 0u) << size.width << "x" << size.height;
}

// Half-size develop of the reference KPX with its as-shot settings, HVK on or off.
struct HalfDevelop {
    std::unique_ptr<TileCanvas> canvas;
    double R(double fx, double fy) const { return At(fx, fy, 0); }
    double G(double fx, double fy) const { return At(fx, fy, 1); }
    double B(double fx, double fy) const { return At(fx, fy, 2); }
    double At(double fx, double fy, int c) const {
        return canvas->At(static_cast<int32_t>(fx * canvas->Width()), static_cast<int32_t>(fy * canvas->Height()), c);
    }
};

HalfDevelop DevelopReferenceHalf(int32_t enableHVK) {
    HalfDevelop result;
    OpenedKpx kpx(fixture::ReferenceKpxSpec(640, 416));
    if (kpx.Image() == nullptr) return result;
    QnUserParameter settings = kpx.AsShot();
    settings.enableHVK = enableHVK;
    const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), kQnQualityHalf);
    result.canvas = std::make_unique<TileCanvas>(size.width, size.height);
    Develop(kpx.Image(), &settings, kQnQualityHalf, 0, result.canvas.get());
    EXPECT_TRUE(result.canvas->Errors().empty());
    EXPECT_EQ(result.canvas->Uncovered(), 0u);
    return result;
}

// The reference scene (a colour gradient, three patches and a grey ramp along the bottom) must
// develop the way it was made: the ramp grey and rising from black, each patch led by its own
// colour. Calibration units that disagree with the stages (black levels, tone-table range, HVK
// tuning) show up here as black, wrapped or flattened areas.
TEST(QnDevelopKpxLookTest, ReferenceSceneKeepsItsGreysAndColours) {
    const HalfDevelop d = DevelopReferenceHalf(0);
    double previous = -1;
    for (double fx : {0.02, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 0.98}) {
        SCOPED_TRACE(fx);
        const double r = d.R(fx, 0.95), g = d.G(fx, 0.95), b = d.B(fx, 0.95);
        EXPECT_GT(g, previous);
        previous = g;
        EXPECT_LE(std::fabs(r - g), 0.06 * g + 80) << r << " " << g << " " << b;
        EXPECT_LE(std::fabs(b - g), 0.06 * g + 80) << r << " " << g << " " << b;
    }
    EXPECT_LT(d.G(0.02, 0.95), 0.25 * 16383);
    EXPECT_GT(d.G(0.98, 0.95), 0.8 * 16383);
    // Red, green and blue patches.
    EXPECT_GT(d.R(0.175, 0.2), std::max(d.G(0.175, 0.2), d.B(0.175, 0.2)));
    EXPECT_GT(d.G(0.475, 0.2), 1.3 * std::max(d.R(0.475, 0.2), d.B(0.475, 0.2)));
    EXPECT_GT(d.B(0.775, 0.2), 1.3 * std::max(d.R(0.775, 0.2), d.G(0.775, 0.2)));
}

// The camera's HVK tuning lifts the dark end of the ramp and holds its bright end.
TEST(QnDevelopKpxLookTest, HvkLiftsShadowsAndHoldsHighlights) {
    const HalfDevelop off = DevelopReferenceHalf(0);
    const HalfDevelop on = DevelopReferenceHalf(1);
    EXPECT_GT(on.G(0.05, 0.95), 1.05 * off.G(0.05, 0.95));
    EXPECT_NEAR(on.G(0.95, 0.95), off.G(0.95, 0.95), 0.02 * off.G(0.95, 0.95));
    EXPECT_NEAR(on.G(0.475, 0.2), off.G(0.475, 0.2), 0.05 * off.G(0.475, 0.2));
}

// Tiles of 1024 and 2048 pixels and a region develop cut the same image differently; where they
// cover the same pixels, the margins must make the results identical. The region straddles both
// tile edges. Once as shot (raw NR, colour NR with 8 x 8 blocks, HVK, distortion and aberration
// correction) and once turned, which shrinks the picture to fit, with luma NR as well.
TEST(QnDevelopKpxConsistencyTest, TileSizesAndRegionsAgreePixelForPixel) {
    const uint32_t width = 2200, height = 240;
    OpenedKpx kpx(fixture::ReferenceKpxSpec(width, height));
    ASSERT_NE(kpx.Image(), nullptr);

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
        QnUserParameter settings = kpx.AsShot();
        c.adjust(settings);
        TileCanvas small(width, height), large(width, height), part(width, height);
        Develop(kpx.Image(), &settings, kQnQualityFull, 1, &small);
        Develop(kpx.Image(), &settings, kQnQualityFull, 0, &large);
        const QnRectT<int> region(1000, 40, 2100, 200);
        Develop(kpx.Image(), &settings, kQnQualityFull, 0, &part, &region);
        for (const TileCanvas* canvas : {&small, &large, &part}) EXPECT_TRUE(canvas->Errors().empty()) << c.name;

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
}

// The same at half size, where lens correction widens each tile's source by its own amount: tiles
// of 1024 and 2048 half-size pixels must agree.
TEST(QnDevelopKpxConsistencyTest, HalfSizeTileSizesAgreePixelForPixel) {
    OpenedKpx kpx(fixture::ReferenceKpxSpec(4400, 480));
    ASSERT_NE(kpx.Image(), nullptr);
    QnUserParameter settings = kpx.AsShot();
    const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), kQnQualityHalf);
    ASSERT_GT(size.width, 2048);
    TileCanvas small(size.width, size.height), large(size.width, size.height);
    Develop(kpx.Image(), &settings, kQnQualityHalf, 1, &small);
    Develop(kpx.Image(), &settings, kQnQualityHalf, 0, &large);
    EXPECT_TRUE(small.Errors().empty());
    EXPECT_TRUE(large.Errors().empty());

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
                      DevelopCase{"SparseFull", true, kQnQualityFull, 320, 208},
                      DevelopCase{"RoughEveryStage", false, kQnQualityRough, 320, 208, true},
                      DevelopCase{"HalfEveryStage", false, kQnQualityHalf, 320, 208, true},
                      DevelopCase{"FullEveryStage", false, kQnQualityFull, 1280, 208, true}),
    [](const ::testing::TestParamInfo<DevelopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo_quenor
