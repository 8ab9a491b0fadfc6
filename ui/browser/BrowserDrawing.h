#pragma once
// Drawing shared by the browser's bars: their font, and the small image
// buttons drawn by the image their manager names for the button's state.

#include <QtCore/QRect>
#include <QtGui/QFont>

class CBcPixmapButton;
class QPainter;

// The system sans font at a size in points of the design (one point is one
// pixel of the bar).
QFont BrowserFont(int points);
// Draws the button's image for its current state into the Qt rectangle,
// source-over at full opacity (a missing image shows its placeholder).
void DrawPixmapButton(QPainter& painter, const CBcPixmapButton& button, const QRect& target);
