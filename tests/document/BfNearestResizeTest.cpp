/*
 * Checks nearest-neighbour resizing, plain, turned and masked, against closed formulas. Each
 * source pixel carries its own coordinates, so a destination pixel tells exactly which source
 * pixel it was taken from. The expected index is the floor of position * source size / destination
 * size on each axis, and the turned variants mirror that index. Destinations are prefilled where a
 * test must tell written pixels from those left alone.
 */
#include "document/document/BfNearestResize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each source pixel's word is its position: y << 16 | x.
void Positions(XpPixmapRGBA8& p, long w, long h) {
    // Sixteen bits are kept for each coordinate, so sizes must stay below 65536 for the words to
    // be unique.
    ASSERT_EQ(p.Create(w, h), 0);
    auto* words = reinterpret_cast<uint32_t*>(p.GetData());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) words[y * w + x] = uint32_t(y << 16 | x);
}

uint32_t At(const XpPixmapBase& p, long x, long y) {
    return reinterpret_cast<const uint32_t*>(p.GetData())[y * p.GetWidth() + x];
}

uint32_t Pos(long x, long y) {
    return uint32_t(y << 16 | x);
}

TEST(BfNearestResize, RowSteppingMatchesTheFloorFormula) {
    struct Case {
        long from, to;
        std::vector<long> expected;
    };
    // Expected entry k is k * from / to, rounded down. For 8 to 3 that is 0, 8 / 3 = 2 and 16 / 3
    // = 5.
    const Case cases[] = {{4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
                          {3, 2, {0, 1}},
                          {8, 3, {0, 2, 5}},
                          {5, 5, {0, 1, 2, 3, 4}}};
    for (const Case& c : cases) {
        // The row starts as all ones, a value no source pixel has, so a pixel that is skipped
        // shows up as a mismatch.
        std::vector<uint32_t> source(size_t(c.from)), row(size_t(c.to), 0xFFFFFFFFu);
        for (long i = 0; i < c.from; ++i) source[size_t(i)] = uint32_t(i);
        BfResizeRowNearest(nullptr, 0, row.data(), row.data(), source.data(), c.from, c.to, false);
        for (long k = 0; k < c.to; ++k)
            EXPECT_EQ(row[size_t(k)], uint32_t(c.expected[size_t(k)])) << c.from << "->" << c.to;
    }
}

TEST(BfNearestResize, PlainAndTurnedAgreeWithTheirFormulas) {
    // The cases cover enlarging, shrinking, equal sizes and uneven factors, where rounding errors
    // in the stepping would show.
    const long sizes[][4] = {{7, 5, 16, 11}, {16, 11, 7, 5}, {3, 9, 3, 9}, {10, 4, 25, 13}};
    for (const auto& s : sizes) {
        const long sw = s[0], sh = s[1], dw = s[2], dh = s[3];
        XpPixmapRGBA8 source;
        Positions(source, sw, sh);
        // The flag may change how repeated rows are produced but never the result, so both
        // settings are held to the same formula.
        for (bool repeat : {false, true}) {
            XpPixmapRGBA8 d;
            ASSERT_EQ(d.Create(dw, dh), 0);
            BfResizePixmapNearest(&d, &source, repeat);
            for (long y = 0; y < dh; ++y)
                for (long x = 0; x < dw; ++x) ASSERT_EQ(At(d, x, y), Pos(x * sw / dw, y * sh / dh));
        }
        // Turned variants: the destination is dw x dh over a source turned a quarter.
        XpPixmapRGBA8 right, left, half;
        ASSERT_EQ(right.Create(dw, dh), 0);
        ASSERT_EQ(left.Create(dw, dh), 0);
        ASSERT_EQ(half.Create(dw, dh), 0);
        // Turn 3 is a quarter clockwise, 1 a quarter anticlockwise and 2 a half turn. For a 7 x 5
        // source, destination (0, 0) therefore reads source (0, 4), (6, 0) and (6, 4) in that
        // order.
        BfResizePixmapNearestRotated(&right, &source, 3, false);
        BfResizePixmapNearestRotated(&left, &source, 1, false);
        BfResizePixmapNearestRotated(&half, &source, 2, false);
        for (long y = 0; y < dh; ++y)
            for (long x = 0; x < dw; ++x) {
                // The index is rounded down first and mirrored afterwards; the order matters. From
                // 7 to 16 pixels, x = 2 gives 6 - 14 / 16 = 6, while mirroring x first would give
                // 13 * 7 / 16 = 5.
                ASSERT_EQ(At(right, x, y), Pos(y * sw / dh, sh - 1 - x * sh / dw));
                ASSERT_EQ(At(left, x, y), Pos(sw - 1 - y * sw / dh, x * sh / dw));
                ASSERT_EQ(At(half, x, y), Pos(sw - 1 - x * sw / dw, sh - 1 - y * sh / dh));
            }
    }
}

TEST(BfNearestResize, QuarterTurnsOfATwoPixelRow) {
    XpPixmapRGBA8 source;
    Positions(source, 2, 1);
    XpPixmapRGBA8 d;
    ASSERT_EQ(d.Create(1, 2), 0);
    // Turned clockwise, the left pixel of the row ends up on top; turned anticlockwise, the right
    // one does. The second call reuses the destination and must overwrite both pixels.
    BfResizePixmapNearestRight90(&d, &source);
    EXPECT_EQ(At(d, 0, 0), Pos(0, 0));
    EXPECT_EQ(At(d, 0, 1), Pos(1, 0));
    BfResizePixmapNearestLeft90(&d, &source);
    EXPECT_EQ(At(d, 0, 0), Pos(1, 0));
    EXPECT_EQ(At(d, 0, 1), Pos(0, 0));
}

TEST(BfNearestResize, MaskedEnlargementKeepsFilledPixels) {
    const long sw = 4, sh = 3, dw = 12, dh = 9;
    XpPixmapRGBA8 source;
    Positions(source, sw, sh);
    XpPixmapRGBA8 d;
    ASSERT_EQ(d.Create(dw, dh), 0);
    const uint32_t kTile = 0xABCDEF01u;
    // The map has 108 - 5 = 103 entries. Pixels past its end have no entry and count as not
    // filled, so they must be written without reading beyond the map.
    std::vector<uint8_t> filled(size_t(dw * dh - 5), 0);  // the last five pixels lie beyond the map
    auto* words = reinterpret_cast<uint32_t*>(d.GetData());
    for (long i = 0; i < dw * dh; ++i) words[i] = kTile;
    // A block of "tile" pixels, including ones on rows that repeat the row above.
    for (long y = 0; y < dh; ++y)
        for (long x = 0; x < dw; ++x)
            if ((x >= 2 && x < 7 && y < 5) || (y == dh - 1 && x >= dw - 5)) {
                // On the last row x = 7 is index 8 * 12 + 7 = 103, the first one past the map, so
                // the bounds check keeps these five pixels from being marked.
                if (size_t(y * dw + x) < filled.size()) filled[size_t(y * dw + x)] = 1;
            }

    BfResizePixmapNearestMasked(filled.data(), int64_t(filled.size()), &d, &source, true);
    for (long y = 0; y < dh; ++y)
        for (long x = 0; x < dw; ++x) {
            const size_t i = size_t(y * dw + x);
            // Filled pixels must keep the tile colour even on rows 1, 2 and 4, which show the same
            // source row as the row above; copying that row whole would destroy them.
            if (i < filled.size() && filled[i] == 1)
                ASSERT_EQ(At(d, x, y), kTile) << x << "," << y;
            else
                ASSERT_EQ(At(d, x, y), Pos(x * sw / dw, y * sh / dh))
                    << x << "," << y;  // the plain enlargement
        }

    // Without honouring the map everything is the enlargement.
    BfResizePixmapNearestMasked(filled.data(), int64_t(filled.size()), &d, &source, false);
    // Pixel (3, 0) is marked as filled, so finding source column 3 * 4 / 12 = 1 here proves that
    // the map was ignored.
    EXPECT_EQ(At(d, 3, 0), Pos(1, 0));
}

TEST(BfNearestResize, EmptyPixelMapsAreLeftAlone) {
    XpPixmapRGBA8 source;
    Positions(source, 4, 4);
    XpPixmapRGBA8 empty;
    BfResizePixmapNearest(&empty, &source, false);
    BfResizePixmapNearestMasked(nullptr, 0, &empty, &source, true);
    EXPECT_EQ(empty.GetData(), nullptr);
    XpPixmapRGBA8 d;
    ASSERT_EQ(d.Create(2, 2), 0);
    // The pattern shows whether a refused call has written anything: the destination must keep its
    // old pixels instead of being cleared.
    std::memset(d.GetData(), 0x5A, d.GetDataSize());
    BfResizePixmapNearest(&d, &empty, false);
    EXPECT_EQ(At(d, 1, 1), 0x5A5A5A5Au);
    // A 3-byte pixel map is not a display pixel map.
    XpPixmapRGB8 rgb;
    ASSERT_EQ(rgb.Create(2, 2), 0);
    BfResizePixmapNearest(&d, &rgb, false);
    EXPECT_EQ(At(d, 1, 1), 0x5A5A5A5Au);
}

}  // namespace
