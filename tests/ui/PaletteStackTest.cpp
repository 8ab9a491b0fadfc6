// The edit side bar's palette stack: which palettes a document gets and in
// what order, the frames' collapse, expand, float and dock with their timers
// on the kit clock, where a floating window appears and how far it may be
// dragged, the fading panels, and the stack with the development peer on
// real open documents.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSignalBlocker>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/notify/BfNotification.h"
#include "platform/data/XpRegistry.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/BmPaletteStackRules.h"
#include "ui/edit/BmWidgetView.h"
#include "ui/edit/palettes/DevBasicPalettes.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/edit/palettes/DevPaletteBuilders.h"
#include "ui/edit/palettes/PaletteBasePanel.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitTags.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmViewDeveloper.h"

using tavrin::uitest::SpinUntil;

namespace {

std::vector<std::string> Prefixes(const std::vector<int>& rows)
{
    std::vector<std::string> names;
    for (const int row : rows) names.emplace_back(BmPaletteRows()[row].prefix);
    return names;
}

void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& globalAt, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, widget->mapFromGlobal(globalAt), globalAt, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// ------------------------------------------------------------------ rules

TEST(PaletteStackRulesTest, EachDocumentTypeGetsItsPalettesInStackOrder)
{
    const std::vector<std::string> all = {"exposure", "whiteBalance", "toneLook", "contrast", "hVK",
                                          "hiColor", "colorPalette", "shading", "sharpness", "nR",
                                          "distortionCorrection", "toneCurve", "displayControl"};
    const std::vector<std::string> three = {"shading", "toneCurve", "displayControl"};
    struct Case {
        int32_t type;
        std::vector<std::string> rows;
    };
    const Case cases[] = {{kBmDocRaw, all}, {kBmDocJpeg, three}, {kBmDocTiff, three}, {0, {}}, {4, {}}, {-1, {}}};
    for (const Case& c : cases) EXPECT_EQ(Prefixes(BmStackRowsFor(c.type)), c.rows) << c.type;
    EXPECT_STREQ(BmPaletteRows()[BmPaletteRowOf("nR")].file, "NRNew");
    EXPECT_STREQ(BmPaletteRows()[BmPaletteRowOf("toneLook")].file, "ColorModeNew");
    EXPECT_EQ(BmPaletteRowOf("information"), -1);
}

TEST(PaletteStackRulesTest, AFloatingWindowFirstAppearsBesideTheStack)
{
    struct Case {
        const char* what;
        int windowType;
        BmPoint frame;
        BmPoint origin;
    };
    // Frames 296 wide, windows 294 wide, a screen from 0 to 1280.
    const Case cases[] = {
        {"side bar right: left of the stack", 0, {900, 120}, {900 - 294 - 16, 120}},
        {"side bar right, no room on the left", 0, {10, 40}, {10 + 16 + 296, 40}},
        {"partly off the left edge still goes left", 0, {200, 40}, {200 - 294 - 16, 40}},
        {"just room on the left", 0, {310, 40}, {0, 40}},
        {"side bar left: right of the stack", 1, {0, 80}, {312, 80}},
        {"side bar left, past the right edge", 1, {1000, 80}, {1000 - 16 - 294, 80}},
        {"side bar hidden goes right too", 2, {100, 10}, {412, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BmFloatingWindowOrigin(c.windowType, c.frame, 296, 294, 0, 1280), c.origin) << c.what;
    EXPECT_EQ(BmDraggedWindowTop(-40, 0), 0);
    EXPECT_EQ(BmDraggedWindowTop(15, 0), 15);
    EXPECT_EQ(BmDraggedWindowTop(30, 50), 50);
}

TEST(PaletteStackRulesTest, FramesStackDownwardsAndFillTheVisibleArea)
{
    BmStackLayout layout = BmLayOutStack({25, 89, 25}, 400);
    EXPECT_EQ(layout.tops, (std::vector<int>{0, 25, 114}));
    EXPECT_EQ(layout.height, 400) << "a short stack is as tall as the visible area";
    layout = BmLayOutStack({300, 25, 200}, 400);
    EXPECT_EQ(layout.height, 525);
    EXPECT_EQ(BmLayOutStack({}, 120).height, 120);

    EXPECT_EQ(BmFrameWidth(true), 310);
    EXPECT_EQ(BmFrameWidth(false), 296);
    EXPECT_EQ(BmFloatButtonX(true), 290);
    EXPECT_EQ(BmFloatButtonX(false), 273);
    EXPECT_EQ(BmExpandedHeight(0, 89), 89) << "never collapsed by the user: the built height";
    EXPECT_EQ(BmExpandedHeight(140, 89), 140);
}

TEST(PaletteStackRulesTest, FadesMoveTenPointsATick)
{
    struct Case {
        const char* what;
        int from, to;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"leaving: 100 to 70 in three ticks", 100, 70, {90, 80, 70}},
        {"entering", 70, 100, {80, 90, 100}},
        {"a step past the target stops on it", 100, 75, {90, 80, 75}},
        {"upwards past the target", 62, 80, {72, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmPaletteFade fade;
        fade.SetAlpha(c.from);
        ASSERT_TRUE(fade.Start(c.to));
        std::vector<int> shown;
        bool more = true;
        while (more) {
            more = fade.Tick();
            shown.push_back(fade.Current());
        }
        EXPECT_EQ(shown, c.ticks);
        EXPECT_FALSE(fade.Tick()) << "a tick at the target only stops";
    }
    // A fade to the target it already has does not start again.
    BmPaletteFade fade;
    fade.SetAlpha(70);
    EXPECT_FALSE(fade.Start(70));
    ASSERT_TRUE(fade.Start(100));
    fade.Tick();
    EXPECT_FALSE(fade.Start(100)) << "running towards it already";
    // Reversed mid-fade: on from the opacity reached, no jump.
    ASSERT_TRUE(fade.Start(70));
    fade.Tick();
    EXPECT_EQ(fade.Current(), 70);

    const BmPaletteAlphas opaque = BmPaletteAlphasOf(false, 100, 70);
    EXPECT_EQ(opaque.active, 100);
    EXPECT_EQ(opaque.inactive, 100);
    EXPECT_FALSE(opaque.transparent);
    const BmPaletteAlphas transparent = BmPaletteAlphasOf(true, 95, 60);
    EXPECT_EQ(transparent.active, 95);
    EXPECT_EQ(transparent.inactive, 60);
}

// ----------------------------------------------------------------- frames

// What holds the frames in these tests: counts its layouts and says where
// the side bar is.
class FrameHolder : public QWidget, public BmPaletteContainer {
public:
    void ResizeFrames() override { ++resizes; }
    int WindowType() const override { return windowType; }
    int resizes = 0;
    int windowType = 0;
};

// A frame with a 100-point palette in a holder at (400, 50) on the screen,
// on the kit's test clock, with preferences of its own.
class PaletteFrameTest : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        tavrin::uitest::ShellFixture::SetUp();
        KitSetClock(&clock);
        holder.setGeometry(400, 50, 330, 300);
        frame = MakeFrame();
        holder.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    }
    void TearDown() override
    {
        delete frame;
        KitSetClock(nullptr);
        tavrin::uitest::ShellFixture::TearDown();
    }
    BmWidgetView* MakeFrame()
    {
        auto* made = new BmWidgetView(QSize(296, 125), QStringLiteral("Palette Test"), &holder);
        palette = new QWidget();
        palette->resize(296, 100);
        made->setViewFromXib(palette);
        made->setTitle(QStringLiteral("Exposure"));
        made->show();
        return made;
    }
    QPoint TitleBar() const { return QPoint(120, 10); }
    void Expand()
    {
        QTest::mouseClick(frame->closeToggle(), Qt::LeftButton);
        ASSERT_FALSE(frame->isClose());
    }
    static QString Item(const char* key, int tag)
    {
        return DevPaletteText(key) + QLatin1Char(' ') + QString::number(tag);
    }
    QStringList MenuItems()
    {
        const std::unique_ptr<QMenu> menu = frame->menuForEvent();
        QStringList items;
        for (QAction* action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + QLatin1Char(' ') + QString::number(KitTag(action)));
        return items;
    }

    KitTestClock clock;
    FrameHolder holder;
    BmWidgetView* frame = nullptr;
    QWidget* palette = nullptr;
};

TEST_F(PaletteFrameTest, ASingleClickActsAfterFourTenthsADoubleClickFloatsWithoutCollapsing)
{
    // Every frame starts collapsed to its title bar.
    EXPECT_TRUE(frame->isClose());
    EXPECT_EQ(frame->height(), 25);
    EXPECT_FALSE(frame->closeToggle()->isChecked());
    EXPECT_EQ(frame->getView(), nullptr);

    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, TitleBar());
    clock.Advance(399);
    EXPECT_TRUE(frame->isClose());
    clock.Advance(1);
    EXPECT_FALSE(frame->isClose());
    EXPECT_EQ(frame->height(), 125) << "never collapsed by the user: the built height";
    EXPECT_EQ(frame->getView(), palette);
    EXPECT_TRUE(frame->closeToggle()->isChecked());
    EXPECT_GE(holder.resizes, 1);

    // Below the title bar a click does nothing.
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, QPoint(120, 40));
    EXPECT_FALSE(frame->clickPending());
    clock.Advance(1000);
    EXPECT_FALSE(frame->isClose());

    // A double click floats the expanded palette; the pending single click
    // never collapses it first.
    QTest::mouseDClick(frame, Qt::LeftButton, Qt::NoModifier, TitleBar());
    EXPECT_TRUE(frame->isFloat());
    EXPECT_FALSE(frame->clickPending());
    EXPECT_EQ(palette->parentWidget(), frame->floatingWindow());
    EXPECT_EQ(frame->floatingWindow()->height(), 100 + 20);
    clock.Advance(1000);
    EXPECT_TRUE(frame->isFloat());
    // A floating frame is a disabled 25-point title bar.
    EXPECT_EQ(frame->height(), 25);
    EXPECT_FALSE(frame->closeToggle()->isEnabled());
    EXPECT_TRUE(frame->floatingWindow()->isVisible());
    EXPECT_TRUE(frame->floatButton()->isFloating());
    // Single clicks do nothing to a floating frame.
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, TitleBar());
    clock.Advance(400);
    EXPECT_TRUE(frame->isFloat());

    // A second double click docks: collapsed, toggle off and enabled.
    QTest::mouseDClick(frame, Qt::LeftButton, Qt::NoModifier, TitleBar());
    clock.Advance(400);
    EXPECT_FALSE(frame->isFloat());
    EXPECT_TRUE(frame->isClose());
    EXPECT_EQ(frame->height(), 25);
    EXPECT_TRUE(frame->closeToggle()->isEnabled());
    EXPECT_FALSE(frame->closeToggle()->isChecked());
    EXPECT_FALSE(frame->floatingWindow()->isVisible());
    EXPECT_EQ(palette->parentWidget(), frame);
    EXPECT_FALSE(palette->isVisible());
}

TEST_F(PaletteFrameTest, CollapseAndExpandRestoreTheHeightBeforeTheCollapse)
{
    struct Case {
        const char* what;
        int grow;  // the frame's height changes by this while expanded
        int expanded;
    };
    const Case cases[] = {{"as built", 0, 125}, {"grown", 30, 155}, {"shrunk", -40, 85}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expand();
        ASSERT_EQ(frame->height(), 125);
        frame->changeHeight(c.grow);
        QTest::mouseClick(frame->closeToggle(), Qt::LeftButton);
        EXPECT_TRUE(frame->isClose());
        EXPECT_EQ(frame->height(), 25);
        Expand();
        EXPECT_EQ(frame->height(), c.expanded);
        // The toggles keep their place 20 points below the top edge.
        EXPECT_EQ(frame->closeToggle()->geometry().bottom() + 1, 20);
        frame->changeHeight(125 - frame->height());
        QTest::mouseClick(frame->closeToggle(), Qt::LeftButton);
    }
    // The scroll bar's coming and going moves the float button.
    frame->setFloatingButton(true);
    EXPECT_EQ(frame->width(), 310);
    EXPECT_EQ(frame->floatButton()->x(), 290);
    frame->setFloatingButton(false);
    EXPECT_EQ(frame->width(), 296);
    EXPECT_EQ(frame->floatButton()->x(), 273);
}

TEST_F(PaletteFrameTest, TitlesAreCentredOnTheButtonBesideThem)
{
    // Capitals only, so the ink's middle is the letters' middle.
    const QString title = QStringLiteral("HEXAMETER");
    frame->setTitle(title);
    const auto inkMiddle = [](QWidget* widget, int right) {
        const QImage picture = widget->grab().toImage();
        // Right of the button on the left, left of any button on the right.
        const QRect ink = tavrin::uitest::InkBounds(picture, QRect(21, 0, right - 21, 24), 110);
        return ink.isNull() ? -100.0 : (ink.top() + ink.bottom()) / 2.0;
    };
    const auto middle = [](const QWidget* button) { return button->y() + (button->height() - 1) / 2.0; };

    EXPECT_NEAR(inkMiddle(frame, 260), middle(frame->closeToggle()), 1.5) << "collapsed";
    Expand();
    EXPECT_NEAR(inkMiddle(frame, 260), middle(frame->closeToggle()), 1.5) << "expanded";
    // The expanded frame above the floating window's title bar.
    const int windowTop = frame->height() + 10;
    QPixmap sheet(frame->width(), windowTop + 40);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        painter.drawPixmap(0, 0, frame->grab());
        QTest::mouseClick(frame->floatButton(), Qt::LeftButton);
        BmWidgetWindow* window = frame->floatingWindow();
        ASSERT_TRUE(window->isVisible());
        EXPECT_NEAR(inkMiddle(window, window->width() - 4), middle(window->closeButton()), 1.5) << "floating";
        painter.drawPixmap(0, windowTop, window->grab(QRect(0, 0, window->width(), 40)));
    }
    tavrin::uitest::SaveArtefact(sheet, QStringLiteral("palette-frame-titles"));
}

TEST_F(PaletteFrameTest, TheContextMenuOffersWhatTheStateAllows)
{
    const QString expand = Item("Strings/PaletteMenu/Expand", 206);
    const QString shrink = Item("Strings/PaletteMenu/Shrink", 206);
    const QString floatItem = Item("Strings/PaletteMenu/Float", 207);
    EXPECT_EQ(MenuItems(), (QStringList{expand, "-", floatItem}));
    Expand();
    EXPECT_EQ(MenuItems(), (QStringList{shrink, "-", floatItem}));
    // Its Float item floats, from an expanded frame too.
    std::unique_ptr<QMenu> menu = frame->menuForEvent();
    KitFindActionByTag(menu->actions(), kBmPaletteMenuFloat)->trigger();
    EXPECT_TRUE(frame->isFloat());
    EXPECT_EQ(MenuItems(), (QStringList{Item("Strings/PaletteMenu/Close", 206)}));
    menu = frame->menuForEvent();
    KitFindActionByTag(menu->actions(), kBmPaletteMenuExpandShrink)->trigger();
    EXPECT_FALSE(frame->isFloat());
    EXPECT_TRUE(frame->isClose());
    // Shrink and Expand through the menu.
    menu = frame->menuForEvent();
    KitFindActionByTag(menu->actions(), kBmPaletteMenuExpandShrink)->trigger();
    EXPECT_FALSE(frame->isClose());
    EXPECT_EQ(frame->getView(), palette);
}

TEST_F(PaletteFrameTest, TheFirstFloatIsPlacedBesideTheStackLaterOnesWhereTheWindowWasLeft)
{
    BmWidgetWindow* window = frame->floatingWindow();
    const QPoint corner = frame->mapToGlobal(QPoint(0, 0));
    const QString key = window->placementKey();
    EXPECT_EQ(key, QStringLiteral("AutoSaveFlag Palette Test"));
    auto flag = [&] {
        XpRegistry* store = XpRegistry::Open("UserDefaults", 0, XpRegistry::kAccessRead);
        const int32_t value = store->GetInt(key.toUtf8().constData(), -1);
        XpRegistry::Close(store);
        return value;
    };
    EXPECT_EQ(flag(), -1);

    // Side bar on the right: left of the stack, tops level.
    QTest::mouseClick(frame->floatButton(), Qt::LeftButton);
    ASSERT_TRUE(frame->isFloat());
    EXPECT_EQ(window->pos(), QPoint(corner.x() - 294 - 16, corner.y()));
    EXPECT_EQ(flag(), 1);

    // Moved, docked through its close button, floated again: where it was left.
    window->move(150, 300);
    QTest::mouseClick(window->closeButton(), Qt::LeftButton);
    ASSERT_FALSE(frame->isFloat());
    EXPECT_FALSE(window->isVisible());
    QTest::mouseClick(frame->floatButton(), Qt::LeftButton);
    EXPECT_EQ(window->pos(), QPoint(150, 300));

    // The next run's window starts where this one was left.
    frame->floatPanel(nullptr);
    delete frame;
    frame = MakeFrame();
    EXPECT_EQ(frame->floatingWindow()->pos(), QPoint(150, 300));
    window = frame->floatingWindow();

    // Reset palettes: docked, collapsed, and the next float beside the stack.
    QTest::mouseClick(frame->floatButton(), Qt::LeftButton);
    ASSERT_TRUE(frame->isFloat());
    frame->resetPalette();
    EXPECT_FALSE(frame->isFloat());
    EXPECT_TRUE(frame->isClose());
    EXPECT_EQ(flag(), 0);
    window->move(150, 300);
    holder.windowType = 1;
    QTest::mouseClick(frame->floatButton(), Qt::LeftButton);
    EXPECT_EQ(window->pos(), QPoint(corner.x() + 16 + 296, corner.y())) << "side bar on the left: right of it";
}

TEST_F(PaletteFrameTest, AFloatingWindowIsDraggedByItsTitleBarAndNeverAboveTheScreen)
{
    QTest::mouseClick(frame->floatButton(), Qt::LeftButton);
    BmWidgetWindow* window = frame->floatingWindow();
    ASSERT_TRUE(window->isVisible());
    window->move(100, 200);
    const int screenTop = QGuiApplication::primaryScreen()->geometry().top();

    SendMouse(window, QEvent::MouseButtonPress, QPoint(150, 210), Qt::LeftButton);
    SendMouse(window, QEvent::MouseMove, QPoint(170, 160), Qt::LeftButton);
    EXPECT_EQ(window->pos(), QPoint(120, 150));
    SendMouse(window, QEvent::MouseMove, QPoint(170, screenTop - 30), Qt::LeftButton);
    EXPECT_EQ(window->pos(), QPoint(120, screenTop)) << "the top stays level with the screen's";
    SendMouse(window, QEvent::MouseButtonRelease, QPoint(170, screenTop - 30), Qt::NoButton);

    // Below the title bar, or on the close button, nothing is dragged.
    const QPoint left = window->pos();
    SendMouse(window, QEvent::MouseButtonPress, window->mapToGlobal(QPoint(50, 40)), Qt::LeftButton);
    SendMouse(window, QEvent::MouseMove, window->mapToGlobal(QPoint(90, 90)), Qt::LeftButton);
    SendMouse(window, QEvent::MouseButtonRelease, window->mapToGlobal(QPoint(90, 90)), Qt::NoButton);
    EXPECT_EQ(window->pos(), left);
    BmFloatingDownButton* close = window->closeButton();
    SendMouse(close, QEvent::MouseButtonPress, close->mapToGlobal(QPoint(4, 4)), Qt::LeftButton);
    EXPECT_TRUE(close->mouseDown());
    SendMouse(window, QEvent::MouseMove, window->mapToGlobal(QPoint(90, 90)), Qt::LeftButton);
    EXPECT_EQ(window->pos(), left);
    // Released away from it, the button does not dock.
    SendMouse(close, QEvent::MouseButtonRelease, close->mapToGlobal(QPoint(60, 60)), Qt::NoButton);
    EXPECT_TRUE(frame->isFloat());

    // Hiding palettes hides only a floating window; showing them leaves a
    // shown window as it is.
    frame->setHiddenIfFloating(true);
    EXPECT_FALSE(window->isVisible());
    frame->setHiddenIfFloating(false);
    EXPECT_TRUE(window->isVisible());
}

// ---------------------------------------------------------- fading panels

TEST(PaletteFadeTest, APanelFadesOnTheKitClockAndNotWithTransparencyOff)
{
    KitTestClock clock;
    KitSetClock(&clock);
    PaletteBasePanel panel;
    panel.resize(240, 70);
    (new QLabel(QStringLiteral("A panel shown at 70 %"), &panel))->setGeometry(10, 8, 220, 20);
    (new QSlider(Qt::Horizontal, &panel))->setGeometry(10, 36, 220, 22);
    panel.Initialize(nullptr, BmPaletteAlphasOf(true, 100, 70));
    EXPECT_EQ(panel.CurrentAlpha(), 70);
    EXPECT_FALSE(panel.IsOpaque());
    auto enter = [&] {
        QEnterEvent event(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(&panel, &event);
    };
    auto leave = [&] {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&panel, &event);
    };
    auto ticks = [&](int count) {
        std::vector<int> shown;
        for (int tick = 0; tick < count; ++tick) {
            clock.Advance(BmPaletteFade::kTickMs);
            shown.push_back(panel.CurrentAlpha());
        }
        return shown;
    };

    enter();
    EXPECT_EQ(ticks(4), (std::vector<int>{80, 90, 100, 100}));
    EXPECT_FALSE(panel.IsFading());
    leave();
    clock.Advance(39);
    EXPECT_EQ(panel.CurrentAlpha(), 100);
    EXPECT_EQ(ticks(3), (std::vector<int>{90, 80, 70}));
    EXPECT_FALSE(panel.IsFading());
    EXPECT_NEAR(panel.windowOpacity(), 0.7, 0.01);

    // Left and entered again within one tick: back from where it got to.
    enter();
    EXPECT_EQ(ticks(1), (std::vector<int>{80}));
    leave();
    enter();
    leave();
    EXPECT_EQ(ticks(1), (std::vector<int>{70}));
    enter();
    ticks(1);
    leave();
    enter();
    EXPECT_EQ(ticks(2), (std::vector<int>{90, 100}));

    // Shown at once: the fade stops.
    leave();
    panel.SetAlphaIndirect(50);
    EXPECT_FALSE(panel.IsFading());
    EXPECT_EQ(panel.TargetAlpha(), 50);

    // Transparent palettes off: opaque, and no fade starts at all.
    PaletteBasePanel opaque;
    opaque.Initialize(nullptr, BmPaletteAlphasOf(false, 100, 70));
    EXPECT_TRUE(opaque.IsOpaque());
    QEnterEvent in(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&opaque, &in);
    EXPECT_FALSE(opaque.IsFading());
    QEvent out(QEvent::Leave);
    QCoreApplication::sendEvent(&opaque, &out);
    EXPECT_FALSE(opaque.IsFading());
    EXPECT_EQ(opaque.CurrentAlpha(), 100);
    EXPECT_EQ(clock.PendingCount(), 0);

    // A view inside a panel fades its panel.
    auto* view = new PaletteBaseView(&panel);
    view->Initialize(BmPaletteAlphasOf(true, 100, 70));
    EXPECT_EQ(view->Panel(), &panel);
    EXPECT_FALSE(view->IsVisible());
    QEnterEvent viewIn(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(view, &viewIn);
    EXPECT_EQ(panel.TargetAlpha(), 100);
    view->OrderFront();
    EXPECT_TRUE(view->IsVisible());
    view->OrderOut();
    EXPECT_FALSE(view->IsVisible());
    EXPECT_TRUE(panel.isVisible()) << "ordering out only marks the view hidden";
    // The order requests it was asked to let pass.
    panel.IgnoreOrderWindow();
    panel.IgnoreOrderWindow();
    panel.OrderWindow();
    EXPECT_EQ(panel.IgnoreCount(), 1);
    panel.OrderWindow();
    panel.OrderWindow();
    EXPECT_EQ(panel.IgnoreCount(), 0);

    // For people to look at: the panel as shown at 70 %.
    panel.SetAlphaIndirect(70);
    QPixmap picture(panel.width() + 60, panel.height() + 40);
    picture.fill(QColor(40, 90, 150));
    {
        QPainter painter(&picture);
        painter.setOpacity(panel.CurrentAlpha() * 0.01);
        painter.drawPixmap(30, 20, panel.grab());
    }
    tavrin::uitest::SaveArtefact(picture, QStringLiteral("palette-fading-panel"));
    KitSetClock(nullptr);
}

// ------------------------------------------------------ stack on documents

class FakeHost : public BmEditPanelHost {
public:
    bool HiddenPalettesStatus() const override { return hidden; }
    int WindowType() const override { return type; }
    bool hidden = false;
    int type = 0;
};

// The application running, the stack in a side bar's scroll area, a KPX
// document open.
class StackOnADocument : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        tavrin::uitest::ShellFixture::SetUp();
        KitSetClock(&clock);
        ASSERT_TRUE(session.Launch());
        DevRegisterPaletteBuilders();
        sideBar = std::make_unique<QWidget>();
        sideBar->setWindowTitle(QStringLiteral("Side bar"));
        sideBar->setGeometry(700, 40, 330, 420);
        area = new QScrollArea(sideBar.get());
        area->setGeometry(0, 0, 330, 420);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        stack = new BmEditPanelView();
        stack->resize(310, 100);
        area->setWidget(stack);
        stack->SetHost(&host);
        stack->Initialize();
        stack->Enable(false, 0);
        sideBar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sideBar.get()));

        kpx = Path("pictures/photo.kpx");
        std::string why;
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), kpx, &why))
            << why;
        document = Open(kpx, kBmDocRaw);
        ASSERT_TRUE(document);
    }

    void TearDown() override
    {
        if (session.IsRunning()) {
            for (const XpSharedPtr<BfDocument>& open : opened) BfDocumentController::Get()->CloseDocument(open);
            opened.clear();
            document.reset();
            sideBar.reset();
            session.Shutdown();
        }
        sideBar.reset();
        KitSetClock(nullptr);
        tavrin::uitest::ShellFixture::TearDown();
    }

    // Opens a file as the window controller does: the stack refilled for its
    // type once the stack's view has the document.
    XpSharedPtr<BfDocument> Open(const std::string& path, int32_t type)
    {
        int32_t status = -1;
        XpSharedPtr<BfDocument> made = BfDocumentController::Get()->OpenDocument(path.c_str(), &status);
        EXPECT_TRUE(made) << status;
        if (!made) return made;
        opened.push_back(made);
        stack->Enable(true, type);
        stack->Reinitialize(type);
        EXPECT_TRUE(SpinUntil([&] {
            return stack->ViewDevelopment()->GetDocument().get() == made.get() &&
                   stack->ViewDevelopment()->HasParameters();
        }));
        return made;
    }
    void Close(const XpSharedPtr<BfDocument>& closing)
    {
        BfDocumentController::Get()->CloseDocument(closing);
        std::erase_if(opened, [&](const XpSharedPtr<BfDocument>& open) { return open.get() == closing.get(); });
    }
    int Row(const char* prefix) const { return BmPaletteRowOf(prefix); }
    DevPaletteView* Development(const char* prefix) const
    {
        return dynamic_cast<DevPaletteView*>(stack->Palette(Row(prefix)));
    }
    vexo_quenor::QnUserParameter Stored(const XpSharedPtr<BfDocument>& of)
    {
        of->LockRead();
        const BfDevelopmentParameters parameters = of->GetImage(0)->GetDevelopmentParameters();
        of->UnlockRead();
        return *parameters.GetUserParameter();
    }

    KitFakeServices fakes;
    KitTestClock clock;
    BmApplication session;
    FakeHost host;
    std::unique_ptr<QWidget> sideBar;
    QScrollArea* area = nullptr;
    BmEditPanelView* stack = nullptr;
    std::string kpx;
    XpSharedPtr<BfDocument> document;
    std::vector<XpSharedPtr<BfDocument>> opened;
};

TEST_F(StackOnADocument, RawAndJpegDocumentsGetTheirFramesAndFloatingWindowsFollow)
{
    ASSERT_EQ(Prefixes(stack->StackedRows()), Prefixes(BmStackRowsFor(kBmDocRaw)));
    for (int row = 0; row < kBmPaletteCount; ++row) {
        ASSERT_NE(stack->Frame(row), nullptr) << BmPaletteRows()[row].file;
        EXPECT_EQ(stack->Frame(row)->title(), DevPaletteText(BmPaletteRows()[row].titleKey));
    }
    // Stacked top to bottom in that order.
    int y = 0;
    for (const int row : stack->StackedRows()) {
        EXPECT_EQ(stack->Frame(row)->y(), y) << BmPaletteRows()[row].prefix;
        y += stack->Frame(row)->height();
    }
    // The palettes edit through the stack's own view.
    auto* exposure = dynamic_cast<DevExposurePaletteView*>(stack->Palette(Row("exposure")));
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->Development()->View(), stack->ViewDevelopment());

    // Exposure (raw only) and shading (every type) float.
    stack->Frame(Row("exposure"))->floatPanel(nullptr);
    stack->Frame(Row("shading"))->floatPanel(nullptr);
    BmWidgetWindow* exposureWindow = stack->Window(Row("exposure"));
    BmWidgetWindow* shadingWindow = stack->Window(Row("shading"));
    ASSERT_TRUE(exposureWindow->isVisible() && shadingWindow->isVisible());

    const XpSharedPtr<BfDocument> jpeg = Open(Picture("small.jpg"), kBmDocJpeg);
    EXPECT_EQ(Prefixes(stack->StackedRows()), (std::vector<std::string>{"shading", "toneCurve", "displayControl"}));
    EXPECT_EQ(stack->Frame(Row("exposure"))->parentWidget(), nullptr);
    EXPECT_FALSE(exposureWindow->isVisible());
    EXPECT_TRUE(shadingWindow->isVisible());
    EXPECT_TRUE(stack->Frame(Row("exposure"))->isFloat()) << "a frame's state outlives the change";

    stack->Reinitialize(kBmDocRaw);
    EXPECT_EQ(stack->StackedRows(), BmStackRowsFor(kBmDocRaw));
    EXPECT_TRUE(exposureWindow->isVisible());

    // While the application is inactive the floating palettes are away;
    // only those that were showing come back.
    stack->Frame(Row("shading"))->floatPanel(nullptr);
    ASSERT_FALSE(shadingWindow->isVisible());
    for (BmWidgetWindow* each : {exposureWindow, shadingWindow}) each->applicationActiveChanged(false);
    EXPECT_FALSE(exposureWindow->isVisible());
    for (BmWidgetWindow* each : {exposureWindow, shadingWindow}) each->applicationActiveChanged(true);
    EXPECT_TRUE(exposureWindow->isVisible());
    EXPECT_FALSE(shadingWindow->isVisible());
    stack->Frame(Row("shading"))->floatPanel(nullptr);
    ASSERT_TRUE(shadingWindow->isVisible());

    // With palettes hidden a change of document shows and hides nothing.
    host.hidden = true;
    stack->SetHiddenPalettes(true);
    EXPECT_FALSE(exposureWindow->isVisible());
    EXPECT_FALSE(shadingWindow->isVisible());
    stack->Reinitialize(kBmDocTiff);
    stack->Reinitialize(kBmDocRaw);
    EXPECT_FALSE(exposureWindow->isVisible());
    EXPECT_FALSE(shadingWindow->isVisible());
    host.hidden = false;
    stack->SetHiddenPalettes(false);
    EXPECT_TRUE(exposureWindow->isVisible());

    // The as-shot version: every control disabled, floating palettes hidden.
    stack->SetHiddenByAsShot(true);
    EXPECT_FALSE(exposure->m_sliderExposure->isEnabled());
    EXPECT_FALSE(Development("shading")->Sliders().front()->isEnabled());
    EXPECT_FALSE(exposureWindow->isVisible());
    EXPECT_FALSE(shadingWindow->isVisible());
    stack->SetHiddenByAsShot(false);
    EXPECT_TRUE(exposure->m_sliderExposure->isEnabled());
    EXPECT_TRUE(exposureWindow->isVisible());
    EXPECT_TRUE(shadingWindow->isVisible());

    // Reset palettes: all docked and collapsed.
    stack->ResetPalettes();
    for (const int row : stack->StackedRows()) {
        EXPECT_FALSE(stack->Frame(row)->isFloat());
        EXPECT_TRUE(stack->Frame(row)->isClose());
    }
    EXPECT_FALSE(exposureWindow->isVisible());
}

TEST_F(StackOnADocument, FramesFollowTheScrollBarAndTheStackFillsTheVisibleArea)
{
    // Thirteen collapsed frames fit: no scroll bar, 310 wide, button at 290.
    const int visible = area->viewport()->height();
    EXPECT_EQ(stack->height(), std::max(visible, 13 * 25));
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    EXPECT_TRUE(stack->FloatingButtonIsRight());
    const int exposure = Row("exposure");
    EXPECT_EQ(stack->Frame(exposure)->width(), 310);
    EXPECT_EQ(stack->Frame(exposure)->floatButton()->x(), 290);

    // Expanded, they no longer fit: the stack grows, the scroll bar shows.
    for (const char* prefix : {"exposure", "contrast", "hVK", "hiColor", "nR"})
        QTest::mouseClick(stack->Frame(Row(prefix))->closeToggle(), Qt::LeftButton);
    EXPECT_GT(stack->height(), visible);
    // The scroll area shows its scroll bar on its next pass.
    EXPECT_TRUE(SpinUntil([&] { return area->verticalScrollBar()->isVisible() && !stack->FloatingButtonIsRight(); }));
    for (const int row : stack->StackedRows()) {
        EXPECT_EQ(stack->Frame(row)->width(), 296);
        EXPECT_EQ(stack->Frame(row)->floatButton()->x(), 273);
    }
    // Floating one of them changes nothing while the scroll bar stays.
    stack->Frame(Row("hVK"))->floatPanel(nullptr);
    EXPECT_EQ(stack->Frame(exposure)->width(), 296);

    // For people to look at: the side bar with palettes open and one floating.
    QTest::qWait(0);
    BmWidgetWindow* floating = stack->Window(Row("hVK"));
    ASSERT_TRUE(floating->isVisible());
    const QPixmap bar = sideBar->grab();
    const QPixmap window = floating->grab();
    EXPECT_GT(tavrin::uitest::ColourCount(window.toImage()), 8);
    QPixmap both(window.width() + 24 + bar.width(), std::max(window.height(), bar.height()) + 24);
    both.fill(QColor(70, 70, 78));
    {
        QPainter painter(&both);
        painter.drawPixmap(12, 12, window);
        painter.drawPixmap(window.width() + 24, 12, bar);
    }
    tavrin::uitest::SaveArtefact(both, QStringLiteral("palette-stack-open-with-floating"));

    stack->ResetPalettes();
    EXPECT_TRUE(SpinUntil([&] { return !area->verticalScrollBar()->isVisible() && stack->FloatingButtonIsRight(); }));

    // A stack whose scroll bar shows from the start: every float button
    // inside its frame.
    QScrollArea shortArea;
    shortArea.resize(330, 150);
    shortArea.show();
    auto* second = new BmEditPanelView();
    second->resize(310, 100);
    shortArea.setWidget(second);
    second->Initialize();
    EXPECT_TRUE(SpinUntil([&] { return shortArea.verticalScrollBar()->isVisible(); }));
    for (const int row : second->StackedRows()) {
        EXPECT_EQ(second->Frame(row)->width(), 296);
        EXPECT_LE(second->Frame(row)->floatButton()->geometry().right(), 296 - 1);
    }
    EXPECT_EQ(stack->Frame(exposure)->width(), 310);
    tavrin::uitest::SaveArtefact(sideBar.get(), QStringLiteral("palette-stack-collapsed"));
}

TEST_F(StackOnADocument, PalettesRefreshOnReadsAndVersionChangesOnly)
{
    // What the stack's view takes from the framework: a read and a change of
    // versions, nothing else.
    BfViewDevelopment* view = stack->ViewDevelopment();
    for (const int32_t code : {20001, 20025, 20010, 20011, 20021, 20029}) {
        XpSharedPtr<BfNotification> notification(
            new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(document), code, {}, false, false));
        EXPECT_EQ(view->PostNotification(notification), code == 20001 || code == 20025) << code;
    }

    // A refresh shows: a slider moved behind the palette's back comes back
    // to the stored value.
    DevPaletteView* shading = Development("shading");
    ASSERT_NE(shading, nullptr);
    QSlider* radius = shading->FindSlider(kBfDevPeripheralIllumination);
    ASSERT_NE(radius, nullptr);
    auto storedRadius = [&] {
        int32_t r = -1, central = 0, peripheral = 0;
        view->GetPeripheralIllumination(&r, &central, &peripheral);
        return r;
    };
    ASSERT_TRUE(SpinUntil([&] { return radius->value() == storedRadius(); }));
    const int stored = radius->value();
    auto disturb = [&] {
        const QSignalBlocker quiet(radius);
        radius->setValue(stored == 0 ? 1 : 0);
    };
    // A version added refreshes every palette, through the stack's view and
    // through the development peer (which the stack hooked itself into).
    disturb();
    stack->ViewDevelopment()->AddVersion(0);
    EXPECT_TRUE(SpinUntil([&] { return radius->value() == stored; }));
    BmViewDeveloper* peer = session.Delegate()->viewDeveloper();
    ASSERT_NE(peer, nullptr);
    disturb();
    XpSharedPtr<BfNotification> read(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(document), 20001, {}, false, false));
    EXPECT_TRUE(peer->viewDevelopment()->PostNotification(read));
    EXPECT_TRUE(SpinUntil([&] { return radius->value() == stored; }));
}

TEST_F(StackOnADocument, AValueSetBackBeforeItsChangeIsDeliveredStillReachesTheDocument)
{
    BfViewDevelopment* view = stack->ViewDevelopment();
    ASSERT_TRUE(SpinUntil([&] { return view->GetContrast() == Stored(document).Contrast; }));
    const int32_t start = Stored(document).Contrast;
    // The document refreshes one bound view at once; three views watch it,
    // and the palettes' need not be that one: the others follow only when
    // the change is delivered.
    document->SetBoundView(session.GetBfViewDevelopment());
    // No event loop between the two: the first change is not delivered yet.
    for (int round = 0; round < 10; ++round) {
        view->SetContrast(start + 40);
        view->SetContrast(start);
        ASSERT_EQ(Stored(document).Contrast, start) << round;
    }
    view->ApplyDevelopment();
    EXPECT_EQ(view->GetContrast(), start);
    EXPECT_TRUE(SpinUntil([&] { return view->GetContrast() == start; }));
}

TEST_F(StackOnADocument, ThePeerRecomputesTheNoiseReductionModeAfterUndoAndRedo)
{
    BmViewDeveloper* peer = session.Delegate()->viewDeveloper();
    ASSERT_NE(peer, nullptr);
    BfViewDevelopment* peerView = peer->viewDevelopment();
    ASSERT_TRUE(SpinUntil([&] { return peerView->GetDocument().get() == document.get(); }));
    BfViewDevelopment* view = stack->ViewDevelopment();
    // On with every amount 0 (mode 1), then an amount (mode 2) as a step of
    // its own.
    view->SetNrEnable(1);
    view->SetNrGain(0);
    view->SetNrChroma(0);
    view->SetNrEdge(0);
    view->ApplyDevelopment();
    view->SetNrGain(40);
    view->ApplyDevelopment();
    ASSERT_EQ(Stored(document).nrGain, 40);
    ASSERT_TRUE(SpinUntil([&] { return peerView->GetNrGain() == 40; }));

    struct Step {
        const char* what;
        bool request;
        int32_t (BfDocumentControllerApply::*act)(const XpSharedPtr<BfDocument>&);
        int32_t mode;
    };
    const Step steps[] = {
        {"undo with the refresh request", true, &BfDocumentControllerApply::Undo, 1},
        {"redo with the refresh request", true, &BfDocumentControllerApply::Redo, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        document->SetPaletteRefresh(step.request);
        ASSERT_EQ((BfDocumentController::Get()->*step.act)(document), 0);
        EXPECT_TRUE(SpinUntil([&] { return !document->IsPaletteRefresh(); }));
        EXPECT_EQ(peerView->GetNrMode(), step.mode);
    }
    // Without the request an undo leaves the mode as it was.
    ASSERT_EQ(BfDocumentController::Get()->Undo(document), 0);
    ASSERT_TRUE(SpinUntil([&] { return peerView->GetNrGain() == 0; }));
    QTest::qWait(0);
    EXPECT_EQ(peerView->GetNrMode(), 2);
}

TEST_F(StackOnADocument, TwentyDocumentsOpenedSwitchedAndClosedWhilePalettesFloat)
{
    stack->Frame(Row("exposure"))->floatPanel(nullptr);
    stack->Frame(Row("toneCurve"))->floatPanel(nullptr);
    QTest::mouseClick(stack->Frame(Row("contrast"))->closeToggle(), Qt::LeftButton);
    std::vector<XpSharedPtr<BfDocument>> documents{document};
    for (int n = 1; n < 20; ++n) {
        const bool raw = n % 2 == 0;
        std::string path;
        if (raw) {
            path = Path("pictures/photo" + std::to_string(n) + ".kpx");
            QFile::copy(QString::fromStdString(kpx), QString::fromStdString(path));
        } else {
            path = Picture("small" + std::to_string(n) + ".jpg");
        }
        const XpSharedPtr<BfDocument> next = Open(path, raw ? kBmDocRaw : kBmDocJpeg);
        ASSERT_TRUE(next) << path;
        documents.push_back(next);
        stack->UpdatePalettes();
        EXPECT_EQ(stack->Window(Row("exposure"))->isVisible(), raw);
        EXPECT_TRUE(stack->Window(Row("toneCurve"))->isVisible());
        // Every few documents the oldest one closes.
        if (n % 3 == 0) {
            Close(documents.front());
            documents.erase(documents.begin());
        }
    }
    for (const XpSharedPtr<BfDocument>& open : documents) Close(open);
    documents.clear();
    document.reset();
    stack->Enable(false, 0);
    stack->UpdatePalettes();
    EXPECT_TRUE(SpinUntil([&] { return !stack->ViewDevelopment()->GetDocument(); }));
    // The palettes read nothing once their document is gone.
    auto* exposure = dynamic_cast<DevExposurePaletteView*>(stack->Palette(Row("exposure")));
    exposure->UpdateControls();
    EXPECT_EQ(exposure->m_sliderExposure->value(), 0);
    EXPECT_FALSE(exposure->m_sliderExposure->isEnabled());
}

TEST_F(StackOnADocument, APanelPassesMovesOutsideItselfToTheMainWindow)
{
    QMainWindow* main = session.MainWindow();
    ASSERT_NE(main, nullptr);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    // Records the moves that reach the main window or its views.
    struct Recorder : QObject {
        QWidget* main = nullptr;
        std::vector<QPoint> moves;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::MouseMove && widget && (widget == main || main->isAncestorOf(widget)))
                moves.push_back(widget->mapTo(main, static_cast<QMouseEvent*>(event)->position().toPoint()));
            return false;
        }
    } recorder;
    recorder.main = main;
    qApp->installEventFilter(&recorder);
    PaletteBasePanel panel;
    panel.setGeometry(main->geometry().right() + 20, main->y(), 120, 80);
    panel.Initialize(nullptr, BmPaletteAlphasOf(true, 100, 70));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Inside the panel a move is its own; outside it reaches the main window.
    SendMouse(&panel, QEvent::MouseMove, panel.mapToGlobal(QPoint(10, 10)), Qt::NoButton);
    EXPECT_TRUE(recorder.moves.empty());
    const QPoint over = main->mapToGlobal(QPoint(200, 150));
    SendMouse(&panel, QEvent::MouseMove, over, Qt::NoButton);
    qApp->removeEventFilter(&recorder);
    ASSERT_EQ(recorder.moves.size(), 1u);
    EXPECT_EQ(recorder.moves.front(), QPoint(200, 150));

    // Its close command closes the edit window only with a document open.
    panel.PerformClose();
    EXPECT_TRUE(main->isVisible());
}

}  // namespace
