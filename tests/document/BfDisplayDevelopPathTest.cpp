// The display developments as the product asks for them: each change is
// applied through the controller and followed by the image view's display
// request. A burst of changes ends with the picture of the last one, and an
// engine that refuses the development is reported, never silently ignored.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/document/BfDevelopmentCommands.h"
#include "document/readers/BfDocumentReader.h"
#include "document/writer/BfDocumentWriter.h"
#include "imageio/XpImageStatus.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"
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

// A writer that only starts: the test ends it as the real one would, with 20006.
class StartedWriter final : public IBfDocumentWriterImpl {
public:
    int32_t Write(const XpSharedPtr<BfDocument>&, const XpStringT<char>&) override { return 0; }
};

XpSharedPtr<IBfDocumentWriterImpl> MakeStartedWriter(const BfDocumentWriterOptions&) {
    return XpSharedPtr<IBfDocumentWriterImpl>(new StartedWriter());
}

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
            vexo_quenor::fixture::ReferenceKpxRecipe(width, height), path, &why))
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

    // Until every notification posted so far has reached the observers:
    // they arrive in order, so a marker posted now comes last.
    void DeliverPosted() {
        const int seen = observer.Count(20999);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), 20999, XpSharedPtr<BfObject>(), false, true)));
        observer.WaitFor(20999, -1, seen + 1);
    }

    // The engine's picture of the parameters the document's developments use.
    static std::vector<uint8_t> DevelopedDisplay(const XpSharedPtr<BfDocument>& document) {
        BfDevelopmentParameters developed;
        document->GetDevelopParameters(&developed);
        return ReferenceDisplayOf(document->GetQnImage(), document->GetImageKind(),
                                  *developed.GetUserParameter());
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

TEST_F(DisplayDevelopPathTest, DisplayWorkNeverCancelsTheRenderOfASave) {
    const XpSharedPtr<BfDocument> document = OpenKpx(640, 480);
    ASSERT_TRUE(document);
    RequestDisplay(document);

    // Edits keep coming, each with its display request, while the save's
    // render runs on a worker.
    std::atomic<bool> rendered{false};
    XpSharedPtr<XpPixmapBase> picture;
    std::thread saver([&] {
        picture = BfDocument::RenderWithDocumentParameters(document, bfPixmapTypeRGB8,
                                                           bfColorSpaceSRGB, 0.0, 0);
        rendered.store(true);
    });
    BfDevelopmentParameters parameters = MainParameters(document);
    for (int step = 0; !rendered.load(); ++step) {
        parameters.GetUserParameter()->Exposure = (step % 20) * 10;
        controller->ApplyDevelopmentParameters(document, &parameters, kBfEffectDevelopAll, true);
        RequestDisplay(document);
    }
    saver.join();
    EXPECT_TRUE(picture) << "the save's render was cancelled by the display";
    Settle(document);
    controller->CloseDocument(document);
}

TEST_F(DisplayDevelopPathTest, AStoppedRenderOfASaveSaysItWasStoppedNotOutOfMemory) {
    const XpSharedPtr<BfDocument> document = OpenKpx(640, 480);
    ASSERT_TRUE(document);
    std::atomic<bool> rendered{false};
    XpSharedPtr<XpPixmapBase> picture;
    int32_t status = -1;
    std::thread saver([&] {
        picture = BfDocument::RenderWithDocumentParameters(document, bfPixmapTypeYCbCr8,
                                                           bfColorSpaceSRGB, 0.0, 0, &status);
        rendered.store(true);
    });
    // The user's stop of the save, from the moment its render is under way.
    while (!rendered.load()) {
        document->CancelOutputRender();
        std::this_thread::yield();
    }
    saver.join();
    EXPECT_FALSE(picture);
    EXPECT_EQ(status, int32_t(kXpImageErrStopped));

    // Left alone, the same render succeeds and says so.
    picture = BfDocument::RenderWithDocumentParameters(document, bfPixmapTypeYCbCr8,
                                                       bfColorSpaceSRGB, 0.0, 0, &status);
    EXPECT_TRUE(picture);
    EXPECT_EQ(status, 0);
    controller->CloseDocument(document);
}

TEST_F(DisplayDevelopPathTest, ADisplayDevelopmentStoppedForASaveResumesWhenTheSaveEnds) {
    const XpSharedPtr<BfDocument> document = OpenKpx(320, 224);
    ASSERT_TRUE(document);
    // The display's development is held at its first delivery: it is running
    // when the save begins.
    HeldEngineEnvironment held;
    held.inner.store(BfGetCommandEnvironment());
    BfSetCommandEnvironment(&held);
    RequestDisplay(document);
    held.entered.Wait();
    EXPECT_TRUE(document->IsDevelopmentRunning());

    BfSetDocumentWriterFactory(&MakeStartedWriter);
    XpSharedPtr<BfDocumentWriter> writer(
        new BfDocumentWriter(kBfDocumentWriterJpeg, false, 1, 85, 8, nullptr, 0.0, false));
    EXPECT_EQ(controller->WriteDocument(document, writer, folder.File("out.JPG").c_str()), 0);
    held.release.Open();
    BfSetCommandEnvironment(held.inner.load());
    BfSetDocumentWriterFactory(nullptr);

    // The writer's end; once a marker posted after it has arrived, every
    // observer (the controller too) has had it.
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), bfNotificationOperationFinishedFile,
        XpSharedPtr<BfObject>(), false, true)));
    DeliverPosted();
    Settle(document);
    EXPECT_TRUE(DisplayBytes(document) == DevelopedDisplay(document));
    controller->CloseDocument(document);
}

// Answers like the scripted answerer and, the first time it is asked,
// first runs what the test wants done at that moment.
class AnsweringAfter final : public BfScriptedAnswerer {
public:
    int32_t ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                              const XpStringT<char>& checkMessage,
                              const XpStringT<char>& checkSignature) override {
        if (const std::function<void()> first = std::exchange(whileAsked, nullptr)) first();
        return BfScriptedAnswerer::ShowMessageDialog(message, promptType, checkMessage,
                                                     checkSignature);
    }
    std::function<void()> whileAsked;
};

// The engine with a single executor: a delivery held holds the whole
// development, which can then neither end nor touch its source.
void UseOneExecutor() {
    vexo_quenor::QnTerminate();
    ASSERT_EQ(vexo_quenor::QnInitializeWithExecutors(1), vexo_quenor::kQnOk);
}

std::string ShownQuarters(const std::vector<uint8_t>& display, long width, long height) {
    if (display.size() != size_t(width) * size_t(height) * 4) return "";
    return Quarters(display.data(), width, height, size_t(width) * 4, 4);
}

TEST_F(DisplayDevelopPathTest, WhileSaveAsReadsTheSavedFileNothingStartsOnTheOldPicture) {
    UseOneExecutor();
    const XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    RequestDisplay(document);
    Settle(document);

    // The file the save wrote holds another picture, with a profile that its
    // reading asks about: the question comes once the reading has begun and
    // while the old picture is still the document's.
    JpegRecipe written;
    written.profileDescription = "Somebody's Display";
    written.pixels = QuarterPixels(48, 32);
    const std::string saved = Jpeg("saved.jpg", written);

    // Whatever develops from here on is held at its first delivery.
    HeldEngineEnvironment held;
    held.inner.store(BfGetCommandEnvironment());
    BfSetCommandEnvironment(&held);
    AnsweringAfter asking;
    answerer.Unplug();
    asking.Plug(BfGetApplication());
    bool asked = false, startedOnTheOld = true;
    int32_t renderStatus = -1;
    XpSharedPtr<XpPixmapBase> rendered;
    asking.whileAsked = [&] {
        asked = true;
        // A render of the document, and the restart that the end of a save
        // asks for: neither may start on a picture about to be freed.
        rendered = BfDocument::RenderWithDocumentParameters(
            document, bfPixmapTypeRGB8, bfColorSpaceSRGB, 0.0, 0, &renderStatus);
        document->RequestDevelop();
        document->WaitForRequestedDevelops();
        startedOnTheOld = document->GetFullDevelopTransaction() != kBfNoTransaction;
    };
    EXPECT_EQ(controller->RedefineSourceFile(document, saved.c_str()), 0);
    held.release.Open();
    BfSetCommandEnvironment(held.inner.load());
    asking.Unplug();
    answerer.Plug(BfGetApplication());

    ASSERT_TRUE(asked);
    EXPECT_FALSE(startedOnTheOld) << "a development started on the picture being replaced";
    EXPECT_FALSE(rendered);
    EXPECT_EQ(renderStatus, int32_t(kXpImageErrStopped));
    // The development asked for meanwhile is not lost: it shows the new picture.
    Settle(document);
    EXPECT_EQ(ShownQuarters(DisplayBytes(document), 48, 32), "RGBY");
    controller->CloseDocument(document);
}

TEST_F(DisplayDevelopPathTest, ReplacingThePictureWaitsForTheDevelopmentsOfTheOldOne) {
    UseOneExecutor();
    constexpr uint32_t kWidth = 2200, kHeight = 64;
    struct Case {
        const char* how;
        std::function<void(const XpSharedPtr<BfDocument>&, const std::string&)> replace;
    };
    const Case cases[] = {
        {"read again",
         [](const XpSharedPtr<BfDocument>& document, const std::string&) {
             EXPECT_EQ(BfReadDocument(document), 0);
         }},
        {"given the engine's picture of the file, as a batch does",
         [](const XpSharedPtr<BfDocument>& document, const std::string& path) {
             std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                        &std::fclose);
             ASSERT_TRUE(file);
             vexo_quenor::IQnImage* image = nullptr;
             if (vexo_quenor::QnOpenImage(&image, file.get(), vexo_quenor::kQnKindRaw) !=
                     vexo_quenor::kQnOk ||
                 image->Load(file.get()) != vexo_quenor::kQnOk) {
                 delete image;
                 FAIL() << "the new picture did not open";
             }
             document->SetQnImage(image);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const XpSharedPtr<BfDocument> document = OpenKpx(kWidth, kHeight);
        ASSERT_TRUE(document);
        RequestDisplay(document);
        Settle(document);

        // The file now holds another picture, which is to replace the old one.
        vexo_quenor::fixture::KpxFixtureRecipe other =
            vexo_quenor::fixture::ReferenceKpxRecipe(kWidth, kHeight);
        other.mosaic = vexo_quenor::fixture::MakeSyntheticMosaic(kWidth, kHeight, other.cfa, 7);
        std::string why;
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(other, folder.File("shot.kpx"), &why))
            << why;

        // The display's developments of the old picture are under way, one
        // of them held at its first delivery, the other waiting for the
        // executor.
        HeldEngineEnvironment held;
        held.inner.store(BfGetCommandEnvironment());
        BfSetCommandEnvironment(&held);
        RequestDisplay(document);
        const bool developing = held.entered.WaitFor(std::chrono::seconds(20));
        EXPECT_TRUE(developing);
        DeliverPosted();
        observer.Clear();

        std::atomic<bool> replaced{false};
        std::thread replacing([&] {
            c.replace(document, folder.File("shot.kpx"));
            replaced.store(true);
        });
        // The developments are stopped, and the old picture stays until they
        // have ended.
        EXPECT_TRUE(observer.WaitFor(kBfNotifyRenderProgress, 100, 1, std::chrono::seconds(20)))
            << "the developments of the old picture were not stopped";
        EXPECT_FALSE(replaced.load() && developing)
            << "the old picture went while a development used it";
        held.release.Open();
        replacing.join();
        BfSetCommandEnvironment(held.inner.load());

        RequestDisplay(document);
        Settle(document);
        EXPECT_TRUE(DisplayBytes(document) == DevelopedDisplay(document));
        controller->CloseDocument(document);
    }
}

}  // namespace
