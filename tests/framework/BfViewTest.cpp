/*
 * Exercises BfView: which notifications it passes to its plugged callback, when it is registered
 * as an observer, and what detaching or unplugging does while a delivery is under way. Tests call
 * OnNotification directly when they want the result at once, and BfPostNotification when the
 * delivery has to run on another thread. Gates then fix the order of events between that thread
 * and the test. Views made with new are given up through DetachAndRelease, and their deletion may
 * come later on the delivering thread.
 */
#include "framework/app/BfView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/notify/BfMainThread.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::FakeDocument;
using tavrin::fixture::FakeOtherSender;
using tavrin::fixture::RecordingObserver;

// Stands in for a user interface: its address is the callback context, and Post appends each code
// it receives. Post returns true, which the view turns into the notification's handled mark.
struct Forwarded {
    std::mutex lock;
    std::vector<int32_t> codes;
    static bool Post(XpSharedPtr<BfNotification>* n, void* context)
    {
        auto* self = static_cast<Forwarded*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->codes.push_back((*n)->GetCode());
        return true;
    }
    // Returns a copy made under the lock, so the caller can compare it while deliveries go on.
    std::vector<int32_t> Codes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return codes;
    }
};

XpSharedPtr<BfNotification> From(const XpSharedPtr<BfDocumentObject>& sender, int32_t code)
{
    return XpSharedPtr<BfNotification>(
        new BfNotificationInternal(sender, code, XpSharedPtr<BfObject>(), false, true));
}

using Gate = OneShotGate;

// A view that counts its deliveries and opens a gate when destroyed, so a test can wait for a
// deletion that happens on another thread.
class DyingView : public BfView {
public:
    DyingView(Gate* died, std::atomic<int>* calls, bool registerObserver = true)
        : BfView(false), m_died(died), m_calls(calls)
    {
        // The base is built with false and registration is done here, once the members are set and
        // the override is in place. Otherwise a delivery on another thread could reach a
        // half-built view.
        if (registerObserver) RegisterObserver();
    }
    ~DyingView() override
    {
        // Comes first, while the object is still whole, and the gate opens last. The gate belongs
        // to the test and must outlive the view.
        UnregisterObserver();
        m_died->Open();
    }
    void OnNotification(XpSharedPtr<BfNotification> n) override
    {
        ++*m_calls;
        BfView::OnNotification(n);
    }

private:
    Gate* m_died;
    std::atomic<int>* m_calls;
};

class BfViewTest : public ::testing::Test {
protected:
    // Each test gets its own application. A test's locals are destroyed before TearDown, so views
    // on the stack go while the application still exists.
    void SetUp() override { BfCreateApplication(nullptr); }
    void TearDown() override { BfDestroyApplication(); }
};

TEST_F(BfViewTest, PassesOnWhatConcernsItsDocument)
{
    XpSharedPtr<BfDocumentObject> a(new FakeDocument), b(new FakeDocument), other(new FakeOtherSender);
    BfView view(false);
    Forwarded ui;
    view.SetCallbacks(&Forwarded::Post, nullptr, &ui);

    // Without a document every document sender is ignored.
    auto fromA = From(a, 1);
    view.OnNotification(fromA);
    EXPECT_FALSE(fromA->IsHandled());

    view.SetDocument(a);
    EXPECT_EQ(view.GetDocument<FakeDocument>().get(), a.get());
    const struct {
        XpSharedPtr<BfDocumentObject> sender;
        int32_t code;
        bool passed;
    } cases[] = {{a, 2, true}, {b, 3, false}, {XpSharedPtr<BfDocumentObject>(), 4, true}, {other, 5, true}};
    // With a as the document, its own notification passes, as do one without a sender and one from
    // a sender that is not a document; only the one from document b is dropped.
    for (const auto& c : cases) {
        auto n = From(c.sender, c.code);
        view.OnNotification(n);
        EXPECT_EQ(n->IsHandled(), c.passed) << c.code;
    }
    // Browser-side kinds never concern a document.
    auto lightbox = XpSharedPtr<BfNotification>(
        new BfLightboxNotification(b, 6, XpSharedPtr<BfObject>(), false, true));
    view.OnNotification(lightbox);
    EXPECT_TRUE(lightbox->IsHandled());
    // Code 1 came before a document was set and code 3 from the wrong document, so both are
    // absent. Code 6 is present although b sent it.
    EXPECT_EQ(ui.Codes(), (std::vector<int32_t>{2, 4, 5, 6}));

    // Unplugged: nothing is passed on and nothing is marked handled.
    view.SetCallbacks(nullptr, nullptr, nullptr);
    auto unplugged = From(a, 7);
    view.OnNotification(unplugged);
    EXPECT_FALSE(unplugged->IsHandled());
}

TEST_F(BfViewTest, RegistrationFollowsTheConstructorArgument)
{
    RecordingObserver tail;
    BfGetNotificationManager()->AddObserver(&tail, 0);  // before the views: called after them
    std::atomic<int> registeredCalls{0}, silentCalls{0};
    Gate died1, died2;
    auto* registered = new DyingView(&died1, &registeredCalls);
    auto* silent = new DyingView(&died2, &silentCalls, false);
    EXPECT_TRUE(BfGetNotificationManager()->IsRegistered(registered));
    EXPECT_FALSE(BfGetNotificationManager()->IsRegistered(silent));
    BfPostNotification(From(XpSharedPtr<BfDocumentObject>(), 20002));
    // The tail is called last, so once it has its notification the views have had their turn and
    // the counters can be read.
    tail.WaitForCount(1);
    EXPECT_EQ(registeredCalls, 1);
    EXPECT_EQ(silentCalls, 0);
    BfGetNotificationManager()->RemoveObserverFromAll(&tail);
    // Unregisters the view at once, although its deletion may have to wait for a delivery.
    registered->DetachAndRelease();
    EXPECT_FALSE(BfGetNotificationManager()->IsRegistered(registered));
    silent->DetachAndRelease();
    // Deleted now, or once the delivery still going on to the application has ended.
    died1.Wait();
    died2.Wait();
}

TEST_F(BfViewTest, DetachAndReleaseDuringADelivery)
{
    Gate inside, proceed, died;
    std::atomic<int> calls{0};
    auto* view = new DyingView(&died, &calls);
    RecordingObserver blocker, tail;
    BfNotificationManager* manager = BfGetNotificationManager();
    manager->AddObserver(&tail, 0);
    // Registered after the view: called before it.
    manager->AddObserver(&blocker, 0);
    // Holds the delivering thread inside the blocker, before the view's turn, until the test opens
    // proceed.
    blocker.SetHook([&](const XpSharedPtr<BfNotification>&) {
        inside.Open();
        proceed.Wait();
    });
    BfPostNotification(From(XpSharedPtr<BfDocumentObject>(), 20002));
    inside.Wait();
    // Returns while the delivery is still held; the view leaves the list now but must not be
    // deleted yet.
    view->DetachAndRelease();
    EXPECT_FALSE(died.IsOpen());
    proceed.Open();
    died.Wait();
    tail.WaitForCount(1);
    EXPECT_EQ(calls, 0);  // released before its turn came: not called
    manager->RemoveObserverFromAll(&blocker);
    manager->RemoveObserverFromAll(&tail);
}

// A callback that reports its entry, blocks until told to go on, and sets finished as its last
// step before returning.
struct SlowPlug {
    Gate entered, proceed;
    std::atomic<bool> finished{false};
    static bool Post(XpSharedPtr<BfNotification>*, void* context)
    {
        auto* self = static_cast<SlowPlug*>(context);
        self->entered.Open();
        self->proceed.Wait();
        self->finished = true;
        return true;
    }
};

TEST_F(BfViewTest, UnpluggingWaitsForTheCallbackUnderWay)
{
    SlowPlug slow;
    BfView view(false);
    view.SetCallbacks(&SlowPlug::Post, nullptr, &slow);
    std::thread delivery([&] { view.OnNotification(From(XpSharedPtr<BfDocumentObject>(), 1)); });
    slow.entered.Wait();
    bool finishedWhenUnplugged = false;
    // Runs on its own thread because SetCallbacks blocks while the callback is held, and this
    // thread must stay free to open proceed.
    std::thread unplug([&] {
        view.SetCallbacks(nullptr, nullptr, nullptr);
        // Read right after SetCallbacks returns: false would mean the view let go while the
        // callback was still using its context. This holds whether the callback ends before or
        // after unplugging begins.
        finishedWhenUnplugged = slow.finished;
    });
    slow.proceed.Open();
    unplug.join();
    delivery.join();
    EXPECT_TRUE(finishedWhenUnplugged);
    EXPECT_FALSE(view.IsPlugged());
}

// A user interface whose callback needs the main thread, as a window or a
// dialog does: it queues a main-thread call and waits for it.
struct MainThreadPlug {
    Gate entered;
    // Shared with the queued call, so the gate survives even if the callback gives up and the plug
    // is destroyed first.
    std::shared_ptr<Gate> ran = std::make_shared<Gate>();
    std::atomic<bool> gaveUp{false};
    static bool Post(XpSharedPtr<BfNotification>*, void* context)
    {
        auto* self = static_cast<MainThreadPlug*>(context);
        // Opened before the call is queued, so the main thread may already be unplugging when the
        // call arrives and must pick it up while it waits.
        self->entered.Open();
        BfPostMainThreadCall([ran = self->ran] { ran->Open(); });
        // Bounded only so that a main thread that never runs the call fails
        // the test instead of hanging it.
        if (!self->ran->WaitFor(std::chrono::seconds(60))) self->gaveUp = true;
        return true;
    }
};

TEST_F(BfViewTest, UnpluggingOnTheMainThreadRunsTheCallsTheCallbackWaitsFor)
{
    MainThreadPlug plug;
    // Built with true, so the view registers itself and the posted notification reaches it.
    auto* view = new BfView(true);
    view->SetCallbacks(&MainThreadPlug::Post, nullptr, &plug);
    BfPostNotification(From(XpSharedPtr<BfDocumentObject>(), 20002));
    plug.entered.Wait();
    // The plug is on this stack, so the callback has to be over when this returns.
    view->DetachAndRelease();  // unplugs here, on the main thread
    EXPECT_FALSE(plug.gaveUp.load());
}

struct CountingPlug {
    std::atomic<int> posts{0};
    std::atomic<int> updates{0};
    static bool Post(XpSharedPtr<BfNotification>*, void* context)
    {
        ++static_cast<CountingPlug*>(context)->posts;
        return true;
    }
    static void Update(void* context) { ++static_cast<CountingPlug*>(context)->updates; }
};

// The first round shows that both callbacks work. After SetTerminating the callbacks are still
// set, yet UpdateUI does nothing and PostNotification returns false, so both counts stay at 1.
TEST_F(BfViewTest, TerminatingPlugBehavesAsUnplugged)
{
    CountingPlug counts;
    BfView view(false);
    view.SetCallbacks(&CountingPlug::Post, &CountingPlug::Update, &counts);
    view.UpdateUI();
    EXPECT_TRUE(view.PostNotification(From(XpSharedPtr<BfDocumentObject>(), 1)));
    BfGetApplication()->SetTerminating(true);
    view.UpdateUI();
    EXPECT_FALSE(view.PostNotification(From(XpSharedPtr<BfDocumentObject>(), 1)));
    EXPECT_EQ(counts.updates, 1);
    EXPECT_EQ(counts.posts, 1);
}

}  // namespace
