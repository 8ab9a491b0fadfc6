/*
 * Checks how an image pane converts view pixels to image coordinates and back, and what it then
 * asks of the view control, forwards to its plug or posts as notifications. The tests attach a
 * BfViewImage to a ViewDocument, set the zoom and view rectangle through the document's settings,
 * call the view directly and read what the recording helpers saw. Requests to the control and
 * forwards to the plug can be read as soon as the call returns, while mouse points travel through
 * the notification manager and must be waited for. The tests detach the view with an empty
 * document before it goes out of scope.
 */
#include "document/view/BfViewImage.h"

#include <gtest/gtest.h>

#include "framework/app/BfApplication.h"
#include "tests/document/ViewControlTestSupport.h"
#include "tests/document/ViewTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::fixture::Internal;
using tavrin::fixture::RecordingPlug;
using tavrin::fixture::RecordingViewControl;
using tavrin::fixture::ViewDocument;

// The application is made anew for each test. Locals of a test body are destroyed before TearDown
// runs, so the views and documents are gone before the application is.
class ViewImageTest : public ::testing::Test {
protected:
    void SetUp() override { BfCreateApplication(nullptr); }
    void TearDown() override { BfDestroyApplication(); }
};

// Each edge is divided by the zoom, gets 0.5 added, is truncated and is then moved by the image
// origin. In the first case the left edge is 3 / 2 + 0.5 = 2, plus 10 gives 12, and the bottom
// edge is 11 / 2 + 0.5 = 6, plus 20 gives 26. In the last case -3 + 0.5 = -2.5 becomes -2, where
// rounding down would give -3.
TEST_F(ViewImageTest, ConvertsBetweenViewAndImageCoordinates) {
    struct Case {
        double zoom;
        XpRectTemplate<long> image;  // the pane's full-resolution rectangle
        XpRectTemplate<long> view;
        XpRectTemplate<long> expected;
    };
    const Case cases[] = {
        // Halves round up, then the image origin is added.
        {2.0, {10, 20, 310, 220}, {3, 5, 9, 11}, {12, 23, 15, 26}},
        {0.5, {0, 0, 300, 200}, {101, 51, 102, 52}, {202, 102, 204, 104}},
        // 1/3 + 0.5 truncates to 0.
        {3.0, {0, 0, 300, 200}, {1, 1, 2, 2}, {0, 0, 1, 1}},
        // Truncation is toward zero, also left of the origin.
        {1.0, {0, 0, 300, 200}, {-3, -1, 0, 0}, {-2, 0, 0, 0}},
    };
    // Declared outside the loop so that it outlives the views made in it.
    RecordingViewControl control;
    for (const Case& c : cases) {
        ViewDocument doc;
        doc.AddDisplay(c.image.right, c.image.bottom, bfImageResolutionFull);
        // AddDisplay is given only a size, so the origin has to be set on the image itself; the
        // first case depends on its offset of 10, 20.
        doc.document->GetImage(0)->SetRect(bfImageResolutionFull, c.image);
        doc.Settings()->SetZoomRatio(c.zoom);
        BfViewImage view;
        view.SetDocument(doc.Object());
        EXPECT_EQ(view.ViewToImage(c.view), c.expected) << "zoom " << c.zoom;
        view.SetDocument({});
    }
}

// The way back subtracts the image origin first, then multiplies by the zoom and rounds halves up.
TEST_F(ViewImageTest, ImageToViewAndZoomedSizeRoundHalfUp) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(301, 201, bfImageResolutionFull);
    BfViewImage view;
    view.SetDocument(doc.Object());

    doc.Settings()->SetZoomRatio(1.5);
    // 301 x 1.5 = 451.5 and 201 x 1.5 = 301.5 both round up.
    EXPECT_EQ(view.GetZoomedImageSize(), XpSizeTemplate<long>(452, 302));

    doc.document->GetImage(0)->SetRect(bfImageResolutionFull, {10, 20, 311, 221});
    // One view pixel now covers four image pixels. For the visible part below, the right edge of
    // 40 becomes 160 + 10 = 170, while the bottom edge of 4000 would land at 16020 and is cut to
    // 221.
    doc.Settings()->SetZoomRatio(0.25);
    // Left is (14 - 10) x 0.25 = 1, top is (22 - 20) x 0.25 = 0.5 and rounds up to 1, and right is
    // (50 - 10) x 0.25 = 10.
    EXPECT_EQ(view.ImageToView({14, 22, 50, 60}), XpRectTemplate<long>(1, 1, 10, 10));
    // The visible part of a view rectangle stays inside the image.
    EXPECT_EQ(view.CalcVisibleImageRect({-40, -40, 40, 4000}),
              XpRectTemplate<long>(10, 20, 170, 221));

    // An invalid document gives empty results even while it is attached, and so does having no
    // document at all. Callers get a zero size rather than an error and have to cope with it.
    doc.document->SetValid(false);
    EXPECT_EQ(view.GetZoomedImageSize(), XpSizeTemplate<long>(0, 0));
    EXPECT_TRUE(view.GetImageRect().IsEmpty());
    view.SetDocument({});
    EXPECT_TRUE(view.ViewToImage({0, 0, 10, 10}).IsEmpty());
    EXPECT_TRUE(view.GetVisibleRect().IsEmpty());
}

// A point is converted like the corner of a rectangle: 101 / 0.5 + 0.5 truncates to 202, and 1 / 3
// + 0.5 to 0. NotifyMouseMoved sends -1, -1 in place of a position.
TEST_F(ViewImageTest, MousePointBecomesAnImagePointNotification) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(300, 200, bfImageResolutionFull);
    tavrin::fixture::RecordingObserver observer;
    BfGetNotificationManager()->AddObserver(&observer, bfNotificationTypeInternal);
    std::vector<std::pair<int32_t, int32_t>> points;
    // The hook may run on a delivery thread, so it adds to the points under a lock.
    std::mutex lock;
    observer.SetHook([&](const XpSharedPtr<BfNotification>& n) {
        if (auto* p = dynamic_cast<BfPointImage*>(n->GetData().get())) {
            std::lock_guard<std::mutex> guard(lock);
            points.emplace_back(p->GetX(), p->GetY());
        }
    });

    BfViewImage view;
    view.NotifyMousePoint({5, 5});  // no document: nothing
    view.SetDocument(doc.Object());
    doc.Settings()->SetZoomRatio(0.5);
    view.NotifyMousePoint({101, 51});
    // Delivery is asynchronous; waiting for each point before causing the next keeps the recorded
    // order fixed.
    observer.WaitForCount(1);
    doc.Settings()->SetZoomRatio(3.0);
    view.NotifyMousePoint({1, 1});
    observer.WaitForCount(2);
    view.NotifyMouseMoved();
    observer.WaitForCount(3);
    // The manager was given the observer's address, and the hook refers to points and lock, which
    // are destroyed before the observer. It therefore has to be taken off here.
    BfGetNotificationManager()->RemoveObserverFromAll(&observer);
    view.SetDocument({});

    // Exactly three entries also prove that the call made without a document posted nothing.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{202, 102}, {0, 0}, {-1, -1}};
    EXPECT_EQ(points, expected);
    EXPECT_EQ(observer.Codes(), std::vector<int32_t>(3, bfNotificationMousePoint));
}

// The size of the rectangle decides between one zoom step at a point and a computed ratio, and the
// flag decides between in and out. At zoom 1.0 view and image coordinates agree, so the centres
// can be read straight off the rectangles. For a real rectangle m multiplies the current zoom,
// here 1.0 x 50 = 50.
TEST_F(ViewImageTest, ZoomToolTellsClicksFromRectangles) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(400, 300, bfImageResolutionFull);
    BfViewImage view;
    view.SetDocument(doc.Object());
    doc.Settings()->SetZoomRatio(1.0);
    doc.Settings()->SetViewRect({0, 0, 200, 100});

    // 3 x 3 pixels is a click: one step at the centre.
    view.ZoomRect({10, 10, 13, 13}, true);
    // 4 x 1 is a rectangle: m = min(100 / 1, 200 / 4) = 50.
    view.ZoomRect({10, 10, 14, 11}, true);
    // A click partly outside the image zooms at the centre of the unclipped rectangle.
    view.ZoomRect({-2, -2, 1, 1}, false);
    const auto calls = control.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "ZoomInAt");
    EXPECT_DOUBLE_EQ(calls[0].x, 11.5);
    EXPECT_DOUBLE_EQ(calls[0].y, 11.5);
    EXPECT_EQ(calls[1].what, "SetZoomAt");
    EXPECT_DOUBLE_EQ(calls[1].zoom, 50.0);
    EXPECT_DOUBLE_EQ(calls[1].x, 12.0);
    EXPECT_DOUBLE_EQ(calls[1].y, 10.5);
    EXPECT_EQ(calls[2].what, "ZoomOutAt");
    // The edges convert to -1 and 1, since -2 + 0.5 = -1.5 truncates to -1. Clipping to the image
    // first would leave 0 and 1, with a centre of 0.5.
    EXPECT_DOUBLE_EQ(calls[2].x, 0.0);  // (-1 + 1) / 2
    view.SetDocument({});
}

// Zooming out divides by the factor that zooming in multiplies by. Ten view pixels at zoom 0.1 are
// 100 image pixels, so the factor is 1000 / 100 = 10, and the resulting 0.01 is raised to
// kMinimumRectZoom.
TEST_F(ViewImageTest, ZoomingOutByRectangleStopsAtTheFloor) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(400, 300, bfImageResolutionFull);
    BfViewImage view;
    view.SetDocument(doc.Object());
    doc.Settings()->SetZoomRatio(0.1);
    doc.Settings()->SetViewRect({0, 0, 1000, 1000});
    // The image rectangle of 100 x 100 against a 1000 x 1000 view: 0.1 / 10 = 0.01 -> 0.06.
    view.ZoomRect({0, 0, 10, 10}, false);
    ASSERT_EQ(control.Calls("SetZoomAt").size(), 1u);
    EXPECT_DOUBLE_EQ(control.Calls("SetZoomAt")[0].zoom, BfViewImage::kMinimumRectZoom);

    // At the smallest zoom there is nothing further out.
    doc.Settings()->SetZoomRatio(BfViewSettings::kMinZoomRatio);
    // The count of SetZoomAt calls stays at one from here on: a request that cannot be met is
    // dropped, not sent with a clamped value.
    view.ZoomRect({0, 0, 10, 10}, false);
    EXPECT_EQ(control.Calls("SetZoomAt").size(), 1u);
    // An empty visible rectangle does nothing either.
    doc.Settings()->SetViewRect({});
    view.ZoomRect({0, 0, 10, 10}, true);
    EXPECT_EQ(control.Calls("SetZoomAt").size(), 1u);
    view.SetDocument({});
}

// At zoom 2.0 the point 20, 30 becomes the empty rectangle 10, 15, 10, 15, which is widened by one
// image pixel to the right and downwards. An area that already has a size is passed on as
// converted, through the same PickPoint request.
TEST_F(ViewImageTest, PickWidensAnEmptyRectangleAndSelectClipsToTheImage) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(400, 300, bfImageResolutionFull);
    BfViewImage view;
    view.SetDocument(doc.Object());
    doc.Settings()->SetZoomRatio(2.0);

    view.PickPoint({20, 30});
    view.PickArea({20, 30, 60, 50});
    // The left edge is -20 / 2 + 0.5 = -9.5, truncated to -9 and then clipped to 0; the right edge
    // is 20 and stays.
    view.SelectArea({-20, -20, 40, 40});
    view.SelectArea({-20, -20, -10, -10});  // wholly outside: nothing
    view.UnselectArea();
    const auto picks = control.Calls("PickPoint");
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0].rect, XpRectTemplate<long>(10, 15, 11, 16));
    EXPECT_EQ(picks[1].rect, XpRectTemplate<long>(10, 15, 30, 25));
    const auto selects = control.Calls("SelectArea");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].rect, XpRectTemplate<long>(0, 0, 20, 20));
    EXPECT_EQ(control.Calls("UnselectArea").size(), 1u);

    doc.document->SetValid(false);
    view.PickPoint({20, 30});
    EXPECT_EQ(control.Calls("PickPoint").size(), 2u);
    view.SetDocument({});
}

// Each row feeds one notification to a fresh view and checks three separate results: requests to
// the control, codes passed to the plug in order, and the handled mark. They do not imply each
// other: 20022 is marked handled although nothing is requested or forwarded.
TEST_F(ViewImageTest, NotificationsOfItsDocumentDriveRequestsAndForwards) {
    enum class From { Own, Other, Nobody };
    struct Case {
        int32_t index;
        bool twoPane;
        int32_t code;
        From from;
        int requests;
        std::vector<int32_t> forwarded;
        bool handled;
    };
    const Case cases[] = {
        {0, false, 20001, From::Own, 1, {20086, 20001}, true},
        {0, false, 20002, From::Own, 1, {20086, 20002}, true},
        // The second pane only reacts while two panes are shown.
        {1, false, 20001, From::Own, 0, {}, false},
        {1, true, 20001, From::Own, 1, {20086, 20001}, true},
        {0, false, 20010, From::Own, 1, {20086}, true},
        {0, false, 20009, From::Own, 0, {20087}, true},
        {0, false, 20011, From::Own, 0, {20011}, true},
        {0, false, 20013, From::Own, 0, {20013}, true},
        {1, false, 20013, From::Own, 0, {}, false},
        {0, false, 20022, From::Own, 0, {}, true},
        {0, false, 20004, From::Own, 0, {}, false},
        // Other senders are ignored, except the tool change.
        {0, false, 20001, From::Other, 0, {}, false},
        {0, false, 20029, From::Nobody, 0, {20029}, true},
        {1, false, 20029, From::Other, 0, {20029}, true},
    };
    RecordingViewControl control;
    for (const Case& c : cases) {
        ViewDocument doc;
        ViewDocument other("/photos/b.jpg");
        doc.AddDisplay(40, 30, bfImageResolutionFull);
        doc.Settings()->SetTwoPane(c.twoPane);
        // Cleared before the view is attached, so a display request made by SetDocument itself
        // would be counted too; the rows expecting 0 rule that out.
        control.Clear();
        BfViewImage view;
        view.SetImageIndex(c.index);
        view.SetDocument(doc.Object());
        RecordingPlug plug(&view);
        // Nobody stands for a notification with a null sender.
        const XpSharedPtr<BfDocumentObject> sender = c.from == From::Own ? doc.Object()
                                                     : c.from == From::Other
                                                         ? other.Object()
                                                         : XpSharedPtr<BfDocumentObject>();
        const XpSharedPtr<BfNotification> n = Internal(sender, c.code);
        // Handing the notification over directly, not through the manager, lets the results be
        // checked without waiting.
        view.OnNotification(n);
        EXPECT_EQ(int(control.Calls("RequestDisplayPixmap").size()), c.requests) << c.code;
        EXPECT_EQ(plug.Codes(), c.forwarded) << c.code << " pane " << c.index;
        EXPECT_EQ(n->IsHandled(), c.handled) << c.code << " pane " << c.index;
        view.SetDocument({});
    }
}

// Code 20016 carries the new two-pane state as a bool. Without that payload the setting stays as
// it is, yet the notification is still forwarded, marked handled and followed by an update.
TEST_F(ViewImageTest, TwoPaneSwitchAndColourManagementChange) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(40, 30, bfImageResolutionFull);
    BfViewImage second;
    second.SetImageIndex(1);
    second.SetDocument(doc.Object());
    BfViewImage main;
    main.SetDocument(doc.Object());
    RecordingPlug plug(&second);

    // The switch reaches the settings even through a pane that is not showing.
    const auto on = Internal(doc.Object(), 20016, XpSharedPtr<BfObject>(new BfData<bool>(true)));
    second.OnNotification(on);
    EXPECT_TRUE(doc.Settings()->IsTwoPane());
    EXPECT_TRUE(on->IsHandled());
    const auto bare = Internal(doc.Object(), 20016);
    second.OnNotification(bare);
    EXPECT_TRUE(doc.Settings()->IsTwoPane());
    EXPECT_TRUE(bare->IsHandled());
    EXPECT_EQ(plug.Codes(), (std::vector<int32_t>{20016, 20016}));
    EXPECT_EQ(plug.Updates(), 2);

    // Both panes see the colour change; only the main pane develops again.
    const auto cms = Internal({}, 20030);
    // The second pane goes first and must leave the notification unhandled. The same object is
    // then given to the main pane, which marks it.
    second.OnNotification(cms);
    EXPECT_FALSE(cms->IsHandled());
    EXPECT_TRUE(control.Calls("RedevelopDisplay").empty());
    main.OnNotification(cms);
    EXPECT_TRUE(cms->IsHandled());
    EXPECT_EQ(control.Calls("RedevelopDisplay").size(), 1u);
    second.SetDocument({});
    main.SetDocument({});
}

TEST_F(ViewImageTest, DisplayRequestCarriesThePaneAndFallsBackForThePixmap) {
    RecordingViewControl control;
    ViewDocument doc;
    doc.AddDisplay(40, 30, bfImageResolution0, 1);
    doc.Settings()->SetTwoPane(true);
    BfViewImage view;
    view.SetImageIndex(1);
    view.SetDocument(doc.Object());
    // The request asks for full resolution even though no such pixmap exists yet; what is
    // available now does not lower what is asked for.
    view.Refresh();
    const auto requests = control.Calls("RequestDisplayPixmap");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request.imageIndex, 1);
    EXPECT_EQ(requests[0].request.pixmapType, bfPixmapTypeDisplay);
    EXPECT_EQ(requests[0].request.resolution, bfImageResolutionFull);
    EXPECT_EQ(requests[0].request.colorCode, 1);
    // Only a resolution-0 pixmap exists: the view falls back to it.
    const XpSharedPtr<BfPixmap> pixmap = view.GetDisplayPixmap();
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->GetWidth(), 40);
    // A single GetPixmap call with fallBack set finds the smaller pixmap, so the view does not try
    // the resolutions one by one.
    ASSERT_EQ(control.Calls("GetPixmap").size(), 1u);
    EXPECT_TRUE(control.Calls("GetPixmap")[0].fallBack);
    view.SetDocument({});
}

}  // namespace
