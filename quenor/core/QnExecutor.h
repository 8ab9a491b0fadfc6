#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "quenor/core/QnSignal.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class QnExecutorManager;
class QnThread;
class QnTransactionManager;

// One executor thread: runs the stage assigned to it, then goes idle again.
class QnExecutor {
public:
    enum : int32_t { kIdle = 0, kAssigned = 1, kStopping = 2 };

    QnExecutor() = default;
    QnExecutor(const QnExecutor&) = delete;
    QnExecutor& operator=(const QnExecutor&) = delete;
    ~QnExecutor() = default;

    // Remembers the manager and initialises the signal.
    void Attach(QnExecutorManager* manager);
    // Starts the thread (low priority) running RunLoop; false when it cannot.
    bool StartThread();
    // False (nothing assigned) when the executor is not idle.
    bool Assign(QnTask* task, QnWorkUnit* unit, QnDevelopRequest* request);
    // A stop asked while a stage runs takes effect when the stage has finished.
    void RequestStop();
    void JoinThread();
    bool HasThread() const { return thread != nullptr; }

    // One stage on one unit as an executor runs it: CheckCancel, then Run
    // (a failure goes to the callback's Error and marks the unit failed),
    // then Finish; and the stage is counted as ended.
    static void RunStage(QnTask* task, QnWorkUnit* unit, QnDevelopRequest* request);

    // True on an executor thread (callbacks run there).
    static bool OnExecutorThread();

    std::atomic<int32_t> state{kIdle};
    QnSignal signal;
    QnTask* task = nullptr;                // not owned
    QnWorkUnit* unit = nullptr;            // not owned
    QnDevelopRequest* request = nullptr;   // not owned
    QnExecutorManager* manager = nullptr;
    QnThread* thread = nullptr;

private:
    static void* ThreadBody(void* self);
    void RunLoop();
    void RunAssigned();
};

// Owns the executor pool and the dispatcher thread, which hands one stage at a
// time to an idle executor.
class QnExecutorManager {
public:
    enum : int32_t { kRunning = 0, kCreated = 1, kStopping = 2 };

    QnExecutorManager() = default;
    QnExecutorManager(const QnExecutorManager&) = delete;
    QnExecutorManager& operator=(const QnExecutorManager&) = delete;
    // Joins any thread still running, then destroys the executors.
    ~QnExecutorManager();

    // Executor count for `processors` processors: all but two above two, else two.
    static int32_t AutomaticExecutorCount(int32_t processors);
    // Processors this process may use: its affinity set on Linux, else the
    // online count; at least 1.
    static int32_t HostProcessorCount();

    // Starts count executors (0: automatic) and the dispatcher. An executor
    // whose thread cannot be started is dropped: the pool is one smaller and
    // no work goes to it. False when no executor thread or the dispatcher cannot be
    // started (threads already started are then stopped by Stop and Join).
    bool Start(QnTransactionManager* transactionManager, int32_t count);
    // Work arrived (true) or the table became empty (false). Wakes the dispatcher.
    void NotifyWork(bool available);
    // An executor finished a stage and is idle again.
    void NotifyIdle();
    void Stop();
    void Join();

    int32_t GetExecutorCount() const { return executorCount; }

    // What the dispatcher does once the engine has gone idle: after work,
    // when the transaction table has stayed empty for delayMs (new work
    // within it postpones it). Runs on the dispatcher thread, once per idle
    // spell; none by default. Set before Start.
    void SetIdleAction(int32_t delayMs, std::function<void()> action);

    QnTransactionManager* transactionManager = nullptr;
    std::atomic<int32_t> state{kCreated};
    int32_t executorCount = 0;
    std::vector<QnExecutor*> executors;  // owned
    QnThread* dispatcher = nullptr;

private:
    static void* DispatchBody(void* self);
    int DispatchLoop();
    QnExecutor* FirstIdleExecutor();
    // Waits until something changed since `seen` (work, an idle executor, a
    // cancel, a stop), for at most timeoutMs when it is not negative; false
    // when the time ran out first.
    bool WaitForEvent(uint64_t seen, int32_t timeoutMs = -1);
    uint64_t EventCount();

    // The dispatcher sleeps on this condition instead of polling: every
    // change that can make a stage available or an executor free bumps
    // events_ and wakes it.
    std::mutex eventMutex_;
    std::condition_variable eventCondition_;
    uint64_t events_ = 0;

    int32_t idleDelayMs_ = 0;
    std::function<void()> idleAction_;
};

}  // namespace vexo_quenor
