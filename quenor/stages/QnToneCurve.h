#pragma once

#include <cstdint>
#include <vector>

namespace vexo_quenor {

// One control point (or Bezier control point) of a tone curve; both
// coordinates are on the scale 0..1.
struct QnCurvePoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const QnCurvePoint&) const = default;
};

// The user's editable tone curve: control points joined by cubic Bezier
// segments, evaluated into a 16-bit lookup table (65535 = 1.0).
//
// Editing happens on one thread; a built table is only read while
// developing, so Lookup and the accessors may run concurrently as long as
// nobody edits the curve or calls GetTable at the same time.
class QnToneCurve {
public:
    // Entries of the table a development uses.
    static constexpr int kTableEntries = 65536;

    QnToneCurve();
    QnToneCurve(const QnToneCurve& other);
    QnToneCurve& operator=(const QnToneCurve& other);
    virtual ~QnToneCurve();

    // Inserts (x, y) in x order and returns the index it now stands at. An
    // x already present is nudged by 1% of the gap toward its neighbour so
    // that the points stay distinct.
    int AddPoint(double x, double y);
    // AddPoint's insertion on a plain list of points, without rebuilding a
    // curve; -1 (nothing inserted) for a point that is not finite.
    static int InsertPoint(std::vector<QnCurvePoint>& points, double x, double y);
    // Replaces every control point at once (a list made with InsertPoint,
    // in x order), rebuilding the curve once: a stored curve of many points
    // is read without rebuilding it after each one.
    void SetPoints(std::vector<QnCurvePoint> points);
    void SetPoint(int index, double x, double y);
    void RemovePoint(int index);
    // Back to the identity: the two points (0, 0) and (1, 1).
    void Reset();
    bool IsIdentity() const;

    int GetPointCount() const { return static_cast<int>(points_.size()); }
    // (0, 0) for an index out of range.
    QnCurvePoint GetPoint(int index) const;
    const std::vector<QnCurvePoint>& GetPoints() const { return points_; }
    // 3 (n - 1) + 1 points for n >= 2 control points; segment k is the cubic
    // Bezier of the four polygon points starting at 3 k.
    const std::vector<QnCurvePoint>& GetControlPolygon() const { return polygon_; }

    // Nearest control point closer than 0.1 (the first of equally near
    // ones), -1 when none.
    int FindPoint(double x, double y) const;
    // Whether (x, y) lies within 0.1 of the curve. Builds the table.
    bool IsNearCurve(double x, double y);

    // Builds the table of `entries` entries when the curve changed or the
    // size differs and returns it; null when no table could be built.
    const uint16_t* GetTable(int entries);
    // Entry at clamp(v, 0, 65535) (limited to the table built); 0 when no
    // table has been built.
    uint16_t Lookup(int v) const;

    bool IsDirty() const { return dirty_; }
    int GetBitsPerEntry() const { return bitsPerEntry_; }
    int GetEntryCount() const { return entryCount_; }
    bool HasTable() const { return !table_.empty(); }

private:
    void RebuildPolygon();
    void BuildTable();

    std::vector<QnCurvePoint> points_;
    std::vector<QnCurvePoint> polygon_;
    bool dirty_ = true;
    int32_t bitsPerEntry_ = 0;
    int32_t entryCount_ = 0;
    std::vector<uint16_t> table_;
};

}  // namespace vexo_quenor
