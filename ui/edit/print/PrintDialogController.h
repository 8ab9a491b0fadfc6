#pragma once
// The application's print dialog ("PrintDialog"): a live preview, the
// printer (the system's printers and "Print to PDF", which always exists so
// that printing works without a print server), the paper size and
// orientation, the print type (fit the whole image or fill the page), a
// colour-management check box, Page Setup, Print and Cancel. Three modes:
//   - single image: the edit window's document, or one file chosen in the
//     browser;
//   - several images: one page per selected file, prepared by the framework
//     view's worker, each printed as it arrives while a progress window runs
//     (all pages go into one print job);
//   - index sheet: pages of 15 thumbnails with captions.
// The print type, the colour-management choice and the panel's size are
// remembered in the key store's section "Print".
//
// Main thread, except the framework callback PostNotification, which the
// worker calls: it hands the page over and waits until the main thread has
// printed it (or the dialog is closing).

#include <QtCore/QDate>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "browser/core/BcBrowserServices.h"
#include "framework/notify/BfNotification.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;
class BfViewPrintPreview;
class PrintDialogPreviewView;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPrinter;
class QPushButton;
class QRadioButton;

// What the dialog needs of a progress window while several images print:
// it shows the loop count, learns of each printed page and of the end, and
// runs modally until the end or an abort. Backed by a small window of the
// dialog's own until the application's progress dialog takes its place.
class IPrintProgress {
public:
    virtual ~IPrintProgress() = default;
    virtual void Begin(int loopCount) = 0;
    virtual void PagePrinted(const QString& name) = 0;
    // The worker ended (22000).
    virtual void End() = 0;
    // Runs until End or the user's abort; false when aborted.
    virtual bool RunModal() = 0;
};

class PrintDialogController : public QObject {
public:
    // The controller with its panel loaded; null when it cannot be built.
    static std::unique_ptr<PrintDialogController> _createWindow();
    ~PrintDialogController() override;

    // --- set-up, one of these
    // Index sheets of the items; false (nothing to show) for an empty list.
    bool _initializeWithList(const BcItemRefList& items);
    // The edit window's document.
    void _initialize(const XpSharedPtr<BfDocument>& document);
    // One file chosen in the browser.
    void setDocFileName(const QString& path);
    // The items selected in the browser, one page each (the first previewed).
    void PluralPrint(const BcItemRefList& selection);

    // Shows the panel modally until it closes.
    void doModal();

    // --- actions (the controls call them; tests too)
    void onPaperOrientation(int column);
    void onPrintType(int row);
    void onSelectPrinter(int index);
    void onUseColorManagement(bool on);
    void onPageSetup();
    void onPrint();
    void onCancel();

    // Where "Print to PDF" writes; asked with the save panel when empty.
    void setPdfPath(const QString& path) { m_pdfPath = path; }
    // The name that panel proposes: one picture's print title, or for
    // several pictures and index sheets the name of their folder and the day
    // ("Holiday_2026-12-16.pdf"). Never a hidden name, never ':' or '/'.
    static QString DefaultPdfName(const QString& title, const QString& folder, const QDate& day);
    // Where that panel opens: the folder the browser shows, else the printed
    // pictures' folder.
    QString PdfFolder() const;
    // Replaces the progress window of several-images prints (not owned).
    void setProgress(IPrintProgress* progress) { m_progressOverride = progress; }

    // --- what tests and the shell look at
    QDialog* window() const { return m_dialog; }
    PrintDialogPreviewView* previewView() const { return m_viewPreview; }
    QPrinter* printer() const { return m_printer.get(); }
    QComboBox* printerCombo() const { return m_comboPrinter; }
    QCheckBox* colorManagementCheck() const { return m_checkUseColorManagement; }
    QRadioButton* orientationButton(int column) const;
    QRadioButton* printTypeButton(int row) const;
    int colorSpaceForPrint() const { return m_colorSpaceForPrint; }
    bool aborted() const { return m_bAbort.load(); }
    // Pages printed by the last print.
    int printedPages() const { return m_printedPages; }
    // The name of the "Print to PDF" entry.
    static QString PdfPrinterName();

private:
    PrintDialogController();
    friend QDialog* BuildPrintDialog(PrintDialogController* controller);

    void createView(bool plural);
    void restoreKeys();
    void writeKeys();
    void initDialog();
    void initAllPrinterSettings();
    bool preparePrinter();
    bool ShowPrintPluralProgress(bool print);
    void FinishPrint();
    void windowWillClose();
    // The framework view's plug (any thread).
    static bool PostNotification(XpSharedPtr<BfNotification>* notification, void* context);
    static void UpdateUI(void* context);
    // Main thread: prints the page just handed over.
    void PrintNewPage();

    QPointer<QDialog> m_dialog;
    QCheckBox* m_checkUseColorManagement = nullptr;
    QComboBox* m_comboPrinter = nullptr;
    QButtonGroup* m_radioPaperOrientation = nullptr;
    QButtonGroup* m_radioPrintType = nullptr;
    QLineEdit* m_textPaperSize = nullptr;
    QLabel* m_labelPageSize = nullptr;
    QLabel* m_labelOrientation = nullptr;
    QPushButton* m_buttonPrint = nullptr;
    QPushButton* m_buttonCancel = nullptr;
    QPushButton* m_buttonPageSetup = nullptr;
    PrintDialogPreviewView* m_viewPreview = nullptr;

    BfViewPrintPreview* m_pViewPrintPreview = nullptr;  // owned; none in index mode
    std::unique_ptr<QPrinter> m_printer;
    int m_colorSpaceForPrint = 1;
    bool m_bIndexMode = false;
    bool m_bPluralPrint = false;
    std::atomic<bool> m_bAbort{false};
    bool m_bIsShowBundle = false;
    bool m_closed = false;
    QString m_pdfPath;
    QString m_itemsFolder;  // the folder of the printed pictures
    QString m_pdfTitle;     // the PDF's title: its file's name without ".pdf"
    int m_printedPages = 0;
    int m_pluralCount = 0;

    // The several-images print job, open from its first page to its end.
    std::unique_ptr<QPainter> m_pluralPainter;
    IPrintProgress* m_progress = nullptr;
    IPrintProgress* m_progressOverride = nullptr;
    // The page hand-over between the worker and the main thread.
    std::mutex m_handOverLock;
    std::condition_variable m_handOver;
    uint64_t m_pagesAsked = 0;
    uint64_t m_pagesDone = 0;
    bool m_closing = false;
};
