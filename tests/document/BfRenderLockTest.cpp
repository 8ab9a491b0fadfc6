// The document's render lock: exclusive for paints, pixel reads and turns,
// shared among tile copies.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "document/document/BfRenderLock.h"
#include "platform/sync/XpSyncStatus.h"

namespace {

// What another thread's TryLock answers (and undoes, when it got it).
int32_t TryFromAnotherThread(BfRenderLock* lock) {
    return std::async(std::launch::async,
                      [lock] {
                          const int32_t status = lock->TryLock();
                          if (status == kXpSyncOk) lock->Unlock();
                          return status;
                      })
        .get();
}

TEST(BfRenderLock, ExclusiveIsRecursiveForItsHolderAndKeepsOthersOut) {
    BfRenderLock lock;
    ASSERT_EQ(lock.Lock(), kXpSyncOk);
    ASSERT_EQ(lock.TryLock(), kXpSyncOk);
    EXPECT_EQ(TryFromAnotherThread(&lock), kXpSyncBusy);
    // Only the holder may let go.
    EXPECT_EQ(std::async(std::launch::async, [&] { return lock.Unlock(); }).get(),
              kXpSyncNotPermitted);
    EXPECT_EQ(lock.Unlock(), kXpSyncOk);
    EXPECT_EQ(TryFromAnotherThread(&lock), kXpSyncBusy);
    EXPECT_EQ(lock.Unlock(), kXpSyncOk);
    EXPECT_EQ(lock.Unlock(), kXpSyncNotPermitted);
    EXPECT_EQ(TryFromAnotherThread(&lock), kXpSyncOk);
}

TEST(BfRenderLock, CopiesRunTogetherButNeverBesideAnExclusiveHolder) {
    BfRenderLock lock;
    std::promise<void> firstIn, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread first([&] {
        BfRenderLock::Copy copy(&lock);
        firstIn.set_value();
        released.wait();
    });
    firstIn.get_future().wait();
    // A second copy starts while the first runs (it would hang otherwise),
    // and nobody holds the lock exclusively meanwhile.
    std::async(std::launch::async, [&] { BfRenderLock::Copy copy(&lock); }).get();
    EXPECT_EQ(lock.TryLock(), kXpSyncBusy);

    // A holder of the lock keeps new copies out until it lets go: a copy
    // never sees it held.
    std::promise<void> holding, letGo;
    std::atomic<bool> painting{false};
    std::thread painter([&] {
        lock.Lock();
        painting.store(true);
        holding.set_value();
        letGo.get_future().wait();
        painting.store(false);
        lock.Unlock();
    });
    release.set_value();
    first.join();
    holding.get_future().wait();
    auto sawPainting = std::async(std::launch::async, [&] {
        BfRenderLock::Copy copy(&lock);
        return painting.load();
    });
    letGo.set_value();
    EXPECT_FALSE(sawPainting.get());
    painter.join();
    EXPECT_EQ(lock.TryLock(), kXpSyncOk);
    // Its holder may copy too.
    { BfRenderLock::Copy copy(&lock); }
    EXPECT_EQ(lock.Unlock(), kXpSyncOk);
}

}  // namespace
