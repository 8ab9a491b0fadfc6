#pragma once
// The preview of the browser window (view mode 2): the picture of the
// lightbox's active document at the zoom and scroll the lightbox controller
// keeps, an optional grid over it, a navigator floating in its lower right
// corner and the small histogram panel. The geometry belongs to the
// controller and its document; these views draw what the controller's
// framework views deliver and turn the mouse and keys into controller calls.
//
// The document's rectangles are y-up (from the picture's and the view's
// bottom-left corners); the views flip them for Qt. Main thread; the
// framework views reach them through KitPlug.

#include <QtCore/QPoint>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sync/XpSharedPtr.h"

class BcHistogramView;
class XpCmmManager;
class BcLbViewController;
class BcLbViewImage;
class BcLbViewNavigator;
class BfDevelopmentParameters;
class BcLbDocument;
class BfDisplayCmm;
class BfPixmap;
class KitCommandChain;
class KitPlug;
class QMenu;

class NavigatorLbView : public QWidget {
public:
    explicit NavigatorLbView(QWidget* parent = nullptr);
    ~NavigatorLbView() override;

    // Makes the navigator's framework view for the controller and plugs into it.
    void Initialize(BcLbViewController* controller);
    // Unplugs and drops the framework view (before the controller goes).
    void Release();
    bool IsDragging() const { return m_bIsMoving; }
    bool isShowNavigator() const;
    // Its frame: 20 from the preview's right and bottom edges at the
    // navigator picture's size (with an active document only).
    void RecalculateLayout();
    BcLbViewNavigator* FrameworkView() const { return m_naviView.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The visible-area rectangle, y-up in the navigator.
    QRect ViewRect() const;
    QPoint YUp(const QPointF& point) const;
    void UpdateUI();

    BcLbViewController* m_controller = nullptr;
    std::unique_ptr<BcLbViewNavigator> m_naviView;
    std::unique_ptr<KitPlug> m_plug;
    bool m_bIsMoving = false;
    QPoint m_oldPoint;  // y-up
};

class LightboxView : public QWidget {
public:
    // What the window's controller takes from the preview; each is called
    // only when set.
    struct Delegate {
        std::function<void(const BfDevelopmentParameters& parameters)> setParamDialogData;
        std::function<void(bool show)> setShowParameterDialog;
        std::function<void(int32_t code)> receiveKeyDown;
    };

    explicit LightboxView(QWidget* parent = nullptr);
    ~LightboxView() override;

    // Takes the controller's main pane, marks it active, plugs into it, sets
    // up the navigator and the histogram (hidden) and titles the context
    // menu. A null controller leaves the preview empty.
    void Initialize(BcLbViewController* controller, const KitCommandChain* chain = nullptr);
    // Unplugs from the pane and the navigator (before the controller goes).
    void Release();
    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }
    const Delegate& delegate() const { return m_delegate; }

    // Key codes from the container (view mode 2 only).
    void receiveKeyDown(int32_t code);
    bool isShowNavigator() const;

    NavigatorLbView* Navigator() const { return m_navigator; }
    BcHistogramView* Histogram() const { return m_LbHistogramView; }
    QMenu* ContextMenu() const { return m_contextMenu; }
    BcLbViewController* Controller() const { return m_controller; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPoint YUp(const QPointF& point) const;
    // Rebuilds the picture from the document's display pixmap.
    void UpdateUIOnMainThread();
    // The matching of the document's own colours to the display; null when
    // they need none.
    XpCmmManager* FileMatching(const BcLbDocument& document, BfDisplayCmm* cmm);
    void UpdateUI();
    void Press(const QPointF& position, bool doubleClick);

    BcLbViewController* m_controller = nullptr;
    BcLbViewImage* m_imageView = nullptr;  // the controller's, not owned
    NavigatorLbView* m_navigator = nullptr;
    BcHistogramView* m_LbHistogramView = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    Delegate m_delegate;
    bool m_bIsMoving = false;
    QPoint m_oldPoint;  // y-up
    QImage m_Image;
    XpSharedPtr<BfPixmap> m_imageSource;  // the pixmap m_Image was built from
    // A JPEG's or TIFF's own colours to the display: the picture's embedded
    // profile (sRGB without one), prepared for the file and display named.
    std::unique_ptr<XpCmmManager> m_fileMatching;
    std::string m_fileMatchingFor;
    std::mutex m_lockImage;
    bool m_isNeedReload = true;  // under m_lockImage
};
