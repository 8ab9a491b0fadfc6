#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnRect.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class QnExecutorManager;
class QnParameter;
class QnPipelineFactory;
class QnTransactionManager;

// One tile, region or whole image of a transaction.
class QnWorkUnit {
public:
    QnWorkUnit() = default;
    QnWorkUnit(const QnWorkUnit&) = delete;
    QnWorkUnit& operator=(const QnWorkUnit&) = delete;
    ~QnWorkUnit();

    // Replaces the unit's planes (the old set is destroyed).
    void SetPlanes(QnPlanarSet* newPlanes);
    // Runnable: a stage between 1 and 32 is due and none is running.
    bool IsRunnable() const;

    QnPlanar* source = nullptr;     // the image's raw plane; not owned
    QnPlanarSet* planes = nullptr;  // owned
    QnRectT<int> planeRect;         // where the planes lie in the developed image
    QnRectT<int> dataRect;          // the valid part of the planes, in plane coordinates
    QnRectT<int> region;            // the part of the developed image this unit produces
    // Written by the dispatcher (stamping) and by the one executor running a
    // stage on the unit, read by the dispatcher without a lock.
    std::atomic<int32_t> stage{kQnStageCreated};
    std::atomic<int32_t> ready{1};
    std::atomic<int32_t> stepsDone{0};
    // Set when a stage of the unit failed: the unit then delivers no tile.
    std::atomic<bool> failed{false};
    // Its samples were copied out of the source (a develop that gives back its source).
    bool sourceCopied = false;
    QnParameter* parameter = nullptr;  // the transaction's; not owned
    // The side of the tiles its picture was split into; 0 for a unit that is
    // not a tile (region, non-raw).
    int32_t tileSide = 0;
    // The size of the whole picture its tiles are cut from, at the unit's
    // quality; the one-eighth stages measure their frame by it, so that every
    // tile of a rough develop sees the frame the picture has.
    QnSizeT<int> pictureSize;
};

// A develop request turned into work: the engine's copy of the request, the
// plan, the work units and, for raw sources, the development parameter.
class QnTransaction {
public:
    enum : int32_t { kPreprocessNotRun = 0, kPreprocessRunning = 1, kPreprocessDone = 2 };
    // Tile sizes of the tiled qualities.
    static constexpr int32_t kSmallTile = 1024;
    static constexpr int32_t kLargeTile = 2048;
    // The smallest side the large tiles are halved to: below it the margins
    // every tile develops around it cost more than the added executors gain.
    static constexpr int32_t kMinimumTile = 512;
    // The same for the one-eighth picture (750 x 500 for 24 megapixels), whose
    // stages reach only a few samples beyond a tile.
    static constexpr int32_t kMinimumRoughTile = 128;

    // The side a width x height picture is split at: large tiles are halved
    // while there are fewer of them than executors to develop them, never
    // below `minimum`.
    static int32_t TileSideFor(int32_t width, int32_t height, int32_t nominal, int32_t executors,
                               int32_t minimum = kMinimumTile);

    QnTransaction(int32_t id, int32_t priorityClass, QnTransactionManager* manager);
    QnTransaction(const QnTransaction&) = delete;
    QnTransaction& operator=(const QnTransaction&) = delete;
    ~QnTransaction();

    // Copies the request and builds plan, parameter header and work units.
    error Prepare(const QnDevelopRequest& source);
    bool IsComplete() const;
    bool AllUnitsFinished() const;
    // This transaction's next stage, if any (dispatcher thread, under the
    // manager's lock).
    void SelectTask(QnTaskRecord* out);
    // Asks the transaction to stop; unless noWait, waits until it has left the table.
    void RequestCancel(bool noWait);
    bool IsCancelRequested() const { return cancelRequested.load() != 0; }
    // Called by a unit's last stage on its executor thread.
    void DeliverTile(QnWorkUnit* unit);
    // Called by the stage that copies a unit's samples out of the source once it has: in a
    // develop that gives back its source (request.releaseSource), the source rows above the
    // first row of every unit still to be copied (firstRow tells it for a unit) go back.
    void SourceCopied(QnWorkUnit* unit, const std::function<int64_t(const QnWorkUnit&)>& firstRow);
    // Reports stepsDone of totalSteps (JPEG and TIFF: 1.0).
    void ReportProgress(int32_t stepsDone);
    // Counts one finished stage step of any unit and returns the count
    // including it. Each finishing stage gets its own number, so the last one
    // always reports the whole transaction done.
    int32_t CountStep() { return stepsCounted.fetch_add(1) + 1; }

    // Destroys any plan, then creates and builds the one for the request's
    // kind and quality; 1 when there is none.
    error ChoosePlan();
    // True when some unit has pixels and a crop, when on, overlaps the picture and keeps a
    // pixel at the develop's size.
    bool DeliversSomething() const;
    // What the develop delivers, at the quality's size: the crop when cropping is on, else
    // the whole active area.
    QnRectT<int> DeliveredBounds(int32_t quality) const;
    // Work-unit splits; each first destroys the units made before.
    error SplitRegion();
    error SplitRough();
    error SplitHalf();
    error SplitFull();
    error SplitNonRaw();

    // Squared distance between a region's centre and the focus point.
    static int64_t FocusDistance(const QnRectT<int>& region, int32_t focusX, int32_t focusY);

    int32_t id;
    uint8_t priorityClass;
    QnDevelopRequest request;
    std::vector<QnWorkUnit*> units;  // owned, in development order
    TileDevelopment* plan = nullptr;  // owned
    std::atomic<uint8_t> cancelRequested{0};
    QnParameter* parameter = nullptr;  // owned; raw sources only
    std::atomic<int32_t> preprocessState{kPreprocessNotRun};
    QnTask* preprocessTask = nullptr;  // owned
    int32_t totalSteps = 0;
    // Stages handed out and not yet ended on their executor. The transaction
    // is removed only when this is 0, so no executor touches it afterwards.
    std::atomic<int32_t> activeStages{0};
    std::atomic<int32_t> stepsCounted{0};
    QnTransactionManager* manager;
    // The factory that made the plan, the preprocess stage and the parameter,
    // and that destroys the parameter.
    QnPipelineFactory* pipeline;

private:
    void DestroyUnits();
    QnWorkUnit* AddUnit(const QnRectT<int>& region);
    error SplitTiles(int32_t width, int32_t height, int32_t tile);
    int32_t ExecutorCount() const;
    // The tile side of a half or full split, by the request's tile selector.
    int32_t TileSideForRequest(int32_t width, int32_t height) const;
    void SortUnits();

    // SourceCopied's state.
    std::mutex sourceLock_;
    std::vector<int64_t> firstSourceRows_;  // per unit, in the order of units
    int64_t sourceRowsGiven_ = 0;
};

// Keeps up to 32 transactions, numbers them and answers the dispatcher with
// the next stage to run.
class QnTransactionManager {
public:
    static constexpr int32_t kCapacity = 32;

    QnTransactionManager() = default;
    QnTransactionManager(const QnTransactionManager&) = delete;
    QnTransactionManager& operator=(const QnTransactionManager&) = delete;
    // Destroys every transaction still in the table.
    ~QnTransactionManager();

    // Empties the table, resets the id counter and remembers the executor manager.
    void Attach(QnExecutorManager* executorManager);
    // Creates, prepares and enters a transaction; its id is written to *id
    // before it is prepared. 3 when the table is full or memory runs out; 6 after Shutdown.
    error Submit(const QnDevelopRequest* request, int* id);
    // False when a wait for the transaction was cut short by Shutdown.
    bool Cancel(int id, bool noWait);
    // Returns once no transaction with this id is in the table (true), or once the engine
    // shuts down (false).
    bool Wait(int id);
    // The engine is stopping: every transaction is asked to stop, every waiter is released
    // at once and waits that come later return at once.
    void Shutdown();
    // Dispatcher thread only: removes finished transactions and selects the
    // next stage by priority class.
    void NextTask(QnTaskRecord* out);

    int32_t GetCount();
    bool Contains(int id);
    // Where the next id search starts (tests use it to reach live ids and the wrap).
    void SetNextId(int32_t id);
    // Executors that develop the units; 1 without an executor manager. Read
    // while a submission prepares its transaction, under the table's lock.
    int32_t ExecutorCountLocked() const;

private:
    bool ContainsLocked(int id) const;
    QnTransaction* FindLocked(int id) const;

    int32_t nextId_ = 0;
    QnTransaction* transactions_[kCapacity] = {};
    int32_t count_ = 0;
    int32_t capacity_ = kCapacity;
    QnExecutorManager* executorManager_ = nullptr;
    std::mutex mutex_;
    // Signalled whenever a transaction leaves the table, and on Shutdown.
    std::condition_variable removed_;
    bool shuttingDown_ = false;
};

}  // namespace vexo_quenor
