#pragma once
// The edit window's file-tab strip: one tab per open picture in the order the
// pictures were opened. The tab drawn selected is always the one of the
// picture the edit window shows: the strip asks for that picture (the shown
// hook) and keeps no selection of its own, so that no read, question or
// refusal can leave a tab selected over another tab's picture. It adds,
// selects and closes tabs for the document and the window controller (asking
// about unsaved changes before a tab closes, and writing the edits back under
// the progress dialog when the user agrees), scrolls when more tabs are open
// than fit, and slides the tabs to their new places on the kit clock. Beside
// it: the four scroll buttons and the list button that pops up a menu of
// every open file (BmTabBar holds them all). Main thread.
//
//   BmTabBar bar(parent);
//   bar.Strip()->SetHooks({read, redraw, changeViewMode, needCache, shown});
//   bar.Strip()->AddTab(summary);   // once the document manager holds it

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/core/BmTabStrip.h"

class BmTabSlipView;
class KitTimer;
class QMenu;

class BmTabView final : public QWidget, public IBmTabStrip {
public:
    struct Hooks {
        // Opens a file as the edit window's document; false on failure.
        std::function<bool(const QString& path)> read;
        // After a tab's file was read: the edit content redraws.
        std::function<void()> redraw;
        // The last tab closed: the window returns to this browser mode.
        std::function<void(int32_t mode)> changeViewMode;
        // Whether the main image view shows a cached picture now (no
        // snapshot is taken of it when the user leaves the tab).
        std::function<bool()> needCache;
        // The path of the picture the edit window shows now; empty when it
        // shows none. Its tab is the selected one.
        std::function<QString()> shown;
    };

    explicit BmTabView(QWidget* parent = nullptr);
    ~BmTabView() override;

    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The scroll buttons whose enabling the strip keeps (the pair on the
    // left reveals tabs on the right).
    void SetButtons(QAbstractButton* leftHome, QAbstractButton* left, QAbstractButton* right,
                    QAbstractButton* rightHome);

    // --- what the document and the window controller use
    void AddTab(const XpSharedPtr<BfDocSummary>& summary) override;
    bool ChangeSelectionByPath(const XpStringT<char>& path, bool reading) override;
    void ChangeSelectionByIndex(int index, bool readFile) override;
    void ShowSelectedTab() override;
    int GetSelectionByIndex() const override;
    int GetTabCount() const override { return static_cast<int>(m_tabs.size()); }
    void DeleteTabForCurrentDoc() override;
    void DeleteTabForPath(const XpStringT<char>& path, unsigned index) override;
    void SetSlipNeedsDisplay(const XpSharedPtr<BfDocSummary>& summary) override;
    void ReloadThumbnail(const XpStringT<char>& oldPath, const XpSharedPtr<BfDocSummary>& summary) override;

    // Closes one tab, asking about unsaved changes first (Yes writes the
    // edits back, No drops them, Cancel or a failed write keeps the tab).
    void DeleteTab(BmTabSlipView* tab, bool rearrange);
    // Called by a tab that the user selects: its file is read when asked,
    // and the selection shows whatever picture is in view afterwards.
    void ChangeSelection(BmTabSlipView* tab, bool readFile);
    // Whether the tab is the picture in view's.
    bool IsShown(const BmTabSlipView* tab) const;
    // The tabs redraw as selected or not: the picture in view changed.
    void ShowSelection();
    BmTabSlipView* GetTabByIndex(int index) const;
    BmTabSlipView* GetTabByPath(const XpStringT<char>& path) const;
    int IndexOf(const BmTabSlipView* tab) const;
    void NextImage();
    void PrevImage();
    void setAvoidChangeMode(bool avoid) { m_bAvoidChangeMode = avoid; }
    // Moves the top index so that the selected tab shows; new minus old.
    int ChangeTopIndexToShowSelection();
    // Lays the tabs out (sliding them over 0.2 s on the kit clock).
    void RearrangeTabs(bool wholeRow, int topIndexDifference);

    // The scroll actions.
    void slideLeft();
    void slideRight();
    void slideLeftEnd();
    void slideRightEnd();

    // The list of every open file, the selected one checked; each item
    // selects its tab.
    QMenu* MakeListMenu(QWidget* parent);
    void ExecuteSelect(int index);

    int TopIndex() const { return m_topIndex; }
    int ShowNumber() const { return m_showNumber; }
    bool HiddenInLeft() const { return m_HiddenInLeft; }
    bool HiddenInRight() const { return m_HiddenInRight; }
    bool IsSliding() const;
    bool NeedsCache() const { return m_hooks.needCache && m_hooks.needCache(); }
    // Ends a slide at once (its tabs at their places).
    void FinishSlide();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slide {
        QWidget* tab;
        QRect from;
        QRect to;
    };
    bool ReadTab(BmTabSlipView* tab);
    // What closing a tab does once its picture is dealt with: the tab goes,
    // the strip keeps the picture in view on screen, and the last tab takes
    // the window back to the browser.
    void RemoveClosedTab(BmTabSlipView* tab, bool rearrange);
    void RemoveTab(BmTabSlipView* tab);
    void EnableButtons();
    void StepSlide();
    int Capacity() const;

    Hooks m_hooks;
    std::vector<BmTabSlipView*> m_tabs;
    QAbstractButton* m_leftHomeButton = nullptr;
    QAbstractButton* m_leftButton = nullptr;
    QAbstractButton* m_rightButton = nullptr;
    QAbstractButton* m_rightHomeButton = nullptr;
    int m_tabsOnScreen = 0;
    int m_showNumber = 0;
    int m_topIndex = 0;
    bool m_HiddenInLeft = false;
    bool m_HiddenInRight = false;
    bool m_bAvoidChangeMode = false;
    std::vector<Slide> m_slides;
    int64_t m_slideStart = 0;
    std::unique_ptr<KitTimer> m_slideTimer;
};

// The button that pops up the list of open files.
class BmTabSelectView final : public QWidget {
public:
    BmTabSelectView(BmTabView* strip, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    BmTabView* m_tabView;
};

// The strip with its buttons, left to right: the scroll buttons that reveal
// tabs on the left, the strip, the scroll buttons that reveal tabs on the
// right, the list button. 44 high.
class BmTabBar final : public QWidget {
public:
    explicit BmTabBar(QWidget* parent = nullptr);
    BmTabView* Strip() const { return m_strip; }
    QAbstractButton* LeftButton() const { return m_left; }
    QAbstractButton* RightButton() const { return m_right; }
    QAbstractButton* LeftHomeButton() const { return m_leftHome; }
    QAbstractButton* RightHomeButton() const { return m_rightHome; }
    BmTabSelectView* SelectView() const { return m_select; }

private:
    BmTabView* m_strip;
    QAbstractButton* m_left;
    QAbstractButton* m_right;
    QAbstractButton* m_leftHome;
    QAbstractButton* m_rightHome;
    BmTabSelectView* m_select;
};
