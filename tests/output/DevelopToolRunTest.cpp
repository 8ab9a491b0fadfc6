// The develop tool run as a person runs it: through PATH, on files whose stored version crops,
// with crops it cannot develop soundly, and saving JPEG or TIFF from raw, JPEG and TIFF inputs.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tests/output/KpxOutputTestSupport.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffPictureWriter.h"

namespace kpxtest {
namespace {

const std::string kToolFolder = std::string(TAVRIN_BINARY_DIR) + "/bench";

struct ToolRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the command line with the tool's folder first on PATH.
ToolRun RunDevelopTool(const std::string& arguments) {
    const char* path = std::getenv("PATH");
    const std::string command = "PATH='" + kToolFolder + "':" + (path != nullptr ? path : "/usr/bin:/bin") +
                                " tool_develop " + arguments + " 2>&1";
    ToolRun run;
    run.output = kpxtest::RunTool(command, &run.status);
    run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return run;
}

struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;  // 16-bit big-endian RGB
};

Ppm ReadPpm(const std::string& path) {
    Ppm ppm;
    const std::vector<uint8_t> bytes = ReadAll(path);
    int maxValue = 0, consumed = 0;
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &ppm.width, &ppm.height, &maxValue, &consumed) == 3)
        ppm.samples.assign(bytes.begin() + consumed + 1, bytes.end());
    return ppm;
}

// The share of 16-bit samples that are not black.
double LitShare(const Ppm& ppm) {
    if (ppm.samples.size() < 2) return 0.0;
    size_t lit = 0;
    for (size_t i = 0; i + 1 < ppm.samples.size(); i += 2) lit += (ppm.samples[i] | ppm.samples[i + 1]) != 0;
    return static_cast<double>(lit) / static_cast<double>(ppm.samples.size() / 2);
}

class DevelopToolRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((kToolFolder + "/tool_develop").c_str(), X_OK) != 0)
            GTEST_SKIP() << "tool_develop is not built";
    }
    // A 160 x 120 reference KPX whose one stored version crops to the rectangle.
    std::string CroppedKpx(const std::string& name, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        fixture::KpxFixtureRecipe recipe = fixture::ReferenceKpxRecipe(160, 120);
        recipe.versions.resize(1);
        recipe.versions[0].cropEnable = 1;
        const uint32_t crop[4] = {left, top, right, bottom};
        std::copy(crop, crop + 4, recipe.versions[0].cropRect);
        const std::string path = dir_.File(name);
        std::string why;
        EXPECT_TRUE(fixture::WriteKpxFixture(recipe, path, &why)) << why;
        return path;
    }
    TempDir dir_;
};

// Started through PATH, the tool finds the build's camera data table by itself.
TEST_F(DevelopToolRunTest, StartedThroughPathItFindsItsTable) {
    const ToolRun run = RunDevelopTool("--size 64x48 --out -");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("not loaded"), std::string::npos) << run.output;
}

// --set CropEnable=0 develops the whole picture, whatever crop the stored version holds.
TEST_F(DevelopToolRunTest, SwitchingTheStoredCropOffDevelopsTheWholePicture) {
    const std::string input = CroppedKpx("cropped.KPX", 20, 10, 60, 50);
    const std::string ppm = dir_.File("whole.ppm");
    const ToolRun run = RunDevelopTool("--quality 4 --set CropEnable=0 --out '" + ppm + "' '" + input + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const Ppm whole = ReadPpm(ppm);
    EXPECT_EQ(whole.width, 160);
    EXPECT_EQ(whole.height, 120);
    EXPECT_GT(LitShare(whole), 0.9);

    // With the crop kept, the crop's size.
    const std::string cropped = dir_.File("crop.ppm");
    ASSERT_EQ(RunDevelopTool("--quality 4 --out '" + cropped + "' '" + input + "'").status, 0);
    const Ppm part = ReadPpm(cropped);
    EXPECT_EQ(part.width, 40);
    EXPECT_EQ(part.height, 40);
    EXPECT_GT(LitShare(part), 0.9);
}

// A crop partly outside the picture, or one too small for the quality, is refused with a reason
// rather than developed into black padding or nothing.
TEST_F(DevelopToolRunTest, CropsItCannotDevelopSoundlyAreRefused) {
    struct Case {
        const char* name;
        uint32_t crop[4];
        const char* quality;
        const char* reason;
    } cases[] = {
        {"outside.KPX", {100, 60, 200, 100}, "4", "does not lie inside"},
        {"tiny.KPX", {11, 11, 12, 12}, "3", "has no pixel at quality 3"},
    };
    for (const Case& c : cases) {
        const std::string input = CroppedKpx(c.name, c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
        const std::string ppm = dir_.File(std::string(c.name) + ".ppm");
        const ToolRun run = RunDevelopTool(std::string("--quality ") + c.quality + " --out '" + ppm + "' '" + input + "'");
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.name << ": " << run.output;
        EXPECT_NE(access(ppm.c_str(), F_OK), 0) << c.name;
    }
}

// --save writes the whole developed picture, from a generated KPX and from JPEG and TIFF inputs.
TEST_F(DevelopToolRunTest, SaveWritesTheWholePictureFromEveryInputKind) {
    if (!HaveTool("djpeg") || !HaveTool("tiffinfo")) GTEST_SKIP() << "djpeg or tiffinfo is not installed";
    fixture::JpegFixtureRecipe jpegRecipe;
    jpegRecipe.width = 120;
    jpegRecipe.height = 80;
    const std::string jpegInput = dir_.File("in.jpg");
    ASSERT_TRUE(WriteAll(jpegInput, fixture::EncodeJpeg(jpegRecipe)));
    fixture::TiffPictureRecipe tiffRecipe;
    tiffRecipe.width = 120;
    tiffRecipe.height = 80;
    const std::string tiffInput = dir_.File("in.tif");
    ASSERT_TRUE(WriteAll(tiffInput, fixture::MakeTiffPicture(tiffRecipe)));

    struct Case {
        std::string arguments;
        const char* saved;
    } cases[] = {
        {"--size 120x80", "generated.jpg"},
        {"'" + jpegInput + "'", "from-jpeg.jpg"},
        {"'" + tiffInput + "'", "from-tiff.tif"},
    };
    for (const Case& c : cases) {
        const std::string saved = dir_.File(c.saved);
        const ToolRun run = RunDevelopTool(c.arguments + " --out - --save '" + saved + "'");
        ASSERT_EQ(run.status, 0) << c.saved << ": " << run.output;
        int width = 0, height = 0;
        if (saved.substr(saved.size() - 3) == "jpg") {
            std::tie(width, height) = DjpegSize(saved);
        } else {
            const std::string info = kpxtest::RunTool("tiffinfo '" + saved + "' 2>/dev/null");
            const size_t at = info.find("Image Width: ");
            if (at != std::string::npos) std::sscanf(info.c_str() + at, "Image Width: %d Image Length: %d", &width, &height);
        }
        EXPECT_EQ(width, 120) << c.saved;
        EXPECT_EQ(height, 80) << c.saved;
    }
}

}  // namespace
}  // namespace kpxtest
