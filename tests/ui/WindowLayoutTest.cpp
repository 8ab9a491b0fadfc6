// The edit mode's layout and the main window's smaller duties: pane and panel
// frames by the fixed measures, the side-bar placement with the palette
// toggle (only the user's choice is stored as "windowType"), the progress
// bar's end, the pixel-information line, and files dropped in the edit mode.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedWidget>

#include <unistd.h>

#include <map>

#include "browser/lightbox/BcLbViewController.h"
#include "document/controller/BfPixelInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpRegistry.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmTabView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitModal.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmLaunchPaths.h"
#include "ui/kit/KitMainThread.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmWindowController.h"
#include "ui/shell/BmWindowDrops.h"
#include "ui/kit/KitPaths.h"
#include "ui/shell/BmWindowLayout.h"

namespace layout = BmWindowLayout;
using tavrin::uitest::SpinUntil;

namespace {

// ------------------------------------------------------------ arithmetic

TEST(WindowLayoutTest, PaneFramesFollowThePlacementAndThePaneCount)
{
    const QRect keptMain(100, 10, 50, 60);
    const QRect keptSecond(7, 8, 9, 10);
    const struct {
        int width, height, placement;
        bool document, two;
        QRect main, second;
    } cases[] = {
        // Side bar right, one pane.
        {1200, 800, kBmSidebarRight, true, false, {0, 49, 895, 736}, keptSecond},
        {1200, 800, kBmSidebarLeft, true, false, {320, 49, 895, 736}, keptSecond},
        {1200, 800, kBmSidebarHidden, true, false, {0, 49, 1215, 736}, keptSecond},
        // Side bar left, two panes: half is 440.
        {1200, 800, kBmSidebarLeft, true, true, {320, 49, 455, 751}, {760, 49, 455, 751}},
        {1200, 800, kBmSidebarRight, true, true, {440, 49, 455, 751}, {0, 49, 455, 751}},
        // Side bar hidden, two panes, 1201 wide: half is 600.
        {1201, 800, kBmSidebarHidden, true, true, {600, 49, 615, 751}, {0, 49, 615, 751}},
        // Without a document only the main pane's x and width change.
        {1200, 800, kBmSidebarLeft, false, true, {0, 10, 1200, 60}, keptSecond},
        // An unknown placement keeps both.
        {1200, 800, 7, true, true, keptMain, keptSecond},
    };
    for (const auto& c : cases) {
        const layout::Panes panes =
            layout::SplitImageViews(QSize(c.width, c.height), c.placement, c.document, c.two, keptMain, keptSecond);
        EXPECT_EQ(panes.main, c.main) << c.width << " placement " << c.placement << " two " << c.two;
        EXPECT_EQ(panes.second, c.second) << c.width << " placement " << c.placement << " two " << c.two;
    }
}

TEST(WindowLayoutTest, PanesInTheImageAreaAreTheContentFramesFromTheTopLeft)
{
    // The window's image area, 880 by 751: with the side bar shown the content
    // is 1200 by 800, as above; hidden, the area is the content's whole width.
    const QRect keptMain(3, 4, 5, 6);
    const QRect keptSecond(7, 8, 9, 10);
    const struct {
        int width, height, placement;
        bool document, two;
        QRect main, second;
    } cases[] = {
        // One pane: the area's whole height (no strip of ground between the
        // file tabs and the picture), reaching 15 under the side bar.
        {880, 751, kBmSidebarRight, true, false, {0, 0, 895, 751}, keptSecond},
        {880, 751, kBmSidebarLeft, true, false, {0, 0, 895, 751}, keptSecond},
        {1200, 751, kBmSidebarHidden, true, false, {0, 0, 1215, 751}, keptSecond},
        // Without a document only the main pane's x and width (the content's) change.
        {880, 751, kBmSidebarRight, false, false, {0, 4, 1200, 6}, keptSecond},
        // Two panes, full height: the second at the left under the main pane,
        // or (side bar left) the main pane at the left under the second.
        {880, 751, kBmSidebarRight, true, true, {440, 0, 455, 751}, {0, 0, 455, 751}},
        {880, 751, kBmSidebarLeft, true, true, {0, 0, 455, 751}, {440, 0, 455, 751}},
        {1201, 751, kBmSidebarHidden, true, true, {600, 0, 615, 751}, {0, 0, 615, 751}},
        // An unknown placement keeps both frames as they are.
        {880, 751, 7, true, true, keptMain, keptSecond},
        {880, 751, 7, true, false, keptMain, keptSecond},
    };
    for (const auto& c : cases) {
        const layout::Panes panes =
            layout::PanesInImageArea(QSize(c.width, c.height), c.placement, c.document, c.two, keptMain, keptSecond);
        EXPECT_EQ(panes.main, c.main) << c.width << " placement " << c.placement << " two " << c.two;
        EXPECT_EQ(panes.second, c.second) << c.width << " placement " << c.placement << " two " << c.two;
        EXPECT_EQ(panes.twoPanes, c.two && c.placement != 7);
    }
}

TEST(WindowLayoutTest, PanelPartsAndTheNavigator)
{
    const QRect edit(0, 0, 1200, 800);
    const struct {
        int placement;
        QRect side, strip;
    } cases[] = {
        {kBmSidebarRight, {880, 20, 320, 780}, {36, 20, 790, 44}},
        {kBmSidebarLeft, {0, 20, 320, 780}, {356, 20, 790, 44}},
        {kBmSidebarHidden, {0, 20, 0, 0}, {36, 20, 1110, 44}},
        {9, {1, 2, 3, 4}, {5, 20, 600, 44}},  // unknown: the side panel and the strip's x and width stay
    };
    for (const auto& c : cases) {
        const layout::PanelParts parts = layout::ResizePanelParts(edit, c.placement, QRect(1, 2, 3, 4), QRect(5, 6, 600, 8));
        EXPECT_EQ(parts.sidePanel, c.side) << c.placement;
        EXPECT_EQ(parts.strip, c.strip) << c.placement;
        const int end = c.strip.x() + c.strip.width();
        EXPECT_EQ(parts.leftButton, QRect(end, 20, 36, 44)) << c.placement;
        EXPECT_EQ(parts.rightButton, QRect(c.strip.x() - 36, 20, 36, 44)) << c.placement;
        EXPECT_EQ(parts.selectView, QRect(end + 36, 20, 18, 44)) << c.placement;
    }
    // With the side bar hidden the list button ends at the content's right edge.
    EXPECT_EQ(layout::ResizePanelParts(edit, kBmSidebarHidden, {}, {}).selectView.right(), 1199);
    // The navigator sits 20 from the main pane's right edge and 4 below its top.
    EXPECT_EQ(layout::NavigatorOrigin(QRect(100, 200, 1200, 800), QRect(0, 49, 895, 736), QSize(180, 140)),
              QPoint(795, 841));
}

TEST(WindowLayoutTest, ThePaletteToggleReturnsToThePlacementChosen)
{
    BmSidebarState state = BmSidebarState::FromStored(kBmSidebarLeft);
    // Hiding the palettes hides the side bar; showing them brings it back left.
    state.TogglePalettes();
    EXPECT_EQ(state.type, kBmSidebarHidden);
    EXPECT_TRUE(state.palettesHidden);
    state.TogglePalettes();
    EXPECT_EQ(state.type, kBmSidebarLeft);
    EXPECT_FALSE(state.palettesHidden);
    // Choosing the right while the palettes are hidden shows them, at the right.
    state.TogglePalettes();
    EXPECT_TRUE(state.SetWindowType(kBmSidebarRight));
    EXPECT_EQ(state.type, kBmSidebarRight);
    EXPECT_FALSE(state.palettesHidden);
    // The placement already set: nothing to do.
    EXPECT_FALSE(state.SetWindowType(kBmSidebarRight));
    // Hidden by choice, then the palettes toggled twice: still hidden; the
    // way back is to the last placement shown.
    EXPECT_TRUE(state.SetWindowType(kBmSidebarHidden));
    state.TogglePalettes();
    state.TogglePalettes();
    EXPECT_EQ(state.type, kBmSidebarRight);
    // A stored hidden placement returns to the right.
    BmSidebarState hidden = BmSidebarState::FromStored(kBmSidebarHidden);
    EXPECT_EQ(hidden.previous, kBmSidebarRight);
}

// ------------------------------------------------------------ the window

class MainWindowDutiesTest : public tavrin::uitest::ApplicationFixture {
protected:
    void Launch() { LaunchApplication(); }

    static int32_t StoredWindowType()
    {
        XpRegistry* store = XpRegistry::Open("UserDefaults", 0, XpRegistry::kAccessRead);
        const int32_t type = store ? store->GetInt("windowType", -1) : -2;
        XpRegistry::Close(store);
        return type;
    }

    static void StoreWindowType(int32_t type)
    {
        XpRegistry* store = XpRegistry::Open("UserDefaults", 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
        ASSERT_NE(store, nullptr);
        store->SetInt("windowType", type);
        XpRegistry::Close(store);
    }

    QString Shown() const
    {
        const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
        return shown ? QString::fromUtf8(shown->GetDocumentPath().GetBuffer()) : QString();
    }

    static std::unique_ptr<QMimeData> Files(const QStringList& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        return data;
    }

    QString Write(const std::string& name, const QByteArray& bytes)
    {
        const QString path = QString::fromStdString(Path("pictures/" + name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

};

TEST_F(MainWindowDutiesTest, ThePlacementIsStoredAndThePaletteToggleIsNot)
{
    StoreWindowType(kBmSidebarLeft);
    Launch();
    EXPECT_EQ(controller->SidebarType(), kBmSidebarLeft);
    QWidget* side = controller->m_SidePanelView;
    const auto sideIsLeft = [&] { return side->geometry().x() < controller->m_MainSplitView->parentWidget()->geometry().x(); };
    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("shown.jpg")), {}));
    controller->ChangeViewMode(3, false);
    controller->EditView()->resize(1200, 700);
    EXPECT_TRUE(side->isVisibleTo(controller->Window()));

    // The palette command hides the side bar and leaves the stored choice.
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receivePaletteHidePalettes", 716, nullptr}));
    EXPECT_TRUE(controller->HiddenPalettesStatus());
    EXPECT_EQ(controller->SidebarType(), kBmSidebarHidden);
    EXPECT_FALSE(side->isVisibleTo(controller->Window()));
    EXPECT_EQ(StoredWindowType(), kBmSidebarLeft);
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receivePaletteHidePalettes", 716, nullptr}));
    EXPECT_EQ(controller->SidebarType(), kBmSidebarLeft);
    EXPECT_TRUE(side->isVisibleTo(controller->Window()));
    controller->EditView()->layout()->activate();
    EXPECT_TRUE(sideIsLeft());

    // The menu's placements are stored; the one set is checked.
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receiveSidebarRight", 1910, nullptr}));
    EXPECT_EQ(StoredWindowType(), kBmSidebarRight);
    controller->EditView()->layout()->activate();
    EXPECT_FALSE(sideIsLeft());
    EXPECT_TRUE(application->Commands().Validate(KitCommand{"receiveSidebarRight", 1910, nullptr}).checked);
    EXPECT_FALSE(application->Commands().Validate(KitCommand{"receiveSidebarLeft", 1911, nullptr}).checked);
    // The placement already set writes nothing (the stored value, changed
    // behind the window's back, stays).
    StoreWindowType(kBmSidebarHidden);
    controller->SetWindowType(kBmSidebarRight);
    EXPECT_EQ(StoredWindowType(), kBmSidebarHidden);
    // Leaving the edit mode puts the palettes away; coming back brings them.
    controller->ChangeViewMode(1, false);
    EXPECT_TRUE(controller->HiddenPalettesStatus());
    controller->ChangeViewMode(3, false);
    EXPECT_FALSE(controller->HiddenPalettesStatus());
    EXPECT_EQ(controller->SidebarType(), kBmSidebarRight);
    EXPECT_EQ(StoredWindowType(), kBmSidebarHidden);
}

TEST_F(MainWindowDutiesTest, TheTwoPaneCommandPlacesBothPanesByTheSideBar)
{
    Launch();
    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("shown.jpg")), {}));
    controller->ChangeViewMode(3, false);
    QMainWindow* window = controller->Window();
    window->resize(1300, 800);
    window->show();
    QWidget* area = controller->m_MainSplitView;
    QWidget* main = controller->m_imageViewMain;
    QWidget* second = controller->m_imageViewSub;
    const auto expected = [&](bool two) {
        return layout::PanesInImageArea(area->size(), controller->SidebarType(), true, two, {}, {});
    };
    ASSERT_TRUE(SpinUntil([&] { return main->geometry() == expected(false).main && area->width() > 400; }));
    EXPECT_TRUE(main->isVisibleTo(window));
    // The picture's pane starts right under the file tabs: no band of bare
    // ground between them.
    const QWidget* tabs = window->findChild<QWidget*>(QStringLiteral("tabBar"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(main->mapTo(window, QPoint(0, 0)).y(), tabs->mapTo(window, QPoint(0, tabs->height())).y());
    EXPECT_FALSE(second->isVisibleTo(window));

    // The view menu's command splits the picture; the window follows the
    // document's notice and shows the second pane beside the main one.
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receiveViewTwoPane", 406, nullptr}));
    ASSERT_TRUE(SpinUntil([&] { return second->isVisibleTo(window); }));
    EXPECT_EQ(main->geometry(), expected(true).main);
    EXPECT_EQ(second->geometry(), expected(true).second);
    EXPECT_LT(second->x(), main->x()) << "side bar at the right: the second pane is at the left";
    // The side bar moves left: the panes change sides and keep their widths.
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receiveSidebarLeft", 1911, nullptr}));
    ASSERT_TRUE(SpinUntil([&] { return main->geometry() == expected(true).main; }));
    EXPECT_EQ(second->geometry(), expected(true).second);
    EXPECT_LT(main->x(), second->x());
    // The window grows: the panes are placed again.
    window->resize(1400, 820);
    ASSERT_TRUE(SpinUntil([&] { return main->geometry() == expected(true).main && area->width() > 900; }));
    EXPECT_EQ(second->geometry(), expected(true).second);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("window-two-panes"));

    // Back to one pane: the second pane goes and the main pane takes the area.
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receiveViewTwoPane", 406, nullptr}));
    ASSERT_TRUE(SpinUntil([&] { return !second->isVisibleTo(window); }));
    EXPECT_EQ(main->geometry(), expected(false).main);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("window-one-pane-side-bar-left"));
}

TEST_F(MainWindowDutiesTest, TheProgressBarEndsAtAFullBarAndThePixelLineShowsThePixel)
{
    Launch();
    const QString picture = QString::fromStdString(Picture("shown.jpg"));
    // A document that is never read, so that no development of its own
    // reports progress meanwhile.
    int32_t status0 = -1;
    const XpSharedPtr<BfDocument> quiet =
        BfDocumentManager::Get()->OpenDocument(picture.toUtf8().constData(), &status0, false);
    ASSERT_TRUE(quiet);
    controller->ReInitialize(quiet);
    const QProgressBar* bar = controller->ProgressBar();
    const auto* status = controller->m_tabProgress;
    // The status line shows either the fields or the bar, never both.
    const auto onePage = [&] { return status->widget(0)->isHidden() != bar->isHidden(); };

    controller->UpdateProgress(40);
    ASSERT_TRUE(SpinUntil([&] { return status->currentIndex() == 1; }));
    EXPECT_EQ(bar->value(), 40);
    // The end: the full bar stays until the queued hide has run.
    EXPECT_TRUE(onePage());
    controller->UpdateProgress(-1);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(status->currentIndex(), 1);
    EXPECT_TRUE(onePage());
    ASSERT_TRUE(SpinUntil([&] { return status->currentIndex() == 0; }));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(onePage());
    // Without a document a value ends the display too.
    controller->ReInitialize({});
    controller->UpdateProgress(30);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(onePage());
    ASSERT_TRUE(SpinUntil([&] { return bar->isHidden(); }));
    EXPECT_TRUE(onePage());

    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));

    // The pixel under the pointer, in the order red, green, blue, luminance, x, y.
    auto* pixel = new BfPixelInformation(XpPointTemplate<long>(3, 4), XpPointTemplate<long>(12, 34), 200, 100, 50,
                                         XpSharedPtr<BfDocumentObject>(), 0, XpSizeTemplate<long>(48, 32));
    const XpSharedPtr<BfNotification> notification(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationPixelInformation, XpSharedPtr<BfObject>(pixel), false, false));
    controller->SetPixelInformation(notification);
    EXPECT_EQ(controller->m_staticPixelInformation->text(), QStringLiteral("R 0   G 0   B 0   L 0   X 12   Y 34"))
        << "without a document's colour space the colour stays 0";
    auto* coloured = new BfPixelInformation(XpPointTemplate<long>(3, 4), XpPointTemplate<long>(5, 6), 200, 100, 50,
                                            document->GetBfDocument(), 0, XpSizeTemplate<long>(48, 32));
    const XpSharedPtr<BfNotification> colouredNotification(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationPixelInformation, XpSharedPtr<BfObject>(coloured), false, false));
    controller->SetPixelInformation(colouredNotification);
    EXPECT_EQ(controller->m_staticPixelInformation->text(),
              QString::asprintf("R %d   G %d   B %d   L %d   X 5   Y 6", coloured->GetRed(), coloured->GetGreen(),
                                coloured->GetBlue(), coloured->GetLuminance()));
    EXPECT_GT(coloured->GetLuminance(), 0);
}

TEST_F(MainWindowDutiesTest, TheImageContextMenuAndThePreviewOverlays)
{
    Launch();
    // The context menu's titles by position; 1, 5 and 8 separate.
    QMenu* menu = controller->ContextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 12);
    const std::map<int, const char*> keys = {{0, "Menu/EditSettings"},    {2, "Menu/EditRotateLeft"},
                                             {3, "Menu/EditRotateRight"}, {4, "Menu/EditCropAndInc"},
                                             {6, "Menu/ViewTwoPane"},     {7, "Menu/ViewSync"},
                                             {9, "Menu/ViewBlackOver"},   {10, "Menu/ViewWhiteOver"},
                                             {11, "Menu/ViewOutOfBounds"}};
    for (int i = 0; i < 12; ++i) {
        if (!keys.count(i)) {
            EXPECT_TRUE(items[i]->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(BfGetString(keys.at(i)).GetBuffer())) << i;
        EXPECT_FALSE(items[i]->text().isEmpty()) << i;
    }
    ASSERT_NE(items[0]->menu(), nullptr);
    const QStringList settings = {"Menu/EditSettingsCopy", "Menu/EditSettingsPaste", "Menu/EditSettingsSave",
                                  "Menu/EditSettingsLoad", "Menu/EditSettingsDisplay"};
    ASSERT_EQ(items[0]->menu()->actions().size(), settings.size());
    for (int i = 0; i < settings.size(); ++i)
        EXPECT_EQ(items[0]->menu()->actions()[i]->text(),
                  QString::fromUtf8(BfGetString(settings[i].toUtf8().constData()).GetBuffer()));
    ASSERT_NE(items[7]->menu(), nullptr);
    EXPECT_EQ(items[7]->menu()->actions()[1]->text(), QString::fromUtf8(BfGetString("Menu/ViewSyncAfter").GetBuffer()));

    // The overlay command: with only the histogram showing it hides it; again,
    // it shows all four (the information palette once it is built).
    auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController());
    ASSERT_NE(lightbox, nullptr);
    lightbox->SetShowHistogram(true);
    lightbox->SetShowNavigator(false);
    lightbox->SetShowParameters(false);
    ASSERT_FALSE(controller->InformationStatus());
    ASSERT_TRUE(application->Commands().Perform(KitCommand{"receiveShowHideAllPaletes", 90315, nullptr}));
    EXPECT_FALSE(lightbox->IsShowHistogram());
    EXPECT_FALSE(lightbox->IsShowNavigator());
    EXPECT_FALSE(lightbox->IsShowParameters());
    EXPECT_FALSE(controller->InformationStatus());
    controller->UpdatePaleteLigthboxView();
    EXPECT_TRUE(lightbox->IsShowHistogram());
    EXPECT_TRUE(lightbox->IsShowNavigator());
    EXPECT_TRUE(lightbox->IsShowParameters());
}

TEST_F(MainWindowDutiesTest, DroppedFilesOpenInTabsAndOthersGetTheAlert)
{
    Launch();
    const QString jpeg = QString::fromStdString(Picture("dropped.jpg"));
    const QString gif = Write("moving.gif", "GIF89a");
    // Outside the edit mode nothing is taken.
    EXPECT_FALSE(BmDraggingEntered(Files({jpeg}).get()));
    EXPECT_FALSE(BmPerformDragOperation(Files({jpeg}).get(), controller));
    const QString first = QString::fromStdString(Picture("first.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(first, {}));
    controller->ChangeViewMode(3, false);
    ASSERT_EQ(BfGetViewMode(), 3);

    // Only unsupported things: refused at the door.
    const QString folder = QString::fromStdString(Path("pictures/folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& lone : {gif, folder, Write("camera.thm", "x"), Write("other.mrw", "x")})
        EXPECT_FALSE(BmDraggingEntered(Files({lone}).get())) << qPrintable(lone);
    EXPECT_TRUE(BmDraggingEntered(Files({gif, jpeg}).get()));

    // A JPEG and a GIF: the JPEG opens, the GIF is answered once the drop has ended.
    ASSERT_TRUE(BmPerformDragOperation(Files({jpeg, gif}).get(), controller));
    EXPECT_EQ(Shown(), jpeg);
    EXPECT_EQ(document->GetTabCount(), 2);
    EXPECT_TRUE(fakes.alerts.shown.empty());
    clock.Advance(0);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_TRUE(fakes.alerts.shown[0].informative.contains(QLatin1String("moving.gif")));
    EXPECT_EQ(fakes.alerts.shown[0].buttons, QStringList{"OK"});  // it only informs

    // A symbolic link (through another) opens the picture it leads to.
    const QString target = QString::fromStdString(Picture("target.jpg"));
    const QString link = QString::fromStdString(Path("pictures/link.jpg"));
    const QString linkToLink = QString::fromStdString(Path("link to link.jpg"));
    ASSERT_EQ(symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0);
    ASSERT_EQ(symlink(link.toUtf8().constData(), linkToLink.toUtf8().constData()), 0);
    EXPECT_EQ(BmResolveAliasPath(linkToLink), target);
    // Through the window, as the desktop drops it.
    std::unique_ptr<QMimeData> data = Files({linkToLink});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(controller->Window(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(controller->Window(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(Shown(), target);
    // A link whose target is gone stays itself (and is no file to open).
    const QString dangling = QString::fromStdString(Path("pictures/dangling.jpg"));
    ASSERT_EQ(symlink("/nowhere/at/all.jpg", dangling.toUtf8().constData()), 0);
    EXPECT_EQ(BmResolveAliasPath(dangling), dangling);
    EXPECT_FALSE(BmIsOpenableImagePath(dangling));
    // A link and its picture named in Latin-1 keep their bytes.
    const std::string latinTarget = Path("pictures/caf\xE9.jpg");
    const std::string latinLink = Path("lien caf\xE9.jpg");
    ASSERT_EQ(rename(target.toUtf8().constData(), latinTarget.c_str()), 0);
    ASSERT_EQ(symlink(latinTarget.c_str(), latinLink.c_str()), 0);
    EXPECT_EQ(KitPathBytes(BmResolveAliasPath(KitPathFromBytes(QByteArray(latinLink.c_str())))),
              QByteArray(latinTarget.c_str()));
    // Qt's removal of the test folder cannot name them.
    (void)unlink(latinLink.c_str());
    (void)rename(latinTarget.c_str(), target.toUtf8().constData());

    // Files no reader opens are named together in one alert, after the picture opened.
    const QString next = QString::fromStdString(Picture("next.jpg"));
    const size_t alerts = fakes.alerts.shown.size();
    const QStringList refused = {Write("camera.THM", "x"), Write("other.mrw", "x")};
    ASSERT_TRUE(BmPerformDragOperation(Files({refused[0], next, refused[1]}).get(), controller));
    EXPECT_EQ(Shown(), next);
    clock.Advance(0);
    ASSERT_EQ(fakes.alerts.shown.size(), alerts + 1);
    EXPECT_EQ(fakes.alerts.shown[alerts].informative, BmUnsupportedFilesMessage(refused));
    EXPECT_TRUE(fakes.alerts.shown[alerts].informative.contains(QLatin1String("camera.THM")));
    EXPECT_TRUE(fakes.alerts.shown[alerts].informative.contains(QLatin1String("other.mrw")));

    // While a modal window is up nothing is taken.
    bool takenWhileModal = true;
    QWidget modal;
    QTimer::singleShot(0, &modal, [&] {
        takenWhileModal = BmDraggingEntered(Files({next}).get()) ||
                          BmPerformDragOperation(Files({next}).get(), controller);
        KitStopModal(1);
    });
    EXPECT_EQ(KitRunModal(&modal), 1);
    EXPECT_FALSE(takenWhileModal);

    // Three pictures: three new tabs, the first at once, the others a turn
    // each; once through, the first of them is shown.
    const int before = document->GetTabCount();
    QStringList three;
    for (const char* name : {"one.jpg", "two.JPEG", "three.jpg"}) three.push_back(QString::fromStdString(Picture(name)));
    ASSERT_TRUE(BmPerformDragOperation(Files(three).get(), controller));
    EXPECT_EQ(document->GetTabCount(), before + 1);
    ASSERT_TRUE(SpinUntil([&] { return document->GetTabCount() == before + 3 && Shown() == three[0]; }));
    EXPECT_EQ(document->GetTabView()->GetSelectionByIndex(), before);
}

// Damaged pictures among many dropped files (named as pictures, but not
// readable as any) get no tab and are named in one message once the drop is
// through, however many there are; one opened on its own is told alone, a
// moment after its open.
TEST_F(MainWindowDutiesTest, ADropNamesItsDamagedPicturesInOneMessage)
{
    Launch();
    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("first.jpg")), {}));
    controller->ChangeViewMode(3, false);
    ASSERT_EQ(BfGetViewMode(), 3);
    QStringList dropped, damaged;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "p" + std::to_string(100 + i) + ".jpg";
        if (i % 4 == 3) damaged.push_back(Write(name, "not a picture"));
        dropped.push_back(i % 4 == 3 ? damaged.back() : QString::fromStdString(Picture(name)));
    }
    const auto told = [&] {
        QStringList texts;
        for (const KitAlert& alert : fakes.alerts.shown)
            texts.push_back(alert.informative.isEmpty() ? alert.message : alert.informative);
        return texts;
    };
    fakes.alerts.shown.clear();
    ASSERT_TRUE(BmPerformDragOperation(Files(dropped).get(), controller));
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(BmApplication::kUnreadableToldAfterMs);
        return !fakes.alerts.shown.empty();
    }));
    EXPECT_EQ(document->GetTabCount(), 31) << "the picture open before and the 30 readable ones";
    clock.Advance(BmApplication::kUnreadableToldAfterMs);
    QCoreApplication::processEvents();
    ASSERT_EQ(told(), QStringList{BmUnreadableFilesMessage(damaged)});
    EXPECT_TRUE(told()[0].contains(QStringLiteral("p103.jpg")));
    EXPECT_TRUE(told()[0].contains(QStringLiteral("and 5 more")));

    // One damaged file asked for by itself (from the desktop): told alone.
    fakes.alerts.shown.clear();
    application->DoOpenFiles({damaged[4]});
    ASSERT_TRUE(SpinUntil([&] {
        clock.Advance(BmApplication::kUnreadableToldAfterMs);
        return !fakes.alerts.shown.empty();
    }));
    EXPECT_EQ(told(), QStringList{QStringLiteral("The file \u201Cp119.jpg\u201D is damaged and cannot be opened.")});
    EXPECT_EQ(document->GetTabCount(), 31);
}

// A drop of more pictures than may be open, among files that are no
// pictures, opens as every request does: the first at once, then one a turn
// (the window answers meanwhile), no more pictures than the cap; the
// pictures passed over are named in one message and the other files in
// another, however many there are.
TEST_F(MainWindowDutiesTest, ALargeDropOpensATurnAtATimeAndTellsOnce)
{
    Launch();
    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("first.jpg")), {}));
    controller->ChangeViewMode(3, false);
    ASSERT_EQ(BfGetViewMode(), 3);
    const int most = static_cast<int>(BmApplication::kMostOpenPictures);
    QStringList pictures;
    for (int i = 0; i < most + 4; ++i)
        pictures.push_back(QString::fromStdString(Picture("d" + std::to_string(1000 + i) + ".jpg")));
    QStringList others;
    for (int i = 0; i < 30; ++i) others.push_back(Write("note" + std::to_string(i) + ".txt", "x"));
    QStringList dropped;
    for (int i = 0; i < pictures.size(); ++i) {
        dropped.push_back(pictures[i]);
        if (i < others.size()) dropped.push_back(others[i]);
    }
    fakes.alerts.shown.clear();

    ASSERT_TRUE(BmPerformDragOperation(Files(dropped).get(), controller));
    EXPECT_EQ(document->GetTabCount(), 2) << "the first at once";
    qsizetype tabsMeanwhile = -1;
    KitPostToMainThread([&] { tabsMeanwhile = document->GetTabCount(); });
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    EXPECT_GE(tabsMeanwhile, 2);
    EXPECT_LT(tabsMeanwhile, most);
    EXPECT_EQ(BfDocumentManager::Get()->GetSummaryCount(), unsigned(most));
    EXPECT_EQ(document->GetTabCount(), most);
    clock.Advance(0);
    ASSERT_EQ(fakes.alerts.shown.size(), 2u);
    QStringList told;
    for (const KitAlert& alert : fakes.alerts.shown)
        told.push_back(alert.informative.isEmpty() ? alert.message : alert.informative);
    const std::string all = told.join(QStringLiteral("|")).toStdString();
    // The picture open before and the first most - 1 dropped: the other five are passed over.
    EXPECT_TRUE(told.contains(BmNotOpenedMessage(pictures.mid(most - 1), BmApplication::kMostOpenPictures))) << all;
    EXPECT_TRUE(told.contains(BmUnsupportedFilesMessage(others))) << all;
    EXPECT_EQ(Shown(), pictures[0]);
    // Its tab is on screen, not scrolled away behind the last ones opened.
    auto* strip = dynamic_cast<BmTabView*>(controller->GetTabView());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetSelectionByIndex(), 1);
    strip->FinishSlide();
    EXPECT_LE(strip->TopIndex(), 1);
}

}  // namespace
