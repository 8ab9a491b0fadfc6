#pragma once
// The two small image buttons that move a development palette between the
// palette stack and a floating window of its own: the up button in the
// palette's frame floats or docks it and shows which of the two a click will
// do; the down button closes the floating window, docking the palette. A
// click released over either asks its container to toggle (FloatPanel). Each
// shows its state by named images; while the pointer is over a button the
// window reports mouse moves, as it did not necessarily before. Main thread.

#include <QtCore/QString>
#include <QtWidgets/QAbstractButton>

// What the buttons' containers do: the palette frame (for the up button, its
// parent) and the floating palette window (for the down button, its window).
class BmFloatingPanelHost {
public:
    virtual ~BmFloatingPanelHost() = default;
    virtual void FloatPanel(QWidget* sender) = 0;
};

class BmFloatingUpButton : public QAbstractButton {
public:
    explicit BmFloatingUpButton(QWidget* parent = nullptr);

    // Whether the palette floats (the frame sets it on every float and dock).
    void setFloating(bool floating) { m_isFloating = floating; }
    bool isFloating() const { return m_isFloating; }
    // Shows the current set's over or normal image.
    void redraw();
    bool isMouseOver() const { return m_isMouseOver; }
    QString shownImageName() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Look { Normal, Pressed, Over };
    void showImage(Look look);

    bool m_wasAcceptingMouseEvents = false;
    bool m_isMouseOver = false;
    bool m_isFloating = false;
    QString m_shown;
};

class BmFloatingDownButton : public QAbstractButton {
public:
    explicit BmFloatingDownButton(QWidget* parent = nullptr);

    // Held down: the floating window does not move meanwhile.
    bool mouseDown() const { return m_isMouseDown; }
    bool isMouseOver() const { return m_isMouseOver; }
    QString shownImageName() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showImage(const char* name);

    bool m_wasAcceptingMouseEvents = false;
    bool m_isMouseOver = false;
    bool m_isMouseDown = false;
    QString m_shown;
};
