#pragma once
// The scroll hosts of the edit window's image panes: MainImageView hosts the
// main pane, SubImageView (which adds nothing) the second pane of the
// before/after display. The host's container holds the BmView; every scroll
// is reported to that view, and Ctrl-wheel over the host zooms it. Both
// scroll bars are always shown, flat and 15 points thick, so the content is
// the host's size less 15 in each direction.

#include <QtWidgets/QScrollArea>

class BmView;

class MainImageView : public QScrollArea {
public:
    explicit MainImageView(QWidget* parent = nullptr);
    ~MainImageView() override;

    // The image view inside the container.
    BmView* view() const { return m_view; }
    // The host's own size.
    QSize contentSize() const { return size(); }
    // The area the picture has with both scroll bars shown.
    QSize ContentSizeWithScrollers() const;
    // Scrolls so that the point (y-up, in the container) is the visible
    // area's bottom-left corner.
    void ScrollPoint(long x, long yUp);
    // The y-up origin of the visible area in the container.
    QPoint VisibleOrigin() const;
    // A widget kept at the host's top right corner (the navigator panel):
    // 20 points in from the right edge, 4 down from the top.
    void SetCornerPanel(QWidget* panel);
    void PlaceCornerPanel();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    BmView* m_view = nullptr;
    QWidget* m_panel = nullptr;
};

class SubImageView final : public MainImageView {
public:
    using MainImageView::MainImageView;
};
