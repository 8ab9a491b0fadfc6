/*
 * Tests the layer beneath the public calls: how many executors a host gets, the signal and thread
 * wrappers, and the order in which executors take up work. The dispatch tests build their own
 * transaction manager and executor manager instead of starting the engine. The two are attached
 * first, then the pool is started, and requests go in through Submit and are awaited by id. Fake
 * stages log into the rig's journal, and a gate holds them wherever a test has to fix what is
 * queued before anything moves on. Stop comes before Join at the end, while the journal and
 * settings still exist.
 */
#include "quenor/core/QnExecutor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnSignal.h"
#include "quenor/core/QnThread.h"
#include "quenor/core/QnTransaction.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

using testing::FakeFactory;
using testing::FakeSettings;
using testing::Gate;
using testing::Journal;
using testing::QnFakeImage;
using testing::RecordingCallback;
using testing::DevelopRig;

// The count is not monotonic: one or two processors still get 2 executors, while from three on two
// processors are left free, so 3 gives 1, 4 gives 2 and 64 gives 62.
TEST(QnExecutorManagerTest, ExecutorCountRule) {
    const struct {
        int32_t processors, executors;
    } cases[] = {{1, 2}, {2, 2}, {3, 1}, {4, 2}, {8, 6}, {64, 62}};
    for (const auto& c : cases)
        EXPECT_EQ(QnExecutorManager::AutomaticExecutorCount(c.processors), c.executors) << c.processors;
    EXPECT_GE(QnExecutorManager::HostProcessorCount(), 1);
}

// What a process limited to `cpus` (as taskset or a container limit does)
// counts, and how many executors an automatic start gives it, measured in a
// child process so that the test's own affinity stays as it was.
struct LimitedCount {
    // Both stay at -1 when a step fails, which no real count can equal, so a failure shows up as a
    // mismatch in the caller.
    int32_t processors = -1;
    int32_t executors = -1;
};

// Forks a child that narrows its own affinity, counts, starts a pool and sends the result back
// through a pipe. If the pipe, the fork or the child fails, the caller gets the -1 defaults.
LimitedCount CountUnderAffinity(const std::vector<int>& cpus) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        LimitedCount result;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
        // Set before any thread is created, because new threads inherit the mask of the thread
        // that creates them.
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            result.processors = QnExecutorManager::HostProcessorCount();
            QnTransactionManager transactions;
            QnExecutorManager executors;
            transactions.Attach(&executors);
            // A count of 0 asks for the automatic number, the one that follows from the processors
            // counted above.
            if (executors.Start(&transactions, 0)) result.executors = executors.GetExecutorCount();
            executors.Join();
        }
        const bool written = write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        close(fds[1]);
        // _exit ends the child here without running exit handlers or flushing output buffers
        // copied from the parent, and keeps it from going on with the remaining tests.
        _exit(written ? 0 : 1);
    }
    // The parent's write end must be closed before reading: while it is open, a child that dies
    // without writing would leave the read waiting forever instead of at end of file.
    close(fds[1]);
    LimitedCount result;
    if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = LimitedCount{};
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays behind. The exit status needs no check, since a
    // failed write has already shown up as a short read.
    waitpid(child, &status, 0);
    return result;
}

TEST(QnExecutorManagerTest, ProcessorCountFollowsTheAffinitySet) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(QnExecutorManager::HostProcessorCount(), CPU_COUNT(&allowed));
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
    // One, two and three processors: 2, 2 and 1 executors.
    for (size_t n = 1; n <= std::min<size_t>(3, usable.size()); ++n) {
        // Takes the first n processors this process may really use, since their numbers need not
        // start at 0 under a container limit. On a host with fewer than three the loop ends
        // earlier.
        const std::vector<int> cpus(usable.begin(), usable.begin() + static_cast<std::ptrdiff_t>(n));
        const LimitedCount counted = CountUnderAffinity(cpus);
        EXPECT_EQ(counted.processors, static_cast<int32_t>(n));
        EXPECT_EQ(counted.executors, QnExecutorManager::AutomaticExecutorCount(static_cast<int32_t>(n))) << n;
    }
}

TEST(QnSignalTest, WaitReturnsTheFlag) {
    QnSignal signal;
    signal.Init();
    EXPECT_FALSE(signal.Wait(0));
    EXPECT_FALSE(signal.Wait(5));  // times out
    signal.Set();
    EXPECT_TRUE(signal.Wait(-1));  // set: at once
    // Still set after the wait before it: a successful wait does not use the flag up, and it stays
    // until Reset.
    EXPECT_TRUE(signal.Wait(0));
    signal.Reset();
    EXPECT_FALSE(signal.IsSet());

    std::thread setter([&] { signal.Set(); });
    // Asks again if a wait returns without the flag, so the test does not depend on one call
    // lasting until the setter has run.
    while (!signal.Wait(-1)) {
    }
    setter.join();
    EXPECT_TRUE(signal.IsSet());
}

struct NiceProbe {
    // Nice values run from -20 to 19, so -100 shows that the body never stored one.
    std::atomic<int> nice{-100};
    std::atomic<bool> ran{false};
};

void* ProbeBody(void* data) {
    auto* probe = static_cast<NiceProbe*>(data);
    errno = 0;
    // On Linux a nice value belongs to a thread, so the kernel's thread id is passed to read this
    // thread's own value and not that of the main thread.
    probe->nice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))));
    probe->ran.store(true);
    return nullptr;
}

TEST(QnThreadTest, LowPriorityThreadsRunWithAHigherNiceValue) {
    NiceProbe low, normal;
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, 0);
    QnThread* a = QnThread::Create(&ProbeBody, &low, true);
    QnThread* b = QnThread::Create(&ProbeBody, &normal, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(QnThread::Join(a), 0);
    EXPECT_EQ(QnThread::Join(b), 0);
    EXPECT_EQ(QnThread::Join(nullptr), 0);
    EXPECT_TRUE(low.ran.load());
    // Raised to 10 unless the process already ran nicer than that (then the
    // change is refused and ignored).
    EXPECT_EQ(low.nice.load(), std::max(processNice, QnThread::kLowPriorityNice));
    EXPECT_EQ(normal.nice.load(), processNice);
    // The calling thread is untouched.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), processNice);
}

// A low-priority thread is never made less nice than what starts it: created by a thread that
// runs nicer than kLowPriorityNice, it keeps that thread's nice value (a program allowed to raise
// priorities, as the superuser is, would otherwise raise it).
TEST(QnThreadTest, ALowPriorityThreadIsNeverLessNiceThanItsCreator) {
    NiceProbe low, normal;
    std::atomic<int> creatorNice{-100};
    // The nice value is raised on a thread of its own because an unprivileged process may not
    // lower it again, which would leave the test's main thread at 19 for the tests that follow.
    std::thread creator([&] {
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        // Anyone may make a thread nicer; on Linux this one alone.
        ASSERT_EQ(setpriority(PRIO_PROCESS, tid, 19), 0);
        errno = 0;
        creatorNice.store(getpriority(PRIO_PROCESS, tid));
        QnThread* a = QnThread::Create(&ProbeBody, &low, true);
        QnThread* b = QnThread::Create(&ProbeBody, &normal, false);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        QnThread::Join(a);
        QnThread::Join(b);
    });
    creator.join();
    // An ASSERT inside the lambda leaves just the lambda. If raising the value failed there,
    // creatorNice is still -100 and the test stops here.
    ASSERT_EQ(creatorNice.load(), 19);
    EXPECT_EQ(low.nice.load(), 19);
    EXPECT_EQ(normal.nice.load(), 19);
}

TEST(QnThreadTest, ACreationThatFailsReturnsNull) {
    NiceProbe probe;
    QnThread::FailNextCreationsForTesting(1);
    EXPECT_EQ(QnThread::Create(&ProbeBody, &probe, false), nullptr);
    // The armed failure was used up by the call before, so this creation succeeds.
    QnThread* t = QnThread::Create(&ProbeBody, &probe, false);
    ASSERT_NE(t, nullptr);
    QnThread::Join(t);
    EXPECT_TRUE(probe.ran.load());
}

class QnDispatchTest : public ::testing::Test, protected DevelopRig {
protected:
    // Executors use the rig's journal, settings and callback, so they are stopped and joined
    // before the fixture is destroyed. Images and gates local to a test die even earlier, so a
    // test must wait for its work or join the pool itself.
    void TearDown() override {
        executors_.Stop();
        executors_.Join();
    }
    void Start(int32_t count) {
        // The transaction manager has to know its executors before the pool starts and before the
        // first Submit.
        transactions_.Attach(&executors_);
        ASSERT_TRUE(executors_.Start(&transactions_, count));
    }
    QnTransactionManager transactions_;
    QnExecutorManager executors_;
};

TEST_F(QnDispatchTest, AnExecutorThatFailsToStartLeavesThePoolSmaller) {
    QnThread::FailNextCreationsForTesting(1);
    Start(3);
    EXPECT_EQ(executors_.GetExecutorCount(), 2);
    // The executor without a thread is not kept in the list either, so whoever walks it meets
    // running ones.
    EXPECT_EQ(executors_.executors.size(), 2u);
    for (QnExecutor* e : executors_.executors) EXPECT_TRUE(e->HasThread());
    // Work still gets done, by the executors that exist.
    QnFakeImage image(3000, 2000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(transactions_.Submit(&r, &id), kQnOk);
    transactions_.Wait(id);
    EXPECT_EQ(journal_.Count('T', id), 6);
}

// The idle action (the engine's: giving cached planes back) runs once the
// last transaction has left, once per idle spell, never while one is live.
TEST_F(QnDispatchTest, TheIdleActionRunsOnceAfterTheLastTransactionHasLeft) {
    std::atomic<int> runs{0};
    QnSignal idle;
    idle.Init();
    // Set before the pool starts, so the first idle spell already finds it. The counter goes up
    // before the signal is set, so a test woken by the signal reads the new count.
    executors_.SetIdleAction(0, [&] {
        runs.fetch_add(1);
        idle.Set();
    });
    Start(1);
    Gate gate;
    settings_.gate = &gate;
    QnFakeImage image(3000, 2000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    for (int spell = 1; spell <= 2; ++spell) {
        gate.Close();
        // The flag stays set from the spell before; without the reset the second wait below would
        // return before the action had run again.
        idle.Reset();
        int id = -1;
        ASSERT_EQ(transactions_.Submit(&r, &id), kQnOk);
        gate.WaitArrivals(spell);
        EXPECT_EQ(runs.load(), spell - 1);  // a stage is running
        gate.Open();
        transactions_.Wait(id);
        // Wait(id) returning does not mean that the idle action has run yet, so the test waits for
        // its signal before it reads the counter.
        while (!idle.Wait(-1)) {
        }
        EXPECT_EQ(runs.load(), spell);
    }
}

TEST(QnDispatchStartTest, NoDispatcherMeansStartFails) {
    QnTransactionManager transactions;
    QnExecutorManager executors;
    transactions.Attach(&executors);
    // The one executor fails; without it no dispatcher is even tried.
    QnThread::FailNextCreationsForTesting(1);
    EXPECT_FALSE(executors.Start(&transactions, 1));
    EXPECT_EQ(executors.GetExecutorCount(), 0);
    // Nothing stays armed for the tests that follow.
    QnThread* next = QnThread::Create([](void*) -> void* { return nullptr; }, nullptr, false);
    EXPECT_NE(next, nullptr);
    if (next != nullptr) QnThread::Join(next);
    // Stopping and joining a pool that never started must return as well.
    executors.Stop();
    executors.Join();
}

TEST_F(QnDispatchTest, TilesArriveNearestTheFocusFirstOnOneExecutor) {
    // One executor makes the delivery order the same as the dispatch order; with more, a farther
    // tile could finish first.
    Start(1);
    QnFakeImage image(4000, 3000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    r.focusX = 2500;
    r.focusY = 1200;
    int id = -1;
    ASSERT_EQ(transactions_.Submit(&r, &id), kQnOk);
    transactions_.Wait(id);
    const auto tiles = journal_.Of('T', id);
    ASSERT_EQ(tiles.size(), 12u);
    // Equal distances are allowed, because two tiles may lie equally far from the focus.
    for (size_t i = 1; i < tiles.size(); ++i)
        EXPECT_LE(QnTransaction::FocusDistance(tiles[i - 1].b, 2500, 1200),
                  QnTransaction::FocusDistance(tiles[i].b, 2500, 1200));
    // The focus (2500, 1200) lies in the third column, 2048 to 3072, and the second row, 1024 to
    // 2048, so the tile containing it comes first.
    EXPECT_EQ(tiles[0].b, QnRectT<int>(2048, 1024, 3072, 2048));
}

TEST_F(QnDispatchTest, AClassFourTransactionGetsNoStageWhileClassTwoIsRunnable) {
    Start(1);
    Gate gate;
    settings_.gate = &gate;
    gate.Close();
    QnFakeImage image(3000, 2000);
    // Occupy the executor, then queue class 4 before class 2.
    QnDevelopRequest blocker = Request(&image, kQnQualityRegion, kQnKindJPEG);
    int b = -1, full = -1, rough = -1;
    ASSERT_EQ(transactions_.Submit(&blocker, &b), kQnOk);
    gate.WaitArrivals(1);
    QnDevelopRequest f = Request(&image, kQnQualityFull);
    QnDevelopRequest g = Request(&image, kQnQualityRough);
    ASSERT_EQ(transactions_.Submit(&f, &full), kQnOk);
    ASSERT_EQ(transactions_.Submit(&g, &rough), kQnOk);
    // Opened once both requests are queued, so the executor chooses between them when the blocker
    // ends and not by arrival, which would favour the full one.
    gate.Open();
    transactions_.Wait(full);
    transactions_.Wait(rough);
    int lastRough = -1, firstFull = -1;
    const auto events = journal_.All();
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
        // Preprocess and stage entries show when an executor took up work; deliveries and progress
        // say nothing about that choice.
        if (events[i].kind != 'S' && events[i].kind != 'P') continue;
        if (events[i].transaction == rough) lastRough = i;
        if (events[i].transaction == full && firstFull < 0) firstFull = i;
    }
    // Without this check a rough transaction that never ran would leave -1, and the comparison
    // below would pass for nothing.
    ASSERT_GE(lastRough, 0);
    ASSERT_GE(firstFull, 0);
    EXPECT_LT(lastRough, firstFull);
}

TEST_F(QnDispatchTest, StopWaitsForRunningStagesAndStartsNoMore) {
    Start(2);
    Gate gate;
    settings_.gate = &gate;
    gate.Close();
    QnFakeImage image(4000, 1000);  // 4 tiles
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(transactions_.Submit(&r, &id), kQnOk);
    gate.WaitArrivals(2);  // both executors inside a stage
    // Stopped while both executors are held, so the other two of the four tiles have no chance to
    // start.
    executors_.Stop();
    std::thread opener([&] { gate.Open(); });
    executors_.Join();  // returns once both stages have ended
    opener.join();
    EXPECT_EQ(journal_.Count('S', id), 2);
    // Stopping does not discard work under way: both held stages still deliver their tiles.
    EXPECT_EQ(journal_.Count('T', id), 2);
}

TEST_F(QnDispatchTest, CancelNoWaitInsideTileDoneStopsTheRest) {
    Start(1);
    struct CancellingCallback : RecordingCallback {
        using RecordingCallback::RecordingCallback;
        QnTransactionManager* manager = nullptr;
        // Runs on an executor's thread in the middle of a delivery, so a cancel that waited for
        // its own transaction to finish would wait for itself.
        void TileDone(int id, int c, QnPlanarSet* p, QnRectT<int>* s, QnRectT<int>* d) override {
            RecordingCallback::TileDone(id, c, p, s, d);
            manager->Cancel(id, true);
            manager->Cancel(id, false);  // the waiting form must not hang on an engine thread
        }
    } cancelling(&journal_);
    cancelling.manager = &transactions_;
    QnFakeImage image(4000, 3000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    r.callback = &cancelling;
    int id = -1;
    ASSERT_EQ(transactions_.Submit(&r, &id), kQnOk);
    transactions_.Wait(id);
    EXPECT_EQ(journal_.Count('T', id), 1);
    // With one executor no second stage can have started while the callback ran, so the other 11
    // units of the 12 must never reach theirs.
    EXPECT_EQ(journal_.Count('S', id), 1);
}

}  // namespace
}  // namespace vexo_quenor
