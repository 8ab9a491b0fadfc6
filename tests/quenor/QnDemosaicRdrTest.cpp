/*
 * Exercises the demosaic engine DemoRdr, its tuning and a few of its kernels on synthetic data.
 * Most engine tests turn a Scene, or random samples, into a mosaic plane, render it, and compare
 * the three output planes with the scene or with a second run. AllocatePlanes has to come before
 * Render, since the engine works in its own planes; these stay readable afterwards, which lets
 * tests look at the direction weights. Many tests run the scalar and the vector path in turn, as
 * both must give the same samples.
 */
#include "quenor/stages/QnDemosaicRdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "quenor/stages/QnDemosaicKernels.h"

using vexo_ostrelin::DemoRdr;
using vexo_ostrelin::DemoTuning;
using vexo_quenor::QnPlanar;
using vexo_quenor::QnRect;

namespace {

struct Rgb {
    double r, g, b;
};
using Scene = std::function<Rgb(double x, double y)>;

// The tuning a typical camera record carries.
DemoTuning TypicalTuning() {
    // A shared starting point: tests take a copy and change single fields, so altering a value
    // here shifts the conditions of many of them.
    DemoTuning t;
    const int32_t rggb[4] = {0, 1, 1, 2};
    t.SetCfaPattern(rggb);
    vexo_quenor::QnDetailCalibration d;
    d.t78B2 = 64;
    d.t78B4 = 256;
    d.t78B6 = 512;
    d.t78B8 = 512;                  // direction strength 2.0
    d.t78B9 = 64;                   // direction floor
    d.t78BD[0] = d.t78BD[1] = 256;  // one extra smoothing pass each
    d.t78BE[0] = d.t78BE[1] = 256;  // plain colour differences
    d.t78BF = 160;                  // chroma suppression
    t.SetDetailCalibration(d);
    return t;
}

std::unique_ptr<QnPlanar> NewPlane(int w, int h) {
    auto p = std::make_unique<QnPlanar>();
    // A failed allocation is reported but does not end the test, because a helper that returns a
    // value cannot use the ASSERT macros.
    EXPECT_EQ(p->Allocate(w, h), 0);
    return p;
}

int16_t& At(QnPlanar& p, int x, int y) {
    // Views the row as signed 16-bit samples for writing and reading. Checks that expect negative
    // values, such as the -500 in the chroma suppression test, go through here, whereas Sample
    // reads in the plane's own element type.
    return reinterpret_cast<int16_t*>(p.Row(y))[x];
}
int Sample(const QnPlanar& p, int x, int y) {
    return p.Row(y)[x];
}

// Mosaic of an RGB scene through an RGGB filter.
std::unique_ptr<QnPlanar> MosaicOf(const Scene& scene, int w, int h) {
    auto m = NewPlane(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = scene(x, y);
            // Bit 0 is the column parity and bit 1 the row parity, the same numbering as in
            // SetCfaPattern: (1, 0) is position 1, (0, 1) is 2. Position 0 is red, 3 is blue and
            // the other two are green.
            const int pos = (x & 1) | ((y & 1) << 1);
            const double v = pos == 0 ? c.r : pos == 3 ? c.b : c.g;
            At(*m, x, y) = static_cast<int16_t>(std::lround(v));
        }
    }
    return m;
}

struct Result {
    std::unique_ptr<QnPlanar> r, g, b;
};

// Demosaics the whole mosaic the way the stage does: the work rectangle is
// the plane deflated by 8, the valid output that deflated by another 8.
Result Demosaic(const QnPlanar& mosaic, const DemoTuning& t, bool vec, DemoRdr* rdr = nullptr) {
    DemoRdr local;
    // Passing an engine lets the caller read its work planes after the run; without one a local
    // engine is used and its planes go away on return.
    DemoRdr& engine = rdr != nullptr ? *rdr : local;
    EXPECT_EQ(engine.AllocatePlanes(mosaic.width, mosaic.height), 0);
    Result out{NewPlane(mosaic.width, mosaic.height), NewPlane(mosaic.width, mosaic.height),
               NewPlane(mosaic.width, mosaic.height)};
    QnRect work(0, 0, mosaic.width, mosaic.height);
    work.Deflate(8);
    engine.Render(vec, t, work, &mosaic, out.r.get(), out.g.get(), out.b.get());
    return out;
}

QnRect OutputRect(const QnPlanar& mosaic) {
    QnRect r(0, 0, mosaic.width, mosaic.height);
    // The 16 is the work margin of 8 plus another 8 of output margin. A plane must exceed 32
    // samples each way for anything to be left: a height of 33 leaves just row 16, as the loops
    // over this area stop before right and bottom.
    r.Deflate(16);
    return r;
}

struct Errors {
    double meanAbs = 0;   // against the scene, over all channels
    double maxFalse = 0;  // largest |R - G| or |B - G| (scenes here are grey)
    double meanFalse = 0;
};

Errors Measure(const Result& res, const Scene& scene, const QnRect& area) {
    Errors e;
    double n = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const Rgb c = scene(x, y);
            const double r = Sample(*res.r, x, y), g = Sample(*res.g, x, y),
                         b = Sample(*res.b, x, y);
            e.meanAbs += std::abs(r - c.r) + std::abs(g - c.g) + std::abs(b - c.b);
            // Takes the larger of the two differences per pixel, so meanFalse averages the worse
            // channel and not both.
            const double f = std::max(std::abs(r - g), std::abs(b - g));
            e.maxFalse = std::max(e.maxFalse, f);
            e.meanFalse += f;
            n += 1;
        }
    }
    // Three channels were summed per pixel, hence 3 * n. The area must not be empty, or n is 0 and
    // the means are not numbers.
    e.meanAbs /= 3 * n;
    e.meanFalse /= n;
    return e;
}

// Zero means the three planes agree exactly inside the area. An empty area also gives zero, so
// callers need one with samples in it.
int MaxDifference(const Result& a, const Result& b, const QnRect& area) {
    int worst = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            worst = std::max({worst, std::abs(Sample(*a.r, x, y) - Sample(*b.r, x, y)),
                              std::abs(Sample(*a.g, x, y) - Sample(*b.g, x, y)),
                              std::abs(Sample(*a.b, x, y) - Sample(*b.b, x, y))});
        }
    }
    return worst;
}

Scene Grey(double v) {
    return [v](double, double) { return Rgb{v, v, v}; };
}

}  // namespace

// Pattern values are 0 for red, 1 for green and 2 for blue. greenPositions is a mask with bit n
// set when position n is green: {1, 0, 2, 1} has green at 0 and 3, so 1 + 8 = 0x9.
TEST(DemoTuning, CfaPositionsFollowThePattern) {
    struct Case {
        int32_t pattern[4];
        int red, blue;
        unsigned green;
    };
    const Case cases[] = {
        {{0, 1, 1, 2}, 0, 3, 0x6}, {{1, 0, 2, 1}, 1, 2, 0x9},
        {{2, 1, 1, 0}, 3, 0, 0x6}, {{1, 1, 1, 1}, 1, 2, 0xF},  // no red, no blue: positions 1 and 2
        {{0, 0, 1, 2}, 1, 3, 0x4},                             // the last red position wins
    };
    for (const Case& c : cases) {
        DemoTuning t;
        t.SetCfaPattern(c.pattern);
        EXPECT_EQ(t.redPosition, c.red);
        EXPECT_EQ(t.bluePosition, c.blue);
        EXPECT_EQ(t.greenPositions, c.green);
    }
}

TEST(DemoTuning, RecordWordsMapToTuning) {
    vexo_quenor::Property record;
    const int32_t grbg[4] = {1, 0, 2, 1};
    std::copy(grbg, grbg + 4, record.cfaPattern);
    vexo_quenor::QnDetailCalibration& d = record.detailCalibration;
    d.t78B8 = -32768;  // read unsigned
    d.t78B9 = 0;       // 0 behaves as 1
    // t78BA and t78BC act as switches, so 5 counts as true just as 1 does.
    d.t78BA = 5;
    d.t78BB = 99;  // not used
    d.t78BC = 1;
    // Smoothing and coupling words are carried over unscaled; turning 768 into a number of passes
    // is left to the engine.
    d.t78BD[0] = 768;
    d.t78BD[1] = 255;
    d.t78BE[0] = 300;
    d.t78BE[1] = 200;
    // The same 16 bits read unsigned give 65535, the largest suppression word.
    d.t78BF = -1;
    const DemoTuning t = DemoTuning::FromProperty(record);
    EXPECT_EQ(t.redPosition, 1);
    EXPECT_EQ(t.bluePosition, 2);
    EXPECT_EQ(t.greenPositions, 0x9u);
    EXPECT_EQ(t.directionStrength, 32768u);
    EXPECT_EQ(t.directionFloor, 1u);
    EXPECT_TRUE(t.weightSmoothing);
    EXPECT_TRUE(t.threeWayBlend);
    EXPECT_EQ(t.redSmoothing, 768u);
    EXPECT_EQ(t.blueSmoothing, 255u);
    EXPECT_EQ(t.redCoupling, 300u);
    EXPECT_EQ(t.blueCoupling, 200u);
    EXPECT_EQ(t.chromaSuppression, 65535u);
}

TEST(DemoRdr, AllocatesOnlyThePlanesItUsesAndKeepsThemOnFailure) {
    DemoRdr rdr;
    EXPECT_EQ(rdr.GetWorkPlane(0), nullptr);
    ASSERT_EQ(rdr.AllocatePlanes(40, 30), 0);
    for (int i = 0; i < DemoRdr::kPlaneSlots; ++i) {
        const QnPlanar* p = rdr.GetWorkPlane(i);
        if (i < DemoRdr::kUsedPlanes) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->width, 40);
            EXPECT_EQ(p->height, 30);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    // A size the planes held have room for (the same, narrower, fewer rows) keeps them: they
    // take the size and are cleared of what the tile before left.
    uint8_t* first = rdr.GetWorkPlane(0)->buffer;
    const struct {
        int32_t width, height;
    } kept[] = {{40, 30}, {36, 30}, {40, 20}, {7, 1}};
    for (const auto& size : kept) {
        for (int i = 0; i < DemoRdr::kUsedPlanes; ++i) {
            const QnPlanar* p = rdr.GetWorkPlane(i);
            // Dirties the full plane first; without this the zero count below could pass on memory
            // that was never cleared.
            std::memset(p->buffer, 0x5A, static_cast<size_t>(p->length));
        }
        ASSERT_EQ(rdr.AllocatePlanes(size.width, size.height), 0);
        EXPECT_EQ(rdr.GetWorkPlane(0)->buffer, first);
        for (int i = 0; i < DemoRdr::kUsedPlanes; ++i) {
            const QnPlanar* p = rdr.GetWorkPlane(i);
            EXPECT_EQ(p->width, size.width);
            EXPECT_EQ(p->height, size.height);
            EXPECT_EQ(p->stride, QnPlanar::StrideFor(size.width));
            EXPECT_EQ(p->length, p->stride * size.height);
            EXPECT_EQ(std::count(p->buffer, p->buffer + p->length, uint8_t{0}), p->length)
                << size.width << " x " << size.height << ", plane " << i;
        }
    }
    // A size no plane can have fails with 3 and leaves the earlier set.
    EXPECT_EQ(rdr.AllocatePlanes(1 << 20, 1 << 20), 3);
    ASSERT_NE(rdr.GetWorkPlane(0), nullptr);
    // 7 is the width of the last size that succeeded, {7, 1}, so the failed call changed neither
    // the planes nor their dimensions.
    EXPECT_EQ(rdr.GetWorkPlane(0)->width, 7);
    // An index one past the last slot gives null instead of reading beyond the array.
    EXPECT_EQ(rdr.GetWorkPlane(DemoRdr::kPlaneSlots), nullptr);
    // A larger size than the planes have room for takes new ones, zero-filled, of that size.
    ASSERT_EQ(rdr.AllocatePlanes(48, 31), 0);
    for (int i = 0; i < DemoRdr::kUsedPlanes; ++i) {
        const QnPlanar* p = rdr.GetWorkPlane(i);
        EXPECT_EQ(p->width, 48);
        EXPECT_EQ(p->height, 31);
        EXPECT_EQ(std::count(p->buffer, p->buffer + p->length, uint8_t{0}), p->length) << "plane " << i;
    }
}

TEST(DemoRdr, WithoutPlanesRenderLeavesTheOutputAlone) {
    DemoRdr rdr;
    auto mosaic = MosaicOf(Grey(500), 48, 48);
    auto r = NewPlane(48, 48), g = NewPlane(48, 48), b = NewPlane(48, 48);
    rdr.Render(false, TypicalTuning(), QnRect(8, 8, 40, 40), mosaic.get(), r.get(), g.get(),
               b.get());
    // AllocatePlanes was never called, so Render must return without output: the sample keeps the
    // 0 of a new plane, where a real run would give 500.
    EXPECT_EQ(Sample(*g, 20, 20), 0);
}

TEST(DemoRdr, FlatGreyStaysFlat) {
    for (bool vec : {false, true}) {
        for (bool threeWay : {false, true}) {
            DemoTuning t = TypicalTuning();
            t.threeWayBlend = threeWay;
            t.weightSmoothing = threeWay;
            // On a constant plane each weighted mean must return exactly 1234, whatever the
            // weights, so rounding that drifts by one level shows up. The odd size adds columns
            // that do not fill a vector.
            auto mosaic = MosaicOf(Grey(1234), 97, 83);
            const Result res = Demosaic(*mosaic, t, vec);
            const QnRect area = OutputRect(*mosaic);
            for (int y = area.top; y < area.bottom; ++y) {
                for (int x = area.left; x < area.right; ++x) {
                    ASSERT_EQ(Sample(*res.r, x, y), 1234) << x << "," << y << " vec " << vec;
                    ASSERT_EQ(Sample(*res.g, x, y), 1234) << x << "," << y;
                    ASSERT_EQ(Sample(*res.b, x, y), 1234) << x << "," << y;
                }
            }
        }
    }
}

TEST(DemoRdr, EdgeDirectionSetsTheWeight) {
    DemoTuning t = TypicalTuning();
    DemoRdr rdr;
    // Rows change (a horizontal edge): green H is right, w near 0.
    auto horizontal = MosaicOf(
        [](double, double y) {
            return y < 40 ? Rgb{800, 800, 800} : Rgb{4000, 4000, 4000};
        },
        80, 80);
    // The returned planes are dropped on purpose; only the weight plane left in rdr is of
    // interest.
    Demosaic(*horizontal, t, false, &rdr);
    const QnPlanar* w = rdr.GetWorkPlane(DemoRdr::kDirectionWeight);
    // Both probes touch the edge between rows 39 and 40, one from each side: (40, 40) is a red
    // site and (41, 39) a blue one. Weights run from 0 to 4096.
    EXPECT_LT(Sample(*w, 40, 40), 600);
    EXPECT_LT(Sample(*w, 41, 39), 600);
    // Columns change (a vertical edge): w near 4096.
    auto vertical = MosaicOf(
        [](double x, double) {
            return x < 40 ? Rgb{800, 800, 800} : Rgb{4000, 4000, 4000};
        },
        80, 80);
    Demosaic(*vertical, t, false, &rdr);
    // Fetched again after each run, since AllocatePlanes may put new planes into the slots.
    w = rdr.GetWorkPlane(DemoRdr::kDirectionWeight);
    EXPECT_GT(Sample(*w, 40, 40), 3500);
    EXPECT_GT(Sample(*w, 39, 41), 3500);
    // Strength 0: equal weights whatever the detail.
    t.directionStrength = 0;
    Demosaic(*vertical, t, false, &rdr);
    w = rdr.GetWorkPlane(DemoRdr::kDirectionWeight);
    for (int x = 20; x < 60; ++x) EXPECT_EQ(Sample(*w, x, 40), 2048) << x;
}

TEST(DemoRdr, FloorZeroOnAFlatAreaGivesEqualWeights) {
    DemoTuning t = TypicalTuning();
    // Set directly, this skips FromProperty, which turns 0 into 1. The engine itself then meets a
    // zero floor with zero detail in both directions and must still give the even split, 2048 of
    // 4096.
    t.directionFloor = 0;
    for (bool vec : {false, true}) {
        DemoRdr rdr;
        auto mosaic = MosaicOf(Grey(0), 64, 64);
        Demosaic(*mosaic, t, vec, &rdr);
        const QnPlanar* w = rdr.GetWorkPlane(DemoRdr::kDirectionWeight);
        for (int x = 12; x < 52; ++x) EXPECT_EQ(Sample(*w, x, 30), 2048);
    }
}

// Stated tolerances, for grey scenes with a step of 5000 levels (13-bit
// range): straight edges and stripes come back exactly up to 10 levels; a
// diagonal edge keeps its mean error under 1% of the step and its worst
// colour fringe under 25%; a zone plate up to a quarter cycle per sample
// keeps its mean error under 1.5% and its false colour under 8%.
TEST(DemoRdr, EdgesAndZonePlateComeBackWithoutArtefacts) {
    const double lo = 1000, hi = 6000;
    struct Case {
        const char* name;
        Scene scene;
        // Limits in levels. With the step of 5000, 50 is 1 percent, 75 is 1.5 percent, 400 is 8
        // percent and 1250 is 25 percent.
        double meanAbs, meanFalse, maxFalse;
    };
    const double pi = std::acos(-1.0);
    auto grey = [](double v) { return Rgb{v, v, v}; };
    const Case cases[] = {
        {"vertical edge, odd column", [=](double x, double) { return grey(x < 100.5 ? lo : hi); },
         2, 2, 10},
        {"vertical edge, even column", [=](double x, double) { return grey(x < 99.5 ? lo : hi); },
         2, 2, 10},
        {"horizontal edge, odd row", [=](double, double y) { return grey(y < 100.5 ? lo : hi); }, 2,
         2, 10},
        {"horizontal edge, even row", [=](double, double y) { return grey(y < 99.5 ? lo : hi); }, 2,
         2, 10},
        {"stripes", [=](double x, double) { return grey((int(x) / 6) % 2 ? lo : hi); }, 2, 2, 10},
        {"diagonal edge", [=](double x, double y) { return grey(x + y < 200 ? lo : hi); }, 50, 50,
         1250},
        {"zone plate",
         [=](double x, double y) {
             const double dx = x - 100, dy = y - 100;
             // Local frequency r / 800 cycles per sample: a quarter at the corners.
             return grey(3500 + 2500 * std::cos(pi * (dx * dx + dy * dy) / 800.0));
         },
         75, 75, 400},
    };
    for (const Case& c : cases) {
        for (bool vec : {false, true}) {
            auto mosaic = MosaicOf(c.scene, 200, 200);
            const Result res = Demosaic(*mosaic, TypicalTuning(), vec);
            // The scene is evaluated again at the same integer coordinates, so it must depend on x
            // and y alone; a scene with random content could not be measured this way.
            const Errors e = Measure(res, c.scene, OutputRect(*mosaic));
            EXPECT_LT(e.meanAbs, c.meanAbs) << c.name << " vec " << vec;
            EXPECT_LT(e.meanFalse, c.meanFalse) << c.name << " vec " << vec;
            EXPECT_LT(e.maxFalse, c.maxFalse) << c.name << " vec " << vec;
        }
    }
}

// A straight edge comes back straight: along it every output column (or
// row) is constant, so there is no zipper.
TEST(DemoRdr, StraightEdgesHaveNoZipper) {
    const Scene vertical = [](double x, double) {
        double v = x < 60.5 ? 1500 : 5500;
        return Rgb{v, v, v};
    };
    for (bool vec : {false, true}) {
        auto mosaic = MosaicOf(vertical, 120, 120);
        const Result res = Demosaic(*mosaic, TypicalTuning(), vec);
        const QnRect area = OutputRect(*mosaic);
        for (int x = area.left; x < area.right; ++x) {
            for (const QnPlanar* p : {res.r.get(), res.g.get(), res.b.get()}) {
                int mn = 65535, mx = 0;
                for (int y = area.top; y < area.bottom; ++y) {
                    mn = std::min(mn, Sample(*p, x, y));
                    mx = std::max(mx, Sample(*p, x, y));
                }
                // The scene does not vary down a column, so a spread here comes from the
                // alternating filter rows. 8 levels are allowed on a step of 4000.
                EXPECT_LE(mx - mn, 8) << "column " << x << " vec " << vec;
            }
        }
    }
}

TEST(DemoRdr, ColouredAreasKeepTheirColour) {
    const Scene patches = [](double x, double y) {
        if (x < 60) return y < 60 ? Rgb{3000, 1500, 800} : Rgb{900, 2500, 1200};
        return y < 60 ? Rgb{1000, 1200, 4000} : Rgb{2000, 2000, 2000};
    };
    auto mosaic = MosaicOf(patches, 120, 120);
    const Result res = Demosaic(*mosaic, TypicalTuning(), true);
    // The probes are the patch centres, 30 samples from the borders at 60, so edge handling does
    // not reach them, and they lie within the output area of 16 to 104.
    for (int py : {30, 90}) {
        for (int px : {30, 90}) {
            const Rgb c = patches(px, py);
            EXPECT_NEAR(Sample(*res.r, px, py), c.r, 2);
            EXPECT_NEAR(Sample(*res.g, px, py), c.g, 2);
            EXPECT_NEAR(Sample(*res.b, px, py), c.b, 2);
        }
    }
}

// Vector and scalar paths agree exactly on random mosaics of odd widths, for
// every tuning switch: a tile of the nominal size takes the vector path, a
// region or an edge tile over the same pixels the scalar one, and a develop
// must not depend on how it was cut.
TEST(DemoRdr, VectorPathMatchesScalarOnRandomMosaics) {
    // The fixed seed gives the same mosaics on each run with a given library, so a mismatch can be
    // reproduced.
    std::mt19937 rng(12345);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{37, 41}, {65, 33}, {101, 99}, {203, 57}};
    // Variants build on each other: 1 adds the switches, 2 adds strong smoothing and suppression,
    // and 3 keeps those but swaps the filter pattern, uncouples the colours and replaces the
    // strength by 700.
    for (int variant = 0; variant < 4; ++variant) {
        DemoTuning t = TypicalTuning();
        if (variant >= 1) {
            t.threeWayBlend = true;
            t.weightSmoothing = true;
        }
        if (variant >= 2) {
            t.redSmoothing = 768;
            t.blueSmoothing = 512;
            t.chromaSuppression = 40000;
            t.directionStrength = 40000;  // beyond the vector weight's range
        }
        if (variant == 3) {
            t.redCoupling = 200;
            t.blueCoupling = 300;
            const int32_t grbg[4] = {1, 0, 2, 1};
            t.SetCfaPattern(grbg);
            t.directionStrength = 700;
        }
        for (const Size& s : sizes) {
            // The last range is shifted by 32768 to cover the whole signed span, -32768 to 32767,
            // so overflow and saturation must also agree between the paths.
            for (int range : {8191, 16383, 65535}) {
                auto mosaic = NewPlane(s.w, s.h);
                std::uniform_int_distribution<int> dist(0, range);
                for (int y = 0; y < s.h; ++y) {
                    for (int x = 0; x < s.w; ++x)
                        At(*mosaic, x, y) =
                            static_cast<int16_t>(dist(rng) - (range == 65535 ? 32768 : 0));
                }
                const Result scalar = Demosaic(*mosaic, t, false);
                const Result vector = Demosaic(*mosaic, t, true);
                EXPECT_EQ(MaxDifference(scalar, vector, OutputRect(*mosaic)), 0)
                    << "variant " << variant << " size " << s.w << "x" << s.h << " range " << range;
            }
        }
    }
}

// Band by band the engine gives exactly the samples of the run over whole
// planes, on both paths: random mosaics, tunings with and without weight
// smoothing and extra smoothing passes, bands from one row to more than the
// rectangle, work rectangles that do not start at the plane's edge, and the
// samples outside the rectangle left as they were.
TEST(DemoRdr, BandsGiveTheWholePlaneSamples) {
    std::mt19937 rng(777);
    // The variant also changes the plane size and the rectangle's first row, 4 to 7, so bands
    // start on both filter row parities.
    for (int variant = 0; variant < 4; ++variant) {
        DemoTuning t = TypicalTuning();
        if (variant == 1) t.weightSmoothing = true;
        if (variant == 2) {
            t.threeWayBlend = true;
            t.weightSmoothing = true;
            t.redSmoothing = 768;
            t.blueSmoothing = 0;
        }
        if (variant == 3) {
            t.redSmoothing = 0;
            t.blueSmoothing = 0;
            t.chromaSuppression = 0;
            const int32_t grbg[4] = {1, 0, 2, 1};
            t.SetCfaPattern(grbg);
        }
        for (bool vec : {false, true}) {
            // 200 is more than the tallest rectangle here, so that case is a single band, while 1
            // makes each row a band of its own.
            for (int core : {1, 5, 16, 200}) {
                const int w = 53 + variant, h = 71 + 3 * variant;
                auto mosaic = NewPlane(w, h);
                std::uniform_int_distribution<int> dist(0, 16383);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) At(*mosaic, x, y) = static_cast<int16_t>(dist(rng));
                const QnRect work(6, 4 + variant, w - 9, h - 7);  // both ends included
                Result whole{NewPlane(w, h), NewPlane(w, h), NewPlane(w, h)};
                Result banded{NewPlane(w, h), NewPlane(w, h), NewPlane(w, h)};
                // Both sets start from the same pattern. The comparison covers the full planes, so
                // a sample written outside the rectangle by one run alone shows as a difference.
                for (QnPlanar* p : {whole.r.get(), whole.g.get(), whole.b.get(), banded.r.get(), banded.g.get(),
                                    banded.b.get()})
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) At(*p, x, y) = static_cast<int16_t>(x * 31 + y * 7);
                DemoRdr full, bands;
                ASSERT_EQ(full.AllocatePlanes(w, h), 0);
                full.Render(vec, t, work, mosaic.get(), whole.r.get(), whole.g.get(), whole.b.get());
                // Gives the height the work planes need for one band with its halo above and
                // below. In variant 0 the rectangle has 64 - 4 + 1 = 61 rows, so with a core of
                // 200 the check below allows at most 62.
                const int rows = DemoRdr::BandRows(t, core, work.bottom - work.top + 1);
                EXPECT_LE(rows, std::min(core + 2 * DemoRdr::BandHalo(t), work.bottom - work.top + 1) + 1);
                // These planes hold only a band, not the image, so this engine must be run through
                // RenderBands with the same core.
                ASSERT_EQ(bands.AllocatePlanes(w, rows), 0);
                bands.RenderBands(vec, t, work, mosaic.get(), banded.r.get(), banded.g.get(), banded.b.get(), core);
                EXPECT_EQ(MaxDifference(whole, banded, QnRect(0, 0, w, h)), 0)
                    << "variant " << variant << (vec ? " vector" : " scalar") << " bands of " << core;
            }
        }
    }
}

// Samples outside the work rectangle are neither read nor written, whatever
// the path: the rectangle's width is no multiple of the vector length.
TEST(DemoRdr, StaysInsideTheWorkRectangle) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(0, 8000);
    const int w = 90, h = 50;
    // 58 columns from an odd start: no multiple of 4 or 8, which leaves a remainder after whole
    // vectors.
    const QnRect work(13, 5, 70, 40);  // columns 13..70 and rows 5..40 inclusive
    for (bool vec : {false, true}) {
        auto clean = NewPlane(w, h), noisy = NewPlane(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inside =
                    x >= work.left && x <= work.right && y >= work.top && y <= work.bottom;
                const int16_t v = static_cast<int16_t>(dist(rng));
                // The two inputs agree inside the rectangle and differ outside, so any read beyond
                // it would make the outputs disagree.
                At(*clean, x, y) = inside ? v : 0;
                At(*noisy, x, y) = inside ? v : static_cast<int16_t>(dist(rng));
            }
        }
        Result outs[2];
        const QnPlanar* inputs[2] = {clean.get(), noisy.get()};
        for (int i = 0; i < 2; ++i) {
            // A new engine per input, so nothing left in the work planes by the first run can
            // reach the second.
            DemoRdr rdr;
            ASSERT_EQ(rdr.AllocatePlanes(w, h), 0);
            outs[i] = Result{NewPlane(w, h), NewPlane(w, h), NewPlane(w, h)};
            for (QnPlanar* p : {outs[i].r.get(), outs[i].g.get(), outs[i].b.get()}) {
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) At(*p, x, y) = 7;
                }
            }
            rdr.Render(vec, TypicalTuning(), work, inputs[i], outs[i].r.get(), outs[i].g.get(),
                       outs[i].b.get());
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inside =
                    x >= work.left && x <= work.right && y >= work.top && y <= work.bottom;
                for (int c = 0; c < 3; ++c) {
                    const QnPlanar* a = c == 0   ? outs[0].r.get()
                                        : c == 1 ? outs[0].g.get()
                                                 : outs[0].b.get();
                    const QnPlanar* b = c == 0   ? outs[1].r.get()
                                        : c == 1 ? outs[1].g.get()
                                                 : outs[1].b.get();
                    ASSERT_EQ(Sample(*a, x, y), Sample(*b, x, y))
                        << x << "," << y << " vec " << vec;
                    // The value 7 was written before the run, so its survival shows that the
                    // sample was not touched.
                    if (!inside) {
                        ASSERT_EQ(Sample(*a, x, y), 7) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(DemoRdr, RectangleIsClippedToThePlanes) {
    auto mosaic = MosaicOf(Grey(300), 40, 40);
    auto r = NewPlane(40, 40), g = NewPlane(40, 40), b = NewPlane(40, 40);
    DemoRdr rdr;
    ASSERT_EQ(rdr.AllocatePlanes(40, 40), 0);
    // Both ends count, so right and bottom at 40 are one past the last index, 39, and the
    // rectangle needs clipping on all four sides.
    rdr.Render(true, TypicalTuning(), QnRect(-5, -5, 40, 40), mosaic.get(), r.get(), g.get(),
               b.get());
    EXPECT_EQ(Sample(*g, 20, 20), 300);
}

namespace demo = vexo_ostrelin::demo;

TEST(DemoKernels, BilinearFillInterpolatesAQuarterDensityPlane) {
    for (bool vec : {false, true}) {
        auto src = NewPlane(40, 30), scratch = NewPlane(40, 30);
        // A ramp sampled at even rows and columns.
        for (int y = 0; y < 30; y += 2) {
            // The ramp is linear, so interpolation must reproduce it at the sites left unset: (3,
            // 4) lies between 32 and 48 and gives 40.
            for (int x = 0; x < 40; x += 2) At(*src, x, y) = static_cast<int16_t>(8 * x + 4 * y);
        }
        // The plane's stride is in bytes while the kernels step in 16-bit samples, hence the
        // division by 2.
        const demo::Plane s{reinterpret_cast<int16_t*>(src->buffer), src->stride / 2};
        const demo::Plane k{reinterpret_cast<int16_t*>(scratch->buffer), scratch->stride / 2};
        demo::BilinearFill(vec, demo::Rect{0, 0, 39, 29}, s, s, k);
        // The outer two rows and columns are left out, as they may lack a sampled neighbour on one
        // side.
        for (int y = 2; y < 27; ++y) {
            for (int x = 2; x < 37; ++x) {
                EXPECT_NEAR(At(*src, x, y), 8 * x + 4 * y, 1) << x << "," << y;
            }
        }
    }
}

TEST(DemoKernels, SmoothInPlaceEqualsSmoothIntoAnotherPlane) {
    std::mt19937 rng(3);
    // Two samples of 20000 already add up to more than 16 bits can hold, so the sums inside the
    // filter need wider arithmetic.
    std::uniform_int_distribution<int> dist(-20000, 20000);
    for (bool vec : {false, true}) {
        auto a = NewPlane(29, 23), b = NewPlane(29, 23), k = NewPlane(29, 23);
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 29; ++x) At(*a, x, y) = static_cast<int16_t>(dist(rng));
        }
        auto view = [](QnPlanar& p) {
            return demo::Plane{reinterpret_cast<int16_t*>(p.buffer), p.stride / 2};
        };
        const demo::Rect r{1, 2, 27, 20};
        // This order matters: the second call overwrites its own source, so the result in the
        // other plane has to be made first.
        demo::Smooth3x3(vec, r, view(*a), view(*b), view(*k));
        demo::Smooth3x3(vec, r, view(*a), view(*a), view(*k));
        // Only the interior is compared, one sample in from each side of the inclusive rectangle.
        for (int y = r.T + 1; y <= r.B - 1; ++y) {
            for (int x = r.L + 1; x <= r.R - 1; ++x) ASSERT_EQ(At(*a, x, y), At(*b, x, y));
        }
    }
}

TEST(DemoKernels, StrongDetailSuppressesColourDifferences) {
    for (bool vec : {false, true}) {
        auto m = NewPlane(24, 4), rd = NewPlane(24, 4), bd = NewPlane(24, 4);
        for (int x = 0; x < 24; ++x) {
            At(*m, x, 1) = static_cast<int16_t>(x < 12 ? 1024 : 512);  // x v = 256 x 1024 at 1024
            At(*rd, x, 1) = 1000;
            At(*bd, x, 1) = -1000;
        }
        auto view = [](QnPlanar& p) {
            return demo::Plane{reinterpret_cast<int16_t*>(p.buffer), p.stride / 2};
        };
        demo::SuppressChroma(vec, demo::Rect{0, 1, 23, 1}, 256, view(*m), view(*rd), view(*bd));
        EXPECT_EQ(At(*rd, 3, 1), 0);
        EXPECT_EQ(At(*bd, 3, 1), 0);
        // The factor is out of 256: 1000 x 128 / 256 = 500. At 1024 the factor reaches 0 and the
        // difference vanishes.
        EXPECT_EQ(At(*rd, 20, 1), 500);  // f = 256 - 128
        EXPECT_EQ(At(*bd, 20, 1), -500);
    }
}

TEST(DemoRdr, SmoothingWordsBelow256AddNoPass) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> dist(0, 8191);
    auto mosaic = NewPlane(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) At(*mosaic, x, y) = static_cast<int16_t>(dist(rng));
    }
    // Blue keeps its single pass in all three tunings, so a change in the output stems from the
    // red word alone.
    DemoTuning none = TypicalTuning(), low = TypicalTuning(), three = TypicalTuning();
    none.redSmoothing = 0;
    low.redSmoothing = 255;
    three.redSmoothing = 768;
    const Result a = Demosaic(*mosaic, none, false);
    const Result b = Demosaic(*mosaic, low, false);
    const Result c = Demosaic(*mosaic, three, false);
    EXPECT_EQ(MaxDifference(a, b, OutputRect(*mosaic)), 0);
    // 768 is three passes of 256. That they alter the result shows the equality above is not due
    // to smoothing having no effect on this mosaic.
    EXPECT_GT(MaxDifference(a, c, OutputRect(*mosaic)), 0);
}
