#include "quenor/stages/QnTaskDex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnHvkParameter.h"

namespace vexo_quenor {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 128;
constexpr int32_t kDark = 60;
constexpr int32_t kBright = 3600;

class HvkImage : public testing::QnFakeImage {
public:
    HvkImage(QnPlanar* raw, Property* record) : QnFakeImage(raw->width, raw->height), raw_(raw), record_(record) {}
    QnPlanar* GetPixelPlane() override { return raw_; }
    Property* GetProperty(color_mode) override { return record_; }

private:
    QnPlanar* raw_;
    Property* record_;
};

int32_t Level(int32_t x, int32_t y) { return (x < kWidth / 2 ? kDark : kBright) + ((x * 7 + y * 3) % 5); }

// A fixed-rule camera at ISO 100 in automatic mode (maximum gain 8), its raw mosaic dark on the
// left and bright on the right, analysed and prepared.
struct Prepared {
    QnPlanar raw;
    Property record;
    QnUserParameter settings;
    std::unique_ptr<HvkImage> image;
    QnDevelopRequest request;
    QnDeXParam dex;
    HVKParameter hvk;

    explicit Prepared(int32_t mode = 1) {
        raw.Allocate(kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) raw.Row(y)[x] = static_cast<uint16_t>(Level(x, y));
        record.modelId = 258;
        record.activeArea[2] = kWidth;
        record.activeArea[3] = kHeight;
        const int32_t grbg[4] = {1, 0, 2, 1};
        for (int32_t k = 0; k < 4; ++k) {
            record.cfaPattern[k] = grbg[k];
            record.wbLevelsPrimary[k] = 1024;
        }
        record.rawGain = 512;
        record.isoSpeed = 100;
        record.hvkCalibration.t7908 = 5;
        settings.enableHVK = mode;
        image = std::make_unique<HvkImage>(&raw, &record);
        request.image = image.get();
        request.userParameter = &settings;
    }
    error Prepare() { return QnPrepareHvk(&dex, &hvk, &request); }
};

// Three linear planes with the raw levels (the grids' scale).
struct Rgb {
    QnPlanar planes[3];
    Rgb() {
        for (auto& p : planes) {
            p.Allocate(kWidth, kHeight);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) p.Row(y)[x] = static_cast<uint16_t>(Level(x, y));
        }
    }
    QnDexTile Tile(int32_t blockSize) {
        QnDexTile tile;
        for (int i = 0; i < 3; ++i) tile.planes[i] = &planes[i];
        tile.dataRect = QnRectT<int>(0, 0, kWidth, kHeight);
        tile.blockSize = blockSize;
        return tile;
    }
    uint16_t At(int plane, int32_t x, int32_t y) const { return planes[plane].Row(y)[x]; }
};

TEST(QnTaskDex, LiftsShadowsWithinTheMaximumAndHoldsHighlights) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    ASSERT_TRUE(prepared.dex.IsReady());
    EXPECT_EQ(prepared.dex.state->grids->maxGainLimit, 8 * 256);
    Rgb rgb;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
    EXPECT_EQ(tile.dataRect, QnRectT<int>(2, 2, kWidth - 2, kHeight - 2));

    double darkRatio = 0, brightRatio = 0;
    int darkCount = 0, brightCount = 0;
    for (int32_t y = 8; y < kHeight - 8; ++y) {
        for (int32_t x = 8; x < kWidth - 8; ++x) {
            if (x > kWidth / 2 - 24 && x < kWidth / 2 + 24) continue;  // keep away from the edge
            for (int c = 0; c < 3; ++c) {
                const double ratio = static_cast<double>(rgb.At(c, x, y)) / Level(x, y);
                if (x < kWidth / 2) {
                    EXPECT_GT(ratio, 1.0) << x << "," << y;
                    EXPECT_LE(rgb.At(c, x, y), (Level(x, y) * 8 * 256) >> 8) << x << "," << y;
                    darkRatio += ratio;
                    ++darkCount;
                } else {
                    EXPECT_LE(ratio, 1.05) << x << "," << y;
                    EXPECT_GE(ratio, 0.8) << x << "," << y;
                    brightRatio += ratio;
                    ++brightCount;
                }
            }
        }
    }
    darkRatio /= darkCount;
    brightRatio /= brightCount;
    EXPECT_GT(darkRatio, 2.0) << "the shadows are lifted";
    EXPECT_NEAR(brightRatio, 1.0, 0.05) << "the highlights are held";
}

TEST(QnTaskDex, ALowMaximumGainCapsTheShadows) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    // The user's own parameter with a maximum gain of 2.
    HVKParameter p = prepared.hvk;
    p.userSet = 1;
    p.maximumGain = 2.0;
    ASSERT_EQ(prepared.dex.ApplyWith(p, prepared.record, 1), kQnOk);
    ASSERT_EQ(prepared.dex.state->grids->maxGainLimit, 512);
    Rgb rgb;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
    double highest = 0;
    for (int32_t y = 8; y < kHeight - 8; ++y)
        for (int32_t x = 8; x < kWidth / 2 - 24; ++x) {
            const double ratio = static_cast<double>(rgb.At(0, x, y)) / Level(x, y);
            EXPECT_GT(ratio, 1.0) << x << "," << y;
            highest = std::max(highest, ratio);
        }
    EXPECT_GT(highest, 1.8) << "the shadows reach the cap";
    EXPECT_LE(highest, 2.0 + 1.0 / kDark) << "one step of rounding above the cap at most";
}

TEST(QnTaskDex, BorderStaysAndOutputStaysIn14Bits) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    Rgb rgb;
    // Saturated input at the top of the range.
    for (int32_t y = 40; y < 60; ++y)
        for (int32_t x = 20; x < 40; ++x) rgb.planes[1].Row(y)[x] = 16383;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
    for (int c = 0; c < 3; ++c) {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                EXPECT_LE(rgb.At(c, x, y), 16383);
                const bool border = x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2;
                if (border) {
                    ASSERT_EQ(rgb.At(c, x, y), c == 1 && x >= 20 && x < 40 && y >= 40 && y < 60 ? 16383 : Level(x, y));
                }
            }
    }
    EXPECT_EQ(rgb.At(1, 30, 50), 16383) << "a lifted saturated sample stays at the top";
}

TEST(QnTaskDex, StrongNegativeExposureKeepsBrightPixelsBright) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    Rgb rgb;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    // x = 2^-5: the bright half's luminance is far beyond 32767 after the division.
    ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, -1500, &tile), kQnOk);
    for (int32_t y = 8; y < kHeight - 8; ++y)
        for (int32_t x = kWidth / 2 + 24; x < kWidth - 8; ++x)
            ASSERT_GE(rgb.At(0, x, y), Level(x, y) / 2) << x << "," << y;
}

TEST(QnTaskDex, ZeroWeightsLeavePixelsAndMissingInputsFail) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    Rgb rgb;
    Property noWeights = prepared.record;
    for (auto& w : noWeights.hvkCalibration.t78F7) w = 0;
    QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize);
    ASSERT_EQ(QnDexApply(prepared.dex, &noWeights, 0, &tile), kQnOk);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) ASSERT_EQ(rgb.At(0, x, y), Level(x, y));

    tile = rgb.Tile(prepared.dex.fineBlockSize);
    EXPECT_EQ(QnDexApply(prepared.dex, nullptr, 0, &tile), kQnErrMissingObject);
    QnDeXParam unprepared;
    EXPECT_EQ(QnDexApply(unprepared, &prepared.record, 0, &tile), kQnErrMissingObject);
    tile.planes[2] = nullptr;
    EXPECT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnErrNoSource);
}

TEST(QnTaskDex, HalfAndRoughScalesRunOnTheSameGrids) {
    Prepared prepared;
    ASSERT_EQ(prepared.Prepare(), kQnOk);
    for (int32_t divisor : {2, 8}) {
        Rgb rgb;
        QnDexTile tile = rgb.Tile(prepared.dex.fineBlockSize / divisor);
        ASSERT_EQ(QnDexApply(prepared.dex, &prepared.record, 0, &tile), kQnOk);
        for (int32_t y = 2; y < kHeight - 2; ++y)
            for (int32_t x = 2; x < kWidth - 2; ++x) ASSERT_LE(rgb.At(0, x, y), 16383);
    }
}

// Two half-size units over the same pixels, one of them with its planes widened unevenly around
// its region (as lens correction widens a tile's source), place the HVK grids alike: where both
// are processed they give the same pixels.
TEST(QnTaskDex, HalfSizeUnitsAgreeWhereverTheirPlanesLie) {
    Prepared prepared;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->BuildHvk(prepared.request), kQnOk);
    auto unitOver = [&](const QnRectT<int>& planeRect, const QnRectT<int>& region) {
        auto unit = std::make_unique<QnWorkUnit>();
        auto* set = new QnPlanarSet();
        EXPECT_EQ(set->Allocate(kQnLayoutRGB, planeRect.Width(), planeRect.Height()), kQnOk);
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t y = 0; y < planeRect.Height(); ++y)
                for (int32_t x = 0; x < planeRect.Width(); ++x)
                    set->GetPlane(c)->Row(y)[x] = static_cast<uint16_t>(Level(planeRect.left + x, planeRect.top + y));
        unit->SetPlanes(set);
        unit->planeRect = planeRect;
        unit->dataRect = QnRectT<int>(0, 0, planeRect.Width(), planeRect.Height());
        unit->region = region;
        unit->parameter = parameter.get();
        std::unique_ptr<QnTask> task(QnCreateTaskDexHalf(nullptr, nullptr));
        EXPECT_EQ(task->Run(unit.get(), &prepared.request), kQnOk);
        return unit;
    };
    const auto whole = unitOver(QnRectT<int>(0, 0, kWidth, kHeight), QnRectT<int>(4, 4, kWidth - 4, kHeight - 4));
    const auto part = unitOver(QnRectT<int>(60, 20, 200, 110), QnRectT<int>(70, 24, 150, 104));
    int differing = 0;
    const QnRectT<int>& d = part->dataRect;
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = d.top; y < d.bottom; ++y)
            for (int32_t x = d.left; x < d.right; ++x)
                differing += part->planes->GetPlane(c)->Row(y)[x] != whole->planes->GetPlane(c)->Row(y + 20)[x + 60];
    EXPECT_EQ(differing, 0);
}

TEST(QnTaskDex, StagesCarryIdAndMarginAndRefuseUnitsWithoutPlanes) {
    for (QnStageKind kind : {QnStageKind::Dex, QnStageKind::DexHalf, QnStageKind::DexRough}) {
        std::unique_ptr<QnTask> task(QnGetStageInfo(kind).factory(nullptr, nullptr));
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->GetStageId(), 11);
        EXPECT_EQ(task->GetMargin(), 2);
        QnWorkUnit unit;
        QnDevelopRequest request;
        EXPECT_EQ(task->Run(&unit, &request), kQnErrNoSource);
        auto* set = new QnPlanarSet();
        ASSERT_EQ(set->Allocate(kQnLayoutRGB, 16, 16), kQnOk);
        unit.SetPlanes(set);
        // A unit without a prepared HVK fails instead of developing without it.
        EXPECT_EQ(task->Run(&unit, &request), kQnErrMissingObject);
    }
}

TEST(QnTaskDex, RunsOnTheDevelopmentParametersPreparation) {
    Prepared prepared;
    auto parameter = std::make_unique<QnParameter>();
    ASSERT_EQ(parameter->BuildHvk(prepared.request), kQnOk);
    ASSERT_NE(QnGetDeXParam(parameter.get()), nullptr);
    EXPECT_TRUE(QnGetDeXParam(parameter.get())->IsReady());

    QnWorkUnit unit;
    auto* set = new QnPlanarSet();
    ASSERT_EQ(set->Allocate(kQnLayoutRGB, kWidth, kHeight), kQnOk);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) set->GetPlane(c)->Row(y)[x] = static_cast<uint16_t>(Level(x, y));
    unit.SetPlanes(set);
    unit.dataRect = QnRectT<int>(0, 0, kWidth, kHeight);
    unit.planeRect = unit.dataRect;
    unit.region = unit.dataRect;
    unit.parameter = parameter.get();
    std::unique_ptr<QnTask> task(QnCreateTaskDex(nullptr, nullptr));
    ASSERT_EQ(task->Run(&unit, &prepared.request), kQnOk);
    EXPECT_EQ(unit.dataRect, QnRectT<int>(2, 2, kWidth - 2, kHeight - 2));
    EXPECT_GT(unit.planes->GetPlane(1)->Row(60)[20], Level(20, 60));

    // Colour-filter weights that sum to 0 fail the preparation; the stage then refuses to run.
    for (auto& w : prepared.record.hvkCalibration.t78F7) w = 0;
    EXPECT_EQ(parameter->BuildHvk(prepared.request), kQnErrBadArgument);
    EXPECT_EQ(task->Run(&unit, &prepared.request), kQnErrMissingObject);
    // Released with the parameter's other HVK state.
    parameter->ReleaseHvk();
    EXPECT_EQ(QnGetDeXParam(parameter.get()), nullptr);
}

}  // namespace
}  // namespace vexo_quenor
