// The edit window's image view, its scroll host and the navigator: the
// layout, drawing, tool, cursor and navigator rules on their own, then the
// widgets on a document whose display pixmap holds a known picture (every
// pixel its own colour), with a recording document control in place of the
// document controller.

#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <thread>

#include "document/view/BfViewImage.h"
#include "document/view/BfViewNavigator.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "platform/files/XpPath.h"
#include "tests/document/ViewControlTestSupport.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/palettes/NavigatorPalette.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/browser/ToolbarMagniRatioView.h"
#include "ui/edit/BmTabView.h"
#include "ui/core/BmApplication.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/core/BmGlSurface.h"
#include "ui/shell/BmToolbars.h"
#include "ui/shell/BmWindowController.h"
#include "ui/core/BmView.h"
#include "ui/core/ImageViewRules.h"
#include "ui/core/MainImageView.h"
#include "ui/core/NavigatorView.h"

namespace {

using tavrin::fixture::Internal;
using tavrin::fixture::RecordingViewControl;
using tavrin::fixture::ViewDocument;
using tavrin::uitest::SpinUntil;
using Rect = XpRectTemplate<long>;

// ---------------------------------------------------------------- rules

TEST(ImageViewRulesTest, ThePictureIsCentredAndScrollersComeAsTheTableSays)
{
    // Content 900 x 600 without scrollers, 885 x 585 with both.
    const BmSizeL c0{900, 600}, c1{885, 585};
    // Sizes are zoomed pixels. The offsets are half the room left in the smaller area c1, even
    // when neither scroller is needed: 500 x 300 gives (885 - 500) / 2 = 192 and (585 - 300) / 2 =
    // 142, halves cut towards zero. That is also why 890 x 590, which fits c0 but not c1, stands
    // at -2, -2. Along an axis that scrolls the container takes the picture's length, otherwise
    // c1's.
    struct Case {
        BmSizeL zoomed;
        bool needH, needV;
        long ox, oy;
        BmSizeL container;
    } cases[] = {
        {{2000, 1500}, true, true, 0, 0, {2000, 1500}},
        {{2000, 400}, true, false, 0, 92, {2000, 585}},
        {{500, 1000}, false, true, 192, 0, {885, 1000}},
        {{500, 300}, false, false, 192, 142, {885, 585}},
        // Taller than the content: the vertical scroller takes the room the
        // picture needed across, so both are needed.
        {{890, 700}, true, true, 0, 0, {890, 700}},
        {{890, 590}, false, false, -2, -2, {885, 585}},
    };
    for (const Case& c : cases) {
        const BmCenteredLayout layout = BmCenterLayout(c.zoomed, c0, c1);
        EXPECT_EQ(layout.needH, c.needH) << c.zoomed.width << "x" << c.zoomed.height;
        EXPECT_EQ(layout.needV, c.needV) << c.zoomed.width << "x" << c.zoomed.height;
        EXPECT_EQ(layout.ox, c.ox) << c.zoomed.width << "x" << c.zoomed.height;
        EXPECT_EQ(layout.oy, c.oy) << c.zoomed.width << "x" << c.zoomed.height;
        EXPECT_EQ(layout.container, c.container) << c.zoomed.width << "x" << c.zoomed.height;
    }
}

TEST(ImageViewRulesTest, TheScrollPointShowsTheFrameworksVisibleRectangle)
{
    // The picture rectangle counts rows from the top, the scroll point from the bottom. At 0.5 in
    // a view 400 high, left 100 gives x = 50 and bottom 250 gives y = 400 - 125 = 275. An axis
    // without a scroller stays at 0. In the second picture the origin comes off first: (110 - 10)
    // * 2 = 200 and 1600 - (260 - 10) * 2 = 1100.
    const Rect image(0, 0, 1000, 800);
    EXPECT_EQ(BmScrollPointFor(Rect(100, 50, 300, 250), image, 0.5, 400, true, true), (BmScrollPoint{50, 275}));
    EXPECT_EQ(BmScrollPointFor(Rect(100, 50, 300, 250), image, 0.5, 400, false, false), (BmScrollPoint{0, 0}));
    // An image rectangle that does not start at the origin.
    EXPECT_EQ(BmScrollPointFor(Rect(110, 60, 310, 260), Rect(10, 10, 1010, 810), 2.0, 1600, true, true),
              (BmScrollPoint{200, 1100}));
    // The 300 visible rows have 150 rows on either side in a view 600 high, so the expected
    // rectangle is the same whichever edge the rows are counted from.
    EXPECT_EQ(BmCurrentVisibleRect(20, 150, 400, 300, 600), Rect(20, 150, 420, 450));
}

TEST(ImageViewRulesTest, TheWholePictureRectangleIsDrawnUnlessItStandsTheOtherWay)
{
    // The zoomed view is 1200 x 800, yet the source rectangle comes back in picture pixels, 600 x
    // 400: the enlarging is left to the drawing. The second argument is the pixmap's height,
    // needed to turn the rows round.
    BmSourceRect s = BmDrawSourceRect(Rect(0, 0, 600, 400), 400, 0, 0, 1200, 800);
    EXPECT_TRUE(s.drawable);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.width, 600);
    EXPECT_EQ(s.height, 400);
    // A picture rectangle inside a larger pixmap: rows count from the bottom.
    s = BmDrawSourceRect(Rect(10, 20, 610, 420), 440, 0, 0, 300, 200);
    EXPECT_EQ(s.x, 10);
    // The row is the pixmap's height less the rectangle's bottom, 440 - 420 = 20, while x is
    // simply its left side.
    EXPECT_EQ(s.y, 20);
    EXPECT_EQ(s.width, 600);
    EXPECT_EQ(s.height, 400);
    // Portrait pixels into a landscape view, and an empty view.
    EXPECT_FALSE(BmDrawSourceRect(Rect(0, 0, 400, 600), 600, 0, 0, 1200, 800).drawable);
    // A view without any size must give a rectangle that is not drawable, so that a caller has no
    // zero width or height to scale by.
    EXPECT_FALSE(BmDrawSourceRect(Rect(0, 0, 400, 600), 600, 0, 0, 0, 0).drawable);
}

TEST(ImageViewRulesTest, ATilesRegionRedrawsItsZoomedPixelsAndOneMoreWithinTheVisiblePart)
{
    // At 0.5 the tile's 100 to 200 become 50 to 100, and one more pixel on each side makes 49 to
    // 101. The extra pixel covers zoomed pixels that straddle the tile's edge. The result is then
    // cut to the last argument, the visible part.
    const Rect image(0, 0, 1000, 800);
    EXPECT_EQ(BmRegionRedrawRect(Rect(100, 100, 200, 200), image, 0.5, {500, 400}, Rect(0, 0, 300, 300)),
              Rect(49, 49, 101, 101));
    // Clipped by the visible part, and nothing when it lies outside.
    EXPECT_EQ(BmRegionRedrawRect(Rect(100, 100, 200, 200), image, 0.5, {500, 400}, Rect(60, 0, 300, 80)),
              Rect(60, 49, 101, 80));
    // Zoomed, this tile runs from 349 to 401, wholly past the visible 300, so the intersection
    // must report itself empty and not come back as an inverted rectangle.
    EXPECT_TRUE(BmRegionRedrawRect(Rect(700, 700, 800, 800), image, 0.5, {500, 400}, Rect(0, 0, 300, 300)).IsEmpty());
}

TEST(ImageViewRulesTest, TheCursorTableAndTheCursorOfEachState)
{
    // The rows stand in the order of the cursor indices, because the loop uses i both as table row
    // and as the argument of BmCursorShape. A new cursor constant needs its row at the same
    // position here.
    const struct {
        const char* name;
        int x, y;
    } rows[kBmCursorCount] = {{"CursorHandOpen", 7, 7},   {"CursorHandClose", 7, 7},  {"CursorZoomIn", 5, 10},
                              {"CursorZoomOut", 5, 10},   {"CursorCantZoom", 5, 10},  {"CursorAreaSelect", 7, 8},
                              {"CursorColorPickup", 1, 15}};
    for (int i = 0; i < kBmCursorCount; ++i) {
        EXPECT_STREQ(BmCursorTableRow(i).imageName, rows[i].name);
        const QCursor cursor = BmCursorShape(i);
        EXPECT_EQ(cursor.hotSpot(), QPoint(rows[i].x, rows[i].y)) << rows[i].name;
        EXPECT_EQ(cursor.pixmap().size(), QSize(16, 16)) << rows[i].name;
    }

    // The state lists pick mode, tool, the switch to zooming out, a flag that makes the zoom
    // limits count, whether zooming in and zooming out are possible, and whether the hand is
    // dragging. A point or area pick wins over the tool. With the fourth flag false the limits are
    // ignored, so the zoom tool shows its plain in or out cursor. Pick mode 1 leaves the choice to
    // the tool.
    struct Case {
        BmCursorState state;
        int cursor;
    } cases[] = {
        {{kBmPickArea, kBmToolZoom, false, true, true, true, false}, kBmCursorAreaSelect},
        {{kBmPickPoint, kBmToolHand, false, true, true, true, false}, kBmCursorColorPickup},
        {{0, kBmToolZoom, false, true, true, true, false}, kBmCursorZoomIn},
        {{0, kBmToolZoom, false, true, false, true, false}, kBmCursorCantZoom},
        {{0, kBmToolZoom, true, true, true, true, false}, kBmCursorZoomOut},
        {{0, kBmToolZoom, true, true, true, false, false}, kBmCursorCantZoom},
        {{0, kBmToolZoom, true, false, false, false, false}, kBmCursorZoomOut},
        {{0, kBmToolZoom, false, false, false, false, false}, kBmCursorZoomIn},
        {{0, kBmToolHand, false, true, true, true, false}, kBmCursorHandOpen},
        {{0, kBmToolHand, false, true, true, true, true}, kBmCursorHandClose},
        {{1, kBmToolArea, false, true, true, true, false}, kBmCursorAreaSelect},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BmCursorFor(c.state), c.cursor) << "pick " << c.state.pickMode << " tool " << c.state.tool;
}

TEST(ImageViewRulesTest, WhatAPressAndAReleaseDo)
{
    // The pick mode is looked at before the tool: a point or area pick takes the press even with
    // the hand selected, while mode 1 lets the hand through. The zoom and area tools share the
    // rubber band and part ways only at the release.
    EXPECT_EQ(BmPressFor(kBmPickPoint, kBmToolHand), BmPress::PickPoint);
    EXPECT_EQ(BmPressFor(kBmPickArea, kBmToolHand), BmPress::RubberBand);
    EXPECT_EQ(BmPressFor(0, kBmToolZoom), BmPress::RubberBand);
    EXPECT_EQ(BmPressFor(0, kBmToolArea), BmPress::RubberBand);
    EXPECT_EQ(BmPressFor(1, kBmToolHand), BmPress::Hand);

    // A click is a band without width or height. It matters to the area tool, where it removes the
    // selection, but not to the zoom tool, which answers ZoomRect for a click as well; whether
    // that becomes one zoom step or a fill is settled later, as the tool test on the widget shows.
    const Rect band(10, 10, 50, 40), click(10, 10, 10, 10);
    EXPECT_EQ(BmReleaseFor(kBmPickArea, kBmToolZoom, band), BmRelease::PickArea);
    EXPECT_EQ(BmReleaseFor(kBmPickPoint, kBmToolZoom, band), BmRelease::PickPoint);
    EXPECT_EQ(BmReleaseFor(0, kBmToolArea, band), BmRelease::SelectArea);
    EXPECT_EQ(BmReleaseFor(0, kBmToolArea, click), BmRelease::UnselectArea);
    EXPECT_EQ(BmReleaseFor(0, kBmToolZoom, click), BmRelease::ZoomRect);
    EXPECT_EQ(BmReleaseFor(0, kBmToolHand, band), BmRelease::None);

    // Rows counted from the bottom become top-left rows, normalised.
    EXPECT_EQ(BmDragRect(50, 10, 10, 90, 100), Rect(10, 9, 50, 89));

    // The hand: the visible area follows the drag, within the bounds.
    EXPECT_EQ(BmHandScroll(300, 200, 250, 220, 200, 150, 400, 300, 800, 600), (BmScrollPoint{250, 130}));
    // The scroll point is the starting one plus press minus current position, then held between 0
    // and picture less visible size. Here x = 200 + 300 - 900 = -400 is raised to 0, and y = 150 +
    // 200 + 500 = 850 is lowered to 600 - 300 = 300.
    EXPECT_EQ(BmHandScroll(300, 200, 900, -500, 200, 150, 400, 300, 800, 600), (BmScrollPoint{0, 300}));
    // The visible area, 900 x 700, is larger than the picture, so the upper bound would be -100.
    // The lower bound of 0 has to win, or the picture would be scrolled to a negative position.
    EXPECT_EQ(BmHandScroll(300, 200, 0, 0, 0, 0, 900, 700, 800, 600), (BmScrollPoint{0, 0}));

    // The sign of the wheel's delta alone gives the direction; a delta of 0, as a purely sideways
    // wheel sends, must not zoom.
    EXPECT_EQ(BmWheelZoomDirection(-120), -1);
    EXPECT_EQ(BmWheelZoomDirection(120), 1);
    EXPECT_EQ(BmWheelZoomDirection(0), 0);
}

TEST(ImageViewRulesTest, TheFitRatioFitsTheWholePictureOrLeavesTheZoom)
{
    // Both sides give the same ratio here, 400 / 600 = 300 / 450, so the picture fills the area
    // exactly.
    EXPECT_DOUBLE_EQ(BmFitRatio({600, 450}, {400, 300}), 400.0 / 600.0);
    long w = 0, h = 0;
    // The expected ratio is built from the framework's own whole-pixel fit. The height binds: 4000
    // rows on 585 leave 877.5 columns, which a whole number cannot hold, so the two sides give
    // slightly different ratios and the smaller one is taken to keep both inside the area.
    XpRectTemplate<long>::GetFitRect(6000, 4000, 885, 585, &w, &h);
    EXPECT_DOUBLE_EQ(BmFitRatio({6000, 4000}, {885, 585}), std::min(double(w) / 6000, double(h) / 4000));
    // A fitted side below one pixel leaves the zoom as it is.
    EXPECT_EQ(BmFitRatio({100000, 10}, {50, 50}), 0.0);
    // An area with no width has no fit either. The answer is 0, which callers must read as "no
    // ratio" and never set as a zoom.
    EXPECT_EQ(BmFitRatio({600, 450}, {0, 300}), 0.0);
}

TEST(ImageViewRulesTest, TheNavigatorPanelIs120OnItsLongSideAndKeepsItsTopRightCorner)
{
    // The frame counts y upwards, so keeping the top edge means moving the origin. For 600 x 400
    // the height drops to 80 and y becomes 200 + 120 - 80 = 240, the top still at 320. For 400 x
    // 600 the width drops to 80 and x becomes 140, the right side still at 220. An empty picture
    // rectangle leaves the old frame alone.
    const BmRectF old{100, 200, 120, 120};
    EXPECT_EQ(BmNavigatorPanelFrame(Rect(0, 0, 500, 500), old), (BmRectF{100, 200, 120, 120}));
    EXPECT_EQ(BmNavigatorPanelFrame(Rect(0, 0, 600, 400), old), (BmRectF{100, 240, 120, 80}));
    EXPECT_EQ(BmNavigatorPanelFrame(Rect(0, 0, 400, 600), old), (BmRectF{140, 200, 80, 120}));
    EXPECT_EQ(BmNavigatorPanelFrame(Rect(), old), old);
}

TEST(ImageViewRulesTest, TheNavigatorFrameAndWhetherThePictureIsWhollyVisible)
{
    // The picture is inset by 3 on each side, 120 x 80 giving 114 x 74. The frame is the visible
    // part scaled into that: x = 3 + 1500 / 6000 * 114 = 31.5, and y, counted from the bottom, 3 +
    // (4000 - 2000) / 4000 * 74 = 40. An empty picture gives an empty frame instead of a division
    // by zero.
    const BmRectF r = BmNavigatorImageRect(120, 80);
    EXPECT_EQ(r, (BmRectF{3, 3, 114, 74}));
    const Rect image(0, 0, 6000, 4000);
    EXPECT_EQ(BmNavigatorFrameRect(r, image, Rect(1500, 1000, 3000, 2000)), (BmRectF{31.5, 40, 28.5, 18.5}));
    EXPECT_EQ(BmNavigatorFrameRect(r, Rect(), Rect(1500, 1000, 3000, 2000)), BmRectF{});

    // An empty visible rectangle counts as the whole picture. Small gaps from rounding are let
    // through: 5941 of 6000 columns, just over 99 percent, still counts as full, while 5900, about
    // 98.3 percent, does not, even with all rows visible.
    EXPECT_TRUE(BmNavigatorIsFull(image, Rect()));
    EXPECT_TRUE(BmNavigatorIsFull(image, Rect(0, 0, 5941, 3961)));
    EXPECT_FALSE(BmNavigatorIsFull(image, Rect(0, 0, 5900, 4000)));
}

TEST(ImageViewRulesTest, ADraggedNavigatorFrameStaysInsideAndKeepsItsSize)
{
    // The pointer and the grip count rows upwards, the returned rectangle counts them downwards in
    // whole pixels. The drag by 50 - 40 = 10 moves x from 31.5 to 41.5, cut to 41. Each expected
    // rectangle is 28 x 19, whichever side it is pushed against.
    const BmRectF bounds{0, 0, 120, 80};
    const BmRectF start{31.5, 40, 28.5, 18.5};
    // Along the drag, then pushed against each side: 3 points stay free.
    EXPECT_EQ(BmNavigatorDragFrame(50, 45, 40, 45, start, bounds), Rect(41, 20, 69, 39));
    EXPECT_EQ(BmNavigatorDragFrame(-100, 45, 40, 45, start, bounds), Rect(3, 20, 31, 39));
    // The right stop is 120 - 3 - 28.5 = 88.5, cut to 88. The frame is held back as a whole, so
    // its right side is not simply cut off at the bound.
    EXPECT_EQ(BmNavigatorDragFrame(500, 45, 40, 45, start, bounds), Rect(88, 20, 116, 39));
    EXPECT_EQ(BmNavigatorDragFrame(40, 500, 40, 45, start, bounds), Rect(31, 2, 59, 21));
    EXPECT_EQ(BmNavigatorDragFrame(40, -500, 40, 45, start, bounds), Rect(31, 57, 59, 76));

    // The way back from a frame to the picture. Only the frame's position is used: row 20 lies 18
    // rows below the top row 2 of the inset picture, and 18 * 4000 / 74 = 972.97 is cut to 972.
    // The size comes from the visible rectangle, 1500 x 1000; measured on the 28 pixel frame it
    // would be about 1473 wide and would shrink with each drag.
    const BmRectF r{3, 3, 114, 74};
    const Rect image(0, 0, 6000, 4000), visible(1500, 1000, 3000, 2000);
    EXPECT_EQ(BmNavigatorVisibleRect(Rect(3, 20, 31, 39), r, 80, image, visible, true), Rect(0, 972, 1500, 1972));
    // Beyond the picture: moved back in, never resized.
    EXPECT_EQ(BmNavigatorVisibleRect(Rect(100, 70, 128, 89), r, 80, image, visible, true),
              Rect(4500, 3000, 6000, 4000));
    EXPECT_EQ(BmNavigatorVisibleRect(Rect(-10, -10, 18, 9), r, 80, image, visible, true), Rect(0, 0, 1500, 1000));
}

// ---------------------------------------------------------------- widgets

QRgb Pattern(long x, long y)
{
    // The factors 37 and 53 are odd, so red takes 256 different values along a row and green 256
    // along a column before they repeat, and neighbouring pixels always differ. A picture drawn
    // one pixel off, or blended, therefore shows. The arithmetic must stay the same for filling
    // and checking.
    return qRgb(int((x * 37 + 11) & 255), int((y * 53 + 29) & 255), int((x * 11 + y * 7) & 255));
}

// Mouse events with the buttons held, as a drag delivers them.
void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Qt reports no causing button for a move, just the buttons held. For a press the held set
    // includes the button going down, for a release it no longer does, so callers pass
    // Qt::LeftButton and Qt::NoButton respectively.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

void Drag(QWidget* widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Two moves go out between press and release, the first halfway, so a tool has to update its
    // drag as well as start and end it. The release repeats the last point: what the tool reports
    // must not depend on a jump at the end.
    Mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    Mouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, modifiers);
    Mouse(widget, QEvent::MouseMove, to, Qt::LeftButton, modifiers);
    Mouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

// The factory the application asks for its exchangeable parts. The fixture holds it as a member
// and gives the application its address, so it has to live until BfDestroyApplication has run.
class Parts final : public IBfApplicationParts {
public:
    XpSharedPtr<BfEditViewCacheManager> CreateEditViewCache() override
    {
        return XpSharedPtr<BfEditViewCacheManager>(new BfEditViewCacheManager());
    }
};

// The host, its view and the documents without a main window. A test calls Open, works on the view
// or its scroll bars, then looks at the pixels or at the calls recorded by control. Since control
// stands in for the controller, a zoom asked for is recorded but not carried out; tests that need
// the outcome set it on the document and post the notification themselves.
class ImageViewTest : public tavrin::uitest::ShellFixture {
protected:
    // The application has to exist before the host, and the shell's fixture before both. The view
    // pointer is fetched once the host is built and shown.
    void SetUp() override
    {
        ShellFixture::SetUp();
        BfCreateApplication(&parts);
        BfChangeViewMode(3);
        host = std::make_unique<MainImageView>();
        // The picture's area is 400 x 300 with both scroll bars.
        host->resize(415, 315);
        host->show();
        view = host->view();
        view->SetMainFlag();
    }

    // The widgets go before what they refer to: first the panel, whose navigator is given the
    // view, then the host with the view, then the document, and the application last. Turning this
    // round would leave a widget pointing at something already destroyed.
    void TearDown() override
    {
        panel.reset();
        host.reset();
        document.reset();
        BfDestroyApplication();
        ShellFixture::TearDown();
    }

    // A document whose display pixmap at full size is a w x h picture with
    // every pixel its own colour, shown at the zoom.
    void Open(long w, long h, double zoom)
    {
        // The pixels are filled in before the image is declared available, and the zoom is set
        // before the view is initialised, so the first rendering already has both. Centring comes
        // last, after Redraw has waited for the view to hold a rendered picture. A test may call
        // Open again, which replaces the document.
        document = std::make_unique<ViewDocument>();
        document->AddDisplay(w, h, bfImageResolutionFull);
        XpPixmapBase* pixels = Display()->GetPixmapBase();
        const XpPlaneBase* plane = pixels->GetPlane(0);
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x) {
                // Rows are addressed by GetRowBytes, not by w * 4, since a row may be longer than
                // its pixels. The bytes are red, green, blue and an opaque alpha.
                uint8_t* p = plane->data + y * plane->GetRowBytes() + x * 4;
                const QRgb c = Pattern(x, y);
                p[0] = uint8_t(qRed(c));
                p[1] = uint8_t(qGreen(c));
                p[2] = uint8_t(qBlue(c));
                p[3] = 255;
            }
        document->document->SetImageAvailable(true);
        document->Settings()->SetZoomRatio(zoom);
        control.SetCurrent(document->document);
        view->Initialize(&document->document);
        Redraw();
        view->SetCenteredView();
    }

    XpSharedPtr<BfPixmap> Display() { return document->document->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull); }

    // The document says its display pixels changed; the view takes them up.
    void Redraw()
    {
        // The notification is handled later, so the helper runs the event loop until the view has
        // a main image and has finished rendering it. A failed ASSERT leaves just this function,
        // which is also why such helpers return void; the calling test goes on.
        BfPostNotification(Internal(document->Object(), bfNotificationPictureChanged));
        ASSERT_TRUE(SpinUntil([&] { return view->MainImage() && view->IsRenderComplete(); }));
    }

    // Every sampled pixel of the visible part of the view shows the
    // picture's pixel under it: the nearest one, no blending.
    void ExpectNearestPixels(double zoom, const char* artefact)
    {
        // The grab covers the whole view, also what is scrolled out, so the loop keeps to the
        // visible rectangle. Steps of 5 and 7 are no multiples of 4, so at 400 percent the samples
        // fall on different places within the 4 x 4 blocks and reach their edges too.
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), view->size());
        const Rect visible = view->CurrentVisibleRect();
        ASSERT_FALSE(visible.IsEmpty());
        const double sx = double(Display()->GetWidth()) / view->width();
        const double sy = double(Display()->GetHeight()) / view->height();
        int checked = 0;
        for (int y = int(visible.top); y < int(visible.bottom); y += 7)
            for (int x = int(visible.left); x < int(visible.right); x += 5) {
                // The centre of the view pixel picks the picture pixel. At 400 percent the factor
                // is 0.25: x = 7 gives 7.5 * 0.25 = 1.875, pixel 1, and x = 8 gives 2.125, pixel
                // 2. Without the half, a reduced picture would be compared with a pixel beside the
                // one drawn.
                const long ix = long((x + 0.5) * sx), iy = long((y + 0.5) * sy);
                ASSERT_EQ(shot.pixel(x, y) & 0xffffff, Pattern(ix, iy) & 0xffffff)
                    << "view pixel " << x << "," << y << " at zoom " << zoom;
                ++checked;
            }
        // Guards against a loop that hardly ran: with a tiny visible rectangle the comparisons
        // above would pass without having shown anything. The 160 x 120 view gives 32 * 18 = 576
        // samples.
        EXPECT_GT(checked, 100);
        tavrin::uitest::SaveArtefact(host.get(), QString::fromLatin1(artefact));
    }

    QScrollBar* H() const { return host->horizontalScrollBar(); }
    QScrollBar* V() const { return host->verticalScrollBar(); }
    // The view moves under the pointer while it scrolls, so a fixed place on the host is a
    // different view point before and after. Drag tests keep host points and convert them anew for
    // each event.
    QPoint InView(QPoint hostPoint) const { return view->mapFrom(host.get(), hostPoint); }
    // The tool belongs to the application's operation settings, whereas the pick mode is set on
    // the document. A tool chosen here therefore stays when a test opens another document.
    void SetTool(int32_t tool) { BfGetApplication()->GetOperationSettings()->SetTool(tool); }

    Parts parts;
    RecordingViewControl control;
    std::unique_ptr<ViewDocument> document;
    std::unique_ptr<MainImageView> host;
    std::unique_ptr<BmNavigatorPanel> panel;
    // Borrowed from the host in SetUp; it must not be used once the host is reset.
    BmView* view = nullptr;
};

TEST_F(ImageViewTest, At400PercentEachPixelIsAFourByFourBlockCentredInTheHost)
{
    Open(40, 30, 4.0);
    EXPECT_EQ(host->viewport()->size(), QSize(400, 300));
    // 160 x 120 in a 400 x 300 area: centred, the container as large as the area.
    EXPECT_EQ(view->size(), QSize(160, 120));
    EXPECT_EQ(host->widget()->size(), QSize(400, 300));
    // Half the room left on each axis: (400 - 160) / 2 = 120 and (300 - 120) / 2 = 90.
    EXPECT_EQ(view->pos(), QPoint(120, 90));
    ExpectNearestPixels(4.0, "image-view-400-percent");
    const QImage shot = view->grab().toImage();
    // Columns 4 to 7 and rows 0 to 3 are the block of picture pixel (1, 0). Column 3 still belongs
    // to pixel (0, 0), so the next line checks that the edge is sharp and in the right place.
    EXPECT_EQ(shot.pixel(4, 0), shot.pixel(7, 3)) << "one picture pixel";
    EXPECT_NE(shot.pixel(3, 0), shot.pixel(4, 0));
}

TEST_F(ImageViewTest, TheOpenGLPathDrawsTheSameNearestPixelsAsTheRasterPath)
{
    if (!BmOpenGLWidgetsAvailable()) {
        // The raster path stays, whatever is asked.
        view->UseOpenGL(true);
        EXPECT_EQ(view->GlSurface(), nullptr);
        GTEST_SKIP() << "widgets cannot draw through OpenGL on the " << QGuiApplication::platformName().toStdString()
                     << " platform; run with TAVRIN_UI_TEST_PLATFORM=xcb under xvfb-run to test that path";
    }
    struct Case {
        long w, h;
        double zoom;
        int scrollX, scrollY;
    };
    // Enlarged, 1:1 and scrolled, reduced by an uneven ratio (a fit's).
    for (const Case& c : {Case{40, 30, 4.0, 0, 0}, Case{800, 600, 1.0, 170, 95}, Case{500, 420, 0.61, 0, 0}}) {
        SCOPED_TRACE(c.zoom);
        Open(c.w, c.h, c.zoom);
        // The range ends at 400 and 300 for the 800 x 600 picture, so 170 and 95 are reached as
        // given. The other two fit the area, at 160 x 120 and about 305 x 256, and have nothing to
        // scroll.
        H()->setValue(c.scrollX);
        V()->setValue(c.scrollY);
        QApplication::processEvents();
        const XpRectTemplate<long> shown = view->CurrentVisibleRect();
        const QRect part(int(shown.left), int(shown.top), int(shown.Width()), int(shown.Height()));
        ASSERT_FALSE(part.isEmpty());
        // Taken before OpenGL is switched on, so this is the raster path's picture. Only the
        // visible part is grabbed, since the surface covers no more than that and the two images
        // must match in size.
        const QImage raster = view->grab(part).toImage().convertToFormat(QImage::Format_RGB32);

        view->UseOpenGL(true);
        BmGlSurface* gl = view->GlSurface();
        ASSERT_NE(gl, nullptr);
        // The surface is shown and placed through the event loop; reading its framebuffer before
        // it has the geometry of the visible part would compare different areas.
        ASSERT_TRUE(SpinUntil([&] { return gl->isVisible() && gl->geometry() == part; }));
        const QImage drawn = gl->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(gl->HasContext());
        ASSERT_EQ(drawn.size(), raster.size());
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if ((drawn.pixel(x, y) & 0xffffff) != (raster.pixel(x, y) & 0xffffff)) ++differing;
        EXPECT_EQ(differing, 0) << "of " << drawn.width() * drawn.height();
        if (c.zoom == 1.0) tavrin::uitest::SaveArtefact(host.get(), QStringLiteral("image-view-opengl-100-percent"));
        // Back to the raster path, so that the next case opens its document and takes its
        // reference picture there.
        view->UseOpenGL(false);
        EXPECT_EQ(view->GlSurface(), nullptr);
    }
}

TEST_F(ImageViewTest, At100PercentTheViewScrollsOverTheWholePicture)
{
    Open(800, 600, 1.0);
    EXPECT_EQ(view->size(), QSize(800, 600));
    EXPECT_EQ(view->pos(), QPoint(0, 0));
    // The scroll range is the picture less the visible area: 800 - 400 across and 600 - 300 down.
    EXPECT_EQ(H()->maximum(), 400);
    EXPECT_EQ(V()->maximum(), 300);
    ExpectNearestPixels(1.0, "image-view-100-percent");
}

TEST_F(ImageViewTest, ScrollingKeepsWhatWasDrawnInPlaceAndDrawsOnlyTheUncoveredPart)
{
    Open(800, 600, 1.0);
    ExpectNearestPixels(1.0, "image-view-scroll-start");
    struct Move {
        int dx, dy;
    };
    // Each direction, both at once, a step past everything drawn, and back.
    for (const Move& m : {Move{37, 0}, Move{0, 23}, Move{-50, -11}, Move{13, 29}, Move{-29, 17}, Move{300, 250},
                          Move{-301, -249}}) {
        SCOPED_TRACE(testing::Message() << m.dx << "," << m.dy);
        // A scroll bar holds its value within its range, so a move may be shorter than asked. The
        // checks below therefore take the position from the view and do not add up the moves.
        H()->setValue(H()->value() + m.dx);
        V()->setValue(V()->value() + m.dy);
        // Only the uncovered strips are painted: the rest of the picture
        // kept between paints moves along.
        QApplication::processEvents();
        QRect where;
        // DrawnFrame hands out the picture kept between paints and, through where, its place in
        // the view. At 100 percent a view pixel is a picture pixel, so where plus the offset
        // indexes the pattern directly. This comes before ExpectNearestPixels, whose grab makes
        // the view paint again.
        const QImage frame = view->DrawnFrame(&where);
        ASSERT_FALSE(where.isEmpty());
        ASSERT_EQ(where.size(), frame.size());
        for (int y = 0; y < frame.height(); y += 3)
            for (int x = 0; x < frame.width(); x += 3)
                ASSERT_EQ(frame.pixel(x, y) & 0xffffff, Pattern(where.x() + x, where.y() + y) & 0xffffff)
                    << "frame pixel " << x << "," << y;
        ExpectNearestPixels(1.0, "image-view-scroll-moved");
    }
}

TEST_F(ImageViewTest, FitAsksForTheRatioThatFitsAndThenFillsTheArea)
{
    Open(600, 450, 1.0);
    control.Clear();
    view->ReInitImpl();  // a picture read for the first time is fitted
    ASSERT_EQ(control.Calls("SetZoomRatio").size(), 1u);
    // The recorded call holds the ratio asked for: 600 x 450 on 400 x 300 is two thirds on both
    // sides. The document's own zoom is still 1.0 here, because the recording control does not
    // apply it.
    const double fit = control.Calls("SetZoomRatio")[0].zoom;
    EXPECT_DOUBLE_EQ(fit, 400.0 / 600.0);
    EXPECT_EQ(document->Settings()->GetZoomMode(), 1);
    EXPECT_DOUBLE_EQ(document->Settings()->GetFitRatio(), fit);

    // The controller's answer: the new zoom, then 20011 lays the view out.
    document->Settings()->SetZoomRatio(fit);
    BfPostNotification(Internal(document->Object(), bfNotificationZoomChanged));
    ASSERT_TRUE(SpinUntil([&] { return view->size() == QSize(400, 300); }));
    EXPECT_EQ(view->pos(), QPoint(0, 0));
    EXPECT_FALSE(control.Calls("ApplyFitRatio").empty()) << "a fit mode is answered as a fit";
    ExpectNearestPixels(fit, "image-view-fit");
}

TEST_F(ImageViewTest, ScrollingReportsTheVisibleRectangleAndTheFrameworksRectangleScrollsTheView)
{
    Open(800, 600, 1.0);
    // The framework moves the visible rectangle (the navigator, say): 20013.
    document->Settings()->SetViewRect(Rect(200, 150, 600, 450));
    BfPostNotification(Internal(document->Object(), bfNotificationVisibleRectChanged));
    // At 100 percent the scroll values are the rectangle's left and top. Both are waited for
    // together, as the two bars are set one after the other.
    ASSERT_TRUE(SpinUntil([&] { return H()->value() == 200 && V()->value() == 150; }));
    EXPECT_EQ(view->CurrentVisibleRect(), Rect(200, 150, 600, 450));

    // The user scrolls: the new rectangle goes to the framework.
    control.Clear();
    H()->setValue(100);
    V()->setValue(40);
    // The bars move one at a time, so there may be a report with just x changed. The last call is
    // the one that describes the final position, 400 x 300 from (100, 40).
    const auto calls = control.Calls("SetViewRect");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rect, Rect(100, 40, 500, 340));
}

TEST_F(ImageViewTest, EachToolCallsItsImageViewOperation)
{
    Open(800, 600, 1.0);
    // Gives the latest call of a kind, or a placeholder named "none" when there was none, so a
    // missing call ends in a failed comparison and not in reading an empty list.
    const auto last = [&](const std::string& what) {
        const auto calls = control.Calls(what);
        return calls.empty() ? RecordingViewControl::Call("none") : calls.back();
    };

    SetTool(kBmToolZoom);
    control.Clear();
    Mouse(view, QEvent::MouseButtonPress, QPoint(100, 60), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(100, 60), Qt::NoButton);
    ASSERT_EQ(control.Calls("ZoomInAt").size(), 1u) << "a click zooms one step in";
    EXPECT_DOUBLE_EQ(last("ZoomInAt").x, 100.0);
    EXPECT_DOUBLE_EQ(last("ZoomInAt").y, 60.0);
    Mouse(view, QEvent::MouseButtonPress, QPoint(100, 60), Qt::LeftButton, Qt::AltModifier);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(100, 60), Qt::NoButton, Qt::AltModifier);
    EXPECT_EQ(control.Calls("ZoomOutAt").size(), 1u) << "with Alt, out";
    document->Settings()->SetViewRect(Rect(0, 0, 400, 300));
    // The band is 200 x 100 around (200, 100). Filling the 400 x 300 area would take 2.0 across
    // and 3.0 down; the smaller factor is asked for, so the whole band stays visible. The visible
    // rectangle is set just before because the factor is measured against it.
    Drag(view, QPoint(100, 50), QPoint(300, 150));
    ASSERT_EQ(control.Calls("SetZoomAt").size(), 1u) << "a dragged rectangle fills the area";
    EXPECT_DOUBLE_EQ(last("SetZoomAt").zoom, 2.0);
    EXPECT_DOUBLE_EQ(last("SetZoomAt").x, 200.0);
    EXPECT_DOUBLE_EQ(last("SetZoomAt").y, 100.0);

    SetTool(kBmToolArea);
    control.Clear();
    Drag(view, QPoint(10, 20), QPoint(50, 70));
    ASSERT_EQ(control.Calls("SelectArea").size(), 1u);
    EXPECT_EQ(last("SelectArea").rect, Rect(10, 20, 50, 70));
    Mouse(view, QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(10, 20), Qt::NoButton);
    EXPECT_EQ(control.Calls("UnselectArea").size(), 1u);

    // The white-balance picks: a point on release, an area by its band.
    control.Clear();
    document->Settings()->SetPickMode(kBmPickPoint);
    // The area tool is still selected, so this also shows the pick mode taking the mouse away from
    // the tool. Pressed at (30, 40) and released at (33, 44), the pick reports the release point
    // as a rectangle one pixel wide and high.
    Mouse(view, QEvent::MouseButtonPress, QPoint(30, 40), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(33, 44), Qt::NoButton);
    ASSERT_EQ(control.Calls("PickPoint").size(), 1u);
    EXPECT_EQ(last("PickPoint").rect, Rect(33, 44, 34, 45));
    document->Settings()->SetPickMode(kBmPickArea);
    Drag(view, QPoint(30, 40), QPoint(60, 80));
    ASSERT_EQ(control.Calls("PickPoint").size(), 2u);
    EXPECT_EQ(last("PickPoint").rect, Rect(30, 40, 60, 80));
    // Back to no pick, which gives the mouse to the selected tool again.
    document->Settings()->SetPickMode(0);

    // A drag with the pointer over the picture reports its pixels (20015)
    // to the framework; nothing reaches the controller.
    EXPECT_TRUE(control.Calls("ZoomIn").empty());
}

TEST_F(ImageViewTest, TheHandDragsThePictureAndCtrlWheelZooms)
{
    Open(800, 600, 1.0);
    SetTool(kBmToolHand);
    H()->setValue(200);
    V()->setValue(150);
    const QPoint from(300, 200), to(250, 180);
    // With the scroll at 200, 150 this host point is view point (500, 350). After the move has
    // scrolled to 250, 170, the host point (250, 180) is again (500, 350): the picture point that
    // was gripped stays under the pointer.
    Mouse(view, QEvent::MouseButtonPress, InView(from), Qt::LeftButton);
    EXPECT_EQ(view->cursor().hotSpot(), BmCursorShape(kBmCursorHandClose).hotSpot());
    Mouse(view, QEvent::MouseMove, InView(to), Qt::LeftButton);
    // 50 right and 20 down: the picture follows the hand.
    EXPECT_EQ(H()->value(), 250);
    EXPECT_EQ(V()->value(), 170);
    Mouse(view, QEvent::MouseButtonRelease, InView(to), Qt::NoButton);

    control.Clear();
    QWheelEvent away(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &away);
    QWheelEvent toward(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                       Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &toward);
    EXPECT_EQ(control.Calls("ZoomIn").size(), 1u);
    EXPECT_EQ(control.Calls("ZoomOut").size(), 1u);
    EXPECT_EQ(H()->value(), 250) << "a Ctrl-wheel zooms and does not scroll";
    // The plain wheel is left to the host (Qt hands it on to the parents),
    // which scrolls.
    QWheelEvent plain(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &plain);
    EXPECT_FALSE(plain.isAccepted());
    QWheelEvent atHost(QPointF(10, 10), host->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the viewport directly, since an event sent to the view by hand is not accepted
    // there, as just checked. The negative delta scrolls down, so the value has to rise above 170.
    QApplication::sendEvent(host->viewport(), &atHost);
    EXPECT_GT(V()->value(), 170) << "the plain wheel scrolls";
    EXPECT_EQ(control.Calls("ZoomIn").size(), 1u);
    // Ctrl-wheel over the host outside the picture zooms the view too.
    QWheelEvent ctrlAtHost(QPointF(10, 10), host->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                           QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(host->viewport(), &ctrlAtHost);
    EXPECT_EQ(control.Calls("ZoomIn").size(), 2u);
}

TEST_F(ImageViewTest, TheCursorFollowsToolAndPickModeThroughTheFramework)
{
    Open(800, 600, 1.0);
    SetTool(kBmToolZoom);
    BfPostNotification(Internal(document->Object(), bfNotificationUpdateCursor));
    ASSERT_TRUE(SpinUntil([&] { return view->CursorIndex() == kBmCursorZoomIn; }));
    // At 4.0 the zoom tool can go no further in, so the same tool changes to the "cannot zoom"
    // cursor. Setting the zoom alone does not tell the view; the cursor is chosen anew when the
    // notification arrives, hence the post and the wait after each change.
    document->Settings()->SetZoomRatio(4.0);
    BfPostNotification(Internal(document->Object(), bfNotificationUpdateCursor));
    ASSERT_TRUE(SpinUntil([&] { return view->CursorIndex() == kBmCursorCantZoom; }));
    document->Settings()->SetPickMode(kBmPickPoint);
    BfPostNotification(Internal(document->Object(), bfNotificationUpdateCursor));
    ASSERT_TRUE(SpinUntil([&] { return view->CursorIndex() == kBmCursorColorPickup; }));
    EXPECT_EQ(view->cursor().hotSpot(), QPoint(1, 15));
}

TEST_F(ImageViewTest, TheNavigatorFrameDragMovesTheVisibleAreaWithinThePicture)
{
    Open(800, 600, 1.0);
    document->Settings()->SetViewRect(Rect(0, 0, 400, 300));
    panel = std::make_unique<BmNavigatorPanel>();
    panel->resize(120, 120);
    panel->navigator()->Initialize(nullptr, static_cast<BfViewDevelopment*>(nullptr));
    NavigatorView* navigator = panel->navigator()->m_NavView;
    // The two are tied in both directions: the navigator needs the view to show the closed hand
    // over it during a drag, and the view is told of its navigator.
    navigator->SetImageView(view);
    view->SetNavigatorView(navigator);
    panel->SetShowStatus(true);

    // A document read makes it the navigator's (and fits the main view:
    // the user then zooms to 100 percent).
    BfPostNotification(Internal(document->Object(), bfNotificationOperationStarts));
    ASSERT_TRUE(SpinUntil([&] { return navigator->ViewNavigator()->GetDocument<BfDocument>().get() != nullptr; }));
    // The fit that follows a document read must have happened before the mode is set to 0 below.
    // Otherwise it could arrive afterwards, put the mode back to 1 and keep the panel hidden.
    ASSERT_TRUE(SpinUntil([&] { return document->Settings()->GetZoomMode() == 1; }));
    document->Settings()->SetZoomMode(0);
    BfPostNotification(Internal(document->Object(), bfNotificationZoomChanged));
    ASSERT_TRUE(SpinUntil([&] { return panel->CurrentShowStatus() && !navigator->Picture().isNull(); }));
    EXPECT_EQ(panel->size(), QSize(120, 90)) << "4:3, 120 on the long side";
    EXPECT_EQ(navigator->size(), QSize(120, 90));
    EXPECT_EQ(navigator->ViewNavigator()->GetVisibleRect(), Rect(0, 0, 400, 300));

    // The frame covers the top-left quarter: picture 114 x 84 from (3, 3).
    const BmRectF frame = navigator->calcFrameRect();
    // Half the columns and half the rows of the picture: 114 / 2 = 57 and 84 / 2 = 42. The frame's
    // y counts from the bottom, so the upper half starts at 3 + 42 = 45.
    EXPECT_EQ(frame, (BmRectF{3, 45, 57, 42}));
    // Mouse events count from the top, the frame from the bottom, so 60 there is 90 - 60 = 30
    // here. The point lies well within the frame, which spans 3 to 60 across and 3 to 45 down; a
    // press outside would not test the grip.
    const QPoint grip(30, 90 - 60);  // inside the frame, top-left coordinates
    control.Clear();
    Mouse(navigator, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    EXPECT_TRUE(navigator->isDragging());
    EXPECT_EQ(view->cursor().hotSpot(), BmCursorShape(kBmCursorHandClose).hotSpot()) << "the closed hand over the view";
    Mouse(navigator, QEvent::MouseMove, grip + QPoint(20, 10), Qt::LeftButton);
    Mouse(navigator, QEvent::MouseMove, grip + QPoint(500, 500), Qt::LeftButton);
    Mouse(navigator, QEvent::MouseButtonRelease, grip + QPoint(500, 500), Qt::NoButton);
    EXPECT_FALSE(navigator->isDragging());
    const auto calls = control.Calls("SetViewRect");
    // One report at least for each of the two moves: the main view follows during the drag and not
    // just at the release.
    ASSERT_GE(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.rect.Width(), 400) << "the size never changes";
        EXPECT_EQ(call.rect.Height(), 300);
        EXPECT_GE(call.rect.left, 0);
        EXPECT_GE(call.rect.top, 0);
        EXPECT_LE(call.rect.right, 800);
        EXPECT_LE(call.rect.bottom, 600);
    }
    EXPECT_EQ(calls.back().rect, Rect(400, 300, 800, 600)) << "dragged past the corner: at the corner";

    // Fitted, the panel goes away.
    document->Settings()->SetZoomMode(1);
    BfPostNotification(Internal(document->Object(), bfNotificationZoomChanged));
    ASSERT_TRUE(SpinUntil([&] { return !panel->CurrentShowStatus(); }));
    tavrin::uitest::SaveArtefact(navigator, QStringLiteral("image-view-navigator"));
}

TEST_F(ImageViewTest, WithAMonitorProfileTheDrawnPixelsAreTheWorkingSpacesMatchedByLittleCms)
{
    Open(64, 48, 4.0);
    // The document matches each tile it copies in (here: the whole picture)
    // with the application's display matching.
    BfDisplayCmm matching;
    const XpStringT<char> monitor = XpGetResourcePath("Vexo_AdobeRGB_1998.icc");
    ASSERT_EQ(matching.PrepareForDisplayProfile(monitor), 0);
    ASSERT_TRUE(matching.IsMatching());
    XpPixmapBase* pixels = Display()->GetPixmapBase();
    // Converts the display pixmap in place from the working space to the monitor's. From here on
    // its pixels no longer equal Pattern, so ExpectNearestPixels cannot be used in this test.
    ASSERT_EQ(matching.TransformRect(pixels, Rect(0, 0, 64, 48)), 0);
    Redraw();
    view->update();

    // A second transform, built directly with LittleCMS from the same two profiles, gives the
    // expected values independently of the framework. Exact equality is asked for, so the pixel
    // format, the intent and the direction from working to display all have to agree with the
    // matching under test.
    cmsHPROFILE working = cmsOpenProfileFromFile(XpGetResourcePath("Vexo_QRB_Internal.icc").GetBuffer(), "r");
    cmsHPROFILE display = cmsOpenProfileFromFile(monitor.GetBuffer(), "r");
    ASSERT_TRUE(working && display);
    cmsHTRANSFORM transform =
        cmsCreateTransform(working, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    ASSERT_TRUE(transform);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (long y = 0; y < 48; ++y)
        for (long x = 0; x < 64; ++x) {
            const QRgb source = Pattern(x, y);
            const uint8_t in[3] = {uint8_t(qRed(source)), uint8_t(qGreen(source)), uint8_t(qBlue(source))};
            uint8_t out[3] = {0, 0, 0};
            cmsDoTransform(transform, in, out, 1);
            // Each picture pixel is a 4 x 4 block, and column 1, row 2 of it lies inside the
            // block, clear of its left and top edges.
            const QRgb drawn = shot.pixel(int(x * 4 + 1), int(y * 4 + 2));
            if (qRed(drawn) != out[0] || qGreen(drawn) != out[1] || qBlue(drawn) != out[2]) ++differing;
            // The loop only counts differences. This one pixel is compared channel by channel, so
            // a failure also prints actual values and shows how far off the colours are.
            if (x == 5 && y == 5) {
                EXPECT_EQ(qRed(drawn), out[0]);
                EXPECT_EQ(qGreen(drawn), out[1]);
                EXPECT_EQ(qBlue(drawn), out[2]);
            }
        }
    EXPECT_EQ(differing, 0);
    cmsDeleteTransform(transform);
    cmsCloseProfile(working);
    cmsCloseProfile(display);
    tavrin::uitest::SaveArtefact(host.get(), QStringLiteral("image-view-monitor-profile"));
}

TEST_F(ImageViewTest, TheEditViewCacheGrabsTheVisiblePartAndShowsASnapshotUntilTheNextInteraction)
{
    Open(800, 600, 1.0);
    BfEditViewCacheManager* cache = BfGetApplication()->GetEditViewCacheManager();
    ASSERT_NE(cache, nullptr);
    cache->SetDocument(document->document);
    H()->setValue(100);
    V()->setValue(50);
    (void)view->grab();
    ASSERT_TRUE(view->HasGrabPermission()) << "drawn after the rendering completed";

    XpSharedPtr<XpPixmapBase> grabbed;
    double progress = -1;
    view->GrabScreenCache(&grabbed, &progress);
    ASSERT_TRUE(grabbed);
    EXPECT_EQ(grabbed->GetWidth(), 400);
    EXPECT_EQ(grabbed->GetHeight(), 300);
    const XpPlaneBase* plane = grabbed->GetPlane(0);
    // Row 10, column 20 of the grabbed picture. With the view scrolled to (100, 50) that is
    // picture pixel (120, 60), which shows that the grab starts at the visible corner and not at
    // the picture's.
    const uint8_t* corner = plane->data + 10 * plane->GetRowBytes() + 20 * 4;
    EXPECT_EQ(qRgb(corner[0], corner[1], corner[2]), Pattern(120, 60)) << "the visible part, from its corner";
    EXPECT_DOUBLE_EQ(progress, document->document->GetRenderProgress());

    // The document's cached picture (a plain red one here) is shown in
    // place of the live picture.
    auto* red = new XpPixmapRGBA8();
    // The same 400 x 300 as the visible part. The shared pointer made below takes the pixmap over,
    // so nothing deletes it here.
    ASSERT_EQ(red->Create(400, 300), 0);
    for (size_t i = 0; i < red->GetDataSize(); i += 4) {
        red->GetData()[i] = 255;
        red->GetData()[i + 1] = 0;
        red->GetData()[i + 2] = 0;
        red->GetData()[i + 3] = 255;
    }
    BfDocument::OnScreenCacheUpdated(XpSharedPtr<XpPixmapBase>(red), 1.0, document->document.get());
    view->RedrawEditCache();
    ASSERT_TRUE(view->GetViewNeedCache());
    QImage shot = view->grab().toImage();
    // The snapshot is drawn over the visible part, which starts at (100, 50) in the view, so this
    // is its pixel (30, 30).
    EXPECT_EQ(shot.pixel(100 + 30, 50 + 30) & 0xffffff, qRgb(255, 0, 0) & 0xffffff);
    tavrin::uitest::SaveArtefact(host.get(), QStringLiteral("image-view-cached-snapshot"));

    // A press drops it: the live picture is back.
    Mouse(view, QEvent::MouseButtonPress, QPoint(130, 80), Qt::LeftButton);
    // The press and release are at the pixel checked next: the pattern's colour there, and no
    // longer red, shows that the live picture was drawn again.
    Mouse(view, QEvent::MouseButtonRelease, QPoint(130, 80), Qt::NoButton);
    EXPECT_FALSE(view->GetViewNeedCache());
    shot = view->grab().toImage();
    EXPECT_EQ(shot.pixel(130, 80) & 0xffffff, Pattern(130, 80) & 0xffffff);

    // Tiles arriving on a development thread take it off the screen; the
    // view does so on the main thread.
    view->RedrawEditCache();
    // The snapshot has to be on screen again first, otherwise the wait below would succeed at once
    // without the removal having done anything.
    ASSERT_TRUE(view->GetViewNeedCache());
    std::thread tiles([&] { cache->RemoveForDocument(document->document.get()); });
    tiles.join();
    // After the join the removal has been called, but the view clears its flag on the main thread,
    // which needs the event loop to run. Checking right after the join could be too early.
    EXPECT_TRUE(SpinUntil([&] { return !view->GetViewNeedCache(); }));
}

// ---------------------------------------------------------------- in the main window

class ImageViewWindowTest : public tavrin::uitest::ApplicationFixture {
protected:

    // A JPEG (640 x 480 unless said): orange on the left, blue on the right.
    std::string TwoColours(const std::string& name, int width = 640, int height = 480)
    {
        // The pixels are appended as red, green and blue, row after row, so the loop must go
        // through y outside and x inside. With 640 columns the colour changes at column 320.
        vexo_quenor::fixture::JpegFixtureRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.quality = 95;
        for (int y = 0; y < recipe.height; ++y)
            for (int x = 0; x < recipe.width; ++x) {
                const bool left = x < recipe.width / 2;
                recipe.pixels.insert(recipe.pixels.end(), {uint8_t(left ? 220 : 30), uint8_t(left ? 120 : 70),
                                                           uint8_t(left ? 30 : 210)});
            }
        const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
        const std::string path = Path("pictures/" + name);
        QFile file(QString::fromStdString(path));
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. The file is closed when it goes out of scope on return, so the picture is
        // complete before a caller opens the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Launched with the picture, or in the browser when there is none; true
    // once the main pane shows the picture drawn (or the browser is up).
    bool LaunchShowing(const QString& picture)
    {
        LaunchApplication(picture.isEmpty() ? QStringList() : QStringList{picture});
        // A failed ASSERT inside LaunchApplication leaves only that function. Without this check
        // the code below would go on with a window that may not exist.
        if (HasFatalFailure()) return false;
        clock.Advance(1000);
        pane = window->findChild<MainImageView*>(QStringLiteral("imageViewMain"));
        return pane && (picture.isEmpty() || Drawn());
    }

    // The main pane shows its document's picture, wholly rendered.
    bool Drawn()
    {
        BmView* view = pane->view();
        // The test clock stands still unless advanced, so each round of the wait moves it on. All
        // the conditions are needed together: rendered tiles alone do not mean that the view has
        // taken them up, and a view no wider than 100 has not been laid out in the window yet.
        return SpinUntil([&] {
            clock.Advance(20);  // the tab strip's and the toolbar's timers run on the test clock
            const XpSharedPtr<BfPixmap> shown = view->MainImage();
            return shown && shown->GetTileArray()->IsAllRendered() && view->IsRenderComplete() &&
                   pane->isVisible() && view->width() > 100;
        });
    }

    // Looked up anew at each call, since the pane shows another document after a change of tab. A
    // test that wants to compare with an earlier one keeps its own shared pointer.
    XpSharedPtr<BfDocument> Shown() const { return pane->view()->ViewImage()->GetDocument<BfDocument>(); }

    MainImageView* pane = nullptr;
};

// The tolerance applies to each channel by itself. JPEG coding and the development both shift the
// colours a little, so the flat areas are compared nearly and not exactly.
bool Near(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(ImageViewWindowTest, AJpegOpenedInTheEditModeIsDevelopedAndDrawnFittedInTheMainPane)
{
    ASSERT_TRUE(LaunchShowing(QString::fromStdString(TwoColours("two.jpg"))));
    BmView* view = pane->view();
    const XpSharedPtr<BfDocument> shown = Shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->GetViewSettings()->GetZoomMode(), 1) << "first shown fitted";
    // The fit is measured against the area left beside the scroll bars. The picture fills it in at
    // least one direction; the other side may be shorter, as the window's shape need not be 4:3.
    // The ratio below is checked with a tolerance because both sides are whole pixels.
    const QSize area = pane->ContentSizeWithScrollers();
    EXPECT_TRUE(view->width() == area.width() || view->height() == area.height())
        << view->width() << "x" << view->height() << " in " << area.width() << "x" << area.height();
    EXPECT_NEAR(double(view->width()) / view->height(), 640.0 / 480.0, 0.02);

    window->repaint();
    const QImage shot = view->grab().toImage();
    // The quarter and three-quarter points lie in the middle of the two coloured halves, far from
    // the border where JPEG coding mixes them.
    EXPECT_TRUE(Near(shot.pixel(view->width() / 4, view->height() / 2), qRgb(220, 120, 30)));
    EXPECT_TRUE(Near(shot.pixel(view->width() * 3 / 4, view->height() / 2), qRgb(30, 70, 210)));
    tavrin::uitest::SaveArtefact(window, QStringLiteral("image-view-main-window-jpeg"));

    // Ctrl-wheel in the real window: one step in, through the shown controller.
    const double fitted = shown->GetViewSettings()->GetZoomRatio();
    QWheelEvent away(QPointF(20, 20), view->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &away);
    // Larger than the pane on at least one side, which then scrolls.
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(20);
        return view->width() > area.width() || view->height() > area.height();
    }));
    EXPECT_GT(shown->GetViewSettings()->GetZoomRatio(), fitted);
    EXPECT_GT(pane->horizontalScrollBar()->maximum() + pane->verticalScrollBar()->maximum(), 0);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("image-view-main-window-zoomed"));

    // The read's notice delivered only now (a busy delivery thread): the
    // zoom the user chose stands.
    const double zoomed = shown->GetViewSettings()->GetZoomRatio();
    const XpSharedPtr<BfNotification> late(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(shown), bfNotificationOperationStarts, {}, false, true));
    BfPostNotification(late);
    ASSERT_TRUE(SpinUntil([&] { return late->IsHandled(); }));
    bool passed = false;
    // Handling the notice may still leave a call queued for the main thread. This one is queued
    // behind it, so once passed is set the view has had its turn, and an unchanged zoom means that
    // it was really left alone.
    KitPostToMainThread([&passed] { passed = true; });  // after the view's own call
    ASSERT_TRUE(SpinUntil([&] { return passed; }));
    EXPECT_EQ(shown->GetViewSettings()->GetZoomRatio(), zoomed);
    EXPECT_NE(shown->GetViewSettings()->GetZoomMode(), 1);
}

TEST_F(ImageViewWindowTest, TheZoomBoxShowsTheShownPicturesZoomFromTheStart)
{
    // Opened from the browser: read, then the edit mode with its own toolbar.
    ASSERT_TRUE(LaunchShowing(QString()));
    BmEditDocument* edit = document;
    ASSERT_TRUE(edit->ReadFromFileLocal(QString::fromStdString(TwoColours("wide.jpg", 640, 480)), {}));
    controller->ChangeViewMode(3, false);
    ASSERT_TRUE(Drawn());
    ToolbarMagniRatioView* box = nullptr;
    // The zoom box is known by its type alone, so the first item that casts to it is taken. The
    // pointer is good for this toolbar only: a change of mode builds another, and the box has to
    // be searched for again.
    for (const BmToolbarItem& item : controller->Toolbars()->GetToolbar()->items())
        if (!box) box = dynamic_cast<ToolbarMagniRatioView*>(item.view.data());
    ASSERT_NE(box, nullptr);
    // Rounded to whole percent as the box shows it: a ratio of 2 / 3 is 66.67, plus 0.5 cut to 67,
    // thus "67%".
    const auto percentOf = [](const XpSharedPtr<BfDocument>& document) {
        return QString::number(int(document->GetViewSettings()->GetZoomRatio() * 100 + 0.5)) + QLatin1Char('%');
    };
    // Shows the zoom once it no longer changes (a fit follows every layout).
    const auto shows = [&](const XpSharedPtr<BfDocument>& document) {
        // The ratio is read again in each round, so the box is compared with the current zoom and
        // not with the one at the start of the wait. The clock has to advance because the
        // toolbar's timers run on it.
        return SpinUntil([&] {
            clock.Advance(20);
            return box->Combo()->currentText() == percentOf(document);
        });
    };

    // Fitted before any zoom command: the fit ratio, not the box's first entry.
    const XpSharedPtr<BfDocument> first = Shown();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetViewSettings()->GetZoomMode(), 1);
    EXPECT_TRUE(shows(first)) << box->Combo()->currentText().toStdString();
    EXPECT_NE(box->Combo()->currentText(), QStringLiteral("25%"));
    const QString fitted = box->Combo()->currentText();
    window->repaint();
    tavrin::uitest::SaveArtefact(window, QStringLiteral("image-view-zoom-box-fitted"));

    // A smaller window fits the picture smaller.
    window->resize(window->width() - 300, window->height() - 150);
    // The document's ratio is waited for first. Asking the box at once could find it still
    // agreeing with the old ratio, before the smaller window has been laid out.
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(20);
        return percentOf(first) != fitted;
    }));
    EXPECT_TRUE(shows(first)) << box->Combo()->currentText().toStdString();

    // A second picture in a tab of its own, four times as large, fits at a
    // quarter; back on the first tab the box shows the first picture's zoom.
    ASSERT_TRUE(edit->ReadFromFileLocal(QString::fromStdString(TwoColours("large.jpg", 2560, 1920)), {}));
    ASSERT_TRUE(Drawn());
    const XpSharedPtr<BfDocument> second = Shown();
    ASSERT_TRUE(second && second.get() != first.get());
    EXPECT_TRUE(shows(second)) << box->Combo()->currentText().toStdString();
    const QString large = box->Combo()->currentText();
    EXPECT_NE(large, percentOf(first));
    window->repaint();
    tavrin::uitest::SaveArtefact(window, QStringLiteral("image-view-zoom-box-second-tab"));

    // The tab reads its picture again: another document of the same file.
    static_cast<BmTabView*>(controller->GetTabView())->ChangeSelectionByIndex(0, true);
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(20);
        // Compared by path because the document object is a different one. The first picture's
        // document is still held by the test, so its path can be asked for.
        return Shown() && Shown()->GetDocumentPath() == first->GetDocumentPath();
    }));
    ASSERT_TRUE(Drawn());
    EXPECT_TRUE(shows(Shown())) << box->Combo()->currentText().toStdString();
    EXPECT_NE(box->Combo()->currentText(), large);

    // To the browser and back: the edit mode's new toolbar shows the zoom
    // that stayed as it was.
    controller->ChangeViewMode(1, false);
    // Leaving and entering the edit mode replaces its toolbar, so box points at the old one until
    // it is looked up again below.
    controller->ChangeViewMode(3, false);
    ASSERT_TRUE(Drawn());
    box = nullptr;
    for (const BmToolbarItem& item : controller->Toolbars()->GetToolbar()->items())
        if (!box) box = dynamic_cast<ToolbarMagniRatioView*>(item.view.data());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(shows(Shown())) << box->Combo()->currentText().toStdString();
    window->repaint();
    tavrin::uitest::SaveArtefact(window, QStringLiteral("image-view-zoom-box-back-in-edit-mode"));
}

}  // namespace
