/*
 * Builds the white-balance controls and keeps them in step with the development view. User input
 * goes out through Development()->Change or the base's slider and step calls, and UpdateControls
 * reads the view back, so radios and pick buttons end up showing what the view holds rather than
 * what was clicked. A row's slider, text field and buttons find each other through a shared
 * parameter tag. The constructor creates the widgets at fixed places; Initialized later fills the
 * preset menu and the bar colours before it refreshes. Gray picking is state of the view and,
 * while it runs, overrides the mode index the view reports.
 */
#include "ui/edit/palettes/DevWhiteBalancePalette.h"

#include <QtCore/QEvent>
#include <QtCore/QSignalBlocker>
#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "platform/strings/XpString.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitTags.h"

namespace {

constexpr int kWidth = 296;
constexpr int kTemperatureMin = 2100;
constexpr int kTemperatureMax = 9900;
constexpr int kGrayGroup = 10019;
// The preset menu's items in their order; each is its preset index.
constexpr int kPresetOrder[] = {13, 4, 5, 6, 8, 9, 7, 10, 11, 12};
// Pick states of the image view.
constexpr int32_t kPickPoint = 2;
constexpr int32_t kPickArea = 3;

// The step of a row's minus and plus buttons. 0 means the tag has no stepped row, and ReceiveMinus
// and ReceivePlus then do nothing.
int StepOf(int tag)
{
    switch (tag) {
    case kBfDevColorTemperature: return 100;
    case kBfDevTemperatureAdjust: return 50;
    case kBfDevColorRendering: return 10;
    default: return 0;
    }
}

// The format must take exactly one int32_t. Initialized uses this to turn a preset such as 13 into
// the string key "13".
std::string Format(const char* format, int32_t value)
{
    XpStringT<char> text;
    text.LocalizedFormat(format, value);
    return text.GetBuffer();
}

// A row's value as its field shows it: "%luK", "%+dK" or "%d".
std::string ValueText(int tag, int32_t value)
{
    // A negative temperature is raised to 0 before the cast, because -1 as an unsigned long would
    // show as a huge number. The plus flag makes a fine adjustment of 50 read +50K.
    XpStringT<char> text;
    if (tag == kBfDevColorTemperature)
        text.LocalizedFormat("%luK", static_cast<unsigned long>(std::max<int32_t>(value, 0)));
    else
        text.LocalizedFormat(tag == kBfDevTemperatureAdjust ? "%+dK" : "%d", value);
    return text.GetBuffer();
}

}  // namespace

// ----------------------------------------------------------------- colour bar

QColor ColorBarView::ColumnColor(int i, int n) const
{
    // A single column shows the first colour.
    const double t = n > 1 ? double(i) / (n - 1) : 0.0;
    // Each channel is interpolated linearly. From blue (0, 0, 1) to yellow (1, 1, 0) with n = 5,
    // column 2 has t = 0.5 and comes out mid gray (0.5, 0.5, 0.5).
    return QColor::fromRgbF(float(m_color1.r + (m_color2.r - m_color1.r) * t),
                            float(m_color1.g + (m_color2.g - m_color1.g) * t),
                            float(m_color1.b + (m_color2.b - m_color1.b) * t));
}

void ColorBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // Edges as drawn with y growing upwards: gray top and left, white bottom and right.
    painter.fillRect(QRect(1, 0, w - 2, 1), Qt::gray);
    painter.fillRect(QRect(0, 0, 1, h), Qt::gray);
    painter.fillRect(QRect(1, h - 1, w - 1, 1), Qt::white);
    // The two vertical lines take the full height, so the bottom left corner is gray and the top
    // right corner white.
    painter.fillRect(QRect(w - 1, 0, 1, h), Qt::white);
    // The frame takes one pixel on each side: a bar 100 wide has 98 columns, and the last, at t =
    // 97 / 97, has exactly the second colour. At a width of 2 or less the loop does not run.
    const int n = w - 2;
    for (int i = 0; i < n; ++i) painter.fillRect(QRect(1 + i, 1, 1, h - 2), ColumnColor(i, n));
}

void ColorBarView::changeEvent(QEvent* event)
{
    // QWidget answers an enabled change with a repaint. Returning early saves it, as paintEvent
    // does not look at the enabled state.
    if (event->type() == QEvent::EnabledChange) return;
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- the palette

DevWhiteBalancePaletteView::DevWhiteBalancePaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 262);
    m_boxWhiteBalance = new QGroupBox(DevPaletteText("Strings/PaletteFixedString/WhiteBalance"), this);
    m_boxWhiteBalance->setGeometry(4, 4, kWidth - 8, 176);
    m_radioAsShot = AddRadio("Strings/PaletteFixedString/CameraSetting", QRect(12, 24, 136, 22));
    m_radioPreset = AddRadio("Strings/PaletteFixedString/Preset", QRect(152, 24, 136, 22));
    m_radioColorTemp = AddRadio("Strings/PaletteFixedString/ColorTemp", QRect(12, 48, 136, 22));
    m_radioGrayPoint = AddRadio("Strings/PaletteFixedString/GrayPoint", QRect(152, 48, 136, 22));
    // These tags are not the view's mode indexes; ReceiveRadioCheck translates them.
    const std::pair<QRadioButton*, int> radios[] = {
        {m_radioAsShot, 0}, {m_radioPreset, 1}, {m_radioColorTemp, 2}, {m_radioGrayPoint, 3}};
    for (const auto& [radio, tag] : radios) {
        KitSetTag(radio, tag);
        // clicked is not emitted by setChecked, so UpdateControls can set the radios without
        // calling this handler back. The init capture copies the pointer, since a structured
        // binding cannot be captured by name before C++20.
        connect(radio, &QRadioButton::clicked, this, [this, radio = radio] { ReceiveRadioCheck(radio); });
    }

    m_popupWbPreset = new QComboBox(this);
    m_popupWbPreset->setGeometry(12, 74, 170, 24);
    KitSetTag(m_popupWbPreset, kBfDevTemperatureAdjust);
    // activated comes only from a user's choice, so setting the index in code does not send a
    // preset to the view.
    connect(m_popupWbPreset, &QComboBox::activated, this, [this] { ReceivePopup(); });
    m_buttonGrayPoint = new QToolButton(this);
    m_buttonGrayPoint->setText(QStringLiteral("\u2022"));
    m_buttonGrayPoint->setGeometry(196, 74, 40, 24);
    m_buttonGrayArea = new QToolButton(this);
    m_buttonGrayArea->setText(QStringLiteral("\u25a1"));
    m_buttonGrayArea->setGeometry(240, 74, 40, 24);
    for (QToolButton* button : {m_buttonGrayPoint, m_buttonGrayArea}) {
        // A click flips a checkable button at once, whatever the view then does. That is why
        // ToggleGrayPicking ends in UpdateControls, which sets both buttons from the pick mode.
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        KitSetTag(button, kGrayGroup);
    }
    connect(m_buttonGrayPoint, &QToolButton::clicked, this, [this] { ReceiveWbGrayPoint(); });
    connect(m_buttonGrayArea, &QToolButton::clicked, this, [this] { ReceiveWbGrayArea(); });

    const auto [adjustMin, adjustMax] = DevParameterRange("TemperatureAdjust");
    const auto [renderingMin, renderingMax] = DevParameterRange("ColorRendering");
    // Each slider row says what it sets, as in the other palettes.
    AddRow(kBfDevColorTemperature, "Strings/PaletteFixedString/Kelvin", 100, kTemperatureMin, kTemperatureMax,
           m_boxWhiteBalance);
    AddRow(kBfDevTemperatureAdjust, "Strings/PaletteFixedString/FineTune", 128, adjustMin, adjustMax,
           m_boxWhiteBalance);
    // A colour bar runs under its slider, showing which way the slider goes.
    const auto underSlider = [this](int tag, int y, int height) {
        // Works only after AddRow has made the row, because the slider is looked up by tag and
        // used without a null check. Its x and width line the bar up with it.
        const QRect slider = FindSlider(tag)->geometry();
        return QRect(slider.x(), y, slider.width(), height);
    };
    m_colorBarTemp = new ColorBarView(this);
    m_colorBarTemp->setGeometry(underSlider(kBfDevTemperatureAdjust, 4 + 152, 10));

    m_boxColorRendering = new QGroupBox(DevPaletteText("Strings/PaletteFixedString/ColorCorrection"), this);
    m_boxColorRendering->setGeometry(4, 184, kWidth - 8, 48);
    AddRow(kBfDevColorRendering, "Strings/PaletteFixedString/Amount", 18, renderingMin, renderingMax,
           m_boxColorRendering);
    m_colorBarRendering = new ColorBarView(this);
    m_colorBarRendering->setGeometry(underSlider(kBfDevColorRendering, 184 + 40, 6));
    // Right-aligned with a margin of 8: x is 296 - 8 - 72 = 216, so the button ends at 288.
    m_btnReset = AddReset(kBfDevColorRendering, QRect(kWidth - 8 - 72, 236, 72, 24));

    m_otherControls = {m_btnReset,       m_radioAsShot,   m_radioPreset,       m_radioColorTemp,
                       m_radioGrayPoint, m_popupWbPreset, m_colorBarTemp,      m_colorBarRendering,
                       m_buttonGrayPoint, m_buttonGrayArea};
}

void DevWhiteBalancePaletteView::Initialized()
{
    m_colorBarTemp->SetColor1(0, 0, 1);
    m_colorBarTemp->SetColor2(1, 1, 0);
    m_colorBarRendering->SetColor1(0, 1, 0);
    m_colorBarRendering->SetColor2(1, 0, 1);
    {
        // Refilling moves the current index; with signals blocked, nobody takes that for a change
        // of preset.
        const QSignalBlocker quiet(m_popupWbPreset);
        m_popupWbPreset->clear();
        for (const int preset : kPresetOrder) {
            const XpStringT<char> title = BfGetStringInGroup("WBPreset", Format("%d", preset).c_str());
            // The preset number travels as item data because the menu order differs from it: index
            // 0 holds 13 and index 1 holds 4. ReceivePopup and UpdateControls both go by this
            // data.
            m_popupWbPreset->addItem(QString::fromUtf8(title.GetBuffer()), preset);
        }
    }
    FindSlider(kBfDevColorTemperature)->setRange(kTemperatureMin, kTemperatureMax);
    UpdateControls();
}

// Picking is tested before the stored mode, so the gray radio stays on during a pick even if the
// view reports another index. Without a view the answer is -1, and UpdateControls then leaves the
// radios and the enabling alone.
int DevWhiteBalancePaletteView::CurrentWhiteBalanceMode() const
{
    BfViewDevelopment* view = Development() ? Development()->View() : nullptr;
    if (!view) return -1;
    if (view->GetPickMode() != 0) return 2;
    return view->GetWhiteBalanceModeIndex();
}

void DevWhiteBalancePaletteView::EnableOthers(bool presetMenu, bool grayButtons)
{
    m_popupWbPreset->setEnabled(presetMenu);
    m_buttonGrayPoint->setEnabled(grayButtons);
    m_buttonGrayArea->setEnabled(grayButtons);
}

void DevWhiteBalancePaletteView::UpdateControls()
{
    // Development() is used unchecked from here on, so this test has to stay first. The view is
    // tested separately where it is needed.
    if (!MayRefresh()) return;
    BfViewDevelopment* view = Development()->View();
    const int mode = CurrentWhiteBalanceMode();
    if (mode != -1) {
        m_radioAsShot->setChecked(mode == 0);
        m_radioColorTemp->setChecked(mode == 1);
        m_radioGrayPoint->setChecked(mode == 2);
        // Every index besides 0, 1 and 2 counts as preset here, so 255 selects this radio just as
        // 3 does.
        m_radioPreset->setChecked(mode != 0 && mode != 1 && mode != 2);
        EnableControls(mode != 0 && mode != 1 && mode != 2, kBfDevTemperatureAdjust);
        EnableControls(mode == 1, kBfDevColorTemperature);
        if (mode == 0 || mode == 1 || mode == 2) {
            EnableOthers(false, mode == 2);
        } else {
            EnableOthers(true, false);
            if (view) {
                // Preset 5, for example, is found at index 2. A preset missing from the menu gives
                // -1, which leaves the menu with nothing selected.
                const int index = m_popupWbPreset->findData(view->GetWhiteBalancePreset());
                const QSignalBlocker quiet(m_popupWbPreset);
                m_popupWbPreset->setCurrentIndex(index);
            }
        }
    }
    // The rows are refreshed in every mode, disabled ones and mode -1 included, so their numbers
    // stay current while they cannot be edited.
    for (const int tag : {kBfDevColorTemperature, kBfDevTemperatureAdjust, kBfDevColorRendering}) {
        const int32_t value = Development()->GetValue(tag);
        SetSliderIntValue(FindSlider(tag), value);
        FindTextField(tag)->setText(QString::fromStdString(ValueText(tag, value)));
    }
    const int32_t pick = view ? view->GetPickMode() : 0;
    m_buttonGrayArea->setChecked(pick == kPickArea);
    m_buttonGrayPoint->setChecked(pick == kPickPoint);
}

void DevWhiteBalancePaletteView::ReceiveRadioCheck(QRadioButton* radio)
{
    // Radio tags: 0 camera setting, 1 preset, 2 colour temperature, 3 gray
    // point; the view's mode indexes: 0 camera, 3 preset, 1 temperature, 2 gray.
    constexpr int kIndexOfRadio[] = {0, 3, 1, 2};
    const int tag = KitTag(radio);
    if (tag >= 0 && tag <= 3 && Development()) {
        // The preset radio, tag 1, becomes mode index 3.
        const int index = kIndexOfRadio[tag];
        Development()->Change("SetWhiteBalanceModeIndex", [tag, index](BfViewDevelopment& view) {
            // For the other three modes a running pick has to end first: while the pick mode is
            // not 0, CurrentWhiteBalanceMode answers 2 and the refresh would put the radio back on
            // gray point.
            if (tag != 3) view.CancelGrayPicking();
            view.SetWhiteBalanceModeIndex(index);
        });
    }
    // The radio shows what the refresh reads, not the click.
    UpdateControls();
    CheckCommandUI();
}

void DevWhiteBalancePaletteView::ReceivePopup()
{
    const int preset = m_popupWbPreset->currentData().toInt();
    if (Development())
        Development()->Change("SetWhiteBalancePreset",
                              [preset](BfViewDevelopment& view) { view.SetWhiteBalancePreset(preset); });
}

void DevWhiteBalancePaletteView::ToggleGrayPicking(bool area)
{
    if (BfViewDevelopment* view = Development() ? Development()->View() : nullptr) {
        // Read before the change runs and captured by value. Clicking the button of the running
        // pick ends it and stays in gray point mode (index 2). Clicking the other one, say area
        // (3) during a point pick (2), starts that kind instead.
        const bool active = view->GetPickMode() == (area ? kPickArea : kPickPoint);
        Development()->Change(area ? "GrayArea" : "GrayPoint", [active, area](BfViewDevelopment& v) {
            if (active) {
                v.CancelGrayPicking();
                v.SetWhiteBalanceModeIndex(2);
            } else {
                v.StartGrayPicking(area);
            }
        });
    }
    UpdateControls();
    // The image view changes its tool and cursor.
    if (BfIsApplicationCreated()) BfPostUpdateCursorNotification();
}

void DevWhiteBalancePaletteView::ReceiveSlider(QSlider* slider, bool dragging)
{
    // The value is not rounded to StepOf here; the steps belong to the minus and plus buttons.
    Base().SliderAction(KitTag(slider), dragging, false);
}

void DevWhiteBalancePaletteView::ReceiveMinus(QAbstractButton* button)
{
    const int tag = KitTag(button);
    QSlider* slider = FindSlider(tag);
    // Without a slider or a step there is nothing to move. The text passed below is made from the
    // stepped value, so the two agree.
    if (!slider || !StepOf(tag)) return;
    const int value = DevFixedStepDown(slider->value(), StepOf(tag), slider->minimum());
    Base().StepTo(tag, value, ValueText(tag, value));
}

void DevWhiteBalancePaletteView::ReceivePlus(QAbstractButton* button)
{
    const int tag = KitTag(button);
    QSlider* slider = FindSlider(tag);
    if (!slider || !StepOf(tag)) return;
    // The limit is the slider's own maximum, 9900 for the colour temperature, so a changed range
    // needs no change here.
    const int value = DevFixedStepUp(slider->value(), StepOf(tag), slider->maximum());
    Base().StepTo(tag, value, ValueText(tag, value));
}

void DevRegisterWhiteBalancePaletteBuilder()
{
    // Made without a parent, so whoever calls the builder has to give the widget one or delete it.
    KitRegisterBuilder("WhiteBalanceNew", [](QObject*) -> QWidget* { return new DevWhiteBalancePaletteView(); });
}
