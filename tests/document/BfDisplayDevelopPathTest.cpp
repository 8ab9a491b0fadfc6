// The display developments as the product asks for them: each change is
// applied through the controller and followed by the image view's display
// request. A burst of changes ends with the picture of the last one, and an
// engine that refuses the development is reported, never silently ignored.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "document/commands/BfDevelopmentCommands.h"
#include "quenor/api/QnUserParameter.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/OneShotGate.h"

namespace {

using namespace tavrin::fixture;

// Collects the messages of the error notifications posted.
class ErrorWatcher final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override {
        auto* error = dynamic_cast<BfNotificationError*>(notification.get());
        if (!error) return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.emplace_back(error->GetMessage().GetBuffer());
        m_cv.notify_all();
    }
    // Waits (bounded, so that a fault fails instead of hanging) for a first error.
    bool WaitForOne(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, bound, [&] { return !m_messages.empty(); });
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_messages;
};

// Holds every tile it is given until the gate opens: its developments cannot end.
class HeldCallback final : public vexo_quenor::IQnRendererCallback {
public:
    void TileDone(int, int, vexo_quenor::QnPlanarSet*, vexo_quenor::QnRectT<int>*,
                  vexo_quenor::QnRectT<int>*) override {
        gate.Wait();
    }
    void Progress(int, int, double) override {}
    void Error(int, int, int) override {}
    OneShotGate gate;
};

class DisplayDevelopPathTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        BfGetNotificationManager()->AddObserver(&errors, bfNotificationTypeError);
    }
    void TearDown() override {
        BfGetNotificationManager()->RemoveObserverFromAll(&errors);
        DocumentManagerTest::TearDown();
    }

    XpSharedPtr<BfDocument> OpenKpx(uint32_t width, uint32_t height) {
        const std::string path = folder.File("shot.kpx");
        std::string why;
        EXPECT_TRUE(vexo_quenor::fixture::WriteKpxFixture(
            vexo_quenor::fixture::ReferenceKpxSpec(width, height), path, &why))
            << why;
        return Open(path);
    }

    // What the image view does on 20010.
    void RequestDisplay(const XpSharedPtr<BfDocument>& document) {
        bfPixmapRequest request;
        request.colorCode = BfDocumentController::GetDisplayColorCode(document);
        controller->RequestDisplayPixmap(document, request, false);
    }

    // Until the requested developments have run and the last one has ended.
    static void Settle(const XpSharedPtr<BfDocument>& document) {
        document->WaitForRequestedDevelops();
        document->WaitDevelop();
    }

    static BfDevelopmentParameters MainParameters(const XpSharedPtr<BfDocument>& document) {
        document->LockRead();
        BfDevelopmentParameters parameters = document->GetImage(0)->GetDevelopmentParameters();
        document->UnlockRead();
        return parameters;
    }

    std::vector<uint8_t> DisplayBytes(const XpSharedPtr<BfDocument>& document) {
        const XpSharedPtr<BfPixmap> display =
            controller->GetPixmap(document, bfPixmapTypeDisplay, 0, bfImageResolutionFull, false);
        EXPECT_TRUE(display && display->GetPixmapBase());
        if (!display || !display->GetPixmapBase()) return {};
        const XpPixmapBase* p = display->GetPixmapBase();
        return std::vector<uint8_t>(p->GetData(), p->GetData() + p->GetDataSize());
    }

    ErrorWatcher errors;
};

TEST_F(DisplayDevelopPathTest, ABurstOfChangesEndsWithThePictureOfTheLast) {
    const XpSharedPtr<BfDocument> document = OpenKpx(320, 224);
    ASSERT_TRUE(document);
    RequestDisplay(document);
    Settle(document);

    // A slider dragged quickly: each step applied, then asked for by the view.
    BfDevelopmentParameters parameters = MainParameters(document);
    for (int step = 1; step <= 50; ++step) {
        parameters.GetUserParameter()->Exposure = step * 12 - 300;
        controller->ApplyDevelopmentParameters(document, &parameters, kBfEffectDevelopAll, true);
        RequestDisplay(document);
    }
    Settle(document);

    const vexo_quenor::QnUserParameter last(*MainParameters(document).GetUserParameter());
    ASSERT_EQ(last.Exposure, 300);
    EXPECT_TRUE(DisplayBytes(document) ==
                ReferenceDisplayOf(document->GetQnImage(), document->GetImageKind(), last));
    EXPECT_TRUE(errors.Messages().empty());
    controller->CloseDocument(document);
}

TEST_F(DisplayDevelopPathTest, AnEngineThatRefusesIsReportedAndTheNextRequestDevelops) {
    const XpSharedPtr<BfDocument> document = OpenKpx(64, 48);
    ASSERT_TRUE(document);
    RequestDisplay(document);
    Settle(document);
    document->WaitVersionThumbnails();

    // Developments of another client that cannot end fill the engine's table.
    HeldCallback held;
    vexo_quenor::QnUserParameter settings(*MainParameters(document).GetUserParameter());
    std::vector<int> taken;
    for (;;) {
        vexo_quenor::QnDevelopRequest request;
        request.image = document->GetQnImage();
        request.userParameter = &settings;
        request.callback = &held;
        request.mode = document->GetImageKind() | vexo_quenor::kQnQualityRough;
        int id = -1;
        const vexo_quenor::error code = vexo_quenor::QnDevelop(&request, &id);
        request.image = nullptr;
        request.userParameter = nullptr;
        if (code != vexo_quenor::kQnOk) break;
        taken.push_back(id);
        ASSERT_LE(taken.size(), 64u);
    }

    BfDevelopmentParameters parameters = MainParameters(document);
    parameters.GetUserParameter()->Exposure = 240;
    controller->ApplyDevelopmentParameters(document, &parameters, kBfEffectDevelopAll, true);
    RequestDisplay(document);
    const bool reported = errors.WaitForOne(std::chrono::seconds(60));
    held.gate.Open();
    for (const int id : taken) vexo_quenor::QnWait(id);
    EXPECT_TRUE(reported) << "the refused development was not reported";
    Settle(document);
    EXPECT_FALSE(document->IsDevelopmentRunning());

    // Once the engine has room again the next request develops the picture.
    RequestDisplay(document);
    Settle(document);
    EXPECT_TRUE(DisplayBytes(document) ==
                ReferenceDisplayOf(document->GetQnImage(), document->GetImageKind(),
                                   *parameters.GetUserParameter()));
    controller->CloseDocument(document);
}

}  // namespace
