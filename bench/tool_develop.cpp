// Develops one image through the raw engine and writes the result as a 16-bit PPM.
//
//   tool_develop [options] [input]
//     input               a KPX, JPEG (.jpg/.jpeg) or TIFF (.tif/.tiff) file; without one, a
//                         reference-camera KPX of --size is generated into a temporary file
//     --size WxH          size of the generated reference KPX (default 1200x800, each side
//                         1 to 20000); only without an input file
//     --quality 2|3|4     2 rough (one eighth), 3 half, 4 full; a KPX develops at half size
//                         unless told otherwise. A JPEG or TIFF always develops whole at its
//                         full size: the tool uses 4 for it and says so when another was asked
//     --tile 1024|2048    tile size of half and full develops (default 2048)
//     --table FILE        camera data table (default: the build's share/tavrin/vexotava.tava)
//     --out FILE          output PPM (default develop.ppm; "-" writes nothing)
//     --set NAME=VALUE    changes one integer development setting of the current version
//                         (e.g. enableHVK=1, nrGain=50); may be repeated
//     --every-stage       switches on every optional stage the plans can select (the picture
//                         effect only when the image has a Sepia look; a generated KPX has one)
//     --save FILE         also writes the developed picture as FILE: .jpg or .tif (8-bit sRGB,
//                         the whole developed picture), or .kpx from a KPX input (the input
//                         rewritten with the settings used as a new current version when --set
//                         changed any, else with its own versions)
//     --settings          prints the settings the develop uses
//     --help              prints this summary
//
// A bad option ends the tool with a one-line reason naming it and exit status 2. A develop that
// cannot deliver the whole picture (a crop not inside the picture or without a pixel at the
// quality, refused by the engine, a stage error, no tile) and a failed save end with the reason
// and status 1. The PPM holds the engine's output: gamma-encoded RGB of its own wide-gamut space.
//
// Reports wall time, CPU time, time to the first delivered tile, megapixels per second of the
// developed image (per wall second and per CPU second), the peak resident memory of the develop
// (where the kernel lets the peak be reset before it; else the peak since start) and how the
// large planes were served.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/document/BfDocument.h"
#include "framework/app/BfApplication.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoJpegYCbCr.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/pixmap/XpPixmap.h"
#include "output/batch/BcFileState.h"
#include "output/batch/BfRawRewrite.h"
#include "output/writer/BfDocumentWriterImpl.h"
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

// Beside the build's tool folder, wherever the tool was started from (through PATH too).
std::string DefaultTablePath(const char* argv0) {
    std::string exe = argv0;
    char resolved[4096];
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) exe.assign(resolved, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return dir + "/../share/tavrin/vexotava.tava";
}

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: tool_develop [--size WxH] [--quality 2|3|4] [--tile 1024|2048]\n"
                 "                    [--table FILE] [--out FILE|-] [--set NAME=VALUE]...\n"
                 "                    [--every-stage] [--settings] [--save FILE.jpg|.tif|.kpx]\n"
                 "                    [--help] [input]\n");
}

// What an engine code means to the person running the tool.
const char* Meaning(int code) {
    switch (code) {
        case kQnErrMissingObject: return "a required object is missing";
        case kQnErrQuality: return "unsupported quality";
        case kQnErrNoMemory: return "out of memory";
        case kQnErrFormat: return "unsupported image kind or format";
        case kQnErrBadArgument: return "bad argument: nothing to develop at this size, or a crop outside the picture";
        case kQnErrFile: return "a file failed";
        case kQnErrCancelled: return "cancelled";
        case kQnErrNoSource: return "a work unit had no source data";
        default: return "engine error";
    }
}

}  // namespace

// The source's tags, which the written JPEG or TIFF carries; an empty set when it has none.
XpSharedPtr<XpTiffTagManager> SourceTags(const std::string& input, int kind) {
    const XpStringT<char> path(input.c_str());
    XpSharedPtr<XpTiffTagManager> tags = kind == kQnKindJPEG   ? XpImageIoJpeg().GetTagManager(path)
                                         : kind == kQnKindTIFF ? XpImageIoTiff().GetTagManager(path)
                                                               : XpImageIoQMF_RAW().GetTagManager(path);
    if (!tags || !tags->GetRoot()) {
        tags = XpSharedPtr<XpTiffTagManager>(new XpTiffTagManager());
        if (!tags->Reset()) return XpSharedPtr<XpTiffTagManager>();
    }
    return tags;
}

// Writes the image developed with the settings, whole, as an 8-bit sRGB JPEG or TIFF, or the
// KPX input rewritten; 0, or 1 with the reason in *why.
int SaveDeveloped(IQnImage* image, int kind, const std::string& input, const std::string& given,
                  const QnUserParameter& settings, bool changed, std::string* why) {
    // The writers put their temporary files in the target's folder, so the target needs one.
    std::string path = given;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *why = std::string("no working folder: ") + std::strerror(errno);
            return 1;
        }
        path = std::string(cwd) + "/" + path;
    }
    std::string extension = path.substr(path.rfind('.') + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "kpx") {
        if (kind != kQnKindRaw) {
            *why = "a KPX is written only from a KPX input";
            return 1;
        }
        BfRawRewriteRequest request;
        request.source = input.c_str();
        request.destination = path.c_str();
        request.batch = true;
        request.newVersion = changed ? &settings : nullptr;
        int32_t state = kBfFileStateNone;
        request.fileState = &state;
        const int32_t code = BfRewriteRawFile(request);
        if (code != 0) {
            const XpStringT<char> text = BcFileStateMessageText(state);
            *why = "the KPX rewrite failed with status " + std::to_string(code) +
                   (text.IsEmpty() ? std::string() : std::string(": ") + text.GetBuffer());
            return 1;
        }
        return 0;
    }
    const bool jpeg = extension == "jpg";
    QnUserParameter parameters(settings);
    const XpSharedPtr<XpPixmapBase> pixmap = BfDocument::RenderWithParameters(
        XpSharedPtr<BfDocument>(), image, jpeg ? bfPixmapTypeYCbCr8 : bfPixmapTypeRGB8, 1, &parameters, 0);
    if (!pixmap) {
        *why = "the picture could not be developed for saving";
        return 1;
    }
    const XpSharedPtr<XpTiffTagManager> tags = SourceTags(input, kind);
    if (!tags) {
        *why = "out of memory";
        return 1;
    }
    // The whole picture, in the source's orientation (4 keeps its orientation tag).
    XpRectTemplate<long> whole(0, 0, static_cast<long>(pixmap->GetWidth()), static_cast<long>(pixmap->GetHeight()));
    const XpStringT<char> target(path.c_str());
    const XpStringT<char> software("Tavrin");
    int32_t saved = 0;
    if (jpeg) {
        const auto* ycc = dynamic_cast<const XpPixmapYCbCr8*>(pixmap.get());
        XpImageIoJpegYCbCr writer(false, 90, software);
        saved = ycc == nullptr ? kXpImageErrOutOfRange
                               : writer.SaveImageToPath(target, ycc, tags, nullptr, whole, 4, nullptr, false, nullptr);
    } else {
        XpImageIoTiff writer(false, 8, software);
        saved = writer.SaveImageToPath(pixmap.get(), tags, target, nullptr, whole, 4, nullptr, nullptr);
    }
    if (saved != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "writing failed with status 0x%X", static_cast<unsigned>(saved));
        *why = text;
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    // Every writer this program may save through, before anything saves.
    BfInstallDocumentWriters();
    fixture::DevelopToolOptions options;
    std::string why;
    if (!fixture::ParseDevelopToolOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &why)) {
        std::fprintf(stderr, "tool_develop: %s\n", why.c_str());
        Usage(stderr);
        return 2;
    }
    if (options.help) {
        Usage(stdout);
        return 0;
    }
    const unsigned width = options.width, height = options.height;
    const int tile = options.tile;
    std::string input = options.input;
    const std::string output = options.output;
    const std::string table = options.table.empty() ? DefaultTablePath(argv[0]) : options.table;
    const bool printSettings = options.printSettings, everyStage = options.everyStage;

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
        const auto t0 = Clock::now();
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(width, height);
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
    // The engine develops a JPEG or TIFF as one whole picture at its own size, whatever quality
    // is asked; only a raw picture has reduced sizes.
    int quality = options.quality != 0 ? options.quality : kQnQualityHalf;
    if (kind != kQnKindRaw) {
        if (options.quality != 0 && options.quality != kQnQualityFull)
            std::printf("a JPEG or TIFF develops at its full size only: quality 4 instead of %d\n", options.quality);
        quality = kQnQualityFull;
    }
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

    QnUserParameter settings;
    if (const QnUserParameter* stored = image->GetVersion(image->GetCurrentVersion())) settings = *stored;
    if (everyStage) {
        fixture::SwitchOnEveryOptionalStage(&settings,
                                            kind == kQnKindRaw && image->GetProperty(kQnStyleSepia) != nullptr);
    }
    for (const auto& assignment : options.overrides) {
        for (const QnUserParameterField& f : QnUserParameter::IntegerFields())
            if (assignment.first == f.name) settings.*f.member = assignment.second;
    }
    // The engine sizes and splits a develop by the image's current version: it takes the
    // settings too, so that what is developed and where it is delivered agree.
    if (QnUserParameter* current = image->GetVersion(image->GetCurrentVersion())) *current = settings;
    if (printSettings) {
        for (const QnUserParameterField& f : QnUserParameter::IntegerFields())
            std::printf("  %s = %d\n", f.name, settings.*f.member);
    }

    // The size of the developed picture; with cropping on, the crop at the quality's scale (the
    // delivered tiles are placed relative to its corner).
    QnSizeT<int> size = fixture::DevelopedSize(image.get(), quality);
    if (settings.CropEnable == 1) {
        const QnRectT<int> crop = settings.CropRect;
        const QnSizeT<int> whole = image->GetImageRect(-1).Size();
        // Parts outside the picture would come out as black padding.
        if (crop.left < 0 || crop.top < 0 || crop.right > whole.width || crop.bottom > whole.height ||
            crop.right <= crop.left || crop.bottom <= crop.top) {
            std::fprintf(stderr,
                         "CropEnable=1 but the crop rectangle (%d, %d, %d, %d) does not lie inside the %dx%d "
                         "picture: nothing to develop\n",
                         crop.left, crop.top, crop.right, crop.bottom, whole.width, whole.height);
            image.reset();
            QnTerminate();
            return 1;
        }
        // The engine's own rounding of the crop at a reduced size.
        const double scale = quality == kQnQualityHalf ? 0.5 : quality == kQnQualityRough ? 0.125 : 1.0;
        const int left = static_cast<int>(crop.left * scale), top = static_cast<int>(crop.top * scale);
        size = {static_cast<int>(crop.Width() * scale + left) - left, static_cast<int>(crop.Height() * scale + top) - top};
    }
    if (size.width <= 0 || size.height <= 0) {
        std::fprintf(stderr, "the %dx%d picture%s has no pixel at quality %d; try --quality 4\n", image->GetWidth(),
                     image->GetHeight(), settings.CropEnable == 1 ? " cropped so" : "", quality);
        image.reset();
        QnTerminate();
        return 1;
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
    int saveStatus = 0;
    std::string saveFailure;
    if (code == kQnOk && canvas.Errors().empty() && canvas.Tiles() > 0 && !options.save.empty()) {
        const int32_t startStatus = BfCreateApplication(nullptr);
        if (startStatus != 0) {
            // Its messages would all be empty.
            std::fprintf(stderr, "cannot save: Can't load Strings.xml (status 0x%x)\n", unsigned(startStatus));
            saveStatus = startStatus;
        } else {
            saveStatus = SaveDeveloped(image.get(), kind, input, options.save, settings,
                                       !options.overrides.empty() || options.everyStage, &saveFailure);
        }
        BfDestroyApplication();
    }
    image.reset();
    QnTerminate();

    if (code != kQnOk) {
        std::fprintf(stderr, "develop refused: engine error %d (%s)\n", code, Meaning(code));
        return 1;
    }
    if (!canvas.Errors().empty()) {
        const int stageError = canvas.Errors().front();
        std::fprintf(stderr, "develop failed: a stage reported error %d (%s); %d tiles delivered\n", stageError,
                     Meaning(stageError), canvas.Tiles());
        return 1;
    }
    if (canvas.Tiles() == 0) {
        std::fprintf(stderr, "develop failed: the engine delivered no tile\n");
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
    if (!options.save.empty()) {
        if (saveStatus != 0) {
            std::fprintf(stderr, "cannot save %s: %s\n", options.save.c_str(), saveFailure.c_str());
            return 1;
        }
        std::printf("saved %s\n", options.save.c_str());
    }
    return 0;
}
