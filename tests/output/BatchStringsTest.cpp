// Every message the batch and apply-settings code shows has its text in the shipped table.

#include <gtest/gtest.h>

#include <string>

#include "framework/strings/BfStringsManager.h"

namespace {

// The table's path starts from the source folder fixed at build time, so the working directory
// does not matter. A missing key does not stop the loop, and one run reports all of them. The list
// is kept by hand: a new message needs its key added here.
TEST(BatchStrings, KeysExistInTheTable)
{
    BfStringsManager table;
    const std::string path = std::string(TAVRIN_SOURCE_DIR) + "/resources/Strings.xml";
    ASSERT_EQ(table.Load(path.c_str()), 0);
    // Keys are spelled as the table spells them, "Proccessing" included.
    const char* keys[] = {
        "Warnings/FileBrowser/CantOperateOnReadOnly", "Warnings/FileBrowser/CantOperateOnNotAccess",
        "Warnings/FileBrowser/BatchUnsupportedFile",  "Errors/DeleteFile/NotExist",
        "Errors/File/FilesOpenInEdit",                "Errors/File/CopyFiles",
        "Errors/File/InvalidFileName",                "Errors/MakeFolder/InvalidName",
        "Warnings/MakeFolder/NotExists",              "Messages/Batch/OverWrite",
        "Messages/Batch/EmptyFile",                   "Messages/Batch/Proccessing",
        "Messages/Batch/CompleteProcessing",          "Messages/Batch/SkipProcessing",
        "Messages/Batch/BatchComplete",
    };
    for (const char* key : keys) EXPECT_FALSE(table.GetString(key).IsEmpty()) << key;
}

}  // namespace
