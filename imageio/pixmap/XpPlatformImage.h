#pragma once
// Pixel maps made from pictures outside the pixel-map world: the program's
// own PNG resources, and 8-bit RGBA pixels handed over by the user interface
// (a copy of what a view shows).

#include <cstdint>

#include "imageio/pixmap/XpPixmap.h"

// A new straight-alpha RGBA pixel map of the resource `name` (a PNG file found
// through XpGetResourcePath; ".png" is added to a name without extension),
// owned by the caller. Null when there is no such resource, it is not a
// readable PNG, or the pixel map cannot be created.
XpPixmapRGBA8NonPremultiplied* XpLoadNamedImagePixmap(const char* name);

// A new display RGBA pixel map holding a copy of width x height 8-bit RGBA
// pixels whose rows start bytesPerRow apart, owned by the caller. Null for a
// missing buffer, a size that is not positive, rows shorter than width x 4,
// or when the pixel map cannot be created.
XpPixmapRGBA8* XpCreatePixmapFromCGImage(const uint8_t* pixels, long width, long height,
                                         long bytesPerRow);
