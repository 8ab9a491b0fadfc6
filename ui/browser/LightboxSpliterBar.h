#pragma once
// The split view of the browser window: the folder pane on the left, the
// working area (grid, preview, bars) on the right, with a thin divider. The
// folder pane keeps its width when the window is resized, can be hidden and
// shown again, and the working area stays at least 720 points wide.
//
// SplitBarRules holds the arithmetic; LightboxSpliterBar lays out the panes.

#include <QtCore/QRect>
#include <QtWidgets/QWidget>

class SplitBarRules {
public:
    static constexpr int kMinimumWorkingWidth = 720;
    static constexpr int kInitialFolderWidth = 300;
    static constexpr int kDividerThickness = 1;

    struct Panes {
        QRect left;
        QRect right;
    };
    // A resize of the split view to width x height: the folder pane keeps
    // its width while the working area gets at least 720 points; otherwise
    // the working area gets 720 and the folder pane the window's width less
    // 720 (never less than nothing). rightY: the working area's y, kept.
    static Panes ResizeSubviews(int width, int height, int leftWidth, int divider, int windowWidth, int rightY);
    // The divider moved to `position` (the folder pane's width): the working
    // area takes the rest, widened to 720 points when narrower.
    static Panes MoveDivider(int width, int height, int position, int divider);
};

class LightboxSpliterBar : public QWidget {
public:
    explicit LightboxSpliterBar(QWidget* parent = nullptr);

    // The two panes (owned from now on); the folder pane starts 300 wide.
    void SetPanes(QWidget* folderPane, QWidget* workingArea);
    QWidget* FolderPane() const { return m_left; }
    QWidget* WorkingArea() const { return m_right; }

    // Stores the folder-pane-hidden switch and moves the divider to 0 (hide)
    // or to the width last given (show).
    void setHideFolder(bool hide);
    void setFolderViewWidth(int width) { m_widthOfFolderView = width; }
    int FolderViewWidth() const { return m_widthOfFolderView; }
    // The working area's frame; the zero rectangle without one.
    QRect getRightSplitRect() const;
    // Moves the divider as a drag does, within the working area's minimum.
    void MoveDivider(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Divider;
    void Apply(const SplitBarRules::Panes& panes);

    QWidget* m_left = nullptr;
    QWidget* m_right = nullptr;
    Divider* m_divider = nullptr;
    int m_widthOfFolderView = SplitBarRules::kInitialFolderWidth;
};
