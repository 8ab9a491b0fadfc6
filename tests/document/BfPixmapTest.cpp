/*
 * Checks the pixmap that owns a pixel map together with the tiles that divide it. Tiles are cut
 * from the size of an existing pixel map, so Create has to come before BfCreateTiles. Each tile
 * holds a rectangle, a rendered mark and a weak link to its pixmap. Copying starts the new tiles
 * as not rendered, while turning moves pixels and rectangles together and keeps the marks. Where
 * pixels matter, they hold their own coordinates, so a turn can be followed pixel by pixel.
 */
#include "document/pixmap/BfPixmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "document/pixmap/BfTile.h"

namespace {

using Rect = XpRectTemplate<long>;

// The pixels are not given any particular value here; tests that look at them fill them first.
XpSharedPtr<BfPixmap> MakeCache(long w, long h) {
    XpSharedPtr<BfPixmap> pixmap(new BfPixmapCache(bfPixmapTypeDisplay));
    EXPECT_EQ(pixmap->Create(w, h), 0);
    return pixmap;
}

// Each pixel's word holds its own position, so turns can be traced.
void FillWithPositions(BfPixmap& pixmap) {
    uint8_t* data = pixmap.GetPixmapBase()->GetData();
    for (long y = 0; y < pixmap.GetHeight(); ++y)
        for (long x = 0; x < pixmap.GetWidth(); ++x) {
            const uint32_t word = uint32_t(y << 16 | x);
            std::memcpy(data + (y * pixmap.GetWidth() + x) * 4, &word, 4);
        }
}

// Reads the word that FillWithPositions stored, so y is in the upper and x in the lower 16 bits.
// Rows are taken as packed, width * 4 bytes each, and memcpy avoids relying on the alignment of
// the byte data.
uint32_t WordAt(const BfPixmap& pixmap, long x, long y) {
    uint32_t word = 0;
    std::memcpy(&word, pixmap.GetPixmapBase()->GetData() + (y * pixmap.GetWidth() + x) * 4, 4);
    return word;
}

// A pixmap whose pixel map can never be created.
class FailingPixmap : public BfPixmap {
public:
    bfPixmapType GetKind() const override { return bfPixmapTypeDisplay; }
    XpSharedPtr<BfPixmap> Clone() override { return XpSharedPtr<BfPixmap>(); }
    // Reports an error and stores no pixel map, which lets the copy test reach the failure path
    // without exhausting memory.
    int32_t AllocatePixmapBase() override { return kXpPixmapNoMemory; }
};

TEST(BfTiles, SplitWithAndWithoutMargin) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(1000, 700);
    BfTileArray tiles;
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(256, 256), tiles, 0), 0);
    // A width of 1000 needs four columns of 256 and a height of 700 three rows, the last of each
    // cut short, which makes 12 tiles.
    ASSERT_EQ(tiles.size(), 12u);
    EXPECT_EQ(tiles[3]->GetRect(), Rect(768, 0, 1000, 256));     // last column 232 wide
    EXPECT_EQ(tiles[11]->GetRect(), Rect(768, 512, 1000, 700));  // last row 188 high
    EXPECT_EQ(tiles[4]->GetRect(), Rect(0, 256, 256, 512));      // row by row
    EXPECT_FALSE(tiles[0]->IsRendered());
    EXPECT_EQ(tiles[0]->GetPixmap().get(), pixmap.get());

    // The margin trims the outer edge but does not move the grid: the first tile starts at 8
    // instead of 0 and still ends at 256, and the last one ends at 992 and 692.
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(256, 256), tiles, 8), 0);
    ASSERT_EQ(tiles.size(), 12u);  // rebuilt, not appended
    EXPECT_EQ(tiles.front()->GetRect(), Rect(8, 8, 256, 256));
    EXPECT_EQ(tiles.back()->GetRect(), Rect(768, 512, 992, 692));

    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(1000, 700), tiles, 8), 0);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0]->GetRect(), Rect(8, 8, 992, 692));
}

TEST(BfTiles, CellInsideTheMarginKeepsAnEmptyRectangle) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(20, 10);
    BfTileArray tiles;
    // The margin leaves x from 4 to 16 and y from 4 to 6. The first column, 0 to 4, and the last,
    // 16 to 20, lie wholly outside that. They stay in the array with empty rectangles, so a tile's
    // index still matches its grid cell.
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(4, 10), tiles, 4), 0);
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[0]->GetRect(), Rect());
    EXPECT_EQ(tiles[1]->GetRect(), Rect(4, 4, 8, 6));
    EXPECT_EQ(tiles[4]->GetRect(), Rect());
}

TEST(BfTiles, RefusesMissingOwnerAndEmptyTileSize) {
    BfTileArray tiles;
    XpSharedPtr<BfPixmap> pixmap = MakeCache(10, 10);
    // The array starts with one recognisable tile, so a refused call that had already cleared or
    // changed it would be noticed.
    tiles.push_back(XpSharedPtr<BfTile>(new BfTile(pixmap, Rect(1, 2, 3, 4))));
    EXPECT_EQ(BfCreateTiles(XpSharedPtr<BfPixmap>(), XpSizeTemplate<long>(4, 4), tiles, 0), 0x8402);
    XpSharedPtr<BfPixmap> bare(new BfPixmapCache(bfPixmapTypeDisplay));
    // An owner that exists but has no pixel map is refused with the same code as a null owner,
    // since there is no size to divide.
    EXPECT_EQ(BfCreateTiles(bare, XpSizeTemplate<long>(4, 4), tiles, 0), 0x8402);
    EXPECT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(0, 4), tiles, 0), 0x8000);
    ASSERT_EQ(tiles.size(), 1u);  // untouched
    EXPECT_EQ(tiles[0]->GetRect(), Rect(1, 2, 3, 4));
}

TEST(BfTiles, RenderedMarksAndCopies) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(100, 100);
    BfTileArray tiles;
    // An array with no tiles counts as all rendered, so this answer alone does not prove that
    // anything was drawn.
    EXPECT_TRUE(tiles.IsAllRendered());
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(40, 40), tiles, 0), 0);
    EXPECT_FALSE(tiles.IsAllRendered());
    tiles.SetAllRendered();
    EXPECT_TRUE(tiles.IsAllRendered());

    XpSharedPtr<BfPixmap> other = MakeCache(100, 100);
    BfTileArray copy;
    // The copy takes over the rectangles but makes new tiles that belong to the other pixmap.
    // Their marks start cleared because that pixmap has not been drawn yet.
    BfCopyTiles(other, tiles, copy);
    ASSERT_EQ(copy.size(), tiles.size());
    for (size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(copy[i]->GetRect(), tiles[i]->GetRect());
        EXPECT_FALSE(copy[i]->IsRendered());
        EXPECT_NE(copy[i].get(), tiles[i].get());
        EXPECT_EQ(copy[i]->GetPixmap().get(), other.get());
    }
    EXPECT_TRUE(tiles.IsAllRendered());  // the source is unchanged
    // A single tile without its mark is enough to make IsAllRendered false.
    tiles[2]->ClearRendered();
    EXPECT_FALSE(tiles.IsAllRendered());
    tiles.ClearRendered();
    EXPECT_FALSE(tiles[0]->IsRendered());

    // Copying an empty array must remove the nine tiles left from the copy above, not add to them.
    BfCopyTiles(other, BfTileArray(), copy);
    EXPECT_TRUE(copy.empty());
}

TEST(BfTiles, TilesDoNotKeepTheirPixmapAlive) {
    BfTileArray tiles;
    {
        // The only strong reference ends with this block. The four tiles outlive it, and their
        // GetPixmap then gives null, so users of a tile have to check it.
        XpSharedPtr<BfPixmap> pixmap = MakeCache(8, 8);
        ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(4, 4), tiles, 0), 0);
    }
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_FALSE(tiles[0]->GetPixmap());
}

TEST(BfTiles, RotateRectangles) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(4, 4);
    BfTileArray tiles;
    // The rectangle is far larger than the 4 x 4 pixmap on purpose: BfRotateTiles works from the
    // frame size it is given, not from the pixmap of the tile.
    tiles.push_back(XpSharedPtr<BfTile>(new BfTile(pixmap, Rect(0, 0, 256, 256))));
    tiles[0]->SetRendered();
    // In a 1000 x 700 frame one turn sends the y range to 1000 - 256 = 744 up to 1000, and three
    // turns send the x range to 700 - 256 = 444 up to 700. Turns count modulo four, so 4 acts as 0
    // and -1 as 3.
    struct Case {
        long turns;
        Rect expected;
    } cases[] = {
        {0, Rect(0, 0, 256, 256)},      {4, Rect(0, 0, 256, 256)},   {1, Rect(0, 744, 256, 1000)},
        {2, Rect(744, 444, 1000, 700)}, {3, Rect(444, 0, 700, 256)}, {-1, Rect(444, 0, 700, 256)},
    };
    for (const Case& c : cases) {
        // The call changes the rectangle in place, so each case has to start again from the same
        // one.
        tiles[0]->SetRect(Rect(0, 0, 256, 256));
        BfRotateTiles(tiles, 1000, 700, c.turns);
        EXPECT_EQ(tiles[0]->GetRect(), c.expected) << c.turns;
        EXPECT_TRUE(tiles[0]->IsRendered());
    }
}

TEST(BfPixmap, FreshState) {
    BfPixmapCache pixmap(bfPixmapTypeDisplay);
    EXPECT_EQ(pixmap.GetPixmapBase(), nullptr);
    EXPECT_EQ(pixmap.GetResolution(), bfImageResolutionFull);
    EXPECT_EQ(pixmap.GetRotation(), 0);
    EXPECT_EQ(pixmap.GetColorCode(), 1);
    EXPECT_TRUE(pixmap.IsOriginal());
    EXPECT_TRUE(pixmap.GetTileArray()->empty());
    EXPECT_EQ(pixmap.GetKind(), bfPixmapTypeDisplay);
    // Destroyed here before any Create: nothing to delete.
}

TEST(BfPixmap, CreateMakesDisplayRgba) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(7, 5);
    XpPixmapBase* base = pixmap->GetPixmapBase();
    ASSERT_NE(base, nullptr);
    EXPECT_NE(dynamic_cast<XpPixmapRGBA8*>(base), nullptr);
    EXPECT_TRUE(base->IsAlphaPremultiplied());
    EXPECT_EQ(pixmap->GetWidth(), 7);
    EXPECT_EQ(pixmap->GetHeight(), 5);
    // A failed Create does not keep the earlier pixel map: the 7 x 5 one is gone and GetPixmapBase
    // gives null.
    EXPECT_EQ(pixmap->Create(-1, 5), kXpPixmapBadArgument);
    EXPECT_EQ(pixmap->GetPixmapBase(), nullptr);
}

TEST(BfPixmap, SourceMakesItDerived) {
    XpSharedPtr<BfPixmap> root = MakeCache(4, 4);
    XpSharedPtr<BfPixmap> derived = MakeCache(4, 4);
    derived->SetSource(root);
    EXPECT_FALSE(derived->IsOriginal());
    EXPECT_EQ(derived->GetSource().get(), root.get());
    // Being original depends only on having no source, so clearing the source makes the pixmap
    // original again.
    derived->SetSource(XpSharedPtr<BfPixmap>());
    EXPECT_TRUE(derived->IsOriginal());
}

TEST(BfPixmap, CloneKeepsStateAndTilesNotRendered) {
    XpSharedPtr<BfPixmap> root = MakeCache(2, 2);
    XpSharedPtr<BfPixmap> pixmap = MakeCache(9, 6);
    FillWithPositions(*pixmap);
    // Columns end at 4, 8 and 9 and rows at 4 and 6, which gives six tiles, some of them trimmed
    // by the margin of 1. The clone has to repeat these rectangles exactly.
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(4, 4), *pixmap->GetTileArray(), 1), 0);
    pixmap->GetTileArray()->SetAllRendered();
    pixmap->SetResolution(bfImageResolution1);
    pixmap->SetRotation(3);
    pixmap->SetColorCode(4);
    pixmap->SetSource(root);

    XpSharedPtr<BfPixmap> clone = pixmap->Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetKind(), bfPixmapTypeDisplay);
    EXPECT_EQ(clone->GetResolution(), bfImageResolution1);
    EXPECT_EQ(clone->GetRotation(), 3);
    EXPECT_EQ(clone->GetColorCode(), 4);
    EXPECT_EQ(clone->GetSource().get(), root.get());
    ASSERT_EQ(clone->GetWidth(), 9);
    EXPECT_EQ(std::memcmp(clone->GetPixmapBase()->GetData(), pixmap->GetPixmapBase()->GetData(),
                          pixmap->GetPixmapBase()->GetDataSize()),
              0);
    const BfTileArray& tiles = *clone->GetTileArray();
    ASSERT_EQ(tiles.size(), pixmap->GetTileArray()->size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i]->GetRect(), (*pixmap->GetTileArray())[i]->GetRect());
        // The marks are not carried over, although the clone has the same pixels, and its tiles
        // belong to the clone and not to the pixmap it came from.
        EXPECT_FALSE(tiles[i]->IsRendered());
        EXPECT_EQ(tiles[i]->GetPixmap().get(), clone.get());
    }
}

TEST(BfPixmap, CopyIntoFailingTargetCopiesNothing) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(4, 4);
    // A colour code other than the default of 1 makes a partial copy visible: the target must
    // still have 1 after the failure.
    pixmap->SetColorCode(2);
    XpSharedPtr<BfPixmap> target(new FailingPixmap());
    EXPECT_FALSE(pixmap->CopyTo(target));
    EXPECT_EQ(target->GetPixmapBase(), nullptr);
    EXPECT_EQ(target->GetColorCode(), 1);
}

TEST(BfPixmap, CopyKeepsTheTargetsKind) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(3, 3);
    XpSharedPtr<BfPixmap> target(new BfPixmapCache(bfPixmapType(4)));
    ASSERT_TRUE(pixmap->CopyTo(target));
    // The kind is fixed when a pixmap is built, so a copy brings the contents across without
    // turning the target into a display pixmap.
    EXPECT_EQ(target->GetKind(), bfPixmapType(4));
}

TEST(BfPixmap, RotateToTurnsPixelsAndTiles) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(1000, 700);
    FillWithPositions(*pixmap);
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(256, 256), *pixmap->GetTileArray(), 0), 0);
    (*pixmap->GetTileArray())[5]->SetRendered();

    // RotateTo takes the orientation to reach, not a number of turns to add, so the pixels are
    // turned by the difference from the current rotation.
    pixmap->RotateTo(1);
    EXPECT_EQ(pixmap->GetRotation(), 1);
    ASSERT_EQ(pixmap->GetWidth(), 700);
    ASSERT_EQ(pixmap->GetHeight(), 1000);
    // A quarter turn anticlockwise: source (x, y) lands at (y, W - 1 - x).
    EXPECT_EQ(WordAt(*pixmap, 0, 999), 0u);
    EXPECT_EQ(WordAt(*pixmap, 3, 999 - 7), uint32_t(3 << 16 | 7));
    // Tiles keep their index while their rectangles move, so the mark on tile 5 still belongs to
    // the same part of the picture and nothing has to be drawn again.
    EXPECT_EQ((*pixmap->GetTileArray())[0]->GetRect(), Rect(0, 744, 256, 1000));
    EXPECT_TRUE((*pixmap->GetTileArray())[5]->IsRendered());

    // One below the current rotation turns a quarter clockwise, back home.
    pixmap->RotateTo(0);
    EXPECT_EQ(pixmap->GetRotation(), 0);
    ASSERT_EQ(pixmap->GetWidth(), 1000);
    EXPECT_EQ(WordAt(*pixmap, 7, 3), uint32_t(3 << 16 | 7));
    EXPECT_EQ((*pixmap->GetTileArray())[0]->GetRect(), Rect(0, 0, 256, 256));

    pixmap->RotateTo(2);
    // A half turn sends (7, 3) to (999 - 7, 699 - 3) = (992, 696).
    EXPECT_EQ(WordAt(*pixmap, 999 - 7, 699 - 3), uint32_t(3 << 16 | 7));
    EXPECT_EQ((*pixmap->GetTileArray())[0]->GetRect(), Rect(744, 444, 1000, 700));

    // An unchanged pointer shows that no new pixel map was made, so a call for the present
    // orientation costs no copy.
    XpPixmapBase* before = pixmap->GetPixmapBase();
    pixmap->RotateTo(2);  // already there
    EXPECT_EQ(pixmap->GetPixmapBase(), before);
    pixmap->RotateTo(-2);  // the same orientation modulo four
    EXPECT_EQ(pixmap->GetPixmapBase(), before);
}

TEST(BfPixmap, RotateToWithoutPixelsChangesNothing) {
    BfPixmapCache pixmap(bfPixmapTypeDisplay);
    pixmap.RotateTo(1);
    // The rotation number must not run ahead of the pixels: with nothing to turn it stays at 0.
    EXPECT_EQ(pixmap.GetRotation(), 0);
    EXPECT_EQ(pixmap.GetPixmapBase(), nullptr);
}

TEST(BfPixmap, RotateByAngleKeepsSizeAndTiles) {
    XpSharedPtr<BfPixmap> pixmap = MakeCache(16, 12);
    std::memset(pixmap->GetPixmapBase()->GetData(), 200, pixmap->GetPixmapBase()->GetDataSize());
    ASSERT_EQ(BfCreateTiles(pixmap, XpSizeTemplate<long>(8, 8), *pixmap->GetTileArray(), 0), 0);
    auto* cache = dynamic_cast<BfPixmapCache*>(pixmap.get());
    // Unlike RotateTo, this keeps the frame at 16 x 12 instead of fitting it to the turned
    // picture, so the four 8 x 8 tiles remain valid.
    ASSERT_EQ(cache->RotateByAngle(10.0), 0);
    EXPECT_EQ(pixmap->GetWidth(), 16);
    EXPECT_EQ(pixmap->GetHeight(), 12);
    EXPECT_EQ(pixmap->GetTileArray()->size(), 4u);
    // A flat picture stays flat: no dark corners.
    EXPECT_EQ(pixmap->GetPixmapBase()->GetData()[0], 200);
}

}  // namespace
