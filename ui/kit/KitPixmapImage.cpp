#include "ui/kit/KitPixmapImage.h"

#include <cstring>

#include "imageio/pixmap/XpPixmap.h"

QImage KitImageFromPixmap(const XpPixmapBase& pixmap)
{
    const XpPlaneBase* plane = pixmap.GetPlaneCount() == 1 ? pixmap.GetPlane(0) : nullptr;
    if (!plane || !plane->data || plane->GetBitsPerSample() != 8) return QImage();
    const int mask = plane->GetChannelMask();
    const int rgb = kXpChannelRed | kXpChannelGreen | kXpChannelBlue;
    if ((mask & rgb) != rgb) return QImage();
    QImage::Format format;
    switch (plane->GetSamplesPerPixel()) {
    case 3: format = QImage::Format_RGB888; break;
    case 4:
        format = pixmap.IsAlphaPremultiplied() ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
        break;
    default: return QImage();
    }
    const long width = plane->width;
    const long height = plane->height;
    const size_t rowBytes = size_t(width) * size_t(plane->GetSamplesPerPixel());
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || plane->rowBytes < long(rowBytes))
        return QImage();
    QImage image(int(width), int(height), format);
    if (image.isNull()) return image;
    for (long y = 0; y < height; ++y)
        std::memcpy(image.scanLine(int(y)), plane->data + size_t(y) * size_t(plane->rowBytes), rowBytes);
    return image;
}
