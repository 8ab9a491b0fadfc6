#include "platform/files/XpFileOperation.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/XpReplacementFile.h"
#include "tests/support/KillSomewhereIn.h"

namespace {

using Str = XpStringT<char>;
using Paths = std::vector<Str>;

struct CountingObserver : IXpFileOpProgressObserver {
    int notifications = 0;
    int32_t Notify(int32_t, int32_t) override
    {
        ++notifications;
        return 0;
    }
};

// Moves take the copy path of a move across file systems while it lives.
struct ForcedCopy {
    explicit ForcedCopy(XpFileUtilTesting::CopyStep step = nullptr)
    {
        XpFileUtilTesting::SetForceCopyOnMove(true);
        XpFileUtilTesting::SetCopyStep(step);
    }
    ~ForcedCopy()
    {
        XpFileUtilTesting::SetForceCopyOnMove(false);
        XpFileUtilTesting::SetCopyStep(nullptr);
    }
};

// Writes as many bytes as the source holds, but not the source's bytes.
bool corruptingStep(int source, int destination)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(source, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        buffer[0] ^= 1;
        if (write(destination, buffer, static_cast<size_t>(n)) != n)
            return false;
    }
}

// Copies the source while noting whether anything stands under the copy's
// final name meanwhile, then fails or succeeds as told.
std::string g_watchedName;
bool g_nameSeenDuringCopy = false;
bool g_failAfterCopy = false;
bool watchingStep(int source, int destination)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(source, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (write(destination, buffer, static_cast<size_t>(n)) != n)
            return false;
        struct stat st;
        if (lstat(g_watchedName.c_str(), &st) == 0)
            g_nameSeenDuringCopy = true;
    }
    return !g_failAfterCopy;
}

// What a copy finds in its source's place just after it examined the source.
enum class Swap { Fifo, OtherFile, Link };
Swap g_swap = Swap::Fifo;
std::string g_swapOther;  // the other file put in the source's place, or linked to
int g_fifoEnds = -1;

void swapSource(const char* source)
{
    unlink(source);
    switch (g_swap) {
    case Swap::Fifo:
        if (mkfifo(source, 0600) != 0)
            return;
        // Both ends held, with bytes in it: a copy that opened it all the same
        // reads them instead of waiting for ever (see releasingStep).
        g_fifoEnds = open(source, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        (void)!write(g_fifoEnds, "fifo", 4);
        break;
    case Swap::OtherFile:
        (void)rename(g_swapOther.c_str(), source);
        break;
    case Swap::Link:
        (void)!symlink(g_swapOther.c_str(), source);
        break;
    }
}

void releaseFifo()
{
    if (g_fifoEnds >= 0)
        close(g_fifoEnds);
    g_fifoEnds = -1;
}

// Copies the rest of the source; a FIFO opened as the source ends after the
// bytes that are in it.
bool releasingStep(int source, int destination)
{
    releaseFifo();
    return XpFileUtilTesting::CopyBytes(source, destination);
}

// Copies the source, then puts a file of someone else's under the copy's
// final name.
std::string g_takenName;
bool takingStep(int source, int destination)
{
    if (!releasingStep(source, destination))
        return false;
    const int fd = open(g_takenName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = write(fd, "theirs", 6) == 6;
    return close(fd) == 0 && written;
}

// Each flush a copy asks for, and whether source and destination were there then.
struct SyncSeen {
    bool folder;
    bool sourceThere;
    bool destinationThere;
    bool operator==(const SyncSeen&) const = default;
};
std::vector<SyncSeen> g_syncs;
std::string g_syncSource;
std::string g_syncDestination;
int g_failingSync = -1;  // 0: the file's flush fails, 1: the folder's; -1 none
int recordingSync(int fd, bool folder)
{
    struct stat st;
    g_syncs.push_back({folder, lstat(g_syncSource.c_str(), &st) == 0, lstat(g_syncDestination.c_str(), &st) == 0});
    if (g_failingSync == static_cast<int>(folder))
        return EIO;
    return fsync(fd) == 0 ? 0 : errno;
}

// Writes part of the source and kills the process, as a user or a crash
// would in the middle of a large copy.
bool dyingStep(int source, int destination)
{
    char buffer[4096];
    const ssize_t n = read(source, buffer, sizeof buffer);
    if (n > 0 && write(destination, buffer, static_cast<size_t>(n)) == n)
        kill(getpid(), SIGKILL);
    return false;
}

// Copies the source; meanwhile, with its own temporary file half written, the
// folder is looked through for leftovers as a visit does, and what it then
// holds is noted.
std::string g_visitedFolder;
std::vector<std::string> g_heldDuringVisit;
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
bool visitingStep(int source, int destination)
{
    const bool copied = releasingStep(source, destination);
    XpRemoveStaleTemporaryFiles(g_visitedFolder);
    g_heldDuringVisit = namesIn(g_visitedFolder);
    return copied;
}

// What happens to a moved file's source once its bytes are copied, as another program would do it.
enum class Change { None, SavedOver, RewrittenInPlace, ArrivedInFolder };
Change g_change = Change::None;
std::string g_changed;  // the file changed or added
bool changingStep(int source, int destination)
{
    const bool copied = releasingStep(source, destination);
    switch (g_change) {
    case Change::None:
        break;
    case Change::SavedOver: {
        // Written beside, then renamed over the name, as editors save.
        const std::string beside = g_changed.substr(0, g_changed.rfind('/') + 1) + "saving";
        std::ofstream(beside, std::ios::binary) << "new version";
        EXPECT_EQ(rename(beside.c_str(), g_changed.c_str()), 0);
        break;
    }
    case Change::RewrittenInPlace: {
        const int fd = open(g_changed.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, "N", 1, 0), 1);
        close(fd);
        break;
    }
    case Change::ArrivedInFolder:
        std::ofstream(g_changed, std::ios::binary) << "new arrival";
        break;
    }
    g_change = Change::None;  // once per move
    return copied;
}

class XpFileOperationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* v = getenv("XDG_DATA_HOME");
        hadDataHome = v != nullptr;
        savedDataHome = v ? v : "";
        char pattern[] = "/tmp/xpfileopXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        XpDeleteDirectory(root.c_str(), true, nullptr);
        if (hadDataHome)
            setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    std::string path(const std::string& name) const { return root + "/" + name; }
    Str str(const std::string& name) const { return Str(path(name).c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const
    {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0;
    }

    std::string root;
    std::string savedDataHome;
    bool hadDataHome = false;
};

TEST_F(XpFileOperationTest, OneByOneStopsAtTheFirstClash)
{
    write("src/a.jpg", "A");
    write("src/b.jpg", "B");
    write("src/c.jpg", "C");
    write("dst/b.jpg", "old");
    CountingObserver observer;
    const Paths list{str("src/a.jpg"), str("src/b.jpg"), str("src/c.jpg")};
    for (bool useFinder : {false, true}) {
        SCOPED_TRACE(useFinder);
        EXPECT_EQ(XpFileOperation::CopyFiles(list, str("dst"), useFinder, &observer), kXpFileErrCopyMoveFailed);
        EXPECT_EQ(read("dst/a.jpg"), "A");
        EXPECT_EQ(read("dst/b.jpg"), "old");
        EXPECT_FALSE(exists("dst/c.jpg"));
        EXPECT_EQ(read("src/b.jpg"), "B");
        ASSERT_EQ(unlink(path("dst/a.jpg").c_str()), 0);
    }

    // A move stops at b.jpg too: a.jpg is moved, b.jpg and c.jpg stay.
    EXPECT_EQ(XpFileOperation::MoveFiles(list, str("dst"), false, &observer), kXpFileErrCopyMoveFailed);
    EXPECT_FALSE(exists("src/a.jpg"));
    EXPECT_EQ(read("dst/a.jpg"), "A");
    EXPECT_EQ(read("src/b.jpg"), "B");
    EXPECT_EQ(read("dst/b.jpg"), "old");
    EXPECT_EQ(read("src/c.jpg"), "C");
    EXPECT_EQ(XpFileOperation::MoveFiles(Paths{str("src/c.jpg"), str("src/b.jpg")}, str("dst"), true, &observer),
              kXpFileErrFinderMoveFailed);
    EXPECT_EQ(read("dst/c.jpg"), "C");
    EXPECT_EQ(read("src/b.jpg"), "B");

    EXPECT_EQ(observer.notifications, 0);
    EXPECT_EQ(XpFileOperation::CopyFiles(Paths{}, str("dst"), false, nullptr), 0);
    EXPECT_EQ(XpFileOperation::MoveFiles(std::list<Str>{}, str("dst"), true, nullptr), 0);
}

TEST_F(XpFileOperationTest, FinderVariantChecksEverythingBeforeStarting)
{
    write("src/a.jpg", "A");
    write("dst/file", "F");
    const Paths list{str("src/a.jpg")};
    EXPECT_EQ(XpFileOperation::CopyFiles(list, str("dst/file"), true, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(XpFileOperation::MoveFiles(list, str("dst/file"), true, nullptr), kXpFileErrFinderMoveFailed);
    EXPECT_EQ(XpFileOperation::MoveFiles(list, str("none"), true, nullptr), kXpFileErrFinderMoveFailed);
    // A source that does not exist fails the whole request.
    const Paths withMissing{str("src/a.jpg"), str("src/none.jpg")};
    EXPECT_EQ(XpFileOperation::CopyFiles(withMissing, str("dst"), true, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(XpFileOperation::MoveFiles(withMissing, str("dst"), true, nullptr), kXpFileErrFinderMoveFailed);
    EXPECT_EQ(read("src/a.jpg"), "A");
    EXPECT_FALSE(exists("dst/a.jpg"));
    EXPECT_EQ(read("dst/file"), "F");

    EXPECT_EQ(XpFileOperation::MoveFiles(list, str("dst"), true, nullptr), 0);
    EXPECT_FALSE(exists("src/a.jpg"));
    EXPECT_EQ(read("dst/a.jpg"), "A");
}

TEST_F(XpFileOperationTest, MovingOntoItselfLosesNothing)
{
    write("src/a.jpg", "precious");
    for (bool useFinder : {false, true}) {
        SCOPED_TRACE(useFinder);
        EXPECT_EQ(XpFileOperation::MoveFiles(Paths{str("src/a.jpg")}, str("src"), useFinder, nullptr), 0);
        EXPECT_EQ(XpFileOperation::MoveFiles(Paths{str("src/a.jpg")}, str("src/"), useFinder, nullptr), 0);
        EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("src/a.jpg"), useFinder, nullptr), 0);
        EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("src/../src/a.jpg"), useFinder, nullptr), 0);
        // A copy onto itself would empty the file: refused.
        EXPECT_NE(XpCopyFile(str("src/a.jpg"), str("src/a.jpg"), useFinder, nullptr), 0);
        EXPECT_NE(XpFileOperation::CopyFiles(Paths{str("src/a.jpg")}, str("src"), useFinder, nullptr), 0);
        EXPECT_EQ(read("src/a.jpg"), "precious");
    }
    // Even under a forced copy path nothing is copied onto itself.
    {
        ForcedCopy forced;
        EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("src/a.jpg"), false, nullptr), 0);
    }
    EXPECT_EQ(read("src/a.jpg"), "precious");

    // Two hard links are two entries: moving one onto the other is refused,
    // not reported as done while both stay.
    ASSERT_EQ(link(path("src/a.jpg").c_str(), path("src/b.jpg").c_str()), 0);
    EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("src/b.jpg"), false, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(read("src/a.jpg"), "precious");
    EXPECT_EQ(read("src/b.jpg"), "precious");
}

TEST_F(XpFileOperationTest, MoveAcrossFileSystemsChecksTheCopy)
{
    std::string content(150000, 'x');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    write("src/big.kpx", content);
    ASSERT_EQ(mkdir(path("src/folder").c_str(), 0755), 0);
    write("src/folder/inner", "inner");

    {
        // Same size, other bytes: the source stays, the bad copy goes.
        ForcedCopy forced(corruptingStep);
        EXPECT_EQ(XpMoveFile(str("src/big.kpx"), str("dst/big.kpx"), false, nullptr), kXpFileErrCopyMoveFailed);
        EXPECT_EQ(XpFileOperation::MoveFiles(Paths{str("src/big.kpx")}, str("dst"), true, nullptr),
                  kXpFileErrFinderMoveFailed);
        EXPECT_EQ(XpMoveFile(str("src/folder"), str("dst/folder"), false, nullptr), kXpFileErrCopyMoveFailed);
        EXPECT_EQ(read("src/big.kpx"), content);
        EXPECT_EQ(read("src/folder/inner"), "inner");
        EXPECT_FALSE(exists("dst/big.kpx"));
        EXPECT_FALSE(exists("dst/folder"));
        // A plain copy keeps its result: it removes nothing.
        EXPECT_EQ(XpCopyFile(str("src/big.kpx"), str("dst/copied"), false, nullptr), 0);
        ASSERT_EQ(unlink(path("dst/copied").c_str()), 0);
    }
    {
        // The destination's file system gives out half way.
        ForcedCopy forced;
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t status = XpMoveFile(str("src/big.kpx"), str("dst/big.kpx"), false, nullptr);
        const int32_t finderStatus = XpMoveFile(str("src/big.kpx"), str("dst/big.kpx"), true, nullptr);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(status, kXpFileErrCopyMoveFailed);
        EXPECT_EQ(finderStatus, kXpFileErrFinderMoveFailed);
        EXPECT_EQ(read("src/big.kpx"), content);
        EXPECT_FALSE(exists("dst/big.kpx"));
    }
    {
        ForcedCopy forced;
        EXPECT_EQ(XpMoveFile(str("src/big.kpx"), str("dst/big.kpx"), false, nullptr), 0);
        EXPECT_EQ(XpMoveFile(str("src/folder"), str("dst/folder"), true, nullptr), 0);
    }
    EXPECT_FALSE(exists("src/big.kpx"));
    EXPECT_FALSE(exists("src/folder"));
    EXPECT_EQ(read("dst/big.kpx"), content);
    EXPECT_EQ(read("dst/folder/inner"), "inner");

    // A real second file system, where the machine has one.
    struct stat tmpStat;
    struct stat shmStat;
    if (stat(root.c_str(), &tmpStat) != 0 || stat("/dev/shm", &shmStat) != 0 || tmpStat.st_dev == shmStat.st_dev)
        return;
    char pattern[] = "/dev/shm/xpfileopXXXXXX";
    if (!mkdtemp(pattern))
        return;
    const std::string other = std::string(pattern) + "/big.kpx";
    EXPECT_EQ(XpMoveFile(str("dst/big.kpx"), Str(other.c_str()), false, nullptr), 0);
    EXPECT_FALSE(exists("dst/big.kpx"));
    EXPECT_EQ(XpMoveFile(Str(other.c_str()), str("src/big.kpx"), false, nullptr), 0);
    EXPECT_EQ(read("src/big.kpx"), content);
    XpDeleteDirectory(pattern, true, nullptr);
}

TEST_F(XpFileOperationTest, ACopyTakesItsNameOnlyOnceItIsWhole)
{
    // A copy cut short (a killed program, a full card) must never leave a
    // partial picture under the picture's name, nor a temporary file behind.
    std::string content(200000, 'y');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('A' + i % 19);
    write("src/a.jpg", content);
    write("dst/kept.jpg", "already here");
    g_watchedName = path("dst/a.jpg");
    const auto folderHolds = [&](const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path(folder).c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failing copy" : "whole copy");
        ForcedCopy forced(watchingStep);
        g_failAfterCopy = fail;
        g_nameSeenDuringCopy = false;
        const int32_t status = XpMoveFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr);
        EXPECT_FALSE(g_nameSeenDuringCopy);
        if (fail) {
            EXPECT_EQ(status, kXpFileErrCopyMoveFailed);
            EXPECT_EQ(read("src/a.jpg"), content);
            EXPECT_EQ(folderHolds("dst"), (std::vector<std::string>{"kept.jpg"}));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(exists("src/a.jpg"));
            EXPECT_EQ(read("dst/a.jpg"), content);
            EXPECT_EQ(folderHolds("dst"), (std::vector<std::string>{"a.jpg", "kept.jpg"}));
        }
    }
    // A copy never replaces a file that is there.
    write("src/kept.jpg", content);
    {
        ForcedCopy forced;
        EXPECT_NE(XpMoveFile(str("src/kept.jpg"), str("dst/kept.jpg"), false, nullptr), 0);
    }
    EXPECT_EQ(read("dst/kept.jpg"), "already here");
    EXPECT_EQ(read("src/kept.jpg"), content);
    EXPECT_EQ(folderHolds("dst"), (std::vector<std::string>{"a.jpg", "kept.jpg"}));
}

TEST_F(XpFileOperationTest, ASourceSwappedBeforeItIsOpenedIsNeitherWaitedForNorCopied)
{
    // Whatever stands in the source's place once the copy opens it must be the
    // very file it examined: a FIFO would hold the move's thread for good.
    g_swapOther = path("src/other");
    for (const Swap swap : {Swap::Fifo, Swap::OtherFile, Swap::Link}) {
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(swap)) + (move ? " move" : " copy"));
            unlink(path("src/a.jpg").c_str());
            write("src/a.jpg", "picture");
            write("src/other", "other");
            g_swap = swap;
            XpFileUtilTesting::SetBeforeSourceOpen(&swapSource);
            int32_t status;
            {
                ForcedCopy forced(releasingStep);
                status = move ? XpMoveFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr)
                              : XpCopyFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr);
            }
            XpFileUtilTesting::SetBeforeSourceOpen(nullptr);
            releaseFifo();
            EXPECT_EQ(status, kXpFileErrCopyMoveFailed);
            EXPECT_EQ(namesIn(path("dst")), std::vector<std::string>{}) << "nothing copied, no temporary file";
            struct stat st;
            ASSERT_EQ(lstat(path("src/a.jpg").c_str(), &st), 0) << "what was found stays";
            switch (swap) {
            case Swap::Fifo:
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                break;
            case Swap::OtherFile:
                EXPECT_EQ(read("src/a.jpg"), "other");
                break;
            case Swap::Link:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(read("src/other"), "other");
                break;
            }
        }
    }
}

TEST_F(XpFileOperationTest, ANameTakenWhileTheCopyRunsIsNeverReplaced)
{
    // Also on a volume without hard links, where the name is claimed before
    // the copy takes it.
    g_takenName = path("dst/a.jpg");
    for (const bool noLinks : {false, true}) {
        SCOPED_TRACE(noLinks ? "without links" : "with links");
        unlink(path("dst/a.jpg").c_str());
        unlink(path("dst/b.jpg").c_str());
        write("src/a.jpg", "picture a");
        write("src/b.jpg", "picture b");
        XpFileUtilTesting::SetVolumeWithoutLinks(noLinks);
        int32_t taken;
        int32_t free;
        {
            ForcedCopy forced(takingStep);
            taken = XpMoveFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr);
        }
        {
            ForcedCopy forced;
            free = XpMoveFile(str("src/b.jpg"), str("dst/b.jpg"), false, nullptr);
        }
        XpFileUtilTesting::SetVolumeWithoutLinks(false);
        EXPECT_EQ(taken, kXpFileErrCopyMoveFailed);
        EXPECT_EQ(read("dst/a.jpg"), "theirs");
        EXPECT_EQ(read("src/a.jpg"), "picture a");
        EXPECT_EQ(free, 0);
        EXPECT_EQ(read("dst/b.jpg"), "picture b");
        EXPECT_FALSE(exists("src/b.jpg"));
        EXPECT_EQ(namesIn(path("dst")), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
}

TEST_F(XpFileOperationTest, TheCopyAndItsNameAreOnDiskBeforeTheSourceGoes)
{
    g_syncSource = path("src/a.jpg");
    g_syncDestination = path("dst/a.jpg");
    XpFileUtilTesting::SetSyncStep(&recordingSync);
    // A flush that fails fails the move of that file: the source stays, and
    // neither the copy nor its temporary file remains.
    for (const int failing : {0, 1}) {
        SCOPED_TRACE(failing == 0 ? "file" : "folder");
        write("src/a.jpg", "picture");
        g_failingSync = failing;
        ForcedCopy forced;
        EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr), kXpFileErrCopyMoveFailed);
        EXPECT_EQ(read("src/a.jpg"), "picture");
        EXPECT_EQ(namesIn(path("dst")), std::vector<std::string>{});
    }
    g_failingSync = -1;
    g_syncs.clear();
    {
        ForcedCopy forced;
        EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr), 0);
    }
    XpFileUtilTesting::SetSyncStep(nullptr);
    // The copy before it takes its name, then the folder that holds the name,
    // both while the source is still there.
    EXPECT_EQ(g_syncs, (std::vector<SyncSeen>{{false, true, false}, {true, true, true}}));
    EXPECT_FALSE(exists("src/a.jpg"));
    EXPECT_EQ(read("dst/a.jpg"), "picture");
}

TEST_F(XpFileOperationTest, AKilledCopysTemporaryFileGoesWhenTheFolderIsNextVisited)
{
    std::string content(100000, 'k');
    write("src/a.jpg", content);
    write("src/b.jpg", "picture b");
    // A file of the same form that this program did not make.
    write("dst/.tavrin-copy-Theirs", "theirs");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        XpFileUtilTesting::SetCopyStep(&dyingStep);
        (void)XpCopyFile(str("src/a.jpg"), str("dst/a.jpg"), false, nullptr);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto others = [](std::vector<std::string> names) {
        names.erase(std::remove(names.begin(), names.end(), ".tavrin-copy-Theirs"), names.end());
        return names;
    };
    const std::vector<std::string> left = others(namesIn(path("dst")));
    ASSERT_EQ(left.size(), 1u);
    const std::string killed = left[0];
    ASSERT_EQ(killed.rfind(".tavrin-copy-", 0), 0u) << killed;
    if (setxattr(path("src/b.jpg").c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    char mark = 0;
    EXPECT_EQ(getxattr(path("dst/" + killed).c_str(), "user.tavrin.temporary", &mark, 1), 1) << "marked as ours";

    // A copy running into that folder while it is visited keeps its own
    // temporary file; the killed copy's goes, and the one not ours stays.
    g_visitedFolder = path("dst");
    g_heldDuringVisit.clear();
    XpFileUtilTesting::SetCopyStep(&visitingStep);
    const int32_t copied = XpCopyFile(str("src/b.jpg"), str("dst/b.jpg"), false, nullptr);
    XpFileUtilTesting::SetCopyStep(nullptr);
    EXPECT_EQ(copied, 0);
    const std::vector<std::string> live = others(g_heldDuringVisit);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_NE(live[0], killed);
    EXPECT_EQ(live[0].rfind(".tavrin-copy-", 0), 0u) << live[0];
    EXPECT_EQ(namesIn(path("dst")), (std::vector<std::string>{".tavrin-copy-Theirs", "b.jpg"}));
    EXPECT_EQ(read("dst/b.jpg"), "picture b");
    // The copy carries no mark of its time as a temporary file.
    EXPECT_LT(getxattr(path("dst/b.jpg").c_str(), "user.tavrin.temporary", &mark, 1), 0);
}

// A move across file systems removes its source only while it is still the file that was copied
// and checked: a version another program saved over it meanwhile, or a file that arrived in a
// moved folder, stays where it is, and the move says why it failed.
TEST_F(XpFileOperationTest, AMoveRemovesOnlyTheSourceItCopied)
{
    const auto ours = [](const std::vector<std::string>& names) {
        std::vector<std::string> left;
        for (const std::string& name : names)
            if (name.rfind(".tavrin", 0) == 0 || name.find(".tavrin-moving") != std::string::npos)
                left.push_back(name);
        return left;
    };
    // A name with no room for its name aside is compared where it stands.
    const std::string longName = std::string(245, 'n') + ".jpg";
    const struct {
        Change change;
        int32_t status;
        std::string file;  // in src; a folder "album" moves instead when the change is an arrival
    } cases[] = {
        {Change::None, 0, "a.jpg"},
        {Change::SavedOver, kXpFileErrChanged, "a.jpg"},
        // Caught by the copy's own read-back, before anything is removed.
        {Change::RewrittenInPlace, kXpFileErrCopyMoveFailed, "a.jpg"},
        {Change::ArrivedInFolder, kXpFileErrChanged, "album/new.jpg"},
        {Change::None, 0, longName},
        {Change::SavedOver, kXpFileErrChanged, longName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.change)) + " " + c.file.substr(0, 8));
        XpDeleteDirectory(str("src"), true, nullptr);
        XpDeleteDirectory(str("dst"), true, nullptr);
        ASSERT_EQ(XpCreateDirectories(str("src/album")), 0);
        ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
        const bool folder = c.change == Change::ArrivedInFolder;
        const std::string item = folder ? "album" : c.file;
        write("src/" + (folder ? "a.jpg" : c.file), "old version");
        write("src/album/b.jpg", "album picture");
        g_change = c.change;
        g_changed = path("src/" + c.file);
        int32_t status;
        {
            ForcedCopy forced(changingStep);
            status = XpFileManagerMove(str("src/" + item), str("dst/" + item));
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ours(namesIn(path("src"))), std::vector<std::string>{});
        EXPECT_EQ(ours(namesIn(path("dst"))), std::vector<std::string>{});
        if (c.change == Change::None) {
            EXPECT_FALSE(exists("src/" + c.file));
            EXPECT_EQ(read("dst/" + c.file), "old version");
        } else if (!folder) {
            // The source as the other program left it; the copy of the old one taken back.
            EXPECT_EQ(read("src/" + c.file), c.change == Change::SavedOver ? "new version" : "Nld version");
            EXPECT_FALSE(exists("dst/" + c.file));
        } else {
            // The arrival stays; the folder's own picture is whole in one place.
            EXPECT_EQ(read("src/album/new.jpg"), "new arrival");
            EXPECT_FALSE(exists("dst/album/new.jpg"));
            EXPECT_NE(exists("src/album/b.jpg"), exists("dst/album/b.jpg"));
            EXPECT_EQ(read(exists("src/album/b.jpg") ? "src/album/b.jpg" : "dst/album/b.jpg"), "album picture");
        }
    }
}

// A moved file's source left under its name aside (its program ended between the check and the
// removal) gets its name back when its folder is next looked through, unless that name is taken.
TEST_F(XpFileOperationTest, ASourceLeftAsideGetsItsNameBack)
{
    write("src/.a.jpg.tavrin-moving", "picture a");
    write("src/.b.jpg.tavrin-moving", "picture b");
    write("src/b.jpg", "another b");
    ASSERT_EQ(mkdir(path("src/.c.tavrin-moving").c_str(), 0755), 0);
    XpRemoveStaleTemporaryFiles(path("src"));
    EXPECT_EQ(read("src/a.jpg"), "picture a");
    EXPECT_EQ(read("src/.b.jpg.tavrin-moving"), "picture b");
    EXPECT_EQ(read("src/b.jpg"), "another b");
    EXPECT_EQ(namesIn(path("src")),
              (std::vector<std::string>{".b.jpg.tavrin-moving", ".c.tavrin-moving", "a.jpg", "b.jpg"}));
}

// What a look through the folder found of a moved file's name aside while the move held it.
std::string g_sweptFolder;
std::string g_asideSeen;
bool g_asideStayed = false;

// Another file replaced in the moved file's folder (a label write) while the move holds the
// source aside, on another thread: the look through the folder that comes with it.
void replaceAnotherFileMeanwhile(const char* aside)
{
    g_asideSeen = aside;
    std::thread([] {
        XpReplacementFile labels;
        ASSERT_EQ(labels.Create(g_sweptFolder + "/labels.xml"), kXpFileOK);
        ASSERT_EQ(labels.Write("labels", 6), kXpFileOK);
        ASSERT_EQ(labels.Commit(), kXpFileOK);
    }).join();
    struct stat st;
    g_asideStayed = lstat(aside, &st) == 0;
}

// A move holds its source under the name aside, so that a file replaced in the same folder
// meanwhile (whose look through the folder gives such names back) leaves it be and the move
// goes through.
TEST_F(XpFileOperationTest, AMovesSourceAsideIsPassedOverByALookThroughItsFolder)
{
    write("src/a.jpg", "picture a");
    g_sweptFolder = path("src");
    g_asideSeen.clear();
    g_asideStayed = false;
    XpFileUtilTesting::SetAsideStep(&replaceAnotherFileMeanwhile);
    int32_t status;
    {
        ForcedCopy forced;
        status = XpFileManagerMove(str("src/a.jpg"), str("dst/a.jpg"));
    }
    XpFileUtilTesting::SetAsideStep(nullptr);
    EXPECT_EQ(g_asideSeen, path("src/.a.jpg.tavrin-moving"));
    EXPECT_TRUE(g_asideStayed);
    EXPECT_EQ(status, kXpFileOK);
    EXPECT_EQ(read("dst/a.jpg"), "picture a");
    EXPECT_EQ(namesIn(path("src")), std::vector<std::string>{"labels.xml"});
}

// The source aside of a move in another program is held by that program: a look through the
// folder passes it over until the program is killed, and then gives it its name back.
TEST_F(XpFileOperationTest, AKilledMovesSourceAsideGetsItsNameBackOnlyOnceNoOneHoldsIt)
{
    write("src/a.jpg", "picture a");
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        static int tell = channel[1];
        XpFileUtilTesting::SetAsideStep(+[](const char*) {
            (void)!::write(tell, "A", 1);
            for (;;) pause();
        });
        ForcedCopy forced;
        (void)XpFileManagerMove(str("src/a.jpg"), str("dst/a.jpg"));
        _exit(1);
    }
    close(channel[1]);
    char aside = 0;
    const bool reached = ::read(channel[0], &aside, 1) == 1;
    close(channel[0]);
    if (reached) {
        XpRemoveStaleTemporaryFiles(path("src"));
        EXPECT_EQ(namesIn(path("src")), std::vector<std::string>{".a.jpg.tavrin-moving"});
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached) << "the move never set its source aside";
    XpRemoveStaleTemporaryFiles(path("src"));
    EXPECT_EQ(namesIn(path("src")), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(read("src/a.jpg"), "picture a");
    // Its whole copy was made before the source went aside: the picture is in both places.
    EXPECT_EQ(read("dst/a.jpg"), "picture a");
}

// A copy killed at any moment leaves in the target folder only its finished copies and temporary
// files that carry the mark, which the next visit removes.
TEST_F(XpFileOperationTest, ACopyKilledAtAnyMomentLeavesOnlyMarkedFiles)
{
    write("src/a.jpg", std::string(20000, 'a'));
    if (setxattr(path("src/a.jpg").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    int leftovers = 0;
    for (int round = 0; round < 5; ++round) {
        KillSomewhereIn([&](int n) {
            if (XpCopyFile(str("src/a.jpg"), str("dst/" + std::to_string(n) + ".jpg"), false, nullptr) != 0) _exit(1);
        });
        if (HasFatalFailure()) return;
        for (const std::string& name : namesIn(path("dst"))) {
            if (name[0] == '.') {
                ++leftovers;
                EXPECT_GE(getxattr(path("dst/" + name).c_str(), "user.tavrin.temporary", nullptr, 0), 0)
                    << name << " was left without the mark";
            }
        }
        XpRemoveStaleTemporaryFiles(path("dst"));
        for (const std::string& name : namesIn(path("dst"))) {
            EXPECT_NE(name[0], '.') << name;
            EXPECT_EQ(read("dst/" + name), std::string(20000, 'a')) << name;
            unlink(path("dst/" + name).c_str());
        }
    }
    RecordProperty("leftovers", leftovers);
}

TEST_F(XpFileOperationTest, FinderSingleCopyAndMoveUnderANewName)
{
    write("src/a.jpg", "A");
    write("dst/a.jpg", "unrelated");
    // The source's own name is taken in the target folder: it is neither
    // replaced nor renamed away.
    EXPECT_EQ(XpCopyFile(str("src/a.jpg"), str("dst/b.jpg"), true, nullptr), 0);
    EXPECT_EQ(read("dst/b.jpg"), "A");
    EXPECT_EQ(read("dst/a.jpg"), "unrelated");
    EXPECT_EQ(read("src/a.jpg"), "A");
    ASSERT_EQ(unlink(path("dst/a.jpg").c_str()), 0);

    // Through the source's own name, then renamed.
    EXPECT_EQ(XpCopyFile(str("src/a.jpg"), str("dst/c.jpg"), true, nullptr), 0);
    EXPECT_EQ(read("dst/c.jpg"), "A");
    EXPECT_FALSE(exists("dst/a.jpg"));
    EXPECT_EQ(XpMoveFile(str("src/a.jpg"), str("dst/d.jpg"), true, nullptr), 0);
    EXPECT_EQ(read("dst/d.jpg"), "A");
    EXPECT_FALSE(exists("src/a.jpg"));
    EXPECT_FALSE(exists("dst/a.jpg"));

    // Within one folder: a copy and a rename.
    EXPECT_EQ(XpCopyFile(str("dst/d.jpg"), str("dst/e.jpg"), true, nullptr), 0);
    EXPECT_EQ(XpMoveFile(str("dst/e.jpg"), str("dst/f.jpg"), true, nullptr), 0);
    EXPECT_EQ(read("dst/d.jpg"), "A");
    EXPECT_EQ(read("dst/f.jpg"), "A");
    EXPECT_FALSE(exists("dst/e.jpg"));

    // An existing destination is never replaced, and nothing goes to the Trash.
    write("src/g.jpg", "G");
    EXPECT_EQ(XpMoveFile(str("src/g.jpg"), str("dst/f.jpg"), true, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(XpCopyFile(str("src/g.jpg"), str("dst/f.jpg"), true, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(read("src/g.jpg"), "G");
    EXPECT_EQ(read("dst/f.jpg"), "A");
    EXPECT_FALSE(exists("dst/g.jpg"));
    EXPECT_FALSE(exists("data/Trash/files/g.jpg"));
}

} // namespace
