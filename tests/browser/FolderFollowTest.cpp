// The browser following its folder: the change from the pictures it holds to
// those on disk (the rules), and that change applied to the grid with the
// current picture, the selection, the filter and the sort kept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "browser/database/BcFolderFileList.h"
#include "browser/folder/BcFolderChanges.h"
#include "browser/folder/BcFolderWhereabouts.h"
#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelPairing.h"
#include "platform/files/XpPath.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

namespace fs = std::filesystem;
using browser_test::BrowserTest;
using browser_test::FileFacts;

BcFileStamp Stamp(int64_t size, int64_t time, uint64_t inode)
{
    BcFileStamp stamp;
    stamp.size = size;
    stamp.modifiedNs = time;
    stamp.device = 1;
    stamp.inode = inode;
    return stamp;
}

std::string Join(const std::vector<XpStringT<char>>& paths)
{
    std::string out;
    for (const XpStringT<char>& path : paths) out += (out.empty() ? "" : " ") + std::string(path.GetBuffer());
    return out;
}

// --- the rules

TEST(FolderChangeRulesTest, TheChangeFromWhatIsHeldToWhatIsListed)
{
    const BcFileStamp a = Stamp(10, 1, 1), b = Stamp(20, 2, 2), bWritten = Stamp(25, 3, 2), n = Stamp(30, 4, 9),
                      c = Stamp(40, 5, 3), other = Stamp(50, 6, 7);
    const BcFileStamp noFile = BcStampOfFile("");
    struct Case {
        const char* what;
        std::vector<BcKnownFile> known;
        std::vector<BcListedFile> now;
        std::vector<BcListedFile> previous;
        std::vector<BcKnownFile> missingBefore;
        std::string arrived, gone, renamed, rewritten, missing;
        bool unsettled;
    };
    const Case cases[] = {
        {"nothing changed", {{"a", a}, {"b", b}}, {{"a", a}, {"b", b}}, {{"a", a}, {"b", b}}, {}, "", "", "", "", "",
         false},
        {"one arrives, seen for the first time", {{"a", a}}, {{"a", a}, {"n", n}}, {{"a", a}}, {}, "n", "", "", "", "",
         true},
        {"one arrives, unchanged since the look before", {{"a", a}}, {{"a", a}, {"n", n}}, {{"a", a}, {"n", n}}, {},
         "n", "", "", "", "", false},
        {"one is missing: gone only if the next look misses it too", {{"a", a}, {"b", b}}, {{"a", a}}, {}, {}, "", "",
         "", "", "b", true},
        {"one missed by two looks is gone", {{"a", a}, {"b", b}}, {{"a", a}}, {}, {{"b", b}}, "", "b", "", "", "",
         false},
        {"a picture missed once is back: nothing happened", {{"a", a}, {"b", b}}, {{"a", a}, {"b", b}}, {},
         {{"b", b}}, "", "", "", "", "", false},
        {"another picture missed before does not make this one gone", {{"a", a}, {"b", b}}, {{"a", a}}, {},
         {{"b", bWritten}}, "", "", "", "", "b", true},
        {"renamed: the same file under a new name", {{"a", a}, {"b", b}}, {{"a", a}, {"c", b}}, {{"a", a}, {"c", b}},
         {}, "", "", "b>c", "", "", false},
        {"swapped: each file under the other's name", {{"a", a}, {"b", b}}, {{"a", b}, {"b", a}}, {}, {}, "", "",
         "a>b b>a", "", "", false},
        {"a chain: each file under the next name", {{"a", a}, {"b", b}, {"c", c}}, {{"b", a}, {"c", b}, {"d", c}}, {},
         {}, "", "", "a>b b>c c>d", "", "", false},
        {"moved over a name whose picture is gone", {{"a", a}, {"b", b}}, {{"b", a}}, {}, {{"b", b}}, "", "b", "a>b",
         "", "", false},
        {"moved over a name whose picture is not gone yet: waits", {{"a", a}, {"b", b}}, {{"b", a}}, {}, {}, "", "", "",
         "", "b", true},
        {"a name whose file is no held picture's stands for its picture", {{"a", a}, {"b", b}},
         {{"a", a}, {"b", other}}, {{"a", a}, {"b", other}}, {}, "", "", "", "b", "", false},
        {"the same inode with other contents is not a rename", {{"a", a}, {"b", b}}, {{"a", a}, {"c", bWritten}},
         {{"a", a}, {"c", bWritten}}, {}, "c", "", "", "", "b", true},
        {"a rename of a picture whose facts were never read is a go and an arrival", {{"a", a}, {"b", {}}},
         {{"a", a}, {"c", b}}, {}, {{"b", {}}}, "c", "b", "", "", "", true},
        {"rewritten and settled", {{"a", a}, {"b", b}}, {{"a", a}, {"b", bWritten}}, {{"a", a}, {"b", bWritten}}, {},
         "", "", "", "b", "", false},
        {"rewritten and still being written", {{"a", a}, {"b", b}}, {{"a", a}, {"b", bWritten}}, {{"a", a}, {"b", b}},
         {}, "", "", "", "", "", true},
        {"facts not read yet are read as the file is then", {{"a", a}, {"b", {}}}, {{"a", a}, {"b", bWritten}},
         {{"a", a}, {"b", bWritten}}, {}, "", "", "", "", "", false},
        {"everything goes, at the second look", {{"a", a}, {"b", b}}, {}, {{"a", a}}, {{"a", a}, {"b", b}}, "", "a b",
         "", "", "", false},
        {"a name listed twice while the folder changes is one arrival", {{"a", a}}, {{"a", a}, {"n", n}, {"n", n}},
         {{"a", a}, {"n", n}}, {}, "n", "", "", "", "", false},
        {"a second name of a held picture's file waits a look (a rename caught half way)", {{"a", a}},
         {{"a", a}, {"x", a}}, {}, {}, "", "", "", "", "", true},
        {"a second name still there at the next look arrives (a hard link)", {{"a", a}}, {{"a", a}, {"x", a}},
         {{"x", a}}, {}, "x", "", "", "", "", false},
        {"a name gone when looked at is neither gone nor new", {{"a", a}, {"b", b}}, {{"a", a}, {"b", noFile}}, {}, {},
         "", "", "", "", "", true},
        {"a new name gone when looked at may be any missing picture's: none is gone", {{"a", a}, {"b", b}},
         {{"a", a}, {"x", noFile}}, {}, {{"b", b}}, "", "", "", "", "b", true},
        {"nor is one missed for the first time counted", {{"a", a}, {"b", b}}, {{"a", a}, {"x", noFile}}, {}, {}, "",
         "", "", "", "", true},
        {"read when no file was there (a placeholder): read once a picture is, and settled", {{"a", a}, {"b", noFile}},
         {{"a", a}, {"b", b}}, {{"a", a}, {"b", b}}, {}, "", "", "", "b", "", false},
        {"a placeholder whose picture is still being written", {{"a", a}, {"b", noFile}}, {{"a", a}, {"b", b}},
         {{"a", a}}, {}, "", "", "", "", "", true},
    };
    for (const Case& c : cases) {
        const BcFolderChange change = BcDiffFolder(c.known, c.now, c.previous, c.missingBefore);
        std::string renamed;
        for (const BcFolderChange::Rename& rename : change.renamed)
            renamed += std::string(renamed.empty() ? "" : " ") + rename.from.GetBuffer() + ">" + rename.to.GetBuffer();
        std::vector<XpStringT<char>> missing;
        for (const BcKnownFile& file : change.missing) missing.push_back(file.path);
        EXPECT_EQ(Join(change.arrived), c.arrived) << c.what;
        EXPECT_EQ(Join(change.gone), c.gone) << c.what;
        EXPECT_EQ(renamed, c.renamed) << c.what;
        EXPECT_EQ(Join(change.rewritten), c.rewritten) << c.what;
        EXPECT_EQ(Join(missing), c.missing) << c.what;
        EXPECT_EQ(change.unsettled, c.unsettled) << c.what;
    }
}

// Random folders against the simplest model: looked at twice while they
// hold still, the pictures held, less those gone and renamed away, plus those
// renamed to and arrived, are exactly the names listed, each once; a rename
// pairs a held picture with its very file; nothing is gone at the first look.
TEST(FolderChangeRulesTest, AppliedToWhatIsHeldTheChangeGivesWhatIsListed)
{
    std::mt19937 random(104);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // Few names and stamps, so that names repeat and files look alike.
        const auto name = [&] { return XpStringT<char>(("p" + std::to_string(pick(8))).c_str()); };
        const auto stamp = [&] { return pick(5) == 0 ? BcFileStamp() : Stamp(pick(3), pick(2), uint64_t(pick(4))); };
        std::vector<BcKnownFile> known;
        std::set<std::string> held;
        for (int i = pick(6); i > 0; --i) {
            const XpStringT<char> path = name();
            if (held.insert(path.GetBuffer()).second) known.push_back({path, stamp()});
        }
        std::vector<BcListedFile> now, previous;
        std::set<std::string> listed;
        for (int i = pick(8); i > 0; --i) {
            BcFileStamp listedStamp = stamp();
            if (!listedStamp.IsKnown()) listedStamp = Stamp(1, 1, 1);
            now.push_back({name(), listedStamp});
            listed.insert(now.back().path.GetBuffer());
            if (pick(2) == 0) now.push_back(now.back());  // read twice
            if (pick(2) == 0) previous.push_back(now.back());
        }
        std::multiset<std::string> result(held.begin(), held.end());
        std::vector<BcKnownFile> holding = known;
        std::vector<BcKnownFile> missing;
        for (int look = 0; look < 3; ++look) {
            const BcFolderChange change = BcDiffFolder(holding, now, previous, missing);
            if (look == 0) {
                EXPECT_TRUE(change.gone.empty()) << "gone at the first look";
            }
            // What it keeps for the next look is listed and differs from what is held.
            for (const BcListedFile& file : change.differing) {
                EXPECT_TRUE(listed.count(file.path.GetBuffer()));
                for (const BcKnownFile& mine : holding)
                    EXPECT_FALSE(mine.path == file.path && mine.read.stamp == file.stamp);
            }
            const auto take = [&](const XpStringT<char>& path) {
                const auto found = result.find(path.GetBuffer());
                ASSERT_NE(found, result.end()) << path.GetBuffer() << " left but was not held";
                result.erase(found);
            };
            std::map<std::string, BcFileStamp> stamps;
            for (const BcKnownFile& file : holding) stamps[file.path.GetBuffer()] = file.read.stamp;
            for (const XpStringT<char>& path : change.gone) {
                take(path);
                stamps.erase(path.GetBuffer());
            }
            std::map<std::string, BcFileStamp> moved;
            for (const BcFolderChange::Rename& rename : change.renamed) {
                take(rename.from);
                EXPECT_TRUE(stamps.at(rename.from.GetBuffer()).SameFile(rename.stamp)) << "renamed with its file";
                stamps.erase(rename.from.GetBuffer());
                moved[rename.to.GetBuffer()] = rename.stamp;
            }
            for (const auto& [path, file] : moved) {
                result.insert(path);
                stamps[path] = file;
            }
            for (const XpStringT<char>& path : change.arrived) {
                result.insert(path.GetBuffer());
                stamps[path.GetBuffer()] = BcFileStamp();
            }
            holding.clear();
            for (const auto& [path, file] : stamps) holding.push_back({XpStringT<char>(path.c_str()), file});
            missing = change.missing;
            previous = change.differing;
        }
        EXPECT_EQ(result, std::multiset<std::string>(listed.begin(), listed.end()));
    }
}

TEST(FolderChangeRulesTest, WhereTheCurrentPictureGoesWhenPicturesLeave)
{
    struct Case {
        const char* what;
        std::vector<bool> leaves;
        int32_t current;
        int32_t expected;
    };
    const Case cases[] = {
        {"it stays, nothing before it leaves", {false, false, true}, 1, 1},
        {"it stays, one before it leaves", {true, false, false}, 1, 0},
        {"it leaves: the next one takes its place", {false, true, false}, 1, 1},
        {"it and the next leave: the one after them", {false, true, true, false}, 1, 1},
        {"it leaves, last: the one before", {false, false, true}, 2, 1},
        {"it leaves with all after it: the last that stays", {false, true, true}, 1, 0},
        {"everything leaves", {true, true}, 0, -1},
        {"nothing was current", {false, true}, -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(BcCurrentAfterRemoval(c.leaves, c.current), c.expected) << c.what;
}

TEST(FolderChangeRulesTest, TheListingHoldsThePicturesTheBrowserShowsWithTheirStamps)
{
    tavrin::fixture::TempFolder temp;
    for (const char* name : {"a.JPG", "b.kpx", ".hidden.jpg", "notes.txt", "c.jpg.part"})
        std::ofstream(temp.File(name)) << "bytes";
    fs::create_directory(temp.File("folder.jpg"));
    std::vector<BcListedFile> files;
    ASSERT_TRUE(BcListFolderPictures(temp.Path().c_str(), &files));
    std::map<std::string, BcFileStamp> listed;
    for (const BcListedFile& file : files) listed[file.path.GetBuffer()] = file.stamp;
    ASSERT_EQ(listed.size(), 2u);
    const BcFileStamp stamp = listed[temp.File("a.JPG")];
    EXPECT_EQ(stamp, BcStampOfFile(temp.File("a.JPG").c_str()));
    EXPECT_EQ(stamp.size, 5);
    EXPECT_TRUE(listed.count(temp.File("b.kpx")));
    EXPECT_FALSE(BcListFolderPictures((temp.Path() + "/missing").c_str(), &files));
}

// The refresh key's scan and the follow's listing take the same files for
// pictures: a FIFO, a folder or a link to nothing named like a picture is
// none, so the refresh never lists what the follow took away.
TEST(FolderChangeRulesTest, TheFolderScanAndTheFollowsListingTakeTheSamePictures)
{
    tavrin::fixture::TempFolder temp;
    for (const char* name : {"a.JPG", "b.kpx", ".hidden.jpg", "notes.txt"}) std::ofstream(temp.File(name)) << "bytes";
    ASSERT_EQ(mkfifo(temp.File("fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(temp.File("folder.jpg"));
    fs::create_symlink(temp.File("a.JPG"), temp.File("link.jpg"));
    fs::create_symlink(temp.File("missing.jpg"), temp.File("dangling.jpg"));
    bool scanned = false;
    std::set<std::string> scan, listing;
    for (const XpStringT<char>& path : BcScanFolderImages(temp.Path().c_str(), false, &scanned))
        scan.insert(XpGetFileName(path).GetBuffer());
    std::vector<BcListedFile> files;
    ASSERT_TRUE(BcListFolderPictures(temp.Path().c_str(), &files));
    for (const BcListedFile& file : files) listing.insert(XpGetFileName(file.path).GetBuffer());
    EXPECT_TRUE(scanned);
    EXPECT_EQ(scan, (std::set<std::string>{"a.JPG", "b.kpx", "link.jpg"}));
    EXPECT_EQ(listing, scan);
}

// Pictures of one size and one whole second (a burst copied off a card)
// whose inode numbers were handed out anew: a clock correction that kept
// their time and wrote each through a new file (a freed number taken by the
// next picture), a remount's renumbering (with the status-change times
// kept, as a file system that stores no change time gives them), a new
// picture given a freed number. The listing's stamps are given here, so
// that each number is certainly another picture's; the images are read
// from the files. The follow and the label file's settling alike leave
// every picture under its own name with its own entry.
TEST(FolderChangeRulesTest, AStampHandedToAnotherPictureTakesNeitherItsPlaceNorItsEntry)
{
    tavrin::fixture::TempFolder temp;
    constexpr int kBurst = 4;
    constexpr size_t kLength = 4096;
    constexpr int64_t kSecond = 1700000000LL * 1000000000LL;
    const auto name = [](int i) { return "p" + std::to_string(i) + ".jpg"; };
    // As seen before: inodes 100…, one size, one second, one change time.
    std::vector<BcKnownFile> held;
    for (int i = 0; i < kBurst; ++i) {
        tavrin::browsertest::WriteFile(temp.File(name(i)), tavrin::browsertest::PictureBytes(i, kLength));
        BcPictureSeen seen = BcLookAtPicture(temp.File(name(i)).c_str());
        ASSERT_TRUE(seen.image.Known()) << name(i);
        ASSERT_EQ(seen.stamp.size, int64_t(kLength));
        seen.stamp = Stamp(int64_t(kLength), kSecond, uint64_t(100 + i));
        seen.stamp.changedNs = kSecond + 5;
        held.push_back({temp.File(name(i)).c_str(), seen});
    }
    // A new picture of that size, in the place of the last one.
    tavrin::browsertest::WriteFile(temp.File("new.jpg"), tavrin::browsertest::PictureBytes(9, kLength));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> listed;  // name, inode; the change time moved where asked
        bool changeTimeMoved;
        std::string rewritten, gone, arrived, away;
    };
    const Case cases[] = {
        {"a burst's clock corrected with its time kept: each freed inode taken by the next picture",
         {{"p0.jpg", 200}, {"p1.jpg", 100}, {"p2.jpg", 101}, {"p3.jpg", 102}}, true, "p0.jpg p1.jpg p2.jpg p3.jpg", "",
         "", ""},
        {"a remount's renumbering, change times kept", {{"p0.jpg", 101}, {"p1.jpg", 102}, {"p2.jpg", 103}, {"p3.jpg", 100}},
         false, "p0.jpg p1.jpg p2.jpg p3.jpg", "", "", ""},
        {"two pictures' numbers traded, change times kept: the others unchanged",
         {{"p0.jpg", 101}, {"p1.jpg", 100}, {"p2.jpg", 102}, {"p3.jpg", 103}}, false, "p0.jpg p1.jpg", "", "", ""},
        {"a picture removed and a new one of its size and time given its number",
         {{"p0.jpg", 100}, {"p1.jpg", 101}, {"p2.jpg", 102}, {"new.jpg", 103}}, false, "", "p3.jpg", "new.jpg",
         "p3.jpg"},
        {"the removed picture's number taken by another of the burst, a new one taking that one's",
         {{"p0.jpg", 100}, {"p1.jpg", 101}, {"p2.jpg", 103}, {"new.jpg", 102}}, false, "p2.jpg", "p3.jpg", "new.jpg",
         "p3.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BcListedFile> now;
        std::vector<bclabels::ListedPicture> listed;
        for (const auto& [file, inode] : c.listed) {
            BcFileStamp stamp = Stamp(int64_t(kLength), kSecond, inode);
            stamp.changedNs = kSecond + (c.changeTimeMoved ? 9 : 5);
            now.push_back({temp.File(file).c_str(), stamp});
            listed.push_back({file.c_str(), stamp});
        }
        // The follow: a picture's place is taken by no other.
        std::vector<BcKnownFile> missing;
        for (const BcKnownFile& file : held)
            if (std::none_of(now.begin(), now.end(), [&](const BcListedFile& listedFile) { return listedFile.path == file.path; }))
                missing.push_back(file);
        const BcFolderChange change = BcDiffFolder(held, now, now, missing);
        std::vector<XpStringT<char>> rewritten, gone, arrived;
        for (const XpStringT<char>& path : change.rewritten) rewritten.push_back(XpGetFileName(path));
        for (const XpStringT<char>& path : change.gone) gone.push_back(XpGetFileName(path));
        for (const XpStringT<char>& path : change.arrived) arrived.push_back(XpGetFileName(path));
        EXPECT_TRUE(change.renamed.empty()) << change.renamed[0].from.GetBuffer() << " > " << change.renamed[0].to.GetBuffer();
        EXPECT_EQ(Join(rewritten), c.rewritten);
        EXPECT_EQ(Join(gone), c.gone);
        EXPECT_EQ(Join(arrived), c.arrived);

        // The label file's settling: every entry stays with its picture, its
        // file brought up to date; one whose picture is gone waits for it.
        XpIniDict* dict = XpIniDict::Create();
        bool failed = false;
        for (int i = 0; i < kBurst; ++i) {
            ASSERT_EQ(dict->AddEntry(name(i).c_str(), kXpIniTypeDict, 0), 0);
            auto* entry = dynamic_cast<XpIniDict*>(dict->GetEntry(name(i).c_str()));
            ASSERT_EQ(entry->AddEntry("Rate", kXpIniTypeInt, i + 1), 0);
            ASSERT_TRUE(bclabels::ApplySeen(entry, held[size_t(i)].read, &failed));
        }
        const bclabels::Pairing pairing = bclabels::PairWithFiles(dict, temp.Path().c_str(), listed, 2000000000, nullptr, &failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(pairing.moved.empty()) << pairing.moved[0].first.GetBuffer() << " > " << pairing.moved[0].second.GetBuffer();
        EXPECT_EQ(Join(pairing.away), c.away);
        EXPECT_TRUE(pairing.returned.empty());
        for (const bclabels::ListedPicture& file : listed) {
            const XpIniDict* entry = bclabels::SubDict(dict, file.name);
            const int expected = file.name == "new.jpg" ? 0 : std::stoi(file.name.GetBuffer() + 1) + 1;
            int32_t rate = 0;
            EXPECT_EQ(entry != nullptr && bclabels::ReadMember(entry, "Rate", 0, 5, &rate) ? rate : 0, expected)
                << file.name.GetBuffer();
            if (entry != nullptr) {
                EXPECT_TRUE(bclabels::SeenOf(entry).stamp.SameFile(file.stamp)) << file.name.GetBuffer();
            }
        }
        XpIniDict::Delete(dict);
    }
}

// The kinds of file system whose renames the kernel tells: not those other
// machines change too (a listing there never takes the kernel's word).
TEST(FolderChangeRulesTest, NetworkFoldersAreNotTakenAtTheKernelsWord)
{
    EXPECT_TRUE(BcFileSystemTellsEveryRename(0xEF53));      // ext4
    EXPECT_TRUE(BcFileSystemTellsEveryRename(0x01021994));  // tmpfs
    EXPECT_TRUE(BcFileSystemTellsEveryRename(0x4d44));      // FAT (a camera's card)
    for (const int64_t remote : {0x6969L, 0xFF534D42L, 0xFE534D42L, 0x517BL, 0x65735546L, 0x01021997L})
        EXPECT_FALSE(BcFileSystemTellsEveryRename(remote)) << std::hex << remote;
}

// --- where the folder shown is

// The kernel tells a folder's move by the folders above it: the tracker
// follows it to its new path when it stays among them, and tells it gone
// when it is deleted or moved out of their sight. What happens inside it,
// or beside it, changes nothing; after a move its watch still hears it.
TEST(FolderWhereaboutsTest, FollowsTheFolderWhereTheKernelSaysItWent)
{
    struct Case {
        const char* what;
        std::vector<std::string> folders;  // made first, under the temporary folder
        std::string watched;
        std::vector<std::pair<std::string, std::string>> renames;
        std::string changes;  // what the tracker told, in order
        std::string after;    // where it holds the folder then (empty: nowhere)
    };
    const Case cases[] = {
        {"renamed in its folder", {"r/a"}, "r/a", {{"r/a", "r/b"}}, "moved", "r/b"},
        {"moved into a folder above it", {"r/s/a"}, "r/s/a", {{"r/s/a", "r/a"}}, "moved", "r/a"},
        {"a folder above it renamed", {"r/s/a"}, "r/s/a", {{"r/s", "r/t"}}, "moved", "r/t/a"},
        {"renamed twice before anything was read", {"r/a"}, "r/a", {{"r/a", "r/b"}, {"r/b", "r/c"}}, "moved moved",
         "r/c"},
        {"renamed, then another folder made under its old name", {"r/a", "r/x"}, "r/a",
         {{"r/a", "r/b"}, {"r/x", "r/a"}}, "moved", "r/b"},
        {"moved into a folder beside it", {"r/a", "r/c"}, "r/a", {{"r/a", "r/c/a"}}, "gone", ""},
        {"a folder above it moved out of sight", {"r/s/a", "r/c"}, "r/s/a", {{"r/s", "r/c/s"}}, "gone", ""},
        {"deleted", {"r/a"}, "r/a", {{"r/a", ""}}, "gone", ""},
        {"a picture renamed in it", {"r/a"}, "r/a", {{"r/a/x.jpg", "r/a/y.jpg"}}, "", "r/a"},
        {"a folder in it renamed", {"r/a/sub"}, "r/a", {{"r/a/sub", "r/a/sub2"}}, "", "r/a"},
        {"a folder beside it renamed", {"r/a", "r/b"}, "r/a", {{"r/b", "r/bb"}}, "", "r/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tavrin::fixture::TempFolder temp;
        for (const std::string& made : c.folders) fs::create_directories(temp.File(made));
        std::ofstream(temp.File(c.watched + "/x.jpg")) << "picture";
        const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify, 0);
        BcFolderWhereabouts where(inotify);
        ASSERT_GE(where.Watch(temp.File(c.watched), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
        EXPECT_EQ(where.Folder(), temp.File(c.watched));
        for (const auto& [from, to] : c.renames) {
            if (to.empty())
                fs::remove_all(temp.File(from));
            else
                fs::rename(temp.File(from), temp.File(to));
        }
        // What the kernel told, all of it.
        const auto take = [&] {
            std::string changes;
            alignas(inotify_event) char buffer[16 * 1024];
            for (ssize_t got; (got = ::read(inotify, buffer, sizeof buffer)) > 0;)
                for (ssize_t at = 0; at < got;) {
                    inotify_event event;
                    std::memcpy(&event, buffer + at, sizeof event);
                    const char* name = event.len > 0 ? buffer + at + sizeof event : "";
                    at += ssize_t(sizeof event + event.len);
                    const BcFolderWhereabouts::Change change = where.Take(event, name);
                    if (change != BcFolderWhereabouts::Change::kNone)
                        changes += std::string(changes.empty() ? "" : " ") +
                                   (change == BcFolderWhereabouts::Change::kMoved ? "moved" : "gone");
                }
            return changes;
        };
        EXPECT_EQ(take(), c.changes);
        EXPECT_EQ(where.Folder(), c.after.empty() ? std::string() : temp.File(c.after));
        if (!c.after.empty()) {
            // Still heard where it is now.
            std::ofstream(temp.File(c.after + "/new.jpg")) << "picture";
            alignas(inotify_event) char buffer[4 * 1024];
            bool heard = false;
            for (ssize_t got; (got = ::read(inotify, buffer, sizeof buffer)) > 0;)
                for (ssize_t at = 0; at < got;) {
                    inotify_event event;
                    std::memcpy(&event, buffer + at, sizeof event);
                    heard = heard || (event.wd == where.FolderWatch() && (event.mask & IN_CREATE));
                    at += ssize_t(sizeof event + event.len);
                }
            EXPECT_TRUE(heard);
        } else {
            EXPECT_EQ(where.FolderWatch(), -1);
        }
        where.Unwatch();
        ::close(inotify);
    }
}

// --- the change applied to the grid

// Whether a file is the picture a key was pressed for (the rule's one
// decision without the folder's other files): its very file unchanged, its
// image under any name, or under its own name the same file written in
// place or a file of the same moment; not another picture given its freed
// inode, size and time, nor one that only has its name.
TEST(FolderChangeRulesTest, AFileIsThePictureItShowsByItsImageOrItsFile)
{
    using tavrin::browsertest::PictureBytes;
    tavrin::fixture::TempFolder temp;
    const auto path = [&](const std::string& name) { return temp.Path() + "/" + name; };
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
    };
    const auto sameTime = [&](const std::string& name, const BcFileStamp& as) {
        const struct timespec times[2] = {{time_t(as.modifiedNs / 1000000000), long(as.modifiedNs % 1000000000)},
                                          {time_t(as.modifiedNs / 1000000000), long(as.modifiedNs % 1000000000)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> does;
        const char* at;  // where the file looked at is
        bool is;
    };
    const Case cases[] = {
        {"unchanged", [] {}, "a.jpg", true},
        {"renamed", [&] { fs::rename(path("a.jpg"), path("r.jpg")); }, "r.jpg", true},
        {"its tags rewritten in a new file", [&] { write("t.tmp", PictureBytes(1, 5000)); fs::rename(path("t.tmp"), path("a.jpg")); },
         "a.jpg", true},
        {"renamed and its tags rewritten", [&] { write("n.jpg", PictureBytes(1, 5000)); fs::remove(path("a.jpg")); },
         "n.jpg", true},
        {"an editor's save in place", [&] { write("a.jpg", PictureBytes(1, 0, -1, 1)); }, "a.jpg", true},
        {"an editor's save through a new file", [&] { write("t.tmp", PictureBytes(1, 0, -1, 1)); fs::rename(path("t.tmp"), path("a.jpg")); },
         "a.jpg", true},
        {"another picture under its name", [&] { write("t.tmp", PictureBytes(2)); fs::rename(path("t.tmp"), path("a.jpg")); },
         "a.jpg", false},
        {"an edit of it under another name", [&] { write("e.jpg", PictureBytes(1, 0, -1, 1)); }, "e.jpg", false},
        {"another picture given its freed file, size and time",
         [&] {
             const BcFileStamp was = BcStampOfFile(path("a.jpg").c_str());
             fs::remove(path("a.jpg"));
             write("a.jpg", PictureBytes(2, size_t(was.size)));
             sameTime("a.jpg", was);
         },
         "a.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(temp.Path())) fs::remove(entry.path());
        write("a.jpg", PictureBytes(1, 4000));
        const BcPictureSeen seen = BcLookAtPicture(path("a.jpg").c_str());
        ASSERT_TRUE(seen.image.Known());
        c.does();
        const std::string at = path(c.at);
        EXPECT_EQ(BcSamePicture::Is(seen, std::string(c.at) == "a.jpg", at.c_str(), BcStampOfFile(at.c_str())), c.is);
    }
}

class FolderFollowTest : public BrowserTest {
public:
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    void Write(const std::string& name, const std::string& bytes = "picture")
    {
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
    }

protected:
    void SetUp() override
    {
        folder = temp.Path() + "/shown";
        fs::create_directories(folder);
        BrowserTest::SetUp();
        // The sort job's passes run here, on the test's thread.
        gridStartsSorting.store(false);
    }
    void TearDown() override
    {
        BrowserTest::TearDown();
        CBcThumbnailBrowser::SetFilterValue(CBcThumbnailBrowser::kFilterNone);
        CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByListOrder);
        CBcThumbnailBrowser::sortAscending.store(true);
    }

    // The facts the property loader would read, with the file's stamp; as
    // the loader, it leaves the facts of a file gone since they were read.
    void GiveFacts(const XpSharedPtr<BcThumbnailItem>& item)
    {
        const BcFileStamp stamp = BcStampOfFile(item->GetPath());
        if (!stamp.IsKnown() && item->GetReadStamp().IsKnown()) return;
        const std::string name = item->GetDisplayName().GetBuffer();
        BcPropertyMap properties;
        properties["File name"] = name.c_str();
        item->SetProperties(properties);
        item->SetRating(ratings.count(name) ? ratings[name] : 0, false, true, false);
        // As the loader reads it: the file and its image.
        item->SetReadPicture(BcLookAtPicture(item->GetPath(), stamp));
    }
    void Sort()
    {
        CBcThumbnailBrowser::refilterRequested.store(true);
        CBcThumbnailBrowser::sortRequested.store(true);
        while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
            browser->SortingPass();
    }
    void Show(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) Write(name);
        Read(names);
    }
    // The folder read (again) as it is on the disk, listing these pictures.
    void Read(const std::vector<std::string>& names)
    {
        std::vector<FileFacts> facts;
        for (const std::string& name : names) {
            facts.emplace_back(Path(name), 7);
            facts.back().rating = ratings.count(name) ? ratings[name] : 0;
        }
        browser->SetFolder(folder.c_str());
        LoadFolder(facts);
        for (const XpSharedPtr<BcThumbnailItem>& item : services.propertyLoader.Items()) GiveFacts(item);
        Sort();
    }
    // One look at the folder; the pictures handed to the property loader get
    // their facts and are reported as it does.
    int32_t Follow()
    {
        const size_t before = services.propertyLoader.Added().size();
        const int32_t outcome = browser->FollowFolderOnce(folder.c_str());
        const auto added = services.propertyLoader.Added();
        for (size_t i = before; i < added.size(); ++i) {
            GiveFacts(added[i].first);
            if (!added[i].second)
                BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false,
                                            BcMakeItemPayload(added[i].first));
        }
        Drain();
        Sort();
        return outcome;
    }
    // Looks as the watcher does: again while a look asks for it (a picture
    // missed by one look is gone at the next that misses it too).
    int32_t FollowSettled()
    {
        int32_t outcome = 0;
        for (int look = 0; look < 4; ++look)
            if (!((outcome = Follow()) & CBcThumbnailBrowser::kFollowUnsettled)) break;
        return outcome;
    }
    void Choose(const std::string& currentName, const std::vector<std::string>& selected)
    {
        for (int32_t i = 0; i < browser->GetItemCount(); ++i)
            if (Shown(i)->GetDisplayName() == XpStringT<char>(currentName.c_str())) browser->SetCurrentItem(Shown(i));
        for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
            const XpSharedPtr<BcThumbnailItem> item = Shown(i);
            for (const std::string& name : selected)
                if (item->GetDisplayName() == XpStringT<char>(name.c_str()) && !item->IsSelected()) {
                    item->SetSelected(true);
                    browser->AddToSelection(item.get());
                }
        }
    }
    std::string CurrentName()
    {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(browser->GetCurrentIndex()).lock();
        return item && item->IsCurrent() ? item->GetDisplayName().GetBuffer() : "(none)";
    }
    std::string SelectedNames()
    {
        std::string out;
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItemsInDisplayOrder())
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock())
                out += (out.empty() ? "" : " ") + std::string(item->GetDisplayName().GetBuffer());
        return out;
    }

    tavrin::fixture::TempFolder temp;
    std::string folder;
    std::map<std::string, int> ratings;
};

TEST_F(FolderFollowTest, AFolderChangeKeepsTheCurrentPictureSelectionFilterAndSort)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::map<std::string, int> ratings;
        int32_t sortKey;
        bool ascending;
        int32_t filter;  // kFilterNone, or a filter command
        std::string current;
        std::vector<std::string> selected;
        std::function<void(FolderFollowTest&)> change;
        std::string shown, expectCurrent, expectSelected;
    };
    const auto write = [](const char* name) { return [name](FolderFollowTest& t) { t.Write(name); }; };
    const auto remove = [](const char* name) { return [name](FolderFollowTest& t) { fs::remove(t.Path(name)); }; };
    const auto rename = [](const char* from, const char* to) {
        return [from, to](FolderFollowTest& t) { fs::rename(t.Path(from), t.Path(to)); };
    };
    const int32_t byName = CBcThumbnailBrowser::kSortByName, none = CBcThumbnailBrowser::kFilterNone;
    const Case cases[] = {
        {"an arrival joins in its sorted place", {"a.jpg", "b.jpg", "d.jpg", "e.jpg"}, {}, byName, true, none,
         "b.jpg", {"e.jpg"}, write("c.jpg"), "a.jpg b.jpg c.jpg d.jpg e.jpg", "b.jpg", "b.jpg e.jpg"},
        {"an arrival sorts in descending order too", {"a.jpg", "b.jpg", "d.jpg"}, {}, byName, false, none, "b.jpg",
         {}, write("c.jpg"), "d.jpg c.jpg b.jpg a.jpg", "b.jpg", "b.jpg"},
        {"arrivals pass the filter or stay hidden; the filter stays", {"a.jpg", "b.jpg", "d.jpg"},
         {{"a.jpg", 3}, {"b.jpg", 4}, {"e.jpg", 5}}, byName, true, 13, "b.jpg", {},
         [](FolderFollowTest& t) {
             t.Write("c.jpg");
             t.Write("e.jpg");
         },
         "a.jpg b.jpg e.jpg", "b.jpg", "b.jpg"},
        {"the current picture goes: the next takes over, the rest of the selection stays",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {}, byName, true, none, "b.jpg", {"d.jpg"}, remove("b.jpg"),
         "a.jpg c.jpg d.jpg", "c.jpg", "c.jpg d.jpg"},
        {"a picture before the current one goes", {"a.jpg", "b.jpg", "c.jpg"}, {}, byName, true, none, "c.jpg", {},
         remove("a.jpg"), "b.jpg c.jpg", "c.jpg", "c.jpg"},
        {"the last picture goes while current: the one before takes over", {"a.jpg", "b.jpg", "c.jpg"}, {}, byName,
         true, none, "c.jpg", {}, remove("c.jpg"), "a.jpg b.jpg", "b.jpg", "b.jpg"},
        {"the current picture renamed stays current and selected in its place", {"a.jpg", "b.jpg", "c.jpg"},
         {{"b.jpg", 4}}, byName, true, none, "b.jpg", {"a.jpg"}, rename("b.jpg", "bb.jpg"), "a.jpg bb.jpg c.jpg",
         "bb.jpg", "a.jpg bb.jpg"},
        {"in folder order a renamed picture joins the end, still current", {"a.jpg", "b.jpg", "c.jpg"}, {},
         CBcThumbnailBrowser::kSortByListOrder, true, none, "b.jpg", {}, rename("b.jpg", "x.jpg"),
         "a.jpg c.jpg x.jpg", "x.jpg", "x.jpg"},
        {"a rename that sorts elsewhere moves the picture with its marks", {"a.jpg", "b.jpg", "c.jpg"}, {},
         byName, true, none, "b.jpg", {}, rename("b.jpg", "z.jpg"), "a.jpg c.jpg z.jpg", "z.jpg", "z.jpg"},
        {"pictures renamed together keep their places, the current mark and the selection",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, {}, byName, true, none, "c.jpg", {"a.jpg", "e.jpg"},
         [](FolderFollowTest& t) {
             for (const char* name : {"a", "c", "e"})
                 fs::rename(t.Path(std::string(name) + ".jpg"), t.Path(std::string(name) + name + ".jpg"));
         },
         "aa.jpg b.jpg cc.jpg d.jpg ee.jpg", "cc.jpg", "aa.jpg cc.jpg ee.jpg"},
        {"two pictures swapped through a temporary name: each keeps its marks under the other's name",
         {"a.jpg", "b.jpg", "c.jpg"}, {{"a.jpg", 3}, {"b.jpg", 5}}, byName, true, none, "a.jpg", {"c.jpg"},
         [](FolderFollowTest& t) {
             fs::rename(t.Path("a.jpg"), t.Path("t.tmp"));
             fs::rename(t.Path("b.jpg"), t.Path("a.jpg"));
             fs::rename(t.Path("t.tmp"), t.Path("b.jpg"));
         },
         "a.jpg b.jpg c.jpg", "b.jpg", "b.jpg c.jpg"},
        {"a picture moved over another's name keeps its marks there; the other leaves", {"a.jpg", "b.jpg", "c.jpg"},
         {{"a.jpg", 3}}, byName, true, none, "a.jpg", {}, rename("a.jpg", "b.jpg"), "b.jpg c.jpg", "b.jpg", "b.jpg"},
        {"a rename under the filter keeps its rating and so its place", {"a.jpg", "b.jpg"},
         {{"a.jpg", 4}, {"b.jpg", 4}}, byName, true, 13, "a.jpg", {}, rename("b.jpg", "c.jpg"), "a.jpg c.jpg",
         "a.jpg", "a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        ratings = c.ratings;
        CBcThumbnailBrowser::sortKey.store(c.sortKey);
        CBcThumbnailBrowser::sortAscending.store(c.ascending);
        Show(c.files);
        if (c.filter != none) {
            browser->SetFilter(c.filter);
            Sort();
        }
        Choose(c.current, c.selected);
        c.change(*this);
        EXPECT_FALSE(FollowSettled() & CBcThumbnailBrowser::kFollowNotReady);
        EXPECT_EQ(ShownNames(), c.shown);
        EXPECT_EQ(CurrentName(), c.expectCurrent);
        EXPECT_EQ(SelectedNames(), c.expectSelected);
        EXPECT_EQ(CBcThumbnailBrowser::GetFilterValue(), c.filter);
        EXPECT_EQ(browser->GetTotalItemCount(), int32_t(std::distance(fs::directory_iterator(folder), {})));
    }
    // The renamed picture's rating went with it into the label store.
    const auto stored = services.labelStore.Entries();
    ASSERT_TRUE(stored.count("c.jpg"));
    EXPECT_EQ(stored.at("c.jpg").rating, 4);
}

// Another program swaps pictures, renames them in a chain or moves one over
// another's name while the folder is shown: each picture keeps its rating,
// its current mark and its selection under the name it has now, and the
// label store hears each rename with the picture's file.
TEST_F(FolderFollowTest, PicturesSwappedOrRenamedInAChainKeepTheirMarks)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    const auto marks = [&] {
        std::string out;
        for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
            const XpSharedPtr<BcThumbnailItem> item = Shown(i);
            out += std::string(item->GetDisplayName().GetBuffer()) + ":" + std::to_string(item->GetRating()) +
                   (item->IsCurrent() ? "*" : "") + (item->IsSelected() ? "+" : "") + " ";
        }
        return out;
    };
    struct Case {
        const char* what;
        std::function<void(FolderFollowTest&)> does;
        std::string after;
    };
    const Case cases[] = {
        {"swapped",
         [](FolderFollowTest& t) {
             fs::rename(t.Path("a.jpg"), t.Path("t.tmp"));
             fs::rename(t.Path("b.jpg"), t.Path("a.jpg"));
             fs::rename(t.Path("t.tmp"), t.Path("b.jpg"));
         },
         "a.jpg:4 b.jpg:1*+ c.jpg:2+ d.jpg:0 "},
        {"a chain: each takes the next name",
         [](FolderFollowTest& t) {
             fs::rename(t.Path("d.jpg"), t.Path("e.jpg"));
             fs::rename(t.Path("c.jpg"), t.Path("d.jpg"));
             fs::rename(t.Path("b.jpg"), t.Path("c.jpg"));
             fs::rename(t.Path("a.jpg"), t.Path("b.jpg"));
         },
         "b.jpg:1*+ c.jpg:4 d.jpg:2+ e.jpg:0 "},
        {"moved over another's name", [](FolderFollowTest& t) { fs::rename(t.Path("a.jpg"), t.Path("c.jpg")); },
         "b.jpg:4 c.jpg:1*+ d.jpg:0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        ratings = {{"a.jpg", 1}, {"b.jpg", 4}, {"c.jpg", 2}};
        Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        Choose("a.jpg", {"c.jpg"});
        ASSERT_EQ(marks(), "a.jpg:1*+ b.jpg:4 c.jpg:2+ d.jpg:0 ");
        const size_t told = services.labelStore.Left().size();
        c.does(*this);
        EXPECT_FALSE(FollowSettled() & CBcThumbnailBrowser::kFollowNotReady);
        EXPECT_EQ(marks(), c.after);
        EXPECT_GT(services.labelStore.Left().size(), told);
    }
}

// The program's own turn of a picture is known as its own: another program
// renaming the picture before the folder is next looked at finds it by its
// file, under its new name with its marks, not as a new picture.
TEST_F(FolderFollowTest, APictureTurnedThenRenamedAtOnceKeepsItsMarks)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg", Path("a.jpg"));
    Write("b.jpg");
    ratings = {{"a.jpg", 3}};
    Read({"a.jpg", "b.jpg"});
    ASSERT_EQ(ShownNames(), "a.jpg b.jpg");
    const XpSharedPtr<BcThumbnailItem> turned = Shown(0);
    ASSERT_EQ(turned->RotateRight(), 0);
    fs::rename(Path("a.jpg"), Path("z.jpg"));
    EXPECT_FALSE(FollowSettled() & CBcThumbnailBrowser::kFollowNotReady);
    EXPECT_EQ(ShownNames(), "b.jpg z.jpg");
    EXPECT_EQ(Shown(1)->GetRating(), 3);
    const std::vector<std::string> left = services.labelStore.Left();
    EXPECT_EQ(left, std::vector<std::string>{Path("a.jpg") + ">" + Path("z.jpg")});
}

// What the usual tools do to the pictures of the folder shown (a camera's
// clock corrected, renames by date, a burst of one size and second whose
// freed inodes go to its neighbours, a sync client's delete and write) leaves
// the current picture and the selection on the pictures the user chose,
// known by their images: each is rewritten or renamed, none taken for gone
// and none given another's place.
TEST_F(FolderFollowTest, WhatTheUsualToolsDoToThePicturesShownKeepsTheUsersChoice)
{
    if (!tavrin::browsertest::HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    using tavrin::browsertest::PictureBytes;
    using tavrin::browsertest::PictureId;
    const auto tool = [&](const std::string& command) {
        int status = 0;
        const std::string out =
            tavrin::browsertest::RunCommand(command + " " + tavrin::browsertest::ShellQuote(folder) + "/*.jpg 2>&1", &status);
        ASSERT_EQ(status, 0) << command << ": " << out;
    };
    const std::string byDate = "-d '%Y%m%d_%H%M%S%%-c.%%e' ";
    struct Case {
        const char* what;
        std::function<void()> does;
        bool burst = false;
    };
    const Case cases[] = {
        {"a camera's clock corrected, each picture a new file",
         [&] { tool("exiftool -q -q -overwrite_original '-AllDates+=1:00'"); }},
        {"a camera's clock corrected in place", [&] { tool("exiftool -q -q -overwrite_original_in_place '-AllDates+=1:00'"); }},
        {"corrected and renamed by date in one command",
         [&] { tool("exiftool -q -q -overwrite_original '-AllDates+=1:00' " + byDate + "'-FileName<DateTimeOriginal'"); }},
        {"renamed by date, its file dated so too",
         [&] { tool("exiftool -q -q " + byDate + "'-FileName<DateTimeOriginal' '-FileModifyDate<DateTimeOriginal'"); }},
        {"a burst of one size and second, its clock corrected keeping the file times",
         [&] { tool("exiftool -q -q -P -overwrite_original '-AllDates+=1:00'"); }, true},
        {"a picture deleted and written again under its name",
         [&] {
             const std::string bytes = tavrin::browsertest::ReadFile(Path("2.jpg"));
             fs::remove(Path("2.jpg"));
             Write("2.jpg", bytes);
         }},
    };
    const auto idOf = [&](const XpSharedPtr<BcThumbnailItem>& item) {
        return item ? PictureId(tavrin::browsertest::ReadFile(item->GetPath().GetBuffer())) : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        std::vector<std::string> names;
        for (int i = 1; i <= 6; ++i) {
            names.push_back(std::to_string(i) + ".jpg");
            Write(names.back(), PictureBytes(i, c.burst ? 4000 : 0));
            const struct timespec second[2] = {{1700000000, 0}, {1700000000, 0}};
            if (c.burst) {
                ASSERT_EQ(::utimensat(AT_FDCWD, Path(names.back()).c_str(), second, 0), 0);
            }
        }
        Read(names);
        Choose("2.jpg", {"4.jpg", "5.jpg"});
        const size_t told = services.labelStore.Left().size();
        c.does();
        EXPECT_FALSE(FollowSettled() & CBcThumbnailBrowser::kFollowNotReady);
        ASSERT_EQ(browser->GetItemCount(), 6);
        EXPECT_EQ(idOf(browser->GetItem(browser->GetCurrentIndex()).lock()), 2);
        std::set<int> selected;
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItemsInDisplayOrder())
            selected.insert(idOf(weak.lock()));
        EXPECT_EQ(selected, (std::set<int>{2, 4, 5}));
        // None taken for gone: each was rewritten, or renamed to its own new name.
        const std::vector<std::string> left = services.labelStore.Left();
        for (size_t i = told; i < left.size(); ++i) {
            EXPECT_NE(left[i][0], '-') << left[i];
            const size_t arrow = left[i].find('>');
            if (arrow != std::string::npos) {
                EXPECT_EQ(PictureId(tavrin::browsertest::ReadFile(left[i].substr(arrow + 1))),
                          std::stoi(fs::path(left[i].substr(0, arrow)).stem().string()))
                    << left[i];
            }
        }
    }
}

TEST_F(FolderFollowTest, NothingIsCurrentUntilTheUserChoosesAPicture)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"b.jpg", "d.jpg"});
    Write("a.jpg");
    Write("c.jpg");
    EXPECT_FALSE(Follow() & CBcThumbnailBrowser::kFollowNotReady);
    ASSERT_EQ(ShownNames(), "a.jpg b.jpg c.jpg d.jpg");
    EXPECT_FALSE(browser->GetCurrentItem().lock());
    EXPECT_EQ(browser->GetCurrentIndex(), -1);
    for (int32_t i = 0; i < browser->GetItemCount(); ++i) EXPECT_FALSE(Shown(i)->IsCurrent() || Shown(i)->IsSelected());
    // A rating with nothing chosen rates nothing.
    CBcThumbnailBrowser::pendingRating.store(3);
    browser->SetRating();
    for (int32_t i = 0; i < browser->GetItemCount(); ++i) EXPECT_EQ(Shown(i)->GetRating(), 0);
}

// The filter hides pictures: those the user had leave their choice as a
// deleted one would, the next shown picture taking the current one's place.
TEST_F(FolderFollowTest, PicturesTheFilterHidesLeaveTheCurrentPictureAndTheSelection)
{
    struct Case {
        const char* what;
        std::map<std::string, int> ratings;
        std::string current;
        std::vector<std::string> selected;
        std::string shown, expectCurrent, expectSelected;
    };
    const Case cases[] = {
        {"the current one hidden: the next shown takes over, the rest stays",
         {{"a.jpg", 3}, {"c.jpg", 3}, {"d.jpg", 3}}, "b.jpg", {"d.jpg"}, "a.jpg c.jpg d.jpg", "c.jpg", "c.jpg d.jpg"},
        {"hidden with every one after it: the one before", {{"a.jpg", 3}, {"b.jpg", 3}}, "c.jpg", {"a.jpg"},
         "a.jpg b.jpg", "b.jpg", "a.jpg b.jpg"},
        {"everything hidden: none", {}, "a.jpg", {"b.jpg"}, "", "(none)", ""},
        {"a selected one hidden leaves the selection; the current one stays",
         {{"a.jpg", 3}, {"c.jpg", 3}, {"d.jpg", 3}}, "a.jpg", {"b.jpg", "c.jpg"}, "a.jpg c.jpg d.jpg", "a.jpg",
         "a.jpg c.jpg"},
    };
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        ratings = c.ratings;
        Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        Choose(c.current, c.selected);
        browser->SetFilter(11);  // one star or more
        Sort();
        EXPECT_EQ(ShownNames(), c.shown);
        EXPECT_EQ(CurrentName(), c.expectCurrent);
        EXPECT_EQ(SelectedNames(), c.expectSelected);
        // Shown again, the pictures come back without the marks they lost.
        browser->ClearFilter();
        Sort();
        EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg d.jpg");
        EXPECT_EQ(CurrentName(), c.expectCurrent);
        EXPECT_EQ(SelectedNames(), c.expectSelected);
    }
}

// The refresh key reads the folder again into new items: the user's current
// picture and selection go over to them, less the pictures gone meanwhile.
TEST_F(FolderFollowTest, TheFolderReadAgainKeepsTheCurrentPictureAndTheSelection)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    Choose("c.jpg", {"a.jpg", "d.jpg"});
    const XpSharedPtr<BcThumbnailItem> before = Shown(2);
    fs::remove(Path("d.jpg"));
    BfGetApplication()->ChangeViewMode(2);
    Show({"a.jpg", "b.jpg", "c.jpg"});
    BfGetApplication()->ChangeViewMode(1);
    EXPECT_NE(Shown(2).get(), before.get()) << "new items";
    EXPECT_EQ(CurrentName(), "c.jpg");
    EXPECT_EQ(SelectedNames(), "a.jpg c.jpg");
    EXPECT_TRUE(Shown(0)->IsSelected() && Shown(2)->IsSelected() && !Shown(1)->IsSelected());
    EXPECT_EQ(services.lightbox.Paths().back(), Path("c.jpg")) << "the preview shows it again";
    // Another folder starts with nothing chosen, and so does the first one
    // when the user comes back to it.
    const std::string first = folder;
    folder = temp.Path() + "/other";
    fs::create_directories(folder);
    Show({"x.jpg"});
    EXPECT_EQ(CurrentName(), "(none)");
    folder = first;
    Show({"a.jpg", "b.jpg", "c.jpg"});
    EXPECT_EQ(CurrentName(), "(none)");
    EXPECT_EQ(SelectedNames(), "");
}

// Another program renames the current picture just as the refresh key reads
// the folder again, so that the reading lists it under its new name only: it
// is found by its file. It stays current and selected under that name, its
// label entry follows it, and a key pressed for it before reaches it there.
TEST_F(FolderFollowTest, APictureRenamedAsTheFolderIsReadAgainStaysTheUsersChoice)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"a.jpg", "b.jpg", "c.jpg"});
    Choose("b.jpg", {"c.jpg"});
    const BcTypedChangeObject pressed(3, browser->GetSelectedItems());
    const XpSharedPtr<BcThumbnailItem> before = Shown(1);
    fs::rename(Path("b.jpg"), Path("bb.jpg"));
    Read({"a.jpg", "bb.jpg", "c.jpg"});
    ASSERT_EQ(ShownNames(), "a.jpg bb.jpg c.jpg");
    EXPECT_NE(Shown(1).get(), before.get()) << "new items";
    EXPECT_EQ(CurrentName(), "bb.jpg");
    EXPECT_EQ(SelectedNames(), "bb.jpg c.jpg");
    EXPECT_TRUE(Shown(1)->IsCurrent() && Shown(1)->IsSelected() && !Shown(0)->IsSelected());
    EXPECT_EQ(services.labelStore.Left(), (std::vector<std::string>{Path("b.jpg") + ">" + Path("bb.jpg")}));
    // The key pressed before the reading, then one pressed now.
    for (const int rating : {3, 4}) {
        SCOPED_TRACE(rating);
        browser->SetRatingOf(rating, rating == 3 ? pressed.GetItems() : browser->GetSelectedItems());
        EXPECT_EQ(Shown(0)->GetRating(), 0);
        EXPECT_EQ(Shown(1)->GetRating(), rating);
        EXPECT_EQ(Shown(2)->GetRating(), rating);
    }
}

// The grid asks the browser for its items as it draws: a burst of pictures
// arriving, leaving and renamed has its database rows written while the
// browser is free, never one write after another under its lock.
TEST_F(FolderFollowTest, TheDatabaseRowsOfAChangeAreWrittenWithTheBrowserFree)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"a.jpg", "b.jpg", "c.jpg"});
    int writes = 0, underTheLock = 0;
    services.database.onRowWrite = [&] {
        ++writes;
        // The grid's thread.
        std::thread grid([&] {
            if (CBcThumbnailBrowser::browserLock.TryLock() == 0)
                (void)CBcThumbnailBrowser::browserLock.Unlock();
            else
                ++underTheLock;
        });
        grid.join();
    };
    Write("d.jpg");
    Write("e.jpg");
    fs::remove(Path("a.jpg"));
    fs::rename(Path("b.jpg"), Path("bb.jpg"));
    (void)FollowSettled();
    EXPECT_EQ(ShownNames(), "bb.jpg c.jpg d.jpg e.jpg");
    EXPECT_EQ(writes, 5) << "two arrivals, one rename (a row made, one deleted), one gone";
    EXPECT_EQ(underTheLock, 0);
}

// The label store hears of the pictures another program took away or
// renamed, so that their entries go or follow them.
TEST_F(FolderFollowTest, PicturesTakenAwayOrRenamedAreToldToTheLabelStore)
{
    Show({"a.jpg", "b.jpg", "c.jpg"});
    fs::remove(Path("a.jpg"));
    fs::rename(Path("b.jpg"), Path("bb.jpg"));
    // The rename at once; the picture gone at the second look that misses it.
    EXPECT_FALSE(FollowSettled() & CBcThumbnailBrowser::kFollowNotReady);
    EXPECT_EQ(ShownNames(), "c.jpg bb.jpg");
    EXPECT_EQ(services.labelStore.Left(),
              (std::vector<std::string>{Path("b.jpg") + ">" + Path("bb.jpg"), "-" + Path("a.jpg")}));
}

// The thumbnails of pictures that left (taken away, or renamed: the new name
// has a thumbnail of its own) are given up with them; the others stay.
TEST_F(FolderFollowTest, PicturesThatLeaveGiveUpTheirThumbnails)
{
    Show({"a.jpg", "b.jpg", "c.jpg"});
    BcThumbnailEntry entry;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        ASSERT_TRUE(services.cache.GetThumbnail(Path(name).c_str(), 0, &entry));
    fs::remove(Path("a.jpg"));
    fs::rename(Path("b.jpg"), Path("bb.jpg"));
    EXPECT_FALSE(FollowSettled() & CBcThumbnailBrowser::kFollowNotReady);
    EXPECT_EQ(ShownNames(), "c.jpg bb.jpg");
    EXPECT_FALSE(services.cache.Holds(Path("a.jpg")));
    EXPECT_FALSE(services.cache.Holds(Path("b.jpg")));
    EXPECT_TRUE(services.cache.Holds(Path("c.jpg")));
    EXPECT_EQ(services.cache.Removed(), (std::vector<std::string>{Path("b.jpg"), Path("a.jpg")}));
}

TEST_F(FolderFollowTest, ARewrittenPictureIsReadAgainOnceItsWritingSettled)
{
    Show({"a.jpg", "b.jpg"});
    Choose("b.jpg", {});
    Write("b.jpg", "picture, now whole");
    EXPECT_EQ(Follow(), CBcThumbnailBrowser::kFollowUnsettled) << "still being written";
    EXPECT_TRUE(services.propertyLoader.Added().empty());
    EXPECT_EQ(Follow(), 0) << "unchanged over one look";
    const auto added = services.propertyLoader.Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first->GetDisplayName(), XpStringT<char>("b.jpg"));
    EXPECT_TRUE(added[0].second) << "read again from the file";
    EXPECT_EQ(Follow(), 0) << "read once";
    EXPECT_EQ(services.propertyLoader.Added().size(), 1u);
    EXPECT_EQ(CurrentName(), "b.jpg");
}

TEST_F(FolderFollowTest, AChangeFoundForAnEarlierListOrWhileLoadingIsNotApplied)
{
    Show({"a.jpg", "b.jpg"});
    Write("c.jpg");
    CBcThumbnailBrowser::FollowToken token;
    std::vector<BcKnownFile> known;
    ASSERT_TRUE(browser->GetKnownFiles(folder.c_str(), &token, &known));
    std::vector<BcListedFile> now;
    ASSERT_TRUE(BcListFolderPictures(folder.c_str(), &now));
    const BcFolderChange change = BcDiffFolder(known, now, now);
    ASSERT_EQ(change.arrived.size(), 1u);
    // The user asks for the folder again (the refresh key): the new load
    // lists what is there; the change found before goes nowhere.
    browser->SetFolder(folder.c_str());
    EXPECT_FALSE(browser->ApplyFolderChange(token, change));
    EXPECT_TRUE(services.propertyLoader.Added().empty());
    EXPECT_EQ(browser->FollowFolderOnce(folder.c_str()), CBcThumbnailBrowser::kFollowNotReady);
    EXPECT_EQ(browser->FollowFolderOnce((temp.Path() + "/other").c_str()), CBcThumbnailBrowser::kFollowNotReady);
}

// Another program renames pictures while the browser looks at the folder:
// one comes in from outside, another goes back and forth between two names.
// A look that lists a picture under its old name and finds it gone when it
// looks at it has it under neither name; the picture must not be taken for
// gone, its current mark passed to the next one and its rating and
// selection lost, and whatever the looks find, the picture keeps them under
// the name it has. Whether the current picture is the renamed one or the one
// after it.
TEST_F(FolderFollowTest, APictureRenamedWhileTheFolderIsListedKeepsTheUsersChoice)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    const std::string outside = temp.Path() + "/outside";
    fs::create_directories(outside);
    for (const char* current : {"b.jpg", "c.jpg"}) {
        SCOPED_TRACE(std::string("current ") + current);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        // Its rating is the file's, under either name: read again (its change
        // time moved) it is the same.
        ratings = {{"b.jpg", 4}, {"bb.jpg", 4}};
        Show({"a.jpg", "b.jpg", "c.jpg"});
        Choose(current, {"b.jpg"});
        std::ofstream(outside + "/n.jpg", std::ios::binary) << "arrived";
        // What the user chose, found under either of the renamed picture's names.
        const auto chosen = [&] {
            std::string out;
            for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
                const XpSharedPtr<BcThumbnailItem> item = Shown(i);
                std::string name = item->GetDisplayName().GetBuffer();
                if (name == "bb.jpg") name = "b.jpg";
                out += name + (item->IsCurrent() ? "*" : "") + (item->IsSelected() ? "+" : "") +
                       std::to_string(item->GetRating()) + " ";
            }
            return out;
        };
        const std::string before = chosen();
        std::atomic<bool> stop{false};
        std::thread renamer([&] {
            fs::rename(outside + "/n.jpg", Path("n.jpg"));
            while (!stop.load()) {
                fs::rename(Path("b.jpg"), Path("bb.jpg"));
                fs::rename(Path("bb.jpg"), Path("b.jpg"));
            }
        });
        std::string seen;
        for (int look = 0; look < 100 && seen.empty(); ++look) {
            (void)Follow();
            // The picture that came in shows at its place; the others stay as they were.
            std::string now = chosen();
            if (const size_t arrived = now.find("n.jpg0 "); arrived != std::string::npos) now.erase(arrived, 7);
            if (now != before) seen = now;
        }
        stop.store(true);
        renamer.join();
        EXPECT_EQ(seen, "") << "was " << before;
        (void)FollowSettled();
        EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg n.jpg");
        EXPECT_EQ(chosen(), before + "n.jpg0 ");
    }
}

// Another program writes pictures into a folder of a thousand in a steady
// stream (each whole under a hidden name, then renamed in, as a transfer
// does): every look takes all the pictures that were in place when it
// began, whatever arrives while the folder is read; nothing waits for the
// stream to pause. How long a look takes is told.
TEST_F(FolderFollowTest, ASteadyStreamShowsWhileItLasts)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    for (const int held : {1000}) {
        SCOPED_TRACE(held);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        std::vector<std::string> names;
        for (int i = 0; i < held; ++i) {
            names.push_back("h" + std::to_string(100000 + i) + ".jpg");
            Write(names.back(), "held " + std::to_string(i));
        }
        Show(names);
        ASSERT_EQ(browser->GetTotalItemCount(), held);
        constexpr int kStream = 300;
        std::atomic<int> inPlace{0};
        std::thread stream([&] {
            for (int i = 0; i < kStream; ++i) {
                const std::string name = "s" + std::to_string(100000 + i) + ".jpg";
                Write(".part", "streamed " + std::to_string(i));
                fs::rename(Path(".part"), Path(name));
                inPlace.store(i + 1);
            }
        });
        int looks = 0;
        double longest = 0;
        for (bool done = false; !done;) {
            done = inPlace.load() == kStream;
            const int before = inPlace.load();
            const auto start = std::chrono::steady_clock::now();
            (void)Follow();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - start).count());
            ++looks;
            // Every picture in place when the look began shows.
            ASSERT_GE(browser->GetItemCount(), held + before) << "look " << looks;
        }
        stream.join();
        (void)FollowSettled();
        EXPECT_EQ(browser->GetItemCount(), held + kStream);
        std::printf("[ figure ] a stream of %d into %d pictures: %d looks, the longest %.0f ms\n", kStream, held,
                    looks, longest);
    }
}

// Folders on a camera's card (FAT) step their times by two seconds, and
// older kernels by a clock tick: nothing in the follow goes by them. The
// renames while the folder is read, and the rules, run again with every
// folder's times that coarse.
TEST_F(FolderFollowTest, UnderCoarseFolderTimesAPictureRenamedWhileListedKeepsTheUsersChoice)
{
    if (tavrin::browsertest::Setting("TAVRIN_COARSE_FOLDER_TIMES") == "1") {
        // Run again under the preload: it is in effect.
        struct stat status{};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_nsec, 0);
        EXPECT_EQ(status.st_mtim.tv_sec % 2, 0);
        return;
    }
    const std::string log = temp.Path() + "/coarse.log";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const int status = tavrin::browsertest::RunAgain(
        "FolderFollowTest.UnderCoarse*:FolderFollowTest.APictureRenamedWhileTheFolderIsListedKeepsTheUsersChoice:"
        "FolderChangeRulesTest.*",
        {{"LD_PRELOAD", TAVRIN_COARSE_FOLDER_TIMES},
         // The preloaded library comes before the sanitizer's runtime.
         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
         {"TAVRIN_COARSE_FOLDER_TIMES", "1"}},
        log);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 10 tests."), std::string::npos) << output;
}

// A picture another program took away leaves the grid once two looks that
// held still missed it, whether the kernel watches the folder or not (then
// the folder's times tell that it held still, once they are a step old).
TEST_F(FolderFollowTest, APictureTakenAwayLeavesTheGridWatchedOrNot)
{
    Show({"a.jpg", "b.jpg", "c.jpg"});
    Choose("b.jpg", {"b.jpg"});
    fs::remove(Path("b.jpg"));
    EXPECT_EQ(Follow(), CBcThumbnailBrowser::kFollowUnsettled) << "missed once";
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg");
    static std::atomic<int64_t> later{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    later.store((int64_t(now.tv_sec) + 3) * 1'000'000'000);
    BcSetFolderClockForTesting([] { return later.load(); });
    const int32_t outcome = FollowSettled();
    BcSetFolderClockForTesting(nullptr);
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(ShownNames(), "a.jpg c.jpg");
    EXPECT_EQ(CurrentName(), "c.jpg");
}

// The kernel may watch nothing: the user's inotify instances used up by sync
// clients and editors (EMFILE), or its watches (ENOSPC). A listing it could
// not watch tells nothing of what left the folder while it was read, and a
// slow one (a large or network folder, read in the order of its names'
// hashes) may miss a picture renamed meanwhile under both its names. The
// renames while the folder is read, and the rules, run again so, both ways.
TEST_F(FolderFollowTest, UnwatchedAPictureRenamedWhileListedKeepsTheUsersChoice)
{
    if (!tavrin::browsertest::Setting("TAVRIN_UNWATCHED").empty()) {
        // Run again under the preload: it is in effect.
        errno = 0;
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch >= 0) {
            EXPECT_LT(inotify_add_watch(watch, folder.c_str(), IN_MOVED_FROM), 0);
            EXPECT_EQ(errno, ENOSPC);
            ::close(watch);
        } else {
            EXPECT_EQ(errno, EMFILE);
        }
        return;
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (const char* refused : {"init", "add"}) {
        SCOPED_TRACE(refused);
        const std::string log = temp.Path() + "/unwatched-" + refused + ".log";
        const int status = tavrin::browsertest::RunAgain(
            "FolderFollowTest.Unwatched*:FolderFollowTest.APictureRenamedWhileTheFolderIsListedKeepsTheUsersChoice:"
            "FolderFollowTest.APictureTakenAwayLeavesTheGridWatchedOrNot:FolderChangeRulesTest.*",
            {{"LD_PRELOAD", TAVRIN_UNWATCHED_FOLDERS},
             // The preloaded library comes before the sanitizer's runtime.
             {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
             {"TAVRIN_UNWATCHED", "1"},
             {"TAVRIN_REFUSE_WATCH", refused}},
            log);
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 11 tests."), std::string::npos) << output;
    }
}

}  // namespace

// A key carries the pictures selected when it was pressed; whatever became
// of their items before it is delivered (renamed by another program, the
// folder read again), the rating and the label reach those pictures and no
// other; a picture that left takes nothing.
TEST_F(FolderFollowTest, AKeyReachesThePictureItWasPressedForWhateverItsItemBecame)
{
    struct Case {
        const char* what;
        std::function<void()> between;
        std::string rated;  // the picture that has the key's rating and label after; empty: none
    };
    const Case cases[] = {
        {"renamed, the rename applied", [this] { fs::rename(Path("b.jpg"), Path("bb.jpg")); }, "bb.jpg"},
        {"renamed twice",
         [this] {
             fs::rename(Path("b.jpg"), Path("bb.jpg"));
             (void)Follow();
             fs::rename(Path("bb.jpg"), Path("bbb.jpg"));
         },
         "bbb.jpg"},
        {"the folder read again", [this] { Show({"a.jpg", "b.jpg", "c.jpg"}); }, "b.jpg"},
        {"taken away", [this] { fs::remove(Path("b.jpg")); }, ""},
    };
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        Show({"a.jpg", "b.jpg", "c.jpg"});
        Choose("b.jpg", {});
        // Pressed: what the key's notification carries.
        const BcTypedChangeObject rating(3, browser->GetSelectedItems());
        const BcTypedChangeObject label(0, browser->GetSelectedItems());
        c.between();
        (void)FollowSettled();
        browser->SetRatingOf(rating.GetChange(), rating.GetItems());
        browser->SetColorLabelOf(label.GetChange(), label.GetItems());
        for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
            const std::string name = Shown(i)->GetDisplayName().GetBuffer();
            EXPECT_EQ(Shown(i)->GetRating(), name == c.rated ? 3 : 0) << name;
            EXPECT_EQ(Shown(i)->GetLabelBits(), name == c.rated ? 8 : 0) << name;
        }
    }
}

// A file manager renames the folder shown, moves it into a folder above it,
// or renames a folder above it: the browser holds every picture under its
// path there, with its facts and marks, the current picture and the
// selection; a key pressed before reaches its picture there; the label
// store writes there; the folder is followed there with nothing new found.
// No new load: nothing is read again but the thumbnails.
TEST_F(FolderFollowTest, TheFolderRenamedOrMovedIsFollowedWithTheUsersChoice)
{
    struct Case {
        const char* what;
        std::string shown;  // under the temporary folder
        std::string renamed, as;
        std::string now;  // where the folder shown is then
    };
    const Case cases[] = {
        {"renamed", "shown", "shown", "renamed", "renamed"},
        {"moved into the folder above it", "deep/shown", "deep/shown", "shown", "shown"},
        {"a folder above it renamed", "above/shown", "above", "elsewhere", "elsewhere/shown"},
    };
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    ratings = {{"c.jpg", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp.Path() + "/shown");
        folder = temp.Path() + "/" + c.shown;
        fs::create_directories(folder);
        Show({"a.jpg", "b.jpg", "c.jpg"});
        Choose("b.jpg", {"b.jpg", "c.jpg"});
        const BcTypedChangeObject pressed(4, {browser->GetItem(1)});
        const size_t loads = services.propertyLoader.Items().size();
        const std::string from = folder;
        fs::rename(temp.Path() + "/" + c.renamed, temp.Path() + "/" + c.as);
        folder = temp.Path() + "/" + c.now;
        EXPECT_TRUE(browser->FolderMoved(from.c_str(), folder.c_str()));
        EXPECT_EQ(services.labelStore.Left().back(), from + "=>" + folder);
        EXPECT_EQ(browser->GetFolderPath(), XpStringT<char>(folder.c_str()));
        EXPECT_EQ(ShownPaths(), (std::vector<std::string>{Path("a.jpg"), Path("b.jpg"), Path("c.jpg")}));
        EXPECT_EQ(CurrentName(), "b.jpg");
        EXPECT_EQ(SelectedNames(), "b.jpg c.jpg");
        EXPECT_EQ(Shown(2)->GetRating(), 2);
        EXPECT_EQ(Shown(2)->GetProperties().count("File name"), 1u) << "its facts stay";
        EXPECT_EQ(services.propertyLoader.Items().size(), loads) << "not read again";
        EXPECT_EQ(services.cache.Removed().back(), from + "/c.jpg") << "the thumbnails under the old paths go";
        browser->SetRatingOf(pressed.GetChange(), pressed.GetItems());
        EXPECT_EQ(Shown(1)->GetRating(), 4);
        EXPECT_EQ(Shown(1)->GetPath(), XpStringT<char>(Path("b.jpg").c_str()));
        // Followed where it is: nothing arrived, nothing went.
        EXPECT_EQ(FollowSettled(), 0);
        EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg");
        Write("d.jpg");
        (void)FollowSettled();
        EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg d.jpg");
        EXPECT_EQ(CurrentName(), "b.jpg");
        EXPECT_FALSE(browser->IsFolderGone());
        fs::remove_all(temp.Path() + "/" + c.now.substr(0, c.now.find('/')));
    }
    // A folder still being read is read anew where it is now; one the
    // browser does not show changes nothing of it.
    folder = temp.Path() + "/shown";
    fs::create_directories(folder);
    Show({"a.jpg"});
    browser->SetFolder(folder.c_str());
    EXPECT_FALSE(browser->FolderMoved(folder.c_str(), (temp.Path() + "/other").c_str()));
    EXPECT_TRUE(browser->FolderMoved((temp.Path() + "/other").c_str(), (temp.Path() + "/third").c_str()));
    EXPECT_EQ(browser->GetFolderPath(), XpStringT<char>(folder.c_str()));
}

// The folder shown goes (deleted, its disk taken out): the grid says so
// while it is gone, not for another folder, and no longer once it is back.
TEST_F(FolderFollowTest, TheFolderGoneIsToldWhileItIsGone)
{
    Show({"a.jpg", "b.jpg"});
    const int before = updates.load();
    browser->SetFolderGone(folder.c_str(), true);
    EXPECT_TRUE(browser->IsFolderGone());
    Drain();
    EXPECT_GT(updates.load(), before) << "the grid is asked to show it";
    EXPECT_EQ(browser->GetItemCount(), 2) << "its pictures stay shown";
    browser->SetFolderGone(folder.c_str(), false);
    EXPECT_FALSE(browser->IsFolderGone());
    browser->SetFolderGone(folder.c_str(), true);
    const std::string other = temp.Path() + "/other";
    fs::create_directories(other);
    browser->SetFolder(other.c_str());
    EXPECT_FALSE(browser->IsFolderGone()) << "another folder is shown";
    browser->SetFolder(folder.c_str());
    EXPECT_TRUE(browser->IsFolderGone()) << "nobody said it is back";
    browser->SetFolderGone(other.c_str(), false);
    EXPECT_FALSE(browser->IsFolderGone()) << "another folder watched: none is gone";
}

// Under a rating filter, the picture the user rates out of it stays shown
// and current whatever arrives, is renamed or read again meanwhile, until
// the user moves on; then it goes at the next pass. The user's own filter
// choice applies at once.
TEST_F(FolderFollowTest, APictureRatedOutOfTheFilterStaysUntilTheUserMovesOn)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    ratings = {{"a.jpg", 3}, {"b.jpg", 3}, {"c.jpg", 3}, {"d.jpg", 3}, {"e.jpg", 3}, {"f.jpg", 3}};
    Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    browser->SetFilter(13);  // three stars or more
    Sort();
    Choose("b.jpg", {"d.jpg"});
    browser->SetRatingOf(1, browser->GetSelectedItems());
    ratings["b.jpg"] = ratings["d.jpg"] = 1;
    Write("e.jpg");
    (void)Follow();
    fs::rename(Path("c.jpg"), Path("cc.jpg"));
    (void)Follow();
    Write("a.jpg", "rewritten");
    (void)Follow();
    (void)Follow();
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg cc.jpg d.jpg e.jpg");
    EXPECT_EQ(CurrentName(), "b.jpg");
    EXPECT_EQ(SelectedNames(), "b.jpg d.jpg");

    // The user moves on: what no longer passes goes at the next pass.
    Choose("cc.jpg", {});
    Write("f.jpg");
    (void)Follow();
    EXPECT_EQ(ShownNames(), "a.jpg cc.jpg e.jpg f.jpg");
    EXPECT_EQ(CurrentName(), "cc.jpg");

    // The user's own choice of filter hides a picture rated out of it at once.
    browser->SetRatingOf(2, browser->GetSelectedItems());
    browser->SetFilter(12);  // two stars or more
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg cc.jpg e.jpg f.jpg");
    browser->SetFilter(13);
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg e.jpg f.jpg");
    EXPECT_EQ(CurrentName(), "e.jpg");
}

// A rating filter keeps holding for the pictures that come once nothing is
// shown: whether it was chosen before the last shown picture went, after
// the folder emptied, or the shown ones were rated out by another program.
TEST_F(FolderFollowTest, TheFilterHoldsForPicturesArrivingWhileNothingIsShown)
{
    struct Case {
        const char* what;
        std::function<void()> emptied;
    };
    const auto takeAway = [this] {
        fs::remove(Path("a.jpg"));
        fs::remove(Path("b.jpg"));
        (void)FollowSettled();
    };
    const Case cases[] = {
        {"chosen, then every picture leaves",
         [&] {
             browser->SetFilter(12);  // two stars or more
             Sort();
             takeAway();
         }},
        {"chosen once the folder is empty",
         [&] {
             takeAway();
             browser->SetFilter(12);
             Sort();
         }},
        {"changed once the folder is empty",
         [&] {
             browser->SetFilter(13);  // three stars or more
             Sort();
             takeAway();
             browser->SetFilter(12);
             Sort();
         }},
        {"every shown picture rated out by another program",
         [&] {
             browser->SetFilter(12);
             Sort();
             ratings["a.jpg"] = ratings["b.jpg"] = 0;
             Write("a.jpg", "rewritten");
             Write("b.jpg", "rewritten");
             (void)Follow();
             (void)Follow();
             ASSERT_EQ(ShownNames(), "");
             takeAway();
         }},
    };
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        browser->ClearFilter();
        ratings = {{"a.jpg", 3}, {"b.jpg", 3}, {"y.jpg", 2}};
        Show({"a.jpg", "b.jpg"});
        ASSERT_EQ(ShownNames(), "a.jpg b.jpg");
        c.emptied();
        ASSERT_EQ(ShownNames(), "");
        Write("x.jpg");  // unrated
        Write("y.jpg");
        (void)Follow();
        EXPECT_EQ(ShownNames(), "y.jpg");
        // Read again after another program rewrote it: still hidden.
        Write("x.jpg", "rewritten");
        (void)Follow();
        (void)Follow();
        EXPECT_EQ(ShownNames(), "y.jpg");
    }
}

// While the grid holds arrivals (the user points at it), a picture that
// would come before the last one in view waits, one after it comes in; let
// go, the waiting one comes in too.
TEST_F(FolderFollowTest, HeldArrivalsWaitOnlyWhenTheyWouldMoveWhatIsInView)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
    Choose("c.jpg", {"d.jpg"});
    browser->SetVisibleRange({0, 2});
    browser->SetHoldArrivals(true);
    Write("a.jpg");
    Write("cc.jpg");
    Write("z.jpg");
    (void)Follow();
    EXPECT_EQ(ShownNames(), "b.jpg c.jpg d.jpg e.jpg f.jpg z.jpg");
    EXPECT_EQ(CurrentName(), "c.jpg");
    EXPECT_EQ(SelectedNames(), "c.jpg d.jpg");
    EXPECT_EQ(browser->GetTotalItemCount(), 8) << "held, not dropped";
    EXPECT_EQ(browser->GetWaitingCount(), 2);
    plug.Clear();
    browser->SetHoldArrivals(false);
    EXPECT_EQ(browser->GetWaitingCount(), 0) << "on their way in";
    Drain();
    EXPECT_EQ(plug.Count(bfNotificationSortItems), 1) << "a pass is asked for";
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg cc.jpg d.jpg e.jpg f.jpg z.jpg");
    EXPECT_EQ(CurrentName(), "c.jpg");
    EXPECT_EQ(SelectedNames(), "c.jpg d.jpg");
    // Held again; the user asks for them: they come in while the hold
    // stays, and the next one waits again.
    browser->SetVisibleRange({0, 2});
    browser->SetHoldArrivals(true);
    Write("aa.jpg");
    (void)Follow();
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg cc.jpg d.jpg e.jpg f.jpg z.jpg");
    EXPECT_EQ(browser->GetWaitingCount(), 1);
    plug.Clear();
    browser->LetWaitingIn();
    Drain();
    EXPECT_EQ(plug.Count(bfNotificationSortItems), 1) << "a pass is asked for";
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg aa.jpg b.jpg c.jpg cc.jpg d.jpg e.jpg f.jpg z.jpg");
    EXPECT_EQ(browser->GetWaitingCount(), 0);
    Write("ab.jpg");
    Write("ac.jpg");
    (void)Follow();
    EXPECT_EQ(ShownNames(), "a.jpg aa.jpg b.jpg c.jpg cc.jpg d.jpg e.jpg f.jpg z.jpg");
    EXPECT_EQ(browser->GetWaitingCount(), 2);
    EXPECT_EQ(CurrentName(), "c.jpg");
    // One that waits is taken away by another program: it waits no more.
    fs::remove(Path("ab.jpg"));
    (void)FollowSettled();
    EXPECT_EQ(browser->GetWaitingCount(), 1);
    browser->SetHoldArrivals(false);
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg aa.jpg ac.jpg b.jpg c.jpg cc.jpg d.jpg e.jpg f.jpg z.jpg");
    // Nothing shown yet: nothing to keep in place.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    browser->SetHoldArrivals(true);
    Show({"a.jpg", "b.jpg"});
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg");
    browser->SetHoldArrivals(false);
}

// A folder read while the user's hand rests on the grid shows whole: its
// pictures, ready one after the other, came with the folder and never wait,
// though they sort before what is in view; one that arrives after the
// reading does.
TEST_F(FolderFollowTest, AFolderReadUnderTheHandShowsWhole)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    CBcThumbnailBrowser::sortAscending.store(false);
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
        Write(name);
        paths.push_back(Path(name));
    }
    browser->SetFolder(folder.c_str());
    BuildItems(paths);
    const BcItemList items = services.propertyLoader.Items();
    ASSERT_EQ(items.size(), 5u);
    browser->SetHoldArrivals(true);
    BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(0)));
    const auto ready = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            GiveFacts(items[i]);
            BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(items[i]));
        }
        Drain();
        Sort();
    };
    ready(0, 2);
    ASSERT_EQ(ShownNames(), "b.jpg a.jpg");
    browser->SetVisibleRange({0, 1}, Shown(1));
    ready(2, 5);
    EXPECT_EQ(ShownNames(), "e.jpg d.jpg c.jpg b.jpg a.jpg");
    EXPECT_EQ(browser->GetWaitingCount(), 0);
    browser->SetVisibleRange({0, 1}, Shown(1));
    Write("f.jpg");
    (void)Follow();
    EXPECT_EQ(ShownNames(), "e.jpg d.jpg c.jpg b.jpg a.jpg");
    EXPECT_EQ(browser->GetWaitingCount(), 1);
    // Renamed by another program, a picture of the folder is still one.
    fs::rename(Path("a.jpg"), Path("ff.jpg"));
    (void)Follow();
    EXPECT_EQ(ShownNames(), "ff.jpg e.jpg d.jpg c.jpg b.jpg");
    browser->SetHoldArrivals(false);
    Sort();
    EXPECT_EQ(ShownNames(), "ff.jpg f.jpg e.jpg d.jpg c.jpg b.jpg");
}

// The grid begins to hold while a pass that read no hold is deciding what
// comes in: that pass installs nothing, a pass is asked for, and it keeps the
// arrival out, so nothing slides in under the pointer that just came.
TEST_F(FolderFollowTest, AnArrivalJudgedAsTheHoldBeginsWaitsForIt)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"b.jpg", "c.jpg", "d.jpg"});
    Choose("c.jpg", {});
    browser->SetVisibleRange({0, 2});
    Write("a.jpg");
    static decltype(this) self = nullptr;
    static int held = 0;
    self = this;
    held = 0;
    CBcThumbnailBrowser::SetHoldJudgedHookForTesting([] {
        if (held++ > 0) return;
        self->Drain();
        self->plug.Clear();
        self->browser->SetHoldArrivals(true);
    });
    (void)Follow();
    CBcThumbnailBrowser::SetHoldJudgedHookForTesting(nullptr);
    ASSERT_GE(held, 1) << "a pass judged the arrival";
    EXPECT_EQ(ShownNames(), "b.jpg c.jpg d.jpg") << "not installed";
    Drain();
    EXPECT_EQ(plug.Count(bfNotificationSortItems), 1) << "a pass was asked for";
    Sort();
    EXPECT_EQ(ShownNames(), "b.jpg c.jpg d.jpg") << "judged again under the hold";
    EXPECT_EQ(browser->GetWaitingCount(), 1);
    browser->SetHoldArrivals(false);
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg d.jpg");
    EXPECT_EQ(CurrentName(), "c.jpg");
}

// The grid lets go of the hold while a pass is deciding which arrivals wait:
// the one the pass keeps out is not left behind, a pass is asked for and
// lets it in.
TEST_F(FolderFollowTest, AnArrivalHeldAsTheHoldIsLetGoComesInAtTheNextPass)
{
    CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByName);
    Show({"b.jpg", "c.jpg", "d.jpg"});
    Choose("c.jpg", {});
    browser->SetVisibleRange({0, 2});
    browser->SetHoldArrivals(true);
    Write("a.jpg");
    static decltype(this) self = nullptr;
    static int letGo = 0;
    self = this;
    letGo = 0;
    CBcThumbnailBrowser::SetHoldJudgedHookForTesting([] {
        if (letGo++ > 0) return;
        self->Drain();
        self->plug.Clear();
        self->browser->SetHoldArrivals(false);
    });
    (void)Follow();
    CBcThumbnailBrowser::SetHoldJudgedHookForTesting(nullptr);
    ASSERT_EQ(letGo, 1) << "the pass judged the arrival held";
    EXPECT_EQ(ShownNames(), "b.jpg c.jpg d.jpg") << "kept out by the pass that read the hold";
    Drain();
    EXPECT_EQ(plug.Count(bfNotificationSortItems), 1) << "a pass is asked for";
    Sort();
    EXPECT_EQ(ShownNames(), "a.jpg b.jpg c.jpg d.jpg");
    EXPECT_EQ(CurrentName(), "c.jpg");
}
