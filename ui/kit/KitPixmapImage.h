#pragma once
// A framework pixel map as a Qt image, for windows that draw what the
// framework computed (histograms, previews). The pixels are copied, so the
// image outlives the pixel map and any lock that guarded it.

#include <QtGui/QImage>

class XpPixmapBase;

// 8-bit RGB and RGBA pixel maps (alpha premultiplied or not, as the pixel map
// says); a null image for an empty pixel map or any other layout.
QImage KitImageFromPixmap(const XpPixmapBase& pixmap);
