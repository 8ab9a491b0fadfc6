// Calls for the main thread run from the Qt event loop: in order, also while a
// modal window runs, and the framework's calls also inside a main-thread wait
// for a reply, which runs none of the kit's own calls.

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtWidgets/QDialog>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotification.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"

using tavrin::uitest::SpinUntil;

namespace {

// Something to reply to: a synchronous notification nobody delivers.
XpSharedPtr<BfNotification> Waitable()
{
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), 10002,
                                                                  XpSharedPtr<BfObject>(), true, false));
}

TEST(KitMainThreadTest, WorkerCallsRunInOrderInsideANestedWaitForReply)
{
    BfSetMainThread();
    const XpSharedPtr<BfNotification> reply = Waitable();
    std::vector<int> order;          // main thread only
    std::atomic<bool> offMain{false};
    bool kitCallRan = false;
    int kitCallSawWaitReturned = -1;
    bool waitReturned = false;
    std::thread worker;

    QEventLoop loop;
    // The wait happens inside a call the event loop runs, as a window's code would.
    ASSERT_TRUE(KitPostToMainThread([&] {
        worker = std::thread([&] {
            for (int i = 0; i < 100; ++i)
                BfPostMainThreadCall([&, i] {
                    if (!KitIsMainThread()) offMain = true;
                    order.push_back(i);
                });
            // A window's call: it must wait for the event loop.
            KitPostToMainThread([&] {
                kitCallRan = true;
                kitCallSawWaitReturned = waitReturned ? 1 : 0;
                loop.quit();
            });
            BfPostMainThreadCall([reply] { reply->SetReply(7); });
        });
        EXPECT_EQ(reply->WaitForReply(-1), 0);
        waitReturned = true;
        EXPECT_EQ(order.size(), 100u);
        EXPECT_FALSE(kitCallRan);
    }));
    loop.exec();
    worker.join();
    EXPECT_EQ(reply->GetReply(), 7);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(offMain.load());
    EXPECT_EQ(kitCallSawWaitReturned, 1);
}

TEST(KitMainThreadTest, EachQueueKeepsItsOrderFromTheEventLoop)
{
    std::vector<int> framework;
    std::vector<int> kit;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            BfPostMainThreadCall([&framework, i] { framework.push_back(i); });
            KitPostToMainThread([&kit, i] { kit.push_back(i); });
        }
    });
    worker.join();
    ASSERT_TRUE(SpinUntil([&] { return framework.size() == 200 && kit.size() == 200; }));
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(framework[static_cast<size_t>(i)], i);
        EXPECT_EQ(kit[static_cast<size_t>(i)], i);
    }
}

TEST(KitMainThreadTest, CallsQueuedBehindAModalWindowRunWhileItIsUp)
{
    QDialog dialog;
    int code = 0;
    bool stopperRanInsideTheRun = false;
    bool done = false;
    // Both queued before either runs: the first runs the dialog, the second
    // must not wait for the dialog to end.
    KitPostToMainThread([&] {
        code = KitRunModal(&dialog);
        done = true;
    });
    BfPostMainThreadCall([&] {
        stopperRanInsideTheRun = KitIsModalUp();
        KitStopModal(42);
    });
    ASSERT_TRUE(SpinUntil([&] { return done; }));
    EXPECT_TRUE(stopperRanInsideTheRun);
    EXPECT_EQ(code, 42);
}

TEST(KitMainThreadTest, AGuardedCallIsDroppedWhenItsGuardIsGone)
{
    auto* guard = new QObject();
    bool guardedRan = false;
    bool afterRan = false;
    std::thread worker([&, pointer = QPointer<QObject>(guard)] {
        KitPostToMainThread(pointer, [&] { guardedRan = true; });
    });
    worker.join();
    delete guard;
    KitPostToMainThread([&] { afterRan = true; });
    ASSERT_TRUE(SpinUntil([&] { return afterRan; }));
    EXPECT_FALSE(guardedRan);
}

TEST(KitMainThreadTest, ChecksCountCallsOffTheMainThread)
{
    const int before = KitMainThreadViolations();
    KitCheckMainThread("on the main thread");
    EXPECT_EQ(KitMainThreadViolations(), before);
    std::thread([] { KitCheckMainThread("from a worker"); }).join();
    EXPECT_EQ(KitMainThreadViolations(), before + 1);
}

}  // namespace
