// Information texts of real camera files compared with exiftool: the copies in
// tests/data always, the whole sample corpus when it is present. Every panel
// has the always-shown lines in their order; F-number, exposure time, ISO,
// flash, date taken and GPS position agree with what exiftool reads.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/io/XpImageIo.h"
#include "imageio/strings/XpTiffTagStringsFacade.h"
#include "tests/imageio/XpTiffTagTestFiles.h"

namespace {

using namespace imageio_test;

// Fourteen columns parted by bars. The test addresses them by number, so a new column belongs at
// the end, together with the count in ExiftoolFacts: 0 path, 1 to 5 exposure facts and date, 6 to
// 9 GPS, 10 and 11 size, 12 file type, 13 orientation.
constexpr const char* kFormat =
    "$Directory/$FileName|$ExifIFD:FNumber|$ExifIFD:ExposureTime|$ExifIFD:ISO|$ExifIFD:Flash|"
    "$ExifIFD:DateTimeOriginal|$GPS:GPSLatitudeRef|$GPS:GPSLatitude|$GPS:GPSLongitudeRef|"
    "$GPS:GPSLongitude|$IFD0:ImageWidth|$IFD0:ImageHeight|$File:FileType|$IFD0:Orientation";

// Runs exiftool once over all files and returns the columns of each file under its path. The key
// matches only if exiftool prints directory and name just as they were passed in.
std::map<std::string, std::vector<std::string>> ExiftoolFacts(const std::vector<std::string>& files)
{
    // With -f a missing tag prints "-", which keeps the column count constant and is what the test
    // looks for before each comparison. With -n values come as plain numbers, and -m lets minor
    // errors pass.
    std::string command = "exiftool -q -q -m -f -n -p ";
    // Quoted because the shell would otherwise expand the $ names and take the bars as pipes.
    command += Quote(kFormat);
    for (const std::string& f : files) command.append(" ").append(Quote(f));
    std::map<std::string, std::vector<std::string>> facts;
    std::istringstream lines(RunCommand(command + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '|')) parts.push_back(Trim(part));
        // A line with another number of columns is dropped. Its file then has no facts, and the
        // test fails at the lookup for that path.
        if (parts.size() == 14) facts[parts[0]] = parts;
    }
    return facts;
}

// Degrees from "N 35° 39′ 29.1″" (reference letter, then three numbers).
bool ParseDegrees(const std::string& text, std::string* reference, double* degrees)
{
    // Seven characters and the closing NUL, matching the %7s below.
    char ref[8] = {};
    double d = 0, m = 0, s = 0;
    // The degree, minute and second signs are multi-byte UTF-8. Each of their bytes becomes a
    // space, which sscanf skips, leaving "N", 35, 39 and 29.1. The result is 35 + 39/60 +
    // 29.1/3600, about 35.6581.
    const std::string plain = [&] {
        std::string out;
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // pass as ASCII.
        for (char c : text) out += (static_cast<unsigned char>(c) < 0x80) ? c : ' ';
        return out;
    }();
    // Both outputs stay untouched when fewer than four fields are read.
    if (std::sscanf(plain.c_str(), "%7s %lf %lf %lf", ref, &d, &m, &s) != 4) return false;
    *reference = ref;
    *degrees = d + m / 60.0 + s / 3600.0;
    return true;
}

TEST(TagStringsCorpus, PanelsAgreeWithExiftool)
{
    // The "C" locale gives a decimal point to stod, sscanf and snprintf alike; with a decimal
    // comma "5.6" would be read as 5.
    std::setlocale(LC_ALL, "C");
    // exiftool is required here, unlike in the orientation test, since there is nothing else to
    // compare with.
    ASSERT_TRUE(ToolAvailable("exiftool"));
    XpStringsManager table;
    ASSERT_EQ(table.Load((std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml").c_str()), 0);
    XpStringsManagerList strings;
    strings.Add(&table);
    // Left empty, so no lens names are available to the facade.
    XpStringsManager lenses;
    auto text = [&](const char* key) { return std::string(strings.GetString(key).GetBuffer()); };

    std::vector<std::string> files;
    FindFiles(DataDir(), {".jpg", ".tiff", ".tif"}, files);
    const std::string corpus = CorpusDir();
    if (!corpus.empty()) {
        // Every camera file; the damaged ones have a test of their own.
        std::vector<std::string> all;
        FindFiles(corpus + "/jpg", {".jpg"}, all);
        FindFiles(corpus + "/tiff", {".tif", ".tiff"}, all);
        for (const std::string& path : all)
            if (path.find("/invalid/") == std::string::npos && path.find("corrupted") == std::string::npos)
                files.push_back(path);
    }
    const auto facts = ExiftoolFacts(files);
    // Keys in the order of the panel, which is not numeric: 37 follows 8, and 52 follows 13.
    const char* always[] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "64", "65", "7",  "8",  "37",
                            "9",  "10", "11", "12", "13", "52", "14", "15", "16", "17", "35", "19",
                            "20", "21", "22", "23", "24", "25", "48", "47", "34", "39", "38"};
    int gpsFiles = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto found = facts.find(path);
        ASSERT_NE(found, facts.end());
        const std::vector<std::string>& f = found->second;
        XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
        ASSERT_TRUE(reader);
        const XpSharedPtr<XpTiffTagManager> tags = reader->GetTagManager(path.c_str());
        XpTiffTagStringsFacade facade(path.c_str(), &tags, &strings, &lenses, 0);
        XpTiffTagStringsFacade::PanelList list;
        facade.GetPanelList(&list);
        // The same panel kept twice: the vector holds the order, the map gives a value by its
        // label.
        std::map<std::string, std::string> lines;
        std::vector<std::string> labels;
        for (const auto& line : list) {
            labels.push_back(line.label.GetBuffer());
            lines[line.label.GetBuffer()] = line.value.GetBuffer();
        }
        // The always-shown lines, in their order.
        size_t at = 0;
        // The position only moves forward, so the labels must appear in this order, while
        // conditional lines between them are passed over.
        for (const char* n : always) {
            const std::string label = text((std::string("InformationPanel/") + n).c_str());
            while (at < labels.size() && labels[at] != label) ++at;
            ASSERT_LT(at, labels.size()) << "line " << n;
        }
        // A label that is not in the panel gives an empty text, which then fails the comparison.
        auto value = [&](const char* key) { return lines[text(key)]; };

        if (f[1] != "-") {
            char expected[32];
            std::snprintf(expected, sizeof expected, "F%.1f", std::stod(f[1]));
            EXPECT_EQ(value("InformationPanel/12"), expected);
        }
        if (f[2] != "-") {
            const std::string shown = value("InformationPanel/11");
            // The denominator starts at 1 so that a whole number of seconds works too: "1/250"
            // gives 0.004, and "2" gives 2 / 1.
            double n = 0, d = 1;
            if (std::sscanf(shown.c_str(), "%lf/%lf", &n, &d) < 1) {
                ADD_FAILURE() << shown;
            }
            // Two percent leaves room for a rounded fraction: for 0.004 the shown time may lie
            // between 0.00392 and 0.00408.
            EXPECT_NEAR(n / d, std::stod(f[2]), std::stod(f[2]) * 0.02) << shown;
        }
        if (f[3] != "-") {
            EXPECT_EQ(value("InformationPanel/16"), f[3]);
        }
        if (f[4] != "-") {
            // One number carries three lines: bit 0 whether the flash fired, bits 3 and 4 the
            // mode, bit 6 red-eye reduction. For 25 these are 1, 3 and 0.
            const int flash = std::stoi(f[4]);
            EXPECT_EQ(value("InformationPanel/19"),
                      text((flash & 1) ? "InformationPanel/Flash/Used" : "InformationPanel/Flash/NotUsed"));
            EXPECT_EQ(value("InformationPanel/20"),
                      std::string(strings.GetValueString("InformationPanel/Flash",
                                                         std::to_string((flash >> 3) & 3).c_str())
                                      .GetBuffer()));
            EXPECT_EQ(value("InformationPanel/21"),
                      text((flash & 0x40) ? "InformationPanel/Flash/On" : "InformationPanel/Flash/Off"));
        }
        if (f[5] != "-") {
            std::string shown = value("InformationPanel/2");
            // The panel puts two spaces between date and time and exiftool one, so one is removed
            // before comparing.
            const size_t gap = shown.find("  ");
            if (gap != std::string::npos) shown.erase(gap, 1);
            EXPECT_EQ(shown, f[5]);
        }
        if (f[12] == "TIFF") {
            // The size as shown: exchanged for orientations 5 to 8.
            const bool turned = f[13] == "5" || f[13] == "6" || f[13] == "7" || f[13] == "8";
            EXPECT_EQ(value("InformationPanel/4"), turned ? f[11] : f[10]);
            EXPECT_EQ(value("InformationPanel/5"), turned ? f[10] : f[11]);
        }
        if (f[7] != "-" && f[6] != "-") {
            ++gpsFiles;
            // Each number is the column of the reference letter; the angle is in the column after
            // it.
            const std::pair<const char*, int> axes[] = {{"GPSTag/2", 6}, {"GPSTag/4", 8}};
            for (const auto& [key, column] : axes) {
                std::string reference;
                double degrees = 0;
                ASSERT_TRUE(ParseDegrees(value(key), &reference, &degrees)) << value(key);
                EXPECT_EQ(reference, f[column]);
                // The panel gives direction by letter alone, so the sign is taken off exiftool's
                // number. Half a second of arc, about 0.00014 degrees, covers the rounding of the
                // shown seconds.
                EXPECT_NEAR(degrees, std::fabs(std::stod(f[column + 1])), 0.5 / 3600.0);
            }
        }
    }
    // Without a single file that has a position the GPS comparison would never have run.
    EXPECT_GE(gpsFiles, 1);
}

}  // namespace
