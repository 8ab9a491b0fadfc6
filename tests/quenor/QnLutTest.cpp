#include "quenor/colour/QnLut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "quenor/core/QnResourceManager.h"

using namespace vexo_quenor;

namespace {

// A deterministic, non-linear node value so that a wrong corner shows.
int NodeValue(int i, int j, int k, int component) {
    return ((i * 131 + j * 71 + k * 37 + component * 1009) * 7919) % 30000 - 15000;
}

void FillScrambled(QnLut3D& lut) {
    for (int i = 0; i < lut.LumaSize(); ++i)
        for (int j = 0; j < lut.SecondSize(); ++j)
            for (int k = 0; k < lut.ThirdSize(); ++k)
                lut.SetNode(i, j, k, NodeValue(i, j, k, 0), NodeValue(i, j, k, 1), NodeValue(i, j, k, 2));
}

}  // namespace

TEST(QnLut2DTest, AllocateSetsUnitWeight) {
    QnLut2D lut;
    ASSERT_EQ(lut.Allocate(5, 7), kQnOk);
    EXPECT_EQ(lut.GetNode(4, 6).w, 1024);
    EXPECT_EQ(lut.GetNode(0, 0).w, 1024);
    EXPECT_EQ(lut.Allocate(0, 7), kQnErrBadArgument);
    EXPECT_EQ(lut.FirstSize(), 5);  // the earlier grid stays
}

TEST(QnLut2DTest, IdentityGridOf129) {
    QnLut2D lut;
    ASSERT_EQ(lut.Allocate(129, 129), kQnOk);
    lut.SetIdentity();
    struct Case {
        int i, j, u, v;
    } cases[] = {{0, 0, -32768, -32768}, {1, 2, -32256, -31744}, {64, 64, 0, 0},
                 {127, 65, 32256, 512},  {128, 128, 32767, 32767}, {128, 0, 32767, -32768}};
    for (const Case& c : cases) {
        const QnLut2DNode n = lut.GetNode(c.i, c.j);
        EXPECT_EQ(n.u, c.u) << c.i << "," << c.j;
        EXPECT_EQ(n.v, c.v) << c.i << "," << c.j;
        EXPECT_EQ(n.w, 1024);
    }
}

TEST(QnLut2DTest, LookupOnNodeIsExactAndBetweenNodesInterpolates) {
    QnLut2D lut;
    ASSERT_EQ(lut.Allocate(129, 129), kQnOk);
    lut.SetIdentity();
    lut.SetNode(10, 20, 1234, -4321, 700);
    const QnLut2DValue exact = lut.Lookup(-32768 + 10 * 512, -32768 + 20 * 512);
    EXPECT_EQ(exact.u, 1234);
    EXPECT_EQ(exact.v, -4321);
    EXPECT_EQ(exact.w, 700);

    lut.SetIdentity();
    const int samples[][2] = {{0, 0}, {-32768, 32767}, {32767, 32767}, {100, -100}, {-20000, 12345}, {511, -511}};
    for (const auto& s : samples) {
        const QnLut2DValue r = lut.Lookup(s[0], s[1]);
        EXPECT_NEAR(r.u, s[0], 16) << s[0] << "," << s[1];
        EXPECT_NEAR(r.v, s[1], 16) << s[0] << "," << s[1];
        EXPECT_NEAR(r.w, 1024, 1);
    }
}

TEST(QnLut3DTest, ShapingTables) {
    QnLut3D lut;
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    ASSERT_EQ(lut.BuildShaping(1.5), kQnOk);
    struct Case {
        int in, compress;
    } cases[] = {{0, 0}, {32767, 32767}, {-32768, -32767}, {-32767, -32767}};
    for (const Case& c : cases) EXPECT_EQ(lut.Compress(c.in), c.compress) << c.in;
    EXPECT_EQ(lut.Expand(0), 0);
    EXPECT_EQ(lut.Expand(32767), 32766);  // (32767 / 32768)^1.5, truncated
    EXPECT_EQ(lut.Expand(-32768), -32767);
    // (0.5)^(1/1.5) and (0.5)^1.5 of full scale.
    EXPECT_EQ(lut.Compress(16384), 20642);
    EXPECT_EQ(lut.Expand(16384), 11585);
    for (int v = -32767; v <= 32767; v += 97) {
        EXPECT_EQ(lut.Compress(-v), -lut.Compress(v));
        EXPECT_EQ(lut.Expand(-v), -lut.Expand(v));
        EXPECT_LE(lut.Compress(v), lut.Compress(v + 97));
    }
    // The tables of the default power are made once and copied: the copy is the tables computed
    // on the spot, and a LUT built with another power afterwards gets its own.
    QnLut3D computed;
    ASSERT_EQ(computed.BuildShaping(1.5, false), kQnOk);
    EXPECT_TRUE(std::equal(lut.CompressTable(), lut.CompressTable() + QnLut3D::kShapingSize, computed.CompressTable()));
    EXPECT_TRUE(std::equal(lut.ExpandTable(), lut.ExpandTable() + QnLut3D::kShapingSize, computed.ExpandTable()));
    ASSERT_EQ(computed.BuildShaping(2.0), kQnOk);
    EXPECT_EQ(computed.Expand(16384), 8192);  // (0.5)^2 of full scale
    ASSERT_EQ(lut.BuildShaping(1.5), kQnOk);
    EXPECT_EQ(lut.Expand(16384), 11585);
}

TEST(QnLut3DTest, AllocateRejectsOverflowAndKeepsOldArrays) {
    QnLut3D lut("main 3D-LUT", 's', 'w');
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    lut.SetNode(1, 2, 3, 10, 20, 30);
    EXPECT_EQ(lut.Allocate(1 << 21, 1 << 21, 1 << 21), kQnErrNoMemory);
    EXPECT_EQ(lut.Allocate(1, 33, 33), kQnErrBadArgument);
    EXPECT_EQ(lut.LumaSize(), 33);
    EXPECT_EQ(lut.GetNode(1, 2, 3), (QnLutTriplet{10, 20, 30}));
    EXPECT_EQ(lut.Name(), "main 3D-LUT");
    EXPECT_EQ(lut.Code(0), 's');
    EXPECT_EQ(lut.Code(1), 'w');
    EXPECT_EQ(QnLut3D().Code(1), 's');
}

// A sample on a grid node gives that node exactly, through the nodes and
// through the corner cubes alike.
TEST(QnLut3DTest, TrilinearOnNodeIsExact) {
    QnLut3D lut;
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    ASSERT_EQ(lut.BuildShaping(1.0), kQnOk);  // unshaped: chroma node j at 2048 j - 32768
    FillScrambled(lut);
    for (bool cubes : {false, true}) {
        if (cubes) lut.BuildCornerCubes();
        EXPECT_EQ(lut.IsPrepared(), cubes);
        for (int i : {0, 1, 17, 31}) {
            for (int j : {1, 2, 16, 31}) {
                for (int k : {1, 5, 30, 31}) {
                    std::int16_t y = static_cast<std::int16_t>(512 * i);
                    std::int16_t s = static_cast<std::int16_t>(2048 * j - 32768);
                    std::int16_t t = static_cast<std::int16_t>(2048 * k - 32768);
                    lut.Apply(&y, &s, &t, 1);
                    EXPECT_EQ(y, NodeValue(i, j, k, 0)) << i << "," << j << "," << k;
                    EXPECT_EQ(s, NodeValue(i, j, k, 1)) << i << "," << j << "," << k;
                    EXPECT_EQ(t, NodeValue(i, j, k, 2)) << i << "," << j << "," << k;
                }
            }
        }
    }
    lut.SetNode(0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(lut.IsPrepared());
}

// Between nodes the lookup is linear in each axis: a grid holding a linear
// function reproduces it; the node path and the corner-cube path agree.
TEST(QnLut3DTest, TrilinearBetweenNodesAndAtTheTop) {
    QnLut3D lut;
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    ASSERT_EQ(lut.BuildShaping(1.5), kQnOk);
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k)
                lut.SetNode(i, j, k, i == 32 ? 16383 : 512 * i, j == 32 ? 32767 : 2048 * j - 32768,
                            k == 32 ? 32767 : 2048 * k - 32768);
    std::vector<std::int16_t> y, s, t;
    for (long long n = 0; n < 500; ++n) {
        y.push_back(static_cast<std::int16_t>((n * 7919) % 16384));
        s.push_back(static_cast<std::int16_t>((n * 104729) % 65536 - 32768));
        t.push_back(static_cast<std::int16_t>((n * 15485863) % 65536 - 32768));
    }
    y.push_back(16383);
    s.push_back(32767);
    t.push_back(-32768);
    std::vector<std::int16_t> y2 = y, s2 = s, t2 = t;
    lut.Apply(y.data(), s.data(), t.data(), y.size());
    lut.BuildCornerCubes();
    lut.Apply(y2.data(), s2.data(), t2.data(), y2.size());
    EXPECT_EQ(y, y2);
    EXPECT_EQ(s, s2);
    EXPECT_EQ(t, t2);
    for (std::size_t n = 0; n < y.size(); ++n) {
        const int expectS = lut.Compress(n < 500 ? static_cast<int>((static_cast<long long>(n) * 104729) % 65536) - 32768 : 32767);
        // Each of the eight weights is truncated, so the lookup may lose up
        // to 8/512 of the corner values.
        EXPECT_NEAR(s[n], expectS, (std::abs(expectS) + 2048) / 64 + 2) << n;
    }
    // The top of the range falls in the last cell with full fraction.
    EXPECT_NEAR(y.back(), 16383, 16383 / 64 + 2);
    EXPECT_NEAR(s.back(), 32767, 32767 / 64 + 2);
    EXPECT_NEAR(t.back(), -32767, 32767 / 64 + 2);
}

// The colour stage reads the planar cubes with the corners in the order
// (y, r, b) = 000, 100, 110, 010, 001, 101, 111, 011 (r the second axis,
// b the third); outputs Y at 0..7, R-Y at 8..15, B-Y at 16..23.
TEST(QnLut3DTest, CornerCubeLayouts) {
    QnLut3D lut;
    ASSERT_EQ(lut.Allocate(4, 5, 6), kQnOk);
    FillScrambled(lut);
    lut.BuildCornerCubes();
    lut.BuildPlanarCubes();
    const int planar[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int interleaved[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 5; ++k) {
                const std::int16_t* p = lut.PlanarCubes() + lut.NodeIndex(i, j, k) * 24;
                const std::int16_t* q = lut.CornerCubes() + lut.NodeIndex(i, j, k) * 24;
                for (int c = 0; c < 8; ++c) {
                    for (int comp = 0; comp < 3; ++comp) {
                        EXPECT_EQ(p[8 * comp + c],
                                  NodeValue(i + planar[c][0], j + planar[c][1], k + planar[c][2], comp));
                        EXPECT_EQ(q[3 * c + comp], NodeValue(i + interleaved[c][0], j + interleaved[c][1],
                                                             k + interleaved[c][2], comp));
                    }
                }
            }
}

// The cube forms asked for are made when first read, and only then take memory: a develop
// builds several LUTs whose cubes no stage reads. Threads reading at once all get the one
// complete array; a new Allocate forgets the cubes, and a form never asked for reads as zeros.
TEST(QnLut3DTest, CubesAreMadeWhenFirstRead) {
    QnLut3D lut;
    ASSERT_EQ(lut.Allocate(33, 33, 33), kQnOk);
    FillScrambled(lut);
    const size_t before = QnResourceManager::Stats().liveLargeBytes;
    lut.BuildCornerCubes();
    lut.BuildPlanarCubes();
    EXPECT_TRUE(lut.IsPrepared());
    EXPECT_EQ(QnResourceManager::Stats().liveLargeBytes, before) << "no cube made before it is read";

    const std::int16_t* seen[4] = {};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) readers.emplace_back([&lut, &seen, t] { seen[t] = lut.PlanarCubes(); });
    for (std::thread& reader : readers) reader.join();
    ASSERT_NE(seen[0], nullptr);
    for (const std::int16_t* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_GT(QnResourceManager::Stats().liveLargeBytes, before);
    const int planar[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 32; i += 7)
        for (int j = 0; j < 32; j += 5)
            for (int k = 0; k < 32; k += 3)
                for (int c = 0; c < 8; ++c)
                    for (int comp = 0; comp < 3; ++comp)
                        ASSERT_EQ(seen[0][lut.NodeIndex(i, j, k) * 24 + 8 * comp + c],
                                  NodeValue(i + planar[c][0], j + planar[c][1], k + planar[c][2], comp));

    QnLut3D unasked;
    ASSERT_EQ(unasked.Allocate(4, 5, 6), kQnOk);
    FillScrambled(unasked);
    const std::int16_t* zeros = unasked.CornerCubes();
    ASSERT_NE(zeros, nullptr);
    EXPECT_TRUE(std::all_of(zeros, zeros + 4 * 5 * 6 * 24, [](std::int16_t v) { return v == 0; }));
    unasked.BuildCornerCubes();
    EXPECT_EQ(unasked.CornerCubes()[3], NodeValue(0, 0, 1, 0));  // corner (dy, dm, dq) = (0, 1, 0)
    ASSERT_EQ(unasked.Allocate(4, 5, 6), kQnOk);
    EXPECT_FALSE(unasked.IsPrepared());
    EXPECT_EQ(unasked.CornerCubes()[3], 0);
}

TEST(QnLut3DTest, SmallGridAndOutOfRangeLumaStayInside) {
    QnLut3D lut;
    ASSERT_EQ(lut.Allocate(3, 3, 3), kQnOk);
    ASSERT_EQ(lut.BuildShaping(1.5), kQnOk);
    FillScrambled(lut);
    std::int16_t y[] = {-5, 32767, 1000};
    std::int16_t s[] = {-32768, 32767, 0};
    std::int16_t t[] = {32767, -32768, 0};
    lut.Apply(y, s, t, 3);  // must not leave the arrays (checked by the sanitizers)
    for (int n = 0; n < 3; ++n) {
        EXPECT_GE(y[n], -15000);
        EXPECT_LE(y[n], 15000);
    }
}
