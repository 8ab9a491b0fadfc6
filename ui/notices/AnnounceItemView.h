#pragma once
// One notice of the notice window: its image on the left, date, title and
// description, an underlined link that opens the notice's page in the
// browser, and two picture buttons, one that toggles the read state and one
// that deletes the notice after a confirmation. Main thread.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "services/notices/BfAnnounceList.h"
#include "services/notices/BfNoticeRules.h"

class QLabel;
class AnnounceItemView;

// A picture button that follows its picture table, or a text button showing
// underlined link text. A click completed over it reaches `onClicked`.
class AnnounceButton : public QAbstractButton {
public:
    explicit AnnounceButton(QWidget* parent = nullptr);

    QString btnTag() const { return m_btnTag; }
    void setBtnTag(const QString& tag) { m_btnTag = tag; }
    void setStates(const BfAnnounceButtonStates& states);
    const std::optional<BfAnnounceButtonStates>& states() const { return m_states; }
    // Shows the picture of that index directly.
    void showPicture(int index);
    // Makes it a text button; its width becomes the text's width plus 8.
    void setTitleText(const QString& text);
    bool isTextBtn() const { return m_isTextBtn; }
    bool isHovered() const { return m_hovered; }
    // The link text's colour now (pressed or at rest).
    QColor textColour() const { return m_textColour; }
    std::function<void(AnnounceButton*)> onClicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_btnTag;
    std::optional<BfAnnounceButtonStates> m_states;
    bool m_isTextBtn = false;
    bool m_hovered = false;
    bool m_clicked = false;
    QColor m_textColour;
};

// What a row asks of the list that holds it.
class AnnounceItemViewDelegate {
public:
    virtual ~AnnounceItemViewDelegate() = default;
    // After the user confirmed deleting the row's notice.
    virtual void removeAnnounceItemView(AnnounceItemView* row) = 0;
    virtual QRect getListViewFrame() const = 0;
    // The read state of a notice changed.
    virtual void itemStateChanged(AnnounceItemView* row) = 0;
};

class AnnounceItemView : public QWidget {
public:
    AnnounceItemView(const QRect& frame, int titleHeight, int descriptionHeight, QWidget* parent = nullptr);

    void setDelegate(AnnounceItemViewDelegate* delegate) { m_delegate = delegate; }
    void setResponseItem(const BfAnnounceRecord& item);
    const BfAnnounceRecord& responseData() const { return m_item; }
    // The notice's image from its local file only (never fetched here).
    void loadIconImage();
    void updateItemState();
    void receiveBtnClicked(AnnounceButton* button);

    QLabel* dateLabel() const { return m_dateLabel; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    AnnounceButton* detailButton() const { return m_detailBtn; }
    AnnounceButton* mailIconBtn() const { return m_mailIconBtn; }
    AnnounceButton* deleteIconBtn() const { return m_deleteIconBtn; }
    QLabel* imageView() const { return m_imageView; }
    int titleHeight() const { return m_titleHeight; }
    int descriptionHeight() const { return m_descriptionHeight; }

    // The title as the label shows it: wrapped at any character, its last
    // visible line ending in an ellipsis when the text needs more lines.
    static QString FitTitle(const QString& title, const QFont& font, int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void readBtnClicked();
    void detailBtnClicked();
    void removeBtnClicked();
    void layoutParts();

    AnnounceItemViewDelegate* m_delegate = nullptr;
    BfAnnounceRecord m_item;
    int m_titleHeight;
    int m_descriptionHeight;
    QLabel* m_dateLabel;
    QLabel* m_titleLabel;
    QLabel* m_descriptionLabel;
    AnnounceButton* m_detailBtn;
    AnnounceButton* m_mailIconBtn;
    AnnounceButton* m_deleteIconBtn;
    QLabel* m_imageView;
};
