#include "platform/files/XpDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"

namespace {

class XpDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/xpdirXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // a.jpg, b.txt, s/c.jpg and the empty folder s/t.
        write("a.jpg", "aaa");
        write("b.txt", "bbbbb");
        ASSERT_EQ(mkdir(path("s").c_str(), 0755), 0);
        write("s/c.jpg", "ccccccc");
        ASSERT_EQ(mkdir(path("s/t").c_str(), 0755), 0);
    }
    void TearDown() override { XpDeleteDirectory(root.c_str(), true, nullptr); }

    std::string path(const std::string& name) const { return root + "/" + name; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }

    // The entries of a search, relative to the test folder; folders end in "/".
    std::vector<std::string> find(XpDir& dir, int32_t flags, const char* pattern) const
    {
        std::vector<std::string> found;
        EXPECT_EQ(dir.FindFirst(flags, pattern), 0);
        while (XpSharedPtr<XpAbstractFSObj> entry = dir.FindNext()) {
            std::string full = entry->GetPath().GetBuffer();
            EXPECT_EQ(full.compare(0, root.size() + 1, root + "/"), 0) << full;
            std::string relative = full.substr(root.size() + 1);
            EXPECT_NE(entry->IsDirectory(), entry->IsFile());
            if (entry->IsDirectory())
                relative += "/";
            found.push_back(relative);
        }
        EXPECT_EQ(dir.FindClose(), 0);
        return found;
    }

    std::string root;
};

using Names = std::vector<std::string>;

TEST_F(XpDirTest, FilterTable)
{
    struct Case {
        int32_t flags;
        const char* pattern;
        Names expected;
    };
    const Case cases[] = {
        // Every kind: the first level only, an accepted folder is not entered.
        {3, "", {"a.jpg", "b.txt", "s/"}},
        // Files only: the rejected folder s is entered; t holds nothing.
        {2, "", {"a.jpg", "b.txt", "s/c.jpg"}},
        {2 | 0x400, ".jpg", {"a.jpg", "s/c.jpg"}},
        {2 | 0x200, "b", {"b.txt"}},
        {3 | 0x100, "s", {"s/"}},
        {1, "", {"s/"}},
        // Names are matched as paths relative to the searched folder.
        {1 | 0x200, "s/", {"s/t/"}},
        {3 | 0x100, "c.jpg", {}},
        {3 | 0x100, "s/c.jpg", {"s/c.jpg"}},
        // Only the first name bit counts: nothing equals ".jpg".
        {3 | 0x100 | 0x400, ".jpg", {}},
        {3 | 0x200 | 0x400, "a", {"a.jpg"}},
        // A pattern longer than every name.
        {2 | 0x400, "a-very-long-pattern.jpg", {}},
        // No kind wanted: every folder is entered and nothing comes back.
        {0, "", {}},
    };
    XpDir dir(root.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags << " pattern " << c.pattern);
        EXPECT_EQ(find(dir, c.flags, c.pattern), c.expected);
    }
}

TEST_F(XpDirTest, EntriesAreFilesAndFoldersWithFullPaths)
{
    XpDir dir((root + "/").c_str());
    ASSERT_EQ(dir.FindFirst(3, ""), 0);
    XpSharedPtr<XpAbstractFSObj> first = dir.FindNext();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->GetPath().GetBuffer()), path("a.jpg"));
    ASSERT_NE(dynamic_cast<XpFile*>(first.get()), nullptr);
    EXPECT_EQ(first->GetSize(), 3);
    EXPECT_EQ(dir.FindClose(), 0);
    // Entries outlive the search.
    EXPECT_EQ(std::string(first->GetName().GetBuffer()), "a");
}

TEST_F(XpDirTest, SearchStates)
{
    XpDir missing(path("none").c_str());
    EXPECT_FALSE(missing.FindNext());  // no search started
    EXPECT_EQ(missing.FindFirst(3, ""), kXpFileMemoryAllocFailed);
    EXPECT_FALSE(missing.FindNext());
    EXPECT_EQ(missing.FindClose(), kXpFileErrBadState);
    EXPECT_EQ(missing.Count(true), 0);
    EXPECT_EQ(missing.GetSize(), -1);
    EXPECT_EQ(missing.GetTimes(nullptr, nullptr, nullptr), kXpFileErrNotFound);

    XpDir file(path("a.jpg").c_str());
    EXPECT_EQ(file.FindFirst(3, ""), kXpFileMemoryAllocFailed);

    XpDir dir(root.c_str());
    EXPECT_EQ(dir.FindClose(), kXpFileErrBadState);
    ASSERT_EQ(dir.FindFirst(3, ""), 0);
    EXPECT_EQ(dir.FindClose(), 0);
    EXPECT_EQ(dir.FindClose(), kXpFileErrBadState);
    // Past the end the search keeps answering empty.
    ASSERT_EQ(dir.FindFirst(1, ""), 0);
    EXPECT_TRUE(dir.FindNext());
    EXPECT_FALSE(dir.FindNext());
    EXPECT_FALSE(dir.FindNext());
    // Count ends the running search.
    EXPECT_EQ(dir.Count(false), 3);
    EXPECT_EQ(dir.FindClose(), kXpFileErrBadState);
}

TEST_F(XpDirTest, CountSizeAndName)
{
    XpDir dir(root.c_str());
    EXPECT_EQ(dir.Count(false), 3);
    EXPECT_EQ(dir.Count(true), 5);
    EXPECT_EQ(dir.GetSize(), 3 + 5 + 7);
    EXPECT_TRUE(dir.IsDirectory());
    EXPECT_FALSE(dir.IsFile());
    EXPECT_TRUE(dir.GetModifiedTime().IsValid());

    ASSERT_EQ(mkdir(path("photos.2010").c_str(), 0755), 0);
    EXPECT_EQ(std::string(XpDir(path("photos.2010").c_str()).GetName().GetBuffer()), "photos");
    EXPECT_TRUE(XpDir(path(".cache").c_str()).IsHidden());
}

TEST_F(XpDirTest, LinksAreFilesAndNeverFollowed)
{
    ASSERT_EQ(symlink(root.c_str(), path("s/loop").c_str()), 0);  // back to the top
    ASSERT_EQ(symlink(path("s").c_str(), path("link-to-s").c_str()), 0);
    ASSERT_EQ(symlink(path("none").c_str(), path("dangling").c_str()), 0);

    XpDir dir(root.c_str());
    EXPECT_EQ(find(dir, 3, ""), (Names{"a.jpg", "b.txt", "dangling", "link-to-s", "s/"}));
    EXPECT_EQ(find(dir, 2, ""), (Names{"a.jpg", "b.txt", "dangling", "link-to-s", "s/c.jpg", "s/loop"}));
    EXPECT_EQ(find(dir, 1, ""), (Names{"s/"}));
    EXPECT_EQ(dir.Count(true), 8);
    // A link counts with the size of what it points at; a dangling one as 0.
    const int64_t size = dir.GetSize();
    EXPECT_GE(size, 15);
}

} // namespace
