// Deleting, rotating and dropping moved items, on real files with the
// browser's other collaborators faked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "browser/labels/BcLabelStore.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/notify/BfMainThread.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "output/xmp/BfXmpPacket.h"
#include "platform/files/XpFile.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/FolderTestSupport.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/ReadOnlyPath.h"

namespace {

namespace fs = std::filesystem;
using browser_test::BrowserTest;
using browser_test::FileFacts;
using browser_test::Hub;

// Hands the application a real BfDocumentManager, because several tests open a picture in it and
// then check that deletion or rotation leaves that picture alone.
class DocumentParts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override
    {
        return XpSharedPtr<IBfDocumentManager>(new BfDocumentManager);
    }
};

// Builds a small JPEG whose EXIF block follows the recipe. Tests also use it to compute the
// expected file after a rotation: change the recipe, build again and compare every byte, so equal
// recipes have to give equal bytes.
std::vector<uint8_t> ExifJpeg(const imageio_fixture::ExifRecipe& recipe)
{
    // An EXIF segment starts with the letters Exif and two zero bytes, and the TIFF data follows
    // directly. Readers recognise the APP1 segment (marker 0xE1) by this prefix.
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(recipe);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    vexo_quenor::fixture::JpegFixtureRecipe jpeg;
    jpeg.segments.push_back({0xE1, app1});
    return vexo_quenor::fixture::EncodeJpeg(jpeg);
}

// A fixed "now" of 7 June 2030, 08:09:10 local time, for tests that compare a written date. Months
// count from 0, so 5 is June, and the years count from 1900.
time_t PinnedClock()
{
    struct tm t = {};
    t.tm_year = 2030 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 7;
    t.tm_hour = 8;
    t.tm_min = 9;
    t.tm_sec = 10;
    // A negative value lets mktime work out whether daylight saving applies, so the hour stays 8
    // in whatever time zone the test runs.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Fixture for tests that change real files. Home, the Trash and the photo folder all lie inside
// one temporary folder. A test usually calls Show to create and load pictures, sets the selection,
// scripts the answers to the dialogs, then runs DeleteSelection or Rotate and checks the disk, the
// grid and the messages.
class BrowserFilesTest : public BrowserTest {
protected:
    // Done in the constructor so that the pointer is in place before SetUp runs the base fixture's
    // own set-up.
    BrowserFilesTest() { applicationParts = &documentParts; }

    void SetUp() override
    {
        // Both variables are recorded before they are overwritten below; TearDown writes the
        // recorded values back.
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? value : "");
        }
        // With these two set, deleted pictures go to data/Trash under the temporary folder instead
        // of the Trash of whoever runs the tests. They are set before the base set-up, so anything
        // it starts already sees them.
        setenv("HOME", home.Path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home.Path() + "/data").c_str(), 1);
        folder = home.Path() + "/photos";
        fs::create_directories(folder);
        BrowserTest::SetUp();
        // The sort job's passes run here, on the test's thread: a pass of the
        // job's own thread ends by making the current item the only selected
        // one again, and could do so in the middle of a test.
        gridStartsSorting.store(false);
        // Plugged in after the base set-up and unplugged before the base tear-down, so the
        // answerer is attached only while the fixture's application is in use.
        answerer.Plug(BfGetApplication());
    }
    void TearDown() override
    {
        answerer.Unplug();
        BrowserTest::TearDown();
        // Clearing the clock here rather than in the test that pins it also covers a test that
        // returns early on a failed assertion.
        XpDateTime::SetClock(nullptr);
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }

    // Files made from a sample picture (or the given bytes), shown in the grid.
    std::vector<std::string> Show(const std::vector<std::string>& names, const std::vector<uint8_t>& bytes = {})
    {
        std::vector<FileFacts> facts;
        std::vector<std::string> paths;
        const std::string sample = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Canon_40D.jpg";
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            // An empty vector stands for the sample picture. Overwriting is allowed because some
            // tests call Show once for each case with the same names, and files left by the last
            // case must not stop the copy.
            if (bytes.empty())
                fs::copy_file(sample, path, fs::copy_options::overwrite_existing);
            else
                imageio_fixture::WriteFileBytes(path, bytes);
            facts.emplace_back(path, 1);
            facts.back().properties["File name"] = name;
            paths.push_back(path);
        }
        LoadFolder(facts);
        // An early check that every file reached the grid; the tests address items by position and
        // rely on it.
        EXPECT_EQ(browser->GetItemCount(), int32_t(names.size()));
        return paths;
    }
    // Loads the folder's files and lets the sort job show them.
    void LoadFolder(const std::vector<FileFacts>& facts)
    {
        BrowserTest::LoadFolder(facts);
        // The grid's own job is switched off in SetUp, so both requests are raised by hand and the
        // passes run here. Because sortRequested starts out true, at least one pass runs, and the
        // loop goes on until no filter change or sort is pending.
        CBcThumbnailBrowser::refilterRequested.store(true);
        CBcThumbnailBrowser::sortRequested.store(true);
        while (CBcThumbnailBrowser::filterChanged.load() || CBcThumbnailBrowser::sortRequested.load())
            browser->SortingPass();
    }
    // Waits until the user was shown `count` messages in all; the last one.
    std::string Told(size_t count)
    {
        // Messages reach the answerer through calls on the main thread, which have to be run here.
        // The count is one-based and covers the whole test, questions included: after one
        // confirmation question, the first warning is Told(2).
        BfRunMainThreadCallsUntil([&] { return answerer.GetShown().size() >= count; });
        const auto shown = answerer.GetShown();
        // If the wait ends without enough messages, the empty string makes the caller's comparison
        // fail instead of reading past the end of the list.
        return shown.size() >= count ? shown[count - 1].message.GetBuffer() : "";
    }
    // Turns the selection on the browser's worker and waits for the end:
    // the items-rotated notice, or, for a rotation a missing file cancels,
    // the end of the file events.
    void Rotate(int32_t quarterTurns, bool cancelled = false)
    {
        // The counts are taken before the rotation starts, so a notice from an earlier rotation in
        // the same test cannot end the wait below.
        const int ended = observer.recorder.Count(bfNotificationFileMovesEnded);
        const int rotated = observer.recorder.Count(bfNotificationItemsRotated);
        // Quarter turns count to the left: 1 takes EXIF orientation 1 to 8, and 3, which equals
        // one turn right, takes it to 6. A failed ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_TRUE(browser->RotateSelectedItems(quarterTurns));
        ASSERT_TRUE(Hub().WaitUntil([&] {
            return cancelled ? observer.recorder.Count(bfNotificationFileMovesEnded) > ended
                             : observer.recorder.Count(bfNotificationItemsRotated) > rotated;
        }));
        // By the time the closing notice has arrived, the browser must already accept being asked
        // again, so the flag has to be down.
        EXPECT_FALSE(browser->IsRotating());
    }
    // The items to work on are handed over separately from the selection, so they have to be set
    // before DeleteItems runs. They are passed in selection order, which is not always the grid's
    // order.
    void DeleteSelection()
    {
        browser->SetOperationItems(browser->GetSelectedItems());
        browser->DeleteItems(true);
    }
    std::string TrashInfo(const std::string& name)
    {
        // The Trash keeps two entries for a deleted file: the file itself under files and a
        // description of the same name, plus .trashinfo, under info.
        return tavrin::browsertest::ReadFile(home.Path() + "/data/Trash/info/" + name + ".trashinfo");
    }

    // applicationParts points at this member, so it has to live as long as the fixture does.
    DocumentParts documentParts;
    tavrin::fixture::TempFolder home;
    std::string folder;
    BfScriptedAnswerer answerer;
    // Names and earlier values of the environment variables that SetUp replaces.
    std::vector<std::pair<std::string, std::string>> saved;
};

// Five pictures are selected, of which b.jpg is read-only and d.jpg is open. The other three must
// go to the Trash, while these two stay on disk, in the grid and in the selection.
TEST_F(BrowserFilesTest, DeletingGoesToTheTrashAndKeepsWhatCannotGo)
{
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    tavrin::fixture::ReadOnlyPath locked(paths[1]);
    // Some environments, such as a run as root, ignore write permissions; the test would prove
    // nothing there, so it is skipped.
    if (!locked.Ok()) GTEST_SKIP() << "files cannot be locked here";
    int32_t status = 0;
    ASSERT_TRUE(BfDocumentManager::Get()->OpenDocument(paths[3].c_str(), &status, false));
    // Making c.jpg current before selecting everything puts it first in the selection. That is why
    // the deleted rows below are expected as 2, 0, 4 (c, a, e) and not in the grid's order.
    browser->SetCurrentItem(Shown(2));
    browser->SelectAll();
    answerer.Script(bfPromptYes);
    DeleteSelection();

    ASSERT_EQ(answerer.GetShown().size(), 1u);
    EXPECT_EQ(std::string(answerer.GetShown()[0].message.GetBuffer()),
              "Do you want to move these 5 pictures to the Trash?\n\u201Ca.jpg\u201D\n\u201Cb.jpg\u201D\n"
              "\u201Cc.jpg\u201D\n\u201Cd.jpg\u201D\n\u201Ce.jpg\u201D");
    // Positions 0, 2 and 4 are a.jpg, c.jpg and e.jpg, the pictures that nothing holds back.
    for (int i : {0, 2, 4}) {
        const std::string name = fs::path(paths[size_t(i)]).filename().string();
        EXPECT_FALSE(fs::exists(paths[size_t(i)])) << name;
        EXPECT_TRUE(fs::exists(home.Path() + "/data/Trash/files/" + name)) << name;
        const std::string info = TrashInfo(name);
        // A result of 0 from this rfind means that the text begins with the expected header and
        // path. The deletion date after it is left unchecked because it depends on the time of the
        // run.
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + paths[size_t(i)] + "\nDeletionDate=", 0), 0u) << info;
    }
    EXPECT_TRUE(fs::exists(paths[1]));
    EXPECT_TRUE(fs::exists(paths[3]));
    EXPECT_EQ(ShownNames(), "b.jpg d.jpg");
    EXPECT_EQ(browser->GetCurrentIndex(), 0) << "the first file that stayed is current";
    const BcItemRefList selection = browser->GetSelectedItems();
    ASSERT_EQ(selection.size(), 2u);
    EXPECT_EQ(selection[0].lock().get(), Shown(0).get());
    EXPECT_EQ(selection[1].lock().get(), Shown(1).get());
    EXPECT_EQ(browser->GetTotalItemCount(), 2);
    EXPECT_EQ(services.database.DeletedRows(), (std::vector<int32_t>{2, 0, 4})) << "in selection order";
    // The first message was the question, so the warning about the picture that could not go is
    // the second.
    EXPECT_EQ(Told(2), BfGetString("Warnings/FileBrowser/CantOperateOnReadOnly").GetBuffer());
    Drain();
    // Drain comes first so that pending notices are counted. Three pictures left, but they are
    // announced in a single notice.
    EXPECT_EQ(observer.recorder.Count(bfNotificationItemsRemoved), 1);
}

// A picture the user deletes loses its rating and label, as one another
// program deletes does: a picture written later under its name (a camera's
// import) shows none of them, and the pictures that stay keep theirs.
TEST_F(BrowserFilesTest, APictureTheUserDeletesLosesItsEntry)
{
    // This test reads the label file on disk, so it needs the real store.
    services.realLabelStore.store(true);
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg"});
    // The entries are written to the folder's label file from outside before the store opens the
    // folder, so Open finds them there.
    tavrin::browsertest::AnotherCopySets(folder, "a.jpg", 5, 2);
    tavrin::browsertest::AnotherCopySets(folder, "b.jpg", 3, 4);
    BcLabelStore* store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    // a.jpg is looked up by its path, so the test does not depend on its place in the grid. Making
    // it current also makes it the only selected picture.
    for (int32_t i = 0; i < browser->GetItemCount(); ++i)
        if (Shown(i)->GetPath() == XpStringT<char>(paths[0].c_str())) browser->SetCurrentItem(Shown(i));
    answerer.Script(bfPromptYes);
    DeleteSelection();
    ASSERT_EQ(ShownNames(), "b.jpg");
    // The store writes in the background; reading the label file before the writes are done could
    // still show the old entry of a.jpg.
    store->WaitForWrites();
    EXPECT_EQ(tavrin::browsertest::ReadLabelFile(folder),
              (std::map<std::string, tavrin::browsertest::LabelEntry>{{"b.jpg", {3, 4}}}));

    tavrin::browsertest::WriteFile(paths[0], "a new picture from the camera");
    // Dropping the instance makes the next one read the label file again, so the answer below
    // comes from disk and not from what the old instance remembered.
    BcLabelStore::DeleteInstance();
    store = BcLabelStore::GetInstance();
    store->Open(folder.c_str());
    // Starting from 9 shows that Get sets the rating to 0 itself even when it finds no entry.
    uint8_t rating = 9, label = 9;
    EXPECT_EQ(store->Get("a.jpg", &rating, &label), BcLabelStore::kStatusNoEntry);
    EXPECT_EQ(rating, 0);
    BcLabelStore::DeleteInstance();
}

// The user deletes a selection of which some pictures cannot go (open in the
// edit window): afterwards only pictures the user selected are selected, so
// the next Delete takes nothing the user did not choose.
TEST_F(BrowserFilesTest, APartlyFailedDeletionLeavesSelectedOnlyWhatTheUserSelected)
{
    // The numbers are positions among the five pictures, from 0, so 1 is b.jpg and 3 is d.jpg. The
    // current picture counts as selected too, and those listed in open cannot be deleted.
    struct Case {
        const char* what;
        int current;
        std::vector<int> alsoSelected;
        std::vector<int> open;  // open in the edit window
        std::string shown, current_, selected;
    };
    const Case cases[] = {
        {"the current one goes, one after it stays: that one is current, its neighbour not chosen", 1, {3}, {3},
         "a.jpg c.jpg d.jpg e.jpg", "d.jpg", "d.jpg"},
        {"the current one goes, one before it stays", 3, {1}, {1}, "a.jpg b.jpg c.jpg e.jpg", "b.jpg", "b.jpg"},
        {"the current one stays, another goes", 1, {3}, {1}, "a.jpg b.jpg c.jpg e.jpg", "b.jpg", "b.jpg"},
        {"two stay of three", 1, {2, 4}, {2, 4}, "a.jpg c.jpg d.jpg e.jpg", "c.jpg", "c.jpg e.jpg"},
        {"everything goes: the next picture takes the current place", 1, {3}, {}, "a.jpg c.jpg e.jpg", "c.jpg",
         "c.jpg"},
    };
    // The question is not under test here, and no answers are scripted for it.
    browser->SetSkipDeleteConfirmation(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from all five files again; Show writes anew those that the previous
        // case sent to the Trash.
        const std::vector<std::string> paths = Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
        BfDocumentManager* documents = BfDocumentManager::Get();
        int32_t status = 0;
        for (int i : c.open) ASSERT_TRUE(documents->OpenDocument(paths[size_t(i)].c_str(), &status, false));
        browser->SetCurrentItem(Shown(c.current));
        for (int i : c.alsoSelected) {
            // The item's own flag and the browser's selection list are separate, so both have to
            // be set, as a click would leave them. The checks below read both for the same reason.
            Shown(i)->SetSelected(true);
            browser->AddToSelection(Shown(i).get());
        }
        DeleteSelection();
        EXPECT_EQ(ShownNames(), c.shown);
        std::string current, selected, flagged;
        for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
            const std::string name = Shown(i)->GetDisplayName().GetBuffer();
            // Names of current items are joined without a separator, so two pictures marked
            // current would give a text such as b.jpgd.jpg and fail the comparison.
            if (Shown(i)->IsCurrent()) current += name;
            if (Shown(i)->IsSelected()) flagged += (flagged.empty() ? "" : " ") + name;
        }
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItemsInDisplayOrder())
            selected += (selected.empty() ? "" : " ") + std::string(weak.lock()->GetDisplayName().GetBuffer());
        EXPECT_EQ(current, c.current_);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(flagged, c.selected) << "as the grid draws them";
        // Closes the pictures this case opened; otherwise they would still be held back when the
        // next case deletes files of the same names.
        for (int i : c.open) documents->RemoveSummary(documents->FindSummary(paths[size_t(i)].c_str()));
        Drain();
    }
}

// The grid sorts (its own job's pass) while a deletion is under way, after
// the current picture went and before the mark is handed on: the next
// picture that stayed is current, as without the pass.
TEST_F(BrowserFilesTest, ASortPassDuringADeletionLeavesTheNextPictureCurrent)
{
    // a.jpg is current and c.jpg is selected as well, so both go, and b.jpg is the first picture
    // left after the old current one.
    Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    browser->SetSkipDeleteConfirmation(true);
    browser->SetCurrentItem(Shown(0));
    Shown(2)->SetSelected(true);
    browser->AddToSelection(Shown(2).get());
    int rows = 0;
    // The fake database calls this while the deletion is running, which gives the test a fixed
    // moment for the sort pass and avoids a race between threads.
    services.database.onRowWrite = [&] {
        // The second picture's row: the first (the current one) has gone.
        if (++rows != 2) return;
        CBcThumbnailBrowser::sortRequested.store(true);
        browser->SortingPass();
    };
    DeleteSelection();
    // The hook refers to the local counter, so it must not stay in place once the test has
    // returned.
    services.database.onRowWrite = nullptr;
    EXPECT_EQ(ShownNames(), "b.jpg d.jpg");
    const XpSharedPtr<BcThumbnailItem> current = browser->GetCurrentItem().lock();
    ASSERT_TRUE(current) << "something is current";
    EXPECT_EQ(std::string(current->GetDisplayName().GetBuffer()), "b.jpg");
    EXPECT_TRUE(current->IsCurrent());
}

// The question names what it will delete, in the grid's order whatever the
// order of the clicks: the picture, or how many and the first few of them.
TEST_F(BrowserFilesTest, TheQuestionNamesThePicturesItWouldDelete)
{
    // Up to five pictures are all named. Beyond that the first five are named and the rest
    // counted: for twelve, 12 - 5 = 7 more.
    const struct {
        std::vector<int> selected;  // in the order of the clicks
        std::string question;
    } cases[] = {
        {{2}, "Do you want to move \u201Cp2.jpg\u201D to the Trash?"},
        {{3, 1, 2},
         "Do you want to move these 3 pictures to the Trash?\n\u201Cp1.jpg\u201D\n\u201Cp2.jpg\u201D\n"
         "\u201Cp3.jpg\u201D"},
        {{0, 1, 2, 3, 4},
         "Do you want to move these 5 pictures to the Trash?\n\u201Cp0.jpg\u201D\n\u201Cp1.jpg\u201D\n"
         "\u201Cp2.jpg\u201D\n\u201Cp3.jpg\u201D\n\u201Cp4.jpg\u201D"},
        {{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11},
         "Do you want to move these 12 pictures to the Trash?\n\u201Cp0.jpg\u201D\n\u201Cp1.jpg\u201D\n"
         "\u201Cp2.jpg\u201D\n\u201Cp3.jpg\u201D\n\u201Cp4.jpg\u201D\n\u2026 and 7 more."},
    };
    std::vector<std::string> names;
    // The cases use positions as picture numbers, which holds because the grid puts p2.jpg before
    // p10.jpg.
    for (int i = 0; i < 12; ++i) names.push_back("p" + std::to_string(i) + ".jpg");
    const std::vector<std::string> paths = Show(names);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // This drops the selection left by the previous case, so each case starts from its first
        // click alone.
        browser->SetCurrentItem(Shown(c.selected.front()));
        for (size_t i = 1; i < c.selected.size(); ++i) {
            Shown(c.selected[i])->SetSelected(true);
            browser->AddToSelection(Shown(c.selected[i]).get());
        }
        // The answerer keeps the messages of earlier cases, so the check is for exactly one more
        // than before.
        const size_t asked = answerer.GetShown().size();
        answerer.Script(bfPromptNo);
        DeleteSelection();
        ASSERT_EQ(answerer.GetShown().size(), asked + 1);
        EXPECT_EQ(std::string(answerer.GetShown().back().message.GetBuffer()), c.question);
        EXPECT_EQ(browser->GetItemCount(), 12) << "a No deletes nothing";
    }
    for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
}

// Covers both ways of not agreeing: an explicit No, and a dialog that gets no scripted answer.
TEST_F(BrowserFilesTest, NothingIsDeletedWithoutAYes)
{
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg"});
    browser->SelectAll();
    answerer.Script(bfPromptNo);
    DeleteSelection();
    DeleteSelection();  // nothing scripted: the dialog's safe answer
    // Two messages show that the second attempt asked again and did not reuse the earlier answer.
    EXPECT_EQ(answerer.GetShown().size(), 2u);
    EXPECT_TRUE(fs::exists(paths[0]) && fs::exists(paths[1]));
    EXPECT_EQ(browser->GetItemCount(), 2);
}

// When the folder itself is locked, no picture in it can be removed. The deletion must leave files
// and grid untouched and tell the user which folder is to blame.
TEST_F(BrowserFilesTest, AFolderThatCannotBeWrittenDeletesNothing)
{
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg"});
    tavrin::fixture::ReadOnlyPath locked(folder);
    if (!locked.Ok()) GTEST_SKIP() << "folders cannot be locked here";
    browser->SelectAll();
    // Without the question, the first message shown is the one about the folder, which is why
    // Told(1) is enough.
    browser->SetSkipDeleteConfirmation(true);
    DeleteSelection();
    const std::string told = Told(1);
    // Only the folder's path is looked for, so the wording of the message may change without
    // breaking the test.
    EXPECT_NE(told.find(folder), std::string::npos) << told;
    EXPECT_TRUE(fs::exists(paths[0]) && fs::exists(paths[1]));
    EXPECT_EQ(browser->GetItemCount(), 2);
}

// The Trash is made unusable by putting a plain file where its folder should be. Nothing may then
// be deleted outright as a substitute.
TEST_F(BrowserFilesTest, AFileTheTrashCannotTakeStaysWithAMessage)
{
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg", "c.jpg"});
    fs::create_directories(home.Path() + "/data");
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the next line checks it.
    std::ofstream(home.Path() + "/data/Trash") << "not a folder";
    ASSERT_TRUE(fs::is_regular_file(home.Path() + "/data/Trash"));
    // Puts b.jpg first in the selection, and so in the message, although a.jpg comes first in the
    // grid.
    browser->SetCurrentItem(Shown(1));
    browser->SelectAll();
    browser->SetSkipDeleteConfirmation(true);
    DeleteSelection();
    const std::string told = Told(1);
    EXPECT_NE(told.find("b.jpg"), std::string::npos) << "the first in the selection: " << told;
    for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(browser->GetItemCount(), 3);
    // The rows must stay as well: a picture whose file is still there keeps its database entry.
    EXPECT_TRUE(services.database.DeletedRows().empty());
}

TEST_F(BrowserFilesTest, RotatingChangesOnlyTheOrientationAndTheDate)
{
    // The rotation writes the current time into the file, so the clock is pinned to make the
    // expected bytes predictable.
    XpDateTime::SetClock(&PinnedClock);
    imageio_fixture::ExifRecipe recipe;
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg"}, ExifJpeg(recipe));
    browser->SetCurrentItem(Shown(0));  // a alone is selected
    // Taken after the grid is loaded, so that the difference below counts only the reading caused
    // by the rotation.
    const int loadsBefore = services.propertyLoader.LoadsNow();
    Rotate(1);

    // From here the recipe describes the file expected after the turn: the main orientation, the
    // one in the second directory (IFD1, for the embedded thumbnail) and the date change, and
    // nothing else does.
    recipe.orientation = 8;  // a quarter turn left
    recipe.ifd1Orientation = 8;
    recipe.dateTime = "2030:06:07 08:09:10";
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[0]), ExifJpeg(recipe)) << "byte for byte";
    // Sets the recipe back to what both files were written from, to check that b.jpg still has its
    // old bytes.
    recipe.orientation = recipe.ifd1Orientation = 1;
    recipe.dateTime = imageio_fixture::ExifRecipe().dateTime;
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[1]), ExifJpeg(recipe)) << "not selected";
    // The item counts quarter turns to the left and does not keep the EXIF value: 8 is 1 turn, 3
    // is 2, 6 is 3 and upright is 0.
    EXPECT_EQ(Shown(0)->GetOrientation(), 1);
    EXPECT_EQ(services.propertyLoader.LoadsNow(), loadsBefore + 1) << "its facts are read again";
    EXPECT_TRUE(answerer.GetShown().empty());
    Drain();
    EXPECT_EQ(observer.recorder.Count(bfNotificationItemsRotated), 1);
}

// The bytes from the start-of-scan marker on: the picture itself.
std::vector<uint8_t> ScanBytes(const std::vector<uint8_t>& jpeg)
{
    // Skips the two-byte start-of-image marker, which has no length field.
    size_t at = 2;
    // Each header segment is a two-byte marker and then a big-endian length that counts its own
    // two bytes. A comment with length 0x0007 therefore takes 2 + 7 = 9 bytes. The size check
    // keeps the four bytes read here inside the data.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA)
        at += 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    // A header that runs to the end without a scan gives an empty result, which callers can test
    // for.
    return at < jpeg.size() ? std::vector<uint8_t>(jpeg.begin() + std::ptrdiff_t(at), jpeg.end())
                            : std::vector<uint8_t>();
}

// A quarter turn right through the real rotation: a tagged picture turns
// from its orientation; one whose EXIF block has no orientation entry
// turns from 1, its entry added; one without any EXIF block stays as it is
// and is named with the reason. The picture's own bytes never change.
TEST_F(BrowserFilesTest, RotatingTurnsTaggedAndUntaggedPicturesAndNamesThoseWithoutExif)
{
    // Turning right goes from 1 to 6 to 3 to 8 and back to 1, which gives the expected values
    // below.
    const struct {
        const char* name;
        int orientation;  // -1: no EXIF block; 0: no entry
        int turned;       // 0: not turned
    } cases[] = {
        {"one.jpg", 1, 6}, {"six.jpg", 6, 3}, {"eight.jpg", 8, 1}, {"untagged.jpg", 0, 6}, {"bare.jpg", -1, 0},
    };
    // Counts the messages expected so far over all cases, since the answerer does not forget
    // earlier ones.
    size_t told = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imageio_fixture::ExifRecipe recipe;
        recipe.orientation = recipe.ifd1Orientation = c.orientation;
        const std::vector<uint8_t> bytes =
            c.orientation < 0 ? vexo_quenor::fixture::EncodeJpeg(vexo_quenor::fixture::JpegFixtureRecipe()) : ExifJpeg(recipe);
        // Guards the comparison below: two empty results would be equal and prove nothing.
        ASSERT_FALSE(ScanBytes(bytes).empty());
        const std::vector<std::string> paths = Show({c.name}, bytes);
        browser->SetCurrentItem(Shown(0));
        // Only a picture that cannot turn brings up a message, so only then is there something to
        // answer.
        if (!c.turned) answerer.Script(bfPromptOk);
        Rotate(3);
        const std::vector<uint8_t> after = imageio_fixture::ReadFileBytes(paths[0]);
        EXPECT_EQ(ScanBytes(after), ScanBytes(bytes));
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(paths[0].c_str()));
        if (c.turned) {
            EXPECT_EQ(reader.GetOrientation(), c.turned);
            // The item's own count of left turns: 6 becomes 3, 3 becomes 2, and the upright
            // picture that started from 8 becomes 0.
            EXPECT_EQ(Shown(0)->GetOrientation(), c.turned == 6 ? 3 : c.turned == 3 ? 2 : 0);
            EXPECT_EQ(answerer.GetShown().size(), told);
        } else {
            EXPECT_EQ(after, bytes);
            EXPECT_EQ(Told(++told), std::string("The picture “") + c.name +
                                        "” could not be rotated: the file has no EXIF block to record the turn in.");
        }
        // No temporary file is left beside it.
        size_t files = 0;
        // Only regular files are counted, and a leftover from rewriting the picture would raise
        // the total above one.
        for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u);
        // Removed so that the next case, which uses another name, again finds exactly one file in
        // the folder.
        fs::remove(paths[0]);
    }
}

// A big-endian ("MM") TIFF whose pixels the program does not decode, and a
// JPEG whose EXIF block follows a comment, turn through their tags as any
// picture does.
TEST_F(BrowserFilesTest, RotatingTurnsBigEndianTiffsAndJpegsWithACommentBeforeTheirExif)
{
    const std::string data = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/";
    std::vector<uint8_t> commented = imageio_fixture::ReadFileBytes(data + "Canon_40D.jpg");
    // A JPEG comment segment: marker FF FE, then length 7, which is the two length bytes plus the
    // five letters.
    const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'};
    // Placed right after the start-of-image marker, so a reader that expects EXIF to be the first
    // segment would miss it.
    commented.insert(commented.begin() + 2, comment.begin(), comment.end());
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"big.tiff", imageio_fixture::ReadFileBytes(data + "Arbitro.tiff")},
        {"commented.jpg", commented},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::vector<std::string> paths = Show({c.name}, c.bytes);
        browser->SetCurrentItem(Shown(0));
        // The TIFF's pixels (LZW) make no thumbnail here.
        if (c.name == std::string("big.tiff")) {
            // The cache has to refuse the file before the thumbnail is asked for; the item then
            // counts as unreadable, and the rotation must still turn it.
            services.cache.Refuse(paths[0]);
            Shown(0)->LoadThumbnail();
            ASSERT_TRUE(Shown(0)->IsUnreadable());
        }
        Rotate(3);
        // The condition in the failure text avoids reading the first message when there is none.
        EXPECT_TRUE(answerer.GetShown().empty()) << (answerer.GetShown().empty() ? "" : answerer.GetShown()[0].message.GetBuffer());
        XpImagePropertyReader reader;
        ASSERT_TRUE(reader.Open(paths[0].c_str()));
        EXPECT_EQ(reader.GetOrientation(), 6) << "a quarter turn right";
        fs::remove(paths[0]);
    }
}

// A picture whose XMP packet records its orientation (a camera file that
// went through an editor) turns there too: EXIF and XMP never disagree.
TEST_F(BrowserFilesTest, RotatingKeepsTheXmpOrientationInStep)
{
    // The sample already carries an XMP packet with its own orientation, so both records have to
    // change.
    const std::vector<uint8_t> bytes =
        imageio_fixture::ReadFileBytes(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/Nikon_D70.jpg");
    const std::vector<std::string> paths = Show({"nikon.jpg"}, bytes);
    browser->SetCurrentItem(Shown(0));
    Rotate(3);
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(paths[0].c_str()));
    EXPECT_EQ(reader.GetOrientation(), 6);
    XpFile file(paths[0].c_str());
    ASSERT_EQ(file.Open(kXpOpenRead, true), kXpFileOK);
    XpImageIoJpeg io;
    // GetXmpData hands over a buffer that the caller must free, so it is held in a unique_ptr.
    const std::unique_ptr<XpMemoryFile> xmp(io.GetXmpData(&file));
    ASSERT_TRUE(xmp);
    const std::unique_ptr<BfXmpPacket> packet = BfXmpPacket::Parse(static_cast<const uint8_t*>(xmp->GetData()), size_t(xmp->GetSize()));
    ASSERT_TRUE(packet);
    // The same value as in the EXIF block above, stored as text in the packet.
    EXPECT_EQ(packet->GetText(kBfXmpNamespaceTiff, "Orientation"), "6");
    EXPECT_EQ(packet->GetText(kBfXmpNamespaceTiff, "ImageWidth"), "3008") << "the rest of the packet stays";
    EXPECT_EQ(ScanBytes(imageio_fixture::ReadFileBytes(paths[0])), ScanBytes(bytes));
    EXPECT_TRUE(answerer.GetShown().empty());
}

// A mixed selection: the picture that can turn turns, and one message
// names each of the others.
TEST_F(BrowserFilesTest, AMixedRotationNamesEveryPictureItLeavesAsItWas)
{
    imageio_fixture::ExifRecipe untagged;
    // An orientation of 0 leaves the entry out of the EXIF block, so b.jpg can turn from 1 once
    // the entry is added.
    untagged.orientation = untagged.ifd1Orientation = 0;
    const std::vector<uint8_t> bare = vexo_quenor::fixture::EncodeJpeg(vexo_quenor::fixture::JpegFixtureRecipe());
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg", "c.jpg"}, bare);
    // All three files were written without EXIF; b.jpg is now replaced on disk. The folder is
    // loaded again so that the grid's items belong to the new contents.
    imageio_fixture::WriteFileBytes(paths[1], ExifJpeg(untagged));
    std::vector<FileFacts> facts;
    for (const std::string& path : paths) facts.emplace_back(path, 1);
    LoadFolder(facts);
    browser->SelectAll();
    answerer.Script(bfPromptOk);
    Rotate(1);
    // The two reasons arrive together, one line for each picture in the grid's order. b.jpg, which
    // turned, is not mentioned.
    EXPECT_EQ(Told(1), "The picture “a.jpg” could not be rotated: the file has no EXIF block to record the turn in.\n"
                       "The picture “c.jpg” could not be rotated: the file has no EXIF block to record the turn in.");
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(paths[1].c_str()));
    EXPECT_EQ(reader.GetOrientation(), 8) << "a quarter turn left";
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[0]), bare);
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[2]), bare);
}

// A picture the rotation cannot write is left as it was and named with
// why, while the others of the selection turn; each file is announced and
// reported as a move's are, so the progress dialog follows the rotation.
TEST_F(BrowserFilesTest, APictureThatCannotBeWrittenIsNamedWithWhyAndTheOthersTurn)
{
    // With no orientation entry in the block, the turn cannot be made by overwriting a value in
    // place; the file has to be rewritten, which is what makes the locked folder matter.
    imageio_fixture::ExifRecipe untagged;
    untagged.orientation = untagged.ifd1Orientation = 0;
    const std::vector<uint8_t> bytes = ExifJpeg(untagged);
    const struct {
        const char* what;
        const char* reason;
    } cases[] = {
        // The file may be written, its folder not: the rewrite that adds the
        // entry has nowhere to go.
        {"folder", "the file or its folder cannot be written."},
        {"file", "the file or its folder cannot be written."},
        {"edited", "it is open in the edit window."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own subfolder, so locks and turned files of one case do not touch the
        // next.
        const std::string sub = folder + "/" + c.what;
        fs::create_directories(sub);
        std::vector<FileFacts> facts;
        for (const char* name : {"a.jpg", "b.jpg"}) {
            imageio_fixture::WriteFileBytes(sub + "/" + name, bytes);
            facts.emplace_back(sub + "/" + name, 1);
        }
        LoadFolder(facts);
        ASSERT_EQ(browser->GetItemCount(), 2);
        const std::string stuck = sub + "/a.jpg";
        // Empty in the case of the open picture. Otherwise it holds the lock across the rotation,
        // so it must not go out of scope before the result is known.
        std::unique_ptr<tavrin::fixture::ReadOnlyPath> locked;
        if (c.what == std::string("folder")) locked = std::make_unique<tavrin::fixture::ReadOnlyPath>(sub);
        if (c.what == std::string("file")) locked = std::make_unique<tavrin::fixture::ReadOnlyPath>(stuck);
        if (locked && !locked->Ok()) GTEST_SKIP() << "paths cannot be locked here";
        int32_t status = 0;
        if (c.what == std::string("edited")) {
            ASSERT_TRUE(BfDocumentManager::Get()->OpenDocument(stuck.c_str(), &status, false));
        }
        // In the folder's case both are stuck.
        const bool both = c.what == std::string("folder");
        // Clears the notices of earlier cases, so the totals checked at the end belong to this
        // rotation alone.
        observer.recorder.Clear();
        browser->SelectAll();
        answerer.Script(bfPromptOk);
        Rotate(3);
        std::string expected = std::string("The picture “a.jpg” could not be rotated: ") + c.reason;
        if (both) expected += std::string("\nThe picture “b.jpg” could not be rotated: ") + c.reason;
        // Messages of earlier cases are still listed, so this case's message is the next one after
        // them.
        EXPECT_EQ(Told(answerer.GetShown().size() + 1), expected);
        locked.reset();
        EXPECT_EQ(imageio_fixture::ReadFileBytes(stuck), bytes);
        if (both) {
            EXPECT_EQ(imageio_fixture::ReadFileBytes(sub + "/b.jpg"), bytes);
        } else {
            XpImagePropertyReader reader;
            ASSERT_TRUE(reader.Open((sub + "/b.jpg").c_str()));
            EXPECT_EQ(reader.GetOrientation(), 6);
        }
        Drain();
        // Both files are announced, and each then ends as either moved or failed: 0 and 2 with the
        // locked folder, 1 and 1 otherwise. The closing notice comes once for the whole rotation.
        EXPECT_EQ(observer.recorder.Count(bfNotificationFileMoveStarts), 2);
        EXPECT_EQ(observer.recorder.Count(bfNotificationFileMoved), both ? 0 : 1);
        EXPECT_EQ(observer.recorder.Count(bfNotificationFileMoveFailed), both ? 2 : 1);
        EXPECT_EQ(observer.recorder.Count(bfNotificationFileMovesEnded), 1);
        // Closes the picture again so that the document manager does not keep it after this case.
        if (c.what == std::string("edited")) {
            if (const XpSharedPtr<BfDocSummary> summary = BfDocumentManager::Get()->FindSummary(stuck.c_str()))
                BfDocumentManager::Get()->RemoveSummary(summary);
        }
    }
}

// One file vanishes after the grid was loaded. Unlike a picture that merely cannot be turned, this
// stops the whole rotation, and the files that still exist keep their bytes.
TEST_F(BrowserFilesTest, AMissingFileCancelsTheWholeRotation)
{
    imageio_fixture::ExifRecipe recipe;
    const std::vector<uint8_t> bytes = ExifJpeg(recipe);
    const std::vector<std::string> paths = Show({"a.jpg", "b.jpg", "c.jpg"}, bytes);
    fs::remove(paths[1]);
    browser->SelectAll();
    answerer.Script(bfPromptOk);
    // A cancelled rotation is awaited through the end of the file events, so the helper is told to
    // expect that.
    Rotate(3, true);
    EXPECT_EQ(Told(1), BfGetString("Errors/DeleteFile/NotExist").GetBuffer());
    // a.jpg stands before the missing file in the selection, so its unchanged bytes show that no
    // picture was turned before the absence was noticed.
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[0]), bytes);
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[2]), bytes);
    EXPECT_FALSE(browser->IsRotating());
}

// EXIF orientation 2 is a left-right mirror image. Such a picture is refused with its own reason,
// while the normal one selected with it still turns.
TEST_F(BrowserFilesTest, AMirroredPictureIsNotTurnedAndSaysSo)
{
    imageio_fixture::ExifRecipe mirrored;
    mirrored.orientation = mirrored.ifd1Orientation = 2;
    const std::vector<std::string> paths = Show({"a.jpg"}, ExifJpeg(mirrored));
    const std::vector<uint8_t> before = imageio_fixture::ReadFileBytes(paths[0]);
    const std::string normal = folder + "/b.jpg";
    imageio_fixture::WriteFileBytes(normal, ExifJpeg(imageio_fixture::ExifRecipe()));
    // Both in the grid: reload with the second file.
    std::vector<FileFacts> facts = {FileFacts(paths[0], 1), FileFacts(normal, 1)};
    LoadFolder(facts);
    ASSERT_EQ(browser->GetItemCount(), 2);
    browser->SelectAll();
    answerer.Script(bfPromptOk);
    Rotate(3);
    EXPECT_EQ(Told(1), "The picture “a.jpg” could not be rotated: it is mirrored, and mirrored pictures are not "
                       "turned here.");
    EXPECT_EQ(imageio_fixture::ReadFileBytes(paths[0]), before);
    XpImagePropertyReader reader;
    ASSERT_TRUE(reader.Open(normal.c_str()));
    EXPECT_EQ(reader.GetOrientation(), 6) << "a quarter turn right";
}

// Each removal shifts positions, so the current index has to be worked out again even when the
// current picture itself stays.
TEST_F(BrowserFilesTest, MovedItemsLeaveAndTheCurrentItemStaysWhereItCan)
{
    Show({"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
    browser->SetCurrentItem(Shown(3));
    const XpSharedPtr<BcThumbnailItem> current = Shown(3);
    // Two pictures ahead of the current one leave, so its index falls from 3 to 1 while the item
    // object stays the same.
    browser->RemoveMovedItems(2, {browser->GetItem(0), browser->GetItem(1)});
    EXPECT_EQ(ShownNames(), "2.jpg 3.jpg 4.jpg 5.jpg");
    EXPECT_EQ(browser->GetCurrentIndex(), 1);
    EXPECT_EQ(Shown(1).get(), current.get());
    EXPECT_TRUE(current->IsCurrent());

    // The current item itself leaves: the one that moves into its place takes over.
    const XpSharedPtr<BcThumbnailItem> next = Shown(2);
    // The grid now holds 2, 3, 4 and 5. The current 3.jpg and 2.jpg leave, listed here against the
    // grid's order, and 4.jpg becomes current at index 0.
    browser->RemoveMovedItems(2, {browser->GetItem(1), browser->GetItem(0)});
    EXPECT_EQ(ShownNames(), "4.jpg 5.jpg");
    EXPECT_EQ(browser->GetCurrentIndex(), 0);
    EXPECT_EQ(Shown(0).get(), next.get());
    // Only the first movedCount entries count.
    browser->RemoveMovedItems(0, {browser->GetItem(0)});
    EXPECT_EQ(ShownNames(), "4.jpg 5.jpg");
}

}  // namespace
