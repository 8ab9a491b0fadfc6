// The edit window's image view while a 24-megapixel (6000 x 4000) reference
// KPX develops through the real engine and the user scrolls: how long the
// main thread is busy per frame while tiles stream in. Qt's offscreen
// platform, the real image view in its scroll host at 100 percent (so that
// scrolling has somewhere to go), the document controller behind the view.
// A frame is one 60 Hz tick: a scroll step, the queued work of the event loop
// (tile redraw requests, the view's notifications) and the repaint of the
// scroll host's visible area.
//
// The engine starts as many executors as the process may use processors:
//   taskset -c 0-3 bench_image_view   measures with four.
//
// Counters (milliseconds, over every frame of every develop; the window's
// first showing before the develops is not counted):
//   frame_ms_p50, frame_ms_p90, frame_ms_p99, frame_ms_max   the distribution
//                      of each frame's wall time on the main thread
//   cpu_ms_p99, cpu_ms_max   the main thread's own processor time per frame
//                      (wall time less the time it waited to be scheduled,
//                      which a loaded machine adds)
//   frames                                                   frames measured
//   develop_ms                                               request to the full display

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchOffscreen.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/view/BfViewDocumentControlAdapter.h"
#include "document/view/BfViewImage.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/notify/BfNotification.h"
#include "quenor/api/QnEngine.h"
#include "tests/support/KpxDocumentFixture.h"
#include "ui/kit/KitMainThread.h"
#include "ui/core/BmView.h"
#include "ui/core/MainImageView.h"

namespace {

using Clock = std::chrono::steady_clock;

class Environment final : public IBfCommandEnvironment {
public:
    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override { return current; }
    IBfVersionController* GetVersionController() override { return nullptr; }
    XpSharedPtr<IBfCommandDocument> current;
};

// Counts the tiles that reached the display (20009, one per tile).
class Watcher final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> n) override
    {
        if (n->GetCode() == bfNotificationPictureChanged) ++m_tiles;
    }
    void Reset() { m_tiles = 0; }
    int Tiles() const { return m_tiles.load(); }

private:
    std::atomic<int> m_tiles{0};
};

// A develop has ended once tiles came and the engine reported it complete
// (a stopped develop reports its end too, without tiles of its own).
bool DevelopEnded(const Watcher& watcher, const XpSharedPtr<BfDocument>& document)
{
    return watcher.Tiles() > 0 && !document->IsDevelopmentRunning() && document->GetRenderProgress() > 0.9999;
}

// The application with the real document controller and the display
// colour matching (to sRGB, as without a monitor profile).
class Parts final : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentController> CreateDocumentController() override
    {
        return XpSharedPtr<IBfDocumentController>(new BfDocumentController());
    }
    XpSharedPtr<BfDisplayCmm> CreateDisplayCmm() override { return XpSharedPtr<BfDisplayCmm>(new BfDisplayCmm()); }
};

// The main thread's own processor time, apart from the time it waited or
// was not scheduled.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void BM_FramesWhileTilesStreamIn(benchmark::State& state)
{
    BenchOffscreenApplication application;

    Parts parts;
    Watcher watcher;
    Environment environment;
    BfCreateApplication(&parts);
    for (int type = 0; type <= 7; ++type) BfGetNotificationManager()->AddObserver(&watcher, type);
    BfSetCommandEnvironment(&environment);
    BfGetApplication()->GetDisplayCmm()->PrepareForDisplayProfile("");
    BfChangeViewMode(3);
    std::vector<double> frames, cpu;
    double developMs = 0;
    int tiles = 0;
    {
        BfViewDocumentControlAdapter control;
        tavrin::fixture::KpxDocumentFixture picture;
        std::string why;
        if (vexo_quenor::QnInitialize() != vexo_quenor::kQnOk || !picture.Open(6000, 4000, "/bench/a.kpx", &why)) {
            state.SkipWithError(("no document: " + why).c_str());
        } else {
            XpSharedPtr<BfDocument> document = picture.document;
            environment.current = XpSharedPtr<IBfCommandDocument>(document);
            const vexo_quenor::QnRectT<int> rect = document->GetDevelopRect();
            XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
            (void)display->Create(rect.Width(), rect.Height());
            document->GetImage(0)->SetPixmap(display, bfImageResolutionFull);
            document->SetValid(true);
            document->SetImageAvailable(true);
            document->GetViewSettings()->SetZoomRatio(double(state.range(0)) / 100.0);

            MainImageView host;
            host.resize(1100, 700);
            host.show();
            BmView* view = host.view();
            view->SetMainFlag();
            view->Initialize(&document);  // the first display request
            view->SetCenteredView();
            QScrollBar* across = host.horizontalScrollBar();
            QScrollBar* down = host.verticalScrollBar();
            // The window's first showing and the develop that Initialize
            // asked for are not frames of the scroll.
            while (!DevelopEnded(watcher, document)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::processEvents();
            host.viewport()->repaint();

            for (auto _ : state) {
                watcher.Reset();
                across->setValue(across->maximum() / 2 - 2000);
                down->setValue(down->maximum() / 2 - 1000);
                const Clock::time_point start = Clock::now();
                view->ViewImage()->Refresh();
                Clock::time_point tick = start;
                int step = 0;
                while (!DevelopEnded(watcher, document)) {
                    tick += std::chrono::microseconds(16667);
                    std::this_thread::sleep_until(tick);
                    QElapsedTimer frame;
                    frame.start();
                    const double cpuStart = ThreadCpuMs();
                    // A steady drag to the right and down.
                    across->setValue(across->value() + 24);
                    if (++step % 2 == 0) down->setValue(down->value() + 12);
                    QCoreApplication::processEvents();
                    host.viewport()->repaint();
                    frames.push_back(double(frame.nsecsElapsed()) / 1e6);
                    cpu.push_back(ThreadCpuMs() - cpuStart);

                }
                developMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                tiles += watcher.Tiles();
                // The last tiles' redraws.
                QCoreApplication::processEvents();
            }
            document->StopAllDevelopments();
            environment.current.reset();
        }
        picture.Close();
        vexo_quenor::QnTerminate();
    }
    BfSetCommandEnvironment(nullptr);
    BfGetNotificationManager()->RemoveObserverFromAll(&watcher);
    BfDestroyApplication();

    state.counters["frame_ms_p50"] = Percentile(frames, 0.50);
    state.counters["frame_ms_p90"] = Percentile(frames, 0.90);
    state.counters["frame_ms_p99"] = Percentile(frames, 0.99);
    state.counters["frame_ms_max"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    state.counters["cpu_ms_p99"] = Percentile(cpu, 0.99);
    state.counters["cpu_ms_max"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
    state.counters["frames"] = double(frames.size());
    state.counters["tiles_per_develop"] = state.iterations() ? double(tiles) / double(state.iterations()) : 0;
    state.counters["develop_ms"] = state.iterations() ? developMs / double(state.iterations()) : 0;
}
// Argument: the zoom in percent: 100 (the scroll moves over the picture) and
// 18 (the whole picture fits the window, as when it is opened).
BENCHMARK(BM_FramesWhileTilesStreamIn)->Arg(100)->Arg(18)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
