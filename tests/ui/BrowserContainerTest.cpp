// The browser side of the main window: the container's layout rules, the
// preview's keys, wheel, grid lines and navigator arithmetic, and the
// floating message's box as tables; then the whole container with the
// application's browser model over a folder of generated JPEG files in view
// modes 1 and 2 (pictures saved), and the floating message on the kit's and
// the browser's test clocks.

#include <gtest/gtest.h>

#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/core/BcClock.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcRateLabelController.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/lightbox/BcLbViews.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "tests/imageio/CmmTestProfiles.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/BrowserWindowRules.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/FloatMessageView.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxInforBar.h"
#include "ui/browser/LightboxSpliterBar.h"
#include "ui/browser/LightboxView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/browser/ToolbarMagniRatioView.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmMenus.h"

using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;
namespace fs = std::filesystem;
namespace rules = BrowserWindowRules;

namespace {

// --- the numbers

TEST(BrowserWindowRulesTest, ContainerLayoutByViewMode)
{
    const QRect right(301, 0, 799, 600);
    struct Case {
        const char* what;
        int32_t mode;
        bool stripHidden;
        bool thumbnails, lightbox;
        QRect thumbnailFrame, lightboxFrame;
    } cases[] = {
        {"the grid fills the working area", 1, false, true, false, right, {}},
        {"the strip switch does not matter in the grid", 1, true, true, false, right, {}},
        {"the preview over a 292-point strip", 2, false, true, true, {301, 0, 799, 292}, {301, 292, 799, 308}},
        {"the preview alone", 2, true, false, true, {}, right},
        {"the edit mode shows neither", 3, false, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        const rules::ContainerFrames f = rules::Layout(right, c.mode, c.stripHidden);
        EXPECT_EQ(f.thumbnailsShown, c.thumbnails) << c.what;
        EXPECT_EQ(f.lightboxShown, c.lightbox) << c.what;
        if (c.thumbnails) {
            EXPECT_EQ(f.thumbnailFrame, c.thumbnailFrame) << c.what;
        }
        if (c.lightbox) {
            EXPECT_EQ(f.lightboxFrame, c.lightboxFrame) << c.what;
        }
    }
    // Inside the frames: bars of 30 along the filter bar's top and the information bar's bottom.
    const rules::ContainerFrames f = rules::Layout(right, 2, false);
    EXPECT_EQ(f.filterBar, QRect(0, 262, 799, 30));
    EXPECT_EQ(f.scrollView, QRect(0, 0, 799, 262));
    EXPECT_EQ(f.infoBar, QRect(0, 0, 799, 30));
    EXPECT_EQ(f.lightboxView, QRect(0, 30, 799, 278));

    struct Pane {
        double width;
        int laidOut;
        bool hidden;
    } panes[] = {{0, 300, true}, {-4, 300, true}, {30, 30, true}, {30.9, 30, false}, {31, 31, false}, {250.7, 250, false}};
    for (const Pane& p : panes) {
        EXPECT_EQ(rules::FolderPaneWidth(p.width), p.laidOut) << p.width;
        EXPECT_EQ(rules::IsFolderPaneHidden(p.width), p.hidden) << p.width;
    }
    EXPECT_EQ(rules::ArrowKeyLogText(256), QStringLiteral("-----------------up"));
    EXPECT_EQ(rules::ArrowKeyLogText(263), QStringLiteral("-----------------A - right"));
    EXPECT_EQ(rules::ArrowKeyLogText(265), QStringLiteral("-----------------S - down"));
    EXPECT_EQ(rules::ArrowKeyLogText(270), QStringLiteral("-----------------C - left"));
    EXPECT_TRUE(rules::ArrowKeyLogText(272).isEmpty());
}

TEST(BrowserWindowRulesTest, PreviewKeysWheelGridAndNavigator)
{
    using A = rules::LightboxKeyAction;
    struct Key {
        int32_t code;
        A::Kind kind;
        long dx, dy;
    } keys[] = {{260, A::Scroll, 0, 20},  {261, A::Scroll, 0, -20}, {262, A::Scroll, -20, 0}, {263, A::Scroll, 20, 0},
                {270, A::ZoomOut, 0, 0},  {279, A::ZoomOut, 0, 0},  {271, A::ZoomIn, 0, 0},   {278, A::ZoomIn, 0, 0},
                {276, A::ActualPixels, 0, 0}, {277, A::Fit, 0, 0},  {256, A::None, 0, 0},    {281, A::None, 0, 0}};
    for (const Key& k : keys) {
        const A action = rules::KeyAction(k.code);
        EXPECT_EQ(action.kind, k.kind) << k.code;
        EXPECT_EQ(action.dx, k.dx) << k.code;
        EXPECT_EQ(action.dy, k.dy) << k.code;
    }
    // Truncation before doubling.
    EXPECT_EQ(rules::WheelScroll(1.7, -2.9), QPoint(-2, -4));
    EXPECT_EQ(rules::WheelScroll(-0.5, 0.99), QPoint(0, 0));

    // Lines from the anchor down and up (the anchor line twice), within the rectangle.
    const rules::GridLines lines = rules::GridLinePositions(10, 20, 110, 80, 25, 10, 20, 15, 5);
    EXPECT_EQ(lines.ys, (std::vector<double>{25, 25, 50, 75}));
    EXPECT_EQ(lines.xs, (std::vector<double>{25, 50, 75, 100, 25}));
    EXPECT_TRUE(rules::GridLinePositions(0, 0, 100, 100, 0, 0, 0, 0, 0).ys.empty()) << "a zero spacing ends";
    EXPECT_EQ(rules::HorizontalLineRect(25.7, 10.2, 110.9), QRect(10, 25, 100, 1));
    EXPECT_EQ(rules::VerticalLineRect(50.5, 20, 80.5), QRect(50, 20, 1, 60));

    EXPECT_EQ(rules::NavigatorFrame(800, 160, 107), QRect(620, 20, 160, 107));
    // The drag stops 2 from the left and bottom, 4 from the right and top.
    EXPECT_EQ(rules::ClampNavigatorPoint({-30, 500}, 160, 107), QPoint(2, 103));
    EXPECT_EQ(rules::ClampNavigatorPoint({300, -1}, 160, 107), QPoint(156, 2));
    EXPECT_EQ(rules::ClampNavigatorPoint({80, 50}, 160, 107), QPoint(80, 50));
    // 160-point picture of a 3200-pixel image at 100 %: one point is 20 pixels.
    EXPECT_EQ(rules::NavigatorScroll({10, 10}, {13, 8}, 100, 160, 3200), QPoint(60, -40));
    EXPECT_EQ(rules::NavigatorScroll({10, 10}, {13, 8}, 50, 160, 3200), QPoint(30, -20));
    EXPECT_EQ(rules::NavigatorScroll({10, 10}, {13, 8}, 100, 0, 3200), QPoint(0, 0));
}

TEST(BrowserWindowRulesTest, FloatingMessageBox)
{
    EXPECT_EQ(rules::MessageBoxWidth(120), 300);
    EXPECT_EQ(rules::MessageBoxWidth(244), 300);
    EXPECT_EQ(rules::MessageBoxWidth(245), 301);
    // The container's width right of a 300-point folder pane, and when it disagrees.
    EXPECT_EQ(rules::MessageAreaWidth(1100, 800, 300), 800);
    EXPECT_EQ(rules::MessageAreaWidth(1100, 1100, 300), 800);
    EXPECT_EQ(rules::MessageBoxX(1100, 800, 300), 300 + 250);
    double y = 0;
    ASSERT_TRUE(rules::MessageBoxY(1, 700, 650, &y));
    EXPECT_EQ(y, 65);
    ASSERT_TRUE(rules::MessageBoxY(2, 700, 650, &y));
    EXPECT_EQ(y, 95);
    EXPECT_FALSE(rules::MessageBoxY(3, 700, 650, &y));
}

// --- the container with the application's model

void WriteJpeg(const std::string& path, int shade, int width, int height)
{
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.pixels.resize(size_t(width * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &recipe.pixels[size_t((y * width + x) * 3)];
            p[0] = uint8_t((shade * 60 + x / 3) & 0xff);
            p[1] = uint8_t((y * 255 / height) & 0xff);
            p[2] = uint8_t((255 - shade * 35 - x / 5) & 0xff);
        }
    recipe.quality = 90;
    const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class BrowserContainerTest : public tavrin::uitest::ShellFixture {
protected:
    KitFakeServices fakes;

    void SetUp() override
    {
        ShellFixture::SetUp();
        environment.Set("HOME", folder.path().toStdString());
        pictures = Path("Pictures");
        fs::create_directories(pictures + "/Trips");
        fs::create_directories(Path("volumes"));
        for (int i = 0; i < 6; ++i)
            WriteJpeg(pictures + "/img" + std::to_string(i) + ".jpg", i, i % 2 ? 480 : 640, i % 2 ? 640 : 426);
    }

    // The container as the main window gets it, in a window of its own.
    LightboxViewController* Build(QWidget* window)
    {
        auto* container = static_cast<LightboxViewController*>(KitBuild("LightboxViewController", window));
        if (!container) return nullptr;
        container->getFolderView()->setRoots(Roots());
        window->resize(1100, 700);
        container->setGeometry(window->rect());
        window->show();
        return container;
    }

    XpSharedPtr<BcThumbnailItem> Item(CBcThumbnailBrowser* browser, int32_t i) { return browser->GetItem(i).lock(); }

    // A volumes root holding one folder, the test's folder as the users root.
    BcFolderRoots Roots() const
    {
        BcFolderRoots roots;
        roots.volumes = {Path("volumes")};
        roots.users = folder.path().toStdString();
        return roots;
    }

    std::string pictures;
};

TEST_F(BrowserContainerTest, ShowsAFolderInTheGridAndInThePreview)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    BcLbViewController* lightbox = BcGetLbViewController();
    ASSERT_NE(lightbox, nullptr);
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    application.ChangeViewMode(1);

    QWidget window;
    LightboxViewController* container = Build(&window);
    ASSERT_NE(container, nullptr);
    ThumbnailView* grid = container->getThumbnailView()->getThumbnailView();
    EXPECT_EQ(grid->browserController(), browser) << "the application's browser";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The tree opens the home folder's Pictures, which becomes the browser's folder.
    container->initialize();
    FolderView* tree = container->getFolderView();
    EXPECT_EQ(tree->selectedPath(), pictures);
    EXPECT_EQ(tree->pathOfRow(0), "") << "the volumes root is no folder";
    EXPECT_EQ(tree->pathOfRow(1), folder.path().toStdString());
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 6 && grid->Controller().VisibleRange().stop >= 5; }));
    EXPECT_EQ(std::string(BfGetConfiguration()->GetCurrentFolder().GetBuffer()), pictures);
    ASSERT_TRUE(SpinUntil([&] {
        for (int32_t i = 0; i < 6; ++i)
            if (!Item(browser, i) || !Item(browser, i)->GetThumbnailPixmap()) return false;
        return true;
    }));

    // Mode 1: the folder pane, the filter bar on top of the grid, no preview.
    const int folderWidth = container->getFolderViewWidth();
    EXPECT_EQ(folderWidth, 300);
    QWidget* thumbnails = container->getThumbnailFrameView();
    EXPECT_TRUE(thumbnails->isVisible());
    EXPECT_FALSE(container->getLightboxViewFrame()->isVisible());
    EXPECT_EQ(container->getFilterBar()->geometry(), QRect(0, 0, thumbnails->width(), 30));
    EXPECT_EQ(container->getThumbnailView()->geometry(), QRect(0, 30, thumbnails->width(), thumbnails->height() - 30));
    EXPECT_TRUE(grid->Controller().IsFullScreen());
    grid->repaint();
    SaveArtefact(&window, QStringLiteral("browser-container-mode1"));

    // The context menu carries the commands' tags at their positions.
    QMenu* menu = container->getThumbnailView()->contextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 18);
    const std::pair<int, int> tags[] = {{0, 9021}, {2, 208}, {3, 9011}, {4, 9022}, {6, 9023}, {7, 9024}, {9, 9025}, {11, 90314}};
    for (const auto& [position, tag] : tags) EXPECT_EQ(KitTag(items[position]), tag) << position;
    ASSERT_NE(items[13]->menu(), nullptr);
    EXPECT_EQ(KitTag(items[13]->menu()->actions()[0]), 90411);
    EXPECT_EQ(KitTag(items[13]->menu()->actions()[6]), 90416);
    EXPECT_EQ(KitTag(items[14]->menu()->actions()[5]), 90425);
    EXPECT_EQ(KitTag(items[17]->menu()->actions()[8]), 90446);
    EXPECT_EQ(items[2]->text(), QString::fromUtf8(BfGetString("MenuThumbnail/File/Output").GetBuffer()));

    // Mode 2: the preview over the strip shows the current item.
    browser->SetCurrentItem(browser->GetItem(2).lock());
    application.ChangeViewMode(2);
    container->updateView();
    QWidget* preview = container->getLightboxViewFrame();
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(thumbnails->height(), 292);
    EXPECT_EQ(thumbnails->geometry().bottom(), container->height() - 1);
    EXPECT_EQ(preview->geometry().bottom() + 1, thumbnails->geometry().top());
    EXPECT_EQ(container->getLightboxInforBar()->geometry(), QRect(0, preview->height() - 30, preview->width(), 30));
    LightboxView* view = container->getLightboxView();
    EXPECT_EQ(view->geometry(), QRect(0, 0, preview->width(), preview->height() - 30));
    EXPECT_FALSE(grid->Controller().IsFullScreen());
    const std::string current = Item(browser, 2)->GetPath().GetBuffer();
    ASSERT_TRUE(SpinUntil([&] {
        const XpSharedPtr<BcLbDocument> document = lightbox->GetActiveDoc();
        return document && std::string(document->GetFilePath().GetBuffer()) == current && document->GetDisplayPixmap() &&
               document->IsFit();
    }));

    // Keys and double clicks zoom; Option-Down scrolls.
    XpSharedPtr<BcLbDocument> document = lightbox->GetActiveDoc();
    container->receiveKeyDown(276);
    EXPECT_EQ(document->GetZoom(), 100);
    EXPECT_FALSE(document->IsFit());
    container->receiveKeyDown(277);
    EXPECT_TRUE(document->IsFit());
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->rect().center());
    EXPECT_EQ(document->GetZoom(), 100);
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->rect().center());
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->rect().center());
    EXPECT_TRUE(document->IsFit());
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->rect().center());
    // The preview's context menu: zoom, grid, palettes.
    const QList<QAction*> previewItems = view->ContextMenu()->actions();
    ASSERT_EQ(previewItems.size(), 12);
    EXPECT_EQ(KitTag(previewItems[0]), 9034);
    EXPECT_EQ(KitTag(previewItems[3]), 9037);
    EXPECT_TRUE(previewItems[4]->isSeparator());
    ASSERT_NE(previewItems[5]->menu(), nullptr);
    EXPECT_EQ(KitTag(previewItems[5]->menu()->actions()[4]), 90384);
    EXPECT_EQ(KitTag(previewItems[7]), 9039);
    EXPECT_EQ(previewItems[11]->text(),
              QString::fromUtf8(BfGetString("MenuThumbnail/View/ShowHideAllPalettes").GetBuffer()));
    // The zoom box reaches the preview's controller.
    MagniRatioAppTargets targets;
    targets.SetLightboxZoomPercent(50);
    EXPECT_EQ(document->GetZoom(), 50);
    // At 100 % the navigator floats 20 points from the lower right corner.
    container->receiveKeyDown(276);
    NavigatorLbView* navigator = view->Navigator();
    ASSERT_TRUE(SpinUntil([&] {
        const XpSizeTemplate<long> picture = navigator->FrameworkView()->GetPreviewSize();
        return navigator->isVisible() && picture.cx > 0 &&
               KitFrame(navigator) == rules::NavigatorFrame(view->width(), picture.cx, picture.cy);
    }));
    EXPECT_EQ(navigator->FrameworkView()->GetPreviewSize().cx, BcLbViewNavigator::kPreviewBox) << "a landscape picture";
    SaveArtefact(&window, QStringLiteral("browser-container-mode2-zoomed"));
    // A hand drag upwards by 10 points shows 10 pixels further down the picture.
    const XpRectTemplate<long> before = document->GetImageSourceRect();
    const QPoint grip = view->rect().center();
    QTest::mousePress(view, Qt::LeftButton, {}, grip);
    QMouseEvent drag(QEvent::MouseMove, QPointF(grip + QPoint(0, -10)), view->mapToGlobal(QPointF(grip + QPoint(0, -10))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::LeftButton, {}, grip + QPoint(0, -10));
    EXPECT_EQ(document->GetImageSourceRect().top, before.top - 10);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    // Fitted, the whole picture shows and the navigator goes.
    container->receiveKeyDown(277);
    ASSERT_TRUE(SpinUntil([&] { return !navigator->isVisible(); }));
    view->repaint();
    SaveArtefact(&window, QStringLiteral("browser-container-mode2"));
    // The picture is drawn: the preview's centre is not the background grey.
    const QImage shown = view->grab().toImage();
    EXPECT_NE(shown.pixelColor(view->rect().center()), QColor(64, 64, 64));
    // The small grid (20 pixels, some 17 points at this zoom) draws grey lines over it.
    auto gridPixels = [&] {
        const QImage image = view->grab().toImage();
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, image.height() / 2) == QColor(128, 128, 128)) ++count;
        return count;
    };
    EXPECT_EQ(gridPixels(), 0);
    lightbox->SetGridMode(1);
    EXPECT_GT(gridPixels(), 10);
    lightbox->SetGridMode(0);

    // The strip switched off gives the preview the whole working area.
    folders->SetHideThumbnails(true);
    container->updateView();
    EXPECT_FALSE(thumbnails->isVisible());
    EXPECT_EQ(preview->height(), container->getSplitView()->WorkingArea()->height());
    folders->SetHideThumbnails(false);

    // A folder pane dragged to 30 points is hidden and the switch set; at 31 it shows.
    container->getSplitView()->MoveDivider(30);
    ASSERT_TRUE(SpinUntil([&] { return folders->GetHideFolderPane(); }));
    EXPECT_FALSE(tree->isVisible());
    folders->SetHideFolderPane(false);
    container->getSplitView()->MoveDivider(31);
    ASSERT_TRUE(SpinUntil([&] { return tree->isVisible(); }));
    EXPECT_FALSE(folders->GetHideFolderPane());

    // Quitting with the window still up: the container lets go of the model first.
    application.Shutdown();
    EXPECT_EQ(grid->browserController(), nullptr);
    window.repaint();
}

TEST_F(BrowserContainerTest, TheTreeFollowsKeysAndCollapsesOverTheSelection)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    application.ChangeViewMode(1);
    fs::create_directories(pictures + "/Trips/Alps");
    fs::create_directories(pictures + "/.hidden");
    fs::create_directories(Path("Only.app/inside"));
    QWidget window;
    LightboxViewController* container = Build(&window);
    ASSERT_NE(container, nullptr);
    FolderView* tree = container->getFolderView();
    tree->expandFolder(pictures + "/Trips/Alps");
    EXPECT_EQ(tree->selectedPath(), pictures + "/Trips/Alps");

    // Shift-Command-Up and Down walk the visible rows; the ends stay.
    const int row = tree->rowOfPath(pictures + "/Trips/Alps");
    container->receiveKeyDown(268);
    EXPECT_EQ(tree->selectedPath(), tree->pathOfRow(row - 1));
    container->receiveKeyDown(269);
    EXPECT_EQ(tree->selectedPath(), pictures + "/Trips/Alps");
    tree->expandFolder(Path("volumes"));
    EXPECT_EQ(tree->selectedPath(), Path("volumes"));
    EXPECT_EQ(tree->rowOfPath(Path("volumes")), 1) << "under the volumes root";
    // The volumes root itself holds no pictures: the grid empties, and the
    // remembered folder stays.
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    ASSERT_TRUE(SpinUntil([&] { return std::string(browser->GetFolderPath().GetBuffer()) == Path("volumes"); }));
    container->receiveKeyDown(268);
    EXPECT_EQ(tree->selectedPath(), "");
    ASSERT_TRUE(SpinUntil([&] { return browser->GetFolderPath().IsEmpty(); }));
    EXPECT_EQ(std::string(BfGetConfiguration()->GetCurrentFolder().GetBuffer()), Path("volumes"));
    container->receiveKeyDown(268);
    EXPECT_EQ(tree->selectedPath(), "") << "the first row";
    container->receiveKeyDown(269);
    EXPECT_EQ(tree->selectedPath(), Path("volumes"));
    // Dot folders are not listed; an application bundle is left out as well.
    EXPECT_EQ(tree->rowOfPath(pictures + "/.hidden"), -1);
    EXPECT_EQ(tree->rowOfPath(Path("Only.app")), -1);

    // The reload key rebuilds the tree 300 ms later, closed, at the remembered folder.
    {
        KitTestClock clock;
        KitSetClock(&clock);
        container->receiveKeyDown(274);
        EXPECT_TRUE(dynamic_cast<BcFolderViewController*>(BfGetFolderViewController())->GetForceRefresh());
        clock.Advance(299);
        EXPECT_EQ(tree->selectedPath(), Path("volumes"));
        clock.Advance(1);
        KitSetClock(nullptr);
        EXPECT_EQ(tree->selectedPath(), Path("volumes")) << "the folder last selected";
        EXPECT_EQ(tree->rowCount(), 3) << "only the volumes root open";
    }

    // Closing the users root over a selection two levels down selects the root.
    tree->expandFolder(pictures + "/Trips");
    tree->outline()->collapse(tree->outline()->model()->index(1, 0));
    EXPECT_EQ(tree->selectedPath(), folder.path().toStdString());
    // Closing the volumes root over one of its folders selects the volumes root.
    tree->expandFolder(Path("volumes"));
    tree->outline()->collapse(tree->outline()->model()->index(0, 0));
    EXPECT_EQ(tree->selectedPath(), "");
    window.close();
    application.Shutdown();
}

// The grid never keeps a folder that is no longer browsed: the volumes
// root (no folder) empties it, pictures and count; a card unmounted under a
// mount folder that stays shows that folder as it now is.
TEST_F(BrowserContainerTest, TheGridEmptiesWhenTheBrowsedFolderIsNoLongerSelectedOrThere)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    application.ChangeViewMode(1);
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    QWidget window;
    LightboxViewController* container = Build(&window);
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FolderView* tree = container->getFolderView();
    const std::string card = Path("volumes");
    for (int i = 0; i < 3; ++i) WriteJpeg(card + "/DSC_000" + std::to_string(i) + ".jpg", i, 640, 426);
    const auto shows = [&](int32_t count) {
        return SpinUntil([&] { return browser->GetItemCount() == count && browser->GetTotalItemCount() == count; });
    };

    ASSERT_TRUE(tree->expandFolder(pictures));
    ASSERT_TRUE(shows(6));
    // Up the rows to the first, the volumes root.
    for (int i = 0; i < 20 && !tree->selectedPath().empty(); ++i) container->receiveKeyDown(268);
    ASSERT_EQ(tree->selectedPath(), "");
    ASSERT_TRUE(SpinUntil([&] { return browser->GetFolderPath().IsEmpty(); }));
    EXPECT_TRUE(shows(0)) << browser->GetItemCount() << " shown of " << browser->GetTotalItemCount();
    QTest::qWait(50);
    EXPECT_EQ(browser->GetTotalItemCount(), 0) << "nothing of the previous folder comes back";
    tavrin::uitest::SaveArtefact(&window, QStringLiteral("browser-volumes-root-selected"));

    // The card browsed, then unmounted: its pictures go, its mount folder
    // stays, and the mount table no longer lists it.
    ASSERT_TRUE(tree->expandFolder(card));
    ASSERT_TRUE(shows(3));
    for (int i = 0; i < 3; ++i) fs::remove(card + "/DSC_000" + std::to_string(i) + ".jpg");
    BcFolderRoots unmounted = Roots();
    unmounted.volumes.clear();
    tree->setRoots(unmounted);
    {
        KitTestClock clock;
        KitSetClock(&clock);
        tree->mountsChanged();
        clock.Advance(300);
        KitSetClock(nullptr);
    }
    EXPECT_TRUE(shows(0)) << browser->GetItemCount() << " shown of " << browser->GetTotalItemCount();
    tavrin::uitest::SaveArtefact(&window, QStringLiteral("browser-card-unmounted"));
    window.close();
    application.Shutdown();
}

TEST_F(BrowserContainerTest, TheTreeReachesFoldersAnywhereAndAHomeOutsideTheUsersFolder)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    application.ChangeViewMode(1);
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    QWidget window;
    LightboxViewController* container = Build(&window);
    ASSERT_NE(container, nullptr);
    FolderView* tree = container->getFolderView();
    const auto text = [&](int row) {
        for (QModelIndex index = tree->outline()->model()->index(0, 0); index.isValid();
             index = tree->outline()->indexBelow(index))
            if (row-- == 0) return index.data().toString().toStdString();
        return std::string();
    };
    // The machine's root first under the volumes root; the home (the test's
    // folder) lies outside the users root and is listed under it by its path.
    fs::create_directories(Path("home/ann"));
    BcFolderRoots roots;
    roots.volumes = {"/", Path("volumes")};
    roots.hostName = "studio";
    roots.users = Path("home");
    roots.homes = {folder.path().toStdString()};
    tree->setRoots(roots);

    // A first start opens the home's Pictures folder under the users root.
    container->initialize();
    EXPECT_EQ(tree->selectedPath(), pictures);
    EXPECT_EQ(text(0), "Volumes");
    EXPECT_EQ(text(1), "Users");
    EXPECT_EQ(text(2), "ann");
    EXPECT_EQ(text(3), folder.path().toStdString());
    EXPECT_EQ(text(4), "Pictures");
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 6; }));

    // A folder anywhere is reached from the machine's root; a colon in its
    // name is shown as it is.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string anywhere = elsewhere.path().toStdString() + "/Card:2024";
    fs::create_directories(anywhere);
    WriteJpeg(anywhere + "/card.jpg", 1, 64, 48);
    ASSERT_TRUE(tree->expandFolder(anywhere));
    EXPECT_EQ(tree->selectedPath(), anywhere);
    EXPECT_EQ(text(tree->rowOfPath(anywhere)), "Card:2024");
    EXPECT_EQ(text(1), "studio");
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 1; }));
    EXPECT_EQ(std::string(BfGetConfiguration()->GetCurrentFolder().GetBuffer()), anywhere);
    ASSERT_TRUE(SpinUntil([&] { return Item(browser, 0) && Item(browser, 0)->GetThumbnailPixmap(); }));
    ThumbnailView* grid = container->getThumbnailView()->getThumbnailView();
    ASSERT_TRUE(SpinUntil([&] { return grid->Controller().VisibleRange().stop >= 0; }));
    window.repaint();
    SaveArtefact(&window, QStringLiteral("browser-folder-tree-anywhere"));
    // A folder made after its parent was listed is found all the same.
    fs::create_directories(Path("made later"));
    ASSERT_TRUE(tree->expandFolder(Path("made later")));
    EXPECT_EQ(tree->selectedPath(), Path("made later"));
    fs::create_directories(Path("made later/inside"));
    ASSERT_TRUE(tree->expandFolder(Path("made later/inside")));
    EXPECT_EQ(tree->selectedPath(), Path("made later/inside"));
    EXPECT_TRUE(tree->outline()->isExpanded(tree->outline()->currentIndex().parent()));
    // A folder the tree does not list (a hidden one) is browsed all the same.
    const std::string hidden = Path(".hidden/inner");
    fs::create_directories(hidden);
    ASSERT_TRUE(tree->expandFolder(hidden));
    EXPECT_EQ(tree->selectedPath(), "");
    ASSERT_TRUE(SpinUntil([&] { return browser->GetFolderPath() == XpStringT<char>(hidden.c_str()); }));

    // Without a Pictures folder the home itself opens.
    const std::string bare = Path("bare");
    fs::create_directories(bare);
    environment.Set("HOME", bare);
    roots.homes = {bare};
    tree->setRoots(roots);
    tree->expandFolder(Path("gone"));
    EXPECT_EQ(tree->selectedPath(), bare);

    // A folder that can no longer be read says so once, and is not remembered.
    const std::string doomed = bare + "/doomed";
    fs::create_directories(doomed);
    tree->setRoots(roots);
    tree->expandFolder(bare);
    const size_t before = fakes.alerts.shown.size();
    tree->outline()->expand(tree->outline()->currentIndex());
    const int doomedRow = tree->rowOfPath(doomed);
    ASSERT_GT(doomedRow, 0);
    fs::remove(doomed);
    container->receiveKeyDown(269);
    EXPECT_EQ(tree->selectedPath(), doomed);
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == before + 1; }));
    EXPECT_EQ(fakes.alerts.shown.back().message.toStdString(),
              BfFormatMessage("Errors/File/FolderAccess", doomed.c_str()).GetBuffer());
    EXPECT_EQ(std::string(BfGetConfiguration()->GetCurrentFolder().GetBuffer()), bare);
    {
        KitTestClock clock;
        KitSetClock(&clock);
        container->receiveKeyDown(274);
        clock.Advance(300);
        KitSetClock(nullptr);
    }
    EXPECT_EQ(tree->selectedPath(), bare) << "the remembered folder";
    QCoreApplication::processEvents();
    EXPECT_EQ(fakes.alerts.shown.size(), before + 1);
    window.close();
    application.Shutdown();
}

TEST_F(BrowserContainerTest, DroppingOntoTheBrowsedFolderWarnsAndMovesElsewhere)
{
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    application.ChangeViewMode(1);
    QWidget window;
    LightboxViewController* container = Build(&window);
    ASSERT_NE(container, nullptr);
    container->initialize();
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 6; }));
    FolderView* tree = container->getFolderView();

    browser->SetCurrentItem(browser->GetItem(0).lock());
    browser->ClearSelection();
    std::vector<std::string> paths;
    for (int32_t i : {0, 1, 2}) {
        browser->AddToSelection(Item(browser, i).get());
        paths.push_back(Item(browser, i)->GetPath().GetBuffer());
    }
    // Outside the grid, or no image files: refused.
    EXPECT_FALSE(tree->validateDrop(paths, false));
    EXPECT_FALSE(tree->validateDrop({Path("notes.txt")}, true));
    ASSERT_TRUE(tree->validateDrop(paths, true));
    EXPECT_EQ(tree->acceptedFiles(), paths);
    // Onto the browsed folder: a warning, nothing moves.
    EXPECT_FALSE(tree->acceptDrop(pictures, false));
    EXPECT_FALSE(tree->acceptDrop("", false));
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == 2; }));
    EXPECT_EQ(fakes.alerts.shown[0].message, QString::fromUtf8(BfGetString("Errors/File/CopyFiles").GetBuffer()));
    // One selected item: the message names its file.
    browser->ClearSelection();
    browser->AddToSelection(Item(browser, 0).get());
    EXPECT_FALSE(tree->acceptDrop(pictures, false));
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == 3; }));
    EXPECT_TRUE(fakes.alerts.shown[2].message.contains(QStringLiteral("img0.jpg")));
    for (int32_t i : {1, 2}) browser->AddToSelection(Item(browser, i).get());
    for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path));
    // Onto another folder: moved under the progress dialog, and the grid loses them.
    struct ShownWindows : QObject {
        QStringList titles;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
                titles << static_cast<QWidget*>(watched)->windowTitle();
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    ASSERT_TRUE(tree->acceptDrop(pictures + "/Trips", false));
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 3; }));
    qApp->removeEventFilter(&shown);
    EXPECT_EQ(shown.titles, QStringList{QString::fromUtf8(BfGetString("Strings/CopyFile/Move").GetBuffer())});
    for (const std::string& path : paths) {
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(pictures + "/Trips/" + fs::path(path).filename().string()));
    }
    window.close();
    application.Shutdown();
}

// A JPEG of one colour, with an embedded ICC profile when given.
void WriteFlatJpeg(const std::string& path, const std::vector<uint8_t>& profile)
{
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    for (int i = 0; i < recipe.width * recipe.height; ++i) recipe.pixels.insert(recipe.pixels.end(), {200, 120, 60});
    if (!profile.empty()) recipe.segments.push_back({0xE2, vexo_quenor::fixture::IccPayload(profile)});
    const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(BrowserContainerTest, ThePreviewShowsAPicturesOwnColoursOnTheDisplay)
{
    tavrin::fixture::ProfileFolder profiles;
    const std::string wide = profiles.File("wide.icc");
    const std::string srgb = profiles.File("srgb.icc");
    ASSERT_TRUE(tavrin::fixture::WriteWideGamutProfile(wide));
    ASSERT_TRUE(tavrin::fixture::WriteSrgbProfile(srgb));
    std::ifstream in(wide, std::ios::binary);
    const std::vector<uint8_t> embedded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string flats = Path("flats");
    fs::create_directories(flats);
    WriteFlatJpeg(flats + "/a-plain.jpg", {});
    WriteFlatJpeg(flats + "/b-wide.jpg", embedded);

    BmApplication application;
    ASSERT_TRUE(application.Launch());
    BfDisplayCmm* cmm = BfGetApplication()->GetDisplayCmm();
    ASSERT_NE(cmm, nullptr);
    ASSERT_EQ(cmm->PrepareForDisplayProfile(""), 0);
    BcLbViewController* lightbox = BcGetLbViewController();
    CBcThumbnailBrowser* browser = application.Parts().ThumbnailBrowser();
    QWidget window;
    LightboxViewController* container = Build(&window);
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    container->initialize();
    dynamic_cast<BcFolderViewController*>(BfGetFolderViewController())->SetCurrentFolder(flats.c_str());
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 2; }));
    application.ChangeViewMode(2);
    container->updateView();
    LightboxView* view = container->getLightboxView();

    // The centre of the shown picture against Little CMS's transform of the
    // decoded pixel there.
    auto check = [&](int32_t item, const std::string& from, const std::string& to) {
        browser->SetCurrentItem(browser->GetItem(item).lock());
        const std::string path = Item(browser, item)->GetPath().GetBuffer();
        XpSharedPtr<BcLbDocument> document;
        ASSERT_TRUE(SpinUntil([&] {
            document = lightbox->GetActiveDoc();
            return document && std::string(document->GetFilePath().GetBuffer()) == path &&
                   document->GetDisplayPixmap() && !document->IsScreenNailLoading();
        }));
        const QImage decoded = KitImageFromPixmap(*document->GetDisplayPixmap()->GetPixmapBase());
        const QColor source = decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
        const uint8_t pixel[3] = {uint8_t(source.red()), uint8_t(source.green()), uint8_t(source.blue())};
        const std::vector<uint8_t> expected = tavrin::fixture::ReferenceTransform(from, to, TYPE_RGB_8, pixel, 1, 3);
        QColor shown;
        EXPECT_TRUE(SpinUntil([&] {
            view->repaint();
            shown = view->grab().toImage().pixelColor(view->rect().center());
            return std::abs(shown.red() - expected[0]) <= 2 && std::abs(shown.green() - expected[1]) <= 2 &&
                   std::abs(shown.blue() - expected[2]) <= 2;
        })) << path << ": shown " << shown.red() << "," << shown.green() << "," << shown.blue() << " expected "
            << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2]);
        EXPECT_NE(shown, source) << "matched, not shown as it is";
    };
    // An sRGB display: a picture in a wide space is converted to it.
    check(1, wide, srgb);
    // A wide monitor: an untagged picture is sRGB, converted to the monitor.
    ASSERT_EQ(cmm->PrepareForDisplayProfile(wide.c_str()), 0);
    check(0, "", wide);
    SaveArtefact(&window, QStringLiteral("browser-preview-colour-matched"));
    ASSERT_EQ(cmm->PrepareForDisplayProfile(""), 0);
    window.close();
    application.Shutdown();
}

// --- the floating message

class FloatMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BcSetClock(&clock);
        KitSetClock(&kitClock);
        BfCreateApplication(&parts);
        BfChangeViewMode(1);
    }
    void TearDown() override
    {
        BfDestroyApplication();
        KitSetClock(nullptr);
        BcSetClock(nullptr);
    }
    BcManualClock clock;
    KitTestClock kitClock;
    IBfApplicationParts parts;
};

TEST_F(FloatMessageTest, ARatingShowsTheBoxForThreeSecondsAfterTheLastChange)
{
    auto controller = std::make_unique<BcRateLabelController>();
    QWidget window;
    window.resize(1100, 700);
    window.setAutoFillBackground(true);
    QPalette grey = window.palette();
    grey.setColor(QPalette::Window, QColor(64, 64, 64));
    window.setPalette(grey);
    auto* view = new FloatMessageView(&window);
    view->initialize(controller.get());
    view->setLightboxFrameSource([&] { return QRect(0, 0, 1100, 700); });
    view->setFolderWidthSource([] { return 300; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(view->geometry(), window.rect());

    BcPostRateLabelNotification(bfNotificationRatingSet, 3, 0);
    ASSERT_TRUE(SpinUntil([&] { return view->isAlertShown(); }));
    EXPECT_EQ(view->fadeCount(), 1);
    kitClock.Advance(FloatMessageView::kFadeMs);
    EXPECT_EQ(view->opacity(), 1.0);
    // Centred over the 800 points right of the folder pane, 65 up.
    EXPECT_EQ(view->messageRect(), QRect(300 + 250, 65, 300, 64));
    SaveArtefact(&window, QStringLiteral("browser-floating-message"));

    // Time runs to just before the end, then a second rating restarts it
    // with its text and without a second fade.
    clock.WaitForSleepers(1);
    for (int tick = 0; tick < 50; ++tick) {
        const int64_t begun = clock.SleepsBegun();
        clock.Advance(BcRateLabelController::kTickMs);
        clock.WaitForSleepsBegun(begun + 1);
    }
    BcPostRateLabelNotification(bfNotificationRatingSet, 0, 0);
    ASSERT_TRUE(SpinUntil([&] { return controller->GetMessage() == BfGetString("Messages/Selection/RemoveRating"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->fadeCount(), 1);
    // The tick under way when it came, then sixty more.
    for (int tick = 0; tick < 60; ++tick) {
        const int64_t begun = clock.SleepsBegun();
        clock.Advance(BcRateLabelController::kTickMs);
        clock.WaitForSleepsBegun(begun + 1);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->isAlertShown()) << "three seconds after the second rating, not the first";
    clock.Advance(BcRateLabelController::kTickMs);
    ASSERT_TRUE(SpinUntil([&] { return !view->isAlertShown(); }));
    EXPECT_EQ(view->fadeCount(), 2);
    EXPECT_TRUE(view->messageRect().isEmpty());

    // The edit mode hides the view.
    BfChangeViewMode(3);
    view->updateStatus();
    EXPECT_FALSE(view->isVisible());
    view->release();
    controller.reset();
}

}  // namespace
