#include "quenor/stages/QnHvkParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"

namespace vexo_quenor {
namespace {

// A raw image whose pixel plane and record the test chooses.
class HvkImage : public testing::QnFakeImage {
public:
    HvkImage(QnPlanar* raw, Property* record) : QnFakeImage(raw->width, raw->height), raw_(raw), record_(record) {}
    QnPlanar* GetPixelPlane() override { return raw_; }
    Property* GetProperty(color_mode) override { return record_; }

private:
    QnPlanar* raw_;
    Property* record_;
};

// A record of a width x height sensor with neutral levels: block values equal raw means.
std::unique_ptr<Property> MakeRecord(int32_t width, int32_t height, int32_t modelId = 300) {
    auto record = std::make_unique<Property>();
    record->modelId = modelId;
    record->activeArea[0] = 0;
    record->activeArea[1] = 0;
    record->activeArea[2] = static_cast<int16_t>(width);
    record->activeArea[3] = static_cast<int16_t>(height);
    const int32_t grbg[4] = {1, 0, 2, 1};
    for (int32_t k = 0; k < 4; ++k) {
        record->cfaPattern[k] = grbg[k];
        record->wbLevelsPrimary[k] = 1024;
    }
    record->rawGain = 512;
    record->isoSpeed = 100;
    return record;
}

// Dark left half (raw level 60), bright right half (3600), with a small ripple.
void FillHighDynamicRange(QnPlanar* raw) {
    for (int32_t y = 0; y < raw->height; ++y)
        for (int32_t x = 0; x < raw->width; ++x)
            raw->Row(y)[x] = static_cast<uint16_t>((x < raw->width / 2 ? 60 : 3600) + ((x * 7 + y * 3) % 5));
}

bool AllFinite(const double* values, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

TEST(QnHvkNonLinearities, ForwardAndGainEnds) {
    NonLinearities n;
    ASSERT_EQ(n.Setup(4095, 2048), kQnOk);
    EXPECT_EQ(n.Forward(0), 0);
    EXPECT_EQ(n.Forward(-5), 0);
    EXPECT_EQ(n.Forward(4095), 2048);  // the white level maps to the scale
    EXPECT_EQ(n.GainToLinear(512), 256);  // 1.0 stays 1.0
    EXPECT_EQ(n.GainToLinear(20000), n.gain[16383]);
    EXPECT_GT(n.gain[16383], 0xFFFF) << "the top of the gain table needs more than 16 bits";
    for (int32_t v = 0; v < NonLinearities::kLevelCount; v += 97) ASSERT_EQ(n.ForwardLevel(v), n.Forward(v)) << v;
    EXPECT_EQ(n.ForwardLevel(32767), n.Forward(32767));
    // A white level of 0 from a file would divide by zero; the default stands in.
    ASSERT_EQ(n.Setup(0, 2048), kQnOk);
    EXPECT_EQ(n.white, 4095);
}

TEST(QnHvkBlockSizes, FromTheWidthWhenAutomatic) {
    struct Case {
        int32_t width;
        int32_t fine;
    };
    for (const Case c : {Case{2048, 16}, Case{4095, 16}, Case{1024, 8}, Case{2047, 8}, Case{300, 2}}) {
        EXPECT_EQ(QnHvkAutoFineSize(c.width), c.fine) << c.width;
        auto record = MakeRecord(c.width, 64);
        record->hvkCalibration.t78FB = 31;  // the automatic marker
        QnDeXParam dex;
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        EXPECT_EQ(dex.state->fineBlockSize, c.fine) << c.width;
        const int32_t B = c.fine;
        EXPECT_EQ(dex.state->grids->grid[0].width, (c.width + B / 2 + B - 1) / B);
        EXPECT_EQ(dex.state->grids->grid[1].width, (c.width + B - 1) / B);
    }
    EXPECT_EQ(QnHvkAutoCoarseSize(4000), 128);
    EXPECT_EQ(QnHvkBlockPower(31), 0);
    EXPECT_EQ(QnHvkBlockPower(4), 16);
}

TEST(QnHvkDerive, ManualAndAutomaticExamples) {
    auto record = MakeRecord(256, 256);
    struct Case {
        int32_t ankle, shoulder, shadow;
        double strength, exposure, shoulderFactor;
    };
    const Case cases[] = {
        {30, 50, 50, 0.7, 0.0, 1.0},
        {30, 0, 0, 0.7, -2.0, 2.5},
        {0, 100, 100, 1.0, 1.4, 0.01},
        {100, 25, 25, 0.0, -1.0, 1.75},
    };
    for (const Case& c : cases) {
        QnUserParameter settings;
        settings.enableHVK = 2;
        settings.HVKAnkle = c.ankle;
        settings.HVKShoulder = c.shoulder;
        settings.HVKShadowDetail = c.shadow;
        HVKParameter p;
        QnDeriveHVKParameter(settings, record.get(), &p);
        EXPECT_NEAR(p.strength, c.strength, 1e-12) << c.ankle;
        EXPECT_NEAR(p.exposureOffset, c.exposure, 1e-12) << c.shadow;
        EXPECT_NEAR(p.shoulderFactor, c.shoulderFactor, 1e-12) << c.shoulder;
        EXPECT_EQ(p.maximumGain, 0.0) << "no manual table: unlimited";
        EXPECT_EQ(p.rampLength, 3);
        EXPECT_EQ(p.rampFloor, static_cast<double>(0.9f));
    }

    // With the record's manual table an ankle on an anchor bound takes the upper anchor of the
    // segment below it.
    record->hvkCalibration.t7909 = 1024;
    const int16_t strengths[7] = {1024, 900, 800, 700, 600, 500, 400};
    for (int i = 0; i < 7; ++i) record->hvkCalibration.t78F0[i] = strengths[i];
    record->hvkCalibration.t78F3[2] = 3000;  // knee 1 row, anchor 2
    record->hvkCalibration.t791A = 320;
    struct Anchor {
        int32_t ankle;
        double strength;
    };
    for (const Anchor a : {Anchor{10, 900}, Anchor{30, 800}, Anchor{50, 700}, Anchor{90, 500}, Anchor{20, 850},
                           Anchor{95, 450}}) {
        QnUserParameter settings;
        settings.enableHVK = 2;
        settings.HVKAnkle = a.ankle;
        HVKParameter p;
        QnDeriveHVKParameter(settings, record.get(), &p);
        EXPECT_NEAR(p.strength, a.strength / 1024.0, 1e-12) << a.ankle;
        if (a.ankle == 30) {
            EXPECT_EQ(p.knee1, 3000);
        }
        EXPECT_EQ(p.maximumGain, 5.0);
    }

    // Automatic mode reads the record's automatic values.
    QnUserParameter settings;
    settings.enableHVK = 1;
    HVKParameter p;
    QnDeriveHVKParameter(settings, record.get(), &p);
    EXPECT_EQ(p.strength, 1.0);
    EXPECT_EQ(p.maximumGain, 8.0);  // 512 / 64
    EXPECT_EQ(p.shoulderFactor, 1.0);
    // Without a record nothing changes.
    HVKParameter untouched;
    QnDeriveHVKParameter(settings, nullptr, &untouched);
    EXPECT_EQ(untouched.strength, 1.0);
    EXPECT_EQ(untouched.knee1, 2048);
}

TEST(QnHvkTuning, CopiedFromTheRecordTags) {
    auto record = MakeRecord(64, 64);
    QnHvkCalibration& t = record->hvkCalibration;
    t.t78F8 = 16383;
    t.t78EF = 2;
    t.t7916 = 1000;
    t.t7917 = 1500;
    t.t7918 = 3000;
    t.t791B = 7;
    t.t791C = 64;
    t.t791A = 256;
    t.t78FE = 512;
    t.t7903 = 0;
    t.t7901 = 10;
    t.t791E = 1234;
    t.t78FC[0] = 5;
    t.t78FC[1] = 3;
    // Quadrant of 3 x 2 bytes.
    const uint8_t quadrant[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) t.t78FD[i] = quadrant[i];
    QnDeXParam dex;
    ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
    ASSERT_EQ(dex.LoadTuning(record.get()), kQnOk);
    const DeXState& s = *dex.state;
    EXPECT_EQ(s.whiteLevel, 16383);
    EXPECT_EQ(s.knee1, 1000);
    EXPECT_EQ(s.knee2, 1500);
    EXPECT_EQ(s.knee3, 3000);
    EXPECT_EQ(s.rampLength, 7);
    EXPECT_EQ(s.rampFloor, 0.5);
    EXPECT_EQ(s.maximumGain, 4.0);
    EXPECT_EQ(s.thresholdDivisor, 2.0);
    EXPECT_EQ(s.weightDivisor, 0.0);
    EXPECT_EQ(s.blendTo3x3, 20);
    EXPECT_EQ(s.blendToWindow, 76);
    EXPECT_EQ(s.brightOverride, 1234);
    EXPECT_EQ(s.darkOverride, 0xFFFF);
    EXPECT_EQ(s.windowWidth, 5);
    EXPECT_EQ(s.windowHeight, 3);
    // Each quadrant byte doubled and mirrored about the centre row and column.
    const int16_t expected[3][5] = {{2, 4, 6, 4, 2}, {8, 10, 12, 10, 8}, {2, 4, 6, 4, 2}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(s.windowKernel[y][x], expected[y][x]) << x << "," << y;

    // Knee set 1, and a grid larger than the kernel holds is held at 15 x 15.
    t.t78EF = 1;
    t.t78FC[0] = 40;
    QnDeXParam other;
    ASSERT_EQ(other.Allocate(record.get()), kQnOk);
    ASSERT_EQ(other.LoadTuning(record.get()), kQnOk);
    EXPECT_EQ(other.state->knee1, 2048);
    EXPECT_EQ(other.state->knee3, 4096);
    EXPECT_EQ(other.state->windowWidth, 15);
}

TEST(QnHvkModelRule, KneesFromTheReferenceLevel) {
    struct Case {
        int32_t level;
        int16_t flash;
        int32_t knee1, knee2, knee3;
    };
    const Case cases[] = {
        {35411, 0, 3072, 3071, 4096},  // (38390 - 35411) x 0.326 + 2100 = 3071.7
        {38390, 0, 3072, 2100, 4096},
        {35331, 0, 2048, 2048, 4096},
        {35410, 1, 2048, 2048, 4096},
        {29630, 1, 975, 2048, 4096},
        {35000, 1, 1985, 2048, 4096},
        {20000, 1, 975, 2048, 4096},
    };
    for (const Case& c : cases) {
        QnDeXParam dex;
        auto record = MakeRecord(64, 64, 258);
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        dex.state->fixedModel = true;
        dex.state->modelRuleEnabled = true;
        dex.state->modelReference[2][2] = c.level;
        dex.state->flashValue = c.flash;
        dex.ModelRule();
        EXPECT_EQ(dex.state->knee1, c.knee1) << c.level;
        EXPECT_EQ(dex.state->knee2, c.knee2) << c.level;
        EXPECT_EQ(dex.state->knee3, c.knee3) << c.level;
        EXPECT_EQ(dex.state->grids->statistics[kHvkStrength], 1.0);
    }
}

TEST(QnHvkApply, IsoSetsTheMaximumGainOfFixedModels) {
    struct Case {
        uint16_t iso;
        double gain;
        int32_t limit;
    };
    const Case cases[] = {{100, 8.0, 2048}, {200, 8.0, 2048}, {300, 6.0, 1536}, {600, 3.0, 768},
                          {800, 2.0, 512},  {1200, 1.5, 384}, {3200, 1.0, 256}};
    QnPlanar raw;
    ASSERT_EQ(raw.Allocate(128, 128), kQnOk);
    FillHighDynamicRange(&raw);
    for (const Case& c : cases) {
        auto record = MakeRecord(128, 128, 258);
        record->isoSpeed = c.iso;
        QnDeXParam dex;
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        ASSERT_EQ(dex.AnalyseRaw(raw, *record), kQnOk);
        QnUserParameter settings;
        settings.enableHVK = 1;
        HVKParameter p;
        QnDeriveHVKParameter(settings, record.get(), &p);
        ASSERT_EQ(dex.ApplyWith(p, *record, 1), kQnOk);
        EXPECT_DOUBLE_EQ(dex.state->maximumGain, c.gain) << c.iso;
        EXPECT_EQ(dex.state->grids->maxGainLimit, c.limit) << c.iso;
        EXPECT_TRUE(dex.IsReady());

        // Manual mode of a fixed model: 10, whatever the ISO.
        settings.enableHVK = 2;
        QnDeriveHVKParameter(settings, record.get(), &p);
        ASSERT_EQ(dex.ApplyWith(p, *record, 2), kQnOk);
        EXPECT_EQ(dex.state->maximumGain, 10.0);
        // A user-set parameter keeps its own maximum.
        p.userSet = 1;
        p.maximumGain = 0;
        ASSERT_EQ(dex.ApplyWith(p, *record, 1), kQnOk);
        EXPECT_EQ(dex.state->grids->maxGainLimit, -1);
    }
}

TEST(QnHvkTables, FiniteForOrdinaryAndDegenerateStatistics) {
    auto record = MakeRecord(128, 128);
    QnPlanar raw;
    ASSERT_EQ(raw.Allocate(128, 128), kQnOk);
    FillHighDynamicRange(&raw);
    struct Case {
        const char* name;
        double stats[6];  // bright mean, threshold, dark mean, their EVs
        double strength, midPoint, exposure, shoulder, weightDivisor, maximumGain;
        bool curveMode;
    };
    const Case cases[] = {
        {"ordinary", {1800, 1000, 300, 0, 1.5, 3.0}, 0.8, 0.5, 0.0, 1.0, 8.0, 8.0, true},
        {"flat picture", {500, 500, 500, 0, 0, 0}, 1.0, 0.0, 0.0, 1.0, 8.0, 0.0, true},
        {"black picture", {0, 0, 0, 0, 0, 0}, 0.0, 0.0, 1.0, 2.5, 0.0, 8.0, false},
        {"strength outside", {1800, 900, 100, 0, 3, 6}, 3.0, -2.0, 2.0, 0.01, 8.0, -1.0, true},
        {"huge spread", {65535, 1, 0, -40, 40, 80}, 0.5, 0.5, -3.0, 1.0, 1e-9, 500.0, false},
    };
    for (const Case& c : cases) {
        QnDeXParam dex;
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        ASSERT_EQ(dex.AnalyseRaw(raw, *record), kQnOk);
        DeXState& s = *dex.state;
        for (int i = 0; i < 6; ++i) s.grids->statistics[i] = c.stats[i];
        s.curveMode = c.curveMode;
        s.weightDivisor = c.weightDivisor;
        HVKParameter p;
        p.strength = c.strength;
        p.midPointFactor = c.midPoint;
        p.exposureOffset = c.exposure;
        p.shoulderFactor = c.shoulder;
        p.maximumGain = c.maximumGain;
        p.rampLength = 3;
        p.rampFloor = 0.6;
        ASSERT_EQ(dex.ApplyWith(p, *record, 2), kQnOk) << c.name;
        EXPECT_TRUE(AllFinite(s.grids->statistics, kHvkStatisticCount)) << c.name;
        EXPECT_EQ(s.grids->baseTable[0], 0) << c.name;
        EXPECT_GE(s.grids->weightTable[0], 0) << c.name;
        EXPECT_TRUE(dex.IsReady()) << c.name;
    }
}

TEST(QnHvkTables, CurvePointsRampAndWeights) {
    auto record = MakeRecord(128, 128);
    QnPlanar raw;
    ASSERT_EQ(raw.Allocate(128, 128), kQnOk);
    FillHighDynamicRange(&raw);
    QnDeXParam dex;
    ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
    ASSERT_EQ(dex.AnalyseRaw(raw, *record), kQnOk);
    DeXState& s = *dex.state;
    double* st = s.grids->statistics;
    st[kHvkBrightMean] = 1800;
    st[kHvkDarkMean] = 200;
    st[kHvkBrightEV] = 0;
    st[kHvkDarkEV] = 4;
    HVKParameter p;
    p.midPointFactor = 0.5;
    p.strength = 0;
    p.maximumGain = 0;
    p.rampLength = 0;
    p.rampFloor = 1.0;
    ASSERT_EQ(dex.ApplyWith(p, *record, 2), kQnOk);
    EXPECT_DOUBLE_EQ(st[kHvkCurveB], st[kHvkPointMid]);
    EXPECT_DOUBLE_EQ(st[kHvkCurveC], st[kHvkPointDark]);
    EXPECT_EQ(s.grids->maxGainLimit, -1);
    // The weight table falls as 1 / i.
    const auto& w = s.grids->weightTable;
    EXPECT_NEAR(w[2] * 2.0, w[1], 1.0);
    EXPECT_NEAR(w[1], (1600.0 / 8) * (1600.0 / 8) * 0.04125 * 64, 1.0);

    const std::vector<int16_t> baseNoRamp = s.grids->baseTable;
    p.strength = 1;
    ASSERT_EQ(dex.ApplyWith(p, *record, 2), kQnOk);
    EXPECT_DOUBLE_EQ(st[kHvkCurveB], st[kHvkPointBright]);
    EXPECT_DOUBLE_EQ(st[kHvkCurveC], st[kHvkPointBright]);

    // A ramp of 3 with floor 0.6 changes base entries 1 and 2 only.
    p.strength = 0;
    p.rampLength = 3;
    p.rampFloor = 0.6;
    ASSERT_EQ(dex.ApplyWith(p, *record, 2), kQnOk);
    for (int j = 3; j < 256; ++j) EXPECT_EQ(s.grids->baseTable[j], baseNoRamp[j]) << j;
    EXPECT_NE(s.grids->baseTable[1], baseNoRamp[1]);
}

TEST(QnHvkAnalyse, FailuresLeaveNothingReady) {
    QnPlanar raw;
    ASSERT_EQ(raw.Allocate(128, 128), kQnOk);
    FillHighDynamicRange(&raw);
    QnUserParameter settings;
    settings.enableHVK = 1;

    // Colour-filter weights that sum to 0.
    auto record = MakeRecord(128, 128);
    for (auto& w : record->hvkCalibration.t78F7) w = 0;
    HvkImage image(&raw, record.get());
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &settings;
    QnDeXParam dex;
    HVKParameter hvk;
    EXPECT_EQ(QnPrepareHvk(&dex, &hvk, &request), kQnErrBadArgument);
    EXPECT_FALSE(dex.IsReady());

    // An active area larger than the plane leaves blocks without samples.
    auto large = MakeRecord(400, 128);
    HvkImage largeImage(&raw, large.get());
    request.image = &largeImage;
    QnDeXParam dex2;
    EXPECT_EQ(QnPrepareHvk(&dex2, &hvk, &request), kQnErrBadArgument);
    EXPECT_FALSE(dex2.IsReady());

    // No record at all.
    HvkImage bare(&raw, nullptr);
    request.image = &bare;
    QnDeXParam dex3;
    EXPECT_EQ(QnPrepareHvk(&dex3, &hvk, &request), kQnErrMissingObject);

    // enableHVK 0: nothing runs, nothing fails.
    settings.enableHVK = 0;
    QnDeXParam dex4;
    EXPECT_EQ(QnPrepareHvk(&dex4, &hvk, &request), kQnOk);
    EXPECT_EQ(dex4.state, nullptr);
}

TEST(QnHvkAnalyse, StatisticsOfATwoLevelPicture) {
    QnPlanar raw;
    ASSERT_EQ(raw.Allocate(256, 128), kQnOk);
    FillHighDynamicRange(&raw);
    auto record = MakeRecord(256, 128);
    record->hvkCalibration.t7908 = 5;  // coarse blocks of 32: a coarse plane of 8 x 4
    QnUserParameter settings;
    settings.enableHVK = 1;
    HvkImage image(&raw, record.get());
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &settings;
    QnDeXParam dex;
    HVKParameter hvk;
    ASSERT_EQ(QnPrepareHvk(&dex, &hvk, &request), kQnOk);
    ASSERT_TRUE(dex.IsReady());
    const double* st = dex.state->grids->statistics;
    const NonLinearities& n = *dex.state->curves;
    // The classes settle on the two halves (non-linear levels of the raw means, blurred a
    // little across the edge by the smoothing).
    EXPECT_NEAR(st[kHvkBrightMean], n.Forward(3602), 0.15 * n.Forward(3602));
    EXPECT_NEAR(st[kHvkDarkMean], n.Forward(62), 0.5 * n.Forward(62));
    EXPECT_GT(st[kHvkThreshold], st[kHvkDarkMean]);
    EXPECT_LT(st[kHvkThreshold], st[kHvkBrightMean]);
    EXPECT_EQ(dex.fineBlockSize, 16);
    EXPECT_TRUE(AllFinite(st, kHvkStatisticCount));
    // A second analysis does not repeat the statistics.
    const double bright = st[kHvkBrightMean];
    ASSERT_EQ(dex.Analyse(&request), kQnOk);
    EXPECT_EQ(dex.state->grids->statistics[kHvkBrightMean], bright);

    // Settings changes are flagged once each.
    settings.HVKShoulder = 70;
    dex.RecordSettings(settings);
    EXPECT_EQ(dex.changeFlags, 0xFu);
    dex.changeFlags = 0;
    dex.RecordSettings(settings);
    EXPECT_EQ(dex.changeFlags, 0u);
    settings.HVKAnkle = 5;
    dex.RecordSettings(settings);
    EXPECT_EQ(dex.changeFlags, 2u);
}

// The block statistics against the plain per-sample form: every sample added to its block and
// filter position one by one. Random raw levels, active areas that start on odd and even
// columns and rows, unequal filter weights: both grids equal.
TEST(QnHvkAnalyse, BlockStatisticsEqualThePerSampleForm) {
    uint32_t seed = 5;
    for (const int32_t origin : {0, 3, 8}) {
        QnPlanar raw;
        ASSERT_EQ(raw.Allocate(203, 141), kQnOk);
        for (int32_t y = 0; y < raw.height; ++y)
            for (int32_t x = 0; x < raw.width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                raw.Row(y)[x] = static_cast<uint16_t>(seed >> 20);
            }
        auto record = MakeRecord(200, 137);
        record->activeArea[0] = static_cast<int16_t>(origin);
        record->activeArea[1] = static_cast<int16_t>(origin + 1);
        const uint8_t weights[4] = {20, 50, 35, 23};
        for (int32_t k = 0; k < 4; ++k) {
            record->hvkCalibration.t78F7[k] = weights[k];
            record->channelLevels[k] = static_cast<uint16_t>(100 + 50 * k);
            record->wbLevelsPrimary[k] = static_cast<int16_t>(900 + 100 * k);
        }
        record->hvkCalibration.t78FA = 40;
        QnDeXParam dex;
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        ASSERT_EQ(dex.AnalyseRaw(raw, *record), kQnOk);  // sets the state up
        // However the block rows are shared out between threads (one part, a few, more parts
        // than block rows), the grids are the same.
        for (const int32_t parts : {1, 3, 40}) {
            SCOPED_TRACE(::testing::Message() << "parts " << parts);
            for (int32_t g : {kHvkOffsetGrid, kHvkAlignedGrid}) {  // nothing left from the last round
                QnPlanar& grid = dex.state->grids->grid[g];
                for (int32_t y = 0; y < grid.height; ++y) std::fill(grid.Row(y), grid.Row(y) + grid.width, 0xFFFF);
            }
            ASSERT_EQ(dex.BlockStatistics(raw, *record, parts), kQnOk);

            const DeXState& st = *dex.state;
            ASSERT_EQ(st.activeArea[0], origin);
            const int32_t B = st.fineBlockSize;
            int32_t shiftBits = 0;
            while ((1 << (shiftBits + 1)) <= B) ++shiftBits;
            uint32_t S = 0, w[4];
            for (int32_t k = 0; k < 4; ++k) S += weights[k];
            for (int32_t k = 0; k < 4; ++k) w[k] = (weights[k] * 128u) / S;
            int32_t lit = 0;
            for (int32_t g : {kHvkOffsetGrid, kHvkAlignedGrid}) {
                const QnPlanar& grid = st.grids->grid[g];
                const int32_t shift = g == kHvkOffsetGrid ? B / 2 : 0;
                std::vector<uint32_t> sums(static_cast<size_t>(grid.width) * grid.height * 4, 0), counts(sums.size(), 0);
                for (int32_t y = 0; y < raw.height; ++y)
                    for (int32_t x = 0; x < raw.width; ++x) {
                        const int32_t rx = x - st.activeArea[0] + shift, ry = y - st.activeArea[1] + shift;
                        if (rx < 0 || ry < 0 || (rx >> shiftBits) >= grid.width || (ry >> shiftBits) >= grid.height) continue;
                        const size_t at = (static_cast<size_t>(ry >> shiftBits) * grid.width + (rx >> shiftBits)) * 4 +
                                          2 * (y & 1) + (x & 1);
                        sums[at] += raw.Row(y)[x];
                        ++counts[at];
                    }
                for (int32_t j = 0; j < grid.height; ++j)
                    for (int32_t i = 0; i < grid.width; ++i) {
                        const size_t at = (static_cast<size_t>(j) * grid.width + i) * 4;
                        int64_t v[4];
                        for (int32_t k = 0; k < 4; ++k) {
                            ASSERT_GT(counts[at + k], 0u);
                            const int64_t mean = sums[at + k] / counts[at + k];
                            const int64_t e = std::clamp<int64_t>(((mean - st.channelLevels[k]) * st.rawGain) >> 9, 0, 32767);
                            v[k] = (w[k] * ((st.channelGains[k] * e) >> 8)) >> 7;
                        }
                        const int64_t highest = std::max({v[0], v[1], v[2], v[3]});
                        const int64_t node = (highest * 40 * 4 + (v[0] + v[1] + v[2] + v[3]) * (128 - 40)) >> 7;
                        lit += node > 0;
                        ASSERT_EQ(grid.Row(j)[i], std::clamp<int64_t>(node, 0, 0xFFFF))
                            << "origin " << origin << " grid " << g << " node " << i << "," << j;
                    }
            }
            EXPECT_GT(lit, 100) << "the nodes hold light";
        }
    }
}

// Active sizes whose last grid node covers a single column or row (or a single sample) hold
// only some of the four filter positions there. Over an even grey such a node must read as the
// grey its positions show, whatever the filter weights, and the analysis must succeed.
TEST(QnHvkAnalyse, EdgeNodesWithSomeFilterPositionsAreMeasured) {
    struct Case {
        int32_t width, height, fineExponent;
    };
    for (const Case c : {Case{17, 16, 1}, Case{9, 9, 1}, Case{1, 1, 1}, Case{65, 63, 2}, Case{1001, 20, 4}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        QnPlanar raw;
        ASSERT_EQ(raw.Allocate(c.width, c.height), kQnOk);
        for (int32_t y = 0; y < raw.height; ++y)
            for (int32_t x = 0; x < raw.width; ++x) raw.Row(y)[x] = 1200;
        auto record = MakeRecord(c.width, c.height);
        record->hvkCalibration.t78FB = static_cast<uint8_t>(c.fineExponent);
        const uint8_t weights[4] = {20, 50, 35, 23};
        for (int32_t k = 0; k < 4; ++k) record->hvkCalibration.t78F7[k] = weights[k];
        QnDeXParam dex;
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        ASSERT_EQ(dex.AnalyseRaw(raw, *record), kQnOk);
        ASSERT_EQ(dex.BlockStatistics(raw, *record), kQnOk);
        // The weights sum to 128 and the levels are neutral: every node reads the grey itself,
        // less the truncation of four products.
        const double whole = 1200;
        for (int32_t g : {kHvkOffsetGrid, kHvkAlignedGrid}) {
            const QnPlanar& grid = dex.state->grids->grid[g];
            for (int32_t y = 0; y < grid.height; ++y)
                for (int32_t x = 0; x < grid.width; ++x)
                    ASSERT_NEAR(grid.Row(y)[x], whole, 0.02 * whole) << "grid " << g << " node " << x << "," << y;
        }
    }
}

// Strong light of one colour over a sensor whose other positions read below their black level
// (a saturated blue sky): the blocks hold light, so the grids must not read black there, or
// the stage would lift the sky by the largest gain.
TEST(QnHvkAnalyse, ChannelsBelowBlackDoNotCancelTheLight) {
    QnPlanar raw;
    ASSERT_EQ(raw.Allocate(128, 128), kQnOk);
    auto record = MakeRecord(128, 128);
    for (int32_t k = 0; k < 4; ++k) record->channelLevels[k] = 1000;
    // GRBG: blue sits at odd rows, even columns; it reads 1000 above black, the rest 1000 below.
    for (int32_t y = 0; y < raw.height; ++y)
        for (int32_t x = 0; x < raw.width; ++x)
            raw.Row(y)[x] = static_cast<uint16_t>((y & 1) == 1 && (x & 1) == 0 ? 2000 : 0);
    QnUserParameter settings;
    settings.enableHVK = 1;
    HvkImage image(&raw, record.get());
    QnDevelopRequest request;
    request.image = &image;
    request.userParameter = &settings;
    QnDeXParam dex;
    HVKParameter hvk;
    ASSERT_EQ(QnPrepareHvk(&dex, &hvk, &request), kQnOk);
    // Blue alone, weight 32 of 128, at 1000 above black: a node of 250 before the curve.
    const int32_t expected = dex.state->curves->Forward(250);
    ASSERT_GT(expected, 0);
    for (int32_t g : {kHvkOffsetGrid, kHvkAlignedGrid, kHvkFilteredOffset, kHvkFilteredAligned}) {
        const QnPlanar& grid = dex.state->grids->grid[g];
        for (int32_t y = 0; y < grid.height; ++y)
            for (int32_t x = 0; x < grid.width; ++x) EXPECT_NEAR(grid.Row(y)[x], expected, 2) << g << " " << x << "," << y;
    }
}

// The window filter against the plain per-node form (each node's window and 3 x 3
// neighbourhood read with the grid's edges held, every window node counted with its own level
// when it lies within the threshold of the target and with the target otherwise): random grids
// of awkward sizes, odd, even and one-node windows, thresholds that take every node, none and
// some, blends whose targets leave 32 bits, no kernel weight; in one part and several, with the
// four-node form and without.
TEST(QnHvkAnalyse, WindowFilterEqualsThePlainForm) {
    struct Case {
        int32_t cols, rows, w, h;
        int32_t threshold;
        uint16_t blend3, blendWindow;
        int64_t kernelSum;
    };
    const Case cases[] = {
        {41, 29, 9, 9, 3000, 76, 76, 81 * 256},  // the reference camera's window
        {41, 29, 15, 15, 800, 200, 20, 1000},
        {23, 17, 4, 6, 5000, 76, 300, 37},  // even sizes reach one node further right and down
        {13, 11, 1, 1, 3000, 76, 76, 256},
        {8, 3, 3, 7, 3000, 76, 76, 256},  // fewer nodes than a window
        {1, 1, 9, 9, 3000, 76, 76, 256},
        {29, 19, 9, 9, 0, 76, 76, 81 * 256},  // no node within: every one counts the target
        {29, 19, 9, 9, -5, 76, 76, 81 * 256},
        {29, 19, 9, 9, 2147483647, 76, 76, 81 * 256},  // every node within
        {29, 19, 9, 9, 3000, 65535, 65535, 81 * 256},  // targets far beyond 32 bits
        {29, 19, 9, 9, 3000, 76, 76, 0},  // no weight: the grid is copied
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " window " << c.w << "x" << c.h
                                          << " threshold " << c.threshold);
        auto record = MakeRecord(256, 256);
        QnDeXParam dex;
        ASSERT_EQ(dex.Allocate(record.get()), kQnOk);
        DeXState& st = *dex.state;
        st.windowWidth = c.w;
        st.windowHeight = c.h;
        st.blendTo3x3 = c.blend3;
        st.blendToWindow = c.blendWindow;
        QnPlanar source, expected;
        ASSERT_EQ(source.Allocate(c.cols, c.rows), kQnOk);
        ASSERT_EQ(expected.Allocate(c.cols, c.rows), kQnOk);
        for (int32_t y = 0; y < c.rows; ++y)
            for (int32_t x = 0; x < c.cols; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // Smooth levels with noise, and a few nodes at the ends of the range.
                const uint32_t noise = seed >> 22;
                source.Row(y)[x] = static_cast<uint16_t>(noise < 8 ? (noise & 1) * 65535 : 2000 + 40 * x + 25 * y + noise);
            }
        for (int32_t y = 0; y < c.rows; ++y)
            for (int32_t x = 0; x < c.cols; ++x) {
                auto at = [&](int32_t xx, int32_t yy) -> int64_t {
                    return source.Row(std::clamp(yy, 0, c.rows - 1))[std::clamp(xx, 0, c.cols - 1)];
                };
                const int64_t v = at(x, y);
                if (c.kernelSum <= 0) {
                    expected.Row(y)[x] = static_cast<uint16_t>(v);
                    continue;
                }
                int64_t sum = 0, sum3 = 0;
                for (int32_t dy = 0; dy < c.h; ++dy)
                    for (int32_t dx = 0; dx < c.w; ++dx) sum += at(x - (c.w - 1) / 2 + dx, y - (c.h - 1) / 2 + dy);
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) sum3 += at(x + dx, y + dy);
                const int64_t mean = sum * 256 / (c.w * c.h), mean3 = sum3 * 256 / 9;
                const int64_t target =
                    v * 256 + ((int64_t{c.blend3} * ((mean3 + ((int64_t{c.blendWindow} * (mean - mean3)) >> 8)) - v * 256)) >> 8);
                int64_t total = 0;
                for (int32_t dy = 0; dy < c.h; ++dy)
                    for (int32_t dx = 0; dx < c.w; ++dx) {
                        const int64_t level = at(x - (c.w - 1) / 2 + dx, y - (c.h - 1) / 2 + dy) * 256;
                        total += std::llabs(target - level) < c.threshold ? level : target;
                    }
                expected.Row(y)[x] = static_cast<uint16_t>(std::clamp<int64_t>(total / c.kernelSum, 0, 0xFFFF));
            }
        for (const int32_t parts : {1, 3})
            for (const bool vector : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "parts " << parts << (vector ? " vector" : " plain"));
                QnPlanar target;
                ASSERT_EQ(target.Allocate(c.cols, c.rows), kQnOk);
                ASSERT_EQ(dex.FilterGrid(source, &target, c.threshold, c.kernelSum, parts, vector), kQnOk);
                for (int32_t y = 0; y < c.rows; ++y)
                    for (int32_t x = 0; x < c.cols; ++x)
                        ASSERT_EQ(target.Row(y)[x], expected.Row(y)[x]) << "node " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace vexo_quenor
