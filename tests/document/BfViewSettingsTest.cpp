/*
 * Pins the starting values of BfViewSettings and the limits that stop zooming in and out, each
 * test on settings of its own.
 */
#include "document/image/BfViewSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewSettingsTest, StartsAsDocumented)
{
    BfViewSettings settings;
    EXPECT_DOUBLE_EQ(settings.GetZoomRatio(), 0.2);
    EXPECT_EQ(settings.GetZoomMode(), 0);
    const XpRectTemplate<long> rect = settings.GetViewRect();
    EXPECT_EQ(rect.right - rect.left, 0);
    EXPECT_EQ(rect.bottom - rect.top, 0);
    EXPECT_FALSE(settings.IsTwoPane());
    EXPECT_EQ(settings.GetPickMode(), 0);
    EXPECT_EQ(settings.GetDisplayWarnings(), 0);
}

TEST(ViewSettingsTest, ZoomInStopsAtFour)
{
    BfViewSettings settings;
    // 5.0 is stored as 4.0, the upper limit, where CanZoomIn turns false; 3.9 leaves room again.
    settings.SetZoomRatio(5.0);
    EXPECT_DOUBLE_EQ(settings.GetZoomRatio(), 4.0);
    EXPECT_FALSE(settings.CanZoomIn());
    settings.PushZoomRatio(3.9);
    EXPECT_TRUE(settings.CanZoomIn());
}

TEST(ViewSettingsTest, ZoomOutFloorIsTheSmallerOfSixPercentAndTheFitRatio)
{
    struct Case {
        double fit;
        double zoom;
        bool canZoomOut;
    };
    // With fit 0.25 the floor is 0.06, so 0.07 may shrink and 0.06 may not. With fit 0.05, 0.055
    // is refused although 0.06 passes.
    const Case cases[] = {
        {0.25, 0.07, true},  {0.25, 0.06, false}, {0.05, 0.055, false},
        {0.05, 0.06, true},  {0.05, 0.05, false}, {0.25, 1.0, true},
    };
    for (const Case& c : cases) {
        BfViewSettings settings;
        settings.SetFitRatio(c.fit);
        settings.SetZoomRatio(c.zoom);
        EXPECT_EQ(settings.CanZoomOut(), c.canZoomOut) << "fit " << c.fit << " zoom " << c.zoom;
    }
}

}  // namespace
