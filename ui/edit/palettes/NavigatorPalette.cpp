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

BmNavigatorPanel::BmNavigatorPanel(QWidget* parent) : QWidget(parent)
{
    resize(kPanelSide, kPanelSide);
    m_navigator = new DevNavigatorPaletteView(this);
    Filling(this)->addWidget(m_navigator);
    m_navigator->m_NavView->SetPanel(this, this);
    // Invisible until all three statuses hold.
    hide();
}

void BmNavigatorPanel::Show(bool changed)
{
    if (!changed) return;
    // A child of the image pane: hidden is what a fully transparent window
    // is, and it takes no clicks meant for the picture under it.
    setVisible(m_state.Shown());
    if (m_state.Shown() && parentWidget()) raise();
}

void BmNavigatorPanel::SetDocumentStatus(bool status) { Show(m_state.SetDocumentStatus(status)); }
void BmNavigatorPanel::SetZoomStatus(bool status) { Show(m_state.SetZoomStatus(status)); }
void BmNavigatorPanel::SetShowStatus(bool status) { Show(m_state.SetShowStatus(status)); }

void BmNavigatorPanel::paintEvent(QPaintEvent*)
{
    // A dark translucent ground under the small picture.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.1f));
}

void DevRegisterNavigatorPaletteBuilder()
{
    KitRegisterBuilder("NavigatorPanel", [](QObject*) -> QWidget* { return new BmNavigatorPanel(); });
}
