#pragma once

// An open document over a small KPX made by the fixture builder, with the
// engine running, a summary, the application (for notifications) and the
// edit window's current document; plus an observer of progress and the
// reference display made straight from the engine's tiles.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDocument.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnExecutor.h"
#include "tests/document/CommandTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/OneShotGate.h"
#include "tests/support/TileCanvas.h"

namespace tavrin::fixture {

class FakeSummary final : public IBfDocSummary {
public:
    explicit FakeSummary(std::string path) : m_path(std::move(path)) {}
    uint64_t GetSerial() const override { return m_serial; }
    int32_t GetDocumentType() const override { return BfGetDocumentFileType(m_path.c_str()); }
    XpStringT<char> GetSourcePath() const override { return m_path.c_str(); }
    XpStringT<char> GetDocumentPath() const override { return m_path.c_str(); }
    XpStringT<char> GetFileName() const override { return "a.kpx"; }
    BfCommandHistory* GetCommandHistory() override { return &history; }
    BfVersionStack* GetVersionStack() override { return &versions; }
    BfViewSettings* GetViewSettings() override { return &settings; }
    bool HasSelection() const override { return selectionSet; }
    XpRectTemplate<long> GetSelectionRect() const override { return selection; }
    void SetSelectionRect(int32_t resolution, const XpRectTemplate<long>& rect) override {
        selection = rect;
        selectionResolution = resolution;
    }
    bool IsSourceRedefined() const override { return sourceRedefined; }
    bool IsEdited() const override { return edited; }
    void SetEdited(bool value) override { edited = value; }
    void SetBackedUp(bool value) override { backedUp = value; }
    void StoreBackup(const BfDocSummaryBackup& b) override { backup = b; }
    std::optional<XpFileAsRead> GetFileAsRead() const override { return fileAsRead; }
    void SetFileAsRead(const XpFileAsRead& read) override { fileAsRead = read; }

    BfCommandHistory history;
    BfVersionStack versions;
    BfViewSettings settings;
    bool selectionSet = false;
    XpRectTemplate<long> selection;
    int32_t selectionResolution = -1;
    bool sourceRedefined = false;
    bool edited = false;
    bool backedUp = false;
    BfDocSummaryBackup backup;
    std::optional<XpFileAsRead> fileAsRead;

private:
    const uint64_t m_serial = BfNewSummarySerial();
    std::string m_path;
};

// Records progress notifications (code and percent) and internal codes.
class ProgressObserver final : public IBfNotificationObserver {
public:
    struct Seen {
        int32_t code;
        int32_t percent;
    };
    void OnNotification(XpSharedPtr<BfNotification> n) override {
        int32_t percent = -1;
        if (auto* p = dynamic_cast<BfNotificationProgress*>(n.get())) percent = p->GetProgress();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_seen.push_back({n->GetCode(), percent});
        }
        m_cv.notify_all();
    }
    // Waits until `count` notifications of the code (and percent, unless -1) arrived.
    void WaitFor(int32_t code, int32_t percent, int count = 1) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return countLocked(code, percent) >= count; });
    }
    // The same, giving up after `bound`: false when they did not all arrive.
    bool WaitFor(int32_t code, int32_t percent, int count, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, bound, [&] { return countLocked(code, percent) >= count; });
    }
    int Count(int32_t code, int32_t percent = -1) {
        std::lock_guard<std::mutex> lock(m_lock);
        return countLocked(code, percent);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.clear();
    }

private:
    int countLocked(int32_t code, int32_t percent) const {
        int n = 0;
        for (const Seen& s : m_seen)
            if (s.code == code && (percent < 0 || s.percent == percent)) ++n;
        return n;
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
};

// Answers as another environment does, but holds the first engine thread
// that asks until the test lets it go: the development it delivers for
// cannot end, so a cancel that waits for it cannot return either.
class HeldEngineEnvironment final : public IBfCommandEnvironment {
public:
    XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override {
        if (vexo_quenor::QnExecutor::OnExecutorThread() && armed.exchange(false)) {
            entered.Open();
            release.Wait();
        }
        return inner.load()->GetCurrentDocument();
    }
    IBfVersionController* GetVersionController() override {
        return inner.load()->GetVersionController();
    }

    std::atomic<IBfCommandEnvironment*> inner{nullptr};
    std::atomic<bool> armed{true};
    OneShotGate entered, release;
};

// The engine's develop (full, or one-eighth) of the settings of a source
// image of the kind, unturned, as its 16-bit tiles deliver it.
inline std::unique_ptr<vexo_quenor::fixture::TileCanvas> ReferenceDevelopOf(
    vexo_quenor::IQnImage* image, int kind, const vexo_quenor::QnUserParameter& parameter,
    int quality = vexo_quenor::kQnQualityFull) {
    vexo_quenor::QnUserParameter settings(parameter);
    vexo_quenor::QnRectT<int> area = image->GetImageRect(-1);
    vexo_quenor::QnRectT<int> rect = image->FromSensorRect(area);
    const bool cropped = settings.GetCrop(&rect);
    if (quality == vexo_quenor::kQnQualityRough) {
        const vexo_quenor::QnSizeT<int> size =
            cropped ? image->GetRoughSizeOfRect(rect) : image->GetRoughSize();
        rect = vexo_quenor::QnRectT<int>(0, 0, size.width, size.height);
    }
    auto canvas = std::make_unique<vexo_quenor::fixture::TileCanvas>(rect.Width(), rect.Height());
    vexo_quenor::QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = canvas.get();
    request.mode = kind | quality;
    settings.ToneCurve_R.GetTable(65536);
    settings.ToneCurve_G.GetTable(65536);
    settings.ToneCurve_B.GetTable(65536);
    settings.ToneCurve_Y.GetTable(65536);
    int id = -1;
    EXPECT_EQ(vexo_quenor::QnDevelop(&request, &id), vexo_quenor::kQnOk);
    vexo_quenor::QnWait(id);
    request.image = nullptr;
    request.userParameter = nullptr;
    EXPECT_EQ(canvas->Uncovered(), 0u);
    return canvas;
}

// The engine's full develop of the settings of a source image of the kind,
// as the copy kernels turn it into display pixels (sample >> 6, alpha 255),
// unturned.
inline std::vector<uint8_t> ReferenceDisplayOf(vexo_quenor::IQnImage* image, int kind,
                                               const vexo_quenor::QnUserParameter& parameter,
                                               int quality = vexo_quenor::kQnQualityFull) {
    const std::unique_ptr<vexo_quenor::fixture::TileCanvas> developed =
        ReferenceDevelopOf(image, kind, parameter, quality);
    const vexo_quenor::fixture::TileCanvas& canvas = *developed;
    const vexo_quenor::QnRectT<int> rect(0, 0, canvas.Width(), canvas.Height());
    std::vector<uint8_t> out(size_t(rect.Width()) * size_t(rect.Height()) * 4);
    for (int y = 0; y < rect.Height(); ++y)
        for (int x = 0; x < rect.Width(); ++x) {
            uint8_t* px = &out[(size_t(y) * size_t(rect.Width()) + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) px[c] = uint8_t((canvas.At(x, y, c) >> 6) & 0xFF);
            px[3] = 255;
        }
    return out;
}

// The application, the engine, a KPX opened through it and a document over it.
class DocumentRig {
public:
    DocumentRig(uint32_t width, uint32_t height, const std::string& path = "/photos/a.kpx")
        : DocumentRig(vexo_quenor::fixture::ReferenceKpxRecipe(width, height), path) {}
    DocumentRig(const vexo_quenor::fixture::KpxFixtureRecipe& recipe,
                const std::string& path = "/photos/a.kpx") {
        vexo_quenor::fixture::KpxFixture built;
        std::string why;
        if (!vexo_quenor::fixture::BuildKpxFixture(recipe, built, &why)) ADD_FAILURE() << why;
        Open(std::move(built.bytes), vexo_quenor::kQnKindRaw, path);
    }
    // Any source the engine opens: kind 0x1000 raw, 0x2000 JPEG, 0x3000 TIFF.
    DocumentRig(std::vector<uint8_t> bytes, int kind, const std::string& path) {
        Open(std::move(bytes), kind, path);
    }

    void Open(std::vector<uint8_t> bytes, int kind, const std::string& path) {
        BfCreateApplication(nullptr);
        for (int type = 0; type <= 7; ++type)
            BfGetNotificationManager()->AddObserver(&observer, type);
        started = vexo_quenor::QnInitialize() == vexo_quenor::kQnOk;
        data = std::move(bytes);
        file.reset(data.empty() ? nullptr : fmemopen(data.data(), data.size(), "rb"));
        summary = XpSharedPtr<FakeSummary>(new FakeSummary(path));
        document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
        environment.current = XpSharedPtr<IBfCommandDocument>(document);
        vexo_quenor::IQnImage* image = nullptr;
        if (file && vexo_quenor::QnOpenImage(&image, file.get(), kind) == vexo_quenor::kQnOk &&
            image->Load(file.get()) == vexo_quenor::kQnOk) {
            document->SetQnImage(image);
        } else {
            delete image;
            ADD_FAILURE() << "the source did not open";
        }
    }
    ~DocumentRig() {
        if (document) document->StopAllDevelopments();
        environment.current.reset();
        document.reset();
        if (started) vexo_quenor::QnTerminate();
        BfGetNotificationManager()->RemoveObserverFromAll(&observer);
        BfDestroyApplication();
    }

    vexo_quenor::IQnImage* Image() const { return document->GetQnImage(); }

    // The display pixmap a display request prepares: the developed size in
    // the document's rotation, stored at full resolution.
    XpSharedPtr<BfPixmap> PrepareDisplay(int32_t rotation = 0) {
        document->GetImageInformation()->SetRotation(rotation);
        const vexo_quenor::QnRectT<int> rect = document->GetDevelopRect();
        XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
        const bool odd = (rotation & 1) != 0;
        EXPECT_EQ(
            display->Create(odd ? rect.Height() : rect.Width(), odd ? rect.Width() : rect.Height()),
            0);
        display->SetRotation(rotation);
        document->LockWrite();
        document->GetImage(0)->SetPixmap(display, bfImageResolutionFull);
        document->UnlockWrite();
        return display;
    }

    // Starts a development and waits until its full-quality part reported 100.
    void DevelopAndWait() {
        observer.Clear();
        document->StartDevelop();
        observer.WaitFor(kBfNotifyRenderProgress, 100);
    }

    // The engine's full develop of the settings, as the copy kernels turn it
    // into display pixels (sample >> 6, alpha 255), unturned.
    std::vector<uint8_t> ReferenceDisplay(const vexo_quenor::QnUserParameter& parameter) {
        return ReferenceDisplayOf(Image(), document->GetImageKind(), parameter);
    }

    ProgressObserver observer;
    bool started = false;
    std::vector<uint8_t> data;
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, &std::fclose};
    XpSharedPtr<FakeSummary> summary;
    FakeCommandEnvironment environment;
    XpSharedPtr<BfDocument> document;
};

}  // namespace tavrin::fixture
