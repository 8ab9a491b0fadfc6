// Batch conversion to KPX through the engine and the KPX writer: names, log, notifications, stop.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BfViewBatch.h"
#include "output/kpx/KWDecoder.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OneShotGate.h"

namespace kpxtest {
namespace {

using tavrin::fixture::RecordingObserver;

class CountingStatistics : public IBfBatchStatistics {
public:
    void CountViewOutput(int32_t n) override { total += n; }
    void CountViewOutputJpeg(int32_t n) override { jpeg += n; }
    void CountViewOutputTiff(int32_t n) override { tiff += n; }
    std::atomic<int> total{0}, jpeg{0}, tiff{0};
};

class BatchConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        KPXWriter::KWInstallKPXWriter();
        BfCreateApplication(nullptr);
        BfGetNotificationManager()->AddObserver(&recorder_, bfNotificationTypeInternal);
        BfSetBatchStatistics(&statistics_);
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
        recipe.versions.resize(2);
        recipe.versions[1].exposure = 30;
        recipe.currentVersion = 1;
        std::string why;
        ASSERT_TRUE(fixture::BuildKpxFixture(recipe, fixture_, &why)) << why;
        ASSERT_EQ(mkdir(dir_.File("in").c_str(), 0755), 0);
        for (int i = 1; i <= 3; ++i) {
            sources_.push_back(dir_.File("in/IMG_000" + std::to_string(i) + ".KPX"));
            ASSERT_TRUE(WriteAll(sources_.back(), fixture_.bytes));
        }
    }
    void TearDown() override {
        BfSetBatchStatistics(nullptr);
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder_);
        BfDestroyApplication();
    }
    bfBatchParameters Job(const char* title) const {
        bfBatchParameters job;
        for (const std::string& s : sources_) {
            job.files.push_back({s.c_str(), title});
            job.values.push_back(1);
        }
        job.targetFolder = dir_.File("out").c_str();
        job.output.SetType(BfExportParameters::kTypeRaw);
        return job;
    }
    static void SignalReady() {
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(), false,
            true)));
    }
    std::string DecodedLog(const std::string& path) {
        int status = -1;
        std::string text = RunTool("iconv -f UTF-16 -t UTF-8 '" + path + "'", &status);
        EXPECT_EQ(status, 0);
        return text;
    }

    Engine engine_;
    TempDir dir_;
    fixture::KpxFixture fixture_;
    std::vector<std::string> sources_;
    RecordingObserver recorder_;
    CountingStatistics statistics_;
};

TEST_F(BatchConversionTest, KpxOutputNamesLogAndNotifications) {
    bfBatchParameters job = Job("A");
    job.useGivenParameters = true;
    {
        OpenedKpx source(sources_[0]);
        ASSERT_NE(source.Image(), nullptr);
        job.parameters = *source.Image()->GetVersion(0);
    }
    job.parameters.Exposure = 70;
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    BfViewBatch batch;
    ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
    ASSERT_EQ(job.targetNames.size(), 3u);
    ASSERT_EQ(batch.StartBatch(job), 0);
    SignalReady();
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();

    const std::vector<std::string> names = {"A.KPX", "A(1).KPX", "A(2).KPX"};
    for (const std::string& name : names) {
        OpenedKpx saved(dir_.File("out/" + name));
        ASSERT_NE(saved.Image(), nullptr) << name;
        EXPECT_EQ(saved.Image()->GetVersionCount(), 3) << name;
        EXPECT_EQ(saved.Image()->GetCurrentVersion(), 2) << name;
        EXPECT_EQ(saved.Image()->GetVersion(2)->Exposure, 70) << name;
    }
    for (const std::string& s : sources_) EXPECT_TRUE(ReadAll(s) == fixture_.bytes) << "source changed";

    const std::string log = batch.GetLogPath().GetBuffer();
    const std::vector<uint8_t> bytes = ReadAll(log);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    std::string expected;
    for (size_t i = 0; i < 3; ++i) expected += "OK," + sources_[i] + "," + dir_.File("out/" + names[i]) + "\r\n";
    EXPECT_EQ(DecodedLog(log), expected);

    int starts = 0, ends = 0;
    for (int32_t code : recorder_.Codes()) {
        starts += code == bfNotificationOperationStarts;
        ends += code == bfNotificationOperationFinishedFile;
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(statistics_.total.load(), 3);
    EXPECT_EQ(statistics_.jpeg.load(), 0);
}

// A read-only file in a target's place stays as it is, whatever the output type, and the run
// says so.
TEST_F(BatchConversionTest, ReadOnlyTargetsAreLeftForEveryOutputType) {
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    struct Case {
        int32_t type;
        const char* name;
    } cases[] = {{BfExportParameters::kTypeRaw, "R.KPX"},
                 {BfExportParameters::kTypeJpeg, "R.JPG"},
                 {BfExportParameters::kTypeTiff, "R.TIF"}};
    for (const Case& c : cases) {
        const std::string target = dir_.File("out/") + c.name;
        ASSERT_TRUE(WriteAll(target, {'t', 'h', 'e', 'i', 'r', 's'}));
        ASSERT_EQ(chmod(target.c_str(), 0444), 0);
        bfBatchParameters job = Job("R");
        job.files.resize(1);
        job.values.resize(1);
        job.output.SetType(c.type);
        job.output.SetBitCount(8);
        RecordingObserver finished;
        BfGetNotificationManager()->AddObserver(&finished, bfNotificationTypeInternal);
        BfViewBatch batch;
        ASSERT_EQ(batch.StartBatch(job), 0);
        SignalReady();
        finished.WaitForCode(bfNotificationBatchFinished);
        batch.WaitForBatch();
        BfGetNotificationManager()->RemoveObserverFromAll(&finished);
        EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'})) << c.name;
        EXPECT_EQ(DecodedLog(batch.GetLogPath().GetBuffer()), "E003," + sources_[0] + "," + target + "\r\n")
            << c.name;
    }
}

TEST_F(BatchConversionTest, WithoutGivenParametersTheSourceVersionsAreKept) {
    bfBatchParameters job = Job("B");
    job.files.resize(1);
    job.values.resize(1);
    BfViewBatch batch;
    ASSERT_EQ(batch.StartBatch(job), 0);
    SignalReady();
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();
    OpenedKpx saved(dir_.File("out/B.KPX"));
    ASSERT_NE(saved.Image(), nullptr);
    EXPECT_EQ(saved.Image()->GetVersionCount(), 2);
    EXPECT_EQ(saved.Image()->GetCurrentVersion(), 1);
}

// The first progress report of a save comes with the user's Stop, as the dialog's button would send it.
class StoppingBatch : public BfViewBatch {
public:
    // No delivery may reach this class while it goes.
    ~StoppingBatch() override {
        WaitForBatch();
        UnregisterObserver();
    }
    bool OnSaveProgress(double fraction) override {
        if (!asked.exchange(true)) {
            OnNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested, XpSharedPtr<BfObject>(), false,
                true)));
        }
        return BfViewBatch::OnSaveProgress(fraction);
    }
    std::atomic<bool> asked{false};
};

TEST_F(BatchConversionTest, StopDuringSaveLeavesTargetAndNoTemporary) {
    bfBatchParameters job = Job("C");
    job.files.resize(1);
    job.values.resize(1);
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    ASSERT_TRUE(WriteAll(dir_.File("out/C.KPX"), {'o', 'l', 'd'}));

    StoppingBatch batch;
    ASSERT_EQ(batch.StartBatch(job), 0);
    SignalReady();
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();

    EXPECT_TRUE(batch.asked.load());
    EXPECT_EQ(ReadAll(dir_.File("out/C.KPX")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    const std::string log = batch.GetLogPath().GetBuffer();
    EXPECT_EQ(DecodedLog(log), "E003," + sources_[0] + "," + dir_.File("out/C.KPX") + "\r\n");
    const std::string logName = log.substr(log.rfind('/') + 1);
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("out") + "'"), "C.KPX\n" + logName + "\n");
}

// A free target name is taken when the check finds it (the file is made, empty), so that
// another batch or program cannot take it before the batch writes there; a name whose file is
// never written (a failed conversion, a stop, a check given up) leaves no empty file behind.
TEST_F(BatchConversionTest, FreeNamesAreTakenAtTheCheckAndGivenBackWhenNotWritten) {
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    const auto outFolder = [this] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File("out")))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::vector<std::string> names = {"A.KPX", "A(1).KPX", "A(2).KPX"};

    // Given up at the last name (it exists, and nobody answers the question): nothing kept.
    ASSERT_TRUE(WriteAll(dir_.File("out/A(2).KPX"), {1}));
    {
        BfViewBatch batch;
        bfBatchParameters job = Job("A");
        EXPECT_EQ(batch.CheckBatchFiles(&job), 0x8000);
        EXPECT_EQ(outFolder(), std::set<std::string>{"A(2).KPX"});
    }
    ASSERT_EQ(unlink(dir_.File("out/A(2).KPX").c_str()), 0);

    // The second source cannot be converted.
    ASSERT_TRUE(WriteAll(sources_[1], {'n', 'o', ' ', 'K', 'P', 'X'}));
    BfViewBatch batch;
    bfBatchParameters job = Job("A");
    ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
    for (const std::string& name : names) {
        struct stat st = {};
        ASSERT_EQ(stat(dir_.File("out/" + name).c_str(), &st), 0) << name << " is not taken";
        EXPECT_EQ(st.st_size, 0) << name;
    }
    {
        BfViewBatch other;
        bfBatchParameters same = Job("A");
        EXPECT_EQ(other.CheckBatchFiles(&same), 0x8000) << "another batch took a reserved name";
    }
    ASSERT_EQ(batch.StartBatch(job), 0);
    SignalReady();
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();
    for (const std::string& name : {names[0], names[2]}) {
        OpenedKpx saved(dir_.File("out/" + name));
        EXPECT_NE(saved.Image(), nullptr) << name;
    }
    const std::string log = batch.GetLogPath().GetBuffer();
    EXPECT_EQ(outFolder(),
              (std::set<std::string>{"A.KPX", "A(2).KPX", log.substr(log.rfind('/') + 1)}));
}

// Stopped during the first save: no name of the run stays taken.
TEST_F(BatchConversionTest, AStoppedBatchGivesBackTheNamesItReserved) {
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    StoppingBatch batch;
    bfBatchParameters job = Job("S");
    ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
    ASSERT_EQ(job.targetNames.size(), 3u);
    ASSERT_TRUE(std::filesystem::exists(dir_.File("out/S(2).KPX")));
    ASSERT_EQ(batch.StartBatch(job), 0);
    SignalReady();
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();
    EXPECT_TRUE(batch.asked.load());
    const std::string log = batch.GetLogPath().GetBuffer();
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("out") + "'"), log.substr(log.rfind('/') + 1) + "\n");
}

// Stopped before it reached a file: no log is left behind (an empty one
// would only say that nothing happened).
TEST_F(BatchConversionTest, AStopBeforeTheFirstFileLeavesNoLog) {
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    BfViewBatch batch;
    bfBatchParameters job = Job("N");
    ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
    ASSERT_EQ(batch.StartBatch(job), 0);
    // The user's Stop, as the progress dialog sends it, before the run begins.
    batch.OnNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested, XpSharedPtr<BfObject>(), false, true)));
    SignalReady();
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();
    EXPECT_FALSE(batch.GetLogPath().IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(batch.GetLogPath().GetBuffer()));
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("out") + "'"), "");
}

// A batch whose progress display needs the main thread, as a window's does:
// its first report queues a main-thread call and waits for it.
class MainThreadProgressBatch : public BfViewBatch {
public:
    MainThreadProgressBatch(OneShotGate* entered, std::atomic<bool>* gaveUp) : entered_(entered), gaveUp_(gaveUp) {}
    // The batch and the deliveries call this class until it ends: it waits as the base does.
    ~MainThreadProgressBatch() override {
        WaitForBatch();
        UnregisterObserver();
    }
    bool OnSaveProgress(double fraction) override {
        if (!asked_.exchange(true)) {
            auto ran = std::make_shared<OneShotGate>();
            BfPostMainThreadCall([ran] { ran->Open(); });
            entered_->Open();
            // Bounded only so that a main thread that never runs the call
            // fails the test instead of hanging it.
            if (!ran->WaitFor(std::chrono::seconds(60))) *gaveUp_ = true;
        }
        return BfViewBatch::OnSaveProgress(fraction);
    }

private:
    OneShotGate* entered_;
    std::atomic<bool>* gaveUp_;
    std::atomic<bool> asked_{false};
};

TEST_F(BatchConversionTest, DroppingTheViewOnTheMainThreadLetsTheBatchFinish) {
    bfBatchParameters job = Job("D");
    job.files.resize(1);
    job.values.resize(1);
    OneShotGate entered;
    std::atomic<bool> gaveUp{false};
    auto batch = std::make_unique<MainThreadProgressBatch>(&entered, &gaveUp);
    ASSERT_EQ(batch->StartBatch(job), 0);
    SignalReady();
    entered.Wait();
    batch.reset();  // waits for the batch here, on the main thread
    EXPECT_FALSE(gaveUp.load());
    OpenedKpx saved(dir_.File("out/D.KPX"));
    EXPECT_NE(saved.Image(), nullptr);
}

TEST_F(BatchConversionTest, ChecksTrimDropAndRefuse) {
    ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    BfViewBatch batch;

    bfBatchParameters job = Job("A");
    job.files[1].target = "  a";
    job.files.push_back({dir_.File("in/photo.JPG").c_str(), "A"});
    job.values.push_back(1);
    ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
    ASSERT_EQ(job.files.size(), 3u);
    EXPECT_EQ(job.values.size(), 3u);
    EXPECT_STREQ(job.files[1].target.GetBuffer(), "a");
    EXPECT_STREQ(job.targetNames[0].GetBuffer(), "A.KPX");
    EXPECT_STREQ(job.targetNames[1].GetBuffer(), "a(1).KPX");
    EXPECT_STREQ(job.targetNames[2].GetBuffer(), "A(2).KPX");

    bfBatchParameters slash = Job("x/y");
    EXPECT_EQ(batch.CheckBatchFiles(&slash), 0x8000);

    bfBatchParameters noFolder = Job("A");
    noFolder.targetFolder = "";
    EXPECT_EQ(batch.CheckBatchFiles(&noFolder), 0x8000);

    // An existing target asks; with nobody to answer the question counts as Cancel.
    ASSERT_TRUE(WriteAll(dir_.File("out/A.KPX"), {1}));
    bfBatchParameters existing = Job("A");
    EXPECT_EQ(batch.CheckBatchFiles(&existing), 0x8000);
    EXPECT_EQ(ReadAll(dir_.File("out/A.KPX")), std::vector<uint8_t>{1});
}

// Batch views made and dropped while notifications are being delivered: no
// delivery may reach a view (here a subclass of it) before it is built or
// after it began to go. ThreadSanitizer reports such a call as a race on the
// view's virtual table.
TEST(BatchViewLifecycleTest, ViewsComeAndGoWhileNotificationsAreDelivered) {
    // Counts, not times: the poster starts once the first view exists and
    // goes on until both have happened, however the threads are scheduled.
    constexpr int kNotifications = 300;
    constexpr int kViewsGone = 100;
    BfCreateApplication(nullptr);
    RecordingObserver last;  // registered first: called after every view
    BfGetNotificationManager()->AddObserver(&last, bfNotificationTypeInternal);
    OneShotGate firstView;
    std::atomic<int> viewsGone{0};
    std::atomic<bool> done{false};
    int posted = 0;
    std::thread poster([&] {
        firstView.Wait();
        while (posted < kNotifications || viewsGone.load() < kViewsGone) {
            BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                XpSharedPtr<BfDocumentObject>(), 20002, XpSharedPtr<BfObject>(), false, true)));
            last.WaitForCount(++posted);
        }
        done = true;
    });
    while (!done.load()) {
        {
            StoppingBatch batch;
            firstView.Open();  // this view is still there when the first notification goes out
        }
        ++viewsGone;
    }
    poster.join();
    EXPECT_GE(viewsGone.load(), kViewsGone);
    EXPECT_GE(posted, kNotifications);
    EXPECT_EQ(last.Count(), posted);
    BfGetNotificationManager()->RemoveObserverFromAll(&last);
    BfDestroyApplication();
}

}  // namespace
}  // namespace kpxtest
