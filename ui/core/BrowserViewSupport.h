#pragma once
// What the browser's bars share: their font, the small image buttons drawn
// by the image their manager names for the button's state, and the usage
// counters their clicks count.

#include <QtCore/QRect>
#include <QtGui/QFont>

class BfStatisticsManager;
class CBcPixmapButton;
class QPainter;

// The system sans font at a size in points of the design (one point is one
// pixel of the bar).
QFont BrowserFont(int points);
// Draws the button's image for its current state into the Qt rectangle,
// source-over at full opacity (a missing image shows its placeholder).
void DrawPixmapButton(QPainter& painter, const CBcPixmapButton& button, const QRect& target);
// The application's usage counters; null without the application.
BfStatisticsManager* BrowserStatistics();
