#pragma once
// Makes sure a document image has the pixel maps a display request needs:
// every original pixel map gets its tiles (already rendered, since its
// pixels are there), and the requested kind must exist wherever the image
// has pixels. The caller holds the document's write lock.

#include <cstdint>

#include "document/pixmap/BfPixmap.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;

// True when each of resolutions 0, 1 and 2 of image `imageIndex` is ready: it
// has no original pixel map, or it has a pixel map of the kind.
bool BfBuildResolutionPixmaps(const XpSharedPtr<BfDocument>& document, bfPixmapType type,
                              int imageIndex, bool unrotated);

// The image's stored pixel map of the kind at the resolution, or empty. The
// original, its size, tiles and the rotation are what a derived pixel map
// would be made from; none is made, since the display kind is the original.
XpSharedPtr<BfPixmap> BfGetResolutionPixmap(const XpSharedPtr<BfDocument>& document,
                                            bfPixmapType type, int imageIndex,
                                            bfImageResolution resolution,
                                            const XpSharedPtr<BfPixmap>& original, long width,
                                            long height, BfTileArray* tiles, int32_t rotation);
