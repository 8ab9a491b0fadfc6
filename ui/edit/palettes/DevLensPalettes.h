#pragma once
// The peripheral-shading palette ("ShadingNew": radius, central and
// peripheral strength, with a drawing of the correction across the image
// width) and the lens-correction palette ("DistortionCorrectionNew": on and
// off for distortion and for chromatic aberration).

#include "ui/edit/palettes/DevPaletteView.h"

class QLabel;

// The correction's gain across the image width in red, with the central
// radius as two blue lines.
class ShadingCurveView : public QWidget {
public:
    explicit ShadingCurveView(QWidget* parent = nullptr) : QWidget(parent) {}
    void Initialize(DevDevelopmentLink* development) { m_development = development; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    DevDevelopmentLink* m_development = nullptr;
};

class DevShadingPaletteView : public DevPaletteView {
public:
    explicit DevShadingPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;

    ShadingCurveView* m_curveView = nullptr;
    QPushButton* m_btnReset = nullptr;

protected:
    void Initialized() override;
    int NumDivide(int tag) const override;
    void ReceiveSlider(QSlider* slider, bool dragging) override;
    void ReceiveMinus(QAbstractButton* button) override;
    void ReceivePlus(QAbstractButton* button) override;
    void ReceiveEditDirect(QLineEdit* field) override;
    void ReceiveReset(QAbstractButton* button) override;
};

// Values: 1 goes with the on button, 2 with the off button; 0 and -1 leave
// the pair unchecked and disabled, as does showing the as-shot version.
class DevDistortionCorrectionPaletteView : public DevPaletteView {
public:
    explicit DevDistortionCorrectionPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;
    // Button tags: 0 the on button, 1 the off button.
    void ReceiveRadioCheck(QAbstractButton* button);
    void ReceiveRateBtnCheck(QAbstractButton* button);

    QRadioButton* distortionOn = nullptr;
    QRadioButton* distortionOff = nullptr;
    QRadioButton* colorAberrationOn = nullptr;
    QRadioButton* colorAberrationOff = nullptr;
    QLabel* distortionTitle = nullptr;
    QLabel* colorAberrationTitle = nullptr;

protected:
    void Initialized() override;
};

void DevRegisterLensPaletteBuilders();
