/*
 * Checks the memory layout and life cycle of the pixel map kinds, and the counting of histogram
 * bins. One table of expected values drives a single test that takes each kind from empty through
 * creation, cloning and re-creation to destruction. Further tests cover refused sizes, which must
 * leave a map empty even if it held pixels before, and the overflow check of the byte count. The
 * histogram test fills a few bins and queries ranges whose end is exclusive.
 */
#include "imageio/pixmap/XpHistogram.h"
#include "imageio/pixmap/XpPixmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <typeinfo>

namespace {

// Expected properties of one pixel map kind. The factory returns a new object that the caller must
// delete.
struct KindCase {
    const char* name;
    std::function<XpPixmapBase*()> make;
    long bytesPerPixel;
    int bitsPerSample;
    int samplesPerPixel;
    // The masks differ by colour model: RGB uses the three bits of 7, alpha adds bit 8 to make 15,
    // and YCbCr uses 112, three bits that RGB does not touch.
    int channelMask;
    bool premultiplied;
    bool startsWhite;
};

const KindCase kKinds[] = {
    {"RGB16", [] { return new XpPixmapRGB16(); }, 6, 16, 3, 7, false, false},
    {"RGB8", [] { return new XpPixmapRGB8(); }, 3, 8, 3, 7, false, false},
    {"YCbCr8", [] { return new XpPixmapYCbCr8(); }, 3, 8, 3, 112, false, false},
    {"RGBA8 display", [] { return new XpPixmapRGBA8(); }, 4, 8, 4, 15, true, true},
    {"RGBA8 straight", [] { return new XpPixmapRGBA8NonPremultiplied(); }, 4, 8, 4, 15, false,
     true},
};

TEST(XpPixmap, LayoutOfEveryKind)
{
    for (const KindCase& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<XpPixmapBase> p(kind.make());

        // Empty until created.
        EXPECT_EQ(p->GetData(), nullptr);
        EXPECT_EQ(p->GetDataSize(), 0u);
        EXPECT_EQ(p->GetWidth(), 0);
        EXPECT_EQ(p->GetHeight(), 0);
        EXPECT_EQ(p->GetPlane(0), nullptr);
        // Destroying a map that was never created must be harmless.
        p->Destroy();
        EXPECT_EQ(p->GetData(), nullptr);

        ASSERT_EQ(p->Create(3, 2), 0);
        // Rows are packed without padding: for RGB16 this is 3 * 6 * 2 = 36 bytes.
        const size_t size = size_t(3 * kind.bytesPerPixel * 2);
        EXPECT_EQ(p->GetDataSize(), size);
        EXPECT_EQ(p->GetWidth(), 3);
        EXPECT_EQ(p->GetHeight(), 2);
        EXPECT_EQ(p->GetPlaneCount(), 1);

        const XpPlaneBase* plane0 = p->GetPlane(0);
        ASSERT_NE(plane0, nullptr);
        EXPECT_EQ(plane0->data, p->GetData());
        EXPECT_EQ(plane0->width, 3);
        EXPECT_EQ(plane0->height, 2);
        EXPECT_EQ(plane0->GetRowBytes(), 3 * kind.bytesPerPixel);
        EXPECT_EQ(plane0->GetBitsPerPixel(), kind.bitsPerSample * kind.samplesPerPixel);
        EXPECT_EQ(plane0->GetChannelMask(), kind.channelMask);

        EXPECT_EQ(p->GetBitsPerPixel(0), kind.bitsPerSample * kind.samplesPerPixel);
        EXPECT_EQ(p->GetBitsPerSample(0), kind.bitsPerSample);
        EXPECT_EQ(p->GetSamplesPerPixel(0), kind.samplesPerPixel);
        EXPECT_EQ(p->GetChannelMask(0), kind.channelMask);
        EXPECT_EQ(p->IsAlphaPremultiplied(), kind.premultiplied);

        // A created map answers for four planes although only plane 0 holds pixels. The other
        // three are empty and point just past the last byte, so their data must not be read. They
        // report one sample per pixel, which makes their bits per pixel equal to the bits per
        // sample.
        for (int i = 1; i < 4; ++i) {
            SCOPED_TRACE(i);
            const XpPlaneBase* plane = p->GetPlane(i);
            ASSERT_NE(plane, nullptr);
            EXPECT_EQ(plane->data, p->GetData() + size);
            EXPECT_EQ(plane->width, 0);
            EXPECT_EQ(plane->height, 0);
            EXPECT_EQ(plane->GetRowBytes(), 0);
            EXPECT_EQ(p->GetChannelMask(i), 0);
            EXPECT_EQ(p->GetSamplesPerPixel(i), 1);
            EXPECT_EQ(p->GetBitsPerPixel(i), kind.bitsPerSample);
        }
        // Indexes outside 0..3 are refused rather than read past the array.
        EXPECT_EQ(p->GetPlane(4), nullptr);
        EXPECT_EQ(p->GetPlane(-1), nullptr);
        EXPECT_EQ(p->GetChannelMask(4), 0);

        // Only the kinds with alpha promise initial contents. The others make no claim here about
        // a fresh buffer.
        if (kind.startsWhite) {
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(p->GetData()[i], 0xFF) << i;
        }

        // Clone: same kind, same alpha format, same bytes, own buffer.
        for (size_t i = 0; i < size; ++i)
            p->GetData()[i] = uint8_t(i * 7 + 1);
        // Clone hands over a new object, and the smart pointer frees it. The pattern written above
        // differs from the white start, so the comparison below fails if the clone is merely
        // created and not copied.
        std::unique_ptr<XpPixmapBase> copy(p->Clone());
        ASSERT_NE(copy, nullptr);
        // Applied to the objects rather than the pointers, typeid compares the dynamic types, so a
        // clone of another kind is caught.
        EXPECT_EQ(typeid(*copy), typeid(*p));
        EXPECT_EQ(copy->IsAlphaPremultiplied(), kind.premultiplied);
        EXPECT_NE(copy->GetData(), p->GetData());
        ASSERT_EQ(copy->GetDataSize(), size);
        EXPECT_EQ(std::memcmp(copy->GetData(), p->GetData(), size), 0);

        // A second Create replaces buffer and planes.
        ASSERT_EQ(p->Create(5, 4), 0);
        EXPECT_EQ(p->GetDataSize(), size_t(5 * kind.bytesPerPixel * 4));
        EXPECT_EQ(p->GetPlane(0)->width, 5);
        // The empty planes must move with the new buffer, or they would still point into the old
        // one.
        EXPECT_EQ(p->GetPlane(1)->data, p->GetData() + p->GetDataSize());

        p->Destroy();
        EXPECT_EQ(p->GetData(), nullptr);
        EXPECT_EQ(p->GetDataSize(), 0u);
        EXPECT_EQ(p->GetWidth(), 0);
        EXPECT_EQ(p->GetPlane(0), nullptr);
        // Nothing to clone from an empty pixel map.
        EXPECT_EQ(p->Clone(), nullptr);
    }
}

TEST(XpPixmap, CreateRefusesBadSizesAndStaysEmpty)
{
    // A negative side is a bad argument, 0x8000. A zero side, or one too large to hold, gives
    // 0x8401.
    struct Case {
        long width, height;
        int32_t status;
    };
    const Case cases[] = {
        {-1, 2, 0x8000},
        {2, -1, 0x8000},
        {0, 5, 0x8401},
        {5, 0, 0x8401},
        {long(INT32_MAX) + 1, 1, 0x8401},            // beyond 32-bit sides
        {INT32_MAX, INT32_MAX, 0x8401},              // the byte count overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        XpPixmapRGB16 p;
        // The map is filled first, so the checks below show that a refused Create also drops the
        // earlier pixels and size instead of keeping them.
        ASSERT_EQ(p.Create(4, 4), 0);
        EXPECT_EQ(p.Create(c.width, c.height), c.status);
        EXPECT_EQ(p.GetData(), nullptr);
        EXPECT_EQ(p.GetDataSize(), 0u);
        EXPECT_EQ(p.GetWidth(), 0);
        EXPECT_EQ(p.GetHeight(), 0);
        EXPECT_EQ(p.GetPlane(0), nullptr);
    }
}

TEST(XpPixmap, ByteCountChecksOverflow)
{
    size_t bytes = 0;
    EXPECT_TRUE(XpPixmapByteCount(6000, 4000, 6, &bytes));
    EXPECT_EQ(bytes, size_t(6000) * 4000 * 6);
    // The product is about 1.5 times 2 to the 64th, too large even for a 64-bit size.
    EXPECT_FALSE(XpPixmapByteCount(INT32_MAX, INT32_MAX, 6, &bytes));
    // A zero side is refused as well, so a false result does not always mean overflow.
    EXPECT_FALSE(XpPixmapByteCount(0, 10, 3, &bytes));
}

TEST(XpHistogram, BinsAndLargestCount)
{
    XpHistogram h;
    EXPECT_EQ(h.GetBinCount(), 256u);
    for (uint32_t bin : h.bins)
        ASSERT_EQ(bin, 0u);
    h.bins[3] = 7;
    // Read as a signed number this would be -16 and would lose to the 7 in bin 3.
    h.bins[10] = 0xFFFFFFF0u;  // compared as unsigned
    h.bins[255] = 9;
    // An empty range and a reversed one both give 0. The first would return the huge count of bin
    // 10 if the end were included.
    EXPECT_EQ(h.GetMaxCount(10, 10), 0u);
    EXPECT_EQ(h.GetMaxCount(20, 10), 0u);
    EXPECT_EQ(h.GetMaxCount(0, 256), 0xFFFFFFF0u);
    EXPECT_EQ(h.GetMaxCount(0, 10), 7u);  // end is exclusive
    EXPECT_EQ(h.GetMaxCount(11, 256), 9u);

    XpHistogram copy;
    copy = h;
    EXPECT_EQ(copy.bins[10], 0xFFFFFFF0u);
    // Assigning a histogram to itself must keep its counts.
    copy = copy;
    EXPECT_EQ(copy.bins[255], 9u);
    h.Clear();
    EXPECT_EQ(h.GetMaxCount(0, 256), 0u);
}

}  // namespace
