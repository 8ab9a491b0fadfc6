#pragma once
// The image button every toolbar item of the main window is made of (also
// the base of the folder pane's reload button and the notice button). It
// shows a named image for its normal and pressed states, follows the pointer
// during a press, can show a border while pressed, tells an optional
// companion about the press, and on a click completed over it while enabled
// hands itself to the window controller's toolbar dispatch, which acts on its
// tag. Clicks do not go through Qt's clicked signal. Main thread.

#include <QtCore/QString>
#include <QtWidgets/QAbstractButton>

#include <functional>

// A companion told when a press begins (true) and ends (false).
class ToolbarButtonBinder {
public:
    virtual ~ToolbarButtonBinder() = default;
    virtual void UpdateTextWithClickState(bool clicked) = 0;
};

class ToolbarButton : public QAbstractButton {
public:
    explicit ToolbarButton(QWidget* parent = nullptr);

    // The window controller's toolbar dispatch (empty: none). Main thread.
    static void SetToolbarAction(std::function<void(ToolbarButton* sender)> action);

    QString pressedImageName() const { return m_pressedImageName; }
    void setPressedImageName(const QString& name) { m_pressedImageName = name; }
    // Shown instead of the pressed image in edit mode (view mode 3), when set.
    QString subPressedImageName() const { return m_subPressedImageName; }
    void setSubPressedImageName(const QString& name) { m_subPressedImageName = name; }
    QString normalImageName() const { return m_normalImageName; }
    // Also shows it: a new button shows its normal image.
    void setNormalImageName(const QString& name);
    bool isHovered() const { return m_hovered; }
    void setIsHovered(bool hovered) { m_hovered = hovered; }
    bool isClicked() const { return m_clicked; }
    void setIsClicked(bool clicked) { m_clicked = clicked; }
    bool needPressBorder() const { return m_needPressBorder; }
    void setNeedPressBorder(bool need) { m_needPressBorder = need; }
    bool isBorderedBefore() const { return m_isBorderedBefore; }
    void setIsBorderedBefore(bool bordered) { m_isBorderedBefore = bordered; }
    ToolbarButtonBinder* binder() const { return m_binder; }
    // Not owned; must outlive its use or be cleared.
    void setBinder(ToolbarButtonBinder* binder) { m_binder = binder; }
    bool isBordered() const { return m_bordered; }
    void setBordered(bool bordered);

    void changeToPressedImage();
    void changeToNormalImage();
    // The name of the image on show (empty before one was set).
    QString shownImageName() const { return m_shown; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showImage(const QString& name);

    QString m_pressedImageName;
    QString m_subPressedImageName;
    QString m_normalImageName;
    QString m_shown;
    bool m_hovered = false;
    bool m_clicked = false;
    bool m_needPressBorder = false;
    bool m_isBorderedBefore = false;
    bool m_bordered = false;
    ToolbarButtonBinder* m_binder = nullptr;
};
