#include "platform/data/XpRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/data/XpIniElement.h"

namespace {

class XpRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/registrytest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // A folder that does not exist yet: the store creates it when it writes.
        m_folder = m_dir + "/config/Tavrin";
        XpSetPreferencesFolder(m_folder.c_str());
    }
    void TearDown() override
    {
        XpSetPreferencesFolder("");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir;
    std::string m_folder;
};

TEST_F(XpRegistryTest, OpenRefusesBadArguments)
{
    EXPECT_EQ(XpRegistry::Open("", 0, 3), nullptr);
    EXPECT_EQ(XpRegistry::Open("Software\\Vexo", 2, 1), nullptr);
    EXPECT_EQ(XpRegistry::Open("Software\\Vexo", -1, 1), nullptr);
    EXPECT_EQ(XpRegistry::Open("Software\\Vexo", 0, 0), nullptr);
    EXPECT_EQ(XpRegistry::Open("Software\\Vexo", 0, 4), nullptr);
    EXPECT_EQ(XpRegistry::OpenSubKey(nullptr, "Print", 3), nullptr);
    XpRegistry* r = XpRegistry::Open("Software\\Vexo", 1, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetRoot(), 1);
    EXPECT_EQ(r->CloseKey(), 0);
    EXPECT_EQ(r->CloseKey(), 0x8000);
    EXPECT_EQ(XpRegistry::OpenSubKey(r, "Print", 3), nullptr);  // parent no longer open
    EXPECT_EQ(r->GetInt("x", 7), 7);
    EXPECT_EQ(r->SetInt("x", 1), 0x8000);
    EXPECT_FALSE(r->Exists("x"));
    XpRegistry::Close(r);
    XpRegistry::Close(nullptr);
}

TEST_F(XpRegistryTest, AccessRulesAndSubKeys)
{
    XpRegistry* root = XpRegistry::Open("Software\\Vexo\\Raw 5.1", 0, 3);
    ASSERT_NE(root, nullptr);
    XpRegistry* both = XpRegistry::OpenSubKey(root, "Print", 0);  // takes the parent's access
    XpRegistry* readOnly = XpRegistry::OpenSubKey(root, "Print", 1);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(both->GetKey(), "Software\\Vexo\\Raw 5.1/Print");

    EXPECT_EQ(both->SetInt("Copies", 3), 0);
    EXPECT_EQ(readOnly->SetInt("Copies", 9), 0x8000);
    EXPECT_EQ(both->GetInt("Copies", -1), 3);
    EXPECT_TRUE(readOnly->Exists("Copies"));
    EXPECT_EQ(readOnly->GetInt("Copies", -1), 3);

    XpRegistry* writeOnly = XpRegistry::Open("Software\\Vexo\\Raw 5.1/Print", 0, 2);
    ASSERT_NE(writeOnly, nullptr);
    EXPECT_TRUE(writeOnly->Exists("Copies"));  // access is not consulted
    EXPECT_EQ(writeOnly->GetInt("Copies", -1), -1);
    EXPECT_FALSE(writeOnly->GetBool("Copies", false));
    EXPECT_EQ(writeOnly->GetString("Copies", "none"), "none");

    XpRegistry::Close(writeOnly);
    XpRegistry::Close(readOnly);
    XpRegistry::Close(both);
    XpRegistry::Close(root);
}

TEST_F(XpRegistryTest, ValueNameJoinsKeyAndNameWithOneSlash)
{
    XpRegistry* a = XpRegistry::Open("Key\\Path/", 0, 3);
    XpRegistry* b = XpRegistry::Open("Key\\Path", 0, 3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->SetString("/Name", "joined"), 0);
    EXPECT_EQ(b->GetString("Name", ""), "joined");
    EXPECT_FALSE(b->Exists("/Name/"));
    XpRegistry* c = XpRegistry::Open("Key", 0, 3);
    EXPECT_EQ(c->GetString("Path/Name", ""), "");  // backslash is part of the name
    EXPECT_EQ(c->SetInt("Path\\Name", 4), 0);
    EXPECT_FALSE(b->Exists("Name2"));
    XpRegistry::Close(a);
    XpRegistry::Close(b);
    XpRegistry::Close(c);
}

TEST_F(XpRegistryTest, ValuesConvertAndPersist)
{
    XpRegistry* r = XpRegistry::Open("Software\\Vexo", 0, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->SetBool("Flag", true), 0);
    EXPECT_EQ(r->SetInt("Count", -12), 0);
    EXPECT_EQ(r->SetString("Text", "42 apples"), 0);
    EXPECT_EQ(r->SetString("100%/odd", "escaped"), 0);
    EXPECT_TRUE(r->GetBool("Flag", false));
    EXPECT_EQ(r->GetInt("Flag", 0), 1);
    EXPECT_EQ(r->GetString("Count", ""), "-12");
    EXPECT_EQ(r->GetInt("Text", 0), 42);
    EXPECT_EQ(r->GetInt("Missing", 77), 77);
    EXPECT_EQ(r->SetInt("Count", 5), 0);  // replaces, also across types
    EXPECT_EQ(r->SetString("Flag", "no"), 0);
    EXPECT_FALSE(r->GetBool("Flag", true));
    XpRegistry::Close(r);  // writable: makes the store durable

    // The store's file is a property list in the preferences folder.
    XpIniDict file;
    ASSERT_EQ(file.Load((m_folder + "/Registry.plist").c_str()), 0);
    EXPECT_EQ(file.Count(), 4);

    // Read back from the file alone.
    XpSetPreferencesFolder(m_folder.c_str());
    XpRegistry* again = XpRegistry::Open("Software\\Vexo", 0, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetInt("Count", 0), 5);
    EXPECT_EQ(again->GetString("Flag", ""), "no");
    EXPECT_EQ(again->GetString("100%/odd", ""), "escaped");
    EXPECT_EQ(again->GetString("Text", ""), "42 apples");
    XpRegistry::Close(again);
}

}  // namespace
