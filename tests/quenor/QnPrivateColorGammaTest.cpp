#include "quenor/colour/QnPrivateColorGamma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "quenor/core/QnPlanar.h"

using namespace vexo_quenor;

namespace {

QnPrivateColorGamma& Gamma() { return QnPrivateColorGamma::Instance(); }

double SrgbToLinear(double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }

}  // namespace

TEST(QnPrivateColorGammaTest, TablesAreBuiltMonotoneAndShaped) {
    QnPrivateColorGamma& g = Gamma();
    EXPECT_TRUE(g.IsBuilt());
    g.BuildTables();  // a second build changes nothing
    struct Case {
        int in, srgb, adobe, encode;
    } cases[] = {
        {0, 0, 0, 0},
        {16384, 16384, 16384, 16384},
        {-16384, -16384, 0, 0},
        {-32768, -32768, 0, 0},  // sRGB decoding of -2.0 is clamped
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(g.SrgbDecode(c.in), c.srgb, 1) << c.in;
        EXPECT_NEAR(g.AdobeDecode(c.in), c.adobe, 1) << c.in;
        EXPECT_NEAR(g.PrivateEncode(c.in), c.encode, 1) << c.in;
    }
    for (int v = -32767; v < 32767; ++v) {
        ASSERT_LE(g.SrgbDecode(v), g.SrgbDecode(v + 1)) << v;
        ASSERT_LE(g.AdobeDecode(v), g.AdobeDecode(v + 1)) << v;
        ASSERT_LE(g.PrivateEncode(v), g.PrivateEncode(v + 1)) << v;
        if (std::abs(g.SrgbDecode(v)) < 32767) {
            ASSERT_EQ(g.SrgbDecode(-v), -g.SrgbDecode(v)) << v;  // odd-symmetric
        }
    }
    // Mid-range values follow the curves.
    for (int v : {100, 1000, 4096, 8192, 12000}) {
        const double x = v / 16384.0;
        EXPECT_NEAR(g.SrgbDecode(v), 16384 * SrgbToLinear(x), 1.5) << v;
        EXPECT_NEAR(g.AdobeDecode(v), 16384 * std::pow(x, 563.0 / 256.0), 1.5) << v;
        EXPECT_NEAR(g.PrivateEncode(v), 16384 * std::pow(x, 256.0 / 563.0), 1.5) << v;
    }
    // Negative values decode to 0 through the Adobe curve, to negatives through sRGB.
    EXPECT_EQ(g.AdobeDecode(-1000), 0);
    EXPECT_LT(g.SrgbDecode(-1000), 0);
}

TEST(QnPrivateColorGammaTest, YccConversionKeepsBlackAndNeutrals) {
    QnPrivateColorGamma& g = Gamma();
    for (bool adobe : {false, true}) {
        const QnYcc zero = adobe ? g.AdobeYccToPrivate(0, 0, 0) : g.SrgbYccToPrivate(0, 0, 0);
        EXPECT_EQ(zero.y, 0);
        EXPECT_EQ(zero.d1, 0);
        EXPECT_EQ(zero.d2, 0);
        for (int y = 0; y <= 16383; y += 91) {
            const QnYcc n = adobe ? g.AdobeYccToPrivate(y, 0, 0) : g.SrgbYccToPrivate(y, 0, 0);
            // The truncating matrix products lose up to a code, which the
            // steep start of the encoding curve magnifies near black.
            const int tolerance = y >= 1024 ? 8 : 32;
            ASSERT_LE(std::abs(n.d1), tolerance) << adobe << " " << y;
            ASSERT_LE(std::abs(n.d2), tolerance) << adobe << " " << y;
            const double x = y / 16384.0;
            const double expect =
                16384 * std::pow(adobe ? std::pow(x, 563.0 / 256.0) : SrgbToLinear(x), 256.0 / 563.0);
            if (y >= 1024) {
                ASSERT_NEAR(n.y, expect, 10) << adobe << " " << y;
            }
        }
    }
}

TEST(QnPrivateColorGammaTest, YccConversionOfColours) {
    QnPrivateColorGamma& g = Gamma();
    // A red in sRGB stays red: positive red difference, negative blue difference.
    const QnYcc red = g.SrgbYccToPrivate(6000, 6000, -3000);
    EXPECT_GT(red.d1, 0);
    EXPECT_LT(red.d2, 0);
    // Extreme inputs stay in range without overflow.
    const QnYcc big = g.SrgbYccToPrivate(32767, 32767, 32767);
    EXPECT_GT(big.y, 12000);
    EXPECT_GT(big.d1, 0);
    const QnYcc low = g.AdobeYccToPrivate(-32768, -32768, -32768);
    EXPECT_EQ(low.y, 0);
    EXPECT_EQ(low.d1, 0);
    EXPECT_EQ(low.d2, 0);
}

TEST(QnPrivateColorGammaTest, ImageToPlanes) {
    QnPrivateColorGamma& g = Gamma();
    const int w = 3, h = 2;
    // Pixels: white, black, mid grey / pure red, pure green, pure blue; one
    // spare sample at the end of each row so the stride is wider than a row.
    const std::ptrdiff_t strideSamples = 3 * w + 1;
    std::vector<std::uint16_t> src = {65535, 65535, 65535, 0, 0, 0, 32768, 32768, 32768, 7,
                                      65535, 0,     0,     0, 65535, 0, 0, 0, 65535, 7};
    struct Conversion {
        const char* name;
        void (QnPrivateColorGamma::*fn)(const std::uint16_t*, int, int, std::ptrdiff_t, QnPlanar*, QnPlanar*,
                                        QnPlanar*);
    } conversions[] = {{"srgb", &QnPrivateColorGamma::SrgbImageToPlanes},
                       {"adobe", &QnPrivateColorGamma::AdobeImageToPlanes},
                       {"third", &QnPrivateColorGamma::ThirdImageToPlanes}};
    for (const Conversion& c : conversions) {
        QnPlanarSet set;
        ASSERT_EQ(set.Allocate(kQnLayoutRGB, w, h), kQnOk);
        (g.*c.fn)(src.data(), w, h, strideSamples * 2, set.GetPlane(0), set.GetPlane(1), set.GetPlane(2));
        for (int p = 0; p < 3; ++p) {
            const std::uint16_t* row0 = set.GetPlane(p)->Row(0);
            const std::uint16_t* row1 = set.GetPlane(p)->Row(1);
            EXPECT_NEAR(row0[0], 16383, 40) << c.name << " plane " << p;  // white
            EXPECT_EQ(row0[1], 0) << c.name;                              // black
            EXPECT_GT(row0[2], 4000) << c.name;
            EXPECT_LT(row0[2], 12000) << c.name;
            for (int x = 0; x < 3; ++x) EXPECT_LE(row1[x], 16383);
            // A pure primary is strongest in its own plane.
            EXPECT_GT(row1[p], set.GetPlane((p + 1) % 3)->Row(1)[p]) << c.name << " plane " << p;
        }
    }
}

TEST(QnPrivateColorGammaTest, ImageToPlanesStaysInsideSmallerPlanes) {
    QnPrivateColorGamma& g = Gamma();
    std::vector<std::uint16_t> src(3 * 4 * 4, 40000);
    QnPlanar a, b, c;
    ASSERT_EQ(a.Allocate(4, 4), kQnOk);
    ASSERT_EQ(b.Allocate(2, 4), kQnOk);
    ASSERT_EQ(c.Allocate(4, 3), kQnOk);
    g.SrgbImageToPlanes(src.data(), 4, 4, 4 * 3 * 2, &a, &b, &c);
    EXPECT_GT(a.Row(2)[1], 0);
    EXPECT_EQ(a.Row(3)[3], 0);  // outside the shared area
    EXPECT_EQ(a.Row(0)[2], 0);
    // A stride shorter than a row, or a missing plane, converts nothing.
    QnPlanar d;
    ASSERT_EQ(d.Allocate(4, 4), kQnOk);
    g.SrgbImageToPlanes(src.data(), 4, 4, 8, &d, &a, &a);
    g.SrgbImageToPlanes(src.data(), 4, 4, 24, &d, nullptr, &a);
    EXPECT_EQ(d.Row(0)[0], 0);
}

// Every engine thread converts with the shared tables at once.
TEST(QnPrivateColorGammaTest, ConcurrentUsersAgree) {
    const QnYcc expect = Gamma().SrgbYccToPrivate(9000, 1500, -700);
    std::vector<QnYcc> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&results, t] {
            QnPrivateColorGamma& g = QnPrivateColorGamma::Instance();
            g.BuildTables();
            for (int n = 0; n < 1000; ++n) results[t] = g.SrgbYccToPrivate(9000, 1500, -700);
        });
    }
    for (std::thread& th : threads) th.join();
    for (const QnYcc& r : results) {
        EXPECT_EQ(r.y, expect.y);
        EXPECT_EQ(r.d1, expect.d1);
        EXPECT_EQ(r.d2, expect.d2);
    }
}
