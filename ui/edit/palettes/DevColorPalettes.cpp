/*
 * Implements the picture style menu and the hue and saturation rows. The style palette rebuilds
 * its menu from the view at each permitted refresh and keeps the style's id with the item, so a
 * choice is sent back by id. The colour palette adds two standard rows and leaves their actions to
 * the base class, overriding just the refresh.
 */
#include "ui/edit/palettes/DevColorPalettes.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/strings/BfMessages.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"

namespace {

constexpr int kWidth = 296;

}  // namespace

// ------------------------------------------------------------------ ToneLook

DevColorModePaletteView::DevColorModePaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 40);
    m_popupColorMode = new QComboBox(this);
    m_popupColorMode->setGeometry(8, 8, kWidth - 16, 24);
    m_otherControls.emplace_back(m_popupColorMode);
    // Qt emits activated for a choice by the user, not for setCurrentIndex, so rebuilding the menu
    // does not end up in ReceivePopup.
    connect(m_popupColorMode, &QComboBox::activated, this, [this] { ReceivePopup(); });
}

void DevColorModePaletteView::UpdateControls()
{
    if (GetLockControls()) return;
    // Clearing and refilling moves the current index several times; the blocker keeps the box
    // silent until the function returns.
    const QSignalBlocker quiet(m_popupColorMode);
    // Cleared before the view is looked up, so without a view the menu stays empty instead of
    // offering stale styles.
    m_popupColorMode->clear();
    BfViewDevelopment* view = Development() ? Development()->View() : nullptr;
    if (!view) return;
    const int32_t current = view->GetColorMode();
    const int32_t count = view->GetColorModeCount();
    int selected = -1;
    // Position and id differ. If the image offers ids 3, 7 and 9 and the current one is 7,
    // selected becomes 1.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = view->GetColorModeAt(i);
        const XpStringT<char> title = BfGetStringInGroup("ColorMode", DevIntegerText(id).c_str());
        m_popupColorMode->addItem(QString::fromUtf8(title.GetBuffer()), id);
        if (id == current) selected = i;
    }
    // A style the image does not offer leaves no item chosen.
    m_popupColorMode->setCurrentIndex(selected);
}

void DevColorModePaletteView::ReceivePopup()
{
    // The id comes from the item's data, since the index is just a place in this image's list.
    const int mode = m_popupColorMode->currentData().toInt();
    if (Development())
        Development()->Change("SetColorMode", [mode](BfViewDevelopment& view) { view.SetColorMode(mode); });
    CheckCommandUI();
}

// -------------------------------------------------------------------- colour

DevColorPaletteView::DevColorPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 120);
    const auto [hueMin, hueMax] = DevParameterRange("Hue");
    const auto [saturationMin, saturationMax] = DevParameterRange("Saturation");
    // The two rows leave the buttons as hue minus, hue plus, saturation minus, saturation plus.
    // Swapping entries 1 and 2 gives hue minus, saturation minus, hue plus, saturation plus, so
    // the swap must follow both calls.
    AddRow(kBfDevHue, "Strings/PaletteFixedString/Hue", 8, hueMin, hueMax);
    AddRow(kBfDevSaturation, "Strings/PaletteFixedString/Saturation", 64, saturationMin, saturationMax);
    // Minus buttons first, then plus buttons, as the other palettes list them.
    std::swap(m_plusminus[1], m_plusminus[2]);
    // Each row's reset under it.
    m_btnResetColor = AddReset(kBfDevHue, QRect(kWidth - 8 - 72, 34, 72, 24));
    m_btnResetSaturation = AddReset(kBfDevSaturation, QRect(kWidth - 8 - 72, 90, 72, 24));
}

void DevColorPaletteView::UpdateControls()
{
    if (!MayRefresh()) return;
    for (const int tag : {kBfDevHue, kBfDevSaturation}) {
        const int32_t value = Development()->GetValue(tag);
        SetSliderIntValue(FindSlider(tag), value);
        FindTextField(tag)->setText(QString::fromStdString(DevIntegerText(value)));
    }
}

void DevRegisterColorPaletteBuilders()
{
    KitRegisterBuilder("ColorModeNew", [](QObject*) -> QWidget* { return new DevColorModePaletteView(); });
    KitRegisterBuilder("ColorNew", [](QObject*) -> QWidget* { return new DevColorPaletteView(); });
}
