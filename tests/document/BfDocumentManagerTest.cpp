/*
 * Checks how documents are opened, made current, closed and written back, with real files in a
 * temporary folder and scripted answers to the user prompts. Opening a path yields a document and
 * a summary that stands for its tab; the summary outlives the document, and closing an edited one
 * starts the write-back. For write-backs a factory supplies the writer, so a test can record the
 * job, stream real bytes or have no writer at all. Jobs are recorded in a global list that is
 * cleared before each write-back test. Tests that count prompts or folder entries take the count
 * just before the step they examine, because the setup itself shows prompts and creates files.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "document/info/BfImageInformation.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpReplacementFile.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/ReadBackFault.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using namespace tavrin::fixture;

// Only the extension of the last path component counts, and letter case does not: "/a.jpg/b" gives
// 0 although its folder ends in ".jpg", while "/a/b.JPE" gives 2. An unknown or absent extension
// also gives 0.
TEST(BfDocumentManagerTypes, FileTypeFromExtension) {
    struct Case {
        const char* path;
        int32_t type;
    };
    const Case cases[] = {
        {"/a/b.jpeg", 2}, {"/a/b.JPE", 2}, {"/a/b.jpg", 2}, {"/a/b.Tiff", 3},
        {"/a/b.tif", 3},  {"/a/b.kpx", 1}, {"/a/b.QM2", 1}, {"/a/b.qmf", 0},
        {"/a/b.mov", 0},  {"/a/b", 0},     {"/a.jpg/b", 0}, {"/a/b.gif", 0},
        {"/a/b.jfif", 2}, {"/a/b.JFIF", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(BfDocumentManager::GetFileType(c.path), c.type) << c.path;
}

// The old extension is removed first and an upper-case one for the type is appended. Type 0 has no
// extension to append, so "/x/y/img.tif" becomes "/x/y/img" without a trailing dot.
TEST(BfDocumentManagerTypes, OutputPath) {
    EXPECT_STREQ(BfDocumentManager::MakeOutputPath("/x/y/img.tif", 2).GetBuffer(), "/x/y/img.JPG");
    EXPECT_STREQ(BfDocumentManager::MakeOutputPath("/x/y/img.tif", 1).GetBuffer(), "/x/y/img.KPX");
    EXPECT_STREQ(BfDocumentManager::MakeOutputPath("/x/y/img.jpg", 3).GetBuffer(), "/x/y/img.TIF");
    EXPECT_STREQ(BfDocumentManager::MakeOutputPath("/x/y/img.tif", 0).GetBuffer(), "/x/y/img");
}

TEST(BfDocSummaryTest, TypeFollowsThePathAndAMissingFileKeepsItsName) {
    BfDocSummary jpeg(1, "/nowhere/a.JPG");
    EXPECT_EQ(jpeg.GetDocumentType(), kBfDocumentTypeJpeg);
    // Messages about the file name it, whether or not it is there.
    EXPECT_STREQ(jpeg.GetFileName().GetBuffer(), "a.JPG");
    EXPECT_EQ(jpeg.GetProfileAnswer(), 1);
    EXPECT_EQ(jpeg.GetDisplayColorSpace(), 1);
    BfDocSummary gif(2, "/nowhere/a.gif");
    EXPECT_EQ(gif.GetDocumentType(), kBfDocumentTypeRaw);
}

TEST(BfDocSummaryTest, WorkingCopyOutsideThePrivateFolderIsRefusedAndTheUsersFileKept) {
    TempFolder folder;
    const std::string user = folder.File("photo.jpg");
    WriteBytes(user, {1, 2, 3});
    {
        // The summary must be destroyed before the file is checked: a refused path must not be
        // kept as a working copy that is deleted along with its summary.
        BfDocSummary summary(2, folder.File("shown.jpg").c_str());
        EXPECT_FALSE(summary.SetWorkingCopy(user.c_str()));
    }
    EXPECT_EQ(ReadBytes(user).size(), 3u);
}

// Save As points the summary at its new file on the main thread while the
// document's develop and save threads read its paths: every read is one whole
// path, never a half-replaced one.
TEST(BfDocSummaryTest, PathsReadOnAnotherThreadWhileSaveAsRedirectsAreWhole) {
    BfDocSummary summary(2, "/pictures/first.JPG");
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Each path is copied into a string once and then compared, so both comparisons judge
            // the same read. Source and name come from separate calls and may belong to different
            // paths, hence the separate checks.
            const std::string source = summary.GetSourcePath().GetBuffer();
            const std::string name = summary.GetFileName().GetBuffer();
            if (source != "/pictures/first.JPG" && source != "/pictures/second.KPX") ++torn;
            if (name != "first.JPG" && name != "second.KPX") ++torn;
            ++reads;
        }
    });
    // Runs at least 2000 redirects and goes on until the reader has finished one pass, so a thread
    // that starts late cannot let the test pass without any read. Even values of i set second.KPX
    // and odd ones first.JPG, which are the two paths the reader accepts.
    for (int i = 0; i < 2000 || reads.load() == 0; ++i)
        summary.SetFilePath(i % 2 ? "/pictures/first.JPG" : "/pictures/second.KPX");
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(DocumentManagerTest, MessagesAboutAMissingFileNameIt) {
    struct Case {
        const char* name;
        int32_t status;
    };
    // A picture type that is not there, and a file that no reader takes.
    for (const Case& c : {Case{"gone.jpg", int32_t(0x8105)}, Case{"gone.txt", int32_t(0x810D)}}) {
        int32_t status = 0;
        EXPECT_FALSE(Open(folder.File(c.name), &status)) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(Shown(c.name), 1) << c.name;
    }
}

TEST_F(DocumentManagerTest, TheCurrentDocumentIsReadSafelyWhileItChanges) {
    // The engine's threads ask which document is current with every tile
    // they deliver, through the command environment, while the main thread
    // makes documents current and closes them.
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    ASSERT_NE(environment, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread engine([&] {
        while (!stop.load())
            if (const XpSharedPtr<IBfCommandDocument> current = environment->GetCurrentDocument())
                seen.fetch_add(current->GetDocumentPath().IsEmpty() ? 0 : 1);
    });
    const std::string path = Jpeg("a.jpg");
    for (int i = 0; i < 200; ++i) {
        int32_t status = 0;
        const XpSharedPtr<BfDocument> document = manager->OpenDocument(path.c_str(), &status, true);
        // A non-fatal check is needed while the engine thread runs. ASSERT_TRUE would return from
        // the test with the thread still joinable, and destroying it then terminates the whole
        // program.
        EXPECT_TRUE(document);
        if (document) manager->CloseCurrentDocument(document);
    }
    stop.store(true);
    engine.join();
    EXPECT_FALSE(manager->GetCurrentDocument());
}

TEST_F(DocumentManagerTest, JpegBecomesCurrentAndSummariesAreFoundByExactPath) {
    const std::string path = Jpeg("a.jpg");
    // Starts at a value other than 0, so the check below shows that a successful open really sets
    // the status.
    int32_t status = -1;
    XpSharedPtr<BfDocument> document = Open(path, &status);
    ASSERT_TRUE(document);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(manager->GetCurrentDocument().get(), document.get());
    EXPECT_TRUE(BfDocumentController::IsDocumentValid(document));
    const XpSharedPtr<BfDocSummary> first = manager->GetSummary(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetDocumentType(), kBfDocumentTypeJpeg);
    EXPECT_STREQ(first->GetFileName().GetBuffer(), "a.jpg");
    EXPECT_TRUE(first->GetThumbnail());

    // Opening it again closes the current document and reuses its summary.
    XpSharedPtr<BfDocument> again = Open(path);
    ASSERT_TRUE(again);
    // The first shared pointer still holds the closed document, which is why it can be asked here.
    // Closing makes a document invalid while its holders keep the object.
    EXPECT_FALSE(document->IsValid());
    EXPECT_EQ(manager->GetSummaryCount(), 1u);
    // The document hands out its summary as an interface pointer, so the concrete pointer is
    // converted to the same type before the addresses are compared.
    EXPECT_EQ(again->GetSummary().get(), static_cast<IBfDocSummary*>(first.get()));

    // A path that differs only in letter case names another file here.
    const std::string upper = folder.File("A.jpg");
    // On a volume that ignores letter case this writes the same bytes back into a.jpg, so the
    // picture stays readable. The second summary is expected either way, because the path strings
    // differ.
    WriteBytes(upper, ReadBytes(path));
    XpSharedPtr<BfDocument> other = Open(upper);
    ASSERT_TRUE(other);
    EXPECT_EQ(manager->GetSummaryCount(), 2u);
    EXPECT_NE(other->GetSummary().get(), static_cast<IBfDocSummary*>(first.get()));
    // With two summaries, the last one (index 1) has the one before it as neighbour, and the first
    // (index 0) has the one after it.
    EXPECT_STREQ(manager->GetAdjacentSummaryPath(manager->GetSummary(1)).GetBuffer(), path.c_str());
    EXPECT_STREQ(manager->GetAdjacentSummaryPath(manager->GetSummary(0)).GetBuffer(),
                 upper.c_str());
    // An index equal to the count is past the end and gives an empty pointer.
    EXPECT_FALSE(manager->GetSummary(2));
}

TEST_F(DocumentManagerTest, FirstOpenNoticeOnceAndItsRememberedAnswer) {
    // Counts only the first-open notice, picked out by its signature, so other prompts do not
    // disturb the numbers below.
    auto notices = [this] {
        int n = 0;
        for (const BfScriptedAnswerer::Shown& shown : answerer.GetShown())
            if (shown.checkSignature == "OpenJPEGFileAtFirst") ++n;
        return n;
    };
    const std::string a = Jpeg("a.jpg");
    const std::string b = Jpeg("b.jpg");
    answerer.Script(bfPromptOk, false);
    ASSERT_TRUE(Open(a));
    EXPECT_EQ(notices(), 1);
    // Back to a tab that was open before: no notice.
    ASSERT_TRUE(Open(b));
    EXPECT_EQ(notices(), 2);
    // a.jpg still has its summary from the first open, and that is what suppresses the notice: the
    // count stays at 2.
    ASSERT_TRUE(Open(a));
    EXPECT_EQ(notices(), 2);
    // The user ticks "do not show again": a new file is opened without it.
    const std::string c = Jpeg("c.jpg");
    const std::string d = Jpeg("d.jpg");
    answerer.Script(bfPromptOk, true);
    ASSERT_TRUE(Open(c));
    EXPECT_EQ(notices(), 3);
    ASSERT_TRUE(Open(d));
    EXPECT_EQ(notices(), 3);
    EXPECT_TRUE(BfIsPromptAnswerRemembered("OpenJPEGFileAtFirst"));
}

TEST_F(DocumentManagerTest, UnsupportedFileIsReportedAndTheCurrentDocumentStaysOpen) {
    XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    const std::string gif = folder.File("anim.gif");
    WriteBytes(gif, {'G', 'I', 'F', '8', '9', 'a'});
    // Opening a.jpg may already have shown prompts, so the unsupported file is measured against
    // this count and must add exactly one.
    const size_t before = answerer.GetShown().size();
    int32_t status = 0;
    EXPECT_FALSE(Open(gif, &status));
    EXPECT_EQ(status, int32_t(0x810D));
    const std::vector<BfScriptedAnswerer::Shown> shown = answerer.GetShown();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_NE(std::string(shown.back().message.GetBuffer()).find("anim.gif"), std::string::npos);
    EXPECT_EQ(shown.back().promptType & bfPromptKindMask, bfPromptKindError);
    EXPECT_EQ(manager->GetCurrentDocument().get(), document.get());
    EXPECT_TRUE(document->IsValid());
    EXPECT_EQ(manager->GetSummaryCount(), 1u);
}

TEST_F(DocumentManagerTest, FailedReadLeavesNoTabAndNoCurrentDocument) {
    const std::string broken = folder.File("broken.jpg");
    // These four bytes are a JPEG start marker followed directly by the end marker. The name and
    // the beginning look right, so the open fails on reading the picture and not on its type.
    WriteBytes(broken, {0xFF, 0xD8, 0xFF, 0xD9});
    int32_t status = 0;
    EXPECT_FALSE(Open(broken, &status));
    EXPECT_NE(status, 0);
    EXPECT_FALSE(manager->GetCurrentDocument());
    EXPECT_EQ(manager->GetSummaryCount(), 0u);
}

TEST_F(DocumentManagerTest, CloseSummaryOfCurrentDocumentKeepsItAndUneditedOneGoesWithoutWriting) {
    const std::string a = Jpeg("a.jpg");
    ASSERT_TRUE(Open(a));
    // Closing the summary of the current document reports success but leaves the tab in place.
    // Once b.jpg is current, the same call on index 0 removes a.jpg and the count goes from 2 to
    // 1.
    EXPECT_EQ(manager->CloseSummary(manager->GetSummary(0), nullptr), 0);
    EXPECT_EQ(manager->GetSummaryCount(), 1u);
    ASSERT_TRUE(Open(Jpeg("b.jpg")));
    const std::vector<uint8_t> original = ReadBytes(a);
    EXPECT_EQ(manager->CloseSummary(manager->GetSummary(0), nullptr), 0);
    EXPECT_EQ(manager->GetSummaryCount(), 1u);
    EXPECT_EQ(ReadBytes(a), original);
}

// ---------------------------------------------------------------- writing back

struct WrittenJob {
    int32_t type = 0;
    int32_t quality = 0;
    int32_t bitCount = 0;
    int32_t colorSpace = 0;
    std::string path;
    bool documentValidWhileWriting = false;
};
// The factory function receives nothing but the options, so the writers it makes have no test
// object to report to and add their jobs here. SetUp empties the list, otherwise jobs of an
// earlier test would be counted.
std::vector<WrittenJob> g_jobs;

// Stands in for a real encoder: it notes the job and puts three known bytes in the target, so a
// test can tell from the content whether the picture was replaced.
class RecordingWriter final : public IBfDocumentWriterImpl {
public:
    explicit RecordingWriter(const BfDocumentWriterOptions& options) : m_options(options) {}
    int32_t Write(const XpSharedPtr<BfDocument>& document, const XpStringT<char>& target) override {
        // The values follow the field order of WrittenJob. The first four are all int32_t, so
        // swapping two of them would still compile and record wrong values.
        WrittenJob job{m_options.type,       m_options.jpegQuality, m_options.tiffBitCount,
                       m_options.colorSpace, target.GetBuffer(),    document->IsValid()};
        g_jobs.push_back(job);
        WriteBytes(job.path, {'n', 'e', 'w'});
        // The outcome of the write is passed on through SetFinished, separately from the return
        // value. StreamingWriter depends on this: it returns 0 even when its write failed.
        SetFinished(0);
        return 0;
    }

private:
    BfDocumentWriterOptions m_options;
};

XpSharedPtr<IBfDocumentWriterImpl> MakeRecordingWriter(const BfDocumentWriterOptions& options) {
    return XpSharedPtr<IBfDocumentWriterImpl>(new RecordingWriter(options));
}

// Writes as the program's writers do: a file of its own beside the target (here the write-back's
// temporary file), written through a replacement's stream, read back and put in its place.
class StreamingWriter final : public IBfDocumentWriterImpl {
public:
    int32_t Write(const XpSharedPtr<BfDocument>&, const XpStringT<char>& target) override {
        XpReplacementFile file;
        XpFile* out = nullptr;
        // Each later step runs only while the status is still good, so the first failure skips the
        // rest and is the one reported. After a failed write Commit is not reached and the target
        // is not replaced.
        int32_t status = file.Create(target.GetBuffer());
        if (status == kXpFileOK) status = file.OpenStream(&out);
        if (status == kXpFileOK) status = out->Write("new", 3, nullptr);
        if (status == kXpFileOK) status = file.Commit();
        SetFinished(status);
        return 0;
    }
};

XpSharedPtr<IBfDocumentWriterImpl> MakeStreamingWriter(const BfDocumentWriterOptions&) {
    return XpSharedPtr<IBfDocumentWriterImpl>(new StreamingWriter());
}

class WriteBackTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        g_jobs.clear();
        BfSetDocumentWriterFactory(&MakeRecordingWriter);
    }
    void TearDown() override {
        // The factory is set for the whole program, so it is taken back here; otherwise later
        // tests would get the recording writer.
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

    // Opens the file, leaves its tab for another one and marks it edited.
    XpSharedPtr<BfDocSummary> EditedSummaryOf(const std::string& path) {
        int32_t status = 0;
        EXPECT_TRUE(Open(path, &status)) << std::hex << status;
        EXPECT_TRUE(Open(Jpeg("other.jpg")));
        XpSharedPtr<BfDocSummary> summary = manager->FindSummary(path.c_str());
        EXPECT_TRUE(summary);
        // A failed expectation does not stop this helper, so the pointer is tested before use and
        // a missing summary goes back to the caller as an empty pointer.
        if (summary) summary->SetEdited(true);
        return summary;
    }

    // What was shown once everything posted so far is answered: a question of the test's own
    // is answered after all of them.
    std::vector<BfScriptedAnswerer::Shown> ShownOnceAllAreAnswered() {
        // The marker is itself a prompt and ends up last in the returned list. Callers must count
        // it in addition to the prompts they expect.
        auto* marker = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 0, XpSharedPtr<BfObject>());
        marker->SetPromptType(bfPromptOk);
        // Takes hold of the notification before it is posted, so it still exists for the wait
        // after it has been answered.
        const XpSharedPtr<BfNotification> held(marker);
        BfPostNotification(held);
        held->WaitForReply(-1);
        return answerer.GetShown();
    }

    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.Path().c_str())) {
            // Hidden names longer than two characters are listed too, so a leftover temporary file
            // shows up even if its name starts with a dot. The entries for the folder itself and
            // its parent are left out. A folder that cannot be opened gives an empty list.
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
                    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                        names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }
};

TEST_F(WriteBackTest, DeclinedOverwriteLeavesTheOriginalByteIdentical) {
    const std::string a = Jpeg("a.jpg");
    const std::vector<uint8_t> original = ReadBytes(a);
    XpSharedPtr<BfDocSummary> summary = EditedSummaryOf(a);
    const size_t entries = FolderEntries().size();
    answerer.Script(bfPromptCancel);
    // Declining is returned as a status of its own, and the summary stays in the list and stays
    // edited, so the user's changes can still be saved later.
    EXPECT_EQ(manager->CloseSummary(summary, nullptr), int32_t(0x8607));
    EXPECT_TRUE(g_jobs.empty());
    EXPECT_EQ(ReadBytes(a), original);
    EXPECT_TRUE(summary->IsEdited());
    EXPECT_TRUE(manager->FindSummary(a.c_str()));
    EXPECT_EQ(FolderEntries().size(), entries);
}

TEST_F(WriteBackTest, AcceptedOverwriteWritesThroughATemporaryFileAtTheWriteBackQualityAndDepth) {
    const std::string a = Jpeg("a.jpg");
    XpSharedPtr<BfDocSummary> summary = EditedSummaryOf(a);
    const size_t entries = FolderEntries().size();
    answerer.Script(bfPromptOk);
    EXPECT_EQ(manager->CloseSummary(summary, nullptr), 0);
    ASSERT_EQ(g_jobs.size(), 1u);
    EXPECT_EQ(g_jobs[0].type, kBfDocumentWriterJpeg);
    EXPECT_EQ(g_jobs[0].quality, 3);
    EXPECT_EQ(g_jobs[0].bitCount, 8);
    EXPECT_EQ(g_jobs[0].colorSpace, 1);
    EXPECT_TRUE(g_jobs[0].documentValidWhileWriting);
    // Written beside the target, then renamed over it.
    EXPECT_NE(g_jobs[0].path, a);
    // The temporary file has to lie in the target's folder, since a rename replaces a file in one
    // step only within the same file system.
    EXPECT_EQ(g_jobs[0].path.substr(0, folder.Path().size()), folder.Path());
    EXPECT_EQ(ReadBytes(a), (std::vector<uint8_t>{'n', 'e', 'w'}));
    // An unchanged count means that the temporary file has taken the original's place and no extra
    // file remains.
    EXPECT_EQ(FolderEntries().size(), entries);
    EXPECT_FALSE(manager->FindSummary(a.c_str()));
    EXPECT_EQ(Shown("a.jpg"), 1);
}

TEST_F(WriteBackTest, SixteenBitTiffIsWrittenBackWithSixteenBits) {
    vexo_quenor::fixture::TiffPictureRecipe wanted;
    wanted.width = 24;
    wanted.height = 16;
    wanted.bitsPerSample = 16;
    wanted.compression = 1;
    wanted.photometric = 2;
    wanted.planarConfiguration = 1;
    // Equal to the height, so the whole picture is a single strip.
    wanted.rowsPerStrip = 16;
    const std::string path = folder.File("deep.tif");
    WriteBytes(path, vexo_quenor::fixture::MakeTiffPicture(wanted));
    XpSharedPtr<BfDocSummary> summary = EditedSummaryOf(path);
    answerer.Script(bfPromptOk);
    EXPECT_EQ(manager->CloseSummary(summary, nullptr), 0);
    ASSERT_EQ(g_jobs.size(), 1u);
    EXPECT_EQ(g_jobs[0].type, kBfDocumentWriterTiff);
    // The depth comes from the opened picture: 16 bits here, against 8 for the JPEG in the test
    // above.
    EXPECT_EQ(g_jobs[0].bitCount, 16);
}

// A folder that takes no new file: the write-back fails and the user learns
// where and why.
TEST_F(WriteBackTest, AWriteBackIntoALockedFolderSaysWhereAndWhy) {
    const std::string a = Jpeg("a.jpg");
    const std::vector<uint8_t> original = ReadBytes(a);
    XpSharedPtr<BfDocSummary> summary = EditedSummaryOf(a);
    answerer.Script(bfPromptOk);
    const size_t before = answerer.GetShown().size();
    {
        // The folder is locked only after the picture and its neighbour have been created and
        // opened. The scope restricts the lock to the close, so the checks that follow run without
        // it.
        tavrin::fixture::ReadOnlyPath readOnly(folder.Path());
        ASSERT_TRUE(readOnly.Ok());
        EXPECT_NE(manager->CloseSummary(summary, nullptr), 0);
    }
    // The question to replace the file, then the failure.
    const std::vector<BfScriptedAnswerer::Shown> shown = ShownOnceAllAreAnswered();
    // Three more than before: the question at index before, the failure at before + 1, and the
    // marker posted by ShownOnceAllAreAnswered at before + 2.
    ASSERT_EQ(shown.size(), before + 3);
    const std::string told = shown[before + 1].message.GetBuffer();
    const std::string where = "“a.jpg” could not be saved in the folder “" + folder.Path() + "”: ";
    // The same refusal can be explained in two ways, depending on how the folder was made
    // read-only, so either sentence is accepted. Name and folder must match exactly.
    EXPECT_TRUE(told == where + "the folder is locked." || told == where + "you do not have permission to write in the folder.")
        << told;
    // The recording writer was not run, so the write-back gave up before any picture data was
    // written.
    EXPECT_TRUE(g_jobs.empty());
    EXPECT_EQ(ReadBytes(a), original);
    EXPECT_TRUE(manager->FindSummary(a.c_str()));
}

// What the writer put in the write-back's temporary file is read back once more before it
// replaces the picture: a byte turned meanwhile keeps the original, and the user is told.
TEST_F(WriteBackTest, AWriteBackThatDoesNotReadBackAsWrittenKeepsTheOriginal) {
    BfSetDocumentWriterFactory(&MakeStreamingWriter);
    const std::string a = Jpeg("a.jpg");
    const std::vector<uint8_t> original = ReadBytes(a);
    XpSharedPtr<BfDocSummary> summary = EditedSummaryOf(a);
    const size_t entries = FolderEntries().size();
    answerer.Script(bfPromptOk);
    const size_t before = answerer.GetShown().size();
    {
        // The fault strikes the second read-back. The writer's Commit makes the first, which
        // passes, and the write-back's own check makes the second, so two are seen and one is
        // turned.
        tavrin::fixture::ReadBackFault fault(2);  // the write-back's, after the writer's own
        EXPECT_EQ(manager->CloseSummary(summary, nullptr), int32_t(kXpFileErrNotReadBack));
        EXPECT_EQ(fault.Seen(), 2);
        EXPECT_EQ(fault.Turned(), 1);
    }
    EXPECT_EQ(ReadBytes(a), original);
    EXPECT_EQ(FolderEntries().size(), entries);
    EXPECT_TRUE(manager->FindSummary(a.c_str()));
    // The question to replace the file, then the failure.
    const std::vector<BfScriptedAnswerer::Shown> shown = ShownOnceAllAreAnswered();
    ASSERT_EQ(shown.size(), before + 3);
    EXPECT_STREQ(shown[before + 1].message.GetBuffer(),
                 BfFormatMessage("Errors/File/26", XpStringT<char>("a.jpg")).GetBuffer());

    // Read back as written, the same write-back goes through.
    answerer.Script(bfPromptOk);
    // The fault ended with its scope, and the failed attempt left the summary in the list and
    // edited. That is why the same summary can be closed again without reopening the file.
    EXPECT_EQ(manager->CloseSummary(summary, nullptr), 0);
    EXPECT_EQ(ReadBytes(a), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(FolderEntries().size(), entries);
}

TEST_F(WriteBackTest, FailedWriteKeepsTheOriginalAndLeavesNoTemporaryFile) {
    // Takes away the factory set by SetUp, so no test writer is available. The user agrees to the
    // overwrite and the close must still fail, keeping the summary, the original bytes and the
    // number of files.
    BfSetDocumentWriterFactory(nullptr);
    const std::string a = Jpeg("a.jpg");
    const std::vector<uint8_t> original = ReadBytes(a);
    XpSharedPtr<BfDocSummary> summary = EditedSummaryOf(a);
    const size_t entries = FolderEntries().size();
    answerer.Script(bfPromptOk);
    EXPECT_NE(manager->CloseSummary(summary, nullptr), 0);
    EXPECT_EQ(ReadBytes(a), original);
    EXPECT_EQ(FolderEntries().size(), entries);
    EXPECT_TRUE(manager->FindSummary(a.c_str()));
}

}  // namespace
