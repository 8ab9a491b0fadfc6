/*
 * Draws a small framed histogram panel over its parent from a picture that the framework's
 * histogram view computes. Initialize creates that view and attaches a plug, whose update
 * notifications arrive in UpdateUI. UpdateUI sets the visibility from the switch and asks for a
 * repaint, and paintEvent then reads the finished picture under the view's lock. Until Initialize
 * has run, there is no view and only the frame can be painted.
 */
#include "ui/browser/BcHistogramView.h"

#include <QtGui/QPainter>

#include "document/view/BfViewHistogram.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"

namespace {

bool HasActiveLightboxDocument()
{
    // The picture and rectangle are only required by the call; the answer is its return value.
    IBfViewHistogramSources* sources = BfGetViewHistogramSources();
    XpSharedPtr<BfPixmap> picture;
    XpRectTemplate<long> rect;
    return sources && sources->GetActiveLightboxPicture(&picture, &rect);
}

// A frame `thickness` pixels wide just inside the rectangle.
void FrameRect(QPainter& painter, const QRect& r, int thickness, const QColor& colour)
{
    painter.fillRect(QRect(r.left(), r.top(), r.width(), thickness), colour);
    painter.fillRect(QRect(r.left(), r.bottom() - thickness + 1, r.width(), thickness), colour);
    // The side bars leave out the corners the top and bottom bars already cover, hence the height
    // less two thicknesses. QRect::right() is left + width - 1, so the far bar adds 1.
    painter.fillRect(QRect(r.left(), r.top() + thickness, thickness, r.height() - 2 * thickness), colour);
    painter.fillRect(QRect(r.right() - thickness + 1, r.top() + thickness, thickness, r.height() - 2 * thickness),
                     colour);
}

}  // namespace

BcHistogramView::BcHistogramView(QWidget* parent) : QWidget(parent) { hide(); }

BcHistogramView::~BcHistogramView()
{
    // The plug lets go of the view first, while the view still exists.
    if (m_plug) m_plug->Detach();
    if (m_viewHistogram) m_viewHistogram->DetachAndRelease();
}

void BcHistogramView::Initialize()
{
    // A second call changes nothing, so there is one view and one plug.
    if (m_viewHistogram) return;
    m_viewHistogram = new BfViewHistogram();
    KitPlug::Handlers handlers;
    handlers.take = [](const BfNotification&) { return false; };
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_viewHistogram);
    m_viewHistogram->InitializeForLightbox(kImageWidth, kImageHeight);
    Place();
}

void BcHistogramView::Place()
{
    if (parentWidget())
        KitSetFrame(this, QRect(20, 20, 130, 120));
    else
        resize(130, 120);
}

void BcHistogramView::UpdateUI()
{
    // An empty source is tested first, because calling an empty std::function throws.
    setVisible(m_showHistogram && m_showHistogram());
    update();
}

void BcHistogramView::paintEvent(QPaintEvent*)
{
    if (!HasActiveLightboxDocument()) return;
    QPainter painter(this);
    const QRect bounds = rect();
    // Two-pixel frames: white around the bounds, black inside it.
    FrameRect(painter, bounds, 2, Qt::white);
    FrameRect(painter, bounds.adjusted(2, 2, -2, -2), 2, Qt::black);
    if (!m_viewHistogram || !m_viewHistogram->IsImageReady()) return;
    QImage image;
    // The picture lives as long as the view; its pixels change under the lock.
    if (BfPixmap* bits = m_viewHistogram->GetImageBits()) {
        std::unique_lock<std::mutex> lock = m_viewHistogram->LockImage();
        if (bits->GetPixmapBase()) image = KitImageFromPixmap(*bits->GetPixmapBase());
    }
    if (image.isNull()) return;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Two frames of 2 pixels take 4 from each side: a 130 x 120 panel leaves 122 x 112, the
    // picture's own size, so it is drawn unscaled.
    painter.drawImage(bounds.adjusted(4, 4, -4, -4), image);
}
