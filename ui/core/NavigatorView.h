#pragma once
// The navigator: the whole current picture small, with a red frame around
// the part the image view shows. Dragging the frame moves the image view's
// visible area (through the framework, which answers with 20013). It owns a
// BfViewNavigator that follows the edit window's current document and
// supplies the small pixmap and the two rectangles drawn. The navigator
// sizes its panel to the picture's proportions, 120 points on the long side,
// keeping the panel's top right corner, and tells the panel whether there is
// a document and whether the picture is zoomed beyond the window.
// Main thread; the framework's updates arrive through the kit's plug.

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>

#include "platform/geometry/XpRect.h"
#include "ui/core/BmView.h"
#include "ui/core/ImageViewRules.h"

class BfViewNavigator;
class KitPlug;

// What the navigator tells the panel that holds it.
class IBmNavigatorPanel {
public:
    virtual ~IBmNavigatorPanel() = default;
    // A document is shown.
    virtual void SetDocumentStatus(bool status) = 0;
    // The picture is not wholly visible in the image view.
    virtual void SetZoomStatus(bool status) = 0;
};

class NavigatorView : public QWidget {
public:
    explicit NavigatorView(QWidget* parent = nullptr);
    ~NavigatorView() override;
    NavigatorView(const NavigatorView&) = delete;
    NavigatorView& operator=(const NavigatorView&) = delete;

    // Makes the framework navigator and plugs in; nothing is drawn before.
    void Initialize();
    // The panel the navigator sizes and reports to (the widget resized, its
    // status interface told); either may be null.
    void SetPanel(QWidget* panel, IBmNavigatorPanel* status);
    // The image view whose cursor follows a drag here.
    void SetImageView(BmView* view) { m_bmView = view; }
    BfViewNavigator* ViewNavigator() const { return m_pViewNavigator; }

    bool isDragging() const { return m_drag; }
    bool isFull() const;
    // The red frame over the picture, y-up view coordinates.
    BmRectF calcFrameRect() const;
    // The image rectangle a frame (top-left view coordinates) stands for.
    XpRectTemplate<long> calcVisibleRect(const XpRectTemplate<long>& frame) const;
    // Main thread: takes the small picture, sizes the panel, shows or hides.
    void UpdateUI();
    const QImage& Picture() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointF PointYUp(const QPointF& point) const;
    void EndDrag();
    void ResizePanel();
    // Tells the panel that a picture is shown and whether it is zoomed.
    void ReportStatus();

    BfViewNavigator* m_pViewNavigator = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    bool m_drag = false;
    QPointF m_ptStartDrag;
    BmRectF m_rtStartDrag;
    BmRectF m_rtImage;
    bool m_initialized = false;
    bool m_bDrawing = false;
    QPointer<BmView> m_bmView;
    QPointer<QWidget> m_panel;
    IBmNavigatorPanel* m_status = nullptr;
    QImage m_image;
};
