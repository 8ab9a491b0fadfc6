/*
 * Works out the browser window's geometry and input rules as plain functions: pane layout, key and
 * wheel scrolling, grid lines, the navigator and the message box. They keep no state, so results
 * depend on the arguments alone and no call order is needed between them. Layout gives outer
 * frames first and then derives the bars inside each, in that frame's own coordinates. Fractional
 * positions and distances are mostly truncated toward zero when they become pixels.
 */
#include "ui/browser/BrowserWindowRules.h"

#include <cmath>

namespace BrowserWindowRules {

int FolderPaneWidth(double frameWidth)
{
    // The truncation comes before the test, so a width of 0.9 counts as 0 and gives the default.
    const int width = static_cast<int>(frameWidth);
    return width > 0 ? width : kDefaultFolderWidth;
}

bool IsFolderPaneHidden(double frameWidth) { return frameWidth <= kHiddenFolderWidth; }

ContainerFrames Layout(const QRect& r, int32_t viewMode, bool stripHidden)
{
    // A view mode other than 1 or 2 leaves both panes not shown.
    ContainerFrames f;
    if (viewMode == 2) {
        f.lightboxShown = true;
        if (stripHidden) {
            f.lightboxFrame = r;
        } else {
            f.thumbnailsShown = true;
            f.thumbnailFrame = QRect(r.x(), r.y(), r.width(), kStripHeight);
            f.lightboxFrame = QRect(r.x(), r.y() + kStripHeight, r.width(), r.height() - kStripHeight);
        }
    } else if (viewMode == 1) {
        f.thumbnailsShown = true;
        f.thumbnailFrame = r;
    }
    // Inside the thumbnail frame: the filter bar along the top, the grid below.
    const QRect b(0, 0, f.thumbnailFrame.width(), f.thumbnailFrame.height());
    // Inside the frames y grows upward, so the top bar sits at height - kBarHeight and the
    // information bar at 0. For a pane that is not shown these rectangles come from an empty frame
    // and mean nothing; go by the shown flags.
    f.filterBar = QRect(b.x(), b.height() - kBarHeight, b.width(), kBarHeight);
    f.scrollView = QRect(b.x(), b.y(), b.width(), b.height() - kBarHeight);
    // Inside the lightbox frame: the information bar along the bottom, the picture above.
    const QRect l(0, 0, f.lightboxFrame.width(), f.lightboxFrame.height());
    f.infoBar = QRect(l.x(), l.y(), l.width(), kBarHeight);
    f.lightboxView = QRect(l.x(), kBarHeight, l.width(), l.height() - kBarHeight);
    return f;
}

QString ArrowKeyLogText(int32_t code)
{
    if (code < 256 || code > 271) return {};
    static const char* const kDirections[] = {"up", "down", "left", "right"};
    static const char* const kModifiers[] = {"", "A - ", "S - ", "C - "};
    // Codes run in groups of four directions, one group per modifier. Code 266 gives index 10: 10
    // / 4 = 2 picks "S - " and 10 % 4 = 2 picks "left".
    const int index = code - 256;
    return QStringLiteral("-----------------") + QString::fromLatin1(kModifiers[index / 4]) +
           QString::fromLatin1(kDirections[index % 4]);
}

LightboxKeyAction KeyAction(int32_t code)
{
    LightboxKeyAction a;
    // 260 to 263 are the "A - " arrows of ArrowKeyLogText, and 270 and 271 its "C - " left and
    // right. Other codes keep the action's default kind.
    switch (code) {
    case 260: a = {LightboxKeyAction::Scroll, 0, 20}; break;
    case 261: a = {LightboxKeyAction::Scroll, 0, -20}; break;
    case 262: a = {LightboxKeyAction::Scroll, -20, 0}; break;
    case 263: a = {LightboxKeyAction::Scroll, 20, 0}; break;
    case 270:
    case 279: a.kind = LightboxKeyAction::ZoomOut; break;
    case 271:
    case 278: a.kind = LightboxKeyAction::ZoomIn; break;
    case 276: a.kind = LightboxKeyAction::ActualPixels; break;
    case 277: a.kind = LightboxKeyAction::Fit; break;
    default: break;
    }
    return a;
}

QPoint WheelScroll(double deltaX, double deltaY)
{
    // Each delta is truncated before it is doubled, so steps are even and a delta below 1 scrolls
    // nothing: (1.7, 1.7) gives (-2, 2).
    return QPoint(-2 * static_cast<int>(std::trunc(deltaX)), 2 * static_cast<int>(std::trunc(deltaY)));
}

GridLines GridLinePositions(double left, double top, double right, double bottom, double s, double ox, double oy,
                            double ax, double ay)
{
    GridLines lines;
    // A spacing that does not advance would never end.
    if (!(s > 0)) return lines;
    // Lines go out both ways from the origin, and a line exactly on an edge is left out. With
    // bounds 0 to 100, spacing 40 and origin 50, this loop adds 50 and 10, the next 50 and 90.
    for (double y = ay + oy; y > top; y -= s) lines.ys.push_back(y);
    for (double y = ay + oy; y < bottom; y += s) lines.ys.push_back(y);
    for (double x = ax + ox; x < right; x += s) lines.xs.push_back(x);
    for (double x = ax + ox; x > left; x -= s) lines.xs.push_back(x);
    return lines;
}

QRect HorizontalLineRect(double position, double start, double end)
{
    return QRect(static_cast<int>(std::trunc(start)), static_cast<int>(std::trunc(position)),
                 static_cast<int>(std::trunc(end - start)), 1);
}

QRect VerticalLineRect(double position, double start, double end)
{
    return QRect(static_cast<int>(std::trunc(position)), static_cast<int>(std::trunc(start)), 1,
                 static_cast<int>(std::trunc(end - start)));
}

QRect NavigatorFrame(int previewWidth, long pictureWidth, long pictureHeight)
{
    return QRect(previewWidth - 20 - static_cast<int>(pictureWidth), 20, static_cast<int>(pictureWidth),
                 static_cast<int>(pictureHeight));
}

QPoint ClampNavigatorPoint(QPoint p, int width, int height)
{
    // The lower bound is applied last, so it wins when the area is too small for both. A width of
    // 100 allows x from 2 to 96.
    p.setX(std::max(2, std::min(p.x(), width - 4)));
    p.setY(std::max(2, std::min(p.y(), height - 4)));
    return p;
}

QPoint NavigatorScroll(QPoint from, QPoint to, int32_t zoomPercent, long pictureWidth, long imageWidth)
{
    // No picture or no image: nothing to scale by.
    if (pictureWidth <= 0 || imageWidth <= 0) return {};
    // The width ratio serves both axes. A picture 200 wide for an image 800 wide gives 0.25, so at
    // 50 percent zoom a drag of 10 scrolls 10 * 0.5 / 0.25 = 20.
    const double ratio = static_cast<double>(pictureWidth) / static_cast<double>(imageWidth);
    const double z = zoomPercent / 100.0;
    return QPoint(static_cast<int>(std::trunc((to.x() - from.x()) * z / ratio)),
                  static_cast<int>(std::trunc((to.y() - from.y()) * z / ratio)));
}

int MessageBoxWidth(double textWidth)
{
    // The two cases meet at 244 + 56 = 300, the smallest width.
    return textWidth > 244 ? static_cast<int>(textWidth + 56) : 300;
}

double MessageAreaWidth(double viewWidth, double containerWidth, int folderPaneWidth)
{
    if (viewWidth - containerWidth != folderPaneWidth) return viewWidth - folderPaneWidth;
    return containerWidth;
}

double MessageBoxX(double viewWidth, double areaWidth, int boxWidth)
{
    // Centres the box in an area that ends at the view's right edge: view 1000, area 800 and box
    // 300 give 200 + 250 = 450.
    return viewWidth - areaWidth + (areaWidth - boxWidth) / 2;
}

bool MessageBoxY(int32_t viewMode, double viewHeight, double containerHeight, double* y)
{
    if (viewMode == 1) {
        *y = 65;
        return true;
    }
    if (viewMode == 2) {
        *y = viewHeight + 45 - containerHeight;
        return true;
    }
    // In other view modes *y is left untouched, so the caller must check the result before using
    // it.
    return false;
}

}  // namespace BrowserWindowRules
