#include "quenor/core/QnExecutor.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "quenor/api/QnEngine.h"
#include "quenor/core/QnThread.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

namespace {

thread_local bool tOnExecutorThread = false;

// How long an idle executor sleeps before it looks at its state again. Its
// signal wakes it at once on assignment or stop; the limit is only a safety net.
constexpr int32_t kIdleWaitMs = 200;

}  // namespace

// ---------------------------------------------------------------------------
// QnExecutor

void QnExecutor::Attach(QnExecutorManager* owner) {
    manager = owner;
    signal.Init();
}

bool QnExecutor::StartThread() {
    thread = QnThread::Create(&QnExecutor::ThreadBody, this, true);
    return thread != nullptr;
}

bool QnExecutor::Assign(QnTask* newTask, QnWorkUnit* newUnit, QnDevelopRequest* newRequest) {
    task = newTask;
    unit = newUnit;
    request = newRequest;
    // Only from idle: a stop asked meanwhile must not be overwritten.
    int32_t expected = kIdle;
    if (!state.compare_exchange_strong(expected, kAssigned)) return false;
    signal.Set();
    return true;
}

void QnExecutor::RequestStop() {
    state.store(kStopping);
    signal.Set();
}

void QnExecutor::JoinThread() {
    QnThread::Join(thread);
    thread = nullptr;
}

bool QnExecutor::OnExecutorThread() { return tOnExecutorThread; }

void* QnExecutor::ThreadBody(void* self) {
    tOnExecutorThread = true;
    static_cast<QnExecutor*>(self)->RunLoop();
    return nullptr;
}

void QnExecutor::RunLoop() {
    for (;;) {
        const int32_t current = state.load();
        if (current == kStopping) return;
        if (current == kIdle) {
            signal.Wait(kIdleWaitMs);
            continue;
        }
        RunAssigned();
        signal.Reset();
        task = nullptr;
        unit = nullptr;
        request = nullptr;
        int32_t expected = kAssigned;
        state.compare_exchange_strong(expected, kIdle);  // a stop asked meanwhile stays
        manager->NotifyIdle();
    }
}

void QnExecutor::RunAssigned() { RunStage(task, unit, request); }

void QnExecutor::RunStage(QnTask* task, QnWorkUnit* unit, QnDevelopRequest* request) {
    if (task == nullptr || unit == nullptr) return;
    // Read before the stage runs: once the stage has ended the transaction
    // may be removed, and with it the task and the unit.
    QnTransaction* owner = task->transaction;
    error code = task->CheckCancel(unit);
    if (code == kQnOk) {
        code = task->Run(unit, request);
        if (code != kQnOk) {
            unit->failed.store(true);
            if (request != nullptr && request->callback != nullptr) request->callback->Error(0, 0, code);
        }
        task->Finish(unit, request);
    }
    if (owner != nullptr) owner->activeStages.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// QnExecutorManager

QnExecutorManager::~QnExecutorManager() {
    // Never free executors under running threads: join whatever still runs.
    if (dispatcher != nullptr || std::any_of(executors.begin(), executors.end(),
                                             [](const QnExecutor* e) { return e->HasThread(); }))
        Join();
    for (QnExecutor* executor : executors) delete executor;
    executors.clear();
}

int32_t QnExecutorManager::AutomaticExecutorCount(int32_t processors) {
    return processors > 2 ? processors - 2 : 2;
}

int32_t QnExecutorManager::HostProcessorCount() {
#if defined(__linux__)
    // The processors this process may run on: what taskset, cpusets and
    // container limits leave it, not every processor the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int32_t>(count) : 1;
}

bool QnExecutorManager::Start(QnTransactionManager* manager, int32_t count) {
    transactionManager = manager;
    if (count == 0) count = AutomaticExecutorCount(HostProcessorCount());
    for (int32_t i = 0; i < count; ++i) {
        auto* executor = new QnExecutor;
        executor->Attach(this);
        if (!executor->StartThread()) {
            // Without a thread it could never run what it is given.
            delete executor;
            continue;
        }
        executors.push_back(executor);
    }
    executorCount = static_cast<int32_t>(executors.size());
    // Without an executor nothing could ever run: no dispatcher either.
    if (executorCount == 0) return false;
    dispatcher = QnThread::Create(&QnExecutorManager::DispatchBody, this, false);
    if (dispatcher == nullptr) return false;
    state.store(kRunning);
    return true;
}

void QnExecutorManager::NotifyWork(bool available) {
    // An empty table needs no look: only new work wakes the dispatcher.
    if (available) NotifyIdle();
}

void QnExecutorManager::NotifyIdle() {
    // Bumping the count under the lock pairs with WaitForEvent's check.
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        ++events_;
    }
    eventCondition_.notify_all();
}

void QnExecutorManager::Stop() {
    for (QnExecutor* executor : executors) executor->RequestStop();
    state.store(kStopping);
    NotifyIdle();  // wakes the dispatcher so that it sees the stop
}

void QnExecutorManager::Join() {
    if (state.load() != kStopping) Stop();
    for (QnExecutor* executor : executors) executor->JoinThread();
    state.store(kStopping);
    QnThread::Join(dispatcher);
    dispatcher = nullptr;
}

void* QnExecutorManager::DispatchBody(void* self) {
    static_cast<QnExecutorManager*>(self)->DispatchLoop();
    return nullptr;
}

uint64_t QnExecutorManager::EventCount() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    return events_;
}

bool QnExecutorManager::WaitForEvent(uint64_t seen, int32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(eventMutex_);
    const auto changed = [&] { return events_ != seen || state.load() == kStopping; };
    if (timeoutMs < 0) {
        eventCondition_.wait(lock, changed);
        return true;
    }
    return eventCondition_.wait_for(lock, std::chrono::milliseconds(timeoutMs), changed);
}

void QnExecutorManager::SetIdleAction(int32_t delayMs, std::function<void()> action) {
    idleDelayMs_ = std::max(delayMs, 0);
    idleAction_ = std::move(action);
}

QnExecutor* QnExecutorManager::FirstIdleExecutor() {
    for (QnExecutor* executor : executors)
        if (executor->state.load() == QnExecutor::kIdle) return executor;
    return nullptr;
}

int QnExecutorManager::DispatchLoop() {
    if (transactionManager == nullptr) return 1;
    // The dispatcher looks for work only after a change that can create some:
    // a submission, a cancel, an executor going idle, a stop. It takes the
    // event count before it looks, so a change during the look is not lost.
    bool workSinceIdle = false;
    while (state.load() != kStopping) {
        const uint64_t seen = EventCount();
        QnExecutor* executor = FirstIdleExecutor();
        if (executor == nullptr) {
            WaitForEvent(seen);
            continue;
        }
        QnTaskRecord record;
        transactionManager->NextTask(&record);
        if (record.task == nullptr) {
            // After work, a table that stays empty for the idle delay means
            // the engine is idle.
            if (workSinceIdle && idleAction_ && transactionManager->GetCount() == 0) {
                if (!WaitForEvent(seen, idleDelayMs_)) {
                    idleAction_();
                    workSinceIdle = false;
                }
            } else {
                WaitForEvent(seen);
            }
            continue;
        }
        workSinceIdle = true;
        // Only this thread assigns work, so the executor found is still idle
        // unless a stop was asked meanwhile; then the stage is dropped.
        record.unit->stage.store(record.task->GetStageId());
        record.unit->ready.store(0);
        if (!executor->Assign(record.task, record.unit, record.request)) {
            if (record.task->transaction != nullptr) record.task->transaction->activeStages.fetch_sub(1);
        }
    }
    return 0;
}

}  // namespace vexo_quenor
