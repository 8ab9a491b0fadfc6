// The program's own writes into a picture open in the edit window (a rating key, a turn and an
// XMP export from the browser) are no other program's change: a later save of the picture goes
// through and keeps what was written, with the edits of the document. Read back with this
// program's readers and exiftool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/buttons/BcPixmapButton.h"
#include "browser/items/BcThumbnailItem.h"
#include "document/commands/BfCommandProcessor.h"
#include "document/document/BfRotateCommands.h"
#include "document/writer/BfDocumentWriter.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "output/xmp/BfViewXmp.h"
#include "platform/files/XpFileStatus.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegProbe.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace {

using namespace tavrin::fixture;

const char kPacket[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\">"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// A real JPEG with the program's maker note (rating 1), orientation 1 and an XMP packet whose
// rating is 1.
std::vector<uint8_t> RatedJpeg()
{
    imageio_fixture::ExifRecipe exif;
    exif.rating = 1;
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(exif);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    std::vector<uint8_t> xmp;
    const char identifier[] = "http://ns.adobe.com/xap/1.0/";
    xmp.insert(xmp.end(), identifier, identifier + sizeof identifier);  // with its zero byte
    xmp.insert(xmp.end(), kPacket, kPacket + sizeof kPacket - 1);
    vexo_quenor::fixture::JpegFixtureRecipe jpeg;
    jpeg.width = 48;
    jpeg.height = 32;
    jpeg.quality = 95;
    jpeg.segments.push_back({0xE1, app1});
    jpeg.segments.push_back({0xE1, xmp});
    return vexo_quenor::fixture::EncodeJpeg(jpeg);
}

// What a save writes of the picture's metadata: the maker-note rating, the orientation and the
// XMP rating, as "rating/orientation/xmp".
std::string Written(const std::string& path)
{
    int rating = -1;
    (void)XpImageIo::CreateFromPath(path.c_str())->GetRating(path.c_str(), &rating);
    XpImagePropertyReader reader;
    const int orientation = reader.Open(path.c_str()) ? reader.GetOrientation() : -1;
    std::string xmp = imageio_probe::RunCommand("exiftool -s -s -s -XMP:Rating '" + path + "'");
    if (!xmp.empty() && xmp.back() == '\n') xmp.pop_back();
    return std::to_string(rating) + "/" + std::to_string(orientation) + "/" + xmp;
}

class OwnWritesTest : public DocumentManagerTest {
protected:
    void SetUp() override
    {
        int status = -1;
        (void)imageio_probe::RunCommand("exiftool -ver", &status);
        if (status != 0) GTEST_SKIP() << "exiftool reads the packets back";
        DocumentManagerTest::SetUp();
        BfInstallDocumentWriters();
    }
    void TearDown() override
    {
        if (!BfIsApplicationCreated()) return;
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

public:
    // The browser's item of the picture at path.
    XpSharedPtr<BcThumbnailItem> Item(const std::string& path)
    {
        XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(&labels, &stars, 0));
        item->SetPath(path.c_str());
        return item;
    }

protected:
    // Saves the document over its own file, as File > Save does; the writer's result.
    static int32_t SaveOver(const XpSharedPtr<BfDocument>& document, int32_t type = kBfDocumentWriterJpeg)
    {
        BfDocumentWriter writer(type, true, 1, 85, 8, nullptr, 0.0, false);
        auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
        if (!impl) return -1;
        const int32_t started = writer.Write(document, document->GetSourcePath());
        return started != 0 ? started : impl->WaitFinished();
    }

    // An XMP export of the picture with the rating, as the browser's export runs it.
    static int32_t ExportXmp(const std::string& path, int32_t rating)
    {
        BfViewXmp view;
        const XpSharedPtr<BfDocument> exported = BfDocument::Create(XpSharedPtr<IBfDocSummary>(
            new BfDocSummary(kBfDocumentTypeJpeg, path.c_str(), BfDocSummary::WithoutThumbnail())));
        return view.ExportFile(exported, kBfDocumentTypeJpeg, rating, 0);
    }

    BcPixmapButtonManager labels{BcPixmapButtonManager::kModeLabel};
    BcPixmapButtonManager stars{BcPixmapButtonManager::kModeRating};
};

// Each of the three writes, into a picture open in the edit window whose user turned it to the
// right (an edit not yet saved): the next save replaces the file, with what the write put there
// and the user's turn on top. The turn reaches the picture through another name of it (a link),
// as the browser shows it when the edit window opened it under its own.
TEST_F(OwnWritesTest, ASaveAfterTheProgramsOwnWriteKeepsWhatItWrote)
{
    struct Case {
        const char* name;
        std::function<void(OwnWritesTest&, const std::string& link)> write;
        const char* written;  // rating/orientation/xmp after the write
        const char* saved;    // after the save, with the user's turn to the right
    };
    const Case cases[] = {
        {"rating", [](OwnWritesTest& t, const std::string& link) { t.Item(link)->SetRating(4, true, false, false); },
         "4/1/1", "4/6/1"},
        {"turn", [](OwnWritesTest& t, const std::string& link) { ASSERT_EQ(t.Item(link)->RotateLeft(), 0); },
         "1/8/1", "1/1/1"},
        {"xmp export", [](OwnWritesTest&, const std::string& link) { ASSERT_EQ(ExportXmp(link, 5), 0); }, "1/1/5",
         "1/6/5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File(std::string(c.name) + ".jpg");
        const std::string link = folder.File(std::string(c.name) + "-link.jpg");
        WriteBytes(path, RatedJpeg());
        ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
        XpSharedPtr<BfDocument> document = Open(path);
        ASSERT_TRUE(document);
        ASSERT_EQ(Written(path), "1/1/1");
        ASSERT_EQ(document->GetCommandProcessor()->Execute(
                      XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document))),
                  0);
        ASSERT_EQ(BfGetDocumentRotation(document), 3);

        c.write(*this, link);
        ASSERT_EQ(Written(path), c.written);
        EXPECT_EQ(SaveOver(document), 0) << "the program's own write taken for another program's";
        EXPECT_EQ(Written(path), c.saved);
        controller->CloseDocument(document);
    }
}

// A picture turned in the browser while the edit window shows it turns there too, under the
// user's own turns: undoing the user's turn leaves the browser's, which the file holds.
TEST_F(OwnWritesTest, TheUsersTurnsStayOnTopOfATurnTheFileTook)
{
    const std::string path = folder.File("turned.jpg");
    WriteBytes(path, RatedJpeg());
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    BfCommandProcessor* processor = document->GetCommandProcessor();
    ASSERT_EQ(processor->Execute(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document))), 0);
    ASSERT_EQ(Item(path)->RotateLeft(), 0);
    ASSERT_EQ(Item(path)->RotateLeft(), 0);
    EXPECT_EQ(BfGetDocumentRotation(document), 1);
    const XpSharedPtr<BfPixmap> display = document->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->GetRotation(), 1);
    ASSERT_EQ(controller->Undo(document), 0);
    EXPECT_EQ(BfGetDocumentRotation(document), 2) << "the file's half turn";
    ASSERT_EQ(controller->Redo(document), 0);
    EXPECT_EQ(BfGetDocumentRotation(document), 1);
    ASSERT_EQ(controller->Undo(document), 0);
    EXPECT_EQ(SaveOver(document), 0);
    EXPECT_EQ(Written(path), "1/3/1");
}

// A picture whose tab is not shown while its file is turned shows the turn when its tab is shown
// again, under the user's own turns.
TEST_F(OwnWritesTest, APictureInAnotherTabTakesTheTurnItsFileTookMeanwhile)
{
    const std::string path = folder.File("tab.jpg");
    WriteBytes(path, RatedJpeg());
    WriteBytes(folder.File("other.jpg"), RatedJpeg());
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->GetCommandProcessor()->Execute(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document))),
              0);
    ASSERT_TRUE(Open(folder.File("other.jpg")));
    ASSERT_EQ(Item(path)->RotateLeft(), 0);
    document = Open(path);
    ASSERT_TRUE(document);
    EXPECT_EQ(BfGetDocumentRotation(document), 0);
    ASSERT_EQ(controller->Undo(document), 0);
    EXPECT_EQ(BfGetDocumentRotation(document), 1) << "the file's turn";
    ASSERT_EQ(controller->Redo(document), 0);
    EXPECT_EQ(SaveOver(document), 0);
    EXPECT_EQ(Written(path), "1/1/1");
}

// The same for a raw picture, whose save writes a new version into the file: the rating and the
// turn the browser gave it stay.
TEST_F(OwnWritesTest, AKpxSaveAfterARatingAndATurnKeepsBoth)
{
    const std::string path = folder.File("raw.KPX");
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), path, &why))
        << why;
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    ASSERT_EQ(Written(path).substr(0, 4), "0/1/");
    Item(path)->SetRating(4, true, false, false);
    ASSERT_EQ(Item(path)->RotateLeft(), 0);
    ASSERT_EQ(Written(path).substr(0, 4), "4/8/");
    EXPECT_EQ(BfGetDocumentRotation(document), 1);
    EXPECT_EQ(SaveOver(document, kBfDocumentWriterKpx), 0);
    EXPECT_EQ(Written(path).substr(0, 4), "4/8/");
}

// A version another program saved before the program's own write stays a change the document
// did not read: the save is refused as before, and that version stays.
TEST_F(OwnWritesTest, AnotherProgramsVersionBeforeTheWriteStillRefusesTheSave)
{
    const std::string path = folder.File("theirs.jpg");
    WriteBytes(path, RatedJpeg());
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    std::vector<uint8_t> theirs = RatedJpeg();
    theirs.push_back(0);  // other bytes, another size
    WriteBytes(folder.File("theirs.tmp"), theirs);
    ASSERT_EQ(::rename(folder.File("theirs.tmp").c_str(), path.c_str()), 0);
    Item(path)->SetRating(4, true, false, false);
    ASSERT_EQ(Written(path), "4/1/1");
    EXPECT_EQ(SaveOver(document), kXpFileErrChanged);
    EXPECT_EQ(Written(path), "4/1/1");
    EXPECT_EQ(ReadBytes(path).size(), theirs.size());
}

}  // namespace
