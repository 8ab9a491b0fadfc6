// Parameter changes on the main thread while the engine cannot finish
// stopping a development: each change, and the display request that follows
// it, leave the main thread without waiting for the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "document/controller/BfDocumentController.h"
#include "document/document/BfDevelopmentCommands.h"
#include "quenor/core/QnExecutor.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::DocumentRig;
using tavrin::fixture::HeldEngineEnvironment;

// A signal the test waits on with a bound, so that a fault fails the test
// instead of hanging it.
class BoundedSignal {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    bool WaitFor(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, bound, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// The development view's parameters, read by the restart thread.
class LockedView final : public IBfBoundDevelopmentView {
public:
    bool CopyCurrentParameters(BfDevelopmentParameters* out) override {
        std::lock_guard<std::mutex> lock(m_lock);
        *out = parameters;
        return true;
    }
    void SetExposure(int32_t exposure) {
        std::lock_guard<std::mutex> lock(m_lock);
        parameters.GetUserParameter()->Exposure = exposure;
    }

    BfDevelopmentParameters parameters;

private:
    std::mutex m_lock;
};

// What a change does in the product: the palette's command applies the new
// parameters through the controller (which stops the development and stores
// them), then the image view answers 20010 with a display request.
void ChangeExposure(BfDocumentController* controller, const XpSharedPtr<BfDocument>& document,
                    LockedView* view, int32_t exposure) {
    view->SetExposure(exposure);
    BfDevelopmentParameters parameters;
    view->CopyCurrentParameters(&parameters);
    controller->ApplyDevelopmentParameters(document, &parameters, kBfEffectDevelopAll, true);
    controller->RequestDisplayPixmap(document, bfPixmapRequest(), false);
}

std::vector<uint8_t> Bytes(const XpSharedPtr<BfPixmap>& pixmap) {
    const XpPixmapBase* p = pixmap->GetPixmapBase();
    return std::vector<uint8_t>(p->GetData(), p->GetData() + p->GetDataSize());
}

TEST(BfDocumentDevelopStall, ParameterChangesNeverWaitForAnEngineStop) {
    // Outlives the rig, which ends the engine while it is still installed.
    HeldEngineEnvironment environment;
    DocumentRig rig(320, 224);
    ASSERT_NE(rig.Image(), nullptr);
    XpSharedPtr<BfPixmap> display = rig.PrepareDisplay();
    LockedView view;
    view.parameters = rig.document->GetImage(0)->GetDevelopmentParameters();
    rig.document->SetBoundView(&view);
    environment.inner.store(&rig.environment);
    BfSetCommandEnvironment(&environment);

    // A development whose first delivery is held: it cannot be stopped.
    rig.document->StartDevelop();
    environment.entered.Wait();

    // Three changes, as a drag makes them: the first stops the held
    // development, the next ones follow restarts that cannot end it either.
    BoundedSignal changed;
    BfDocumentController controller;
    std::thread setter([&] {
        for (const int32_t exposure : {-400, 300, 700})
            ChangeExposure(&controller, rig.document, &view, exposure);
        changed.Open();
    });
    const bool completed = changed.WaitFor(std::chrono::seconds(60));
    EXPECT_TRUE(completed) << "a parameter change waited for the engine";
    environment.release.Open();
    setter.join();

    // The requests ran (joined where they came while one was pending); the
    // last parameters are what was developed.
    rig.document->WaitForRequestedDevelops();
    EXPECT_GE(rig.document->GetRestartCount(), 1u);
    EXPECT_LE(rig.document->GetRestartCount(), 3u);
    rig.document->WaitDevelop();
    vexo_quenor::QnUserParameter last(*view.parameters.GetUserParameter());
    EXPECT_EQ(last.Exposure, 700);
    EXPECT_TRUE(Bytes(display) == rig.ReferenceDisplay(last));

    BfSetCommandEnvironment(&rig.environment);
    rig.document->SetBoundView(nullptr);
}

}  // namespace
