/*
 * Builds, copies and turns the tile grid of a pixel map. BfCreateTiles and BfCopyTiles make fresh
 * BfTile objects bound to the given owner, while BfRotateTiles edits rectangles in place. Copying
 * a BfTileArray directly shares its tiles, so a later mark or turn shows in both arrays.
 */
#include "document/pixmap/BfTile.h"

#include "document/pixmap/BfPixmap.h"
#include "framework/strings/BfStringsManager.h"

BfTile::BfTile(const XpSharedPtr<BfPixmap>& pixmap, const XpRectTemplate<long>& rect)
    : m_pixmap(pixmap), m_rect(rect) {}

void BfTileArray::ClearRendered() {
    for (const XpSharedPtr<BfTile>& tile : *this) tile->ClearRendered();
}

void BfTileArray::SetAllRendered() {
    for (const XpSharedPtr<BfTile>& tile : *this) tile->SetRendered();
}

bool BfTileArray::IsAllRendered() const {
    for (const XpSharedPtr<BfTile>& tile : *this)
        if (!tile->IsRendered()) return false;
    return true;
}

void BfTileArray::RemoveAllFromBack() {
    while (!empty()) pop_back();
}

int BfCreateTiles(const XpSharedPtr<BfPixmap>& owner, const XpSizeTemplate<long>& tileSize,
                  BfTileArray& tiles, long margin) {
    if (!owner || !owner->GetPixmapBase())
        return kBfErrorNoReader;  // the framework's "nothing to work on" code
    const long tw = tileSize.cx, th = tileSize.cy;
    if (tw < 1 || th < 1) return kBfErrorGeneric;
    // Emptied only after both checks, so either error leaves the old tiles in place.
    tiles.RemoveAllFromBack();
    const long w = owner->GetWidth(), h = owner->GetHeight();
    // Rounds up so a partial cell gets its own column: width 1000 at 256 gives 1255 / 256 = 4.
    const long columns = (w + tw - 1) / tw;
    const long rows = (h + th - 1) / th;
    const XpRectTemplate<long> clip(margin, margin, w - margin, h - margin);
    tiles.reserve(size_t(columns > 0 ? columns : 0) * size_t(rows > 0 ? rows : 0));
    for (long r = 0; r < rows; ++r) {
        for (long c = 0; c < columns; ++c) {
            const XpRectTemplate<long> cell(c * tw, r * th, (c + 1) * tw, (r + 1) * th);
            XpRectTemplate<long> rect;
            // With margin 2 and width 1000, the last of four columns shrinks from 768..1024 to
            // 768..998.
            rect.Intersect(cell, clip);
            tiles.push_back(XpSharedPtr<BfTile>(new BfTile(owner, rect)));
        }
    }
    return 0;
}

void BfCopyTiles(const XpSharedPtr<BfPixmap>& owner, const BfTileArray& from, BfTileArray& to) {
    if (&from == &to) {
        // Copying an array onto itself rebinds its tiles; read the source first.
        const BfTileArray source = from;
        // The copy keeps the old tiles alive while to is emptied; as a separate object it also
        // ends the recursion.
        BfCopyTiles(owner, source, to);
        return;
    }
    to.RemoveAllFromBack();
    to.reserve(from.size());
    for (const XpSharedPtr<BfTile>& tile : from)
        to.push_back(XpSharedPtr<BfTile>(new BfTile(owner, tile->GetRect())));
}

void BfRotateTiles(BfTileArray& tiles, long width, long height, long turns) {
    if (turns == 0) return;
    // The mask also folds negative turns: -1 becomes 3.
    for (const XpSharedPtr<BfTile>& tile : tiles)
        tile->GetRect().RotateRect(int(turns & 3), width, height);
}
