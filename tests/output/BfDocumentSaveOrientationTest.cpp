// A JPEG of any of the eight EXIF orientations, opened and saved as JPEG and
// TIFF: the copies look like the original in another viewer (ImageMagick
// turning them upright as their orientation tags say).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/writer/BfDocumentWriter.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "tests/document/DocumentManagerTestSupport.h"

namespace {

using namespace tavrin::fixture;

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The picture as ImageMagick shows it upright: its size ("W x H") and the
// colours of its quarters; empty when it cannot be read.
std::string ShownUpright(const std::string& path)
{
    const std::string ppm = Shell("convert '" + path + "[0]' -auto-orient -depth 8 ppm:-");
    // "P6", width, height and largest value, with comments between them
    // (a TIFF's description becomes one), then one blank before the pixels.
    size_t at = 0;
    const auto token = [&ppm, &at]() {
        while (at < ppm.size() && (std::isspace(uint8_t(ppm[at])) || ppm[at] == '#'))
            at = ppm[at] == '#' ? ppm.find('\n', at) : at + 1;
        const size_t start = at;
        while (at < ppm.size() && !std::isspace(uint8_t(ppm[at]))) ++at;
        return ppm.substr(start, at - start);
    };
    if (token() != "P6") return "";
    const int width = std::atoi(token().c_str());
    const int height = std::atoi(token().c_str());
    if (token() != "255") return "";
    const size_t start = at + 1;
    if (width <= 0 || height <= 0 || ppm.size() < start + size_t(width) * size_t(height) * 3) return "";
    const auto* pixels = reinterpret_cast<const uint8_t*>(ppm.data() + start);
    return std::to_string(width) + " x " + std::to_string(height) + " " +
           Quarters(pixels, width, height, size_t(width) * 3, 3);
}

class DocumentSaveOrientationTest : public DocumentManagerTest {
protected:
    void SetUp() override
    {
        DocumentManagerTest::SetUp();
        if (Shell("convert -version").find("ImageMagick") == std::string::npos)
            GTEST_SKIP() << "ImageMagick is needed to show the files upright";
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", true);
        BfInstallDocumentWriters();
    }
    void TearDown() override
    {
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

    static int32_t Save(const XpSharedPtr<BfDocument>& document, int32_t type, const std::string& target)
    {
        BfDocumentWriter writer(type, false, 1, 95, 8, nullptr, 0.0, false);
        auto* impl = dynamic_cast<BfDocumentWriterImpl*>(writer.GetImplementation().get());
        if (!impl) return -1;
        const int32_t started = writer.Write(document, XpStringT<char>(target.c_str()));
        return started != 0 ? started : impl->WaitFinished();
    }
};

TEST_F(DocumentSaveOrientationTest, CopiesOfEveryOrientationLookLikeTheOriginal)
{
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string name = "o" + std::to_string(orientation);
        JpegRecipe recipe;
        recipe.orientation = orientation;
        recipe.width = 64;
        recipe.height = 32;
        recipe.pixels = QuarterPixels(recipe.width, recipe.height);
        const std::string source = Jpeg(name + ".jpg", recipe);
        const std::string shown = (orientation >= 5 ? "32 x 64 " : "64 x 32 ") + UprightQuarters(orientation);
        ASSERT_EQ(ShownUpright(source), shown) << "the fixture as another viewer shows it";

        XpSharedPtr<BfDocument> document = Open(source);
        ASSERT_TRUE(document);
        const std::string jpeg = folder.File(name + "-copy.jpg");
        const std::string tiff = folder.File(name + "-copy.tif");
        ASSERT_EQ(Save(document, kBfDocumentWriterJpeg, jpeg), 0);
        ASSERT_EQ(Save(document, kBfDocumentWriterTiff, tiff), 0);
        EXPECT_EQ(ShownUpright(jpeg), shown);
        EXPECT_EQ(ShownUpright(tiff), shown);
    }
}

}  // namespace
