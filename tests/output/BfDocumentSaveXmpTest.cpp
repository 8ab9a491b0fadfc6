// The XMP packet of a JPEG or TIFF source travels into the JPEG and TIFF files
// the document is saved as, read back with exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "document/readers/BfDocumentReader.h"
#include "document/writer/BfDocumentWriter.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "tests/document/DocumentManagerTestSupport.h"

namespace {

using namespace tavrin::fixture;

const char kPacket[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"4\" xmp:Label=\"Green\">"
    "<dc:subject><rdf:Bag><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The XMP packet exiftool finds in the file, byte for byte.
std::string XmpOf(const std::string& path) { return Shell("exiftool -b -XMP '" + path + "'"); }

std::vector<uint8_t> JpegWithXmp(const std::string& packet)
{
    vexo_quenor::fixture::JpegSpec wanted;
    wanted.width = 48;
    wanted.height = 32;
    wanted.quality = 95;
    wanted.segments.push_back({0xE1, ExifWith(uint16_t(1), uint16_t(1))});
    if (!packet.empty()) {
        std::vector<uint8_t> payload;
        const char identifier[] = "http://ns.adobe.com/xap/1.0/";
        payload.insert(payload.end(), identifier, identifier + sizeof identifier);  // with its zero byte
        payload.insert(payload.end(), packet.begin(), packet.end());
        wanted.segments.push_back({0xE1, payload});
    }
    return vexo_quenor::fixture::EncodeJpeg(wanted);
}

class DocumentSaveXmpTest : public DocumentManagerTest {
protected:
    void SetUp() override
    {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", true);
        BfInstallDocumentWriters();
    }
    void TearDown() override
    {
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

    // Saves the document and waits for the writer's end; its result.
    static int32_t Save(const XpSharedPtr<BfDocument>& document, int32_t type, const std::string& target,
                        int32_t bits = 8)
    {
        BfDocumentWriter writer(type, false, 1, 85, bits, nullptr, 0.0, false);
        auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
        if (!impl) return -1;
        const int32_t started = writer.Write(document, XpStringT<char>(target.c_str()));
        return started != 0 ? started : impl->WaitFinished();
    }
};

TEST_F(DocumentSaveXmpTest, SourcePacketIsCarriedIntoJpegAndTiffOutput)
{
    const std::string packet = kPacket;
    const std::string source = folder.File("with.jpg");
    WriteBytes(source, JpegWithXmp(packet));
    ASSERT_EQ(XmpOf(source), packet) << "the fixture itself carries the packet";

    XpSharedPtr<BfDocument> document = Open(source);
    ASSERT_TRUE(document);
    const XpSharedPtr<BfDocumentReader> reader = document->GetReader();
    ASSERT_TRUE(reader && reader->GetXmpData());

    const std::string jpeg = folder.File("out.JPG");
    const std::string tiff8 = folder.File("out8.TIF");
    const std::string tiff16 = folder.File("out16.TIF");
    ASSERT_EQ(Save(document, kBfDocumentWriterJpeg, jpeg), 0);
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff8, 8), 0);
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff16, 16), 0);
    EXPECT_EQ(XmpOf(jpeg), packet);
    EXPECT_EQ(XmpOf(tiff8), packet);
    EXPECT_EQ(XmpOf(tiff16), packet);
    EXPECT_EQ(Shell("exiftool -s -s -s -Rating -Subject '" + jpeg + "'"), "4\nharbour\n");
    controller->CloseDocument(document);
    document.reset();

    // A TIFF source hands its packet (tag 700) on the same way.
    XpSharedPtr<BfDocument> fromTiff = Open(tiff8);
    ASSERT_TRUE(fromTiff);
    const std::string again = folder.File("again.JPG");
    ASSERT_EQ(Save(fromTiff, kBfDocumentWriterJpeg, again), 0);
    EXPECT_EQ(XmpOf(again), packet);
}

TEST_F(DocumentSaveXmpTest, SourceWithoutPacketGivesOutputWithoutOne)
{
    const std::string source = folder.File("plain.jpg");
    WriteBytes(source, JpegWithXmp(""));
    XpSharedPtr<BfDocument> document = Open(source);
    ASSERT_TRUE(document);
    const std::string jpeg = folder.File("plain.JPG");
    const std::string tiff = folder.File("plain.TIF");
    ASSERT_EQ(Save(document, kBfDocumentWriterJpeg, jpeg), 0);
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff), 0);
    EXPECT_EQ(XmpOf(jpeg), "");
    EXPECT_EQ(XmpOf(tiff), "");
    EXPECT_EQ(Shell("exiftool -s -s -s -Software '" + jpeg + "'"), "Tavrin\n");
}

}  // namespace
