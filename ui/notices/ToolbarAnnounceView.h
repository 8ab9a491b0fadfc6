#pragma once
// The main window toolbar's notice item: the notice button (tag 501) with a
// small badge over it that shows how many notices are unread ("1" to "9",
// "9+", or nothing). A press on the badge acts as a press on the button; the
// button's own press greys the badge's text until it is released. The
// toolbar's validation feeds the notice window's counts in. Main thread.

#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "services/notices/BfNoticeRules.h"
#include "ui/core/ToolbarButton.h"

class AnnounceMainDialog;

class ToolbarAnnounceCountButton : public QAbstractButton, public ToolbarButtonBinder {
public:
    explicit ToolbarAnnounceCountButton(QWidget* parent = nullptr);

    void setDelegate(ToolbarButton* delegate) { m_delegate = delegate; }
    void setBaseImage(const QPixmap& image);
    const QPixmap& baseImage() const { return m_baseImage; }
    void setTextColor(const QColor& colour) { m_textColor = colour; }
    QColor textColor() const { return m_textColor; }
    QString countMsg() const { return m_countMsg; }
    // Draws the text on a copy of the base picture and shows it; "0" on a
    // disabled badge shows no picture.
    void drawMsgOnImage(const QString& text);
    // Nothing (false) while disabled or showing "0"; otherwise the text turns
    // grey while pressed, white after, and the answer is true.
    bool updateTextWithClickState(bool pressed);
    void UpdateTextWithClickState(bool clicked) override { (void)updateTextWithClickState(clicked); }
    // The picture shown; null when none.
    const QPixmap& shownImage() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ToolbarButton* m_delegate = nullptr;
    QPixmap m_baseImage;
    QPixmap m_shown;
    QString m_countMsg = QStringLiteral("0");
    QColor m_textColor = Qt::white;
};

// The notice button's own press tells its badge (a ToolbarButton calls its
// binder on press and release).
class ToolbarAnnounceView : public QWidget {
public:
    explicit ToolbarAnnounceView(QWidget* parent = nullptr);

    ToolbarButton* mailIconBtn() const { return m_mailIconBtn; }
    ToolbarAnnounceCountButton* itemsCount() const { return m_countInfoBtn; }
    void updateItemsCountInfo(int32_t unread, int32_t undeleted);

    // The main window's toolbar validation of this item from the notice
    // window's counts: whether the item is enabled (the view is updated).
    static bool Validate(ToolbarAnnounceView* view, const AnnounceMainDialog* dialog);

private:
    // The badge as wide as its text needs (at least round), at the top right.
    void fitBadge(const QString& text);

    ToolbarButton* m_mailIconBtn;
    ToolbarAnnounceCountButton* m_countInfoBtn;
};
