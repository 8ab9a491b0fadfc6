#pragma once

// A one-stage development plan, a preprocess stage and a recording callback
// for engine tests. The stage gives each unit a tiny plane set (the tests
// look at rectangles, not pixels) and can be held at a gate so that a test
// decides when stages end.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/core/QnPipelineFactory.h"
#include "quenor/core/QnPlanar.h"
#include "quenor/core/QnTask.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

// Readable rectangles in test failures.
inline void PrintTo(const QnRectT<int>& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

}  // namespace vexo_quenor

namespace vexo_quenor::testing {

// Holds stages until opened; counts the stages that reached it.
class Gate {
public:
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // Waits until at least n stages have reached the gate.
    void WaitArrivals(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return arrived_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int arrived_ = 0;
};

// Everything the fakes saw, in order, under one lock.
struct Journal {
    struct Event {
        int transaction;   // id of the transaction (stage events) or of the callback
        char kind;         // 'P' preprocess ran, 'S' stage ran, 'T' TileDone, 'G' progress, 'E' error
        QnRectT<int> a;    // stage: unit region; tile: source
        QnRectT<int> b;    // tile: destination
        double fraction = 0;
        int code = 0;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> events;

    void Add(const Event& e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
        }
        cv.notify_all();
    }
    int Count(char kind, int transaction = -1) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
            return e.kind == kind && (transaction < 0 || e.transaction == transaction);
        }));
    }
    std::vector<Event> Of(char kind, int transaction = -1) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == kind && (transaction < 0 || e.transaction == transaction)) out.push_back(e);
        return out;
    }
    std::vector<Event> All() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Waits until n events of the kind have been recorded.
    void WaitCount(char kind, int n, int transaction = -1) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] {
            return std::count_if(events.begin(), events.end(), [&](const Event& e) {
                       return e.kind == kind && (transaction < 0 || e.transaction == transaction);
                   }) >= n;
        });
    }
};

class RecordingCallback : public IQnRendererCallback {
public:
    explicit RecordingCallback(Journal* journal) : journal_(journal) {}
    void TileDone(int id, int, QnPlanarSet* planes, QnRectT<int>* source, QnRectT<int>* destination) override {
        if (planes == nullptr || planes->GetPlane(0) == nullptr) sawMissingPlanes = true;
        journal_->Add({id, 'T', *source, *destination});
    }
    void Progress(int id, int, double fraction) override {
        Journal::Event e{id, 'G', {}, {}};
        e.fraction = fraction;
        journal_->Add(e);
    }
    void Error(int, int, int code) override {
        Journal::Event e{-1, 'E', {}, {}};
        e.code = code;
        journal_->Add(e);
    }
    bool sawMissingPlanes = false;

private:
    Journal* journal_;
};

struct FakeSettings {
    Journal* journal = nullptr;
    Gate* gate = nullptr;          // stages pass it before they work
    error stageResult = kQnOk;     // what the stage's Run answers
    int stageCount = 1;            // stages in the plan (all the same fake)
};

class FakeStage : public QnTask {
public:
    FakeStage(QnTransaction* t, TileDevelopment* p, int32_t id, FakeSettings* s) : QnTask(t, p, id, 0), s_(s) {}
    error Run(QnWorkUnit* unit, QnDevelopRequest*) override {
        if (s_->journal != nullptr) s_->journal->Add({transaction->id, 'S', unit->region, {}});
        if (s_->gate != nullptr) s_->gate->Pass();
        auto* planes = new QnPlanarSet;
        planes->Allocate(kQnLayoutRGB, 4, 4);
        unit->SetPlanes(planes);
        unit->planeRect = unit->region;
        unit->dataRect = QnRectT<int>(0, 0, unit->region.Width(), unit->region.Height());
        return s_->stageResult;
    }

private:
    FakeSettings* s_;
};

class FakePlan : public TileDevelopment {
public:
    explicit FakePlan(FakeSettings* s) : s_(s) {}
    error Build(QnTransaction* t) override {
        Clear();
        for (int i = 0; i < s_->stageCount; ++i) AddStage(new FakeStage(t, this, kQnStageTileDiv + i, s_));
        SetRemainingMargins();
        return kQnOk;
    }

private:
    FakeSettings* s_;
};

// The preprocess stage's contract: holds the transaction's units until it
// has run, touches neither steps nor delivery.
class FakePreprocess : public QnTask {
public:
    FakePreprocess(QnTransaction* t, TileDevelopment* p, FakeSettings* s) : QnTask(t, p, kQnStagePreprocess, 0), s_(s) {}
    error CheckCancel(QnWorkUnit* unit) override {
        if (!transaction->IsCancelRequested()) return kQnOk;
        unit->ready.store(1);
        unit->stage.store(kQnStageCancelled);
        transaction->preprocessState.store(QnTransaction::kPreprocessDone);
        return kQnErrCancelled;
    }
    error Run(QnWorkUnit* unit, QnDevelopRequest*) override {
        if (s_->journal != nullptr) s_->journal->Add({transaction->id, 'P', unit->region, {}});
        if (transaction->IsCancelRequested()) {
            unit->stage.store(kQnStageCancelled);
        }
        unit->ready.store(1);
        transaction->preprocessState.store(QnTransaction::kPreprocessDone);
        return kQnOk;
    }
    error Finish(QnWorkUnit* unit, QnDevelopRequest*) override {
        if (transaction->IsCancelRequested()) {
            unit->ready.store(1);
            unit->stage.store(kQnStageCancelled);
        }
        return kQnOk;
    }

private:
    FakeSettings* s_;
};

// Installs itself as the engine's pipeline factory for its lifetime.
class FakeFactory : public QnPipelineFactory {
public:
    explicit FakeFactory(FakeSettings* s) : s_(s) { QnSetPipelineFactory(this); }
    ~FakeFactory() override { QnSetPipelineFactory(nullptr); }
    TileDevelopment* CreatePlan(int32_t kind, int32_t quality) override {
        if (kind == kQnKindJPEG || kind == kQnKindTIFF) return new FakePlan(s_);
        if (kind == kQnKindRaw && quality >= 1 && quality <= 4) return new FakePlan(s_);
        return nullptr;
    }
    QnTask* CreatePreprocessTask(QnTransaction* t, TileDevelopment* plan) override {
        return new FakePreprocess(t, plan, s_);
    }
    error CreateParameter(QnTransaction*, QnParameter** parameter) override {
        *parameter = reinterpret_cast<QnParameter*>(new int(0));
        return kQnOk;
    }
    void DestroyParameter(QnParameter* parameter) override { delete reinterpret_cast<int*>(parameter); }

private:
    FakeSettings* s_;
};

// What a develop test needs around the engine: a factory of fake stages that log
// into one journal, the callback that records deliveries, and request building.
class DevelopRig {
protected:
    DevelopRig() { settings_.journal = &journal_; }

    QnDevelopRequest Request(IQnImage* image, int32_t quality, int32_t kind = kQnKindRaw) {
        QnDevelopRequest r;
        r.image = image;
        r.userParameter = &user_;
        r.callback = &callback_;
        r.mode = kind | quality;
        r.tileSelector = 1;
        return r;
    }

    FakeSettings settings_;
    FakeFactory factory_{&settings_};
    Journal journal_;
    RecordingCallback callback_{&journal_};
    QnUserParameter user_;
};

}  // namespace vexo_quenor::testing
