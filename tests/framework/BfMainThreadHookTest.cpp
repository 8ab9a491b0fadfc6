// The wake-up hook of the main-thread queue: called on the posting thread
// after each post, and never again once removed, even by a post under way.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "framework/notify/BfMainThread.h"

namespace {

struct HookLog {
    std::atomic<int> calls{0};
    std::thread::id lastThread;
    std::mutex lock;
};

void Record(void* context)
{
    auto* log = static_cast<HookLog*>(context);
    std::lock_guard<std::mutex> guard(log->lock);
    log->lastThread = std::this_thread::get_id();
    ++log->calls;
}

TEST(BfMainThreadHookTest, EveryPostWakesTheLoopFromThePostingThread)
{
    HookLog log;
    BfSetMainThreadCallHook(&Record, &log);
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        BfPostMainThreadCall([] {});
        BfPostMainThreadCall([] {});
    }).join();
    BfSetMainThreadCallHook(nullptr, nullptr);
    EXPECT_EQ(log.calls.load(), 2);
    EXPECT_EQ(log.lastThread, poster);
    BfPostMainThreadCall([] {});
    EXPECT_EQ(log.calls.load(), 2);
    // The queue kept the calls, in order, for whoever runs it.
    int ran = 0;
    while (std::function<void()> call = BfTakeMainThreadCall()) {
        call();
        ++ran;
    }
    EXPECT_EQ(ran, 3);
}

struct BlockingHook {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
};

void Block(void* context)
{
    auto* hook = static_cast<BlockingHook*>(context);
    if (hook->calls++ == 0) {
        hook->inside = true;
        hook->entered.set_value();
        hook->released.wait();
        hook->inside = false;
    }
}

TEST(BfMainThreadHookTest, RemovingTheHookWaitsForTheCallUnderWay)
{
    BlockingHook hook;
    BfSetMainThreadCallHook(&Block, &hook);
    std::thread poster([] { BfPostMainThreadCall([] {}); });
    hook.entered.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        BfSetMainThreadCallHook(nullptr, nullptr);
        // The hook's context may be freed now: it must have returned.
        EXPECT_FALSE(hook.inside.load());
        removed = true;
    });
    EXPECT_FALSE(removed.load());
    hook.release.set_value();
    remover.join();
    poster.join();
    EXPECT_TRUE(removed.load());
    while (BfTakeMainThreadCall()) {
    }
}

}  // namespace
