// Version pictures: halving, resampling and fitting the 8-bit picture, compressing it, and
// writing it into a fixed slot at the highest quality that fits.

#include <gtest/gtest.h>

#include <cstring>

#include "output/kpx/IKWVersionRenderer.h"
#include "output/kpx/KWJpeg.h"
#include "output/kpx/KWPixmap.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/output/KpxOutputTestSupport.h"

namespace kpxtest {
namespace {

// The same value goes into all three colour channels, so a check of red alone stands for the whole
// pixel.
void Fill(KWPixmap& p, int32_t w, int32_t h, uint8_t value) {
    EXPECT_TRUE(p.Allocate(w, h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.SetPixel(x, y, value, value, value);
}

// Deterministic noise that compresses badly, so that quality changes the stream's size.
std::unique_ptr<KWPixmap> Noise(int32_t w, int32_t h) {
    auto p = std::make_unique<KWPixmap>();
    EXPECT_TRUE(p->Allocate(w, h));
    // The fixed seed gives the same picture on each run, so stream sizes measured in one step of a
    // test hold for the next.
    uint32_t s = 12345;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The unsigned product wraps modulo 2^32 by design. The colours come from the three
            // upper bytes, because the low bits of such a generator repeat after short cycles.
            s = s * 1664525u + 1013904223u;
            p->SetPixel(x, y, static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8));
        }
    }
    return p;
}

// A pixel takes four bytes with red first, so column x starts at byte 4 * x of its row.
uint8_t Red(const KWPixmap& p, int32_t x, int32_t y) { return p.GetRow(y)[4 * x]; }

TEST(KWPixmapTest, HalvingAveragesPairsAndDropsAnOddLastRow) {
    KWPixmap p;
    ASSERT_TRUE(p.Allocate(4, 3));
    // Three rows make one pair and a leftover. The 200 of the leftover row is far from the others,
    // so it would show if it were mixed in.
    const uint8_t rows[3] = {10, 31, 200};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) p.SetPixel(x, y, static_cast<uint8_t>(rows[y] + x), 0, 0);
    p.HalveHeight();
    ASSERT_EQ(p.GetHeight(), 1);
    // The sum is 41 and the shift rounds down, giving 20 and not 21.
    EXPECT_EQ(Red(p, 0, 0), (10 + 31) >> 1);
    EXPECT_EQ(Red(p, 3, 0), (13 + 34) >> 1);
    p.HalveWidth();
    ASSERT_EQ(p.GetWidth(), 2);
    // The halved row begins 20, 21, since (11 + 32) >> 1 is 21. Their average is again rounded
    // down, to 20.
    EXPECT_EQ(Red(p, 0, 0), (20 + 21) >> 1);
    EXPECT_EQ(p.GetRow(0)[3], 0);  // the fourth byte stays zero
}

TEST(KWPixmapTest, ResizeInterpolatesLinearlyAndHalvesFirst) {
    KWPixmap wide;
    ASSERT_TRUE(wide.Allocate(2, 1));
    wide.SetPixel(0, 0, 0, 0, 0);
    wide.SetPixel(1, 0, 200, 100, 50);
    ASSERT_TRUE(wide.Resize(4, 1));
    // Target column x samples the source at x * 2 / 4, that is at 0, 0.5, 1 and 1.5. The last
    // position lies between column 1 and a column that does not exist, so 200 is blended with
    // itself.
    const uint8_t expected[4] = {0, 100, 200, 200};  // the last source column repeats
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Red(wide, x, 0), expected[x]) << x;

    // 8 x 8 to 4 x 4 is two halvings: each pixel the box average of its 2 x 2 block.
    KWPixmap p;
    ASSERT_TRUE(p.Allocate(8, 8));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) p.SetPixel(x, y, static_cast<uint8_t>(8 * y + x), 0, 0);
    ASSERT_TRUE(p.Resize(4, 4));
    // Columns 2 and 3 of rows 4 and 5 hold 34, 35, 42 and 43. The pairs give 34 and 42, and those
    // give 38; each halving rounds down by itself.
    EXPECT_EQ(Red(p, 1, 2), ((((32 + 2) + (32 + 3)) >> 1) + (((40 + 2) + (40 + 3)) >> 1)) >> 1);
}

TEST(KWPixmapTest, ResizeKeepsAPictureOfTheTargetSizeAndRefusesAnEmptyTarget) {
    std::unique_ptr<KWPixmap> p = Noise(30, 20);
    std::unique_ptr<KWPixmap> copy = p->Clone();
    ASSERT_TRUE(p->Resize(30, 20));
    // One comparison covers the whole picture because the rows lie one after another without
    // padding: 30 * 20 * 4 = 2400 bytes. With noise, even a slight resampling would show.
    EXPECT_EQ(std::memcmp(p->GetRow(0), copy->GetRow(0), 30 * 20 * 4), 0);
    EXPECT_FALSE(p->Resize(0, 10));
    EXPECT_FALSE(p->Resize(10, 0));
    EXPECT_EQ(p->GetWidth(), 30);
    EXPECT_EQ(p->GetHeight(), 20);
}

// A picture of 3 : 2 is shrunk to 159 x 106 and placed 6 rows down in the 159 x 119 thumbnail.
TEST(KWPixmapTest, FitIntoCentresAShrunkPictureOnABlackCanvas) {
    KWPixmap p;
    Fill(p, 404, 270, 255);
    ASSERT_EQ(p.FitInto(QnRectT<int>(0, 0, kKWThumbnailWidth, kKWThumbnailHeight)), 0);
    ASSERT_EQ(p.GetWidth(), 159);
    ASSERT_EQ(p.GetHeight(), 119);
    // The 119 - 106 = 13 spare rows are split into 6 above and 7 below, so the picture covers rows
    // 6 to 111 and the rows on either side stay black.
    EXPECT_EQ(Red(p, 80, 5), 0);
    EXPECT_EQ(Red(p, 80, 6), 255);
    EXPECT_EQ(Red(p, 0, 111), 255);
    EXPECT_EQ(Red(p, 158, 111), 255);
    EXPECT_EQ(Red(p, 80, 112), 0);
}

TEST(KWPixmapTest, FitIntoCopiesASmallPictureWithoutItsLastRowAndColumn) {
    KWPixmap p;
    Fill(p, 100, 50, 255);
    ASSERT_EQ(p.FitInto(QnRectT<int>(0, 0, kKWThumbnailWidth, kKWThumbnailHeight)), 0);
    // The picture is not enlarged to fill the canvas: stretched to the full width it would be
    // about 79 rows high and make the pixel at column 0, row 49 white.
    EXPECT_EQ(Red(p, 98, 48), 255);
    EXPECT_EQ(Red(p, 99, 0), 0);
    EXPECT_EQ(Red(p, 0, 49), 0);
}

TEST(KWVersionPictureTest, VersionZeroIsCutToTheTargetAspectThenScaled) {
    // 300 x 100 cut to 4 : 3 keeps the full height, 133 wide from column 83, then covers 40 x 30.
    KWPixmap p;
    ASSERT_TRUE(p.Allocate(300, 100));
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 300; ++x) p.SetPixel(x, y, x < 83 || x >= 216 ? 0 : 255, 0, 0);
    ASSERT_TRUE(KWFitVersionPicture(p, 0, 40, 30));
    EXPECT_EQ(p.GetWidth(), 40);
    EXPECT_EQ(p.GetHeight(), 30);
    // Column 0 is the sensitive one: a cut that began further left would bring black into it.
    EXPECT_EQ(Red(p, 0, 15), 255);
    // Other versions keep their aspect and only shrink to cover the target.
    KWPixmap q;
    Fill(q, 300, 100, 9);
    ASSERT_TRUE(KWFitVersionPicture(q, 1, 40, 30));
    // Covering needs the larger of the factors 40 / 300 and 30 / 100. At 0.3 the picture becomes
    // 90 x 30, wider than the target and not cut.
    EXPECT_EQ(q.GetWidth(), 90);
    EXPECT_EQ(q.GetHeight(), 30);
    KWPixmap small;
    Fill(small, 20, 10, 9);
    ASSERT_TRUE(KWFitVersionPicture(small, 1, 40, 30));
    // A picture already smaller than the target is not enlarged.
    EXPECT_EQ(small.GetWidth(), 20);
}

TEST(KWJpegTest, CompressesABaselineStreamWithoutJfifMarker) {
    std::unique_ptr<KWPixmap> p = Noise(70, 50);
    XpMemoryFile memory;
    ASSERT_EQ(KWCompressJpeg(*p, memory, 85), 0);
    const uint8_t* b = static_cast<const uint8_t*>(memory.GetData());
    ASSERT_GT(memory.GetSize(), 4);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xD8);
    // A JFIF marker, FF E0, would follow the start marker FF D8 directly.
    EXPECT_FALSE(b[2] == 0xFF && b[3] == 0xE0) << "a JFIF marker was written";
    // The skip stands after the byte checks, so those run even where the tool is absent.
    if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
    TempDir dir;
    ASSERT_TRUE(WriteAll(dir.File("p.jpg"), std::vector<uint8_t>(b, b + memory.GetSize())));
    EXPECT_EQ(DjpegSize(dir.File("p.jpg")), std::make_pair(70, 50));
}

// Writes a file of `size` bytes of 0xAA and returns it open for reading and writing.
std::unique_ptr<XpFile> Canvas(const std::string& path, size_t size) {
    // The filler makes stray writes outside a slot visible.
    EXPECT_TRUE(WriteAll(path, std::vector<uint8_t>(size, 0xAA)));
    auto f = std::make_unique<XpFile>();
    EXPECT_EQ(f->OpenPath(path.c_str(), kXpOpenReadWrite, true), 0);
    return f;
}

TEST(KWJpegTest, SlotQualityStepsDownUntilTheStreamFits) {
    std::unique_ptr<KWPixmap> p = Noise(120, 90);
    // Indexed by quality, 0 to 100; only the qualities tried below are filled in.
    std::vector<int64_t> size(101, 0);
    for (int q : {90, 80, 70, 60, 50}) {
        XpMemoryFile m;
        ASSERT_EQ(KWCompressJpeg(*p, m, q), 0);
        size[q] = m.GetSize();
    }
    // Without this the slot would also hold the quality-60 stream, and the expected result below
    // would be wrong.
    ASSERT_GT(size[60], size[50]);
    XpMemoryFile expected;
    ASSERT_EQ(KWCompressJpeg(*p, expected, 50), 0);
    TempDir dir;
    // The slot is exactly as long as the quality-50 stream, so a stream that fills its slot to the
    // last byte must count as fitting.
    const uint32_t offset = 100, slot = static_cast<uint32_t>(size[50]);
    std::unique_ptr<XpFile> f = Canvas(dir.File("slot.bin"), offset + slot + 16);
    EXPECT_EQ(KWWriteJpegIntoSlot(*p, *f, offset, slot, 100), 0);
    // Closing comes before reading back, so that what was written is in the file.
    ASSERT_EQ(f->Close(), 0);
    const std::vector<uint8_t> bytes = ReadAll(dir.File("slot.bin"));
    EXPECT_EQ(bytes[offset - 1], 0xAA);
    EXPECT_EQ(std::memcmp(&bytes[offset], expected.GetData(), slot), 0) << "not the quality-50 stream";
    EXPECT_EQ(bytes[offset + slot], 0xAA);
}

// Smaller than any JPEG's tables: the write fails and the slot keeps its bytes.
TEST(KWJpegTest, ASlotTooSmallForAnyPictureFailsAndKeepsItsBytes) {
    std::unique_ptr<KWPixmap> p = Noise(64, 64);
    TempDir dir;
    std::unique_ptr<XpFile> f = Canvas(dir.File("slot.bin"), 256);
    EXPECT_EQ(KWWriteJpegIntoSlot(*p, *f, 16, 100, 100), kKWErrNoRoom);
    ASSERT_EQ(f->Close(), 0);
    // The comparison takes in the slot and the bytes around it, so a partly written stream would
    // be noticed too.
    EXPECT_EQ(ReadAll(dir.File("slot.bin")), std::vector<uint8_t>(256, 0xAA));
}

class Answer : public IQnSaveCallback {
public:
    explicit Answer(double stopAt) : stopAt_(stopAt) {}
    bool Progress(double fraction) override {
        seen.push_back(fraction);
        // True lets the work go on. The fraction is recorded first, so the report that stops the
        // work is in the list as well.
        return fraction < stopAt_;
    }
    std::vector<double> seen;

private:
    double stopAt_;
};

TEST(KWJpegTest, PreviewsReportTheirStepsAndStopWhenAsked) {
    std::unique_ptr<KWPixmap> p = Noise(80, 60);
    TempDir dir;
    {
        std::unique_ptr<XpFile> f = Canvas(dir.File("a.bin"), 40000);
        // No fraction reaches 2.0, so this one never stops the work.
        Answer goOn(2.0);
        // The preview slot takes bytes 0 to 29999 and the thumbnail slot the remaining 10000 of
        // the file.
        EXPECT_EQ(KWWritePreviews(p.get(), *f, 0, 30000, 30000, 10000, &goOn), 0);
        EXPECT_EQ(goOn.seen, (std::vector<double>{0.98, 1.0}));
    }
    {
        std::unique_ptr<XpFile> f = Canvas(dir.File("b.bin"), 40000);
        Answer stop(0.5);
        EXPECT_EQ(KWWritePreviews(p.get(), *f, 0, 30000, 30000, 10000, &stop), kQnErrCancelled);
        // The first report, 0.98, is already past 0.5, so the work ends there and 1.0 is never
        // reported.
        EXPECT_EQ(stop.seen, std::vector<double>{0.98});
    }
    std::unique_ptr<XpFile> f = Canvas(dir.File("c.bin"), 100);
    EXPECT_EQ(KWWritePreviews(nullptr, *f, 0, 50, 50, 50, nullptr), kQnErrMissingObject);
}

}  // namespace
}  // namespace kpxtest
