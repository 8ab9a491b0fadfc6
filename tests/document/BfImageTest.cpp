/*
 * Checks how an image stores pixmaps by kind and resolution, and what follows from storing one:
 * geometry, histograms, point conversion and invalidation. The helpers build small pixmaps with
 * known pixels. Storing a pixmap that has no source sets the geometry of its resolution, while a
 * derived one is added beside it. The links made by SetSource then decide which tiles lose their
 * rendered marks when a kind is invalidated. Pixmaps are held by shared pointers, so comparing raw
 * pointers tells a shared pixmap from a duplicated one.
 */
#include "document/image/BfImage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Rect = XpRectTemplate<long>;
using Point = XpPointTemplate<long>;

// Builds an opaque pixmap of one colour, so that expected histogram counts are simply w * h. The
// loop treats the data as packed RGBA, four bytes a pixel with no padding between rows. A failed
// Create is only reported by EXPECT, because ASSERT cannot be used in a function that returns a
// value.
XpSharedPtr<BfPixmap> MakeDisplay(long w, long h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) {
    XpSharedPtr<BfPixmap> pixmap(new BfPixmapCache(bfPixmapTypeDisplay));
    EXPECT_EQ(pixmap->Create(w, h), 0);
    uint8_t* data = pixmap->GetPixmapBase()->GetData();
    for (long i = 0; i < w * h; ++i) {
        data[i * 4] = r;
        data[i * 4 + 1] = g;
        data[i * 4 + 2] = b;
        data[i * 4 + 3] = 255;
    }
    return pixmap;
}

// A pixmap of another kind derived from a source.
XpSharedPtr<BfPixmap> MakeDerived(bfPixmapType kind, const XpSharedPtr<BfPixmap>& source, long w,
                                  long h) {
    XpSharedPtr<BfPixmap> pixmap(new BfPixmapCache(kind));
    EXPECT_EQ(pixmap->Create(w, h), 0);
    // The link to a source is what makes the pixmap derived; without it SetPixmap would take it
    // for an original and reset the geometry.
    pixmap->SetSource(source);
    return pixmap;
}

// Splits the pixmap into 4 x 4 tiles, so an 8 x 8 pixmap gets four. Fresh tiles start as not
// rendered, so the marks have to be set after the split. A failing ASSERT leaves only this helper,
// and the calling test runs on.
void GiveTiles(const XpSharedPtr<BfPixmap>& pixmap, bool rendered) {
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(4, 4), *pixmap->GetTileArray(), 0), 0);
    if (rendered) pixmap->GetTileArray()->SetAllRendered();
}

// Queries on an image with nothing stored must answer with a null pointer, an empty rectangle or
// zero, so callers need not ask HasResolution first.
TEST(BfImage, MissingResolutionAnswersEmpty) {
    BfImage image;
    EXPECT_FALSE(image.GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull));
    EXPECT_FALSE(image.GetOriginalPixmap(bfImageResolutionFull));
    EXPECT_FALSE(image.GetFirstPixmap(bfImageResolutionFull));
    EXPECT_TRUE(image.GetRect(bfImageResolutionFull).IsEmpty());
    EXPECT_TRUE(image.GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull).IsEmpty());
    EXPECT_EQ(image.GetBorder(bfImageResolutionFull), 0);
    EXPECT_FALSE(image.HasResolution(bfImageResolutionFull));
}

TEST(BfImage, SetSizeCreatesTheFullResolution) {
    BfImage image;
    // The size alone brings the full resolution into being, before any pixmap is stored there; the
    // smaller resolutions are not created along with it.
    image.SetSize(XpSizeTemplate<long>(4000, 3000));
    ASSERT_TRUE(image.HasResolution(bfImageResolutionFull));
    EXPECT_EQ(image.GetRect(bfImageResolutionFull), Rect(0, 0, 4000, 3000));
    EXPECT_EQ(image.GetBorder(bfImageResolutionFull), 0);
    EXPECT_FALSE(image.HasResolution(bfImageResolution1));
}

TEST(BfImage, OriginalSetsGeometryDerivedLeavesIt) {
    BfImage image;
    XpSharedPtr<BfPixmap> original = MakeDisplay(40, 30);
    image.SetPixmap(original, bfImageResolution0);
    EXPECT_EQ(original->GetResolution(), bfImageResolution0);
    EXPECT_EQ(image.GetRect(bfImageResolution0), Rect(0, 0, 40, 30));
    EXPECT_EQ(image.GetSize(bfImageResolution0), XpSizeTemplate<long>(40, 30));

    // This rectangle matches neither pixmap, so it would be visibly overwritten if the derived
    // pixmap, 30 x 40 instead of 40 x 30, touched the geometry. GetSize still answers 40 x 30
    // afterwards, so setting the rectangle does not change the size.
    image.SetRect(bfImageResolution0, Rect(1, 2, 3, 4));
    XpSharedPtr<BfPixmap> derived = MakeDerived(bfPixmapType(7), original, 30, 40);
    image.SetPixmap(derived, bfImageResolution0);
    EXPECT_EQ(image.GetRect(bfImageResolution0), Rect(1, 2, 3, 4));
    EXPECT_EQ(image.GetSize(bfImageResolution0), XpSizeTemplate<long>(40, 30));
    EXPECT_EQ(image.GetOriginalPixmap(bfImageResolution0).get(), original.get());
    EXPECT_EQ(image.GetFirstPixmap(bfImageResolution0).get(), original.get());  // kind 6 before 7

    // Storing a kind again replaces it.
    XpSharedPtr<BfPixmap> again = MakeDisplay(8, 6);
    image.SetPixmap(again, bfImageResolution0);
    EXPECT_EQ(image.GetPixmap(bfPixmapTypeDisplay, bfImageResolution0).get(), again.get());
    // Removing one kind leaves the resolution itself in place; it is Clear that makes
    // HasResolution answer false.
    image.RemovePixmapType(bfPixmapType(7));
    EXPECT_FALSE(image.GetPixmap(bfPixmapType(7), bfImageResolution0));
    image.Clear();
    EXPECT_FALSE(image.HasResolution(bfImageResolution0));
}

TEST(BfImage, DisplayPixmapAtResolutionOneRefillsHistograms) {
    BfImage image;
    XpSharedPtr<BfPixmap> white = MakeDisplay(5, 4, 255, 255, 255);
    image.SetPixmap(white, bfImageResolutionFull);
    EXPECT_EQ(image.GetHistogram(3)->bins[254], 0u);  // full resolution leaves them alone

    image.SetPixmap(white, bfImageResolution1);
    // The white pixmap has 5 x 4 = 20 pixels, so each colour histogram, 0 to 2 for red, green and
    // blue, counts all 20 in its last bin.
    EXPECT_EQ(image.GetHistogram(0)->bins[255], 20u);
    EXPECT_EQ(image.GetHistogram(1)->bins[255], 20u);
    EXPECT_EQ(image.GetHistogram(2)->bins[255], 20u);
    // Histogram 3 is luminance, (306 r + 600 g + 117 b) >> 10. For white that is 1023 * 255 =
    // 260865, and shifting by 10 gives 254, so bin 255 is not reached.
    EXPECT_EQ(image.GetHistogram(3)->bins[254], 20u);  // weights sum to 1023
    // Valid histogram indexes are 0 to 3; one on either side gives null, which a caller has to
    // check before reading bins.
    EXPECT_EQ(image.GetHistogram(4), nullptr);
    EXPECT_EQ(image.GetHistogram(-1), nullptr);
    // The source histograms are kept apart from the display ones and stay empty when a display
    // pixmap is stored.
    EXPECT_EQ(image.GetSourceHistogram(0)->GetMaxCount(0, 256), 0u);
}

TEST(BfImage, HistogramBinsOfMixedPixels) {
    BfImage image;
    XpSharedPtr<BfPixmap> pixmap = MakeDisplay(3, 1);
    uint8_t* d = pixmap->GetPixmapBase()->GetData();
    const uint8_t px[3][3] = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}};
    // Only three bytes are copied for each pixel, which leaves the alpha of 255 from MakeDisplay
    // in place.
    for (int i = 0; i < 3; ++i) std::memcpy(d + i * 4, px[i], 3);
    image.ComputeHistograms(pixmap->GetPixmapBase());
    EXPECT_EQ(image.GetHistogram(3)->bins[0], 1u);                  // black
    EXPECT_EQ(image.GetHistogram(3)->bins[(306 * 255) >> 10], 1u);  // red: 76
    // Worked through: 3060 + 120000 + 3510 = 126570, which shifted by 10 falls in bin 123, away
    // from the bins of the other two pixels.
    EXPECT_EQ(image.GetHistogram(3)->bins[(306 * 10 + 600 * 200 + 117 * 30) >> 10], 1u);
    EXPECT_EQ(image.GetHistogram(1)->bins[200], 1u);
    // The reds are 0, 255 and 10, so only the black pixel counts in bin 0.
    EXPECT_EQ(image.GetHistogram(0)->bins[0], 1u);

    // Another kind of pixel map zeroes them.
    XpPixmapRGB8 rgb;
    // The histograms still hold the three pixels counted above, so this shows that an unsupported
    // pixel map clears old counts instead of leaving them stale.
    ASSERT_EQ(rgb.Create(2, 2), 0);
    image.ComputeHistograms(&rgb);
    EXPECT_EQ(image.GetHistogram(3)->GetMaxCount(0, 256), 0u);
}

TEST(BfImage, ConvertPoint) {
    BfImage image;
    XpSharedPtr<BfPixmap> small = MakeDisplay(500, 300);
    XpSharedPtr<BfPixmap> big = MakeDisplay(4000, 2400);
    image.SetPixmap(small, bfImageResolution1);
    image.SetPixmap(big, bfImageResolutionFull);

    // The scale comes from the sizes of the two stored pixmaps: 4000 / 500 = 8 across and 2400 /
    // 300 = 8 down, so (10, 20) becomes (80, 160).
    Point p(10, 20);
    ASSERT_TRUE(
        image.ConvertPoint(p, bfPixmapTypeDisplay, bfImageResolution1, bfImageResolutionFull));
    EXPECT_EQ(p.x, 80);
    EXPECT_EQ(p.y, 160);

    // Nothing is stored at this resolution, yet the call succeeds: converting a resolution to
    // itself needs no pixmap and leaves the point as it is.
    Point same(3, 4);
    EXPECT_TRUE(
        image.ConvertPoint(same, bfPixmapTypeDisplay, bfImageResolution0, bfImageResolution0));
    EXPECT_EQ(same.x, 3);

    // With no pixmap to take a size from, the call fails and must not leave the point half
    // converted, so both coordinates are checked.
    Point missing(3, 4);
    EXPECT_FALSE(image.ConvertPoint(missing, bfPixmapTypeDisplay, bfImageResolution0,
                                    bfImageResolutionFull));
    EXPECT_EQ(missing.x, 3);
    EXPECT_EQ(missing.y, 4);
}

TEST(BfImage, ConvertPointFromAPixmapOfNoWidthFails) {
    BfImage image;
    XpSharedPtr<BfPixmap> line = MakeDisplay(1, 0 + 1);
    XpSharedPtr<BfPixmap> big = MakeDisplay(100, 100);
    image.SetPixmap(big, bfImageResolutionFull);
    image.SetPixmap(line, bfImageResolution0);
    Point p(5, 5);
    // 1 pixel is a usable width; converting from it is fine.
    EXPECT_TRUE(
        image.ConvertPoint(p, bfPixmapTypeDisplay, bfImageResolution0, bfImageResolutionFull));
    // An empty pixel map (no pixels at all) is not a divisor.
    XpSharedPtr<BfPixmap> empty(new BfPixmapCache(bfPixmapTypeDisplay));
    // This pixmap never had Create called, so it has no width to divide by. It can still be
    // stored; it is the conversion that has to refuse it and leave the point alone.
    image.SetPixmap(empty, bfImageResolution1);
    Point q(5, 5);
    EXPECT_FALSE(
        image.ConvertPoint(q, bfPixmapTypeDisplay, bfImageResolution1, bfImageResolutionFull));
    EXPECT_EQ(q.x, 5);
}

TEST(BfImage, RotatedRectFollowsThePixmapsRotation) {
    BfImage image;
    XpSharedPtr<BfPixmap> pixmap = MakeDisplay(40, 30);
    image.SetPixmap(pixmap, bfImageResolutionFull);
    image.SetRect(bfImageResolutionFull, Rect(0, 0, 10, 5));
    EXPECT_EQ(image.GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull), Rect(0, 0, 10, 5));
    // With a width of 40, a quarter turn sends (x, y) to (y, 40 - x). The x range 0 to 10 becomes
    // the y range 30 to 40, and the y range 0 to 5 becomes the x range, which gives (0, 30, 5,
    // 40).
    pixmap->SetRotation(1);
    // A quarter turn anticlockwise in a 40 x 30 frame.
    EXPECT_EQ(image.GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull), Rect(0, 30, 5, 40));
    // No pixmap of the kind: the stored rectangle as it is.
    EXPECT_EQ(image.GetRotatedRect(bfPixmapType(1), bfImageResolutionFull), Rect(0, 0, 10, 5));
}

TEST(BfImage, InvalidationFollowsTheChainOfSources) {
    BfImage image;
    XpSharedPtr<BfPixmap> original = MakeDisplay(8, 8);
    XpSharedPtr<BfPixmap> middle = MakeDerived(bfPixmapType(7), original, 8, 8);
    XpSharedPtr<BfPixmap> leaf = MakeDerived(bfPixmapType(8), middle, 8, 8);
    // An array without tiles also counts as all rendered, so each pixmap needs real, marked tiles
    // before a lost mark can be seen.
    for (const auto& p : {original, middle, leaf}) GiveTiles(p, true);
    image.SetPixmap(original, bfImageResolutionFull);
    image.SetPixmap(middle, bfImageResolutionFull);
    image.SetPixmap(leaf, bfImageResolutionFull);

    // A kind stored nowhere changes nothing.
    image.InvalidatePixmapType(bfPixmapType(9));
    EXPECT_TRUE(original->GetTileArray()->IsAllRendered());
    EXPECT_TRUE(middle->GetTileArray()->IsAllRendered());
    EXPECT_TRUE(leaf->GetTileArray()->IsAllRendered());

    // The middle one goes, and with it the leaf; the original stays.
    image.InvalidatePixmapType(bfPixmapType(7));
    EXPECT_TRUE(original->GetTileArray()->IsAllRendered());
    EXPECT_FALSE(middle->GetTileArray()->IsAllRendered());
    EXPECT_FALSE(leaf->GetTileArray()->IsAllRendered());

    // The marks cleared by the previous call are set again, so that the next expectations show the
    // effect of InvalidateDerivedPixmaps alone.
    for (const auto& p : {middle, leaf}) p->GetTileArray()->SetAllRendered();
    image.InvalidateDerivedPixmaps();
    EXPECT_TRUE(original->GetTileArray()->IsAllRendered());
    EXPECT_FALSE(middle->GetTileArray()->IsAllRendered());
    EXPECT_FALSE(leaf->GetTileArray()->IsAllRendered());

    // Invalidating the original's kind clears it too, and everything below.
    for (const auto& p : {middle, leaf}) p->GetTileArray()->SetAllRendered();
    image.InvalidatePixmapType(bfPixmapTypeDisplay);
    EXPECT_FALSE(original->GetTileArray()->IsAllRendered());
    EXPECT_FALSE(leaf->GetTileArray()->IsAllRendered());
}

TEST(BfImage, CopySharesDuplicateDetaches) {
    BfImage image;
    XpSharedPtr<BfPixmap> pixmap = MakeDisplay(6, 4, 1, 2, 3);
    // Storing at resolution 1 also fills the histograms: 6 x 4 pixels with red 1 put 24 in bin 1
    // of histogram 0, the count that the copies are checked against.
    image.SetPixmap(pixmap, bfImageResolution1);
    image.SetSize(XpSizeTemplate<long>(48, 32));
    image.SetPixmapColorSpace(bfPixmapTypeDisplay, 3);
    EXPECT_EQ(pixmap->GetColorCode(), 3);

    BfImage shared;
    // CopyTo hands over the same pixmap object together with the geometry and the histogram
    // counts, so a later change to the pixels is seen through both images.
    image.CopyTo(shared);
    EXPECT_EQ(shared.GetPixmap(bfPixmapTypeDisplay, bfImageResolution1).get(), pixmap.get());
    EXPECT_EQ(shared.GetRect(bfImageResolutionFull), Rect(0, 0, 48, 32));
    EXPECT_EQ(shared.GetHistogram(0)->bins[1], 24u);

    BfImage own;
    // DuplicateTo can fail, since it has to create new pixel maps, and returns 0 on success. The
    // copy must be another object with the same 96 bytes of pixels.
    EXPECT_EQ(image.DuplicateTo(own), 0);
    const XpSharedPtr<BfPixmap> copy = own.GetPixmap(bfPixmapTypeDisplay, bfImageResolution1);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), pixmap.get());
    EXPECT_EQ(std::memcmp(copy->GetPixmapBase()->GetData(), pixmap->GetPixmapBase()->GetData(),
                          6 * 4 * 4),
              0);

    // Onto itself: nothing is lost.
    image.CopyTo(image);
    EXPECT_EQ(image.GetPixmap(bfPixmapTypeDisplay, bfImageResolution1).get(), pixmap.get());
    EXPECT_EQ(image.GetHistogram(0)->bins[1], 24u);
}

TEST(BfTile, RenderedMark) {
    XpSharedPtr<BfPixmap> pixmap = MakeDisplay(4, 4);
    BfTile tile(pixmap, Rect(0, 0, 2, 2));
    EXPECT_FALSE(tile.IsRendered());
    tile.SetRendered();
    tile.ClearRendered();
    EXPECT_FALSE(tile.IsRendered());
    EXPECT_EQ(tile.GetPixmap().get(), pixmap.get());
    // This drops the last strong reference, so the weak one inside the tile expires and GetPixmap
    // gives null.
    pixmap.reset();
    EXPECT_FALSE(tile.GetPixmap());  // weak: the tile never keeps its pixel map
}

}  // namespace
