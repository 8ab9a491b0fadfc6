/*
 * Builds the print dialog, keeps its controls, preview and printer in step, and prints index
 * sheets, one picture or several. After _createWindow one set-up function picks the mode, restores
 * the saved choices and fills the controls; doModal then runs the dialog. Index sheets and single
 * pictures are printed directly from onPrint. For several pictures the preview's worker reports
 * each page through PostNotification and waits until PrintNewPage has put it out on the main
 * thread. That hand-over rests on m_pagesAsked, m_pagesDone and m_closing, all under
 * m_handOverLock.
 */
#include "ui/edit/print/PrintDialogController.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtPrintSupport/QPageSetupDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/print/BfViewPrintPreview.h"
#include "document/document/BfDocument.h"
#include "framework/app/BfApplication.h"
#include "framework/core/BfObject.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpRegistry.h"
#include "platform/files/XpPath.h"
#include "ui/edit/print/PrintDialogPreviewView.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"
#include "ui/kit/KitPaths.h"

namespace {

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// Calls a function when its widget is about to close (the panel's close box
// as much as Print and Cancel).
class CloseWatcher : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> onClose) : QObject(parent), m_onClose(std::move(onClose)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter sees the event before the dialog does, so the callback runs while the dialog is
        // still open. The base class returns false, which lets the close go on.
        if (event->type() == QEvent::Close) m_onClose();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClose;
};

// The progress of a several-images print: the page count, the last page's
// name and an Abort button, which asks the worker to stop (20034 naming the
// print) and ends the run.
class PrintProgressWindow : public IPrintProgress {
public:
    PrintProgressWindow()
    {
        m_window = new QDialog();
        m_window->setWindowTitle(Text("PrintPreview/Progress"));
        auto* layout = new QVBoxLayout(m_window);
        m_label = new QLabel(m_window);
        m_bar = new QProgressBar(m_window);
        auto* abort = new QPushButton(Text("PrintPreview/Abort"), m_window);
        layout->addWidget(m_label);
        layout->addWidget(m_bar);
        layout->addWidget(abort, 0, Qt::AlignRight);
        m_window->setFixedWidth(360);
        QObject::connect(abort, &QPushButton::clicked, m_window, [this] {
            BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested,
                XpSharedPtr<BfObject>(
                    new BfData<bfNotificationCode>(static_cast<bfNotificationCode>(kBfPrintCommandCode))),
                false, true)));
            // Set before the run is stopped, because RunModal reads it as soon as KitRunModal
            // returns.
            m_aborted = true;
            KitStopModal(0);
        });
    }
    // The window has no parent, so it is deleted here and takes its label, bar and button along.
    ~PrintProgressWindow() override { delete m_window; }
    void Begin(int loopCount) override
    {
        // A range of 0 to 0 would turn the bar into a busy indicator, hence the minimum of 1.
        m_bar->setRange(0, std::max(1, loopCount));
        m_bar->setValue(0);
    }
    void PagePrinted(const QString& name) override
    {
        m_label->setText(name);
        m_bar->setValue(m_bar->value() + 1);
    }
    void End() override
    {
        // If End comes before RunModal, this flag makes RunModal skip the run, which nothing would
        // stop any more. m_running keeps a late End, such as one after Abort, from stopping some
        // other modal run.
        m_ended = true;
        if (m_running) KitStopModal(1);
    }
    bool RunModal() override
    {
        if (!m_ended) {
            m_running = true;
            KitRunModal(m_window);
            m_running = false;
        }
        return !m_aborted;
    }

private:
    QDialog* m_window;
    QLabel* m_label;
    QProgressBar* m_bar;
    bool m_aborted = false;
    bool m_ended = false;
    bool m_running = false;
};

}  // namespace

QString PrintDialogController::PdfPrinterName() { return Text("PrintPreview/PrintToPdf"); }

// Creates the widgets and stores plain pointers to them in the controller. Qt's parent chain owns
// them, so those pointers are valid just as long as the dialog. The preview must exist before a
// set-up function runs, as each of them uses it.
QDialog* BuildPrintDialog(PrintDialogController* c)
{
    auto* dialog = new QDialog();
    dialog->setWindowTitle(Text("PrintPreview/Title"));
    auto* main = new QHBoxLayout(dialog);
    c->m_viewPreview = new PrintDialogPreviewView(dialog);
    c->m_viewPreview->setMinimumSize(420, 420);
    main->addWidget(c->m_viewPreview, 1);

    auto* side = new QVBoxLayout();
    main->addLayout(side);
    auto* printerBox = new QGroupBox(Text("PrintPreview/Printer"), dialog);
    auto* printerLayout = new QVBoxLayout(printerBox);
    c->m_comboPrinter = new QComboBox(printerBox);
    printerLayout->addWidget(c->m_comboPrinter);
    side->addWidget(printerBox);

    auto* pageBox = new QGroupBox(Text("PrintPreview/PageSetup"), dialog);
    auto* page = new QGridLayout(pageBox);
    c->m_labelPageSize = new QLabel(Text("PrintPreview/Size"), pageBox);
    c->m_textPaperSize = new QLineEdit(pageBox);
    c->m_textPaperSize->setReadOnly(true);
    page->addWidget(c->m_labelPageSize, 0, 0);
    page->addWidget(c->m_textPaperSize, 0, 1);
    c->m_labelOrientation = new QLabel(Text("PrintPreview/Direction"), pageBox);
    page->addWidget(c->m_labelOrientation, 1, 0);
    auto* orientation = new QHBoxLayout();
    c->m_radioPaperOrientation = new QButtonGroup(dialog);
    const char* orientations[] = {"PrintPreview/Portrait", "PrintPreview/Landscape"};
    for (int column = 0; column < 2; ++column) {
        auto* radio = new QRadioButton(Text(orientations[column]), pageBox);
        // The ids are 0 for portrait and 1 for landscape; onPaperOrientation and
        // initAllPrinterSettings rely on these numbers.
        c->m_radioPaperOrientation->addButton(radio, column);
        orientation->addWidget(radio);
    }
    page->addLayout(orientation, 1, 1);
    c->m_buttonPageSetup = new QPushButton(Text("PrintPreview/PageSetup"), pageBox);
    page->addWidget(c->m_buttonPageSetup, 2, 1, Qt::AlignRight);
    side->addWidget(pageBox);

    auto* typeBox = new QGroupBox(Text("PrintPreview/PrintType"), dialog);
    auto* type = new QVBoxLayout(typeBox);
    c->m_radioPrintType = new QButtonGroup(dialog);
    const char* types[] = {"PrintPreview/Fit", "PrintPreview/Fill"};
    for (int row = 0; row < 2; ++row) {
        auto* radio = new QRadioButton(Text(types[row]), typeBox);
        // Id 0 is Fit and stands for a print type of true, id 1 is Fill and stands for false.
        c->m_radioPrintType->addButton(radio, row);
        type->addWidget(radio);
    }
    side->addWidget(typeBox);

    auto* colourBox = new QGroupBox(Text("PrintPreview/ColorManagement"), dialog);
    auto* colour = new QVBoxLayout(colourBox);
    c->m_checkUseColorManagement = new QCheckBox(Text("PrintPreview/UseColorManagement"), colourBox);
    colour->addWidget(c->m_checkUseColorManagement);
    side->addWidget(colourBox);
    side->addStretch(1);

    auto* buttons = new QHBoxLayout();
    c->m_buttonCancel = new QPushButton(Text("PrintPreview/Cancel"), dialog);
    c->m_buttonPrint = new QPushButton(Text("PrintPreview/DefaultButton"), dialog);
    c->m_buttonPrint->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(c->m_buttonCancel);
    buttons->addWidget(c->m_buttonPrint);
    side->addLayout(buttons);

    // idClicked and activated report user actions, so setting a button or the printer from code
    // does not come back here. toggled also fires on changes from code, which is why restoreKeys
    // blocks it. With the controller as context, the connections end when it is destroyed.
    QObject::connect(c->m_radioPaperOrientation, &QButtonGroup::idClicked, c,
                     [c](int id) { c->onPaperOrientation(id); });
    QObject::connect(c->m_radioPrintType, &QButtonGroup::idClicked, c, [c](int id) { c->onPrintType(id); });
    QObject::connect(c->m_comboPrinter, &QComboBox::activated, c, [c](int index) { c->onSelectPrinter(index); });
    QObject::connect(c->m_checkUseColorManagement, &QCheckBox::toggled, c,
                     [c](bool on) { c->onUseColorManagement(on); });
    QObject::connect(c->m_buttonPageSetup, &QPushButton::clicked, c, [c] { c->onPageSetup(); });
    QObject::connect(c->m_buttonPrint, &QPushButton::clicked, c, [c] { c->onPrint(); });
    QObject::connect(c->m_buttonCancel, &QPushButton::clicked, c, [c] { c->onCancel(); });
    // The dialog owns the watcher. Print, Cancel and the close box thus all reach windowWillClose
    // through the same close event.
    dialog->installEventFilter(new CloseWatcher(dialog, [c] { c->windowWillClose(); }));
    dialog->resize(760, 500);
    return dialog;
}

namespace {
// Registers the builder while the globals are initialised, so that KitBuild can find it by name.
// An owner of another type gets null.
const bool g_registered = KitRegisterBuilder("PrintDialog", [](QObject* owner) -> QWidget* {
    auto* controller = dynamic_cast<PrintDialogController*>(owner);
    return controller ? BuildPrintDialog(controller) : nullptr;
});
}  // namespace

PrintDialogController::PrintDialogController() : m_printer(new QPrinter(QPrinter::HighResolution)) {}

// Returns null when the dialog could not be built. The result has no mode yet: one of the four
// set-up functions must follow before doModal.
std::unique_ptr<PrintDialogController> PrintDialogController::_createWindow()
{
    (void)g_registered;
    std::unique_ptr<PrintDialogController> controller(new PrintDialogController());
    controller->m_dialog = qobject_cast<QDialog*>(KitBuild("PrintDialog", controller.get()));
    if (!controller->m_dialog) return nullptr;
    return controller;
}

PrintDialogController::~PrintDialogController()
{
    {
        std::lock_guard<std::mutex> hold(m_handOverLock);
        // This comes first because a worker may be waiting in PostNotification for a page. The
        // main thread is busy here and cannot print it, so deleting the preview, which waits for
        // the worker, would otherwise hang.
        m_closing = true;
    }
    m_handOver.notify_all();
    if (m_pViewPrintPreview) {
        m_pViewPrintPreview->SetCallbacks(nullptr, nullptr, nullptr);
        m_viewPreview->setView(nullptr);
        // Waits for a plural print still running; its pages are no longer printed.
        delete m_pViewPrintPreview;
    }
    // The painter draws on m_printer and has to go before it.
    m_pluralPainter.reset();
    delete m_dialog.data();
}

QRadioButton* PrintDialogController::orientationButton(int column) const
{
    return qobject_cast<QRadioButton*>(m_radioPaperOrientation->button(column));
}

QRadioButton* PrintDialogController::printTypeButton(int row) const
{
    return qobject_cast<QRadioButton*>(m_radioPrintType->button(row));
}

// ------------------------------------------------------------------ set-up

void PrintDialogController::createView(bool plural)
{
    // The controller owns this view through a plain pointer that its destructor deletes, so a
    // set-up function that comes here is to be called once per controller.
    m_pViewPrintPreview = new BfViewPrintPreview();
    m_pViewPrintPreview->SetCallbacks(&PrintDialogController::PostNotification, &PrintDialogController::UpdateUI,
                                      this);
    m_pViewPrintPreview->SetPlural(plural);
}

namespace {

// The folder of the first item that still has one.
QString ItemsFolder(const BcItemRefList& items)
{
    for (const XpWeakPtr<BcThumbnailItem>& weak : items)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); item && !item->GetPath().IsEmpty())
            return QFileInfo(KitPathFromXp(item->GetPath())).absolutePath();
    return QString();
}

}  // namespace

QString PrintDialogController::PdfFolder() const
{
    // The folder the browser shows; without one, the printed pictures' own.
    if (auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController())) {
        const QString browsed = KitPathFromXp(folders->GetCurrentFolder());
        // A browsed folder that no longer exists falls through to the pictures' own folder.
        if (!browsed.isEmpty() && QFileInfo(browsed).isDir()) return browsed;
    }
    return m_itemsFolder;
}

QString PrintDialogController::DefaultPdfName(const QString& title, const QString& folder, const QDate& day)
{
    // With a folder the title is ignored: /pics/Trip gives Trip, an underscore, the ISO day and
    // .pdf. Without one, the title img gives img.pdf and no day. A root folder has no file name,
    // so the application's name takes its place below.
    QString base = folder.isEmpty() ? title : QFileInfo(folder).fileName();
    // A name a file manager shows and every file system takes.
    base.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    while (base.startsWith(QLatin1Char('.')) || base.startsWith(QLatin1Char(' '))) base.remove(0, 1);
    base = base.trimmed();
    // Reached with nothing left when, for example, the name was made of dots alone.
    if (base.isEmpty()) base = Text("Strings/ApplicationName");
    if (!folder.isEmpty() && day.isValid()) base += QLatin1Char('_') + day.toString(Qt::ISODate);
    return base + QStringLiteral(".pdf");
}

// Creates no BfViewPrintPreview, which is why the shared code tests m_pViewPrintPreview before
// using it. An empty list returns false before the preview is touched.
bool PrintDialogController::_initializeWithList(const BcItemRefList& items)
{
    m_bIndexMode = true;
    m_bPluralPrint = false;
    if (items.empty()) return false;
    m_itemsFolder = ItemsFolder(items);
    m_viewPreview->setIndexItemList(items);
    // Must come before initDialog, which copies the restored print type and colour choice to the
    // controls and the preview.
    restoreKeys();
    initDialog();
    return true;
}

void PrintDialogController::_initialize(const XpSharedPtr<BfDocument>& document)
{
    m_bIndexMode = m_bPluralPrint = false;
    createView(false);
    if (document) m_itemsFolder = KitPathFromXp(XpGetDirectoryPath(document->GetDocumentPath()));
    // The document has to be in place before initDialog, which asks for the image size to choose
    // the orientation.
    m_pViewPrintPreview->SetPrintDocument(document);
    m_viewPreview->setView(m_pViewPrintPreview);
    restoreKeys();
    initDialog();
}

void PrintDialogController::setDocFileName(const QString& path)
{
    m_bIndexMode = m_bPluralPrint = false;
    createView(false);
    if (!path.isEmpty()) m_itemsFolder = QFileInfo(path).absolutePath();
    m_pViewPrintPreview->SetDocFileName(KitXpPath(path));
    m_viewPreview->setView(m_pViewPrintPreview);
    restoreKeys();
    initDialog();
}

void PrintDialogController::PluralPrint(const BcItemRefList& selection)
{
    m_bPluralPrint = true;
    m_bIndexMode = false;
    m_bAbort.store(false);
    // Counts all selected items, including any that have expired, and sets the range of the
    // progress bar.
    m_pluralCount = int(selection.size());
    m_itemsFolder = ItemsFolder(selection);
    createView(true);
    // The lambda holds its own copy of the list, so the caller's list may go away while the worker
    // runs.
    m_pViewPrintPreview->SetSelectionSource([selection] { return selection; });
    if (!selection.empty())
        if (XpSharedPtr<BcThumbnailItem> first = selection.front().lock())
            if (BcThumbnailItem::IsValid(first) && !first->IsUnreadable())
                m_pViewPrintPreview->SetDocFileName(first->GetPath());
    m_pViewPrintPreview->SetNotSetUp(false);
    m_viewPreview->setPluralPrintMode();
    m_viewPreview->setView(m_pViewPrintPreview);
    restoreKeys();
    initDialog();
}

// Without an application or a stored key the defaults hold: print type false, which is Fill, and
// colour management off.
void PrintDialogController::restoreKeys()
{
    BfApplication* application = BfGetApplication();
    XpRegistry* key = application ? XpRegistry::OpenSubKey(application->GetRegistryRoot(), "Print",
                                                           XpRegistry::kAccessRead)
                                  : nullptr;
    const bool inscribe = key ? key->GetBool("PrintType", false) : false;
    const int colour = key ? key->GetInt("ColorManagement", 0) : 0;
    m_viewPreview->setPrintType(inscribe);
    {
        // Without the blocker this change would call onUseColorManagement in the middle of the
        // set-up.
        const QSignalBlocker quiet(m_checkUseColorManagement);
        m_checkUseColorManagement->setChecked(colour != 0);
    }
    if (key && key->Exists("NormalPosition_Width")) {
        const int width = key->GetInt("NormalPosition_Width", 0);
        const int height = key->GetInt("NormalPosition_Height", 0);
        // Only the size is restored, and only when both sides are positive; the position is set to
        // 0, 0.
        if (width > 0 && height > 0) m_dialog->setGeometry(0, 0, width, height);
    }
    XpRegistry::Close(key);
}

// Stores what restoreKeys reads, under the same names and types. It runs from windowWillClose, so
// cancelling saves the choices too.
void PrintDialogController::writeKeys()
{
    BfApplication* application = BfGetApplication();
    if (!application) return;
    XpRegistry* key = XpRegistry::OpenSubKey(application->GetRegistryRoot(), "Print",
                                             XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!key) return;
    key->SetBool("PrintType", m_viewPreview->printType());
    key->SetInt("ColorManagement", m_checkUseColorManagement->isChecked() ? 1 : 0);
    key->SetInt("NormalPosition_Width", m_dialog->width());
    key->SetInt("NormalPosition_Height", m_dialog->height());
    XpRegistry::Close(key);
}

void PrintDialogController::initDialog()
{
    const QSignalBlocker quiet(m_comboPrinter);
    m_comboPrinter->clear();
    m_comboPrinter->addItems(KitPrinterNames());
    // The PDF entry must stay last, as preparePrinter recognises it by its position as well as its
    // name.
    m_comboPrinter->addItem(PdfPrinterName());
    // The system's default printer when there is one, else the PDF file.
    const int chosen = m_comboPrinter->findText(KitDefaultPrinterName());
    // findText gives -1 for no match. With two printers the list has three entries, so index 2,
    // the PDF entry, is chosen.
    m_comboPrinter->setCurrentIndex(chosen >= 0 ? chosen : m_comboPrinter->count() - 1);
    preparePrinter();

    QPageLayout layout = m_printer->pageLayout();
    bool landscape = true;
    if (!m_bIndexMode && m_pViewPrintPreview) {
        const XpSizeTemplate<long> size = m_pViewPrintPreview->GetImageSize(true);
        // Only a picture taller than wide gives portrait: 2000 by 3000 does, while a square of
        // 3000 by 3000 stays landscape, as index sheets do.
        landscape = !(size.cx < size.cy);
    }
    layout.setOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    m_printer->setPageLayout(layout);
    // Read back from the printer rather than from the local copy, since a printer can refuse a
    // layout.
    m_viewPreview->setCurrentPrintInfo(m_printer->pageLayout());
    initAllPrinterSettings();
}

bool PrintDialogController::preparePrinter()
{
    const QString name = m_comboPrinter->currentText();
    // The position is tested too, so a real printer that happens to bear the same name is still
    // driven natively.
    if (name == PdfPrinterName() && m_comboPrinter->currentIndex() == m_comboPrinter->count() - 1) {
        m_printer->setOutputFormat(QPrinter::PdfFormat);
    } else {
        m_printer->setOutputFormat(QPrinter::NativeFormat);
        m_printer->setPrinterName(name);
    }
    return true;
}

// Copies the preview's layout and print type to the controls, so the preview has to be up to date
// first. The colour value is 2 with colour management and 1 without; here it goes on to the
// preview in view mode 3 alone, while onPrint and onUseColorManagement pass it on in any mode.
void PrintDialogController::initAllPrinterSettings()
{
    const QPageLayout& layout = m_viewPreview->currentPrintInfo();
    m_textPaperSize->setText(layout.pageSize().name());
    orientationButton(layout.orientation() == QPageLayout::Landscape ? 1 : 0)->setChecked(true);
    printTypeButton(m_viewPreview->printType() ? 0 : 1)->setChecked(true);
    m_viewPreview->update();
    m_colorSpaceForPrint = m_checkUseColorManagement->isChecked() ? 2 : 1;
    if (!m_bIndexMode && m_pViewPrintPreview && BfGetViewMode() == 3)
        m_pViewPrintPreview->UpdateColorSetting(m_colorSpaceForPrint);
}

// ------------------------------------------------------------------ actions

void PrintDialogController::onPaperOrientation(int column)
{
    // Printer and preview must both get the new layout, because onPageSetup and onPrint take it
    // from the preview again.
    QPageLayout layout = m_viewPreview->currentPrintInfo();
    layout.setOrientation(column == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
    m_printer->setPageLayout(layout);
    m_viewPreview->setCurrentPrintInfo(layout);
}

void PrintDialogController::onPrintType(int row)
{
    m_viewPreview->setPrintType(row == 0);
    m_viewPreview->update();
}

void PrintDialogController::onSelectPrinter(int index)
{
    if (index < 0 || index >= m_comboPrinter->count()) return;
    m_comboPrinter->setCurrentIndex(index);
    // A printer keeps the paper and orientation the dialog shows.
    const QPageLayout layout = m_viewPreview->currentPrintInfo();
    preparePrinter();
    m_printer->setPageLayout(layout);
    m_viewPreview->setCurrentPrintInfo(m_printer->pageLayout());
    initAllPrinterSettings();
}

void PrintDialogController::onUseColorManagement(bool on)
{
    m_colorSpaceForPrint = on ? 2 : 1;
    if (m_pViewPrintPreview) m_pViewPrintPreview->UpdateColorSetting(m_colorSpaceForPrint);
}

void PrintDialogController::onPageSetup()
{
    // The page-setup dialog edits the printer's layout, so the shown one is put there first. After
    // a cancel the preview and the controls stay as they were.
    m_printer->setPageLayout(m_viewPreview->currentPrintInfo());
    QPageSetupDialog setup(m_printer.get(), m_dialog);
    if (setup.exec() != QDialog::Accepted) return;
    m_viewPreview->setCurrentPrintInfo(m_printer->pageLayout());
    initAllPrinterSettings();
}

void PrintDialogController::onPrint()
{
    m_colorSpaceForPrint = m_checkUseColorManagement->isChecked() ? 2 : 1;
    m_printedPages = 0;
    preparePrinter();
    // Follows preparePrinter so that the layout the user sees has the last word over the printer's
    // own.
    m_printer->setPageLayout(m_viewPreview->currentPrintInfo());
    if (m_printer->outputFormat() == QPrinter::PdfFormat) {
        // A path that is already set skips the file dialog.
        QString path = m_pdfPath;
        if (path.isEmpty()) {
            KitFileRequest request;
            request.mode = KitFileRequest::SaveFile;
            request.title = PdfPrinterName();
            request.directory = PdfFolder();
            // Several pictures are named after their folder and the day, a single one after its
            // job title.
            const bool several = m_bIndexMode || m_bPluralPrint;
            request.fileName = DefaultPdfName(several ? QString() : m_viewPreview->printJobTitle(),
                                              several ? m_itemsFolder : QString(), QDate::currentDate());
            request.nameFilters = {QStringLiteral("PDF (*.pdf)")};
            const QStringList chosen = KitRunFileDialog(request);
            // Cancelling the file dialog prints nothing and leaves the print dialog open.
            if (chosen.isEmpty()) return;
            path = chosen.front();
        }
        m_printer->setOutputFileName(path);
        // The document is titled as its file is named.
        m_pdfTitle = QFileInfo(path).completeBaseName();
    } else {
        // Drops the title of an earlier PDF print, so that it does not name this job.
        m_pdfTitle.clear();
    }
    if (m_bPluralPrint) {
        ShowPrintPluralProgress(true);
        return;
    }
    if (m_pViewPrintPreview) m_pViewPrintPreview->UpdateColorSetting(m_colorSpaceForPrint);
    // A page that cannot be rendered prints nothing and leaves the dialog open.
    if (m_viewPreview->PrintTo(*m_printer, m_pdfTitle)) {
        m_printedPages = m_viewPreview->pageCount();
        onCancel();
    }
}

bool PrintDialogController::ShowPrintPluralProgress(bool print)
{
    std::unique_ptr<PrintProgressWindow> own;
    // An override takes the place of the built-in window, which is then not created at all.
    m_progress = m_progressOverride;
    if (!m_progress) {
        own.reset(new PrintProgressWindow());
        m_progress = own.get();
    }
    m_progress->Begin(m_pluralCount);
    // Begin comes before this so that the progress range is set when the first page arrives.
    m_pViewPrintPreview->StartPluralPrint(print, m_colorSpaceForPrint);
    // Pages are printed while this runs, since the calls the worker posts need the main thread's
    // event loop.
    const bool aborted = !m_progress->RunModal();
    if (aborted) m_bAbort.store(true);
    // The worker may still be on its last page: let it finish before the job
    // closes, so that no page is cut in half.
    {
        std::lock_guard<std::mutex> hold(m_handOverLock);
        // After an abort this releases a worker waiting for its page and makes PrintNewPage skip
        // pages still queued. It has to happen before WaitPluralPrint, which blocks the main
        // thread and with it the printing of posted pages.
        m_closing = aborted;
    }
    m_handOver.notify_all();
    m_pViewPrintPreview->WaitPluralPrint();
    if (m_pluralPainter) {
        m_pluralPainter->end();
        m_pluralPainter.reset();
    }
    // The built-in window dies with this function; a call still queued finds null and leaves it
    // alone.
    m_progress = nullptr;
    FinishPrint();
    return !aborted;
}

void PrintDialogController::FinishPrint()
{
    // The dialog closes when the last item is through and the preview has finished, or when
    // m_bAbort is set. Otherwise it stays open.
    if ((m_viewPreview->IsLastItem() && m_pViewPrintPreview->IsFinished()) || m_bAbort.load()) {
        m_viewPreview->FinishPrint();
        onCancel();
    }
}

void PrintDialogController::onCancel()
{
    if (m_dialog) m_dialog->close();
}

void PrintDialogController::windowWillClose()
{
    // A second close event does nothing, so the choices are saved and the preview released once
    // per run.
    if (m_closed) return;
    m_closed = true;
    writeKeys();
    if (m_pViewPrintPreview) m_pViewPrintPreview->ReleasePreview();
    // Applies just to a run that doModal started; a dialog closed outside one must not stop
    // another window's run.
    if (m_bIsShowBundle) KitStopModal(0);
}

void PrintDialogController::doModal()
{
    m_bIsShowBundle = true;
    // Cleared so that windowWillClose works again when the same dialog is run a second time.
    m_closed = false;
    KitRunModal(m_dialog);
    m_bIsShowBundle = false;
}

// ------------------------------------------------------------------ worker callbacks

bool PrintDialogController::PostNotification(XpSharedPtr<BfNotification>* notification, void* context)
{
    // The context is the controller that createView handed over. The result is false on every
    // path.
    auto* self = static_cast<PrintDialogController*>(context);
    if (!notification || !*notification || (*notification)->GetType() != bfNotificationTypeLightbox) return false;
    const int32_t code = (*notification)->GetCode();
    if (code == bfNotificationLightboxNewPage) {
        self->m_viewPreview->PrintNewPage();
        uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> hold(self->m_handOverLock);
            // Once closing has begun no page is queued, as the main thread may already be waiting
            // for this worker.
            if (self->m_closing) return false;
            // The ticket is the number of pages asked for so far. The first page takes 1 and waits
            // until m_pagesDone reaches 1, the second waits for 2.
            ticket = ++self->m_pagesAsked;
        }
        // The page is printed on the main thread; the worker goes on once it is out.
        KitPostToMainThread(QPointer<QObject>(self), [self] { self->PrintNewPage(); });
        std::unique_lock<std::mutex> hold(self->m_handOverLock);
        // The condition is tested under the lock, so a page finished before the wait began is not
        // missed and a spurious wake-up does no harm. m_closing ends the wait without the page.
        self->m_handOver.wait(hold, [&] { return self->m_closing || self->m_pagesDone >= ticket; });
    } else if (code == bfNotificationLightboxNoMorePages) {
        // FinishPrint reads this flag as well, so a run that ends this way also closes the dialog.
        self->m_bAbort.store(true);
    } else if (code == bfNotificationLightboxRunEnded) {
        // End works on widgets and the modal run, so it is posted to the main thread, and
        // m_progress is looked up there when the call runs.
        KitPostToMainThread(QPointer<QObject>(self), [self] {
            if (self->m_progress) self->m_progress->End();
        });
    }
    return false;
}

void PrintDialogController::UpdateUI(void* context)
{
    auto* self = static_cast<PrintDialogController*>(context);
    KitPostToMainThread(QPointer<QObject>(self), [self] {
        if (self->m_viewPreview) self->m_viewPreview->update();
    });
}

void PrintDialogController::PrintNewPage()
{
    bool closing = false;
    {
        std::lock_guard<std::mutex> hold(m_handOverLock);
        // Copied under the lock, which is then released so that it is not held while the page is
        // drawn.
        closing = m_closing;
    }
    if (!closing) {
        const QString name = m_viewPreview->printJobTitle();
        // The first page opens the job. A started job already has a page open, so newPage is for
        // later ones: three pages take two calls.
        if (!m_pluralPainter) {
            m_printer->setDocName(m_pdfTitle.isEmpty() ? Text("Strings/ApplicationName") : m_pdfTitle);
            m_pluralPainter.reset(new QPainter());
            // If the job cannot be started the painter is dropped, the page is not drawn, and the
            // next page tries again.
            if (!m_pluralPainter->begin(m_printer.get())) m_pluralPainter.reset();
        } else {
            m_printer->newPage();
        }
        if (m_pluralPainter) {
            m_viewPreview->printPage(*m_pluralPainter, *m_printer, 0);
            ++m_printedPages;
        }
        if (m_progress) m_progress->PagePrinted(name);
    }
    {
        std::lock_guard<std::mutex> hold(m_handOverLock);
        // Counted even when the page was skipped or could not be drawn, because the worker waits
        // for this number and not for a successful print.
        ++m_pagesDone;
    }
    m_handOver.notify_all();
}
