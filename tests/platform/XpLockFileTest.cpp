#include "platform/files/XpLockFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/files/XpFileStatus.h"
#include "tests/support/OneShotGate.h"

namespace {

// Longer than any of these waits takes on a busy machine: only a wait that
// does not end at all runs into it.
constexpr std::chrono::seconds kHangLimit{30};
constexpr int64_t kAnHour = 3600 * 1000;

// Opened when a wait for the lock begins; the test in charge points it at its own.
std::atomic<OneShotGate*> g_lockWaitBegan{nullptr};
std::atomic<int> g_lockWaitsBegun{0};
void LockWaitBegins()
{
    ++g_lockWaitsBegun;
    if (OneShotGate* gate = g_lockWaitBegan.load()) gate->Open();
}

class XpLockFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "xplockfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/settings.lock";
        g_lockWaitsBegun = 0;
        g_lockWaitBegan = &m_waitBegan;
    }
    void TearDown() override
    {
        g_lockWaitBegan = nullptr;
        XpClearLockWaitCutOff();
        std::filesystem::remove_all(m_folder);
    }

    static XpLockFile::Options Waiting(int64_t waitMs)
    {
        XpLockFile::Options options;
        options.waitMs = waitMs;
        options.waitBegins = &LockWaitBegins;
        return options;
    }

    // Acquires on another thread with the options; the test answers for
    // letting it end (a release of the holder, a stop, a cut-off).
    std::future<int32_t> AcquireElsewhere(XpLockFile* lock, const XpLockFile::Options& options)
    {
        return std::async(std::launch::async, [this, lock, options] { return lock->Acquire(m_path.c_str(), options); });
    }

    std::string m_folder;
    std::string m_path;
    OneShotGate m_waitBegan;
};

TEST_F(XpLockFileTest, AFreeLockIsHeldAtOnceAndLetGoOnRelease)
{
    XpLockFile first;
    ASSERT_EQ(first.Acquire(m_path.c_str(), Waiting(0)), kXpFileOK);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(g_lockWaitsBegun.load(), 0) << "no wait for a free lock";
    struct stat status = {};
    ASSERT_EQ(::stat(m_path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));

    // Another holder (a lock on its own open file, as another copy's) only tries: held.
    XpLockFile second;
    EXPECT_EQ(second.Acquire(m_path.c_str(), Waiting(0)), kXpFileErrInUse);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(g_lockWaitsBegun.load(), 1);

    first.Release();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_EQ(second.Acquire(m_path.c_str(), Waiting(0)), kXpFileOK);
    // The file stays for the next holder unless asked otherwise.
    second.Release();
    EXPECT_EQ(::stat(m_path.c_str(), &status), 0);
    // The destructor lets go too.
    {
        XpLockFile scoped;
        ASSERT_EQ(scoped.Acquire(m_path.c_str(), Waiting(0)), kXpFileOK);
    }
    XpLockFile after;
    EXPECT_EQ(after.Acquire(m_path.c_str(), Waiting(0)), kXpFileOK);
}

// The wait ends as soon as the holder lets go, well inside its bound; a
// holder that keeps it past the bound is given up on, not waited for longer.
TEST_F(XpLockFileTest, TheWaitEndsWhenTheHolderLetsGoAndGivesUpAtItsBound)
{
    XpLockFile holder;
    ASSERT_EQ(holder.Acquire(m_path.c_str(), {}), kXpFileOK);
    XpLockFile waiter;
    std::future<int32_t> acquired = AcquireElsewhere(&waiter, Waiting(kAnHour));
    ASSERT_TRUE(m_waitBegan.WaitFor(kHangLimit));
    EXPECT_EQ(acquired.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "waits while held";
    holder.Release();
    ASSERT_EQ(acquired.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_EQ(acquired.get(), kXpFileOK);
    EXPECT_TRUE(waiter.IsHeld());
    EXPECT_EQ(g_lockWaitsBegun.load(), 1) << "told once, however long it waits";
    waiter.Release();

    // Held past the bound: given up, no earlier than the bound.
    ASSERT_EQ(holder.Acquire(m_path.c_str(), {}), kXpFileOK);
    constexpr int64_t kBoundMs = 150;
    const auto started = std::chrono::steady_clock::now();
    std::future<int32_t> givenUp = AcquireElsewhere(&waiter, Waiting(kBoundMs));
    const std::future_status ended = givenUp.wait_for(kHangLimit);
    if (ended != std::future_status::ready) holder.Release();  // lets a wait that ignores its bound end
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(givenUp.get(), kXpFileErrInUse);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBoundMs));
    EXPECT_FALSE(waiter.IsHeld());
}

// The user's Stop, set on another thread, ends even an hour's wait within
// a poll, as one given up; the lock stays the holder's.
TEST_F(XpLockFileTest, TheStopFlagEndsAWaitAtOnce)
{
    XpLockFile holder;
    ASSERT_EQ(holder.Acquire(m_path.c_str(), {}), kXpFileOK);
    std::atomic<bool> stop{false};
    XpLockFile::Options options = Waiting(kAnHour);
    options.stop = &stop;
    XpLockFile waiter;
    std::future<int32_t> acquired = AcquireElsewhere(&waiter, options);
    ASSERT_TRUE(m_waitBegan.WaitFor(kHangLimit));
    stop = true;
    const std::future_status ended = acquired.wait_for(kHangLimit);
    if (ended != std::future_status::ready) holder.Release();  // a stop that is ignored ends the test, not the shard
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(acquired.get(), kXpFileErrInUse);
    EXPECT_FALSE(waiter.IsHeld());
    EXPECT_TRUE(holder.IsHeld());

    // Set before the wait: a held lock is not waited for at all; a free one is still had.
    XpLockFile again;
    EXPECT_EQ(again.Acquire(m_path.c_str(), options), kXpFileErrInUse);
    holder.Release();
    EXPECT_EQ(again.Acquire(m_path.c_str(), options), kXpFileOK);
}

// Quit bounds the waits that may be cut short, one already waiting
// included; a wait that may not is left alone; lifting the bound gives
// later waits their whole time again.
TEST_F(XpLockFileTest, QuitCutsShortOnlyTheWaitsThatMayBeCut)
{
    XpLockFile holder;
    ASSERT_EQ(holder.Acquire(m_path.c_str(), {}), kXpFileOK);
    XpLockFile::Options cut = Waiting(kAnHour);
    cut.cutShort = true;
    XpLockFile cutWaiter;
    std::future<int32_t> cutShort = AcquireElsewhere(&cutWaiter, cut);
    XpLockFile keptWaiter;
    OneShotGate keptBegan;
    XpLockFile::Options kept = Waiting(kAnHour);
    ASSERT_TRUE(m_waitBegan.WaitFor(kHangLimit));
    g_lockWaitBegan = &keptBegan;
    std::future<int32_t> notCut = AcquireElsewhere(&keptWaiter, kept);
    ASSERT_TRUE(keptBegan.WaitFor(kHangLimit));

    XpCutLockWaits(0);
    const std::future_status ended = cutShort.wait_for(kHangLimit);
    if (ended != std::future_status::ready) holder.Release();
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(cutShort.get(), kXpFileErrInUse);
    EXPECT_EQ(notCut.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "a wait that may not be cut goes on";
    // Past the cut-off, a new wait that may be cut only tries.
    XpLockFile late;
    EXPECT_EQ(late.Acquire(m_path.c_str(), cut), kXpFileErrInUse);

    holder.Release();
    ASSERT_EQ(notCut.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_EQ(notCut.get(), kXpFileOK);
    keptWaiter.Release();

    // Lifted: the next wait lasts until the holder lets go.
    XpClearLockWaitCutOff();
    ASSERT_EQ(holder.Acquire(m_path.c_str(), {}), kXpFileOK);
    OneShotGate laterBegan;
    g_lockWaitBegan = &laterBegan;
    std::future<int32_t> later = AcquireElsewhere(&late, cut);
    ASSERT_TRUE(laterBegan.WaitFor(kHangLimit));
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    holder.Release();
    ASSERT_EQ(later.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_EQ(later.get(), kXpFileOK);
}

// A lock file that exists only while held: the holder removes it before it
// lets go, and a waiter whose lock came on the removed file takes the one
// that is named now, so that two copies never both think they hold it.
TEST_F(XpLockFileTest, ALockRemovedOnReleaseIsTakenAgainOnTheFileNamedNow)
{
    XpLockFile::Options removing = Waiting(kAnHour);
    removing.removeWhenReleased = true;
    XpLockFile holder;
    ASSERT_EQ(holder.Acquire(m_path.c_str(), removing), kXpFileOK);
    XpLockFile waiter;
    std::future<int32_t> acquired = AcquireElsewhere(&waiter, removing);
    ASSERT_TRUE(m_waitBegan.WaitFor(kHangLimit));
    holder.Release();
    ASSERT_EQ(acquired.wait_for(kHangLimit), std::future_status::ready);
    ASSERT_EQ(acquired.get(), kXpFileOK);
    // What the waiter holds is the file under the name: a third holder is kept out.
    struct stat status = {};
    ASSERT_EQ(::stat(m_path.c_str(), &status), 0);
    XpLockFile third;
    EXPECT_EQ(third.Acquire(m_path.c_str(), Waiting(0)), kXpFileErrInUse);
    waiter.Release();
    EXPECT_NE(::stat(m_path.c_str(), &status), 0) << "gone with its holder";
    EXPECT_EQ(third.Acquire(m_path.c_str(), Waiting(0)), kXpFileOK);
}

// What stands in the lock file's place and is no regular file is refused at
// once, never waited on or written through.
TEST_F(XpLockFileTest, WhatIsNoRegularFileInTheLocksPlaceIsRefusedWithoutAWait)
{
    const std::string target = m_folder + "/elsewhere";
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
        {"a link", [&target](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_path);
        c.make(m_path);
        XpLockFile lock;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NE(lock.Acquire(m_path.c_str(), Waiting(kAnHour)), kXpFileOK);
        EXPECT_LT(std::chrono::steady_clock::now() - started, kHangLimit);
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_EQ(g_lockWaitsBegun.load(), 0);
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made through the link";
    }
}

}  // namespace
