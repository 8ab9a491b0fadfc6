/*
 * Both conversions ask one helper whether the pixel map has a layout they can read, then fill a
 * new QImage row by row. The screen variant expands three-byte pixels to 32 bits itself and leaves
 * everything else, rejected layouts included, to the plain copy.
 */
#include "ui/kit/KitPixmapImage.h"

#include <cstring>

#include "imageio/pixmap/XpPixmap.h"

namespace {

// The plane of an 8-bit RGB or RGBA pixel map and its format; null for any
// other layout.
const XpPlaneBase* RgbPlane(const XpPixmapBase& pixmap, QImage::Format* format)
{
    const XpPlaneBase* plane = pixmap.GetPlaneCount() == 1 ? pixmap.GetPlane(0) : nullptr;
    if (!plane || !plane->data || plane->GetBitsPerSample() != 8) return nullptr;
    const int mask = plane->GetChannelMask();
    const int rgb = kXpChannelRed | kXpChannelGreen | kXpChannelBlue;
    if ((mask & rgb) != rgb) return nullptr;
    switch (plane->GetSamplesPerPixel()) {
    case 3: *format = QImage::Format_RGB888; break;
    case 4:
        *format = pixmap.IsAlphaPremultiplied() ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
        break;
    default: return nullptr;
    }
    const long width = plane->width;
    const long height = plane->height;
    // The row copies rely on this: a row must hold all its samples, so 100 RGB pixels need a
    // rowBytes of at least 300.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        plane->rowBytes < width * long(plane->GetSamplesPerPixel()))
        return nullptr;
    return plane;
}

}  // namespace

QImage KitImageFromPixmap(const XpPixmapBase& pixmap)
{
    QImage::Format format;
    const XpPlaneBase* plane = RgbPlane(pixmap, &format);
    if (!plane) return QImage();
    const size_t rowBytes = size_t(plane->width) * size_t(plane->GetSamplesPerPixel());
    QImage image(int(plane->width), int(plane->height), format);
    if (image.isNull()) return image;
    // Row by row, since the strides can differ: QImage pads each scan line to a multiple of four
    // bytes, so 5 RGB pixels fill 15 bytes of a 16-byte line.
    for (long y = 0; y < plane->height; ++y)
        std::memcpy(image.scanLine(int(y)), plane->data + size_t(y) * size_t(plane->rowBytes), rowBytes);
    return image;
}

QImage KitScreenImageFromPixmap(const XpPixmapBase& pixmap)
{
    QImage::Format format;
    const XpPlaneBase* plane = RgbPlane(pixmap, &format);
    // The plane is tested first because a null one can leave format unset.
    if (!plane || format != QImage::Format_RGB888) return KitImageFromPixmap(pixmap);
    QImage image(int(plane->width), int(plane->height), QImage::Format_RGB32);
    if (image.isNull()) return image;
    for (long y = 0; y < plane->height; ++y) {
        const uint8_t* from = plane->data + size_t(y) * size_t(plane->rowBytes);
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (long x = 0; x < plane->width; ++x, from += 3) to[x] = qRgb(from[0], from[1], from[2]);
    }
    return image;
}
