// The raw image object: its sample readers (decoder vectors, bounds, truncated strips), Load
// over built files, the version list edits, and the temporary file of a converted first-version
// file.

#include "quenor/container/QnKPX.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnSaveServices.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/KPXParser.h"
#include "tests/quenor/KpxTestFile.h"

namespace vexo_quenor {
namespace {

using namespace kpxtest;
using fixture::KpxFixtureRecipe;

// A 16-byte compressed block from its fields.
std::vector<uint8_t> MakeBlock(uint32_t max, uint32_t min, uint32_t maxPos, uint32_t minPos,
                               const std::vector<uint32_t>& deltas) {
    std::vector<uint8_t> b(16, 0);
    auto put = [&](int start, int count, uint32_t value) {
        for (int i = 0; i < count; ++i)
            if (value & (1u << i)) b[(start + i) / 8] |= static_cast<uint8_t>(1u << ((start + i) % 8));
    };
    put(0, 11, max);
    put(11, 11, min);
    put(22, 4, maxPos);
    put(26, 4, minPos);
    for (size_t k = 0; k < deltas.size() && k < 14; ++k) put(30 + 7 * static_cast<int>(k), 7, deltas[k]);
    return b;
}

// Bits written most significant first, padded with zero bits to whole bytes.
std::vector<uint8_t> Bits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return out;
}

TEST(QnKPXDecoderTest, TwelveBitPackedExample) {
    QnPlanar plane;
    ASSERT_EQ(plane.Allocate(2, 1), kQnOk);
    const uint8_t bytes[3] = {0x21, 0x43, 0x65};
    ASSERT_EQ(QnUnpack12BitSamples(bytes, 3, &plane), kQnOk);
    EXPECT_EQ(plane.Row(0)[0], 3204);  // 0x321 x 4
    EXPECT_EQ(plane.Row(0)[1], 6480);  // 0x654 x 4
    // A strip one byte short of the plane fails instead of reading past it.
    EXPECT_EQ(QnUnpack12BitSamples(bytes, 2, &plane), kQnErrFormat);
}

TEST(QnKPXDecoderTest, TwelveBitRowsFollowThePlaneStride) {
    // Width 6: 12 bytes of samples per row, a 16-byte plane row.
    QnPlanar plane;
    ASSERT_EQ(plane.Allocate(6, 3), kQnOk);
    std::vector<uint8_t> strip;
    for (int r = 0; r < 3; ++r) {
        for (int pair = 0; pair < 3; ++pair) {
            const uint32_t a = 100 * r + 2 * pair, b = a + 1;
            strip.push_back(static_cast<uint8_t>(a));
            strip.push_back(static_cast<uint8_t>(((a >> 8) & 0x0F) | ((b & 0x0F) << 4)));
            strip.push_back(static_cast<uint8_t>(b >> 4));
        }
    }
    ASSERT_EQ(QnUnpack12BitSamples(strip.data(), strip.size(), &plane), kQnOk);
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(plane.Row(r)[x], 4 * (100 * r + x)) << r << "," << x;
}

TEST(QnKPXDecoderTest, CompressedBlockShiftAndLimit) {
    // max - min = 1500: shift 4; a delta of 127 gives min + 2032, limited to 2047.
    std::vector<uint32_t> deltas(14, 0);
    deltas[0] = 127;
    deltas[1] = 3;
    uint16_t out[16];
    QnDecodeCompressedBlock(MakeBlock(1700, 200, 5, 0, deltas).data(), out);
    EXPECT_EQ(out[0], 200);   // position of min
    EXPECT_EQ(out[1], 2047);  // 200 + 2032, limited
    EXPECT_EQ(out[2], 200 + (3 << 4));
    EXPECT_EQ(out[5], 1700);  // position of max
    EXPECT_EQ(out[3], 200);

    // max - min = 100: no shift.
    deltas[0] = 5;
    QnDecodeCompressedBlock(MakeBlock(300, 200, 15, 14, deltas).data(), out);
    EXPECT_EQ(out[0], 205);
    EXPECT_EQ(out[1], 203);
    EXPECT_EQ(out[14], 200);
    EXPECT_EQ(out[15], 300);

    // Both positions the same: fifteen pixels share fourteen deltas, the last takes min.
    std::vector<uint32_t> ones(14, 1);
    QnDecodeCompressedBlock(MakeBlock(250, 200, 3, 3, ones).data(), out);
    EXPECT_EQ(out[3], 200);
    EXPECT_EQ(out[14], 201);
    EXPECT_EQ(out[15], 200);
}

TEST(QnKPXDecoderTest, CompressedCurveMapping) {
    QnCompressedCurve curve;
    const int32_t t[4] = {8000, 10000, 12000, 14000};
    const int32_t o[4] = {0, 6000, 0, 11000};
    std::memcpy(curve.thresholds, t, sizeof t);
    std::memcpy(curve.offsets, o, sizeof o);
    EXPECT_EQ(QnCompressedCurveSample(curve, 1000), 2000);   // b 8000
    EXPECT_EQ(QnCompressedCurveSample(curve, 1100), 4400);   // b 8800
    EXPECT_EQ(QnCompressedCurveSample(curve, 1400), 5200);   // b 11200 - 6000
    EXPECT_EQ(QnCompressedCurveSample(curve, 1600), 16383);  // (12800 - 0) x 2, limited
    EXPECT_EQ(QnCompressedCurveSample(curve, 2047), 16383);  // b 16376, limited
    EXPECT_EQ(QnCompressedCurveSample(curve, 0), 0);
    // A value below the offset its segment uses gives 0.
    curve.offsets[1] = 11000;
    EXPECT_EQ(QnCompressedCurveSample(curve, 1300), 0);  // b 10400 < 11000
}

TEST(QnKPXDecoderTest, CompressedRowsDecodeEvenAndOddPixels) {
    // One row of 40 pixels: one run of 32 and 8 pixels that no whole run covers.
    QnPlanar plane;
    ASSERT_EQ(plane.Allocate(40, 1), kQnOk);
    std::vector<uint8_t> strip;
    const std::vector<uint32_t> none(14, 0);
    const std::vector<uint8_t> even = MakeBlock(100, 100, 0, 0, none);
    const std::vector<uint8_t> odd = MakeBlock(200, 200, 0, 0, none);
    strip.insert(strip.end(), even.begin(), even.end());
    strip.insert(strip.end(), odd.begin(), odd.end());
    strip.resize(40, 0);
    QnCompressedCurve identity;
    for (int i = 0; i < 4; ++i) identity.thresholds[i] = 1 << 20;  // b / 4 = 2 v
    ASSERT_EQ(QnDecodeCompressedSamples(strip.data(), strip.size(), identity, &plane), kQnOk);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(plane.Row(0)[x], x % 2 ? 400 : 200) << x;
    for (int x = 32; x < 40; ++x) EXPECT_EQ(plane.Row(0)[x], 0) << x;
    EXPECT_EQ(QnDecodeCompressedSamples(strip.data(), strip.size() - 1, identity, &plane),
              kQnErrFormat);
}

TEST(QnKPXDecoderTest, CodedDifferencesFirstSampleAndPlacement) {
    // Half height 5 (one kept value per half), one column: "11" with a clear sign bit is -1,
    // so the first sample is 65535 x 4 in 16 bits; then "010" + sign 1 + "01" is +5, and
    // category 0 ("011") for the rest.
    std::string bits = "110";
    for (int k = 1; k < 5; ++k) bits += "011";
    bits += "010" "1" "01";
    for (int k = 6; k < 10; ++k) bits += "011";
    const std::vector<uint8_t> data = Bits(bits);
    QnPlanar plane;
    ASSERT_EQ(plane.Allocate(1, 2), kQnOk);
    ASSERT_EQ(QnDecodeCodedDifferences(data.data(), data.size(), 5, 1, &plane), kQnOk);
    EXPECT_EQ(plane.Row(0)[0], 65532);
    EXPECT_EQ(plane.Row(1)[0], static_cast<uint16_t>(4 * 4));  // -1 + 5 = 4

    // Columns run from the right edge; a plane narrower than the stream keeps its own columns.
    std::string two = "1" "1" "1";  // +1
    for (int k = 1; k < 10; ++k) two += "011";
    two += "10" "1" "1";  // category 2, sign set, n = 1: +3
    for (int k = 1; k < 10; ++k) two += "011";
    const std::vector<uint8_t> data2 = Bits(two);
    QnPlanar narrow;
    ASSERT_EQ(narrow.Allocate(1, 2), kQnOk);
    ASSERT_EQ(QnDecodeCodedDifferences(data2.data(), data2.size(), 5, 2, &narrow), kQnOk);
    EXPECT_EQ(narrow.Row(0)[0], 16);  // column 0 is decoded second: (1 + 3) x 4
}

TEST(QnKPXDecoderTest, CodedDifferencesThatRunOutFail) {
    QnPlanar plane;
    ASSERT_EQ(plane.Allocate(4, 4), kQnOk);
    const std::vector<uint8_t> cut = Bits("11");  // the sign bit is missing
    EXPECT_EQ(QnDecodeCodedDifferences(cut.data(), cut.size(), 5, 1, &plane), kQnErrFormat);
    // Zero bits past the end are no code: an empty stream fails at once.
    const uint8_t none[1] = {0};
    EXPECT_EQ(QnDecodeCodedDifferences(none, 0, 5, 1, &plane), kQnErrFormat);
    // Eleven zero bits keep the previous category and consume nothing: after category 0 the
    // stream would never move again, so a zero stream is refused.
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_EQ(QnDecodeCodedDifferences(zeros.data(), zeros.size(), 8, 4, &plane), kQnErrFormat);
    // After category 1 they repeat it: the sign bit is the first of the zeros (-1).
    std::string kept = "111" + std::string(11, '0') + "1" "0" + std::string(11, '0');
    for (int k = 0; k < 9; ++k) kept += "011";
    const std::vector<uint8_t> keptData = Bits(kept);
    QnPlanar tall;
    ASSERT_EQ(tall.Allocate(1, 4), kQnOk);
    ASSERT_EQ(QnDecodeCodedDifferences(keptData.data(), keptData.size(), 6, 1, &tall), kQnOk);
    EXPECT_EQ(tall.Row(0)[0], 4);  // +1
    EXPECT_EQ(tall.Row(2)[0], 0);  // +1 - 1
    EXPECT_EQ(tall.Row(1)[0], static_cast<uint16_t>((0 - 4095) * 4));  // category 12, n = 0
    // A full-size model geometry over a short strip stops with 4.
    const std::vector<uint8_t> shortStrip = Bits("10101101");
    int32_t half = 0, doubleColumns = 0;
    ASSERT_TRUE(QnCodedDifferenceGeometry(259, &half, &doubleColumns));
    EXPECT_EQ(half, 1304);
    EXPECT_EQ(doubleColumns, 7760);
    EXPECT_EQ(QnDecodeCodedDifferences(shortStrip.data(), shortStrip.size(), half,
                                       doubleColumns / 2, &plane),
              kQnErrFormat);
    EXPECT_FALSE(QnCodedDifferenceGeometry(262, &half, &doubleColumns));
}

// Load over built files.

TEST(QnKPXLoadTest, SixteenBitSamplesLandInThePlaneRows) {
    // Read from a file on the disk, as the program's are; strips of several megabytes are read
    // in parts at once (1500 x 1400 and more).
    struct Case {
        uint32_t width;
        bool bigEndian;
        uint16_t rawType;
        uint32_t height = 20;
    } cases[] = {{64, false, 0}, {64, true, 0}, {50, false, 0}, {50, true, 0}, {64, false, 1},
                 {50, false, 1}, {1500, false, 0, 1400}, {1501, true, 0, 1401}, {1500, false, 1, 2400}};
    for (const Case& c : cases) {
        KpxFixtureRecipe recipe = SmallRecipe(c.width, c.height);
        recipe.rawBigEndian = c.bigEndian;
        recipe.rawType = c.rawType;
        const std::vector<uint8_t> bytes = Build(recipe).bytes;
        Parsed p = ParseBytes(bytes);
        ASSERT_EQ(p.result, kQnOk) << c.width;
        EXPECT_EQ(p.image->GetRawType(), c.rawType);
        EXPECT_EQ(p.image->GetRawByteOrder(), c.bigEndian ? kQnRawBigEndian : kQnRawLittleEndian);
        const std::unique_ptr<FILE, int (*)(FILE*)> disk(std::tmpfile(), std::fclose);
        ASSERT_TRUE(disk && std::fwrite(bytes.data(), 1, bytes.size(), disk.get()) == bytes.size());
        ASSERT_EQ(p.image->Load(disk.get()), kQnOk) << c.width;
        const QnPlanar* plane = p.image->GetPixelPlane();
        ASSERT_EQ(plane->width, static_cast<int32_t>(c.width));
        ASSERT_EQ(plane->height, static_cast<int32_t>(c.height));
        int wrong = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                uint16_t want = recipe.mosaic.samples[y * c.width + x];
                if (c.rawType == 1) want = static_cast<uint16_t>(want & ~3u);
                wrong += plane->Row(y)[x] != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "width " << c.width << " big " << c.bigEndian << " type " << c.rawType;
    }
}

TEST(QnKPXLoadTest, TruncatedOrMismatchedStripsFailCleanly) {
    struct Case {
        const char* what;
        int32_t model;
        uint32_t rawType;
        bool setCompressedCount;
        int64_t stripCountChange;  // added to the strip byte count
        size_t cut;                // bytes removed from the end of the file
        error want;
    } cases[] = {
        {"16-bit, file cut", 300, 0, false, 0, 10, kQnErrFormat},
        {"16-bit, strip larger than the plane", 300, 0, false, 16, 0, kQnErrFormat},
        {"12-bit, strip shorter than the plane needs", 300, 1, false, -64 * 48, 0, kQnErrFormat},
        {"12-bit, file cut", 300, 1, false, -64 * 48 / 2, 64 * 48 / 2 + 1, kQnErrFormat},
        {"12-bit, strip count far beyond the file", 300, 1, false, 0x7FFF0000, 0, kQnErrFormat},
        {"coded differences, strip count beyond the file", 259, 3, false, 0x7FFF0000, 0,
         kQnErrFormat},
        {"compressed, size mismatch", 300, 2, false, 0, 0, kQnErrFormat},
        {"compressed, file cut", 300, 2, true, 0, 64 * 48 + 1, kQnErrMissingObject},
        {"coded differences, stream runs out", 259, 3, false, 0, 0, kQnErrFormat},
        {"coded differences, unknown model", 262, 3, false, 0, 0, kQnErrFormat},
        {"unknown raw type", 300, 7, false, 0, 0, kQnErrFormat},
    };
    for (const Case& c : cases) {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = c.model;
        fixture::KpxFixture built = Build(recipe);
        std::vector<uint8_t>& b = built.bytes;
        SetValueField(b, built.layout.rawIfd, 0x7000, c.rawType);
        uint32_t count = 64 * 48 * 2;
        if (c.setCompressedCount) count = 64 * 48;
        count = static_cast<uint32_t>(count + c.stripCountChange);
        SetValueField(b, built.layout.rawIfd, 0x0117, count);
        if (c.setCompressedCount) b.resize(built.layout.end + count);
        b.resize(b.size() - c.cut);
        Parsed p = ParseBytes(b);
        ASSERT_EQ(p.result, kQnOk) << c.what;
        EXPECT_EQ(p.image->Load(p.file->Get()), c.want) << c.what;
        EXPECT_EQ(p.image->GetPixelPlane()->buffer, nullptr) << c.what;
        // Facts and versions stay.
        EXPECT_EQ(p.image->GetWidth(), 64);
        EXPECT_EQ(p.image->GetVersionCount(), 2);
    }
    Parsed p = ParseRecipe(SmallRecipe());
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_EQ(p.image->Load(nullptr), kQnErrQuality);
}

// Style answers by format code and model.
TEST(QnKPXTest, AsShotStyleByFormatAndModel) {
    struct Case {
        int32_t model;
        bool format3200;
        bool hasAsShot;
    } cases[] = {{300, false, true}, {259, false, true}, {300, true, false}, {259, true, true}};
    for (const Case& c : cases) {
        fixture::KpxFixture built = Build([&] {
            KpxFixtureRecipe s = SmallRecipe();
            s.modelId = c.model;
            return s;
        }());
        if (c.format3200) SetValueField(built.bytes, built.layout.makerNote, 0xB000, 3);
        Parsed p = ParseBytes(built.bytes);
        ASSERT_EQ(p.result, kQnOk);
        EXPECT_EQ(p.image->GetFormatCode(), c.format3200 ? 0x3200 : 0x3230);
        EXPECT_EQ(p.image->HasStyle(kQnStyleAsShot), c.hasAsShot) << c.model << c.format3200;
        if (c.format3200) {
            // The fixed tone values of the format, and the compressed-sample curve it keeps.
            const Property* camera = p.image->GetCameraRecord();
            EXPECT_EQ(camera->toneCarriedA, 102);
            EXPECT_EQ(camera->sscsCalibration[0], 7934);
            EXPECT_EQ(camera->toningOffsets[0], -37);
            EXPECT_EQ(p.image->GetStyleRecord(0)->toneCarriedA, 102);
            EXPECT_EQ(p.image->GetCompressedCurve().thresholds[1], 10400);
            EXPECT_EQ(p.image->GetCompressedCurve().offsets[3], 12075);
        } else {
            EXPECT_EQ(p.image->GetCompressedCurve().thresholds[1], 0);  // only for 0x3200 or type 2
        }
        // The camera record answers for AsShot for every model from 3 on except 256.
        EXPECT_EQ(p.image->GetProperty(kQnStyleAsShot), p.image->GetCameraRecord());
        EXPECT_TRUE(p.image->HasStyle(kQnStyleStandard));
        EXPECT_FALSE(p.image->HasStyle(kQnStyleVivid));
        EXPECT_EQ(p.image->GetProperty(kQnStyleVivid), nullptr);
    }
}

TEST(QnKPXTest, VersionListEdits) {
    Parsed p = ParseRecipe(SmallRecipe());
    ASSERT_EQ(p.result, kQnOk);
    QnKPX& image = *p.image;
    ASSERT_EQ(image.GetVersionCount(), 2);
    const int32_t first = image.GetVersion(0)->DistortionCorrection;
    EXPECT_EQ(first, 1);  // the reference camera corrects distortion

    // An added version whose distortion setting is 0 or -1 takes the first version's.
    QnUserParameter added;
    added.DistortionCorrection = 0;
    added.Exposure = 7;
    EXPECT_EQ(image.AddVersion(&added), kQnOk);
    EXPECT_EQ(image.GetVersion(2)->DistortionCorrection, 1);
    EXPECT_EQ(image.GetVersion(2)->Exposure, 7);
    added.DistortionCorrection = 2;
    image.AddVersion(&added);
    EXPECT_EQ(image.GetVersion(3)->DistortionCorrection, 2);
    image.GetVersion(0)->DistortionCorrection = -1;
    image.AddVersion(&added);
    EXPECT_EQ(image.GetVersion(4)->DistortionCorrection, -1);
    EXPECT_EQ(image.GetVersionCount(), 5);

    // RemoveVersion lowers a current index at or above the removed one, never below 0.
    image.SetCurrentVersion(0);
    image.RemoveVersion(0);
    EXPECT_EQ(image.GetCurrentVersion(), 0);
    image.SetCurrentVersion(2);
    image.RemoveVersion(0);
    EXPECT_EQ(image.GetCurrentVersion(), 1);
    image.RemoveVersion(2);
    EXPECT_EQ(image.GetCurrentVersion(), 1);
    EXPECT_EQ(image.GetVersionCount(), 2);
    image.RemoveVersion(-1);
    image.RemoveVersion(2);
    EXPECT_EQ(image.GetVersionCount(), 2);
    EXPECT_EQ(image.GetVersion(2), nullptr);
    EXPECT_EQ(image.SetCurrentVersion(5), 1);
    EXPECT_EQ(image.GetCurrentVersion(), 1);

    // Name: a copy that the image owns.
    std::string name = "Shot";
    image.SetName(name.c_str());
    name[0] = 'X';
    EXPECT_STREQ(image.GetName(), "Shot");
}

TEST(QnKPXTest, NoVersionIsAddedBeyondWhatAFileKeeps) {
    Parsed p = ParseRecipe(SmallRecipe());
    ASSERT_EQ(p.result, kQnOk);
    QnKPX& image = *p.image;
    QnUserParameter added;
    while (image.GetVersionCount() < static_cast<int32_t>(KPXParser::kMaxStoredVersions))
        ASSERT_EQ(image.AddVersion(&added), kQnOk);
    // One more would be written and then dropped, with all the others, by the next open.
    EXPECT_EQ(image.AddVersion(&added), kQnErrBadArgument);
    EXPECT_EQ(image.GetVersionCount(), static_cast<int32_t>(KPXParser::kMaxStoredVersions));
    image.RemoveVersion(0);
    EXPECT_EQ(image.AddVersion(&added), kQnOk);
}

TEST(QnKPXTest, ImageRectOfACroppedVersionIsOnTheSensor) {
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.activeArea[0] = 4;
    recipe.activeArea[1] = 2;
    recipe.activeArea[2] = 60;
    recipe.activeArea[3] = 46;
    recipe.versions.resize(2);
    recipe.versions[1].cropEnable = 1;
    const uint32_t crop[4] = {10, 5, 30, 25};
    std::memcpy(recipe.versions[1].cropRect, crop, sizeof crop);
    recipe.currentVersion = 1;
    Parsed p = ParseRecipe(recipe);
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_EQ(p.image->GetImageRect(0), QnRectT<int>(4, 2, 60, 46));
    EXPECT_EQ(p.image->GetImageRect(1), QnRectT<int>(14, 7, 34, 27));
    EXPECT_EQ(p.image->GetImageRect(), QnRectT<int>(14, 7, 34, 27));
    EXPECT_EQ(p.image->GetRoughSize().width, 7);
    EXPECT_EQ(p.image->GetHalfSizeOfVersion(1).height, 22);
}

// First-version files, through an installed converter into the private temporary folder.
class QnKPXConvertedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qnkpx-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        runtime_ = templ;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        converted_ = Build(SmallRecipe()).bytes;
        gConverted = &converted_;
        gConvertResult = kQnOk;
        gRuntime = &runtime_;
        SetKPX10toQM2ConverterFactory([]() -> IKPX10toQM2Converter* { return new Converter(); });
    }
    void TearDown() override {
        SetKPX10toQM2ConverterFactory(nullptr);
        gConverted = nullptr;
        gNamedDuring = nullptr;
        gRuntime = nullptr;
        if (hadOld_) {
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        rmdir((runtime_ + "/tavrin").c_str());
        rmdir(runtime_.c_str());
    }

    std::vector<std::string> TempFiles() const { return ListTempFiles(runtime_); }

    // A first-version file: the reference file with the first model's firmware text.
    std::vector<uint8_t> FirstVersionFile() const {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.software = "TK-100 v1.02";
        return Build(recipe).bytes;
    }

    class Converter : public IKPX10toQM2Converter {
    public:
        error Convert(FILE* source, const char* destination) override {
            if (source == nullptr || destination == nullptr) return kQnErrMissingObject;
            if (gConvertResult != kQnOk) return gConvertResult;
            if (gNamedDuring) *gNamedDuring = ListTempFiles(*gRuntime);
            FILE* out = std::fopen(destination, "wb");
            if (out == nullptr) return kQnErrFile;
            const bool ok = std::fwrite(gConverted->data(), 1, gConverted->size(), out) == gConverted->size();
            return std::fclose(out) == 0 && ok ? kQnOk : kQnErrFile;
        }
    };

    // Names of the files in the private temporary folder under the runtime folder.
    static std::vector<std::string> ListTempFiles(const std::string& runtime) {
        std::vector<std::string> names;
        DIR* dir = opendir((runtime + "/tavrin").c_str());
        if (dir == nullptr) return names;
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(dir);
        return names;
    }

    static inline std::vector<uint8_t>* gConverted = nullptr;
    static inline std::vector<std::string>* gNamedDuring = nullptr;
    static inline const std::string* gRuntime = nullptr;
    static inline error gConvertResult = kQnOk;
    std::string runtime_;
    std::string old_;
    bool hadOld_ = false;
    std::vector<uint8_t> converted_;
};

// The converted copy is never named, not even while it is written: a run killed at any moment
// leaves nothing in the private folder.
TEST_F(QnKPXConvertedTest, ConvertedFileIsParsedWithoutEverHavingAName) {
    std::vector<std::string> namedDuring = {"not called"};
    gNamedDuring = &namedDuring;
    Parsed p = ParseBytes(FirstVersionFile());
    ASSERT_EQ(p.result, kQnOk);
    EXPECT_TRUE(namedDuring.empty()) << namedDuring.front();
    EXPECT_EQ(p.image->GetFormatCode(), 0x3100);
    EXPECT_EQ(p.image->GetFileFormatCode(), 0x3230);
    EXPECT_TRUE(p.image->HoldsConverted());
    struct stat st;
    ASSERT_EQ(stat((runtime_ + "/tavrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(TempFiles().empty());
    // The samples come from the converted file, whatever stream Load is given.
    ASSERT_EQ(p.image->Load(nullptr), kQnOk);
    EXPECT_FALSE(p.image->HoldsConverted());
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(QnKPXConvertedTest, DestroyingTheImageLeavesNoFile) {
    {
        Parsed p = ParseBytes(FirstVersionFile());
        ASSERT_EQ(p.result, kQnOk);
        EXPECT_TRUE(p.image->HoldsConverted());
        EXPECT_TRUE(TempFiles().empty());
    }
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(QnKPXConvertedTest, FailedOrMissingConversionFailsWith4AndLeavesNoFile) {
    gConvertResult = kQnErrFile;
    EXPECT_EQ(ParseBytes(FirstVersionFile()).result, kQnErrFormat);
    EXPECT_TRUE(TempFiles().empty());
    gConvertResult = kQnOk;
    converted_ = {'n', 'o'};  // "complete" but not a KPX file
    {
        Parsed p = ParseBytes(FirstVersionFile());
        EXPECT_EQ(p.result, kQnErrFormat);
    }
    EXPECT_TRUE(TempFiles().empty());
    SetKPX10toQM2ConverterFactory(nullptr);
    EXPECT_EQ(ParseBytes(FirstVersionFile()).result, kQnErrFormat);
    EXPECT_TRUE(TempFiles().empty());
    // A shorter firmware text is not the first model's.
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.software = "TK-100 ";
    EXPECT_EQ(ParseRecipe(recipe).result, kQnOk);
}

TEST(QnOpenKPXTest, OpenImageOpensRawFilesByKindBits) {
    MemoryFile file(Build(SmallRecipe()).bytes);
    IQnImage* image = nullptr;
    ASSERT_EQ(QnOpenImage(&image, file.Get(), 0x1003), kQnOk);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetModelId(), 300);
    EXPECT_EQ(image->Load(file.Get()), kQnOk);
    delete image;

    std::vector<uint8_t> broken = Build(SmallRecipe()).bytes;
    broken[0] = 'Z';
    MemoryFile bad(broken);
    image = nullptr;
    EXPECT_EQ(QnOpenImage(&image, bad.Get(), kQnKindRaw), kQnErrFormat);
    delete image;  // a failed parse hands the image to the caller
    EXPECT_EQ(QnOpenImage(&image, bad.Get(), 0x7000), kQnErrFormat);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(QnOpenImage(nullptr, bad.Get(), kQnKindRaw), kQnErrBadArgument);
}

}  // namespace
}  // namespace vexo_quenor
