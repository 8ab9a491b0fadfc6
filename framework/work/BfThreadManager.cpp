/*
 * Runs numbered commands on background threads. Post gives a command to the factory, which numbers
 * it, keeps a record and queues it; the dispatcher then moves it to an idle permanent worker or,
 * failing that, to a new temporary one. The worker runs it through RunCommand and reports "Done",
 * which erases the record and wakes the threads sleeping in WaitTask, and then wakes the
 * dispatcher. The record is the state they share: a command whose record has gone is not executed,
 * even if a worker holds it. Shutdown closes the factory first, then joins the dispatcher, then
 * the workers.
 */
#include "framework/work/BfThreadManager.h"

#include <algorithm>

#include "framework/notify/BfMainThread.h"

namespace {

// The task a thread is running, so that it cannot wait for itself.
thread_local const BfThreadManager* t_runningManager = nullptr;
// Kept beside the manager because numbers are counted per factory: task 5 of one manager and task
// 5 of another are different tasks. 0 means that the thread is running no command.
thread_local uint32_t t_runningTask = 0;

// Runs a command taken from the manager's queue on the calling thread, unless
// it was cancelled before it started. The caller then marks it "Done".
void RunCommand(BfThreadManager* manager, const XpSharedPtr<BfWorkCommand>& command)
{
    BfThreadFactory* factory = manager->GetFactory();
    const uint32_t task = command->GetTaskNumber();
    // BeginTask decides and marks in one step under the factory's lock, so a cancel either comes
    // first and stops the command here or finds it started and waits for it.
    if (factory->BeginTask(task)) {
        // A command run inside another's wait restores the outer one after.
        const BfThreadManager* outerManager = t_runningManager;
        const uint32_t outerTask = t_runningTask;
        t_runningManager = manager;
        t_runningTask = task;
        (void)command->Execute();
        t_runningManager = outerManager;
        t_runningTask = outerTask;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// BfThreadFactory

BfThreadFactory::~BfThreadFactory() = default;

// A linear search that takes no lock itself: callers hold m_lock, and the iterator is good only
// until the record is erased. An unknown number gives end().
std::list<BfThreadFactory::Record>::iterator BfThreadFactory::find(uint32_t task)
{
    return std::find_if(m_records.begin(), m_records.end(),
                        [task](const Record& record) { return record.task == task; });
}

void BfThreadFactory::removePending(uint32_t task)
{
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [task](const XpSharedPtr<BfWorkCommand>& command) {
                                       return command->GetTaskNumber() == task;
                                   }),
                    m_pending.end());
}

uint32_t BfThreadFactory::AddTask(const XpSharedPtr<BfWorkCommand>& command)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return 0;
    const uint32_t task = ++m_lastTask;
    // The number is set before the command is queued, because workers find the record through
    // GetTaskNumber. Queue entry and record are made under one lock, so no thread sees one without
    // the other.
    command->SetTaskNumber(task);
    m_pending.push_back(command);
    m_records.push_back(Record{task, command->GetName(), "Waiting", false});
    return task;
}

XpSharedPtr<BfWorkCommand> BfThreadFactory::TakeCommand()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Empty is a normal outcome: between HasPending and this call a worker waiting for the task
    // may have taken it through WaitUntilGone.
    if (m_pending.empty()) return XpSharedPtr<BfWorkCommand>();
    XpSharedPtr<BfWorkCommand> command = m_pending.front();
    m_pending.pop_front();
    return command;
}

void BfThreadFactory::ReturnCommand(const XpSharedPtr<BfWorkCommand>& command)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A task cancelled meanwhile has lost its record and stays out.
    if (find(command->GetTaskNumber()) == m_records.end()) return;
    m_pending.push_front(command);
    // A worker waiting for it may take it.
    m_recordsChanged.NotifyAll();
}

bool BfThreadFactory::HasPending()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_pending.empty();
}

void BfThreadFactory::SetTaskState(uint32_t task, const XpStringT<char>& state)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto record = find(task);
    if (record == m_records.end()) return;
    if (state == "Doing" || state == "Cancel") {
        record->state = state;
    } else if (state == "Done") {
        // Erasing is the signal that waiters look for, hence the wake-up. A task cancelled before
        // it started has no record left, so its later "Done" ends at the test above.
        m_records.erase(record);
        m_recordsChanged.NotifyAll();
    }
}

bool BfThreadFactory::IsTaskAlive(uint32_t task, bool onlyIfNotCancelled)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto record = find(task);
    if (record == m_records.end()) return false;
    return !(onlyIfNotCancelled && record->state == "Cancel");
}

bool BfThreadFactory::BeginTask(uint32_t task)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto record = find(task);
    if (record == m_records.end()) return false;
    // SetTaskState can mark a task that is still queued as "Cancel"; it is dropped here, when its
    // turn comes, and those waiting for it are released.
    if (record->state == "Cancel") {
        m_records.erase(record);
        m_recordsChanged.NotifyAll();
        return false;
    }
    record->started = true;
    record->state = "Doing";
    return true;
}

bool BfThreadFactory::CancelTask(uint32_t task)
{
    std::unique_lock<std::mutex> guard(m_lock);
    auto record = find(task);
    if (record == m_records.end()) return true;
    if (!record->started) {
        // Not started: it leaves the queue and never runs. A command the
        // dispatcher holds already finds its record gone when a worker
        // begins it.
        removePending(task);
        m_records.erase(record);
        m_recordsChanged.NotifyAll();
        return true;
    }
    record->state = "Cancel";
    // The record is looked up afresh for each test, since the worker's "Done" erases it and leaves
    // the iterator above dangling. A command that ignores the cancel keeps the caller here until
    // it returns by itself.
    m_recordsChanged.Wait(guard, [&] { return find(task) == m_records.end(); });
    return true;
}

XpSharedPtr<BfWorkCommand> BfThreadFactory::WaitUntilGone(uint32_t task, bool takePending)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const auto queued = [&] {
        return std::find_if(m_pending.begin(), m_pending.end(), [task](const XpSharedPtr<BfWorkCommand>& command) {
            return command->GetTaskNumber() == task;
        });
    };
    m_recordsChanged.Wait(guard, [&] {
        return find(task) == m_records.end() || (takePending && queued() != m_pending.end());
    });
    const auto command = takePending ? queued() : m_pending.end();
    if (command == m_pending.end()) return XpSharedPtr<BfWorkCommand>();
    XpSharedPtr<BfWorkCommand> taken = *command;
    m_pending.erase(command);
    return taken;
}

void BfThreadFactory::CancelEverything()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_pending.clear();
    // Covers commands already taken from the queue too: with the record erased, BeginTask refuses
    // them when a worker gets to them.
    for (auto record = m_records.begin(); record != m_records.end();) {
        if (record->started) {
            record->state = "Cancel";
            ++record;
        } else {
            record = m_records.erase(record);
        }
    }
    m_recordsChanged.NotifyAll();
}

// ---------------------------------------------------------------------------
// BfThreadWorker

BfThreadWorker::BfThreadWorker(BfThreadManager* manager, int32_t kind, int32_t index)
    : m_manager(manager), m_kind(kind), m_index(index)
{
}

BfThreadWorker::~BfThreadWorker()
{
    Stop();
    m_command.reset();
}

void BfThreadWorker::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quitting = true;
    }
    m_wake.notify_all();
    // A command in progress is finished first.
    if (m_thread) XpThread::Join(m_thread);
    m_thread = nullptr;
}

bool BfThreadWorker::Start(bool temporary)
{
    // Set before the thread exists, because run reads it without a lock.
    m_temporary = temporary;
    m_thread = XpThread::Create(&BfThreadWorker::threadEntry, this);
    return m_thread != nullptr;
}

int32_t BfThreadWorker::threadEntry(void* self)
{
    static_cast<BfThreadWorker*>(self)->run();
    return 0;
}

void BfThreadWorker::Assign(const XpSharedPtr<BfWorkCommand>& command)
{
    // Busy from the moment of assignment, not from the moment the thread wakes; otherwise the
    // dispatcher could pick this worker again and overwrite the command.
    m_busy.store(true);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_command = command;
        m_hasCommand = true;
    }
    m_wake.notify_one();
}

void BfThreadWorker::run()
{
    for (;;) {
        XpSharedPtr<BfWorkCommand> command;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_quitting || m_hasCommand; });
            // A command assigned before the stop is still taken, even with m_quitting set; after
            // CancelEverything an unstarted one passes through runOne without executing.
            if (!m_hasCommand) break;
            command = m_command;
            m_hasCommand = false;
        }
        runOne(command);
        if (m_temporary) break;
    }
}

void BfThreadWorker::runOne(const XpSharedPtr<BfWorkCommand>& command)
{
    const uint32_t task = command->GetTaskNumber();
    m_currentTask.store(task);
    {
        std::lock_guard<std::mutex> running(m_runLock);
        RunCommand(m_manager, command);
    }
    // Finished before the task is gone, so that whoever waited for it finds
    // this worker ready to be reaped.
    if (m_temporary) m_finished.store(true);
    m_manager->GetFactory()->SetTaskState(task, "Done");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Busy is still set, so this cannot be a newer command that Assign has stored.
        m_command.reset();
    }
    m_currentTask.store(0);
    // Idle first, then the wake-up: in the other order the dispatcher could find this worker still
    // busy, leave the command queued and go back to sleep.
    m_busy.store(false);
    m_manager->WakeDispatcher();
}

// ---------------------------------------------------------------------------
// BfThreadPool

BfThreadPool::BfThreadPool(BfThreadManager* manager) : m_manager(manager)
{
    for (int32_t index = 1; index <= kPermanentWorkers; ++index) {
        auto worker = std::make_unique<BfThreadWorker>(manager, 0, index);
        // A worker without a thread is left out rather than handed commands
        // nobody would run.
        if (worker->Start(false)) m_permanent.push_back(std::move(worker));
    }
}

BfThreadPool::~BfThreadPool()
{
    Shutdown();
    m_permanent.clear();
}

void BfThreadPool::Shutdown()
{
    for (auto& worker : m_permanent) worker->Stop();
    std::list<std::unique_ptr<BfThreadWorker>> temporary;
    {
        std::lock_guard<std::mutex> guard(m_temporaryLock);
        temporary.swap(m_temporary);
    }
    // Joined outside the lock.
    temporary.clear();
}

// Read without a lock by Post: the vector is filled in the constructor and Shutdown leaves it
// alone, so it keeps its size until the pool is destroyed.
int32_t BfThreadPool::GetPermanentWorkerCount() const { return static_cast<int32_t>(m_permanent.size()); }

bool BfThreadPool::HasIdlePermanentWorker()
{
    std::lock_guard<std::mutex> guard(m_permanentLock);
    return std::any_of(m_permanent.begin(), m_permanent.end(),
                       [](const std::unique_ptr<BfThreadWorker>& worker) { return !worker->IsBusy(); });
}

// Expects HasIdlePermanentWorker to have just returned true. That still holds here because only
// the dispatcher assigns, so between the two calls workers can turn idle but not busy; with none
// idle the command would go to nobody.
void BfThreadPool::AssignToPermanentWorker(const XpSharedPtr<BfWorkCommand>& command)
{
    std::lock_guard<std::mutex> guard(m_permanentLock);
    for (auto& worker : m_permanent) {
        if (!worker->IsBusy()) {
            worker->Assign(command);
            return;
        }
    }
}

void BfThreadPool::ReapTemporaryWorkers()
{
    std::list<std::unique_ptr<BfThreadWorker>> finished;
    {
        std::lock_guard<std::mutex> guard(m_temporaryLock);
        for (auto worker = m_temporary.begin(); worker != m_temporary.end();) {
            if ((*worker)->IsFinished()) {
                finished.push_back(std::move(*worker));
                worker = m_temporary.erase(worker);
            } else {
                ++worker;
            }
        }
    }
    // Joined outside the lock.
    finished.clear();
}

BfThreadWorker* BfThreadPool::AddTemporaryWorker()
{
    std::lock_guard<std::mutex> guard(m_temporaryLock);
    if (static_cast<int32_t>(m_temporary.size()) >= kMaxTemporaryWorkers) return nullptr;
    auto worker = std::make_unique<BfThreadWorker>(m_manager, 1, static_cast<int32_t>(m_temporary.size()) + 1);
    // The worker waits for its command, so it need not be running yet.
    if (!worker->Start(true)) return nullptr;
    m_temporary.push_back(std::move(worker));
    return m_temporary.back().get();
}

void BfThreadPool::AssignToTemporaryWorker(BfThreadWorker* worker, const XpSharedPtr<BfWorkCommand>& command)
{
    if (worker) worker->Assign(command);
}

int32_t BfThreadPool::GetTemporaryWorkerCount()
{
    std::lock_guard<std::mutex> guard(m_temporaryLock);
    return static_cast<int32_t>(m_temporary.size());
}

// ---------------------------------------------------------------------------
// BfThreadManager

BfThreadManager::BfThreadManager()
    : m_factory(std::make_unique<BfThreadFactory>()), m_pool(std::make_unique<BfThreadPool>(this))
{
    // Started last, when the factory, the pool and the wake-up members it uses exist. If the
    // thread cannot be made, m_dispatcher stays null and Post refuses.
    m_dispatcher = XpThread::Create(&BfThreadManager::dispatcherEntry, this);
}

BfThreadManager::~BfThreadManager()
{
    Shutdown();
    m_pool.reset();
    m_factory.reset();
}

void BfThreadManager::Shutdown()
{
    std::lock_guard<std::mutex> once(m_shutdownLock);
    if (m_shutDown) return;
    m_shutDown = true;
    m_stopping.store(true);
    // Pending commands are released unrun; running ones are asked to stop and
    // finished before their workers are joined.
    m_factory->CancelEverything();
    WakeDispatcher();
    // The dispatcher is joined before the pool is shut down, since it alone adds and assigns
    // workers; otherwise one could be added after the pool had emptied its list.
    if (m_dispatcher) XpThread::Join(m_dispatcher);
    m_pool->Shutdown();
}

int32_t BfThreadManager::dispatcherEntry(void* self)
{
    static_cast<BfThreadManager*>(self)->dispatch();
    return 0;
}

void BfThreadManager::WakeDispatcher()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        // A count instead of a flag keeps wake-ups that arrive while the dispatcher is handing
        // out: with seen at 4 and two posts meanwhile the count is 6, so the next wait returns at
        // once.
        ++m_wakeCount;
    }
    m_wake.notify_all();
}

void BfThreadManager::dispatch()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(m_wakeLock);
            m_wake.wait(guard, [&] { return m_stopping.load() || m_wakeCount != seen; });
            seen = m_wakeCount;
        }
        if (m_stopping.load()) break;
        // Every post and every worker that turns idle wakes this loop, so it
        // hands out as much as the free workers allow and sleeps again.
        while (!m_stopping.load()) {
            // Reaping first makes room under the cap: with eight temporary workers of which one
            // has finished, the count falls to seven and another can be added.
            m_pool->ReapTemporaryWorkers();
            if (!m_factory->HasPending()) break;
            if (m_pool->HasIdlePermanentWorker()) {
                XpSharedPtr<BfWorkCommand> command = m_factory->TakeCommand();
                if (command) m_pool->AssignToPermanentWorker(command);
                continue;
            }
            // At the cap the command stays queued until a worker turns idle.
            if (m_pool->GetTemporaryWorkerCount() >= BfThreadPool::kMaxTemporaryWorkers) break;
            XpSharedPtr<BfWorkCommand> command = m_factory->TakeCommand();
            if (!command) continue;
            BfThreadWorker* worker = m_pool->AddTemporaryWorker();
            if (!worker) {
                // No thread: the command waits at the head of the queue for
                // a worker to turn idle.
                m_factory->ReturnCommand(command);
                break;
            }
            m_pool->AssignToTemporaryWorker(worker, command);
        }
    }
}

uint32_t BfThreadManager::Post(const XpSharedPtr<BfWorkCommand>& command, int32_t* status)
{
    int32_t result = kXpSyncOk;
    uint32_t task = 0;
    if (!command) {
        result = kXpSyncInvalid;
    } else if (m_stopping.load() || !m_dispatcher || m_pool->GetPermanentWorkerCount() == 0) {
        result = kXpSyncFailed;
    } else {
        // AddTask checks for shutdown again under its own lock, so a post that passed the test
        // above while Shutdown was starting still gets 0.
        task = m_factory->AddTask(command);
        if (task == 0)
            result = kXpSyncFailed;
        else
            WakeDispatcher();
    }
    if (status) *status = result;
    return task;
}

void BfThreadManager::SetTaskState(uint32_t task, const XpStringT<char>& state)
{
    m_factory->SetTaskState(task, state);
}

bool BfThreadManager::IsTaskAlive(uint32_t task, bool onlyIfNotCancelled)
{
    return m_factory->IsTaskAlive(task, onlyIfNotCancelled);
}

bool BfThreadManager::WaitTask(uint32_t task, bool cancel)
{
    if (task != 0 && t_runningManager == this && t_runningTask == task) return false;
    if (cancel) {
        m_factory->CancelTask(task);
        return true;
    }
    const bool ownWorker = t_runningManager == this;
    // At most one command comes back: once it has been run and marked "Done", the next call finds
    // no record and returns empty. Number 0 or an unknown one ends the loop at once.
    while (XpSharedPtr<BfWorkCommand> command = m_factory->WaitUntilGone(task, ownWorker)) {
        RunCommand(this, command);
        m_factory->SetTaskState(command->GetTaskNumber(), "Done");
    }
    return true;
}
