// The XMP packet of a JPEG or TIFF source travels into the JPEG and TIFF files
// the document is saved as, read back with exiftool; what it says of
// orientation and pixel size follows the file actually written.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "document/readers/BfDocumentReader.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/notify/BfNotification.h"
#include "imageio/XpImageStatus.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "output/xmp/BfXmpPacket.h"
#include "tests/document/DocumentManagerTestSupport.h"

namespace {

using namespace tavrin::fixture;

// It has a rating, a label and a subject but says nothing of orientation or pixel size. A saved
// file can therefore be expected to hold exactly these bytes even when the picture has been turned
// or cropped.
const char kPacket[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"4\" xmp:Label=\"Green\">"
    "<dc:subject><rdf:Bag><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// A packet that states the source's orientation (1) and size (48 x 32) in
// both the tiff and the exif namespace, padded for editing in place as
// camera and editor packets are.
std::string FactsPacket(const std::string& padding = std::string(400, ' '))
{
    // The padding sits between the closing x:xmpmeta tag and the trailer, where a longer rewrite
    // can use it up without changing the packet's length. The stated 48 x 32 has to match the
    // picture JpegWithXmp encodes, since the unchanged save expects this packet back untouched.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmp:Rating=\"4\" xmp:Label=\"Green\" "
           "tiff:Orientation=\"1\" tiff:ImageWidth=\"48\" tiff:ImageLength=\"32\" "
           "exif:PixelXDimension=\"48\" exif:PixelYDimension=\"32\">"
           "<dc:subject><rdf:Bag><rdf:li>harbour</rdf:li></rdf:Bag></dc:subject>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>" +
           padding + "<?xpacket end=\"w\"?>";
}

// Says orientation 1 but is not well-formed XML: exempi refuses it.
const char kMalformedPacket[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"1\">"
    "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// Gives back whatever the command wrote to standard output. Error output is discarded and the exit
// status is not looked at, so a pipe that cannot be opened and a command that prints nothing both
// give an empty string. Callers put paths in single quotes, so a path must not contain one itself.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    // The bytes are appended by count and not as a C string, so zero bytes and a last partial
    // block survive; XmpOf relies on this for its exact comparisons.
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The XMP packet exiftool finds in the file, byte for byte.
std::string XmpOf(const std::string& path) { return Shell("exiftool -b -XMP '" + path + "'"); }

// exiftool's numeric values of the tags, one line each ("-" for a tag missing).
std::string Tags(const std::string& path, const std::vector<std::string>& tags)
{
    // The -f option makes a missing tag print a line too, which keeps the number of lines equal to
    // the number of tags asked for. Callers can then compare the whole answer with one string,
    // line by line.
    std::string command = "exiftool -f -s -s -s -n";
    for (const std::string& tag : tags) command += " -" + tag;
    return Shell(command + " '" + path + "'");
}

// These are exiftool's own names, and two differ from the packet's spelling: ImageHeight is
// tiff:ImageLength, and ExifImageWidth and ExifImageHeight are exif:PixelXDimension and
// PixelYDimension. The order matters, because the orientation test takes the first line as
// orientation and the next two as width and height.
const std::vector<std::string> kXmpFacts = {"XMP-tiff:Orientation", "XMP-tiff:ImageWidth", "XMP-tiff:ImageHeight",
                                            "XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight"};

// Copies by iterator range, so the vector gets no terminating zero and its size is exactly the
// packet's length.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Names in the folder that a writer's temporary file would take.
std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match nowhere but at the start of the name, so
        // this is a prefix test: "tmp_1" counts, "a_tmp_1" does not.
        if (name.rfind("tmp_", 0) == 0) names.push_back(name);
    }
    return names;
}

// Messages of the error notifications posted while it is registered.
class ErrorMessages final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        // Notifications of other kinds fail the cast and are dropped. The text of an error is
        // copied out here, so the waiting test needs no hold on the notification itself.
        auto* error = dynamic_cast<BfNotificationError*>(notification.get());
        if (!error) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back(error->GetMessage().GetBuffer());
        }
        // Signalled after the guard's scope has ended, so the woken thread does not run straight
        // into a lock that is still held.
        m_arrived.notify_all();
    }
    // Errors travel on their own delivery thread, apart from the writer's
    // end notification: waits for the first one.
    std::vector<std::string> WaitForFirst()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate is checked before sleeping, so an error that arrived before this call is
        // not missed, and a spurious wake-up goes back to waiting. The call returns once at least
        // one message exists, so it belongs after an operation that must fail.
        m_arrived.wait(guard, [this] { return !m_messages.empty(); });
        // The list is copied while the lock is still held, so a later notification cannot change
        // what the test looks at.
        return m_messages;
    }

private:
    // Guards m_messages, which the delivery thread fills and the test thread reads.
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_messages;
};

// Encodes a 48 x 32 JPEG with an Exif APP1 segment first and, unless the packet is empty, a second
// APP1 segment holding the XMP identifier and the packet. An empty packet leaves the second
// segment out altogether instead of writing one with nothing in it.
std::vector<uint8_t> JpegWithXmp(const std::string& packet)
{
    vexo_quenor::fixture::JpegFixtureRecipe wanted;
    wanted.width = 48;
    wanted.height = 32;
    wanted.quality = 95;
    wanted.segments.push_back({0xE1, ExifWith(uint16_t(1), uint16_t(1))});
    if (!packet.empty()) {
        std::vector<uint8_t> payload;
        const char identifier[] = "http://ns.adobe.com/xap/1.0/";
        // sizeof counts the terminating zero, so 29 bytes go in for the 28 visible characters. The
        // zero is part of the identifier, and without it a reader would not recognise the segment
        // as XMP.
        payload.insert(payload.end(), identifier, identifier + sizeof identifier);  // with its zero byte
        payload.insert(payload.end(), packet.begin(), packet.end());
        wanted.segments.push_back({0xE1, payload});
    }
    return vexo_quenor::fixture::EncodeJpeg(wanted);
}

// Adds the real document writers to the document manager fixture, and a Save that turns the
// asynchronous write into a plain call with a result code.
class DocumentSaveXmpTest : public DocumentManagerTest {
protected:
    void SetUp() override
    {
        DocumentManagerTest::SetUp();
        // The answers are stored before a test opens its first JPEG or TIFF, so they are already
        // there when Open runs.
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", true);
        BfInstallDocumentWriters();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the writer factory goes first, while the base
        // fixture still stands, so it does not carry over into the next test.
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

    // Saves the document and waits for the writer's end; its result.
    static int32_t Save(const XpSharedPtr<BfDocument>& document, int32_t type, const std::string& target,
                        int32_t bits = 8, const XpRectTemplate<long>* rect = nullptr, bool crop = false)
    {
        // With no rectangle the whole picture is written. With one, crop decides its meaning: true
        // cuts that area out, false scales the picture to the rectangle's size.
        BfDocumentWriter writer(type, false, 1, 85, bits, rect, 0.0, crop);
        auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
        if (!impl) return -1;
        const int32_t started = writer.Write(document, XpStringT<char>(target.c_str()));
        // A non-zero code from Write means there is no end to wait for, so it is returned at once.
        // Otherwise the wait must happen here, because the writer is a local object and would be
        // destroyed on return with its work still running.
        return started != 0 ? started : impl->WaitFinished();
    }
};

TEST_F(DocumentSaveXmpTest, SourcePacketIsCarriedIntoJpegAndTiffOutput)
{
    const std::string packet = kPacket;
    const std::string source = folder.File("with.jpg");
    WriteBytes(source, JpegWithXmp(packet));
    // Checked before anything is saved, so a packet missing from the source shows up as a fixture
    // problem and not as a failure of the writers.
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
    // The comparisons above look at raw bytes; this one has exiftool parse the packet in the
    // output and find the properties in it.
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
    // The name differs from the source's in case alone, so source and output are two files just on
    // a case-sensitive file system.
    const std::string jpeg = folder.File("plain.JPG");
    const std::string tiff = folder.File("plain.TIF");
    ASSERT_EQ(Save(document, kBfDocumentWriterJpeg, jpeg), 0);
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff), 0);
    EXPECT_EQ(XmpOf(jpeg), "");
    EXPECT_EQ(XmpOf(tiff), "");
    // An answer here shows that exiftool can read the output, which gives the empty XMP result
    // above its meaning: the file is readable and has no packet.
    EXPECT_EQ(Shell("exiftool -s -s -s -Software '" + jpeg + "'"), "Tavrin\n");
}

TEST_F(DocumentSaveXmpTest, OrientationAndSizeInThePacketFollowTheWrittenFile)
{
    const std::string source = folder.File("facts.jpg");
    WriteBytes(source, JpegWithXmp(FactsPacket()));
    XpSharedPtr<BfDocument> document = Open(source);
    ASSERT_TRUE(document);
    ASSERT_EQ(Tags(source, kXmpFacts), "1\n48\n32\n48\n32\n");

    using Rect = XpRectTemplate<long>;
    const Rect cropped(2, 4, 22, 34);  // display coordinates: 20 x 30 on the turned picture
    // Turned by a quarter, the 48 x 32 picture is shown as 32 x 48, so 16 x 24 is half its size.
    // The file stores the unturned pixels, hence the 24 x 16 expected below.
    const Rect resized(0, 0, 16, 24);
    struct Case {
        const char* name;
        int32_t type;
        int32_t bits;
        int32_t rotation;
        const Rect* rect;
        bool crop;
        const char* facts;  // orientation, then the stored width and height twice
    };
    // Rotation counts quarter turns, and the writer records them as an orientation value instead
    // of moving pixels: 0 gives 1, 1 gives 8, 2 gives 3 and 3 gives 6. A full-size save therefore
    // stays 48 x 32 however it is turned, while a 20 x 30 crop made on the quarter-turned display
    // is stored as 30 x 20.
    const Case cases[] = {
        {"same.JPG", kBfDocumentWriterJpeg, 8, 0, nullptr, false, "1\n48\n32\n48\n32\n"},
        {"turned.JPG", kBfDocumentWriterJpeg, 8, 1, nullptr, false, "8\n48\n32\n48\n32\n"},
        {"cropped.JPG", kBfDocumentWriterJpeg, 8, 1, &cropped, true, "8\n30\n20\n30\n20\n"},
        {"resized.JPG", kBfDocumentWriterJpeg, 8, 1, &resized, false, "8\n24\n16\n24\n16\n"},
        {"half.JPG", kBfDocumentWriterJpeg, 8, 2, nullptr, false, "3\n48\n32\n48\n32\n"},
        {"turned.TIF", kBfDocumentWriterTiff, 8, 3, nullptr, false, "6\n48\n32\n48\n32\n"},
        {"cropped16.TIF", kBfDocumentWriterTiff, 16, 1, &cropped, true, "8\n30\n20\n30\n20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rotation is set outright and does not add to the previous row's. All rows share one
        // document, so each must set its own value, zero included.
        document->GetImageInformation()->SetRotation(c.rotation);
        const std::string out = folder.File(c.name);
        ASSERT_EQ(Save(document, c.type, out, c.bits, c.rect, c.crop), 0);
        const std::string facts = Tags(out, kXmpFacts);
        EXPECT_EQ(facts, c.facts);
        // The packet agrees with the file's own orientation tag and pixels.
        const std::string exifOrientation = Tags(out, {"IFD0:Orientation"});
        // The first line with its line break, for example "8\n", is exactly what a query for a
        // single tag prints.
        EXPECT_EQ(facts.substr(0, facts.find('\n') + 1), exifOrientation);
        const std::string size = Shell("identify -format '%w\n%h\n' '" + out + "'");
        // Takes as many characters after the orientation line as identify printed, such as
        // "30\n20\n", which is the tiff pair. The exif pair behind it is covered by the comparison
        // with the expected facts.
        EXPECT_EQ(facts.substr(facts.find('\n') + 1, size.size()), size);
        // Everything else in the packet is as it was.
        EXPECT_EQ(Tags(out, {"XMP:Rating", "XMP:Label", "XMP:Subject"}), "4\nGreen\nharbour\n");
        // A packet with room to spare keeps its length; one that already
        // agrees is not touched at all.
        EXPECT_EQ(XmpOf(out).size(), FactsPacket().size());
        // This holds for same.JPG alone: no turn and no rectangle, so orientation 1 and 48 x 32
        // are already true of the output.
        if (c.rotation == 0 && !c.rect) {
            EXPECT_EQ(XmpOf(out), FactsPacket());
        }
    }
}

TEST_F(DocumentSaveXmpTest, PacketWithoutOrientationOrSizeIsCarriedAsItStands)
{
    const std::string source = folder.File("plain-xmp.jpg");
    WriteBytes(source, JpegWithXmp(kPacket));
    XpSharedPtr<BfDocument> document = Open(source);
    ASSERT_TRUE(document);
    document->GetImageInformation()->SetRotation(1);
    const XpRectTemplate<long> cropped(2, 4, 22, 34);
    const std::string jpeg = folder.File("plain-xmp.JPG");
    const std::string tiff = folder.File("plain-xmp.TIF");
    // The same rectangle is used as a crop for the JPEG and as a target size for the TIFF, so both
    // ways of changing the pixel size are tried against a packet that mentions none.
    ASSERT_EQ(Save(document, kBfDocumentWriterJpeg, jpeg, 8, &cropped, true), 0);
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff, 8, &cropped, false), 0);
    for (const std::string& out : {jpeg, tiff}) {
        EXPECT_EQ(XmpOf(out), kPacket) << out;
        EXPECT_EQ(Tags(out, kXmpFacts), "-\n-\n-\n-\n-\n") << out << ": nothing is added";
        // The turn is still recorded in the file's own tag, so a packet that is silent about
        // orientation loses nothing.
        EXPECT_EQ(Tags(out, {"IFD0:Orientation"}), "8\n") << out;
    }
}

TEST_F(DocumentSaveXmpTest, MalformedPacketIsCarriedByteForByte)
{
    const std::string packet = kMalformedPacket;
    // The rdf:Description element is never closed, so Parse gives null. The temporary vector lives
    // to the end of the whole expression, long enough for the call that reads from it.
    ASSERT_EQ(BfXmpPacket::Parse(Bytes(packet).data(), packet.size()), nullptr) << "the fixture is malformed";
    const std::string source = folder.File("malformed.jpg");
    WriteBytes(source, JpegWithXmp(packet));
    XpSharedPtr<BfDocument> document = Open(source);
    ASSERT_TRUE(document);
    // The turn makes the packet's orientation 1 disagree with the output, so there is something to
    // edit; the packet must come through unchanged because it cannot be parsed.
    document->GetImageInformation()->SetRotation(1);
    const std::string jpeg = folder.File("malformed.JPG");
    const std::string tiff = folder.File("malformed.TIF");
    ASSERT_EQ(Save(document, kBfDocumentWriterJpeg, jpeg), 0);
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff), 0);
    EXPECT_EQ(XmpOf(jpeg), packet);
    EXPECT_EQ(XmpOf(tiff), packet);
}

// A TIFF carries packets of any size, a JPEG only what one APP1 segment
// holds: saving such a source as JPEG fails cleanly rather than cutting the
// packet or dropping it, and leaves nothing behind.
TEST_F(DocumentSaveXmpTest, PacketTooLargeForJpegFailsTheJpegSaveOnly)
{
    // A JPEG cannot serve as the source here, since its one APP1 segment could not hold the
    // packet. A small packet is taken into a TIFF first and then made large there.
    const std::string first = folder.File("first.jpg");
    WriteBytes(first, JpegWithXmp(FactsPacket()));
    XpSharedPtr<BfDocument> document = Open(first);
    ASSERT_TRUE(document);
    const std::string source = folder.File("large.TIF");
    ASSERT_EQ(Save(document, kBfDocumentWriterTiff, source), 0);
    controller->CloseDocument(document);
    document.reset();
    const std::string description = folder.File("description.txt");
    {
        // The inner block closes the stream, so all the text is on disk before exiftool reads it.
        // 9000 times 8 characters make 72000, well over the limit checked below.
        std::ofstream out(description, std::ios::binary);
        for (int i = 0; i < 9000; ++i) out << "harbour ";
    }
    // The <= form reads the value from the file, which keeps 72000 characters off the command
    // line, and -overwrite_original leaves no backup copy in the folder.
    Shell("exiftool -m -overwrite_original '-XMP-dc:Description<=" + description + "' '" + source + "'");
    const std::string large = XmpOf(source);
    // A segment's length field reaches 65535 and counts its own 2 bytes; taking off the 29 bytes
    // of the identifier leaves 65504 for the packet.
    ASSERT_GT(large.size(), 65504u) << "the fixture's packet does not fit one APP1 segment";

    XpSharedPtr<BfDocument> fromTiff = Open(source);
    ASSERT_TRUE(fromTiff);
    fromTiff->GetImageInformation()->SetRotation(1);
    ErrorMessages errors;
    // Registered before the save, so the error cannot be posted unseen. Up to the removal below
    // the checks are EXPECT and not ASSERT: an early return would leave the manager pointing at a
    // local object that is gone.
    BfGetNotificationManager()->AddObserver(&errors, bfNotificationTypeError);
    // Forgets what opening and the earlier save reported, so the count taken below covers this
    // save alone.
    observer.Clear();
    const std::string jpeg = folder.File("large.JPG");
    EXPECT_EQ(Save(fromTiff, kBfDocumentWriterJpeg, jpeg), kXpImageErrCompressor);
    observer.WaitFor(20035, -1);
    const std::vector<std::string> messages = errors.WaitForFirst();
    BfGetNotificationManager()->RemoveObserverFromAll(&errors);
    ASSERT_EQ(messages.size(), 1u);
    // The message names the source, large.TIF, and not the target, large.JPG.
    EXPECT_NE(messages[0].find("large.TIF"), std::string::npos) << messages[0];
    EXPECT_EQ(observer.Count(20006), 0);
    EXPECT_FALSE(std::filesystem::exists(jpeg));
    EXPECT_TRUE(Temporaries(folder.Path()).empty());

    // The same packet goes into a TIFF, with the orientation brought in line.
    const std::string tiff = folder.File("large-out.TIF");
    // The document still has its quarter turn from above, and the failed JPEG save has left it fit
    // to be saved again.
    ASSERT_EQ(Save(fromTiff, kBfDocumentWriterTiff, tiff), 0);
    EXPECT_EQ(Tags(tiff, kXmpFacts), "8\n48\n32\n48\n32\n");
    // The long description is compared between source and output, so a cut anywhere in it would
    // show.
    EXPECT_EQ(Tags(tiff, {"XMP-dc:Description"}), Tags(source, {"XMP-dc:Description"}));
    EXPECT_EQ(XmpOf(tiff).size(), large.size());
}

// The edit itself, on packets too odd to come through a camera file.
TEST(BfXmpMatchWrittenPicture, EditsOnlyWhatDisagreesAndKeepsTheRest)
{
    // Orientation, width and height in that order. None of them agrees with the 1, 48 and 32 in
    // the fixture packets, so all five properties have to change.
    const BfWrittenPictureFacts facts{6, 600, 800};
    struct Case {
        const char* name;
        std::string packet;
        bool unchanged;
    };
    const std::string bare = FactsPacket("");
    const Case cases[] = {
        {"not XMP at all", "hello world", true},
        {"malformed", kMalformedPacket, true},
        {"no such property", kPacket, true},
        {"padded", FactsPacket(), false},
        {"no padding", bare, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = BfXmpMatchWrittenPicture(Bytes(c.packet), facts);
        if (c.unchanged) {
            EXPECT_EQ(Text(out), c.packet);
            // The first two packets cannot be parsed at all and the third has none of the
            // properties, so the checks below would not apply to them.
            continue;
        }
        const auto parsed = BfXmpPacket::Parse(out.data(), out.size());
        ASSERT_NE(parsed, nullptr) << Text(out);
        EXPECT_EQ(parsed->GetText(kBfXmpNamespaceTiff, "Orientation"), "6");
        EXPECT_EQ(parsed->GetText(kBfXmpNamespaceTiff, "ImageWidth"), "600");
        EXPECT_EQ(parsed->GetText(kBfXmpNamespaceTiff, "ImageLength"), "800");
        EXPECT_EQ(parsed->GetText(kBfXmpNamespaceExif, "PixelXDimension"), "600");
        EXPECT_EQ(parsed->GetText(kBfXmpNamespaceExif, "PixelYDimension"), "800");
        EXPECT_EQ(parsed->GetText("http://ns.adobe.com/xap/1.0/", "Rating"), "4");
        EXPECT_NE(Text(out).find("<?xpacket end=\"w\"?>"), std::string::npos) << "the wrapper stays writable";
        // True for the padded row alone, as the bare packet is 400 bytes shorter. Without padding
        // to draw on, a rewrite is free to change the length.
        if (c.packet.size() == FactsPacket().size()) {
            EXPECT_EQ(out.size(), c.packet.size());
        }
    }

    // Only the properties present are set; a value in another form that
    // means the same number is left alone.
    const std::string partial =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" tiff:Orientation=\"1\" exif:PixelXDimension=\" 600 \"/>"
        "</rdf:RDF></x:xmpmeta>";
    // Orientation goes from 1 to 6, while " 600 " already means the wanted width of 600 and keeps
    // its spaces. The properties the packet lacks stay absent.
    const std::vector<uint8_t> out = BfXmpMatchWrittenPicture(Bytes(partial), facts);
    const auto parsed = BfXmpPacket::Parse(out.data(), out.size());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->GetText(kBfXmpNamespaceTiff, "Orientation"), "6");
    EXPECT_EQ(parsed->GetText(kBfXmpNamespaceExif, "PixelXDimension"), " 600 ");
    EXPECT_FALSE(parsed->Has(kBfXmpNamespaceTiff, "ImageWidth"));
    EXPECT_FALSE(parsed->Has(kBfXmpNamespaceExif, "PixelYDimension"));
    EXPECT_EQ(Text(out).find("<?xpacket"), std::string::npos) << "no wrapper where there was none";

    // An orientation stored as an array is no orientation: a plain value replaces it.
    const std::string composite =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">"
        "<tiff:Orientation><rdf:Seq><rdf:li>1</rdf:li></rdf:Seq></tiff:Orientation>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // The sequence holds a 1, but its items are not read as the orientation; the whole array gives
    // way to the simple value 6.
    const std::vector<uint8_t> fixed = BfXmpMatchWrittenPicture(Bytes(composite), facts);
    const auto reparsed = BfXmpPacket::Parse(fixed.data(), fixed.size());
    ASSERT_NE(reparsed, nullptr);
    EXPECT_EQ(reparsed->GetText(kBfXmpNamespaceTiff, "Orientation"), "6");
}

TEST(BfXmpMatchWrittenPicture, RewriteThatWouldNotFitTheLimitKeepsTheOriginal)
{
    // Without padding the rewritten packet is larger (new toolkit name,
    // line breaks); a limit at the original's size keeps the original.
    const std::string bare = FactsPacket("");
    // Width and height already agree, and going from 1 to 8 takes no extra character, so the
    // growth checked below comes from writing the packet anew and not from longer values.
    const BfWrittenPictureFacts facts{8, 48, 32};
    const std::vector<uint8_t> free = BfXmpMatchWrittenPicture(Bytes(bare), facts);
    ASSERT_GT(free.size(), bare.size());
    // The rewrite is over the limit and the original just fits, so the original comes back with
    // its old orientation 1: a packet that can be stored is preferred to a correct one that
    // cannot.
    EXPECT_EQ(Text(BfXmpMatchWrittenPicture(Bytes(bare), facts, bare.size())), bare);
    // A limit the original already breaks is no reason to keep it stale.
    EXPECT_EQ(BfXmpMatchWrittenPicture(Bytes(bare), facts, bare.size() - 1), free);
}

}  // namespace
