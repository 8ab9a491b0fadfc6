// The KPX parser over files of the fixture builder: the facts and calibration records it fills,
// the special cases of particular models, the flash white-balance fix and its refusals.

#include "quenor/container/KPXParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnKPX.h"
#include "quenor/container/QnPrivateBlockCipher.h"
#include "quenor/stages/QnIsoNoise.h"
#include "tests/quenor/KpxTestFile.h"

namespace vexo_quenor {
namespace {

using namespace kpxtest;
using fixture::KpxCalibration;
using fixture::KpxFixtureRecipe;

// Both arrays share the deduced length N, so comparing tables of different sizes fails to compile.
// The element types may differ, for example int16_t fields against int32_t literals. EXPECT_EQ
// reports each differing element with its index instead of stopping at the first.
template <typename A, typename B, size_t N>
void ExpectArray(const A (&got)[N], const B (&want)[N], const char* what) {
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(got[i], want[i]) << what << "[" << i << "]";
}

// The recipe that builds the file also serves as the expected result: the values written into its
// tags are compared with what the parser puts into the records. The facts set by hand below are
// the ones this test wants to pin to exact numbers.
TEST(KPXParserTest, ReferenceCameraFillsFactsAndCameraRecordFromItsTags) {
    KpxFixtureRecipe recipe = SmallRecipe();
    // The order is left, top, right, bottom, with right and bottom exclusive: 4, 2, 60, 46 is an
    // area of 56 by 44 inside the 64 by 48 raw. Four different numbers make a swapped pair show
    // up.
    recipe.activeArea[0] = 4;
    recipe.activeArea[1] = 2;
    recipe.activeArea[2] = 60;
    recipe.activeArea[3] = 46;
    recipe.iso = 400;
    recipe.flash = 16;  // not fired
    recipe.orientation = 3;
    recipe.camera.colorSpace = 1;
    const fixture::KpxFixture built = Build(recipe);
    Parsed p = ParseBytes(built.bytes);
    ASSERT_EQ(p.result, kQnOk);
    QnKPX& image = *p.image;

    EXPECT_EQ(image.GetFormatCode(), 0x3230);
    EXPECT_EQ(image.GetFileFormatCode(), 0x3230);
    EXPECT_EQ(image.GetModelId(), 300);
    EXPECT_EQ(image.GetModelGroup(), 0);
    EXPECT_EQ(image.GetWidth(), 64);
    EXPECT_EQ(image.GetHeight(), 48);
    // The raw strip begins where the fixture's laid-out directories and blocks end, and its 64 *
    // 48 samples of two bytes make 6144 bytes.
    EXPECT_EQ(image.GetStripOffset(), built.layout.end);
    EXPECT_EQ(image.GetStripByteCount(), 64u * 48u * 2u);
    EXPECT_EQ(image.GetRawType(), kQnRawType16Bit);
    EXPECT_EQ(image.GetRawByteOrder(), kQnRawLittleEndian);
    EXPECT_EQ(image.GetPreviewWidth(), 160);
    EXPECT_EQ(image.GetPreviewHeight(), 120);
    EXPECT_EQ(image.GetOrientation(), 3);
    EXPECT_EQ(image.GetDefaultStyle(), kQnStyleStandard);
    EXPECT_EQ(image.GetColorSpace(), 1);
    EXPECT_EQ(image.GetImageRect(-1), QnRectT<int>(4, 2, 60, 46));
    // The count covers the style records only. The camera record is held apart from them, which is
    // why a file without styles reports 0 in the sparse test below.
    EXPECT_EQ(image.GetPropertyCount(), 2);

    Property* camera = image.GetProperty(kQnStyleAsShot);
    ASSERT_NE(camera, nullptr);
    // Asking for the as-shot style must hand back the camera record itself, not a copy: the
    // pointers are compared, not the contents.
    EXPECT_EQ(camera, image.GetCameraRecord());
    const KpxCalibration& c = recipe.camera;
    EXPECT_EQ(camera->isDefaultStyle, 1);
    EXPECT_EQ(camera->styleId, kQnStyleAsShot);
    // The record keeps the as-shot id in styleId while effectiveLook names the look it resolves
    // to, here Standard. In the style records further down the two are equal.
    EXPECT_EQ(camera->effectiveLook, kQnStyleStandard);
    EXPECT_EQ(camera->colorSpace, 1);
    EXPECT_EQ(camera->modelId, 300);
    EXPECT_EQ(camera->colorClass, 0);
    EXPECT_EQ(camera->isoSpeed, 400);
    // The field carries the flash tag's whole value, not a yes or no. In Exif the lowest bit says
    // whether the flash fired, so 16 is non-zero and still means not fired; code that tests the
    // field for non-zero would get this case wrong.
    EXPECT_EQ(camera->flashFired, 16);
    const int16_t area[4] = {4, 2, 60, 46};
    ExpectArray(camera->activeArea, area, "activeArea");
    // Colour codes of the 2 by 2 pattern in reading order: red, green, green, blue.
    const int32_t cfa[4] = {0, 1, 1, 2};
    ExpectArray(camera->cfaPattern, cfa, "cfaPattern");
    ExpectArray(camera->channelLevels, c.channelLevels, "channelLevels");
    EXPECT_EQ(camera->rawGain, c.rawGain);
    ExpectArray(camera->wbLevelsSecondary, c.wbLevelsSecondary, "wbLevelsSecondary");
    ExpectArray(camera->wbLevelsPrimary, c.wbLevelsPrimary, "wbLevelsPrimary");
    ExpectArray(camera->colorMatrix, c.colorMatrix, "colorMatrix");
    ExpectArray(camera->toningParams, c.toningParams, "toningParams");
    ExpectArray(camera->gammaTableA, c.gammaTableA, "gammaTableA");
    ExpectArray(camera->gammaTableB, c.gammaTableB, "gammaTableB");
    ExpectArray(camera->hueGainsSetA, c.hueGainsSetA, "hueGainsSetA");
    ExpectArray(camera->compCurve, c.compCurve, "compCurve");
    ExpectArray(camera->ycCompCurveA, c.ycCompCurveA, "ycCompCurveA");
    for (int row = 0; row < 16; ++row) {
        // Rows 12 and 14 are left out of the comparison, so this test says nothing about what they
        // hold.
        if (row == 12 || row == 14) continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(camera->wbPresetGains[row][k], c.wbPresetGains[row][k]) << row << "," << k;
    }
    EXPECT_EQ(camera->toneSwitch, c.toneSwitch);
    EXPECT_EQ(camera->toneCarriedA, c.toneCarriedA);
    EXPECT_EQ(camera->hvkCalibration.t78EE, c.hvk78EE);
    EXPECT_EQ(camera->hvkCalibration.t78EF, c.hvk78EF);
    EXPECT_EQ(camera->detailCalibration.t78B0, c.detail78B0[0]);
    EXPECT_EQ(camera->rawNrCalibration.t78C5, c.rawNr78C0[5]);
    EXPECT_EQ(camera->lensDistortionSetting, c.lensDistortionSetting);
    EXPECT_EQ(camera->lensPointCount, static_cast<int32_t>(c.lensDistortion.size()));

    // The style records: look names, their own matrices, the shot's facts.
    const color_mode styles[2] = {kQnStyleStandard, kQnStylePortrait};
    // Style records are indexed from 0 in the order the recipe lists its styles. The shot's facts
    // (ISO, active area, CFA pattern) repeat the camera's values, while the matrix must come from
    // the style's own block.
    for (int i = 0; i < 2; ++i) {
        Property* style = image.GetStyleRecord(i);
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->styleId, styles[i]);
        EXPECT_EQ(style->effectiveLook, styles[i]);
        EXPECT_EQ(style->isDefaultStyle, 0);
        EXPECT_EQ(style->isoSpeed, 400);
        ExpectArray(style->activeArea, area, "style activeArea");
        ExpectArray(style->cfaPattern, cfa, "style cfaPattern");
        ExpectArray(style->colorMatrix, fixture::ReferenceStyleCalibration(styles[i]).colorMatrix,
                    "style colorMatrix");
        EXPECT_EQ(image.GetProperty(styles[i]), style);
        EXPECT_TRUE(image.HasStyle(styles[i]));
    }
    // A style the file does not carry is reported as absent, and its lookup gives null. It does
    // not fall back to the camera record, so callers have to check.
    EXPECT_FALSE(image.HasStyle(kQnStyleSunset));
    EXPECT_EQ(image.GetProperty(kQnStyleSunset), nullptr);
}

TEST(KPXParserTest, SparseCalibrationKeepsTheRecordDefaults) {
    KpxFixtureRecipe recipe = SmallRecipe();
    recipe.camera = fixture::ReferenceCalibrationSparse();
    // With no style blocks the parse still succeeds and leaves a camera record with zero style
    // records.
    recipe.styles.clear();
    Parsed p = ParseRecipe(recipe);
    ASSERT_EQ(p.result, kQnOk);
    const Property* camera = p.image->GetCameraRecord();
    ASSERT_NE(camera, nullptr);
    // A freshly constructed record is the yardstick: a field whose tag is missing must still hold
    // what the constructor gave it.
    const Property defaults;
    // Present tags are read ...
    ExpectArray(camera->colorMatrix, recipe.camera.colorMatrix, "colorMatrix");
    ExpectArray(camera->wbLevelsPrimary, recipe.camera.wbLevelsPrimary, "wbLevelsPrimary");
    // ... missing ones leave every default in place, scalars included.
    EXPECT_EQ(camera->toneCarriedA, defaults.toneCarriedA);
    EXPECT_EQ(camera->toneCarriedB, defaults.toneCarriedB);
    EXPECT_EQ(camera->toneSwitch, defaults.toneSwitch);
    EXPECT_EQ(camera->ycCompMode, defaults.ycCompMode);
    ExpectArray(camera->compCurve, defaults.compCurve, "compCurve");
    ExpectArray(camera->sscsCalibration, defaults.sscsCalibration, "sscsCalibration");
    // These defaults are written out as numbers. Comparing with a default record alone would still
    // pass if the constructor's values changed, since both sides would move together.
    EXPECT_EQ(camera->rawNrCalibration.t78C0, 576);
    EXPECT_EQ(camera->rawNrCalibration.t78C6, 3747);
    EXPECT_EQ(camera->hvkCalibration.t78FD[0], 128);
    EXPECT_EQ(camera->hvkCalibration.t78F8, 4095);
    EXPECT_EQ(camera->lensPointCount, 0);
    EXPECT_EQ(p.image->GetPropertyCount(), 0);
}

TEST(KPXParserTest, FormatCodesFromTheMakerNoteBytes) {
    // First byte 1 or 2 gives 0x2100 whatever follows, as {2, 9, 9} shows. With first byte 3, a
    // second byte of 0 to 3 becomes the third hex digit, and the third byte becomes the last: {3,
    // 3, 3} is 0x3233. A third byte of 7 gives F as the last digit, a second byte of 5 gives
    // 0x3FFF, and first bytes 0 and 4 give 0.
    struct Case {
        uint8_t b0, b1, b2;
        int32_t code;
    } cases[] = {
        {1, 0, 0, 0x2100}, {2, 9, 9, 0x2100}, {3, 0, 0, 0x3200}, {3, 1, 0, 0x3210},
        {3, 2, 0, 0x3220}, {3, 3, 0, 0x3230}, {3, 3, 3, 0x3233}, {3, 3, 7, 0x323F},
        {3, 5, 0, 0x3FFF}, {0, 0, 0, 0},      {4, 0, 0, 0},
    };
    // The casts to int make the failure text show numbers, because a uint8_t is streamed as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(KPXParser::FormatCodeFromBytes(c.b0, c.b1, c.b2), c.code) << int(c.b0) << int(c.b1) << int(c.b2);
    EXPECT_EQ(KPXParser::ModelGroupOf(2), 1);
    EXPECT_EQ(KPXParser::ModelGroupOf(256), 1);
    EXPECT_EQ(KPXParser::ModelGroupOf(277), 4);
    // Ids 267 and 300 belong to no special group and get 0, even though 267 lies between ids that
    // do have one.
    EXPECT_EQ(KPXParser::ModelGroupOf(267), 0);
    EXPECT_EQ(KPXParser::ModelGroupOf(300), 0);
}

// The special cases of particular models, one file each.
TEST(KPXParserTest, ModelSpecialCases) {
    // Model 259 without a Sunset block gets a Sunset record made from style record 0.
    {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = 259;
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        // Two styles come from the file and one is added. The added record takes the next index,
        // 2, so the indexes of the file's own styles do not move.
        ASSERT_EQ(p.image->GetPropertyCount(), 3);
        EXPECT_EQ(p.image->GetModelGroup(), 4);
        const Property* sunset = p.image->GetStyleRecord(2);
        ASSERT_NE(sunset, nullptr);
        EXPECT_EQ(sunset->styleId, kQnStyleSunset);
        // Fixed levels for model 259, as red, green, green, blue. Model 260 below has a different
        // set, so the values are chosen by model id.
        const int16_t levels[4] = {2120, 1024, 1024, 1408};
        ExpectArray(sunset->wbLevelsSecondary, levels, "sunset secondary");
        ExpectArray(sunset->wbLevelsPrimary, levels, "sunset primary (0x0115 is 0)");
        ExpectArray(sunset->colorMatrix, p.image->GetStyleRecord(0)->colorMatrix, "copied matrix");
        EXPECT_TRUE(p.image->HasStyle(kQnStyleSunset));
    }
    // With a Sunset block of its own no record is added; with 0x0115 set only the secondary
    // levels take the fixed values.
    {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = 260;
        recipe.makerNote0115 = 1;
        // The same style as number 13 is given to the calibration helper and as the name "Sunset"
        // to the block; the parser finds it by the name.
        recipe.styles.push_back({"Sunset", fixture::ReferenceStyleCalibration(13)});
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        ASSERT_EQ(p.image->GetPropertyCount(), 3);
        const Property* sunset = p.image->GetProperty(kQnStyleSunset);
        ASSERT_NE(sunset, nullptr);
        const int16_t levels[4] = {3064, 1024, 1024, 1416};
        ExpectArray(sunset->wbLevelsSecondary, levels, "sunset secondary");
        ExpectArray(sunset->wbLevelsPrimary, recipe.camera.wbLevelsPrimary, "own primary");
    }
    // ISO 2000 in group 2 (model 260): every record carries the row between 1600 and 3200.
    {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = 260;
        recipe.iso = 2000;
        // The maker-note value written here is the same 2 that goes in as the last argument of the
        // lookup below, so the file and the direct lookup ask for the same row.
        recipe.makerNote2009 = 2;
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        int16_t row[kQnIsoNoiseColumns];
        ASSERT_EQ(QnLookupIsoNoiseRow(row, 2, 2000, 2), 0);
        const QnIsoNoiseRow* lower = nullptr;
        const QnIsoNoiseRow* upper = nullptr;
        // The table has no stored length: it ends at a row whose group is the end marker. The rows
        // are found by group and ISO, not by position, so the test survives a reordered or
        // extended table.
        for (const QnIsoNoiseRow* r = QnIsoNoiseTable(); r->group != kQnIsoNoiseEndGroup; ++r) {
            if (r->group == 2 && r->iso == 1600) lower = r;
            if (r->group == 2 && r->iso == 3200) upper = r;
        }
        ASSERT_TRUE(lower && upper);
        int16_t expected[kQnIsoNoiseColumns];
        QnInterpolateIsoNoiseRow(expected, lower->values, upper->values, 2000, 1600, 3200);
        for (int i = 0; i < kQnIsoNoiseColumns; ++i) EXPECT_EQ(row[i], expected[i]) << i;
        // Applying the expected row to a blank record shows which fields it lands in and in what
        // form. The parsed records are then compared field by field, without this test having to
        // know the column layout.
        Property applied;
        applied.ApplyIsoNoiseRow(expected);
        // Index -1 stands for the camera record and 0 upwards for the styles, so one loop covers
        // every record of the image.
        for (int i = -1; i < p.image->GetPropertyCount(); ++i) {
            const Property* r = i < 0 ? p.image->GetCameraRecord() : p.image->GetStyleRecord(i);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->isoSpeed, 2000);
            EXPECT_EQ(r->rawNrCalibration.t78C7, applied.rawNrCalibration.t78C7) << i;
            EXPECT_EQ(r->rawNrCalibration.t78CC, applied.rawNrCalibration.t78CC) << i;
            EXPECT_EQ(r->ccnrCalibration.t794A, applied.ccnrCalibration.t794A) << i;
            EXPECT_EQ(r->ccnrCalibration.t794D, applied.ccnrCalibration.t794D) << i;
        }
    }
    // A special model (id 297) has a chroma suppression slope of 8192 lowered to 512.
    {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = 297;
        recipe.camera.chroma787E[0] = 8192;
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        EXPECT_EQ(p.image->GetCameraRecord()->chromaSuppressCalibration.t787E[0], 512);
    }
    {
        KpxFixtureRecipe recipe = SmallRecipe();
        // Here the model is recognised by its name alone: the id stays at the recipe's usual 300,
        // which the next block shows is not special.
        recipe.modelName = "TK-177";
        recipe.camera.chroma787E[0] = 8192;
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        EXPECT_EQ(p.image->GetCameraRecord()->chromaSuppressCalibration.t787E[0], 512);
    }
    {
        // The counterpart to the two cases above: with an ordinary id and name, the same 8192 must
        // pass through unchanged. Without it, lowering the slope for every camera would go
        // unnoticed.
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.camera.chroma787E[0] = 8192;
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk);
        EXPECT_EQ(p.image->GetCameraRecord()->chromaSuppressCalibration.t787E[0], 8192);
    }
}

TEST(KPXParserTest, FormatProblemsFailWithCode4) {
    // Each case makes one change to a fresh recipe, so a refusal can be traced to it. The area
    // limits are probed one step past the edge, 65 against a width of 64 and 49 against a height
    // of 48. "Sunset " with its trailing space shows that style names must match exactly.
    struct Case {
        const char* what;
        // A plain function pointer is enough, since lambdas without captures convert to it.
        void (*change)(KpxFixtureRecipe&);
    } cases[] = {
        {"active area beyond the raw width",
         [](KpxFixtureRecipe& s) { s.activeArea[2] = 65; s.activeArea[3] = 48; }},
        {"active area beyond the raw height",
         [](KpxFixtureRecipe& s) { s.activeArea[2] = 64; s.activeArea[3] = 49; }},
        {"empty active area",
         [](KpxFixtureRecipe& s) { s.activeArea[0] = 10; s.activeArea[2] = 10; s.activeArea[3] = 40; }},
        {"unknown style name", [](KpxFixtureRecipe& s) { s.styles[1].name = "Sunset "; }},
        {"private block beyond the file", [](KpxFixtureRecipe& s) { s.privateBlockLength = 0xFFFFFF; }},
    };
    for (const Case& c : cases) {
        KpxFixtureRecipe recipe = SmallRecipe();
        c.change(recipe);
        Parsed p = ParseRecipe(recipe);
        EXPECT_EQ(p.result, kQnErrFormat) << c.what;
    }
}

TEST(KPXParserTest, FifteenStyleBlocksFailWithCode4AndFourteenParse) {
    // The two counts sit on either side of the limit, so moving it by one in either direction
    // fails the test.
    for (int n : {14, 15}) {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.styles.clear();
        KpxCalibration look = fixture::ReferenceCalibrationSparse();
        // All blocks carry the same name. Repeated names are accepted and not merged: fourteen of
        // them have to yield fourteen records.
        for (int i = 0; i < n; ++i) recipe.styles.push_back({"Standard", look});
        fixture::KpxFixture built;
        std::string error;
        // The builder is called directly so that its own error text appears if it cannot make such
        // a file; a builder failure then cannot pass for a parser refusal.
        ASSERT_TRUE(fixture::BuildKpxFixture(recipe, built, &error)) << error;
        Parsed p = ParseBytes(built.bytes);
        if (n == 14) {
            EXPECT_EQ(p.result, kQnOk);
            EXPECT_EQ(p.image->GetPropertyCount(), 14);
        } else {
            EXPECT_EQ(p.result, kQnErrFormat);
        }
    }
}

TEST(KPXParserTest, MissingLinksAndBrokenHeadersFailWithCode4) {
    const fixture::KpxFixture built = Build(SmallRecipe());
    const fixture::KpxLayout& L = built.layout;
    struct Case {
        const char* what;
        uint32_t ifd;
        uint16_t tag;
    } cases[] = {
        {"raw IFD link", L.ifd0, 0x014A},
        {"Exif link", L.ifd0, 0x8769},
        {"private IFD link", L.ifd0, 0xC634},
        {"maker-note link", L.exif, 0x927C},
        {"private block offset", L.privateIfd, 0x7200},
    };
    for (const Case& c : cases) {
        // Each case damages its own copy of the good file, so the changes do not add up.
        std::vector<uint8_t> bytes = built.bytes;
        HideTag(bytes, c.ifd, c.tag);
        EXPECT_EQ(ParseBytes(bytes).result, kQnErrFormat) << c.what;
    }
    {
        std::vector<uint8_t> bytes = built.bytes;
        SetValueField(bytes, L.privateIfd, 0x7220, 2);  // another cipher kind
        EXPECT_EQ(ParseBytes(bytes).result, kQnErrFormat);
    }
    {
        std::vector<uint8_t> bytes = built.bytes;
        // The first byte is part of the TIFF byte-order mark, without which no later number can be
        // read.
        bytes[0] = 'X';
        EXPECT_EQ(ParseBytes(bytes).result, kQnErrFormat);
    }
    {
        std::vector<uint8_t> bytes = built.bytes;
        SetValueField(bytes, L.rawIfd, 0x0100, 0);  // no raw width
        EXPECT_EQ(ParseBytes(bytes).result, kQnErrFormat);
    }
    {
        std::vector<uint8_t> bytes = built.bytes;
        // The low byte 3 is the bad one; the others, 1, 2 and 1, are within the 0 to 2 that the
        // reference pattern uses.
        SetValueField(bytes, L.rawIfd, 0x828E, 0x01020103);  // a CFA colour that does not exist
        EXPECT_EQ(ParseBytes(bytes).result, kQnErrFormat);
    }
    // An empty input is a format error like the rest, so the header must not be touched before the
    // size is known.
    EXPECT_EQ(ParseBytes({}).result, kQnErrFormat);
}

TEST(KPXParserTest, AffectedFirmwareTable) {
    // Software texts count only together with the model: "TQ-300 v1.00" is affected for 290 but
    // not for 285 or 312, while 297 is affected with any text. A text that is a leading part of a
    // listed one matches, so "TK-199 v1.0" does; a longer one such as "TK-199 v1.011" does not.
    // The empty text would be a leading part of everything and therefore needs a rule of its own.
    struct Case {
        int32_t model;
        const char* software;
        bool affected;
    } cases[] = {
        {294, "TK-199 v1.01", true},
        {294, "TK-199 v1.03", false},
        {294, "QZ v1.02", true},
        {294, "TK-199 v1.0", true},  // a leading part of a listed text
        {294, "TK-199 v1.011", false},
        {308, "Norvik2 v1.01", true},
        {295, "TM-52 v1.00", false},
        {290, "Tavrin Ver. 5.1", false},
        {290, "Tavrin Ver. 4.0", true},
        {290, "Tavrin Ver. 4.1", false},
        {290, "Tavrin 4", false},
        {290, "TQ-300 v1.00", true},
        {297, "anything", true},
        {285, "TQ-300 v1.00", false},
        {312, "TQ-300 v1.00", false},
        {290, "", false},  // an empty text names no firmware
        {294, "", false},
        {290, nullptr, false},
    };
    for (const Case& c : cases) {
        // The null case is replaced by a word for the message, because streaming a null char
        // pointer is undefined behaviour.
        EXPECT_EQ(KPXParser::IsAffectedFirmware(c.model, c.software), c.affected)
            << c.model << " '" << (c.software ? c.software : "(null)") << "'";
    }
}

// The flash white-balance fix: which records take the flash levels, by case.
TEST(KPXParserTest, FlashWhiteBalanceFixCases) {
    // The four sources have different red and blue levels, so a wrong result shows by its numbers
    // where it was copied from.
    const int16_t flash[4] = {2200, 1024, 1024, 1500};  // preset row 3 as R, G, G, B
    const int16_t cameraPrimary[4] = {1900, 1024, 1024, 1600};
    const int16_t cameraSecondary[4] = {1950, 1024, 1024, 1650};
    const int16_t stylePrimary[4] = {2010, 1024, 1024, 1580};  // the reference looks
    // Unchanged means that the levels keep what the file stored for that record. CameraPrimary
    // means a copy of the camera record's primary levels.
    enum Want { Unchanged, Flash, CameraPrimary };
    // Columns ending in 1 are the secondary levels and those ending in 2 the primary ones. Take
    // "0x0115 zero": the camera's secondary red goes from 1950 to 1900, the camera's primary, and
    // both red levels of the Standard look go from 2010 to 1900. With 0x0115 set, only the
    // secondary levels take the flash values. An as-shot Sunset leaves the camera record alone in
    // both cases.
    struct Case {
        const char* what;
        int32_t model;
        const char* software;
        uint16_t flashValue;
        bool stored;
        uint32_t maker0115;
        const char* asShot;
        Want camera1, camera2, style1, style2;
    } cases[] = {
        {"stored settings", 294, "TK-199 v1.01", 1, true, 0, "Standard", Flash, Flash, Flash, Flash},
        {"0x0115 set, as-shot Sunset", 294, "TK-199 v1.01", 1, false, 1, "Sunset", Unchanged,
         Unchanged, Flash, Unchanged},
        {"0x0115 set", 294, "TK-199 v1.01", 1, false, 1, "Standard", Flash, Unchanged, Flash,
         Unchanged},
        {"0x0115 zero, as-shot Sunset", 294, "TK-199 v1.01", 1, false, 0, "Sunset", Unchanged,
         Unchanged, Flash, Flash},
        {"0x0115 zero", 294, "TK-199 v1.01", 1, false, 0, "Standard", CameraPrimary, Unchanged,
         CameraPrimary, CameraPrimary},
        {"later firmware", 294, "TK-199 v1.03", 1, false, 1, "Standard", Unchanged, Unchanged,
         Unchanged, Unchanged},
        {"flash not fired", 294, "TK-199 v1.01", 0x10, false, 1, "Standard", Unchanged, Unchanged,
         Unchanged, Unchanged},
        {"saved by this program", 290, "Tavrin Ver. 5.1", 1, false, 1, "Standard", Unchanged,
         Unchanged, Unchanged, Unchanged},
        {"saved by version 4.0", 290, "Tavrin Ver. 4.0", 1, false, 1, "Standard", Flash, Unchanged,
         Flash, Unchanged},
        {"camera firmware", 290, "TQ-300 v1.00", 1, false, 1, "Standard", Flash, Unchanged, Flash,
         Unchanged},
        {"empty software", 290, "", 1, false, 1, "Standard", Unchanged, Unchanged, Unchanged,
         Unchanged},
    };
    for (const Case& c : cases) {
        KpxFixtureRecipe recipe = SmallRecipe();
        recipe.modelId = c.model;
        recipe.software = c.software;
        recipe.flash = c.flashValue;
        recipe.makerNote0115 = c.maker0115;
        recipe.asShotStyle = c.asShot;
        // The camera gets levels of its own, different from those of the looks. If they were
        // equal, a copy from the camera into a style could not be told from no change.
        std::memcpy(recipe.camera.wbLevelsPrimary, cameraPrimary, sizeof cameraPrimary);
        std::memcpy(recipe.camera.wbLevelsSecondary, cameraSecondary, sizeof cameraSecondary);
        recipe.styles.push_back({"Sunset", fixture::ReferenceStyleCalibration(13)});
        // Two default versions are enough to make the file count as one with stored settings.
        if (c.stored) recipe.versions.resize(2);
        Parsed p = ParseRecipe(recipe);
        ASSERT_EQ(p.result, kQnOk) << c.what;
        // The record's own levels matter only for Unchanged; the other two outcomes ignore that
        // argument.
        auto expect = [&](const int16_t* got, Want want, const int16_t* own, const char* which) {
            const int16_t* wanted = want == Flash ? flash : want == CameraPrimary ? cameraPrimary : own;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], wanted[i]) << c.what << ": " << which << i;
        };
        const Property* camera = p.image->GetCameraRecord();
        expect(camera->wbLevelsSecondary, c.camera1, cameraSecondary, "camera set 1 ");
        expect(camera->wbLevelsPrimary, c.camera2, cameraPrimary, "camera set 2 ");
        const Property* standard = p.image->GetProperty(kQnStyleStandard);
        expect(standard->wbLevelsSecondary, c.style1, stylePrimary, "style set 1 ");
        expect(standard->wbLevelsPrimary, c.style2, stylePrimary, "style set 2 ");
        // The Sunset look is never changed.
        const Property* sunset = p.image->GetProperty(kQnStyleSunset);
        // The Sunset and Standard looks are built with the same levels, and these are the same in
        // both sets, so one array serves for all four comparisons.
        expect(sunset->wbLevelsSecondary, Unchanged, stylePrimary, "sunset set 1 ");
        expect(sunset->wbLevelsPrimary, Unchanged, stylePrimary, "sunset set 2 ");
    }
}

// Random damage to the directories of built files, deciphered block included: the parser and
// the loader must fail or succeed cleanly, never read or write out of bounds or hang.
TEST(KPXParserTest, FuzzedDirectoriesParseOrFailCleanly) {
    // The recipe is changed step by step, so the seeds build on each other: the third still has
    // the two versions of the second, and adds sparse calibration, another model and another
    // format code.
    std::vector<fixture::KpxFixture> seeds;
    {
        KpxFixtureRecipe recipe = SmallRecipe(40, 24);
        seeds.push_back(Build(recipe));
        recipe.versions.resize(2);
        recipe.versions[1].name = "Second";
        recipe.currentVersion = 1;
        seeds.push_back(Build(recipe));
        recipe.camera = fixture::ReferenceCalibrationSparse();
        recipe.modelId = 259;
        recipe.formatCode = 0x3210;
        seeds.push_back(Build(recipe));
    }
    // Per seed: a working copy edited in place and restored after each round, and the
    // keystream of the private block, so that damage lands in deciphered entries.
    struct Work {
        // Points into seeds, which must not grow once the first Work exists: a reallocation would
        // leave these pointers dangling.
        const fixture::KpxFixture* seed;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> keystream;  // plain XOR enciphered, over the block
    };
    std::vector<Work> works;
    for (const fixture::KpxFixture& seed : seeds) {
        Work w{&seed, seed.bytes, {}};
        const uint32_t start = seed.layout.privateSubIfd;
        std::vector<uint8_t> plain(seed.bytes.begin() + start,
                                   seed.bytes.begin() + seed.privateContentEnd);
        QnPrivateBlockCipherTransform(kQnPrivateBlockDefaultKey, plain.data(), plain.size());
        w.keystream.resize(plain.size());
        // Deciphered XOR stored gives the keystream byte at each position. If the stored byte is
        // 0x5A and its plain value 0x01, the key is 0x5B; to plant a plain 0xFF later, the test
        // stores 0xFF ^ 0x5B = 0xA4. This holds because the keystream does not depend on the
        // content.
        for (size_t i = 0; i < plain.size(); ++i) w.keystream[i] = plain[i] ^ seed.bytes[start + i];
        works.push_back(std::move(w));
    }
    // The fixed seed makes each run repeat the same damage, so a round number in a failure message
    // is enough to reproduce it. The standard fixes the output of mt19937, and plain remainders
    // avoid the distributions, whose results differ between libraries.
    std::mt19937 rng(20261214u);
    constexpr int kRounds = 800;
    int parsed = 0;
    for (int round = 0; round < kRounds; ++round) {
        Work& w = works[static_cast<size_t>(round) % works.size()];
        const fixture::KpxFixture& seed = *w.seed;
        std::vector<uint8_t>& bytes = w.bytes;
        const fixture::KpxLayout& L = seed.layout;
        const uint32_t blockStart = L.privateSubIfd;
        const uint32_t blockEnd = seed.privateContentEnd;
        struct Region {
            uint32_t start, length;
        };
        // The lengths are generous spans from each start, not exact sizes, so a region may run
        // into its neighbour or past the end of the file.
        std::vector<Region> regions = {{0, 8},          {L.ifd0, 200},       {L.exif, 300},
                                       {L.makerNote, 300}, {L.privateIfd, 120}, {L.rawIfd, 260},
                                       {blockStart, 800}};
        for (uint32_t s : seed.styleBlockOffsets) regions.push_back({s, 200});
        // An offset of 0 means that the seed has no settings block, as with the first one.
        if (seed.settingsOffset != 0) regions.push_back({seed.settingsOffset, 400});
        std::vector<size_t> edited;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // Choosing the region first and the byte second gives each region the same chance: the
            // 8 header bytes are hit as often as the 800 of the private block.
            const Region& r = regions[rng() % regions.size()];
            const size_t at = r.start + rng() % r.length;
            if (at >= bytes.size()) continue;
            const bool inBlock = at >= blockStart && at < blockEnd;
            const uint8_t key = inBlock ? w.keystream[at - blockStart] : 0;
            // Outside the private block the key is 0 and the XOR changes nothing, so one path
            // serves plain and enciphered bytes.
            uint8_t plain = static_cast<uint8_t>(bytes[at] ^ key);
            // A random byte, a single flipped bit, all ones or all zeros. The last two tend to
            // produce huge or empty counts and offsets.
            switch (rng() % 4) {
                case 0: plain = static_cast<uint8_t>(rng()); break;
                case 1: plain ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 2: plain = 0xFF; break;
                default: plain = 0; break;
            }
            bytes[at] = static_cast<uint8_t>(plain ^ key);
            edited.push_back(at);
        }
        size_t size = bytes.size();
        // Every seventh round also cuts the tail off. The cut is always less than half of the
        // file, so the front with the header remains.
        if (round % 7 == 0) size -= rng() % (size / 2);

        {
            // The inner block makes sure that the parsed image and its file are gone before the
            // bytes under them are restored.
            Parsed p = ParseView(bytes.data(), size);
            EXPECT_TRUE(p.result == kQnOk || p.result == kQnErrFormat || p.result == kQnErrNoMemory)
                << "round " << round << " result " << p.result;
            if (p.result == kQnOk) {
                ++parsed;
                // Widened before multiplying, since damaged dimensions can be large enough for a
                // 32-bit product to overflow.
                const uint64_t pixels = uint64_t(p.image->GetWidth()) * uint64_t(p.image->GetHeight());
                // Images above 1,048,576 pixels are parsed but not loaded, which keeps the 800
                // rounds short.
                if (pixels <= (1u << 20)) {
                    // Loading may end in one more way than parsing: a damaged strip offset or
                    // length can point beyond the file, which gives the missing-object error.
                    const error loaded = p.image->Load(p.file->Get());
                    EXPECT_TRUE(loaded == kQnOk || loaded == kQnErrFormat ||
                                loaded == kQnErrMissingObject || loaded == kQnErrNoMemory)
                        << "round " << round << " load " << loaded;
                }
                for (int32_t v = 0; v < p.image->GetVersionCount(); ++v)
                    EXPECT_NE(p.image->GetVersion(v), nullptr);
            }
            // The settings-only path runs on the same damaged file even when the full parse
            // refused it, so it cannot rely on checks made there.
            KPXParser settingsOnly(p.file->Get());
            // The caller owns the result. It may be null when nothing could be read, and deleting
            // null does nothing.
            delete settingsOnly.ReadSettingsOnly();
        }
        // Only the touched bytes are put back, which is cheaper than copying the whole file. The
        // same working copy returns three rounds later and must match its keystream and seed
        // again. A position listed twice does no harm, since the value comes from the seed.
        for (size_t at : edited) bytes[at] = seed.bytes[at];
    }
    // Most single edits leave a readable file: the test exercises the whole parse, not only
    // its first refusals.
    EXPECT_GT(parsed, kRounds / 4);
}

}  // namespace
}  // namespace vexo_quenor
