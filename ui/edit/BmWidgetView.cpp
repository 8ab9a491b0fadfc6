/*
 * Implements a collapsible palette frame and the separate tool window its palette can float in.
 * One palette widget moves by reparenting: it sits hidden directly under the frame while
 * collapsed, in the frame's box while expanded, and in the window while floating. Title bar
 * clicks, the buttons and the context menus end in closePanel or floatPanel, which move the
 * palette, update the state flags and ask the container to lay its frames out again. The window
 * keeps its position, and a flag saying it has been placed once, in the registry store under its
 * autosave name.
 */
#include "ui/edit/BmWidgetView.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <cstdio>
#include <utility>

#include "platform/data/XpRegistry.h"
#include "ui/edit/BmPaletteStackRules.h"
#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitTags.h"

namespace {

constexpr int kToggleSize = 14;
// Where the placement flags and the windows' places are kept.
constexpr const char* kPreferencesKey = "UserDefaults";

QColor Grey(double level) { return QColor::fromRgbF(level, level, level, 1.0); }

QFont TitleFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    return font;
}

// A title as the frames and windows draw it: grey 0.2, cut in the middle
// when it does not fit, from the left of its rectangle and centred on the
// rectangle's middle line, which is that of the button beside it.
void DrawTitle(QPainter& painter, const QRect& rect, const QString& title)
{
    painter.setFont(TitleFont());
    painter.setPen(Grey(0.2));
    const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideMiddle, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// The band a title is drawn in: from x 20, `width` wide, as high as the
// title bar's button and level with it. (Drawn from the top of a taller box,
// the text would sit at the bar's top edge, above the button's middle.)
QRect TitleBand(const QWidget* button, int width) { return QRect(20, button->y(), width, button->height()); }

int32_t ReadFlag(const QString& key)
{
    // A store that cannot be opened gives 0, the same as a key never written, so the window then
    // counts as not yet placed.
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead);
    const int32_t value = store ? store->GetInt(key.toUtf8().constData(), 0) : 0;
    XpRegistry::Close(store);
    return value;
}

void WriteFlag(const QString& key, int32_t value)
{
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (store) store->SetInt(key.toUtf8().constData(), value);
    XpRegistry::Close(store);
}

QRect MainScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a 1920 x 1080 rectangle at the origin stands in, so that the
    // placement code still has edges to work with.
    return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

}  // namespace

// ------------------------------------------------------------------- frame

BmWidgetView::BmWidgetView(const QSize& size, const QString& autosaveName, QWidget* parent) : QWidget(parent)
{
    resize(size);
    m_startRect = QRect(QPoint(0, 0), size);
    m_box = new QWidget(this);
    m_box->setGeometry(0, kBmFrameTitleBar, size.width(), size.height() - kBmFrameTitleBar);
    m_toggleClose = new QToolButton(this);
    m_toggleClose->setCheckable(true);
    m_toggleClose->setAutoRaise(true);
    m_toggleClose->setFocusPolicy(Qt::NoFocus);
    m_toggleClose->resize(kToggleSize, kToggleSize);
    connect(m_toggleClose, &QToolButton::toggled, m_toggleClose,
            [this](bool expanded) { m_toggleClose->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow); });
    // Connected to clicked, not toggled: setCloseState changes the check from code, and that must
    // not run closePanel again. When clicked arrives, the button has already flipped to the state
    // the user wants.
    connect(m_toggleClose, &QToolButton::clicked, this, [this] { closePanel(m_toggleClose); });
    m_toggleFloat = new BmFloatingUpButton(this);
    m_toggleFloat->resize(kToggleSize, kToggleSize);
    m_toggleFloat->move(290, 0);
    // Passes the frame, which is no button, so closePanel toggles the current state instead of
    // reading a button's check.
    m_clickTimer = std::make_unique<KitTimer>([this] { closePanel(this); });
    m_floatingWindow = std::make_unique<BmWidgetWindow>(this, autosaveName);
    // Every palette starts collapsed.
    collapse(true);
    setCloseState(false);
}

BmWidgetView::~BmWidgetView()
{
    // The timer's callback calls closePanel on this frame, so it goes before the things closePanel
    // uses.
    m_clickTimer.reset();
    // A floating palette belongs to the window; it goes with it.
    m_floatingWindow.reset();
}

// The frame becomes the palette's Qt parent and so its owner. The palette stays hidden until
// closePanel or floatPanel moves it, and the box takes its size.
void BmWidgetView::setViewFromXib(QWidget* palette)
{
    m_myView = palette;
    if (!palette) return;
    palette->setParent(this);
    palette->hide();
    m_floatingWindow->tellView(palette);
    m_box->resize(palette->size());
}

void BmWidgetView::setTitle(const QString& title)
{
    m_title = title;
    m_floatingWindow->setTitle(title);
    update();
}

QWidget* BmWidgetView::getView() const
{
    // Gives the palette only while it is expanded in the box. Collapsed, its parent is the frame,
    // and floating, the window; both cases return null.
    return m_myView && m_myView->parentWidget() == m_box ? m_myView.data() : nullptr;
}

void BmWidgetView::placeControls()
{
    // The design's places are measured from the bottom: 20 points below the
    // top edge whatever the frame's height.
    KitSetFrame(m_toggleClose, QRect(5, height() - kBmFrameControlsTop, kToggleSize, kToggleSize));
    // Here y counts upwards, so height() - 20 is the button's lower edge: being 14 high, its top
    // lies 6 below the frame's top. The x is kept as setFloatingButton left it.
    KitSetFrame(m_toggleFloat, QRect(m_toggleFloat->x(), height() - kBmFrameControlsTop, kToggleSize, kToggleSize));
    // The box keeps its bottom-left origin.
    KitSetFrame(m_box, QRect(m_box->x(), 0, m_box->width(), m_box->height()));
}

void BmWidgetView::changeHeight(int delta)
{
    // Resize first: placeControls works from the new height().
    resize(width(), height() + delta);
    placeControls();
}

void BmWidgetView::collapse(bool collapse)
{
    if (collapse) {
        // Remembers the expanded geometry for the next expansion. Call this only on an expanded
        // frame, since a second collapse would store the collapsed height instead.
        m_oldRect = geometry();
        m_box->hide();
        changeHeight(-(height() - kBmCollapsedHeight));
        m_isClosed = true;
    } else {
        const int expanded = BmExpandedHeight(m_oldRect.height(), m_startRect.height());
        m_oldRect = QRect();
        m_box->show();
        // The difference is added to the present height, so the result is right only if the frame
        // stands at kBmCollapsedHeight beforehand.
        changeHeight(expanded - kBmCollapsedHeight);
        m_isClosed = false;
    }
    if (QWidget* top = window()) top->update();
}

void BmWidgetView::setCloseState(bool expanded)
{
    m_toggleClose->setChecked(expanded);
    // setChecked emits toggled only on a change. Setting the arrow here as well covers the
    // constructor's call, where the button is already unchecked.
    m_toggleClose->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
}

void BmWidgetView::setFloatState(bool floating)
{
    m_toggleFloat->setChecked(floating);
    m_toggleFloat->setFloating(floating);
    m_isFloating = floating;
}

void BmWidgetView::lockPalette(bool locked)
{
    // The cast yields null for a missing palette or one of another type, and then nothing is
    // locked.
    if (auto* palette = dynamic_cast<DevPaletteView*>(m_myView.data())) palette->SetLockControls(locked);
}

void BmWidgetView::askContainerToResize()
{
    if (auto* container = dynamic_cast<BmPaletteContainer*>(parentWidget())) container->ResizeFrames();
}

void BmWidgetView::closePanel(QObject* sender)
{
    // Drops a title bar click still waiting, which would otherwise undo this change when its time
    // ran out.
    m_clickTimer->Stop();
    if (m_isFloating) return;
    const auto* button = qobject_cast<QAbstractButton*>(sender);
    // A button already shows the wanted state; the timer, a menu item or null asks for the
    // opposite of the present one.
    const bool expand = button ? button->isChecked() : !m_toggleClose->isChecked();
    if (expand) {
        if (m_myView) {
            // Moved in before collapse(false) shows the box, so the box appears filled. setParent
            // hides a widget, hence the explicit show().
            m_myView->setParent(m_box);
            m_myView->move(0, 0);
            m_myView->show();
        }
        collapse(false);
        setCloseState(true);
    } else {
        if (m_myView) {
            m_myView->hide();
            m_myView->setParent(this);
        }
        collapse(true);
        setCloseState(false);
    }
    askContainerToResize();
}

void BmWidgetView::FloatPanel(QWidget* sender) { floatPanel(sender); }

void BmWidgetView::floatPanel(QObject* sender)
{
    if (!m_isClosed && m_streched) {
        strecth(m_startRect);
        // strecth sets this flag itself, so it can be cleared only after the call.
        m_streched = false;
    }
    // The down button docks, and so does any sender while the palette floats; otherwise the
    // palette floats. A double-click on the title bar thus works in both directions.
    const bool dock = dynamic_cast<BmFloatingDownButton*>(sender) || m_isFloating;
    if (!dock) {
        lockPalette(true);
        if (m_myView) {
            m_myView->hide();
            m_myView->setParent(this);
        }
        m_floatingWindow->setView();
        lockPalette(false);
        // The check tells whether the frame is still expanded; collapsing a collapsed one would
        // overwrite the height it should return to.
        if (m_toggleClose->isChecked()) collapse(true);
        m_floatingWindow->setAppropriatePositionIfNeeded();
        // A floating palette stays above the window that holds its frame.
        QWidget* top = window();
        if (top != this && top->windowHandle()) {
            // Asking for winId() creates the native window. Before the first show there is none,
            // and windowHandle() would be null on the next line.
            m_floatingWindow->winId();
            m_floatingWindow->windowHandle()->setTransientParent(top->windowHandle());
        }
        m_toggleClose->setEnabled(false);
        setFloatState(true);
        m_floatingWindow->show();
    } else {
        // The button may still be checked from before floating, while the frame has been collapsed
        // since. A docked palette always comes back collapsed.
        setCloseState(false);
        lockPalette(true);
        m_floatingWindow->removeView();
        lockPalette(false);
        setFloatState(false);
        m_toggleClose->setEnabled(true);
        // Hiding also stores the window's position, through hideEvent.
        m_floatingWindow->hide();
    }
    askContainerToResize();
    update();
    m_toggleFloat->redraw();
}

// A null sender makes closePanel and floatPanel toggle, so each call is guarded by the state it is
// meant to leave.
void BmWidgetView::resetPalette()
{
    if (!m_isClosed) closePanel(nullptr);
    if (m_isFloating) floatPanel(nullptr);
    if (!m_isClosed) closePanel(nullptr);
    m_floatingWindow->clearAutosaveData();
}

void BmWidgetView::setHiddenIfFloating(bool hidden)
{
    // m_isFloating stays set while the window is hidden, which is how a later call with false
    // knows to show it again.
    if (!m_isFloating) return;
    if (hidden)
        m_floatingWindow->hide();
    else if (!m_floatingWindow->isVisible())
        m_floatingWindow->show();
}

// Fits the controls, box and palette to a frame as tall as `rect`, without resizing the frame
// itself. It does nothing while the palette is collapsed or floating.
void BmWidgetView::strecth(const QRect& rect)
{
    if (m_isClosed || m_isFloating) return;
    // Everything is measured from the top of a frame as tall as `rect`.
    const int h = rect.height() - kBmFrameControlsTop;
    const int frameHeight = rect.height();
    auto place = [frameHeight](QWidget* widget, const QRect& yUp) {
        widget->setGeometry(KitFromYUp(yUp, frameHeight));
    };
    // For a `rect` 320 high, h is 300: the box fills the lower 300, and this button's lower edge
    // lies 20 below the top.
    place(m_toggleClose, QRect(5, h, kToggleSize, kToggleSize));
    place(m_toggleFloat, QRect(m_toggleFloat->x(), h, kToggleSize, kToggleSize));
    place(m_box, QRect(m_box->x(), 0, m_box->width(), h));
    if (m_myView) m_myView->resize(m_myView->width(), h);
    // Tells floatPanel to bring the palette back to its starting height before it leaves the
    // frame.
    m_streched = true;
}

void BmWidgetView::setFloatingButton(bool scrollerHidden)
{
    // Only x changes here; placeControls and strecth read it back from the button, so it survives
    // later height changes.
    m_toggleFloat->move(BmFloatButtonX(scrollerHidden), m_toggleFloat->y());
    resize(BmFrameWidth(scrollerHidden), height());
    update();
}

void BmWidgetView::setWindowAlpha(double alpha) { m_floatingWindow->changeAlphaValue(alpha); }

bool BmWidgetView::clickPending() const { return m_clickTimer->IsActive(); }

std::unique_ptr<QMenu> BmWidgetView::menuForEvent()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("mymenu"));
    auto add = [&](const char* key, int tag, void (BmWidgetView::*action)(QObject*)) {
        QAction* item = menu->addAction(DevPaletteText(key));
        KitSetTag(item, tag);
        // The item is passed as the sender. It is no button, so the action goes by the state at
        // the time it is chosen.
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    };
    if (m_isFloating) {
        // This entry docks the palette through floatPanel, although it carries the expand/shrink
        // tag.
        add("Strings/PaletteMenu/Close", kBmPaletteMenuExpandShrink, &BmWidgetView::floatPanel);
        return menu;
    }
    add(m_isClosed ? "Strings/PaletteMenu/Expand" : "Strings/PaletteMenu/Shrink", kBmPaletteMenuExpandShrink,
        &BmWidgetView::closePanel);
    menu->addSeparator();
    add("Strings/PaletteMenu/Float", kBmPaletteMenuFloat, &BmWidgetView::floatPanel);
    return menu;
}

void BmWidgetView::titleBarPress(bool second)
{
    if (!second) {
        // The first press only starts the wait, as it may turn out to be half of a double-click. A
        // second press cancels it, so that a double-click floats the palette without also
        // expanding or collapsing it.
        m_clickTimer->Start(kBmSingleClickMs);
        return;
    }
    m_clickTimer->Stop();
    floatPanel(this);
}

void BmWidgetView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < kBmFrameTitleBar) titleBarPress(false);
}

void BmWidgetView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < kBmFrameTitleBar) titleBarPress(true);
}

void BmWidgetView::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = menuForEvent();
    menu->exec(event->globalPos());
}

void BmWidgetView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    QPainterPath outline;
    // The 2 wide pen is centred on the outline, so an inset of 1 makes the border cover 0 to 2 and
    // keeps it inside the widget.
    outline.addRect(QRectF(1, 1, w - 2, h - 2));
    const bool floating = m_isFloating;
    painter.fillPath(outline, Grey(floating ? 0.72 : 0.9));
    painter.setPen(QPen(Grey(floating ? 0.5 : 0.75), 2));
    painter.drawPath(outline);
    DrawTitle(painter, TitleBand(m_toggleClose, 200), m_title);
}

// ------------------------------------------------------------------ window

BmWidgetWindow::BmWidgetWindow(BmWidgetView* frame, const QString& autosaveName)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_embeddedWidget(frame), m_autosaveName(autosaveName)
{
    // The frame holds this window in a unique_ptr, so closing must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    resize(kBmWindowWidth, 100);
    m_closeButton = new BmFloatingDownButton(this);
    const QSize image = KitNamedImage(QStringLiteral("mac_floatingPallet_close_normal"), QSize(16, 16)).size();
    m_closeButton->setGeometry(3, 3, image.width(), image.height());
    // Only the position comes back here; setView sets the height when the palette moves in.
    restoreFrame();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { applicationActiveChanged(state == Qt::ApplicationActive); });
}

void BmWidgetWindow::applicationActiveChanged(bool active)
{
    if (!active && isVisible()) {
        // Marks a window hidden by this method, so that activation does not show one that was
        // docked or hidden for another reason.
        m_hiddenWhileInactive = true;
        hide();
    } else if (active && std::exchange(m_hiddenWhileInactive, false)) {
        show();
    }
}

BmWidgetWindow::~BmWidgetWindow() = default;

void BmWidgetWindow::setView()
{
    if (!m_myView) return;
    // The palette gets its full height below the title strip: a 300 high palette needs a window of
    // 320.
    resize(width(), m_myView->height() + kBmFrameControlsTop);
    m_myView->setParent(this);
    m_myView->move(0, kBmFrameControlsTop);
    m_myView->show();
    // The palette was parented last and lies on top of its siblings; the button is raised so that
    // it stays visible and clickable.
    m_closeButton->raise();
}

void BmWidgetWindow::removeView()
{
    // Does nothing unless the palette is really in this window, so a palette in the frame is not
    // pulled out of its place.
    if (!m_myView || m_myView->parentWidget() != this) return;
    m_myView->hide();
    m_myView->setParent(m_embeddedWidget);
}

void BmWidgetWindow::FloatPanel(QWidget* sender) { m_embeddedWidget->floatPanel(sender); }

void BmWidgetWindow::setTitle(const QString& title)
{
    m_title = title;
    setWindowTitle(title);
    update();
}

QString BmWidgetWindow::placementKey() const { return QStringLiteral("AutoSaveFlag ") + m_autosaveName; }

void BmWidgetWindow::setAppropriatePosition()
{
    const auto* container = dynamic_cast<const BmPaletteContainer*>(m_embeddedWidget->parentWidget());
    const int type = container ? container->WindowType() : 0;
    const QPoint corner = m_embeddedWidget->mapToGlobal(QPoint(0, 0));
    const QRect screen = MainScreen();
    // The right edge is left plus width, because QRect::right() is one less: 1919 for a screen
    // 1920 wide starting at 0.
    const BmPoint origin = BmFloatingWindowOrigin(type, {corner.x(), corner.y()}, m_embeddedWidget->width(), width(),
                                                  screen.left(), screen.left() + screen.width());
    move(origin.x, origin.y);
}

void BmWidgetWindow::setAppropriatePositionIfNeeded()
{
    if (m_autosaveName.isEmpty()) return;
    // A set flag means the window was placed before, so the position restored or last dragged to
    // is kept.
    if (ReadFlag(placementKey()) != 0) return;
    setAppropriatePosition();
    WriteFlag(placementKey(), 1);
}

void BmWidgetWindow::clearAutosaveData()
{
    if (m_autosaveName.isEmpty()) return;
    setAppropriatePosition();
    // The store keeps no "absent": 0 stands for no flag.
    WriteFlag(placementKey(), 0);
}

void BmWidgetWindow::saveFrame() const
{
    if (m_autosaveName.isEmpty()) return;
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (store) {
        // Stored as two numbers with a space between, such as "120 80", the form restoreFrame
        // parses.
        const QString place = QStringLiteral("%1 %2").arg(x()).arg(y());
        store->SetString(m_autosaveName.toUtf8().constData(), place.toUtf8().constData());
    }
    XpRegistry::Close(store);
}

bool BmWidgetWindow::restoreFrame()
{
    if (m_autosaveName.isEmpty()) return false;
    XpRegistry* store = XpRegistry::Open(kPreferencesKey, 0, XpRegistry::kAccessRead);
    const XpStringT<char> place = store ? store->GetString(m_autosaveName.toUtf8().constData(), "") : XpStringT<char>();
    XpRegistry::Close(store);
    int x = 0;
    int y = 0;
    // Both numbers must parse; a text such as "120" yields one, and the window stays where it is.
    if (place.IsEmpty() || std::sscanf(place.GetBuffer(), "%d %d", &x, &y) != 2) return false;
    move(x, y);
    return true;
}

void BmWidgetWindow::hideEvent(QHideEvent* event)
{
    // Docking, deactivating the application and setHiddenIfFloating all hide the window and so
    // save its position here.
    saveFrame();
    QWidget::hideEvent(event);
}

void BmWidgetWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || event->position().y() >= kBmWindowTitleBar) return;
    // Keeps the grip point within the window. With the window at (100, 50) and a press at (130,
    // 60) this is (30, 10); moving the mouse to (200, 90) then gives an origin of (170, 80),
    // before the top is adjusted.
    m_initialLocation = event->globalPosition().toPoint() - pos();
    m_dragging = true;
}

void BmWidgetWindow::mouseMoveEvent(QMouseEvent* event)
{
    // A press that belongs to the close button must not drag the window along.
    if (!m_dragging || m_closeButton->mouseDown()) return;
    const QPoint origin = event->globalPosition().toPoint() - m_initialLocation;
    move(origin.x(), BmDraggedWindowTop(origin.y(), MainScreen().top()));
}

void BmWidgetWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) return;
    m_dragging = false;
    saveFrame();
}

void BmWidgetWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(QStringLiteral("mymenu"));
    QAction* close = menu.addAction(DevPaletteText("Strings/PaletteMenu/Close"));
    KitSetTag(close, kBmPaletteMenuExpandShrink);
    // The sender is a menu item, so floatPanel docks because the palette is floating. The menu
    // lives on the stack, and exec() returns only once it has closed.
    connect(close, &QAction::triggered, this, [this, close] { m_embeddedWidget->floatPanel(close); });
    menu.exec(event->globalPos());
}

void BmWidgetWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), Qt::white);
    QPainterPath body;
    body.addRoundedRect(QRectF(0, kBmWindowTitleBar, w, h - kBmWindowTitleBar), 1, 1);
    painter.fillPath(body, Grey(0.9));
    painter.setPen(QPen(Grey(0.8), 3));
    painter.drawPath(body);
    // One pixel wider on each side, so the bar's ends fall outside the window. It is painted after
    // the body and covers the part of the body's 3 wide border that reaches up into it.
    const QRect titleBar(-1, 0, w + 2, kBmWindowTitleBar);
    const QString titleImage = QStringLiteral("mac_floatingPallet_title");
    if (KitHasNamedImage(titleImage)) {
        painter.drawPixmap(titleBar, KitNamedImage(titleImage, titleBar.size()));
    } else {
        // Our own title bar while no picture of that name ships.
        QLinearGradient shade(0, 0, 0, kBmWindowTitleBar);
        shade.setColorAt(0, Grey(0.86));
        shade.setColorAt(1, Grey(0.7));
        painter.fillRect(titleBar, shade);
    }
    DrawTitle(painter, TitleBand(m_closeButton, 300), m_title);
}
