#pragma once

// Shared pieces of the KPX output tests: a private temporary folder, fixture KPX files on disk,
// images opened through the engine, a version renderer that develops through the engine, the
// whole save (container, settings block, previews) and the outside checking tools.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "output/kpx/IKWVersionRenderer.h"
#include "output/kpx/KPXContainerBuilder.h"
#include "output/kpx/KPXSettingsBlock.h"
#include "output/kpx/KWJpeg.h"
#include "platform/files/XpFile.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TileCanvas.h"

namespace kpxtest {

using namespace vexo_quenor;
using namespace KPXWriter;

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-kpxout-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Runs a shell command and returns its standard output; empty when it failed to start.
inline std::string RunTool(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int rc = pclose(p);
    if (status != nullptr) *status = rc;
    return out;
}

inline bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The engine, running for as long as this lives.
class Engine {
public:
    Engine() { started_ = QnInitialize() == kQnOk; }
    ~Engine() {
        if (started_) QnTerminate();
    }
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

// A KPX file opened through the engine, with its samples loaded.
class OpenedKpx {
public:
    explicit OpenedKpx(const std::string& path) {
        file_.reset(std::fopen(path.c_str(), "rb"));
        if (file_ == nullptr) return;
        IQnImage* opened = nullptr;
        code_ = QnOpenImage(&opened, file_.get(), kQnKindRaw);
        image_.reset(opened);
        if (image_ != nullptr && code_ == kQnOk) code_ = image_->Load(file_.get());
        if (code_ != kQnOk) image_.reset();
    }
    IQnImage* Image() const { return image_.get(); }
    int Code() const { return code_; }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
    std::unique_ptr<IQnImage> image_;
    int code_ = -1;
};

// Develops a version at full quality through the engine; 8-bit values are the 14-bit samples
// shifted right by 6.
class EngineRenderer : public IKWVersionRenderer {
public:
    std::unique_ptr<KWPixmap> RenderVersion(IQnImage* image, const QnUserParameter& version, int32_t,
                                            int32_t) override {
        QnUserParameter settings(version);
        QnRectT<int> crop;
        const QnRectT<int> rect = settings.GetCrop(&crop) ? crop : image->GetImageRect(-1);
        fixture::TileCanvas canvas(rect.Width(), rect.Height());
        QnDevelopRequest request;
        request.image = image;
        request.userParameter = &settings;
        request.callback = &canvas;
        request.mode = kQnKindRaw | kQnQualityFull;
        request.tileSelector = 1;
        int id = -1;
        const error code = QnDevelop(&request, &id);
        if (code == kQnOk) QnWait(id);
        request.image = nullptr;
        request.userParameter = nullptr;
        ++renders;
        if (code != kQnOk) return nullptr;
        auto picture = std::make_unique<KWPixmap>();
        if (!picture->Allocate(canvas.Width(), canvas.Height())) return nullptr;
        for (int32_t y = 0; y < canvas.Height(); ++y) {
            for (int32_t x = 0; x < canvas.Width(); ++x) {
                picture->SetPixel(x, y, static_cast<uint8_t>(std::min(canvas.At(x, y, 0) >> 6, 255)),
                                  static_cast<uint8_t>(std::min(canvas.At(x, y, 1) >> 6, 255)),
                                  static_cast<uint8_t>(std::min(canvas.At(x, y, 2) >> 6, 255)));
            }
        }
        return picture;
    }
    int renders = 0;
};

// The save as the writer runs it: the header region and raw samples, the settings block with a
// picture per version, then the preview and thumbnail. 0, or the failing step's code (1 for a
// source that cannot be read or built).
inline int SaveKpx(IQnImage* image, const std::string& source, const std::string& destination,
                   IKWVersionRenderer& renderer, KPXContainerBuilder* builderOut = nullptr,
                   std::string* why = nullptr) {
    std::vector<std::unique_ptr<KWPixmap>> pictures;
    std::vector<const KWPixmap*> views;
    for (int32_t i = 0; i < image->GetVersionCount(); ++i) {
        pictures.push_back(KWMakeVersionPicture(renderer, image, i));
        if (pictures.back() == nullptr) return kQnErrCancelled;
        views.push_back(pictures.back().get());
    }
    XpFile in;
    if (in.OpenPath(XpStringT<char>(source.c_str()), kXpOpenRead, true) != 0) return kQnErrFile;
    KPXContainerBuilder local;
    KPXContainerBuilder& builder = builderOut != nullptr ? *builderOut : local;
    if (!builder.ReadSource(in) || !builder.Build(image, "Tavrin Ver. 5.1")) {
        if (why != nullptr) *why = builder.GetFailure();
        return kQnErrMissingObject;
    }
    XpFile out;
    if (out.OpenPath(XpStringT<char>(destination.c_str()), kXpOpenWrite, true) != 0) return kQnErrFile;
    int code = builder.WriteContainer(out, in);
    if (code == 0) code = WriteSettingsBlock(out, image, views);
    uint32_t po = 0, ps = 0, to = 0, ts = 0;
    builder.GetSlots(&po, &ps, &to, &ts);
    if (code == 0) {
        code = KWWritePreviews(views[static_cast<size_t>(image->GetCurrentVersion())], out, po, ps, to, ts,
                               nullptr);
    }
    if (out.Close() != 0 && code == 0) code = kQnErrFile;
    return code;
}

// Width and height of a JPEG as djpeg decodes it; 0, 0 when it does not decode.
inline std::pair<int, int> DjpegSize(const std::string& jpegPath) {
    int status = 0;
    const std::string out = RunTool("djpeg -pnm '" + jpegPath + "' 2>/dev/null | head -c 32", &status);
    int w = 0, h = 0;
    if (std::sscanf(out.c_str(), "P%*d %d %d", &w, &h) != 2) return {0, 0};
    return {w, h};
}

}  // namespace kpxtest
