#include "ui/shell/BmWindowController.h"

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "browser/folder/BcFolderViewController.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/controller/BfDocumentController.h"
#include "document/controller/BfPixelInformation.h"
#include "document/info/BfImageInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "document/view/BfViewDocumentControlAdapter.h"
#include "document/view/BfViewFrame.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpRegistry.h"
#include "platform/files/XpPath.h"
#include "ui/browser/FloatMessageView.h"
#include "ui/browser/LightboxView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/BmMainSplitView.h"
#include "ui/edit/BmTabSlipView.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/BmTabView.h"
#include "ui/edit/palettes/NavigatorPalette.h"
#include "ui/edit/trimming/TrimmingAndInclinationView.h"
#include "ui/edit/versions/BmVersionPanelView.h"
#include "ui/edit/versions/DevParameterPoolPalettePanel.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitKeys.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitNotificationCenter.h"
#include "ui/kit/KitPlug.h"
#include "ui/kit/KitServices.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmBrowserContainer.h"
#include "ui/shell/BmCommandRouting.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmLightboxParamDialog.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmTabStrip.h"
#include "ui/shell/BmToolbars.h"
#include "ui/core/BmView.h"
#include "ui/shell/BmViewModes.h"
#include "ui/core/MainImageView.h"
#include "ui/shell/BmWindowDrops.h"
#include "ui/kit/KitPaths.h"

namespace {

// Held through the loading of a mode's content; the switch back to the
// previous mode from inside a load takes it again on the same thread.
std::recursive_mutex g_viewModeLock;

// The window's preferences, beside the user's defaults.
constexpr const char* kPreferencesKey = "UserDefaults";
constexpr const char* kFrameKeys[] = {"windowOriginX", "windowOriginY", "windowSizeW", "windowSizeH"};
constexpr const char* kWindowTypeKey = "windowType";
// The preview's overlays changed (a lightbox notification).
constexpr int32_t kLightboxOverlaysChanged = 24013;

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

BmStoredFrame ReadStoredFrame()
{
    float values[4] = {0, 0, 0, 0};
    if (XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead)) {
        for (int i = 0; i < 4; ++i) {
            const XpStringT<char> text = store->GetString(kFrameKeys[i], XpStringT<char>());
            if (!text.IsEmpty()) values[i] = std::strtof(text.GetBuffer(), nullptr);
        }
        XpRegistry::Close(store);
    }
    return {values[0], values[1], values[2], values[3]};
}

void WriteStoredFrame(const QRect& frame)
{
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!store) return;
    const int values[4] = {frame.x(), frame.y(), frame.width(), frame.height()};
    for (int i = 0; i < 4; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(values[i]));
        store->SetString(kFrameKeys[i], text);
    }
    XpRegistry::Close(store);  // durable from here
}

int32_t ReadWindowType()
{
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead);
    const int32_t type = store ? store->GetInt(kWindowTypeKey, 0) : 0;
    XpRegistry::Close(store);
    return type;
}

QRect VisibleFrame()
{
    const std::vector<KitScreen> screens = KitScreens();
    return screens.empty() ? QRect(0, 0, kBmMinimumWindowWidth, kBmMinimumWindowHeight) : screens.front().available;
}

// The main window: the view area over the status line. The view area holds
// the browser container and the edit content; the edit content holds the
// file tabs over the two image panes, beside the side panel with the palette
// stack and the version panel.
QWidget* BuildMyDocument(QObject* owner)
{
    auto* controller = dynamic_cast<BmWindowController*>(owner);
    if (!controller) return nullptr;
    auto* window = new QMainWindow();
    window->setWindowTitle(Text("Strings/ApplicationName"));
    auto* central = new QWidget(window);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* viewArea = new QWidget(central);
    viewArea->setObjectName(QStringLiteral("viewArea"));
    auto* areaLayout = new QVBoxLayout(viewArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    QWidget* container = KitBuild("LightboxViewController", controller);
    if (!container) container = new QWidget();
    container->setParent(viewArea);
    container->setObjectName(QStringLiteral("lightboxView"));
    areaLayout->addWidget(container);
    // The rating and label message floats over the browser, outside the layout.
    if (auto* message = dynamic_cast<FloatMessageView*>(KitBuild("FloatMessageNew", viewArea))) {
        message->setObjectName(QStringLiteral("floatMessage"));
        message->setLightboxFrameSource([container] { return container->geometry(); });
        if (auto* browser = dynamic_cast<LightboxViewController*>(container))
            message->setFolderWidthSource([browser] { return browser->getFolderViewWidth(); });
        message->hide();
    }

    auto* edit = new QWidget(viewArea);
    edit->setObjectName(QStringLiteral("editView"));
    auto* editLayout = new QHBoxLayout(edit);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->setSpacing(0);
    auto* panes = new QWidget(edit);
    auto* paneLayout = new QVBoxLayout(panes);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    auto* tabs = new BmTabBar(panes);
    // The image area: the controller places the panes in it (one, or two
    // side by side, each reaching under its neighbour).
    auto* split = new QWidget(panes);
    split->setObjectName(QStringLiteral("mainSplitView"));
    // The panes' ground, also while no picture is shown.
    split->setAutoFillBackground(true);
    QPalette ground = split->palette();
    ground.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    split->setPalette(ground);
    QWidget* mainPane = new MainImageView(split);
    mainPane->setObjectName(QStringLiteral("imageViewMain"));
    QWidget* subPane = new SubImageView(split);
    subPane->setObjectName(QStringLiteral("imageViewSub"));
    paneLayout->addWidget(tabs);
    paneLayout->addWidget(split, 1);
    const BmEditSideBar sideBar = BmBuildEditSideBar(edit);
    QWidget* side = sideBar.side;
    QWidget* palettes = sideBar.scroll;
    BmEditPanelView* stack = sideBar.stack;
    QWidget* versions = sideBar.versions;
    editLayout->addWidget(panes, 1);
    editLayout->addWidget(side);
    areaLayout->addWidget(edit);

    // The status line of the edit window, under the panes.
    auto* status = new QStackedWidget(panes);
    status->setObjectName(QStringLiteral("tabProgress"));
    status->setFixedHeight(22);
    auto* fields = new QWidget(status);
    auto* fieldLayout = new QHBoxLayout(fields);
    fieldLayout->setContentsMargins(6, 0, 6, 0);
    auto* colourSpace = new QLabel(fields);
    colourSpace->setObjectName(QStringLiteral("staticColorSpace"));
    colourSpace->setMinimumWidth(180);
    auto* pixels = new QLabel(fields);
    pixels->setObjectName(QStringLiteral("staticPixelInformation"));
    fieldLayout->addWidget(colourSpace);
    fieldLayout->addWidget(pixels, 1);
    auto* progress = new QProgressBar(status);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    status->addWidget(fields);
    status->addWidget(progress);
    paneLayout->addWidget(status);

    column->addWidget(viewArea, 1);
    window->setCentralWidget(central);

    controller->m_window = window;
    controller->m_ViewArea = viewArea;
    controller->m_LbView = container;
    controller->m_editView = edit;
    controller->m_tabStripView = tabs;
    controller->m_tabBar = tabs;
    controller->m_MainSplitView = split;
    controller->m_imageViewMain = mainPane;
    controller->m_imageViewSub = subPane;
    controller->m_SidePanelView = side;
    controller->m_EditPanelView = palettes;
    controller->m_editPanel = stack;
    controller->m_VersionPanelView = versions;
    controller->m_tabProgress = status;
    controller->m_staticColorSpace = colourSpace;
    controller->m_staticPixelInformation = pixels;
    controller->m_progress = progress;
    return window;
}

const bool g_builderRegistered = KitRegisterBuilder("MyDocument", BuildMyDocument);

BcLbViewController* Lightbox() { return dynamic_cast<BcLbViewController*>(BfGetLbViewController()); }
BcFolderViewController* Folders() { return dynamic_cast<BcFolderViewController*>(BfGetFolderViewController()); }

void Perform(const char* action, int tag = 0)
{
    if (BmApplication* application = BmApp()) (void)application->Commands().Perform(KitCommand{action, tag, nullptr});
}

// What the palette stack asks of the window: the side bar's placement and
// whether the palettes are hidden.
class PanelHost final : public BmEditPanelHost {
public:
    explicit PanelHost(BmWindowController* controller) : m_controller(controller) {}
    bool HiddenPalettesStatus() const override { return m_controller->HiddenPalettesStatus(); }
    int WindowType() const override { return m_controller->SidebarType(); }
    void ResetInformationStatus() override { m_controller->ResetInformationStatus(); }

private:
    BmWindowController* m_controller;
};

}  // namespace

BmWindowController::BmWindowController(BmEditDocument* document)
    : m_document(document), m_panelHost(std::make_unique<PanelHost>(this))
{
    KitCheckMainThread("BmWindowController");
    (void)g_builderRegistered;
    m_pViewFrame = new BfViewFrame();
    // The image and navigator views reach the document controller through it.
    if (!BfGetViewDocumentControl()) m_viewControl = std::make_unique<BfViewDocumentControlAdapter>();
    if (BfIsApplicationCreated()) {
        BfNotificationManager* notifications = BfGetNotificationManager();
        for (const int32_t type : {bfNotificationTypeInternal, bfNotificationTypeProgress, bfNotificationTypeLightbox})
            notifications->AddObserver(m_pViewFrame, type);
    }
    KitPlug::Handlers handlers;
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        PostNotification(notification);
    };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_pViewFrame);
    m_invalidFormat = Text("Strings/PixelInformation/Invalid");
    m_viewMode = BfGetDefaultViewMode() == 2 ? 2 : 1;
    // The file tabs' commands (the tab is the sender).
    m_target.On("receiveCloseExTab", [this](const KitCommand& command) {
        if (auto* tab = dynamic_cast<BmTabSlipView*>(command.sender); tab && m_tabBar)
            m_tabBar->Strip()->DeleteTab(tab, true);
    });
    // The side bar and the palettes.
    m_target.On("receiveSidebarRight", [this](const KitCommand&) { SetWindowType(kBmSidebarRight); });
    m_target.On("receiveSidebarLeft", [this](const KitCommand&) { SetWindowType(kBmSidebarLeft); });
    m_target.On("receiveSidebarHide", [this](const KitCommand&) { SetWindowType(kBmSidebarHidden); });
    m_target.On("receivePaletteHidePalettes", [this](const KitCommand&) { ToggleHidePalettes(); });
    m_target.On("receiveResetPalettes", [this](const KitCommand&) { ResetPalettes(); });
    m_target.On("receiveShowHideAllPaletes", [this](const KitCommand&) { UpdatePaleteLigthboxView(); });
    m_target.On("receiveParameterPool", [this](const KitCommand&) { ShowParameterPool(); });
    m_target.On("receivePalette", [this](const KitCommand& command) {
        if (command.tag == 704) ToggleInformationVisible();
        if (command.tag == 702) ToggleNavigationVisible();
    });
    m_target.On("receiveNextImage", [this](const KitCommand&) {
        if (m_tabBar) m_tabBar->Strip()->NextImage();
    });
    m_target.On("receivePrevImage", [this](const KitCommand&) {
        if (m_tabBar) m_tabBar->Strip()->PrevImage();
    });

    m_target.On("receiveEditCropAndInc", [this](const KitCommand&) {
        if (m_document) TrimmingAndInclinationController::RunForDocument(m_document->GetBfDocument());
    });
    m_target.On("receiveChangeViewMode", [this](const KitCommand& command) {
        BcFolderViewController* folders = Folders();
        switch (command.tag) {
        case 202: ChangeViewMode(folders ? folders->GetDefaultMode() : 1, true); break;
        case 9021: ChangeViewMode(3, true); break;
        case 9032: ChangeViewMode(1, true); break;
        case 9033: ChangeViewMode(2, true); break;
        case 90312: if (folders) folders->SetHideFolderPane(!folders->GetHideFolderPane()); break;
        case 90313: if (folders) folders->SetHideThumbnails(!folders->GetHideThumbnails()); break;
        default: break;
        }
        if (IBmBrowserContainer* container = Container()) container->UpdateView();
    });
    // Saving and exporting belong to the document; the File menu's and the
    // toolbar's export (208) goes through the toolbar's rules first.
    m_target.On("saveDocument", [this](const KitCommand&) { if (m_document) m_document->SaveDocument(); });
    m_target.On("saveDocumentAs", [this](const KitCommand&) { if (m_document) m_document->SaveDocumentAs(); });
    m_target.On("saveDocumentTo", [this](const KitCommand&) { if (m_document) m_document->RunExportCommand(); });
    // The export of the File menu and the keyboard; the toolbar's history lists.
    m_target.On("clickMenuItem", [this](const KitCommand& command) {
        if (m_toolbars) m_toolbars->ClickMenuItem(command.tag);
    });
    m_target.On("_executeMultiUndo", [](const KitCommand& command) { BmExecuteMultiStep(false, command.tag); });
    m_target.On("_executeMultiRedo", [](const KitCommand& command) { BmExecuteMultiStep(true, command.tag); });
    // One validator for the window's commands: the side bar's placements
    // are checked, the export follows the toolbar's rules.
    m_target.SetValidator([this](const KitCommand& command, KitValidation& validation) {
        if (command.tag >= 1910 && command.tag <= 1912) validation.checked = m_sidebar.type == command.tag - 1910;
        if (command.action == "clickMenuItem")
            validation.enabled = command.tag == 208 && m_toolbars && m_toolbars->ValidateTag(208);
        // Save, by the menu or its key, as the toolbar's Save: only a picture
        // with edits to save.
        if (command.action == "saveDocument") {
            bool enabled = false, checked = false;
            validation.enabled = m_document && m_document->ValidateCommandUI(nullptr, 206, &enabled, &checked) && enabled;
        }
        // The menu item and the toolbar button of crop and straighten share
        // the toolbar's rule (off for a picture under 200 pixels a side).
        if (command.action == "receiveEditCropAndInc")
            validation.enabled = m_toolbars && m_toolbars->ValidateTag(323);
    });
}

BmWindowController::~BmWindowController()
{
    if (m_window) {
        QApplication::instance()->removeEventFilter(this);
        m_window->removeEventFilter(this);
    }
    m_plug.reset();
    m_pViewFrame->DetachAndRelease();
    m_toolbars.reset();
    delete m_window;
}

void BmWindowController::LoadWindow()
{
    if (m_window) return;
    if (!KitBuild("MyDocument", this) || !m_window) {
        std::fprintf(stderr, "tavrin: the main window could not be built\n");
        return;
    }
    WindowDidLoad();
}

void BmWindowController::WindowDidLoad()
{
    if (m_tabBar) {
        BmTabView::Hooks hooks;
        hooks.read = [this](const QString& path) { return m_document && m_document->ReadFromFileLocal(path, QString()); };
        hooks.redraw = [this] { m_editView->update(); };
        hooks.changeViewMode = [this](int32_t mode) { ChangeViewMode(mode, true); };
        // The picture in view is the document's, which a Save writes.
        hooks.shown = [this] {
            const XpSharedPtr<BfDocument> shown = m_document ? m_document->GetBfDocument() : XpSharedPtr<BfDocument>();
            return shown ? KitPathFromXp(shown->GetDocumentPath()) : QString();
        };
        m_tabBar->Strip()->SetHooks(std::move(hooks));
    }
    // The document attaches its (first) picture before anything else.
    Initialize(m_document ? m_document->GetBfDocumentPtr() : nullptr);
    // The preview shows its raw file's stored settings in a window of its own.
    if (auto* browser = dynamic_cast<LightboxViewController*>(m_LbView)) {
        m_lbParamDialog = std::make_unique<BmLightboxParamDialog>();
        m_lbParamDialog->Attach(browser->getLightboxView());
    }
    // Files dropped in the edit mode open in tabs.
    m_window->setAcceptDrops(true);
    // The application-wide filter sees the window's own events too; one
    // installed on the window as well would run each of them twice (a key
    // pressed with nothing focused zoomed two steps).
    QApplication::instance()->installEventFilter(this);

    const QRect visible = VisibleFrame();
    m_window->setMinimumSize(BmMinimumWindowSize(visible));
    // The origin is the frame's, the size the window's own.
    const QRect frame = BmWindowFrameFor(ReadStoredFrame(), visible);
    m_window->move(frame.topLeft());
    m_window->resize(frame.size());

    BmApplication* application = BmApp();
    if (application && application->DocumentController()) {
        BcFolderViewController* folders = Folders();
        m_viewMode = application->DocumentController()->IsOpenFileFromURL() ? 3
                     : folders                                            ? folders->GetDefaultMode()
                                                                          : m_viewMode;
        BfChangeViewMode(m_viewMode);
    }
    const bool edit = BmGetViewMode(m_viewMode).content == BmViewMode::Content::Edit;
    m_editView->setVisible(edit);
    m_LbView->setVisible(!edit);
    if (application) application->ChangeMenuForMode(m_viewMode);
    m_toolbarIdentifier = BmGetViewMode(m_viewMode).toolbarIdentifier;
    BmToolbarController::Hooks toolbarHooks;
    toolbarHooks.changeViewMode = [this](int32_t mode, bool open) { ChangeViewMode(mode, open); };
    toolbarHooks.tabCount = [this] { return m_document ? m_document->GetTabCount() : 0; };
    toolbarHooks.browserKeyDown = [this](int code) {
        if (IBmBrowserContainer* container = Container()) container->ReceiveKeyDown(code);
    };
    toolbarHooks.hasDocument = [this] { return m_document && m_document->GetBfDocument(); };
    toolbarHooks.paletteStatus = [this](int tag) { return tag == 704 ? InformationStatus() : HiddenPalettesStatus(); };
    m_toolbars = std::make_unique<BmToolbarController>(m_window, std::move(toolbarHooks));
    m_toolbars->MakeToolbar(m_viewMode);
    if (IBmBrowserContainer* container = Container()) {
        container->Initialize();
        container->SetWindowHandlers([this](int32_t mode) { ChangeViewMode(mode, true); },
                                     [this](int32_t code) { ReceiveKeyDown(code); });
    }
    if (m_editPanel) {
        m_editPanel->SetHost(m_panelHost.get());
        m_editPanel->Initialize();
        m_editPanel->Enable(false, 0);
    }
    if (BmVersionPanelView* versions = VersionPanel()) {
        if (DevVersionPaletteView* palette = versions->palette())
            palette->SetWindowHooks(
                [this](bool asShot) {
                    if (m_editPanel) m_editPanel->SetHiddenByAsShot(asShot);
                },
                [this] {
                    if (m_editPanel) m_editPanel->UpdatePalettes();
                });
        versions->Initialize();
        versions->Enable(false, 0);
        if (auto* split = dynamic_cast<BmMainSplitView*>(versions->parentWidget())) split->Initialize();
    }
}

void BmWindowController::Initialize(XpSharedPtr<BfDocument>* document)
{
    const XpSharedPtr<BfDocument> shown = document ? *document : XpSharedPtr<BfDocument>();
    m_pViewFrame->SetDocument(shown);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_tabProgress->setCurrentIndex(0);
    ShowColorSpace(shown);
    if (BfIsApplicationCreated())
        if (BfDisplayCmm* cmm = BfGetApplication()->GetDisplayCmm()) cmm->PrepareMonitorTransform();
    m_sidebar = BmSidebarState::FromStored(ReadWindowType());
    PlaceSidePanel();
    // The panes show once a picture is there.
    InitializeImageViews(document);
    m_imageViewMain->hide();
    m_imageViewSub->hide();
    m_showNavigator = true;
    InitializeContextMenu();
}

void BmWindowController::InitializeContextMenu()
{
    BmApplication* application = BmApp();
    if (m_contextMenu || !application) return;
    m_contextMenu = new QMenu(m_window);
    KitFillMenu(m_contextMenu, BmMakeImageContextMenu().items, &application->Commands());
}

void BmWindowController::InitializeImageViews(XpSharedPtr<BfDocument>* document)
{
    auto* main = dynamic_cast<MainImageView*>(m_imageViewMain);
    auto* sub = dynamic_cast<MainImageView*>(m_imageViewSub);
    if (!main || !sub) return;
    main->view()->SetMainFlag();
    main->view()->Initialize(document);
    sub->view()->Initialize(document);
    DevRegisterNavigatorPaletteBuilder();
    m_navigatorPanel = dynamic_cast<BmNavigatorPanel*>(KitBuild("NavigatorPanel", this));
    if (!m_navigatorPanel) return;
    m_navigatorPanel->navigator()->Initialize(nullptr, static_cast<BfViewDevelopment*>(nullptr));
    m_navigatorPanel->navigator()->m_NavView->SetImageView(main->view());
    main->view()->SetNavigatorView(m_navigatorPanel->navigator()->m_NavView);
    main->SetCornerPanel(m_navigatorPanel);
    m_navigatorPanel->SetShowStatus(false);
}

void BmWindowController::ReInitialize(const XpSharedPtr<BfDocument>& document)
{
    m_pViewFrame->SetDocument(document);
    // The last readout belongs to the picture that went; the next pointer
    // move over this one writes its own.
    if (m_staticPixelInformation) m_staticPixelInformation->setText(m_invalidFormat);
    // The palette stack refills for the shown picture's type.
    if (m_editPanel) {
        const int32_t type = document ? document->GetDocumentType() : 0;
        m_editPanel->Enable(type != 0, type);
        if (type != 0) m_editPanel->Reinitialize(type);
    }
    if (BmVersionPanelView* versions = VersionPanel()) {
        const int32_t type = document ? document->GetDocumentType() : 0;
        versions->Enable(type != 0, type);
        versions->Reinitialize();
    }
    // The second pane shows while the shown picture is in two panes (a tab
    // switch may bring one back that still is).
    const bool twoPanes = document && document->GetViewSettings() && document->GetViewSettings()->IsTwoPane();
    if (document) {
        ShowColorSpace(document);
        m_imageViewMain->show();
    } else {
        m_imageViewMain->hide();
        m_imageViewSub->hide();
        m_tabProgress->setCurrentIndex(0);
    }
    for (QWidget* pane : {m_imageViewMain, m_imageViewSub})
        if (auto* host = dynamic_cast<MainImageView*>(pane)) host->view()->ReInitialize(document);
    if (document) SplitImageViews(!twoPanes);
    if (m_navigatorPanel) m_navigatorPanel->navigator()->UpdateControls();
    // The switch to another tab has ended: typed palette values count again.
    g_bmTabSwitchPending = false;
    // The tab of the picture now in view is the selected one.
    if (m_tabBar) m_tabBar->Strip()->ShowSelection();
    if (m_toolbars) m_toolbars->ScheduleValidation();
}

void BmWindowController::ClearClosedDocumentPanels()
{
    if (m_editPanel) {
        m_editPanel->Enable(false, 0);
        m_editPanel->Reinitialize(0);
    }
    if (BmVersionPanelView* versions = VersionPanel()) {
        versions->Enable(false, 0);
        versions->Reinitialize(nullptr);
    }
    if (m_staticPixelInformation) m_staticPixelInformation->setText(m_invalidFormat);
    // Nor does its picture stay drawn behind a question that comes before
    // the next one is read: the panes let go of it until that one is shown.
    m_imageViewMain->hide();
    m_imageViewSub->hide();
    for (QWidget* pane : {m_imageViewMain, m_imageViewSub})
        if (auto* host = dynamic_cast<MainImageView*>(pane)) host->view()->ReInitialize(XpSharedPtr<BfDocument>());
}

BmVersionPanelView* BmWindowController::VersionPanel() const
{
    return dynamic_cast<BmVersionPanelView*>(m_VersionPanelView);
}

IBmTabStrip* BmWindowController::GetTabView() const { return m_tabBar ? m_tabBar->Strip() : nullptr; }

const char* BmWindowController::GetToolbar() const { return m_toolbarIdentifier; }

bool BmWindowController::ToolbarVisible() const { return m_toolbars && m_toolbars->ToolbarVisible(); }

void BmWindowController::ToggleSetVisible()
{
    if (m_toolbars) m_toolbars->ToggleSetVisible();
}

IBmBrowserContainer* BmWindowController::Container() const { return dynamic_cast<IBmBrowserContainer*>(m_LbView); }

void BmWindowController::ChangeViewMode(int32_t mode, bool open)
{
    KitCheckMainThread("BmWindowController::ChangeViewMode");
    if (!m_window) return;
    const int32_t oldMode = BfGetViewMode();
    BfApplication* application = BfGetApplication();
    if (oldMode != mode) BfChangeViewMode(mode);
    if (application && application->IsQuitting()) return;
    if (oldMode == 2) {
        if (BcLbViewController* lightbox = Lightbox())
            if (const XpSharedPtr<BcLbDocument> active = lightbox->GetActiveDoc()) lightbox->CloseDocument(active);
    }
    if (BmApplication* shell = BmApp()) shell->ChangeMenuForMode(mode);
    if (oldMode != mode) {
        m_toolbarIdentifier = BmGetViewMode(mode).toolbarIdentifier;
        if (m_toolbars) m_toolbars->MakeToolbar(mode);
    }
    if (IBmBrowserContainer* container = Container()) container->UpdateView();
    m_ViewArea->update();
    if (oldMode == 3) {
        if (BfEditViewCacheManager* cache = application ? application->GetEditViewCacheManager() : nullptr) cache->Clear();
        SynchronizeFolders();
    }
    LoadViewModeOnThread(oldMode, mode, open);
}

void BmWindowController::LoadViewModeOnThread(int32_t oldMode, int32_t newMode, bool open)
{
    const std::lock_guard<std::recursive_mutex> lock(g_viewModeLock);
    if (newMode == 3) {
        m_editView->show();
        m_LbView->hide();
        if (open) OpenSelectedItems();
        // Back from the browser: the palettes come back as they were.
        if (m_editModeLoaded && oldMode != 3) ToggleHidePalettes();
        m_editModeLoaded = true;
        // Nothing to edit: back where the user came from.
        BfDocumentManager* manager = BfDocumentManager::Get();
        if (oldMode != 3 && (!manager || manager->GetSummaryCount() == 0)) ChangeViewMode(oldMode, open);
        return;
    }
    m_LbView->show();
    m_editView->hide();
    // The palettes go with the edit mode.
    if (oldMode == 3) ToggleHidePalettes();
    if (newMode == 2) m_LbView->repaint();
}

void BmWindowController::OpenSelectedItems()
{
    auto* browser = dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser());
    if (!browser || !m_document) return;
    QStringList paths;
    QString current;
    for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItems()) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (!item) continue;
        const QString path = KitPathFromXp(item->GetPath());
        paths.push_back(path);
        if (item->IsCurrent()) current = path;
    }
    if (paths.isEmpty()) return;
    // Then the current item's picture is shown, else the newest tab's that
    // this open made, else the one in view stays.
    const int before = GetTabView() ? GetTabView()->GetTabCount() : 0;
    OpenInTabs(paths, {}, [current, before](IBmTabStrip* tabs) {
        if (current.isEmpty() || !tabs->ChangeSelectionByPath(KitXpPath(current), true)) {
            const int count = tabs->GetTabCount();
            tabs->ChangeSelectionByIndex(count > before ? count - 1 : tabs->GetSelectionByIndex(), true);
        }
        tabs->ShowSelectedTab();
    });
}

void BmWindowController::OpenInTabs(const QStringList& paths, const QStringList& refused,
                                    std::function<void(IBmTabStrip*)> then)
{
    BmApplication* application = BmApp();
    if (!application) return;
    // The way the desktop's requests open, so that thousands of files
    // neither hold the window nor keep as many tabs: the first at once, one
    // a turn, at most the application's cap. Once the edit mode has been
    // left, the rest is not opened.
    const QPointer<BmWindowController> self(this);
    const auto unsupported = std::make_shared<QStringList>(refused);
    application->OpenInTabs(
        paths,
        [self, unsupported](const QString& path) {
            if (!self || !self->m_document || BfGetViewMode() != 3) return false;
            if (!BcIsSupportedImageFile(KitXpPath(path))) {
                unsupported->push_back(path);
                return false;
            }
            BfDocumentController::SetReplaceCurrentDocument(false);
            (void)self->m_document->ReadFromFileLocal(path, QString());
            BfDocumentController::SetReplaceCurrentDocument(true);
            return true;
        },
        [self, unsupported, then = std::move(then)] {
            // Named in one message, once this open has finished, as the user
            // would see it: never from inside a drop.
            if (!unsupported->isEmpty())
                KitGetClock().Schedule(0, [files = *unsupported] { BmShowUnsupportedFilesAlert(files); });
            IBmTabStrip* tabs = self && BfGetViewMode() == 3 ? self->GetTabView() : nullptr;
            if (tabs && then) then(tabs);
        });
}

void BmWindowController::SynchronizeFolders()
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    BcFolderViewController* folders = Folders();
    const XpSharedPtr<BfDocument> current = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    if (!current || !folders) return;
    // Folders compare as canonical paths (the file systems here tell letter
    // case apart): the browser's folder is named without a closing '/'.
    const QString folder = KitAbsolutePath(KitPathFromXp(XpGetDirectoryPath(current->GetDocumentPath())));
    const QString browsed = KitPathFromXp(folders->GetCurrentFolder());
    if (folder.isEmpty() || QDir::cleanPath(browsed) == QDir::cleanPath(folder)) return;
    // A folder renamed or moved meanwhile is followed by the browser where
    // it is now; its old path is no folder to go back to.
    if (!QFileInfo(folder).isDir()) return;
    const XpStringT<char> editFolder = KitXpPath(folder);
    (void)folders->SetCurrentFolder(editFolder);
    if (IBmBrowserContainer* container = Container()) container->ExpandFolder(editFolder);
}

void BmWindowController::BackToViewmodeFromEdit()
{
    const std::lock_guard<std::recursive_mutex> lock(g_viewModeLock);
    BfChangeViewMode(1);
    SynchronizeFolders();
    if (IBmBrowserContainer* container = Container()) container->UpdateView();
    m_editView->hide();
    m_LbView->show();
    if (BmApplication* application = BmApp()) {
        application->MakeLightboxmenu();
        application->ChangeMenuForMode(1);
    }
    m_toolbarIdentifier = BmGetViewMode(1).toolbarIdentifier;
    if (m_toolbars) m_toolbars->MakeToolbar(1);
    m_ViewArea->update();
}

void BmWindowController::ReceiveKeyDown(int code)
{
    const bool open = m_document && m_document->GetBfDocument();
    if (BfGetViewMode() != 3) {
        if (code == kBmKeyExport) Perform("receiveFileExport", 208);
        if (code == kBmKeyHelp) Perform("receiveHelp");
        return;
    }
    switch (code) {
    case kBmKeyShiftCommandUp:
    case kBmKeyCommandLeft:
        if (open) Perform("receiveViewZoomOut", 403);
        break;
    case kBmKeyShiftCommandDown:
    case kBmKeyCommandRight:
        if (open) Perform("receiveViewZoomIn", 402);
        break;
    case kBmKeyCommandUp: Perform("receiveViewZoom100", 405); break;
    case kBmKeyCommandDown: Perform("receiveViewZoomFit", 404); break;
    case kBmKeyCommandPeriod: Perform("receiveViewZoomIn", 402); break;
    case kBmKeyCommandComma: Perform("receiveViewZoomOut", 403); break;
    case kBmKeyExport: Perform("clickMenuItem", 208); break;
    case kBmKeyHelp: Perform("receiveHelp"); break;
    case kBmKeyCloseAll:
        if (BmApplication* application = BmApp()) application->Delegate()->ReceiveCloseAllDocuments();
        break;
    default: {
        // The arrows with Option scroll the main pane's picture.
        double vertical = 0, horizontal = 0;
        auto* main = dynamic_cast<MainImageView*>(m_imageViewMain);
        if (open && main && BmOptionArrowOffset(code, &vertical, &horizontal))
            main->view()->OffsetRect(vertical, horizontal);
        break;
    }
    }
}

void BmWindowController::PostNotification(const XpSharedPtr<BfNotification>& notification)
{
    const int32_t code = notification->GetCode();
    // What the toolbar's items may do follows the document and the browser.
    if (m_toolbars) m_toolbars->ScheduleValidation();
    switch (notification->GetType()) {
    case bfNotificationTypeProgress: {
        const auto* progress = dynamic_cast<const BfNotificationProgress*>(notification.get());
        const int value = progress ? progress->GetProgress() : 0;
        BfApplication* application = BfGetApplication();
        if (value == 100) {
            UpdateProgress(-1);
            SplitImageViews();
            if (application) application->SetSaving(false);
        } else if (!application || !application->IsSaving()) {
            UpdateProgress(value);
        }
        break;
    }
    case bfNotificationTypeInternal:
        switch (code) {
        case bfNotificationOperationStarts:
        case bfNotificationDocumentChanged:
        case bfNotificationParametersApplied:
            ShowColorSpace(XpSharedPtr<BfDocument>(notification->GetSender(), XpSharedPtrDetail::tagDynamicCast()));
            break;
        case bfNotificationTwoPaneSwitched:
            if (const auto* data = dynamic_cast<const BfData<bool>*>(notification->GetData().get()))
                SplitImageViews(!data->GetData());  // two-pane display ended: the second pane goes
            break;
        case bfNotificationTwoPaneLayout: SplitImageViews(); break;
        case bfNotificationZoomChanged:
            if (m_toolbars) m_toolbars->UpdateZoomCombo(m_pViewFrame->GetDocument());
            break;
        case bfNotificationPixelInformation: SetPixelInformation(notification); break;
        default: break;
        }
        break;
    case bfNotificationTypeLightbox:
        if (m_toolbars) m_toolbars->ShowLightboxZoom();
        if (code == kLightboxOverlaysChanged) UpdatePaleteLigthboxView();
        break;
    default: break;
    }
}

void BmWindowController::ShowColorSpace(const XpSharedPtr<BfDocument>& document)
{
    const int32_t space = document ? document->GetImageInformation()->GetDisplayColorSpace() : 0;
    m_staticColorSpace->setText(QString::fromUtf8(BfGetColorSpaceDisplayName(space).GetBuffer()));
}

void BmWindowController::UpdateProgress(int value)
{
    if (value >= 0 && m_pViewFrame->GetDocument()) {
        // Shown again here as well: the hide queued at the end of an earlier
        // development may run just before.
        KitPostToMainThread(this, [this, value] {
            m_tabProgress->setCurrentIndex(1);
            m_progress->setValue(value);
        });
        return;
    }
    // The end: the full bar stays until the queued switch back has run. The
    // status line shows one page at a time: showing the bar by itself would
    // leave it drawn over the colour space and pixel fields.
    m_tabProgress->setCurrentIndex(1);
    m_imageViewMain->update();
    m_progress->setValue(100);
    KitPostToMainThread(this, [this] {
        m_tabProgress->setCurrentIndex(0);
        m_imageViewMain->update();
    });
}

void BmWindowController::SetPixelInformation(const XpSharedPtr<BfNotification>& notification)
{
    const auto* pixel = notification ? dynamic_cast<const BfPixelInformation*>(notification->GetData().get()) : nullptr;
    if (!pixel) return;
    if (!pixel->IsValid()) {
        m_staticPixelInformation->setText(m_invalidFormat);
        return;
    }
    const XpPointTemplate<long>& at = pixel->IsShowDoubled() ? pixel->GetDoubledPosition() : pixel->GetImagePosition();
    m_staticPixelInformation->setText(QString::fromUtf8(
        BfFormatMessage("Strings/PixelInformation/Valid", int(pixel->GetRed()), int(pixel->GetGreen()),
                        int(pixel->GetBlue()), int(pixel->GetLuminance()), int(at.x), int(at.y))
            .GetBuffer()));
}

void BmWindowController::SplitImageViews(std::optional<bool> hideSecond)
{
    if (hideSecond) m_imageViewSub->setVisible(!*hideSecond);
    // An area not shown yet has no size of its own; it is laid out when it
    // shows (its resize comes here).
    if (!m_MainSplitView->isVisible()) return;
    const XpSharedPtr<BfDocument> shown = m_pViewFrame->GetDocument();
    const bool twoPanes = shown && shown->GetViewSettings() && shown->GetViewSettings()->IsTwoPane();
    const BmWindowLayout::Panes panes =
        BmWindowLayout::PanesInImageArea(m_MainSplitView->size(), m_sidebar.type, bool(shown), twoPanes,
                                         m_imageViewMain->geometry(), m_imageViewSub->geometry());
    m_imageViewMain->setGeometry(panes.main);
    m_imageViewSub->setGeometry(panes.second);
    if (panes.twoPanes) {
        // The pane at the left reaches under the one at the right.
        (m_sidebar.type == kBmSidebarLeft ? m_imageViewSub : m_imageViewMain)->raise();
        for (QWidget* pane : {m_imageViewMain, m_imageViewSub})
            if (auto* host = dynamic_cast<MainImageView*>(pane)) host->view()->SetCenteredView();
    }
    if (m_navigatorPanel && BfGetViewMode() == 3) m_navigatorPanel->SetShowStatus(m_showNavigator);
}

void BmWindowController::SetWindowType(int32_t placement)
{
    const bool wereHidden = m_sidebar.palettesHidden;
    if (!m_sidebar.SetWindowType(placement)) return;
    if (wereHidden && !m_sidebar.palettesHidden && m_editPanel) m_editPanel->SetHiddenPalettes(false);
    PlaceSidePanel();
    SplitImageViews();
    m_window->update();
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!store) return;
    store->SetInt(kWindowTypeKey, placement);
    XpRegistry::Close(store);  // durable from here
}

void BmWindowController::ToggleHidePalettes()
{
    // A snapshot of the panes would show at the old size.
    if (BfApplication* application = BfIsApplicationCreated() ? BfGetApplication() : nullptr)
        if (BfEditViewCacheManager* cache = application->GetEditViewCacheManager()) cache->Clear();
    m_sidebar.TogglePalettes();
    if (m_editPanel) m_editPanel->SetHiddenPalettes(m_sidebar.palettesHidden);
    PlaceSidePanel();
    SplitImageViews();
    m_window->update();
}

void BmWindowController::PlaceSidePanel()
{
    if (m_sidebar.type < kBmSidebarRight || m_sidebar.type > kBmSidebarHidden) return;
    m_SidePanelView->setVisible(m_sidebar.type != kBmSidebarHidden);
    if (auto* row = qobject_cast<QBoxLayout*>(m_editView->layout())) {
        row->removeWidget(m_SidePanelView);
        row->insertWidget(m_sidebar.type == kBmSidebarLeft ? 0 : -1, m_SidePanelView);
    }
}

void BmWindowController::ResetPalettes()
{
    if (m_editPanel) m_editPanel->ResetPalettes();
}

void BmWindowController::UpdatePalettes()
{
    if (m_editPanel) m_editPanel->UpdatePalettes();
}

void BmWindowController::SetPalettesHiddenByAsShot(bool hidden)
{
    if (m_editPanel) m_editPanel->SetHiddenByAsShot(hidden);
}

bool BmWindowController::InformationStatus() const { return m_editPanel && m_editPanel->InformationStatus(); }

void BmWindowController::ToggleInformationVisible()
{
    if (m_editPanel) m_editPanel->ToggleInformationVisible();
    ResetInformationStatus();
}

DevParameterPoolPalettePanel* BmWindowController::ParameterPool() const { return m_parameterPool; }

void BmWindowController::ShowParameterPool()
{
    if (!m_parameterPool) {
        m_parameterPool = new DevParameterPoolPalettePanel(m_window);
        // The stack's development view follows the shown picture.
        m_parameterPool->Initialize(nullptr, m_editPanel ? m_editPanel->ViewDevelopment() : nullptr);
    } else {
        m_parameterPool->ReloadData();
    }
    m_parameterPool->show();
    m_parameterPool->raise();
}

void BmWindowController::ResetInformationStatus()
{
    if (m_toolbars) m_toolbars->ValidateVisibleItems();
}

void BmWindowController::ToggleNavigationVisible()
{
    m_showNavigator = !m_showNavigator;
    if (m_navigatorPanel && BfGetViewMode() == 3) m_navigatorPanel->SetShowStatus(m_showNavigator);
}

void BmWindowController::UpdatePaleteLigthboxView()
{
    BcLbViewController* lightbox = Lightbox();
    if (!lightbox) return;
    // The preview view (no meta-object of its own: found by its C++ type).
    const LightboxView* preview = nullptr;
    if (m_LbView)
        for (const QWidget* child : m_LbView->findChildren<QWidget*>())
            if ((preview = dynamic_cast<const LightboxView*>(child))) break;
    // Without a picture in the preview its navigator's own answer is only a
    // default; the setting tells then.
    const bool navigator =
        preview && lightbox->GetActiveDoc() ? preview->isShowNavigator() : lightbox->IsShowNavigator();
    const bool on = !(lightbox->IsShowHistogram() || InformationStatus() || navigator || lightbox->CanShowParameters());
    if (m_editPanel) m_editPanel->ShowInformationPalette(on);
    lightbox->SetShowHistogram(on);
    lightbox->SetShowNavigator(on);
    lightbox->SetShowParameters(on);
}

void BmWindowController::WindowWillClose()
{
    if (m_window) WriteStoredFrame(QRect(m_window->pos(), m_window->size()));
}

void BmWindowController::WindowDidResize()
{
    if (BfApplication* application = BfIsApplicationCreated() ? BfGetApplication() : nullptr)
        if (BfEditViewCacheManager* cache = application->GetEditViewCacheManager()) cache->InvalidateAll();
    SplitImageViews();
    m_window->update();
}

void BmWindowController::WindowDidBecomeMain()
{
    if (BfApplication* application = BfIsApplicationCreated() ? BfGetApplication() : nullptr)
        if (BfPriorityThreadGroupManager* groups = application->GetPriorityThreadGroupManager()) groups->ActivateGroup(0);
    if (BmApplication* shell = BmApp()) KitPostToMainThread(this, [shell] { shell->CheckCommandUI(nullptr); });
}

bool BmWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize: WindowDidResize(); break;
        case QEvent::WindowActivate: WindowDidBecomeMain(); break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (BmDraggingEntered(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (BmPerformDragOperation(drop->mimeData(), this)) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        case QEvent::MouseMove:
            // A drag that no view inside took came up to the window.
            if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
                KitPostNotification(ThumbnailView::kMouseDragNoResponder);
            break;
        default: break;
        }
    }
    if (watched == m_MainSplitView && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        SplitImageViews();
    if (event->type() != QEvent::KeyPress || !m_window) return false;
    // Once per key: at the focused widget of this window, else at the window.
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    const bool focusHere = focus && focus->window() == m_window;
    if (!widget || (focusHere ? widget != focus : widget != m_window)) return false;
    auto* press = static_cast<QKeyEvent*>(event);
    const int32_t mode = BfGetViewMode();
    const KitKey pressed = KitTranslateKey(press->key(), press->modifiers());
    if (BmPreRouteKey(this, pressed)) return false;
    BmKeyCommand key = BmStandardKeyCommandFor(pressed, mode, BmTextFieldFocused());
    if (key.code < 0) key = BmKeyCommandFor(pressed, mode);
    if (key.code < 0) return false;
    if (key.code == kBmKeyOpenInEdit) {
        // As a double click on the current thumbnail does.
        Perform("receiveChangeViewMode", 9021);
        return true;
    }
    if (key.code == kBmKeyRefresh)
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager()) statistics->CountViewRefreshKey();
    // The help is the window's in every mode.
    if (mode == 3 || key.code == kBmKeyHelp) {
        ReceiveKeyDown(key.code);
    } else if (IBmBrowserContainer* container = Container()) {
        container->ReceiveKeyDown(key.code);
    } else if (key.code == kBmKeyExport) {
        // The grid passes it on to the window.
        ReceiveKeyDown(key.code);
    }
    return key.deliverOnly;
}
