#pragma once
// The edit side bar: a frame (BmSidePanelView) around a vertical split view
// (BmMainSplitView) whose upper pane is the palette stack in its scroll view
// (BmEditScrollView with the flat scroller BmScroller) and whose lower pane
// is the version panel. The version panel is exactly 25 points high while
// its palette is collapsed (the divider cannot move) and at least 200 while
// it is expanded; resizing the window changes only the stack's pane.
// Main thread.

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QWidget>

#include "ui/edit/versions/BmVersionRules.h"

class BmEditPanelView;
class BmVersionPanelView;

class BmMainSplitView : public QSplitter {
public:
    explicit BmMainSplitView(QWidget* parent = nullptr);

    // Pane 0 the stack's scroll view, pane 1 the version panel.
    void SetPanes(QWidget* stackPane, BmVersionPanelView* versionPanel);
    // Follows the version panel from now on. Once.
    void Initialize();
    // The version palette is collapsed (true also without a frame).
    bool isVersionClose() const;
    // Gives the version panel its height for the palette's state and fixes
    // the divider's limits.
    void UpdateVersionPane();

protected:
    QSplitterHandle* createHandle() override;

private:
    QWidget* m_stackPane = nullptr;
    BmVersionPanelView* m_versionPanel = nullptr;
};

// The palette stack's scroll view, with the flat scroller. The stack lays
// itself out again whenever the visible area changes size.
class BmEditScrollView : public QScrollArea {
public:
    explicit BmEditScrollView(QWidget* parent = nullptr);
};

// A flat scroll bar: its slot is filled with one light colour; no arrows and
// no knob are drawn.
class BmScroller : public QScrollBar {
public:
    explicit BmScroller(QWidget* parent = nullptr);
    static QColor SlotColour();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The side bar's frame: four nested lines along its left and right edges.
class BmSidePanelView : public QWidget {
public:
    explicit BmSidePanelView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The pieces of the edit side bar as the window builds them.
struct BmEditSideBar {
    BmSidePanelView* side = nullptr;
    BmMainSplitView* split = nullptr;
    BmEditScrollView* scroll = nullptr;
    BmEditPanelView* stack = nullptr;
    BmVersionPanelView* versions = nullptr;
};
// Builds the side bar (object names "sidePanelView", "editPanelView",
// "versionPanelView", "sideSplitView") under the parent.
BmEditSideBar BmBuildEditSideBar(QWidget* parent);
