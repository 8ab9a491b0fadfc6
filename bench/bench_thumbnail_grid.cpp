// The thumbnail grid with the real browser core over a folder of 1,000 JPEG
// files made from the sample pictures in tests/data, on Qt's offscreen
// platform, each run on a fresh folder database and thumbnail cache:
// - items_s: from the folder request until every item is laid out in the grid;
// - first_screen_s: from then until the first screen's thumbnails are there,
//   beside vips_s, `vipsthumbnail --size 204x152` making the same thumbnails
//   in the same run (compare the ratio: the machine may be loaded);
// - longest_frame_ms: scrolling the whole grid 150 pixels a frame, the longest
//   frame of the main thread (scroll, layout, drawing) while thumbnails keep
//   arriving, and of that the longest drawing alone (longest_draw_ms).
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchBrowserSupport.h"
#include "bench/BenchOffscreen.h"
#include "browser/cache/BcCacheManager.h"
#include "browser/core/BcSingletonServices.h"
#include "browser/database/BfDBManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/kit/KitMainThread.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;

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
    double items = 0, firstScreen = 0, vips = 0, longest = 0, longestDraw = 0;
    int visible = 0;
    for (auto _ : state) {
        fs::remove_all(home + "/cache");
        BfCreateApplication(&parts);
        BcInstallSingletonServices();
        BfDBManager::GetInstance()->WaitForIndex();
        {
            QScrollArea area;
            area.setWidgetResizable(false);
            auto* view = new ThumbnailView;
            area.setWidget(view);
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
            double worst = 0, worstDraw = 0;
            for (int y = 0; y <= bar->maximum(); y += 150) {
                QElapsedTimer frame;
                frame.start();
                bar->setValue(y);
                QCoreApplication::processEvents();
                QElapsedTimer draw;
                draw.start();
                area.viewport()->repaint();
                worstDraw = std::max(worstDraw, draw.nsecsElapsed() / 1e6);
                worst = std::max(worst, frame.nsecsElapsed() / 1e6);
            }
            longest = std::max(longest, worst);
            longestDraw = std::max(longestDraw, worstDraw);
        }
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
    }
    const double n = double(state.iterations());
    state.counters["items_s"] = items / n;
    state.counters["first_screen_s"] = firstScreen / n;
    state.counters["vips_s"] = vips / n;
    state.counters["visible_items"] = visible;
    state.counters["longest_frame_ms"] = longest;
    state.counters["longest_draw_ms"] = longestDraw;
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
BENCHMARK(Grid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
