// Saving a 24-megapixel KPX (6000 x 4000 reference-camera mosaic) with 1, 3 and 10 development
// versions through the engine's save entry: every version develops at full size through the
// engine, is cut and scaled to its stored size and compressed; then the container, the raw
// samples, the settings block and the preview and thumbnail are written and renamed into place.
// The source file is made and opened once, outside the timed loop.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "output/kpx/KWDecoder.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "tests/support/KpxFixtureBuilder.h"

using namespace vexo_quenor;

namespace {

struct Source {
    std::string folder;
    std::string path;
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, &std::fclose};
    std::unique_ptr<IQnImage> image;
    bool ok = false;

    Source() {
        if (QnInitialize() != kQnOk) return;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavrin-bench-save-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        path = folder + "/source.KPX";
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(6000, 4000);
        recipe.previewWidth = 1616;
        recipe.previewHeight = 1080;
        std::string why;
        if (!fixture::WriteKpxFixture(recipe, path, &why)) return;
        file.reset(std::fopen(path.c_str(), "rb"));
        if (file == nullptr) return;
        IQnImage* opened = nullptr;
        if (QnOpenImage(&opened, file.get(), kQnKindRaw) != kQnOk) return;
        image.reset(opened);
        ok = image->Load(file.get()) == kQnOk;
        KPXWriter::KWInstallKPXWriter();
    }
    ~Source() {
        image.reset();
        file.reset();
        QnTerminate();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    // Gives the image `count` versions that differ in exposure.
    void SetVersions(int32_t count) {
        while (image->GetVersionCount() > 1) image->RemoveVersion(image->GetVersionCount() - 1);
        QnUserParameter base(*image->GetVersion(0));
        for (int32_t i = 1; i < count; ++i) image->AddVersion(&base);
        for (int32_t i = 0; i < count; ++i) image->GetVersion(i)->Exposure = -100 + 20 * i;
        image->SetCurrentVersion(count - 1);
    }
};

Source& Shared() {
    static Source source;
    return source;
}

void BM_SaveKpx24MP(benchmark::State& state) {
    Source& source = Shared();
    if (!source.ok) {
        state.SkipWithError("the 24-megapixel source could not be made or opened");
        return;
    }
    const int32_t versions = static_cast<int32_t>(state.range(0));
    source.SetVersions(versions);
    const std::string destination = source.folder + "/saved.KPX";
    for (auto _ : state) {
        const error code = QnSaveKPX(destination.c_str(), source.path.c_str(), "Tavrin Ver. 5.1",
                                     source.image.get(), nullptr);
        if (code != kQnOk) {
            state.SkipWithError(("save failed with " + std::to_string(code)).c_str());
            break;
        }
    }
    std::error_code ignored;
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(destination, ignored)) / 1e6;
    state.counters["versions"] = versions;
}
BENCHMARK(BM_SaveKpx24MP)
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
