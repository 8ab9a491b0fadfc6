// Zoom steps and ratios, the visible rectangle, the two-pane display, tools,
// display options, pixel information and the white-balance pick, through the
// application's document controller on small opened JPEG documents.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfPixelInformation.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/view/BfViewDocumentControlAdapter.h"
#include "document/view/BfViewImage.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "tests/document/DocumentManagerTestSupport.h"

namespace {

using namespace tavrin::fixture;
using Rect = XpRectTemplate<long>;

// Keeps the payloads of the notifications of one code. Made by the fixture,
// which keeps it until the delivery threads have ended.
class PayloadObserver final : public IBfNotificationObserver {
public:
    // Registers itself on construction but has no destructor that undoes it. The owner must remove
    // it from the notification manager before it is destroyed, as the fixture's TearDown does.
    explicit PayloadObserver(int32_t code) : m_code(code) {
        BfGetNotificationManager()->AddObserver(this, bfNotificationTypeInternal);
    }
    // Called on the delivery threads while the test thread reads, so both lists are changed only
    // under the lock. The code is not changed after construction and can be compared before
    // locking.
    void OnNotification(XpSharedPtr<BfNotification> n) override {
        if (n->GetCode() != m_code) return;
        std::lock_guard<std::mutex> lock(m_lock);
        // Keeping the shared pointer also keeps the payload alive. Tests hold raw pointers taken
        // from the temporary that WaitFirst returns, and these stay valid only because of this
        // entry.
        m_payloads.push_back(n->GetData());
        m_broadcast.push_back(n->IsBroadcast());
        m_cv.notify_all();
    }
    // Has no time limit, so a notification that never comes hangs the test. One that arrived
    // before the call is found at once through the predicate. The payload stays in the list, and
    // later calls return the same one.
    XpSharedPtr<BfObject> WaitFirst() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return !m_payloads.empty(); });
        return m_payloads.front();
    }
    bool FirstWasBroadcast() {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_broadcast.empty() && m_broadcast.front();
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_payloads.size();
    }

private:
    int32_t m_code;
    std::mutex m_lock;
    std::condition_variable m_cv;
    // This list and the next are filled together, so the same index describes the same
    // notification in both.
    std::vector<XpSharedPtr<BfObject>> m_payloads;
    std::vector<bool> m_broadcast;
};

class ControllerZoomTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        // The tests below count on a 48 by 32 picture in their clipping, rotation and edge
        // numbers; changing the size means working those out again.
        JpegRecipe recipe;
        recipe.width = 48;
        recipe.height = 32;
        document = Open(Jpeg("a.jpg", recipe));
        ASSERT_TRUE(document);
        settings = document->GetViewSettings();
        ASSERT_NE(settings, nullptr);
    }
    // The watchers are unregistered before the base class shuts delivery down, but they are
    // destroyed only with the fixture. A delivery already under way therefore still finds a live
    // object.
    void TearDown() override {
        document.reset();
        for (const auto& watcher : m_watchers)
            BfGetNotificationManager()->RemoveObserverFromAll(watcher.get());
        DocumentManagerTest::TearDown();
    }

    // Installed until the fixture ends, after the delivery threads: a view
    // may ask its control while it handles a notification.
    void InstallAdapter() { m_adapter = std::make_unique<BfViewDocumentControlAdapter>(); }

    PayloadObserver& Watch(int32_t code) {
        // Each watcher is allocated on its own, so the returned reference stays valid when a later
        // call makes the vector grow.
        m_watchers.push_back(std::make_unique<PayloadObserver>(code));
        return *m_watchers.back();
    }

    // Notifications of the code seen once everything posted before has arrived.
    int Seen(int32_t code) {
        // Delivery keeps the order of posting, so once the marker has arrived, whatever was posted
        // before it has been counted. This makes it possible to check that something was not
        // posted.
        XpSharedPtr<BfNotification> marker(
            new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), 20999, {}, false, true));
        BfPostNotification(marker);
        // Waits for one more marker on each call, because earlier markers are still in the
        // observer's count. Clear the observer only before the first use in a test; clearing it
        // later would make this wait for markers that are gone.
        observer.WaitFor(20999, -1, ++m_markers);
        return observer.Count(code);
    }

    // Writes the settings directly and not through the controller, so a test can start from any
    // ratio, including ones that the steps would never reach.
    void Show(double ratio, const Rect& rect = Rect(0, 0, 24, 16)) {
        settings->SetZoomRatio(ratio);
        settings->SetViewRect(rect);
    }

    XpSharedPtr<BfDocument> document;
    // A plain pointer into the document, usable only while the member above holds it.
    BfViewSettings* settings = nullptr;

private:
    int m_markers = 0;
    std::vector<std::unique_ptr<PayloadObserver>> m_watchers;
    std::unique_ptr<BfViewDocumentControlAdapter> m_adapter;
};

TEST_F(ControllerZoomTest, ZoomInGoesOneStepUp) {
    struct Case {
        double from;
        double to;
    };
    // The steps are fractions such as 1/3, 1/4 and 1/20 below 1.0 and whole numbers up to 4 above
    // it. From 0.499 the next step would be 0.5, but both round to 50 percent and the zoom would
    // seem stuck, so it goes on to 1.0.
    const Case cases[] = {
        {0.2, 0.25},        {0.5, 1.0}, {0.499, 1.0},  // 0.5 is the same whole percent: skipped
        {1.5, 2.0},         {3.0, 4.0}, {4.0, 4.0},    // the largest ratio stays
        {1.0 / 3, 0.5},     {0.25, 1.0 / 3},
        {0.01, 1.0 / 20},   // below the smallest step the zoom goes to it
        {0.03, 1.0 / 20},
    };
    for (const Case& c : cases) {
        Show(c.from);
        EXPECT_EQ(controller->ZoomIn(document), 0);
        EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), c.to) << "from " << c.from;
    }
}

TEST_F(ControllerZoomTest, ZoomOutGoesOneStepDownAndStopsAboveSixPercent) {
    struct Case {
        double from;
        double to;
    };
    // 1/15 is 6.67 percent and may go to 1/16, which is 6.25 percent. The next step, 1/17, is 5.88
    // percent, so 1/16 stays as it is.
    const Case cases[] = {
        {1.0, 0.5},           {2.5, 2.0},  {4.0, 3.0}, {0.5, 1.0 / 3},
        {1.0 / 15, 1.0 / 16}, {1.0 / 16, 1.0 / 16},  // 1/17 would be below 6 percent
    };
    // This fit ratio lies above the lowest step, so it does not move the limit. The next test uses
    // one below it.
    settings->SetFitRatio(0.25);
    for (const Case& c : cases) {
        Show(c.from);
        EXPECT_EQ(controller->ZoomOut(document), 0);
        EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), c.to) << "from " << c.from;
    }
}

TEST_F(ControllerZoomTest, ZoomOutReachesAFitRatioBelowTheSteps) {
    // A large picture in a small window fits at 3 percent.
    settings->SetFitRatio(0.03);
    // 1/16 is where zooming out stops in the test above. Here the smaller fit ratio gives it one
    // more place to go, and arriving there switches to the fit mode.
    Show(1.0 / 16);
    EXPECT_EQ(controller->ZoomOut(document), 0);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 0.03);
    EXPECT_EQ(settings->GetZoomMode(), 1);
    // At the fit ratio there is nothing further out.
    EXPECT_EQ(controller->ZoomOut(document), 0);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 0.03);
    // And zooming in from there goes to the smallest step.
    EXPECT_EQ(controller->ZoomIn(document), 0);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 1.0 / 20);
}

TEST_F(ControllerZoomTest, SetZoomAtCapsTheRatioAndClipsTheRectangle) {
    Show(1.0, Rect(0, 0, 24, 16));
    observer.Clear();
    // The ratio 6 is capped at 4. The view shrinks from 24 by 16 to 6 by 4, and centring it on (2,
    // 2) gives (-1, 0, 5, 4). Clipping at the left edge leaves a width of 5; the rectangle is not
    // moved to regain its full size.
    EXPECT_EQ(controller->SetZoomAt(document, 6.0, 2, 2), 0);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 4.0);
    // The 24 x 16 rectangle at a quarter of its size, centred on (2, 2) and
    // clipped to the 48 x 32 picture.
    EXPECT_EQ(settings->GetViewRect(), Rect(0, 0, 5, 4));
    EXPECT_EQ(settings->GetZoomMode(), 0);
    EXPECT_EQ(Seen(bfNotificationZoomChanged), 1);
    // The ratio is already 4, so no second zoom notification is posted even though the centre is
    // different.
    EXPECT_EQ(controller->SetZoomAt(document, 4.0, 10, 10), 0);
    EXPECT_EQ(Seen(bfNotificationZoomChanged), 1);

    // A ratio equal to the stored fit ratio is the fit mode.
    settings->SetFitRatio(0.5);
    EXPECT_EQ(controller->SetZoomAt(document, 0.5, 24, 16), 0);
    EXPECT_EQ(settings->GetZoomMode(), 1);
    // A ratio that is no positive number changes nothing.
    EXPECT_EQ(controller->SetZoomAt(document, 0.0, 24, 16), 0);
    // The ratio set two calls earlier is still there, although the refused call also returned 0.
    // The status does not tell the two cases apart.
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 0.5);
}

TEST_F(ControllerZoomTest, FitAndActualPixelsSetTheZoomMode) {
    Show(0.5);
    // Starts outside the fit mode, so the first ZoomToFit is a real change. The second finds mode
    // 1 already set and posts nothing, which keeps the count at 1.
    settings->SetZoomMode(0);
    observer.Clear();
    EXPECT_EQ(controller->ZoomToFit(document), 0);
    EXPECT_EQ(settings->GetZoomMode(), 1);
    EXPECT_EQ(controller->ZoomToFit(document), 0);
    EXPECT_EQ(Seen(bfNotificationFitToWindow), 1);

    EXPECT_EQ(controller->ApplyFitRatio(document, 0.3), 0);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 0.3);
    EXPECT_EQ(settings->GetZoomMode(), 1);

    // Mode 2 marks actual pixels, next to 1 for fit and 0 for a freely chosen ratio.
    EXPECT_EQ(controller->ZoomActualPixels(document), 0);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 1.0);
    EXPECT_EQ(settings->GetZoomMode(), 2);
}

TEST_F(ControllerZoomTest, SetViewRectPostsOnlyForAChange) {
    settings->SetViewRect(Rect(0, 0, 10, 10));
    observer.Clear();
    EXPECT_EQ(controller->SetViewRect(document, Rect(4, 4, 14, 14)), 0);
    EXPECT_EQ(controller->SetViewRect(document, Rect(4, 4, 14, 14)), 0);
    EXPECT_EQ(settings->GetViewRect(), Rect(4, 4, 14, 14));
    EXPECT_EQ(Seen(bfNotificationVisibleRectChanged), 1);
    EXPECT_EQ(controller->OnViewRectSet(document, 0), int32_t(0x8000));
    // An empty document is accepted silently with 0, not with the failure status that other calls
    // here return.
    EXPECT_EQ(controller->SetViewRect(XpSharedPtr<BfDocument>(), Rect(1, 1, 2, 2)), 0);
}

TEST_F(ControllerZoomTest, TwoPanesToggleEndAndTakeANewCopy) {
    observer.Clear();
    // With one pane there is nothing to copy in either direction and nothing to end. The three
    // calls fail and must not post anything either.
    EXPECT_EQ(controller->SyncPanes(document, false), int32_t(0x8000));
    EXPECT_EQ(controller->SyncPanes(document, true), int32_t(0x8000));
    EXPECT_EQ(controller->EndTwoPane(document), int32_t(0x8000));
    EXPECT_EQ(Seen(bfNotificationPanesSynchronised), 0);
    EXPECT_EQ(Seen(bfNotificationTwoPaneSwitched), 0);

    EXPECT_EQ(controller->ToggleTwoPane(document), 0);
    EXPECT_TRUE(settings->IsTwoPane());
    const XpSharedPtr<BfPixmap> main =
        document->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    const XpSharedPtr<BfPixmap> copy =
        document->GetImage(1)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    ASSERT_TRUE(main);
    ASSERT_TRUE(copy);
    EXPECT_NE(main.get(), copy.get()) << "the second pane has pixels of its own";
    EXPECT_EQ(copy->GetWidth(), main->GetWidth());

    // Already on: nothing changes.
    EXPECT_EQ(controller->ToggleTwoPane(document), int32_t(0x8000));
    // The refused call must not replace the second pane's pixels, so the same object has to be
    // there still.
    EXPECT_EQ(document->GetImage(1)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull).get(),
              copy.get());

    EXPECT_EQ(controller->EndTwoPane(document), 0);
    EXPECT_FALSE(settings->IsTwoPane());
    EXPECT_FALSE(document->GetImage(1)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull));

    EXPECT_EQ(controller->ToggleTwoPane(document), 0);
    const XpSharedPtr<BfPixmap> again =
        document->GetImage(1)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    ASSERT_TRUE(again);
    // The old copy is still held by this test, so its address cannot be reused and different
    // pointers really mean a new pixel map.
    EXPECT_NE(again.get(), copy.get());
    // On, off and on again make three; the refused second toggle is not among them.
    EXPECT_EQ(Seen(bfNotificationTwoPaneSwitched), 3);
}

TEST_F(ControllerZoomTest, SyncPanesToMainIsOneUndoStep) {
    ASSERT_EQ(controller->ToggleTwoPane(document), 0);
    const BfDevelopmentParameters before = document->GetImage(0)->GetDevelopmentParameters();
    BfDevelopmentParameters edited = before;
    edited.SetShadingCorrection(3, 20, 40);
    // Changes the main image only. The second pane keeps the parameters copied when it was
    // switched on, so the two now differ and copying back has a visible effect.
    ASSERT_EQ(controller->ApplyDevelopmentParameters(document, &edited, 7, true), 0);
    ASSERT_FALSE(document->GetImage(0)->GetDevelopmentParameters() == before);
    BfCommandHistory* history = document->GetCommandHistory();
    // Read after the edit, so the check below counts only the step added by the copy.
    const int32_t undoBefore = history->GetUndoCount();

    observer.Clear();
    EXPECT_EQ(controller->SyncPanes(document, true), 0);
    EXPECT_TRUE(document->GetImage(0)->GetDevelopmentParameters() == before);
    EXPECT_EQ(history->GetUndoCount(), undoBefore + 1);
    EXPECT_EQ(Seen(bfNotificationPanesSynchronised), 1);

    EXPECT_EQ(controller->Undo(document), 0);
    EXPECT_TRUE(document->GetImage(0)->GetDevelopmentParameters() == edited);
}

TEST_F(ControllerZoomTest, SyncPanesFromMainCopiesTheMainImage) {
    ASSERT_EQ(controller->ToggleTwoPane(document), 0);
    BfDevelopmentParameters edited = document->GetImage(0)->GetDevelopmentParameters();
    edited.SetShadingCorrection(3, 20, 40);
    ASSERT_EQ(controller->ApplyDevelopmentParameters(document, &edited, 7, true), 0);
    // Makes sure that the edit did not reach the second pane by itself; otherwise the check after
    // the copy would prove nothing.
    EXPECT_FALSE(document->GetImage(1)->GetDevelopmentParameters() == edited);
    EXPECT_EQ(controller->SyncPanes(document, false), 0);
    EXPECT_TRUE(document->GetImage(1)->GetDevelopmentParameters() == edited);
}

TEST_F(ControllerZoomTest, DisplayWarningsSetAndClearBits) {
    struct Case {
        int32_t set;
        int32_t clear;
        int32_t expected;
        int posted;  // 20010 after this step, in total
    };
    // Each row starts from the result of the one before: 1 with 2 set is 3, clearing 1 leaves 2,
    // setting 2 again changes nothing, and setting 4 while clearing 2 gives 4. The third row posts
    // nothing, so the total stays at 2.
    const Case cases[] = {
        {2, 0, 3, 1},  // from 1
        {0, 1, 2, 2},
        {2, 0, 2, 2},  // already set: nothing
        {4, 2, 4, 3},
    };
    settings->SetDisplayWarnings(1);
    observer.Clear();
    for (const Case& c : cases) {
        controller->SetDisplayWarnings(document, c.set, c.clear);
        EXPECT_EQ(settings->GetDisplayWarnings(), c.expected);
        EXPECT_EQ(Seen(bfNotificationParametersApplied), c.posted);
    }
}

TEST_F(ControllerZoomTest, DisplayColourSpaceDevelopsAgainOnlyWhenItChanges) {
    BfImageInformation* information = document->GetImageInformation();
    // Picks a value that differs from the current one, whatever that is. The first call below is
    // then a change and the second a repetition, which is why one notification is expected.
    const int32_t other = information->GetDisplayColorSpace() == 2 ? 3 : 2;
    observer.Clear();
    controller->SetDisplayColorSpace(document, other);
    controller->SetDisplayColorSpace(document, other);
    EXPECT_EQ(information->GetDisplayColorSpace(), other);
    EXPECT_EQ(Seen(bfNotificationParametersApplied), 1);
}

TEST_F(ControllerZoomTest, SetToolStoresTheToolAndTellsTheViews) {
    observer.Clear();
    controller->SetTool(BfOperationSettings::kToolZoom);
    // The tool belongs to the application's settings and not to the document, so no document is
    // passed.
    EXPECT_EQ(BfGetApplication()->GetOperationSettings()->GetTool(),
              BfOperationSettings::kToolZoom);
    EXPECT_EQ(Seen(bfNotificationUpdateCursor), 1);
}

// A display pixel map whose pixel (x, y) is (x, y, 7) and whose image
// rectangle sits at (10, 5) in image coordinates.
void PaintAndShift(const XpSharedPtr<BfDocument>& document) {
    // The opening's development ends first, or its tile would paint over
    // this picture; the pixels are written under the render lock, as tiles
    // are.
    document->WaitForRequestedDevelops();
    // This second wait is needed because the first only sees a requested restart through to its
    // start; the development it began must also finish.
    document->WaitDevelop();
    document->LockWrite();
    XpSingleLock render(document->GetRenderLock());
    BfImage* image = document->GetImage(0);
    const XpSharedPtr<BfPixmap> display =
        image->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    ASSERT_TRUE(display);
    const XpPixmapBase* base = display->GetPixmapBase();
    for (long y = 0; y < base->GetHeight(); ++y)
        for (long x = 0; x < base->GetWidth(); ++x) {
            // Rows may be padded, so the row start comes from the row bytes and not from the
            // width. Each pixel takes 4 bytes.
            uint8_t* px = base->GetPlane(0)->data + y * base->GetPlane(0)->GetRowBytes() + x * 4;
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = 7;
            px[3] = 255;
        }
    const Rect full = image->GetRect(bfImageResolutionFull);
    // Moves the rectangle without changing its size. With a corner at (0, 0), a lookup that forgot
    // to subtract the corner would still pass.
    image->SetRect(bfImageResolutionFull, Rect(10, 5, 10 + full.Width(), 5 + full.Height()));
    document->UnlockWrite();
}

TEST_F(ControllerZoomTest, PixelInformationReadsThePixelAtTheOffsetFromTheImageCorner) {
    PaintAndShift(document);
    // The watcher has to be registered before the mouse point is posted, or the answer could be
    // delivered without it.
    PayloadObserver& seen = Watch(bfNotificationPixelInformation);
    // The image view's mouse point goes through the controller's observer.
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), bfNotificationMousePoint,
        XpSharedPtr<BfObject>(new BfPointImage(0, 13, 7)), false, true)));
    const auto* information = dynamic_cast<const BfPixelInformation*>(seen.WaitFirst().get());
    ASSERT_NE(information, nullptr);
    EXPECT_EQ(information->GetPoint().x, 13);
    EXPECT_EQ(information->GetPoint().y, 7);
    EXPECT_EQ(information->GetImagePosition().x, 3);
    EXPECT_EQ(information->GetImagePosition().y, 2);
    // The colour of pixel (3, 2), converted as every payload converts it.
    const BfPixelInformation expected(XpPointTemplate<long>(13, 7), XpPointTemplate<long>(3, 2),
                                      3, 2, 7, XpSharedPtr<BfDocumentObject>(document), 0,
                                      XpSizeTemplate<long>(48, 32));
    // The payload converts the raw values (3, 2, 7), so the check compares with a second payload
    // built from the same values and not with the raw numbers.
    EXPECT_EQ(information->GetRed(), expected.GetRed());
    EXPECT_EQ(information->GetGreen(), expected.GetGreen());
    EXPECT_EQ(information->GetBlue(), expected.GetBlue());
    EXPECT_EQ(information->GetSize().cx, 48);
}

TEST_F(ControllerZoomTest, PixelInformationOutsideTheImageIsSilent) {
    PaintAndShift(document);
    PayloadObserver& seen = Watch(bfNotificationPixelInformation);
    // The image covers x from 10 up to but not including 58, and y from 5 up to but not including
    // 37. The points miss it before the corner, left, above, right and below, the last two exactly
    // on the excluded edges.
    const XpPointTemplate<long> outside[] = {{-1, -1}, {9, 7}, {13, 4}, {58, 7}, {13, 37}};
    for (const XpPointTemplate<long>& point : outside)
        controller->UpdatePixelInformation(document, 0, point);
    // The last pixel: 57 - 10 is 47 and 36 - 5 is 31.
    controller->UpdatePixelInformation(document, 0, XpPointTemplate<long>(57, 36));
    // The last one is inside: the only payload.
    const auto* information = dynamic_cast<const BfPixelInformation*>(seen.WaitFirst().get());
    ASSERT_NE(information, nullptr);
    EXPECT_EQ(information->GetImagePosition().x, 47);
    EXPECT_EQ(information->GetImagePosition().y, 31);
    // Called only to let earlier notifications arrive; the returned count is not used. A payload
    // from one of the outside points would then show in the count below.
    Seen(0);
    EXPECT_EQ(seen.Count(), 1u);
}

TEST_F(ControllerZoomTest, PickPointPostsTheRectangleInStoredOrientation) {
    PayloadObserver& seen = Watch(bfNotificationAreaPicked);
    EXPECT_EQ(controller->PickPoint(document, Rect(60, 40, 61, 41)), int32_t(0x8000));
    // A quarter turn: the display is 32 x 48. A point near its top right lies
    // beyond x = 32 in the stored 48 x 32 picture, and still inside it.
    ASSERT_EQ(controller->Rotate(document, 1), 0);
    EXPECT_EQ(controller->PickPoint(document, Rect(5, 2, 6, 3)), 0);
    const auto* picked = dynamic_cast<const BfData<Rect>*>(seen.WaitFirst().get());
    ASSERT_NE(picked, nullptr);
    Rect stored(5, 2, 6, 3);
    // The display size after the turn, 32 by 48, is passed in and not the stored size, because the
    // rectangle is given in display coordinates.
    stored.ReverseRotateRect(1, 32, 48);
    EXPECT_EQ(picked->GetData(), stored);
    // Checks the test's own choice of point. It must lie beyond the display width of 32, or
    // limiting it by the wrong pair of sides would go unnoticed.
    EXPECT_GE(stored.left, 32);
    EXPECT_FALSE(seen.FirstWasBroadcast());
    controller->CloseDocument(document);
    EXPECT_EQ(controller->PickPoint(document, Rect(5, 2, 6, 3)), int32_t(0x8000));
}

TEST_F(ControllerZoomTest, AreaSelectionIsNotOffered) {
    EXPECT_EQ(controller->SelectArea(document, 0), int32_t(0x8000));
    EXPECT_EQ(controller->UnselectArea(document), int32_t(0x8000));
}

// The views reach the controller through their document control.
TEST_F(ControllerZoomTest, ViewControlAdapterForwardsToTheController) {
    BfViewDocumentControlAdapter adapter;
    IBfViewDocumentControl* control = BfGetViewDocumentControl();
    ASSERT_EQ(control, &adapter);
    Show(1.0, Rect(0, 0, 24, 16));

    control->SetViewRect(document, Rect(8, 8, 32, 24));
    EXPECT_EQ(settings->GetViewRect(), Rect(8, 8, 32, 24));
    // From 1.0 one step in gives 2.0 and one step out returns to 1.0, the same steps as without a
    // given point.
    control->ZoomInAt(document, 20, 16);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 2.0);
    control->ZoomOutAt(document, 20, 16);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 1.0);
    control->SetZoomAt(document, 0.5, 24, 16);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 0.5);

    PayloadObserver& picked = Watch(bfNotificationAreaPicked);
    control->PickPoint(document, Rect(3, 3, 4, 4));
    const auto* rect = dynamic_cast<const BfData<Rect>*>(picked.WaitFirst().get());
    ASSERT_NE(rect, nullptr);
    // The picture is not rotated here, so the rectangle arrives unchanged.
    EXPECT_EQ(rect->GetData(), Rect(3, 3, 4, 4));

    // The view interface has these calls, but the controller refuses area selection, so the
    // summary must stay without one.
    control->SelectArea(document, 0, Rect(1, 1, 5, 5));
    control->UnselectArea(document);
    EXPECT_FALSE(document->GetSummary()->HasSelection());
}

// The image view's mouse, through the installed adapter, lands in the
// controller: a zoom click, a scroll, a pointer move and a gray pick.
TEST_F(ControllerZoomTest, ImageViewMouseReachesTheController) {
    InstallAdapter();
    Show(1.0, Rect(0, 0, 24, 16));
    PayloadObserver& pixels = Watch(bfNotificationPixelInformation);
    PayloadObserver& picked = Watch(bfNotificationAreaPicked);
    // Released as its owner releases it: after any delivery to it has ended.
    BfViewImage* view = new BfViewImage();
    view->SetDocument(XpSharedPtr<BfDocumentObject>(document));
    // The flag chooses zooming in, one step from 1.0 to 2.0. The later view points are divided by
    // this ratio.
    view->ZoomRect(Rect(10, 10, 11, 11), true);
    EXPECT_DOUBLE_EQ(settings->GetZoomRatio(), 2.0);
    view->SetVisibleRect(Rect(4, 4, 20, 20));
    EXPECT_EQ(settings->GetViewRect(), Rect(4, 4, 20, 20));
    // At zoom 2 the view point (10, 6) is the image point (5, 3).
    view->NotifyMousePoint(XpPointTemplate<long>(10, 6));
    const auto* information = dynamic_cast<const BfPixelInformation*>(pixels.WaitFirst().get());
    EXPECT_NE(information, nullptr);
    // The null check is repeated as a condition because an ASSERT would leave the test at once,
    // and the view would not be detached and released at the end.
    if (information) {
        EXPECT_EQ(information->GetImagePosition().x, 5);
        EXPECT_EQ(information->GetImagePosition().y, 3);
    }
    view->PickPoint(XpPointTemplate<long>(10, 6));
    const auto* rect = dynamic_cast<const BfData<Rect>*>(picked.WaitFirst().get());
    EXPECT_NE(rect, nullptr);
    if (rect) {
        // The view point (10, 6) divided by 2 is (5, 3), and a pick of one point becomes a
        // rectangle one pixel wide and high.
        EXPECT_EQ(rect->GetData(), Rect(5, 3, 6, 4));
    }
    // The view lets go of the document before it is released, so it no longer holds a reference
    // when the fixture drops its own.
    view->SetDocument({});
    view->DetachAndRelease();
}

}  // namespace
