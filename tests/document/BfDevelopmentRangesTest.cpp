#include "document/parameters/BfDevelopmentRanges.h"

#include <gtest/gtest.h>

#include "document/parameters/XpDevelopmentParameters.h"

using vexo_quenor::QnUserParameter;

namespace {

// A new set must survive range checks unchanged, and each range's default
// must be the new set's value, or a file of defaults would load as something
// else.
TEST(BfDevelopmentRangesTest, DefaultsLieInsideTheirRanges) {
    const XpDevelopmentParameters fresh;
    XpDevelopmentParameters clamped;
    BfClampDevelopmentSettings(clamped.GetUserParameter());
    EXPECT_TRUE(clamped.HasSameSettings(fresh));

    for (const vexo_quenor::QnUserParameterField& field : QnUserParameter::IntegerFields()) {
        const BfDevelopmentRange* range = BfFindDevelopmentRange(field.name);
        const bool inForm = field.xml == vexo_quenor::QnXmlUse::ReadWrite;
        EXPECT_EQ(range != nullptr, inForm) << field.name;
        if (!range) continue;
        EXPECT_EQ(range->defaultValue, fresh.GetUserParameter()->*field.member) << field.name;
        EXPECT_LE(range->min, range->defaultValue) << field.name;
        EXPECT_GE(range->max, range->defaultValue) << field.name;
    }
    EXPECT_EQ(BfFindDevelopmentRange("EffectMode"), nullptr);
    EXPECT_EQ(BfFindDevelopmentRange("DistortionCorrection"), nullptr);
    EXPECT_EQ(BfFindDevelopmentRange(nullptr), nullptr);
}

TEST(BfDevelopmentRangesTest, NumbersClampAndChoicesFallBack) {
    const struct {
        const char* key;
        int32_t value;
        int32_t result;
    } cases[] = {
        {"Exposure", 601, 600},        {"Exposure", -601, -600},      {"Exposure", 599, 599},
        {"ColorTemperature", 0, 2100}, {"nrChroma", INT32_MIN, -100}, {"WhiteBalanceMode", 14, 14},
        {"WhiteBalanceMode", 15, 0},   {"ColorModeByNum", -2, 2},     {"enableHVK", 3, 0},
        // Switches keep every value a raw file's 16-bit field holds: the
        // engine and the texts tell 1 (or 0) from the others themselves.
        {"FlagHueTurnBlock", -1, -1},  {"FlagHueTurnBlock", 2, 2},    {"FlagHueTurnBlock", 32768, 1},
        {"enableNR", 2, 2},            {"enableNR", -32768, -32768}, {"enableNR", -32769, 0},
    };
    for (const auto& c : cases) {
        const BfDevelopmentRange* range = BfFindDevelopmentRange(c.key);
        ASSERT_NE(range, nullptr) << c.key;
        EXPECT_EQ(range->Apply(c.value), c.result) << c.key << " " << c.value;
    }
}

}  // namespace
