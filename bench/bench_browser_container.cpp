// The browser window's container (folder pane, filter bar, grid, preview)
// with the real browser core, on Qt's offscreen platform: two folders of 500
// JPEG files made from the sample pictures in tests/data, shown one after the
// other and then the first again (its database and thumbnails now cached).
// For each switch:
// - items_s: from the folder request until every item is laid out;
// - first_screen_s: from then until the first screen's thumbnails are drawn;
// - longest_stall_ms: the longest time the main thread did not get back to
//   its event loop during the switch (a 1 ms timer's longest gap).
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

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
constexpr int kFiles = 500;

void FolderSwitch(benchmark::State& state)
{
    const std::string home = BenchPrivateHome("/tmp/tavrin-bench-container.XXXXXX", "/tmp");
    BenchOffscreenApplication application;

    const char* samples[] = {"Canon_40D.jpg", "Kodak_CX7530.jpg", "Olympus_C8080WZ.jpg", "DSCN0010.jpg",
                             "landscape_1.jpg"};
    const std::string folders[2] = {home + "/Pictures/First", home + "/Pictures/Second"};
    for (const std::string& folder : folders) {
        fs::create_directories(folder);
        for (int i = 0; i < kFiles; ++i)
            fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/" + samples[i % 5],
                          folder + "/IMG_" + std::to_string(10000 + i) + ".JPG");
    }

    BenchBrowserParts parts;
    // First, second, first again.
    double items[3] = {}, firstScreen[3] = {}, stall[3] = {};
    for (auto _ : state) {
        fs::remove_all(home + "/cache");
        BfCreateApplication(&parts);
        BcInstallSingletonServices();
        BfDBManager::GetInstance()->WaitForIndex();
        {
            auto browser = std::make_unique<CBcThumbnailBrowser>();
            LightboxViewController::Model model;
            model.browser = browser.get();
            QWidget window;
            auto* container = new LightboxViewController(model, &window);
            window.resize(1760, 1300);  // a first screen of at least 24 thumbnails beside the folder pane
            container->setGeometry(window.rect());
            window.show();
            BfChangeViewMode(1);
            container->updateView();
            ThumbnailView* view = container->getThumbnailView()->getThumbnailView();
            ThumbnailGridController& grid = view->Controller();
            auto item = [&](int32_t i) { return browser->GetItem(i).lock(); };

            for (int step = 0; step < 3; ++step) {
                const std::string& folder = folders[step % 2];
                double lastTick = BenchNow(), worst = 0;
                QTimer ticker;
                QObject::connect(&ticker, &QTimer::timeout, [&] {
                    const double now = BenchNow();
                    worst = std::max(worst, now - lastTick);
                    lastTick = now;
                });
                ticker.start(1);
                const double start = BenchNow();
                browser->SetFolder(folder.c_str());
                BenchSpin([&] {
                    const auto last = item(kFiles - 1);
                    return browser->GetFolderPath() == XpStringT<char>(folder.c_str()) &&
                           browser->GetItemCount() == kFiles && grid.VisibleRange().stop > 0 && last &&
                           last->GetCellOrigin().y > 0;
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
                ticker.stop();
                items[step] += laidOut - start;
                firstScreen[step] += shown - laidOut;
                stall[step] = std::max(stall[step], worst * 1000);
            }
            container->releaseBrowser();
            delete container;
        }
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
    }
    const double n = double(state.iterations());
    const char* names[3] = {"first", "second", "back"};
    for (int step = 0; step < 3; ++step) {
        state.counters[std::string(names[step]) + "_items_s"] = items[step] / n;
        state.counters[std::string(names[step]) + "_first_screen_s"] = firstScreen[step] / n;
        state.counters[std::string(names[step]) + "_longest_stall_ms"] = stall[step];
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
BENCHMARK(FolderSwitch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
