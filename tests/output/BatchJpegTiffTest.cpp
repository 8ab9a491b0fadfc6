#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "document/document/BfDocument.h"
#include "document/document/BfWholeImageRender.h"
#include "document/pixmap/BfPixmap.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "output/batch/BfBatchJpegTiff.h"
#include "output/kpx/KWDecoder.h"
#include "framework/app/BfPromptAnswer.h"
#include "tests/output/FailingMoves.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OtherProgramSave.h"
#include "tests/support/ReadOnlyPath.h"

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
        ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxRecipe(64, 48), fixture_, &why)) << why;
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

namespace kpxtest {
namespace {

std::string Exif(const std::string& path, const std::string& tag) {
    std::string value = RunTool("exiftool -s -s -s -n -" + tag + " '" + path + "'");
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// The lines of a batch's log in its dialog, as they arrive.
class DialogLog {
public:
    DialogLog() {
        recorder_.SetHook([this](const XpSharedPtr<BfNotification>& notification) {
            if (notification->GetCode() != bfNotificationProgressLogLine) return;
            if (auto* text = dynamic_cast<BfThumbnailNotificationObject*>(notification->GetData().get())) {
                std::lock_guard<std::mutex> lock(lock_);
                lines_.emplace_back(text->GetText().GetBuffer());
            }
        });
        BfGetNotificationManager()->AddObserver(&recorder_, bfNotificationTypeInternal);
    }
    ~DialogLog() { BfGetNotificationManager()->RemoveObserverFromAll(&recorder_); }
    void WaitForTheEnd() const { recorder_.WaitForCode(bfNotificationBatchFinished); }
    bool Has(const XpStringT<char>& line) const {
        std::lock_guard<std::mutex> lock(lock_);
        return std::find(lines_.begin(), lines_.end(), std::string(line.GetBuffer())) != lines_.end();
    }

private:
    tavrin::fixture::RecordingObserver recorder_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class BatchOutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        KPXWriter::KWInstallKPXWriter();
        BfCreateApplication(nullptr);
        ASSERT_EQ(mkdir(dir_.File("out").c_str(), 0755), 0);
    }
    void TearDown() override { BfDestroyApplication(); }
    std::string Source(const fixture::KpxFixtureRecipe& recipe, const std::string& name) {
        fixture::KpxFixture built;
        std::string why;
        EXPECT_TRUE(fixture::BuildKpxFixture(recipe, built, &why)) << why;
        const std::string path = dir_.File(name);
        EXPECT_TRUE(WriteAll(path, built.bytes));
        return path;
    }
    bfBatchParameters Job(const std::string& source, int32_t type) const {
        bfBatchParameters job;
        job.files.push_back({source.c_str(), "A"});
        job.values.push_back(1);
        job.targetFolder = dir_.File("out").c_str();
        job.output.SetType(type);
        BfViewBatch::MakeTargetNames(&job);
        return job;
    }
    // Runs the job to its end; the log's text.
    std::string Run(const bfBatchParameters& job) {
        tavrin::fixture::RecordingObserver recorder;
        BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
        BfViewBatch batch;
        EXPECT_EQ(batch.StartBatch(job), 0);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(), false,
            true)));
        recorder.WaitForCode(bfNotificationBatchFinished);
        batch.WaitForBatch();
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
        log_ = batch.GetLogPath().GetBuffer();
        return RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'");
    }
    // Starts the batch the check let through and waits for its end, keeping its log's path.
    void RunChecked(BfViewBatch& batch, const bfBatchParameters& job, const DialogLog& lines) {
        ASSERT_EQ(batch.StartBatch(job), 0);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(), false,
            true)));
        lines.WaitForTheEnd();
        batch.WaitForBatch();
        log_ = batch.GetLogPath().GetBuffer();
    }
    std::string OutListing() const { return RunTool("ls -A '" + dir_.File("out") + "'"); }
    std::string LogName() const { return log_.substr(log_.rfind('/') + 1); }

    Engine engine_;
    TempDir dir_;
    std::string log_;
};

// A camera that recorded a 16:9 frame (192 x 108 in the maker note) over a 3:2 sensor, held a
// quarter turn: the picture is cut to 16:9 across the sensor's width, centred, and keeps the
// source's orientation tag rather than being turned.
TEST_F(BatchOutputFileTest, WideFrameIsCutAndTheOrientationTagKept) {
    if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(96, 64);
    recipe.previewWidth = 192;
    recipe.previewHeight = 108;
    recipe.orientation = 1;
    const std::string source = Source(recipe, "IMG.KPX");
    {
        OpenedKpx opened(source);
        ASSERT_NE(opened.Image(), nullptr);
        ASSERT_EQ(opened.Image()->GetPreviewWidth(), 192);
        ASSERT_EQ(opened.Image()->GetPreviewHeight(), 108);
    }
    for (int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff}) {
        const bool jpeg = type == BfExportParameters::kTypeJpeg;
        const std::string out = dir_.File(jpeg ? "out/A.JPG" : "out/A.TIF");
        EXPECT_EQ(Run(Job(source, type)), "OK," + source + "," + out + "\r\n");
        // 108 x 96 / 192 = 54, + 4, down to a multiple of 8: 56 rows of 64, from row 4.
        EXPECT_EQ(Exif(out, "ImageWidth"), "96") << out;
        EXPECT_EQ(Exif(out, "ImageHeight"), "56") << out;
        EXPECT_EQ(Exif(out, "Orientation"), "8") << out << ": a quarter turn anticlockwise";
    }
}

// A batch TIFF is written from each tile's rows as the engine finishes them: it holds, row for
// row, the picture a whole-image render of the file gives, cut to the camera's recorded frame
// (here 4:3 on a wide sensor, the cut's edges inside the render's tiles), at 8 and 16 bits.
TEST_F(BatchOutputFileTest, TiffRowsHoldTheRenderedPicture) {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(2200, 240);
    recipe.previewWidth = 160;
    recipe.previewHeight = 120;
    const std::string source = Source(recipe, "IMG.KPX");
    for (const int32_t bits : {16, 8}) {
        SCOPED_TRACE(bits);
        bfBatchParameters job = Job(source, BfExportParameters::kTypeTiff);
        job.output.SetBitCount(bits);
        job.output.SetColorSpace(bits == 16 ? bfColorSpaceAdobeRGB : bfColorSpaceSRGB);
        const std::string out = dir_.File("out/A.TIF");
        ASSERT_EQ(Run(job), "OK," + source + "," + out + "\r\n");

        OpenedKpx kpx(source);
        IQnImage* image = kpx.Image();
        ASSERT_NE(image, nullptr);
        QnUserParameter settings = *image->GetVersion(image->GetCurrentVersion());
        const int32_t format = bits == 16 ? bfPixmapTypeRGB16 : bfPixmapTypeRGB8;
        const XpSharedPtr<XpPixmapBase> rendered = BfDocument::RenderWithParameters(
            XpSharedPtr<BfDocument>(), image, format, job.output.GetColorSpace(), &settings, 0);
        ASSERT_TRUE(rendered);
        const XpRectTemplate<long> cut = BfViewBatchFileStrategyJpegTiff::GetOutputRect(*rendered, *image);
        // 160 x 240 / 120 = 320 columns, centred.
        ASSERT_EQ(cut, XpRectTemplate<long>(940, 0, 1260, 240));
        const size_t pixel = bits == 16 ? 6 : 3;
        std::vector<uint8_t> expected;
        for (long y = cut.top; y < cut.bottom; ++y) {
            const uint8_t* row = rendered->GetData() + (size_t(y) * size_t(rendered->GetWidth()) + size_t(cut.left)) * pixel;
            expected.insert(expected.end(), row, row + size_t(cut.Width()) * pixel);
        }
        // The pixel rows end the file (16-bit samples little-endian, as this machine holds them).
        const std::vector<uint8_t> file = ReadAll(out);
        ASSERT_GT(file.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.end() - std::ptrdiff_t(expected.size())));
        std::remove(out.c_str());
        std::remove(log_.c_str());
    }
}

// Batch JPEG and TIFF of a KPX: exiftool finds nothing to warn about (no maker-note entry that
// points past the EXIF data, no tag newer than the ExifVersion written).
TEST_F(BatchOutputFileTest, OutputsOfAKpxValidate) {
    if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const std::string source = Source(fixture::ReferenceKpxRecipe(96, 64), "IMG.KPX");
    for (int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff}) {
        const bool jpeg = type == BfExportParameters::kTypeJpeg;
        const std::string out = dir_.File(jpeg ? "out/A.JPG" : "out/A.TIF");
        EXPECT_EQ(Run(Job(source, type)), "OK," + source + "," + out + "\r\n");
        EXPECT_EQ(RunTool("exiftool -s3 -validate -warning -a '" + out + "'"), "OK\n") << out;
        EXPECT_EQ(Exif(out, "ExifVersion"), "0221") << out;
        for (const char* newer : {"LensInfo", "LensModel", "SensitivityType", "RecommendedExposureIndex"})
            EXPECT_EQ(Exif(out, newer), "") << out << ": " << newer;
    }
}

// The disk refuses to move finished files onto their targets: every output type fails the file,
// the target's old content stays, no temporary file remains, and the source is never touched.
TEST_F(BatchOutputFileTest, FailedMovesLoseNothing) {
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    const std::vector<uint8_t> original = ReadAll(source);
    struct Case {
        int32_t type;
        const char* name;
    } cases[] = {{BfExportParameters::kTypeJpeg, "A.JPG"},
                 {BfExportParameters::kTypeTiff, "A.TIF"},
                 {BfExportParameters::kTypeRaw, "A.KPX"}};
    for (const Case& c : cases) {
        const std::string target = dir_.File(std::string("out/") + c.name);
        ASSERT_TRUE(WriteAll(target, {'o', 'l', 'd'}));
        std::string log;
        {
            FailingMovesOnto failing(target);
            log = Run(Job(source, c.type));
            EXPECT_GE(failing.Refused(), 1) << c.name;
        }
        EXPECT_EQ(log, "E003," + source + "," + target + "\r\n") << c.name;
        EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'})) << c.name;
        EXPECT_EQ(OutListing(), std::string(c.name) + "\n" + LogName() + "\n") << c.name;
        EXPECT_TRUE(ReadAll(source) == original) << c.name;
        std::remove(target.c_str());
        std::remove(log_.c_str());
    }
}

const char* Extension(int32_t type) {
    return type == BfExportParameters::kTypeJpeg ? ".JPG" : type == BfExportParameters::kTypeTiff ? ".TIF" : ".KPX";
}

// Whether the file at path is a whole output of its type.
bool IsOutput(const std::string& path, int32_t type) {
    if (type == BfExportParameters::kTypeRaw) {
        OpenedKpx opened(path);
        return opened.Image() != nullptr;
    }
    const std::vector<uint8_t> bytes = ReadAll(path);
    return bytes.size() > 4 && (type == BfExportParameters::kTypeJpeg ? bytes[0] == 0xFF && bytes[1] == 0xD8
                                                                       : bytes[0] == 'I' && bytes[1] == 'I');
}

// Another program's save of the file at g_savedAt, done once in the instant before a replacement
// puts its file there.
std::mutex g_instantLock;
std::string g_savedAt;
std::function<void()> g_save;
void SaveInTheInstant(const char* target) {
    std::function<void()> save;
    {
        std::lock_guard<std::mutex> lock(g_instantLock);
        if (g_savedAt != target) return;
        save = std::exchange(g_save, nullptr);
    }
    if (save) save();
}

// While the batch runs, another program saves its own picture under the name the batch took for
// its first output (the empty file the check made there), writing into that file or renaming its
// picture over it: before the batch reaches the file, or in the very instant the output is put in
// its place (the output trades places with the empty file, which is looked at once more), for
// every output type. That picture stays byte for byte; the dialog's log names the file and why it
// was not converted, the batch log marks it with the state of a file another program changed
// (E00A); the second file is converted.
TEST_F(BatchOutputFileTest, APictureAnotherProgramSavesUnderAReservedNameStays) {
    using tavrin::fixture::OtherSave;
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    struct Case {
        int32_t type;
        OtherSave how;
        bool inTheInstant;
    };
    std::vector<Case> cases;
    for (const int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff, BfExportParameters::kTypeRaw})
        for (const OtherSave how : {OtherSave::kInPlace, OtherSave::kRenameOver}) cases.push_back({type, how, false});
    // The instant itself is the same for every output: one shape each (both are the
    // replacement's own test).
    cases.push_back({BfExportParameters::kTypeJpeg, OtherSave::kRenameOver, true});
    cases.push_back({BfExportParameters::kTypeTiff, OtherSave::kInPlace, true});
    cases.push_back({BfExportParameters::kTypeRaw, OtherSave::kInPlace, true});
    XpReplacementFileTesting::SetBeforePutInPlace(&SaveInTheInstant);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Extension(c.type)) + ", " + tavrin::fixture::OtherSaveName(c.how) +
                     (c.inTheInstant ? ", in the instant of the rename" : ", before the batch reaches it"));
        bfBatchParameters job = Job(source, c.type);
        job.files.push_back({source.c_str(), "B"});
        job.values.push_back(1);
        const std::string taken = dir_.File(std::string("out/A") + Extension(c.type));
        const std::string converted = dir_.File(std::string("out/B") + Extension(c.type));
        DialogLog lines;
        {
            BfViewBatch batch;
            ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
            ASSERT_EQ(ReadAll(taken).size(), 0u) << "the name is reserved by an empty file";
            const auto save = [&] {
                tavrin::fixture::SaveAsAnotherProgram(taken, std::string(theirs.begin(), theirs.end()), c.how);
            };
            if (c.inTheInstant) {
                std::lock_guard<std::mutex> lock(g_instantLock);
                g_savedAt = taken;
                g_save = save;
            } else {
                save();
            }
            RunChecked(batch, job, lines);
        }
        {
            std::lock_guard<std::mutex> lock(g_instantLock);
            EXPECT_FALSE(g_save) << "the other program's save came";
            g_savedAt.clear();
            g_save = nullptr;
        }
        EXPECT_EQ(ReadAll(taken), theirs) << "the other program's picture was lost";
        EXPECT_TRUE(IsOutput(converted, c.type));
        EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/TargetChanged", XpGetFileName(taken.c_str()))));
        EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/SkipProcessing", XpGetFileName(source.c_str()))));
        EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'"),
                  "E00A," + source + "," + taken + "\r\nOK," + source + "," + converted + "\r\n");
        EXPECT_EQ(OutListing(), "A" + std::string(Extension(c.type)) + "\nB" + Extension(c.type) + "\n" + LogName() +
                                    "\n");
        std::remove(taken.c_str());
        std::remove(converted.c_str());
        std::remove(log_.c_str());
    }
    XpReplacementFileTesting::SetBeforePutInPlace(nullptr);
}

// The user agrees to replace a picture that stands under an output's name ("Yes", or "Yes to
// All" at the first of two); while the batch runs, before it reaches that file, another program
// saves a new version of it (in place, with or without its size and date kept, or renamed over
// it). That version stays and the log names it and says why, as for a reserved name; a picture
// nobody touched after the question is replaced by the output.
TEST_F(BatchOutputFileTest, APictureAnotherProgramSavesUnderANameTheUserAgreedToReplaceStays) {
    using tavrin::fixture::OtherSave;
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    const std::string mine = "the user's old picture";
    const std::string theirs = "their new picture";
    struct Case {
        int32_t type;
        OtherSave how;
        bool saved;
        int32_t answer;
    };
    std::vector<Case> cases;
    for (const int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff, BfExportParameters::kTypeRaw}) {
        cases.push_back({type, OtherSave::kInPlace, true, bfPromptYes});
        cases.push_back({type, OtherSave::kRenameOver, true, bfPromptYesToAll});
        cases.push_back({type, OtherSave::kRenameOver, false, bfPromptYes});
    }
    cases.push_back({BfExportParameters::kTypeTiff, OtherSave::kInPlaceDateKept, true, bfPromptYes});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Extension(c.type)) + ", " + (c.saved ? tavrin::fixture::OtherSaveName(c.how) : "untouched") +
                     (c.answer == bfPromptYesToAll ? ", Yes to All" : ", Yes"));
        bfBatchParameters job = Job(source, c.type);
        job.files.push_back({source.c_str(), "B"});
        job.values.push_back(1);
        BfViewBatch::MakeTargetNames(&job);
        const std::string agreed = dir_.File(std::string("out/A") + Extension(c.type));
        const std::string other = dir_.File(std::string("out/B") + Extension(c.type));
        ASSERT_TRUE(WriteAll(agreed, std::vector<uint8_t>(mine.begin(), mine.end())));
        ASSERT_TRUE(WriteAll(other, std::vector<uint8_t>(mine.begin(), mine.end())));
        BfScriptedAnswerer answerer;
        answerer.Plug(BfGetApplication());
        answerer.Script(c.answer);
        answerer.Script(bfPromptYes);
        DialogLog lines;
        {
            BfViewBatch batch;
            ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
            ASSERT_EQ(answerer.GetShown().size(), c.answer == bfPromptYesToAll ? 1u : 2u);
            EXPECT_EQ(answerer.GetShown()[0].message,
                      BfFormatMessage("Messages/Batch/OverWrite", XpGetFileName(agreed.c_str())));
            if (c.saved) tavrin::fixture::SaveAsAnotherProgram(agreed, theirs, c.how);
            RunChecked(batch, job, lines);
        }
        answerer.Unplug();
        EXPECT_TRUE(IsOutput(other, c.type)) << "the file nobody touched is replaced";
        if (!c.saved) {
            EXPECT_TRUE(IsOutput(agreed, c.type));
            EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'"),
                      "OK," + source + "," + agreed + "\r\nOK," + source + "," + other + "\r\n");
        } else {
            // (Kept to the old size, with the old date, by the save that keeps them.)
            const std::vector<uint8_t> read = ReadAll(agreed);
            const std::string left(read.begin(), read.end());
            EXPECT_EQ(left.rfind(theirs, 0), 0u) << "the other program's picture was lost: " << left;
            if (c.how != OtherSave::kInPlaceDateKept) {
                EXPECT_EQ(left, theirs);
            }
            EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/TargetChanged", XpGetFileName(agreed.c_str()))));
            EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/SkipProcessing", XpGetFileName(source.c_str()))));
            EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'"),
                      "E00A," + source + "," + agreed + "\r\nOK," + source + "," + other + "\r\n");
        }
        EXPECT_EQ(OutListing(), "A" + std::string(Extension(c.type)) + "\nB" + Extension(c.type) + "\n" + LogName() + "\n");
        std::remove(agreed.c_str());
        std::remove(other.c_str());
        std::remove(log_.c_str());
    }
}

// A name the batch took (the empty file it reserved) or a picture the user agreed to replace,
// which a file manager removed or renamed away before the batch reached it: the name is free,
// so the picture is converted into it, and a file renamed away stays where it was put, as it was.
TEST_F(BatchOutputFileTest, ANameWhoseFileAnotherProgramRemovedIsConvertedInto) {
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    const std::string mine = "the user's old picture";
    for (const int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff, BfExportParameters::kTypeRaw}) {
        for (const bool reserved : {true, false}) {
            for (const bool renamed : {false, true}) {
                SCOPED_TRACE(std::string(Extension(type)) + (reserved ? ", reserved" : ", agreed to replace") +
                             (renamed ? ", renamed away" : ", removed"));
                bfBatchParameters job = Job(source, type);
                const std::string name = dir_.File(std::string("out/A") + Extension(type));
                const std::string away = dir_.File(std::string("out/A-away") + Extension(type));
                if (!reserved) {
                    ASSERT_TRUE(WriteAll(name, std::vector<uint8_t>(mine.begin(), mine.end())));
                }
                BfScriptedAnswerer answerer;
                answerer.Plug(BfGetApplication());
                answerer.Script(bfPromptYes);
                DialogLog lines;
                {
                    BfViewBatch batch;
                    ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
                    EXPECT_EQ(answerer.GetShown().size(), reserved ? 0u : 1u);
                    if (renamed) {
                        ASSERT_EQ(rename(name.c_str(), away.c_str()), 0);
                    } else {
                        ASSERT_EQ(unlink(name.c_str()), 0);
                    }
                    RunChecked(batch, job, lines);
                }
                answerer.Unplug();
                EXPECT_TRUE(IsOutput(name, type)) << "converted into the free name";
                EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/CompleteProcessing", XpGetFileName(source.c_str()))));
                EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'"), "OK," + source + "," + name + "\r\n");
                if (renamed) {
                    const std::vector<uint8_t> left = ReadAll(away);
                    EXPECT_EQ(std::string(left.begin(), left.end()), reserved ? std::string() : mine)
                        << "the renamed file stays where it was put";
                }
                EXPECT_EQ(OutListing(), (renamed ? "A-away" + std::string(Extension(type)) + "\n" : std::string()) + "A" +
                                            Extension(type) + "\n" + LogName() + "\n");
                std::remove(name.c_str());
                std::remove(away.c_str());
                std::remove(log_.c_str());
            }
        }
    }
}

// A picture deleted or renamed by a file manager after the conversion was started but before
// its turn: the dialog's log names it by the name it had and says why it was not converted; its
// reserved name is given back and the next picture is converted.
TEST_F(BatchOutputFileTest, APictureGoneBeforeItsTurnIsNamedWithTheReason) {
    for (const int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeRaw}) {
        for (const bool renamed : {false, true}) {
            SCOPED_TRACE(std::string(Extension(type)) + (renamed ? ", renamed" : ", deleted"));
            const std::string gone = Source(fixture::ReferenceKpxRecipe(64, 48), "GONE.KPX");
            const std::string kept = Source(fixture::ReferenceKpxRecipe(64, 48), "KEPT.KPX");
            bfBatchParameters job = Job(gone, type);
            job.files.push_back({kept.c_str(), "B"});
            job.values.push_back(1);
            BfViewBatch::MakeTargetNames(&job);
            DialogLog lines;
            {
                BfViewBatch batch;
                ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
                if (renamed) {
                    ASSERT_EQ(rename(gone.c_str(), dir_.File("GONE-renamed.KPX").c_str()), 0);
                } else {
                    ASSERT_EQ(unlink(gone.c_str()), 0);
                }
                RunChecked(batch, job, lines);
            }
            EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/Proccessing", "GONE.KPX")));
            EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/SourceGone", "GONE.KPX")));
            EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/SkipProcessing", "GONE.KPX")));
            EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/CompleteProcessing", "KEPT.KPX")));
            const std::string converted = dir_.File(std::string("out/B") + Extension(type));
            EXPECT_TRUE(IsOutput(converted, type));
            EXPECT_EQ(OutListing(), "B" + std::string(Extension(type)) + "\n" + LogName() + "\n")
                << "the name reserved for the picture that went is given back";
            std::remove(converted.c_str());
            std::remove(log_.c_str());
            std::remove(kept.c_str());
            std::remove(dir_.File("GONE-renamed.KPX").c_str());
        }
    }
}

// A conversion onto a disk that is full, or into a folder that takes no new file, says so in the
// dialog's log for every file it could not write, for every output type.
TEST_F(BatchOutputFileTest, AFullDiskAndALockedFolderAreToldAsSuch) {
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    for (const int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff, BfExportParameters::kTypeRaw}) {
        SCOPED_TRACE(Extension(type));
        const std::string target = dir_.File(std::string("out/A") + Extension(type));
        const auto said = [&](const DialogLog& lines, BfSaveFailureCause cause) {
            XpStringT<char> folder = dir_.File("out").c_str();
            return lines.Has(BfFormatMessage("Errors/Save/Failed", XpGetFileName(target.c_str()), folder,
                                             BfSaveFailureReason(cause))) &&
                   lines.Has(BfFormatMessage("Messages/Batch/SkipProcessing", XpGetFileName(source.c_str())));
        };
        {
            // A disk that takes no file longer than a kilobyte: no output fits.
            DialogLog lines;
            BfViewBatch batch;
            bfBatchParameters job = Job(source, type);
            ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
            {
                tavrin::fixture::FileSizeLimit full(1024);
                ASSERT_TRUE(full.Ok());
                RunChecked(batch, job, lines);
            }
            EXPECT_TRUE(said(lines, BfSaveFailureCause::kDiskFull));
            EXPECT_EQ(OutListing(), LogName() + "\n") << "no output and no temporary file stays";
            std::remove(log_.c_str());
        }
        {
            DialogLog lines;
            BfViewBatch batch;
            bfBatchParameters job = Job(source, type);
            tavrin::fixture::ReadOnlyPath readOnly(dir_.File("out"));
            ASSERT_TRUE(readOnly.Ok());
            ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
            RunChecked(batch, job, lines);
            // As the superuser the folder is locked; as a user, it is not writable.
            EXPECT_TRUE(said(lines, BfSaveFailureCause::kFolderLocked) ||
                        said(lines, BfSaveFailureCause::kFolderPermission));
        }
        EXPECT_EQ(OutListing(), "");
    }
}

// An output the user agreed to replace, which another program then made read-only: it stays as
// it is, and the dialog's log says why it was not written, not only that it could not be.
TEST_F(BatchOutputFileTest, AnOutputMadeReadOnlyIsLeftAndTheLogSaysWhy) {
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    const std::string mine = "the user's old picture";
    for (const int32_t type : {BfExportParameters::kTypeJpeg, BfExportParameters::kTypeTiff, BfExportParameters::kTypeRaw}) {
        SCOPED_TRACE(Extension(type));
        const bfBatchParameters planned = Job(source, type);
        const std::string target = dir_.File(std::string("out/A") + Extension(type));
        ASSERT_TRUE(WriteAll(target, std::vector<uint8_t>(mine.begin(), mine.end())));
        BfScriptedAnswerer answerer;
        answerer.Plug(BfGetApplication());
        answerer.Script(bfPromptYes);
        DialogLog lines;
        {
            bfBatchParameters job = planned;
            BfViewBatch batch;
            ASSERT_EQ(batch.CheckBatchFiles(&job), 0);
            ASSERT_EQ(answerer.GetShown().size(), 1u) << "the user agreed to replace it";
            ASSERT_EQ(chmod(target.c_str(), 0444), 0);
            RunChecked(batch, job, lines);
        }
        answerer.Unplug();
        const std::vector<uint8_t> left = ReadAll(target);
        EXPECT_EQ(std::string(left.begin(), left.end()), mine);
        const XpStringT<char> name = XpGetFileName(target.c_str());
        EXPECT_TRUE(lines.Has(BfFormatMessage("Errors/Save/Failed", name, XpStringT<char>(dir_.File("out").c_str()),
                                              BfSaveFailureReason(BfSaveFailureCause::kFilePermission))));
        EXPECT_TRUE(lines.Has(BfFormatMessage("Messages/Batch/SkipProcessing", XpGetFileName(source.c_str()))));
        EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'"), "E003," + source + "," + target + "\r\n");
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        std::remove(target.c_str());
        std::remove(log_.c_str());
    }
}

// The user's Stop arrives while the first file is being converted (before its save): that file's
// target keeps its old content, no temporary file remains, and no later file is converted.
TEST_F(BatchOutputFileTest, StopBeforeTheSaveKeepsTheTarget) {
    const std::string source = Source(fixture::ReferenceKpxRecipe(64, 48), "IMG.KPX");
    bfBatchParameters job = Job(source, BfExportParameters::kTypeJpeg);
    job.files.push_back({source.c_str(), "B"});
    job.values.push_back(1);
    BfViewBatch::MakeTargetNames(&job);
    const std::string target = dir_.File("out/A.JPG");
    ASSERT_TRUE(WriteAll(target, {'o', 'l', 'd'}));

    tavrin::fixture::RecordingObserver recorder;
    BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
    {
        BfViewBatch batch;
        batch.SetStrategyFactory([&batch](const bfBatchParameters& j, const XpStringT<char>& s,
                                          const XpStringT<char>& t, int32_t v) {
            struct Stopping : BfViewBatchFileStrategy {
                BfViewBatch* batch;
                bfBatchParameters job;
                XpStringT<char> source, target;
                int32_t value;
                int32_t Convert(const XpSharedPtr<BfDocument>& document, int32_t* fileState,
                                const std::atomic<bool>* stop, int32_t* batchFileState) override {
                    batch->OnNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                        XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested, XpSharedPtr<BfObject>(),
                        false, true)));
                    BfViewBatchFileStrategyJpegTiff real(&job, &source, &target, &value);
                    return real.Convert(document, fileState, stop, batchFileState);
                }
            };
            auto strategy = std::make_unique<Stopping>();
            strategy->batch = &batch;
            strategy->job = j;
            strategy->source = s;
            strategy->target = t;
            strategy->value = v;
            return std::unique_ptr<BfViewBatchFileStrategy>(std::move(strategy));
        });
        ASSERT_EQ(batch.StartBatch(job), 0);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationProgressStarted, XpSharedPtr<BfObject>(), false,
            true)));
        recorder.WaitForCode(bfNotificationBatchFinished);
        batch.WaitForBatch();
        log_ = batch.GetLogPath().GetBuffer();
    }
    BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
    EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(RunTool("iconv -f UTF-16 -t UTF-8 '" + log_ + "'"), "E003," + source + "," + target + "\r\n");
    EXPECT_EQ(OutListing(), "A.JPG\n" + LogName() + "\n");
}

// A batch file's picture (a whole-image render, developed in small tiles) holds the same pixels
// as one developed in the engine's large tiles and then converted, in every output format the
// batch writes. The picture is wider than one large tile and the engine runs two executors, so
// the large-tile develop really is cut differently (two tiles against the render's three); the
// as-shot settings carry the noise reductions and lens corrections whose margins cross tiles.
TEST(BatchRenderPixels, SmallTilesDevelopWhatLargeTilesDo) {
    ASSERT_EQ(QnInitializeWithExecutors(2), kQnOk);
    struct Stop {
        ~Stop() { QnTerminate(); }
    } stop;
    TempDir dir;
    fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxRecipe(2200, 240), built, &why)) << why;
    const std::string path = dir.File("WIDE.KPX");
    ASSERT_TRUE(WriteAll(path, built.bytes));
    OpenedKpx kpx(path);
    IQnImage* image = kpx.Image();
    ASSERT_NE(image, nullptr);
    QnUserParameter settings = *image->GetVersion(image->GetCurrentVersion());

    const QnRectT<int> whole = image->GetImageRect(-1);
    fixture::TileCanvas large(whole.Width(), whole.Height());
    QnDevelopRequest request;
    request.image = image;
    request.userParameter = &settings;
    request.callback = &large;
    request.mode = kQnKindRaw | kQnQualityFull;
    request.tileSelector = 0;
    int id = -1;
    ASSERT_EQ(QnDevelop(&request, &id), kQnOk);
    ASSERT_EQ(QnWait(id), kQnOk);
    ASSERT_TRUE(large.Errors().empty());
    ASSERT_EQ(large.Uncovered(), 0u);
    ASSERT_EQ(large.Tiles(), 2);
    XpPixmapRGB16 developed;
    ASSERT_EQ(developed.Create(large.Width(), large.Height()), kXpPixmapOk);
    auto* samples = reinterpret_cast<uint16_t*>(developed.GetData());
    for (int32_t y = 0; y < large.Height(); ++y)
        for (int32_t x = 0; x < large.Width(); ++x)
            for (int c = 0; c < 3; ++c) *samples++ = large.At(x, y, c);

    struct Case {
        int32_t format;
        int32_t colorSpace;
    };
    const Case cases[] = {{bfPixmapTypeRGB16, bfColorSpaceAdobeRGB},
                          {bfPixmapTypeRGB8, bfColorSpaceSRGB},
                          {bfPixmapTypeYCbCr8, bfColorSpaceWideGamutRGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QnUserParameter parameters(settings);
        const XpSharedPtr<XpPixmapBase> rendered = BfDocument::RenderWithParameters(
            XpSharedPtr<BfDocument>(), image, c.format, c.colorSpace, &parameters, 0);
        const XpSharedPtr<XpPixmapBase> expected =
            BfConvertRender(developed, c.format, c.colorSpace);
        ASSERT_TRUE(rendered && expected);
        ASSERT_EQ(rendered->GetWidth(), expected->GetWidth());
        ASSERT_EQ(rendered->GetHeight(), expected->GetHeight());
        ASSERT_EQ(rendered->GetDataSize(), expected->GetDataSize());
        EXPECT_EQ(std::memcmp(rendered->GetData(), expected->GetData(), expected->GetDataSize()),
                  0);
    }
}

// A batch's render is its image's last: the engine gives the raw rows back as its tiles are
// copied. On a picture of two rows of tiles, the JPEG's whole picture and the TIFF's rows hold
// the pixels of a render that keeps the samples; after it the image is refused, never developed
// from samples that are gone.
TEST(BatchRenderPixels, TheLastRenderOfAnImageDevelopsWhatAKeptOneDoes) {
    Engine engine;
    ASSERT_TRUE(engine.Started());
    TempDir dir;
    fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxRecipe(160, 1300), built, &why)) << why;
    const std::string path = dir.File("TALL.KPX");
    ASSERT_TRUE(WriteAll(path, built.bytes));

    // The rows of a render, in place.
    struct Rows final : IBfRenderRows {
        long width = 0;
        size_t pixel = 0;
        std::vector<uint8_t> bytes;
        void PutRow(long x, long y, long n, const uint8_t* pixels) override {
            std::memcpy(bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * pixel, pixels, size_t(n) * pixel);
        }
    };
    struct Case {
        int32_t format;
        int32_t colorSpace;
        bool inRows;
    };
    const Case cases[] = {{bfPixmapTypeYCbCr8, bfColorSpaceSRGB, false},
                          {bfPixmapTypeRGB16, bfColorSpaceAdobeRGB, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        OpenedKpx kpx(path);
        IQnImage* image = kpx.Image();
        ASSERT_NE(image, nullptr);
        QnUserParameter settings = *image->GetVersion(image->GetCurrentVersion());
        const XpSharedPtr<XpPixmapBase> kept = BfDocument::RenderWithParameters(
            XpSharedPtr<BfDocument>(), image, c.format, c.colorSpace, &settings, 0);
        ASSERT_TRUE(kept);
        ASSERT_GT(kept->GetHeight(), 1024);
        const std::vector<uint8_t> expected(kept->GetData(), kept->GetData() + kept->GetDataSize());

        std::vector<uint8_t> last;
        if (c.inRows) {
            Rows rows;
            rows.width = kept->GetWidth();
            rows.pixel = 6;
            rows.bytes.assign(expected.size(), 0);
            ASSERT_EQ(BfDocument::RenderToRows(XpSharedPtr<BfDocument>(), image, c.format, c.colorSpace,
                                               &settings, &rows, BfDocument::SourceUse::kLastUse),
                      0);
            last = rows.bytes;
        } else {
            const XpSharedPtr<XpPixmapBase> whole = BfDocument::RenderToPixmap(
                XpSharedPtr<BfDocument>(), image, c.format, c.colorSpace, 0.0, &settings, kQnQualityFull, 0,
                nullptr, BfDocument::SourceUse::kLastUse);
            ASSERT_TRUE(whole);
            last.assign(whole->GetData(), whole->GetData() + whole->GetDataSize());
        }
        EXPECT_TRUE(last == expected);

        int32_t status = 0;
        EXPECT_FALSE(BfDocument::RenderWithParameters(XpSharedPtr<BfDocument>(), image, c.format, c.colorSpace,
                                                      &settings, 0, &status));
        EXPECT_EQ(status, kBfErrorGeneric);
    }
}

}  // namespace
}  // namespace kpxtest
