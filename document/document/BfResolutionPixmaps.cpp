/*
 * Looks up an image's stored pixel maps and checks that a requested kind exists at each of three
 * resolutions. The check skips resolutions without original pixels, tiles an original that has no
 * tiles yet, and then asks the lookup for the requested kind. Tiles go into the original's own
 * array and, once made, are left as they are by later calls.
 */
#include "document/document/BfResolutionPixmaps.h"

#include "document/document/BfDocument.h"

XpSharedPtr<BfPixmap> BfGetResolutionPixmap(const XpSharedPtr<BfDocument>& document,
                                            bfPixmapType type, int imageIndex,
                                            bfImageResolution resolution,
                                            const XpSharedPtr<BfPixmap>&, long, long, BfTileArray*,
                                            int32_t) {
    if (!document) return XpSharedPtr<BfPixmap>();
    BfImage* image = document->GetImage(imageIndex);
    return image ? image->GetPixmap(type, resolution) : XpSharedPtr<BfPixmap>();
}

bool BfBuildResolutionPixmaps(const XpSharedPtr<BfDocument>& document, bfPixmapType type,
                              int imageIndex, bool unrotated) {
    if (!document) return false;
    BfImage* image = document->GetImage(imageIndex);
    if (!image) return false;
    bool ready = true;
    for (int r = 0; r <= 2; ++r) {
        const auto resolution = bfImageResolution(r);
        const XpSharedPtr<BfPixmap> original = image->GetOriginalPixmap(resolution);
        if (!original || !original->GetPixmapBase()) continue;
        const long width = original->GetWidth(), height = original->GetHeight();
        BfTileArray* tiles = original->GetTileArray();
        if (tiles->empty()) {
            // Resolution 0 is one tile of the whole pixel map.
            const XpSizeTemplate<long> tileSize =
                resolution == bfImageResolution0 ? XpSizeTemplate<long>(width, height)
                                                 : *document->GetImageInformation()->GetTileSize();
            // BfCreateTiles returns 0 on success, and the marks are set just then: the pixels
            // already exist and need no rendering.
            if (BfCreateTiles(original, tileSize, *tiles, image->GetBorder(resolution)) == 0)
                tiles->SetAllRendered();
        }
        const int32_t rotation = unrotated ? 0 : document->GetImageInformation()->GetRotation();
        // A missing kind clears ready but the loop goes on, so the remaining resolutions still get
        // their tiles.
        if (!BfGetResolutionPixmap(document, type, imageIndex, resolution, original, width, height,
                                   tiles, rotation))
            ready = false;
    }
    return ready;
}
