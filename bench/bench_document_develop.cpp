// The document's interactive development of a 24-megapixel (6000 x 4000)
// reference KPX through the real engine, asked for as the product asks: the
// image view's display request to the controller. From the request to the
// full display pixel map (every tile copied, the final 20044 posted), and the
// stall of the thread that changes a parameter (the controller applies it,
// then the display is requested) while developments of earlier changes run.
//
// The engine starts as many executors as the process may use processors:
//   taskset -c 0,1 bench_document_develop   measures two executors.
//
// Counters:
//   first_display_ms   request to the coarse display (the preview enlarged)
//                      (BM_DisplayRequestToFullDisplay: without display colour
//                      matching, matched to sRGB, matched to a monitor profile)
//   full_display_ms    request to the full-quality display
//   stall_us_max / stall_us_mean   per parameter change, on the changing thread
//   render_ms          a whole-image render for a file, turned or not

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "document/commands/BfCommand.h"
#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/notify/BfNotification.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnExecutor.h"
#include "tests/support/KpxDocumentFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class Environment final : public IBfCommandEnvironment {
public:
    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override { return current; }
    IBfVersionController* GetVersionController() override { return nullptr; }
    XpSharedPtr<IBfCommandDocument> current;
};

// Wakes on the final 20044 and on the first 20024.
class Watcher final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> n) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (n->GetCode() == kBfNotifyCoarseImageComplete && m_coarse == Clock::time_point())
            m_coarse = Clock::now();
        if (auto* p = dynamic_cast<BfNotificationProgress*>(n.get()))
            if (n->GetCode() == kBfNotifyRenderProgress && p->GetProgress() == 100) {
                m_done = true;
                m_full = Clock::now();
            }
        m_cv.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_done = false;
        m_coarse = m_full = Clock::time_point();
    }
    void WaitDone() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return m_done; });
    }
    Clock::time_point Coarse() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_coarse;
    }
    Clock::time_point Full() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_full;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    Clock::time_point m_coarse, m_full;
};

// The application with its display colour matching.
class Parts final : public IBfApplicationParts {
public:
    XpSharedPtr<BfDisplayCmm> CreateDisplayCmm() override {
        return XpSharedPtr<BfDisplayCmm>(new BfDisplayCmm());
    }
};

struct Rig {
    Rig() {
        BfCreateApplication(&parts);
        for (int type = 0; type <= 7; ++type)
            BfGetNotificationManager()->AddObserver(&watcher, type);
        BfSetCommandEnvironment(&environment);
        ok = vexo_quenor::QnInitialize() == vexo_quenor::kQnOk && picture.Open(6000, 4000);
        if (!ok) return;
        document = picture.document;
        environment.current = XpSharedPtr<IBfCommandDocument>(document);
        const vexo_quenor::QnRectT<int> rect = document->GetDevelopRect();
        XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
        ok = display->Create(rect.Width(), rect.Height()) == 0;
        document->GetImage(0)->SetPixmap(display, bfImageResolutionFull);
    }
    ~Rig() {
        environment.current.reset();
        document.reset();
        picture.Close();
        vexo_quenor::QnTerminate();
        BfSetCommandEnvironment(nullptr);
        BfGetNotificationManager()->RemoveObserverFromAll(&watcher);
        BfDestroyApplication();
    }

    bool ok = false;
    Parts parts;
    Watcher watcher;
    Environment environment;
    tavrin::fixture::KpxDocumentFixture picture;
    XpSharedPtr<BfDocument> document;
    BfDocumentController controller;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

// Argument: 0 without display colour matching (no display prepared yet),
// 1 matched to sRGB (no monitor profile), 2 matched to a monitor profile
// (the program's Adobe RGB profile stands in for one). The difference of
// full_display_ms between 0 and the others is what the matching adds.
void BM_DisplayRequestToFullDisplay(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no document");
        return;
    }
    BfDisplayCmm* cmm = BfGetApplication()->GetDisplayCmm();
    if (state.range(0) != 0 && !cmm) {
        state.SkipWithError("no display matching");
        return;
    }
    if (state.range(0) == 1) cmm->PrepareForDisplayProfile("");
    if (state.range(0) == 2) cmm->PrepareForDisplayProfile(XpGetResourcePath("Vexo_AdobeRGB_1998.icc"));
    double coarseMs = 0, fullMs = 0;
    for (auto _ : state) {
        rig.watcher.Reset();
        const Clock::time_point start = Clock::now();
        rig.controller.RequestDisplayPixmap(rig.document, bfPixmapRequest(), false);
        rig.watcher.WaitDone();
        coarseMs += std::chrono::duration<double, std::milli>(rig.watcher.Coarse() - start).count();
        fullMs += std::chrono::duration<double, std::milli>(rig.watcher.Full() - start).count();
        state.SetIterationTime(std::chrono::duration<double>(rig.watcher.Full() - start).count());
    }
    if (cmm) cmm->GetManager()->PrepareTransform("", "");  // back to no matching
    state.counters["first_display_ms"] = coarseMs / double(state.iterations());
    state.counters["full_display_ms"] = fullMs / double(state.iterations());
    state.counters["executors"] = vexo_quenor::QnExecutorManager::AutomaticExecutorCount(
        vexo_quenor::QnExecutorManager::HostProcessorCount());
}
BENCHMARK(BM_DisplayRequestToFullDisplay)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// A whole-image render for a file (what a save or a batch item makes),
// turned a quarter or not: request to the finished output pixel map.
// Arguments: the output format (1 8-bit RGB, 2 16-bit RGB) and the quarter
// turns. Run alone for the process's peak memory:
//   /usr/bin/time -f %M bench_document_develop --benchmark_filter='Render/1/1'
void BM_Render(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no document");
        return;
    }
    vexo_quenor::QnUserParameter settings(
        *rig.document->GetImage(0)->GetDevelopmentParameters().GetUserParameter());
    double totalMs = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        XpSharedPtr<XpPixmapBase> made = BfDocument::RenderToPixmapFull(
            rig.document, rig.document->GetQnImage(), int32_t(state.range(0)), 1, 0.0, &settings,
            int32_t(state.range(1)));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!made) {
            state.SkipWithError("no picture");
            return;
        }
        totalMs += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["render_ms"] = totalMs / double(state.iterations());
}
BENCHMARK(BM_Render)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// A slider drag: 60 changes, one every 16 ms, each applied through the
// controller and followed by the image view's display request; the time the
// changing thread is held per change.
void BM_ParameterChangeStall(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no document");
        return;
    }
    double worst = 0, total = 0;
    int64_t changes = 0;
    for (auto _ : state) {
        for (int step = 0; step < 60; ++step) {
            const Clock::time_point start = Clock::now();
            rig.document->LockRead();
            BfDevelopmentParameters changed = rig.document->GetImage(0)->GetDevelopmentParameters();
            rig.document->UnlockRead();
            changed.GetUserParameter()->Exposure = (step % 20) * 50;
            rig.controller.ApplyDevelopmentParameters(rig.document, &changed, kBfEffectDevelopAll,
                                                      true);
            rig.controller.RequestDisplayPixmap(rig.document, bfPixmapRequest(), false);
            const double us =
                std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            worst = std::max(worst, us);
            total += us;
            ++changes;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(16));
        }
        rig.document->WaitForRequestedDevelops();
        rig.document->StopDevelop();
    }
    state.counters["stall_us_max"] = worst;
    state.counters["stall_us_mean"] = total / double(changes);
    state.counters["restarts"] = double(rig.document->GetRestartCount());
}
BENCHMARK(BM_ParameterChangeStall)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
