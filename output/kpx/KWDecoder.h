#pragma once

// The version renderer of a real save: develops a version synchronously through the raw engine
// at full quality and converts the delivered 16-bit tiles into an 8-bit picture in the image's
// output colour space (Adobe RGB when the file's colour-space value is 1, else sRGB). A progress
// answer of false cancels the develop and the render gives no picture.

#include <atomic>
#include <mutex>

#include "output/kpx/IKWVersionRenderer.h"
#include "quenor/api/QnEngine.h"

namespace KPXWriter {

class KWDecoder final : public IKWVersionRenderer, public vexo_quenor::IQnRendererCallback {
public:
    void SetProgressCallback(IKWProgressCallback* progress) override { progress_ = progress; }
    std::unique_ptr<KWPixmap> RenderVersion(vexo_quenor::IQnImage* image,
                                            const vexo_quenor::QnUserParameter& version,
                                            int32_t width, int32_t height) override;

    void TileDone(int id, int priorityClass, vexo_quenor::QnPlanarSet* planes,
                  vexo_quenor::QnRectT<int>* source,
                  vexo_quenor::QnRectT<int>* destination) override;
    void Progress(int id, int priorityClass, double fraction) override;
    void Error(int id, int priorityClass, int code) override;

    // The last code the engine reported (recorded only).
    int LastError() const { return lastError_.load(); }

private:
    IKWProgressCallback* progress_ = nullptr;
    KWPixmap* target_ = nullptr;
    bool adobe_ = false;
    std::atomic<int> transaction_{-1};
    std::atomic<bool> cancelled_{false};
    std::atomic<int> lastError_{0};
    // Tiles arrive on several executor threads; progress answers go to the save callback one at
    // a time.
    std::mutex progressLock_;
};

// Makes QnSaveKPX write through this library's KPX writer with the engine renderer above.
// Programs that save KPX files call it once at start-up.
void KWInstallKPXWriter();

}  // namespace KPXWriter
