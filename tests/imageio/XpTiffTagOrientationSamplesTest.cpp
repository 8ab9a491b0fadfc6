// In-place edits on copies of real camera files with every orientation: the file changes only
// in the bytes of the edit, and exiftool and jpegexiforient read the new value.

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <set>
#include <sstream>

#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "tests/imageio/XpTiffTagTestFiles.h"
#include "tests/support/ExifFixture.h"

namespace {

using namespace imageio_test;
using imageio_fixture::ReadFileBytes;
using imageio_fixture::WriteFileBytes;

// The orientation after turning a picture anticlockwise by quarter turns: plain pictures cycle
// 1, 8, 3, 6, mirrored ones 2, 5, 4, 7.
int Turned(int stored, int turns) {
    // The row index stands for quarter turns already made, so turning adds to it modulo 4. Stored
    // 6 sits at index 3; two turns give (3 + 2) % 4 = 1, which is 8. Stored 5 sits at index 1;
    // three turns give index 0, which is 2. The count must not be negative, or the index would
    // fall before the array.
    const int plain[4] = {1, 8, 3, 6};
    const int mirrored[4] = {2, 5, 4, 7};
    for (int r = 0; r < 4; ++r) {
        if (plain[r] == stored) return plain[(r + turns) % 4];
        if (mirrored[r] == stored) return mirrored[(r + turns) % 4];
    }
    // A stored value outside 1 to 8 counts as orientation 1, so one turn of it is expected to give
    // 8.
    return plain[turns % 4];
}

// Sample paths for the turning test. The corpus comes first, and the small data folder is read
// only when the corpus gave no JPEG at all. That choice is made before the name filter runs.
std::vector<std::string> OrientationSamples() {
    std::vector<std::string> files;
    const std::string corpus = CorpusDir();
    if (!corpus.empty()) FindFiles(corpus + "/jpg/orientation", {".jpg"}, files);
    if (files.empty()) FindFiles(DataDir(), {".jpg"}, files);
    // Keeps paths that contain "scape_" or "portrait_", so landscape_6.jpg stays. The search
    // covers the whole path, directories included.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) { return f.find("scape_") == std::string::npos &&
                                                                 f.find("portrait_") == std::string::npos; }),
                files.end());
    return files;
}

// Byte positions of the orientation values (IFD0 and IFD1) and of DateTime's text.
std::set<size_t> EditableBytes(const std::string& path) {
    // Walks the raw directory entries itself instead of asking the tag classes for positions,
    // which makes it an independent measure of where an edit may land. The result is empty when
    // the file has no tags.
    std::set<size_t> at;
    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
    XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(XpStringT<char>(path.c_str()));
    if (!tags) return at;
    const std::vector<uint8_t> b = ReadFileBytes(path);
    const bool big = tags->IsBigEndian();
    // Reads an n-byte number at file position p in the byte order of the tags. The bytes 01 12
    // read big-endian, or 12 01 little-endian, both give 0x0112 = 274.
    auto get = [&](size_t p, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = big ? (v << 8) | b[p + i] : v | (uint32_t{b[p + i]} << (8 * i));
        return v;
    };
    // Stops after two directories, and earlier when the file has no IFD1.
    for (size_t k = 0; k < 2 && k < tags->GetIFDCount(); ++k) {
        const size_t ifd = tags->GetIFD(k)->GetPosition();
        const uint32_t n = get(ifd, 2);
        for (uint32_t i = 0; i < n; ++i) {
            // A directory is a 2-byte entry count followed by 12-byte entries: tag, type, count,
            // then the value at offset 8. With the directory at 38, entry 1 starts at 38 + 2 + 12
            // = 52 and its value at 60.
            const size_t e = ifd + 2 + 12 * i;
            // A SHORT fills the first two of the four value bytes. Both are listed because the
            // byte that differs between orientations is the second one in big-endian files and the
            // first in little-endian ones.
            if (get(e, 2) == 274) at.insert({e + 8, e + 9});
        }
    }
    return at;
}

// The locale belongs to the whole process, so it is set again before each test rather than taken
// from whatever ran earlier.
class OrientationSamplesTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// Each copy is checked three ways: byte by byte against the original, by reading the tag back
// through the library, and by the outside tools when they are installed. Without the tools the
// first two checks still run.
TEST_F(OrientationSamplesTest, TurningChangesOnlyTheOrientationAndTheOraclesAgree) {
    const std::vector<std::string> samples = OrientationSamples();
    ASSERT_GE(samples.size(), 3u);
    const bool exiftool = ToolAvailable("exiftool");
    const bool jpegexiforient = ToolAvailable("jpegexiforient");
    ScratchDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    // Every sample turned by one, two and three quarter turns, each into a copy of its own;
    // the oracles then read all copies in one run.
    std::map<std::string, int> expectedByCopy;
    std::vector<std::string> forJpegexiforient;
    for (size_t n = 0; n < samples.size(); ++n) {
        const std::string& sample = samples[n];
        const std::vector<uint8_t> original = ReadFileBytes(sample);
        ASSERT_FALSE(original.empty());
        // The library works on files in the scratch folder, so the samples themselves are only
        // read. The probe is overwritten for each sample.
        const std::string probe = scratch.Path() + "/probe.jpg";
        ASSERT_TRUE(WriteFileBytes(probe, original));
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(probe.c_str());
        XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(XpStringT<char>(probe.c_str()));
        ASSERT_TRUE(tags) << sample;
        const int stored = tags->GetIFD(0)->GetShort(274, false);
        // Positions taken from the probe hold for the copies as well, since all of them start from
        // the same bytes.
        const std::set<size_t> editable = EditableBytes(probe);
        ASSERT_FALSE(editable.empty());
        // Asked before any edit: a sample in which the tool finds no orientation prints nothing
        // and is left out of its check, so that is not mistaken for a failed edit.
        const bool readableByJpegexiforient =
            jpegexiforient && !Trim(RunCommand("jpegexiforient " + Quote(probe))).empty();
        // These samples carry no DateTime, so the rotation's date stamp finds nothing to change.
        ASSERT_FALSE(tags->GetIFD(0)->Has(306, false));

        // A fourth turn would lead back to the stored value, so one to three cover every change.
        for (int turns = 1; turns <= 3; ++turns) {
            SCOPED_TRACE(testing::Message() << sample << " turned " << turns);
            const std::string copy =
                scratch.Path() + "/s" + std::to_string(n) + "t" + std::to_string(turns) + ".jpg";
            ASSERT_TRUE(WriteFileBytes(copy, original));
            // The reader was created for the probe but is handed the copy's path; the file named
            // in the call is the one edited.
            ASSERT_EQ(reader->RotateOrientation(XpStringT<char>(copy.c_str()), turns), kXpImageOK);
            const std::vector<uint8_t> after = ReadFileBytes(copy);
            // Equal sizes are required first, because the loop below uses one index for both
            // buffers.
            ASSERT_EQ(after.size(), original.size());
            for (size_t i = 0; i < after.size(); ++i) {
                if (after[i] != original[i]) {
                    // A listed byte may change but need not. Whether the new value is right is
                    // checked further down, by reading it back.
                    EXPECT_TRUE(editable.count(i)) << "byte " << i;
                }
            }
            const int expected = Turned(stored, turns);
            XpSharedPtr<XpTiffTagManager> again = reader->GetTagManager(XpStringT<char>(copy.c_str()));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->GetIFD(0)->GetShort(274, false), expected);
            // Sample number and turn count make each name unique, so no entry replaces another and
            // the final count of three per sample holds.
            expectedByCopy[copy] = expected;
            if (readableByJpegexiforient) forJpegexiforient.push_back(copy);
        }
    }

    if (exiftool) {
        // With -n orientations come as numbers, and with -f a missing tag prints "-" instead of
        // dropping the line. The single quotes keep the shell from expanding $Directory and the
        // other names.
        std::string command = "exiftool -q -q -n -f -p '$Directory/$FileName|$IFD0:Orientation'";
        for (const auto& entry : expectedByCopy) command += " " + Quote(entry.first);
        std::istringstream lines(RunCommand(command));
        std::string line;
        size_t seen = 0;
        while (std::getline(lines, line)) {
            // A line looks like "/tmp/x/s0t1.jpg|8": the path before the bar is the key into the
            // expected values.
            const size_t bar = line.find('|');
            const auto found = expectedByCopy.find(line.substr(0, bar));
            ASSERT_NE(found, expectedByCopy.end()) << line;
            EXPECT_EQ(Trim(line.substr(bar + 1)), std::to_string(found->second)) << line;
            ++seen;
        }
        // A copy the tool skipped prints no line and would pass unnoticed in the loop, so the
        // lines are counted.
        EXPECT_EQ(seen, expectedByCopy.size());
    }
    for (const std::string& copy : forJpegexiforient) {
        EXPECT_EQ(Trim(RunCommand("jpegexiforient " + Quote(copy))),
                  std::to_string(expectedByCopy[copy]))
            << copy;
    }
    EXPECT_EQ(expectedByCopy.size(), 3 * samples.size());
}

// All four calls work on the same copy, and one comparison at the end covers them together.
TEST_F(OrientationSamplesTest, EditsWhoseTagIsMissingLeaveTheFileIdentical) {
    ScratchDir scratch;
    const std::string copy = scratch.Path() + "/landscape.jpg";
    const std::vector<uint8_t> original = ReadFileBytes(DataDir() + "/landscape_6.jpg");
    ASSERT_TRUE(WriteFileBytes(copy, original));
    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(copy.c_str());
    XpDateTime date;
    ASSERT_TRUE(date.ParseDateTime("2024:05:06 07:08:09", "%d:%d:%d %d:%d:%d"));
    const XpStringT<char> path(copy.c_str());
    // No DateTime, no DateTimeOriginal, no maker note in this file.
    EXPECT_EQ(reader->SetDateTime(path, date, true), kXpImageErrMissing);
    EXPECT_EQ(reader->SetDateTimeOriginal(path, date), kXpImageErrMissing);
    EXPECT_EQ(reader->SetRating(path, 4), kXpImageErrMissing);
    // The value -1 is a marker: it must still be there after the failed call, so an error leaves
    // the caller's variable alone.
    int rating = -1;
    EXPECT_EQ(reader->GetRating(path, &rating), kXpImageErrMissing);
    EXPECT_EQ(rating, -1);
    EXPECT_EQ(ReadFileBytes(copy), original);
}

}  // namespace
