/*
 * Drives the demosaic, sharpness and effect stages directly, one unit of work at a time, and
 * checks their return codes, the pixels they produce and the rectangle of valid data they leave
 * behind. A test that runs a stage builds a Fixture, whose request points at a fake image and at
 * settings held in the same object, and then puts planes into the unit. The stages take what they
 * need from the image's record and change the unit in place, so a second successful demosaic needs
 * a fresh mosaic first.
 */
#include "quenor/stages/QnDemosaic.h"

#include <gtest/gtest.h>

#include <memory>

#include "QnFakeImage.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"
#include "quenor/stages/QnPictureEffect.h"
#include "quenor/stages/QnSharpness.h"

namespace vexo_quenor {
namespace {

// Returns a pointer to its own record, so a test can edit the record between two runs and the next
// run sees the change. With withRecord false it returns null instead.
class RecordImage : public testing::QnFakeImage {
public:
    RecordImage() : QnFakeImage(640, 480) {
        // One plane index for each position of the 2 x 2 colour cell, row by row: 0 is red, 1
        // green and 2 blue.
        const int32_t rggb[4] = {0, 1, 1, 2};
        std::copy(rggb, rggb + 4, record.cfaPattern);
        record.detailCalibration.t78B0 = 256;
        record.detailCalibration.t78B8 = 512;
        record.detailCalibration.t78B9 = 64;
        record.detailCalibration.t78BD[0] = record.detailCalibration.t78BD[1] = 256;
        record.detailCalibration.t78BE[0] = record.detailCalibration.t78BE[1] = 256;
        record.detailCalibration.t78BF = 160;
    }
    Property* GetProperty(color_mode) override { return withRecord ? &record : nullptr; }
    Property record;
    bool withRecord = true;
};

struct Fixture {
    RecordImage image;
    QnUserParameter settings;
    QnDevelopRequest request;
    QnWorkUnit unit;

    Fixture() {
        request.image = &image;
        request.userParameter = &settings;
        request.mode = int32_t{kQnKindRaw} | kQnQualityFull;
    }
    // This body runs before the members are destroyed, so the request's destructor finds a null
    // pointer and not the address of the settings member.
    ~Fixture() { request.userParameter = nullptr; }

    // Gives the unit a new raw plane filled with one value. The ASSERT leaves only this helper
    // when the allocation fails; the calling test goes on.
    void Mosaic(int w, int h, uint16_t v) {
        unit.SetPlanes(new QnPlanarSet);
        ASSERT_EQ(unit.planes->Allocate(kQnLayoutRaw, w, h), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) unit.planes->GetPlane(0)->Row(y)[x] = v;
        }
        unit.dataRect = QnRect(0, 0, w, h);
        // The region is smaller than the data by the demosaic's margin of 16 on both sides: 70 x
        // 60 data gives a 38 x 28 region.
        unit.region = QnRect(0, 0, w - 32, h - 32);
    }
};

}  // namespace

TEST(QnDemosaicStage, VectorFlagNeedsOneWholeTileAndTheFastPath) {
    struct Case {
        QnRect region;
        int32_t side;
        bool allow, expected;
    };
    // The flag needs the fast path allowed and a region whose width and height both equal the tile
    // side. The origin does not matter: 2048,4096 to 4096,6144 passes, while a 2048 square made of
    // 1024 tiles and a 2048 x 1024 strip do not.
    const Case cases[] = {
        {QnRect(0, 0, 2048, 2048), 2048, true, true},
        {QnRect(2048, 4096, 4096, 6144), 2048, true, true},
        {QnRect(0, 0, 2048, 2048), 1024, true, false},
        {QnRect(0, 0, 1024, 1024), 1024, true, true},
        {QnRect(512, 1024, 1024, 1536), 512, true, true},
        {QnRect(0, 0, 2048, 2048), 2048, false, false},
        {QnRect(0, 0, 2048, 1024), 2048, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QnDemosaicVectorFlag(c.region, c.side, c.allow), c.expected)
            << c.region.Width() << "x" << c.region.Height() << " side " << c.side;
    }
}

TEST(QnDemosaicStage, StagesCarryTheirIdsAndMargins) {
    struct Case {
        QnStageKind kind;
        int32_t id, margin;
    };
    const Case cases[] = {{QnStageKind::Demosaic, 6, 16},
                          {QnStageKind::Sharpness, 24, 2},
                          {QnStageKind::Effect, 27, 0}};
    for (const Case& c : cases) {
        // Null arguments are enough here because only the id and the margin are asked for. The
        // factory returns a raw pointer, which the unique_ptr deletes.
        std::unique_ptr<QnTask> task(QnGetStageInfo(c.kind).factory(nullptr, nullptr));
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->GetStageId(), c.id);
        EXPECT_EQ(task->GetMargin(), c.margin);
    }
    std::unique_ptr<QnTask> demosaic(QnCreateTaskDemosaic(nullptr, nullptr));
    EXPECT_NE(dynamic_cast<QnTaskDemosaic*>(demosaic.get()), nullptr);
    std::unique_ptr<QnTask> sharpness(QnCreateTaskSharpness(nullptr, nullptr));
    EXPECT_NE(dynamic_cast<QnTaskSharpness*>(sharpness.get()), nullptr);
    std::unique_ptr<QnTask> effect(QnCreateTaskEffect(nullptr, nullptr));
    EXPECT_NE(dynamic_cast<QnTaskEffect*>(effect.get()), nullptr);
}

TEST(QnDemosaicStage, ScalesDemosaicsAndShrinksTheData) {
    Fixture f;
    f.Mosaic(70, 60, 1000);
    QnRect scaledOver;
    // Stands in for the scaling step. It records the rectangle it is given and doubles the samples
    // in place, so the output shows whether scaling came before the demosaic.
    auto doubler = [&](QnPlanar* mosaic, const QnRect& rect) {
        scaledOver = rect;
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) mosaic->Row(y)[x] *= 2;
        }
    };
    ASSERT_EQ(QnTaskDemosaic::RunUnit(&f.unit, &f.request, doubler), 0);
    EXPECT_EQ(scaledOver, QnRect(0, 0, 70, 60));
    // The interpolation uses up 16 pixels on each side, 70 - 16 = 54 and 60 - 16 = 44, but the
    // planes keep their full 70 x 60 size.
    EXPECT_EQ(f.unit.dataRect, QnRect(16, 16, 54, 44));
    ASSERT_NE(f.unit.planes, nullptr);
    EXPECT_EQ(f.unit.planes->layout, kQnLayoutRGB);
    for (int p = 0; p < 3; ++p) {
        const QnPlanar* plane = f.unit.planes->GetPlane(p);
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(plane->width, 70);
        EXPECT_EQ(plane->height, 60);
        // Only pixels inside the new data rectangle are compared. The mosaic is flat, so
        // interpolation must return the doubled value, 2 x 1000, in all three planes.
        for (int y = 16; y < 44; ++y) {
            for (int x = 16; x < 54; ++x) ASSERT_EQ(plane->Row(y)[x], 2000);
        }
    }
}

// Unity white balance, black level 100 and level scale 512 (with a gain of
// 1024 a factor of 1.0): the stage takes the black level off, then demosaics.
TEST(QnDemosaicStage, RunScalesTheMosaicThenDemosaics) {
    Fixture f;
    for (uint16_t& level : f.image.record.channelLevels) level = 100;
    f.image.record.rawGain = 512;
    // (1100 - 100) x 1.0 gives the 1000 expected below. Of the 48 x 48 pixels only 16 to 31 stay
    // valid each way, which is why the checks read near the centre.
    f.Mosaic(48, 48, 1100);
    QnTaskDemosaic task(nullptr, nullptr);
    ASSERT_EQ(task.Run(&f.unit, &f.request), 0);
    EXPECT_EQ(f.unit.planes->layout, kQnLayoutRGB);
    EXPECT_EQ(f.unit.dataRect, QnRect(16, 16, 32, 32));
    for (int p = 0; p < 3; ++p) EXPECT_EQ(f.unit.planes->GetPlane(p)->Row(24)[24], 1000) << p;
    // Level scale 1024 doubles.
    f.image.record.rawGain = 1024;
    // The first run replaced the raw plane with RGB planes, so the mosaic has to be filled again.
    // The result is then (1100 - 100) x 2 = 2000.
    f.Mosaic(48, 48, 1100);
    ASSERT_EQ(task.Run(&f.unit, &f.request), 0);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(f.unit.planes->GetPlane(p)->Row(20)[27], 2000) << p;
}

// Takes away one input at a time and restores it before the next check, so each error has a single
// cause.
TEST(QnDemosaicStage, MissingInputsLeaveTheMosaic) {
    Fixture f;
    QnTaskDemosaic task(nullptr, nullptr);
    EXPECT_EQ(task.Run(nullptr, &f.request), kQnErrMissingObject);
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrMissingObject);  // no planes
    f.Mosaic(40, 40, 500);
    EXPECT_EQ(task.Run(&f.unit, nullptr), kQnErrMissingObject);
    f.request.image = nullptr;
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrMissingObject);
    f.request.image = &f.image;
    f.image.withRecord = false;  // a raw image without the look's record
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrMissingObject);
    // None of the failed runs above may have touched the unit: it still holds the raw layout and
    // the unshrunk rectangle.
    EXPECT_EQ(f.unit.planes->layout, kQnLayoutRaw);
    EXPECT_EQ(f.unit.dataRect, QnRect(0, 0, 40, 40));
    // A set without an allocated plane gets past a check for null planes, but it has no mosaic to
    // read.
    QnPlanarSet* noMosaic = new QnPlanarSet;
    f.unit.SetPlanes(noMosaic);
    f.image.withRecord = true;
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrMissingObject);
}

TEST(QnDemosaicStage, AnImageThatIsNotRawGivesBlackPlanes) {
    Fixture f;
    // The stage succeeds for this format and still switches to the RGB layout, but the 500s of the
    // mosaic must not reach the output.
    f.image.formatCode = kQnFormatJPEG;
    f.Mosaic(40, 40, 500);
    QnTaskDemosaic task(nullptr, nullptr);
    ASSERT_EQ(task.Run(&f.unit, &f.request), 0);
    EXPECT_EQ(f.unit.planes->layout, kQnLayoutRGB);
    EXPECT_EQ(f.unit.planes->GetPlane(1)->Row(20)[20], 0);
}

TEST(QnSharpnessStage, SharpensTheLumaOfTheUnit) {
    Fixture f;
    f.unit.SetPlanes(new QnPlanarSet);
    ASSERT_EQ(f.unit.planes->Allocate(kQnLayoutYCC, 21, 21), 0);
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) f.unit.planes->GetPlane(0)->Row(y)[x] = 8000;
    }
    // A single bright pixel on a flat field: the sharpening must push it further from its
    // neighbours, from 9000 to 10327.
    f.unit.planes->GetPlane(0)->Row(10)[10] = 9000;
    f.unit.dataRect = QnRect(0, 0, 21, 21);
    QnTaskSharpness task(nullptr, nullptr);
    ASSERT_EQ(task.Run(&f.unit, &f.request), 0);
    EXPECT_EQ(f.unit.planes->GetPlane(0)->Row(10)[10], 9000 + 1327);
    // The stage's margin of 2 is taken off each side, 21 - 2 = 19.
    EXPECT_EQ(f.unit.dataRect, QnRect(2, 2, 19, 19));
    f.image.withRecord = false;
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrMissingObject);
    f.image.withRecord = true;
    // The record is back, so only the planes are missing. This stage reports that as
    // kQnErrNoSource, where the demosaic returns kQnErrMissingObject.
    f.unit.SetPlanes(nullptr);
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrNoSource);
}

TEST(QnEffectStage, MonochromeLookNeutralisesTheUnit) {
    Fixture f;
    f.image.record.effectiveLook = kQnLookMonochrome;
    f.unit.SetPlanes(new QnPlanarSet);
    ASSERT_EQ(f.unit.planes->Allocate(kQnLayoutYCC, 8, 8), 0);
    // A strong colour offset that the monochrome look has to remove: both chroma planes must come
    // out at 32768, the middle of the 16-bit range.
    f.unit.planes->GetPlane(1)->Row(4)[4] = 40000;
    f.unit.dataRect = QnRect(0, 0, 8, 8);
    QnTaskEffect task(nullptr, nullptr);
    ASSERT_EQ(task.Run(&f.unit, &f.request), 0);
    EXPECT_EQ(f.unit.planes->GetPlane(1)->Row(4)[4], 32768);
    // The margin is 0, so the corner pixel is processed too.
    EXPECT_EQ(f.unit.planes->GetPlane(2)->Row(0)[0], 32768);
    f.unit.SetPlanes(nullptr);
    EXPECT_EQ(task.Run(&f.unit, &f.request), kQnErrNoSource);
}

}  // namespace vexo_quenor
