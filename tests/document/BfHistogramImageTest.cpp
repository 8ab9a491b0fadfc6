/*
 * Compares the pictures drawn by BfHistogramImage, byte by byte, with ones computed by separate
 * reference code and with two stored PNG files. A drawing test typically fills a fake document
 * with counts, adds four channels, creates the pixmap, sets the source, draws, and reads the
 * pixels back through Drawn. The expected side gets its curves from DrawingOrder, which lists them
 * back to front. The last tests count pixels from a pixmap or inspect the channel order, and draw
 * nothing.
 */
#include "document/view/BfHistogramImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/document/HistogramReference.h"
#include "tests/document/ViewTestSupport.h"

namespace {

using tavrin::fixture::FakeViewDocument;
using tavrin::fixture::ReferenceCurve;
using tavrin::fixture::RgbaPicture;

struct Colour {
    uint8_t red, green, blue;
};
// The histogram panel's colours, red first.
constexpr Colour kColours[4] = {{255, 120, 120}, {120, 255, 120}, {120, 120, 255}, {120, 120, 120}};

// The order of the calls matters: the channel added first is the frontmost one, so red ends up on
// top until a test reorders the list.
void AddFourChannels(BfHistogramImage& image) {
    for (int32_t channel = 0; channel < 4; ++channel)
        image.AddChannel(channel, kColours[channel].red, kColours[channel].green,
                         kColours[channel].blue);
}

RgbaPicture Drawn(const BfHistogramImage& image) {
    const XpPixmapBase* pixmap = image.GetPixmapCache()->GetPixmapBase();
    RgbaPicture picture{pixmap->GetWidth(), pixmap->GetHeight(), {}};
    // Rows are copied one at a time by the pixmap's own stride, so any padding at the end of a row
    // stays out of the comparison.
    const long rowBytes = pixmap->GetPlane(0)->GetRowBytes();
    for (long y = 0; y < picture.height; ++y) {
        const uint8_t* row = pixmap->GetData() + y * rowBytes;
        picture.pixels.insert(picture.pixels.end(), row, row + picture.width * 4);
    }
    return picture;
}

// The caller owns the returned pixmap. If it cannot be created, it is freed here and null is
// returned, which the tests check before using it.
XpPixmapRGBA8* ToPixmap(const RgbaPicture& picture) {
    auto* pixmap = new XpPixmapRGBA8();
    if (pixmap->Create(picture.width, picture.height) != 0) {
        delete pixmap;
        return nullptr;
    }
    std::memcpy(pixmap->GetData(), picture.pixels.data(), picture.pixels.size());
    return pixmap;
}

// Where the two pictures first differ, for the failure message.
std::string FirstDifference(const RgbaPicture& a, const RgbaPicture& b) {
    // Sizes are compared first, because the loop below indexes both pixel arrays by the length of
    // the first.
    if (a.width != b.width || a.height != b.height)
        return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            // Turns a byte index into a position. In a picture 130 wide, byte 525 belongs to pixel
            // 131, which is reported as (1, 1) byte 1.
            const long pixel = long(i / 4);
            return "pixel (" + std::to_string(pixel % a.width) + ", " +
                   std::to_string(pixel / a.width) + ") byte " + std::to_string(i % 4) + ": " +
                   std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
        }
    }
    return "none";
}

// The curves of a histogram image with the four channels in the order red,
// green, blue, luminance, as they are drawn: luminance first, red last and on
// top.
std::vector<ReferenceCurve> DrawingOrder(const XpHistogram histograms[4]) {
    // The curves hold pointers into the histograms array and no counts of their own, so the array
    // must outlive the returned list.
    std::vector<ReferenceCurve> curves;
    for (int32_t channel = 3; channel >= 0; --channel)
        curves.push_back({&histograms[channel], kColours[channel].red, kColours[channel].green,
                          kColours[channel].blue});
    return curves;
}

TEST(HistogramImageTest, PictureOfATestPhotographMatchesTheStoredReference) {
    struct Case {
        long width, height;
        int32_t flags;
        const char* file;
    };
    // 128 columns (two bins each) with the grid; 298 columns (some without a bin)
    // without it.
    const Case cases[] = {{130, 64, 7, "histogram-130x64.png"},
                          {300, 40, 3, "histogram-300x40.png"}};

    const RgbaPicture photograph = tavrin::fixture::HistogramTestPhotograph();
    // These counts come from the fixture's own code. The lightbox counts the same photograph
    // separately further down, so an error in either one shows up as a difference in the pictures.
    XpHistogram reference[4];
    tavrin::fixture::ReferenceHistograms(photograph, reference);

    for (const Case& c : cases) {
        const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/document/" + c.file;
        const RgbaPicture expected = tavrin::fixture::ReferenceHistogramPicture(
            c.width, c.height, c.flags, DrawingOrder(reference));
        // Set to remake the stored pictures after a deliberate change of the
        // drawing rules.
        if (std::getenv("TAVRIN_WRITE_REFERENCE_PICTURES")) {
            ASSERT_TRUE(tavrin::fixture::WriteRgbaPng(path, expected)) << path;
        }

        RgbaPicture stored;
        ASSERT_TRUE(tavrin::fixture::ReadRgbaPng(path, &stored)) << path;
        // The reference is checked against the stored file before the lightbox draws anything. A
        // failure here points to the reference code or the file, and a failure at the end of the
        // loop points to the lightbox.
        ASSERT_EQ(FirstDifference(expected, stored), "none") << "reference drifted from " << c.file;

        // Counted by the lightbox's own pass over the photograph, drawn from a document.
        const std::unique_ptr<XpPixmapRGBA8> pixmap(ToPixmap(photograph));
        ASSERT_TRUE(pixmap);
        BfHistogramImage counter;
        // The counter only counts. Its histograms are copied into the fake document, so the image
        // drawn below gets them the way it would from a real source.
        ASSERT_EQ(counter.ComputeFromPixmap(pixmap.get()), 0);
        XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
        for (int32_t channel = 0; channel < 4; ++channel)
            document->histograms[0][channel] = counter.GetOwnHistogram(channel);

        BfHistogramImage image;
        AddFourChannels(image);
        image.SetFlags(c.flags);
        ASSERT_EQ(image.Create(c.width, c.height), 0);
        image.SetSource(document, 0, false);
        EXPECT_EQ(image.Draw(), 0);
        EXPECT_EQ(FirstDifference(Drawn(image), stored), "none") << c.file;
    }
}

// Histograms with one full bin each, in separate columns: each channel's column
// shows which alpha it was drawn with.
TEST(HistogramImageTest, TheFrontmostEnabledCurveIsDrawnStrongest) {
    struct Case {
        std::vector<int32_t> toFront;  // channels brought to the front, in this order
        std::vector<int32_t> hidden;
        int32_t alphas[4];  // per channel; 0 not drawn
    };
    // The frontmost visible channel is drawn with alpha 128 and the other visible ones with 64.
    // Bringing 2, 1, 0 and 3 forward in turn leaves the order 3, 0, 1, 2, so channel 3 is
    // strongest, and once it is hidden channel 0 takes over.
    const Case cases[] = {
        {{}, {}, {128, 64, 64, 64}},           {{}, {0}, {0, 128, 64, 64}},
        {{}, {0, 1, 2}, {0, 0, 0, 128}},       {{2, 1, 0, 3}, {}, {64, 64, 64, 128}},
        {{2, 1, 0, 3}, {3}, {128, 64, 64, 0}},
    };
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    // The bins used are 20, 80, 140 and 200, far enough apart that no curve covers another and
    // each column shows one blend with white. They belong to image 1, so SetSource has to pass
    // that index.
    for (int32_t channel = 0; channel < 4; ++channel)
        document->histograms[1][channel].bins[20 + 60 * channel] = 100;
    for (const Case& c : cases) {
        BfHistogramImage image;
        AddFourChannels(image);
        for (int32_t channel : c.toFront) image.BringChannelToFront(channel);
        for (int32_t channel : c.hidden) image.SetChannelVisible(channel, false);
        // With fill alone, neither outline nor grid can change the colours sampled below.
        image.SetFlags(BfHistogramImage::kFlagFill);
        // 256 columns: one bin each.
        ASSERT_EQ(image.Create(258, 16), 0);
        image.SetSource(document, 1, false);
        image.Draw();
        const RgbaPicture drawn = Drawn(image);
        for (int32_t channel = 0; channel < 4; ++channel) {
            // The extra 1 skips the border column on the left, so channel 2 with bin 140 is
            // sampled at x = 141.
            const long x = 20 + 60 * channel + 1;
            const uint8_t* top = &drawn.pixels[size_t(x * 4)];
            const uint8_t* bottom =
                &drawn.pixels[size_t(((drawn.height - 1) * drawn.width + x) * 4)];
            const int alpha = c.alphas[channel];
            const Colour colour = kColours[channel];
            // Blends the channel colour over white. For red's green byte at alpha 128, (120 - 255)
            // * 128 is -17280, shifted right by 8 gives -68, and the result is 187. An alpha of 0
            // leaves 255, which is how a hidden channel is checked.
            const uint8_t want[3] = {uint8_t(255 + ((colour.red - 255) * alpha >> 8)),
                                     uint8_t(255 + ((colour.green - 255) * alpha >> 8)),
                                     uint8_t(255 + ((colour.blue - 255) * alpha >> 8))};
            for (int k = 0; k < 3; ++k) {
                // The full bin fills its whole column.
                EXPECT_EQ(top[k], want[k]) << "case " << (&c - cases) << " channel " << channel;
                EXPECT_EQ(bottom[k], want[k]) << "case " << (&c - cases) << " channel " << channel;
            }
        }
        // Empty bins fill nothing.
        EXPECT_EQ(drawn.pixels[size_t(((drawn.height - 1) * drawn.width + 5) * 4)], 255);
    }
}

TEST(HistogramImageTest, DrawsTheSecondSetWhenAsked) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    // Each set has counts in a different channel and in different bins, so drawing the wrong set
    // puts a curve in the wrong place and colour.
    document->second[0][2].bins[100] = 50;
    document->second[0][2].bins[101] = 10;
    document->histograms[0][0].bins[30] = 50;
    document->histograms[0][0].bins[31] = 10;

    for (const bool second : {false, true}) {
        BfHistogramImage image;
        AddFourChannels(image);
        // 66 pixels leave 64 columns between the borders, so four bins share a column. Bins 100
        // and 101 fall into the same one, and so do 30 and 31.
        ASSERT_EQ(image.Create(66, 20), 0);
        image.SetSource(document, 0, second);
        image.Draw();
        XpHistogram used[4];
        for (int32_t channel = 0; channel < 4; ++channel)
            used[channel] =
                second ? document->second[0][channel] : document->histograms[0][channel];
        // SetFlags was not called in this test, so the reference uses 7, the flags a new image has
        // to start with.
        const RgbaPicture expected =
            tavrin::fixture::ReferenceHistogramPicture(66, 20, 7, DrawingOrder(used));
        EXPECT_EQ(FirstDifference(Drawn(image), expected), "none") << "second set " << second;
        // Only the chosen set shows: blue's column for the second, red's for the
        // display set (their green channel moves off white).
        const long x = second ? 100 * 64 / 256 + 1 : 30 * 64 / 256 + 1;
        EXPECT_NE(Drawn(image).pixels[size_t(((20 - 1) * 66 + x) * 4 + 1)], 255)
            << "second set " << second;
    }
}

// Shapes at the edges of the drawing rules, each compared with the plain
// computation.
TEST(HistogramImageTest, EdgeShapesMatchThePlainComputation) {
    struct Case {
        const char* name;
        long width, height;
        int32_t flags;
        void (*fill)(XpHistogram*);
    };
    // The columns number the width minus the two border pixels, so widths 2 and 3 give none and
    // one. These cases reach the limits of the loops that join neighbouring columns.
    const Case cases[] = {
        {"largest bin 1 draws nothing, the grid stays", 40, 20, 7,
         [](XpHistogram* h) {
             for (int i = 0; i < 256; i += 3) h[0].bins[i] = 1;
         }},
        {"two pixels wide: no columns, no outline", 2, 20, 7,
         [](XpHistogram* h) {
             h[0].bins[0] = 40;
             h[1].bins[255] = 9;
         }},
        {"three pixels wide: one column, no outline", 3, 20, 3,
         [](XpHistogram* h) { h[0].bins[7] = 40; }},
        {"one row high", 50, 1, 7,
         [](XpHistogram* h) {
             h[0].bins[7] = 40;
             h[3].bins[128] = 2;
         }},
        {"steep walls: a spike in a flat field", 70, 60, 1,
         [](XpHistogram* h) {
             for (int i = 0; i < 256; ++i) h[1].bins[i] = 3;
             // The count fits an unsigned 32-bit bin but not a signed one, and multiplying it by
             // the height needs more than 32 bits. Scaled against it, the surrounding counts of 3
             // come to almost nothing.
             h[1].bins[90] = 4000000000u;
         }},
        {"every bin distinct", 100, 50, 7,
         [](XpHistogram* h) {
             // Multiplying and wrapping at 1000 makes the curve jump: channel 0 runs 0, 111, 222
             // and so on up to 999 at bin 9, then drops to 110 at bin 10.
             for (int c = 0; c < 4; ++c)
                 for (int i = 0; i < 256; ++i) h[c].bins[i] = uint32_t((i * (c + 3) * 37) % 1000);
         }},
    };
    for (const Case& c : cases) {
        XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
        XpHistogram* histograms[4];
        XpHistogram values[4];
        // The case fills a separate array, and the document gets copies. The expected picture is
        // later computed from the array, so nothing done to the document can affect it. Bins a
        // case does not set have to start at zero.
        c.fill(values);
        for (int32_t channel = 0; channel < 4; ++channel) {
            histograms[channel] = &document->histograms[0][channel];
            *histograms[channel] = values[channel];
        }
        BfHistogramImage image;
        AddFourChannels(image);
        image.SetFlags(c.flags);
        ASSERT_EQ(image.Create(c.width, c.height), 0) << c.name;
        image.SetSource(document, 0, false);
        image.Draw();
        const RgbaPicture expected = tavrin::fixture::ReferenceHistogramPicture(
            c.width, c.height, c.flags, DrawingOrder(values));
        EXPECT_EQ(FirstDifference(Drawn(image), expected), "none") << c.name;
    }
}

TEST(HistogramImageTest, LargestBinOfOneLeavesThePictureWhite) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    for (int i = 0; i < 256; ++i) document->histograms[0][3].bins[i] = 1;
    BfHistogramImage image;
    AddFourChannels(image);
    // The grid is left out because it is drawn even when the curves are not, and would spoil the
    // count of white bytes.
    image.SetFlags(BfHistogramImage::kFlagOutline | BfHistogramImage::kFlagFill);
    ASSERT_EQ(image.Create(20, 10), 0);
    image.SetSource(document, 0, false);
    image.Draw();
    const RgbaPicture drawn = Drawn(image);
    // Every byte has to be 255, alpha included, so the count must equal the size of the whole
    // array.
    EXPECT_EQ(std::count(drawn.pixels.begin(), drawn.pixels.end(), 255), long(drawn.pixels.size()));
}

TEST(HistogramImageTest, WithoutAValidSourceOutsideTheLightboxThePictureIsLeftAlone) {
    XpSharedPtr<FakeViewDocument> document(new FakeViewDocument);
    document->histograms[0][0].bins[10] = 10;
    BfHistogramImage image;
    AddFourChannels(image);
    ASSERT_EQ(image.Create(20, 10), 0);
    // Taken once and read after each Draw. That works because Create is not called again, so the
    // drawing goes into the same buffer.
    uint8_t* pixels = image.GetPixmapCache()->GetPixmapBase()->GetData();
    pixels[0] = 7;  // a mark a redraw would wipe

    image.Draw();  // no source
    EXPECT_EQ(pixels[0], 7);
    // A source that is set but reports itself invalid is treated like no source at all: the mark
    // survives.
    document->valid = false;
    image.SetSource(document, 0, false);
    image.Draw();
    EXPECT_EQ(pixels[0], 7);
    document->valid = true;
    image.SetSource(document, 5, false);  // no such image: cleared, nothing drawn
    image.Draw();
    EXPECT_EQ(pixels[0], 255);
}

TEST(HistogramImageTest, ComputeFromPixmapCountsTheRectangleInsideTheMap) {
    RgbaPicture white{8, 6, std::vector<uint8_t>(8 * 6 * 4, 255)};
    // One black column at x = 7.
    for (long y = 0; y < 6; ++y) std::memset(&white.pixels[size_t((y * 8 + 7) * 4)], 0, 3);
    const std::unique_ptr<XpPixmapRGBA8> pixmap(ToPixmap(white));
    ASSERT_TRUE(pixmap);

    struct Case {
        const char* name;
        bool whole;
        XpRectTemplate<long> rect;
        uint32_t white, black;
    };
    // Right and bottom are exclusive: {1, 1, 4, 3} covers 3 by 2 pixels. Rectangles are cut to the
    // map first, so {5, 4, 20, 30} becomes columns 5 to 7 and rows 4 and 5, which is 4 white and 2
    // black pixels. A rectangle with nothing left still returns 0, with empty counts.
    const Case cases[] = {
        {"whole map", true, {}, 42, 6},
        {"inside", false, {1, 1, 4, 3}, 6, 0},
        {"reaching past the right and bottom", false, {5, 4, 20, 30}, 4, 2},
        {"reaching past the left and top", false, {-10, -10, 2, 2}, 4, 0},
        {"wholly outside", false, {20, 20, 30, 30}, 0, 0},
        {"inverted", false, {4, 4, 1, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        BfHistogramImage image;
        EXPECT_EQ(image.ComputeFromPixmap(pixmap.get(), c.whole ? nullptr : &c.rect), 0) << c.name;
        for (int32_t channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(image.GetOwnHistogram(channel).bins[255], c.white) << c.name;
            EXPECT_EQ(image.GetOwnHistogram(channel).bins[0], c.black) << c.name;
        }
        // The weights add up to 1023: white lands in bin 254.
        EXPECT_EQ(image.GetOwnHistogram(3).bins[254], c.white) << c.name;
        EXPECT_EQ(image.GetOwnHistogram(3).bins[255], 0u) << c.name;
        EXPECT_EQ(image.GetOwnHistogram(3).bins[0], c.black) << c.name;
    }
}

TEST(HistogramImageTest, ComputeFromPixmapRefusesWhatIsNotAnRgbaPicture) {
    BfHistogramImage image;
    RgbaPicture white{4, 4, std::vector<uint8_t>(64, 255)};
    const std::unique_ptr<XpPixmapRGBA8> pixmap(ToPixmap(white));
    // A successful count comes first, so that bin 255 holds 16 and a zero after a refusal means it
    // was cleared.
    ASSERT_EQ(image.ComputeFromPixmap(pixmap.get()), 0);
    ASSERT_EQ(image.GetOwnHistogram(0).bins[255], 16u);

    XpPixmapRGBA8 empty;
    XpPixmapRGB16 deep;
    ASSERT_EQ(deep.Create(4, 4), 0);
    // No pixmap, one that was never created, and one with a different pixel format are all refused
    // with the same code.
    const XpPixmapBase* refused[] = {nullptr, &empty, &deep};
    for (const XpPixmapBase* candidate : refused) {
        EXPECT_EQ(image.ComputeFromPixmap(candidate), int32_t(0x8000));
        // A refusal leaves no counts of an earlier picture behind.
        EXPECT_EQ(image.GetOwnHistogram(0).bins[255], 0u);
    }
}

TEST(HistogramImageTest, OrderListMovesAndHidesTheFirstEntryOfAChannel) {
    BfHistogramImage image;
    AddFourChannels(image);
    // Its colour differs from the first green entry's, so the check at the end can tell which of
    // the two was moved.
    image.AddChannel(1, 1, 2, 3);  // a second green entry
    image.BringChannelToFront(1);
    // The entry brought to the front is now the first one for channel 1, so it is the one hidden.
    // The later duplicate keeps both its place and its visibility.
    image.SetChannelVisible(1, false);
    std::vector<std::pair<int32_t, bool>> order;
    for (const BfHistogramImage::HistogramOrder& entry : image.GetOrder())
        order.emplace_back(entry.channel, entry.enabled);
    const std::vector<std::pair<int32_t, bool>> expected = {
        {1, false}, {0, true}, {2, true}, {3, true}, {1, true}};
    EXPECT_EQ(order, expected);
    // The moved entry keeps its colour.
    EXPECT_EQ(image.GetOrder().front().green, 255);
}

}  // namespace
