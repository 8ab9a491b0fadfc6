// The program's generated ICC profiles, and embedded profiles read from JPEG
// APP2 chunks and from TIFF tag 34675 through the image readers.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/colour/XpCmmManager.h"
#include "imageio/colour/XpIccProfile.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoTiff.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "tests/imageio/CmmTestProfiles.h"
#include "tests/imageio/IccTestProfiles.h"
#include "tests/support/JoinBytes.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using imageio_test::GeneratedProfile;
using imageio_test::ReadFileBytes;
using vexo_quenor::fixture::EncodeJpeg;
using vexo_quenor::fixture::JpegSegment;
using vexo_quenor::fixture::JpegFixtureRecipe;

// These tests check the ICC profiles that the build generates and the ones the image readers find
// inside pictures. The helpers form one path: IccChunk wraps part of a profile in a segment,
// JpegWithProfile collects the segments into a JPEG, and MemoryFile presents the bytes as a file
// to a reader. Bytes and Description then turn the result into plain values to compare. The colour
// tests leave that path and compare converted colours with Little CMS references or with the
// engine's own arithmetic. The fixture keeps no data between tests and only resets the locale
// before each.
class IccImageIoTest : public ::testing::Test {
protected:
    // The locale belongs to the whole process, so one set by an earlier test would otherwise carry
    // over into this one.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// Callers pass the temporary's get(), so the file lives only until the end of that full
// expression. Whatever a reader returns must therefore stay usable without the file.
std::unique_ptr<XpMemoryFile> MemoryFile(const std::vector<uint8_t>& bytes)
{
    auto file = std::make_unique<XpMemoryFile>();
    file->Write(bytes.data(), bytes.size(), nullptr);
    // icc_profile::Read takes no offset, so the file has to stand at its first byte before it is
    // handed over.
    file->Seek(0, 0);
    return file;
}

// The std::string copies the characters before the temporaries in the chain are destroyed at the
// end of the return statement.
std::string Description(const icc_profile& profile)
{
    return profile.FindTag("desc").GetTextDescription().GetAscii().GetBuffer();
}

// Copies the bytes out, so the result stays valid after the memory file is gone.
std::vector<uint8_t> Bytes(const XpMemoryFile& file)
{
    const auto* data = static_cast<const uint8_t*>(file.GetData());
    return std::vector<uint8_t>(data, data + file.GetSize());
}

// An APP2 ICC chunk: "ICC_PROFILE", 0, sequence number, count, bytes.
JpegSegment IccChunk(int sequence, int count, const uint8_t* bytes, size_t size)
{
    JpegSegment segment{0xE2, {}};
    const char id[] = "ICC_PROFILE";
    // The array is 12 bytes long because the literal's terminating zero counts, and that zero is
    // the one the chunk needs after the name.
    segment.payload.assign(id, id + 12);
    // Sequence number and count take one byte each, so a profile can have at most 255 chunks.
    segment.payload.push_back(static_cast<uint8_t>(sequence));
    segment.payload.push_back(static_cast<uint8_t>(count));
    segment.payload.insert(segment.payload.end(), bytes, bytes + size);
    return segment;
}

// The profile in chunks of at most 65519 bytes, stored in the given order of
// sequence numbers (empty: 1, 2, 3 ...).
std::vector<uint8_t> JpegWithProfile(const std::vector<uint8_t>& profile, std::vector<int> order = {})
{
    // A segment's 16-bit length counts its own 2 bytes and the 14 bytes of chunk header: 65535 - 2
    // - 14 = 65519.
    const size_t chunk = 65519;
    // Rounds up: 65519 bytes give one chunk, 65520 give two, and an empty profile gives none.
    const int count = static_cast<int>((profile.size() + chunk - 1) / chunk);
    if (order.empty())
        for (int i = 1; i <= count; ++i) order.push_back(i);
    JpegFixtureRecipe wanted;
    // The JFIF segment comes ahead of the ICC chunks. JpegWithoutAUsableProfile counts on its 18
    // bytes when it works out which bytes to change.
    wanted.jfif = true;
    // Each number in the order must lie between 1 and count. A larger one would start past the
    // profile's end, and the unsigned subtraction for the remaining size would wrap.
    for (int sequence : order) {
        // Sequence numbers start at 1, so chunk 1 starts at byte 0 and chunk 3 at 131038.
        const size_t start = chunk * static_cast<size_t>(sequence - 1);
        wanted.segments.push_back(IccChunk(sequence, count, profile.data() + start,
                                         std::min(chunk, profile.size() - start)));
    }
    return EncodeJpeg(wanted);
}

struct GeneratedCase {
    const char* file;
    const char* description;
};
const GeneratedCase kGenerated[] = {
    {"Vexo_sRGB.icc", "sRGB IEC61966-2.1"},
    {"Vexo_QRB_Internal.icc", "Vexo QRB Internal RGB"},
    {"Vexo_AdobeRGB_1998.icc", "Adobe RGB 1998 (Vexo Corporation)"},
    {"WideGamutRGB.icc", "Wide Gamut RGB"},
};

TEST_F(IccImageIoTest, GeneratedProfilesCarryTheDescriptionsTheirReadersCompare)
{
    for (const GeneratedCase& c : kGenerated) {
        SCOPED_TRACE(c.file);
        // Found as a resource of the build, as the program finds it.
        const XpStringT<char> resource = XpGetResourcePath(c.file);
        ASSERT_FALSE(resource.IsEmpty());
        const std::vector<uint8_t> bytes = ReadFileBytes(resource.GetBuffer());
        // The other tests open the GeneratedProfile path directly. This comparison ties their
        // results to the file the program finds as a resource.
        EXPECT_EQ(bytes, ReadFileBytes(GeneratedProfile(c.file)));
        icc_profile profile;
        ASSERT_EQ(profile.Read(MemoryFile(bytes).get()), kXpImageOK);
        EXPECT_EQ(Description(profile), c.description);
        const icc_profile_header header = profile.GetHeader();
        // The major version is in the top byte and the minor in the next four bits, so this is
        // version 2.1.
        EXPECT_EQ(header.GetVersion(), 0x02100000u);
        EXPECT_EQ(IccSignatureToString(header.GetDeviceClass()), "mntr");
        // Signatures are four characters long, and shorter names are padded with spaces that take
        // part in the comparison.
        EXPECT_EQ(IccSignatureToString(header.GetColorSpace()), "RGB ");
        EXPECT_EQ(IccSignatureToString(header.GetConnectionSpace()), "XYZ ");
        EXPECT_EQ(header.GetProfileSize(), bytes.size());
        EXPECT_EQ(header.creationDate.year, 2026);  // fixed: the same bytes on every build
        // Here "desc" is the type of the tag's data, not its name. Version 2 profiles use this
        // type, while version 4 stores descriptions as "mluc".
        EXPECT_EQ(IccSignatureToString(profile.FindTag("desc").typeSignature), "desc");
    }
}

// The profiles describe their colour spaces: every colour of a grid lands
// within a small colour difference of where independently made profiles of
// the same spaces put it (a wrong primary or curve moves colours by tens).
TEST_F(IccImageIoTest, GeneratedProfilesMatchTheirColourSpaces)
{
    struct Case {
        const char* file;
        const char* reference;  // null: Little CMS's own sRGB
        double limit;           // largest colour difference (CIE 1976)
    };
    const Case cases[] = {
        {"Vexo_sRGB.icc", nullptr, 0.1},
        {"Vexo_sRGB.icc", "/usr/share/color/icc/sRGB.icc", 0.2},
        {"Vexo_AdobeRGB_1998.icc", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", 0.2},
        // colord rounds the primaries to three decimals.
        {"WideGamutRGB.icc", imageio_test::kColordWideGamut, 1.0},
    };
    // Both transforms of a case end in this one Lab profile, so their results can be compared
    // directly. It serves every case and is closed after the loop.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_NE(lab, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        cmsHPROFILE ours = cmsOpenProfileFromFile(GeneratedProfile(c.file).c_str(), "r");
        cmsHPROFILE reference =
            c.reference ? cmsOpenProfileFromFile(c.reference, "r") : cmsCreate_sRGBProfile();
        // A reference file that is not installed gives a null handle and fails the test; the case
        // is not skipped.
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(reference, nullptr);
        cmsHTRANSFORM fromOurs = cmsCreateTransform(ours, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                    INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsHTRANSFORM fromReference = cmsCreateTransform(reference, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                         INTENT_RELATIVE_COLORIMETRIC, 0);
        ASSERT_NE(fromOurs, nullptr);
        ASSERT_NE(fromReference, nullptr);
        double worst = 0.0;
        // Steps of 17 run from 0 to 255 exactly, giving 16 levels per channel and 4096 colours
        // with black and white among them.
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 17) {
                    const uint8_t rgb[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
                    cmsCIELab a, e;
                    cmsDoTransform(fromOurs, rgb, &a, 1);
                    cmsDoTransform(fromReference, rgb, &e, 1);
                    // Keeping the largest difference, not a mean, lets a single misplaced colour
                    // fail the case.
                    worst = std::max(worst, cmsDeltaE(&a, &e));
                }
        EXPECT_LT(worst, c.limit);
        cmsDeleteTransform(fromReference);
        cmsDeleteTransform(fromOurs);
        cmsCloseProfile(reference);
        cmsCloseProfile(ours);
    }
    cmsCloseProfile(lab);
    // Wide Gamut RGB: D50 white, so its colorants are its primaries as they stand.
    cmsHPROFILE wide = cmsOpenProfileFromFile(GeneratedProfile("WideGamutRGB.icc").c_str(), "r");
    ASSERT_NE(wide, nullptr);
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const double expected[3][2] = {{0.7347, 0.2653}, {0.1152, 0.8264}, {0.1566, 0.0177}};
    for (int i = 0; i < 3; ++i) {
        // The tag data belongs to the profile, so it is not freed here and must be used before the
        // profile is closed.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(wide, colorants[i]));
        ASSERT_NE(xyz, nullptr);
        cmsCIExyY xyY;
        // Chromaticity drops the brightness, x being X / (X + Y + Z), so the colorants can be
        // compared with the primaries' x and y.
        cmsXYZ2xyY(&xyY, xyz);
        EXPECT_NEAR(xyY.x, expected[i][0], 0.002);
        EXPECT_NEAR(xyY.y, expected[i][1], 0.002);
    }
    // The function returns a negative number when the curves do not fit a power law, so that case
    // fails here too.
    EXPECT_NEAR(cmsDetectRGBProfileGamma(wide, 0.1), 2.2, 0.02);
    cmsCloseProfile(wide);
}

// The working-space profile describes the raw engine's output: converting
// through it gives what the engine's own conversions give (its transfer
// curve x^(256/563), its matrices to sRGB and Adobe RGB in 1/8192, the
// standard encodings), so that the screen shows what a saved file holds.
TEST_F(IccImageIoTest, TheWorkingSpaceProfileDescribesTheEnginesOutput)
{
    struct Case {
        const char* target;
        // The rows give output red, green and blue in units of 1/8192. Each sums to 8192 within
        // one unit, so white stays white: 14308 - 6822 + 706 = 8192.
        int32_t matrix[3][3];
        bool srgbCurve;  // else gamma 563/256
    };
    const Case cases[] = {
        {"Vexo_sRGB.icc", {{14308, -6822, 706}, {-1555, 10613, -867}, {-96, -740, 9028}}, true},
        {"Vexo_AdobeRGB_1998.icc", {{9790, -1855, 258}, {-1555, 10613, -867}, {-157, -272, 8620}}, false},
    };
    const double gamma = 563.0 / 256.0;
    const auto encode = [&](double v, bool srgb) {
        // Colours outside the target space leave the range. Full green gives sRGB red -6822/8192,
        // about -0.83, which becomes 0; without the clamp, pow would return NaN for it with the
        // Adobe curve.
        v = std::clamp(v, 0.0, 1.0);
        if (!srgb) return std::pow(v, 1.0 / gamma);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        XpCmmManager manager;
        ASSERT_EQ(manager.PrepareTransform(GeneratedProfile("Vexo_QRB_Internal.icc").c_str(),
                                           GeneratedProfile(c.target).c_str()),
                  kXpCmmOk);
        XpPixmapRGB8 pixmap;
        // A single row lets the loops index pixels as i * 3 without considering row padding.
        ASSERT_EQ(pixmap.Create(16 * 16 * 16, 1), 0);
        uint8_t* data = pixmap.GetData();
        for (int i = 0; i < 16 * 16 * 16; ++i) {
            // The index holds one 4-bit level per channel, red highest. For i = 0x3A5 the pixel is
            // 3, 10 and 5 times 17: 51, 170, 85.
            data[i * 3] = uint8_t((i >> 8) * 17);
            data[i * 3 + 1] = uint8_t(((i >> 4) & 15) * 17);
            data[i * 3 + 2] = uint8_t((i & 15) * 17);
        }
        // TransformRect overwrites the pixmap in place, so the input values are saved first for
        // the calculation below.
        const std::vector<uint8_t> engine(data, data + pixmap.GetDataSize());
        ASSERT_EQ(manager.TransformRect(&pixmap, 0, 0, 16 * 16 * 16, 1), kXpCmmOk);
        int worst = 0;
        for (int i = 0; i < 16 * 16 * 16; ++i) {
            double linear[3];
            // Undoes the engine's transfer curve, because the matrices apply to linear light.
            for (int k = 0; k < 3; ++k) linear[k] = std::pow(engine[size_t(i * 3 + k)] / 255.0, gamma);
            for (int k = 0; k < 3; ++k) {
                const double v = (c.matrix[k][0] * linear[0] + c.matrix[k][1] * linear[1] +
                                  c.matrix[k][2] * linear[2]) / 8192.0;
                const int expected = int(std::lround(encode(v, c.srgbCurve) * 255.0));
                worst = std::max(worst, std::abs(int(data[i * 3 + k]) - expected));
            }
        }
        // Allows two steps of 255 for rounding in the 8-bit conversion.
        EXPECT_LE(worst, 2);
    }
}

TEST_F(IccImageIoTest, JpegChunksAreJoinedInSequenceOrder)
{
    const std::vector<uint8_t> large = ReadFileBytes(imageio_test::kLargeLabProfile);
    // The stored order 3, 1, 2 names exactly three chunks, so the profile must also stay within 3
    // * 65519 = 196557 bytes, or its tail would be left out.
    ASSERT_GT(large.size(), 2u * 65519u);  // three chunks
    const std::vector<uint8_t> wide = ReadFileBytes(GeneratedProfile("WideGamutRGB.icc"));
    struct Case {
        const char* name;
        const std::vector<uint8_t>* profile;
        std::vector<int> order;
        const char* description;
    };
    const Case cases[] = {
        {"one chunk", &wide, {}, "Wide Gamut RGB"},
        {"three chunks", &large, {}, "little cms Relative L*a*b* identity profile"},
        {"three chunks stored 3, 1, 2", &large, {3, 1, 2}, "little cms Relative L*a*b* identity profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = JpegWithProfile(*c.profile, c.order);
        XpImageIoJpeg reader;
        // The caller owns the returned file, hence the unique_ptr.
        std::unique_ptr<XpMemoryFile> data(reader.GetIccProfileData(MemoryFile(jpeg).get(), 0));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(reader.GetLastStatus(), kXpImageOK);
        EXPECT_TRUE(Bytes(*data) == *c.profile);
        std::unique_ptr<icc_profile> profile(reader.GetIccProfile(MemoryFile(jpeg).get(), 0));
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(Description(*profile), c.description);
    }
}

TEST_F(IccImageIoTest, TwoChunksStoredTwoThenOneAreJoinedOneThenTwo)
{
    const std::vector<uint8_t> profile = ReadFileBytes(GeneratedProfile("Vexo_AdobeRGB_1998.icc"));
    const size_t half = profile.size() / 2;
    JpegFixtureRecipe wanted;
    // The second part takes the remainder, so an odd profile size loses no byte.
    wanted.segments.push_back(IccChunk(2, 2, profile.data() + half, profile.size() - half));
    // An unrelated APP1 segment between the chunks checks that they need not be adjacent.
    wanted.segments.push_back({0xE1, {'o', 't', 'h', 'e', 'r', 0}});
    wanted.segments.push_back(IccChunk(1, 2, profile.data(), half));
    const std::vector<uint8_t> jpeg = EncodeJpeg(wanted);
    // Placed after other bytes, as in a container.
    const std::vector<uint8_t> container =
        vexo_quenor::fixture::JoinBytes({std::vector<uint8_t>(300, 0x55), jpeg});
    XpImageIoJpeg reader;
    // The 300 is the offset of the JPEG within the container, equal to the number of filler bytes
    // before it.
    std::unique_ptr<icc_profile> read(reader.GetIccProfile(MemoryFile(container).get(), 300));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Description(*read), "Adobe RGB 1998 (Vexo Corporation)");
}

TEST_F(IccImageIoTest, JpegWithoutAUsableProfile)
{
    const std::vector<uint8_t> plain = EncodeJpeg(JpegFixtureRecipe());
    std::vector<uint8_t> brokenChain = JpegWithProfile(ReadFileBytes(GeneratedProfile("Vexo_sRGB.icc")));
    // Byte 22 is the high byte of the length, after the segment's two marker bytes at 20 and 21.
    // With 0xFF there the length is at least 65280.
    brokenChain[2 + 18 + 2] = 0xFF;  // the ICC segment's length (after SOI and a JFIF APP0 of 18 bytes)
    std::vector<uint8_t> shortLength = plain;
    // SOI takes bytes 0 and 1 and the first marker 2 and 3, so the length is at 4 and 5. It counts
    // its own two bytes, which makes 2 the smallest valid value.
    shortLength[4] = 0;
    shortLength[5] = 1;  // the JFIF-less first segment's length below 2
    const std::vector<uint8_t> srgb = ReadFileBytes(GeneratedProfile("Vexo_sRGB.icc"));
    std::vector<uint8_t> noScan = JpegWithProfile(srgb);
    // Adds up SOI, JFIF segment, marker with length, chunk header and profile. The chunk itself is
    // complete, yet the lookup must still report a format error when no scan follows.
    noScan.resize(2 + 18 + 4 + 14 + srgb.size());  // ends with the ICC segment
    std::vector<uint8_t> cutProfile = srgb;
    // An ICC header is 128 bytes long.
    cutProfile.resize(100);  // not even a header
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The two statuses differ for the cut profile: fetching the bytes does not parse them and
        // succeeds, while building a profile from them runs out of data.
        int32_t dataStatus;
        int32_t profileStatus;
    };
    const Case cases[] = {
        {"no ICC chunk", plain, kXpImageErrMissing, kXpImageErrMissing},
        {"segment past the end", brokenChain, kXpImageErrFormat, kXpImageErrFormat},
        {"segment length below 2", shortLength, kXpImageErrFormat, kXpImageErrFormat},
        {"no scan", noScan, kXpImageErrFormat, kXpImageErrFormat},
        {"not a JPEG", std::vector<uint8_t>(64, 0x42), kXpImageErrFormat, kXpImageErrFormat},
        {"half a profile", JpegWithProfile(cutProfile), kXpImageOK, kXpFileErrEndOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpImageIoJpeg reader;
        std::unique_ptr<XpMemoryFile> data(reader.GetIccProfileData(MemoryFile(c.bytes).get(), 0));
        EXPECT_EQ(reader.GetLastStatus(), c.dataStatus);
        EXPECT_EQ(data != nullptr, c.dataStatus == kXpImageOK);
        // The same reader is used again, so this call must replace the status left by the first
        // one.
        std::unique_ptr<icc_profile> profile(reader.GetIccProfile(MemoryFile(c.bytes).get(), 0));
        EXPECT_EQ(profile, nullptr);
        EXPECT_EQ(reader.GetLastStatus(), c.profileStatus);
    }
}

TEST_F(IccImageIoTest, ByPathFromJpegAndTiffFiles)
{
    tavrin::fixture::ProfileFolder folder;
    const std::vector<uint8_t> wide = ReadFileBytes(GeneratedProfile("WideGamutRGB.icc"));
    const std::string jpegPath = folder.File("picture.jpg");
    const std::vector<uint8_t> jpeg = JpegWithProfile(wide);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(jpegPath, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                     std::streamsize(jpeg.size()));
    const std::string tiffPath = folder.File("picture.tif");
    // Runs the TIFF in both byte orders. The JPEG does not change and is simply read again.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        vexo_quenor::fixture::TiffPictureRecipe wanted;
        wanted.bigEndian = big;
        wanted.iccProfile = wide;
        const std::vector<uint8_t> tiff = vexo_quenor::fixture::MakeTiffPicture(wanted);
        std::ofstream(tiffPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(tiff.data()), std::streamsize(tiff.size()));
        for (const std::string& path : {jpegPath, tiffPath}) {
            SCOPED_TRACE(path);
            // The reader is chosen from the path alone, so this also covers the choice between the
            // JPEG and TIFF readers.
            XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.c_str());
            ASSERT_TRUE(reader);
            std::unique_ptr<icc_profile> profile(reader->GetIccProfile(path.c_str()));
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(Description(*profile), "Wide Gamut RGB");
            std::unique_ptr<XpMemoryFile> data(reader->GetIccProfileData(path.c_str()));
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(Bytes(*data) == wide);
        }
    }
    // A TIFF without the tag, and a file that is not there.
    const std::vector<uint8_t> plain = vexo_quenor::fixture::MakeTiffPicture({});
    // Replaces the picture that carried a profile, so the next lookup opens a valid TIFF and fails
    // only for want of the tag.
    std::ofstream(tiffPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
    XpImageIoTiff tiffReader;
    EXPECT_EQ(tiffReader.GetIccProfile(tiffPath.c_str()), nullptr);
    EXPECT_EQ(tiffReader.GetLastStatus(), kXpImageErrMissing);
    EXPECT_EQ(tiffReader.GetIccProfile(folder.File("missing.tif").c_str()), nullptr);
    // Both lookups return null, so only the status tells a missing file from a missing profile.
    EXPECT_EQ(tiffReader.GetLastStatus(), kXpFileErrNotFound);
}

}  // namespace
