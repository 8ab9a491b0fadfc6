// The main window: its view modes, frame, key commands and the opening of
// files into the edit window (open requests, hand-over files, failures), and
// closing every picture with edits.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>

#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/lightbox/BcLbDocument.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfRotateCommands.h"
#include "document/manager/BfDocumentManager.h"
#include "document/readers/BfHandOverVersions.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfViewDevelopment.h"
#include "document/view/BfViewHistogram.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "services/notices/BfServiceSettings.h"
#include "tests/support/OneShotGate.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/BcHistogramView.h"
#include "ui/browser/BrowserFolderWatcher.h"
#include "ui/browser/FloatMessageView.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/edit/BmTabSlipView.h"
#include "ui/edit/BmTabView.h"
#include "ui/edit/palettes/DevDisplayPalettes.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"
#include "ui/kit/KitTags.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmLightboxParamDialog.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmOpenTarget.h"
#include "ui/core/BmRecentDocuments.h"
#include "ui/core/BmTabStrip.h"
#include "ui/core/BmView.h"
#include "ui/core/MainImageView.h"
#include "ui/shell/BmViewModes.h"
#include "ui/shell/BmWindowController.h"
#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/versions/BmVersionPanelView.h"

using tavrin::uitest::SpinUntil;

namespace {

// ------------------------------------------------------------ plain rules

TEST(OpenTargetTest, RequestsSplitIntoPathCommandAndVersion)
{
    const struct {
        const char* text;
        const char* path;
        int32_t command;
        int32_t version;
    } cases[] = {
        {"/p/a.jpg", "/p/a.jpg", 0, -1},
        {"/p/a%20b.KPX?Command=2&Version=3", "/p/a b.KPX", 2, 3},
        {"/p/a.kpx?Version=-2x&Command=", "/p/a.kpx", 0, -2},
        {"/p/a.kpx?Version=", "/p/a.kpx", 0, -1},          // empty value: the default
        {"/p/a.kpx?version=4", "/p/a.kpx", 0, -1},         // letter case counts
        {"/p/a.kpx?xVersion=4&Version=5", "/p/a.kpx", 0, 5},  // only after '?' or '&'
        {"/p/a.kpx?Versions=4", "/p/a.kpx", 0, -1},        // only right before '='
        {"/p/%41%6a%G1.kpx", "/p/Aj\x01.kpx", 0, -1},      // a non-hex digit counts as 0
        {"/p/a%4", "/p/a%4", 0, -1},                       // '%' among the last two bytes
        {"/p/%C3%A9.jpg", "/p/\xC3\xA9.jpg", 0, -1},       // bytes of UTF-8
    };
    for (const auto& c : cases) {
        const BmOpenTarget target = BmParseOpenTarget(c.text);
        EXPECT_EQ(target.path, QString::fromUtf8(c.path)) << c.text;
        EXPECT_EQ(target.command, c.command) << c.text;
        EXPECT_EQ(target.version, c.version) << c.text;
    }
}

TEST(OpenTargetTest, HandOverFilesAreKnownByExtensionAndPrefix)
{
    EXPECT_TRUE(BmIsHandOverFile("/t/request.lbx"));
    EXPECT_TRUE(BmIsHandOverFile("/t/REQUEST.LBX"));
    EXPECT_FALSE(BmIsHandOverFile("/t/request.lbx.jpg"));
    EXPECT_FALSE(BmIsHandOverFile("/t.lbx/request"));

    QTemporaryDir folder;
    const auto write = [&](const char* name, const QByteArray& text) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    };
    QByteArray target;
    EXPECT_EQ(BmReadHandOver(write("a.lbx", "TAVLB:/p/a.kpx?Version=2\r\n"), &target), BmHandOver::Accepted);
    EXPECT_EQ(target, QByteArray("/p/a.kpx?Version=2")) << "the closing line end is the file's";
    for (const QByteArray& refused : {QByteArray(), QByteArray("TAVLB"), QByteArray("tavlb:/p/a.kpx")})
        EXPECT_EQ(BmReadHandOver(write("b.lbx", refused), &target), BmHandOver::Refused) << refused.constData();
    EXPECT_EQ(BmReadHandOver(folder.filePath("missing.lbx"), &target), BmHandOver::Refused);
}

TEST(ViewModeTest, EachModeHasItsContentMenuBarAndToolbar)
{
    using C = BmViewMode::Content;
    using M = BmViewMode::MenuBar;
    const struct {
        int32_t mode;
        C content;
        M menuBar;
        const char* toolbar;
    } cases[] = {
        {1, C::Browser, M::Browser, "LightboxToolbarForImage"},
        {2, C::Browser, M::Browser, "LightboxToolbarForImage"},
        {3, C::Edit, M::Main, "EditToolbarForImage"},
    };
    for (const auto& c : cases) {
        const BmViewMode& mode = BmGetViewMode(c.mode);
        EXPECT_EQ(mode.mode, c.mode);
        EXPECT_EQ(mode.content, c.content) << c.mode;
        EXPECT_EQ(mode.menuBar, c.menuBar) << c.mode;
        EXPECT_STREQ(mode.toolbarIdentifier, c.toolbar) << c.mode;
    }
}

TEST(ViewModeTest, TheWindowOpensWithItsStoredFrameNeverUnderTheMinimum)
{
    const QRect visible(0, 25, 1920, 1050);
    const struct {
        BmStoredFrame stored;
        QRect frame;
    } cases[] = {
        {{0, 0, 0, 0}, visible},                              // nothing stored yet
        {{10, 20, 1300, 0}, visible},                         // a height of 0
        {{10, 30, 1300, 800}, QRect(10, 30, 1300, 800)},
        {{0, 0, 1250, 700}, QRect(0, 25, 1250, 700)},         // a missing origin counts as 0; not under the bar
        {{50, 60, 400, 300}, QRect(50, 60, 1100, 600)},       // never under 1100 by 600
        {{900, 600, 1300, 800}, QRect(620, 275, 1300, 800)},  // moved back onto the screen
        {{-300, -40, 1300, 800}, QRect(0, 25, 1300, 800)},
        {{0, 0, 2560, 1440}, visible},                        // stored on a larger screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(BmWindowFrameFor(c.stored, visible), c.frame) << c.stored.width << "x" << c.stored.height;

    // A frame of a large screen reopened on a small one fits it whole, the
    // side bar included: the minimum gives way to the screen.
    const QRect small(0, 0, 1024, 700);
    EXPECT_EQ(BmWindowFrameFor({100, 50, 1600, 1000}, small), small);
    EXPECT_EQ(BmMinimumWindowSize(small), QSize(1024, 600));
    EXPECT_EQ(BmMinimumWindowSize(visible), QSize(1100, 600));
}

TEST(ViewModeTest, KeysGiveTheirCommandCodes)
{
    const auto key = [](int code, bool command, bool option, bool shift) {
        KitKey k;
        k.code = code;
        k.command = command;
        k.option = option;
        k.shift = shift;
        return k;
    };
    const struct {
        KitKey key;
        int32_t mode;
        int code;
        bool deliverOnly;
    } cases[] = {
        {key(126, false, true, false), 3, 260, true},   // Option-Up
        {key(124, false, true, false), 3, 263, true},   // Option-Right
        {key(126, true, false, true), 3, 268, true},    // Shift-Command-Up
        {key(123, true, false, false), 3, 270, true},   // Command-Left
        {key(126, true, false, false), 3, 276, true},   // Command-Up
        {key(47, true, false, false), 3, 278, true},    // Command-period
        {key(43, true, false, false), 1, 279, true},    // Command-comma
        {key(14, true, false, false), 2, 280, true},    // Command-E
        {key(44, true, false, true), 3, 281, true},     // Shift-Command-slash
        {key(13, true, false, true), 3, 282, false},    // Shift-Command-W: also its menu item
        {key(13, true, false, true), 1, 13, false},     // only in the edit mode
        {key(15, true, false, false), 1, 274, true},    // Command-R refreshes the browser
        {key(15, true, false, false), 3, 15, false},
        {key(18, false, false, false), 1, 18, true},    // the 1 key outside the edit mode
        {key(24, true, false, false), 2, 278, true},    // Command-=
        {key(18, false, false, false), 3, 18, false},
        {key(125, false, false, false), 3, 257, true},  // Down
    };
    for (const auto& c : cases) {
        const BmKeyCommand command = BmKeyCommandFor(c.key, c.mode);
        EXPECT_EQ(command.code, c.code) << c.key.code << " in mode " << c.mode;
        EXPECT_EQ(command.deliverOnly, c.deliverOnly) << c.key.code << " in mode " << c.mode;
    }
}

// ------------------------------------------------------------ the window

QStringList MenuTitles(QMainWindow* window)
{
    QStringList titles;
    for (QAction* menu : window->menuBar()->actions()) titles.push_back(menu->text());
    return titles;
}

const QStringList kBrowserMenus{"Tavrin", "File", "Edit", "View", "Tool", "Help"};
const QStringList kEditMenus{"Tavrin", "File", "Edit", "View", "Tool", "Palette", "Help"};

class MainWindowTest : public tavrin::uitest::ApplicationFixture {
protected:
    void Launch(const QStringList& files = {})
    {
        LaunchApplication(files);
        if (HasFatalFailure()) return;
        ASSERT_EQ(window, controller->Window());
    }

    // Runs `whileUp` each time the first-JPEG notice is up (it comes at every
    // JPEG's opening: no answer is remembered).
    void WhileTheFirstJpegNoticeShows(std::function<void()> whileUp)
    {
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", false);
        const QString notice = QString::fromUtf8(BfGetString("Messages/DocumentRead/OpenJPEGFileAtFirst").GetBuffer());
        fakes.alerts.whileShown = [notice, whileUp = std::move(whileUp)](const KitAlert& alert) {
            if (alert.message == notice) whileUp();
        };
    }

    QString Shown() const
    {
        const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
        return shown ? QString::fromUtf8(shown->GetDocumentPath().GetBuffer()) : QString();
    }

    // Waits until every picture the grid shows has its thumbnail (the
    // grid's timers run on the test clock).
    bool EveryPictureDrawn(CBcThumbnailBrowser* browser)
    {
        return SpinUntil([&] {
            clock.Advance(50);
            for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
                const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock();
                if (!item || !item->GetThumbnailPixmap()) return false;
            }
            return true;
        });
    }

    QStringList Tabs() const
    {
        QStringList paths;
        const auto* strip = static_cast<BmTabView*>(controller->GetTabView());
        for (int i = 0; i < strip->GetTabCount(); ++i) paths.push_back(strip->GetTabByIndex(i)->getOrgPath());
        return paths;
    }

    // Writes bytes into the pictures folder; the path.
    QString Write(const std::string& name, const QByteArray& bytes)
    {
        const QString path = QString::fromStdString(Path("pictures/" + name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

};

TEST_F(MainWindowTest, TheModesSwapContentMenuBarAndToolbar)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString picture = QString::fromStdString(Picture("shown.jpg"));
    // The browser's default mode at the start.
    EXPECT_EQ(BfGetViewMode(), 1);
    EXPECT_TRUE(controller->GetLightboxView()->isVisible());
    EXPECT_FALSE(controller->EditView()->isVisible());
    EXPECT_EQ(MenuTitles(window), kBrowserMenus);
    EXPECT_STREQ(controller->GetToolbar(), "LightboxToolbarForImage");
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-mode-1"));

    controller->ChangeViewMode(2, false);
    EXPECT_EQ(BfGetViewMode(), 2);
    EXPECT_TRUE(controller->GetLightboxView()->isVisible());
    EXPECT_EQ(MenuTitles(window), kBrowserMenus);
    EXPECT_STREQ(controller->GetToolbar(), "LightboxToolbarForImage");

    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    controller->ChangeViewMode(3, false);
    EXPECT_EQ(BfGetViewMode(), 3);
    EXPECT_FALSE(controller->GetLightboxView()->isVisible());
    EXPECT_TRUE(controller->EditView()->isVisible());
    EXPECT_EQ(MenuTitles(window), kEditMenus);
    EXPECT_STREQ(controller->GetToolbar(), "EditToolbarForImage");
    EXPECT_EQ(controller->ColorSpaceField()->text(), QStringLiteral("sRGB"));
    EXPECT_EQ(Tabs(), QStringList{picture});
    // The tab, added while the strip was hidden, shows once it is.
    clock.Advance(200);
    EXPECT_EQ(static_cast<BmTabView*>(controller->GetTabView())->GetTabByIndex(0)->x(), 3);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-mode-3"));

    // The menu's mode commands go through the window.
    EXPECT_TRUE(application->Commands().Perform(KitCommand{"receiveChangeViewMode", 9032, nullptr}));
    EXPECT_EQ(BfGetViewMode(), 1);
    EXPECT_EQ(MenuTitles(window), kBrowserMenus);
    EXPECT_TRUE(controller->GetLightboxView()->isVisible());
    // The browser now shows the edited picture's folder.
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(QString::fromUtf8(folders->GetCurrentFolder().GetBuffer()), QString::fromStdString(Path("pictures")));
    // Shift-Command-W in the edit mode closes every picture.
    controller->ChangeViewMode(3, false);
    // Typed keys reach the focused widget, as a keyboard delivers them.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == window ? focus : window, Qt::Key_W,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(BfDocumentManager::Get()->GetSummaryCount(), 0u);
    EXPECT_TRUE(Shown().isEmpty());
}

TEST_F(MainWindowTest, ADoubleClickInTheGridOpensThePictureInTheEditMode)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const std::string picture = Picture("grid.jpg");
    ASSERT_NE(Container(), nullptr) << "the window holds the browser container";
    CBcThumbnailBrowser* browser = BrowsePictures(1);
    ASSERT_NE(browser, nullptr);
    ThumbnailView* grid = Container()->getThumbnailView()->getThumbnailView();

    // The middle of the only picture, once the grid has drawn it in its cell.
    XpRectTemplate<long> drawn;
    ASSERT_TRUE(SpinUntil([&] {
        grid->update();
        const XpSharedPtr<BcThumbnailItem> item = grid->Controller().LaidOutItem(0);
        if (item) drawn = item->GetThumbnailRect();
        return drawn.left > 0 && drawn.Width() > 0 && drawn.Height() > 0;
    }));
    // A second press on the picture, as the grid receives a double click.
    const XpPointTemplate<long> middle{(drawn.left + drawn.right) / 2, (drawn.top + drawn.bottom) / 2};
    grid->Controller().MouseDown(middle, {});
    grid->Controller().MouseUp(middle, {}, 1);
    grid->Controller().MouseDown(middle, {});
    grid->Controller().MouseUp(middle, {}, 2);
    ASSERT_TRUE(SpinUntil([&] { return BfGetViewMode() == 3; }));
    EXPECT_TRUE(controller->EditView()->isVisible());
    ASSERT_TRUE(SpinUntil([&] { return Shown() == QString::fromStdString(picture); }));
}

// Entering the edit mode with more pictures selected than may be open opens
// them the way the desktop's requests open: the first at once, then one a
// turn of the event loop (the window answers meanwhile), no more than the
// cap, the rest named in one message. Once through, the current item's
// picture is the one shown.
TEST_F(MainWindowTest, ASelectionOverTheCapOpensATurnAtATimeAndEndsOnTheCurrentItem)
{
    Launch();
    const int most = static_cast<int>(BmApplication::kMostOpenPictures);
    QStringList pictures;
    for (int i = 0; i < most + 3; ++i)
        pictures.push_back(QString::fromStdString(Picture(QStringLiteral("s%1.jpg").arg(i, 3, 10, QLatin1Char('0')).toStdString())));
    CBcThumbnailBrowser* browser = BrowsePictures(most + 3);
    ASSERT_NE(browser, nullptr);
    // The current item is the sixth; the whole grid is selected.
    browser->SetCurrentItem(browser->GetItem(5).lock());
    browser->SelectAll();
    QStringList selected;
    for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItems())
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) selected.push_back(KitPathFromXp(item->GetPath()));
    ASSERT_EQ(selected.size(), most + 3);
    const QString current = pictures[5];

    controller->ChangeViewMode(3, true);
    EXPECT_EQ(BfGetViewMode(), 3);
    EXPECT_EQ(Tabs(), selected.mid(0, 1)) << "the first at once";
    qsizetype tabsMeanwhile = -1;
    KitPostToMainThread([&] { tabsMeanwhile = Tabs().size(); });
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    EXPECT_GE(tabsMeanwhile, 1);
    EXPECT_LT(tabsMeanwhile, most);
    EXPECT_EQ(Tabs(), selected.mid(0, most));
    EXPECT_EQ(BfDocumentManager::Get()->GetSummaryCount(), unsigned(most));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].message, BmNotOpenedMessage(selected.mid(most), BmApplication::kMostOpenPictures));
    EXPECT_EQ(Shown(), current);
    EXPECT_EQ(controller->GetTabView()->GetSelectionByIndex(), selected.indexOf(current));
    // Its tab is on screen, not scrolled away behind the last ones opened.
    auto* strip = dynamic_cast<BmTabView*>(controller->GetTabView());
    ASSERT_NE(strip, nullptr);
    strip->FinishSlide();
    EXPECT_GE(selected.indexOf(current), strip->TopIndex());
    EXPECT_LT(selected.indexOf(current), strip->TopIndex() + strip->ShowNumber());
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-selection-over-the-cap"));
}

// Leaving the edit mode while a selection still opens: what has not opened
// yet is not, and nothing is read behind the browser.
TEST_F(MainWindowTest, LeavingTheEditModeStopsTheSelectionStillOpening)
{
    Launch();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) (void)Picture(name);
    CBcThumbnailBrowser* browser = BrowsePictures(4);
    ASSERT_NE(browser, nullptr);
    browser->SetCurrentItem(browser->GetItem(2).lock());
    browser->SelectAll();
    controller->ChangeViewMode(3, true);
    ASSERT_EQ(Tabs().size(), 1);
    controller->ChangeViewMode(1, false);
    // Every turn the rest of the list could take.
    for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(Tabs().size(), 1);
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_TRUE(fakes.alerts.shown.empty());
}

TEST_F(MainWindowTest, EnteringTheEditModeWithNothingToEditReturnsToThePreviousMode)
{
    Launch();
    controller->ChangeViewMode(2, false);
    // Nothing selected in the browser, nothing open.
    controller->ChangeViewMode(3, true);
    EXPECT_EQ(BfGetViewMode(), 2);
    EXPECT_TRUE(controller->GetLightboxView()->isVisible());
    EXPECT_FALSE(controller->EditView()->isVisible());
    EXPECT_EQ(MenuTitles(window), kBrowserMenus);
    // Changing to the mode shown changes nothing.
    controller->ChangeViewMode(2, false);
    EXPECT_EQ(BfGetViewMode(), 2);
    // The newest tab is asked for while there is none: back to the browser.
    BfChangeViewMode(3);
    application->DocumentController()->ChangeTab();
    EXPECT_EQ(BfGetViewMode(), 1);
    EXPECT_EQ(MenuTitles(window), kBrowserMenus);
    // Undo and Redo keep their plain titles and stay off without a picture.
    QAction undo(QStringLiteral("Undo something"));
    const KitValidation validation = application->Commands().Validate(KitCommand{"receiveEditUndo", 301, &undo});
    EXPECT_FALSE(validation.enabled);
    EXPECT_EQ(undo.text(), QStringLiteral("Undo"));
}

TEST_F(MainWindowTest, TheWindowReopensWithItsSavedFrame)
{
    const auto frame = [this] { return QRect(window->pos(), window->size()); };
    Launch();
    // The first start fills the screen's visible frame.
    EXPECT_EQ(frame(), fakes.screens.screens.front().available);
    EXPECT_EQ(window->minimumSize(), QSize(1100, 600));
    window->move(30, 40);
    window->resize(1250, 720);
    application->Shutdown();
    application.reset();

    Launch();
    EXPECT_EQ(frame(), QRect(30, 40, 1250, 720));
    window->setMinimumSize(0, 0);
    window->move(5, 6);
    window->resize(500, 400);
    application->Shutdown();
    application.reset();

    Launch();
    EXPECT_EQ(frame(), QRect(5, 6, 1100, 600)) << "never under 1100 by 600";
}

TEST_F(MainWindowTest, AFileGivenAtLaunchOpensInTheEditMode)
{
    const QString picture = QString::fromStdString(Picture("given.jpg"));
    BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
    Launch({picture});
    EXPECT_EQ(BfGetViewMode(), 3);
    EXPECT_TRUE(controller->EditView()->isVisible());
    EXPECT_EQ(MenuTitles(window), kEditMenus);
    EXPECT_EQ(Tabs(), QStringList{picture});
    EXPECT_TRUE(Shown().isEmpty()) << "read once the request is a second old";
    clock.Advance(1000);
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(document->FileUrl(), picture);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-launched-with-a-file"));
}

// The first JPEG of a fresh start: while its first-open notice waits, the
// side bar holds none of the thirteen palettes of a raw picture; once it is
// answered, the JPEG's three.
TEST_F(MainWindowTest, AJpegGivenAtAFreshStartShowsNoRawPalettesBehindItsFirstOpenNotice)
{
    const QString picture = QString::fromStdString(Picture("given.jpg"));
    Launch({picture});
    BmEditPanelView* panel = nullptr;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (auto* stack = dynamic_cast<BmEditPanelView*>(child)) panel = stack;
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->StackedRows().size(), 13u) << "nothing read yet";
    bool noticed = false;
    WhileTheFirstJpegNoticeShows([&] {
        noticed = true;
        EXPECT_TRUE(panel->StackedRows().empty());
        tavrin::uitest::SaveArtefact(window, QStringLiteral("first-jpeg-notice-at-start"));
    });
    fakes.alerts.Answer(0);
    clock.Advance(1000);
    EXPECT_TRUE(noticed);
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(panel->StackedRows().size(), 3u) << "a JPEG's palettes";
}

TEST_F(MainWindowTest, ABurstOfOpenRequestsGivesATabEachAndReadsTheLastOnce)
{
    Launch();
    std::atomic<int> reads{0};
    struct ReadCounter : IBfNotificationObserver {
        explicit ReadCounter(std::atomic<int>* count) : count(count) {}
        void OnNotification(XpSharedPtr<BfNotification> notification) override
        {
            if (notification->GetCode() == bfNotificationOperationStarts && notification->IsSenderDocument()) ++*count;
        }
        std::atomic<int>* count;
    } counter(&reads);
    BfGetNotificationManager()->AddObserver(&counter, bfNotificationTypeInternal);
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(QString::fromStdString(Picture("burst" + std::to_string(i) + ".jpg")));
        EXPECT_TRUE(application->DoOpenFiles({files.back()}));
        clock.Advance(500);
    }
    EXPECT_EQ(Tabs(), files);
    EXPECT_EQ(BfGetViewMode(), 3);
    EXPECT_TRUE(Shown().isEmpty());
    clock.Advance(499);
    EXPECT_TRUE(Shown().isEmpty());
    clock.Advance(1);
    EXPECT_EQ(Shown(), files.back());
    EXPECT_TRUE(SpinUntil([&] { return reads.load() >= 1; }));
    QTest::qWait(50);
    EXPECT_EQ(reads.load(), 1);
    BfGetNotificationManager()->RemoveObserverFromAll(&counter);
}

// Double-clicking a picture twice in a file manager: the second request
// arrives while the first one's first-open notice waits for the user. The
// picture opens once, in one tab, and nothing fails. A request for a picture
// open in another tab brings that tab forward.
TEST_F(MainWindowTest, APictureRequestedAgainWhileItOpensOrIsOpenOpensOnce)
{
    Launch();
    std::atomic<int> reads{0};
    struct ReadCounter : IBfNotificationObserver {
        explicit ReadCounter(std::atomic<int>* count) : count(count) {}
        void OnNotification(XpSharedPtr<BfNotification> notification) override
        {
            if (notification->GetCode() == bfNotificationOperationStarts && notification->IsSenderDocument()) ++*count;
        }
        std::atomic<int>* count;
    } counter(&reads);
    BfGetNotificationManager()->AddObserver(&counter, bfNotificationTypeInternal);
    const QString picture = QString::fromStdString(Picture("twice.jpg"));
    int secondRequests = 0;
    WhileTheFirstJpegNoticeShows([&] {
        if (secondRequests++ > 0) return;
        EXPECT_TRUE(application->DoOpenFiles({picture}));
        // The user takes a while to answer: the burst's tab selection comes
        // while the notice is still up.
        clock.Advance(1000);
    });
    fakes.alerts.Answer(0, true);  // OK, with the box ticked
    EXPECT_TRUE(application->DoOpenFiles({picture}));
    clock.Advance(1000);
    EXPECT_EQ(secondRequests, 1);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u) << fakes.alerts.shown.back().message.toStdString();
    EXPECT_EQ(Tabs(), QStringList{picture});
    EXPECT_EQ(Shown(), picture);
    clock.Advance(1000);  // the second request's turn
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(Tabs(), QStringList{picture});
    EXPECT_EQ(fakes.alerts.shown.size(), 1u);

    // Another picture is shown; asked for again, the first one's tab comes
    // forward, and no second tab is made.
    const QString other = QString::fromStdString(Picture("other.jpg"));
    EXPECT_TRUE(application->DoOpenFiles({other}));
    clock.Advance(1000);
    EXPECT_EQ(Shown(), other);
    EXPECT_TRUE(application->DoOpenFiles({picture}));
    clock.Advance(1000);
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(Tabs(), (QStringList{picture, other}));
    EXPECT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_TRUE(SpinUntil([&] { return reads.load() >= 3; }));
    QTest::qWait(50);
    EXPECT_EQ(reads.load(), 3) << "twice.jpg, other.jpg, twice.jpg again from its tab";
    BfGetNotificationManager()->RemoveObserverFromAll(&counter);
}

TEST_F(MainWindowTest, AFailedOpenShowsThePreviousPictureAgain)
{
    Launch();
    const QString good = QString::fromStdString(Picture("good.jpg"));
    // File > Open: the file chosen in the panel is shown.
    fakes.files.Answer({good});
    EXPECT_TRUE(application->Commands().Perform(KitCommand{"openDocument", 201, nullptr}));
    EXPECT_EQ(Shown(), good);
    // Opening the picture shown reads nothing.
    EXPECT_TRUE(document->ReadFromFileLocal(good, {}));

    const QString broken = Write("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 not a picture"));
    fakes.alerts.Answer(0);
    EXPECT_FALSE(document->ReadFromFileLocal(broken, {}));
    EXPECT_EQ(Shown(), good);
    EXPECT_EQ(document->FileUrl(), good);

    // A missing file is refused with a message and changes nothing.
    const size_t alerts = fakes.alerts.shown.size();
    fakes.alerts.Answer(0);
    EXPECT_FALSE(document->ReadFromFileLocal(QString::fromStdString(Path("pictures/none.jpg")), {}));
    ASSERT_EQ(fakes.alerts.shown.size(), alerts + 1);
    EXPECT_EQ(fakes.alerts.shown.back().buttons, QStringList{"OK"});
    EXPECT_EQ(Shown(), good);
}

// A FIFO or a folder under a picture's name, asked for from the command
// line, a drop or a hand-over: refused with the message naming it, at once
// (the FIFO is held open both ways, so nothing could wait for a writer;
// nothing may read it either).
TEST_F(MainWindowTest, AFifoOrAFolderNamedLikeAPictureIsRefusedByName)
{
    Launch();
    const QString good = QString::fromStdString(Picture("good.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(good, {}));
    const std::string fifo = Path("pictures/pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int heldOpen = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(heldOpen, 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("pictures/folder.jpg"))));
    const struct {
        const char* name;
        bool handOver;
    } cases[] = {{"pipe.jpg", false}, {"folder.jpg", false}, {"pipe.jpg", true}, {"folder.jpg", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.handOver ? " handed over" : ""));
        const QString path = QString::fromStdString(Path(std::string("pictures/") + c.name));
        const QString asked =
            c.handOver ? Write("ask.lbx", "TAVLB:" + QUrl::toPercentEncoding(path, "/")) : path;
        const size_t alerts = fakes.alerts.shown.size();
        fakes.alerts.Answer(0);
        EXPECT_FALSE(document->ReadFromFileLocal(asked, {}));
        ASSERT_EQ(fakes.alerts.shown.size(), alerts + 1);
        const KitAlert& shown = fakes.alerts.shown.back();
        EXPECT_TRUE((shown.message + shown.informative)
                        .contains(QStringLiteral("The file “%1” could not be opened.").arg(QLatin1String(c.name))))
            << (shown.message + shown.informative).toStdString();
        EXPECT_EQ(Shown(), good);
    }
    ::close(heldOpen);
}

TEST_F(MainWindowTest, AHandOverFileOpensTheVersionItNames)
{
    Launch();
    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    vexo_quenor::fixture::KpxVersionRecipe second;
    second.exposure = 50;
    vexo_quenor::fixture::KpxVersionRecipe third;
    third.contrast = 20;
    wanted.versions = {vexo_quenor::fixture::KpxVersionRecipe(), second, third};
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(wanted, built, &why)) << why;
    const QString raw = Write("with versions.KPX",
                              QByteArray(reinterpret_cast<const char*>(built.bytes.data()),
                                         static_cast<qsizetype>(built.bytes.size())));

    // A lower-case prefix is no hand-over: refused, and the file stays.
    const QString refused = Write("refused.LBX", "tavlb:" + raw.toUtf8());
    EXPECT_FALSE(document->ReadFromFileLocal(refused, {}));
    EXPECT_TRUE(QFileInfo::exists(refused));

    QByteArray request = "TAVLB:" + QUrl::toPercentEncoding(raw, "/") + "?Version=2\n";
    const QString handOver = Write("request.lbx", request);
    ASSERT_TRUE(document->ReadFromFileLocal(handOver, {}));
    EXPECT_FALSE(QFileInfo::exists(handOver)) << "used up";
    EXPECT_EQ(Shown(), raw);
    EXPECT_EQ(document->GetBfDocument()->GetVersionStack()->GetCurrentVersionId(), 2u);
    int32_t left = 0;
    EXPECT_FALSE(BfTakeHandOverVersion(raw.toUtf8().constData(), &left)) << "the reader took it";

    // A request for a missing file is answered with a message and leaves no version behind.
    const QString missing = QString::fromStdString(Path("pictures/gone.KPX"));
    const QString lost = Write("lost.lbx", "TAVLB:" + missing.toUtf8() + "?Version=1");
    fakes.alerts.Answer(0);
    EXPECT_FALSE(document->ReadFromFileLocal(lost, {}));
    EXPECT_FALSE(QFileInfo::exists(lost));
    EXPECT_FALSE(BfTakeHandOverVersion(missing.toUtf8().constData(), &left));
    EXPECT_EQ(Shown(), raw);
}

// A JPEG opened after a KPX: while its first-open notice waits for the
// user, nothing of the KPX is left in the side bar or the status line.
TEST_F(MainWindowTest, AJpegOpenedAfterAKpxShowsNothingOfTheKpxBehindItsFirstOpenNotice)
{
    Launch();
    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    vexo_quenor::fixture::KpxVersionRecipe second;
    second.exposure = 50;
    wanted.versions = {vexo_quenor::fixture::KpxVersionRecipe(), second};
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(wanted, built, &why)) << why;
    const QString raw = Write("VX_0002.KPX", QByteArray(reinterpret_cast<const char*>(built.bytes.data()),
                                                          static_cast<qsizetype>(built.bytes.size())));
    ASSERT_TRUE(document->ReadFromFileLocal(raw, {}));
    controller->ChangeViewMode(3, false);
    QMainWindow* window = controller->Window();
    // The KPX drawn in the main pane, where the notice will stand over the
    // window: the pane's area of the window shows it.
    auto* pane = window->findChild<MainImageView*>(QStringLiteral("imageViewMain"));
    ASSERT_NE(pane, nullptr);
    // Where the picture stands in the window (fitted, centred in the pane).
    QRect pictureArea;
    // The share of that area not in its commonest colour (the ground): what
    // is drawn there.
    const auto drawnShare = [&] {
        window->repaint();
        const QImage shot = window->grab(pictureArea).toImage();
        std::map<QRgb, int> counts;
        int commonest = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) commonest = std::max(commonest, ++counts[shot.pixel(x, y)]);
        return 1.0 - double(commonest) / std::max(1, int(shot.width() * shot.height()));
    };
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(20);
        pictureArea = QRect(pane->view()->mapTo(window, QPoint()), pane->view()->size()) &
                      QRect(pane->mapTo(window, QPoint()), pane->size());
        return pane->isVisible() && pictureArea.width() > 100 && drawnShare() > 0.5;
    })) << "the KPX is drawn";
    BmEditPanelView* panel = nullptr;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (auto* stack = dynamic_cast<BmEditPanelView*>(child)) panel = stack;
    ASSERT_NE(panel, nullptr);
    EXPECT_GT(panel->StackedRows().size(), 3u) << "a raw picture's palettes";
    ASSERT_TRUE(controller->VersionPanel() && controller->VersionPanel()->palette());
    VersionStackView* versions = controller->VersionPanel()->palette()->m_versionList;
    EXPECT_TRUE(SpinUntil([&] { return versions->rowCount() >= 2; }));
    auto* readout = window->findChild<QLabel*>(QStringLiteral("staticPixelInformation"));
    ASSERT_NE(readout, nullptr);
    // As the pointer left it over the KPX.
    readout->setText(QStringLiteral("R 10   G 20   B 30   L 20   X 2844   Y 3246"));
    const QString none = QString::fromUtf8(BfGetString("Strings/PixelInformation/Invalid").GetBuffer());

    bool noticed = false;
    WhileTheFirstJpegNoticeShows([&] {
        noticed = true;
        EXPECT_TRUE(panel->StackedRows().empty());
        EXPECT_EQ(versions->rowCount(), 0);
        EXPECT_EQ(readout->text(), none);
        EXPECT_LT(drawnShare(), 0.001) << "nothing of the KPX's picture";
        tavrin::uitest::SaveArtefact(window, QStringLiteral("first-jpeg-notice-after-kpx"));
    });
    fakes.alerts.Answer(0);
    const QString jpeg = QString::fromStdString(Picture("after.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(jpeg, {}));
    EXPECT_TRUE(noticed);
    EXPECT_EQ(Shown(), jpeg);
    EXPECT_EQ(panel->StackedRows().size(), 3u) << "a JPEG's palettes";
    EXPECT_EQ(readout->text(), none);
    EXPECT_TRUE(pane->isVisible()) << "the JPEG takes the pane";
    // A slow build draws it a while after the open: the picture saved shows it.
    EXPECT_TRUE(SpinUntil([&] {
        clock.Advance(20);
        return drawnShare() > 0.01;
    })) << "the JPEG is drawn";
    tavrin::uitest::SaveArtefact(window, QStringLiteral("jpeg-after-kpx"));
}

// Pictures written into the folder the browser shows (an export from the
// edit mode, a file of another program's) join the grid without the refresh
// key; under a modal window (a batch's or a save's progress) the folder
// waits for it to close.
TEST_F(MainWindowTest, APictureWrittenIntoTheBrowsedFolderJoinsTheGridOnItsOwn)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(64, 48), built, &why))
        << why;
    const QString raw = Write("VX_0003.KPX", QByteArray(reinterpret_cast<const char*>(built.bytes.data()),
                                                          static_cast<qsizetype>(built.bytes.size())));
    CBcThumbnailBrowser* browser = BrowsePictures(1);
    ASSERT_NE(browser, nullptr);
    const auto shows = [&](int32_t count) {
        return SpinUntil([&] {
            clock.Advance(50);  // the watcher waits for a quiet folder on the kit clock
            return browser->GetItemCount() == count;
        });
    };

    ASSERT_TRUE(document->ReadFromFileLocal(raw, {}));
    controller->ChangeViewMode(3, false);
    auto* pane = window->findChild<MainImageView*>(QStringLiteral("imageViewMain"));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(20);
        const XpSharedPtr<BfPixmap> shown = pane->view()->MainImage();
        return shown && shown->GetTileArray()->IsAllRendered() && pane->view()->IsRenderComplete();
    }));
    const QString exported = QString::fromStdString(Path("pictures/VX_0003 export.jpg"));
    fakes.files.Answer({exported});
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"clickMenuItem", 208, nullptr}));
    ASSERT_TRUE(QFileInfo::exists(exported));
    EXPECT_TRUE(shows(2)) << browser->GetItemCount();

    EXPECT_TRUE(application->Commands().Perform(KitCommand{"receiveChangeViewMode", 9032, nullptr}));
    ASSERT_EQ(BfGetViewMode(), 1);
    // The picture the user is on is not the first; it stays current while
    // the new files join the grid.
    const auto currentIs = [&](const char* name) {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetCurrentItem().lock();
        return item && XpGetFileName(item->GetPath()) == XpStringT<char>(name);
    };
    // The export joined the grid after the raw file it was made from.
    browser->SetCurrentItem(browser->GetItem(1).lock());
    ASSERT_TRUE(currentIs("VX_0003 export.jpg"));
    QFileSystemWatcher seen({QString::fromStdString(Path("pictures"))});
    bool changed = false;
    QObject::connect(&seen, &QFileSystemWatcher::directoryChanged, [&] { changed = true; });
    QDialog modal(window);
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(KitIsModalUp());
    (void)Write("notes.txt", "not a picture");
    (void)Picture("from another program.jpg");
    ASSERT_TRUE(SpinUntil([&] { return changed; }));
    clock.Advance(5 * BrowserFolderWatcher::kQuietMs);
    QCoreApplication::processEvents();
    // What the user sees meanwhile: the dialog in front of the grid as it
    // was, on the picture they were on; the new picture waits for the dialog.
    EXPECT_EQ(KitModalWindow(), &modal);
    EXPECT_EQ(browser->GetItemCount(), 2);
    EXPECT_TRUE(currentIs("VX_0003 export.jpg"));
    for (int32_t i = 0; i < browser->GetItemCount(); ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock()) {
            EXPECT_NE(XpGetFileName(item->GetPath()), XpStringT<char>("from another program.jpg"));
        }
    modal.close();
    EXPECT_TRUE(shows(3)) << browser->GetItemCount();
    // Drawn: every shown picture has its thumbnail.
    EXPECT_TRUE(EveryPictureDrawn(browser));
    EXPECT_TRUE(SpinUntil([&] {
        clock.Advance(50);
        return currentIs("VX_0003 export.jpg");
    }));
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-after-writes"));
}

// A camera writing into the browsed folder while the user rates: each new
// picture joins the grid as a change, never as a new load, so the picture
// the user clicked stays current and every rating key lands on it, also
// while a picture's facts are still being read and when the user's own
// refresh reloads the folder in the middle of the stream.
TEST_F(MainWindowTest, PicturesArrivingWhileTheUserRatesLeaveTheChosenPictureCurrent)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (int i = 0; i < 6; ++i) (void)Picture("shot" + std::to_string(i) + ".jpg");
    CBcThumbnailBrowser* browser = BrowsePictures(6);
    ASSERT_NE(browser, nullptr);
    ThumbnailView* grid = Container()->getThumbnailView()->getThumbnailView();
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(50);
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(3).lock();
        // Drawn: its thumbnail is placed in its cell, the fourth of the row.
        return item && item->GetThumbnailPixmap() && item->GetThumbnailRect().left > 0;
    }));
    const XpSharedPtr<BcThumbnailItem> chosen = browser->GetItem(3).lock();
    const XpRectTemplate<long> rect = chosen->GetThumbnailRect();
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(int((rect.left + rect.right) / 2), int((rect.top + rect.bottom) / 2)));
    ASSERT_TRUE(chosen->IsCurrent()) << "the click chose it";
    const XpStringT<char> chosenPath = chosen->GetPath();
    const XpSharedPtr<BcThumbnailItem> first = browser->GetItem(0).lock();
    const auto current = [&] {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetCurrentItem().lock();
        return item ? item->GetPath() : XpStringT<char>();
    };
    // The key's rating is applied on a delivery thread.
    const auto rate = [&](int stars) {
        grid->receiveKeyDown(17 + stars);  // the digit keys 1 to 4
        EXPECT_EQ(current(), chosenPath);
        EXPECT_TRUE(SpinUntil([&] { return chosen->GetRating() == stars; })) << stars;
    };
    const auto listed = [&](int32_t count) {
        return SpinUntil([&] {
            clock.Advance(50);
            return browser->GetItemCount() == count;
        });
    };

    // One picture a look: a key pressed while the look runs, another while
    // the new picture's facts are read.
    for (int i = 0; i < 3; ++i) {
        (void)Picture("arrived" + std::to_string(i) + ".jpg");
        clock.Advance(BrowserFolderWatcher::kLongestWaitMs);
        rate(1 + i);
        ASSERT_TRUE(listed(7 + i)) << browser->GetItemCount();
        rate(2 + i);
    }
    EXPECT_EQ(chosen->GetRating(), 4);
    EXPECT_EQ(first->GetRating(), 0) << "no rating went to the first picture";
    EXPECT_EQ(current(), chosenPath);
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-stream-rated"));

    // The user's refresh reloads the folder while a picture arrives: the
    // change found before applies to no list; the new list holds each
    // picture once.
    (void)Picture("arrived3.jpg");
    clock.Advance(BrowserFolderWatcher::kQuietMs);
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    folders->SetForceRefresh(true);  // as the refresh key does
    folders->SetCurrentFolder(Path("pictures").c_str());
    (void)Picture("arrived4.jpg");
    ASSERT_TRUE(listed(11)) << browser->GetItemCount();
    for (int i = 0; i < 20; ++i) clock.Advance(50);
    std::set<std::string> paths;
    for (int32_t i = 0; i < browser->GetItemCount(); ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock()) paths.insert(item->GetPath().GetBuffer());
    EXPECT_EQ(paths.size(), 11u);
    EXPECT_EQ(browser->GetTotalItemCount(), 11);
}

// A card taken out and put back: the browsed folder goes and is made again.
// The grid follows the folder made again, whether it was back before its
// going was read, came back a while later, or the refresh key came first.
TEST_F(MainWindowTest, ABrowsedFolderDeletedAndMadeAgainIsFollowedAgain)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    (void)Picture("a.jpg");
    CBcThumbnailBrowser* browser = BrowsePictures(1);
    ASSERT_NE(browser, nullptr);
    const auto shows = [&](const std::set<std::string>& expected) {
        std::set<std::string> names;
        const bool shown = SpinUntil([&] {
            clock.Advance(BrowserFolderWatcher::kQuietMs);  // the watcher waits on the kit clock
            names.clear();
            for (int32_t i = 0; i < browser->GetItemCount(); ++i)
                if (const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock())
                    names.insert(XpGetFileName(item->GetPath()).GetBuffer());
            return names == expected;
        });
        std::string listed;
        for (const std::string& name : names) listed += name + " ";
        EXPECT_TRUE(shown) << "shown: " << listed;
        return shown;
    };
    const QString pictures = QString::fromStdString(Path("pictures"));
    const auto remove = [&] { ASSERT_TRUE(QDir(pictures).removeRecursively()); };
    const auto make = [&] { ASSERT_TRUE(QDir().mkpath(pictures)); };

    // Back at once, before its going was read.
    remove();
    make();
    (void)Picture("b.jpg");
    ASSERT_TRUE(shows({"b.jpg"}));
    (void)Picture("c.jpg");
    ASSERT_TRUE(shows({"b.jpg", "c.jpg"})) << "a picture written into the folder made again";

    // Back a while later.
    remove();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    clock.Advance(3 * BrowserFolderWatcher::kLookForFolderMs);
    make();
    (void)Picture("d.jpg");
    ASSERT_TRUE(shows({"d.jpg"}));
    (void)Picture("e.jpg");
    ASSERT_TRUE(shows({"d.jpg", "e.jpg"}));

    // The refresh key before anything of it was read.
    remove();
    make();
    (void)Picture("f.jpg");
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    folders->SetForceRefresh(true);  // as the refresh key does
    folders->SetCurrentFolder(Path("pictures").c_str());
    ASSERT_TRUE(shows({"f.jpg"}));
    (void)Picture("g.jpg");
    ASSERT_TRUE(shows({"f.jpg", "g.jpg"}));
    // Drawn: each picture in a cell of its own, with its thumbnail.
    EXPECT_TRUE(SpinUntil([&] {
        clock.Advance(50);
        std::set<long> cells;
        for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
            const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock();
            if (!item || !item->GetThumbnailPixmap()) return false;
            cells.insert(item->GetThumbnailRect().left);
        }
        return cells.size() == 2;
    }));
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-folder-made-again"));
}

// The rating a folder's label file holds for a picture; -1 for none.
int StoredRating(const std::string& folder, const char* name)
{
    XpIniDict* labels = XpIniDict::Create();
    int32_t rate = -1;
    if (labels->Load((folder + "/TAVLabelInfo.xml").c_str()) == 0)
        if (const XpIniElement* entry = labels->GetEntry(name); entry && entry->Get("Rate"))
            (void)entry->Get("Rate")->GetInt32(&rate);
    XpIniDict::Delete(labels);
    return rate;
}

// A file manager renames the browsed folder: the grid keeps its pictures,
// the current one and the selection; the folder tree and the browser have
// it under its new name; rating keys write into its label file there. Then
// the folder is deleted: the grid says it is gone, the ratings given
// meanwhile are kept, the user is told once, and quit keeps them for the
// next start.
TEST_F(MainWindowTest, ABrowsedFolderRenamedIsFollowedAndOneDeletedKeepsItsRatings)
{
    BcLabelStore::GetInstance()->ForgetUnsavedForTesting();
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) (void)Picture(name);
    CBcThumbnailBrowser* browser = BrowsePictures(3);
    ASSERT_NE(browser, nullptr);
    ThumbnailView* grid = Container()->getThumbnailView()->getThumbnailView();
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(50);
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(1).lock();
        return item && item->GetThumbnailPixmap() && item->HasProperties();
    }));
    browser->SetCurrentItem(browser->GetItem(1).lock());
    const auto current = [&] {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetCurrentItem().lock();
        return item ? std::string(item->GetPath().GetBuffer()) : std::string();
    };
    ASSERT_EQ(current(), Path("pictures/b.jpg"));
    // A digit key rates the current picture (the key 5 has the code 23).
    const auto rate = [&](int stars) {
        grid->receiveKeyDown(stars == 5 ? 23 : 17 + stars);
        EXPECT_TRUE(SpinUntil([&] {
            const XpSharedPtr<BcThumbnailItem> item = browser->GetCurrentItem().lock();
            return item && item->GetRating() == stars;
        })) << stars;
    };
    // Its write is done on the store's worker.
    const auto stored = [&](const std::string& folder, int stars) {
        return SpinUntil([&] { return StoredRating(folder, "b.jpg") == stars; });
    };
    rate(2);
    ASSERT_TRUE(stored(Path("pictures"), 2));

    const std::string renamed = Path("renamed");
    ASSERT_EQ(::rename(Path("pictures").c_str(), renamed.c_str()), 0);
    ASSERT_TRUE(SpinUntil([&] { return folders->GetCurrentFolder() == XpStringT<char>(renamed.c_str()); }));
    EXPECT_EQ(browser->GetFolderPath(), XpStringT<char>(renamed.c_str()));
    EXPECT_EQ(current(), renamed + "/b.jpg");
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    EXPECT_EQ(browser->GetItemCount(), 3);
    EXPECT_EQ(Container()->getFolderView()->selectedPath(), renamed) << "the tree shows it under its new name";
    // Laid out: the grid draws the pictures under their new paths.
    EXPECT_TRUE(SpinUntil([&] {
        return grid->Controller().LaidOutCount() == 3 && grid->Controller().LaidOutItem(1) &&
               grid->Controller().LaidOutItem(1)->GetPath() == XpStringT<char>((renamed + "/b.jpg").c_str());
    }));
    rate(4);
    EXPECT_TRUE(stored(renamed, 4));
    // Drawn: every picture with its thumbnail, made again under its new path.
    EXPECT_TRUE(EveryPictureDrawn(browser));
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-folder-renamed"));

    // Renamed twice before the window looked: followed to where it is.
    const std::string again = Path("again");
    ASSERT_EQ(::rename(renamed.c_str(), (renamed + "-between").c_str()), 0);
    ASSERT_EQ(::rename((renamed + "-between").c_str(), again.c_str()), 0);
    ASSERT_TRUE(SpinUntil([&] { return folders->GetCurrentFolder() == XpStringT<char>(again.c_str()); }));
    EXPECT_EQ(current(), again + "/b.jpg");
    EXPECT_EQ(Container()->getFolderView()->selectedPath(), again);
    rate(3);
    EXPECT_TRUE(stored(again, 3));
    EXPECT_TRUE(EveryPictureDrawn(browser));

    ASSERT_TRUE(QDir(QString::fromStdString(again)).removeRecursively());
    ASSERT_TRUE(SpinUntil([&] { return browser->IsFolderGone(); }));
    // Said in a band above the grid, which it does not cover.
    ThumbnailBrowserScrollView* scroller = Container()->getThumbnailView();
    QLabel* band = nullptr;
    ASSERT_TRUE(SpinUntil([&] {
        for (QLabel* label : scroller->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->isVisible() && label->text().contains(QString::fromStdString(again))) band = label;
        return band != nullptr;
    }));
    EXPECT_EQ(band->geometry().top(), 0);
    EXPECT_EQ(band->width(), scroller->width());
    EXPECT_EQ(scroller->viewport()->geometry().top(), band->height());
    EXPECT_EQ(browser->GetItemCount(), 3) << "its pictures stay shown";
    const size_t alertsBefore = fakes.alerts.shown.size();
    rate(5);
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() > alertsBefore; }));
    rate(1);
    BcLabelStore::GetInstance()->WaitForWrites();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(fakes.alerts.shown.size(), alertsBefore + 1) << "told once";
    EXPECT_EQ(fakes.alerts.shown.back().message.toStdString(),
              "The ratings and labels could not be saved in the folder “" + again +
                  "”: the folder is no longer there (deleted, moved elsewhere, or its disk taken out). They are "
                  "kept, also after the program ends, and saved there if the folder comes back.");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(again))) << "nothing made in its place";
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-folder-gone"));

    fakes.alerts.Answer(0);
    application->Shutdown();
    // Kept for the next start: the last rating given there.
    XpIniDict* kept = XpIniDict::Create();
    ASSERT_EQ(kept->Load(Path("config/Tavrin/LabelsNotSaved.xml").c_str()), 0);
    const XpIniElement* records = kept->GetEntry("Folders");
    ASSERT_TRUE(records && records->Count() == 1);
    const auto* record = dynamic_cast<const XpIniDict*>(records->GetAt(0));
    const XpIniElement* entries = record ? record->GetEntry("Entries") : nullptr;
    const XpIniElement* entry = entries ? entries->Get("b.jpg") : nullptr;
    int32_t keptRating = -1;
    ASSERT_TRUE(entry && entry->Get("Rate") && entry->Get("Rate")->GetInt32(&keptRating) == 0);
    EXPECT_EQ(keptRating, 1);
    XpIniDict::Delete(kept);
    EXPECT_EQ(fakes.alerts.shown.size(), alertsBefore + 1) << "quit tells no second time what was told";
    BcLabelStore::GetInstance()->ForgetUnsavedForTesting();
}

// The second file of a move across disks holds until the test lets it go;
// the test hears the progress window's stop.
struct HeldMove {
    OneShotGate secondCopying, secondGoes;
    int copies = 0;
};
HeldMove* g_heldMove = nullptr;

bool HeldCopy(int source, int destination)
{
    if (++g_heldMove->copies == 2) {
        g_heldMove->secondCopying.Open();
        g_heldMove->secondGoes.Wait();
    }
    return XpFileUtilTesting::CopyBytes(source, destination);
}

class StopListener final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() == bfNotificationAbortRequested) stopped.Open();
    }
    OneShotGate stopped;
};

// The quit key pressed while a move's progress window is up: the move stops
// at a file boundary, each picture is whole in one of the two folders, and
// the program quits once the window has gone. The stop reaches the move on a
// delivery thread: a file or two more may go meanwhile, never all of them.
TEST_F(MainWindowTest, TheQuitKeyDuringAMoveStopsItBeforeTheNextFileAndQuits)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(Picture("move" + std::to_string(i) + ".jpg"));
    Launch();
    CBcThumbnailBrowser* browser = BrowsePictures(6);
    ASSERT_NE(browser, nullptr);
    const std::string target = Path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(target)));
    FolderView* tree = Container()->getFolderView();
    browser->ClearSelection();
    for (int32_t i = 0; i < 6; ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock()) browser->AddToSelection(item.get());
    ASSERT_TRUE(tree->validateDrop(paths, true));

    StopListener listener;
    BfGetNotificationManager()->AddObserver(&listener, bfNotificationTypeInternal);
    XpFileUtilTesting::SetForceCopyOnMove(true);
    HeldMove held;
    g_heldMove = &held;
    XpFileUtilTesting::SetCopyStep(&HeldCopy);
    bool pressed = false;
    struct ProgressShown : QObject {
        std::function<void(QWidget*)> then;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("ProgressDialog")) {
                QPointer<QWidget> shown = static_cast<QWidget*>(watched);
                QTimer::singleShot(0, shown, [this, shown] { then(shown); });
            }
            return false;
        }
    } progress;
    progress.then = [&](QWidget* shown) {
        if (pressed) return;
        pressed = true;
        held.secondCopying.Wait();  // the move is in its second file
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
        QTest::keyClick(shown, Qt::Key_Q, Qt::ControlModifier);
        const auto* stop = shown->findChild<QPushButton*>(QStringLiteral("Abort"));
        const bool stopping = stop && !stop->isEnabled();
        EXPECT_TRUE(stopping) << "the quit key stops the move as Stop does";
        // Nothing ends under the window: it shows the move until it stops.
        EXPECT_TRUE(shown->isVisible());
        EXPECT_FALSE(BfGetApplication()->IsQuitting());
        if (stopping) listener.stopped.Wait();
        held.secondGoes.Open();
        QPointer<QWidget> window = shown;
        EXPECT_TRUE(SpinUntil([&] {
            clock.Advance(100);  // the window shows the end for a moment
            return !window || !window->isVisible();
        }));
        if (!stopping) QCoreApplication::exit(7);
    };
    qApp->installEventFilter(&progress);
    QTimer::singleShot(0, [&] { EXPECT_TRUE(tree->acceptDrop(target, false)); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    qApp->removeEventFilter(&progress);
    XpFileUtilTesting::SetCopyStep(nullptr);
    XpFileUtilTesting::SetForceCopyOnMove(false);
    g_heldMove = nullptr;
    BfGetNotificationManager()->RemoveObserver(&listener, bfNotificationTypeInternal);

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(BfGetApplication()->IsQuitting());
    // The first two went, whole (the stop came during the second); the last
    // stayed; none is in both folders or lost.
    int moved = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string name = QFileInfo(QString::fromStdString(paths[i])).fileName().toStdString();
        SCOPED_TRACE(name);
        const bool stayed = QFileInfo::exists(QString::fromStdString(paths[i]));
        const bool went = QFileInfo::exists(QString::fromStdString(target + "/" + name));
        EXPECT_NE(stayed, went);
        if (i < 2) {
            EXPECT_TRUE(went);
        }
        if (i + 1 == paths.size()) {
            EXPECT_TRUE(stayed);
        }
        moved += went ? 1 : 0;
    }
    EXPECT_EQ(QDir(QString::fromStdString(target)).entryList(QDir::Files | QDir::Hidden).filter(".jpg").size(), moved);
}

TEST_F(MainWindowTest, AnEditMarksTheDocumentAndItsTabAsChanged)
{
    Launch();
    const QString picture = QString::fromStdString(Picture("turned.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    EXPECT_FALSE(document->IsDocumentEdited());
    EXPECT_FALSE(document->IsChangeMarked());
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
    EXPECT_TRUE(SpinUntil([&] { return document->IsChangeMarked(); }));
    EXPECT_TRUE(document->IsDocumentEdited());
    EXPECT_TRUE(BfDocumentManager::Get()->FindSummary(picture.toUtf8().constData())->IsEdited());
    // Closing the only picture without saving: nothing is left to show.
    fakes.alerts.Answer(1);  // No
    application->Delegate()->ReceiveClose();
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_FALSE(document->IsDocumentEdited());
    EXPECT_TRUE(Tabs().isEmpty());
}

// The menu bar, and the quit key with it, is out of reach under the settings
// dialog: the key reaches the dialog too. It leaves the dialog as Cancel does
// (nothing of it written) and quits as the menu does, asking about the
// unsaved edit first. After OK the main window hears the key again.
TEST_F(MainWindowTest, TheQuitKeyInTheSettingsDialogQuitsAsTheMenuDoes)
{
    Launch();
    const QString picture = QString::fromStdString(Picture("edited.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    controller->ChangeViewMode(3, false);
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
    ASSERT_TRUE(SpinUntil([&] { return document->IsChangeMarked(); }));
    const QString sendStatistics = QString::fromUtf8(BfGetString("SettingsDialog/SendStatistics").GetBuffer());
    const QString ok = QString::fromUtf8(BfGetString("Strings/Ok").GetBuffer());
    // The settings command, with `whileShown` done to its dialog.
    const auto settings = [&](std::function<void(QWidget*)> whileShown) {
        QTimer::singleShot(0, [whileShown] {
            QWidget* dialog = KitModalWindow();
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            whileShown(dialog);
        });
        return application->Commands().Perform(KitCommand{"receiveApplicationSettings", 0, nullptr});
    };

    // With a change made in the dialog; the question about the edit is
    // answered Cancel, which keeps the program running.
    fakes.alerts.Answer(2);
    bool left = false;
    ASSERT_TRUE(settings([&](QWidget* dialog) {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            if (box->text() == sendStatistics) box->click();
        QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
        left = !dialog->isVisible();
    }));
    EXPECT_TRUE(left) << "the quit key leaves the dialog";
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == 1; }));
    EXPECT_TRUE(fakes.alerts.shown[0].message.contains(QStringLiteral("edited.jpg")) ||
                fakes.alerts.shown[0].informative.contains(QStringLiteral("edited.jpg")));
    EXPECT_FALSE(BfLoadServiceSettings().sendStatistics) << "left as Cancel leaves it";
    EXPECT_FALSE(BfGetApplication()->IsQuitting());
    EXPECT_EQ(Shown(), picture);

    // OK, then the quit key on the main window; No to the question quits.
    fakes.alerts.Answer(1);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(settings([&](QWidget* dialog) {
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == ok) button->click();
        }));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_TRUE(BfGetApplication()->IsQuitting());
}

// Two edited pictures: "a.jpg" waits in a tab, "b.jpg" is shown.
class CloseAllTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Launch();
        a = QString::fromStdString(Picture("a.jpg"));
        b = QString::fromStdString(Picture("b.jpg"));
        ASSERT_TRUE(document->ReadFromFileLocal(a, {}));
        ASSERT_TRUE(document->ReadFromFileLocal(b, {}));
        ASSERT_EQ(Tabs(), (QStringList{a, b}));
        manager = BfDocumentManager::Get();
        for (const QString& path : {a, b}) manager->FindSummary(path.toUtf8().constData())->SetEdited(true);
        before = {Read(a), Read(b)};
    }

    ino_t Inode(const QString& path) const
    {
        struct stat status{};
        return stat(path.toUtf8().constData(), &status) == 0 ? status.st_ino : 0;
    }

    QString a;
    QString b;
    BfDocumentManager* manager = nullptr;
    std::vector<QByteArray> before;
};

TEST_F(CloseAllTest, YesWritesBothBackThroughAReplacement)
{
    const ino_t inodeA = Inode(a);
    const ino_t inodeB = Inode(b);
    // Yes for "a.jpg" and Replace, Yes for "b.jpg" and Replace: both are asked
    // as Save asks before it replaces a JPEG original.
    for (int i = 0; i < 4; ++i) fakes.alerts.Answer(0);
    application->Delegate()->ReceiveCloseAllDocuments();
    EXPECT_EQ(manager->GetSummaryCount(), 0u);
    EXPECT_TRUE(Shown().isEmpty());
    ASSERT_EQ(fakes.alerts.shown.size(), 4u);
    EXPECT_EQ(fakes.alerts.shown[1].message, QString::fromUtf8(BfGetString("Warnings/DocumentWrite/ReplaceOriginal").GetBuffer()));
    EXPECT_EQ(fakes.alerts.shown[3].message, QString::fromUtf8(BfGetString("Warnings/DocumentWrite/ReplaceOriginal").GetBuffer()));
    for (const auto& [path, inode, old] : {std::tuple{a, inodeA, before[0]}, std::tuple{b, inodeB, before[1]}}) {
        const QByteArray now = Read(path);
        EXPECT_TRUE(now.startsWith("\xFF\xD8")) << qPrintable(path);
        EXPECT_NE(now, old) << qPrintable(path) << " was written";
        EXPECT_NE(Inode(path), inode) << qPrintable(path) << " was replaced, not written over";
    }
    EXPECT_EQ(QDir(QString::fromStdString(Path("pictures"))).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

// The picture whose tab is not in view is asked about as a Save of the picture in view asks:
// "Replace the original?" with Replace, Save As... and Cancel. Cancel keeps both open and
// unwritten; Save As... shows it, saves it under the name chosen and closes it, and the closing
// goes on with the other picture.
TEST_F(CloseAllTest, TheTabNotInViewIsAskedWhatASaveOfThePictureInViewAsks)
{
    const QString replaceOriginal = QString::fromUtf8(BfGetString("Warnings/DocumentWrite/ReplaceOriginal").GetBuffer());
    fakes.alerts.Answer(0);  // Yes: save "a.jpg"
    fakes.alerts.Answer(2);  // Cancel
    application->Delegate()->ReceiveCloseAllDocuments();
    ASSERT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_TRUE(fakes.alerts.shown[0].message.contains(QStringLiteral("a.jpg")));
    EXPECT_EQ(fakes.alerts.shown[1].message, replaceOriginal);
    EXPECT_TRUE(fakes.alerts.shown[1].informative.contains(QStringLiteral("a.jpg")));
    EXPECT_EQ(fakes.alerts.shown[1].buttons, (QStringList{"Replace", "Save As…", "Cancel"}));
    EXPECT_EQ(manager->GetSummaryCount(), 2u);
    EXPECT_EQ(Tabs(), (QStringList{a, b}));
    EXPECT_EQ(Read(a), before[0]);
    EXPECT_EQ(Read(b), before[1]);

    const QString copy = QString::fromStdString(Path("pictures/a copy.jpg"));
    fakes.alerts.shown.clear();
    fakes.alerts.Answer(0);  // Yes: save "a.jpg"
    fakes.alerts.Answer(1);  // Save As...
    fakes.files.Answer({copy});
    fakes.alerts.Answer(0);  // Yes: save "b.jpg"
    fakes.alerts.Answer(0);  // Replace
    application->Delegate()->ReceiveCloseAllDocuments();
    ASSERT_EQ(fakes.alerts.shown.size(), 4u);
    EXPECT_EQ(fakes.alerts.shown[1].message, replaceOriginal);
    EXPECT_TRUE(fakes.alerts.shown[2].message.contains(QStringLiteral("b.jpg")));
    EXPECT_EQ(fakes.alerts.shown[3].message, replaceOriginal);
    EXPECT_EQ(manager->GetSummaryCount(), 0u);
    EXPECT_TRUE(Tabs().isEmpty());
    EXPECT_EQ(Read(a), before[0]) << "saved under another name, the original stays";
    EXPECT_TRUE(Read(copy).startsWith("\xFF\xD8"));
    EXPECT_NE(Read(b), before[1]);
}

TEST_F(CloseAllTest, NoKeepsTheOriginalsAndCancelKeepsBothOpen)
{
    // Cancel at the first question: both stay open, nothing written.
    fakes.alerts.Answer(3);
    application->Delegate()->ReceiveCloseAllDocuments();
    EXPECT_EQ(manager->GetSummaryCount(), 2u);
    EXPECT_EQ(Shown(), b);
    EXPECT_EQ(Tabs(), (QStringList{a, b}));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].buttons, (QStringList{"Yes", "Yes to All", "No", "Cancel"}));

    fakes.alerts.Answer(2);
    fakes.alerts.Answer(2);
    application->Delegate()->ReceiveCloseAllDocuments();
    EXPECT_EQ(manager->GetSummaryCount(), 0u);
    EXPECT_TRUE(Tabs().isEmpty());
    EXPECT_EQ(Read(a), before[0]);
    EXPECT_EQ(Read(b), before[1]);
}


TEST_F(MainWindowTest, ARatingFloatsItsMessageOverTheBrowserButNotTheEditMode)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* message = window->findChild<FloatMessageView*>(QStringLiteral("floatMessage"));
    ASSERT_NE(message, nullptr) << "the window holds the floating message";
    LightboxViewController* container = Container();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(message->geometry(), message->parentWidget()->rect()) << "it covers the view area";

    BcPostRateLabelNotification(bfNotificationRatingSet, 3, 0);
    ASSERT_TRUE(SpinUntil([&] { return message->isAlertShown() && message->isVisible(); }));
    // Centred over the part of the browser right of the folder pane.
    const QRect box = message->messageRect();
    const int right = container->geometry().right() + 1;
    EXPECT_EQ(box.x() + box.width() / 2, (container->getFolderViewWidth() + right) / 2);
    clock.Advance(FloatMessageView::kFadeMs);
    EXPECT_EQ(message->opacity(), 1.0) << "faded in";
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-rating-message"));

    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("rated.jpg")), {}));
    controller->ChangeViewMode(3, false);
    BcPostRateLabelNotification(bfNotificationRatingSet, 4, 0);
    ASSERT_TRUE(SpinUntil([&] { return !message->isVisible(); }));
}


TEST_F(MainWindowTest, ThePreviewShowsTheHistogramOfItsPicture)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    Picture("histogram.jpg");
    CBcThumbnailBrowser* browser = BrowsePictures(1);
    ASSERT_NE(browser, nullptr);
    LightboxViewController* container = Container();
    browser->SetCurrentItem(browser->GetItem(0).lock());
    controller->ChangeViewMode(2, false);
    BcGetLbViewController()->SetShowHistogram(true);
    BcHistogramView* panel = container->getLightboxView()->Histogram();
    ASSERT_NE(panel, nullptr);
    // The preview's picture reaches the histogram through the application's sources.
    ASSERT_TRUE(SpinUntil([&] { return panel->isVisible() && panel->FrameworkView()->IsImageReady(); }));
    // Its frame keeps to the preview's bottom-left corner whatever the preview's size.
    EXPECT_EQ(panel->geometry(), QRect(20, panel->parentWidget()->height() - 140, 130, 120));
    panel->update();
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-preview-histogram"));
    BcGetLbViewController()->SetShowHistogram(false);
}


// The information window draws the histogram of the picture shown, as soon
// as its develop has counted it, after a switch to another tab and after a
// new develop; no channel button needs pressing.
TEST_F(MainWindowTest, TheInformationWindowDrawsTheHistogramOfThePictureShown)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString first = QString::fromStdString(Path("pictures/first.kpx"));
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64),
                                                      first.toStdString(), &why))
        << why;
    const QString second = QString::fromStdString(Picture("second.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(first, {}));
    controller->ChangeViewMode(3, false);
    controller->ToggleInformationVisible();
    BmInformationPanel* panel = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<BmInformationPanel*>(top)) panel = found;
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    HistogramView* histogram = panel->m_HistogramView;
    BfViewHistogram* view = histogram->FrameworkView();
    // Whether the histogram picture holds any curve (it is white without one).
    const auto drawn = [view] {
        const std::unique_lock<std::mutex> lock = view->LockImage();
        const BfPixmap* bits = view->GetHistogramImage().HasPixmap() ? view->GetHistogramImage().GetPixmapCache().get()
                                                                     : nullptr;
        const XpPixmapBase* pixmap = bits ? bits->GetPixmapBase() : nullptr;
        if (!pixmap) return false;
        for (size_t i = 0; i < pixmap->GetDataSize(); ++i)
            if (pixmap->GetData()[i] != 255) return true;
        return false;
    };
    const auto shows = [&](const QString& path) {
        return SpinUntil([&] { return Shown() == path && drawn(); });
    };
    EXPECT_TRUE(shows(first));
    histogram->repaint();
    tavrin::uitest::SaveArtefact(panel, QStringLiteral("information-histogram"));
    EXPECT_GT(tavrin::uitest::ColourCount(histogram->grab().toImage()), 8);

    // Another picture in a tab of its own, then back to the first tab.
    ASSERT_TRUE(document->ReadFromFileLocal(second, {}));
    EXPECT_TRUE(shows(second));
    document->ChangeSelectionByIndex(0, true);
    EXPECT_TRUE(shows(first));
    // A new develop of the same picture, two stops brighter: the picture
    // follows its new counts.
    const auto picture = [view] {
        const std::unique_lock<std::mutex> lock = view->LockImage();
        const XpPixmapBase* pixmap = view->GetHistogramImage().GetPixmapCache()->GetPixmapBase();
        return std::vector<uint8_t>(pixmap->GetData(), pixmap->GetData() + pixmap->GetDataSize());
    };
    const std::vector<uint8_t> before = picture();
    BfViewDevelopment* development = application->GetBfViewDevelopment();
    ASSERT_NE(development, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return development->GetDocument() && development->HasParameters(); }));
    development->SetExposure(development->GetExposure() + 200);
    development->ApplyDevelopment();
    EXPECT_TRUE(SpinUntil([&] { return drawn() && picture() != before; }));
    histogram->repaint();
    tavrin::uitest::SaveArtefact(panel, QStringLiteral("information-histogram-after-tab-switch"));
}

// A picture the readers cannot decode (a TIFF with LZW strips) is not left
// as an empty preview: the preview says why it cannot be shown.
TEST_F(MainWindowTest, ThePreviewTellsWhyAPictureCannotBeShown)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_SOURCE_DIR "/tests/data/imageio/Arbitro.tiff"),
                            QString::fromStdString(Path("pictures/Arbitro.tiff"))));
    CBcThumbnailBrowser* browser = BrowsePictures(1);
    ASSERT_NE(browser, nullptr);
    // The grid found no thumbnail for it first (it draws the broken-file image).
    ASSERT_TRUE(SpinUntil([&] {
        Container()->getThumbnailView()->getThumbnailView()->update();
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(0).lock();
        return item && item->IsUnreadable();
    }));
    browser->SetCurrentItem(browser->GetItem(0).lock());
    controller->ChangeViewMode(2, false);
    ASSERT_TRUE(SpinUntil([&] {
        const XpSharedPtr<BcLbDocument> active = BcGetLbViewController()->GetActiveDoc();
        return active && active->GetLoadFailure() != 0;
    }));
    EXPECT_EQ(BcGetLbViewController()->GetActiveDoc()->GetLoadFailure(), 0x8603);
    LightboxView* preview = Container()->getLightboxView();
    // White text in the middle of the grey preview.
    const QImage shown = preview->grab().toImage();
    int white = 0;
    for (int y = shown.height() / 3; y < shown.height() * 2 / 3; ++y)
        for (int x = 30; x < shown.width() - 30; ++x)
            if (qGray(shown.pixel(x, y)) > 200) ++white;
    EXPECT_GT(white, 50);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-preview-undecodable-tiff"));
}

// The preview shows the stored settings of its raw file in a window of its
// own while the parameter display is on; a raw file without stored settings
// and a JPEG hide it; closing the window switches the display off.
TEST_F(MainWindowTest, ThePreviewShowsItsRawFilesStoredSettingsInAWindow)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto kpx = [this](const std::string& name, bool stored) {
        vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
        if (stored) {
            recipe.versions.resize(1);
            recipe.versions[0].exposure = 70;
        }
        vexo_quenor::fixture::KpxFixture built;
        std::string why;
        EXPECT_TRUE(vexo_quenor::fixture::BuildKpxFixture(recipe, built, &why)) << why;
        Write(name, QByteArray(reinterpret_cast<const char*>(built.bytes.data()),
                               static_cast<qsizetype>(built.bytes.size())));
    };
    kpx("stored.KPX", true);
    kpx("plain.KPX", false);
    Picture("picture.jpg");
    CBcThumbnailBrowser* browser = BrowsePictures(3);
    ASSERT_NE(browser, nullptr);
    const auto show = [&](const char* name) {
        for (int32_t i = 0; i < browser->GetItemCount(); ++i)
            if (const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock();
                item && item->GetDisplayName() == XpStringT<char>(name))
                browser->SetCurrentItem(browser->GetItem(i).lock());
        return SpinUntil([&] {
            const XpSharedPtr<BcLbDocument> shown = BcGetLbViewController()->GetActiveDoc();
            return shown && XpGetFileName(shown->GetFilePath()) == XpStringT<char>(name);
        });
    };
    controller->ChangeViewMode(2, false);
    BmLightboxParamDialog* viewer = controller->LightboxParamDialog();
    ASSERT_NE(viewer, nullptr);
    ParameterSettingsDialog* dialog = viewer->Dialog();
    EXPECT_TRUE(dialog->mainView->buttonOK->isHidden()) << "the lightbox's companion";

    ASSERT_TRUE(show("stored.KPX"));
    EXPECT_FALSE(dialog->isVisible()) << "only while the parameter display is on";
    BcGetLbViewController()->SetShowParameters(true);
    // The window may come up before the file's settings reach it (the
    // picture shown before hands over its own first).
    ASSERT_TRUE(SpinUntil([&] {
        return dialog->isVisible() && dialog->mainView->GetDataSet().GetName() == XpStringT<char>("stored: Current");
    }));
    EXPECT_GT(dialog->mainView->tableParameters->rowCount(), 0);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("main-window-preview-parameters"));
    tavrin::uitest::SaveArtefact(dialog, QStringLiteral("preview-parameter-window"));

    for (const char* hidden : {"plain.KPX", "picture.jpg"}) {
        ASSERT_TRUE(show(hidden));
        EXPECT_TRUE(SpinUntil([&] { return !dialog->isVisible(); })) << hidden;
        ASSERT_TRUE(show("stored.KPX"));
        EXPECT_TRUE(SpinUntil([&] { return dialog->isVisible(); })) << "back from " << hidden;
    }

    dialog->close();
    EXPECT_FALSE(BcGetLbViewController()->IsShowParameters());
    EXPECT_TRUE(SpinUntil([&] { return !dialog->isVisible(); }));
}

TEST_F(MainWindowTest, ADragNoViewTakesEndsTheGridsDrag)
{
    Launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    LightboxViewController* container = Container();
    ASSERT_NE(container, nullptr);
    ThumbnailGridController& grid = container->getThumbnailView()->getThumbnailView()->Controller();
    QWidget* ground = window->centralWidget();
    ASSERT_NE(ground, nullptr);
    const QPointF at(5, 5);
    // A move without a button is no drag.
    QMouseEvent hover(QEvent::MouseMove, at, ground->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ground, &hover);
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid.DragCancel());
    // A drag on a part of the window that does not take it reaches the window.
    QMouseEvent drag(QEvent::MouseMove, at, ground->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ground, &drag);
    ASSERT_TRUE(SpinUntil([&] { return grid.DragCancel(); }));
}


TEST_F(MainWindowTest, OpenedPicturesAreListedAsRecentDocuments)
{
    Launch();
    BmClearRecentDocuments();
    std::vector<QString> pictures;
    for (int i = 0; i < 12; ++i) pictures.push_back(QString::fromStdString(Picture("recent" + std::to_string(i) + ".jpg")));
    ASSERT_TRUE(document->ReadFromFileLocal(pictures[0], {}));
    ASSERT_TRUE(document->ReadFromFileLocal(pictures[1], {}));
    EXPECT_EQ(BmRecentDocuments(), (QStringList{pictures[1], pictures[0]}));
    ASSERT_TRUE(document->ReadFromFileLocal(pictures[0], {}));
    EXPECT_EQ(BmRecentDocuments(), (QStringList{pictures[0], pictures[1]})) << "once, newest first";
    EXPECT_FALSE(document->ReadFromFileLocal(QString::fromStdString(Path("pictures/missing.jpg")), {}));
    EXPECT_EQ(BmRecentDocuments().size(), 2) << "a failed open is not listed";
    for (const QString& picture : pictures) ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    const QStringList listed = BmRecentDocuments();
    ASSERT_EQ(listed.size(), kBmMaxRecentDocuments);
    EXPECT_EQ(listed.front(), pictures[11]);
    EXPECT_EQ(listed.back(), pictures[2]);

    // The File menu's submenu lists them and opens the one chosen.
    controller->ChangeViewMode(3, false);
    QAction* submenu = KitFindActionByTag(window->menuBar()->actions(), kBmTagRecentMenu);
    ASSERT_NE(submenu, nullptr);
    ASSERT_NE(submenu->menu(), nullptr);
    Q_EMIT submenu->menu()->aboutToShow();
    const QList<QAction*> items = submenu->menu()->actions();
    ASSERT_EQ(items.size(), kBmMaxRecentDocuments + 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("recent11.jpg"));
    EXPECT_TRUE(items[kBmMaxRecentDocuments]->isSeparator());
    items[3]->trigger();
    EXPECT_EQ(Shown(), pictures[8]);
    // Clearing empties the list; the clearing item is then disabled.
    items.back()->trigger();
    EXPECT_TRUE(BmRecentDocuments().isEmpty());
    Q_EMIT submenu->menu()->aboutToShow();
    ASSERT_EQ(submenu->menu()->actions().size(), 1);
    EXPECT_FALSE(submenu->menu()->actions()[0]->isEnabled());
}

}  // namespace
