/*
 * Checks in-place colour conversion of pixel maps by comparing the resulting bytes with a
 * transform made directly through Little CMS. A test prepares a source and display profile pair on
 * a manager, fills a map with a fixed byte pattern, keeps a copy, and then converts a rectangle of
 * the map. The expected bytes are computed from the copy, because the conversion overwrites its
 * input. Preparation has to come before conversion, and its outcome decides whether pixels change:
 * without a usable or needed transform the manager reports identity and leaves them alone. The
 * last test runs preparation and conversion at the same time on different threads.
 */
#include "imageio/colour/XpCmmManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/imageio/CmmTestProfiles.h"

namespace {

using namespace tavrin::fixture;

// Every byte different and spread over the whole range, so a transform that
// misses a channel, a row or a pixel shows.
template <class Pixmap> void FillPattern(Pixmap& pixmap, long width, long height)
{
    // ASSERT needs a function returning void, and a failure here leaves only this helper, so the
    // calling test carries on.
    ASSERT_EQ(pixmap.Create(width, height), 0);
    uint8_t* data = pixmap.GetData();
    // The i / 7 term shifts the sequence every seven bytes, which is no multiple of a 3- or 4-byte
    // pixel. Byte 1 is 97, byte 3 is 291 - 256 = 35, and byte 7 is 679 + 31 = 710, stored as 198.
    for (size_t i = 0; i < pixmap.GetDataSize(); ++i) data[i] = uint8_t((i * 97 + (i / 7) * 31) & 0xFF);
}

// GoogleTest builds a new fixture object for each test, so the tests share no profile files and
// the folder goes away with its fixture.
class XpCmmManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteSrgbProfile(m_srgb));
        ASSERT_TRUE(WriteWideMonitorProfile(m_wide));
    }

    // The whole map as Little CMS transforms it inside the rectangle, unchanged outside.
    std::vector<uint8_t> Expected(const XpPixmapBase& before, cmsUInt32Number format, long left, long top,
                                  long right, long bottom) const
    {
        // Rows are taken as packed, with no padding between them. In a 29-pixel-wide map with 3
        // bytes per pixel, the rectangle's corner at (3, 2) lies at byte (2 * 29 + 3) * 3 = 183.
        const size_t bpp = size_t(before.GetBitsPerPixel(0) / 8);
        std::vector<uint8_t> expected(before.GetData(), before.GetData() + before.GetDataSize());
        // An empty span has to leave here, since a negative width cast to size_t below would
        // become a huge pixel count. An empty height needs no check because the loop then never
        // runs.
        if (right <= left) return expected;
        for (long y = top; y < bottom; ++y) {
            const size_t offset = (size_t(y) * size_t(before.GetWidth()) + size_t(left)) * bpp;
            // The profile pair is fixed, so the result is comparable only with a manager prepared
            // from m_srgb to m_wide.
            const std::vector<uint8_t> row =
                ReferenceTransform(m_srgb, m_wide, format, before.GetData() + offset, size_t(right - left), bpp);
            std::memcpy(expected.data() + offset, row.data(), row.size());
        }
        return expected;
    }

    // Returns a copy, so bytes taken before a transform stay as they were when the map is changed
    // in place.
    static std::vector<uint8_t> Bytes(const XpPixmapBase& pixmap)
    {
        return std::vector<uint8_t>(pixmap.GetData(), pixmap.GetData() + pixmap.GetDataSize());
    }

    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both initialisers call m_folder.
    ProfileFolder m_folder;
    std::string m_srgb = m_folder.File("srgb.icc");
    std::string m_wide = m_folder.File("wide.icc");
};

TEST_F(XpCmmManagerTest, PixelsChangeExactlyAsLittleCmsTransformsThem)
{
    XpCmmManager manager;
    ASSERT_EQ(manager.PrepareTransform(m_srgb.c_str(), m_wide.c_str()), 0);
    EXPECT_FALSE(manager.IsIdentity());

    struct Case {
        const char* name;
        std::unique_ptr<XpPixmapBase> pixmap;
        cmsUInt32Number format;
    };
    std::vector<Case> cases;
    cases.push_back({"RGB 8", std::make_unique<XpPixmapRGB8>(), TYPE_RGB_8});
    cases.push_back({"RGBA 8 premultiplied", std::make_unique<XpPixmapRGBA8>(), TYPE_RGBA_8_PREMUL});
    cases.push_back({"RGBA 8", std::make_unique<XpPixmapRGBA8NonPremultiplied>(), TYPE_RGBA_8});
    cases.push_back({"RGB 16", std::make_unique<XpPixmapRGB16>(), TYPE_RGB_16});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpPixmapBase& pixmap = *c.pixmap;
        ASSERT_EQ(pixmap.Create(29, 17), 0);
        uint8_t* data = pixmap.GetData();
        for (size_t i = 0; i < pixmap.GetDataSize(); ++i) data[i] = uint8_t((i * 97 + (i / 7) * 31) & 0xFF);
        // The raw pattern can break the premultiplied rule. The first pixel is 0, 97, 194 with
        // alpha 35, and becomes 0, 35, 35, 35.
        if (c.format == TYPE_RGBA_8_PREMUL) {
            // Premultiplied pixels: no colour sample above its alpha.
            for (size_t i = 0; i < pixmap.GetDataSize(); i += 4)
                for (int k = 0; k < 3; ++k) data[i + k] = std::min(data[i + k], data[i + 3]);
        }
        const std::unique_ptr<XpPixmapBase> before(pixmap.Clone());
        // TransformRect takes a width and height, while Expected takes exclusive edges: 3 + 20 =
        // 23 and 2 + 11 = 13. The rectangle touches no border, so a write outside it on any side
        // shows in the whole-map comparison.
        ASSERT_EQ(manager.TransformRect(&pixmap, 3, 2, 20, 11), 0);
        const std::vector<uint8_t> expected = Expected(*before, c.format, 3, 2, 23, 13);
        EXPECT_EQ(Bytes(pixmap), expected);
        EXPECT_NE(Bytes(pixmap), Bytes(*before)) << "the transform changed nothing";
    }
}

TEST_F(XpCmmManagerTest, NoDisplayProfileLeavesPixelsUnchanged)
{
    const std::string garbage = m_folder.File("garbage.icc");
    const std::string gray = m_folder.File("gray.icc");
    std::ofstream(garbage) << "not a profile";
    ASSERT_TRUE(WriteGrayProfile(gray));

    struct Case {
        const char* name;
        std::string internal;
        std::string display;
        int32_t status;
    };
    // The first two cases succeed with nothing to convert; the others fail with a status. Both
    // kinds must end as identity.
    const Case cases[] = {
        {"no display profile", m_srgb, "", 0},
        {"display is the working space", m_srgb, m_srgb, 0},
        {"unreadable display profile", m_srgb, garbage, kXpCmmProfileUnreadable},
        {"missing display profile", m_srgb, m_folder.File("missing.icc"), kXpCmmProfileUnreadable},
        {"grey display profile", m_srgb, gray, kXpCmmProfileUnreadable},
        {"unreadable working space", garbage, m_wide, kXpCmmProfileUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpCmmManager manager;
        // A good transform first: a failed preparation must not keep it.
        ASSERT_EQ(manager.PrepareTransform(m_srgb.c_str(), m_wide.c_str()), 0);
        EXPECT_EQ(manager.PrepareTransform(c.internal.c_str(), c.display.c_str()), c.status);
        EXPECT_TRUE(manager.IsIdentity());
        XpPixmapRGBA8 pixmap;
        FillPattern(pixmap, 16, 9);
        const std::vector<uint8_t> before = Bytes(pixmap);
        // Even after a failed preparation this returns 0: converting with no transform counts as
        // success and not as an error.
        EXPECT_EQ(manager.TransformRect(&pixmap, 0, 0, 16, 9), 0);
        EXPECT_EQ(Bytes(pixmap), before);
    }
}

TEST_F(XpCmmManagerTest, EmptyInternalPathIsSrgb)
{
    XpCmmManager manager;
    ASSERT_EQ(manager.PrepareTransform("", m_wide.c_str()), 0);
    XpPixmapRGB8 pixmap;
    FillPattern(pixmap, 12, 5);
    const std::unique_ptr<XpPixmapBase> before(pixmap.Clone());
    ASSERT_EQ(manager.TransformRect(&pixmap, 0, 0, 12, 5), 0);
    // Against Little CMS's own sRGB: a profile saved to a file is quantised.
    EXPECT_EQ(Bytes(pixmap), ReferenceTransform("", m_wide, TYPE_RGB_8, before->GetData(), 12 * 5, 3));
}

TEST_F(XpCmmManagerTest, APicturesOwnProfileIsMatchedEvenToAnSrgbDisplay)
{
    // The display profile's file bytes stand in for a profile embedded in a picture.
    std::ifstream in(m_wide, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> embedded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(embedded.empty());
    struct Case {
        const char* name;
        std::vector<uint8_t> source;
        std::string display;
        std::string referenceSource, referenceTarget;  // empty target: unchanged
        int32_t status;
    };
    // Empty source data and an empty display path both mean sRGB here, so the first case is
    // identity. The third case differs from PrepareTransform, where an empty display path turns
    // matching off.
    const Case cases[] = {
        {"sRGB picture, sRGB display", {}, "", "", "", 0},
        {"sRGB picture, wide display", {}, m_wide, "", m_wide, 0},
        {"wide picture, sRGB display", embedded, "", m_wide, m_srgb, 0},
        {"damaged profile", {'x', 'y', 'z'}, m_wide, "", "", kXpCmmProfileUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpCmmManager manager;
        EXPECT_EQ(manager.PrepareTransformFromProfileData(c.source, c.display.c_str()), c.status);
        XpPixmapRGB8 pixmap;
        FillPattern(pixmap, 12, 5);
        const std::vector<uint8_t> before = Bytes(pixmap);
        ASSERT_EQ(manager.TransformRect(&pixmap, 0, 0, 12, 5), 0);
        if (c.referenceTarget.empty()) {
            EXPECT_TRUE(manager.IsIdentity());
            EXPECT_EQ(Bytes(pixmap), before);
        } else {
            // The display side of an sRGB display is Little CMS's own sRGB;
            // the saved sRGB profile is within a step of it.
            const std::vector<uint8_t> expected =
                ReferenceTransform(c.referenceSource, c.referenceTarget, TYPE_RGB_8, before.data(), 12 * 5, 3);
            const std::vector<uint8_t> got = Bytes(pixmap);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << i;
            EXPECT_NE(got, before);
        }
    }
}

TEST_F(XpCmmManagerTest, RectanglesAreClippedToTheMap)
{
    XpCmmManager manager;
    ASSERT_EQ(manager.PrepareTransform(m_srgb.c_str(), m_wide.c_str()), 0);
    struct Case {
        long left, top, width, height;    // asked
        long right, bottom, x0, y0;       // the part inside the 10 x 8 map
    };
    // In the first case the right edge is -5 + 9 = 4, the bottom is -3 + 6 = 3, and the start
    // moves up to 0, 0. In the second, 6 + 100 and 5 + 100 are cut to 10 and 8.
    const Case cases[] = {
        {-5, -3, 9, 6, 4, 3, 0, 0},
        {6, 5, 100, 100, 10, 8, 6, 5},
        {10, 0, 4, 4, 10, 4, 10, 0},  // wholly outside: nothing
        {2, 2, 0, 5, 2, 7, 2, 2},     // empty: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.width << "x" << c.height);
        XpPixmapRGB8 pixmap;
        FillPattern(pixmap, 10, 8);
        const std::unique_ptr<XpPixmapBase> before(pixmap.Clone());
        EXPECT_EQ(manager.TransformRect(&pixmap, c.left, c.top, c.width, c.height), 0);
        const long right = c.width > 0 ? c.right : c.x0;
        EXPECT_EQ(Bytes(pixmap), Expected(*before, TYPE_RGB_8, c.x0, c.y0, right, c.bottom));
    }
}

TEST_F(XpCmmManagerTest, RefusesWhatIsNotRgb)
{
    XpCmmManager manager;
    // With a real transform prepared, the refusal below cannot be confused with the identity case,
    // which leaves pixels alone but returns 0.
    ASSERT_EQ(manager.PrepareTransform(m_srgb.c_str(), m_wide.c_str()), 0);
    XpPixmapYCbCr8 ycc;
    FillPattern(ycc, 4, 4);
    const std::vector<uint8_t> before = Bytes(ycc);
    EXPECT_EQ(manager.TransformRect(&ycc, 0, 0, 4, 4), kXpCmmBadArgument);
    EXPECT_EQ(Bytes(ycc), before);
    EXPECT_EQ(manager.TransformRect(nullptr, 0, 0, 4, 4), kXpCmmBadArgument);
}

// Tile threads transform their own bands of one display map while the main
// thread prepares the same transform again and again; every band must come
// out exactly as Little CMS transforms it, and the sanitizers see no race.
TEST_F(XpCmmManagerTest, TileThreadsTransformWhileTheTransformIsPreparedAgain)
{
    XpCmmManager manager;
    ASSERT_EQ(manager.PrepareTransform(m_srgb.c_str(), m_wide.c_str()), 0);
    constexpr int kThreads = 6;
    constexpr long kWidth = 48;
    constexpr long kBand = 8;
    XpPixmapRGBA8NonPremultiplied pixmap;
    FillPattern(pixmap, kWidth, kBand * kThreads);
    const std::unique_ptr<XpPixmapBase> before(pixmap.Clone());

    std::mutex lock;
    // One condition variable serves both directions, workers to main and main to workers. That is
    // why notify_all is used: a single wake-up could reach a thread whose condition is still false
    // and be lost.
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    int finished = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it; the other captures are references to
        // locals that outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            {
                // The inner block releases the mutex before the transforms. Held longer, it would
                // make the workers run one after another, and locking it again at the end would be
                // undefined.
                std::unique_lock<std::mutex> guard(lock);
                ++ready;
                changed.notify_all();
                changed.wait(guard, [&] { return go; });
            }
            // One row at a time, like tiles arriving.
            for (long y = t * kBand; y < (t + 1) * kBand; ++y)
                EXPECT_EQ(manager.TransformRect(&pixmap, 0, y, kWidth, 1), 0);
            std::lock_guard<std::mutex> guard(lock);
            ++finished;
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waiting for all six workers before setting go lets their transforms overlap with the
        // repeated preparation.
        changed.wait(guard, [&] { return ready == kThreads; });
        go = true;
        changed.notify_all();
    }
    // Preparation runs before the check, so it happens at least once after the start signal. The
    // mutex is held only for the check, which lets workers report that they are done.
    for (;;) {
        EXPECT_EQ(manager.PrepareTransform(m_srgb.c_str(), m_wide.c_str()), 0);
        std::lock_guard<std::mutex> guard(lock);
        if (finished == kThreads) break;
    }
    // Joining comes before the map is read, so the comparison sees all the workers' writes. The
    // same profile pair is prepared each time, so the expected bytes do not depend on which
    // preparation a row used.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Bytes(pixmap), Expected(*before, TYPE_RGBA_8, 0, 0, kWidth, kBand * kThreads));
}

}  // namespace
