/*
 * Turns the notifications of a long run into one overall percentage and a few messages for its
 * dialog. A run is a number of loops, and each loop walks through weighted patterns: a begin code
 * reports percentages, an end code finishes the step. OnNotification serves the plural-print,
 * batch and file-move modes first, then passes what concerns the run to progressBlock; both move
 * the run on through advance. m_runLock guards the change of step and loop, m_patternLock the
 * pattern table; where both are needed, m_runLock is taken first.
 */
#include "document/view/BfViewProgress.h"

#include <algorithm>

#include "document/document/BfDocument.h"
#include "framework/app/BfApplication.h"

namespace {

// Codes the progress view reacts to that no other part names.
constexpr int32_t kBatchFileEnded = 20041;       // one file of a batch run is done
constexpr int32_t kProgressWindowClose = 20045;  // the raw-save progress window may close
constexpr int32_t kXmpFileEnded = 20090;         // one file of an XMP export is done

XpSharedPtr<BfNotification> Broadcast(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                                      const XpSharedPtr<BfObject>& payload) {
    return XpSharedPtr<BfNotification>(
        new BfNotificationInternal(sender, code, payload, false, true));
}

void PostToManager(const XpSharedPtr<BfNotification>& notification) {
    // Without an application there is no manager to post to, and the notification is simply
    // dropped.
    if (BfIsApplicationCreated()) BfPostNotification(notification);
}

}  // namespace

BfViewProgress::BfViewProgress() : BfView(false) {
    if (!BfIsApplicationCreated()) return;
    // Registers for every type, since a run's steps may be reported as progress, error, warning,
    // lightbox or internal notifications; the filtering is left to OnNotification.
    BfNotificationManager* manager = BfGetNotificationManager();
    for (int32_t type = 0; type < kBfNotificationTypeCount; ++type)
        manager->AddObserver(this, type);
}

BfViewProgress::~BfViewProgress() {
    if (BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserverFromAll(this);
}

// Copies the patterns, so the caller's array is needed only during the call. The list and its
// total weight change under one lock, so a percentage is not computed from a mix of old and new. A
// null pointer keeps the old patterns; a count of 0 leaves none. The current step and loop are not
// touched.
void BfViewProgress::SetProgressPatterns(const ProgressPattern* patterns, int32_t count) {
    if (!patterns) return;
    std::lock_guard<std::mutex> lock(m_patternLock);
    m_patterns.clear();
    m_totalWeight = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        m_patterns.push_back(patterns[i]);
        m_totalWeight += patterns[i].weight;
    }
}

int32_t BfViewProgress::GetPatternBeginCode(int32_t index) const {
    bool found = false;
    const ProgressPattern pattern = patternAt(index, &found);
    return found ? pattern.beginCode : -1;
}

// Returns a copy, because a reference into m_patterns could dangle once SetProgressPatterns
// replaces the list. Callers must look at found: the -1 codes of the stand-by result are not meant
// to be matched.
BfViewProgress::ProgressPattern BfViewProgress::patternAt(int32_t index, bool* found) const {
    std::lock_guard<std::mutex> lock(m_patternLock);
    *found = index >= 0 && size_t(index) < m_patterns.size();
    return *found ? m_patterns[size_t(index)] : ProgressPattern{-1, -1, 0.0};
}

void BfViewProgress::Start(bool batch) {
    m_active.store(true);
    m_batch.store(batch);
    // Only a batch run is announced to the other observers; it has no document yet, so the sender
    // is empty.
    if (batch) PostToManager(Broadcast({}, bfNotificationProgressStarted, {}));
}

void BfViewProgress::StartXmp() {
    m_active.store(true);
    m_xmp.store(true);
    PostToManager(Broadcast({}, bfNotificationProgressStopped, {}));
}

// The mode flag decides which block of OnNotification handles the run; applying settings shares
// the block of batch and XMP runs.
void BfViewProgress::StartApplying(bool on) {
    m_active.store(true);
    m_apply.store(on);
}

void BfViewProgress::StartMoveFiles(bool on) {
    m_active.store(true);
    m_move.store(on);
}

void BfViewProgress::StartCopyFiles(bool on) {
    m_active.store(true);
    m_copy.store(on);
}

void BfViewProgress::SetPluralPrintMode(bool on) {
    m_active.store(true);
    m_pluralPrint.store(on);
}

// Stops the bound document's work on each call, but announces the abort only once: the exchange
// lets just the first caller go on to the notification. Its payload is the command code, which
// tells observers what was aborted.
void BfViewProgress::Abort() {
    if (XpSharedPtr<BfDocument> document = GetDocument<BfDocument>()) {
        document->StopDevelop();
        // The stop of a save also stops its render at once.
        if (m_commandCode.load() == kBfNotifyWriteProgress) document->CancelOutputRender();
    }
    if (m_aborted.exchange(true)) return;
    m_active.store(false);
    const XpSharedPtr<BfObject> payload(
        new BfData<bfNotificationCode>(static_cast<bfNotificationCode>(m_commandCode.load())));
    PostToManager(Broadcast(GetDocumentObject(), bfNotificationAbortRequested, payload));
}

// For callers that don't hold m_runLock. advance already holds it and uses the locked variant
// directly, since a std::mutex can't be taken twice by one thread.
void BfViewProgress::updateProgress(int32_t percent) {
    std::lock_guard<std::mutex> lock(m_runLock);
    updateProgressLocked(percent);
}

// Needs m_runLock held. Each loop gets an equal part of the bar, and within it each step gets a
// part by weight. With weights 1 and 3, two loops, and the second step of the first loop at 50
// percent, share is (0.5 * 3 + 1) / 4 = 0.625 and overall is (0 + 0.5 * 0.625) * 100 = 31.25.
void BfViewProgress::updateProgressLocked(int32_t percent) {
    // A run with no loops or no weight would divide by zero; it counts as one
    // loop, and a step without weight adds nothing.
    const double loops = double(std::max<int32_t>(1, m_loopCount.load()));
    const int32_t index = m_patternIndex.load();
    double done = 0.0;
    double current = 0.0;
    double total = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_patternLock);
        for (size_t j = 0; j < m_patterns.size(); ++j) {
            if (int32_t(j) < index) done += m_patterns[j].weight;
            if (int32_t(j) == index) current = m_patterns[j].weight;
        }
        total = m_totalWeight;
    }
    const double share = total > 0.0 ? (double(percent) * 0.01 * current + done) / total : 0.0;
    const double overall = (double(m_loopIndex.load()) / loops + (1.0 / loops) * share) * 100.0;
    m_progress.store(std::clamp(overall, 0.0, 100.0));
}

// Moves to the next step, the next loop or the end of the run; endOfLoop skips the steps left in
// the loop. With two patterns and two loops, four calls with false give NextStep, NextLoop,
// NextStep, Complete, while two calls with true give NextLoop, Complete.
void BfViewProgress::advance(bool endOfLoop) {
    // The step change is made as one move under the run lock (two delivery
    // threads may end steps at once); the dialog is told afterwards.
    enum class Outcome { NextStep, NextLoop, Complete } outcome;
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        size_t count = 0;
        {
            std::lock_guard<std::mutex> patterns(m_patternLock);
            count = m_patterns.size();
        }
        const int32_t next = m_patternIndex.load() + 1;
        if (next >= 0 && size_t(next) < count && !endOfLoop) {
            m_patternIndex.store(next);
            updateProgressLocked(0);
            outcome = Outcome::NextStep;
        } else {
            m_patternIndex.store(0);
            const int32_t loop = m_loopIndex.load() + 1;
            m_loopIndex.store(loop);
            if (loop < m_loopCount.load()) {
                updateProgressLocked(0);
                outcome = Outcome::NextLoop;
            } else {
                m_active.store(false);
                m_progress.store(100.0);
                // Keeps the bar full: the loop index has now reached the loop count and the step
                // is 0, so with one loop of one the formula gives (1 / 1 + 0) * 100 = 100, and
                // higher values are clamped.
                updateProgressLocked(0);
                outcome = Outcome::Complete;
            }
        }
    }
    // Runs after m_runLock is released, so a dialog callback that leads back into updateProgress
    // or advance doesn't block on it.
    switch (outcome) {
        case Outcome::NextStep:
            relay(bfNotificationProgressNextStep);
            break;
        case Outcome::NextLoop:
            // While several files are printed, OnNotification passes the plural-print notification
            // itself to the dialog after advancing, so no second message is sent here.
            if (!m_pluralPrint.load()) relay(bfNotificationProgressNextFile);
            break;
        case Outcome::Complete: {
            // The same notification goes to the dialog and to the manager, so other observers also
            // learn that the run is complete.
            const XpSharedPtr<BfNotification> complete =
                makeInternal(bfNotificationProgressLastFile, {});
            PostNotification(complete);
            PostToManager(complete);
            break;
        }
    }
}

XpSharedPtr<BfNotification> BfViewProgress::makeInternal(int32_t code,
                                                         const XpSharedPtr<BfObject>& payload) {
    return Broadcast(GetDocumentObject(), code, payload);
}

void BfViewProgress::relay(int32_t code, const XpSharedPtr<BfObject>& payload) {
    PostNotification(makeInternal(code, payload));
}

// The notifications of the run's own document (or of any printing while
// printing several files). True when the notification was consumed by a
// step change, so that no later block counts it again.
bool BfViewProgress::progressBlock(const XpSharedPtr<BfNotification>& notification) {
    const int32_t code = notification->GetCode();
    const int32_t type = notification->GetType();
    if (type == bfNotificationTypeProgress) {
        if (m_active.load()) {
            if (m_aborted.load()) notification->Cancel();
            bool found = false;
            const ProgressPattern current = patternAt(m_patternIndex.load(), &found);
            // Only the current step's begin code moves the bar; percentages from another step
            // would be weighted as if they belonged to this one.
            if (found && code == current.beginCode) {
                auto* progress = dynamic_cast<BfNotificationProgress*>(notification.get());
                updateProgress(progress ? progress->GetProgress() : 0);
                // Read again, because another delivery thread may have ended the run in the
                // meantime.
                if (m_active.load()) UpdateUI();
            }
        }
        notification->SetHandled(true);
        return false;
    }
    const int32_t command = m_commandCode.load();
    // An error or warning that carries the run's own command code becomes a prompt for the dialog,
    // with the original notification as payload so its details remain available. Only an error
    // marks the run as failed. The -1 test keeps a run without a command out of this.
    if (command != -1 && command == code &&
        (type == bfNotificationTypeError || type == bfNotificationTypeWarning)) {
        const XpSharedPtr<BfObject> payload(notification);
        if (type == bfNotificationTypeError) {
            m_failed.store(true);
            relay(bfNotificationProgressErrorPrompt, payload);
        } else {
            relay(bfNotificationProgressWarningPrompt, payload);
        }
        return false;
    }
    bool found = false;
    const ProgressPattern current = patternAt(m_patternIndex.load(), &found);
    int32_t lastEnd = -1;
    {
        std::lock_guard<std::mutex> lock(m_patternLock);
        if (!m_patterns.empty()) lastEnd = m_patterns.back().endCode;
    }
    // Must come before the test against the last end code. On the last step both codes are equal,
    // and advance(false) closes the loop there anyway because no next step exists.
    if (found && code == current.endCode) {
        advance(false);
        notification->SetHandled(true);
        return true;
    }
    // The last step's end code also closes the loop when earlier steps never reported their end:
    // with three patterns and the first one current, the third's end code skips the other two.
    if (lastEnd != -1 && code == lastEnd) {
        advance(true);
        notification->SetHandled(true);
        return true;
    }
    if (code == bfNotificationWriterGaveUp || code == kProgressWindowClose) {
        PostNotification(notification);
        notification->SetHandled(true);
    }
    return false;
}

// The order of the blocks matters: the mode blocks may bind a document or end a step, and the
// general part below relies on both results. More than one block can act on the same notification.
void BfViewProgress::OnNotification(XpSharedPtr<BfNotification> notification) {
    const int32_t code = notification->GetCode();
    const bool plural = m_pluralPrint.load();
    bool advanced = false;

    if (plural) {
        if (code == bfNotificationPluralPrintProgress) {
            // Each printed file is one loop, so its notification ends the loop whatever step was
            // current. The dialog hears of it only after the step and loop are up to date.
            advance(true);
            advanced = true;
            PostNotification(notification);
        } else if (code == bfNotificationPrintNextFile || code == bfNotificationLightboxRunEnded) {
            PostNotification(notification);
        }
    }

    if (m_batch.load() || m_xmp.load() || m_apply.load()) {
        switch (code) {
            case bfNotificationOperationStarts:
                SetDocument(notification->GetSender());
                PostNotification(notification);
                break;
            case bfNotificationDocumentClosed:
                SetDocument({});
                break;
            case bfNotificationBatchFinished:
            case bfNotificationXmpExportFinished:
                relay(code);
                break;
            case kBatchFileEnded:
            case bfNotificationApplySettingsFailed:
            case kXmpFileEnded:
                // Each file of these runs is one loop; a failed application of settings also
                // counts as done, so the run still reaches its end.
                advance(true);
                advanced = true;
                break;
            default:
                break;
        }
    }

    if (m_move.load() || m_copy.load()) {
        if (code == bfNotificationFileMovesEnded) {
            relay(code);
        } else if (code == bfNotificationFileMoveFailed) {
            // A file that could not be moved still ends its step, so the bar goes on to the next
            // one.
            advance(false);
            advanced = true;
        } else if (code == bfNotificationFileMoveStarts) {
            SetDocument(notification->GetSender());
            PostNotification(notification);
        }
    }

    // Read only now, because the blocks above may just have bound the document that sent this
    // notification, or dropped it.
    const XpSharedPtr<BfDocumentObject> document = GetDocumentObject();
    // A run bound to neither a document nor a command (the raw-save progress
    // window) follows whoever reports its pattern; otherwise its progress
    // could never count and the window would never close.
    const bool unbound = !document && m_commandCode.load() == -1;
    const bool concerns = (document && notification->GetSender().get() == document.get()) ||
                          m_pluralPrint.load() || unbound;
    // A notification that already ended a step above is not counted twice
    // (printing several files ends each loop with 21000, which is also the
    // pattern's end code).
    if (concerns && !advanced) progressBlock(notification);

    if (code == bfNotificationProgressLogLine) {
        PostNotification(notification);
        notification->SetHandled(true);
    }

    // A single print reports its percentage directly, without a match against the pattern's codes.
    // At exactly 100 the dialog is sent bfNotificationLightboxRunEnded; this goes to the dialog
    // alone, not through the manager.
    if (!m_pluralPrint.load() && code == bfNotificationPrintProgress) {
        if (m_aborted.load()) notification->Cancel();
        auto* progress = dynamic_cast<BfNotificationProgress*>(notification.get());
        const int32_t percent = progress ? progress->GetProgress() : 0;
        updateProgress(percent);
        if (m_active.load()) UpdateUI();
        if (percent == 100) {
            PostNotification(XpSharedPtr<BfNotification>(
                new BfLightboxNotification({}, bfNotificationLightboxRunEnded, {}, false, true)));
        }
        notification->SetHandled(true);
    }
}

void BfViewProgress::DetachAndRelease() {
    // Unhooks the dialog first, so notifications still being delivered no longer reach it while
    // the release is pending.
    SetCallbacks(nullptr, nullptr, nullptr);
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
