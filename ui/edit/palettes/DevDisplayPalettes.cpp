/*
 * Shows the state of the current image: warning check boxes, a histogram and an information table.
 * The check boxes read the document's view settings and change them through the document
 * controller, then refresh from the result. The histogram and the table each hold a framework view
 * joined to a KitPlug, whose update handler refreshes the widget; neither has anything to show
 * before its Initialize has run. The information panel stacks the two and initializes them itself,
 * after giving the histogram its final size.
 */
#include "ui/edit/palettes/DevDisplayPalettes.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/view/BfViewDevelopment.h"
#include "document/view/BfViewHistogram.h"
#include "document/view/BfViewInformation.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmApplication.h"

namespace {

constexpr int kWidth = 296;
// The information palette: wide enough for its longest name ("Long exposure
// noise reduction") beside a value column of at least kValuesWidth.
constexpr int kInformationWidth = 420;
constexpr int kValuesWidth = 160;

// Null until the application object exists, so the caller tests the result before counting.
BfStatisticsManager* Statistics()
{
    return BfIsApplicationCreated() ? BfGetApplication()->GetStatisticsManager() : nullptr;
}

}  // namespace

// ----------------------------------------------------------- display control

DevDisplayControlPaletteView::DevDisplayControlPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kWidth, 86);
    // Each tuple holds the member to fill, its text key and its warning bit, so one loop builds
    // all three boxes, at y 8, 34 and 60.
    const std::tuple<QCheckBox**, const char*, int32_t> boxes[] = {
        {&m_clipHighlight, "Strings/PaletteFixedString/WhiteOver", kHighlights},
        {&m_clipShadow, "Strings/PaletteFixedString/BlackUnder", kShadows},
        {&m_outOfGamut, "Strings/PaletteFixedString/OutOfBounds", kGamut}};
    int y = 8;
    for (const auto& [box, key, bit] : boxes) {
        *box = new QCheckBox(DevPaletteText(key), this);
        (*box)->setGeometry(8, y, kWidth - 16, 22);
        (*box)->setFocusPolicy(Qt::NoFocus);
        m_otherControls.emplace_back(*box);
        // QCheckBox emits clicked for a user's click but not for setChecked, so a refresh of the
        // boxes cannot set off Toggle.
        connect(*box, &QCheckBox::clicked, this, [this, bit = bit] { Toggle(bit); });
        y += 26;
    }
}

void DevDisplayControlPaletteView::Initialized()
{
    BmApplication* application = BmApp();
    // Stays null without an application; UpdateControls and Toggle both test for that.
    m_applicationView = application ? application->GetBfViewDevelopment() : nullptr;
    UpdateControls();
}

void DevDisplayControlPaletteView::UpdateControls()
{
    if (GetLockControls() || !m_applicationView) return;
    const XpSharedPtr<BfDocument> document = m_applicationView->GetDocument();
    if (!document || !document->IsValid()) return;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return;
    const int32_t warnings = settings->GetDisplayWarnings();
    // The bits are independent: a value of 5 checks shadows (1) and gamut (4) and leaves
    // highlights (2) unchecked.
    m_clipShadow->setChecked(warnings & kShadows);
    m_clipHighlight->setChecked(warnings & kHighlights);
    m_outOfGamut->setChecked(warnings & kGamut);
}

// Puts the clicked box back, counts the click, then inverts the bit found in the document and
// refreshes the boxes from the outcome. Without a valid document or its settings the click is
// still counted, but the box keeps the state it had before the click.
void DevDisplayControlPaletteView::Toggle(int32_t bit)
{
    // The box shows the document's state, which the refresh reads; the click
    // itself does not change it.
    QCheckBox* box = bit == kHighlights ? m_clipHighlight : bit == kShadows ? m_clipShadow : m_outOfGamut;
    {
        const QSignalBlocker quiet(box);
        box->setChecked(!box->isChecked());
    }
    if (BfStatisticsManager* statistics = Statistics()) {
        if (bit == kHighlights) statistics->CountEditClippedHighlightsClick();
        if (bit == kShadows) statistics->CountEditClippedShadowsClick();
        if (bit == kGamut) statistics->CountEditOutOfGamutClick();
    }
    const XpSharedPtr<BfDocument> document =
        m_applicationView ? m_applicationView->GetDocument() : XpSharedPtr<BfDocument>();
    if (!document || !document->IsValid()) return;
    BfViewSettings* settings = document->GetViewSettings();
    if (!settings) return;
    const bool set = settings->GetDisplayWarnings() & bit;
    // Only the clicked bit is passed: as the second argument when it was off, as the third when it
    // was on. For shadows (1) that is (document, 1, 0) to switch the warning on and (document, 0,
    // 1) to switch it off.
    BfDocumentController::Get()->SetDisplayWarnings(document, set ? 0 : bit, set ? bit : 0);
    UpdateControls();
}

// ------------------------------------------------------------------ histogram

HistogramView::HistogramView(QWidget* parent) : QWidget(parent)
{
    resize(kWidth - 16, 150);
    const std::tuple<QToolButton**, const char*, int> buttons[] = {
        {&m_buttonR, "R", 0}, {&m_buttonG, "G", 1}, {&m_buttonB, "B", 2}, {&m_buttonY, "Y", 3}};
    int x = 0;
    for (const auto& [button, text, channel] : buttons) {
        *button = new QToolButton(this);
        (*button)->setText(QString::fromLatin1(text));
        (*button)->setGeometry(x, 0, 28, 22);
        (*button)->setFocusPolicy(Qt::NoFocus);
        connect(*button, &QToolButton::clicked, this, [this, channel = channel] { OnButton(channel); });
        x += 30;
    }
    m_popupColorType = new QComboBox(this);
    // The menu takes what the buttons leave: x is 120 after four of them, so at the starting width
    // of 280 it begins at 126 and is 154 wide.
    m_popupColorType->setGeometry(x + 6, 0, width() - x - 6, 22);
    connect(m_popupColorType, &QComboBox::activated, this, [this] { OnPopupColorType(); });
}

HistogramView::~HistogramView()
{
    // The plug's handler refers to this widget and the plug is attached to the view, so it goes
    // before either of them. The view is then given up through DetachAndRelease, not deleted.
    m_plug.reset();
    if (m_pViewHistogram) m_pViewHistogram->DetachAndRelease();
}

// The picture lies below the 22 pixel button row and a gap of 4; a height of 150 leaves 124 for
// it.
QRect HistogramView::ImageRect() const { return QRect(0, 26, width(), height() - 26); }

void HistogramView::Initialize()
{
    // The view, the plug and the image are made on the first call only; a later call just refills
    // the menu and selects its first entry. The image gets the size the widget has at that moment,
    // so the widget must be sized beforehand.
    if (!m_pViewHistogram) {
        m_pViewHistogram = new BfViewHistogram();
        KitPlug::Handlers handlers;
        handlers.take = [](const BfNotification&) { return false; };
        handlers.onUpdate = [this] {
            UpdateControls();
            update();
        };
        m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
        m_plug->Attach(m_pViewHistogram);
        m_pViewHistogram->CreateImage(ImageRect().width(), ImageRect().height());
    }
    const QSignalBlocker quiet(m_popupColorType);
    m_popupColorType->clear();
    m_popupColorType->addItem(DevPaletteText("Strings/Histogram/ColorType/All"), kAll);
    m_popupColorType->addItem(DevPaletteText("Strings/Histogram/ColorType/RGB"), kRgb);
    m_popupColorType->addItem(DevPaletteText("Strings/Histogram/ColorType/Y"), kLuminance);
    m_popupColorType->setCurrentIndex(0);
    UpdateControls();
}

int HistogramView::Mask() const
{
    const QVariant data = m_popupColorType->currentData();
    // The menu is empty before Initialize and has no current data then, so all four channels count
    // as chosen.
    return data.isValid() ? data.toInt() : kAll;
}

void HistogramView::OnButton(int channel)
{
    if (!m_pViewHistogram) return;
    m_pViewHistogram->BringChannelToFront(channel);
    m_pViewHistogram->UpdateHistogram();
    update();
}

void HistogramView::OnPopupColorType()
{
    if (!m_pViewHistogram) return;
    const int mask = Mask();
    // Bit c of the mask decides channel c: the RGB mask 7 (binary 0111) shows channels 0 to 2 and
    // hides 3, while the luminance mask 8 shows channel 3 alone.
    for (int channel = 0; channel < 4; ++channel) m_pViewHistogram->SetChannelVisible(channel, mask & (1 << channel));
    m_pViewHistogram->UpdateHistogram();
    update();
    UpdateControls();
}

void HistogramView::UpdateControls()
{
    const int mask = Mask();
    // Kept in channel order, because the index is also the bit tested in the mask.
    QToolButton* const buttons[] = {m_buttonR, m_buttonG, m_buttonB, m_buttonY};
    for (int channel = 0; channel < 4; ++channel) buttons[channel]->setEnabled(mask & (1 << channel));
}

void HistogramView::paintEvent(QPaintEvent*)
{
    if (!m_pViewHistogram || !m_pViewHistogram->IsImageReady()) return;
    QImage image;
    if (BfPixmap* bits = m_pViewHistogram->GetImageBits()) {
        // The bits are read under the view's image lock, which ends with this block, before any
        // painting starts.
        std::unique_lock<std::mutex> lock = m_pViewHistogram->LockImage();
        if (bits->GetPixmapBase()) image = KitImageFromPixmap(*bits->GetPixmapBase());
    }
    if (image.isNull()) return;
    QPainter painter(this);
    // Source mode replaces the pixels below the picture, alpha included, where the default mode
    // would blend with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(ImageRect(), image);
}

// ---------------------------------------------------------------- information

ImageInformationView::ImageInformationView(QWidget* parent) : QTableWidget(0, 2, parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    verticalHeader()->hide();
    // One line a row: the names as wide as the longest, the values in the
    // rest (at least kValuesWidth); a cut text shows whole as its cell's tip.
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

ImageInformationView::~ImageInformationView()
{
    // As in the histogram, the plug goes before the view it is attached to.
    m_plug.reset();
    if (m_pViewInformation) m_pViewInformation->DetachAndRelease();
}

void ImageInformationView::Initialize()
{
    // A second call returns at once, so the table never attaches more than one view.
    if (m_pViewInformation) return;
    m_pViewInformation = new BfViewInformation();
    KitPlug::Handlers handlers;
    handlers.take = [](const BfNotification&) { return false; };
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_pViewInformation);
    setHorizontalHeaderLabels({DevPaletteText("Strings/ParametersView/Column1"),
                               DevPaletteText("Strings/ParametersView/Column2")});
    UpdateUI();
}

void ImageInformationView::UpdateUI()
{
    // Without a view the list is empty, which also clears the rows of the table.
    const std::vector<BfInformationRow> rows =
        m_pViewInformation ? m_pViewInformation->GetTagDataPairs() : std::vector<BfInformationRow>();
    setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const auto& [column, text] : {std::pair{0, &rows[i].label}, std::pair{1, &rows[i].value}}) {
            // setItem gives the cell to the table, which deletes the cell it replaces, so a reload
            // needs no clean-up of the old ones.
            auto* cell = new QTableWidgetItem(QString::fromUtf8(text->GetBuffer()));
            cell->setToolTip(cell->text());
            setItem(int(i), column, cell);
        }
    }
    FitColumns();
}

void ImageInformationView::FitColumns()
{
    // Every row's name counts, not only the rows in view.
    int names = horizontalHeader()->sectionSizeHint(0);
    // The space kept beside the text on both sides, plus one pixel: a style margin of 2 gives 2 *
    // (2 + 1) + 1 = 7.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 1;
    for (int row = 0; row < rowCount(); ++row)
        if (const QTableWidgetItem* name = item(row, 0))
            names = std::max(names, fontMetrics().horizontalAdvance(name->text()) + margins);
    // The values' minimum wins over a long name: in a viewport 400 wide, names that need 260 get
    // 240 and leave 160. In a viewport narrower than kValuesWidth the difference is negative, and
    // the outer max turns it into 0.
    setColumnWidth(0, std::max(0, std::min(names, viewport()->width() - kValuesWidth)));
}

void ImageInformationView::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    FitColumns();
}

BmInformationPanel::BmInformationPanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    resize(kInformationWidth, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_HistogramView = new HistogramView(this);
    // Its picture is made at this size (the panel's inner width).
    m_HistogramView->resize(kInformationWidth - 16, 150);
    m_HistogramView->setFixedHeight(150);
    m_InformationView = new ImageInformationView(this);
    layout->addWidget(m_HistogramView);
    layout->addWidget(m_InformationView);
    // Must follow the resize above, since Initialize creates the image at the widget's current
    // size, here 404 by 124.
    m_HistogramView->Initialize();
    m_InformationView->Initialize();
}

void BmInformationPanel::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // A close that was refused leaves the panel open, so it is neither hidden nor reported to the
    // hook.
    if (!event->isAccepted()) return;
    // Hidden first, so that the state shown afterwards is the new one.
    hide();
    if (m_orderedOut) m_orderedOut();
}

void DevRegisterDisplayPaletteBuilders()
{
    // Each call makes a new widget without a parent, so whoever asks for it has to take ownership.
    KitRegisterBuilder("DisplayControlNew", [](QObject*) -> QWidget* { return new DevDisplayControlPaletteView(); });
    KitRegisterBuilder("InformationNew", [](QObject*) -> QWidget* { return new BmInformationPanel(); });
}
