// Ratings and labels written as XMP into JPEG and TIFF files and into raw
// files' sidecars, checked with exiftool; the export view's filtering,
// reports and label texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIo.h"
#include "output/xmp/BfViewXmp.h"
#include "output/xmp/BfXmpPacket.h"
#include "output/xmp/BfXmpWriter.h"
#include "platform/files/XpPath.h"
#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/OtherProgramSave.h"
#include "tests/support/ReadBackFault.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/TiffPictureWriter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocator interface: the heap bytes in use, and a
// hook on each allocation.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#define TAVRIN_XMP_HEAP_HOOKS 1
#endif

namespace kpxtest {
namespace {

namespace fs = std::filesystem;

std::string Sample(const std::string& name) { return std::string(TAVRIN_SOURCE_DIR) + "/tests/data/" + name; }

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// "Rating|Label" as exiftool reads them from the XMP.
std::string XmpValues(const std::string& path)
{
    return RunTool("exiftool -s3 -f -XMP:Rating -XMP:Label " + Quote(path) + " | paste -sd'|'");
}

// Every tag exiftool reads, but those of the XMP and of the file system.
std::string TagsBesidesXmp(const std::string& path)
{
    std::istringstream all(RunTool("exiftool -a -G1 -s -x FileModifyDate -x FileAccessDate -x FileInodeChangeDate "
                                   "-x FileSize -x FileName -x Directory " +
                                   Quote(path)));
    std::string kept, line;
    while (std::getline(all, line))
        if (line.rfind("[XMP", 0) != 0) kept += line + "\n";
    return kept;
}

std::vector<uint8_t> Pixels(const std::string& path)
{
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.c_str());
    std::unique_ptr<XpPixmapBase> pixmap(io ? io->Load(path.c_str(), 1, nullptr, false, false) : nullptr);
    if (!pixmap) return {};
    return std::vector<uint8_t>(pixmap->GetData(), pixmap->GetData() + pixmap->GetDataSize());
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A packet around the body, as other programs write them.
std::string Packet(const std::string& body, const std::string& declarations = "")
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:t=\"http://example.com/t/\"" +
           declarations + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Structures nested inside each other: the packet's elements then nest
// levels + 4 deep.
std::string Nested(int levels)
{
    std::string body;
    for (int i = 0; i < levels; ++i) body += "<t:a rdf:parseType=\"Resource\">";
    body += "<t:v>1</t:v>";
    for (int i = 0; i < levels; ++i) body += "</t:a>";
    return body;
}

std::string Siblings(int count)
{
    std::string body;
    for (int i = 0; i < count; ++i) body += "<t:p" + std::to_string(i) + ">1</t:p" + std::to_string(i) + ">";
    return body;
}

std::string Repeated(const std::string& text, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
}

// The JPEG with the packet in an APP1 segment right after its start.
std::vector<uint8_t> WithXmpSegment(std::vector<uint8_t> jpeg, const std::string& packet)
{
    static const char kSignature[] = "http://ns.adobe.com/xap/1.0/";
    const size_t length = 2 + sizeof kSignature + packet.size();
    std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    segment.insert(segment.end(), kSignature, kSignature + sizeof kSignature);
    segment.insert(segment.end(), packet.begin(), packet.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

class XmpWriterTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is needed to read the files back";
    }
    std::string Copy(const std::string& sample, const std::string& name)
    {
        const std::string path = dir.File(name);
        fs::copy_file(Sample(sample), path);
        return path;
    }
    // A raw file of the name: the sidecar's picture.
    std::string RawFile(const std::string& name)
    {
        fixture::KpxFixture kpx;
        std::string why;
        EXPECT_TRUE(fixture::BuildKpxFixture(fixture::ReferenceKpxRecipe(64, 48), kpx, &why)) << why;
        const std::string path = dir.File(name);
        EXPECT_TRUE(WriteAll(path, kpx.bytes));
        return path;
    }
    TempDir dir;
};

TEST_F(XmpWriterTest, AJpegGetsRatingAndLabelAndNothingElseChanges)
{
    const std::string path = Copy("imageio/Canon_40D.jpg", "photo.jpg");
    const std::string tags = TagsBesidesXmp(path);
    const std::vector<uint8_t> pixels = Pixels(path);
    ASSERT_FALSE(pixels.empty());
    bfXmpValues values;
    values.label = "redyellow";
    values.rating = 3;
    ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
    EXPECT_EQ(XmpValues(path), "3|redyellow\n");
    EXPECT_EQ(TagsBesidesXmp(path), tags);
    EXPECT_EQ(Pixels(path), pixels);
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"photo.jpg"})) << "no temporary file stays";

    // Again: the values are replaced; a picture without a label loses it.
    values.label = "";
    values.clearLabel = true;
    values.rating = 0;
    ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
    EXPECT_EQ(XmpValues(path), "0|-\n");
    EXPECT_EQ(TagsBesidesXmp(path), tags);
}

TEST_F(XmpWriterTest, AJpegWithAPacketKeepsItsOtherProperties)
{
    const std::string path = Copy("imageio/BlueSquare.jpg", "square.jpg");
    const std::string tags = TagsBesidesXmp(path);
    const std::string creator = RunTool("exiftool -s3 -XMP:CreatorTool -XMP:DocumentID " + Quote(path));
    ASSERT_EQ(creator, "Adobe Photoshop CS2 Macintosh\nuuid:9A3B7F52214211DAB6308A7391270C13\n");
    bfXmpValues values;
    values.label = "blue";
    values.rating = 1;
    ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
    EXPECT_EQ(XmpValues(path), "1|blue\n");
    EXPECT_EQ(RunTool("exiftool -s3 -XMP:CreatorTool -XMP:DocumentID " + Quote(path)), creator);
    EXPECT_EQ(TagsBesidesXmp(path), tags);
    EXPECT_EQ(RunTool("exiftool -s3 -validate " + Quote(path)), RunTool("exiftool -s3 -validate " + Quote(Sample("imageio/BlueSquare.jpg"))));
}

TEST_F(XmpWriterTest, ATiffGetsRatingAndLabel)
{
    const std::string path = Copy("imageio/tiff/rgb8.tif", "scan.tiff");
    const std::string tags = TagsBesidesXmp(path);
    const std::vector<uint8_t> pixels = Pixels(path);
    ASSERT_FALSE(pixels.empty());
    bfXmpValues values;
    values.label = "green";
    values.rating = 5;
    ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
    EXPECT_EQ(XmpValues(path), "5|green\n");
    EXPECT_EQ(Pixels(path), pixels);
    EXPECT_EQ(TagsBesidesXmp(path), tags);
    // A second export replaces the values in the packet it finds.
    values.rating = 2;
    ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
    EXPECT_EQ(XmpValues(path), "2|green\n");
    EXPECT_EQ(Pixels(path), pixels);
    EXPECT_EQ(RunTool("exiftool -s3 -validate -warning -a " + Quote(path)),
              RunTool("exiftool -s3 -validate -warning -a " + Quote(Sample("imageio/tiff/rgb8.tif"))));
}

TEST_F(XmpWriterTest, ARawFileGetsASidecarThatKeepsItsOtherProperties)
{
    const std::string raw = RawFile("IMG.KPX");
    const std::vector<uint8_t> rawBytes = ReadAll(raw);
    EXPECT_EQ(std::string(BfXmpSidecarPath(raw.c_str()).GetBuffer()), dir.File("IMG.xmp"));

    bfXmpValues values;
    values.label = "blue";
    values.rating = 2;
    ASSERT_EQ(BfWriteXmpSidecar(raw.c_str(), values), 0);
    EXPECT_EQ(XmpValues(dir.File("IMG.xmp")), "2|blue\n");
    EXPECT_TRUE(ReadAll(raw) == rawBytes) << "the raw file itself is not touched";

    // Someone else's sidecar: its properties stay, the rating is replaced.
    std::ofstream(dir.File("IMG.xmp"), std::ios::trunc)
        << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"1\">"
           "<dc:subject><rdf:Bag><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
    values.label = "";
    values.rating = 4;
    ASSERT_EQ(BfWriteXmpSidecar(raw.c_str(), values), 0);
    EXPECT_EQ(XmpValues(dir.File("IMG.xmp")), "4|-\n");
    EXPECT_EQ(RunTool("exiftool -s3 -XMP:Subject " + Quote(dir.File("IMG.xmp"))), "harbour\n");
    const std::string text = RunTool("cat " + Quote(dir.File("IMG.xmp")));
    EXPECT_EQ(text.find("<?xpacket"), std::string::npos) << "no packet wrapper";

    // A sidecar the toolkit cannot read is left as it is.
    std::ofstream(dir.File("IMG.xmp"), std::ios::trunc) << "<x:xmpmeta <not xml";
    EXPECT_EQ(BfWriteXmpSidecar(raw.c_str(), values), kBfXmpToolkitError);
    EXPECT_EQ(RunTool("cat " + Quote(dir.File("IMG.xmp"))), "<x:xmpmeta <not xml");
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"IMG.KPX", "IMG.xmp"}));
}

TEST_F(XmpWriterTest, ACancelOrAFileTheToolkitCannotOpenLeavesTheFileAsItWas)
{
    const std::string path = Copy("imageio/Canon_40D.jpg", "photo.jpg");
    const std::vector<uint8_t> before = ReadAll(path);
    bfXmpValues values;
    values.rating = 1;
    EXPECT_EQ(BfWriteXmpIntoFile(path.c_str(), values, [] { return true; }), kBfXmpCancelled);
    EXPECT_TRUE(ReadAll(path) == before);

    const std::string broken = dir.File("broken.jpg");
    WriteAll(broken, {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    EXPECT_NE(BfWriteXmpIntoFile(broken.c_str(), values), 0);
    EXPECT_EQ(RunTool("cat " + Quote(broken)), "not a jpeg");
    EXPECT_EQ(BfWriteXmpIntoFile(dir.File("missing.jpg").c_str(), values), kBfXmpCannotOpen);
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"broken.jpg", "photo.jpg"}));
}

// Packets are looked over before exempi parses them: its costs grow with the
// square of the nesting depth and of the number of properties side by side,
// so a few hundred kilobytes could take gigabytes inside its one lock.
TEST(XmpBoundsTest, PacketsBeyondTheBoundsAreRefusedBeforeParsing)
{
    // The packet's frame holds three elements (x:xmpmeta, rdf:RDF and
    // rdf:Description) and three namespace declarations; rdf:about does not
    // count.
    const int most = int(kBfXmpMostProperties) - 3;
    const int kPieces = int(kBfXmpMostTextPieces);
    const auto attributes = [](int count, const std::string& prefix = "t") {
        std::string text;
        for (int i = 0; i < count; ++i) text += " " + prefix + ":a" + std::to_string(i) + "=\"1\"";
        return text;
    };
    // Declarations of `names` distinct namespaces (the frame declares three
    // more).
    const auto declarations = [](int count, int names) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " xmlns:n" + std::to_string(i) + "=\"http://e.com/" + std::to_string(i % names) + "/\"";
        return text;
    };
    // An array of items (the array element itself counts too).
    const auto bag = [](int items) {
        std::string text = "<t:b><rdf:Bag>";
        for (int i = 0; i < items; ++i) text += "<rdf:li>x</rdf:li>";
        return text + "</rdf:Bag></t:b>";
    };
    // The prefix rdf bound to a namespace of its own, with the properties
    // in it; the RDF namespace goes by the prefix r.
    const auto rebound = [](const std::string& body, const std::string& onDescription) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:rdf=\"http://example.com/not-rdf/\"><r:Description r:about=\"\" r:ID=\"d\"" +
               onDescription + ">" + body + "</r:Description></r:RDF></x:xmpmeta>";
    };
    std::string reboundElements;
    for (int i = 0; i < most; ++i) reboundElements += "<rdf:p" + std::to_string(i) + "/>";
    // Each of 400 elements binds the prefix anew, to a namespace of its own,
    // for 25 attributes.
    std::string reboundInside;
    for (int i = 0; i < 400; ++i)
        reboundInside += "<t:s xmlns:rdf=\"http://example.com/n" + std::to_string(i) + "/\"" + attributes(25, "rdf") + "/>";
    // The binding ends with its element: rdf:parseType then is RDF's again.
    std::string reboundOnce = "<t:s xmlns:rdf=\"http://example.com/not-rdf/\" rdf:a=\"1\"/>";
    for (int i = 0; i < most - 2; ++i) reboundOnce += "<t:p" + std::to_string(i) + " rdf:parseType=\"Resource\"/>";
    // The two reported packets, each well within the size bound: only the
    // count refuses them.
    const std::string bigBag = Packet(bag(95000));
    const std::string reboundAttributes = rebound("", attributes(120000, "rdf"));
    EXPECT_LT(bigBag.size(), kBfXmpLargestPacket);
    EXPECT_LT(reboundAttributes.size(), kBfXmpLargestPacket);
    // Character references: hexadecimal ones cost the parser a re-reading of
    // the markup they stand in, decimal ones nothing more than the character.
    const auto references = [](const std::string& reference, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += reference;
        return text;
    };
    std::string hexAttributes, decimalAttributes;
    for (int i = 0; i < 4990; ++i) {
        hexAttributes += " t:a" + std::to_string(i) + "=\"" + references("&#x41;", 60) + "\"";
        decimalAttributes += " t:a" + std::to_string(i) + "=\"" + references("&#65;", 60) + "\"";
    }
    hexAttributes = Packet("", hexAttributes);
    decimalAttributes = Packet("", decimalAttributes);
    EXPECT_LT(hexAttributes.size(), kBfXmpLargestPacket);
    const int kBound = int(kBfXmpMostHexReferences);
    const auto inText = [&](int count) { return "<t:v>" + references("&#x41;", count) + "</t:v>"; };
    // A megabyte into its markup, then the references, each weighing a megabyte.
    const auto longTail = [&](int count) { return std::string(size_t(1) << 20, 'a') + references("&#x41;", count); };
    // One prefix bound to 900 namespaces, one after another.
    std::string reboundPrefix;
    for (int i = 0; i < 900; ++i)
        reboundPrefix += "<t:s rdf:parseType=\"Resource\" xmlns:n=\"http://e.com/" + std::to_string(i) + "/\"/>";
    EXPECT_LT(reboundPrefix.size(), size_t(70000));
    std::string zeroInside = "<t:v>1";
    zeroInside += '\0';
    zeroInside += "</t:v>";
    struct Case {
        const char* what;
        std::string packet;
        bool within;
    };
    std::vector<Case> cases = {
        {"an ordinary packet with its wrapper", "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" +
                                                    Packet("<t:n t:s=\"a > b\"><![CDATA[<x><y>]]></t:n>") +
                                                    "<?xpacket end=\"w\"?>",
         true},
        {"64 elements deep", Packet(Nested(60)), true},
        {"65 elements deep", Packet(Nested(61)), false},
        {"the reported 12,000 nested structures", Packet(Nested(12000)), false},
        {"nesting inside a comment or a section", Packet("<!--" + Nested(2000) + "--><![CDATA[" + Nested(2000) + "]]>"),
         true},
        {"property elements up to the bound", Packet(Siblings(most)), true},
        {"one property element more", Packet(Siblings(most + 1)), false},
        {"attribute properties up to the bound", Packet("", attributes(most)), true},
        {"one attribute property more", Packet("", attributes(most + 1)), false},
        {"items of an array up to the bound", Packet(bag(most - 2)), true},
        {"the reported rdf:Bag of 95,000 items", bigBag, false},
        {"one item more", Packet(bag(most - 1)), false},
        {"rdf bound elsewhere: elements up to the bound", rebound(reboundElements, ""), true},
        {"rdf bound elsewhere: one element more", rebound(reboundElements + "<rdf:q/>", ""), false},
        {"rdf bound elsewhere: the reported 120,000 attributes", reboundAttributes, false},
        {"rdf bound elsewhere on each of 400 elements", Packet(reboundInside), false},
        {"rdf bound elsewhere on one element only", Packet(reboundOnce), true},
        {"1,000 namespace declarations", Packet("", declarations(997, 50)), true},
        {"1,001 namespace declarations", Packet("", declarations(998, 50)), false},
        {"200 distinct namespaces", Packet("", declarations(197, 197)), true},
        {"201 distinct namespaces", Packet("", declarations(198, 198)), false},
        {"the reported prefix bound to 900 namespaces", Packet(reboundPrefix), false},
        {"the reported 4,990 attributes of sixty hexadecimal references", hexAttributes, false},
        {"the same with decimal references", decimalAttributes, true},
        {"hexadecimal references in character data up to the count", Packet(inText(kBound)), true},
        {"one more", Packet(inText(kBound + 1)), false},
        {"99 references after a megabyte of attribute value", Packet("", " t:v=\"" + longTail(99) + "\""), true},
        {"100 references after a megabyte of attribute value", Packet("", " t:v=\"" + longTail(100) + "\""), false},
        {"100 references after a megabyte of comment", Packet("<!--" + longTail(100) + "-->"), false},
        {"100 references after a megabyte of processing instruction", Packet("<?p " + longTail(100) + "?>"), false},
        {"100 references after a megabyte of an unterminated comment", Packet("") + "<!--" + longTail(100), false},
        {"100 references after a megabyte of character data", Packet("<t:v>" + longTail(100) + "</t:v>"), true},
        {"a document type", "<!DOCTYPE x [<!ENTITY e \"<t:a>\">]>" + Packet(""), false},
        {"UTF-16 text", std::string("\xFF\xFE<\0x\0", 6), false},
        {"a zero byte inside", Packet(zeroInside), false},
        {"zero bytes as trailing padding", Packet("") + std::string(16, '\0'), true},
        {"more than 2 MB", Packet("<t:v>" + std::string(size_t(2) << 20, 'x') + "</t:v>"), false},
        {"the reported 256 KB attribute with a control byte in every eight",
         Packet("", " t:v=\"" + Repeated("abcdefg\x01", 32768) + "\""), false},
        {"line breaks in character data up to the bound", Packet("<t:v>" + Repeated("a\n", kPieces) + "</t:v>"), true},
        {"one more", Packet("<t:v>" + Repeated("a\n", kPieces) + "\n</t:v>"), false},
        {"CR LF counts once", Packet("<t:v>" + Repeated("a\r\n", kPieces) + "</t:v>"), true},
        {"line breaks between elements", Packet(Repeated("\n", kPieces + 1)), false},
        {"references in character data", Packet("<t:v>" + Repeated("&amp;", kPieces + 1) + "</t:v>"), false},
        {"CDATA sections", Packet("<t:v>" + Repeated("<![CDATA[&]]>", kPieces + 1) + "</t:v>"), false},
        {"line breaks in attribute values, comments and processing instructions",
         Packet("<!--" + Repeated("\n", kPieces + 1) + "--><?p " + Repeated("\n", kPieces + 1) + "?>",
                " t:v=\"" + Repeated("\n", kPieces + 1) + "\""),
         true},
    };
    // Bytes XML does not allow and bytes that are not UTF-8, wherever they
    // stand, and the characters beside them that pass.
    struct Shape {
        const char* what;
        const char* bytes;
        bool within;
    };
    const Shape shapes[] = {
        {"U+0001", "\x01", false},
        {"U+000B", "\x0B", false},
        {"U+001F", "\x1F", false},
        {"DEL", "\x7F", false},
        {"a Latin-1 byte", "\xE9", false},
        {"a lone continuation byte", "\x80", false},
        {"a cut sequence", "\xE2\x82", false},
        {"an overlong form", "\xC0\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"U+FFFE", "\xEF\xBF\xBE", false},
        {"U+FFFF", "\xEF\xBF\xBF", false},
        {"tab", "\t", true},
        {"the C1 control U+0085", "\xC2\x85", true},
        {"the C1 control U+009F", "\xC2\x9F", true},
        {"U+FFFD", "\xEF\xBF\xBD", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
    };
    for (const Shape& shape : shapes) {
        const std::string b = shape.bytes;
        cases.push_back({shape.what, Packet("", " t:v=\"a" + b + "\""), shape.within});
        cases.push_back({shape.what, Packet("<t:v>a" + b + "</t:v>"), shape.within});
        cases.push_back({shape.what, Packet("<!--a" + b + "-->"), shape.within});
        cases.push_back({shape.what, Packet("<?p a" + b + "?>"), shape.within});
        cases.push_back({shape.what, Packet("", " xmlns:u=\"http://example.com/" + b + "/\""), shape.within});
    }
    for (const Case& c : cases)
        EXPECT_EQ(BfXmpIsWithinBounds(c.packet.data(), c.packet.size()), c.within) << c.what;
}

// The largest packets the bounds let through are parsed and read; those
// beyond them never reach the parser.
TEST(XmpBoundsTest, PacketsAtTheBoundParseAndThoseBeyondAreRefused)
{
    const int most = int(kBfXmpMostProperties) - 3;
    const std::string within = Packet(Siblings(most - 1) + "<t:last>7</t:last>");
    const std::unique_ptr<BfXmpPacket> parsed =
        BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(within.data()), within.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->GetText("http://example.com/t/", "last"), std::optional<std::string>("7"));
    EXPECT_EQ(parsed->GetText("http://example.com/t/", "p0"), std::optional<std::string>("1"));

    const std::string beyond = Packet(Siblings(most) + "<t:last>7</t:last>");
    EXPECT_FALSE(BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(beyond.data()), beyond.size()));
}

// The heaviest references the bounds let through parse.
TEST(XmpBoundsTest, ReferencesWithinTheBoundsParse)
{
    const auto parse = [](const std::string& packet) {
        return BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    };
    const std::unique_ptr<BfXmpPacket> many =
        parse(Packet("<t:v>" + Repeated("&#x41;", int(kBfXmpMostHexReferences)) + "</t:v>"));
    ASSERT_TRUE(many);
    // (exempi reads a reference of two hexadecimal digits as a blank.)
    const std::optional<std::string> manyText = many->GetText("http://example.com/t/", "v");
    ASSERT_TRUE(manyText);
    EXPECT_EQ(manyText->size(), kBfXmpMostHexReferences);
    const std::string head = std::string(size_t(1) << 20, 'a');
    const std::unique_ptr<BfXmpPacket> far = parse(Packet("", " t:w=\"" + head + Repeated("&#x42;", 99) + "\""));
    ASSERT_TRUE(far);
    const std::optional<std::string> farText = far->GetText("http://example.com/t/", "w");
    ASSERT_TRUE(farText);
    EXPECT_EQ(farText->size(), head.size() + 99);
    EXPECT_EQ(farText->compare(0, head.size(), head), 0);
}

// The characters beside those the bounds refuse, one in every eight bytes of
// the reported 256 KB, parse wherever they stand, and so does character data
// in as many pieces as the bounds let through.
TEST(XmpBoundsTest, CharactersWithinTheBoundsParse)
{
    const auto parse = [](const std::string& packet) {
        return BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    };
    for (const char* character : {"\t", "\xC2\x85", "\xF4\x8F\xBF\xBF"}) {
        const std::string text = Repeated(std::string("abcdefg") + character, 1 << 15);
        SCOPED_TRACE(::testing::PrintToString(std::string(character)));
        const std::unique_ptr<BfXmpPacket> inText = parse(Packet("<t:v>" + text + "</t:v>"));
        ASSERT_TRUE(inText);
        EXPECT_EQ(inText->GetText("http://example.com/t/", "v"), std::optional<std::string>(text));
        const std::unique_ptr<BfXmpPacket> inAttribute = parse(Packet("", " t:v=\"" + text + "\""));
        ASSERT_TRUE(inAttribute);
        EXPECT_TRUE(inAttribute->Has("http://example.com/t/", "v"));
        EXPECT_TRUE(parse(Packet("<!--" + text + "--><t:w>1</t:w>")));
        EXPECT_TRUE(parse(Packet("<?p " + text + "?><t:w>1</t:w>")));
    }
    const int pieces = int(kBfXmpMostTextPieces);
    const std::unique_ptr<BfXmpPacket> lines =
        parse(Packet("<t:v>" + Repeated("a\n", pieces / 2) + Repeated("&amp;", pieces / 2) + "</t:v>"));
    ASSERT_TRUE(lines);
    const std::optional<std::string> value = lines->GetText("http://example.com/t/", "v");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), size_t(pieces / 2) * 3);
}

// exempi keeps every namespace it meets for the life of the process: a
// packet whose namespaces new to it would overdraw the budget is refused
// unparsed, and namespaces it knows already cost nothing.
TEST(XmpBoundsTest, NamespacesNewToTheToolkitComeOutOfABudget)
{
    const auto packet = [](int from, int count) {
        std::string declarations, body;
        for (int i = from; i < from + count; ++i) {
            const std::string n = std::to_string(i);
            declarations += " xmlns:b" + n + "=\"http://example.com/budget/" + n + "/\"";
            body += "<b" + n + ":v>" + n + "</b" + n + ":v>";
        }
        return Packet(body, declarations);
    };
    const auto parse = [](const std::string& packet, BfXmpNamespaceBudget& budget) {
        return BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), budget);
    };
    // The frame's own namespaces, known from here on.
    const std::string frame = Packet("");
    ASSERT_TRUE(BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));

    BfXmpNamespaceBudget budget(6);
    const std::unique_ptr<BfXmpPacket> first = parse(packet(0, 4), budget);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetText("http://example.com/budget/3/", "v"), std::optional<std::string>("3"));
    EXPECT_EQ(budget.Left(), 2u);
    EXPECT_FALSE(parse(packet(10, 4), budget)) << "four new namespaces, two left";
    EXPECT_EQ(budget.Left(), 2u);
    EXPECT_TRUE(parse(packet(0, 6), budget)) << "four known and two new";
    EXPECT_EQ(budget.Left(), 0u);
    EXPECT_FALSE(parse(packet(10, 1), budget)) << "the refused packet registered nothing";
    EXPECT_TRUE(parse(packet(0, 6), budget));
}

// The budget pays for what exempi registered, however the packet spells the
// names: references and blanks it replaces, and prefixes it takes over and
// over for one prefix declared anew.
TEST(XmpBoundsTest, TheBudgetPaysForWhatTheToolkitRegistered)
{
    const auto parse = [](const std::string& packet, BfXmpNamespaceBudget& budget) {
        return BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), budget);
    };
    const std::string frame = Packet("");
    ASSERT_TRUE(BfXmpPacket::Parse(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    const std::string base = "http://example.com/charge/";

    BfXmpNamespaceBudget budget(10);
    // Two spellings of one name.
    const std::string twoSpellings =
        Packet("<c0:v>1</c0:v>", " xmlns:c0=\"" + base + "&#65;/\" xmlns:c1=\"" + base + "&#065;/\"");
    ASSERT_TRUE(parse(twoSpellings, budget));
    EXPECT_EQ(budget.Left(), 9u);
    ASSERT_TRUE(parse(twoSpellings, budget)) << "known now";
    EXPECT_EQ(budget.Left(), 9u);
    const std::unique_ptr<BfXmpPacket> plain = parse(Packet("<c:v>2</c:v>", " xmlns:c=\"" + base + "A/\""), budget);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetText((base + "A/").c_str(), "v"), std::optional<std::string>("2"));
    EXPECT_EQ(budget.Left(), 9u);
    // A tab the parser turns into a blank: a name the packet does not spell.
    ASSERT_TRUE(parse(Packet("", " xmlns:c=\"" + base + "\tB/\""), budget));
    EXPECT_EQ(budget.Left(), 8u);
    // One prefix bound to three new names in turn, and a default namespace.
    std::string rebound;
    for (int i = 0; i < 3; ++i)
        rebound += "<t:s rdf:parseType=\"Resource\" xmlns:c=\"" + base + "n" + std::to_string(i) + "/\"/>";
    parse(Packet(rebound + "<t:d xmlns=\"" + base + "default/\">1</t:d>"), budget);
    EXPECT_EQ(budget.Left(), 4u);
}

TEST_F(XmpWriterTest, APacketBeyondTheBoundsIsRefusedAndTheFileStaysAsItWas)
{
    bfXmpValues values;
    values.rating = 4;
    values.label = "red";

    // Sidecars: deeply nested, larger than any packet, and one just within.
    const std::string raw = RawFile("IMG.KPX");
    const std::string sidecar = dir.File("IMG.xmp");
    std::string references;
    for (int i = 0; i < 4990; ++i) references += " t:a" + std::to_string(i) + "=\"" + Repeated("&#x41;", 60) + "\"";
    for (const std::string& hostile :
         {Packet(Nested(2000)), Packet(Siblings(3) + std::string(3 << 20, ' ')), Packet("", references)}) {
        std::ofstream(sidecar, std::ios::trunc) << hostile;
        EXPECT_EQ(BfWriteXmpSidecar(raw.c_str(), values), kBfXmpTooComplex) << hostile.size();
        EXPECT_EQ(RunTool("cat " + Quote(sidecar)), hostile);
    }
    // A packet whose new namespaces the session's budget cannot pay for
    // says so.
    const std::string newNames = Packet("", " xmlns:s=\"http://example.com/spent/\"");
    std::ofstream(sidecar, std::ios::trunc) << newNames;
    BfXmpNamespaceBudget spent(0);
    EXPECT_EQ(BfWriteXmpSidecar(raw.c_str(), values, {}, nullptr, spent), kBfXmpNamespacesSpent);
    EXPECT_EQ(RunTool("cat " + Quote(sidecar)), newNames);
    std::ofstream(sidecar, std::ios::trunc) << Packet(Nested(60));
    ASSERT_EQ(BfWriteXmpSidecar(raw.c_str(), values), 0);
    EXPECT_EQ(XmpValues(sidecar), "4|red\n");

    // A JPEG whose own packet nests too deep.
    const std::string path = dir.File("deep.jpg");
    ASSERT_TRUE(WriteAll(path, WithXmpSegment(ReadAll(Sample("imageio/Canon_40D.jpg")), Packet(Nested(1500)))));
    const std::vector<uint8_t> before = ReadAll(path);
    EXPECT_EQ(BfWriteXmpIntoFile(path.c_str(), values), kBfXmpTooComplex);
    EXPECT_TRUE(ReadAll(path) == before);
    // And one whose packet holds a control byte.
    ASSERT_TRUE(WriteAll(path, WithXmpSegment(ReadAll(Sample("imageio/Canon_40D.jpg")),
                                              Packet("<t:v>a\x01</t:v>"))));
    const std::vector<uint8_t> controlBefore = ReadAll(path);
    EXPECT_EQ(BfWriteXmpIntoFile(path.c_str(), values), kBfXmpTooComplex);
    EXPECT_TRUE(ReadAll(path) == controlBefore);
    ASSERT_TRUE(WriteAll(path, WithXmpSegment(ReadAll(Sample("imageio/Canon_40D.jpg")), newNames)));
    const std::vector<uint8_t> spentBefore = ReadAll(path);
    EXPECT_EQ(BfWriteXmpIntoFile(path.c_str(), values, {}, nullptr, spent), kBfXmpNamespacesSpent);
    EXPECT_TRUE(ReadAll(path) == spentBefore);
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"IMG.KPX", "IMG.xmp", "deep.jpg"}));
}

// A packet that names one property twice, which exempi refuses.
std::string TwicePacket() { return Packet("<t:a>1</t:a><t:a>2</t:a>"); }

// What exempi says of a packet it refuses goes to the caller, not to the
// standard error; what others write there still gets there.
TEST_F(XmpWriterTest, WhatTheToolkitSaysOfARefusedPacketGoesToTheCaller)
{
    const std::string raw = RawFile("IMG.KPX");
    std::ofstream(dir.File("IMG.xmp")) << TwicePacket();
    const std::string jpeg = dir.File("twice.jpg");
    ASSERT_TRUE(WriteAll(jpeg, WithXmpSegment(ReadAll(Sample("imageio/Canon_40D.jpg")), TwicePacket())));
    const std::vector<uint8_t> jpegBefore = ReadAll(jpeg);
    bfXmpValues values;
    values.rating = 2;

    testing::internal::CaptureStderr();
    std::string sidecarWhy, jpegWhy;
    const int32_t sidecarStatus = BfWriteXmpSidecar(raw.c_str(), values, {}, &sidecarWhy);
    const int32_t jpegStatus = BfWriteXmpIntoFile(jpeg.c_str(), values, {}, &jpegWhy);
    std::cerr << "said by someone else" << std::endl;
    const std::string terminal = testing::internal::GetCapturedStderr();

    EXPECT_EQ(sidecarStatus, kBfXmpToolkitError);
    EXPECT_EQ(jpegStatus, kBfXmpToolkitError);
    EXPECT_EQ(sidecarWhy, "Duplicate property or field node\n");
    EXPECT_EQ(jpegWhy, "Duplicate property or field node\n");
    EXPECT_EQ(terminal, "said by someone else\n");
    EXPECT_EQ(RunTool("cat " + Quote(dir.File("IMG.xmp"))), TwicePacket());
    EXPECT_TRUE(ReadAll(jpeg) == jpegBefore);
}

// The size of the file at path.
uint64_t SizeOf(const std::string& path) { return uint64_t(fs::file_size(path)); }

// The XMP packet exiftool finds in the file.
std::string PacketIn(const std::string& path) { return RunTool("exiftool -b -XMP " + Quote(path)); }

// Rewriting a packet of the same size takes its room: the file keeps its
// size over any number of writes (a TIFF grew by its packet each time); a
// packet that outgrows its room in a TIFF takes the place of the old packet
// and IFD0 that ended the file, not more.
TEST_F(XmpWriterTest, RewritingAPacketKeepsTheFilesSize)
{
    for (const char* sample : {"imageio/Canon_40D.jpg", "imageio/tiff/rgb8.tif", "imageio/BlueSquare.jpg"}) {
        SCOPED_TRACE(sample);
        const std::string path = Copy(sample, fs::path(sample).filename().string());
        const std::vector<uint8_t> pixels = Pixels(path);
        const std::string tags = TagsBesidesXmp(path);
        bfXmpValues values;
        values.label = "green";
        values.rating = 5;
        ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
        const uint64_t size = SizeOf(path);
        // The same values again, then others of other lengths: the packet
        // keeps its room.
        for (const auto& [rating, label] : {std::pair{5, "green"}, {5, "green"}, {2, "red"}, {0, "purple"}}) {
            values.rating = rating;
            values.label = label;
            ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
            EXPECT_EQ(SizeOf(path), size) << label;
        }
        EXPECT_EQ(XmpValues(path), "0|purple\n");
        EXPECT_EQ(Pixels(path), pixels);
        EXPECT_EQ(TagsBesidesXmp(path), tags);
    }
    // A TIFF's packet that outgrows its room: the new one is appended in the
    // old one's place.
    const std::string path = dir.File("rgb8.tif");
    const std::vector<uint8_t> pixels = Pixels(path);
    const uint64_t before = SizeOf(path);
    const uint64_t packet = PacketIn(path).size();
    bfXmpValues values;
    values.label = std::string(6000, 'g').c_str();
    values.rating = 1;
    ASSERT_EQ(BfWriteXmpIntoFile(path.c_str(), values), 0);
    const uint64_t grown = PacketIn(path).size();
    EXPECT_GT(grown, 6000u);
    EXPECT_LE(SizeOf(path), before - packet + grown + 2) << "the old packet's room is taken again";
    EXPECT_EQ(XmpValues(path), "1|" + std::string(6000, 'g') + "\n");
    EXPECT_EQ(Pixels(path), pixels);
    EXPECT_EQ(RunTool("exiftool -s3 -validate -warning -a " + Quote(path)),
              RunTool("exiftool -s3 -validate -warning -a " + Quote(Sample("imageio/tiff/rgb8.tif"))));
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"BlueSquare.jpg", "Canon_40D.jpg", "rgb8.tif"}));
}

// A packet near the largest the reader takes back: the first write finds a
// form within the bounds; one that would go beyond them in every form is not
// written, and the file stays as it was.
TEST_F(XmpWriterTest, APacketTheReaderWouldRefuseIsNeverWritten)
{
    RawFile("IMG.KPX");
    const std::string tiff = Copy("imageio/tiff/rgb8.tif", "scan.tif");
    const std::string near(kBfXmpLargestPacket - 1000, 'n');
    for (const bool sidecar : {false, true}) {
        SCOPED_TRACE(sidecar ? "sidecar" : "TIFF");
        const std::string written = sidecar ? dir.File("IMG.xmp") : tiff;
        const auto write = [&](const std::string& label) {
            bfXmpValues values;
            values.label = label.c_str();
            values.rating = 3;
            return sidecar ? BfWriteXmpSidecar(dir.File("IMG.KPX").c_str(), values)
                           : BfWriteXmpIntoFile(tiff.c_str(), values);
        };
        ASSERT_EQ(write(near), 0);
        const std::string packet = PacketIn(written);
        EXPECT_LE(packet.size(), kBfXmpLargestPacket);
        EXPECT_TRUE(BfXmpIsWithinBounds(packet.data(), packet.size()));
        const std::vector<uint8_t> before = ReadAll(written);
        EXPECT_EQ(write(near + std::string(2000, 'n')), kBfXmpWouldBeTooComplex);
        EXPECT_TRUE(ReadAll(written) == before);
        // The same again fits where it stands.
        ASSERT_EQ(write(near), 0);
        EXPECT_EQ(SizeOf(written), before.size());
    }
    EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"IMG.KPX", "IMG.xmp", "scan.tif"}));
}

// What another program saves between the export's reading and its replacing.
struct OtherProgram {
    static inline std::string path;
    static inline std::string version;
    static inline tavrin::fixture::OtherSave how = tavrin::fixture::OtherSave::kRenameOver;
    static inline int saves = 0;
    // Saves its version as programs save: a new file renamed over the old one
    // (or made where there was none), or written into it in place.
    static void Save(const char* replacing)
    {
        if (path != replacing) return;
        ++saves;
        tavrin::fixture::SaveAsAnotherProgram(path, version, how);
    }
};

class SavedMeanwhile {
public:
    SavedMeanwhile(const std::string& path, const std::string& version,
                   tavrin::fixture::OtherSave how = tavrin::fixture::OtherSave::kRenameOver)
    {
        OtherProgram::path = path;
        OtherProgram::version = version;
        OtherProgram::how = how;
        OtherProgram::saves = 0;
        BfXmpWriterTesting::SetBeforeReplace(&OtherProgram::Save);
    }
    ~SavedMeanwhile() { BfXmpWriterTesting::SetBeforeReplace(nullptr); }
};

// Each way the writers replace a file (a picture's packet, a sidecar made or
// rewritten, a turn that rewrites a picture whose packet holds an orientation),
// with the file it replaces: check runs once for each; no temporary file stays.
void EachWayAFileIsReplaced(XmpWriterTest& test,
                            const std::function<void(const std::string& path, const std::function<int32_t()>& write)>& check)
{
    const std::string raw = test.RawFile("IMG.KPX");
    const std::string jpeg = test.Copy("imageio/Canon_40D.jpg", "a.jpg");
    const std::string tiff = test.Copy("imageio/tiff/rgb8.tif", "b.tif");
    const std::string turned = test.Copy("imageio/Nikon_D70.jpg", "c.jpg");
    const std::string sidecar = test.dir.File("IMG.xmp");
    bfXmpValues values;
    values.rating = 4;
    const struct {
        const char* what;
        std::string path;
        std::function<int32_t()> write;
    } cases[] = {
        {"JPEG", jpeg, [&] { return BfWriteXmpIntoFile(jpeg.c_str(), values); }},
        {"TIFF", tiff, [&] { return BfWriteXmpIntoFile(tiff.c_str(), values); }},
        {"new sidecar", sidecar, [&] { return BfWriteXmpSidecar(raw.c_str(), values); }},
        {"sidecar", sidecar, [&] { return BfWriteXmpSidecar(raw.c_str(), values); }},
        {"turned JPEG", turned, [&] { return BfRotateOrientation(turned.c_str(), 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what == std::string("sidecar")) std::ofstream(c.path) << Packet("<t:v>1</t:v>");
        check(c.path, c.write);
    }
    EXPECT_EQ(Names(test.dir.File("")), (std::vector<std::string>{"IMG.KPX", "IMG.xmp", "a.jpg", "b.tif", "c.jpg"}))
        << "no temporary file stays";
}

TEST_F(XmpWriterTest, AVersionAnotherProgramSavedMeanwhileIsLeftAsThatProgramLeftIt)
{
    using tavrin::fixture::OtherSave;
    for (const OtherSave how : {OtherSave::kRenameOver, OtherSave::kInPlace, OtherSave::kInPlaceDateKept}) {
        SCOPED_TRACE(tavrin::fixture::OtherSaveName(how));
        fs::remove_all(dir.File(""));
        fs::create_directories(dir.File(""));
        EachWayAFileIsReplaced(*this, [&](const std::string& path, const std::function<int32_t()>& write) {
            const bool existed = fs::exists(path);
            SavedMeanwhile meanwhile(path, "their version", how);
            EXPECT_EQ(write(), kXpFileErrChanged);
            EXPECT_EQ(OtherProgram::saves, 1);
            // Kept byte for byte: the same size with the date put back pads their version.
            std::string theirs = "their version";
            if (how == OtherSave::kInPlaceDateKept && existed) theirs.resize(size_t(SizeOf(path)), ' ');
            EXPECT_EQ(RunTool("cat " + Quote(path)), theirs);
        });
    }
}

// A picture its user protected (no write permission, in a folder that may be
// written) stays byte for byte, for the superuser too; the status says why.
TEST_F(XmpWriterTest, AProtectedFileIsLeftAsItIs)
{
    EachWayAFileIsReplaced(*this, [&](const std::string& path, const std::function<int32_t()>& write) {
        if (!fs::exists(path)) return;  // a sidecar still to be made protects nothing
        const std::vector<uint8_t> before = ReadAll(path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(write(), kXpFileErrProtected);
        EXPECT_TRUE(ReadAll(path) == before);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    });
}

// An album of links to pictures elsewhere: what is written goes into the
// pictures the links name, in their folder, and the links stay links.
TEST_F(XmpWriterTest, ALinkStaysALinkAndThePictureItNamesIsWritten)
{
    fs::create_directories(dir.File("pictures"));
    fs::create_directories(dir.File("album"));
    const std::string jpeg = Copy("imageio/Canon_40D.jpg", "pictures/a.jpg");
    const std::string tiff = Copy("imageio/tiff/rgb8.tif", "pictures/b.tif");
    const std::string turned = Copy("imageio/Nikon_D70.jpg", "pictures/c.jpg");
    const std::string raw = RawFile("pictures/IMG.KPX");
    std::ofstream(dir.File("pictures/IMG.xmp")) << Packet("<t:v>1</t:v>");
    for (const char* name : {"a.jpg", "b.tif", "c.jpg", "IMG.KPX", "IMG.xmp"})
        fs::create_symlink(std::string("../pictures/") + name, dir.File(std::string("album/") + name));
    bfXmpValues values;
    values.rating = 4;
    EXPECT_EQ(BfWriteXmpIntoFile(dir.File("album/a.jpg").c_str(), values), 0);
    EXPECT_EQ(BfWriteXmpIntoFile(dir.File("album/b.tif").c_str(), values), 0);
    EXPECT_EQ(BfWriteXmpSidecar(dir.File("album/IMG.KPX").c_str(), values), 0);
    const auto orientation = [&] { return RunTool("exiftool -s3 -n -IFD0:Orientation " + Quote(turned)); };
    const std::string before = orientation();
    EXPECT_EQ(BfRotateOrientation(dir.File("album/c.jpg").c_str(), 3), 0);
    for (const char* name : {"a.jpg", "b.tif", "c.jpg", "IMG.KPX", "IMG.xmp"})
        EXPECT_TRUE(fs::is_symlink(dir.File(std::string("album/") + name))) << name;
    EXPECT_EQ(XmpValues(jpeg), "4|-\n");
    EXPECT_EQ(XmpValues(tiff), "4|-\n");
    EXPECT_EQ(XmpValues(dir.File("pictures/IMG.xmp")), "4|-\n");
    EXPECT_NE(orientation(), before);
    EXPECT_EQ(Names(dir.File("album")), (std::vector<std::string>{"IMG.KPX", "IMG.xmp", "a.jpg", "b.tif", "c.jpg"}));
    EXPECT_EQ(Names(dir.File("pictures")), (std::vector<std::string>{"IMG.KPX", "IMG.xmp", "a.jpg", "b.tif", "c.jpg"}));
}

// Each status the writer returns means one thing across the program: none is
// also a file status, so that a failed write never reads as a packet that
// does not fit.
TEST(XmpWriterStatus, NoStatusIsAlsoAFileStatus)
{
    const int32_t own[] = {kBfXmpToolkitError, kBfXmpCancelled,          kBfXmpCannotOpen, kBfXmpDoesNotFit,
                           kBfXmpTooComplex,   kBfXmpNamespacesSpent, kBfXmpWouldBeTooComplex};
    for (const int32_t status : own) {
        EXPECT_NE(status & 0xFF00, 0x8100) << std::hex << status;
        EXPECT_EQ(std::count(std::begin(own), std::end(own), status), 1) << std::hex << status;
    }
}

// A new file that does not read back as it was written (a byte turned
// between the writing and the reading back) replaces nothing.
TEST_F(XmpWriterTest, ANewFileThatDoesNotReadBackAsWrittenReplacesNothing)
{
    EachWayAFileIsReplaced(*this, [&](const std::string& path, const std::function<int32_t()>& write) {
        const bool existed = fs::exists(path);
        const std::vector<uint8_t> before = existed ? ReadAll(path) : std::vector<uint8_t>();
        {
            tavrin::fixture::ReadBackFault fault;
            EXPECT_EQ(write(), kXpFileErrNotReadBack);
            EXPECT_EQ(fault.Turned(), 1);
        }
        EXPECT_EQ(fs::exists(path), existed);
        EXPECT_TRUE(ReadAll(path) == before);
    });
}

#ifdef TAVRIN_XMP_HEAP_HOOKS
// The most heap bytes in use at once while watched, through the sanitizer's
// allocation hook.
struct HeapPeak {
    static inline std::atomic<bool> watching{false};
    static inline std::atomic<size_t> peak{0};
    static void OnAllocation(const volatile void*, size_t)
    {
        if (!watching.load(std::memory_order_relaxed)) return;
        const size_t now = __sanitizer_get_current_allocated_bytes();
        size_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    static void OnRelease(const volatile void*) {}
    // The peak above what was in use when it started, while run runs.
    static size_t Above(const std::function<void()>& run)
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnRelease) != 0;
        if (!installed) return 0;
        const size_t start = __sanitizer_get_current_allocated_bytes();
        peak.store(start);
        watching.store(true);
        run();
        watching.store(false);
        return peak.load() - start;
    }
};

// A large picture is streamed from its old file into its new one: the
// export's memory stays at a few megabytes however large the file is.
TEST_F(XmpWriterTest, ALargePictureIsWrittenWithFewMegabytesOfMemory)
{
    const std::string path = Copy("imageio/tiff/rgb8.tif", "large.tif");
    const uint64_t large = uint64_t(48) << 20;
    fs::resize_file(path, large);  // what follows the picture reads as zeros
    bfXmpValues values;
    values.rating = 2;
    int32_t status = -1;
    const size_t peak = HeapPeak::Above([&] { status = BfWriteXmpIntoFile(path.c_str(), values); });
    ASSERT_EQ(status, 0);
    EXPECT_LT(peak, size_t(8) << 20);
    EXPECT_EQ(XmpValues(path), "2|-\n");
    EXPECT_GT(SizeOf(path), large);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> original = ReadAll(Sample("imageio/tiff/rgb8.tif"));
    std::vector<uint8_t> head(original.size());
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), head.begin() + 8)) << "only the header's pointer changes";
}
#endif

// What exiftool reads of a picture, as a turn sees it: "EXIF|XMP"
// orientation ("-" for none), and every other tag but the orientations and
// the date of the change: those outside the XMP packet, and those of its TIFF namespace
// (the toolkit that rewrites the packet may spell the rest its own way).
struct TurnFacts {
    std::string orientations;
    std::string others;
};
TurnFacts TurnFactsOf(const std::string& path)
{
    std::istringstream all(RunTool("exiftool -a -G1 -s -n -x FileModifyDate -x FileAccessDate -x FileInodeChangeDate "
                                   "-x FileName -x Directory -x ModifyDate -x SubSecModifyDate -x FileSize " +
                                   Quote(path)));
    std::string exif = "-", xmp = "-", others, line;
    const auto value = [&] { return line.substr(line.find(": ") + 2); };
    while (std::getline(all, line)) {
        // IFD1's orientation turns with IFD0's.
        if (line.find(" Orientation ") != std::string::npos) {
            if (line.rfind("[IFD0]", 0) == 0) exif = value();
            if (line.rfind("[XMP-tiff]", 0) == 0) xmp = value();
        } else if (line.rfind("[XMP", 0) != 0 || line.rfind("[XMP-tiff]", 0) == 0) {
            others += line + "\n";
        }
    }
    return {exif + "|" + xmp, others};
}

// The picture's data as stored: a JPEG's from its start of scan on, a
// TIFF's pixels as they lie.
std::vector<uint8_t> StoredPicture(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadAll(path);
    if (bytes.size() < 2 || bytes[0] != 0xFF) return Pixels(path);
    size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA)
        at += 2 + ((size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())), bytes.end());
}

// A turn keeps the orientation the XMP packet holds in step with the EXIF
// one, in real pictures: with and without an EXIF orientation entry, a
// TIFF, twice in a row; a picture whose packet holds none is turned in
// place as before. Nothing else changes, the picture's data least of all.
TEST_F(XmpWriterTest, ATurnKeepsTheXmpOrientationInStepWithTheExifOne)
{
    const std::string tiff = Copy("imageio/tiff/rgb8.tif", "scan.tif");
    RunTool("exiftool -q -overwrite_original -XMP-tiff:Orientation=1 -n " + Quote(tiff));
    const struct {
        const char* sample;
        const char* name;
        std::vector<long> turns;
        const char* before;
        const char* after;
    } cases[] = {
        {"imageio/Nikon_D70.jpg", "nikon.jpg", {3}, "1|1", "6|6"},
        {"imageio/Canon_DIGITAL_IXUS_400.jpg", "ixus.jpg", {1}, "-|1", "8|8"},
        {"imageio/BlueSquare.jpg", "square.jpg", {3, 3}, "1|1", "3|3"},
        {nullptr, "scan.tif", {1}, "1|1", "8|8"},
        {"imageio/Canon_40D.jpg", "canon.jpg", {3}, "1|-", "6|-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.sample ? Copy(c.sample, c.name) : tiff;
        const TurnFacts before = TurnFactsOf(path);
        EXPECT_EQ(before.orientations, c.before);
        const std::vector<uint8_t> picture = StoredPicture(path);
        ASSERT_GT(picture.size(), 100u);
        const uint64_t size = SizeOf(path);
        for (const long turns : c.turns) ASSERT_EQ(BfRotateOrientation(path.c_str(), turns), 0);
        const TurnFacts after = TurnFactsOf(path);
        EXPECT_EQ(after.orientations, c.after);
        EXPECT_EQ(after.others, before.others);
        EXPECT_TRUE(StoredPicture(path) == picture);
        // A packet that keeps its room keeps the file's size.
        if (before.orientations != "-|1") {
            EXPECT_EQ(SizeOf(path), size);
        }
    }
    EXPECT_EQ(Names(dir.File("")),
              (std::vector<std::string>{"canon.jpg", "ixus.jpg", "nikon.jpg", "scan.tif", "square.jpg"}));
}

// Memory that runs out while a file is written fails that file: it stays
// as it was, and the export goes on with the next.
struct RunsOutOnce {
    static inline std::atomic<int> left{0};
    static void Step(const char*)
    {
        if (left.fetch_sub(1) > 0) throw std::bad_alloc();
    }
};

// The export view, with an application whose configuration names the labels.
class Parts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override
    {
        return XpSharedPtr<IBfConfiguration>(new BfConfiguration());
    }
};

class XmpExportViewTest : public XmpWriterTest {
protected:
    void SetUp() override
    {
        XmpWriterTest::SetUp();
        if (IsSkipped()) return;
        BfCreateApplication(&parts);
        BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
        recorder.SetHook([this](const XpSharedPtr<BfNotification>& notification) {
            if (notification->GetCode() != bfNotificationProgressLogLine) return;
            if (auto* text = dynamic_cast<BfThumbnailNotificationObject*>(notification->GetData().get())) {
                std::lock_guard<std::mutex> lock(linesLock);
                lines.emplace_back(text->GetText().GetBuffer());
            }
        });
    }
    void TearDown() override
    {
        if (!BfIsApplicationCreated()) return;
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
        BfDestroyApplication();
    }
    // The export of the request, paced as the progress dialog does.
    void Export(BfViewXmp& view, const bfXmpExportParameters& request)
    {
        ASSERT_EQ(view.StartExport(request), 0);
        for (size_t i = 0; i < request.paths.size(); ++i)
            BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                XpSharedPtr<BfDocumentObject>(), bfNotificationXmpNextFile, XpSharedPtr<BfObject>(), false, true)));
        recorder.WaitForCode(bfNotificationXmpExportFinished);
        view.WaitForExport();
    }
    static void Add(bfXmpExportParameters* request, const std::string& path, int32_t label, int32_t rating)
    {
        request->values.push_back(1);
        request->paths.emplace_back(path.c_str(), path.c_str());
        request->labels.push_back(label);
        request->ratings.push_back(rating);
    }
    int Count(int32_t code)
    {
        const std::vector<int32_t> codes = recorder.Codes();
        return int(std::count(codes.begin(), codes.end(), code));
    }
    // Exports two pictures while the first fails on the way: it stays as it
    // was, the log names it with the reason, and the second is written.
    void ExpectTheFirstOfTwoToFailAlone(const char* reason)
    {
        const std::string first = Copy("imageio/Canon_40D.jpg", "a.jpg");
        const std::string second = Copy("imageio/Canon_40D.jpg", "b.jpg");
        const std::vector<uint8_t> before = ReadAll(first);
        bfXmpExportParameters request;
        Add(&request, first, 8, 2);
        Add(&request, second, 8, 2);
        BfViewXmp view;
        Export(view, request);
        EXPECT_TRUE(ReadAll(first) == before);
        EXPECT_EQ(XmpValues(second), "2|red\n");
        EXPECT_EQ(Names(dir.File("")), (std::vector<std::string>{"a.jpg", "b.jpg"}));
        std::lock_guard<std::mutex> lock(linesLock);
        const std::string skipped =
            BfFormatMessage("Messages/Xmp/Skip", XpGetFinderFileName(first.c_str()), BfGetString(reason)).GetBuffer();
        EXPECT_NE(std::find(lines.begin(), lines.end(), skipped), lines.end());
    }

    Parts parts;
    tavrin::fixture::RecordingObserver recorder;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

TEST_F(XmpExportViewTest, ExportsEachSupportedFileAndReportsLikeABatch)
{
    const std::string jpeg = Copy("imageio/Canon_40D.jpg", "a.jpg");
    const std::string broken = dir.File("b.jpg");
    WriteAll(broken, {'x'});
    const std::string tiff = Copy("imageio/tiff/rgb8.tif", "c.TIF");
    const std::string raw = RawFile("d.KPX");
    const std::string other = dir.File("notes.txt");
    std::ofstream(other) << "x";

    bfXmpExportParameters request;
    Add(&request, jpeg, 12, 3);
    Add(&request, other, 8, 1);
    Add(&request, broken, 8, 1);
    Add(&request, tiff, 16, 7);  // no label, no rating
    Add(&request, raw, 0, 0);
    BfViewXmp view;
    ASSERT_EQ(view.FilterTargetFiles(&request), 0);
    ASSERT_EQ(request.paths.size(), 4u) << "the text file is left out";
    EXPECT_EQ(request.labels, (std::vector<int32_t>{12, 8, 16, 0}));
    Export(view, request);

    EXPECT_EQ(XmpValues(jpeg), "3|redyellow\n");
    EXPECT_EQ(XmpValues(tiff), "-|-\n");
    EXPECT_EQ(XmpValues(dir.File("d.xmp")), "0|-\n");
    EXPECT_EQ(Count(bfNotificationOperationStarts), 4);
    EXPECT_EQ(Count(bfNotificationOperationFinishedFile), 4);
    EXPECT_EQ(Count(bfNotificationXmpExportFinished), 1);
    std::lock_guard<std::mutex> lock(linesLock);
    auto said = [&](const char* key, const std::string& path) {
        const std::string text = BfFormatMessage(key, XpGetFinderFileName(path.c_str())).GetBuffer();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(said("Messages/Xmp/Processing", jpeg));
    EXPECT_TRUE(said("Messages/Xmp/Complete", jpeg));
    EXPECT_TRUE(said("Messages/Xmp/Complete", tiff));
    EXPECT_TRUE(said("Messages/Xmp/Complete", raw));
    const std::string skipped = BfFormatMessage("Messages/Xmp/Skip", XpGetFinderFileName(broken.c_str()),
                                                BfGetString("Messages/Xmp/Reason/CannotOpen"))
                                    .GetBuffer();
    EXPECT_NE(std::find(lines.begin(), lines.end(), skipped), lines.end()) << "a file that cannot be opened says so";
    EXPECT_EQ(lines.back(), BfGetString("Messages/Xmp/Finished").GetBuffer());
    for (const std::string& line : lines) EXPECT_EQ(line.find("onver"), std::string::npos) << line;
    EXPECT_EQ(BfGetApplication()->GetStatisticsManager()->GetCount(kStatViewXmpExports), 4);
}

// A file left out says why: its packet too complex to read, a packet the
// toolkit refuses (in its own words), its folder locked, another program's
// save while it was written, or a packet the values would take beyond what
// the reader takes.
TEST_F(XmpExportViewTest, AFileLeftOutSaysWhy)
{
    const std::string raw = RawFile("deep.KPX");
    std::ofstream(dir.File("deep.xmp")) << Packet(Nested(2000));
    ASSERT_TRUE(fs::create_directory(dir.File("locked")));
    const std::string locked = dir.File("locked/a.jpg");
    fs::copy_file(Sample("imageio/Canon_40D.jpg"), locked);
    const std::vector<uint8_t> before = ReadAll(locked);

    const std::string twice = RawFile("twice.KPX");
    std::ofstream(dir.File("twice.xmp")) << TwicePacket();

    const std::string saved = Copy("imageio/Canon_40D.jpg", "saved.jpg");

    // As many properties as the reader takes: a rating and a label more
    // would be beyond it.
    const std::string full = RawFile("full.KPX");
    const std::string fullPacket = Packet(Siblings(4997));
    ASSERT_TRUE(BfXmpIsWithinBounds(fullPacket.data(), fullPacket.size()));
    std::ofstream(dir.File("full.xmp")) << fullPacket;

    bfXmpExportParameters request;
    Add(&request, raw, 8, 2);
    Add(&request, locked, 8, 2);
    Add(&request, twice, 8, 2);
    Add(&request, saved, 8, 2);
    Add(&request, full, 8, 2);
    BfViewXmp view;
    {
        tavrin::fixture::ReadOnlyPath readOnly(dir.File("locked"));
        ASSERT_TRUE(readOnly.Ok());
        SavedMeanwhile meanwhile(saved, "their version");
        Export(view, request);
    }
    EXPECT_TRUE(ReadAll(locked) == before);
    std::lock_guard<std::mutex> lock(linesLock);
    const auto skipped = [&](const std::string& path, const XpStringT<char>& reason) {
        const std::string text =
            BfFormatMessage("Messages/Xmp/Skip", XpGetFinderFileName(path.c_str()), reason).GetBuffer();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(skipped(raw, BfGetString("Messages/Xmp/Reason/TooComplex")));
    EXPECT_TRUE(skipped(saved, BfGetString("Messages/Xmp/Reason/Changed")));
    EXPECT_TRUE(skipped(full, BfGetString("Messages/Xmp/Reason/WouldBeTooComplex")));
    EXPECT_EQ(RunTool("cat " + Quote(dir.File("full.xmp"))), fullPacket);
    EXPECT_TRUE(skipped(twice, BfFormatMessage("Messages/Xmp/Reason/UnreadableSaying",
                                               "Duplicate property or field node")))
        << "what the toolkit said explains the refusal";
    // As the superuser the folder is locked; as a user, it is not writable.
    EXPECT_TRUE(skipped(locked, BfGetString("Errors/Save/FolderLocked")) ||
                skipped(locked, BfGetString("Errors/Save/FolderPermission")));
}

#ifdef TAVRIN_XMP_HEAP_HOOKS
// The export rewrites a file's packet and nothing else: a picture of many
// pixels is never decoded on the way (its document makes no thumbnail).
TEST_F(XmpExportViewTest, ALargePictureIsExportedWithoutBeingDecoded)
{
    fixture::TiffPictureRecipe recipe;
    recipe.width = recipe.height = 3000;
    recipe.samplesPerPixel = 1;
    recipe.compression = 1;
    recipe.samples.assign(size_t(recipe.width) * recipe.height, 128);
    const std::string path = dir.File("scan.tif");
    ASSERT_TRUE(WriteAll(path, fixture::MakeTiffPicture(recipe)));
    bfXmpExportParameters request;
    Add(&request, path, 8, 4);
    BfViewXmp view;
    const size_t peak = HeapPeak::Above([&] { Export(view, request); });
    EXPECT_EQ(XmpValues(path), "4|red\n");
    EXPECT_LT(peak, size_t(8) << 20);
}
#endif

TEST_F(XmpExportViewTest, MemoryThatRunsOutFailsThatFileOnly)
{
    RunsOutOnce::left.store(1);
    BfXmpWriterTesting::SetBeforeReplace(&RunsOutOnce::Step);
    ExpectTheFirstOfTwoToFailAlone("Messages/Xmp/Reason/NoMemory");
    BfXmpWriterTesting::SetBeforeReplace(nullptr);
}

// A new file that does not read back as it was written (a byte turned
// between the writing and the reading back) fails that file alone.
TEST_F(XmpExportViewTest, AFileThatDoesNotReadBackAsWrittenFailsThatFileOnly)
{
    tavrin::fixture::ReadBackFault fault(1);
    ExpectTheFirstOfTwoToFailAlone("Messages/Xmp/Reason/NotReadBack");
    EXPECT_EQ(fault.Turned(), 1);
}

TEST_F(XmpExportViewTest, LabelTextsFollowTheConfiguredNames)
{
    struct Case {
        int32_t bits;
        const char* text;
    };
    for (const Case& c : {Case{12, "redyellow"}, Case{15, "redyellowgreenblue"}, Case{1, "blue"}, Case{0, ""}}) {
        XpStringT<char> text;
        ASSERT_TRUE(BfViewXmp::MakeLabelText(c.bits, &text)) << c.bits;
        EXPECT_STREQ(text.GetBuffer(), c.text) << c.bits;
    }
    // An unnamed label: the bits are written as a number.
    XpIniDict* dict = XpIniDict::Create();
    ASSERT_EQ(dynamic_cast<BfConfiguration*>(BfGetApplication()->GetConfiguration())->Save(dict), 0);
    XpIniElement* blue = dict->Get("Configuration/LabelBlueName");
    ASSERT_NE(blue, nullptr);
    blue->SetString("");
    ASSERT_EQ(BfGetApplication()->GetConfiguration()->Load(dict), 0);
    XpIniDict::Delete(dict);
    XpStringT<char> text;
    EXPECT_FALSE(BfViewXmp::MakeLabelText(8, &text));

    const std::string jpeg = Copy("imageio/Canon_40D.jpg", "a.jpg");
    bfXmpExportParameters request;
    Add(&request, jpeg, 8, 2);
    BfViewXmp view;
    Export(view, request);
    EXPECT_EQ(XmpValues(jpeg), "2|8\n");
}

TEST_F(XmpExportViewTest, NothingLeftToExportIsSaid)
{
    BfScriptedAnswerer answerer;
    answerer.Plug(BfGetApplication());
    bfXmpExportParameters request;
    Add(&request, dir.File("a.txt"), 0, 0);
    Add(&request, dir.File("b.thm"), 0, 0);
    BfViewXmp view;
    EXPECT_EQ(view.FilterTargetFiles(&request), int32_t(0x8000));
    EXPECT_TRUE(request.paths.empty());
    ASSERT_EQ(answerer.GetShown().size(), 1u);
    EXPECT_EQ(answerer.GetShown()[0].message, BfGetString("Messages/Xmp/EmptyFile"));
    answerer.Unplug();
}

}  // namespace
}  // namespace kpxtest
