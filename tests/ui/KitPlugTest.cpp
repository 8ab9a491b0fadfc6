// The plug adapter: framework callbacks on other threads reach the owner on
// the main thread, never after its window closed or it was destroyed, and
// prompts always end up answered.

#include <gtest/gtest.h>

#include <QtGui/QCloseEvent>
#include <QtWidgets/QWidget>

#include <atomic>
#include <thread>

#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotification.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"

using tavrin::uitest::SpinUntil;

namespace {

// Worker threads post notifications, prompts and redraws into a BfUIPlug, and a KitPlug adapter
// carries them to handlers that record them in a Received. PostFromWorker joins its thread before
// returning, so the calls are queued while the main thread is held; DrainQueuedCalls or SpinUntil
// then lets them run. Tests close, delete or detach the owner between those two steps to see what
// becomes of calls already queued. The reply on a prompt tells who answered: No comes from
// Received's handler, Cancel from the adapter.
XpSharedPtr<BfNotification> Note(int32_t code)
{
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), code,
                                                                  XpSharedPtr<BfObject>(), false, true));
}

XpSharedPtr<BfNotification> Question()
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10003, XpSharedPtr<BfObject>());
    // Set through the concrete type, before the warning is handed on as a plain BfNotification.
    warning->SetPromptType(bfPromptYes | bfPromptNo | bfPromptCancel);
    return XpSharedPtr<BfNotification>(warning);
}

// What reached the owner, and on which thread.
struct Received {
    std::vector<int32_t> codes;
    int updates = 0;
    int prompts = 0;
    // Sticky: once one handler has run off the main thread, later calls on it cannot clear the
    // flag.
    bool offMain = false;

    // The handlers capture this, so a Received has to outlive the adapter using them; the tests
    // declare it before the adapter for that reason.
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
            // Replying here is what releases a poster blocked in WaitForReply.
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
    // The main thread waits in join, so PostNotification has to return for a prompt before anyone
    // has answered it; otherwise the two threads would wait for each other.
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
    // A failed wait ends only this helper; the calling test goes on to its own checks.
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
    // The adapter is still attached although its window is closed, so this question reaches it and
    // has to be given a reply.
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
    // Only the new code: 20001 and 20002, missed while the window was closed, are not delivered
    // afterwards.
    EXPECT_EQ(received.codes, (std::vector<int32_t>{20003}));
}

TEST(KitPlugTest, AWindowThatRefusesToCloseKeepsHearing)
{
    class Stubborn : public QWidget {
    protected:
        // Ignoring the event makes close() return false and leaves the window open, so a close
        // event alone must not silence the adapter.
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
    // The window is deleted through a deferred deletion, which SpinUntil sends itself because no
    // event loop is running here.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QPointer<QWidget> alive(window);
    Received received;
    BfUIPlug plug;
    // Held by pointer so that the test can destroy the adapter after its window but before the
    // final drain.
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
    // PostFromWorker would not do here: its join would hold the main thread, which has to run the
    // prompt handler while the poster waits for the reply.
    std::thread poster([&] {
        // The reply stays 0 unless the plug took the question and the wait ended with 0, so a
        // refusal shows up in the check for bfPromptNo.
        if (plug.PostNotification(question) && question->WaitForReply(-1) == 0) reply = question->GetReply();
        // Set on either outcome, so that a refused question ends the spin below at once instead of
        // running into its time limit.
        finished = true;
    });
    // Runs the event loop until the poster is done; joining first would block the thread that has
    // to answer.
    ASSERT_TRUE(SpinUntil([&] { return finished.load(); }));
    poster.join();
    EXPECT_EQ(reply.load(), bfPromptNo);
    EXPECT_EQ(received.prompts, 1);
    EXPECT_FALSE(received.offMain);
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
    // The main thread has not returned to its event loop since the question was posted, so the
    // question is still queued at this point.
    adapter.Detach();
    EXPECT_FALSE(plug.IsPlugged());
    // Once unplugged, a post is refused on the worker itself, which gets false instead of a queued
    // call.
    EXPECT_EQ(PostFromWorker(&plug, {Note(20001)}), (std::vector<bool>{false}));
    ASSERT_TRUE(SpinUntil([&] { return question->IsReplied(); }));
    EXPECT_EQ(question->GetReply(), bfPromptCancel);
    // The owner's handler never ran, so the Cancel was the adapter's own.
    EXPECT_EQ(received.prompts, 0);
}

TEST(KitPlugTest, WithoutAPromptHandlerPromptsAreLeftToTheFramework)
{
    QObject owner;
    Received received;
    KitPlug::Handlers handlers = received.Handlers();
    // With no handler to answer it, a prompt is refused when it is posted, rather than queued.
    handlers.onPrompt = nullptr;
    // A filter on the delivery thread decides what the owner takes.
    handlers.take = [](const BfNotification& note) { return note.GetCode() != 20002; };
    BfUIPlug plug;
    KitPlug adapter(&owner, std::move(handlers));
    adapter.Attach(&plug);
    // Question() has code 10003, which the filter lets through, so its false comes from the absent
    // prompt handler; the false for 20002 comes from the filter.
    EXPECT_EQ(PostFromWorker(&plug, {Question(), Note(20001), Note(20002)}),
              (std::vector<bool>{false, true, false}));
    DrainQueuedCalls();
    EXPECT_EQ(received.codes, (std::vector<int32_t>{20001}));
}

}  // namespace
