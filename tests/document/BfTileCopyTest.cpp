#include "document/pixmap/BfTileCopy.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

using vexo_quenor::QnPlanar;
using vexo_quenor::QnRectT;

namespace {

using Rgb = std::array<int, 3>;

struct WarningCase {
    Rgb in;  // 8-bit values; the samples are value << 6
    unsigned long warnings;
    Rgb out;
};

// Drawn colours: highlight magenta, shadow yellow, out of gamut grey.
const WarningCase kCases[] = {
    {{250, 254, 254}, 2, {255, 0, 255}},
    {{250, 253, 254}, 2, {250, 253, 254}},
    {{250, 253, 254}, 4, {250, 253, 254}},  // no clip, no 0 or 255: unchanged
    {{255, 255, 249}, 4, {128, 128, 128}},  // not a highlight clip, so out of gamut
    {{255, 255, 249}, 2, {255, 255, 249}},
    {{255, 255, 255}, 4, {255, 255, 255}},  // a highlight clip is not out of gamut
    {{255, 255, 255}, 6, {255, 0, 255}},
    {{4, 0, 0}, 1, {255, 255, 0}},
    {{0, 0, 4}, 1, {255, 255, 0}},
    {{5, 0, 0}, 1, {5, 0, 0}},
    {{5, 0, 0}, 4, {128, 128, 128}},  // not a shadow clip, so out of gamut
    {{4, 0, 0}, 5, {255, 255, 0}},    // shadow wins over out of gamut
    {{4, 0, 0}, 4, {4, 0, 0}},        // a shadow clip is not out of gamut
    {{0, 0, 0}, 7, {255, 255, 0}},
    {{4, 4, 0}, 1, {4, 4, 0}},  // only one channel at 0
    {{4, 4, 0}, 4, {128, 128, 128}},
    {{100, 150, 200}, 7, {100, 150, 200}},
    {{255, 0, 128}, 0, {255, 0, 128}},
    {{0, 0, 0}, 0, {0, 0, 0}},
    {{255, 0, 255}, 7, {128, 128, 128}},  // 255 and 0 together: gamut, neither clip
};

// Planes sized larger than the tile, so the source offset matters.
struct Planes {
    QnPlanar red, green, blue;
    Planes(int w, int h) {
        EXPECT_EQ(red.Allocate(w, h), 0);
        EXPECT_EQ(green.Allocate(w, h), 0);
        EXPECT_EQ(blue.Allocate(w, h), 0);
    }
    void Set(int x, int y, unsigned r, unsigned g, unsigned b) {
        red.Row(y)[x] = uint16_t(r);
        green.Row(y)[x] = uint16_t(g);
        blue.Row(y)[x] = uint16_t(b);
    }
};

// Image W x H; the tile covers (3, 1)-(22, 4): 19 pixels a row, one
// sixteen-pixel SIMD step and a tail.
constexpr long kW = 24, kH = 6;
const QnRectT<int> kRect(3, 1, 22, 4);
// Planes wider than the tile, read from (kSourceX, kSourceY).
constexpr int kPlaneW = 28, kPlaneH = 8;
constexpr unsigned long kSourceX = 2, kSourceY = 1;

void DestinationOf(int rotation, long ix, long iy, long wd, long hd, long* x, long* y) {
    switch (rotation) {
        case 0:
            *x = ix, *y = iy;
            break;
        case 1:
            *x = iy, *y = hd - 1 - ix;
            break;
        case 2:
            *x = wd - 1 - ix, *y = hd - 1 - iy;
            break;
        default:
            *x = wd - 1 - iy, *y = ix;
            break;
    }
}

struct KernelRun {
    std::vector<uint8_t> destination;
    std::vector<uint8_t> filled;
    long wd, hd;
};

KernelRun RunKernel(BfCopyKernel kernel, int rotation, const Planes& planes, unsigned long warnings,
                    int64_t filledLength) {
    KernelRun run;
    run.wd = rotation & 1 ? kH : kW;
    run.hd = rotation & 1 ? kW : kH;
    run.destination.assign(size_t(kW * kH * 4), 0xAB);
    run.filled.assign(size_t(kW * kH) + 8, 0);
    const XpRectTemplate<long> ignored;
    kernel(run.destination.data(), run.wd, run.hd, kSourceX, kSourceY, &kRect, &planes.red,
           &planes.green, &planes.blue, warnings, &ignored, run.filled.data(), filledLength);
    return run;
}

const char* PathName(bool simd) {
    return simd ? "simd" : "scalar";
}

BfCopyKernel Named(int rotation) {
    switch (rotation) {
        case 1:
            return &BfTileCopyKernels::CopyBitmap270Impl;
        case 2:
            return &BfTileCopyKernels::CopyBitmap180Impl;
        case 3:
            return &BfTileCopyKernels::CopyBitmap90Impl;
        default:
            return &BfTileCopyKernels::CopyBitmapNormalImpl;
    }
}

TEST(BfTileCopy, NamedKernelsServeTheirRotations) {
    for (int rotation = 0; rotation < 4; ++rotation)
        EXPECT_EQ(BfTileCopyKernels::ForRotation(rotation), Named(rotation));
    EXPECT_EQ(BfTileCopyKernels::ForRotation(-3), Named(1));
}

// Every case lands where its rotation puts it, in the colour it is drawn in,
// on both paths; nothing outside the tile is written; the filled map is 1
// exactly under the tile.
TEST(BfTileCopy, WarningsAndPlacementInEveryRotation) {
    const long tileW = kRect.Width(), tileH = kRect.Height();
    const size_t count = size_t(tileW * tileH);
    Planes planes(kPlaneW, kPlaneH);
    std::vector<const WarningCase*> at(count);
    for (size_t i = 0; i < count; ++i) {
        const WarningCase& c = kCases[i % std::size(kCases)];
        at[i] = &c;
        const int x = int(kSourceX + i % tileW), y = int(kSourceY + i / tileW);
        // Low bits below the shift must not matter.
        planes.Set(x, y, unsigned(c.in[0] << 6 | 63), unsigned(c.in[1] << 6),
                   unsigned(c.in[2] << 6 | 17));
    }
    for (unsigned long warnings : {0ul, 1ul, 2ul, 4ul, 5ul, 6ul, 7ul}) {
        for (int rotation = 0; rotation < 4; ++rotation) {
            for (bool simd : {true, false}) {
                SCOPED_TRACE(testing::Message() << "rotation " << rotation << ' ' << PathName(simd)
                                                << " warnings " << warnings);
                BfCopyKernel kernel = simd ? BfTileCopyKernels::ForRotation(rotation)
                                           : BfTileCopyKernels::ScalarForRotation(rotation);
                const KernelRun run = RunKernel(kernel, rotation, planes, warnings, kW * kH);
                std::vector<bool> inside(size_t(kW * kH), false);
                for (size_t i = 0; i < count; ++i) {
                    const long ix = kRect.left + long(i) % tileW, iy = kRect.top + long(i) / tileW;
                    long x = 0, y = 0;
                    DestinationOf(rotation, ix, iy, run.wd, run.hd, &x, &y);
                    const size_t p = size_t(y * run.wd + x);
                    inside[p] = true;
                    const uint8_t* px = &run.destination[p * 4];
                    EXPECT_EQ(px[3], 255);
                    EXPECT_EQ(run.filled[p], 1);
                    if (at[i]->warnings != warnings) continue;
                    EXPECT_EQ((Rgb{px[0], px[1], px[2]}), at[i]->out)
                        << "input " << at[i]->in[0] << ',' << at[i]->in[1] << ',' << at[i]->in[2];
                }
                for (size_t p = 0; p < inside.size(); ++p) {
                    if (inside[p]) continue;
                    EXPECT_EQ(run.filled[p], 0) << p;
                    for (int k = 0; k < 4; ++k) ASSERT_EQ(run.destination[p * 4 + k], 0xAB) << p;
                }
            }
        }
    }
}

TEST(BfTileCopy, SampleToByteIsAShiftNotARounding) {
    Planes planes(kPlaneW, kPlaneH);
    const unsigned samples[][2] = {{16383, 255}, {64, 1},    {63, 0},
                                   {65535, 255}, {16384, 0}, {8191, 127}};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kPlaneW; ++x) {
            const auto& s = samples[size_t(x + y) % std::size(samples)];
            planes.Set(x, y, s[0], s[0], s[0]);
        }
    for (bool simd : {true, false}) {
        const KernelRun run = RunKernel(
            simd ? BfTileCopyKernels::ForRotation(0) : BfTileCopyKernels::ScalarForRotation(0), 0,
            planes, 0, 0);
        for (long iy = kRect.top; iy < kRect.bottom; ++iy)
            for (long ix = kRect.left; ix < kRect.right; ++ix) {
                const long sx = long(kSourceX) + ix - kRect.left,
                           sy = long(kSourceY) + iy - kRect.top;
                const auto& s = samples[size_t(sx + sy) % std::size(samples)];
                const uint8_t* px = &run.destination[size_t(iy * kW + ix) * 4];
                EXPECT_EQ(px[0], s[1]) << PathName(simd) << " sample " << s[0];
                EXPECT_EQ(px[1], s[1]);
                EXPECT_EQ(px[2], s[1]);
            }
        // Length 0: the filled map is left alone.
        for (uint8_t byte : run.filled) EXPECT_EQ(byte, 0);
    }
}

// Quarter turns of the fixture's corner: image pixel (0, 0) of a W x H image
// lands at (0, W - 1) of the H x W pixmap with rotation 1.
TEST(BfTileCopy, CornerOfAWholeImage) {
    Planes planes(kW, kH);
    planes.Set(0, 0, 100 << 6, 50 << 6, 25 << 6);
    const QnRectT<int> whole(0, 0, int(kW), int(kH));
    const long corners[4][2] = {{0, 0}, {0, kW - 1}, {kW - 1, kH - 1}, {kH - 1, 0}};
    for (int rotation = 0; rotation < 4; ++rotation) {
        const long wd = rotation & 1 ? kH : kW, hd = rotation & 1 ? kW : kH;
        std::vector<uint8_t> destination(size_t(kW * kH * 4), 0);
        Named(rotation)(destination.data(), wd, hd, 0, 0, &whole, &planes.red, &planes.green,
                        &planes.blue, 0, nullptr, nullptr, 0);
        const uint8_t* px =
            &destination[size_t(corners[rotation][1] * wd + corners[rotation][0]) * 4];
        EXPECT_EQ((Rgb{px[0], px[1], px[2]}), (Rgb{100, 50, 25})) << rotation;
    }
}

TEST(BfTileCopy, FilledMapBytesBeyondItsLengthStayUntouched) {
    Planes planes(kPlaneW, kPlaneH);
    for (int rotation = 0; rotation < 4; ++rotation) {
        for (bool simd : {true, false}) {
            const int64_t length = 60;
            const KernelRun run = RunKernel(simd ? BfTileCopyKernels::ForRotation(rotation)
                                                 : BfTileCopyKernels::ScalarForRotation(rotation),
                                            rotation, planes, 0, length);
            size_t marked = 0;
            for (size_t p = 0; p < run.filled.size(); ++p) {
                if (p >= size_t(length)) {
                    EXPECT_EQ(run.filled[p], 0) << rotation << ' ' << p;
                }
                marked += run.filled[p];
            }
            EXPECT_GT(marked, 0u);
        }
    }
}

// Random samples, dense around every threshold: the two paths give the same
// bytes for every warning combination and rotation.
TEST(BfTileCopy, SimdAndScalarGiveTheSameBytes) {
    std::mt19937 random(12345);
    const int w = 37, h = 9;
    Planes planes(w + 5, h + 3);
    const int near[] = {0, 1, 3, 4, 5, 128, 249, 250, 251, 253, 254, 255};
    std::uniform_int_distribution<int> pick(0, int(std::size(near)) - 1), any(0, 65535), low(0, 63),
        coin(0, 3);
    for (int y = 0; y < h + 3; ++y)
        for (int x = 0; x < w + 5; ++x) {
            auto sample = [&] {
                return coin(random) == 0 ? unsigned(any(random))
                                         : unsigned(near[pick(random)] << 6 | low(random));
            };
            planes.Set(x, y, sample(), sample(), sample());
        }
    const QnRectT<int> rect(2, 3, 2 + w, 3 + h);
    const long W = w + 4, H = h + 5;
    for (unsigned long warnings = 0; warnings < 8; ++warnings) {
        for (int rotation = 0; rotation < 4; ++rotation) {
            const long wd = rotation & 1 ? H : W, hd = rotation & 1 ? W : H;
            std::vector<uint8_t> a(size_t(W * H * 4), 7), b(a);
            std::vector<uint8_t> fa(size_t(W * H), 0), fb(fa);
            BfTileCopyKernels::ForRotation(rotation)(a.data(), wd, hd, 1, 2, &rect, &planes.red,
                                                     &planes.green, &planes.blue, warnings, nullptr,
                                                     fa.data(), int64_t(fa.size()));
            BfTileCopyKernels::ScalarForRotation(rotation)(
                b.data(), wd, hd, 1, 2, &rect, &planes.red, &planes.green, &planes.blue, warnings,
                nullptr, fb.data(), int64_t(fb.size()));
            EXPECT_EQ(a, b) << "rotation " << rotation << " warnings " << warnings;
            EXPECT_EQ(fa, fb);
        }
    }
}

// Tiles of many shapes against a pixel-by-pixel copy: every kernel puts
// every pixel where the single pixel would go, marks exactly those pixels,
// and touches nothing else. The shapes reach the edges of the kernels'
// walks: rows beyond one conversion chunk, blocks of sixteen turned rows and
// bands of four with rows left over, rows shorter than a SIMD step, and
// destinations whose rows start on cache lines (the streaming stores) or
// just off them.
TEST(BfTileCopy, TilesOfEveryShapeLandWhereSinglePixelsWould) {
    struct Shape {
        int w, h;           // the tile
        int left, top;      // its place in the image
        int right, bottom;  // image margins beyond it
        size_t offset;      // bytes the destination stands off a 64-byte boundary
        const char* what;
    };
    const Shape shapes[] = {
        {261, 14, 5, 3, 4, 4, 0, "256 + 5 columns, 3 bands of four + 2 rows"},
        {261, 71, 5, 3, 4, 4, 0, "4 blocks of sixteen, a band of four, 3 rows"},
        {19, 16, 0, 0, 0, 0, 0, "one block; a row of 16 + 3 pixels"},
        {40, 48, 7, 16, 3, 0, 0, "turned rows on whole cache lines"},
        {40, 48, 7, 16, 3, 0, 4, "the same a pixel off the lines"},
        {37, 33, 2, 16, 5, 15, 0, "lines aligned, 2 blocks and a row"},
        {3, 37, 1, 2, 2, 2, 0, "narrower than a SIMD step"},
        {1, 1, 0, 0, 0, 0, 0, "one pixel"},
    };
    std::mt19937 random(99);
    std::uniform_int_distribution<int> any(0, 65535);
    for (const Shape& shape : shapes) {
        Planes planes(shape.w + 3, shape.h + 2);
        for (int y = 0; y < shape.h + 2; ++y)
            for (int x = 0; x < shape.w + 3; ++x)
                planes.Set(x, y, unsigned(any(random)), unsigned(any(random)), unsigned(any(random)));
        const QnRectT<int> rect(shape.left, shape.top, shape.left + shape.w, shape.top + shape.h);
        const long W = shape.left + shape.w + shape.right, H = shape.top + shape.h + shape.bottom;
        const size_t bytes = size_t(W * H * 4);
        for (unsigned long warnings : {0ul, 7ul}) {
            for (int rotation = 0; rotation < 4; ++rotation) {
                const long wd = rotation & 1 ? H : W, hd = rotation & 1 ? W : H;
                std::vector<uint8_t> expected(bytes, 0xAB), expectedFilled(size_t(W * H));
                for (long iy = rect.top; iy < rect.bottom; ++iy)
                    for (long ix = rect.left; ix < rect.right; ++ix) {
                        const int sx = int(ix - rect.left + 2), sy = int(iy - rect.top + 1);
                        long x = 0, y = 0;
                        DestinationOf(rotation, ix, iy, wd, hd, &x, &y);
                        BfConvertRowScalar(planes.red.Row(sy) + sx, planes.green.Row(sy) + sx,
                                           planes.blue.Row(sy) + sx, 1, warnings,
                                           &expected[size_t(y * wd + x) * 4]);
                        expectedFilled[size_t(y * wd + x)] = 1;
                    }
                for (bool simd : {true, false}) {
                    SCOPED_TRACE(testing::Message() << shape.what << ", rotation " << rotation << ' '
                                                    << PathName(simd) << " warnings " << warnings);
                    std::vector<uint8_t> storage(bytes + 64 + shape.offset, 0xAB), filled(size_t(W * H));
                    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
                    uint8_t* destination = storage.data() + ((64 - base % 64) % 64) + shape.offset;
                    (simd ? BfTileCopyKernels::ForRotation(rotation)
                          : BfTileCopyKernels::ScalarForRotation(rotation))(
                        destination, wd, hd, 2, 1, &rect, &planes.red, &planes.green, &planes.blue, warnings,
                        nullptr, filled.data(), int64_t(filled.size()));
                    EXPECT_EQ(std::vector<uint8_t>(destination, destination + bytes), expected);
                    EXPECT_EQ(filled, expectedFilled);
                }
            }
        }
    }
}

TEST(BfTileCopy, EmptyRectangleWritesNothing) {
    Planes planes(4, 4);
    std::vector<uint8_t> destination(64, 9), filled(16, 0);
    const QnRectT<int> empty(2, 2, 2, 3);
    for (int rotation = 0; rotation < 4; ++rotation)
        Named(rotation)(destination.data(), 4, 4, 0, 0, &empty, &planes.red, &planes.green,
                        &planes.blue, 7, nullptr, filled.data(), 16);
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 9));
    EXPECT_EQ(filled, std::vector<uint8_t>(16, 0));
}

}  // namespace
