// Calls for the main thread and the plug adapter.
//
// The program's Qt application runs on the offscreen platform, with the kit's
// main-thread pump, as the tavrin executable has them (the environment below).
// Calls for the main thread run from the Qt event loop: in order, also while a
// modal window runs, and the framework's calls also inside a main-thread wait
// for a reply, which runs none of the kit's own calls. The plug adapter hands
// framework callbacks on other threads to the owner on the main thread, never
// after its window closed or it was destroyed, and prompts always end up
// answered.

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtGui/QCloseEvent>
#include <QtGui/QCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotification.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPlug.h"

using tavrin::uitest::SpinUntil;

namespace {

// Every test starts with the pointer away from its windows: where one test
// left it (over a grid, say) is no hand on the next one's.
class PointerAway : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { QCursor::setPos(QPoint(4000, 4000)); }
};

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Offscreen unless a run asks for another platform (the OpenGL
        // drawing test needs xcb under xvfb-run).
        const QByteArray platform = qgetenv("TAVRIN_UI_TEST_PLATFORM");
        qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
        static int argc = 1;
        static char name[] = "tests_ui";
        static char* argv[] = {name, nullptr};
        m_application = std::make_unique<QApplication>(argc, argv);
        m_pump = std::make_unique<KitMainThreadPump>();
        ::testing::UnitTest::GetInstance()->listeners().Append(new PointerAway);
    }

    void TearDown() override
    {
        m_pump.reset();
        m_application.reset();
    }

private:
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<KitMainThreadPump> m_pump;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment());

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
    // Calls an earlier test left queued would interleave with these two (the
    // pump takes one call of each queue per step): both queues are drained first.
    bool drained = false;
    KitPostToMainThread([&] { BfPostMainThreadCall([&] { drained = true; }); });
    ASSERT_TRUE(SpinUntil([&] { return drained; }));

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

XpSharedPtr<BfNotification> Note(int32_t code)
{
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), code,
                                                                  XpSharedPtr<BfObject>(), false, true));
}

XpSharedPtr<BfNotification> Question()
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10003, XpSharedPtr<BfObject>());
    warning->SetPromptType(bfPromptYes | bfPromptNo | bfPromptCancel);
    return XpSharedPtr<BfNotification>(warning);
}

// What reached the owner, and on which thread.
struct Received {
    std::vector<int32_t> codes;
    int updates = 0;
    int prompts = 0;
    bool offMain = false;

    KitPlug::Handlers Handlers()
    {
        KitPlug::Handlers handlers;
        handlers.onNotification = [this](const XpSharedPtr<BfNotification>& note) {
            offMain |= !KitIsMainThread();
            codes.push_back(note->GetCode());
        };
        handlers.onUpdate = [this] {
            offMain |= !KitIsMainThread();
            ++updates;
        };
        handlers.onPrompt = [this](const XpSharedPtr<BfNotification>& prompt) {
            offMain |= !KitIsMainThread();
            ++prompts;
            prompt->SetReply(bfPromptNo);
        };
        return handlers;
    }
};

// Posts from a delivery-like thread; whether the plug took each one.
std::vector<bool> PostFromWorker(BfUIPlug* plug, const std::vector<XpSharedPtr<BfNotification>>& notes,
                                 int updates = 0)
{
    std::vector<bool> taken;
    std::thread([&] {
        for (const auto& note : notes) taken.push_back(plug->PostNotification(note));
        for (int i = 0; i < updates; ++i) plug->UpdateUI();
    }).join();
    return taken;
}

// Marks the end of what is queued: runs after everything posted before it.
void DrainQueuedCalls()
{
    bool drained = false;
    KitPostToMainThread([&] { drained = true; });
    ASSERT_TRUE(SpinUntil([&] { return drained; }));
}

TEST(KitPlugTest, NotificationsAndRedrawsReachTheOwnerOnTheMainThread)
{
    QObject owner;
    Received received;
    BfUIPlug plug;
    KitPlug adapter(&owner, received.Handlers());
    adapter.Attach(&plug);
    // Many redraw requests before the main thread gets to them make one redraw.
    const std::vector<bool> taken = PostFromWorker(&plug, {Note(20001), Note(20002)}, 50);
    EXPECT_EQ(taken, (std::vector<bool>{true, true}));
    DrainQueuedCalls();
    EXPECT_EQ(received.codes, (std::vector<int32_t>{20001, 20002}));
    EXPECT_EQ(received.updates, 1);
    EXPECT_FALSE(received.offMain);
    // A later request redraws again.
    PostFromWorker(&plug, {}, 1);
    DrainQueuedCalls();
    EXPECT_EQ(received.updates, 2);
}

TEST(KitPlugTest, ACallbackAfterItsWindowClosedDoesNothing)
{
    QWidget window;
    window.show();
    Received received;
    BfUIPlug plug;
    KitPlug adapter(&window, received.Handlers());
    adapter.Attach(&plug);
    // Queued while the window is open, run after it closed.
    PostFromWorker(&plug, {Note(20001)}, 1);
    ASSERT_TRUE(window.close());
    const XpSharedPtr<BfNotification> question = Question();
    PostFromWorker(&plug, {question, Note(20002)}, 1);
    DrainQueuedCalls();
    ASSERT_TRUE(SpinUntil([&] { return question->IsReplied(); }));
    EXPECT_TRUE(received.codes.empty());
    EXPECT_EQ(received.updates, 0);
    EXPECT_EQ(received.prompts, 0);
    // Nobody could answer it, so its poster got the safe answer.
    EXPECT_EQ(question->GetReply(), bfPromptCancel);

    // Shown again, it hears again.
    window.show();
    PostFromWorker(&plug, {Note(20003)});
    DrainQueuedCalls();
    EXPECT_EQ(received.codes, (std::vector<int32_t>{20003}));
}

TEST(KitPlugTest, AWindowThatRefusesToCloseKeepsHearing)
{
    class Stubborn : public QWidget {
    protected:
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    Stubborn window;
    window.show();
    Received received;
    BfUIPlug plug;
    KitPlug adapter(&window, received.Handlers());
    adapter.Attach(&plug);
    EXPECT_FALSE(window.close());
    PostFromWorker(&plug, {Note(20001)});
    DrainQueuedCalls();
    EXPECT_EQ(received.codes, (std::vector<int32_t>{20001}));
}

TEST(KitPlugTest, CallsQueuedForADeletedOwnerAreDropped)
{
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QPointer<QWidget> alive(window);
    Received received;
    BfUIPlug plug;
    auto adapter = std::make_unique<KitPlug>(window, received.Handlers());
    adapter->Attach(&plug);
    PostFromWorker(&plug, {Note(20001)}, 1);
    window->close();
    ASSERT_TRUE(SpinUntil([&] { return alive.isNull(); }));
    adapter.reset();
    DrainQueuedCalls();
    EXPECT_TRUE(received.codes.empty());
    EXPECT_EQ(received.updates, 0);
}

TEST(KitPlugTest, APromptIsAnsweredOnTheMainThreadWhileItsPosterWaits)
{
    QObject owner;
    Received received;
    BfUIPlug plug;
    KitPlug adapter(&owner, received.Handlers());
    adapter.Attach(&plug);
    const XpSharedPtr<BfNotification> question = Question();
    std::atomic<int32_t> reply{0};
    std::atomic<bool> finished{false};
    std::thread poster([&] {
        if (plug.PostNotification(question) && question->WaitForReply(-1) == 0) reply = question->GetReply();
        finished = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return finished.load(); }));
    poster.join();
    EXPECT_EQ(reply.load(), bfPromptNo);
    EXPECT_EQ(received.prompts, 1);
    EXPECT_FALSE(received.offMain);
}

XpSharedPtr<BfNotification> Notice(int32_t code)
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>());
    warning->SetPromptType(bfPromptOk);
    return XpSharedPtr<BfNotification>(warning);
}

// Each prompt runs a modal loop of its own, as the message dialog does.
// Prompts that come while one is up wait for it to be answered, so no
// prompt's loop opens the next and a flood of them cannot exhaust the
// stack; a main thread that waits for a reply inside a prompt's loop still
// gets its prompt shown.
TEST(KitPlugTest, PromptsComeOneAfterAnotherNeverInsideAnothersLoop)
{
    BfSetMainThread();
    constexpr int32_t kAsker = 999;
    QObject owner;
    BfUIPlug plug;
    std::vector<int32_t> order;
    int depth = 0;
    int deepest = 0;
    bool askerGotItsAnswer = false;
    KitPlug::Handlers handlers;
    handlers.onPrompt = [&](const XpSharedPtr<BfNotification>& prompt) {
        deepest = std::max(deepest, ++depth);
        order.push_back(prompt->GetCode());
        if (depth > 2) {
            // Prompts stacking up: answered at once, so the test ends.
            prompt->SetReply(bfPromptOk);
            --depth;
            return;
        }
        QEventLoop loop;
        if (prompt->GetCode() == kAsker) {
            // Code running in the prompt's loop asks two more questions and
            // waits on the main thread for the second one's answer.
            KitPostToMainThread([&] {
                plug.PostNotification(Notice(2001));
                const XpSharedPtr<BfNotification> second = Notice(2002);
                plug.PostNotification(second);
                askerGotItsAnswer = second->WaitForReply(-1) == 0 && second->GetReply() == bfPromptOk;
                loop.quit();
            });
        } else {
            // Answered once the calls queued behind the prompt have had a turn.
            KitPostToMainThread([&loop] { loop.quit(); });
        }
        loop.exec();
        prompt->SetReply(bfPromptOk);
        --depth;
    };
    KitPlug adapter(&owner, std::move(handlers));
    adapter.Attach(&plug);

    std::vector<XpSharedPtr<BfNotification>> flood;
    for (int32_t i = 0; i < 500; ++i) flood.push_back(Notice(1000 + i));
    PostFromWorker(&plug, flood);
    ASSERT_TRUE(SpinUntil([&] { return flood.back()->IsReplied(); }));
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(order.size(), flood.size());
    for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(order[i], flood[i]->GetCode());

    order.clear();
    deepest = 0;
    const XpSharedPtr<BfNotification> asker = Notice(kAsker);
    PostFromWorker(&plug, {asker});
    ASSERT_TRUE(SpinUntil([&] { return asker->IsReplied(); }));
    EXPECT_TRUE(askerGotItsAnswer);
    EXPECT_EQ(order, (std::vector<int32_t>{kAsker, 2001, 2002}));
    EXPECT_EQ(deepest, 2) << "the waiter's prompts come inside the asker's loop, one after the other";
}

TEST(KitPlugTest, DetachingUnplugsAndAnswersPromptsStillQueued)
{
    QObject owner;
    Received received;
    BfUIPlug plug;
    KitPlug adapter(&owner, received.Handlers());
    adapter.Attach(&plug);
    const XpSharedPtr<BfNotification> question = Question();
    PostFromWorker(&plug, {question});
    adapter.Detach();
    EXPECT_FALSE(plug.IsPlugged());
    EXPECT_EQ(PostFromWorker(&plug, {Note(20001)}), (std::vector<bool>{false}));
    ASSERT_TRUE(SpinUntil([&] { return question->IsReplied(); }));
    EXPECT_EQ(question->GetReply(), bfPromptCancel);
    EXPECT_EQ(received.prompts, 0);
}

TEST(KitPlugTest, WithoutAPromptHandlerPromptsAreLeftToTheFramework)
{
    QObject owner;
    Received received;
    KitPlug::Handlers handlers = received.Handlers();
    handlers.onPrompt = nullptr;
    // A filter on the delivery thread decides what the owner takes.
    handlers.take = [](const BfNotification& note) { return note.GetCode() != 20002; };
    BfUIPlug plug;
    KitPlug adapter(&owner, std::move(handlers));
    adapter.Attach(&plug);
    EXPECT_EQ(PostFromWorker(&plug, {Question(), Note(20001), Note(20002)}),
              (std::vector<bool>{false, true, false}));
    DrainQueuedCalls();
    EXPECT_EQ(received.codes, (std::vector<int32_t>{20001}));
}

}  // namespace
