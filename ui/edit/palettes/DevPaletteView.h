#pragma once
// The widget every development palette is made of. It holds the palette's
// controls in five lists (sliders, captions, value fields, minus/plus
// buttons, other controls), wires their actions by tag, and follows the
// gesture, stepping, typing, reset and lock rules of DevPaletteBase. A
// subclass lays out its controls in its constructor (the palette's interface
// file) and refreshes them from the development view in UpdateControls.
// Main thread.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

#include "ui/edit/palettes/DevPaletteBase.h"

class BfViewDevelopment;
class DevDevelopmentLink;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class DevPaletteView : public QWidget, protected DevPaletteControls {
public:
    explicit DevPaletteView(QWidget* parent = nullptr);
    ~DevPaletteView() override;

    // Takes the development view (null: none) whose setters and getters the
    // palette uses, unlocks, and lets the palette set up its controls and
    // refresh (Initialized).
    void Initialize(QObject* parent, BfViewDevelopment* view);
    // The same through a link of the caller's, which must outlive its use.
    void Initialize(QObject* parent, DevDevelopmentLink* link);
    DevDevelopmentLink* Development() const { return m_base.Development(); }

    // Refreshes the controls from the development view; nothing here.
    void UpdateControls() override {}

    QSlider* FindSlider(int tag) const;
    QLineEdit* FindTextField(int tag) const;
    // Sets a slider's value, unless the user is dragging it.
    void SetSliderIntValue(QSlider* slider, int value);
    // Enables the sliders, value fields and minus/plus buttons with the tag.
    void EnableControls(bool enable, int tag);
    // Enables every control of the palette.
    void EnableControls(bool enable);
    bool GetLockControls() const { return m_base.IsLocked(); }
    void SetLockControls(bool locked) { m_base.SetLocked(locked); }
    DevPaletteBase& Base() { return m_base; }

    const std::vector<QPointer<QSlider>>& Sliders() const { return m_sliders; }
    const std::vector<QPointer<QLabel>>& Captions() const { return m_textFieldReads; }
    const std::vector<QPointer<QLineEdit>>& ValueFields() const { return m_textFieldWrites; }
    const std::vector<QPointer<QAbstractButton>>& PlusMinus() const { return m_plusminus; }
    const std::vector<QPointer<QWidget>>& OtherControls() const { return m_otherControls; }

protected:
    // After Initialize: the palette's own set-up; a refresh here.
    virtual void Initialized() { UpdateControls(); }
    // Refreshes may run: unlocked and with a development view.
    bool MayRefresh() const { return !GetLockControls() && Development(); }

    // The controls' actions.
    virtual void ReceiveSlider(QSlider* slider, bool dragging);
    virtual void ReceiveMinus(QAbstractButton* button);
    virtual void ReceivePlus(QAbstractButton* button);
    virtual void ReceiveEditDirect(QLineEdit* field);
    virtual void ReceiveReset(QAbstractButton* button);

    // Makes a control at a place of the palette (top-left coordinates), with
    // its tag, puts it in its list and wires its action. Texts are
    // string-table keys.
    QSlider* AddSlider(int tag, const QRect& frame, int min, int max);
    QLineEdit* AddValueField(int tag, const QRect& frame);
    QAbstractButton* AddMinus(int tag, const QRect& frame);
    QAbstractButton* AddPlus(int tag, const QRect& frame);
    QLabel* AddCaption(const char* key, const QRect& frame);
    QPushButton* AddReset(int tag, const QRect& frame);
    QRadioButton* AddRadio(const char* key, const QRect& frame);
    // A row of caption (none: null), minus, slider, plus and value field at y
    // inside `box` (null: the palette).
    void AddRow(int tag, const char* captionKey, int y, int min, int max, QWidget* box = nullptr);

    // DevPaletteControls
    std::optional<Slider> SliderState(int tag) const override;
    void SetSliderValue(int tag, int value) override;
    void SetFieldText(int tag, const std::string& text) override;
    void CheckCommandUI() override;

    std::vector<QPointer<QSlider>> m_sliders;
    std::vector<QPointer<QLabel>> m_textFieldReads;
    std::vector<QPointer<QLineEdit>> m_textFieldWrites;
    std::vector<QPointer<QAbstractButton>> m_plusminus;
    std::vector<QPointer<QWidget>> m_otherControls;

private:
    DevPaletteBase m_base;
    std::unique_ptr<DevDevelopmentLink> m_ownLink;
};

// The text of a string-table key (the key itself when the table has none).
QString DevPaletteText(const char* key);
