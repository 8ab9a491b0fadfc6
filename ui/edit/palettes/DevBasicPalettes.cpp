/*
 * Implements the exposure, contrast, HVK and high-colour palettes on top of DevPaletteView.
 * Constructors lay out the rows and radios, and UpdateControls copies the stored development
 * values into them. User actions go the other way, through Base() or Development(), and the
 * controls are then refreshed from the stored values. HVK handles its mode and three levels as one
 * group, so a change of one passes the others along unchanged.
 */
#include "ui/edit/palettes/DevBasicPalettes.h"

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>

#include <syslog.h>

#include "document/manager/BfDocumentManager.h"
#include "document/parameters/BfDevelopmentRanges.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitTags.h"

namespace {

constexpr int kWidth = 296;
constexpr int kExposureMin = -600;
constexpr int kExposureMax = 600;
constexpr int kHighlightShadowReset = 50;

// Right-aligned with a margin of 8: the button starts at x = 296 - 8 - 72 = 216 and ends at 288.
QRect ResetFrame(int y) { return QRect(kWidth - 8 - 72, y, 72, 24); }

// The outlets of a one-row palette (exposure, contrast).
template <typename Palette>
void FindRow(Palette* palette, int tag, QSlider*& slider, QLineEdit*& field, QAbstractButton*& minus,
             QAbstractButton*& plus)
{
    // AddRow must have run for this tag already, and the palette must have just this one row: the
    // buttons are taken by position, minus at 0 and plus at 1.
    slider = palette->FindSlider(tag);
    field = palette->FindTextField(tag);
    minus = palette->PlusMinus().at(0);
    plus = palette->PlusMinus().at(1);
}

}  // namespace

void DevRegisterBasicPaletteBuilders()
{
    // The names are the keys the interface asks for. The owner passed to a builder is ignored, and
    // the palette is created without a parent.
    KitRegisterBuilder("ExposureNew", [](QObject*) -> QWidget* { return new DevExposurePaletteView(); });
    KitRegisterBuilder("ContrastNew", [](QObject*) -> QWidget* { return new DevContrastPaletteView(); });
    KitRegisterBuilder("HVKNew", [](QObject*) -> QWidget* { return new DevHVKPaletteView(); });
    KitRegisterBuilder("HiColorNew", [](QObject*) -> QWidget* { return new DevHiColorPaletteView(); });
}

// ------------------------------------------------------------------ exposure

DevExposurePaletteView::DevExposurePaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 64);
    AddRow(kBfDevExposure, nullptr, 8, kExposureMin, kExposureMax);
    FindRow(this, kBfDevExposure, m_sliderExposure, m_editExposure, m_btnMinusExposure, m_btnPlusExposure);
    m_btnReset = AddReset(kBfDevExposure, ResetFrame(36));
}

void DevExposurePaletteView::Initialized()
{
    m_sliderExposure->setRange(kExposureMin, kExposureMax);
    UpdateControls();
}

void DevExposurePaletteView::UpdateControls()
{
    // This test has to stay first: the lines below it use Development() with no check of their
    // own.
    if (!MayRefresh()) return;
    const int32_t value = Development()->GetValue(kBfDevExposure);
    SetSliderIntValue(m_sliderExposure, value);
    m_editExposure->setText(QString::fromStdString(DevExposureText(value)));
}

void DevExposurePaletteView::ReceiveSlider(QSlider* slider, bool dragging)
{
    // The refresh that follows the change writes the field.
    Base().SliderAction(KitTag(slider), dragging, false);
}

double DevExposurePaletteView::ShownEv() const
{
    // Falls back to the slider when the field holds no number. The slider counts in 1/300 EV, so
    // 150 gives 0.5; dividing by 300.0 rather than 300 keeps the fraction.
    const std::optional<double> shown = DevParseFieldNumber(m_editExposure->text().toStdString());
    return shown ? *shown : m_sliderExposure->value() / 300.0;
}

void DevExposurePaletteView::ReceiveMinus(QAbstractButton*)
{
    // Steps from what the field shows, not from the stored value, so a number typed but not yet
    // applied is the starting point. The same formatter serves the refresh, which keeps the text
    // alike in both cases.
    const int value = DevExposureStepDown(ShownEv());
    Base().StepTo(kBfDevExposure, value, DevExposureText(value));
}

void DevExposurePaletteView::ReceivePlus(QAbstractButton*)
{
    const int value = DevExposureStepUp(ShownEv());
    Base().StepTo(kBfDevExposure, value, DevExposureText(value));
}

void DevExposurePaletteView::ReceiveEditDirect(QLineEdit* field)
{
    // While a tab switch is pending the edit is ignored, and neither the value nor the field
    // changes.
    if (g_bmTabSwitchPending) return;
    const std::optional<double> typed = DevParseFieldNumber(field->text().toStdString());
    // Text that is no number is replaced by the stored exposure, and nothing is applied.
    if (!typed) {
        UpdateControls();
        return;
    }
    // The slider's own limits go into the conversion, so they must match the range set in
    // Initialized, -600 to 600, or -2 to +2 EV.
    Base().TypeTo(kBfDevExposure,
                  DevExposureFromTyped(*typed, m_sliderExposure->minimum(), m_sliderExposure->maximum()));
}

// ------------------------------------------------------------------ contrast

DevContrastPaletteView::DevContrastPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 64);
    // The range comes from the parameter table, unlike exposure with its fixed constants. The
    // slider, buttons and field keep the base class's handling; this palette overrides the refresh
    // alone.
    const auto [min, max] = DevParameterRange("Contrast");
    AddRow(kBfDevContrast, nullptr, 8, min, max);
    FindRow(this, kBfDevContrast, m_sliderContrast, m_editContrast, m_btnMinusContrast, m_btnPlusContrast);
    m_btnReset = AddReset(kBfDevContrast, ResetFrame(36));
}

void DevContrastPaletteView::UpdateControls()
{
    if (!MayRefresh()) return;
    const int32_t value = Development()->GetValue(kBfDevContrast);
    SetSliderIntValue(m_sliderContrast, value);
    m_editContrast->setText(QString::fromStdString(DevIntegerText(value)));
}

// ----------------------------------------------------------------------- HVK

DevHVKPaletteView::DevHVKPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 180);
    m_radioOff = AddRadio("Strings/PaletteFixedString/Off", QRect(8, 8, 70, 22));
    m_radioAuto = AddRadio("Strings/PaletteFixedString/Auto", QRect(84, 8, 70, 22));
    m_radioManual = AddRadio("Strings/PaletteFixedString/Manual", QRect(160, 8, 100, 22));
    // The radios are wired to clicked, which Qt does not emit for setChecked. UpdateControls can
    // therefore set them without coming back into SetMode.
    connect(m_radioOff, &QRadioButton::clicked, this, [this] { OnRadioOff(); });
    connect(m_radioAuto, &QRadioButton::clicked, this, [this] { OnRadioAuto(); });
    connect(m_radioManual, &QRadioButton::clicked, this, [this] { OnRadioManual(); });

    m_boxAdditional = new QGroupBox(DevPaletteText("Strings/PaletteFixedString/AdditionalAdjustment"), this);
    m_boxAdditional->setGeometry(4, 36, kWidth - 8, 106);
    // The three rows share the range of HVKAnkle. Their y positions count from the top of the
    // group box, since it is passed as their parent.
    const auto [low, high] = DevParameterRange("HVKAnkle");
    AddRow(kBfDevHvkAnkle, "Strings/PaletteFixedString/Amount", 22, low, high, m_boxAdditional);
    AddRow(kBfDevHvkShoulder, "Strings/PaletteFixedString/Highlight", 50, low, high, m_boxAdditional);
    AddRow(kBfDevHvkShadowDetail, "Strings/PaletteFixedString/Shadow", 78, low, high, m_boxAdditional);
    m_btnReset = AddReset(kBfDevHvk, ResetFrame(148));
}

void DevHVKPaletteView::Initialized()
{
    // The refresh runs later on the main thread. The QPointer handed over turns null once the
    // palette is destroyed, and the lambda uses this.
    KitPostToMainThread(QPointer<QObject>(this), [this] { UpdateControls(); });
}

int DevHVKPaletteView::NumDivide(int) const { return 10; }

// Reads the controls, not the stored parameters. With neither Off nor Auto checked the mode comes
// out as 2, so manual is also the answer when no radio is checked.
bool DevHVKPaletteView::GetHvkParams(int32_t* mode, int32_t* level, int32_t* highlight, int32_t* shadow) const
{
    *mode = m_radioOff->isChecked() ? 0 : m_radioAuto->isChecked() ? 1 : 2;
    *level = FindSlider(kBfDevHvkAnkle)->value();
    *highlight = FindSlider(kBfDevHvkShoulder)->value();
    *shadow = FindSlider(kBfDevHvkShadowDetail)->value();
    return true;
}

void DevHVKPaletteView::UpdateControls()
{
    if (!MayRefresh()) return;
    int32_t mode = 0, level = 0, highlight = 0, shadow = 0;
    // When the parameters cannot be read the controls keep what they show.
    if (!Development()->GetHvkParameters(&mode, &level, &highlight, &shadow)) return;
    // A mode outside 0 to 2 is shown as off: a stored 3 checks the Off radio and disables the
    // rows. The stored value itself is not altered here.
    if (mode < 0 || mode > 2) mode = 0;
    m_radioOff->setChecked(mode == 0);
    m_radioAuto->setChecked(mode == 1);
    m_radioManual->setChecked(mode == 2);
    const std::pair<int, int32_t> rows[] = {
        {kBfDevHvkAnkle, level}, {kBfDevHvkShoulder, highlight}, {kBfDevHvkShadowDetail, shadow}};
    // The levels are written in each mode, so off and auto show them too, but greyed out.
    for (const auto& [tag, value] : rows) {
        EnableControls(mode == 2, tag);
        SetSliderIntValue(FindSlider(tag), value);
        FindTextField(tag)->setText(QString::fromStdString(DevIntegerText(value)));
    }
}

// Reads the stored group and writes it back with just the mode replaced. From a stored (1, 30, 50,
// 50), a click on Manual passes (2, 30, 50, 50). The levels come from the stored values, not from
// the sliders, and if they cannot be read nothing is written.
void DevHVKPaletteView::SetMode(int32_t mode)
{
    int32_t current = 0, level = 0, highlight = 0, shadow = 0;
    if (Development() && Development()->GetHvkParameters(&current, &level, &highlight, &shadow)) {
        Development()->SetHvkParameters(mode, level, highlight, shadow, kBfDevHvkShoulder);
        syslog(LOG_DEBUG, "setHVK with Enable:%d Proc:%d High%d Detail:%d", mode, level, highlight, shadow);
    }
    // Until the change has been applied the radios show the mode as it was.
    UpdateControls();
    CheckCommandUI();
}

// Takes mode and level from version 0 of the current document, but sets highlight and shadow to
// the fixed 50. An as-shot mode 1 with level 30 gives (1, 30, 50, 50). If the manager, document,
// version stack, version or block is absent, nothing changes.
void DevHVKPaletteView::ReceiveReset(QAbstractButton*)
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocument> document = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    BfVersionStack* versions = document ? document->GetVersionStack() : nullptr;
    const XpSharedPtr<BfVersionData> asShot = versions ? versions->FindVersion(0) : XpSharedPtr<BfVersionData>();
    if (!asShot || !Development()) return;
    // This local copy has to live as long as block is read, since the pointer is obtained from it.
    const BfDevelopmentParameters parameters = asShot->GetParameters();
    const vexo_quenor::QnUserParameter* block = parameters.GetUserParameter();
    if (!block) return;
    Development()->SetHvkParameters(block->enableHVK, block->HVKAnkle, kHighlightShadowReset,
                                    kHighlightShadowReset, kBfDevHvkShoulder);
    UpdateControls();
}

// ---------------------------------------------------------------- high colour

DevHiColorPaletteView::DevHiColorPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 38);
    m_radioStandard = AddRadio("Strings/PaletteFixedString/Standard", QRect(8, 8, 130, 22));
    m_radioAdvance = AddRadio("Strings/PaletteFixedString/Advanced", QRect(146, 8, 130, 22));
    // The tags double as the values written to kBfDevFlagHueTurnBlock: 0 for standard, 1 for
    // advanced. ReceiveRadioCheck passes them on unconverted.
    KitSetTag(m_radioStandard, 0);
    KitSetTag(m_radioAdvance, 1);
    for (QRadioButton* radio : {m_radioStandard, m_radioAdvance})
        connect(radio, &QRadioButton::clicked, this, [this, radio] { ReceiveRadioCheck(radio); });
}

void DevHiColorPaletteView::UpdateControls()
{
    if (MayRefresh()) {
        const int32_t value = Development()->GetValue(kBfDevFlagHueTurnBlock);
        // Any other stored value leaves both radios as they are.
        if (value == 0 || value == 1) {
            m_radioStandard->setChecked(value == 0);
            m_radioAdvance->setChecked(value == 1);
        }
    }
    // The base refresh runs even when MayRefresh has refused the radios.
    DevPaletteView::UpdateControls();
}

void DevHiColorPaletteView::ReceiveRadioCheck(QRadioButton* radio)
{
    const int tag = KitTag(radio);
    // Sets both radios before the value is written, so the choice shows at once. A foreign tag
    // writes nothing, but the commands are still revalidated.
    if (tag == 0 || tag == 1) {
        m_radioStandard->setChecked(tag == 0);
        m_radioAdvance->setChecked(tag == 1);
        if (Development()) Development()->SetValue(kBfDevFlagHueTurnBlock, tag);
    }
    CheckCommandUI();
}
