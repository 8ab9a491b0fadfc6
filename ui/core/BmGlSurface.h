#pragma once
// The OpenGL surface of the image view, used instead of the view's own
// raster drawing when the preference "forceUseOpenGL" is set. It covers the
// visible part of the view and draws there, through the GL paint engine,
// exactly what the view would draw itself: the same nearest-pixel picture,
// the cached snapshot, the rubber band. Mouse events pass through it to the
// view. Main thread.

#include <QtOpenGLWidgets/QOpenGLWidget>

#include <functional>

// Whether widgets can draw through OpenGL here: a platform that composes GL
// widgets into its windows (offscreen and framebuffer platforms do not, and
// a window that tries fails) and a context that can be made current.
bool BmOpenGLWidgetsAvailable();

class BmGlSurface : public QOpenGLWidget {
public:
    // `paint` draws the view's content into a painter whose coordinates are
    // the view's (the surface's offset is applied already).
    BmGlSurface(QWidget* view, std::function<void(QPainter&)> paint);

    // Placed over the area of the view that shows (view coordinates) and
    // redrawn; hidden while nothing shows.
    void Place(const QRect& visible);

    // Whether the surface has its working context.
    bool HasContext() const;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    std::function<void(QPainter&)> m_paint;
};
