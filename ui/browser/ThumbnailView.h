#pragma once
// The thumbnail grid: the photo browser's items as cells with their
// thumbnail, caption lines, rating stars and colour-label boxes, as rows in
// the full thumbnail view or one strip beside the preview. It lives in a
// scroll area (its parent is the area's viewport, the clip view) and is
// plugged into a thumbnail browser: the application's, or one it makes and
// owns. The numbers and the
// gestures are ThumbnailGridController's; the widget draws and forwards.

#include <QtCore/QCache>
#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <QtGui/QStaticText>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ui/browser/ThumbnailGridController.h"

class FilterBarView;
class KitPlug;
class LightboxInforBar;
class QMenu;
class QScrollArea;

class ThumbnailView : public QWidget {
public:
    // Shows `browser` (not owned: it must stay until releaseBrowser or the
    // grid's end); null makes a browser of its own.
    explicit ThumbnailView(QWidget* parent = nullptr, CBcThumbnailBrowser* browser = nullptr);
    ~ThumbnailView() override;

    // Unplugs from the browser and lets go of it; the grid shows nothing
    // and takes no input from then on. Before the browser goes.
    void releaseBrowser();
    // Null once released.
    CBcThumbnailBrowser* browserController() const { return m_browser; }
    ThumbnailGridController& Controller() { return *m_controller; }
    // What the grid keeps of the thumbnails it drew, ready for the screen, in KiB.
    qsizetype KeptImageKiB() const { return m_images.totalCost(); }

    void setContextMenu(QMenu* menu);
    void setFilterBar(FilterBarView* bar);
    void setLightboxBar(LightboxInforBar* bar);
    // What the window does on a double click (view mode 3) and Command-E.
    void setChangeViewMode(std::function<void(int32_t mode)> change) { m_changeViewMode = std::move(change); }
    void setWindowKeyDown(std::function<void(int32_t code)> keyDown) { m_windowKeyDown = std::move(keyDown); }
    void setValidateToolbar(std::function<void()> validate) { m_validateToolbar = std::move(validate); }
    // Where the grid says what its folder has become (gone): a band the
    // scroll view shows above the grid, told its text (empty: none).
    void setBand(std::function<void(const QString& text)> band)
    {
        m_band = std::move(band);
        m_bandText.clear();
        ShowWhetherFolderGone();
    }
    // Replaces the system drag (tests).
    using DragStarter = std::function<void(const std::vector<std::string>& paths, const QPixmap& image)>;
    void setDragStarter(DragStarter starter) { m_dragStarter = std::move(starter); }

    // Grid (true) or strip layout.
    void setFullScreen(bool fullScreen);
    // The area the pointer holds arrivals in while it is over it: the grid
    // with its bar (null: the grid alone). Looked at whenever it shows,
    // moves or changes size, so the hold begins as the grid appears under a
    // resting pointer, not at the pointer's next move.
    void setPointerArea(QWidget* area);
    void receiveKeyDown(int32_t code)
    {
        if (m_browser) m_controller->ReceiveKeyDown(code);
    }
    // Posted by the main window for a mouse drag that no view took: the
    // grid's own drag, if any, is over.
    static constexpr const char* kMouseDragNoResponder = "TAVNOTIFICATION_MOUSEDRAG_NONERESPONDER";
    // The pointer left the grid during a drag.
    void mouseDidExitThumbnail()
    {
        if (m_browser) m_controller->MouseDidExitThumbnail();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QScrollArea* ScrollArea() const;
    QWidget* PointerArea() const { return m_pointerArea ? m_pointerArea.data() : const_cast<ThumbnailView*>(this); }
    // The pointer area came, went, moved or the pointer crossed its edge.
    void PointerAreaEvent(QEvent* event);
    // Whether the pointer is over the area now; the hold told so.
    bool PointerOverArea() const;
    void CheckPointer();
    XpRectTemplate<long> VisibleRect() const;
    // Bounds changed: pause loading and lay out on the next turn of the loop.
    void BoundsChanged();
    void DrawItem(QPainter& painter, int32_t index);
    // A caption line laid out once: elided to the width, placed as a
    // one-line drawText centred in its box would place it.
    struct CaptionText {
        QStaticText text;
        double height = 0;  // of the laid-out line
        double width = 0;
    };
    void DropImagesTheCacheLetGo();
    // Tells the band above the grid that the folder shown is gone (while it
    // is), or that nothing is to be said.
    void ShowWhetherFolderGone();
    const CaptionText& Caption(const std::string& text, int width, const QFont& font);
    void DrawCaption(QPainter& painter, const QRect& box, const std::string& text);
    void DrawBorder(QPainter& painter, const XpPointTemplate<long>& cell, const QColor& colour, int pen, int gap);
    QPixmap ThumbnailImage(int32_t cacheId, const XpSharedPtr<XpPixmapBase>& picture, const QSize& drawn);
    void StartDrag(const std::vector<std::string>& paths, const XpSharedPtr<XpPixmapBase>& picture,
                   const XpRectTemplate<long>& thumbnail);

    std::unique_ptr<CBcThumbnailBrowser> m_ownBrowser;
    CBcThumbnailBrowser* m_browser = nullptr;
    std::unique_ptr<ThumbnailGridController> m_controller;
    std::unique_ptr<KitPlug> m_plug;
    QPointer<QMenu> m_contextMenu;
    QPointer<FilterBarView> m_filterBar;
    QPointer<LightboxInforBar> m_infoBar;
    QPointer<QWidget> m_pointerArea;
    std::function<void(const QString&)> m_band;
    QString m_bandText;  // as the band was told last
    bool m_checkPointerQueued = false;
    std::function<void(int32_t)> m_changeViewMode;
    std::function<void(int32_t)> m_windowKeyDown;
    std::function<void()> m_validateToolbar;
    DragStarter m_dragStarter;
    bool m_calculatingQueued = false;
    int m_clickCount = 1;
    // Thumbnails as Qt pictures by cache id, each no larger than it is
    // drawn, so a redraw neither converts nor scales them again; the least
    // recently drawn go when the pixels kept pass kImageCacheKiB, and those
    // whose entry left the thumbnail cache (their picture left, or the
    // cache spilled it) at the next relayout, which follows a departure.
    static constexpr qsizetype kImageCacheKiB = 32 * 1024;
    QCache<int32_t, QPixmap> m_images{kImageCacheKiB};
    // Caption lines by width and text (laid out in m_captionFont), and date
    // lines by fact; emptied when they grow past kTextCacheLimit.
    static constexpr size_t kTextCacheLimit = 4096;
    QFont m_captionFont;
    std::unordered_map<std::string, CaptionText> m_captions;
    ThumbnailGridRules::DateLines m_dates;
};
