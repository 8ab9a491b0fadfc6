/*
 * Lays out two panes side by side with a draggable line between them. SplitBarRules turns sizes
 * into two rectangles without touching a widget, and Apply puts them on the panes and the line. A
 * resize starts from the folder pane's current width, while SetPanes and setHideFolder start from
 * the stored m_widthOfFolderView, which a drag does not update. SetPanes has to come first, since
 * Apply returns while either pane is missing.
 */
#include "ui/browser/LightboxSpliterBar.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

#include "browser/folder/BcFolderViewController.h"
#include "framework/app/BfApplication.h"

SplitBarRules::Panes SplitBarRules::ResizeSubviews(int width, int height, int leftWidth, int divider, int windowWidth,
                                                   int rightY)
{
    Panes panes;
    int left = leftWidth;
    int right = width - leftWidth - divider;
    // With width and window both 1000 and a folder pane of 300, only 699 would remain, so the
    // panes become 280 and 720.
    if (right < kMinimumWorkingWidth) {
        right = kMinimumWorkingWidth;
        left = std::max(0, windowWidth - kMinimumWorkingWidth);
    }
    panes.left = QRect(0, 0, left, height);
    panes.right = QRect(left + divider, rightY, right, height);
    return panes;
}

// Sets no upper limit on position; the widget's own MoveDivider clamps a drag before it gets here.
SplitBarRules::Panes SplitBarRules::MoveDivider(int width, int height, int position, int divider)
{
    Panes panes;
    const int left = std::max(0, position);
    panes.left = QRect(0, 0, left, height);
    panes.right = QRect(left + divider, 0, std::max(kMinimumWorkingWidth, width - left - divider), height);
    return panes;
}

// The thin line between the panes; dragging it moves the folder pane's edge.
class LightboxSpliterBar::Divider : public QWidget {
public:
    explicit Divider(LightboxSpliterBar* bar) : QWidget(bar), m_bar(bar) { setCursor(Qt::SplitHCursor); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(128, 128, 128)); }
    // Remembers where inside the line the press fell, so the line does not jump on the first move.
    void mousePressEvent(QMouseEvent* event) override { m_grab = int(event->position().x()); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The event's position is relative to the line, which itself moves, so x() brings it into
        // the bar's coordinates.
        if (event->buttons() & Qt::LeftButton) m_bar->MoveDivider(x() + int(event->position().x()) - m_grab);
    }

private:
    LightboxSpliterBar* m_bar;
    int m_grab = 0;
};

LightboxSpliterBar::LightboxSpliterBar(QWidget* parent) : QWidget(parent), m_divider(new Divider(this)) {}

void LightboxSpliterBar::SetPanes(QWidget* folderPane, QWidget* workingArea)
{
    m_left = folderPane;
    m_right = workingArea;
    m_left->setParent(this);
    m_right->setParent(this);
    // The panes become children after the line does and would otherwise stack above it.
    m_divider->raise();
    Apply(SplitBarRules::MoveDivider(width(), height(), m_widthOfFolderView, SplitBarRules::kDividerThickness));
}

void LightboxSpliterBar::Apply(const SplitBarRules::Panes& panes)
{
    if (!m_left || !m_right) return;
    m_left->setGeometry(panes.left);
    // A width of 0 is how hiding reaches the pane.
    m_left->setVisible(panes.left.width() > 0);
    m_right->setGeometry(panes.right);
    m_divider->setGeometry(panes.left.width(), 0, SplitBarRules::kDividerThickness, height());
}

void LightboxSpliterBar::resizeEvent(QResizeEvent*)
{
    if (!m_left || !m_right) return;
    Apply(SplitBarRules::ResizeSubviews(width(), height(), m_left->width(), SplitBarRules::kDividerThickness,
                                        window()->width(), m_right->y()));
}

void LightboxSpliterBar::setHideFolder(bool hide)
{
    if (BfApplication* application = BfGetApplication())
        if (auto* folders = dynamic_cast<BcFolderViewController*>(application->GetFolderViewController()))
            folders->SetHideFolderPane(hide);
    Apply(SplitBarRules::MoveDivider(width(), height(), hide ? 0 : m_widthOfFolderView,
                                     SplitBarRules::kDividerThickness));
}

void LightboxSpliterBar::MoveDivider(int position)
{
    // A drag stops where the working area would become narrower than its minimum.
    const int limit = std::max(0, width() - SplitBarRules::kDividerThickness - SplitBarRules::kMinimumWorkingWidth);
    Apply(SplitBarRules::MoveDivider(width(), height(), std::clamp(position, 0, limit),
                                     SplitBarRules::kDividerThickness));
}

QRect LightboxSpliterBar::getRightSplitRect() const { return m_right ? m_right->geometry() : QRect(0, 0, 0, 0); }
