#pragma once
// Four palettes of the development stack that set one value or a small
// group: exposure ("ExposureNew"), contrast ("ContrastNew"), the HVK
// dynamic-range optimisation with its mode, level, highlight and shadow
// ("HVKNew") and the high-colour choice ("HiColorNew").

#include "ui/edit/palettes/DevPaletteView.h"

class QGroupBox;

// Registers the four palettes' builders under their interface names.
void DevRegisterBasicPaletteBuilders();

// Exposure in 1/300 EV (-600 .. 600), shown as "%+.2fEV"; its buttons step
// by thirds of an EV along what the field shows.
class DevExposurePaletteView : public DevPaletteView {
public:
    explicit DevExposurePaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;

    QSlider* m_sliderExposure = nullptr;
    QLineEdit* m_editExposure = nullptr;
    QAbstractButton* m_btnMinusExposure = nullptr;
    QAbstractButton* m_btnPlusExposure = nullptr;
    QPushButton* m_btnReset = nullptr;

protected:
    void Initialized() override;
    void ReceiveSlider(QSlider* slider, bool dragging) override;
    void ReceiveMinus(QAbstractButton* button) override;
    void ReceivePlus(QAbstractButton* button) override;
    void ReceiveEditDirect(QLineEdit* field) override;

private:
    // The exposure the field shows, in EV (the slider's when it shows none).
    double ShownEv() const;
};

class DevContrastPaletteView : public DevPaletteView {
public:
    explicit DevContrastPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;

    QSlider* m_sliderContrast = nullptr;
    QLineEdit* m_editContrast = nullptr;
    QAbstractButton* m_btnMinusContrast = nullptr;
    QAbstractButton* m_btnPlusContrast = nullptr;
    QPushButton* m_btnReset = nullptr;
};

// Mode radios (off, auto, manual); the level, highlight and shadow rows are
// enabled only in manual mode, and any change of them applies all four.
class DevHVKPaletteView : public DevPaletteView {
public:
    explicit DevHVKPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;
    // Mode 0 off, 1 auto, 2 manual from the radios; the rows' slider values.
    bool GetHvkParams(int32_t* mode, int32_t* level, int32_t* highlight, int32_t* shadow) const override;

    void OnRadioOff() { SetMode(0); }
    void OnRadioAuto() { SetMode(1); }
    void OnRadioManual() { SetMode(2); }

    QRadioButton* m_radioOff = nullptr;
    QRadioButton* m_radioAuto = nullptr;
    QRadioButton* m_radioManual = nullptr;
    QGroupBox* m_boxAdditional = nullptr;
    QPushButton* m_btnReset = nullptr;

protected:
    // A refresh queued for the main thread, not at once.
    void Initialized() override;
    int NumDivide(int tag) const override;
    // The as-shot version's mode and level with highlight and shadow 50.
    void ReceiveReset(QAbstractButton* button) override;

private:
    void SetMode(int32_t mode);
};

// Standard (radio tag 0) or advanced (tag 1) high colour: a finished command each.
class DevHiColorPaletteView : public DevPaletteView {
public:
    explicit DevHiColorPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;
    void ReceiveRadioCheck(QRadioButton* radio);

    QRadioButton* m_radioStandard = nullptr;
    QRadioButton* m_radioAdvance = nullptr;
};
