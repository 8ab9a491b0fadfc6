/*
 * Checks the Property record by itself, without reading a file: its defaults, its two ways of
 * copying, its lens arrays and the small calculations next to it. Assignment and copy construction
 * differ on purpose: assigning lays a look over a base record and leaves the noise block and lens
 * profile alone, while constructing a copy duplicates everything checked here. SetLensProfile
 * hands heap arrays to the record, which then frees them, so the copy tests also guard ownership.
 */
#include "quenor/colour/QnProperty.h"

#include <gtest/gtest.h>

namespace vexo_quenor {
namespace {

TEST(QnProperty, Defaults) {
    Property p;
    EXPECT_EQ(p.colorSpace, -1);
    EXPECT_EQ(p.spareId, -1);
    EXPECT_EQ(p.modelId, -1);
    EXPECT_EQ(p.isoSpeed, 200);
    EXPECT_EQ(p.toneSwitch, 1);
    EXPECT_EQ(p.toneCarriedA, 166);
    EXPECT_EQ(p.toneCarriedB, 9600);
    EXPECT_EQ(p.compCurve[0], 25600);
    EXPECT_EQ(p.compCurve[5], 16320);
    EXPECT_EQ(p.sscsCalibration[0], 9414);
    EXPECT_EQ(p.sscsCalibration[2], 6);
    EXPECT_EQ(p.toneTableParams[0], 9728);
    EXPECT_EQ(p.toneTableParams[2], 21504);
    EXPECT_EQ(p.ycCompMode, 128);
    EXPECT_EQ(p.rawNrSwitches[0], 1);
    EXPECT_EQ(p.rawNrSwitches[1], 1);
    const QnRawNrCalibration& r = p.rawNrCalibration;
    // The fields are laid out in tag order so that one loop can compare them; a failing index i
    // names the field t78C0 + i, counted in hex.
    const int32_t raw[] = {r.t78C0, r.t78C1, r.t78C2, r.t78C3, r.t78C4, r.t78C5,
                           r.t78C6, r.t78C7, r.t78C8, r.t78C9, r.t78CA, r.t78CB,
                           r.t78CC, r.t78CD, r.t78CE, r.t78CF, r.t78D0, r.t78D1};
    const int32_t rawExpected[] = {576, 0,  0,  0,   0,   760, 3747, 180,  96,
                                   70,  70, 70, 179, 179, 179, 1000, 1000, 1000};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(raw[i], rawExpected[i]) << i;
    EXPECT_EQ(p.chromaNrCalibration.t78DC, 8184);
    EXPECT_EQ(p.chromaNrCalibration.t78D7, 512);
    const QnHvkCalibration& h = p.hvkCalibration;
    EXPECT_EQ(h.t78F7[3], 32);
    EXPECT_EQ(h.t78F8, 4095);
    EXPECT_EQ(h.t78FB, 4);
    EXPECT_EQ(h.t78FC[0], 9);
    EXPECT_EQ(h.t78FD[63], 128);
    EXPECT_EQ(h.t790D, -1);
    EXPECT_EQ(h.t7910, 16384);
    EXPECT_EQ(h.t791A, 512);
    EXPECT_EQ(h.t791C, 77);
    EXPECT_EQ(h.t7920, 512);
    EXPECT_EQ(p.lensPointCount, 0);
    EXPECT_EQ(p.lensDistortion, nullptr);
    EXPECT_EQ(p.correctionObject, nullptr);
    EXPECT_EQ(p.ccnrCalibration.t794A, 0);
}

// Returns a new[] array that the caller owns until it is passed to SetLensProfile. The record
// releases it from then on, so the tests never delete it themselves.
int16_t* Filled(int32_t n, int16_t base) {
    auto* a = new int16_t[static_cast<size_t>(n)];
    for (int32_t i = 0; i < n; ++i) a[i] = static_cast<int16_t>(base + i);
    return a;
}

TEST(QnProperty, MergeKeepsNoiseBlockAndLensProfile) {
    Property base;
    base.ccnrCalibration.t794A = 1;
    base.lensDistortionSetting = 3;
    base.lensAberrationSetting = 4;
    // The distortion array has 5 entries and each colour array has 8, so a size mixed up between
    // them would show. Red ends at 20 + 7 = 27.
    base.SetLensProfile(5, Filled(5, 10), 5, Filled(8, 20), Filled(8, 30), 8);
    // Keeping the pointer lets the test tell an array that was left in place from one that was
    // freed and replaced by an equal copy.
    int16_t* baseDistortion = base.lensDistortion;

    Property look;
    look.styleId = 7;
    look.colorMatrix[4] = 999;
    look.hvkCalibration.t78FD[3] = 1;
    look.rawNrCalibration.t78C5 = 42;
    look.ccnrCalibration.t794A = 0;
    look.lensDistortionSetting = 9;
    look.SetLensProfile(2, Filled(2, 50), 2, Filled(2, 60), Filled(2, 70), 2);

    // Plain assignment acts as a merge here. The fields checked first come from look, while t794A,
    // the two lens settings and the profile stay with base, even though look has its own values
    // for them.
    base = look;
    EXPECT_EQ(base.styleId, 7);
    EXPECT_EQ(base.colorMatrix[4], 999);
    EXPECT_EQ(base.hvkCalibration.t78FD[3], 1);
    EXPECT_EQ(base.rawNrCalibration.t78C5, 42);
    EXPECT_EQ(base.ccnrCalibration.t794A, 1);
    EXPECT_EQ(base.lensDistortionSetting, 3);
    EXPECT_EQ(base.lensAberrationSetting, 4);
    EXPECT_EQ(base.lensPointCount, 5);
    EXPECT_EQ(base.lensDistortion, baseDistortion);
    EXPECT_EQ(base.lensRedAberration[7], 27);
}

TEST(QnProperty, WholeCopyOwnsItsProfileArrays) {
    // Both records live on the heap so that the source can be deleted while the copy is still in
    // use. A shared array would then be read after being freed, or freed twice.
    auto* source = new Property;
    source->ccnrCalibration.t794A = 1;
    source->lensDistortionSetting = 2;
    source->SetLensProfile(3, Filled(3, 10), 3, Filled(6, 20), Filled(6, 30), 6);
    source->gammaTableB[511] = 4095;

    auto* copy = new Property(*source);
    EXPECT_EQ(copy->ccnrCalibration.t794A, 1);
    EXPECT_EQ(copy->lensDistortionSetting, 2);
    EXPECT_EQ(copy->lensPointCount, 3);
    EXPECT_EQ(copy->gammaTableB[511], 4095);
    ASSERT_NE(copy->lensDistortion, nullptr);
    // Equal contents aren't enough: the addresses must differ, or both destructors would free the
    // same block.
    EXPECT_NE(copy->lensDistortion, source->lensDistortion);
    EXPECT_NE(copy->lensBlueAberration, source->lensBlueAberration);
    EXPECT_EQ(copy->lensDistortion[2], 12);
    EXPECT_EQ(copy->lensBlueAberration[5], 35);
    EXPECT_EQ(copy->LensAberrationSize(), 6);
    delete source;  // each array freed once (the sanitizer checks)
    EXPECT_EQ(copy->lensRedAberration[0], 20);
    delete copy;
}

TEST(QnProperty, LensCountNeverExceedsTheArrays) {
    Property p;
    // 30 points are asked for but each aberration array holds 20, so the count drops to 20 and a
    // loop over the points stays inside the shortest array. With null arrays of size 0, the second
    // call must bring the count down to 0.
    p.SetLensProfile(30, Filled(30, 0), 30, Filled(20, 0), Filled(20, 0), 20);
    EXPECT_EQ(p.lensPointCount, 20);
    p.SetLensProfile(4, nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(p.lensPointCount, 0);
}

TEST(QnProperty, Format3200Tone) {
    Property p;
    p.SetFormat3200Tone();
    EXPECT_EQ(p.toneCarriedA, 102);
    // Equal to the default, so only the first of the two carried tone values changes with this
    // setting.
    EXPECT_EQ(p.toneCarriedB, 9600);
    EXPECT_EQ(p.sscsCalibration[0], 7934);
    EXPECT_EQ(p.sscsCalibration[3], 2380);
    EXPECT_EQ(p.toneTableParams[0], 10880);
    EXPECT_EQ(p.toneTableParams[1], 19200);
    EXPECT_EQ(p.toneTableParams[2], 20480);
    EXPECT_EQ(p.ycCompPoints[7], 41);
    EXPECT_EQ(p.ycCompCurveA[16], 50);
    EXPECT_EQ(p.ycCompCurveA[28], 86);
    EXPECT_EQ(p.ycCompCurveB[20], 62);
    EXPECT_EQ(p.ycCompCurveB[28], 83);
}

TEST(QnProperty, ColorClassFromModel) {
    // The models in class 4 don't form one range: 267, 268, 271, 272 and 276 fall between them and
    // give 0. A plain lower and upper limit would misplace those.
    const struct {
        int32_t model, group;
    } cases[] = {{2, 1},   {0, 0},   {255, 0}, {256, 1}, {257, 4}, {266, 4},
                 {267, 0}, {268, 0}, {269, 4}, {270, 4}, {271, 0}, {272, 0},
                 {273, 4}, {275, 4}, {276, 0}, {277, 4}, {278, 0}, {300, 0}};
    for (const auto& c : cases) EXPECT_EQ(QnColorClassFromModel(c.model), c.group) << c.model;
}

TEST(QnProperty, CorrectedColorMatrixAddsTheCameraTableValues) {
    Property p;
    p.colorMatrix[0] = 1000;
    p.colorMatrix[8] = 32767;
    p.colorMatrixCorrection[0] = -24;
    p.colorMatrixCorrection[8] = 1;
    int16_t m[9];
    p.GetCorrectedColorMatrix(m);
    EXPECT_EQ(m[0], 976);
    // The sum isn't clamped: 32767 + 1 wraps round to the lowest 16-bit value. The last check
    // shows that the result goes to m and leaves the stored matrix as it was.
    EXPECT_EQ(m[8], -32768);  // 16-bit wrap
    EXPECT_EQ(p.colorMatrix[0], 1000);
}

TEST(QnLensResample, TwentyPointsToTen) {
    int16_t red[41], blue[41];
    for (int i = 0; i < 20; ++i) {
        red[i] = static_cast<int16_t>(100 * i);
        blue[i] = static_cast<int16_t>(-7 * i);
    }
    // Works in place, so the first 10 entries are overwritten with the result. The step is 20 / 10
    // = 2, which makes output 9 come from point 18; point 19 isn't reached.
    QnResampleLensPoints(red, blue, 20, 10);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(red[j], 200 * j) << j;
        EXPECT_EQ(blue[j], -14 * j) << j;
    }
}

TEST(QnLensResample, FractionalPositionsInterpolateAndTruncate) {
    // 20 points to 8: p = j x 2.5, halfway between neighbours on odd j.
    int16_t red[20], blue[20];
    for (int i = 0; i < 20; ++i) {
        red[i] = static_cast<int16_t>(i * i);
        blue[i] = static_cast<int16_t>(-i);
    }
    QnResampleLensPoints(red, blue, 20, 8);
    const int16_t expectRed[8] = {0, 6, 25, 56, 100, 156, 225, 306};  // (4+9)/2=6.5 -> 6
    // The fraction is dropped towards zero for negative values too: output 1 sits at -2.5 and
    // gives -2, where rounding down would give -3. Output 7 lies at 17.5, so it gives -17 here and
    // (289 + 324) / 2 = 306.5, cut to 306, for red.
    const int16_t expectBlue[8] = {0, -2, -5, -7, -10, -12, -15, -17};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(red[j], expectRed[j]) << j;
        EXPECT_EQ(blue[j], expectBlue[j]) << j;
    }
}

}  // namespace
}  // namespace vexo_quenor
