// The development view's tone curves (editing gestures, channels, resets),
// colour modes, parameter sets and versions.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "document/commands/BfCommandHistory.h"
#include "document/view/BfDevelopmentCodes.h"
#include "platform/data/XpDateTime.h"
#include "tests/document/DevelopmentEditingSupport.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::EditingRig;
using vexo_quenor::QnToneCurve;

// A fixed time for PinnedClock to return, so a version's stamp and the current time can be
// compared for equality without a second passing between the two readings.
constexpr time_t kPinnedTime = 1700000000;
time_t PinnedClock() { return kPinnedTime; }

// Gives each test a view attached to a document that has parameters. The view is handed back with
// ReleaseView in TearDown, which runs before the fixture's members are destroyed, so the rig is
// still there while the view lets go.
class CurveView : public ::testing::Test {
protected:
    void SetUp() override {
        view = new BfViewDevelopment();
        edit.Attach(view);
        // A fatal failure here makes gtest skip the test body, so the tests can use the view's
        // parameters without asking again. TearDown still runs.
        ASSERT_TRUE(view->HasParameters());
    }
    void TearDown() override { view->ReleaseView(); }

    // The editor's mouse-down: a new control point on the active curve.
    void AddPoint(double x, double y) {
        // Changes the view's own copy of the curve; the document sees it only after an apply or a
        // commit. A failing ASSERT returns from this helper alone, and the test goes on.
        ASSERT_TRUE(view->EditActiveToneCurve([&](QnToneCurve& c) { c.AddPoint(x, y); }));
    }
    void MovePoint(int index, double x, double y) {
        // The index counts the end points too: after one AddPoint on an identity curve the ends
        // are 0 and 2 and the new point is 1.
        ASSERT_TRUE(view->EditActiveToneCurve([&](QnToneCurve& c) { c.SetPoint(index, x, y); }));
    }
    // Reads the document's curve, whereas GetActiveToneCurve reads the view's copy; the tests
    // compare the two to see what has been applied. The curve is returned by value, so it stays as
    // it was when later steps change the document.
    QnToneCurve DocumentCurve(int channel) {
        return *edit.MainParameters().GetToneCurve(channel);
    }

    EditingRig edit;
    BfViewDevelopment* view = nullptr;
};

// Two applies and a commit must merge into one step. The point goes from 0.5 through 0.6 to 0.7,
// and a single undo leads back to the identity curve, not to 0.6.
TEST_F(CurveView, ADragIsOneUndoStep) {
    ASSERT_TRUE(DocumentCurve(0).IsIdentity());
    AddPoint(0.5, 0.5);
    view->ApplyToneCurves();  // the editor's timer while dragging
    MovePoint(1, 0.5, 0.6);
    view->ApplyToneCurves();
    MovePoint(1, 0.5, 0.7);
    view->CommitToneCurves();  // mouse up after a move

    // Fatal, because the next line follows the pointer to the undo command.
    ASSERT_EQ(edit.History().GetUndoCount(), 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevToneCurves);
    const QnToneCurve red = DocumentCurve(0);
    ASSERT_EQ(red.GetPointCount(), 3);
    EXPECT_DOUBLE_EQ(red.GetPoint(1).y, 0.7);
    EXPECT_TRUE(DocumentCurve(1).IsIdentity());

    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    EXPECT_TRUE(DocumentCurve(0).IsIdentity());
    // Undo has to reach the view's copy as well, or the next drag would start from the curve just
    // undone.
    EXPECT_TRUE(view->GetActiveToneCurve()->IsIdentity());
}

// An empty edit opens the gesture without changing a point. What the timer's apply put on the
// history must be gone after the drag ends, while the active version still takes the current time
// as its date.
TEST_F(CurveView, AClickWithoutMovingLeavesNoStepButStampsTheVersion) {
    // The clock is set through a static call and not through the fixture, so the previous one is
    // kept here and put back at the end for the tests that follow.
    const XpDateTime::ClockFunction previous = XpDateTime::SetClock(&PinnedClock);
    // The editor grabs a point and lets go; its timer may have fired once.
    ASSERT_TRUE(view->EditActiveToneCurve([](QnToneCurve&) {}));
    view->ApplyToneCurves();
    // The apply does add a step although no point moved; it is FinishToneCurveDrag that brings the
    // count from 1 back to 0.
    EXPECT_EQ(edit.History().GetUndoCount(), 1);
    view->FinishToneCurveDrag();
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    EXPECT_EQ(edit.Versions().GetActiveVersion()->GetDateTime().GetValue(),
              XpDateTime::GetCurrentTime().GetValue());

    // Without any apply at all, nothing is on the history either.
    ASSERT_TRUE(view->EditActiveToneCurve([](QnToneCurve&) {}));
    view->FinishToneCurveDrag();
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    EXPECT_TRUE(DocumentCurve(0).IsIdentity());
    XpDateTime::SetClock(previous);
}

TEST_F(CurveView, AnEditNotYetAppliedSurvivesARefreshOfTheCopy) {
    AddPoint(0.25, 0.4);
    // A late notification for an earlier step replaces the copy.
    view->RefreshParameters(edit.Document());
    // Three points are the two ends and the one not yet applied. The document still has two, so a
    // refresh that simply took over its curve would give 2 here.
    ASSERT_EQ(view->GetActiveToneCurve()->GetPointCount(), 3);
    view->CommitToneCurves();
    EXPECT_EQ(DocumentCurve(0).GetPointCount(), 3);

    // A drag that ends without applying puts the copy back to the document.
    AddPoint(0.75, 0.9);
    // The document holds three points from the commit and the copy now has four; finishing without
    // an apply drops the fourth.
    view->FinishToneCurveDrag();
    EXPECT_EQ(view->GetActiveToneCurve()->GetPointCount(), 3);
    EXPECT_EQ(DocumentCurve(0).GetPointCount(), 3);
}

TEST_F(CurveView, RefreshesOnAnotherThreadNeverLoseTheDraggedPoint) {
    AddPoint(0.5, 0.5);
    // This commit is the first of the two undo steps counted at the end; the whole drag below
    // makes the second.
    view->CommitToneCurves();
    std::atomic<bool> done{false};
    std::atomic<int> refreshes{0};
    // A delivery thread answering 20010 over and over while the editor drags.
    std::promise<void> started;
    // Everything is captured by reference, so the thread must be joined before these locals go. No
    // ASSERT stands directly in this body between here and the join: returning early with a
    // joinable thread would end the process.
    std::thread delivery([&] {
        view->RefreshParameters(edit.Document());
        refreshes.fetch_add(1);
        // Set once, ahead of the loop, since a promise throws when it is given a second value. By
        // then one refresh has run, so the final count is above zero even if the drag is over
        // quickly.
        started.set_value();
        while (!done.load()) {
            view->RefreshParameters(edit.Document());
            refreshes.fetch_add(1);
        }
    });
    started.get_future().wait();
    double y = 0.5;
    for (int step = 0; step < 40; ++step) {
        // Runs from 0.2 to 0.59. The last move goes to 0.9, outside that range, so an older
        // position that won over the commit would show in the final check.
        y = 0.2 + step / 100.0;
        MovePoint(1, 0.5, y);
        view->ApplyToneCurves();
        EXPECT_EQ(view->GetActiveToneCurve()->GetPointCount(), 3);
    }
    MovePoint(1, 0.5, 0.9);
    view->CommitToneCurves();
    done.store(true);
    delivery.join();
    EXPECT_GT(refreshes.load(), 0);
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
    const QnToneCurve red = DocumentCurve(0);
    ASSERT_EQ(red.GetPointCount(), 3);
    EXPECT_DOUBLE_EQ(red.GetPoint(1).y, 0.9);
}

TEST_F(CurveView, AtMostNinePointsAreOffered) {
    EXPECT_TRUE(view->CanAddToneCurvePoint());  // the two ends
    // Adds points at x = 0.125 to 0.75. With the two ends that makes 8, so one more is still
    // offered; the point at 0.875 is the ninth and closes the offer.
    for (int i = 1; i <= 6; ++i) AddPoint(i / 8.0, i / 8.0);
    EXPECT_EQ(view->GetActiveToneCurve()->GetPointCount(), 8);
    EXPECT_TRUE(view->CanAddToneCurvePoint());
    AddPoint(7 / 8.0, 0.8);
    EXPECT_FALSE(view->CanAddToneCurvePoint());
}

TEST_F(CurveView, SelectingAChannelReordersTheCurvesAndTheHistogram) {
    // Lists the channels from the front of the order; the front one is the curve being edited.
    auto channels = [&] {
        std::vector<int> order;
        for (const auto& entry : view->GetToneCurveOrder()) order.push_back(entry.channel);
        return order;
    };
    auto histogramFront = [&] { return view->GetHistogramOrder().front().channel; };
    ASSERT_EQ(view->CreateHistogramImage(64, 32), 0);
    ASSERT_TRUE(view->GetHistogramImageBits());
    EXPECT_EQ(view->GetToneCurveCount(), 4);

    view->SelectToneCurveChannel(0, false);  // already in front
    EXPECT_EQ(channels(), (std::vector<int>{0, 1, 2, 3}));
    view->SelectToneCurveChannel(2, false);
    // Channel 2 moves to the front and the others keep their order among themselves: 0, 1, 2, 3
    // becomes 2, 0, 1, 3.
    EXPECT_EQ(channels(), (std::vector<int>{2, 0, 1, 3}));
    EXPECT_EQ(histogramFront(), 2);
    view->SelectToneCurveChannel(2, true);  // forced: redrawn, order kept
    EXPECT_EQ(channels(), (std::vector<int>{2, 0, 1, 3}));
    // There are four curves, so 9 names no channel and changes nothing, even when forced.
    view->SelectToneCurveChannel(9, true);
    EXPECT_EQ(channels(), (std::vector<int>{2, 0, 1, 3}));

    // Started at 1 so that the zeros expected below must have been written by the call.
    uint8_t r = 1, g = 1, b = 1;
    // The argument is a position in the order and not a channel: position 0 now holds channel 2,
    // hence blue.
    ASSERT_TRUE(view->GetToneCurveColor(0, &r, &g, &b));
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 0, 255}));
    ASSERT_TRUE(view->GetToneCurveColor(-1, &r, &g, &b));  // luminance, black
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 0, 0}));
    EXPECT_FALSE(view->GetToneCurveColor(4, &r, &g, &b));
    EXPECT_FALSE(view->GetToneCurveByOrder(-5).has_value());

    // The blue curve is now the one edited.
    AddPoint(0.5, 0.3);
    view->CommitToneCurves();
    EXPECT_EQ(DocumentCurve(2).GetPointCount(), 3);
    EXPECT_TRUE(DocumentCurve(0).IsIdentity());
    EXPECT_EQ(view->GetToneCurveByOrder(0)->GetPointCount(), 3);
}

TEST_F(CurveView, ResetsAreStepsOfTheirOwn) {
    AddPoint(0.5, 0.2);
    view->CommitToneCurves();
    view->SelectToneCurveChannel(3, false);
    AddPoint(0.5, 0.8);
    view->CommitToneCurves();
    ASSERT_EQ(edit.History().GetUndoCount(), 2);

    // Channel 3 is still the active one, so only its curve goes back to identity and channel 0
    // keeps its point.
    view->ResetActiveToneCurve();
    EXPECT_EQ(edit.History().GetUndoCount(), 3);
    EXPECT_TRUE(DocumentCurve(3).IsIdentity());
    EXPECT_FALSE(DocumentCurve(0).IsIdentity());
    // All four channels are reset in one step, taking the count from 3 to 4.
    view->ResetAllToneCurves();
    EXPECT_EQ(edit.History().GetUndoCount(), 4);
    for (int channel = 0; channel < 4; ++channel) EXPECT_TRUE(DocumentCurve(channel).IsIdentity());
}

TEST_F(CurveView, ColourModesComeFromTheCopyAndChangeByCommand) {
    const int32_t count = view->GetColorModeCount();
    EXPECT_EQ(count, static_cast<int32_t>(edit.MainParameters().GetColorModeList().size()));
    // One past the last index and -1 both give 0 instead of reading outside the list.
    EXPECT_EQ(view->GetColorModeAt(count), 0);
    EXPECT_EQ(view->GetColorModeAt(-1), 0);

    const int32_t mode = view->GetColorMode();
    // Choosing the mode already set succeeds without a command, so the history stays empty.
    EXPECT_EQ(view->SetColorMode(mode), 0);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    // Picks a mode that differs from the present one, since the same mode would add no step: 3
    // gives 4, and anything else gives 3.
    const int32_t other = mode == 3 ? 4 : 3;
    view->SetColorMode(other);
    ASSERT_EQ(edit.History().GetUndoCount(), 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfCommandColorMode);
    EXPECT_EQ(edit.MainParameters().GetColorMode(), other);
}

// Holds the delivery of the first 20010 until the test lets it go.
class HeldApplied final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> n) override {
        // The code is tested first, so other notifications leave the flag alone. The exchange lets
        // exactly one 20010 find it false and wait; later ones pass straight through.
        if (n->GetCode() == 20010 && !held.exchange(true)) release.Wait();
    }
    std::atomic<bool> held{false};
    OneShotGate release;
};

TEST(ColourModeView, ASecondChangeRightAfterTheFirstIsCarriedOut) {
    EditingRig edit;
    // Registered before the view: the view hears of the first change only
    // once the test lets the notification go.
    HeldApplied holder;
    BfGetNotificationManager()->AddObserver(&holder, bfNotificationTypeInternal);
    BfViewDevelopment* view = new BfViewDevelopment();
    edit.Attach(view);
    ASSERT_TRUE(view->HasParameters());

    const int32_t mode = view->GetColorMode();
    const int32_t other = mode == 3 ? 4 : 3;
    view->SetColorMode(other);
    // The view must already show the new mode while its notification is still held back.
    EXPECT_EQ(view->GetColorMode(), other);
    // A view still comparing with the old mode would take this as no change and drop it. The two
    // undo steps checked below show that it was carried out.
    view->SetColorMode(mode);  // a quick second click
    holder.release.Open();
    EXPECT_EQ(edit.MainParameters().GetColorMode(), mode);
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
    BfDevelopmentParameters developed;
    edit.Document()->GetDevelopParameters(&developed);
    EXPECT_EQ(developed.GetColorMode(), mode);
    view->ReleaseView();
    // The holder is a local object, so the manager has to forget it before the test returns.
    BfGetNotificationManager()->RemoveObserverFromAll(&holder);
}

// With no entries, index 0 is already out of range. Applying or deleting it, or applying -1, must
// return quietly and leave no step.
TEST_F(CurveView, AnEmptyPoolAppliesNothing) {
    EXPECT_EQ(view->GetParameterPoolCount(), 0);
    EXPECT_EQ(view->GetParameterPoolEntry(0), nullptr);
    view->ApplyParameterPoolEntry(0);
    view->ApplyParameterPoolEntry(-1);
    view->DeleteParameterPoolEntry(0);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
}

// Owns a temporary folder for one test and removes it with its contents. The path stays empty if
// the folder could not be made, so a test checks it before use.
class SaveFolder {
public:
    SaveFolder() {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char pattern[] = "/tmp/tavrin-save-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) path = made;
    }
    ~SaveFolder() {
        // With an empty path there is nothing to remove, so no command is run.
        if (!path.empty()) (void)std::system(("rm -rf '" + path + "'").c_str());
    }
    // Leaves out the two dot entries. The names come in whatever order readdir gives, and a folder
    // that cannot be opened yields an empty list.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* e = readdir(dir))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(dir);
        }
        return names;
    }
    std::string path;
};

TEST_F(CurveView, SavedParametersReadBackAndAFailureIsReported) {
    SaveFolder folder;
    ASSERT_FALSE(folder.path.empty());
    view->SetExposure(120);
    // SetExposure is followed by an apply so that the value is in force before saving; the 120 is
    // looked for again in the file.
    view->ApplyDevelopment();

    const std::string target = folder.path + "/look.xml";
    ASSERT_EQ(view->SaveParametersToFile(target.c_str()), 0);
    XpIniDict* dict = XpIniDict::Create();
    ASSERT_EQ(dict->Load(target.c_str()), 0);
    BfDevelopmentParameters read;
    EXPECT_EQ(read.Load(dict), 0);
    XpIniDict::Delete(dict);
    EXPECT_EQ(read.GetUserParameter()->Exposure, 120);
    const BfDevelopmentParameters main = edit.MainParameters();
    EXPECT_EQ(read.GetUserParameter()->WhiteBalanceMode, main.GetUserParameter()->WhiteBalanceMode);
    EXPECT_EQ(read.GetColorMode(), main.GetColorMode());

    // A folder standing where the file should go: the write fails, the
    // folder stays and no temporary file is left behind.
    const std::string blocked = folder.path + "/taken";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_NE(view->SaveParametersToFile(blocked.c_str()), 0);
    struct stat st = {};
    ASSERT_EQ(stat(blocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The two entries are look.xml and taken; a temporary file left by the failed write would be a
    // third.
    EXPECT_EQ(folder.Entries().size(), 2u);
    // A folder that does not exist, and no path at all.
    EXPECT_NE(view->SaveParametersToFile((folder.path + "/none/look.xml").c_str()), 0);
    EXPECT_NE(view->SaveParametersToFile(""), 0);
}

TEST_F(CurveView, VersionWrappersExecuteTheirCommands) {
    const int32_t before = edit.Versions().GetVersionCount();
    view->AddVersion(edit.Versions().GetActiveVersionId());
    ASSERT_EQ(edit.Versions().GetVersionCount(), before + 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfCommandVersionAdd);
    // The version just added is the active one, so its id can be taken from there for the steps
    // below.
    const uint32_t added = edit.Versions().GetActiveVersionId();

    view->ChangeCurrentVersion(added);
    EXPECT_EQ(edit.Versions().GetCurrentVersionId(), added);
    // Active and current are separate: ChangeCurrentVersion set the current version, and this call
    // moves the active one back to the first.
    view->EditVersion(static_cast<uint32_t>(edit.Versions().GetVersionIdAt(0)));
    EXPECT_NE(edit.Versions().GetActiveVersionId(), added);
    view->DeleteVersion(added);
    EXPECT_EQ(edit.Versions().GetVersionCount(), before);
    // Adding, changing the current version, editing and deleting make one step each.
    EXPECT_EQ(edit.History().GetUndoCount(), 4);
}

TEST(CurveViewAlone, WithoutADocumentCurvesAndModesAreEmpty) {
    // The view is never attached to this rig; its history is there to show that no call got
    // through to a document.
    EditingRig edit;
    auto* lone = new BfViewDevelopment();
    EXPECT_FALSE(lone->GetActiveToneCurve().has_value());
    EXPECT_EQ(lone->GetToneCurveCount(), 0);
    EXPECT_FALSE(lone->CanAddToneCurvePoint());
    EXPECT_FALSE(lone->EditActiveToneCurve([](QnToneCurve&) {}));
    lone->ApplyToneCurves();
    lone->CommitToneCurves();
    lone->ResetAllToneCurves();
    lone->FinishToneCurveDrag();
    EXPECT_EQ(lone->GetColorModeCount(), 0);
    EXPECT_EQ(lone->GetColorMode(), 0);
    // Returns 0 like a successful call, yet nothing is set, as the empty history below confirms.
    EXPECT_EQ(lone->SetColorMode(5), 0);
    EXPECT_EQ(lone->SaveParametersToFile("/tmp/never-written.xml"), 0x8000);
    lone->AddVersion(0);
    lone->ChangeCurrentVersion(0);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    lone->ReleaseView();
}

}  // namespace
