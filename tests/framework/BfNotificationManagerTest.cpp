/*
 * Exercises the notification manager with deliveries that run on its own threads, so a test posts,
 * waits on an observer's count or a gate, and only then checks what was seen. The observer called
 * last usually serves as the marker: once it has counted a notification, the observers before it
 * have had their turn. Later tests hold a delivery open with a pair of gates, to catch the moment
 * between releasing an observer and deleting it. Observers on the stack must outlive the
 * deliveries, either by being declared before the manager or by a shutdown ahead of their
 * destruction.
 */
#include "framework/notify/BfNotificationManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::RecordingObserver;

// The notification carries neither a document object nor another object; the tests tell events
// apart by code alone.
XpSharedPtr<BfNotification> Event(int32_t code, bool broadcast = false)
{
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, broadcast));
}

using Gate = OneShotGate;

// Appends its name to a shared call log.
class OrderObserver : public IBfNotificationObserver {
public:
    // The log and its mutex are borrowed, so both must outlive the observer. They are shared
    // because the order across several observers is what gets checked.
    OrderObserver(std::string name, std::vector<std::string>* log, std::mutex* lock, bool handles)
        : m_name(std::move(name)), m_log(log), m_lock(lock), m_handles(handles)
    {
    }
    void OnNotification(XpSharedPtr<BfNotification> n) override
    {
        {
            // Logged before the handled mark is set, so the observer that ends a delivery still
            // appears in the log.
            std::lock_guard<std::mutex> lock(*m_lock);
            m_log->push_back(m_name);
        }
        if (m_handles) n->SetHandled(true);
    }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
    std::mutex* m_lock;
    bool m_handles;
};

// Signals its own destruction.
class DyingObserver : public RecordingObserver {
public:
    explicit DyingObserver(Gate* died) : m_died(died) {}
    // Opens before the base class is destroyed: an open gate means that deletion has begun. The
    // gate must outlive the observer.
    ~DyingObserver() override { m_died->Open(); }

private:
    Gate* m_died;
};

// B marks everything handled. Without broadcast, 20002 gives C, B and stops; with broadcast it
// goes on to A and `last`. The second post adds C, B, A either way, making five log entries in the
// first round and six in the second.
TEST(BfNotificationManagerTest, MostRecentFirstAndStopsAtTheHandler)
{
    for (const bool broadcast : {false, true}) {
        std::vector<std::string> log;
        std::mutex lock;
        OrderObserver a("A", &log, &lock, false), b("B", &log, &lock, true), c("C", &log, &lock, false);
        RecordingObserver last;  // registered first: called after everyone
        BfNotificationManager manager;
        manager.AddObserver(&last, 0);
        manager.AddObserver(&a, 0);
        manager.AddObserver(&b, 0);
        manager.AddObserver(&c, 0);
        manager.Post(Event(20002, broadcast));
        // In the first round 20002 never reaches `last`, so it cannot be waited for by itself.
        // This later broadcast does reach it, and by then the earlier post has been delivered.
        manager.Post(Event(20003, true));  // ends up at `last` in both rounds
        last.WaitForCount(broadcast ? 2 : 1);
        manager.Shutdown();
        std::lock_guard<std::mutex> guard(lock);
        if (broadcast)
            EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "A", "C", "B", "A"}));
        else
            EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "C", "B", "A"}));
        EXPECT_EQ(last.Codes(), broadcast ? (std::vector<int32_t>{20002, 20003}) : (std::vector<int32_t>{20003}));
    }
}

TEST(BfNotificationManagerTest, RegisteredTwiceIsCalledTwice)
{
    RecordingObserver twice, tail;
    BfNotificationManager manager;
    manager.AddObserver(&tail, 0);
    manager.AddObserver(&twice, 0);
    manager.AddObserver(&twice, 0);
    manager.Post(Event(20002, true));
    tail.WaitForCount(1);
    EXPECT_EQ(twice.Count(), 2);

    // One removal takes both occurrences out of the list but one registration stays counted.
    manager.RemoveObserver(&twice, 0);
    // Two registrations minus one removal leaves one counted, although the next post no longer
    // reaches the observer: its count stays at 2.
    EXPECT_TRUE(manager.IsRegistered(&twice));
    manager.Post(Event(20003, true));
    tail.WaitForCount(2);
    EXPECT_EQ(twice.Count(), 2);
    manager.RemoveObserver(&twice, 0);
    EXPECT_FALSE(manager.IsRegistered(&twice));
    manager.RemoveObserver(&twice, 0);  // not registered: nothing changes
    EXPECT_TRUE(manager.IsRegistered(&tail));
}

TEST(BfNotificationManagerTest, ObserversChangedDuringADelivery)
{
    RecordingObserver removed, added, tail;
    RecordingObserver changer;
    BfNotificationManager manager;
    manager.AddObserver(&tail, 0);
    manager.AddObserver(&removed, 0);
    manager.AddObserver(&changer, 0);
    // `changer` was registered last and so runs first, changing the list before `removed` has its
    // turn. The code check keeps the second post from adding `added` again.
    changer.SetHook([&](const XpSharedPtr<BfNotification>& n) {
        if (n->GetCode() != 20002) return;
        manager.RemoveObserverFromAll(&removed);
        manager.AddObserver(&added, 0);
    });
    manager.Post(Event(20002, true));
    manager.Post(Event(20003, true));
    tail.WaitForCount(2);
    manager.Shutdown();
    EXPECT_EQ(removed.Count(), 0);                                  // not called after its removal
    EXPECT_EQ(added.Codes(), std::vector<int32_t>{20003});          // only from the next delivery on
}

TEST(BfNotificationManagerTest, ReleaseWaitsForTheDeliveryOnTheOtherThread)
{
    Gate inside, proceed, died;
    RecordingObserver blocker;
    blocker.SetHook([&](const XpSharedPtr<BfNotification>&) {
        inside.Open();
        proceed.Wait();
    });
    auto* released = new DyingObserver(&died);
    BfNotificationManager manager;
    manager.AddObserver(&blocker, 0);
    // Registered under another number than `blocker`, so the blocked delivery is not one to this
    // observer, yet its deletion still has to wait.
    manager.AddObserver(released, 3);

    manager.Post(Event(20002, true));  // asynchronous thread: blocks in `blocker`
    inside.Wait();
    manager.ReleaseObserver(released);
    EXPECT_FALSE(died.IsOpen());  // a delivery runs: the deletion waits

    // Meanwhile the synchronous thread still delivers.
    RecordingObserver syncSide;
    manager.AddObserver(&syncSide, 3);
    auto warning = XpSharedPtr<BfNotification>(
        new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10002, XpSharedPtr<BfObject>()));
    manager.Post(warning);
    syncSide.WaitForCount(1);
    // The delivery of the warning does not trigger the deletion while the blocked one is still
    // running.
    EXPECT_FALSE(died.IsOpen());

    proceed.Open();
    died.Wait();  // deleted once the last delivery ended
    // `syncSide` is declared after the manager and destroyed before it, so the threads must have
    // ended by here.
    manager.Shutdown();
}

TEST(BfNotificationManagerTest, ReleaseInsideADeliveryDeletesAfterIt)
{
    Gate died;
    auto* victim = new DyingObserver(&died);
    RecordingObserver releaser, tail;
    BfNotificationManager manager;
    manager.AddObserver(&tail, 0);
    manager.AddObserver(victim, 0);
    manager.AddObserver(&releaser, 0);
    // Starts as true so that the test fails if the hook never runs.
    bool deletedDuringDelivery = true;
    releaser.SetHook([&](const XpSharedPtr<BfNotification>&) {
        manager.ReleaseObserver(victim);
        deletedDuringDelivery = died.IsOpen();
    });
    manager.Post(Event(20002, true));
    died.Wait();
    tail.WaitForCount(1);
    manager.Shutdown();
    EXPECT_FALSE(deletedDuringDelivery);
}

TEST(BfNotificationManagerTest, ReleaseWithoutDeliveryDeletesAtOnce)
{
    Gate died;
    BfNotificationManager manager;
    auto* observer = new DyingObserver(&died);
    manager.AddObserver(observer, 1);
    manager.ReleaseObserver(observer);
    // No wait is needed: the deletion happens inside the release call, on the calling thread.
    EXPECT_TRUE(died.IsOpen());
    manager.ReleaseObserver(nullptr);  // only unregistered
}

TEST(BfNotificationManagerTest, AfterStopDeliveryNothingIsDelivered)
{
    RecordingObserver observer;
    BfNotificationManager manager;
    manager.AddObserver(&observer, 0);
    // Registered under both numbers, so that either post would reach it if delivery were still on.
    manager.AddObserver(&observer, 3);
    manager.StopDelivery();
    manager.Post(Event(20002, true));
    auto warning = XpSharedPtr<BfNotification>(
        new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10002, XpSharedPtr<BfObject>()));
    static_cast<BfNotificationWarning*>(warning.get())->SetPromptType(bfPromptYes | bfPromptNo);
    manager.Post(warning);
    // Nobody will answer: the poster is not left waiting.
    EXPECT_EQ(warning->WaitForReply(-1), 0);
    // Of the two answers offered, Yes and No, the poster gets No.
    EXPECT_EQ(warning->GetReply(), bfPromptNo);
    manager.Shutdown();  // joins both threads
    EXPECT_EQ(observer.Count(), 0);
}

TEST(BfNotificationManagerTest, TerminatingSkipsObserversAndAnswersSafely)
{
    // Static so that the lambda below can read it without a capture.
    static std::atomic<bool> terminating{false};
    RecordingObserver observer;
    BfNotificationManager manager;
    manager.SetTerminatingQuery([] { return terminating.load(); });
    manager.AddObserver(&observer, 4);
    terminating = true;
    auto error = XpSharedPtr<BfNotification>(
        new BfNotificationError(XpSharedPtr<BfDocumentObject>(), 10002, XpSharedPtr<BfObject>()));
    manager.Post(error);
    EXPECT_EQ(error->WaitForReply(-1), 0);
    // No prompt type was set on this error, and the answer is Ok.
    EXPECT_EQ(error->GetReply(), bfPromptOk);
    manager.Shutdown();
    EXPECT_EQ(observer.Count(), 0);
    // The static outlives this test, so a repeated run in the same process would otherwise start
    // with it set.
    terminating = false;
}

TEST(BfNotificationManagerTest, PendingReleasesAreDeletedWithTheManager)
{
    Gate inside, proceed, died;
    RecordingObserver blocker;
    // Held by pointer so that the test can destroy the manager midway and look at the gate
    // afterwards.
    auto manager = std::make_unique<BfNotificationManager>();
    auto* observer = new DyingObserver(&died);
    manager->AddObserver(observer, 0);
    manager->AddObserver(&blocker, 0);
    blocker.SetHook([&](const XpSharedPtr<BfNotification>&) {
        inside.Open();
        proceed.Wait();
    });
    manager->Post(Event(20002));
    inside.Wait();
    manager->ReleaseObserver(observer);
    manager->StopDelivery();
    // The hook must be let go before the manager is destroyed, or its delivery would still be
    // waiting on the gate.
    proceed.Open();
    manager.reset();
    // Checked without waiting: the deletion must be over when the manager's destructor returns.
    EXPECT_TRUE(died.IsOpen());
}

}  // namespace
