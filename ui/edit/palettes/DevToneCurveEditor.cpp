/*
 * Turns normalised mouse positions into edits of the active tone curve, which stays with the host;
 * the editor itself keeps the state of the gesture. MouseDown picks or adds a point, or picks an
 * end indicator, and sets the range of x; MouseDragged works within that range, and MouseUp ends
 * the gesture with a single commit or finish. During a drag the timer passes changes on through
 * Apply. Curves read from the host are copies, so changes go through Edit.
 */
#include "ui/edit/palettes/DevToneCurveEditor.h"

#include <algorithm>

#include "ui/kit/KitClock.h"

using vexo_quenor::QnToneCurve;

namespace {

constexpr int kMaxPoints = 9;

}  // namespace

// The box reaches size to both sides of the anchor, plus length on the side dir points to. With
// dir 3, x 0.3, y 0.015, size 0.015 and length 0.97 it covers x 0.285 to 0.315 and y 0 to 1.
bool DevClipIndicator::Hit(double px, double py) const
{
    const double s = size;
    switch (dir) {
    case 0: return x - length - s <= px && px <= x + s && y - s <= py && py <= y + s;
    case 1: return x - s <= px && px <= x + s + length && y - s <= py && py <= y + s;
    case 2: return x - s <= px && px <= x + s && y - s - length <= py && py <= y + s;
    case 3: return x - s <= px && px <= x + s && y - s <= py && py <= y + s + length;
    default: return false;
    }
}

// The host is only stored here, not called, so an object still under construction can pass itself
// as host.
DevToneCurveEditor::DevToneCurveEditor(DevToneCurveHost& host)
    : m_host(host), m_updateTimer(std::make_unique<KitTimer>([this] { m_host.Apply(); }))
{
    for (DevClipIndicator* indicator : {&m_black, &m_white}) indicator->dir = 3;
}

DevToneCurveEditor::~DevToneCurveEditor() = default;

bool DevToneCurveEditor::HasPendingApply() const { return m_updateTimer->IsActive(); }

void DevToneCurveEditor::PlaceIndicators(const QnToneCurve& curve)
{
    const int n = curve.GetPointCount();
    if (n < 1) return;
    for (DevClipIndicator* indicator : {&m_black, &m_white}) {
        indicator->size = kIndicatorSize;
        // Triangle, bar and triangle fill the height: 0.015 + 0.97 + 0.015 = 1.
        indicator->length = 1 - 2 * kIndicatorSize;
        indicator->y = kIndicatorSize;
    }
    m_black.x = curve.GetPoint(0).x;
    m_white.x = curve.GetPoint(n - 1).x;
}

void DevToneCurveEditor::MouseDown(double x, double y, int clickCount)
{
    if (!m_enabled || !m_host.IsOpen() || m_drag) return;
    std::optional<QnToneCurve> curve = m_host.ActiveCurve();
    if (!curve) return;
    // The hit tests below need the indicators at the present end points.
    PlaceIndicators(*curve);
    int index = curve->FindPoint(x, y);
    const DevClipIndicator* clip = m_black.Hit(x, y) ? &m_black : m_white.Hit(x, y) ? &m_white : nullptr;

    if (clickCount >= 2) {
        // Only inner points go; the ends stay whatever is clicked.
        if (index > 0 && index < curve->GetPointCount() - 1) {
            m_host.Edit([index](QnToneCurve& c) { c.RemovePoint(index); });
            m_dragIndex = -1;
            m_host.Commit();
        }
    } else {
        m_newPoint = false;
        bool start = true;
        if (index < 0 && !clip) {
            int added = -1;
            // The tests run in order, so Edit is reached only near a curve that has room left. Its
            // lambda hands back the new index through added; a negative one means no drag starts.
            if (curve->GetPointCount() >= kMaxPoints || !m_host.CanAddPoint() || !curve->IsNearCurve(x, y) ||
                !m_host.Edit([&](QnToneCurve& c) { added = c.AddPoint(x, y); }) || added < 0) {
                start = false;
            } else {
                index = added;
                m_newPoint = true;
                // The earlier copy lacks the new point, and the limits below come from its
                // neighbours.
                curve = m_host.ActiveCurve();
            }
        }
        if (start && curve) {
            m_drag = true;
            m_ptDrag = m_ptLast = Point{x, y};
            m_dragIndex = index;
            m_dragClip = clip;
            m_updateTimer->Start(kApplyDelayMs);
            const std::vector<vexo_quenor::QnCurvePoint>& p = curve->GetPoints();
            const int n = static_cast<int>(p.size());
            // Neighbours at 0.2 and 0.6 limit an inner point to 0.202 to 0.598.
            if (index > 0 && index < n - 1) {
                m_clipped = false;
                m_minX = p[index - 1].x + kMargin;
                m_maxX = p[index + 1].x - kMargin;
            } else {
                m_clipped = true;
                // An end is bounded by its one neighbour and the edge of the view: with points at
                // 0, 0.5 and 1, the white side may go from 0.502 to 1 and the black side from 0 to
                // 0.498.
                const bool last = index != 0 && (clip == &m_white || (index == n - 1 && !clip));
                if (last) {
                    m_minX = p[n - 2].x + kMargin;
                    m_maxX = 1;
                } else {
                    m_minX = 0;
                    m_maxX = p[1].x - kMargin;
                }
            }
        }
    }
    Redraw();
    m_cursor = kClosedHand;
}

void DevToneCurveEditor::MouseDragged(double x, double y)
{
    if (!m_enabled || !m_host.IsOpen()) return;
    std::optional<QnToneCurve> curve = m_host.ActiveCurve();
    if (!curve) return;
    const Point at{x, y};
    if (at == m_ptLast) return;

    if (m_drag && (m_dragIndex >= 0 || m_dragClip)) {
        // Ends have m_clipped set and are clamped instead of removed. Removal leaves m_minX and
        // m_maxX alone, as the way back is checked against them.
        if (!m_clipped && m_dragIndex >= 0 && !Inside(x, y)) {
            const int index = m_dragIndex;
            m_host.Edit([index](QnToneCurve& c) { c.RemovePoint(index); });
            m_dragIndex = -1;
        } else {
            const double nx = std::clamp(x, m_minX, m_maxX);
            const double ny = std::clamp(y, 0.0, 1.0);
            if (m_dragIndex >= 0) {
                const int index = m_dragIndex;
                m_host.Edit([=](QnToneCurve& c) { c.SetPoint(index, nx, ny); });
            } else {
                const bool black = m_dragClip == &m_black;
                m_host.Edit([=](QnToneCurve& c) {
                    const int end = black ? 0 : c.GetPointCount() - 1;
                    c.SetPoint(end, nx, c.GetPoint(end).y);
                });
            }
        }
        Changed();
    } else if (m_drag) {
        // The point went out of the view; it comes back between its old
        // neighbours.
        if (Inside(x, y) && m_minX < x && x < m_maxX) {
            int added = -1;
            m_host.Edit([&](QnToneCurve& c) { added = c.AddPoint(x, y); });
            if (added < 0) return;
            m_dragIndex = added;
            if (const std::optional<QnToneCurve> now = m_host.ActiveCurve()) {
                const std::vector<vexo_quenor::QnCurvePoint>& p = now->GetPoints();
                const int n = static_cast<int>(p.size());
                m_minX = added == 0 ? 0 : p[added - 1].x;
                m_maxX = added == 0 ? p[1].x : added == n - 1 ? 1 : p[added + 1].x;
            }
            Changed();
        }
    }
    if (m_drag)
        m_cursor = kClosedHand;
    else
        CursorAsMoved(x, y);
    m_ptLast = at;
}

void DevToneCurveEditor::MouseUp()
{
    if (!m_enabled || !m_drag) return;
    // Stopped first, so that no delayed Apply follows the commit.
    m_updateTimer->Stop();
    m_drag = false;
    // A new point is committed even if the pointer never moved, since the press already changed
    // the curve.
    if (!(m_ptDrag == m_ptLast) || m_newPoint)
        m_host.Commit();
    else
        m_host.FinishDrag();
    m_host.CheckCommandUI();
    m_cursor = kOpenHand;
}

void DevToneCurveEditor::MouseMoved(double x, double y)
{
    if (!m_enabled || !m_host.IsOpen() || m_drag) return;
    CursorAsMoved(x, y);
}

void DevToneCurveEditor::CursorAsMoved(double x, double y)
{
    std::optional<QnToneCurve> curve = m_host.ActiveCurve();
    if (!curve) return;
    m_cursor = kArrow;
    if (!Inside(x, y)) return;
    const int index = curve->FindPoint(x, y);
    // Between drags m_dragIndex is the point under the pointer, which the widget fills black, so a
    // change of it needs a redraw.
    if (index != m_dragIndex) {
        m_dragIndex = index;
        m_cursor = kOpenHand;
        Redraw();
    } else if (index != -1) {
        m_cursor = kOpenHand;
    } else if (curve->IsNearCurve(x, y)) {
        m_cursor = kAddPoint;
    }
}

void DevToneCurveEditor::Changed()
{
    m_updateTimer->Start(kApplyDelayMs);
    Redraw();
}

void DevToneCurveEditor::Redraw()
{
    if (m_redraw) m_redraw();
}
