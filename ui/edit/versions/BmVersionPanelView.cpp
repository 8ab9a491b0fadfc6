/*
 * Lists a document's versions in a table and turns clicks, keys and buttons into version commands
 * on the development view. The panel builds the palette, wraps it in a frame and plugs into the
 * view, whose updates queue a palette refresh on the main thread. A refresh rebuilds the rows,
 * selects the version being edited, and then sets the window hooks and buttons from that
 * selection. The document and its version stack are looked up through the view at each use, so
 * nothing here caches them. The panel must be initialized to show its frame and bound to a view to
 * have rows.
 */
#include "ui/edit/versions/BmVersionPanelView.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "document/commands/BfCommandHistory.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "ui/edit/BmPaletteStackRules.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/edit/versions/BmVersionRules.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitCommandUI.h"
#include "ui/kit/KitGeometry.h"
#include "ui/kit/KitImages.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPixmapImage.h"
#include "ui/kit/KitPlug.h"
#include "ui/core/BmApplication.h"

namespace {

constexpr int kPaletteWidth = 296;
constexpr int kPaletteHeight = 175;
const char* const kColumns[] = {"VersionID", "Thumbnail", "DateTime"};

QColor Grey(double level) { return QColor::fromRgbF(level, level, level, 1.0); }

// Tells every view that the versions changed (the palettes, the list and
// the panel refresh on it).
void PostVersionsChanged(const XpSharedPtr<BfDocument>& document)
{
    // Widgets can exist without an application object; nothing is posted then.
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), BfViewDevelopment::kNotifyVersionsChanged, XpSharedPtr<BfObject>(),
        false, true)));
}

// Runs during static initialization, so the name is known before the panel's constructor asks
// KitBuild for it.
const bool g_registered = KitRegisterBuilder("VersionNew", [](QObject*) -> QWidget* {
    return new DevVersionPaletteView();
});

}  // namespace

// ------------------------------------------------------------------ frame

BmVersionWidgetView::BmVersionWidgetView(const QSize& size, QWidget* parent)
    : BmWidgetView(size, QStringLiteral("Version"), parent)
{
}

void BmVersionWidgetView::paintEvent(QPaintEvent* event)
{
    // The base frame paints first; the marker goes on top of it.
    BmWidgetView::paintEvent(event);
    QPainter painter(this);
    const int h = height();
    const QRect box = KitFromYUp(QRect(5, h - 20, 13, 15), h);
    painter.fillRect(box, Grey(0.9));
    painter.setPen(QPen(Grey(0.3), 1));
    // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle, so it is
    // shrunk to keep the outline on the filled box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const bool collapsed = isClose();
    const QString name = collapsed ? QStringLiteral("chevron_icon_up") : QStringLiteral("chevron_icon_down");
    // The y value is the picture's bottom edge measured up from the frame's bottom. Drawing
    // subtracts it and the picture's height from h, so a 15-pixel-high chevron has its top at 5
    // when collapsed and at 6 when expanded, whatever the frame's height.
    const QPoint yUp = collapsed ? QPoint(4, h - 20) : QPoint(3, h - 21);
    if (KitHasNamedImage(name)) {
        const QPixmap chevron = KitNamedImage(name);
        painter.drawPixmap(yUp.x(), h - yUp.y() - chevron.height(), chevron);
        return;
    }
    // Without a picture of its own the chevron is drawn: up while collapsed.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Grey(0.3));
    const QPointF c = QRectF(box).center();
    // Widget y grows downwards, so the upward triangle has its base at +2 and its tip at -2.5 from
    // the box's centre.
    const QPolygonF up({c + QPointF(-3.5, 2), c + QPointF(3.5, 2), c + QPointF(0, -2.5)});
    const QPolygonF down({c + QPointF(-3.5, -2), c + QPointF(3.5, -2), c + QPointF(0, 2.5)});
    painter.drawPolygon(collapsed ? up : down);
}

// ------------------------------------------------------------------- list

VersionStackView::VersionStackView(QWidget* parent) : QTableWidget(parent)
{
    (void)g_registered;
    setColumnCount(3);
    setHorizontalHeaderLabels({QString(), QString(), QString()});
    // The header is hidden and its texts are empty; the column identifiers are kept as user data
    // on its items.
    for (int column = 0; column < 3; ++column)
        horizontalHeaderItem(column)->setData(Qt::UserRole, QString::fromLatin1(kColumns[column]));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kBmVersionRowHeight);
    setColumnWidth(0, 16);
    setColumnWidth(1, 56);
    // The date column takes the width left over by the 16 and 56 pixels of the first two.
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(48, 32));
    setWordWrap(true);
    setShowGrid(false);
    // Stays disabled until Initialize supplies the palette that the rows are read from.
    setEnabled(false);
}

const char* VersionStackView::ColumnIdentifier(int column)
{
    return column >= 0 && column < 3 ? kColumns[column] : "";
}

void VersionStackView::Initialize(DevVersionPaletteView* parent, BfViewDevelopment* view)
{
    m_parent = parent;
    m_pViewDevelopment = view;
    setEnabled(true);
}

// Rebuilds every cell on each call and restores the selection by row number, not by version id. If
// row 2 of three was selected and only two rows remain, nothing is reselected here; UpdateControls
// then picks the row of the version being edited.
void VersionStackView::ReloadData()
{
    if (!m_parent) return;
    // Holds back the table's own signals while rows are replaced and reselected.
    const QSignalBlocker blocker(this);
    const int selected = selectionModel()->hasSelection() ? currentRow() : -1;
    const int rows = m_parent->NumberOfRows();
    setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 3; ++column) {
            // setItem hands the new item to the table, which deletes the one it replaces, so no
            // cell is freed here.
            auto* item = new QTableWidgetItem();
            const QVariant value = m_parent->ObjectValue(kColumns[column], row);
            if (column == 1)
                item->setData(Qt::DecorationRole, value);
            else
                item->setText(value.toString());
            item->setTextAlignment(column == 0 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
            setItem(row, column, item);
        }
        setRowHeight(row, kBmVersionRowHeight);
    }
    if (selected >= 0 && selected < rows) selectRow(selected);
}

// Compares the selected row before and after moving it to the active version. Posting only on a
// difference lets a repeated refresh come to rest: once the row matches, no further notification
// goes out.
void VersionStackView::UpdateControls()
{
    if (!m_parent) return;
    const XpSharedPtr<BfDocument> document = m_parent->Document();
    BfVersionStack* stack = m_parent->Stack();
    if (!document || !stack) return;
    const int before = selectionModel()->hasSelection() ? currentRow() : -1;
    const int active = stack->GetVersionIndex(stack->GetActiveVersionId());
    // A negative index means that no row has the active id; the earlier selection then stays, or
    // none if there was none.
    const int row = active >= 0 ? active : before;
    {
        // The blocker's scope ends before the notification, so only the reselection is silent.
        const QSignalBlocker blocker(this);
        clearSelection();
        if (row >= 0) selectRow(row);
    }
    if (row != before) {
        PostVersionsChanged(document);
        KitCheckCommandUI(m_parent);
    }
}

// Runs after the base class has handled the event, because the edit reads the row that the event
// selected. The refresh that follows puts the selection back on the active version if the two
// differ, for instance after a click that cleared it.
void VersionStackView::FollowSelection()
{
    if (!m_parent || !m_parent->Document()) return;
    m_parent->OnButtonVersionEdit();
    m_parent->UpdateControls();
}

void VersionStackView::mousePressEvent(QMouseEvent* event)
{
    QTableWidget::mousePressEvent(event);
    FollowSelection();
}

void VersionStackView::keyPressEvent(QKeyEvent* event)
{
    QTableWidget::keyPressEvent(event);
    FollowSelection();
}

// ---------------------------------------------------------------- palette

DevVersionPaletteView::DevVersionPaletteView(QWidget* parent) : DevPaletteView(parent)
{
    resize(kPaletteWidth, kPaletteHeight);
    m_versionList = new VersionStackView(this);
    m_btnCreate = new QToolButton(this);
    m_btnCreate->setText(QStringLiteral("+"));
    m_btnCreate->setToolTip(DevPaletteText("Strings/ToolTips/VersionNew"));
    m_btnDelete = new QToolButton(this);
    m_btnDelete->setText(QStringLiteral("\u2212"));
    m_btnDelete->setToolTip(DevPaletteText("Strings/ToolTips/VersionDelete"));
    m_btnCurrent = new QPushButton(DevPaletteText("Strings/PaletteFixedString/SetToCurrentVersion"), this);
    for (QWidget* control : std::initializer_list<QWidget*>{m_btnCreate, m_btnCurrent, m_btnDelete, m_versionList})
        m_otherControls.emplace_back(control);
    connect(m_btnCreate, &QToolButton::clicked, this, [this] { OnButtonVersionAdd(); });
    connect(m_btnCurrent, &QPushButton::clicked, this, [this] { OnButtonVersionCurrent(); });
    connect(m_btnDelete, &QToolButton::clicked, this, [this] { OnButtonVersionDelete(); });
    // No button works before the first refresh has found a stack and a selection.
    for (QWidget* button : std::initializer_list<QWidget*>{m_btnCreate, m_btnCurrent, m_btnDelete})
        button->setEnabled(false);
    LayOut();
}

void DevVersionPaletteView::LayOut()
{
    const int w = width();
    const int h = height();
    // Forty pixels are kept for the button row, and the maximum stops a very low palette from
    // giving a negative height. At the starting size of 296 by 175 the list is 288 by 135, the
    // buttons start at y 143, and the wide button runs from x 122 to 292.
    m_versionList->setGeometry(4, 4, w - 8, std::max(0, h - 40));
    m_btnCreate->setGeometry(4, h - 32, 28, 26);
    m_btnDelete->setGeometry(36, h - 32, 28, 26);
    m_btnCurrent->setGeometry(w - 4 - 170, h - 32, 170, 26);
}

void DevVersionPaletteView::resizeEvent(QResizeEvent*) { LayOut(); }

void DevVersionPaletteView::SetWindowHooks(std::function<void(bool)> hiddenByAsShot,
                                           std::function<void()> updatePalettes)
{
    // Either hook may be empty; UpdateControls tests each before calling it.
    m_hiddenByAsShot = std::move(hiddenByAsShot);
    m_updatePalettes = std::move(updatePalettes);
}

void DevVersionPaletteView::Initialized()
{
    // The list needs its palette before the refresh, since its reload and update both return at
    // once without one.
    m_versionList->Initialize(this, Development() ? Development()->View() : nullptr);
    UpdateControls();
}

XpSharedPtr<BfDocument> DevVersionPaletteView::Document() const
{
    BfViewDevelopment* view = Development() ? Development()->View() : nullptr;
    return view ? view->GetDocument<BfDocument>() : XpSharedPtr<BfDocument>();
}

BfVersionStack* DevVersionPaletteView::Stack() const
{
    const XpSharedPtr<BfDocument> document = Document();
    return document ? document->GetVersionStack() : nullptr;
}

// Returns 0 on every failure, so callers must test found rather than the id.
uint32_t DevVersionPaletteView::SelectedVersionId(bool* found) const
{
    if (found) *found = false;
    BfVersionStack* stack = Stack();
    if (!stack || !m_versionList->selectionModel()->hasSelection()) return 0;
    // The stack answers in 64 bits, which leaves negative values free to mark a row without a
    // version while the full unsigned 32-bit id range stays usable.
    const int64_t id = stack->GetVersionIdAt(m_versionList->currentRow());
    if (id < 0) return 0;
    if (found) *found = true;
    return uint32_t(id);
}

int DevVersionPaletteView::NumberOfRows() const
{
    BfVersionStack* stack = Stack();
    return stack ? stack->GetVersionCount() : 0;
}

QVariant DevVersionPaletteView::ObjectValue(const char* column, int row) const
{
    const XpSharedPtr<BfDocument> document = Document();
    BfVersionStack* stack = document ? document->GetVersionStack() : nullptr;
    const XpSharedPtr<BfVersionData> version = stack ? stack->GetVersionAt(row) : XpSharedPtr<BfVersionData>();
    if (!version) return {};
    // Copied into a string so that the comparisons below look at the text and not at the pointer.
    const std::string name = column;
    const uint32_t id = version->GetId();
    if (name == "VersionID") {
        BfCommandHistory* history = document->GetCommandHistory();
        // A missing command history counts as no edits and leaves the cell empty.
        return QString::fromLatin1(history && history->HasEditsForVersion(int32_t(id)) ? "*" : "");
    }
    if (name == "Thumbnail") {
        const XpSharedPtr<XpPixmapBase> thumbnail = version->GetThumbnail();
        return thumbnail ? QPixmap::fromImage(KitImageFromPixmap(*thumbnail)) : QPixmap();
    }
    if (name == "DateTime") {
        const std::string cell = BmVersionDateCell(
            version->GetDateTime().FormatLocalized().GetBuffer(), id == BfGetAsShotVersionId(),
            id == stack->GetCurrentVersionId(), DevPaletteText("Strings/VersionStack/AsShot").toStdString(),
            DevPaletteText("Strings/VersionStack/Current").toStdString());
        return QString::fromStdString(cell);
    }
    return {};
}

// The order matters: the rows are rebuilt, the list then moves the selection to the active
// version, and only after that is the selected id read for the hooks and buttons. Reading it
// earlier could set them for a row that is about to lose the selection. While the controls are
// locked the whole refresh is skipped.
void DevVersionPaletteView::UpdateControls()
{
    if (GetLockControls()) return;
    m_versionList->ReloadData();
    m_versionList->UpdateControls();
    bool found = false;
    const uint32_t id = SelectedVersionId(&found);
    BfVersionStack* stack = Stack();
    if (found && stack) {
        // The hooks run in opposite orders: for the as-shot version the palettes go off before
        // their refresh, for others they are refreshed before they come back on.
        if (id == BfGetAsShotVersionId()) {
            if (m_hiddenByAsShot) m_hiddenByAsShot(true);
            if (m_updatePalettes) m_updatePalettes();
        } else {
            if (m_updatePalettes) m_updatePalettes();
            if (m_hiddenByAsShot) m_hiddenByAsShot(false);
        }
    }
    const BmVersionButtons buttons =
        BmVersionButtonsFor(stack != nullptr, found, stack && stack->IsForRawDocument(),
                            stack ? stack->GetVersionCount() : 0, id, stack ? stack->GetCurrentVersionId() : 0);
    m_btnCreate->setEnabled(buttons.add);
    m_btnCurrent->setEnabled(buttons.current);
    m_btnDelete->setEnabled(buttons.remove);
}

void DevVersionPaletteView::Notify()
{
    PostVersionsChanged(Document());
    KitCheckCommandUI(this);
}

void DevVersionPaletteView::OnButtonVersionEdit()
{
    bool found = false;
    const uint32_t id = SelectedVersionId(&found);
    BfVersionStack* stack = Stack();
    // Only a change of version is an edit: clicking the row being edited
    // again stores nothing and adds no undo step.
    if (!found || !stack || id == stack->GetActiveVersionId()) return;
    // A found id implies a stack, and Stack gives one only through an existing development view,
    // so neither pointer is null here.
    Development()->View()->EditVersion(id);
    UpdateControls();
    // The click has already moved the selection, so once the version is switched the list's own
    // row comparison finds no change and posts nothing. This call tells the other views instead.
    Notify();
}

void DevVersionPaletteView::OnButtonVersionAdd()
{
    bool found = false;
    const uint32_t id = SelectedVersionId(&found);
    BfVersionStack* stack = Stack();
    // The version commands themselves take any count: the limit of ten, and
    // raw documents only, hold here whatever calls this.
    if (!found || !stack ||
        !BmVersionButtonsFor(true, true, stack->IsForRawDocument(), stack->GetVersionCount(), id, 0).add)
        return;
    Development()->View()->AddVersion(id);
    // Needs no Notify of its own: if the active version's row differs from the selected one, the
    // list posts the change during this refresh.
    UpdateControls();
}

void DevVersionPaletteView::OnButtonVersionCurrent()
{
    bool found = false;
    const uint32_t id = SelectedVersionId(&found);
    // Document is tested as well as found, although a found id already needs a document's stack.
    if (!found || !Document()) return;
    Development()->View()->ChangeCurrentVersion(id);
    UpdateControls();
}

void DevVersionPaletteView::OnButtonVersionDelete()
{
    bool found = false;
    const uint32_t id = SelectedVersionId(&found);
    // The as-shot version is never deleted, whatever calls this.
    if (!found || !Document() || id == BfGetAsShotVersionId()) return;
    Development()->View()->DeleteVersion(id);
    // The rows still show the deleted version until this rebuilds them from the stack.
    UpdateControls();
}

// ------------------------------------------------------------------ panel

BmVersionPanelView::BmVersionPanelView(QWidget* parent) : QWidget(parent)
{
    // If the build fails or yields another type, both pointers stay null and the panel remains
    // empty; the other methods test for that.
    m_Version = dynamic_cast<DevVersionPaletteView*>(KitBuild("VersionNew", this));
    if (!m_Version) return;
    // The frame is as high as the palette plus its title bar. It has no parent until Initialize,
    // so the panel deletes it itself.
    m_VersionView = new BmVersionWidgetView(QSize(BmFrameWidth(true), m_Version->height() + kBmFrameTitleBar));
    m_VersionView->setViewFromXib(m_Version);
}

BmVersionPanelView::~BmVersionPanelView()
{
    // The plug's update handler captures this panel, so it goes before the frame and palette are
    // torn down.
    m_plug.reset();
    // The QPointer is null if the frame has already been destroyed, and deleting null does
    // nothing.
    delete m_VersionView.data();
}

void BmVersionPanelView::Initialize()
{
    // A second call would reset the frame's position and title, so only the first one passes.
    if (m_initialized || !m_VersionView) return;
    m_initialized = true;
    m_VersionView->setParent(this);
    m_VersionView->move(0, 0);
    m_VersionView->show();
    m_VersionView->setTitle(DevPaletteText("Strings/PaletteTitle/VersionStack"));
    m_VersionView->setFloatingButton(true);
    ResizeFrames();
}

void BmVersionPanelView::Reinitialize()
{
    BmApplication* application = BmApp();
    Reinitialize(application ? application->GetBfViewDevelopment() : nullptr);
}

void BmVersionPanelView::Reinitialize(BfViewDevelopment* view)
{
    if (!m_Version) return;
    m_Version->Initialize(nullptr, view);
    // Without a view there is nothing to listen to; dropping the plug ends the updates, and a
    // later call with a view makes a new one.
    if (!view) {
        m_plug.reset();
        return;
    }
    // The handlers depend only on the panel, so one plug is kept and attached to each new view in
    // turn.
    if (!m_plug) {
        KitPlug::Handlers handlers;
        // Notifications are taken and ignored; the view's updates refresh.
        handlers.take = [](const BfNotification&) { return true; };
        handlers.onUpdate = [this] { UpdatePalettes(); };
        m_plug = std::make_unique<KitPlug>(this, std::move(handlers));
    }
    m_plug->Attach(view);
}

void BmVersionPanelView::Enable(bool enable, int32_t /*type*/)
{
    if (m_Version) m_Version->EnableControls(enable);
}

void BmVersionPanelView::ResetPalettes()
{
    if (m_VersionView) m_VersionView->resetPalette();
}

void BmVersionPanelView::SetHiddenPalettes(bool hidden)
{
    if (m_VersionView) m_VersionView->setHiddenIfFloating(hidden);
}

void BmVersionPanelView::UpdatePalettes()
{
    if (!m_Version) return;
    // The queued call may run after the palette is gone. The QPointer captured by value turns null
    // in that case, and the lambda then does nothing.
    QPointer<DevVersionPaletteView> palette = m_Version;
    KitPostToMainThread(QPointer<QObject>(palette.data()), [palette] {
        if (palette) palette->UpdateControls();
    });
}

void BmVersionPanelView::ResizeFrames()
{
    if (m_VersionView) m_VersionView->move(m_VersionView->x(), 0);
    // The handler runs before Stretch so that a panel height it changes is already in place when
    // the frame is fitted to it.
    if (m_resizeHandler) m_resizeHandler();
    Stretch();
    update();
}

void BmVersionPanelView::Stretch()
{
    // An expanded, docked version palette always fills the panel.
    if (!m_VersionView || m_VersionView->isClose() || m_VersionView->isFloat()) return;
    // Only the height follows the panel; the frame keeps its x position and width, and its top is
    // set to 0.
    const QRect rect(m_VersionView->x(), 0, m_VersionView->width(), height());
    m_VersionView->setGeometry(rect);
    m_VersionView->strecth(rect);
}

// Refits the frame only; calling the resize handler from here could make the owner resize the
// panel again.
void BmVersionPanelView::resizeEvent(QResizeEvent*) { Stretch(); }
