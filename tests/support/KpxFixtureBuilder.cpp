/*
 * Builds a synthetic KPX file in memory from a recipe and can write it to disk. BuildKpxFixture
 * takes the block offsets from KpxLayoutFor, fills a zeroed buffer IFD by IFD, enciphers the
 * private sub-IFD together with its style blocks, then appends the raw strip and, when the recipe
 * asks for one, a settings block. The helpers above it turn calibration and version values into
 * IFD writers and render the embedded pictures from the mosaic. Samples can come from
 * MakeSyntheticMosaic or, through ReadPgm16, from a PGM file. Offsets are fixed before anything is
 * written, so an IFD that outgrows its slot fails the build.
 */
#include "tests/support/KpxFixtureBuilder.h"

#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "quenor/container/QnPrivateBlockCipher.h"
#include "tests/support/TiffIfdWriter.h"

namespace vexo_quenor::fixture {

namespace {

// Sample range shared by the synthetic scene, the preview's tone curve and the PGM scaling. A
// scene value of 0 lies at 512 and a value of 1 at 16383, a span of 15871.
constexpr uint16_t kBlackLevel = 512;
constexpr uint16_t kWhiteLevel = 16383;

// Returns false so that a caller can report and leave in one statement. error may be null, and the
// message is then dropped.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Keeps the value modulo 65536, the bit pattern a SHORT holds: -1 becomes 65535 and 65536 becomes
// 0.
uint16_t LowBits(int64_t v) {
    return static_cast<uint16_t>(v);
}

// The element count comes from the array type, so the length of a calibration table is also the
// count written for its tag. Changing a table's size in the description therefore changes the
// file.
template <typename T, size_t N>
std::vector<uint16_t> U16(const T (&values)[N]) {
    std::vector<uint16_t> out;
    for (T v : values) out.push_back(static_cast<uint16_t>(v));
    return out;
}

template <typename T, size_t N>
std::vector<int16_t> S16(const T (&values)[N]) {
    std::vector<int16_t> out;
    for (T v : values) out.push_back(static_cast<int16_t>(v));
    return out;
}

template <typename T, size_t N>
std::vector<uint8_t> U8(const T (&values)[N]) {
    std::vector<uint8_t> out;
    for (T v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Adds calibration tags to an IFD unless the description leaves them out.
class CalibrationTags {
public:
    // Keeps references to both arguments, so the writer and the calibration must outlive this
    // object.
    CalibrationTags(TiffIfdWriter& ifd, const KpxCalibration& c) : ifd_(ifd), c_(c) {}

    // Decides for each method below whether its tag is written. Code that adds a calibration tag
    // directly to the writer bypasses this and has to ask for itself.
    bool Omitted(uint16_t tag) const { return c_.omittedTags.count(tag) != 0; }

    void SShorts(uint16_t tag, const std::vector<int16_t>& v) {
        if (!Omitted(tag)) ifd_.AddSShorts(tag, v);
    }
    void Shorts(uint16_t tag, const std::vector<uint16_t>& v) {
        if (!Omitted(tag)) ifd_.AddShorts(tag, v);
    }
    void Bytes(uint16_t tag, const std::vector<uint8_t>& v) {
        if (!Omitted(tag)) ifd_.AddBytes(tag, kTypeByte, v);
    }
    // One value written whole (32 bits, sign-extended) into the value field.
    void Short1(uint16_t tag, int32_t v) {
        // A value that came through LowBits leaves the upper half of the field zero: -1 arrives as
        // 65535 and is stored as 0x0000FFFF.
        if (!Omitted(tag)) ifd_.AddRawField(tag, kTypeShort, 1, static_cast<uint32_t>(v));
    }
    // Takes the signed value as it is, so -1 fills the whole field with 0xFFFFFFFF, unlike a
    // Short1 value that went through LowBits.
    void SShort1(uint16_t tag, int32_t v) {
        if (!Omitted(tag)) ifd_.AddRawField(tag, kTypeSShort, 1, static_cast<uint32_t>(v));
    }
    void Byte1(uint16_t tag, uint8_t v) {
        if (!Omitted(tag)) ifd_.AddRawField(tag, kTypeByte, 1, v);
    }

private:
    TiffIfdWriter& ifd_;
    const KpxCalibration& c_;
};

// True for the two formats with the larger layout and the additional tags; 0x3210 is the one
// accepted format that gives false. Format 0x3230 gets further additions of its own, which are
// tested for separately.
bool IsLaterFormat(uint16_t format) {
    return format == 0x3220 || format == 0x3230;
}

// Entries shared by the private sub-IFD and the style blocks, in the writer's order, from the
// detail block up to the tone curve entries 0x788A..0x788C.
void AddDetailToCurves(CalibrationTags& t, const KpxCalibration& c, uint16_t format) {
    for (int i = 0; i < 13; ++i)
        t.Short1(static_cast<uint16_t>(0x78B0 + i), LowBits(c.detail78B0[i]));
    t.Shorts(0x78BD, U16(c.detail78BD));
    t.Shorts(0x78BE, U16(c.detail78BE));
    t.Short1(0x78BF, LowBits(c.detail78BF));
    t.Short1(0x78A0, c.rawNrSwitches[0]);
    t.Short1(0x78A1, c.rawNrSwitches[1]);
    for (int i = 0; i < 18; ++i) t.Short1(static_cast<uint16_t>(0x78C0 + i), c.rawNr78C0[i]);
    for (int i = 0; i < 6; ++i) t.Short1(static_cast<uint16_t>(0x78D2 + i), c.chromaNr78D2[i]);
    for (int i = 0; i < 8; ++i) t.SShort1(static_cast<uint16_t>(0x78D8 + i), c.chromaNr78D8[i]);
    t.SShort1(0x7849, c.pullWeightAt32);
    t.SShort1(0x784A, c.pullWeightAt16);
    t.SShort1(0x784B, c.pullWeightAt0);
    t.SShorts(0x784C, S16(c.pullQuadrantStrength));
    t.SShorts(0x784D, S16(c.pullQuadrantScale));
    // Flattens the centre pairs into one list in which each centre's two values stay side by side.
    std::vector<int16_t> centres;
    for (const auto& p : c.pullQuadrantCentre) {
        centres.push_back(p[0]);
        centres.push_back(p[1]);
    }
    t.SShorts(0x784E, centres);
    t.SShorts(0x784F, {6395, 33});
    t.Short1(0x7850, 0);
    t.Short1(0x7870, LowBits(c.toneCarriedA));
    t.Short1(0x7871, LowBits(c.toneCarriedB));
    // The first two compCurve values go here. The remaining four belong to 0x788D to 0x7890 and
    // are added by the callers, because a style block takes them from a different calibration.
    t.Short1(0x787A, LowBits(c.compCurve[0]));
    t.Short1(0x787B, LowBits(c.compCurve[1]));
    t.Short1(0x787D, LowBits(c.toneSwitch));
    // The later formats carry the whole tables, the earlier one just their first elements as
    // single values under the same tags.
    if (IsLaterFormat(format)) {
        t.Shorts(0x787E, U16(c.chroma787E));
        t.Shorts(0x787F, U16(c.chroma787F));
    } else {
        t.Short1(0x787E, LowBits(c.chroma787E[0]));
        t.Short1(0x787F, LowBits(c.chroma787F[0]));
    }
    t.Short1(0x7880, LowBits(c.chroma7880));
    t.Short1(0x7881, LowBits(c.chroma7881));
    for (int i = 0; i < 4; ++i) t.SShort1(static_cast<uint16_t>(0x7882 + i), c.sscsCalibration[i]);
    for (int i = 0; i < 3; ++i) t.SShort1(static_cast<uint16_t>(0x7886 + i), c.toneTableParams[i]);
    t.SShort1(0x7889, c.ycCompMode);
    t.Shorts(0x788A, U16(c.ycCompPoints));
    t.Shorts(0x788B, U16(c.ycCompCurveA));
    t.Shorts(0x788C, U16(c.ycCompCurveB));
}

void AddColourNoise(CalibrationTags& t, const KpxCalibration& c, uint16_t format) {
    if (!IsLaterFormat(format)) return;
    // Runs over 0x795E - 0x794A + 1 = 21 consecutive tags, and entry i of the table belongs to tag
    // 0x794A + i. Three of them are signed; a new signed tag has to be added to the test, or its
    // negative values lose their sign extension.
    for (int i = 0; i <= 0x795E - 0x794A; ++i) {
        const uint16_t tag = static_cast<uint16_t>(0x794A + i);
        const bool isSigned = tag == 0x794C || tag == 0x794E || tag == 0x7950;
        if (isSigned) {
            t.SShort1(tag, c.ccnr794A[i]);
        } else {
            t.Short1(tag, LowBits(c.ccnr794A[i]));
        }
    }
}

// Adds the recipe's own tags without consulting omittedTags. The callers do this after their
// regular entries, so an extra tag can put back one that was left out.
void AddExtras(TiffIfdWriter& ifd, const std::vector<KpxExtraTag>& extras) {
    for (const KpxExtraTag& e : extras) ifd.AddTyped(e.tag, e.type, e.values);
}

// The private sub-IFD of the writer, with blockOffsets as the values of 0x74C0.
TiffIfdWriter MakePrivateSubIfd(const KpxFixtureRecipe& recipe, const uint16_t activeArea[4],
                                const std::vector<uint32_t>& blockOffsets) {
    // The values of blockOffsets do not influence the size of the result, but their number does:
    // one offset fits into the entry's four-byte field, two need eight bytes elsewhere.
    // BuildKpxFixture relies on this when it measures the IFD with zeros and later builds it again
    // with the real offsets.
    const KpxCalibration& c = recipe.camera;
    const uint16_t format = recipe.formatCode;
    TiffIfdWriter ifd;
    CalibrationTags t(ifd, c);
    t.Shorts(0x7310, U16(c.channelLevels));
    t.Short1(0x7311, c.rawGain);
    t.SShorts(0x7312, S16(c.wbLevelsSecondary));
    t.SShorts(0x7313, S16(c.wbLevelsPrimary));
    t.SShorts(0x7314, S16(c.wbLevelsSecondaryRgb));
    t.SShorts(0x7315, S16(c.wbLevelsPrimaryRgb));
    t.Short1(0x7316, 0);
    t.SShorts(0x7841, S16(c.hueGainsAsShot));
    t.SShorts(0x7842, S16(c.hueGainsBase));
    t.SShorts(0x7843, S16(c.hueGainsSetA));
    t.SShorts(0x7844, S16(c.hueGainsSetB));
    t.SShorts(0x7845, S16(c.hueGainsSetC));
    t.SShorts(0x7846, S16(c.hueGainsSetD));
    t.SShorts(0x7847, S16(c.hueGainWeightsCustom));
    t.SShorts(0x7848, S16(c.hueGainWeightsAsShot));
    for (int m = 0; m < 6; ++m) t.SShorts(static_cast<uint16_t>(0x7861 + m), S16(c.comp7861[m]));
    t.SShorts(0x7867, S16(c.comp7867[0]));
    t.SShorts(0x7868, S16(c.comp7867[1]));
    t.SShorts(0x7800, S16(c.colorMatrix));
    t.SShorts(0x7801, S16(c.toningParams));
    t.SShorts(0x7802, S16(c.gammaTableA));
    t.SShorts(0x7803, S16(c.gammaTableB));
    t.SShorts(0x7804, S16(c.matrixColumn));
    t.Short1(0x74C6, LowBits(c.colorSpace));
    // The table rows are not taken in row order: for each tag, in ascending order, the row that
    // KpxWbPresetTag assigns to it is looked up. A row whose tag lies outside 0x7820 to 0x782D is
    // not written.
    for (uint16_t tag = 0x7820; tag <= 0x782D; ++tag) {
        for (int row = 0; row < 16; ++row) {
            if (KpxWbPresetTag(row) == tag) t.SShorts(tag, S16(c.wbPresetGains[row]));
        }
    }
    AddDetailToCurves(t, c, format);
    for (int i = 0; i < 4; ++i)
        t.Short1(static_cast<uint16_t>(0x788D + i), LowBits(c.compCurve[2 + i]));
    // Text does not go through CalibrationTags, so the omission has to be tested here.
    if (!t.Omitted(0x7770)) ifd.AddAscii(0x7770, "AsShot", 7);
    t.Short1(0x7771, c.colorSpace);
    t.Shorts(0x78E1, U16(c.hvk78E1));
    t.Short1(0x78EB, c.hvk78EB);
    t.Byte1(0x78EC, c.hvk78EC);
    t.Byte1(0x78ED, c.hvk78ED);
    t.Byte1(0x78EE, c.hvk78EE);
    t.Byte1(0x78EF, c.hvk78EF);
    t.Shorts(0x78F0, U16(c.hvk78F0));
    t.Shorts(0x78F1, U16(c.hvk78F1));
    t.Shorts(0x78F2, U16(c.hvk78F2));
    t.Shorts(0x78F3, U16(c.hvk78F3));
    t.Bytes(0x78F4, U8(c.hvk78F4));
    t.Bytes(0x78F5, U8(c.hvk78F5));
    t.Bytes(0x78F6, U8(c.hvk78F6));
    t.Bytes(0x78F7, U8(c.hvk78F7));
    t.Short1(0x78F8, LowBits(c.hvk78F8));
    t.Short1(0x78F9, LowBits(c.hvk78F9));
    t.Byte1(0x78FA, c.hvk78FA);
    t.Byte1(0x78FB, c.hvk78FB);
    t.Bytes(0x78FC, U8(c.hvk78FC));
    t.Bytes(0x78FD, U8(c.hvk78FD));
    t.Short1(0x78FE, LowBits(c.hvk78FE));
    t.Byte1(0x7901, c.hvk7901);
    t.Byte1(0x7902, c.hvk7902);
    t.Short1(0x7903, LowBits(c.hvk7903));
    t.Byte1(0x7908, c.hvk7908);
    for (int i = 0; i < 4; ++i) t.SShort1(static_cast<uint16_t>(0x7909 + i), c.hvk7909[i]);
    for (int i = 0; i < 3; ++i) t.Short1(static_cast<uint16_t>(0x790D + i), LowBits(c.hvk790D[i]));
    for (int i = 0; i < 11; ++i) {
        const uint16_t tag = static_cast<uint16_t>(0x7910 + i);
        // 0x7919 is the one signed value of this run of eleven tags.
        if (tag == 0x7919) {
            t.SShort1(tag, c.hvk7910[i]);
        } else {
            t.Short1(tag, LowBits(c.hvk7910[i]));
        }
    }
    for (int i = 0; i < 3; ++i) t.Byte1(static_cast<uint16_t>(0x791B + i), c.hvk791B[i]);
    t.Short1(0x791E, LowBits(c.hvk791E[0]));
    t.Short1(0x791F, LowBits(c.hvk791E[1]));
    t.Short1(0x7920, LowBits(c.hvk7920));
    AddColourNoise(t, c, format);
    if (format == 0x3230) {
        t.Short1(0x797C, 255);
        t.Shorts(0x797D, std::vector<uint16_t>(17, 0));
        t.Short1(0x797F, LowBits(c.lensAberrationSetting));
        // The first element counts the values behind it, red and blue together. With 11 values for
        // each colour it is 22 and the tag holds 23 elements, the red ones first. A reader has to
        // halve the count to find the blue ones, so both lists should have the same length.
        std::vector<uint16_t> aberration = {LowBits(
            static_cast<int64_t>(c.lensRedAberration.size() + c.lensBlueAberration.size()))};
        for (int16_t v : c.lensRedAberration) aberration.push_back(LowBits(v));
        for (int16_t v : c.lensBlueAberration) aberration.push_back(LowBits(v));
        t.Shorts(0x7980, aberration);
        t.Short1(0x7981, LowBits(c.lensDistortionSetting));
        // Laid out like the aberration tag, with the count in front: 11 values make 12 elements.
        std::vector<uint16_t> distortion = {LowBits(static_cast<int64_t>(c.lensDistortion.size()))};
        for (int16_t v : c.lensDistortion) distortion.push_back(LowBits(v));
        t.Shorts(0x7982, distortion);
    }
    t.Shorts(0x74C3, {activeArea[0], activeArea[1], activeArea[2], activeArea[3]});
    t.SShorts(0x74C5, S16(c.toningOffsets));
    // Without style blocks the tag still stands in the IFD, with count 0 and value 0.
    if (blockOffsets.empty()) {
        ifd.AddRawField(0x74C0, kTypeLong, 0, 0);
    } else {
        ifd.AddLongs(0x74C0, blockOffsets);
    }
    AddExtras(ifd, recipe.extraSubIfdTags);
    return ifd;
}

// Builds one style block from the style's own calibration. It carries a subset of the private
// sub-IFD's tags; 0x7841 and 0x7861, for example, are not written here, which is why the loop over
// 0x7861 + m starts at 1.
TiffIfdWriter MakeStyleBlock(const KpxFixtureRecipe& recipe, const KpxStyleRecipe& style) {
    const KpxCalibration& c = style.calibration;
    const uint16_t format = recipe.formatCode;
    TiffIfdWriter ifd;
    CalibrationTags t(ifd, c);
    t.SShorts(0x7842, S16(c.hueGainsBase));
    t.SShorts(0x7843, S16(c.hueGainsSetA));
    t.SShorts(0x7844, S16(c.hueGainsSetB));
    t.SShorts(0x7845, S16(c.hueGainsSetC));
    t.SShorts(0x7846, S16(c.hueGainsSetD));
    for (int m = 1; m < 6; ++m) t.SShorts(static_cast<uint16_t>(0x7861 + m), S16(c.comp7861[m]));
    t.SShorts(0x7312, S16(c.wbLevelsSecondary));
    t.SShorts(0x7313, S16(c.wbLevelsPrimary));
    t.SShorts(0x7314, S16(c.wbLevelsSecondaryRgb));
    t.SShorts(0x7315, S16(c.wbLevelsPrimaryRgb));
    t.SShorts(0x7800, S16(c.colorMatrix));
    t.SShorts(0x7801, S16(c.toningParams));
    t.SShorts(0x7802, S16(c.gammaTableA));
    t.SShorts(0x7803, S16(c.gammaTableB));
    t.SShorts(0x7804, S16(c.matrixColumn));
    AddDetailToCurves(t, c, format);
    // The writer copies these four from the private sub-IFD, not from the block.
    const KpxCalibration& base = recipe.camera;
    // The omission is looked up in the camera calibration, where the values come from. Going
    // through t would ask the style's omittedTags instead.
    for (int i = 0; i < 4; ++i) {
        if (!base.omittedTags.count(static_cast<uint16_t>(0x788D + i))) {
            ifd.AddRawField(static_cast<uint16_t>(0x788D + i), kTypeShort, 1,
                            LowBits(base.compCurve[2 + i]));
        }
    }
    ifd.AddAscii(0x7770, style.name);
    t.Short1(0x7771, c.colorSpace);
    AddColourNoise(t, c, format);
    return ifd;
}

// Takes one coordinate out of the points. Calling it twice on the same curve gives two lists of
// equal length whose elements match by index.
std::vector<uint16_t> CurveValues(const std::vector<KpxToneCurvePoint>& points, bool x) {
    std::vector<uint16_t> out;
    for (const KpxToneCurvePoint& p : points) out.push_back(x ? p.x : p.y);
    return out;
}

// Cuts the text to 19 characters, which leaves one of the 20 bytes for the closing zero.
void AddText20(TiffIfdWriter& ifd, uint16_t tag, const std::string& text) {
    ifd.AddAscii(tag, text.substr(0, 19), 20);
}

// Makes the IFD of one stored version, with a full copy of the preview JPEG inside. Its size
// therefore grows with the preview, and BuildKpxFixture has to measure each version before it can
// place the next.
TiffIfdWriter MakeVersionIfd(const KpxVersionRecipe& v, const std::vector<uint8_t>& jpeg) {
    TiffIfdWriter ifd;
    // The JPEG stream is recorded as LONG with count 1 so that its value field holds the
    // stream's offset.
    ifd.AddEntry(0x0201, kTypeLong, 1, jpeg);
    ifd.AddLongs(0x0202, {static_cast<uint32_t>(jpeg.size())});
    ifd.AddLongs(0x8000, {v.colorModeByNum});
    ifd.AddLongs(0x8001, {v.effectMode});
    ifd.AddLongs(0x8002, {v.whiteBalanceMode});
    ifd.AddShorts(0x8013, {v.colorTemperature});
    ifd.AddSLongs(0x8014, {v.temperatureAdjust});
    ifd.AddSLongs(0x8015, {v.colorRendering});
    ifd.AddSLongs(0x8016, {v.saturation});
    ifd.AddSLongs(0x8017, {v.contrast});
    ifd.AddSLongs(0x8018, {v.exposure});
    ifd.AddSLongs(0x8019, {v.hue});
    ifd.AddSLongs(0x801A, {v.apConGain});
    ifd.AddSLongs(0x801B, {v.overShoot});
    ifd.AddSLongs(0x801C, {v.underShoot});
    ifd.AddSLongs(0x801D, {v.threshold});
    ifd.AddShorts(0x801E, {v.enableNR});
    ifd.AddShorts(0x8021, U16(v.grayPoints));
    ifd.AddShorts(0x8022, {v.enableHVK});
    ifd.AddSLongs(0x8023, {v.hvkAnkle});
    ifd.AddSLongs(0x8024, {v.hvkShoulder});
    ifd.AddShorts(0x8026, {v.flagHueTurnBlock});
    ifd.AddSLongs(0x8027, {v.nrGain});
    ifd.AddSLongs(0x8028, {v.nrEdge});
    ifd.AddSLongs(0x8029, {v.nrChroma});
    ifd.AddSLongs(0x802D, {v.hvkShadowDetail});
    // These three are SHORT here but SLONG in MakeCurrentSettingsIfd.
    ifd.AddShorts(0x8030, {LowBits(v.centralRadius)});
    ifd.AddShorts(0x8031, {LowBits(v.centralStrength)});
    ifd.AddShorts(0x8032, {LowBits(v.peripheralStrength)});
    ifd.AddSLongs(0x8040, {v.distortionCorrection});
    for (int i = 0; i < 4; ++i) {
        // A curve without points leaves out both of its tags. Otherwise curve i has its x values
        // at 0x9000 + i and its y values at 0x9004 + i, so curve 2 uses 0x9002 and 0x9006.
        if (v.toneCurves[i].empty()) continue;
        ifd.AddShorts(static_cast<uint16_t>(0x9000 + i), CurveValues(v.toneCurves[i], true));
        ifd.AddShorts(static_cast<uint16_t>(0x9004 + i), CurveValues(v.toneCurves[i], false));
    }
    ifd.AddSLongs(0x900D, {v.aberrationCorrection});
    ifd.AddLongs(0x900E, {v.rotationEnable});
    ifd.AddSLongs(0x900F, {v.rotationAngle});
    ifd.AddLongs(0x9010, {v.cropEnable});
    ifd.AddLongs(0x9011, {v.cropRect[0], v.cropRect[1], v.cropRect[2], v.cropRect[3]});
    ifd.AddLongs(0x9012, {v.cropPreview[0], v.cropPreview[1]});
    AddText20(ifd, 0xD100, v.name);
    AddText20(ifd, 0xD101, v.date);
    return ifd;
}

// Writes a version's settings in the second form the file holds them in. It is not a copy of
// MakeVersionIfd: it has no JPEG, name, crop or rotation, some types differ, and two noise tags
// change places. A new setting may need an entry in both functions.
TiffIfdWriter MakeCurrentSettingsIfd(const KpxVersionRecipe& v) {
    TiffIfdWriter ifd;
    ifd.AddLongs(0x8000, {v.colorModeByNum});
    ifd.AddLongs(0x8002, {v.whiteBalanceMode});
    ifd.AddShorts(0x8013, {v.colorTemperature});
    const int32_t slongs[10] = {
        v.temperatureAdjust, v.colorRendering, v.saturation, v.contrast, v.exposure, v.hue,
        v.apConGain,         v.overShoot,      v.underShoot, v.threshold};
    // The position in the array decides the tag, from 0x8014 for the first value to 0x801D for the
    // tenth. Exposure, at index 4, lands on 0x8018, the same tag as in a version IFD, so the order
    // must not change.
    for (int i = 0; i < 10; ++i) ifd.AddSLongs(static_cast<uint16_t>(0x8014 + i), {slongs[i]});
    ifd.AddShorts(0x801E, {v.enableNR});
    ifd.AddShorts(0x8021, {v.grayPoints[0], v.grayPoints[1], v.grayPoints[2], v.grayPoints[3]});
    ifd.AddShorts(0x8022, {v.enableHVK});
    ifd.AddSLongs(0x8023, {v.hvkAnkle});
    ifd.AddSLongs(0x8024, {v.hvkShoulder});
    ifd.AddShorts(0x8026, {v.flagHueTurnBlock});
    // In this IFD 0x8028 carries the chroma strength and 0x8029 the edge setting.
    ifd.AddSLongs(0x8027, {v.nrGain});
    ifd.AddSLongs(0x8028, {v.nrChroma});
    ifd.AddSLongs(0x8029, {v.nrEdge});
    ifd.AddSLongs(0x802D, {v.hvkShadowDetail});
    ifd.AddSLongs(0x8030, {v.centralRadius});
    ifd.AddSLongs(0x8031, {v.centralStrength});
    ifd.AddSLongs(0x8032, {v.peripheralStrength});
    // Unlike in a version IFD, empty curves are written too.
    for (int i = 0; i < 4; ++i) {
        ifd.AddShorts(static_cast<uint16_t>(0x9000 + i), CurveValues(v.toneCurves[i], true));
        ifd.AddShorts(static_cast<uint16_t>(0x9004 + i), CurveValues(v.toneCurves[i], false));
    }
    ifd.AddLongs(0x9008, {0});
    return ifd;
}

// Translates quarter turns into EXIF orientation values. Code 1 gives 8 (shown turned 90 degrees
// counter-clockwise), code 2 gives 3 (180 degrees), code 3 gives 6 (90 degrees clockwise), and any
// other code counts as upright.
uint16_t ExifOrientation(int code) {
    switch (code) {
        case 1:
            return 8;
        case 2:
            return 3;
        case 3:
            return 6;
        default:
            return 1;
    }
}

// Gives exactly n bytes: shorter text is padded with zeros, longer text is cut. Text of n or more
// characters has no closing zero.
std::vector<uint8_t> Text(const std::string& s, size_t n) {
    std::vector<uint8_t> out(n, 0);
    std::memcpy(out.data(), s.data(), std::min(s.size(), n));
    return out;
}

// A quick development of the mosaic for the preview: one RGB pixel per 2 x 2 CFA cell,
// nearest cell, black level removed, a gamma of 2.2.
std::vector<uint8_t> RenderPreview(const KpxMosaic& m, const uint8_t cfa[4], uint32_t pw,
                                   uint32_t ph) {
    // Built on the first call and kept for later ones. It has one entry for each sample value from
    // 0 to 16383; values up to the black level of 512 map to 0 and 16383 maps to 255.
    static const std::vector<uint8_t> gammaLut = [] {
        std::vector<uint8_t> lut(16384);
        for (int v = 0; v < 16384; ++v) {
            const double t =
                std::clamp((v - kBlackLevel) / double(kWhiteLevel - kBlackLevel), 0.0, 1.0);
            lut[v] = static_cast<uint8_t>(std::lround(255.0 * std::pow(t, 1.0 / 2.2)));
        }
        return lut;
    }();
    std::vector<uint8_t> rgb(static_cast<size_t>(pw) * ph * 3);
    const uint32_t cellsX = std::max<uint32_t>(1, m.width / 2);
    const uint32_t cellsY = std::max<uint32_t>(1, m.height / 2);
    for (uint32_t y = 0; y < ph; ++y) {
        // Picks the cell by proportion: with 1000 cell rows and a preview 120 rows high, row 119
        // reads cell row 119 * 1000 / 120 = 991. The product is formed in 64 bits so that it
        // cannot overflow.
        const uint32_t cy = std::min(cellsY - 1, static_cast<uint32_t>(uint64_t{y} * cellsY / ph));
        for (uint32_t x = 0; x < pw; ++x) {
            const uint32_t cx =
                std::min(cellsX - 1, static_cast<uint32_t>(uint64_t{x} * cellsX / pw));
            uint32_t sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
            // Bit 0 of p is the column in the cell and bit 1 the row, the same order as in cfa.
            // Samples of one colour are averaged, which normally concerns the two greens. The
            // limits on sx and sy repeat the last column or row when the mosaic is only one sample
            // wide or high.
            for (int p = 0; p < 4; ++p) {
                const uint32_t sx = std::min(m.width - 1, 2 * cx + (p & 1));
                const uint32_t sy = std::min(m.height - 1, 2 * cy + (p >> 1));
                const uint8_t colour = std::min<uint8_t>(cfa[p], 2);
                sum[colour] += m.samples[static_cast<size_t>(sy) * m.width + sx];
                ++n[colour];
            }
            uint8_t* out = &rgb[(static_cast<size_t>(y) * pw + x) * 3];
            for (int k = 0; k < 3; ++k) {
                // A colour that does not occur in the CFA has no samples and comes out as 0
                // instead of dividing by zero.
                const uint32_t v = n[k] ? std::min<uint32_t>(sum[k] / n[k], 16383) : 0;
                out[k] = gammaLut[v];
            }
        }
    }
    return rgb;
}

// base must stay the first member, because JpegErrorExit casts the library's pointer back to this
// type.
struct JpegErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. It jumps back into
// EncodeJpegRgb, so that an encoding error becomes a false result; the library's message is not
// kept.
void JpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

}  // namespace

// Encodes tightly packed RGB rows. rgb may be longer than the picture needs but not shorter. On
// failure out is empty, since it is cleared first and filled only after the encoder has finished.
bool EncodeJpegRgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int quality,
                   std::vector<uint8_t>& out) {
    out.clear();
    if (width == 0 || height == 0 || rgb.size() < static_cast<size_t>(width) * height * 3) {
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.base);
    // Has to be set after jpeg_std_error, which fills in the default handlers, and the jump target
    // must be set before the first library call that can fail.
    err.base.error_exit = JpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The library allocated this buffer, so the bytes are copied out and the buffer is released
    // with free. jpeg_destroy_compress does not do that.
    out.assign(buffer, buffer + size);
    free(buffer);
    return true;
}

// Computes a scene in RGB and keeps for each position the one colour its CFA cell asks for. The
// same arguments give the same samples, because the noise comes from a small generator started
// from seed and not from a global one.
KpxMosaic MakeSyntheticMosaic(uint32_t width, uint32_t height, const uint8_t cfa[4],
                              uint32_t seed, const std::array<double, 3>& response) {
    KpxMosaic m;
    m.width = width;
    m.height = height;
    m.samples.resize(static_cast<size_t>(width) * height);
    const double range = kWhiteLevel - kBlackLevel;
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y) {
        // A mosaic of a single row or column would divide by zero here; its position counts as 0.
        const double fy = height > 1 ? double(y) / (height - 1) : 0.0;
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = width > 1 ? double(x) / (width - 1) : 0.0;
            // Smooth scene: a warm-to-cool gradient, a grey ramp in the bottom eighth and
            // three saturated patches.
            double rgb[3] = {0.15 + 0.7 * fx, 0.2 + 0.5 * fy, 0.75 - 0.6 * fx};
            // The ramp replaces the gradient below 7/8 of the height. The patches lie between 0.1
            // and 0.3 of the height, so the two never meet.
            if (fy > 0.875) rgb[0] = rgb[1] = rgb[2] = fx;
            if (fx > 0.1 && fx < 0.25 && fy > 0.1 && fy < 0.3) {
                rgb[0] = 0.8, rgb[1] = 0.1, rgb[2] = 0.1;
            } else if (fx > 0.4 && fx < 0.55 && fy > 0.1 && fy < 0.3) {
                rgb[0] = 0.1, rgb[1] = 0.7, rgb[2] = 0.15;
            } else if (fx > 0.7 && fx < 0.85 && fy > 0.1 && fy < 0.3) {
                rgb[0] = 0.1, rgb[1] = 0.2, rgb[2] = 0.85;
            }
            // Advances once per sample in row order, with 32-bit wrap-around. Changing the order
            // of the loops would change the noise of the whole picture.
            state = state * 1664525u + 1013904223u;
            // Four of the upper bits give 0 to 15, shifted to -8 to 7.
            const int noise = static_cast<int>((state >> 24) & 15) - 8;
            const uint8_t colour = std::min<uint8_t>(cfa[((y & 1) << 1) | (x & 1)], 2);
            // A scene value of 0.5 with a response of 1 gives 512 + 7935 = 8447 before noise. A
            // response above 1 can pass the white level, and the clamp below then cuts the sample
            // off at 16383.
            const int v = kBlackLevel + static_cast<int>(rgb[colour] * response[colour] * range) + noise;
            m.samples[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(std::clamp(v, 0, int{kWhiteLevel}));
        }
    }
    return m;
}

// Reads a binary PGM with one or two bytes per sample. out is left as it was until the header and
// all pixel data have been read, so a failed call does not leave a half-filled mosaic.
bool ReadPgm16(const std::string& path, KpxMosaic& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    // Reads one header word, skipping leading white space and comments up to the end of their
    // line. It consumes exactly one white-space character after the word. For the maximum value
    // that is the single separator PGM puts before the pixel data, so the binary read starts at
    // the right byte.
    auto token = [&in](std::string& t) {
        t.clear();
        char ch;
        while (in.get(ch)) {
            if (ch == '#') {
                std::string ignored;
                std::getline(in, ignored);
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(ch))) {
                if (!t.empty()) return true;
                continue;
            }
            t.push_back(ch);
        }
        return !t.empty();
    };
    std::string magic, w, h, maxv;
    if (!token(magic) || magic != "P5") return Fail(error, "not a binary PGM (P5)");
    if (!token(w) || !token(h) || !token(maxv)) return Fail(error, "truncated PGM header");
    const unsigned long width = std::strtoul(w.c_str(), nullptr, 10);
    const unsigned long height = std::strtoul(h.c_str(), nullptr, 10);
    const unsigned long maxval = std::strtoul(maxv.c_str(), nullptr, 10);
    // A word that is not a number is read as 0 and refused here as well. The upper limit on the
    // size is the one BuildKpxFixture sets, whose raw IFD stores width and height as 16-bit
    // values.
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || maxval == 0 ||
        maxval > 65535) {
        return Fail(error, "unsupported PGM size or maximum value");
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t bytesPer = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw(pixels * bytesPer);
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
        return Fail(error, "PGM pixel data is short");
    }
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.samples.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        // PGM stores two-byte samples with the high byte first.
        uint32_t v = bytesPer == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
        if (v > maxval) v = static_cast<uint32_t>(maxval);
        // Scales down only when the range exceeds 14 bits: with a maximum of 65535, a sample of
        // 32768 becomes 32768 * 16383 / 65535 = 8191. Files with a maximum of 16383 or less keep
        // their values.
        if (maxval > kWhiteLevel) v = static_cast<uint32_t>(uint64_t{v} * kWhiteLevel / maxval);
        out.samples[i] = static_cast<uint16_t>(v);
    }
    return true;
}

// Gives the start of each block for a format, beginning with the 0x3210 layout and moving blocks
// for the later formats. A block's slot reaches to the start of the next one, so moving one offset
// alone changes the room of two blocks. end is where the raw strip begins.
KpxLayout KpxLayoutFor(uint16_t formatCode) {
    KpxLayout l;
    l.ifd0 = 8;
    l.exif = 322;
    l.makerNote = 1352;
    l.interop = 49664;
    l.ifd1 = 49696;
    l.thumbnail = 51746;
    l.privateIfd = 54432;
    l.privateSubIfd = 54624;
    l.values7250 = 111968;
    l.currentSettings = 122208;
    l.rawIfd = 133360;
    l.preview = 174659;
    l.end = 576032;
    l.privateBlockLength = 62112;
    // Applies to 0x3230 too, which adds its own shifts below to the result of this step.
    if (IsLaterFormat(formatCode)) {
        for (uint32_t* p : {&l.makerNote, &l.interop, &l.ifd1, &l.thumbnail, &l.privateIfd})
            *p += 32;
        l.privateSubIfd += 296;
        for (uint32_t* p : {&l.values7250, &l.currentSettings, &l.rawIfd, &l.preview, &l.end}) {
            *p += 3728;
        }
        l.privateBlockLength = 65544;
    }
    if (formatCode == 0x3230) {
        // Saved before the move, because the new place of the current settings is counted from the
        // old one. For 0x3230 it is 111968 + 3728 = 115696, the current settings go to 115696 +
        // 131278 = 246974, and the blocks behind them move by 246974 - 125936 = 121038. The strip
        // then begins at 700798.
        const uint32_t oldValues = l.values7250;
        l.values7250 += 206;
        const uint32_t current = oldValues + 131278;
        const uint32_t shift = current - l.currentSettings;
        l.currentSettings = current;
        l.rawIfd += shift;
        l.preview += shift;
        l.end += shift;
    }
    return l;
}

// Makes room for a GPS IFD between the maker note and the interoperability IFD. The blocks in
// front of that gap move by 12, the size of the additional IFD0 entry, and those behind it by
// 2060, which leaves 2060 - 12 = 2048 bytes for the GPS IFD.
KpxLayout KpxLayoutFor(uint16_t formatCode, bool hasGps) {
    KpxLayout l = KpxLayoutFor(formatCode);
    if (!hasGps) return l;
    // Must be read before the shifts: the GPS IFD takes the place the interoperability IFD had,
    // and is then moved by 12 itself.
    l.gps = l.interop;
    for (uint32_t* p : {&l.exif, &l.makerNote, &l.gps}) *p += 12;
    for (uint32_t* p : {&l.interop, &l.ifd1, &l.thumbnail, &l.privateIfd, &l.privateSubIfd,
                        &l.values7250, &l.currentSettings, &l.rawIfd, &l.preview, &l.end}) {
        *p += 2060;
    }
    return l;
}

// Checks the recipe, encodes the pictures, measures the settings block, and then writes the
// blocks. out is reset at the start and may hold a partly built file when the result is false, so
// it should be used only after success. The zeroed buffer is filled by position, so most IFDs
// could be written in another order, but the encipherment has to follow the private blocks, and
// the strip and settings extend the buffer at the end.
bool BuildKpxFixture(const KpxFixtureRecipe& recipe, KpxFixture& out, std::string* error) {
    out = KpxFixture();
    const KpxMosaic& m = recipe.mosaic;
    if (recipe.formatCode != 0x3210 && recipe.formatCode != 0x3220 && recipe.formatCode != 0x3230) {
        return Fail(error, "format code must be 0x3210, 0x3220 or 0x3230");
    }
    if (m.width == 0 || m.height == 0 || m.width > 65535 || m.height > 65535 ||
        m.samples.size() != static_cast<size_t>(m.width) * m.height) {
        return Fail(error, "mosaic size does not match its samples (or exceeds 65535)");
    }
    for (uint8_t c : recipe.cfa) {
        if (c > 2) return Fail(error, "CFA colours are 0, 1 or 2");
    }
    if (recipe.rawType > 1) return Fail(error, "raw type must be 0 (16-bit) or 1 (12-bit packed)");
    // Two samples share three bytes, so a row of odd width would end in the middle of a byte
    // group.
    if (recipe.rawType == 1 && (m.width & 1))
        return Fail(error, "12-bit packing needs an even width");
    // For 100 x 80 samples this is 12000 bytes when packed and 16000 otherwise.
    const uint64_t stripBytes =
        recipe.rawType == 1 ? uint64_t{m.width} * m.height * 3 / 2 : uint64_t{m.width} * m.height * 2;
    const bool hasGps = !recipe.gpsTags.empty();
    const KpxLayout L = KpxLayoutFor(recipe.formatCode, hasGps);
    // Offsets in the file are 32-bit. The test leaves half of that range for the settings block,
    // whose size is not yet known here.
    if (L.end + stripBytes > UINT32_MAX / 2) return Fail(error, "mosaic too large for a KPX");
    out.layout = L;
    out.privateBlockLength =
        recipe.privateBlockLength ? recipe.privateBlockLength : L.privateBlockLength;

    // Preview and thumbnail pictures.
    std::vector<uint8_t> preview, thumbnail;
    if (recipe.makePreview) {
        if (recipe.previewWidth == 0 || recipe.previewHeight == 0) return Fail(error, "empty preview");
        if (!EncodeJpegRgb(RenderPreview(m, recipe.cfa, recipe.previewWidth, recipe.previewHeight),
                           recipe.previewWidth, recipe.previewHeight, 85, preview)) {
            return Fail(error, "preview JPEG could not be encoded");
        }
        if (preview.size() > L.end - L.preview) return Fail(error, "preview JPEG exceeds its slot");
        // A thumbnail that cannot be made or does not fit is dropped without failing the build,
        // unlike the preview.
        if (recipe.thumbnailWidth == 0 || recipe.thumbnailHeight == 0 ||
            !EncodeJpegRgb(RenderPreview(m, recipe.cfa, recipe.thumbnailWidth, recipe.thumbnailHeight),
                           recipe.thumbnailWidth, recipe.thumbnailHeight, recipe.thumbnailQuality,
                           thumbnail) ||
            thumbnail.size() > L.privateIfd - L.thumbnail) {
            thumbnail.clear();  // the slot stays zero
        }
    }
    out.previewSize = static_cast<uint32_t>(preview.size());

    // Settings block: settings IFD then the version IFDs, offsets from the settings IFD.
    const bool hasSettings = !recipe.versions.empty() || !recipe.settingsBlock.empty();
    // The settings block follows the strip directly. An offset of 0 in the private IFD stands for
    // no settings block.
    const uint32_t settingsOffset = hasSettings ? static_cast<uint32_t>(L.end + stripBytes) : 0;
    IfdLayout packed;
    packed.absoluteOffsets = false;
    packed.evenValues = false;
    packed.sortByTag = true;
    std::vector<TiffIfdWriter> versionIfds;
    std::vector<uint32_t> versionRel;
    // Start of the first version IFD, counted from the settings IFD. Three entries take 2 + 3 * 12
    // + 4 = 42 bytes. A single version offset fits into its entry, while two or more are stored
    // behind the IFD at four bytes each, so two versions start at 50.
    uint32_t cursor =
        recipe.versions.size() < 2 ? 42 : 42 + 4 * static_cast<uint32_t>(recipe.versions.size());
    for (const KpxVersionRecipe& v : recipe.versions) {
        versionIfds.push_back(MakeVersionIfd(v, preview));
        versionRel.push_back(cursor);
        // The size has to be taken with the same layout that the final WriteAt uses, or the
        // recorded offsets would not meet the IFDs.
        cursor += static_cast<uint32_t>(versionIfds.back().Size(packed));
    }
    TiffIfdWriter settingsIfd;
    if (!recipe.versions.empty()) {
        settingsIfd.AddLongs(0xD000, {recipe.currentVersion});
        settingsIfd.AddLongs(0xD001, versionRel);
        // When this entry is left out, the IFD is 12 bytes shorter than the 42 assumed above; the
        // gap is filled with zeros when the first version is placed.
        if (recipe.settingsFormat) settingsIfd.AddLongs(0xD002, {recipe.settingsFormat});
    }

    std::vector<uint8_t>& b = out.bytes;
    b.reserve(L.end + stripBytes + cursor + 16);
    // Covers everything in front of the strip with zeros, so the unused rest of each slot reads as
    // zero.
    b.assign(L.end, 0);
    ByteWriter w(b, false);
    w.PutBytes(0, "II", 2);
    w.Put16(2, 42);
    w.Put32(4, L.ifd0);

    // Writes an IFD with its outlying values only if it ends by limit, normally the start of the
    // next block. For 0x3210 without GPS, IFD0 may use 322 - 8 = 314 bytes. Without this test a
    // long text in the recipe would be overwritten by the next block.
    auto place = [&](const TiffIfdWriter& ifd, uint32_t at, uint32_t limit, uint32_t next,
                     const char* what) -> bool {
        if (at + ifd.Size() > limit) return Fail(error, std::string(what) + " exceeds its block");
        ifd.WriteAt(b, at, next);
        return true;
    };

    // IFD0.
    {
        TiffIfdWriter ifd;
        ifd.AddLongs(254, {1});
        ifd.AddShorts(259, {6});
        ifd.AddAscii(270, "VEXO DSC", 9);
        ifd.AddAscii(271, "VEXO ", 6);
        // Names of ten or more characters are cut to exactly ten bytes, with no closing zero.
        if (recipe.modelName.size() < 10) {
            ifd.AddAscii(272, recipe.modelName);
        } else {
            ifd.AddBytes(272, kTypeAscii, Text(recipe.modelName, 10));
        }
        ifd.AddShorts(274, {ExifOrientation(recipe.orientation)});
        ifd.AddRationals(282, kTypeRational, {350, 1});
        ifd.AddRationals(283, kTypeRational, {350, 1});
        ifd.AddShorts(296, {2});
        ifd.AddAscii(305, recipe.software);
        ifd.AddAscii(306, "2026:01:02 10:20:30", 20);
        ifd.AddLongs(330, {L.rawIfd});
        ifd.AddLongs(513, {L.preview});
        // Records the length of the whole slot, not of the JPEG, whose true size is kept in
        // out.previewSize. A reader of this tag therefore gets the picture followed by zeros. The
        // thumbnail in IFD1 is recorded the same way.
        ifd.AddLongs(514, {L.end - L.preview});
        ifd.AddLongs(34665, {L.exif});
        if (hasGps) ifd.AddLongs(34853, {L.gps});
        ifd.AddRawField(50740, kTypeByte, 4, L.privateIfd);
        if (!place(ifd, L.ifd0, L.exif, L.ifd1, "IFD0")) return false;
    }
    // EXIF IFD.
    {
        const bool later = IsLaterFormat(recipe.formatCode);
        TiffIfdWriter ifd;
        ifd.AddRationals(33434, kTypeRational, {1, 125});
        ifd.AddRationals(33437, kTypeRational, {56, 10});
        ifd.AddShorts(34850, {2});
        ifd.AddShorts(34855, {recipe.iso});
        if (later) {
            ifd.AddShorts(34864, {2});
            ifd.AddLongs(34866, {recipe.iso});
        }
        ifd.AddBytes(36864, kTypeUndefined, {'0', '2', '2', '1'});
        ifd.AddAscii(36867, recipe.dateTimeOriginal, 20);
        ifd.AddAscii(36868, recipe.dateTimeOriginal, 20);
        ifd.AddBytes(37121, kTypeUndefined, {1, 2, 3, 0});
        ifd.AddRationals(37122, kTypeRational, {8, 1});
        ifd.AddRationals(37379, kTypeSRational, {0, 1});
        ifd.AddRationals(37380, kTypeSRational, {0, 10});
        ifd.AddRationals(37381, kTypeRational, {0, 100});
        ifd.AddShorts(37383, {5});
        ifd.AddShorts(37384, {0});
        ifd.AddShorts(37385, {recipe.flash});
        ifd.AddRationals(37386, kTypeRational, {350, 10});
        // The maker note is written separately further down, so its entry gets the count and the
        // offset by hand. The count reaches up to the interoperability IFD and thus includes the
        // GPS slot when there is one.
        ifd.AddRawField(37500, kTypeUndefined, L.interop - L.makerNote, L.makerNote);
        ifd.AddBytes(37510, kTypeUndefined, std::vector<uint8_t>(64, 0));
        ifd.AddBytes(40960, kTypeUndefined, {'0', '1', '0', '0'});
        ifd.AddShorts(40961, {1});
        ifd.AddLongs(40962, {m.width});
        ifd.AddLongs(40963, {m.height});
        ifd.AddLongs(40965, {L.interop});
        ifd.AddBytes(41728, kTypeUndefined, {3});
        ifd.AddBytes(41729, kTypeUndefined, {1});
        for (uint16_t tag : {41985, 41986, 41987}) ifd.AddShorts(tag, {0});
        ifd.AddRationals(41988, kTypeRational, {0, 1});
        for (uint16_t tag : {41989, 41990, 41992, 41993, 41994}) ifd.AddShorts(tag, {0});
        if (later) {
            ifd.AddRationals(42034, kTypeRational, {0, 1, 0, 1, 0, 1, 0, 1});
            ifd.AddBytes(42036, kTypeAscii, std::vector<uint8_t>(40, 0));
        }
        if (!place(ifd, L.exif, L.makerNote, 0, "EXIF IFD")) return false;
    }
    // Maker note, entries in ascending tag order.
    {
        TiffIfdWriter ifd;
        for (uint16_t tag : {0x0010, 0x0018, 0x0020}) ifd.AddRawField(tag, kTypeUndefined, 0, 0);
        ifd.AddLongs(0x0102, {0});
        ifd.AddRationals(0x0104, kTypeSRational, {0, 1});
        ifd.AddLongs(0x0105, {0});
        ifd.AddLongs(0x0112, {0});
        ifd.AddRawField(0x0114, kTypeUndefined, 0, 0);
        ifd.AddLongs(0x0115, {recipe.makerNote0115});
        ifd.AddRawField(0x0116, kTypeUndefined, 0, 0);
        ifd.AddRawField(0x2000, kTypeUndefined, 1, 0);
        ifd.AddLongs(0x2002, {0});
        ifd.AddBytes(0x2003, kTypeAscii, std::vector<uint8_t>(256, 0));
        if (recipe.hasMakerNote2009) ifd.AddShorts(0x2009, {recipe.makerNote2009});
        const uint8_t v = recipe.formatCode == 0x3230 ? 3 : recipe.formatCode == 0x3220 ? 2 : 1;
        ifd.AddBytes(0xB000, kTypeByte, {3, v, 0, 0});
        ifd.AddShorts(0xB001, {static_cast<uint16_t>(recipe.modelId)});
        ifd.AddAscii(0xB020, recipe.asShotStyle);
        // Writes the run of tags with value 0 except 0xB025, which the recipe can set.
        for (uint16_t tag = 0xB021; tag <= 0xB027; ++tag) {
            ifd.AddLongs(tag, {tag == 0xB025 ? recipe.makerNoteB025 : 0});
        }
        ifd.AddLongs(0xB029, {0});
        ifd.AddBytes(0xB02A, kTypeByte, std::vector<uint8_t>(8, 0));
        ifd.AddLongs(0xB02B, {m.height, m.width});
        ifd.AddLongs(0xB02C, {recipe.previewHeight, recipe.previewWidth});
        if (!place(ifd, L.makerNote, hasGps ? L.gps : L.interop, 0, "maker note")) return false;
    }
    if (hasGps) {
        TiffIfdWriter ifd;
        AddExtras(ifd, recipe.gpsTags);
        if (!place(ifd, L.gps, L.interop, 0, "GPS IFD")) return false;
    }
    // Interoperability IFD and IFD1.
    {
        TiffIfdWriter ifd;
        ifd.AddAscii(1, "R98", 4);
        ifd.AddBytes(2, kTypeUndefined, {'0', '1', '0', '0'});
        if (!place(ifd, L.interop, L.ifd1, 0, "interoperability IFD")) return false;
    }
    {
        TiffIfdWriter ifd;
        ifd.AddLongs(254, {1});
        ifd.AddShorts(259, {6});
        ifd.AddAscii(271, "VEXO ", 6);
        // Cut to nine characters here, so that a zero remains within the ten bytes; IFD0 keeps a
        // tenth character instead.
        ifd.AddAscii(272, recipe.modelName.substr(0, 9), 10);
        ifd.AddShorts(274, {ExifOrientation(recipe.orientation)});
        ifd.AddRationals(282, kTypeRational, {72, 1});
        ifd.AddRationals(283, kTypeRational, {72, 1});
        ifd.AddShorts(296, {2});
        ifd.AddAscii(306, "2026:01:02 10:20:30", 20);
        ifd.AddLongs(513, {L.thumbnail});
        ifd.AddLongs(514, {L.privateIfd - L.thumbnail});
        if (!place(ifd, L.ifd1, L.thumbnail, 0, "IFD1")) return false;
        if (!thumbnail.empty()) w.PutBytes(L.thumbnail, thumbnail.data(), thumbnail.size());
    }
    // Private IFD.
    {
        TiffIfdWriter ifd;
        ifd.AddLongs(0x7200, {L.privateSubIfd});
        // This may be the recipe's own length. It limits the room for the private blocks below but
        // does not set how many bytes are enciphered.
        ifd.AddLongs(0x7201, {out.privateBlockLength});
        ifd.AddShorts(0x7202, {0});
        ifd.AddShorts(0x7220, {1});
        // The same key is used for the encipherment below and has to match, since a reader takes
        // it from here. This IFD itself is not enciphered.
        ifd.AddRawField(0x7221, kTypeUndefined, 4, recipe.key);
        ifd.AddLongs(0x7240, {L.currentSettings});
        ifd.AddLongs(0x7241, {settingsOffset});
        ifd.AddRawField(0x7250, kTypeShort, 0, 0);
        ifd.AddShorts(0x7251, {0});
        if (!place(ifd, L.privateIfd, L.privateSubIfd, 0, "private IFD")) return false;
    }
    // Private sub-IFD and style blocks, then the encipherment.
    {
        uint16_t area[4] = {recipe.activeArea[0], recipe.activeArea[1], recipe.activeArea[2],
                            recipe.activeArea[3]};
        // A right edge of 0 in the recipe selects the full mosaic, whatever the other three values
        // are.
        if (area[2] == 0) {
            area[0] = area[1] = 0;
            area[2] = static_cast<uint16_t>(m.width);
            area[3] = static_cast<uint16_t>(m.height);
        }
        std::vector<TiffIfdWriter> blocks;
        for (const KpxStyleRecipe& s : recipe.styles) blocks.push_back(MakeStyleBlock(recipe, s));
        std::vector<uint32_t> offsets(blocks.size(), 0);
        // The sub-IFD holds the offsets of blocks that stand behind it, so its size must be known
        // first. It is built once with zeros in place of the offsets, just to be measured.
        const size_t subSize = MakePrivateSubIfd(recipe, area, offsets).Size();
        size_t pos = L.privateSubIfd + subSize;
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Rounds up to an even offset: 57001 becomes 57002, and 57002 stays.
            pos = (pos + 1) & ~size_t{1};
            offsets[i] = static_cast<uint32_t>(pos);
            pos += blocks[i].Size();
        }
        // The blocks must stay within the declared length and must not reach the current-settings
        // IFD, whichever comes first.
        const uint64_t limit = std::min<uint64_t>(
            uint64_t{L.privateSubIfd} + out.privateBlockLength, L.currentSettings);
        if (pos > limit) return Fail(error, "private sub-IFD and style blocks exceed the block");
        MakePrivateSubIfd(recipe, area, offsets).WriteAt(b, L.privateSubIfd, 0);
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i].WriteAt(b, offsets[i], 0);
        out.styleBlockOffsets = offsets;
        out.privateContentEnd = static_cast<uint32_t>(pos);
        // Runs last, over the sub-IFD and the style blocks as one stretch, including the padding
        // between them. Writing to this range afterwards would leave plain bytes among enciphered
        // ones. The rest of the slot stays zero.
        QnPrivateBlockCipherTransform(recipe.key, b.data() + L.privateSubIfd, pos - L.privateSubIfd);
    }
    // Current-settings IFD.
    {
        // When the current version is not in the list, which includes an empty list, default
        // settings are written.
        const KpxVersionRecipe current = recipe.currentVersion < recipe.versions.size()
                                           ? recipe.versions[recipe.currentVersion]
                                           : KpxVersionRecipe();
        if (!place(MakeCurrentSettingsIfd(current), L.currentSettings, L.rawIfd, 0,
                   "current-settings IFD")) {
            return false;
        }
    }
    // Raw IFD.
    {
        TiffIfdWriter ifd;
        ifd.AddLongs(254, {0});
        ifd.AddShorts(256, {static_cast<uint16_t>(m.width)});
        ifd.AddShorts(257, {static_cast<uint16_t>(m.height)});
        // Stays 16 for packed data too; what tells the two forms apart is tag 0x7000.
        ifd.AddShorts(258, {16});
        ifd.AddShorts(259, {32767});
        ifd.AddShorts(262, {32803});
        ifd.AddShorts(277, {1});
        ifd.AddShorts(284, {1});
        ifd.AddRationals(282, kTypeRational, {350, 1});
        ifd.AddRationals(283, kTypeRational, {350, 1});
        ifd.AddShorts(296, {2});
        ifd.AddShorts(33421, {2, 2});
        ifd.AddBytes(33422, kTypeByte, {recipe.cfa[0], recipe.cfa[1], recipe.cfa[2], recipe.cfa[3]});
        ifd.AddShorts(0x7000, {recipe.rawType});
        ifd.AddShorts(0x7001, {static_cast<uint16_t>(recipe.rawBigEndian ? 0 : 1)});
        ifd.AddShorts(0x7010, {8000, 10400, 12900, 14100});
        ifd.AddShorts(0x7011, {4000, 7200, 10050, 12075});
        ifd.AddSShorts(0x7020, {3});
        ifd.AddLongs(273, {L.end});
        ifd.AddShorts(278, {static_cast<uint16_t>(m.height)});
        ifd.AddLongs(279, {static_cast<uint32_t>(stripBytes)});
        AddExtras(ifd, recipe.extraRawIfdTags);
        if (!place(ifd, L.rawIfd, L.preview, 0, "raw IFD")) return false;
    }
    if (!preview.empty()) w.PutBytes(L.preview, preview.data(), preview.size());

    // Raw samples.
    b.resize(L.end + stripBytes);
    // Taken after the resize, which may move the buffer, and for the same reason not to be used
    // after the settings block is added.
    uint8_t* raw = b.data() + L.end;
    if (recipe.rawType == 1) {
        // Two 12-bit samples in three bytes, little-endian; each row starts at 3 x width / 2.
        for (size_t i = 0; i + 1 < m.samples.size(); i += 2) {
            // Drops the two lowest bits of each 14-bit sample. The 12-bit values 0xABC and 0xDEF
            // become the bytes BC, FA, DE. Samples must not exceed 16383, or the upper bits of the
            // first spill into the second.
            const uint16_t s0 = m.samples[i] >> 2, s1 = m.samples[i + 1] >> 2;
            uint8_t* p = raw + i / 2 * 3;
            p[0] = static_cast<uint8_t>(s0);
            p[1] = static_cast<uint8_t>((s0 >> 8) | ((s1 & 0x0F) << 4));
            p[2] = static_cast<uint8_t>(s1 >> 4);
        }
    } else {
        // Position of the low byte within a sample. 0x1234 is stored as 34 12, or as 12 34 when
        // big-endian.
        const int lo = recipe.rawBigEndian ? 1 : 0;
        for (size_t i = 0; i < m.samples.size(); ++i) {
            raw[2 * i + lo] = static_cast<uint8_t>(m.samples[i]);
            raw[2 * i + (1 - lo)] = static_cast<uint8_t>(m.samples[i] >> 8);
        }
    }

    // Settings block.
    if (!recipe.settingsBlock.empty()) {
        // Bytes given by the recipe are taken as they stand and win over the settings IFD built
        // from versions. versionOffsets then stays empty.
        b.resize(settingsOffset, 0);
        b.insert(b.end(), recipe.settingsBlock.begin(), recipe.settingsBlock.end());
        out.settingsOffset = settingsOffset;
    } else if (!recipe.versions.empty()) {
        settingsIfd.WriteAt(b, settingsOffset, 0, packed);
        out.settingsOffset = settingsOffset;
        for (size_t i = 0; i < versionIfds.size(); ++i) {
            const size_t at = settingsOffset + versionRel[i];
            // Closes a gap between the end of the last write and the recorded place of this
            // version.
            if (b.size() < at) b.resize(at, 0);
            versionIfds[i].WriteAt(b, at, 0, packed);
            out.versionOffsets.push_back(static_cast<uint32_t>(at));
        }
    }
    return true;
}

// Writes to a temporary name beside the target and renames it when complete, so path does not show
// a partly written file. The result of fclose counts as well, because buffered data may fail to
// reach the disk only then. If writing fails, the temporary file is removed.
bool WriteKpxFixture(const KpxFixtureRecipe& recipe, const std::string& path, std::string* error) {
    KpxFixture fixture;
    if (!BuildKpxFixture(recipe, fixture, error)) return false;
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return Fail(error, "cannot create " + temp);
    const bool written =
        std::fwrite(fixture.bytes.data(), 1, fixture.bytes.size(), f) == fixture.bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return Fail(error, "cannot write " + path);
    }
    return true;
}

// The mosaic is made with the recipe's default CFA, so a caller who changes cfa afterwards has to
// make a new mosaic to keep the colours right. The as-shot style names the first of the two style
// blocks, so the two texts must agree.
KpxFixtureRecipe ReferenceKpxRecipe(uint32_t width, uint32_t height) {
    KpxFixtureRecipe recipe;
    recipe.mosaic = MakeSyntheticMosaic(width, height, recipe.cfa, 1, ReferenceSceneResponse());
    recipe.camera = ReferenceCalibration();
    recipe.styles.push_back({"Standard", ReferenceStyleCalibration(2)});
    recipe.styles.push_back({"Portrait", ReferenceStyleCalibration(8)});
    recipe.asShotStyle = "Standard";
    return recipe;
}

}  // namespace vexo_quenor::fixture
