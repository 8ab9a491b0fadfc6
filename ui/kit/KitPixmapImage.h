#pragma once
// A framework pixel map as a Qt image, for windows that draw what the
// framework computed (histograms, previews). The pixels are copied, so the
// image outlives the pixel map and any lock that guarded it.

#include <QtGui/QImage>

class XpPixmapBase;

// 8-bit RGB and RGBA pixel maps (alpha premultiplied or not, as the pixel map
// says); a null image for an empty pixel map or any other layout.
QImage KitImageFromPixmap(const XpPixmapBase& pixmap);
// The same picture in the format the screen draws from (32-bit RGB for an
// RGB pixel map), made in one pass: a QPixmap made from it takes its pixels
// as they are, where one made from the 24-bit image converts them again.
QImage KitScreenImageFromPixmap(const XpPixmapBase& pixmap);
