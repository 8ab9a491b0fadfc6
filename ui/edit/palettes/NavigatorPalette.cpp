#include "ui/edit/palettes/NavigatorPalette.h"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include "ui/kit/KitBuilders.h"

namespace {

// Until the first picture sizes it: square, 120 on a side.
constexpr int kPanelSide = 120;

QVBoxLayout* Filling(QWidget* widget)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

DevNavigatorPaletteView::DevNavigatorPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    m_NavView = new NavigatorView(this);
    Filling(this)->addWidget(m_NavView);
}

void DevNavigatorPaletteView::Initialized()
{
    m_NavView->Initialize();
    UpdateControls();
}

void DevNavigatorPaletteView::UpdateControls() { update(); }

NavigatorPanel::NavigatorPanel(QWidget* parent) : QWidget(parent)
{
    resize(kPanelSide, kPanelSide);
    m_navigator = new DevNavigatorPaletteView(this);
    Filling(this)->addWidget(m_navigator);
    m_navigator->m_NavView->SetPanel(this, this);
    // Invisible until all three statuses hold.
    hide();
}

void NavigatorPanel::Show()
{
    const bool wanted = m_docStatus && m_zoomStatus && m_showStatus;
    if (wanted == m_currentShowStatus) return;
    m_currentShowStatus = wanted;
    setVisible(wanted);
    if (wanted && parentWidget()) raise();
}

void NavigatorPanel::SetDocumentStatus(bool status)
{
    if (status == m_docStatus) return;
    m_docStatus = status;
    Show();
}

void NavigatorPanel::SetZoomStatus(bool status)
{
    if (status == m_zoomStatus) return;
    m_zoomStatus = status;
    Show();
}

void NavigatorPanel::SetShowStatus(bool status)
{
    if (status == m_showStatus) return;
    m_showStatus = status;
    Show();
}

void NavigatorPanel::paintEvent(QPaintEvent*)
{
    // A dark translucent ground under the small picture.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.1f));
}

void DevRegisterNavigatorPaletteBuilder()
{
    KitRegisterBuilder("NavigatorPanel", [](QObject*) -> QWidget* { return new NavigatorPanel(); });
}
