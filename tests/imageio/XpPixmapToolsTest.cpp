#include "imageio/pixmap/XpPixmapTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Samples = std::vector<int>;

// A pixel map whose samples (all of a pixel alike) are `values`, row by row.
template <class K> std::unique_ptr<K> MakeGrey(long width, long height, const Samples& values)
{
    auto p = std::make_unique<K>();
    EXPECT_EQ(p->Create(width, height), 0);
    using T = typename K::sample_type;
    T* s = reinterpret_cast<T*>(p->GetData());
    for (size_t i = 0; i < values.size(); ++i)
        for (int k = 0; k < K::kSamplesPerPixel; ++k)
            s[i * K::kSamplesPerPixel + k] = T(values[i]);
    return p;
}

// Sample k of every pixel, row by row.
template <class K> Samples Channel(const K& p, int k = 0)
{
    using T = typename K::sample_type;
    const T* s = reinterpret_cast<const T*>(p.GetData());
    Samples out;
    for (long i = 0; i < p.GetWidth() * p.GetHeight(); ++i)
        out.push_back(s[i * K::kSamplesPerPixel + k]);
    return out;
}

template <class K> Samples Resized(long sw, long sh, const Samples& values, long dw, long dh)
{
    auto source = MakeGrey<K>(sw, sh, values);
    K destination;
    EXPECT_EQ(destination.Create(dw, dh), 0);
    EXPECT_EQ(XpPixmapTools::ResizePixmapTo(&destination, source.get()), 0);
    // Every sample of a pixel is resampled alike.
    for (int k = 1; k < K::kSamplesPerPixel; ++k)
        EXPECT_EQ(Channel(destination, k), Channel(destination, 0));
    return Channel(destination);
}

struct ResizeCase {
    const char* what;
    long sw, sh;
    Samples source;
    long dw, dh;
    Samples expected;
};

// Each example along a row; the same must hold along a column.
const ResizeCase kRowCases[] = {
    // 2:1 in one direction: (a + b) >> 1.
    {"halving", 4, 1, {0, 3, 10, 20}, 2, 1, {1, 15}},
    // 3 -> 2 area average: (2a + b) / 3 and (b + 2c) / 3, rounded.
    {"area 3 to 2", 3, 1, {0, 100, 200}, 2, 1, {33, 167}},
    {"area 3 to 2 keeps white", 3, 1, {255, 255, 255}, 2, 1, {255, 255}},
    // 5 -> 2: weights 2,2,1 | 1,2,2 of 5.
    {"area 5 to 2", 5, 1, {10, 20, 30, 40, 50}, 2, 1, {18, 42}},
    // 2 -> 5: a, linear at t = 0.25, 0.5, 0.75, b.
    {"linear 2 to 5", 2, 1, {0, 200}, 5, 1, {0, 50, 100, 150, 200}},
    // 4 -> 7: linear at 0 and 0.5, cubic at 1 and 1.5 (weights -4095,
    // 36864, 36864, -4095 at t = 0.5), linear at 2 and 2.5, copy at 3.
    {"cubic 4 to 7", 4, 1, {10, 20, 40, 80}, 7, 1, {10, 15, 20, 28, 40, 60, 80}},
    // The cubic overshoot is clamped at both ends.
    {"cubic clamps high", 4, 1, {0, 255, 255, 0}, 7, 1, {0, 128, 255, 255, 255, 128, 0}},
    {"cubic clamps low", 4, 1, {255, 0, 0, 255}, 7, 1, {255, 128, 0, 0, 0, 128, 255}},
    // A single source pixel is repeated.
    {"width 1", 1, 1, {77}, 4, 1, {77, 77, 77, 77}},
};

TEST(XpPixmapTools, ResizeRulesAlongRowsAndColumns)
{
    for (const ResizeCase& c : kRowCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ((Resized<XpPixmapRGB8>(c.sw, c.sh, c.source, c.dw, c.dh)), c.expected);
        // The transposed job runs through the vertical pass.
        EXPECT_EQ((Resized<XpPixmapRGB8>(c.sh, c.sw, c.source, c.dh, c.dw)), c.expected);
        EXPECT_EQ((Resized<XpPixmapRGBA8>(c.sw, c.sh, c.source, c.dw, c.dh)), c.expected);
        // The JPEG writer resamples its YCbCr input the same way.
        EXPECT_EQ((Resized<XpPixmapYCbCr8>(c.sw, c.sh, c.source, c.dw, c.dh)), c.expected);
    }
}

TEST(XpPixmapTools, BoxReductions)
{
    // 2 x 2 box: the sum of four, shifted right by 2.
    EXPECT_EQ((Resized<XpPixmapRGB8>(4, 2, {1, 2, 10, 20, 3, 4, 30, 41}, 2, 1)),
              (Samples{2, 25}));
    // 3 x 3 box: the sum of nine over 9, truncated.
    EXPECT_EQ((Resized<XpPixmapRGB8>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10}, 1, 1)), (Samples{5}));
    // 4:1 both ways goes through two area passes, each averaging 4 pixels.
    Samples source(16 * 4);
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 16; ++x)
            source[size_t(y * 16 + x)] = int(x * 10 + y);
    // Columns 0..3 average 15 (+1.5 from rows), 4..7 55, ...; 16.5 -> 17.
    EXPECT_EQ((Resized<XpPixmapRGB8>(16, 4, source, 4, 1)), (Samples{17, 57, 97, 137}));
}

TEST(XpPixmapTools, SixteenBitSamples)
{
    EXPECT_EQ((Resized<XpPixmapRGB16>(3, 1, {65535, 65535, 65535}, 2, 1)),
              (Samples{65535, 65535}));
    EXPECT_EQ((Resized<XpPixmapRGB16>(4, 1, {0, 65535, 65535, 0}, 7, 1)),
              (Samples{0, 32768, 65535, 65535, 65535, 32768, 0}));
    EXPECT_EQ((Resized<XpPixmapRGB16>(2, 1, {0, 40000}, 5, 1)),
              (Samples{0, 10000, 20000, 30000, 40000}));
    // A reduction whose 32-bit area sums would overflow (65535 x 70001 > 2^32).
    const long wide = 70001;
    EXPECT_EQ((Resized<XpPixmapRGB16>(wide, 1, Samples(size_t(wide), 65535), 1, 1)),
              (Samples{65535}));
    EXPECT_EQ((Resized<XpPixmapRGB16>(1, wide, Samples(size_t(wide), 40000), 1, 1)),
              (Samples{40000}));
}

TEST(XpPixmapTools, SamplesOfAPixelStayApart)
{
    XpPixmapRGBA8 source;
    ASSERT_EQ(source.Create(7, 5), 0);
    for (long i = 0; i < 35; ++i) {
        uint8_t* px = source.GetData() + i * 4;
        px[0] = 10;
        px[1] = 100;
        px[2] = 200;
        px[3] = 255;
    }
    for (auto [dw, dh] : {std::pair{3L, 2L}, {14L, 10L}, {2L, 9L}}) {
        XpPixmapRGBA8 d;
        ASSERT_EQ(d.Create(dw, dh), 0);
        ASSERT_EQ(XpPixmapTools::ResizePixmapTo(&d, &source), 0);
        EXPECT_EQ(Channel(d, 0), Samples(size_t(dw * dh), 10));
        EXPECT_EQ(Channel(d, 1), Samples(size_t(dw * dh), 100));
        EXPECT_EQ(Channel(d, 2), Samples(size_t(dw * dh), 200));
        EXPECT_EQ(Channel(d, 3), Samples(size_t(dw * dh), 255));
    }
}

TEST(XpPixmapTools, ResizeSameSizeAndBadArguments)
{
    auto source = MakeGrey<XpPixmapRGB8>(3, 2, {1, 2, 3, 4, 5, 6});
    XpPixmapRGB8 same;
    ASSERT_EQ(same.Create(3, 2), 0);
    ASSERT_EQ(XpPixmapTools::ResizePixmapTo(&same, source.get()), 0);
    EXPECT_EQ(std::memcmp(same.GetData(), source->GetData(), source->GetDataSize()), 0);

    XpPixmapRGB8 empty;
    EXPECT_EQ(XpPixmapTools::ResizePixmapTo(&empty, source.get()), 0x8000);
    EXPECT_EQ(XpPixmapTools::ResizePixmapTo(&same, &empty), 0x8000);
    EXPECT_EQ(XpPixmapTools::ResizePixmapTo<XpPixmapRGB8>(&same, nullptr), 0x8000);

    // In place: same size changes nothing, a zero side is refused untouched.
    auto p = MakeGrey<XpPixmapRGBA8>(4, 2, {0, 10, 20, 30, 40, 50, 60, 70});
    const uint8_t* before = p->GetData();
    EXPECT_EQ(XpPixmapTools::ResizePixmap(p.get(), 4, 2), 0);
    EXPECT_EQ(p->GetData(), before);
    EXPECT_EQ(XpPixmapTools::ResizePixmap(p.get(), 0, 2), 0x8000);
    EXPECT_EQ(p->GetWidth(), 4);
    EXPECT_EQ(XpPixmapTools::ResizePixmap(&empty, 2, 2), 0x8000);

    ASSERT_EQ(XpPixmapTools::ResizePixmap(p.get(), 2, 1), 0);  // 2 x 2 box
    EXPECT_EQ(p->GetWidth(), 2);
    EXPECT_EQ(p->GetHeight(), 1);
    EXPECT_EQ(p->GetDataSize(), 8u);
    EXPECT_EQ(Channel(*p), (Samples{25, 45}));
    ASSERT_EQ(XpPixmapTools::ResizePixmap(p.get(), 5, 1), 0);  // enlargement
    EXPECT_EQ(Channel(*p), (Samples{25, 30, 35, 40, 45}));
}

TEST(XpPixmapTools, CropKeepsTheRectangle)
{
    Samples values;
    for (int i = 0; i < 20; ++i)
        values.push_back(i);
    auto p = MakeGrey<XpPixmapRGB8>(5, 4, values);
    ASSERT_EQ(XpPixmapTools::CropPixmap(p.get(), XpRectTemplate<long>(1, 2, 4, 4)), 0);
    EXPECT_EQ(p->GetWidth(), 3);
    EXPECT_EQ(p->GetHeight(), 2);
    EXPECT_EQ(p->GetDataSize(), 18u);
    EXPECT_EQ(p->GetPlane(0)->GetRowBytes(), 9);
    EXPECT_EQ(Channel(*p), (Samples{11, 12, 13, 16, 17, 18}));

    auto whole = MakeGrey<XpPixmapRGBA8>(2, 2, {1, 2, 3, 4});
    ASSERT_EQ(XpPixmapTools::CropPixmap(whole.get(), XpRectTemplate<long>(0, 0, 2, 2)), 0);
    EXPECT_EQ(Channel(*whole), (Samples{1, 2, 3, 4}));
}

TEST(XpPixmapTools, CropRefusesBadRectanglesUntouched)
{
    const XpRectTemplate<long> bad[] = {
        {0, 0, 6, 4},   // one pixel beyond the right edge
        {0, 0, 5, 5},   // beyond the bottom
        {-1, 0, 3, 3},  // negative left
        {0, -1, 3, 3},  // negative top
        {3, 1, 1, 3},   // inverted
        {2, 2, 2, 3},   // empty
    };
    for (const auto& rect : bad) {
        SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << "," << rect.right
                                        << "," << rect.bottom);
        auto p = MakeGrey<XpPixmapRGBA8>(5, 4, Samples(20, 9));
        const uint8_t* before = p->GetData();
        EXPECT_EQ(XpPixmapTools::CropPixmap(p.get(), rect), 0x8000);
        EXPECT_EQ(p->GetData(), before);
        EXPECT_EQ(p->GetWidth(), 5);
        EXPECT_EQ(p->GetHeight(), 4);
    }
    XpPixmapRGB8 empty;
    EXPECT_EQ(XpPixmapTools::CropPixmap(&empty, XpRectTemplate<long>(0, 0, 1, 1)), 0x8000);
}

// 3 x 2 source with pixels numbered 0..5:  0 1 2 / 3 4 5.
template <class K> std::unique_ptr<K> Numbered()
{
    return MakeGrey<K>(3, 2, {0, 1, 2, 3, 4, 5});
}

template <class Rotator, class Copier> Samples Turned(long* w, long* h)
{
    using K = typename Rotator::pixmap_type;
    auto source = Numbered<K>();
    std::unique_ptr<K> turned(XpPixmapTools::RotatePixmap(source.get(), Rotator(), Copier()));
    EXPECT_NE(turned, nullptr);
    if (!turned)
        return {};
    EXPECT_EQ(Channel(*source), (Samples{0, 1, 2, 3, 4, 5}));  // the source is unchanged
    *w = turned->GetWidth();
    *h = turned->GetHeight();
    for (int k = 1; k < K::kSamplesPerPixel; ++k)
        EXPECT_EQ(Channel(*turned, k), Channel(*turned, 0));
    return Channel(*turned);
}

TEST(XpPixmapTools, QuarterTurnsOfANonSquareMap)
{
    using namespace XpPixmapTools;
    // Anticlockwise: the top row becomes the left column, read upwards.
    const Samples left90 = {2, 5, 1, 4, 0, 3};
    const Samples half = {5, 4, 3, 2, 1, 0};
    // Clockwise: the top-left pixel ends at the top-right.
    const Samples right90 = {3, 0, 4, 1, 5, 2};
    long w = 0, h = 0;

    EXPECT_EQ((Turned<RotateLeft90<XpPixmapRGBA8>, CopyRGBA>(&w, &h)), left90);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ((Turned<RotateLeft90<XpPixmapRGBA8>, CopyXpint32u>(&w, &h)), left90);
    EXPECT_EQ((Turned<RotateLeft90<XpPixmapRGB16>, CopyRGBA>(&w, &h)), left90);

    EXPECT_EQ((Turned<RotateLeft180<XpPixmapRGBA8>, CopyRGBA>(&w, &h)), half);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ((Turned<RotateLeft180<XpPixmapRGBA8>, CopyXpint32u>(&w, &h)), half);
    EXPECT_EQ((Turned<RotateLeft180<XpPixmapRGB16>, CopyRGBA>(&w, &h)), half);

    EXPECT_EQ((Turned<RotateRight90<XpPixmapRGBA8>, CopyRGBA>(&w, &h)), right90);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ((Turned<RotateRight90<XpPixmapRGBA8>, CopyXpint32u>(&w, &h)), right90);
    EXPECT_EQ((Turned<RotateRight90<XpPixmapRGB16>, CopyRGBA>(&w, &h)), right90);

    XpPixmapRGBA8 empty;
    EXPECT_EQ(RotatePixmap(&empty, RotateLeft90<XpPixmapRGBA8>(), CopyRGBA()), nullptr);
}

TEST(XpPixmapTools, QuarterTurnsAcrossCopyBlocks)
{
    using namespace XpPixmapTools;
    // Larger than one copy block each way, and not a multiple of it.
    const long w = 150, h = 70;
    XpPixmapRGB16 source;
    ASSERT_EQ(source.Create(w, h), 0);
    auto* s = reinterpret_cast<uint16_t*>(source.GetData());
    for (long i = 0; i < w * h * 3; ++i)
        s[i] = uint16_t(i * 13);
    std::unique_ptr<XpPixmapRGB16> left(
        RotatePixmap(&source, RotateLeft90<XpPixmapRGB16>(), CopyRGBA()));
    ASSERT_NE(left, nullptr);
    std::unique_ptr<XpPixmapRGB16> back(
        RotatePixmap(left.get(), RotateRight90<XpPixmapRGB16>(), CopyRGBA()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetWidth(), w);
    EXPECT_EQ(std::memcmp(back->GetData(), source.GetData(), source.GetDataSize()), 0);
}

TEST(XpPixmapTools, AnyAngleByZeroLeavesThePixmap)
{
    auto p = MakeGrey<XpPixmapRGBA8>(3, 2, {0, 1, 2, 3, 4, 5});
    const uint8_t* before = p->GetData();
    EXPECT_EQ(XpPixmapTools::RotatePixmap(p.get(), 0.0), 0);
    EXPECT_EQ(p->GetData(), before);
    EXPECT_EQ(Channel(*p), (Samples{0, 1, 2, 3, 4, 5}));
    XpPixmapRGB16 empty;
    EXPECT_EQ(XpPixmapTools::RotatePixmap(&empty, 3.0), 0x8000);
}

TEST(XpPixmapTools, AnyAngleLeavesNoDarkEdge)
{
    // A flat picture stays flat to the last pixel: the enlargement leaves no
    // empty corner and the edge taps keep their full weight.
    // Some pixels of the last row or column sample between the last source
    // pixel and the edge, where a tap falls off the picture.
    for (double degrees : {0.5, 3.0, -7.0, 45.0, 80.0}) {
        SCOPED_TRACE(degrees);
        for (auto [w, h] : {std::pair{64L, 48L}, {33L, 33L}, {30L, 40L}}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            auto rgba = MakeGrey<XpPixmapRGBA8>(w, h, Samples(size_t(w * h), 200));
            ASSERT_EQ(XpPixmapTools::RotatePixmap(rgba.get(), degrees), 0);
            for (int k = 0; k < 4; ++k)
                for (int v : Channel(*rgba, k))
                    ASSERT_GE(v, 199);

            auto deep = MakeGrey<XpPixmapRGB16>(w, h, Samples(size_t(w * h), 60000));
            ASSERT_EQ(XpPixmapTools::RotatePixmap(deep.get(), degrees), 0);
            for (int k = 0; k < 3; ++k)
                for (int v : Channel(*deep, k))
                    ASSERT_GE(v, 59999);
        }
    }
}

TEST(XpPixmapTools, AnyAngleTurnsClockwise)
{
    // Samples grow to the right, so after a clockwise quarter turn the top
    // centre shows what was left of the centre.
    const long n = 32;
    Samples ramp;
    for (long y = 0; y < n; ++y)
        for (long x = 0; x < n; ++x)
            ramp.push_back(int(x * 8));
    auto p = MakeGrey<XpPixmapRGB16>(n, n, ramp);
    ASSERT_EQ(XpPixmapTools::RotatePixmap(p.get(), 90.0), 0);
    const Samples turned = Channel(*p);
    EXPECT_LE(turned[size_t(n / 2)], 8);  // top centre: the left edge
    EXPECT_GE(turned[size_t((n - 1) * n + n / 2)], 8 * (n - 2));  // bottom centre: the right edge
    // Down the centre column the samples grow.
    for (long y = 1; y < n; ++y)
        EXPECT_GE(turned[size_t(y * n + n / 2)], turned[size_t((y - 1) * n + n / 2)]);
}

}  // namespace

namespace {

// Columns are resampled band by band; a column must come out exactly as the
// same samples laid out as a row, for reductions and enlargements whose
// reach spans several bands.
TEST(XpPixmapTools, ColumnsMatchRowsAcrossBands)
{
    const long n = 300;
    Samples values;
    uint32_t x = 7;
    for (long i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        values.push_back(int((x >> 16) % 256));
    }
    for (long to : {7L, 100L, 150L, 299L, 301L, 750L}) {
        SCOPED_TRACE(to);
        const Samples row = Resized<XpPixmapRGB8>(n, 1, values, to, 1);
        const Samples column = Resized<XpPixmapRGB8>(1, n, values, 1, to);
        EXPECT_EQ(column, row);
        const Samples deepRow = Resized<XpPixmapRGB16>(n, 1, values, to, 1);
        EXPECT_EQ((Resized<XpPixmapRGB16>(1, n, values, 1, to)), deepRow);
    }
}

}  // namespace
