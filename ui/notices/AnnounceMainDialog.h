#pragma once
// The notice window: the delivered notices as a scrolling list of rows,
// newest first, whose read and deleted states the user sets and the window
// keeps in "TAVSetting.xml" when it closes. Its controller, made once per run
// of the program by the main window, registers the list's holder with the
// second-generation thread manager and starts the notice service; it answers
// the counts the toolbar's notice item shows. Main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "services/notices/BfAnnounceList.h"
#include "ui/notices/AnnounceItemView.h"

class BfAnnounceDataHolder;
class BfThreadManagerFor60;
class KitPlug;
class QScrollArea;

// The list filling the window: a scroll area (20 below the window's top)
// whose document holds the rows stacked from the top without gaps.
class AnnounceListView : public QWidget, public AnnounceItemViewDelegate {
public:
    explicit AnnounceListView(const QSize& size, QWidget* parent = nullptr);

    void addResponseItem(const BfAnnounceRecord& item);
    void removeAllRows();
    void removeAnnounceItemView(AnnounceItemView* row) override;
    QRect getListViewFrame() const override { return geometry(); }
    void itemStateChanged(AnnounceItemView* row) override;

    std::vector<AnnounceItemView*> rows() const;
    // The rows' heights added up.
    int rowsHeight() const;
    QScrollArea* listView() const { return m_listView; }
    QWidget* documentView() const { return m_document; }

    // The window's answers to a row's changes.
    std::function<void(AnnounceItemView* row)> onStateChanged;
    std::function<void(AnnounceItemView* row)> onOneDeleted;
    std::function<void()> onAllDeleted;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restack();

    QScrollArea* m_listView;
    QWidget* m_document;
    std::vector<AnnounceItemView*> m_rows;
};

class AnnounceMainDialog {
public:
    // Registers its holder with the manager (may be null) for the notice
    // command. `statePath`: "TAVSetting.xml".
    AnnounceMainDialog(BfThreadManagerFor60* manager, const XpStringT<char>& statePath);
    // With the application's manager and the state file in the program's data
    // folder. The notice service is started once the questionnaire prompt's
    // holder is registered too (AnnounceController), so that neither misses
    // a quick delivery.
    static std::unique_ptr<AnnounceMainDialog> Create();
    // Closes the window (writing its states), unregisters and deletes the holder.
    ~AnnounceMainDialog();
    AnnounceMainDialog(const AnnounceMainDialog&) = delete;
    AnnounceMainDialog& operator=(const AnnounceMainDialog&) = delete;

    // -1 until the notice service delivered.
    int32_t getUndeleteItemsCount() const { return m_list.GetUndeleteItemsCount(); }
    int32_t getUnreadItemsCount() const { return m_list.GetUnreadItemsCount(); }
    bool isShown() const { return m_isShown; }
    bool isCompleted() const { return m_list.IsCompleted(); }

    // What the main window does on the toolbar's notice item when the window
    // is not shown: loads the window, centres it on `over`'s frame, shows the
    // notices and counts the click. The window is application-modal; it does
    // not nest an event loop.
    void Open(QWidget* over);

    void resouresLoad();
    void centerWindow(const QRect& frame);
    void dialogNeedShow(bool show);
    // The refresh: while shown the states are read again and the rows rebuilt.
    void UpdateUI();
    QDialog* mainWindow() const { return m_mainWindow; }
    AnnounceListView* listView() const { return m_listView; }
    BfAnnounceList& List() { return m_list; }

private:
    void showResponseInWindow();
    void checkWindowFrame();
    void windowWillClose();

    BfThreadManagerFor60* const m_manager;
    BfAnnounceList m_list;
    std::unique_ptr<BfAnnounceDataHolder> m_dataHolder;
    QObject m_anchor;
    std::unique_ptr<KitPlug> m_plug;
    QPointer<QDialog> m_mainWindow;
    AnnounceListView* m_listView = nullptr;
    bool m_isShown = false;
};
