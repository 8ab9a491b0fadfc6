// The engine's start-up and shutdown against calls on other threads: terminating while
// develops, cancels and waits are under way; an engine whose threads cannot start; the camera
// data table reloaded while images are being opened.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/container/QnKPX.h"
#include "quenor/core/QnCameraDataTable.h"
#include "quenor/core/QnExecutor.h"
#include "quenor/core/QnThread.h"
#include "tests/quenor/KpxTestFile.h"
#include "tests/quenor/QnEngineFakes.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor {
namespace {

using testing::FakeFactory;
using testing::FakeSettings;
using testing::Gate;
using testing::Journal;
using testing::QnFakeImage;
using testing::RecordingCallback;
using testing::DevelopRig;

// Counts threads that reached a point; the test waits until all of them have.
class Arrivals {
public:
    void Arrive() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }
    void WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

class QnEngineLifecycleTest : public ::testing::Test, protected DevelopRig {
protected:
    void TearDown() override {
        QnThread::FailNextCreationsForTesting(0);
        QnTerminate();
    }
};

// Waiters are released by QnTerminate before anything is stopped or destroyed: they return
// while a stage is still held on an executor, which the shutdown then waits for.
TEST_F(QnEngineLifecycleTest, TerminateReleasesWaitersBeforeDestroyingAnything) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    Gate gate;
    settings_.gate = &gate;
    gate.Close();
    QnFakeImage image(4000, 3000);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    gate.WaitArrivals(1);  // a stage runs and is held

    std::atomic<int> waitResult{-1}, cancelResult{-1};
    Arrivals started;
    std::thread waiter([&] {
        started.Arrive();
        waitResult = QnWait(id);
    });
    std::thread canceller([&] {
        started.Arrive();
        cancelResult = QnCancel(id);
    });
    started.WaitFor(2);
    std::thread terminator([] { QnTerminate(); });
    // Both return although the held stage keeps the transaction in the table.
    waiter.join();
    canceller.join();
    // Arriving inside the engine they are released with 11; arriving once the shutdown has
    // begun they are refused with 6. Never 0: the transaction never finished.
    EXPECT_TRUE(waitResult == kQnErrCancelled || waitResult == kQnErrBadArgument) << waitResult;
    EXPECT_TRUE(cancelResult == kQnErrCancelled || cancelResult == kQnErrBadArgument)
        << cancelResult;
    gate.Open();
    terminator.join();
    EXPECT_EQ(QnGetResourceManager(), nullptr);
    // After terminating every call is refused.
    int late = 77;
    EXPECT_EQ(QnDevelop(&r, &late), kQnErrBadArgument);
    EXPECT_EQ(late, 77);
    EXPECT_EQ(QnWait(id), kQnErrBadArgument);
    EXPECT_EQ(QnCancel(id), kQnErrBadArgument);
    EXPECT_EQ(QnCancelNoWait(id), kQnErrBadArgument);
}

// Develops, cancels and waits on several threads while the engine is terminated: every call
// returns, with success before the shutdown and an error from it on; nothing touches a
// destroyed manager (ThreadSanitizer and AddressSanitizer watch).
TEST_F(QnEngineLifecycleTest, TerminateRacingDevelopCancelAndWait) {
    ASSERT_EQ(QnInitialize(), kQnOk);
    QnFakeImage image(512, 384);
    constexpr int kThreads = 4;
    Arrivals working;
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QnDevelopRequest r = Request(&image, t % 2 ? kQnQualityFull : kQnQualityRough);
            bool announced = false;
            for (int round = 0; round < 100000; ++round) {
                int id = -1;
                const error submitted = QnDevelop(&r, &id);
                if (!announced) {
                    announced = true;
                    working.Arrive();
                }
                if (submitted == kQnErrBadArgument) return;  // the engine is gone
                if (submitted != kQnOk) {
                    // A full table (3) is the only other answer.
                    if (submitted != kQnErrNoMemory) ++unexpected;
                    continue;
                }
                error e;
                switch ((round + t) % 3) {
                    case 0: e = QnWait(id); break;
                    case 1: e = QnCancel(id); break;
                    default: e = QnCancelNoWait(id); break;
                }
                if (e != kQnOk && e != kQnErrCancelled && e != kQnErrBadArgument) ++unexpected;
            }
        });
    }
    working.WaitFor(kThreads);
    EXPECT_EQ(QnTerminate(), kQnOk);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    // The engine starts again afterwards and develops.
    {
        // Ids start again from 0: forget what the first engine delivered.
        std::lock_guard<std::mutex> lock(journal_.mutex);
        journal_.events.clear();
    }
    ASSERT_EQ(QnInitialize(), kQnOk);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    EXPECT_EQ(QnWait(id), kQnOk);
    EXPECT_EQ(journal_.Count('T', id), 1);
}

// ---------------------------------------------------------------------------------------------
// Threads that cannot start

TEST_F(QnEngineLifecycleTest, NoExecutorThreadMeansNoEngine) {
    const int32_t executors =
        QnExecutorManager::AutomaticExecutorCount(QnExecutorManager::HostProcessorCount());
    QnThread::FailNextCreationsForTesting(executors);
    ASSERT_EQ(QnInitialize(), kQnErrThread);
    QnThread::FailNextCreationsForTesting(0);
    EXPECT_EQ(QnGetResourceManager(), nullptr);
    // Nothing hangs: a develop is refused and a wait returns at once.
    QnFakeImage image(64, 64);
    QnDevelopRequest r = Request(&image, kQnQualityRough);
    int id = -1;
    EXPECT_EQ(QnDevelop(&r, &id), kQnErrBadArgument);
    EXPECT_EQ(QnWait(0), kQnErrBadArgument);
    EXPECT_EQ(QnTerminate(), kQnOk);

    // Once threads can start again, so does the engine.
    ASSERT_EQ(QnInitialize(), kQnOk);
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    EXPECT_EQ(QnWait(id), kQnOk);
    EXPECT_EQ(journal_.Count('T', id), 1);
}

TEST_F(QnEngineLifecycleTest, NoDispatcherThreadMeansNoEngine) {
    const int32_t executors =
        QnExecutorManager::AutomaticExecutorCount(QnExecutorManager::HostProcessorCount());
    // Every executor and the dispatcher after them.
    QnThread::FailNextCreationsForTesting(executors + 1);
    EXPECT_EQ(QnInitialize(), kQnErrThread);
    QnThread::FailNextCreationsForTesting(0);
    EXPECT_EQ(QnGetResourceManager(), nullptr);
}

TEST_F(QnEngineLifecycleTest, AnExecutorThatCannotStartLeavesThePoolOneSmaller) {
    // All but one executor fail (none on a host that gets one executor: the
    // executor manager's own tests start a pool of a chosen size).
    const int32_t executors =
        QnExecutorManager::AutomaticExecutorCount(QnExecutorManager::HostProcessorCount());
    QnThread::FailNextCreationsForTesting(executors - 1);
    ASSERT_EQ(QnInitialize(), kQnOk);  // one executor is enough
    QnThread::FailNextCreationsForTesting(0);
    QnFakeImage image(2100, 1100);
    QnDevelopRequest r = Request(&image, kQnQualityFull);
    int id = -1;
    ASSERT_EQ(QnDevelop(&r, &id), kQnOk);
    EXPECT_EQ(QnWait(id), kQnOk);
    EXPECT_EQ(journal_.Count('T', id), 6);
}

// ---------------------------------------------------------------------------------------------
// The camera data table reloaded while images are opened

// A version-1 table with one record for the reference model whose first correction value
// is `first`.
std::vector<uint8_t> TableFor(int16_t first) {
    std::vector<uint8_t> out(48, 0);
    const char magic[] = "VEXOTAVA";
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(magic[i]);
    out[8] = 1;
    out[20] = 1;  // one record
    out[24] = static_cast<uint8_t>(fixture::kReferenceModelId);
    out[25] = static_cast<uint8_t>(fixture::kReferenceModelId >> 8);
    out[28] = static_cast<uint8_t>(first);
    out[29] = static_cast<uint8_t>(static_cast<uint16_t>(first) >> 8);
    return out;
}

class QnCameraTableReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tavrin-table-reload-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        for (int i = 0; i < 2; ++i) {
            paths_[i] = dir_ + (i == 0 ? "/a.tava" : "/b.tava");
            const std::vector<uint8_t> bytes = TableFor(static_cast<int16_t>(kFirst[i]));
            FILE* f = std::fopen(paths_[i].c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
    }
    void TearDown() override {
        QnTerminate();
        for (const std::string& p : paths_) std::remove(p.c_str());
        rmdir(dir_.c_str());
    }
    static constexpr int kFirst[2] = {5, 9};
    std::string dir_;
    std::string paths_[2];
};

TEST_F(QnCameraTableReloadTest, ASharedTableOutlivesAReload) {
    ASSERT_EQ(QnLoadCameraDataTable(paths_[0].c_str()), kQnOk);
    std::shared_ptr<const QnCameraDataTable> held = QnShareCameraDataTable();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(QnLoadCameraDataTable(paths_[1].c_str()), kQnOk);
    QnTerminate();  // frees the engine's own reference too
    ASSERT_NE(held->Find(fixture::kReferenceModelId), nullptr);
    EXPECT_EQ(held->Find(fixture::kReferenceModelId)->values[0], kFirst[0]);
    EXPECT_EQ(QnShareCameraDataTable(), nullptr);
}

// One thread opens a raw file again and again while another reloads the table between the
// two versions; every opened image carries one table's correction whole.
TEST_F(QnCameraTableReloadTest, ReloadWhileOpeningImages) {
    ASSERT_EQ(QnLoadCameraDataTable(paths_[0].c_str()), kQnOk);
    const std::vector<uint8_t> bytes = kpxtest::Build(kpxtest::SmallRecipe(32, 24)).bytes;
    constexpr int kOpens = 60;
    Arrivals opened;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, failed{0};
    std::thread reader([&] {
        for (int i = 0; i < kOpens; ++i) {
            kpxtest::MemoryFile file(bytes);
            IQnImage* image = nullptr;
            if (QnOpenImage(&image, file.Get(), kQnKindRaw) != kQnOk) {
                ++failed;
            } else {
                const Property* camera = static_cast<QnKPX*>(image)->GetCameraRecord();
                const int16_t c = camera != nullptr ? camera->colorMatrixCorrection[0] : -1;
                if (c != kFirst[0] && c != kFirst[1]) ++wrong;
            }
            delete image;
            opened.Arrive();
        }
        done = true;
    });
    opened.WaitFor(1);  // reloads start while the reader is at work
    int reloads = 0;
    while (!done.load()) {
        EXPECT_EQ(QnLoadCameraDataTable(paths_[++reloads % 2].c_str()), kQnOk);
    }
    reader.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reloads, 0);
}

}  // namespace
}  // namespace vexo_quenor
