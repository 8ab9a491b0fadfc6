// Real camera files: the copies in tests/data always, the whole sample corpus when it is present.
// Every file's tags are read through the image readers and compared with exiftool's; every tree
// is written in both byte orders and read back equal; damaged files fail cleanly.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>
#include <cstring>
#include <set>
#include <sstream>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/imageio/XpTiffTagTreeSupport.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace imageio_test;

// What both readers are asked for, as text ("-" when missing).
struct Facts {
    // Kept as text so that a missing value can be told from zero and both sides compare directly.
    // The order of the members matters, because ExiftoolFacts fills them by position.
    std::string orientation, model, modifyDate, dateTimeOriginal, exposure, exifWidth, exifHeight,
        width, height;
};

// The first field is the path that serves as map key; the nine after it follow the order of the
// members of Facts. A field added here also changes the count of 10 that ExiftoolFacts expects.
constexpr const char* kExiftoolFormat =
    "$Directory/$FileName|$IFD0:Orientation|$IFD0:Model|$IFD0:ModifyDate|$ExifIFD:DateTimeOriginal|"
    "$ExifIFD:ExposureTime|$ExifIFD:ExifImageWidth|$ExifIFD:ExifImageHeight|$IFD0:ImageWidth|"
    "$IFD0:ImageHeight";

std::map<std::string, Facts> ExiftoolFacts(const std::vector<std::string>& files) {
    // One run for the whole list saves starting the tool once per file. With -f a missing tag
    // prints as "-", the same mark our side uses, and -n gives plain numbers in place of
    // descriptions, so an orientation comes as 6 and not as words.
    std::string command = "exiftool -q -q -m -f -n -p " + Quote(kExiftoolFormat);
    for (const std::string& f : files) command += " " + Quote(f);
    std::map<std::string, Facts> facts;
    std::istringstream lines(RunCommand(command + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '|')) parts.push_back(Trim(part));
        // A line that does not split into exactly ten fields is dropped, for example when a model
        // name holds a '|' itself. That file then has no entry in the map.
        if (parts.size() != 10) continue;
        facts[parts[0]] = Facts{parts[1], parts[2], parts[3], parts[4], parts[5],
                                parts[6], parts[7], parts[8], parts[9]};
    }
    return facts;
}

std::string Number(const XpTiffTagIFD* ifd, uint16_t tag) {
    unsigned long v = 0;
    if (XpImageIo::GetShortOrLongTag(ifd, tag, &v, false) != kXpImageOK) return "-";
    return std::to_string(v);
}

std::string Text(const XpTiffTagIFD* ifd, uint16_t tag) {
    // The Exif IFD may be absent, so a null pointer counts as a missing tag.
    if (!ifd || !ifd->Has(tag, false)) return "-";
    return Trim(ifd->GetAscii(tag, false));
}

// Builds our side of the comparison in the same form as ExiftoolFacts: plain numbers, trimmed
// texts and "-" for what is missing.
Facts OurFacts(const XpTiffTagManager& tags) {
    const XpTiffTagIFD* ifd0 = tags.GetIFD(0);
    const XpTiffTagIFD* exif = tags.GetExifIFD();
    Facts f;
    uint16_t orientation = 0;
    f.orientation = XpImageIo::GetShortTag(ifd0, 274, &orientation, false) == kXpImageOK
                        ? std::to_string(orientation)
                        : "-";
    f.model = Text(ifd0, 272);
    f.modifyDate = Text(ifd0, 306);
    f.dateTimeOriginal = Text(exif, 36867);
    f.exposure = "-";
    const XpTiffTagDataBase* exposure = exif ? exif->Find(33434, false) : nullptr;
    // The type is checked before the cast, since a file may store the tag with another type; such
    // a value stays "-".
    if (exposure && exposure->GetType() == kXpTiffTypeRational) {
        const XpTiffRational r = static_cast<const XpTiffTagDataRational*>(exposure)->GetValues()[0];
        // to_string keeps six decimals, so 1/3 becomes "0.333333". ExpectSameExposure allows for
        // that rounding. The test for a zero denominator avoids dividing by it.
        f.exposure = r.denominator ? std::to_string(double(r.numerator) / r.denominator) : "inf";
    }
    f.exifWidth = Number(exif, 40962);
    f.exifHeight = Number(exif, 40963);
    f.width = Number(ifd0, 256);
    f.height = Number(ifd0, 257);
    return f;
}

std::string First(const std::string& values) {
    // "4000 3000" gives "4000". Without a blank, find returns npos and substr keeps the whole
    // text.
    return values.substr(0, values.find(' '));
}

bool IsDamagedSample(const std::string& path) {
    // Damaged samples are known by their path alone, so a new one must lie in a folder named
    // invalid or carry the other name.
    return path.find("/invalid/") != std::string::npos ||
           path.find("corrupted.jpg") != std::string::npos;
}

void ExpectSameExposure(const std::string& ours, const std::string& theirs) {
    // A value missing on one side must be missing on the other; atof would turn "-" into 0 and
    // hide the difference.
    if (ours == "-" || theirs == "-") {
        EXPECT_EQ(ours, theirs);
        return;
    }
    const double a = std::atof(ours.c_str());
    const double b = std::atof(theirs.c_str());
    // The tolerance is absolute up to 1 and relative above it: 1e-6 for 1/125 s, 3e-5 for 30 s.
    EXPECT_NEAR(a, b, 1e-6 * std::max(1.0, std::fabs(b))) << ours << " vs " << theirs;
}

std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    const std::vector<std::string> extensions = {".jpg", ".jpeg", ".tif", ".tiff"};
    FindFiles(DataDir(), extensions, files);
    const std::string corpus = CorpusDir();
    // FindFiles adds to the list, so the corpus comes on top of the files in the data folder.
    if (!corpus.empty()) FindFiles(corpus, extensions, files);
    return files;
}

class TiffTagCorpusTest : public ::testing::Test {
protected:
    // to_string and atof follow the C locale settings; a decimal comma would upset the comparison
    // of exposures.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(TiffTagCorpusTest, TagsAgreeWithExiftoolAndWriteBackEqual) {
    const std::vector<std::string> files = SampleFiles();
    ASSERT_FALSE(files.empty());
    const bool oracle = ToolAvailable("exiftool");
    // Without exiftool the map stays empty. No file is then found in it, so the comparison is
    // skipped while the reading and writing checks still run.
    const std::map<std::string, Facts> theirs = oracle ? ExiftoolFacts(files) : std::map<std::string, Facts>();
    if (!oracle) std::printf("exiftool not installed: reading and writing only\n");
    int compared = 0;
    int readable = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
        ASSERT_TRUE(reader);
        // CPU time of this thread rather than wall time, so that a busy machine does not fail the
        // limit. Damaged files are held to it as well, since they are the likeliest to send a
        // reader round in circles.
        const double begin = tavrin::fixture::ThreadCpuSeconds();
        XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(XpStringT<char>(path.c_str()));
        EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 2.0);
        if (IsDamagedSample(path)) continue;  // any clean answer will do
        ++readable;

        const auto found = theirs.find(path);
        // A file that exiftool gave no line for counts as having EXIF, so with the tool present a
        // null tree fails for it below.
        const bool hasExif = found == theirs.end() || found->second.orientation != "-" ||
                             found->second.model != "-" || found->second.dateTimeOriginal != "-";
        if (!tags) {
            // Only a file without any EXIF block may come back without a structure.
            EXPECT_EQ(reader->GetLastStatus(), kXpImageErrMissing);
            EXPECT_FALSE(oracle && hasExif);
            continue;
        }
        EXPECT_EQ(reader->GetLastStatus(), kXpImageOK);
        EXPECT_EQ(tags->GetReadStatus(), kXpImageOK);
        // Later steps read IFD 0, so a tree without one ends the test here.
        ASSERT_NE(tags->GetIFD(0), nullptr);

        if (found != theirs.end()) {
            const Facts ours = OurFacts(*tags);
            const Facts& t = found->second;
            EXPECT_EQ(ours.orientation, t.orientation);
            EXPECT_EQ(ours.model, t.model);
            EXPECT_EQ(ours.modifyDate, t.modifyDate);
            EXPECT_EQ(ours.dateTimeOriginal, t.dateTimeOriginal);
            ExpectSameExposure(ours.exposure, t.exposure);
            // Sizes: the first value (exiftool lists them all).
            EXPECT_EQ(ours.exifWidth, First(t.exifWidth));
            EXPECT_EQ(ours.exifHeight, First(t.exifHeight));
            EXPECT_EQ(ours.width, First(t.width));
            EXPECT_EQ(ours.height, First(t.height));
            ++compared;
        }

        const std::string original = Describe(*tags);
        // Each byte order starts from its own clone of the tree as read, so the second pass does
        // not depend on the first. The trees are compared by their descriptions, taken before any
        // change of order.
        for (int order : {0, 1}) {
            std::unique_ptr<XpTiffTagManager> copy(tags->Clone());
            copy->SetByteOrder(order);
            bool ok = false;
            auto again = ReadTree(WriteTree(*copy), kXpTagReadModeStandard, 0, &ok);
            // Stops before the next line uses a tree that could not be read.
            ASSERT_TRUE(ok) << order;
            EXPECT_EQ(Describe(*again), original) << order;
        }
    }
    if (oracle) {
        // If the tool is there but none of its output could be matched to a file, the test would
        // otherwise pass without comparing anything.
        EXPECT_GT(compared, 0);
    }
    std::printf("%zu files, %d undamaged, %d compared with exiftool\n", files.size(), readable,
                compared);
}

// The tag numbers of IFD0, the Exif, GPS and interoperability IFDs and IFD1, as exiv2 lists
// them ("Group:0xtag"); maker-note groups are left out.
std::map<std::string, std::set<std::string>> Exiv2Tags(const std::vector<std::string>& files) {
    // Each output line is read as file, tag number and key. A line "a.jpg 0x010f Exif.Image.Make"
    // adds "Image:0x010f" to the set of a.jpg.
    std::string command = "exiv2 -q -Pkx";
    for (const std::string& f : files) command += " " + Quote(f);
    std::map<std::string, std::set<std::string>> tags;
    std::istringstream lines(RunCommand(command + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string file, tag, key;
        if (!(fields >> file >> tag >> key)) continue;
        for (const char* group : {"Image", "Photo", "GPSInfo", "Iop", "Thumbnail"}) {
            // rfind with position 0 tests for a prefix. The closing dot keeps a longer group name
            // that begins with "Image" from counting as Image.
            if (key.rfind(std::string("Exif.") + group + ".", 0) == 0) {
                tags[file].insert(std::string(group) + ":" + tag);
            }
        }
    }
    return tags;
}

void AddTags(const XpTiffTagIFD* ifd, const char* group, std::set<std::string>& out) {
    // Callers pass IFDs that a file may lack, such as GPS or IFD1; these add nothing.
    if (!ifd) return;
    for (size_t i = 0; i < ifd->GetCount(); ++i) {
        char tag[16];
        // Four lower-case hex digits, the form in which exiv2 prints the number; the two sets are
        // compared as text.
        std::snprintf(tag, sizeof tag, "0x%04x", ifd->GetAt(i)->GetTag());
        out.insert(std::string(group) + ":" + tag);
    }
}

TEST_F(TiffTagCorpusTest, TagNumbersAgreeWithExiv2) {
    if (!ToolAvailable("exiv2")) GTEST_SKIP() << "exiv2 not installed";
    std::vector<std::string> files;
    for (const std::string& f : SampleFiles()) {
        // exiv2 names a TIFF's further IFDs differently; JPEG files carry the common layout.
        if (!IsDamagedSample(f) && f.size() > 4 && strcasecmp(f.c_str() + f.size() - 4, ".jpg") == 0) {
            files.push_back(f);
        }
    }
    const auto theirs = Exiv2Tags(files);
    int compared = 0;
    for (const std::string& path : files) {
        const auto found = theirs.find(path);
        // A file that exiv2 lists no tags for is left out. The check on compared at the end makes
        // sure that not every file went this way.
        if (found == theirs.end()) continue;
        SCOPED_TRACE(path);
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
        XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(XpStringT<char>(path.c_str()));
        ASSERT_TRUE(tags);
        std::set<std::string> ours;
        AddTags(tags->GetIFD(0), "Image", ours);
        AddTags(tags->GetExifIFD(), "Photo", ours);
        AddTags(tags->GetGPSIFD(), "GPSInfo", ours);
        const XpTiffTagIFD* exif = tags->GetExifIFD();
        // The interoperability IFD hangs below a tag of the Exif IFD, so it is reached through
        // that tag. The type is checked before the cast, because the tag could hold a plain value.
        const XpTiffTagDataBase* interop = exif ? exif->Find(kXpTagInteropIFD, false) : nullptr;
        if (interop && interop->IsSubIfdList()) {
            AddTags(static_cast<const XpTiffTagDataIFD*>(interop)->GetIFD(0), "Iop", ours);
        }
        AddTags(tags->GetIFD(1), "Thumbnail", ours);
        // exiv2 finds nothing we miss. It hides padding (0xea1c) and does not list Exif
        // tags that a file keeps in IFD0 (exiftool does, and so do we).
        for (const std::string& tag : found->second) EXPECT_TRUE(ours.count(tag)) << tag;
        // The reverse direction: a tag that only we report must be one of the two known
        // differences. The second covers 0xa000 to 0xafff, and only in IFD0.
        for (const std::string& tag : ours) {
            if (found->second.count(tag)) continue;
            const bool padding = tag.find(":0xea1c") != std::string::npos;
            const bool exifInIfd0 = tag.rfind("Image:0xa", 0) == 0;
            EXPECT_TRUE(padding || exifInIfd0) << tag;
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// Every IFD of a TIFF file's chain lies where tiffdump finds it and holds the same tags.
TEST_F(TiffTagCorpusTest, TiffChainsAgreeWithTiffdump) {
    if (!ToolAvailable("tiffdump")) GTEST_SKIP() << "tiffdump not installed";
    std::vector<std::string> files;
    for (const std::string& f : SampleFiles()) {
        if (f.find(".tif") != std::string::npos) files.push_back(f);
    }
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        // One entry for each directory in the order tiffdump prints them: its file offset and its
        // tag numbers.
        std::vector<std::pair<uint64_t, std::set<unsigned>>> dirs;
        std::istringstream lines(RunCommand("tiffdump " + Quote(path) + " 2>/dev/null"));
        std::string line;
        while (std::getline(lines, line)) {
            unsigned long long offset = 0;
            int index = 0;
            // Both numbers must be read for the line to open a new directory; the tag lines after
            // it belong to that one.
            if (std::sscanf(line.c_str(), "Directory %d: offset %llu", &index, &offset) == 2) {
                dirs.push_back({offset, {}});
                continue;
            }
            // "Name (tag) TYPE (type) count<values>" (names may hold blanks), or
            // "tag (0xtag) TYPE ..." for tags without a name; long values continue on further
            // lines. Read from the right: count, (type), TYPE, (tag), name.
            const size_t lt = line.find('<');
            // Skips whatever comes before the first directory, for which dirs.back() would have no
            // element, and lines without a value list.
            if (dirs.empty() || lt == std::string::npos) continue;
            std::vector<std::string> words;
            std::istringstream head(line.substr(0, lt));
            for (std::string w; head >> w;) words.push_back(w);
            if (words.size() < 5) continue;
            // For "ImageWidth (256) SHORT (3) 1<640>" the five words before the '<' put "(256)"
            // fourth from the right. Counting from that end keeps working when the name is several
            // words long.
            const std::string& inParens = words[words.size() - 4];
            if (inParens.size() < 3 || inParens.front() != '(' || inParens.back() != ')') continue;
            const bool unnamed = inParens.compare(0, 3, "(0x") == 0;
            // An unnamed tag such as "700 (0x2bc) BYTE (1) 12<...>" has hex in the parentheses, so
            // its decimal number is taken from the first word. Both cases can then be parsed in
            // base 10.
            const std::string number = unnamed ? words[0] : inParens.substr(1, inParens.size() - 2);
            dirs.back().second.insert(static_cast<unsigned>(std::strtoul(number.c_str(), nullptr, 10)));
        }
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
        XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(XpStringT<char>(path.c_str()));
        ASSERT_TRUE(tags);
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(tags->GetIFDCount(), dirs.size());
        for (size_t i = 0; i < dirs.size(); ++i) {
            const XpTiffTagIFD* ifd = tags->GetIFD(i);
            EXPECT_EQ(ifd->GetPosition(), dirs[i].first);
            // Sets, so the order of the tags within a directory plays no part and a repeated tag
            // counts once on both sides.
            std::set<unsigned> ours;
            for (size_t k = 0; k < ifd->GetCount(); ++k) ours.insert(ifd->GetAt(k)->GetTag());
            EXPECT_EQ(ours, dirs[i].second);
        }
    }
}

}  // namespace
