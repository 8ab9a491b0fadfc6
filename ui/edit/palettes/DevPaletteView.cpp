/*
 * Builds a palette's widgets and carries their events to the shared rules in m_base. Each Add
 * function tags its control, if it takes a tag, records it in a list and connects its signal to a
 * Receive method, which a palette may override. By default these pass the tag to m_base, which
 * calls back through SliderState, SetSliderValue and SetFieldText. The tag is what ties a row's
 * slider, field and buttons together. Slider writes made by the code block signals, so that they
 * are not taken for user actions.
 */
#include "ui/edit/palettes/DevPaletteView.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include "framework/strings/BfMessages.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitCommandUI.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitTags.h"

namespace {

// Row geometry shared by the palettes: caption, minus, slider, plus, field.
constexpr int kCaptionWidth = 64;
constexpr int kButtonSize = 20;
constexpr int kFieldWidth = 64;
constexpr int kRowHeight = 22;

// The pointers are QPointers, which turn null when their widget is deleted, so the lists need no
// cleaning up. With a repeated tag the control added first wins.
template <typename W>
W* FirstWithTag(const std::vector<QPointer<W>>& list, int tag)
{
    for (const QPointer<W>& widget : list)
        if (widget && KitTag(widget) == tag) return widget;
    return nullptr;
}

// Goes through the whole list rather than stopping at a match, since a row's minus and plus
// buttons share both tag and list.
template <typename W>
void EnableWithTag(const std::vector<QPointer<W>>& list, int tag, bool enable)
{
    for (const QPointer<W>& widget : list)
        if (widget && KitTag(widget) == tag) widget->setEnabled(enable);
}

template <typename W>
void EnableAll(const std::vector<QPointer<W>>& list, bool enable)
{
    for (const QPointer<W>& widget : list)
        if (widget) widget->setEnabled(enable);
}

QToolButton* StepButton(QWidget* parent, const QString& text, int tag, const QRect& frame)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setGeometry(frame);
    // Without focus, a click on the button does not end the editing of a value field and so does
    // not apply half-typed text first.
    button->setFocusPolicy(Qt::NoFocus);
    KitSetTag(button, tag);
    return button;
}

}  // namespace

// A key whose string comes back empty is shown as the key itself.
QString DevPaletteText(const char* key)
{
    const XpStringT<char> text = BfGetString(key);
    return QString::fromUtf8(text.IsEmpty() ? key : text.GetBuffer());
}

// m_base only stores the reference at this point, so handing over an object still under
// construction calls none of its virtual methods.
DevPaletteView::DevPaletteView(QWidget* parent) : QWidget(parent), m_base(*this) {}

DevPaletteView::~DevPaletteView() = default;

void DevPaletteView::Initialize(QObject* /*parent*/, BfViewDevelopment* view)
{
    // A repeated call with the same view keeps the existing link. Otherwise the old one is
    // destroyed, and as m_base holds a plain pointer to it, m_base must be given the new link
    // straight after.
    if (!m_ownLink || m_ownLink->View() != view)
        m_ownLink = view ? std::make_unique<DevDevelopmentLink>(view) : nullptr;
    m_base.Initialize(m_ownLink.get());
    // Comes last, so that a palette's override can already use the link through m_base.
    Initialized();
}

void DevPaletteView::Initialize(QObject* /*parent*/, DevDevelopmentLink* link)
{
    // The caller owns `link` here and has to keep it alive for as long as the palette uses it.
    m_ownLink.reset();
    m_base.Initialize(link);
    Initialized();
}

QSlider* DevPaletteView::FindSlider(int tag) const { return FirstWithTag(m_sliders, tag); }

QLineEdit* DevPaletteView::FindTextField(int tag) const { return FirstWithTag(m_textFieldWrites, tag); }

void DevPaletteView::SetSliderIntValue(QSlider* slider, int value)
{
    // The path for refreshes: the slider being dragged is left alone. SetSliderValue has no such
    // test, because it carries out a step or a typed value.
    if (!slider || !m_base.MaySetSlider(KitTag(slider))) return;
    const QSignalBlocker quiet(slider);
    slider->setValue(value);
}

void DevPaletteView::EnableControls(bool enable, int tag)
{
    EnableWithTag(m_sliders, tag, enable);
    EnableWithTag(m_textFieldWrites, tag, enable);
    EnableWithTag(m_plusminus, tag, enable);
}

// Captions are kept in m_textFieldReads and are not touched, so they look the same when the
// palette is disabled.
void DevPaletteView::EnableControls(bool enable)
{
    EnableAll(m_sliders, enable);
    EnableAll(m_textFieldWrites, enable);
    EnableAll(m_plusminus, enable);
    EnableAll(m_otherControls, enable);
}

void DevPaletteView::ReceiveSlider(QSlider* slider, bool dragging) { m_base.SliderAction(KitTag(slider), dragging); }

void DevPaletteView::ReceiveMinus(QAbstractButton* button) { m_base.Minus(KitTag(button)); }

void DevPaletteView::ReceivePlus(QAbstractButton* button) { m_base.Plus(KitTag(button)); }

void DevPaletteView::ReceiveEditDirect(QLineEdit* field)
{
    // Text that holds no number arrives as an empty optional, which makes EditDirect refresh the
    // controls.
    m_base.EditDirect(KitTag(field), DevParseFieldNumber(field->text().toStdString()));
}

void DevPaletteView::ReceiveReset(QAbstractButton* button) { m_base.Reset(KitTag(button)); }

QSlider* DevPaletteView::AddSlider(int tag, const QRect& frame, int min, int max)
{
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setGeometry(frame);
    // Done before valueChanged is connected: a range that excludes 0 changes the slider's value at
    // once, and that must not be applied as a user's change.
    slider->setRange(min, max);
    // Matches the size of a minus or plus step, 10 for -100 .. 100 in 20 divisions, but without
    // snapping to their grid. NumDivide must not return 0.
    slider->setPageStep(std::max(1, (max - min) / NumDivide(tag)));
    KitSetTag(slider, tag);
    m_sliders.emplace_back(slider);
    // Moves of the knob come while it is held down; everything else (the
    // release, a click on the track, keys, the wheel) while it is not.
    connect(slider, &QSlider::valueChanged, this, [this, slider] { ReceiveSlider(slider, slider->isSliderDown()); });
    // The moves of a drag were reported as dragging and not applied, so this call is the one that
    // applies the final value.
    connect(slider, &QSlider::sliderReleased, this, [this, slider] { ReceiveSlider(slider, false); });
    return slider;
}

QLineEdit* DevPaletteView::AddValueField(int tag, const QRect& frame)
{
    auto* field = new QLineEdit(this);
    field->setGeometry(frame);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    KitSetTag(field, tag);
    m_textFieldWrites.emplace_back(field);
    // Only what the user typed: a field that loses the focus after a refresh
    // wrote it must not apply the text again (it may be older than the value).
    connect(field, &QLineEdit::editingFinished, this, [this, field] {
        if (!field->isModified()) return;
        // Return and the later loss of focus can both end the same edit; clearing the flag lets
        // only the first apply it.
        field->setModified(false);
        ReceiveEditDirect(field);
    });
    return field;
}

QAbstractButton* DevPaletteView::AddMinus(int tag, const QRect& frame)
{
    QToolButton* button = StepButton(this, QStringLiteral("\u2212"), tag, frame);
    m_plusminus.emplace_back(button);
    connect(button, &QToolButton::clicked, this, [this, button] { ReceiveMinus(button); });
    return button;
}

QAbstractButton* DevPaletteView::AddPlus(int tag, const QRect& frame)
{
    QToolButton* button = StepButton(this, QStringLiteral("+"), tag, frame);
    m_plusminus.emplace_back(button);
    connect(button, &QToolButton::clicked, this, [this, button] { ReceivePlus(button); });
    return button;
}

QLabel* DevPaletteView::AddCaption(const char* key, const QRect& frame)
{
    auto* caption = new QLabel(DevPaletteText(key), this);
    caption->setGeometry(frame);
    m_textFieldReads.emplace_back(caption);
    return caption;
}

QPushButton* DevPaletteView::AddReset(int tag, const QRect& frame)
{
    auto* button = new QPushButton(DevPaletteText("Strings/PaletteFixedString/Reset"), this);
    button->setGeometry(frame);
    button->setFocusPolicy(Qt::NoFocus);
    KitSetTag(button, tag);
    m_otherControls.emplace_back(button);
    connect(button, &QPushButton::clicked, this, [this, button] { ReceiveReset(button); });
    return button;
}

QRadioButton* DevPaletteView::AddRadio(const char* key, const QRect& frame)
{
    auto* radio = new QRadioButton(DevPaletteText(key), this);
    radio->setGeometry(frame);
    // The palette checks and unchecks its radios itself.
    radio->setAutoExclusive(false);
    m_otherControls.emplace_back(radio);
    return radio;
}

// Lays a row out from both ends, and the slider takes what is left between the buttons. All four
// controls get the same tag, by which m_base finds the slider and field and EnableControls the
// whole row.
void DevPaletteView::AddRow(int tag, const char* captionKey, int y, int min, int max, QWidget* box)
{
    // Controls in a box are the palette's own children at the box's offset:
    // the box only frames them.
    const QPoint at = box ? box->geometry().topLeft() : QPoint();
    int x = at.x() + 8;
    if (captionKey) {
        AddCaption(captionKey, QRect(x, at.y() + y, kCaptionWidth, kRowHeight));
        x += kCaptionWidth;
    }
    // The width is read now and nothing here moves the row later, so the palette or box must have
    // its width already. For a width of 300 with a caption and no box, the minus button starts at
    // 72, the slider spans 94 to 202, the plus button starts at 204 and the field at 228.
    const int right = (box ? at.x() + box->width() : width()) - 8;
    const int fieldX = right - kFieldWidth;
    const int plusX = fieldX - 4 - kButtonSize;
    const int top = at.y() + y;
    AddMinus(tag, QRect(x, top + 1, kButtonSize, kButtonSize));
    AddSlider(tag, QRect(x + kButtonSize + 2, top, plusX - 2 - (x + kButtonSize + 2), kRowHeight), min, max);
    AddPlus(tag, QRect(plusX, top + 1, kButtonSize, kButtonSize));
    AddValueField(tag, QRect(fieldX, top, kFieldWidth, kRowHeight));
}

std::optional<DevPaletteControls::Slider> DevPaletteView::SliderState(int tag) const
{
    const QSlider* slider = FindSlider(tag);
    if (!slider) return std::nullopt;
    return Slider{slider->minimum(), slider->maximum(), slider->value()};
}

void DevPaletteView::SetSliderValue(int tag, int value)
{
    if (QSlider* slider = FindSlider(tag)) {
        // An unblocked valueChanged would go through ReceiveSlider and schedule a second commit
        // after the one StepTo or TypeTo makes.
        const QSignalBlocker quiet(slider);
        slider->setValue(value);
    }
}

void DevPaletteView::SetFieldText(int tag, const std::string& text)
{
    // setText also clears the field's modified flag, so text written here is not applied when the
    // field loses the focus.
    if (QLineEdit* field = FindTextField(tag)) field->setText(QString::fromStdString(text));
}

void DevPaletteView::CheckCommandUI() { KitCheckCommandUI(this); }
