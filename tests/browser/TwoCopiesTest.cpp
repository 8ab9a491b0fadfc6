// Two running copies of the program (two sessions of one user) share the
// thumbnail cache folder and the photo folders. Each test here starts two
// real processes: this test program again, running the same test with a
// role in its environment, told when to go over a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cache/BcCacheManager.h"
#include "browser/files/BcMoveFiles.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/labels/BcLabelStore.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/FrameworkFakes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavrin::browsertest::LabelEntry;
using tavrin::browsertest::PictureName;
using tavrin::browsertest::ReadLabelFile;

constexpr const char* kRoleVariable = "TAVRIN_TWO_COPIES_ROLE";
constexpr int kPictures = 1000;
// The pipe a copy answers on.
constexpr int kAnswerFd = 3;

const char* Role() { return std::getenv(kRoleVariable); }
std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// --- the copy's side

void Answer(const std::string& line)
{
    const std::string text = line + "\n";
    ASSERT_EQ(write(kAnswerFd, text.data(), text.size()), ssize_t(text.size()));
}

// Waits for the next line from the test that started this copy.
std::string Await()
{
    std::string line;
    char c;
    while (read(0, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// --- the starting test's side

class Copy {
public:
    // Runs this program's test `test` with the role and the settings in its
    // environment; its output goes to `log`.
    Copy(const std::string& test, const std::string& role, const std::map<std::string, std::string>& settings,
         const std::string& log)
        : m_log(log)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            const std::string entry = *variable;
            // A shard's settings would filter the one test out.
            if (entry.rfind("GTEST_", 0) == 0 || entry.rfind(kRoleVariable, 0) == 0) continue;
            bool replaced = false;
            for (const auto& [name, value] : settings) replaced = replaced || entry.rfind(name + "=", 0) == 0;
            if (!replaced) environment.push_back(entry);
        }
        environment.push_back(std::string(kRoleVariable) + "=" + role);
        for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=" + test;
        char* argv[] = {program.data(), filter.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], kAnswerFd);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        m_started = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_to = in[1];
        m_from = out[0];
    }
    ~Copy()
    {
        if (m_to >= 0) close(m_to);
        if (m_from >= 0) close(m_from);
        if (m_started && !m_ended) waitpid(m_pid, nullptr, 0);
    }

    // The copy's next answer; empty when it ended without one.
    std::string Next()
    {
        std::string line;
        char c;
        while (m_started && read(m_from, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Tell(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(write(m_to, text.data(), text.size()), ssize_t(text.size()));
    }
    // True when its test passed; its output otherwise.
    ::testing::AssertionResult Passed()
    {
        if (!m_started) return ::testing::AssertionFailure() << "not started";
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_ended = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the copy failed:\n" << tavrin::browsertest::ReadFile(m_log);
    }
    pid_t Pid() const { return m_pid; }

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_ended = false;
    int m_to = -1;
    int m_from = -1;
};

// --- ratings and labels

// One copy: opens the folder's label file, and once told to go rates every
// second picture from `first` on, writing the file every 25 changes, as a
// photographer clicking through the grid does.
void RateEverySecondPicture()
{
    const std::string folder = Setting("TAVRIN_TWO_COPIES_FOLDER");
    const int first = std::atoi(Setting("TAVRIN_TWO_COPIES_FIRST").c_str());
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    Answer("ready");
    ASSERT_EQ(Await(), "go");
    int changes = 0;
    for (int i = first; i < kPictures; i += 2) {
        ASSERT_EQ(store->Set(PictureName(i).c_str(), uint8_t(1 + i % 5), uint8_t(i % 16), false), 0);
        if (++changes % 25 == 0) store->Flush();
    }
    store->Flush();
    EXPECT_FALSE(store->HasUnsavedChanges());
    BcLabelStore::DeleteInstance();
    Answer("done");
}

TEST(TwoCopies, RatingDifferentPicturesOfOneFolderKeepsEveryRating)
{
    if (const char* role = Role()) {
        if (std::string(role) == "labels") RateEverySecondPicture();
        return;
    }
    tavrin::fixture::TempFolder home;
    const std::string folder = home.Path() + "/pictures";
    fs::create_directories(folder);
    for (int i = 0; i < kPictures; ++i) tavrin::browsertest::WriteFile(folder + "/" + PictureName(i), "picture");
    tavrin::browsertest::WriteFile(folder + "/other.jpg", "another picture");
    // What the folder held before: another program's entry, and a rating
    // that one of the copies changes.
    {
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(folder.c_str());
        store->Set("other.jpg", 2, 8, false);
        store->Set(PictureName(7).c_str(), 5, 5, false);
        store->Flush();
        BcLabelStore::DeleteInstance();
    }
    std::vector<std::unique_ptr<Copy>> copies;
    for (int first : {0, 1})
        copies.push_back(std::make_unique<Copy>(
            "TwoCopies.RatingDifferentPicturesOfOneFolderKeepsEveryRating", "labels",
            std::map<std::string, std::string>{{"TAVRIN_TWO_COPIES_FOLDER", folder},
                                               {"TAVRIN_TWO_COPIES_FIRST", std::to_string(first)}},
            home.Path() + "/copy" + std::to_string(first) + ".log"));
    // Both have read the file before either writes.
    for (auto& copy : copies) ASSERT_EQ(copy->Next(), "ready");
    for (auto& copy : copies) copy->Tell("go");
    for (auto& copy : copies) EXPECT_EQ(copy->Next(), "done");
    for (auto& copy : copies) EXPECT_TRUE(copy->Passed());

    std::map<std::string, LabelEntry> expected;
    for (int i = 0; i < kPictures; ++i) expected[PictureName(i)] = LabelEntry{1 + i % 5, BcLabelStore::ToFileBits(uint8_t(i % 16))};
    expected["other.jpg"] = LabelEntry{2, BcLabelStore::ToFileBits(8)};
    const std::map<std::string, LabelEntry> stored = ReadLabelFile(folder);
    size_t lost = 0;
    for (const auto& [name, entry] : expected) lost += stored.count(name) && stored.at(name) == entry ? 0 : 1;
    EXPECT_EQ(lost, 0u) << "of " << expected.size();
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_FALSE(fs::exists(folder + "/.TAVLabelInfo.xml.lock")) << "the lock file goes with its write";
}

// --- quitting together with changes kept for the next start

// One copy: starts (takes the kept-changes file), rates "x.jpg" in its
// folder while its label file cannot be had, and once told to go quits,
// keeping the change for the next start.
void RateThenQuitKeeping()
{
    const std::string folder = Setting("TAVRIN_TWO_COPIES_FOLDER");
    const std::string kept = Setting("TAVRIN_TWO_COPIES_KEPT");
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->TakeKeptChanges(kept.c_str());
    // The label file is held, as by a third copy, past the wait.
    BcLabelStore::SetLockWaitForTesting(0);
    const int held = open((folder + "/.TAVLabelInfo.xml.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    store->Open(folder.c_str());
    store->SetAndFlush("x.jpg", 4, 2, false);
    ASSERT_TRUE(store->HasUnsavedChanges());
    Answer("ready");
    ASSERT_EQ(Await(), "go");
    (void)store->BeginQuit(0);
    BcLabelStore::DeleteInstance();
    const BcLabelStore::QuitResult quit = store->KeepUnsavedChanges();
    EXPECT_EQ(quit.kept.size(), 1u);
    EXPECT_TRUE(quit.lost.empty());
    unlink((folder + "/.TAVLabelInfo.xml.lock").c_str());
    close(held);
    Answer("done");
}

// Two copies with one home quit at once, each keeping a change of its own
// folder: the kept-changes file holds both, and the next start writes both.
TEST(TwoCopies, QuittingTogetherWithOneHomeKeepsBothCopiesChanges)
{
    if (const char* role = Role()) {
        if (std::string(role) == "quitter") RateThenQuitKeeping();
        return;
    }
    tavrin::fixture::TempFolder home;
    const std::string kept = home.Path() + "/config/" + BcLabelStore::kKeptFileName;
    std::vector<std::string> folders;
    std::vector<std::unique_ptr<Copy>> copies;
    for (int n : {0, 1}) {
        folders.push_back(home.Path() + "/pictures" + std::to_string(n));
        fs::create_directories(folders.back());
        tavrin::browsertest::WriteFile(folders.back() + "/x.jpg", "the picture rated");
        copies.push_back(std::make_unique<Copy>(
            "TwoCopies.QuittingTogetherWithOneHomeKeepsBothCopiesChanges", "quitter",
            std::map<std::string, std::string>{{"TAVRIN_TWO_COPIES_FOLDER", folders.back()},
                                               {"TAVRIN_TWO_COPIES_KEPT", kept}},
            home.Path() + "/copy" + std::to_string(n) + ".log"));
    }
    for (auto& copy : copies) ASSERT_EQ(copy->Next(), "ready");
    for (auto& copy : copies) copy->Tell("go");
    for (auto& copy : copies) EXPECT_EQ(copy->Next(), "done");
    for (auto& copy : copies) EXPECT_TRUE(copy->Passed());

    // The next start.
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->ForgetUnsavedForTesting();
    store->TakeKeptChanges(kept.c_str());
    store->WaitForWrites();
    for (const std::string& folder : folders)
        EXPECT_EQ(ReadLabelFile(folder), (std::map<std::string, LabelEntry>{{"x.jpg", {4, BcLabelStore::ToFileBits(2)}}}))
            << folder;
    EXPECT_FALSE(fs::exists(kept));
    store->ForgetUnsavedForTesting();
}

// --- moving same-named pictures into one folder

constexpr int kMovedPictures = 40;

// What copy `copy` stores for its picture i: its own values, never the
// other copy's; every tenth picture has no entry.
bool MovedHasEntry(int i) { return i % 10 != 9; }
LabelEntry MovedEntry(int copy, int i)
{
    return LabelEntry{1 + (i + copy) % 5, BcLabelStore::ToFileBits(uint8_t(copy * 8 + i % 8))};
}
// Each picture's bytes end with whose it is.
std::string MovedTag(int copy, int i) { return "\ntwo-copies-picture " + std::to_string(copy) + " " + std::to_string(i) + "\n"; }

class TwoCopiesMoveParts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override
    {
        return XpSharedPtr<IBfDocumentManager>(new BfDocumentManager);
    }
};

// Waits for the end of a move.
class TwoCopiesMoveEnd : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationFileMovesEnded) return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_ended; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ended = false;
};

// One copy, in a home of its own: rates its pictures img0000.jpg ... and
// once told to go moves them all into the shared folder.
void MoveSameNamedPictures()
{
    const int copy = std::atoi(Setting("TAVRIN_TWO_COPIES_FIRST").c_str());
    const std::string target = Setting("TAVRIN_TWO_COPIES_FOLDER");
    const std::string source = Setting("HOME") + "/pictures";
    TwoCopiesMoveParts parts;
    BfCreateApplication(&parts);
    TwoCopiesMoveEnd end;
    BfGetNotificationManager()->AddObserver(&end, bfNotificationTypeInternal);
    const std::vector<std::string> files = tavrin::browsertest::MakeJpegFolder(source, kMovedPictures);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(source.c_str());
    bcMoveFileParameters request;
    BcItemList items;
    for (int i = 0; i < kMovedPictures; ++i) {
        FILE* file = std::fopen(files[size_t(i)].c_str(), "ab");
        ASSERT_TRUE(file);
        std::fputs(MovedTag(copy, i).c_str(), file);
        std::fclose(file);
        if (MovedHasEntry(i)) {
            const LabelEntry entry = MovedEntry(copy, i);
            store->Set(PictureName(i).c_str(), uint8_t(entry.rate), BcLabelStore::FromFileBits(uint8_t(entry.color)),
                       false);
        }
        XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, i));
        item->SetPath(files[size_t(i)].c_str());
        items.push_back(item);
        request.files.emplace_back(files[size_t(i)].c_str());
        request.items.emplace_back(item);
    }
    request.target = target.c_str();
    store->Flush();
    BcLabelStore::DeleteInstance();
    {
        BcMoveFiles mover;
        Answer("ready");
        ASSERT_EQ(Await(), "go");
        ASSERT_EQ(mover.StartMoveFiles(request), 0);
        end.Wait();
    }
    BfGetNotificationManager()->RemoveObserverFromAll(&end);
    BfDestroyApplication();
    Answer("done");
}

// Two copies move pictures of the same names into one folder at the same
// moment: every picture arrives, and each has its own entry (or none) under
// whatever name it got, never the other copy's.
TEST(TwoCopies, MovingSameNamedPicturesIntoOneFolderKeepsEachPicturesEntry)
{
    if (const char* role = Role()) {
        if (std::string(role) == "mover") MoveSameNamedPictures();
        return;
    }
    tavrin::fixture::TempFolder home;
    const std::string target = home.Path() + "/shared";
    // The folder holds a picture of one of the names with its own entry,
    // and a stale entry of a picture long gone under a name one will get.
    const std::vector<std::string> own = tavrin::browsertest::MakeJpegFolder(target, 4);
    for (int i = 0; i < 3; ++i) std::filesystem::remove(own[size_t(i)]);  // img0003.jpg stays
    {
        FILE* file = std::fopen(own[3].c_str(), "ab");
        ASSERT_TRUE(file);
        std::fputs(MovedTag(2, 3).c_str(), file);
        std::fclose(file);
        BcLabelStore* store = BcLabelStore::GetInstance();
        store->Open(target.c_str());
        store->Set(PictureName(3).c_str(), 2, 1, false);
        store->Set("img0009 (1).jpg", 4, 4, false);
        store->Flush();
        BcLabelStore::DeleteInstance();
    }
    std::vector<std::unique_ptr<Copy>> copies;
    for (int copy : {0, 1}) {
        const std::string copyHome = home.Path() + "/home" + std::to_string(copy);
        std::filesystem::create_directories(copyHome);
        copies.push_back(std::make_unique<Copy>(
            "TwoCopies.MovingSameNamedPicturesIntoOneFolderKeepsEachPicturesEntry", "mover",
            std::map<std::string, std::string>{{"TAVRIN_TWO_COPIES_FOLDER", target},
                                               {"TAVRIN_TWO_COPIES_FIRST", std::to_string(copy)},
                                               {"HOME", copyHome},
                                               {"XDG_CONFIG_HOME", copyHome + "/config"},
                                               {"XDG_CACHE_HOME", copyHome + "/cache"}},
            home.Path() + "/mover" + std::to_string(copy) + ".log"));
    }
    for (auto& copy : copies) ASSERT_EQ(copy->Next(), "ready") << copy->Passed().message();
    for (auto& copy : copies) copy->Tell("go");
    for (auto& copy : copies) EXPECT_EQ(copy->Next(), "done");
    for (auto& copy : copies) EXPECT_TRUE(copy->Passed());

    // Whose each picture in the folder is, by its bytes.
    const std::map<std::string, LabelEntry> stored = ReadLabelFile(target);
    size_t pictures = 0;
    size_t right = 0;
    std::vector<std::string> wrong;
    for (const auto& item : std::filesystem::directory_iterator(target)) {
        if (item.path().extension() != ".jpg") continue;
        const std::string name = item.path().filename().string();
        const std::string bytes = tavrin::browsertest::ReadFile(item.path().string());
        const size_t at = bytes.rfind("\ntwo-copies-picture ");
        int copy = -1, i = -1;
        ASSERT_NE(at, std::string::npos) << name;
        ASSERT_EQ(std::sscanf(bytes.c_str() + at, "\ntwo-copies-picture %d %d", &copy, &i), 2) << name;
        ++pictures;
        const bool hasEntry = copy == 2 || MovedHasEntry(i);
        const LabelEntry expected = copy == 2 ? LabelEntry{2, BcLabelStore::ToFileBits(1)} : MovedEntry(copy, i);
        const auto entry = stored.find(name);
        if (hasEntry ? entry != stored.end() && entry->second == expected : entry == stored.end())
            ++right;
        else
            wrong.push_back(name + " (copy " + std::to_string(copy) + " picture " + std::to_string(i) + ")");
    }
    EXPECT_EQ(pictures, size_t(2 * kMovedPictures + 1)) << "every picture arrived";
    EXPECT_EQ(right, pictures) << "entries right of " << pictures;
    EXPECT_EQ(wrong, std::vector<std::string>{});
    for (const auto& [name, entry] : stored)
        EXPECT_TRUE(std::filesystem::exists(target + "/" + name)) << "an entry without its picture: " << name;
    for (int copy : {0, 1}) {
        const std::string source = home.Path() + "/home" + std::to_string(copy) + "/pictures";
        EXPECT_TRUE(ReadLabelFile(source).empty()) << source;
    }
    std::printf("[ figure ] same-named pictures from two copies: %zu entries right of %zu\n", right, pictures);
}

// --- the thumbnail cache

// The picture of entry i of a copy: every byte tells the copy and the entry.
BcCacheEntry Picture(int copy, int i)
{
    auto* pixmap = new XpPixmapRGBA8();
    EXPECT_EQ(pixmap->Create(48, 40), 0);
    uint8_t* data = pixmap->GetData();
    for (size_t b = 0; b < pixmap->GetDataSize(); ++b) data[b] = uint8_t(copy * 131 + i * 7 + b % 5);
    return BcCacheEntry(new BcCacheItem(("/pictures/" + PictureName(i)).c_str(), pixmap, 0));
}

bool Holds(const BcCacheEntry& entry, int copy, int i)
{
    const XpSharedPtr<XpPixmapBase> pixmap = entry ? entry->GetPixmap() : XpSharedPtr<XpPixmapBase>();
    if (!pixmap || pixmap->GetDataSize() != 48u * 40u * 4u) return false;
    for (size_t b = 0; b < pixmap->GetDataSize(); ++b)
        if (pixmap->GetData()[b] != uint8_t(copy * 131 + i * 7 + b % 5)) return false;
    return true;
}

// One copy: spills a thousand thumbnails of the same paths and sizes as the
// other copy's, and once told to go reads them back.
void SpillAndReadBack()
{
    const int copy = std::atoi(Setting("TAVRIN_TWO_COPIES_FIRST").c_str());
    BcCacheManager manager;
    BcDiskCache& disk = manager.GetDiskCache();
    for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(disk.Store(Picture(copy, i)));
    Answer(disk.GetDirectory().GetBuffer());
    ASSERT_EQ(Await(), "go");
    int own = 0;
    for (int i = 0; i < kPictures; ++i) own += Holds(manager.Find(("/pictures/" + PictureName(i)).c_str()), copy, i) ? 1 : 0;
    EXPECT_EQ(own, kPictures);
    Answer("done");
}

TEST(TwoCopies, EachSpillsIntoItsOwnFolderAndSweepsOnlyGoneCopies)
{
    if (const char* role = Role()) {
        if (std::string(role) == "cache") SpillAndReadBack();
        return;
    }
    tavrin::fixture::TempFolder home;
    const std::string cache = home.Path() + "/cache";
    const std::string base = cache + "/Tavrin/Cache";
    // A copy that ended without cleaning up left its folder and a file.
    fs::create_directories(base + "/4000001");
    tavrin::browsertest::WriteFile(base + "/4000001/1a", "left behind");
    tavrin::browsertest::WriteFile(base + "/4000001/.owner", "");
    const std::map<std::string, std::string> settings = {{"XDG_CACHE_HOME", cache}, {"HOME", home.Path()}};

    auto a = std::make_unique<Copy>("TwoCopies.EachSpillsIntoItsOwnFolderAndSweepsOnlyGoneCopies", "cache",
                                    [&] { auto s = settings; s["TAVRIN_TWO_COPIES_FIRST"] = "0"; return s; }(),
                                    home.Path() + "/a.log");
    const std::string folderA = a->Next();
    ASSERT_FALSE(folderA.empty()) << a->Passed().message();
    EXPECT_EQ(folderA, base + "/" + std::to_string(a->Pid()));
    EXPECT_FALSE(fs::exists(base + "/4000001")) << "the gone copy's folder was removed";
    // The second copy starts while the first holds a thousand spilled thumbnails.
    auto b = std::make_unique<Copy>("TwoCopies.EachSpillsIntoItsOwnFolderAndSweepsOnlyGoneCopies", "cache",
                                    [&] { auto s = settings; s["TAVRIN_TWO_COPIES_FIRST"] = "1"; return s; }(),
                                    home.Path() + "/b.log");
    const std::string folderB = b->Next();
    ASSERT_FALSE(folderB.empty()) << b->Passed().message();
    EXPECT_NE(folderB, folderA);
    for (auto* copy : {a.get(), b.get()}) {
        copy->Tell("go");
        EXPECT_EQ(copy->Next(), "done");
        EXPECT_TRUE(copy->Passed());
    }
    // Both are gone now: the next copy to start removes their folders.
    EXPECT_TRUE(fs::exists(folderA));
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string before = saved ? saved : "";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::string own = XpGetCacheDirectory().GetBuffer();
    if (saved)
        setenv("XDG_CACHE_HOME", before.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(own, base + "/" + std::to_string(getpid()));
    EXPECT_FALSE(fs::exists(folderA));
    EXPECT_FALSE(fs::exists(folderB));
}

}  // namespace
