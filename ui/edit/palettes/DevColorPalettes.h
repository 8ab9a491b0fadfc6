#pragma once
// The ToneLook palette ("ColorModeNew"), which chooses the picture style
// among those the image offers, and the colour palette ("ColorNew") with its
// hue and saturation rows.

#include "ui/edit/palettes/DevPaletteView.h"

class QComboBox;

class DevColorModePaletteView : public DevPaletteView {
public:
    explicit DevColorModePaletteView(QWidget* parent = nullptr);
    // Rebuilds the menu from the styles the document offers.
    void UpdateControls() override;
    void ReceivePopup();

    QComboBox* m_popupColorMode = nullptr;
};

class DevColorPaletteView : public DevPaletteView {
public:
    explicit DevColorPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;

    QPushButton* m_btnResetColor = nullptr;
    QPushButton* m_btnResetSaturation = nullptr;
};

void DevRegisterColorPaletteBuilders();
