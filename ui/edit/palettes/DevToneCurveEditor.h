#pragma once
// The tone-curve editor's mouse rules, apart from its widget: which click
// adds a point (near the curve, while the curve has fewer than 9), how far a
// dragged point may go (0.002 short of its neighbours; the ends and their
// indicators stay at their side), that an inner point dragged out of the
// view is removed and comes back when the pointer returns between its old
// neighbours, that a double click removes inner points only, and the
// gesture's commands: the curves are applied 0.3 s after the last change of
// a drag (kit clock) and committed once, as one undo step, at the release.
//
// Coordinates are normalised to the view, 0 .. 1 in x and in y, y growing
// upwards. The end indicators keep their sizes in this space, so they scale
// with the 248 x 250 drawing space. Main thread.

#include <functional>
#include <memory>
#include <optional>

#include "quenor/stages/QnToneCurve.h"

class KitTimer;

// What the editor reads and changes: the development view's active curve
// and its tone-curve commands.
class DevToneCurveHost {
public:
    virtual ~DevToneCurveHost() = default;
    // A development view with an open document.
    virtual bool IsOpen() const = 0;
    // A copy of the curve of the channel in front; none without a document.
    virtual std::optional<vexo_quenor::QnToneCurve> ActiveCurve() const = 0;
    virtual bool CanAddPoint() const = 0;
    // Edits the active curve in place; false without one.
    virtual bool Edit(const std::function<void(vexo_quenor::QnToneCurve&)>& edit) = 0;
    // The curves as an unfinished command.
    virtual void Apply() = 0;
    // Applied and finished: one undo step.
    virtual void Commit() = 0;
    // A click that changed nothing ends the pending command.
    virtual void FinishDrag() = 0;
    virtual void CheckCommandUI() {}
};

// An end indicator: a bar from its position along its direction (0 toward
// -x, 1 +x, 2 -y, 3 +y) with a triangle at each end.
struct DevClipIndicator {
    int dir = 2;
    double x = 0;
    double y = 0;
    double size = 5;
    double length = 0;
    // Inclusive hit box of the bar and its triangles.
    bool Hit(double px, double py) const;
};

class DevToneCurveEditor {
public:
    static constexpr double kWidth = 248;   // drawing space
    static constexpr double kHeight = 250;
    static constexpr double kMargin = 0.002;  // kept between a dragged point and its neighbours
    static constexpr double kIndicatorSize = 0.015;
    static constexpr int kApplyDelayMs = 300;
    enum Cursor { kArrow = 0, kOpenHand = 1, kClosedHand = 2, kAddPoint = 3 };

    explicit DevToneCurveEditor(DevToneCurveHost& host);
    ~DevToneCurveEditor();
    DevToneCurveEditor(const DevToneCurveEditor&) = delete;
    DevToneCurveEditor& operator=(const DevToneCurveEditor&) = delete;

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    // Called whenever the editor must be drawn again.
    void SetRedraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }

    // clickCount 2 is the second press of a double click.
    void MouseDown(double x, double y, int clickCount = 1);
    void MouseDragged(double x, double y);
    void MouseUp();
    void MouseMoved(double x, double y);

    // The indicators at the curve's first and last points, upright across
    // the whole height.
    void PlaceIndicators(const vexo_quenor::QnToneCurve& curve);
    const DevClipIndicator& BlackIndicator() const { return m_black; }
    const DevClipIndicator& WhiteIndicator() const { return m_white; }

    bool IsDragging() const { return m_drag; }
    bool AddedPoint() const { return m_newPoint; }
    bool IsClipped() const { return m_clipped; }
    // The point dragged, or under the pointer; -1 none.
    int DragIndex() const { return m_dragIndex; }
    double MinX() const { return m_minX; }
    double MaxX() const { return m_maxX; }
    int CursorIndex() const { return m_cursor; }
    bool HasPendingApply() const;

private:
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    void Changed();
    void Redraw();
    void CursorAsMoved(double x, double y);
    static bool Inside(double x, double y) { return x >= 0 && x <= 1 && y >= 0 && y <= 1; }

    DevToneCurveHost& m_host;
    std::unique_ptr<KitTimer> m_updateTimer;
    std::function<void()> m_redraw;
    bool m_enabled = false;
    bool m_drag = false;
    bool m_newPoint = false;
    bool m_clipped = false;
    Point m_ptDrag;
    Point m_ptLast;
    int m_dragIndex = -1;
    const DevClipIndicator* m_dragClip = nullptr;
    double m_minX = 0;
    double m_maxX = 1;
    int m_cursor = kArrow;
    DevClipIndicator m_black;
    DevClipIndicator m_white;
};
