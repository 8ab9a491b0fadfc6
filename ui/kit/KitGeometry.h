#pragma once
// Rectangles measured from the bottom-left corner (y grows upwards), as the
// window layouts and drawing formulas of the design are written, and their Qt
// form (from the top-left corner, y grows downwards). With these, a layout
// keeps the design's numbers as they stand: a control at (20, 40) of size
// 100 x 22 in a container 300 high sits at Qt's (20, 238).

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>

class QWidget;

// A y-up rectangle in a container of the given height, as a Qt rectangle; the
// same formula converts back.
inline QRectF KitFromYUp(const QRectF& rect, qreal containerHeight)
{
    return QRectF(rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height());
}
inline QRectF KitToYUp(const QRectF& rect, qreal containerHeight) { return KitFromYUp(rect, containerHeight); }

inline QRect KitFromYUp(const QRect& rect, int containerHeight)
{
    return QRect(rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height());
}
inline QRect KitToYUp(const QRect& rect, int containerHeight) { return KitFromYUp(rect, containerHeight); }

// A point between pixels (a drawing coordinate).
inline QPointF KitFromYUp(const QPointF& point, qreal containerHeight)
{
    return QPointF(point.x(), containerHeight - point.y());
}
inline QPointF KitToYUp(const QPointF& point, qreal containerHeight) { return KitFromYUp(point, containerHeight); }

// A pixel (a view's pixel row y is the framework's row height - 1 - y).
inline QPoint KitPixelFromYUp(const QPoint& pixel, int containerHeight)
{
    return QPoint(pixel.x(), containerHeight - 1 - pixel.y());
}
inline QPoint KitPixelToYUp(const QPoint& pixel, int containerHeight) { return KitPixelFromYUp(pixel, containerHeight); }

// Places a child widget by its y-up frame in its parent (a top-level widget:
// on its screen).
void KitSetFrame(QWidget* widget, const QRect& yUpFrame);
// The widget's frame, y-up, in its parent (a top-level widget: on its screen).
QRect KitFrame(const QWidget* widget);
