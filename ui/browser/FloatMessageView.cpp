/*
 * Shows the message box over the parent and fades it with a timer. The plug made in initialize()
 * calls updateStatus(), which places the box for the view mode, reads from the controller whether
 * a message is showing, and starts a fade when one is due. The timer changes m_opacity and asks
 * for a repaint. paintEvent() takes the box from messageRect(), which asks the controller, the
 * frame and the folder width afresh but reads m_messageY as the last placement left it.
 */
#include "ui/browser/FloatMessageView.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "browser/labels/BcRateLabelController.h"
#include "framework/app/BfApplication.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/browser/BrowserWindowRules.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitPlug.h"

namespace rules = BrowserWindowRules;

namespace {

// With kFadeMs at 200 a fade takes about ten steps.
constexpr int64_t kFadeStepMs = 20;

QString MessageText(const BcRateLabelController* controller)
{
    return controller ? QString::fromUtf8(controller->GetMessage().GetBuffer()) : QString();
}

// Without an application the mode reads as 0, for which the view stays hidden.
int32_t ViewMode() { return BfIsApplicationCreated() ? BfGetViewMode() : 0; }

}  // namespace

FloatMessageView::FloatMessageView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_fadeTimer = std::make_unique<KitTimer>([this] {
        // Progress comes from the clock, not from a count of ticks, so late ticks do not stretch
        // the fade. At 100 ms t is 0.5 and the opacity 0.25 in either direction; the cap keeps a
        // late last tick at 1.
        const double t = std::min(1.0, double(KitGetClock().NowMs() - m_fadeStart) / kFadeMs);
        // Ease-in while showing, ease-out while going.
        m_opacity = m_fadeShowing ? t * t : (1.0 - t) * (1.0 - t);
        if (t >= 1.0) {
            m_fadeTimer->Stop();
            m_opacity = m_fadeShowing ? 1.0 : 0.0;
        }
        update();
    });
    // A child widget is not resized with its parent, so eventFilter() has to see the parent's
    // events.
    if (parent) parent->installEventFilter(this);
}

FloatMessageView::~FloatMessageView() { release(); }

void FloatMessageView::initialize(BcRateLabelController* controller)
{
    // A second call lets go of the former controller first; a null one leaves the view unplugged.
    release();
    if (parentWidget()) setGeometry(parentWidget()->rect());
    m_rateLabController = controller;
    if (!controller) return;
    KitPlug::Handlers handlers;
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>&) {
        updateStatus();
        update();
    };
    handlers.onUpdate = [this] { updateStatus(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(controller);
}

void FloatMessageView::release()
{
    if (m_plug) m_plug->Detach();
    m_plug.reset();
    m_rateLabController = nullptr;
    m_alertRogered = false;
}

bool FloatMessageView::eventFilter(QObject* watched, QEvent* event)
{
    // It fills its parent whatever the parent's size.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void FloatMessageView::changeModeLocation()
{
    const QRect container = m_lightboxFrame ? m_lightboxFrame() : rect();
    double y = 0;
    // False means this mode has no box; m_messageY then keeps its former value.
    if (!rules::MessageBoxY(ViewMode(), height(), container.height(), &y)) {
        hide();
        return;
    }
    m_messageY = y;
    if (isHidden()) show();
    raise();
}

void FloatMessageView::updateStatus()
{
    changeModeLocation();
    m_alertRogered = m_rateLabController && m_rateLabController->IsShowing();
    // A message already on screen is not faded in again.
    if (m_alertRogered && !m_needAnimation) {
        update();
        return;
    }
    // The first update that finds a message fades it in and clears this flag, further changes only
    // repaint, and an update with nothing showing sets it again for the next message.
    m_needAnimation = true;
    StartFade(m_alertRogered);
    if (m_alertRogered) m_needAnimation = false;
}

void FloatMessageView::StartFade(bool showing)
{
    ++m_fades;
    m_fadeShowing = showing;
    if (!KitAnimationsEnabled()) {
        // A fade still running would overwrite the end value set here.
        m_fadeTimer->Stop();
        m_opacity = showing ? 1.0 : 0.0;
        update();
        return;
    }
    m_fadeStart = KitGetClock().NowMs();
    m_opacity = showing ? 0.0 : 1.0;
    m_fadeTimer->Start(kFadeStepMs, true);
    update();
}

QRect FloatMessageView::messageRect() const
{
    // m_alertRogered dates from the last update, so the controller is asked again in case the
    // message has ended since.
    if (!m_alertRogered || !m_rateLabController || !m_rateLabController->IsShowing() || isHidden()) return {};
    const QFontMetricsF metrics(BrowserFont(kFontPoints));
    const double textWidth = metrics.horizontalAdvance(MessageText(m_rateLabController));
    const int boxWidth = rules::MessageBoxWidth(textWidth);
    const QRect container = m_lightboxFrame ? m_lightboxFrame() : rect();
    const int folderWidth = m_folderWidth ? m_folderWidth() : 0;
    const double area = rules::MessageAreaWidth(width(), container.width(), folderWidth);
    const double x = rules::MessageBoxX(width(), area, boxWidth);
    return QRect(int(x), int(m_messageY), boxWidth, rules::kMessageHeight);
}

void FloatMessageView::paintEvent(QPaintEvent*)
{
    const QRect box = messageRect();
    if (box.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    // The rules count y up from the bottom edge, Qt down from the top.
    const QRectF shown = KitFromYUp(QRectF(box), height());
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(shown, rules::kMessageCorner, rules::kMessageCorner);
    painter.fillPath(path, Qt::black);
    painter.setPen(QPen(QColor(127, 127, 127), 1));
    painter.drawPath(path);

    const QString text = MessageText(m_rateLabController);
    const QFont font = BrowserFont(kFontPoints);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(text);
    const QRect container = m_lightboxFrame ? m_lightboxFrame() : rect();
    const int folderWidth = m_folderWidth ? m_folderWidth() : 0;
    // The area ends at the right edge: in a view 1000 wide with an area of 800 its centre is at
    // 600, and a text 200 wide starts at 500.5.
    const double area = rules::MessageAreaWidth(width(), container.width(), folderWidth);
    // The text's rectangle starts half its width left of the area's centre.
    const QRectF textRect(width() - area / 2 - textWidth / 2 + 0.5, box.y(), textWidth + 56, 53);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString shownText = metrics.elidedText(text, Qt::ElideMiddle, textRect.width());
    painter.drawText(KitFromYUp(textRect, height()), Qt::AlignLeft | Qt::AlignTop, shownText);
}
