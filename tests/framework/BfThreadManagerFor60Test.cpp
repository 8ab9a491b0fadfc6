/*
 * Checks how commands are queued, run on worker threads, reported to observers, cancelled and
 * freed. Commands are created with new and handed over, and each one run makes a result that also
 * has to be freed. Commands, inputs and results add to one shared destruction counter, so a leak
 * or a double delete shows up as a wrong total. Latches hold workers inside a command, which lets
 * a test queue, replace or cancel others at a known moment. The counters are declared before the
 * manager or worker, because its destruction still frees objects that use them.
 */
#include "framework/work/BfThreadManagerFor60.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/notify/BfMainThread.h"
#include "tests/support/OneShotGate.h"

namespace {

// Data that counts its own destruction.
class CountedData final : public IBfWorkCommandData {
public:
    // The deleteAfterUse flag decides who frees the object: with true the code that is done with
    // it deletes it, with false it stays with its creator.
    CountedData(std::atomic<int>* destroyed, bool deleteAfterUse, int value = 0)
        : IBfWorkCommandData(deleteAfterUse), value(value), m_destroyed(destroyed)
    {
    }
    // Can run on a worker thread, which is why the counter is atomic.
    ~CountedData() override { ++*m_destroyed; }
    int value;

private:
    std::atomic<int>* m_destroyed;
};

// A signal the tests wait on.
struct Latch {
    // Guards both the count and the open flag, which are independent signals sharing one condition
    // variable.
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    bool open = false;

    void Arrive()
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        changed.notify_all();
    }
    void WaitCount(int wanted)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The count only grows, so arrivals before the wait are not lost, and more of them than
        // asked for do no harm.
        changed.wait(guard, [&] { return count >= wanted; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    void WaitOpen()
    {
        std::unique_lock<std::mutex> guard(lock);
        // Once open it stays open, so one Open lets through several commands, including those that
        // begin to wait later.
        changed.wait(guard, [&] { return open; });
    }
};

// Runs: optionally blocks on a latch, then returns a result carrying `value`.
class TestCommand final : public BfWorkCommandFor60 {
public:
    // Each command adds two to the destruction counter, for itself and its input, and a third for
    // its result if it has run.
    TestCommand(BfWorkCommandType type, int value, std::atomic<int>* destroyed, std::atomic<int>* ran,
                Latch* started = nullptr, Latch* release = nullptr, bool deleteWhenDone = true,
                bool deliver = false)
        : BfWorkCommandFor60(new CountedData(destroyed, true), deleteWhenDone, deliver), m_value(value),
          m_destroyed(destroyed), m_ran(ran), m_started(started), m_release(release)
    {
        SetType(type);
        // The value doubles as the identifier, so a report can be traced to its command even when
        // there is no result.
        SetIdentifier(value);
    }
    ~TestCommand() override { ++*m_destroyed; }
    // Counts the run and signals its start before it blocks, so a test that saw the signal knows
    // that the command occupies a worker. The new result passes to the caller.
    int32_t Run(IBfWorkCommandData** result) override
    {
        ++*m_ran;
        if (m_started) m_started->Arrive();
        if (m_release) m_release->WaitOpen();
        *result = new CountedData(m_destroyed, true, m_value);
        return 0;
    }

private:
    int m_value;
    std::atomic<int>* m_destroyed;
    std::atomic<int>* m_ran;
    Latch* m_started;
    Latch* m_release;
};

struct Report {
    BfWorkCommandType type;
    int64_t identifier;
    // Stays -1 when the command was cancelled or the result is of another class.
    int value;
    bool cancelled;
};

class RecordingObserver final : public IBfThreadManagerObserver {
public:
    void OnCommandFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                           int32_t /*status*/) override
    {
        // Only the number is copied out. The result itself may be freed once the observers have
        // been called, so its pointer must not be kept.
        auto* data = dynamic_cast<CountedData*>(result);
        add(Report{type, identifier, data ? data->value : -1, false});
    }
    void OnCommandCancelled(BfWorkCommandType type, int64_t identifier) override
    {
        add(Report{type, identifier, -1, true});
    }
    void WaitReports(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return reports.size() >= count; });
    }
    // Returns a copy made under the lock, because workers may still be adding reports.
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return reports;
    }

private:
    void add(const Report& report)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        reports.push_back(report);
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> reports;
};

TEST(BfThreadManagerFor60Test, ThreePostsOfOneTypeToTheUniqueQueueRunOnlyTheLast)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    RecordingObserver observer;
    {
        BfThreadManagerFor60 manager;
        manager.AddObserver(1, &observer);
        manager.AddObserver(2, &observer);
        // Both unique workers busy, so the posts wait in the queue.
        Latch started;
        Latch release;
        // The two blockers have different types, so neither replaces the other in the unique
        // queue.
        manager.PostCommand(new TestCommand(2, 100, &destroyed, &ran, &started, &release), true);
        manager.PostCommand(new TestCommand(3, 101, &destroyed, &ran, &started, &release), true);
        // Both must be running before the next posts; a free worker could otherwise take value 1
        // or 2 before it is replaced.
        started.WaitCount(2);
        // Value 2 replaces 1 and value 3 replaces 2 while they are still queued. That frees two
        // commands and two inputs, the 4 checked below.
        for (int value = 1; value <= 3; ++value)
            manager.PostCommand(new TestCommand(1, value, &destroyed, &ran), true);
        // Each replaced command and its input data are freed at once.
        EXPECT_EQ(destroyed.load(), 4);
        release.Open();
        // Type 3 has no observer, so the two reports are value 100 of type 2 and value 3 of type
        // 1.
        observer.WaitReports(2);
        manager.RemoveObserver(1, &observer);
        manager.RemoveObserver(2, &observer);
    }
    const std::vector<Report> reports = observer.Reports();
    ASSERT_EQ(reports.size(), 2u);
    int typeOne = 0;
    for (const Report& report : reports) {
        if (report.type == 1) {
            ++typeOne;
            EXPECT_EQ(report.value, 3);
            EXPECT_EQ(report.identifier, 3);
        }
    }
    EXPECT_EQ(typeOne, 1);
    // The two blockers and value 3; the replaced commands never started.
    EXPECT_EQ(ran.load(), 3);
    // Five commands, five inputs, three results.
    EXPECT_EQ(destroyed.load(), 13);
}

TEST(BfThreadManagerFor60Test, EachResultReachesEveryObserverOnceOnEitherThread)
{
    // The same checks must hold for both values of the commands' delivery flag.
    for (bool deliver : {false, true}) {
        SCOPED_TRACE(deliver);
        std::atomic<int> destroyed{0};
        std::atomic<int> ran{0};
        RecordingObserver first;
        RecordingObserver second;
        {
            BfThreadManagerFor60 manager;
            manager.AddObserver(7, &first);
            manager.AddObserver(7, &second);
            for (int value = 0; value < 20; ++value)
                manager.PostCommand(new TestCommand(7, value, &destroyed, &ran, nullptr, nullptr, true, deliver),
                                    false);
            first.WaitReports(20);
            second.WaitReports(20);
        }
        for (RecordingObserver* observer : {&first, &second}) {
            // The commands may finish in any order, so each value is ticked off instead of
            // comparing lists; a second tick means that a result was delivered twice.
            std::vector<bool> seen(20, false);
            for (const Report& report : observer->Reports()) {
                ASSERT_FALSE(report.cancelled);
                // Must be an ASSERT, as a value of -1 would index outside the vector.
                ASSERT_GE(report.value, 0);
                EXPECT_FALSE(seen[report.value]) << report.value;
                seen[report.value] = true;
            }
            EXPECT_EQ(observer->Reports().size(), 20u);
        }
        // 20 commands, 20 inputs and 20 results: each result is freed once although two observers
        // received it.
        EXPECT_EQ(destroyed.load(), 60);
    }
}

TEST(BfThreadManagerFor60Test, CancelAllDrainsTheQueueAndTheWorkerRunsAgainAfterwards)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    // The worker is used directly on a queue, without a manager. It only borrows the queue and the
    // observer, so both are declared before it.
    BfSimpleCommandQueue queue;
    class WorkerObserver final : public IBfThreadWorkerObserver {
    public:
        // At this level the observer is given the result and has to release it, unlike the
        // manager's observers, which only look at it.
        void OnCommandFinished(BfWorkCommandType, int64_t identifier, IBfWorkCommandData* result, int32_t,
                               bool) override
        {
            BfReleaseWorkCommandData(result);
            // Signals before the entry is stored, so reaching a count does not mean that the list
            // is complete. The test reads the lists only after the worker is gone.
            records.Arrive();
            std::lock_guard<std::mutex> guard(lock);
            finished.push_back(identifier);
        }
        void OnCommandCancelled(BfWorkCommandType, int64_t identifier, bool) override
        {
            records.Arrive();
            std::lock_guard<std::mutex> guard(lock);
            cancelled.push_back(identifier);
        }
        std::mutex lock;
        std::vector<int64_t> finished;
        std::vector<int64_t> cancelled;
        Latch records;
    } observer;
    {
        BfThreadWorkerForShorttermTask worker(&queue, &observer);
        ASSERT_TRUE(worker.StartWorker());
        Latch started;
        Latch release;
        queue.Push(new TestCommand(1, 0, &destroyed, &ran, &started, &release));
        // Command 0 must be running before the others are pushed, so that they are still queued
        // when everything is cancelled.
        started.WaitCount(1);
        EXPECT_EQ(worker.GetCurrentKey(), std::make_pair(BfWorkCommandType(1), int64_t(0)));
        for (int value = 1; value <= 4; ++value) queue.Push(new TestCommand(1, value, &destroyed, &ran));
        // Called while command 0 is still blocked, so it cannot wait for that command to end;
        // release opens only afterwards.
        worker.CancelAll();
        release.Open();
        // One report for the running command and four for the queued ones. The next push comes
        // after them all, so it tests a worker that has finished cancelling.
        observer.records.WaitCount(5);
        queue.Push(new TestCommand(1, 9, &destroyed, &ran));
        observer.records.WaitCount(6);
        worker.Shutdown();
        // With no command running, the key is -1 for both type and identifier.
        EXPECT_EQ(worker.GetCurrentKey(), std::make_pair(BfWorkCommandType(-1), int64_t(-1)));
    }
    EXPECT_EQ(observer.cancelled, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(observer.finished, (std::vector<int64_t>{9}));
    // The running one had started; the queued ones never ran.
    EXPECT_EQ(ran.load(), 2);
    // Six commands, six inputs, two results (the cancelled one's dropped).
    EXPECT_EQ(destroyed.load(), 14);
}

// Runs until it is cancelled (then returns a result nobody may get).
class StoppableCommand final : public BfWorkCommandFor60 {
public:
    StoppableCommand(int value, std::atomic<int>* destroyed, std::atomic<int>* ran, Latch* started)
        : BfWorkCommandFor60(new CountedData(destroyed, true), true, false), m_value(value),
          m_destroyed(destroyed), m_ran(ran), m_started(started)
    {
        SetType(1);
        SetIdentifier(value);
    }
    ~StoppableCommand() override { ++*m_destroyed; }
    int32_t Run(IBfWorkCommandData** result) override
    {
        ++*m_ran;
        m_started->Arrive();
        // The latch remembers being opened, so a Cancel that arrives before this wait is not lost.
        m_stop.WaitOpen();
        *result = new CountedData(m_destroyed, true, m_value);
        return 0;
    }
    // Called from another thread while Run is waiting. The base class still has to record the
    // cancellation; opening the latch is what lets Run return, and without it the shutdown would
    // wait forever.
    void Cancel() override
    {
        BfWorkCommandFor60::Cancel();
        m_stop.Open();
    }

private:
    int m_value;
    std::atomic<int>* m_destroyed;
    std::atomic<int>* m_ran;
    Latch* m_started;
    Latch m_stop;
};

TEST(BfThreadManagerFor60Test, ShuttingDownWithCommandsQueuedAndRunningFreesEverything)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    RecordingObserver observer;
    Latch started;
    // Held by pointer so that the test decides when the manager is destroyed, while the observer
    // and the counters live on.
    auto manager = std::make_unique<BfThreadManagerFor60>();
    manager->AddObserver(1, &observer);
    // The running commands return only once the shutdown asks them to stop,
    // which is after the observers are gone.
    for (int value = 0; value < 3; ++value)
        manager->PostCommand(new StoppableCommand(value, &destroyed, &ran, &started), false);
    // All three must be running at once, so the test needs at least three workers on the ordinary
    // queue.
    started.WaitCount(3);
    for (int value = 3; value < 10; ++value) manager->PostCommand(new TestCommand(1, value, &destroyed, &ran), false);
    // Destroys the manager with three commands running and the others posted behind them. Ten
    // commands and ten inputs make 20, plus a result for each command that ran: 23 if only the
    // first three did, 30 if all ten did.
    manager.reset();
    // Workers not yet shut down may still take queued commands.
    EXPECT_GE(ran.load(), 3);
    EXPECT_LE(ran.load(), 10);
    // Every command and input, and every result made, is freed.
    EXPECT_EQ(destroyed.load(), 20 + ran.load());
    // Nothing reached the observer after the map was cleared.
    EXPECT_TRUE(observer.Reports().empty());
}

TEST(BfThreadManagerFor60Test, AnObserverMayRemoveItselfDuringADelivery)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    class SelfRemoving final : public IBfThreadManagerObserver {
    public:
        explicit SelfRemoving(BfThreadManagerFor60* manager) : m_manager(manager) {}
        void OnCommandFinished(BfWorkCommandType type, int64_t, IBfWorkCommandData*, int32_t) override
        {
            // Runs inside the observer's own report, so the removal must not wait for that report
            // to end. The test owns the object, so it is still valid for the next line.
            m_manager->RemoveObserver(type, this);
            calls.Arrive();
        }
        Latch calls;

    private:
        BfThreadManagerFor60* m_manager;
    };
    BfThreadManagerFor60 manager;
    SelfRemoving observer(&manager);
    RecordingObserver after;
    manager.AddObserver(4, &observer);
    manager.AddObserver(4, &after);
    manager.PostCommand(new TestCommand(4, 1, &destroyed, &ran), false);
    // The second command is posted only after the first has reached the other observer, which
    // keeps the two deliveries apart.
    after.WaitReports(1);
    manager.PostCommand(new TestCommand(4, 2, &destroyed, &ran), false);
    after.WaitReports(2);
    // The count is a plain integer guarded by the latch's own lock, so it is read under that lock.
    std::lock_guard<std::mutex> guard(observer.calls.lock);
    EXPECT_EQ(observer.calls.count, 1);
}

TEST(BfThreadManagerFor60Test, RemovingAnObserverOnTheMainThreadRunsTheCallsItsReportWaitsFor)
{
    // An observer that needs the main thread for its report, as one that
    // shows a window does.
    class MainThreadObserver final : public IBfThreadManagerObserver {
    public:
        void OnCommandFinished(BfWorkCommandType, int64_t, IBfWorkCommandData*, int32_t) override
        {
            // Shared with the posted call, so the gate still exists if the call runs after this
            // function has given up and returned.
            auto ran = std::make_shared<OneShotGate>();
            BfPostMainThreadCall([ran] { ran->Open(); });
            // Opened only after the call is posted, so the removal starts with that call already
            // waiting for the main thread.
            entered.Open();
            // Bounded only so that a main thread that never runs the call
            // fails the test instead of hanging it.
            if (!ran->WaitFor(std::chrono::seconds(60))) gaveUp = true;
        }
        OneShotGate entered;
        std::atomic<bool> gaveUp{false};
    };
    // Makes the test's own thread the main thread, the one that later removes the observer.
    BfSetMainThread();
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    MainThreadObserver observer;
    {
        BfThreadManagerFor60 manager;
        manager.AddObserver(5, &observer);
        manager.PostCommand(new TestCommand(5, 1, &destroyed, &ran), false);
        observer.entered.Wait();
        // Has to wait for the report under way and meanwhile run the calls posted to this thread.
        // If it only waited, the observer's gate would stay shut until the 60 seconds were over.
        manager.RemoveObserver(5, &observer);
        EXPECT_FALSE(observer.gaveUp.load());
    }
    BfResetMainThread();
}

TEST(BfThreadManagerFor60Test, NullPostsDoNothingAndResultsWithoutDeleteAfterUseSurvive)
{
    BfThreadManagerFor60 manager;
    EXPECT_EQ(manager.PostCommand(nullptr, false), 0);
    std::atomic<int> destroyed{0};
    // Lives on the stack, so deleting it would be an error; the false flag has to prevent that.
    CountedData kept(&destroyed, false);
    manager.NotifyFinished(9, 1, &kept, 0);
    EXPECT_EQ(destroyed.load(), 0);
    // Nobody observes type 9, yet the result is still freed, because its flag asks for it.
    manager.NotifyFinished(9, 1, new CountedData(&destroyed, true), 0);
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
