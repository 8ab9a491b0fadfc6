// The quick property readers against exiftool: orientation, size, model, lens and both dates of
// every sample JPEG and TIFF (the copies in tests/data always, the whole corpus when present),
// and of files made here that carry what the samples lack (lens models, big-endian LONG sizes,
// an XMP segment before the EXIF one).

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <sstream>

#include "imageio/properties/XpImagePropertyReader.h"
#include "tests/imageio/XpImagePropertyFixtures.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

using namespace imageio_test;

// Lists the sample files, adds four written to a scratch directory, and asks one exiftool process
// for the facts of them all, kept in a map by path. Each file is then opened with a fresh
// XpImagePropertyReader and its answers, turned into text, are compared with the map's entry. Both
// sides write a missing value as "-", so absence is compared like any other value. The made files
// must exist before exiftool runs, and the scratch directory must outlive the loop.
struct Facts {
    std::string orientation, model, modifyDate, dateTimeOriginal, lens, width, height;
};

// Ten fields whose order ExiftoolFacts relies on by index; adding one means changing its count
// check too. The first field rebuilds the path as the map key, so it must come out exactly as the
// path was passed.
constexpr const char* kExiftoolFormat =
    "$Directory/$FileName|$IFD0:Orientation|$IFD0:Model|$IFD0:ModifyDate|$ExifIFD:DateTimeOriginal|"
    "$ExifIFD:LensModel|$File:ImageWidth|$File:ImageHeight|$IFD0:ImageWidth|$IFD0:ImageHeight";

// Keeps the first of several values separated by spaces, "640 320" giving "640"; without a space,
// find returns npos and the whole text stays.
std::string FirstValue(const std::string& values) { return values.substr(0, values.find(' ')); }

std::map<std::string, Facts> ExiftoolFacts(const std::vector<std::string>& files) {
    // With -n the orientation comes as a number such as 6 instead of words, and -f prints "-" for
    // a missing tag, which keeps the field count at ten.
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
        // A value that itself holds a '|' splits into more parts and drops its line; the file then
        // has no facts and the lookup in the test fails.
        if (parts.size() != 10) continue;
        // A JPEG's size is its frame's; a TIFF's that of IFD0.
        const bool frame = parts[6] != "-";
        // For long-mm.tif field 6 is "-", so the width is field 8, "70000"; for lens-ii.jpg field
        // 6 already holds "48".
        facts[parts[0]] = Facts{parts[1], parts[2], parts[3], parts[4], parts[5],
                                FirstValue(frame ? parts[6] : parts[8]),
                                FirstValue(frame ? parts[7] : parts[9])};
    }
    return facts;
}

std::string DateText(const XpDateTime& d) {
    if (!d.IsValid()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", d.GetYear(), d.GetMonth(),
                  d.GetDay(), d.GetHour(), d.GetMinute(), d.GetSecond());
    return text;
}

bool IsDamagedSample(const std::string& path) {
    return path.find("/invalid/") != std::string::npos ||
           path.find("corrupted.jpg") != std::string::npos;
}

// Files made here, each with a fact the samples do not have.
std::vector<std::string> MadeFiles(const std::string& dir) {
    using namespace property_fixture;
    std::vector<std::string> files;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(imageio_fixture::WriteFileBytes(path, bytes));
        files.push_back(path);
    };
    // One recipe is changed step by step, so each file inherits what the earlier ones set:
    // long-mm.tif is still big-endian with orientation 7.
    CameraRecipe r;
    r.lensModel = "Made 35mm F1.8";
    add("lens-ii.jpg", CameraJpeg(48, 32, {{0xE1, ExifSegment(BuildCameraTiff(r))}}));
    r.bigEndian = true;
    r.orientation = 7;
    add("lens-mm.jpg", CameraJpeg(32, 48, {{0xE0, {'J', 'F', 'I', 'F', 0}},
                                           {0xE1, XmpSegment()},
                                           {0xE1, ExifSegment(BuildCameraTiff(r))}}));
    // Above 65535, so only a LONG entry can hold it.
    r.width = 70000;
    r.height = 12;
    r.longSize = true;
    // Three bytes with the NUL, few enough to sit in the entry's own four-byte value field.
    r.model = "D7";
    add("long-mm.tif", BuildCameraTiff(r));
    r.bigEndian = false;
    r.orientation = 5;
    // No lens entry and, with the empty date, no DateTimeOriginal: both must read as "-".
    r.lensModel = std::nullopt;
    r.dateTaken = "";
    add("long-ii.tiff", BuildCameraTiff(r));
    return files;
}

TEST(PropertyReaderCorpus, FactsAgreeWithExiftool) {
    std::setlocale(LC_ALL, "C");
    if (!ToolAvailable("exiftool")) GTEST_SKIP() << "exiftool not installed";
    ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    std::vector<std::string> files;
    const std::vector<std::string> extensions = {".jpg", ".jpeg", ".tif", ".tiff"};
    FindFiles(DataDir(), extensions, files);
    const std::string corpus = CorpusDir();
    if (!corpus.empty()) FindFiles(corpus, extensions, files);
    for (const std::string& f : MadeFiles(scratch.Path())) files.push_back(f);
    const std::map<std::string, Facts> theirs = ExiftoolFacts(files);

    int compared = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        XpImagePropertyReader reader;
        // Times the opening alone, in processor time, and for damaged samples as well.
        const double begin = tavrin::fixture::ThreadCpuSeconds();
        const bool opened = reader.Open(path.c_str());
        EXPECT_LT(tavrin::fixture::ThreadCpuSeconds() - begin, 1.0);
        if (IsDamagedSample(path)) continue;  // any clean answer will do
        const auto found = theirs.find(path);
        // Ends the whole test at the first undamaged file exiftool gave no usable line for.
        ASSERT_NE(found, theirs.end());
        const Facts& t = found->second;

        EXPECT_TRUE(opened);
        const int orientation = reader.GetOrientation();
        // 0x7FFFFFFF is the reader's answer when there is no orientation entry.
        EXPECT_EQ(orientation == 0x7FFFFFFF ? "-" : std::to_string(orientation), t.orientation);
        // The stored size, not turned for display: lens-mm.jpg, with orientation 7, must stay 32 x
        // 48.
        const XpSizeTemplate<long> size = reader.GetSize(false);
        EXPECT_EQ(std::to_string(size.cx), t.width);
        EXPECT_EQ(std::to_string(size.cy), t.height);
        // Models of 30 bytes and more (with their NUL) are no camera model here.
        const std::string model = Trim(reader.GetModelName().GetBuffer());
        if (model.empty()) {
            EXPECT_TRUE(t.model == "-" || t.model.size() >= 30) << t.model;
        } else {
            EXPECT_EQ(model, t.model);
        }
        const std::string lens = Trim(reader.GetLensName().GetBuffer());
        EXPECT_EQ(lens.empty() ? "-" : lens, t.lens);
        EXPECT_EQ(DateText(reader.GetDateTime()), t.modifyDate);
        EXPECT_EQ(DateText(reader.GetDateTimeOriginal()), t.dateTimeOriginal);
        ++compared;
    }
    EXPECT_GE(compared, 6 + 4);  // the copies in tests/data and the made files at least
    std::printf("%zu files, %d compared with exiftool\n", files.size(), compared);
}

}  // namespace
