/*
 * Checks two pixmap makers: one loads a PNG by name from a resource folder, the other copies a raw
 * pixel buffer. The fixture points TAVRIN_RESOURCES at a fresh temporary folder, the tests write
 * small pictures there, and the loader must hand back their pixels as RGBA bytes or null. The
 * variable belongs to the whole process, so the fixture puts its earlier state back after each
 * test. The raw-buffer test needs no folder and runs without the fixture.
 */
#include "imageio/pixmap/XpPlatformImage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A private resource folder for the test, named by TAVRIN_RESOURCES.
class NamedImageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tavrin-pngXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const char* old = std::getenv("TAVRIN_RESOURCES");
        hadOld = old != nullptr;
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // hadOld keeps an unset variable apart from an empty one.
        if (hadOld)
            oldValue = old;
        setenv("TAVRIN_RESOURCES", folder.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld)
            setenv("TAVRIN_RESOURCES", oldValue.c_str(), 1);
        else
            unsetenv("TAVRIN_RESOURCES");
        // rmdir removes only an empty folder, so the files recorded by the two write helpers have
        // to go first.
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(folder.c_str());
    }

    void WritePng(const std::string& name, png_uint_32 width, png_uint_32 height,
                  png_uint_32 format, const std::vector<uint8_t>& pixels)
    {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = format;
        const std::string path = folder + "/" + name;
        // A row stride of 0 tells libpng that the rows are tightly packed, so pixels must hold
        // width * height * channels bytes. An ASSERT in a helper leaves only the helper; the
        // calling test runs on.
        ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0)
            << image.message;
        files.push_back(path);
    }
    void WriteBytes(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files.push_back(path);
    }

    std::string folder;
    std::vector<std::string> files;
    bool hadOld = false;
    std::string oldValue;
};

std::vector<uint8_t> PixelBytes(const XpPixmapBase& p)
{
    // Copies the bytes, so the result stays valid after the pixmap is gone.
    return std::vector<uint8_t>(p.GetData(), p.GetData() + p.GetDataSize());
}

TEST_F(NamedImageTest, RgbaKeepsStraightAlpha)
{
    // Half-transparent red stays (255, 0, 0, 128), not premultiplied.
    const std::vector<uint8_t> pixels = {255, 0, 0, 128, 0, 255, 0, 255,
                                         0, 0, 255, 0,   10, 20, 30, 40};
    WritePng("Button.png", 2, 2, PNG_FORMAT_RGBA, pixels);
    std::unique_ptr<XpPixmapRGBA8NonPremultiplied> p(XpLoadNamedImagePixmap("Button.png"));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->IsAlphaPremultiplied());
    EXPECT_EQ(p->GetWidth(), 2);
    EXPECT_EQ(p->GetHeight(), 2);
    EXPECT_EQ(PixelBytes(*p), pixels);

    // The extension may be left out.
    std::unique_ptr<XpPixmapBase> again(XpLoadNamedImagePixmap("Button"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(PixelBytes(*again), pixels);
}

TEST_F(NamedImageTest, OtherLayoutsBecomeRgba)
{
    WritePng("Grey.png", 3, 1, PNG_FORMAT_GRAY, {0, 128, 255});
    std::unique_ptr<XpPixmapBase> grey(XpLoadNamedImagePixmap("Grey.png"));
    ASSERT_NE(grey, nullptr);
    // Grey is repeated into the three colour channels and alpha is filled with 255, so 128 becomes
    // 128, 128, 128, 255.
    EXPECT_EQ(PixelBytes(*grey),
              (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));

    WritePng("Rgb.png", 1, 2, PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6});
    std::unique_ptr<XpPixmapBase> rgb(XpLoadNamedImagePixmap("Rgb"));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(PixelBytes(*rgb), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST_F(NamedImageTest, MissingOrBrokenGivesNull)
{
    EXPECT_EQ(XpLoadNamedImagePixmap("NoSuchPicture.png"), nullptr);
    EXPECT_EQ(XpLoadNamedImagePixmap(""), nullptr);
    EXPECT_EQ(XpLoadNamedImagePixmap(nullptr), nullptr);
    WriteBytes("Broken.png", "not a png at all");
    EXPECT_EQ(XpLoadNamedImagePixmap("Broken.png"), nullptr);
    // A PNG cut short after its header.
    WritePng("Whole.png", 8, 8, PNG_FORMAT_RGB, std::vector<uint8_t>(8 * 8 * 3, 90));
    FILE* f = std::fopen((folder + "/Whole.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The PNG signature (8 bytes) and the IHDR chunk (25 bytes) fill 33 of these 60 bytes, so the
    // size is still readable while the picture data is not complete.
    std::string head(60, '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    WriteBytes("Cut.png", head);
    EXPECT_EQ(XpLoadNamedImagePixmap("Cut.png"), nullptr);
}

TEST(XpCreatePixmapFromCGImage, CopiesRowsOfPaddedPixels)
{
    // Two rows of two pixels, each row padded to 12 bytes.
    const std::vector<uint8_t> grab = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                                       9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
    // Two RGBA pixels take 8 bytes, so each 12-byte row ends in 4 bytes of 0xEE. Any 0xEE in the
    // result would mean that the stride was copied along with the pixels.
    std::unique_ptr<XpPixmapRGBA8> p(XpCreatePixmapFromCGImage(grab.data(), 2, 2, 12));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->IsAlphaPremultiplied());
    EXPECT_EQ(PixelBytes(*p), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                15, 16}));

    EXPECT_EQ(XpCreatePixmapFromCGImage(nullptr, 2, 2, 8), nullptr);
    EXPECT_EQ(XpCreatePixmapFromCGImage(grab.data(), 0, 2, 8), nullptr);
    EXPECT_EQ(XpCreatePixmapFromCGImage(grab.data(), 2, -1, 8), nullptr);
    // Three pixels need 12 bytes, more than the 8 given for a row.
    EXPECT_EQ(XpCreatePixmapFromCGImage(grab.data(), 3, 2, 8), nullptr);  // rows too short
}

}  // namespace
