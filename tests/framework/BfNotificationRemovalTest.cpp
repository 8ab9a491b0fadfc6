// Removing an observer while a delivery thread may be inside it: once the
// removal returns, the observer may be destroyed.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotificationManager.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::RecordingObserver;

// The two flags make it asynchronous (false) and a broadcast (true), so Post returns while the
// observers are still being called.
XpSharedPtr<BfNotification> Event(int32_t code)
{
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, true));
}

TEST(BfNotificationRemovalTest, RemovalReturnsOnlyAfterTheCallUnderWay)
{
    // Both ways of removing must wait for the running call. Each round gets new gates, flags and a
    // new manager.
    for (bool fromAll : {true, false}) {
        SCOPED_TRACE(fromAll);
        OneShotGate inside, removing, proceed;
        std::atomic<bool> removed{false};
        std::atomic<bool> removedWhileInside{false};
        RecordingObserver blocker;
        blocker.SetHook([&](const XpSharedPtr<BfNotification>&) {
            inside.Open();
            proceed.Wait();
            // The hook's last act: a removal that returned while this call was still running could
            // have set the flag by now.
            removedWhileInside.store(removed.load());
        });
        BfNotificationManager manager;
        manager.AddObserver(&blocker, 0);
        manager.Post(Event(20002));
        inside.Wait();
        std::thread remover([&] {
            removing.Open();
            if (fromAll)
                manager.RemoveObserverFromAll(&blocker);
            else
                manager.RemoveObserver(&blocker, 0);  // its only registration
            removed.store(true);
        });
        // The hook is held until the remover thread is about to call, so that the removal meets a
        // delivery under way.
        removing.Wait();
        proceed.Open();
        remover.join();
        EXPECT_TRUE(removed.load());
        EXPECT_FALSE(removedWhileInside.load());
        EXPECT_EQ(blocker.Count(), 1);
        manager.Shutdown();
    }
}

TEST(BfNotificationRemovalTest, ObserverMayRemoveItselfDuringItsDelivery)
{
    RecordingObserver self, tail;
    BfNotificationManager manager;
    manager.AddObserver(&tail, 0);
    manager.AddObserver(&self, 0);
    // The removal runs inside the observer's own call, so it must not wait for that call to end.
    // The hook is set before the first Post, so the first delivery already finds it.
    self.SetHook([&](const XpSharedPtr<BfNotification>&) { manager.RemoveObserverFromAll(&self); });
    manager.Post(Event(20002));
    manager.Post(Event(20003));
    tail.WaitForCount(2);
    manager.Shutdown();
    EXPECT_EQ(self.Codes(), std::vector<int32_t>{20002});
}

TEST(BfNotificationRemovalTest, MainThreadRemovalRunsTheCallsTheObserverWaitsFor)
{
    BfSetMainThread();
    OneShotGate inside;
    RecordingObserver waiter;
    waiter.SetHook([&](const XpSharedPtr<BfNotification>&) {
        OneShotGate ran;
        BfPostMainThreadCall([&] { ran.Open(); });
        inside.Open();
        ran.Wait();  // only the main thread can open it
    });
    BfNotificationManager manager;
    manager.AddObserver(&waiter, 0);
    manager.Post(Event(20002));
    // The hook opens this gate after posting its main-thread call, so the call is already pending
    // when the removal begins.
    inside.Wait();
    manager.RemoveObserverFromAll(&waiter);  // must not deadlock
    EXPECT_EQ(waiter.Count(), 1);
    manager.Shutdown();
    BfResetMainThread();
}

TEST(BfNotificationRemovalTest, ObserversDeletedRightAfterRemovalAreNeverCalledAgain)
{
    // A flood of broadcasts while observers come and go; the address checker
    // reports a call into a deleted observer.
    BfNotificationManager manager;
    RecordingObserver tail;
    manager.AddObserver(&tail, 0);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        // At most 64 undelivered at a time, so the queue stays short.
        for (int n = 0; !stop.load(); ++n) {
            // At n = 100, with 100 events posted, this waits until tail has received 36 of them.
            if (n >= 64) tail.WaitForCount(n - 64);
            manager.Post(Event(20000 + n % 100));
        }
        // The flood uses codes 20000 to 20099, so 29999 cannot be mistaken for one of its events.
        manager.Post(Event(29999));
    });
    for (int i = 0; i < 300; ++i) {
        auto observer = std::make_unique<RecordingObserver>();
        manager.AddObserver(observer.get(), 0);
        // One delivery must have arrived before the removal, so the observer is known to be in
        // use; it is destroyed at the end of this round.
        observer->WaitForCount(1);
        if (i % 2 == 0)
            manager.RemoveObserverFromAll(observer.get());
        else
            manager.RemoveObserver(observer.get(), 0);
    }
    stop.store(true);
    poster.join();
    tail.WaitForCode(29999);
    manager.Shutdown();
}

}  // namespace
