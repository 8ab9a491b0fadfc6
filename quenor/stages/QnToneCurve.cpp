/*
 * Keeps an editable curve and turns it into a 16-bit lookup table on demand. An edit changes
 * points_, rebuilds the Bezier polygon_ at once and sets dirty_; the table stays as it was until
 * GetTable is next called. GetTable then has BuildTable sample polygon_ and draw straight runs
 * between the samples into table_. Lookup reads that table without checking dirty_, so GetTable
 * must come first after an edit. FindPoint works on the points alone, while IsNearCurve measures
 * against the table.
 */
#include "quenor/stages/QnToneCurve.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace vexo_quenor {

namespace {

// Each segment becomes 32 straight pieces in the table, so a curve of 3 points is drawn with 64.
constexpr int kStepsPerSegment = 32;
constexpr double kPickDistanceSquared = 0.01;  // 0.1 squared
constexpr double kNearDistance = 0.1;

// Truncates v x 65535 and limits it to a 16-bit value; NaN gives 0.
uint16_t ToEntry(double v) {
    const double scaled = v * 65535.0;
    // Written as a negation because a comparison with NaN is false, which sends NaN here too.
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 65535.0) return 65535;
    return static_cast<uint16_t>(scaled);
}

// Truncates toward zero like an int conversion, limited to a range no table
// reaches so that points far outside 0..1 cannot overflow the conversion.
int64_t ToIndex(double v) {
    constexpr double kLimit = 1e12;
    // NaN is unequal to itself. It has to go before the clamp, which would let it through to a
    // conversion with no defined result.
    if (!(v == v)) return 0;
    v = std::clamp(v, -kLimit, kLimit);
    return static_cast<int64_t>(v);
}

double Length(double x, double y) { return std::sqrt(x * x + y * y); }

bool IsFinitePoint(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

QnToneCurve::QnToneCurve() { Reset(); }

QnToneCurve::QnToneCurve(const QnToneCurve& other) { *this = other; }

QnToneCurve& QnToneCurve::operator=(const QnToneCurve& other) {
    if (this == &other) return *this;
    // The table is copied along with its dirty flag and size, so a copy of a built curve can be
    // read without another GetTable.
    points_ = other.points_;
    polygon_ = other.polygon_;
    dirty_ = other.dirty_;
    bitsPerEntry_ = other.bitsPerEntry_;
    entryCount_ = other.entryCount_;
    table_ = other.table_;
    return *this;
}

QnToneCurve::~QnToneCurve() = default;

int QnToneCurve::InsertPoint(std::vector<QnCurvePoint>& points, double x, double y) {
    if (!IsFinitePoint(x, y)) return -1;
    const size_t n = points.size();
    size_t index = n;
    if (n <= 1 || x > points.back().x) {
        points.push_back({x, y});
    } else {
        // The points stay in x order: the first at or beyond x by binary search.
        const size_t i = static_cast<size_t>(
            std::lower_bound(points.begin(), points.end(), x,
                             [](const QnCurvePoint& p, double v) { return p.x < v; }) -
            points.begin());
        // The list holds at least two points here and x is not beyond the last, so in a sorted
        // list i is a valid index.
        if (points[i].x > x) {
            index = i;
        } else if (i > 0) {
            // Same x as point i: move 1% of the gap toward the previous point.
            x = x + (points[i - 1].x - x) * 0.01;
            // With points at 0 and 0.5, a new 0.5 becomes 0.495 and takes the index of the old
            // one, which moves up by one.
            index = i;
        } else {
            // Same x as the first point: move 1% toward the next one.
            x = x + (points[1].x - x) * 0.01;
            // With points at 0 and 0.5, a new 0 becomes 0.005 and goes in after the first point,
            // which keeps its place.
            index = 1;
        }
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(index), QnCurvePoint{x, y});
    }
    return static_cast<int>(index);
}

int QnToneCurve::AddPoint(double x, double y) {
    const int index = InsertPoint(points_, x, y);
    // A rejected point leaves the points, the polygon and the dirty flag as they were.
    if (index < 0) return -1;
    RebuildPolygon();
    dirty_ = true;
    return index;
}

void QnToneCurve::SetPoints(std::vector<QnCurvePoint> points) {
    points_ = std::move(points);
    RebuildPolygon();
    dirty_ = true;
}

void QnToneCurve::SetPoint(int index, double x, double y) {
    if (index < 0 || index >= GetPointCount() || !IsFinitePoint(x, y)) return;
    points_[static_cast<size_t>(index)] = {x, y};
    RebuildPolygon();
    dirty_ = true;
}

void QnToneCurve::RemovePoint(int index) {
    if (index < 0 || index >= GetPointCount()) return;
    points_.erase(points_.begin() + index);
    RebuildPolygon();
    dirty_ = true;
}

void QnToneCurve::Reset() {
    points_ = {{0.0, 0.0}, {1.0, 1.0}};
    RebuildPolygon();
    dirty_ = true;
}

bool QnToneCurve::IsIdentity() const {
    // Compared exactly: a third point on the diagonal already makes this false, although the line
    // keeps its shape.
    return points_.size() == 2 && points_[0] == QnCurvePoint{0.0, 0.0} &&
           points_[1] == QnCurvePoint{1.0, 1.0};
}

QnCurvePoint QnToneCurve::GetPoint(int index) const {
    if (index < 0 || index >= GetPointCount()) return {};
    return points_[static_cast<size_t>(index)];
}

int QnToneCurve::FindPoint(double x, double y) const {
    int best = -1;
    // Starting at the limit lets one strict comparison test both the range and whether a point
    // beats the best so far.
    double bestDistance = kPickDistanceSquared;
    for (size_t i = 0; i < points_.size(); ++i) {
        const double dx = points_[i].x - x;
        const double dy = points_[i].y - y;
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Lays out the first point and its handle, then handle, point, handle for each inner point, then
// the last handle and point. The end handles lie on the end points themselves, so three points
// give 2 + 3 + 2 = 7 entries. Fewer than two points leave the polygon empty, which BuildTable
// handles apart.
void QnToneCurve::RebuildPolygon() {
    polygon_.clear();
    const size_t n = points_.size();
    if (n <= 1) return;
    polygon_.reserve(3 * (n - 1) + 1);
    polygon_.push_back(points_[0]);
    polygon_.push_back(points_[0]);
    for (size_t i = 1; i + 1 < n; ++i) {
        const QnCurvePoint a = points_[i];
        const double dx = points_[i - 1].x - a.x, dy = points_[i - 1].y - a.y;
        const double bx = points_[i + 1].x - a.x, by = points_[i + 1].y - a.y;
        const double f = Length(dx, dy);
        const double g = Length(bx, by);
        double lx = 0.0, ly = 0.0, ox = 0.0, oy = 0.0;
        // A point coinciding with a neighbour, or neighbours that make the
        // tangent vanish, has no tangent: the segment meets it with a corner
        // (both handles on the point) instead of dividing by zero.
        if (f > 0.0 && g > 0.0) {
            // The tangent adds the unit directions along the curve, each weighted by the other
            // side's length, so the nearer neighbour counts more. The handles then get a third of
            // the distance to their own neighbour. For (0.5, 0.5) between (0, 0) and (1, 1) they
            // land at about (0.333, 0.333) and (0.667, 0.667).
            const double tx = (f / g) * bx - (g / f) * dx;
            const double ty = (f / g) * by - (g / f) * dy;
            const double h = Length(tx, ty);
            if (h > 0.0 && std::isfinite(h)) {
                lx = (-f / (3.0 * h)) * tx;
                ly = (-f / (3.0 * h)) * ty;
                ox = (g / (3.0 * h)) * tx;
                oy = (g / (3.0 * h)) * ty;
                // Keep each handle from passing its neighbour in x.
                if (std::fabs(lx) > 1e-10 && std::fabs(lx) > std::fabs(dx)) {
                    // Scaling both parts by one factor shortens the handle without turning it. A
                    // neighbour at the same x gives the factor 0 and pulls the handle onto the
                    // point.
                    const double k = std::fabs(dx) / std::fabs(lx);
                    lx *= k;
                    ly *= k;
                }
                if (std::fabs(ox) > 1e-10 && std::fabs(ox) > std::fabs(bx)) {
                    const double k = std::fabs(bx) / std::fabs(ox);
                    ox *= k;
                    oy *= k;
                }
            }
        }
        polygon_.push_back({a.x + lx, a.y + ly});
        polygon_.push_back(a);
        polygon_.push_back({a.x + ox, a.y + oy});
    }
    polygon_.push_back(points_[n - 1]);
    polygon_.push_back(points_[n - 1]);
}

// The pointer returned is into table_, so a later call with another size can invalidate it.
const uint16_t* QnToneCurve::GetTable(int entries) {
    // A count of zero or less asks for the table as it stands and never builds one.
    if (entries <= 0) return table_.empty() ? nullptr : table_.data();
    if (entries == entryCount_ && !dirty_ && !table_.empty()) return table_.data();
    try {
        if (entries != entryCount_ || table_.empty()) {
            table_.assign(static_cast<size_t>(entries), 0);
            entryCount_ = entries;
        }
    } catch (const std::bad_alloc&) {
        // Back to the state without a table, so that Lookup gives 0 and the next call tries again.
        table_.clear();
        table_.shrink_to_fit();
        entryCount_ = 0;
        bitsPerEntry_ = 0;
        dirty_ = true;
        return nullptr;
    }
    bitsPerEntry_ = 16;
    BuildTable();
    dirty_ = false;
    return table_.data();
}

void QnToneCurve::BuildTable() {
    const int64_t count = entryCount_;
    const double s = static_cast<double>(count - 1);
    uint16_t* table = table_.data();

    if (polygon_.empty()) {
        // Fewer than two points define no segment. No points: the identity.
        // One point: its level everywhere, as the ends of any curve are
        // extended flat.
        if (points_.empty()) {
            // A table of one entry has s = 0, and i / s would divide by zero.
            for (int64_t i = 0; i < count; ++i)
                table[i] = ToEntry(s > 0.0 ? static_cast<double>(i) / s : 0.0);
        } else {
            std::fill(table, table + count, ToEntry(points_[0].y));
        }
        return;
    }

    // The previous sample (d, a) starts at x = 0 with the first point's level, so entries before
    // the first point are filled as well.
    double d = 0.0;
    double a = polygon_[0].y;
    double e = 0.0;
    const size_t segments = (polygon_.size() - 1) / 3;
    for (size_t seg = 0; seg < segments; ++seg) {
        const QnCurvePoint& F = polygon_[3 * seg];
        const QnCurvePoint& G = polygon_[3 * seg + 1];
        const QnCurvePoint& H = polygon_[3 * seg + 2];
        const QnCurvePoint& L = polygon_[3 * seg + 3];
        for (int m = 1; m <= kStepsPerSegment; ++m) {
            const double r = static_cast<double>(m) / kStepsPerSegment;
            const double q = 1.0 - r;
            // The cubic Bezier weights, which add up to 1: halfway along, at r = 0.5, they are
            // 1/8, 3/8, 3/8 and 1/8.
            const double w0 = q * q * q, w1 = 3.0 * r * q * q, w2 = 3.0 * r * r * q, w3 = r * r * r;
            const double cx = w0 * F.x + w1 * G.x + w2 * H.x + w3 * L.x;
            const double cy = w0 * F.y + w1 * G.y + w2 * H.y + w3 * L.y;
            e = cx;
            const int64_t lo = ToIndex(d * s);
            const int64_t hi = ToIndex(e * s);
            // A piece that runs backwards in x writes nothing, but its end still becomes the start
            // of the next piece.
            if (hi >= lo) {
                // Two Bezier samples at the same x (coincident points) have
                // no slope between them: hold the level.
                double slope = e != d ? (cy - a) / (e - d) : 0.0;
                if (!std::isfinite(slope)) slope = 0.0;
                // Clipping keeps points outside 0..1 from writing past the table. The distance k
                // still counts from lo, so a clipped piece keeps its level and slope.
                const int64_t first = std::max<int64_t>(lo, 0);
                const int64_t last = std::min<int64_t>(hi, count - 1);
                for (int64_t idx = first; idx <= last; ++idx) {
                    const double k = static_cast<double>(idx - lo);
                    // k / s is the distance in x from the previous sample: with s = 65535 and a
                    // slope of 2, the entry 100 places on lies about 200 levels higher.
                    table[idx] = ToEntry(k * slope / s + a);
                }
            }
            d = e;
            a = cy;
        }
    }
    if (e < 1.0) {
        const uint16_t level = ToEntry(a);
        // Holds the last level to the end of the table: a curve ending at x = 0.5 with 65536
        // entries is flat from entry 32767 on.
        for (int64_t idx = std::max<int64_t>(ToIndex(s * e), 0); idx < count; ++idx) table[idx] = level;
    }
}

uint16_t QnToneCurve::Lookup(int v) const {
    if (table_.empty()) return 0;
    const int last = std::min(65535, static_cast<int>(table_.size()) - 1);
    return table_[static_cast<size_t>(std::clamp(v, 0, last))];
}

bool QnToneCurve::IsNearCurve(double x, double y) {
    const uint16_t* table = GetTable(kTableEntries);
    if (table == nullptr || !IsFinitePoint(x, y)) return false;
    const int64_t s = kTableEntries - 1;
    const double sd = static_cast<double>(s);
    // With 65536 entries w is 6553 and step is 1638, so at most nine chords of the curve around x
    // are tested.
    const int64_t w = static_cast<int64_t>(kNearDistance * sd);
    const int64_t step = std::max<int64_t>(1, w / 4);
    const int64_t centre = ToIndex(x * sd);
    for (int64_t e = centre - w; e < centre + w;) {
        const int64_t p0 = std::clamp<int64_t>(e, 0, s);
        e += step;
        const int64_t p1 = std::clamp<int64_t>(e, 0, s);
        // Both ends were clamped to the same table end; such a chord has no length and would
        // divide by zero below.
        if (p0 == p1) continue;
        const double ax = static_cast<double>(p0) / sd, ay = table[p0] / 65535.0;
        const double bx = static_cast<double>(p1) / sd, by = table[p1] / 65535.0;
        const double vx = bx - ax, vy = by - ay;
        const double lengthSquared = vx * vx + vy * vy;
        const double u = ((x - ax) * vx + (y - ay) * vy) / lengthSquared;
        // u is where the perpendicular from the point meets the chord, 0 at its start and 1 at its
        // end; beyond those the chord is passed over.
        if (u < 0.0 || u > 1.0) continue;
        const double px = ax + u * vx - x, py = ay + u * vy - y;
        if (Length(px, py) < kNearDistance) return true;
    }
    return false;
}

}  // namespace vexo_quenor
