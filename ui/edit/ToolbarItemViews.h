#pragma once
// The views the main window's toolbar items are made of besides the plain
// image buttons: the drop-down arrows beside Undo, Redo and Save that pop up
// the undo steps, the redo steps or Save / Save As; the button with an icon
// and a caption that switches between browsing and editing or starts the raw
// export; the two layout buttons of the browser; the information and palette
// buttons. Every button in them is a ToolbarButton, whose click goes to the
// window controller's toolbar dispatch by its tag. Their enabling is decided
// by the toolbar's validation and pushed in. Main thread.

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "ui/core/ToolbarButton.h"

class BfCommandHistory;
class QAction;
class QMenu;

// How the drop-down menus reach their commands: the action name, the tag and
// the menu item that asked (the window controller's command chain).
using ToolbarPerform = std::function<void(const char* action, int tag, QObject* sender)>;

// One entry of an undo or redo list: its menu tag (the number of steps), the
// code of the command and its title.
struct ToolbarHistoryEntry {
    int tag = 0;
    int code = 0;
    QString title;
};
// The undo (or redo) stack from its top: tags 1…n; a gesture still in
// progress is listed under the code of the command it wraps. Depths that
// hold no command are left out. Empty without a history.
std::vector<ToolbarHistoryEntry> ToolbarHistoryList(const BfCommandHistory* history, bool redo);
// The title of a command code: the "Commands" text of code − 10000, else the
// group's general one.
QString ToolbarCommandTitle(int code);

// The arrow beside Undo (kind Undo), Redo (Redo) or Save (Save): a press pops
// up a menu built anew from the current document.
class ToolbarDropDownView : public QWidget {
public:
    enum Kind { Undo, Redo, Save };
    ToolbarDropDownView(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setPerform(ToolbarPerform perform) { m_perform = std::move(perform); }
    // Stores whether the arrow is enabled; redraws only when that changed.
    void validate(bool enable);
    bool isEnable() const { return m_enable; }
    // The menu a press shows (owned by the caller): the undo or redo steps,
    // or Save (enabled when the document has unsaved changes) and Save As.
    // Empty without a current document.
    QMenu* buildMenu();
    // The menu shown by the last press; null once it closed.
    QMenu* shownMenu() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void execute(QAction* item);

    const Kind m_kind;
    bool m_enable = false;
    QString m_imageYes;
    QString m_imageNo;
    ToolbarPerform m_perform;
    QMenu* m_shown = nullptr;
};

// The icon-and-caption button: mode 0 switches between browsing and editing,
// mode 1 starts the raw export (ToolbarIconStringBatchView).
class ToolbarIconStringView : public QWidget {
public:
    explicit ToolbarIconStringView(QWidget* parent = nullptr);

    // The tag of its button.
    void setTag(int tag);
    int getTag() const;
    void SetButtonEnable(bool enable);
    bool IsEnable() const { return m_bIsEnable; }
    int buttonMode() const { return m_toolbarButtonMode; }
    // Image, caption and frame for the view mode in force; then the button
    // takes them.
    void MakeContentSelf();
    void DrawButton();
    ToolbarButton* button() const { return m_button; }
    const QString& title() const { return m_title; }
    const QString& image() const { return m_image; }

protected:
    void SetImage();
    void SetTitle();
    void UpdateRectSelf();
    void resizeEvent(QResizeEvent* event) override;

    ToolbarButton* m_button;
    QString m_image;
    QString m_title;
    QRect m_imageRect{0, 0, 32, 32};
    int m_stringLength = 0;
    bool m_bIsEnable = false;
    int m_toolbarButtonMode = 0;
    int m_tag = 0;
};

class ToolbarIconStringBatchView : public ToolbarIconStringView {
public:
    explicit ToolbarIconStringBatchView(QWidget* parent = nullptr);
};

// The browser's layout buttons: identity 1 preview (tag 9033), 2 full
// thumbnails (tag 9032). The state shows as the button's border.
class ToolbarMultiState : public QWidget {
public:
    ToolbarMultiState(int id, QWidget* parent = nullptr);

    void setId(int id) { m_objectId = id; }
    int getId() const { return m_objectId; }
    void setState(int state);
    bool state() const { return m_objectState; }
    // The button's own change: the main window leaves the other layout.
    void changeState(int viewMode, const std::function<void(int mode)>& changeViewMode);
    ToolbarButton* button() const { return m_btnState; }

private:
    ToolbarButton* m_btnState;
    int m_objectId;
    bool m_objectState = false;
};

// The information (tag 704) and palettes (tag 716) buttons. The state shows
// as the border: the information palette shown, or the palettes not hidden.
class ToolbarPaletteButtonView : public QWidget {
public:
    enum Kind { Information, Palettes };
    ToolbarPaletteButtonView(Kind kind, QWidget* parent = nullptr);

    void setEnable(bool enable);
    void setStatus(bool status);
    ToolbarButton* button() const { return m_button; }

private:
    const Kind m_kind;
    ToolbarButton* m_button;
};
