/*
 * Checks a tone curve from its control points to the 16-bit lookup table made from them. Edits
 * through AddPoint, SetPoint, RemovePoint and Reset change the points; GetTable then turns them
 * into a table, which Lookup reads. Lookup builds nothing itself, so GetTable has to run first.
 * The tests cover point order, flat ends, coinciding points and copying.
 */
#include "quenor/stages/QnToneCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vexo_quenor {
namespace {

constexpr int kN = QnToneCurve::kTableEntries;

TEST(QnToneCurve, NewAndResetCurvesAreIdentityWithinOne) {
    QnToneCurve curve;
    EXPECT_TRUE(curve.IsIdentity());
    // Two end points make one segment: 3 * (2 - 1) + 1 = 4 control points.
    EXPECT_EQ(curve.GetControlPolygon().size(), 4u);
    EXPECT_EQ(curve.Lookup(1000), 0) << "no table built yet";
    EXPECT_EQ(curve.GetBitsPerEntry(), 0);

    const uint16_t* table = curve.GetTable(kN);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(curve.GetBitsPerEntry(), 16);
    EXPECT_FALSE(curve.IsDirty());
    for (int i = 0; i < kN; ++i) ASSERT_LE(std::abs(int(table[i]) - i), 1) << "entry " << i;

    curve.AddPoint(0.5, 0.8);
    EXPECT_FALSE(curve.IsIdentity());
    curve.Reset();
    EXPECT_TRUE(curve.IsIdentity());
    EXPECT_TRUE(curve.IsDirty());
    // Reset left the table dirty, so it is fetched again instead of reading through the old
    // pointer.
    table = curve.GetTable(kN);
    for (int i = 0; i < kN; ++i) ASSERT_LE(std::abs(int(table[i]) - i), 1) << "entry " << i;
}

TEST(QnToneCurve, AddPointKeepsOrderAndNudgesDuplicateX) {
    QnToneCurve curve;
    // The returned index is the place in x order: 0.5 lands between the ends at 1, then 0.25 takes
    // 1 and pushes 0.5 to 2.
    EXPECT_EQ(curve.AddPoint(0.5, 0.6), 1);
    EXPECT_EQ(curve.AddPoint(0.25, 0.2), 1);
    ASSERT_EQ(curve.GetPointCount(), 4);
    EXPECT_DOUBLE_EQ(curve.GetPoint(2).x, 0.5);

    // Same x as an inner point: 1% of the gap toward the previous point.
    EXPECT_EQ(curve.AddPoint(0.5, 0.7), 2);
    // That is 0.4975, so the new point sorts before the old one, which keeps its x and moves to
    // index 3.
    EXPECT_DOUBLE_EQ(curve.GetPoint(2).x, 0.5 + (0.25 - 0.5) * 0.01);
    EXPECT_DOUBLE_EQ(curve.GetPoint(2).y, 0.7);
    EXPECT_DOUBLE_EQ(curve.GetPoint(3).x, 0.5);

    // Same x as the first point: 1% toward the next one, at index 1.
    EXPECT_EQ(curve.AddPoint(0.0, 0.1), 1);
    EXPECT_DOUBLE_EQ(curve.GetPoint(1).x, 0.25 * 0.01);
    EXPECT_DOUBLE_EQ(curve.GetPoint(0).x, 0.0);

    // Beyond every x: appended.
    const int appended = curve.AddPoint(1.5, 1.0);
    EXPECT_EQ(appended, curve.GetPointCount() - 1);
    // Seven points by now: 3 * 6 + 1 = 19, as neighbouring segments share their joint.
    EXPECT_EQ(curve.GetControlPolygon().size(), size_t(3 * (curve.GetPointCount() - 1) + 1));
    // NaN has no place in the x order, so it is refused.
    EXPECT_EQ(curve.AddPoint(std::nan(""), 0.5), -1);
}

TEST(QnToneCurve, FindPointAndIsNearCurve) {
    QnToneCurve curve;
    curve.AddPoint(0.5, 0.5);
    EXPECT_EQ(curve.FindPoint(0.52, 0.47), 1);
    EXPECT_EQ(curve.FindPoint(0.03, 0.0), 0);
    EXPECT_EQ(curve.FindPoint(0.3, 0.0), -1);
    // The x matches exactly, but 0.11 in y is too far: both axes count.
    EXPECT_EQ(curve.FindPoint(0.5, 0.61), -1);
    EXPECT_TRUE(curve.IsNearCurve(0.3, 0.33));
    EXPECT_FALSE(curve.IsNearCurve(0.3, 0.6));
}

TEST(QnToneCurve, EndsAreExtendedFlat) {
    QnToneCurve curve;
    curve.SetPoint(0, 0.25, 0.2);
    curve.SetPoint(1, 0.75, 0.9);
    const uint16_t* table = curve.GetTable(kN);
    ASSERT_NE(table, nullptr);
    EXPECT_NEAR(table[0], 0.2 * 65535, 2);
    // 0.9 * 65535 = 58981.5 is truncated to 58981.
    EXPECT_EQ(table[kN - 1], uint16_t(0.9 * 65535));
    EXPECT_EQ(table[int(0.9 * 65535)], uint16_t(0.9 * 65535));
    // Entries are promoted to int, so the + 1 cannot wrap at 65535; it tolerates a rounding drop
    // of one.
    for (int i = 1; i < kN; ++i) ASSERT_GE(table[i] + 1, table[i - 1]) << "entry " << i;
}

TEST(QnToneCurve, DegenerateCurvesGiveDefinedTables) {
    struct Case {
        const char* name;
        std::vector<QnCurvePoint> points;
        int expectMid;  // entry 32768, -1 for identity within 1
    };
    // Points at a single place give a flat curve, so entry 32768 of the 0.3 case is 19660. Without
    // points the table falls back to identity.
    const Case cases[] = {
        {"no points", {}, -1},
        {"one point", {{0.4, 0.3}}, int(0.3 * 65535)},
        {"coincident inner points", {{0, 0}, {0.5, 0.5}, {0.5, 0.5}, {1, 1}}, -1},
        {"all points coincide", {{0.5, 0.7}, {0.5, 0.7}, {0.5, 0.7}}, int(0.7 * 65535)},
    };
    for (const Case& c : cases) {
        QnToneCurve curve;
        while (curve.GetPointCount() > 0) curve.RemovePoint(0);
        for (const QnCurvePoint& p : c.points) curve.AddPoint(p.x, p.y);
        // AddPoint nudges equal x; force exact coincidence.
        for (size_t i = 0; i < c.points.size(); ++i)
            curve.SetPoint(int(i), c.points[i].x, c.points[i].y);
        const uint16_t* table = curve.GetTable(kN);
        ASSERT_NE(table, nullptr) << c.name;
        // Zero gaps in x must not turn into NaN or infinite control points.
        for (const QnCurvePoint& p : curve.GetControlPolygon()) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.name;
        }
        if (c.expectMid < 0) {
            for (int i = 0; i < kN; ++i)
                ASSERT_LE(std::abs(int(table[i]) - i), 1) << c.name << " entry " << i;
        } else {
            EXPECT_NEAR(table[kN / 2], c.expectMid, 1) << c.name;
        }
    }
}

TEST(QnToneCurve, CopyCarriesTableAndLookupClamps) {
    QnToneCurve curve;
    curve.AddPoint(0.5, 0.75);
    curve.GetTable(kN);
    QnToneCurve copy;
    copy = curve;
    EXPECT_FALSE(copy.IsDirty());
    // The copy is readable without a GetTable call of its own.
    ASSERT_TRUE(copy.HasTable());
    EXPECT_EQ(copy.Lookup(32768), curve.Lookup(32768));
    EXPECT_NEAR(copy.Lookup(32768), 0.75 * 65535, 2);
    EXPECT_EQ(copy.Lookup(-5), copy.Lookup(0));
    EXPECT_EQ(copy.Lookup(1 << 20), copy.Lookup(65535));

    // A smaller table is rebuilt for its size and Lookup stays inside it.
    QnToneCurve small;
    ASSERT_NE(small.GetTable(256), nullptr);
    EXPECT_EQ(small.GetEntryCount(), 256);
    // Lookup takes a 16-bit index whatever the table size, so 65535 must reach the end of the 256
    // entries.
    EXPECT_NEAR(small.Lookup(65535), 65535, 1);
    // Size 0 returns the table already built.
    EXPECT_EQ(small.GetTable(0), small.GetTable(256));
}

}  // namespace
}  // namespace vexo_quenor
