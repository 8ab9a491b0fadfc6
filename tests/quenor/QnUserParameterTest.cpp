/*
 * Checks a parameter record through its public members: defaults, copying, the crop preview size,
 * and the geometry of crop and rotation. Integer members are reached through IntegerFields(), a
 * table of member pointers with their defaults and storage places, so the same loops cover a field
 * added to that table later. Crop and rotation are state held by the record, so each test sets
 * them before it asks for a preview size, a scale or a mapped point. Expected numbers are literals
 * or are worked out again inside the test.
 */
#include "quenor/api/QnUserParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace vexo_quenor {
namespace {

TEST(QnUserParameter, DefaultsMatchTheFieldTable) {
    QnUserParameter p;
    EXPECT_EQ(p.ColorTemperature, 6000);
    EXPECT_EQ(p.HVKShoulder, 50);
    EXPECT_EQ(p.HVKShadowDetail, 50);
    EXPECT_EQ(p.FlagHueTurnBlock, 1);
    EXPECT_EQ(p.YnrMedianMode, 1);
    EXPECT_EQ(p.YnrLimit, 8191);
    EXPECT_EQ(p.GrayPointX2, -1);
    EXPECT_EQ(p.GrayPointY3, -1);
    EXPECT_TRUE(p.AllCurvesIdentity());
    EXPECT_EQ(p.PeripheralIllumination.GetCentralRadius(), 80);
    EXPECT_FALSE(p.PeripheralIllumination.IsOn());
    QnSizeT<int> preview;
    p.GetCropPreviewSize(&preview);
    EXPECT_EQ(preview.width, 1616);
    EXPECT_EQ(preview.height, 1080);
    EXPECT_EQ(p.VersionName[0], '\0');

    // Every field in the table starts at its default; stored fields have
    // distinct (tag, element) places.
    std::set<std::pair<int, int>> places;
    for (const QnUserParameterField& f : QnUserParameter::IntegerFields()) {
        EXPECT_EQ(p.*f.member, f.defaultValue) << f.name;
        // Tag 0 means the field has no stored place, so several fields may carry it; the others
        // must not collide.
        if (f.tag != 0) {
            EXPECT_TRUE(places.insert({f.tag, f.element}).second) << f.name;
        }
    }

    // Both members are moved off their as-shot values first, so the call has to write them instead
    // of finding them there.
    p.ColorModeByNum = 5;
    p.nrGain = 3;
    p.SetAsShotDefaults();
    EXPECT_EQ(p.ColorModeByNum, 1);
    EXPECT_EQ(p.nrGain, 0);
}

TEST(QnUserParameter, CopyCarriesEverythingIncludingBuiltTables) {
    QnUserParameter p;
    // Adding 7 takes each field off its default, so a member that the copy skipped could not match
    // by still holding its default.
    for (const QnUserParameterField& f : QnUserParameter::IntegerFields()) p.*f.member = f.defaultValue + 7;
    p.ToneCurve_Y.AddPoint(0.5, 0.7);
    // The table is built before the copy is made; otherwise the IsDirty check below would say
    // nothing about built tables being carried over.
    p.ToneCurve_Y.GetTable(QnToneCurve::kTableEntries);
    p.PeripheralIllumination.Set(60, 40, 20);
    p.SetCrop(QnRectT<int>(10, 20, 410, 320));
    std::strcpy(p.VersionName, "Version 2");
    std::strcpy(p.VersionDate, "2024:01:02 03:04:05");

    QnUserParameter copy(p);
    for (const QnUserParameterField& f : QnUserParameter::IntegerFields())
        EXPECT_EQ(copy.*f.member, p.*f.member) << f.name;
    EXPECT_FALSE(copy.ToneCurve_Y.IsDirty()) << "a copied table needs no rebuild";
    EXPECT_EQ(copy.ToneCurve_Y.Lookup(32768), p.ToneCurve_Y.Lookup(32768));
    EXPECT_EQ(copy.PeripheralIllumination.GetTable(), p.PeripheralIllumination.GetTable());
    EXPECT_EQ(copy.PeripheralIllumination.GetPeripheralStrength(), 20);
    EXPECT_TRUE(copy.CropRect == QnRectT<int>(10, 20, 410, 320));
    EXPECT_STREQ(copy.VersionName, "Version 2");
    EXPECT_STREQ(copy.VersionDate, "2024:01:02 03:04:05");

    // An unterminated text is cut at 19 characters, never read past.
    std::memset(p.VersionName, 'x', sizeof p.VersionName);
    // This goes through assignment, while the copy above used the constructor, and it overwrites a
    // name that is already filled.
    copy = p;
    EXPECT_EQ(std::strlen(copy.VersionName), 19u);
}

TEST(QnUserParameter, CropPreviewSizes) {
    struct Case {
        QnRectT<int> rect;
        int width, height;
    };
    // The sizes agree with fitting the crop into 1920 x 1080 without enlarging it, then rounding
    // each side down to a multiple of 8. 6000 x 4000 fits as 1620 x 1080 and gives 1616; 959 gives
    // 952.
    const Case cases[] = {
        {{100, 100, 4100, 2100}, 1920, 952},  // 2000 / sx is 959.99994 in single precision
        {{0, 0, 6000, 4000}, 1616, 1080},
        {{0, 0, 1000, 1003}, 1000, 1000},
        {{0, 0, 1920, 1080}, 1920, 1080},
    };
    for (const Case& c : cases) {
        QnUserParameter p;
        p.SetCrop(c.rect);
        EXPECT_TRUE(p.IsCropOn());
        QnSizeT<int> preview;
        p.GetCropPreviewSize(&preview);
        EXPECT_EQ(preview.width, c.width) << c.rect.right;
        EXPECT_EQ(preview.height, c.height) << c.rect.right;
    }

    QnUserParameter p;
    p.SetCrop(QnRectT<int>(100, 100, 4100, 2100));
    QnRectT<int> out;
    ASSERT_TRUE(p.GetCrop(&out));
    EXPECT_TRUE(out == QnRectT<int>(100, 100, 4100, 2100));
    p.ClearCrop();
    QnRectT<int> untouched(1, 2, 3, 4);
    EXPECT_FALSE(p.GetCrop(&untouched));
    EXPECT_TRUE(untouched == QnRectT<int>(1, 2, 3, 4));
    EXPECT_TRUE(p.CropRect == QnRectT<int>(100, 100, 4100, 2100)) << "ClearCrop keeps the rectangle";
    // The same size as in a default record, not the 1920 x 952 that this crop gives above.
    EXPECT_EQ(p.CropPreviewWidth, 1616);
    EXPECT_EQ(p.CropPreviewHeight, 1080);
}

TEST(QnUserParameter, RotationFitScale) {
    QnUserParameter p;
    p.RotationAngle = 30000;
    EXPECT_EQ(p.GetRotationFitScale(6000, 4000), 1.0) << "rotation off";

    p.RotationEnable = 1;
    p.RotationAngle = 0;
    EXPECT_DOUBLE_EQ(p.GetRotationFitScale(6000, 4000), 1.0);

    // Against the direct fit of a w x h rectangle turned by theta into w x h.
    for (int angle : {5000, -5000, 30000, -45000, 90000, -120000, 180000}) {
        p.RotationAngle = angle;
        // Angles are in thousandths of a degree, so 30000 is 30 degrees.
        const double t = angle * M_PI / 180000.0;
        const double w = 6000, h = 4000;
        const double c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
        // The denominators are the sides of the box around the turned rectangle. At 90 degrees
        // they are 4000 and 6000, so the scale is min(1.5, 0.667) = 0.667.
        const double expected = std::min(w / (w * c + h * s), h / (w * s + h * c));
        EXPECT_NEAR(p.GetRotationFitScale(6000, 4000), expected, 1e-9) << angle;
    }
    p.RotationAngle = 200000;  // more than half a turn: unscaled
    EXPECT_DOUBLE_EQ(p.GetRotationFitScale(6000, 4000), 1.0);
}

TEST(QnUserParameter, MapPointToSourceUndoesCropAndRotation) {
    QnUserParameter p;
    double x = 0, y = 0;
    p.MapPointToSource(&x, &y, 10, 20, 600, 400);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);

    p.SetCrop(QnRectT<int>(100, 50, 300, 250));
    p.MapPointToSource(&x, &y, 10, 20, 600, 400);
    EXPECT_EQ(x, 110);
    EXPECT_EQ(y, 70);

    p.ClearCrop();
    p.RotationEnable = 1;
    p.RotationAngle = 90000;
    const double s = p.GetRotationFitScale(600, 400);
    p.MapPointToSource(&x, &y, 300, 200, 600, 400);  // the centre stays
    EXPECT_NEAR(x, 300, 1e-9);
    EXPECT_NEAR(y, 200, 1e-9);
    p.MapPointToSource(&x, &y, 400, 200, 600, 400);  // 100 right of centre
    EXPECT_NEAR(x, 300, 1e-9);
    // A quarter turn sends "right" to "up", and the distance shrinks by the fit scale: s is 400 /
    // 600, so y is about 133.3.
    EXPECT_NEAR(y, 200 - 100 * s, 1e-9);
}

}  // namespace
}  // namespace vexo_quenor
