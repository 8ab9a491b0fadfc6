#include "platform/files/XpFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/XpFileUtil.h"
#include "platform/files/XpRegularFile.h"

namespace {

class XpFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/xpfileXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { XpDeleteDirectory(root.c_str(), true, nullptr); }

    std::string path(const std::string& name) const { return root + "/" + name; }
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
    bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }

    std::string root;
};

TEST_F(XpFileTest, OpenStatusTable)
{
    struct Case {
        const char* name;     // file to open, below the test folder
        const char* content;  // existing content, or null for a missing file
        int32_t flags;
        int32_t status;
        const char* after;    // content afterwards, or null when no file may exist
    };
    const Case cases[] = {
        {"new-rw", nullptr, 3, 0, ""},                           // created empty
        {"old-rw", "keep", 3, 0, "keep"},                        // content stays
        {"old-w", "gone", 2, 0, ""},                             // emptied
        {"old-r", "read", 1, 0, "read"},
        {"text-r", "t", 0x11, 0, "t"},
        {"no-mode", "x", 0x10, kXpFileErrInvalidArgument, "x"},
        {"zero", "x", 0, kXpFileErrInvalidArgument, "x"},
        {"missing-r", nullptr, 1, kXpFileErrNotFound, nullptr},
        {"missing-text-r", nullptr, 0x11, kXpFileErrNotFound, nullptr},
        {"nodir/missing-w", nullptr, 2, kXpFileErrWrite, nullptr},
        {"nodir/missing-rw", nullptr, 3, kXpFileErrWrite, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content)
            write(c.name, c.content);
        XpFile file(path(c.name).c_str());
        EXPECT_EQ(file.Open(c.flags, false), c.status);
        EXPECT_EQ(file.IsOpen(), c.status == 0);
        EXPECT_EQ(file.GetOpenFlags(), c.flags);
        EXPECT_EQ(file.Close(), c.status == 0 ? 0 : kXpFileErrNotOpen);
        if (c.after)
            EXPECT_EQ(read(c.name), c.after);
        else
            EXPECT_FALSE(exists(c.name));
    }

    // What is no regular file, a folder here, is refused when opened for
    // reading (FIFOs: NothingButARegularFileIsOpenedAndNothingWaits).
    XpFile folder(root.c_str());
    EXPECT_EQ(folder.Open(1, true), kXpFileErrOpenFailed);
    EXPECT_FALSE(folder.IsOpen());

    write("twice", "x");
    XpFile twice(path("twice").c_str());
    ASSERT_EQ(twice.Open(1, true), 0);
    EXPECT_EQ(twice.Open(1, true), kXpFileErrAlreadyOpen);
    EXPECT_TRUE(twice.IsOpen());
    EXPECT_EQ(twice.Close(), 0);
    EXPECT_EQ(twice.Close(), kXpFileErrNotOpen);
}

TEST_F(XpFileTest, NothingButARegularFileIsOpenedAndNothingWaits)
{
    // A FIFO named like a picture or a settings file. The test holds it open
    // for reading and writing itself, so that no open anywhere can block
    // (not even one that a fault lets through); what is checked is that every
    // way of opening refuses it. Opening it for writing without a reader
    // would block for good without the non-blocking open: the test's own
    // end counts as a reader, so that is pinned by the refusal as well.
    const std::string fifo = path("x.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    write("real.jpg", "jpeg");

    for (const int32_t flags : {1, 0x11, 2, 3}) {
        SCOPED_TRACE(flags);
        XpFile file(fifo.c_str());
        EXPECT_EQ(file.Open(flags, true), kXpFileErrOpenFailed);
        EXPECT_FALSE(file.IsOpen());
    }
    errno = 0;
    EXPECT_EQ(XpOpenRegularFile(fifo.c_str()), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(XpOpenRegularFileStream(fifo.c_str()), nullptr);
    EXPECT_EQ(XpOpenRegularFile(root.c_str()), -1);
    EXPECT_FALSE(XpIsReadableFile(fifo.c_str()));
    EXPECT_FALSE(XpCanWriteFile(fifo.c_str()));
    // A link to a FIFO is refused as the FIFO is.
    ASSERT_EQ(symlink(fifo.c_str(), path("link.jpg").c_str()), 0);
    EXPECT_EQ(XpOpenRegularFile(path("link.jpg").c_str()), -1);

    // A regular file opens, in blocking mode as ever.
    const int fd = XpOpenRegularFile(path("real.jpg").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char bytes[8] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 4);
    ::close(fd);
    std::FILE* stream = XpOpenRegularFileStream(path("real.jpg").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(XpIsReadableFile(path("real.jpg").c_str()));
    XpFile real(path("real.jpg").c_str());
    EXPECT_EQ(real.Open(1, true), 0);
    ::close(held);

    // Without anyone at the other end, where a plain open would block for
    // good. Tried in a child process whose alarm would end it, so that a
    // fault can never hold the test; the passing child ends at once.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        bool refused = XpOpenRegularFile(fifo.c_str()) == -1 && errno == ENXIO;
        for (const int32_t flags : {1, 2, 3}) {
            XpFile file(fifo.c_str());
            refused = refused && file.Open(flags, true) == kXpFileErrOpenFailed;
        }
        refused = refused && !XpCanWriteFile(fifo.c_str()) && !XpIsReadableFile(fifo.c_str());
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(XpFileTest, ReadStatusTable)
{
    write("sixty", std::string(60, 'a'));
    XpFile file(path("sixty").c_str());
    std::vector<char> buffer(100);
    uint64_t done = 77;
    EXPECT_EQ(file.Read(buffer.data(), 10, &done), kXpFileErrBadState);  // not open
    EXPECT_EQ(done, 77u);
    ASSERT_EQ(file.Open(1, false), 0);

    struct Case {
        void* buffer;
        uint64_t count;
        int32_t status;
        uint64_t done;  // 77: left untouched
    };
    const Case cases[] = {
        {nullptr, 10, kXpFileErrInvalidArgument, 77},
        {buffer.data(), 0, kXpFileErrInvalidArgument, 77},
        {buffer.data(), 100, kXpFileErrEndOfFile, 60},
        {buffer.data(), 100, kXpFileErrEndOfFile, 0},
    };
    for (const Case& c : cases) {
        done = 77;
        EXPECT_EQ(file.Read(c.buffer, c.count, &done), c.status);
        EXPECT_EQ(done, c.done);
    }
    // The end-of-file indicator was cleared: a rewind reads again.
    ASSERT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(file.Read(buffer.data(), 60, &done), 0);
    EXPECT_EQ(done, 60u);

    // Reading a write-only file and writing a read-only one are refused by
    // the system (EBADF) and reported as access denied.
    EXPECT_EQ(file.Write("x", 1, &done), kXpFileErrAccessDenied);
    EXPECT_EQ(done, 0u);
    XpFile writer(path("w").c_str());
    ASSERT_EQ(writer.Open(2, false), 0);
    EXPECT_EQ(writer.Read(buffer.data(), 1, &done), kXpFileErrAccessDenied);
}

TEST_F(XpFileTest, WriteErrorsAreMapped)
{
    // /dev/full refuses every write with ENOSPC, also for root.
    XpFile full("/dev/full");
    ASSERT_EQ(full.Open(2, true), 0);
    std::vector<char> block(200000, 'z');
    uint64_t done = 1;
    EXPECT_EQ(full.Write(block.data(), block.size(), &done), kXpFileErrNoSpace);
    EXPECT_LT(done, block.size());
    EXPECT_EQ(full.Write("x", 1, nullptr), 0);  // sits in the buffer
    EXPECT_EQ(full.Flush(), kXpFileErrNoSpace);
    full.Close();
    XpFile closed(path("c").c_str());
    EXPECT_EQ(closed.Write("x", 1, nullptr), kXpFileErrBadState);
    EXPECT_EQ(closed.Flush(), kXpFileErrBadState);
    EXPECT_EQ(closed.Seek(0, 0), kXpFileErrBadState);
    EXPECT_EQ(closed.Tell(), -1);
}

TEST_F(XpFileTest, ReadAndWriteInterleave)
{
    XpFile file(path("rw").c_str());
    ASSERT_EQ(file.Open(3, false), 0);
    ASSERT_EQ(file.Write("abcdef", 6, nullptr), 0);
    ASSERT_EQ(file.Seek(2, 0), 0);
    char two[2];
    ASSERT_EQ(file.Read(two, 2, nullptr), 0);
    EXPECT_EQ(std::string(two, 2), "cd");
    ASSERT_EQ(file.Write("XY", 2, nullptr), 0);
    EXPECT_EQ(file.Tell(), 6);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(read("rw"), "abcdXY");
}

TEST_F(XpFileTest, SecondLockingOpenInThisProcessFailsInsteadOfWaiting)
{
    write("locked", "precious");
    XpFile first(path("locked").c_str());
    ASSERT_EQ(first.Open(3, false), 0);

    XpFile second(path("locked").c_str());
    EXPECT_EQ(second.Open(1, false), kXpFileErrOpenFailed);
    EXPECT_FALSE(second.IsOpen());
    // A write-only locking open must not empty the file it could not lock.
    EXPECT_EQ(second.Open(2, false), kXpFileErrOpenFailed);
    EXPECT_EQ(read("locked"), "precious");
    // Without the lock the file opens.
    EXPECT_EQ(second.Open(1, true), 0);
    EXPECT_EQ(second.Close(), 0);
    EXPECT_TRUE(XpIsWritableFile(path("locked").c_str()));

    ASSERT_EQ(first.Close(), 0);
    EXPECT_EQ(second.Open(1, false), 0);
}

TEST_F(XpFileTest, LockHeldByAnotherProcessFailsInsteadOfWaiting)
{
    write("shared", "data");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        XpFile holder(path("shared").c_str());
        const char state = holder.Open(1, false) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &state, 1);
        char byte;
        (void)!::read(release[0], &byte, 1);
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');
    XpFile file(path("shared").c_str());
    EXPECT_EQ(file.Open(3, false), kXpFileErrOpenFailed);
    EXPECT_EQ(read("shared"), "data");
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(file.Open(3, false), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

TEST_F(XpFileTest, SizesAndPositionsAre64Bit)
{
    write("sized", std::string(60, 'b'));
    XpFile file(path("sized").c_str());
    EXPECT_EQ(file.GetSize(), 60);
    ASSERT_EQ(file.Open(1, false), 0);
    ASSERT_EQ(file.Seek(7, 0), 0);
    EXPECT_EQ(file.GetSize(), 60);
    EXPECT_EQ(file.Tell(), 7);  // GetSize keeps the position
    file.Close();

    const int64_t big = (int64_t(5) << 30) + 3;  // a sparse file past 4 GiB
    EXPECT_EQ(file.SetSize(big), 0);              // on a closed file
    EXPECT_EQ(file.GetSize(), big);
    ASSERT_EQ(file.Open(3, false), 0);
    EXPECT_EQ(file.GetSize(), big);
    ASSERT_EQ(file.Seek(-1, 2), 0);
    EXPECT_EQ(file.Tell(), big - 1);
    ASSERT_EQ(file.Write("e", 1, nullptr), 0);
    ASSERT_EQ(file.SetSize(10), 0);  // on an open file, buffered bytes included
    file.Close();
    EXPECT_EQ(read("sized"), std::string(10, 'b'));

    XpFile missing(path("none").c_str());
    EXPECT_EQ(missing.GetSize(), -1);
    EXPECT_EQ(missing.SetSize(4), kXpFileErrWrite);
    EXPECT_EQ(missing.GetTimes(nullptr, nullptr, nullptr), kXpFileErrNotFound);
    EXPECT_FALSE(missing.GetModifiedTime().IsValid());
}

TEST_F(XpFileTest, NamesTimesAndByteOrder)
{
    write("photo.old.jpg", std::string("\x01\x02\x03\x04", 4));
    XpFile file(path("photo.old.jpg").c_str(), 1);
    EXPECT_EQ(std::string(file.GetName().GetBuffer()), "photo.old");
    EXPECT_FALSE(file.IsHidden());
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_EQ(file.SetTimes(nullptr, nullptr, nullptr), kXpFileErrNotSupported);
    EXPECT_TRUE(file.GetModifiedTime().IsValid());
    ASSERT_EQ(file.Open(1, false), 0);
    int32_t value = 0;
    EXPECT_EQ(file.ReadInt32(&value, 3), 0);
    EXPECT_EQ(value, 0x01020304);
    EXPECT_EQ(file.ReadInt32(&value, 3), kXpFileErrEndOfFile);

    XpFile unset(path("photo.old.jpg").c_str(), 3);
    EXPECT_EQ(unset.GetByteOrder(), 0);
    XpFile hidden(path(".hidden").c_str());
    EXPECT_TRUE(hidden.IsHidden());

    // Changing the path closes the file first.
    EXPECT_EQ(file.SetFilePath(path("other").c_str()), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.OpenPath(path("photo.old.jpg").c_str(), 1, false), 0);
    EXPECT_TRUE(file.IsOpen());
}

} // namespace
