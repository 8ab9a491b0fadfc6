/*
 * Draws a print page with one set of y-up routines, either on screen inside a picture of the paper
 * or onto a printer. The mode flags choose between a single rendered image, the next page taken
 * from the handed-over list, and a grid of thumbnails with captions. Screen and printer meet at a
 * rectangle in points: paintEvent gets it from the paper picture, printPage from the printer's
 * page rectangle after scaling the painter. PrintTo runs a whole job, while printPage serves a
 * caller that holds its own open painter. The page and name lists are shared between threads under
 * m_criticalSession.
 */
#include "ui/edit/print/PrintDialogPreviewView.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <cstring>

#include <QtCore/QLocale>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtPrintSupport/QPrinter>

#include "browser/buttons/BcPixmapButton.h"
#include "browser/items/BcThumbnailCaption.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/print/BfViewPrintPreview.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIo.h"
#include "ui/core/BrowserViewSupport.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitPixmapImage.h"

namespace {

// Layout rectangles have y growing upwards from the lower edge and Qt's grow downwards, so the
// conversion needs the height of the whole drawing space, not that of the rectangle.
QRectF ToQt(const BcPrintRectF& rect, qreal height)
{
    return KitFromYUp(QRectF(rect.x, rect.y, rect.width, rect.height), height);
}

QRectF ToQt(const BcPrintCell& cell, qreal height)
{
    return KitFromYUp(QRectF(cell.left, cell.bottom, cell.Width(), cell.Height()), height);
}

// A missing pixmap or base gives a null QImage, which drawPicture and PrintTo take as nothing to
// draw.
QImage ImageOf(const XpSharedPtr<BfPixmap>& pixmap)
{
    if (!pixmap || !pixmap->GetPixmapBase()) return QImage();
    return KitImageFromPixmap(*pixmap->GetPixmapBase());
}

QString ApplicationName() { return QString::fromUtf8(BfGetString("Strings/ApplicationName").GetBuffer()); }

}  // namespace

// Until setCurrentPrintInfo is called the paper is A4 portrait with margins of 18 points, a
// quarter of an inch.
PrintDialogPreviewView::PrintDialogPreviewView(QWidget* parent)
    : QWidget(parent),
      m_layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18)),
      m_ratingImages(new BcPixmapButtonManager(BcPixmapButtonManager::kModeRating)),
      m_labelImages(new BcPixmapButtonManager(BcPixmapButtonManager::kModeLabel))
{
}

// Defined here because the header only forward-declares BcPixmapButtonManager, and unique_ptr
// needs the complete type to delete it.
PrintDialogPreviewView::~PrintDialogPreviewView() = default;

// The same layout serves the preview and PrintTo, so a change here affects both; update()
// schedules the repaint.
void PrintDialogPreviewView::setCurrentPrintInfo(const QPageLayout& layout)
{
    m_layout = layout;
    update();
}

// The loaded entries and the cursor m_nextIndexItem belong to the old list, so they are reset
// together; loading starts again at the next drawing.
void PrintDialogPreviewView::setIndexItemList(const BcItemRefList& items)
{
    m_indexItems = items;
    m_bIndexMode = true;
    m_entries.clear();
    m_nextIndexItem = 0;
}

// Pages and names left from an earlier job are dropped first, so that they cannot be printed in
// the new one. The mode flags are set outside the lock because PrintNewPage does not read them.
void PrintDialogPreviewView::setPluralPrintMode()
{
    {
        std::lock_guard<std::mutex> hold(m_criticalSession);
        m_listPixmap.clear();
        m_listName.clear();
    }
    m_bPluralPrint = true;
    m_bIndexMode = false;
}

// The page and its name are fetched before the lock is taken, then added together under one lock
// so that the two lists stay in step. Without a page no name is added either.
void PrintDialogPreviewView::PrintNewPage()
{
    if (!m_view) return;
    XpSharedPtr<BfPixmap> page = m_view->GetPagePixmap();
    if (!page) return;
    const QString name = QString::fromUtf8(m_view->GetPageFileName().GetBuffer());
    std::lock_guard<std::mutex> hold(m_criticalSession);
    m_listPixmap.push_back(page);
    m_listName.push_back(name);
}

// Takes from the end, as printJobTitle does with the names. A page and its name match as long as
// both are taken once before the next page is handed over.
XpSharedPtr<BfPixmap> PrintDialogPreviewView::getLastPixmap()
{
    std::lock_guard<std::mutex> hold(m_criticalSession);
    if (m_listPixmap.empty()) return XpSharedPtr<BfPixmap>();
    XpSharedPtr<BfPixmap> last = m_listPixmap.back();
    m_listPixmap.pop_back();
    return last;
}

bool PrintDialogPreviewView::IsLastItem()
{
    std::lock_guard<std::mutex> hold(m_criticalSession);
    return m_listPixmap.empty();
}

void PrintDialogPreviewView::FinishPrint()
{
    std::lock_guard<std::mutex> hold(m_criticalSession);
    m_listPixmap.clear();
    m_listName.clear();
}

// Counts the items rather than m_entries, because PrintTo asks before the first sheet has loaded
// them all.
int PrintDialogPreviewView::pageCount() const
{
    if (!m_bIndexMode) return 1;
    return BcIndexSheetLayout::SheetCount(int32_t(m_indexItems.size()));
}

// In several-images mode the call removes the name it returns, so call it once a page: a second
// call gives another page's name or an empty string. An index title holds the current time and so
// differs from call to call.
QString PrintDialogPreviewView::printJobTitle()
{
    if (m_bIndexMode)
        return ApplicationName() + QLatin1Char('_') +
               QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    if (m_bPluralPrint) {
        std::lock_guard<std::mutex> hold(m_criticalSession);
        if (m_listName.empty()) return QString();
        const QString name = m_listName.back();
        m_listName.pop_back();
        return name;
    }
    const QString title = m_view ? QString::fromUtf8(m_view->GetJobTitle().GetBuffer()) : QString();
    return title.isEmpty() ? ApplicationName() : title;
}

// ------------------------------------------------------------------ drawing

void PrintDialogPreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal height = this->height();
    // The background, framed.
    painter.fillRect(rect(), QColor(198, 198, 198));
    // The inset of 0.75 is half the pen's width of 1.5, which keeps the whole frame inside the
    // widget.
    painter.setPen(QPen(QColor(155, 155, 155), 1.5));
    painter.drawRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));

    // The paper, inset by 16 points, and its printable area.
    const QRectF full = m_layout.fullRectPoints();
    const QRectF paintable = m_layout.paintRectPoints();
    // Qt measures the top margin from above, the layout wants the distance from below. On paper
    // 842 high with y 18 and height 788, the result is 842 - 18 - 788 = 36, the bottom margin.
    const BcPrintRectF printable{paintable.x(), full.height() - paintable.y() - paintable.height(), paintable.width(),
                                 paintable.height()};
    const BcPrintRectF target{16, 16, width() - 32.0, height - 32.0};
    const BcPrintPaper paper = BcPrintPaperLayout(full.width(), full.height(), &printable, target);
    painter.fillRect(ToQt(paper.paper, height), Qt::white);
    painter.setPen(QPen(QColor(200, 200, 200), 1.0));
    painter.drawRect(ToQt(paper.printable, height));

    if (m_bIndexMode)
        drawIndex(painter, paper.printable, height, 0, true);
    else
        drawImage(painter, paper.printable, height, true);
}

// The clip cuts off what reaches past the area when the image fills it. Save and restore keep the
// clip, composition mode and hint away from later drawing.
void PrintDialogPreviewView::drawPicture(QPainter& painter, const QImage& image, const BcPrintRectF& rect,
                                         qreal height, bool inscribe)
{
    if (image.isNull()) return;
    painter.save();
    painter.setClipRect(ToQt(rect, height));
    const BcPrintRectF placed = BcPrintImageRect(image.width(), image.height(), rect, inscribe);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ToQt(placed, height), image);
    painter.restore();
}

// The screen asks the view for a fresh rendering at each paint. Printing uses m_printImage, which
// PrintTo must have set; with a null image nothing is drawn.
void PrintDialogPreviewView::drawImage(QPainter& painter, const BcPrintRectF& rect, qreal height, bool toScreen)
{
    if (toScreen) {
        if (m_view) drawPicture(painter, ImageOf(m_view->RenderPreview(false)), rect, height, m_bInscribe);
        return;
    }
    drawPicture(painter, m_printImage, rect, height, m_bInscribe);
}

// Drawing takes the page off the list, so a repeated call draws another page or nothing.
void PrintDialogPreviewView::drawPlural(QPainter& painter, const BcPrintRectF& rect, qreal height)
{
    // Each page as the preview shows the first: fitted whole or filling the
    // printable area, by the print type.
    drawPicture(painter, ImageOf(getLastPixmap()), rect, height, m_bInscribe);
}

// Reads item files on demand and goes on where the last call stopped. With 20 items the preview
// loads 0 to 14, and printing later adds just 15 to 19. The max keeps a negative upTo from turning
// into a huge size_t.
void PrintDialogPreviewView::loadEntries(int upTo)
{
    const size_t end = std::min(m_indexItems.size(), size_t(std::max(0, upTo)));
    for (; m_nextIndexItem < end; ++m_nextIndexItem) {
        XpSharedPtr<BcThumbnailItem> item = m_indexItems[m_nextIndexItem].lock();
        // The list holds weak references. An item that is gone gets no entry, the following ones
        // move up, and the cursor still passes it.
        if (!item) continue;
        IndexEntry entry;
        const XpStringT<char> path = item->GetPath();
        const char* slash = std::strrchr(path.GetBuffer(), '/');
        entry.facts.fileName = slash ? slash + 1 : path.GetBuffer();
        entry.facts.rating = item->GetRating();
        entry.facts.label = item->GetLabelBits();
        // The grid's caption: the same lines, the date in the same form.
        entry.facts.caption = BcCaptionOf(*item);
        // The thumbnail at an eighth of the picture's size.
        if (XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer())) {
            // Load leaves the pixmap to the caller, hence the delete. If reading fails the
            // thumbnail stays null and the cell is drawn with its caption, stars and boxes alone.
            if (XpPixmapBase* small = reader->Load(path, 8, nullptr, true, true)) {
                entry.thumbnail = KitImageFromPixmap(*small);
                delete small;
            }
        }
        m_entries.push_back(std::move(entry));
    }
}

void PrintDialogPreviewView::drawIndex(QPainter& painter, const BcPrintRectF& rect, qreal height, int page,
                                       bool toScreen)
{
    loadEntries(toScreen ? BcIndexSheetLayout::kCellsPerSheet : int(m_indexItems.size()));
    const BcIndexSheetLayout sheet(rect);
    if (sheet.IsEmpty()) return;
    const int first = BcIndexSheetLayout::FirstEntry(page);
    for (int n = 0; n < BcIndexSheetLayout::kCellsPerSheet; ++n) {
        // The last sheet may be partly filled: with 20 entries and a sheet starting at 15, the
        // loop ends at n = 5.
        if (first + n >= int(m_entries.size())) break;
        const IndexEntry& entry = m_entries[size_t(first + n)];
        // The cell's font comes first: the exposure line is placed by text widths.
        const BcPrintCell place = sheet.Cell(n);
        // A third of the cell's height is shared by six lines: 180 gives 60, so 10 a line and a
        // font of 9 pixels. The max below keeps tiny cells from asking for size 0, which Qt
        // rejects.
        const long lineHeight = (place.Height() - 2 * place.Height() / 3) / 6;
        QFont font = BrowserFont(1);
        font.setPixelSize(std::max(1, int(double(lineHeight) * 0.9)));
        const QFontMetricsF fontMetrics(font, painter.device());
        const BcIndexCellLayout cell = BcLayoutIndexCell(place, entry.facts, [&](const std::string& text) {
            return fontMetrics.horizontalAdvance(QString::fromStdString(text));
        });

        if (!entry.thumbnail.isNull()) {
            const BcPrintRectF area{double(cell.imageArea.left), double(cell.imageArea.bottom),
                                    double(cell.imageArea.Width()), double(cell.imageArea.Height())};
            const BcPrintRectF placed =
                BcPrintFitCentred(entry.thumbnail.width(), entry.thumbnail.height(), area, false);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(ToQt(placed, height), entry.thumbnail);
            painter.restore();
        }
        painter.setFont(font);
        painter.setPen(Qt::black);
        const double lineWidth = double(cell.textArea.Width());
        for (const BcIndexCellLayout::Line& line : cell.lines) {
            // A line may start right of the text area's left edge, so its offset is taken from the
            // width. With left 10, width 100 and x 40 the box is 70 wide and still ends at 110.
            const QRectF box = KitFromYUp(QRectF(line.x, line.y, lineWidth - (line.x - cell.textArea.left),
                                                 double(cell.lineHeight)),
                                          height);
            const QString text =
                fontMetrics.elidedText(QString::fromStdString(line.text), Qt::ElideMiddle, box.width());
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        for (int i = 0; i < 5; ++i) {
            CBcPixmapButton star(CBcPixmapButton::kKindRating, 0);
            star.SetButtonManager(m_ratingImages.get());
            star.SetState(cell.starLit[i] ? 1 : 0);
            // toAlignedRect grows the box outwards to whole units, so 10.4 to 18.6 becomes 10 to
            // 19.
            DrawPixmapButton(painter, star, ToQt(cell.stars[i], height).toAlignedRect());
        }
        for (int i = 0; i < 4; ++i) {
            CBcPixmapButton box(CBcPixmapButton::kKindLabel, 1 + i);
            box.SetButtonManager(m_labelImages.get());
            box.SetState(cell.labelLit[i] ? 1 : 0);
            DrawPixmapButton(painter, box, ToQt(cell.labels[i], height).toAlignedRect());
        }
    }
}

void PrintDialogPreviewView::printPage(QPainter& painter, QPrinter& printer, int page)
{
    // Points on the printable area: the formulas' unit.
    const QRectF area = printer.pageRect(QPrinter::Point);
    // One point is 1/72 inch, so at 600 dots per inch the scale is about 8.33. The restore at the
    // end keeps it from building up over the pages.
    const qreal scale = printer.resolution() / 72.0;
    painter.save();
    painter.scale(scale, scale);
    const BcPrintRectF rect{0, 0, area.width(), area.height()};
    if (m_bIndexMode)
        drawIndex(painter, rect, area.height(), page, false);
    else if (m_bPluralPrint)
        drawPlural(painter, rect, area.height());
    else
        drawImage(painter, rect, area.height(), false);
    painter.restore();
}

bool PrintDialogPreviewView::PrintTo(QPrinter& printer, const QString& docName)
{
    // With full page off, the painter's origin is the corner of the printable area, which is why
    // printPage starts its rectangle at 0, 0.
    printer.setFullPage(false);
    printer.setPageLayout(m_layout);
    // The name must be set before painter.begin, which starts the job.
    printer.setDocName(docName.isEmpty() ? printJobTitle() : docName);
    if (!m_bIndexMode) {
        // The page developed for printing first: nothing to print, no job.
        m_printImage = m_view ? ImageOf(m_view->RenderPreview(true)) : QImage();
        if (m_printImage.isNull()) return false;
    }
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const int pages = pageCount();
    for (int page = 0; page < pages; ++page) {
        // begin already opens the first page, so three sheets need two calls.
        if (page > 0) printer.newPage();
        printPage(painter, printer, page);
    }
    m_printImage = QImage();
    return painter.end();
}
