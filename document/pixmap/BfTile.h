#pragma once
// Tiles split a document pixel map into rectangles that carry a rendered mark.
// They follow the pixel map through quarter turns. Nothing here locks: the
// owners of the pixel maps serialise changes.

#include <cstdint>
#include <vector>

#include "framework/core/BfObject.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BfPixmap;

// One rectangle of a pixel map (right and bottom exclusive). The tile holds
// only a weak pointer, so tiles never keep their pixel map alive.
class BfTile : public BfObject {
public:
    BfTile(const XpSharedPtr<BfPixmap>& pixmap, const XpRectTemplate<long>& rect);
    ~BfTile() override = default;

    XpRectTemplate<long>& GetRect() { return m_rect; }
    const XpRectTemplate<long>& GetRect() const { return m_rect; }
    void SetRect(const XpRectTemplate<long>& rect) { m_rect = rect; }

    void SetRendered() { m_rendered = true; }
    void ClearRendered() { m_rendered = false; }
    bool IsRendered() const { return m_rendered; }

    // The owning pixel map, or an empty pointer once it is gone.
    XpSharedPtr<BfPixmap> GetPixmap() const { return m_pixmap.lock(); }

private:
    XpWeakPtr<BfPixmap> m_pixmap;
    XpRectTemplate<long> m_rect;
    bool m_rendered = false;
};

// The tiles of one pixel map in the order they were built.
class BfTileArray : public std::vector<XpSharedPtr<BfTile>> {
public:
    BfTileArray() = default;
    virtual ~BfTileArray() = default;
    BfTileArray(const BfTileArray&) = default;
    BfTileArray& operator=(const BfTileArray&) = default;

    void ClearRendered();
    void SetAllRendered();
    // True when every tile is rendered, and for an empty array.
    bool IsAllRendered() const;

    // Empties the array from the back.
    void RemoveAllFromBack();
};

// Splits the owner's pixel map into cells of tileSize, each intersected with
// the pixel map inset by margin (a cell wholly in the margin keeps the empty
// rectangle), row by row; columns x rows tiles, none rendered. 0; 0x8402 when
// the owner is empty or has no pixel map (the array is left alone); 0x8000
// for a tile size below 1 x 1.
int BfCreateTiles(const XpSharedPtr<BfPixmap>& owner, const XpSizeTemplate<long>& tileSize,
                  BfTileArray& tiles, long margin);

// to becomes new tiles for owner with the rectangles of from, none rendered.
void BfCopyTiles(const XpSharedPtr<BfPixmap>& owner, const BfTileArray& from, BfTileArray& to);

// Turns every tile rectangle by turns quarter turns anticlockwise in a
// width x height picture (the size before the turn); marks unchanged.
void BfRotateTiles(BfTileArray& tiles, long width, long height, long turns);
