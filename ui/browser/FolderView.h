#pragma once
// The folder pane of the browser window: a tool strip with a reload button
// over the folder tree. The tree shows two roots (the mounted volumes and
// the users' folders), opens folders level by level, makes the selected
// folder the browser's current folder, follows mounts and unmounts, re-opens
// the last folder at start and after a refresh, refreshes the shown folder
// when a picture file appears in it, and takes image files dragged out of
// the thumbnail grid as a move (or a copy with Shift held) into the folder
// under the pointer. The folder arithmetic is BcFolderTree's.
// Main thread.

#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/folder/BcFolderTree.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "ui/core/ToolbarButton.h"

class BcFolderViewController;
class BcMoveFiles;
class BrowserFolderWatcher;
class KitPlug;
class KitTimer;
class QMenu;
class QSocketNotifier;
class QStandardItem;
class QStandardItemModel;

// The reload button: back to its normal image when the pointer leaves it.
class FolderToolButton : public ToolbarButton {
public:
    using ToolbarButton::ToolbarButton;

protected:
    void leaveEvent(QEvent* event) override;
};

class FolderToolsView : public QWidget {
public:
    static constexpr int kHeight = 24;
    explicit FolderToolsView(QWidget* parent = nullptr);
    FolderToolButton* reloadButton() const { return m_reloadBtn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    FolderToolButton* m_reloadBtn;
};

// The outline: a press over no row changes nothing, keys reach the tree only
// through the container, a double click opens or closes a row, and the
// context menu (its open item) works on the row it was asked over.
class BcOutlineView : public QTreeView {
public:
    explicit BcOutlineView(QWidget* parent = nullptr);
    QMenu* contextMenu() const { return m_contextMenu; }
    int clickedItemIndex() const { return m_clickedItemIndex; }
    // The menu's open command: expands the row the menu was asked over.
    void expandSelectedItem();
    std::function<void(const QModelIndex& index)> onDoubleClick;
    std::function<bool(const QModelIndex& index)> shouldCollapse;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* m_contextMenu;
    int m_clickedItemIndex = -1;
};

class ProgressDialogController;

class FolderView : public QWidget {
public:
    // `browser` and `folders` not owned (null: the tree only shows folders).
    FolderView(CBcThumbnailBrowser* browser, BcFolderViewController* folders, QWidget* parent = nullptr);
    ~FolderView() override;

    BcOutlineView* outline() const { return m_outline; }
    // The roots the tree shows from now on, instead of the machine's (tests
    // point them elsewhere); rebuilds it.
    void setRoots(const BcFolderRoots& roots);
    const BcFolderRoots& roots() const { return m_roots; }
    // The folder tree opened where the configuration's current folder is.
    void expandLastCurrentFolder();
    // Opens the tree at the folder and selects it (which loads it); a
    // missing folder falls back to the Pictures folder, then the home. A
    // folder the tree does not list is browsed without a selected row.
    // False when nothing could be browsed.
    bool expandFolder(const std::string& path);
    // Rebuilds the tree from scratch 300 ms from now and re-opens the
    // current folder (a mount change, the reload key).
    void refreshFolder();
    // The mount table changed: the tree is rebuilt (refreshFolder) and the
    // browsed folder read anew even when its path stays, so that a card
    // unmounted under a mount folder that remains shows what is left there.
    void mountsChanged();
    // 274 reload; 268/269 the previous / next row. Nothing while a modal window is up.
    void receiveKeyDown(int32_t code);
    // The container's relayout after the strip came back.
    void setUpdateContainer(std::function<void()> update) { m_updateContainer = std::move(update); }
    // After a move: the grid scrolls to its current item.
    void setScrollToCurrentItem(std::function<void()> scroll) { m_scrollToCurrentItem = std::move(scroll); }
    // Lets go of the browser (before it goes); a move under way is waited for.
    void releaseBrowser();

    // The path of the selected row; empty when none.
    std::string selectedPath() const;
    // Rows count from the top as they are visible, opened folders' rows included.
    std::string pathOfRow(int row) const;
    std::string pathOfIndex(const QModelIndex& index) const;
    int rowOfPath(const std::string& path) const;
    int rowCount() const;

    // Drops as the outline hands them on: the paths a drag carries, from the
    // grid or not; then the drop onto `target` (empty: beside the roots),
    // copying when Shift is held.
    bool validateDrop(const std::vector<std::string>& paths, bool fromGrid);
    bool acceptDrop(const std::string& target, bool copy);
    const std::vector<std::string>& acceptedFiles() const { return m_acceptFiles; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Outline;
    class MoveWatcher;
    void Rebuild();
    QStandardItem* MakeRow(BcFolderNode* node, const QString& text);
    // Replaces the row's placeholder by its folders.
    void FillChildren(QStandardItem* item);
    BcFolderNode* NodeOf(const QModelIndex& index) const;
    QModelIndex RowIndex(int row) const;
    int RowOf(const QModelIndex& index) const;
    QModelIndex ChildIndex(const QModelIndex& parent, const std::string& path);
    // Opens the rows of the chain from its anchor down and selects the last.
    bool SelectChain(const std::vector<std::string>& chain);
    void SelectIndex(const QModelIndex& index);
    void SelectionDidChange();
    void Collapsed(const QModelIndex& index);
    void WatchMounts();
    void OnMoveEnded();

    CBcThumbnailBrowser* m_browser;
    BcFolderViewController* m_folders;
    BcOutlineView* m_outline;
    QStandardItemModel* m_model;
    std::function<BcFolderRoots()> m_rootsSource;  // empty: the machine's
    BcFolderRoots m_roots;
    std::vector<std::unique_ptr<BcFolderNode>> m_rootNodes;  // volumes, users
    QPersistentModelIndex m_lastSelected;
    std::vector<std::string> m_acceptFiles;
    BcItemRefList m_acceptItems;
    BcMoveFiles* m_pMoveFiles = nullptr;  // released through the notification manager
    std::unique_ptr<MoveWatcher> m_moveWatcher;
    bool m_moving = false;
    // The dialog a drop's move or copy runs under; it goes when the run ends.
    std::unique_ptr<ProgressDialogController> m_moveProgress;
    std::unique_ptr<KitTimer> m_refreshTimer;
    // Every row shows the style's folder icon: drawn once, not read from the
    // style's picture file again for each row of a rebuilt tree.
    QPixmap m_folderIcon;
    // Pictures written into the shown folder show without the refresh key.
    std::unique_ptr<BrowserFolderWatcher> m_folderWatcher;
    QSocketNotifier* m_mounts = nullptr;
    int m_mountsFile = -1;
    bool m_selecting = false;
    std::function<void()> m_updateContainer;
    std::function<void()> m_scrollToCurrentItem;
};
