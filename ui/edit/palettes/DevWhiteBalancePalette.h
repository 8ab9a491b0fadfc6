#pragma once
// The white-balance palette ("WhiteBalanceNew"): how the white balance is
// set (as shot, a preset, a colour temperature or a picked gray point), the
// colour temperature (2100 .. 9900 K, steps of 100 K) and its fine
// adjustment (steps of 50 K), and the colour correction (steps of 10), with
// two colour bars showing which way the fine adjustments go.

#include "ui/edit/palettes/DevPaletteView.h"

class QComboBox;
class QGroupBox;
class QToolButton;

// A bar shaded from one colour on the left to another on the right, in a
// sunken frame.
class ColorBarView : public QWidget {
public:
    explicit ColorBarView(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetColor1(double r, double g, double b) { m_color1 = {r, g, b}; update(); }
    void SetColor2(double r, double g, double b) { m_color2 = {r, g, b}; update(); }
    // The colour of column i of n inner columns.
    QColor ColumnColor(int i, int n) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enabling changes nothing in how the bar looks.
    void changeEvent(QEvent* event) override;

private:
    struct Rgb {
        double r = 0, g = 0, b = 0;
    };
    Rgb m_color1;
    Rgb m_color2;
};

class DevWhiteBalancePaletteView : public DevPaletteView {
public:
    explicit DevWhiteBalancePaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;
    // 2 (gray point) while any gray picking runs, else the mode index:
    // 0 camera setting, 1 colour temperature, 2 gray point, 3 preset, 255
    // none, -1 without parameters.
    int CurrentWhiteBalanceMode() const;

    void ReceivePopup();
    void ReceiveRadioCheck(QRadioButton* radio);
    void ReceiveWbGrayArea() { ToggleGrayPicking(true); }
    void ReceiveWbGrayPoint() { ToggleGrayPicking(false); }

    QRadioButton* m_radioAsShot = nullptr;
    QRadioButton* m_radioPreset = nullptr;
    QRadioButton* m_radioColorTemp = nullptr;
    QRadioButton* m_radioGrayPoint = nullptr;
    QComboBox* m_popupWbPreset = nullptr;
    QToolButton* m_buttonGrayPoint = nullptr;
    QToolButton* m_buttonGrayArea = nullptr;
    ColorBarView* m_colorBarTemp = nullptr;
    ColorBarView* m_colorBarRendering = nullptr;
    QPushButton* m_btnReset = nullptr;
    QGroupBox* m_boxWhiteBalance = nullptr;
    QGroupBox* m_boxColorRendering = nullptr;

protected:
    void Initialized() override;
    void ReceiveSlider(QSlider* slider, bool dragging) override;
    void ReceiveMinus(QAbstractButton* button) override;
    void ReceivePlus(QAbstractButton* button) override;

private:
    void ToggleGrayPicking(bool area);
    void EnableOthers(bool presetMenu, bool grayButtons);
};

void DevRegisterWhiteBalancePaletteBuilder();
