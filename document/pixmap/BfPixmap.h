#pragma once
// Document pixel maps: one resolution of an image with its tiles, the
// rotation its pixels stand in, the colour code they were made for and the
// pixel map it was derived from. No locks: the document serialises writers.

#include <cstdint>

#include "document/pixmap/BfTile.h"
#include "framework/core/BfObject.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/sync/XpSharedPtr.h"

// Pixel map kinds a document keeps per resolution.
enum bfPixmapType : int32_t {
    bfPixmapTypeRGB8 = 1,     // 8-bit RGB (whole-image renders)
    bfPixmapTypeRGB16 = 2,    // 16-bit RGB (whole-image renders)
    bfPixmapTypeYCbCr8 = 5,   // 8-bit YCbCr (whole-image renders for JPEG)
    bfPixmapTypeDisplay = 6,  // 8-bit RGBA, what every view draws
};

// Resolutions of an image: 2 full size; 1 and 0 reduced.
enum bfImageResolution : int32_t {
    bfImageResolution0 = 0,
    bfImageResolution1 = 1,
    bfImageResolutionFull = 2,
};

class BfPixmap : public BfObject {
public:
    BfPixmap() = default;
    ~BfPixmap() override;
    BfPixmap(const BfPixmap&) = delete;
    BfPixmap& operator=(const BfPixmap&) = delete;

    virtual bfPixmapType GetKind() const = 0;
    // A new pixmap of the same kind holding a copy; empty when it cannot be made.
    virtual XpSharedPtr<BfPixmap> Clone() = 0;
    // Turns the pixels into the given rotation (quarter turns anticlockwise).
    virtual void RotateTo(int32_t rotation) { (void)rotation; }
    // Replaces the pixel map by a new one of width x height. 0, or the pixel
    // map's error (the pixmap is then left without one).
    virtual int32_t Create(long width, long height);
    // Stores a new, empty pixel map of the subclass's format. 0 or an error.
    virtual int32_t AllocatePixmapBase() = 0;
    // Gives target a copy of the pixels, the tile rectangles (not rendered),
    // source, resolution, rotation and colour code; target keeps its kind.
    // The target, or an empty pointer when its pixel map cannot be created.
    virtual XpSharedPtr<BfPixmap> CopyTo(const XpSharedPtr<BfPixmap>& target);

    // Only for pixmaps whose pixel map exists.
    long GetWidth() const { return m_pixmap->GetWidth(); }
    long GetHeight() const { return m_pixmap->GetHeight(); }
    XpPixmapBase* GetPixmapBase() const { return m_pixmap; }
    BfTileArray* GetTileArray() { return &m_tiles; }
    const BfTileArray* GetTileArray() const { return &m_tiles; }

    bfImageResolution GetResolution() const { return m_resolution; }
    void SetResolution(bfImageResolution resolution) { m_resolution = resolution; }
    // Only records the number; neither pixels nor tiles move.
    int32_t GetRotation() const { return m_rotation; }
    void SetRotation(int32_t rotation) { m_rotation = rotation; }
    int32_t GetColorCode() const { return m_colorCode; }
    void SetColorCode(int32_t code) { m_colorCode = code; }

    XpSharedPtr<BfPixmap> GetSource() const { return m_source; }
    void SetSource(const XpSharedPtr<BfPixmap>& source) { m_source = source; }
    // True when the pixmap was not derived from another one.
    bool IsOriginal() const { return !m_source; }

    // Turns the tiles into the new rotation, measured in the current pixel
    // map's size, then takes rotated (owned) in place of the pixel map.
    void ReplacePixmapBase(int32_t rotation, XpPixmapBase* rotated);

protected:
    void SetPixmapBase(XpPixmapBase* pixmap) { m_pixmap = pixmap; }
    void DeletePixmapBase();

private:
    XpPixmapBase* m_pixmap = nullptr;
    BfTileArray m_tiles;
    bfImageResolution m_resolution = bfImageResolutionFull;
    XpSharedPtr<BfPixmap> m_source;
    int32_t m_rotation = 0;
    int32_t m_colorCode = 1;
    bool m_borrowed = false;  // a pixel map we do not own; never set today
};

// The display pixmap: always 8-bit RGBA (premultiplied-alpha buffer, every
// pixel opaque), turnable by quarter turns and by any angle.
class BfPixmapCache : public BfPixmap {
public:
    explicit BfPixmapCache(bfPixmapType kind) : m_kind(kind) {}

    bfPixmapType GetKind() const override { return m_kind; }
    XpSharedPtr<BfPixmap> Clone() override;
    // turns = (rotation - current) & 3; keeps everything when the turned copy
    // cannot be made.
    void RotateTo(int32_t rotation) override;
    int32_t AllocatePixmapBase() override;
    // Turns the pixels in place; size and tiles stay. 0 or the pixel map's error.
    int32_t RotateByAngle(double degrees);

private:
    bfPixmapType m_kind;
};
