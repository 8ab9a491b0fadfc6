#pragma once
// The view inside the print dialog. On the screen it draws a sheet of paper
// with its printable area and the page on it; printing draws the same pages
// onto the printer: one image (fitted into or filling the printable area),
// one image a page of a several-images print (pages handed over by the
// framework view's worker), or index sheets of 15 thumbnails with captions,
// rating stars and colour-label boxes. The arithmetic is BcPrintLayout's.
//
// Main thread, except PrintNewPage, which the worker calls; the list of
// handed-over pages is guarded by its own lock.

#include <QtGui/QImage>
#include <QtGui/QPageLayout>
#include <QtWidgets/QWidget>

#include <memory>
#include <mutex>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "browser/print/BcPrintLayout.h"
#include "document/pixmap/BfPixmap.h"

class BfViewPrintPreview;
class BcPixmapButtonManager;
class CBcPixmapButton;
class QPainter;
class QPrinter;

class PrintDialogPreviewView : public QWidget {
public:
    explicit PrintDialogPreviewView(QWidget* parent = nullptr);
    ~PrintDialogPreviewView() override;

    // Not owned.
    void setView(BfViewPrintPreview* view) { m_view = view; }
    // The paper, its orientation and printable area (a copy).
    void setCurrentPrintInfo(const QPageLayout& layout);
    const QPageLayout& currentPrintInfo() const { return m_layout; }
    // YES fits the whole image into the printable area, NO fills it.
    void setPrintType(bool inscribe) { m_bInscribe = inscribe; }
    bool printType() const { return m_bInscribe; }

    void setIndexItemList(const BcItemRefList& items);
    // Several-images mode; the pages come from the framework view's worker.
    void setPluralPrintMode();
    bool isIndexMode() const { return m_bIndexMode; }
    bool isPluralPrint() const { return m_bPluralPrint; }

    // Any thread: the framework view's current page joins the pages to print.
    void PrintNewPage();
    // Removes and returns the last page waiting; null when none.
    XpSharedPtr<BfPixmap> getLastPixmap();
    bool IsLastItem();
    void FinishPrint();

    // Pages of a print: the index sheets in index mode, else 1.
    int pageCount() const;
    // Prints every page (index mode: every sheet) onto the printer, which is
    // set up with this view's page layout. False when nothing was drawn. The
    // document is titled `docName`, or by printJobTitle when that is empty.
    bool PrintTo(QPrinter& printer, const QString& docName = QString());
    // Draws one page of a print under way (the painter is open on the printer).
    void printPage(QPainter& painter, QPrinter& printer, int page);
    // The title of the print job (in several-images mode it takes the name of
    // the page about to print).
    QString printJobTitle();

    // The loaded index entries (for tests and the screen).
    int indexEntryCount() const { return int(m_entries.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct IndexEntry {
        BcIndexEntryFacts facts;
        QImage thumbnail;
    };
    // Draws into a y-up rectangle of a painter whose drawing space is
    // `height` points high.
    void drawImage(QPainter& painter, const BcPrintRectF& rect, qreal height, bool toScreen);
    void drawPlural(QPainter& painter, const BcPrintRectF& rect, qreal height);
    void drawIndex(QPainter& painter, const BcPrintRectF& rect, qreal height, int page, bool toScreen);
    void drawPicture(QPainter& painter, const QImage& image, const BcPrintRectF& rect, qreal height, bool inscribe);
    void loadEntries(int upTo);

    bool m_bInscribe = false;
    QPageLayout m_layout;
    BfViewPrintPreview* m_view = nullptr;
    bool m_bIndexMode = false;
    bool m_bPluralPrint = false;
    BcItemRefList m_indexItems;
    std::vector<IndexEntry> m_entries;
    size_t m_nextIndexItem = 0;
    std::mutex m_criticalSession;
    std::vector<XpSharedPtr<BfPixmap>> m_listPixmap;
    std::vector<QString> m_listName;
    QImage m_printImage;  // the single page while it prints
    std::unique_ptr<BcPixmapButtonManager> m_ratingImages;
    std::unique_ptr<BcPixmapButtonManager> m_labelImages;
};
