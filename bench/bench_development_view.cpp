// The development view's setters on a 24-megapixel (6000 x 4000) reference
// KPX document with its full-size display pixel map: each call clamps,
// compares with the view's copy, clones the parameters, builds a development
// command (merged into the gesture's entry) and applies it through the
// controller, which stops the development, invalidates the display, stores
// the parameters in the document and its active version, refreshes the view
// and posts 20010.
//
// BM_SetterCall: setter calls alone, a gesture of 100 steps per
// ApplyDevelopment. BM_SetterCallWithRestart: after each call the image view's
// answer to 20010, its display request to the controller, follows, so each
// setter also stops the development the previous one started.
//
// Counters: us_per_call (mean wall time of one setter call) and
// calls_per_second (sustained rate on the calling thread).
//
// The restart thread holds the document's critical section only to stop the
// development (emptying its slots) and read the parameters; it waits for the
// engine to let the stopped development go, and submits the next, without
// it. So a setter never waits for an engine stop or start: its worst call
// stays within a frame even while restarts follow every call.
//   taskset -c 0,1 bench_development_view   measures two engine executors.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "tests/support/KpxDocumentFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class Environment final : public IBfCommandEnvironment {
public:
    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override { return current; }
    IBfVersionController* GetVersionController() override { return &controller; }
    XpSharedPtr<IBfCommandDocument> current;
    BfDocumentController controller;
};

struct Rig {
    Rig() {
        BfCreateApplication(nullptr);
        BfSetCommandEnvironment(&environment);
        ok = vexo_quenor::QnInitialize() == vexo_quenor::kQnOk && picture.Open(6000, 4000);
        if (!ok) return;
        document = picture.document;
        environment.current = XpSharedPtr<IBfCommandDocument>(document);
        BfVersionStack* versions = picture.summary->GetVersionStack();
        versions->SetOwner(kBfDocumentTypeRaw);
        versions->LoadFromImage(document->GetQnImage());
        const vexo_quenor::QnRectT<int> rect = document->GetDevelopRect();
        XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
        ok = display->Create(rect.Width(), rect.Height()) == 0;
        document->GetImage(0)->SetSize(XpSizeTemplate<long>(rect.Width(), rect.Height()));
        document->GetImage(0)->SetPixmap(display, bfImageResolutionFull);

        view = new BfViewDevelopment();
        view->OnNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(document), BfViewDevelopment::kNotifyReadFinished,
            XpSharedPtr<BfObject>(), false, true)));
        ok = view->HasParameters();
    }
    ~Rig() {
        if (view) view->ReleaseView();
        environment.current.reset();
        document.reset();
        picture.Close();
        vexo_quenor::QnTerminate();
        BfSetCommandEnvironment(nullptr);
        BfDestroyApplication();
    }

    // The image view's answer to 20010.
    void RequestDisplay() {
        environment.controller.RequestDisplayPixmap(document, bfPixmapRequest(), false);
    }

    bool ok = false;
    Environment environment;
    tavrin::fixture::KpxDocumentFixture picture;
    XpSharedPtr<BfDocument> document;
    BfViewDevelopment* view = nullptr;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void RunSetters(benchmark::State& state, bool restart) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no document");
        return;
    }
    int64_t calls = 0;
    double seconds = 0;
    int32_t value = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int step = 0; step < 100; ++step) {
            value = value >= 600 ? -600 : value + 7;
            rig.view->SetExposure(value);
            if (restart) rig.RequestDisplay();
        }
        rig.view->ApplyDevelopment();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        calls += 100;
    }
    rig.document->WaitForRequestedDevelops();
    rig.document->StopDevelop();
    state.counters["us_per_call"] = seconds * 1e6 / double(calls);
    state.counters["calls_per_second"] = double(calls) / seconds;
}

void BM_SetterCall(benchmark::State& state) {
    RunSetters(state, false);
}
void BM_SetterCallWithRestart(benchmark::State& state) {
    RunSetters(state, true);
}

BENCHMARK(BM_SetterCall)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SetterCallWithRestart)->Unit(benchmark::kMillisecond)->Iterations(5);

// The palette operations with rules of their own, each call timed alone with
// a coalesced restart after it (the image view's answer to 20010): the
// main-thread stall per call, mean and worst. Kind 0 a tone-curve drag step
// (edit the copy, apply), 1 the HVK level in manual mode, 2 the peripheral
// strength, 3 the inclination.
void RunPaletteStalls(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no document");
        return;
    }
    const int64_t kind = state.range(0);
    if (kind == 0)
        rig.view->EditActiveToneCurve([](vexo_quenor::QnToneCurve& c) { c.AddPoint(0.5, 0.5); });
    if (kind == 1) rig.view->SetHvkParameters(2, 0, 50, 50);
    rig.view->ApplyDevelopment();
    int64_t calls = 0;
    double seconds = 0;
    double worst = 0;
    std::vector<double> stalls;
    int step = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i, ++step) {
            const int32_t v = step % 90 + 5;
            const Clock::time_point start = Clock::now();
            switch (kind) {
                case 0:
                    rig.view->EditActiveToneCurve([&](vexo_quenor::QnToneCurve& c) {
                        if (c.GetPointCount() > 2) c.SetPoint(1, 0.5, v / 100.0);
                    });
                    rig.view->ApplyToneCurves();
                    break;
                case 1:
                    rig.view->SetHvkParameters(2, v, 50, 50);
                    break;
                case 2:
                    rig.view->SetPeripheralStrength(v);
                    break;
                default: {
                    _tagTrimmingInclinationStatus status;
                    status.angle = v / 10.0;
                    rig.view->SetTrimAndInclination(status);
                    break;
                }
            }
            const double stall = std::chrono::duration<double>(Clock::now() - start).count();
            rig.RequestDisplay();
            seconds += stall;
            worst = std::max(worst, stall);
            stalls.push_back(stall);
            ++calls;
        }
        if (kind == 0)
            rig.view->CommitToneCurves();
        else
            rig.view->ApplyDevelopment();
    }
    rig.document->WaitForRequestedDevelops();
    rig.document->StopDevelop();
    state.counters["us_per_call"] = seconds * 1e6 / double(calls);
    state.counters["us_worst_call"] = worst * 1e6;
    // The first call after opening waits for the first development to start;
    // the median shows the steady state.
    if (!stalls.empty()) {
        std::nth_element(stalls.begin(), stalls.begin() + stalls.size() / 2, stalls.end());
        state.counters["us_median_call"] = stalls[stalls.size() / 2] * 1e6;
    }
    state.counters["undo_steps"] = double(rig.document->GetCommandHistory()->GetUndoCount());
}
BENCHMARK(RunPaletteStalls)
    ->Name("BM_PaletteCallWithRestart")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace
