// The toolbar's icons, drawn by the program at the size they are shown:
// simple line drawings in one ink, the pressed variants on a darker ground.

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "ui/kit/KitImages.h"
#include "ui/shell/BmToolbars.h"

namespace {

const QColor kInk(62, 62, 66);
const QColor kAccent(38, 112, 196);

// Draws in a 32-unit box whatever the size.
struct Canvas {
    QPainter& painter;
    // Painter units per box unit: at 48 by 48 it is 1.5, so P(16, 16) lands on (24, 24). Whatever
    // bypasses P, R and Pen must be multiplied by it by hand.
    double unit;
    QPointF P(double x, double y) const { return {x * unit, y * unit}; }
    QRectF R(double x, double y, double w, double h) const { return {x * unit, y * unit, w * unit, h * unit}; }
    void Pen(const QColor& colour, double width = 2.2) const
    {
        painter.setPen(QPen(colour, width * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
};

using Glyph = void (*)(const Canvas&);

// The tip is in box units, not yet scaled, and the angle in radians is the way the arrow points; y
// grows downwards, so a positive angle turns clockwise. The barbs lie 2.6 radians to either side,
// trailing the tip: tip (27, 16) at angle 0 puts them near (23.1, 18.3) and (23.1, 13.7). It draws
// with the caller's pen and needs the brush off, or the open path would be filled.
void Arrowhead(const Canvas& c, QPointF tip, double angle)
{
    const double length = 4.5;
    QPainterPath head;
    head.moveTo(c.P(tip.x() + length * std::cos(angle + 2.6), tip.y() + length * std::sin(angle + 2.6)));
    head.lineTo(c.P(tip.x(), tip.y()));
    head.lineTo(c.P(tip.x() + length * std::cos(angle - 2.6), tip.y() + length * std::sin(angle - 2.6)));
    c.painter.drawPath(head);
}

// A curved arrow for undo (pointing left) or redo (pointing right).
void CurvedArrow(const Canvas& c, bool right)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    const double s = right ? -1 : 1;
    // Mirrors x about the middle of the box, so one path serves both arrows: 8 stays 8 for undo
    // and becomes 24 for redo.
    auto X = [&](double x) { return right ? 32 - x : x; };
    path.moveTo(c.P(X(8), 13));
    path.lineTo(c.P(X(20), 13));
    path.cubicTo(c.P(X(27), 13), c.P(X(27), 25), c.P(X(20), 25));
    path.lineTo(c.P(X(12), 25));
    c.painter.drawPath(path);
    // The path starts at the tip, so the head goes on its first point, not its last.
    Arrowhead(c, QPointF(X(8), 13), right ? 0.0 : M_PI);
    (void)s;
}

// A positive sign draws a plus, a negative one a minus and zero an empty lens; plus and minus
// share the horizontal bar.
void Magnifier(const Canvas& c, int sign)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawEllipse(c.R(6, 6, 15, 15));
    // The ring's lower right edge is near 18.8, so starting at 18.5 leaves no gap between lens and
    // handle.
    c.painter.drawLine(c.P(18.5, 18.5), c.P(26, 26));
    if (sign != 0) c.painter.drawLine(c.P(9.5, 13.5), c.P(17.5, 13.5));
    if (sign > 0) c.painter.drawLine(c.P(13.5, 9.5), c.P(13.5, 17.5));
}

void RotateArrow(const Canvas& c, bool right)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    // A picture frame with a turning arrow over it.
    c.painter.drawRect(c.R(9, 14, 14, 12));
    QPainterPath arc;
    const QRectF box = c.R(7, 4, 18, 14);
    if (right) {
        arc.arcMoveTo(box, 160);
        // Path angles are degrees, counter-clockwise from three o'clock. From 160 a sweep of -130
        // runs over the top to 30, on the right; the other branch mirrors it, from 20 to 150.
        arc.arcTo(box, 160, -130);
    } else {
        arc.arcMoveTo(box, 20);
        arc.arcTo(box, 20, 130);
    }
    c.painter.drawPath(arc);
    // The arc was built from scaled coordinates, while Arrowhead scales its tip itself. Without
    // the division the head would be scaled twice and sit off the arc's end at any unit but 1.
    const QPointF end = arc.currentPosition() / c.unit;
    Arrowhead(c, end, right ? 1.0 : M_PI - 1.0);
}

void SaveFile(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.moveTo(c.P(6, 6));
    body.lineTo(c.P(22, 6));
    body.lineTo(c.P(26, 10));
    body.lineTo(c.P(26, 26));
    body.lineTo(c.P(6, 26));
    body.closeSubpath();
    c.painter.drawPath(body);
    c.painter.drawRect(c.R(10, 6, 10, 7));
    c.painter.drawRect(c.R(10, 18, 12, 8));
}

void Development(const Canvas& c)
{
    // A film frame with an arrow leaving it: the raw file written out.
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawRect(c.R(5, 8, 15, 16));
    // A point is drawn as wide as the pen, and the round cap makes it a dot.
    for (double y : {11.0, 16.0, 21.0}) c.painter.drawPoint(c.P(7.5, y));
    c.Pen(kAccent);
    c.painter.drawLine(c.P(14, 16), c.P(27, 16));
    Arrowhead(c, QPointF(27, 16), 0.0);
}

void Crop(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(c.P(9, 4));
    path.lineTo(c.P(9, 23));
    path.lineTo(c.P(28, 23));
    // A second subpath, so that no line joins the two corner pieces.
    path.moveTo(c.P(4, 9));
    path.lineTo(c.P(23, 9));
    path.lineTo(c.P(23, 28));
    c.painter.drawPath(path);
    c.Pen(kAccent, 1.6);
    c.painter.drawLine(c.P(13, 19), c.P(20, 12));
}

void Select(const Canvas& c)
{
    // Canvas::Pen makes solid lines only, so this pen is built here. Dash lengths count in pen
    // widths and so scale with the icon.
    QPen dashed(kInk, 2 * c.unit, Qt::DashLine);
    c.painter.setPen(dashed);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawRect(c.R(6, 8, 20, 16));
}

void PixelFit(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawRect(c.R(5, 7, 22, 18));
    QFont font = c.painter.font();
    // The floor keeps the text from shrinking away: at 16 by 16 the unit is 0.5, and 4.5 cut to 4
    // becomes 6.
    font.setPixelSize(std::max(6, static_cast<int>(9 * c.unit)));
    font.setBold(true);
    c.painter.setFont(font);
    c.painter.drawText(c.R(5, 7, 22, 18), Qt::AlignCenter, QStringLiteral("1:1"));
}

void WindowFit(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawRect(c.R(5, 7, 22, 18));
    c.Pen(kAccent, 1.8);
    // Each entry is a line's inner end, its outer end and the direction between them, which must
    // be changed together. From (12, 13) to (8, 10) is (-4, -3), an angle of about -2.5.
    for (const auto& [from, to, angle] : {std::tuple{QPointF(12, 13), QPointF(8, 10), -2.5},
                                          std::tuple{QPointF(20, 13), QPointF(24, 10), -0.64},
                                          std::tuple{QPointF(12, 19), QPointF(8, 22), 2.5},
                                          std::tuple{QPointF(20, 19), QPointF(24, 22), 0.64}}) {
        c.painter.drawLine(c.P(from.x(), from.y()), c.P(to.x(), to.y()));
        Arrowhead(c, to, angle);
    }
}

void DropArrow(const Canvas& c)
{
    // Drawn into a narrow box: a small downward triangle in the middle.
    c.painter.setPen(Qt::NoPen);
    c.painter.setBrush(kInk);
    QPolygonF triangle;
    // The x values are centred on 6, the middle of a box 12 units wide, not 32.
    triangle << c.P(2, 14) << c.P(10, 14) << c.P(6, 19);
    c.painter.drawPolygon(triangle);
}

void Info(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawEllipse(c.R(5, 5, 22, 22));
    c.painter.drawLine(c.P(16, 14), c.P(16, 22));
    // The pen's width is the size of the dot, so a wider pen makes it heavier than the stem.
    c.Pen(kInk, 3);
    c.painter.drawPoint(c.P(16, 10));
}

void Pallet(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    for (double y : {7.0, 15.0, 23.0}) {
        // y is the bar's middle: 7 gives a bar from 4.5 to 9.5. The corner radii do not pass
        // through R and are scaled here.
        c.painter.drawRoundedRect(c.R(6, y - 2.5, 20, 5), 1.5 * c.unit, 1.5 * c.unit);
    }
}

void Back(const Canvas& c)
{
    // A grid of thumbnails: back to the browser.
    c.Pen(kInk, 1.8);
    c.painter.setBrush(Qt::NoBrush);
    for (double y : {6.0, 17.0})
        for (double x : {6.0, 17.0}) c.painter.drawRect(c.R(x, y, 9, 9));
}

void Adjust(const Canvas& c)
{
    // Sliders: edit the picture.
    c.Pen(kInk);
    for (const auto& [y, knob] : {std::pair{9.0, 20.0}, std::pair{16.0, 11.0}, std::pair{23.0, 17.0}}) {
        // The line comes first, so that the filled knob covers it.
        c.painter.drawLine(c.P(5, y), c.P(27, y));
        c.painter.setBrush(kAccent);
        c.painter.drawEllipse(c.P(knob, y), 2.8 * c.unit, 2.8 * c.unit);
    }
}

void LayoutPreview(const Canvas& c)
{
    c.Pen(kInk, 1.8);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawRect(c.R(5, 5, 22, 14));
    for (double x : {5.0, 13.0, 21.0}) c.painter.drawRect(c.R(x, 22, 6, 5));
}

void LayoutThumbnail(const Canvas& c)
{
    c.Pen(kInk, 1.8);
    c.painter.setBrush(Qt::NoBrush);
    for (double y : {5.0, 14.0, 23.0})
        for (double x : {5.0, 14.0, 23.0}) c.painter.drawRect(c.R(x, y, 5, 5));
}

void Notice(const Canvas& c)
{
    c.Pen(kInk);
    c.painter.setBrush(Qt::NoBrush);
    c.painter.drawRect(c.R(5, 9, 22, 15));
    QPainterPath flap;
    flap.moveTo(c.P(5, 9));
    flap.lineTo(c.P(16, 18));
    flap.lineTo(c.P(27, 9));
    c.painter.drawPath(flap);
}

void RegisterOne(const QString& name, Glyph glyph, bool pressed)
{
    KitRegisterDrawnImage(name, [glyph, pressed](QPainter& painter, const QSize& size) {
            // The shorter side sets the scale, so the glyph keeps its proportions and fits: 48 by
            // 32 gives a unit of 1.
            const double unit = std::min(size.width(), size.height()) / 32.0;
            if (pressed) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0, 0, 0, 46));
                // Painted before the translation, so the ground covers the whole picture and not
                // just the glyph's square. The half-pixel inset keeps it inside the edges.
                painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0), 4, 4);
            }
            // Narrow boxes (the drop-down arrow) keep the glyph's own scale.
            painter.save();
            // Centres the square along the longer side: at 48 by 32 it moves 8 to the right and 0
            // down.
            painter.translate((size.width() - 32 * unit) / 2, (size.height() - 32 * unit) / 2);
            glyph(Canvas{painter, unit});
            painter.restore();
    });
}

// Registers the plain picture under the name and the darkened one under the name with "_Pressed"
// added; the drawing is the same.
void Register(const QString& name, Glyph glyph)
{
    RegisterOne(name, glyph, false);
    RegisterOne(name + QStringLiteral("_Pressed"), glyph, true);
}

}  // namespace

void BmRegisterToolbarIcons()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    Register(QStringLiteral("SaveFile"), SaveFile);
    Register(QStringLiteral("TAVQM_toolicon_development"), Development);
    // Glyph is a plain function pointer, so a lambda passed here must capture nothing; the
    // direction is written into its body.
    Register(QStringLiteral("TAVQM_toolicon_undo"), [](const Canvas& c) { CurvedArrow(c, false); });
    Register(QStringLiteral("TAVQM_toolicon_redo"), [](const Canvas& c) { CurvedArrow(c, true); });
    Register(QStringLiteral("TAVQM_toolicon_Rroll"), [](const Canvas& c) { RotateArrow(c, true); });
    Register(QStringLiteral("TAVQM_toolicon_Lroll"), [](const Canvas& c) { RotateArrow(c, false); });
    Register(QStringLiteral("TAVQM_toolicon_Crop_And_Inc"), Crop);
    Register(QStringLiteral("TAVQM_toolicon_select"), Select);
    Register(QStringLiteral("TAVQM_toolicon_zoomPlus"), [](const Canvas& c) { Magnifier(c, 1); });
    Register(QStringLiteral("TAVQM_toolicon_zoomMinus"), [](const Canvas& c) { Magnifier(c, -1); });
    Register(QStringLiteral("TAVQM_toolicon_pixelFit"), PixelFit);
    Register(QStringLiteral("TAVQM_toolicon_windowFit"), WindowFit);
    Register(QStringLiteral("TAVQM_toolicon_info"), Info);
    Register(QStringLiteral("TAVQM_toolicon_pallet"), Pallet);
    Register(QStringLiteral("TAVQM_toolicon_back"), Back);
    Register(QStringLiteral("TAVQM_toolicon_adjust_A"), Adjust);
    Register(QStringLiteral("TAVQM_toolicon_Notice"), Notice);
    Register(QStringLiteral("ButtonLayoutPreview"), LayoutPreview);
    Register(QStringLiteral("ButtonLayoutThumbnail"), LayoutThumbnail);
    // The layout buttons' pressed pictures carry an extension in their names.
    RegisterOne(QStringLiteral("ButtonLayoutPreview_Pressed.PNG"), LayoutPreview, true);
    // Registered singly, as Register would add its own suffix after the extension.
    RegisterOne(QStringLiteral("ButtonLayoutThumbnail_Pressed.PNG"), LayoutThumbnail, true);
    // The arrow of the drop-downs is drawn in a 12-point box.
    KitRegisterDrawnImage(QStringLiteral("TAVQM_toolicon_arrow"), [](QPainter& painter, const QSize& size) {
        // RegisterOne would divide the width by 32 and shrink the arrow: 12 by 32 gives 1 here but
        // 0.375 there. Nothing is centred, so in a wider box the arrow stays at the left.
        DropArrow(Canvas{painter, std::min(size.width() / 12.0, size.height() / 32.0)});
    });
}
