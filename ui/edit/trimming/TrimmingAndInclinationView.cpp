/*
 * Shows the window for cropping and straightening a picture and runs it modally for a document.
 * The crop and the angle live in a BfViewTrimAndInclination: controls and mouse drags change that
 * object, then UpdateUI reads it back into the fields and repaints the preview. The preview draws
 * from the same object and asks the window whether trimming and the grid are on. Initialisation
 * must come before the modal run, because ResetParam fills the controls from the loaded document.
 * Changes are applied only through OK.
 */
#include "ui/edit/trimming/TrimmingAndInclinationView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <cmath>

#include "document/document/BfDocument.h"
#include "document/pixmap/BfPixmap.h"
#include "document/view/BfViewTrimAndInclination.h"
#include "quenor/container/QnImage.h"
#include "ui/edit/palettes/DevPaletteView.h"
#include "ui/edit/trimming/TrimmingRules.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"
#include "ui/kit/KitTags.h"

// Carries the grid choice from one window to the next while the program runs. ResetParam reads it,
// and only closing with OK stores a new value.
bool g_trimmingGrid = false;

namespace {

constexpr int kPreviewLeft = 10;
constexpr int kPreviewTop = 10;
constexpr int kControlsLeft = 630;

QRect ToQt(const XpRectTemplate<long>& rect)
{
    // The right and bottom edges are exclusive, so plain differences give the size: left 10 and
    // right 110 make a width of 100, and QRect::right() then returns 109.
    return QRect(int(rect.left), int(rect.top), int(rect.right - rect.left), int(rect.bottom - rect.top));
}

QColor Grey(int level) { return QColor(level, level, level); }

QLabel* Label(const char* key, const QRect& frame, QWidget* parent)
{
    auto* label = new QLabel(DevPaletteText(key), parent);
    label->setGeometry(frame);
    return label;
}

// Registers the builder by name during static initialisation; CreateWindow asks the kit for the
// same name, so the two strings must stay equal.
const bool g_registered = KitRegisterBuilder("TrimmingAndInclinationNew", [](QObject*) -> QWidget* {
    return new TrimmingAndInclinationView();
});

}  // namespace

// ------------------------------------------------------------------- view

TrimmingAndInclinationView::TrimmingAndInclinationView(QWidget* parent) : QWidget(parent)
{
    (void)g_registered;
    setWindowTitle(DevPaletteText("TrimmingDialog/Title"));
    resize(kControlsLeft + 230, 470);
    m_imagePreview = new TrimmingPreview(this, this);
    m_imagePreview->setGeometry(kPreviewLeft, kPreviewTop, int(BfViewTrimAndInclination::kCanvasWidth),
                                int(BfViewTrimAndInclination::kCanvasHeight));

    const int x = kControlsLeft;
    m_showTrimRect = new QCheckBox(DevPaletteText("TrimmingDialog/Trimming"), this);
    m_showTrimRect->setGeometry(x, 10, 210, 22);
    KitSetTag(m_showTrimRect, kTrimTagTrimming);
    m_RatioLabel = Label("TrimmingDialog/Aspect", QRect(x, 40, 210, 20), this);
    m_comboSize = new QComboBox(this);
    m_comboSize->setGeometry(x, 62, 210, 26);
    m_comboSize->setEditable(false);
    // Item 0 is free size and the others follow the aspect table from 1, so the combo index serves
    // directly as the preset number in SelectAspectPreset, ResetParam and Apply.
    m_comboSize->addItem(DevPaletteText("TrimmingDialog/FreeSize"));
    for (int index = 1; index < kTrimmingAspectCount; ++index)
        m_comboSize->addItem(QString::fromLatin1(TrimmingAspectLabel(index)));
    m_comboSize->setMaxVisibleItems(kTrimmingAspectCount);
    m_imageSizeLabel = Label("TrimmingDialog/ImageSize", QRect(x, 98, 210, 20), this);
    m_widthLabel = Label("TrimmingDialog/Width", QRect(x, 122, 70, 24), this);
    m_widthTrim = new QLineEdit(this);
    m_widthTrim->setGeometry(x + 74, 122, 90, 24);
    // TextFieldDidEdit uses the tag to tell whether the width or the height was edited, and
    // ignores a field with any other tag.
    KitSetTag(m_widthTrim, kTrimTagWidth);
    m_heightLabel = Label("TrimmingDialog/Height", QRect(x, 152, 70, 24), this);
    m_heightTrim = new QLineEdit(this);
    m_heightTrim->setGeometry(x + 74, 152, 90, 24);
    KitSetTag(m_heightTrim, kTrimTagHeight);

    m_InclinationLabel = Label("TrimmingDialog/Inclination", QRect(x, 196, 210, 20), this);
    m_minusButton = new QToolButton(this);
    m_minusButton->setText(QStringLiteral("\u2212"));
    m_minusButton->setGeometry(x, 220, 22, 22);
    KitSetTag(m_minusButton, kTrimTagMinus);
    // The angle in tenths of a degree.
    m_inclinationiSlider = new QSlider(Qt::Horizontal, this);
    m_inclinationiSlider->setGeometry(x + 26, 220, 158, 22);
    // The range covers -10.0 to 10.0 degrees; a slider value of 35 means 3.5.
    m_inclinationiSlider->setRange(-100, 100);
    KitSetTag(m_inclinationiSlider, kTrimTagSlider);
    m_plusButton = new QToolButton(this);
    m_plusButton->setText(QStringLiteral("+"));
    m_plusButton->setGeometry(x + 188, 220, 22, 22);
    KitSetTag(m_plusButton, kTrimTagPlus);
    m_inclinationValueLabel = Label("TrimmingDialog/CorrectionValue", QRect(x, 250, 130, 22), this);
    m_inclinationiValue = new QLabel(this);
    m_inclinationiValue->setGeometry(x + 134, 250, 76, 22);
    m_inclinationiValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_inclinationiValue->setText(QStringLiteral("0"));
    // Kept as the window has always had it; nothing reads it.
    m_inclinationSlider = new QSlider(Qt::Horizontal, this);
    m_inclinationSlider->setRange(0, 100);
    m_inclinationSlider->setValue(50);
    m_inclinationSlider->hide();

    m_showGridCheck = new QCheckBox(DevPaletteText("TrimmingDialog/Grid"), this);
    m_showGridCheck->setGeometry(x, 290, 210, 22);
    m_OKButton = new QPushButton(DevPaletteText("Strings/Ok"), this);
    m_OKButton->setGeometry(x + 110, 430, 100, 28);
    m_OKButton->setDefault(true);
    KitSetTag(m_OKButton, kTrimTagOk);
    m_CancelButton = new QPushButton(DevPaletteText("Strings/Cancel"), this);
    m_CancelButton->setGeometry(x, 430, 100, 28);

    m_TrimAndInclination = std::make_unique<BfViewTrimAndInclination>();
    KitPlug::Handlers handlers;
    // Framework notifications are not for this window.
    handlers.take = [](const BfNotification&) { return false; };
    // Updates that arrive through the plug refresh the window the same way as its own controls do.
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    m_plug->Attach(m_TrimAndInclination.get());

    // clicked is raised by the user and not by setChecked, so ResetParam can set both boxes
    // without running ReceiveCheckBox.
    connect(m_showTrimRect, &QCheckBox::clicked, this, [this] { ReceiveCheckBox(m_showTrimRect); });
    connect(m_showGridCheck, &QCheckBox::clicked, this, [this] { ReceiveCheckBox(m_showGridCheck); });
    // Activated also when the current item is chosen again, which re-applies it.
    connect(m_comboSize, &QComboBox::activated, this, [this] { ComboSelectionDidChange(); });
    for (QLineEdit* field : {m_widthTrim, m_heightTrim}) {
        // textEdited is not raised by setText, so the corrections in ControlTextDidChange and the
        // refresh in UpdateUI do not call back into this handler.
        connect(field, &QLineEdit::textEdited, this, [this, field] { ControlTextDidChange(field); });
        connect(field, &QLineEdit::editingFinished, this, [this, field] { TextFieldDidEdit(field); });
    }
    connect(m_minusButton, &QToolButton::clicked, this, [this] { ReceiveChangeInclinationValue(kTrimTagMinus); });
    connect(m_plusButton, &QToolButton::clicked, this, [this] { ReceiveChangeInclinationValue(kTrimTagPlus); });
    // Unlike the signals above, valueChanged is also raised by setValue. Code that moves the
    // slider to match the angle therefore has to block its signals.
    connect(m_inclinationiSlider, &QSlider::valueChanged, this,
            [this] { ReceiveChangeInclinationValue(kTrimTagSlider); });
    connect(m_OKButton, &QPushButton::clicked, this, [this] { ReceiveClose(kTrimTagOk); });
    connect(m_CancelButton, &QPushButton::clicked, this, [this] { ReceiveClose(0); });
}

TrimmingAndInclinationView::~TrimmingAndInclinationView()
{
    // The plug's handler captures this window, so the plug goes first; letting go of the document
    // afterwards cannot lead back into UpdateUI.
    m_plug.reset();
    m_TrimAndInclination->SetDocument(XpSharedPtr<BfDocumentObject>());
}

void TrimmingAndInclinationView::InitWithDocument(const XpSharedPtr<BfDocument>& document,
                                                  IBfTrimAndInclinationHost* host)
{
    if (host)
        m_TrimAndInclination->Initialize(document, host);
    else
        m_TrimAndInclination->Initialize(document);
    // Must follow Initialize, since it reads the status, picture size and angle of the document
    // just loaded.
    ResetParam();
    m_imagePreview->update();
}

bool TrimmingAndInclinationView::IsTrim() const { return m_showTrimRect->isChecked(); }

void TrimmingAndInclinationView::EnableTrimControls(bool enable)
{
    m_widthTrim->setEnabled(enable);
    m_heightTrim->setEnabled(enable);
    m_comboSize->setEnabled(enable);
}

// Brings every control in line with the view's state without applying anything as a user choice.
void TrimmingAndInclinationView::ResetParam()
{
    const _tagTrimmingInclinationStatus& status = m_TrimAndInclination->GetStatus();
    const XpSizeTemplate<long>& size = m_TrimAndInclination->GetImageSize();
    m_showGridCheck->setChecked(g_trimmingGrid);
    // A crop keeps 100 pixels a side: a smaller picture cannot be trimmed.
    const bool allowed = TrimmingAllowed(size.cx, size.cy);
    m_showTrimRect->setEnabled(allowed);
    m_showTrimRect->setChecked(allowed && status.trimming);
    // Nor may it be straightened: the angle stays where it is.
    for (QWidget* control : std::initializer_list<QWidget*>{m_inclinationiSlider, m_minusButton, m_plusButton})
        control->setEnabled(allowed);
    // While this flag is set, ComboSelectionDidChange returns at once, so showing the stored
    // preset cannot select it again and replace the stored crop.
    m_bSuppressNotificationComboboxCahnged = true;
    // A preset outside the table, negative or too large, is shown as free size.
    m_comboSize->setCurrentIndex(status.preset >= 0 && status.preset < kTrimmingAspectCount ? status.preset : 0);
    m_bSuppressNotificationComboboxCahnged = false;
    EnableTrimControls(IsTrim());
    {
        // Without the blocker, setValue would run the slider handler and write the rounded angle
        // back: a stored 1.26 gives slider value 13, and the angle would become 1.3.
        const QSignalBlocker blocker(m_inclinationiSlider);
        m_inclinationiSlider->setValue(int(std::lround(m_TrimAndInclination->GetInclination() * 10.0)));
    }
    UpdateUI();
    m_imagePreview->AdjustViewSize();
}

// The one place where the view's numbers reach the controls. The sizes come from GetRealTrimRect,
// while the preview draws GetTrimRect, which is in the preview's own coordinates.
void TrimmingAndInclinationView::UpdateUI()
{
    m_imagePreview->update();
    const XpRectTemplate<long>& crop = m_TrimAndInclination->GetRealTrimRect();
    m_widthTrim->setText(QString::asprintf("%ld", crop.right - crop.left));
    m_heightTrim->setText(QString::asprintf("%ld", crop.bottom - crop.top));
    m_inclinationiValue->setText(QString::asprintf("%.01f", m_TrimAndInclination->GetInclination()));
}

void TrimmingAndInclinationView::ReceiveCheckBox(QCheckBox* sender)
{
    // The grid box needs nothing but the repaint below, because paintEvent reads its state
    // directly.
    if (sender == m_showTrimRect) {
        // Switching trimming on re-applies the selected ratio, re-centred.
        if (IsTrim()) ComboSelectionDidChange();
        EnableTrimControls(IsTrim());
    }
    m_imagePreview->update();
}

void TrimmingAndInclinationView::ComboSelectionDidChange()
{
    if (m_bSuppressNotificationComboboxCahnged) return;
    const int index = m_comboSize->currentIndex();
    // An index of -1, meaning no selection, counts as free size.
    if (!m_TrimAndInclination->SelectAspectPreset(uint32_t(index < 0 ? 0 : index))) {
        // The picture cannot hold that ratio at 100 pixels a side: free size.
        if (index != 0) {
            m_comboSize->setCurrentIndex(0);
            // setCurrentIndex does not raise activated, so the handler is called by hand. The
            // index is now 0, and a refusal of 0 returns without another call, so this goes one
            // level deep at most.
            ComboSelectionDidChange();
        }
        return;
    }
    UpdateUI();
}

void TrimmingAndInclinationView::ControlTextDidChange(QLineEdit* field)
{
    if (field != m_widthTrim && field != m_heightTrim) return;
    const TrimmingFieldValue filtered = TrimmingFilterField(field->text().toStdString());
    const QString text = QString::fromStdString(filtered.text);
    // Text that is already acceptable is left alone, because setText would move the cursor to the
    // end while the user is typing in the middle.
    if (field->text() != text) field->setText(text);
}

void TrimmingAndInclinationView::TextFieldDidEdit(QLineEdit* field)
{
    const int tag = KitTag(field);
    if (tag != kTrimTagWidth && tag != kTrimTagHeight) return;
    const TrimmingFieldValue typed = TrimmingFilterField(field->text().toStdString());
    // The last argument is true for the width and false for the height.
    m_TrimAndInclination->SetTrimSize(double(typed.value), tag == kTrimTagWidth);
    // Replaces the typed text with the size the view now holds, and refreshes the other field as
    // well.
    UpdateUI();
}

void TrimmingAndInclinationView::ReceiveChangeInclinationValue(int tag)
{
    if (tag == kTrimTagMinus || tag == kTrimTagPlus) {
        // The new angle is read back from the view for the slider, so the two agree on whatever
        // SetInclination kept.
        m_TrimAndInclination->SetInclination(TrimmingStepAngle(m_TrimAndInclination->GetInclination(), tag));
        const QSignalBlocker blocker(m_inclinationiSlider);
        m_inclinationiSlider->setValue(int(std::lround(m_TrimAndInclination->GetInclination() * 10.0)));
    } else if (tag == kTrimTagSlider) {
        // Tenths back to degrees: slider value -25 sets -2.5.
        m_TrimAndInclination->SetInclination(m_inclinationiSlider->value() / 10.0);
    }
    UpdateUI();
}

// Cancel arrives with tag 0 and skips the whole block, so neither the document nor the remembered
// grid choice changes.
void TrimmingAndInclinationView::ReceiveClose(int tag)
{
    m_endCode = tag;
    if (tag == kTrimTagOk) {
        TextFieldDidEdit(m_widthTrim);
        TextFieldDidEdit(m_heightTrim);
        m_TrimAndInclination->Apply(IsTrim(), m_comboSize->currentIndex());
        g_trimmingGrid = m_showGridCheck->isChecked();
    }
    // Ends the modal loop started by DoModal, passing the tag as its result; the window itself is
    // closed after that.
    KitStopModal(tag);
    close();
}

// ---------------------------------------------------------------- preview

TrimmingPreview::TrimmingPreview(TrimmingAndInclinationView* owner, QWidget* parent)
    : QWidget(parent), m_owner(owner)
{
    // Move events are needed without a pressed button too, so that PointerAt can change the cursor
    // while the pointer hovers.
    setMouseTracking(true);
}

void TrimmingPreview::AdjustViewSize()
{
    // Called from every paint, so an unchanged size must return here. m_previewRect holds the last
    // size passed on, not a position.
    if (size() == m_previewRect) return;
    m_previewRect = size();
    // The view expects the difference from its standard canvas, not the size itself: a preview 20
    // pixels wider than kCanvasWidth passes 20, and one of the standard size passes 0.
    m_owner->TrimView()->AdjustViewSize(width() - BfViewTrimAndInclination::kCanvasWidth,
                                        height() - BfViewTrimAndInclination::kCanvasHeight);
}

void TrimmingPreview::paintEvent(QPaintEvent*)
{
    // Has to come before any rectangle is read, since the view's layout depends on the size
    // reported here.
    AdjustViewSize();
    BfViewTrimAndInclination* view = m_owner->TrimView();
    QPainter painter(this);
    painter.fillRect(rect(), Grey(64));
    const QRect preview = ToQt(view->GetPreviewRect());
    // With no pixmap or no usable image, the grey background stays and the grid, crop and borders
    // are still drawn.
    if (const XpSharedPtr<BfPixmap> pixmap = view->GetPreviewPixmap())
        if (const XpPixmapBase* base = pixmap->GetPixmapBase()) {
            const QImage image = KitImageFromPixmap(*base);
            if (!image.isNull()) painter.drawImage(preview, image);
        }
    painter.setPen(QPen(Grey(128), 1));
    if (m_owner->m_showGridCheck->isChecked()) {
        const int step = TrimmingGridStep(preview.width());
        for (const int x : TrimmingGridLines(preview.x(), preview.width(), step))
            painter.drawLine(x, preview.top(), x, preview.bottom());
        for (const int y : TrimmingGridLines(preview.y(), preview.height(), step))
            painter.drawLine(preview.left(), y, preview.right(), y);
    }
    if (m_owner->IsTrim()) DrawTrimmingRect(painter);
    // DrawTrimmingRect can leave a white brush and no pen behind. Without this reset, the border's
    // drawRect would fill the whole preview with white.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Grey(128), 1));
    // A one-pixel outline reaches one pixel beyond the given width and height, so both are reduced
    // by 1 to stay inside the picture. The black line below runs one pixel further in.
    painter.drawRect(preview.adjusted(0, 0, -1, -1));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(preview.adjusted(1, 1, -2, -2));
}

// Darkens everything outside the crop, then draws its outline and, if wanted, the eight handles.
void TrimmingPreview::DrawTrimmingRect(QPainter& painter)
{
    BfViewTrimAndInclination* view = m_owner->TrimView();
    const QRect p = ToQt(view->GetPreviewRect());
    const QRect t = ToQt(view->GetTrimRect());
    // The alpha is 0.45 * 255 = 114.75, cut to 114.
    const QColor shade(0, 0, 0, int(0.45 * 255));
    // Four bands that do not overlap, so no part is shaded twice: full width above and below, crop
    // height at the sides. For a preview of 600 x 400 at 0,0 and a crop of 300 x 200 at 100,50
    // they are 600 x 50 above, 100 x 200 on the left, 600 x 150 below and 200 x 200 on the right.
    painter.fillRect(QRect(p.x(), p.y(), p.width(), t.y() - p.y()), shade);
    painter.fillRect(QRect(p.x(), t.y(), t.x() - p.x(), t.height()), shade);
    painter.fillRect(QRect(p.x(), t.y() + t.height(), p.width(), p.y() + p.height() - t.y() - t.height()), shade);
    painter.fillRect(QRect(t.x() + t.width(), t.y(), p.x() + p.width() - t.x() - t.width(), t.height()), shade);
    painter.setPen(QPen(Grey(128), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(t.adjusted(0, 0, -1, -1));
    // The handles stay hidden while the crop is moved as a whole; mousePressEvent clears this flag
    // and the release sets it again.
    if (!m_bNeedDrawSmallSquare) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int handle = 0; handle < 8; ++handle) painter.drawEllipse(ToQt(view->GetHandleRect(handle)));
    // Switched off again so that the preview borders drawn afterwards by paintEvent stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void TrimmingPreview::PointerAt(const QPoint& at)
{
    BfViewTrimAndInclination* view = m_owner->TrimView();
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (ToQt(view->GetTrimRect()).contains(at)) shape = m_bIsDragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    // Indexed by handle number, so it must follow the order of GetHandleRect: 0 and 3 resize
    // sideways, 1 and 2 up and down, 4 to 7 in both directions.
    static const Qt::CursorShape kHandleShapes[8] = {Qt::SizeHorCursor, Qt::SizeVerCursor, Qt::SizeVerCursor,
                                                     Qt::SizeHorCursor, Qt::CrossCursor,   Qt::CrossCursor,
                                                     Qt::CrossCursor,   Qt::CrossCursor};
    // Checked after the crop itself, so a handle lying over the crop decides the cursor. Where
    // handles overlap, the lowest number wins, as it does in mousePressEvent.
    for (int handle = 0; handle < 8; ++handle)
        if (ToQt(view->GetHandleRect(handle)).contains(at)) {
            shape = kHandleShapes[handle];
            break;
        }
    setCursor(shape);
}

void TrimmingPreview::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (!m_owner->IsTrim()) return;
    BfViewTrimAndInclination* view = m_owner->TrimView();
    const QPoint at = event->position().toPoint();
    // Starting point for the first step; mouseMoveEvent measures each movement from here and then
    // advances it.
    m_oldPoint = event->position();
    bool moving = false;
    if (ToQt(view->GetTrimRect()).contains(at)) {
        m_bIsDragging = true;
        moving = true;
        // No handle together with true means that the whole crop is being moved.
        view->SetDragState(BfViewTrimAndInclination::kNoHandle, true);
        m_bNeedDrawSmallSquare = false;
    }
    // A press on a handle that also lies inside the crop first counts as a move; this loop then
    // overrides it and turns the drag into a resize.
    for (int handle = 0; handle < 8; ++handle)
        if (ToQt(view->GetHandleRect(handle)).contains(at)) {
            m_bIsDragging = true;
            moving = false;
            view->SetDragState(handle, false);
            m_bNeedDrawSmallSquare = true;
            break;
        }
    // Only a move shows the closed hand. On a handle the resize cursor set while hovering remains.
    if (moving) setCursor(Qt::ClosedHandCursor);
    update();
}

void TrimmingPreview::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (!m_owner->IsTrim()) return;
    if (!m_bIsDragging) {
        PointerAt(event->position().toPoint());
        return;
    }
    const QRect p = ToQt(m_owner->TrimView()->GetPreviewRect());
    // The pointer is held to the preview's edges. With a preview from 10 to 610, a pointer at 700
    // counts as 610, and coming back to 650 still gives a step of 0, so the crop does not move
    // until the pointer is inside again.
    const QPointF at(std::clamp(event->position().x(), double(p.x()), double(p.x() + p.width())),
                     std::clamp(event->position().y(), double(p.y()), double(p.y() + p.height())));
    const long dx = long(std::trunc(at.x() - m_oldPoint.x()));
    const long dy = long(std::trunc(at.y() - m_oldPoint.y()));
    // Drag takes the step since the last event, not the distance from the press, which is why
    // m_oldPoint moves on right after it.
    m_owner->TrimView()->Drag(double(dx), double(dy));
    m_oldPoint = at;
    m_owner->UpdateUI();
}

void TrimmingPreview::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (!m_owner->IsTrim()) return;
    m_bNeedDrawSmallSquare = true;
    m_bIsDragging = false;
    m_owner->TrimView()->SetDragState(BfViewTrimAndInclination::kNoHandle, false);
    // The closed hand goes back to the open one only when the button is released over the crop;
    // elsewhere the next move event picks the cursor.
    if (ToQt(m_owner->TrimView()->GetTrimRect()).contains(event->position().toPoint())) setCursor(Qt::OpenHandCursor);
    update();
}

void TrimmingPreview::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

// ------------------------------------------------------------- controller

std::unique_ptr<TrimmingAndInclinationController> TrimmingAndInclinationController::CreateWindow()
{
    auto* view = dynamic_cast<TrimmingAndInclinationView*>(KitBuild("TrimmingAndInclinationNew", nullptr));
    // The cast gives null both when the kit builds nothing and when it builds another kind of
    // widget; no controller exists in either case.
    if (!view) return nullptr;
    std::unique_ptr<TrimmingAndInclinationController> controller(new TrimmingAndInclinationController());
    controller->m_window = view;
    controller->m_TrimmingWindow = view;
    return controller;
}

// The window was built without a parent, so the controller is its owner. m_TrimmingWindow points
// at the same widget and must not be deleted as well.
TrimmingAndInclinationController::~TrimmingAndInclinationController() { delete m_window; }

void TrimmingAndInclinationController::InitializeWithDocument(const XpSharedPtr<BfDocument>& document)
{
    m_TrimmingWindow->InitWithDocument(document);
}

void TrimmingAndInclinationController::DoModal() { KitRunModal(m_window); }

bool TrimmingAndInclinationController::IsAllowedFor(const XpSharedPtr<BfDocument>& document)
{
    // A missing document and a document without an image are both treated as not allowed.
    vexo_quenor::IQnImage* image = document ? document->GetQnImage() : nullptr;
    if (!image) return false;
    // The picture as it comes from the file, before any trimming.
    vexo_quenor::QnRectT<int> sensor = image->GetImageRect(-1);
    // The rectangle is converted from sensor to image coordinates before its sides are tested by
    // the same rule ResetParam uses for its controls.
    const vexo_quenor::QnRectT<int> area = image->FromSensorRect(sensor);
    return TrimmingAllowed(area.Width(), area.Height());
}

// Returns without a message when the picture is not allowed or the window cannot be built.
// Otherwise it blocks until the window closes, and the controller deletes the window on return.
void TrimmingAndInclinationController::RunForDocument(const XpSharedPtr<BfDocument>& document)
{
    if (!IsAllowedFor(document)) return;
    const std::unique_ptr<TrimmingAndInclinationController> controller = CreateWindow();
    if (!controller) return;
    controller->InitializeWithDocument(document);
    controller->DoModal();
}
