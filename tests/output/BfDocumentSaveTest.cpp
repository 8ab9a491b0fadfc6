// Saving an open document as JPEG, TIFF and KPX through the installed document
// writers, checked with independent tools (exiftool, tiffinfo, identify).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/writer/BfDocumentWriter.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/notify/BfMainThread.h"
#include "framework/strings/BfMessages.h"
#include "output/kpx/KWDecoder.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "imageio/XpImageStatus.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "quenor/api/QnSaveServices.h"
#include "tests/document/DevelopmentTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/output/FailingMoves.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/OtherProgramSave.h"
#include "tests/support/ReadBackFault.h"

namespace {

namespace fs = std::filesystem;
using Rect = XpRectTemplate<long>;

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Tag(const std::string& path, const std::string& tag)
{
    return Shell("exiftool -s -s -s -n -" + tag + " '" + path + "'");
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names in the folder other than the ones given.
std::vector<std::string> Others(const std::string& folder, std::vector<std::string> known)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        bool listed = false;
        for (const std::string& k : known) listed = listed || k == name;
        if (!listed) names.push_back(name);
    }
    return names;
}

// The application, the engine and a document over a small reference KPX.
struct SaveRig {
    explicit SaveRig(const std::string& name = "a.kpx", uint32_t width = 96, uint32_t height = 64)
        : rig(width, height, dir / name.c_str())
    {
        std::setlocale(LC_ALL, "C");
        BfInstallDocumentWriters();
    }
    // A document over the given KPX bytes.
    SaveRig(std::vector<uint8_t> bytes, const std::string& name) : rig(std::move(bytes), vexo_quenor::kQnKindRaw, dir / name.c_str())
    {
        std::setlocale(LC_ALL, "C");
        BfInstallDocumentWriters();
    }
    ~SaveRig() { BfSetDocumentWriterFactory(nullptr); }

    // Saves and waits for the writer's end; its result.
    int32_t Save(int32_t type, const std::string& target, int32_t colorSpace = 1, int32_t quality = 85,
                 int32_t bits = 8, const Rect* rect = nullptr, bool cancelFirst = false, bool refresh = false)
    {
        BfDocumentWriter writer(type, refresh, colorSpace, quality, bits, rect, 0.0, false);
        auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
        if (!impl) return -1;
        if (cancelFirst) impl->Cancel();
        const int32_t started = writer.Write(rig.document, XpStringT<char>(target.c_str()));
        if (started != 0) return started;
        EXPECT_EQ(std::string(writer.GetTargetPath().GetBuffer()), target);
        const int32_t result = impl->WaitFinished();
        // The end notification follows the result.
        rig.observer.WaitFor(result == 0 ? 20006 : 20035, -1);
        return result;
    }
    Rect Developed() const
    {
        const auto r = rig.document->GetDevelopRect();
        return Rect(0, 0, r.Width(), r.Height());
    }

    devtest::TempDir dir;
    tavrin::fixture::DocumentRig rig;
};

TEST(BfDocumentSave, JpegHighCarriesOrientationSoftwareAndColourSpace)
{
    struct Case {
        int32_t space;
        const char* colourSpace;
        const char* interoperability;
        const char* profile;  // empty: none embedded
    };
    const Case cases[] = {
        {1, "1", "R98", ""},
        {2, "65535", "R03", ""},
        {3, "", "", "Wide Gamut RGB"},
    };
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    s.rig.document->GetImageInformation()->SetRotation(1);
    const Rect size = s.Developed();
    for (const Case& c : cases) {
        const std::string path = s.dir / ("out" + std::to_string(c.space) + ".JPG").c_str();
        ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, path, c.space, 85), 0) << c.space;
        EXPECT_EQ(Tag(path, "Orientation"), "8") << "a quarter turn anticlockwise";
        EXPECT_EQ(Tag(path, "Software"), "Tavrin");
        if (*c.colourSpace) {
            EXPECT_EQ(Tag(path, "ColorSpace"), c.colourSpace);
        }
        if (*c.interoperability) {
            EXPECT_EQ(Tag(path, "InteropIndex"), c.interoperability);
        }
        EXPECT_EQ(Tag(path, "ProfileDescription"), c.profile) << c.space;
        // Stored orientation: the pixels are not turned.
        EXPECT_EQ(Shell("identify -format '%w %h' '" + path + "[0]'"),
                  std::to_string(size.Width()) + " " + std::to_string(size.Height()));
        EXPECT_EQ(Shell("djpeg -outfile /dev/null '" + path + "' && echo ok"), "ok");
        EXPECT_EQ(Shell("exiftool -b -XMP '" + path + "'"), "") << "a raw source has no XMP packet";
    }
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx", "out1.JPG", "out2.JPG", "out3.JPG"}).empty());
}

TEST(BfDocumentSave, EveryJpegQualityGivesAValidFileThatGrowsWithIt)
{
    SaveRig s("a.kpx", 192, 128);
    ASSERT_NE(s.rig.Image(), nullptr);
    uintmax_t previous = 0;
    for (int32_t quality : {1, 50, 70, 85, 95, 100}) {
        std::string name = "q";
        name += std::to_string(quality);
        name += ".JPG";
        const std::string path = s.dir / name.c_str();
        ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, path, 1, quality), 0) << quality;
        EXPECT_EQ(Shell("djpeg -outfile /dev/null '" + path + "' && echo ok"), "ok") << quality;
        const uintmax_t size = fs::file_size(path);
        EXPECT_GT(size, previous) << quality;
        previous = size;
    }
}

TEST(BfDocumentSave, TiffEightAndSixteenBits)
{
    struct Case {
        int32_t bits;
        int32_t space;
        const char* profile;
    };
    const Case cases[] = {
        {8, 1, ""},
        {16, 1, ""},
        {8, 2, "Adobe RGB 1998 (Vexo Corporation)"},
        {16, 3, "Wide Gamut RGB"},
    };
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    const Rect size = s.Developed();
    for (const Case& c : cases) {
        const std::string path =
            s.dir / ("out" + std::to_string(c.bits) + "_" + std::to_string(c.space) + ".TIF").c_str();
        ASSERT_EQ(s.Save(kBfDocumentWriterTiff, path, c.space, 0, c.bits), 0) << c.bits << " " << c.space;
        const std::string info = Shell("tiffinfo '" + path + "'");
        EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
        EXPECT_NE(info.find("Image Width: " + std::to_string(size.Width()) +
                            " Image Length: " + std::to_string(size.Height())),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
        EXPECT_EQ(Tag(path, "ProfileDescription"), c.profile);
        EXPECT_EQ(Tag(path, "Software"), "Tavrin");
    }
}

TEST(BfDocumentSave, TargetRectangleOnAQuarterTurnSwapsTheStoredSize)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    s.rig.document->GetImageInformation()->SetRotation(1);
    // 80 x 60 as the picture is shown; stored unturned it is 60 x 80.
    const Rect shown(0, 0, 80, 60);
    const std::string jpeg = s.dir / "small.JPG";
    ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, jpeg, 1, 85, 8, &shown), 0);
    EXPECT_EQ(Shell("identify -format '%w %h' '" + jpeg + "[0]'"), "60 80");
    EXPECT_EQ(Tag(jpeg, "Orientation"), "8");
    const std::string tiff = s.dir / "small.TIF";
    ASSERT_EQ(s.Save(kBfDocumentWriterTiff, tiff, 1, 0, 16, &shown), 0);
    EXPECT_EQ(Shell("identify -format '%w %h' '" + tiff + "'"), "60 80");
}

TEST(BfDocumentSave, RefreshTakesTheWrittenFilesTags)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    BfImageInformation* information = s.rig.document->GetImageInformation();
    const XpSharedPtr<XpTiffTagManager> before = information->GetTagManager();
    ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, s.dir / "kept.JPG"), 0);
    EXPECT_EQ(information->GetTagManager().get(), before.get());
    for (int32_t type : {kBfDocumentWriterJpeg, kBfDocumentWriterTiff}) {
        const XpSharedPtr<XpTiffTagManager> previous = information->GetTagManager();
        const std::string path = s.dir / (type == kBfDocumentWriterJpeg ? "fresh.JPG" : "fresh.TIF");
        ASSERT_EQ(s.Save(type, path, 1, 85, 8, nullptr, false, true), 0);
        const XpSharedPtr<XpTiffTagManager> after = information->GetTagManager();
        ASSERT_TRUE(after);
        EXPECT_NE(after.get(), previous.get()) << type;
    }
}

TEST(BfDocumentSave, RectanglesMapIntoTheStoredPicture)
{
    struct Case {
        int32_t rotation;
        Rect mapped;
    };
    // A 4000 x 6000 stored picture, (0, 0, 800, 600) as shown.
    const Case cases[] = {
        {0, Rect(0, 0, 800, 600)},
        {1, Rect(3400, 0, 4000, 800)},
        {2, Rect(3200, 5400, 4000, 6000)},
        {3, Rect(0, 5200, 600, 6000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BfDocumentWriterImpl::MapToStored(Rect(0, 0, 800, 600), c.rotation, 4000, 6000), c.mapped)
            << c.rotation;
}

TEST(BfDocumentSave, ReadOnlyTargetIsAFileErrorAndStaysAsItWas)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    const std::string path = s.dir / "locked.JPG";
    WriteAll(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    s.rig.observer.Clear();
    EXPECT_EQ(s.Save(kBfDocumentWriterJpeg, path), kBfWriterTargetReadOnly);
    EXPECT_EQ(ReadAll(path), "old contents");
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx", "locked.JPG"}).empty());
    // Nothing was rendered; the error came before the end.
    EXPECT_EQ(s.rig.observer.Count(20009), 0);
    EXPECT_EQ(s.rig.observer.Count(20006), 0);
}

// A save over the document's own file (File > Save, Replace) replaces it only while it is still
// the file that was opened: a version another program saved since then, before the save or
// while the picture was being written, stays; the message names the file and says the edits
// are still open. Unchanged, the save goes through, also through a link, which stays one.
TEST(BfDocumentSave, ASaveOverItsOwnFileKeepsAVersionAnotherProgramSavedMeanwhile)
{
    using tavrin::fixture::OtherSave;
    static std::string changed;
    static OtherSave changeHow = OtherSave::kRenameOver;
    for (const OtherSave how : {OtherSave::kRenameOver, OtherSave::kInPlace, OtherSave::kInPlaceDateKept}) {
        for (const bool whileWriting : {false, true}) {
            SCOPED_TRACE(std::string(tavrin::fixture::OtherSaveName(how)) + (whileWriting ? ", while writing" : ""));
            SaveRig s("a.JPG");
            ASSERT_NE(s.rig.Image(), nullptr);
            const std::string path = s.dir / "a.JPG";
            WriteAll(path, std::string(4000, 'o'));
            s.rig.document->SetSourceAsRead(XpLookAtFile(path.c_str()));
            changed = path;
            changeHow = how;
            if (whileWriting) {
                BfDocumentWriterTesting::SetProgressHook([](long) {
                    if (changed.empty()) return;
                    tavrin::fixture::SaveAsAnotherProgram(changed, "their version", changeHow);
                    changed.clear();
                });
            } else {
                tavrin::fixture::SaveAsAnotherProgram(path, "their version", how);
            }
            const int32_t result = s.Save(kBfDocumentWriterJpeg, path);
            BfDocumentWriterTesting::SetProgressHook(nullptr);
            if (whileWriting) {
                EXPECT_TRUE(changed.empty()) << "the other program saved";
            }
            EXPECT_EQ(result, kXpFileErrChanged);
            EXPECT_EQ(ReadAll(path).rfind("their version", 0), 0u);
            EXPECT_TRUE(Others(s.dir.path(), {"a.JPG"}).empty()) << "no temporary file stays";
            const std::string message = BfDocumentWriterImpl::FailureMessage(result, path.c_str(), "a.JPG").GetBuffer();
            EXPECT_NE(message.find("a.JPG"), std::string::npos) << message;
            EXPECT_NE(message.find("Save As"), std::string::npos) << message;
        }
    }
    SaveRig s("a.JPG");
    ASSERT_NE(s.rig.Image(), nullptr);
    fs::create_directories(s.dir / "pictures");
    const std::string picture = s.dir / "pictures/a.JPG";
    WriteAll(picture, "opened version");
    fs::create_symlink("pictures/a.JPG", s.dir / "a.JPG");
    s.rig.document->SetSourceAsRead(XpLookAtFile((s.dir / "a.JPG").c_str()));
    ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, s.dir / "a.JPG"), 0);
    EXPECT_TRUE(fs::is_symlink(s.dir / "a.JPG"));
    EXPECT_EQ(Tag(picture, "FileType"), "JPEG");
}

// A save the disk refuses names the file that could not be written, not the open document; a
// failed KPX save says it could not be written rather than that the file "could not be used".
TEST(BfDocumentSave, FailureMessagesNameTheTargetAndTheReason)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    struct Case {
        int32_t type;
        const char* name;
        int error;
        int32_t result;
        const char* key;
    } cases[] = {
        {kBfDocumentWriterJpeg, "full.JPG", ENOSPC, static_cast<int32_t>(kXpFileErrNoSpace), "Errors/File/9"},
        {kBfDocumentWriterKpx, "failing.KPX", EIO, static_cast<int32_t>(kXpFileErrWrite), "Errors/File/17"},
    };
    for (const Case& c : cases) {
        const std::string path = s.dir / c.name;
        {
            kpxtest::FailingMovesOnto refused(path, c.error);
            EXPECT_EQ(s.Save(c.type, path), c.result) << c.name;
        }
        // A full disk is a cause the place tells: the message names the
        // file, its folder and the reason; otherwise the status's own text.
        const std::string expected =
            c.result == static_cast<int32_t>(kXpFileErrNoSpace)
                ? BfSaveFailureMessage(c.result, path.c_str()).GetBuffer()
                : BfFormatMessage(c.key, XpStringT<char>(c.name)).GetBuffer();
        ASSERT_FALSE(expected.empty());
        const std::string message =
            BfDocumentWriterImpl::FailureMessage(c.result, path.c_str(), "a.kpx").GetBuffer();
        EXPECT_EQ(message, expected);
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        if (c.result == static_cast<int32_t>(kXpFileErrNoSpace)) {
            EXPECT_NE(message.find(s.dir.path()), std::string::npos) << message;
            EXPECT_NE(message.find(BfSaveFailureReason(BfSaveFailureCause::kDiskFull).GetBuffer()), std::string::npos)
                << message;
        }
        EXPECT_NE(access(path.c_str(), F_OK), 0) << c.name;
    }
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx"}).empty());
    // Other failures name the document.
    EXPECT_STREQ(BfDocumentWriterImpl::FailureMessage(kXpImageErrNoMemory, (s.dir / "x.JPG").c_str(), "a.kpx").GetBuffer(),
                 BfGetErrorMessage(kXpImageErrNoMemory, XpStringT<char>("a.kpx")).GetBuffer());
}

// A file manager deleted the KPX file open with edits: its Save As writes nothing and says that
// the file holding its raw data is gone, naming both files, not that a file "could not be used".
TEST(BfDocumentSave, AKpxWhoseOwnFileIsGoneSaysSoAndWritesNothing)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    const std::string own = s.dir / "a.kpx";
    WriteAll(own, std::string(s.rig.data.begin(), s.rig.data.end()));
    ASSERT_EQ(unlink(own.c_str()), 0);
    const std::string path = s.dir / "kept.kpx";
    const int32_t result = s.Save(kBfDocumentWriterKpx, path);
    EXPECT_EQ(result, kBfWriterSourceGone);
    const std::string message = BfDocumentWriterImpl::FailureMessage(result, path.c_str(), "a.kpx").GetBuffer();
    EXPECT_EQ(message, BfSourceMissingMessage(path.c_str(), own.c_str()).GetBuffer());
    EXPECT_NE(message.find("kept.kpx"), std::string::npos) << message;
    EXPECT_NE(message.find("“a.kpx”"), std::string::npos) << message;
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(Others(s.dir.path(), {}).empty());
}

// A KPX save onto a disk with no room left says the disk is full: the KPX writer's own file found
// no room, and that reason comes through the writer, not only that the file could not be written.
// Nothing of the save stays.
TEST(BfDocumentSave, AKpxSaveOntoAFullDiskSaysTheDiskIsFull)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    const std::string path = s.dir / "full.KPX";
    int32_t result = 0;
    {
        // A disk that takes no file longer than a few kilobytes: the picture's raw data does not fit.
        tavrin::fixture::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Ok());
        result = s.Save(kBfDocumentWriterKpx, path);
    }
    EXPECT_EQ(result, static_cast<int32_t>(kXpFileErrNoSpace));
    const std::string message = BfDocumentWriterImpl::FailureMessage(result, path.c_str(), "a.kpx").GetBuffer();
    EXPECT_NE(message.find(BfSaveFailureReason(BfSaveFailureCause::kDiskFull).GetBuffer()), std::string::npos)
        << message;
    EXPECT_NE(message.find("full.KPX"), std::string::npos) << message;
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx"}).empty());
}

// A save whose new file does not read back as it was written (a byte turned between the writing
// and the reading back) replaces nothing, for each kind of file, and the message names the file.
TEST(BfDocumentSave, AFileThatDoesNotReadBackAsWrittenReplacesNothing)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    const struct {
        int32_t type;
        const char* name;
        int32_t result;
    } cases[] = {
        {kBfDocumentWriterJpeg, "over.JPG", static_cast<int32_t>(kXpFileErrNotReadBack)},
        {kBfDocumentWriterTiff, "over.TIF", static_cast<int32_t>(kXpFileErrNotReadBack)},
        // The KPX writer's own file did not read back: its reason comes through the writer.
        {kBfDocumentWriterKpx, "over.KPX", static_cast<int32_t>(kXpFileErrNotReadBack)},
    };
    for (const auto& c : cases) {
        const std::string path = s.dir / c.name;
        WriteAll(path, "old contents");
        {
            tavrin::fixture::ReadBackFault fault;
            EXPECT_EQ(s.Save(c.type, path), c.result) << c.name;
            EXPECT_EQ(fault.Turned(), 1) << c.name;
        }
        EXPECT_EQ(ReadAll(path), "old contents") << c.name;
        const std::string message = BfDocumentWriterImpl::FailureMessage(c.result, path.c_str(), "a.kpx").GetBuffer();
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
    }
    EXPECT_STREQ(
        BfDocumentWriterImpl::FailureMessage(kXpFileErrNotReadBack, (s.dir / "over.JPG").c_str(), "a.kpx").GetBuffer(),
        BfFormatMessage("Errors/File/26", XpStringT<char>("over.JPG")).GetBuffer());
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx", "over.JPG", "over.TIF", "over.KPX"}).empty());
}

// A KPX whose preview fits the slot its file keeps at no size (IFD0's preview length made 64
// bytes in a layout the writer patches in place): the save over the document's own file fails,
// the message names the file and the reason, and the file keeps every byte.
TEST(BfDocumentSave, KpxWhosePreviewFitsNowhereFailsAndKeepsTheFile)
{
    KPXWriter::KWInstallKPXWriter();
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), built, &why))
        << why;
    std::vector<uint8_t>& b = built.bytes;
    const auto le16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
    const auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    for (const auto& [ifd, tag, at, value] :
         {std::tuple<uint32_t, uint32_t, int, uint8_t>{le32(4), 0x0202, 8, 64},
          std::tuple<uint32_t, uint32_t, int, uint8_t>{built.layout.makerNote, 0xB000, 10, 1}}) {
        bool patched = false;
        for (uint32_t i = 0; i < le16(ifd); ++i) {
            const size_t e = ifd + 2 + size_t{i} * 12;
            if (le16(e) != tag) continue;
            if (at == 8) b[e + 9] = b[e + 10] = b[e + 11] = 0;
            b[e + size_t(at)] = value;
            patched = true;
        }
        ASSERT_TRUE(patched) << tag;
    }
    SaveRig s(b, "own.KPX");
    ASSERT_NE(s.rig.Image(), nullptr);
    ASSERT_EQ(s.rig.Image()->GetFormatCode(), 0x3231);
    const std::string own = s.dir / "own.KPX";
    const std::string original(b.begin(), b.end());
    WriteAll(own, original);
    EXPECT_EQ(s.Save(kBfDocumentWriterKpx, own), kBfWriterPreviewNoRoom);
    EXPECT_TRUE(ReadAll(own) == original) << "the file changed";
    EXPECT_TRUE(Others(s.dir.path(), {"own.KPX"}).empty());
    const std::string message =
        BfDocumentWriterImpl::FailureMessage(kBfWriterPreviewNoRoom, own.c_str(), "own.KPX").GetBuffer();
    EXPECT_NE(message.find("own.KPX"), std::string::npos) << message;
    EXPECT_NE(message.find("preview"), std::string::npos) << message;
}

TEST(BfDocumentSave, CancelLeavesTheTargetUnchanged)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    for (int32_t type : {kBfDocumentWriterJpeg, kBfDocumentWriterTiff}) {
        const std::string path = s.dir / (type == kBfDocumentWriterJpeg ? "keep.JPG" : "keep.TIF");
        WriteAll(path, "previous picture");
        s.rig.observer.Clear();
        EXPECT_EQ(s.Save(type, path, 1, 85, 8, nullptr, true), kBfWriterCancelled);
        EXPECT_EQ(ReadAll(path), "previous picture");
        EXPECT_EQ(s.rig.observer.Count(20006), 0);
    }
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx", "keep.JPG", "keep.TIF"}).empty());
}

TEST(BfDocumentSave, OnlyAnAbortRequestOfASaveOfItsDocumentCancels)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    tavrin::fixture::DocumentRig* rig = &s.rig;
    BfDocumentWriter writer(kBfDocumentWriterJpeg, false, 1, 85, 8, nullptr, 0.0, false);
    auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
    ASSERT_NE(impl, nullptr);
    ASSERT_EQ(writer.Write(rig->document, XpStringT<char>((s.dir / "abort.JPG").c_str())), 0);
    EXPECT_EQ(impl->WaitFinished(), 0);
    // The writer's observer was registered after the rig's, so it sees each
    // notification first: once the rig has it, the writer has decided.
    const auto abort = [&](const XpSharedPtr<BfDocumentObject>& sender, int32_t operation, int expected) {
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            sender, 20034, XpSharedPtr<BfObject>(new BfData<bfNotificationCode>(bfNotificationCode(operation))),
            false, true)));
        rig->observer.WaitFor(20034, -1, expected);
    };
    rig->observer.Clear();
    abort(XpSharedPtr<BfDocumentObject>(rig->document), 10045, 1);  // moving files, not saving
    EXPECT_FALSE(impl->IsCancelled());
    abort(XpSharedPtr<BfDocumentObject>(), 10003, 2);  // no document
    EXPECT_FALSE(impl->IsCancelled());
    abort(XpSharedPtr<BfDocumentObject>(rig->document), 10003, 3);
    EXPECT_TRUE(impl->IsCancelled());
}

TEST(BfDocumentSave, TemporaryNameSkipsTakenNames)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "tmp_0.tmp", "someone else's");
    fs::create_directory(s.dir / "tmp_1.tmp");
    static std::string folder;
    static std::vector<std::string> seen;
    folder = s.dir.path();
    seen.clear();
    BfDocumentWriterTesting::SetProgressHook([](long) {
        if (seen.empty())
            for (const auto& entry : fs::directory_iterator(folder)) seen.push_back(entry.path().filename().string());
    });
    const std::string path = s.dir / "named.JPG";
    EXPECT_EQ(s.Save(kBfDocumentWriterJpeg, path), 0);
    BfDocumentWriterTesting::SetProgressHook(nullptr);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "tmp_2.tmp"), seen.end());
    EXPECT_EQ(ReadAll(s.dir / "tmp_0.tmp"), "someone else's");
    EXPECT_TRUE(fs::is_directory(s.dir / "tmp_1.tmp"));
    EXPECT_FALSE(fs::exists(s.dir / "tmp_2.tmp"));
}

// A save waiting on the main thread for its writer (as closing a document at
// quit does) runs the main thread's calls and sleeps between them; the
// writer's end must wake it even when nothing else happens afterwards.
struct WriterGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool waiterBack = false;
};
WriterGate g_writerGate;

TEST(BfDocumentSave, AMainThreadWaitingForTheWriterWakesWhenItEnds)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    g_writerGate.open = false;
    g_writerGate.waiterBack = false;
    // The writer holds at its first encoder step until the main thread has
    // looked at it once and found it unfinished.
    BfDocumentWriterTesting::SetProgressHook([](long) {
        std::unique_lock<std::mutex> lock(g_writerGate.lock);
        g_writerGate.changed.wait(lock, [] { return g_writerGate.open; });
    });
    BfDocumentWriter writer(kBfDocumentWriterJpeg, false, 1, 85, 8, nullptr, 0.0, false);
    const XpSharedPtr<IBfDocumentWriterImpl> job = writer.GetImplementation();
    ASSERT_TRUE(job);
    ASSERT_EQ(writer.Write(s.rig.document, XpStringT<char>((s.dir / "woken.JPG").c_str())), 0);

    // Only a failure needs this: a main thread left asleep is woken after a
    // minute, and the test then fails instead of hanging.
    std::atomic<bool> rescued{false};
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(g_writerGate.lock);
        if (!g_writerGate.changed.wait_for(lock, std::chrono::seconds(60), [] { return g_writerGate.waiterBack; })) {
            rescued = true;
            lock.unlock();
            BfWakeMainThread();
        }
    });
    bool looked = false;
    BfRunMainThreadCallsUntil([&] {
        if (!looked) {
            looked = true;
            std::lock_guard<std::mutex> lock(g_writerGate.lock);
            g_writerGate.open = true;
            g_writerGate.changed.notify_all();
        }
        return job->IsFinished();
    });
    {
        std::lock_guard<std::mutex> lock(g_writerGate.lock);
        g_writerGate.waiterBack = true;
        g_writerGate.changed.notify_all();
    }
    guard.join();
    BfDocumentWriterTesting::SetProgressHook(nullptr);
    EXPECT_FALSE(rescued.load()) << "the main thread slept past the writer's end";
    EXPECT_TRUE(job->IsFinished());
    EXPECT_EQ(job->GetResult(), 0);
    s.rig.observer.WaitFor(20006, -1);
}

// The writer is killed in the middle of its encode: the old file must be whole.
int g_killPipe = -1;

TEST(BfDocumentSave, KilledMidWriteLeavesTheOldFileIntact)
{
    devtest::TempDir dir;
    const std::string target = dir / "victim.TIF";
    const std::string old(4096, 'x');
    WriteAll(target, old);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        g_killPipe = fds[1];
        {
            SaveRig s;
            BfDocumentWriterTesting::SetProgressHook([](long percent) {
                if (percent > 0 && g_killPipe >= 0) {
                    const char byte = 'w';
                    if (::write(g_killPipe, &byte, 1) == 1) {
                        for (;;) ::pause();  // held mid-write until killed
                    }
                }
            });
            s.Save(kBfDocumentWriterTiff, target, 1, 0, 16);
        }
        ::_exit(3);  // the hook never fired
    }
    ::close(fds[1]);
    char byte = 0;
    const ssize_t got = ::read(fds[0], &byte, 1);
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child never reached the encode";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadAll(target), old);
}

// JPEG and TIFF exports of a KPX: exiftool finds nothing to warn about (no maker-note entry that
// points past the EXIF data, no tag newer than the ExifVersion written).
TEST(BfDocumentSave, ExportsOfAKpxValidate)
{
    if (Shell("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
    SaveRig s;
    for (int32_t type : {kBfDocumentWriterJpeg, kBfDocumentWriterTiff}) {
        const std::string path = s.dir / (type == kBfDocumentWriterJpeg ? "export.JPG" : "export.TIF");
        ASSERT_EQ(s.Save(type, path), 0) << path;
        EXPECT_EQ(Shell("exiftool -s3 -validate -warning -a '" + path + "'"), "OK") << path;
        EXPECT_EQ(Tag(path, "ExifVersion"), "0221") << path;
        for (const char* newer : {"LensInfo", "LensModel", "SensitivityType", "RecommendedExposureIndex"})
            EXPECT_EQ(Tag(path, newer), "") << path << ": " << newer;
    }
}

TEST(BfDocumentSave, KpxSaveWritesAFileTheEngineOpens)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    // The document's own file must exist for the raw save to read it.
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    const std::string path = s.dir / "copy.KPX";
    ASSERT_EQ(s.Save(kBfDocumentWriterKpx, path), 0);
    std::vector<uint8_t> bytes;
    {
        const std::string all = ReadAll(path);
        bytes.assign(all.begin(), all.end());
    }
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(bytes.data(), bytes.size(), "rb"), &std::fclose);
    vexo_quenor::IQnImage* image = nullptr;
    ASSERT_EQ(vexo_quenor::QnOpenImage(&image, file.get(), vexo_quenor::kQnKindRaw), vexo_quenor::kQnOk);
    std::unique_ptr<vexo_quenor::IQnImage> owned(image);
    EXPECT_EQ(image->Load(file.get()), vexo_quenor::kQnOk);
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx", "copy.KPX"}).empty());
}

TEST(BfDocumentSave, ReplacedFilesKeepTheirPermissions)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    struct Case {
        int32_t type;
        const char* name;
    } cases[] = {{kBfDocumentWriterJpeg, "private.JPG"}, {kBfDocumentWriterTiff, "private.TIF"},
                 {kBfDocumentWriterKpx, "private.KPX"}};
    for (const Case& c : cases) {
        const std::string path = s.dir / c.name;
        WriteAll(path, "an older save");
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(s.Save(c.type, path), 0) << c.name;
        struct stat st = {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name << ": a private file became readable by others";
        EXPECT_NE(ReadAll(path), "an older save") << c.name;
    }
    EXPECT_TRUE(Others(s.dir.path(), {"a.kpx", "private.JPG", "private.TIF", "private.KPX"}).empty());
}

// Readers of the image's current version (its crop, its size) hold the document's read lock;
// the save rebuilds the image's version list, so it must wait for them.
TEST(BfDocumentSave, KpxSaveChangesTheImagesVersionsOnlyUnderTheWriteLock)
{
    KPXWriter::KWInstallKPXWriter();
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    BfDocument& document = *s.rig.document;
    document.LockRead();
    BfDocumentWriter writer(kBfDocumentWriterKpx, false, 1, 85, 8, nullptr, 0.0, false);
    auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
    ASSERT_NE(impl, nullptr);
    const std::string path = s.dir / "copy.KPX";
    ASSERT_EQ(writer.Write(s.rig.document, XpStringT<char>(path.c_str())), 0);
    // Either the save queues for the write lock (new readers are then held back) or it runs
    // to its end beside this reader.
    bool writerWaits = false;
    while (!writerWaits && s.rig.observer.Count(20006) + s.rig.observer.Count(20035) == 0) {
        if (document.TryLockRead())
            document.UnlockRead();
        else
            writerWaits = true;
        std::this_thread::yield();
    }
    document.UnlockRead();
    EXPECT_TRUE(writerWaits);
    EXPECT_EQ(impl->WaitFinished(), 0);
}

TEST(BfDocumentSave, KpxWhoseVersionsCannotAllBeReadIsNotSavedOverItself)
{
    vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(96, 64);
    recipe.versions.resize(3);
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(recipe, built, &why)) << why;
    built.bytes[built.versionOffsets[1]] = 0;  // the second version's directory is empty
    built.bytes[built.versionOffsets[1] + 1] = 0;
    SaveRig s(built.bytes, "damaged.KPX");
    ASSERT_NE(s.rig.Image(), nullptr);
    ASSERT_TRUE(s.rig.Image()->HasUnreadVersions());
    const std::string own = s.dir / "damaged.KPX";
    const std::string bytes(built.bytes.begin(), built.bytes.end());
    WriteAll(own, bytes);

    EXPECT_EQ(s.Save(kBfDocumentWriterKpx, own), kBfWriterVersionsUnread);
    EXPECT_EQ(ReadAll(own), bytes);
    EXPECT_TRUE(Others(s.dir.path(), {"damaged.KPX"}).empty());
    // Another name takes what the document holds.
    const std::string other = s.dir / "kept.KPX";
    ASSERT_EQ(s.Save(kBfDocumentWriterKpx, other), 0);
    EXPECT_EQ(ReadAll(own), bytes);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(other.c_str(), "rb"), &std::fclose);
    ASSERT_TRUE(file);
    vexo_quenor::IQnImage* image = nullptr;
    ASSERT_EQ(vexo_quenor::QnOpenImage(&image, file.get(), vexo_quenor::kQnKindRaw), vexo_quenor::kQnOk);
    std::unique_ptr<vexo_quenor::IQnImage> owned(image);
    EXPECT_FALSE(image->HasUnreadVersions());
}

TEST(BfDocumentSave, KpxSaveWithRefreshTakesOverTheDevelopedColourMode)
{
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    WriteAll(s.dir / "a.kpx", std::string(s.rig.data.begin(), s.rig.data.end()));
    BfImageInformation* information = s.rig.document->GetImageInformation();
    XpDevelopmentParameters* recorded = information->GetDevelopmentParameters();
    BfDevelopmentParameters& developed = s.rig.document->GetImage(0)->GetDevelopmentParameters();
    ASSERT_NE(developed.GetUserParameter(), nullptr);
    ASSERT_NE(recorded->GetUserParameter(), nullptr);
    recorded->SetColorMode(2);
    developed.SetColorMode(5);

    // Without the refresh flag, and for JPEG even with it, the recorded mode stays.
    const XpSharedPtr<XpTiffTagManager> before = information->GetTagManager();
    ASSERT_EQ(s.Save(kBfDocumentWriterKpx, s.dir / "plain.KPX"), 0);
    EXPECT_EQ(recorded->GetColorMode(), 2);
    EXPECT_EQ(information->GetTagManager().get(), before.get());
    ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, s.dir / "look.JPG", 1, 85, 8, nullptr, false, true), 0);
    EXPECT_EQ(recorded->GetColorMode(), 2);

    const XpSharedPtr<XpTiffTagManager> jpegTags = information->GetTagManager();
    ASSERT_EQ(s.Save(kBfDocumentWriterKpx, s.dir / "fresh.KPX", 1, 85, 8, nullptr, false, true), 0);
    EXPECT_EQ(recorded->GetColorMode(), 5);
    EXPECT_EQ(developed.GetColorMode(), 5);
    const XpSharedPtr<XpTiffTagManager> kpxTags = information->GetTagManager();
    ASSERT_TRUE(kpxTags);
    EXPECT_NE(kpxTags.get(), jpegTags.get()) << "the tags are the written KPX's";
}

TEST(BfDocumentSave, InstallingTheWritersAgainFromSeveralThreadsIsHarmless)
{
    BfSetDocumentWriterFactory(nullptr);
    KPXWriter::SetKPXWriterFactory(nullptr);
    {
        std::vector<std::thread> installers;
        for (int i = 0; i < 4; ++i) installers.emplace_back([] { BfInstallDocumentWriters(); });
        for (std::thread& t : installers) t.join();
    }
    BfInstallDocumentWriters();
    EXPECT_TRUE(KPXWriter::CreateKPXWriter()) << "a KPX save has its writer";
    for (int32_t type : {kBfDocumentWriterKpx, kBfDocumentWriterJpeg, kBfDocumentWriterTiff}) {
        BfDocumentWriter writer(type, false, 1, 85, 8, nullptr, 0.0, false);
        EXPECT_NE(dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get()), nullptr) << type;
    }
    // A save after the repeated installs works as after one.
    SaveRig s;
    ASSERT_NE(s.rig.Image(), nullptr);
    BfInstallDocumentWriters();
    const std::string path = s.dir / "after.JPG";
    ASSERT_EQ(s.Save(kBfDocumentWriterJpeg, path), 0);
    EXPECT_EQ(Shell("djpeg -outfile /dev/null '" + path + "' && echo ok"), "ok");
    KPXWriter::SetKPXWriterFactory(nullptr);
}

TEST(BfDocumentSave, WithoutDocumentOrFactoryNothingIsWritten)
{
    SaveRig s;
    BfDocumentWriter writer(kBfDocumentWriterJpeg, false, 1, 85, 8, nullptr, 0.0, false);
    EXPECT_EQ(writer.Write(XpSharedPtr<BfDocument>(), XpStringT<char>((s.dir / "x.JPG").c_str())),
              kBfDocumentWriterNoImplementation);
    BfSetDocumentWriterFactory(nullptr);
    BfDocumentWriter none(kBfDocumentWriterJpeg, false, 1, 85, 8, nullptr, 0.0, false);
    EXPECT_EQ(none.Write(s.rig.document, XpStringT<char>((s.dir / "x.JPG").c_str())),
              kBfDocumentWriterNoImplementation);
    EXPECT_FALSE(fs::exists(s.dir / "x.JPG"));
}

}  // namespace
