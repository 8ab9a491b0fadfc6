// The statistics manager's rules: which counter an event counts in, the
// launch months, saturation, the site codes, counting from many threads, and
// when the counts are written.

#include "framework/app/BfStatisticsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "platform/data/XpDateTime.h"
#include "tests/support/OneShotGate.h"

namespace {

using namespace std::chrono_literals;

// A store that remembers what was written, without any file.
class MemoryStore : public IBfStatisticsStore {
public:
    // The counts are borrowed and must outlive the store, and with it the manager that owns the
    // store, since the manager still writes when it is destroyed. The tests therefore declare the
    // counts first.
    explicit MemoryStore(BfStatisticsCounts* written) : m_written(written) {}
    // Copies everything, so what a test puts into the counts before it creates the manager is
    // where counting starts.
    void LoadCounts(BfStatisticsCounts* counts) override { *counts = *m_written; }
    // Receives only what was added since the last write, not totals, and adds it to what is
    // stored. With 7 stored and a change of 1000 the result is 1007; a caller that passed totals
    // would count the earlier ones twice.
    bool WriteChangedCounts(const BfStatisticsChanges& changes) override
    {
        // Atomic, because the manager's writer thread may raise it while the test reads it.
        ++changeWrites;
        for (const auto& [key, n] : changes.counters) {
            int32_t& stored = m_written->counters[static_cast<size_t>(key)];
            // The sum stops at INT32_MAX: INT32_MAX - 2 plus 1000 is stored as INT32_MAX instead
            // of overflowing.
            stored = BfStatisticsSaturatedSum(stored, n);
        }
        // Position in the changes selects the same map in the stored counts. A name seen for the
        // first time starts from 0, as the map creates the entry.
        for (size_t index = 0; index < changes.named.size(); ++index)
            for (const auto& [name, n] : changes.named[index])
                m_written->named[index][name] = BfStatisticsSaturatedSum(m_written->named[index][name], n);
        // Runs after the changes are merged but before the write returns, so a hook that blocks
        // keeps the write unfinished.
        if (onWrite) onWrite();
        return true;
    }
    XpStringT<char> GetFact(BfStatisticsFact fact) override { return fact == BfStatisticsFact::Language ? m_language : ""; }
    XpStringT<char> BuildQuery(const BfStatisticsCounts&) override { return "query"; }

    // Public so that a test can change the language between two questions to the same manager.
    XpStringT<char> m_language = "ENU";
    std::atomic<int> changeWrites{0};
    std::function<void()> onWrite;  // on the thread that writes

private:
    BfStatisticsCounts* m_written;
};

TEST(StatisticsManager, DevelopmentCommandCodesCountInTheirCounters)
{
    // Several commands may share one counter; the rows list 28 codes in all.
    const struct {
        std::vector<int32_t> codes;
        int32_t key;
    } table[] = {
        {{10006, 10007, 10008, 10019}, kStatEditWhiteBalance},
        {{10009, 10018}, kStatEditColor},
        {{10010}, kStatEditContrast},
        {{10011}, kStatEditBrightness},
        {{10012, 10013, 10014, 10015}, kStatEditSharpness},
        {{10016, 10017, 10033, 10038}, kStatEditNoiseReduction},
        {{10021}, kStatEditToneCurve},
        {{10024}, kStatEditToneLook},
        {{10030}, kStatEditDistortionCorrection},
        {{10031, 10032, 10035, 10037}, kStatEditHVK},
        {{10034}, kStatEditHCDR},
        {{10042, 10043, 10044}, kStatEditShading},
        {{10049}, kStatEditColorAberrationCorrection},
    };
    // Counts the listed codes, so that the loop over the whole range can show there are no others.
    int32_t listed = 0;
    for (const auto& row : table) {
        for (int32_t code : row.codes) {
            EXPECT_EQ(BfStatisticsManager::EditCommandKey(code), row.key) << code;
            ++listed;
        }
    }
    // Every other code of the development range counts nothing (copying
    // settings 10023, trimming 10050 among them).
    int32_t counting = 0;
    // A negative key means that the code is not counted. The 28 listed codes were each found to
    // have a key above, so an equal total over these 61 codes leaves none besides them.
    for (int32_t code = 10000; code <= 10060; ++code) counting += BfStatisticsManager::EditCommandKey(code) >= 0;
    EXPECT_EQ(counting, listed);
    EXPECT_EQ(BfStatisticsManager::EditCommandKey(10023), -1);
    EXPECT_EQ(BfStatisticsManager::EditCommandKey(10050), -1);

    BfStatisticsManager manager;
    manager.CountEditCommand(10015);
    manager.CountEditCommand(10023);
    EXPECT_EQ(manager.GetCount(kStatEditSharpness), 1);
    // Adding up all the fixed counters shows that 10015 was counted once and in one place, and
    // that 10023 left no trace.
    int32_t total = 0;
    for (int32_t key = 0; key < kStatisticsInfoKeyCount; ++key) total += manager.GetCount(key);
    EXPECT_EQ(total, 1);
}

TEST(StatisticsManager, AnImagesAgeFallsInOneOfFiveBuckets)
{
    // The rows sit on both sides of each limit: 5 days belong to 2_5D and 6 to 6_10D, 10 to 6_10D
    // and 11 to 11D. Negative ages, down to INT32_MIN, go with day 0.
    const struct {
        int32_t days;
        const char* suffix;
    } table[] = {{0, "_0D"},    {-3, "_0D"},    {1, "_1D"},     {2, "_2_5D"},   {5, "_2_5D"},
                 {6, "_6_10D"}, {10, "_6_10D"}, {11, "_11D"},   {400, "_11D"},  {INT32_MIN, "_0D"}};
    for (const auto& row : table) {
        BfStatisticsManager manager;
        manager.CountViewOutputInterval(row.days);
        manager.CountEditOutputInterval(row.days);
        // AgeBucket takes the first key of a group and returns the key within that group, so one
        // rule serves both viewing and editing. For 6 days it gives the key named
        // VIEW_OUTPUT_INTERVAL_6_10D here and the matching EDIT one below.
        const int32_t view = BfStatisticsManager::AgeBucket(kStatViewOutputInterval0D, row.days);
        const int32_t edit = BfStatisticsManager::AgeBucket(kStatEditOutputInterval0D, row.days);
        EXPECT_EQ(std::string(BfStatisticsKeyName(view)), std::string("VIEW_OUTPUT_INTERVAL") + row.suffix) << row.days;
        EXPECT_EQ(std::string(BfStatisticsKeyName(edit)), std::string("EDIT_OUTPUT_INTERVAL") + row.suffix) << row.days;
        EXPECT_EQ(manager.GetCount(view), 1);
        EXPECT_EQ(manager.GetCount(edit), 1);
    }
}

TEST(StatisticsManager, CroppingCountsByDocumentType)
{
    // Types without a counter of their own, here 0 and 7, are counted as JPEG.
    const struct {
        int32_t type;
        int32_t key;
    } table[] = {{1, kStatEditCroppingRaw}, {2, kStatEditCroppingJpeg}, {3, kStatEditCroppingTiff},
                 {0, kStatEditCroppingJpeg}, {7, kStatEditCroppingJpeg}};
    for (const auto& row : table) {
        BfStatisticsManager manager;
        manager.CountEditCroppingAndInclination(row.type);
        EXPECT_EQ(manager.GetCount(row.key), 1) << row.type;
    }
    EXPECT_STREQ(BfStatisticsKeyName(kStatEditCroppingTiff), "EDIT_EDITCROPPINGANDINCLINATION_TIF");
}

// The clock is set as a plain function that takes no context, so the time it returns has to be a
// global.
time_t g_now = 0;
time_t PinnedClock() { return g_now; }

// Noon keeps the date well away from midnight. Years count from 1900 and months from 0, so 2025,
// 12, 31 becomes 125, 11, 31. The -1 lets mktime work out daylight saving time itself.
time_t LocalNoon(int year, int month, int day)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST(StatisticsManager, ALaunchCountsTheTotalAndItsCalendarMonth)
{
    // The clock belongs to the whole program, so the previous one is put back right after the last
    // launch, before any check.
    const XpDateTime::ClockFunction previous = XpDateTime::SetClock(&PinnedClock);
    BfStatisticsManager manager;
    // Two neighbouring days in different months, then a second day in January: the total becomes
    // 3, December 1 and January 2.
    g_now = LocalNoon(2025, 12, 31);
    manager.CountLaunch();
    g_now = LocalNoon(2026, 1, 1);
    manager.CountLaunch();
    g_now = LocalNoon(2026, 1, 15);
    manager.CountLaunch();
    XpDateTime::SetClock(previous);

    EXPECT_EQ(manager.GetLaunchCount(), 3);
    EXPECT_STREQ(BfStatisticsKeyName(kStatLaunchDecember), "TAV_12");
    EXPECT_EQ(manager.GetCount(kStatLaunchDecember), 1);
    EXPECT_EQ(manager.GetCount(kStatLaunchJanuary), 2);
    // Uses the month number directly as the counter's key, from 2 for February to 11 for November.
    for (int32_t month = 2; month <= 11; ++month) EXPECT_EQ(manager.GetCount(month), 0);
}

TEST(StatisticsManager, PerNameCountsUseTheirPatternsAndKeepTheNameAsItIs)
{
    BfStatisticsManager manager;
    // The stored key is a fixed beginning followed by the name, with its space and hyphen
    // unchanged. An empty name is counted too, under the beginning alone.
    manager.CountViewOutputModel("Vexo Q-7");
    manager.CountViewOutputModel("Vexo Q-7");
    manager.CountEditOutputLens("");
    manager.CountEditSendToProgram("My Editor");
    EXPECT_EQ(manager.GetNamedCount(kStatMapViewOutputModel, "VIEW_OUTPUT_MODEL_Vexo Q-7"), 2);
    EXPECT_EQ(manager.GetNamedCount(kStatMapEditOutputLens, "EDIT_OUTPUT_LENS_"), 1);
    EXPECT_EQ(manager.GetNamedCount(kStatMapEditSendToProgram, "EDIT_SENDTOPROGRAM_My Editor"), 1);
    EXPECT_STREQ(BfStatisticsMapName(kStatMapEditSendToProgram), "EDIT_SEND_TO_PROGRAM");
}

TEST(StatisticsManager, ACountAtTheLimitStaysThereAndIsWrittenSo)
{
    // Filled before the manager is created, so that it loads counters already at or near the
    // limit.
    BfStatisticsCounts written;
    written.counters[kStatViewOutputTotal] = INT32_MAX - 2;
    written.counters[kStatViewClickRating] = INT32_MAX;
    written.named[kStatMapViewOutputLens]["VIEW_OUTPUT_LENS_L"] = INT32_MAX;
    {
        BfStatisticsManager manager(std::make_unique<MemoryStore>(&written));
        // INT32_MAX - 2 plus 1000 would pass the limit by 998; the counter must stop at INT32_MAX
        // in memory and again when the store adds the change.
        manager.CountViewOutput(1000);
        manager.CountViewRatingClick();
        manager.CountViewOutputLens("L");
        EXPECT_EQ(manager.GetCount(kStatViewOutputTotal), INT32_MAX);
        EXPECT_EQ(manager.GetCount(kStatViewClickRating), INT32_MAX);
        EXPECT_EQ(manager.GetNamedCount(kStatMapViewOutputLens, "VIEW_OUTPUT_LENS_L"), INT32_MAX);
        manager.Flush();
        EXPECT_EQ(written.counters[kStatViewOutputTotal], INT32_MAX);
    }
    // Read after the manager is gone, so its final write has been made too and must not have
    // pushed a full counter over the limit.
    EXPECT_EQ(written.counters[kStatViewClickRating], INT32_MAX);
    EXPECT_EQ((written.named[kStatMapViewOutputLens]["VIEW_OUTPUT_LENS_L"]), INT32_MAX);
}

TEST(StatisticsManager, EightThreadsCountingLoseNoUpdate)
{
    BfStatisticsCounts written;
    BfStatisticsManager manager(std::make_unique<MemoryStore>(&written));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&manager] {
            // Each round touches one fixed counter and one per-name entry, so both kinds must
            // reach 8 times 1000.
            for (int i = 0; i < 1000; ++i) {
                manager.CountEditSave();
                manager.CountViewOutputModel("M");
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(manager.GetCount(kStatEditSaveTotal), 8000);
    EXPECT_EQ(manager.GetNamedCount(kStatMapViewOutputModel, "VIEW_OUTPUT_MODEL_M"), 8000);
    // Whatever the writer wrote meanwhile, the last write holds the totals.
    manager.Flush();
    EXPECT_EQ(written.counters[kStatEditSaveTotal], 8000);
    EXPECT_EQ((written.named[kStatMapViewOutputModel]["VIEW_OUTPUT_MODEL_M"]), 8000);
}

// Counting does not write: the counts of a while are written together, and
// whatever is left when the manager goes (the program quits) is written then.
TEST(StatisticsManager, ManyCountsMakeOneWriteAndTheLastOnesAreWrittenAtTheEnd)
{
    BfStatisticsCounts written;
    written.counters[kStatEditTotal] = 7;
    auto owned = std::make_unique<MemoryStore>(&written);
    // The manager takes ownership of the store, so this pointer may be used only while the manager
    // lives. After the block only the counts are read.
    MemoryStore* store = owned.get();
    {
        // The writer would wait an hour: nothing is written while counting.
        BfStatisticsManager manager(std::move(owned), 1h);
        // The 1000 edits show up at once in the manager, on top of the 7 loaded, while the store
        // still holds 7.
        for (int i = 0; i < 1000; ++i) manager.CountEdit(1);
        for (int i = 0; i < 3; ++i) manager.CountEditOutputModel("M");
        EXPECT_EQ(store->changeWrites.load(), 0);
        EXPECT_EQ(written.counters[kStatEditTotal], 7);
        EXPECT_EQ(manager.GetCount(kStatEditTotal), 1007);
        // The query reads per-name entries from the store: they are written first.
        EXPECT_STREQ(manager.GetStatisticsQuery().GetBuffer(), "query");
        // The fixed counter and the per-name entries went out together in a single write.
        EXPECT_EQ(store->changeWrites.load(), 1);
        EXPECT_EQ((written.named[kStatMapEditOutputModel]["EDIT_OUTPUT_MODEL_M"]), 3);
        // Counted after that write and with the writer still waiting, so only the manager's
        // destruction can bring the stored total from 1007 to 1008.
        manager.CountEdit(1);
        manager.CountEditSave();
    }
    EXPECT_EQ(written.counters[kStatEditTotal], 1008);
    EXPECT_EQ(written.counters[kStatEditSaveTotal], 1);
    EXPECT_EQ((written.named[kStatMapEditOutputModel]["EDIT_OUTPUT_MODEL_M"]), 3);
}

// The write comes on the manager's own thread, and a count made while the
// store is slow to write does not wait for it.
TEST(StatisticsManager, TheWriterWritesOnItsOwnThreadAndCountsDoNotWaitForIt)
{
    BfStatisticsCounts written;
    auto owned = std::make_unique<MemoryStore>(&written);
    MemoryStore* store = owned.get();
    OneShotGate writing;
    OneShotGate release;
    std::atomic<bool> elsewhere{false};
    const std::thread::id counting = std::this_thread::get_id();
    // Set before the manager takes the store, because its writer thread may call the hook soon
    // after the first count.
    store->onWrite = [&] {
        // Stored before the gate opens, so the test reads the final value once it has passed that
        // gate.
        elsewhere = std::this_thread::get_id() != counting;
        writing.Open();
        release.Wait();
    };
    // With no delay the writer goes to work as soon as there is something to write.
    BfStatisticsManager manager(std::move(owned), 0ms);
    manager.CountViewRotateClick();
    ASSERT_TRUE(writing.WaitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(elsewhere);
    // The store is still writing: counts go on, on another thread too.
    OneShotGate counted;
    std::thread other([&] {
        // These 100 come while the writer is held in the hook; with the first click they make 101.
        // If counting needed the store, the gate below would not open in time.
        for (int i = 0; i < 100; ++i) manager.CountViewRotateClick();
        counted.Open();
    });
    EXPECT_TRUE(counted.WaitFor(std::chrono::seconds(60)));
    EXPECT_EQ(manager.GetCount(kStatViewClickRotate), 101);
    // Must come before Flush: the first write carried one click, and the remaining 100 go through
    // the same hook, which waits for this gate.
    release.Open();
    other.join();
    manager.Flush();
    EXPECT_EQ(written.counters[kStatViewClickRotate], 101);
}

TEST(StatisticsManager, SiteCodesAndTheQuestionnaireLanguage)
{
    // The comparison is exact: lower-case jpn is not recognised and gets us, as does an empty
    // language.
    const struct {
        const char* language;
        const char* site;
    } table[] = {{"JPN", "jp"}, {"ENU", "us"}, {"ENG", "us"}, {"jpn", "us"}, {"GER", "de"}, {"CHS", "cs"},
                 {"CHT", "ct"}, {"POR", "pt"}, {"SWE", "se"}, {"KOR", "kr"}, {"", "us"}};
    for (const auto& row : table)
        EXPECT_STREQ(BfStatisticsManager::GetSiteCode(row.language).GetBuffer(), row.site) << row.language;

    BfStatisticsCounts written;
    auto store = std::make_unique<MemoryStore>(&written);
    MemoryStore* facts = store.get();
    BfStatisticsManager manager(std::move(store));
    // Here the case does not matter, unlike for the site codes: any spelling of ENU becomes ENG,
    // while JPN is returned as it is. Each answer follows the language the store gives at that
    // moment.
    for (const char* enu : {"ENU", "enu", "EnU"}) {
        facts->m_language = enu;
        EXPECT_STREQ(manager.GetQuestionnaireLanguage().GetBuffer(), "ENG");
    }
    facts->m_language = "JPN";
    EXPECT_STREQ(manager.GetQuestionnaireLanguage().GetBuffer(), "JPN");
}

TEST(StatisticsManager, WithoutAStoreCountsStayInMemoryAndFactsAreEmpty)
{
    BfStatisticsManager manager;
    manager.CountViewPrint(1);
    EXPECT_EQ(manager.GetCount(kStatViewPrintTotal), 1);
    EXPECT_TRUE(manager.GetStatisticsQuery().IsEmpty());
    EXPECT_TRUE(manager.GetGUID().IsEmpty());
    // Keys just outside the range, one below the first and one past the last, read as 0 instead of
    // reaching beyond the counters.
    EXPECT_EQ(manager.GetCount(-1), 0);
    EXPECT_EQ(manager.GetCount(kStatisticsInfoKeyCount), 0);
}

}  // namespace
