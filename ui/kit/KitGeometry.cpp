/*
 * Converts between Qt geometry and y-up frames, flipping within the parent's height or, for a
 * top-level widget, the height of its screen.
 */
#include "ui/kit/KitGeometry.h"

#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

namespace {

int ContainerHeight(const QWidget* widget)
{
    if (const QWidget* parent = widget->parentWidget()) return parent->height();
    const QScreen* screen = widget->screen();
    // With no screen, the flip uses height 0.
    return screen ? screen->geometry().height() : 0;
}

}  // namespace

void KitSetFrame(QWidget* widget, const QRect& yUpFrame)
{
    widget->setGeometry(KitFromYUp(yUpFrame, ContainerHeight(widget)));
}

QRect KitFrame(const QWidget* widget)
{
    return KitToYUp(widget->geometry(), ContainerHeight(widget));
}
