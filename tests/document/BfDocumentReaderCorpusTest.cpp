// Real camera JPEG and TIFF files through the document readers: the copies in
// tests/data/document always, the whole sample corpus when it is present.
// Each file either opens (with the size the image-format readers find in it)
// or fails with the code its readers document, and the user is told which.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "document/info/BfImageInformation.h"
#include "document/readers/BfDocumentReader.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoTiff.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/imageio/XpTiffTagTestFiles.h"

namespace {

using namespace tavrin::fixture;

constexpr int32_t kOpened = 0;
constexpr int32_t kUndecodable = 0x8600;  // a layout the TIFF decoder refuses (its 0x8603)

std::string DataDir() { return std::string(TAVRIN_SOURCE_DIR) + "/tests/data/document"; }

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsTiff(const std::string& path) {
    const std::string name = FileName(path);
    return name.size() > 5 && (name.compare(name.size() - 5, 5, ".tiff") == 0 ||
                               name.compare(name.size() - 4, 4, ".tif") == 0);
}

// The independent tag listing beside the corpus: for each TIFF, whether it
// has a layout the decoder takes (uncompressed chunky strips of 8 or 16-bit
// grey, RGB or CMYK samples).
std::map<std::string, bool> TiffLayoutsFromListing(const std::string& corpus) {
    std::map<std::string, bool> layouts;
    std::ifstream in(corpus + "/exif-py-dump.txt");
    std::string line, current;
    std::map<std::string, std::string> tags;
    const auto finish = [&] {
        if (current.empty() || !IsTiff(current)) return;
        const std::string bits = tags["Image BitsPerSample"];
        const std::string samples = tags["Image SamplesPerPixel"];
        const std::string photometric = tags["Image PhotometricInterpretation"];
        const bool eightOrSixteen = bits.find("[8") == 0 || bits.find("8") == 0 ||
                                    bits.find("[16") == 0 || bits.find("16") == 0;
        const bool layout = (samples == "1" && (photometric == "0" || photometric == "1")) ||
                            (samples == "3" && photometric == "2") ||
                            (samples == "4" && photometric == "5");
        const std::string planar = tags["Image PlanarConfiguration"];
        layouts[FileName(current)] = tags["Image Compression"] == "Uncompressed" &&
                                     eightOrSixteen && layout && (planar.empty() || planar == "1");
    };
    while (std::getline(in, line)) {
        if (line.rfind("Opening: ", 0) == 0) {
            finish();
            current = line.substr(9);
            tags.clear();
            continue;
        }
        const size_t type = line.find(" (");
        const size_t value = line.find("): ");
        if (type != std::string::npos && value != std::string::npos && value > type)
            tags[line.substr(0, type)] = line.substr(value + 3);
    }
    finish();
    return layouts;
}

class DocumentReaderCorpusTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", true);
    }

    // Opens a private copy of the file (a reader may offer to repair a TIFF;
    // the samples stay as they are) and checks the outcome against the
    // expected status. The copy keeps the file's name, which the messages show.
    void OpensOrFailsAsDocumented(const std::string& source, int32_t expected) {
        SCOPED_TRACE(source);
        const std::string path = folder.File(FileName(source));
        WriteBytes(path, ReadBytes(source));
        const size_t shownBefore = answerer.GetShown().size();
        int32_t status = -1;
        XpSharedPtr<BfDocument> document = Open(path, &status);
        ASSERT_EQ(status, expected) << std::hex << status;
        if (status == kOpened) {
            ASSERT_TRUE(document);
            EXPECT_TRUE(document->IsValid());
            XpSizeTemplate<long> stored;
            if (IsTiff(path))
                ASSERT_EQ(XpImageIoTiff().GetStoredSize(path.c_str(), &stored), 0);
            else
                ASSERT_EQ(XpImageIoJpeg().GetStoredSize(path.c_str(), &stored), 0);
            const XpRectTemplate<long> rect = *document->GetImageInformation()->GetRect();
            EXPECT_EQ(rect.Width(), stored.cx);
            EXPECT_EQ(rect.Height(), stored.cy);
            EXPECT_TRUE(
                document->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull));
            ++m_opened;
            return;
        }
        EXPECT_FALSE(document);
        const std::vector<BfScriptedAnswerer::Shown> shown = answerer.GetShown();
        ASSERT_GT(shown.size(), shownBefore);
        EXPECT_EQ(shown.back().promptType & bfPromptKindMask, bfPromptKindError);
        const XpStringT<char> message =
            BfGetErrorMessage(status, XpStringT<char>(FileName(path).c_str()));
        EXPECT_FALSE(message.IsEmpty());
        EXPECT_STREQ(shown.back().message.GetBuffer(), message.GetBuffer());
        ++m_failed;
    }

    int m_opened = 0;
    int m_failed = 0;
};

TEST_F(DocumentReaderCorpusTest, SampleCopiesOpenOrFailWithTheirCodes) {
    struct Case {
        const char* name;
        int32_t status;
        int32_t rotation;  // when opened
    };
    const Case cases[] = {
        {"Canon_40D.jpg", kOpened, 0},
        {"BlueSquare.jpg", kOpened, 0},      // an embedded profile and an XMP packet
        {"landscape_6.jpg", kOpened, 3},     // orientation 6
        {"image02206.jpg", kOpened, 0},      // a damaged Exif block
        {"Arbitro.tiff", kUndecodable, 0},   // LZW-compressed strips
    };
    for (const Case& c : cases) {
        OpensOrFailsAsDocumented(DataDir() + "/" + c.name, c.status);
        if (c.status != kOpened) continue;
        XpSharedPtr<BfDocument> document = manager->GetCurrentDocument();
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->GetImageInformation()->GetRotation(), c.rotation) << c.name;
        if (std::string(c.name) == "BlueSquare.jpg") {
            const XpSharedPtr<BfDocumentReader> reader = document->GetReader();
            ASSERT_TRUE(reader);
            ASSERT_TRUE(reader->GetXmpData());
            EXPECT_GT(reader->GetXmpData()->GetSize(), 0);
        }
    }
}

TEST_F(DocumentReaderCorpusTest, EveryCorpusFileOpensOrFailsWithItsCode) {
    const std::string corpus = imageio_test::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the sample corpus is not present";
    std::vector<std::string> files;
    imageio_test::FindFiles(corpus, {".jpg", ".jpeg", ".tif", ".tiff"}, files);
    ASSERT_FALSE(files.empty());
    const std::map<std::string, bool> tiffLayouts = TiffLayoutsFromListing(corpus);
    for (const std::string& path : files) {
        if (IsTiff(path)) {
            const auto layout = tiffLayouts.find(FileName(path));
            ASSERT_NE(layout, tiffLayouts.end()) << path << " is not in the tag listing";
            OpensOrFailsAsDocumented(path, layout->second ? kOpened : kUndecodable);
        } else {
            // The damaged samples ("invalid/", "corrupted.jpg") are damaged in
            // their Exif blocks; their pictures still open.
            OpensOrFailsAsDocumented(path, kOpened);
        }
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(m_opened, 0);
    EXPECT_GT(m_failed, 0);
}

}  // namespace
