/*
 * Shows the stored notices as a stack of rows in a window and carries the user's changes back to
 * the notice list. Open builds a new window, and UpdateUI refreshes m_list, rebuilds the rows and
 * fits the window's height; a delivery runs UpdateUI again while the window is up. Read and delete
 * actions pass from the row through the list view's callbacks into m_list, and closing the window
 * writes the states. m_isShown guards all this: it must be true for UpdateUI to act and for
 * closing to write.
 */
#include "ui/notices/AnnounceMainDialog.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "services/notices/BfAnnounceService.h"
#include "services/statistics/BfStatisticsFile.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"
#include "ui/notices/NoticeFonts.h"
#include "ui/core/CommonUtility.h"

namespace {

// The window as the interface file gives it.
constexpr int kWindowWidth = 620;
constexpr int kWindowHeight = 600;

// The notice window; its closing, however it comes (close box, Escape, a
// program request), reaches `onClose` once per showing.
class AnnounceWindow : public QDialog {
public:
    std::function<void()> onClose;

    // Escape comes through here without a close event, so both overrides have to report the
    // closing.
    void done(int code) override
    {
        if (onClose) onClose();
        QDialog::done(code);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (onClose) onClose();
        QDialog::closeEvent(event);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// AnnounceListView

AnnounceListView::AnnounceListView(const QSize& size, QWidget* parent) : QWidget(parent)
{
    resize(size);
    m_listView = new QScrollArea(this);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listView->setFrameShape(QFrame::NoFrame);
    // The scroll area does not size the document; restack does, from the rows' total height.
    m_listView->setWidgetResizable(false);
    m_document = new QWidget();
    m_document->resize(size);
    m_listView->setWidget(m_document);
    // The top 20 pixels stay free, so a list 600 high leaves 580 for the rows. resizeEvent and
    // restack count with the same 20.
    m_listView->setGeometry(0, 20, size.width(), size.height() - 20);
}

void AnnounceListView::resizeEvent(QResizeEvent*)
{
    m_listView->setGeometry(0, 20, width(), std::max(0, height() - 20));
    restack();
}

std::vector<AnnounceItemView*> AnnounceListView::rows() const { return m_rows; }

int AnnounceListView::rowsHeight() const
{
    int sum = 0;
    for (const AnnounceItemView* row : m_rows) sum += row->height();
    return sum;
}

// Measures the texts at the list's text width to get the row's height, then appends the row. These
// heights are not measured again when the list's width changes.
void AnnounceListView::addResponseItem(const BfAnnounceRecord& item)
{
    const int w = width();
    const double textWidth = BfAnnounceListLayout::TextWidth(w);
    const int titleHeight = qRound(BfAnnounceListLayout::TitleHeight(CommonUtility::HeightOfCellHeightString(
        QString::fromUtf8(item.title.GetBuffer()), NoticeFont(18, QFont::Bold), static_cast<float>(textWidth))));
    const int descriptionHeight =
        qRound(BfAnnounceListLayout::DescriptionHeight(CommonUtility::HeightOfCellHeightString(
            QString::fromUtf8(item.description.GetBuffer()), NoticeFont(12), static_cast<float>(textWidth))));
    const int rowHeight = qRound(BfAnnounceListLayout::RowHeight(titleHeight, descriptionHeight));
    // Taken before the new row joins m_rows, so it is the bottom of the stack: after rows of 120
    // and 90 the next one starts at 210.
    const int top = rowsHeight();
    auto* row = new AnnounceItemView(QRect(0, top, w - 5, rowHeight), titleHeight, descriptionHeight, m_document);
    row->setDelegate(this);
    m_rows.push_back(row);
    row->setResponseItem(item);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly,
    // which is the case when a delivery arrives with the window up.
    row->show();
    restack();
}

void AnnounceListView::removeAllRows()
{
    for (AnnounceItemView* row : m_rows) delete row;
    m_rows.clear();
    restack();
}

void AnnounceListView::restack()
{
    // Rows follow the list's width, less the scroller when they need one;
    // their heights stay as measured. (The scroll area's own sizes lag
    // behind while the window is hidden, so they are not asked.)
    int w = width();
    // With a list 620 wide and 600 high, rows totalling 700 exceed the 580 visible, so a scroll
    // bar of 17 leaves them 603.
    if (rowsHeight() > height() - 20) w -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_listView);
    int top = 0;
    for (AnnounceItemView* row : m_rows) {
        row->setGeometry(0, top, w, row->height());
        top += row->height();
    }
    m_document->resize(w, top);
}

// Taking the row out of m_rows first lets the callbacks see only the rows that remain, so the
// window is fitted without it. A row that is not in the list, or was already removed, is ignored.
void AnnounceListView::removeAnnounceItemView(AnnounceItemView* row)
{
    const auto found = std::find(m_rows.begin(), m_rows.end(), row);
    if (found == m_rows.end()) return;
    m_rows.erase(found);
    row->hide();
    restack();
    // The row still exists here, and the callback reads the notice's guid from it.
    if (onOneDeleted) onOneDeleted(row);
    const bool none = m_rows.empty();
    // The row is inside its own button's click: it goes once that returned.
    row->deleteLater();
    if (none && onAllDeleted) onAllDeleted();
}

void AnnounceListView::itemStateChanged(AnnounceItemView* row)
{
    if (onStateChanged) onStateChanged(row);
}

// ---------------------------------------------------------------------------
// AnnounceMainDialog

AnnounceMainDialog::AnnounceMainDialog(BfThreadManagerFor60* manager, const XpStringT<char>& statePath)
    : m_manager(manager), m_list(statePath),
      m_dataHolder(std::make_unique<BfAnnounceDataHolder>(&m_list, BfGetConfiguration()))
{
    KitCheckMainThread("AnnounceMainDialog");
    KitPlug::Handlers handlers;
    // A delivery while the window is up shows at once; otherwise the counts
    // are asked for when the notice item is validated.
    handlers.onUpdate = [this] { UpdateUI(); };
    m_plug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_plug->Attach(m_dataHolder.get());
    // The holder is registered last, when the plug that answers its updates is already attached.
    // Without a manager no delivery is registered for, and the window shows what m_list holds.
    if (m_manager) m_manager->AddObserver(bfWorkCommandTypeStartAnnounce, m_dataHolder.get());
}

// Returns null while there is no application object. A missing data folder is created first, and a
// failure to do so does not stop the dialog from being made.
std::unique_ptr<AnnounceMainDialog> AnnounceMainDialog::Create()
{
    if (!BfIsApplicationCreated()) return nullptr;
    const XpStringT<char> folder = BfGetServicesDataFolder();
    if (!XpDirectoryExists(folder)) (void)XpCreateDirectories(folder);
    return std::make_unique<AnnounceMainDialog>(BfGetApplication()->GetThreadManagerFor60(),
                                                XpJoinPath(folder, "TAVSetting.xml"));
}

AnnounceMainDialog::~AnnounceMainDialog()
{
    // Closing comes before deleting so that windowWillClose can still write the states of a window
    // that is up, while m_list exists.
    if (m_mainWindow) {
        m_mainWindow->close();
        delete m_mainWindow.data();
    }
    // Waits for a delivery under way before the holder goes.
    if (m_manager) m_manager->RemoveObserver(bfWorkCommandTypeStartAnnounce, m_dataHolder.get());
    m_plug.reset();
}

// Does nothing while the window is already up. The rows are filled and the height fitted before
// show, so the window appears at its final size. The modality is set before show too, since Qt
// does not apply a change to a visible window. show returns at once, so the caller does not wait
// for the closing.
void AnnounceMainDialog::Open(QWidget* over)
{
    if (m_isShown) return;
    resouresLoad();
    if (over) centerWindow(over->frameGeometry());
    dialogNeedShow(true);
    if (BfIsApplicationCreated())
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
            statistics->CountViewNotificationsClick();
    m_mainWindow->setWindowModality(Qt::ApplicationModal);
    m_mainWindow->show();
}

void AnnounceMainDialog::resouresLoad()
{
    if (m_mainWindow) delete m_mainWindow.data();
    auto* window = new AnnounceWindow();
    window->setObjectName(QStringLiteral("AnnounceDialog"));
    window->onClose = [this] { windowWillClose(); };
    window->resize(kWindowWidth, kWindowHeight);
    window->setMinimumSize(480, 293);
    window->setWindowTitle(QString::fromUtf8(BfGetString("Strings/ToolTips/Announce").GetBuffer()));
    m_mainWindow = window;
    m_isShown = false;
    m_listView = new AnnounceListView(window->size(), window);
    m_listView->setGeometry(0, 0, window->width(), window->height());
    // The list fills the window and follows its size.
    struct Follow : QObject {
        // Belongs to the window and goes with it. It returns false so that the window still
        // handles the resize event itself.
        AnnounceListView* list;
        explicit Follow(AnnounceListView* l, QObject* parent) : QObject(parent), list(l) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize) list->setGeometry(static_cast<QWidget*>(watched)->rect());
            return false;
        }
    };
    window->installEventFilter(new Follow(m_listView, window));
    // These callbacks change m_list under the notice's guid; windowWillClose writes the states
    // later.
    m_listView->onStateChanged = [this](AnnounceItemView* row) {
        m_list.SetRead(row->responseData().guid, row->responseData().read);
    };
    m_listView->onOneDeleted = [this](AnnounceItemView* row) {
        m_list.SetDeleted(row->responseData().guid);
        checkWindowFrame();
    };
    // Deleting the last notice closes the window, which also writes the states through
    // windowWillClose.
    m_listView->onAllDeleted = [this] {
        if (m_mainWindow) m_mainWindow->close();
    };
}

void AnnounceMainDialog::centerWindow(const QRect& frame)
{
    if (!m_mainWindow) return;
    QRect geometry = m_mainWindow->frameGeometry();
    geometry.moveCenter(frame.center());
    m_mainWindow->move(geometry.topLeft());
}

void AnnounceMainDialog::dialogNeedShow(bool show)
{
    // The flag has to be set first, because UpdateUI returns at once while it is false.
    m_isShown = show;
    if (show) UpdateUI();
}

void AnnounceMainDialog::UpdateUI()
{
    if (!m_isShown) return;
    m_list.Refresh();
    showResponseInWindow();
    checkWindowFrame();
}

void AnnounceMainDialog::showResponseInWindow()
{
    const std::vector<BfAnnounceRecord> records = m_list.Records();
    // With no records the method returns before clearing, so rows already on display stay.
    if (records.empty() || !m_isShown || !m_listView) return;
    m_listView->removeAllRows();
    for (const BfAnnounceRecord& record : records) m_listView->addResponseItem(record);
}

// Resizing the window reaches the list through the event filter, and the list then stacks its rows
// again for the new height.
void AnnounceMainDialog::checkWindowFrame()
{
    if (!m_mainWindow || !m_listView) return;
    const int sum = m_listView->rowsHeight();
    const int height = qRound(BfAnnounceListLayout::FitWindowHeight(sum, m_mainWindow->height()));
    // Qt keeps the top edge where it is when only the height changes.
    if (height != m_mainWindow->height()) m_mainWindow->resize(m_mainWindow->width(), height);
    m_mainWindow->update();
}

void AnnounceMainDialog::windowWillClose()
{
    // One closing can arrive twice: from closeEvent, and again from done, because QDialog's close
    // handling rejects a visible dialog. Clearing m_isShown below makes the second call return
    // here, so the states are written once for each showing.
    if (!m_isShown) return;
    m_list.WriteStates();
    m_isShown = false;
}
