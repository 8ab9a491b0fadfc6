// The lightbox's numbers without files or the engine: fit and zoom layouts,
// the zoom steps, scrolling with its edges, draw offsets and the grid origin,
// summaries, the navigator, the pane's and navigator's routing of
// notifications, the grid switch, the crop of a cached picture and the
// letterbox helpers. Documents here are made for paths that do not exist and
// given their sizes through a summary, as the controller restores them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "browser/lightbox/BcLbDocument.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/lightbox/BcLbViews.h"
#include "framework/config/BfConfiguration.h"
#include "tests/browser/LightboxTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using lightbox_test::LightboxFixture;
using Size = XpSizeTemplate<long>;
using Rect = XpRectTemplate<long>;

// The two paths differ only in their extension, and that alone changes what the tests expect: the
// .kpx path gets the raw treatment when a summary is restored and when a small preview is set.
const char* const kJpeg = "/nonexistent-tavrin-lightbox/a.jpg";
const char* const kRaw = "/nonexistent-tavrin-lightbox/a.kpx";

// The caller owns the returned pixmap: tests wrap it in a unique_ptr or hand it to
// SetPreviewPixmap. The bytes step by 7 modulo 256, so they repeat only after 256 bytes, and
// within the small pixmaps compared below no two bytes are equal. A copy that is off by a single
// pixel therefore shows.
XpPixmapRGBA8* Pixels(long width, long height)
{
    auto* pixmap = new XpPixmapRGBA8();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(pixmap->Create(width, height), 0);
    for (size_t i = 0; i < pixmap->GetDataSize(); ++i) pixmap->GetData()[i] = uint8_t(i * 7);
    return pixmap;
}

// Notices are posted and arrive later, so tests call recorder.Drain() before they read a count,
// and again after the calls they want to measure.
class LightboxGeometryTest : public LightboxFixture {
protected:
    void TearDown() override
    {
        // Members die only with the fixture object, after TearDown has run. The explicit reset
        // ends the controller while the base fixture is still set up.
        controller.reset();
        LightboxFixture::TearDown();
    }

    // A document of the full size laid out in the view (fit unless told).
    XpSharedPtr<BcLbDocument> Laid(const char* path, Size full, Size view, bool fit = true, int32_t zoom = 0,
                                   BcLbViewController* owner = nullptr)
    {
        XpSharedPtr<BcLbDocument> document(new BcLbDocument(XpStringT<char>(path), owner));
        // The modification time stays at its default. It has to match that of a document without a
        // file, because RestoreFromSummary drops the view state when the times differ.
        BcLbDocSummary summary;
        summary.fullSize = full;
        summary.propertySize = full;
        summary.viewSize = view;
        summary.fit = fit;
        summary.zoom = zoom;
        document->RestoreFromSummary(&summary);
        // This comes after the summary, since the layout is computed from the full size and the
        // view size together.
        document->SetViewSize(view);
        return document;
    }

    // Created on first use, so tests that need no controller do not build one. The fixture keeps
    // ownership; callers get a plain pointer that is valid until TearDown.
    BcLbViewController* Controller()
    {
        if (!controller) controller = std::make_unique<BcLbViewController>(XpStringT<char>(cache.Path().c_str()));
        return controller.get();
    }

    // Declared before the controller that works in it, so the folder is also destroyed after it.
    tavrin::fixture::TempFolder cache;
    std::unique_ptr<BcLbViewController> controller;
};

TEST_F(LightboxGeometryTest, FitLayoutPlacesTheWholePicture)
{
    // The first row is limited by width: 1000 / 6000 gives a height of 666, centred at (800 - 666)
    // / 2 = 67, and 16.67 % is cut to 16. The second is limited by height: 533 wide, starting at
    // 233. The third shows that fitting also enlarges. In the last the height falls below one
    // pixel, so the rectangle is empty at the middle line, and 0.05 % is held at 1.
    struct Row {
        Size full, view;
        Rect draw;
        int32_t zoom;
    } rows[] = {
        {{6000, 4000}, {1000, 800}, {0, 67, 1000, 733}, 16},
        {{4000, 6000}, {1000, 800}, {233, 0, 766, 800}, 13},
        {{400, 300}, {800, 600}, {0, 0, 800, 600}, 200},
        // Far larger than the view: the zoom stays positive.
        {{100000, 10}, {50, 40}, {0, 20, 50, 20}, 1},
    };
    for (const Row& row : rows) {
        XpSharedPtr<BcLbDocument> document = Laid(kJpeg, row.full, row.view);
        EXPECT_EQ(document->GetDrawRect(), row.draw) << row.full.cx << "x" << row.full.cy;
        EXPECT_EQ(document->GetZoom(), row.zoom) << row.full.cx << "x" << row.full.cy;
        EXPECT_TRUE(document->IsFit());
        EXPECT_EQ(document->GetSourceRect(), Rect(0, 0, row.full.cx, row.full.cy));
    }
}

TEST_F(LightboxGeometryTest, SetZoomPercentRaisesToTheNextStep)
{
    // The steps are 25, 33, 50, 100, 200 and 400. A value on a step stays there and others go up,
    // except that 35 still counts as 33; 36 is the first here to reach 50. Values below 25 give
    // 25.
    const std::pair<int32_t, int32_t> rows[] = {{36, 50},   {35, 33},   {25, 25},   {26, 33},  {1, 25},   {51, 100},
                                                {100, 100}, {101, 200}, {200, 200}, {201, 400}, {400, 400}};
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {6000, 4000}, {1000, 800});
    for (const auto& [percent, step] : rows) {
        document->SetZoomPercent(percent);
        EXPECT_EQ(document->GetZoom(), step) << percent;
        EXPECT_FALSE(document->IsFit());
    }
    recorder.Drain();
    const int posted = recorder.Count(bfNotificationLightboxZoomChanged);
    // Percentages outside 1 to 400 are ignored altogether: the zoom keeps the 400 of the last row
    // and no notice goes out.
    document->SetZoomPercent(0);
    document->SetZoomPercent(401);
    recorder.Drain();
    EXPECT_EQ(document->GetZoom(), 400);
    EXPECT_EQ(recorder.Count(bfNotificationLightboxZoomChanged), posted);
}

TEST_F(LightboxGeometryTest, ZoomInAndOutWalkTheSteps)
{
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {6000, 4000}, {1000, 800});
    ASSERT_EQ(document->GetZoom(), 16);
    // The fit zoom of 16 is no step itself; zooming in leaves fit mode for the first step above
    // it.
    document->ZoomIn();
    EXPECT_EQ(document->GetZoom(), 25);
    EXPECT_FALSE(document->IsFit());
    // At 25 % with part of the picture hidden, zooming out fits it again.
    document->ZoomOut();
    EXPECT_TRUE(document->IsFit());
    EXPECT_EQ(document->GetZoom(), 16);

    // Back to the smallest step by hand, so that the loop can climb through the other five.
    document->SetZoomPercent(25);
    for (int32_t step : {33, 50, 100, 200, 400}) {
        document->ZoomIn();
        EXPECT_EQ(document->GetZoom(), step);
    }
    recorder.Drain();
    const int posted = recorder.Count(bfNotificationLightboxZoomChanged);
    document->ZoomIn();
    recorder.Drain();
    EXPECT_EQ(document->GetZoom(), 400);
    EXPECT_EQ(recorder.Count(bfNotificationLightboxZoomChanged), posted) << "ZoomIn at 400 posts nothing";
    // The walk stops at 25 on purpose: one more ZoomOut would switch to fit, as above, because
    // 6000 x 0.25 = 1500 is wider than the view.
    for (int32_t step : {200, 100, 50, 33, 25}) {
        document->ZoomOut();
        EXPECT_EQ(document->GetZoom(), step);
    }

    // Restored zooms between the steps: 34 goes down to 33, 10 up to 25.
    XpSharedPtr<BcLbDocument> at34 = Laid(kJpeg, {6000, 4000}, {1000, 800}, false, 34);
    at34->ZoomOut();
    EXPECT_EQ(at34->GetZoom(), 33);
    XpSharedPtr<BcLbDocument> at10 = Laid(kJpeg, {6000, 4000}, {1000, 800}, false, 10);
    at10->ZoomIn();
    EXPECT_EQ(at10->GetZoom(), 25);
    // A fit above 400 % zooms in to 400.
    XpSharedPtr<BcLbDocument> tiny = Laid(kJpeg, {100, 80}, {1000, 800});
    // 1000 / 100 and 800 / 80 both give a factor of ten. ZoomIn then lowers the zoom, as 400 is
    // the largest step.
    ASSERT_EQ(tiny->GetZoom(), 1000);
    tiny->ZoomIn();
    EXPECT_EQ(tiny->GetZoom(), 400);
}

TEST_F(LightboxGeometryTest, ZoomOutAtTheSmallestStepWithEverythingVisibleDoesNothing)
{
    // At 25 % the picture is 500 x 250 and lies wholly inside the view. Its fit zoom would be 50
    // %, so falling back to fit here would make the picture larger on a zoom out.
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {2000, 1000}, {1000, 800});
    document->SetZoomPercent(25);
    recorder.Drain();
    const int posted = recorder.Count(bfNotificationLightboxZoomChanged);
    document->ZoomOut();
    recorder.Drain();
    EXPECT_EQ(document->GetZoom(), 25);
    EXPECT_FALSE(document->IsFit());
    EXPECT_EQ(recorder.Count(bfNotificationLightboxZoomChanged), posted);
}

TEST_F(LightboxGeometryTest, SmallPictureAtActualPixelsIsCentred)
{
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {400, 300}, {800, 600});
    document->ZoomActualPixels();
    EXPECT_EQ(document->GetZoom(), 100);
    // The margins are (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150. The picture keeps its own
    // size and the source rectangle covers all of it.
    EXPECT_EQ(document->GetDrawRect(), Rect(200, 150, 600, 450));
    EXPECT_EQ(document->GetImageSourceRect(), Rect(0, 0, 400, 300));
}

TEST_F(LightboxGeometryTest, ScrollStopsAtTheEdgesAndKeepsTheCentre)
{
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {6000, 4000}, {1000, 800});
    const int scrolled = recorder.Count(bfNotificationLightboxScrolled);
    document->Scroll(100, 100, true);  // fit: nothing moves
    EXPECT_EQ(document->GetImageSourceRect(), Rect(0, 0, 6000, 4000));

    document->SetZoomPercent(50);
    // At 50 % the view of 1000 x 800 shows 2000 x 1600 image pixels, here around the picture's
    // centre at (3000, 2000).
    EXPECT_EQ(document->GetImageSourceRect(), Rect(2000, 1200, 4000, 2800));
    document->Scroll(-10000, 0, true);
    EXPECT_EQ(document->GetImageSourceRect().left, 0);
    // Scroll takes view pixels. The part of the previous scroll that went past the edge is not
    // remembered, so this one takes effect at once from 0.
    document->Scroll(30, 0, true);  // 60 image pixels at 50 %
    EXPECT_EQ(document->GetImageSourceRect().left, 60);
    document->Scroll(-50, 0, true);  // would pass the edge
    // From 60 the move of -100 image pixels stops at 0. The rectangle is moved and not cut: it is
    // still 2000 wide.
    EXPECT_EQ(document->GetImageSourceRect(), Rect(0, 1200, 2000, 2800));
    document->Scroll(100, 0, true);
    document->Scroll(-50, 0, true);
    EXPECT_EQ(document->GetImageSourceRect().left, 100);
    document->Scroll(100000, 100000, true);
    // The furthest origin is the full size less the visible size: 6000 - 2000 = 4000 and 4000 -
    // 1600 = 2400.
    EXPECT_EQ(document->GetImageSourceRect(), Rect(4000, 2400, 6000, 4000));
    float x = 0, y = 0;
    document->GetCentre(&x, &y);
    // The centre is kept as a fraction of the full size: (4000 + 6000) / 2 = 5000 of 6000, and
    // (2400 + 4000) / 2 = 3200 of 4000.
    EXPECT_FLOAT_EQ(x, 5000.0f / 6000.0f);
    EXPECT_FLOAT_EQ(y, 3200.0f / 4000.0f);

    // Another zoom keeps the centre.
    document->SetZoomPercent(100);
    const Rect shown = document->GetImageSourceRect();
    EXPECT_EQ(shown.Width(), 1000);
    // Half of the 1000 x 800 now visible is taken from the centre: 5000 - 500 = 4500 and 3200 -
    // 400 = 2800. One pixel of slack covers the float fraction.
    EXPECT_NEAR(shown.left, 4500, 1);
    EXPECT_NEAR(shown.top, 2800, 1);
    recorder.Drain();
    // Six scrolls were made outside fit mode. The count is a lower bound, so further notices of
    // this kind do not fail the test.
    EXPECT_GE(recorder.Count(bfNotificationLightboxScrolled) - scrolled, 6);
}

TEST_F(LightboxGeometryTest, EmptyViewSizeOnlyStartsTheZoom)
{
    XpSharedPtr<BcLbDocument> document(new BcLbDocument(XpStringT<char>(kJpeg)));
    EXPECT_EQ(document->GetZoom(), 0);
    recorder.Drain();
    const int posted = recorder.Count(bfNotificationLightboxSettingsChanged);
    // No fit can be computed for an empty view. The zoom only leaves its unset value of 0 for 100,
    // and no settings notice is posted.
    document->SetViewSize(Size(0, 0));
    recorder.Drain();
    EXPECT_EQ(document->GetZoom(), 100);
    EXPECT_EQ(document->GetViewSize(), Size(0, 0));
    EXPECT_EQ(recorder.Count(bfNotificationLightboxSettingsChanged), posted);
}

TEST_F(LightboxGeometryTest, SummariesBringTheViewBack)
{
    struct Row {
        const char* path;
        int32_t zoom;
        // A raw document saved at 50 % comes back fitted, while a JPEG at 50 % and a raw at 33 %
        // keep their zoom.
        bool fitAfter;
    } rows[] = {{kJpeg, 50, false}, {kRaw, 50, true}, {kRaw, 33, false}};
    for (const Row& row : rows) {
        XpSharedPtr<BcLbDocument> left = Laid(row.path, {6000, 4000}, {1000, 800});
        left->SetZoomPercent(row.zoom);
        // Moves the view well off the centre: at 50 % this is 400 by 200 image pixels, far more
        // than the tolerance of 4 below, so a lost centre cannot pass.
        left->Scroll(-200, -100, true);
        BcLbDocSummary summary(left);
        // The view size is set by hand, the same one that the restored document is given below.
        summary.viewSize = Size(1000, 800);
        EXPECT_EQ(summary.zoom, row.zoom);
        EXPECT_EQ(summary.path, XpStringT<char>(row.path));

        XpSharedPtr<BcLbDocument> back(new BcLbDocument(XpStringT<char>(row.path)));
        back->RestoreFromSummary(&summary);
        back->SetViewSize(Size(1000, 800));
        EXPECT_EQ(back->IsFit(), row.fitAfter) << row.path << " " << row.zoom;
        if (!row.fitAfter) {
            EXPECT_EQ(back->GetZoom(), row.zoom);
            // The centre travels as a fraction: a few pixels of rounding.
            const Rect was = left->GetImageSourceRect(), is = back->GetImageSourceRect();
            EXPECT_EQ(is.Size(), was.Size());
            EXPECT_NEAR(is.left, was.left, 4);
            EXPECT_NEAR(is.top, was.top, 4);
        }
    }
    // Another modification time: the view state is not taken.
    XpSharedPtr<BcLbDocument> other(new BcLbDocument(XpStringT<char>(kJpeg)));
    BcLbDocSummary stale;
    stale.zoom = 50;
    stale.fit = false;
    const time_t someTime = 1700000000;
    stale.modified = XpDateTime(&someTime);
    // The document stays as it was constructed, with the zoom unset and fit on.
    other->RestoreFromSummary(&stale);
    EXPECT_EQ(other->GetZoom(), 0);
    EXPECT_TRUE(other->IsFit());
}

TEST_F(LightboxGeometryTest, ScaleRectRoundsEachEdge)
{
    EXPECT_EQ(BcLbScaleRect(Rect(10, 20, 110, 220), Size(50, 50), Size(100, 100)), Rect(5, 10, 55, 110));
    // The edge at 3 scales to 1.5 and rounds to 2. The right edge is 3 although 4 x 0.5 is 2: the
    // width of 0.5 counts as one pixel, so a tiny rectangle does not vanish.
    EXPECT_EQ(BcLbScaleRect(Rect(3, 3, 4, 4), Size(50, 50), Size(100, 100)), Rect(2, 2, 3, 3));
    // Each axis has its own factor, 1616 / 6000 and 1080 / 4000, which differ slightly; a shared
    // one would miss the far edge.
    EXPECT_EQ(BcLbScaleRect(Rect(0, 0, 6000, 4000), Size(1616, 1080), Size(6000, 4000)), Rect(0, 0, 1616, 1080));
    // A zero extent in the size scaled from gives an empty rectangle instead of a division by
    // zero.
    EXPECT_EQ(BcLbScaleRect(Rect(1, 1, 5, 5), Size(50, 50), Size(0, 100)), Rect());
}

TEST_F(LightboxGeometryTest, DrawOffsetsAndGridOrigin)
{
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {6000, 4000}, {1000, 800});
    document->UpdateGridOrigin(20);
    // The origin is the middle of the drawn picture, counted from the picture's own corner: half
    // of 1000 x 666. The view's middle would be 400 down.
    EXPECT_FLOAT_EQ(document->GetGridOriginX(), 500.0f);
    EXPECT_FLOAT_EQ(document->GetGridOriginY(), 333.0f);

    document->SetZoomPercent(50);
    document->UpdateDrawOffsets();
    // The offset is the hidden part to the left and above in view pixels: 2000 x 0.5 and 1200 x
    // 0.5, negative because the picture starts outside the view.
    EXPECT_FLOAT_EQ(document->GetDrawOffsetX(), -1000.0f);
    EXPECT_FLOAT_EQ(document->GetDrawOffsetY(), -600.0f);
    document->UpdateGridOrigin(20);
    EXPECT_FLOAT_EQ(document->GetGridOriginX(), 1500.0f);
    EXPECT_FLOAT_EQ(document->GetGridOriginY(), 1000.0f);
    // The centre line is walked back into the visible part in grid steps.
    document->Scroll(-10000, 0, true);
    document->UpdateGridOrigin(20);
    // The middle line lies at 1500, but at the left edge only 0 to 1000 of the drawn picture is
    // visible, so it ends at 1000.
    EXPECT_FLOAT_EQ(document->GetGridOriginX(), 1000.0f);
    // A step of 0 ends at once and changes nothing.
    document->UpdateGridOrigin(0);
    EXPECT_FLOAT_EQ(document->GetGridOriginX(), 1000.0f);
}

TEST_F(LightboxGeometryTest, NavigatorPreviewAndViewRect)
{
    BcLbViewController* owner = Controller();
    BcLbViewNavigator navigator(owner);
    struct Row {
        // The longer side becomes 160 and the other is cut to whole pixels: 1080 x 160 / 1616 =
        // 106.9 gives 106.
        Size full, shown, preview;
    } rows[] = {{{6000, 4000}, {1616, 1080}, {160, 106}}, {{4000, 6000}, {1080, 1616}, {106, 160}}};
    for (const Row& row : rows) {
        XpSharedPtr<BcLbDocument> document = Laid(kJpeg, row.full, {1000, 800}, true, 0, owner);
        // The display size follows this preview and not the full size, so the navigator's picture
        // is scaled from it.
        document->SetPreviewPixmap(Pixels(row.shown.cx, row.shown.cy));
        owner->SetActiveDoc(document);
        ASSERT_EQ(document->GetDisplaySize(), row.shown);
        navigator.Recalculate();
        EXPECT_EQ(navigator.GetPreviewSize(), row.preview);
        // Fit: all of it is visible, so there is nothing to navigate.
        EXPECT_FALSE(navigator.IsShowNavigator());
        const Rect whole = navigator.GetViewRect();
        // The frame keeps 4 pixels from the preview's border on every side, even when it spans the
        // whole picture.
        EXPECT_EQ(whole.left, 4);
        EXPECT_EQ(whole.top, 4);
        EXPECT_NEAR(whole.right, row.preview.cx - 4, 1);
        EXPECT_NEAR(whole.bottom, row.preview.cy - 4, 1);

        document->SetZoomPercent(50);
        navigator.Recalculate();
        EXPECT_TRUE(navigator.IsShowNavigator());
        // The switch wins over the zoom: part of the picture is still hidden, yet the navigator
        // stays away.
        owner->SetShowNavigator(false);
        navigator.Recalculate();
        EXPECT_FALSE(navigator.IsShowNavigator());
        owner->SetShowNavigator(true);

        // After a scroll only the origin moves, by the image size's scale.
        // The zoom's notices reach the navigator first (each marker is
        // delivered once everything posted before it has been): one of them
        // arriving after the scroll would lay the frame out anew.
        recorder.Drain();
        recorder.Drain();
        navigator.Recalculate();
        const Rect before = navigator.GetViewRect();
        document->Scroll(-100000, -100000, true);
        navigator.UpdateViewRectOrigin();
        const Rect after = navigator.GetViewRect();
        EXPECT_EQ(after.left, 4);
        EXPECT_EQ(after.top, 4);
        EXPECT_EQ(after.Width(), before.Width());
        EXPECT_EQ(after.Height(), before.Height());
        owner->SetActiveDoc(XpSharedPtr<BcLbDocument>());
    }
}

// What the pane and the navigator hand their owners, code by code.
struct PlugCounts {
    int posts = 0;
    int updates = 0;
    // Static, so that it can be passed as a plain function pointer; the context is the PlugCounts
    // given to SetCallbacks.
    static bool Post(XpSharedPtr<BfNotification>*, void* context)
    {
        ++static_cast<PlugCounts*>(context)->posts;
        return true;
    }
    static void Update(void* context) { ++static_cast<PlugCounts*>(context)->updates; }
};

TEST_F(LightboxGeometryTest, PaneAndNavigatorRouteTheirCodes)
{
    BcLbViewController* owner = Controller();
    owner->SetActiveDoc(Laid(kJpeg, {6000, 4000}, {1000, 800}, true, 0, owner));
    BcLbViewImage pane(owner);
    BcLbViewNavigator navigator(owner);
    // What laying out the document posted reaches both observers too: let it
    // arrive before counting, so only the calls below are counted.
    recorder.Drain();
    // Expected calls for one code. For example, 22012 reaches only the pane's post callback, 22014
    // only its update callback, 22011 only the navigator, and 22006 and 22013 neither of them.
    struct Row {
        int32_t code;
        int panePosts, paneUpdates, navigatorPosts, navigatorUpdates;
    } rows[] = {
        {22005, 1, 1, 1, 1}, {22006, 0, 0, 0, 0}, {22009, 0, 1, 1, 1}, {22010, 0, 1, 1, 1},
        {22011, 0, 0, 1, 1}, {22012, 1, 0, 0, 0}, {22013, 0, 0, 0, 0}, {22014, 0, 1, 0, 0},
    };
    for (const Row& row : rows) {
        PlugCounts paneCounts, navigatorCounts;
        pane.SetCallbacks(&PlugCounts::Post, &PlugCounts::Update, &paneCounts);
        navigator.SetCallbacks(&PlugCounts::Post, &PlugCounts::Update, &navigatorCounts);
        XpSharedPtr<BfNotification> notification(new BfLightboxNotification(
            XpSharedPtr<BfDocumentObject>(), row.code, XpSharedPtr<BfObject>(), false, true));
        // Called directly and not through the queue, so the counts are complete as soon as both
        // calls return.
        pane.OnNotification(notification);
        navigator.OnNotification(notification);
        // The counters are locals of this pass. Clearing the callbacks first keeps a later notice
        // from writing to a dead object.
        pane.SetCallbacks(nullptr, nullptr, nullptr);
        navigator.SetCallbacks(nullptr, nullptr, nullptr);
        EXPECT_EQ(paneCounts.posts, row.panePosts) << row.code;
        EXPECT_EQ(paneCounts.updates, row.paneUpdates) << row.code;
        EXPECT_EQ(navigatorCounts.posts, row.navigatorPosts) << row.code;
        EXPECT_EQ(navigatorCounts.updates, row.navigatorUpdates) << row.code;
    }
    // A JPEG leaves the parameters and their flag as they were.
    owner->SetParametersAvailable(false);
    pane.LoadDocumentParameters();
    EXPECT_FALSE(owner->IsParametersAvailable());
    owner->SetActiveDoc(XpSharedPtr<BcLbDocument>());
}

TEST_F(LightboxGeometryTest, GridSettings)
{
    BcLbViewController* owner = Controller();
    XpSharedPtr<BcLbDocument> document = Laid(kJpeg, {6000, 4000}, {1000, 800}, true, 0, owner);
    owner->SetActiveDoc(document);
    ASSERT_EQ(document->GetZoom(), 16);
    EXPECT_FALSE(owner->IsGridVisible());  // mode 0
    owner->SetGridMode(1);
    EXPECT_EQ(owner->GetGridSpacing(), 20);
    EXPECT_FALSE(owner->IsGridVisible());  // 20 x 0.16 = 3.2 view pixels
    owner->ZoomIn();
    EXPECT_EQ(document->GetZoom(), 25);
    // 20 x 0.25 = 5 view pixels are wide enough to draw, where 3.2 were not.
    EXPECT_TRUE(owner->IsGridVisible());
    owner->SetGridMode(0);
    // Mode 0 hides the grid but leaves the last spacing in place.
    EXPECT_EQ(owner->GetGridSpacing(), 20);
    EXPECT_FALSE(owner->IsGridVisible());
    owner->SetGridMode(3);
    EXPECT_EQ(owner->GetGridSpacing(), 100);
    // A mode outside the known range falls back to 0.
    owner->SetGridMode(7);
    EXPECT_EQ(owner->GetGridMode(), 0);

    // The switches travel through "config.xml".
    BfConfiguration configuration;
    owner->SetShowHistogram(true);
    owner->SetShowNavigator(false);
    owner->SetGridMode(2);
    owner->WriteConfiguration(&configuration);
    EXPECT_TRUE(configuration.GetShowHistogramLightbox());
    EXPECT_FALSE(configuration.GetShowNavigator());
    EXPECT_EQ(configuration.GetGridMode(), 2);
    // Reading the defaults in between means that, wherever they differ, the last read has to bring
    // the written values back itself.
    BfConfiguration fresh;
    owner->ReadConfiguration(fresh);
    EXPECT_EQ(owner->IsShowHistogram(), fresh.GetShowHistogramLightbox());
    EXPECT_EQ(owner->IsShowNavigator(), fresh.GetShowNavigator());
    EXPECT_EQ(owner->GetGridMode(), fresh.GetLightboxGridMode());
    owner->ReadConfiguration(configuration);
    EXPECT_TRUE(owner->IsShowHistogram());
    EXPECT_FALSE(owner->IsShowNavigator());
    EXPECT_EQ(owner->GetGridMode(), 2);

    // The view size is taken only with both extents.
    owner->SetViewSize(Size(0, 500));
    EXPECT_EQ(owner->GetViewSize(), Size(0, 0));
    owner->SetViewSize(Size(800, 600));
    EXPECT_EQ(owner->GetViewSize(), Size(800, 600));
    // The controller passes an accepted size on to the active document, replacing its 1000 x 800.
    EXPECT_EQ(document->GetViewSize(), Size(800, 600));
    owner->SetActiveDoc(XpSharedPtr<BcLbDocument>());
}

TEST_F(LightboxGeometryTest, CropPixmapClampsAndCopiesRows)
{
    std::unique_ptr<XpPixmapRGBA8> source(Pixels(4, 3));
    std::unique_ptr<XpPixmapRGBA8> crop(BcLbCropPixmap(source.get(), Rect(1, 1, 3, 3)));
    ASSERT_TRUE(crop);
    ASSERT_EQ(crop->GetWidth(), 2);
    ASSERT_EQ(crop->GetHeight(), 2);
    // With 4 bytes a pixel, a row takes 8 bytes in the crop and 16 in the source. The + 1 skips
    // the top row and the + 4 the first column.
    for (long row = 0; row < 2; ++row)
        EXPECT_EQ(std::memcmp(crop->GetData() + row * 8, source->GetData() + (row + 1) * 16 + 4, 8), 0) << row;
    // Clamped to (0, 0, 2, 2). Right and bottom are exclusive, hence the width of 2.
    std::unique_ptr<XpPixmapRGBA8> clamped(BcLbCropPixmap(source.get(), Rect(-5, -5, 2, 2)));
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->GetWidth(), 2);
    EXPECT_EQ(std::memcmp(clamped->GetData(), source->GetData(), 8), 0);
    // Nothing is left of a rectangle wholly outside the 4 x 3 picture, and the result is null
    // rather than an empty pixmap.
    EXPECT_EQ(BcLbCropPixmap(source.get(), Rect(5, 5, 6, 6)), nullptr);
    EXPECT_EQ(BcLbCropPixmap(nullptr, Rect(0, 0, 1, 1)), nullptr);
}

TEST_F(LightboxGeometryTest, LetterboxAndAspectHelpers)
{
    std::unique_ptr<XpPixmapRGBA8> small(Pixels(2, 2));
    XpPixmapRGBA8 box;
    ASSERT_EQ(box.Create(4, 4), 0);
    BcLbCopyCentered(&box, small.get());
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 4; ++x) {
            const uint8_t* p = box.GetData() + (y * 4 + x) * 4;
            // A 2 x 2 picture in a 4 x 4 box leaves a border of (4 - 2) / 2 = 1 pixel, filled with
            // 0x1C.
            if (x >= 1 && x <= 2 && y >= 1 && y <= 2)
                EXPECT_EQ(std::memcmp(p, small->GetData() + ((y - 1) * 2 + (x - 1)) * 4, 4), 0);
            else
                EXPECT_EQ(p[0], 0x1C);
        }
    std::unique_ptr<XpPixmapRGBA8> large(Pixels(5, 5));
    BcLbCopyCentered(&box, large.get());
    // Byte 20 belongs to the pixel at (1, 1), where the small picture was copied before. Finding
    // 0x1C there shows that the box is refilled even when nothing is copied.
    EXPECT_EQ(box.GetData()[4 * 5], 0x1C) << "a picture that does not fit is not copied";

    // The largest area of the given aspect inside the size: 6000 / 1.7766 = 3377. The last
    // argument of 1 in the next line turns the aspect for an upright picture.
    EXPECT_EQ(BcLbFitToAspect(Size(6000, 4000), 1.7766f, 0), Size(6000, 3377));
    EXPECT_EQ(BcLbFitToAspect(Size(4000, 6000), 1.7766f, 1), Size(3377, 6000));
    // The height limits here, as 6000 / 1.333 would need about 4501 rows; so the width becomes
    // 4000 x 1.333 = 5332.
    EXPECT_EQ(BcLbFitToAspect(Size(6000, 4000), 1.333f, 0), Size(5332, 4000));
    EXPECT_EQ(BcLbFitToAspect(Size(6000, 4000), 1.0f, 0), Size(4000, 4000));
    // 1.52 is close enough to the picture's own 1.5 to leave it whole; an exact fit would cut the
    // height to 3947.
    EXPECT_EQ(BcLbFitToAspect(Size(6000, 4000), 1.52f, 0), Size(6000, 4000));
}

TEST_F(LightboxGeometryTest, SmallRawPreviewIsStretchedToThreeTwo)
{
    XpSharedPtr<BcLbDocument> raw(new BcLbDocument(XpStringT<char>(kRaw)));
    raw->SetPreviewPixmap(Pixels(640, 480));
    ASSERT_TRUE(raw->GetDisplayPixmap());
    // The height is kept and the width becomes 480 x 3 / 2 = 720. The JPEG below keeps its 4:3
    // shape.
    EXPECT_EQ(raw->GetDisplaySize(), Size(720, 480));
    EXPECT_EQ(raw->GetPreviewImageRect(), Rect(0, 0, 720, 480));
    XpSharedPtr<BcLbDocument> jpeg(new BcLbDocument(XpStringT<char>(kJpeg)));
    jpeg->SetPreviewPixmap(Pixels(640, 480));
    EXPECT_EQ(jpeg->GetDisplaySize(), Size(640, 480));
    // With nothing but a preview set, the navigator and the histogram use the same pixmap as the
    // display.
    EXPECT_EQ(jpeg->GetNavigatorPixmap(), jpeg->GetDisplayPixmap());
    EXPECT_EQ(jpeg->GetHistogramPixmap(), jpeg->GetDisplayPixmap());
    EXPECT_FALSE(jpeg->GetRawDataPixmap());
}

TEST_F(LightboxGeometryTest, CancelAndPrintingWithoutADevelop)
{
    XpSharedPtr<BcLbDocument> document(new BcLbDocument(XpStringT<char>(kRaw)));
    // Cancelling is allowed with nothing running: the flag is set, while the progress stays at 0
    // and both ids say that there is no transaction.
    document->CancelTransactions();
    EXPECT_TRUE(document->IsCancelled());
    EXPECT_EQ(document->GetProgress(), 0);
    EXPECT_EQ(document->GetFullDevelopId(), kBcLbNoTransaction);
    EXPECT_EQ(document->GetRegionDevelopId(), kBcLbNoTransaction);
    EXPECT_FALSE(document->DevelopPixmap(3));
    EXPECT_FALSE(document->DevelopPixmap(0));
    // The file is not there: nothing opens, nothing is developed.
    EXPECT_FALSE(document->PrepareFullDevelop(true));
    EXPECT_FALSE(document->OpenRawImage(true, false));
}

TEST_F(LightboxGeometryTest, OrientationGivesTheRotationCode)
{
    tavrin::fixture::TempFolder folder;
    // Pairs of EXIF orientation and rotation code. Codes 0 to 3 match quarter turns to the left,
    // so 8 gives 1 and 6 gives 3. The mirrored orientations 2 and 5 give 4.
    const std::pair<int, int32_t> rows[] = {{1, 0}, {3, 2}, {6, 3}, {8, 1}, {5, 4}, {2, 4}};
    for (const auto& [orientation, rotation] : rows) {
        std::string name = "o";
        name.append(std::to_string(orientation)).append(".jpg");
        const std::string path = folder.File(name);
        lightbox_test::WriteOrientedJpeg(path, orientation, 48, 32);
        XpSharedPtr<BcLbDocument> document(new BcLbDocument(XpStringT<char>(path.c_str())));
        EXPECT_EQ(document->GetRotation(), rotation) << orientation;
        // EXIF orientations 5 to 8 swap the axes, so the 48 x 32 file is reported as 32 x 48. This
        // includes the mirrored 5, although its code is 4.
        const bool turned = orientation >= 5;
        EXPECT_EQ(document->GetPropertyImageSize(), turned ? Size(32, 48) : Size(48, 32)) << orientation;
        // The preview is decoded upright.
        EXPECT_EQ(document->GetDisplaySize(), turned ? Size(4, 6) : Size(6, 4)) << orientation;
    }
    // An orientation the lightbox does not turn ignores the rotations.
    XpSharedPtr<BcLbDocument> mirrored(new BcLbDocument(XpStringT<char>(folder.File("o5.jpg").c_str())));
    recorder.Drain();
    const int rotated = recorder.Count(bfNotificationLightboxDevelopCancelled);
    // One turn each way would cancel out in the code, so the unchanged count of notices is what
    // shows that neither call did anything.
    mirrored->RotateLeft();
    mirrored->RotateRight();
    recorder.Drain();
    EXPECT_EQ(mirrored->GetRotation(), 4);
    EXPECT_EQ(recorder.Count(bfNotificationLightboxDevelopCancelled), rotated);
}

}  // namespace
