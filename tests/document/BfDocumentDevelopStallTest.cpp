// A parameter change on the main thread while the engine cannot finish
// stopping a development: the change, and a second one after a restart has
// begun, complete without waiting for the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quenor/core/QnExecutor.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/OneShotGate.h"

namespace {

using tavrin::fixture::DocumentRig;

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

// Answers as the rig's environment does, but holds the first engine thread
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

// The development view's parameters; signals the first read made once
// watched (the restart thread reading what it develops).
class WatchedView final : public IBfBoundDevelopmentView {
public:
    bool CopyCurrentParameters(BfDevelopmentParameters* out) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            *out = parameters;
        }
        if (watch.exchange(false)) read.Open();
        return true;
    }
    void SetExposure(int32_t exposure) {
        std::lock_guard<std::mutex> lock(m_lock);
        parameters.GetUserParameter()->Exposure = exposure;
    }

    BfDevelopmentParameters parameters;
    std::atomic<bool> watch{false};
    BoundedSignal read;

private:
    std::mutex m_lock;
};

// What a palette setter does to the document: under its critical section,
// stop the development and store the parameter; then ask for a restart.
void ChangeExposure(BfDocument* document, WatchedView* view, int32_t exposure) {
    {
        XpSingleLock section(document->GetCriticalSection());
        document->StopDevelop();
        view->SetExposure(exposure);
    }
    document->RequestDevelop();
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
    WatchedView view;
    view.parameters = rig.document->GetImage(0)->GetDevelopmentParameters();
    rig.document->SetBoundView(&view);
    environment.inner.store(&rig.environment);
    BfSetCommandEnvironment(&environment);

    // A development whose first delivery is held: it cannot be stopped.
    rig.document->StartDevelop();
    environment.entered.Wait();

    BoundedSignal changed;
    bool restartRead = false;
    std::thread setter([&] {
        view.watch.store(true);
        ChangeExposure(rig.document.get(), &view, -400);
        // The restart has stopped the held development and read the
        // parameters; the engine still cannot let it go.
        restartRead = view.read.WaitFor(std::chrono::seconds(60));
        ChangeExposure(rig.document.get(), &view, 700);
        changed.Open();
    });
    const bool completed = changed.WaitFor(std::chrono::seconds(60));
    EXPECT_TRUE(completed) << "a parameter change waited for the engine";
    environment.release.Open();
    setter.join();
    EXPECT_TRUE(restartRead);

    // Both requests ran; the last parameters are what was developed.
    rig.document->WaitForRequestedDevelops();
    EXPECT_EQ(rig.document->GetRestartCount(), 2u);
    rig.document->WaitDevelop();
    vexo_quenor::QnUserParameter last(*view.parameters.GetUserParameter());
    EXPECT_EQ(last.Exposure, 700);
    EXPECT_TRUE(Bytes(display) == rig.ReferenceDisplay(last));

    BfSetCommandEnvironment(&rig.environment);
    rig.document->SetBoundView(nullptr);
}

}  // namespace
