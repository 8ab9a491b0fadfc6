#pragma once
// The edit window's palettes that show rather than develop: the display
// control ("DisplayControlNew": warnings for clipped highlights, clipped
// shadows and colours out of gamut), the histogram of the shown image with a
// choice of channels, and the image information as a two-column table. The
// histogram and the table share the floating information panel
// ("InformationNew").

#include <QtWidgets/QTableWidget>

#include <functional>
#include <memory>

#include "ui/edit/palettes/DevPaletteView.h"

class BfViewHistogram;
class BfViewInformation;
class KitPlug;
class QCheckBox;
class QComboBox;
class QToolButton;

class DevDisplayControlPaletteView : public DevPaletteView {
public:
    // Warning bits of the document's view settings.
    enum : int32_t { kShadows = 1, kHighlights = 2, kGamut = 4 };

    explicit DevDisplayControlPaletteView(QWidget* parent = nullptr);
    // From the document of the application's development view.
    void UpdateControls() override;
    void OnCheckClipHighlight() { Toggle(kHighlights); }
    void OnCheckClipShadow() { Toggle(kShadows); }
    void OnCheckOutOfGamut() { Toggle(kGamut); }

    QCheckBox* m_clipHighlight = nullptr;
    QCheckBox* m_clipShadow = nullptr;
    QCheckBox* m_outOfGamut = nullptr;

protected:
    // Works on the application's development view, not the stack's.
    void Initialized() override;

private:
    void Toggle(int32_t bit);
    BfViewDevelopment* m_applicationView = nullptr;
};

class HistogramView : public QWidget {
public:
    // The colour-type menu's masks: bit c shows channel c (0 R, 1 G, 2 B, 3 Y).
    static constexpr int kAll = 15, kRgb = 7, kLuminance = 8;

    explicit HistogramView(QWidget* parent = nullptr);
    ~HistogramView() override;
    void Initialize();
    BfViewHistogram* FrameworkView() const { return m_pViewHistogram; }
    // Channel 0 .. 3 to the front of the drawing.
    void OnButton(int channel);
    void OnPopupColorType();
    // Enables the channel buttons of the chosen mask.
    void UpdateControls();

    QToolButton* m_buttonR = nullptr;
    QToolButton* m_buttonG = nullptr;
    QToolButton* m_buttonB = nullptr;
    QToolButton* m_buttonY = nullptr;
    QComboBox* m_popupColorType = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int Mask() const;
    QRect ImageRect() const;

    BfViewHistogram* m_pViewHistogram = nullptr;  // released through the notification manager
    std::unique_ptr<KitPlug> m_plug;
};

class ImageInformationView : public QTableWidget {
public:
    explicit ImageInformationView(QWidget* parent = nullptr);
    ~ImageInformationView() override;
    void Initialize();
    BfViewInformation* FrameworkView() const { return m_pViewInformation; }
    // Reloads the rows and fits the columns.
    void UpdateUI();

protected:
    // The columns are fitted again whenever the table's width changes (the
    // rows may arrive before the palette is first shown, at its first size).
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitColumns();

    BfViewInformation* m_pViewInformation = nullptr;
    std::unique_ptr<KitPlug> m_plug;
};

// The floating information panel: the histogram over the information table.
class BmInformationPanel : public QWidget {
public:
    explicit BmInformationPanel(QWidget* parent = nullptr);
    // Called once the close box has hidden the panel, so that whoever shows
    // its state (the toolbar's information button) can follow.
    void SetOrderOutHook(std::function<void()> hook) { m_orderedOut = std::move(hook); }
    HistogramView* m_HistogramView = nullptr;
    ImageInformationView* m_InformationView = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_orderedOut;
};

void DevRegisterDisplayPaletteBuilders();
