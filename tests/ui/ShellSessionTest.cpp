// One run of the application in the test process: the main window with the
// menu bar of its mode, prompts from the framework answered through the alert
// service, the Quit command, and start/quit cycles that leave no thread.

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/shell/ShellSession.h"

using tavrin::uitest::SpinUntil;

namespace {

// Drives ShellSession in the test process and checks it from outside: window, menus, view mode,
// recorded alerts, thread count. The fixture redirects XDG_CONFIG_HOME before a session starts and
// holds the fake services; a test queues an answer before the prompt appears and reads the alert
// back from the shown list. Each test owns its sessions, calls Start before anything else and
// Shutdown before the final checks. Afterwards the fixture compares the main-thread violation
// count with the one it took at the start.
QStringList MenuTitles(const ShellSession& session)
{
    QStringList titles;
    for (QAction* menu : session.MainWindow()->menuBar()->actions()) titles.push_back(menu->text());
    return titles;
}

// Sessions are locals of the test bodies, so they are gone before TearDown restores the variable
// and before the fakes and the folder are destroyed.
class ShellSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied, because the pointer from getenv may not stay valid once setenv changes the
        // variable.
        if (old) m_oldConfig = old;
        // Tells an unset variable from an empty one; both leave m_oldConfig empty.
        m_hadConfig = old != nullptr;
        setenv("XDG_CONFIG_HOME", folder.path().toUtf8().constData(), 1);
        // A baseline, so that violations counted earlier do not fail this test.
        m_violations = KitMainThreadViolations();
    }

    void TearDown() override
    {
        EXPECT_EQ(KitMainThreadViolations(), m_violations);
        if (m_hadConfig)
            setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir folder;
    KitFakeServices fakes;

private:
    std::string m_oldConfig;
    bool m_hadConfig = false;
    int m_violations = 0;
};

TEST_F(ShellSessionTest, StartsWithTheMainWindowAndTheBrowserMenuBar)
{
    ShellSession session;
    ASSERT_TRUE(session.Start());
    QMainWindow* window = session.MainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrin"));
    EXPECT_EQ(BfGetViewMode(), 1);
    EXPECT_EQ(MenuTitles(session), (QStringList{QStringLiteral("Tavrin"), QStringLiteral("File")}));
    const QImage picture = window->grab().toImage();
    tavrin::uitest::SaveArtefact(window, QStringLiteral("shell-main-window"));
    // A lower bound, since grab() renders in device pixels and a scaled display gives a wider
    // image.
    EXPECT_GE(picture.width(), 1100);
    EXPECT_GT(tavrin::uitest::ColourCount(picture), 2);
    session.Shutdown();
    EXPECT_FALSE(BfIsApplicationCreated());
    // The settings were written on the way out.
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("Tavrin/config.xml"))));
}

TEST_F(ShellSessionTest, AModeCallSwapsTheMenuBars)
{
    ShellSession session;
    ASSERT_TRUE(session.Start());
    // QPointer turns null if the bar is deleted, so a new bar at the same address cannot pass for
    // the old one.
    QPointer<QMenuBar> browserBar = session.MainWindow()->menuBar();
    session.ChangeViewMode(3);
    EXPECT_EQ(BfGetViewMode(), 3);
    EXPECT_NE(session.MainWindow()->menuBar(), browserBar);
    // The titles are the same in modes 1 and 3, so the swap shows in action 201, which mode 3 has
    // and mode 2 lacks.
    EXPECT_NE(session.MenuBar()->FindAction(201), nullptr);
    EXPECT_EQ(MenuTitles(session), (QStringList{QStringLiteral("Tavrin"), QStringLiteral("File")}));
    session.ChangeViewMode(2);
    EXPECT_EQ(BfGetViewMode(), 2);
    EXPECT_EQ(session.MenuBar()->FindAction(201), nullptr);
    session.Shutdown();
}

TEST_F(ShellSessionTest, AScriptedFakeAnswersAThreeButtonPrompt)
{
    ShellSession session;
    ASSERT_TRUE(session.Start());
    // The alert lists the prompt's buttons by importance: Yes, No, Cancel.
    fakes.alerts.Answer(1);
    std::atomic<int32_t> reply{0};
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10003, XpSharedPtr<BfObject>());
        warning->SetPromptType(bfPromptYes | bfPromptNo | bfPromptCancel);
        warning->SetMessage("Do you want to save the changes you made to this picture?");
        const XpSharedPtr<BfNotification> prompt(warning);
        BfPostNotification(prompt);
        if (prompt->WaitForReply(-1) == 0) reply = prompt->GetReply();
        // Set last, so the reply is stored before the main thread looks; set after a failed wait
        // too, which then shows as a reply of 0.
        answered = true;
    });
    // Events must keep running here while the worker blocks for its reply; joining first would
    // hold up the main thread.
    ASSERT_TRUE(SpinUntil([&] { return answered.load(); }));
    worker.join();
    // The answer is a position (0 Yes, 1 No, 2 Cancel), the reply a prompt flag: 1 comes back as
    // bfPromptNo.
    EXPECT_EQ(reply.load(), bfPromptNo);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    const KitAlert& shown = fakes.alerts.shown.front();
    EXPECT_EQ(shown.kind, KitAlert::Warning);
    EXPECT_EQ(shown.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}));
    EXPECT_EQ(shown.message, QStringLiteral("Do you want to save the changes you made to this picture?"));
    // A message shown from the main thread goes the same way.
    fakes.alerts.Answer(0);
    EXPECT_EQ(BfShowMessageDialog(bfPromptKindInformation | bfPromptOk, "Done."), bfPromptOk);
    session.Shutdown();
}

TEST_F(ShellSessionTest, TheQuitCommandEndsTheEventLoopWithStatusZero)
{
    ShellSession session;
    ASSERT_TRUE(session.Start());
    QAction* quit = nullptr;
    // Searches the first menu by shortcut, not by text; without a match the assertion below stops
    // the test before exec() could block.
    for (QAction* action : session.MainWindow()->menuBar()->actions().front()->menu()->actions())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = action;
    ASSERT_NE(quit, nullptr);
    // Fires only once exec() runs; a quit triggered before the loop starts would not end it.
    QTimer::singleShot(0, quit, [quit] { quit->trigger(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Asked before Shutdown, after which no application exists.
    EXPECT_TRUE(BfGetApplication()->IsQuitting());
    session.Shutdown();
    EXPECT_FALSE(BfIsApplicationCreated());
}

TEST_F(ShellSessionTest, TwentyStartQuitCyclesLeaveNoThread)
{
    // Qt's own threads, if any, start with the first window; count from after it.
    {
        ShellSession warmUp;
        ASSERT_TRUE(warmUp.Start());
        warmUp.Shutdown();
    }
    const int before = tavrin::uitest::ThreadCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ShellSession session;
        ASSERT_TRUE(session.Start()) << cycle;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(session.MainWindow())) << cycle;
        // Shows that the count does rise during a session, so the equality after Shutdown means
        // something.
        EXPECT_GT(tavrin::uitest::ThreadCount(), before) << "the framework and engine threads run";
        session.Shutdown();
        // Nothing waits in between, so the threads must have ended when Shutdown returns; a leak
        // stops the test at its first cycle.
        ASSERT_EQ(tavrin::uitest::ThreadCount(), before) << cycle;
    }
}

}  // namespace
