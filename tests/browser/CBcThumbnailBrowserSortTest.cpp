/*
 * Checks which pictures the thumbnail grid shows, and in what order, after sort keys and filter
 * commands. The fixture switches off the grid's own sort job: a test loads a folder, gives
 * commands, runs the job's passes by hand and compares the shown names with a written-out list.
 * Commands reach the passes through static atomics of CBcThumbnailBrowser, so the list must be
 * read only after the passes have run. Sort key, direction and filter names are static too and
 * carry over between cases that do not set them again. The last test alone hands the passes back
 * to the running job and waits for it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/config/BfConfiguration.h"
#include "platform/data/XpIniElement.h"
#include "framework/strings/BfMessages.h"
#include "tests/browser/BrowserTestSupport.h"

namespace {

using browser_test::BrowserTest;
using browser_test::FileFacts;
using browser_test::Hub;

class SortFilterTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // The test drives the sort job's passes itself.
        gridStartsSorting.store(false);
    }

    // Passes of the sort job until no request is left.
    void Settle()
    {
        // Both flags are watched because a pass that answers one may raise the other. With both
        // down no pass runs, so a caller that needs a rebuild has to raise one first.
        while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
            browser->SortingPass();
    }

    // A fresh filter and sort from the ready items, in the ready order.
    void ShowReady()
    {
        // Settle does not look at refilterRequested, so sortRequested is raised with it to make
        // sure that at least one pass runs.
        CBcThumbnailBrowser::refilterRequested.store(true);
        CBcThumbnailBrowser::sortRequested.store(true);
        Settle();
    }
};

// An empty taken date leaves that property out, while an empty lens or model name is stored as an
// empty string. The rows below can thus hold a missing date as well as an unreadable one.
FileFacts File(const std::string& name, int64_t size, const std::string& taken, const std::string& modified,
               const std::string& lens, const std::string& model, int rating)
{
    FileFacts facts{"/s/" + name, size};
    if (!taken.empty()) facts.properties["Date taken"] = taken;
    facts.properties["Date modified"] = modified;
    facts.properties["Lens Name"] = lens;
    facts.properties["Model Name"] = model;
    facts.rating = rating;
    return facts;
}

TEST_F(SortFilterTest, EverySortKeyBothWays)
{
    // C.JPG and c.jpg tie under keys 1 to 7 except 3, and C.JPG comes first in the folder. It
    // stays ahead in both directions, so a descending list is not the ascending one reversed: by
    // name it reads d, C, c, B, a and not d, c, C, B, a.
    LoadFolder({
        File("C.JPG", 300, "2020:05:01 10:00:00", "2021:01:03", "Zeta", "M2", 2),
        File("a.kpx", 100, "", "2021:01:01", "beta", "m3", 5),
        File("B.tif", 200, "2019:01:01 00:00:00", "2021:01:02", "Alpha", "M1", 0),
        File("c.jpg", 300, "not a date", "2021:01:03", "zeta", "m2", 2),
        File("d.jpg", -1, "2020:05:01 09:00:00", "2020:12:31", "", "", 3),
    });
    struct Case {
        // As the expected lists show: 0 is the folder's order, which ignores the direction, 1 name
        // without regard to case, 2 size, 3 date taken, 4 date modified, 5 lens, 6 model and 7
        // rating.
        int32_t key;
        const char* ascending;
        const char* descending;
    };
    // Ties (same size, same name but for case, no parsable date, same
    // rating) keep the folder's order both ways.
    const Case cases[] = {
        {0, "C.JPG a.kpx B.tif c.jpg d.jpg", "C.JPG a.kpx B.tif c.jpg d.jpg"},
        {1, "a.kpx B.tif C.JPG c.jpg d.jpg", "d.jpg C.JPG c.jpg B.tif a.kpx"},
        {2, "d.jpg a.kpx B.tif C.JPG c.jpg", "C.JPG c.jpg B.tif a.kpx d.jpg"},
        {3, "a.kpx c.jpg B.tif d.jpg C.JPG", "C.JPG d.jpg B.tif a.kpx c.jpg"},
        {4, "d.jpg a.kpx B.tif C.JPG c.jpg", "C.JPG c.jpg B.tif a.kpx d.jpg"},
        {5, "d.jpg B.tif a.kpx C.JPG c.jpg", "C.JPG c.jpg a.kpx B.tif d.jpg"},
        {6, "d.jpg B.tif C.JPG c.jpg a.kpx", "a.kpx C.JPG c.jpg B.tif d.jpg"},
        {7, "B.tif C.JPG c.jpg d.jpg a.kpx", "a.kpx d.jpg C.JPG c.jpg B.tif"},
    };
    for (const Case& c : cases) {
        for (const bool ascending : {true, false}) {
            browser->SetSortAscending(ascending);
            browser->SetSortKey(c.key);
            // Starting again from the ready order matters for ties: a stable sort of the list left
            // by the previous case would carry that case's order into this one.
            ShowReady();
            EXPECT_EQ(ShownNames(), ascending ? c.ascending : c.descending) << "key " << c.key;
            // The display index must be renumbered along with the list; a stale one would no
            // longer lead back to the item's place.
            for (int32_t i = 0; i < browser->GetItemCount(); ++i) EXPECT_EQ(Shown(i)->GetDisplayIndex(), i);
        }
    }
}

TEST_F(SortFilterTest, ResortingKeepsEqualItemsInPlaceAndFollowsTheCurrentItem)
{
    LoadFolder({
        File("x.jpg", 5, "", "", "", "", 1),
        File("y.jpg", 5, "", "", "", "", 2),
        File("z.jpg", 1, "", "", "", "", 3),
    });
    ShowReady();
    // The current item is followed as an object and not as a position: z.jpg has size 1, moves
    // from index 2 to 0, and the current index must go with it.
    browser->SetCurrentItem(Shown(2));  // z
    // Unlike the test above, this one does not start over from the ready order. Setting the key
    // alone has to bring about the sort.
    browser->SetSortKey(CBcThumbnailBrowser::kSortByFileSize);
    Settle();
    EXPECT_EQ(ShownNames(), "z.jpg x.jpg y.jpg");
    EXPECT_EQ(browser->GetCurrentIndex(), 0);
    // Sorting what is shown again moves nothing.
    browser->SetSortKey(CBcThumbnailBrowser::kSortByFileSize);
    Settle();
    EXPECT_EQ(ShownNames(), "z.jpg x.jpg y.jpg");
}

TEST_F(SortFilterTest, EveryFilterCommand)
{
    CBcThumbnailBrowser::SetModelFilterName("M1");
    // Label bits and label commands run in opposite directions: commands 0 to 3 (red, yellow,
    // green, blue) match the bits 8, 4, 2 and 1, which is 8 >> command. A null model or lens
    // leaves the property out, an empty one stores an empty string.
    auto file = [](const std::string& name, int rating, int labels, const char* model, const char* lens) {
        FileFacts facts{"/f/" + name};
        facts.rating = rating;
        facts.label = labels;
        if (model) facts.properties["Model Name"] = model;
        if (lens) facts.properties["Lens Name"] = lens;
        return facts;
    };
    LoadFolder({
        file("a.kpx", 0, 0, "M1", "L1"),
        file("b.jpg", 1, 8, "M2", "L2"),
        file("c.jpg", 2, 4, "", ""),
        file("d.KPX", 3, 2, "M1", "L2"),
        file("e.tif", 4, 1, "M2", "L1"),
        file("f.jpg", 5, 8 | 1, nullptr, nullptr),
        file("g.QM2", 3, 4 | 2, "M1", "L1"),
    });
    ShowReady();
    // The menu's own text, used as the filter name, selects files whose stored name is empty. That
    // finds c.jpg but not f.jpg, which has no such property at all.
    const std::string noModel = BfGetString("MenuThumbnail/Tool/FindNoModelName").GetBuffer();
    const std::string noLens = BfGetString("MenuThumbnail/Tool/FindNoLensName").GetBuffer();
    ASSERT_FALSE(noModel.empty());

    struct Case {
        const char* name;
        // Commands 6 to 10 ask for exactly command - 5 stars, 11 to 14 for at least command - 10.
        // A label or RAW only is taken back by -(command + 1): -1 undoes 0 and -20 undoes 19.
        std::vector<int32_t> commands;
        const char* shown;
        std::string model = "M1";
        std::string lens = "L2";
    };
    // The cases keep bare pointers into this string, so it has to be declared before them and stay
    // unchanged.
    const std::string all = "a.kpx b.jpg c.jpg d.KPX e.tif f.jpg g.QM2";
    // Labels widen each other while different kinds of filter narrow each other. Red and blue show
    // b, e and f, which carry either bit; three stars or more with green leaves d and g, which
    // meet both.
    const Case cases[] = {
        {"none", {-16}, all.c_str()},
        {"every rating", {4}, all.c_str()},
        {"unrated", {5}, "a.kpx"},
        {"exactly 1", {6}, "b.jpg"},
        {"exactly 2", {7}, "c.jpg"},
        {"exactly 3", {8}, "d.KPX g.QM2"},
        {"exactly 4", {9}, "e.tif"},
        {"exactly 5", {10}, "f.jpg"},
        {"at least 1", {11}, "b.jpg c.jpg d.KPX e.tif f.jpg g.QM2"},
        {"at least 2", {12}, "c.jpg d.KPX e.tif f.jpg g.QM2"},
        {"at least 3", {13}, "d.KPX e.tif f.jpg g.QM2"},
        {"at least 4", {14}, "e.tif f.jpg"},
        {"no command gives 15", {15}, ""},
        {"no command gives 17", {17}, ""},
        {"model", {16}, "a.kpx d.KPX g.QM2"},
        {"no model", {16}, "c.jpg", noModel},
        {"lens", {18}, "b.jpg d.KPX"},
        {"no lens", {18}, "c.jpg", "M1", noLens},
        {"red", {0}, "b.jpg f.jpg"},
        {"yellow", {1}, "c.jpg g.QM2"},
        {"green", {2}, "d.KPX g.QM2"},
        {"blue", {3}, "e.tif f.jpg"},
        {"red and blue", {0, 3}, "b.jpg e.tif f.jpg"},
        {"red and blue, red off", {0, 3, -1}, "e.tif f.jpg"},
        {"label off that was never on", {-2}, all.c_str()},
        {"rating and label together", {13, 2}, "d.KPX g.QM2"},
        {"raw only", {19}, "a.kpx d.KPX g.QM2"},
        {"raw only and yellow", {19, 1}, "g.QM2"},
        {"clearing keeps raw only", {19, 1, 12, -16}, "a.kpx d.KPX g.QM2"},
        {"raw only off", {19, -20}, all.c_str()},
    };
    for (const Case& c : cases) {
        // ResetFilter leaves RAW only in force, so that filter needs its own command. Settling
        // here keeps these two from mixing with the commands of the case.
        browser->ResetFilter();
        browser->SetFilter(CBcThumbnailBrowser::kFilterRawOnlyOff);
        Settle();
        // Commands 16 and 18 carry no name of their own, so the names must be in place before the
        // pass that applies the case.
        CBcThumbnailBrowser::SetModelFilterName(c.model.c_str());
        CBcThumbnailBrowser::SetLensFilterName(c.lens.c_str());
        // Given within one poll of the job: all of them count, in order.
        for (int32_t command : c.commands) browser->SetFilter(command);
        Settle();
        EXPECT_EQ(ShownNames(), c.shown) << c.name;
        // The value reported is the last command given, even when it switched something off: after
        // 19, 1, 12, -16 it is -16, although RAW only still holds.
        EXPECT_EQ(CBcThumbnailBrowser::GetFilterValue(), c.commands.back()) << c.name;
    }

    // Show All (ClearFilter) takes every filter off, RAW only included:
    // whether the job has taken it already, it outlived a change of folder
    // (which resets the other filters) or it is still waiting.
    struct Clear {
        const char* name;
        std::function<void()> before;
    };
    const Clear clears[] = {
        {"raw only and red", [&] {
             browser->SetFilter(19);
             browser->SetFilter(0);
             Settle();
         }},
        {"raw only after a new folder", [&] {
             browser->SetFilter(19);
             Settle();
             browser->ResetFilter();
             Settle();
             // A failing ASSERT returns from this lambda only; the clear and the checks in the
             // loop still run.
             ASSERT_EQ(browser->GetRawOnlyFilter(), 19);
         }},
        {"raw only not taken yet", [&] { browser->SetFilter(19); }},
    };
    for (const Clear& c : clears) {
        c.before();
        browser->ClearFilter();
        Settle();
        EXPECT_EQ(ShownNames(), all) << c.name;
        EXPECT_EQ(browser->GetRawOnlyFilter(), 0) << c.name;
        EXPECT_EQ(browser->GetLabelFilterMask(), 0) << c.name;
    }
    // -16 twice is one command.
    CBcThumbnailBrowser::filterChanged.store(false);
    // The loop above ended with a clear, so both calls repeat the command already in force and
    // must not raise the flag again.
    browser->ClearFilter();
    browser->SetFilter(-16);
    EXPECT_FALSE(CBcThumbnailBrowser::filterChanged.load());
}

// Commands given while no picture is ready show nothing new, and every one
// of them holds for the pictures that come next.
TEST_F(SortFilterTest, FilterWithoutReadyItemsHoldsForTheNextItems)
{
    // The items exist now but their properties have not been reported, so none of them can be
    // shown yet.
    BuildItems({"/r/a.jpg", "/r/b.kpx", "/r/c.kpx", "/r/d.kpx"});
    browser->SetFilter(1);   // yellow
    browser->SetFilter(19);  // RAW only
    browser->SetFilter(13);  // three stars or more
    Settle();
    EXPECT_EQ(browser->GetItemCount(), 0);
    EXPECT_EQ(browser->GetRawOnlyFilter(), 19);
    EXPECT_EQ(browser->GetLabelFilterMask(), 4);
    EXPECT_EQ(browser->GetPropertyFilter(), 13);

    // The next items arrive under all three: only b.kpx passes each.
    const struct {
        // One fact fails at a time: a.jpg has the stars and the label but is not RAW, c.kpx has
        // only two stars, and d.kpx carries 8 (red) instead of 4 (yellow).
        int rating;
        uint8_t label;
    } facts[] = {{3, 4}, {3, 4}, {2, 4}, {3, 8}};
    const BcItemList items = services.propertyLoader.Items();
    ASSERT_EQ(items.size(), std::size(facts));
    for (size_t i = 0; i < items.size(); ++i) {
        // Label and rating are set before the item is reported as loaded, so whoever handles the
        // report already finds them.
        items[i]->SetLabel(facts[i].label, true, false);
        items[i]->SetRating(facts[i].rating, false, true, false);
        BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(items[i]));
    }
    // The reports are posted, so they must be worked off before the list is rebuilt from the ready
    // items.
    Drain();
    ShowReady();
    EXPECT_EQ(ShownNames(), "b.kpx");
}

TEST_F(SortFilterTest, QuickSortKeyChangesMakeOneResortWithTheLastKey)
{
    LoadFolder({
        File("b.jpg", 1, "", "", "", "", 1),
        File("a.jpg", 3, "", "", "", "", 2),
        File("c.jpg", 2, "", "", "", "", 3),
    });
    ShowReady();
    const int renumbered = plug.Count(bfNotificationFolderChanged);
    // The last key is 2, the size, which gives b (1), c (2), a (3). The nine keys before it must
    // leave no trace.
    for (int32_t key : {1, 2, 7, 3, 1, 6, 5, 4, 7, 2}) browser->SetSortKey(key);
    browser->SortingPass();
    // If the keys were queued one by one, this second pass would sort and renumber again, and the
    // count below would rise by more than one.
    browser->SortingPass();
    EXPECT_EQ(ShownNames(), "b.jpg c.jpg a.jpg");
    EXPECT_EQ(plug.Count(bfNotificationFolderChanged), renumbered + 1);
}

// The sort order the user chose is kept in "config.xml" and shown again
// after a restart; a stored key the grid does not know is its folder order.
TEST_F(SortFilterTest, TheSortOrderIsKeptAcrossARestart)
{
    LoadFolder({
        File("b.jpg", 1, "2026:01:02 10:00:00", "", "", "", 0),
        File("a.jpg", 1, "2026:03:04 10:00:00", "", "", "", 0),
        File("c.jpg", 1, "2026:02:03 10:00:00", "", "", "", 0),
    });
    const struct {
        int32_t key;
        bool ascending;
        int64_t stored;  // the key as the file holds it
        int32_t readKey;
        const char* shown;
    } cases[] = {
        {CBcThumbnailBrowser::kSortByDateTaken, false, 3, 3, "a.jpg c.jpg b.jpg"},
        {CBcThumbnailBrowser::kSortByName, true, 1, 1, "a.jpg b.jpg c.jpg"},
        {CBcThumbnailBrowser::kSortByName, true, 9, 0, "b.jpg a.jpg c.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        browser->SetSortAscending(c.ascending);
        browser->SetSortKey(c.key);
        BfConfiguration quitting;
        CBcThumbnailBrowser::WriteSortConfiguration(&quitting);
        XpIniDict file;
        ASSERT_EQ(quitting.Save(&file), 0);
        // Overwrites the key just saved. In the first two rows the value is the same; in the
        // third, 9 replaces 1 to play a key the grid does not know.
        ASSERT_EQ(file.Get("Configuration/ThumbnailSortKey")->SetInt(c.stored), 0);
        // The next start.
        browser->SetSortAscending(true);
        // Direction and key are static and would survive the pretended restart, so both are moved
        // away first. Otherwise the checks below could pass without anything being read.
        browser->SetSortKey(CBcThumbnailBrowser::kSortByListOrder);
        BfConfiguration starting;
        ASSERT_EQ(starting.Load(&file), 0);
        CBcThumbnailBrowser::ReadSortConfiguration(starting);
        EXPECT_EQ(CBcThumbnailBrowser::sortKey.load(), c.readKey);
        EXPECT_EQ(CBcThumbnailBrowser::sortAscending.load(), c.ascending);
        ShowReady();
        EXPECT_EQ(ShownNames(), c.shown);
    }
}

TEST_F(SortFilterTest, TheJobPollsUntilStopped)
{
    // Set before the folder is loaded, so that the job is already allowed when the pictures
    // arrive. From here on results come in their own time and have to be waited for.
    gridStartsSorting.store(true);
    LoadFolder({File("b.jpg", 2, "", "", "", "", 0), File("a.jpg", 1, "", "", "", "", 0)});
    ASSERT_TRUE(Hub().WaitUntil([&] { return browser->GetItemCount() == 2; }));
    browser->SetSortKey(CBcThumbnailBrowser::kSortByName);
    ASSERT_TRUE(Hub().WaitUntil([&] { return ShownNames() == "a.jpg b.jpg"; }));
    browser->SetFilter(CBcThumbnailBrowser::kFilterRawOnly);
    ASSERT_TRUE(Hub().WaitUntil([&] { return browser->GetItemCount() == 0; }));
    browser->StopSorting();
    // A new request after the stop starts a new job.
    browser->SetFilter(CBcThumbnailBrowser::kFilterRawOnlyOff);
    // The command given while the job was stopped is not lost: the new job takes it up and the
    // count returns from 0 to 2.
    browser->StartSorting();
    ASSERT_TRUE(Hub().WaitUntil([&] { return browser->GetItemCount() == 2; }));
}

}  // namespace
