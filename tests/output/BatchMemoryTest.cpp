// A long batch keeps its memory flat: each file's document, engine image and picture go before
// the next file's are made.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>
// The sanitizer runtime's count of heap bytes in use (its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define TAVRIN_SANITIZED_HEAP 1
#endif

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BfViewBatch.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace kpxtest {
namespace {

// Resident memory of this process in KiB (VmRSS of /proc/self/status), 0 when unknown.
long ResidentKiB() {
    // Memory the allocator holds free goes back first, so the figure counts what is in use.
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Heap bytes in use. A sanitizer keeps freed blocks in quarantine (ASan: up to 256 MiB), so
// there resident memory grows until the quarantine is full whatever the program does; its
// own count of the bytes in use is the figure that shows growth.
long HeapInUseKiB() {
#ifdef TAVRIN_SANITIZED_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

class BatchMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        BfCreateApplication(nullptr);
        std::string why;
        fixture::KpxFixture built;
        ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxRecipe(64, 48), built, &why)) << why;
        ASSERT_EQ(mkdir(dir_.File("in").c_str(), 0755), 0);
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in/IMG_%03d.KPX", i);
            sources_.push_back(dir_.File(name));
            ASSERT_TRUE(WriteAll(sources_.back(), built.bytes));
        }
    }
    void TearDown() override { BfDestroyApplication(); }

    // Converts the first `count` files to JPEG into the folder; the number written.
    int Run(int count, const std::string& folder) {
        bfBatchParameters job;
        for (int i = 0; i < count; ++i) {
            char title[16];
            std::snprintf(title, sizeof title, "OUT_%03d", i);
            job.files.push_back({sources_[static_cast<size_t>(i)].c_str(), title});
            job.values.push_back(1);
        }
        job.targetFolder = dir_.File(folder).c_str();
        job.output.SetType(BfExportParameters::kTypeJpeg);
        BfViewBatch::MakeTargetNames(&job);

        tavrin::fixture::RecordingObserver recorder;
        BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
        {
            BfViewBatch batch;
            EXPECT_EQ(batch.StartBatch(job), 0);
            BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(),
                false, true)));
            recorder.WaitForCode(bfNotificationBatchFinished);
            batch.WaitForBatch();
        }
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
        int written = 0;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/OUT_%03d.JPG", i);
            struct stat st = {};
            written += stat((dir_.File(folder) + name).c_str(), &st) == 0 && st.st_size > 0;
        }
        return written;
    }

    static constexpr int kFiles = 100;
    Engine engine_;
    TempDir dir_;
    std::vector<std::string> sources_;
};

TEST_F(BatchMemoryTest, HundredFilesKeepResidentMemoryFlat) {
    const long before = ResidentKiB();
    ASSERT_EQ(Run(10, "warm"), 10);  // the engine's tables, the writers' buffers, the threads
    const long warm = ResidentKiB();
    const long warmHeap = HeapInUseKiB();
    ASSERT_EQ(Run(kFiles, "out"), kFiles);
    const long end = ResidentKiB();
    const long endHeap = HeapInUseKiB();
    std::cout << "resident memory: " << before << " KiB before, " << warm << " KiB after warming up, "
              << end << " KiB after " << kFiles << " files; heap in use " << warmHeap << " KiB, then "
              << endHeap << " KiB\n";
    RecordProperty("rss_warm_kib", std::to_string(warm));
    RecordProperty("rss_end_kib", std::to_string(end));
    ASSERT_GT(warm, 0);
    // A file's picture, document and engine image are a few hundred KiB; kept for every file,
    // 100 files would add tens of MiB. Allocator bookkeeping stays well inside the margins.
    EXPECT_LT(endHeap - warmHeap, 4 * 1024) << "the heap grew with the number of files";
#ifndef TAVRIN_SANITIZED_HEAP
    EXPECT_LT(end - warm, 8 * 1024) << "resident memory grew with the number of files";
#endif
}

}  // namespace
}  // namespace kpxtest
