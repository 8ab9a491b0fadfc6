/*
 * Shows the folders as a tree under two roots, volumes and users, and turns a selected row into
 * the browser's current folder. Rows are filled one level at a time, when a row is opened or a
 * path is looked up, and each folder row holds a plain pointer to a BcFolderNode owned through
 * m_rootNodes. SelectionDidChange() hands the path to the folder controller and the configuration;
 * m_selecting silences it while the code itself changes rows or selection. Mount changes and the
 * refresh key start a timer that rebuilds the tree and opens the remembered folder again. Files
 * dropped from the thumbnail grid pass through validateDrop() and acceptDrop() to the move job,
 * whose end comes back to OnMoveEnded() on the main thread.
 */
#include "ui/browser/FolderView.h"

#include <QtCore/QMimeData>
#include <QtCore/QSocketNotifier>
#include <QtCore/QUrl>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "browser/files/BcMoveFiles.h"
#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationManager.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpPath.h"
#include "ui/browser/BrowserFolderWatcher.h"
#include "ui/browser/ImageAndTextCell.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitPaths.h"
#include "ui/kit/KitTags.h"

namespace {

// Holds the address of the row's BcFolderNode as a quintptr; the row does not own it.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kPlaceholderRole = Qt::UserRole + 2;
constexpr int32_t kFolderMessageCode = 10002;
constexpr int64_t kRefreshDelayMs = 300;

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// A warning the user is shown with one button; the text names the folder or file.
void PostFolderWarning(const char* key, const std::string& name)
{
    if (!BfIsApplicationCreated()) return;
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), kFolderMessageCode,
                                              XpSharedPtr<BfObject>());
    warning->SetMessage(BfFormatMessage(key, name.c_str()));
    warning->SetPromptType(bfPromptYes);
    BfPostNotification(XpSharedPtr<BfNotification>(warning));
}

// Listing a folder takes the read permission, entering it the execute permission, so both are
// asked for.
bool IsReadableFolder(const std::string& path) { return access(path.c_str(), R_OK | X_OK) == 0; }

// Stands for a row's children until the row is opened.
void AddPlaceholder(QStandardItem* item)
{
    // The extra child makes hasChildren() true, so the row can be opened before its folder has
    // been read. FillChildren() knows it by kPlaceholderRole.
    auto* placeholder = new QStandardItem();
    placeholder->setData(true, kPlaceholderRole);
    item->appendRow(placeholder);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tool strip

void FolderToolButton::leaveEvent(QEvent* event)
{
    setNormalImageName(normalImageName());
    ToolbarButton::leaveEvent(event);
}

FolderToolsView::FolderToolsView(QWidget* parent) : QWidget(parent), m_reloadBtn(new FolderToolButton(this))
{
    m_reloadBtn->setBordered(false);
    m_reloadBtn->setPressedImageName(QStringLiteral("reload_pressed"));
    m_reloadBtn->setNormalImageName(QStringLiteral("reload_normal"));
    m_reloadBtn->setToolTip(Text("Strings/ToolTips/UpdateInformation"));
    m_reloadBtn->setNeedPressBorder(false);
    KitSetTag(m_reloadBtn, 9030);
    m_reloadBtn->setEnabled(true);
}

void FolderToolsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(48, 48, 48));
}

void FolderToolsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At a height of 24 the button is 20 square, 2 from the top and 4 from the right edge; a strip
    // lower than 4 gives 0 instead of a negative side.
    const int side = std::max(0, height() - 4);
    m_reloadBtn->setGeometry(width() - side - 4, 2, side, side);
}

// ---------------------------------------------------------------------------
// Outline

BcOutlineView::BcOutlineView(QWidget* parent) : QTreeView(parent), m_contextMenu(new QMenu(this))
{
    // The action carries no row: contextMenuEvent() leaves the row's number in m_clickedItemIndex,
    // and expandSelectedItem() uses it up.
    QAction* open = m_contextMenu->addAction(Text("BrowserFolder/Open"));
    QObject::connect(open, &QAction::triggered, this, [this] { expandSelectedItem(); });
}

void BcOutlineView::expandSelectedItem()
{
    if (m_clickedItemIndex >= 0) {
        // Rows count from the top, as they are visible.
        QModelIndex row = model()->index(0, 0);
        // indexBelow() follows the rows on display, children of open rows included: number 2 is
        // two steps below the first. Too high a number ends in an invalid index and opens nothing.
        for (int i = 0; i < m_clickedItemIndex && row.isValid(); ++i) row = indexBelow(row);
        if (row.isValid()) expand(row);
    }
    m_clickedItemIndex = -1;
}

void BcOutlineView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Over no row the selection stays as it is.
    if (!index.isValid()) return;
    // A right click delivers its press before the context menu event, so the number set there is
    // not lost by this.
    m_clickedItemIndex = -1;
    QTreeView::mousePressEvent(event);
}

void BcOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    // The base class is not called; opening and closing on a double click is left to the handler
    // FolderView sets.
    if (onDoubleClick) onDoubleClick(index);
}

// The tree does not move its selection by itself: an ignored key goes on to the parent widget, and
// the steps up and down are made in receiveKeyDown().
void BcOutlineView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void BcOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        m_clickedItemIndex = -1;
        return;
    }
    int row = 0;
    // Counts the visible rows above the clicked one, the reverse of the walk in
    // expandSelectedItem().
    for (QModelIndex above = indexAbove(index); above.isValid(); above = indexAbove(above)) ++row;
    m_clickedItemIndex = row;
    m_contextMenu->popup(event->globalPos());
}

// ---------------------------------------------------------------------------
// The tree

// Drops: only files dragged out of the thumbnail grid.
class FolderView::Outline : public BcOutlineView {
public:
    explicit Outline(FolderView* owner) : BcOutlineView(owner), m_owner(owner)
    {
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    static std::vector<std::string> Paths(const QMimeData* data)
    {
        std::vector<std::string> paths;
        if (data)
            for (const QUrl& url : data->urls())
                if (url.isLocalFile()) paths.push_back(KitPathBytes(KitPathFromUrl(url)).toStdString());
        return paths;
    }
    // A drag from another application has no source object here, so the cast gives null and the
    // drag is refused.
    static bool FromGrid(const QDropEvent* event) { return dynamic_cast<ThumbnailView*>(event->source()) != nullptr; }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // The files are checked once, as the drag enters; dragMoveEvent() then only looks whether
        // that check left any.
        if (m_owner->validateDrop(Paths(event->mimeData()), FromGrid(event)))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (m_owner->acceptedFiles().empty()) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        // A drop beside the rows gives an empty target, which acceptDrop() answers with a warning.
        const std::string target = index.isValid() ? m_owner->pathOfIndex(index) : std::string();
        // With Shift held the files are copied, without it they are moved.
        const bool copy = event->modifiers().testFlag(Qt::ShiftModifier);
        // The drag's source is told of a copy even for a move, as the move job takes the files
        // away itself.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        (void)m_owner->acceptDrop(target, copy);
    }

private:
    FolderView* m_owner;
};

// Hears the end of a move on the delivery thread and hands it to the tree.
class FolderView::MoveWatcher : public IBfNotificationObserver {
public:
    explicit MoveWatcher(FolderView* owner) : m_owner(owner) {}
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationFileMovesEnded) return;
        // The view may be gone by the time the posted call runs, so the lambda tests its QPointer
        // on the main thread before using it.
        KitPostToMainThread(QPointer<QObject>(m_owner.data()), [owner = m_owner] {
            if (owner) owner->OnMoveEnded();
        });
    }

private:
    QPointer<FolderView> m_owner;
};

FolderView::FolderView(CBcThumbnailBrowser* browser, BcFolderViewController* folders, QWidget* parent)
    : QWidget(parent),
      m_browser(browser),
      m_folders(folders),
      m_outline(new Outline(this)),
      m_model(new QStandardItemModel(this))
{
    m_outline->setModel(m_model);
    m_outline->setHeaderHidden(true);
    m_outline->setItemDelegate(new ImageAndTextCell(m_outline));
    m_outline->setTextElideMode(Qt::ElideRight);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->setSelectionMode(QAbstractItemView::SingleSelection);
    // The handler below toggles the row; with Qt's own expansion left on as well, a double click
    // could be acted on twice.
    m_outline->setExpandsOnDoubleClick(false);
    m_outline->setIconSize(QSize(16, 16));
    m_outline->onDoubleClick = [this](const QModelIndex& index) {
        if (m_outline->isExpanded(index))
            m_outline->collapse(index);
        else if (m_model->hasChildren(index))
            m_outline->expand(index);
    };
    // This fires for a click on the arrow and for expand() from code alike, so an opened row gets
    // its children either way.
    QObject::connect(m_outline, &QTreeView::expanded, this,
                     [this](const QModelIndex& index) { FillChildren(m_model->itemFromIndex(index)); });
    QObject::connect(m_outline, &QTreeView::collapsed, this, [this](const QModelIndex& index) { Collapsed(index); });
    // The rebuild drops all rows and with them the selection, so the remembered folder is opened
    // again right after it.
    m_refreshTimer = std::make_unique<KitTimer>([this] {
        Rebuild();
        expandLastCurrentFolder();
    });
    Rebuild();
    // The selection model comes into being with setModel(), so this has to follow it. It outlasts
    // Rebuild(), which clears the model but does not replace it.
    QObject::connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { SelectionDidChange(); });
    // Without an application there is no move job, and acceptDrop() then starts nothing.
    if (BfIsApplicationCreated()) {
        m_pMoveFiles = new BcMoveFiles();
        m_moveWatcher = std::make_unique<MoveWatcher>(this);
        BfGetNotificationManager()->AddObserver(m_moveWatcher.get(), bfNotificationTypeInternal);
    }
    WatchMounts();
    if (m_folders) {
        m_folderWatcher = std::make_unique<BrowserFolderWatcher>(m_folders, m_browser);
        // Renamed or moved by a file manager: the tree shows the folder
        // where it is now, selected (the folder controller has it already,
        // so nothing is loaded), and remembers it there.
        m_folderWatcher->SetMovedListener([this](const XpStringT<char>& folder) {
            // Gone again already: the tree opens nothing else in its place.
            if (IsReadableFolder(folder.GetBuffer())) (void)expandFolder(folder.GetBuffer());
        });
    }
}

FolderView::~FolderView()
{
    // releaseBrowser() may have been called before; a second call finds the pointers null and the
    // lists empty.
    releaseBrowser();
    if (m_mountsFile >= 0) ::close(m_mountsFile);
}

void FolderView::releaseBrowser()
{
    // The observer is taken off the notification manager before it is destroyed, as the manager
    // was given its plain address.
    if (m_moveWatcher && BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserverFromAll(m_moveWatcher.get());
    m_moveWatcher.reset();
    m_folderWatcher.reset();
    // It waits for a move under way.
    if (m_pMoveFiles) m_pMoveFiles->DetachAndRelease();
    m_pMoveFiles = nullptr;
    // From here on the tree still works, but without a controller a selection loads no folder, and
    // without a browser a drag finds no selected items.
    m_browser = nullptr;
    m_folders = nullptr;
    m_acceptItems.clear();
}

void FolderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_outline->setGeometry(rect());
}

void FolderView::setRoots(const BcFolderRoots& roots)
{
    // The copy held by the lambda answers at later rebuilds too, in place of BcGetFolderRoots().
    m_rootsSource = [roots] { return roots; };
    Rebuild();
}

QStandardItem* FolderView::MakeRow(BcFolderNode* node, const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setData(QVariant::fromValue(reinterpret_cast<quintptr>(node)), kNodeRole);
    if (m_folderIcon.isNull()) m_folderIcon = style()->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16);
    item->setData(m_folderIcon, Qt::DecorationRole);
    // A node that reports itself a last folder gets no placeholder, so its row shows nothing to
    // open. ChildIndex() copes with a subfolder made there later.
    if (!node->IsLastFolder()) AddPlaceholder(item);
    return item;
}

void FolderView::Rebuild()
{
    // The nodes go with the rows: every folder is read anew.
    m_selecting = true;
    // Taking the rows away must not reach SelectionDidChange(), which would select or load a
    // folder in the middle of the rebuild.
    m_model->clear();
    m_selecting = false;
    m_lastSelected = QPersistentModelIndex();
    // The nodes go after the rows, because the rows point at them.
    m_rootNodes.clear();
    // Mounts come and go: the roots are read anew with the tree.
    m_roots = m_rootsSource ? m_rootsSource() : BcGetFolderRoots();
    // The volumes root is no folder itself: it gathers "/" and the mounts.
    auto volumes = std::make_unique<BcFolderNode>(std::string(), 2);
    // Only "/" is given a name of its own, the host's; the other volumes pass an empty one.
    for (const std::string& volume : m_roots.volumes)
        volumes->AddFolder(std::make_unique<BcFolderNode>(volume, 0, volume == "/" ? m_roots.hostName : std::string()));
    auto users = std::make_unique<BcFolderNode>(m_roots.users, 3);
    // A home outside the users' folder is shown by its whole path.
    for (const std::string& home : m_roots.homes) users->AddFolder(std::make_unique<BcFolderNode>(home, 0, home));
    // The order is fixed: SelectChain() takes row 0 for the volumes and row 1 for the users.
    m_rootNodes.push_back(std::move(volumes));
    m_rootNodes.push_back(std::move(users));
    m_model->appendRow(MakeRow(m_rootNodes[0].get(), Text("BrowserFolder/Volumes")));
    m_model->appendRow(MakeRow(m_rootNodes[1].get(), Text("BrowserFolder/Users")));
}

void FolderView::FillChildren(QStandardItem* item)
{
    // Only a row whose single child is the placeholder is filled, so a null item, a filled row or
    // one without children is left alone and repeated calls cost nothing.
    if (!item || item->rowCount() != 1 || !item->child(0)->data(kPlaceholderRole).toBool()) return;
    BcFolderNode* node = reinterpret_cast<BcFolderNode*>(item->data(kNodeRole).value<quintptr>());
    QList<QStandardItem*> rows;
    for (const auto& child : node->Children()) rows.push_back(MakeRow(child.get(), QString::fromStdString(child->DisplayName())));
    // If the node turned out to have no children, the row is now empty and can no longer be
    // opened.
    item->removeRow(0);
    for (QStandardItem* row : rows) item->appendRow(row);
}

BcFolderNode* FolderView::NodeOf(const QModelIndex& index) const
{
    if (!index.isValid()) return nullptr;
    // A placeholder holds no node value, which reads as 0 and so gives null.
    return reinterpret_cast<BcFolderNode*>(m_model->data(index, kNodeRole).value<quintptr>());
}

std::string FolderView::pathOfIndex(const QModelIndex& index) const
{
    const BcFolderNode* node = NodeOf(index);
    // Empty stands for an invalid index and a placeholder, and also for the volumes root, whose
    // node is made with an empty path.
    return node ? node->Path() : std::string();
}

std::string FolderView::selectedPath() const
{
    const QModelIndexList selected = m_outline->selectionModel()->selectedRows();
    return selected.isEmpty() ? std::string() : pathOfIndex(selected.front());
}

int FolderView::rowCount() const
{
    int count = 0;
    // Counts the rows on display, so the number changes as rows are opened and closed. RowIndex(),
    // RowOf() and rowOfPath() number them the same way, from 0.
    for (QModelIndex row = m_model->index(0, 0); row.isValid(); row = m_outline->indexBelow(row)) ++count;
    return count;
}

QModelIndex FolderView::RowIndex(int row) const
{
    QModelIndex index = m_model->index(0, 0);
    for (int i = 0; i < row && index.isValid(); ++i) index = m_outline->indexBelow(index);
    // A number past the end has already run into an invalid index; a negative one never enters the
    // loop and would otherwise give the first row.
    return row < 0 ? QModelIndex() : index;
}

int FolderView::RowOf(const QModelIndex& index) const
{
    if (!index.isValid()) return -1;
    int row = 0;
    for (QModelIndex above = m_outline->indexAbove(index); above.isValid(); above = m_outline->indexAbove(above)) ++row;
    return row;
}

std::string FolderView::pathOfRow(int row) const { return pathOfIndex(RowIndex(row)); }

int FolderView::rowOfPath(const std::string& path) const
{
    int row = 0;
    // Folders inside closed rows are not found. A folder on display under both roots gives the
    // upper row, the one under the volumes.
    for (QModelIndex index = m_model->index(0, 0); index.isValid(); index = m_outline->indexBelow(index), ++row)
        if (pathOfIndex(index) == path) return row;
    return -1;
}

void FolderView::SelectIndex(const QModelIndex& index)
{
    if (!index.isValid()) return;
    // Unless m_selecting is set, a change of selection here runs SelectionDidChange() and loads
    // the folder. Selecting the row already selected sends no signal, so nothing is loaded again.
    m_outline->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_outline->setCurrentIndex(index);
}

QModelIndex FolderView::ChildIndex(const QModelIndex& parent, const std::string& path)
{
    QStandardItem* item = m_model->itemFromIndex(parent);
    BcFolderNode* node = NodeOf(parent);
    if (!item || !node) return {};
    const auto find = [&]() -> QModelIndex {
        // Looks among the direct children only, filling the row first if it still has its
        // placeholder.
        FillChildren(item);
        for (int i = 0; i < item->rowCount(); ++i)
            if (pathOfIndex(item->child(i)->index()) == path) return item->child(i)->index();
        return {};
    };
    if (const QModelIndex found = find(); found.isValid()) return found;
    // Made after its parent was listed: the parent is listed again.
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // folder, and the listing stays as it was.
    if (!std::filesystem::is_directory(path, error)) return {};
    m_selecting = true;
    // The rows leave before the node is read again, since they point at its present children. The
    // selection may lie among them, hence the guard.
    item->removeRows(0, item->rowCount());
    m_selecting = false;
    node->Reread();
    // FillChildren() fills nothing but a row with a placeholder. A folder listed without children
    // has none, so without this line the second search would fail like the first.
    AddPlaceholder(item);
    return find();
}

void FolderView::SelectionDidChange()
{
    // Set while code changes the selection for its own ends, so that no folder is loaded and no
    // selection put back.
    if (m_selecting) return;
    const QModelIndexList selected = m_outline->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        // A click never leaves the tree without a selection.
        if (m_lastSelected.isValid()) {
            m_selecting = true;
            SelectIndex(m_lastSelected);
            m_selecting = false;
        }
        return;
    }
    // A persistent index keeps to its row when rows are added or removed elsewhere, and turns
    // invalid when the row itself goes.
    m_lastSelected = QPersistentModelIndex(selected.front());
    const BcFolderNode* node = NodeOf(selected.front());
    if (!node) return;
    std::string path = node->Path();
    const std::string name = node->DisplayName();
    if (name == "DEVICES" || name == "PLACES") return;
    // The volumes root holds no pictures of its own: the grid empties.
    if (!path.empty() && !IsReadableFolder(path)) {
        // After the warning the folder is treated like the volumes root: the controller gets an
        // empty path and the configuration keeps the former folder.
        PostFolderWarning("Errors/File/FolderAccess", path);
        path.clear();
    }
    // Choosing a folder brings hidden thumbnails back, and the container is told before the folder
    // is set.
    if (m_folders && m_folders->GetHideThumbnails()) {
        m_folders->SetHideThumbnails(false);
        if (m_updateContainer) m_updateContainer();
    }
    if (m_folders) (void)m_folders->SetCurrentFolder(XpStringT<char>(path.c_str()));
    // An empty folder is never remembered.
    if (!path.empty() && BfIsApplicationCreated())
        if (BfConfiguration* configuration = BfGetConfiguration()) configuration->SetCurrentFolder(path.c_str());
}

void FolderView::Collapsed(const QModelIndex& index)
{
    // A selection inside the closed row moves to the row itself.
    for (QModelIndex above = m_lastSelected.isValid() ? m_lastSelected.parent() : QModelIndex(); above.isValid();
         above = above.parent())
        if (above == index) {
            // With /a/b/c selected and /a closed, the walk goes from b up to a and selects it,
            // which also makes it the current folder. Closing a row outside that line changes
            // nothing.
            SelectIndex(index);
            return;
        }
}

void FolderView::expandLastCurrentFolder()
{
    std::string remembered;
    if (BfIsApplicationCreated())
        if (BfConfiguration* configuration = BfGetConfiguration())
            remembered = configuration->GetCurrentFolder().GetBuffer();
    // With no application or configuration the text is empty, and BcFolderToOpen() has to choose
    // without it.
    expandFolder(remembered);
}

bool FolderView::expandFolder(const std::string& wanted)
{
    // From here on the chosen path counts, not the wanted one; the Pictures and home folders are
    // handed over as further choices.
    const std::string path = BcFolderToOpen(wanted, XpGetSpecialFolder(kXpFolderPictures, false).GetBuffer(),
                                            XpGetSpecialFolder(kXpFolderHome, false).GetBuffer(), m_roots);
    // When a row is found, the selection signal sets the current folder and remembers it; the
    // lines below do both by hand for a folder without a row.
    if (SelectChain(BcFolderChain(path, m_roots))) return true;
    // A folder the tree does not list (a hidden one, one under /proc or
    // /run) is browsed all the same, with no row selected.
    if (!m_folders || !IsReadableFolder(path)) return false;
    // Without the guard SelectionDidChange() would see an empty selection and select the former
    // row again.
    m_selecting = true;
    m_outline->selectionModel()->clearSelection();
    m_selecting = false;
    // Forgotten, so that a later empty selection does not bring the former row back.
    m_lastSelected = QPersistentModelIndex();
    (void)m_folders->SetCurrentFolder(XpStringT<char>(path.c_str()));
    if (BfIsApplicationCreated())
        if (BfConfiguration* configuration = BfGetConfiguration()) configuration->SetCurrentFolder(path.c_str());
    return true;
}

bool FolderView::SelectChain(const std::vector<std::string>& chain)
{
    // The chain runs from the wanted folder up to its anchor, for example /home/u/pics, /home/u,
    // /home.
    if (chain.empty()) return false;
    // The anchor is the users root itself, a home under it, or a volume.
    const std::string& anchor = chain.back();
    const QModelIndex users = m_model->index(1, 0);
    QModelIndex current = users;
    // When the anchor is the users root, its row is already in hand; otherwise the anchor is
    // looked up one level below its root.
    if (anchor != m_roots.users) {
        const bool home = std::find(m_roots.homes.begin(), m_roots.homes.end(), anchor) != m_roots.homes.end();
        const QModelIndex root = home ? users : m_model->index(0, 0);
        m_outline->expand(root);
        current = ChildIndex(root, anchor);
        if (!current.isValid()) return false;
    }
    // Walks down from the entry before the anchor: of three entries it takes number 1, then 0. The
    // test comes before the decrement, so the unsigned counter ends the loop at 0, and a chain of
    // one entry skips it.
    for (size_t level = chain.size() - 1; level-- > 0;) {
        const QModelIndex next = ChildIndex(current, chain[level]);
        if (!next.isValid()) return false;
        // A row is opened only once the next level was found in it.
        m_outline->expand(current);
        current = next;
    }
    // Only the last folder is selected, so those passed on the way are not loaded.
    SelectIndex(current);
    m_outline->scrollTo(current);
    return true;
}

void FolderView::refreshFolder()
{
    // Mount events come in bursts: one rebuild after the last.
    m_refreshTimer->Start(kRefreshDelayMs);
}

void FolderView::mountsChanged()
{
    // Set ahead of the delayed rebuild, which ends by opening the remembered folder, possibly the
    // one already current.
    if (m_folders) m_folders->SetForceRefresh(true);
    refreshFolder();
}

void FolderView::receiveKeyDown(int32_t code)
{
    if (KitIsModalUp()) return;
    // With nothing selected the row is -1, and neither step below applies.
    const int row = RowOf(m_lastSelected.isValid() ? QModelIndex(m_lastSelected) : QModelIndex());
    int target = -1;
    switch (code) {
    case 274:
        if (m_folders) m_folders->SetForceRefresh(true);
        refreshFolder();
        return;
    case 269:
        // The steps stop at the ends: with five visible rows, row 4 has no next and row 0 no
        // previous.
        if (row >= 0 && row < rowCount() - 1) target = row + 1;
        break;
    case 268:
        if (row > 0) target = row - 1;
        break;
    default:
        return;
    }
    if (target < 0) return;
    const QModelIndex index = RowIndex(target);
    // This loads the folder as a click would.
    SelectIndex(index);
    m_outline->scrollTo(index);
}

void FolderView::WatchMounts()
{
    // The kernel marks the mount table readable-with-priority when it changes.
    m_mountsFile = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the mount table the tree still works, but mount changes no longer refresh it by
    // themselves.
    if (m_mountsFile < 0) return;
    m_mounts = new QSocketNotifier(m_mountsFile, QSocketNotifier::Exception, this);
    QObject::connect(m_mounts, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        (void)lseek(m_mountsFile, 0, SEEK_SET);
        // The text is read to its end and dropped; Rebuild() asks for the roots itself.
        while (read(m_mountsFile, buffer, sizeof buffer) > 0) {
        }
        mountsChanged();
    });
}

bool FolderView::validateDrop(const std::vector<std::string>& paths, bool fromGrid)
{
    // Cleared first, so that after a refused drag dragMoveEvent() finds no files and refuses as
    // well.
    m_acceptFiles.clear();
    m_acceptItems.clear();
    if (!fromGrid || paths.empty()) return false;
    const BcItemRefList selected = m_browser ? m_browser->GetSelectedItems() : BcItemRefList();
    for (const std::string& path : paths) {
        const int32_t type = BfDocumentManager::GetFileType(XpStringT<char>(path.c_str()));
        // Only the file types 1 to 3 can be dropped.
        if (type < 1 || type > 3) continue;
        // Each file goes with the selected item of the same path.
        for (const XpWeakPtr<BcThumbnailItem>& weak : selected)
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); item && path == item->GetPath().GetBuffer()) {
                // The two lists grow together, so equal positions belong to the same file. A path
                // without a live selected item is left out: three paths with one unselected give
                // two entries.
                m_acceptFiles.push_back(path);
                m_acceptItems.push_back(weak);
                break;
            }
    }
    return !m_acceptFiles.empty();
}

bool FolderView::acceptDrop(const std::string& target, bool copy)
{
    const std::string current = m_folders ? std::string(m_folders->GetCurrentFolder().GetBuffer()) : std::string();
    // No target means a drop beside the rows or on the volumes root; the files' own folder is
    // refused in the same way.
    if (target.empty() || BcIsSameFolder(target, current)) {
        const BcItemRefList selected = m_browser ? m_browser->GetSelectedItems() : BcItemRefList();
        // The warning names the file only when exactly one is selected; otherwise the name stays
        // empty.
        const XpSharedPtr<BcThumbnailItem> only = selected.size() == 1 ? selected.front().lock() : XpSharedPtr<BcThumbnailItem>();
        PostFolderWarning(selected.size() == 1 ? "Errors/File/CopyAFile" : "Errors/File/CopyFiles",
                          only ? std::string(only->GetDisplayName().GetBuffer()) : std::string());
        return false;
    }
    // While the dialog of an earlier run exists, a new drop starts nothing. True therefore means
    // that the target was not refused, not that files are on their way.
    if (!m_pMoveFiles || m_acceptFiles.empty() || m_moveProgress) return true;
    bcMoveFileParameters parameters;
    for (const std::string& file : m_acceptFiles) parameters.files.emplace_back(file.c_str());
    parameters.items = m_acceptItems;
    parameters.target = XpStringT<char>(target.c_str());
    // The dialog listens before the files start to go, so that it sees every
    // file and the end even of a run that is over at once.
    m_moveProgress = ProgressDialogController::CreateWindow();
    if (m_moveProgress) {
        m_moveProgress->Initialize();
        m_moveProgress->SetCommandType(bfNotificationMoveCopyFiles);
        // The loop count is the number of files, matching the pattern below with its one
        // notification for each file moved.
        m_moveProgress->SetLoopCount(int32_t(parameters.files.size()));
        const BfViewProgress::ProgressPattern pattern{bfNotificationMoveCopyFiles, bfNotificationFileMoved, 1.0};
        m_moveProgress->SetProgressPattern(&pattern, 1);
        if (copy) {
            m_moveProgress->SetCopyFilesMode(true);
            m_moveProgress->StartCopyFiles();
        } else {
            m_moveProgress->SetMoveFilesMode(true);
            m_moveProgress->StartMoveFiles();
        }
    }
    const int32_t started = copy ? m_pMoveFiles->StartCopyFiles(parameters) : m_pMoveFiles->StartMoveFiles(parameters);
    if (started != 0) {
        // The run did not start, so the dialog goes at once; left in place it would block later
        // drops.
        m_moveProgress.reset();
        return true;
    }
    // Only a move takes items out of the grid. Setting this after the start is early enough,
    // because OnMoveEnded() is posted to the main thread, which is still busy here.
    if (!copy) m_moving = true;
    // Shown once the drop has returned: a modal run inside the drop would
    // hold up the drag that delivered it.
    if (m_moveProgress)
        KitPostToMainThread(QPointer<QObject>(this), [this] {
            // A short run may have ended before this call, and then no modal loop is entered. The
            // reset afterwards lets the next drop start.
            if (!m_moveProgress) return;
            if (!m_moveProgress->IsEnded()) (void)KitRunModal(m_moveProgress->Window());
            m_moveProgress.reset();
        });
    return true;
}

void FolderView::OnMoveEnded()
{
    // The end of a copy stops here, as does one that arrives after releaseBrowser().
    if (!m_moving || !m_pMoveFiles) return;
    m_moving = false;
    // The job is asked which items it moved; the list accepted at the drop is not taken for it.
    const BcItemRefList moved = m_pMoveFiles->GetMovedItems();
    if (m_browser) m_browser->RemoveMovedItems(static_cast<int32_t>(moved.size()), moved);
    // Scrolled after the removal, when the remaining items have their new places.
    if (m_scrollToCurrentItem) m_scrollToCurrentItem();
}
