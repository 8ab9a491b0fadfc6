/*
 * Builds the development palettes, wraps them in frames and keeps the frames laid out as
 * documents, scroll bar and visible area change. Frames and palettes share one row index, and
 * m_stacked lists the rows now in the stack, top first. Initialize creates the development view
 * that Reinitialize hands to the palettes, so it has to run first. Notifications from that view
 * and calls from the developer both end in UpdatePalettes, which queues the refresh on the main
 * thread.
 */
#include "ui/edit/BmEditPanelView.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "document/view/BfViewDevelopment.h"
#include "ui/edit/palettes/DevDisplayPalettes.h"
#include "ui/edit/palettes/DevPaletteBuilders.h"
#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmViewDeveloper.h"

namespace {

DevPaletteView* AsDevPalette(QWidget* palette) { return dynamic_cast<DevPaletteView*>(palette); }

// A widget set on a QScrollArea becomes a child of its viewport, and the viewport is a child of
// the area, hence the two steps up. Null when the stack sits in anything else.
QScrollArea* EnclosingScrollArea(const QWidget* stack)
{
    const QWidget* viewport = stack->parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

}  // namespace

BmEditPanelView::BmEditPanelView(QWidget* parent) : QWidget(parent)
{
    DevRegisterPaletteBuilders();
    const auto& rows = BmPaletteRows();
    for (int row = 0; row < kBmPaletteCount; ++row) {
        QWidget* palette = KitBuild(rows[row].file, this);
        // Both entries of the row stay null, which is how the other methods recognise a palette
        // that was not built.
        if (!palette) continue;
        m_palettes[row] = palette;
        const QSize size(BmFrameWidth(false), palette->height() + kBmFrameTitleBar);
        m_frames[row] = new BmWidgetView(size, QStringLiteral("Palette ") + QString::fromLatin1(rows[row].file));
        m_frames[row]->setViewFromXib(palette);
    }
    m_informationPanel = KitBuild("InformationNew", this);
    if (auto* information = dynamic_cast<BmInformationPanel*>(m_informationPanel.data()))
        information->SetOrderOutHook([this] {
            if (m_host) m_host->ResetInformationStatus();
        });
}

// Frames taken out by Unstack have no parent, so Qt would not delete them with the stack; they are
// deleted here by hand.
BmEditPanelView::~BmEditPanelView()
{
    // The plug's handlers hold a bare pointer to this view, so the plug goes before anything those
    // handlers reach.
    m_plug.reset();
    // The palettes (in their frames or floating windows) go before the view
    // they read.
    for (QPointer<BmWidgetView>& frame : m_frames) delete frame.data();
    delete m_informationPanel.data();
    if (m_pViewDevelopment) m_pViewDevelopment->ReleaseView();
}

void BmEditPanelView::SetDeveloper(BmViewDeveloper* developer)
{
    m_developer = developer;
    if (!developer) return;
    // The developer may keep the updater longer than the stack lives; the guard is then null and
    // the call does nothing.
    QPointer<BmEditPanelView> guard(this);
    developer->SetPaletteUpdater([guard] {
        if (guard) guard->UpdatePalettes();
    });
}

void BmEditPanelView::Initialize()
{
    // A second pass would list the rows twice in m_stacked and replace the development view
    // without releasing the first.
    if (m_initialized) return;
    m_initialized = true;
    const auto& rows = BmPaletteRows();
    for (int row = 0; row < kBmPaletteCount; ++row) {
        if (!m_frames[row]) continue;
        Stack(row);
        m_frames[row]->setTitle(DevPaletteText(rows[row].titleKey));
        // Width and float button as the stack has them, whatever the frame
        // was built with, so that a scroll bar present from the start does
        // not leave a button cut off at x 290 of a 296-point frame.
        m_frames[row]->setFloatingButton(m_bFloatingButtonIsRight);
    }
    if (m_informationPanel) m_informationPanel->setWindowTitle(DevPaletteText("Strings/PaletteTitle/Information"));

    m_pViewDevelopment = new BfViewDevelopment();
    KitPlug::Handlers handlers;
    // On the delivery thread: only a read and a change of versions.
    handlers.take = [](const BfNotification& notification) {
        return notification.GetCode() == BfViewDevelopment::kNotifyReadFinished ||
               notification.GetCode() == BfViewDevelopment::kNotifyVersionsChanged;
    };
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>&) { UpdatePalettes(); };
    handlers.onUpdate = [this] { UpdatePalettes(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_pViewDevelopment);

    if (!m_developer)
        if (BmApplication* application = BmApp())
            if (ApplicationController* delegate = application->Delegate()) SetDeveloper(delegate->viewDeveloper());
    ResizeFrames();
}

// A row without a frame returns before the push, so m_stacked takes in only rows whose frame
// exists; ResizeFrames relies on that.
void BmEditPanelView::Stack(int row)
{
    BmWidgetView* frame = m_frames[row];
    if (!frame) return;
    frame->setParent(this);
    // setParent hides a widget, so show has to follow it.
    frame->show();
    m_stacked.push_back(row);
}

// Leaves m_stacked alone: Reinitialize clears the list itself once the frames are out.
void BmEditPanelView::Unstack(int row)
{
    if (BmWidgetView* frame = m_frames[row]) {
        frame->hide();
        frame->setParent(nullptr);
    }
}

std::vector<int> BmEditPanelView::StackedRows() const { return m_stacked; }

void BmEditPanelView::Reinitialize(int32_t documentType)
{
    m_doctype = documentType;
    for (int row = 0; row < kBmPaletteCount; ++row) Unstack(row);
    m_stacked.clear();
    for (const int row : BmStackRowsFor(documentType)) Stack(row);
    // The floating windows of the palettes JPEG and TIFF documents lack come
    // and go with them.
    if ((documentType == kBmDocRaw || documentType == kBmDocJpeg || documentType == kBmDocTiff) &&
        !PalettesHidden()) {
        // For JPEG and TIFF this is true, and rows without the jpegTiff mark have their floating
        // windows hidden; for raw it is false and the same rows get them back. The test above
        // skips this while palettes are hidden, since false would bring windows back.
        const bool hide = documentType != kBmDocRaw;
        for (int row = 0; row < kBmPaletteCount; ++row)
            if (!BmPaletteRows()[row].jpegTiff && m_frames[row]) m_frames[row]->setHiddenIfFloating(hide);
    }
    ResizeFrames();
    for (const QPointer<QWidget>& palette : m_palettes)
        if (DevPaletteView* development = AsDevPalette(palette)) development->Initialize(nullptr, m_pViewDevelopment);
}

void BmEditPanelView::Enable(bool enable, int32_t /*type*/)
{
    for (const QPointer<QWidget>& palette : m_palettes)
        if (DevPaletteView* development = AsDevPalette(palette)) development->EnableControls(enable);
}

// The controls follow the as-shot state in any case; the windows are left alone while the host
// hides palettes, as false would show them again.
void BmEditPanelView::SetHiddenByAsShot(bool asShot)
{
    Enable(!asShot, kBmDocRaw);
    if (PalettesHidden()) return;
    for (const QPointer<BmWidgetView>& frame : m_frames)
        if (frame) frame->setHiddenIfFloating(asShot);
}

void BmEditPanelView::UpdatePalettes()
{
    for (const QPointer<QWidget>& palette : m_palettes) {
        if (!palette) continue;
        // The lambda holds its own copy of the QPointer, so a palette deleted before the queued
        // call runs turns up null and is passed over.
        KitPostToMainThread(QPointer<QObject>(palette.data()), [palette] {
            if (DevPaletteView* development = AsDevPalette(palette)) development->UpdateControls();
        });
    }
}

void BmEditPanelView::ResizeFrames()
{
    std::vector<int> heights;
    // Collected in the order of m_stacked, so that tops[i] below belongs to row m_stacked[i].
    for (const int row : m_stacked) heights.push_back(m_frames[row]->height());
    QWidget* visible = parentWidget();
    if (visible && visible != m_watched) {
        visible->installEventFilter(this);
        m_watched = visible;
    }
    const BmStackLayout layout = BmLayOutStack(heights, visible ? visible->height() : 0);
    for (size_t i = 0; i < m_stacked.size(); ++i) {
        BmWidgetView* frame = m_frames[m_stacked[i]];
        frame->move(frame->x(), layout.tops[i]);
    }
    resize(width(), layout.height);
    // Resizing the stack has let its scroll area show or hide the scroll bar.
    const QScrollArea* area = EnclosingScrollArea(this);
    // isVisibleTo asks whether the bar would show once the area does, so the answer holds while
    // the window is still hidden. Without a scroll area the flag is false, which means the narrow
    // frames.
    const bool scrollerHidden = area && !area->verticalScrollBar()->isVisibleTo(area);
    if (scrollerHidden != m_bFloatingButtonIsRight) SetFloatingButtons(scrollerHidden);
    if (area) resize(area->viewport()->width(), height());
}

int BmEditPanelView::FramesHeight() const
{
    int total = 0;
    for (const int row : m_stacked)
        if (m_frames[row]) total += m_frames[row]->height();
    return total;
}

int BmEditPanelView::WindowType() const { return m_host ? m_host->WindowType() : 0; }

void BmEditPanelView::SetFloatingButtons(bool scrollerHidden)
{
    m_bFloatingButtonIsRight = scrollerHidden;
    for (const QPointer<BmWidgetView>& frame : m_frames)
        if (frame) frame->setFloatingButton(scrollerHidden);
}

void BmEditPanelView::SetHiddenPalettes(bool hidden)
{
    for (const QPointer<BmWidgetView>& frame : m_frames)
        if (frame) frame->setHiddenIfFloating(hidden);
}

void BmEditPanelView::ResetPalettes()
{
    for (const QPointer<BmWidgetView>& frame : m_frames)
        if (frame) frame->resetPalette();
}

bool BmEditPanelView::InformationStatus() const { return m_informationPanel && m_informationPanel->isVisible(); }

void BmEditPanelView::ShowInformationPalette(bool show)
{
    if (!m_informationPanel) return;
    if (show) {
        m_informationPanel->show();
        m_informationPanel->raise();
    } else {
        m_informationPanel->hide();
    }
}

void BmEditPanelView::ToggleInformationVisible() { ShowInformationPalette(!InformationStatus()); }

void BmEditPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, -10, width(), height() + 20), QColor::fromRgbF(0.9, 0.9, 0.9, 1.0));
}

bool BmEditPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // The visible area changed size: the stack fills it again.
    if (event->type() == QEvent::Resize && watched == parentWidget()) ResizeFrames();
    // The resize is only observed; the base class lets it go on to the visible area.
    return QWidget::eventFilter(watched, event);
}
