#pragma once
// Batch conversion: a list of raw files turned into new KPX, JPEG or TIFF
// files in one target folder, on the work command "batchProcessThread". Each
// step is reported to the progress dialog as message texts (20038) and
// notifications (20001 and 20006 per file, 20040 at the end); every file that
// reached the conversion gets a line in the run's log.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/document/BfDocument.h"
#include "framework/app/BfView.h"
#include "framework/config/BfExportParameters.h"
#include "output/batch/BfBatchLog.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileReservation.h"
#include "platform/sync/XpLock.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"

struct bfBatchParameters;

// The usage counters a batch adds to (the statistics library implements them).
class IBfBatchStatistics {
public:
    virtual ~IBfBatchStatistics() = default;
    virtual void CountViewOutput(int32_t n) = 0;
    virtual void CountViewOutputJpeg(int32_t n) = 0;
    virtual void CountViewOutputTiff(int32_t n) = 0;
};
void BfSetBatchStatistics(IBfBatchStatistics* statistics);  // not owned; null: none

// One file's conversion to JPEG or TIFF (the raw output has its own path).
class BfViewBatchFileStrategy {
public:
    virtual ~BfViewBatchFileStrategy() = default;
    // 0 on success. fileState receives the file's failure kind; batchFileState
    // is the run's first failure kind.
    virtual int32_t Convert(const XpSharedPtr<BfDocument>& document, int32_t* fileState,
                            const std::atomic<bool>* stop, int32_t* batchFileState) = 0;
};

class BfViewBatch : public BfView, public vexo_quenor::IQnSaveCallback {
public:
    struct bfBatchFileName {
        XpStringT<char> source;  // full path of the raw file
        XpStringT<char> target;  // target title: no folder, no extension
    };

    // Makes the JPEG/TIFF strategy for a file: job, source path, target path,
    // per-file value.
    using StrategyFactory = std::function<std::unique_ptr<BfViewBatchFileStrategy>(
        const bfBatchParameters&, const XpStringT<char>&, const XpStringT<char>&, int32_t)>;

    BfViewBatch();
    ~BfViewBatch() override;

    // Main thread: checks and edits the job in place. 0 lets it start.
    int32_t CheckBatchFiles(bfBatchParameters* job);
    // Main thread: queues the batch and returns at once (0).
    int32_t StartBatch(const bfBatchParameters& job);
    // Waits for the running batch to end.
    void WaitForBatch();

    void OnNotification(XpSharedPtr<BfNotification> notification) override;
    // The KPX writer's progress; false asks it to stop.
    bool Progress(double fraction) override { return OnSaveProgress(fraction); }
    virtual bool OnSaveProgress(double fraction);

    void SetStrategyFactory(StrategyFactory factory) { m_strategyFactory = std::move(factory); }

    // The batch body (on the worker).
    void BatchProcessThread();

    const XpStringT<char>& GetLogPath() const { return m_log.GetPath(); }

    // Fills the job's target names: output extensions, repeats numbered.
    static void MakeTargetNames(bfBatchParameters* job);

private:
    void PostBatchMessage(const XpSharedPtr<BfDocumentObject>& sender, const XpStringT<char>& text);
    int32_t ProcessFile(BfViewBatchFileStrategy* strategy, const XpSharedPtr<BfDocument>& document,
                        const XpStringT<char>& source, const XpStringT<char>& target,
                        const XpFileAsRead& targetAsRead);
    int32_t SaveRawFile(const XpStringT<char>& target, const XpStringT<char>& source,
                        const XpFileAsRead& targetAsRead);
    // The file at target that the output may replace: the target name's record, else (a name
    // the checks did not take) the file there now.
    XpFileAsRead TargetAsRead(const XpStringT<char>& target);
    void SetCurrent(const XpSharedPtr<BfDocumentObject>& document);
    bool IsBatchRunning() const;
    // Forgets the target name's record, deleting the file reserved there when nothing was
    // written into it.
    void DropReservation(const XpStringT<char>& target);
    void DropAllReservations();

    std::unique_ptr<bfBatchParameters> m_job;
    uint32_t m_task = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stop{false};
    XpManualEvent m_start;
    BfBatchLog m_log;
    std::mutex m_lock;  // the current document, the progress notification, the target names
    XpSharedPtr<BfDocumentObject> m_current;
    XpSharedPtr<BfNotificationProgress> m_progress;
    // One record per target name the checks went through: the file the output may replace, as
    // the checks left it (the empty file made to take a free name) or as it stood when the user
    // agreed to replace it. Every writer of the output compares with it, so that a file another
    // program saves under the name meanwhile stays. Each is dropped once its file has been
    // processed. Under m_lock.
    struct TargetName {
        std::string path;
        XpFileAsRead asRead;
        XpFileReservation reservation;  // the name taken, for a free one
    };
    std::vector<TargetName> m_targets;
    int32_t m_batchFileState = 0;
    StrategyFactory m_strategyFactory;
};

// The job the batch dialog builds; the three lists have equal lengths once
// the checks have run.
struct bfBatchParameters {
    std::vector<int32_t> values;  // one per file; only its sign is looked at
    std::vector<BfViewBatch::bfBatchFileName> files;
    std::vector<XpStringT<char>> targetNames;  // name and extension, no folder
    XpStringT<char> targetFolder;
    BfExportParameters output;
    bool useGivenParameters = false;
    vexo_quenor::QnUserParameter parameters;
};
