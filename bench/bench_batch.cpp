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
//
// peak_MiB is the resident peak of a fresh process converting one file (this program started
// again on a single file, its peak read from wait4's resource usage); the peer's rows give the
// peer's own (the largest of its processes, likewise). Run with --peak-only to print just those,
// one fresh process each, without the timed rows.
//
// For timings of one file at a time beside the peer (bench/compare_batch.sh):
// `--make-sources FOLDER` writes FOLDER/IMG_0001.KPX and FOLDER/IMG_0001.dng, and
// `--convert-one TYPE BITS SOURCE FOLDER [COUNT]` converts SOURCE once into FOLDER/out/OUT_0
// (TYPE 2 JPEG, 3 TIFF, 1 KPX) as a batch of one file does, or COUNT times in one batch
// (OUT_0 ... OUT_<COUNT - 1>).

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchDng.h"

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BfViewBatch.h"
#include "output/kpx/KWDecoder.h"
#include "quenor/api/QnEngine.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/KpxFixtureBuilder.h"

extern char** environ;

namespace {

constexpr int kFilesPerRun = 3;
constexpr const char* kChildFlag = "--convert-one";
constexpr const char* kMeasureFlag = "--measure";

// The 24-megapixel source as a KPX and the same mosaic as a DNG for the peer, in folder.
bool WriteSources(const std::string& folder, std::string* source, std::string* dng) {
    *source = folder + "/IMG_0001.KPX";
    vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(6000, 4000);
    recipe.previewWidth = 1616;
    recipe.previewHeight = 1080;
    std::string why;
    if (!vexo_quenor::fixture::WriteKpxFixture(recipe, *source, &why)) return false;
    *dng = folder + "/IMG_0001.dng";
    if (!tavrin::bench::WriteMosaicDng(recipe.mosaic, recipe.cfa, *dng)) dng->clear();
    return true;
}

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
        ok = WriteSources(folder, &source, &dng);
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

// One batch of `count` conversions of the source into folder/out, run to its end.
bool RunBatch(const std::string& source, const std::string& folder, int32_t type, int32_t bits,
              int count = kFilesPerRun) {
    bfBatchParameters job;
    for (int i = 0; i < count; ++i) {
        job.files.push_back({source.c_str(), ("OUT_" + std::to_string(i)).c_str()});
        job.values.push_back(1);
    }
    job.targetFolder = (folder + "/out").c_str();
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
        if (std::filesystem::file_size(folder + "/out/" + name.GetBuffer(), error) == 0 || error)
            return false;
    }
    return true;
}

// This program's own path, so that a conversion or a measurement can run in a fresh process.
std::string SelfPath() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

// Runs a program to its end; its exit status (-1 when it could not run or was killed) and the
// resident peak, in KiB, of the largest of it and the children it waited for. A process started
// straight from this one would count this process's own peak too (the kernel keeps the peak of
// the memory a child shares until it starts its program), so a fresh copy of this program in
// kMeasureFlag mode starts it and reports the peak.
int RunMeasured(const std::vector<std::string>& arguments, long* peakKiB) {
    std::vector<std::string> measured = {SelfPath(), kMeasureFlag};
    measured.insert(measured.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : measured)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe(report) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    *peakKiB = std::atol(text.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// kMeasureFlag mode: runs argv[2...] as a child of this fresh, small process and prints its
// resident peak in KiB (wait4's, which covers the children it waited for); its exit status.
int Measure(char** argv) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The resident peak in MiB of a fresh process converting the source once; -1 when it failed.
double BatchPeakMiB(const Setup& setup, int32_t type, int32_t bits) {
    long peak = 0;
    const int status = RunMeasured({SelfPath(), kChildFlag, std::to_string(type),
                                    std::to_string(bits), setup.source, setup.folder},
                                   &peak);
    return status == 0 ? static_cast<double>(peak) / 1024.0 : -1.0;
}

// The peer's command for one file: a shell line for JPEG (two processes), dcraw_emu for TIFF.
std::vector<std::string> PeerCommand(const Setup& setup, bool jpeg) {
    if (jpeg)
        return {"/bin/sh", "-c",
                "dcraw_emu -Z - '" + setup.dng + "' | cjpeg -quality 85 > '" + setup.folder +
                    "/peer.jpg'"};
    return {"/bin/sh", "-c", "exec dcraw_emu -T -4 '" + setup.dng + "'"};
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
        if (!RunBatch(setup.source, setup.folder, type, bits)) {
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
    state.counters["peak_MiB"] = BatchPeakMiB(setup, type, bits);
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
    const std::vector<std::string> command = PeerCommand(setup, jpeg);
    int64_t files = 0;
    long peak = 0;
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kFilesPerRun; ++i) {
            long filePeak = 0;
            if (RunMeasured(command, &filePeak) != 0) {
                state.SkipWithError("dcraw_emu (libraw-bin) or cjpeg failed or is missing");
                return;
            }
            peak = std::max(peak, filePeak);
        }
        files += kFilesPerRun;
    }
    state.SetLabel(jpeg ? "dcraw_emu | cjpeg -quality 85" : "dcraw_emu -T -4");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["files_per_minute"] = seconds > 0.0 ? static_cast<double>(files) * 60.0 / seconds : 0.0;
    state.counters["cpu_seconds_per_file"] =
        files > 0 ? (CpuSeconds(RUSAGE_CHILDREN) - cpu) / static_cast<double>(files) : 0.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_PeerLibRaw24MP)->Arg(1)->Arg(0)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

// One fresh process each: our batch's peak for JPEG and 16-bit TIFF beside the peer's.
int PrintPeaks() {
    const Setup& setup = Shared();
    if (!setup.ok || setup.dng.empty()) {
        std::fprintf(stderr, "the 24-megapixel sources could not be made\n");
        return 1;
    }
    const double jpeg = BatchPeakMiB(setup, BfExportParameters::kTypeJpeg, 8);
    const double tiff = BatchPeakMiB(setup, BfExportParameters::kTypeTiff, 16);
    long peerJpeg = 0, peerTiff = 0;
    const bool peer = RunMeasured(PeerCommand(setup, true), &peerJpeg) == 0 &&
                      RunMeasured(PeerCommand(setup, false), &peerTiff) == 0;
    std::printf("peak_MiB JPEG %.0f, TIFF 16-bit %.0f\n", jpeg, tiff);
    if (peer) {
        std::printf(
            "peer peak_MiB JPEG %.0f, TIFF 16-bit %.0f; ratio JPEG %.2f, TIFF 16-bit %.2f\n",
            peerJpeg / 1024.0, peerTiff / 1024.0, jpeg / (peerJpeg / 1024.0),
            tiff / (peerTiff / 1024.0));
    } else {
        std::printf("the peer (dcraw_emu, cjpeg) failed or is missing\n");
    }
    return jpeg > 0 && tiff > 0 ? 0 : 1;
}

// The measured child: converts the source once, the way a batch of one file does (or COUNT
// times in one batch).
int ConvertOne(int argc, char** argv) {
    const int count = argc == 7 ? std::atoi(argv[6]) : 1;
    if (count < 1) return 1;
    if (vexo_quenor::QnInitialize() != vexo_quenor::kQnOk) return 1;
    KPXWriter::KWInstallKPXWriter();
    BfCreateApplication(nullptr);
    const bool done = RunBatch(argv[4], argv[5], std::atoi(argv[2]), std::atoi(argv[3]), count);
    BfDestroyApplication();
    vexo_quenor::QnTerminate();
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], kChildFlag) == 0) return ConvertOne(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], kMeasureFlag) == 0) return Measure(argv);
    if (argc == 2 && std::strcmp(argv[1], "--peak-only") == 0) return PrintPeaks();
    if (argc == 3 && std::strcmp(argv[1], "--make-sources") == 0) {
        std::string source, dng;
        return WriteSources(argv[2], &source, &dng) && !dng.empty() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
