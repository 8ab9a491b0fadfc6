#pragma once
// The main window's controller. The window shows the application in one of
// three view modes (1 full thumbnails, 2 preview, 3 edit): the browser
// container in modes 1 and 2, the edit content (file tabs, image panes, side
// panel) in mode 3, each with its menu bar and toolbar. The controller
// switches the modes (opening the browser's selected files when the edit mode
// is entered from the browser), keeps the window's frame in the user's
// preferences, follows the framework's notifications about the shown document
// through its frame view, and handles the window's key commands.
//
// Main thread; the frame view's notifications arrive on delivery threads and
// reach the controller on the main thread.
//
//   BmWindowController controller(&document);  // the frame view, the texts
//   controller.LoadWindow();                   // "MyDocument", the frame, the start mode
//   controller.ChangeViewMode(3, false);

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "document/document/BfDocument.h"
#include "framework/notify/BfNotification.h"
#include "platform/sync/XpSharedPtr.h"
#include "ui/kit/KitMenu.h"
#include "ui/shell/BmWindowLayout.h"

class BfViewDocumentControlAdapter;
class BfViewFrame;
class BmEditPanelHost;
class BmEditPanelView;
class BmEditDocument;
class BmLightboxParamDialog;
class BmToolbarController;
class BmTabBar;
class BmVersionPanelView;
class IBmBrowserContainer;
class IBmTabStrip;
class KitPlug;
class BmNavigatorPanel;
class DevParameterPoolPalettePanel;
class QLabel;
class QMainWindow;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QWidget;

class BmWindowController : public QObject {
public:
    explicit BmWindowController(BmEditDocument* document);
    ~BmWindowController() override;
    BmWindowController(const BmWindowController&) = delete;
    BmWindowController& operator=(const BmWindowController&) = delete;

    // Builds the window ("MyDocument") and sets it up: the document is
    // attached, the frame restored (never under 1100 by 600) and the start
    // mode shown: 3 when the launch opened a file, else the browser's default.
    void LoadWindow();
    QMainWindow* Window() const { return m_window; }

    // The first document (may be empty), then every change of the shown one.
    void Initialize(XpSharedPtr<BfDocument>* document);
    // The shown picture gives way to another before that is read: its
    // palettes, versions and pixel readout are taken down (ReInitialize
    // fills them again).
    void ClearClosedDocumentPanels();
    void ReInitialize(const XpSharedPtr<BfDocument>& document);

    // Switches to the mode; `open` opens the browser's selected files when
    // the edit mode is entered.
    void ChangeViewMode(int32_t mode, bool open);
    // Leaves the edit mode for the full thumbnails.
    void BackToViewmodeFromEdit();
    // A key command code (see BmViewModes.h).
    void ReceiveKeyDown(int code);

    QWidget* GetLightboxView() const { return m_LbView; }
    QWidget* ViewArea() const { return m_ViewArea; }
    QWidget* EditView() const { return m_editView; }
    IBmTabStrip* GetTabView() const;
    // The version panel under the palette stack; null without one.
    BmVersionPanelView* VersionPanel() const;
    // The identifier of the toolbar the current mode shows.
    const char* GetToolbar() const;
    // The toolbars' side of the window (see BmToolbars.h).
    BmToolbarController* Toolbars() const { return m_toolbars.get(); }
    // Whether the current mode's toolbar shows; shows or hides it.
    bool ToolbarVisible() const;
    void ToggleSetVisible();
    const QLabel* ColorSpaceField() const { return m_staticColorSpace; }
    const QProgressBar* ProgressBar() const { return m_progress; }
    // The image's context menu (made when the window is set up).
    QMenu* ContextMenu() const { return m_contextMenu; }
    int32_t SidebarType() const { return m_sidebar.type; }
    // The side bar's placement chosen by the user (0 right, 1 left, 2
    // hidden), stored as "windowType"; the same placement again does nothing.
    void SetWindowType(int32_t placement);
    // Hides or shows the palettes and the side bar with them (not stored).
    void ToggleHidePalettes();
    bool HiddenPalettesStatus() const { return m_sidebar.palettesHidden; }
    // What the palette menu and the toolbar ask of the side bar.
    void ResetPalettes();
    void UpdatePalettes();
    void SetPalettesHiddenByAsShot(bool hidden);
    bool InformationStatus() const;
    // Toggles the information palette, then shows its state on the toolbar.
    void ToggleInformationVisible();
    // The toolbar's information button shows whether the palette is visible.
    void ResetInformationStatus();
    // Shows the parameter pool palette (made on first use) in front.
    void ShowParameterPool();
    DevParameterPoolPalettePanel* ParameterPool() const;
    bool NavigationStatus() const { return m_showNavigator; }
    // Flips whether the navigator is wanted; in the edit mode the navigator
    // panel follows at once.
    void ToggleNavigationVisible();
    // The preview's overlays (histogram, information palette, navigator,
    // development parameters): all hidden when any shows, else all shown.
    void UpdatePaleteLigthboxView();
    // Opens the files in the edit window, each in a tab of its own, the way
    // the desktop's requests open (BmApplication::OpenInTabs): the first at
    // once, then one a turn, no more than may be open at once (the rest
    // named in one message). The files no reader opens, `refused` among
    // them, are named in one message once all have had their turn; then,
    // unless the edit mode has been left, `then` is given the tab strip.
    void OpenInTabs(const QStringList& paths, const QStringList& refused, std::function<void(IBmTabStrip*)> then);
    // The commands the window carries out (view modes).
    const KitCommandTarget& Target() const { return m_target; }
    // The preview's development-parameter window; null without a preview.
    BmLightboxParamDialog* LightboxParamDialog() const { return m_lbParamDialog.get(); }

    // The development's progress (0 to 100) shows the progress bar; -1 (the
    // end) sets it to 100 and queues going back to the colour-space line.
    void UpdateProgress(int value);
    // The pixel under the pointer (the notification carries a
    // BfPixelInformation).
    void SetPixelInformation(const XpSharedPtr<BfNotification>& notification);

    // Window events.
    void WindowWillClose();
    void WindowDidResize();
    void WindowDidBecomeMain();

    // The outlets the "MyDocument" builder fills.
    QMainWindow* m_window = nullptr;
    QWidget* m_editView = nullptr;
    QWidget* m_ViewArea = nullptr;
    QWidget* m_LbView = nullptr;
    QWidget* m_imageViewMain = nullptr;
    QWidget* m_imageViewSub = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_staticColorSpace = nullptr;
    QLabel* m_staticPixelInformation = nullptr;
    QStackedWidget* m_tabProgress = nullptr;
    QWidget* m_tabStripView = nullptr;
    BmTabBar* m_tabBar = nullptr;  // the file tabs in m_tabStripView
    QWidget* m_MainSplitView = nullptr;  // the image area: the panes are placed in it by measure
    QWidget* m_SidePanelView = nullptr;
    QWidget* m_EditPanelView = nullptr;
    QWidget* m_VersionPanelView = nullptr;
    BmEditPanelView* m_editPanel = nullptr;  // the palette stack inside m_EditPanelView
    BmNavigatorPanel* m_navigatorPanel = nullptr;  // over the main pane's top right corner
    QPointer<DevParameterPoolPalettePanel> m_parameterPool;  // floats over the window once shown
    QMenu* m_contextMenu = nullptr;

private:
    void WindowDidLoad();
    void LoadViewModeOnThread(int32_t oldMode, int32_t newMode, bool open);
    void OpenSelectedItems();
    void SynchronizeFolders();
    void PostNotification(const XpSharedPtr<BfNotification>& notification);
    void ShowColorSpace(const XpSharedPtr<BfDocument>& document);
    // Places the image panes by the side bar and the pane count; a flag
    // first hides (true) or shows (false) the second pane.
    void SplitImageViews(std::optional<bool> hideSecond = std::nullopt);
    // The panes' image views and the navigator, for the first document.
    void InitializeImageViews(XpSharedPtr<BfDocument>* document);
    // The side panel where the placement puts it.
    void PlaceSidePanel();
    void InitializeContextMenu();
    IBmBrowserContainer* Container() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    BmEditDocument* const m_document;
    BfViewFrame* m_pViewFrame = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    std::unique_ptr<BfViewDocumentControlAdapter> m_viewControl;
    std::unique_ptr<BmEditPanelHost> m_panelHost;
    std::unique_ptr<BmToolbarController> m_toolbars;
    std::unique_ptr<BmLightboxParamDialog> m_lbParamDialog;
    KitCommandTarget m_target;
    QString m_invalidFormat;
    int32_t m_viewMode = 1;
    BmSidebarState m_sidebar;
    bool m_showNavigator = false;
    bool m_editModeLoaded = false;
    const char* m_toolbarIdentifier = "";
};
