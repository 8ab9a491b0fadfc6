/*
 * Checks where the private temporary folder is placed and which existing objects are accepted as
 * that folder. The fixture points the environment at a fresh base folder, so the tests can predict
 * the path and put obstacles in its way. The runtime directory is preferred, TMPDIR is used
 * without it, and an empty string reports a refusal.
 */
#include "platform/files/XpTempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Points TMPDIR at a fresh folder and hides XDG_RUNTIME_DIR for one test.
class XpTempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are saved before either is changed, so TearDown can put back what the
        // test process started with.
        save("XDG_RUNTIME_DIR", savedRuntime, hadRuntime);
        save("TMPDIR", savedTmp, hadTmp);
        char pattern[] = "/tmp/xptempXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", base.c_str(), 1);
        // Under TMPDIR the folder name carries the effective user id, so users who share that
        // directory get different folders.
        expected = base + "/tavrin-" + std::to_string(geteuid());
    }
    void TearDown() override
    {
        // The path may be a link, a file or a folder, depending on the test. unlink removes the
        // first two and rmdir the last, and the call that does not fit simply fails. The base goes
        // last because rmdir needs it empty.
        unlink(expected.c_str());
        rmdir(expected.c_str());
        rmdir((base + "/rt/tavrin").c_str());
        rmdir((base + "/rt").c_str());
        unlink((base + "/elsewhere").c_str());
        rmdir((base + "/elsewhere").c_str());
        rmdir(base.c_str());
        restore("XDG_RUNTIME_DIR", savedRuntime, hadRuntime);
        restore("TMPDIR", savedTmp, hadTmp);
    }
    static void save(const char* name, std::string& value, bool& had)
    {
        const char* v = getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }
    static void restore(const char* name, const std::string& value, bool had)
    {
        // The flag keeps an unset variable apart from one set to an empty string, which save
        // stores as the same value.
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat st;
        // lstat looks at the object itself, so a link would show its own mode instead of its
        // target's. A missing path gives 0.
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::string base;
    std::string expected;
    std::string savedRuntime, savedTmp;
    bool hadRuntime = false, hadTmp = false;
};

TEST_F(XpTempFolderTest, CreatedPrivateUnderTmpdir)
{
    EXPECT_STREQ(XpGetPrivateTempFolder(), expected.c_str());
    EXPECT_EQ(modeOf(expected), 0700u);
    // An existing folder of ours that is too open is made private again.
    ASSERT_EQ(chmod(expected.c_str(), 0755), 0);
    EXPECT_STREQ(XpGetPrivateTempFolder(), expected.c_str());
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST_F(XpTempFolderTest, RuntimeFolderFirst)
{
    const std::string runtime = base + "/rt";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_STREQ(XpGetPrivateTempFolder(), (runtime + "/tavrin").c_str());
    EXPECT_EQ(modeOf(runtime + "/tavrin"), 0700u);
}

TEST_F(XpTempFolderTest, LinkOrFileInItsPlaceIsRefused)
{
    const std::string elsewhere = base + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The target is a real folder with mode 0700, so being a link is the only thing that can cause
    // the refusal.
    ASSERT_EQ(symlink(elsewhere.c_str(), expected.c_str()), 0);
    EXPECT_STREQ(XpGetPrivateTempFolder(), "");
    ASSERT_EQ(unlink(expected.c_str()), 0);

    FILE* f = fopen(expected.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_STREQ(XpGetPrivateTempFolder(), "");
}

} // namespace
