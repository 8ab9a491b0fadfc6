#pragma once
// The first-generation thread manager: numbered work commands handed, in
// posting order, to a pool of eight permanent worker threads and at most
// eight temporary ones. Posters test, wait for and cancel their tasks by
// number. Every wait sleeps on a condition variable.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/notify/BfMainThread.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/sync/XpSharedPtr.h"
#include "platform/sync/XpThread.h"

class BfThreadManager;

// The pending queue and the task records. A task is alive exactly while its
// record exists.
class BfThreadFactory {
public:
    BfThreadFactory() = default;
    virtual ~BfThreadFactory();
    BfThreadFactory(const BfThreadFactory&) = delete;
    BfThreadFactory& operator=(const BfThreadFactory&) = delete;

    // Gives the command the next task number (1 for the first of a run), queues
    // it and records it as "Waiting"; returns the number, or 0 once the
    // factory has been shut down.
    uint32_t AddTask(const XpSharedPtr<BfWorkCommand>& command);
    // The oldest pending command, or an empty pointer.
    XpSharedPtr<BfWorkCommand> TakeCommand();
    // Puts a command taken but not handed over back at the head of the queue.
    void ReturnCommand(const XpSharedPtr<BfWorkCommand>& command);
    bool HasPending();
    // "Doing" and "Cancel" replace the state, "Done" removes the record, any
    // other text or an unknown number changes nothing.
    void SetTaskState(uint32_t task, const XpStringT<char>& state);
    bool IsTaskAlive(uint32_t task, bool onlyIfNotCancelled);
    // Marks a task as started ("Doing"): false when it has no record (it was
    // cancelled before it started), so it must not run.
    bool BeginTask(uint32_t task);
    // A task not started yet is taken out of the queue and forgotten, so it
    // never runs; a running one is marked "Cancel" and waited for.
    bool CancelTask(uint32_t task);
    // Waits until the task has no record. With `takePending`, a task that is
    // (or comes back) in the queue meanwhile is taken out of it and returned
    // instead, for the caller to run; otherwise an empty pointer.
    XpSharedPtr<BfWorkCommand> WaitUntilGone(uint32_t task, bool takePending = false);
    // Shut-down: forgets every task not started (its command is released
    // unrun) and marks the running ones "Cancel" so that cooperative commands
    // return early.
    void CancelEverything();

private:
    struct Record {
        uint32_t task;
        XpStringT<char> name;
        XpStringT<char> state;
        bool started;
    };
    std::list<Record>::iterator find(uint32_t task);
    void removePending(uint32_t task);

    std::mutex m_lock;
    // A main thread that waits for a task runs its queued calls meanwhile.
    BfMainThreadAwareCondition m_recordsChanged;
    std::deque<XpSharedPtr<BfWorkCommand>> m_pending;
    std::list<Record> m_records;
    uint32_t m_lastTask = 0;
    bool m_closed = false;
};

// One worker thread. Permanent workers serve for the whole run; a temporary
// worker runs one command and ends, and stays in the pool until reaped.
class BfThreadWorker {
public:
    BfThreadWorker(BfThreadManager* manager, int32_t kind, int32_t index);
    virtual ~BfThreadWorker();
    BfThreadWorker(const BfThreadWorker&) = delete;
    BfThreadWorker& operator=(const BfThreadWorker&) = delete;

    // Creates the thread; false when it cannot be made.
    bool Start(bool temporary);
    // Lets a command in progress finish, then ends and joins the thread.
    // Safe to call twice.
    void Stop();
    bool HasThread() const { return m_thread != nullptr; }
    bool IsBusy() const { return m_busy.load(); }
    bool IsFinished() const { return m_finished.load(); }
    int32_t GetKind() const { return m_kind; }
    int32_t GetIndex() const { return m_index; }
    // Dispatcher only, on an idle worker: busy set, command stored, worker woken.
    void Assign(const XpSharedPtr<BfWorkCommand>& command);

private:
    static int32_t threadEntry(void* self);
    void run();
    // Runs the command (unless it was cancelled before it started), then
    // marks it "Done", releases it, clears the current task and the busy flag.
    void runOne(const XpSharedPtr<BfWorkCommand>& command);

    BfThreadManager* const m_manager;
    const int32_t m_kind;
    const int32_t m_index;
    bool m_temporary = false;
    XpThread* m_thread = nullptr;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    XpSharedPtr<BfWorkCommand> m_command;
    bool m_hasCommand = false;
    bool m_quitting = false;
    std::atomic<uint32_t> m_currentTask{0};
    // Held while the command executes.
    std::mutex m_runLock;
};

class BfThreadPool {
public:
    static constexpr int32_t kPermanentWorkers = 8;
    static constexpr int32_t kMaxTemporaryWorkers = 8;

    explicit BfThreadPool(BfThreadManager* manager);
    virtual ~BfThreadPool();
    BfThreadPool(const BfThreadPool&) = delete;
    BfThreadPool& operator=(const BfThreadPool&) = delete;

    // Permanent workers whose thread could be created.
    int32_t GetPermanentWorkerCount() const;
    // Ends and joins every worker, each after the command it is running; the
    // permanent workers stay counted. Only once the dispatcher has ended.
    void Shutdown();
    bool HasIdlePermanentWorker();
    void AssignToPermanentWorker(const XpSharedPtr<BfWorkCommand>& command);
    // Deletes (and joins) every temporary worker that has finished.
    void ReapTemporaryWorkers();
    // A new started temporary worker, or null when the cap is reached or no
    // thread can be made.
    BfThreadWorker* AddTemporaryWorker();
    void AssignToTemporaryWorker(BfThreadWorker* worker, const XpSharedPtr<BfWorkCommand>& command);
    int32_t GetTemporaryWorkerCount();

private:
    BfThreadManager* const m_manager;
    std::vector<std::unique_ptr<BfThreadWorker>> m_permanent;
    std::mutex m_permanentLock;
    std::list<std::unique_ptr<BfThreadWorker>> m_temporary;
    std::mutex m_temporaryLock;
};

class BfThreadManager {
public:
    BfThreadManager();
    virtual ~BfThreadManager();
    BfThreadManager(const BfThreadManager&) = delete;
    BfThreadManager& operator=(const BfThreadManager&) = delete;

    // Any thread. The task number (1 for the first post of a run), or 0 when
    // the command is null, the manager is stopping or no thread can serve it;
    // `status` (may be null) gets 0, kXpSyncInvalid or kXpSyncFailed.
    uint32_t Post(const XpSharedPtr<BfWorkCommand>& command, int32_t* status = nullptr);
    void SetTaskState(uint32_t task, const XpStringT<char>& state);
    // False when the task has no record; with the flag also when it is being
    // cancelled.
    bool IsTaskAlive(uint32_t task, bool onlyIfNotCancelled);
    // Waits until the task is done; with `cancel` a task that has not started
    // is dropped unrun and a running one sees IsTaskAlive(task, true) false.
    // True when the task is gone; false at once when the calling thread is the
    // one running that task (it would wait for ever). The main thread runs its
    // queued calls while it waits, since the task may wait for one of them. A
    // command of this manager waiting for a task that has not started runs it
    // itself: commands that wait for commands they posted could otherwise hold
    // every worker the cap allows while what they wait for stays queued.
    bool WaitTask(uint32_t task, bool cancel);
    // True once Shutdown or destruction has begun.
    bool IsStopping() const { return m_stopping.load(); }
    // Refuses further posts, forgets the commands not started, asks the
    // running ones to stop and joins every thread of the manager. The manager
    // stays usable for tests and waits, so commands of other managers may
    // still reach it while it goes. Safe to call twice; the destructor calls it.
    void Shutdown();

    // Temporary workers not reaped yet.
    int32_t GetTemporaryWorkerCount() { return m_pool->GetTemporaryWorkerCount(); }

    // Workers: a worker became idle (or finished).
    void WakeDispatcher();
    BfThreadFactory* GetFactory() { return m_factory.get(); }

private:
    static int32_t dispatcherEntry(void* self);
    void dispatch();

    XpThread* m_dispatcher = nullptr;
    std::mutex m_shutdownLock;
    bool m_shutDown = false;  // under m_shutdownLock
    std::unique_ptr<BfThreadFactory> m_factory;
    std::unique_ptr<BfThreadPool> m_pool;
    std::atomic<bool> m_stopping{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    uint64_t m_wakeCount = 0;
};
