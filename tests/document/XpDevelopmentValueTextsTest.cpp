/*
 * Checks how development settings are turned into the texts shown for them. Some texts are plain
 * or signed numbers, some are converted to another scale, and some are names looked up in a string
 * table that RecordingServices stands in for. Each table entry writes its value straight into a
 * fresh set, calls one text function and compares the whole string. Noise reduction and hvk
 * numbers that do not apply in the current mode give an empty text. The last test reads a text
 * while another thread assigns the set.
 */
#include "document/parameters/XpDevelopmentValueTexts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/document/DevelopmentTestSupport.h"

using vexo_quenor::QnUserParameter;

namespace {

// Texts are checked in the C locale, set before the first localized format.
const bool kCLocale = [] {
    // The initialiser runs before main, so no test has formatted anything yet. The variable also
    // covers later calls that take the locale from the environment, since LC_ALL overrides the
    // other locale variables.
    setenv("LC_ALL", "C", 1);
    return std::setlocale(LC_ALL, "C") != nullptr;
}();

using TextFn = XpStringT<char> (*)(const XpDevelopmentParameters&);

// One row of the table: set prepares the block, text is the function under test, and name is
// printed when the row fails.
struct TextCase {
    const char* name;
    std::function<void(QnUserParameter*)> set;
    TextFn text;
    const char* expected;
};

TEST(XpDevelopmentValueTextsTest, EveryKindOfValue) {
    // The expected strings have a point as decimal mark, as in +2.00EV, which the C locale
    // guarantees; under a locale with a comma the exposure rows could fail.
    ASSERT_TRUE(kCLocale);
    // Provides the lookups that echo their key in brackets, so [WBPreset/5] shows which key was
    // asked for. It must be alive while the functions run; without it the lookups come out empty,
    // as the next test shows.
    devtest::RecordingServices services;
    // Exposure is stored in 300 steps per EV: 600 gives +2.00EV, 1 is 0.003 and rounds to +0.00EV,
    // 2 is 0.007 and rounds to +0.01EV. The noise reduction values map -100 to 100 onto 0 to 100
    // as (value + 100) / 2, so -3 gives 97 / 2 = 48. For INT32_MAX the sum is 2147483747, which no
    // longer fits 32 bits signed, so it has to be computed wider to reach 1073741873. The hvk
    // numbers appear only in mode 2.
    const TextCase cases[] = {
        {"temperature adjust 0", [](QnUserParameter* b) { b->TemperatureAdjust = 0; },
         XpGetTemperatureAdjustText, "+0"},
        {"temperature adjust -150", [](QnUserParameter* b) { b->TemperatureAdjust = -150; },
         XpGetTemperatureAdjustText, "-150"},
        {"colour rendering", [](QnUserParameter* b) { b->ColorRendering = 20; },
         XpGetColorRenderingText, "+20"},
        {"saturation", [](QnUserParameter* b) { b->Saturation = -30; }, XpGetSaturationText, "-30"},
        {"contrast", [](QnUserParameter* b) { b->Contrast = 40; }, XpGetContrastText, "+40"},
        {"hue", [](QnUserParameter* b) { b->Hue = -7; }, XpGetHueText, "-7"},
        {"sharpness amount", [](QnUserParameter* b) { b->ApConGain = 15; }, XpGetApConGainText,
         "+15"},
        {"overshoot", [](QnUserParameter* b) { b->OverShoot = -25; }, XpGetOverShootText, "-25"},
        {"undershoot", [](QnUserParameter* b) { b->UnderShoot = 0; }, XpGetUnderShootText, "+0"},
        {"threshold", [](QnUserParameter* b) { b->Threshold = 100; }, XpGetThresholdText, "+100"},

        {"exposure +2 EV", [](QnUserParameter* b) { b->Exposure = 600; }, XpGetExposureText,
         "+2.00EV"},
        {"exposure -0.5 EV", [](QnUserParameter* b) { b->Exposure = -150; }, XpGetExposureText,
         "-0.50EV"},
        {"exposure 0", [](QnUserParameter* b) { b->Exposure = 0; }, XpGetExposureText, "+0.00EV"},
        {"exposure 1", [](QnUserParameter* b) { b->Exposure = 1; }, XpGetExposureText, "+0.00EV"},
        {"exposure 2", [](QnUserParameter* b) { b->Exposure = 2; }, XpGetExposureText, "+0.01EV"},
        {"exposure a third", [](QnUserParameter* b) { b->Exposure = 100; }, XpGetExposureText,
         "+0.33EV"},

        {"nr gain -100", [](QnUserParameter* b) { b->enableNR = 1, b->nrGain = -100; },
         XpGetNrGainText, "0"},
        {"nr gain 0", [](QnUserParameter* b) { b->enableNR = 1, b->nrGain = 0; }, XpGetNrGainText,
         "50"},
        {"nr edge 100", [](QnUserParameter* b) { b->enableNR = 1, b->nrEdge = 100; },
         XpGetNrEdgeText, "100"},
        {"nr chroma -3 truncates toward 0",
         [](QnUserParameter* b) { b->enableNR = 1, b->nrChroma = -3; }, XpGetNrChromaText, "48"},
        {"nr gain extreme", [](QnUserParameter* b) { b->enableNR = 1, b->nrGain = INT32_MAX; },
         XpGetNrGainText, "1073741873"},
        {"nr gain off", [](QnUserParameter* b) { b->enableNR = 0, b->nrGain = 40; },
         XpGetNrGainText, ""},
        {"nr edge off", [](QnUserParameter* b) { b->enableNR = 0; }, XpGetNrEdgeText, ""},
        {"nr chroma off", [](QnUserParameter* b) { b->enableNR = 0; }, XpGetNrChromaText, ""},

        {"hvk level manual", [](QnUserParameter* b) { b->enableHVK = 2, b->HVKAnkle = 70; },
         XpGetHvkAnkleText, "70"},
        {"hvk highlight manual", [](QnUserParameter* b) { b->enableHVK = 2, b->HVKShoulder = -5; },
         XpGetHvkShoulderText, "-5"},
        {"hvk shadow manual", [](QnUserParameter* b) { b->enableHVK = 2, b->HVKShadowDetail = 60; },
         XpGetHvkShadowDetailText, "60"},
        {"hvk level auto", [](QnUserParameter* b) { b->enableHVK = 1, b->HVKAnkle = 70; },
         XpGetHvkAnkleText, ""},
        {"hvk highlight auto", [](QnUserParameter* b) { b->enableHVK = 1; }, XpGetHvkShoulderText,
         ""},
        {"hvk shadow off", [](QnUserParameter* b) { b->enableHVK = 0; }, XpGetHvkShadowDetailText,
         ""},

        {"central radius", [](QnUserParameter* b) { b->PeripheralIllumination.Set(65, 40, 25); },
         XpGetCentralRadiusText, "65"},
        {"central strength", [](QnUserParameter* b) { b->PeripheralIllumination.Set(65, 40, 25); },
         XpGetCentralStrengthText, "40"},
        {"peripheral strength",
         [](QnUserParameter* b) { b->PeripheralIllumination.Set(65, 40, -25); },
         XpGetPeripheralStrengthText, "-25"},

        {"white-balance preset", [](QnUserParameter* b) { b->WhiteBalanceMode = 5; },
         BfGetWhiteBalancePresetText, "[WBPreset/5]"},
        {"picture look -1", [](QnUserParameter* b) { b->ColorModeByNum = -1; }, BfGetColorModeText,
         "[ColorMode/-1]"},
        {"picture look 12", [](QnUserParameter* b) { b->ColorModeByNum = 12; }, BfGetColorModeText,
         "[ColorMode/12]"},
        {"hvk off", [](QnUserParameter* b) { b->enableHVK = 0; }, BfGetOffAutoManualText,
         "[Strings/PaletteFixedString/Off]"},
        {"hvk auto", [](QnUserParameter* b) { b->enableHVK = 1; }, BfGetOffAutoManualText,
         "[Strings/PaletteFixedString/Auto]"},
        {"hvk manual", [](QnUserParameter* b) { b->enableHVK = 2; }, BfGetOffAutoManualText,
         "[Strings/PaletteFixedString/Manual]"},
        {"hvk unknown", [](QnUserParameter* b) { b->enableHVK = 7; }, BfGetOffAutoManualText,
         "[Strings/PaletteFixedString/Off]"},
        {"high colour advanced", [](QnUserParameter* b) { b->FlagHueTurnBlock = 1; },
         BfGetHighColorModeText, "[Strings/PaletteFixedString/Advanced]"},
        {"high colour standard", [](QnUserParameter* b) { b->FlagHueTurnBlock = 0; },
         BfGetHighColorModeText, "[Strings/PaletteFixedString/Standard]"},
        {"high colour 2", [](QnUserParameter* b) { b->FlagHueTurnBlock = 2; },
         BfGetHighColorModeText, "[Strings/PaletteFixedString/Standard]"},
        {"noise reduction off", [](QnUserParameter* b) { b->enableNR = 0; },
         BfGetNoiseReductionOffText, "[Strings/PaletteFixedString/Off]"},
        {"noise reduction on", [](QnUserParameter* b) { b->enableNR = 1; },
         BfGetNoiseReductionOffText, ""},
    };
    for (const TextCase& c : cases) {
        // A new set for each row, so a field written by one row cannot reach the next.
        XpDevelopmentParameters set;
        c.set(set.GetUserParameter());
        EXPECT_EQ(std::string(c.text(set)), c.expected) << c.name;
    }
}

// No RecordingServices exists here, so the table lookups have nothing to ask and return empty
// text. The radius is a plain number and needs no table: a new set gives 80.
TEST(XpDevelopmentValueTextsTest, LookupsAreEmptyWithoutAStringTable) {
    XpDevelopmentParameters set;
    EXPECT_TRUE(BfGetColorModeText(set).IsEmpty());
    EXPECT_TRUE(BfGetNoiseReductionOffText(set).IsEmpty());
    EXPECT_EQ(std::string(XpGetCentralRadiusText(set)), "80");
}

// The texts read under the set's lock, so a set assigned meanwhile gives the
// text of either version, never a torn one.
TEST(XpDevelopmentValueTextsTest, ReadWhileAnotherThreadAssigns) {
    ASSERT_TRUE(kCLocale);
    XpDevelopmentParameters shared, plus, minus;
    // At 300 steps per EV the two versions read +2.00EV and -2.00EV. The initial set, seen until
    // the writer's first assignment, reads +0.00EV, which is why three texts are accepted below.
    plus.GetUserParameter()->Exposure = 600;
    minus.GetUserParameter()->Exposure = -600;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) shared = (i % 2) ? plus : minus;
    });
    int other = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string text(XpGetExposureText(shared));
        if (text != "+2.00EV" && text != "-2.00EV" && text != "+0.00EV") ++other;
    }
    writer.join();
    EXPECT_EQ(other, 0);
}

}  // namespace
