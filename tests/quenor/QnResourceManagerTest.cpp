#include "quenor/core/QnResourceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/core/QnPlanar.h"
#include "tests/quenor/QnResidency.h"

#if defined(__SANITIZE_ADDRESS__)
#define QN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_TEST_ASAN 1
#endif
#endif
#if defined(QN_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vexo_quenor {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool AllZero(const void* p, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
}

// The cache is process-wide: every test starts from an empty one with the
// default limit and leaves it so.
class QnResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QnResourceManager::SetCacheLimit(QnResourceManager::kDefaultCacheLimit);
        QnResourceManager::Trim();
    }
    void TearDown() override {
        QnResourceManager::SetCacheLimit(QnResourceManager::kDefaultCacheLimit);
        QnResourceManager::Trim();
    }
};

TEST_F(QnResourceManagerTest, AReusedBufferReadsAsZero) {
    // Exact size, a smaller one within the fit, and one of a huge page and more.
    const struct {
        size_t first, second;
    } cases[] = {{3 * kMiB, 3 * kMiB}, {3 * kMiB, 2 * kMiB}, {9 * kMiB + 4112, 9 * kMiB}};
    for (const auto& c : cases) {
        void* a = QnResourceManager::Allocate(c.first);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(AllZero(a, c.first));
        std::memset(a, 0xA5, c.first);
        QnResourceManager::Free(a);
        EXPECT_EQ(QnResourceManager::Stats().cachedBuffers, 1u);

        const uint64_t reusedBefore = QnResourceManager::Stats().reused;
        void* b = QnResourceManager::Allocate(c.second);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, a) << c.first << " then " << c.second;
        EXPECT_EQ(QnResourceManager::Stats().reused, reusedBefore + 1);
        EXPECT_TRUE(AllZero(b, c.second)) << c.first << " then " << c.second;
        EXPECT_EQ(QnResourceManager::Stats().cachedBuffers, 0u);
        QnResourceManager::Free(b);
        QnResourceManager::Trim();
    }
}

TEST_F(QnResourceManagerTest, ABufferFarLargerThanTheRequestIsNotHandedOut) {
    void* big = QnResourceManager::Allocate(8 * kMiB);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5A, 8 * kMiB);
    QnResourceManager::Free(big);
    const QnResourceStats before = QnResourceManager::Stats();
    void* small = QnResourceManager::Allocate(2 * kMiB);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(AllZero(small, 2 * kMiB));
    EXPECT_EQ(QnResourceManager::Stats().reused, before.reused);
    EXPECT_EQ(QnResourceManager::Stats().mapped, before.mapped + 1);
    // The miss gave the unsuitable buffer back to the system.
    EXPECT_EQ(QnResourceManager::Stats().cachedBytes, 0u);
    QnResourceManager::Free(small);
}

TEST_F(QnResourceManagerTest, CachedBytesStayWithinTheLimit) {
    QnResourceManager::SetCacheLimit(10 * kMiB);
    std::vector<void*> buffers;
    for (int i = 0; i < 6; ++i) {
        buffers.push_back(QnResourceManager::Allocate(3 * kMiB));
        ASSERT_NE(buffers.back(), nullptr);
    }
    EXPECT_GE(QnResourceManager::Stats().liveLargeBytes, 18 * kMiB);
    for (void* p : buffers) QnResourceManager::Free(p);
    QnResourceStats s = QnResourceManager::Stats();
    EXPECT_EQ(s.liveLargeBytes, 0u);
    EXPECT_LE(s.cachedBytes, 10 * kMiB);
    EXPECT_EQ(s.cachedBuffers, 3u);

    // Lowering the limit gives back what is over it; 0 keeps nothing.
    QnResourceManager::SetCacheLimit(4 * kMiB);
    EXPECT_EQ(QnResourceManager::Stats().cachedBuffers, 1u);
    QnResourceManager::SetCacheLimit(0);
    EXPECT_EQ(QnResourceManager::Stats().cachedBytes, 0u);
    void* p = QnResourceManager::Allocate(3 * kMiB);
    QnResourceManager::Free(p);
    EXPECT_EQ(QnResourceManager::Stats().cachedBytes, 0u);
}

TEST_F(QnResourceManagerTest, TrimAndTheEngineEndReturnTheCache) {
    void* p = QnResourceManager::Allocate(4 * kMiB);
    QnResourceManager::Free(p);
    EXPECT_GT(QnResourceManager::Stats().cachedBytes, 0u);
    QnResourceManager::Trim();
    EXPECT_EQ(QnResourceManager::Stats().cachedBytes, 0u);

    ASSERT_EQ(QnInitialize(), kQnOk);
    EXPECT_GT(QnResourceManager::Stats().cacheLimit, 0u);
    p = QnResourceManager::Allocate(4 * kMiB);
    QnResourceManager::Free(p);
    EXPECT_GT(QnResourceManager::Stats().cachedBytes, 0u);
    EXPECT_EQ(QnTerminate(), kQnOk);
    EXPECT_EQ(QnResourceManager::Stats().cachedBytes, 0u);
}

// A buffer for overwriting comes from the cache as it was left (no second
// clearing pass); an ordinary request after it still reads as zero. Planes
// and plane sets take the same choice.
TEST_F(QnResourceManagerTest, AnOverwrittenBufferComesFromTheCacheUncleared) {
    void* a = QnResourceManager::Allocate(3 * kMiB);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xA5, 3 * kMiB);
    QnResourceManager::Free(a);
    const uint64_t reused = QnResourceManager::Stats().reused;
    void* b = QnResourceManager::AllocateForOverwrite(3 * kMiB);
    EXPECT_EQ(b, a);
    EXPECT_EQ(QnResourceManager::Stats().reused, reused + 1);
    EXPECT_EQ(static_cast<uint8_t*>(b)[kMiB], 0xA5);
    QnResourceManager::Free(b);
    void* c = QnResourceManager::Allocate(3 * kMiB);
    EXPECT_TRUE(AllZero(c, 3 * kMiB));
    QnResourceManager::Free(c);

    QnPlanarSet set;
    ASSERT_EQ(set.AllocateForOverwrite(kQnLayoutRGB, 1000, 600), kQnOk);
    EXPECT_EQ(set.GetPlane(2)->width, 1000);
    EXPECT_EQ(set.GetPlane(2)->height, 600);
    void* small = QnResourceManager::AllocateForOverwrite(100);  // below the large size: the C heap
    ASSERT_NE(small, nullptr);
    QnResourceManager::Free(small);
}

// Holds keep the cache; the last release returns it.
TEST_F(QnResourceManagerTest, HeldWorkMemoryGoesBackWithTheLastRelease) {
    QnHoldWorkMemory();
    QnHoldWorkMemory();
    QnResourceManager::Free(QnResourceManager::Allocate(4 * kMiB));
    QnReleaseWorkMemory();
    EXPECT_GT(QnResourceManager::Stats().cachedBytes, 0u);
    QnReleaseWorkMemory();
    EXPECT_EQ(QnResourceManager::Stats().cachedBytes, 0u);
    QnReleaseWorkMemory();  // one too many changes nothing
    QnResourceManager::Free(QnResourceManager::Allocate(4 * kMiB));
    EXPECT_GT(QnResourceManager::Stats().cachedBytes, 0u);
}

// A discarded range gives back the memory wholly inside it, in huge pages for a buffer of a huge
// page and more, in pages for a smaller one: that reads as zero and is out of RAM; every other
// byte keeps its value, also after a second discard over it. A buffer from the C heap keeps all
// of its memory, and the discarded buffer comes out of the cache cleared.
TEST_F(QnResourceManagerTest, ADiscardedRangeGoesBackInWholePages) {
    const struct {
        size_t bytes, from, to, unit;
    } cases[] = {
        {9 * kMiB, kMiB + 100, 7 * kMiB + 5, 2 * kMiB},
        {kMiB, 5000, 700000, testing::PageBytes()},
        {64 * 1024, 0, 64 * 1024, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto* p = static_cast<uint8_t*>(QnResourceManager::Allocate(c.bytes));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, c.bytes);
        QnResourceManager::Discard(p, c.from, c.to);
        QnResourceManager::Discard(p, c.from, c.to);
        uint8_t* gone = p;
        uint8_t* goneEnd = p;
        if (c.unit != 0) {
            const uintptr_t base = reinterpret_cast<uintptr_t>(p);
            gone = p + ((base + c.from + c.unit - 1) / c.unit * c.unit - base);
            goneEnd = p + ((base + c.to) / c.unit * c.unit - base);
            ASSERT_LT(gone, goneEnd);
            const testing::Residency r = testing::PagesIn(gone, goneEnd);
            EXPECT_EQ(r.absent, r.pages);
            EXPECT_TRUE(AllZero(gone, size_t(goneEnd - gone)));
        }
        EXPECT_TRUE(std::all_of(p, gone, [](uint8_t v) { return v == 0xA5; }));
        EXPECT_TRUE(std::all_of(goneEnd, p + c.bytes, [](uint8_t v) { return v == 0xA5; }));
        QnResourceManager::Free(p);
        void* again = QnResourceManager::Allocate(c.bytes);
        EXPECT_TRUE(AllZero(again, c.bytes));
        QnResourceManager::Free(again);
        QnResourceManager::Trim();
    }
}

TEST_F(QnResourceManagerTest, SmallRequestsAndForeignPointers) {
    void* small = QnResourceManager::Allocate(1000);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(AllZero(small, 1000));
    QnResourceManager::Free(small);  // back to the C heap, not the cache
    QnResourceManager::Free(nullptr);
    EXPECT_EQ(QnResourceManager::Stats().cachedBuffers, 0u);
}

TEST_F(QnResourceManagerTest, PlanesFromSeveralThreadsAtOnceReadAsZero) {
    // Full-tile-sized planes of a few sizes, allocated, checked, dirtied and
    // released by several threads at once, so that buffers move between them.
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    std::vector<int> dirty(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &dirty] {
            for (int round = 0; round < kRounds; ++round) {
                QnPlanar planes[3];
                for (int i = 0; i < 3; ++i) {
                    const int32_t side = 760 + 64 * ((t + round + i) % 3);  // 1.1 to 1.5 MiB
                    if (planes[i].Allocate(side, side) != kQnOk) {
                        ++dirty[static_cast<size_t>(t)];
                        continue;
                    }
                    if (!AllZero(planes[i].buffer, static_cast<size_t>(planes[i].length))) ++dirty[static_cast<size_t>(t)];
                    std::memset(planes[i].buffer, 0xFF, static_cast<size_t>(planes[i].length));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(dirty[static_cast<size_t>(t)], 0) << "thread " << t;
    const QnResourceStats s = QnResourceManager::Stats();
    EXPECT_EQ(s.liveLargeBytes, 0u);
    EXPECT_GT(s.reused, 0u);
    EXPECT_LE(s.cachedBytes, s.cacheLimit);
}

#if defined(QN_TEST_ASAN)
// Under AddressSanitizer the bytes around a large buffer and a released one
// stay poisoned, so a stage running past a plane is caught as with calloc.
TEST_F(QnResourceManagerTest, BordersAndReleasedBuffersArePoisoned) {
    const size_t bytes = 3 * kMiB + 48;
    auto* p = static_cast<uint8_t*>(QnResourceManager::Allocate(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    EXPECT_FALSE(__asan_address_is_poisoned(p + bytes - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(p + bytes));
    EXPECT_TRUE(__asan_address_is_poisoned(p - 1));
    QnResourceManager::Free(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    // Reused for fewer bytes: only those are open.
    auto* q = static_cast<uint8_t*>(QnResourceManager::Allocate(bytes - 4096));
    ASSERT_EQ(q, p);
    EXPECT_FALSE(__asan_address_is_poisoned(q + bytes - 4097));
    EXPECT_TRUE(__asan_address_is_poisoned(q + bytes - 4096));
    QnResourceManager::Free(q);
}
#endif

}  // namespace
}  // namespace vexo_quenor
