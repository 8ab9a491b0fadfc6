#include "platform/data/XpPipeSender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

class XpPipeSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pipetest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/vexoRawApp_Pipe";
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    bool Exists(const std::string& path) const
    {
        struct stat st = {};
        return lstat(path.c_str(), &st) == 0;
    }

    std::string m_dir;
    std::string m_path;
};

std::string ReadAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// The receiver creates the pipe and waits in its own thread; an extra read
// end opened beforehand makes the send independent of when the receiver
// reaches its wait.
void Deliver(const std::string& path, const std::string& message, std::string* received,
             int32_t* openResult)
{
    XpPipeSender receiver(path.c_str());
    ASSERT_EQ(receiver.CreatePipe(), 0);
    ASSERT_TRUE(receiver.IsCreated());
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const int keeper = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keeper, 0);

    std::thread thread([&] {
        *openResult = receiver.Open(false);
        if (*openResult == 0) *received = ReadAll(receiver.GetDescriptor());
        receiver.Close();
    });
    XpPipeSender sender(path.c_str());
    EXPECT_TRUE(sender.Send(message.c_str()));
    EXPECT_FALSE(sender.IsOpen());
    thread.join();
    close(keeper);
}

TEST_F(XpPipeSenderTest, MessageReachesReceiverThread)
{
    std::string received;
    int32_t result = -1;
    const std::string message = "%2Fhome%2Fuser%2Fa%20b.kpx?Command=2&Version=-1";
    Deliver(m_path, message, &received, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received, message + std::string(1, '\0'));  // with its terminating zero
    EXPECT_FALSE(Exists(m_path));  // the receiver took the name away

    // A message larger than the pipe's buffer arrives whole.
    const std::string large(200000, 'x');
    Deliver(m_path, large, &received, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received.size(), large.size() + 1);
    EXPECT_EQ(received.compare(0, large.size(), large), 0);
}

TEST_F(XpPipeSenderTest, SenderRefusesWhatIsNotAWaitingPipe)
{
    XpPipeSender sender(m_path.c_str());
    EXPECT_FALSE(sender.Send("nobody"));
    EXPECT_FALSE(Exists(m_path));  // the sender never creates the pipe
    EXPECT_EQ(sender.Write("x", 1), 1);
    EXPECT_EQ(sender.Close(), 1);

    // A regular file at the path is neither written nor removed.
    { std::ofstream(m_path) << "keep"; }
    EXPECT_FALSE(sender.Send("data"));
    std::ifstream in(m_path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    unlink(m_path.c_str());

    // A pipe without a reader: refused, and left for its creator.
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_FALSE(sender.Send("data"));
    EXPECT_TRUE(Exists(m_path));

    // A link to a pipe that has a reader is not followed.
    const std::string link = m_dir + "/link";
    ASSERT_EQ(symlink(m_path.c_str(), link.c_str()), 0);
    const int reader = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    XpPipeSender viaLink(link.c_str());
    EXPECT_FALSE(viaLink.Send("data"));
    char c;
    EXPECT_LE(read(reader, &c, 1), 0);  // nothing arrived

    // The real pipe with that reader takes the message; the sender removes nothing.
    EXPECT_TRUE(sender.Send("ok"));
    EXPECT_TRUE(Exists(m_path));
    char buffer[8] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "ok");
    close(reader);
}

TEST_F(XpPipeSenderTest, ReaderThatLeavesMakesTheWriteFailWithoutEndingTheProcess)
{
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    const int reader = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    XpPipeSender sender(m_path.c_str());
    ASSERT_EQ(sender.OpenForWrite(), 0);
    close(reader);
    EXPECT_EQ(sender.Write("lost", 5), 4);
    EXPECT_EQ(sender.Close(), 0);
    EXPECT_FALSE(sender.IsOpen());
}

TEST_F(XpPipeSenderTest, RemovePipeCancelsTheWait)
{
    XpPipeSender receiver(m_path.c_str());
    int32_t result = -1;
    std::thread thread([&] { result = receiver.Open(false); });
    // Whether the receiver is already waiting or not yet, the cancel holds.
    EXPECT_EQ(receiver.RemovePipe(), 0);
    thread.join();
    EXPECT_EQ(result, 4);
    EXPECT_FALSE(receiver.IsOpen());
    EXPECT_FALSE(receiver.IsCreated());
    EXPECT_FALSE(Exists(m_path));

    // A cancel is used up by the wait it ended: the next one waits again.
    receiver.CreatePipe();
    EXPECT_TRUE(Exists(m_path));
    EXPECT_EQ(receiver.Close(), 0);  // not open, created: removes the pipe
    EXPECT_FALSE(Exists(m_path));
    EXPECT_EQ(receiver.Close(), 1);
}

TEST(XpStringToBytesTest, CopiesWithTerminatingZero)
{
    size_t size = 0;
    void* bytes = XpStringToBytes("abc", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(bytes, "abc", 4), 0);
    std::free(bytes);
    bytes = XpStringToBytes("", &size);
    EXPECT_EQ(size, 1u);
    std::free(bytes);
}

}  // namespace
