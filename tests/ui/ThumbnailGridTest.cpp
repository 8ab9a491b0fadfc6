// The thumbnail grid: its arithmetic as tables without a widget, then the
// grid widget with the real browser core (folder database, loaders, thumbnail
// cache, label store) over a temporary folder of JPEG files: layout, visible
// range, the mouse gestures, the key table, the drag payload, and pictures of
// the grid and the strip.

#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/cache/BcCacheManager.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/wiring/BcSingletonServices.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/browser/GridArrivalHold.h"
#include "ui/browser/ThumbnailGridController.h"
#include "ui/browser/ThumbnailGridRules.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"

using tavrin::uitest::ColourCount;
using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;
namespace fs = std::filesystem;
namespace rules = ThumbnailGridRules;

namespace {

// --- the arithmetic

TEST(ThumbnailGridRulesTest, SizesOfTheGridAndTheStrip)
{
    const GridMetrics grid = GridMetrics::Preset(true);
    const GridMetrics strip = GridMetrics::Preset(false);
    EXPECT_EQ(grid.PitchX(), 242);
    EXPECT_EQ(grid.PitchY(), 302);
    struct Case {
        const char* what;
        bool full;
        int32_t count;
        long clipW, clipH;
        int32_t perLine;
        GridSize size;
    } cases[] = {
        {"7 items, 3 per row, a lower clip view", true, 7, 800, 600, 3, {800, 3 * 302 + 30}},
        {"a full last row", true, 6, 800, 600, 3, {800, 2 * 302 + 30}},
        {"a clip view narrower than one pitch", true, 7, 200, 600, 1, {272, 7 * 302 + 30}},
        {"a tall clip view", true, 2, 800, 2000, 3, {800, 2000}},
        {"the strip", false, 10, 800, 600, 4, {10 * 192 + 30, 600}},
        {"a short strip", false, 2, 800, 100, 4, {800, 182}},
    };
    for (const Case& c : cases) {
        const GridMetrics& m = c.full ? grid : strip;
        const int32_t perLine = rules::PerLine(m, c.clipW);
        EXPECT_EQ(perLine, c.perLine) << c.what;
        EXPECT_EQ(rules::TotalSize(m, c.count, perLine, c.full, c.clipW, c.clipH), c.size) << c.what;
    }
    EXPECT_EQ(rules::CellOrigin(grid, 4, 3, true).x, 30 + 242);
    EXPECT_EQ(rules::CellOrigin(grid, 4, 3, true).y, 30 + 302);
    EXPECT_EQ(rules::CellOrigin(strip, 4, 3, false).x, 30 + 4 * 192);
    EXPECT_EQ(rules::CellOrigin(strip, 4, 3, false).y, 10);
}

// The caption lines under a grid cell: the name on line 0, then the lines of
// the caption rule the index sheet shares (BcCaptionOf, tested with its
// table), each on the line after the last one drawn, so a fact the picture
// lacks takes no line and no blank; the exposure line comes last.
TEST(ThumbnailGridRulesTest, CaptionsLeaveOutWhatThePictureLacks)
{
    const BcPropertyMap full = {
        {bcPropertyKey::kDateTaken, "2026:03:14  15:09:26"}, {bcPropertyKey::kModelName, "Vexo QX-7"},
        {bcPropertyKey::kLensName, "Vexo 24-70mm F2.8"},     {bcPropertyKey::kShutterSpeed, "1/55 s"},
        {bcPropertyKey::kAperture, "F5.6"},                  {bcPropertyKey::kExposureBias, "+0.3 EV"},
        {bcPropertyKey::kIsoSpeedRating, "100"},
    };
    const std::string date = BcDateTakenText("2026:03:14  15:09:26");
    ASSERT_FALSE(date.empty());
    struct Case {
        const char* what;
        std::vector<const char*> emptied;  // facts held as empty texts
        std::vector<const char*> erased;   // facts the item never got
        const char* takenText;             // the date fact, when not the full one
        std::vector<std::pair<int32_t, std::string>> lines;
    };
    const Case cases[] = {
        {"every fact", {}, {}, nullptr,
         {{0, "IMG_0042.JPG"}, {1, date}, {2, "Vexo QX-7"}, {3, "Vexo 24-70mm F2.8"}, {4, "1/55 s F5.6 +0.3 EV ISO100"}}},
        {"no date and no model", {bcPropertyKey::kDateTaken}, {bcPropertyKey::kModelName}, nullptr,
         {{0, "IMG_0042.JPG"}, {1, "Vexo 24-70mm F2.8"}, {2, "1/55 s F5.6 +0.3 EV ISO100"}}},
        {"a text that is no date, no aperture", {bcPropertyKey::kAperture}, {}, "unknown",
         {{0, "IMG_0042.JPG"}, {1, "Vexo QX-7"}, {2, "Vexo 24-70mm F2.8"}, {3, "1/55 s +0.3 EV ISO100"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BcThumbnailItem item(nullptr, nullptr, 0);
        item.SetPath("/photos/IMG_0042.JPG");
        BcPropertyMap facts = full;
        for (const char* key : c.emptied) facts[key] = "";
        for (const char* key : c.erased) facts.erase(key);
        if (c.takenText) facts[bcPropertyKey::kDateTaken] = c.takenText;
        item.SetProperties(facts);
        rules::DateLines dates;
        for (rules::DateLines* cache : {static_cast<rules::DateLines*>(nullptr), &dates}) {
            const std::vector<rules::CaptionLine> lines = rules::Captions(item, true, cache);
            ASSERT_EQ(lines.size(), c.lines.size());
            for (size_t i = 0; i < c.lines.size(); ++i) {
                EXPECT_EQ(lines[i].line, c.lines[i].first);
                EXPECT_EQ(lines[i].text, c.lines[i].second);
            }
        }
        // The strip shows the name alone.
        EXPECT_EQ(rules::Captions(item, false).size(), 1u);
    }
}

TEST(ThumbnailGridRulesTest, VisibleRangeAndHitTests)
{
    const GridMetrics grid = GridMetrics::Preset(true);
    const GridMetrics strip = GridMetrics::Preset(false);
    // The first screen of a 3-column grid: rows 0 and 1 and the start of row 2.
    _RANGE range = rules::VisibleRange(grid, {0, 0, 800, 600}, 3, 100, true);
    EXPECT_EQ(range.start, 0);
    EXPECT_EQ(range.stop, 3 + 1 * 3 + 1);
    // Scrolled down by two rows.
    range = rules::VisibleRange(grid, {0, 634, 800, 1234}, 3, 100, true);
    EXPECT_EQ(range.start, 6);
    // Clamped to the last item; an empty grid gives nothing.
    EXPECT_EQ(rules::VisibleRange(grid, {0, 0, 800, 600}, 3, 5, true).stop, 4);
    EXPECT_EQ(rules::VisibleRange(grid, {0, 0, 800, 600}, 3, 0, true).stop, -1);
    range = rules::VisibleRange(strip, {384, 0, 1184, 182}, 3, 100, false);
    EXPECT_EQ(range.start, 1);
    EXPECT_EQ(range.stop, 1 + 3 + 1);

    struct Hit {
        const char* what;
        bool full;
        double x, y;
        int32_t index;
    } hits[] = {
        {"the first cell's corner", true, 30, 30, 0},
        {"the first cell's right edge", true, 234, 100, 0},
        {"the gap between columns", true, 240, 100, -1},
        {"the second column", true, 272, 100, 1},
        {"the caption area counts as the cell", true, 100, 300, 0},
        {"the second row", true, 100, 340, 3},
        {"the left margin", true, 10, 100, -1},
        {"right of the last column", true, 30 + 3 * 242 + 10, 100, -1},
        {"past the last item", true, 272, 340 + 302, -1},
        {"the strip's third cell", false, 30 + 2 * 192 + 5, 50, 2},
        {"the strip's gap", false, 30 + 165, 50, -1},
    };
    for (const Hit& h : hits)
        EXPECT_EQ(rules::IndexAt(h.full ? grid : strip, h.x, h.y, 3, 7, h.full), h.index) << h.what;

    // A rubber band from row 1 to row 2 covers those whole rows.
    range = rules::SelectionRange(grid, 340, 700, 800, 3, 100, true);
    EXPECT_EQ(range.start, 3);
    EXPECT_EQ(range.stop, (800 - 30) / 242 + 1 + 2 * 3);
    EXPECT_EQ(rules::SelectionRange(strip, 0, 100, 800, 3, 2, false).stop, 1);
    // Borders: the current item's frame lies gap + pen outside the cell.
    const XpRectTemplate<long> border = rules::BorderRect(grid, {30, 30}, grid.currentPen, grid.currentGap);
    EXPECT_EQ(border.left, 20);
    EXPECT_EQ(border.bottom, 30 + 152 + 10);
}

// What a drawing of a rectangle must draw: every item whose cell, border or
// captions the rectangle touches, borders reaching 10 points outside a cell.
TEST(ThumbnailGridRulesTest, PaintRangeReachesTheBordersAroundCells)
{
    const GridMetrics grid = GridMetrics::Preset(true);
    struct Case {
        const char* what;
        XpRectTemplate<long> rect;
        int32_t start, stop;  // stop at least
    } cases[] = {
        {"the whole first screen", {0, 0, 800, 600}, 0, 6},
        {"only row 1's top borders, above its cells", {0, 322, 800, 331}, 3, 5},
        {"only item 4's top border", {262, 322, 300, 331}, 4, 4},
        {"only item 1's left border, in the gap", {262, 100, 271, 110}, 1, 1},
        {"row 0's captions", {0, 250, 800, 260}, 0, 2},
        {"the left margin at the top", {0, 0, 5, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        const _RANGE range = rules::PaintRange(grid, c.rect, 3, 100, true);
        EXPECT_LE(range.start, c.start) << c.what;
        EXPECT_GE(range.start, 0) << c.what;
        EXPECT_GE(range.stop, c.stop) << c.what;
        // Nothing from two rows below the last row the rectangle (and a
        // border's reach) touches.
        EXPECT_LT(range.stop, ((c.rect.bottom + 10 - 30) / 302 + 2) * 3) << c.what;
    }
    EXPECT_EQ(rules::PaintRange(grid, {0, 0, 800, 600}, 3, 0, true).stop, -1);
}

// The picture a layout keeps in place in the view, from the pictures in view
// before it (position before, after; -1 gone).
TEST(ThumbnailGridRulesTest, TheViewKeepsInPlaceWhatMovedWithItsNeighbours)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> moves;
        int32_t expected;
    };
    const Case cases[] = {
        {"nothing in view", {}, -1},
        {"all moved on by two (arrivals before)", {{6, 8}, {7, 9}, {8, 10}}, 0},
        {"nothing moved", {{6, 6}, {7, 7}}, 0},
        {"the first renamed elsewhere: the next ones", {{6, 40}, {7, 6}, {8, 7}}, 1},
        {"the first gone", {{6, -1}, {7, 6}, {8, 7}}, 1},
        {"one gone: those before it stay", {{5, 5}, {6, 6}, {7, -1}, {8, 7}}, 0},
        {"the second gone: those after it", {{6, 6}, {7, -1}, {8, 7}, {9, 8}}, 2},
        {"only one left", {{6, -1}, {7, 3}, {8, -1}}, 1},
        {"everything gone", {{6, -1}, {7, -1}}, -1},
        {"a new order: no two moved alike", {{6, 9}, {7, 2}, {8, 14}}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(rules::AnchorAmong(c.moves), c.expected) << c.what;
}

// Pictures arriving wait while the user's hand is on the grid: the pointer
// over it (or its bar) in the active window, resting as long as it likes, or
// a button pressed on it held down, also off the grid. They come in once the
// pointer leaves or the window is no longer active; no time lets them in.
TEST(ThumbnailGridRulesTest, ArrivalsWaitWhileTheHandIsOnTheGrid)
{
    struct Step {
        enum Kind { kOver, kOff, kPress, kRelease, kActive, kInactive, kAsked, kAnswered } kind;
        bool holds;  // afterwards
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the pointer over the grid holds, then leaves", {{Step::kOver, true}, {Step::kOff, false}}},
        {"resting is no leaving", {{Step::kOver, true}, {Step::kOver, true}, {Step::kRelease, true}}},
        {"a window no longer active lets go, active again holds",
         {{Step::kOver, true}, {Step::kInactive, false}, {Step::kActive, true}}},
        {"an inactive window under the pointer holds nothing", {{Step::kInactive, false}, {Step::kOver, false}}},
        {"a button down holds off the grid until its release",
         {{Step::kOver, true}, {Step::kPress, true}, {Step::kOff, true}, {Step::kInactive, true},
          {Step::kRelease, false}}},
        {"a release over the grid still holds", {{Step::kPress, true}, {Step::kOver, true}, {Step::kRelease, true}}},
        {"the program's own question keeps the hold while it is up, the hand as it is counts after",
         {{Step::kOver, true}, {Step::kAsked, true}, {Step::kOff, true}, {Step::kInactive, true},
          {Step::kActive, true}, {Step::kAnswered, false}, {Step::kOver, true}}},
        {"answered with the hand back over the active window, the hold goes on",
         {{Step::kOver, true}, {Step::kAsked, true}, {Step::kInactive, true}, {Step::kActive, true},
          {Step::kAnswered, true}}},
        {"a hold that was off stays off while the question is up",
         {{Step::kAsked, false}, {Step::kOver, false}, {Step::kAnswered, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridArrivalHold hold;
        EXPECT_FALSE(hold.Holds());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.kind == Step::kOver || step.kind == Step::kOff) hold.PointerOver(step.kind == Step::kOver);
            if (step.kind == Step::kPress || step.kind == Step::kRelease) hold.ButtonDown(step.kind == Step::kPress);
            if (step.kind == Step::kActive || step.kind == Step::kInactive)
                hold.WindowActive(step.kind == Step::kActive);
            if (step.kind == Step::kAsked || step.kind == Step::kAnswered) hold.QuestionUp(step.kind == Step::kAsked);
            EXPECT_EQ(hold.Holds(), step.holds) << "step " << i;
        }
    }
}

// The last picture in view, what arrivals are held against: the last place
// whose cell or captions (where a click reaches it) the view shows; pictures
// after it move nothing the user sees.
TEST(ThumbnailGridRulesTest, TheLastPictureInViewIsTheLastPlaceTheViewShows)
{
    const GridMetrics grid = GridMetrics::Preset(true);
    const GridMetrics strip = GridMetrics::Preset(false);
    struct Case {
        const char* what;
        bool full;
        XpRectTemplate<long> visible;
        int32_t count;
        int32_t last;
    } cases[] = {
        {"the first screen: rows 0 and 1 whole, row 2's first pixels", true, {0, 0, 800, 635}, 100, 8},
        {"the view ends just above row 2", true, {0, 0, 800, 634}, 100, 5},
        {"row 1's captions at the bottom", true, {0, 0, 800, 620}, 100, 5},
        {"scrolled down two rows", true, {0, 634, 800, 1234}, 100, 11},
        {"fewer pictures than places", true, {0, 0, 800, 635}, 4, 3},
        {"a view narrower than the row: its last column shown", true, {0, 0, 300, 635}, 100, 7},
        {"only the left margin", true, {0, 0, 30, 635}, 100, -1},
        {"only the top margin", true, {0, 0, 800, 30}, 100, -1},
        {"an empty grid", true, {0, 0, 800, 635}, 0, -1},
        {"an empty view", true, {0, 0, 0, 0}, 100, -1},
        {"the strip's fifth cell begins at its right edge", false, {384, 0, 799, 182}, 100, 4},
        {"the strip ends before it", false, {384, 0, 798, 182}, 100, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::LastInView(c.full ? grid : strip, c.visible, 3, c.count, c.full), c.last) << c.what;
}

// --- the widget with the browser core

class GridParts : public IBfApplicationParts {
public:
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override
    {
        return XpSharedPtr<IBfConfiguration>(new BfConfiguration());
    }
    XpSharedPtr<BcCacheManager> CreateThumbnailCache() override
    {
        return XpSharedPtr<BcCacheManager>(new BcCacheManager());
    }
};

void WriteJpeg(const std::string& path, int shade)
{
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.width = 160;
    recipe.height = shade % 2 ? 120 : 90;
    recipe.pixels.resize(size_t(recipe.width * recipe.height * 3));
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x) {
            uint8_t* p = &recipe.pixels[size_t((y * recipe.width + x) * 3)];
            p[0] = uint8_t((shade * 70 + x) & 0xff);
            p[1] = uint8_t((y * 2) & 0xff);
            p[2] = uint8_t((255 - shade * 40) & 0xff);
        }
    recipe.quality = 90;
    const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A picture of a camera's size: one pixel row pattern, quick to encode.
void WriteLargeJpeg(const std::string& path, int width, int height)
{
    vexo_quenor::fixture::JpegFixtureRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.pixels.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &recipe.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = uint8_t(x / 16);
            p[1] = uint8_t(y / 16);
            p[2] = 128;
        }
    recipe.quality = 75;
    const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ThumbnailGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            const char* old = std::getenv(name);
            m_saved.push_back({name, old ? old : "", old != nullptr});
        }
        setenv("HOME", m_home.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home.Path() + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_home.Path() + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home.Path() + "/data").c_str(), 1);
        BfCreateApplication(&m_parts);
        BcInstallSingletonServices();
        m_violations = KitMainThreadViolations();
    }
    void TearDown() override
    {
        delete area;
        area = nullptr;
        EXPECT_EQ(KitMainThreadViolations(), m_violations);
        BcSetBrowserServices(nullptr);
        BfDestroyApplication();
        for (const Saved& s : m_saved) {
            if (s.had)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }

    // A folder of `count` JPEG files; the first three are camera pictures
    // with their facts, the rest generated.
    std::string MakeFolder(int count)
    {
        const std::string folder = m_home.Path() + "/Pictures/Grid" + std::to_string(m_folders++);
        fs::create_directories(folder);
        static const char* const kSamples[] = {"Canon_40D.jpg", "Kodak_CX7530.jpg", "Olympus_C8080WZ.jpg"};
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/img%02d%s.jpg", i, i == 4 ? "_with_a_rather_long_file_name" : "");
            if (i < 3)
                fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/" + kSamples[i], folder + name);
            else
                WriteJpeg(folder + name, i);
        }
        return folder;
    }

    // The grid in a scroll area of the size, showing a folder of `count`
    // files; waits until every item is laid out.
    void Show(int count, QSize areaSize, bool fullScreen = true)
    {
        if (!area) {
            area = new QScrollArea;
            area->setWidgetResizable(false);
            view = new ThumbnailView;
            area->setWidget(view);
        }
        area->resize(areaSize);
        area->show();
        BfChangeViewMode(fullScreen ? 1 : 2);
        view->setFullScreen(fullScreen);
        browser()->SetFolder(MakeFolder(count).c_str());
        ASSERT_TRUE(SpinUntil([&] {
            return browser()->GetItemCount() == count && controller().VisibleRange().stop >= 0 &&
                   controller().LaidOutItem(count - 1);
        }));
    }
    // Waits until the visible items have their thumbnails and are drawn.
    void WaitForThumbnails()
    {
        ASSERT_TRUE(SpinUntil([&] {
            const _RANGE r = controller().VisibleRange();
            for (int32_t i = std::max(0, r.start); i <= r.stop; ++i)
                if (!Item(i) || !Item(i)->GetThumbnailPixmap()) return false;
            return true;
        }));
        view->repaint();
    }

    CBcThumbnailBrowser* browser() { return view->browserController(); }
    ThumbnailGridController& controller() { return view->Controller(); }
    XpSharedPtr<BcThumbnailItem> Item(int32_t i) { return browser()->GetItem(i).lock(); }
    XpPointTemplate<long> OnThumbnail(int32_t i)
    {
        const XpPointTemplate<long> cell = Item(i)->GetCellOrigin();
        return {cell.x + 100, cell.y + 76};
    }
    XpPointTemplate<long> OnCaption(int32_t i)
    {
        const XpPointTemplate<long> cell = Item(i)->GetCellOrigin();
        return {cell.x + 150, cell.y + 152 + 40};
    }
    std::vector<int32_t> Selection()
    {
        std::vector<int32_t> order;
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser()->GetSelectedItems())
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) order.push_back(item->GetDisplayIndex());
        return order;
    }
    std::vector<int32_t> Flagged()
    {
        std::vector<int32_t> flagged;
        for (int32_t i = 0; i < browser()->GetItemCount(); ++i)
            if (Item(i)->IsSelected()) flagged.push_back(i);
        return flagged;
    }
    void Click(int32_t index, GridModifiers modifiers = {})
    {
        controller().MouseDown(OnThumbnail(index), modifiers);
        controller().MouseUp(OnThumbnail(index), modifiers, 1);
    }
    std::string Name(int32_t i) { return fs::path(Item(i)->GetPath().GetBuffer()).filename().string(); }

    QScrollArea* area = nullptr;
    ThumbnailView* view = nullptr;

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> m_saved;
    tavrin::fixture::TempFolder m_home;
    GridParts m_parts;
    int m_folders = 0;
    int m_violations = 0;
};

TEST_F(ThumbnailGridTest, LaysOutSevenItemsThreePerRowAndOnePerRowWhenNarrow)
{
    Show(7, QSize(800, 600));
    const int clipWidth = area->viewport()->width();
    ASSERT_GE(clipWidth, 30 + 3 * 242);
    EXPECT_EQ(controller().PerLine(), 3);
    EXPECT_EQ(view->height(), 3 * 302 + 30);
    EXPECT_EQ(view->width(), clipWidth);
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(Item(i)->GetCellOrigin().x, 30 + (i % 3) * 242) << i;
        EXPECT_EQ(Item(i)->GetCellOrigin().y, 30 + (i / 3) * 302) << i;
    }
    // The first screen shows rows 0 and 1 (and the top of row 2).
    EXPECT_EQ(controller().VisibleRange().start, 0);
    EXPECT_EQ(controller().VisibleRange().stop, 6);
    EXPECT_EQ(browser()->GetVisibleRange().stop, 6);
    WaitForThumbnails();
    SaveArtefact(area, QStringLiteral("thumbnail-grid"));
    EXPECT_GE(ColourCount(view->grab().toImage()), 16);

    // Scrolled to the last row, the range follows.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    ASSERT_TRUE(SpinUntil([&] { return controller().VisibleRange().start == 3; }));

    // Narrower than two pitches: one cell per row.
    area->resize(QSize(300, 600));
    ASSERT_TRUE(SpinUntil([&] { return controller().PerLine() == 1 && Item(6)->GetCellOrigin().y == 30 + 6 * 302; }));
    EXPECT_EQ(view->height(), 7 * 302 + 30);
}

// What scrolling leaves on screen: the scroll area moves what was drawn and
// the grid draws only the strips it uncovers, borders reaching into a strip
// included, so the window shows what a full drawing shows. The thumbnails in
// view stay marked in use in the cache after every scroll, drawn or not.
TEST_F(ThumbnailGridTest, ScrollingDrawsWhatAFullDrawingWould)
{
    Show(30, QSize(800, 600));
    WaitForThumbnails();
    // Row 1: the current item's border and a selected item's stand 10
    // points above their cells.
    Click(3);
    Click(5, {false, true, false});
    QScrollBar* bar = area->verticalScrollBar();
    QWidget* viewport = area->viewport();
    const auto settle = [&] {
        // Twice: a scroll's layout runs on the next turn of the loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    const auto onScreen = [&] {
        const QPoint at = viewport->mapTo(area->window(), QPoint(0, 0));
        return area->screen()
            ->grabWindow(area->window()->winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Every thumbnail loaded first, so that no arrival redraws the grid
    // while the scrolls are checked.
    for (int value = 0; value <= bar->maximum(); value += viewport->height() / 2) {
        bar->setValue(value);
        settle();
        WaitForThumbnails();
    }
    bar->setValue(0);
    ASSERT_TRUE(SpinUntil([&] { return onScreen() == viewport->grab().toImage().convertToFormat(QImage::Format_RGB32); }));

    BcCacheManager* cache = BfGetThumbnailCacheManager();
    // Up by a strip that holds only row 1's borders, then down and up again
    // by uneven steps.
    for (const int value : {331, 321, 345, 600, 577, 250, 263, 0}) {
        SCOPED_TRACE(testing::Message() << "scrolled to " << value);
        bar->setValue(value);
        ASSERT_EQ(bar->value(), value);
        // Once the layout has caught up with the scroll, what is in view is
        // in use (checked before anything below draws the whole grid).
        const _RANGE expected = rules::VisibleRange(controller().Metrics(),
                                                    {0, value, viewport->width(), value + viewport->height()},
                                                    controller().PerLine(), 30, true);
        ASSERT_TRUE(SpinUntil([&] {
            return controller().VisibleRange().start == expected.start &&
                   controller().VisibleRange().stop == expected.stop;
        }));
        settle();
        const _RANGE range = controller().VisibleRange();
        for (int32_t i = std::max(0, range.start); i <= range.stop; ++i) {
            const BcCacheEntry entry = cache->Find(Item(i)->GetPath());
            EXPECT_TRUE(entry && entry->IsInUse()) << "item " << i;
        }
        const QImage screen = onScreen();
        const QImage drawn = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen == drawn);
        if (screen != drawn) {
            SaveArtefact(QPixmap::fromImage(screen), QStringLiteral("thumbnail-grid-scrolled-%1").arg(value));
            SaveArtefact(QPixmap::fromImage(drawn), QStringLiteral("thumbnail-grid-drawn-%1").arg(value));
        }
    }
}

// A picture wider than the thumbnail cache's decode box comes at an eighth of
// its size (here 400 x 300); the grid keeps it for the screen at the size it
// draws it, so scrolling through a folder of camera pictures does not keep a
// large copy of each.
TEST_F(ThumbnailGridTest, LargePicturesAreKeptForTheScreenAtTheSizeTheyAreDrawn)
{
    Show(1, QSize(800, 600));
    WaitForThumbnails();
    const qsizetype before = view->KeptImageKiB();  // the small picture shown first
    const std::string folder = MakeFolder(0);
    WriteLargeJpeg(folder + "/big0.jpg", 3200, 2400);
    for (int i = 1; i < 6; ++i) fs::copy_file(folder + "/big0.jpg", folder + "/big" + std::to_string(i) + ".jpg");
    browser()->SetFolder(folder.c_str());
    ASSERT_TRUE(SpinUntil([&] { return browser()->GetItemCount() == 6 && controller().LaidOutItem(5); }));
    WaitForThumbnails();

    const _RANGE range = controller().VisibleRange();
    ASSERT_GE(range.stop - std::max(0, range.start), 2);
    qsizetype drawn = 0;
    qsizetype decoded = 0;
    for (int32_t i = std::max(0, range.start); i <= range.stop; ++i) {
        const XpSharedPtr<XpPixmapBase> picture = Item(i)->GetThumbnailPixmap();
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->GetWidth(), 400);
        const XpRectTemplate<long> box = Item(i)->GetThumbnailRect();
        ASSERT_LT(box.right - box.left, 400) << "drawn smaller than it was decoded";
        drawn += qsizetype(box.right - box.left) * (box.bottom - box.top) * 4 / 1024;
        decoded += qsizetype(400) * 300 * 4 / 1024;
    }
    const qsizetype kept = view->KeptImageKiB() - before;
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, drawn);
    EXPECT_LT(kept, decoded / 2);
    SaveArtefact(area, QStringLiteral("thumbnail-grid-large-pictures"));
    EXPECT_GE(ColourCount(view->grab().toImage()), 16);
}

// A layout places only the cells near the view and the current picture's;
// any other cell takes its place when it is asked for, drawn or reached by
// the keys, and it is the place the grid's arithmetic gives its position.
// Scrolled through a folder, as the wheel takes it, the grid keeps its Qt
// pictures of the cells in view and a screen either side, not one of every
// picture it passed (the thumbnail cache holds those already).
TEST_F(ThumbnailGridTest, ScrollingThroughAFolderKeepsOnlyThePicturesNearTheView)
{
    constexpr int32_t kCount = 90;
    Show(kCount, QSize(800, 420));
    QScrollBar* bar = area->verticalScrollBar();
    int32_t screen = 0;
    for (int value = 0;; value = std::min(bar->maximum(), value + area->viewport()->height() / 2)) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        WaitForThumbnails();
        const _RANGE seen = controller().VisibleRange();
        screen = std::max(screen, seen.stop - seen.start + 1);
        if (value == bar->maximum()) break;
    }
    ASSERT_EQ(controller().VisibleRange().stop, kCount - 1) << "scrolled to the end";
    // The scroll settles (a last step of the wheel).
    bar->setValue(bar->value() - 1);
    QCoreApplication::processEvents();
    const GridMetrics& m = controller().Metrics();
    const qsizetype cellKiB = qsizetype(m.cellWidth) * m.cellHeight * 4 / 1024;
    EXPECT_LE(view->KeptImageKiB(), 3 * screen * cellKiB) << "a screen of " << screen << " cells";
    EXPECT_GT(view->KeptImageKiB(), 0);
}

TEST_F(ThumbnailGridTest, CellsFarFromTheViewArePlacedWhenTheyAreReached)
{
    Show(90, QSize(800, 600));
    const GridMetrics& m = controller().Metrics();
    const auto placedRight = [&](int32_t i) {
        const XpPointTemplate<long> cell = Item(i)->GetCellOrigin();
        const XpPointTemplate<long> expected = rules::CellOrigin(m, i, controller().PerLine(), true);
        const XpRectTemplate<long> thumbnail = Item(i)->GetThumbnailRect();
        return cell.x == expected.x && cell.y == expected.y && thumbnail.left >= cell.x &&
               thumbnail.right <= cell.x + m.cellWidth && thumbnail.top >= cell.y &&
               thumbnail.bottom <= cell.y + m.cellHeight;
    };
    ASSERT_TRUE(controller().EnsurePlaced(Item(80)));
    EXPECT_TRUE(placedRight(80));

    // The keys walk the current mark down to the last rows: each step
    // brings the picture into view at its place.
    Click(0);
    for (int step = 0; step < 29; ++step) view->receiveKeyDown(gridKey::kDown);
    ASSERT_EQ(browser()->GetCurrentIndex(), 87);
    QCoreApplication::processEvents();
    EXPECT_TRUE(placedRight(87));
    const QPoint scrolled(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    const QRect visible(scrolled, area->viewport()->size());
    const XpRectTemplate<long> thumbnail = Item(87)->GetThumbnailRect();
    EXPECT_TRUE(visible.contains(QRect(int(thumbnail.left), int(thumbnail.top), int(thumbnail.right - thumbnail.left),
                                       int(thumbnail.bottom - thumbnail.top))));
    // A press there lands on that picture.
    Click(85);
    EXPECT_EQ(browser()->GetCurrentIndex(), 85);

    // Laid out again with one cell a row, the current picture, far below
    // what the view shows after the change, has its new place at once.
    area->verticalScrollBar()->setValue(0);
    area->resize(QSize(300, 600));
    ASSERT_TRUE(SpinUntil([&] { return controller().PerLine() == 1 && Item(85)->GetCellOrigin().y == 30 + 85 * 302; }));
    EXPECT_TRUE(placedRight(85));
    WaitForThumbnails();
    SaveArtefact(area, QStringLiteral("thumbnail-grid-one-a-row"));
}

// Captions are laid out once and drawn from then on; they look exactly as a
// one-line text drawing centred in each caption box, a long name shortened
// in the middle.
TEST_F(ThumbnailGridTest, CaptionsLookAsPlainTextDrawingsWould)
{
    Show(7, QSize(800, 600));
    WaitForThumbnails();
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const GridMetrics& m = controller().Metrics();
    QFont font = QApplication::font();
    font.setPixelSize(11);
    int lines = 0;
    for (const int32_t i : {0, 4}) {
        for (const rules::CaptionLine& line : rules::Captions(*Item(i), true)) {
            if (line.text.empty()) continue;
            const XpRectTemplate<long> r = rules::CaptionRect(m, Item(i)->GetCellOrigin(), line.line);
            const QRect box(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
            QImage expected(box.size(), QImage::Format_RGB32);
            expected.fill(QColor(64, 64, 64));
            {
                QPainter painter(&expected);
                painter.setFont(font);
                painter.setPen(Qt::white);
                const QString text = QFontMetrics(font).elidedText(QString::fromStdString(line.text),
                                                                    Qt::ElideMiddle, box.width());
                painter.drawText(QRect(QPoint(0, 0), box.size()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 text);
            }
            EXPECT_EQ(shown.copy(box), expected) << "item " << i << " line " << line.line << ": " << line.text;
            ++lines;
        }
    }
    EXPECT_GE(lines, 4);
    EXPECT_GT(QFontMetrics(font).horizontalAdvance(QString::fromStdString(Name(4))), m.captionWidth)
        << "item 4's name is long enough to be shortened";
}

TEST_F(ThumbnailGridTest, AnEmptyFolderTakesTheClipViewsSize)
{
    Show(1, QSize(700, 500));
    const std::string empty = MakeFolder(0);
    browser()->SetFolder(empty.c_str());
    ASSERT_TRUE(SpinUntil([&] { return browser()->GetItemCount() == 0; }));
    controller().CalculatePositions();
    EXPECT_EQ(view->size(), area->viewport()->size());
}

TEST_F(ThumbnailGridTest, ClicksSelectAndMakeCurrent)
{
    Show(7, QSize(800, 600));
    // A plain click through the widget.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(272 + 100, 30 + 76));
    EXPECT_EQ(browser()->GetCurrentIndex(), 1);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{1}));

    // Shift-click downwards adds from the current item up; upwards from the
    // current item down, and the current item stays.
    Click(4, {true, false, false});
    EXPECT_EQ(Selection(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(browser()->GetCurrentIndex(), 1);
    Click(2);
    Click(0, {true, false, false});
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(Flagged(), (std::vector<int32_t>{0, 1, 2}));

    // Command-click toggles; on the current item it keeps its place in the list.
    Click(5, {false, true, false});
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 1, 0, 5}));
    Click(1, {false, true, false});
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 0, 5}));
    Click(2, {false, true, false});
    EXPECT_FALSE(Item(2)->IsSelected());
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 0, 5}));

    // A plain press on one member of a group keeps the group (for a drag);
    // the release without a drag leaves only that item.
    Click(3, {true, false, false});
    const std::vector<int32_t> group = Selection();
    ASSERT_GE(group.size(), 2u);
    controller().MouseDown(OnThumbnail(3), {});
    EXPECT_EQ(Selection(), group);
    controller().MouseUp(OnThumbnail(3), {}, 1);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{3}));
    EXPECT_EQ(browser()->GetCurrentIndex(), 3);

    // A double click on a thumbnail opens the editor.
    int mode = 0;
    view->setChangeViewMode([&](int32_t m) { mode = m; });
    controller().MouseDown(OnThumbnail(3), {});
    controller().MouseUp(OnThumbnail(3), {}, 2);
    EXPECT_EQ(mode, 3);
}

TEST_F(ThumbnailGridTest, CaptionPressesBandSelectAndReachTheStars)
{
    Show(7, QSize(800, 600));
    WaitForThumbnails();
    Click(0);
    // A press on the third star of item 1's caption row: no selection, a rating.
    const XpRectTemplate<long> star = Item(1)->GetRatingButton(2).GetRect();
    const XpPointTemplate<long> onStar{star.left + 2, star.top + 2};
    ASSERT_EQ(controller().IndexAt(double(onStar.x), double(onStar.y)), 1);
    controller().MouseDown(onStar, {});
    EXPECT_FALSE(Item(1)->IsSelected());
    controller().MouseUp(onStar, {}, 1);
    EXPECT_EQ(Item(1)->GetStoredRating(), 3);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{0}));

    // A rubber band from the caption area of item 1 down into row 1 takes
    // the thumbnails it crosses, and the current item stays selected.
    controller().MouseDown(OnCaption(1), {});
    const XpPointTemplate<long> end = OnThumbnail(5);
    controller().MouseDragged(end, {});
    EXPECT_EQ(Flagged(), (std::vector<int32_t>{0, 4, 5}));
    SaveArtefact(view, QStringLiteral("thumbnail-grid-rubber-band"));
    controller().MouseUp(end, {}, 1);
    EXPECT_EQ(Selection().front(), 0);
    EXPECT_EQ(browser()->GetSelectionCount(), 3);

    // The band without Command starts again from the current item.
    controller().MouseDown(OnCaption(1), {});
    controller().MouseDragged(OnThumbnail(2), {});
    EXPECT_EQ(Flagged(), (std::vector<int32_t>{0, 1, 2}));
    // Leaving the view cancels the band; further drags do nothing.
    controller().MouseDidExitThumbnail();
    controller().MouseDragged(OnThumbnail(5), {});
    EXPECT_EQ(Flagged(), (std::vector<int32_t>{0, 1, 2}));
    controller().MouseUp(OnThumbnail(5), {}, 1);
}

TEST_F(ThumbnailGridTest, DraggingCarriesTheSelectedPathsInSelectionOrder)
{
    Show(7, QSize(800, 600));
    WaitForThumbnails();
    std::vector<std::vector<std::string>> drags;
    QPixmap picture;
    view->setDragStarter([&](const std::vector<std::string>& paths, const QPixmap& image) {
        drags.push_back(paths);
        picture = image;
    });
    Click(5);
    Click(2, {false, true, false});
    Click(3, {false, true, false});
    ASSERT_EQ(Selection(), (std::vector<int32_t>{5, 2, 3}));

    const XpPointTemplate<long> start = OnThumbnail(2);
    controller().MouseDown(start, {});
    controller().MouseDragged({start.x + 5, start.y + 5}, {});
    EXPECT_TRUE(drags.empty()) << "5 points is not a drag";
    controller().MouseDragged({start.x + 6, start.y}, {});
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], (std::vector<std::string>{Item(5)->GetPath().GetBuffer(), Item(2)->GetPath().GetBuffer(),
                                                  Item(3)->GetPath().GetBuffer()}));
    EXPECT_EQ(picture.size(), QSize(int(Item(2)->GetThumbnailRect().right - Item(2)->GetThumbnailRect().left),
                                    int(Item(2)->GetThumbnailRect().bottom - Item(2)->GetThumbnailRect().top)));
    EXPECT_LT(qAlpha(picture.toImage().pixel(10, 10)), 200) << "the drag image is half opaque";
    controller().MouseUp({start.x + 6, start.y}, {}, 1);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{5, 2, 3})) << "a drag keeps the selection";

    // An item whose picture left the cache starts no drag.
    Item(4)->ClearThumbnail();
    Click(4);
    controller().MouseDown(OnThumbnail(4), {});
    controller().MouseDragged({OnThumbnail(4).x + 20, OnThumbnail(4).y}, {});
    EXPECT_EQ(drags.size(), 1u);
    controller().MouseUp(OnThumbnail(4), {}, 1);
}

TEST_F(ThumbnailGridTest, KeysMoveExtendRateAndLabel)
{
    Show(7, QSize(800, 600));
    Click(4);
    struct Step {
        int32_t code;
        int32_t current;
        std::vector<int32_t> selection;
    } steps[] = {
        {gridKey::kRight, 5, {5}},
        {gridKey::kRight, 6, {6}},
        {gridKey::kRight, 6, {6}},  // the last item: nothing changes
        {gridKey::kUp, 3, {3}},
        {gridKey::kDown, 6, {6}},
        {gridKey::kDown, 6, {6}},  // no row below
        {gridKey::kLeft, 5, {5}},
        {gridKey::kShiftLeft, 5, {5, 4}},
        {gridKey::kShiftLeft, 5, {5, 4, 3}},
        {gridKey::kShiftRight, 5, {5, 4}},  // shrinks back
        {gridKey::kUp, 2, {2}},
        {gridKey::kShiftDown, 2, {2, 3, 4, 5}},
        {gridKey::kShiftUp, 2, {2}},
        {gridKey::kShiftRight, 2, {2, 3}},
    };
    for (const Step& step : steps) {
        view->receiveKeyDown(step.code);
        EXPECT_EQ(browser()->GetCurrentIndex(), step.current) << step.code;
        EXPECT_EQ(Selection(), step.selection) << step.code;
    }
    // Command-A: from the current item down, then up.
    view->receiveKeyDown(gridKey::kCommandA);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 3, 1, 0, 4, 5, 6}));
    EXPECT_EQ(Flagged().size(), 7u);

    // Digits rate and label the selection through the browser.
    Click(1);
    view->receiveKeyDown(gridKey::kDigit[5]);
    ASSERT_TRUE(SpinUntil([&] { return Item(1)->GetStoredRating() == 5; }));
    view->receiveKeyDown(gridKey::kDigit[0]);
    ASSERT_TRUE(SpinUntil([&] { return Item(1)->GetStoredRating() == 0; }));
    view->receiveKeyDown(gridKey::kDigit[6]);
    ASSERT_TRUE(SpinUntil([&] { return Item(1)->IsLabelOn(0); }));
    view->receiveKeyDown(gridKey::kDigit[9]);
    ASSERT_TRUE(SpinUntil([&] { return Item(1)->IsLabelOn(3); }));

    int windowKey = 0;
    view->setWindowKeyDown([&](int32_t code) { windowKey = code; });
    view->receiveKeyDown(gridKey::kCommandE);
    EXPECT_EQ(windowKey, gridKey::kCommandE);

    // Command-Delete asks first; without anyone to say yes nothing is deleted.
    const std::string path = Item(1)->GetPath().GetBuffer();
    view->receiveKeyDown(gridKey::kCommandDelete);
    EXPECT_FALSE(browser()->IsSkipDeleteConfirmation());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(browser()->GetItemCount(), 7);
}

// The hold follows the window as it is: a new grid in a window that is not
// the active one holds nothing under the pointer until the window is made
// active. A question of the program's own over the window (the Delete
// question) takes the activity and keeps the hold as it was while it is up;
// once it has gone the hand counts as it is then.
TEST_F(ThumbnailGridTest, TheHoldFollowsTheWindowAndOutlastsTheProgramsOwnQuestion)
{
    Show(7, QSize(800, 600));
    QWidget other;
    other.setGeometry(area->geometry().right() + 50, 0, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // A new grid, with a browser of its own, in the window that is not active.
    view = new ThumbnailView;
    area->setWidget(view);
    view->setFullScreen(true);
    QTest::mouseMove(view, QPoint(100, 100));
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller().IsHolding()) << "the window is not the active one";
    area->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(area));
    EXPECT_TRUE(controller().IsHolding()) << "active, under the resting pointer";

    // The question, beside the window; `away`: the hand goes over it.
    const auto ask = [&](bool away) {
        QWidget question;
        question.setGeometry(area->geometry().right() + 50, 200, 240, 90);
        bool held = false, active = true;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (QApplication::activeWindow() != &question) return;
            if (away) QTest::mouseMove(&question, QPoint(20, 20));
            QCoreApplication::processEvents();
            held = controller().IsHolding();
            active = area->isActiveWindow();
            KitStopModal();
        });
        look.start(10);
        KitRunModal(&question);
        EXPECT_FALSE(active) << "the question took the activity";
        EXPECT_TRUE(held) << "held while the question is up";
        // Told once the question has gone: by the time a call queued now
        // runs.
        bool ran = false;
        KitPostToMainThread([&ran] { ran = true; });
        ASSERT_TRUE(SpinUntil([&] { return ran; }));
    };
    ask(false);
    EXPECT_TRUE(area->isActiveWindow());
    EXPECT_TRUE(controller().IsHolding()) << "answered with the hand where it was";
    ask(true);
    EXPECT_FALSE(controller().IsHolding()) << "the hand left the grid to answer";
}

// Home and End make the first and the last picture current, alone in the
// selection, and scroll it into view, in the grid and in the strip.
TEST_F(ThumbnailGridTest, HomeAndEndGoToTheFirstAndTheLastPicture)
{
    for (const bool fullScreen : {true, false}) {
        SCOPED_TRACE(fullScreen ? "grid" : "strip");
        constexpr int32_t kCount = 24;
        Show(kCount, fullScreen ? QSize(800, 400) : QSize(700, 260), fullScreen);
        const auto inView = [&](int32_t index) {
            EXPECT_TRUE(controller().EnsurePlaced(Item(index)));
            const XpRectTemplate<long> r = Item(index)->GetThumbnailRect();
            const QRect visible(-view->pos(), area->viewport()->size());
            return visible.contains(QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)));
        };
        Click(1);
        Click(3, GridModifiers{false, true, false});
        ASSERT_EQ(Selection(), (std::vector<int32_t>{1, 3}));
        ASSERT_FALSE(inView(kCount - 1));
        view->receiveKeyDown(gridKey::kEnd);
        EXPECT_EQ(browser()->GetCurrentIndex(), kCount - 1);
        EXPECT_EQ(Selection(), (std::vector<int32_t>{kCount - 1}));
        EXPECT_TRUE(inView(kCount - 1)) << "scrolled to the last picture";
        EXPECT_FALSE(inView(0));
        view->receiveKeyDown(gridKey::kEnd);
        EXPECT_EQ(browser()->GetCurrentIndex(), kCount - 1) << "already there: nothing changes";
        view->receiveKeyDown(gridKey::kHome);
        EXPECT_EQ(browser()->GetCurrentIndex(), 0);
        EXPECT_EQ(Selection(), (std::vector<int32_t>{0}));
        EXPECT_TRUE(inView(0)) << "scrolled back to the first picture";
        EXPECT_EQ(Flagged(), (std::vector<int32_t>{0}));
    }
}

TEST_F(ThumbnailGridTest, TheStripRunsSideways)
{
    Show(7, QSize(900, 260), false);
    EXPECT_EQ(controller().TotalSize().height, std::max<long>(182, area->viewport()->height()));
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(Item(i)->GetCellOrigin().y, 10) << i;
    EXPECT_EQ(Item(3)->GetCellOrigin().x, 30 + 3 * 192);
    Click(2);
    view->receiveKeyDown(gridKey::kShiftUp);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 3})) << "Shift-up extends to the right";
    view->receiveKeyDown(gridKey::kShiftDown);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2}));
    view->receiveKeyDown(gridKey::kShiftDown);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{2, 1}));
    view->receiveKeyDown(gridKey::kDown);
    EXPECT_EQ(browser()->GetCurrentIndex(), 3);
    EXPECT_EQ(Selection(), (std::vector<int32_t>{3}));
    WaitForThumbnails();
    SaveArtefact(area, QStringLiteral("thumbnail-strip"));
    EXPECT_GE(ColourCount(view->grab().toImage()), 16);
}

}  // namespace
