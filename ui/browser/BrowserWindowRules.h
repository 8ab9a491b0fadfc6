#pragma once
// The numbers of the browser window, without a widget: where the container
// puts its parts in view modes 1 and 2, what the preview does with keys, the
// wheel and the navigator, where its grid lines fall, and where the floating
// rating message sits. Rectangles are y-up (measured from the bottom-left
// corner), as the layouts are written; the widgets convert with KitGeometry.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

namespace BrowserWindowRules {

// --- the container
inline constexpr int kBarHeight = 30;            // filter bar and information bar
inline constexpr int kStripHeight = 292;         // the thumbnail strip under the preview
inline constexpr int kDefaultFolderWidth = 300;  // a folder pane without a width
inline constexpr int kHiddenFolderWidth = 30;    // a pane this narrow or narrower is hidden

// The folder pane's width as the split bar gets it: its frame width
// truncated, or 300 when that is not positive.
int FolderPaneWidth(double frameWidth);
// A folder pane at 30 points or narrower counts as hidden.
bool IsFolderPaneHidden(double frameWidth);

struct ContainerFrames {
    bool thumbnailsShown = false;
    bool lightboxShown = false;
    QRect thumbnailFrame;  // in the container
    QRect lightboxFrame;   // in the container
    QRect filterBar;       // in the thumbnail frame
    QRect scrollView;      // in the thumbnail frame
    QRect infoBar;         // in the lightbox frame
    QRect lightboxView;    // in the lightbox frame
};
// The parts for the working area `right` (the split bar's right-hand
// rectangle) in view mode 1 (grid) or 2 (preview over a strip, or alone
// when the strip is hidden). Other modes show neither.
ContainerFrames Layout(const QRect& right, int32_t viewMode, bool stripHidden);

// The text the container logs for an arrow key code (256 .. 271); empty for
// other codes.
QString ArrowKeyLogText(int32_t code);

// --- the preview
struct LightboxKeyAction {
    enum Kind { None, Scroll, ZoomIn, ZoomOut, Fit, ActualPixels };
    Kind kind = None;
    long dx = 0, dy = 0;
};
// What a key code does in the preview.
LightboxKeyAction KeyAction(int32_t code);
// The wheel scrolls by (-2 trunc(dx), 2 trunc(dy)).
QPoint WheelScroll(double deltaX, double deltaY);

// Grid lines within the destination rectangle d (y-up: d.left, d.top the
// smaller edges as the view draws them), spacing s in view pixels, image
// origin (ox, oy) in the view, anchor (ax, ay). Horizontal lines run from
// the anchor line downwards while y > d.top and upwards while y < d.bottom,
// the anchor line twice; vertical lines likewise.
struct GridLines {
    std::vector<double> ys;  // horizontal lines, in drawing order
    std::vector<double> xs;  // vertical lines, in drawing order
};
GridLines GridLinePositions(double left, double top, double right, double bottom, double spacing, double ox,
                            double oy, double ax, double ay);
// A one-pixel line as the rectangle the view fills.
QRect HorizontalLineRect(double position, double start, double end);
QRect VerticalLineRect(double position, double start, double end);

// --- the navigator
// Its frame in the preview (y-up): 20 from the right and bottom edges.
QRect NavigatorFrame(int previewWidth, long pictureWidth, long pictureHeight);
// A drag point held inside x in [2, width - 4], y in [2, height - 4].
QPoint ClampNavigatorPoint(QPoint point, int width, int height);
// The preview scroll for a navigator drag from `from` to `to` at the zoom
// (percent), with the navigator picture's and the image's widths.
QPoint NavigatorScroll(QPoint from, QPoint to, int32_t zoomPercent, long pictureWidth, long imageWidth);

// --- the floating rating message
inline constexpr int kMessageHeight = 64;
inline constexpr int kMessageCorner = 6;
// The box is 300 wide, or the text's width + 56 when that is over 244.
int MessageBoxWidth(double textWidth);
// The width right of the folder pane: the container's, corrected to the
// view's width less the folder pane when the two disagree.
double MessageAreaWidth(double viewWidth, double containerWidth, int folderPaneWidth);
// The box's x, centred over that area.
double MessageBoxX(double viewWidth, double areaWidth, int boxWidth);
// The box's y by view mode (65 in mode 1; 45 above the container's bottom
// in mode 2); false in other modes, where the message is hidden.
bool MessageBoxY(int32_t viewMode, double viewHeight, double containerHeight, double* y);

}  // namespace BrowserWindowRules
