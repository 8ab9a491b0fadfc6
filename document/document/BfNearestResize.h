#pragma once
// Fast nearest-neighbour resizes of 32-bit pixel maps (display RGBA): plain,
// with a quarter or half turn, and a masked form that leaves alone the pixels
// a document's filled-pixel map marks. The destination has its final size
// before the call and is filled whole. Positions step with integer
// arithmetic only: destination k of n takes source floor(k x m / n). A
// destination row that selects the same source row as the one before
// repeats that row instead of sampling again.
//
// Both pixel maps must hold 4-byte pixels with packed rows; anything else, or
// an empty pixel map, is left alone.

#include <cstdint>

#include "imageio/pixmap/XpPixmap.h"

class BfDocument;

void BfResizePixmapNearest(XpPixmapBase* destination, const XpPixmapBase* source, bool repeat);
// rotation 1 a quarter turn anticlockwise, 2 a half turn, 3 clockwise, any
// other value none.
void BfResizePixmapNearestRotated(XpPixmapBase* destination, const XpPixmapBase* source,
                                  int32_t rotation, bool repeat);
void BfResizePixmapNearestLeft90(XpPixmapBase* destination, const XpPixmapBase* source);
void BfResizePixmapNearest180(XpPixmapBase* destination, const XpPixmapBase* source);
void BfResizePixmapNearestRight90(XpPixmapBase* destination, const XpPixmapBase* source);

// With honour set, a destination pixel whose index (from the first pixel of
// the destination) lies below filledLength and whose filled byte is 1 keeps
// its value.
void BfResizePixmapNearestMasked(const uint8_t* filled, int64_t filledLength,
                                 XpPixmapBase* destination, const XpPixmapBase* source,
                                 bool honour);
// The same with the document's filled-pixel map, under its buffer lock.
void BfResizePixmapNearestMasked(BfDocument* document, XpPixmapBase* destination,
                                 const XpPixmapBase* source, bool honour);
// One row: sourceWidth pixels of sourceRow onto destinationWidth pixels of
// destinationRow, which starts at destinationStart's pixel index
// (destinationRow - destinationStart) / 4 for the mask.
void BfResizeRowNearest(const uint8_t* filled, int64_t filledLength,
                        const uint32_t* destinationStart, uint32_t* destinationRow,
                        const uint32_t* sourceRow, long sourceWidth, long destinationWidth,
                        bool honour);
