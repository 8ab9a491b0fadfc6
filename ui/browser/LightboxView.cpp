/*
 * Draws the lightbox document's picture, its grid and a small navigator, and turns mouse, wheel
 * and key input into scroll and zoom calls on the controller. An update arrives through a KitPlug
 * and marks the picture stale; the next paint rebuilds the cached m_Image, with its colours
 * matched on a copy, and draws it at the rectangles the document gives. Initialize ties both views
 * to a controller, and Release undoes this, detaching each plug before letting go of the framework
 * view it is attached to.
 */
#include "ui/browser/LightboxView.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QMenu>

#include <cmath>
#include <vector>

#include "browser/lightbox/BcLbViewController.h"
#include "browser/lightbox/BcLbViews.h"
#include "document/manager/BfDocumentManager.h"
#include "document/pixmap/BfPixmap.h"
#include "framework/app/BfApplication.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "imageio/colour/XpCmmManager.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpMemoryFile.h"
#include "ui/browser/BcHistogramView.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/browser/BrowserWindowRules.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"

namespace rules = BrowserWindowRules;

namespace {

const QColor kBackground(64, 64, 64);
const QColor kGridColour(128, 128, 128);

// The result is still y-up: top is the lower edge and becomes y, so top 10 and bottom 40 give y 10
// and height 30. KitFromYUp does the flip when drawing.
QRect YUpRect(const XpRectTemplate<long>& r)
{
    return QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
}

// The preview's context menu: the zoom commands, the grid and the palettes,
// with the commands of the browser's View menu.
std::vector<KitMenuItem> LightboxContextMenuItems()
{
    auto cmd = [](int tag, const char* action, const char* key) { return KitMenuItem::MakeCommand(tag, action, key); };
    // The zoom items share one action and the grid items another, so within a group only the tag
    // and the title key tell the items apart.
    const char* zoom = "receiveZoomLightbox";
    const char* grid = "receiveChangeGridMode";
    return {
        cmd(9034, zoom, "MenuThumbnail/View/ZoomIn"),
        cmd(9035, zoom, "MenuThumbnail/View/ZoomOut"),
        cmd(9036, zoom, "MenuThumbnail/View/WindowFit"),
        cmd(9037, zoom, "MenuThumbnail/View/ActualPixels"),
        KitMenuItem::MakeSeparator(),
        KitMenuItem::MakeSubmenu("MenuThumbnail/View/Grid", {},
                                 {
                                     cmd(90381, grid, "MenuThumbnail/View/HideGrid"),
                                     KitMenuItem::MakeSeparator(),
                                     cmd(90382, grid, "MenuThumbnail/View/SmallGrid"),
                                     cmd(90383, grid, "MenuThumbnail/View/MediumGrid"),
                                     cmd(90384, grid, "MenuThumbnail/View/LargeGrid"),
                                 }),
        KitMenuItem::MakeSeparator(),
        cmd(9039, "receiveShowNavigatorLightbox", "MenuThumbnail/View/NavigationPalette"),
        cmd(704, "receivePalette", "MenuThumbnail/View/ImageInfoPalette"),
        cmd(90311, "receiveShowParametersView", "MenuThumbnail/View/DevelopmentInfoPalette"),
        cmd(90317, "receiveShowHistogram", "MenuThumbnail/View/HistogramPalette"),
        cmd(90315, "receiveShowHideAllPaletes", "MenuThumbnail/View/ShowHideAllPalettes"),
    };
}

}  // namespace

// ---------------------------------------------------------------------------
// Navigator

NavigatorLbView::NavigatorLbView(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends moves only while a button is held, and the hover cursor in
    // mouseMoveEvent would not follow the pointer.
    setMouseTracking(true);
    hide();
}

NavigatorLbView::~NavigatorLbView() { Release(); }

void NavigatorLbView::Initialize(BcLbViewController* controller)
{
    // Dropping the earlier plug and view first lets Initialize be called again, and makes a null
    // controller leave the navigator empty.
    Release();
    m_controller = controller;
    if (!controller) return;
    m_naviView = std::make_unique<BcLbViewNavigator>(controller);
    KitPlug::Handlers handlers;
    handlers.take = [](const BfNotification& n) {
        const int32_t code = n.GetCode();
        return code == bfNotificationLightboxDocumentChanged || code == bfNotificationLightboxSettingsChanged ||
               code == bfNotificationLightboxDevelopCancelled || code == bfNotificationLightboxScreenNailLoaded;
    };
    // The handler does not look at the notification: the codes listed above all lead to the same
    // recalculation of the frame.
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>&) { RecalculateLayout(); };
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_naviView.get());
}

void NavigatorLbView::Release()
{
    // The plug was attached to m_naviView by plain pointer, so it is detached while that view
    // still exists. A second call finds nothing left to do, which is why Initialize and the
    // destructor can both call this freely.
    if (m_plug) m_plug->Detach();
    m_plug.reset();
    m_naviView.reset();
    m_controller = nullptr;
}

bool NavigatorLbView::isShowNavigator() const { return m_naviView && m_naviView->IsShowNavigator(); }

void NavigatorLbView::RecalculateLayout()
{
    // Without an active document there is no picture size to go by, so the frame stays as it was.
    if (!m_controller || !m_controller->GetActiveDoc() || !m_naviView || !parentWidget()) return;
    const XpSizeTemplate<long> picture = m_naviView->GetPreviewSize();
    KitSetFrame(this, rules::NavigatorFrame(parentWidget()->width(), picture.cx, picture.cy));
    update();
}

void NavigatorLbView::UpdateUI()
{
    // The picture's size changes with the zoom as well, which no layout
    // notification announces: the frame follows every update.
    RecalculateLayout();
    setVisible(isShowNavigator());
    update();
}

QRect NavigatorLbView::ViewRect() const
{
    // The empty rectangle contains no point, so without a framework view a press cannot start a
    // drag.
    return m_naviView ? YUpRect(m_naviView->GetViewRect()) : QRect();
}

QPoint NavigatorLbView::YUp(const QPointF& point) const
{
    // Flipping by the height is its own inverse, so the helper that turns y-up into Qt coordinates
    // also serves for the way back.
    return KitFromYUp(point, height()).toPoint();
}

void NavigatorLbView::paintEvent(QPaintEvent*)
{
    const XpSharedPtr<BcLbDocument> document = m_controller ? m_controller->GetActiveDoc() : XpSharedPtr<BcLbDocument>();
    // A picture that could not be decoded has nothing to navigate.
    if (!document || document->GetLoadFailure() != 0) return;
    QPainter painter(this);
    const QRect b = rect();
    painter.setPen(QPen(Qt::white, 2));
    // A pen 2 wide is centred on its path. Inset by 1, the white frame covers pixels 0 to 2 from
    // the edge; the black one, inset by 3, covers 2 to 4, and the picture starts at 4. Changing
    // one inset means changing the others.
    painter.drawRect(QRectF(b).adjusted(1, 1, -1, -1));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(QRectF(b).adjusted(3, 3, -3, -3));
    if (const XpSharedPtr<BfPixmap> picture = document->GetNavigatorPixmap())
        if (picture->GetPixmapBase()) {
            const QImage image = KitImageFromPixmap(*picture->GetPixmapBase());
            if (!image.isNull()) {
                // Source mode replaces what is below with the picture's pixels instead of blending
                // them by their alpha. The usual mode is put back for the red frame that follows.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.drawImage(b.adjusted(4, 4, -4, -4), image);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
        }
    painter.setPen(QPen(Qt::red, 1));
    painter.setBrush(Qt::NoBrush);
    // With a pen 1 wide, drawRect covers one pixel more than the rectangle's width and height,
    // hence the -1.
    painter.drawRect(KitFromYUp(ViewRect(), height()).adjusted(0, 0, -1, -1));
}

void NavigatorLbView::mousePressEvent(QMouseEvent* event)
{
    // Only a press inside the visible-area frame starts a drag. A press elsewhere on the navigator
    // does nothing, and does not reach the preview below either, because the event stays accepted.
    m_oldPoint = YUp(event->position());
    if (ViewRect().contains(m_oldPoint)) {
        m_bIsMoving = true;
        setCursor(Qt::ClosedHandCursor);
    }
}

void NavigatorLbView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = YUp(event->position());
    // No left button means plain hovering: the open hand shows where a drag could start.
    if (!(event->buttons() & Qt::LeftButton)) {
        setCursor(ViewRect().contains(point) ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return;
    }
    if (!m_bIsMoving || !m_controller) return;
    const QPoint clamped = rules::ClampNavigatorPoint(point, width(), height());
    const XpSharedPtr<BcLbDocument> document = m_controller->GetActiveDoc();
    if (document && m_naviView) {
        // A navigator pixel stands for several preview pixels, so the zoom and both widths go
        // along for scaling. With a picture 200 wide for an image of 4000, one navigator pixel
        // covers 20 image pixels, which at zoom 50 are 10 on the screen.
        const QPoint d = rules::NavigatorScroll(m_oldPoint, clamped, document->GetZoom(),
                                                m_naviView->GetPreviewSize().cx, document->GetImageSize().cx);
        m_controller->Scroll(d.x(), d.y());
    }
    // Keeping the clamped point, not the real one, means that movement beyond the navigator's edge
    // is not counted later when the pointer comes back in.
    m_oldPoint = clamped;
}

void NavigatorLbView::mouseReleaseEvent(QMouseEvent* event)
{
    m_bIsMoving = false;
    const QPoint local = event->position().toPoint();
    // Qt delivers the release to the widget that got the press, even when the pointer is elsewhere
    // by then. The cursor is therefore chosen by testing the navigator first and then the preview
    // around it.
    if (rect().contains(local))
        setCursor(ViewRect().contains(YUp(event->position())) ? Qt::OpenHandCursor : Qt::ArrowCursor);
    else if (parentWidget() && parentWidget()->rect().contains(mapToParent(local)))
        setCursor(Qt::OpenHandCursor);
}

void NavigatorLbView::enterEvent(QEnterEvent*) { setCursor(Qt::ArrowCursor); }

void NavigatorLbView::leaveEvent(QEvent*)
{
    // The preview lies under it.
    if (!m_bIsMoving) setCursor(Qt::OpenHandCursor);
}

// ---------------------------------------------------------------------------
// Preview

LightboxView::LightboxView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background with this attribute, so paintEvent has to cover the whole
    // exposed area, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The preview takes no keyboard focus; keys come in through receiveKeyDown.
    setFocusPolicy(Qt::NoFocus);
    m_navigator = new NavigatorLbView(this);
    m_LbHistogramView = new BcHistogramView(this);
    m_contextMenu = new QMenu(this);
}

// The child widgets are deleted later, by QWidget's destructor, so Release can still use the
// navigator and histogram pointers here.
LightboxView::~LightboxView() { Release(); }

void LightboxView::Initialize(BcLbViewController* controller, const KitCommandChain* chain)
{
    // The menu is filled once only. A chain passed to a later Initialize has no effect on items
    // that already exist.
    if (m_contextMenu->isEmpty()) KitFillMenu(m_contextMenu, LightboxContextMenuItems(), chain);
    Release();
    m_controller = controller;
    if (!controller) return;
    m_imageView = controller->GetMainPane();
    m_imageView->SetActive(true);
    KitPlug::Handlers handlers;
    handlers.take = [this](const BfNotification& n) {
        if (n.GetCode() == bfNotificationLightboxScrolled) {
            // A scroll without a development under way shows the picture in hand.
            std::lock_guard<std::mutex> lock(m_lockImage);
            const XpSharedPtr<BcLbDocument> document = m_imageView->GetDocument();
            if (!document || document->GetProgress() == 0) m_isNeedReload = false;
        }
        // Nothing is filtered out here, unlike in the navigator; the scroll case above only
        // adjusts the reload flag on the way.
        return true;
    };
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& n) {
        if (n->GetCode() == bfNotificationLightboxDocumentChanged && m_delegate.setParamDialogData && m_imageView)
            m_delegate.setParamDialogData(m_imageView->GetParameters());
        update();
    };
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_imageView);

    m_navigator->Initialize(controller);
    m_LbHistogramView->Initialize();
    // The lambda keeps a plain controller pointer, so Release has to replace the source before the
    // controller goes.
    m_LbHistogramView->SetShowHistogramSource([controller] { return controller->IsShowHistogram(); });
    m_LbHistogramView->hide();
    m_navigator->show();
    // Resizes that came before there was a controller were not passed on, so the current size is
    // handed over now.
    if (width() > 0 && height() > 0) controller->SetViewSize(XpSizeTemplate<long>(width(), height()));
}

void LightboxView::Release()
{
    // Detaching comes first, while the pane is still there. The image and its source are cleared
    // together, since paintEvent compares them to decide on a rebuild. The profile matching is
    // kept: it depends on file and display, not on the controller.
    if (m_plug) m_plug->Detach();
    m_plug.reset();
    if (m_navigator) m_navigator->Release();
    if (m_LbHistogramView) m_LbHistogramView->SetShowHistogramSource({});
    m_imageView = nullptr;
    m_controller = nullptr;
    m_Image = QImage();
    m_imageSource = XpSharedPtr<BfPixmap>();
}

bool LightboxView::isShowNavigator() const { return m_navigator && m_navigator->isShowNavigator(); }

void LightboxView::UpdateUI()
{
    {
        // The rebuild itself waits for paintEvent, so several updates before one paint cost a
        // single conversion. The lock ends before the delegate is called, so the delegate does not
        // run while it is held.
        std::lock_guard<std::mutex> lock(m_lockImage);
        m_isNeedReload = true;
    }
    update();
    if (m_delegate.setShowParameterDialog && m_controller)
        m_delegate.setShowParameterDialog(m_controller->CanShowParameters());
}

void LightboxView::UpdateUIOnMainThread()
{
    const XpSharedPtr<BcLbDocument> document = m_imageView ? m_imageView->GetDocument() : XpSharedPtr<BcLbDocument>();
    const XpSharedPtr<BfPixmap> pixmap = document ? document->GetDisplayPixmap() : XpSharedPtr<BfPixmap>();
    // Without pixels the earlier image and its source stay unchanged.
    if (!pixmap || !pixmap->GetPixmapBase()) return;
    // Holding a reference keeps this pixmap alive, so its address cannot be reused by another one
    // and the pointer comparison in paintEvent stays reliable.
    m_imageSource = pixmap;
    XpPixmapBase* pixels = pixmap->GetPixmapBase();
    // The colours go through the display's matching on a copy, never on the
    // document's pixels. A raw file's development (running or done) is in
    // the working space; any other picture (a JPEG or TIFF, a raw file's
    // embedded preview) is in its own profile, sRGB without one.
    BfDisplayCmm* cmm = BfIsApplicationCreated() ? BfGetApplication()->GetDisplayCmm() : nullptr;
    const XpSharedPtr<BfPixmap> developed = document->GetRawDataPixmap();
    std::function<void(XpPixmapBase*)> match;
    // Being the same object as the document's raw data pixmap is what marks the shown picture as
    // developed; the file type is not asked here.
    if (developed && developed.get() == pixmap.get()) {
        if (cmm && cmm->IsMatching())
            match = [cmm](XpPixmapBase* map) {
                cmm->TransformRect(map, XpRectTemplate<long>(0, 0, map->GetWidth(), map->GetHeight()));
            };
    } else if (XpCmmManager* own = FileMatching(*document, cmm)) {
        match = [own](XpPixmapBase* map) { own->TransformRect(map, 0, 0, map->GetWidth(), map->GetHeight()); };
    }
    // With no matching needed, the copy is saved and the document's pixels are converted directly.
    // The same path serves when the copy cannot be made, so a picture still appears.
    if (match) {
        const XpSharedPtr<BfPixmap> copy = pixmap->Clone();
        if (copy && copy->GetPixmapBase()) {
            match(copy->GetPixmapBase());
            m_Image = KitImageFromPixmap(*copy->GetPixmapBase());
            return;
        }
    }
    m_Image = KitImageFromPixmap(*pixels);
}

XpCmmManager* LightboxView::FileMatching(const BcLbDocument& document, BfDisplayCmm* cmm)
{
    const XpStringT<char> display = cmm ? cmm->GetDisplayProfilePath() : XpStringT<char>();
    // The line break keeps the two paths apart: without it, "a" with "bc" and "ab" with "c" would
    // give the same key.
    const std::string key = std::string(document.GetFilePath().GetBuffer()) + '\n' + display.GetBuffer();
    if (!m_fileMatching || key != m_fileMatchingFor) {
        // Read once per file and display: the profile is a few kilobytes of
        // the file's header.
        std::vector<uint8_t> profile;
        if (BfDocumentManager::GetFileType(document.GetFilePath()) != kBfDocumentTypeRaw)  // its preview: sRGB
            if (XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(document.GetFilePath().GetBuffer()))
                if (std::unique_ptr<XpMemoryFile> data{io->GetIccProfileData(document.GetFilePath())};
                    data && data->GetData() && data->GetSize() > 0) {
                    const auto* bytes = static_cast<const uint8_t*>(data->GetData());
                    profile.assign(bytes, bytes + data->GetSize());
                }
        m_fileMatching = std::make_unique<XpCmmManager>();
        (void)m_fileMatching->PrepareTransformFromProfileData(profile, display);
        // The key is stored whatever the preparation returned, so a file whose profile cannot be
        // used is not opened again at every rebuild. Only the latest pair of file and display is
        // remembered.
        m_fileMatchingFor = key;
    }
    // Null tells the caller to skip the copy. Otherwise the view keeps ownership, and the pointer
    // holds until a call with another file or display replaces the object.
    return m_fileMatching->IsIdentity() ? nullptr : m_fileMatching.get();
}

void LightboxView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), kBackground);
    const XpSharedPtr<BcLbDocument> document = m_imageView ? m_imageView->GetDocument() : XpSharedPtr<BcLbDocument>();
    const XpSharedPtr<BfPixmap> pixmap = document ? document->GetDisplayPixmap() : XpSharedPtr<BfPixmap>();
    if (pixmap && pixmap->GetPixmapBase() && pixmap->GetWidth() > 0 && pixmap->GetHeight() > 0) {
        bool reload = false;
        {
            std::lock_guard<std::mutex> lock(m_lockImage);
            // Reading and clearing in one step under the lock means that an update arriving just
            // afterwards sets the flag again and is served by the next paint.
            reload = std::exchange(m_isNeedReload, false);
        }
        // A scroll may have cleared the flag after a new picture arrived, so
        // a picture other than the one drawn is always taken up.
        if (reload || m_Image.isNull() || pixmap.get() != m_imageSource.get()) UpdateUIOnMainThread();
        const QRect destination = YUpRect(document->GetDrawRect());
        const QRect source = YUpRect(document->GetSourceRect());
        if (!m_Image.isNull()) {
            painter.save();
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            // Each rectangle is flipped by the height of what it lies in: the destination by the
            // view's, the source by the picture's.
            painter.drawImage(KitFromYUp(destination, height()), m_Image, KitFromYUp(source, m_Image.height()));
            painter.restore();
        }
        if (m_controller && m_controller->IsGridVisible()) {
            const XpRectTemplate<long> d = document->GetDrawRect();
            const double s = document->GetZoom() / 100.0 * double(m_controller->GetGridSpacing());
            // Offsets and origin are brought up to date before they are read for the line
            // positions below, so that the grid sits on the picture as it is drawn now.
            document->UpdateDrawOffsets();
            document->UpdateGridOrigin(m_controller->GetGridSpacing());
            const rules::GridLines lines =
                rules::GridLinePositions(double(d.left), double(d.top), double(d.right), double(d.bottom), s,
                                         document->GetDrawOffsetX(), document->GetDrawOffsetY(),
                                         document->GetGridOriginX(), document->GetGridOriginY());
            for (double y : lines.ys)
                painter.fillRect(KitFromYUp(rules::HorizontalLineRect(y, double(d.left), double(d.right)), height()),
                                 kGridColour);
            for (double x : lines.xs)
                painter.fillRect(KitFromYUp(rules::VerticalLineRect(x, double(d.top), double(d.bottom)), height()),
                                 kGridColour);
        }
    } else if (document && document->GetLoadFailure() != 0) {
        // Nothing could be decoded: say why rather than stay blank.
        painter.setPen(Qt::white);
        painter.setFont(BrowserFont(13));
        const QString reason = QString::fromUtf8(
            BfGetErrorMessage(document->GetLoadFailure(), document->GetDisplayName()).GetBuffer());
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, reason);
    }
    painter.setPen(Qt::white);
    painter.setBrush(Qt::NoBrush);
    // Drawn last, so the border lies over picture and grid. In a view 800 wide, the -1 puts the
    // right line on column 799, the last visible one; without it the right and bottom lines would
    // fall outside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void LightboxView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The controller ignores sizes that are not positive.
    if (m_controller) m_controller->SetViewSize(XpSizeTemplate<long>(width(), height()));
    // Qt does not move children when their parent is resized, so both floating panels are placed
    // anew.
    if (m_navigator) m_navigator->RecalculateLayout();
    if (m_LbHistogramView) m_LbHistogramView->Place();
}

QPoint LightboxView::YUp(const QPointF& point) const { return KitFromYUp(point, height()).toPoint(); }

void LightboxView::Press(const QPointF& position, bool doubleClick)
{
    // A double click switches between the two zooms: a fitted picture goes to actual pixels,
    // anything else is fitted.
    if (doubleClick && m_controller) {
        const XpSharedPtr<BcLbDocument> document = m_controller->GetActiveDoc();
        if (document && document->IsFit())
            m_controller->ZoomActualPixels();
        else
            m_controller->ZoomToFit();
    }
    // This runs for a double click too. Qt sends that event in place of the second press, so
    // without it holding the button after a double click could not drag the picture.
    m_oldPoint = YUp(position);
    m_bIsMoving = true;
    setCursor(Qt::ClosedHandCursor);
}

void LightboxView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) Press(event->position(), false);
}

void LightboxView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) Press(event->position(), true);
}

void LightboxView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bIsMoving) return;
    const QPoint point = YUp(event->position());
    // Old minus new makes the picture follow the pointer: moving from x 100 to 130 scrolls by -30.
    // Each move counts from the one before, so m_oldPoint is renewed every time.
    if (m_controller) m_controller->Scroll(m_oldPoint.x() - point.x(), m_oldPoint.y() - point.y());
    m_oldPoint = point;
}

void LightboxView::mouseReleaseEvent(QMouseEvent* event)
{
    m_bIsMoving = false;
    setCursor(rect().contains(event->position().toPoint()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void LightboxView::enterEvent(QEnterEvent*) { setCursor(Qt::OpenHandCursor); }

void LightboxView::leaveEvent(QEvent*)
{
    // A drag keeps its closed hand outside the view; the release then chooses the cursor.
    if (!(m_navigator && m_navigator->IsDragging()) && !m_bIsMoving) setCursor(Qt::ArrowCursor);
}

void LightboxView::wheelEvent(QWheelEvent* event)
{
    // Qt gives eighths of a degree; a notch (15 degrees) is one line, as
    // the system's scroll deltas count.
    const QPoint d = rules::WheelScroll(event->angleDelta().x() / 120.0, event->angleDelta().y() / 120.0);
    if (m_controller) m_controller->Scroll(d.x(), d.y());
    event->accept();
}

// popup returns at once, unlike exec, so the event handler does not wait for the menu to close.
void LightboxView::contextMenuEvent(QContextMenuEvent* event) { m_contextMenu->popup(event->globalPos()); }

void LightboxView::receiveKeyDown(int32_t code)
{
    if (!m_controller) return;
    // The rules decide what a key means and this only carries it out. The distances dx and dy are
    // read for Scroll alone, and None leaves the picture as it is.
    const rules::LightboxKeyAction action = rules::KeyAction(code);
    switch (action.kind) {
    case rules::LightboxKeyAction::Scroll: m_controller->Scroll(action.dx, action.dy); break;
    case rules::LightboxKeyAction::ZoomIn: m_controller->ZoomIn(); break;
    case rules::LightboxKeyAction::ZoomOut: m_controller->ZoomOut(); break;
    case rules::LightboxKeyAction::Fit: m_controller->ZoomToFit(); break;
    case rules::LightboxKeyAction::ActualPixels: m_controller->ZoomActualPixels(); break;
    case rules::LightboxKeyAction::None: break;
    }
}
