// Modal runs and the kit clock.

#include <gtest/gtest.h>

#include <QtWidgets/QDialog>

#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"

using tavrin::uitest::SpinUntil;

namespace {

// Modal runs are driven from inside: each test posts a callback to the main thread first, because
// KitRunModal returns only when its run has ended. The clock tests install a KitTestClock through
// their fixture, so time stands still until a test calls Advance, and timers fire within that
// call. The last test installs no clock and waits on the event loop instead.
TEST(KitModalTest, RunsNestAndEachStopEndsTheInnermost)
{
    QDialog outer;
    QDialog inner;
    int innerCode = 0;
    std::vector<bool> upDuring;
    EXPECT_FALSE(KitIsModalUp());
    KitPostToMainThread([&] {
        upDuring.push_back(KitModalWindow() == &outer);
        KitPostToMainThread([&] {
            upDuring.push_back(KitModalWindow() == &inner);
            // Posted before the inner run starts, so it executes inside that run and its code 2
            // goes to inner, not to outer.
            KitStopModal(2);
        });
        // Blocks within outer's callback until the nested stop; the lines after it then see outer
        // as the modal window again.
        innerCode = KitRunModal(&inner);
        upDuring.push_back(KitModalWindow() == &outer && !inner.isVisible());
        KitStopModal(1);
    });
    EXPECT_EQ(KitRunModal(&outer), 1);
    EXPECT_EQ(innerCode, 2);
    EXPECT_EQ(upDuring, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(KitIsModalUp());
    EXPECT_FALSE(outer.isVisible());
    EXPECT_EQ(outer.windowModality(), Qt::NonModal);
}

TEST(KitModalTest, AWindowClosedOrDestroyedWithoutAStopAbortsItsRun)
{
    QDialog closed;
    KitPostToMainThread([&] { closed.close(); });
    EXPECT_EQ(KitRunModal(&closed), kKitModalAborted);

    auto* destroyed = new QDialog();
    KitPostToMainThread([destroyed] { delete destroyed; });
    EXPECT_EQ(KitRunModal(destroyed), kKitModalAborted);

    // A stop with no run under way changes nothing.
    KitStopModal(5);
    EXPECT_FALSE(KitIsModalUp());
}

class KitClockTest : public ::testing::Test {
protected:
    void SetUp() override { KitSetClock(&clock); }
    // Uninstalls the clock while the fixture member it points to still exists.
    void TearDown() override { KitSetClock(nullptr); }
    KitTestClock clock;
};

TEST_F(KitClockTest, DueTimersFireInTimeOrderAtTheirOwnTime)
{
    std::vector<std::pair<char, int64_t>> fired;
    KitTimer late([&] { fired.push_back({'c', clock.NowMs()}); });
    KitTimer early([&] { fired.push_back({'a', clock.NowMs()}); });
    KitTimer same([&] { fired.push_back({'b', clock.NowMs()}); });
    late.Start(300);
    early.Start(100);
    same.Start(100);
    clock.Advance(99);
    EXPECT_TRUE(fired.empty());
    // One step from 99 to 399 passes both due times; the handlers still read 100 and 300 from the
    // clock, not 399.
    clock.Advance(300);
    EXPECT_EQ(fired, (std::vector<std::pair<char, int64_t>>{{'a', 100}, {'b', 100}, {'c', 300}}));
    EXPECT_EQ(clock.NowMs(), 399);
    EXPECT_FALSE(early.IsActive());
}

TEST_F(KitClockTest, RestartingDebouncesAndStoppingOrDestroyingCancels)
{
    int fired = 0;
    KitTimer debounce([&] { ++fired; });
    // A drag that moves every 100 ms: a 300 ms debounce fires once, after the last move.
    for (int move = 0; move < 5; ++move) {
        debounce.Start(300);
        clock.Advance(100);
    }
    EXPECT_EQ(fired, 0);
    // The last Start came at 400, so the timer is due at 700; the loop left the clock at 500.
    clock.Advance(200);
    EXPECT_EQ(fired, 1);

    debounce.Start(10);
    debounce.Stop();
    {
        KitTimer gone([&] { ++fired; });
        gone.Start(10);
    }
    clock.Advance(100);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.PendingCount(), 0);
}

TEST_F(KitClockTest, ARepeatingTimerFiresEachIntervalUntilStoppedFromItsHandler)
{
    std::vector<int64_t> at;
    // The handler has to stop its own timer, so it reaches it through a pointer set after
    // construction and before Start.
    KitTimer* self = nullptr;
    KitTimer fade([&] {
        at.push_back(clock.NowMs());
        if (at.size() == 3) self->Stop();
    });
    self = &fade;
    fade.Start(40, true);
    // Leaves room for 25 firings of 40 ms; the stop made during the third also cancels those due
    // later in this same Advance.
    clock.Advance(1000);
    EXPECT_EQ(at, (std::vector<int64_t>{40, 80, 120}));
}

TEST(KitRealClockTest, ATimerFiresFromTheEventLoop)
{
    bool fired = false;
    KitTimer timer([&] { fired = true; });
    timer.Start(1);
    EXPECT_TRUE(SpinUntil([&] { return fired; }));
    EXPECT_FALSE(timer.IsActive());
}

}  // namespace
