/*
 * Checks what a BfViewHistogram draws and when it asks its owner to redraw, for the edit window's
 * current document and for the active lightbox picture. A test sets FakeSources, sends the view a
 * notification, and compares a copy of its pixels with a picture from the reference code or with
 * plain white. RecordingPlug plays the owner and counts the redraw requests. The fixture keeps an
 * application alive around each test, since the view registers with the notification manager when
 * it is made.
 */
#include "document/view/BfViewHistogram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/app/BfApplication.h"
#include "platform/data/XpRegistry.h"
#include "tests/document/HistogramReference.h"
#include "tests/document/ViewTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::fixture::FakeApplicationParts;
using tavrin::fixture::FakeViewDocument;
using tavrin::fixture::RecordingPlug;
using tavrin::fixture::ReferenceCurve;
using tavrin::fixture::RgbaPicture;
using tavrin::fixture::TempFolder;

// The edit window's current document and the lightbox's active picture, as the
// test sets them.
class FakeSources final : public IBfViewHistogramSources {
public:
    // Installs itself as the one global source, and the destructor clears that pointer so that
    // nothing asks an object that is gone.
    FakeSources() { BfSetViewHistogramSources(this); }
    ~FakeSources() override { BfSetViewHistogramSources(nullptr); }

    XpSharedPtr<BfDocumentObject> GetCurrentDocument() override {
        // The view may ask from a delivery thread while a test sets the document, so both sides
        // take the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        return current;
    }
    bool GetActiveLightboxPicture(XpSharedPtr<BfPixmap>* picture,
                                  XpRectTemplate<long>* rect) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // When no lightbox picture is active, both outputs are left untouched and only the return
        // value counts.
        if (!lightboxActive) return false;
        *picture = lightboxPicture;
        *rect = lightboxRect;
        return true;
    }
    void SetCurrent(const XpSharedPtr<BfDocumentObject>& document) {
        std::lock_guard<std::mutex> lock(m_lock);
        current = document;
    }

    XpSharedPtr<BfDocumentObject> current;
    // The tests write this and the two fields below directly, on the same thread that then calls
    // OnNotification; only the current document has a locked setter.
    bool lightboxActive = false;
    XpSharedPtr<BfPixmap> lightboxPicture;
    XpRectTemplate<long> lightboxRect;

private:
    std::mutex m_lock;
};

// The preferences folder is set before the application is created and reset only after it is
// destroyed, so it is in place for the application's whole life.
class ViewHistogramTest : public ::testing::Test {
protected:
    void SetUp() override {
        XpSetPreferencesFolder(m_folder.Path().c_str());
        BfCreateApplication(&m_parts);
    }
    void TearDown() override {
        BfDestroyApplication();
        XpSetPreferencesFolder("");
    }

    TempFolder m_folder;
    FakeApplicationParts m_parts;
    FakeSources m_sources;
};

XpSharedPtr<BfNotification> Internal(const XpSharedPtr<BfDocumentObject>& sender, int32_t code) {
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, {}, false, false));
}

XpSharedPtr<BfNotification> Lightbox(int32_t code) {
    return XpSharedPtr<BfNotification>(
        new BfLightboxNotification(XpSharedPtr<BfDocumentObject>(), code, {}, false, true));
}

// Holds the image lock from reading the pixmap pointer to the end of the copy, so no drawing on
// another thread can change the pixels halfway. The result owns its bytes and can be compared once
// the lock is gone.
RgbaPicture Copy(const BfViewHistogram& view) {
    const std::unique_lock<std::mutex> lock = view.LockImage();
    const XpPixmapBase* pixmap = view.GetHistogramImage().GetPixmapCache()->GetPixmapBase();
    RgbaPicture picture{pixmap->GetWidth(), pixmap->GetHeight(), {}};
    picture.pixels.assign(pixmap->GetData(), pixmap->GetData() + pixmap->GetDataSize());
    return picture;
}

// Looks at each byte, alpha included. A picture without pixels counts as white too, so the image
// has to be created before this says anything.
bool IsWhite(const RgbaPicture& picture) {
    for (uint8_t byte : picture.pixels)
        if (byte != 255) return false;
    return true;
}

// The panel's curves for the histograms in drawing order; `channels` lists the
// order list from the front.
RgbaPicture Expected(long width, long height, const XpHistogram histograms[4],
                     const std::vector<int32_t>& channels) {
    // Indexed by channel number, not by position in the order.
    static constexpr uint8_t kColours[4][3] = {
        {255, 120, 120}, {120, 255, 120}, {120, 120, 255}, {120, 120, 120}};
    // Goes through the order backwards so that the front channel is drawn last and lies on top: 3,
    // 1, 2 is drawn as 2, 1, 3. A channel missing from the list is not drawn, which is how a
    // hidden one is expressed.
    std::vector<ReferenceCurve> curves;
    for (auto it = channels.rbegin(); it != channels.rend(); ++it)
        curves.push_back({&histograms[*it], kColours[*it][0], kColours[*it][1], kColours[*it][2]});
    return tavrin::fixture::ReferenceHistogramPicture(width, height, 3, curves);
}

// Gives the channels different curves, so a mix-up between them changes the picture. Bin 10, for
// example, is 580 % 500 = 80 in channel 0 and 1450 % 500 = 450 in channel 3.
void FillHistograms(XpHistogram* histograms) {
    for (int32_t channel = 0; channel < 4; ++channel)
        for (int i = 0; i < 256; ++i)
            histograms[channel].bins[i] = uint32_t((i * (channel + 2) * 29) % 500);
}

TEST_F(ViewHistogramTest, StartsWithThePanelsChannelsAndTurnsForTheLightbox) {
    auto* view = new BfViewHistogram;
    // The constructor registers the view; no test has to add it as an observer.
    EXPECT_TRUE(BfGetNotificationManager()->IsRegistered(view));
    EXPECT_FALSE(view->IsImageReady());
    EXPECT_EQ(view->GetImageBits(), nullptr);
    EXPECT_EQ(view->GetHistogramImage().GetFlags(), 3);
    std::vector<int32_t> order;
    for (const auto& entry : view->GetHistogramImage().GetOrder()) order.push_back(entry.channel);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));

    // This one call creates the image, switches the mode and brings channel 3 to the front, with
    // 0, 1 and 2 following in their old order.
    EXPECT_EQ(view->InitializeForLightbox(40, 20), 0);
    EXPECT_TRUE(view->IsLightboxMode());
    EXPECT_TRUE(view->IsImageReady());
    EXPECT_NE(view->GetImageBits(), nullptr);
    order.clear();
    for (const auto& entry : view->GetHistogramImage().GetOrder()) order.push_back(entry.channel);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 0, 1, 2}));

    view->DetachAndRelease();
    // The registration is checked only after the manager has let go of its pending observers.
    BfGetNotificationManager()->ReleasePendingObservers();
    EXPECT_FALSE(BfGetNotificationManager()->IsRegistered(view));
}

TEST_F(ViewHistogramTest, FollowsTheCurrentDocumentFromReadingToClosing) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    XpSharedPtr<FakeViewDocument> other(new FakeViewDocument);
    FillHistograms(document->histograms[0]);
    // The other document has counts as well, so a view that wrongly followed it would not stay
    // white.
    FillHistograms(other->histograms[0]);
    m_sources.SetCurrent(document);

    BfViewHistogram view;
    RecordingPlug panel(&view);
    ASSERT_EQ(view.CreateImage(70, 30), 0);

    // Reading another document finished: not the current one, ignored.
    XpSharedPtr<BfNotification> notification = Internal(other, 20001);
    view.OnNotification(notification);
    EXPECT_FALSE(notification->IsHandled());
    EXPECT_TRUE(IsWhite(Copy(view)));

    notification = Internal(document, 20001);
    view.OnNotification(notification);
    EXPECT_TRUE(notification->IsHandled());
    EXPECT_EQ(view.GetDocumentObject().get(), document.get());
    // The histograms must be read under the document's read lock, taken at least once.
    EXPECT_GE(document->readLocks.load(), 1);
    EXPECT_EQ(panel.Updates(), 1);
    XpHistogram shown[4];
    for (int32_t channel = 0; channel < 4; ++channel)
        shown[channel] = document->histograms[0][channel];
    EXPECT_EQ(Copy(view).pixels, Expected(70, 30, shown, {0, 1, 2, 3}).pixels);
    // The view hands nothing to its owner but redraw requests.
    EXPECT_TRUE(panel.Codes().empty());

    // Channel changes take effect at the owner's next update.
    view.SetChannelVisible(0, false);
    // The order 0, 1, 2, 3 becomes 3, 0, 1, 2, and without the hidden channel 0 it is drawn as 3,
    // 1, 2.
    view.BringChannelToFront(3);
    view.UpdateHistogram();
    EXPECT_EQ(Copy(view).pixels, Expected(70, 30, shown, {3, 1, 2}).pixels);

    // Another document closing changes nothing; this one's closing clears the
    // picture.
    notification = Internal(other, 20004);
    view.OnNotification(notification);
    EXPECT_FALSE(notification->IsHandled());
    EXPECT_FALSE(IsWhite(Copy(view)));
    notification = Internal(document, 20004);
    view.OnNotification(notification);
    EXPECT_TRUE(notification->IsHandled());
    EXPECT_TRUE(IsWhite(Copy(view)));
    // One request for the reading and one for the closing; the owner's own UpdateHistogram in
    // between adds none.
    EXPECT_EQ(panel.Updates(), 2);

    // Until the next document is read, updates draw nothing.
    view.UpdateHistogram();
    EXPECT_TRUE(IsWhite(Copy(view)));
}

// A document is read before its first develop has counted a pixel: the
// picture starts white and follows each new count of the histograms (the
// develop's refreshes and its end), without anyone pressing a channel button.
TEST_F(ViewHistogramTest, RedrawsWhenTheDocumentsHistogramsAreCountedAnew) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    XpSharedPtr<FakeViewDocument> other(new FakeViewDocument);
    FillHistograms(other->histograms[0]);
    m_sources.SetCurrent(document);

    BfViewHistogram view;
    RecordingPlug panel(&view);
    ASSERT_EQ(view.CreateImage(70, 30), 0);
    view.OnNotification(Internal(document, 20001));
    EXPECT_TRUE(IsWhite(Copy(view)));
    // Later checks count from here, so they do not depend on how many requests the reading made.
    const int updates = panel.Updates();

    FillHistograms(document->histograms[0]);
    XpHistogram counted[4];
    // Copied now, as the picture is compared with the counts in force when the notification
    // arrives.
    for (int32_t channel = 0; channel < 4; ++channel) counted[channel] = document->histograms[0][channel];
    // Another document's new counts change nothing here.
    XpSharedPtr<BfNotification> notification = Internal(other, 20070);
    view.OnNotification(notification);
    EXPECT_TRUE(IsWhite(Copy(view)));
    EXPECT_EQ(panel.Updates(), updates);

    notification = Internal(document, 20070);
    view.OnNotification(notification);
    EXPECT_EQ(Copy(view).pixels, Expected(70, 30, counted, {0, 1, 2, 3}).pixels);
    EXPECT_EQ(panel.Updates(), updates + 1);
    // The document's other histograms (the tone curve's) hear it as well.
    EXPECT_FALSE(notification->IsHandled());

    // Closed, the document's late counts leave the picture empty.
    view.OnNotification(Internal(document, 20004));
    EXPECT_TRUE(IsWhite(Copy(view)));
    // The document is still what the sources call current; having been closed is what must keep
    // the view from drawing it again.
    view.OnNotification(Internal(document, 20070));
    EXPECT_TRUE(IsWhite(Copy(view)));
}

TEST_F(ViewHistogramTest, WithoutSourcesNoDocumentIsCurrent) {
    // Takes away the sources the fixture installed. With nobody to name a current document, the
    // event of a document full of counts is ignored and left unhandled.
    BfSetViewHistogramSources(nullptr);
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    FillHistograms(document->histograms[0]);
    BfViewHistogram view;
    ASSERT_EQ(view.CreateImage(20, 10), 0);
    const XpSharedPtr<BfNotification> notification = Internal(document, 20001);
    view.OnNotification(notification);
    EXPECT_FALSE(notification->IsHandled());
    EXPECT_TRUE(IsWhite(Copy(view)));
    // Puts the fixture's sources back so that the test ends in the state SetUp left.
    BfSetViewHistogramSources(&m_sources);
}

TEST_F(ViewHistogramTest, InTheLightboxFollowsTheActivePicture) {
    // The lightbox document's picture: the test photograph; the histogram covers
    // its lower half.
    const RgbaPicture photograph = tavrin::fixture::HistogramTestPhotograph();
    XpSharedPtr<BfPixmap> picture(new BfPixmapCache(bfPixmapTypeDisplay));
    ASSERT_EQ(picture->Create(photograph.width, photograph.height), 0);
    // Copied as one block, which relies on the pixmap's rows following each other without gaps, as
    // they do in the photograph.
    std::memcpy(picture->GetPixmapBase()->GetData(), photograph.pixels.data(),
                photograph.pixels.size());
    const XpRectTemplate<long> rect(0, photograph.height / 2, photograph.width, photograph.height);
    RgbaPicture lowerHalf{photograph.width, photograph.height / 2, {}};
    // Half of the bytes is the start of row height / 2 only when the height is even; a photograph
    // with an odd height would be cut in the middle of a row.
    lowerHalf.pixels.assign(photograph.pixels.begin() + long(photograph.pixels.size() / 2),
                            photograph.pixels.end());
    XpHistogram counted[4];
    // Counted by the reference code from the lower half alone, so a view that ignored the
    // rectangle and counted the whole picture would draw other curves.
    tavrin::fixture::ReferenceHistograms(lowerHalf, counted);

    BfChangeViewMode(2);
    BfViewHistogram view;
    RecordingPlug panel(&view);
    ASSERT_EQ(view.InitializeForLightbox(90, 40), 0);

    // The edit window's events no longer count.
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    FillHistograms(document->histograms[0]);
    m_sources.SetCurrent(document);
    // The document is current and has counts, so it would be drawn if the view still listened to
    // the edit window. White and no redraw request show that it does not.
    view.OnNotification(Internal(document, 20001));
    EXPECT_TRUE(IsWhite(Copy(view)));
    EXPECT_EQ(panel.Updates(), 0);

    m_sources.lightboxActive = true;
    m_sources.lightboxPicture = picture;
    m_sources.lightboxRect = rect;
    for (const int32_t code : {22005, 22014}) {
        // A new image for each code, so that the second cannot pass on what was drawn for the
        // first.
        view.CreateImage(90, 40);
        const int updates = panel.Updates();
        view.OnNotification(Lightbox(code));
        EXPECT_EQ(Copy(view).pixels, Expected(90, 40, counted, {3, 0, 1, 2}).pixels) << code;
        EXPECT_EQ(panel.Updates(), updates + 1) << code;
    }

    // An active document whose picture has no pixels yet leaves the picture
    // alone.
    m_sources.lightboxPicture = XpSharedPtr<BfPixmap>(new BfPixmapCache(bfPixmapTypeDisplay));
    view.OnNotification(Lightbox(22014));
    EXPECT_FALSE(IsWhite(Copy(view)));

    // No active document: cleared, without a redraw request.
    m_sources.lightboxActive = false;
    // Taken anew, because the notifications above may have asked for redraws.
    const int updates = panel.Updates();
    view.OnNotification(Lightbox(22005));
    EXPECT_TRUE(IsWhite(Copy(view)));
    EXPECT_EQ(panel.Updates(), updates);

    // Asks for a redraw even though no lightbox document is active.
    view.OnNotification(Lightbox(22009));
    EXPECT_EQ(panel.Updates(), updates + 1);
}

// Reading finishes on a delivery thread while the owner copies the picture on
// its own.
TEST_F(ViewHistogramTest, DrawsOnTheDeliveryThreadWhileTheOwnerCopies) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    FillHistograms(document->histograms[0]);
    m_sources.SetCurrent(document);
    auto* view = new BfViewHistogram;
    {
        // The inner block ends the panel's life before the view is released, so the panel never
        // outlives the view it was built on.
        RecordingPlug panel(view);
        ASSERT_EQ(view->CreateImage(80, 30), 0);
        std::atomic<bool> done{false};
        std::thread owner([&] {
            while (!done.load()) {
                const RgbaPicture copy = Copy(*view);
                // A complete picture each time: 80 * 30 pixels of 4 bytes make 9600.
                EXPECT_EQ(copy.pixels.size(), size_t(80 * 30 * 4));
                std::this_thread::yield();
            }
        });
        for (int round = 1; round <= 20; ++round) {
            BfPostNotification(Internal(document, 20001));
            // The count adds up over the rounds, so round 3 waits for the third request. Waiting
            // before the next post makes every one of the 20 notifications lead to a drawing.
            panel.WaitForUpdates(round);
        }
        done = true;
        // The copying thread uses the view and the flag by reference, so it has to finish before
        // the block closes and the view is released.
        owner.join();
        XpHistogram shown[4];
        for (int32_t channel = 0; channel < 4; ++channel)
            shown[channel] = document->histograms[0][channel];
        EXPECT_EQ(Copy(*view).pixels, Expected(80, 30, shown, {0, 1, 2, 3}).pixels);
    }
    view->DetachAndRelease();
}

}  // namespace
