#include "quenor/core/QnTransaction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnPipelineFactory.h"

namespace vexo_quenor {

// ---------------------------------------------------------------------------
// QnWorkUnit

QnWorkUnit::~QnWorkUnit() { delete planes; }

void QnWorkUnit::SetPlanes(QnPlanarSet* newPlanes) {
    if (planes != newPlanes) delete planes;
    planes = newPlanes;
}

bool QnWorkUnit::IsRunnable() const {
    const int32_t current = stage.load();
    return current >= kQnStageReady && current <= 32 && ready.load() == 1;
}

// ---------------------------------------------------------------------------
// QnTransaction

QnTransaction::QnTransaction(int32_t transactionId, int32_t quality, QnTransactionManager* owner)
    : id(transactionId), priorityClass(static_cast<uint8_t>(quality)), manager(owner), pipeline(QnGetPipelineFactory()) {}

QnTransaction::~QnTransaction() {
    DestroyUnits();
    delete plan;
    delete preprocessTask;
    if (parameter != nullptr) pipeline->DestroyParameter(parameter);
}

void QnTransaction::DestroyUnits() {
    for (QnWorkUnit* unit : units) delete unit;
    units.clear();
}

bool QnTransaction::IsComplete() const {
    if (totalSteps == 0) return false;
    int64_t done = 0;
    for (const QnWorkUnit* unit : units) done += unit->stepsDone.load();
    return done == totalSteps;
}

bool QnTransaction::AllUnitsFinished() const {
    for (const QnWorkUnit* unit : units) {
        const int32_t stage = unit->stage.load();
        if (stage != kQnStageFinished && stage != kQnStageCancelled) return false;
    }
    return true;
}

error QnTransaction::Prepare(const QnDevelopRequest& source) {
    // 1. The engine's own copy of the request and of the settings.
    request = source;
    if (request.userParameter == nullptr) return kQnErrBadArgument;
    QnUserParameter& settings = *request.userParameter;
    IQnImage* image = request.image;

    // 2. A style the image does not offer falls back to its default style.
    if (image != nullptr && !image->HasStyle(settings.ColorModeByNum))
        settings.ColorModeByNum = image->GetDefaultStyle();

    // 3. The working values the stages read.
    settings.AppliedNrChroma = settings.nrChroma;
    settings.AppliedNrGain = settings.nrGain;

    // 4. The plan.
    error result = ChoosePlan();
    if (result != kQnOk) return result;

    // 5.
    cancelRequested.store(0);

    const int32_t quality = request.Quality();
    if (request.Kind() == kQnKindRaw) {
        // 6. Raw sources need their samples and a development parameter.
        QnPlanar* raw = image != nullptr ? image->GetPixelPlane() : nullptr;
        // Samples a one-off develop gave back are gone: developing them again would read zeros.
        if (raw == nullptr || raw->buffer == nullptr || raw->IsDiscarded() || raw->width <= 0 || raw->height <= 0 ||
            raw->stride <= 0 || raw->length <= 0)
            result = kQnErrBadArgument;
        if (result == kQnOk) result = pipeline->CreateParameter(this, &parameter);
        if (result == kQnOk) {
            switch (quality) {
                case kQnQualityRegion: result = SplitRegion(); break;
                case kQnQualityRough: result = SplitRough(); break;
                case kQnQualityHalf: result = SplitHalf(); break;
                case kQnQualityFull: result = SplitFull(); break;
                default: result = kQnErrQuality; break;
            }
        }
        // A develop that could deliver nothing is refused rather than reported done: a
        // picture too small to have any pixel at this size, or a crop outside the picture.
        if (result == kQnOk && !DeliversSomething()) result = kQnErrBadArgument;
    } else if ((request.mode & 0xEF00) == kQnKindJPEG) {
        // 7. JPEG and TIFF: the whole image as one unit.
        result = SplitNonRaw();
    } else {
        result = kQnErrFormat;
    }

    // 8.
    if (plan != nullptr) totalSteps = plan->GetStageCount() * static_cast<int32_t>(units.size());
    preprocessTask = pipeline->CreatePreprocessTask(this, plan);
    // A raw transaction is held for its preprocess stage: without one it
    // would never start.
    if (result == kQnOk && parameter != nullptr && preprocessTask == nullptr) result = kQnErrMissingObject;
    return result;
}

bool QnTransaction::DeliversSomething() const {
    bool any = false;
    for (const QnWorkUnit* unit : units) any = any || (unit->region.Width() > 0 && unit->region.Height() > 0);
    if (!any) return false;
    const QnUserParameter* settings = request.userParameter;
    if (settings == nullptr || settings->CropEnable != 1 || request.image == nullptr) return true;
    const QnRectT<int>& crop = settings->CropRect;
    const QnRectT<int> active = request.image->GetImageRect(-1);
    // At a reduced size a crop may also be too small to keep a whole pixel.
    const QnRectT<int> delivered = DeliveredBounds(request.Quality());
    return crop.right > std::max(crop.left, 0) && crop.bottom > std::max(crop.top, 0) && crop.left < active.Width() &&
           crop.top < active.Height() && delivered.Width() > 0 && delivered.Height() > 0;
}

QnRectT<int> QnTransaction::DeliveredBounds(int32_t quality) const {
    QnRectT<int> bounds;
    const QnUserParameter* settings = request.userParameter;
    if (settings != nullptr && settings->CropEnable == 1) {
        bounds = settings->CropRect;
    } else {
        const QnRectT<int> active = request.image->GetImageRect(-1);
        bounds = QnRectT<int>(0, 0, active.Width(), active.Height());
    }
    double scale = 1.0;
    if (quality == kQnQualityHalf) scale = 0.5;
    if (quality == kQnQualityRough) scale = 0.125;
    if (scale != 1.0) {
        const int l = static_cast<int>(std::trunc(bounds.left * scale));
        const int t = static_cast<int>(std::trunc(bounds.top * scale));
        const int r = static_cast<int>(std::trunc((static_cast<double>(bounds.right) - bounds.left) * scale + l));
        const int b = static_cast<int>(std::trunc((static_cast<double>(bounds.bottom) - bounds.top) * scale + t));
        bounds = QnRectT<int>(l, t, r, b);
    }
    return bounds;
}

error QnTransaction::ChoosePlan() {
    delete plan;
    plan = nullptr;
    plan = pipeline->CreatePlan(request.Kind(), request.Quality());
    if (plan == nullptr) return kQnErrMissingObject;
    (void)plan->Build(this);
    return kQnOk;
}

QnWorkUnit* QnTransaction::AddUnit(const QnRectT<int>& unitRegion) {
    auto owned = std::make_unique<QnWorkUnit>();
    units.push_back(owned.get());  // may throw; the unit is then freed here
    QnWorkUnit* unit = owned.release();
    unit->region = unitRegion;
    unit->source = request.image->GetPixelPlane();
    unit->parameter = parameter;
    unit->stage.store(kQnStageReady);
    return unit;
}

error QnTransaction::SplitRegion() {
    DestroyUnits();
    if (request.image == nullptr || plan == nullptr) return kQnErrBadArgument;
    AddUnit(request.region);
    return kQnOk;
}

error QnTransaction::SplitRough() {
    DestroyUnits();
    if (request.image == nullptr || plan == nullptr) return kQnErrBadArgument;
    // Cut like the larger sizes when the caller takes tiles, so that every
    // executor has a part of the first picture the user sees.
    const QnSizeT<int> size = request.image->GetRoughSizeOfCurrentVersion();
    const int32_t whole = std::max({size.width, size.height, 1});
    return SplitTiles(size.width, size.height,
                      request.roughInTiles != 0
                          ? TileSideFor(size.width, size.height, kLargeTile, ExecutorCount(), kMinimumRoughTile)
                          : whole);
}

error QnTransaction::SplitHalf() {
    DestroyUnits();
    if (request.image == nullptr || plan == nullptr) return kQnErrBadArgument;
    // The half-size image is split up to its last row and column included.
    const QnSizeT<int> size = request.image->GetHalfSizeOfCurrentVersion();
    return SplitTiles(size.width, size.height, TileSideForRequest(size.width, size.height));
}

error QnTransaction::SplitFull() {
    DestroyUnits();
    if (request.image == nullptr || plan == nullptr) return kQnErrBadArgument;
    const int32_t width = request.image->GetWidth(), height = request.image->GetHeight();
    return SplitTiles(width, height, TileSideForRequest(width, height));
}

error QnTransaction::SplitNonRaw() {
    DestroyUnits();
    if (request.image == nullptr || plan == nullptr) return kQnErrBadArgument;
    AddUnit(request.image->GetImageRect(-1));
    return kQnOk;
}

int32_t QnTransaction::TileSideFor(int32_t width, int32_t height, int32_t nominal, int32_t executors,
                                   int32_t minimum) {
    const auto count = [width, height](int64_t side) {
        return ((int64_t{width} + side - 1) / side) * ((int64_t{height} + side - 1) / side);
    };
    int32_t side = nominal;
    while (side / 2 >= minimum && count(side) < executors) side /= 2;
    return side;
}

int32_t QnTransaction::ExecutorCount() const { return manager ? manager->ExecutorCountLocked() : 1; }

int32_t QnTransaction::TileSideForRequest(int32_t width, int32_t height) const {
    // Small tiles are asked for as they are; large ones are cut finer when
    // the picture would leave executors idle (at half size a 24-megapixel
    // picture is two large tiles).
    return request.tileSelector == 1 ? kSmallTile : TileSideFor(width, height, kLargeTile, ExecutorCount());
}

error QnTransaction::SplitTiles(int32_t width, int32_t height, int32_t tile) {
    // The margins make every tiling develop the same pixels.
    if (width > 0 && height > 0) {
        const int64_t columns = (static_cast<int64_t>(width) + tile - 1) / tile;
        const int64_t rows = (static_cast<int64_t>(height) + tile - 1) / tile;
        units.reserve(static_cast<size_t>(columns * rows));
        for (int64_t y = 0; y < height; y += tile) {
            for (int64_t x = 0; x < width; x += tile) {
                QnWorkUnit* unit =
                    AddUnit(QnRectT<int>(static_cast<int>(x), static_cast<int>(y),
                                         static_cast<int>(std::min<int64_t>(x + tile, width)),
                                         static_cast<int>(std::min<int64_t>(y + tile, height))));
                unit->tileSide = tile;
                unit->pictureSize = QnSizeT<int>{width, height};
            }
        }
    }
    SortUnits();
    return kQnOk;
}

int64_t QnTransaction::FocusDistance(const QnRectT<int>& r, int32_t focusX, int32_t focusY) {
    const int64_t cx = r.left + (static_cast<int64_t>(r.right) - r.left) / 2;
    const int64_t cy = r.top + (static_cast<int64_t>(r.bottom) - r.top) / 2;
    const int64_t dx = cx - focusX, dy = cy - focusY;
    return dx * dx + dy * dy;
}

void QnTransaction::SortUnits() {
    // Row by row, as split: the source rows above a row of tiles are needed no more once it is
    // copied.
    if (request.releaseSource != 0) return;
    const int32_t fx = request.focusX, fy = request.focusY;
    // Equal distances keep their split order (row by row), which makes the
    // delivery order repeatable.
    std::stable_sort(units.begin(), units.end(), [fx, fy](const QnWorkUnit* a, const QnWorkUnit* b) {
        return FocusDistance(a->region, fx, fy) < FocusDistance(b->region, fx, fy);
    });
}

void QnTransaction::SelectTask(QnTaskRecord* out) {
    QnWorkUnit* unit = nullptr;
    for (QnWorkUnit* candidate : units) {
        if (candidate->IsRunnable()) {
            unit = candidate;
            break;
        }
    }
    if (unit == nullptr) return;
    const int32_t state = preprocessState.load();
    if (state == kPreprocessRunning) return;  // every unit waits for the preprocess stage
    if (state == kPreprocessNotRun && parameter != nullptr && preprocessTask != nullptr) {
        preprocessState.store(kPreprocessRunning);
        out->task = preprocessTask;
        out->unit = unit;
        out->request = &request;
        return;
    }
    if (plan == nullptr) return;
    out->unit = unit;
    out->request = &request;
    plan->NextTask(out);
    if (out->task == nullptr) {
        out->unit = nullptr;
        out->request = nullptr;
    }
}

void QnTransaction::RequestCancel(bool noWait) {
    cancelRequested.store(1);
    if (!noWait && manager != nullptr) manager->Wait(id);
}

void QnTransaction::DeliverTile(QnWorkUnit* unit) {
    if (unit == nullptr || request.callback == nullptr || request.image == nullptr || IsCancelRequested()) return;
    // A unit a stage failed on, or that holds no planes, has nothing sound to show.
    if (unit->failed.load() || unit->planes == nullptr || unit->planes->GetPlane(0) == nullptr) return;

    QnRectT<int> destination = unit->region;
    QnRectT<int> source = destination;
    source.Offset(-unit->planeRect.left, -unit->planeRect.top);

    const QnRectT<int> bounds = DeliveredBounds(priorityClass);

    if (destination.left >= bounds.right || destination.right <= bounds.left || destination.top >= bounds.bottom ||
        destination.bottom <= bounds.top)
        return;
    if (destination.left < bounds.left) {
        source.left += bounds.left - destination.left;
        destination.left = bounds.left;
    }
    if (destination.top < bounds.top) {
        source.top += bounds.top - destination.top;
        destination.top = bounds.top;
    }
    if (destination.right > bounds.right) {
        source.right -= destination.right - bounds.right;
        destination.right = bounds.right;
    }
    if (destination.bottom > bounds.bottom) {
        source.bottom -= destination.bottom - bounds.bottom;
        destination.bottom = bounds.bottom;
    }
    destination.Offset(-bounds.left, -bounds.top);
    request.callback->TileDone(id, priorityClass, unit->planes, &source, &destination);
}

void QnTransaction::SourceCopied(QnWorkUnit* unit,
                                 const std::function<int64_t(const QnWorkUnit&)>& firstRow) {
    if (request.releaseSource == 0 || unit == nullptr || request.image == nullptr) return;
    QnPlanar* raw = request.image->GetPixelPlane();
    if (raw == nullptr) return;
    std::lock_guard<std::mutex> lock(sourceLock_);
    if (firstSourceRows_.empty()) {
        firstSourceRows_.reserve(units.size());
        for (const QnWorkUnit* each : units) firstSourceRows_.push_back(firstRow(*each));
    }
    unit->sourceCopied = true;
    int64_t needed = raw->height;
    for (size_t i = 0; i < units.size(); ++i)
        if (!units[i]->sourceCopied) needed = std::min(needed, firstSourceRows_[i]);
    if (needed <= sourceRowsGiven_) return;
    sourceRowsGiven_ = needed;
    raw->DiscardRowsBefore(static_cast<int32_t>(needed));
}

void QnTransaction::ReportProgress(int32_t stepsDone) {
    if (request.callback == nullptr) return;
    if (request.Kind() == kQnKindRaw) {
        if (totalSteps == 0) return;
        const int32_t steps = std::min(stepsDone, totalSteps);
        request.callback->Progress(id, priorityClass, static_cast<double>(steps) / totalSteps);
    } else {
        request.callback->Progress(id, priorityClass, 1.0);
    }
}

// ---------------------------------------------------------------------------
// QnTransactionManager

QnTransactionManager::~QnTransactionManager() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (count_ > 0) {
        QnTransaction* transaction = transactions_[--count_];
        transactions_[count_] = nullptr;
        delete transaction;
    }
    removed_.notify_all();
}

int32_t QnTransactionManager::ExecutorCountLocked() const {
    return executorManager_ ? std::max(executorManager_->GetExecutorCount(), 1) : 1;
}

void QnTransactionManager::Attach(QnExecutorManager* executorManager) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(std::begin(transactions_), std::end(transactions_), nullptr);
    count_ = 0;
    capacity_ = kCapacity;
    nextId_ = 0;
    executorManager_ = executorManager;
}

QnTransaction* QnTransactionManager::FindLocked(int id) const {
    for (int32_t i = 0; i < count_; ++i)
        if (transactions_[i]->id == id) return transactions_[i];
    return nullptr;
}

bool QnTransactionManager::ContainsLocked(int id) const { return FindLocked(id) != nullptr; }

bool QnTransactionManager::Contains(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ContainsLocked(id);
}

void QnTransactionManager::SetNextId(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    nextId_ = id < 0 ? 0 : id;
}

int32_t QnTransactionManager::GetCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

error QnTransactionManager::Submit(const QnDevelopRequest* source, int* id) {
    if (source == nullptr || id == nullptr) return kQnErrBadArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopping engine takes nothing new.
    if (shuttingDown_) return kQnErrBadArgument;
    // A full table refuses the request before any id is given out.
    if (count_ >= capacity_) return kQnErrNoMemory;

    // 1. The next id at or above nextId that no live transaction holds. Ids
    // stay non-negative: after the largest the counter starts again at 0.
    auto following = [](int32_t value) { return value == std::numeric_limits<int32_t>::max() ? 0 : value + 1; };
    int32_t candidate = nextId_;
    while (ContainsLocked(candidate)) {
        candidate = following(candidate);
        if (candidate == nextId_) return kQnErrBadArgument;
    }
    *id = candidate;
    nextId_ = following(nextId_);

    // 2. to 4.
    QnTransaction* transaction = nullptr;
    error result = kQnOk;
    try {
        transaction = new QnTransaction(candidate, source->Quality(), this);
        if (source->userParameter != nullptr) {
            QnUserParameter& settings = *source->userParameter;
            for (QnToneCurve* curve : {&settings.ToneCurve_R, &settings.ToneCurve_G, &settings.ToneCurve_B,
                                       &settings.ToneCurve_Y})
                (void)curve->GetTable(QnToneCurve::kTableEntries);
        }
        result = transaction->Prepare(*source);
    } catch (const std::bad_alloc&) {
        result = kQnErrNoMemory;
    } catch (...) {
        result = kQnErrNoMemory;
    }
    if (result != kQnOk) {
        delete transaction;
        return result;
    }

    // 5.
    transactions_[count_++] = transaction;
    if (executorManager_ != nullptr) executorManager_->NotifyWork(true);
    return kQnOk;
}

bool QnTransactionManager::Cancel(int id, bool noWait) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QnTransaction* transaction = FindLocked(id);
        if (transaction == nullptr) return true;
        transaction->cancelRequested.store(1);
    }
    // The dispatcher hands the cancelled units their next stage, which marks
    // them cancelled; then the transaction leaves the table.
    if (executorManager_ != nullptr) executorManager_->NotifyWork(true);
    // Waiting on an engine thread could wait for that very thread.
    if (!noWait && !QnExecutor::OnExecutorThread()) return Wait(id);
    return true;
}

bool QnTransactionManager::Wait(int id) {
    if (QnExecutor::OnExecutorThread()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    removed_.wait(lock, [&] { return shuttingDown_ || !ContainsLocked(id); });
    return !ContainsLocked(id);
}

void QnTransactionManager::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shuttingDown_ = true;
        for (int32_t i = 0; i < count_; ++i) transactions_[i]->cancelRequested.store(1);
    }
    removed_.notify_all();
}

void QnTransactionManager::NextTask(QnTaskRecord* out) {
    *out = QnTaskRecord{};
    std::lock_guard<std::mutex> lock(mutex_);
    bool removedAny = false;
    for (int32_t i = 0; i < count_;) {
        QnTransaction* transaction = transactions_[i];
        // Taken out only once no executor is inside one of its stages.
        if (transaction->activeStages.load() == 0 && (transaction->IsComplete() || transaction->AllUnitsFinished())) {
            transactions_[i] = transactions_[count_ - 1];
            transactions_[--count_] = nullptr;
            delete transaction;
            removedAny = true;
            continue;
        }
        ++i;
    }
    if (removedAny) removed_.notify_all();

    // Classes 1 to 4 in turn. A class outside them (a JPEG or TIFF request
    // may carry any quality byte) comes last rather than never.
    for (int32_t pass = 1; pass <= 5; ++pass) {
        for (int32_t i = 0; i < count_; ++i) {
            QnTransaction* transaction = transactions_[i];
            const int32_t cls = transaction->priorityClass;
            const bool inPass = pass <= 4 ? cls == pass : (cls < 1 || cls > 4);
            if (!inPass) continue;
            transaction->SelectTask(out);
            if (out->task != nullptr) {
                if (out->task->transaction != nullptr) out->task->transaction->activeStages.fetch_add(1);
                return;
            }
        }
    }
}

}  // namespace vexo_quenor
