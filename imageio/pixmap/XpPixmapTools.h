#pragma once
// Geometry of pixel maps: resampling, cropping, quarter turns and turning by
// any angle. Plain functions on the caller's thread; every sample (alpha
// included) is treated alike.
//
// Resampling works in two separable passes (horizontal, then vertical)
// through one intermediate pixel map; exact 2:1 and 3:1 reductions take box
// paths. Reductions average areas with integer weights; enlargements use a
// 4-tap cubic (weights scaled by 65536) with linear steps at the ends.

#include <cstdint>
#include <cstring>

#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"

namespace XpPixmapToolsDetail {

// The sample kernels, for T = unsigned char with 3 or 4 samples a pixel and
// T = unsigned short with 3. Buffers are rows of width x C samples without gaps.
template <class T, int C> struct Kernels {
    static void Box2(const T* source, long sourceWidth, T* destination, long width, long height);
    static void Box3(const T* source, long sourceWidth, T* destination, long width, long height);
    // Resamples sourceWidth x sourceHeight pixels to width x height in two
    // separable passes; 0 or kXpPixmapNoMemory.
    static int32_t Resize(const T* source, long sourceWidth, long sourceHeight, T* destination,
                          long width, long height);
    // Turns pixels (width x height) about their centre and enlarges them so
    // that no corner is left empty; reads from a copy of the pixels.
    static void Rotate(T* pixels, const T* copy, long width, long height, double degrees);
};

template <class K> using KernelsOf = Kernels<typename K::sample_type, K::kSamplesPerPixel>;

}  // namespace XpPixmapToolsDetail

namespace XpPixmapTools {

// Resamples source into destination, which is already created at the wanted
// size (same kind). 0; kXpPixmapBadArgument for a missing or empty source or
// an empty destination; kXpPixmapNoMemory when the intermediate pixel map
// cannot be had. Made for 16-bit RGB, 8-bit RGB (and YCbCr) and the RGBA kinds.
template <class K> int32_t ResizePixmapTo(K* destination, const K* source)
{
    using Kn = XpPixmapToolsDetail::KernelsOf<K>;
    using T = typename K::sample_type;
    if (!source || !source->GetData() || !destination)
        return kXpPixmapBadArgument;
    const long sw = source->GetWidth(), sh = source->GetHeight();
    const long dw = destination->GetWidth(), dh = destination->GetHeight();
    if (sw == dw && sh == dh) {
        std::memcpy(destination->GetData(), source->GetData(), destination->GetDataSize());
        return kXpPixmapOk;
    }
    if (dw < 1 || dh < 1)
        return kXpPixmapBadArgument;
    const T* s = reinterpret_cast<const T*>(source->GetData());
    T* d = reinterpret_cast<T*>(destination->GetData());
    if (sw == 2 * dw && sh == 2 * dh) {
        Kn::Box2(s, sw, d, dw, dh);
        return kXpPixmapOk;
    }
    if (sw == 3 * dw && sh == 3 * dh) {
        Kn::Box3(s, sw, d, dw, dh);
        return kXpPixmapOk;
    }
    return Kn::Resize(s, sw, sh, d, dw, dh);
}

// Resamples a pixel map in place to width x height. 0 (also when the size is
// already right); kXpPixmapBadArgument for an empty pixel map or target size;
// kXpPixmapNoMemory, the pixel map unchanged, when the new buffer cannot be had.
template <class K> int32_t ResizePixmap(K* pixmap, long width, long height)
{
    if (!pixmap || !pixmap->GetData())
        return kXpPixmapBadArgument;
    if (pixmap->GetWidth() == width && pixmap->GetHeight() == height)
        return kXpPixmapOk;
    if (width < 1 || height < 1)
        return kXpPixmapBadArgument;
    K result;
    int32_t status = result.Create(width, height);
    if (status == kXpPixmapOk)
        status = ResizePixmapTo(&result, pixmap);
    if (status == kXpPixmapOk)
        pixmap->SwapContents(result);
    return status;
}

// Keeps only the rectangle (right and bottom exclusive), in place. 0;
// kXpPixmapBadArgument, the pixel map unchanged, for an empty pixel map or a
// rectangle that is empty, inverted or reaches outside; kXpPixmapNoMemory, the
// pixel map unchanged, when the new buffer cannot be had.
template <class K> int32_t CropPixmap(K* pixmap, const XpRectTemplate<long>& rect)
{
    if (!pixmap || !pixmap->GetData())
        return kXpPixmapBadArgument;
    if (rect.left < 0 || rect.top < 0 || rect.right > pixmap->GetWidth() ||
        rect.bottom > pixmap->GetHeight() || rect.IsEmpty())
        return kXpPixmapBadArgument;
    K result;
    const int32_t status = result.Create(rect.Width(), rect.Height());
    if (status != kXpPixmapOk)
        return status;
    const size_t sourceRow = size_t(pixmap->GetWidth()) * K::kBytesPerPixel;
    const size_t row = size_t(rect.Width()) * K::kBytesPerPixel;
    const uint8_t* from = pixmap->GetData() + size_t(rect.top) * sourceRow +
                          size_t(rect.left) * K::kBytesPerPixel;
    uint8_t* to = result.GetData();
    for (long y = 0; y < rect.Height(); ++y, from += sourceRow, to += row)
        std::memcpy(to, from, row);
    pixmap->SwapContents(result);
    return kXpPixmapOk;
}

// Quarter-turn policies over a pixel map kind. Each maps a destination pixel
// to the source pixel it shows (source width w, height h).
template <class K> struct RotateLeft90 {  // a quarter turn anticlockwise
    using pixmap_type = K;
    static constexpr bool kSwapsSides = true;
    static void Source(long dx, long dy, long w, long, long* sx, long* sy)
    {
        *sx = w - 1 - dy;
        *sy = dx;
    }
};
template <class K> struct RotateLeft180 {
    using pixmap_type = K;
    static constexpr bool kSwapsSides = false;
    static void Source(long dx, long dy, long w, long h, long* sx, long* sy)
    {
        *sx = w - 1 - dx;
        *sy = h - 1 - dy;
    }
};
template <class K> struct RotateRight90 {  // a quarter turn clockwise
    using pixmap_type = K;
    static constexpr bool kSwapsSides = true;
    static void Source(long dx, long dy, long, long h, long* sx, long* sy)
    {
        *sx = dy;
        *sy = h - 1 - dx;
    }
};

// Pixel copy policies: sample by sample, or a 4-byte pixel as one word.
struct CopyRGBA {
    template <class K> static void Copy(uint8_t* to, const uint8_t* from)
    {
        using T = typename K::sample_type;
        T* t = reinterpret_cast<T*>(to);
        const T* f = reinterpret_cast<const T*>(from);
        for (int i = 0; i < K::kSamplesPerPixel; ++i)
            t[i] = f[i];
    }
};
struct CopyXpint32u {
    template <class K> static void Copy(uint8_t* to, const uint8_t* from)
    {
        static_assert(K::kBytesPerPixel == 4, "one 32-bit word a pixel");
        uint32_t word;
        std::memcpy(&word, from, 4);
        std::memcpy(to, &word, 4);
    }
};

// A new pixel map of the source turned by the rotator's quarter turns, owned
// by the caller; null for a missing or empty source or when it cannot be
// created. The source is unchanged.
template <class Rotator, class Copier>
typename Rotator::pixmap_type* RotatePixmap(const typename Rotator::pixmap_type* source,
                                            Rotator = Rotator(), Copier = Copier())
{
    using K = typename Rotator::pixmap_type;
    if (!source || !source->GetData())
        return nullptr;
    const long w = source->GetWidth(), h = source->GetHeight();
    const long dw = Rotator::kSwapsSides ? h : w;
    const long dh = Rotator::kSwapsSides ? w : h;
    K* result = new K();
    if (result->Create(dw, dh) != kXpPixmapOk) {
        delete result;
        return nullptr;
    }
    const uint8_t* from = source->GetData();
    uint8_t* to = result->GetData();
    const long bpp = K::kBytesPerPixel;
    // Blocks keep the strided side of the copy within the cache.
    constexpr long kBlock = 64;
    for (long by = 0; by < dh; by += kBlock) {
        const long yEnd = by + kBlock < dh ? by + kBlock : dh;
        for (long bx = 0; bx < dw; bx += kBlock) {
            const long xEnd = bx + kBlock < dw ? bx + kBlock : dw;
            for (long dy = by; dy < yEnd; ++dy) {
                uint8_t* row = to + size_t(dy) * size_t(dw) * bpp;
                for (long dx = bx; dx < xEnd; ++dx) {
                    long sx = 0, sy = 0;
                    Rotator::Source(dx, dy, w, h, &sx, &sy);
                    Copier::template Copy<K>(row + dx * bpp,
                                             from + (size_t(sy) * size_t(w) + sx) * bpp);
                }
            }
        }
    }
    return result;
}

// Turns the picture in place about its centre by degrees (positive turns it
// clockwise on screen) and enlarges it just enough that no empty corner
// shows. Bilinear taps are clamped to the picture so that their weights
// always sum to one. 0 (nothing changes for 0 degrees); kXpPixmapBadArgument
// for a missing or empty pixel map; kXpPixmapNoMemory, nothing changed, when
// the working copy cannot be had. Made for 16-bit RGB and the RGBA kinds.
template <class K> int32_t RotatePixmap(K* pixmap, double degrees)
{
    using T = typename K::sample_type;
    if (!pixmap || !pixmap->GetData())
        return kXpPixmapBadArgument;
    if (degrees * 0.017453292222222222 == 0.0)
        return kXpPixmapOk;
    K copy;
    const int32_t status = copy.Create(pixmap->GetWidth(), pixmap->GetHeight());
    if (status != kXpPixmapOk)
        return status;
    std::memcpy(copy.GetData(), pixmap->GetData(), pixmap->GetDataSize());
    XpPixmapToolsDetail::KernelsOf<K>::Rotate(reinterpret_cast<T*>(pixmap->GetData()),
                                              reinterpret_cast<const T*>(copy.GetData()),
                                              pixmap->GetWidth(), pixmap->GetHeight(), degrees);
    return kXpPixmapOk;
}

}  // namespace XpPixmapTools
