/*
 * Implements the sharpness and noise-reduction palettes. Sharpness shows four stored values as
 * they are. Noise reduction works on two scales, 0 to 100 on the sliders and another in the stored
 * parameters, and converts in both directions. Its option is 0 off, 1 automatic or 2 manual;
 * SetOption gathers the slider values, writes option and values in one change, refreshes the
 * controls and applies the development.
 */
#include "ui/edit/palettes/DevDetailPalettes.h"

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>

#include <string>

#include "document/document/BfDocument.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"

namespace {

constexpr int kWidth = 296;

}  // namespace

// ----------------------------------------------------------------- sharpness

DevSharpnessPaletteView::DevSharpnessPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 160);
    // The four sharpness rows share the range of ApConGain, though each has its own tag and value.
    const auto [min, max] = DevParameterRange("ApConGain");
    AddRow(kBfDevApConGain, "Strings/PaletteFixedString/Amount", 8, min, max);
    m_boxAdditional = new QGroupBox(DevPaletteText("Strings/PaletteFixedString/AdditionalAdjustment"), this);
    m_boxAdditional->setGeometry(4, 34, kWidth - 8, 94);
    AddRow(kBfDevOverShoot, "Strings/PaletteFixedString/Overshoot", 20, min, max, m_boxAdditional);
    AddRow(kBfDevUnderShoot, "Strings/PaletteFixedString/Undershoot", 44, min, max, m_boxAdditional);
    AddRow(kBfDevThreshold, "Strings/PaletteFixedString/Threshold", 68, min, max, m_boxAdditional);
    m_btnReset = AddReset(kBfDevApConGain, QRect(kWidth - 8 - 72, 132, 72, 24));
}

void DevSharpnessPaletteView::UpdateControls()
{
    if (!MayRefresh()) return;
    for (const int tag : {kBfDevApConGain, kBfDevOverShoot, kBfDevUnderShoot, kBfDevThreshold}) {
        const int32_t value = Development()->GetValue(tag);
        SetSliderIntValue(FindSlider(tag), value);
        FindTextField(tag)->setText(QString::fromStdString(DevIntegerText(value)));
    }
}

// ----------------------------------------------------------- noise reduction

DevNRPaletteView::DevNRPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 128);
    m_radioOff = AddRadio("Strings/PaletteFixedString/Off", QRect(8, 8, 70, 22));
    m_radioAuto = AddRadio("Strings/PaletteFixedString/Auto", QRect(84, 8, 70, 22));
    m_radioManual = AddRadio("Strings/PaletteFixedString/Manual", QRect(160, 8, 100, 22));
    // Connected to clicked, which setChecked does not emit, so a refresh can move the radios
    // without triggering a change.
    connect(m_radioOff, &QRadioButton::clicked, this, [this] { OnRadioOff(); });
    connect(m_radioAuto, &QRadioButton::clicked, this, [this] { OnRadioAuto(); });
    connect(m_radioManual, &QRadioButton::clicked, this, [this] { OnRadioManual(); });
    // Shown 0 .. 100.
    AddRow(kBfDevNrGain, "Strings/PaletteFixedString/Amount", 36, 0, 100);
    m_boxAdditional = new QGroupBox(DevPaletteText("Strings/PaletteFixedString/AdditionalAdjustment"), this);
    m_boxAdditional->setGeometry(4, 62, kWidth - 8, 64);
    AddRow(kBfDevNrChroma, "Strings/PaletteFixedString/ColorNR", 18, 0, 100, m_boxAdditional);
    AddRow(kBfDevNrEdge, "Strings/PaletteFixedString/EdgeNR", 40, 0, 100, m_boxAdditional);
}

void DevNRPaletteView::Initialized()
{
    // Written before the refresh, because UpdateControls may leave the fields alone in off and
    // automatic mode. They then read 50 instead of being empty.
    for (const int tag : {kBfDevNrGain, kBfDevNrChroma, kBfDevNrEdge}) FindTextField(tag)->setText(QStringLiteral("50"));
    UpdateControls();
}

// Compares the path and active version id with those of the previous call and then remembers the
// new ones. Asking therefore uses the change up: going from version 2 to 3 returns true once, and
// a second call returns false. The memory is static, so it belongs to the function and not to one
// palette. Having no document counts as an empty name with version -1, which is also the starting
// state.
bool DevNRPaletteView::IsDocumentVersionChanged() const
{
    static std::string lastName;
    static int64_t lastVersion = -1;
    std::string name;
    int64_t version = -1;
    BfViewDevelopment* view = Development() ? Development()->View() : nullptr;
    if (const XpSharedPtr<BfDocument> document = view ? view->GetDocument() : XpSharedPtr<BfDocument>()) {
        name = document->GetDocumentPath().GetBuffer();
        if (BfVersionStack* versions = document->GetVersionStack()) version = versions->GetActiveVersionId();
    }
    const bool changed = name != lastName || version != lastVersion;
    lastName = name;
    lastVersion = version;
    return changed;
}

void DevNRPaletteView::UpdateControls()
{
    if (!MayRefresh()) return;
    BfViewDevelopment* view = Development()->View();
    const int32_t amount = Development()->GetValue(kBfDevNrGain);
    const int32_t chroma = Development()->GetValue(kBfDevNrChroma);
    const int32_t edge = Development()->GetValue(kBfDevNrEdge);
    // Without a view or document the palette shows off.
    const int32_t mode = view && view->GetDocument() ? view->GetNrOption() : 0;
    m_radioOff->setChecked(mode == 0);
    m_radioAuto->setChecked(mode == 1);
    m_radioManual->setChecked(mode == 2);
    for (const int tag : {kBfDevNrGain, kBfDevNrChroma, kBfDevNrEdge}) EnableControls(mode == 2, tag);
    // Off and automatic keep the last manual values on the sliders until
    // another document or version is shown. The shown document and version
    // are noted in manual mode too: otherwise the first switch to automatic
    // after opening a document would count as a change and drop them.
    const bool changed = IsDocumentVersionChanged();
    // With the mode at 1 and the same version as before, the sliders stay put; after a version
    // change they are loaded once even though the rows are disabled. In manual mode they are
    // loaded at each refresh.
    if (mode != 2 && !changed) return;
    // Chroma has its own conversion; amount and edge share one. Mixing them up would show a wrong
    // number for a correct stored value.
    const std::pair<int, int> shown[] = {{kBfDevNrGain, DevNrShownFromStored(amount)},
                                         {kBfDevNrChroma, DevNrChromaShownFromStored(chroma)},
                                         {kBfDevNrEdge, DevNrShownFromStored(edge)}};
    for (const auto& [tag, value] : shown) {
        SetSliderIntValue(FindSlider(tag), value);
        FindTextField(tag)->setText(QString::fromStdString(DevIntegerText(value)));
    }
}

// Turns the slider positions into stored units. The value already stored is passed along with each
// position, and the last argument selects the chroma scale. With no development to ask, the stored
// form of 50 is used, matching the text the fields start with.
void DevNRPaletteView::StoredValues(int32_t* amount, int32_t* chroma, int32_t* edge) const
{
    auto row = [this](int tag) {
        const int stored = Development() ? Development()->GetValue(tag) : DevNrStoredFromShown(50);
        return DevNrStoredForSlider(FindSlider(tag)->value(), stored, tag == kBfDevNrChroma);
    };
    *amount = row(kBfDevNrGain);
    *chroma = row(kBfDevNrChroma);
    *edge = row(kBfDevNrEdge);
}

// Enable tells just off from on, so automatic and manual both give 1. Off yields 0 with the slider
// values, automatic yields 1 with three zeros, and manual yields 1 with the slider values.
bool DevNRPaletteView::GetNrParams(int32_t* enable, int32_t* amount, int32_t* chroma, int32_t* edge) const
{
    *enable = m_radioOff->isChecked() ? 0 : 1;
    if (m_radioAuto->isChecked()) {
        *amount = *chroma = *edge = 0;
        return true;
    }
    StoredValues(amount, chroma, edge);
    return true;
}

void DevNRPaletteView::SetOption(int32_t option)
{
    int32_t amount = 0, chroma = 0, edge = 0;
    // The sliders are read before the change and the refresh, since UpdateControls may move them.
    // Automatic skips this and sends zeros, while off sends the slider values along, so they are
    // stored with enable 0.
    if (option != 1) StoredValues(&amount, &chroma, &edge);
    const int32_t enable = option == 0 ? 0 : 1;
    if (Development())
        Development()->Change("SetNr", [=](BfViewDevelopment& view) {
            // Option and values go in together within one change. Automatic and manual share
            // enable 1, so SetNr alone could not tell them apart by that flag; the option carries
            // the difference.
            view.SetNrOption(option);
            view.SetNr(enable, amount, chroma, edge);
        });
    // Runs after the change so that the radios and the enabled state of the rows follow the option
    // now in the view.
    UpdateControls();
    Base().ApplyDevelopment();
}

void DevRegisterDetailPaletteBuilders()
{
    // Registers both palettes under the names the interface uses; the owner argument is ignored.
    KitRegisterBuilder("SharpnessNew", [](QObject*) -> QWidget* { return new DevSharpnessPaletteView(); });
    KitRegisterBuilder("NRNew", [](QObject*) -> QWidget* { return new DevNRPaletteView(); });
}
