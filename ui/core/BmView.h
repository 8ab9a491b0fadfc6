#pragma once
// The edit window's image view: it shows the developed picture of the
// current document (the framework's display pixmap, drawn without
// smoothing at the zoom of the document's view settings), keeps its own
// size and its scroll host's position in step with the zoom and the visible
// rectangle kept by the framework, reports scrolling back as a new visible
// rectangle, runs the mouse tools (hand, zoom, area selection) and the
// white-balance picks with their cursors and rubber band, zooms with
// Ctrl-wheel, and serves the edit-view cache (snapshots shown in place of the
// live picture until the next interaction).
//
// It sits in a MainImageView (main pane) or SubImageView (the second pane of
// the before/after display), inside the scroll host's container. It owns a
// BfViewImage and plugs into it; framework notifications arrive on delivery
// threads and every view change they cause runs on the main thread.
//
//   auto* host = new MainImageView(parent);   // makes its BmView
//   host->view()->SetMainFlag();
//   host->view()->Initialize(&document);      // first document
//   host->view()->ReInitialize(other);        // later ones

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "document/document/BfDocument.h"
#include "document/pixmap/BfPixmap.h"
#include "framework/notify/BfNotification.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BfViewImage;
class BmGlSurface;
class KitPlug;
class KitTimer;
class MainImageView;
class NavigatorView;
class QCursor;

// The cursor of the table's row (0 to 6), drawn by the program.
QCursor BmCursorShape(int index);

class BmView : public QWidget {
public:
    explicit BmView(QWidget* parent = nullptr);
    ~BmView() override;
    BmView(const BmView&) = delete;
    BmView& operator=(const BmView&) = delete;

    // Marks the main pane's view (before Initialize): only it serves the
    // edit-view cache and answers document reads and fit requests.
    void SetMainFlag() { m_isMain = true; }
    bool IsMain() const { return m_isMain; }
    // First attachment (the pointer may hold no document).
    void Initialize(XpSharedPtr<BfDocument>* document);
    // Another document in the same window (may be empty).
    void ReInitialize(const XpSharedPtr<BfDocument>& document);
    // Lays the view out for a document just read: a fit the first time, else
    // the zoom kept in its summary.
    void ReInitImpl();
    // The user zoomed the document since ReInitImpl fitted it here.
    bool ZoomedSinceFit() const;
    void SetNavigatorView(NavigatorView* navigator);
    BfViewImage* ViewImage() const { return m_pViewImage; }

    // --- layout and scrolling
    // Fits the picture into the scroll host; `answer` for a fit request.
    void FitImage(bool answer);
    // Sizes the view and its container for the zoom, centres it and scrolls
    // to the framework's visible rectangle.
    void SetCenteredView();
    // The framework moved the visible rectangle (the navigator, a zoom).
    void VisibleRectChanged();
    // Reports the shown part to the framework when it changed.
    void UpdateVisibleRect();
    // The visible part, top-left view coordinates.
    XpRectTemplate<long> CurrentVisibleRect() const;
    // Keyboard scrolling: by b across and a up.
    void OffsetRect(double a, double b);
    // One zoom step: in for a delta below 0, out above 0.
    void ZoomByWheel(double delta);

    // --- cursor
    void UpdateCursor();
    int CursorIndex() const { return m_cursor; }
    // The cursor shown over the view: the closed hand while the navigator
    // is dragged, else the tool's.
    void ResetCursorRects();

    // --- edit-view cache
    bool GetViewNeedCache() const;
    void ResetCacheImage();
    // What the cache's callbacks do; public for the callbacks and tests.
    void GrabScreenCache(XpSharedPtr<XpPixmapBase>* pixmap, double* progress);
    void RedrawEditCache();
    // The rendering state the framework reports (20086, 20087).
    bool IsRenderComplete() const { return m_renderComplete.load(); }
    bool HasGrabPermission() const { return m_grabPermission.load(); }
    // The display pixmap drawn now; empty before the first update.
    XpSharedPtr<BfPixmap> MainImage() const;
    // The visible area's picture as drawn last, and where it stands in the
    // view (for tests: scrolling moves it instead of drawing it anew).
    QImage DrawnFrame(QRect* where) const
    {
        if (where) *where = m_frameRect;
        return m_frame;
    }

    // The scroll host; null outside one.
    MainImageView* EnclosingScrollView() const;

    // Draws through an OpenGL surface instead of the raster path (taken at
    // creation from the preference "forceUseOpenGL"); the pixels are the
    // same. Null while the raster path draws.
    void UseOpenGL(bool on);
    BmGlSurface* GlSurface() const { return m_glSurface; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void OnNotification(const XpSharedPtr<BfNotification>& notification);
    void ProcessImage();
    void RegionRedraw(const XpSharedPtr<BfNotification>& notification);
    bool IsSecondPane() const;
    XpSharedPtr<BfDocument> Document() const;
    // The visible part as a y-up rectangle of the view.
    QRectF VisibleRectYUp() const;
    // The same part in the view's own (top-left) coordinates.
    QRect VisibleViewRect() const;
    // A point of the window, y-up.
    QPointF WindowPointYUp(const QPointF& windowPoint) const;
    // Draws the display pixmap's picture, scaled to the view's bounds, into
    // a picture (ARGB32, premultiplied) that stands at `origin` in the view:
    // all of it, or (the Locked form, with the document's render lock held)
    // the region of view coordinates.
    void DrawPicture(QImage* target, const QPoint& origin);
    void DrawPictureLocked(QImage* target, const QPoint& origin, const QRegion& region);
    // Moves the part `kept` (view coordinates) of the visible area's picture
    // from where it stood with the picture at `from` to where it stands with
    // the picture at `to`.
    void ShiftFrame(const QRect& kept, const QPoint& from, const QPoint& to);
    // Brings the picture of the visible area up to date where it is dirty
    // (all of it once the visible area moved); false when the render lock
    // was busy and it was left as it was.
    bool RefreshFrame(const QRect& dirty, const QRect& visible);
    void DrawRubberBand(QPainter* painter, const QRectF& band);
    // Everything the view shows, drawn by either path into view coordinates.
    void PaintContent(QPainter& painter, const QRect& dirty);
    void PlaceGlSurface();
    void RegisterEditViewCache();
    void SetCursorIndex(int index);

    BfViewImage* m_pViewImage = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    XpRectTemplate<long> m_lastVisibleRect;
    bool m_ignoreUpdateVisibleRect = false;
    bool m_drag = false;
    bool m_handDrag = false;
    QPointF m_dragPoint;     // window point of the press
    QPointF m_currentPoint;  // window point of the latest drag
    QRectF m_handStartVisible;
    bool m_drawRubberBand = false;
    int m_cursor = -1;
    double m_patternPhase = 0;
    QPointer<QWidget> m_navigatorView;  // a NavigatorView
    bool m_bFrameSetted = false;
    bool m_isMain = false;
    // The document ReInitImpl last fitted (compared, never followed).
    const BfDocument* m_fitted = nullptr;
    bool m_cacheRegistered = false;
    std::recursive_mutex m_criticalSectionForDrawing;
    mutable std::mutex m_lockImage;
    XpSharedPtr<BfPixmap> m_mainImage;  // the display pixmap drawn; guarded by m_lockImage
    QImage m_cacheImage;                // the snapshot shown; guarded by m_lockImage
    std::atomic<bool> m_renderComplete{false};
    std::atomic<bool> m_grabPermission{false};
    QImage m_frame;     // the picture of the visible area as drawn last
    QRect m_frameRect;  // where it stands in the view
    std::unique_ptr<KitTimer> m_retry;
    BmGlSurface* m_glSurface = nullptr;  // a child, while the OpenGL path draws
};
