// Batch conversion of 24-megapixel raw files (6000 x 4000 reference-camera mosaics) to JPEG
// (quality High), 8- and 16-bit TIFF and KPX, the way the batch dialog runs it: the batch's
// work command opens each file through the engine, develops it whole on the calling worker and
// writes it beside its target before renaming it into place. Reports files per minute.
// The source file is made once, outside the timed loop; each run converts three files.
//
// The peer runs in the same program on a DNG of the same mosaic, one process a file as a
// batch script would: LibRaw's `dcraw_emu -T -4` (16-bit TIFF) and `dcraw_emu -Z - | cjpeg
// -quality 85` (JPEG). Compare files_per_minute of rows made in one run; limit the cores of
// both with taskset. cpu_seconds_per_file (this process's threads, or the peer's processes)
// is the figure that a shared, loaded machine disturbs least.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/BenchDng.h"

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BfViewBatch.h"
#include "output/kpx/KWDecoder.h"
#include "quenor/api/QnEngine.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace {

constexpr int kFilesPerRun = 3;

struct Setup {
    std::string folder;
    std::string source;
    std::string dng;
    bool ok = false;

    Setup() {
        if (vexo_quenor::QnInitialize() != vexo_quenor::kQnOk) return;
        KPXWriter::KWInstallKPXWriter();
        BfCreateApplication(nullptr);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavrin-bench-batch-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        source = folder + "/IMG_0001.KPX";
        vexo_quenor::fixture::KpxFixtureSpec recipe = vexo_quenor::fixture::ReferenceKpxSpec(6000, 4000);
        recipe.previewWidth = 1616;
        recipe.previewHeight = 1080;
        std::string why;
        ok = vexo_quenor::fixture::WriteKpxFixture(recipe, source, &why);
        dng = folder + "/IMG_0001.dng";
        if (!tavrin::bench::WriteMosaicDng(recipe.mosaic, recipe.cfa, dng)) dng.clear();
    }
    ~Setup() {
        BfDestroyApplication();
        vexo_quenor::QnTerminate();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

// CPU seconds (user and system) used so far by this process's threads, or by its
// ended child processes.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

Setup& Shared() {
    static Setup setup;
    return setup;
}

// One batch of kFilesPerRun conversions of the source, run to its end.
bool RunBatch(const Setup& setup, int32_t type, int32_t bits) {
    bfBatchParameters job;
    for (int i = 0; i < kFilesPerRun; ++i) {
        job.files.push_back({setup.source.c_str(), ("OUT_" + std::to_string(i)).c_str()});
        job.values.push_back(1);
    }
    job.targetFolder = (setup.folder + "/out").c_str();
    job.output.SetType(type);
    job.output.SetBitCount(bits);
    BfViewBatch::MakeTargetNames(&job);

    tavrin::fixture::RecordingObserver recorder;
    BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
    {
        BfViewBatch batch;
        batch.StartBatch(job);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(), false,
            true)));
        recorder.WaitForCode(bfNotificationBatchFinished);
        batch.WaitForBatch();
    }
    BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
    for (const XpStringT<char>& name : job.targetNames) {
        std::error_code error;
        if (std::filesystem::file_size(setup.folder + "/out/" + name.GetBuffer(), error) == 0 || error)
            return false;
    }
    return true;
}

void BM_Batch24MP(benchmark::State& state) {
    const Setup& setup = Shared();
    if (!setup.ok) {
        state.SkipWithError("the 24-megapixel source could not be made");
        return;
    }
    const auto type = static_cast<int32_t>(state.range(0));
    const auto bits = static_cast<int32_t>(state.range(1));
    int64_t files = 0;
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!RunBatch(setup, type, bits)) {
            state.SkipWithError("a file of the batch was not written");
            return;
        }
        files += kFilesPerRun;
    }
    state.SetLabel(type == BfExportParameters::kTypeJpeg   ? "JPEG"
                   : type == BfExportParameters::kTypeTiff ? (bits == 16 ? "TIFF 16-bit" : "TIFF 8-bit")
                                                           : "KPX");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["files_per_minute"] = seconds > 0.0 ? static_cast<double>(files) * 60.0 / seconds : 0.0;
    state.counters["cpu_seconds_per_file"] =
        files > 0 ? (CpuSeconds(RUSAGE_SELF) - cpu) / static_cast<double>(files) : 0.0;
}

BENCHMARK(BM_Batch24MP)
    ->Args({BfExportParameters::kTypeJpeg, 8})
    ->Args({BfExportParameters::kTypeTiff, 16})
    ->Args({BfExportParameters::kTypeTiff, 8})
    ->Args({BfExportParameters::kTypeRaw, 8})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The peer: kFilesPerRun processes a run on the DNG of the same mosaic.
void BM_PeerLibRaw24MP(benchmark::State& state) {
    const Setup& setup = Shared();
    if (!setup.ok || setup.dng.empty()) {
        state.SkipWithError("the 24-megapixel sources could not be made");
        return;
    }
    const bool jpeg = state.range(0) != 0;
    const std::string command =
        jpeg ? "dcraw_emu -Z - '" + setup.dng + "' | cjpeg -quality 85 > '" + setup.folder +
                   "/peer.jpg'"
             : "dcraw_emu -T -4 '" + setup.dng + "'";
    int64_t files = 0;
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kFilesPerRun; ++i)
            if (std::system(command.c_str()) != 0) {
                state.SkipWithError("dcraw_emu (libraw-bin) or cjpeg failed or is missing");
                return;
            }
        files += kFilesPerRun;
    }
    state.SetLabel(jpeg ? "dcraw_emu | cjpeg -quality 85" : "dcraw_emu -T -4");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["files_per_minute"] = seconds > 0.0 ? static_cast<double>(files) * 60.0 / seconds : 0.0;
    state.counters["cpu_seconds_per_file"] =
        files > 0 ? (CpuSeconds(RUSAGE_CHILDREN) - cpu) / static_cast<double>(files) : 0.0;
}

BENCHMARK(BM_PeerLibRaw24MP)->Arg(1)->Arg(0)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
