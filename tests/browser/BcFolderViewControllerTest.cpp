#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "browser/core/BcClock.h"
#include "browser/folder/BcFolderTree.h"
#include "browser/folder/BcFolderViewController.h"
#include "framework/config/BfConfiguration.h"
#include "framework/work/BfThreadManager.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::browsertest::Arrival;

TEST(BcIsSupportedImageFile, OneTableForEveryCaller)
{
    const struct {
        const char* path;
        bool shown;
    } cases[] = {
        {"/p/A.JFIF", true},   {"/p/b.tif", true},     {"/p/c.Kpx", true},   {"/p/x.qm2", true},
        {"/p/x.JPEG", true},   {"/p/x.jpe", true},     {"/p/x.tiff", true},  {"x.jpg", true},
        {"/p/d.qmf", false},   {"/p/e.png", false},    {"/p/f", false},      {"/p/g.jpg.bak", false},
        {"/p/x.thm", false},   {"/p/x.mrw", false},    {"/p/.jpg/f", false}, {"", false},
        {"/p/jpg", false},     {"/p/x.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BcIsSupportedImageFile(c.path), c.shown) << c.path;
}

class FolderControllerTest : public tavrin::browsertest::ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        BcSetClock(&clock);
    }
    void TearDown() override
    {
        controller.reset();
        BcSetClock(nullptr);
        ApplicationFixture::TearDown();
    }

    std::vector<std::string> Folders(const std::vector<Arrival>& arrivals)
    {
        std::vector<std::string> texts;
        for (const Arrival& a : arrivals)
            texts.push_back(a.text);
        return texts;
    }

    BcManualClock clock;
    std::unique_ptr<BcFolderViewController> controller = std::make_unique<BcFolderViewController>();
};

TEST_F(FolderControllerTest, RequestsWithinASecondGiveOneChangeForTheNewest)
{
    EXPECT_EQ(controller->SetCurrentFolder("/p/first"), 0);
    // The first request after a start goes out at once.
    EXPECT_EQ(Folders(recorder.WaitFor(bfNotificationItemAdded, 1)), std::vector<std::string>{"/p/first"});
    clock.WaitForSleepsBegun(1);

    for (const char* folder : {"/p/1", "/p/2", "/p/3", "/p/4", "/p/5"})
        controller->SetCurrentFolder(folder);
    EXPECT_STREQ(controller->GetCurrentFolder().GetBuffer(), "/p/5");
    clock.Advance(BcFolderViewController::kHandlerPeriodMs);
    EXPECT_EQ(Folders(recorder.WaitFor(bfNotificationItemAdded, 2)), (std::vector<std::string>{"/p/first", "/p/5"}));

    // Idle seconds post nothing more.
    clock.WaitForSleepsBegun(2);
    clock.Advance(BcFolderViewController::kHandlerPeriodMs);
    clock.WaitForSleepsBegun(3);
    EXPECT_EQ(recorder.Of(bfNotificationItemAdded).size(), 2u);
}

TEST_F(FolderControllerTest, TheSameFolderAgainOnlyAfterARefreshRequest)
{
    controller->SetCurrentFolder("/p/a");
    recorder.WaitFor(bfNotificationItemAdded, 1);
    clock.WaitForSleepsBegun(1);

    controller->SetCurrentFolder("/p/a");
    clock.Advance(BcFolderViewController::kHandlerPeriodMs);
    clock.WaitForSleepsBegun(2);
    EXPECT_EQ(recorder.Of(bfNotificationItemAdded).size(), 1u);

    controller->SetForceRefresh(true);
    controller->SetCurrentFolder("/p/a");
    EXPECT_FALSE(controller->GetForceRefresh());
    clock.Advance(BcFolderViewController::kHandlerPeriodMs);
    EXPECT_EQ(Folders(recorder.WaitFor(bfNotificationItemAdded, 2)), (std::vector<std::string>{"/p/a", "/p/a"}));
}

TEST_F(FolderControllerTest, DeletingWhileTheHandlerSleepsEndsItAtOnce)
{
    controller->SetCurrentFolder("/p/a");
    recorder.WaitFor(bfNotificationItemAdded, 1);
    clock.WaitForSleepsBegun(1);
    controller->SetCurrentFolder("/p/b");  // queued, never handed on

    // The clock never moves: only the stop can end the sleep.
    controller.reset();
    EXPECT_EQ(recorder.Of(bfNotificationItemAdded).size(), 1u);
}

TEST_F(FolderControllerTest, DefaultModeKeepsOnlyBrowserModes)
{
    BfConfiguration* configuration = BfGetConfiguration();
    ASSERT_NE(configuration, nullptr);
    controller->SetDefaultMode(2);
    EXPECT_EQ(configuration->GetDefaultMode(), 2);
    EXPECT_EQ(controller->GetDefaultMode(), 2);
    controller->SetDefaultMode(3);  // the edit mode is never a start mode
    EXPECT_EQ(configuration->GetDefaultMode(), 2);
    controller->SetDefaultMode(1);
    EXPECT_EQ(controller->GetDefaultMode(), 1);
    for (int stored : {0, 5}) {
        configuration->SetDefaultMode(stored);
        EXPECT_EQ(controller->GetDefaultMode(), 1) << stored;
    }
}

// --- the folder tree's folders

TEST(BcFolderTreeTest, ListsFoldersSortedWithoutHiddenOnesOrApplications)
{
    namespace fs = std::filesystem;
    tavrin::fixture::TempFolder temp;
    const std::string root = temp.Path() + "/tree";
    for (const char* name : {"b", "a", "B", ".dot", "Tool.app", "only-dot/.git", "only-app/X.app", "empty", "with:colon",
                             "a/inner"})
        fs::create_directories(root + "/" + name);
    std::ofstream(root + "/file.jpg") << "not a folder";
    std::ofstream(root + "/b/file.jpg") << "a file only";

    BcFolderNode node(root + "/");
    EXPECT_EQ(node.Path(), root) << "no trailing slash";
    std::vector<std::string> names;
    for (const auto& child : node.Children()) names.push_back(child->DisplayName());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "empty", "only-app", "only-dot", "with/colon"}));
    EXPECT_EQ(node.FindChild(root + "/a")->Path(), root + "/a");
    EXPECT_EQ(node.FindChild(root + "/Tool.app"), nullptr);

    // Which rows get an arrow.
    struct Case {
        const char* folder;
        bool last;
    } cases[] = {{"a", false}, {"b", true}, {"empty", true}, {"only-dot", true}, {"only-app", false}, {"missing", true}};
    for (const Case& c : cases) EXPECT_EQ(BcFolderNode(root + "/" + c.folder).IsLastFolder(), c.last) << c.folder;
    EXPECT_TRUE(BcFolderNode(root + "/only-app").Children().empty()) << "opens empty";
    EXPECT_TRUE(BcFolderNode(root + "/missing").Children().empty());
    EXPECT_EQ(BcFolderDisplayName("/"), "/");
}

TEST(BcFolderTreeTest, ChainsAndFallbacksForOpeningTheTree)
{
    namespace fs = std::filesystem;
    tavrin::fixture::TempFolder temp;
    const std::string home = temp.Path() + "/home/ann";
    fs::create_directories(home + "/Pictures/2024");
    const BcFolderRoots roots{temp.Path() + "/media/ann", temp.Path() + "/home"};

    EXPECT_EQ(BcFolderChain(home + "/Pictures/2024", roots),
              (std::vector<std::string>{home + "/Pictures/2024", home + "/Pictures", home, temp.Path() + "/home"}));
    EXPECT_EQ(BcFolderChain(roots.users, roots), (std::vector<std::string>{roots.users}));
    // Under neither root: up to the top-level folder.
    EXPECT_EQ(BcFolderChain("/srv/x", roots), (std::vector<std::string>{"/srv/x", "/srv"}));
    EXPECT_TRUE(BcFolderChain("relative", roots).empty());

    EXPECT_EQ(BcFolderToOpen(home + "/Pictures/2024", home, roots), home + "/Pictures/2024");
    // An unmounted volume's folder falls back to Pictures, then to the users root.
    EXPECT_EQ(BcFolderToOpen(roots.volumes + "/DISK/DCIM", home, roots), home + "/Pictures");
    EXPECT_EQ(BcFolderToOpen("", temp.Path() + "/nobody", roots), roots.users);

    EXPECT_TRUE(BcIsSameFolder(home + "/Pictures/", home + "/Pictures/2024/.."));
    EXPECT_FALSE(BcIsSameFolder(home + "/Pictures", home + "/pictures"));
    EXPECT_FALSE(BcIsSameFolder("", ""));

    // A user without a volumes folder of their own gets /mnt.
    EXPECT_EQ(BcGetFolderRoots("nobody-here-at-all").volumes, "/mnt");
    EXPECT_EQ(BcGetFolderRoots("nobody-here-at-all").users, "/home");
}

} // namespace
