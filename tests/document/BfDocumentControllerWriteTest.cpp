// The controller's side of writing: JPEG quality numbers from the string
// table, the choice of writer by export type, the free send-to names in the
// export folder (without a writer installed, so that nothing is rendered),
// and starting a registered application with the written file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/controller/BfApplicationLauncher.h"
#include "document/document/BfDocSummary.h"
#include "tests/document/DocumentManagerTestSupport.h"

namespace {

using namespace tavrin::fixture;
namespace fs = std::filesystem;

// The general refusal. The status for a missing export folder is checked to be nonzero and
// different from this one, so the two must stay distinguishable.
constexpr int32_t kFailed = int32_t(0x8000);

// Directory iteration has no defined order, so the names are sorted to give a repeatable result.
// The folder must exist, because this form of the iterator throws otherwise.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Touch(const std::string& path, const std::string& text = "kept") {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the caller goes on. An existing file is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a lost file shows up as a mismatch
// with "kept" and not as an error of its own.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BfDocumentControllerQuality, NumbersComeFromTheStringTexts) {
    TempFolder folder;
    // The quality lookup reads the string table of the application object, so one has to exist
    // here; this test has no fixture that makes it. It is destroyed again at the end.
    BfCreateApplication(nullptr);
    struct Case {
        int32_t level;
        int32_t quality;
    };
    // The shipped texts.
    const std::string shipped = std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml";
    ASSERT_EQ(BfGetApplication()->GetStringsManager()->Load(shipped.c_str()), 0);
    // Levels 0 to 3 each have a text of their own. Level 7 lies outside them and gets 85, the same
    // as level 2.
    for (const Case& c : {Case{0, 50}, Case{1, 70}, Case{2, 85}, Case{3, 95}, Case{7, 85}})
        EXPECT_EQ(BfDocumentController::GetJpegQuality(c.level), c.quality) << c.level;

    struct Table {
        std::vector<std::pair<std::string, std::string>> texts;
        std::vector<Case> cases;
    };
    // Numbers of zero or less give 70 and numbers above 100 give 100: "-5" becomes 70, "120"
    // becomes 100 and "0" becomes 70. Levels 7 and -1 use the text of level 2, hence their 100.
    // The text too large for an integer is also held at 100.
    const Table tables[] = {
        {{{"Strings/Quality/LowValue", "50"},
          {"Strings/Quality/MiddleValue", "-5"},
          {"Strings/Quality/HighValue", "120"},
          {"Strings/Quality/MaxValue", "0"}},
         {{0, 50}, {1, 70}, {2, 100}, {3, 70}, {7, 100}, {-1, 100}}},
        // Leading digits count; a missing or non-numeric text gives 70.
        {{{"Strings/Quality/LowValue", "64 percent"},
          {"Strings/Quality/MaxValue", "best"},
          {"Strings/Quality/HighValue", "99999999999999999999999"}},
         {{0, 64}, {1, 70}, {3, 70}, {2, 100}}},
    };
    for (const Table& table : tables) {
        const std::string path = folder.File("Strings.xml");
        ASSERT_TRUE(WriteStringTable(path, table.texts));
        ASSERT_EQ(BfGetApplication()->GetStringsManager()->Load(path.c_str()), 0);
        for (const Case& c : table.cases)
            EXPECT_EQ(BfDocumentController::GetJpegQuality(c.level), c.quality) << c.level;
    }
    BfDestroyApplication();
}

class ControllerWriteTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        // With no factory, a send-to gets as far as choosing and reserving its name and then fails
        // to start. The tests can therefore check names on documents that have no picture behind
        // them.
        BfSetDocumentWriterFactory(nullptr);
        fs::create_directory(folder.File("pics"));
        fs::create_directory(exportFolder);
        BfGetConfiguration()->SetExportDirPath(exportFolder.c_str());
    }

    // Writes a real JPEG and opens it through the manager, unlike Bare below. The parent folder
    // must already exist, which is why SetUp creates "pics".
    XpSharedPtr<BfDocument> OpenAs(const std::string& relative) {
        const std::string path = folder.File(relative);
        WriteBytes(path, MakeJpeg({}));
        return Open(path);
    }

    // A valid JPEG document over a path that need not exist (nor carry an
    // extension); nothing is read.
    XpSharedPtr<BfDocument> Bare(const std::string& relative) {
        XpSharedPtr<BfDocSummary> summary(new BfDocSummary(2, folder.File(relative).c_str()));
        XpSharedPtr<BfDocument> document =
            BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
        // Marks the document as opened. Without this the controller would refuse it as it refuses
        // a closed one, and no name would be chosen.
        document->SetValid(true);
        return document;
    }

    // The type alone picks the writer and the extension: 1 gives .KPX, 2 gives .JPG and 3 gives
    // .TIF. The other export settings keep their defaults.
    static BfExportParameters Entry(int32_t type) {
        BfExportParameters parameters;
        parameters.SetType(type);
        return parameters;
    }

    // Initialised before SetUp runs, which works because the folder it uses is a base class member
    // and is constructed first. This is only the path; SetUp makes the directory.
    const std::string exportFolder = folder.File("export");
};

TEST_F(ControllerWriteTest, InvalidDocumentsAndUnknownTypesWriteNothing) {
    XpSharedPtr<BfDocument> document = OpenAs("pics/IMG_0001.JPG");
    ASSERT_TRUE(document);
    // Types 4 and 0 lie just outside the known range of 1 to 3. They are refused on a valid
    // document, so the cause is the type and not the document.
    EXPECT_EQ(controller->WriteWithExportParameters(document, folder.File("x.JPG").c_str(),
                                                    Entry(4)),
              kFailed);
    XpStringT<char> output;
    EXPECT_EQ(controller->SendToRegisteredApplication(document, Entry(0), output), kFailed);
    EXPECT_TRUE(Names(exportFolder).empty());

    // The shared pointer keeps the object alive after closing, but the document is no longer
    // valid. Each write must then be refused before a writer is attached, as the last check of
    // this test confirms.
    controller->CloseDocument(document);
    EXPECT_EQ(controller->WriteJpeg(false, document, folder.File("x.JPG").c_str(), 1, 2), kFailed);
    EXPECT_EQ(controller->WriteTiff(false, document, folder.File("x.TIF").c_str(), 1, 8), kFailed);
    EXPECT_EQ(controller->WriteRaw(false, document, folder.File("x.KPX").c_str(), 1), kFailed);
    EXPECT_EQ(controller->SendToRegisteredApplication(document, Entry(2), output), kFailed);
    EXPECT_FALSE(document->GetWriter());
}

TEST_F(ControllerWriteTest, AWriterThatCannotStartIsReportedAndLeavesNoFile) {
    XpSharedPtr<BfDocument> document = OpenAs("pics/IMG_0001.JPG");
    ASSERT_TRUE(document);
    observer.Clear();
    XpStringT<char> output;
    // No writers are installed: there is no implementation for the type.
    EXPECT_EQ(controller->SendToRegisteredApplication(document, Entry(2), output),
              kBfDocumentWriterNoImplementation);
    // The chosen path is reported even though the write failed, so the output string alone does
    // not mean that a file exists.
    EXPECT_EQ(std::string(output.GetBuffer()), exportFolder + "/IMG_0001.JPG");
    EXPECT_TRUE(Names(exportFolder).empty()) << "the reserved name is given back";
    observer.WaitFor(bfNotificationDocumentWrite, -1);
    // A failed start still leaves a writer on the document, unlike the refusals in the test above,
    // which never get that far.
    EXPECT_TRUE(document->GetWriter());
}

TEST_F(ControllerWriteTest, SendToChoosesTheFirstFreeName) {
    struct Case {
        const char* document;
        int32_t type;
        std::vector<std::string> present;
        const char* expected;
    };
    // The number goes before the extension and starts at 1. Only a name with the same extension
    // blocks: IMG_0001.JPG does not stop IMG_0001.TIF. The title ends at the last dot, so
    // my.photo.JPG becomes my.photo(1).JPG.
    const Case cases[] = {
        {"pics/IMG_0001.JPG", 2, {}, "IMG_0001.JPG"},
        {"pics/IMG_0001.JPG", 2, {"IMG_0001.JPG", "IMG_0001(1).JPG"}, "IMG_0001(2).JPG"},
        {"pics/IMG_0001.JPG", 3, {"IMG_0001.JPG"}, "IMG_0001.TIF"},
        {"pics/IMG_0001.JPG", 1, {"IMG_0001.KPX"}, "IMG_0001(1).KPX"},
        {"pics/IMG_0001", 3, {}, "IMG_0001.TIF"},  // no extension
        {"pics/IMG_0001", 2, {"IMG_0001.JPG"}, "IMG_0001(1).JPG"},
        {"pics/my.photo.JPG", 2, {"my.photo.JPG"}, "my.photo(1).JPG"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, or names left by the previous case would count as
        // taken.
        fs::remove_all(exportFolder);
        fs::create_directory(exportFolder);
        for (const std::string& name : c.present) Touch(exportFolder + "/" + name);
        XpSharedPtr<BfDocument> document = Bare(c.document);
        XpStringT<char> output;
        controller->SendToRegisteredApplication(document, Entry(c.type), output);
        EXPECT_EQ(std::string(output.GetBuffer()), exportFolder + "/" + c.expected)
            << c.document;
        for (const std::string& name : c.present)
            EXPECT_EQ(ReadText(exportFolder + "/" + name), "kept");
        // The count has to match the files that were there before, so the name reserved for the
        // failed write is gone again.
        EXPECT_EQ(Names(exportFolder).size(), c.present.size());
    }
}

TEST_F(ControllerWriteTest, ADanglingLinkCountsAsATakenName) {
    XpSharedPtr<BfDocument> document = Bare("pics/IMG_0001.JPG");
    const std::string elsewhere = folder.File("elsewhere.JPG");
    // The link's target does not exist, so a check that follows links would call the name free.
    // Writing to it would then create elsewhere.JPG outside the export folder.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (exportFolder + "/IMG_0001.JPG").c_str()), 0);
    XpStringT<char> output;
    controller->SendToRegisteredApplication(document, Entry(2), output);
    EXPECT_EQ(std::string(output.GetBuffer()), exportFolder + "/IMG_0001(1).JPG");
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_symlink(exportFolder + "/IMG_0001.JPG"));
}

TEST_F(ControllerWriteTest, LongPathsShortenTheTitleAtCharacterBoundaries) {
    // A folder whose path leaves room for 5 bytes of title and ".JPG" below
    // 256 bytes.
    const size_t length = 245;
    // Builds a path of exactly 245 bytes from components of at most 200, because file systems
    // commonly limit one name to 255 bytes. The last component takes what remains after its slash;
    // the checks below catch a remainder of zero, which would leave a bare slash.
    std::string deep = folder.Path();
    while (deep.size() < length) {
        const size_t room = length - deep.size() - 1;
        deep += "/" + std::string(room > 200 ? 200 : room, 'd');
    }
    ASSERT_EQ(deep.size(), length);
    ASSERT_NE(deep.back(), '/');
    fs::create_directories(deep);
    BfGetConfiguration()->SetExportDirPath(deep.c_str());

    XpSharedPtr<BfDocument> document = Bare("pics/IMG_0001.JPG");
    XpStringT<char> output;
    controller->SendToRegisteredApplication(document, Entry(2), output);
    // 245 bytes of folder, a slash, 5 of title and 4 of extension make 255. IMG_0001 has 8 bytes,
    // so it loses its first three and keeps the end, where the picture number is.
    EXPECT_EQ(std::string(output.GetBuffer()), deep + "/_0001.JPG");
    // "_0001(1).JPG" does not fit: the title shortens again and counts from 0.
    Touch(deep + "/_0001.JPG");
    // With "(1)" the path would be 258 bytes long. One more byte goes from the front of the title,
    // and 0001.JPG is free without a number.
    controller->SendToRegisteredApplication(document, Entry(2), output);
    EXPECT_EQ(std::string(output.GetBuffer()), deep + "/0001.JPG");

    // Two-byte characters are dropped whole.
    document = Bare("pics/\xC3\xA9\xC3\xA9" "01.JPG");
    // The title is 6 bytes long, one too many. Cutting one byte would leave half a character, so
    // the whole first character goes and 4 bytes remain.
    controller->SendToRegisteredApplication(document, Entry(2), output);
    EXPECT_EQ(std::string(output.GetBuffer()), deep + "/\xC3\xA9" "01.JPG");

    // A folder too long for any title fails.
    std::string deeper = deep + "/" + std::string(20, 'e');
    // This folder's path alone has 266 bytes, so even an empty title would not fit.
    fs::create_directories(deeper);
    BfGetConfiguration()->SetExportDirPath(deeper.c_str());
    document = Bare("pics/IMG_0001.JPG");
    EXPECT_EQ(controller->SendToRegisteredApplication(document, Entry(2), output), kFailed);
    EXPECT_TRUE(Names(deeper).empty());
}

TEST_F(ControllerWriteTest, AnExportFolderWithoutRoomIsReported) {
    XpSharedPtr<BfDocument> document = Bare("pics/IMG_0001.JPG");
    BfGetConfiguration()->SetExportDirPath(folder.File("missing").c_str());
    observer.Clear();
    XpStringT<char> output;
    const int32_t status = controller->SendToRegisteredApplication(document, Entry(2), output);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, kFailed);
    // The failure is also posted as a write notification, so observers learn of it without seeing
    // the returned status.
    observer.WaitFor(bfNotificationDocumentWrite, -1);
}

// The registered application is a script that writes the arguments it
// received, each followed by a NUL, and then their count.
std::string ArgumentRecorder(const std::string& script, const std::string& record) {
    // The quoted "$@" passes each argument on unsplit, and the NUL after each shows where it ends
    // even if it contains newlines. The first redirection truncates the record, so repeated runs
    // do not add up.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record
                          << "'\nprintf '%s' \"$#\" >> '" << record << "'\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

TEST(BfStartApplication, TheFileIsOneArgumentWhateverItContains) {
    TempFolder folder;
    const std::string record = folder.File("argv");
    const std::string program = ArgumentRecorder(folder.File("app.sh"), record);
    const std::string files[] = {
        "/tmp/it's a \"photo\" $(touch x); `id` & more.JPG",
        "-rf.JPG",
        "/a/b\\c\n*.JPG",
    };
    for (const std::string& file : files) {
        int exitStatus = -1;
        // Passing a place for the exit status makes the call wait for the program, so the record
        // is complete when it is read below.
        ASSERT_EQ(BfStartApplication(program.c_str(), file.c_str(), &exitStatus), 0);
        EXPECT_EQ(exitStatus, 0);
        // A name starting with a dash would look like an option to the program, so it is expected
        // with "./" in front: -rf.JPG arrives as ./-rf.JPG.
        const std::string given = file[0] == '-' ? "./" + file : file;
        EXPECT_EQ(ReadText(record), given + std::string(1, '\0') + "1");
    }
}

TEST(BfStartApplication, AnApplicationNobodyWaitsForRunsOnItsOwn) {
    TempFolder folder;
    const std::string pipe = folder.File("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string program = folder.File("app.sh");
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << pipe << "'\n";
    ::chmod(program.c_str(), 0755);
    // The script blocks when it opens the pipe for writing until someone opens it for reading,
    // which happens only below. If this call waited for the program, the test would hang here.
    ASSERT_EQ(BfStartApplication(program.c_str(), "/pictures/a b.JPG"), 0);
    // Opening the pipe waits for the application to open it; reading ends
    // when it has written and closed it.
    EXPECT_EQ(ReadText(pipe), "/pictures/a b.JPG");
}

TEST(BfStartApplication, AMissingOrNonExecutableProgramIsNotStarted) {
    TempFolder folder;
    const std::string plain = folder.File("plain.sh");
    std::ofstream(plain) << "#!/bin/sh\n";
    // A newly created file has no execute permission, so it cannot be started. A missing file, a
    // directory and an empty path must give the same status.
    EXPECT_EQ(BfStartApplication(plain.c_str(), "/x.JPG"), int32_t(0x8105));
    EXPECT_EQ(BfStartApplication(folder.File("none").c_str(), "/x.JPG"), int32_t(0x8105));
    EXPECT_EQ(BfStartApplication(folder.Path().c_str(), "/x.JPG"), int32_t(0x8105));
    EXPECT_EQ(BfStartApplication("", "/x.JPG"), int32_t(0x8105));
}

TEST(BfStartApplication, TheExitCodeIsReported) {
    TempFolder folder;
    const std::string program = folder.File("fails.sh");
    std::ofstream(program) << "#!/bin/sh\nexit 3\n";
    ::chmod(program.c_str(), 0755);
    int exitStatus = -1;
    // The return value only says that the program was started; the program's own result of 3 comes
    // through the pointer. Starting from -1 shows that it was really written.
    ASSERT_EQ(BfStartApplication(program.c_str(), "/x.JPG", &exitStatus), 0);
    EXPECT_EQ(exitStatus, 3);
}

}  // namespace
