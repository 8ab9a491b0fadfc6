/*
 * Drives the controller that turns rating and label changes into a short message and hides it
 * again after a while. A notification is posted, the controller sets its text and passes a
 * notification on through a callback, and MessageView records what a view would see at that
 * moment. The tests wait on the number of recorded entries and on the number of sleeps the timer
 * has begun, so they do not depend on thread timing. A manual clock lets the three seconds pass
 * without real waiting.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/core/BcClock.h"
#include "browser/labels/BcRateLabelController.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "tests/browser/FolderTestSupport.h"

namespace {

// The floating message view as the controller sees it: what reaches it
// through the plug, and the message it would show at that moment.
class MessageView {
public:
    // One delivery, sampled when it arrives, so that later changes in the controller do not alter
    // what a test compares.
    struct Seen {
        int32_t code;
        bool hasPayload;
        std::string message;
        bool showing;
    };

    explicit MessageView(BcRateLabelController* controller) : m_controller(controller)
    {
        // The controller is given this object as context, so the view has to unhook itself before
        // it goes. The destructor does that through the same pointer, which means the controller
        // must outlive the view.
        controller->SetCallbacks(&MessageView::Post, nullptr, this);
    }
    ~MessageView() { m_controller->SetCallbacks(nullptr, nullptr, nullptr); }

    void WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Entries are not cleared between waits, so the count covers the view's whole life; having
        // more than asked for also ends the wait.
        m_changed.wait(lock, [&] { return m_seen.size() >= count; });
    }
    std::vector<Seen> SeenSoFar()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }

private:
    static bool Post(XpSharedPtr<BfNotification>* notification, void* context)
    {
        auto* view = static_cast<MessageView*>(context);
        // The controller is asked before the lock is taken, so its methods are not called while
        // m_lock is held.
        Seen seen{(*notification)->GetCode(), (*notification)->GetData().get() != nullptr,
                  view->m_controller->GetMessage().GetBuffer(), view->m_controller->IsShowing()};
        std::lock_guard<std::mutex> lock(view->m_lock);
        view->m_seen.push_back(seen);
        view->m_changed.notify_all();
        return true;
    }

    BcRateLabelController* m_controller;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

class RateLabelControllerTest : public tavrin::browsertest::ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // The manual clock goes in before the controller exists, so no timer of the controller can
        // start on the real one.
        BcSetClock(&clock);
        controller = std::make_unique<BcRateLabelController>();
        view = std::make_unique<MessageView>(controller.get());
    }
    void TearDown() override
    {
        // The reverse of the order in SetUp: the view's destructor still calls the controller, and
        // the clock is taken out once the controller is gone.
        view.reset();
        controller.reset();
        BcSetClock(nullptr);
        ApplicationFixture::TearDown();
    }

    BcManualClock clock;
    std::unique_ptr<BcRateLabelController> controller;
    std::unique_ptr<MessageView> view;
};

TEST_F(RateLabelControllerTest, EachChangeGetsItsText)
{
    const struct {
        int32_t code;
        int32_t value;
        int32_t isSet;
        const char* message;
    } cases[] = {
        {bfNotificationRatingSet, 3, 0, "Rating: 3"},
        {bfNotificationRatingSet, 0, 0, "Rating removed"},
        {bfNotificationLabelSet, 0, 1, "Red label set"},
        {bfNotificationLabelSet, 1, 0, "Yellow label removed"},
        {bfNotificationLabelSet, 2, 1, "Green label set"},
        {bfNotificationLabelSet, 3, 0, "Blue label removed"},
        {bfNotificationLabelSet, -1, 0, "All labels removed"},
        {bfNotificationLabelSet, 7, 1, ""},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        BcPostRateLabelNotification(c.code, c.value, c.isSet);
        // Waiting for each delivery before the next post ties back() to the current case. Label 7
        // in the last case has no colour and gives an empty text, yet the controller still counts
        // as showing.
        view->WaitForCount(++count);
        const MessageView::Seen seen = view->SeenSoFar().back();
        EXPECT_EQ(seen.code, c.code);
        EXPECT_EQ(seen.message, c.message) << c.code << " " << c.value << " " << c.isSet;
        EXPECT_TRUE(seen.showing);
    }
}

TEST_F(RateLabelControllerTest, TheMessageStaysThreeSecondsAfterTheLastChange)
{
    BcPostRateLabelNotification(bfNotificationRatingSet, 2, 0);
    view->WaitForCount(1);
    // Two seconds pass.
    int64_t sleeps = 0;
    for (int tick = 0; tick < 40; ++tick) {
        // The clock moves on once the timer has begun its sleep, so each advance ends exactly one
        // tick. As 40 ticks make two seconds, one tick is 50 ms.
        clock.WaitForSleepsBegun(++sleeps);
        clock.Advance(BcRateLabelController::kTickMs);
    }
    // The second change comes while the timer sleeps its 41st tick.
    clock.WaitForSleepsBegun(++sleeps);
    BcPostRateLabelNotification(bfNotificationLabelSet, 0, 1);
    view->WaitForCount(2);
    EXPECT_EQ(view->SeenSoFar().back().message, "Red label set");

    // The tick under way, then the full three seconds again.
    clock.Advance(BcRateLabelController::kTickMs);
    for (int tick = 0; tick < BcRateLabelController::kTicks; ++tick) {
        clock.WaitForSleepsBegun(++sleeps);
        EXPECT_TRUE(controller->IsShowing()) << tick;
        clock.Advance(BcRateLabelController::kTickMs);
    }
    view->WaitForCount(3);
    const MessageView::Seen hidden = view->SeenSoFar().back();
    // Hiding is announced with the rating code but without a payload; the missing data is what
    // tells it from a real rating change.
    EXPECT_EQ(hidden.code, bfNotificationRatingSet);
    EXPECT_FALSE(hidden.hasPayload);
    EXPECT_FALSE(hidden.showing);
    // The timer has stopped instead of sleeping on: 41 sleeps were begun up to the second change
    // and kTicks after it, and none since.
    EXPECT_EQ(clock.SleepsBegun(), sleeps);

    // A later change starts a new timer.
    BcPostRateLabelNotification(bfNotificationRatingSet, 5, 0);
    view->WaitForCount(4);
    EXPECT_TRUE(controller->IsShowing());
    clock.WaitForSleepsBegun(sleeps + 1);
}

TEST_F(RateLabelControllerTest, OtherNotificationsAndBarePayloadsChangeNothing)
{
    // The first has the right code but no payload, the second a code that is neither rating nor
    // label.
    BfPostNotification(XpSharedPtr<BfNotification>(new BfRateLabelNotification(
        XpSharedPtr<BfDocumentObject>(), bfNotificationRatingSet, XpSharedPtr<BfObject>(), false, true)));
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationDocumentChanged, XpSharedPtr<BfObject>(), false, true)));
    // A valid change gives the test something to wait for. An entry from either earlier
    // notification would make the size differ from 1 or put another message first.
    BcPostRateLabelNotification(bfNotificationRatingSet, 1, 0);
    view->WaitForCount(1);
    EXPECT_EQ(view->SeenSoFar().size(), 1u);
    EXPECT_EQ(view->SeenSoFar()[0].message, "Rating: 1");
}

} // namespace
