// The edit window's small image buttons: the toolbar button (press, release
// and cancel, border, companion, edit-mode image) and the two floating
// buttons that float and dock a palette.

#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtGui/QEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/edit/BmFloatingButtons.h"
#include "ui/core/ToolbarButton.h"

namespace {

// Enter and leave as the window system sends them when the pointer crosses
// a widget without a button held.
void Enter(QWidget* widget)
{
    // Local, window and global positions all describe the same spot, (2, 2) in the widget's own
    // coordinates. Each button tested here is larger than that, so the point lies over it.
    QEnterEvent event(QPointF(2, 2), widget->mapTo(widget->window(), QPointF(2, 2)),
                      widget->mapToGlobal(QPointF(2, 2)));
    // Delivery is synchronous: the handler has run when this returns, so a test may check the
    // button's state on its next line.
    QCoreApplication::sendEvent(widget, &event);
}

void Leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// Shows the window with the pointer far from it, so that only the test's
// own crossings reach its buttons.
bool ShowAwayFromThePointer(QWidget* window)
{
    QCursor::setPos(QPoint(4000, 4000));
    window->move(0, 0);
    window->show();
    // False when the window is not exposed in time. Callers assert on it, because the image checks
    // that follow expect a shown window.
    return QTest::qWaitForWindowExposed(window);
}

// Keeps the notices in the order they arrive, so a test can check the sequence of states as well
// as their number.
class Binder : public ToolbarButtonBinder {
public:
    void UpdateTextWithClickState(bool clicked) override { states.push_back(clicked); }
    std::vector<bool> states;
};

// The window is the button's Qt parent and deletes it, so the fixture never does. Each test gets a
// fresh window, button and list of senders.
class ToolbarButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        button = new ToolbarButton(&window);
        button->setGeometry(10, 10, 32, 32);
        button->setNormalImageName(QStringLiteral("TAVQM_toolicon_save"));
        button->setPressedImageName(QStringLiteral("TAVQM_toolicon_save_push"));
        // The action is set on the class, not on this button, and the lambda holds the fixture's
        // this. It has to be replaced before the fixture goes away.
        ToolbarButton::SetToolbarAction([this](ToolbarButton* sender) { sent.push_back(sender); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // An empty action takes the place of the lambda, so no later test can call into a destroyed
    // fixture.
    void TearDown() override { ToolbarButton::SetToolbarAction({}); }

    QWidget window;
    ToolbarButton* button = nullptr;
    std::vector<ToolbarButton*> sent;
};

TEST_F(ToolbarButtonTest, OnlyAReleaseOverTheEnabledButtonSendsTheAction)
{
    // Points are in the button's own coordinates. The button is 32 pixels wide, so x = 16 is its
    // middle and x = 60 lies past its right edge.
    const QPoint inside(16, 16);
    const QPoint outside(60, 16);
    struct Case {
        const char* what;
        bool enabled;
        bool needPressBorder;
        bool borderedBefore;
        std::vector<QPoint> moves;  // with the button held
        QPoint release;
        int actions;
        bool borderAfter;
        // Compared straight after the press, before any of the moves. The rows therefore say
        // nothing about the image while the pointer is held outside.
        QString shownWhilePressed;
    };
    const QString normal = QStringLiteral("TAVQM_toolicon_save");
    const QString pressed = QStringLiteral("TAVQM_toolicon_save_push");
    const Case cases[] = {
        {"click", true, false, false, {}, inside, 1, false, pressed},
        {"click with the press border", true, true, false, {}, inside, 1, true, pressed},
        {"out and back in", true, false, false, {outside, inside}, inside, 1, false, pressed},
        {"released outside after leaving", true, true, false, {outside}, outside, 0, false, pressed},
        {"released outside at once", true, false, false, {}, outside, 0, false, pressed},
        {"released outside, bordered before", true, true, true, {outside}, outside, 0, true, pressed},
        {"left and released over it again", true, true, false, {outside, inside}, inside, 1, true, pressed},
        {"disabled", false, true, false, {}, inside, 0, false, normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        // One button serves all rows, so each row sets the three properties again. Without that,
        // the border left on by the second row would carry over into the third.
        button->setEnabled(c.enabled);
        button->setNeedPressBorder(c.needPressBorder);
        button->setBordered(c.borderedBefore);
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
        EXPECT_EQ(button->shownImageName(), c.shownWhilePressed);
        // A press adds a border only if the button is enabled and wants one; a border that was
        // already there stays. The second row gives false || (true && true), the disabled row
        // false || (false && true).
        EXPECT_EQ(button->isBordered(), c.borderedBefore || (c.enabled && c.needPressBorder));
        for (const QPoint& at : c.moves) QTest::mouseMove(button, at);
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, c.release);
        EXPECT_EQ(static_cast<int>(sent.size()), c.actions);
        // Calling front() on an empty vector is undefined, so rows that expect no action skip this
        // check.
        if (c.actions) {
            EXPECT_EQ(sent.front(), button);
        }
        // The press border outlasts a release over the button and goes after one outside. A border
        // from before the press survives both, as the sixth row shows.
        EXPECT_EQ(button->isBordered(), c.borderAfter);
        EXPECT_EQ(button->shownImageName(), normal);
        EXPECT_FALSE(button->isClicked());
    }
}

TEST_F(ToolbarButtonTest, TheCompanionHearsThePressAndOtherButtonsAreIgnored)
{
    Binder binder;
    button->setBinder(&binder);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    // One left click gives exactly two notices, true for the press and false for the release.
    EXPECT_EQ(binder.states, (std::vector<bool>{true, false}));
    QTest::mouseClick(button, Qt::RightButton, Qt::NoModifier, QPoint(16, 16));
    EXPECT_EQ(binder.states.size(), 2u);
    EXPECT_EQ(sent.size(), 1u);
    // The binder is a local that dies with this test body, while the button lives on in the
    // fixture until later, so the link is cut first.
    button->setBinder(nullptr);

    // Pointer crossings without a press change nothing.
    const bool hovered = button->isHovered();
    Enter(button);
    Leave(button);
    EXPECT_EQ(button->isHovered(), hovered);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ToolbarButtonTest, TheEditModePressedImageWinsInEditModeOnly)
{
    // The view mode set below belongs to the application, so one must exist first. The checks up
    // to its destruction are EXPECTs, which let the test go on and destroy it even when one fails.
    BfCreateApplication(nullptr);
    button->setSubPressedImageName(QStringLiteral("TAVQM_toolicon_save_edit"));
    BfChangeViewMode(1);
    button->changeToPressedImage();
    EXPECT_EQ(button->shownImageName(), QStringLiteral("TAVQM_toolicon_save_push"));
    BfChangeViewMode(3);
    // The pressed image is asked for again after the mode change, so the test does not depend on a
    // mode change alone swapping the picture.
    button->changeToPressedImage();
    EXPECT_EQ(button->shownImageName(), QStringLiteral("TAVQM_toolicon_save_edit"));
    button->changeToNormalImage();
    EXPECT_EQ(button->shownImageName(), QStringLiteral("TAVQM_toolicon_save"));
    BfDestroyApplication();
    // Without an application the button is not in edit mode.
    button->changeToPressedImage();
    EXPECT_EQ(button->shownImageName(), QStringLiteral("TAVQM_toolicon_save_push"));
}

// ------------------------------------------------------------ floating buttons

// The palette frame: floats or docks, and tells the button.
class Frame : public QWidget, public BmFloatingPanelHost {
public:
    void FloatPanel(QWidget* sender) override
    {
        ++toggles;
        // The button's floating state changes here, in the host's answer to the release. Any other
        // sender is counted but left as it is.
        if (auto* up = dynamic_cast<BmFloatingUpButton*>(sender)) up->setFloating(!up->isFloating());
    }
    int toggles = 0;
};

TEST(BmFloatingButtonsTest, TheUpButtonShowsItsSixStatesAndTogglesOnAReleaseOverIt)
{
    Frame frame;
    frame.resize(300, 40);
    auto* up = new BmFloatingUpButton(&frame);
    up->setGeometry(273, 4, 16, 16);
    ASSERT_TRUE(ShowAwayFromThePointer(&frame));
    const QPoint inside(8, 8);
    const QPoint outside(40, 8);
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn1_normal"));

    // A press released outside changes only the image.
    Enter(up);
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn1_over"));
    QTest::mousePress(up, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn1_push"));
    QTest::mouseRelease(up, Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_EQ(frame.toggles, 0);
    // Hover follows the enter and leave events, not the place of the release. No leave has been
    // sent, so the over image returns.
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn1_over"));

    // Floating it: the pointer is still over it, so the floating set's over image.
    QTest::mouseClick(up, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(frame.toggles, 1);
    EXPECT_TRUE(up->isFloating());
    // The click went through FloatPanel, which set the button floating, so its image now comes
    // from the btn2 set.
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn2_over"));
    QTest::mousePress(up, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn2_push"));
    QTest::mouseRelease(up, Qt::LeftButton, Qt::NoModifier, outside);
    Leave(up);
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn2_normal"));
    // The frame docks it elsewhere and asks for a redraw.
    up->setFloating(false);
    up->redraw();
    EXPECT_EQ(up->shownImageName(), QStringLiteral("mac_floating_btn1_normal"));
    tavrin::uitest::SaveArtefact(&frame, QStringLiteral("edit-floating-up-button"));
}

// The floating palette window: docks the palette.
class FloatingWindow : public QWidget, public BmFloatingPanelHost {
public:
    void FloatPanel(QWidget*) override { ++docks; }
    int docks = 0;
};

TEST(BmFloatingButtonsTest, TheCloseButtonDocksOnAReleaseOverItAndHoldsTheWindowWhilePressed)
{
    FloatingWindow window;
    window.resize(200, 120);
    auto* close = new BmFloatingDownButton(&window);
    close->setGeometry(4, 4, 14, 14);
    ASSERT_TRUE(ShowAwayFromThePointer(&window));
    const QPoint inside(7, 7);
    EXPECT_EQ(close->shownImageName(), QStringLiteral("mac_floatingPallet_close_normal"));

    QTest::mousePress(close, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(close->mouseDown()) << "the window must not move while the button is held";
    EXPECT_EQ(close->shownImageName(), QStringLiteral("mac_floatingPallet_close_push"));
    // No enter event came before this press, so the release brings back the normal image, not the
    // over one.
    QTest::mouseRelease(close, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
    EXPECT_FALSE(close->mouseDown());
    EXPECT_EQ(window.docks, 0);
    EXPECT_EQ(close->shownImageName(), QStringLiteral("mac_floatingPallet_close_normal"));

    Enter(close);
    EXPECT_EQ(close->shownImageName(), QStringLiteral("mac_floatingPallet_close_overl"));
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(window.docks, 1);
    // Docking does not end the hover: the over image stays until the leave event below.
    EXPECT_EQ(close->shownImageName(), QStringLiteral("mac_floatingPallet_close_overl"));
    Leave(close);
    EXPECT_EQ(close->shownImageName(), QStringLiteral("mac_floatingPallet_close_normal"));
}

TEST(BmFloatingButtonsTest, TheWindowsMouseMoveSettingIsKeptAcrossAPass)
{
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before);
        FloatingWindow window;
        auto* up = new BmFloatingUpButton(&window);
        auto* close = new BmFloatingDownButton(&window);
        // Set after both buttons exist, so whatever their construction does to the window's
        // tracking cannot disturb the starting value.
        window.setMouseTracking(before);
        // The casts give the list a single element type; the two button pointers differ and would
        // not deduce one.
        for (QWidget* button : {static_cast<QWidget*>(up), static_cast<QWidget*>(close)}) {
            Enter(button);
            EXPECT_TRUE(window.hasMouseTracking());
            Leave(button);
            // With before false, tracking goes on at the enter and off again at the leave; with
            // true it stays on throughout. Checking after each button also proves that the second
            // starts from the restored value.
            EXPECT_EQ(window.hasMouseTracking(), before);
        }
    }
}

}  // namespace
