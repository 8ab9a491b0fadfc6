#include "platform/files/XpReplacementFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/files/XpFileStatus.h"
#include "tests/support/KillSomewhereIn.h"

namespace {

class XpReplacementFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/xpreplaceXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        target = folder + "/picture.jpg";
    }
    void TearDown() override
    {
        // A test may leave a folder where the picture was.
        for (const std::string& name : Names())
            if (unlink((folder + "/" + name).c_str()) != 0) rmdir((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (!dir) return names;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
        return names;
    }
    static void Write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static mode_t Mode(const std::string& path)
    {
        struct stat st = {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::string folder;
    std::string target;
};

TEST_F(XpReplacementFileTest, CommitReplacesTargetAndLeavesNoTemporary)
{
    Write(target, "old contents");
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        EXPECT_EQ(file.Path().rfind(folder + "/.picture.jpg.", 0), 0u) << file.Path();
        EXPECT_EQ(Read(target), "old contents");  // untouched until Commit
        Write(file.Path(), "new contents");
        ASSERT_EQ(file.Commit(), kXpFileOK);
        EXPECT_TRUE(file.Path().empty());
    }
    EXPECT_EQ(Read(target), "new contents");
    EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"});
}

TEST_F(XpReplacementFileTest, UncommittedFileIsRemovedAndTargetKeptByteIdentical)
{
    const std::string original("\x00\xff\x01 original\n", 13);
    Write(target, original);
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        Write(file.Path(), "half written");
    }
    EXPECT_EQ(Read(target), original);
    EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"});
}

TEST_F(XpReplacementFileTest, FailedRenameKeepsTargetAndCleansUp)
{
    // A folder in the target's place cannot be replaced by a file.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        Write(file.Path(), "data");
        EXPECT_NE(file.Commit(), kXpFileOK);
    }
    struct stat st = {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"});
}

TEST_F(XpReplacementFileTest, ReplacedFileKeepsPermissionsNewFileGetsRequestedMode)
{
    Write(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target, 0644), kXpFileOK);
        ASSERT_EQ(file.Commit(), kXpFileOK);
    }
    EXPECT_EQ(Mode(target), 0640u);

    const mode_t saved = umask(022);
    const std::string fresh = folder + "/fresh.tif";
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(fresh), kXpFileOK);
        ASSERT_EQ(file.Commit(), kXpFileOK);
    }
    umask(saved);
    EXPECT_EQ(Mode(fresh), 0644u);  // 0666 less the umask
}

TEST_F(XpReplacementFileTest, TakenNamesAreSkipped)
{
    // The first two names are already taken, one by a file, one by a link
    // that must not be followed.
    Write(folder + "/.picture.jpg.00000001", "someone else's");
    ASSERT_EQ(symlink("/nonexistent/elsewhere", (folder + "/.picture.jpg.00000002").c_str()), 0);
    std::vector<uint32_t> sequence{1, 2, 3};
    size_t next = 0;
    XpReplacementFile file([&] { return sequence[next++ % sequence.size()]; });
    ASSERT_EQ(file.Create(target), kXpFileOK);
    EXPECT_EQ(file.Path(), folder + "/.picture.jpg.00000003");
    EXPECT_EQ(Read(folder + "/.picture.jpg.00000001"), "someone else's");
    Write(file.Path(), "mine");
    ASSERT_EQ(file.Commit(), kXpFileOK);
    EXPECT_EQ(Read(target), "mine");
}

TEST_F(XpReplacementFileTest, FixedNamesSkipTakenOnesAndGiveUpWhenAllAreTaken)
{
    // Taken by a file, a folder and a link that must not be followed.
    Write(folder + "/tmp_0.tmp", "someone else's");
    ASSERT_EQ(mkdir((folder + "/tmp_1.tmp").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/nonexistent/elsewhere", (folder + "/tmp_2.tmp").c_str()), 0);
    const auto named = [](uint32_t n) { return "tmp_" + std::to_string(n) + ".tmp"; };
    {
        XpReplacementFile file;
        file.SetNaming(named, 10);
        ASSERT_EQ(file.Create(target), kXpFileOK);
        EXPECT_EQ(file.Path(), folder + "/tmp_3.tmp");
        Write(file.Path(), "mine");
        ASSERT_EQ(file.Commit(), kXpFileOK);
    }
    EXPECT_EQ(Read(target), "mine");
    EXPECT_EQ(Read(folder + "/tmp_0.tmp"), "someone else's");
    {
        XpReplacementFile file;
        file.SetNaming(named, 3);  // every name it may use is taken
        EXPECT_NE(file.Create(target), kXpFileOK);
        EXPECT_TRUE(file.Path().empty());
    }
    for (const char* bad : {"", ".", "..", "sub/name"}) {
        XpReplacementFile file;
        file.SetNaming([bad](uint32_t) { return std::string(bad); }, 5);
        EXPECT_EQ(file.Create(target), kXpFileErrInvalidArgument) << bad;
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"picture.jpg", "tmp_0.tmp", "tmp_1.tmp", "tmp_2.tmp"}));
    rmdir((folder + "/tmp_1.tmp").c_str());
}

// A program that ends mid-write leaves its temporary file; the next replacement in that folder
// removes it, but never a file of the same form that is not ours, or one a writer still holds.
TEST_F(XpReplacementFileTest, TemporaryFilesLeftByAnEndedRunAreRemovedOthersKept)
{
    std::string left;
    {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Ends without committing or discarding, as a crash would.
            auto* file = new XpReplacementFile();
            const bool made = file->Create(target) == kXpFileOK;
            const std::string path = made ? file->Path() : std::string();
            (void)!write(channel[1], path.data(), path.size());
            _exit(made ? 0 : 1);
        }
        close(channel[1]);
        char buffer[512];
        ssize_t n;
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0) left.append(buffer, static_cast<size_t>(n));
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    char mark = 0;
    if (getxattr(left.c_str(), "user.tavrin.temporary", &mark, 1) != 1)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    // Names of the forms this program makes, that it did not make.
    const char* const theirs[] = {".picture.jpg.0000abcd", "tmp_4.tmp", "00000001.KPXtmp", ".tavrin-copy-0aZ9xy"};
    for (const char* name : theirs) Write(folder + "/" + name, "theirs");
    XpReplacementFile held;
    ASSERT_EQ(held.Create(folder + "/other.tif"), kXpFileOK);

    XpReplacementFile next;
    ASSERT_EQ(next.Create(target), kXpFileOK);
    EXPECT_NE(access(left.c_str(), F_OK), 0) << left;
    EXPECT_EQ(access(held.Path().c_str(), F_OK), 0) << "a held file was removed";
    for (const char* name : theirs)
        EXPECT_EQ(Read(folder + "/" + name), "theirs") << name;

    // The committed file carries no mark.
    Write(next.Path(), "mine");
    ASSERT_EQ(next.Commit(), kXpFileOK);
    EXPECT_LT(getxattr(target.c_str(), "user.tavrin.temporary", &mark, 1), 0);
    // Nor does one replacing a read-only original, which keeps its mode.
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    XpReplacementFile readOnly;
    ASSERT_EQ(readOnly.Create(target), kXpFileOK);
    ASSERT_EQ(readOnly.Commit(), kXpFileOK);
    EXPECT_EQ(Mode(target), 0444u);
    EXPECT_LT(getxattr(target.c_str(), "user.tavrin.temporary", &mark, 1), 0);
}

TEST_F(XpReplacementFileTest, Errors)
{
    XpReplacementFile file;
    EXPECT_EQ(file.Create(folder + "/"), kXpFileErrInvalidArgument);
    EXPECT_NE(file.Create(folder + "/missing/picture.jpg"), kXpFileOK);
    EXPECT_TRUE(file.Path().empty());
    EXPECT_EQ(file.Commit(), kXpFileErrBadState);
    EXPECT_EQ(file.Write("x", 1), kXpFileErrBadState);
    EXPECT_TRUE(Names().empty());
}

// Bytes written through the file come back whole (more than one read's
// worth, a NUL among them) and replace the target only at Commit.
TEST_F(XpReplacementFileTest, WrittenBytesAreReadBackBeforeTheyReplaceTheTarget)
{
    Write(target, "old contents");
    std::string bytes(200000, 'a');
    bytes[100000] = '\0';
    bytes.back() = 'z';
    XpReplacementFile file;
    ASSERT_EQ(file.Create(target), kXpFileOK);
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), kXpFileOK);
    EXPECT_EQ(Read(file.Path()), bytes);
    EXPECT_EQ(Read(target), "old contents");

    // Bytes that do not come back as written (a disk or a program that
    // changed them, a file cut short) fail the write before they can replace
    // anything.
    for (const XpReplacementFileTesting::BetweenWriteAndReadBack change :
         {+[](const char* path) {
              const int fd = open(path, O_WRONLY);
              ASSERT_GE(fd, 0);
              EXPECT_EQ(pwrite(fd, "b", 1, 150000), 1);
              close(fd);
          },
          +[](const char* path) { EXPECT_EQ(truncate(path, 199999), 0); }}) {
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(change);
        const int32_t written = file.Write(bytes.data(), bytes.size());
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
        EXPECT_EQ(written, kXpFileErrWrite);
        EXPECT_EQ(Read(target), "old contents");
    }

    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), kXpFileOK);
    ASSERT_EQ(file.Commit(), kXpFileOK);
    EXPECT_EQ(Read(target), bytes);
}

// Whether a file carries the mark of this program's temporary files.
bool Marked(const std::string& path) { return getxattr(path.c_str(), "user.tavrin.temporary", nullptr, 0) >= 0; }

// A program killed at any moment of making, writing or committing its temporary files leaves
// only files that carry the mark, and the next look through the folder removes them all.
TEST_F(XpReplacementFileTest, AKillAtAnyMomentLeavesOnlyMarkedFilesThatTheSweepRemoves)
{
    Write(target, "old");
    if (setxattr(target.c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    int leftovers = 0;
    for (int round = 0; round < 5; ++round) {
        KillSomewhereIn([&](int) {
            XpReplacementFile file;
            if (file.Create(target) != kXpFileOK || file.Write("new", 3) != kXpFileOK) _exit(1);
            if (file.Commit() != kXpFileOK) _exit(1);
        });
        if (HasFatalFailure()) return;
        for (const std::string& name : Names()) {
            if (name == "picture.jpg") continue;
            ++leftovers;
            EXPECT_TRUE(Marked(folder + "/" + name)) << name << " was left without the mark";
        }
        XpRemoveStaleTemporaryFiles(folder);
        EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"});
    }
    RecordProperty("leftovers", leftovers);
}

}  // namespace
