#include "platform/data/XpRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/data/XpDateTime.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpLockFile.h"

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

// Reads one value of the store afresh from its file.
int32_t StoredInt(const std::string& folder, const char* name)
{
    XpSetPreferencesFolder(folder.c_str());  // forgets what was read before
    XpRegistry* r = XpRegistry::Open("Prefs", 0, 1);
    const int32_t value = r ? r->GetInt(name, -1) : -2;
    XpRegistry::Close(r);
    return value;
}

void SetAndClose(const char* name, int32_t value)
{
    XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->SetInt(name, value), 0);
    XpRegistry::Close(r);
}

// A store whose file exists but cannot be read (here: the process is out of
// file descriptors) must not be written over with what little it holds.
TEST_F(XpRegistryTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    SetAndClose("Kept", 41);
    ASSERT_EQ(StoredInt(m_folder, "Kept"), 41);
    XpSetPreferencesFolder(m_folder.c_str());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        struct rlimit saved = {};
        getrlimit(RLIMIT_NOFILE, &saved);
        struct rlimit low = saved;
        low.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &low);
        std::vector<int> held;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);

        XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
        if (r->GetInt("Kept", -1) != -1)  // cannot be read: the default
            failures |= 1;
        if (r->SetInt("New", 7) != 0)
            failures |= 2;
        if (XpSynchronizePreferences() == 0)  // the lock cannot even be opened
            failures |= 4;
        XpRegistry::Close(r);

        for (int fd : held) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        r = XpRegistry::Open("Prefs", 0, 3);
        if (r->GetInt("Kept", -1) != 41)  // readable again: read now
            failures |= 8;
        if (r->SetInt("Other", 8) != 0)
            failures |= 16;
        XpRegistry::Close(r);
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(StoredInt(m_folder, "Kept"), 41);
    EXPECT_EQ(StoredInt(m_folder, "New"), 7);
    EXPECT_EQ(StoredInt(m_folder, "Other"), 8);
}

time_t DamageTime() { return 1700000000; }

std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return "<missing>";
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    fclose(file);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// A store file that holds no property list (cut off, or written over by
// something else) still holds the user's keys as text: it is moved aside
// under a dated name before a fresh store takes its place, and the user is
// told once for each file moved.
TEST_F(XpRegistryTest, ADamagedFileIsKeptUnderANewNameBeforeAFreshStoreIsWritten)
{
    const XpDateTime::ClockFunction oldClock = XpDateTime::SetClock(&DamageTime);
    std::vector<std::pair<std::string, std::string>> told;
    XpSetSettingsFileListener([&](const XpSettingsFileNotice& notice) {
        told.emplace_back(notice.path.GetBuffer(), notice.other.GetBuffer());
    });
    const time_t when = DamageTime();
    struct tm local = {};
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string store = m_folder + "/Registry.plist";
    const std::string keptAs = store + ".damaged-" + stamp;

    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Prefs%2FKept</key><integer>41";
    WriteBytes(store, damaged);
    XpSetPreferencesFolder(m_folder.c_str());
    SetAndClose("New", 7);
    EXPECT_EQ(ReadBytes(keptAs), damaged);
    EXPECT_EQ(StoredInt(m_folder, "New"), 7);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(store, keptAs));

    // Damaged again within the same second: the first one kept stays.
    WriteBytes(store, "not a property list");
    XpSetPreferencesFolder(m_folder.c_str());
    SetAndClose("Other", 8);
    EXPECT_EQ(ReadBytes(keptAs), damaged);
    EXPECT_EQ(ReadBytes(keptAs + "-2"), "not a property list");
    EXPECT_EQ(StoredInt(m_folder, "Other"), 8);
    EXPECT_EQ(told.size(), 2u);

    // Moved while nobody listens: told as soon as someone does.
    XpSetSettingsFileListener({});
    WriteBytes(store, "");
    XpSetPreferencesFolder(m_folder.c_str());
    SetAndClose("Third", 9);
    EXPECT_EQ(told.size(), 2u);
    XpSetSettingsFileListener([&](const XpSettingsFileNotice& notice) {
        told.emplace_back(notice.path.GetBuffer(), notice.other.GetBuffer());
    });
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].second, keptAs + "-3");
    XpSetSettingsFileListener({});
    XpDateTime::SetClock(oldClock);
}

// The notices the settings files give while a test runs.
class SettingsNotices {
public:
    SettingsNotices()
    {
        XpSetSettingsFileListener([this](const XpSettingsFileNotice& notice) { m_told.push_back(notice); });
    }
    ~SettingsNotices() { XpSetSettingsFileListener({}); }
    std::vector<XpSettingsFileNotice> Take() { return std::exchange(m_told, {}); }

private:
    std::vector<XpSettingsFileNotice> m_told;
};

bool IsFolder(const std::string& path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever stands where a settings file should be is settled once: what has
// bytes (or is a FIFO or a device link, which are renamed, never read) goes
// aside and may be written over; a folder, or a file that cannot be read,
// stays as it is and is told, with the reason.
TEST_F(XpRegistryTest, ASettingsFileOfAnyShapeIsMovedAsideOrToldOnce)
{
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    const std::string path = m_folder + "/Settings.xml";
    const std::string sound = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    enum Outcome { kSound, kMissing, kSetAside, kUnusable };
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> make;
        Outcome outcome;
        int32_t status;  // of the unusable
    } cases[] = {
        {"sound", [&] { WriteBytes(path, sound); }, kSound, 0},
        {"missing", [] {}, kMissing, 0},
        {"a dangling link", [&] { ASSERT_EQ(symlink((m_dir + "/gone").c_str(), path.c_str()), 0); }, kMissing, 0},
        {"cut short", [&] { WriteBytes(path, sound.substr(0, 40)); }, kSetAside, 0},
        {"garbled", [&] { WriteBytes(path, "\x89PNG\r\n\x1a\n not a property list"); }, kSetAside, 0},
        {"empty", [&] { WriteBytes(path, ""); }, kSetAside, 0},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, kSetAside, 0},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, kSetAside, 0},
        {"a sparse 3 GiB", [&] {
             WriteBytes(path, sound);
             ASSERT_EQ(truncate(path.c_str(), off_t{3} << 30), 0);
         }, kSetAside, 0},
        {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, kUnusable, 0x8101},
        {"unreadable", [&] {
             WriteBytes(path, sound);
             chmod(path.c_str(), 0);
         }, root ? kSound : kUnusable, 0x8108},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each file is told once while one listener listens.
        SettingsNotices notices;
        ASSERT_EQ(std::system(("rm -rf '" + m_folder + "' && mkdir -p '" + m_folder + "'").c_str()), 0);
        c.make();
        struct stat before = {};
        const bool existed = lstat(path.c_str(), &before) == 0;
        XpIniDict dict;
        const int32_t status = dict.Load(path.c_str());
        EXPECT_EQ(XpSettleSettingsFile(path.c_str(), status), c.outcome != kUnusable);
        const std::vector<XpSettingsFileNotice> told = notices.Take();
        struct stat after = {};
        const bool there = lstat(path.c_str(), &after) == 0;
        switch (c.outcome) {
        case kSound:
        case kMissing:
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(there, existed);
            break;
        case kSetAside: {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kSetAside);
            EXPECT_STREQ(told[0].path.GetBuffer(), path.c_str());
            EXPECT_FALSE(there);
            // The very thing that stood there, not a copy of what it reads as.
            struct stat kept = {};
            ASSERT_EQ(lstat(told[0].other.GetBuffer(), &kept), 0);
            EXPECT_EQ(kept.st_ino, before.st_ino);
            break;
        }
        case kUnusable:
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kUnusable);
            EXPECT_STREQ(told[0].path.GetBuffer(), path.c_str());
            EXPECT_EQ(told[0].status, c.status);
            ASSERT_TRUE(there);
            EXPECT_EQ(after.st_ino, before.st_ino);
            // Told once: settling it again says nothing new.
            EXPECT_FALSE(XpSettleSettingsFile(path.c_str(), dict.Load(path.c_str())));
            EXPECT_TRUE(notices.Take().empty());
            break;
        }
    }
    chmod(path.c_str(), 0600);
}

// The store's file is settled when it is first read, at start, not at the
// first write (which may come at quit or never): a damaged one goes aside at
// once, a folder in its place is told at once and once only, and this
// session's values are never written over the folder.
TEST_F(XpRegistryTest, AStoreFileThatCannotBeUsedIsToldAtItsFirstReading)
{
    const std::string store = m_folder + "/Registry.plist";
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    SettingsNotices notices;

    WriteBytes(store, "<?xml version=\"1.0\"?><plist><dict><key>Prefs%2FKept</key><integer>41");
    XpSetPreferencesFolder(m_folder.c_str());
    XpRegistry* r = XpRegistry::Open("Prefs", 0, XpRegistry::kAccessRead);
    EXPECT_EQ(r->GetInt("Kept", -1), -1);
    std::vector<XpSettingsFileNotice> told = notices.Take();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kSetAside);
    XpIniDict fresh;
    EXPECT_EQ(fresh.Load(store.c_str()), 0) << "a sound store took its place";
    XpRegistry::Close(r);

    ASSERT_EQ(std::system(("rm -f '" + store + "' && mkdir '" + store + "'").c_str()), 0);
    XpSetPreferencesFolder(m_folder.c_str());
    r = XpRegistry::Open("Prefs", 0, XpRegistry::kAccessRead);
    EXPECT_FALSE(r->Exists("Kept"));
    told = notices.Take();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kUnusable);
    EXPECT_STREQ(told[0].path.GetBuffer(), store.c_str());
    XpRegistry::Close(r);
    SetAndClose("New", 7);
    EXPECT_NE(XpSynchronizePreferences(), 0);
    EXPECT_TRUE(IsFolder(store));
    EXPECT_TRUE(notices.Take().empty());
}

// Holds a lock file the way another copy of the program does.
class OtherCopysLock {
public:
    explicit OtherCopysLock(const std::string& path)
        : m_fd(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_EQ(flock(m_fd, LOCK_EX), 0);
    }
    ~OtherCopysLock() { Release(); }
    void Release()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Another copy stopped or stuck while it held the store's lock: the write
// gives up after its wait, says which file was held, once, and keeps the
// values for a later write. Held out once, later writes do not wait again.
TEST_F(XpRegistryTest, AStoreLockHeldTooLongIsGivenUpToldAndTheValuesKept)
{
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    const std::string lockPath = m_folder + "/Registry.plist.lock";
    SettingsNotices notices;
    XpSetSettingsLockWait(0);
    {
        OtherCopysLock held(lockPath);
        XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
        EXPECT_EQ(r->SetInt("Kept", 5), 0);
        EXPECT_EQ(XpSynchronizePreferences(), kXpFileErrInUse);
        EXPECT_EQ(XpSynchronizePreferences(), kXpFileErrInUse);
        XpRegistry::Close(r);
        const std::vector<XpSettingsFileNotice> told = notices.Take();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kHeld);
        EXPECT_STREQ(told[0].path.GetBuffer(), (m_folder + "/Registry.plist").c_str());
        EXPECT_STREQ(told[0].other.GetBuffer(), lockPath.c_str());
    }
    EXPECT_EQ(XpSynchronizePreferences(), 0);
    XpSetSettingsLockWait(-1);
    EXPECT_EQ(StoredInt(m_folder, "Kept"), 5);
}

std::promise<void>* g_storeLockWaiting = nullptr;
void StoreLockWaitBegins() { g_storeLockWaiting->set_value(); }

// While one thread waits for the store's lock, the store serves every other
// use: the wait holds no mutex. The wait ends as soon as the lock is free.
TEST_F(XpRegistryTest, AWaitForTheStoreLockHoldsNoMutex)
{
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    std::promise<void> waiting;
    g_storeLockWaiting = &waiting;
    OtherCopysLock held(m_folder + "/Registry.plist.lock");
    XpSetSettingsLockWait(3600 * 1000, &StoreLockWaitBegins);
    XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
    ASSERT_EQ(r->SetInt("First", 1), 0);
    std::atomic<int32_t> synchronized{-1};
    std::thread writer([&] { synchronized = XpSynchronizePreferences(); });
    waiting.get_future().wait();
    EXPECT_EQ(r->SetInt("Second", 2), 0);
    EXPECT_EQ(r->GetInt("First", -1), 1);
    EXPECT_EQ(synchronized.load(), -1);
    held.Release();
    writer.join();
    XpSetSettingsLockWait(-1);
    EXPECT_EQ(synchronized.load(), 0);
    XpRegistry::Close(r);
    EXPECT_EQ(StoredInt(m_folder, "First"), 1);
    EXPECT_EQ(StoredInt(m_folder, "Second"), 2);
}

std::promise<void>* g_settingsLockWaiting = nullptr;
void SettingsLockWaitBegins()
{
    if (g_settingsLockWaiting) std::exchange(g_settingsLockWaiting, nullptr)->set_value();
}

// Before the window shows, the waits for settings lock files share one
// bound: a copy stuck holding several of them costs one wait in all, and
// each file given up on is told. Once lifted, a wait lasts until the
// holder lets go again.
TEST_F(XpRegistryTest, TheStartUpBoundMakesTheWaitsForSeveralLockFilesOne)
{
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    const std::string config = m_folder + "/config.xml";
    const std::string store = m_folder + "/Registry.plist";
    const std::string cache = m_folder + "/Cache";
    ASSERT_EQ(std::system(("mkdir -p '" + cache + "'").c_str()), 0);
    SettingsNotices notices;
    OtherCopysLock configHeld(config + ".lock");
    OtherCopysLock storeHeld(store + ".lock");
    auto cacheHeld = std::make_unique<OtherCopysLock>(cache + "/.lock");

    XpSetSettingsLockWait(200);
    XpBoundSettingsLockWaits();
    XpLockFile first;
    EXPECT_EQ(XpLockSettingsFile(&first, config.c_str(), (config + ".lock").c_str()), kXpFileErrInUse);
    // The bound has passed: a later file is given up on at once, however
    // long the usual wait is now.
    XpSetSettingsLockWait(3600 * 1000);
    XpLockFile second;
    std::future<int32_t> given = std::async(std::launch::async, [&] {
        return XpLockSettingsFile(&second, store.c_str(), (store + ".lock").c_str());
    });
    const std::future_status ended = given.wait_for(std::chrono::seconds(30));
    if (ended != std::future_status::ready) storeHeld.Release();  // ends a wait the bound did not
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(given.get(), kXpFileErrInUse);
    const std::vector<XpSettingsFileNotice> told = notices.Take();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kHeld);
    EXPECT_STREQ(told[0].path.GetBuffer(), config.c_str());
    EXPECT_EQ(told[1].kind, XpSettingsFileNotice::kHeld);
    EXPECT_STREQ(told[1].path.GetBuffer(), store.c_str());

    // Lifted: the wait for a file not given up on before lasts until its holder lets go.
    XpLiftSettingsLockWaitBound();
    std::promise<void> waiting;
    g_settingsLockWaiting = &waiting;
    XpSetSettingsLockWait(3600 * 1000, &SettingsLockWaitBegins);
    XpLockFile third;
    std::future<int32_t> had = std::async(std::launch::async, [&] {
        return XpLockSettingsFile(&third, cache.c_str(), (cache + "/.lock").c_str());
    });
    const bool began = waiting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    cacheHeld.reset();
    EXPECT_TRUE(began);
    ASSERT_EQ(had.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(had.get(), kXpFileOK);
    g_settingsLockWaiting = nullptr;
    XpSetSettingsLockWait(-1);
    EXPECT_TRUE(notices.Take().empty());
}

// The window's thread waits no longer than its cap, and a lock held only
// that long is no copy held out: nothing is told, the values stay for the
// next write, and another thread's wait is left as it is.
TEST_F(XpRegistryTest, ACappedWaitGivesUpUntoldAndTheNextWriteStoresTheValues)
{
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    SettingsNotices notices;
    auto held = std::make_unique<OtherCopysLock>(m_folder + "/Registry.plist.lock");
    XpSetSettingsLockWait(3600 * 1000);
    XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->SetInt("Kept", 5), 0);
    std::future<int32_t> capped = std::async(std::launch::async, [] {
        XpCapSettingsLockWaitsOnThisThread(20);
        return XpSynchronizePreferences();
    });
    const std::future_status ended = capped.wait_for(std::chrono::seconds(30));
    if (ended != std::future_status::ready) held.reset();  // ends a wait the cap did not
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(capped.get(), kXpFileErrInUse);
    EXPECT_TRUE(notices.Take().empty()) << "a copy that holds it a moment is no copy held out";

    // Another thread's wait is not capped: it lasts until the holder lets go.
    XpCapSettingsLockWaitsOnThisThread(20);
    std::promise<void> waiting;
    g_settingsLockWaiting = &waiting;
    XpSetSettingsLockWait(3600 * 1000, &SettingsLockWaitBegins);
    std::future<int32_t> elsewhere = std::async(std::launch::async, [] { return XpSynchronizePreferences(); });
    const bool began = waiting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.reset();
    EXPECT_TRUE(began);
    ASSERT_EQ(elsewhere.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(elsewhere.get(), 0);
    g_settingsLockWaiting = nullptr;
    XpCapSettingsLockWaitsOnThisThread(-1);
    XpSetSettingsLockWait(-1);
    XpRegistry::Close(r);
    EXPECT_EQ(StoredInt(m_folder, "Kept"), 5);
    EXPECT_TRUE(notices.Take().empty());
}

// The XML parser's allocator, failing while armed: memory runs out while the
// store's file is read.
std::atomic<bool> g_parserOutOfMemory{false};
void* ParserAllocate(size_t size) { return g_parserOutOfMemory ? nullptr : std::malloc(size); }
void ParserDeallocate(void* block) { std::free(block); }

// The number of values the store's file holds.
long StoredCount(const std::string& folder)
{
    XpIniDict stored;
    return stored.Load((folder + "/Registry.plist").c_str()) == 0 ? stored.Count() : -1;
}

TEST_F(XpRegistryTest, MemoryRunningOutWhileReadingIsNeverTakenForADamagedFile)
{
    // A large store, as written by this program.
    ASSERT_EQ(std::system(("mkdir -p '" + m_folder + "'").c_str()), 0);
    {
        XpIniDict many;
        for (int n = 0; n <= 40000; ++n)
            ASSERT_EQ(many.AddEntry(("Prefs%2FKey" + std::to_string(n)).c_str(), kXpIniTypeInt, n), 0);
        ASSERT_EQ(many.Save((m_folder + "/Registry.plist").c_str()), 0);
    }
    XpSetPreferencesFolder(m_folder.c_str());
    const pugi::allocation_function allocate = pugi::get_memory_allocation_function();
    const pugi::deallocation_function deallocate = pugi::get_memory_deallocation_function();
    pugi::set_memory_management_functions(&ParserAllocate, &ParserDeallocate);

    g_parserOutOfMemory = true;
    XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetInt("Key40000", -1), -1);  // cannot be read now
    EXPECT_EQ(r->SetInt("New", 7), 0);
    EXPECT_EQ(XpSynchronizePreferences(), 0x8401);
    XpRegistry::Close(r);  // its flush fails the same way
    g_parserOutOfMemory = false;
    EXPECT_EQ(StoredCount(m_folder), 40001);

    // With memory back, the store reads its file and adds the value kept meanwhile.
    XpSetPreferencesFolder(m_folder.c_str());
    r = XpRegistry::Open("Prefs", 0, 3);
    EXPECT_EQ(r->SetInt("New", 7), 0);
    EXPECT_EQ(r->GetInt("Key40000", -1), 40000);
    XpRegistry::Close(r);
    pugi::set_memory_management_functions(allocate, deallocate);
    EXPECT_EQ(StoredCount(m_folder), 40002);
    EXPECT_EQ(StoredInt(m_folder, "New"), 7);
}

// Two running instances, each setting its own key after both have read the
// store: neither loses the other's key. They take turns through pipes.
TEST_F(XpRegistryTest, TwoProcessesKeepEachOthersKeys)
{
    SetAndClose("Shared", 1);
    XpSetPreferencesFolder(m_folder.c_str());
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toChild[1]);
        close(toParent[0]);
        int failures = 0;
        XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
        if (r->GetInt("Shared", -1) != 1)
            failures |= 1;
        char c = 'L';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1)  // wait for the parent's write
            failures |= 2;
        if (r->SetInt("FromChild", 2) != 0)
            failures |= 4;
        if (r->GetInt("FromParent", -1) != -1)  // not read again before the write
            failures |= 8;
        XpRegistry::Close(r);
        _exit(failures);
    }
    close(toChild[0]);
    close(toParent[1]);
    XpRegistry* r = XpRegistry::Open("Prefs", 0, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetInt("Shared", -1), 1);
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);  // the child has read the store
    EXPECT_EQ(r->SetInt("FromParent", 3), 0);
    XpRegistry::Close(r);
    c = 'G';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(toChild[1]);
    close(toParent[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(StoredInt(m_folder, "Shared"), 1);
    EXPECT_EQ(StoredInt(m_folder, "FromParent"), 3);
    EXPECT_EQ(StoredInt(m_folder, "FromChild"), 2);
}

}  // namespace
