/*
 * Exercises BfThreadManager through commands whose bodies the tests supply: numbering, the worker
 * cap, cancellation, waits from workers and from the main thread, and shutdown. Most tests post
 * commands that block in a Gate, wait until a known number have started, check the manager while
 * nothing can move, then open the gate and wait for the tasks by number. The command bodies run on
 * worker threads and refer to locals of the test, so a test has to see its commands finished or
 * released before those locals go.
 */
#include "framework/work/BfThreadManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/notify/BfMainThread.h"
#include "tests/support/OneShotGate.h"

namespace {

// Holds commands at their start until opened, and counts who runs.
struct Gate {
    // Guards all the fields below. Tests that touch the counters without going through the methods
    // take it too.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    // Highest value running has had. Commands held at the gate count as running, so this is the
    // number of workers occupied at once.
    int peak = 0;
    int started = 0;
    int finished = 0;

    // Counts the caller before blocking it, so WaitStarted can see commands that are still held.
    // Nothing sets open back to false, so callers that arrive after Open pass straight through.
    void Enter()
    {
        std::unique_lock<std::mutex> guard(lock);
        ++started;
        ++running;
        peak = std::max(peak, running);
        // Held commands and the waiting test share one condition variable, so waking a single
        // waiter could pick a held command and leave the test asleep.
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    void Leave()
    {
        std::lock_guard<std::mutex> guard(lock);
        --running;
        ++finished;
        changed.notify_all();
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    // Uses >= because more commands than asked for may have started by the time the waiter wakes.
    // There is no timeout: asking for more than can start while the gate is shut blocks forever.
    void WaitStarted(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return started >= count; });
    }
};

// A command whose body is a function; counts its own destruction.
class FunctionCommand final : public BfWorkCommand {
public:
    // The name given to the base has no effect here, since Execute does not look at it. The
    // destroyed counter, when given, must outlive the command.
    FunctionCommand(std::function<void(FunctionCommand&)> body, std::atomic<int>* destroyed = nullptr)
        : BfWorkCommand(10, nullptr, "RunLoaderThread"), m_body(std::move(body)), m_destroyed(destroyed)
    {
    }
    ~FunctionCommand() override
    {
        if (m_destroyed) ++*m_destroyed;
    }
    // Hands the body the command itself: the body is built before Post returns a number, so it
    // learns its own task number by asking the command.
    int32_t Execute() override
    {
        m_body(*this);
        return 0;
    }

private:
    std::function<void(FunctionCommand&)> m_body;
    std::atomic<int>* m_destroyed;
};

XpSharedPtr<BfWorkCommand> Gated(Gate& gate, std::atomic<int>* destroyed = nullptr)
{
    // The lambda holds the gate by reference, so the gate must live until the command has ended.
    return XpSharedPtr<BfWorkCommand>(new FunctionCommand(
        [&gate](FunctionCommand&) {
            gate.Enter();
            gate.Leave();
        },
        destroyed));
}

// Posts a command that runs nothing and waits for it: the dispatcher has then
// reaped every temporary worker that had finished before.
void Settle(BfThreadManager& manager)
{
    const uint32_t task = manager.Post(XpSharedPtr<BfWorkCommand>(new FunctionCommand([](FunctionCommand&) {})));
    // A failed ASSERT returns from Settle only; the calling test carries on.
    ASSERT_NE(task, 0u);
    manager.WaitTask(task, false);
}

// The owner of an executor: the name chooses the method.
struct Loader {
    // Plain integers suffice: each is raised by one command and read after WaitTask has returned
    // for it.
    int loads = 0;
    int sorts = 0;
    void RunLoaderThread() { ++loads; }
    void RunSortingThread() { ++sorts; }
};

// Compares its name with the two known ones and calls the matching method on the Loader passed as
// target. A name that matches neither calls nothing and still returns 0. The target arrives as a
// void pointer, so it must really point to a Loader.
class LoaderExecutor final : public BfWorkCommand {
public:
    LoaderExecutor(int32_t priority, void* target, const XpStringT<char>& name)
        : BfWorkCommand(priority, target, name)
    {
    }
    int32_t Execute() override
    {
        auto* loader = static_cast<Loader*>(GetTarget());
        if (GetName() == "RunLoaderThread")
            loader->RunLoaderThread();
        else if (GetName() == "RunSortingThread")
            loader->RunSortingThread();
        return 0;
    }
};

TEST(BfThreadManagerTest, NinePostsFromTwoThreadsAreNumberedAndTheNinthRunsOnAReapedTemporaryWorker)
{
    BfThreadManager manager;
    Gate gate;
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
    std::thread other([&] {
        for (int i = 0; i < 4; ++i) second.push_back(manager.Post(Gated(gate)));
    });
    for (int i = 0; i < 5; ++i) first.push_back(manager.Post(Gated(gate)));
    // The other thread fills its vector without a lock, so it must be joined before the vector is
    // read.
    other.join();

    std::vector<uint32_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    // Which thread gets which number is left to chance, so the two lists are merged and sorted
    // before the check that 1 to 9 were each given once.
    EXPECT_EQ(all, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Each thread's own posts are numbered in its order.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));

    gate.WaitStarted(9);
    // All nine commands are held at the same moment, so one temporary worker means the other eight
    // sit on permanent ones.
    EXPECT_EQ(manager.GetTemporaryWorkerCount(), 1);
    for (uint32_t task : all) EXPECT_TRUE(manager.IsTaskAlive(task, true));
    gate.Open();
    for (uint32_t task : all) EXPECT_TRUE(manager.WaitTask(task, false));
    for (uint32_t task : all) EXPECT_FALSE(manager.IsTaskAlive(task, false));
    // The end of a task does not yet mean its temporary worker is gone, so the count is checked
    // after Settle.
    Settle(manager);
    EXPECT_EQ(manager.GetTemporaryWorkerCount(), 0);
}

TEST(BfThreadManagerTest, ABurstNeverRunsMoreWorkersThanTheCapAndCompletesEveryCommand)
{
    // The gate and the counter stand outside the inner block because commands may still use them
    // while the manager's destructor joins the workers.
    Gate gate;
    std::atomic<int> destroyed{0};
    {
        BfThreadManager manager;
        std::vector<uint32_t> tasks;
        for (int i = 0; i < 1000; ++i) tasks.push_back(manager.Post(Gated(gate, &destroyed)));
        const int cap = BfThreadPool::kPermanentWorkers + BfThreadPool::kMaxTemporaryWorkers;
        // With the gate shut no worker becomes free, so exactly this many commands can start;
        // waiting for one more would hang.
        gate.WaitStarted(cap);
        // The rest wait, in posting order, for a worker.
        EXPECT_TRUE(manager.IsTaskAlive(tasks[999], true));
        EXPECT_LE(manager.GetTemporaryWorkerCount(), BfThreadPool::kMaxTemporaryWorkers);
        gate.Open();
        for (uint32_t task : tasks) manager.WaitTask(task, false);
        // Declared after the manager, so the lock is released before the manager's destructor
        // runs.
        std::lock_guard<std::mutex> guard(gate.lock);
        EXPECT_EQ(gate.finished, 1000);
        EXPECT_LE(gate.peak, cap);
        EXPECT_EQ(gate.peak, cap);
    }
    // A worker frees the command it ran just after reporting it done; shutting the
    // manager down joins the workers, so every command is freed by now.
    EXPECT_EQ(destroyed.load(), 1000);
}

TEST(BfThreadManagerTest, CancellingATaskThatHasNotStartedMeansItNeverRuns)
{
    BfThreadManager manager;
    Gate gate;
    const int cap = BfThreadPool::kPermanentWorkers + BfThreadPool::kMaxTemporaryWorkers;
    std::vector<uint32_t> busy;
    // Occupies every worker the cap allows, so the next command posted has to stay in the queue.
    for (int i = 0; i < cap; ++i) busy.push_back(manager.Post(Gated(gate)));
    gate.WaitStarted(cap);

    std::atomic<bool> ran{false};
    std::atomic<int> destroyed{0};
    const uint32_t waiting = manager.Post(
        XpSharedPtr<BfWorkCommand>(new FunctionCommand([&](FunctionCommand&) { ran = true; }, &destroyed)));
    EXPECT_TRUE(manager.IsTaskAlive(waiting, true));
    // Passing true cancels the task before waiting. The call returns while all the workers are
    // still held, so it cannot depend on one becoming free.
    EXPECT_TRUE(manager.WaitTask(waiting, true));
    EXPECT_FALSE(manager.IsTaskAlive(waiting, false));
    // Released as soon as it left the queue.
    EXPECT_EQ(destroyed.load(), 1);

    gate.Open();
    for (uint32_t task : busy) manager.WaitTask(task, false);
    Settle(manager);
    // Checked after Settle, whose command was posted later: had the cancelled command still been
    // queued, a worker would have taken it first.
    EXPECT_FALSE(ran.load());
}

TEST(BfThreadManagerTest, ARunningTaskSeesItsCancellationAndItsWaiterReturnsWhenItEnds)
{
    BfThreadManager manager;
    Gate gate;
    // Stays -1 if the body never gets to its check, which tells that case apart from both answers.
    std::atomic<int> aliveWhenChecked{-1};
    auto command = XpSharedPtr<BfWorkCommand>(new FunctionCommand([&](FunctionCommand& self) {
        gate.Enter();
        // Runs after the gate opens, and the test opens it after cancelling, so the answer must be
        // "not alive".
        aliveWhenChecked = manager.IsTaskAlive(self.GetTaskNumber(), true) ? 1 : 0;
        gate.Leave();
    }));
    const uint32_t task = manager.Post(command);
    gate.WaitStarted(1);
    manager.SetTaskState(task, "Cancel");
    // With true, a task counts as dead once it is asked to cancel; with false, it is alive until
    // its command has ended. The held command shows both answers at once.
    EXPECT_FALSE(manager.IsTaskAlive(task, true));
    EXPECT_TRUE(manager.IsTaskAlive(task, false));
    std::thread waiter([&] { EXPECT_TRUE(manager.WaitTask(task, true)); });
    gate.Open();
    waiter.join();
    EXPECT_EQ(aliveWhenChecked.load(), 0);
    EXPECT_FALSE(manager.IsTaskAlive(task, false));
}

TEST(BfThreadManagerTest, WaitingForOnesOwnTaskIsAnErrorAndOtherWaitsReturn)
{
    BfThreadManager manager;
    std::atomic<int> ownWait{-1};
    // A task waiting for its own end would never return, so WaitTask has to refuse with false,
    // recorded here as 0.
    const uint32_t task = manager.Post(XpSharedPtr<BfWorkCommand>(new FunctionCommand(
        [&](FunctionCommand& self) { ownWait = manager.WaitTask(self.GetTaskNumber(), false) ? 1 : 0; })));
    EXPECT_TRUE(manager.WaitTask(task, false));
    EXPECT_EQ(ownWait.load(), 0);

    // Never posted, and already done: at once.
    EXPECT_TRUE(manager.WaitTask(12345, false));
    EXPECT_TRUE(manager.WaitTask(12345, true));
    EXPECT_TRUE(manager.WaitTask(task, true));
    EXPECT_FALSE(manager.IsTaskAlive(12345, false));
}

// Makes the test's thread the main thread for as long as it lives.
struct MainThreadScope {
    MainThreadScope() { BfSetMainThread(); }
    ~MainThreadScope() { BfResetMainThread(); }
};

TEST(BfThreadManagerTest, WaitingOnTheMainThreadRunsTheCallsTheTaskWaitsFor)
{
    // Declared before the manager, so this thread remains the main thread until the manager has
    // been destroyed.
    MainThreadScope mainThread;
    BfThreadManager manager;
    // Cancelling does not interrupt a body that is already running, so the main-thread call is
    // needed in both rounds.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        OneShotGate started;
        std::atomic<bool> gaveUp{false};
        const uint32_t task = manager.Post(XpSharedPtr<BfWorkCommand>(new FunctionCommand([&](FunctionCommand&) {
            // Shared with the queued call, which may run after this body has given up and its
            // locals are gone.
            auto ran = std::make_shared<OneShotGate>();
            BfPostMainThreadCall([ran] { ran->Open(); });
            // Opened after the call is queued, so the call is already pending when the main thread
            // enters WaitTask. That thread does nothing else, so only the wait itself can run it.
            started.Open();
            // Bounded only so that a main thread that never runs the call
            // fails the test instead of hanging it.
            if (!ran->WaitFor(std::chrono::seconds(60))) gaveUp = true;
        })));
        ASSERT_NE(task, 0u);
        started.Wait();
        EXPECT_TRUE(manager.WaitTask(task, cancel));
        EXPECT_FALSE(gaveUp.load());
    }
}

TEST(BfThreadManagerTest, CommandsWaitingForTheirChildrenNeverExhaustThePool)
{
    // Every worker the cap allows runs a parent that posts a child and waits
    // for it, and more parents are queued behind them.
    const int cap = BfThreadPool::kPermanentWorkers + BfThreadPool::kMaxTemporaryWorkers;
    // Four parents more than the workers can hold, so some are still queued when the first ones
    // begin to wait.
    const int parents = cap + 4;
    BfThreadManager manager;
    Gate gate;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> children;
    int done = 0;
    std::atomic<int> childrenRan{0};
    std::vector<uint32_t> tasks;
    for (int i = 0; i < parents; ++i) {
        tasks.push_back(manager.Post(XpSharedPtr<BfWorkCommand>(new FunctionCommand([&](FunctionCommand&) {
            gate.Enter();
            const uint32_t child = manager.Post(
                XpSharedPtr<BfWorkCommand>(new FunctionCommand([&](FunctionCommand&) { ++childrenRan; })));
            {
                std::lock_guard<std::mutex> guard(lock);
                // Recorded before the wait, so the fallback below can find and cancel a child
                // whose parent is stuck.
                children.push_back(child);
            }
            manager.WaitTask(child, false);
            gate.Leave();
            std::lock_guard<std::mutex> guard(lock);
            ++done;
            changed.notify_all();
        }))));
    }
    // Once all the workers hold a parent, opening the gate makes them post and wait together. If a
    // waiting parent simply kept its worker, no child could ever start.
    gate.WaitStarted(cap);
    gate.Open();
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        // Bounded only so that a pool that deadlocks fails the test: the
        // children still queued are then cancelled, which frees the parents.
        finished = changed.wait_for(guard, std::chrono::seconds(120), [&] { return done == parents; });
    }
    if (!finished) {
        std::vector<uint32_t> queued;
        {
            // Copied so that the lock is free during the waits: a released parent needs it to
            // raise done.
            std::lock_guard<std::mutex> guard(lock);
            queued = children;
        }
        for (uint32_t child : queued) manager.WaitTask(child, true);
    }
    for (uint32_t task : tasks) manager.WaitTask(task, false);
    EXPECT_TRUE(finished);
    EXPECT_EQ(childrenRan.load(), parents);
}

TEST(BfThreadManagerTest, PostingRefusesNullCommandsAndTheNameChoosesTheOwnersMethod)
{
    BfThreadManager manager;
    int32_t status = 0;
    // Task number 0 stands for a refused post, which is why real numbers start at 1.
    EXPECT_EQ(manager.Post(XpSharedPtr<BfWorkCommand>(), &status), 0u);
    EXPECT_EQ(status, kXpSyncInvalid);

    Loader loader;
    const uint32_t load = manager.Post(XpSharedPtr<BfWorkCommand>(new LoaderExecutor(10, &loader, "RunLoaderThread")), &status);
    EXPECT_EQ(status, kXpSyncOk);
    const uint32_t sort = manager.Post(XpSharedPtr<BfWorkCommand>(new LoaderExecutor(1, &loader, "RunSortingThread")));
    // Matches neither method, so it must finish like the others and leave both counts at 1.
    const uint32_t other = manager.Post(XpSharedPtr<BfWorkCommand>(new LoaderExecutor(1, &loader, "Unknown")));
    EXPECT_EQ(sort, load + 1);
    manager.WaitTask(load, false);
    manager.WaitTask(sort, false);
    manager.WaitTask(other, false);
    EXPECT_EQ(loader.loads, 1);
    EXPECT_EQ(loader.sorts, 1);
}

// The running commands work until they see their cancellation, so the
// shutdown returns only because it asked them to stop.
TEST(BfThreadManagerTest, ShuttingDownReleasesQueuedCommandsAndStopsRunningOnes)
{
    auto manager = std::make_unique<BfThreadManager>();
    Gate gate;
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    const int cap = BfThreadPool::kPermanentWorkers + BfThreadPool::kMaxTemporaryWorkers;
    // The bodies use this raw pointer because unique_ptr::reset clears the stored pointer before
    // it runs the destructor, while commands are still calling the manager.
    BfThreadManager* raw = manager.get();
    for (int i = 0; i < cap + 20; ++i) {
        manager->Post(XpSharedPtr<BfWorkCommand>(new FunctionCommand(
            [&, raw](FunctionCommand& self) {
                ++ran;
                {
                    // Counts the start by hand, since Enter would block until the gate opens and
                    // nothing opens it in this test.
                    std::lock_guard<std::mutex> guard(gate.lock);
                    ++gate.started;
                    gate.changed.notify_all();
                }
                // Work in slices, with a checkpoint after each.
                volatile uint64_t sink = 0;
                // The true argument makes the loop end as soon as cancellation is requested; with
                // false the task would count as alive for as long as it looped.
                while (raw->IsTaskAlive(self.GetTaskNumber(), true))
                    for (int slice = 0; slice < 20000; ++slice) sink = sink + slice;
            },
            &destroyed)));
    }
    gate.WaitStarted(cap);
    manager.reset();
    // The queued ones were released unrun, the running ones ended.
    EXPECT_EQ(ran.load(), cap);
    EXPECT_EQ(destroyed.load(), cap + 20);
}

}  // namespace
