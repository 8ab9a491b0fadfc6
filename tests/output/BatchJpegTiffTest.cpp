#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BfBatchJpegTiff.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace kpxtest {
namespace {

TEST(BatchOutputRect, CutsToTheRecordedRatio)
{
    struct Case {
        long W, H, w, h;
        bool user;
        long left, top, right, bottom;
    } cases[] = {
        {6000, 4000, 1920, 1080, false, 0, 312, 6000, 3688},   // 16:9: 6000 x 3376 from row 312
        {6000, 4000, 1000, 1000, false, 1000, 0, 5000, 4000},  // 1:1, wide
        {3000, 4000, 1000, 1000, false, 0, 500, 3000, 3500},   // 1:1, tall
        {6000, 4000, 4000, 3000, false, 332, 0, 5668, 4000},   // 4:3: width 5336
        {6000, 4000, 1920, 1080, true, 0, 0, 6000, 4000},      // a user version is written whole
        {6000, 4000, 3000, 2000, false, 0, 0, 6000, 4000},     // 3:2 is not cut
        {6000, 4000, 1920, 0, false, 0, 0, 6000, 4000},        // no recorded height
    };
    for (const Case& c : cases) {
        const XpRectTemplate<long> r = BfBatchOutputRect(c.W, c.H, c.w, c.h, c.user);
        EXPECT_EQ(r.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(r.top, c.top) << c.w << "x" << c.h;
        EXPECT_EQ(r.right, c.right) << c.w << "x" << c.h;
        EXPECT_EQ(r.bottom, c.bottom) << c.w << "x" << c.h;
    }
}

TEST(BatchJpegQuality, TextsBecomeBoundedNumbers)
{
    struct Case {
        const char* text;
        long quality;
    } cases[] = {{"85", 85}, {"0", 70}, {"", 70}, {"high", 70}, {"150", 100}, {"-5", 70}, {"95", 95}};
    for (const Case& c : cases) EXPECT_EQ(BfBatchJpegQuality(c.text), c.quality) << c.text;
}

class BatchJpegTiffTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        BfCreateApplication(nullptr);
        BfGetNotificationManager()->AddObserver(&recorder_, bfNotificationTypeInternal);
        std::string why;
        ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxSpec(64, 48), fixture_, &why)) << why;
        source_ = dir_.File("IMG.KPX");
        ASSERT_TRUE(WriteAll(source_, fixture_.bytes));
    }
    void TearDown() override {
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder_);
        BfDestroyApplication();
    }
    Engine engine_;
    TempDir dir_;
    fixture::KpxFixture fixture_;
    std::string source_;
    tavrin::fixture::RecordingObserver recorder_;
};

TEST_P(BatchJpegTiffTest, WritesAReadableFile) {
    bfBatchParameters job;
    job.files.push_back({source_.c_str(), "A"});
    job.values.push_back(1);
    job.targetFolder = dir_.File("out").c_str();
    job.output.SetType(GetParam());
    BfViewBatch::MakeTargetNames(&job);
    BfViewBatch batch;
    ASSERT_EQ(batch.StartBatch(job), 0);
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(), false, true)));
    recorder_.WaitForCode(bfNotificationBatchFinished);
    batch.WaitForBatch();

    const bool jpeg = GetParam() == BfExportParameters::kTypeJpeg;
    const std::string out = dir_.File(jpeg ? "out/A.JPG" : "out/A.TIF");
    const std::vector<uint8_t> bytes = ReadAll(out);
    ASSERT_GT(bytes.size(), 4u) << out;
    if (jpeg) {
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        if (HaveTool("djpeg")) {
            int status = -1;
            RunTool("djpeg '" + out + "' > /dev/null 2>&1", &status);
            EXPECT_EQ(status, 0);
        }
    } else {
        EXPECT_EQ(bytes[0], 'I');
        if (HaveTool("tiffinfo")) {
            int status = -1;
            RunTool("tiffinfo '" + out + "' > /dev/null 2>&1", &status);
            EXPECT_EQ(status, 0);
        }
    }
    int status = -1;
    const std::string log = batch.GetLogPath().GetBuffer();
    EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log + "'", &status), "OK," + source_ + "," + out + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Types, BatchJpegTiffTest,
                         ::testing::Values(BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff));

}  // namespace
}  // namespace kpxtest
