/*
 * Draws part of a view through OpenGL. A child widget lies over the visible rectangle, and each
 * paint clears the frame and hands the callback a painter shifted into the view's coordinates.
 * Place moves, shows or hides the surface and asks for the redraw.
 */
#include "ui/core/BmGlSurface.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QPainter>

bool BmOpenGLWidgetsAvailable()
{
    // The probe runs once, on the first call, and its answer holds for the rest of the process.
    static const bool available = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland") &&
            platform != QLatin1String("eglfs"))
            return false;
        QOpenGLContext probe;
        QOffscreenSurface surface;
        surface.create();
        if (!probe.create() || !probe.makeCurrent(&surface)) return false;
        probe.doneCurrent();
        return true;
    }();
    return available;
}

BmGlSurface::BmGlSurface(QWidget* view, std::function<void(QPainter&)> paint)
    : QOpenGLWidget(view), m_paint(std::move(paint))
{
    // The view runs the tools, the wheel and the cursor.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Swap interval 1, no transparency: the picture replaces what was there.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(1);
    format.setAlphaBufferSize(0);
    // The format has to be set before the first show, when the widget creates its context from it.
    setFormat(format);
    hide();
}

void BmGlSurface::Place(const QRect& visible)
{
    if (visible.isEmpty()) {
        hide();
        return;
    }
    if (geometry() != visible) setGeometry(visible);
    if (isHidden()) show();
    update();
}

bool BmGlSurface::HasContext() const { return context() && context()->isValid(); }

void BmGlSurface::initializeGL() {}

void BmGlSurface::paintGL()
{
    if (QOpenGLContext* current = QOpenGLContext::currentContext()) {
        QOpenGLFunctions* gl = current->functions();
        gl->glClearColor(0, 0, 0, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    QPainter painter(this);
    // Drawn 1:1 at whole pixels; nothing is smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // With the surface at (40, 30) the shift is (-40, -30): what the view draws at (40, 30) lands
    // on the surface's top left corner.
    painter.translate(-pos());
    m_paint(painter);
}
