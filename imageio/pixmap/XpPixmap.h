#pragma once
// Pixel maps: one contiguous buffer of interleaved samples, rows from the top
// down without gaps, described by planes. Plane 0 holds every pixel; planes 1
// to 3 are empty placeholders that point one byte past the buffer.
//
// Pixel maps have no locks; whoever shares one between threads guards it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Statuses of the pixel maps and their tools.
enum : int32_t {
    kXpPixmapOk = 0,
    kXpPixmapBadArgument = 0x8000,  // empty source, empty target size, rectangle outside
    kXpPixmapNoMemory = 0x8401,     // no buffer, or a size that overflows
};

// One bit per channel present in a plane.
enum : int {
    kXpChannelRed = 1,
    kXpChannelGreen = 2,
    kXpChannelBlue = 4,
    kXpChannelAlpha = 8,
    kXpChannelY = 16,
    kXpChannelCb = 32,
    kXpChannelCr = 64,
};

template <class T> struct XpPixelRGB {
    using sample_type = T;
    static constexpr int kSamples = 3;
    static constexpr int kChannelMask = kXpChannelRed | kXpChannelGreen | kXpChannelBlue;
    T red, green, blue;
};

template <class T> struct XpPixelRGBA {
    using sample_type = T;
    static constexpr int kSamples = 4;
    static constexpr int kChannelMask =
        kXpChannelRed | kXpChannelGreen | kXpChannelBlue | kXpChannelAlpha;
    T red, green, blue, alpha;
};

template <class T> struct XpPixelYCbCr {
    using sample_type = T;
    static constexpr int kSamples = 3;
    static constexpr int kChannelMask = kXpChannelY | kXpChannelCb | kXpChannelCr;
    T y, cb, cr;
};

// The pixel of a placeholder plane: no channels.
template <class T> struct XpPixelNull {
    using sample_type = T;
    static constexpr int kSamples = 1;
    static constexpr int kChannelMask = 0;
};

class XpPlaneBase {
public:
    XpPlaneBase(uint8_t* data_, long width_, long height_, long rowBytes_)
        : data(data_), width(width_), height(height_), rowBytes(rowBytes_)
    {
    }
    virtual ~XpPlaneBase() = default;
    XpPlaneBase(const XpPlaneBase&) = delete;
    XpPlaneBase& operator=(const XpPlaneBase&) = delete;

    virtual int GetBitsPerPixel() const = 0;
    virtual int GetBitsPerSample() const = 0;
    virtual int GetSamplesPerPixel() const = 0;
    virtual long GetRowBytes() const { return rowBytes; }
    virtual int GetChannelMask() const = 0;

    uint8_t* data;
    long width;
    long height;
    long rowBytes;
};

template <class Pixel> struct XpPlaneDesc {
    using pixel_type = Pixel;
};

template <class Desc> class XpPlane final : public XpPlaneBase {
public:
    using pixel_type = typename Desc::pixel_type;
    using XpPlaneBase::XpPlaneBase;

    static constexpr int kBitsPerSample = 8 * sizeof(typename pixel_type::sample_type);

    int GetBitsPerPixel() const override { return kBitsPerSample * pixel_type::kSamples; }
    int GetBitsPerSample() const override { return kBitsPerSample; }
    int GetSamplesPerPixel() const override { return pixel_type::kSamples; }
    int GetChannelMask() const override { return pixel_type::kChannelMask; }
};

// Buffers from the C heap; their contents after allocation are undefined.
struct XpDefaultAllocator {
    uint8_t* Allocate(size_t bytes);
    uint8_t* AllocateForOverwrite(size_t bytes) { return Allocate(bytes); }
    void Free(uint8_t* buffer);
    bool IsAlphaPremultiplied() const { return false; }
};

// The buffer of the RGBA pixel maps shown on screen: it starts as opaque white
// (every byte 0xFF), and it carries whether its alpha is premultiplied, so the
// user interface can wrap it in an image of the right format without a copy.
class XpNSImageAllocator {
public:
    explicit XpNSImageAllocator(bool nonPremultiplied = false)
        : m_nonPremultiplied(nonPremultiplied)
    {
    }
    uint8_t* Allocate(size_t bytes);
    // For a caller that writes every byte itself: not filled (a decoder
    // would only overwrite the white, at the cost of a pass over the memory).
    uint8_t* AllocateForOverwrite(size_t bytes);
    void Free(uint8_t* buffer);
    bool IsAlphaPremultiplied() const { return !m_nonPremultiplied; }

private:
    bool m_nonPremultiplied;
};

class XpNSImageNonPremultipliedAllocator : public XpNSImageAllocator {
public:
    XpNSImageNonPremultipliedAllocator() : XpNSImageAllocator(true) {}
};

// Bytes of a width x height x bytesPerPixel buffer into *bytes; false when a
// side is not positive, exceeds 32 bits or the product overflows.
bool XpPixmapByteCount(long width, long height, long bytesPerPixel, size_t* bytes);

class XpPixmapBase {
public:
    XpPixmapBase() = default;
    virtual ~XpPixmapBase() = default;
    XpPixmapBase(const XpPixmapBase&) = delete;
    XpPixmapBase& operator=(const XpPixmapBase&) = delete;

    // Replaces any earlier buffer. 0; kXpPixmapBadArgument for a negative
    // side; kXpPixmapNoMemory for an empty, overflowing or unobtainable buffer
    // (the pixel map is empty then).
    virtual int32_t Create(long width, long height) = 0;
    virtual void Destroy() = 0;
    // A new pixel map of the same kind and size with the same pixels, owned
    // by the caller; null when it cannot be made or this one is empty.
    virtual XpPixmapBase* Clone() const = 0;
    virtual int GetPlaneCount() const = 0;
    // Plane 0 to 3; null for any other index or while empty.
    virtual XpPlaneBase* GetPlane(int index) const = 0;
    // The answers of plane `index`; 0 for an index outside 0..3.
    virtual int GetBitsPerPixel(int index) const = 0;
    virtual int GetBitsPerSample(int index) const = 0;
    virtual int GetSamplesPerPixel(int index) const = 0;
    virtual int GetChannelMask(int index) const = 0;
    // Whether the colour samples are premultiplied by alpha (false for the
    // kinds without alpha and for the non-premultiplied RGBA kind).
    virtual bool IsAlphaPremultiplied() const = 0;

    uint8_t* GetData() const { return data; }
    size_t GetDataSize() const { return size; }
    long GetWidth() const { return width; }
    long GetHeight() const { return height; }

protected:
    uint8_t* data = nullptr;
    size_t size = 0;
    long width = 0;
    long height = 0;
};

template <class Allocator, class Plane0, class Plane1, class Plane2, class Plane3>
struct XpPixmapDesc {
    using allocator_type = Allocator;
    using plane0 = Plane0;
    using plane1 = Plane1;
    using plane2 = Plane2;
    using plane3 = Plane3;
};

template <class Desc> class XpPixmap : public XpPixmapBase {
public:
    using allocator_type = typename Desc::allocator_type;
    using pixel_type = typename Desc::plane0::pixel_type;
    using sample_type = typename pixel_type::sample_type;
    static constexpr int kSamplesPerPixel = pixel_type::kSamples;
    static constexpr long kBytesPerPixel = long(sizeof(sample_type)) * kSamplesPerPixel;

    XpPixmap() = default;
    ~XpPixmap() override { Destroy(); }

    int32_t Create(long width_, long height_) override { return create(width_, height_, true); }
    // As Create, for a caller that writes every pixel before the pixel map is
    // used: the buffer's contents are left undefined.
    int32_t CreateForOverwrite(long width_, long height_) { return create(width_, height_, false); }

    void Destroy() override
    {
        if (data)
            allocator.Free(data);
        data = nullptr;
        size = 0;
        for (XpPlaneBase*& plane : planes) {
            delete plane;
            plane = nullptr;
        }
        width = 0;
        height = 0;
    }

    XpPixmap* Clone() const override
    {
        XpPixmap* copy = new XpPixmap();
        if (copy->Create(width, height) != kXpPixmapOk) {
            delete copy;
            return nullptr;
        }
        std::memcpy(copy->data, data, size);
        return copy;
    }

    int GetPlaneCount() const override { return 1; }
    XpPlaneBase* GetPlane(int index) const override
    {
        return index >= 0 && index < 4 ? planes[index] : nullptr;
    }
    int GetBitsPerPixel(int index) const override
    {
        return ask(index, &XpPlaneBase::GetBitsPerPixel);
    }
    int GetBitsPerSample(int index) const override
    {
        return ask(index, &XpPlaneBase::GetBitsPerSample);
    }
    int GetSamplesPerPixel(int index) const override
    {
        return ask(index, &XpPlaneBase::GetSamplesPerPixel);
    }
    int GetChannelMask(int index) const override
    {
        return ask(index, &XpPlaneBase::GetChannelMask);
    }
    bool IsAlphaPremultiplied() const override { return allocator.IsAlphaPremultiplied(); }

    // Exchanges buffers and geometry with another pixel map of the same kind;
    // lets the in-place tools build the result first and lose nothing when
    // that fails.
    void SwapContents(XpPixmap& other)
    {
        std::swap(data, other.data);
        std::swap(size, other.size);
        std::swap(width, other.width);
        std::swap(height, other.height);
        std::swap(planes, other.planes);
    }

private:
    int32_t create(long width_, long height_, bool filled)
    {
        Destroy();
        if (width_ < 0 || height_ < 0)
            return kXpPixmapBadArgument;
        size_t bytes = 0;
        if (!XpPixmapByteCount(width_, height_, kBytesPerPixel, &bytes))
            return kXpPixmapNoMemory;
        uint8_t* buffer = filled ? allocator.Allocate(bytes) : allocator.AllocateForOverwrite(bytes);
        if (!buffer)
            return kXpPixmapNoMemory;
        planes[0] = new XpPlane<typename Desc::plane0>(buffer, width_, height_,
                                                       width_ * kBytesPerPixel);
        planes[1] = new XpPlane<typename Desc::plane1>(buffer + bytes, 0, 0, 0);
        planes[2] = new XpPlane<typename Desc::plane2>(buffer + bytes, 0, 0, 0);
        planes[3] = new XpPlane<typename Desc::plane3>(buffer + bytes, 0, 0, 0);
        data = buffer;
        size = bytes;
        width = width_;
        height = height_;
        return kXpPixmapOk;
    }

    // The answers are constants of the kind, so they hold while empty too.
    int ask(int index, int (XpPlaneBase::*question)() const) const
    {
        switch (index) {
        case 0: return answer<typename Desc::plane0>(question);
        case 1: return answer<typename Desc::plane1>(question);
        case 2: return answer<typename Desc::plane2>(question);
        case 3: return answer<typename Desc::plane3>(question);
        default: return 0;
        }
    }
    template <class PlaneDesc> static int answer(int (XpPlaneBase::*question)() const)
    {
        const XpPlane<PlaneDesc> probe(nullptr, 0, 0, 0);
        return (probe.*question)();
    }

    allocator_type allocator;
    XpPlaneBase* planes[4] = {nullptr, nullptr, nullptr, nullptr};
};

template <class Allocator, class Pixel> using XpPixmapDescOf =
    XpPixmapDesc<Allocator, XpPlaneDesc<Pixel>,
                 XpPlaneDesc<XpPixelNull<typename Pixel::sample_type>>,
                 XpPlaneDesc<XpPixelNull<typename Pixel::sample_type>>,
                 XpPlaneDesc<XpPixelNull<typename Pixel::sample_type>>>;

// 16-bit RGB: raw developments, 16-bit TIFF images, straightening.
using XpPixmapRGB16 = XpPixmap<XpPixmapDescOf<XpDefaultAllocator, XpPixelRGB<unsigned short>>>;
// 8-bit RGB: input of the TIFF and JPEG writers, RGB output of the JPEG decoder.
using XpPixmapRGB8 = XpPixmap<XpPixmapDescOf<XpDefaultAllocator, XpPixelRGB<unsigned char>>>;
// 8-bit YCbCr: input of the JPEG writer that takes YCbCr samples.
using XpPixmapYCbCr8 = XpPixmap<XpPixmapDescOf<XpDefaultAllocator, XpPixelYCbCr<unsigned char>>>;
// Display RGBA, premultiplied alpha: every picture shown on screen.
using XpPixmapRGBA8 = XpPixmap<XpPixmapDescOf<XpNSImageAllocator, XpPixelRGBA<unsigned char>>>;
// RGBA with straight alpha: pictures loaded by name.
using XpPixmapRGBA8NonPremultiplied =
    XpPixmap<XpPixmapDescOf<XpNSImageNonPremultipliedAllocator, XpPixelRGBA<unsigned char>>>;
// RGBA over the C heap: the 4-byte layout as such, for code that treats every
// RGBA pixel map alike.
using XpPixmapRGBA8Plain = XpPixmap<XpPixmapDescOf<XpDefaultAllocator, XpPixelRGBA<unsigned char>>>;
