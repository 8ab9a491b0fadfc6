/*
 * Makes new pixel maps from a PNG resource, through libpng's simplified read calls, or from a
 * caller's RGBA buffer. Both functions build the map under a unique_ptr, so that a failure on the
 * way frees it, and release it to the caller only once its pixels are filled. Both write rows of
 * exactly width x 4 bytes, one right after the other.
 */
#include "imageio/pixmap/XpPlatformImage.h"

#include <png.h>

#include <cstring>
#include <memory>

#include "platform/files/XpPath.h"
#include "platform/strings/XpString.h"

XpPixmapRGBA8NonPremultiplied* XpLoadNamedImagePixmap(const char* name)
{
    if (!name || !*name)
        return nullptr;
    XpStringT<char> file(name);
    if (XpGetFileExtension(file).IsEmpty())
        file = file + ".png";
    const XpStringT<char> path = XpGetResourcePath(file);
    if (path.IsEmpty())
        return nullptr;

    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.GetBuffer()))
        return nullptr;
    // Every PNG layout (grey, palette, 16-bit, with or without alpha) comes
    // out as 8-bit RGBA with straight alpha.
    image.format = PNG_FORMAT_RGBA;
    auto pixmap = std::make_unique<XpPixmapRGBA8NonPremultiplied>();
    if (pixmap->Create(long(image.width), long(image.height)) != kXpPixmapOk) {
        // The begin call left libpng's read state allocated, so leaving here must free it.
        png_image_free(&image);
        return nullptr;
    }
    const png_int_32 rowStride = png_int_32(image.width) * 4;
    if (!png_image_finish_read(&image, nullptr, pixmap->GetData(), rowStride, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return pixmap.release();
}

XpPixmapRGBA8* XpCreatePixmapFromCGImage(const uint8_t* pixels, long width, long height,
                                         long bytesPerRow)
{
    // Dividing the stride avoids a product that could overflow: 4003 / 4 is 1000, so a width of
    // 1001 is refused.
    if (!pixels || width < 1 || height < 1 || bytesPerRow / 4 < width)
        return nullptr;
    auto pixmap = std::make_unique<XpPixmapRGBA8>();
    if (pixmap->Create(width, height) != kXpPixmapOk)
        return nullptr;
    const size_t row = size_t(width) * 4;
    for (long y = 0; y < height; ++y)
        std::memcpy(pixmap->GetData() + size_t(y) * row, pixels + size_t(y) * size_t(bytesPerRow),
                    row);
    return pixmap.release();
}
