#pragma once
// The navigator palette and the small floating panel that holds it over the
// top right corner of the main image pane ("NavigatorPanel"). The palette is
// a development palette without a development view that carries the
// navigator; the panel shows itself only while a document is shown, the
// picture is not wholly visible in the image view and the user wants the
// navigator. Main thread.

#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/shell/NavigatorView.h"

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

class NavigatorPanel : public QWidget, public IBmNavigatorPanel {
public:
    explicit NavigatorPanel(QWidget* parent = nullptr);

    DevNavigatorPaletteView* navigator() const { return m_navigator; }

    // Each stores its flag and, when it changed, shows or hides the panel.
    void SetDocumentStatus(bool status) override;
    void SetZoomStatus(bool status) override;
    void SetShowStatus(bool status);
    bool ShowStatus() const { return m_showStatus; }
    // Whether the panel is shown now.
    bool CurrentShowStatus() const { return m_currentShowStatus; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Show();

    DevNavigatorPaletteView* m_navigator = nullptr;
    bool m_docStatus = false;
    bool m_zoomStatus = false;
    bool m_showStatus = false;
    bool m_currentShowStatus = false;
};

// Registers the panel's builder ("NavigatorPanel").
void DevRegisterNavigatorPaletteBuilder();
