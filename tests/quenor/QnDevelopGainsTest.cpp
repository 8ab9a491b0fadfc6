/*
 * Checks how white balance, exposure and colour rendering settings become four gains, one for each
 * position of the 2 x 2 colour cell, and how those gains are applied to RGB planes and to a raw
 * mosaic. The gain tests share a synthetic Camera whose table values are chosen so that a result
 * shows which entry it came from. Gains are fixed point with 1024 as 1.0, and fractions are
 * dropped, so the expected numbers depend on where in the calculation the truncation happens. The
 * scaling tests build their own small planes and need no camera.
 */
#include "quenor/stages/QnDevelopGains.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "tests/quenor/QnMosaicImage.h"

namespace vexo_quenor {
namespace {

using Gains = std::array<int16_t, 4>;

// Temperature anchors and presets live in the same table, so this one helper fills both.
void SetRow(Property& record, int row, int16_t r, int16_t g, int16_t b) {
    record.wbPresetGains[row][0] = r;
    record.wbPresetGains[row][1] = g;
    record.wbPresetGains[row][2] = b;
}

// A camera whose red gain rises and blue gain falls with temperature, nine
// distinct presets and two per-position multiplier sets.
struct Camera {
    explicit Camera(bool rggb = true) { Make(rggb); }
    // Lets a Camera be passed straight to functions that take a const Property&.
    operator const Property&() const { return record; }
    void Make(bool rggb);
    Property record;
};

// Only the colour pattern depends on the layout. The multiplier sets are stored by position, so
// the same numbers mean other colours under GRBG: position 1 is green in RGGB but red here.
void Camera::Make(bool rggb) {
    if (rggb)
        testing::SetCfa(record, 0, 1, 1, 2);
    else
        testing::SetCfa(record, 1, 0, 2, 1);
    SetRow(record, kQnWbRowAnchor2500K, 1000, 1024, 3000);
    SetRow(record, kQnWbRowAnchor3200K, 1200, 1024, 2600);
    SetRow(record, kQnWbRowAnchor4500K, 1500, 1024, 2000);
    SetRow(record, kQnWbRowAnchor6000K, 1800, 1024, 1600);
    SetRow(record, kQnWbRowAnchor8500K, 2300, 1024, 1163);
    // Red is 1100 + 10 x row and blue 2000 + 10 x row, so a result names its row: 1160 and 2060
    // can only be row 6. The loop comes after the anchors and would overwrite an anchor stored in
    // rows 0 to 8.
    for (int row = 0; row <= 8; ++row)
        SetRow(record, row, static_cast<int16_t>(1100 + 10 * row), 1024, static_cast<int16_t>(2000 + 10 * row));
    // The two green positions differ in both sets, 1024 against 1020 and 1030 against 1024, so a
    // test can tell which one supplies the green gain.
    const int16_t a[4] = {1901, 1024, 1020, 1501};
    const int16_t b[4] = {1700, 1030, 1024, 1400};
    for (int i = 0; i < 4; ++i) {
        record.wbLevelsPrimary[i] = a[i];
        record.wbLevelsSecondary[i] = b[i];
    }
}

// Returns the gains by value so that tests can compare all four at once. An error is recorded as a
// failure, but the test goes on.
Gains Compute(const QnUserParameter& settings, const Property& record, QnGrayPointGains gray = {}) {
    Gains g{};
    EXPECT_EQ(QnComputeDevelopGains(g.data(), gray, settings, record), 0);
    return g;
}

TEST(QnDevelopGains, WhiteBalanceModes) {
    const Camera record;
    // Red and blue are interpolated linearly between the two nearest anchors and the fraction of
    // the result is dropped. 2800 K lies 300 of 700 into the first segment: red 1000 + 200 x 300 /
    // 700 = 1085.7 gives 1085, blue 3000 - 400 x 300 / 700 = 2828.6 gives 2828.
    struct Case {
        int mode;
        int temperature;
        Gains expected;
    } cases[] = {
        // Unity for modes without a source; the red gain 1024 sits at 2584 K.
        {0, 6000, {1024, 1024, 1024, 1024}},
        {14, 6000, {1024, 1024, 1024, 1024}},
        {-1, 6000, {1024, 1024, 1024, 1024}},
        // As shot: positions 0, 1, 3 of the first multiplier set.
        {1, 6000, {1901, 1024, 1024, 1501}},
        // Colour temperature through the anchors.
        {2, 2500, {1000, 1024, 1024, 3000}},
        {2, 2800, {1085, 1024, 1024, 2828}},
        {2, 5000, {1600, 1024, 1024, 1866}},
        {2, 7000, {2000, 1024, 1024, 1425}},
        {2, 8500, {2300, 1024, 1024, 1163}},
        // Extrapolated with the first and the last segment's slope.
        {2, 2000, {857, 1024, 1024, 3285}},
        {2, 10000, {2600, 1024, 1024, 900}},
        // Presets by row.
        {4, 0, {1100, 1024, 1024, 2000}},
        {5, 0, {1110, 1024, 1024, 2010}},
        {11, 0, {1120, 1024, 1024, 2020}},
        {12, 0, {1130, 1024, 1024, 2030}},
        {6, 0, {1140, 1024, 1024, 2040}},
        {7, 0, {1150, 1024, 1024, 2050}},
        {9, 0, {1160, 1024, 1024, 2060}},
        {8, 0, {1170, 1024, 1024, 2070}},
        {10, 0, {1180, 1024, 1024, 2080}},
        // The second multiplier set.
        {13, 0, {1700, 1030, 1030, 1400}},
    };
    for (const Case& c : cases) {
        // New settings for each case, so no mode inherits a value from the one before.
        QnUserParameter settings;
        settings.WhiteBalanceMode = c.mode;
        settings.ColorTemperature = c.temperature;
        EXPECT_EQ(Compute(settings, record), c.expected) << "mode " << c.mode << " at " << c.temperature;
    }
}

TEST(QnDevelopGains, GrayPointModeTakesTheParameterGainsUnshifted) {
    const Camera record;
    QnUserParameter settings;
    settings.WhiteBalanceMode = 3;
    settings.TemperatureAdjust = 900;  // not applied in this mode
    // The factors are multiplied by 1024 and truncated: 1.25 gives 1280 and 0.8 gives 819.2, so
    // 819. Without a gray point, as on the next line, the result is unity.
    EXPECT_EQ(Compute(settings, record, {1.25f, 0.8f}), (Gains{1280, 1024, 1024, 819}));
    EXPECT_EQ(Compute(settings, record), (Gains{1024, 1024, 1024, 1024}));
    // Colour temperature is not shifted either.
    settings.WhiteBalanceMode = 2;
    settings.ColorTemperature = 2500;
    // TemperatureAdjust is still 900 here, yet red stays exactly at the 2500 K anchor.
    EXPECT_EQ(Compute(settings, record), (Gains{1000, 1024, 1024, 3000}));
}

TEST(QnDevelopGains, TemperatureAdjustMovesAlongTheAnchorSegment) {
    const Camera record;
    QnUserParameter settings;
    // Unity sits at 2584 K: the 2500-3200 segment, 500 K of 700.
    settings.WhiteBalanceMode = 0;
    settings.TemperatureAdjust = 500;
    // The change is truncated toward zero before it is added: red 1024 + 142 = 1166, and blue 1024
    // - 285 = 739, where truncating the exact 738.3 would give 738.
    EXPECT_EQ(Compute(settings, record), (Gains{1166, 1024, 1024, 739}));
    // As shot sits at 6505 K: the 6000-8500 segment.
    settings.WhiteBalanceMode = 1;
    settings.TemperatureAdjust = -1000;
    // The segment comes from the starting temperature, although 6505 - 1000 = 5505 K lies in the
    // one below. Blue therefore gains 437 x 1000 / 2500 = 174 and not the 266 of the 4500-6000
    // slope.
    EXPECT_EQ(Compute(settings, record), (Gains{1701, 1024, 1024, 1675}));
}

TEST(QnDevelopGains, ExposureAndColourRendering) {
    const Camera record;
    QnUserParameter settings;
    settings.WhiteBalanceMode = 1;
    // Exposure scales all four gains, with 300 units to a stop; colour rendering scales only red
    // and blue. In the combined case red is 1901 x 1.6 x 2 = 6083.2. Truncating after the
    // rendering step would give 3041 x 2 = 6082 instead.
    struct Case {
        int exposure, rendering;
        Gains expected;
    } cases[] = {
        {300, 0, {3802, 2048, 2048, 3002}},   // one stop up doubles
        {-300, 0, {950, 512, 512, 750}},      // one stop down halves, truncating
        {0, 100, {3041, 1024, 1024, 2401}},   // red and blue x 1.6
        {0, -100, {760, 1024, 1024, 600}},    // red and blue x 0.4
        {300, 100, {6083, 2048, 2048, 4803}},
    };
    for (const Case& c : cases) {
        settings.Exposure = c.exposure;
        settings.ColorRendering = c.rendering;
        EXPECT_EQ(Compute(settings, record), c.expected) << c.exposure << " " << c.rendering;
    }
}

TEST(QnDevelopGains, GrbgSpreadsGreenOverPositionsZeroAndThree) {
    const Camera record(false);
    QnUserParameter settings;
    // As shot: red from position 1, green 0, blue 2.
    settings.WhiteBalanceMode = 1;
    EXPECT_EQ(Compute(settings, record)[1], 1024);  // A[1] is the red gain here
    settings.WhiteBalanceMode = 13;
    // Red is taken from position 1 (1030), green from 0 (1700) and blue from 2 (1024). Green fills
    // positions 0 and 3, so the set's own value at position 3, 1400, does not appear.
    EXPECT_EQ(Compute(settings, record), (Gains{1700, 1030, 1024, 1700}));
    // Colour rendering scales positions 1 and 2.
    settings.ColorRendering = 100;
    // 1030 x 1.6 = 1648 and 1024 x 1.6 = 1638.4; the greens at 0 and 3 stay as they were.
    EXPECT_EQ(Compute(settings, record), (Gains{1700, 1648, 1638, 1700}));
}

// Extreme settings must end at the limits of int16_t and not wrap around.
TEST(QnDevelopGains, OutOfRangeSettingsSaturateTheGains) {
    const Camera record;
    QnUserParameter settings;
    settings.WhiteBalanceMode = 1;
    settings.Exposure = 3000;  // ten stops
    EXPECT_EQ(Compute(settings, record), (Gains{32767, 32767, 32767, 32767}));
    settings.Exposure = INT_MAX;
    EXPECT_EQ(Compute(settings, record), (Gains{32767, 32767, 32767, 32767}));
    settings.Exposure = INT_MIN;
    EXPECT_EQ(Compute(settings, record), (Gains{0, 0, 0, 0}));

    settings.Exposure = 0;
    settings.WhiteBalanceMode = 2;
    // Far above the last anchor red keeps rising and blue keeps falling, so they reach opposite
    // limits. Extrapolated gains may be negative: the floor is -32768, not 0.
    settings.ColorTemperature = 1000000;
    Gains g = Compute(settings, record);
    EXPECT_EQ(g[0], 32767);
    EXPECT_EQ(g[3], -32768);
    settings.ColorTemperature = INT_MIN;
    g = Compute(settings, record);
    EXPECT_EQ(g[0], -32768);
    EXPECT_EQ(g[3], 32767);

    settings.ColorTemperature = 6000;
    settings.WhiteBalanceMode = 0;
    settings.TemperatureAdjust = INT_MAX;
    g = Compute(settings, record);
    EXPECT_EQ(g[0], 32767);
    EXPECT_EQ(g[3], -32768);
    // Cleared so that the saturated red below can come only from colour rendering, which leaves
    // green at 1024.
    settings.TemperatureAdjust = 0;
    settings.ColorRendering = INT_MAX;
    g = Compute(settings, record);
    EXPECT_EQ(g[0], 32767);
    EXPECT_EQ(g[1], 1024);
}

// The reverse lookup, from red gain to temperature. Red 1700 lies 200 of 300 into the 4500-6000
// segment, so 4500 + 1500 x 200 / 300 = 5500 K; 900 and 2400 are extrapolated past the outer
// anchors.
TEST(QnDevelopGains, TemperatureFromGains) {
    Camera camera;
    Property& record = camera.record;
    struct Case {
        int16_t red;
        int kelvin;
    } cases[] = {{900, 2150}, {1000, 2500}, {1024, 2584}, {1500, 4500}, {1700, 5500}, {1901, 6505}, {2400, 9000}};
    for (const Case& c : cases) {
        QnGainTriple t;
        t.red = c.red;
        EXPECT_EQ(QnTemperatureFromGains(t, record), c.kelvin) << c.red;
    }
    // Equal neighbouring anchors have no slope: the segment end stands in.
    SetRow(record, kQnWbRowAnchor3200K, 1000, 1024, 2600);
    QnGainTriple t;
    t.red = 900;
    EXPECT_EQ(QnTemperatureFromGains(t, record), 2500);
    SetRow(record, kQnWbRowAnchor8500K, 1800, 1024, 1163);
    t.red = 1900;
    EXPECT_EQ(QnTemperatureFromGains(t, record), 8500);
    // A record without anchors at all.
    const Property empty;
    // With no slope to follow, the side on which red falls decides: 1024 gives the upper end and
    // -5 the lower.
    t.red = 1024;
    EXPECT_EQ(QnTemperatureFromGains(t, empty), 8500);
    t.red = -5;
    EXPECT_EQ(QnTemperatureFromGains(t, empty), 2500);
}

TEST(QnDevelopGains, PresetsOutsideTheTableAreUnity) {
    const Camera record;
    for (int mode : {0, 1, 2, 3, 14, 99, -4}) {
        QnGainTriple t;
        // Starts from a value other than unity, so the test fails if the function returns without
        // writing the gains.
        t.red = 7;
        QnPresetGains(&t, mode, record, true);
        EXPECT_EQ(t.red, 1024) << mode;
        EXPECT_EQ(t.green, 1024) << mode;
        EXPECT_EQ(t.blue, 1024) << mode;
    }
}

TEST(QnScaleRgbPlanes, BlackLevelGainAndThirteenBitClamp) {
    const int16_t unity[4] = {1024, 1024, 1024, 1024};
    const uint16_t noBlack[4] = {0, 0, 0, 0};
    // A unity gain with level scale 1024 doubles the sample. 4095 gives 8190, still in range; 4096
    // would give 8192 and is held at 8191.
    struct Case {
        uint16_t sample;
        uint16_t expected;
    } cases[] = {{0, 0}, {1, 2}, {4095, 8190}, {4096, 8191}, {65535, 8191}};
    for (const Case& c : cases) {
        QnPlanarSet set;
        set.Allocate(kQnLayoutRGB, 3, 2);
        // The last pixel of the last row, so a loop that stops one short is caught.
        for (int p = 0; p < 3; ++p) set.GetPlane(p)->Row(1)[2] = c.sample;
        QnScaleRgbPlanes(&set, unity, noBlack, 1024, 0, 1, 3);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(set.GetPlane(p)->Row(1)[2], c.expected) << c.sample;
    }

    // Each plane takes its own position's gain and black level.
    const int16_t gains[4] = {2048, 1024, 512, 1536};
    const uint16_t black[4] = {100, 200, 300, 400};
    QnPlanarSet set;
    set.Allocate(kQnLayoutRGB, 4, 3);
    // For each plane: a sample at its black level, one below it and one 1000 above it.
    const uint16_t samples[3][3] = {{100, 99, 1100}, {200, 150, 1200}, {400, 0, 1400}};
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 3; ++x) set.GetPlane(p)->Row(2)[x] = samples[p][x];
    // The last three arguments are the positions of red, green and blue. Plane 2 uses position 3,
    // gain 1536 and black 400: 1.5 x 2 x 1000 = 3000. Position 2 is not used.
    QnScaleRgbPlanes(&set, gains, black, 1024, 0, 1, 3);
    // At the black level 0, below it 0, above it gain x 2 x (sample - black).
    const uint16_t expected[3][3] = {{0, 0, 4000}, {0, 0, 2000}, {0, 0, 3000}};
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(set.GetPlane(p)->Row(2)[x], expected[p][x]) << p << "," << x;

    // Missing planes leave everything alone.
    QnPlanarSet none;
    QnScaleRgbPlanes(&none, gains, black, 1024, 0, 1, 3);
    QnScaleRgbPlanes(nullptr, gains, black, 1024, 0, 1, 3);
}

TEST(QnScaleMosaicPlane, ScalesByPositionInsideTheRectangleAndKeepsTheSign) {
    QnPlanar mosaic;
    mosaic.Allocate(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) mosaic.Row(y)[x] = 1000;
    const int16_t gains[4] = {1024, 2048, 3072, 512};
    const uint16_t black[4] = {0, 1100, 500, 2000};
    // The bottom edge, 10, lies past the 4 rows and must be clipped. Positions count from the
    // plane's origin and not from the rectangle's corner, so pixel 2,2 is position 0.
    QnScaleMosaicPlane(&mosaic, QnRectT<int>(1, 1, 5, 10), gains, black, 1024);
    // Results below black are stored as negative numbers in the unsigned samples, so they are cast
    // back before comparing.
    auto at = [&](int x, int y) { return static_cast<int16_t>(mosaic.Row(y)[x]); };
    // Outside the rectangle nothing changes.
    EXPECT_EQ(at(0, 1), 1000);
    EXPECT_EQ(at(5, 2), 1000);
    EXPECT_EQ(at(2, 0), 1000);
    // Positions 0..3: 2 x 1000, 4 x -100, 6 x 500, 1 x -1000.
    EXPECT_EQ(at(2, 2), 2000);
    EXPECT_EQ(at(3, 2), -400);
    EXPECT_EQ(at(2, 1), 3000);
    EXPECT_EQ(at(3, 1), -1000);
    // Large values clamp at the signed 16-bit range.
    QnPlanar big;
    big.Allocate(2, 2);
    // The sample is read as unsigned; taken as -1 it would come out negative instead of at the
    // upper limit.
    big.Row(0)[0] = 65535;
    big.Row(1)[1] = 0;
    const int16_t strong[4] = {32767, 0, 0, 32767};
    const uint16_t high[4] = {0, 0, 0, 65535};
    // The rectangle extends past the plane on all four sides and must be clipped to it.
    QnScaleMosaicPlane(&big, QnRectT<int>(-5, -5, 9, 9), strong, high, 65535);
    EXPECT_EQ(static_cast<int16_t>(big.Row(0)[0]), 32767);
    EXPECT_EQ(static_cast<int16_t>(big.Row(1)[1]), -32768);
}

}  // namespace
}  // namespace vexo_quenor
