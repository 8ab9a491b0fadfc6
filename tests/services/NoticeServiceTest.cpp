// The notice service's start against the loopback notice server: the daily
// rule, test mode and its parameter file, consent, what the two holders make
// of a delivery, the notice list with its state file, quitting during a
// fetch; and the numbers of the notice windows (button pictures, row and
// list layout, the badge, the questionnaire prompt's fit).

#include "services/notices/BfAnnounceService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "framework/config/BfConfiguration.h"
#include "services/notices/BfAnnounceList.h"
#include "services/notices/BfNoticeRules.h"
#include "tests/services/NoticeFixture.h"

namespace {

using tavrin::fixture::LoopbackServer;
using tavrin::fixture::NoticeDocument;
using tavrin::fixture::NoticeTest;
using tavrin::fixture::PlistText;
using tavrin::fixture::ReadText;
using tavrin::fixture::WriteText;

// Registered after the holders: once it hears a delivery, they have.
class DeliveryWaiter : public IBfThreadManagerObserver {
public:
    void OnCommandFinished(BfWorkCommandType, int64_t, IBfWorkCommandData* result, int32_t) override
    {
        // The counters change under the same lock that Wait holds while it tests them, so a
        // delivery arriving between the test and the sleep is not missed.
        std::lock_guard<std::mutex> lock(m_lock);
        ++deliveries;
        // Holds the latest delivery only; a refused fetch is delivered with a null result and sets
        // it back to false.
        withResult = result != nullptr;
        m_wake.notify_all();
    }
    void OnCommandCancelled(BfWorkCommandType, int64_t) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++cancelled;
        m_wake.notify_all();
    }
    // The count is a total since the fixture was made, not since the last call, so a test's second
    // start waits for 2. Cancelled commands count too, or a wait on one would not end. There is no
    // time limit, which is why tests assert Start() first.
    void Wait(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return deliveries + cancelled >= count; });
    }
    // Read without the lock, so look at these only once Wait has returned or the manager has shut
    // down.
    int deliveries = 0;
    int cancelled = 0;
    bool withResult = false;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
};

// Counts the update requests a holder passes on through its plug.
struct UpdateCounter {
    // The context is the counter that was given to SetCallbacks along with the two functions.
    static void Update(void* context) { ++static_cast<UpdateCounter*>(context)->updates; }
    // Accepts the notification without touching it; only Update is counted.
    static bool Post(XpSharedPtr<BfNotification>*, void*) { return true; }
    std::atomic<int> updates{0};
};

std::string S(const XpStringT<char>& text) { return text.GetBuffer(); }

// The service looks its parameters up inside this one dictionary, so the key has to stay spelt as
// it is here. Pairs placed outside it are not found.
std::string TestFile(const std::string& dict)
{
    return PlistText("<key>ANNOUNC_TEST_PARAMETERS</key><dict>" + dict + "</dict>\n");
}

// Connects the notice list, the two holders and the waiter to one manager, so that a single start
// can be followed from the request to the counts a window would show.
class NoticeServiceTest : public NoticeTest {
protected:
    void SetUp() override
    {
        // The base goes first: the lines below need its statistics, and Start copies the settings
        // it fills.
        NoticeTest::SetUp();
        testFile = home.File("data/AnnounceTest.xml");
        // Only the folder is made. The parameter file stays absent until a test writes it, since
        // its absence is itself checked.
        std::filesystem::create_directories(home.File("data"));
        list = std::make_unique<BfAnnounceList>(home.File("data/TAVSetting.xml").c_str());
        noticeHolder = std::make_unique<BfAnnounceDataHolder>(list.get(), &configuration);
        // The flag is read when the holder asks, not here, so a test can still change it after
        // SetUp.
        enqueteHolder =
            std::make_unique<BfEnqueteDataHolder>(statistics.get(), [this] { return questionnaireOpens.load(); });
        noticeHolder->SetCallbacks(&UpdateCounter::Post, &UpdateCounter::Update, &noticeUpdates);
        enqueteHolder->SetCallbacks(&UpdateCounter::Post, &UpdateCounter::Update, &enqueteUpdates);
        // The manager gets plain pointers; the fixture keeps owning the observers and has to keep
        // them alive while commands can still end.
        manager.AddObserver(bfWorkCommandTypeStartAnnounce, noticeHolder.get());
        manager.AddObserver(bfWorkCommandTypeStartAnnounce, enqueteHolder.get());
        manager.AddObserver(bfWorkCommandTypeStartAnnounce, &waiter);
    }
    void TearDown() override
    {
        // The worker has to be finished before the base lets go of the statistics it uses. Some
        // tests have already shut the manager down themselves, so this can be the second call.
        manager.Shutdown();
        NoticeTest::TearDown();
    }

    // Builds a new context from the current settings, so a change to them counts from the next
    // call. The result only tells whether a start was posted: it is false without consent, but
    // true for a fetch that the server later refuses.
    bool Start()
    {
        BfAnnounceServiceContext context;
        context.manager = &manager;
        context.settings = settings;
        context.statistics = statistics.get();
        context.configuration = &configuration;
        context.testFilePath = testFile.c_str();
        return BfStartAnnounceService(std::move(context));
    }

    // The list reply naming one document of the given notices.
    void ServeNotices(const std::vector<tavrin::fixture::NoticeEntry>& entries)
    {
        server.Reply("/n/doc", NoticeDocument(entries));
        // The first line names the document's address on the same server, so a fetch makes two
        // requests: the list, then the document.
        server.Reply("/oshirase/WQD.php", "101 " + server.Url("/n/doc") + "\n20150301\n");
    }
    // The path can be changed because test mode takes the questionnaire's address from the
    // parameter file.
    void ServeQuestionnaire(int popInit, int popRep, const std::string& version,
                            const std::string& path = "/oshirase/questionnaire/popupcount.php")
    {
        server.Reply(path, PlistText("<key>pop_init</key><integer>" + std::to_string(popInit) +
                                     "</integer><key>pop_rep</key><integer>" + std::to_string(popRep) +
                                     "</integer><key>version</key><string>" + version + "</string>"));
    }
    int ListRequests()
    {
        int n = 0;
        // Adds 1 for each exact match, so requests for the document or the questionnaire do not
        // count. The total runs from the last ClearRequests.
        for (const std::string& path : server.Paths()) n += path == "/oshirase/WQD.php";
        return n;
    }

    // Declared before the holders and the waiter, it is destroyed after them. TearDown's Shutdown
    // is therefore what keeps it from calling an observer that is already gone.
    BfThreadManagerFor60 manager;
    BfConfiguration configuration;
    std::string testFile;
    std::unique_ptr<BfAnnounceList> list;
    std::unique_ptr<BfAnnounceDataHolder> noticeHolder;
    std::unique_ptr<BfEnqueteDataHolder> enqueteHolder;
    UpdateCounter noticeUpdates;
    UpdateCounter enqueteUpdates;
    DeliveryWaiter waiter;
    // Atomic because the holder may ask on the worker's thread while the test sets it.
    std::atomic<bool> questionnaireOpens{true};
};

TEST_F(NoticeServiceTest, TheFirstStartOfTheDayFetchesOnceAndTheNextStartReadsWhatItKept)
{
    // Served out of date order on purpose: 1 March, 2 March, 28 February. The list has to turn
    // this into G-2, G-1, G-3, the newest first.
    ServeNotices({{"G-1", "20150301", "", ""}, {"G-2", "20150302", "", ""}, {"G-3", "20150228", "", ""}});
    ServeQuestionnaire(0, 0, "1.0.0");
    ASSERT_TRUE(Start());
    waiter.Wait(1);
    EXPECT_TRUE(waiter.withResult);
    EXPECT_EQ(ListRequests(), 1);
    EXPECT_TRUE(noticeHolder->IsValid());
    EXPECT_EQ(noticeUpdates.updates.load(), 1);
    EXPECT_EQ(list->GetUndeleteItemsCount(), 3);
    EXPECT_EQ(list->GetUnreadItemsCount(), 3);
    std::vector<std::string> order;
    for (const BfAnnounceRecord& record : list->Records()) order.push_back(record.guid.GetBuffer());
    EXPECT_EQ(order, (std::vector<std::string>{"G-2", "G-1", "G-3"}));
    // A fetch that succeeds stores today's date, and this is what makes the next start read the
    // kept notices.
    EXPECT_EQ(S(configuration.GetLastStartDate()), S(BfLastStartDate::Today()));
    // The test parameter file is never made by the service.
    EXPECT_FALSE(std::filesystem::exists(testFile));

    // The same day: the kept notices, no request.
    server.ClearRequests();
    ASSERT_TRUE(Start());
    waiter.Wait(2);
    // Checks the paths as a whole, so a questionnaire request would fail here too.
    EXPECT_TRUE(server.Paths().empty());
    EXPECT_EQ(list->GetUndeleteItemsCount(), 3);

    // Another day goes online again.
    configuration.SetLastStartDate("2001/01/01");
    ASSERT_TRUE(Start());
    waiter.Wait(3);
    // The requests were last cleared before the second start, which made none, so this one belongs
    // to the third.
    EXPECT_EQ(ListRequests(), 1);
}

TEST_F(NoticeServiceTest, WithoutConsentNothingIsPostedOrRequested)
{
    ServeNotices({{"G-1", "20150301", "", ""}});
    ServeQuestionnaire(1, 1, "1.0.0");
    settings.fetchNotices = false;
    EXPECT_FALSE(Start());
    // Even in test mode.
    WriteText(testFile, TestFile("<key>TAV_Announce_Test_Mode</key><string>Y</string>"));
    // The parameter file now turns test mode on, but consent is still missing and decides.
    EXPECT_FALSE(Start());
    // Shutting down first means that a command posted by mistake would have ended, and been
    // counted, before the checks.
    manager.Shutdown();
    EXPECT_EQ(waiter.deliveries, 0);
    EXPECT_TRUE(server.Requests().empty());
    // A count of -1 means that nothing has been delivered yet. An empty delivery gives 0 instead,
    // as the refused fetch below shows.
    EXPECT_EQ(list->GetUndeleteItemsCount(), -1);
    EXPECT_EQ(list->GetUnreadItemsCount(), -1);
    EXPECT_EQ(enqueteHolder->TakePending(), nullptr);
}

TEST_F(NoticeServiceTest, ARefusedFetchDeliversNothingAndKeepsTheDate)
{
    server.Reply("/oshirase/WQD.php", "300 refused\nx\n");
    configuration.SetLastStartDate("2001/01/01");
    // The start still succeeds, because the refusal is only met once the command runs.
    ASSERT_TRUE(Start());
    waiter.Wait(1);
    EXPECT_FALSE(waiter.withResult);
    EXPECT_FALSE(noticeHolder->IsValid());
    // The observers hear the empty delivery all the same.
    EXPECT_EQ(noticeUpdates.updates.load(), 1);
    // The empty delivery moves the counts from -1 to 0.
    EXPECT_EQ(list->GetUndeleteItemsCount(), 0);
    EXPECT_EQ(list->GetUnreadItemsCount(), 0);
    // With the old date kept, the next start goes online again instead of waiting for another day.
    EXPECT_EQ(S(configuration.GetLastStartDate()), "2001/01/01");
}

TEST_F(NoticeServiceTest, TestModeGoesOnlineTheSameDayAndAsksTheTestAddress)
{
    // Only the single letter, in either case, turns test mode on; "yes" does not.
    const struct {
        std::string mode;
        bool online;
    } table[] = {{"y", true}, {"Y", true}, {"yes", false}, {"0", false}};
    ServeNotices({{"G-1", "20150301", "", ""}});
    ServeQuestionnaire(1, 5, "2.1", "/test/count");
    // Grows with each row because the waiter's counts are not set back between starts.
    int delivered = 0;
    for (const auto& row : table) {
        // Written anew for each row, which also drops the keys that the row before had added.
        WriteText(testFile, TestFile("<key>TAV_Announce_Test_Mode</key><string>" + row.mode +
                                     "</string><key>TAV_Announce_Test_Region</key><string>JPN</string>"
                                     "<key>TAV_Enquete_Test_URL</key><string>" +
                                     server.Url("/test/count") + "</string>"));
        // With today's date stored, the daily rule alone would stay offline, so a request can only
        // come from test mode.
        configuration.SetLastStartDate(BfLastStartDate::Today());
        server.ClearRequests();
        ASSERT_TRUE(Start());
        waiter.Wait(++delivered);
        SCOPED_TRACE(row.mode);
        ASSERT_EQ(ListRequests(), row.online ? 1 : 0);
        if (!row.online) continue;
        // The list is asked first and the questionnaire last, hence front here and back below. The
        // file gives a region but no flag, so the flag is sent as 0.
        const LoopbackServer::Request request = server.Requests().front();
        EXPECT_NE(request.body.find("REGION=JPN"), std::string::npos);
        EXPECT_NE(request.body.find("TESTFLAG=0"), std::string::npos);
        EXPECT_EQ(server.Paths().back(), "/test/count");
        // The missing keys were added to the file as "0".
        EXPECT_NE(ReadText(testFile).find("TAV_Announce_Test_Language"), std::string::npos);
    }
}

TEST_F(NoticeServiceTest, TheTestParameterFile)
{
    const XpStringT<char> path(testFile.c_str());
    const auto read = [&](const char* key) {
        // Starts at 7, a value the call is not expected to give, so the check can tell an
        // untouched error from one set to 0.
        int32_t error = 7;
        const XpStringT<char> value = BfGetAnnounceTestParameter(path, key, kBfAnnounceTestService, true, &error);
        return std::make_pair(std::string(value.GetBuffer()), error);
    };
    // No file: "0", and none is made.
    EXPECT_EQ(read("TAV_Announce_Test_Mode"), std::make_pair(std::string("0"), 7));
    EXPECT_FALSE(std::filesystem::exists(testFile));
    // An empty dictionary stays as it is.
    WriteText(testFile, TestFile(""));
    // The whole text is compared, so even a rewrite with the same meaning but another layout would
    // fail.
    const std::string empty = ReadText(testFile);
    EXPECT_EQ(read("TAV_Announce_Test_Mode").first, "0");
    EXPECT_EQ(ReadText(testFile), empty);
    // Without the dictionary: "0", unchanged.
    WriteText(testFile, PlistText("<key>Other</key><string>x</string>"));
    EXPECT_EQ(read("TAV_Announce_Test_Mode").first, "0");
    EXPECT_EQ(ReadText(testFile).find("TAV_Announce_Test_Mode"), std::string::npos);
    // A present key answers with error 0; a missing one is added.
    WriteText(testFile, TestFile("<key>TAV_Announce_Test_Mode</key><string>y</string>"));
    EXPECT_EQ(read("TAV_Announce_Test_Mode"), std::make_pair(std::string("y"), 0));
    // This one lookup adds the flag's key; the full read below adds the others that are still
    // missing.
    EXPECT_EQ(read("TAV_Announce_Test_Flag").first, "0");
    const BfAnnounceTestParameters parameters = BfReadAnnounceTestParameters(path);
    EXPECT_TRUE(parameters.testMode);
    for (const char* key : {"TAV_Announce_Test_Flag", "TAV_Announce_Test_Region", "TAV_Announce_Test_Language",
                            "TAV_Enquete_Test_URL"})
        EXPECT_NE(ReadText(testFile).find(key), std::string::npos) << key;
    EXPECT_TRUE(BfIsQuestionnaireTestMode(path));
    // The mode is off but the flag is still read, and its text "12" becomes the number 12.
    WriteText(testFile, TestFile("<key>TAV_Announce_Test_Mode</key><string>yes</string>"
                                 "<key>TAV_Announce_Test_Flag</key><string>12</string>"));
    EXPECT_FALSE(BfReadAnnounceTestParameters(path).testMode);
    EXPECT_EQ(BfReadAnnounceTestParameters(path).testFlag, 12);
}

TEST_F(NoticeServiceTest, ADueQuestionnaireWaitsForThePromptWithoutHoldingTheWorker)
{
    ServeNotices({{"G-1", "20150301", "", ""}});
    // Three counted launches meet the first value served below, 3, so the questionnaire is due at
    // this start. The repeat value of 10 leaves launch 4 out.
    statistics->CountLaunch();
    statistics->CountLaunch();
    statistics->CountLaunch();  // launch 3
    ServeQuestionnaire(3, 10, "1.2.0");
    ASSERT_TRUE(Start());
    waiter.Wait(1);
    // The delivery ended: the worker did not wait for an answer.
    EXPECT_EQ(enqueteUpdates.updates.load(), 1);
    // Taking the item hands over its ownership and empties the holder, so a second call gives
    // null.
    std::unique_ptr<BfEnqueteItem> item = enqueteHolder->TakePending();
    ASSERT_NE(item, nullptr);
    // The popped time is the number of the launch at which the item came up, not a clock time. The
    // middle part of version 1.2.0 is 2.
    EXPECT_EQ(item->GetPoppedTime(), 3);
    EXPECT_EQ(item->GetVersionMid(), 2);
    EXPECT_EQ(enqueteHolder->TakePending(), nullptr) << "once";
    // Postponed: the stored state keeps the launch and stays unanswered.
    item.reset();
    // A default-made item reads the stored state, so it shows what was kept after the offered item
    // was destroyed.
    BfEnqueteItem stored;
    EXPECT_EQ(stored.GetPoppedTime(), 3);
    EXPECT_FALSE(stored.IsAnswered());

    // Not due at launch 4: nothing waits for the prompt.
    statistics->CountLaunch();
    // An old date sends this start online, so the questionnaire is left out for its launch number
    // and not because the start stayed offline.
    configuration.SetLastStartDate("2001/01/01");
    ASSERT_TRUE(Start());
    waiter.Wait(2);
    EXPECT_EQ(enqueteHolder->TakePending(), nullptr);
    // Still 1 after two deliveries: the holder asks for an update only when a questionnaire is
    // pending.
    EXPECT_EQ(enqueteUpdates.updates.load(), 1);
}

TEST_F(NoticeServiceTest, AQuestionnaireWhosePageCannotOpenIsNeitherOfferedNorRecorded)
{
    ServeNotices({{"G-1", "20150301", "", ""}});
    // Launch 1 with a first value of 1 would be due, so only the page that cannot open holds the
    // questionnaire back.
    statistics->CountLaunch();
    ServeQuestionnaire(1, 10, "1.0.0");
    // Has to be set before the start, as the holder may ask at any moment after it.
    questionnaireOpens = false;
    ASSERT_TRUE(Start());
    waiter.Wait(1);
    EXPECT_EQ(enqueteHolder->TakePending(), nullptr);
    // -1 is the popped time of a questionnaire that has not been shown.
    EXPECT_EQ(enqueteUpdates.updates.load(), 0);
    // Still never shown: offered at the first start whose page can open.
    EXPECT_EQ(BfEnqueteItem().GetPoppedTime(), -1);
}

TEST_F(NoticeServiceTest, QuittingDuringAFetchEndsTheTransfer)
{
    LoopbackServer::Route held;
    // A held route takes the request but leaves it unanswered until Release, so the transfer is
    // surely still running when the manager shuts down.
    held.hold = true;
    server.Set("/oshirase/WQD.php", held);
    ASSERT_TRUE(Start());
    // Once the server holds the request, the manager goes; it waits for the
    // command's end, which the cancelled transfer brings well before its
    // two-minute limit.
    server.WaitForRequests(1);
    manager.Shutdown();
    EXPECT_EQ(waiter.deliveries, 0);
    // Lets the held request go before the fixture destroys the server.
    server.Release();
}

TEST_F(NoticeServiceTest, TheListSortsCountsAndKeepsItsStates)
{
    const std::string statePath = home.File("data/TAVSetting.xml");
    BfAnnounceStateFile states(statePath.c_str());
    // A notice without an entry counts as unread and not deleted.
    EXPECT_EQ(S(states.GetItemState("G-a_READ_STATE", kBfAnnounceStateService)), "UNREAD");
    EXPECT_EQ(S(states.GetItemState("G-a_DELETE_STATE", kBfAnnounceStateService)), "UNDELETE");
    // The arguments are the read state, the delete state and the GUID; 0 means that it was stored.
    ASSERT_EQ(states.AddItemState("READ", "UNDELETE", "G-b", kBfAnnounceStateService), 0);
    ASSERT_EQ(states.AddItemState("UNREAD", "DELETE", "G-d", kBfAnnounceStateService), 0);

    const auto item = [](const char* guid, const char* day) {
        return std::make_unique<BfAnnounceItem>(guid, BfAnnounce::ParseAnnounceDate(day), 0, "t", "d", "", "", false);
    };
    std::vector<std::unique_ptr<BfAnnounceItem>> notices;
    notices.push_back(item("G-a", "20150301"));
    notices.push_back(item("G-b", "20150302"));
    notices.push_back(item("G-c", "20150302"));
    notices.push_back(item("G-d", "20150303"));
    // A list separate from the fixture's own, which uses the same file but gets no delivery in
    // this test.
    BfAnnounceList model(statePath.c_str());
    EXPECT_EQ(model.GetUndeleteItemsCount(), -1);
    model.Deliver(&notices);
    std::vector<std::string> order;
    for (const BfAnnounceRecord& record : model.Records()) order.push_back(record.guid.GetBuffer());
    // G-d is deleted in the file; G-c and G-b share a date.
    EXPECT_EQ(order, (std::vector<std::string>{"G-c", "G-b", "G-a"}));
    // Four delivered less the deleted G-d leaves 3. G-b is stored as read, so G-a and G-c are the
    // 2 unread.
    EXPECT_EQ(model.GetUndeleteItemsCount(), 3);
    EXPECT_EQ(model.GetUnreadItemsCount(), 2);

    // The window reads G-a and deletes G-c, then closes.
    model.SetRead("G-a", true);
    model.SetDeleted("G-c");
    // Puts the changes into the file, where the separate reader below finds them.
    model.WriteStates();
    EXPECT_EQ(model.GetUndeleteItemsCount(), 2);
    // G-a and G-b are left, and both are read by now.
    EXPECT_EQ(model.GetUnreadItemsCount(), 0);
    EXPECT_EQ(S(states.GetItemState("G-c_DELETE_STATE", kBfAnnounceStateService)), "DELETE");
    EXPECT_EQ(S(states.GetItemState("G-d_DELETE_STATE", kBfAnnounceStateService)), "DELETE") << "entries stay";
    // The next opening reads them back.
    model.Refresh();
    // Reading the file back drops G-c as well as G-d, leaving G-b and G-a.
    EXPECT_EQ(model.Records().size(), 2u);

    // Two entries for one GUID: the first is read and updated.
    WriteText(statePath, PlistText("<key>ANNOUNCEITEMSSTATE</key><array>"
                                   "<dict><key>G-x_READ_STATE</key><string>READ</string></dict>"
                                   "<dict><key>G-x_READ_STATE</key><string>UNREAD</string></dict></array>"));
    EXPECT_EQ(S(states.GetItemState("G-x_READ_STATE", kBfAnnounceStateService)), "READ");
    ASSERT_EQ(states.AddItemState("UNREAD", "DELETE", "G-x", kBfAnnounceStateService), 0);
    EXPECT_EQ(S(states.GetItemState("G-x_READ_STATE", kBfAnnounceStateService)), "UNREAD");
    EXPECT_EQ(S(states.GetItemState("G-x_DELETE_STATE", kBfAnnounceStateService)), "DELETE");
    const std::string text = ReadText(statePath);
    // The first and last places agree, so the key occurs once and the second entry was left alone.
    EXPECT_EQ(text.find("G-x_DELETE_STATE"), text.rfind("G-x_DELETE_STATE")) << "one entry changed";
}

TEST(NoticeRules, ButtonPicturesFollowTheirTable)
{
    // The read button goes round four pictures: unread, unread pressed, read, read pressed at
    // index 3, then back to 0. Only a release inside moves it on.
    BfAnnounceButtonStates read = BfAnnounceButtonStates::ReadButton();
    read.Press();
    EXPECT_EQ(read.CurrentPicture(), "info_unread_pressed");
    read.Release(false);
    EXPECT_EQ(read.CurrentIndex(), 0) << "released outside: as it was";
    read.Press();
    read.Release(true);
    EXPECT_EQ(read.CurrentPicture(), "info_read_normal");
    read.Press();
    EXPECT_EQ(read.CurrentIndex(), 3);
    read.Release(true);
    EXPECT_EQ(read.CurrentIndex(), 0);
    BfAnnounceButtonStates remove = BfAnnounceButtonStates::DeleteButton();
    remove.Press();
    EXPECT_EQ(remove.CurrentPicture(), "info_delete_pressed");
    // Unlike the read button, this one returns to its normal picture after a release inside.
    remove.Release(true);
    EXPECT_EQ(remove.CurrentPicture(), "info_delete_normal");
}

TEST(NoticeRules, RowAndListLayout)
{
    // The arguments are the row's width and height, then the heights of the title and the
    // description.
    const BfAnnounceRowLayout row = BfAnnounceRowLayout::For(600, 200, 40, 30);
    // Heights count up from the row's bottom. The date ends 20 below the top (150 + 30 = 180), the
    // title sits under it at 150 - 40 = 110, and the description at 110 - 30 = 80.
    EXPECT_EQ(row.date, (BfNoticeRect{104, 150, 550, 30}));
    EXPECT_EQ(row.title, (BfNoticeRect{104, 110, 456, 40}));
    EXPECT_EQ(row.description, (BfNoticeRect{104, 80, 456, 30}));
    EXPECT_EQ(row.details, (BfNoticeRect{104, 12, 200, 25}));
    EXPECT_EQ(row.read, (BfNoticeRect{510, 12, 25, 25}));
    // Placed from the right edge: 545 + 25 leaves 30 of the 600, and the read button ends 10
    // before it.
    EXPECT_EQ(row.remove, (BfNoticeRect{545, 12, 25, 25}));
    // The picture also ends 20 below the top, and 20 + 64 + 20 gives the 104 where the texts
    // start.
    EXPECT_EQ(row.image, (BfNoticeRect{20, 116, 64, 64}));
    EXPECT_EQ(BfAnnounceListLayout::RowHeight(BfAnnounceListLayout::TitleHeight(30),
                                              BfAnnounceListLayout::DescriptionHeight(20)),
              40 + 30 + 120);
    // The window takes the list's height plus 20, up to the limit: 300 gives 320, while 500 would
    // give 520 and is cut to 500.
    EXPECT_EQ(BfAnnounceListLayout::FitWindowHeight(300, 500), 320);
    EXPECT_EQ(BfAnnounceListLayout::FitWindowHeight(500, 500), 500);
    EXPECT_EQ(BfAnnounceListLayout::FitWindowHeight(800, 500), 500);
}

TEST(NoticeRules, TheBadgeAndItsItem)
{
    // The badge needs an unread notice, while the button and the menu item need one that is not
    // deleted. Counts of -1, before a delivery, look the same as 0. Twelve unread show as "9+",
    // but nine still show their number.
    const struct {
        int32_t unread, undeleted;
        std::string text;
        bool badge, button, item;
    } table[] = {
        {3, 5, "3", true, true, true},   {1, 1, "1", true, true, true},    {9, 9, "9", true, true, true},
        {12, 12, "9+", true, true, true}, {0, 4, "0", false, true, true},  {0, 0, "0", false, false, false},
        {-1, -1, "0", false, false, false},
    };
    for (const auto& row : table) {
        const BfAnnounceBadge badge = BfAnnounceBadge::ForCounts(row.unread, row.undeleted);
        SCOPED_TRACE(std::to_string(row.unread) + " of " + std::to_string(row.undeleted));
        EXPECT_EQ(badge.text, row.text);
        EXPECT_EQ(badge.badgeEnabled, row.badge);
        EXPECT_EQ(badge.buttonEnabled, row.button);
        EXPECT_EQ(BfAnnounceBadge::ItemEnabled(row.undeleted), row.item);
        // A press follows the badge and not the button: with 0 unread of 4 the button is enabled,
        // yet no press is taken.
        EXPECT_EQ(badge.TakesPress(), row.badge);
    }
}

TEST(NoticeRules, TheQuestionnaireMessageFitsItsField)
{
    // Fits: nothing changes.
    BfEnqueteFit fit = BfEnqueteFit::For(300, 16, 400, 64);
    EXPECT_EQ(fit.fieldHeight, 64);
    EXPECT_EQ(fit.windowGrowth, 0);
    // Three times as wide in a field one message high: three lines, two more.
    fit = BfEnqueteFit::For(1200, 16, 400, 16);
    EXPECT_EQ(fit.fieldHeight, 48);
    // The window grows by what the field gains: 3 lines of 16 make 48, less the 16 it had.
    EXPECT_EQ(fit.windowGrowth, 32);
    // 2.5 times as wide in a field two lines high: three lines.
    fit = BfEnqueteFit::For(1000, 16, 400, 32);
    // 1000 over 400 is rounded up to 3 lines, and 48 less the present 32 leaves a growth of 16.
    EXPECT_EQ(fit.fieldHeight, 48);
    EXPECT_EQ(fit.windowGrowth, 16);
}

}  // namespace
