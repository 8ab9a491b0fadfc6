#pragma once
// The tone-curve palette ("ToneCurveNew"): the channel menu (luminance, red,
// green, blue), the reset and reset-all buttons, and the editor that draws
// the four curves over the image's histogram in its 248 x 250 space and
// turns the mouse into curve edits (DevToneCurveEditor).

#include <memory>

#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/edit/palettes/DevToneCurveEditor.h"

class QComboBox;

class ToneCurveView : public QWidget, private DevToneCurveHost {
public:
    explicit ToneCurveView(QWidget* parent = nullptr);
    ~ToneCurveView() override;
    void Initialize(DevDevelopmentLink* development);
    DevToneCurveEditor& Editor() { return *m_editor; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // DevToneCurveHost
    bool IsOpen() const override;
    std::optional<vexo_quenor::QnToneCurve> ActiveCurve() const override;
    bool CanAddPoint() const override;
    bool Edit(const std::function<void(vexo_quenor::QnToneCurve&)>& edit) override;
    void Apply() override;
    void Commit() override;
    void FinishDrag() override;
    void CheckCommandUI() override;

    BfViewDevelopment* View() const;
    QPointF Normalised(const QPointF& at) const;
    void ShowCursor();

    DevDevelopmentLink* m_development = nullptr;
    std::unique_ptr<DevToneCurveEditor> m_editor;
};

class DevToneCurvePaletteView : public DevPaletteView {
public:
    explicit DevToneCurvePaletteView(QWidget* parent = nullptr);
    void UpdateControls() override;
    void ReceivePopup();

    QComboBox* m_popupChannel = nullptr;
    ToneCurveView* m_viewToneCurve = nullptr;
    QPushButton* m_btnReset = nullptr;
    QPushButton* m_btnResetAll = nullptr;

protected:
    void Initialized() override;
    // Tag 0: the channel in front; any other: all four.
    void ReceiveReset(QAbstractButton* button) override;
};

void DevRegisterToneCurvePaletteBuilder();
