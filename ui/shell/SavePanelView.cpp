/*
 * Builds the option controls of a save panel, fills them for one document and operation, and turns
 * the user's choices into a parameter record and a file name. Initialize has to run before the
 * choices mean anything: it loads the record, fills the lists and ends in UpdateControls, which
 * enables what the selected type uses and hands title and name filter to the surrounding dialog.
 * Later changes of type, colour space, quality, bit depth and size go straight into m_params.
 * Picture size and trimming state are not cached but asked again whenever they are needed.
 */
#include "ui/shell/SavePanelView.h"

#include <QtCore/QEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include <cmath>

#include "document/image/BfImage.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpPath.h"
#include "ui/core/BmApplication.h"
#include "ui/kit/KitPaths.h"

namespace {

// Upper limit for a typed side; a larger entry is lowered to it, not refused.
constexpr long kMaxResultSide = 10000;
// Five digits are just enough to type 10000. They also cap the number at 99999 before the limit is
// applied, so the conversion to long cannot overflow.
constexpr int kMaxTypedDigits = 5;
// The class byte of the aspect class: set for raw pictures, which may be
// stored in a 16:9 area; JPEG and TIFF pictures have none.
constexpr uint32_t kAspectClassBits = 0x0F000000u;

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

}  // namespace

SavePanelView::SavePanelView()
{
    // Every control gets this view as its parent, so Qt deletes them with it and the destructor
    // has nothing to free.
    m_labelType = new QLabel(Text("RegisteredProgramsSettings/FileType"), this);
    m_labelQuality = new QLabel(Text("SaveDialog/Quality"), this);
    m_labelColorSpace = new QLabel(Text("SaveDialog/ColorSpace"), this);
    m_labelStoreImageArea = new QLabel(Text("SaveDialog/CropArea"), this);
    m_labelResultW = new QLabel(Text("SaveDialog/Width"), this);
    m_labelResultH = new QLabel(Text("SaveDialog/Height"), this);
    m_popupType = new QComboBox(this);
    m_popupQuality = new QComboBox(this);
    m_popupColorSpace = new QComboBox(this);
    m_popupStoreImageArea = new QComboBox(this);
    m_labelRadioBit8 = new QRadioButton(Text("SaveDialog/8bit"), this);
    m_labelRadioBit16 = new QRadioButton(Text("SaveDialog/16bit"), this);
    m_radioBitCount = new QButtonGroup(this);
    // The group gives one signal for both buttons. The ids 0 and 1 are not read, as BitCount asks
    // the 16-bit button itself.
    m_radioBitCount->addButton(m_labelRadioBit8, 0);
    m_radioBitCount->addButton(m_labelRadioBit16, 1);
    m_labelRadioBit8->setChecked(true);
    m_editResultW = new QLineEdit(this);
    m_editResultH = new QLineEdit(this);
    for (QLineEdit* field : {m_editResultW, m_editResultH}) field->setMaximumWidth(90);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_labelType, 0, 0, Qt::AlignRight);
    grid->addWidget(m_popupType, 0, 1);
    grid->addWidget(m_labelQuality, 0, 2, Qt::AlignRight);
    grid->addWidget(m_popupQuality, 0, 3);
    grid->addWidget(m_labelColorSpace, 1, 0, Qt::AlignRight);
    grid->addWidget(m_popupColorSpace, 1, 1);
    grid->addWidget(m_labelRadioBit8, 1, 2);
    grid->addWidget(m_labelRadioBit16, 1, 3);
    grid->addWidget(m_labelStoreImageArea, 2, 0, Qt::AlignRight);
    grid->addWidget(m_popupStoreImageArea, 2, 1);
    auto* size = new QHBoxLayout;
    size->addWidget(m_labelResultW);
    size->addWidget(m_editResultW);
    size->addWidget(m_labelResultH);
    size->addWidget(m_editResultH);
    size->addStretch();
    // The row of size fields has no parent until here; the grid takes it over and lets it span
    // columns 2 and 3.
    grid->addLayout(size, 2, 2, 1, 2);

    // activated and idClicked report what the user does, not setCurrentIndex or setChecked, so
    // Initialize can fill the controls without their handlers writing back into m_params.
    QObject::connect(m_popupType, &QComboBox::activated, this, [this](int) { ReceivePopupType(); });
    QObject::connect(m_popupColorSpace, &QComboBox::activated, this,
                     [this](int) { m_params.SetColorSpace(ColorSpace()); });
    QObject::connect(m_popupQuality, &QComboBox::activated, this, [this](int) { m_params.SetQuality(Quality()); });
    QObject::connect(m_radioBitCount, &QButtonGroup::idClicked, this, [this](int) { m_params.SetBitCount(BitCount()); });
    // Only what the user types is filtered; the fields' own updates are not.
    for (QLineEdit* field : {m_editResultW, m_editResultH})
        QObject::connect(field, &QLineEdit::textEdited, this, [this, field](const QString&) { ControlTextDidChange(field); });
}

SavePanelView::~SavePanelView() = default;

XpStringT<char> SavePanelView::ParameterFilePath()
{
    return XpJoinPath(XpGetSpecialFolder(kXpFolderPreferences, true), "ExportParameter.xml");
}

// The order matters: the record is loaded first so that the document's colour space can replace
// the remembered one, and the type list is filled before UpdateControls, which reads the selected
// type from it. The result of the load is ignored. A null `document` leaves an empty pointer,
// which the later steps test for.
void SavePanelView::Initialize(XpSharedPtr<BfDocument>* document, int32_t initialColorSpace, unsigned saveOperation)
{
    (void)m_params.LoadFromFile(ParameterFilePath());
    m_pDocument = document ? *document : XpSharedPtr<BfDocument>();
    m_documentIsQmf = m_pDocument && m_pDocument->GetDocumentType() == 1;
    // mid(1) drops the leading dot. The letter case is kept, because ProposedExtension returns
    // this spelling unchanged.
    m_sourceSuffix = m_pDocument ? KitPathFromXp(XpGetFileExtension(m_pDocument->GetDocumentPath())).mid(1) : QString();
    m_params.SetColorSpace(initialColorSpace);
    m_panelTitle = Text("Strings/ToolTips/FileSaveAs");

    m_popupType->clear();
    // Only operation 1 on a document of type 1 stays KPX, as the sole entry. Otherwise JPEG and
    // TIFF are offered, and a remembered type other than 3 falls back to JPEG. The item data holds
    // the type number, which DocumentType returns in place of the list position.
    if (saveOperation == 1 && m_documentIsQmf) {
        m_popupType->addItem(Text("Strings/FileFilter/Kpx/Name"), 1);
        m_popupType->setCurrentIndex(0);
    } else {
        m_popupType->addItem(Text("Strings/FileFilter/Jpeg/Name"), 2);
        m_popupType->addItem(Text("Strings/FileFilter/Tiff/Name"), 3);
        m_popupType->setCurrentIndex(m_params.GetType() == 3 ? 1 : 0);
        if (m_documentIsQmf) m_panelTitle = Text("Strings/DevelopTitle");
    }

    m_popupQuality->clear();
    // The list position is itself the stored quality, 0 for low up to 3 for max, so reordering
    // these keys would change the meaning of saved records.
    for (const char* key : {"Strings/Quality/LowName", "Strings/Quality/MiddleName", "Strings/Quality/HighName",
                            "Strings/Quality/MaxName"})
        m_popupQuality->addItem(Text(key));
    m_popupQuality->setCurrentIndex(m_params.GetQuality());

    m_popupColorSpace->clear();
    for (int32_t space = 1; space <= 3; ++space)
        m_popupColorSpace->addItem(QString::fromUtf8(BfGetColorSpaceDisplayName(space).GetBuffer()), space);
    // findData gives -1 for a colour space outside 1 to 3; the list then has no selection and
    // ColorSpace returns 0.
    m_popupColorSpace->setCurrentIndex(m_popupColorSpace->findData(m_params.GetColorSpace()));

    (m_params.GetBitCount() == 8 ? m_labelRadioBit8 : m_labelRadioBit16)->setChecked(true);

    m_popupStoreImageArea->clear();
    m_popupStoreImageArea->addItem(Text("Strings/StoreImageArea/WholeSize"));
    if (BfImage* image = m_pDocument ? m_pDocument->GetImage(0) : nullptr) {
        // The trimmed entry is added only when the image's full-resolution rectangle differs from
        // the one in the image information.
        if (image->GetRect(bfImageResolutionFull) != *m_pDocument->GetImageInformation()->GetRect())
            m_popupStoreImageArea->addItem(Text("Strings/StoreImageArea/TrimmedArea"), 0);
    }
    if (m_pDocument && (m_pDocument->GetImageInformation()->GetAspectClass() & kAspectClassBits) != 0)
        m_popupStoreImageArea->addItem(Text("Strings/StoreImageArea/Aspect16_9"));

    UpdateResultDimension();
    // A type 1 document shows the size fields only for operation 2; other documents show them
    // whatever the operation.
    const bool sizeShown = !m_documentIsQmf || saveOperation == 2;
    for (QWidget* widget : std::initializer_list<QWidget*>{m_editResultW, m_editResultH, m_labelResultW, m_labelResultH})
        widget->setVisible(sizeShown);
    // Comes last because it passes the title and a filter built from the selected type on to the
    // panel.
    UpdateControls();
}

int32_t SavePanelView::DocumentType() const
{
    return m_popupType->currentIndex() < 0 ? 0 : m_popupType->currentData().toInt();
}

int32_t SavePanelView::ColorSpace() const
{
    return m_popupColorSpace->currentIndex() < 0 ? 0 : m_popupColorSpace->currentData().toInt();
}

// The position in the list, or -1 while the list is still empty.
int32_t SavePanelView::Quality() const { return m_popupQuality->currentIndex(); }

int32_t SavePanelView::BitCount() const { return 8 + 8 * (m_labelRadioBit16->isChecked() ? 1 : 0); }

void SavePanelView::StoreParameter() { (void)m_params.SaveToFile(ParameterFilePath()); }

QString SavePanelView::NameFilter() const
{
    const QString name = m_popupType->currentText();
    // Until UpdateControls has set an extension there is no pattern to build.
    if (m_allowedFileType.isEmpty()) return name;
    // The panel respells a name's extension as its filter's first pattern
    // whenever the filter is set: the picture's own spelling comes first
    // when it stands for the type, so that "NAME.kpx" is not proposed as
    // "NAME.KPX", another file on a disk that tells letter case apart. The
    // type's extension follows in either case, so files of both spellings
    // show in the list.
    QStringList patterns;
    for (const QString& extension :
         {ProposedExtension(m_sourceSuffix), m_allowedFileType.toLower(), m_allowedFileType.toUpper()}) {
        const QString pattern = QStringLiteral("*.") + extension;
        // The candidates often coincide, and this case-sensitive check drops repeats. With "JPG"
        // allowed, a picture "NAME.jpeg" gives "*.jpeg *.jpg *.JPG", while "NAME.kpx" gives "*.JPG
        // *.jpg".
        if (!patterns.contains(pattern)) patterns.push_back(pattern);
    }
    return name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

int32_t SavePanelView::TypeOfExtension(const QString& suffix)
{
    static const struct {
        const char* extension;
        int32_t type;
    } kTypes[] = {{"jpg", 2}, {"jpeg", 2}, {"jpe", 2}, {"jfif", 2}, {"tif", 3}, {"tiff", 3}, {"kpx", 1}};
    for (const auto& known : kTypes)
        if (suffix.compare(QLatin1String(known.extension), Qt::CaseInsensitive) == 0) return known.type;
    return 0;
}

QString SavePanelView::ProposedExtension(const QString& sourceSuffix) const
{
    const int32_t type = TypeOfExtension(sourceSuffix);
    // The test for 0 keeps an unknown extension from matching DocumentType, which is also 0 when
    // nothing is selected.
    return type != 0 && type == DocumentType() ? sourceSuffix : m_allowedFileType;
}

// Example for a picture "NAME.kpx" exported with JPEG selected and "JPG" allowed: "a.jpeg" stays,
// "a.tif" stays and switches the list to TIFF, "a.v2" becomes "a.v2.JPG".
QString SavePanelView::TakeChosenName(const QString& path)
{
    // The one place that settles the name a Save As or an Export writes: the
    // panel asks before replacing the file of the name returned here.
    // Only the name's own extension counts, not a dot in a folder's name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 belongs to the name: ".jpg" counts as having no extension and gets one
    // appended.
    const QString suffix = dot > 0 ? name.mid(dot + 1) : QString();
    const int32_t type = TypeOfExtension(suffix);
    // findData gives -1 for a known type that the list does not offer, so "a.kpx" in a JPEG export
    // is treated like an unknown extension.
    const int typed = type == 0 ? -1 : m_popupType->findData(type);
    if (typed >= 0) {
        if (typed != m_popupType->currentIndex()) {
            // setCurrentIndex does not raise activated, so the change is passed on by hand. The
            // index must be set first, because ReceivePopupType reads the selection.
            m_popupType->setCurrentIndex(typed);
            ReceivePopupType();
        }
        return path;
    }
    // An extension that TypeOfExtension does not know may still equal the allowed one; it is then
    // not appended a second time.
    if (m_allowedFileType.isEmpty() || suffix.compare(m_allowedFileType, Qt::CaseInsensitive) == 0) return path;
    // Spelled as the picture spells it when it is of the type: a bare
    // "photo" for "NAME.kpx" is "photo.kpx", not "photo.KPX".
    return path + QLatin1Char('.') + ProposedExtension(m_sourceSuffix);
}

void SavePanelView::ReceivePopupType()
{
    m_params.SetType(DocumentType());
    UpdateControls();
}

// `rect` is written only when the result is true; otherwise the caller's value stays.
bool SavePanelView::TrimmingStatus(XpRectTemplate<long>* rect) const
{
    // The development view follows the shown document; another document's
    // trimming does not count.
    BmApplication* application = BmApp();
    BfViewDevelopment* development = application ? application->GetBfViewDevelopment() : nullptr;
    if (!development || !m_pDocument || development->GetDocument<BfDocument>().get() != m_pDocument.get())
        return false;
    const _tagTrimmingInclinationStatus status = development->GetTrimAndInclination();
    if (status.trimming) *rect = status.rect;
    return status.trimming;
}

XpRectTemplate<long> SavePanelView::RotatedRect() const
{
    BfImage* image = m_pDocument ? m_pDocument->GetImage(0) : nullptr;
    return image ? image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull) : XpRectTemplate<long>();
}

// While trimming is on, the fields are disabled and show the size of the trimming rectangle;
// otherwise they start from the rotated full-resolution size. Either rectangle goes into m_params
// and replaces a size typed earlier or loaded from the record.
void SavePanelView::UpdateResultDimension()
{
    XpRectTemplate<long> rect;
    const bool trimming = TrimmingStatus(&rect);
    m_editResultW->setEnabled(!trimming);
    m_editResultH->setEnabled(!trimming);
    if (!trimming) rect = RotatedRect();
    m_editResultW->setText(QString::number(rect.Width()));
    m_editResultH->setText(QString::number(rect.Height()));
    m_params.SetTargetRect(rect);
}

void SavePanelView::UpdateControls()
{
    // Everything starts disabled and the case turns on what the type uses: TIFF has bit depth but
    // no quality, JPEG the reverse, KPX none of the four.
    bool quality = false, colorSpace = false, bits = false, area = false;
    const char* extensionKey = nullptr;
    switch (DocumentType()) {
    case 3: colorSpace = bits = area = true; extensionKey = "Strings/FileFilter/Tiff/Extension"; break;
    case 2: quality = colorSpace = area = true; extensionKey = "Strings/FileFilter/Jpeg/Extension"; break;
    case 1: extensionKey = "Strings/FileFilter/Kpx/Extension"; break;
    // Without a selected type the controls and the allowed extension keep their last state.
    default: return;
    }
    m_popupQuality->setEnabled(quality);
    m_popupColorSpace->setEnabled(colorSpace);
    m_labelRadioBit8->setEnabled(bits);
    m_labelRadioBit16->setEnabled(bits);
    m_popupStoreImageArea->setEnabled(area);
    m_allowedFileType = Text(extensionKey);
    ApplyToPanel();
}

// Does nothing while the view is outside a file dialog, as the cast then gives null. Title and
// type wait in the members until event sees a new parent.
void SavePanelView::ApplyToPanel()
{
    auto* panel = qobject_cast<QFileDialog*>(window());
    if (!panel) return;
    panel->setWindowTitle(m_panelTitle);
    panel->setNameFilter(NameFilter());
}

bool SavePanelView::event(QEvent* event)
{
    // Put into a panel: the panel takes the title and the file type.
    if (event->type() == QEvent::ParentChange) ApplyToPanel();
    // The base class must still get the event, or QWidget's normal handling would stop.
    return QWidget::event(event);
}

// Keeps the first five digits, limits the number and writes it back: "12a3" becomes 123, "007"
// becomes 7, "123456" is cut to 12345 and lowered to 10000, and an empty field becomes 0.
void SavePanelView::ControlTextDidChange(QLineEdit* field)
{
    QString digits;
    for (const QChar c : field->text()) {
        if (digits.size() == kMaxTypedDigits) break;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    }
    const long value = std::min(digits.isEmpty() ? 0L : digits.toLong(), kMaxResultSide);
    // setText does not raise textEdited, so the filter is not entered again.
    field->setText(QString::number(value));
    ReceiveEditSize(field);
}

void SavePanelView::ReceiveEditSize(QLineEdit* sender)
{
    XpRectTemplate<long> trimmed;
    // The rectangle that UpdateResultDimension stored stays in force while trimming is on.
    if (TrimmingStatus(&trimmed)) return;
    if (sender != m_editResultW && sender != m_editResultH) return;
    // The ratio comes from the picture each time, not from the other field, so rounding errors do
    // not add up over several keystrokes.
    const XpRectTemplate<long> size = RotatedRect();
    XpRectTemplate<long> target(0, 0, 0, 0);
    if (sender == m_editResultW) {
        target.right = m_editResultW->text().toLong();
        // Adding 0.5 before floor rounds to the nearest whole number: for a 4000 x 3000 picture, a
        // width of 1001 gives 750.75 and so a height of 751. The test for zero width avoids a
        // division by zero.
        target.bottom = size.Width() > 0 ? static_cast<long>(std::floor(
                                               static_cast<double>(size.Height()) * target.right / size.Width() + 0.5))
                                         : 0;
        m_editResultH->setText(QString::number(target.bottom));
    } else {
        target.bottom = m_editResultH->text().toLong();
        target.right = size.Height() > 0 ? static_cast<long>(std::floor(
                                               static_cast<double>(size.Width()) * target.bottom / size.Height() + 0.5))
                                         : 0;
        m_editResultW->setText(QString::number(target.right));
    }
    m_params.SetTargetRect(target);
}
