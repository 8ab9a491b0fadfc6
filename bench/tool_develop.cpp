// Develops one image through the raw engine and writes the result as a 16-bit PPM.
//
//   tool_develop [options] [input]
//     input               a KPX, JPEG (.jpg/.jpeg) or TIFF (.tif/.tiff) file; without one, a
//                         reference-camera KPX of --size is generated into a temporary file
//     --size WxH          size of the generated reference KPX (default 1200x800)
//     --quality 2|3|4     2 rough (one eighth), 3 half, 4 full (default 3)
//     --tile 1024|2048    tile size of half and full develops (default 2048)
//     --table FILE        camera data table (default: the build's share/tavrin/vexotava.tava)
//     --out FILE          output PPM (default develop.ppm; "-" writes nothing)
//     --set NAME=VALUE    changes one integer development setting of the current version
//                         (e.g. enableHVK=1, nrGain=50); may be repeated
//     --every-stage       switches on every optional stage the plans can select (the picture
//                         effect only when the image has a Sepia look; a generated KPX has one)
//     --settings          prints the settings the develop uses
//
// Reports wall time, CPU time, time to the first delivered tile, megapixels per second of the
// developed image (per wall second and per CPU second), the peak resident memory of the develop
// (where the kernel lets the peak be reset before it; else the peak since start) and how the
// large planes were served.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnResourceManager.h"
#include "tests/support/DevelopSettings.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TileCanvas.h"

using namespace vexo_quenor;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts a new resident peak; false when the kernel does not let this process do so.
bool ResetPeak() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return false;
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

// The resident peak (VmHWM), or the lifetime peak from getrusage when it cannot be read.
long PeakResidentKiB() {
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long peak = -1;
        while (peak < 0 && std::fgets(line, sizeof line, status) != nullptr)
            if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
        std::fclose(status);
        if (peak >= 0) return peak;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool EndsWith(std::string text, const std::string& suffix) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string DefaultTablePath(const char* argv0) {
    std::string exe = argv0;
    const size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return dir + "/../share/tavrin/vexotava.tava";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: tool_develop [--size WxH] [--quality 2|3|4] [--tile 1024|2048]\n"
                 "                    [--table FILE] [--out FILE|-] [--set NAME=VALUE]...\n"
                 "                    [--every-stage] [--settings] [input]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 1200, height = 800;
    int quality = kQnQualityHalf, tile = 2048;
    std::string input, output = "develop.ppm", table = DefaultTablePath(argv[0]);
    std::vector<std::pair<std::string, int32_t>> overrides;
    bool printSettings = false, everyStage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2 || width < 16 || height < 16 ||
                width > 20000 || height > 20000) {
                return Usage();
            }
        } else if (a == "--quality" && hasValue) {
            quality = std::atoi(argv[++i]);
            if (quality < kQnQualityRough || quality > kQnQualityFull) return Usage();
        } else if (a == "--tile" && hasValue) {
            tile = std::atoi(argv[++i]);
            if (tile != 1024 && tile != 2048) return Usage();
        } else if (a == "--table" && hasValue) {
            table = argv[++i];
        } else if (a == "--out" && hasValue) {
            output = argv[++i];
        } else if (a == "--set" && hasValue) {
            const std::string assignment = argv[++i];
            const size_t eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0) return Usage();
            overrides.emplace_back(assignment.substr(0, eq),
                                   static_cast<int32_t>(std::strtol(assignment.c_str() + eq + 1, nullptr, 10)));
        } else if (a == "--settings") {
            printSettings = true;
        } else if (a == "--every-stage") {
            everyStage = true;
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else {
            return Usage();
        }
    }

    std::string generated;
    if (input.empty()) {
        char name[] = "/tmp/tavrin-develop-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::perror("mkstemp");
            return 1;
        }
        close(fd);
        generated = input = name;
        std::string why;
        const auto t0 = Clock::now();
        fixture::KpxFixtureSpec recipe = fixture::ReferenceKpxSpec(width, height);
        fixture::AddEffectLook(&recipe);
        if (!fixture::WriteKpxFixture(recipe, input, &why)) {
            std::fprintf(stderr, "cannot make the reference KPX: %s\n", why.c_str());
            std::remove(input.c_str());
            return 1;
        }
        std::printf("generated %ux%u reference KPX in %.3f s\n", width, height,
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            if (!path.empty()) std::remove(path.c_str());
        }
    } cleanup{generated};

    const int kind = EndsWith(input, ".jpg") || EndsWith(input, ".jpeg") ? kQnKindJPEG
                     : EndsWith(input, ".tif") || EndsWith(input, ".tiff") ? kQnKindTIFF
                                                                            : kQnKindRaw;
    if (QnInitialize() != kQnOk) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    if (kind == kQnKindRaw && QnLoadCameraDataTable(table.c_str()) != kQnOk) {
        std::fprintf(stderr, "warning: camera data table %s not loaded\n", table.c_str());
    }

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(input.c_str(), "rb"), &std::fclose);
    if (!file) {
        std::perror(input.c_str());
        QnTerminate();
        return 1;
    }
    IQnImage* opened = nullptr;
    const auto openStart = Clock::now();
    error code = QnOpenImage(&opened, file.get(), kind);
    std::unique_ptr<IQnImage> image(opened);
    if (code == kQnOk) code = image->Load(file.get());
    if (code != kQnOk) {
        std::fprintf(stderr, "cannot open %s: engine error %d\n", input.c_str(), code);
        image.reset();
        QnTerminate();
        return 1;
    }
    std::printf("opened %s (%dx%d) in %.3f s\n", input.c_str(), image->GetWidth(), image->GetHeight(),
                std::chrono::duration<double>(Clock::now() - openStart).count());

    const QnSizeT<int> size = fixture::DevelopedSize(image.get(), quality);
    if (size.width <= 0 || size.height <= 0) {
        std::fprintf(stderr, "the image has no developable area\n");
        image.reset();
        QnTerminate();
        return 1;
    }

    QnUserParameter settings;
    if (const QnUserParameter* stored = image->GetVersion(image->GetCurrentVersion())) settings = *stored;
    if (everyStage) {
        fixture::SwitchOnEveryOptionalStage(&settings,
                                            kind == kQnKindRaw && image->GetProperty(kQnStyleSepia) != nullptr);
    }
    for (const auto& [name, value] : overrides) {
        const auto fields = QnUserParameter::IntegerFields();
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const QnUserParameterField& f) { return name == f.name; });
        if (field == fields.end()) {
            std::fprintf(stderr, "no development setting named %s\n", name.c_str());
            image.reset();
            QnTerminate();
            return 2;
        }
        settings.*field->member = value;
    }
    if (printSettings) {
        for (const QnUserParameterField& f : QnUserParameter::IntegerFields())
            std::printf("  %s = %d\n", f.name, settings.*f.member);
    }

    fixture::TileCanvas canvas(size.width, size.height);
    const bool peakOfDevelop = ResetPeak();
    QnResourceManager::ResetPeaks();
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    QnDevelopRequest request;
    request.image = image.get();
    request.userParameter = &settings;
    request.callback = &canvas;
    request.mode = quality | kind;
    request.tileSelector = tile == 1024 ? 1 : 0;
    request.focusX = image->GetWidth() / 2;
    request.focusY = image->GetHeight() / 2;
    int id = -1;
    code = QnDevelop(&request, &id);
    if (code == kQnOk) QnWait(id);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const long peakKiB = PeakResidentKiB();
    const QnResourceStats planes = QnResourceManager::Stats();
    request.image = nullptr;
    request.userParameter = nullptr;
    image.reset();
    QnTerminate();

    const int stageError = canvas.Errors().empty() ? 0 : canvas.Errors().front();
    if (code != kQnOk || stageError != 0 || canvas.Tiles() == 0) {
        std::fprintf(stderr, "develop failed: engine error %d, stage error %d, %d tiles\n", code, stageError,
                     canvas.Tiles());
        return 1;
    }
    const double megapixels = static_cast<double>(size.width) * size.height / 1e6;
    std::printf("developed %dx%d at quality %d in %d tiles\n", size.width, size.height, quality,
                canvas.Tiles());
    std::printf("wall %.3f s, cpu %.3f s, first tile after %.3f s\n", wall, cpu,
                canvas.Tiles() > 0 ? std::chrono::duration<double>(canvas.FirstTileAt() - start).count() : -1.0);
    std::printf("%.2f MP/s wall, %.2f MP per cpu-second, peak memory %.0f MiB%s\n", megapixels / wall,
                cpu > 0 ? megapixels / cpu : 0.0, peakKiB / 1024.0, peakOfDevelop ? "" : " (since start)");
    std::printf("%d executors; large planes: %llu reused, %llu freshly mapped, at most %.0f MiB mapped\n",
                QnExecutorManager::AutomaticExecutorCount(QnExecutorManager::HostProcessorCount()),
                static_cast<unsigned long long>(planes.reused), static_cast<unsigned long long>(planes.mapped),
                static_cast<double>(planes.peakMappedBytes) / (1 << 20));
    if (output != "-") {
        if (!canvas.WritePpm(output)) {
            std::fprintf(stderr, "cannot write %s\n", output.c_str());
            return 1;
        }
        std::printf("wrote %s\n", output.c_str());
    }
    return 0;
}
