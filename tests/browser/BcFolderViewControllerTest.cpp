/*
 * Covers the browser's folder side: which file names count as pictures, how the controller turns
 * folder requests into notifications, and how the folder tree lists, roots and opens folders. The
 * controller's handler sleeps on a manual clock, so its tests go in steps: wait until a sleep has
 * begun, make requests, advance one period, then look at what the recorder received. Waiting for
 * the next sleep shows that a full round is over, which makes the absence of a notification a real
 * result. The tree tests need no application; they use temporary folders and a mount table given
 * as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

// The table fixes the rule: the extension after the last dot counts, in any case, and a bare name
// without a folder is accepted. A dot in a folder's name, an empty extension, or "jpg" without its
// dot do not count.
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
        // The base comes first because it sets up the application; the manual clock is installed
        // before any test makes its first request.
        ApplicationFixture::SetUp();
        BcSetClock(&clock);
    }
    void TearDown() override
    {
        // The controller goes first, as its handler may still be asleep on the clock; then the
        // clock is taken away, and the application last.
        controller.reset();
        BcSetClock(nullptr);
        ApplicationFixture::TearDown();
    }

    std::vector<std::string> Folders(const std::vector<Arrival>& arrivals)
    {
        // Keeps the order of arrival and drops the rest of the record, so tests can compare whole
        // sequences of folders.
        std::vector<std::string> texts;
        for (const Arrival& a : arrivals)
            texts.push_back(a.text);
        return texts;
    }

    BcManualClock clock;
    // Made together with the fixture, so before SetUp runs. Declared after the clock, it would
    // also be destroyed before it.
    std::unique_ptr<BcFolderViewController> controller = std::make_unique<BcFolderViewController>();
};

TEST_F(FolderControllerTest, RequestsWithinASecondGiveOneChangeForTheNewest)
{
    EXPECT_EQ(controller->SetCurrentFolder("/p/first"), 0);
    // The first request after a start goes out at once.
    EXPECT_EQ(Folders(recorder.WaitFor(bfNotificationItemAdded, 1)), std::vector<std::string>{"/p/first"});
    // The handler must be asleep before the clock moves. An Advance made earlier could pass before
    // the sleep begins, and the handler would then wait for a step that never comes.
    clock.WaitForSleepsBegun(1);

    for (const char* folder : {"/p/1", "/p/2", "/p/3", "/p/4", "/p/5"})
        controller->SetCurrentFolder(folder);
    // The current folder changes with the request itself; only the notification waits for the
    // handler's next round.
    EXPECT_STREQ(controller->GetCurrentFolder().GetBuffer(), "/p/5");
    clock.Advance(BcFolderViewController::kHandlerPeriodMs);
    // The recorder counts from the start of the test, so 2 means /p/first and one more. /p/1 to
    // /p/4 were replaced before the handler woke and are never announced.
    EXPECT_EQ(Folders(recorder.WaitFor(bfNotificationItemAdded, 2)), (std::vector<std::string>{"/p/first", "/p/5"}));

    // Idle seconds post nothing more.
    clock.WaitForSleepsBegun(2);
    clock.Advance(BcFolderViewController::kHandlerPeriodMs);
    // The third sleep means that the handler woke, found nothing to do and went back to sleep, so
    // the count of 2 is final and not merely early.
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
    // The second sleep has begun, so the repeated request was already looked at and dropped.
    EXPECT_EQ(recorder.Of(bfNotificationItemAdded).size(), 1u);

    controller->SetForceRefresh(true);
    controller->SetCurrentFolder("/p/a");
    // The request uses up the refresh flag at once, not when the handler runs, so one
    // SetForceRefresh covers a single request.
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
    // Once reset returns, the handler has ended. The count of 1 shows that the queued /p/b was
    // thrown away and not sent out on stopping.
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
    // A refused mode leaves the stored value as it was, so 2 is still there; it is not replaced by
    // a default.
    EXPECT_EQ(configuration->GetDefaultMode(), 2);
    controller->SetDefaultMode(1);
    EXPECT_EQ(controller->GetDefaultMode(), 1);
    for (int stored : {0, 5}) {
        // Written past the controller, as a settings file with odd contents would be. The check on
        // reading turns both values into 1.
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
    // create_directories makes the parents too, so "only-dot/.git" yields a folder whose only
    // child is hidden. "proc" and "run" are there to show that these names are left out under "/"
    // alone.
    for (const char* name : {"b", "a", "B", ".dot", "Tool.app", "only-dot/.git", "only-app/X.app", "empty", "with:colon",
                             "a/inner", "proc", "run"})
        fs::create_directories(root + "/" + name);
    std::ofstream(root + "/file.jpg") << "not a folder";
    std::ofstream(root + "/b/file.jpg") << "a file only";

    BcFolderNode node(root + "/");
    EXPECT_EQ(node.Path(), root) << "no trailing slash";
    std::vector<std::string> names;
    // The expected order is by byte value, so "B" comes before "a". The hidden folder, the
    // application and the plain file are missing from it.
    for (const auto& child : node.Children()) names.push_back(child->DisplayName());
    // A colon is an ordinary character; only "/" itself leaves out the system's trees.
    EXPECT_EQ(names,
              (std::vector<std::string>{"B", "a", "b", "empty", "only-app", "only-dot", "proc", "run", "with:colon"}));
    // A child is found by its full path; a folder left out of the list is not found either and
    // gives null.
    EXPECT_EQ(node.FindChild(root + "/a")->Path(), root + "/a");
    EXPECT_EQ(node.FindChild(root + "/Tool.app"), nullptr);

    // Which rows get an arrow.
    struct Case {
        const char* folder;
        bool last;
    } cases[] = {{"a", false}, {"b", true}, {"empty", true}, {"only-dot", true}, {"only-app", false}, {"missing", true}};
    // The test for an arrow is coarser than the listing: "only-app" gets one although it opens
    // empty, while hidden folders and files give none. A missing folder counts as a last one.
    for (const Case& c : cases) EXPECT_EQ(BcFolderNode(root + "/" + c.folder).IsLastFolder(), c.last) << c.folder;
    EXPECT_TRUE(BcFolderNode(root + "/only-app").Children().empty()) << "opens empty";
    EXPECT_TRUE(BcFolderNode(root + "/missing").Children().empty());
    EXPECT_EQ(BcFolderDisplayName("/"), "/");
    EXPECT_EQ(BcFolderDisplayName("/Volumes/Card:2024/"), "Card:2024");

    // Under "/" the kernel's and the system's own trees are not listed.
    BcFolderNode top("/", 0, "machine");
    EXPECT_EQ(top.DisplayName(), "machine");
    std::vector<std::string> tops;
    for (const auto& child : top.Children()) tops.push_back(child->Path());
    // The match is on the whole path, so only these entries themselves are ruled out; /tmp shows
    // that ordinary folders at the top are still listed.
    for (const char* hidden : {"/proc", "/sys", "/dev", "/run"})
        EXPECT_EQ(std::count(tops.begin(), tops.end(), hidden), 0) << hidden;
    EXPECT_EQ(std::count(tops.begin(), tops.end(), "/tmp"), 1);

    // A root that only gathers folders lists them in the order given, after
    // the folders of its own.
    BcFolderNode gathering("", 2);
    // A node with an empty path has no folder of its own to read; what it shows comes from
    // AddFolder alone.
    EXPECT_TRUE(gathering.IsLastFolder()) << "nothing in it yet";
    gathering.AddFolder(std::make_unique<BcFolderNode>(root + "/b"));
    gathering.AddFolder(std::make_unique<BcFolderNode>(root + "/a", 0, "first"));
    EXPECT_FALSE(gathering.IsLastFolder());
    names.clear();
    for (const auto& child : gathering.Children()) names.push_back(child->DisplayName());
    // "b" stays before "first", the name given to root/a, so added folders are not sorted the way
    // read ones are.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "first"}));
    EXPECT_FALSE(gathering.IsLastFolder()) << "read";
    BcFolderNode users(root + "/b");
    users.AddFolder(std::make_unique<BcFolderNode>("/elsewhere/ann", 0, "/elsewhere/ann"));
    // root/b holds just a file and would count as a last folder by itself; an added folder has to
    // be counted as well.
    EXPECT_FALSE(users.IsLastFolder()) << "its own folder holds none, but one was added";
    ASSERT_EQ(users.Children().size(), 1u);
    EXPECT_EQ(users.Children()[0]->DisplayName(), "/elsewhere/ann");
}

TEST(BcFolderTreeTest, RootsComeFromTheMountTableAndTheHome)
{
    // Fields: id, parent, device, root, mount point (octal escapes), options, "-", type, source.
    const std::string table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 8:17 / /media/ann/DISK rw,nosuid - vfat /dev/sdb1 rw\n"
        "41 27 8:33 / /media/ann/My\\040Card rw,nosuid - exfat /dev/sdc1 rw\n"
        "42 27 8:49 / /run/media/ann/USB rw - ext4 /dev/sdd1 rw\n"
        "43 27 8:65 / /mnt rw - ext4 /dev/sde1 rw\n"
        "44 43 8:81 / /mnt/backup rw - ext4 /dev/sdf1 rw\n"
        "45 44 0:50 / /mnt/backup/deep/inner rw - tmpfs tmpfs rw\n"
        "46 27 8:97 / /media/bob/THEIRS rw - vfat /dev/sdg1 rw\n"
        "47 27 8:17 / /media/ann/DISK rw,nosuid - vfat /dev/sdb1 rw\n"
        "48 27 0:51 / /media/annex/X rw - tmpfs tmpfs rw\n"
        "49 27 0:52 / /srv/photos rw - ext4 /dev/sdh1 rw\n"
        "a line that is cut";
    // Kept are mounts directly under the user's folder in /media or /run/media, and /mnt with its
    // direct children. The result is sorted, DISK appears once though mounted twice, and \040
    // becomes a space. /media/annex only begins like /media/ann, /mnt/backup/deep/inner lies too
    // deep, and the cut line is skipped.
    EXPECT_EQ(BcMountedVolumes(table, "ann"),
              (std::vector<std::string>{"/media/ann/DISK", "/media/ann/My Card", "/mnt", "/mnt/backup",
                                        "/run/media/ann/USB"}));

    // "/" first, shown by the host name; a home inside /home is not added.
    BcFolderRoots roots = BcMakeFolderRoots(table, "ann", "/home/ann", "studio");
    EXPECT_EQ(roots.volumes, (std::vector<std::string>{"/", "/media/ann/DISK", "/media/ann/My Card", "/mnt",
                                                       "/mnt/backup", "/run/media/ann/USB"}));
    EXPECT_EQ(roots.hostName, "studio");
    EXPECT_EQ(roots.users, "/home");
    EXPECT_TRUE(roots.homes.empty());

    // The superuser's home lies outside /home; nothing is mounted for
    // someone without a /media folder of their own.
    roots = BcMakeFolderRoots("27 1 254:0 / / rw - ext4 /dev/vda rw\n", "root", "/root/", "");
    EXPECT_EQ(roots.volumes, std::vector<std::string>{"/"});
    EXPECT_EQ(roots.hostName, "/") << "no host name";
    // The slash at the end of "/root/" is removed, so later comparisons of paths see a single
    // form.
    EXPECT_EQ(roots.homes, std::vector<std::string>{"/root"});
    // The users' folder itself is not added as a home, while /homes/ann is: the comparison goes by
    // whole path parts, not by leading characters.
    EXPECT_TRUE(BcMakeFolderRoots("", "ann", "/home", "h").homes.empty());
    EXPECT_EQ(BcMakeFolderRoots("", "ann", "/homes/ann", "h").homes, std::vector<std::string>{"/homes/ann"});
    EXPECT_TRUE(BcMountedVolumes(table, "").size() == 2) << "without a user name only /mnt";

    // This machine's roots read its own mount table.
    const BcFolderRoots machine = BcGetFolderRoots();
    // The real table differs from machine to machine, so only what holds on each is checked: "/"
    // comes first and there is some name to show.
    ASSERT_FALSE(machine.volumes.empty());
    EXPECT_EQ(machine.volumes.front(), "/");
    EXPECT_FALSE(machine.hostName.empty());
}

TEST(BcFolderTreeTest, ChainsAndFallbacksForOpeningTheTree)
{
    namespace fs = std::filesystem;
    tavrin::fixture::TempFolder temp;
    const std::string home = temp.Path() + "/home/ann";
    const std::string elsewhere = temp.Path() + "/srv/root";
    // Only these folders are made. The DISK volume exists in the roots but not on disk, which
    // matters below: chains are worked out from the path, while opening needs a folder that is
    // there.
    fs::create_directories(home + "/Pictures/2024");
    fs::create_directories(elsewhere + "/Bilder");
    BcFolderRoots roots;
    roots.volumes = {"/", temp.Path() + "/media/ann/DISK"};
    roots.users = temp.Path() + "/home";
    roots.homes = {elsewhere};

    const struct {
        std::string path;
        std::vector<std::string> chain;
    } chains[] = {
        {home + "/Pictures/2024/", {home + "/Pictures/2024", home + "/Pictures", home, roots.users}},
        {roots.users, {roots.users}},
        // A home outside the users' folder is its own anchor.
        {elsewhere + "/Bilder", {elsewhere + "/Bilder", elsewhere}},
        // A mount point is, though "/" holds it too.
        {roots.volumes[1] + "/DCIM", {roots.volumes[1] + "/DCIM", roots.volumes[1]}},
        // Anything else is reached from "/".
        {"/srv/photos", {"/srv/photos", "/srv", "/"}},
        {"/", {"/"}},
        {"relative", {}},
        {"", {}},
    };
    // A chain runs from the folder up to its anchor, the deepest root that holds it.
    // home/Pictures/2024 gives four steps and ends at the users' folder instead of going on to
    // "/". A relative or empty path gives no chain.
    for (const auto& c : chains) EXPECT_EQ(BcFolderChain(c.path, roots), c.chain) << c.path;
    EXPECT_EQ(BcFolderAnchor(temp.Path() + "/home-not", roots), "/") << "a name that only begins like the users root";
    BcFolderRoots without = roots;
    without.volumes = {temp.Path() + "/media/ann/DISK"};
    // Without "/" among the volumes nothing holds /srv/photos, and the chain is empty rather than
    // stopping at some parent.
    EXPECT_TRUE(BcFolderChain("/srv/photos", without).empty()) << "no anchor holds it";

    // The remembered folder, else Pictures (wherever it lies), else the
    // home, else the users root.
    const std::string pictures = home + "/Pictures";
    const struct {
        std::string remembered, pictures, home, expected;
    } opens[] = {
        {home + "/Pictures/2024", pictures, home, home + "/Pictures/2024"},
        {roots.volumes[1] + "/DCIM", pictures, home, pictures},  // an unmounted volume's folder
        {"", elsewhere + "/Bilder", elsewhere, elsewhere + "/Bilder"},
        {"", elsewhere + "/Pictures", elsewhere, elsewhere},
        {"", temp.Path() + "/nobody/Pictures", temp.Path() + "/nobody", roots.users},
    };
    // Each row removes one more choice: a remembered folder that exists wins, a missing one gives
    // way to Pictures, then to the home, and with neither present the users root is opened.
    for (const auto& o : opens)
        EXPECT_EQ(BcFolderToOpen(o.remembered, o.pictures, o.home, roots), o.expected) << o.remembered << " " << o.home;

    // The trailing slash and ".." are resolved before comparing, but letter case counts. Two empty
    // paths are not the same folder, so an unset path never matches another unset one.
    EXPECT_TRUE(BcIsSameFolder(home + "/Pictures/", home + "/Pictures/2024/.."));
    EXPECT_FALSE(BcIsSameFolder(home + "/Pictures", home + "/pictures"));
    EXPECT_FALSE(BcIsSameFolder("", ""));
}

} // namespace
