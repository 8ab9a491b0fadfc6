// Applying a saved parameter set to files in place, through the engine and the KPX writer.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BcFileState.h"
#include "output/batch/BcImageSaveSettings.h"
#include "output/batch/BfRawRewrite.h"
#include "output/kpx/KWDecoder.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace kpxtest {
namespace {

using tavrin::fixture::RecordingObserver;

// Makes a file read-only for this process: the permission bits for a user, the immutable flag
// for the superuser (who writes through permission bits). False when neither can be set.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            ok_ = chmod(path.c_str(), 0444) == 0;
            return;
        }
        immutable_ = SetImmutable(true);
        ok_ = immutable_;
    }
    ~ReadOnlyFile() {
        if (immutable_) SetImmutable(false);
    }
    bool Ok() const { return ok_; }

private:
    bool SetImmutable(bool on) {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }
    std::string path_;
    bool ok_ = false;
    bool immutable_ = false;
};

fixture::KpxFixtureSpec TwoVersionSpec() {
    fixture::KpxFixtureSpec recipe = fixture::ReferenceKpxSpec(64, 48);
    recipe.versions.resize(2);
    recipe.versions[0].exposure = -20;
    recipe.versions[1].contrast = 15;
    recipe.currentVersion = 0;
    return recipe;
}

class ApplySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        KPXWriter::KWInstallKPXWriter();
        BfCreateApplication(nullptr);
        BfGetNotificationManager()->AddObserver(&recorder_, bfNotificationTypeInternal);
        recorder_.SetHook([this](const XpSharedPtr<BfNotification>& n) {
            if (n->GetCode() != bfNotificationFileStateMessage) return;
            XpSharedPtr<BfThumbnailNotificationObject> payload(n->GetData(),
                                                               XpSharedPtrDetail::tagDynamicCast());
            std::lock_guard<std::mutex> lock(textLock_);
            if (payload) texts_.push_back(payload->GetText().GetBuffer());
        });
        std::string why;
        ASSERT_TRUE(fixture::BuildKpxFixture(TwoVersionSpec(), fixture_, &why)) << why;
        for (int i = 1; i <= 3; ++i) {
            paths_.push_back(dir_.File("file" + std::to_string(i) + ".KPX"));
            ASSERT_TRUE(WriteAll(paths_.back(), fixture_.bytes));
        }
    }
    void TearDown() override {
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder_);
        BfDestroyApplication();
    }
    // The codes the pass posted, without the progress dialog's ready signal the test sent.
    std::vector<int32_t> PassCodes() const {
        std::vector<int32_t> codes = recorder_.Codes();
        if (!codes.empty() && codes.front() == bfNotificationOperationFinishedFile) codes.erase(codes.begin());
        return codes;
    }

    Engine engine_;
    TempDir dir_;
    fixture::KpxFixture fixture_;
    std::vector<std::string> paths_;
    RecordingObserver recorder_;
    std::mutex textLock_;
    std::vector<std::string> texts_;
};

TEST_F(ApplySettingsTest, ThreeFilesOneReadOnly) {
    ReadOnlyFile locked(paths_[1]);
    if (!locked.Ok()) GTEST_SKIP() << "cannot make a file read-only here";

    QnUserParameter set;
    {
        OpenedKpx source(paths_[0]);
        ASSERT_NE(source.Image(), nullptr);
        set = *source.Image()->GetVersion(0);
    }
    set.Exposure = 55;
    bcImageSaveParameters request;
    for (const std::string& p : paths_) request.files.push_back(p.c_str());
    request.parameters = &set;
    {
        BcImageSaveSettings settings;
        ASSERT_EQ(settings.ApplyImageProcessSetting(request), 0);
        // The progress dialog's signal that it is showing.
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationOperationFinishedFile, XpSharedPtr<BfObject>(),
            false, true)));
        recorder_.WaitForCode(bfNotificationFileStateMessage);
        settings.WaitForPass();
    }
    const std::vector<int32_t> expected = {
        bfNotificationOperationStarts, bfNotificationOperationFinishedFile,
        bfNotificationApplySettingsFailed,
        bfNotificationOperationStarts, bfNotificationOperationFinishedFile,
        bfNotificationFileStateMessage};
    EXPECT_EQ(PassCodes(), expected);
    {
        std::lock_guard<std::mutex> lock(textLock_);
        ASSERT_EQ(texts_.size(), 1u);
        EXPECT_EQ(texts_[0], BcFileStateMessageText(kBfFileStateReadOnly).GetBuffer());
    }

    for (size_t i : {0u, 2u}) {
        OpenedKpx saved(paths_[i]);
        ASSERT_NE(saved.Image(), nullptr) << saved.Code();
        ASSERT_EQ(saved.Image()->GetVersionCount(), 3) << paths_[i];
        EXPECT_EQ(saved.Image()->GetCurrentVersion(), 2);
        EXPECT_EQ(saved.Image()->GetVersion(2)->Exposure, 55);
        EXPECT_EQ(saved.Image()->GetVersion(0)->Exposure, -20);
    }
    EXPECT_TRUE(ReadAll(paths_[1]) == fixture_.bytes) << "the read-only file changed";
    // No temporary file stays behind.
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("") + "'"), "file1.KPX\nfile2.KPX\nfile3.KPX\n");
}

int FailingRename(const char*, const char*) { return EIO; }

TEST_F(ApplySettingsTest, FailedMoveOrCancelLeavesTheFileAsItWas) {
    QnUserParameter set;
    {
        OpenedKpx source(paths_[0]);
        ASSERT_NE(source.Image(), nullptr);
        set = *source.Image()->GetVersion(0);
    }
    int32_t state = 0;
    BfRawRewriteRequest request;
    request.source = paths_[0].c_str();
    request.destination = paths_[0].c_str();
    request.newVersion = &set;
    request.fileState = &state;

    BfSetRewriteRenameStep(&FailingRename);
    EXPECT_EQ(BfRewriteRawFile(request), EIO);
    BfSetRewriteRenameStep(nullptr);
    EXPECT_TRUE(ReadAll(paths_[0]) == fixture_.bytes);

    std::atomic<bool> cancel{true};
    request.cancel = &cancel;
    EXPECT_EQ(BfRewriteRawFile(request), kBfRewriteCancelled);
    EXPECT_TRUE(ReadAll(paths_[0]) == fixture_.bytes);
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("") + "'"), "file1.KPX\nfile2.KPX\nfile3.KPX\n");

    // A file that is not there: checks fail with the missing state.
    request.cancel = nullptr;
    request.source = request.destination = dir_.File("none.KPX").c_str();
    EXPECT_EQ(BfRewriteRawFile(request), kBfRewriteCheckFailed);
    EXPECT_EQ(state, kBfFileStateMissing);
}

TEST(RewriteTemporary, SkipsNamesInUse) {
    TempDir dir;
    const std::string target = dir.File("a.KPX");
    ASSERT_TRUE(WriteAll(target + "tmp_0.KPXtmp", {1}));
    const XpStringT<char> name = BfMakeRewriteTemporary(target.c_str());
    EXPECT_EQ(std::string(name.GetBuffer()), target + "tmp_1.KPXtmp");
    EXPECT_EQ(ReadAll(target + "tmp_0.KPXtmp"), std::vector<uint8_t>{1});
}

TEST(FileState, FirstProblemStaysExceptTheAlwaysKinds) {
    int32_t state = 0;
    BfRecordFileState(&state, kBfFileStateReadOnly, false);
    BfRecordFileState(&state, kBfFileStateMissing, false);
    EXPECT_EQ(state, kBfFileStateReadOnly);
    BfRecordFileState(&state, kBfFileStateUnsupported, true);
    EXPECT_EQ(state, kBfFileStateUnsupported);
}

}  // namespace
}  // namespace kpxtest
