#pragma once
// The frame of a palette in the side bar and the palette's floating window.
//
// A frame (BmWidgetView) draws a title bar with a collapse toggle and a float
// button above a box that holds the palette while the frame is docked and
// expanded. A single click on the title bar collapses or expands after
// 0.4 s on the kit clock unless a second click follows; a double click floats
// or docks without collapsing. Floating moves the palette into the frame's
// window (BmWidgetWindow), leaves a collapsed 25-point frame with a disabled
// toggle, and docking ends collapsed. After every change of size the frame
// asks its container (the stack or the version panel) to lay out again.
//
// A floating window is frameless with a drawn title bar and a close button
// that docks the palette. It first appears beside the stack; afterwards it
// keeps the place it was left at, which is remembered in the preferences
// under its autosave name. Main thread.

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>

#include "ui/edit/BmFloatingButtons.h"

class BmWidgetWindow;
class KitTimer;
class QMenu;
class QToolButton;

// What holds frames: lays them out again after a frame changed its size, and
// says where the edit window's side bar is (0 right, 1 left, 2 hidden).
class BmPaletteContainer {
public:
    virtual ~BmPaletteContainer() = default;
    virtual void ResizeFrames() = 0;
    virtual int WindowType() const { return 0; }
};

// Context-menu tags of a frame.
enum : int { kBmPaletteMenuExpandShrink = 206, kBmPaletteMenuFloat = 207 };

class BmWidgetView : public QWidget, public BmFloatingPanelHost {
public:
    // A frame of the given size, collapsed; its window is made with it and
    // remembers its place under the autosave name (none: empty).
    BmWidgetView(const QSize& size, const QString& autosaveName, QWidget* parent = nullptr);
    ~BmWidgetView() override;

    // Takes the palette (shown in the box once expanded; owned from now on),
    // and gives the box its size.
    void setViewFromXib(QWidget* palette);
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // The palette while docked and expanded; else null.
    QWidget* getView() const;
    QWidget* palette() const { return m_myView; }

    // Collapses or expands: a button sender (the toggle, which has just
    // flipped) gives its state, anything else the opposite of the toggle's.
    // Nothing while floating.
    void closePanel(QObject* sender);
    // Floats a docked palette or docks a floating one; the window's close
    // button always docks.
    void FloatPanel(QWidget* sender) override;
    void floatPanel(QObject* sender);

    void collapse(bool collapse);
    void changeHeight(int delta);
    void setCloseState(bool expanded);
    void setFloatState(bool floating);
    bool isClose() const { return m_isClosed; }
    bool isFloat() const { return m_isFloating; }
    BmWidgetWindow* floatingWindow() const { return m_floatingWindow.get(); }
    QToolButton* closeToggle() const { return m_toggleClose; }
    BmFloatingUpButton* floatButton() const { return m_toggleFloat; }
    QRect startRect() const { return m_startRect; }

    // Ends docked and collapsed, its window to be placed beside the stack
    // again.
    void resetPalette();
    // Only while floating: hides the window, or shows it unless it is shown.
    void setHiddenIfFloating(bool hidden);
    // Fills a given rectangle's height (the version panel): only when
    // expanded and docked.
    void strecth(const QRect& rect);
    // 310 wide with the float button at 290 (true), else 296 and 273.
    void setFloatingButton(bool scrollerHidden);
    void setWindowAlpha(double alpha);

    // The context menu as a click shows it: built anew each time.
    std::unique_ptr<QMenu> menuForEvent();
    // Whether a single click's action is pending.
    bool clickPending() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void titleBarPress(bool second);
    void placeControls();
    void lockPalette(bool locked);
    void askContainerToResize();

    QWidget* m_box = nullptr;
    QToolButton* m_toggleClose = nullptr;
    BmFloatingUpButton* m_toggleFloat = nullptr;
    std::unique_ptr<BmWidgetWindow> m_floatingWindow;
    QPointer<QWidget> m_myView;
    QString m_title;
    QRect m_startRect;
    QRect m_oldRect;
    bool m_isClosed = false;
    bool m_isFloating = false;
    bool m_streched = false;
    std::unique_ptr<KitTimer> m_clickTimer;
};

class BmWidgetWindow : public QWidget, public BmFloatingPanelHost {
public:
    // A frameless floating window for the frame's palette. The autosave name
    // (may be empty) keys where the window was left.
    BmWidgetWindow(BmWidgetView* frame, const QString& autosaveName);
    ~BmWidgetWindow() override;

    // The palette the window will take (setView) and give up (removeView).
    void tellView(QWidget* palette) { m_myView = palette; }
    void setView();
    void removeView();
    void FloatPanel(QWidget* sender) override;
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    void changeAlphaValue(double alpha) { setWindowOpacity(alpha); }
    // Grows (or shrinks) downwards by delta, the top edge kept, as the
    // palette inside grows.
    void changeHeight(int delta) { resize(width(), height() + delta); }
    BmFloatingDownButton* closeButton() const { return m_closeButton; }
    QString autosaveName() const { return m_autosaveName; }

    // Beside the frame, by the side bar's side.
    void setAppropriatePosition();
    // The first time only (the placement flag is not set): beside the frame;
    // afterwards where the window was left.
    void setAppropriatePositionIfNeeded();
    // Beside the frame, and forgets the placement flag.
    void clearAutosaveData();
    // The preference key of the placement flag.
    QString placementKey() const;
    // Floating palettes disappear while the application is inactive and
    // come back when it is active again (only those this hid).
    void applicationActiveChanged(bool active);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void saveFrame() const;
    bool restoreFrame();

    BmWidgetView* const m_embeddedWidget;
    const QString m_autosaveName;
    QPointer<QWidget> m_myView;
    BmFloatingDownButton* m_closeButton = nullptr;
    QString m_title;
    QPoint m_initialLocation;
    bool m_dragging = false;
    bool m_hiddenWhileInactive = false;
};
