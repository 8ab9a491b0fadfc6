// The thumbnail grid with the real browser core over a folder of 1,000 JPEG
// files made from the sample pictures in tests/data, on Qt's offscreen
// platform, each run on a fresh folder database and thumbnail cache:
// - items_s: from the folder request until every item is laid out in the grid;
// - first_screen_s: from then until the first screen's thumbnails are there,
//   beside vips_s, `vipsthumbnail --size 204x152` making the same thumbnails
//   in the same run (compare the ratio: the machine may be loaded);
// - longest_frame_ms, p99_frame_ms, median_frame_ms: scrolling the whole grid
//   150 pixels a frame in the browser's own scroll view, the frames of the
//   main thread (scroll, layout, drawing, the notifications of thumbnails
//   arriving meanwhile), and p99_frame_cpu_ms, the main thread's own processor
//   time in a frame (what a loaded machine adds by preempting it is left out);
// - longest_draw_ms, p99_draw_ms: after each frame, a redraw of every visible
//   cell (what a thumbnail's arrival asks for), timed apart from the frames.
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchBrowserSupport.h"
#include "bench/BenchOffscreen.h"
#include "browser/cache/BcCacheManager.h"
#include "browser/database/BfDBManager.h"
#include "browser/wiring/BcSingletonServices.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/kit/KitMainThread.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The value below which `share` of the sorted times lie.
double Quantile(std::vector<double> times, double share)
{
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, size_t(share * double(times.size())))];
}

void Grid(benchmark::State& state)
{
    const std::string home = BenchPrivateHome("/tmp/tavrin-bench-grid.XXXXXX", "/tmp");
    BenchOffscreenApplication application;

    const std::string folder = home + "/Pictures/Thousand";
    fs::create_directories(folder);
    const char* samples[] = {"Canon_40D.jpg", "Kodak_CX7530.jpg", "Olympus_C8080WZ.jpg", "DSCN0010.jpg",
                             "landscape_1.jpg"};
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/" + samples[i % 5],
                      folder + "/IMG_" + std::to_string(10000 + i) + ".JPG");

    BenchBrowserParts parts;
    double items = 0, firstScreen = 0, vips = 0;
    std::vector<double> frames, frameCpu, draws;
    int visible = 0;
    for (auto _ : state) {
        fs::remove_all(home + "/cache");
        BfCreateApplication(&parts);
        BcInstallSingletonServices();
        BfDBManager::GetInstance()->WaitForIndex();
        {
            ThumbnailBrowserScrollView area(nullptr, nullptr);
            ThumbnailView* view = area.getThumbnailView();
            area.resize(1460, 1240);  // a first screen of at least 24 thumbnails
            area.show();
            BfChangeViewMode(1);
            view->setFullScreen(true);
            CBcThumbnailBrowser* browser = view->browserController();
            ThumbnailGridController& grid = view->Controller();
            auto item = [&](int32_t i) { return browser->GetItem(i).lock(); };

            const double start = BenchNow();
            browser->SetFolder(folder.c_str());
            BenchSpin([&] {
                return browser->GetItemCount() == kFiles && grid.VisibleRange().stop > 0 && item(kFiles - 1) &&
                       item(kFiles - 1)->GetCellOrigin().y > 0;
            });
            const double laidOut = BenchNow();
            const _RANGE range = grid.VisibleRange();
            BenchSpin([&] {
                for (int32_t i = range.start; i <= range.stop; ++i)
                    if (!item(i) || !item(i)->GetThumbnailPixmap()) return false;
                return true;
            });
            view->repaint();
            const double shown = BenchNow();
            items += laidOut - start;
            firstScreen += shown - laidOut;
            visible = range.stop - range.start + 1;

            std::string peer = "vipsthumbnail --size 204x152 -o '" + home + "/vips-%s.jpg'";
            for (int32_t i = range.start; i <= range.stop; ++i)
                peer += " '" + std::string(item(i)->GetPath().GetBuffer()) + "'";
            const double peerStart = BenchNow();
            if (std::system(peer.c_str()) != 0) std::fprintf(stderr, "vipsthumbnail failed\n");
            vips += BenchNow() - peerStart;

            QScrollBar* bar = area.verticalScrollBar();
            for (int y = 0; y <= bar->maximum(); y += 150) {
                QElapsedTimer frame;
                frame.start();
                const double cpu = ThreadSeconds();
                bar->setValue(y);
                QCoreApplication::processEvents();
                frames.push_back(frame.nsecsElapsed() / 1e6);
                frameCpu.push_back((ThreadSeconds() - cpu) * 1e3);
                QElapsedTimer draw;
                draw.start();
                view->repaint();
                draws.push_back(draw.nsecsElapsed() / 1e6);
            }
        }
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
    }
    const double n = double(state.iterations());
    state.counters["items_s"] = items / n;
    state.counters["first_screen_s"] = firstScreen / n;
    state.counters["vips_s"] = vips / n;
    state.counters["visible_items"] = visible;
    state.counters["longest_frame_ms"] = Quantile(frames, 1);
    state.counters["p99_frame_ms"] = Quantile(frames, 0.99);
    state.counters["median_frame_ms"] = Quantile(frames, 0.5);
    state.counters["p99_frame_cpu_ms"] = Quantile(frameCpu, 0.99);
    state.counters["longest_draw_ms"] = Quantile(draws, 1);
    state.counters["p99_draw_ms"] = Quantile(draws, 0.99);
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
BENCHMARK(Grid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
