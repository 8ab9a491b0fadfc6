/*
 * Checks how the navigator picks its pixmap, follows the current document and moves the visible
 * frame. Notifications are handed straight to the view: code 20001 attaches it to the current
 * document, 20004 detaches it, and others make it read the visible rectangle again or redraw. The
 * frame normally mirrors the view rectangle in the document's settings, but during a drag the
 * navigator leads and sends its own rectangle to the view control. RecordingPlug counts the
 * redraws, so where a test creates it decides whether attaching is counted.
 */
#include "document/view/BfViewNavigator.h"

#include <gtest/gtest.h>

#include "document/view/BfUpdateRect.h"
#include "framework/app/BfApplication.h"
#include "tests/document/ViewControlTestSupport.h"
#include "tests/document/ViewTestSupport.h"

namespace {

using tavrin::fixture::Internal;
using tavrin::fixture::RecordingPlug;
using tavrin::fixture::RecordingViewControl;
using tavrin::fixture::ViewDocument;

// The control is a member because Attach needs it to name the current document.
class ViewNavigatorTest : public ::testing::Test {
protected:
    void SetUp() override { BfCreateApplication(nullptr); }
    void TearDown() override { BfDestroyApplication(); }

    // The navigator attached to the current document through its read notification.
    void Attach(BfViewNavigator& view, ViewDocument& doc) {
        // The document has to be current before its read notification arrives, as the view ignores
        // a read of another one. The ASSERT below ends only this helper, not the test that called
        // it.
        control.SetCurrent(doc.document);
        const auto read = Internal(doc.Object(), 20001);
        view.OnNotification(read);
        ASSERT_TRUE(read->IsHandled());
    }

    RecordingViewControl control;
};

// Pixmaps are added from the largest to the smallest, and each new one takes over: full, then
// resolution 1, then resolution 0. The resolution is read only after a new GetNavigatorPixmap
// call.
TEST_F(ViewNavigatorTest, PrefersTheSmallestDisplayPixmap) {
    ViewDocument doc;
    doc.AddDisplay(320, 240, bfImageResolutionFull);
    BfViewNavigator view;
    EXPECT_FALSE(view.GetNavigatorPixmap());  // detached
    Attach(view, doc);

    XpSharedPtr<BfPixmap> pixmap = view.GetNavigatorPixmap();
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->GetWidth(), 320);
    EXPECT_EQ(view.GetNavigatorResolution(), bfImageResolutionFull);

    doc.AddDisplay(80, 60, bfImageResolution1);
    pixmap = view.GetNavigatorPixmap();
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(view.GetNavigatorResolution(), bfImageResolution1);

    doc.AddDisplay(40, 30, bfImageResolution0);
    pixmap = view.GetNavigatorPixmap();
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->GetWidth(), 40);
    EXPECT_EQ(view.GetNavigatorResolution(), bfImageResolution0);
    // Each resolution was asked for on its own, never with a fall-back.
    for (const auto& call : control.Calls("GetPixmap")) EXPECT_FALSE(call.fallBack);
    view.SetDocument({});
}

// The plug is in place before the view attaches, so attaching is the first update and closing its
// own document the second. The ignored notifications of the other document add none.
TEST_F(ViewNavigatorTest, FollowsTheCurrentDocumentOnly) {
    ViewDocument doc;
    ViewDocument other("/photos/b.jpg");
    doc.AddDisplay(320, 240, bfImageResolutionFull);
    doc.Settings()->SetViewRect({10, 20, 110, 120});
    BfViewNavigator view;
    RecordingPlug plug(&view);

    control.SetCurrent(doc.document);
    const auto notCurrent = Internal(other.Object(), 20001);
    view.OnNotification(notCurrent);
    EXPECT_FALSE(view.GetDocumentObject());
    EXPECT_FALSE(notCurrent->IsHandled());

    Attach(view, doc);
    EXPECT_EQ(view.GetDocumentObject().get(), doc.Object().get());
    EXPECT_EQ(view.GetImageRect(), XpRectTemplate<long>(0, 0, 320, 240));
    EXPECT_EQ(view.GetVisibleRect(), XpRectTemplate<long>(10, 20, 110, 120));
    EXPECT_EQ(plug.Updates(), 1);

    // Closing another document changes nothing; closing its own detaches.
    view.OnNotification(Internal(other.Object(), 20004));
    EXPECT_TRUE(view.GetDocumentObject());
    view.OnNotification(Internal(doc.Object(), 20004));
    EXPECT_FALSE(view.GetDocumentObject());
    EXPECT_EQ(plug.Updates(), 2);
}

// Three rectangles are set but two are sent, because repeating the current one makes no new
// request. Until EndDrag the settings still hold 0, 0, 100, 100, which is what the frame would
// jump back to if it followed notifications.
TEST_F(ViewNavigatorTest, DraggingKeepsTheFrameUnderTheMouse) {
    ViewDocument doc;
    doc.AddDisplay(320, 240, bfImageResolutionFull);
    doc.Settings()->SetViewRect({0, 0, 100, 100});
    BfViewNavigator view;
    Attach(view, doc);

    view.BeginDrag();
    view.SetVisibleRect({50, 50, 150, 150});
    EXPECT_EQ(view.GetVisibleRect(), XpRectTemplate<long>(50, 50, 150, 150));
    // The image view has not answered yet: a notification must not pull the frame back.
    view.OnNotification(Internal(doc.Object(), 20013));
    EXPECT_EQ(view.GetVisibleRect(), XpRectTemplate<long>(50, 50, 150, 150));
    view.SetVisibleRect({50, 50, 150, 150});
    view.SetVisibleRect({60, 50, 160, 150});
    view.EndDrag();
    const auto sent = control.Calls("SetViewRect");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rect, XpRectTemplate<long>(50, 50, 150, 150));
    EXPECT_EQ(sent[1].rect, XpRectTemplate<long>(60, 50, 160, 150));

    // After the drag the next notification brings it back in line with the image view.
    doc.Settings()->SetViewRect({60, 50, 160, 150});
    view.OnNotification(Internal(doc.Object(), 20013));
    EXPECT_EQ(view.GetVisibleRect(), XpRectTemplate<long>(60, 50, 160, 150));
    view.SetDocument({});
}

// The path is the only difference between the two cases, so the view decides by the kind of file.
TEST_F(ViewNavigatorTest, TileProgressRedrawsOnlyDocumentsWithoutPreview) {
    struct Case {
        const char* path;
        bool updated;
    };
    const Case cases[] = {{"/photos/a.jpg", true}, {"/photos/a.kpx", false}};
    for (const Case& c : cases) {
        ViewDocument doc(c.path);
        doc.AddDisplay(320, 240, bfImageResolutionFull);
        BfViewNavigator view;
        Attach(view, doc);
        // Connected after attaching, so that update is not counted.
        RecordingPlug plug(&view);
        // Changed behind the view's back: the new rectangle shows up only if the notification
        // makes the view read the settings again.
        doc.Settings()->SetViewRect({1, 2, 3, 4});
        view.OnNotification(Internal(doc.Object(), 20027));
        EXPECT_EQ(view.GetVisibleRect() == XpRectTemplate<long>(1, 2, 3, 4), c.updated) << c.path;
        EXPECT_EQ(plug.Updates(), c.updated ? 1 : 0) << c.path;
        view.SetDocument({});
    }
}

TEST_F(ViewNavigatorTest, DisplayUpdatesRedrawOnlyAtItsResolution) {
    ViewDocument doc;
    doc.AddDisplay(320, 240, bfImageResolutionFull);
    doc.AddDisplay(40, 30, bfImageResolution0);
    BfViewNavigator view;
    Attach(view, doc);
    // With both pixmaps present the navigator takes the one at resolution 0, and updates are
    // measured against that.
    ASSERT_TRUE(view.GetNavigatorPixmap());
    RecordingPlug plug(&view);
    // The area is the same each time, so only the resolution can make the difference.
    const auto at = [&](int32_t resolution) {
        return Internal(doc.Object(), 20009,
                        XpSharedPtr<BfObject>(new BfUpdateRect(resolution, {0, 0, 8, 8})));
    };
    view.OnNotification(at(bfImageResolutionFull));
    EXPECT_EQ(plug.Updates(), 0);
    view.OnNotification(at(bfImageResolution0));
    EXPECT_EQ(plug.Updates(), 1);
    // Without a rectangle there is no resolution to compare, and the view does not redraw on
    // suspicion.
    view.OnNotification(Internal(doc.Object(), 20009));  // no payload
    EXPECT_EQ(plug.Updates(), 1);
    view.SetDocument({});
}

}  // namespace
