/*
 * Builds the browser side of the main window and keeps its folder pane, thumbnail area and preview
 * area in step with the view mode. The constructor makes and connects the widgets, initialize
 * hands them the model, and updateView then does the placing. Resizes of the two panes come back
 * through eventFilter, which queues CheckFolderPane or updateView for the next turn of the event
 * loop. releaseBrowser ends the use of the model: m_released then stops initialize, key codes and
 * calls into the grid's controller, while resizing still lays the widgets out.
 */
#include "ui/browser/LightboxViewController.h"

#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <syslog.h>

#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcRateLabelController.h"
#include "browser/lightbox/BcLbViewController.h"
#include "framework/app/BfApplication.h"
#include "ui/browser/BrowserWindowRules.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/FloatMessageView.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxInforBar.h"
#include "ui/browser/LightboxSpliterBar.h"
#include "ui/browser/LightboxView.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitScrollers.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmMenus.h"

namespace rules = BrowserWindowRules;

namespace {

// Mode 1 stands in until the application exists, so a layout can run that early.
int32_t ViewMode() { return BfIsApplicationCreated() ? BfGetViewMode() : 1; }

}  // namespace

// ---------------------------------------------------------------------------
// The grid's scroll view

ThumbnailBrowserScrollView::ThumbnailBrowserScrollView(QWidget* parent, CBcThumbnailBrowser* browser)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The grid keeps the size it is given instead of being fitted to the viewport, which is what
    // lets it be larger than the view and scroll.
    setWidgetResizable(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    KitUseFlatScrollers(this);
    QPalette clip = viewport()->palette();
    clip.setColor(QPalette::Window, QColor(64, 64, 64));
    viewport()->setPalette(clip);
    viewport()->setAutoFillBackground(true);
    m_browserView = new ThumbnailView(nullptr, browser);
    // The scroll area becomes the grid's parent here, which is why the grid is made without one
    // above.
    setWidget(m_browserView);
    m_browserView->setBand([this](const QString& text) { ShowBand(text); });
}

// The label is made on the first text and reused after that. An empty text hides it but keeps it
// for the next time.
void ThumbnailBrowserScrollView::ShowBand(const QString& text)
{
    if (text.isEmpty()) {
        if (m_band) m_band->hide();
        // Gives the strip the band took back to the grid.
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    if (!m_band) {
        m_band = new QLabel(this);
        m_band->setWordWrap(true);
        m_band->setFont(BrowserFont(12));
        m_band->setContentsMargins(10, 5, 10, 5);
        m_band->setAutoFillBackground(true);
        QPalette colours = m_band->palette();
        colours.setColor(QPalette::Window, QColor(150, 40, 30));
        colours.setColor(QPalette::WindowText, Qt::white);
        m_band->setPalette(colours);
    }
    m_band->setText(text);
    // Shown before it is placed, because PlaceBand returns at once for a hidden band.
    m_band->show();
    PlaceBand();
}

void ThumbnailBrowserScrollView::PlaceBand()
{
    // isHidden asks whether the band itself was hidden, not whether it is on screen, so a band
    // shown before its window is up still gets its place.
    if (!m_band || m_band->isHidden()) return;
    // The grid's view starts below it: it holds the whole width, and as many
    // lines as the text takes there.
    const int height = m_band->heightForWidth(width());
    // A band 40 high moves the top of the viewport down by 40. The margin resizes the viewport,
    // which may lead back here through resizeEvent; the height depends on the outer width and the
    // text, so the second pass finds the same margin and it ends there.
    setViewportMargins(0, height, 0, 0);
    m_band->setGeometry(0, 0, width(), height);
    m_band->raise();
}

void ThumbnailBrowserScrollView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // A new width can wrap the text into more or fewer lines, so the band is measured again after
    // the base class has laid out the viewport.
    PlaceBand();
}

void ThumbnailBrowserScrollView::setContextMenu(const KitMenuItem& menu, const KitCommandChain* chain)
{
    // A second call replaces the first menu; on the first call the pointer is null and the delete
    // does nothing. The grid must be given the new menu below, since its old one is gone.
    delete m_contextMenu;
    m_contextMenu = new QMenu(this);
    KitFillMenu(m_contextMenu, menu.items, chain);
    // Its camera-model and lens submenus list the folder browsed.
    if (QAction* filters = KitFindActionByTag(m_contextMenu->actions(), kBmTagFilterMenu))
        BmFillFilterNameMenusOnOpen(filters->menu(), chain);
    m_browserView->setContextMenu(m_contextMenu);
}

void ThumbnailBrowserScrollView::setFullScreen(bool fullScreen) { m_browserView->setFullScreen(fullScreen); }

void ThumbnailBrowserScrollView::setLightboxBar(LightboxInforBar* bar) { m_browserView->setLightboxBar(bar); }

CBcThumbnailBrowser* ThumbnailBrowserScrollView::browserController() const
{
    return m_browserView->browserController();
}

// ---------------------------------------------------------------------------
// The container

LightboxViewController::LightboxViewController(const Model& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    m_splitView = new LightboxSpliterBar(this);

    m_folderPane = new QWidget;
    auto* folderLayout = new QVBoxLayout(m_folderPane);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(0);
    m_folderToolsView = new FolderToolsView;
    m_folderToolsView->setFixedHeight(FolderToolsView::kHeight);
    m_folderView = new FolderView(model.browser, model.folders);
    folderLayout->addWidget(m_folderToolsView);
    // The stretch of 1 gives the tree the height left under the tools, whose height is fixed.
    folderLayout->addWidget(m_folderView, 1);
    // Moving the divider resizes this pane without resizing the container, so the filter is how
    // the container learns of it.
    m_folderPane->installEventFilter(this);

    m_workingArea = new QWidget;
    m_thumnailFrameView = new QWidget(m_workingArea);
    m_filterBar = new FilterBarView(m_thumnailFrameView);
    m_thumnailView = new ThumbnailBrowserScrollView(m_thumnailFrameView, model.browser);
    m_lightboxViewFrame = new QWidget(m_workingArea);
    m_lightboxView = new LightboxView(m_lightboxViewFrame);
    m_lightboxInforBar = new LightboxInforBar(m_lightboxViewFrame);
    m_lightboxInforBar->setFixedHeight(rules::kBarHeight);
    m_splitView->SetPanes(m_folderPane, m_workingArea);
    m_workingArea->installEventFilter(this);

    if (model.contextMenu) m_thumnailView->setContextMenu(*model.contextMenu, model.commands);
    ThumbnailView* grid = m_thumnailView->getThumbnailView();
    grid->setFilterBar(m_filterBar);
    // The hand on the grid or its bar holds what the grid shows.
    grid->setPointerArea(m_thumnailFrameView);
    m_folderView->setUpdateContainer([this] { updateView(); });
    // The folder tree may ask for this after releaseBrowser, when the grid no longer has a browser
    // to take the current item from, hence the test.
    m_folderView->setScrollToCurrentItem([this] {
        if (!m_released) m_thumnailView->getThumbnailView()->Controller().ScrollToCurrentItem();
    });
}

// Runs while the child widgets still exist, as QWidget deletes them after this body. If the model
// was released earlier, at quit, the call does nothing.
LightboxViewController::~LightboxViewController() { releaseBrowser(); }

void LightboxViewController::initialize()
{
    if (m_released) return;
    m_lightboxView->Initialize(m_model.lightbox, m_model.commands);
    m_thumnailView->setFullScreen(true);
    m_thumnailView->setLightboxBar(m_lightboxInforBar);
    m_folderView->expandLastCurrentFolder();
    m_filterBar->setBrowserController(m_model.browser);
    // Comes last: the layout sends the current path to the preview and refreshes the information
    // bar, both connected just above. It also replaces the full-screen value set above with the
    // one for the present view mode.
    updateView();
}

void LightboxViewController::releaseBrowser()
{
    if (m_released) return;
    // Set before the parts let go, so a callback that arrives during the release already finds the
    // container released.
    m_released = true;
    m_thumnailView->getThumbnailView()->releaseBrowser();
    m_lightboxView->Release();
    m_folderView->releaseBrowser();
    m_filterBar->setBrowserController(nullptr);
    m_lightboxInforBar->setCurrentThumbnailItem({});
    // Clears the pointers themselves, so from now on GetSelectedItems gives an empty list and the
    // layout treats the folder pane and the strip as not switched off.
    m_model = Model();
}

int LightboxViewController::getFolderViewWidth() const { return m_folderPane ? m_folderPane->width() : 0; }

void LightboxViewController::UpdateFilterBarType(int32_t type, int32_t value) { m_filterBar->updateControl(type, value); }

BcItemRefList LightboxViewController::GetSelectedItems() const
{
    return m_model.browser ? m_model.browser->GetSelectedItems() : BcItemRefList();
}

void LightboxViewController::updateView()
{
    const QRect bounds = rect();
    // The split bar gets its size and folder width before the working area is measured below,
    // since the frames are computed from that area's size.
    m_splitView->setGeometry(bounds);
    const bool hideFolder = m_model.folders && m_model.folders->GetHideFolderPane();
    m_splitView->setFolderViewWidth(rules::FolderPaneWidth(m_folderPane->width()));
    m_splitView->setHideFolder(hideFolder);
    // The working area's own bounds, y-up.
    const QRect r(0, 0, m_workingArea->width(), m_workingArea->height());
    const int32_t mode = ViewMode();
    const bool stripHidden = m_model.folders && m_model.folders->GetHideThumbnails();

    if (mode == 2 && m_model.lightbox && m_model.browser) {
        XpStringT<char> path;
        // An item without a thumbnail too: the preview tells why it cannot show it.
        if (const XpSharedPtr<BcThumbnailItem> item = m_model.browser->GetCurrentItem().lock();
            BcThumbnailItem::IsValid(item))
            path = item->GetPath();
        // Sent even when there is no valid current item; the path is then empty and replaces the
        // one set before.
        m_model.lightbox->SetCurrentFilePath(path);
    }
    // One call decides which areas show and where their parts go, so a change of arrangement
    // belongs in the rules, not here. An area that is not shown keeps its former frame.
    const rules::ContainerFrames f = rules::Layout(r, mode, stripHidden);
    m_thumnailFrameView->setVisible(f.thumbnailsShown);
    m_lightboxViewFrame->setVisible(f.lightboxShown);
    if (f.thumbnailsShown) {
        KitSetFrame(m_thumnailFrameView, f.thumbnailFrame);
        KitSetFrame(m_filterBar, f.filterBar);
        KitSetFrame(m_thumnailView, f.scrollView);
    }
    if (f.lightboxShown) {
        KitSetFrame(m_lightboxViewFrame, f.lightboxFrame);
        KitSetFrame(m_lightboxInforBar, f.infoBar);
        if (!m_released) m_thumnailView->getThumbnailView()->Controller().UpdateLightboxInfoBar();
        KitSetFrame(m_lightboxView, f.lightboxView);
    }
    if (!m_released) {
        // In mode 2 the grid is the strip beside the preview, otherwise it fills the area. Cells
        // move with that switch, so the current picture is scrolled back into view after it.
        m_thumnailView->setFullScreen(mode != 2);
        m_thumnailView->getThumbnailView()->Controller().ScrollToCurrentItem();
    }
    CheckFolderPane();
}

// Judges by the pane's real width, not by the switch, and writes the result to the folder
// controller, where the next updateView reads it. A pane dragged to a width of 20 thus closes
// fully and stays closed.
void LightboxViewController::CheckFolderPane()
{
    const bool hidden = rules::IsFolderPaneHidden(m_folderPane->width());
    // This method closes the pane but does not open it again; opening goes through the switch and
    // updateView.
    if (hidden) m_splitView->setHideFolder(true);
    m_folderView->setVisible(!hidden);
    m_folderToolsView->setVisible(!hidden);
    if (m_model.folders) m_model.folders->SetHideFolderPane(hidden);
}

void LightboxViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateView();
    // Called after the layout, so the listener reads the new frames.
    if (m_boundsChanged) m_boundsChanged();
}

bool LightboxViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The divider moved or the window changed size.
        if (watched == m_folderPane && !m_checkQueued) {
            // A drag of the divider sends many resizes; the flag merges those that arrive before
            // the timer runs into one check. With this as the timer's context, the call is dropped
            // if the container is destroyed first.
            m_checkQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_checkQueued = false;
                CheckFolderPane();
            });
        }
        if (watched == m_workingArea) {
            // Put off because updateView sets the geometry of the split bar, which may be resizing
            // this very pane at the moment.
            QTimer::singleShot(0, this, [this] { updateView(); });
        }
    }
    // The filter only watches: the event still goes on to its widget.
    return QWidget::eventFilter(watched, event);
}

void LightboxViewController::ExpandFolder(const XpStringT<char>& path)
{
    if (m_folderView && !m_released) m_folderView->expandFolder(std::string(path.GetBuffer()));
}

void LightboxViewController::SetWindowHandlers(std::function<void(int32_t mode)> changeViewMode,
                                               std::function<void(int32_t code)> keyDown)
{
    ThumbnailView* grid = m_thumnailView ? m_thumnailView->getThumbnailView() : nullptr;
    if (!grid) return;
    grid->setChangeViewMode(std::move(changeViewMode));
    grid->setWindowKeyDown(std::move(keyDown));
}

void LightboxViewController::receiveKeyDown(int32_t code)
{
    if (m_released) return;
    const QString arrow = rules::ArrowKeyLogText(code);
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    if (!arrow.isEmpty()) syslog(LOG_DEBUG, "%s", arrow.toUtf8().constData());
    if (ViewMode() == 2) m_lightboxView->receiveKeyDown(code);
    m_thumnailView->getThumbnailView()->receiveKeyDown(code);
    m_folderView->receiveKeyDown(code);
    if (code == 281 && m_lightboxView->delegate().receiveKeyDown) m_lightboxView->delegate().receiveKeyDown(code);
}

// ---------------------------------------------------------------------------
// Builders

namespace {

QWidget* BuildLightboxViewController(QObject* owner)
{
    BmApplication* application = BmApp();
    // Without a thumbnail browser there is nothing to show, so the caller must expect null.
    if (!application || !application->Parts().ThumbnailBrowser()) return nullptr;
    LightboxViewController::Model model;
    model.browser = application->Parts().ThumbnailBrowser();
    model.lightbox = BcGetLbViewController();
    // Null when the application's controller is of another type; the container then works without
    // the folder switches.
    model.folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    model.contextMenu = &application->ThumbnailContextMenu();
    model.commands = &application->Commands();
    auto* container = new LightboxViewController(model, qobject_cast<QWidget*>(owner));
    // The model goes at quit before the window does.
    application->Parts().AddBrowserModelUser(container, [container] { container->releaseBrowser(); });
    return container;
}

// The view is built even without an application or rating controller, and is then left without
// initialize and without a release at quit.
QWidget* BuildFloatMessage(QObject* owner)
{
    BmApplication* application = BmApp();
    auto* view = new FloatMessageView(qobject_cast<QWidget*>(owner));
    if (application && application->Parts().RateLabelController()) {
        view->initialize(application->Parts().RateLabelController());
        application->Parts().AddBrowserModelUser(view, [view] { view->release(); });
    }
    return view;
}

}  // namespace

// The names are the keys the main window builds by, so a change here must be made there too.
void BrowserRegisterWindowBuilders()
{
    KitRegisterBuilder("LightboxViewController", BuildLightboxViewController);
    KitRegisterBuilder("FloatMessageNew", BuildFloatMessage);
}
