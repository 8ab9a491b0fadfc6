#pragma once
// The second-generation thread manager: typed commands with input data run on
// fixed workers that take them from a first-in-first-out queue (three
// workers) or from a queue that keeps one pending command per type (two
// workers); their results go to the observers registered for the type, on
// the worker thread or on the manager's delivery thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/BfObject.h"
#include "framework/notify/BfMainThread.h"
#include "platform/sync/XpThread.h"

using BfWorkCommandType = int32_t;
enum : BfWorkCommandType {
    bfWorkCommandTypeNone = -1,
    bfWorkCommandTypeNotificationDelivery = 0,
    bfWorkCommandTypeStartAnnounce = 1,
};

// Input and result data. With delete-after-use set, the last user deletes it:
// the command's destructor for input data, the manager after notifying (or a
// worker dropping a cancelled command's result) for result data.
class IBfWorkCommandData {
public:
    explicit IBfWorkCommandData(bool deleteAfterUse = false) : m_deleteAfterUse(deleteAfterUse) {}
    virtual ~IBfWorkCommandData() = default;
    bool IsDeleteAfterUse() const { return m_deleteAfterUse; }
    void SetDeleteAfterUse(bool value) { m_deleteAfterUse = value; }

private:
    bool m_deleteAfterUse;
};

// Deletes the data when it is marked delete-after-use.
void BfReleaseWorkCommandData(IBfWorkCommandData* data);

class BfWorkCommandFor60 : public BfObject {
public:
    BfWorkCommandFor60(IBfWorkCommandData* input, bool deleteWhenDone, bool deliverOnDeliveryThread)
        : m_input(input), m_deleteWhenDone(deleteWhenDone), m_deliver(deliverOnDeliveryThread)
    {
    }
    ~BfWorkCommandFor60() override;

    // The status is not read; failures travel in the result data.
    virtual int32_t Run(IBfWorkCommandData** result) = 0;
    // A long Run tests IsCancelled at checkpoints of its own.
    virtual void Cancel() { m_cancelled.store(true); }

    BfWorkCommandType GetType() const { return m_type; }
    int64_t GetIdentifier() const { return m_identifier; }
    void SetIdentifier(int64_t identifier) { m_identifier = identifier; }
    IBfWorkCommandData* GetInputData() const { return m_input; }
    bool IsCancelled() const { return m_cancelled.load(); }
    bool IsDeleteWhenDone() const { return m_deleteWhenDone; }
    bool IsDeliverOnDeliveryThread() const { return m_deliver; }

protected:
    void SetType(BfWorkCommandType type) { m_type = type; }

private:
    BfWorkCommandType m_type = bfWorkCommandTypeNone;
    int64_t m_identifier = -1;
    IBfWorkCommandData* m_input;
    std::atomic<bool> m_cancelled{false};
    const bool m_deleteWhenDone;
    const bool m_deliver;
};

class IBfCommandQueue {
public:
    virtual ~IBfCommandQueue() = default;
    virtual void Push(BfWorkCommandFor60* command) = 0;
    virtual void Remove(BfWorkCommandFor60* command) = 0;
    virtual void Clear() = 0;
    // Blocks until a command is queued (and returns it); returns null when the
    // queue is stopped and empty, or once `quit` (may be null) is set and
    // WakeWaiters is called.
    virtual BfWorkCommandFor60* Pop(const std::atomic<bool>* quit = nullptr) = 0;
    virtual bool IsEmpty() = 0;
    virtual void Stop() = 0;
    virtual bool IsStopped() = 0;
    // Wakes every blocked Pop to test its quit flag (a worker shutting down).
    virtual void WakeWaiters() = 0;
};

// Shared waiting rules of both queues.
class BfCommandQueueBase : public IBfCommandQueue {
public:
    BfWorkCommandFor60* Pop(const std::atomic<bool>* quit = nullptr) override;
    bool IsEmpty() override;
    void Stop() override;
    bool IsStopped() override;
    void WakeWaiters() override;

protected:
    // With the lock held.
    virtual bool hasCommand() const = 0;
    virtual BfWorkCommandFor60* takeCommand() = 0;
    static void release(BfWorkCommandFor60* command);

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

class BfSimpleCommandQueue final : public BfCommandQueueBase {
public:
    BfSimpleCommandQueue() = default;
    ~BfSimpleCommandQueue() override { Clear(); }
    void Push(BfWorkCommandFor60* command) override;
    void Remove(BfWorkCommandFor60* command) override;
    void Clear() override;

private:
    bool hasCommand() const override { return !m_commands.empty(); }
    BfWorkCommandFor60* takeCommand() override;

    std::list<BfWorkCommandFor60*> m_commands;
};

// At most one pending command per type: a later post replaces the waiting
// one (which is deleted when delete-when-done) and keeps its place.
class BfUniqueCommandQueue final : public BfCommandQueueBase {
public:
    BfUniqueCommandQueue() = default;
    ~BfUniqueCommandQueue() override { Clear(); }
    void Push(BfWorkCommandFor60* command) override;
    void Remove(BfWorkCommandFor60* command) override;
    void Clear() override;

private:
    bool hasCommand() const override { return !m_order.empty(); }
    BfWorkCommandFor60* takeCommand() override;

    std::map<BfWorkCommandType, BfWorkCommandFor60*> m_pending;
    std::list<BfWorkCommandType> m_order;
};

// Base of thread objects: the thread runs Run.
class IThreadFunction {
public:
    IThreadFunction() = default;
    virtual ~IThreadFunction();
    IThreadFunction(const IThreadFunction&) = delete;
    IThreadFunction& operator=(const IThreadFunction&) = delete;

    // Creates the thread (nothing when there is one); false when it cannot be made.
    virtual bool Start();
    // Waits for the thread's end and forgets it: its result, 0 without a thread.
    virtual int32_t Join();
    bool HasThread() const { return m_thread != nullptr; }

protected:
    virtual int32_t Run() = 0;

private:
    static int32_t entry(void* self);
    XpThread* m_thread = nullptr;
};

class IBfThreadWorkerFor60 : public IThreadFunction {
public:
    virtual bool StartWorker() { return Start(); }
    virtual void CancelCurrent() = 0;
    virtual void CancelAll() = 0;
    virtual void Shutdown() = 0;
    // (type, identifier) of the running command, (-1, -1) while idle.
    virtual std::pair<BfWorkCommandType, int64_t> GetCurrentKey() = 0;
};

class IBfThreadWorkerObserver {
public:
    virtual ~IBfThreadWorkerObserver() = default;
    virtual void OnCommandFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                                   int32_t status, bool deliver) = 0;
    virtual void OnCommandCancelled(BfWorkCommandType type, int64_t identifier, bool deliver) = 0;
};

class IBfThreadManagerObserver {
public:
    virtual ~IBfThreadManagerObserver() = default;
    // The result data belongs to the manager; keep nothing of it.
    virtual void OnCommandFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                                   int32_t status) = 0;
    virtual void OnCommandCancelled(BfWorkCommandType /*type*/, int64_t /*identifier*/) {}
    // Progress a command reports through BfThreadManagerFor60::NotifyProgress.
    virtual void OnCommandProgress(BfWorkCommandType /*type*/, int64_t /*identifier*/, int32_t /*progress*/) {}
};

class BfThreadWorkerForShorttermTask final : public IBfThreadWorkerFor60 {
public:
    BfThreadWorkerForShorttermTask(IBfCommandQueue* queue, IBfThreadWorkerObserver* observer);
    ~BfThreadWorkerForShorttermTask() override;

    void CancelCurrent() override;
    void CancelAll() override;
    void Shutdown() override;
    std::pair<BfWorkCommandType, int64_t> GetCurrentKey() override;

protected:
    int32_t Run() override;

private:
    IBfThreadWorkerObserver* const m_observer;
    IBfCommandQueue* const m_queue;
    BfWorkCommandFor60* m_current = nullptr;
    BfWorkCommandType m_currentType = bfWorkCommandTypeNone;
    int64_t m_currentIdentifier = -1;
    std::atomic<bool> m_cancelCurrent{false};
    std::atomic<bool> m_cancelAll{false};
    std::atomic<bool> m_exit{false};
    std::mutex m_lock;
};

class BfThreadManagerFor60 final : public IBfThreadWorkerObserver {
public:
    BfThreadManagerFor60();
    ~BfThreadManagerFor60() override;
    BfThreadManagerFor60(const BfThreadManagerFor60&) = delete;
    BfThreadManagerFor60& operator=(const BfThreadManagerFor60&) = delete;

    // Null does nothing. A delete-when-done command belongs to the manager from
    // here on; any other must outlive its report. 0, or kXpSyncFailed when no
    // worker thread serves the queue or the manager has been shut down (a
    // delete-when-done command is then deleted).
    int32_t PostCommand(BfWorkCommandFor60* command, bool unique);
    // Forgets the observers, refuses further posts, lets the running commands
    // return (cancelled) and joins every thread. The manager stays in place,
    // so commands of other managers may still post to it while it goes; what
    // is left queued is freed with it. Safe to call twice; the destructor
    // calls it.
    void Shutdown();
    void AddObserver(BfWorkCommandType type, IBfThreadManagerObserver* observer);
    // Removes every registration of the observer for the type. When a
    // delivery on another thread is calling it, waits until that call ended;
    // an observer may remove itself or others from inside its own call.
    void RemoveObserver(BfWorkCommandType type, IBfThreadManagerObserver* observer);

    void OnCommandFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                           int32_t status, bool deliver) override;
    void OnCommandCancelled(BfWorkCommandType type, int64_t identifier, bool deliver) override;

    // Calls the type's observers, in registration order, then deletes the
    // result data when it is delete-after-use.
    void NotifyFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result, int32_t status);
    void NotifyCancelled(BfWorkCommandType type, int64_t identifier);
    void NotifyProgress(BfWorkCommandType type, int64_t identifier, int32_t progress);

private:
    template <typename Callback> void deliver(BfWorkCommandType type, Callback callback);

    std::atomic<bool> m_stopped{false};
    std::mutex m_shutdownLock;
    bool m_shutDown = false;  // under m_shutdownLock
    // Whether any worker thread of the queue started; fixed after construction.
    bool m_simpleServed = false;
    bool m_uniqueServed = false;
    std::vector<std::unique_ptr<BfThreadWorkerForShorttermTask>> m_simpleWorkers;
    std::vector<std::unique_ptr<BfThreadWorkerForShorttermTask>> m_uniqueWorkers;
    BfSimpleCommandQueue m_simpleQueue;
    BfUniqueCommandQueue m_uniqueQueue;
    BfSimpleCommandQueue m_deliveryQueue;
    std::unique_ptr<BfThreadWorkerForShorttermTask> m_deliveryWorker;
    std::map<BfWorkCommandType, std::vector<IBfThreadManagerObserver*>> m_observers;
    // Guards the map and the calls in progress; never held while an observer runs.
    std::mutex m_observerLock;
    BfMainThreadAwareCondition m_callEnded;
    struct Call {
        std::thread::id thread;
        IBfThreadManagerObserver* observer;
    };
    std::list<Call> m_calls;
};

// What the delivery thread hands on.
class BfWorkNotificationDeliverData final : public IBfWorkCommandData {
public:
    BfWorkNotificationDeliverData(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                                  int32_t status, bool cancelled)
        : IBfWorkCommandData(true), type(type), identifier(identifier), result(result), status(status),
          cancelled(cancelled)
    {
    }
    // A report that was never delivered still frees its result.
    ~BfWorkNotificationDeliverData() override { BfReleaseWorkCommandData(result); }

    BfWorkCommandType type;
    int64_t identifier;
    IBfWorkCommandData* result;
    int32_t status;
    bool cancelled;
};

class BfWorkNotificationDeliverCommand final : public BfWorkCommandFor60 {
public:
    BfWorkNotificationDeliverCommand(BfThreadManagerFor60* manager, BfWorkNotificationDeliverData* data)
        : BfWorkCommandFor60(data, true, false), m_manager(manager)
    {
        SetType(bfWorkCommandTypeNotificationDelivery);
    }
    int32_t Run(IBfWorkCommandData** result) override;

private:
    BfThreadManagerFor60* const m_manager;
};
