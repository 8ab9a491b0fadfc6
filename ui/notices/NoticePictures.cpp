/*
 * Supplies a pixmap for a picture name: a stored image scaled to the wanted size when one exists,
 * otherwise a drawing made here. The drawing is picked by the name's beginning, in a chain of
 * tests, while a pressed ending darkens the lines and lays a shade behind the figure. The measures
 * are mostly fractions of the wanted size, so one piece of code serves small badges and larger
 * buttons. A name that neither has an image nor matches a drawing goes to KitNamedImage, whose
 * answer is returned as it is.
 */
#include "ui/notices/NoticePictures.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

#include "ui/kit/KitImages.h"

namespace {

// An envelope: closed while unread, opened once read.
void DrawEnvelope(QPainter& painter, const QRectF& box, bool read, const QColor& ink)
{
    // The body leaves 28% of the box free above it because the opened flap rises 45% of the body's
    // height. The body is 54% of the box high, so the flap needs about 24% and stays inside the
    // picture.
    const QRectF body =
        box.adjusted(box.width() * 0.1, box.height() * 0.28, -box.width() * 0.1, -box.height() * 0.18);
    painter.setPen(QPen(ink, 1.6));
    painter.setBrush(read ? Qt::white : QColor(255, 236, 160));
    painter.drawRect(body);
    QPainterPath flap;
    if (read) {
        flap.moveTo(body.topLeft());
        flap.lineTo(body.center().x(), body.top() - body.height() * 0.45);
        flap.lineTo(body.topRight());
    } else {
        flap.moveTo(body.topLeft());
        flap.lineTo(body.center().x(), body.center().y());
        flap.lineTo(body.topRight());
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
}

}  // namespace

QPixmap NoticePicture(const QString& name, const QSize& size)
{
    // The aspect ratio is kept, so a stored image may come back narrower or lower than `size`;
    // callers should not count on the exact size.
    if (KitHasNamedImage(name))
        return KitNamedImage(name, size).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    // Both spellings are tested because endsWith is case-sensitive and the names in use differ, as
    // in "TAVQM_toolicon_Notice_Pressed".
    const bool pressed = name.endsWith(QLatin1String("_pressed")) || name.endsWith(QLatin1String("_Pressed"));
    const QColor ink = pressed ? QColor(40, 40, 40) : QColor(90, 90, 90);
    if (pressed) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawRoundedRect(box, 4, 4);
    }
    if (name.startsWith(QLatin1String("info_unread"))) {
        DrawEnvelope(painter, box, false, ink);
    } else if (name.startsWith(QLatin1String("info_read"))) {
        DrawEnvelope(painter, box, true, ink);
    } else if (name.startsWith(QLatin1String("info_delete"))) {
        // A waste bin.
        const QRectF bin =
            box.adjusted(box.width() * 0.25, box.height() * 0.3, -box.width() * 0.25, -box.height() * 0.1);
        painter.setPen(QPen(ink, 1.6));
        painter.setBrush(QColor(235, 235, 235));
        painter.drawRect(bin);
        painter.drawLine(QPointF(box.left() + box.width() * 0.18, bin.top() - 2),
                         QPointF(box.right() - box.width() * 0.18, bin.top() - 2));
        // The two ribs stand at one third and two thirds of the bin's width.
        for (int i = 1; i <= 2; ++i) {
            const qreal x = bin.left() + bin.width() * i / 3.0;
            painter.drawLine(QPointF(x, bin.top() + 3), QPointF(x, bin.bottom() - 3));
        }
    } else if (name == QLatin1String("num_notification")) {
        // The badge: a red disc with a white rim, drawn out into a pill
        // when the picture is wider than high.
        const QRectF pill = box.adjusted(1, 1, -1, -1);
        // Half the shorter side makes the ends round: an 18 by 18 picture leaves a 15 by 15 pill
        // with radius 7.5, a full disc, and a wider picture keeps that radius.
        const qreal radius = std::min(pill.width(), pill.height()) / 2;
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(QColor(220, 40, 40));
        painter.drawRoundedRect(pill, radius, radius);
    } else if (name.startsWith(QLatin1String("TAVQM_toolicon_Notice"))) {
        // A bell.
        const QRectF bell =
            box.adjusted(box.width() * 0.2, box.height() * 0.15, -box.width() * 0.2, -box.height() * 0.25);
        QPainterPath path;
        path.moveTo(bell.left(), bell.bottom());
        path.cubicTo(bell.left() + bell.width() * 0.15, bell.bottom() - bell.height() * 0.3, bell.left(), bell.top(),
                     bell.center().x(), bell.top());
        path.cubicTo(bell.right(), bell.top(), bell.right() - bell.width() * 0.15, bell.bottom() - bell.height() * 0.3,
                     bell.right(), bell.bottom());
        path.closeSubpath();
        painter.setPen(QPen(ink, 1.5));
        painter.setBrush(QColor(250, 210, 90));
        painter.drawPath(path);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(bell.center().x(), bell.bottom() + box.height() * 0.08), box.width() * 0.07,
                            box.width() * 0.07);
    } else {
        return KitNamedImage(name, size);
    }
    return picture;
}
