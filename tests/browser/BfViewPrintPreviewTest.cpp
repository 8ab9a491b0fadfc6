// Printed pages: the sheet and index layout arithmetic, and the framework
// print view that supplies one page or prints several files in a row.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "browser/items/BcThumbnailItem.h"
#include "browser/print/BcPrintLayout.h"
#include "browser/print/BfViewPrintPreview.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/core/BfObject.h"
#include "tests/browser/LightboxTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "quenor/api/QnEngine.h"

namespace {

TEST(BcPrintLayoutTest, IndexSheetCellsFollowTheAreaShape)
{
    // Each cell takes one pitch of the grid, and the gap is cut from its left and bottom. For the
    // landscape area the pitch is (1000 - 10) / 5 = 198 by (700 - 10) / 3 = 230, so column 0 runs
    // from 36 + 10 to 36 + 198. Entries go from the top row down while y grows upwards, so entry 0
    // has the highest bottom edge, 18 + 10 + 2 * 230.
    const struct {
        BcPrintRectF area;
        int32_t columns, rows;
        long gap, cellWidth, cellHeight;
        BcPrintCell first;  // entry 0: the top-left cell
        BcPrintCell last;   // entry 14: the bottom-right cell
    } cases[] = {
        // Landscape 1000 x 700 at (36, 18).
        {{36, 18, 1000, 700}, 5, 3, 10, 198, 230, {46, 18 + 470, 36 + 198, 18 + 690}, {46 + 792, 28, 1026, 248}},
        // Portrait 595 x 842 at the origin: 3 x 5, gap 8.
        {{0, 0, 595, 842}, 3, 5, 8, 195, 166, {8, 8 + 664, 195, 8 + 664 + 158}, {398, 8, 585, 166}},
        // A fractional origin and size are truncated first.
        {{10.9, 20.7, 1000.9, 700.9}, 5, 3, 10, 198, 230, {20, 20 + 470, 10 + 198, 20 + 690}, {812, 30, 1000, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.width);
        const BcIndexSheetLayout sheet(c.area);
        ASSERT_FALSE(sheet.IsEmpty());
        EXPECT_EQ(sheet.Columns(), c.columns);
        EXPECT_EQ(sheet.Rows(), c.rows);
        EXPECT_EQ(sheet.Gap(), c.gap);
        EXPECT_EQ(sheet.CellWidth(), c.cellWidth);
        EXPECT_EQ(sheet.CellHeight(), c.cellHeight);
        EXPECT_EQ(sheet.Cell(0), c.first);
        EXPECT_EQ(sheet.Cell(14), c.last);
    }
    // A width of 0.5 truncates to 0, which leaves no room for cells, so the sheet reports itself
    // empty.
    EXPECT_TRUE(BcIndexSheetLayout({0, 0, 0.5, 700}).IsEmpty());
}

TEST(BcPrintLayoutTest, SheetsHoldFifteenEntries)
{
    // The count rounds up to whole sheets of fifteen, so 31 entries need three. No entries still
    // give one sheet, not zero.
    const struct {
        int32_t entries, sheets;
    } cases[] = {{0, 1}, {1, 1}, {15, 1}, {16, 2}, {30, 2}, {31, 3}};
    for (const auto& c : cases) EXPECT_EQ(BcIndexSheetLayout::SheetCount(c.entries), c.sheets) << c.entries;
    // The 16th entry opens the second sheet, in its top-left cell.
    EXPECT_EQ(BcIndexSheetLayout::FirstEntry(1), 15);
}

TEST(BcPrintLayoutTest, ACellCarriesCaptionsStarsAndLabels)
{
    // Text area 60 high (cell 180 high): K = 10 and a 9-point font.
    const BcPrintCell cell{100, 200, 300, 380};
    // The text area is the lower third of the 180-high cell, y 200 to 260. The label value 8 | 1
    // sets bits 0 and 3, which must light the first and the fourth label mark.
    BcIndexEntryFacts entry;
    entry.fileName = "IMG_0001.JPG";
    entry.rating = 3;
    entry.label = 8 | 1;
    // The grid's caption: the picture has no lens and no exposure bias, so
    // neither takes a line or a place.
    entry.caption.lines = {"01/02/2026 10:11", "Vexo T-1"};
    entry.caption.exposure = {"1/250", "F5.6", "ISO200"};
    // Every character 5 points wide.
    const auto width = [](const std::string& text) { return 5.0 * static_cast<double>(text.size()); };
    const BcIndexCellLayout layout = BcLayoutIndexCell(cell, entry, width);

    EXPECT_EQ(layout.imageArea, (BcPrintCell{100, 260, 300, 380}));
    EXPECT_EQ(layout.textArea, (BcPrintCell{100, 200, 300, 260}));
    EXPECT_EQ(layout.lineHeight, 10);
    EXPECT_EQ(layout.fontSize, 9);
    struct Line {
        double x, y;
        const char* text;
    };
    const Line wanted[] = {
        {100, 250, "IMG_0001.JPG"},
        {100, 240, "01/02/2026 10:11"},
        {100, 230, "Vexo T-1"},
        // the exposure line right below, its parts one W (5 points) apart
        {100, 220, "1/250"},
        {100 + 25 + 5, 220, "F5.6"},
        {130 + 20 + 5, 220, "ISO200"},
    };
    ASSERT_EQ(layout.lines.size(), std::size(wanted));
    for (size_t i = 0; i < std::size(wanted); ++i) {
        SCOPED_TRACE(wanted[i].text);
        EXPECT_DOUBLE_EQ(layout.lines[i].x, wanted[i].x);
        EXPECT_DOUBLE_EQ(layout.lines[i].y, wanted[i].y);
        EXPECT_EQ(layout.lines[i].text, wanted[i].text);
    }
    // A picture without any caption facts: the name alone, no empty lines.
    BcIndexEntryFacts bare;
    bare.fileName = "IMG_0002.JPG";
    const BcIndexCellLayout alone = BcLayoutIndexCell(cell, bare, width);
    ASSERT_EQ(alone.lines.size(), 1u);
    EXPECT_EQ(alone.lines[0].text, "IMG_0002.JPG");
    const bool stars[5] = {true, true, true, false, false};
    const bool labels[4] = {true, false, false, true};  // red and blue
    // Stars run rightwards from the cell's left edge in squares of one line height, on the bottom
    // line of the text area.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(layout.starLit[i], stars[i]) << i;
        EXPECT_EQ(layout.stars[i], (BcPrintCell{100 + 10 * i, 200, 110 + 10 * i, 210}));
    }
    // The four label squares are set against the right edge: 300 - 4 * 10 = 260 is where the first
    // one starts.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(layout.labelLit[i], labels[i]) << i;
        EXPECT_EQ(layout.labels[i], (BcPrintCell{260 + 10 * i, 200, 270 + 10 * i, 210}));
    }
}

// Compares field by field with a small tolerance, because results such as 1000 / 3 depend on the
// order of the floating-point steps.
void ExpectRect(const BcPrintRectF& actual, const BcPrintRectF& wanted)
{
    EXPECT_NEAR(actual.x, wanted.x, 1e-9);
    EXPECT_NEAR(actual.y, wanted.y, 1e-9);
    EXPECT_NEAR(actual.width, wanted.width, 1e-9);
    EXPECT_NEAR(actual.height, wanted.height, 1e-9);
}

TEST(BcPrintLayoutTest, ImagesFitOrCoverAndSnapToTheArea)
{
    // Filling takes the larger of the scales 500 / 600 and 800 / 400, so the picture becomes 1200
    // x 800 and starts at (500 - 1200) / 2 = -350. Fitting takes the smaller one, which gives a
    // height of 400 * 5 / 6 = 333.3.
    const BcPrintRectF portrait{0, 0, 500, 800};
    // 600 x 400 filling a portrait area: full height, cropped at the sides.
    ExpectRect(BcPrintImageRect(600, 400, portrait, false), {-350, 0, 1200, 800});
    // Fitted: full width, empty bands above and below.
    ExpectRect(BcPrintImageRect(600, 400, portrait, true), {0, 400.0 - 500.0 / 3, 500, 1000.0 / 3});
    // A fit 1.5 points narrower than the area takes the area's full width.
    const BcPrintRectF area{10, 20, 301.5, 400};
    ExpectRect(BcPrintImageRect(300, 400, area, true), {10, 20, 301.5, 400});
    // 3 points narrower keeps its own width, centred.
    const BcPrintRectF wider{0, 0, 303, 400};
    ExpectRect(BcPrintImageRect(300, 400, wider, true), {1.5, 0, 300, 400});
    // Nothing to draw: an empty rectangle.
    EXPECT_EQ(BcPrintImageRect(0, 400, wider, true).width, 0);
}

TEST(BcPrintLayoutTest, ThePaperIsFittedAndThePrintableAreaScaledOntoIt)
{
    // A4 portrait with 18-point margins, in a 400 x 400 target at (16, 16).
    const BcPrintRectF printable{18, 18, 559, 806};
    const BcPrintPaper paper = BcPrintPaperLayout(595.3, 841.9, &printable, {16, 16, 400, 400});
    // 595 x 841 fitted into 400 high: width 595 * 400 / 841 = 282 (truncated), centred.
    EXPECT_EQ(paper.paper, (BcPrintRectF{16 + 59, 16, 282, 400}));
    // The scale comes from the truncated width, not from 400 / 841, so the printable area is
    // scaled by the same factor as the paper that is drawn.
    EXPECT_DOUBLE_EQ(paper.scale, 282.0 / 595.0);
    EXPECT_DOUBLE_EQ(paper.printable.x, 18 * paper.scale + 75);
    EXPECT_DOUBLE_EQ(paper.printable.height, 806 * paper.scale);
    // Without printable bounds: empty at the paper's origin.
    const BcPrintPaper bare = BcPrintPaperLayout(595, 842, nullptr, {0, 0, 400, 400});
    EXPECT_EQ(bare.printable, (BcPrintRectF{bare.paper.x, bare.paper.y, 0, 0}));
    // Paper without a width cannot be fitted; the result is a scale of 0 rather than a division by
    // zero.
    EXPECT_EQ(BcPrintPaperLayout(0, 842, nullptr, {0, 0, 400, 400}).scale, 0);
}

// ------------------------------------------------------------------ the view

// The dialog's side of the plug: counts what the view hands it and, on each
// page, takes the page as the dialog would (and may answer it with an abort).
class DialogSide {
public:
    // The view keeps a raw pointer to this object as the callback context. Declare the dialog
    // after the view, so that it is destroyed first and can still unplug itself.
    explicit DialogSide(BfViewPrintPreview* view) : m_view(view)
    {
        view->SetCallbacks(&DialogSide::Post, nullptr, this);
    }
    ~DialogSide() { m_view->SetCallbacks(nullptr, nullptr, nullptr); }

    // Runs inside the view's page callback, so the view does not go on until it returns. Set it
    // before the run starts, since the lock does not cover it.
    std::function<void()> onPage;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int32_t> codes;
    std::vector<long> pageWidths;
    std::vector<std::string> pageNames;

    // Searches the recorded codes instead of waiting for a signal, so an end that came before this
    // call counts too. Returns false if none arrives within 180 seconds.
    bool WaitEnded()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(180), [&] {
            return std::find(codes.begin(), codes.end(), int32_t(bfNotificationLightboxRunEnded)) != codes.end();
        });
    }
    int Count(int32_t code)
    {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }

private:
    static bool Post(XpSharedPtr<BfNotification>* notification, void* context)
    {
        auto* self = static_cast<DialogSide*>(context);
        const int32_t code = (*notification)->GetCode();
        if (code == bfNotificationLightboxNewPage) {
            // The page is fetched during the callback and before the lock is taken, so no call
            // into the view is made while holding it. A missing page is recorded as width -1.
            XpSharedPtr<BfPixmap> page = self->m_view->GetPagePixmap();
            std::lock_guard<std::mutex> hold(self->lock);
            self->pageWidths.push_back(page ? page->GetWidth() : -1);
            self->pageNames.push_back(self->m_view->GetPageFileName().GetBuffer());
        }
        // Called without the lock, so the hook may block or use the counters here without a
        // deadlock.
        if (code == bfNotificationLightboxNewPage && self->onPage) self->onPage();
        std::lock_guard<std::mutex> hold(self->lock);
        // The code is stored after the page data and the hook, so whoever sees a new-page code
        // finds its width and name already recorded.
        self->codes.push_back(code);
        self->changed.notify_all();
        return false;
    }

    BfViewPrintPreview* m_view;
};

// Counts the loops the progress dialog would end (21000).
class LoopCounter : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetCode() != bfNotificationPluralPrintProgress) return;
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_loops;
        m_changed.notify_all();
    }
    int Loops()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_loops;
    }
    bool WaitLoops(int count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // Waits for at least this many loops, so a surplus does not hang the wait; the caller
        // compares the exact number afterwards.
        return m_changed.wait_for(hold, std::chrono::seconds(180), [&] { return m_loops >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_loops = 0;
};

// Connects the application's prompts to the scripted answerer and the progress notifications to
// the loop counter. Both are undone in reverse order before the base fixture is torn down, because
// the notification manager was given the address of a member.
class BfViewPrintPreviewTest : public lightbox_test::LightboxFixture {
protected:
    void SetUp() override
    {
        LightboxFixture::SetUp();
        answerer.Plug(BfGetApplication());
        BfGetNotificationManager()->AddObserver(&loops, bfNotificationTypeProgress);
    }
    void TearDown() override
    {
        BfGetNotificationManager()->RemoveObserverFromAll(&loops);
        answerer.Unplug();
        LightboxFixture::TearDown();
    }
    XpSharedPtr<BcThumbnailItem> Item(const std::string& path)
    {
        // The index is the list size before the item is added, so items are numbered 0, 1, 2 in
        // the order of the calls.
        XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, int32_t(items.size())));
        item->SetPath(XpStringT<char>(path.c_str()));
        items.push_back(item);
        return item;
    }
    // Hands out weak references only; the items list owns the pictures and must not be cleared
    // while a run may still use them.
    BcItemRefList Selection() const
    {
        BcItemRefList refs;
        for (const auto& item : items) refs.push_back(XpWeakPtr<BcThumbnailItem>(item));
        return refs;
    }

    tavrin::fixture::TempFolder folder;
    BfScriptedAnswerer answerer;
    LoopCounter loops;
    std::vector<XpSharedPtr<BcThumbnailItem>> items;
};

TEST_F(BfViewPrintPreviewTest, NothingIsAnsweredBeforeSetUp)
{
    BfViewPrintPreview view;
    EXPECT_TRUE(view.GetJobTitle().IsEmpty());
    EXPECT_FALSE(view.RenderPreview(false));
    EXPECT_EQ(view.GetImageSize(true).cx, 0);
    // Before set-up the new setting is refused and not stored, so the mode stays 0. Once a file is
    // set, the same call also returns false, but the mode becomes 2.
    EXPECT_FALSE(view.UpdateColorSetting(2));
    EXPECT_EQ(view.GetColorMode(), 0);
}

TEST_F(BfViewPrintPreviewTest, OneJpegFileIsPreviewedAndDevelopedForThePage)
{
    const std::string path = folder.File("wide.jpg");
    lightbox_test::WriteOrientedJpeg(path, 1, 96, 64);
    BfViewPrintPreview view;
    view.SetDocFileName(XpStringT<char>(path.c_str()));
    EXPECT_STREQ(view.GetJobTitle().GetBuffer(), "wide.jpg");
    EXPECT_EQ(view.GetImageSize(false).cx, 96);
    EXPECT_EQ(view.GetImageSize(true).cy, 64);
    EXPECT_TRUE(view.RenderPreview(false));
    // Outside edit mode a changed colour setting needs no new develop.
    EXPECT_FALSE(view.UpdateColorSetting(2));
    EXPECT_EQ(view.GetColorMode(), 2);
    XpSharedPtr<BfPixmap> page = view.RenderPreview(true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetWidth(), 96);
    EXPECT_EQ(page->GetHeight(), 64);
}

TEST_F(BfViewPrintPreviewTest, PluralPrintHandsOverEveryReadablePageAndWarnsOnce)
{
    lightbox_test::WriteOrientedJpeg(folder.File("a.jpg"), 1, 40, 30);
    lightbox_test::WriteOrientedJpeg(folder.File("c.jpg"), 1, 50, 30);
    // The extension decides how these two fare. The text file is passed over without a warning,
    // while the file named as a JPEG is tried, fails and causes one.
    std::ofstream(folder.File("notes.txt")) << "not a picture";
    std::ofstream(folder.File("broken.jpg")) << "not a JPEG either";
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<long> pageWidths;
        int warnings;
        bool finished;
    } cases[] = {
        {"nothing selected", {}, {}, 0, false},
        {"second unreadable", {"a.jpg", "missing.jpg", "c.jpg"}, {40, 50}, 1, true},
        {"a broken JPEG fails, an unsupported type does not", {"broken.jpg", "notes.txt", "c.jpg"}, {50}, 1, true},
        {"an unsupported type alone", {"notes.txt"}, {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        for (const std::string& file : c.files) Item(folder.File(file));
        // The answerer and the counter live through all the cases, so each case is judged by the
        // difference from these starting values.
        const size_t shownBefore = answerer.GetShown().size();
        const int loopsBefore = loops.Loops();
        BfViewPrintPreview view;
        view.SetNotSetUp(false);
        view.SetPlural(true);
        view.SetSelectionSource([this] { return Selection(); });
        DialogSide dialog(&view);
        view.StartPluralPrint(true, 1);
        ASSERT_TRUE(dialog.WaitEnded());
        // The end notification arrives from within the run, so wait for the run itself before
        // reading the page lists without their lock.
        view.WaitPluralPrint();
        EXPECT_EQ(dialog.pageWidths, c.pageWidths);
        // This code belongs to an aborted run; one that reaches the end of its selection, or has
        // nothing to print, does not post it.
        EXPECT_EQ(dialog.Count(bfNotificationLightboxNoMorePages), 0);
        EXPECT_EQ(view.IsFinished(), c.finished);
        EXPECT_EQ(answerer.GetShown().size() - shownBefore, size_t(c.warnings));
        // Every file ends one loop of the progress, printed or not.
        EXPECT_TRUE(loops.WaitLoops(loopsBefore + int(c.files.size())));
        EXPECT_EQ(loops.Loops() - loopsBefore, int(c.files.size()));
    }
}

TEST_F(BfViewPrintPreviewTest, ARawFileIsDevelopedWholeForItsPage)
{
    ASSERT_EQ(vexo_quenor::QnInitialize(), vexo_quenor::kQnOk);
    vexo_quenor::fixture::KpxFixtureRecipe recipe = vexo_quenor::fixture::ReferenceKpxRecipe(120, 80);
    // The embedded preview is half the size of the picture, so a page width of 120 proves that the
    // raw data was developed and a width of 60 would betray the preview.
    recipe.previewWidth = 60;
    recipe.previewHeight = 40;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(recipe, folder.File("raw.KPX"), &why)) << why;
    lightbox_test::WriteOrientedJpeg(folder.File("b.jpg"), 1, 30, 20);
    Item(folder.File("raw.KPX"));
    Item(folder.File("b.jpg"));
    {
        BfViewPrintPreview view;
        view.SetNotSetUp(false);
        view.SetPlural(true);
        view.SetSelectionSource([this] { return Selection(); });
        DialogSide dialog(&view);
        view.StartPluralPrint(true, BfViewPrintPreview::kColorAdobeRGB);
        ASSERT_TRUE(dialog.WaitEnded());
        view.WaitPluralPrint();
        ASSERT_EQ(dialog.pageWidths.size(), 2u);
        EXPECT_EQ(dialog.pageWidths[0], 120);  // the whole picture, developed
        EXPECT_EQ(dialog.pageWidths[1], 30);
        EXPECT_EQ(dialog.pageNames, (std::vector<std::string>{"raw.KPX", "b.jpg"}));
        EXPECT_TRUE(answerer.GetShown().empty());
    }
    // The engine is shut down only after the inner block has destroyed the view and the dialog.
    vexo_quenor::QnTerminate();
}

TEST_F(BfViewPrintPreviewTest, AnAbortOfThePrintStopsBeforeTheNextFile)
{
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        lightbox_test::WriteOrientedJpeg(folder.File(name), 1, 32, 32);
        Item(folder.File(name));
    }
    BfViewPrintPreview view;
    view.SetNotSetUp(false);
    view.SetPlural(true);
    view.SetSelectionSource([this] { return Selection(); });
    DialogSide dialog(&view);
    // Builds an abort request whose payload is the code of the operation to stop; the view
    // compares it with its own code and ignores others, such as 10003.
    const auto abort = [](int32_t operation) {
        return XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(), bfNotificationAbortRequested,
            XpSharedPtr<BfObject>(new BfData<bfNotificationCode>(static_cast<bfNotificationCode>(operation))), false,
            true));
    };
    // Someone else's abort (a batch run) leaves the print alone.
    view.OnNotification(abort(10003));
    EXPECT_FALSE(view.IsCancelled());
    // The print's own abort, from the progress dialog, stops it after the
    // page being printed.
    int pages = 0;
    dialog.onPage = [&] {
        if (++pages != 1) return;
        BfPostNotification(abort(kBfPrintCommandCode));
        // The posted abort may reach the view later than the call returns. Holding the page
        // callback until the view is cancelled keeps the second file from starting first, which
        // would make the page count depend on timing.
        EXPECT_TRUE(recorder.WaitUntil([&] { return view.IsCancelled(); }));
    };
    view.StartPluralPrint(true, 1);
    ASSERT_TRUE(dialog.WaitEnded());
    view.WaitPluralPrint();
    EXPECT_TRUE(view.IsCancelled());
    EXPECT_EQ(dialog.pageWidths.size(), 1u);
    // An aborted run posts the no-more-pages code once and still announces its end, which the wait
    // above relies on, but it does not count as finished.
    EXPECT_EQ(dialog.Count(bfNotificationLightboxNoMorePages), 1);
    EXPECT_FALSE(view.IsFinished());
}

}  // namespace
