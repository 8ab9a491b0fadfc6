#pragma once
// The navigator palette and the small floating panel that holds it over the
// top right corner of the main image pane ("NavigatorPanel"). The palette is
// a development palette without a development view that carries the
// navigator; the panel shows itself only while a document is shown, the
// picture is not wholly visible in the image view and the user wants the
// navigator. Main thread.

#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/edit/versions/BmVersionRules.h"
#include "ui/core/NavigatorView.h"

class DevNavigatorPaletteView : public DevPaletteView {
public:
    explicit DevNavigatorPaletteView(QWidget* parent = nullptr);
    // Redraws the palette (and so the navigator).
    void UpdateControls() override;

    NavigatorView* m_NavView = nullptr;

protected:
    // Sets the navigator up (once).
    void Initialized() override;
};

// The edit window's translucent navigator panel over the main pane's top
// right corner, holding the navigator palette. It shows exactly while a
// document is shown, the picture is not wholly visible in the image view and
// the user wants the navigator; repeating a status changes nothing.
class BmNavigatorPanel : public QWidget, public IBmNavigatorPanel {
public:
    explicit BmNavigatorPanel(QWidget* parent = nullptr);

    DevNavigatorPaletteView* navigator() const { return m_navigator; }

    // Each stores its flag and, when the wanted state changed, shows or
    // hides the panel.
    void SetDocumentStatus(bool status) override;
    void SetZoomStatus(bool status) override;
    void SetShowStatus(bool status);
    const BmNavigatorPanelState& State() const { return m_state; }
    // Whether the panel is shown now.
    bool CurrentShowStatus() const { return m_state.Shown(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Show(bool changed);

    DevNavigatorPaletteView* m_navigator = nullptr;
    BmNavigatorPanelState m_state;
};

// Registers the panel's builder ("NavigatorPanel").
void DevRegisterNavigatorPaletteBuilder();
