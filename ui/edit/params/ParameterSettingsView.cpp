/*
 * Shows a development-parameter set as text rows, with its tone curves painted over a histogram
 * picture. SetData builds the rows on the calling thread and stores them under a lock; the widgets
 * and the kept set are then updated directly or by a call posted to the main thread. The curve
 * view has a separate lock, shared by its instances, around computing and painting. The dialog
 * wraps the view, and how it closes depends on whether it belongs to the lightbox. An adapter at
 * the end offers the dialog to the batch dialog.
 */
#include "ui/edit/params/ParameterSettingsView.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include "browser/lightbox/BcLbViewController.h"
#include "document/pixmap/BfPixmap.h"
#include "document/view/BfHistogramImage.h"
#include "framework/app/BfApplication.h"
#include "ui/edit/dialogs/BatchDialogController.h"
#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPixmapImage.h"

namespace {

// One lock for computing and drawing every tone-curve view.
std::mutex& ToneCurveLock()
{
    // Built on the first call, which C++ does once even when threads race here. The mutex is not
    // recursive, so code that holds it must not call Initialize or HasPicture.
    static std::mutex lock;
    return lock;
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

// --------------------------------------------------------------- tone curves

ParametersToneCurveView::ParametersToneCurveView(QWidget* parent)
    : QWidget(parent), m_pHistogram(std::make_unique<BfHistogramImage>())
{
}

// Defined here because the header merely forward-declares BfHistogramImage, and unique_ptr needs
// the complete type to delete it.
ParametersToneCurveView::~ParametersToneCurveView() = default;

void ParametersToneCurveView::Initialize(const BfDevelopmentParameters& parameters)
{
    {
        const std::lock_guard<std::mutex> guard(ToneCurveLock());
        m_pParams = parameters;
        // Draw runs only when Create returns 0. The picture gets the widget's size at this moment;
        // after a later resize paintEvent stretches it instead of computing it again.
        if (m_pHistogram->Create(width(), height()) == 0) (void)m_pHistogram->Draw();
    }
    // This schedules a repaint for later, so paintEvent takes the lock after the block above has
    // released it.
    update();
}

bool ParametersToneCurveView::HasPicture() const
{
    const std::lock_guard<std::mutex> guard(ToneCurveLock());
    return m_pHistogram->HasPixmap();
}

void ParametersToneCurveView::paintEvent(QPaintEvent*)
{
    const std::lock_guard<std::mutex> guard(ToneCurveLock());
    // Without a picture the curves are left out as well.
    if (!m_pHistogram->HasPixmap()) return;
    QPainter painter(this);
    if (const XpSharedPtr<BfPixmap>& cache = m_pHistogram->GetPixmapCache())
        if (const XpPixmapBase* base = cache->GetPixmapBase()) painter.drawImage(rect(), KitImageFromPixmap(*base));
    // Called with the lock held, since it reads m_pParams; the curves come second so that they lie
    // over the picture.
    DrawToneCurves(painter);
}

void ParametersToneCurveView::DrawToneCurves(QPainter& painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The unit square with y upwards.
    painter.translate(0, height());
    // The negative height flips the y axis. In a view of 140 by 140, the point (0.25, 0.75) lands
    // at x = 35 and y = 140 - 105 = 35.
    painter.scale(width(), -height());
    // Indexed by curve number: curve 0 is opaque red, the other three have a quarter of the
    // opacity.
    const QColor colours[4] = {QColor::fromRgbF(1, 0, 0, 1.0), QColor::fromRgbF(0, 1, 0, 0.25),
                               QColor::fromRgbF(0, 0, 1, 0.25), QColor::fromRgbF(0, 0, 0, 0.25)};
    // Counting down paints curve 0 last, on top of the others.
    for (int curve = 3; curve >= 0; --curve) {
        const vexo_quenor::QnToneCurve* tone = m_pParams.GetToneCurve(curve);
        // front() and back() below need at least one point, so an absent or empty curve is
        // skipped.
        if (!tone || tone->GetPointCount() < 1) continue;
        const std::vector<vexo_quenor::QnCurvePoint>& points = tone->GetPoints();
        const std::vector<vexo_quenor::QnCurvePoint>& polygon = tone->GetControlPolygon();
        // The curve is extended flat to both edges: from x = 0 at the first point's height, and at
        // the end to x = 1 at the last point's height.
        QPainterPath path(QPointF(0, points.front().y));
        path.lineTo(points.front().x, points.front().y);
        // Segment k uses control points 3k+1 and 3k+2 and ends at point k+1. Three points need
        // seven polygon entries, as k = 1 tests 6 < 7; with only four entries the loop stops after
        // the first segment and the closing line runs straight on.
        for (size_t k = 0; k + 1 < points.size() && 3 * k + 3 < polygon.size(); ++k)
            path.cubicTo(polygon[3 * k + 1].x, polygon[3 * k + 1].y, polygon[3 * k + 2].x, polygon[3 * k + 2].y,
                         points[k + 1].x, points[k + 1].y);
        path.lineTo(1, points.back().y);
        QPen pen(colours[curve]);
        // The width is in unit-square coordinates, so in a view 140 pixels wide it comes to 0.7
        // pixels.
        pen.setWidthF(0.005);
        painter.strokePath(path, pen);
    }
    painter.restore();
}

// ---------------------------------------------------------------------- view

ParameterSettingsView::ParameterSettingsView(QWidget* parent) : QWidget(parent)
{
    resize(420, 600);
    labelSettingName = new QLabel(DevPaletteText("ShowProcessSettings/SettingName"), this);
    labelSettingName->setGeometry(12, 12, 396, 20);
    textName = new QLineEdit(this);
    textName->setReadOnly(true);
    textName->setGeometry(12, 34, 396, 24);
    tableParameters = new QTableWidget(0, 2, this);
    tableParameters->setGeometry(12, 66, 396, 340);
    // The empty labels create the header items. Without them horizontalHeaderItem would return
    // null, here and in ReloadData.
    tableParameters->setHorizontalHeaderLabels({QString(), QString()});
    tableParameters->horizontalHeaderItem(0)->setData(Qt::UserRole, QStringLiteral("Name"));
    tableParameters->horizontalHeaderItem(1)->setData(Qt::UserRole, QStringLiteral("Value"));
    tableParameters->verticalHeader()->hide();
    tableParameters->horizontalHeader()->setStretchLastSection(true);
    tableParameters->setColumnWidth(0, 230);
    tableParameters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableParameters->setSelectionMode(QAbstractItemView::NoSelection);
    tableParameters->verticalHeader()->setDefaultSectionSize(20);
    toneCurveView = new ParametersToneCurveView(this);
    toneCurveView->setGeometry(12, 414, 140, 140);
    buttonOK = new QPushButton(DevPaletteText("ShowProcessSettings/OK"), this);
    buttonOK->setGeometry(308, 560, 100, 28);
}

void ParameterSettingsView::SetData(const BfDevelopmentParameters& parameters)
{
    // The rows are visible through Rows as soon as they are stored. On another thread, GetDataSet
    // and the table keep the previous set until the posted call has run.
    std::vector<ParamsData> rows = ParameterSettingsRows(parameters);
    {
        const std::lock_guard<std::mutex> guard(m_criticalSection);
        paramArray = std::move(rows);
    }
    // The widgets and the kept copy belong to the main thread.
    const BfDevelopmentParameters copy = parameters;
    // The set is captured by value because the caller's reference may be gone when a posted call
    // runs.
    auto apply = [this, copy] {
        toneCurveView->Initialize(copy);
        m_pParams = copy;
        textName->setText(QString::fromUtf8(copy.GetName().IsEmpty() ? "" : copy.GetName().GetBuffer()));
        ReloadData();
    };
    if (KitIsMainThread())
        apply();
    else
        KitPostToMainThread(QPointer<QObject>(this), apply);
}

BfDevelopmentParameters ParameterSettingsView::GetDataSet() const { return m_pParams; }

// SetData writes the set's own name into the same field, so a title has to be set after that
// update to stay visible.
void ParameterSettingsView::SetTitle(const QString& title) { textName->setText(title); }

std::vector<ParamsData> ParameterSettingsView::Rows() const
{
    const std::lock_guard<std::mutex> guard(m_criticalSection);
    return paramArray;
}

QString ParameterSettingsView::ObjectValue(const QString& column, int row) const
{
    const std::lock_guard<std::mutex> guard(m_criticalSection);
    if (row < 0 || size_t(row) >= paramArray.size()) return {};
    if (column == QLatin1String("Name")) return Utf8(paramArray[size_t(row)].name);
    if (column == QLatin1String("Value")) return Utf8(paramArray[size_t(row)].value);
    return {};
}

// Must run without m_criticalSection held, because Rows and each ObjectValue call lock it. If the
// rows shrink meanwhile, ObjectValue answers the missing ones with empty text. setItem hands each
// cell to the table, which deletes the one it replaces.
void ParameterSettingsView::ReloadData()
{
    tableParameters->horizontalHeaderItem(0)->setText(DevPaletteText("Strings/ParametersView/Column1"));
    tableParameters->horizontalHeaderItem(1)->setText(DevPaletteText("Strings/ParametersView/Column2"));
    const std::vector<ParamsData> rows = Rows();
    tableParameters->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        tableParameters->setItem(row, 0, new QTableWidgetItem(ObjectValue(QStringLiteral("Name"), row)));
        tableParameters->setItem(row, 1, new QTableWidgetItem(ObjectValue(QStringLiteral("Value"), row)));
    }
    update();
}

// -------------------------------------------------------------------- dialog

ParameterSettingsDialog::ParameterSettingsDialog()
{
    setWindowTitle(DevPaletteText("ShowProcessSettings/Title"));
    mainView = new ParameterSettingsView(this);
    resize(mainView->size());
    setFixedSize(mainView->size());
    connect(mainView->buttonOK, &QPushButton::clicked, this, [this] { close(); });
}

// Works in one direction: false leaves the dialog as it is and does not undo an earlier true.
void ParameterSettingsDialog::SetupLightboxDialog(bool lightbox)
{
    if (!lightbox) return;
    mainView->isLightboxMember = true;
    mainView->buttonOK->hide();
}

void ParameterSettingsDialog::ShowWindowIfModal(bool modal)
{
    show();
    raise();
    if (modal) KitRunModal(this);
}

void ParameterSettingsDialog::HideWindowIfModal(bool closeWindow)
{
    if (closeWindow)
        close();
    else
        hide();
}

void ParameterSettingsDialog::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Without an application there is no lightbox to tell, so even a lightbox member then takes
    // the modal branch.
    if (!mainView->isLightboxMember || !BfIsApplicationCreated()) {
        // Ends this window's own run only, never one it was shown over.
        if (KitModalWindow() == this) KitStopModal();
        return;
    }
    if (auto* lightbox = dynamic_cast<BcLbViewController*>(BfGetLbViewController())) lightbox->SetShowParameters(false);
}

// ------------------------------------------------------------- batch viewer

namespace {

// Forwards the batch dialog's calls to a dialog it owns. ShowWindow runs modally, and HideWindow
// closes instead of hiding, so that closeEvent can end that run.
class BatchParameterViewer final : public IBatchParameterViewer {
public:
    void SetDataSet(const BfDevelopmentParameters& parameters) override { m_dialog.SetDataSet(parameters); }
    void SetTitle(const QString& title) override { m_dialog.mainView->SetTitle(title); }
    void ShowWindow() override { m_dialog.ShowWindowIfModal(true); }
    void HideWindow() override { m_dialog.HideWindowIfModal(true); }
    bool IsWindowVisible() const override { return m_dialog.isVisible(); }

private:
    ParameterSettingsDialog m_dialog;
};

}  // namespace

void ParameterSettingsInstallBatchViewer()
{
    BatchDialogSetParameterViewerFactory([] { return std::make_unique<BatchParameterViewer>(); });
}
