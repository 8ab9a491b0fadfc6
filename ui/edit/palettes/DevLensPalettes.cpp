/*
 * Draws and edits the lens settings of the development view. The shading palette joins three
 * slider rows to a preview curve, which reads its values from the view at each paint; its handlers
 * let the base class act first and then ask for a repaint. The distortion palette keeps two pairs
 * of on and off buttons, for distortion and chromatic aberration, and sends each click through the
 * development link. Both refresh their controls from the view and leave them alone while the
 * controls are locked.
 */
#include "ui/edit/palettes/DevLensPalettes.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>

#include "document/document/BfDocument.h"
#include "document/parameters/BfDevelopmentRanges.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "quenor/stages/QnShadingCorrection.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitTags.h"

namespace {

constexpr int kWidth = 296;
// The radius the controls show after a reset, and the one the curve starts from before it asks the
// view.
constexpr int kRadiusReset = 80;

}  // namespace

// ------------------------------------------------------------- shading curve

void ShadingCurveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    BfViewDevelopment* view = m_development ? m_development->View() : nullptr;
    // Without a view only the white ground is painted.
    if (!view) return;
    // The getter's result is not tested; these starting values are what the curve uses if the
    // getter writes nothing.
    int32_t radius = kRadiusReset, central = 0, peripheral = 0;
    view->GetPeripheralIllumination(&radius, &central, &peripheral);
    vexo_quenor::QnShadingCorrection shading;
    shading.Set(radius, central, peripheral);

    // Used to turn the layout's y around: with a height of 80, a layout y of 10 is drawn at 70.
    const double h = height();
    // The layout counts y upwards from the bottom edge.
    auto at = [h](double x, double y) { return QPointF(x, h - y); };
    const DevShadingCurve curve = DevLayOutShadingCurve(
        0, 0, width(), height(), radius, [&shading](double t) { return shading.FalloffAt(t); });

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    // The half pixel offset centres the one pixel pen on whole pixels, so the antialiased frame
    // stays sharp.
    painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    const double top = curve.innerY + curve.innerHeight;
    const double right = curve.innerX + curve.innerWidth;
    // Three sides only: down the left, along the bottom and up the right, leaving the top open.
    painter.drawPolyline(QPolygonF{at(curve.innerX, top), at(curve.innerX, curve.innerY),
                                   at(right, curve.innerY), at(right, top)});

    if (!curve.points.empty()) {
        QPainterPath path(at(curve.points[0].first, curve.points[0].second));
        // Each segment takes the three points from j on. The bound is written as j + 2 because
        // size() - 2 is unsigned and would wrap to a huge number for a single point.
        for (size_t j = 0; j + 2 < curve.points.size(); ++j)
            path.cubicTo(at(curve.points[j].first, curve.points[j].second),
                         at(curve.points[j + 1].first, curve.points[j + 1].second),
                         at(curve.points[j + 2].first, curve.points[j + 2].second));
        painter.strokePath(path, QPen(Qt::red, 0.5));
    }
    painter.setPen(QPen(Qt::blue, 1));
    for (const double x : {curve.radiusLeft, curve.radiusRight})
        painter.drawLine(at(x, curve.innerY), at(x, top));
}

// QWidget repaints itself on an enabled change, so returning early saves laying out the same curve
// again; other changes still reach the base class.
void ShadingCurveView::changeEvent(QEvent* event)
{
    // Enabling changes nothing in the drawing.
    if (event->type() == QEvent::EnabledChange) return;
    QWidget::changeEvent(event);
}

// ------------------------------------------------------------------- shading

DevShadingPaletteView::DevShadingPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 204);
    m_curveView = new ShadingCurveView(this);
    m_curveView->setGeometry(8, 8, kWidth - 16, 80);
    const int min = BfShadingRange::kRadiusMin, max = BfShadingRange::kRadiusMax;
    const int low = BfShadingRange::kStrengthMin, high = BfShadingRange::kStrengthMax;
    // The development code doubles as the tag of the row, by which FindSlider and FindTextField
    // get its controls back later.
    AddRow(kBfDevPeripheralIllumination, "Strings/PaletteFixedString/Radius", 94, min, max);
    AddRow(kBfDevCentralStrength, "Strings/PaletteFixedString/Strength", 120, low, high);
    AddRow(kBfDevPeripheralStrength, "Strings/PaletteFixedString/Peripheral", 146, low, high);
    // One button serves all three rows although it carries the radius code; ReceiveReset sets the
    // two strengths as well.
    m_btnReset = AddReset(kBfDevPeripheralIllumination, QRect(kWidth - 8 - 72, 176, 72, 24));
}

void DevShadingPaletteView::Initialized()
{
    m_curveView->Initialize(Development());
    UpdateControls();
}

int DevShadingPaletteView::NumDivide(int) const { return 10; }

void DevShadingPaletteView::UpdateControls()
{
    if (GetLockControls()) return;
    // Without a view the rows keep their last values, but the curve is still repainted below.
    if (Development() && Development()->View()) {
        for (const int tag : {kBfDevPeripheralIllumination, kBfDevCentralStrength, kBfDevPeripheralStrength}) {
            // These codes have no getter of their own, so the link reads all three values on each
            // call and picks the one asked for.
            const int32_t value = Development()->GetValue(tag);
            SetSliderIntValue(FindSlider(tag), value);
            FindTextField(tag)->setText(QString::fromStdString(DevIntegerText(value)));
        }
    }
    m_curveView->update();
}

// The curve takes its values from the view, not from the slider, so the base class handles the
// move first. update() only queues the paint, which reads the view when it runs. The button and
// text field handlers below work the same way.
void DevShadingPaletteView::ReceiveSlider(QSlider* slider, bool dragging)
{
    DevPaletteView::ReceiveSlider(slider, dragging);
    m_curveView->update();
}

void DevShadingPaletteView::ReceiveMinus(QAbstractButton* button)
{
    DevPaletteView::ReceiveMinus(button);
    m_curveView->update();
}

void DevShadingPaletteView::ReceivePlus(QAbstractButton* button)
{
    DevPaletteView::ReceivePlus(button);
    m_curveView->update();
}

void DevShadingPaletteView::ReceiveEditDirect(QLineEdit* field)
{
    // While a tab switch is pending the edit is dropped before the base class sees it, and the
    // curve is not repainted.
    if (g_bmTabSwitchPending) return;
    DevPaletteView::ReceiveEditDirect(field);
    m_curveView->update();
}

void DevShadingPaletteView::ReceiveReset(QAbstractButton* button)
{
    DevPaletteView::ReceiveReset(button);
    // The controls are set to 80, 0 and 0 directly instead of being read back. The curve still
    // reads the view, so these numbers have to agree with what a reset stores there, or the
    // sliders and the curve would differ.
    const std::pair<int, int> resets[] = {
        {kBfDevPeripheralIllumination, kRadiusReset}, {kBfDevCentralStrength, 0}, {kBfDevPeripheralStrength, 0}};
    for (const auto& [tag, value] : resets) {
        SetSliderIntValue(FindSlider(tag), value);
        FindTextField(tag)->setText(QString::fromStdString(DevIntegerText(value)));
    }
    m_curveView->update();
}

// ------------------------------------------------------------ lens correction

DevDistortionCorrectionPaletteView::DevDistortionCorrectionPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 64);
    distortionTitle = AddCaption("Strings/PaletteTitle/DistortionCorrection", QRect(8, 8, 150, 22));
    colorAberrationTitle = AddCaption("Strings/PaletteFixedString/AberrationCorrection", QRect(8, 34, 150, 22));
    distortionOn = AddRadio("Strings/PaletteFixedString/On", QRect(164, 8, 60, 22));
    distortionOff = AddRadio("Strings/PaletteFixedString/Off", QRect(228, 8, 60, 22));
    colorAberrationOn = AddRadio("Strings/PaletteFixedString/On", QRect(164, 34, 60, 22));
    colorAberrationOff = AddRadio("Strings/PaletteFixedString/Off", QRect(228, 34, 60, 22));
    m_otherControls = {distortionOn, distortionOff, colorAberrationOff, colorAberrationOn};
    // In both pairs tag 0 means on and tag 1 means off; the two receivers turn them into the
    // stored values 1 and 2.
    for (QRadioButton* on : {distortionOn, colorAberrationOn}) KitSetTag(on, 0);
    for (QRadioButton* off : {distortionOff, colorAberrationOff}) KitSetTag(off, 1);
    for (QRadioButton* button : {distortionOn, distortionOff})
        connect(button, &QRadioButton::clicked, this, [this, button] { ReceiveRadioCheck(button); });
    for (QRadioButton* button : {colorAberrationOn, colorAberrationOff})
        connect(button, &QRadioButton::clicked, this, [this, button] { ReceiveRateBtnCheck(button); });
}

void DevDistortionCorrectionPaletteView::Initialized()
{
    // A starting state for a palette without a view; with one, UpdateControls replaces it by the
    // stored values unless the controls are locked.
    distortionOn->setChecked(true);
    colorAberrationOn->setChecked(true);
    distortionOff->setChecked(false);
    colorAberrationOff->setChecked(false);
    UpdateControls();
}

void DevDistortionCorrectionPaletteView::UpdateControls()
{
    if (GetLockControls()) return;
    BfViewDevelopment* view = Development() ? Development()->View() : nullptr;
    if (!view) return;
    const std::tuple<int32_t, QRadioButton*, QRadioButton*> pairs[] = {
        {view->GetDistortionCorrection(), distortionOn, distortionOff},
        {view->GetChromaticAberrationCorrection(), colorAberrationOn, colorAberrationOff}};
    for (const auto& [value, on, off] : pairs) {
        // 1 is on and 2 is off, both open to change. 0 and -1 clear and disable the pair, and any
        // other value leaves it as it was.
        if (value == 1 || value == 2) {
            on->setEnabled(true);
            off->setEnabled(true);
            on->setChecked(value == 1);
            off->setChecked(value == 2);
        } else if (value == 0 || value == -1) {
            for (QRadioButton* button : {on, off}) {
                button->setChecked(false);
                button->setEnabled(false);
            }
        }
    }
    // The as-shot version cannot be corrected.
    const XpSharedPtr<BfDocument> document = view->GetDocument();
    BfVersionStack* versions = document ? document->GetVersionStack() : nullptr;
    // Has to come after the loop, which enables the buttons for the values 1 and 2. Only the
    // enabling is taken back, so the stored choice stays visible.
    if (versions && versions->GetActiveVersionId() == 0)
        for (QRadioButton* button : {distortionOn, distortionOff, colorAberrationOn, colorAberrationOff})
            button->setEnabled(false);
}

// Sets both buttons from the tag of the clicked one, then sends the choice as a named change: a
// click on the off button (tag 1) sends 2. Another tag changes nothing, but CheckCommandUI runs
// either way.
void DevDistortionCorrectionPaletteView::ReceiveRadioCheck(QAbstractButton* button)
{
    const int tag = KitTag(button);
    if (tag == 0 || tag == 1) {
        distortionOn->setChecked(tag == 0);
        distortionOff->setChecked(tag == 1);
        const int32_t value = tag == 0 ? 1 : 2;
        if (Development())
            Development()->Change("SetDistortionCorrection",
                                  [value](BfViewDevelopment& view) { view.SetDistortionCorrection(value); });
    }
    CheckCommandUI();
}

// The same steps for chromatic aberration. Both pairs use the tags 0 and 1, so a button connected
// to the other pair's receiver would silently change the wrong setting.
void DevDistortionCorrectionPaletteView::ReceiveRateBtnCheck(QAbstractButton* button)
{
    const int tag = KitTag(button);
    if (tag == 0 || tag == 1) {
        colorAberrationOn->setChecked(tag == 0);
        colorAberrationOff->setChecked(tag == 1);
        const int32_t value = tag == 0 ? 1 : 2;
        if (Development())
            Development()->Change("SetChromaticAberrationCorrection", [value](BfViewDevelopment& view) {
                view.SetChromaticAberrationCorrection(value);
            });
    }
    CheckCommandUI();
}

void DevRegisterLensPaletteBuilders()
{
    // The names are lookup keys, so renaming one here means changing it wherever the palette is
    // asked for.
    KitRegisterBuilder("ShadingNew", [](QObject*) -> QWidget* { return new DevShadingPaletteView(); });
    KitRegisterBuilder("DistortionCorrectionNew",
                       [](QObject*) -> QWidget* { return new DevDistortionCorrectionPaletteView(); });
}
