#include "quenor/api/QnEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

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
    return *this;
}

QnDevelopRequest::~QnDevelopRequest() {
    if (ownsParameter != 0) delete userParameter;
}

// ---------------------------------------------------------------------------
// The engine's singletons

namespace {

// Start-up and shutdown are serialised; the pointers are atomic because the
// cancel and wait functions read them from any thread.
std::mutex gLifecycleMutex;
std::atomic<QnTransactionManager*> gTransactionManager{nullptr};
std::atomic<QnExecutorManager*> gExecutorManager{nullptr};
std::atomic<QnResourceManager*> gResourceManager{nullptr};
std::atomic<QnCameraDataTable*> gCameraDataTable{nullptr};

// How long the engine stays idle before the planes kept for reuse go back to
// the system.
constexpr int32_t kQnIdleTrimDelayMs = 1000;

}  // namespace

error QnInitialize() {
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
    gResourceManager.store(resources);
    gExecutorManager.store(executors);
    gTransactionManager.store(transactions);
    // Planes kept for reuse go back to the system once the engine has been
    // idle for a moment; develops that follow each other closely (a setting
    // being dragged) keep them.
    executors->SetIdleAction(kQnIdleTrimDelayMs, [] { QnResourceManager::Trim(); });
    (void)executors->Start(transactions, 0);
    // The plane cache is sized for the executors that will fill it.
    QnResourceManager::Initialize(executors->GetExecutorCount());
    return kQnOk;
}

error QnTerminate() {
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    QnExecutorManager* executors = gExecutorManager.load();
    if (executors != nullptr) {
        executors->Stop();
        executors->Join();
    }
    // Unpublish before destroying, so late callers see an engine that is gone.
    QnTransactionManager* transactions = gTransactionManager.exchange(nullptr);
    gExecutorManager.store(nullptr);
    QnResourceManager* resources = gResourceManager.exchange(nullptr);
    QnCameraDataTable* table = gCameraDataTable.exchange(nullptr);
    delete transactions;
    delete executors;
    delete resources;
    delete table;
    // Planes kept for reuse go back to the system with the engine.
    QnResourceManager::Trim();
    return kQnOk;
}

error QnDevelop(QnDevelopRequest* request, int* id) {
    QnTransactionManager* transactions = gTransactionManager.load();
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

error QnCancel(int id) {
    QnTransactionManager* transactions = gTransactionManager.load();
    if (transactions != nullptr) transactions->Cancel(id, false);
    return kQnOk;
}

error QnCancelNoWait(int id) {
    QnTransactionManager* transactions = gTransactionManager.load();
    if (transactions != nullptr) transactions->Cancel(id, true);
    return kQnOk;
}

error QnWait(int id) {
    QnTransactionManager* transactions = gTransactionManager.load();
    if (transactions != nullptr) transactions->Wait(id);
    return kQnOk;
}

error QnSaveKPX(const char* destination, const char* source, const char* software, IQnImage* image,
                IQnSaveCallback* callback) {
    // One writer per call, destroyed on every way out, also when Save throws.
    try {
        std::unique_ptr<KPXWriter::IKPXWriter> writer = KPXWriter::CreateKPXWriter();
        if (writer == nullptr) return kQnErrFormat;  // no writer linked in: saving is not available
        return writer->Save(destination, source, software, image, callback);
    } catch (const std::bad_alloc&) {
        return kQnErrNoMemory;
    } catch (...) {
        return kQnErrFile;
    }
}

// A table loaded earlier is freed; the new one is installed whether or not its file could be
// read whole, so that lookups simply find fewer records. It is filled before it is published,
// so nobody sees it half read.
error QnLoadCameraDataTable(const char* path) {
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    auto* table = new (std::nothrow) QnCameraDataTable;
    error result = kQnErrNoMemory;
    if (table != nullptr) {
        try {
            result = QnLoadCameraDataTableFile(*table, path);
        } catch (...) {
            result = kQnErrBadArgument;
        }
    }
    delete gCameraDataTable.exchange(table);
    return result;
}

// QnOpenImage and QnReadSettings live in QnOpenImage.cpp.

QnResourceManager* QnGetResourceManager() { return gResourceManager.load(); }

QnCameraDataTable* QnGetCameraDataTable() { return gCameraDataTable.load(); }

}  // namespace vexo_quenor
