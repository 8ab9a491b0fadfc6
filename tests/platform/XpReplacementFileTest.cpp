#include "platform/files/XpReplacementFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/XpFile.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpWrittenSum.h"
#include "tests/support/KillSomewhereIn.h"
#include "tests/support/OtherProgramSave.h"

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
        // A test that stopped half way leaves no read-back step to the next one.
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
        XpReplacementFileTesting::SetBeforePutInPlace(nullptr);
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
    // A folder in the target's place cannot be replaced by a file: one that takes the name
    // after the replacement was made is left, and so is one there from the start.
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        Write(file.Path(), "data");
        EXPECT_NE(file.Commit(), kXpFileOK);
    }
    XpReplacementFile again;
    EXPECT_NE(again.Create(target), kXpFileOK);
    EXPECT_TRUE(again.Path().empty());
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
    // Nor does a new file made read-only, which keeps its mode.
    const std::string readOnlyTarget = folder + "/read-only.jpg";
    XpReplacementFile readOnly;
    const mode_t mask = umask(0);
    ASSERT_EQ(readOnly.Create(readOnlyTarget, 0444), kXpFileOK);
    umask(mask);
    ASSERT_EQ(readOnly.Commit(), kXpFileOK);
    EXPECT_EQ(Mode(readOnlyTarget), 0444u);
    EXPECT_LT(getxattr(readOnlyTarget.c_str(), "user.tavrin.temporary", &mark, 1), 0);
}

// The target is replaced only while it is still the file as it was read: another program's
// save meanwhile (by a rename, or in place with another size, or the same size and its date
// put back) or its removal or rename away stays as that program left it, whether it came before
// the replacement was made or before it committed. The writer learns which: a file changed, or
// a file gone.
TEST_F(XpReplacementFileTest, AFileChangedSinceItWasReadIsLeftAsTheOtherProgramLeftIt)
{
    using tavrin::fixture::OtherSave;
    const std::string away = folder + "/renamed.jpg";
    const struct {
        const char* what;
        std::function<void()> change;
        const char* left;  // null: nothing is left there
        int32_t told;      // what the writer learns: changed, or gone
    } changes[] = {
        {"renamed over", [&] { tavrin::fixture::SaveAsAnotherProgram(target, "their version", OtherSave::kRenameOver); },
         "their version", kXpFileErrChanged},
        {"in place", [&] { tavrin::fixture::SaveAsAnotherProgram(target, "their version", OtherSave::kInPlace); },
         "their version", kXpFileErrChanged},
        {"in place, size and date kept",
         [&] { tavrin::fixture::SaveAsAnotherProgram(target, "THEIR VERSION", OtherSave::kInPlaceDateKept); },
         "THEIR VERSION", kXpFileErrChanged},
        {"removed", [&] { ASSERT_EQ(unlink(target.c_str()), 0); }, nullptr, kXpFileErrNotFound},
        {"renamed away", [&] { ASSERT_EQ(rename(target.c_str(), away.c_str()), 0); }, nullptr, kXpFileErrNotFound},
    };
    for (const auto& c : changes) {
        for (const bool beforeCreate : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (beforeCreate ? ", before the replacement was made" : ", before commit"));
            Write(target, "what was read");
            const XpFileAsRead read = XpLookAtFile(target.c_str());
            ASSERT_TRUE(read.exists);
            if (beforeCreate) c.change();
            {
                XpReplacementFile file;
                int32_t status = file.Create(target, read);
                if (status == kXpFileOK) {
                    EXPECT_FALSE(beforeCreate);
                    ASSERT_EQ(file.Write("mine", 4), kXpFileOK);
                    c.change();
                    status = file.Commit();
                }
                EXPECT_EQ(status, c.told);
            }
            if (c.left) {
                EXPECT_EQ(Read(target), c.left);
            } else {
                EXPECT_NE(access(target.c_str(), F_OK), 0);
            }
            if (access(away.c_str(), F_OK) == 0) {
                EXPECT_EQ(Read(away), "what was read") << "the renamed file stays as it was";
                ASSERT_EQ(unlink(away.c_str()), 0);
            }
            EXPECT_EQ(Names().size(), c.left ? 1u : 0u) << "no temporary file stays";
        }
    }
    // Read as absent: replaced only while nothing is there.
    unlink(target.c_str());
    XpReplacementFile file;
    ASSERT_EQ(file.Create(target, XpFileAsRead{}), kXpFileOK);
    ASSERT_EQ(file.Write("mine", 4), kXpFileOK);
    Write(target, "theirs");
    EXPECT_EQ(file.Commit(), kXpFileErrChanged);
    EXPECT_EQ(Read(target), "theirs");
    // And the same replacement without a change goes through.
    XpReplacementFile unchanged;
    ASSERT_EQ(unchanged.Create(target, XpLookAtFile(target.c_str())), kXpFileOK);
    ASSERT_EQ(unchanged.Write("mine", 4), kXpFileOK);
    EXPECT_EQ(unchanged.Commit(), kXpFileOK);
    EXPECT_EQ(Read(target), "mine");
}

// A file that stood for its name only (an empty file reserving it, or a file the user agreed to
// give up) and that another program removed or renamed away leaves the name free: the new file
// takes it, and the renamed file stays where that program put it. A file another program puts
// under the name meanwhile is never replaced. What Commit put in place is known as written.
TEST_F(XpReplacementFileTest, AFileThatStoodForItsNameOnlyLeavesTheNameFreeWhenItGoes)
{
    const std::string away = folder + "/away.jpg";
    const struct {
        const char* what;
        std::function<void()> change;
        bool taken;  // another program's file holds the name at the commit
    } changes[] = {
        {"removed", [&] { ASSERT_EQ(unlink(target.c_str()), 0); }, false},
        {"renamed away", [&] { ASSERT_EQ(rename(target.c_str(), away.c_str()), 0); }, false},
        {"removed, then another file made there",
         [&] {
             ASSERT_EQ(unlink(target.c_str()), 0);
             Write(target, "their version");
         },
         true},
    };
    for (const std::string& was : {std::string(), std::string("agreed to give up")}) {
        for (const auto& c : changes) {
            for (const bool beforeCreate : {true, false}) {
                SCOPED_TRACE(std::string(was.empty() ? "reserved: " : "given up: ") + c.what +
                             (beforeCreate ? ", before the replacement was made" : ", before commit"));
                unlink(away.c_str());
                Write(target, was);
                XpFileAsRead read = XpLookAtFile(target.c_str());
                read.nameOnly = true;
                if (beforeCreate) c.change();
                XpReplacementFile file;
                int32_t status = file.Create(target, read);
                if (status == kXpFileOK) {
                    ASSERT_EQ(file.Write("mine", 4), kXpFileOK);
                    if (!beforeCreate) c.change();
                    EXPECT_FALSE(file.Written().exists) << "nothing is written before the commit";
                    status = file.Commit();
                }
                EXPECT_EQ(status, c.taken ? int32_t(kXpFileErrChanged) : int32_t(kXpFileOK));
                EXPECT_EQ(Read(target), c.taken ? "their version" : "mine");
                if (access(away.c_str(), F_OK) == 0) {
                    EXPECT_EQ(Read(away), was) << "the renamed file stays as it was";
                }
                if (!c.taken) {
                    EXPECT_TRUE(file.Written().exists);
                    EXPECT_EQ(XpCheckFileAsRead(target.c_str(), file.Written()), kXpFileOK) << "known as written";
                }
                file.Discard();
                for (const std::string& name : Names())
                    EXPECT_FALSE(XpIsTemporaryFileName(name)) << name << " stays";
            }
        }
    }
    // A file read for more than its name that is removed is not made again.
    Write(target, "what was read");
    const XpFileAsRead read = XpLookAtFile(target.c_str());
    ASSERT_EQ(unlink(target.c_str()), 0);
    XpReplacementFile file;
    EXPECT_EQ(file.Create(target, read), kXpFileErrNotFound);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    unlink(away.c_str());
}

// A file its user protected is not replaced, when the replacement is made or when it commits,
// for the superuser too; a new file's mode is the writer's to choose.
TEST_F(XpReplacementFileTest, AProtectedFileIsNotReplaced)
{
    Write(target, "protected");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    XpReplacementFile refused;
    EXPECT_EQ(refused.Create(target), kXpFileErrProtected);
    EXPECT_TRUE(refused.Path().empty());

    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    XpReplacementFile file;
    ASSERT_EQ(file.Create(target), kXpFileOK);
    ASSERT_EQ(file.Write("mine", 4), kXpFileOK);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    EXPECT_EQ(file.Commit(), kXpFileErrProtected);
    file.Discard();
    EXPECT_EQ(Read(target), "protected");
    EXPECT_EQ(Names(), (std::set<std::string>{"picture.jpg"}));
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);

    // An immutable file, whose mode still allows writing, where the superuser can make one
    // (a file system with the flag, a root run).
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (immutable) {
        XpReplacementFile locked;
        EXPECT_EQ(locked.Create(target), kXpFileErrProtected);
        flags &= ~FS_IMMUTABLE_FL;
        EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    }
    close(fd);
    EXPECT_EQ(Read(target), "protected");
}

// A link stays a link: the file it names is replaced in its own folder (through a chain of
// links too), and a link that names nothing yet gets its file made where it points.
TEST_F(XpReplacementFileTest, ALinkStaysALinkAndTheFileItNamesIsReplaced)
{
    const std::string elsewhere = folder + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const std::string picture = elsewhere + "/picture.jpg";
    Write(picture, "old");
    ASSERT_EQ(symlink("elsewhere/picture.jpg", (folder + "/link.jpg").c_str()), 0);
    ASSERT_EQ(symlink("link.jpg", target.c_str()), 0);
    XpReplacementFile file;
    ASSERT_EQ(file.Create(target), kXpFileOK);
    EXPECT_EQ(file.Target(), picture);
    EXPECT_EQ(file.Path().rfind(elsewhere + "/", 0), 0u) << file.Path();
    ASSERT_EQ(file.Write("new", 3), kXpFileOK);
    ASSERT_EQ(file.Commit(), kXpFileOK);
    struct stat st = {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((folder + "/link.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(picture), "new");

    const std::string dangling = folder + "/dangling.jpg";
    ASSERT_EQ(symlink("elsewhere/made.jpg", dangling.c_str()), 0);
    XpReplacementFile made;
    ASSERT_EQ(made.Create(dangling), kXpFileOK);
    ASSERT_EQ(made.Write("made", 4), kXpFileOK);
    ASSERT_EQ(made.Commit(), kXpFileOK);
    ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(elsewhere + "/made.jpg"), "made");

    const std::string loop = folder + "/loop.jpg";
    ASSERT_EQ(symlink("loop.jpg", loop.c_str()), 0);
    XpReplacementFile round;
    EXPECT_NE(round.Create(loop), kXpFileOK);
    for (const char* name : {"picture.jpg", "made.jpg"}) unlink((elsewhere + "/" + name).c_str());
    rmdir(elsewhere.c_str());
}

// A file patched in place is patched only while it is still the file as it was opened, and
// never when its user protected it.
TEST_F(XpReplacementFileTest, AnEditInPlaceWritesOnlyIntoTheFileAsOpened)
{
    using tavrin::fixture::OtherSave;
    for (const OtherSave how : {OtherSave::kRenameOver, OtherSave::kInPlace, OtherSave::kInPlaceDateKept}) {
        SCOPED_TRACE(tavrin::fixture::OtherSaveName(how));
        Write(target, "0123456789");
        XpFileEditedInPlace edit;
        ASSERT_EQ(edit.OpenForEdit(XpStringT<char>(target.c_str())), kXpFileOK);
        char head[4] = {};
        uint64_t done = 0;
        ASSERT_EQ(edit.Read(head, 4, &done), kXpFileOK);
        tavrin::fixture::SaveAsAnotherProgram(target, "THEIR BYTES", how);
        const std::string theirs = Read(target);
        ASSERT_EQ(edit.Seek(2, 0), kXpFileOK);
        EXPECT_EQ(edit.Write("xx", 2, &done), kXpFileErrChanged);
        EXPECT_EQ(edit.SetSize(3), kXpFileErrChanged);
        (void)edit.Close();
        EXPECT_EQ(Read(target), theirs);
    }
    // Unchanged: the patch goes in, through a link too, which stays one.
    Write(target, "0123456789");
    const std::string link = folder + "/link.jpg";
    ASSERT_EQ(symlink("picture.jpg", link.c_str()), 0);
    {
        XpFileEditedInPlace edit;
        ASSERT_EQ(edit.OpenForEdit(XpStringT<char>(link.c_str())), kXpFileOK);
        ASSERT_EQ(edit.Seek(2, 0), kXpFileOK);
        uint64_t done = 0;
        EXPECT_EQ(edit.Write("xx", 2, &done), kXpFileOK);
        EXPECT_EQ(edit.Close(), kXpFileOK);
    }
    EXPECT_EQ(Read(target), "01xx456789");
    struct stat st = {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Protected, or missing: not opened for the edit (a missing file is never made).
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    XpFileEditedInPlace protectedFile;
    EXPECT_EQ(protectedFile.OpenForEdit(XpStringT<char>(target.c_str())), kXpFileErrProtected);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    XpFileEditedInPlace missing;
    EXPECT_EQ(missing.OpenForEdit(XpStringT<char>((folder + "/missing.jpg").c_str())), kXpFileErrNotFound);
    EXPECT_NE(access((folder + "/missing.jpg").c_str(), F_OK), 0);
}

// Random runs of what the user and other programs do to a file between its reading and its
// replacement (saves by rename or in place, its date put back, a removal, a protection, a link
// put in its place, nothing), at random moments, against a model: the replacement goes through
// exactly when the file is still as read and may be written, and otherwise the file is as the
// last of them left it and the writer learns why (protected, changed, or gone).
// TAVRIN_REPLACE_SEEDS runs more.
TEST_F(XpReplacementFileTest, RandomChangesBetweenReadAndReplaceAgreeWithAModel)
{
    using tavrin::fixture::OtherSave;
    const char* more = std::getenv("TAVRIN_REPLACE_SEEDS");
    const unsigned seeds = more ? unsigned(std::strtoul(more, nullptr, 10)) : 60;
    const std::string elsewhere = folder + "/elsewhere.jpg";
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto below = [&](unsigned n) { return unsigned(random() % n); };
        unlink(target.c_str());
        unlink(elsewhere.c_str());
        Write(target, std::string(below(3) + 5, char('a' + below(26))));
        const XpFileAsRead read = XpLookAtFile(target.c_str());
        // The model: what stands at the target, and whether it is still the file as read.
        std::string model = Read(target);
        bool asRead = true, present = true, isProtected = false;
        const auto act = [&] {
            switch (below(7)) {
            case 0: break;
            case 1:
            case 2:
            case 3: {
                const OtherSave how = OtherSave(below(3));
                if (!present) break;
                if (isProtected && how != OtherSave::kRenameOver) break;  // another program could not either
                tavrin::fixture::SaveAsAnotherProgram(target, "saved " + std::to_string(seed), how);
                model = Read(target);
                asRead = false;
                isProtected = isProtected && how != OtherSave::kRenameOver;
                break;
            }
            case 4:
                if (present) {
                    ASSERT_EQ(unlink(target.c_str()), 0);
                }
                present = false;
                asRead = false;
                isProtected = false;
                break;
            case 5:
                if (!present) break;
                tavrin::fixture::WaitPastChangeTime(target);
                ASSERT_EQ(chmod(target.c_str(), isProtected ? 0644 : 0444), 0);
                isProtected = !isProtected;
                asRead = false;  // a change of status
                break;
            case 6:
                // A link to another file takes the name: the file it names is another file.
                Write(elsewhere, "elsewhere");
                unlink(target.c_str());
                ASSERT_EQ(symlink("elsewhere.jpg", target.c_str()), 0);
                present = true;
                asRead = false;
                isProtected = false;
                model = "elsewhere";
                break;
            }
        };
        XpReplacementFile file;
        const unsigned before = below(3);
        for (unsigned i = 0; i < before; ++i) act();
        int32_t status = file.Create(target, read);
        if (status == kXpFileOK) {
            ASSERT_EQ(file.Write("mine", 4), kXpFileOK);
            for (unsigned i = below(3); i > 0; --i) act();
            status = file.Commit();
        }
        if (asRead) {
            EXPECT_EQ(status, kXpFileOK);
            model = "mine";
        } else {
            EXPECT_EQ(status, isProtected ? kXpFileErrProtected : present ? kXpFileErrChanged : kXpFileErrNotFound);
        }
        file.Discard();
        if (present) {
            EXPECT_EQ(Read(target), model);
        } else {
            EXPECT_NE(access(target.c_str(), F_OK), 0);
        }
        chmod(target.c_str(), 0644);
        for (const std::string& name : Names())
            EXPECT_FALSE(XpIsTemporaryFileName(name)) << name << " stays";
    }
    unlink(target.c_str());
    unlink(elsewhere.c_str());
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
        EXPECT_EQ(written, kXpFileErrNotReadBack);
        EXPECT_EQ(Read(target), "old contents");
    }

    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), kXpFileOK);
    ASSERT_EQ(file.Commit(), kXpFileOK);
    EXPECT_EQ(Read(target), bytes);
}

// Changes made to a file between its writing and its reading back: one byte turned, one byte
// cut off, one byte added.
void TurnAByte(const char* path)
{
    const int fd = open(path, O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, 5), 1);
    byte = static_cast<char>(~byte);
    EXPECT_EQ(pwrite(fd, &byte, 1, 5), 1);
    close(fd);
}
void CutTheLastByte(const char* path)
{
    struct stat st = {};
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(truncate(path, st.st_size - 1), 0);
}
void AddAByte(const char* path)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
}

// What a writer streams, seeks back over and patches, cuts and lengthens (a gap of zero bytes
// among it) is what the file must hold: it replaces the target as it was written, and only when
// it reads back so.
TEST_F(XpReplacementFileTest, AStreamedFileReplacesTheTargetOnlyWhenItReadsBackAsWritten)
{
    for (const XpReplacementFileTesting::BetweenWriteAndReadBack change :
         {XpReplacementFileTesting::BetweenWriteAndReadBack(nullptr), &TurnAByte, &CutTheLastByte, &AddAByte}) {
        Write(target, "old contents");
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        XpFile* out = nullptr;
        ASSERT_EQ(file.OpenStream(&out), kXpFileOK);
        const std::string body(70000, 'b');
        ASSERT_EQ(out->Write("HEAD0000", 8, nullptr), kXpFileOK);
        ASSERT_EQ(out->Write(body.data(), body.size(), nullptr), kXpFileOK);
        ASSERT_EQ(out->Seek(4, 0), kXpFileOK);
        ASSERT_EQ(out->WriteUInt32(0x31323334, kXpByteOrderBig), kXpFileOK);  // the header patched
        char read[4] = {};
        ASSERT_EQ(out->Read(read, 4, nullptr), kXpFileOK);
        EXPECT_EQ(std::string(read, 4), "bbbb");
        ASSERT_EQ(out->SetSize(60000), kXpFileOK);
        ASSERT_EQ(out->Seek(60010, 0), kXpFileOK);
        ASSERT_EQ(out->Write("tail", 4, nullptr), kXpFileOK);
        std::string expected = "HEAD1234" + std::string(60000 - 8, 'b') + std::string(10, '\0') + "tail";
        ASSERT_EQ(out->Close(), kXpFileOK);

        XpReplacementFileTesting::SetBetweenWriteAndReadBack(change);
        const int32_t committed = file.Commit();
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
        if (change == nullptr) {
            EXPECT_EQ(committed, kXpFileOK);
            EXPECT_EQ(Read(target), expected);
        } else {
            EXPECT_EQ(committed, kXpFileErrNotReadBack);
            EXPECT_EQ(Read(target), "old contents");
            // Still not as written: a second try fails as well.
            EXPECT_EQ(file.Commit(), kXpFileErrNotReadBack);
            file.Discard();
        }
        EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"});
    }
}

// The written-bytes sum, taken a block of words at a time, against its definition taken a byte
// at a time: pieces of any length at any place (inside a word, across words, across and onto the
// sum's blocks), and a piece's share is the difference its bytes make to the whole.
TEST(XpWrittenSumTest, PiecesAnywhereSumAsTheDefinitionSays)
{
    constexpr uint64_t kPrime = XpWrittenSum::kPrime;
    const auto byDefinition = [](const std::string& bytes, uint64_t at, uint64_t base) {
        // sum over i of b_i * 256^(i % 4) * base^(i / 4), a byte at a time.
        unsigned __int128 sum = 0;
        unsigned __int128 power = 1;  // base^(word of the byte at at)
        unsigned __int128 square = base;
        for (uint64_t e = at / 4; e != 0; e >>= 1, square = square * square % kPrime)
            if (e & 1) power = power * square % kPrime;
        for (uint64_t i = 0; i < bytes.size(); ++i) {
            const uint64_t place = at + i;
            if (i > 0 && place % 4 == 0) power = power * base % kPrime;
            const unsigned __int128 weight = (uint64_t{1} << (8 * (place % 4))) * power % kPrime;
            sum = (sum + weight * static_cast<uint8_t>(bytes[i])) % kPrime;
        }
        return static_cast<uint64_t>(sum);
    };
    const size_t block = 4 * XpWrittenSum::kBlockWords;
    std::mt19937_64 random(7);
    for (const uint64_t base : {uint64_t{2}, kPrime - 2, XpWrittenSum::RandomBase(), uint64_t{random() % (kPrime - 3) + 2}}) {
        const XpWrittenSum sums(base);
        for (int round = 0; round < 60; ++round) {
            const size_t lengths[] = {1, 3, 4, 5, block - 1, block, block + 1, 3 * block + 7, random() % (5 * block) + 1};
            const uint64_t places[] = {0, 1, 2, 3, block, block * 3 - 2, random() % 100000, (uint64_t{1} << 33) + 5};
            std::string bytes(lengths[round % std::size(lengths)], '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            const uint64_t at = places[(round / 3) % std::size(places)];
            EXPECT_EQ(sums.ShareOf(bytes.data(), bytes.size(), at), byDefinition(bytes, at, base))
                << "base " << base << ", " << bytes.size() << " bytes at " << at;
            // Split anywhere, the two parts add up to the whole; a zero byte counts nothing.
            const size_t cut = random() % (bytes.size() + 1);
            EXPECT_EQ(XpWrittenSum::Add(sums.ShareOf(bytes.data(), cut, at),
                                        sums.ShareOf(bytes.data() + cut, bytes.size() - cut, at + cut)),
                      sums.ShareOf(bytes.data(), bytes.size(), at));
            std::string zeros(bytes.size(), '\0');
            EXPECT_EQ(sums.ShareOf(zeros.data(), zeros.size(), at), 0u);
            // One byte turned anywhere changes the sum.
            std::string turned = bytes;
            turned[random() % turned.size()] ^= static_cast<char>(1 + random() % 255);
            EXPECT_NE(sums.ShareOf(turned.data(), turned.size(), at), sums.ShareOf(bytes.data(), bytes.size(), at));
        }
    }
}

// Writes, seeks, patches, cuts and lengthenings in random order, checked against a plain model
// of the file: every sequence reads back as the model says, and any one byte turned afterwards
// is found. Places and lengths cross the stream's buffer, the read-back's chunks and the blocks
// of words the written-bytes sum takes at a time (patches of about a block, on and off their
// edges, among them).
TEST_F(XpReplacementFileTest, RandomWritesAndCutsReadBackAsAModelOfTheFileSays)
{
    const size_t block = 4 * XpWrittenSum::kBlockWords;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        XpFile* out = nullptr;
        ASSERT_EQ(file.OpenStream(&out), kXpFileOK);
        std::string model;
        for (int step = 0; step < 40; ++step) {
            size_t place = below(model.size() + 5000);
            if (below(6) == 0) {
                ASSERT_EQ(out->SetSize(static_cast<int64_t>(place)), kXpFileOK);
                model.resize(place, '\0');
                continue;
            }
            const size_t kind = below(4);
            if (kind == 1) place = place / block * block + below(3) * (block - 1) / 2;
            std::string bytes(kind == 0   ? below(300000) + 1
                              : kind == 1 ? block - 2 + below(5)
                                          : below(9) + 1,
                              '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            ASSERT_EQ(out->Seek(static_cast<int64_t>(place), 0), kXpFileOK);
            ASSERT_EQ(out->Write(bytes.data(), bytes.size(), nullptr), kXpFileOK);
            if (model.size() < place + bytes.size()) model.resize(place + bytes.size(), '\0');
            model.replace(place, bytes.size(), bytes);
        }
        if (seed % 3 == 0 && !model.empty()) {
            // The same file, one byte turned before it is read back.
            XpReplacementFileTesting::SetBetweenWriteAndReadBack(&TurnAByte);
            const int32_t committed = file.Commit();
            XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
            EXPECT_EQ(committed, model.size() > 5 ? kXpFileErrNotReadBack : kXpFileOK) << "seed " << seed;
            continue;
        }
        // The stream left open: Commit closes it.
        ASSERT_EQ(file.Commit(), kXpFileOK) << "seed " << seed;
        ASSERT_EQ(Read(target), model) << "seed " << seed;
    }
}

// How many files were about to be read back.
std::atomic<int> g_readBacks{0};
void CountReadBack(const char*) { ++g_readBacks; }

// Pieces put anywhere by several threads at once (the rows of a picture's tiles, with gaps
// between them that read as zero) replace the target as written, and only when the file reads
// back so; a byte written twice, or a piece that did not go through, fails the check as well.
TEST_F(XpReplacementFileTest, PiecesFromSeveralThreadsReplaceTheTargetOnlyWhenTheyReadBack)
{
    const XpReplacementFileTesting::BetweenWriteAndReadBack changes[] = {nullptr, &TurnAByte, &CutTheLastByte,
                                                                         &AddAByte};
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 random(seed);
        // Pieces of a file in random order, some places left out; each thread takes every
        // fourth piece.
        std::vector<std::pair<size_t, std::string>> pieces;
        std::string model;
        for (size_t at = random() % 3; model.size() < 200000;) {
            std::string bytes(1 + random() % 7000, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            model.resize(at, '\0');
            model += bytes;
            pieces.emplace_back(at, bytes);
            at += bytes.size() + (random() % 3 == 0 ? random() % 5000 : 0);
        }
        std::shuffle(pieces.begin(), pieces.end(), random);
        const auto change = changes[seed % std::size(changes)];
        Write(target, "old contents");
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = t; i < pieces.size(); i += 4)
                    EXPECT_EQ(file.WriteAt(pieces[i].first, pieces[i].second.data(), pieces[i].second.size()), kXpFileOK);
            });
        }
        for (std::thread& thread : threads) thread.join();
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(change);
        const int32_t committed = file.Commit();
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
        EXPECT_EQ(committed, change == nullptr ? kXpFileOK : kXpFileErrNotReadBack) << "seed " << seed;
        EXPECT_TRUE(Read(target) == (change == nullptr ? model : "old contents")) << "seed " << seed;
    }

    Write(target, "old contents");
    XpReplacementFile twice;
    ASSERT_EQ(twice.Create(target), kXpFileOK);
    ASSERT_EQ(twice.WriteAt(0, "abcdef", 6), kXpFileOK);
    ASSERT_EQ(twice.WriteAt(2, "XY", 2), kXpFileOK);
    EXPECT_EQ(twice.Commit(), kXpFileErrNotReadBack);
    XpReplacementFile full;
    ASSERT_EQ(full.Create(target), kXpFileOK);
    // A descriptor that takes no write, as a full disk or a write error leaves one.
    EXPECT_NE(full.WriteAt(uint64_t{1} << 62, "x", 1), kXpFileOK);
    EXPECT_EQ(full.Commit(), kXpFileErrWrite);
    EXPECT_EQ(Read(target), "old contents");
}

// A remakeable file (a conversion's output) replacing no data takes the target's place without
// being read back, and one replacing a file that holds data is read back as any other; a file
// that is not remakeable is always read back.
TEST_F(XpReplacementFileTest, ARemakeableFileIsReadBackOnlyWhenItReplacesData)
{
    struct Case {
        const char* before;  // null: no target
        bool remakeable;
        bool readBack;
    };
    const Case cases[] = {
        {nullptr, true, false}, {"", true, false}, {"old contents", true, true},
        {nullptr, false, true}, {"", false, true}, {"old contents", false, true},
    };
    for (const Case& c : cases) {
        for (const bool streamed : {true, false}) {
            const std::string what = std::string(c.before ? c.before : "(none)") + (c.remakeable ? ", remakeable" : "") +
                                     (streamed ? ", streamed" : ", in pieces");
            unlink(target.c_str());
            if (c.before) Write(target, c.before);
            XpReplacementFile file;
            file.SetRemakeable(c.remakeable);
            ASSERT_EQ(file.Create(target), kXpFileOK);
            if (streamed) {
                XpFile* out = nullptr;
                ASSERT_EQ(file.OpenStream(&out), kXpFileOK);
                ASSERT_EQ(out->Write("new contents", 12, nullptr), kXpFileOK);
            } else {
                ASSERT_EQ(file.WriteAt(4, "contents", 8), kXpFileOK);
                ASSERT_EQ(file.WriteAt(0, "new ", 4), kXpFileOK);
            }
            g_readBacks = 0;
            XpReplacementFileTesting::SetBetweenWriteAndReadBack(&CountReadBack);
            EXPECT_EQ(file.Commit(), kXpFileOK) << what;
            XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
            EXPECT_EQ(g_readBacks, c.readBack ? 1 : 0) << what;
            EXPECT_EQ(Read(target), "new contents") << what;
            EXPECT_EQ(Names(), (std::set<std::string>{"picture.jpg"})) << what;
        }
    }
}

// What another program does to the target in the instant between the last look at it and the
// rename.
std::function<void(const char*)> g_inTheInstant;
void InTheInstant(const char* target)
{
    if (g_inTheInstant) g_inTheInstant(target);
}

// A name reserved by an empty file (which trades places with the new one) or one where nothing
// was: what another program saves there in the very instant of the rename stays, whether it
// wrote into the empty file or put its own there, for a file Commit waits for and one it does
// not (a conversion's output); the replacement says so and leaves no file of its own. Nothing
// done there in that instant, the replacement goes through.
TEST_F(XpReplacementFileTest, WhatAnotherProgramSavesInTheInstantOfTheRenameStays)
{
    using tavrin::fixture::OtherSave;
    const auto writtenInto = [](const char* at) {
        tavrin::fixture::SaveAsAnotherProgram(at, "their version", OtherSave::kInPlace);
    };
    const auto renamedOver = [](const char* at) {
        tavrin::fixture::SaveAsAnotherProgram(at, "their version", OtherSave::kRenameOver);
    };
    const struct {
        const char* what;
        bool reserved;  // an empty file made exclusively; else nothing there
        bool remakeable;
        std::function<void(const char*)> instant;
        const char* left;
    } cases[] = {
        {"written into the reserved file", true, true, writtenInto, "their version"},
        {"written into the reserved file, waited for", true, false, writtenInto, "their version"},
        {"renamed over the reserved file", true, true, renamedOver, "their version"},
        {"renamed over the reserved file, waited for", true, false, renamedOver, "their version"},
        {"made where nothing was", false, true, [](const char* at) { Write(at, "their version"); }, "their version"},
        {"nothing done, reserved", true, true, nullptr, "mine"},
        {"nothing done, reserved, waited for", true, false, nullptr, "mine"},
        {"nothing done, nothing there", false, true, nullptr, "mine"},
    };
    XpReplacementFileTesting::SetBeforePutInPlace(&InTheInstant);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(target.c_str());
        XpFileAsRead read;
        if (c.reserved) {
            const int made = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(made, 0);
            read.exists = fstat(made, &read.status) == 0;
            close(made);
        }
        {
            XpReplacementFile file;
            // Made again from files that stay: over an empty file it is not waited for.
            file.SetRemakeable(c.remakeable);
            ASSERT_EQ(file.Create(target, read), kXpFileOK);
            XpFile* out = nullptr;
            ASSERT_EQ(file.OpenStream(&out), kXpFileOK);
            ASSERT_EQ(out->Write("mine", 4, nullptr), kXpFileOK);
            g_inTheInstant = c.instant;
            EXPECT_EQ(file.Commit(), c.instant ? int32_t(kXpFileErrChanged) : int32_t(kXpFileOK));
            g_inTheInstant = nullptr;
        }
        EXPECT_EQ(Read(target), c.left);
        EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"}) << "no file of the replacement stays";
    }
    XpReplacementFileTesting::SetBeforePutInPlace(nullptr);
}

// A writer handed a replacement's temporary file as its target puts its own verified file in
// that place; the first replacement checks it against what the writer verified before it takes
// the target's place.
TEST_F(XpReplacementFileTest, AFileAnotherReplacementPutInPlaceIsCheckedAgainstWhatItVerified)
{
    for (const bool turned : {true, false}) {
        Write(target, "old contents");
        XpReplacementFile outer;
        ASSERT_EQ(outer.Create(target), kXpFileOK);
        {
            XpReplacementFile inner;
            ASSERT_EQ(inner.Create(outer.Path()), kXpFileOK);
            XpFile* out = nullptr;
            ASSERT_EQ(inner.OpenStream(&out), kXpFileOK);
            ASSERT_EQ(out->Write("new contents", 12, nullptr), kXpFileOK);
            ASSERT_EQ(inner.Commit(), kXpFileOK);
        }
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(turned ? &TurnAByte : nullptr);
        const int32_t committed = outer.Commit();
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
        EXPECT_EQ(committed, turned ? kXpFileErrNotReadBack : kXpFileOK);
        // Nor does a second try take it unchecked.
        if (turned) {
            EXPECT_EQ(outer.Commit(), kXpFileErrNotReadBack);
        }
        EXPECT_EQ(Read(target), turned ? "old contents" : "new contents");
    }
}


// A check the writer makes right before the rename (that the target is still the file it read)
// runs once the file has read back as written, never for one that did not; what it refuses
// keeps the target and is what Commit returns, and a later Commit reads the file back again.
TEST_F(XpReplacementFileTest, ACheckJustBeforeTheRenameFollowsTheReadBackAndMayRefuse)
{
    Write(target, "old contents");
    int checks = 0;
    const auto check = [&](int32_t status) {
        return [&checks, status] {
            ++checks;
            return status;
        };
    };
    {
        XpReplacementFile file;
        ASSERT_EQ(file.Create(target), kXpFileOK);
        XpFile* out = nullptr;
        ASSERT_EQ(file.OpenStream(&out), kXpFileOK);
        ASSERT_EQ(out->Write("new contents", 12, nullptr), kXpFileOK);
        XpReplacementFileTesting::SetBetweenWriteAndReadBack(&TurnAByte);
        EXPECT_EQ(file.Commit(check(kXpFileOK)), kXpFileErrNotReadBack);
        EXPECT_EQ(checks, 0);
    }
    XpFile* out = nullptr;
    XpReplacementFile file;
    ASSERT_EQ(file.Create(target), kXpFileOK);
    ASSERT_EQ(file.OpenStream(&out), kXpFileOK);
    ASSERT_EQ(out->Write("new contents", 12, nullptr), kXpFileOK);
    g_readBacks = 0;
    XpReplacementFileTesting::SetBetweenWriteAndReadBack(&CountReadBack);
    EXPECT_EQ(file.Commit([&] {
        EXPECT_EQ(g_readBacks, 1);
        return check(kXpFileErrChanged)();
    }),
              kXpFileErrChanged);
    EXPECT_EQ(Read(target), "old contents");
    EXPECT_EQ(file.Commit(check(kXpFileOK)), kXpFileOK);
    XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr);
    EXPECT_EQ(g_readBacks, 2);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(Read(target), "new contents");
    EXPECT_EQ(Names(), std::set<std::string>{"picture.jpg"});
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
