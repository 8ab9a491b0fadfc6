#include "tests/support/KpxReferenceCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vexo_quenor::fixture {

uint16_t KpxWbPresetTag(int row) {
    static constexpr uint16_t kTags[16] = {0x7820, 0x7821, 0x7822, 0x7823, 0x7825, 0x7826,
                                           0x7827, 0x7828, 0x7829, 0x782D, 0x782C, 0x7824,
                                           0,      0x782B, 0,      0x782A};
    return row >= 0 && row < 16 ? kTags[row] : 0;
}

namespace {

template <typename T, size_t N>
void Set(T (&dst)[N], std::initializer_list<int> values) {
    size_t i = 0;
    for (int v : values) {
        if (i < N) dst[i++] = static_cast<T>(v);
    }
}

}  // namespace

KpxCalibration ReferenceCalibration() {
    KpxCalibration c;
    c.colorSpace = 0;

    // The stages subtract these black levels from the 14-bit samples as they stand, so they
    // match the synthetic scene's black level of 512. Raw gain 256 takes the 14-bit range to
    // the 13-bit working scale.
    Set(c.channelLevels, {512, 512, 512, 512});
    c.rawGain = 256;
    // Daylight levels per CFA position of the reference CFA (R, G / G, B), 1024 = 1.0.
    Set(c.wbLevelsSecondary, {2010, 1024, 1024, 1580});
    Set(c.wbLevelsPrimary, {2010, 1024, 1024, 1580});
    Set(c.wbLevelsSecondaryRgb, {2010, 1024, 1580});
    Set(c.wbLevelsPrimaryRgb, {2010, 1024, 1580});
    Set(c.toningOffsets, {-18, 13});

    // Camera RGB to the look's linear RGB, rows summing to 1024. The synthetic sensor records
    // the scene's own red, green and blue, each only scaled (ReferenceSceneResponse), so the
    // matrix that agrees with it is the identity; the looks add their saturation to it.
    Set(c.colorMatrix, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024});
    Set(c.toningParams, {19, 38, 7});  // luminance weights in 1/64
    for (int i = 0; i < 512; ++i) {
        // Table A: a gamma-shaped camera curve up to 1020, which the tone tables scale by 16
        // to the 14-bit range; table B: a straight line to 2044, an identity on 14-bit
        // luminance.
        const double t = i / 511.0;
        c.gammaTableA[i] = static_cast<int16_t>(std::lround(1020.0 * std::pow(t, 1.0 / 2.2)));
        c.gammaTableB[i] = static_cast<int16_t>(std::min(2044, 4 * i));
    }
    Set(c.matrixColumn, {0, 0, 0});

    // White-balance presets R, G, B (1024 = 1.0).
    const int16_t presets[16][3] = {
        {2010, 1024, 1580},  // 0 daylight (mode 4)
        {2290, 1024, 1370},  // 1 shade (mode 5)
        {2150, 1024, 1460},  // 2 cloudy (mode 11)
        {2200, 1024, 1500},  // 3 flash (mode 12)
        {1310, 1024, 2610},  // 4 tungsten (mode 6)
        {1720, 1024, 2280},  // 5 white fluorescent (mode 7)
        {1890, 1024, 1930},  // 6 mode 9
        {1600, 1024, 2450},  // 7 mode 8
        {2060, 1024, 1700},  // 8 mode 10
        {1100, 1024, 3010},  // 9 2500 K
        {1350, 1024, 2500},  // 10 3200 K
        {1750, 1024, 1850},  // 11 4500 K
        {0, 0, 0},           // 12 not stored
        {2050, 1024, 1520},  // 13 6000 K
        {0, 0, 0},           // 14 not stored
        {2400, 1024, 1250},  // 15 8500 K
    };
    std::memcpy(c.wbPresetGains, presets, sizeof(presets));

    // Camera LUT gains. The LUT first mixes its two chroma axes (each output takes a little of
    // the other axis) and scales them by about 2.1; the neutral gains undo both: -166 and -346
    // (x 1/1024) cancel the mixing, 512 halves the scale. With them the camera LUT leaves every
    // hue where the matrix put it, so the scene develops in its own colours. The sets differ
    // from the neutral gains by small amounts that cancel in the as-shot blend (weights 512,
    // 256, 128, 128: set A's step against twice its opposite in sets C and D).
    const int16_t neutral[8] = {-166, -346, -166, -346, 512, 512, 512, 512};
    const int16_t step[8] = {8, -8, 4, -4, 8, 4, -4, -8};
    for (int k = 0; k < 8; ++k) {
        c.hueGainsAsShot[k] = neutral[k];
        c.hueGainsBase[k] = 0;
        c.hueGainsSetA[k] = static_cast<int16_t>(neutral[k] + step[k]);
        c.hueGainsSetB[k] = neutral[k];
        c.hueGainsSetC[k] = static_cast<int16_t>(neutral[k] - 2 * step[k]);
        c.hueGainsSetD[k] = static_cast<int16_t>(neutral[k] - 2 * step[k]);
    }
    Set(c.hueGainWeightsCustom, {256, 256, 256, 256});
    Set(c.hueGainWeightsAsShot, {512, 256, 128, 128});
    // The chroma pull: a quarter of the way toward a target 30 chroma units out on each
    // quadrant's diagonal (quadrant 1 has the first axis up and the second down: its centre is
    // stored second-axis first), reaching 32 units from it at this scale, so grey is never
    // pulled.
    c.pullWeightAt32 = 256;
    c.pullWeightAt16 = 512;
    c.pullWeightAt0 = 768;
    Set(c.pullQuadrantStrength, {256, 256, 256, 256});
    Set(c.pullQuadrantScale, {2048, 2048, 2048, 2048});
    const int16_t centres[4][2] = {{1920, 1920}, {-1920, 1920}, {1920, -1920}, {-1920, -1920}};
    std::memcpy(c.pullQuadrantCentre, centres, sizeof(centres));

    for (int m = 0; m < 6; ++m) {
        for (int k = 0; k < 9; ++k) c.comp7861[m][k] = (k % 4 == 0) ? 1024 : 0;  // identity
    }
    for (auto& v : c.comp7867) Set(v, {1024, 1024, 1024, 1024});

    c.toneCarriedA = 166;
    c.toneCarriedB = 9600;
    c.toneSwitch = 1;
    Set(c.compCurve, {25600, 32704, 9600, 19200, 6400, 16320});

    Set(c.chroma787E, {109, 112, 128});
    Set(c.chroma787F, {15360, 15360, 14080});
    c.chroma7880 = 128;
    c.chroma7881 = 512;

    Set(c.sscsCalibration, {9414, 2380, 2380, 2380});
    Set(c.toneTableParams, {9728, 20480, 21504});
    c.ycCompMode = 128;
    Set(c.ycCompPoints, {0, 15, 31, 37, 39, 40, 41, 41});
    Set(c.ycCompCurveA, {0,  12, 19, 24, 27, 30, 33, 35, 37, 39, 41, 42, 44, 45, 47,
                         48, 50, 54, 59, 62, 66, 72, 78, 83, 86, 86, 86, 86, 86});
    Set(c.ycCompCurveB, {0,  15, 20, 24, 27, 29, 31, 33, 35, 37, 39, 40, 42, 43, 44,
                         46, 47, 51, 55, 59, 62, 68, 73, 78, 83, 83, 83, 83, 83});

    Set(c.rawNrSwitches, {1, 1});
    Set(c.detail78B0, {64, 0, 64, 0, 256, 32, 512, 0, 512, 64, 0, 2, 1});
    Set(c.detail78BD, {256, 256});
    Set(c.detail78BE, {256, 256});
    c.detail78BF = 160;
    Set(c.rawNr78C0,
        {576, 0, 0, 0, 0, 760, 3747, 180, 96, 70, 70, 70, 179, 179, 179, 1000, 1000, 1000});
    Set(c.chromaNr78D8, {0, 0, 0, 0, 8184, 8184, 8184, 8184});
    Set(c.chromaNr78D2, {0, 0, 0, 500, 500, 512});

    Set(c.hvk78E1, {64,  128, 192, 256, 320, 384,  448,  512,  576,  640,
                    704, 768, 832, 896, 960, 1024, 1088, 1152, 1216, 1280});
    c.hvk78EB = 1;
    c.hvk78EC = 0;
    c.hvk78ED = 0;
    c.hvk78EE = 50;  // level
    c.hvk78EF = 1;   // mode
    Set(c.hvk78F0, {1024, 922, 717, 512, 307, 102, 0});
    Set(c.hvk78F1, {512, 512, 512, 512, 512, 512, 512});  // manual mid-point factor 0.5
    Set(c.hvk78F2, {0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 21; i += 3) {
        c.hvk78F3[i] = 2048;
        c.hvk78F3[i + 1] = 2048;
        c.hvk78F3[i + 2] = 4096;
    }
    Set(c.hvk78F4, {3, 3, 3, 3, 3, 3, 3});
    Set(c.hvk78F5, {115, 115, 115, 115, 115, 115, 115});
    Set(c.hvk78F6, {0, 0, 0, 0, 0, 0, 0});
    Set(c.hvk78F7, {32, 32, 32, 32});
    c.hvk78F8 = 4095;
    c.hvk78F9 = 8191;
    c.hvk78FA = 0;
    c.hvk78FB = 4;
    Set(c.hvk78FC, {9, 9});
    std::fill(std::begin(c.hvk78FD), std::end(c.hvk78FD), uint8_t{128});
    c.hvk78FE = 2048;
    c.hvk7901 = 38;
    c.hvk7902 = 38;
    c.hvk7903 = 2048;
    c.hvk7908 = 7;
    // The reference camera is not one of the models whose analysis makes the EVs relative to
    // the bright mean, so its tuning fixes them: the bright EV at 0 (highlights keep their
    // level) and the dark EV at +1.5 (shadows are lifted toward it). Automatic strength 0.75
    // (a value here also marks a manual table), mid-point factor 0.5.
    Set(c.hvk7909, {768, 1536, 0, 512});
    Set(c.hvk790D, {-1, -1, -1});
    Set(c.hvk7910, {16384, 8192, 8192, 2048, 2048, 4096, 2048, 2048, 4096, 0, 512});
    Set(c.hvk791B, {3, 77, 0});
    Set(c.hvk791E, {-1, -1});
    c.hvk7920 = 512;

    // Colour noise reduction: on, 8 x 8 blocks, flat factors, half of the sigma result kept.
    Set(c.ccnr794A, {1,             // 0x794A switch
                     2048,          // 0x794B luma limit
                     0,    256,     // 0x794C, 0x794D luma slope, base
                     0,    256,     // 0x794E, 0x794F chroma b slope, base
                     0,    256,     // 0x7950, 0x7951 chroma r slope, base
                     256,  256,     // 0x7952, 0x7953 spreads
                     128,  128,     // 0x7954, 0x7955 keeps
                     1,    1,   5,  // 0x7956..0x7958
                     8,    24,      // 0x7959, 0x795A neutral inner, outer
                     8,    32,      // 0x795B, 0x795C red low, high
                     256,           // 0x795D protection
                     1});           // 0x795E block switch, the same as 0x794A

    c.lensDistortionSetting = 1;
    c.lensAberrationSetting = 1;
    for (int i = 0; i < 16; ++i) {
        c.lensDistortion.push_back(static_cast<int16_t>(-2 * i * i));  // mild barrel, 1/16384
        c.lensRedAberration.push_back(static_cast<int16_t>(20 * i));
        c.lensBlueAberration.push_back(static_cast<int16_t>(-15 * i));
    }
    return c;
}

KpxCalibration ReferenceCalibrationSparse() {
    KpxCalibration c = ReferenceCalibration();
    // Kept: 0x7310..0x7315, 0x7800..0x7804, 0x7820..0x782D, 0x7770, 0x7771, 0x74C3, 0x74C0.
    const uint16_t ranges[][2] = {
        {0x7316, 0x7316}, {0x74C5, 0x74C6}, {0x7841, 0x7850}, {0x7861, 0x7868}, {0x7870, 0x7890},
        {0x78A0, 0x78A1}, {0x78B0, 0x78DF}, {0x78E1, 0x7920}, {0x794A, 0x795E}, {0x797C, 0x7982},
    };
    for (const auto& r : ranges) {
        for (uint32_t tag = r[0]; tag <= r[1]; ++tag)
            c.omittedTags.insert(static_cast<uint16_t>(tag));
    }
    return c;
}

KpxCalibration ReferenceStyleCalibration(int styleIndex) {
    KpxCalibration c = ReferenceCalibration();
    const int d = 4 * styleIndex;
    // More or less saturation: the diagonal up, the off-diagonal down, rows still summing to
    // 1024.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            c.colorMatrix[3 * r + k] =
                static_cast<int16_t>(c.colorMatrix[3 * r + k] + (r == k ? 2 * d : -d));
        }
    }
    for (int i = 4; i < 8; ++i) c.hueGainsBase[i] = static_cast<int16_t>(d);
    c.toningParams[0] = static_cast<int16_t>(19 + (styleIndex & 1));
    c.toningParams[1] = static_cast<int16_t>(38 - (styleIndex & 1));
    c.detail78B0[0] = static_cast<int16_t>(64 + d);
    return c;
}

std::array<double, 3> ReferenceSceneResponse() {
    const KpxCalibration c = ReferenceCalibration();
    return {1024.0 / c.wbLevelsPrimaryRgb[0], 1024.0 / c.wbLevelsPrimaryRgb[1],
            1024.0 / c.wbLevelsPrimaryRgb[2]};
}

}  // namespace vexo_quenor::fixture
