// Turning loaded pixel maps upright for every EXIF orientation, the colour
// conversions on whole pixel maps, and the fitted load's scale and resampling.

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpMemoryFile.h"

namespace {

// Exercises the image reader base class without a real file format. A fake reader stands in for
// the format: tests set its size and status, and read back which scale the fitted load asked for.
// The orientation tests number the pixels of an upright picture, store them turned, and compare
// the result byte for byte after ApplyOrientation has turned it back. The colour tests run the
// whole-map conversions beside the raw pixel routines and expect equal bytes.
class ImageIoOrientationTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// A reader without a file format: its size and pixels are set by the test.
class FakeReader : public XpImageIo {
public:
    // Both ReadImageSize and Load work from this, so the reported size and the loaded pixels
    // agree. Set it before a load.
    XpSizeTemplate<long> size{0, 0};
    int32_t sizeStatus = 0;
    // Stays 0 until Load runs, which lets a test tell that a fitted load gave up before loading.
    long lastScale = 0;

    XpPixmapBase* LoadThumbnail(XpAbstractFile*, int64_t) override { return nullptr; }
    int32_t ReadImageSize(XpAbstractFile*, int64_t, XpSizeTemplate<long>* out, bool) override
    {
        // On a failure status the output is left untouched, so callers must go by the status.
        if (sizeStatus == 0) *out = size;
        return sizeStatus;
    }
    XpPixmapBase* Load(XpAbstractFile*, int64_t, long scale, XpImageIoProgressCallback*, bool,
                       bool) override
    {
        lastScale = scale;
        auto* p = new XpPixmapRGBA8();
        // Rounds up, so a side never falls to 0: a 1 x 400 picture at scale 2 gives 1 x 200.
        const long w = (size.cx + scale - 1) / scale, h = (size.cy + scale - 1) / scale;
        if (p->Create(w, h) != 0) {
            delete p;
            return nullptr;
        }
        // A uniform fill, alpha included: averaging equal samples gives 200 again, so the tests
        // can check a resampled pixel without knowing the filter.
        for (size_t i = 0; i < p->GetDataSize(); ++i) p->GetData()[i] = 200;
        return p;
    }
};

// Pixel (x, y) of a w-wide picture carries its own position in red and green.
void Paint(XpPixmapBase* p, long w, long h, long (*value)(long x, long y, long w, long h))
{
    // The index arithmetic below takes four bytes a pixel and rows without padding, so only 8-bit
    // RGBA maps may be passed.
    uint8_t* d = p->GetData();
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const long v = value(x, y, w, h);
            uint8_t* px = d + 4 * (y * w + x);
            px[0] = uint8_t(v);
            px[1] = uint8_t(v >> 8);
            px[2] = 0;
            px[3] = 255;
        }
    }
}

// Row-major number starting at 1, so no painted pixel equals a blank one. In a 5-wide picture (2,
// 1) gets 1 * 5 + 2 + 1 = 8.
long Upright(long x, long y, long w, long) { return y * w + x + 1; }

// The stored picture for each orientation, from the EXIF definition of where
// the stored row 0 and column 0 lie in the upright picture (W x H).
struct Case {
    unsigned short orientation;
    // True when the stored sides are exchanged against the upright ones, as in every quarter turn
    // and both diagonal flips.
    bool swaps;
    // Upright (ux, uy) shown by stored (x, y).
    void (*map)(long x, long y, long W, long H, long* ux, long* uy);
};

// For orientation 6 and a 5 x 3 upright picture, stored (0, 0) maps to (5 - 1 - 0, 0) = (4, 0),
// the top right corner. W and H are the upright sides, not the stored ones.
const Case kCases[] = {
    {1, false, [](long x, long y, long, long, long* u, long* v) { *u = x, *v = y; }},
    {2, false, [](long x, long y, long W, long, long* u, long* v) { *u = W - 1 - x, *v = y; }},
    {3, false,
     [](long x, long y, long W, long H, long* u, long* v) { *u = W - 1 - x, *v = H - 1 - y; }},
    {4, false, [](long x, long y, long, long H, long* u, long* v) { *u = x, *v = H - 1 - y; }},
    {5, true, [](long x, long y, long, long, long* u, long* v) { *u = y, *v = x; }},
    {6, true, [](long x, long y, long W, long, long* u, long* v) { *u = W - 1 - y, *v = x; }},
    {7, true,
     [](long x, long y, long W, long H, long* u, long* v) { *u = W - 1 - y, *v = H - 1 - x; }},
    {8, true, [](long x, long y, long, long H, long* u, long* v) { *u = y, *v = H - 1 - x; }},
};

TEST_F(ImageIoOrientationTest, EveryOrientationTurnsTheStoredPictureUpright)
{
    const long W = 5, H = 3;  // upright size; odd sides catch off-by-one centres
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.orientation);
        const long sw = c.swaps ? H : W, sh = c.swaps ? W : H;
        // Held by a raw pointer because ApplyOrientation takes it over: it deletes the map when it
        // makes a turned one and hands the same map back otherwise. Only the result is owned here.
        auto* stored = new XpPixmapRGBA8();
        ASSERT_EQ(0, stored->Create(sw, sh));
        uint8_t* d = stored->GetData();
        for (long y = 0; y < sh; ++y) {
            for (long x = 0; x < sw; ++x) {
                long ux = 0, uy = 0;
                c.map(x, y, W, H, &ux, &uy);
                // With orientation 8, stored (0, 0) shows upright (0, 2), so it gets 2 * 5 + 0 + 1
                // = 11.
                const long v = Upright(ux, uy, W, H);
                uint8_t* px = d + 4 * (y * sw + x);
                px[0] = uint8_t(v), px[1] = uint8_t(v >> 8), px[2] = 0, px[3] = 255;
            }
        }
        FakeReader io;
        std::unique_ptr<XpPixmapBase> shown(io.ApplyOrientation(stored, c.orientation));
        ASSERT_TRUE(shown);
        ASSERT_EQ(W, shown->GetWidth());
        ASSERT_EQ(H, shown->GetHeight());
        XpPixmapRGBA8 expected;
        ASSERT_EQ(0, expected.Create(W, H));
        Paint(&expected, W, H, Upright);
        EXPECT_EQ(0, std::memcmp(expected.GetData(), shown->GetData(), expected.GetDataSize()));
    }
}

TEST_F(ImageIoOrientationTest, UnknownOrientationKeepsThePixmapAndNullIsAnError)
{
    FakeReader io;
    // 1 is already upright; 0, 9 and 65535 lie outside EXIF's range of 1 to 8.
    for (unsigned short o : {0, 1, 9, 65535}) {
        auto* p = new XpPixmapRGBA8();
        ASSERT_EQ(0, p->Create(4, 2));
        std::unique_ptr<XpPixmapBase> out(io.ApplyOrientation(p, o));
        // The very same object comes back, not a copy, so the unique_ptr frees it once.
        EXPECT_EQ(p, out.get());
        EXPECT_EQ(4, out->GetWidth());
    }
    EXPECT_EQ(nullptr, io.ApplyOrientation(nullptr, 6));
    EXPECT_EQ(kXpImageErrNoMemory, io.GetLastStatus());
}

TEST_F(ImageIoOrientationTest, SixteenBitPicturesTurnToo)
{
    auto* p = new XpPixmapRGB16();
    ASSERT_EQ(0, p->Create(3, 2));
    auto* s = reinterpret_cast<uint16_t*>(p->GetData());
    // 3 x 2 pixels of three samples make 18. Most values exceed 255, so a turn that moved single
    // bytes would show.
    for (int i = 0; i < 18; ++i) s[i] = uint16_t(1000 * i);
    // Three samples a pixel and three pixels a row put the second row at sample 9, value 9000.
    const uint16_t bottomLeft = s[3 * 3], topLeft = s[0];  // p is deleted by the turn
    FakeReader io;
    std::unique_ptr<XpPixmapBase> out(io.ApplyOrientation(p, 6));
    ASSERT_EQ(2, out->GetWidth());
    ASSERT_EQ(3, out->GetHeight());
    auto* o = reinterpret_cast<const uint16_t*>(out->GetData());
    // Clockwise: the top row shows the stored left column from the bottom up.
    EXPECT_EQ(bottomLeft, o[0]);
    // The turned picture is two pixels wide, so sample 3 is the red of its top right pixel.
    EXPECT_EQ(topLeft, o[3]);
}

TEST_F(ImageIoOrientationTest, PixmapConversionsMatchThePixelRoutines)
{
    XpPixmapRGBA8 p;
    ASSERT_EQ(0, p.Create(3, 1));
    // White, a saturated green with half alpha, and a muted colour with a low alpha.
    const uint8_t in[12] = {255, 255, 255, 255, 0, 255, 0, 128, 90, 160, 30, 7};
    std::memcpy(p.GetData(), in, 12);
    XpImageIo::ConvertAdobeRGBToSRGB(&p);
    EXPECT_EQ(255, p.GetData()[0]);
    EXPECT_EQ(255, p.GetData()[1]);
    EXPECT_EQ(255, p.GetData()[2]);
    EXPECT_EQ(0, p.GetData()[4]);  // saturated green: red and blue clamp at 0
    EXPECT_EQ(0, p.GetData()[6]);
    EXPECT_EQ(128, p.GetData()[7]);  // alpha untouched
    uint8_t expected[12];
    std::memcpy(expected, in, 12);
    // The count is in pixels, not bytes.
    XpImageIo::ConvertAdobeRGBPixelsToSRGB(expected, 3);
    EXPECT_EQ(0, std::memcmp(expected, p.GetData(), 12));

    // Both conversions work in place, so the input is restored before the second one.
    std::memcpy(p.GetData(), in, 12);
    std::memcpy(expected, in, 12);
    XpImageIo::ConvertWideGamutRGBToSRGB(&p);
    XpImageIo::ConvertWideGamutRGBPixelsToSRGB(expected, 3);
    EXPECT_EQ(0, std::memcmp(expected, p.GetData(), 12));
    // Without this, two routines that did nothing would also agree.
    EXPECT_NE(0, std::memcmp(in, p.GetData(), 12));

    // Other kinds and empty maps are left alone.
    XpPixmapRGB16 wide;
    ASSERT_EQ(0, wide.Create(2, 1));
    std::memset(wide.GetData(), 0x40, wide.GetDataSize());
    XpImageIo::ConvertAdobeRGBToSRGB(&wide);
    // Two pixels of six bytes: index 11 is the last byte.
    EXPECT_EQ(0x40, wide.GetData()[11]);
    XpPixmapRGBA8 empty;
    XpImageIo::ConvertWideGamutRGBToSRGB(&empty);
    XpImageIo::ConvertWideGamutRGBToSRGB(nullptr);
}

TEST_F(ImageIoOrientationTest, LoadFittedChoosesTheScaleAndFitsTheBox)
{
    struct FitCase {
        long w, h, boxW, boxH;
        long scale, outW, outH;
    };
    // The scale stays at or below the needed reduction, so the loaded picture is not smaller than
    // the result: 480 / 160 = 3 loads at 2, 6000 / 160 = 37.5 at 8. Output sides round down: 4000
    // * 160 / 6000 = 106.67 gives 106.
    const FitCase cases[] = {
        {6000, 4000, 160, 160, 8, 160, 106},
        {300, 200, 160, 160, 1, 160, 106},
        {480, 320, 160, 160, 2, 160, 106},
        {100, 50, 160, 120, 1, 160, 80},  // smaller than the box: enlarged
        {1, 400, 160, 160, 2, 1, 160},    // an extent below 1 becomes 1
    };
    // Left empty, since the fake reader never touches its file argument.
    XpMemoryFile file;
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.w);
        FakeReader io;
        io.size = {c.w, c.h};
        std::unique_ptr<XpPixmapBase> p(
            io.LoadFitted(&file, 0, XpSizeTemplate<long>(c.boxW, c.boxH), nullptr, true, true));
        ASSERT_TRUE(p);
        EXPECT_EQ(c.scale, io.lastScale);
        EXPECT_EQ(c.outW, p->GetWidth());
        EXPECT_EQ(c.outH, p->GetHeight());
        EXPECT_EQ(200, p->GetData()[0]);  // resampled, not blank
    }
}

TEST_F(ImageIoOrientationTest, LoadFittedReportsSizeFailuresAndEmptyBoxes)
{
    XpMemoryFile file;
    FakeReader io;
    io.sizeStatus = kXpImageErrFormat;
    EXPECT_EQ(nullptr, io.LoadFitted(&file, 0, XpSizeTemplate<long>(160, 160), nullptr, 0, 0));
    EXPECT_EQ(kXpImageErrFormat, io.GetLastStatus());
    io.sizeStatus = 0;
    io.size = {100, 100};
    EXPECT_EQ(nullptr, io.LoadFitted(&file, 0, XpSizeTemplate<long>(0, 160), nullptr, 0, 0));
    EXPECT_EQ(kXpImageErrOutOfRange, io.GetLastStatus());
    // Still the initial 0: neither the failed size nor the empty box got as far as Load.
    EXPECT_EQ(0, io.lastScale);
}

}  // namespace
