// The notice client against the loopback notice server: the list grammar,
// the order and naming of the kept documents, the images, what a refused or
// failed fetch keeps, names that must not become paths, what the list
// request carries, and consent.

#include "services/notices/BfAnnounce.h"

#include <gtest/gtest.h>

#include "tests/services/NoticeFixture.h"

namespace {

using tavrin::fixture::LoopbackServer;
using tavrin::fixture::NoticeDocument;
using tavrin::fixture::NoticeEntry;
using tavrin::fixture::NoticeTest;
using tavrin::fixture::ReadText;
using tavrin::fixture::WriteText;

// Adds nothing of its own but the suite name; the server, the folders, the settings and the
// helpers used below come from NoticeTest.
class NoticeClientTest : public NoticeTest {};

TEST_F(NoticeClientTest, TheListGrammar)
{
    // Each call yields an address to put in a list, and the GUID by which a row recognises that
    // document once it is fetched.
    const std::string a = Serve("A", "GA"), b = Serve("B", "GB"), c = Serve("C", "GC"), d = Serve("D", "GD");
    // An entry is a line with a three-digit code and an address, then a line with the name. In
    // these rows codes 100 to 109 and 200 to 209 deliver a notice and 000 succeeds with none.
    // Incomplete entries, such as one without an address or a name, are dropped alone. CR, LF and
    // NUL all end a line, and blank lines are passed over.
    const struct {
        std::string reply;
        // A code such as 110, 199, abc or +01 fails the whole fetch: in the row with 101 and then
        // 110, the valid first entry is not delivered either.
        bool fetched;
        // Expected in order of name, newest first, not in list order: names A, B, C, D come back
        // as GD, GC, GB, GA.
        std::vector<std::string> guids;
    } table[] = {
        {"101 " + a + "\nA\n", true, {"GA"}},
        {"000 " + a + "\nA\n", true, {}},
        {"1015 " + a + "\nA\n101 " + b + "\nB\n", true, {"GB"}},
        {"abc " + a + "\nA\n", false, {}},
        {"101 " + a + "\nA\n110 " + b + "\nB\n", false, {}},
        {"199 " + a + "\nA\n", false, {}},
        {"100 " + a + "\nA\n109 " + b + "\nB\n200 " + c + "\nC\n209 " + d + "\nD\n", true, {"GD", "GC", "GB", "GA"}},
        {"101 " + a + "\r\nA\r\n\r\n101 " + b + "\rB", true, {"GB", "GA"}},
        {std::string("101 ") + a + '\0' + "A" + '\0' + "101 " + b + "\nB", true, {"GB", "GA"}},
        {"101 " + a + "\nA\n101 " + b, true, {"GA"}},
        {"10\nX\n101 " + a + "\nA\n", true, {"GA"}},
        {"101\nA\n", true, {}},
        {"", true, {}},
        {"+01 " + a + "\nA\n", false, {}},
    };
    for (const auto& row : table) {
        server.Reply("/oshirase/WQD.php", row.reply);
        // Fresh for each row, so GUIDs left from one reply cannot satisfy the next.
        std::vector<std::string> guids;
        EXPECT_EQ(Fetch(&guids), row.fetched) << row.reply;
        EXPECT_EQ(guids, row.guids) << row.reply;
    }
}

TEST_F(NoticeClientTest, TheNewestNoticeIsFetchedFirstAndEqualNamesGetNumberedFiles)
{
    // The list puts February before March, yet March must come first, since 20150301_b sorts above
    // 20150215_a. The three entries that share a name keep their list order, G1, G2, G3, whatever
    // their codes.
    server.Reply("/oshirase/WQD.php", "101 " + Serve("feb", "G-feb") + "\n20150215_a\n" +
                                          "101 " + Serve("mar", "G-mar") + "\n20150301_b\n" +
                                          "101 " + Serve("x1", "G1") + "\n20150101\n" +
                                          "102 " + Serve("x2", "G2") + "\n20150101\n" +
                                          "103 " + Serve("x3", "G3") + "\n20150101\n");
    std::vector<std::string> guids;
    ASSERT_TRUE(Fetch(&guids));
    EXPECT_EQ(guids, (std::vector<std::string>{"G-mar", "G-feb", "G1", "G2", "G3"}));
    // The first file of a name has no number; later ones get (1), (2). The expected list is in
    // byte order, where the blank in "20150101 (1).xml" sorts before the dot in "20150101.xml".
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"20150101 (1).xml", "20150101 (2).xml", "20150101.xml",
                                                         "20150215_a.xml", "20150301_b.xml"}));
    // Numbers follow list order, so the third entry, G3, is in the file numbered 2.
    EXPECT_NE(ReadText(folder + "/20150101 (2).xml").find("G3"), std::string::npos);
    // The last fetch's notices read back offline, dated by their names.
    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    // With both flags false, the items come from the kept files and no request is made.
    ASSERT_TRUE(Client()->GetAnnounceItems(items, false, false, 0, "", ""));
    EXPECT_EQ(items.size(), 5u);
}

TEST_F(NoticeClientTest, ImagesAreKeptBesideTheDocuments)
{
    server.Reply("/img/one.png", "PNG bytes");
    server.Reply("/img/two.JPEG", "JPEG bytes");
    // Four notices in one document, differing in their image: two that can be fetched, one that
    // the server lacks and one of a type that is not allowed.
    server.Reply("/n/doc", NoticeDocument({{"G-one", "20150301", server.Url("/img/one.png"), ""},
                                           {"G-two", "20150301", server.Url("/img/two.JPEG"), ""},
                                           {"G-missing", "20150301", server.Url("/img/missing.gif"), ""},
                                           {"G-text", "20150301", server.Url("/img/notes.txt"), ""}}));
    server.Reply("/oshirase/WQD.php", "101 " + server.Url("/n/doc") + "\n20150301\n");
    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    ASSERT_TRUE(Client()->GetAnnounceItems(items, true, false, 0, "", ""));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(items[0]->GetIconPath().GetBuffer(), (folder + "/G-one.png").c_str());
    // An image's name is the GUID followed by the last four characters of its address. For one.png
    // that is ".png", dot included; for two.JPEG it is "JPEG", so this name has no dot.
    EXPECT_STREQ(items[1]->GetIconPath().GetBuffer(), (folder + "/G-twoJPEG").c_str());
    // A missing image does not cost the notice itself: the item is still delivered, with an empty
    // icon path.
    EXPECT_TRUE(items[2]->GetIconPath().IsEmpty());
    EXPECT_TRUE(items[3]->GetIconPath().IsEmpty());
    EXPECT_EQ(ReadText(folder + "/G-one.png"), "PNG bytes");
    EXPECT_EQ(ReadText(folder + "/G-twoJPEG"), "JPEG bytes");
    // An image whose type is not allowed is not asked for.
    for (const std::string& path : server.Paths()) EXPECT_NE(path, "/img/notes.txt");
}

TEST_F(NoticeClientTest, AFailedOrRefusedFetchKeepsTheNoticesOfTheLastOne)
{
    server.Reply("/img/one.png", "PNG bytes");
    server.Reply("/n/doc", NoticeDocument({{"G-one", "", server.Url("/img/one.png"), ""}}));
    server.Reply("/oshirase/WQD.php", "101 " + server.Url("/n/doc") + "\n20150301\n");
    ASSERT_TRUE(Fetch());
    // The state that every failed fetch below has to leave as it is, documents and images alike.
    const std::vector<std::string> kept = FilesIn(folder);
    ASSERT_EQ(kept, (std::vector<std::string>{"20150301.xml", "G-one.png"}));

    // Three ways to fail: a refusing code inside a reply with status 200, an error status, and a
    // reply with the byte FF, which cannot occur in UTF-8.
    for (const auto& [reply, status] : std::vector<std::pair<std::string, int>>{
             {"300 refused\nx\n", 200}, {"maintenance", 503}, {"101 x\n\xFF\n", 200}}) {
        server.Reply("/oshirase/WQD.php", reply, status);
        EXPECT_FALSE(Fetch()) << reply;
        EXPECT_EQ(FilesIn(folder), kept) << reply;
    }
    // Nothing of the failed fetches is left beside the notice folder.
    EXPECT_EQ(FilesIn(home.File("config/Common")), (std::vector<std::string>{"Announce"}));

    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    ASSERT_TRUE(Client()->GetAnnounceItems(items, false, false, 0, "", ""));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_STREQ(items[0]->GetGUID().GetBuffer(), "G-one");
    EXPECT_STREQ(items[0]->GetIconPath().GetBuffer(), (folder + "/G-one.png").c_str());
    // The document was served with an empty date, so the year can only come from the file name
    // 20150301.xml.
    EXPECT_EQ(items[0]->GetDate().GetYear(), 2015);
}

TEST_F(NoticeClientTest, ASlowServerTimesOutAndTheFetchFails)
{
    LoopbackServer::Route slow;
    // Released only after the checks, so the call below can return only because its 200 ms limit
    // ran out.
    slow.hold = true;
    server.Set("/oshirase/WQD.php", slow);
    BfHttpLimits limits;
    limits.totalTimeoutMs = 200;
    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    EXPECT_FALSE(Client(limits)->GetAnnounceItems(items, true, false, 0, "", ""));
    EXPECT_TRUE(items.empty());
    server.Release();
}

TEST_F(NoticeClientTest, NamesFromTheServerNeverWriteOutsideTheNoticeFolder)
{
    server.Reply("/img/i.png", "PNG bytes");
    const std::string image = server.Url("/img/i.png");
    // Images are named after GUIDs, so a GUID is as much a path risk as a name in the list. The
    // first three would climb out of the folder or into a subfolder; only "good" can serve as a
    // file name.
    server.Reply("/n/ok", NoticeDocument({{"../g", "", image, ""}, {"..", "", image, ""}, {"a/b", "", image, ""},
                                          {"good", "", image, ""}}));
    std::string list;
    for (const char* name : {"../evil", "a/b", ".hidden", "x..y", "two words", "/abs", "ok"})
        list += "101 " + Serve(std::string("bad") + std::to_string(list.size()), "G") + "\n" + name + "\n";
    list += "101 " + server.Url("/n/ok") + "\nok\n";
    server.Reply("/oshirase/WQD.php", list);

    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    ASSERT_TRUE(Client()->GetAnnounceItems(items, true, false, 0, "", ""));
    // Only the safely named document was fetched; its notices stay, but only
    // the one with a safe GUID has an image.
    ASSERT_EQ(items.size(), 5u);
    int withIcon = 0;
    for (const auto& item : items) withIcon += !item->GetIconPath().IsEmpty();
    EXPECT_EQ(withIcon, 1);
    // Two documents were called ok, hence the numbered second file; none of the unsafe names left
    // a file here.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"good.png", "ok (1).xml", "ok.xml"}));
    // These listings would show anything written one or two levels above the notice folder.
    EXPECT_EQ(FilesIn(home.File("config")), (std::vector<std::string>{"Common"}));
    EXPECT_EQ(FilesIn(home.File("config/Common")), (std::vector<std::string>{"Announce"}));
    EXPECT_FALSE(std::filesystem::exists(home.File("evil.xml")));
    EXPECT_FALSE(std::filesystem::exists(home.File("config/Common/evil.xml")));
}

TEST_F(NoticeClientTest, TheListRequestCarriesItsHeadersAndTheStatistics)
{
    statistics->CountLaunch();
    // The blank and the ampersand have to arrive escaped; a bare ampersand would start a new
    // parameter in the form body.
    statistics->CountViewOutputModel("Q & A");
    // Code 000 succeeds without any document to fetch, so the list request is the only one
    // recorded.
    server.Reply("/oshirase/WQD.php", "000\nnothing\n");
    ASSERT_TRUE(Fetch());
    ASSERT_EQ(server.Requests().size(), 1u);
    const auto request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Header("Accept"), "text/*");
    EXPECT_EQ(request.Header("User-Agent"), "TAV Notification Tool");
    // The query is built again after the fetch, so this also requires that fetching leaves the
    // statistics as they were.
    EXPECT_EQ(request.body, statistics->GetStatisticsQuery().GetBuffer());
    // The ampersands on both sides pin the whole pair; without the last one, a count of 10 would
    // match too.
    EXPECT_NE(request.body.find("&LAUNCH_TOTAL=1&"), std::string::npos);
    EXPECT_NE(request.body.find("&VIEW_OUTPUT_MODEL_Q%20%26%20A=1"), std::string::npos);
    EXPECT_NE(request.body.find("&GUID=" + std::string(statistics->GetGUID().GetBuffer())), std::string::npos);
}

TEST_F(NoticeClientTest, TestModeSendsTheTestParameters)
{
    server.Reply("/oshirase/WQD.php", "000\nnothing\n");
    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    // The third argument turns on test mode, which sends a request even though the second is
    // false. The body is then built from the last three arguments alone, with the blank in "E G"
    // escaped, and carries no statistics.
    ASSERT_TRUE(Client()->GetAnnounceItems(items, false, true, 7, "JPN", "E G"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, "REGION=JPN&LANG=E%20G&TESTFLAG=7&CLIENTVERSION=VEDEZO5.1.20");
}

TEST_F(NoticeClientTest, WithoutConsentNothingIsRequested)
{
    // The list and the questionnaire are both really served, so a request that slipped through
    // would be answered and recorded.
    server.Reply("/oshirase/WQD.php", "101 " + Serve("A", "GA") + "\nA\n");
    server.Reply("/oshirase/questionnaire/popupcount.php",
                 tavrin::fixture::PlistText("<key>pop_init</key><integer>1</integer>"));
    const std::string test = server.Url("/oshirase/questionnaire/popupcount.php");
    const BfServiceSettings consented = settings;
    for (int variant = 0; variant < 3; ++variant) {
        // Starting again from the consented copy changes one setting per round, so a refusal can
        // be put down to that setting alone.
        settings = consented;
        if (variant == 0) settings.fetchNotices = false;
        if (variant == 1) settings.noticeServer = "";
        // A server name must not bring a path along: this one is refused although its host part is
        // the loopback address.
        if (variant == 2) settings.noticeServer = "127.0.0.1/evil";
        std::vector<std::unique_ptr<BfAnnounceItem>> items;
        EXPECT_FALSE(Client()->GetAnnounceItems(items, true, false, 0, "", "")) << variant;
        EXPECT_FALSE(Client()->GetAnnounceItems(items, false, true, 0, "", "")) << variant;
        if (variant == 0) {
            // Without consent, even an explicit test address is not asked.
            EXPECT_EQ(Client()->GetEnqueteInfo(true, true, test.c_str()), nullptr);
            EXPECT_EQ(Client()->GetEnqueteInfo(false, false, ""), nullptr);
        } else {
            // A test address names a server of its own, so here the questionnaire is asked for
            // without one.
            EXPECT_EQ(Client()->GetEnqueteInfo(true, false, ""), nullptr) << variant;
        }
    }
    // Checked once after the loop, and so for all three variants together; not even the notice
    // folder may have been created.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Notices without statistics: the request names only the language, the
    // region and the version.
    settings = consented;
    settings.sendStatistics = false;
    ASSERT_TRUE(Fetch());
    ASSERT_FALSE(server.Requests().empty());
    // The list is requested before any document, so its body is the first one recorded. Comparing
    // the whole string rules out any further parameter.
    EXPECT_EQ(server.Requests()[0].body, "CLIENTVERSION=VEDEZO5.1.20&LANG=JPN&REGION=JPN");
}

TEST_F(NoticeClientTest, OfflineOnlyVisibleXmlFilesAreRead)
{
    // No date in the document, so the one checked below has to come from the file name:
    // 20150301_note gives 1 March 2015.
    const std::string undated = NoticeDocument({{"G", "", "http://h/i.gif", ""}});
    WriteText(folder + "/.hidden.xml", NoticeDocument({{"G-hidden", "", "", ""}}));
    // The only file that counts: the extension is matched without regard to case.
    WriteText(folder + "/20150301_note.XML", undated);
    WriteText(folder + "/readme.txt", NoticeDocument({{"G-text", "", "", ""}}));
    // A folder whose name ends like a document's must be passed over, not opened as a file.
    std::filesystem::create_directories(folder + "/sub.xml");
    std::vector<std::unique_ptr<BfAnnounceItem>> items;
    ASSERT_TRUE(Client()->GetAnnounceItems(items, false, false, 0, "", ""));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetDate().GetYear(), 2015);
    EXPECT_EQ(items[0]->GetDate().GetMonth(), 3);
    EXPECT_EQ(items[0]->GetDate().GetDay(), 1);
    // The image's path is set whether or not the file is there.
    EXPECT_STREQ(items[0]->GetIconPath().GetBuffer(), (folder + "/G.gif").c_str());
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
