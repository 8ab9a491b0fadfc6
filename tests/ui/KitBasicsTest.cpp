// The kit's small pieces: y-up geometry, tags, builders, key codes, named
// images, the kit clock, and the desktop services (the real alert run as a
// modal window, the fakes that tests script, and the refusals that come
// before any service).

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "imageio/pixmap/XpPixmap.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitKeys.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitTags.h"

namespace {

// A rectangle flips by y' = container height - y - own height, so the far edge becomes the near
// one: 300 - 40 - 22 = 238. X and the size stay as they are.
TEST(KitGeometryTest, YUpFramesKeepTheirNumbers)
{
    // A control at (20, 40), 100 x 22, in a container 300 high.
    EXPECT_EQ(KitFromYUp(QRect(20, 40, 100, 22), 300), QRect(20, 238, 100, 22));
    // The flip is its own inverse: 300 - 238 - 22 gives back 40.
    EXPECT_EQ(KitToYUp(QRect(20, 238, 100, 22), 300), QRect(20, 40, 100, 22));
    // The fractional overload keeps halves instead of rounding: 100 - 10 - 2.5 = 87.5.
    EXPECT_EQ(KitFromYUp(QRectF(0.5, 10, 4, 2.5), 100.0), QRectF(0.5, 87.5, 4, 2.5));
    // A point has no height to take off, so y = 0 lands on the container's full height, 50.
    EXPECT_EQ(KitFromYUp(QPointF(3, 0), 50.0), QPointF(3, 50));
    // Pixel rows: the bottom row of a 10-high view is row 9 from the top.
    EXPECT_EQ(KitPixelFromYUp(QPoint(4, 0), 10), QPoint(4, 9));
    // A pixel names a row and not an edge, so its flip takes off one more: 10 - 1 - 9 = 0. With
    // the point formula the bottom row would land on 10, outside the view.
    EXPECT_EQ(KitPixelToYUp(QPoint(4, 9), 10), QPoint(4, 0));

    // The parent needs its height before the child's frame is set, because the flip is worked out
    // against those 300 pixels.
    QWidget parent;
    parent.resize(400, 300);
    auto* child = new QWidget(&parent);
    KitSetFrame(child, QRect(20, 40, 100, 22));
    EXPECT_EQ(child->geometry(), QRect(20, 238, 100, 22));
    EXPECT_EQ(KitFrame(child), QRect(20, 40, 100, 22));
}

// Tag 0 stands for "no tag": an untouched widget reports it, and a search for 0 finds nothing even
// though such a widget is there.
TEST(KitTagsTest, TaggedWidgetsAndActionsAreFound)
{
    QWidget root;
    auto* plain = new QPushButton(&root);
    auto* tagged = new QPushButton(&root);
    KitSetTag(tagged, 10006);
    EXPECT_EQ(KitTag(plain), 0);
    EXPECT_EQ(KitTag(tagged), 10006);
    EXPECT_EQ(KitFindWidgetByTag(&root, 10006), tagged);
    EXPECT_EQ(KitFindWidgetByTag(&root, 10007), nullptr);
    EXPECT_EQ(KitFindWidgetByTag(&root, 0), nullptr);

    QMenu menu;
    QMenu* submenu = menu.addMenu(QStringLiteral("Sort"));
    QAction* deep = submenu->addAction(QStringLiteral("By name"));
    KitSetTag(deep, 90447);
    // The list passed in holds just the submenu's own entry, so finding the action proves that the
    // search goes down into submenus.
    EXPECT_EQ(KitFindActionByTag(menu.actions(), 90447), deep);
    EXPECT_EQ(KitFindActionByTag(menu.actions(), 1), nullptr);
}

TEST(KitBuildersTest, AWindowIsBuiltByItsInterfaceName)
{
    QObject owner;
    // The builder returns a panel without a parent and hands the owner on as a property, which
    // lets the test see that the argument of KitBuild reached it.
    KitRegisterBuilder("TestPanel", [](QObject* forOwner) -> QWidget* {
        auto* panel = new QWidget();
        panel->setObjectName(QStringLiteral("TestPanel"));
        panel->setProperty("owner", QVariant::fromValue(forOwner));
        return panel;
    });
    // The panel has no Qt parent, so the caller deletes it, here through the unique_ptr.
    std::unique_ptr<QWidget> built(KitBuild("TestPanel", &owner));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->property("owner").value<QObject*>(), &owner);
    // A missing interface loads nothing.
    KitUnregisterBuilder("TestPanel");
    EXPECT_FALSE(KitHasBuilder("TestPanel"));
    // A name without a builder gives null, not a failure, so callers have to check the result.
    EXPECT_EQ(KitBuild("TestPanel", &owner), nullptr);
}

TEST(KitKeysTest, QtKeysGiveTheProgramsKeyCodes)
{
    // The keypad flag is part of the key: the digit 1 is 18 on the main row and 83 on the keypad.
    struct Case {
        int qtKey;
        bool keypad;
        int code;
    };
    // The codes follow no numeric order (5 is 23 but 6 is 22), so they can't be computed from the
    // digit. Code 0 is a real key, A; a key without a code, such as Shift alone, gives -1, so "no
    // key" must be tested as negative and not as zero.
    const Case cases[] = {
        {Qt::Key_A, false, 0},          {Qt::Key_S, false, 1},         {Qt::Key_W, false, 13},
        {Qt::Key_E, false, 14},         {Qt::Key_R, false, 15},        {Qt::Key_C, false, 8},
        {Qt::Key_V, false, 9},          {Qt::Key_X, false, 7},         {Qt::Key_1, false, 18},
        {Qt::Key_2, false, 19},         {Qt::Key_3, false, 20},        {Qt::Key_4, false, 21},
        {Qt::Key_5, false, 23},         {Qt::Key_6, false, 22},        {Qt::Key_7, false, 26},
        {Qt::Key_8, false, 28},         {Qt::Key_9, false, 25},        {Qt::Key_0, false, 29},
        // Shift changes the symbol, not the key.
        {Qt::Key_Exclam, false, 18},    {Qt::Key_ParenRight, false, 29}, {Qt::Key_Question, false, 44},
        {Qt::Key_Equal, false, 24},     {Qt::Key_Plus, false, 24},     {Qt::Key_Minus, false, 27},
        {Qt::Key_Period, false, 47},    {Qt::Key_Comma, false, 43},    {Qt::Key_Slash, false, 44},
        {Qt::Key_Tab, false, 48},       {Qt::Key_Escape, false, 53},   {Qt::Key_Backspace, false, 51},
        {Qt::Key_Delete, false, 117},   {Qt::Key_Return, false, 36},   {Qt::Key_Enter, false, 76},
        {Qt::Key_Left, false, 123},     {Qt::Key_Right, false, 124},   {Qt::Key_Down, false, 125},
        {Qt::Key_Up, false, 126},       {Qt::Key_F1, false, 122},      {Qt::Key_F12, false, 111},
        {Qt::Key_1, true, 83},          {Qt::Key_0, true, 82},         {Qt::Key_9, true, 92},
        {Qt::Key_Plus, true, 69},       {Qt::Key_Minus, true, 78},     {Qt::Key_Enter, true, 76},
        {Qt::Key_Shift, false, -1},     {Qt::Key_Control, false, -1},  {Qt::Key_unknown, false, -1},
    };
    // The hex value in the message is the Qt key, which tells which row of the table failed.
    for (const Case& c : cases) EXPECT_EQ(KitKeyCode(c.qtKey, c.keypad), c.code) << std::hex << c.qtKey;

    // Ctrl is Command, Alt is Option, Meta is Control.
    const KitKey commandShiftW = KitTranslateKey(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    // Shift is reported as a flag only; the code remains the 13 that a plain W has.
    EXPECT_EQ(commandShiftW.code, 13);
    EXPECT_TRUE(commandShiftW.command && commandShiftW.shift);
    EXPECT_FALSE(commandShiftW.option || commandShiftW.control);
    const KitKey optionUp = KitTranslateKey(Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(optionUp.option && !optionUp.command);
    EXPECT_TRUE(KitTranslateKey(Qt::Key_A, Qt::MetaModifier).control);
    // The keypad modifier selects the keypad's code: 87 here, where the main row's 5 gives 23.
    EXPECT_EQ(KitTranslateKey(Qt::Key_5, Qt::KeypadModifier).code, 87);
    EXPECT_TRUE(KitIsContextMenuButton(Qt::RightButton));
    EXPECT_FALSE(KitIsContextMenuButton(Qt::LeftButton));
}

TEST(KitImagesTest, AMissingImageGetsADistinctPlaceholderAndAFileIsLoaded)
{
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    QImage drawn(12, 8, QImage::Format_ARGB32);
    drawn.fill(QColor(10, 200, 30));
    // PNG keeps colours exactly, so the pixel read back below can be compared for equality. The
    // file is the image's name with .png added, placed directly in the resources folder.
    ASSERT_TRUE(drawn.save(resources.filePath(QStringLiteral("TAVQM_toolicon_kittest.png"))));
    const char* old = std::getenv("TAVRIN_RESOURCES");
    // The value is copied before setenv, which may invalidate the pointer from getenv. After that
    // the pointer only tells whether the variable was set at all.
    const std::string kept = old ? old : "";
    setenv("TAVRIN_RESOURCES", resources.path().toUtf8().constData(), 1);

    EXPECT_TRUE(KitHasNamedImage(QStringLiteral("TAVQM_toolicon_kittest")));
    const QPixmap loaded = KitNamedImage(QStringLiteral("TAVQM_toolicon_kittest"));
    // Without a requested size the pixmap has the file's own.
    EXPECT_EQ(loaded.size(), QSize(12, 8));
    EXPECT_EQ(loaded.toImage().pixelColor(3, 3), QColor(10, 200, 30));

    EXPECT_FALSE(KitHasNamedImage(QStringLiteral("TAVQM_toolicon_nowhere")));
    // The lookup still returns a drawable pixmap in the requested size, so a caller that needs to
    // know the file is absent has to ask KitHasNamedImage.
    const QPixmap missing = KitNamedImage(QStringLiteral("TAVQM_toolicon_nowhere"), QSize(24, 20));
    EXPECT_EQ(missing.size(), QSize(24, 20));
    // More than two colours are required, so a flat box with a plain border would not pass.
    EXPECT_GT(tavrin::uitest::ColourCount(missing.toImage()), 2);
    // The same name draws the same box; another name another colour.
    EXPECT_EQ(missing.toImage(), KitPlaceholderImage(QStringLiteral("TAVQM_toolicon_nowhere"), QSize(24, 20)).toImage());
    EXPECT_NE(missing.toImage().pixel(12, 2),
              KitPlaceholderImage(QStringLiteral("mac_tab_close"), QSize(24, 20)).toImage().pixel(12, 2));
    tavrin::uitest::SaveArtefact(missing, QStringLiteral("kit-placeholder-image"));

    // Unset and empty are different states, so a variable that was not there is removed again. The
    // checks since setenv are all EXPECTs, which do not leave the test, so this restore runs even
    // when one fails.
    if (old)
        setenv("TAVRIN_RESOURCES", kept.c_str(), 1);
    else
        unsetenv("TAVRIN_RESOURCES");
}

// The screen's copy of a thumbnail is made in one pass: the same colours as
// the plain copy, in the format a pixmap takes without converting, rows of
// any padding and an odd width included; a pixel map with alpha keeps it.
TEST(KitPixmapImageTest, TheScreensCopyHasThePlainCopysColours)
{
    XpPixmapRGB8 rgb;
    // Create reports success as 0. Seven pixels of three bytes make 21 bytes a row, a length that
    // is no multiple of four.
    ASSERT_EQ(rgb.Create(7, 3), 0);
    XpPlaneBase* plane = rgb.GetPlane(0);
    // Rows are stepped by rowBytes, which may exceed width * 3, and only the pixel bytes are
    // written. The values wrap at 256: the last one is 37 * 2 + 11 * 20 = 294, stored as 38.
    for (long y = 0; y < plane->height; ++y)
        for (long x = 0; x < plane->width * 3; ++x) plane->data[y * plane->rowBytes + x] = uint8_t(37 * y + 11 * x);
    const QImage screen = KitScreenImageFromPixmap(rgb);
    EXPECT_EQ(screen.format(), QImage::Format_RGB32);
    // QImage's comparison also looks at the format, so the plain copy is converted first.
    EXPECT_EQ(screen, KitImageFromPixmap(rgb).convertToFormat(QImage::Format_RGB32));
    // Pixel 6 starts at byte 18, so its red is 74 + 11 * 18 = 272, which wraps to 16; green and
    // blue become 27 and 38. This pins the channel order without relying on the other copy.
    EXPECT_EQ(screen.pixel(6, 2), qRgb(uint8_t(74 + 198), uint8_t(74 + 209), uint8_t(74 + 220)));

    XpPixmapRGBA8Plain rgba;
    ASSERT_EQ(rgba.Create(4, 2), 0);
    // Setting every byte to 0x80 makes the alpha 128 too, so a copy that turned the pixels opaque
    // would differ.
    std::fill(rgba.GetData(), rgba.GetData() + rgba.GetDataSize(), uint8_t(0x80));
    EXPECT_EQ(KitScreenImageFromPixmap(rgba), KitImageFromPixmap(rgba));
    EXPECT_TRUE(KitScreenImageFromPixmap(rgba).hasAlphaChannel());
}

TEST(KitServicesTest, TheRealAlertReturnsThePressedButton)
{
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = QStringLiteral("Do you want to save the changes you made to this picture?");
    alert.buttons = {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
    QStringList shownTitles;
    // Posted before the alert is run, because KitRunAlert does not return until it is answered;
    // the function runs inside the alert's own loop.
    KitPostToMainThread([&] {
        auto* box = qobject_cast<QMessageBox*>(KitModalWindow());
        ASSERT_NE(box, nullptr);
        tavrin::uitest::SaveArtefact(box, QStringLiteral("kit-alert-three-buttons"));
        for (QAbstractButton* button : box->buttons()) shownTitles.push_back(button->text());
        // The first title in the list becomes the default button.
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Save"));
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Don't Save")) QTest::mouseClick(button, Qt::LeftButton);
    });
    // The result is the index in alert.buttons, not a Qt button code: Save is 0, Don't Save 1,
    // Cancel 2.
    EXPECT_EQ(KitRunAlert(alert), 1);
    // The box may list its buttons in another order than they were given, so the titles are
    // compared sorted.
    shownTitles.sort();
    EXPECT_EQ(shownTitles, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Don't Save"),
                                        QStringLiteral("Save")}));
    EXPECT_FALSE(KitIsModalUp());
}

// Watches alerts coming up: their texts in the order shown, the most shown
// at once, and a reaction to each, run once it is up.
class AlertWatcher : public QObject {
public:
    explicit AlertWatcher(std::function<void(QMessageBox*)> react) : m_react(std::move(react))
    {
        // A filter on the application sees the events of every object, so boxes created deep
        // inside KitRunAlert are caught without a pointer to them.
        qApp->installEventFilter(this);
    }
    ~AlertWatcher() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(object);
        // Returning false lets the event go on to its receiver; the watcher observes and swallows
        // nothing.
        if (event->type() != QEvent::Show || !box) return false;
        shown.push_back(box->text());
        int up = 0;
        // The box being shown already counts as visible here, so a lone alert gives 1.
        for (QWidget* window : QApplication::topLevelWidgets()) up += qobject_cast<QMessageBox*>(window) && window->isVisible();
        mostAtOnce = std::max(mostAtOnce, up);
        QPointer<QMessageBox> guarded(box);
        // The reaction waits for the next turn of the event loop, as a click from within the Show
        // event would come before the box is fully up. The box may be gone by then, hence the
        // guarded pointer; with the watcher as context, the call is dropped if the watcher goes
        // first.
        QTimer::singleShot(0, this, [this, guarded] {
            if (guarded) m_react(guarded);
        });
        return false;
    }
    QStringList shown;
    int mostAtOnce = 0;

private:
    std::function<void(QMessageBox*)> m_react;
};

// Without titles an alert still has one button, and pressing it gives 0.
KitAlert Alert(const char* text)
{
    KitAlert alert;
    alert.message = QString::fromUtf8(text);
    return alert;
}

TEST(KitServicesTest, AnAlertShowsItsTextsAsTheyAreNeverAsMarkup)
{
    // Texts that name files and notices may hold anything: a picture of
    // the disk, a colour.
    QTemporaryDir folder;
    // The picture really exists on disk, so an img tag taken as markup would have something to
    // draw.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString picture = folder.filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(red.save(picture));
    KitAlert alert;
    alert.message = QStringLiteral("<img src=\"%1\" width=\"40\" height=\"40\">").arg(picture);
    alert.informative = QStringLiteral("<h1><font color=\"#ff0000\">Red heading</font></h1>");
    // Starts at -1, so a reaction that never ran can't pass for "no red found".
    int redPixels = -1;
    QString shown;
    AlertWatcher watcher([&](QMessageBox* box) {
        const QImage image = box->grab().toImage();
        redPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The limits leave room for slightly blended reds, not just pure 255, 0, 0.
                redPixels += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
            }
        shown = box->text() + QLatin1Char('|') + box->informativeText();
        tavrin::uitest::SaveArtefact(box, QStringLiteral("kit-alert-markup-as-text"));
        box->buttons().front()->click();
    });
    EXPECT_EQ(KitRunAlert(alert), 0);
    EXPECT_EQ(redPixels, 0) << "the markup's picture or colour was drawn";
    EXPECT_EQ(shown, alert.message + QLatin1Char('|') + alert.informative);
}

TEST(KitServicesTest, AlertsComeOneAtATimeInTheOrderAsked)
{
    // While the first is up two more are asked for; each is answered in turn.
    QStringList answered;
    // -2 marks a call that has not returned; -1 would not do, as it is the result of an alert
    // closed without a button.
    std::vector<int> results(3, -2);
    AlertWatcher watcher([&](QMessageBox* box) {
        // Both requests run inside the first alert's loop, so they are made while it is still up.
        if (box->text() == QStringLiteral("first")) {
            QTimer::singleShot(0, [&] { results[1] = KitRunAlert(Alert("second")); });
            QTimer::singleShot(0, [&] { results[2] = KitRunAlert(Alert("third")); });
        }
        // The answer is queued behind the two requests, so the first alert is still unanswered
        // when they are made.
        QTimer::singleShot(0, box, [&answered, box] {
            answered.push_back(box->text());
            box->buttons().front()->click();
        });
    });
    results[0] = KitRunAlert(Alert("first"));
    // The spin covers alerts still open when the first call returns.
    ASSERT_TRUE(tavrin::uitest::SpinUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(watcher.shown, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(answered, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(watcher.mostAtOnce, 1);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(KitIsModalUp());
}

TEST(KitServicesTest, AnAlertOverAModalWindowShowsAtOnce)
{
    // A dialog that waits for an alert it asked for: the alert is not held
    // back behind it.
    QWidget dialog;
    int answer = -2;
    AlertWatcher watcher([](QMessageBox* box) { box->buttons().front()->click(); });
    // Queued before KitRunModal blocks, so it runs within the dialog's loop. The dialog stops only
    // after the alert returns; an alert held back until the dialog had gone would leave each
    // waiting for the other.
    QTimer::singleShot(0, [&] {
        answer = KitRunAlert(Alert("over the dialog"));
        KitStopModal(7);
    });
    EXPECT_EQ(KitRunModal(&dialog), 7);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(watcher.shown, QStringList{"over the dialog"});
}

TEST(KitServicesTest, TheWindowActiveBeforeAModalRunHasTheKeysAfterIt)
{
    QWidget main;
    main.resize(200, 100);
    main.show();
    main.activateWindow();
    // The main window has to be active before the run, or there would be nothing to give the keys
    // back to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QWidget progress;
    bool wasActive = false;
    QTimer::singleShot(0, [&] {
        wasActive = QTest::qWaitForWindowActive(&progress);
        // Hiding the window ends the run without a KitStopModal code, which is why the run returns
        // kKitModalAborted.
        progress.hide();  // as a progress window that ends closes itself
    });
    EXPECT_EQ(KitRunModal(&progress), kKitModalAborted);
    EXPECT_TRUE(wasActive);
    // Activation comes through the window system with a delay, so it is waited for and not read at
    // once.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
}

// An alert that comes up while no window has the keys (a picture handed
// over from a second copy, a message at start) and is answered with the
// mouse: the window under it has the keys afterwards, and its quit key works.
TEST(KitServicesTest, AnAlertAnsweredWithTheMouseLeavesTheWindowUnderItTheKeys)
{
    QWidget main;
    main.resize(300, 200);
    QAction quit(&main);
    // A shortcut has window scope by default: it fires only while its window is active, so
    // counting the triggers also tests who has the keys.
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    main.addAction(&quit);
    int quits = 0;
    QObject::connect(&quit, &QAction::triggered, [&quits] { ++quits; });
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Another window had the keys and went: nothing is active now.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.hide();
    ASSERT_TRUE(tavrin::uitest::SpinUntil([] { return QApplication::activeWindow() == nullptr; }));
    // A real mouse click goes through the press and release handling, which click() would skip.
    AlertWatcher watcher([](QMessageBox* box) { QTest::mouseClick(box->buttons().front(), Qt::LeftButton); });
    EXPECT_EQ(KitRunAlert(Alert("a path that names nothing")), 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    // If the main window had not become active again, the shortcut would not match and quits would
    // stay 0.
    QTest::keyClick(&main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

// What waits for the modal windows to go (a quit asked for under a progress
// window) runs after the run's caller has gone on, even when asked for after
// the stop, while the run's loop is still on its way out.
TEST(KitServicesTest, WhatWaitsForTheModalWindowsRunsAfterTheLastRunReturned)
{
    QWidget dialog;
    // This guard is destroyed before the modal run ends, to show that a waiting call is dropped
    // together with its guard.
    auto gone = std::make_unique<QObject>();
    QObject guard;
    QStringList order;
    QTimer::singleShot(0, [&] {
        // The stop only asks the loop to end. This function still runs inside it, so both calls
        // below are made with the run not yet returned.
        KitStopModal(3);
        KitAfterModals(&guard, [&] { order.push_back(QStringLiteral("after")); });
        KitAfterModals(gone.get(), [&] { order.push_back(QStringLiteral("guard gone")); });
        gone.reset();
    });
    EXPECT_EQ(KitRunModal(&dialog), 3);
    // Added straight after the run returns, without going through the event loop, so "after" can
    // only come second if it was truly held back.
    order.push_back(QStringLiteral("caller"));
    ASSERT_TRUE(tavrin::uitest::SpinUntil([&] { return order.size() == 2; }));
    KitAfterModals(&guard, [&] { order.push_back(QStringLiteral("none up")); });
    EXPECT_EQ(order.size(), 2) << "posted, not run within the call";
    ASSERT_TRUE(tavrin::uitest::SpinUntil([&] { return order.size() == 3; }));
    // "guard gone" is missing from the list because its guard died first.
    EXPECT_EQ(order, (QStringList{"caller", "after", "none up"}));
}

TEST(KitServicesTest, FakesAnswerAsScriptedAndRecordWhatWasAsked)
{
    // While this object lives, the Kit calls below are answered by its fakes and open no real
    // window.
    KitFakeServices fakes;
    fakes.alerts.Answer(2);
    KitAlert alert;
    alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")};
    // A scripted answer serves one call; the next call finds none left.
    EXPECT_EQ(KitRunAlert(alert), 2);
    // Unscripted: closed without a button.
    EXPECT_EQ(KitRunAlert(alert), -1);
    // Unscripted calls are recorded as well, so the count is of requests and not of answers.
    EXPECT_EQ(fakes.alerts.shown.size(), 2u);

    fakes.files.Answer({QStringLiteral("/tmp/a.jpg")});
    KitFileRequest request;
    request.mode = KitFileRequest::SaveFile;
    request.fileName = QStringLiteral("a.jpg");
    EXPECT_EQ(KitRunFileDialog(request), QStringList{QStringLiteral("/tmp/a.jpg")});
    // With no answer left the dialog behaves as if cancelled and gives an empty list.
    EXPECT_TRUE(KitRunFileDialog(request).isEmpty());
    ASSERT_EQ(fakes.files.requests.size(), 2u);
    EXPECT_EQ(fakes.files.requests[0].fileName, QStringLiteral("a.jpg"));

    fakes.printers.names = {QStringLiteral("Office")};
    EXPECT_EQ(KitPrinterNames(), QStringList{QStringLiteral("Office")});
    // The fake reports one 1920 x 1080 screen unless told otherwise, so the result doesn't depend
    // on the machine's display.
    ASSERT_EQ(KitScreens().size(), 1u);
    EXPECT_EQ(KitScreens().front().geometry, QRect(0, 0, 1920, 1080));
}

TEST(KitServicesTest, OnlyWebAddressesAndExistingFilesAreOpened)
{
    KitFakeServices fakes;
    // The list covers other schemes, a web scheme without a host, and text or a path with no
    // scheme at all.
    const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x",
                             "http://",            "mailto:a@example.org", "not a url",
                             "/usr/bin/xterm"};
    for (const char* url : refused) EXPECT_FALSE(KitOpenUrl(QUrl(QString::fromUtf8(url)))) << url;
    // The refusal comes before the service is reached, so the fake has recorded nothing.
    EXPECT_TRUE(fakes.desktop.urls.empty());
    EXPECT_TRUE(KitOpenUrl(QUrl(QStringLiteral("https://example.org/pp/tav/en_us.txt"))));
    // The scheme's case doesn't matter, as QUrl lowers it when parsing.
    EXPECT_TRUE(KitOpenUrl(QUrl(QStringLiteral("HTTP://example.org/"))));
    EXPECT_EQ(fakes.desktop.urls.size(), 2u);

    QTemporaryDir folder;
    const QString help = folder.filePath(QStringLiteral("Help.html"));
    // An empty file is enough, since it is the file's existence that counts and not its content.
    QFile file(help);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A folder is refused although it exists: only a regular file passes, as the missing path and
    // the empty one below also show.
    EXPECT_FALSE(KitOpenFile(folder.path()));
    EXPECT_FALSE(KitOpenFile(folder.filePath(QStringLiteral("missing.html"))));
    EXPECT_FALSE(KitOpenFile(QString()));
    EXPECT_TRUE(KitOpenFile(help));
    // Only the accepted path reached the service; the three refused ones left no record.
    EXPECT_EQ(fakes.desktop.files, QStringList{help});
}

}  // namespace
