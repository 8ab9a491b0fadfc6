#pragma once
// The sharpness palette ("SharpnessNew": amount, overshoot, undershoot,
// threshold) and the noise-reduction palette ("NRNew": off, automatic or
// manual, with amount, colour noise and edge shown 0 .. 100 for the stored
// -100 .. 100).

#include "ui/edit/palettes/DevPaletteView.h"

class QGroupBox;

class DevSharpnessPaletteView : public DevPaletteView {
public:
    explicit DevSharpnessPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;

    QGroupBox* m_boxAdditional = nullptr;
    QPushButton* m_btnReset = nullptr;
};

class DevNRPaletteView : public DevPaletteView {
public:
    explicit DevNRPaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;
    // Enable 0 with the off radio, else 1; amounts 0 in automatic mode, else
    // the sliders' values in stored units.
    bool GetNrParams(int32_t* enable, int32_t* amount, int32_t* chroma, int32_t* edge) const override;

    void OnRadioOff() { SetOption(0); }
    void OnRadioAuto() { SetOption(1); }
    void OnRadioManual() { SetOption(2); }

    // Whether the document or its shown version differs from the one this
    // was last asked with (for the whole process).
    bool IsDocumentVersionChanged() const;

    QRadioButton* m_radioOff = nullptr;
    QRadioButton* m_radioAuto = nullptr;
    QRadioButton* m_radioManual = nullptr;
    QGroupBox* m_boxAdditional = nullptr;

protected:
    void Initialized() override;

private:
    void SetOption(int32_t option);
    // The three sliders in stored units.
    void StoredValues(int32_t* amount, int32_t* chroma, int32_t* edge) const;
};

void DevRegisterDetailPaletteBuilders();
