// Raw files as the program meets them: a KPX written by the fixture builder, opened through
// QnOpenImage, loaded and developed through QnDevelop with the engine's own plans, at every
// quality. Every delivered tile must lie inside the developed image, together they must
// cover it, and no stage may fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnPrivateColorGamma.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"
#include "tests/support/DevelopSettings.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/quenor/QnResidency.h"
#include "tests/support/TileCanvas.h"

namespace vexo_quenor {
namespace {

using fixture::TileCanvas;

// A KPX made from a recipe, opened through QnOpenImage and loaded, with the engine running for as
// long as it lives.
class OpenedKpx {
public:
    explicit OpenedKpx(const fixture::KpxFixtureRecipe& recipe) {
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
    // Reads the raw samples from the file again.
    error Reload() { return image_->Load(file_.get()); }
    QnUserParameter AsShot() const { return QnUserParameter(*image_->GetVersion(image_->GetCurrentVersion())); }

private:
    fixture::KpxFixture built_;
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
    std::unique_ptr<IQnImage> image_;
    bool started_ = false;
};

// Develops the raw image with the settings at a quality into the canvas: the whole image, or a
// region through QnDevelopRegion. tileSelector 1 asks for 1024-pixel tiles, 0 for 2048; a rough
// develop comes in tiles unless `roughWhole`.
void Develop(IQnImage* image, QnUserParameter* settings, int quality, int tileSelector, TileCanvas* canvas,
             const QnRectT<int>* region = nullptr, bool roughWhole = false) {
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = settings;
    request.callback = canvas;
    request.mode = kQnKindRaw | quality;
    request.tileSelector = tileSelector;
    request.roughInTiles = roughWhole ? 0 : 1;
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
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(c.width, c.height);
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

// Every size develops with HVK on, as the reference camera shoots: sizes whose last HVK grid
// node covers a single row or column (or a single sample), tiny ones, and a few near 1000
// (those only at the reduced qualities, to keep the run short under the sanitizers).
TEST(QnDevelopKpxSizesTest, OddSizesDevelopAtEveryQualityWithHvk) {
    struct Size {
        uint32_t width, height;
        bool full;
    };
    const Size sizes[] = {{1, 1, true},   {2, 1, true},    {1, 3, true},     {2, 2, true},
                          {3, 3, true},   {5, 4, true},    {9, 9, true},     {17, 16, true},
                          {65, 63, true}, {130, 33, true}, {1001, 757, false}, {1201, 800, false}};
    for (const Size& s : sizes) {
        OpenedKpx kpx(fixture::ReferenceKpxRecipe(s.width, s.height));
        ASSERT_NE(kpx.Image(), nullptr) << s.width << "x" << s.height;
        for (int quality : {kQnQualityRough, kQnQualityHalf, kQnQualityFull}) {
            if (quality == kQnQualityFull && !s.full) continue;
            SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " quality " << quality);
            QnUserParameter settings = kpx.AsShot();
            settings.enableHVK = 1;
            const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), quality);
            if (size.width <= 0 || size.height <= 0) {
                // Too small to have a pixel at this size: refused, not reported done.
                TileCanvas none(1, 1);
                QnDevelopRequest request;
                request.image = kpx.Image();
                request.userParameter = &settings;
                request.callback = &none;
                request.mode = kQnKindRaw | quality;
                int id = -1;
                EXPECT_EQ(QnDevelop(&request, &id), kQnErrBadArgument);
                QnWait(id);
                EXPECT_EQ(none.Tiles(), 0);
                request.image = nullptr;
                request.userParameter = nullptr;
                continue;
            }
            TileCanvas callback(size.width, size.height);
            Develop(kpx.Image(), &settings, quality, 1, &callback);
            EXPECT_TRUE(callback.Errors().empty()) << "first stage error " << callback.Errors().front();
            EXPECT_GE(callback.Tiles(), 1);
            EXPECT_EQ(callback.Malformed(), 0);
            EXPECT_EQ(callback.Uncovered(), 0u);
        }
    }
}

// Cropping on with a crop rectangle that holds no part of the picture, or no pixel at the
// develop's size, would deliver nothing: the develop is refused. A crop inside the picture
// delivers exactly the crop.
TEST(QnDevelopKpxCropTest, EmptyCropIsRefusedAndACropDeliversItself) {
    OpenedKpx kpx(fixture::ReferenceKpxRecipe(96, 64));
    ASSERT_NE(kpx.Image(), nullptr);
    struct Case {
        QnRectT<int> crop;
        int quality;
        bool delivers;
    };
    const Case cases[] = {{QnRectT<int>(0, 0, 0, 0), kQnQualityFull, false},
                          {QnRectT<int>(20, 10, 20, 40), kQnQualityFull, false},
                          {QnRectT<int>(96, 0, 120, 64), kQnQualityFull, false},
                          {QnRectT<int>(11, 11, 12, 12), kQnQualityHalf, false},
                          {QnRectT<int>(8, 8, 15, 40), kQnQualityRough, false},
                          {QnRectT<int>(11, 11, 12, 12), kQnQualityFull, true},
                          {QnRectT<int>(20, 10, 60, 40), kQnQualityHalf, true},
                          {QnRectT<int>(20, 10, 60, 40), kQnQualityFull, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.crop.left << "," << c.crop.top << "," << c.crop.right << ","
                                          << c.crop.bottom << " quality " << c.quality);
        QnUserParameter settings = kpx.AsShot();
        settings.CropEnable = 1;
        settings.CropRect = c.crop;
        const double scale = c.quality == kQnQualityHalf ? 0.5 : c.quality == kQnQualityRough ? 0.125 : 1.0;
        const int width = static_cast<int>(c.crop.Width() * scale), height = static_cast<int>(c.crop.Height() * scale);
        TileCanvas canvas(width > 0 ? width : 1, height > 0 ? height : 1);
        QnDevelopRequest request;
        request.image = kpx.Image();
        request.userParameter = &settings;
        request.callback = &canvas;
        request.mode = kQnKindRaw | c.quality;
        int id = -1;
        const error code = QnDevelop(&request, &id);
        QnWait(id);
        request.image = nullptr;
        request.userParameter = nullptr;
        if (!c.delivers) {
            EXPECT_EQ(code, kQnErrBadArgument);
            EXPECT_EQ(canvas.Tiles(), 0);
            continue;
        }
        EXPECT_EQ(code, kQnOk);
        EXPECT_TRUE(canvas.Errors().empty());
        EXPECT_EQ(canvas.Malformed(), 0);
        EXPECT_EQ(canvas.Uncovered(), 0u);
    }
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
    OpenedKpx kpx(fixture::ReferenceKpxRecipe(640, 416));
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

double Hue(const std::array<double, 3>& c) {
    const double h = std::atan2(std::sqrt(3.0) * (c[1] - c[2]), 2 * c[0] - c[1] - c[2]) * 180.0 / std::numbers::pi;
    return h < 0 ? h + 360 : h;
}

double HueDistance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

// A developed sample (the engine's output space, gamma-encoded) as linear RGB of the look's
// space (sRGB primaries), the space the scene's colours are given in.
std::array<double, 3> DevelopedToSceneRgb(const HalfDevelop& d, double fx, double fy) {
    const int* m = QnPrivateColorGamma::kSrgbMatrix;  // sRGB to the output space, 1/8192
    double a[9];
    for (int i = 0; i < 9; ++i) a[i] = m[i] / 8192.0;
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    const double inverse[9] = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
                               (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
                               (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                               (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
                               (a[0] * a[4] - a[1] * a[3]) / det};
    double linear[3];
    for (int c = 0; c < 3; ++c)
        linear[c] = std::pow(std::max(0.0, d.At(fx, fy, c)) / 16384.0, 1.0 / 0.45470693707466125);
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = inverse[3 * r] * linear[0] + inverse[3 * r + 1] * linear[1] + inverse[3 * r + 2] * linear[2];
    return out;
}

// The reference camera's calibration and the scene it records agree: every patch, and the
// clearly coloured parts of the gradient, develop in the scene's own hue (the look adds only
// saturation). A calibration whose matrix or camera LUT gains disagree with the sensor turns
// the red patch mauve and the green one yellow.
TEST(QnDevelopKpxLookTest, ReferenceSceneDevelopsInItsOwnHues) {
    const HalfDevelop d = DevelopReferenceHalf(0);
    struct Patch {
        double fx, fy;
        std::array<double, 3> scene;
        double margin;  // degrees
    };
    std::vector<Patch> patches = {{0.175, 0.2, {0.8, 0.1, 0.1}, 4},
                                  {0.475, 0.2, {0.1, 0.7, 0.15}, 4},
                                  {0.775, 0.2, {0.1, 0.2, 0.85}, 4}};
    // The gradient, where its colour is strong enough for its hue to be clear.
    for (double fx : {0.03, 0.3, 0.95})
        for (double fy : {0.4, 0.6, 0.8})
            patches.push_back({fx, fy, {0.15 + 0.7 * fx, 0.2 + 0.5 * fy, 0.75 - 0.6 * fx}, 6});
    for (const Patch& p : patches) {
        const std::array<double, 3> out = DevelopedToSceneRgb(d, p.fx, p.fy);
        SCOPED_TRACE(::testing::Message() << p.fx << "," << p.fy << ": " << out[0] << " " << out[1] << " " << out[2]);
        EXPECT_LT(HueDistance(Hue(out), Hue(p.scene)), p.margin) << Hue(out) << " for " << Hue(p.scene);
    }
}

// The camera's HVK tuning lifts the dark end of the ramp and holds its bright end.
TEST(QnDevelopKpxLookTest, HvkLiftsShadowsAndHoldsHighlights) {
    const HalfDevelop off = DevelopReferenceHalf(0);
    const HalfDevelop on = DevelopReferenceHalf(1);
    EXPECT_GT(on.G(0.05, 0.95), 1.05 * off.G(0.05, 0.95));
    EXPECT_NEAR(on.G(0.95, 0.95), off.G(0.95, 0.95), 0.02 * off.G(0.95, 0.95));
    EXPECT_NEAR(on.G(0.475, 0.2), off.G(0.475, 0.2), 0.05 * off.G(0.475, 0.2));
}

// A smooth ramp of saturated colours from a wide-gamut sensor (a matrix that takes them well
// outside sRGB): red rising linearly, green quadratically, blue falling linearly across the
// width. Its luminance rises all the way, so the developed lightness must not dip anywhere: no
// dark band where the blues' gamma-encoded luma leaves 0, and no jump in hue between
// neighbouring columns.
TEST(QnDevelopKpxLookTest, SaturatedRampDevelopsSmoothly) {
    const uint32_t width = 480, height = 24;
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(width, height);
    const int16_t wide[9] = {1720, -560, -136, -220, 1480, -236, 40, -520, 1504};
    std::copy(std::begin(wide), std::end(wide), recipe.camera.colorMatrix);
    for (fixture::KpxStyleRecipe& style : recipe.styles) std::copy(std::begin(wide), std::end(wide), style.calibration.colorMatrix);
    const std::array<double, 3> response = fixture::ReferenceSceneResponse();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double f = static_cast<double>(x) / (width - 1);
            const double rgb[3] = {f, f * f, 1 - f};
            const int colour = recipe.cfa[((y & 1) << 1) | (x & 1)];
            recipe.mosaic.samples[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(512 + std::lround(0.9 * rgb[colour] * response[colour] * (16383 - 512)));
        }
    OpenedKpx kpx(recipe);
    ASSERT_NE(kpx.Image(), nullptr);
    for (int quality : {kQnQualityHalf, kQnQualityFull}) {
        SCOPED_TRACE(quality);
        QnUserParameter settings = kpx.AsShot();
        const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), quality);
        TileCanvas canvas(size.width, size.height);
        Develop(kpx.Image(), &settings, quality, 0, &canvas);
        ASSERT_TRUE(canvas.Errors().empty());
        ASSERT_EQ(canvas.Uncovered(), 0u);
        // Lightness and hue of each column, over the middle rows.
        std::vector<double> lightness, hue, chroma;
        for (int32_t x = 0; x < size.width; ++x) {
            std::array<double, 3> sum{};
            int n = 0;
            for (int32_t y = size.height / 4; y < size.height * 3 / 4; ++y, ++n)
                for (int c = 0; c < 3; ++c) sum[c] += canvas.At(x, y, c);
            for (double& v : sum) v /= n;
            lightness.push_back((2449 * sum[0] + 4809 * sum[1] + 934 * sum[2]) / 8192);
            hue.push_back(Hue(sum));
            chroma.push_back(std::max({sum[0], sum[1], sum[2]}) - std::min({sum[0], sum[1], sum[2]}));
        }
        // Away from the edges (where the filters see the picture's end).
        const int32_t first = size.width / 40 + 4, last = size.width - first;
        double highest = 0;
        for (int32_t x = first; x < last; ++x) {
            highest = std::max(highest, lightness[x]);
            EXPECT_GE(lightness[x], 0.9 * highest - 60) << "column " << x << " of " << size.width;
            // The hue turns (fast where the colour is weakest), but each column's hue lies
            // between its neighbours': no jump and no speckle.
            if (x > first && x + 1 < last && chroma[x - 1] > 1000 && chroma[x] > 1000 && chroma[x + 1] > 1000) {
                double step = hue[x + 1] - hue[x - 1];
                if (step > 180) step -= 360;
                if (step < -180) step += 360;
                double middle = hue[x - 1] + step / 2;
                if (middle < 0) middle += 360;
                EXPECT_LT(HueDistance(hue[x], middle), 5.0) << "column " << x << " of " << size.width;
            }
        }
        EXPECT_GT(lightness[last - 1], 4 * lightness[first]) << "the ramp still rises";
    }
}

// Tiles of 1024 and 2048 pixels (the large ones cut finer where executors would idle) and a region
// develop cut the same image differently; where they
// cover the same pixels, the margins must make the results identical. The region straddles both
// tile edges. Once as shot (raw NR, colour NR with 8 x 8 blocks, HVK, distortion and aberration
// correction) and once turned, which shrinks the picture to fit, with luma NR as well.
TEST(QnDevelopKpxConsistencyTest, TileSizesAndRegionsAgreePixelForPixel) {
    const uint32_t width = 2200, height = 240;
    OpenedKpx kpx(fixture::ReferenceKpxRecipe(width, height));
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
    OpenedKpx kpx(fixture::ReferenceKpxRecipe(4400, 480));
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

// The executor count decides how finely a picture is cut (more executors, smaller tiles, down
// to one tile per executor where the picture allows), never what it develops to: at every
// quality, with every optional stage on (HVK, lens correction, a turn, shading, noise
// reduction, an effect), any number of executors gives the pixels one executor gives.
TEST(QnDevelopKpxConsistencyTest, EveryQualityDevelopsAlikeOnAnyNumberOfExecutors) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(2200, 240);
    fixture::AddEffectLook(&recipe);
    OpenedKpx kpx(recipe);
    ASSERT_NE(kpx.Image(), nullptr);
    QnUserParameter settings = kpx.AsShot();
    fixture::SwitchOnEveryOptionalStage(&settings, true);
    ASSERT_TRUE(fixture::SelectsEveryOptionalStage(settings, kpx.Image()));

    for (const int quality : {kQnQualityRough, kQnQualityHalf, kQnQualityFull}) {
        const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), quality);
        std::unique_ptr<TileCanvas> alone;
        for (const int executors : {1, 3, 16}) {
            ASSERT_EQ(QnTerminate(), kQnOk);
            ASSERT_EQ(QnInitializeWithExecutors(executors), kQnOk);
            auto canvas = std::make_unique<TileCanvas>(size.width, size.height);
            Develop(kpx.Image(), &settings, quality, 0, canvas.get());
            EXPECT_TRUE(canvas->Errors().empty()) << quality << " on " << executors;
            EXPECT_EQ(canvas->Uncovered(), 0u) << quality << " on " << executors;
            if (!alone) {
                alone = std::move(canvas);
                continue;
            }
            // Cut finer, so the comparison crosses tile edges.
            EXPECT_GT(canvas->Tiles(), alone->Tiles()) << quality << " on " << executors;
            int differing = 0;
            for (int32_t y = 0; y < size.height; ++y)
                for (int32_t x = 0; x < size.width; ++x)
                    for (int ch = 0; ch < 3; ++ch) differing += canvas->At(x, y, ch) != alone->At(x, y, ch);
            EXPECT_EQ(differing, 0) << quality << " on " << executors;
        }
    }

    // A caller that takes the one-eighth picture whole gets it as one tile on any number of
    // executors, with the same pixels.
    const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), kQnQualityRough);
    TileCanvas tiled(size.width, size.height), whole(size.width, size.height);
    Develop(kpx.Image(), &settings, kQnQualityRough, 0, &tiled);
    Develop(kpx.Image(), &settings, kQnQualityRough, 0, &whole, nullptr, true);
    EXPECT_GT(tiled.Tiles(), 1);
    EXPECT_EQ(whole.Tiles(), 1);
    int differing = 0;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
            for (int ch = 0; ch < 3; ++ch) differing += tiled.At(x, y, ch) != whole.At(x, y, ch);
    EXPECT_EQ(differing, 0);
}

// Hands a develop's tiles on to a canvas, noting as each arrives how many pages of a raw plane
// are out of RAM.
class RawResidencyWatch final : public IQnRendererCallback {
public:
    RawResidencyWatch(TileCanvas* canvas, const QnPlanar* raw) : canvas_(canvas), raw_(raw) {}
    void TileDone(int id, int priorityClass, QnPlanarSet* planes, QnRectT<int>* source,
                  QnRectT<int>* destination) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            absent_.push_back(testing::PagesIn(raw_->buffer, raw_->buffer + raw_->length).absent);
        }
        canvas_->TileDone(id, priorityClass, planes, source, destination);
    }
    void Progress(int, int, double) override {}
    void Error(int a, int b, int code) override { canvas_->Error(a, b, code); }
    // Read once the develop has ended.
    const std::vector<size_t>& Absent() const { return absent_; }

private:
    TileCanvas* canvas_;
    const QnPlanar* raw_;
    std::mutex mutex_;
    std::vector<size_t> absent_;
};

// A one-off develop (a batch's conversion) takes its tiles row by row and gives back the raw rows
// above the tiles still to be copied as it goes. On one executor, where each tile is developed
// whole before the next is copied, more of them are out of RAM with every row of tiles, and all
// of them once the last is copied. It delivers the pixels a develop that keeps them does, with a
// turn that moves every tile's source and on several executors; afterwards the image is refused
// rather than developed from what is gone, until its samples are loaded again.
TEST(QnDevelopKpxReleaseTest, AOneOffDevelopGivesBackTheRawRowsAsItGoes) {
    OpenedKpx kpx(fixture::ReferenceKpxRecipe(256, 2100));  // three rows of 1024-pixel tiles
    ASSERT_NE(kpx.Image(), nullptr);
    const QnSizeT<int> size = fixture::DevelopedSize(kpx.Image(), kQnQualityFull);
    struct Case {
        const char* name;
        void (*adjust)(QnUserParameter&);
        int executors;
    };
    const Case cases[] = {
        {"as shot", [](QnUserParameter&) {}, 3},
        // Shrunk to fit, the last row of tiles draws on raw rows far above its own.
        {"turned with luma NR",
         [](QnUserParameter& s) {
             s.RotationEnable = 1;
             s.RotationAngle = 12000;
             s.nrGain = 60;
         },
         1},
    };
    auto differing = [&size](const TileCanvas& a, const TileCanvas& b) {
        int n = 0;
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x)
                for (int ch = 0; ch < 3; ++ch) n += a.At(x, y, ch) != b.At(x, y, ch);
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QnUserParameter settings = kpx.AsShot();
        c.adjust(settings);
        TileCanvas kept(size.width, size.height);
        Develop(kpx.Image(), &settings, kQnQualityFull, 1, &kept);
        ASSERT_EQ(kept.Tiles(), 3);

        ASSERT_EQ(QnTerminate(), kQnOk);
        ASSERT_EQ(QnInitializeWithExecutors(c.executors), kQnOk);
        const QnPlanar* raw = kpx.Image()->GetPixelPlane();
        TileCanvas once(size.width, size.height);
        RawResidencyWatch watch(&once, raw);
        QnDevelopRequest request;
        request.image = kpx.Image();
        request.userParameter = &settings;
        request.callback = &watch;
        request.mode = kQnKindRaw | kQnQualityFull;
        request.tileSelector = 1;
        request.releaseSource = 1;
        int id = -1;
        ASSERT_EQ(QnDevelop(&request, &id), kQnOk);
        ASSERT_EQ(QnWait(id), kQnOk);
        EXPECT_TRUE(once.Errors().empty());
        EXPECT_EQ(once.Uncovered(), 0u);
        EXPECT_EQ(differing(once, kept), 0);

        EXPECT_TRUE(raw->IsDiscarded());
        const testing::Residency after = testing::PagesIn(raw->buffer, raw->buffer + raw->length);
        EXPECT_GT(after.pages, 0u);
        EXPECT_EQ(after.absent, after.pages);
        ASSERT_EQ(watch.Absent().size(), 3u);
        if (c.executors == 1) {
            EXPECT_GT(watch.Absent()[0], 0u);
            EXPECT_GT(watch.Absent()[1], watch.Absent()[0]);
            EXPECT_EQ(watch.Absent()[2], after.pages);
        }

        TileCanvas again(size.width, size.height);
        id = -1;
        EXPECT_EQ(QnDevelop(&request, &id), kQnErrBadArgument);
        ASSERT_EQ(kpx.Reload(), kQnOk);
        EXPECT_FALSE(kpx.Image()->GetPixelPlane()->IsDiscarded());
        Develop(kpx.Image(), &settings, kQnQualityFull, 1, &again);
        EXPECT_EQ(differing(again, kept), 0);
        request.image = nullptr;
        request.userParameter = nullptr;
    }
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
