// Sending an open document to a registered application through the document
// controller with the real writers: the free name in the export folder, its
// reservation while the writer works, the written file, and the application
// started with that file's path as its one argument.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/writer/BfDocumentWriterImpl.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/OneShotGate.h"

namespace {

using namespace tavrin::fixture;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which IsJpeg then rejects by its length.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Error output and the exit status are dropped, so a failed command shows up as text that does not
// match. Trailing newlines are cut to let callers compare with a plain literal.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so names are sorted by byte value. '(' comes before '.',
    // which puts IMG_0001(1).JPG ahead of IMG_0001.JPG.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsJpeg(const std::string& path) {
    const std::string bytes = ReadAll(path);
    // char may be signed, and 0xFF would then compare as -1; the casts prevent that. FF D8 is the
    // marker that starts a JPEG stream.
    return bytes.size() > 4 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8;
}

class SendToTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        // The writers sign their files with the application's name.
        const std::string strings = std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml";
        ASSERT_EQ(BfGetApplication()->GetStringsManager()->Load(strings.c_str()), 0);
        BfInstallDocumentWriters();
        fs::create_directory(exportFolder);
        BfGetConfiguration()->SetExportDirPath(exportFolder.c_str());
    }
    void TearDown() override {
        // The hook and the factory are set outside the fixture object and would outlast it. The
        // hook is cleared here too because a failed ASSERT leaves a test before its own clean-up.
        BfDocumentWriterTesting::SetProgressHook(nullptr);
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

    XpSharedPtr<BfDocument> OpenPicture(const std::string& name) {
        JpegRecipe recipe;
        recipe.width = 64;
        recipe.height = 48;
        return Open(Jpeg(name, recipe));
    }

    // The result of the writer the document holds, once it has ended.
    static int32_t WaitForWriter(const XpSharedPtr<BfDocument>& document) {
        // Blocks until the writer ends. No writer, or one with another implementation, gives -1,
        // so a test expecting 0 fails instead of passing without a file.
        const XpSharedPtr<BfDocumentWriter> writer = document->GetWriter();
        auto* job = writer ? dynamic_cast<BfDocumentWriterImpl*>(writer->GetImplementation().get())
                           : nullptr;
        return job ? job->WaitFinished() : -1;
    }

    // Quality and bit count are both set, to different values, so a writer that picked the wrong
    // one would show it: the TIFF test expects 16, not 3.
    static BfExportParameters Entry(int32_t type, const std::string& program = "") {
        BfExportParameters parameters;
        parameters.SetName("Editor");
        parameters.SetPath(program.c_str());
        parameters.SetType(type);
        parameters.SetQuality(3);
        parameters.SetBitCount(16);
        return parameters;
    }

    const std::string exportFolder = folder.File("export");
};

TEST_F(SendToTest, WritesUnderTheFirstFreeNameAndLeavesOtherFilesAlone) {
    XpSharedPtr<BfDocument> document = OpenPicture("IMG_0001.JPG");
    ASSERT_TRUE(document);
    // The plain name and (1) are taken, so (2) is the first free one. The two files hold different
    // text, so an overwrite of either would be seen.
    std::ofstream(exportFolder + "/IMG_0001.JPG") << "first";
    std::ofstream(exportFolder + "/IMG_0001(1).JPG") << "second";

    XpStringT<char> output;
    // The call settles the name and returns while the writer may still be working; the file's
    // content can be checked only after WaitForWriter.
    ASSERT_EQ(controller->SendToRegisteredApplication(document, Entry(2), output), 0);
    EXPECT_EQ(std::string(output.GetBuffer()), exportFolder + "/IMG_0001(2).JPG");
    ASSERT_EQ(WaitForWriter(document), 0);
    EXPECT_TRUE(IsJpeg(output.GetBuffer()));
    EXPECT_EQ(Shell("identify -format '%w %h' '" + std::string(output.GetBuffer()) + "'"), "64 48");
    EXPECT_EQ(ReadAll(exportFolder + "/IMG_0001.JPG"), "first");
    EXPECT_EQ(ReadAll(exportFolder + "/IMG_0001(1).JPG"), "second");
    EXPECT_EQ(Names(exportFolder),
              (std::vector<std::string>{"IMG_0001(1).JPG", "IMG_0001(2).JPG", "IMG_0001.JPG"}));
}

TEST_F(SendToTest, TheExportRecordChoosesTheWriter) {
    XpSharedPtr<BfDocument> document = OpenPicture("IMG_0002.JPG");
    ASSERT_TRUE(document);
    XpStringT<char> output;
    ASSERT_EQ(controller->SendToRegisteredApplication(document, Entry(3), output), 0);
    EXPECT_EQ(std::string(output.GetBuffer()), exportFolder + "/IMG_0002.TIF");
    ASSERT_EQ(WaitForWriter(document), 0);
    // The record's bit count, not its quality level, reaches the TIFF writer.
    EXPECT_EQ(Shell("identify -format '%w %h %z' '" + std::string(output.GetBuffer()) + "'"),
              "64 48 16");
}

// The progress hook captures nothing and reaches the gates through these pointers. They point at
// locals of the test below, so the writer has to be finished before that test returns.
OneShotGate* g_inEncoder = nullptr;
OneShotGate* g_release = nullptr;

TEST_F(SendToTest, TheNameIsReservedWhileTheWriterWorks) {
    XpSharedPtr<BfDocument> document = OpenPicture("IMG_0003.JPG");
    ASSERT_TRUE(document);
    OneShotGate inEncoder;
    OneShotGate release;
    g_inEncoder = &inEncoder;
    g_release = &release;
    // The hook runs inside the writer: it reports that encoding has begun, then holds the writer
    // there until the test opens the second gate.
    BfDocumentWriterTesting::SetProgressHook([](long) {
        g_inEncoder->Open();
        g_release->Wait();
    });

    XpStringT<char> output;
    ASSERT_EQ(controller->SendToRegisteredApplication(document, Entry(2), output), 0);
    // A writer that fails before it encodes must not leave the test waiting.
    std::atomic<bool> ended{false};
    // Opens the same gate as the hook once the writer has ended. The flag is set before the gate
    // opens, so a test woken by an early end finds it true.
    std::thread watcher([&] {
        WaitForWriter(document);
        ended = true;
        inEncoder.Open();
    });
    inEncoder.Wait();
    if (ended) {
        // FAIL returns from the test, and destroying a thread that is still joinable would
        // terminate the whole program.
        watcher.join();
        FAIL() << "the writer ended before it encoded";
    }
    // Mid-write the chosen name is already taken on disk: no other sender,
    // in this program or outside it, can create it.
    const std::string path(output.GetBuffer());
    // O_CREAT with O_EXCL makes the system refuse a name that already exists, in a single step.
    // errno is saved at once, before later calls can change it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const int error = errno;
    EXPECT_LT(fd, 0);
    EXPECT_EQ(error, EEXIST);
    if (fd >= 0) ::close(fd);
    // The gate must open before the join: the watcher waits for the writer, and the writer waits
    // for this gate.
    release.Open();
    watcher.join();
    ASSERT_EQ(WaitForWriter(document), 0);
    BfDocumentWriterTesting::SetProgressHook(nullptr);
    EXPECT_TRUE(IsJpeg(path));
    // The finished file is alone in the folder, so the reservation leaves nothing extra behind.
    EXPECT_EQ(Names(exportFolder), (std::vector<std::string>{"IMG_0003.JPG"}));
}

TEST_F(SendToTest, TheApplicationReceivesThePathAsOneArgument) {
    // Spaces, quotes and shell characters in both the folder and the title.
    const std::string odd = folder.File("send to \"it's\" $HOME; `x`");
    fs::create_directory(odd);
    BfGetConfiguration()->SetExportDirPath(odd.c_str());
    XpSharedPtr<BfDocument> document = OpenPicture("my 'best' \"shot\" & more.JPG");
    ASSERT_TRUE(document);

    // The application: a script that records its arguments, each followed by
    // a NUL, then their count.
    const std::string record = folder.File("argv");
    const std::string program = folder.File("editor.sh");
    // For one argument the record holds the path, a NUL and then "1". A path split at its spaces
    // would leave more NULs and a higher count, and a shell expanding $HOME or the backquotes
    // would change the text.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record
                           << "'\nprintf '%s' \"$#\" >> '" << record << "'\n";
    ::chmod(program.c_str(), 0755);

    // The same entry serves twice: its type chooses the writer, and its path names the program to
    // start.
    const BfExportParameters entry = Entry(2, program);
    XpStringT<char> output;
    ASSERT_EQ(controller->SendToRegisteredApplication(document, entry, output), 0);
    const std::string path(output.GetBuffer());
    EXPECT_EQ(path, odd + "/my 'best' \"shot\" & more.JPG");
    // The file must be complete before the application is started on it.
    ASSERT_EQ(WaitForWriter(document), 0);

    // Starts at -1 so that a 0 can only have come from the call. The record is read straight
    // afterwards, which relies on the call returning after the script has ended.
    int exitStatus = -1;
    ASSERT_EQ(BfDocumentController::OpenWithRegisteredApplication(entry, output, &exitStatus), 0);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(ReadAll(record), path + std::string(1, '\0') + "1");
    EXPECT_TRUE(IsJpeg(path));
}

}  // namespace
