// Menus from models and modal runs: titles and tags by position, validation
// through the command chain when a menu opens, while a modal window runs and
// before a shortcut fires, a menu bar replaced as a whole, and modal runs that
// nest and end with their codes.

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>



#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitTags.h"

using tavrin::uitest::SpinUntil;

namespace {

// The number after each submenu's items, here 3 and 9043, is what FindMenu looks up, while
// FindAction looks up command tags. Tools 601 to 603 share one action and are told apart by tag.
// The fixture registers no handler for receiveNothing, so 9900 stands for an item that no target
// takes.
KitMenuModel EditModel()
{
    return {
        KitMenuItem::MakeSubmenu("", QStringLiteral("Edit"),
                                 {
                                     KitMenuItem::MakeCommand(601, "receiveTool", "", QStringLiteral("Hand")),
                                     KitMenuItem::MakeCommand(602, "receiveTool", "", QStringLiteral("Zoom")),
                                     KitMenuItem::MakeSeparator(),
                                     KitMenuItem::MakeCommand(9900, "receiveNothing", "", QStringLiteral("Nobody")),
                                     KitMenuItem::MakeCommand(9901, "receiveKey", "", QStringLiteral("Key"),
                                                              QKeySequence(Qt::CTRL | Qt::Key_K)),
                                     KitMenuItem::MakeSubmenu("", QStringLiteral("More"),
                                                              {KitMenuItem::MakeCommand(
                                                                  603, "receiveTool", "", QStringLiteral("Area"))},
                                                              9043),
                                 },
                                 3),
    };
}

// Shares no tag, action or shortcut with EditModel, so a test that swaps the two can tell from the
// recorded tag which bar reacted. Help has no items, yet its title is still expected in the bar.
KitMenuModel BrowserModel()
{
    return {
        KitMenuItem::MakeSubmenu("", QStringLiteral("Tool"),
                                 {KitMenuItem::MakeCommand(90411, "receiveRateItem", "", QStringLiteral("Unrated"),
                                                           QKeySequence(Qt::CTRL | Qt::Key_J))},
                                 904),
        KitMenuItem::MakeSubmenu("", QStringLiteral("Help"), {}),
    };
}

// Builds a window with a menu bar whose commands go through a chain of two targets, and records in
// performed each tag the application target carries out. The bar holds pointers to the window and
// the chain, so it is declared after both and destroyed before them.
class KitMenuTest : public ::testing::Test {
protected:
    KitMenuTest()
    {
        application.On("receiveTool", [this](const KitCommand& command) { performed.push_back(command.tag); });
        application.On("receiveKey", [this](const KitCommand& command) { performed.push_back(command.tag); });
        application.On("receiveRateItem", [this](const KitCommand& command) { performed.push_back(command.tag); });
        // Enabled is written in two cases here, a modal run and tag 9901; otherwise it keeps the
        // value it arrived with, which the tests expect to be true for a handled command.
        application.SetValidator([this](const KitCommand& command, KitValidation& validation) {
            // The usual rule: everything waits while a modal window is up.
            if (KitIsModalUp()) {
                validation.enabled = false;
                return;
            }
            validation.checked = command.tag == currentTool;
            if (command.tag == 9901) validation.enabled = keyAllowed;
        });
    }

    void SetUp() override
    {
        window.resize(400, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        // Key presses reach a window's shortcuts while it is active, so the shortcut tests depend
        // on this wait. A failed assertion here skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Opens a menu as a click would, and closes it again.
    static void Open(QMenu* menu)
    {
        // popup() returns at once, unlike exec(), so the menu can be hidden on the next line.
        // Showing it is what triggers the validation.
        menu->popup(QPoint(0, 0));
        menu->hide();
    }

    KitCommandTarget focused;
    KitCommandTarget application;
    // Order decides who answers: focused comes first but handles nothing until a test registers an
    // action on it, so by default commands fall through to application.
    KitCommandChain chain{[this] { return std::vector<const KitCommandTarget*>{&focused, &application}; }};
    QMainWindow window;
    KitMenuBar bar{&window, &chain};
    std::vector<int> performed;
    int currentTool = 601;
    bool keyAllowed = false;
};

TEST_F(KitMenuTest, ItemsKeepTheirPositionsTagsAndTitles)
{
    bar.Install(EditModel());
    ASSERT_EQ(bar.Bar()->actions().size(), 1);
    QMenu* edit = bar.FindMenu(3);
    ASSERT_NE(edit, nullptr);
    const QList<QAction*> items = edit->actions();
    // The separator counts as an item, which puts the Key command at index 4 and the More submenu
    // at index 5.
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(KitTag(items[0]), 601);
    EXPECT_EQ(items[1]->text(), QStringLiteral("Zoom"));
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(KitTag(items[4]), 9901);
    EXPECT_EQ(items[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_EQ(bar.FindMenu(9043), items[5]->menu());
    EXPECT_EQ(bar.FindAction(603), bar.FindMenu(9043)->actions().front());
}

TEST_F(KitMenuTest, OpeningAMenuValidatesItsItemsThroughTheFirstTargetThatHandlesThem)
{
    bar.Install(EditModel());
    QMenu* edit = bar.FindMenu(3);
    currentTool = 602;
    Open(edit);
    EXPECT_TRUE(bar.FindAction(601)->isEnabled());
    EXPECT_FALSE(bar.FindAction(601)->isChecked());
    EXPECT_TRUE(bar.FindAction(602)->isChecked());
    // No target handles it.
    EXPECT_FALSE(bar.FindAction(9900)->isEnabled());
    // The submenu validates when it opens itself.
    currentTool = 603;
    Open(bar.FindMenu(9043));
    EXPECT_TRUE(bar.FindAction(603)->isChecked());

    // A target earlier in the chain takes the action over.
    std::vector<int> focusedRan;
    // From here focused answers receiveTool, so its validator decides instead of the
    // application's. It disables 602 and leaves 601 enabled, and triggering 601 must leave
    // performed empty.
    focused.On("receiveTool", [&](const KitCommand& command) { focusedRan.push_back(command.tag); });
    focused.SetValidator([](const KitCommand& command, KitValidation& validation) {
        validation.enabled = command.tag != 602;
    });
    Open(edit);
    EXPECT_FALSE(bar.FindAction(602)->isEnabled());
    bar.FindAction(601)->trigger();
    EXPECT_EQ(focusedRan, std::vector<int>{601});
    EXPECT_TRUE(performed.empty());
}

TEST_F(KitMenuTest, TagValidationDisablesItemsWhileAModalDialogRuns)
{
    bar.Install(EditModel());
    QMenu* edit = bar.FindMenu(3);
    QDialog dialog;
    // Starts as true so that the expectation below holds only if the posted call has written the
    // value it saw.
    bool enabledDuring = true;
    // Posted before the run because KitRunModal blocks until it is stopped; the call then executes
    // inside the dialog's own loop.
    KitPostToMainThread([&] {
        Open(edit);
        enabledDuring = bar.FindAction(601)->isEnabled() || bar.FindAction(602)->isEnabled();
        // Even a direct trigger does not get through.
        bar.FindAction(601)->trigger();
        KitStopModal(1);
    });
    EXPECT_EQ(KitRunModal(&dialog), 1);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(performed.empty());
    // Validation during the run left the items disabled, so the menu is opened again to refresh
    // them before the trigger.
    Open(edit);
    EXPECT_TRUE(bar.FindAction(601)->isEnabled());
    bar.FindAction(601)->trigger();
    EXPECT_EQ(performed, std::vector<int>{601});
}

TEST_F(KitMenuTest, AShortcutIsValidatedBeforeItFires)
{
    bar.Install(EditModel());
    QAction* key = bar.FindAction(9901);
    // Disabled when the menu was last validated, allowed now: the shortcut
    // finds out without the menu being opened.
    Open(bar.FindMenu(3));
    ASSERT_FALSE(key->isEnabled());
    keyAllowed = true;
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(performed, std::vector<int>{9901});
    // And the other way round.
    keyAllowed = false;
    // The press before left the action enabled, so this one is held back only if validation runs
    // again. The list still has its single entry.
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(performed, std::vector<int>{9901});
}

TEST_F(KitMenuTest, TwoMenuBarsSwapAsAWhole)
{
    bar.Install(EditModel());
    // The guarded pointer turns null when the old bar is deleted, which shows that installing a
    // new model disposes of the previous bar.
    QPointer<QMenuBar> editBar = bar.Bar();
    bar.Install(BrowserModel());
    ASSERT_TRUE(SpinUntil([&] { return editBar.isNull(); }));
    QStringList titles;
    for (QAction* menu : bar.Bar()->actions()) titles.push_back(menu->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Tool"), QStringLiteral("Help")}));
    EXPECT_EQ(bar.FindAction(601), nullptr);
    EXPECT_EQ(window.menuBar(), bar.Bar());
    // Only the installed bar's shortcuts work.
    keyAllowed = true;
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_J, Qt::ControlModifier);
    // keyAllowed is true, so Ctrl+K is missing here because its bar is gone and not because
    // validation refused it.
    EXPECT_EQ(performed, std::vector<int>{90411});
    tavrin::uitest::SaveArtefact(&window, QStringLiteral("kit-menu-browser-bar"));
}

TEST(KitModalTest, RunsNestAndEachStopEndsTheInnermost)
{
    QDialog outer;
    QDialog inner;
    int innerCode = 0;
    std::vector<bool> upDuring;
    EXPECT_FALSE(KitIsModalUp());
    // Runs in the outer loop. It queues the second call before starting the inner run, since that
    // run blocks; the second call then executes in the inner loop and stops it with 2. Control
    // returns here, with the outer window on top again, and the stop with 1 ends the outer run.
    KitPostToMainThread([&] {
        upDuring.push_back(KitModalWindow() == &outer);
        KitPostToMainThread([&] {
            upDuring.push_back(KitModalWindow() == &inner);
            KitStopModal(2);
        });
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
    // The pointer is captured by value and the dialog is deleted inside its own run, so nothing
    // may use it once KitRunModal returns.
    KitPostToMainThread([destroyed] { delete destroyed; });
    EXPECT_EQ(KitRunModal(destroyed), kKitModalAborted);

    // A stop with no run under way changes nothing.
    KitStopModal(5);
    EXPECT_FALSE(KitIsModalUp());
}

// Timers in these tests follow a clock that moves only by Advance. They are locals of the test
// body, so they are gone before TearDown takes the clock away.
class KitClockTest : public ::testing::Test {
protected:
    void SetUp() override { KitSetClock(&clock); }
    void TearDown() override { KitSetClock(nullptr); }
    KitTestClock clock;
};

TEST_F(KitClockTest, DueTimersFireInTimeOrderAtTheirOwnTime)
{
    std::vector<std::pair<char, int64_t>> fired;
    KitTimer late([&] { fired.push_back({'c', clock.NowMs()}); });
    KitTimer early([&] { fired.push_back({'a', clock.NowMs()}); });
    KitTimer same([&] { fired.push_back({'b', clock.NowMs()}); });
    // Created and started first but due last, so the expected order must come from due times. The
    // single step from 99 to 399 passes both 100 and 300, and each handler must read its own due
    // time, not 399.
    late.Start(300);
    early.Start(100);
    same.Start(100);
    clock.Advance(99);
    EXPECT_TRUE(fired.empty());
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
        // Starts fall at 0, 100, 200, 300 and 400 ms, each replacing the one before, so the last
        // is due at 700. The loop ends at 500, and the further 200 reaches it exactly.
        debounce.Start(300);
        clock.Advance(100);
    }
    EXPECT_EQ(fired, 0);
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
    KitTimer* self = nullptr;
    KitTimer fade([&] {
        // Due at 40, 80 and 120 ms; the third firing stops the timer from within its own handler,
        // although the 1000 ms step has room for 25.
        at.push_back(clock.NowMs());
        if (at.size() == 3) self->Stop();
    });
    self = &fade;
    fade.Start(40, true);
    clock.Advance(1000);
    EXPECT_EQ(at, (std::vector<int64_t>{40, 80, 120}));
}

// Uses no test clock, so the timer needs a running event loop, which SpinUntil provides. A timer
// started without repeat is inactive once it has fired.
TEST(KitRealClockTest, ATimerFiresFromTheEventLoop)
{
    bool fired = false;
    KitTimer timer([&] { fired = true; });
    timer.Start(1);
    EXPECT_TRUE(SpinUntil([&] { return fired; }));
    EXPECT_FALSE(timer.IsActive());
}

}  // namespace
