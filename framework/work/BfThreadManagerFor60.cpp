/*
 * Runs commands on fixed sets of worker threads and tells observers, registered by command type,
 * how they ended. PostCommand puts a command into the simple queue, which keeps each one, or the
 * unique queue, which holds at most one pending command per type; a worker pops it, runs it and
 * reports through OnCommandFinished or OnCommandCancelled. The observers are then called on that
 * worker or, if the command asks for it, on the delivery worker, which receives the report as a
 * command of its own. Commands and results are raw pointers, deleted by their last holder if
 * flagged for it.
 */
#include "framework/work/BfThreadManagerFor60.h"

#include <algorithm>

#include "framework/notify/BfMainThread.h"
#include "platform/sync/XpSyncStatus.h"

void BfReleaseWorkCommandData(IBfWorkCommandData* data)
{
    // Data without the flag belongs to someone else and is left alone; null is accepted, so
    // callers can pass on a result that was never set.
    if (data && data->IsDeleteAfterUse()) delete data;
}

BfWorkCommandFor60::~BfWorkCommandFor60() { BfReleaseWorkCommandData(m_input); }

// ---------------------------------------------------------------------------
// Queues

void BfCommandQueueBase::release(BfWorkCommandFor60* command)
{
    if (command && command->IsDeleteWhenDone()) delete command;
}

BfWorkCommandFor60* BfCommandQueueBase::Pop(const std::atomic<bool>* quit)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait(guard, [&] { return hasCommand() || m_stopped || (quit && quit->load()); });
    // Commands come before the stop and quit flags: a stopped queue is still emptied one by one,
    // and null means that nothing was left.
    return hasCommand() ? takeCommand() : nullptr;
}

bool BfCommandQueueBase::IsEmpty()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return !hasCommand();
}

void BfCommandQueueBase::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
}

bool BfCommandQueueBase::IsStopped()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}

void BfCommandQueueBase::WakeWaiters()
{
    {
        // Taking the lock orders this after a waiter's test of its flag.
        std::lock_guard<std::mutex> guard(m_lock);
    }
    m_wake.notify_all();
}

void BfSimpleCommandQueue::Push(BfWorkCommandFor60* command)
{
    if (!command) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(command);
    }
    m_wake.notify_one();
}

void BfSimpleCommandQueue::Remove(BfWorkCommandFor60* command)
{
    if (!command) return;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto before = m_commands.size();
        m_commands.remove(command);
        // Only a command still in the list is released. One that a worker has popped is not found
        // and so is not deleted while it runs.
        found = m_commands.size() != before;
    }
    if (found) release(command);
}

void BfSimpleCommandQueue::Clear()
{
    std::list<BfWorkCommandFor60*> commands;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapped out so that the commands are deleted without the lock held; a destructor that
        // calls back into the queue would otherwise block on it.
        commands.swap(m_commands);
    }
    for (BfWorkCommandFor60* command : commands) release(command);
}

BfWorkCommandFor60* BfSimpleCommandQueue::takeCommand()
{
    BfWorkCommandFor60* command = m_commands.front();
    m_commands.pop_front();
    return command;
}

// m_order lists each type that has a command waiting, once, and m_pending maps the type to that
// command. Pushing A1, B1 and A2, where A1 and A2 share a type, releases A1 and leaves the order
// A, B, so Pop gives A2 and then B1.
void BfUniqueCommandQueue::Push(BfWorkCommandFor60* command)
{
    if (!command) return;
    BfWorkCommandFor60* replaced = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto entry = m_pending.find(command->GetType());
        if (entry == m_pending.end()) {
            m_pending.emplace(command->GetType(), command);
            m_order.push_back(command->GetType());
        } else if (entry->second) {
            // The type keeps its place.
            replaced = entry->second;
            entry->second = command;
        } else {
            // A taken or removed command leaves its type in the map with null, so the type has to
            // join the order again, at the end.
            entry->second = command;
            m_order.push_back(command->GetType());
        }
    }
    // Pushing the same command twice must not delete it, since it is still queued.
    if (replaced != command) release(replaced);
    m_wake.notify_one();
}

void BfUniqueCommandQueue::Remove(BfWorkCommandFor60* command)
{
    if (!command) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto entry = m_pending.find(command->GetType());
        // A newer command of the same type may have taken the place; that one stays.
        if (entry == m_pending.end() || entry->second != command) return;
        entry->second = nullptr;
        m_order.remove(command->GetType());
    }
    release(command);
}

void BfUniqueCommandQueue::Clear()
{
    std::map<BfWorkCommandType, BfWorkCommandFor60*> pending;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pending.swap(m_pending);
        m_order.clear();
    }
    for (auto& entry : pending) release(entry.second);
}

BfWorkCommandFor60* BfUniqueCommandQueue::takeCommand()
{
    const BfWorkCommandType type = m_order.front();
    m_order.pop_front();
    auto entry = m_pending.find(type);
    BfWorkCommandFor60* command = entry->second;
    entry->second = nullptr;
    return command;
}

// ---------------------------------------------------------------------------
// Threads and workers

IThreadFunction::~IThreadFunction() { Join(); }

int32_t IThreadFunction::entry(void* self) { return static_cast<IThreadFunction*>(self)->Run(); }

bool IThreadFunction::Start()
{
    if (!m_thread) m_thread = XpThread::Create(&IThreadFunction::entry, this);
    return m_thread != nullptr;
}

int32_t IThreadFunction::Join()
{
    if (!m_thread) return 0;
    const int32_t result = XpThread::Join(m_thread);
    m_thread = nullptr;
    return result;
}

BfThreadWorkerForShorttermTask::BfThreadWorkerForShorttermTask(IBfCommandQueue* queue,
                                                               IBfThreadWorkerObserver* observer)
    : m_observer(observer), m_queue(queue)
{
}

// The thread has to end here: Run uses this class's members, which are gone by the time the base
// destructor calls Join.
BfThreadWorkerForShorttermTask::~BfThreadWorkerForShorttermTask() { Shutdown(); }

void BfThreadWorkerForShorttermTask::CancelCurrent()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Flag and command are handled under the lock Run takes to record its command, so a cancel
    // during the hand-over from Pop is seen either through the flag or through m_current.
    m_cancelCurrent.store(true);
    if (m_current) m_current->Cancel();
}

void BfThreadWorkerForShorttermTask::CancelAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Unlike m_cancelCurrent this flag outlives the command: Run cancels what it pops until the
    // queue is empty.
    m_cancelAll.store(true);
    if (m_current) m_current->Cancel();
}

void BfThreadWorkerForShorttermTask::Shutdown()
{
    CancelAll();
    m_exit.store(true);
    // A worker blocked on an empty queue must see the exit flag.
    if (m_queue) m_queue->WakeWaiters();
    Join();
}

std::pair<BfWorkCommandType, int64_t> BfThreadWorkerForShorttermTask::GetCurrentKey()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_currentType, m_currentIdentifier};
}

int32_t BfThreadWorkerForShorttermTask::Run()
{
    if (!m_queue) return 0;
    while (!m_exit.load()) {
        BfWorkCommandFor60* command = m_queue->Pop(&m_exit);
        if (!command) {
            // A stopped queue that has run dry ends the worker.
            if (m_queue->IsStopped() && m_queue->IsEmpty()) break;
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_current = command;
            m_currentType = command->GetType();
            m_currentIdentifier = command->GetIdentifier();
            // A cancel that came before the command was recorded still reaches it.
            if (m_cancelCurrent.load() || m_cancelAll.load()) command->Cancel();
        }
        IBfWorkCommandData* result = nullptr;
        if (!command->IsCancelled()) (void)command->Run(&result);
        const BfWorkCommandType type = command->GetType();
        const int64_t identifier = command->GetIdentifier();
        const bool deliver = command->IsDeliverOnDeliveryThread();
        // Tested again after the run, because a cancel may have come meanwhile; even a complete
        // result is then dropped.
        if (m_cancelCurrent.load() || m_cancelAll.load() || command->IsCancelled()) {
            // Nobody gets a cancelled command's result.
            BfReleaseWorkCommandData(result);
            // The flags are settled before the report, so a command posted in
            // answer to it is not taken for one of the cancelled.
            m_cancelCurrent.store(false);
            if (m_queue->IsEmpty()) m_cancelAll.store(false);
            if (m_observer) m_observer->OnCommandCancelled(type, identifier, deliver);
        } else if (m_observer) {
            // The result changes hands here: the observer has to release it, now or after
            // delivery.
            m_observer->OnCommandFinished(type, identifier, result, 0, deliver);
        } else {
            BfReleaseWorkCommandData(result);
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Forgotten before it is deleted, so that a cancel from another thread cannot call
            // into a deleted command.
            m_current = nullptr;
            m_currentType = bfWorkCommandTypeNone;
            m_currentIdentifier = -1;
        }
        if (command->IsDeleteWhenDone()) delete command;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Manager

int32_t BfWorkNotificationDeliverCommand::Run(IBfWorkCommandData** result)
{
    if (result) *result = nullptr;
    auto* data = dynamic_cast<BfWorkNotificationDeliverData*>(GetInputData());
    if (!data || !m_manager) return 0;
    if (data->cancelled) {
        m_manager->NotifyCancelled(data->type, data->identifier);
    } else {
        IBfWorkCommandData* delivered = data->result;
        // Taken out of the data first, because NotifyFinished releases the result and the data
        // must not keep a pointer to it.
        data->result = nullptr;
        m_manager->NotifyFinished(data->type, data->identifier, delivered, data->status);
    }
    return 0;
}

// The delivery worker gets no observer: its commands are themselves reports, and reporting on them
// would start the round again.
BfThreadManagerFor60::BfThreadManagerFor60()
    : m_deliveryWorker(std::make_unique<BfThreadWorkerForShorttermTask>(&m_deliveryQueue, nullptr))
{
    for (int i = 0; i < 3; ++i) {
        m_simpleWorkers.push_back(std::make_unique<BfThreadWorkerForShorttermTask>(&m_simpleQueue, this));
        // One started thread is enough to serve the queue; with none, PostCommand refuses instead
        // of queueing commands that nobody would pop.
        if (m_simpleWorkers.back()->StartWorker()) m_simpleServed = true;
    }
    for (int i = 0; i < 2; ++i) {
        m_uniqueWorkers.push_back(std::make_unique<BfThreadWorkerForShorttermTask>(&m_uniqueQueue, this));
        if (m_uniqueWorkers.back()->StartWorker()) m_uniqueServed = true;
    }
    m_deliveryWorker->StartWorker();
}

BfThreadManagerFor60::~BfThreadManagerFor60()
{
    Shutdown();
    m_simpleWorkers.clear();
    m_uniqueWorkers.clear();
    m_deliveryWorker.reset();
    // The queues delete what is left when they go.
}

void BfThreadManagerFor60::Shutdown()
{
    std::lock_guard<std::mutex> once(m_shutdownLock);
    if (m_shutDown) return;
    m_shutDown = true;
    m_stopped.store(true);
    {
        std::lock_guard<std::mutex> guard(m_observerLock);
        // With the map empty, deliver finds no entry, so commands cancelled by the shutdown are
        // not announced. A callback already running on a worker is not cut short; joining that
        // worker waits for it.
        m_observers.clear();
    }
    m_simpleQueue.Stop();
    m_uniqueQueue.Stop();
    m_deliveryQueue.Stop();
    // The workers stay in place (joined): a post racing with this call only
    // reads the flags above.
    for (auto& worker : m_simpleWorkers) worker->Shutdown();
    for (auto& worker : m_uniqueWorkers) worker->Shutdown();
    m_deliveryWorker->Shutdown();
}

int32_t BfThreadManagerFor60::PostCommand(BfWorkCommandFor60* command, bool unique)
{
    if (!command) return kXpSyncOk;
    const bool served = !m_stopped.load() && (unique ? m_uniqueServed : m_simpleServed);
    if (!served) {
        // Ownership passes even on refusal, so the caller must not touch a delete-when-done
        // command after this call, whatever it returns.
        if (command->IsDeleteWhenDone()) delete command;
        return kXpSyncFailed;
    }
    if (unique)
        m_uniqueQueue.Push(command);
    else
        m_simpleQueue.Push(command);
    return kXpSyncOk;
}

void BfThreadManagerFor60::AddObserver(BfWorkCommandType type, IBfThreadManagerObserver* observer)
{
    if (!observer) return;
    std::lock_guard<std::mutex> guard(m_observerLock);
    m_observers[type].push_back(observer);
}

void BfThreadManagerFor60::RemoveObserver(BfWorkCommandType type, IBfThreadManagerObserver* observer)
{
    std::unique_lock<std::mutex> guard(m_observerLock);
    auto entry = m_observers.find(type);
    if (entry != m_observers.end()) {
        auto& list = entry->second;
        list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    }
    // An observer may remove itself from inside its own callback; waiting for that call would
    // never end, so calls on this thread do not count.
    const std::thread::id self = std::this_thread::get_id();
    // The call under way may wait for the main thread (an observer that shows
    // a window), so a main thread that removes it runs its calls meanwhile.
    m_callEnded.Wait(guard, [&] {
        return std::none_of(m_calls.begin(), m_calls.end(), [&](const Call& call) {
            return call.observer == observer && call.thread != self;
        });
    });
}

template <typename Callback> void BfThreadManagerFor60::deliver(BfWorkCommandType type, Callback callback)
{
    std::vector<IBfThreadManagerObserver*> snapshot;
    {
        std::lock_guard<std::mutex> guard(m_observerLock);
        auto entry = m_observers.find(type);
        if (entry == m_observers.end()) return;
        // A copy, so that the lock is free during the callbacks and observers can add or remove
        // registrations from them.
        snapshot = entry->second;
    }
    // Registration order; an observer removed meanwhile is skipped, and one
    // registered twice is called twice.
    for (size_t index = 0; index < snapshot.size(); ++index) {
        IBfThreadManagerObserver* observer = snapshot[index];
        std::list<Call>::iterator call;
        {
            std::lock_guard<std::mutex> guard(m_observerLock);
            auto entry = m_observers.find(type);
            if (entry == m_observers.end()) return;
            // Checks that the registration behind this entry still exists: for a snapshot of A, B,
            // A the last entry is the second A, so wanted is 2, and with A removed meanwhile
            // present is 0 and it is skipped.
            const auto wanted = std::count(snapshot.begin(), snapshot.begin() + index + 1, observer);
            const auto present = std::count(entry->second.begin(), entry->second.end(), observer);
            if (present < wanted) continue;
            // Recorded under the same lock as the check, so RemoveObserver either prevents the
            // call or waits for it. The list iterator stays valid while other threads add and
            // erase their calls.
            call = m_calls.insert(m_calls.end(), Call{std::this_thread::get_id(), observer});
        }
        callback(observer);
        std::lock_guard<std::mutex> guard(m_observerLock);
        m_calls.erase(call);
        m_callEnded.NotifyAll();
    }
}

void BfThreadManagerFor60::OnCommandFinished(BfWorkCommandType type, int64_t identifier,
                                             IBfWorkCommandData* result, int32_t status, bool deliverLater)
{
    if (!deliverLater) {
        NotifyFinished(type, identifier, result, status);
        return;
    }
    m_deliveryQueue.Push(new BfWorkNotificationDeliverCommand(
        this, new BfWorkNotificationDeliverData(type, identifier, result, status, false)));
}

void BfThreadManagerFor60::OnCommandCancelled(BfWorkCommandType type, int64_t identifier, bool deliverLater)
{
    if (!deliverLater) {
        NotifyCancelled(type, identifier);
        return;
    }
    m_deliveryQueue.Push(new BfWorkNotificationDeliverCommand(
        this, new BfWorkNotificationDeliverData(type, identifier, nullptr, 0, true)));
}

void BfThreadManagerFor60::NotifyFinished(BfWorkCommandType type, int64_t identifier, IBfWorkCommandData* result,
                                          int32_t status)
{
    deliver(type, [&](IBfThreadManagerObserver* observer) {
        observer->OnCommandFinished(type, identifier, result, status);
    });
    // Observers only borrow the result for the length of the call; it is released here once, also
    // when no observer was registered.
    BfReleaseWorkCommandData(result);
}

void BfThreadManagerFor60::NotifyCancelled(BfWorkCommandType type, int64_t identifier)
{
    deliver(type, [&](IBfThreadManagerObserver* observer) { observer->OnCommandCancelled(type, identifier); });
}

void BfThreadManagerFor60::NotifyProgress(BfWorkCommandType type, int64_t identifier, int32_t progress)
{
    // Runs on the thread that reports the progress, so a slow observer holds up that thread.
    deliver(type, [&](IBfThreadManagerObserver* observer) {
        observer->OnCommandProgress(type, identifier, progress);
    });
}
