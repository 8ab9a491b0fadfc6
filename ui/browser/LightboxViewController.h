#pragma once
// The browser side of the main window (view modes 1 and 2): the folder pane
// on the left of the split bar; on the right the thumbnail area (filter bar
// over the grid's scroll view) and the preview area (the picture over the
// information bar). The container lays them out for the view mode and the
// browser window's view switches, routes key codes to its parts and gives
// its parts to each other. The numbers are BrowserWindowRules'.
//
// The main window gets it through KitBuild("LightboxViewController", owner),
// which shows the application's thumbnail browser and lightbox controller.
// Main thread.

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "ui/core/BmBrowserContainer.h"

class BcFolderViewController;
class BcLbViewController;
class FilterBarView;
class FolderToolsView;
class FolderView;
class KitCommandChain;
class LightboxInforBar;
class LightboxSpliterBar;
class LightboxView;
class QLabel;
class QMenu;
class ThumbnailView;
struct KitMenuItem;

// The grid's scroll view: it makes the grid, shows both scroll bars always,
// draws the clip view dark grey and titles the grid's context menu.
class ThumbnailBrowserScrollView : public QScrollArea {
public:
    // `browser` not owned (null: the grid makes its own).
    ThumbnailBrowserScrollView(QWidget* parent, CBcThumbnailBrowser* browser);

    // Builds the context menu from its model, titled from the string table,
    // performing through the chain (null: its items do nothing), and hands
    // it to the grid.
    void setContextMenu(const KitMenuItem& menu, const KitCommandChain* chain);
    QMenu* contextMenu() const { return m_contextMenu; }
    ThumbnailView* getThumbnailView() const { return m_browserView; }
    void setFullScreen(bool fullScreen);
    void setLightboxBar(LightboxInforBar* bar);
    CBcThumbnailBrowser* browserController() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // A band across the top, above the grid (which it never covers), with
    // the text the grid gives it; empty: none.
    void ShowBand(const QString& text);
    void PlaceBand();

    ThumbnailView* m_browserView;
    QMenu* m_contextMenu = nullptr;
    QLabel* m_band = nullptr;
};

class LightboxViewController : public QWidget, public IBmBrowserContainer {
public:
    // What the container shows; all not owned and main-thread objects. The
    // browser and the lightbox controller must stay until releaseBrowser.
    struct Model {
        CBcThumbnailBrowser* browser = nullptr;
        BcLbViewController* lightbox = nullptr;
        BcFolderViewController* folders = nullptr;
        const KitMenuItem* contextMenu = nullptr;  // the grid's; null: none
        const KitCommandChain* commands = nullptr;
    };

    explicit LightboxViewController(const Model& model, QWidget* parent = nullptr);
    ~LightboxViewController() override;

    // Once the window is up: the preview takes its pane, the grid its
    // layout and the information bar, the folder tree opens the last
    // folder and the filter bar gets the browser.
    void initialize();
    // Lays the parts out for the view mode and the view switches.
    void updateView();
    // In preview the picture gets the code first, then the grid, then the
    // folder tree; 281 also goes to the preview's delegate.
    void receiveKeyDown(int32_t code);
    // The grid, the preview and the folder tree let go of the browser's
    // model; the container shows nothing from then on. Before the model goes.
    void releaseBrowser();

    LightboxView* getLightboxView() const { return m_lightboxView; }
    FilterBarView* getFilterBar() const { return m_filterBar; }
    ThumbnailBrowserScrollView* getThumbnailView() const { return m_thumnailView; }
    LightboxInforBar* getLightboxInforBar() const { return m_lightboxInforBar; }
    FolderView* getFolderView() const { return m_folderView; }
    FolderToolsView* folderToolsView() const { return m_folderToolsView; }
    void setFolderToolsView(FolderToolsView* view) { m_folderToolsView = view; }
    LightboxSpliterBar* getSplitView() const { return m_splitView; }
    QWidget* getLightboxViewFrame() const { return m_lightboxViewFrame; }
    QWidget* getThumbnailFrameView() const { return m_thumnailFrameView; }
    // The folder pane's width; 0 without a folder pane.
    int getFolderViewWidth() const;
    void UpdateFilterBarType(int32_t type, int32_t value);
    BcItemRefList GetSelectedItems() const;

    // What the main window asks of its browser content.
    void Initialize() override { initialize(); }
    void UpdateView() override { updateView(); }
    void ReceiveKeyDown(int code) override { receiveKeyDown(code); }
    void ExpandFolder(const XpStringT<char>& path) override;
    void SetWindowHandlers(std::function<void(int32_t mode)> changeViewMode,
                           std::function<void(int32_t code)> keyDown) override;

    // Called after every frame change (the grid and the floating message
    // recompute their places).
    void setBoundsChanged(std::function<void()> changed) { m_boundsChanged = std::move(changed); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The folder pane is hidden at 30 points or less, and the switch follows.
    void CheckFolderPane();

    Model m_model;
    LightboxSpliterBar* m_splitView = nullptr;
    QWidget* m_folderPane = nullptr;
    FolderView* m_folderView = nullptr;
    FolderToolsView* m_folderToolsView = nullptr;
    QWidget* m_workingArea = nullptr;
    QWidget* m_thumnailFrameView = nullptr;
    FilterBarView* m_filterBar = nullptr;
    ThumbnailBrowserScrollView* m_thumnailView = nullptr;
    QWidget* m_lightboxViewFrame = nullptr;
    LightboxView* m_lightboxView = nullptr;
    LightboxInforBar* m_lightboxInforBar = nullptr;
    std::function<void()> m_boundsChanged;
    bool m_released = false;
    bool m_checkQueued = false;
};

// Registers the browser window's builders ("LightboxViewController",
// "FloatMessageNew") with the kit; once is enough, again changes nothing.
void BrowserRegisterWindowBuilders();
