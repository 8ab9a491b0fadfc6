#include "browser/thumbnails/CBcThumbnailBrowser.h"

#include <gtest/gtest.h>

#include "document/document/BfDocSummary.h"
#include "document/document/BfDocument.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using browser_test::BrowserTest;
using browser_test::FileFacts;
using browser_test::Hub;
using browser_test::Seen;

// The extensions repeat every four files, so the index tells the type: 0, 4 and 8 are .JPG, 1, 5
// and 9 .kpx, 2, 6 and 10 .tif, 3, 7 and 11 .QM2. Later tests pick their items by this.
std::vector<std::string> TwelvePaths()
{
    std::vector<std::string> paths;
    const char* extensions[] = {".JPG", ".kpx", ".tif", ".QM2"};
    for (int i = 0; i < 12; ++i) paths.push_back("/photos/IMG_" + std::to_string(100 + i) + extensions[i % 4]);
    return paths;
}

std::vector<FileFacts> Facts(const std::vector<std::string>& paths)
{
    std::vector<FileFacts> facts;
    for (const std::string& path : paths) facts.push_back(FileFacts{path});
    return facts;
}

// The last argument only labels a failure, since several codes pass through the same three checks.
void ExpectFlags(const Seen& seen, int32_t type, bool synchronous, bool broadcast, const char* what)
{
    EXPECT_EQ(seen.type, type) << what;
    EXPECT_EQ(seen.synchronous, synchronous) << what;
    EXPECT_EQ(seen.broadcast, broadcast) << what;
}

TEST_F(BrowserTest, FolderRequestEmptiesTheGridAndAsksTheDatabase)
{
    // The request is posted and answered later, which is why the next line waits for the database
    // to be asked instead of checking at once.
    BcPostThumbnailNotification(bfNotificationItemAdded, false, false, BcMakeFolderPathPayload("/photos"));
    ASSERT_TRUE(Hub().WaitUntil([&] { return !services.database.Folders().empty(); }));
    EXPECT_EQ(services.database.Folders(), std::vector<std::string>{"/photos"});
    EXPECT_EQ(browser->GetFolderPath(), "/photos");
    // A single empty path means that the lightbox was emptied once and that no picture of the new
    // folder was sent to it.
    EXPECT_EQ(services.lightbox.Paths(), std::vector<std::string>{""});
    EXPECT_EQ(services.propertyLoader.Stops(), 1);
    EXPECT_FALSE(services.thumbnailLoader.Enabled());
    Drain();
    for (int32_t code : {bfNotificationCurrentItemChanged, bfNotificationCurrentItemInformation}) {
        ASSERT_EQ(observer.recorder.Count(code), 1) << code;
        const Seen seen = observer.recorder.WithCode(code)[0];
        ExpectFlags(seen, bfNotificationTypeLightbox, false, true, "lightbox");
        EXPECT_FALSE(seen.hasData);
    }

    // Without a path, or without a payload at all, a request asks nothing.
    BcPostThumbnailNotification(bfNotificationItemAdded, false, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(0)));
    // The count at the end stays at the one folder asked for above, which covers both the zero
    // payload and the absent one.
    BcPostThumbnailNotification(bfNotificationItemAdded, false, false);
    Drain();
    EXPECT_EQ(services.database.Folders().size(), 1u);
}

TEST_F(BrowserTest, TwelveFilesBecomeTwelveShownItemsInListOrder)
{
    const std::vector<std::string> paths = TwelvePaths();
    LoadFolder(Facts(paths));
    EXPECT_EQ(browser->GetTotalItemCount(), 12);
    // Here the sort job is left running, so the list fills at its own pace; the order is compared
    // only once all twelve have arrived.
    ASSERT_TRUE(Hub().WaitUntil([&] { return browser->GetItemCount() == 12; }));
    EXPECT_EQ(ShownPaths(), paths);
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(Shown(i)->GetListIndex(), i);
        EXPECT_EQ(Shown(i)->GetDisplayIndex(), i);
    }
    // Every arrival asks for a layout; the grid's sort job shows and renumbers them.
    EXPECT_EQ(plug.Count(bfNotificationSortItems), 12);
    // The notice about renumbering may come after the list is already full, so it gets a wait of
    // its own.
    ASSERT_TRUE(Hub().WaitUntil([&] { return plug.Count(bfNotificationFolderChanged) > 0; }));
    struct Expected {
        int32_t code;
        bool broadcast;
    };
    for (const Expected& e : {Expected{bfNotificationThumbnailLoadingStarted, true},
                              Expected{bfNotificationLayoutGrid, false}, Expected{bfNotificationSortItems, false},
                              Expected{bfNotificationFolderChanged, false}}) {
        ASSERT_GT(plug.Count(e.code), 0) << e.code;
        ExpectFlags(plug.WithCode(e.code)[0], bfNotificationTypeThumbnail, true, e.broadcast, "plug");
    }
    // The thumbnail loader follows the shown list.
    EXPECT_TRUE(Hub().WaitUntil([&] { return services.thumbnailLoader.ItemCount() == 12; }));
    EXPECT_TRUE(services.thumbnailLoader.Enabled());
}

TEST_F(BrowserTest, ReportsAboutForeignOrRemovedItemsChangeNothing)
{
    gridStartsSorting.store(false);
    LoadFolder(Facts(TwelvePaths()));
    // Taken after the folder has loaded, because its twelve arrivals have already been counted.
    // With the sort job off, only the reports below are meant to change this number.
    const int layouts = plug.Count(bfNotificationSortItems);

    BcPixmapButtonManager none(1);
    // A complete item with a path, but one the browser never built. Its report must be turned down
    // because it is not in the browser's list, not because the payload is damaged.
    XpSharedPtr<BcThumbnailItem> stranger(new BcThumbnailItem(&none, &none, 0));
    stranger->SetPath("/elsewhere/x.jpg");
    BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(stranger));
    // A bare address is only compared, never followed.
    BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(
                                    reinterpret_cast<uintptr_t>(stranger.get()))));
    // This item does belong to the browser; only its removed mark rules it out.
    XpSharedPtr<BcThumbnailItem> ours = services.propertyLoader.Items()[3];
    ours->SetRemoved(true);
    BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(ours));
    // All three reports are worked off before the single check, so any one of them being accepted
    // would show as a higher count.
    Drain();
    EXPECT_EQ(plug.Count(bfNotificationSortItems), layouts);

    // A bare address of one of ours still counts.
    XpSharedPtr<BcThumbnailItem> other = services.propertyLoader.Items()[4];
    // This item already reported once while the folder loaded. A repeated report is not dropped as
    // a duplicate but asks for one more layout.
    BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(
                                    reinterpret_cast<uintptr_t>(other.get()))));
    Drain();
    EXPECT_EQ(plug.Count(bfNotificationSortItems), layouts + 1);
}

TEST_F(BrowserTest, EmptyFolderShowsNothingAndRefreshSaysSo)
{
    BuildItems({});
    EXPECT_EQ(browser->GetTotalItemCount(), 0);
    EXPECT_EQ(services.lightbox.Paths(), std::vector<std::string>{""});
    // With no items left, a refresh has to say so in two ways: a synchronous internal notice that
    // nothing is current, and a posted one for the lightbox.
    browser->Refresh();
    Drain();
    ASSERT_EQ(observer.recorder.Count(bfNotificationNoCurrentItem), 1);
    ExpectFlags(observer.recorder.WithCode(bfNotificationNoCurrentItem)[0], bfNotificationTypeInternal, true, true,
                "20075");
    ASSERT_EQ(observer.recorder.Count(bfNotificationCurrentItemChanged), 1);
    ExpectFlags(observer.recorder.WithCode(bfNotificationCurrentItemChanged)[0], bfNotificationTypeLightbox, false,
                true, "22003");
    EXPECT_GT(updates.load(), 0);
}

TEST_F(BrowserTest, NewFolderAbandonsTheBuildUnderWay)
{
    const std::vector<std::string> first = TwelvePaths();
    const std::vector<std::string> second = {"/b/one.jpg", "/b/two.jpg"};
    bool once = true;
    services.database.onListRead = [&] {
        // The second build reads the list as well and comes through here again. Without this guard
        // each build would stop itself and ask for another one, without end.
        if (!once) return;
        once = false;
        // The next folder's database is ready while the first build runs.
        CBcThumbnailBrowser::stopUpdate.store(true);
        services.database.SetFiles(second);
        BcPostThumbnailNotification(bfNotificationFolderDatabaseReady, true, false);
    };
    // The file list must be in place before the database is announced, as the build reads it when
    // the announcement is handled.
    services.database.SetFiles(first);
    BcPostThumbnailNotification(bfNotificationFolderDatabaseReady, true, false);
    // Waiting for the first start is not enough to prove that there is only one; the Drain that
    // follows gives an unwanted second start time to show up.
    ASSERT_TRUE(Hub().WaitUntil([&] { return services.propertyLoader.Starts() > 0; }));
    Drain();
    // The loader is started for the finished build alone. The abandoned one must not start it, or
    // items of the old folder would still be reported.
    EXPECT_EQ(services.propertyLoader.Starts(), 1);
    EXPECT_EQ(browser->GetTotalItemCount(), 2);
    ASSERT_EQ(services.propertyLoader.Items().size(), 2u);
    EXPECT_EQ(services.propertyLoader.Items()[1]->GetPath(), "/b/two.jpg");
}

TEST_F(BrowserTest, CurrentItemAndSelection)
{
    gridStartsSorting.store(false);
    LoadFolder(Facts(TwelvePaths()));
    CBcThumbnailBrowser::refilterRequested.store(true);
    // refilterRequested does not keep this loop going by itself; it relies on a request left over
    // from loading the folder. The check for twelve items would fail if no pass had run.
    while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
        browser->SortingPass();
    ASSERT_EQ(browser->GetItemCount(), 12);

    EXPECT_FALSE(browser->GetItem(-1).lock());
    EXPECT_FALSE(browser->GetItem(12).lock());
    // Notices still under way from loading are worked off before the recorders are cleared;
    // otherwise they would arrive later and spoil the counts of zero below.
    Drain();
    observer.recorder.Clear();
    plug.Clear();

    // Nothing is current until the user chooses: asking makes none current.
    EXPECT_FALSE(browser->GetCurrentItem().lock());
    EXPECT_EQ(browser->GetCurrentIndex(), -1);
    for (int32_t i = 0; i < 12; ++i) EXPECT_FALSE(Shown(i)->IsCurrent() || Shown(i)->IsSelected()) << i;
    EXPECT_EQ(browser->GetSelectionCount(), 0);
    Drain();
    EXPECT_EQ(observer.recorder.Count(bfNotificationCurrentItemInformation), 0);
    EXPECT_EQ(plug.Count(bfNotificationCurrentItemInformation), 0);

    // The user chooses the first picture.
    browser->SetCurrentItem(Shown(0));
    XpSharedPtr<BcThumbnailItem> first = browser->GetCurrentItem().lock();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), Shown(0).get());
    EXPECT_TRUE(first->IsCurrent() && first->IsSelected());
    EXPECT_EQ(browser->GetCurrentIndex(), 0);
    Drain();
    // One change of the current item is told twice: posted as a broadcast to the observers, and
    // given synchronously, without a broadcast, to the grid's plug.
    ASSERT_EQ(observer.recorder.Count(bfNotificationCurrentItemInformation), 1);
    ExpectFlags(observer.recorder.WithCode(bfNotificationCurrentItemInformation)[0], bfNotificationTypeLightbox,
                false, true, "23008 posted");
    ASSERT_EQ(plug.Count(bfNotificationCurrentItemInformation), 1);
    ExpectFlags(plug.WithCode(bfNotificationCurrentItemInformation)[0], bfNotificationTypeThumbnail, true, false,
                "23008 plug");

    // Selection edge cases.
    EXPECT_FALSE(browser->AddToSelection(first.get()));
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    BcPixmapButtonManager none(1);
    XpSharedPtr<BcThumbnailItem> hidden(new BcThumbnailItem(&none, &none, 0));
    // An item the browser does not show is answered with true, yet the count stays at 1. The
    // return value therefore does not prove that an item counts. It is also absent from the
    // operation items further down, where the first, second and third picture make three.
    EXPECT_TRUE(browser->AddToSelection(hidden.get()));
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    EXPECT_FALSE(browser->AddToSelection(nullptr));
    // A raw file in the selection is noted.
    EXPECT_FALSE(CBcThumbnailBrowser::selectionHasRaw.load());
    EXPECT_TRUE(browser->AddToSelection(Shown(1).get()));  // .kpx
    EXPECT_TRUE(CBcThumbnailBrowser::selectionHasRaw.load());
    EXPECT_TRUE(browser->AddToSelection(Shown(2).get()));
    EXPECT_EQ(browser->GetOperationItems().size(), 3u);
    EXPECT_EQ(browser->GetLastSelectedItem().lock().get(), Shown(2).get());
    // The RAW mark has to be worked out again on removal: what remains is IMG_100.JPG and
    // IMG_102.tif, neither of them RAW.
    browser->RemoveFromSelection(Shown(1).get());
    EXPECT_FALSE(CBcThumbnailBrowser::selectionHasRaw.load());
    EXPECT_EQ(browser->GetSelectionCount(), 2);
    browser->RemoveLastSelected();
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    browser->RemoveLastSelected();  // one entry stays
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    browser->AddToSelection(Shown(5).get());
    browser->AddToSelection(Shown(6).get());
    // The selection is in order of picking, so the entry that survives is the first picture and
    // not one of the two just added.
    browser->ReduceSelectionToFirst();
    ASSERT_EQ(browser->GetSelectionCount(), 1);
    EXPECT_EQ(browser->GetSelectedItems()[0].lock().get(), first.get());
    browser->ClearSelection();
    // On an empty selection this must do nothing; there is no first entry to keep.
    browser->ReduceSelectionToFirst();
    EXPECT_EQ(browser->GetSelectionCount(), 0);

    // Making the fourth item current selects it alone; collapsing keeps it.
    browser->SetCurrentItem(Shown(3));
    EXPECT_FALSE(first->IsCurrent() || first->IsSelected());
    EXPECT_TRUE(Shown(3)->IsCurrent());
    // An item's selected flag and the browser's selection list are separate, so both are set here,
    // and DeselectAllButCurrent has to undo both.
    for (int32_t i : {7, 8}) {
        Shown(i)->SetSelected(true);
        browser->AddToSelection(Shown(i).get());
    }
    browser->DeselectAllButCurrent();
    EXPECT_FALSE(Shown(7)->IsSelected());
    EXPECT_EQ(browser->GetSelectionCount(), 1);
    browser->AddToSelection(Shown(9).get());
    // Item 9 was added to the list after item 3, so the check below shows that the entry kept is
    // the current one.
    browser->CollapseSelectionToCurrent();
    ASSERT_EQ(browser->GetSelectionCount(), 1);
    EXPECT_EQ(browser->GetSelectedItems()[0].lock().get(), Shown(3).get());

    // In the preview the lightbox follows the current item.
    BfGetApplication()->ChangeViewMode(2);
    browser->SetCurrentItem(Shown(4));
    // Its file cannot be read: the preview is handed it all the same and
    // tells why it cannot be shown.
    EXPECT_EQ(services.lightbox.Paths().back(), "/photos/IMG_104.JPG");
    // Leaving the preview again shows that the emptying of the lightbox below does not depend on
    // that view mode.
    BfGetApplication()->ChangeViewMode(1);

    // None: the selection goes, the lightbox shows nothing, both 23008 go out.
    Drain();
    observer.recorder.Clear();
    plug.Clear();
    // An empty pointer is the way to say that nothing is current; it must not be followed.
    browser->SetCurrentItem({});
    EXPECT_EQ(browser->GetSelectionCount(), 0);
    EXPECT_EQ(browser->GetCurrentIndex(), -1);
    EXPECT_EQ(services.lightbox.Paths().back(), "");
    Drain();
    EXPECT_EQ(observer.recorder.Count(bfNotificationCurrentItemInformation), 1);
    EXPECT_EQ(plug.Count(bfNotificationCurrentItemInformation), 1);
}

// Work laid out as the grid shows the pictures (the printed index sheet)
// takes the selection in the grid's current order, not in the order the
// pictures were picked; items the grid no longer shows come last.
TEST_F(BrowserTest, TheSelectionInTheGridsOrder)
{
    gridStartsSorting.store(false);
    LoadFolder(Facts(TwelvePaths()));
    CBcThumbnailBrowser::refilterRequested.store(true);
    while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
        browser->SortingPass();
    ASSERT_EQ(browser->GetItemCount(), 12);
    // References whose item is gone are left out, so a lost item shows up as a shorter list
    // instead of a crash.
    const auto names = [](const BcItemRefList& items) {
        std::vector<std::string> out;
        for (const XpWeakPtr<BcThumbnailItem>& weak : items)
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) out.emplace_back(item->GetDisplayName().GetBuffer());
        return out;
    };
    browser->ClearSelection();
    // Picked as 9, 2, 5 the items must come back as 2, 5, 9 in the grid's order, while the plain
    // selection keeps the order of picking.
    for (int32_t i : {9, 2, 5}) browser->AddToSelection(Shown(i).get());
    EXPECT_EQ(names(browser->GetSelectedItems()), (std::vector<std::string>{"IMG_109.kpx", "IMG_102.tif", "IMG_105.kpx"}));
    EXPECT_EQ(names(browser->GetSelectedItemsInDisplayOrder()),
              (std::vector<std::string>{"IMG_102.tif", "IMG_105.kpx", "IMG_109.kpx"}));

    // By name, descending: the grid's new order is the selection's.
    browser->SetSortAscending(false);
    browser->SetSortKey(CBcThumbnailBrowser::kSortByName);
    browser->SortingPass();
    ASSERT_EQ(std::string(Shown(0)->GetDisplayName().GetBuffer()), "IMG_111.QM2");
    browser->ClearSelection();
    // Under descending names index i holds IMG_(111 - i), so 11, 0 and 6 are the files 100, 111
    // and 105. Put in the grid's order that is 111, 105, 100.
    for (int32_t i : {11, 0, 6}) browser->AddToSelection(Shown(i).get());
    EXPECT_EQ(names(browser->GetSelectedItemsInDisplayOrder()),
              (std::vector<std::string>{"IMG_111.QM2", "IMG_105.kpx", "IMG_100.JPG"}));
    browser->ClearSelection();
    EXPECT_TRUE(browser->GetSelectedItemsInDisplayOrder().empty());
}

TEST_F(BrowserTest, CommandASelectsEveryShownItemOnly)
{
    gridStartsSorting.store(false);
    std::vector<FileFacts> facts = Facts(TwelvePaths());
    // Ratings run 0, 1, 2, 0 and so on, so items 2, 5, 8 and 11 have two stars and pass the filter
    // below: four of twelve.
    for (size_t i = 0; i < facts.size(); ++i) facts[i].rating = int(i % 3);
    LoadFolder(facts);
    BfAccessKeyManager* keys = BfGetApplication()->GetAccessKeyManager();
    EXPECT_EQ(keys->GetScopeMask(BfAccessKeyManager::MakeKey(65, true, false, false), browser.get()),
              BfAccessKeyManager::kScopeBrowser | BfAccessKeyManager::kScopeLightbox);

    browser->SetFilter(12);  // at least 2 stars
    browser->SortingPass();
    ASSERT_EQ(browser->GetItemCount(), 4);
    // Still in the shown list but marked as removed, so selecting everything has to pass over it:
    // three items instead of four.
    Shown(1)->SetRemoved(true);
    // As the grid deselects: the list and the flags.
    browser->ClearSelection();
    for (int32_t i = 0; i < browser->GetItemCount(); ++i) Shown(i)->SetSelected(false);
    browser->OnAccessKey(65, false);  // without Command: nothing
    EXPECT_EQ(browser->GetSelectionCount(), 0);
    const int updatesBefore = updates.load();
    browser->OnAccessKey(65, true);
    EXPECT_EQ(browser->GetSelectionCount(), 3);
    EXPECT_GT(updates.load(), updatesBefore);
    // Walks all loaded items and not just the shown ones, so an item hidden by the filter that was
    // selected by mistake is caught too.
    for (const XpSharedPtr<BcThumbnailItem>& item : services.propertyLoader.Items())
        EXPECT_EQ(item->IsSelected(), item->GetStoredRating() == 2 && !item->IsRemoved()) << item->GetPath();

    // The access key manager belongs to the application and lives on. The browser has to take out
    // its key and itself when destroyed, or a later key press would reach an object that no longer
    // exists.
    browser.reset();  // unregisters
    EXPECT_EQ(keys->GetScopeMask(BfAccessKeyManager::MakeKey(65, true, false, false), nullptr), 0);
    EXPECT_EQ(BfGetApplication()->GetThumbnailBrowser(), nullptr);
}

TEST_F(BrowserTest, RatingAndLabelCommandsOnTheSelection)
{
    gridStartsSorting.store(false);
    std::vector<FileFacts> facts = Facts(TwelvePaths());
    facts[0].label = 8;
    facts[1].label = 8 | 1;
    LoadFolder(facts);
    CBcThumbnailBrowser::refilterRequested.store(true);
    while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
        browser->SortingPass();
    for (int32_t i : {0, 1, 2}) browser->AddToSelection(Shown(i).get());
    Drain();
    observer.recorder.Clear();
    const int flushes = services.labelStore.Flushes();

    struct Step {
        const char* name;
        int32_t code;      // the key's notification, or 0 to call directly
        int32_t pending;   // label or rating
        int labels[3];     // after the step
        int32_t value, isSet;
    };
    // A label works as a switch for the whole selection. It starts with 8, 9, 0: red (8) is
    // missing on the third, so it is set on all, giving 8, 9, 8. Now all have it, so the same
    // command takes it off: 0, 1, 0. Blue (1) is missing on two, so it is set everywhere. Pending
    // label 4 clears all bits and is reported as -1.
    const Step steps[] = {
        {"red on the third", bfNotificationLabelTyped, 0, {8, 9, 8}, 0, 1},
        {"red off all three", 0, 0, {0, 1, 0}, 0, 0},
        {"blue on the rest", bfNotificationLabelTyped, 3, {1, 1, 1}, 3, 1},
        {"no label clears all", 0, 4, {0, 0, 0}, -1, 0},
    };
    int posted = 0;
    for (const Step& step : steps) {
        // The notification does not carry the label; the handler takes it from this static value,
        // so it has to be stored before the post.
        CBcThumbnailBrowser::pendingLabel.store(step.pending);
        if (step.code != 0)
            BcPostThumbnailNotification(step.code, true, false);
        else
            browser->SetColorLabel();
        // The label notice is posted, so one more than before is awaited. It is also the sign that
        // the items can be read.
        ASSERT_TRUE(Hub().WaitUntil([&] { return observer.recorder.Count(bfNotificationLabelSet) > posted; }))
            << step.name;
        ++posted;
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Shown(i)->GetLabelBits(), step.labels[i]) << step.name << i;
        const Seen seen = observer.recorder.WithCode(bfNotificationLabelSet).back();
        EXPECT_EQ(seen.rateLabelValue, step.value) << step.name;
        EXPECT_EQ(seen.rateLabelIsSet, step.isSet) << step.name;
        ExpectFlags(seen, bfNotificationTypeInternal, false, true, step.name);
    }
    EXPECT_EQ(Shown(3)->GetLabelBits(), 0);  // not selected

    CBcThumbnailBrowser::pendingRating.store(4);
    BcPostThumbnailNotification(bfNotificationRatingTyped, true, false);
    ASSERT_TRUE(Hub().WaitUntil([&] { return observer.recorder.Count(bfNotificationRatingSet) == 1; }));
    const Seen rated = observer.recorder.WithCode(bfNotificationRatingSet)[0];
    EXPECT_EQ(rated.rateLabelValue, 4);
    // For a rating the set flag stays 0, unlike for a label that was switched on; a listener has
    // to go by the value.
    EXPECT_EQ(rated.rateLabelIsSet, 0);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Shown(i)->GetStoredRating(), 4);
    EXPECT_EQ(Shown(3)->GetStoredRating(), 0);
    const auto entries = services.labelStore.Entries();
    EXPECT_EQ(entries.at("IMG_101.kpx").rating, 4);
    // Four label steps and one rating make five flushes: each command writes out once, not once
    // per selected item.
    EXPECT_EQ(services.labelStore.Flushes(), flushes + 5);

    // Leaving the folder writes what changed (the store holds it) and no
    // item's values back over it.
    const int writes = services.labelStore.Writes();
    const size_t opened = services.labelStore.Opened().size();
    // Building another folder stands for leaving this one. The values are already in the store, so
    // one more flush is expected but no further write and no store opened again.
    BuildItems({"/other/z.jpg"});
    EXPECT_EQ(services.labelStore.Flushes(), flushes + 6);
    EXPECT_EQ(services.labelStore.Writes(), writes);
    EXPECT_EQ(services.labelStore.Opened().size(), opened);
}

TEST_F(BrowserTest, NotificationsTheBrowserAnswers)
{
    gridStartsSorting.store(false);
    // The two names differ only in case. The thumbnail check further down needs this to show that
    // one file is not taken for the other.
    tavrin::fixture::TempFolder folder;
    const std::string lower = folder.File("a.jpg"), upper = folder.File("A.jpg");
    for (const std::string& path : {lower, upper}) std::fclose(std::fopen(path.c_str(), "w"));
    LoadFolder(Facts({lower, upper}));
    CBcThumbnailBrowser::refilterRequested.store(true);
    while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
        browser->SortingPass();
    ASSERT_EQ(browser->GetItemCount(), 2);

    // 22005 refreshes: renumbering goes to the grid.
    const int renumbered = plug.Count(bfNotificationFolderChanged);
    BcPostLightboxNotification(bfNotificationLightboxDocumentChanged);
    ASSERT_TRUE(Hub().WaitUntil([&] { return plug.Count(bfNotificationFolderChanged) > renumbered; }));
    // 22006 re-reads the current item's facts.
    browser->SetCurrentItem(Shown(1));
    // This notice has no payload here, so the item to read again can only be the current one; that
    // is why one is chosen first.
    BcPostLightboxNotification(bfNotificationLightboxRefreshed);
    ASSERT_TRUE(Hub().WaitUntil([&] { return services.propertyLoader.LoadsNow() == 1; }));
    // 23004 and 23005 redraw.
    const int before = updates.load();
    BcPostThumbnailNotification(bfNotificationRateLabelRequested, true, false);
    BcPostThumbnailNotification(bfNotificationThumbnailLoaded, true, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(1)));
    // Two notices ask for two redraws. The comparison is not exact because other work may redraw
    // as well.
    ASSERT_TRUE(Hub().WaitUntil([&] { return updates.load() >= before + 2; }));

    // 20033 from a document forgets that file's thumbnail; paths compare exactly.
    XpSharedPtr<BcThumbnailItem> a = Shown(0), b = Shown(1);
    // Both pictures need a thumbnail beforehand, as the check is that exactly one of the two is
    // lost.
    a->LoadThumbnail();
    b->LoadThumbnail();
    ASSERT_TRUE(a->HasThumbnail() && b->HasThumbnail());
    XpSharedPtr<BfDocSummary> summary(new BfDocSummary(2, lower.c_str()));
    XpSharedPtr<BfDocument> document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
    ASSERT_TRUE(document);
    // The file is named by the sender: the document made from the path of a.jpg is the subject of
    // the notification, and the data object stays empty.
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), bfNotificationProgressLastFile, XpSharedPtr<BfObject>(), false,
        true)));
    Drain();
    EXPECT_FALSE(a->HasThumbnail());
    EXPECT_TRUE(b->HasThumbnail());

    // While quitting the browser answers nothing.
    BfGetApplication()->SetQuitting(true);
    // The count is taken while quitting is already set. A current item still exists, so the same
    // notice that caused a load above would cause another if it were answered.
    const int loads = services.propertyLoader.LoadsNow();
    BcPostLightboxNotification(bfNotificationLightboxRefreshed);
    Drain();
    EXPECT_EQ(services.propertyLoader.LoadsNow(), loads);
    // The mark belongs to the application and not to the browser, so it is taken back before the
    // test ends.
    BfGetApplication()->SetQuitting(false);
}

TEST_F(BrowserTest, ExecutorRunsOnlyItsTwoNames)
{
    // An unknown name is no error: Execute returns 0 and nothing is run on the target.
    BcThumbnailBrowserExecutor other(1, browser.get(), "RunSomethingElse");
    EXPECT_EQ(other.Execute(), 0);
    // The name is fitting here but the target is null, so this has to end with 0 without a call on
    // the target.
    BcThumbnailBrowserExecutor none(1, nullptr, "RunUpdateUIThread");
    EXPECT_EQ(none.Execute(), 0);
    EXPECT_EQ(other.GetPriority(), 1);
    EXPECT_EQ(other.GetTarget(), browser.get());
}

}  // namespace
