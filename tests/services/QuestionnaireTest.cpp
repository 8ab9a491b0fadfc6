// The questionnaire: the invitation rule, the stored state per questionnaire
// version, the popup counts from the server and the questionnaire page.

#include "services/notices/BfEnqueteItem.h"

#include <gtest/gtest.h>

#include "platform/data/XpUrl.h"
#include "tests/services/NoticeFixture.h"

namespace {

using tavrin::fixture::NoticeTest;
using tavrin::fixture::PlistText;

// Drives BfEnqueteItem from four sides: pure decisions on given counts, saving and loading through
// object lifetimes, replies of the fixture's server, and the page address built from the settings.
// An item built without arguments takes up what is stored, one built with a version and counts
// stands for a delivered questionnaire, and changes reach the store when an item is destroyed. The
// braces in the tests are therefore part of the sequence: each closing brace is a save point for
// the block that follows.
class QuestionnaireTest : public NoticeTest {};

// With no invitation yet, an init above 0 invites from that launch on. After one, the distance
// from the popped launch must be a positive multiple of rep: popped 7 and rep 10 give 17 and 27,
// not 16 or 18. An init of 0 turns off both, so launch 17 stays quiet in the second row.
TEST_F(QuestionnaireTest, ShouldPopup)
{
    // An answer stops the repeats unless rev is set, as the two answered rows show. A rep of 0
    // means no repeats, and -3 works like 3: 10 - 7 = 3 invites, 11 - 7 = 4 does not. The
    // INT32_MIN row needs a distance wider than 32 bits: INT32_MAX - INT32_MIN is 4294967295, no
    // multiple of 10, while five launches earlier it is 4294967290, which is one.
    const struct {
        int32_t popInit, popRep, popRev;
        int32_t popped;  // -1: never shown
        bool answered;
        std::vector<std::pair<int32_t, bool>> launches;
    } table[] = {
        {0, 10, 1, -1, false, {{1, false}, {5, false}, {100, false}}},
        {0, 10, 1, 7, false, {{17, false}}},
        {5, 0, 0, -1, false, {{4, false}, {5, true}, {6, true}}},
        {5, 10, 0, 7, false, {{7, false}, {12, false}, {16, false}, {17, true}, {27, true}, {0, false}, {-3, false}}},
        {5, 10, 0, 7, true, {{17, false}, {27, false}}},
        {5, 10, 1, 7, true, {{17, true}, {18, false}}},
        {5, 0, 1, 7, false, {{17, false}, {8, false}}},
        {5, -3, 0, 7, false, {{10, true}, {11, false}}},
        {5, 10, 0, INT32_MIN, false, {{INT32_MAX, false}, {INT32_MAX - 5, true}}},
    };
    for (const auto& row : table) {
        // A negative version is never stored, so the rows do not share state.
        BfEnqueteItem item(-1, 0, 0, row.popInit, row.popRep, row.popRev);
        // The marker -1 is skipped, so those rows keep the state of a fresh item.
        if (row.popped != -1) item.SetPoppedTime(row.popped);
        if (row.answered) item.SetAnswered();
        for (const auto& [launch, expected] : row.launches)
            EXPECT_EQ(item.ShouldPopup(launch), expected)
                << "init " << row.popInit << " rep " << row.popRep << " rev " << row.popRev << " popped "
                << row.popped << " answered " << row.answered << " launch " << launch;
    }
}

TEST_F(QuestionnaireTest, TheStoredStateCarriesOverOnlyForTheSameVersion)
{
    {
        BfEnqueteItem item(1, 0, 0, 5, 10, 0);
        item.SetPoppedTime(7);
        item.SetPoppedTime(9);  // only the first invitation counts
        item.SetAnswered();
    }
    {
        BfEnqueteItem stored;
        EXPECT_EQ(stored.GetVersionMajor(), 1);
        EXPECT_EQ(stored.GetPopInit(), 5);
        EXPECT_EQ(stored.GetPopRep(), 10);
        EXPECT_EQ(stored.GetPoppedTime(), 7);
        EXPECT_TRUE(stored.IsAnswered());
    }
    {
        // The popped launch and the answer come from the store, but the counts come from the
        // arguments, so a server can change the rhythm without inviting again.
        BfEnqueteItem same(1, 0, 0, 3, 4, 5);
        EXPECT_EQ(same.GetPoppedTime(), 7);
        EXPECT_TRUE(same.IsAnswered());
        EXPECT_EQ(same.GetPopInit(), 3);
    }
    {
        // Only the last version part differs, and that is enough to drop the popped launch and the
        // answer.
        BfEnqueteItem newer(1, 0, 1, 5, 10, 0);
        EXPECT_EQ(newer.GetPoppedTime(), -1);
        EXPECT_FALSE(newer.IsAnswered());
    }
    {
        BfEnqueteItem stored;  // the newer version was saved when it went
        EXPECT_EQ(stored.GetVersionMinor(), 1);
        EXPECT_FALSE(stored.IsAnswered());
    }
    {
        BfEnqueteItem negative(-1, 0, 0, 9, 9, 9);
        negative.SetAnswered();
    }
    // Still the 1.0.1 item with init 5; the negative one left neither its 9s nor its answer
    // behind.
    BfEnqueteItem stored;
    EXPECT_EQ(stored.GetVersionMajor(), 1);
    EXPECT_EQ(stored.GetPopInit(), 5);
}

TEST_F(QuestionnaireTest, AReaderNeverPutsBackWhatAnotherItemSavedMeanwhile)
{
    {
        // The reader loads at construction, so it still reports version 0 after the inner item has
        // been saved. Its own end must not write that blank state over 1.2.3.
        BfEnqueteItem reader;  // nothing stored yet
        { BfEnqueteItem delivered(1, 2, 3, 5, 10, 0); }
        EXPECT_EQ(reader.GetVersionMajor(), 0);
    }
    {
        BfEnqueteItem stored;
        EXPECT_EQ(stored.GetVersionMajor(), 1);
        EXPECT_EQ(stored.GetVersionMinor(), 3);
        EXPECT_EQ(stored.GetPopInit(), 5);
    }
    {
        // Locals are destroyed in reverse order, so the reader, declared first, outlives the
        // prompt and still holds the state from before the answer.
        BfEnqueteItem reader;
        BfEnqueteItem prompt(1, 2, 3, 5, 10, 0);
        prompt.SetAnswered();
    }  // the reader goes last
    EXPECT_TRUE(BfEnqueteItem().IsAnswered());
}

TEST_F(QuestionnaireTest, PopupCountsComeFromTheServer)
{
    const std::string path = "/oshirase/questionnaire/popupcount.php";
    server.Reply(path, PlistText("<key>pop_init</key><integer>5</integer><key>pop_rep</key><integer>10</integer>"
                                 "<key>pop_rev</key><integer>1</integer><key>version</key><string>2.1</string>"));
    std::unique_ptr<BfEnqueteItem> item = Client()->GetEnqueteInfo(true, false, "");
    ASSERT_NE(item, nullptr);
    // A version part absent from "2.1" reads as 0, giving 2.1.0.
    EXPECT_EQ(item->GetVersionMajor(), 2);
    EXPECT_EQ(item->GetVersionMid(), 1);
    EXPECT_EQ(item->GetVersionMinor(), 0);
    EXPECT_EQ(item->GetPopInit(), 5);
    EXPECT_EQ(item->GetPopRep(), 10);
    EXPECT_EQ(item->GetPopRev(), 1);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, path);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "TAV Notification Tool");
    item.reset();  // saves the server's counts for the offline starts

    // Offline: the stored state, no request.
    item = Client()->GetEnqueteInfo(false, false, "");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetPopRep(), 10);
    // The count is still 1, which proves the second call was served from the store.
    EXPECT_EQ(server.Requests().size(), 1u);

    // Test mode asks the test address as it stands.
    server.Reply("/test/counts", PlistText("<key>pop_init</key><integer>2</integer><key>version</key><string>x</string>"));
    // The first argument is false, yet a request goes out: test mode alone is enough.
    item = Client()->GetEnqueteInfo(false, true, server.Url("/test/counts").c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetPopInit(), 2);
    // A version text without digits gives 0 instead of failing the whole reply.
    EXPECT_EQ(item->GetVersionMajor(), 0);
    EXPECT_EQ(server.Requests().back().path, "/test/counts");

    // An empty reply, or one that is no property list, gives no questionnaire.
    for (const char* reply : {"", "no plist"}) {
        server.Reply(path, reply);
        EXPECT_EQ(Client()->GetEnqueteInfo(true, false, ""), nullptr) << reply;
    }
}

TEST_F(QuestionnaireTest, TheQuestionnairePageAddress)
{
    settings.questionnairePortal = "portal.example";
    settings.questionnaireTestPortal = "test.example:8443";
    const XpStringT<char> url = BfEnqueteItem::GetQuestionnaireURL(false, settings, *statistics);
    const std::string text(url.GetBuffer());
    // rfind with position 0 can match only at the start, so a result of 0 means the address begins
    // with this text.
    ASSERT_EQ(text.rfind("https://portal.example/portal/tavquestionnaire.php?REGION=JPN&LANG=JPN&VER=VEDEZO5.1.20&GUID=", 0), 0u)
        << text;
    EXPECT_STREQ(XpUrlGetQueryValue(url, "GUID").GetBuffer(), statistics->GetGUID().GetBuffer());
    EXPECT_EQ(std::string(BfEnqueteItem::GetQuestionnaireURL(true, settings, *statistics).GetBuffer())
                  .rfind("https://test.example:8443/portaltest/tavquestionnaire.php?REGION=", 0),
              0u);

    settings.questionnairePortal = "";
    EXPECT_TRUE(BfEnqueteItem::GetQuestionnaireURL(false, settings, *statistics).IsEmpty());
    // A '/' or '?' in the host setting would push the fixed path into the query, so the result is
    // empty, as for no host at all.
    settings.questionnairePortal = "evil.example/x?";
    EXPECT_TRUE(BfEnqueteItem::GetQuestionnaireURL(false, settings, *statistics).IsEmpty());
}

}  // namespace
