// The view geometry of a lightbox document: where the picture lies in the
// view (fit, or one of the zoom steps around a stored centre), which part of
// it is visible, scrolling with the edges held, the draw offsets and grid
// origin the view draws with, and the per-file summary of that state.
//
// Three coordinate spaces: the view; the image at full size (the source
// rect); the display pixmap, whichever picture is shown (the display source
// rect). Zoom products are single precision on purpose: 35 x 0.04 stays at
// or below 1.4 and 33 x 0.04 at or below 1.32, which the steps rely on.
//
// Each operation computes under the geometry lock and posts its
// notification; starting a held-back screen-nail load or the raw stage
// happens after the lock is let go, since either may wait for a work
// command that lays the document out.

#include "browser/lightbox/BcLbDocument.h"

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"

namespace {

// Without an application object the notification is dropped, so the layouts run the same with
// nobody listening.
void PostBroadcast(int32_t code)
{
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(new BfLightboxNotification(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, true)));
}

}  // namespace

// Maps a rect from a picture of size from to the same picture at size to. Position and extent are
// rounded apart, so the extent does not depend on where the rect lies: at half size, left 3 and
// width 5 become left 2 and width 3, so the right edge is 5, where rounding the old right edge 8
// would give 4. A zero source size gives an empty rect.
XpRectTemplate<long> BcLbScaleRect(const XpRectTemplate<long>& rect, const XpSizeTemplate<long>& to,
                                   const XpSizeTemplate<long>& from)
{
    if (from.cx == 0 || from.cy == 0) return XpRectTemplate<long>();
    const float sx = static_cast<float>(to.cx) / static_cast<float>(from.cx);
    const float sy = static_cast<float>(to.cy) / static_cast<float>(from.cy);
    const long left = static_cast<long>(static_cast<float>(rect.left) * sx + 0.5f);
    const long top = static_cast<long>(static_cast<float>(rect.top) * sy + 0.5f);
    const long width = static_cast<long>(static_cast<float>(rect.Width()) * sx + 0.5f);
    const long height = static_cast<long>(static_cast<float>(rect.Height()) * sy + 0.5f);
    return XpRectTemplate<long>(left, top, left + width, top + height);
}

BcLbDocSummary::BcLbDocSummary(const XpSharedPtr<BcLbDocument>& document)
{
    Reset();
    // A null document leaves the defaults from Reset. SaveToSummary does not write viewSize, so
    // that field keeps its reset value here in both cases.
    if (document) document->SaveToSummary(this);
}

void BcLbDocSummary::Reset()
{
    path = XpStringT<char>();
    zoom = 0;
    viewSize = XpSizeTemplate<long>();
    drawRect = XpRectTemplate<long>();
    propertySize = XpSizeTemplate<long>();
    fullSize = XpSizeTemplate<long>(1616, 1080);
    centreX = 0.5f;
    centreY = 0.5f;
    rotation = 0;
    fit = true;
    modified = XpDateTime();
}

// ---------------------------------------------------------------------------
// Layouts

void BcLbDocument::finish(uint32_t followUps)
{
    // The callers let their lock scope end before coming here. The decompress request follows only
    // if ResumeScreenNailLoad returns true.
    if ((followUps & kResume) && ResumeScreenNailLoad()) RequestDecompress(false);
}

void BcLbDocument::SetViewSize(const XpSizeTemplate<long>& size)
{
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        followUps = setViewSizeLocked(size);
    }
    finish(followUps);
}

uint32_t BcLbDocument::setViewSizeLocked(const XpSizeTemplate<long>& size)
{
    // Done before the size check, so that even a call with an empty size leaves a zoom that the
    // layouts can divide by.
    if (m_zoom == 0) m_zoom = 100;
    // Only a size that is empty in both directions is refused; it leaves view and layout alone and
    // posts nothing.
    if (size.cx == 0 && size.cy == 0) return 0;
    m_viewSize = size;
    uint32_t followUps = 0;
    if (m_fit) {
        layoutFitLocked();
    } else {
        // kResume is added because layoutZoomLocked returns 0 for a picture without a size. The
        // fitted branch asks for no follow-up.
        followUps = layoutZoomLocked() | kResume;
    }
    PostBroadcast(bfNotificationLightboxSettingsChanged);
    return followUps;
}

void BcLbDocument::LayoutFit()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    layoutFitLocked();
}

// Needs the geometry lock. The picture fills the tighter view side and is centred on the other. A
// 6000 x 4000 picture in a 1200 x 900 view has ratio 1.5 against 1.33, so the width decides: the
// height is 1200 / 1.5 = 800, the draw rect runs from 50 to 850, and the zoom is 1200 * 100 / 6000
// = 20. m_fit is left as it is; ZoomToFit sets it afterwards.
void BcLbDocument::layoutFitLocked()
{
    const long w = m_fullSize.cx, h = m_fullSize.cy;
    const long W = m_viewSize.cx, H = m_viewSize.cy;
    // A zero extent anywhere has no layout (and would divide by zero).
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return;
    const float r = static_cast<float>(w) / static_cast<float>(h);
    if (r <= static_cast<float>(W) / static_cast<float>(H)) {
        const long iw = static_cast<long>(r * static_cast<float>(H));
        // W - iw and W + iw are both even or both odd, so the two halvings cut alike and the rect
        // keeps the width iw.
        m_drawRect = XpRectTemplate<long>((W - iw) / 2, 0, (W + iw) / 2, H);
    } else {
        const long ih = static_cast<long>(static_cast<float>(W) / r);
        m_drawRect = XpRectTemplate<long>(0, (H - ih) / 2, W, (H + ih) / 2);
    }
    // Every later layout divides by the zoom: a picture many times larger
    // than the view still gets 1 %.
    m_zoom = static_cast<int32_t>(m_drawRect.Width() * 100 / w);
    if (m_zoom < 1) m_zoom = 1;
    m_sourceRect = XpRectTemplate<long>(0, 0, w, h);
    m_displaySourceRect = BcLbScaleRect(m_sourceRect, GetDisplaySize(), m_fullSize);
    // Fitting forgets the stored place: a zoom step taken from here starts at the middle of the
    // picture.
    m_centreX = 0.5f;
    m_centreY = 0.5f;
}

void BcLbDocument::LayoutZoom()
{
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        followUps = layoutZoomLocked();
    }
    finish(followUps);
}

// Needs the geometry lock. Works in two steps: the visible part is first laid out at the top left
// of the image, then scrollLocked moves it to the stored centre. The axes are independent, so a
// picture can fill the view one way and be centred the other way.
uint32_t BcLbDocument::layoutZoomLocked()
{
    const long w = m_fullSize.cx, h = m_fullSize.cy;
    if (w <= 0 || h <= 0) return 0;
    if (m_zoom <= 0) m_zoom = 100;
    const long z = m_zoom;
    const long W = m_viewSize.cx, H = m_viewSize.cy;
    // The view's extent in full-size image pixels. A 1200 x 900 view at zoom 50 covers 2400 x 1800
    // of them.
    const long vw = W * 100 / z, vh = H * 100 / z;
    if (vw < w) {
        m_sourceRect.left = 0;
        m_sourceRect.right = vw;
        m_drawRect.left = 0;
        m_drawRect.right = W;
    } else {
        m_sourceRect.left = 0;
        m_sourceRect.right = w;
        // The picture is narrower than the view, so it is centred. With w 600, a view of 1000 and
        // zoom 100, vw is 1000 and the draw rect runs from 400 * 100 / 200 = 200 to 1600 * 100 /
        // 200 = 800.
        m_drawRect.left = (vw - w) * z / 200;
        m_drawRect.right = (vw + w) * z / 200;
    }
    if (vh < h) {
        m_sourceRect.top = 0;
        m_sourceRect.bottom = vh;
        m_drawRect.top = 0;
        m_drawRect.bottom = H;
    } else {
        m_sourceRect.top = 0;
        m_sourceRect.bottom = h;
        m_drawRect.top = (vh - h) * z / 200;
        m_drawRect.bottom = (vh + h) * z / 200;
    }
    // Back to the stored centre.
    const float zf = static_cast<float>(z);
    // The distance from the top-left position to the centred one, turned into view pixels because
    // scrollLocked takes those. With w 6000, centre 0.5, a visible width of 2400 and zoom 50, it
    // is (3000 - 1200) * 0.5 = 900, which scrollLocked turns back into 1800 image pixels: the
    // source rect becomes 1800 to 4200.
    const long dx = static_cast<long>((static_cast<float>(w) * m_centreX -
                                       static_cast<float>(m_sourceRect.Width() / 2)) * 0.01f * zf);
    const long dy = static_cast<long>(zf * 0.01f *
                                      (static_cast<float>(h) * m_centreY - static_cast<float>(m_sourceRect.Height() / 2)));
    // False keeps the stored centre. If an edge stops the move at this zoom, a later zoom still
    // aims at the place chosen before. This call also sets the display source rect, and it does
    // nothing while m_fit is set, so callers clear m_fit first.
    return scrollLocked(dx, dy, false);
}

void BcLbDocument::Scroll(long dx, long dy, bool updateCentre)
{
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        followUps = scrollLocked(dx, dy, updateCentre);
    }
    finish(followUps);
}

// Needs the geometry lock. Moves the source rect without changing its size, then derives the
// display source rect from it. A fitted picture or one without a size does not scroll, posts
// nothing and asks for no follow-up.
uint32_t BcLbDocument::scrollLocked(long dx, long dy, bool updateCentre)
{
    const long w = m_fullSize.cx, h = m_fullSize.cy;
    if (m_fit || w <= 0 || h <= 0) return 0;
    if (m_zoom <= 0) m_zoom = 100;
    // View pixels become image pixels: 10 at zoom 25 are 40. The division cuts towards zero, so 3
    // view pixels at zoom 400 move nothing.
    const long ix = dx * 100 / m_zoom, iy = dy * 100 / m_zoom;
    XpRectTemplate<long>& r = m_sourceRect;
    const long sw = r.Width(), sh = r.Height();
    // A move that reaches or passes an edge stops there with the width kept. For w 1000 and a rect
    // from 100 to 500, a move of -150 gives 0 to 400 and one of 600 gives 600 to 1000. Where the
    // whole width is visible, both edges are already reached and the rect stays.
    if (ix < 0 && -ix >= r.left) {
        r.left = 0;
        r.right = sw;
    } else if (ix > 0 && ix >= w - r.right) {
        r.right = w;
        r.left = w - sw;
    } else {
        r.left += ix;
        r.right += ix;
    }
    if (iy < 0 && -iy >= r.top) {
        r.top = 0;
        r.bottom = sh;
    } else if (iy > 0 && iy >= h - r.bottom) {
        r.bottom = h;
        r.top = h - sh;
    } else {
        r.top += iy;
        r.bottom += iy;
    }
    m_displaySourceRect = BcLbScaleRect(r, GetDisplaySize(), m_fullSize);
    if (updateCentre) {
        // The centre is stored as a fraction of the full size, so it keeps its meaning at another
        // zoom: 1800 to 4200 of 6000 gives (1200 + 1800) / 6000 = 0.5.
        m_centreX = static_cast<float>(sw / 2 + r.left) / static_cast<float>(w);
        m_centreY = static_cast<float>(sh / 2 + r.top) / static_cast<float>(h);
    }
    PostBroadcast(bfNotificationLightboxScrolled);
    return kResume;
}

// ---------------------------------------------------------------------------
// Zoom

void BcLbDocument::SetZoomPercent(int32_t percent)
{
    if (percent < 1 || percent > 400) return;
    const float f = static_cast<float>(percent) * 0.04f;
    // Picks the step for a free percentage. 30 gives 1.2 and index 1, 100 gives 4.0 and index 3,
    // 101 gives 4.04 and index 4. Percentages outside 1 to 400 are ignored without a notification.
    const int index = f <= 1.0f ? 0 : f <= 1.4f ? 1 : f <= 2.0f ? 2 : f <= 4.0f ? 3 : f <= 8.0f ? 4 : 5;
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_fit = false;
        m_zoom = kBcLbZoomSteps[index];
        followUps = layoutZoomLocked() | kResume;
    }
    finish(followUps);
    PostBroadcast(bfNotificationLightboxZoomChanged);
}

void BcLbDocument::ZoomIn()
{
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        const int32_t z = m_zoom;
        // Past 200 there is no further step to take. A fitted view goes on, since it has still to
        // leave the fit.
        if (!m_fit && z > 200) return;
        if (!m_fit) {
            const int bucket = z < 26 ? 0 : z < 34 ? 1 : z < 51 ? 2 : z < 101 ? 3 : z <= 200 ? 4 : 5;
            // Below the smallest step the zoom goes to it.
            m_zoom = z < kBcLbZoomSteps[0] ? kBcLbZoomSteps[0] : kBcLbZoomSteps[bucket < 5 ? bucket + 1 : 5];
        } else {
            m_zoom = kBcLbZoomSteps[5];
            // From a fitted view the next zoom is the first step above the fit zoom, which can be
            // a value between steps. The last step set above stands if none is larger.
            for (int32_t step : kBcLbZoomSteps)
                if (step > z) {
                    m_zoom = step;
                    break;
                }
        }
        m_fit = false;
        followUps = layoutZoomLocked() | kResume;
    }
    finish(followUps);
    PostBroadcast(bfNotificationLightboxZoomChanged);
}

void BcLbDocument::ZoomOut()
{
    int32_t next;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        const float f = static_cast<float>(m_zoom) * 0.04f;
        if (f <= 1.0f) {
            const XpSizeTemplate<long> shown = GetDisplaySize();
            // Compares in display pixmap pixels, the space m_displaySourceRect is in. With the
            // whole picture visible there is nothing left to zoom out to.
            const bool wholeVisible = m_displaySourceRect.Width() == shown.cx && m_displaySourceRect.Height() == shown.cy;
            if (wholeVisible) return;
            next = 0;
        } else {
            // The index names the step the current zoom belongs to, and the one below it is taken.
            // Zoom 33 gives 1.32 and index 1, so step 0; zoom 100 gives 4.0 and index 3, so step
            // 2. The index is at least 1 here.
            const int index = f <= 1.32f ? 1 : f <= 2.0f ? 2 : f <= 4.0f ? 3 : f <= 8.0f ? 4 : 5;
            next = kBcLbZoomSteps[index - 1];
            m_fit = false;
        }
    }
    // ZoomToFit resumes the load itself, so it is called after the lock scope has ended.
    if (next == 0) {
        // At the smallest step with part of the picture hidden: fit it.
        ZoomToFit();
        return;
    }
    // The raw stage is asked for with the zoom still at its old value.
    finish(kResume);
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_zoom = next;
        followUps = layoutZoomLocked();
    }
    finish(followUps);
    PostBroadcast(bfNotificationLightboxZoomChanged);
}

void BcLbDocument::ZoomToFit()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        // Already fitted means no new layout, no resumed load and no notification.
        if (m_fit) return;
        layoutFitLocked();
    }
    (void)ResumeScreenNailLoad();
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_fit = true;
    }
    PostBroadcast(bfNotificationLightboxZoomChanged);
}

void BcLbDocument::ZoomActualPixels()
{
    uint32_t followUps;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_fit = false;
        // At 100 one full-size image pixel covers one view pixel.
        m_zoom = 100;
        followUps = layoutZoomLocked() | kResume;
    }
    finish(followUps);
    PostBroadcast(bfNotificationLightboxZoomChanged);
}

// ---------------------------------------------------------------------------
// Accessors

XpSizeTemplate<long> BcLbDocument::GetDisplaySize()
{
    // Falls back to the image size while no pixmap is shown, so that the display source rect can
    // be worked out before anything has loaded.
    if (XpSharedPtr<BfPixmap> shown = GetDisplayPixmap())
        return XpSizeTemplate<long>(shown->GetWidth(), shown->GetHeight());
    return GetImageSize();
}

XpRectTemplate<long> BcLbDocument::GetDrawRect()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_drawRect;
}

XpRectTemplate<long> BcLbDocument::GetSourceRect()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    // In display pixmap pixels; GetImageSourceRect gives the same visible part in full-size image
    // pixels.
    return m_displaySourceRect;
}

XpRectTemplate<long> BcLbDocument::GetImageSourceRect()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_sourceRect;
}

XpSizeTemplate<long> BcLbDocument::GetViewSize()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_viewSize;
}

int32_t BcLbDocument::GetZoom()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_zoom;
}

bool BcLbDocument::IsFit()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_fit;
}

void BcLbDocument::GetCentre(float* x, float* y)
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    // Either pointer may be null. Both values are read under one lock, so they belong to the same
    // layout or scroll.
    if (x) *x = m_centreX;
    if (y) *y = m_centreY;
}

void BcLbDocument::UpdateDrawOffsets()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    const float z = static_cast<float>(m_zoom) * 0.01f;
    // The offsets are stored, not worked out in the getters, so this has to run again after a
    // layout or scroll. With draw left 0, display source left 1800 and zoom 50, the x offset is 0
    // - 1800 * 0.5 = -900.
    m_drawOffsetY = static_cast<float>(m_drawRect.top) - static_cast<float>(m_displaySourceRect.top) * z;
    m_drawOffsetX = static_cast<float>(m_drawRect.left) - static_cast<float>(m_displaySourceRect.left) * z;
}

float BcLbDocument::GetDrawOffsetX()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_drawOffsetX;
}

float BcLbDocument::GetDrawOffsetY()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_drawOffsetY;
}

void BcLbDocument::UpdateGridOrigin(long spacing)
{
    const XpSizeTemplate<long> shown = GetDisplaySize();
    if (shown.cx == 0 && shown.cy == 0) return;
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    if (m_fit) {
        // Relative to the draw rect's own corner, not to the view: the origin is the middle of the
        // drawn picture.
        m_gridOriginX = static_cast<float>(m_drawRect.Width()) * 0.5f;
        m_gridOriginY = static_cast<float>(m_drawRect.Height()) * 0.5f;
        return;
    }
    const float z = static_cast<float>(m_zoom) * 0.01f;
    const float step = static_cast<float>(spacing) * z;
    // A step of 0 (or one too small to move the value) would never end.
    if (!(step > 0.0f)) return;
    const XpRectTemplate<long>& r = m_displaySourceRect;
    // Moves a value in whole steps down to the high edge, then up to the low one, so it stays a
    // whole number of steps from its start. At zoom 100 with spacing 50, a start of 3000 and an
    // edge range of 0 to 1000, it ends at 1000.
    auto walk = [step](float value, float low, float high) {
        while (value > high) {
            const float next = value - step;
            if (next == value) break;
            value = next;
        }
        while (value < low) {
            const float next = value + step;
            if (next == value) break;
            value = next;
        }
        return value;
    };
    const float y = walk(static_cast<float>(shown.cy) * 0.5f, static_cast<float>(r.top), static_cast<float>(r.bottom));
    const float x = walk(static_cast<float>(shown.cx) * 0.5f, static_cast<float>(r.left), static_cast<float>(r.right));
    m_gridOriginX = x * z;
    m_gridOriginY = y * z;
}

float BcLbDocument::GetGridOriginX()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_gridOriginX;
}

float BcLbDocument::GetGridOriginY()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_gridOriginY;
}

// ---------------------------------------------------------------------------
// Summaries

void BcLbDocument::SaveToSummary(BcLbDocSummary* summary)
{
    if (!summary) return;
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    // viewSize is not written; BcLbViewController::SaveSummary puts the stored one back after
    // copying.
    summary->drawRect = m_drawRect;
    summary->propertySize = m_propertySize;
    summary->fullSize = m_fullSize;
    summary->centreX = m_centreX;
    summary->centreY = m_centreY;
    summary->zoom = m_zoom;
    summary->path = m_path;
    summary->rotation = m_rotation.load();
    summary->fit = m_fit;
    summary->modified = m_modified;
}

void BcLbDocument::RestoreFromSummary(const BcLbDocSummary* summary)
{
    if (!summary) return;
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    // The state is taken only if the file still has the modification time it was saved with;
    // otherwise the document keeps its own values. Path and rotation are not restored in either
    // case.
    if (summary->modified == m_modified) {
        m_viewSize = summary->viewSize;
        m_drawRect = summary->drawRect;
        m_propertySize = summary->propertySize;
        m_fullSize = summary->fullSize;
        m_centreX = summary->centreX;
        m_centreY = summary->centreY;
        m_fit = summary->fit;
        m_zoom = summary->zoom;
    }
    // A raw file left above 33 % comes back fitted: at that zoom it would
    // start a raw decode at once.
    if (m_fileType == 1 && summary->zoom > 33) m_fit = true;
}
