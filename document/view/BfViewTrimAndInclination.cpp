/*
 * Fits an image into a canvas and edits a trim rectangle over it. The rectangle in image pixels is
 * the master copy; the one in view pixels is derived from it through two scales, so the image size
 * comes first, then the view size, then the view rectangle. Mouse movements are turned into image
 * pixels, applied to the dragged edges and pushed back inside the limits, with the other dimension
 * refitted when a ratio is set. Accepting compares the result with the status last taken from or
 * given to the host, and passes on real changes.
 */
#include "document/view/BfViewTrimAndInclination.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "document/document/BfDocument.h"
#include "document/document/BfNearestResize.h"
#include "document/info/BfImageInformation.h"
#include "document/pixmap/BfPixmap.h"
#include "document/view/BfTrimAndInclinationHost.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace {

constexpr double kMaxInclination = 10.0;
constexpr double kMinInclination = 0.1;
// Movements larger than any image are cut here, so that a wild value stays
// within long arithmetic.
constexpr double kMaxMove = 1.0e9;

// Truncation towards zero of a single-precision result, bounded to what a
// side can be.
long truncSide(float value)
{
    // NaN is the one value unequal to itself; converting it to long would be undefined, so it
    // becomes 0 here.
    if (!(value == value)) return 0;
    if (value > float(kMaxMove)) return long(kMaxMove);
    if (value < -float(kMaxMove)) return -long(kMaxMove);
    return long(value);
}

// Rounds to the nearest integer, halves away from zero.
long roundMove(double value)
{
    // An infinite movement times a zero scale gives NaN, which counts as no movement.
    if (!(value == value)) return 0;
    if (value > kMaxMove) value = kMaxMove;
    if (value < -kMaxMove) value = -kMaxMove;
    return std::lround(value);
}

}  // namespace

BfViewTrimAndInclination::BfViewTrimAndInclination() : BfView(false) {}

BfViewTrimAndInclination::~BfViewTrimAndInclination()
{
    m_rotatedPreview = XpSharedPtr<BfPixmap>();
    m_sourcePreview = XpSharedPtr<BfPixmap>();
}

// m_host is a plain pointer, so the host made here is held in m_ownedHost to keep it alive as long
// as the view uses it.
void BfViewTrimAndInclination::Initialize(const XpSharedPtr<BfDocument>& document)
{
    m_ownedHost = std::make_unique<BfTrimAndInclinationHost>(document);
    Initialize(document, m_ownedHost.get());
}

// The host is borrowed and must outlive its use here. Image size comes before SetViewSize, which
// divides by it, and the preview comes before SetInclination, which turns it.
void BfViewTrimAndInclination::Initialize(const XpSharedPtr<BfDocument>& document, IBfTrimAndInclinationHost* host)
{
    m_host = host;
    SetDocument(XpSharedPtr<BfDocumentObject>(document));
    if (!document || !host) return;
    BfImageInformation* information = document->GetImageInformation();
    const int32_t rotation = information->GetRotation() & 3;

    // The preview shows the whole image upright: no crop, no inclination.
    // The render takes the whole area from these settings alone; the image's
    // current version is left as it is, since the document's develops read
    // it on their own threads meanwhile.
    vexo_quenor::QnUserParameter parameter;
    const bool haveParameter = host->CopyUserParameter(&parameter);
    parameter.RotationEnable = 0;
    parameter.CropEnable = 0;
    vexo_quenor::IQnImage* image = document->GetQnImage();
    if (haveParameter && image) {
        const XpSharedPtr<XpPixmapBase> rendered = BfDocument::RenderToPixmap(
            XpSharedPtr<BfDocument>(), image, bfPixmapTypeDisplay, information->GetDisplayColorSpace(), 0.0,
            &parameter, document->GetDocumentType() == 1 ? 2 : 4, rotation);
        // Without a usable render the preview stays as it was, but the geometry below is still set
        // up.
        if (rendered && rendered->GetWidth() > 0 && rendered->GetHeight() > 0) {
            long width = rendered->GetWidth();
            long height = rendered->GetHeight();
            // Width alone is limited: 3000 by 2000 becomes 600 by 400, and 2000 by 3000 becomes
            // 600 by 900. A very flat image can end at height 0 by integer division, hence the
            // height test before Create.
            if (width > kCanvasWidth) {
                height = height * kCanvasWidth / width;
                width = kCanvasWidth;
            }
            XpSharedPtr<BfPixmap> cache(new BfPixmapCache(bfPixmapTypeDisplay));
            if (height > 0 && cache->Create(width, height) == 0) {
                BfResizePixmapNearest(cache->GetPixmapBase(), rendered.get(), false);
                m_sourcePreview = cache->Clone();
                m_rotatedPreview = m_sourcePreview;
            }
        }
    }

    const XpSizeTemplate<long> size = host->GetImageSize();
    // The host's size is not turned with the picture, so an odd rotation swaps the sides to get
    // display orientation.
    m_imageSize = (rotation & 1) ? XpSizeTemplate<long>(size.cy, size.cx) : size;
    SetViewSize(kCanvasWidth, kCanvasHeight);
    m_status = host->GetTrimAndInclination();
    SetInclination(m_status.angle);

    const uint32_t aspect = information->GetAspectClass();
    if (m_status.trimming) {
        // The ratio is set directly, because SetAspectRatio would replace the stored crop with a
        // centred rectangle.
        m_aspectRatio = BfGetTrimAspectRatio(uint32_t(m_status.preset));
        SetRealTrimRect(m_status.rect);
    } else if ((aspect & 0x0F000000u) != 0) {
        // An odd rotation picks the turned counterpart of a preset: 3 becomes 7, 4 becomes 8 and 5
        // becomes 9, while the square preset 1 serves both. 4 or 8 remains when none of the three
        // tested classes matches.
        const bool odd = (rotation & 1) != 0;
        int32_t preset = odd ? 8 : 4;
        if (aspect & kBfAspectClass1x1)
            preset = 1;
        else if (aspect & kBfAspectClass4x3)
            preset = odd ? 7 : 3;
        else if (aspect & kBfAspectClass16x9)
            preset = odd ? 9 : 5;
        m_status.preset = preset;
        SetAspectRatio(BfGetTrimAspectRatio(uint32_t(preset)));
        m_status.rect = m_trimRect;
    } else {
        // The preset is found from the rectangle and the ratio from the preset, so these steps
        // depend on their order.
        m_status.rect = XpRectTemplate<long>(0, 0, m_imageSize.cx, m_imageSize.cy);
        m_status.preset = BfGetTrimAspectPreset(m_status.rect);
        m_aspectRatio = BfGetTrimAspectRatio(uint32_t(m_status.preset));
        SetRealTrimRect(m_status.rect);
    }
}

// Fits the image into the canvas, centred, and derives how many image pixels one view pixel
// covers. A 6000 by 3000 image in 600 by 400 has ratio 2, so it gets height 300, the rectangle 0,
// 50, 600, 350 and scale 10. The view trim rectangle is left alone; call UpdateViewTrimRect
// afterwards.
void BfViewTrimAndInclination::SetViewSize(long width, long height)
{
    const long iw = m_imageSize.cx;
    const long ih = m_imageSize.cy;
    if (iw <= 0 || ih <= 0 || width <= 0 || height <= 0) {
        m_previewRect = XpRectTemplate<long>(0, 0, width > 0 ? width : 0, height > 0 ? height : 0);
        // Zero scales mean that no mapping exists: UpdateViewTrimRect then collapses the rectangle
        // and Drag moves by nothing.
        m_scaleX = 0.0f;
        m_scaleY = 0.0f;
        return;
    }
    const float a = float(iw) / float(ih);
    if (a > float(width) / float(height)) {
        const long k = truncSide(float(width) / a);
        m_previewRect = XpRectTemplate<long>(0, (height - k) / 2, width, (height + k) / 2);
    } else {
        const long k = truncSide(a * float(height));
        m_previewRect = XpRectTemplate<long>((width - k) / 2, 0, (width + k) / 2, height);
    }
    const long pw = m_previewRect.Width();
    const long ph = m_previewRect.Height();
    // The fitted side was truncated, so the scales can differ slightly: 4000 by 2250 is shown as
    // 600 by 337, giving about 6.667 across and 6.677 down. Use each for its own axis.
    m_scaleX = pw > 0 ? float(iw) / float(pw) : 0.0f;
    m_scaleY = ph > 0 ? float(ih) / float(ph) : 0.0f;
}

// The growth counts from the base canvas, so repeated calls do not add up. The trim rectangle in
// image pixels is untouched.
void BfViewTrimAndInclination::AdjustViewSize(long dx, long dy)
{
    SetViewSize(kCanvasWidth + dx, kCanvasHeight + dy);
    UpdateViewTrimRect();
    UpdateUI();
}

void BfViewTrimAndInclination::UpdateViewTrimRect()
{
    if (!(m_scaleX > 0.0f) || !(m_scaleY > 0.0f)) {
        m_viewTrimRect = XpRectTemplate<long>(m_previewRect.left, m_previewRect.top, m_previewRect.left,
                                              m_previewRect.top);
        return;
    }
    const XpRectTemplate<long>& t = m_trimRect;
    // Position and size are converted separately, so the shown size does not flicker by a pixel
    // while the rectangle moves. At scale 5 with the preview at 0, the edges 1002 and 2001 give
    // left 200 and width 199, so right is 399, not 400.
    const long left = truncSide(float(t.left) / m_scaleX) + m_previewRect.left;
    const long top = truncSide(float(t.top) / m_scaleY) + m_previewRect.top;
    m_viewTrimRect = XpRectTemplate<long>(left, top, left + truncSide(float(t.right - t.left) / m_scaleX),
                                          top + truncSide(float(t.bottom - t.top) / m_scaleY));
}

bool BfViewTrimAndInclination::SelectAspectPreset(uint32_t preset)
{
    return SetAspectRatio(BfGetTrimAspectRatio(preset));
}

void BfViewTrimAndInclination::centre(long w, long h)
{
    const long iw = m_imageSize.cx;
    const long ih = m_imageSize.cy;
    // Both edges are halved from values of equal parity, so no pixel is lost for a size within the
    // image: width 2000 in 3001 gives 500 to 2500.
    m_trimRect = XpRectTemplate<long>((iw - w) / 2, (ih - h) / 2, (iw + w) / 2, (ih + h) / 2);
}

// Takes the largest centred rectangle of the ratio. In a 3000 by 2000 image, ratio 1 is limited by
// the height and gives 2000 by 2000, while 16:9 is limited by the width and gives 3000 by 1687.
// The ratio is stored before the size tests, so later drags use it even after a false result.
bool BfViewTrimAndInclination::SetAspectRatio(float ratio)
{
    m_aspectRatio = ratio;
    const long iw = m_imageSize.cx;
    const long ih = m_imageSize.cy;
    if (ih <= 0 || iw <= 0) return false;
    long w = 0;
    long h = 0;
    // Written as a negated test so that NaN counts as free, like zero and negative ratios.
    if (!(ratio > 0.0f)) {
        w = iw / 2;
        h = ih / 2;
    } else if (float(iw) / float(ih) > ratio) {
        w = truncSide(float(ih) * ratio);
        h = ih;
    } else {
        w = iw;
        h = truncSide(float(iw) / ratio);
    }
    if (w < kMinimumSide || h < kMinimumSide) return false;
    centre(w, h);
    UpdateViewTrimRect();
    UpdateUI();
    return true;
}

void BfViewTrimAndInclination::SetInclination(double degrees)
{
    // Rounded to one decimal by formatting it as the dialogue shows it.
    char text[10];
    // The buffer may cut off a huge number, but the digits left still exceed 10 and are clamped
    // below. 3.14 becomes 3.1.
    std::snprintf(text, sizeof text, "%0.1f", degrees);
    double value = std::strtod(text, nullptr);
    if (!(value == value)) value = 0.0;
    if (value > kMaxInclination) value = kMaxInclination;
    if (value < -kMaxInclination) value = -kMaxInclination;
    // Also turns the "-0.0" that a value such as -0.04 formats to into plain zero.
    if (std::fabs(value) < kMinInclination) value = 0.0;
    m_inclination = value;
    if (m_sourcePreview) {
        // The angle is absolute, so the turn starts from the upright source and not from the last
        // rotated picture: 2 degrees followed by 3 shows 3, not 5.
        XpSharedPtr<BfPixmap> rotated = m_sourcePreview->Clone();
        auto* cache = dynamic_cast<BfPixmapCache*>(rotated.get());
        if (cache) {
            cache->RotateByAngle(m_inclination);
            m_rotatedPreview = rotated;
        }
        UpdateUI();
    }
}

// Recentres the rectangle at the typed size. With a ratio the other side follows, and if that
// leaves the image, it is cut and the typed side is recomputed: at ratio 1 in 3000 by 2000, a
// typed width of 2500 ends as 2000 by 2000. When free, the other side keeps its size.
void BfViewTrimAndInclination::SetTrimSize(double size, bool isWidth)
{
    const long iw = m_imageSize.cx;
    const long ih = m_imageSize.cy;
    const long currentW = m_trimRect.Width();
    const long currentH = m_trimRect.Height();
    // Retyping the current size must not recentre a rectangle that was dragged elsewhere.
    if (size == double(isWidth ? currentW : currentH)) return;
    const float r = m_aspectRatio;
    const bool free = !(r > 0.0f);
    const long limit = isWidth ? iw : ih;
    // Limits are compared as doubles before the cast, so a huge value is not converted to long.
    // NaN fails the first comparison and becomes the minimum side.
    long typed = size >= double(kMinimumSide) ? (size < double(limit) ? long(size) : limit) : kMinimumSide;
    if (typed > limit) typed = limit;
    long w = 0;
    long h = 0;
    if (isWidth) {
        w = typed;
        h = free ? currentH : truncSide(float(w) / r);
        if (h > ih) {
            h = ih;
            w = free ? currentW : truncSide(r * float(ih));
        }
    } else {
        h = typed;
        w = free ? currentW : truncSide(float(h) * r);
        if (w > iw) {
            w = iw;
            h = free ? currentH : truncSide(float(iw) / r);
        }
    }
    // At ratio 16:9 a typed width of 150 gives height 84, which is below the minimum, so the
    // rectangle stays as it was.
    if (w >= kMinimumSide && h >= kMinimumSide) centre(w, h);
    UpdateViewTrimRect();
    UpdateUI();
}

void BfViewTrimAndInclination::SetDragState(int32_t handle, bool wholeRect)
{
    // An unknown handle becomes kNoHandle, which makes Drag move nothing unless the whole
    // rectangle is dragged.
    m_handle = (handle >= 0 && handle < kNoHandle) ? handle : kNoHandle;
    m_wholeDrag = wholeRect;
}

void BfViewTrimAndInclination::Drag(double x, double y)
{
    const long dx = roundMove(x * double(m_scaleX));
    const long dy = roundMove(y * double(m_scaleY));
    const long iw = m_imageSize.cx;
    const long ih = m_imageSize.cy;
    XpRectTemplate<long>& t = m_trimRect;
    if (m_wholeDrag) {
        // The size is taken before the move so that the edges can push the rectangle back without
        // shrinking it: 2000 to 2800 moved by 500 in a width of 3000 ends at 2200 to 3000.
        const long w = t.Width();
        const long h = t.Height();
        t.left += dx;
        t.right += dx;
        t.top += dy;
        t.bottom += dy;
        if (t.left < 0) {
            t.left = 0;
            t.right = w;
        }
        if (t.right > iw) {
            t.right = iw;
            t.left = iw - w;
        }
        if (t.top < 0) {
            t.top = 0;
            t.bottom = h;
        }
        if (t.bottom > ih) {
            t.bottom = ih;
            t.top = ih - h;
        }
    } else if (m_handle != kNoHandle) {
        dragHandle(dx, dy);
    }
    UpdateViewTrimRect();
    UpdateUI();
}

// Each of the four checks corrects the edge it is named after and holds the opposite one still.
// The minimum comes first, so an edge dragged past its opposite stops 100 pixels short of it
// instead of turning the rectangle over. The result tells dragHandle which limit was met.
BfViewTrimAndInclination::Check BfViewTrimAndInclination::checkBottom()
{
    XpRectTemplate<long>& t = m_trimRect;
    if (t.Height() < kMinimumSide) {
        t.bottom = t.top + kMinimumSide;
        return Check::Minimum;
    }
    if (t.bottom > m_imageSize.cy) {
        t.bottom = m_imageSize.cy;
        return Check::Inside;
    }
    return Check::None;
}

// With bottom at 500, a top dragged to 450 is set back to 400.
BfViewTrimAndInclination::Check BfViewTrimAndInclination::checkTop()
{
    XpRectTemplate<long>& t = m_trimRect;
    if (t.Height() < kMinimumSide) {
        t.top = t.bottom - kMinimumSide;
        return Check::Minimum;
    }
    if (t.top < 0) {
        t.top = 0;
        return Check::Inside;
    }
    return Check::None;
}

BfViewTrimAndInclination::Check BfViewTrimAndInclination::checkLeft()
{
    XpRectTemplate<long>& t = m_trimRect;
    if (t.Width() < kMinimumSide) {
        t.left = t.right - kMinimumSide;
        return Check::Minimum;
    }
    if (t.left < 0) {
        t.left = 0;
        return Check::Inside;
    }
    return Check::None;
}

BfViewTrimAndInclination::Check BfViewTrimAndInclination::checkRight()
{
    XpRectTemplate<long>& t = m_trimRect;
    if (t.Width() < kMinimumSide) {
        t.right = t.left + kMinimumSide;
        return Check::Minimum;
    }
    if (t.right > m_imageSize.cx) {
        t.right = m_imageSize.cx;
        return Check::Inside;
    }
    return Check::None;
}

// Handles 0 to 3 are left, bottom, top and right; 4 to 7 are top left, bottom left, bottom right
// and top right. GetHandleRect uses the same numbers, so change both together.
void BfViewTrimAndInclination::dragHandle(long dx, long dy)
{
    XpRectTemplate<long>& t = m_trimRect;
    const long iw = m_imageSize.cx;
    const long ih = m_imageSize.cy;
    const float r = m_aspectRatio;
    if (!(r > 0.0f)) {
        // Without a ratio the axes are independent, so the results of the checks are not needed.
        switch (m_handle) {
        case 0: t.left += dx; checkLeft(); break;
        case 1: t.bottom += dy; checkBottom(); break;
        case 2: t.top += dy; checkTop(); break;
        case 3: t.right += dx; checkRight(); break;
        case 4: t.left += dx; t.top += dy; checkTop(); checkLeft(); break;
        case 5: t.left += dx; t.bottom += dy; checkBottom(); checkLeft(); break;
        case 6: t.right += dx; t.bottom += dy; checkBottom(); checkRight(); break;
        case 7: t.right += dx; t.top += dy; checkTop(); checkRight(); break;
        default: break;
        }
        return;
    }

    // Fixed ratio: one edge follows the mouse, the opposite dimension follows
    // from the ratio, then the two side checks each refit the other dimension.
    const bool leftMoves = m_handle == 0 || m_handle == 5 || m_handle == 4;
    // With a ratio, corners follow the horizontal movement and dy is ignored. Handles 0 and 3
    // change the height at the bottom edge; handles 1 and 2 change the width at the right edge.
    const bool rightMoves = m_handle == 3 || m_handle == 6 || m_handle == 7;
    const bool topDependent = m_handle == 4 || m_handle == 7;
    const bool verticalMoves = m_handle == 1 || m_handle == 2;
    // The width after a top or bottom check changed the height.
    auto refitWidth = [&](Check check) {
        if (check == Check::None) return;
        const long w = check == Check::Minimum ? truncSide(r * float(kMinimumSide)) : truncSide(r * float(t.Height()));
        if (leftMoves)
            t.left = t.right - w;
        else
            t.right = t.left + w;
    };
    // The height after a left or right check changed the width.
    auto refitHeight = [&](Check check, bool topEdge) {
        if (check == Check::None) return;
        const long h = check == Check::Minimum ? truncSide(float(kMinimumSide) / r) : truncSide(float(t.Width()) / r);
        if (topEdge)
            t.top = t.bottom - h;
        else
            t.bottom = t.top + h;
    };
    if (leftMoves || rightMoves) {
        if (leftMoves)
            t.left = t.left + dx < 0 ? 0 : t.left + dx;
        else
            t.right = t.right + dx > iw ? iw : t.right + dx;
        // At ratio 1 in 3000 by 2000, a rectangle from 0, 0 pulled to width 2500 gets height 2500;
        // checkBottom cuts that to 2000 and refitWidth brings the width to 2000 too.
        const long dependent = truncSide(float(t.Width()) / r);
        if (topDependent) {
            t.top = t.bottom - dependent;
            refitWidth(checkTop());
        } else {
            t.bottom = t.top + dependent;
            refitWidth(checkBottom());
        }
        // The refitted width can itself be too small: at ratio 0.5 the minimum height 100 gives
        // width 50, which is raised to 100, and the height becomes 200.
        refitHeight(leftMoves ? checkLeft() : checkRight(), topDependent);
    } else if (verticalMoves) {
        const bool top = m_handle == 2;
        if (top)
            t.top = t.top + dy < 0 ? 0 : t.top + dy;
        else
            t.bottom = t.bottom + dy > ih ? ih : t.bottom + dy;
        // The left edge stays put. At ratio 1.5, height 1200 from left 1500 puts right at 3300; in
        // a width of 3000 it is cut to 3000, and the height returns to 1000.
        t.right = t.left + truncSide(float(t.Height()) * r);
        refitWidth(top ? checkTop() : checkBottom());
        refitHeight(checkRight(), top);
    }
}

void BfViewTrimAndInclination::SetRealTrimRect(const XpRectTemplate<long>& rect)
{
    // The whole image is read from m_imageSize, which must therefore be set first.
    m_trimRect = rect.IsEmpty() ? XpRectTemplate<long>(0, 0, m_imageSize.cx, m_imageSize.cy) : rect;
}

// Gives an 8 by 8 square centred on the handle, in view pixels, or an empty rectangle for an
// unknown index. It reads the view rectangle, so that must be up to date. For 100, 50, 300, 250,
// handle 0 gives 96, 146, 104, 154.
XpRectTemplate<long> BfViewTrimAndInclination::GetHandleRect(int32_t index) const
{
    const XpRectTemplate<long>& v = m_viewTrimRect;
    const long w = v.right - v.left;
    const long h = v.bottom - v.top;
    long x = 0;
    long y = 0;
    switch (index) {
    case 0: x = v.left; y = v.top + h / 2; break;
    case 1: x = v.left + w / 2; y = v.bottom; break;
    case 2: x = v.left + w / 2; y = v.top; break;
    case 3: x = v.right; y = v.top + h / 2; break;
    case 4: x = v.left; y = v.top; break;
    case 5: x = v.left; y = v.bottom; break;
    case 6: x = v.right; y = v.bottom; break;
    case 7: x = v.right; y = v.top; break;
    default: return XpRectTemplate<long>();
    }
    return XpRectTemplate<long>(x - 4, y - 4, x + 4, y + 4);
}

void BfViewTrimAndInclination::Apply(bool trimming, int32_t preset)
{
    // The rectangle counts only while trimming stays on, and a different preset alone is no
    // change.
    const bool changed = trimming != m_status.trimming ||
                         (trimming && m_status.trimming && !(m_trimRect == m_status.rect)) ||
                         m_inclination != m_status.angle;
    if (!changed) return;
    // Stored before the host is called, so a second Apply with the same values returns early.
    m_status.trimming = trimming;
    m_status.rect = m_trimRect;
    m_status.angle = m_inclination;
    m_status.preset = preset;
    if (m_host) {
        m_host->SetTrimAndInclination(m_status);
        m_host->EndTwoPane();
    }
    if (XpSharedPtr<BfDocument> document = GetDocument<BfDocument>()) document->SetImageAvailable(false);
}
