#pragma once
// The framework view behind the progress dialogs. Long operations post
// progress percentages, ends of steps, errors, warnings and log lines; this
// view turns that stream into one overall percentage, the end of the run, an
// abort request and the events the dialog shows.
//
// A run is a number of loops (files), each made of the same weighted steps
// (patterns). One view serves one run: its indexes are never reset.
//
// Notifications arrive on delivery threads while the dialog reads and
// aborts on the main thread; every field shared between them is atomic.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/app/BfView.h"
#include "framework/core/BfObject.h"
#include "framework/notify/BfNotificationCode.h"

class BfViewProgress : public BfView {
public:
    // One step of a loop.
    struct ProgressPattern {
        int32_t beginCode;  // code of the progress notifications of this step
        int32_t endCode;    // code of the notification that ends it
        double weight;      // share of the step, relative to the sum of weights
    };

    // Registers itself for notification types 0 to 7.
    BfViewProgress();
    ~BfViewProgress() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Unplugs, then releases the view through the notification manager (now,
    // or after the deliveries that are running), so a delivery on another
    // thread never calls a deleted view. Made with new; unusable afterwards.
    void DetachAndRelease();

    // A null array changes nothing; otherwise the patterns are replaced.
    void SetProgressPatterns(const ProgressPattern* patterns, int32_t count);
    // The code whose errors and warnings belong to this run; -1 for none.
    void SetCommandType(int32_t code) { m_commandCode.store(code); }
    void SetLoopCount(int32_t count) { m_loopCount.store(count); }

    // With batch, posts 20039 so that the batch worker starts.
    void Start(bool batch);
    // Posts 20088 so that the XMP export worker starts.
    void StartXmp();
    void StartApplying(bool on);
    void StartMoveFiles(bool on);
    void StartCopyFiles(bool on);
    void SetPluralPrintMode(bool on);
    void End() { m_active.store(false); }
    // Stops the document's development and, the first time only, asks the
    // workers of the run's command to stop (20034).
    void Abort();

    double GetProgress() const { return m_progress.load(); }
    bool IsActive() const { return m_active.load(); }
    bool IsAborted() const { return m_aborted.load(); }
    bool IsFailed() const { return m_failed.load(); }
    int32_t GetPatternIndex() const { return m_patternIndex.load(); }
    int32_t GetLoopIndex() const { return m_loopIndex.load(); }
    // -1 for an index outside the patterns.
    int32_t GetPatternBeginCode(int32_t index) const;

private:
    void updateProgress(int32_t percent);
    void updateProgressLocked(int32_t percent);
    void advance(bool endOfLoop);
    // Hands the dialog a new broadcast from the view's document.
    void relay(int32_t code, const XpSharedPtr<BfObject>& payload = {});
    XpSharedPtr<BfNotification> makeInternal(int32_t code, const XpSharedPtr<BfObject>& payload);
    bool progressBlock(const XpSharedPtr<BfNotification>& notification);
    ProgressPattern patternAt(int32_t index, bool* found) const;

    std::mutex m_runLock;              // makes each step change and progress update one move
    mutable std::mutex m_patternLock;  // guards the pattern list and the total weight
    std::vector<ProgressPattern> m_patterns;
    double m_totalWeight = 0.0;
    std::atomic<int32_t> m_loopCount{1};
    std::atomic<int32_t> m_loopIndex{0};
    std::atomic<int32_t> m_patternIndex{0};
    std::atomic<double> m_progress{0.0};
    std::atomic<bool> m_batch{false};
    std::atomic<bool> m_xmp{false};
    std::atomic<bool> m_apply{false};
    std::atomic<bool> m_move{false};
    std::atomic<bool> m_copy{false};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_pluralPrint{false};
    std::atomic<int32_t> m_commandCode{-1};
};
