// The HTTP transport against a loopback server: what a post sends and
// receives, and what it refuses: slow servers, oversized replies, other
// schemes, long redirect chains, error statuses and text that is not UTF-8.

#include "services/notices/INetworkTools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/services/LoopbackServer.h"
#include "tests/services/StatisticsHome.h"

namespace {

using tavrin::fixture::LoopbackServer;
using tavrin::fixture::ReadText;
using tavrin::fixture::TempFolder;

class HttpTransportTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to build
    // addresses from a port that was never bound.
    void SetUp() override { ASSERT_TRUE(m_server.IsBound()); }

    // Builds a fresh tool for every call, so the limits given apply to that one post. The length
    // comes from strlen, which means a body with a NUL inside would be cut there; a null body is
    // passed on with length 0 and never reaches strlen.
    bool Post(const std::string& path, const char* body, XpStringT<char>* reply, BfHttpLimits limits = {})
    {
        AnnounceNetworkTool tool(limits);
        return tool.Post(m_server.Url(path).c_str(), "Accept: text/*\r\nUser-Agent: Test Agent\r\n", body,
                         body ? std::strlen(body) : 0, reply, 0);
    }

    // GoogleTest constructs the fixture anew for each test, so routes and recorded requests start
    // out empty and request counts can be exact.
    LoopbackServer m_server;
    TempFolder m_temp;
};

TEST_F(HttpTransportTest, APostSendsItsHeadersAndBodyAndReturnsTheReply)
{
    m_server.Reply("/echo", "r\xC3\xA9ponse");
    XpStringT<char> reply = "unchanged";
    ASSERT_TRUE(Post("/echo", "A=1&B=2", &reply));
    EXPECT_STREQ(reply.GetBuffer(), "r\xC3\xA9ponse");
    ASSERT_EQ(m_server.Requests().size(), 1u);
    const auto request = m_server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "A=1&B=2");
    EXPECT_EQ(request.Header("Accept"), "text/*");
    EXPECT_EQ(request.Header("User-Agent"), "Test Agent");

    // A null body sends an empty one; an address with a blank is escaped.
    m_server.Reply("/a b", "ok");
    ASSERT_TRUE(Post("/a b", nullptr, &reply));
    // httplib decodes the path before the handler sees it, so both the route table and the record
    // use the plain blank, not %20.
    EXPECT_EQ(m_server.Requests().back().path, "/a b");
    EXPECT_EQ(m_server.Requests().back().body, "");
    // The blank becomes %20 and each byte of the two-byte letter its own escape, while %41 stays
    // as it is; escaping its percent sign again would give %2541.
    EXPECT_STREQ(BfEscapeAddress("http://h/a b?x=\xC3\xA9&y=%41").GetBuffer(), "http://h/a%20b?x=%C3%A9&y=%41");
}

TEST_F(HttpTransportTest, RefusedRepliesLeaveTheReplyUnchanged)
{
    // One byte over the limit: 1,048,576 + 1.
    const std::string big((size_t{1} << 20) + 1, 'x');
    m_server.Reply("/big", big);
    // In UTF-8, E9 opens a three-byte sequence; here the text ends right after it.
    m_server.Reply("/latin1", "caf\xE9");
    m_server.Reply("/error", "<html>server error</html>", 500);
    LoopbackServer::Route toFile;
    toFile.location = "file:///etc/passwd";
    m_server.Set("/to-file", toFile);
    // Hops 0 to 5 each redirect to the next number, and /hop6 answers. Starting at /hop0 thus
    // takes six redirects, one too many, and starting at /hop1 takes five.
    for (int i = 0; i < 6; ++i) {
        LoopbackServer::Route hop;
        hop.location = m_server.Url("/hop" + std::to_string(i + 1));
        m_server.Set("/hop" + std::to_string(i), hop);
    }
    m_server.Reply("/hop6", "arrived");

    for (const char* path : {"/big", "/latin1", "/error", "/to-file", "/hop0", "/missing"}) {
        // Preset in each round, so that text written before a refusal would show.
        XpStringT<char> reply = "unchanged";
        EXPECT_FALSE(Post(path, "", &reply)) << path;
        EXPECT_STREQ(reply.GetBuffer(), "unchanged") << path;
    }
    // Five redirects are followed.
    XpStringT<char> reply;
    EXPECT_TRUE(Post("/hop1", "", &reply));
    EXPECT_STREQ(reply.GetBuffer(), "arrived");
    // A reply of exactly the limit is whole.
    m_server.Reply("/limit", big.substr(1));
    EXPECT_TRUE(Post("/limit", "", &reply));
    EXPECT_EQ(reply.Length(), 1 << 20);
    // Only http and https addresses are asked at all.
    AnnounceNetworkTool tool;
    EXPECT_FALSE(tool.Post("file:///etc/hostname", "", "", 0, &reply, 0));
    // Host() gives address and port without a scheme, so this one is refused although the server
    // is listening there.
    EXPECT_FALSE(tool.Post(m_server.Host().c_str(), "", "", 0, &reply, 0));
}

TEST_F(HttpTransportTest, ASlowServerTimesOut)
{
    LoopbackServer::Route slow;
    // The handler blocks until Release, so the post can end only through its own 200 ms limit.
    slow.hold = true;
    slow.body = "late";
    m_server.Set("/slow", slow);
    BfHttpLimits limits;
    limits.totalTimeoutMs = 200;
    XpStringT<char> reply = "unchanged";
    EXPECT_FALSE(Post("/slow", "", &reply, limits));
    EXPECT_STREQ(reply.GetBuffer(), "unchanged");
    // Wakes the handler still waiting on this route.
    m_server.Release();
}

TEST_F(HttpTransportTest, DownloadsReplaceTheFileOnlyWithAWholeReply)
{
    // The explicit length 10 keeps the two NUL bytes at the end; built from the literal alone, the
    // string would stop before them.
    m_server.Reply("/image.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    m_server.Reply("/large.png", std::string(2000, 'x'));
    m_server.Reply("/gone.png", "not found", 404);
    LoopbackServer::Route toFile;
    toFile.location = "file:///etc/passwd";
    m_server.Set("/redirect.png", toFile);

    BfHttpLimits limits;
    limits.maxDownloadBytes = 1000;
    AnnounceNetworkTool tool(limits);
    // All downloads below share this target: the first fills it, and each refused one must leave
    // those ten bytes in place.
    const std::string target = m_temp.File("image.png");
    ASSERT_TRUE(tool.DownloadToFile(m_server.Url("/image.png").c_str(), target.c_str()));
    EXPECT_EQ(ReadText(target), std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    EXPECT_EQ(m_server.Requests().back().method, "GET");

    // One refusal of each kind: 2000 bytes against a limit of 1000, an error status, and a
    // redirect that leaves http.
    for (const char* path : {"/large.png", "/gone.png", "/redirect.png"}) {
        EXPECT_FALSE(tool.DownloadToFile(m_server.Url(path).c_str(), target.c_str())) << path;
        EXPECT_EQ(ReadText(target), std::string("\x89PNG\r\n\x1A\n\0\0", 10)) << path;
    }
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_temp.Path()), {}), 1);
}

TEST(HttpText, OnlyHttpAddressesCount)
{
    EXPECT_TRUE(BfIsHttpAddress("HTTPS://x"));
    EXPECT_TRUE(BfIsHttpAddress("http://x"));
    // A scheme with no host after it is not an address.
    EXPECT_FALSE(BfIsHttpAddress("http://"));
    EXPECT_FALSE(BfIsHttpAddress("ftp://x"));
    EXPECT_FALSE(BfIsHttpAddress("x"));
}

}  // namespace
