// Applying a saved parameter set to files in place, through the engine and the KPX writer.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/notify/BfNotificationCode.h"
#include "output/batch/BcFileState.h"
#include "output/batch/BcImageSaveSettings.h"
#include "output/batch/BfRawRewrite.h"
#include "output/batch/IBfBrowserItems.h"
#include "output/kpx/KWDecoder.h"
#include "platform/files/XpFileStatus.h"
#include "tests/output/FailingMoves.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OtherProgramSave.h"
#include "tests/support/ReadBackFault.h"
#include "tests/support/ReadOnlyPath.h"

namespace kpxtest {
namespace {

using tavrin::fixture::RecordingObserver;

// Two versions that can be told apart: exposure -20 in version 0, contrast 15 in version 1, with
// version 0 current. A version appended by a rewrite therefore lands at index 2 and makes the
// count 3.
fixture::KpxFixtureRecipe TwoVersionRecipe() {
    fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(64, 48);
    recipe.versions.resize(2);
    recipe.versions[0].exposure = -20;
    recipe.versions[1].contrast = 15;
    recipe.currentVersion = 0;
    return recipe;
}

// Gives each test three identical two-version files in a folder of its own, with an observer that
// records notification codes and the texts of file state messages.
class ApplySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.Started());
        KPXWriter::KWInstallKPXWriter();
        BfCreateApplication(nullptr);
        BfGetNotificationManager()->AddObserver(&recorder_, bfNotificationTypeInternal);
        // The hook keeps the text of file state messages, which the list of codes does not hold.
        // The lock lets it append while the test body reads texts_.
        recorder_.SetHook([this](const XpSharedPtr<BfNotification>& n) {
            if (n->GetCode() != bfNotificationFileStateMessage) return;
            XpSharedPtr<BfThumbnailNotificationObject> payload(n->GetData(),
                                                               XpSharedPtrDetail::tagDynamicCast());
            std::lock_guard<std::mutex> lock(textLock_);
            if (payload) texts_.push_back(payload->GetText().GetBuffer());
        });
        std::string why;
        ASSERT_TRUE(fixture::BuildKpxFixture(TwoVersionRecipe(), fixture_, &why)) << why;
        for (int i = 1; i <= 3; ++i) {
            paths_.push_back(dir_.File("file" + std::to_string(i) + ".KPX"));
            ASSERT_TRUE(WriteAll(paths_.back(), fixture_.bytes));
        }
    }
    // The observer goes first, so nothing posted while the application is destroyed can reach
    // recorder_.
    void TearDown() override {
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder_);
        BfDestroyApplication();
    }
    // The codes the pass posted, without the progress dialog's ready signal the test sent.
    std::vector<int32_t> PassCodes() const {
        std::vector<int32_t> codes = recorder_.Codes();
        // The pass posts this same code for files it finishes, so just a leading one is dropped.
        // Finished, Starts, Finished becomes Starts, Finished.
        if (!codes.empty() && codes.front() == bfNotificationOperationFinishedFile) codes.erase(codes.begin());
        return codes;
    }

    // Declared first, so the engine is constructed before the other members and destroyed after
    // them.
    Engine engine_;
    TempDir dir_;
    fixture::KpxFixture fixture_;
    std::vector<std::string> paths_;
    RecordingObserver recorder_;
    // Guards texts_, which the notification hook fills and the tests read.
    std::mutex textLock_;
    std::vector<std::string> texts_;
};

// A read-only file in the middle of the list must not stop the pass: the files before and after it
// still get the new version.
TEST_F(ApplySettingsTest, ThreeFilesOneReadOnly) {
    tavrin::fixture::ReadOnlyPath locked(paths_[1]);
    if (!locked.Ok()) GTEST_SKIP() << "cannot make a file read-only here";

    QnUserParameter set;
    {
        // The parameters are copied out in a block of their own, so the source is closed again
        // before the pass rewrites that same file.
        OpenedKpx source(paths_[0]);
        ASSERT_NE(source.Image(), nullptr);
        set = *source.Image()->GetVersion(0);
    }
    // Differs from the -20 of version 0, so the checks below can tell the appended version from
    // the one it was copied from.
    set.Exposure = 55;
    bcImageSaveParameters request;
    for (const std::string& p : paths_) request.files.push_back(p.c_str());
    // The request holds the address of set, which is declared outside the block below and so
    // outlives the pass.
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
    // The first and third file give a start and a finish. The read-only one gives a failure
    // without a start, because it is turned down before any work on it begins. The file state
    // message comes once, after the last file.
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

    // Indexes 0 and 2 are the writable files. Two versions plus the applied one make 3; the new
    // one sits at index 2 and is current, while version 0 keeps its exposure of -20.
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

// Source and destination are the same path throughout, so each failure below happens while a file
// is being replaced by its own rewrite. Afterwards its bytes must be unchanged and the folder must
// hold the same three names.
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

    {
        // The disk refuses to put the written file in the original's place.
        FailingMovesOnto failing(paths_[0]);
        EXPECT_NE(BfRewriteRawFile(request), 0);
        // One refusal shows that the rewrite got as far as the move and did not fail earlier for
        // another reason.
        EXPECT_EQ(failing.Refused(), 1);
    }
    for (const int nth : {1, 2}) {
        // What the writer wrote (1), or the file about to take the original's place (2), does
        // not read back as it was written, and the result says so.
        tavrin::fixture::ReadBackFault fault(nth);
        EXPECT_EQ(BfRewriteRawFile(request), int32_t(kXpFileErrNotReadBack));
        // The count of read-backs equals nth because the rewrite stops at the faulty one: with 1
        // there is no second read-back, with 2 the first has passed.
        EXPECT_EQ(fault.Seen(), nth);
        EXPECT_EQ(fault.Turned(), 1);
    }
    // Checked once for the refused move and both read-back faults, since none of them may leave a
    // trace.
    EXPECT_TRUE(ReadAll(paths_[0]) == fixture_.bytes) << "the original was lost";
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("") + "'"), "file1.KPX\nfile2.KPX\nfile3.KPX\n");

    // Set before the call, so the rewrite finds the cancel request already there. It has a result
    // code of its own, apart from the failures.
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

// Another program saves the raw file after its settings were read: before the rewrite begins
// (the check fails and the run says the file changed) or while it is being written (the
// rewrite is not put in its place), by a rename or in place with the date put back. Its
// version stays.
TEST_F(ApplySettingsTest, AFileSavedByAnotherProgramMeanwhileIsLeftAsThatProgramLeftIt) {
    using tavrin::fixture::OtherSave;
    QnUserParameter set;
    {
        OpenedKpx source(paths_[0]);
        ASSERT_NE(source.Image(), nullptr);
        set = *source.Image()->GetVersion(0);
    }
    // Progress can be called many times during one write. The exchange empties save before running
    // it, so the other program saves once and later calls do nothing.
    struct SavesOnce : vexo_quenor::IQnSaveCallback {
        std::function<void()> save;
        bool Progress(double) override
        {
            if (save) std::exchange(save, nullptr)();
            return true;
        }
    };
    // Three ways of saving times two moments give six rounds, and SCOPED_TRACE names the round in
    // a failure.
    for (const OtherSave how : {OtherSave::kRenameOver, OtherSave::kInPlace, OtherSave::kInPlaceDateKept}) {
        for (const bool whileWriting : {false, true}) {
            SCOPED_TRACE(std::string(tavrin::fixture::OtherSaveName(how)) + (whileWriting ? ", while writing" : ""));
            // The round before left the other program's version in place, so the file is put back
            // to the fixture first.
            ASSERT_TRUE(WriteAll(paths_[0], fixture_.bytes));
            int32_t state = 0;
            std::vector<uint8_t> theirs;
            const auto save = [&] {
                std::string version(fixture_.bytes.begin(), fixture_.bytes.end());
                // Flipping bits of one middle byte changes the content but not the length, so the
                // size gives no hint. With kInPlaceDateKept the date gives none either.
                version[version.size() / 2] ^= 0x5A;
                tavrin::fixture::SaveAsAnotherProgram(paths_[0], version, how);
                // Read back right after the save, so the later comparison is with what was really
                // on disk at that moment.
                theirs = ReadAll(paths_[0]);
            };
            SavesOnce callback;
            BfRawRewriteRequest request;
            request.source = request.destination = paths_[0].c_str();
            request.newVersion = &set;
            request.fileState = &state;
            request.callback = &callback;
            // One hook is set per round: the progress callback saves during the write, onLoaded
            // once the source has been loaded. Both must end in the same error and the same state.
            if (whileWriting)
                callback.save = save;
            else
                request.onLoaded = save;
            EXPECT_EQ(BfRewriteRawFile(request), int32_t(kXpFileErrChanged));
            EXPECT_EQ(state, kBfFileStateChanged);
            // The vector is filled inside save, so this also proves that the hook ran. Without it
            // a round in which nobody saved could go unnoticed.
            EXPECT_FALSE(theirs.empty());
            EXPECT_TRUE(ReadAll(paths_[0]) == theirs) << "the other program's version was lost";
            EXPECT_EQ(RunTool("ls -A '" + dir_.File("") + "'"), "file1.KPX\nfile2.KPX\nfile3.KPX\n");
        }
    }
    // The state needs a text, because that is what the user gets to see.
    EXPECT_FALSE(BcFileStateMessageText(kBfFileStateChanged).IsEmpty());
}

// Replacing a file by a newly written one could lose its mode or overwrite a neighbour that has a
// temporary-looking name. This test sets up both situations before one successful rewrite.
TEST_F(ApplySettingsTest, RewrittenFileKeepsItsPermissionsAndItsNeighbours) {
    QnUserParameter set;
    {
        OpenedKpx source(paths_[0]);
        ASSERT_NE(source.Image(), nullptr);
        set = *source.Image()->GetVersion(0);
    }
    ASSERT_EQ(chmod(paths_[0].c_str(), 0600), 0);
    // Files whose names a temporary file could take are never written over.
    const std::vector<std::string> neighbours = {paths_[0] + "tmp_0.KPXtmp", dir_.File("00000001.KPXtmp")};
    // Two bytes of 7 are enough to recognise these files again after the rewrite.
    for (const std::string& n : neighbours) ASSERT_TRUE(WriteAll(n, {7, 7}));

    BfRawRewriteRequest request;
    request.source = request.destination = paths_[0].c_str();
    request.newVersion = &set;
    ASSERT_EQ(BfRewriteRawFile(request), 0);

    struct stat st = {};
    ASSERT_EQ(stat(paths_[0].c_str(), &st), 0);
    // The mask 07777 keeps the permission bits together with set-user-ID, set-group-ID and sticky,
    // and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private file became readable by others";
    OpenedKpx saved(paths_[0]);
    ASSERT_NE(saved.Image(), nullptr);
    EXPECT_EQ(saved.Image()->GetVersionCount(), 3);
    for (const std::string& n : neighbours) EXPECT_EQ(ReadAll(n), (std::vector<uint8_t>{7, 7})) << n;
    // Five names: the three images and the two neighbours, so the rewrite left no temporary file
    // of its own.
    EXPECT_EQ(RunTool("ls -A '" + dir_.File("") + "'"),
              "00000001.KPXtmp\nfile1.KPX\nfile1.KPXtmp_0.KPXtmp\nfile2.KPX\nfile3.KPX\n");
}

// The browser as the rewrite sees it: items marked unreadable or open in the edit window, and a
// count of the requests to load the selected thumbnails again.
class FakeBrowser final : public IBfThumbnailBrowser, public IBfBrowserItems {
public:
    // An unlisted path returns false and leaves both flags as they were. For a listed path both
    // flags are written, so the caller never reads a stale one.
    bool FindItem(const XpStringT<char>& path, bool* unreadable, bool* openInEditor) override {
        const std::string p = path.GetBuffer();
        if (p != unreadablePath && p != editedPath) return false;
        *unreadable = p == unreadablePath;
        *openInEditor = p == editedPath;
        return true;
    }
    void ResetSelectedThumbnails() override { ++resets; }

    std::string unreadablePath;
    std::string editedPath;
    // Atomic, because the pass may raise it while the test is running.
    std::atomic<int> resets{0};
};

TEST_F(ApplySettingsTest, BrowserItemsDecideTheStateAndReloadAfterThePass) {
    auto* browser = new FakeBrowser();  // the application owns it
    BfGetApplication()->SetThumbnailBrowser(browser);
    // The second file is listed as unreadable and the third as being edited. The first is unknown
    // to the browser and so can be rewritten.
    browser->unreadablePath = paths_[1];
    browser->editedPath = paths_[2];

    QnUserParameter set;
    {
        OpenedKpx source(paths_[0]);
        ASSERT_NE(source.Image(), nullptr);
        set = *source.Image()->GetVersion(0);
    }
    // The same listing gives different results: for the unreadable item an in-place rewrite fails
    // its check, while a batch is refused, both with the unsupported state.
    struct Case {
        size_t file;
        bool batch;
        int32_t result;
        int32_t state;
    } cases[] = {
        {1, false, kBfRewriteCheckFailed, kBfFileStateUnsupported},  // listed unreadable, readable now
        {1, true, kBfRewriteRefused, kBfFileStateUnsupported},       // the batch refuses it with 4
        {2, false, kBfRewriteCheckFailed, kBfFileStateOpenInEditor},
    };
    for (const Case& c : cases) {
        int32_t state = 0;
        BfRawRewriteRequest request;
        request.source = paths_[c.file].c_str();
        // A batch writes to a separate copy; the other cases rewrite the source in place.
        request.destination = c.batch ? XpStringT<char>(dir_.File("copy.KPX").c_str()) : request.source;
        request.batch = c.batch;
        request.newVersion = &set;
        request.fileState = &state;
        EXPECT_EQ(BfRewriteRawFile(request), c.result) << c.file << c.batch;
        EXPECT_EQ(state, c.state) << c.file << c.batch;
        // Whichever way the request is turned down, the source keeps its bytes.
        EXPECT_TRUE(ReadAll(paths_[c.file]) == fixture_.bytes);
    }
    // The batch does not look at the edit window.
    {
        int32_t state = 0;
        BfRawRewriteRequest request;
        request.source = paths_[2].c_str();
        request.destination = dir_.File("copy.KPX").c_str();
        request.batch = true;
        request.fileState = &state;
        // The same file failed its check above when rewritten in place. As a batch source it
        // succeeds and records no state.
        EXPECT_EQ(BfRewriteRawFile(request), 0);
        EXPECT_EQ(state, 0);
    }
    // Listed unreadable and still unreadable: no access.
    if (geteuid() != 0) {
        // Mode 0 does not stop root from reading, hence the check of the user ID around this
        // block.
        ASSERT_EQ(chmod(paths_[1].c_str(), 0), 0);
        int32_t state = 0;
        BfRawRewriteRequest request;
        request.source = request.destination = paths_[1].c_str();
        request.newVersion = &set;
        request.fileState = &state;
        EXPECT_EQ(BfRewriteRawFile(request), kBfRewriteCheckFailed);
        EXPECT_EQ(state, kBfFileStateNoAccess);
        // The mode is put back because the pass below and the final comparison read this file
        // again.
        chmod(paths_[1].c_str(), 0644);
    }

    // A whole pass, and an empty one: each ends by reloading the selected thumbnails once, the
    // empty one without any message.
    bcImageSaveParameters request;
    for (const std::string& p : paths_) request.files.push_back(p.c_str());
    request.parameters = &set;
    {
        BcImageSaveSettings settings;
        ASSERT_EQ(settings.ApplyImageProcessSetting(request), 0);
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationOperationFinishedFile, XpSharedPtr<BfObject>(),
            false, true)));
        settings.WaitForPass();
        // Read after WaitForPass, since the reload comes at the end of the pass. One reload covers
        // three files, not one per file.
        EXPECT_EQ(browser->resets.load(), 1);
        recorder_.WaitForCode(bfNotificationFileStateMessage);

        // No progress dialog says it is ready this time: the pass starts on its own after its
        // short wait.
        request.files.clear();
        // An empty list is accepted like any other and still runs a pass.
        ASSERT_EQ(settings.ApplyImageProcessSetting(request), 0);
        settings.WaitForPass();
        // The counter is never reset, so 2 means one more reload for the empty pass.
        EXPECT_EQ(browser->resets.load(), 2);
    }
    {
        std::lock_guard<std::mutex> lock(textLock_);
        // One text for two passes: the two files turned down in the first share a message, and the
        // empty pass adds none.
        ASSERT_EQ(texts_.size(), 1u);
        // The edit window's state replaces the unreadable file's.
        EXPECT_EQ(texts_[0], BcFileStateMessageText(kBfFileStateOpenInEditor).GetBuffer());
    }
    OpenedKpx first(paths_[0]);
    ASSERT_NE(first.Image(), nullptr);
    // The two fixture versions plus the one applied by the pass. The earlier requests in this test
    // never named this file as source or destination.
    EXPECT_EQ(first.Image()->GetVersionCount(), 3);
    EXPECT_TRUE(ReadAll(paths_[1]) == fixture_.bytes);
    EXPECT_TRUE(ReadAll(paths_[2]) == fixture_.bytes);
}

// The last argument decides whether a new state may replace an earlier one. Read-only is recorded
// over 0, missing with false is ignored because a problem is already there, and unsupported with
// true replaces it.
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
