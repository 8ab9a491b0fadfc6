#include "document/view/BfViewProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "framework/app/BfApplication.h"
#include "tests/document/ViewTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace {

using Pattern = BfViewProgress::ProgressPattern;
using tavrin::fixture::FakeDocument;
using tavrin::fixture::RecordingObserver;
using tavrin::fixture::RecordingPlug;

XpSharedPtr<BfNotification> Progress(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                                     int32_t percent) {
    auto* n = new BfNotificationProgress(sender, code, {});
    n->SetProgress(percent);
    return XpSharedPtr<BfNotification>(n);
}

XpSharedPtr<BfNotification> Event(const XpSharedPtr<BfDocumentObject>& sender, int32_t code) {
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(sender, code, {}, false, true));
}

class ViewProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        BfCreateApplication(nullptr);
        BfGetNotificationManager()->AddObserver(&manager, bfNotificationTypeInternal);
    }
    void TearDown() override {
        BfGetNotificationManager()->RemoveObserverFromAll(&manager);
        BfDestroyApplication();
    }

    // A run over one document with the patterns and loops, started.
    void Begin(BfViewProgress& view, std::vector<Pattern> patterns, int32_t loops,
               int32_t command = 10003) {
        view.SetCommandType(command);
        view.SetDocument(document);
        view.SetLoopCount(loops);
        view.SetProgressPatterns(patterns.data(), int32_t(patterns.size()));
        view.Start(false);
    }

    XpSharedPtr<BfDocumentObject> document{new FakeDocument};
    XpSharedPtr<BfDocumentObject> other{new FakeDocument};
    RecordingObserver manager{"manager"};
};

TEST_F(ViewProgressTest, OverallPercentageWeighsStepsAndLoops) {
    struct Case {
        std::vector<Pattern> patterns;
        int32_t loops;
        std::vector<int32_t> endsBefore;  // end codes that move the run along first
        int32_t progressCode;
        int32_t percent;
        double expected;
    };
    const Case cases[] = {
        // Second of two files, second step (weight 3 of 4), half done.
        {{{100, 101, 1.0}, {200, 201, 3.0}}, 2, {201, 101}, 200, 50, 81.25},
        {{{100, 101, 10.0}, {200, 201, 90.0}}, 1, {101}, 200, 50, 55.0},
        {{{10003, 20006, 1.0}}, 4, {}, 10003, 50, 12.5},
        {{{10003, 20006, 1.0}}, 4, {20006, 20006, 20006}, 10003, 100, 100.0},
        {{{20044, 20044, 1.0}}, 1, {}, 20044, 30, 30.0},
        // A progress of another step does not count.
        {{{100, 101, 1.0}, {200, 201, 1.0}}, 1, {}, 200, 80, 0.0},
    };
    for (const Case& c : cases) {
        BfViewProgress view;
        Begin(view, c.patterns, c.loops);
        for (int32_t code : c.endsBefore) view.OnNotification(Event(document, code));
        const auto n = Progress(document, c.progressCode, c.percent);
        view.OnNotification(n);
        EXPECT_DOUBLE_EQ(view.GetProgress(), c.expected) << c.progressCode << " " << c.percent;
        EXPECT_TRUE(n->IsHandled());
        view.SetDocument({});
    }
}

TEST_F(ViewProgressTest, EndOfLastStepCompletesTheRunAndTellsBoth) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    Begin(view, {{100, 101, 10.0}, {200, 201, 90.0}}, 1);
    view.OnNotification(Event(document, 101));
    EXPECT_EQ(view.GetPatternIndex(), 1);
    EXPECT_DOUBLE_EQ(view.GetProgress(), 10.0);
    view.OnNotification(Progress(document, 200, 50));
    EXPECT_DOUBLE_EQ(view.GetProgress(), 55.0);
    EXPECT_EQ(dialog.Updates(), 1);
    const auto last = Event(document, 201);
    view.OnNotification(last);
    EXPECT_TRUE(last->IsHandled());
    EXPECT_DOUBLE_EQ(view.GetProgress(), 100.0);
    EXPECT_FALSE(view.IsActive());
    EXPECT_EQ(dialog.Codes(), (std::vector<int32_t>{20031, 20033}));
    manager.WaitForCode(20033);
    view.SetDocument({});
}

TEST_F(ViewProgressTest, LastEndCodeDuringFirstStepEndsTheLoop) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    Begin(view, {{100, 101, 1.0}, {200, 201, 1.0}, {300, 301, 1.0}}, 2);
    view.OnNotification(Event(document, 301));
    EXPECT_EQ(view.GetPatternIndex(), 0);
    EXPECT_EQ(view.GetLoopIndex(), 1);
    EXPECT_DOUBLE_EQ(view.GetProgress(), 50.0);
    EXPECT_EQ(dialog.Codes(), std::vector<int32_t>{20032});
    view.SetDocument({});
}

TEST_F(ViewProgressTest, OnlyItsDocumentAndItsCommandCount) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    Begin(view, {{10003, 20006, 1.0}}, 1);

    const auto foreign = Progress(other, 10003, 70);
    view.OnNotification(foreign);
    EXPECT_DOUBLE_EQ(view.GetProgress(), 0.0);
    EXPECT_FALSE(foreign->IsHandled());

    // An error of another command leaves the run alone; one of its own fails it.
    view.OnNotification(XpSharedPtr<BfNotification>(new BfNotificationError(document, 10045, {})));
    EXPECT_FALSE(view.IsFailed());
    const auto warning =
        XpSharedPtr<BfNotification>(new BfNotificationWarning(document, 10003, {}));
    view.OnNotification(warning);
    EXPECT_FALSE(view.IsFailed());
    const auto error = XpSharedPtr<BfNotification>(new BfNotificationError(document, 10003, {}));
    view.OnNotification(error);
    EXPECT_TRUE(view.IsFailed());
    EXPECT_FALSE(error->IsHandled());
    EXPECT_EQ(dialog.Codes(), (std::vector<int32_t>{20037, 20036}));

    // Log lines go to the dialog whoever sent them.
    const auto log = Event(other, 20038);
    view.OnNotification(log);
    EXPECT_TRUE(log->IsHandled());
    EXPECT_EQ(dialog.Codes().back(), 20038);
    view.SetDocument({});
}

TEST_F(ViewProgressTest, AbortAsksTheCommandToStopOnce) {
    BfViewProgress view;
    Begin(view, {{10003, 20006, 1.0}}, 3, 10045);
    int32_t named = -1;
    manager.SetHook([&](const XpSharedPtr<BfNotification>& n) {
        if (n->GetCode() != bfNotificationAbortRequested) return;
        if (auto* code = dynamic_cast<BfData<bfNotificationCode>*>(n->GetData().get()))
            named = code->GetData();
    });
    view.Abort();
    view.Abort();
    EXPECT_TRUE(view.IsAborted());
    EXPECT_FALSE(view.IsActive());
    // Progress no longer counts once the run is no longer active.
    view.OnNotification(Progress(document, 10003, 90));
    EXPECT_DOUBLE_EQ(view.GetProgress(), 0.0);
    // A marker after the aborts: once it arrived, every abort request has too.
    BfPostNotification(Event({}, 20999));
    manager.WaitForCode(20999);
    const std::vector<int32_t> codes = manager.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bfNotificationAbortRequested), 1);
    EXPECT_EQ(named, 10045);
    view.SetDocument({});
}

TEST_F(ViewProgressTest, PatternBeginCodeOutsideTheListIsMinusOne) {
    BfViewProgress view;
    const Pattern patterns[] = {{100, 101, 1.0}, {200, 201, 1.0}};
    view.SetProgressPatterns(patterns, 2);
    view.SetProgressPatterns(nullptr, 5);  // a null list changes nothing
    EXPECT_EQ(view.GetPatternBeginCode(-1), -1);
    EXPECT_EQ(view.GetPatternBeginCode(0), 100);
    EXPECT_EQ(view.GetPatternBeginCode(1), 200);
    EXPECT_EQ(view.GetPatternBeginCode(2), -1);
}

TEST_F(ViewProgressTest, PluralPrintEndsOneLoopPerPrintedFile) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    view.SetCommandType(10004);
    view.SetLoopCount(3);
    const Pattern pattern{21001, 21000, 10.0};
    view.SetProgressPatterns(&pattern, 1);
    view.SetPluralPrintMode(true);

    // Printing progress counts whoever sends it.
    view.OnNotification(Progress(other, 21001, 50));
    EXPECT_NEAR(view.GetProgress(), 100.0 / 6.0, 1e-9);
    view.OnNotification(Event(other, 21000));
    EXPECT_EQ(view.GetLoopIndex(), 1);  // one file, one loop: never counted twice
    view.OnNotification(Event(other, 21000));
    EXPECT_EQ(view.GetLoopIndex(), 2);
    EXPECT_TRUE(view.IsActive());
    view.OnNotification(Event(other, 21000));
    EXPECT_FALSE(view.IsActive());
    EXPECT_DOUBLE_EQ(view.GetProgress(), 100.0);
    // Each printed file is forwarded after it was counted, with no next-file
    // event between files; the last one completes the run first.
    EXPECT_EQ(dialog.Codes(), (std::vector<int32_t>{21000, 21000, 20033, 21000}));
}

TEST_F(ViewProgressTest, SinglePrintAtFullProgressEndsTheDialog) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    view.SetCommandType(10004);
    const Pattern pattern{21001, 21000, 1.0};
    view.SetProgressPatterns(&pattern, 1);
    view.Start(false);
    view.OnNotification(Progress({}, 21001, 40));
    EXPECT_DOUBLE_EQ(view.GetProgress(), 40.0);
    EXPECT_TRUE(dialog.Codes().empty());
    const auto done = Progress({}, 21001, 100);
    view.OnNotification(done);
    EXPECT_TRUE(done->IsHandled());
    EXPECT_EQ(dialog.Codes(), std::vector<int32_t>{22000});

    // After an abort the poster is told to stop.
    view.Abort();
    const auto late = Progress({}, 21001, 60);
    view.OnNotification(late);
    EXPECT_TRUE(late->IsCancelled());
}

TEST_F(ViewProgressTest, BatchRunFollowsEachDocumentItReads) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    view.SetCommandType(10003);
    view.SetLoopCount(2);
    const Pattern pattern{10003, 20006, 1.0};
    view.SetProgressPatterns(&pattern, 1);
    view.Start(true);
    manager.WaitForCode(20039);

    view.OnNotification(Event(document, 20001));
    EXPECT_EQ(view.GetDocumentObject().get(), document.get());
    view.OnNotification(Progress(document, 10003, 50));
    EXPECT_DOUBLE_EQ(view.GetProgress(), 25.0);
    view.OnNotification(Event(document, 20004));
    EXPECT_FALSE(view.GetDocumentObject());
    // A file given up ends its loop; the next document takes over.
    view.OnNotification(Event(document, 20041));
    EXPECT_EQ(view.GetLoopIndex(), 1);
    view.OnNotification(Event(other, 20001));
    view.OnNotification(Progress(other, 10003, 50));
    EXPECT_DOUBLE_EQ(view.GetProgress(), 75.0);
    view.OnNotification(Event({}, 20040));
    EXPECT_EQ(dialog.Codes(), (std::vector<int32_t>{20001, 20032, 20001, 20040}));
    view.SetDocument({});
}

TEST_F(ViewProgressTest, StepsEndedOnTwoThreadsAreEachCountedOnce) {
    // Delivery threads may end steps at the same time: every end counts, and
    // the run completes exactly once.
    constexpr int kPerThread = 300;
    BfViewProgress view;
    RecordingPlug dialog(&view);
    Begin(view, {{100, 101, 1.0}}, 2 * kPerThread);
    OneShotGate go;
    const auto ender = [&] {
        go.Wait();
        for (int i = 0; i < kPerThread; ++i) view.OnNotification(Event(document, 101));
    };
    std::thread a(ender);
    std::thread b(ender);
    go.Open();
    a.join();
    b.join();
    EXPECT_EQ(view.GetLoopIndex(), 2 * kPerThread);
    EXPECT_DOUBLE_EQ(view.GetProgress(), 100.0);
    const std::vector<int32_t> codes = dialog.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 20033), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 20032), 2 * kPerThread - 1);
    view.SetDocument({});
}

TEST_F(ViewProgressTest, ReleasedViewIsNeverCalledAgain) {
    auto* view = new BfViewProgress;
    view->SetDocument(document);
    view->DetachAndRelease();
    // Delivered after the release: the manager no longer knows the view.
    BfPostNotification(Event(document, 20038));
    BfPostNotification(Event({}, 20998));
    manager.WaitForCode(20998);
}

// A view whose destruction is under way once its destructor body ran.
class DyingView final : public BfViewProgress {
public:
    explicit DyingView(OneShotGate* dying) : m_dying(dying) {}
    ~DyingView() override { m_dying->Open(); }

private:
    OneShotGate* m_dying;
};

TEST_F(ViewProgressTest, DestroyingTheViewWaitsForTheDeliveryInsideIt) {
    // A dialog destroys its view when it closes, while a delivery thread may
    // still be handing the view a notification. The destruction must wait
    // for that delivery, or the thread goes on in a dead view (its locks
    // destroyed: "Invalid argument").
    struct Dialog {
        OneShotGate inside;
        OneShotGate dying;
        static bool Post(XpSharedPtr<BfNotification>* notification, void* context) {
            auto* self = static_cast<Dialog*>(context);
            if ((*notification)->GetCode() == 20038) {
                self->inside.Open();
                self->dying.Wait();  // still inside when the view starts to go
            }
            return true;
        }
    } dialog;
    auto* view = new DyingView(&dialog.dying);
    view->SetCallbacks(&Dialog::Post, nullptr, &dialog);
    BfPostNotification(Event(document, 20038));  // a log line: forwarded to the dialog
    dialog.inside.Wait();
    delete view;
    // The manager's observer, registered first, is called after the view.
    manager.WaitForCode(20038);
}

TEST_F(ViewProgressTest, RawSaveWindowWithoutDocumentFollowsItsPattern) {
    BfViewProgress view;
    RecordingPlug dialog(&view);
    const Pattern pattern{20044, 20044, 1.0};
    view.SetProgressPatterns(&pattern, 1);
    view.Start(false);
    view.OnNotification(Progress(document, 20044, 30));
    EXPECT_DOUBLE_EQ(view.GetProgress(), 30.0);
    const auto close = Event(document, 20045);
    view.OnNotification(close);
    EXPECT_TRUE(close->IsHandled());
    EXPECT_EQ(dialog.Codes(), std::vector<int32_t>{20045});
}

}  // namespace
