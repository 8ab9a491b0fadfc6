/*
 * Checks path handling at two levels: functions that only cut and join text, and functions that
 * look up or create folders on disk. The disk tests run in a fixture that points HOME at a fresh
 * temporary folder and clears the related variables, so the expected paths can be built from it.
 * They then write configuration files or set variables and ask for the folder again, which works
 * only because each lookup takes up the current state. The final test uses no fixture and works
 * with whatever home folder the process has.
 */
#include "platform/files/XpPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/XpFileUtil.h"

namespace {

using Str = XpStringT<char>;

TEST(XpPath, PathTexts)
{
    // The extension starts at the last dot of the last component, so the dot in "/a/b.c/d" does
    // not count and ".profile" is all extension with an empty title. Folder and title ignore one
    // trailing separator, the name ignores several: "/a/b//" has the name "b" but the folder
    // "/a/b/" and no title.
    struct { const char* path; const char* extension; const char* name; const char* folder; const char* title; } cases[] = {
        {"/a/b/photo.jpg", ".jpg", "photo.jpg", "/a/b/", "photo"},
        {"/a/b.c/d", "", "d", "/a/b.c/", "d"},
        {"/a/.profile", ".profile", ".profile", "/a/", ""},
        {"x.tar.gz", ".gz", "x.tar.gz", "", "x.tar"},
        {"/a/b.", ".", "b.", "/a/", "b"},
        {"/a/b/", "", "b", "/a/", "b"},
        {"/a/b//", "", "b", "/a/b/", ""},
        {"/", "", "", "/", ""},
        {"photo", "", "photo", "", "photo"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const Str path(c.path);
        EXPECT_STREQ(XpGetFileExtension(path), c.extension) << c.path;
        EXPECT_STREQ(XpGetFileName(path), c.name) << c.path;
        EXPECT_STREQ(XpGetDirectoryPath(path), c.folder) << c.path;
        EXPECT_STREQ(XpGetFileTitle(path), c.title) << c.path;
    }
    Str folder, title, extension;
    // The three parts put together again give the original path, since the folder keeps its
    // separator and the extension its dot.
    XpSplitPath("/a/b/photo.jpg", &folder, &title, &extension);
    EXPECT_STREQ(folder, "/a/b/");
    EXPECT_STREQ(title, "photo");
    EXPECT_STREQ(extension, ".jpg");
    // Outputs that are not wanted may be null. The extension still holds ".jpg" from the call
    // before, so this also shows that an empty result is written.
    XpSplitPath("/a/b/", nullptr, nullptr, &extension);
    EXPECT_STREQ(extension, "");
}

TEST(XpPath, JoinAndSeparators)
{
    // One leading separator is taken off the name and one is added to the folder if it has none,
    // so "/a" and "//b" become "/a//b". An empty folder adds nothing, which keeps a relative name
    // relative.
    struct { const char* folder; const char* name; const char* joined; } joins[] = {
        {"/a/", "/b", "/a/b"}, {"", "b", "b"}, {"/a", "b", "/a/b"}, {"/a", "//b", "/a//b"}, {"/", "x", "/x"},
    };
    for (const auto& j : joins)
        EXPECT_STREQ(XpJoinPath(j.folder, j.name), j.joined) << j.folder << " + " << j.name;

    Str p("/");
    XpRemoveTrailingSeparator(p);
    EXPECT_STREQ(p, "");
    XpAddTrailingSeparator(p);
    EXPECT_STREQ(p, "/");
    XpAddTrailingSeparator(p);
    EXPECT_STREQ(p, "/");
    // Just one separator goes per call, and the root "/" above becomes empty rather than being
    // kept.
    p = "/a//";
    XpRemoveTrailingSeparator(p);
    EXPECT_STREQ(p, "/a/");

    // Both characters are exchanged in one pass; replacing them one after the other would turn
    // them all into the same one.
    EXPECT_STREQ(XpSwapPathSeparators("a/b:c"), "a:b/c");
    EXPECT_STREQ(XpGetPathSeparator(), "/");
    EXPECT_STREQ(XpGetFinderPathSeparator(), ":");
    EXPECT_TRUE(XpIsBareName("photo.jpg"));
    EXPECT_FALSE(XpIsBareName("a/photo.jpg"));
    EXPECT_TRUE(XpIsHiddenPath("/a/.hidden"));
    EXPECT_TRUE(XpIsHiddenPath("/a/.hidden/"));
    // Only the last component decides, so a visible file inside a hidden folder is not hidden.
    EXPECT_FALSE(XpIsHiddenPath("/.a/visible"));
}

// A scratch home folder with its own XDG settings for one test.
class XpSpecialFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TAVRIN_RESOURCES"}) {
            const char* v = getenv(name);
            // The value is copied because the pointer from getenv may not survive the setenv calls
            // below. The flag keeps an unset variable apart from an empty one for TearDown.
            saved.push_back({name, v ? v : "", v != nullptr});
        }
        char pattern[] = "/tmp/xphomeXXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and holds the real name afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        setenv("HOME", home.c_str(), 1);
        // With these unset the code falls back to .config and .cache below the scratch home.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("TAVRIN_RESOURCES");
    }
    void TearDown() override
    {
        XpDeleteDirectory(home.c_str(), true, nullptr);
        for (const auto& s : saved) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    // The name points to a string literal from SetUp and so needs no copy; the value does.
    struct Saved { const char* name; std::string value; bool had; };
    std::vector<Saved> saved;
    std::string home;
};

TEST_F(XpSpecialFolderTest, UserFolders)
{
    EXPECT_STREQ(XpGetSpecialFolder(4, false), home.c_str());
    EXPECT_STREQ(XpGetSpecialFolder(7, false), home.c_str());
    // An unknown number such as -1 falls back to the home folder instead of failing.
    EXPECT_STREQ(XpGetSpecialFolder(-1, false), home.c_str());
    EXPECT_STREQ(XpGetSpecialFolder(2, false), (home + "/Movies").c_str());
    EXPECT_STREQ(XpGetSpecialFolder(5, false), (home + "/Desktop").c_str());

    // Created on request.
    const std::string pictures = home + "/Pictures";
    EXPECT_FALSE(XpDirectoryExists(pictures.c_str()));
    // With false the function only names the folder; the check that follows makes sure that asking
    // had no side effect on disk.
    EXPECT_STREQ(XpGetSpecialFolder(1, false), pictures.c_str());
    EXPECT_FALSE(XpDirectoryExists(pictures.c_str()));
    EXPECT_STREQ(XpGetSpecialFolder(1, true), pictures.c_str());
    EXPECT_TRUE(XpDirectoryExists(pictures.c_str()));

    // The XDG user-dirs file moves them.
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the next lookup. Its entries cover a usable path, one equal to the home folder and a
    // relative one.
    std::ofstream(home + "/.config/user-dirs.dirs")
        << "# comment\nXDG_MUSIC_DIR=\"$HOME/Audio\"\nXDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"relative\"\n";
    EXPECT_STREQ(XpGetSpecialFolder(3, false), (home + "/Audio").c_str());
    EXPECT_STREQ(XpGetSpecialFolder(2, false), (home + "/Movies").c_str());   // disabled: the default
    EXPECT_STREQ(XpGetSpecialFolder(5, false), (home + "/Desktop").c_str());  // not a usable value

    // Preferences.
    EXPECT_STREQ(XpGetSpecialFolder(10, true), (home + "/.config/Tavrin").c_str());
    EXPECT_TRUE(XpDirectoryExists((home + "/.config/Tavrin").c_str()));

    // Caches, in the XDG cache folder when one is set.
    EXPECT_STREQ(XpGetSpecialFolder(13, false), (home + "/.cache/Tavrin").c_str());
    // The trailing slash must not be doubled in the result. Neither "elsewhere" nor "Tavrin"
    // exists yet, so the call with true has to create both levels.
    setenv("XDG_CACHE_HOME", (home + "/elsewhere/").c_str(), 1);
    EXPECT_STREQ(XpGetSpecialFolder(13, true), (home + "/elsewhere/Tavrin").c_str());
    EXPECT_TRUE(XpDirectoryExists((home + "/elsewhere/Tavrin").c_str()));
    // A relative value is ignored and the default below the home folder is used again.
    setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_STREQ(XpGetSpecialFolder(13, false), (home + "/.cache/Tavrin").c_str());

    // A folder that cannot be created gives an empty result.
    std::ofstream(home + "/Music") << "a file in the way";
    // Without this the Music folder would still resolve to "Audio", and the file in the way would
    // not be met.
    unlink((home + "/.config/user-dirs.dirs").c_str());
    EXPECT_STREQ(XpGetSpecialFolder(3, true), "");
}

// The user-dirs file is read only when it is a regular file of a few lines:
// whatever else stands there is passed over at once with the defaults, so a
// start never waits on a FIFO, never reads a device to its end and never
// reads gigabytes. Each hostile shape ends in an entry that would move the
// Music folder if it were read to its end.
TEST_F(XpSpecialFolderTest, AUserDirsFileThatIsNoSmallRegularFileIsPassedOver)
{
    const std::string config = home + "/.config";
    const std::string file = config + "/user-dirs.dirs";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    const std::string entry = "XDG_MUSIC_DIR=\"$HOME/Audio\"\n";
    const std::string moved = home + "/Audio";
    const std::string standard = home + "/Music";
    // The limit is inclusive: a file of exactly this size is read, one byte more is passed over.
    constexpr off_t kCap = 64 * 1024;
    // Bytes `size` long ending in a line with the entry, sparse before it.
    const auto endingInEntry = [&](off_t size) {
        // The leading newline ends the run of zero bytes, so the entry stands on a line of its
        // own.
        const std::string tail = "\n" + entry;
        std::ofstream(file) << "";
        // Extending by truncate leaves a hole, so even the 3 GiB case takes hardly any disk space.
        // For 65536 bytes the hole is 65507 long and the 29 bytes of the tail complete it.
        ASSERT_EQ(truncate(file.c_str(), size - static_cast<off_t>(tail.size())), 0);
        std::ofstream(file, std::ios::app) << tail;
    };
    const struct {
        const char* name;
        std::function<void()> make;
        std::string expected;
    } cases[] = {
        {"a few lines", [&] { std::ofstream(file) << "# user dirs\n" << entry; }, moved},
        {"as long as allowed", [&] { endingInEntry(kCap); }, moved},
        {"one byte too long", [&] { endingInEntry(kCap + 1); }, standard},
        {"a sparse 3 GiB", [&] { endingInEntry(off_t{3} << 30); }, standard},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, standard},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); }, standard},
        {"a folder", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, standard},
        {"a dangling link", [&] { ASSERT_EQ(symlink((home + "/gone").c_str(), file.c_str()), 0); }, standard},
        // The superuser reads it all the same.
        {"unreadable", [&] { std::ofstream(file) << entry; chmod(file.c_str(), 0); }, geteuid() == 0 ? moved : standard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a folder, a file, a FIFO or a link. rmdir removes the
        // first and unlink the others; the call that does not apply simply fails.
        rmdir(file.c_str());
        unlink(file.c_str());
        c.make();
        EXPECT_STREQ(XpGetSpecialFolder(3, false), c.expected.c_str());
    }
    unlink(file.c_str());
}

TEST_F(XpSpecialFolderTest, ThreadsThatMakeTheSameFolderAllGetIt)
{
    // Several libraries ask for the cache folder at start-up, each on its own thread.
    for (int round = 0; round < 20; ++round) {
        // Each round uses a new path with four missing levels, so the threads can collide at each
        // of them. The variable is set before the threads start, because changing the environment
        // while others read it is not thread-safe.
        setenv("XDG_CACHE_HOME", (home + "/cache" + std::to_string(round) + "/a/b").c_str(), 1);
        const std::string expected = home + "/cache" + std::to_string(round) + "/a/b/Tavrin";
        std::vector<std::string> results(8);
        // Holds the threads until all eight have arrived, so that their calls overlap as much as
        // possible.
        std::latch start(static_cast<std::ptrdiff_t>(results.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread writes only its own element and the vector is not resized, so no
                // lock is needed; the results are read after the joins.
                results[i] = XpGetSpecialFolder(kXpFolderCache, true).GetBuffer();
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (const std::string& result : results)
            EXPECT_EQ(result, expected) << round;
    }
}

TEST_F(XpSpecialFolderTest, Resources)
{
    const std::string resources = home + "/res";
    ASSERT_EQ(mkdir(resources.c_str(), 0700), 0);
    std::ofstream(resources + "/table.txt") << "x";
    setenv("TAVRIN_RESOURCES", resources.c_str(), 1);
    EXPECT_STREQ(XpGetResourcePath("table.txt"), (resources + "/table.txt").c_str());
    // Only the last component of the request is used, so a folder in front of it changes nothing.
    EXPECT_STREQ(XpGetResourcePath("elsewhere/table.txt"), (resources + "/table.txt").c_str());
    EXPECT_STREQ(XpGetResourcePath("missing.txt"), "");
    // The parent folder does exist, yet ".." gives an empty result instead of leading out of the
    // resource folder.
    EXPECT_STREQ(XpGetResourcePath(".."), "");
    EXPECT_STREQ(XpGetSpecialFolder(11, false), resources.c_str());
    EXPECT_FALSE(XpGetSpecialFolder(12, false).IsEmpty());
}

TEST_F(XpSpecialFolderTest, FinderPathsAreThePosixPaths)
{
    const std::string file = home + "/a:b.jpg";
    std::ofstream(file) << "x";
    // The path comes back unchanged, colon included, unlike with XpSwapPathSeparators. The file
    // must exist, though: a missing one gives an empty string.
    EXPECT_STREQ(XpPosixPathToHfsPath(file.c_str()), file.c_str());
    EXPECT_STREQ(XpPosixPathToHfsPath(home.c_str()), home.c_str());
    EXPECT_STREQ(XpPosixPathToHfsPath((home + "/none").c_str()), "");
    EXPECT_STREQ(XpHfsPathToPosixPath(file.c_str()), file.c_str());
    EXPECT_STREQ(XpGetFinderFileName(file.c_str()), "a:b.jpg");
    EXPECT_STREQ(XpGetFinderFileName((home + "/none").c_str()), "");
}

TEST(XpPath, NormalizeUserFolderComparesExactly)
{
    const Str home = XpGetSpecialFolder(4, false);
    ASSERT_FALSE(home.IsEmpty());
    const Str inside = home + "/Pictures/x.jpg";
    EXPECT_STREQ(XpNormalizeUserFolderPath(inside), inside.GetBuffer());
    // Case-sensitive file systems: a differently spelt prefix is another folder.
    Str upper(inside.GetBuffer());
    for (char* p = upper.GetBuffer(); *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    // The comparison makes sense only if upper-casing changed something, which it would not for a
    // path without lower-case letters.
    if (upper != inside) {
        EXPECT_STREQ(XpNormalizeUserFolderPath(upper), upper.GetBuffer());
    }
    // The home path is a textual prefix here, but no separator follows it, so this names a sibling
    // folder and must stay as it is.
    const Str letter = home + "x/y";
    EXPECT_STREQ(XpNormalizeUserFolderPath(letter), letter.GetBuffer());
    EXPECT_STREQ(XpNormalizeUserFolderPath(home), home.GetBuffer());
    EXPECT_STREQ(XpNormalizeUserFolderPath("relative/x"), "relative/x");
}

} // namespace
