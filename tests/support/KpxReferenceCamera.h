#pragma once

// The synthetic reference camera (model id 300) whose KPX files the fixture builder writes.
// KpxCalibration is the one description of a look's calibration: every private tag the KPX
// writer puts into the private sub-IFD or a style block takes its value from here, so a test of
// the reader can compare what it read field by field against the same description. Field names
// follow the engine's calibration record where it has one field per tag; block entries are
// named by their tag.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vexo_quenor::fixture {

constexpr int32_t kReferenceModelId = 300;

struct KpxCalibration {
    int32_t colorSpace = 0;  // 0x7771: 0 sRGB, 1 Adobe RGB

    uint16_t channelLevels[4] = {};        // 0x7310
    uint16_t rawGain = 0;                  // 0x7311
    int16_t wbLevelsSecondary[4] = {};     // 0x7312, per CFA position
    int16_t wbLevelsPrimary[4] = {};       // 0x7313
    int16_t wbLevelsSecondaryRgb[3] = {};  // 0x7314
    int16_t wbLevelsPrimaryRgb[3] = {};    // 0x7315
    int16_t toningOffsets[2] = {};         // 0x74C5

    int16_t colorMatrix[9] = {};    // 0x7800
    int16_t toningParams[3] = {};   // 0x7801
    int16_t gammaTableA[512] = {};  // 0x7802
    int16_t gammaTableB[512] = {};  // 0x7803
    int16_t matrixColumn[3] = {};   // 0x7804

    // Rows as the record holds them; KpxWbPresetTag gives each row's tag (rows 12 and 14
    // have none).
    int16_t wbPresetGains[16][3] = {};

    int16_t hueGainsAsShot[8] = {};         // 0x7841
    int16_t hueGainsBase[8] = {};           // 0x7842
    int16_t hueGainsSetA[8] = {};           // 0x7843
    int16_t hueGainsSetB[8] = {};           // 0x7844
    int16_t hueGainsSetC[8] = {};           // 0x7845
    int16_t hueGainsSetD[8] = {};           // 0x7846
    int16_t hueGainWeightsCustom[4] = {};   // 0x7847
    int16_t hueGainWeightsAsShot[4] = {};   // 0x7848
    int16_t pullWeightAt32 = 0;             // 0x7849
    int16_t pullWeightAt16 = 0;             // 0x784A
    int16_t pullWeightAt0 = 0;              // 0x784B
    int16_t pullQuadrantStrength[4] = {};   // 0x784C
    int16_t pullQuadrantScale[4] = {};      // 0x784D
    int16_t pullQuadrantCentre[4][2] = {};  // 0x784E

    int16_t comp7861[6][9] = {};  // 0x7861..0x7866 (compCalibration)
    int16_t comp7867[2][4] = {};  // 0x7867, 0x7868

    int16_t toneCarriedA = 0;  // 0x7870
    int16_t toneCarriedB = 0;  // 0x7871
    int16_t toneSwitch = 0;    // 0x787D
    // 0x787A, 0x787B, 0x788D, 0x788E, 0x788F, 0x7890
    int16_t compCurve[6] = {};

    int16_t chroma787E[3] = {};  // chromaSuppressCalibration: highlight slopes
    int16_t chroma787F[3] = {};  // highlight thresholds
    int16_t chroma7880 = 0;      // shadow slope
    int16_t chroma7881 = 0;      // shadow threshold

    int16_t sscsCalibration[4] = {};  // 0x7882..0x7885
    int16_t toneTableParams[3] = {};  // 0x7886..0x7888
    int16_t ycCompMode = 0;           // 0x7889
    uint16_t ycCompPoints[8] = {};    // 0x788A
    uint16_t ycCompCurveA[29] = {};   // 0x788B
    uint16_t ycCompCurveB[29] = {};   // 0x788C

    uint8_t rawNrSwitches[2] = {};  // 0x78A0, 0x78A1
    int16_t detail78B0[13] = {};    // detailCalibration 0x78B0..0x78BC
    uint16_t detail78BD[2] = {};
    uint16_t detail78BE[2] = {};
    int16_t detail78BF = 0;
    int32_t rawNr78C0[18] = {};    // rawNrCalibration 0x78C0..0x78D1
    int32_t chromaNr78D8[8] = {};  // chromaNrCalibration 0x78D8..0x78DF
    int32_t chromaNr78D2[6] = {};  // chromaNrCalibration 0x78D2..0x78D7

    // hvkCalibration, by tag.
    uint16_t hvk78E1[20] = {};
    uint8_t hvk78EB = 0, hvk78EC = 0, hvk78ED = 0, hvk78EE = 0, hvk78EF = 0;
    int16_t hvk78F0[7] = {}, hvk78F1[7] = {}, hvk78F2[7] = {};
    uint16_t hvk78F3[21] = {};
    uint8_t hvk78F4[7] = {}, hvk78F5[7] = {}, hvk78F6[7] = {};
    uint8_t hvk78F7[4] = {};
    int16_t hvk78F8 = 0, hvk78F9 = 0;
    uint8_t hvk78FA = 0, hvk78FB = 0;
    uint8_t hvk78FC[2] = {};   // grid width, height
    uint8_t hvk78FD[25] = {};  // ((w + 1) / 2) x ((h + 1) / 2) bytes for 9 x 9
    int16_t hvk78FE = 0;
    uint8_t hvk7901 = 0, hvk7902 = 0;
    int16_t hvk7903 = 0;
    uint8_t hvk7908 = 0;
    int16_t hvk7909[4] = {};   // 0x7909..0x790C
    int16_t hvk790D[3] = {};   // 0x790D..0x790F
    int16_t hvk7910[11] = {};  // 0x7910..0x791A
    uint8_t hvk791B[3] = {};   // 0x791B..0x791D
    int16_t hvk791E[2] = {};   // 0x791E, 0x791F
    int16_t hvk7920 = 0;

    // ccnrCalibration by tag: index = tag - 0x794A (0x794A..0x795E). The writer stores the
    // 0x794A value again under 0x795E.
    int16_t ccnr794A[21] = {};

    // Lens-correction profile: 0x7982 = n, then n distortion values; 0x7980 = m, then m / 2
    // red and m / 2 blue aberration values. Settings 0x7981 and 0x797F.
    int16_t lensDistortionSetting = 0;
    int16_t lensAberrationSetting = 0;
    std::vector<int16_t> lensDistortion;
    std::vector<int16_t> lensRedAberration;
    std::vector<int16_t> lensBlueAberration;

    // Tags left out of the file (the sparse variant): a reader must keep its defaults.
    std::set<uint16_t> omittedTags;
};

// Tag of row r of wbPresetGains; 0 for the rows that have none (12 and 14).
uint16_t KpxWbPresetTag(int row);

// The reference camera's complete calibration: every tag present and plausible, no value that
// a stage divides by is zero.
KpxCalibration ReferenceCalibration();
// The same camera with every optional tag left out: only the white-balance levels and presets,
// the matrix, the tone tables and the colour space remain.
KpxCalibration ReferenceCalibrationSparse();
// A style look of the reference camera: the base calibration with the matrix, the toning
// weights and the hue gains changed by an amount that depends on the style index.
KpxCalibration ReferenceStyleCalibration(int styleIndex);
// How strongly the reference sensor records red, green and blue light: the inverse of its
// daylight white-balance levels, so a grey scene develops grey with the as-shot balance.
std::array<double, 3> ReferenceSceneResponse();

}  // namespace vexo_quenor::fixture
