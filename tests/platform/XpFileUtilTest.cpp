/*
 * Exercises the path-based file helpers on a real temporary folder: existence and access checks,
 * creation, deletion with progress, copying, moving, the Trash and file types. The fixture gives
 * each test its own root and points XDG_DATA_HOME below it, so the Trash lands in root/data and
 * goes away with the rest. Results are checked through the returned status and through plain
 * system calls and streams on what is left on disk. Moves across file systems, refused removals
 * and volumes without hard links are simulated by switches in XpFileUtilTesting; these outlive the
 * call that sets them, so the tests switch them back.
 */
#include "platform/files/XpFileUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/XpPath.h"

namespace {

using Str = XpStringT<char>;

class XpFileUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* v = getenv("XDG_DATA_HOME");
        hadDataHome = v != nullptr;
        // Copied into a string, since the setenv below may invalidate the pointer from getenv.
        // hadDataHome keeps an unset variable apart from one set to an empty value, so TearDown
        // can restore either.
        savedDataHome = v ? v : "";
        char pattern[] = "/tmp/xpfilesXXXXXX";
        // mkdtemp writes the generated name over the six X, so the pattern has to be a writable
        // array, and root is taken from it only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    }
    void TearDown() override
    {
        // A folder of mode 0500 would keep a normal user from removing entries inside it, so its
        // mode is opened up before the tree is deleted. In tests without such a folder the chmod
        // fails and its result is ignored.
        chmod((root + "/ro").c_str(), 0700);
        XpDeleteDirectory(root.c_str(), true, nullptr);
        if (hadDataHome)
            setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::string path(const std::string& name) const { return root + "/" + name; }
    // Creates or empties the file; its folder must exist. The temporary stream is closed at the
    // end of the statement, so the text is on disk before the next helper is called.
    void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
    // A missing file gives an empty string, just as an empty file does; where the difference
    // matters, a test has to ask exists as well.
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // access follows links, so a link whose target is gone counts as missing here.
    static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
    // Gives the permission bits with setuid, setgid and sticky, or 0 when stat fails. That 0 looks
    // the same as mode 0000, so existence needs a check of its own.
    static mode_t modeOf(const std::string& p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    std::string root;
    std::string savedDataHome;
    bool hadDataHome = false;
};

// Separates the file checks from the path checks: a folder fails XpFileExists and XpIsReadableFile
// but passes XpIsReadablePath.
TEST_F(XpFileUtilTest, ExistenceTests)
{
    write("f.txt", "x");
    EXPECT_TRUE(XpFileExists(path("f.txt").c_str()));
    EXPECT_FALSE(XpFileExists(root.c_str()));
    EXPECT_FALSE(XpFileExists(""));
    EXPECT_TRUE(XpDirectoryExists(root.c_str()));
    EXPECT_FALSE(XpDirectoryExists(path("f.txt").c_str()));
    EXPECT_FALSE(XpDirectoryExists(path("none").c_str()));
    EXPECT_TRUE(XpIsReadableFile(path("f.txt").c_str()));
    EXPECT_FALSE(XpIsReadableFile(root.c_str()));
    EXPECT_TRUE(XpIsReadablePath(root.c_str()));
    EXPECT_FALSE(XpIsImmutable(path("f.txt").c_str()));
    // A missing path also counts as not immutable, so false is no proof that the file is there.
    EXPECT_FALSE(XpIsImmutable(path("none").c_str()));
}

TEST_F(XpFileUtilTest, CreateDirectories)
{
    // A relative path is expected to fail, with a status different from the one for a folder that
    // already exists.
    EXPECT_EQ(XpCreateDirectories("a/b"), kXpFileErrCreateDirFailed);
    EXPECT_EQ(XpCreateDirectories(root.c_str()), kXpFileErrExists);
    const std::string chain = path("x/y/z");
    EXPECT_EQ(XpCreateDirectories(chain.c_str()), 0);
    for (const char* level : {"x", "x/y", "x/y/z"}) {
        EXPECT_TRUE(XpDirectoryExists(path(level).c_str())) << level;
        // The mode may lack bits of 0755, which a stricter umask removes, but may not have others,
        // such as group write. A missing folder would give 0 and pass, hence the existence check
        // before it.
        EXPECT_EQ(modeOf(path(level)) & ~0755u, 0u) << level;
    }
    EXPECT_EQ(XpCreateDirectories((path("p/q") + "/").c_str()), kXpFileErrExists);  // last level made twice
    // Both levels are there although the call reported kXpFileErrExists, so that status does not
    // mean that nothing was created.
    EXPECT_TRUE(XpDirectoryExists(path("p/q").c_str()));
    // Unlike XpCreateDirectories, the single-level call does not make missing parents; it reports
    // them with a status of their own.
    EXPECT_EQ(XpCreateDirectory(path("missing/child").c_str()), kXpFileErrParentMissing);
    EXPECT_EQ(XpCreateDirectory(path("x").c_str()), kXpFileErrExists);
}

TEST_F(XpFileUtilTest, NewFilesAndRemoval)
{
    EXPECT_EQ(XpCreateNewFile(path("n").c_str()), 0);
    EXPECT_EQ(XpCreateNewFile(path("n").c_str()), kXpFileErrExists);
    EXPECT_EQ(XpUnlinkFile(path("n").c_str()), 0);
    EXPECT_EQ(XpUnlinkFile(path("n").c_str()), kXpFileErrNotFound);
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    write("d/f", "x");
    // With a file still inside, both the plain removal and the non-recursive delete must refuse
    // with the same status. The folder can go only after d/f has been unlinked.
    EXPECT_EQ(XpRemoveDirectory(path("d").c_str()), kXpFileErrDirNotEmpty);
    EXPECT_EQ(XpDeleteDirectory(path("d").c_str(), false, nullptr), kXpFileErrDirNotEmpty);
    EXPECT_EQ(XpUnlinkFile(path("d/f").c_str()), 0);
    EXPECT_EQ(XpRemoveDirectory(path("d").c_str()), 0);
}

TEST_F(XpFileUtilTest, WritableDirectoryLeavesNothingBehind)
{
    EXPECT_TRUE(XpIsWritableDirectory(root.c_str()));
    // The check tries the folder out with a probe file of this name, which must be gone again
    // afterwards.
    EXPECT_FALSE(exists(path(".00000000.tmp")));
    EXPECT_FALSE(XpIsWritableDirectory(path("none").c_str()));

    // Probes that already exist: a writable one is accepted and left.
    write(".00000000.tmp", "");
    EXPECT_TRUE(XpIsWritableDirectory(root.c_str()));
    EXPECT_TRUE(exists(path(".00000000.tmp")));

    // Mode 0500 lets the owner list and enter the folder but not create anything in it, so the
    // probe cannot be made.
    ASSERT_EQ(mkdir(path("ro").c_str(), 0500), 0);
    if (geteuid() != 0) {  // the superuser writes anywhere
        EXPECT_FALSE(XpIsWritableDirectory(path("ro").c_str()));
    }

    write("w.txt", "x");
    EXPECT_TRUE(XpCanWriteFile(path("w.txt").c_str()));
    // A file that does not exist yet counts as writable when its folder allows creating it, and
    // asking must not create it, as the next line checks.
    EXPECT_TRUE(XpCanWriteFile(path("new.txt").c_str()));
    EXPECT_FALSE(exists(path("new.txt")));
    EXPECT_TRUE(XpIsWritableFile(path("w.txt").c_str()));
}

// Whether a file may be written is asked without opening it for writing: every program that
// watches the file (the folder watch of a browser, another copy of this one) would take the
// close of a file opened for writing for a write. A file its user protected, by its mode or the
// file system's immutable flag, cannot be written, also by the superuser; a link is asked about
// the file it names.
TEST_F(XpFileUtilTest, CanWriteFileAsksWithoutOpeningForWriting)
{
    write("w.jpg", "x");
    write("ro.jpg", "x");
    ASSERT_EQ(chmod(path("ro.jpg").c_str(), 0444), 0);
    ASSERT_EQ(symlink("w.jpg", path("link.jpg").c_str()), 0);
    ASSERT_EQ(symlink("ro.jpg", path("rolink.jpg").c_str()), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the chmod and symlink calls, so that their events are not in the queue. IN_OPEN
    // reports an open for reading too, and IN_ATTRIB a change of mode or times, so the check may
    // do neither to a file in this folder.
    ASSERT_GE(inotify_add_watch(watch, root.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB), 0);
    const struct {
        const char* name;
        bool writable;
    } cases[] = {{"w.jpg", true}, {"link.jpg", true}, {"ro.jpg", false}, {"rolink.jpg", false}};
    for (const auto& c : cases) EXPECT_EQ(XpCanWriteFile(path(c.name).c_str()), c.writable) << c.name;
    char events[4096];
    // The watch is non-blocking: an empty queue gives -1 with EAGAIN at once, while a single event
    // would give a positive byte count.
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the files were opened";
    EXPECT_EQ(errno, EAGAIN);
    close(watch);

    // An immutable file, whose mode allows writing, where the superuser can make one.
    const int fd = open(path("w.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma expression adds the immutable bit to the flags just read before writing them back,
    // so the other flags survive. When the file system has no such flags or the process lacks the
    // privilege, one of the ioctl calls fails and the block is skipped.
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)) {
        EXPECT_FALSE(XpCanWriteFile(path("w.jpg").c_str()));
        // The flag must come off again, since an immutable file cannot be unlinked even by the
        // superuser and TearDown could not delete the folder.
        flags &= ~FS_IMMUTABLE_FL;
        EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    }
    close(fd);
    EXPECT_TRUE(XpCanWriteFile(path("w.jpg").c_str()));
}

// Inside this test root is a bool that hides the fixture's folder of the same name; path still
// uses the member.
TEST_F(XpFileUtilTest, ReadOnlyAsTheSystemDecides)
{
    write("p", "x");
    // The superuser may write any file; the bits do not decide for it.
    const bool root = geteuid() == 0;
    // Read-only here means readable but not writable. For a normal owner 0444, 0400 and 0404
    // qualify, while 0000 does not, because it cannot be read either. 0602 is writable through the
    // owner bits, whatever the group and the others get.
    struct { mode_t mode; bool readOnly; } cases[] = {
        {0644, false}, {0444, !root}, {0400, !root}, {0600, false}, {0000, false}, {0404, !root}, {0602, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(path("p").c_str(), c.mode), 0);
        EXPECT_EQ(XpIsReadOnlyPath(path("p").c_str()), c.readOnly) << std::oct << c.mode;
    }
    EXPECT_FALSE(XpIsReadOnlyPath(path("none").c_str()));
    ASSERT_EQ(chmod(path("p").c_str(), 0444), 0);
    EXPECT_EQ(XpIsWritableFile(path("p").c_str()), root);
}

// A file writable only through a supplementary group (owner may read, the
// group may write, others may read) is not read-only. Run in a child that
// takes a user and groups of its own, so that it works as the superuser.
TEST_F(XpFileUtilTest, WritableThroughASupplementaryGroup)
{
    // Changing owners with chown and taking on another user and group list needs the superuser, so
    // a normal user skips the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to switch to another user";
    // The ids need no account on the machine, since the calls take plain numbers. The child gets
    // kGroup only as a supplementary group and kGroup + 2 as its primary one, and kGroup + 1 owns
    // the second file, so access to the first can come only from the supplementary list.
    constexpr gid_t kGroup = 54321;
    constexpr uid_t kUser = 54322;
    write("shared.jpg", "x");
    ASSERT_EQ(chown(path("shared.jpg").c_str(), 0, kGroup), 0);
    // 0464 gives the owner read, the group read and write, and others read. For the child the
    // group digit 6 applies to shared.jpg, but for mine.jpg, whose group it is not in, the last
    // digit 4.
    ASSERT_EQ(chmod(path("shared.jpg").c_str(), 0464), 0);
    write("mine.jpg", "x");
    ASSERT_EQ(chown(path("mine.jpg").c_str(), 0, kGroup + 1), 0);
    ASSERT_EQ(chmod(path("mine.jpg").c_str(), 0464), 0);
    // mkdtemp creates the folder with mode 0700, which would keep the child's user from reaching
    // the files at all.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    // The switch of user cannot be undone in the process that makes it, so a child does it and the
    // parent stays able to clean up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups are set before the user, because after setuid the process no longer has the
        // right to change them.
        const gid_t groups[] = {kGroup};
        if (setgroups(1, groups) != 0 || setgid(kGroup + 2) != 0 || setuid(kUser) != 0)
            _exit(10);
        // Each failed check sets its own bit, so the exit code names them: 5 means the first and
        // the third. The largest sum is 7, which keeps 10 free for a failed switch of user.
        int failures = 0;
        if (XpIsReadOnlyPath(path("shared.jpg").c_str()))
            failures |= 1;
        if (!XpIsWritableFile(path("shared.jpg").c_str()))
            failures |= 2;
        if (!XpIsReadOnlyPath(path("mine.jpg").c_str()))  // group not ours: others may only read
            failures |= 4;
        // _exit skips exit handlers and the flushing of stream buffers copied from the parent,
        // which would otherwise run or print twice.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Counts calls of Notify, while the totals come from the base class fields that the deletion fills
// in. Returning 0 lets the deletion go on.
struct CountingObserver : IXpFileOpProgressObserver {
    int notifications = 0;
    int32_t Notify(int32_t, int32_t) override
    {
        ++notifications;
        return 0;
    }
};

TEST_F(XpFileUtilTest, RecursiveDeleteCountsEveryItem)
{
    ASSERT_EQ(XpCreateDirectories(path("tree/sub").c_str()), 0);
    write("tree/sub/a", "1");
    write("tree/sub/b", "2");
    write("tree/top", "3");
    ASSERT_EQ(symlink(root.c_str(), path("outside-link").c_str()), 0);
    CountingObserver observer;
    EXPECT_EQ(XpDeleteDirectory(path("tree").c_str(), true, &observer), 0);
    // The five items are sub/a, sub/b, top, the folder sub and tree itself. The link outside-link
    // lies beside the tree and is not counted.
    EXPECT_EQ(observer.m_total, 5);
    EXPECT_EQ(observer.m_done, 5);
    // Only a lower bound: there must be at least one notification per item, but further ones are
    // allowed.
    EXPECT_GE(observer.notifications, 5);
    EXPECT_FALSE(exists(path("tree")));

    // A link inside is removed as a link, never followed.
    ASSERT_EQ(mkdir(path("keep").c_str(), 0755), 0);
    write("keep/precious", "x");
    ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("keep").c_str(), path("gone/link").c_str()), 0);
    EXPECT_EQ(XpDeleteDirectory(path("gone").c_str(), true, nullptr), 0);
    EXPECT_TRUE(exists(path("keep/precious")));

    CountingObserver single;
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    // Without recursion an empty folder is still reported as one item of one, so an observer sees
    // a finished count here too.
    EXPECT_EQ(XpDeleteDirectory(path("empty").c_str(), false, &single), 0);
    EXPECT_EQ(single.m_done, 1);
    EXPECT_EQ(single.m_total, 1);
}

// Drops a new file into a folder when a given item is announced, which
// makes the later removal of that folder fail (also for root).
struct InterferingObserver : IXpFileOpProgressObserver {
    std::string trigger;
    std::string lateFile;
    std::vector<std::string> announced;
    int32_t Notify(int32_t, int32_t) override
    {
        // The path is stored as a string of its own, so the list keeps each announced path after
        // m_currentPath has moved on.
        announced.push_back(m_currentPath.GetBuffer());
        if (announced.back() == trigger)
            std::ofstream(lateFile) << "late";
        return 0;
    }
};

TEST_F(XpFileUtilTest, RecursiveDeleteStopsAtTheFirstFailure)
{
    ASSERT_EQ(XpCreateDirectories(path("d/sub").c_str()), 0);
    write("d/sub/x", "1");
    write("d/y", "2");
    InterferingObserver observer;
    observer.trigger = path("d/sub/x");
    observer.lateFile = path("d/sub/late");
    // The late file appears once x is announced, after the items were counted. It is therefore
    // neither in the total nor removed, and the removal of sub finds it and fails.
    EXPECT_EQ(XpDeleteDirectory(path("d").c_str(), true, &observer), kXpFileErrDirNotEmpty);
    EXPECT_EQ(observer.m_total, 4);  // sub, sub/x, y and the folder itself
    // A failed attempt counts as done, so m_done is not the number of items actually removed.
    EXPECT_EQ(observer.m_done, 2);   // x, and the attempt on sub
    // Pins the order: the content of a folder goes before the folder, and sub goes before y. After
    // the failure neither y nor d is announced.
    EXPECT_EQ(observer.announced, (std::vector<std::string>{path("d/sub/x"), path("d/sub")}));
    EXPECT_TRUE(exists(path("d/sub/late")));
    EXPECT_EQ(read("d/y"), "2");  // not reached

    // A link in the place of the folder: the folder it points at is kept.
    ASSERT_EQ(symlink(path("d").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(XpDeleteDirectory(path("link").c_str(), true, nullptr), kXpFileErrBadState);
    EXPECT_EQ(read("d/y"), "2");
    // Whatever its name suggests, this is the status a recursive delete gives for a folder that
    // does not exist.
    EXPECT_EQ(XpDeleteDirectory(path("none").c_str(), true, nullptr), kXpFileMemoryAllocFailed);

    CountingObserver counting;
    EXPECT_EQ(XpDeleteDirectory(path("d").c_str(), true, &counting), 0);
    // Four again, but with other items: late has taken the place of x, beside sub, y and d. A
    // delete that failed can simply be repeated and counts afresh.
    EXPECT_EQ(counting.m_total, 4);
    EXPECT_EQ(counting.m_done, 4);
    EXPECT_FALSE(exists(path("d")));
}

TEST_F(XpFileUtilTest, CopyAndMoveNeverReplace)
{
    write("a.jpg", "source");
    write("b.jpg", "other");
    // The destination is taken, so the copy must fail and leave both files with their own content.
    EXPECT_EQ(XpCopyFile(path("a.jpg").c_str(), path("b.jpg").c_str(), false, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(read("a.jpg"), "source");
    EXPECT_EQ(read("b.jpg"), "other");
    EXPECT_EQ(XpCopyFile(path("a.jpg").c_str(), path("c.jpg").c_str(), false, nullptr), 0);
    EXPECT_EQ(read("c.jpg"), "source");
    EXPECT_EQ(XpMoveFile(path("c.jpg").c_str(), path("b.jpg").c_str(), false, nullptr), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(read("c.jpg"), "source");
    EXPECT_EQ(XpMoveFile(path("c.jpg").c_str(), path("d.jpg").c_str(), true, nullptr), 0);
    EXPECT_FALSE(exists(path("c.jpg")));
    EXPECT_EQ(read("d.jpg"), "source");
    // A missing source gives the same status as a destination that is taken, so a caller cannot
    // tell the two apart by it.
    EXPECT_EQ(XpCopyFile(path("none").c_str(), path("e").c_str(), false, nullptr), kXpFileErrCopyMoveFailed);

    // Folders are copied whole; never into themselves.
    ASSERT_EQ(XpCreateDirectories(path("f/g").c_str()), 0);
    write("f/g/h", "deep");
    EXPECT_EQ(XpFileManagerCopy(path("f").c_str(), path("f2").c_str()), 0);
    EXPECT_EQ(read("f2/g/h"), "deep");
    // The destination lies below the source, so a copy would meet its own output while walking the
    // tree. It has to be refused before anything is created there.
    EXPECT_EQ(XpFileManagerCopy(path("f").c_str(), path("f/g/inside").c_str()), kXpFileErrCopyMoveFailed);
    EXPECT_FALSE(exists(path("f/g/inside")));
    // For a move more is at stake, because the source is removed at the end; the file deep inside
    // must still be there.
    EXPECT_EQ(XpFileManagerMove(path("f").c_str(), path("f/g/inside").c_str()), kXpFileErrCopyMoveFailed);
    EXPECT_TRUE(exists(path("f/g/h")));
}

TEST_F(XpFileUtilTest, TrashTakesFreeNames)
{
    const std::string trash = root + "/data/Trash";
    write("photo.jpg", "1");
    EXPECT_EQ(XpDeleteFile(path("photo.jpg").c_str(), true), 0);
    write("photo.jpg", "2");
    EXPECT_EQ(XpMoveToTrash(path("photo.jpg").c_str()), 0);
    write("photo.jpg", "3");
    // Third file of the same name: the first keeps photo.jpg, the second becomes photo(1).jpg and
    // this one photo(2).jpg, with the number before the extension. The content 3 read below shows
    // that no earlier file was replaced.
    EXPECT_EQ(XpMoveToTrash(path("photo.jpg").c_str()), 0);
    EXPECT_FALSE(exists(path("photo.jpg")));
    std::ifstream third(trash + "/files/photo(2).jpg");
    std::string content;
    third >> content;
    EXPECT_EQ(content, "3");
    EXPECT_TRUE(exists(trash + "/files/photo(1).jpg"));
    // Only the owner may look into the Trash, whatever the mode of the folders the files came
    // from.
    EXPECT_EQ(modeOf(trash), 0700u);

    // The info file carries the numbered name of the trashed file, but its Path line keeps the
    // original name, which is what a restore needs.
    std::ifstream info(trash + "/info/photo(2).jpg.trashinfo");
    std::string header, pathLine;
    std::getline(info, header);
    std::getline(info, pathLine);
    EXPECT_EQ(header, "[Trash Info]");
    EXPECT_EQ(pathLine, "Path=" + root + "/photo.jpg");

    write("notes", "n");
    ASSERT_EQ(XpMoveToTrash(path("notes").c_str()), 0);
    write("notes", "n");
    ASSERT_EQ(XpMoveToTrash(path("notes").c_str()), 0);
    // Without an extension the number goes at the end of the name.
    EXPECT_TRUE(exists(trash + "/files/notes(1)"));

    write("my file%.txt", "x");
    ASSERT_EQ(XpMoveToTrash(path("my file%.txt").c_str()), 0);
    std::ifstream encoded(trash + "/info/my file%.txt.trashinfo");
    std::getline(encoded, header);
    std::getline(encoded, pathLine);
    // The path is percent-encoded: the space becomes %20 and the percent sign %25, while the
    // slashes stay. The name of the info file itself is not encoded.
    EXPECT_EQ(pathLine, "Path=" + root + "/my%20file%25.txt");

    // A missing file gives a general delete failure when it is sent to the Trash, but
    // kXpFileErrNotFound when it is deleted directly, as XpDeleteFiles shows below.
    EXPECT_EQ(XpMoveToTrash(path("none").c_str()), kXpFileErrDeleteFailed);

    write("x1", "1");
    write("x2", "2");
    EXPECT_EQ(XpDeleteFiles({Str(path("x1").c_str()), Str(path("x2").c_str())}, false), 0);
    EXPECT_FALSE(exists(path("x1")));
    EXPECT_EQ(XpDeleteFiles({Str(path("x1").c_str())}, false), kXpFileErrNotFound);
    // An empty list is a success, so callers need not check for it first.
    EXPECT_EQ(XpDeleteFiles({}, true), 0);
}

TEST_F(XpFileUtilTest, FileTypes)
{
    // The only entry of the table that exists on disk. The other types follow from the name alone,
    // whereas a folder is recognised as one even when its name ends in .jpg.
    ASSERT_EQ(mkdir(path("x.jpg").c_str(), 0755), 0);
    struct { const char* name; int32_t type; } cases[] = {
        {"IMG.JPG", kXpFileTypeJpeg}, {"a.jpeg", kXpFileTypeJpeg}, {"a.Jpe", kXpFileTypeJpeg},
        {"a.jfif", kXpFileTypeJpeg},  {"B.JFIF", kXpFileTypeJpeg},  {"c.JfIf", kXpFileTypeJpeg},
        {"a.Thm", kXpFileTypeThm},    {"a.QM2", kXpFileTypeQm2},   {"a.qmf", kXpFileTypeQmf},
        {"a.kpx", kXpFileTypeKpx},    {"a.mrw", kXpFileTypeMrw},   {"a.tif", kXpFileTypeTiff},
        {"a.TIFF", kXpFileTypeTiff},  {"a.gif", kXpFileTypeGif},   {"a.mpg", kXpFileTypeMpeg},
        {"a.m2ts", kXpFileTypeMpegTs}, {"a.MTS", kXpFileTypeMpegTs}, {"a.qzv", kXpFileTypeQzv},
        {"a.mp4", kXpFileTypeMp4},    {"a.avi", kXpFileTypeAvi},   {"a.wmv", kXpFileTypeWmv},
        {"README", kXpFileTypeUnknown}, {"a.jpg.bak", kXpFileTypeUnknown}, {"x.jpg", kXpFileTypeFolder},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XpGetFileType(path(c.name).c_str()), c.type) << c.name;
    // The value has its top bit set, so it is negative when held as int32_t, as in the table
    // above. The cast compares the bit pattern instead.
    EXPECT_EQ(static_cast<uint32_t>(kXpFileTypeFolder), 0x80000001u);
    // The name check is wider than the type: .thm passes as JPEG here, though XpGetFileType gives
    // it a type of its own.
    EXPECT_TRUE(XpIsJpegFileName("a.thm"));
    EXPECT_TRUE(XpIsJpegFileName("/p/A.JPEG"));
    EXPECT_TRUE(XpIsJpegFileName("/p/A.Jfif"));
    EXPECT_FALSE(XpIsJpegFileName("a.tif"));
    EXPECT_TRUE(XpIsTiffFileName("a.TIF"));
    // Only the last extension counts, which is also why a.jpg.bak has no known type above.
    EXPECT_FALSE(XpIsTiffFileName("a.tiff.jpg"));
}


// Sets a file's or folder's times to a fixed instant with a fraction.
void setTimes(const std::string& p, time_t seconds)
{
    // The first entry is the access time and the second the modification time. They lie 100
    // seconds apart and have different fractions, so swapping them or dropping the nanoseconds
    // would show.
    const struct timespec times[2] = {{seconds - 100, 250000000}, {seconds, 123456789}};
    // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Uses lstat, so a link is described itself and not its target. The struct starts zeroed, so a
// missing path gives mode 0 and time 0 and the comparisons fail plainly.
struct stat statOf(const std::string& p)
{
    struct stat st = {};
    lstat(p.c_str(), &st);
    return st;
}

// Compares the mode and the modification time down to the nanosecond. The access time is left out,
// since reading a file may change it.
void expectSameAttributes(const std::string& copy, mode_t mode, time_t seconds)
{
    const struct stat st = statOf(copy);
    EXPECT_EQ(st.st_mode & 07777, mode) << copy;
    EXPECT_EQ(st.st_mtim.tv_sec, seconds) << copy;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << copy;
}

// Moves take the copy path of a move across file systems while it lives;
// the removal of the source goes through the given step.
struct ForcedCopyMove {
    // A null step stands for the ordinary removal; any other function is called in its place.
    explicit ForcedCopyMove(XpFileUtilTesting::RemoveStep step)
    {
        XpFileUtilTesting::SetForceCopyOnMove(true);
        XpFileUtilTesting::SetRemoveStep(step);
    }
    // Runs also when an ASSERT leaves the scope early, so the switches cannot leak into another
    // test. It sets them to their defaults and not to earlier values, so these objects must not be
    // nested.
    ~ForcedCopyMove()
    {
        XpFileUtilTesting::SetForceCopyOnMove(false);
        XpFileUtilTesting::SetRemoveStep(nullptr);
    }
};

TEST_F(XpFileUtilTest, CopiesAndCrossDeviceMovesKeepTimesAndPermissions)
{
    // 0666 and 0775 are what a creation under the usual mask of 022 loses.
    constexpr time_t kFileTime = 981173106;  // 2001-02-03
    // Differs from the file time, so a folder that got its file's time, or the time of the copy,
    // is noticed.
    constexpr time_t kFolderTime = 1000000000;
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const std::string album = move ? "moved" : "copied";
        ASSERT_EQ(mkdir(path(album).c_str(), 0755), 0);
        write(album + "/a.jpg", "photo");
        ASSERT_EQ(chmod(path(album + "/a.jpg").c_str(), 0666), 0);
        setTimes(path(album + "/a.jpg"), kFileTime);
        ASSERT_EQ(chmod(path(album).c_str(), 0775), 0);
        // Set last, because creating a.jpg changes the modification time of the folder that holds
        // it.
        setTimes(path(album), kFolderTime);
        write("single.jpg", "one");
        ASSERT_EQ(chmod(path("single.jpg").c_str(), 0604), 0);
        setTimes(path("single.jpg"), kFileTime);

        ForcedCopyMove forced(nullptr);
        const auto transfer = move ? &XpFileManagerMove : &XpFileManagerCopy;
        ASSERT_EQ(transfer(path(album).c_str(), path(album + "2").c_str()), 0);
        ASSERT_EQ(transfer(path("single.jpg").c_str(), path("single2.jpg").c_str()), 0);
        expectSameAttributes(path(album + "2/a.jpg"), 0666, kFileTime);
        // Writing a.jpg into the new folder changes its time, so this holds only if the copy sets
        // folder times after the content is in place.
        expectSameAttributes(path(album + "2"), 0775, kFolderTime);
        expectSameAttributes(path("single2.jpg"), 0604, kFileTime);
        EXPECT_EQ(exists(path(album)), !move);
        EXPECT_EQ(read("single2.jpg"), "one");
        // Frees both names for the second round: a single2.jpg left over would make the transfer
        // fail, since a destination is never replaced. After a move the first name is already gone
        // and that unlink fails without harm.
        unlink(path("single.jpg").c_str());
        unlink(path("single2.jpg").c_str());
    }
}

// Names the step refuses to remove (by the end of the path).
std::vector<std::string> g_refused;

// Stands in for the removal step. A path ending in one of the listed names is refused before any
// system call, so the item stays; anything else is really removed. The entry /album matches only
// the folder itself, .jpg matches every photo.
int refusingRemove(const char* path, bool folder)
{
    const std::string p(path);
    // The length is compared first because the position passed to compare is an unsigned
    // difference, which would wrap for a path shorter than the suffix.
    for (const std::string& suffix : g_refused)
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            return EACCES;
    return folder ? rmdir(path) : unlink(path);
}

// The rule under test: however a move fails, each photo is still complete in at least one of the
// two places. Three refusals, each as a move and as a trashing, make six runs.
TEST_F(XpFileUtilTest, AFailedRemovalLeavesEveryPhotoWhole)
{
    const std::vector<std::string> photos = {"a.jpg", "b.jpg", "c.jpg", "sub/d.jpg"};
    struct Case {
        const char* refused;
        bool partly;  // something of the source was removed before the failure
    } cases[] = {
        {"/album", true},  // every photo removed, then the folder itself refused
        {".jpg", false},   // the very first removal refused: the copy is taken back
        {"b.jpg", false},  // wherever it falls in the order
    };
    for (const Case& c : cases) {
        for (bool trash : {false, true}) {
            SCOPED_TRACE(std::string(c.refused) + (trash ? " trash" : " move"));
            // Clears what the run before left behind, since an occupied destination would change
            // the outcome. In the first run there is nothing to delete, so the results are
            // ignored.
            XpDeleteDirectory(path("album").c_str(), true, nullptr);
            XpDeleteDirectory(path("elsewhere").c_str(), true, nullptr);
            XpDeleteDirectory((root + "/data").c_str(), true, nullptr);
            ASSERT_EQ(XpCreateDirectories(path("album/sub").c_str()), 0);
            for (const std::string& photo : photos)
                write("album/" + photo, "pixels of " + photo);

            g_refused = {c.refused};
            int32_t status;
            std::string copy;
            {
                // Lives only for the transfer, so that the checks and the clean-up of the next run
                // use the ordinary removal again.
                ForcedCopyMove forced(&refusingRemove);
                if (trash) {
                    status = XpMoveToTrash(path("album").c_str());
                    copy = root + "/data/Trash/files/album";
                } else {
                    status = XpFileManagerMove(path("album").c_str(), path("elsewhere").c_str());
                    copy = path("elsewhere");
                }
            }
            EXPECT_NE(status, 0);
            for (const std::string& photo : photos) {
                const std::string text = "pixels of " + photo;
                // The text contains the photo's own name, so a truncated, empty or mixed-up file
                // does not count as whole.
                const bool atSource = exists(path("album/" + photo)) && read("album/" + photo) == text;
                std::ifstream in(copy + "/" + photo);
                std::stringstream got;
                got << in.rdbuf();
                const bool atCopy = exists(copy + "/" + photo) && got.str() == text;
                EXPECT_TRUE(atSource || atCopy) << photo;
            }
            const bool copyKept = exists(copy);
            // The sources are gone by then, so taking the copy back would lose the photos.
            if (c.partly) {
                EXPECT_TRUE(copyKept);
            }
            // For b.jpg nothing is demanded of the copy: whether another photo was removed before
            // it depends on the order. The check of each photo above covers both outcomes.
            if (!strcmp(c.refused, ".jpg")) {
                EXPECT_FALSE(copyKept);  // nothing moved: nothing left behind either
            }
            // Checked in both directions: no trashed folder without its info file, and no info
            // file left over once the copy has been taken back.
            if (trash) {
                // Whatever is in the Trash can be found and put back.
                EXPECT_EQ(exists(root + "/data/Trash/info/album.trashinfo"), copyKept);
            }
        }
    }
    g_refused.clear();
}

TEST_F(XpFileUtilTest, MovesWorkOnAVolumeWithoutHardLinks)
{
    XpFileUtilTesting::SetVolumeWithoutLinks(true);
    write("a.jpg", "photo");
    write("taken.jpg", "other");
    ASSERT_EQ(XpCreateDirectories(path("album/sub").c_str()), 0);
    write("album/sub/b.jpg", "deep");
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);

    EXPECT_EQ(XpFileManagerMove(path("a.jpg").c_str(), path("b.jpg").c_str()), 0);
    EXPECT_EQ(read("b.jpg"), "photo");
    EXPECT_FALSE(exists(path("a.jpg")));
    EXPECT_EQ(XpFileManagerMove(path("album").c_str(), path("album2").c_str()), 0);
    EXPECT_EQ(read("album2/sub/b.jpg"), "deep");
    EXPECT_FALSE(exists(path("album")));

    // An existing destination is never replaced, not even an empty folder.
    EXPECT_EQ(XpFileManagerMove(path("b.jpg").c_str(), path("taken.jpg").c_str()), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(read("b.jpg"), "photo");
    EXPECT_EQ(read("taken.jpg"), "other");
    // A plain rename would silently replace an empty folder, so the move needs a way of its own to
    // notice that the destination is taken.
    EXPECT_EQ(XpFileManagerMove(path("album2").c_str(), path("empty").c_str()), kXpFileErrCopyMoveFailed);
    EXPECT_EQ(read("album2/sub/b.jpg"), "deep");
    EXPECT_TRUE(exists(path("empty")));
    // The refused move must not have put the content into the existing folder either.
    EXPECT_FALSE(exists(path("empty/sub")));

    // The Trash goes through the same rename.
    EXPECT_EQ(XpMoveToTrash(path("b.jpg").c_str()), 0);
    EXPECT_FALSE(exists(path("b.jpg")));
    EXPECT_TRUE(exists(root + "/data/Trash/files/b.jpg"));
    XpFileUtilTesting::SetVolumeWithoutLinks(false);
}

} // namespace
