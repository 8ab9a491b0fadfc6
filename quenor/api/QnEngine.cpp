#include "quenor/api/QnEngine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "quenor/api/QnSaveServices.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnCameraDataTable.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnResourceManager.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

// ---------------------------------------------------------------------------
// QnDevelopRequest

QnDevelopRequest::QnDevelopRequest(const QnDevelopRequest& other) { *this = other; }

QnDevelopRequest& QnDevelopRequest::operator=(const QnDevelopRequest& other) {
    if (this == &other) return *this;
    // Duplicate first: when that fails this request is left as it was.
    QnUserParameter* copy = other.userParameter != nullptr ? new QnUserParameter(*other.userParameter) : nullptr;
    if (ownsParameter != 0) delete userParameter;
    userParameter = copy;
    ownsParameter = copy != nullptr ? 1 : 0;
    image = other.image;
    callback = other.callback;
    mode = other.mode;
    tileSelector = other.tileSelector;
    focusX = other.focusX;
    focusY = other.focusY;
    region = other.region;
    allowFastPath = other.allowFastPath;
    roughInTiles = other.roughInTiles;
    releaseSource = other.releaseSource;
    return *this;
}

QnDevelopRequest::~QnDevelopRequest() {
    if (ownsParameter != 0) delete userParameter;
}

// ---------------------------------------------------------------------------
// The engine's singletons

namespace {

// Start-up and shutdown are serialised.
std::mutex gLifecycleMutex;
std::atomic<QnTransactionManager*> gTransactionManager{nullptr};
std::atomic<QnExecutorManager*> gExecutorManager{nullptr};
std::atomic<QnResourceManager*> gResourceManager{nullptr};

// The camera data table is shared: a reader that took it keeps it alive while a reload
// installs another one.
std::mutex gCameraTableMutex;
std::shared_ptr<QnCameraDataTable> gCameraDataTable;

// How long the engine stays idle before the planes kept for reuse go back to
// the system.
constexpr int32_t kQnIdleTrimDelayMs = 1000;
// Callers holding the planes kept for reuse (QnHoldWorkMemory).
std::atomic<int32_t> gWorkMemoryHolds{0};

// Calls that use the transaction manager (develop, cancel, wait) pass through this gate. It
// opens when the engine has started; QnTerminate closes it, so calls that arrive from then on
// fail, releases the calls waiting inside, and waits until every call has left before it
// destroys anything. A call never touches a manager that is being destroyed.
class EngineGate {
public:
    bool Enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return false;
        ++inside_;
        return true;
    }
    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--inside_ == 0) empty_.notify_all();
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void WaitUntilEmpty() {
        std::unique_lock<std::mutex> lock(mutex_);
        empty_.wait(lock, [&] { return inside_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable empty_;
    bool open_ = false;
    int inside_ = 0;
};

EngineGate gGate;

// One call inside the gate; the transaction manager it may use, or null when the engine is
// not running.
class EngineCall {
public:
    EngineCall() : entered_(gGate.Enter()) {}
    ~EngineCall() {
        if (entered_) gGate.Leave();
    }
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    QnTransactionManager* Transactions() const {
        return entered_ ? gTransactionManager.load() : nullptr;
    }

private:
    bool entered_;
};

// Stops and destroys what QnInitialize made; the gate is closed and empty.
void DestroyEngine(QnTransactionManager* transactions, QnExecutorManager* executors,
                   QnResourceManager* resources) {
    if (executors != nullptr) {
        executors->Stop();
        executors->Join();
    }
    delete transactions;
    delete executors;
    delete resources;
}

}  // namespace

error QnInitialize() { return QnInitializeWithExecutors(0); }

error QnInitializeWithExecutors(int32_t executorCount) {
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    // A second start-up keeps the engine that runs.
    if (gTransactionManager.load() != nullptr) return kQnOk;
    auto* transactions = new (std::nothrow) QnTransactionManager;
    auto* executors = new (std::nothrow) QnExecutorManager;
    auto* resources = new (std::nothrow) QnResourceManager;
    if (transactions == nullptr || executors == nullptr || resources == nullptr) {
        delete transactions;
        delete executors;
        delete resources;
        return kQnErrNoMemory;
    }
    transactions->Attach(executors);
    // Planes kept for reuse go back to the system once the engine has been
    // idle for a moment; develops that follow each other closely (a setting
    // being dragged) keep them.
    executors->SetIdleAction(kQnIdleTrimDelayMs, [] {
        if (gWorkMemoryHolds.load() == 0) QnResourceManager::Trim();
    });
    // Without an executor thread (or the dispatcher) nothing submitted would ever run and
    // every wait would hang: the engine does not start.
    bool started = false;
    try {
        started = executors->Start(transactions, std::max(executorCount, 0));
    } catch (const std::bad_alloc&) {
        started = false;
    }
    if (!started) {
        DestroyEngine(transactions, executors, resources);
        return kQnErrThread;
    }
    gResourceManager.store(resources);
    gExecutorManager.store(executors);
    gTransactionManager.store(transactions);
    // The plane cache is sized for the executors that will fill it.
    QnResourceManager::Initialize(executors->GetExecutorCount());
    gGate.Open();
    return kQnOk;
}

error QnTerminate() {
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    // Calls from now on fail; the ones inside are released (waits return at once) and have
    // left before anything is stopped or destroyed.
    gGate.Close();
    QnTransactionManager* transactions = gTransactionManager.load();
    if (transactions != nullptr) transactions->Shutdown();
    gGate.WaitUntilEmpty();
    // Unpublish before destroying, so late callers see an engine that is gone.
    transactions = gTransactionManager.exchange(nullptr);
    QnExecutorManager* executors = gExecutorManager.exchange(nullptr);
    QnResourceManager* resources = gResourceManager.exchange(nullptr);
    DestroyEngine(transactions, executors, resources);
    {
        std::lock_guard<std::mutex> tableLock(gCameraTableMutex);
        gCameraDataTable.reset();
    }
    // Planes kept for reuse go back to the system with the engine.
    QnResourceManager::Trim();
    return kQnOk;
}

error QnDevelop(QnDevelopRequest* request, int* id) {
    EngineCall call;
    QnTransactionManager* transactions = call.Transactions();
    if (transactions == nullptr) return kQnErrBadArgument;
    if (request == nullptr || id == nullptr) return kQnErrBadArgument;
    return transactions->Submit(request, id);
}

error QnDevelopRegion(QnDevelopRequest* request, const QnRectT<int>& rect, int* id) {
    if (request == nullptr) return kQnErrBadArgument;
    request->mode = (request->mode & ~kQnModeQualityMask) | kQnQualityRegion;
    request->region = QnRectT<int>(rect.left, rect.top, rect.right, rect.bottom);
    return QnDevelop(request, id);
}

// Cancel and wait fail with 6 when the engine is not running (before it starts, while it
// stops, after it has stopped), and with 11 when the engine stopped while they waited.
error QnCancel(int id) {
    EngineCall call;
    QnTransactionManager* transactions = call.Transactions();
    if (transactions == nullptr) return kQnErrBadArgument;
    return transactions->Cancel(id, false) ? kQnOk : kQnErrCancelled;
}

error QnCancelNoWait(int id) {
    EngineCall call;
    QnTransactionManager* transactions = call.Transactions();
    if (transactions == nullptr) return kQnErrBadArgument;
    transactions->Cancel(id, true);
    return kQnOk;
}

error QnWait(int id) {
    EngineCall call;
    QnTransactionManager* transactions = call.Transactions();
    if (transactions == nullptr) return kQnErrBadArgument;
    return transactions->Wait(id) ? kQnOk : kQnErrCancelled;
}

error QnSaveKPX(const char* destination, const char* source, const char* software, IQnImage* image,
                IQnSaveCallback* callback, int32_t* fileFailure) {
    if (fileFailure != nullptr) *fileFailure = 0;
    // One writer per call, destroyed on every way out, also when Save throws.
    try {
        std::unique_ptr<KPXWriter::IKPXWriter> writer = KPXWriter::CreateKPXWriter();
        if (writer == nullptr) return kQnErrFormat;  // no writer linked in: saving is not available
        const error code = writer->Save(destination, source, software, image, callback);
        if (fileFailure != nullptr && code == kQnErrFile) *fileFailure = writer->GetFileFailure();
        return code;
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    } catch (...) {
        return kQnErrFile;
    }
}

// A table loaded earlier is released; the new one is installed whether or not its file could
// be read whole, so that lookups simply find fewer records. It is filled before it is
// published, so nobody sees it half read; a reader that shares the old one keeps it until it
// lets go.
error QnLoadCameraDataTable(const char* path) {
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    std::shared_ptr<QnCameraDataTable> table;
    error result = kQnErrNoMemory;
    try {
        table = std::make_shared<QnCameraDataTable>();
        result = QnLoadCameraDataTableFile(*table, path);
    } catch (const std::bad_alloc&) {
        if (table == nullptr) return kQnErrNoMemory;
        result = kQnErrBadArgument;
    } catch (...) {
        result = kQnErrBadArgument;
    }
    std::shared_ptr<QnCameraDataTable> old;
    {
        std::lock_guard<std::mutex> tableLock(gCameraTableMutex);
        old = std::exchange(gCameraDataTable, std::move(table));
    }
    return result;  // the old table goes when its last reader lets go
}

// QnOpenImage and QnReadSettings live in QnOpenImage.cpp.

QnResourceManager* QnGetResourceManager() { return gResourceManager.load(); }

QnCameraDataTable* QnGetCameraDataTable() {
    std::lock_guard<std::mutex> lock(gCameraTableMutex);
    return gCameraDataTable.get();
}

std::shared_ptr<const QnCameraDataTable> QnShareCameraDataTable() {
    std::lock_guard<std::mutex> lock(gCameraTableMutex);
    return gCameraDataTable;
}

void QnHoldWorkMemory() { gWorkMemoryHolds.fetch_add(1); }

void QnReleaseWorkMemory() {
    int32_t holds = gWorkMemoryHolds.load();
    while (holds > 0 && !gWorkMemoryHolds.compare_exchange_weak(holds, holds - 1)) {
    }
    if (holds == 1) QnResourceManager::Trim();
}

}  // namespace vexo_quenor
