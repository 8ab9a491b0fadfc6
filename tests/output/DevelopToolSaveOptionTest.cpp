/*
 * Checks that parsing the develop tool's options keeps an accepted --save name exactly as typed
 * and rejects an unusable one with an error naming the option.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DevelopSettings.h"

namespace {

using vexo_quenor::fixture::DevelopToolOptions;
using vexo_quenor::fixture::ParseDevelopToolOptions;

TEST(DevelopToolSaveOption, AcceptsTheThreeOutputKinds)
{
    // The mixed-case endings show that the extension's case does not matter.
    for (const char* name : {"a.jpg", "dir/b.TIF", "c.Kpx"}) {
        DevelopToolOptions o;
        std::string error;
        ASSERT_TRUE(ParseDevelopToolOptions({"--save", name}, &o, &error)) << error;
        EXPECT_EQ(o.save, name);
    }
    // A bare "jpg" has no dot, so it does not count as an extension.
    struct Case {
        std::vector<std::string> args;
    } bad[] = {{{"--save", "a.png"}}, {{"--save", "jpg"}}, {{"--save", ""}}, {{"--save"}}};
    for (const Case& c : bad) {
        DevelopToolOptions o;
        std::string error;
        EXPECT_FALSE(ParseDevelopToolOptions(c.args, &o, &error));
        EXPECT_NE(error.find("--save"), std::string::npos) << error;
    }
}

}  // namespace
