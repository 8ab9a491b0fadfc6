// The develop tool's command line: every bad argument is refused with a reason that names it,
// and good ones are read as given.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DevelopSettings.h"

namespace vexo_quenor {
namespace {

using fixture::DevelopToolOptions;
using fixture::ParseDevelopToolOptions;

TEST(DevelopToolOptionsTest, BadArgumentsAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        // This is the argument itself where it can be quoted, and the option's name where the
        // value is missing or belongs to that option.
        const char* named;  // the reason names this
    };
    // 2147483648 and -2147483649 lie one step outside int32_t, so the parser has to notice
    // overflow instead of wrapping. A size and an input file exclude each other in either order, a
    // trailing character after a number spoils it, and with two input files the second one is
    // blamed.
    const Case cases[] = {
        {{"--set", "enableHVK=abc"}, "enableHVK=abc"},
        {{"--set", "enableHVK=1x"}, "enableHVK=1x"},
        {{"--set", "enableHVK="}, "enableHVK="},
        {{"--set", "enableHVK=2147483648"}, "enableHVK=2147483648"},
        {{"--set", "enableHVK=-2147483649"}, "enableHVK=-2147483649"},
        {{"--set", "noSuchSetting=1"}, "noSuchSetting"},
        {{"--set", "=1"}, "--set"},
        {{"--set"}, "--set"},
        {{"--size", "100x100", "photo.kpx"}, "--size"},
        {{"photo.kpx", "--size", "100x100"}, "--size"},
        {{"--size", "100"}, "--size"},
        {{"--size", "0x10"}, "--size"},
        {{"--size", "20001x10"}, "--size"},
        {{"--size", "10x10x"}, "--size"},
        {{"--quality", "5"}, "--quality"},
        {{"--quality", "3.5"}, "--quality"},
        {{"--quality"}, "--quality"},
        {{"--tile", "512"}, "--tile"},
        {{"--tile", "1024k"}, "--tile"},
        {{"--out", ""}, "--out"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"-"}, "-"},
        {{"a.kpx", "b.kpx"}, "b.kpx"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        DevelopToolOptions options;
        // The value 99 is a marker that a parser writing its defaults or a partial result before
        // failing would overwrite.
        options.quality = 99;  // untouched on failure
        std::string error;
        EXPECT_FALSE(ParseDevelopToolOptions(c.args, &options, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(options.quality, 99);
    }
}

TEST(DevelopToolOptionsTest, GoodArgumentsAreReadAsGiven) {
    // One options object serves all three calls, so the later checks also show that a successful
    // parse replaces the earlier contents.
    DevelopToolOptions o;
    std::string error;
    ASSERT_TRUE(ParseDevelopToolOptions({}, &o, &error)) << error;
    EXPECT_EQ(o.quality, 0) << "not given: the tool chooses by the source";
    EXPECT_EQ(o.width, 1200u);
    EXPECT_TRUE(o.input.empty());

    // --every-stage and --settings stand without a value. "-" is accepted as the value of --out,
    // although as an argument of its own it is refused.
    ASSERT_TRUE(ParseDevelopToolOptions({"--size", "1001x757", "--quality", "2", "--tile", "1024", "--set",
                                         "enableHVK=1", "--set", "Exposure=-300", "--out", "-", "--every-stage",
                                         "--settings"},
                                        &o, &error))
        << error;
    EXPECT_EQ(o.width, 1001u);
    EXPECT_EQ(o.height, 757u);
    EXPECT_EQ(o.quality, 2);
    EXPECT_EQ(o.tile, 1024);
    ASSERT_EQ(o.overrides.size(), 2u);
    EXPECT_EQ(o.overrides[0].first, "enableHVK");
    EXPECT_EQ(o.overrides[0].second, 1);
    EXPECT_EQ(o.overrides[1].second, -300);
    EXPECT_EQ(o.output, "-");
    EXPECT_TRUE(o.everyStage);
    EXPECT_TRUE(o.printSettings);

    // The input may come before the options. The lowest int32_t value is still accepted, one above
    // the refused -2147483649.
    ASSERT_TRUE(ParseDevelopToolOptions({"photo.jpg", "--quality", "4", "--set", "RotationAngle=-2147483648"}, &o,
                                        &error))
        << error;
    EXPECT_EQ(o.input, "photo.jpg");
    // Index 0 is the new override only because the two from the previous call are gone.
    EXPECT_EQ(o.overrides[0].second, INT32_MIN);
}

}  // namespace
}  // namespace vexo_quenor
