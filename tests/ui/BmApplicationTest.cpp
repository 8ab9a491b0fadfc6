// The application object and its delegate in the test process: start-up to a
// shown main window with "config.xml" loaded and one launch counted, prompts
// answered (at once when remembered, else through the dialog), the quit
// sequence with edited documents, the settings written at quit (a failure is
// shown), open requests from the desktop and from a later copy, time-zone
// changes, the first-start image-editor search, the browser's controllers
// made at start-up and released at quit, and start/quit cycles that leave no
// thread behind.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "browser/cache/BcCacheManager.h"
#include "browser/core/BcBrowserServices.h"
#include "browser/database/BcFolderFileList.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/labels/BcRateLabelController.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/loaders/BcThumbnailLoader.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/app/BfUserDefaults.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpRegistry.h"
#include "platform/data/XpSetAside.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitModal.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmLabelsAtQuit.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/core/BmOpenRequests.h"
#include "ui/core/CommonUtility.h"

using tavrin::uitest::SpinUntil;
using tavrin::uitest::TestDocument;

namespace {

QStringList MenuTitles(QMainWindow* window)
{
    QStringList titles;
    for (QAction* menu : window->menuBar()->actions()) titles.push_back(menu->text());
    return titles;
}

// Counts one internal notification code as it is delivered.
class CodeCounter : public IBfNotificationObserver {
public:
    explicit CodeCounter(int32_t code) : m_code(code) {}
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() == m_code) ++count;
    }
    std::atomic<int> count{0};

private:
    const int32_t m_code;
};

// Posts a prompt from a worker thread and waits for its reply, as the
// libraries do.
int32_t AskFromWorker(int32_t buttons, const char* signature)
{
    std::atomic<int32_t> reply{-1};
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10002, XpSharedPtr<BfObject>());
        warning->SetPromptType(buttons);
        warning->SetMessage("The file has changed.");
        warning->SetCheckMessage("Do not show this message again");
        warning->SetCheckSignature(signature);
        const XpSharedPtr<BfNotification> prompt(warning);
        BfPostNotification(prompt);
        if (prompt->WaitForReply(-1) == 0) reply = prompt->GetReply();
        answered = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return answered.load(); }));
    worker.join();
    return reply.load();
}

class BmApplicationTest : public tavrin::uitest::ShellFixture {
protected:
    // Launches the application with its open requests reaching the
    // document, the first-JPEG notice answered.
    void LaunchWithTestDocument(BmApplication& application, TestDocument& document)
    {
        ASSERT_TRUE(application.Launch());
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        tavrin::uitest::UseTestDocument(application.DocumentController(), &document);
    }

    // The settings folder and the thumbnail cache's, made as the program
    // makes them.
    void MakeSettingsAndCacheFolders(std::string* settings, std::string* cache)
    {
        *settings = Path("config/Tavrin");
        *cache = Path("cache/Tavrin/Cache");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(*settings)));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(*cache)));
        chmod(cache->c_str(), 0700);
    }

    // How many alerts said that another copy held the file (through the lock
    // file, when one is named) too long.
    int ToldHeld(const std::string& file, const std::string& lock = {}) const
    {
        int count = 0;
        for (const KitAlert& alert : fakes.alerts.shown)
            count += alert.message.startsWith(QStringLiteral("Another copy of the program has held \u201C") +
                                              QString::fromStdString(file) + QStringLiteral("\u201D")) &&
                     (lock.empty() || alert.message.contains(QString::fromStdString("\u201C" + lock + "\u201D")));
        return count;
    }

    KitFakeServices fakes;
};

TEST_F(BmApplicationTest, StartsWithTheBrowserMenuBarLoadsItsSettingsAndCountsTheLaunch)
{
    bool showHistogram = false;
    {
        BmApplication application;
        ASSERT_TRUE(application.Launch());
        QMainWindow* window = application.MainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrin"));
        EXPECT_EQ(BfGetViewMode(), 1);
        EXPECT_EQ(MenuTitles(window), (QStringList{"Tavrin", "File", "Edit", "View", "Tool", "Help"}));
        EXPECT_FALSE(application.GetColorspace().isEmpty()) << "the working-space profile";
        EXPECT_NE(application.GetBfViewDevelopment(), nullptr);
        EXPECT_NE(application.Delegate()->viewDevelopment(), nullptr);
        EXPECT_NE(application.Delegate()->viewDevelopment(), application.GetBfViewDevelopment());
        EXPECT_EQ(BfGetApplication()->GetStatisticsManager()->GetLaunchCount(), 1);
        // The two registered defaults answer while nothing is stored.
        EXPECT_TRUE(BfGetUserDefaultBool("NSDisabledCharacterPaletteMenuItem", false));
        EXPECT_FALSE(BfGetUserDefaultBool("NSNavLastUserSetHideExtensionButtonState", true));
        const QImage picture = window->grab().toImage();
        tavrin::uitest::SaveArtefact(window, QStringLiteral("shell-main-window"));
        EXPECT_GE(picture.width(), 1100);
        EXPECT_GT(tavrin::uitest::ColourCount(picture), 2);
        BfGetConfiguration()->SetDefaultMode(2);
        // The preview's switches go into the settings file with the rest.
        auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController());
        ASSERT_NE(lightbox, nullptr);
        showHistogram = !lightbox->IsShowHistogram();
        lightbox->SetShowHistogram(showHistogram);
        lightbox->SetGridMode(3);
        application.Shutdown();
        EXPECT_FALSE(BfIsApplicationCreated());
    }
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("config/Tavrin/config.xml"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("data/Tavrin/TAVStatisticsInfo.plist"))));

    // The next start reads the settings written at the first one's end.
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    EXPECT_EQ(BfGetViewMode(), 2);
    EXPECT_EQ(BfGetApplication()->GetStatisticsManager()->GetLaunchCount(), 2);
    auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController());
    ASSERT_NE(lightbox, nullptr);
    EXPECT_EQ(lightbox->IsShowHistogram(), showHistogram);
    EXPECT_EQ(lightbox->GetGridSpacing(), 100) << "grid mode 3";
    application.ChangeViewMode(3);
    EXPECT_EQ(MenuTitles(application.MainWindow()),
              (QStringList{"Tavrin", "File", "Edit", "View", "Tool", "Palette", "Help"}));
    tavrin::uitest::SaveArtefact(application.MainWindow(), QStringLiteral("shell-main-window-edit-mode"));
    application.Shutdown();
}

// The action at a path of positions in the bar (separators counted): the
// menu's own action for one position, an item's for two or more.
QAction* ActionAt(QMenuBar* bar, const std::vector<int>& path)
{
    QList<QAction*> actions = bar->actions();
    QAction* action = nullptr;
    for (const int position : path) {
        if (position >= actions.size()) return nullptr;
        action = actions[position];
        actions = action->menu() ? action->menu()->actions() : QList<QAction*>{};
    }
    return action;
}

TEST_F(BmApplicationTest, BothMenuBarsAreTitledByPositionFromTheStringTable)
{
    struct Title {
        std::vector<int> path;
        const char* key;
    };
    const std::vector<Title> applicationItems = {
        {{0}, "Menu/MainAbout"},    {{2}, "Menu/MainSettings"}, {{4}, "Menu/MainHide"},
        {{5}, "Menu/MainHideOther"}, {{6}, "Menu/MainShowAll"},  {{8}, "Menu/MainQuit"},
    };
    std::vector<Title> edit = {
        {{1}, "Menu/FileTop"},
        {{1, 0}, "Menu/FileOpen"},
        {{1, 1}, "Menu/GotoThumbnailMode"},
        {{1, 2}, "Menu/FileRecent"},
        {{1, 2, 0}, "Menu/FileRecentClear"},
        {{1, 4}, "Menu/FileExport"},
        {{1, 6}, "Menu/FileSave"},
        {{1, 7}, "Menu/FileSaveAs"},
        {{1, 9}, "Menu/FilePrevPicture"},
        {{1, 10}, "Menu/FileNextPicture"},
        {{1, 12}, "Menu/FileClose"},
        {{1, 13}, "Menu/FileCloseAll"},
        {{1, 15}, "Menu/FileClosePrint"},
        {{2}, "Menu/EditTop"},
        {{2, 0}, "Menu/EditUndo"},
        {{2, 1}, "Menu/EditRedo"},
        {{2, 3}, "Menu/EditSettings"},
        {{2, 3, 0}, "Menu/EditSettingsCopy"},
        {{2, 3, 1}, "Menu/EditSettingsPaste"},
        {{2, 3, 2}, "Menu/EditSettingsSave"},
        {{2, 3, 3}, "Menu/EditSettingsLoad"},
        {{2, 3, 4}, "Menu/EditSettingsDisplay"},
        {{2, 5}, "Menu/EditRotateLeft"},
        {{2, 6}, "Menu/EditRotateRight"},
        {{2, 7}, "Menu/EditCropAndInc"},
        {{3}, "Menu/ViewTop"},
        {{3, 0}, "Menu/ViewTool"},
        {{3, 2}, "Menu/ViewZoomIn"},
        {{3, 3}, "Menu/ViewZoomOut"},
        {{3, 4}, "Menu/ViewZoomFit"},
        {{3, 5}, "Menu/ViewZoom100"},
        {{3, 7}, "Menu/ViewTwoPane"},
        {{3, 8}, "Menu/ViewSync"},
        {{3, 8, 0}, "Menu/ViewSyncBefore"},
        {{3, 8, 1}, "Menu/ViewSyncAfter"},
        {{3, 10}, "Menu/ViewBlackOver"},
        {{3, 11}, "Menu/ViewWhiteOver"},
        {{3, 12}, "Menu/ViewOutOfBounds"},
        {{3, 14}, "Menu/ViewColorSpace"},
        {{3, 14, 0}, "Menu/ViewColorSpaceSRGB"},
        {{3, 14, 1}, "Menu/ViewColorSpaceAdobeRGB"},
        {{3, 14, 2}, "Menu/ViewColorSpaceWideGamutRGB"},
        {{4}, "Menu/ToolTop"},
        {{4, 0}, "Menu/ToolSendApplication"},
        {{5}, "Menu/PaletteTop"},
        {{5, 0}, "Menu/PaletteInformation"},
        {{5, 1}, "Menu/PaletteNavigation"},
        {{5, 3}, "Menu/PaletteSidebar"},
        {{5, 3, 0}, "Menu/PaletteSidebarRight"},
        {{5, 3, 1}, "Menu/PaletteSidebarLeft"},
        {{5, 3, 2}, "Menu/PaletteSidebarHide"},
        {{5, 4}, "Menu/PaletteHideAll"},
        {{5, 5}, "Menu/PaletteReset"},
        {{6}, "Menu/HelpTop"},
        {{6, 0}, "Menu/HelpDisplayHelp"},
        {{6, 1}, "Menu/PrivacyPolicy"},
        {{6, 2}, "Menu/Eula"},
        {{6, 3}, "Menu/Feedback"},
    };
    std::vector<Title> browser = {
        {{0}, "Menu/MainTop"},
        {{1}, "MenuThumbnail/File/Menu"},
        {{1, 0}, "MenuThumbnail/File/Output"},
        {{1, 1}, "MenuThumbnail/File/OutputXmp"},
        {{1, 3}, "MenuThumbnail/File/PrintIndex"},
        {{1, 4}, "MenuThumbnail/File/Print"},
        {{2}, "MenuThumbnail/Edit/Menu"},
        {{2, 0}, "MenuThumbnail/Edit/FileTop"},
        {{2, 2}, "MenuThumbnail/Edit/ApplySetting"},
        {{2, 4}, "MenuThumbnail/Edit/RotateRight"},
        {{2, 5}, "MenuThumbnail/Edit/RotateLeft"},
        {{2, 7}, "MenuThumbnail/Edit/Delete"},
        {{3}, "MenuThumbnail/View/Menu"},
        {{3, 0}, "MenuThumbnail/View/ShowHideFolderView"},
        {{3, 1}, "MenuThumbnail/View/ShowHideThumbnailView"},
        {{3, 3}, "MenuThumbnail/View/ShowHideTool"},
        {{3, 5}, "MenuThumbnail/View/FullScreenMode"},
        {{3, 6}, "MenuThumbnail/View/LightboxMode"},
        {{3, 8}, "MenuThumbnail/View/ZoomIn"},
        {{3, 9}, "MenuThumbnail/View/ZoomOut"},
        {{3, 10}, "MenuThumbnail/View/WindowFit"},
        {{3, 11}, "MenuThumbnail/View/ActualPixels"},
        {{3, 13}, "MenuThumbnail/View/Grid"},
        {{3, 13, 0}, "MenuThumbnail/View/HideGrid"},
        {{3, 13, 2}, "MenuThumbnail/View/SmallGrid"},
        {{3, 13, 3}, "MenuThumbnail/View/MediumGrid"},
        {{3, 13, 4}, "MenuThumbnail/View/LargeGrid"},
        {{3, 15}, "MenuThumbnail/View/NavigationPalette"},
        {{3, 16}, "MenuThumbnail/View/ImageInfoPalette"},
        {{3, 17}, "MenuThumbnail/View/DevelopmentInfoPalette"},
        {{3, 18}, "MenuThumbnail/View/HistogramPalette"},
        {{3, 19}, "MenuThumbnail/View/ShowHideAllPalettes"},
        {{3, 21}, "MenuThumbnail/View/RawFileFilter"},
        {{4}, "MenuThumbnail/Tool/Menu"},
        {{4, 0}, "MenuThumbnail/Tool/Rating"},
        {{4, 0, 0}, "MenuThumbnail/Tool/Unrated"},
        {{4, 0, 2}, "MenuThumbnail/Tool/RateOneStar"},
        {{4, 0, 3}, "MenuThumbnail/Tool/RateTwoStar"},
        {{4, 0, 4}, "MenuThumbnail/Tool/RateThreeStar"},
        {{4, 0, 5}, "MenuThumbnail/Tool/RateFourStar"},
        {{4, 0, 6}, "MenuThumbnail/Tool/RateFiveStar"},
        {{4, 1}, "MenuThumbnail/Tool/ColorLabel"},
        {{4, 1, 0}, "MenuThumbnail/Tool/ClearColorLabel"},
        {{4, 1, 2}, "MenuThumbnail/Tool/RedLabel"},
        {{4, 1, 3}, "MenuThumbnail/Tool/YellowLabel"},
        {{4, 1, 4}, "MenuThumbnail/Tool/GreenLabel"},
        {{4, 1, 5}, "MenuThumbnail/Tool/BlueLabel"},
        {{4, 3}, "MenuThumbnail/Tool/Filter"},
        {{4, 3, 0}, "MenuThumbnail/Tool/FindByRate"},
        {{4, 3, 0, 0}, "MenuThumbnail/Tool/FindUnrated"},
        {{4, 3, 0, 2}, "MenuThumbnail/Tool/FindOneStarOrMore"},
        {{4, 3, 0, 3}, "MenuThumbnail/Tool/FindTwoStarOrMore"},
        {{4, 3, 0, 4}, "MenuThumbnail/Tool/FindThreeStarOrMore"},
        {{4, 3, 0, 5}, "MenuThumbnail/Tool/FindFourStarOrMore"},
        {{4, 3, 0, 7}, "MenuThumbnail/Tool/FindOneStar"},
        {{4, 3, 0, 8}, "MenuThumbnail/Tool/FindTwoStars"},
        {{4, 3, 0, 9}, "MenuThumbnail/Tool/FindThreeStars"},
        {{4, 3, 0, 10}, "MenuThumbnail/Tool/FindFourStars"},
        {{4, 3, 0, 11}, "MenuThumbnail/Tool/FindFiveStars"},
        {{4, 3, 1}, "MenuThumbnail/Tool/FindByModel"},
        {{4, 3, 1, 0}, "MenuThumbnail/Tool/FindNoModelName"},
        {{4, 3, 2}, "MenuThumbnail/Tool/FindByLens"},
        {{4, 3, 2, 0}, "MenuThumbnail/Tool/FindNoLensName"},
        {{4, 3, 4}, "MenuThumbnail/Tool/FindColorLabelRed"},
        {{4, 3, 5}, "MenuThumbnail/Tool/FindColorLabelYellow"},
        {{4, 3, 6}, "MenuThumbnail/Tool/FindColorLabelGreen"},
        {{4, 3, 7}, "MenuThumbnail/Tool/FindColorLabelBlue"},
        {{4, 3, 9}, "MenuThumbnail/Tool/Clear"},
        {{4, 4}, "MenuThumbnail/Tool/Sort"},
        {{4, 4, 0}, "MenuThumbnail/Tool/SortByRegisteredOrder"},
        {{4, 4, 1}, "MenuThumbnail/Tool/SortByFilename"},
        {{4, 4, 2}, "MenuThumbnail/Tool/SortByDateAndTimeTaken"},
        {{4, 4, 3}, "MenuThumbnail/Tool/SortByModelName"},
        {{4, 4, 4}, "MenuThumbnail/Tool/SortByLensName"},
        {{4, 4, 5}, "MenuThumbnail/Tool/SortByRating"},
        {{4, 4, 7}, "MenuThumbnail/Tool/AscendingSort"},
        {{4, 4, 8}, "MenuThumbnail/Tool/DescendingSort"},
        {{5}, "MenuThumbnail/Help/Menu"},
        {{5, 0}, "MenuThumbnail/Help/HelpDisplayHelp"},
        {{5, 1}, "MenuThumbnail/Help/PrivacyPolicy"},
        {{5, 2}, "MenuThumbnail/Help/Eula"},
        {{5, 3}, "MenuThumbnail/Help/Feedback"},
    };
    for (const Title& item : applicationItems) {
        std::vector<int> path{0};
        path.insert(path.end(), item.path.begin(), item.path.end());
        edit.push_back({path, item.key});
        browser.push_back({path, item.key});
    }

    BmApplication application;
    ASSERT_TRUE(application.Launch());
    const struct {
        int32_t mode;
        const std::vector<Title>* titles;
    } bars[] = {{3, &edit}, {1, &browser}};
    for (const auto& bar : bars) {
        application.ChangeViewMode(bar.mode);
        QMenuBar* menuBar = application.MainWindow()->menuBar();
        for (const Title& title : *bar.titles) {
            SCOPED_TRACE(title.key);
            const XpStringT<char> text = BfGetString(title.key);
            ASSERT_FALSE(text.IsEmpty()) << "missing from the string table";
            const QAction* action = ActionAt(menuBar, title.path);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->text(), QString::fromUtf8(text.GetBuffer()));
        }
    }
    // The edit bar's application menu keeps the program's name.
    application.ChangeViewMode(3);
    EXPECT_EQ(ActionAt(application.MainWindow()->menuBar(), {0})->text(), QStringLiteral("Tavrin"));

    // What a user sees: the browser's Tool menu open.
    application.ChangeViewMode(1);
    QMenu* tool = ActionAt(application.MainWindow()->menuBar(), {4})->menu();
    tool->popup(application.MainWindow()->mapToGlobal(QPoint(200, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
    tavrin::uitest::SaveArtefact(tool, QStringLiteral("shell-menu-browser-tool"));
    tool->hide();
    application.Shutdown();
}

TEST_F(BmApplicationTest, TheBrowserPrintItemIsEnabledByWhicheverTargetPrints)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    QAction* print = ActionAt(application.MenuBar()->Bar(), {1, 4});
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print, application.MenuBar()->FindAction(9042));
    // The application's delegate prints, so the item is offered.
    application.MenuBar()->ValidateAll();
    EXPECT_TRUE(print->isEnabled());
    // A target asked before the delegate that handles printing decides.
    KitCommandTarget printer;
    printer.On("printDocument", [](const KitCommand&) {});
    printer.SetValidator([](const KitCommand&, KitValidation& validation) { validation.enabled = false; });
    application.SetFrontTargets([&] { return std::vector<const KitCommandTarget*>{&printer}; });
    application.MenuBar()->ValidateAll();
    EXPECT_FALSE(print->isEnabled());
    application.SetFrontTargets({});
    application.Shutdown();
}

TEST_F(BmApplicationTest, ASecondAwakeFromNibChangesNothing)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    BfViewDevelopment* view = application.GetBfViewDevelopment();
    const QByteArray profile = application.GetColorspace();
    const size_t menus = application.MainMenu().size();
    application.AwakeFromNib();
    EXPECT_EQ(application.GetBfViewDevelopment(), view);
    EXPECT_EQ(application.GetColorspace(), profile);
    EXPECT_EQ(application.MainMenu().size(), menus);
    application.Shutdown();
}

TEST_F(BmApplicationTest, PromptsAreAnsweredAtOnceWhenRememberedElseThroughTheDialog)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    BfRememberPromptAnswer("RememberedCheck", true);
    BfRememberPromptAnswer("FreshCheck", false);
    const struct {
        const char* name;
        int32_t buttons;
        const char* signature;
        int script;  // button index the dialog is answered with; -1: no dialog expected
        int32_t reply;
    } cases[] = {
        {"remembered, Yes No Cancel", bfPromptYes | bfPromptNo | bfPromptCancel, "RememberedCheck", -1, bfPromptYes},
        {"remembered, No Cancel", bfPromptNo | bfPromptCancel, "RememberedCheck", -1, bfPromptNo},
        {"remembered, Cancel only", bfPromptCancel, "RememberedCheck", -1, bfPromptCancel},
        {"remembered, OK Cancel", bfPromptOk | bfPromptCancel, "RememberedCheck", -1, bfPromptOk},
        {"not remembered", bfPromptYes | bfPromptNo | bfPromptCancel, "FreshCheck", 1, bfPromptNo},
        {"no signature", bfPromptYes | bfPromptNo, "", 0, bfPromptYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.alerts.shown.clear();
        if (c.script >= 0) fakes.alerts.Answer(c.script);
        EXPECT_EQ(AskFromWorker(c.buttons, c.signature), c.reply);
        EXPECT_EQ(fakes.alerts.shown.size(), c.script >= 0 ? 1u : 0u);
    }

    // Ticking the check box remembers the answer: the same prompt is not shown again.
    fakes.alerts.shown.clear();
    fakes.alerts.Answer(0, true);
    EXPECT_EQ(AskFromWorker(bfPromptYes | bfPromptNo, "FreshCheck"), bfPromptYes);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].checkText, QStringLiteral("Do not show this message again"));
    EXPECT_EQ(fakes.alerts.shown[0].buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(fakes.alerts.shown[0].kind, KitAlert::Warning);
    EXPECT_TRUE(BfIsPromptAnswerRemembered("FreshCheck"));
    EXPECT_EQ(AskFromWorker(bfPromptYes | bfPromptNo, "FreshCheck"), bfPromptYes);
    EXPECT_EQ(fakes.alerts.shown.size(), 1u);

    // A prompt closed without a button gets its safe answer; a message shown
    // from the main thread goes the same way.
    EXPECT_EQ(AskFromWorker(bfPromptYes | bfPromptNo | bfPromptCancel, ""), bfPromptCancel);
    fakes.alerts.Answer(0);
    EXPECT_EQ(BfShowMessageDialog(bfPromptKindInformation | bfPromptOk, "Done."), bfPromptOk);
    EXPECT_EQ(fakes.alerts.shown.back().message, QStringLiteral("Done."));
    application.Shutdown();
}

TEST_F(BmApplicationTest, AFileStateMessageIsShownOnce)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText("Some of the selected files cannot be converted.");
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationFileStateMessage, XpSharedPtr<BfObject>(payload), false, true)));
    fakes.alerts.Answer(0);
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    EXPECT_EQ(fakes.alerts.shown[0].message, QStringLiteral("Some of the selected files cannot be converted."));
    EXPECT_EQ(fakes.alerts.shown[0].buttons, QStringList{"OK"});
    application.Shutdown();
    EXPECT_EQ(fakes.alerts.shown.size(), 1u);
}

// Quitting with edited pictures: "b.jpg" is shown, "a.jpg" waits in a tab.
class QuitTest : public BmApplicationTest {
protected:
    void SetUp() override
    {
        BmApplicationTest::SetUp();
        ASSERT_TRUE(application.Launch());
        // The one-time notice about JPEG files was answered before.
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        tavrin::uitest::UseTestDocument(application.DocumentController(), &document);
        a = Picture("a.jpg");
        b = Picture("b.jpg");
        ASSERT_TRUE(document.ReadFromFileLocal(QString::fromStdString(a), {}));
        ASSERT_TRUE(document.ReadFromFileLocal(QString::fromStdString(b), {}));
        manager = BfDocumentManager::Get();
        ASSERT_EQ(manager->GetSummaryCount(), 2u);
        EXPECT_TRUE(fakes.alerts.shown.empty()) << "the remembered notice is not shown";
    }

    void TearDown() override
    {
        application.DocumentController()->RemoveDocument(&document);
        application.Shutdown();
        BmApplicationTest::TearDown();
    }

    // Runs the quit request inside the event loop: 0 when it ended the loop,
    // 7 when the application kept running.
    int Quit()
    {
        QTimer::singleShot(0, [this] {
            application.Terminate();
            if (!BfGetApplication()->IsQuitting()) QCoreApplication::exit(7);
        });
        return QCoreApplication::exec();
    }

    void Edit(const std::string& path) { manager->FindSummary(path.c_str())->SetEdited(true); }

    BmApplication application;
    TestDocument document;
    BfDocumentManager* manager = nullptr;
    std::string a;
    std::string b;
};

TEST_F(QuitTest, EditedPicturesAreAskedAboutAndWhatIsNotClosedKeepsTheApplicationRunning)
{
    Edit(a);
    Edit(b);
    const QStringList four{"Yes", "Yes to All", "No", "Cancel"};
    const QStringList three{"Yes", "No", "Cancel"};
    const struct {
        const char* name;
        std::vector<int> presses;  // by button position
        QStringList buttons;
        const char* lastAsked;
        bool saveSucceeds;
        int status;
        unsigned summaries;
        size_t saves;
    } cases[] = {
        {"two edited: Cancel at the first question", {3}, four, "a.jpg", true, 7, 2, 0},
        {"two edited: No, then Yes with a save that fails", {2, 0}, four, "b.jpg", false, 7, 1, 1},
        {"the shown one alone: Cancel", {2}, three, "b.jpg", true, 7, 1, 0},
        {"the shown one alone: Yes", {0}, three, "b.jpg", true, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.alerts.shown.clear();
        document.saves.clear();
        document.saveSucceeds = c.saveSucceeds;
        for (const int press : c.presses) fakes.alerts.Answer(press);
        EXPECT_EQ(Quit(), c.status);
        ASSERT_EQ(fakes.alerts.shown.size(), c.presses.size());
        for (const KitAlert& shown : fakes.alerts.shown) {
            EXPECT_EQ(shown.buttons, c.buttons);
            EXPECT_EQ(shown.kind, KitAlert::Warning);
        }
        EXPECT_EQ(fakes.alerts.shown.back().message, QStringLiteral("Do you want to save the changes you made to “") +
                                                         QString::fromLatin1(c.lastAsked) + QStringLiteral("”?"));
        EXPECT_EQ(manager->GetSummaryCount(), c.summaries);
        EXPECT_EQ(document.saves, std::vector<std::string>(c.saves, b));
        EXPECT_EQ(BfGetApplication()->IsQuitting(), c.status == 0);
        EXPECT_TRUE(application.IsRunning());
        if (c.status != 0) {
            // The shown picture stays open with its edits.
            ASSERT_TRUE(document.GetBfDocument());
            EXPECT_TRUE(document.GetBfDocument()->GetSummary()->IsEdited());
        }
    }
    EXPECT_EQ(document.deletedTabs, std::vector<std::string>{a});
}

TEST_F(QuitTest, YesToAllSavesTheShownPictureWithoutAskingAgain)
{
    Edit(a);
    Edit(b);
    // Yes to all, then Replace to writing "a.jpg" over itself: the question a Save of the
    // picture in view asks.
    fakes.alerts.Answer(1);
    fakes.alerts.Answer(0);
    EXPECT_EQ(Quit(), 0);
    ASSERT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_EQ(fakes.alerts.shown[1].message, QString::fromUtf8(BfGetString("Warnings/DocumentWrite/ReplaceOriginal").GetBuffer()));
    EXPECT_EQ(fakes.alerts.shown[1].buttons, (QStringList{"Replace", "Save As…", "Cancel"}));
    EXPECT_EQ(document.saves, std::vector<std::string>{b});
    EXPECT_EQ(manager->GetSummaryCount(), 0u);
}

TEST_F(QuitTest, OneEditedPictureIsAskedAboutWithoutYesToAllAndUneditedOnesCloseSilently)
{
    Edit(b);
    fakes.alerts.Answer(1);  // No: closed without saving
    EXPECT_EQ(Quit(), 0);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].buttons, (QStringList{"Yes", "No", "Cancel"}));
    EXPECT_TRUE(document.saves.empty());
    EXPECT_EQ(document.emptied, 1);
    EXPECT_EQ(document.deletedTabs, std::vector<std::string>{a});
}

// Settings files that cannot be used are told at start, while the window
// is up, each once, with the file and the reason: a folder where config.xml,
// the key store or the parameter pool should be (nothing of this session is
// written over it, and the quit says nothing more), a damaged pool (kept
// aside with its bytes). A settings folder that cannot be written is told
// when the quit saves into it.
TEST_F(BmApplicationTest, SettingsFilesThatCannotBeUsedAreToldOnceAtStart)
{
    const std::string settings = Path("config/Tavrin");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(settings)));
    for (const char* name : {"config.xml", "Registry.plist"})
        ASSERT_TRUE(QDir().mkdir(QString::fromStdString(settings + "/" + name)));
    const QByteArray damaged = "<?xml version=\"1.0\"?><plist><dict><key>ParameterPool_0</key>";
    {
        QFile pool(QString::fromStdString(settings + "/ParameterPool.xml"));
        ASSERT_TRUE(pool.open(QIODevice::WriteOnly));
        pool.write(damaged);
    }
    const QString notAFile = QStringLiteral("it is a folder or some other item, not a file.");
    const auto told = [&](const std::string& file, const QString& text) {
        int count = 0;
        for (const KitAlert& alert : fakes.alerts.shown)
            count += alert.message.contains(QString::fromStdString(file)) && alert.message.contains(text);
        return count;
    };
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == 3; }));
    EXPECT_EQ(told("“" + settings + "/config.xml”", notAFile), 1);
    EXPECT_EQ(told("“" + settings + "/Registry.plist”", notAFile), 1);
    EXPECT_EQ(told("“ParameterPool.xml” was damaged", QStringLiteral("ParameterPool.xml.damaged-")), 1);
    const QStringList kept = QDir(QString::fromStdString(settings)).entryList({QStringLiteral("ParameterPool.xml.damaged-*")});
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(QString::fromStdString(settings) + "/" + kept[0]);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);
    tavrin::uitest::SaveArtefact(application.MainWindow(), QStringLiteral("settings-files-told-at-start"));
    application.Shutdown();
    EXPECT_EQ(fakes.alerts.shown.size(), 3u) << "nothing more at quit";
    for (const char* name : {"config.xml", "Registry.plist"})
        EXPECT_TRUE(QFileInfo(QString::fromStdString(settings + "/" + name)).isDir());
    EXPECT_FALSE(BfIsApplicationCreated());

    if (geteuid() == 0) return;  // the superuser writes anywhere
    for (const char* name : {"config.xml", "Registry.plist"})
        ASSERT_TRUE(QDir().rmdir(QString::fromStdString(settings + "/" + name)));
    ASSERT_EQ(chmod(settings.c_str(), 0500), 0);
    fakes.alerts.shown.clear();
    BmApplication again;
    ASSERT_TRUE(again.Launch());
    fakes.alerts.Answer(0);
    again.Shutdown();
    chmod(settings.c_str(), 0700);
    const QString noAccess = QStringLiteral("you do not have permission to use it.");
    EXPECT_EQ(told("Your settings could not be saved to “" + settings + "/config.xml”", noAccess), 1);
    EXPECT_EQ(told("Your settings could not be saved to “" + settings + "/Registry.plist”", noAccess), 1);
}

std::atomic<int> g_settingsWaits{0};
void LaterSettingsWaitBegins() { ++g_settingsWaits; }
// The first wait: every later one, unless bounded, would last an hour.
void FirstSettingsWaitBegins()
{
    ++g_settingsWaits;
    XpSetSettingsLockWait(3600 * 1000, &LaterSettingsWaitBegins);
}

// Another copy stopped while it holds lock files. Every minute the test
// runs it lets go of them, ending a wait that would not end (the test then
// fails); it lets go of them all when it goes.
class StuckCopy {
public:
    StuckCopy()
        : m_watchdog([this] {
              std::unique_lock<std::mutex> guard(m_lock);
              while (!m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_done; })) {
                  m_endedAWait = true;
                  CloseAll();
              }
          })
    {
    }
    ~StuckCopy()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
            CloseAll();
        }
        m_changed.notify_all();
        m_watchdog.join();
    }
    void Hold(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(flock(fd, LOCK_EX), 0) << path;
        std::lock_guard<std::mutex> guard(m_lock);
        m_held.push_back(fd);
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        CloseAll();
    }
    bool EndedAWait()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_endedAWait;
    }

private:
    void CloseAll()
    {
        for (int fd : m_held) ::close(fd);
        m_held.clear();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_held;
    bool m_done = false;
    bool m_endedAWait = false;
    std::thread m_watchdog;  // last: it uses the members above
};

// Another copy stopped while it held the key store's and the thumbnail
// cache's lock files: this copy's window still comes up, each held file is
// told once with its lock file, and the quit does not wait on them again.
TEST_F(BmApplicationTest, LockFilesAnotherCopyHoldsTooLongDoNotHoldTheStart)
{
    std::string settings;
    std::string cache;
    ASSERT_NO_FATAL_FAILURE(MakeSettingsAndCacheFolders(&settings, &cache));
    StuckCopy stuck;
    for (const std::string& lock : {settings + "/Registry.plist.lock", cache + "/.lock"}) stuck.Hold(lock);
    XpSetSettingsLockWait(0);
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    EXPECT_TRUE(application.MainWindow()->isVisible());
    ASSERT_TRUE(SpinUntil([&] {
        return ToldHeld(settings + "/Registry.plist", settings + "/Registry.plist.lock") == 1 &&
               ToldHeld(cache, cache + "/.lock") == 1;
    }));
    tavrin::uitest::SaveArtefact(application.MainWindow(), QStringLiteral("lock-files-held-at-start"));
    application.Shutdown();
    XpSetSettingsLockWait(-1);
    EXPECT_EQ(fakes.alerts.shown.size(), 2u);
}

// Another copy stuck holding the settings files' locks: the start waits for
// it once in all, however many of them it holds; while the window is up a
// lock held no longer than another copy's write takes is never waited for
// (nor told); the quit waits once more and tells each file held that was
// not told before.
TEST_F(BmApplicationTest, AStuckCopyCostsOneWaitAtStartNoneWhileTheWindowIsUpAndOneAtQuit)
{
    std::string settings;
    std::string cache;
    ASSERT_NO_FATAL_FAILURE(MakeSettingsAndCacheFolders(&settings, &cache));
    const std::string storeLock = settings + "/Registry.plist.lock";
    StuckCopy stuck;
    for (const std::string& path : {storeLock, settings + "/config.xml.lock", cache + "/.lock"}) stuck.Hold(path);
    g_settingsWaits = 0;
    XpSetSettingsLockWait(200, &FirstSettingsWaitBegins);
    struct UsualWait {
        ~UsualWait() { XpSetSettingsLockWait(-1); }
    } const usual;
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    EXPECT_TRUE(application.MainWindow()->isVisible());
    EXPECT_FALSE(stuck.EndedAWait());
    EXPECT_TRUE(SpinUntil([&] { return ToldHeld(cache) == 1 && ToldHeld(settings + "/Registry.plist") == 1; }));
    EXPECT_GE(g_settingsWaits.load(), 2) << "both files were met at start";

    // The key store's lock had again, then held by another copy's write
    // while this one writes a setting: no wait, no word; the setting is
    // written with the next write once the lock is free.
    stuck.LetGo();
    BfSetUserDefaultBool("StuckCopyTestFirst", true);
    stuck.Hold(storeLock);
    const size_t toldBefore = fakes.alerts.shown.size();
    BfSetUserDefaultBool("StuckCopyTestSecond", true);
    QCoreApplication::processEvents();
    EXPECT_EQ(fakes.alerts.shown.size(), toldBefore);
    EXPECT_FALSE(stuck.EndedAWait());

    // The quit: the key store's lock and the configuration's, one wait in
    // all; the configuration is told, the key store was told at start.
    stuck.Hold(settings + "/config.xml.lock");
    fakes.alerts.shown.clear();
    XpSetSettingsLockWait(200, &FirstSettingsWaitBegins);
    application.Shutdown();
    EXPECT_FALSE(stuck.EndedAWait()) << "a wait lasted until the test ended it";
    EXPECT_EQ(ToldHeld(settings + "/config.xml"), 1);
    EXPECT_EQ(ToldHeld(settings + "/Registry.plist"), 0);
    stuck.LetGo();
    XpRegistry* store = XpRegistry::Open("UserDefaults", 0, XpRegistry::kAccessRead);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetInt("StuckCopyTestFirst", 0), 1);
    XpRegistry::Close(store);
}

// A damaged settings file is found at start: the user is told once, while
// the window is up; it is kept aside with its bytes (a FIFO is renamed, never
// read) and the quit writes a fresh file without a word.
TEST_F(BmApplicationTest, ADamagedSettingsFileIsToldOnceAtStartAndKeptAside)
{
    const QString folder = QString::fromStdString(Path("config/Tavrin"));
    const std::string path = Path("config/Tavrin/config.xml");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray cutShort = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Configuration</key><dict>";
    const auto toldOfDamage = [&] {
        int told = 0;
        for (const KitAlert& alert : fakes.alerts.shown)
            told += alert.message.startsWith(QStringLiteral("The settings file “config.xml” was damaged"));
        return told;
    };
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "cut short");
        for (const QString& old : QDir(folder).entryList({QStringLiteral("config.xml.damaged-*")}, QDir::System | QDir::Files))
            ASSERT_TRUE(QFile::remove(folder + "/" + old));
        ::unlink(path.c_str());
        if (fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(cutShort);
        }
        fakes.alerts.shown.clear();
        BmApplication application;
        ASSERT_TRUE(application.Launch());
        ASSERT_TRUE(SpinUntil([&] { return toldOfDamage() == 1; }));
        const QStringList kept =
            QDir(folder).entryList({QStringLiteral("config.xml.damaged-*")}, QDir::System | QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        const QString keptAs = folder + "/" + kept[0];
        for (const KitAlert& alert : fakes.alerts.shown) {
            if (alert.message.contains(QStringLiteral("was damaged"))) {
                EXPECT_TRUE(alert.message.contains(keptAs)) << alert.message.toStdString();
            }
        }
        struct stat st = {};
        ASSERT_EQ(lstat(keptAs.toUtf8().constData(), &st), 0);
        if (fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            QFile keptFile(keptAs);
            ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
            EXPECT_EQ(keptFile.readAll(), cutShort);
        }
        BfGetConfiguration()->SetDefaultMode(2);
        application.Shutdown();
        EXPECT_EQ(toldOfDamage(), 1);
        XpIniDict written;
        EXPECT_EQ(written.Load(path.c_str()), 0);
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("config.xml.damaged-*")}, QDir::System | QDir::Files).size(), 1);
    }
    // The next start reads the settings the quit wrote.
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    EXPECT_EQ(BfGetViewMode(), 2);
    application.Shutdown();
}

// The file that keeps ratings and labels a quit could not write, with a
// folder in its place, could keep nothing: the user hears of it at start,
// once, not only when changes are lost to it.
TEST_F(BmApplicationTest, AKeptChangesFileThatIsAFolderIsToldAtStart)
{
    const std::string kept = Path("config/Tavrin/") + BcLabelStore::kKeptFileName;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kept)));
    const QString told = QStringLiteral("The settings file \u201C") + QString::fromStdString(kept) +
                         QStringLiteral("\u201D cannot be used: it is a folder or some other item, not a file.");
    const auto count = [&] {
        int n = 0;
        for (const KitAlert& alert : fakes.alerts.shown) n += alert.message.startsWith(told);
        return n;
    };
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    EXPECT_TRUE(SpinUntil([&] { return count() == 1; })) << (fakes.alerts.shown.empty() ? std::string("no alert")
                                                              : fakes.alerts.shown[0].message.toStdString());
    application.Shutdown();
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(kept)).isDir()) << "left as it is";
}

// Another program holds a folder's label file while a rating waits to be
// written: quit waits once, briefly (here not at all), with the folder named
// in a small window, even for the write already waiting; then it says the
// rating is kept, and the next start writes it into the folder.
TEST_F(BmApplicationTest, QuitWhileAnotherProgramHoldsALabelFileKeepsTheRatingForTheNextStart)
{
    const std::string folder = Path("rated");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    // Nothing earlier tests left unwritten takes part.
    BcLabelStore::GetInstance()->ForgetUnsavedForTesting();
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    // Only quit may end this wait.
    BcLabelStore::SetLockWaitForTesting(3600 * 1000);
    const std::string lockPath = folder + "/.TAVLabelInfo.xml.lock";
    const int held = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The picture rated is there: a rating for one that left is never written.
    {
        QFile picture(QString::fromStdString(folder + "/x.jpg"));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    }
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    store->SetAndFlushInBackground("x.jpg", 4, 0, false);

    QString noted;
    BmSetLabelQuitWaitForTesting(0);
    BmSetLabelQuitNoteHookForTesting([&](QWidget* note) {
        EXPECT_TRUE(note->isVisible());
        const QList<QLabel*> labels = note->findChildren<QLabel*>();
        if (!labels.isEmpty()) noted = labels.front()->text();
        tavrin::uitest::SaveArtefact(note, QStringLiteral("quit-saving-labels-note"));
    });
    fakes.alerts.Answer(0);
    application.Shutdown();
    BmSetLabelQuitNoteHookForTesting({});
    BmSetLabelQuitWaitForTesting(-1);
    EXPECT_EQ(noted.toStdString(), "Saving the ratings and labels in the folder “" + folder + "”…");
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].kind, KitAlert::Warning);
    EXPECT_EQ(fakes.alerts.shown[0].message.toStdString(),
              "The ratings and labels could not be saved in the folder “" + folder +
                  "” now. They are kept and will be saved there the next time the program starts.");
    const std::string kept = Path("config/Tavrin/LabelsNotSaved.xml");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(kept)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/TAVLabelInfo.xml")));
    ::unlink(lockPath.c_str());
    ::close(held);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);

    // The next start: as a new process, with nothing in memory.
    store->ForgetUnsavedForTesting();
    BmApplication again;
    ASSERT_TRUE(again.Launch());
    store->WaitForWrites();
    XpIniDict* labels = XpIniDict::Create();
    ASSERT_EQ(labels->Load((folder + "/TAVLabelInfo.xml").c_str()), 0);
    int32_t rate = 0;
    const XpIniElement* entry = labels->GetEntry("x.jpg");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->Get("Rate"), nullptr);
    EXPECT_EQ(entry->Get("Rate")->GetInt32(&rate), 0);
    EXPECT_EQ(rate, 4);
    XpIniDict::Delete(labels);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(kept)));
    again.Shutdown();
    EXPECT_EQ(fakes.alerts.shown.size(), 1u);
}

// Another program holds the kept-changes file too: quit waits for it only
// briefly (here not at all), and its alert says the rating is lost and
// names the file that was held.
TEST_F(BmApplicationTest, QuitWhileTheKeptChangesFileIsHeldNamesThatFile)
{
    const std::string folder = Path("held");
    const std::string kept = Path("config/Tavrin/LabelsNotSaved.xml");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("config/Tavrin"))));
    BcLabelStore::GetInstance()->ForgetUnsavedForTesting();
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    BcLabelStore::SetLockWaitForTesting(0);
    BcLabelStore::SetKeptWaitAtQuitForTesting(0);
    std::vector<int> held;
    for (const std::string& lockPath : {folder + "/.TAVLabelInfo.xml.lock", Path("config/Tavrin/.LabelsNotSaved.xml.lock")}) {
        held.push_back(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
    // The picture rated is there: a rating for one that left is never written.
    {
        QFile picture(QString::fromStdString(folder + "/x.jpg"));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    }
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    store->SetAndFlushInBackground("x.jpg", 4, 0, false);
    BmSetLabelQuitWaitForTesting(0);
    fakes.alerts.Answer(0);
    application.Shutdown();
    BmSetLabelQuitWaitForTesting(-1);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].kind, KitAlert::Critical);
    EXPECT_EQ(fakes.alerts.shown[0].message.toStdString(),
              "The ratings and labels you set in the folder “" + folder +
                  "” could not be saved and are lost.\nThe file “" + kept +
                  "”, where ratings and labels that could not be saved wait for the next start, is held by another "
                  "program. The changes it should keep could not be written to it.");
    for (const int fd : held) ::close(fd);
    ::unlink((folder + "/.TAVLabelInfo.xml.lock").c_str());
    ::unlink(Path("config/Tavrin/.LabelsNotSaved.xml.lock").c_str());
    BcLabelStore::SetKeptWaitAtQuitForTesting(BcLabelStore::kQuitWaitMs);
    BcLabelStore::SetLockWaitForTesting(BcLabelStore::kLockWaitMs);
    store->ForgetUnsavedForTesting();
}

TEST_F(BmApplicationTest, TheQuitCommandEndsTheEventLoopWithStatusZero)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    QAction* quit = nullptr;
    for (QAction* action : application.MainWindow()->menuBar()->actions().front()->menu()->actions())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = action;
    ASSERT_NE(quit, nullptr);
    QTimer::singleShot(0, quit, [quit] { quit->trigger(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(BfGetApplication()->IsQuitting());
    // Closing the main window is a quit request too.
    application.MainWindow()->close();
    EXPECT_TRUE(application.MainWindow()->isVisible());
    application.Shutdown();
}

TEST_F(BmApplicationTest, OpenRequestsWaitForAModalWindowAndComeFromLaterCopies)
{
    // A socket a copy that ended left behind: the new copy replaces it.
    const std::string stale = BmOpenRequestChannel::SocketPath().toStdString();
    ASSERT_FALSE(stale.empty());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);

    // The newest tab is read a second after the last request, on this clock.
    KitTestClock clock;
    KitSetClock(&clock);
    BmApplication application;
    TestDocument document;
    ASSERT_NO_FATAL_FAILURE(LaunchWithTestDocument(application, document));
    const QString first = QString::fromStdString(Picture("first.jpg"));
    ASSERT_TRUE(document.ReadFromFileLocal(first, {}));
    const QString x = QString::fromStdString(Picture("x.jpg"));
    const QString y = QString::fromStdString(Picture("y.jpg"));

    // Requested while a dialog is up: nothing opens until it goes.
    QDialog dialog;
    bool queued = true;
    QTimer::singleShot(0, &dialog, [&] {
        queued = !application.DoOpenFiles({x, y});
        EXPECT_EQ(document.reads.size(), 1);
        KitStopModal(0);
    });
    KitRunModal(&dialog);
    EXPECT_TRUE(queued);
    ASSERT_TRUE(SpinUntil([&] { return document.reads.size() == 3; }));
    EXPECT_EQ(document.reads, (QStringList{first, x, y}));
    // Each got a tab of its own; the shown one stays until a second after
    // the last request, when the newest is shown.
    EXPECT_TRUE(document.selected.empty());
    clock.Advance(999);
    EXPECT_TRUE(document.selected.empty());
    clock.Advance(1);
    EXPECT_EQ(document.selected, std::vector<int>{2});
    EXPECT_EQ(BfDocumentManager::Get()->GetSummaryCount(), 3u);
    EXPECT_EQ(document.GetBfDocument()->GetDocumentPath(), XpStringT<char>(first.toUtf8().constData()));

    // A later copy hands its files over.
    const QString z = QString::fromStdString(Picture("z.jpg"));
    std::atomic<bool> handed{false};
    std::atomic<bool> done{false};
    std::thread laterCopy([&] {
        handed = BmOpenRequestChannel::SendToRunningCopy({z});
        done = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return done.load() && document.reads.size() == 4; }));
    laterCopy.join();
    EXPECT_TRUE(handed.load());
    EXPECT_EQ(document.reads.back(), z);
    clock.Advance(1000);
    EXPECT_EQ(document.selected, (std::vector<int>{2, 3}));

    application.DocumentController()->RemoveDocument(&document);
    application.Shutdown();
    KitSetClock(nullptr);
    // Nobody listens any more.
    EXPECT_FALSE(BmOpenRequestChannel::SendToRunningCopy({z}));
}

// A later copy's long list is looked up in the file system a part a turn
// of the event loop, and its files open one a turn, so the window answers
// meanwhile; no more pictures than may be open at once are: the rest are
// named in one message once the list is through. A file that is open
// already only comes forward.
TEST_F(BmApplicationTest, ALongListOpensAFileATurnAndNoMorePicturesThanMayBeOpen)
{
    KitTestClock clock;
    KitSetClock(&clock);
    BmApplication application;
    TestDocument document;
    ASSERT_NO_FATAL_FAILURE(LaunchWithTestDocument(application, document));
    const int most = static_cast<int>(BmApplication::kMostOpenPictures);
    QStringList gone;
    for (qsizetype i = 0; i < BmApplication::kPathsSortedATurn + 1; ++i)
        gone.push_back(QString::fromStdString(Path("gone/" + std::to_string(i) + ".jpg")));
    QStringList files;
    for (int i = 0; i < most + 6; ++i) files.push_back(QString::fromStdString(Picture("p" + std::to_string(i) + ".jpg")));

    application.HandOver(gone + files);
    EXPECT_TRUE(document.reads.isEmpty()) << "still being looked up";
    // What the user does meanwhile is answered before the list is through.
    qsizetype readsMeanwhile = -1;
    KitPostToMainThread([&] { readsMeanwhile = document.reads.size(); });
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == 2; }));
    EXPECT_GE(readsMeanwhile, 0);
    EXPECT_LT(readsMeanwhile, most);
    EXPECT_EQ(document.reads, files.mid(0, most));
    EXPECT_EQ(BfDocumentManager::Get()->GetSummaryCount(), unsigned(most));
    EXPECT_EQ(fakes.alerts.shown[0].message, BmMissingPathsMessage(gone));
    const QString told = fakes.alerts.shown[1].message;
    EXPECT_TRUE(told.startsWith(QStringLiteral("At most 100 pictures can be open in the edit window at once, so these "
                                               "were not opened:\n\u201C") +
                                files[most] + QStringLiteral("\u201D\n")))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral("\n\u2026 and 1 more."))) << told.toStdString();

    // At the most, an open picture asked for again comes forward; a new
    // one is told about.
    fakes.alerts.shown.clear();
    EXPECT_TRUE(application.DoOpenFiles({files[most + 5], files[3]}));
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    EXPECT_EQ(document.reads.size(), qsizetype(most + 1));
    EXPECT_EQ(document.reads.back(), files[3]);
    EXPECT_EQ(fakes.alerts.shown[0].message, BmNotOpenedMessage({files[most + 5]}, BmApplication::kMostOpenPictures));
    EXPECT_EQ(BfDocumentManager::Get()->GetSummaryCount(), unsigned(most));

    application.DocumentController()->RemoveDocument(&document);
    application.Shutdown();
    KitSetClock(nullptr);
}

TEST_F(BmApplicationTest, ATimeZoneChangeIsBroadcast)
{
    const QString zone = QString::fromStdString(Path("localtime"));
    QFile file(zone);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("UTC");
    file.close();
    BmApplication application;
    application.WatchTimeZoneFiles({zone});
    ASSERT_TRUE(application.Launch());
    CodeCounter counter(bfNotificationTimePreferencesChanged);
    BfGetNotificationManager()->AddObserver(&counter, bfNotificationTypeInternal);
    // Replaced by a new file, as the system's tools do.
    QFile replacement(zone + QStringLiteral(".new"));
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    replacement.write("Europe/Berlin");
    replacement.close();
    ASSERT_EQ(::rename((zone + QStringLiteral(".new")).toUtf8().constData(), zone.toUtf8().constData()), 0);
    EXPECT_TRUE(SpinUntil([&] { return counter.count.load() == 1; }));
    // Changed in place afterwards: still watched.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n");
    file.close();
    EXPECT_TRUE(SpinUntil([&] { return counter.count.load() == 2; }));
    BfGetNotificationManager()->RemoveObserverFromAll(&counter);
    application.Shutdown();
}

TEST_F(BmApplicationTest, TheFirstStartOffersAnImageEditorOnThePath)
{
    const QString editor = QString::fromStdString(Path("bin/gimp"));
    const struct {
        const char* name;
        bool installed;
        bool searchedBefore;
        int press;  // Yes 0, No 1
        bool asked;
        bool registered;
    } cases[] = {
        {"installed, Yes", true, false, 0, true, true},
        {"installed, No", true, false, 1, true, false},
        {"not installed", false, false, 0, false, false},
        {"searched before", true, true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(editor);
        QFile::remove(QString::fromStdString(Path("config/Tavrin/config.xml")));
        if (c.installed) {
            QFile script(editor);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        BfSetUserDefaultBool("CheckPhotoshop", c.searchedBefore);
        fakes.alerts.shown.clear();
        fakes.alerts.Answer(c.press);
        BmApplication application;
        ASSERT_TRUE(application.Launch());
        EXPECT_EQ(fakes.alerts.shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(fakes.alerts.shown[0].buttons, (QStringList{"Yes", "No"}));
            EXPECT_TRUE(fakes.alerts.shown[0].informative.contains(QStringLiteral("GIMP")));
        } else {
            fakes.alerts.script.clear();
            fakes.alerts.ticks.clear();
        }
        EXPECT_TRUE(BfGetUserDefaultBool("CheckPhotoshop", false));
        BfConfiguration* configuration = BfGetConfiguration();
        ASSERT_EQ(configuration->GetRegisteredApplicationCount(), c.registered ? 1 : 0);
        if (c.registered) {
            const BfExportParameters entry = configuration->GetRegisteredApplication(0);
            EXPECT_STREQ(entry.GetName().GetBuffer(), "gimp");
            EXPECT_EQ(QString::fromUtf8(entry.GetPath().GetBuffer()), editor);
            EXPECT_EQ(entry.GetType(), 3);
            EXPECT_EQ(entry.GetBitCount(), 16);
            EXPECT_EQ(entry.GetColorSpace(), 1);
            EXPECT_EQ(entry.GetQuality(), 3);
        }
        application.Shutdown();
    }
}

TEST_F(BmApplicationTest, CommonUtilityNamesTheUsersLanguageAndRegion)
{
    const struct {
        const char* language;  // LANGUAGE, the preferred languages
        const char* locale;    // LANG, the region
        const char* osLanguage;
        const char* iso639_2;
        const char* current;
        const char* region;
    } cases[] = {
        // Language and country codes share the table; where they collide
        // ("PT", "DE", "NL", "SV") the language's entry stands.
        {"pt_PT.UTF-8", "en_US.UTF-8", "pt-PT", "POR", "POR", "USA"},
        {"pt_BR", "pt_BR.UTF-8", "pt-BR", "POR", "POR", "BRA"},
        {"en_GB:de", "en_GB.UTF-8", "en", "ENG", "ENG", "GBR"},
        {"fi", "fi_FI.UTF-8", "fi", "FIN", "ENG", "FIN"},
        {"zh_CN", "zh_CN.UTF-8", "zh-Hans", "CHS", "CHS", "CHN"},
        {"zh_TW", "zh_TW.UTF-8", "zh-Hant", "CHT", "CHT", "TWN"},
        {"ja_JP", "ja_JP.UTF-8", "ja", "JPN", "JPN", "JPN"},
        {"", "C", "C", "ENG", "ENG", "USA"},
        {"xx_QQ", "xx_QQ", "xx-QQ", "ENG", "ENG", "USA"},
    };
    environment.Set("LC_ALL", "");
    environment.Set("LC_MESSAGES", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        environment.Set("LANGUAGE", c.language);
        environment.Set("LANG", c.locale);
        EXPECT_EQ(CommonUtility::GetOSLanguage(), QString::fromLatin1(c.osLanguage));
        EXPECT_EQ(CommonUtility::GetOSLanguageISO639_2(), QString::fromLatin1(c.iso639_2));
        EXPECT_EQ(CommonUtility::GetCurrentLanguage(), QString::fromLatin1(c.current));
        EXPECT_EQ(CommonUtility::CurrentRegion(), QString::fromLatin1(c.region));
    }
    // A fresh copy of the table on every call.
    std::map<QString, QString> table = CommonUtility::GetRegionDictionary();
    EXPECT_EQ(table[QStringLiteral("JP")], QStringLiteral("JPN"));
    table.clear();
    EXPECT_FALSE(CommonUtility::GetRegionDictionary().empty());

    // With an unreadable table both lookups fall back.
    const QString resources = QString::fromStdString(Path("resources"));
    ASSERT_TRUE(QDir().mkpath(resources));
    QFile broken(resources + QStringLiteral("/iso639_2_to_iso639_3.plist"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>JP</key>");
    broken.close();
    environment.Set("TAVRIN_RESOURCES", resources.toStdString());
    environment.Set("LANGUAGE", "ja_JP");
    environment.Set("LANG", "ja_JP.UTF-8");
    EXPECT_TRUE(CommonUtility::GetRegionDictionary().empty());
    EXPECT_EQ(CommonUtility::GetOSLanguageISO639_2(), QStringLiteral("ENG"));
    EXPECT_EQ(CommonUtility::CurrentRegion(), QStringLiteral("USA"));
    EXPECT_EQ(CommonUtility::GetCurrentLanguage(), QStringLiteral("JPN"));
}

TEST_F(BmApplicationTest, CommonUtilityKeepsSupportFilesAndMeasuresText)
{
    environment.Set("HOME", Path("home"));
    const QString folder = QStringLiteral("Library/Support/");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("home/Library/Support"))));
    const QString file = QString::fromStdString(Path("home/Library/Support/Notice.plist"));

    EXPECT_FALSE(CommonUtility::RemoveSupportFileName(QStringLiteral("Notice"), QStringLiteral(".plist"), folder));
    ASSERT_TRUE(CommonUtility::CreateSupportFileName(QStringLiteral("Notice"), QStringLiteral(".plist"), folder));
    EXPECT_EQ(QFileInfo(file).size(), 0);
    // An empty file is no property list.
    EXPECT_FALSE(CommonUtility::GetPropertyName(QStringLiteral("Shown"), QStringLiteral("Notice"),
                                                QStringLiteral(".plist"), folder));
    XpIniDict dictionary;
    ASSERT_EQ(dictionary.Add("Shown", kXpIniTypeString, 0), 0);
    ASSERT_EQ(dictionary.GetEntry("Shown")->SetString("2026-12-01"), 0);
    ASSERT_EQ(dictionary.Add("Count", kXpIniTypeInt, 3), 0);
    ASSERT_EQ(dictionary.Save(file.toUtf8().constData()), 0);
    EXPECT_EQ(CommonUtility::GetPropertyName(QStringLiteral("Shown"), QStringLiteral("Notice"),
                                             QStringLiteral(".plist"), folder),
              QStringLiteral("2026-12-01"));
    EXPECT_EQ(CommonUtility::GetPropertyName(QStringLiteral("Count"), QStringLiteral("Notice"),
                                             QStringLiteral(".plist"), folder),
              QStringLiteral("3"));
    EXPECT_FALSE(CommonUtility::GetPropertyName(QStringLiteral("Missing"), QStringLiteral("Notice"),
                                                QStringLiteral(".plist"), folder));
    EXPECT_TRUE(CommonUtility::RemoveSupportFileName(QStringLiteral("Notice"), QStringLiteral(".plist"), folder));
    EXPECT_FALSE(QFile::exists(file));

    EXPECT_FALSE(CommonUtility::DirectoryExistsAtPath(QString()));
    EXPECT_TRUE(CommonUtility::DirectoryExistsAtPath(QString::fromStdString(Path("home"))));
    EXPECT_FALSE(CommonUtility::DirectoryExistsAtPath(QString::fromStdString(Path("home/missing"))));

    // The install date is the item's modification time in the given format.
    const QString item = QString::fromStdString(Picture("installed.jpg"));
    QFile touched(item);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_EQ(CommonUtility::GetAppInstalledDate(item, QStringLiteral("yyyy/MM/dd-HH:mm:ss")),
              QStringLiteral("2026/03/04-05:06:07"));
    EXPECT_TRUE(CommonUtility::GetAppInstalledDate(item + QStringLiteral(".gone"), QStringLiteral("yyyy")).isEmpty());

    // Wrapped text grows with its length at a fixed width.
    const QFont font;
    const float line = CommonUtility::HeightOfCellHeightString(QStringLiteral("One line"), font, 300);
    const float wrapped = CommonUtility::HeightOfCellHeightString(QString(40, QLatin1Char(' ')).replace(
                                                                      QLatin1Char(' '), QStringLiteral("word ")),
                                                                  font, 300);
    EXPECT_GT(line, 0.f);
    EXPECT_GT(wrapped, 2 * line);

    // The support folder is made whenever it is missing.
    const QString support = CommonUtility::ApplicationSupportDirectory();
    EXPECT_TRUE(support.endsWith(QStringLiteral("/Tavrin")));
    EXPECT_TRUE(CommonUtility::DirectoryExistsAtPath(support));
    ASSERT_TRUE(QDir(support).removeRecursively());
    EXPECT_EQ(CommonUtility::ApplicationSupportDirectory(), support);
    EXPECT_TRUE(CommonUtility::DirectoryExistsAtPath(support));

    const QString guid = ApplicationController::GenerateGuid();
    EXPECT_EQ(guid.size(), 36);
    EXPECT_NE(guid, ApplicationController::GenerateGuid());
}

TEST_F(BmApplicationTest, TheAboutCommandRunsTheAboutBoxUntilOk)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    QString title;
    QStringList texts;
    QTimer::singleShot(0, [&] {
        QWidget* about = KitModalWindow();
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
        title = about->windowTitle();
        for (const QLabel* label : about->findChildren<QLabel*>()) texts.push_back(label->text());
        tavrin::uitest::SaveArtefact(about, QStringLiteral("shell-about-box"));
        QPushButton* ok = about->findChild<QPushButton*>();
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    EXPECT_TRUE(application.Commands().Perform(KitCommand{"receiveHelpAboutBox", 0, nullptr}));
    EXPECT_FALSE(KitIsModalUp());
    EXPECT_EQ(title, QString::fromUtf8(BfGetString("AboutDialog/Title").GetBuffer()));
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("Tavrin"));
    application.Shutdown();
}

TEST_F(BmApplicationTest, StartUpMakesTheBrowsersControllersAndAFolderRequestReachesTheThumbnailBrowser)
{
    for (const char* name : {"a.jpg", "b.JPG", "c.jpeg"}) Picture(name);
    QFile notes(QString::fromStdString(Path("pictures/notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    BmApplication application;
    ASSERT_TRUE(application.Launch());
    BcCacheManager* cache = BfGetThumbnailCacheManager();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(BcGetBrowserServices().GetThumbnailCache(), static_cast<IBcThumbnailCache*>(cache));
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    ASSERT_NE(folders, nullptr);
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(BfGetThumbnailBrowser(), static_cast<IBfThumbnailBrowser*>(browser));
    EXPECT_NE(BcThumbnailLoader::GetLoader(), nullptr);
    EXPECT_NE(dynamic_cast<BcLbViewController*>(BfGetLbViewController()), nullptr);

    // The folder controller hands the folder on, the browser asks the folder
    // database, and the database's list becomes the browser's items.
    const XpStringT<char> pictures(Path("pictures").c_str());
    EXPECT_EQ(folders->SetCurrentFolder(pictures), 0);
    EXPECT_TRUE(SpinUntil([&] { return browser->GetFolderPath() == pictures && browser->GetTotalItemCount() == 3; }));
    EXPECT_EQ(BcFolderFileList::Get().size(), 3u);

    // The rating message controller hears the rating commands.
    BcRateLabelController* messages = application.Parts().RateLabelController();
    ASSERT_NE(messages, nullptr);
    BcPostRateLabelNotification(bfNotificationRatingSet, 3, 0);
    EXPECT_TRUE(SpinUntil([&] { return messages->IsShowing(); }));

    // Quitting while the message's timer runs ends it with the browser's loaders.
    application.Shutdown();
    EXPECT_EQ(BcThumbnailLoader::GetLoader(), nullptr);
    EXPECT_TRUE(BcFolderFileList::Get().empty());
    EXPECT_EQ(application.Parts().ThumbnailBrowser(), nullptr);
    EXPECT_EQ(application.Parts().RateLabelController(), nullptr);
}

TEST_F(BmApplicationTest, TwentyStartQuitCyclesLeaveNoThread)
{
    // Every cycle asks for a folder and quits wherever its scan, facts and
    // thumbnails have got to.
    Picture("cycle.jpg");
    const XpStringT<char> pictures(Path("pictures").c_str());
    // Qt's own threads, if any, start with the first window; count from after it.
    {
        BmApplication warmUp;
        ASSERT_TRUE(warmUp.Launch());
        warmUp.Shutdown();
    }
    const int before = tavrin::uitest::ThreadCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        BmApplication application;
        ASSERT_TRUE(application.Launch()) << cycle;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(application.MainWindow())) << cycle;
        EXPECT_GT(tavrin::uitest::ThreadCount(), before) << "the framework and engine threads run";
        static_cast<BcFolderViewController*>(BfGetFolderViewController())->SetCurrentFolder(pictures);
        if (cycle % 4 == 0) {
            CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
            ASSERT_TRUE(SpinUntil([&] { return browser->GetTotalItemCount() == 1; })) << cycle;
        }
        application.Shutdown();
        ASSERT_FALSE(BfIsApplicationCreated()) << cycle;
        ASSERT_EQ(tavrin::uitest::ThreadCount(), before) << cycle;
    }
}

}  // namespace
