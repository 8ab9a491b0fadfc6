// The user's current picture and selection in the browser window. They are
// held as the pictures themselves: only the user's clicks and keys change
// them, or the departure of those pictures (deleted by another program or by
// the user, hidden by the user's filter), when the next picture in the shown
// order takes the current one's place and the rest of the selection stays; a
// deletion that leaves some pictures behind chooses no other picture.
// Whatever arrives, is renamed or rewritten meanwhile, whatever the sort, the
// refresh key, the view mode or the end of a reading does, a rating key
// rates what the user chose and nothing else; a picture rated out of the
// filter stays while the user holds it. While the user points at the grid,
// what is under the pointer stays there.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "browser/core/BcFileStamp.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpPath.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/BrowserFolderWatcher.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxInforBar.h"
#include "ui/browser/ThumbnailGridRules.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/kit/KitModal.h"

namespace {

namespace fs = std::filesystem;
using tavrin::uitest::SpinUntil;

std::string NameOf(const XpSharedPtr<BcThumbnailItem>& item)
{
    return item ? std::string(XpGetFileName(item->GetPath()).GetBuffer()) : std::string();
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
}

std::string Joined(const std::set<std::string>& names)
{
    return Joined(std::vector<std::string>(names.begin(), names.end()));
}

class BrowserChoiceTest : public tavrin::uitest::ApplicationFixture {
public:
    void TearDown() override
    {
        ApplicationFixture::TearDown();
        CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByListOrder);
        CBcThumbnailBrowser::sortAscending.store(true);
    }

    // The window on the pictures folder, which holds these pictures, sorted
    // by name, with nothing chosen yet.
    void Open(const std::vector<std::string>& names, bool exif = false)
    {
        for (const std::string& name : names) exif ? ExifPicture(name) : (void)Picture(name);
        LaunchApplication();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The grid, by name, ascending: a run before may have left another
        // order and mode behind.
        controller->ChangeViewMode(1, false);
        ASSERT_TRUE(Perform("receiveChangeSortOrder", 90447));
        ASSERT_TRUE(Perform("receiveChangeSortOrder", 90445));
        // Chosen in the folder tree, so that the refresh key reads it again.
        browser = Grid()->browserController();
        Container()->ExpandFolder(Path("pictures").c_str());
        ASSERT_TRUE(Settle([&] { return browser->GetItemCount() == int32_t(names.size()); }));
        ASSERT_TRUE(Settle([&] { return LaidOut() == Shown() && !Shown().empty(); }));
    }

    // The window on pictures p10.jpg, p11.jpg, ... (`count` of them), sorted
    // newest first (by name, descending), as in a tethered session.
    void OpenNewestFirst(int count, std::vector<std::string>* names)
    {
        for (int i = 0; i < count; ++i) names->push_back("p" + std::to_string(10 + i) + ".jpg");
        Open(*names);
        ASSERT_TRUE(Perform("receiveChangeSortOrder", 90446));
        const std::string newest = names->back();
        ASSERT_TRUE(Settle([&] { return LaidOut().front() == newest && LaidOut() == Shown(); }));
    }

    // A picture whose tags a rotation can turn: upright, no rating.
    void ExifPicture(const std::string& name)
    {
        imageio_fixture::ExifRecipe exif;
        exif.rating = -1;
        Picture(name, &exif);
    }

    bool Perform(const char* action, int tag)
    {
        return application->Commands().Perform(KitCommand{action, tag, nullptr});
    }
    ThumbnailView* Grid() const { return Container()->getThumbnailView()->getThumbnailView(); }
    std::string File(const std::string& name) const { return Path("pictures/" + name); }

    // The shown pictures as the browser holds them, and as the grid last
    // laid them out (what the user sees), in order.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> names;
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetShownItems())
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); BcThumbnailItem::IsValid(item))
                names.push_back(NameOf(item));
        return names;
    }
    std::vector<std::string> LaidOut()
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < browser->GetTotalItemCount(); ++i)
            if (const XpSharedPtr<BcThumbnailItem> item = Grid()->Controller().LaidOutItem(i))
                names.push_back(NameOf(item));
        return names;
    }
    XpSharedPtr<BcThumbnailItem> Item(const std::string& name)
    {
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetShownItems())
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock();
                BcThumbnailItem::IsValid(item) && NameOf(item) == name)
                return item;
        return {};
    }
    std::string Current() { return NameOf(browser->GetCurrentItem().lock()); }
    QPoint OnScreen(const std::string& name);
    // The pictures in view, in their order, and the first of them; those
    // whose cells are wholly in view (a click reaches them without a scroll).
    std::vector<std::string> InView(bool wholly = false);
    std::string FirstInView();
    std::set<std::string> Selected()
    {
        std::set<std::string> names;
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetSelectedItems())
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); BcThumbnailItem::IsValid(item))
                names.insert(NameOf(item));
        return names;
    }
    int Rating(const std::string& name)
    {
        const XpSharedPtr<BcThumbnailItem> item = Item(name);
        return item ? item->GetRating() : -1;
    }

    // The middle of the picture's thumbnail in the grid, where it is laid
    // out; (-1, -1) when it is not.
    QPoint Middle(const std::string& name)
    {
        const GridMetrics& metrics = Grid()->Controller().Metrics();
        for (int32_t i = 0; i < browser->GetTotalItemCount(); ++i)
            if (const XpSharedPtr<BcThumbnailItem> item = Grid()->Controller().LaidOutItem(i);
                NameOf(item) == name && Grid()->Controller().EnsurePlaced(item))
                return QPoint(int(item->GetCellOrigin().x + metrics.cellWidth / 2),
                              int(item->GetCellOrigin().y + metrics.cellHeight / 2));
        return QPoint(-1, -1);
    }
    // A click on the picture where the grid shows it, scrolled into view
    // first as the user would; with `moveHand`, the pointer moves there
    // before the click (the window runs meanwhile), else it stays where it
    // is.
    void Click(const std::string& name, Qt::KeyboardModifiers modifiers = {}, bool moveHand = false)
    {
        const QPoint middle = Middle(name);
        ASSERT_NE(middle, QPoint(-1, -1)) << name << " is not on the screen";
        const GridMetrics& metrics = Grid()->Controller().Metrics();
        Container()->getThumbnailView()->ensureVisible(middle.x(), middle.y(), metrics.cellWidth / 2,
                                                       metrics.cellHeight / 2);
        if (moveHand) QTest::mouseMove(Grid(), middle);
        QTest::mouseClick(Grid(), Qt::LeftButton, modifiers, middle);
    }
    // Whether the pointer is over the grid or its bar.
    bool HandOnGrid() const
    {
        QWidget* area = Container()->getThumbnailFrameView();
        return area->isVisible() && area->rect().contains(area->mapFromGlobal(QCursor::pos()));
    }
    // A key as the keyboard gives it to the window.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == window ? focus : window, key, modifiers);
    }
    static Qt::Key Digit(int rating) { return Qt::Key(Qt::Key_0 + rating); }

    // Spins, the kit clock running for the folder watcher's waits, until
    // `done`; false when it does not come within the guard time. The clock
    // runs on while the window is idle too, so a wait on it takes little.
    bool Settle(const std::function<bool()>& done, int guardMs = 60000)
    {
        return SpinUntil(
            [&] {
                clock.Advance(50);
                return done();
            },
            guardMs, 10);
    }

    using ApplicationFixture::Picture;
    using ApplicationFixture::Path;
    using ApplicationFixture::Container;
    using ApplicationFixture::controller;
    using ApplicationFixture::fakes;
    using ApplicationFixture::clock;
    using ApplicationFixture::window;

    // The application goes and the folder is emptied, for another sequence.
    void Close()
    {
        application.reset();
        for (const auto& entry : fs::directory_iterator(Path("pictures"))) fs::remove_all(entry.path());
    }

    CBcThumbnailBrowser* browser = nullptr;
};

// A folder opens with nothing current: a rating key rates nothing. The
// picture the user clicks stays current while pictures arrive before it and
// when their reading ends, and every rating key lands on it.
TEST_F(BrowserChoiceTest, NothingIsCurrentUntilTheClickAndTheClickHoldsThroughAStream)
{
    Open({"shot1.jpg", "shot2.jpg", "shot3.jpg", "shot4.jpg"});
    EXPECT_EQ(Current(), "");
    EXPECT_TRUE(Selected().empty());
    Press(Digit(5));
    Click("shot3.jpg");
    ASSERT_EQ(Current(), "shot3.jpg");
    // Pictures that sort before it arrive while the user rates.
    for (int i = 0; i < 4; ++i) {
        Picture("arrival" + std::to_string(i) + ".jpg");
        Press(Digit(1 + i));
        ASSERT_TRUE(Settle([&] { return Shown().size() == size_t(5 + i) && LaidOut() == Shown(); }));
        EXPECT_EQ(Current(), "shot3.jpg");
        EXPECT_TRUE(Settle([&] { return Rating("shot3.jpg") == 1 + i; }));
    }
    for (const std::string& name : Shown()) EXPECT_EQ(Rating(name), name == "shot3.jpg" ? 4 : 0) << name;
    EXPECT_EQ(Selected(), std::set<std::string>{"shot3.jpg"});
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-stream"));
}

// In the preview another program renames the current picture: it stays
// current under its new name, the preview shows it, and the next keys rate
// it, not the picture after it.
TEST_F(BrowserChoiceTest, ThePreviewKeepsTheCurrentPictureThroughARename)
{
    Open({"a.jpg", "b.jpg", "c.jpg"});
    Click("c.jpg");
    Press(Digit(1));
    Click("b.jpg");
    controller->ChangeViewMode(2, false);
    ASSERT_TRUE(Settle([&] { return LaidOut() == Shown(); }));
    Press(Digit(2));
    ASSERT_TRUE(Settle([&] { return Rating("b.jpg") == 2 && Rating("c.jpg") == 1; }));
    fs::rename(File("b.jpg"), File("bb.jpg"));
    ASSERT_TRUE(Settle([&] {
        return Shown() == std::vector<std::string>{"a.jpg", "bb.jpg", "c.jpg"} &&
               BcGetLbViewController()->GetCurrentFilePath() == XpStringT<char>(File("bb.jpg").c_str());
    }));
    EXPECT_EQ(Current(), "bb.jpg");
    Press(Digit(4));
    EXPECT_TRUE(Settle([&] { return Rating("bb.jpg") == 4; }));
    EXPECT_EQ(Rating("c.jpg"), 1) << "the next picture keeps the user's rating";
    EXPECT_EQ(Current(), "bb.jpg");
    // What the user sees: the strip laid out again with every thumbnail
    // drawn, and the information bar on the picture under its new name.
    const auto barName = [&] {
        const XpSharedPtr<BcThumbnailItem> item = Container()->getLightboxInforBar()->getCurrentThumbnailItem().lock();
        return BcThumbnailItem::IsValid(item) ? std::string(item->GetDisplayName().GetBuffer()) : std::string();
    };
    EXPECT_TRUE(Settle([&] {
        if (LaidOut() != Shown() || barName() != "bb.jpg") return false;
        for (const std::string& name : Shown())
            if (!Item(name)->GetThumbnailPixmap()) return false;
        return true;
    })) << "the bar shows " << barName();
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-preview-rename"));
}

// Another program deletes one picture of a selection, and the user turns
// the rest: the others stay selected around the same current picture.
TEST_F(BrowserChoiceTest, ADeletionByAnotherProgramAndARotationKeepTheRestOfTheSelection)
{
    Open({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, true);
    Click("b.jpg");
    for (const char* name : {"c.jpg", "d.jpg", "e.jpg"}) Click(name, Qt::ControlModifier);
    ASSERT_EQ(Joined(Selected()), "b.jpg c.jpg d.jpg e.jpg");
    fs::remove(File("d.jpg"));
    ASSERT_TRUE(Settle([&] { return Shown().size() == 4u; }));
    EXPECT_EQ(Current(), "b.jpg");
    EXPECT_EQ(Joined(Selected()), "b.jpg c.jpg e.jpg");
    EXPECT_TRUE(Item("c.jpg")->IsSelected() && Item("e.jpg")->IsSelected() && !Item("a.jpg")->IsSelected());

    const BcFileStamp before = BcStampOfFile(File("e.jpg").c_str());
    ASSERT_TRUE(browser->RotateSelectedItems(3));
    ASSERT_TRUE(Settle([&] { return !browser->IsRotating() && !(BcStampOfFile(File("e.jpg").c_str()) == before); }));
    // The turned files are read again and looked at by the watcher.
    for (int i = 0; i < 40; ++i) clock.Advance(BrowserFolderWatcher::kQuietMs);
    ASSERT_TRUE(Settle([&] {
        return Item("e.jpg") && Item("e.jpg")->GetReadStamp() == BcStampOfFile(File("e.jpg").c_str());
    }));
    EXPECT_EQ(Current(), "b.jpg");
    EXPECT_EQ(Joined(Selected()), "b.jpg c.jpg e.jpg");
    Press(Digit(3));
    EXPECT_TRUE(Settle([&] { return Rating("b.jpg") == 3 && Rating("c.jpg") == 3 && Rating("e.jpg") == 3; }));
    EXPECT_EQ(Rating("a.jpg"), 0);
}

// The refresh key reads the folder again: the same pictures stay current
// and selected, in the grid and in the preview.
TEST_F(BrowserChoiceTest, TheRefreshKeyKeepsTheCurrentPictureAndTheSelection)
{
    Open({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    Click("c.jpg");
    Click("a.jpg", Qt::ControlModifier);
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        controller->ChangeViewMode(mode, false);
        const XpSharedPtr<BcThumbnailItem> before = Item("c.jpg");
        Press(Qt::Key_R, Qt::ControlModifier);
        ASSERT_TRUE(Settle([&] { return Item("c.jpg") != before && Shown().size() == 4u && LaidOut() == Shown(); }))
            << "read again into new items";
        EXPECT_EQ(Current(), "c.jpg");
        EXPECT_EQ(Joined(Selected()), "a.jpg c.jpg");
        EXPECT_TRUE(Item("c.jpg")->IsCurrent() && Item("a.jpg")->IsSelected() && !Item("b.jpg")->IsSelected());
        if (mode == 2) {
            EXPECT_TRUE(Settle([&] {
                return BcGetLbViewController()->GetCurrentFilePath() == XpStringT<char>(File("c.jpg").c_str());
            }));
        }
    }
    Press(Digit(2));
    EXPECT_TRUE(Settle([&] { return Rating("a.jpg") == 2 && Rating("c.jpg") == 2; }));
    EXPECT_EQ(Rating("b.jpg") + Rating("d.jpg"), 0);
}

// Pictures that sort before the current one push it along the grid: the
// view moves with it, so it stays where the user sees it.
TEST_F(BrowserChoiceTest, PicturesArrivingBeforeTheCurrentOneLeaveItWhereItIsOnScreen)
{
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) names.push_back("p" + std::to_string(10 + i) + ".jpg");
    Open(names);
    QScrollArea* area = Container()->getThumbnailView();
    int arrivals = 0;
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        controller->ChangeViewMode(mode, false);
        ASSERT_TRUE(Settle([&] { return LaidOut() == Shown(); }));
        Click("p25.jpg");
        const auto onScreen = [&] {
            const XpSharedPtr<BcThumbnailItem> item = Item("p25.jpg");
            return item ? QPoint(int(item->GetCellOrigin().x), int(item->GetCellOrigin().y)) -
                              QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value())
                        : QPoint(-1, -1);
        };
        const QPoint seen = onScreen();
        const XpPointTemplate<long> cell = Item("p25.jpg")->GetCellOrigin();
        // A row's worth in the grid (the picture keeps its column), one in the strip.
        const int count = mode == 1 ? Grid()->Controller().PerLine() : 1;
        for (int i = 0; i < count; ++i) Picture("a" + std::to_string(arrivals++) + ".jpg");
        ASSERT_TRUE(Settle([&] {
            return Shown().size() == names.size() + size_t(arrivals) && LaidOut() == Shown() &&
                   Item("p25.jpg")->GetCellOrigin().x + Item("p25.jpg")->GetCellOrigin().y != cell.x + cell.y;
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(onScreen(), seen);
        EXPECT_EQ(Current(), "p25.jpg");
        tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-kept-on-screen-%1").arg(mode));
    }
}

// Where a picture's cell is on the screen (its place in the scroll area's
// viewport); (-1, -1) when it is not laid out. Found from its place in the
// layout: the grid places only the cells near the view, and a cell placed
// in an earlier layout may have moved since.
QPoint BrowserChoiceTest::OnScreen(const std::string& name)
{
    QScrollArea* area = Container()->getThumbnailView();
    const ThumbnailGridController& grid = Grid()->Controller();
    for (int32_t i = 0; i < browser->GetTotalItemCount(); ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = grid.LaidOutItem(i); NameOf(item) == name) {
            const XpPointTemplate<long> cell =
                ThumbnailGridRules::CellOrigin(grid.Metrics(), i, grid.PerLine(), grid.IsFullScreen());
            return QPoint(int(cell.x), int(cell.y)) -
                   QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
        }
    return QPoint(-1, -1);
}

std::vector<std::string> BrowserChoiceTest::InView(bool wholly)
{
    const GridMetrics& metrics = Grid()->Controller().Metrics();
    const QSize clip = Container()->getThumbnailView()->viewport()->size();
    std::vector<std::string> names;
    for (const std::string& name : LaidOut()) {
        const QRect cell(OnScreen(name), QSize(metrics.cellWidth, metrics.cellHeight));
        if (wholly ? QRect(QPoint(0, 0), clip).contains(cell) : cell.intersects(QRect(QPoint(0, 0), clip)))
            names.push_back(name);
    }
    return names;
}

std::string BrowserChoiceTest::FirstInView()
{
    const std::vector<std::string> names = InView();
    return names.empty() ? std::string() : names.front();
}

// Newest first, as in a tethered session: while the user's hand is on the
// grid, moving or resting however long, pictures arriving before the last
// one in view wait, so every click and key lands on the picture the user saw
// under the pointer, and the bar says how many wait; those that sort after
// it come in at once. Once the pointer leaves the grid they come in,
// and the picture keeps its row on the screen.
TEST_F(BrowserChoiceTest, ThePictureUnderTheHandStaysWhilePicturesArriveBeforeIt)
{
    std::vector<std::string> names;
    OpenNewestFirst(40, &names);
    if (HasFatalFailure()) return;
    // Scrolled down a little way.
    QScrollBar* bar = Container()->getThumbnailView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    ASSERT_TRUE(Settle([&] { return !FirstInView().empty(); }));
    const std::vector<std::string> seen = LaidOut();
    // The second picture in view, under the pointer.
    const std::string target = *(std::find(seen.begin(), seen.end(), FirstInView()) + 1);
    const QPoint point = Middle(target);
    const QPoint screen = OnScreen(target);
    QTest::mouseMove(Grid(), point);
    // Three pictures that sort first, one just before the last picture in
    // view (it would push that one along), one a picture beyond the view and
    // one that sorts last: the last two come in, after the view.
    const std::string last = InView().back();
    const auto beyond = std::find(seen.begin(), seen.end(), last) + 2;
    ASSERT_LT(beyond + 1, seen.end()) << "pictures beyond the view";
    const auto justBefore = [](const std::string& name) { return name.substr(0, name.size() - 4) + "x.jpg"; };
    for (const std::string& name :
         {std::string("p90.jpg"), std::string("p91.jpg"), std::string("p92.jpg"), justBefore(last),
          justBefore(*beyond), std::string("p00.jpg")})
        Picture(name);
    std::vector<std::string> cameIn = seen;
    cameIn.insert(cameIn.begin() + (beyond - seen.begin()), justBefore(*beyond));
    cameIn.push_back("p00.jpg");
    int jiggle = 0;
    ASSERT_TRUE(Settle([&] {
        // The hand moves over the picture a while.
        if (jiggle < 20) QTest::mouseMove(Grid(), point + QPoint(++jiggle % 2, 0));
        return LaidOut() == cameIn && browser->GetWaitingCount() == 4;
    })) << Joined(LaidOut());
    // Then it rests, far longer than a look takes.
    for (int i = 0; i < 20; ++i) clock.Advance(1000);
    QTest::qWait(50);
    EXPECT_EQ(LaidOut(), cameIn) << "nothing in view moved";
    EXPECT_EQ(OnScreen(target), screen);
    EXPECT_EQ(browser->GetTotalItemCount(), int32_t(seen.size()) + 6) << "the others wait";
    EXPECT_EQ(Container()->getFilterBar()->WaitingLink().text.toStdString(), "4 new pictures wait");
    QTest::mouseClick(Grid(), Qt::LeftButton, {}, point);
    EXPECT_EQ(Current(), target) << "the click lands on the picture seen under the pointer";
    Press(Digit(2));
    EXPECT_TRUE(Settle([&] { return Rating(target) == 2; }));
    // Another arrives while the hand rests after the click: it waits too.
    Picture("p93.jpg");
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 5; }));
    EXPECT_EQ(OnScreen(target), screen);
    EXPECT_EQ(Container()->getFilterBar()->WaitingLink().text.toStdString(), "5 new pictures wait");
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-hand-held"));

    // The hand leaves the grid for the folder tree: they come in, the
    // picture keeps its row on the screen.
    QTest::mouseMove(Container()->getFolderView(), QPoint(20, 20));
    ASSERT_TRUE(Settle([&] { return LaidOut().size() == seen.size() + 7 && LaidOut() == Shown(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(LaidOut().front(), "p93.jpg");
    EXPECT_EQ(OnScreen(target).y(), screen.y()) << "scrolled " << bar->value();
    EXPECT_EQ(browser->GetWaitingCount(), 0);
    EXPECT_TRUE(Container()->getFilterBar()->WaitingLink().text.isEmpty());
    EXPECT_EQ(Current(), target);
    for (const std::string& name : Shown()) EXPECT_EQ(Rating(name), name == target ? 2 : 0) << name;
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-hand-left"));
}

// The bar says how many pictures wait, and a click there lets them in while
// the hand stays on the grid (the next one waits again); a window no longer
// active lets them in as well, and the hand holds again once it is active.
TEST_F(BrowserChoiceTest, TheBarTellsWhatWaitsAndLetsItIn)
{
    std::vector<std::string> names;
    OpenNewestFirst(20, &names);
    if (HasFatalFailure()) return;
    FilterBarView* filterBar = Container()->getFilterBar();
    const std::vector<std::string> seen = InView();
    QTest::mouseMove(Grid(), Middle(seen.front()));
    for (const char* name : {"p90.jpg", "p91.jpg"}) Picture(name);
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 2; }));
    EXPECT_EQ(filterBar->WaitingLink().text.toStdString(), "2 new pictures wait");
    // On to the bar: still the grid's.
    QTest::mouseMove(filterBar, QPoint(5, 5));
    Picture("p92.jpg");
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 3; }));
    EXPECT_EQ(InView(), seen);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-bar-waiting"));
    QTest::mouseClick(filterBar, Qt::LeftButton, {}, filterBar->WaitingLink().frame.center());
    ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + 3 && LaidOut() == Shown(); }));
    EXPECT_EQ(LaidOut().front(), "p92.jpg");
    EXPECT_TRUE(filterBar->WaitingLink().text.isEmpty());
    Picture("p93.jpg");
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 1; }));
    EXPECT_EQ(filterBar->WaitingLink().text.toStdString(), "1 new picture waits");

    // Another window becomes the active one: what waits comes in.
    QWidget other;
    other.setGeometry(window->geometry().right() + 50, 0, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + 4 && LaidOut() == Shown(); }));
    Picture("p94.jpg");
    ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + 5 && LaidOut() == Shown(); }));
    // Active again under the resting hand: the next one waits.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const std::vector<std::string> before = LaidOut();
    Picture("p95.jpg");
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 1; }));
    EXPECT_EQ(LaidOut(), before);
}

// The hand rests where the grid shows again after a round trip to the
// preview (where it was over the picture, not the strip): the hold is on
// from that moment, without the pointer moving, and the held grid draws
// every picture in view with its thumbnail.
TEST_F(BrowserChoiceTest, TheHoldBeginsAsTheGridShowsUnderTheRestingHand)
{
    std::vector<std::string> names;
    OpenNewestFirst(20, &names);
    if (HasFatalFailure()) return;
    Click(InView()[1]);
    QTest::mouseMove(Grid(), Middle(InView().front()));
    Picture("p90.jpg");
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 1; }));
    controller->ChangeViewMode(2, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Grid()->Controller().IsHolding()) << "the hand is over the preview";
    ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + 1 && LaidOut() == Shown(); }))
        << "the hand over the preview holds nothing";
    controller->ChangeViewMode(1, false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Grid()->Controller().IsHolding()) << "the grid shows under the resting hand";
    ASSERT_TRUE(Settle([&] { return LaidOut() == Shown() && !InView().empty(); }));
    const std::vector<std::string> before = LaidOut();
    const std::vector<std::string> inView = InView();
    Picture("p91.jpg");
    ASSERT_TRUE(Settle([&] { return browser->GetWaitingCount() == 1; })) << "held from the first moment";
    QCoreApplication::processEvents();
    EXPECT_EQ(LaidOut(), before);
    EXPECT_EQ(InView(), inView);
    // Every picture in view is drawn with its thumbnail (not blank).
    ASSERT_TRUE(Settle([&] {
        for (const std::string& name : inView)
            if (!Item(name) || !Item(name)->GetThumbnailPixmap()) return false;
        return true;
    }));
    const QImage grid = Grid()->grab().toImage();
    for (const std::string& name : inView) {
        const XpRectTemplate<long> r = Item(name)->GetThumbnailRect();
        const QRect thumbnail = QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top))
                                    .adjusted(2, 2, -2, -2)
                                    .intersected(grid.rect());
        if (thumbnail.isEmpty()) continue;
        EXPECT_GE(tavrin::uitest::ColourCount(grid.copy(thumbnail), 4), 4) << name << " drawn blank";
    }
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-held-after-preview"));
    QTest::mouseMove(Container()->getFolderView(), QPoint(20, 20));
    ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + 2 && LaidOut() == Shown(); }));
}

// Scrolled away from the current picture, the user looks at others:
// pictures arriving before them, one at a time, leave the first of them in
// view in its row on the screen, and another program renaming the first one
// then in view elsewhere leaves the next one where it is.
TEST_F(BrowserChoiceTest, PicturesArrivingBeforeWhatIsInViewLeaveItWhereItIs)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(10 + i) + ".jpg");
    Open(names);
    Click("p10.jpg");
    QScrollBar* bar = Container()->getThumbnailView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2 + 37);
    ASSERT_TRUE(Settle([&] { return !FirstInView().empty() && OnScreen("p10.jpg").y() < 0; }));
    // More than a row's worth, so that the view follows across rows: the
    // picture first in view keeps its row throughout.
    const int arrivals = Grid()->Controller().PerLine() + 1;
    const std::string seen = FirstInView();
    const int row = OnScreen(seen).y();
    for (int i = 0; i < arrivals; ++i) {
        Picture("a" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + size_t(i) + 1 && LaidOut() == Shown(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(OnScreen(seen).y(), row) << seen << " after " << i + 1 << ", scrolled " << bar->value();
    }
    const std::vector<std::string> laidOut = LaidOut();
    const std::string first = FirstInView();
    const std::string second = *(std::find(laidOut.begin(), laidOut.end(), first) + 1);
    const QPoint at = OnScreen(second);
    fs::rename(File(first), File("zz.jpg"));
    ASSERT_TRUE(Settle([&] {
        return Shown().size() == names.size() + size_t(arrivals) && LaidOut() == Shown() &&
               LaidOut().back() == "zz.jpg";
    })) << Joined(LaidOut());
    QCoreApplication::processEvents();
    EXPECT_EQ(OnScreen(second).y(), at.y()) << "scrolled " << bar->value();
    EXPECT_EQ(Current(), "p10.jpg");
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-kept-in-view"));
}

// A burst arriving before what is in view, many screens of it in one
// layout: the view still keeps what the user sees where it was.
TEST_F(BrowserChoiceTest, ABurstOfArrivalsBeforeWhatIsInViewLeavesItWhereItIs)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(10 + i) + ".jpg");
    Open(names);
    QScrollBar* bar = Container()->getThumbnailView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2 + 37);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Settle([&] { return !FirstInView().empty(); }));
    const std::string seen = FirstInView();
    const QPoint at = OnScreen(seen);
    constexpr int kArrivals = 400;
    for (int i = 0; i < kArrivals; ++i) Picture("a" + std::to_string(1000 + i) + ".jpg");
    ASSERT_TRUE(Settle([&] { return Shown().size() == names.size() + kArrivals && LaidOut() == Shown(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(OnScreen(seen).y(), at.y()) << "scrolled " << bar->value();
    const std::vector<std::string> inView = InView();
    EXPECT_EQ(std::count_if(inView.begin(), inView.end(), [](const std::string& name) { return name[0] == 'a'; }), 0)
        << Joined(inView);
    tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-kept-in-view-burst"));
}

// The refresh key reads the folder again: the view comes back where the
// user left it, whether the current picture is in view or scrolled away.
TEST_F(BrowserChoiceTest, TheRefreshKeyLeavesTheViewWhereItWas)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(10 + i) + ".jpg");
    Open(names);
    QScrollBar* bar = Container()->getThumbnailView()->verticalScrollBar();
    for (const bool currentInView : {true, false}) {
        SCOPED_TRACE(currentInView);
        if (!currentInView) Click("p11.jpg");
        // Scrolled to the middle of the grid, not to a row's edge.
        bar->setValue(bar->maximum() / 2 + 37);
        QCoreApplication::processEvents();
        ASSERT_TRUE(Settle([&] { return !FirstInView().empty(); }));
        std::string chosen = "p11.jpg";
        if (currentInView) {
            const std::vector<std::string> laidOut = LaidOut();
            chosen = *(std::find(laidOut.begin(), laidOut.end(), FirstInView()) + 4);
            Click(chosen);
        }
        const std::string first = FirstInView();
        const QPoint at = OnScreen(first);
        const int value = bar->value();
        const XpSharedPtr<BcThumbnailItem> before = Item(first);
        Press(Qt::Key_R, Qt::ControlModifier);
        ASSERT_TRUE(Settle([&] {
            return Item(first) && Item(first) != before && Shown().size() == names.size() && LaidOut() == Shown();
        })) << "read again into new items";
        QCoreApplication::processEvents();
        EXPECT_EQ(FirstInView(), first);
        EXPECT_EQ(OnScreen(first), at);
        EXPECT_EQ(bar->value(), value);
        EXPECT_EQ(Current(), chosen);
        tavrin::uitest::SaveArtefact(window, QStringLiteral("browser-choice-refresh-view-%1").arg(currentInView));
    }
}

// --- sequences of everything at once, against a model of the user's choice

// What the folder holds and what the user chose, as the user sees it.
struct ChoiceModel {
    std::map<std::string, int> ratings;  // the folder's pictures
    bool descending = false;             // by name
    int filter = 0;                      // the rating filter's command value; 0: none
    int mode = 1;
    std::vector<std::string> shown;  // in the grid's order
    std::string current;
    std::set<std::string> selection;
    std::set<std::string> open;  // in the edit window
    // Pictures that arrived after the folder was read, and those of them
    // that wait, not shown, while the user's hand is on the grid.
    std::set<std::string> arrivals;
    std::set<std::string> waiting;

    bool Passes(const std::string& name) const
    {
        const int rating = ratings.at(name);
        if (filter >= 5 && filter <= 10) return rating == filter - 5;
        if (filter >= 11 && filter <= 14) return rating >= filter - 10;
        return true;
    }
    void Order(std::vector<std::string>* names) const
    {
        std::sort(names->begin(), names->end());
        if (descending) std::reverse(names->begin(), names->end());
    }
    int Index(const std::string& name) const
    {
        const auto at = std::find(shown.begin(), shown.end(), name);
        return at == shown.end() ? -1 : int(at - shown.begin());
    }
    // Pictures left the grid the user saw (`before`): they leave the
    // selection, and a current one hands over to the next that stayed, else
    // to the one before it.
    void Leave(const std::vector<std::string>& before, const std::set<std::string>& leaving)
    {
        for (const std::string& name : leaving) selection.erase(name);
        if (current.empty() || !leaving.count(current)) return;
        const auto at = std::find(before.begin(), before.end(), current);
        std::string next;
        for (auto it = at; it != before.end() && next.empty(); ++it)
            if (!leaving.count(*it)) next = *it;
        for (auto it = at; it != before.begin() && next.empty();)
            if (!leaving.count(*--it)) next = *it;
        current = next;
        if (!next.empty()) selection.insert(next);
    }
    bool Chosen(const std::string& name) const { return name == current || selection.count(name) > 0; }
    // The filter applied to every picture again (a picture read, renamed,
    // or the user's own choice of filter): those it hides now leave, but
    // for the pictures the user holds, which stay unless the user chose the
    // filter. With the user's hand on the grid (`lastInView`: the last
    // picture in view then), arrivals not shown that would come before it
    // wait (all of them when it is no longer there), and so do those that
    // waited already.
    void Refilter(bool usersFilter = false, const std::string& lastInView = {})
    {
        const std::set<std::string> waited = waiting;
        const std::vector<std::string> before = shown;
        const auto wasShown = [&](const std::string& name) {
            return std::find(before.begin(), before.end(), name) != before.end();
        };
        const auto stays = [&](const std::string& name) {
            return Passes(name) || (!usersFilter && Chosen(name) && wasShown(name));
        };
        std::vector<std::string> all;
        for (const auto& [name, rating] : ratings)
            if (stays(name)) all.push_back(name);
        Order(&all);
        const size_t end = size_t(std::find(all.begin(), all.end(), lastInView) - all.begin());
        shown.clear();
        waiting.clear();
        for (size_t i = 0; i < all.size(); ++i) {
            if (!lastInView.empty() && arrivals.count(all[i]) && !wasShown(all[i]) && (i < end || waited.count(all[i])))
                waiting.insert(all[i]);
            else
                shown.push_back(all[i]);
        }
        std::set<std::string> hidden;
        for (const std::string& name : before)
            if (!ratings.count(name) || !stays(name)) hidden.insert(name);
        Leave(before, hidden);
    }
    // A shown picture rated out of the filter that the user no longer holds:
    // it leaves at the window's next pass over what it shows, whenever that
    // comes (a picture read again, a thumbnail loaded).
    std::string LetGo() const
    {
        for (const std::string& name : shown)
            if (!Passes(name) && !Chosen(name)) return name;
        return {};
    }
    // Shown pictures the filter does not let through (rated out of it).
    bool AnyHeldAgainstTheFilter() const
    {
        for (const std::string& name : shown)
            if (!Passes(name)) return true;
        return false;
    }
    void Rename(const std::string& from, const std::string& to, const std::string& lastInView)
    {
        ratings[to] = ratings[from];
        ratings.erase(from);
        std::replace(shown.begin(), shown.end(), from, to);
        if (selection.erase(from)) selection.insert(to);
        if (current == from) current = to;
        // Still the picture that arrived (or came with the folder); one
        // that waited is judged anew under its new name.
        if (arrivals.erase(from)) arrivals.insert(to);
        waiting.erase(from);
        // The edit window has the file open under its old name.
        open.erase(from);
        Refilter(false, lastInView == from ? to : lastInView);
    }
    // The user deletes the selection: what the edit window has open stays,
    // and the first of those shown becomes current when the current one
    // went; nothing else is chosen on the way.
    void Delete()
    {
        std::set<std::string> gone;
        for (const std::string& name : selection)
            if (!open.count(name)) gone.insert(name);
        if (gone.empty()) return;
        const std::vector<std::string> before = shown;
        for (const std::string& name : gone) {
            ratings.erase(name);
            shown.erase(std::remove(shown.begin(), shown.end(), name), shown.end());
        }
        std::string heir;
        for (const std::string& name : shown)
            if (heir.empty() && selection.count(name)) heir = name;
        if (gone.count(current) && !heir.empty()) {
            for (const std::string& name : gone) selection.erase(name);
            current = heir;
        } else {
            Leave(before, gone);
        }
    }
    void Click(const std::string& name)
    {
        if (name == current) return;
        current = name;
        selection = {name};
    }
};

// Holds back the delivery of the next rating key it is armed for (it is
// called before the browser) until released, or for a few seconds at most:
// the window meets a change of the folder between a key and its delivery.
class KeyDelivery : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (notification->GetType() != bfNotificationTypeThumbnail ||
            notification->GetCode() != bfNotificationRatingTyped)
            return;
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_armed) return;
        m_armed = false;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_released; });
        m_holding = false;
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = true;
        m_released = false;
    }
    bool Holding()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_holding;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = false;
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    bool m_released = false;
};

class ChoiceSequence {
public:
    ChoiceSequence(BrowserChoiceTest* test, uint32_t seed) : m_test(*test), m_random(seed), m_seed(seed) {}

    // Runs `steps` random steps; false at the first that leaves the window
    // other than the model (the test has failed then).
    bool Run(int steps);

private:
    int Below(int n) { return n <= 0 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(m_random)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class C>
    std::string Any(const C& names)
    {
        auto it = names.begin();
        std::advance(it, Below(int(names.size())));
        return *it;
    }
    // Never a name a sequence before used: what the program keeps of a
    // picture by its name (its rating) outlives the sequence.
    std::string FreshName()
    {
        for (;;) {
            const std::string name = "s" + std::to_string(m_seed) + "p" + std::to_string(100 + Below(900)) + ".jpg";
            if (m_used.insert(name).second) return name;
        }
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : m_model.ratings) names.push_back(entry.first);
        return names;
    }
    void Log(const std::string& step) { m_log.push_back(step); }
    // The edit window no longer has the picture open.
    void Close(const std::string& name)
    {
        if (!m_model.open.erase(name)) return;
        BfDocumentManager* documents = BfDocumentManager::Get();
        documents->RemoveSummary(documents->FindSummary(m_test.File(name).c_str()));
    }
    // A click the user makes at once, before the window caught up with the
    // folder's change, on a picture on the screen the change does not touch.
    // With the hand on the grid the click is on a picture wholly in view (no
    // scroll moves the view first), and during a stream of arrivals
    // (`stream`) the hand moves to it, the window running meanwhile: the
    // picture the user saw there is the one the click reaches.
    void MaybeClickAtOnce(const std::set<std::string>& touched = {}, bool stream = false)
    {
        // Whether a picture rated out of the filter is still held by the user
        // when the change reaches the window, no one can tell.
        if (m_model.AnyHeldAgainstTheFilter()) return;
        std::vector<std::string> candidates;
        for (const std::string& name : m_hand ? m_test.InView(true) : m_test.LaidOut())
            if (!touched.count(name) && m_model.Index(name) >= 0) candidates.push_back(name);
        if (candidates.empty() || !Chance(30)) return;
        const std::string name = Any(candidates);
        const bool move = m_hand && stream;
        Log("  at once, click " + name + (move ? " (the hand moving there)" : ""));
        if (move) ++m_met["a click at once under the hand"];
        m_test.Click(name, {}, move);
        // The click meets the window as it was before the change: a click
        // on the picture current then changes nothing.
        if (name != m_currentBefore) {
            m_model.current = name;
            m_model.selection = {name};
        }
        m_keyTargets = m_model.selection;
    }
    // During a stream under the hand: the picture arrives, and waits when it
    // comes before `lastInView` (the last picture in view the grid holds
    // arrivals against).
    void ArriveDuringStream(const std::string& name, const std::string& lastInView)
    {
        Log("  arrive " + name);
        m_test.Picture(name);
        m_model.arrivals.insert(name);
        m_model.ratings[name] = 0;
        m_model.Refilter(false, lastInView);
    }
    // A click on `from` and a Shift-click on `to`, the hand moving to each
    // (the window runs meanwhile): the range between them is the selection.
    void ClickRange(const std::string& from, const std::string& to, const std::string& when)
    {
        Log(when + ", click " + from + ", Shift-click " + to + " (the hand moving)");
        m_test.Click(from, {}, true);
        m_model.Click(from);
        m_test.Click(to, Qt::ShiftModifier, true);
        const int a = m_model.Index(from), b = m_model.Index(to);
        m_model.selection.clear();
        for (int k = std::min(a, b); k <= std::max(a, b); ++k) m_model.selection.insert(m_model.shown[size_t(k)]);
    }
    // The last picture in view while the user's hand holds the grid, which
    // arrivals are held against; empty when it does not hold. With nothing
    // in view (the last picture there taken away) while pictures wait, it
    // holds them all: a name no picture has.
    std::string HeldAgainst()
    {
        if (!m_hand) return {};
        const std::vector<std::string> inView = m_test.InView();
        if (inView.empty()) return m_model.waiting.empty() ? std::string() : std::string("/");
        return inView.back();
    }
    // A fresh name that sorts before `first` in the grid's order; empty when
    // a few tries find none.
    std::string FreshNameBefore(const std::string& first)
    {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "s" + std::to_string(m_seed) + "p" + std::to_string(100 + Below(900)) + ".jpg";
            if ((m_model.descending ? name > first : name < first) && m_used.insert(name).second) return name;
        }
        return {};
    }
    // Where the pictures in view are on the screen.
    std::map<std::string, QPoint> Seen()
    {
        std::map<std::string, QPoint> seen;
        for (const std::string& name : m_test.InView()) seen[name] = m_test.OnScreen(name);
        return seen;
    }
    // False, with the steps so far and what moved, when a picture in view is
    // not where `before` saw it. (One that arrives after them all may take
    // a place in view that was empty.)
    bool NothingMoved(const std::map<std::string, QPoint>& before, const char* when)
    {
        const std::map<std::string, QPoint> now = Seen();
        std::ostringstream moved;
        for (const auto& [name, at] : before)
            if (!now.count(name) || now.at(name) != at)
                moved << name << " (" << at.x() << "," << at.y() << ") -> "
                      << (now.count(name) ? std::to_string(now.at(name).x()) + "," + std::to_string(now.at(name).y())
                                          : std::string("gone"))
                      << "; ";
        if (moved.str().empty()) return true;
        std::string log;
        for (const std::string& line : m_log) log += line + "\n";
        ADD_FAILURE() << "seed " << m_seed << ": after\n" << log << "pictures in view moved under the hand " << when
                      << ": " << moved.str();
        return false;
    }
    // The Delete question as the window asks it: a window of its own over
    // the main one, which is no longer the active one while it is up (nor
    // is the grid under the pointer). It stays up until the window under it
    // has done what it does meanwhile: the grid holds what waits, or lets it
    // in.
    void AskAsTheWindowDoes();
    // Waits until the window is the model (and `also` holds); false after
    // the guard time, with what differed reported.
    bool Settled(const std::function<bool()>& also = {});
    std::string Differences();
    // What differs between the pictures the browser holds and the folder.
    std::string FolderDifferences();

    BrowserChoiceTest& m_test;
    std::mt19937 m_random;
    uint32_t m_seed;
    ChoiceModel m_model;
    std::set<std::string> m_used;
    std::vector<std::string> m_log;
    // What a key pressed now rates: the selection the user sees, which
    // a folder's change not yet shown has not touched.
    std::set<std::string> m_keyTargets;
    std::string m_currentBefore;  // the current picture when the step began
    KeyDelivery m_keyDelivery;
    bool m_hand = false;  // the pointer over the grid or its bar
    bool m_answerNo = false;  // the user answers the next Delete question No
    // How often the sequence met the orders it is there for (TAVRIN_CHOICE_SEEDS runs print them).
    std::map<std::string, int> m_met;

public:
    const std::map<std::string, int>& Met() const { return m_met; }
};

std::string ChoiceSequence::Differences()
{
    std::ostringstream out;
    const std::vector<std::string> shown = m_test.Shown();
    if (shown != m_model.shown) out << "shown [" << Joined(shown) << "], model [" << Joined(m_model.shown) << "]; ";
    if (m_test.LaidOut() != shown) out << "laid out [" << Joined(m_test.LaidOut()) << "]; ";
    // A picture gone from a layout not made again yet is not laid out either.
    if (m_test.Grid()->Controller().LaidOutCount() != int32_t(shown.size())) out << "a layout pending; ";
    if (m_test.Current() != m_model.current)
        out << "current '" << m_test.Current() << "', model '" << m_model.current << "'; ";
    if (m_test.Selected() != m_model.selection)
        out << "selected [" << Joined(m_test.Selected()) << "], model [" << Joined(m_model.selection) << "]; ";
    for (const std::string& name : shown) {
        const XpSharedPtr<BcThumbnailItem> item = m_test.Item(name);
        if (!item || !m_model.ratings.count(name)) continue;
        if (item->IsCurrent() != (name == m_model.current))
            out << name << " marked current " << item->IsCurrent() << "; ";
        // The current picture's mark is its own; the selection's are drawn.
        if (item->IsSelected() != (m_model.selection.count(name) > 0))
            out << name << " marked selected " << item->IsSelected() << "; ";
        if (item->GetRating() != m_model.ratings.at(name))
            out << name << " rated " << item->GetRating() << ", model " << m_model.ratings.at(name) << "; ";
    }
    if (m_model.mode == 2) {
        const std::string previewed = BcGetLbViewController()->GetCurrentFilePath().GetBuffer();
        const std::string wanted = m_model.current.empty() ? "" : m_test.File(m_model.current);
        if (previewed != wanted) out << "preview '" << previewed << "'; ";
    }
    if (m_test.browser->GetWaitingCount() != int32_t(m_model.waiting.size()))
        out << m_test.browser->GetWaitingCount() << " waiting, model [" << Joined(m_model.waiting) << "]; ";
    if (CBcThumbnailBrowser::sortRequested.load() || CBcThumbnailBrowser::filterChanged.load() ||
        CBcThumbnailBrowser::refilterRequested.load())
        out << "a sort pass pending; ";
    out << FolderDifferences();
    return out.str();
}

std::string ChoiceSequence::FolderDifferences()
{
    std::ostringstream out;
    // Every picture of the folder held, hidden ones too, and read as it is
    // on the disk now: no change of the folder is on its way.
    CBcThumbnailBrowser::FollowToken token;
    std::vector<BcKnownFile> held;
    if (!m_test.browser->GetKnownFiles(m_test.Path("pictures").c_str(), &token, &held)) {
        out << "the folder is being read; ";
    } else {
        std::set<std::string> names;
        for (const BcKnownFile& file : held) {
            names.insert(XpGetFileName(file.path).GetBuffer());
            if (!(file.read.stamp == BcStampOfFile(file.path)))
                out << XpGetFileName(file.path).GetBuffer() << " not read as it is; ";
        }
        std::set<std::string> wanted;
        for (const auto& entry : m_model.ratings) wanted.insert(entry.first);
        if (names != wanted) out << "held [" << Joined(names) << "]; ";
    }
    return out.str();
}

void ChoiceSequence::AskAsTheWindowDoes()
{
    QWidget question;
    question.setWindowTitle(QStringLiteral("Delete?"));
    question.resize(320, 120);
    const std::set<std::string> waited = m_model.waiting;
    const auto done = [&] {
        if (QApplication::activeWindow() == m_test.window) return false;
        if (m_test.Grid()->Controller().IsHolding()) return true;
        const std::vector<std::string> laidOut = m_test.LaidOut();
        for (const std::string& name : waited)
            if (std::find(laidOut.begin(), laidOut.end(), name) == laidOut.end()) return false;
        return true;
    };
    QTimer look;
    int looks = 0;
    QObject::connect(&look, &QTimer::timeout, [&] {
        m_test.clock.Advance(50);
        // (Bounded: a window that did neither would fail the model after.)
        if (done() || ++looks > 3000) KitStopModal();
    });
    look.start(10);
    KitRunModal(&question);
}

bool ChoiceSequence::Settled(const std::function<bool()>& also)
{
    if (m_test.Settle([&] { return Differences().empty() && (!also || also()); }, 30000)) {
        return true;
    }
    std::string log;
    for (const std::string& line : m_log) log += line + "\n";
    ADD_FAILURE() << "seed " << m_seed << ": after\n"
                  << log << Differences() << (also && !also() ? " (still waiting)" : "");
    return false;
}

bool ChoiceSequence::Run(int steps)
{
    std::vector<std::string> first;
    for (int i = 0; i < 5; ++i) {
        first.push_back(FreshName());
        m_model.ratings[first.back()] = 0;
    }
    m_test.Open(first);
    if (::testing::Test::HasFatalFailure()) return false;
    BfGetNotificationManager()->AddObserver(&m_keyDelivery, bfNotificationTypeThumbnail);
    m_model.Refilter();
    if (!Settled()) return false;
    // The user answers Yes when asked whether to delete (the question, for
    // one picture or several, begins with the words both forms share).
    const QString one = QString::fromUtf8(BfGetString("Warnings/Contents/Remove").GetBuffer());
    const QString several = QString::fromUtf8(BfGetString("Warnings/Contents/RemoveSeveral").GetBuffer());
    qsizetype shared = 0;
    while (shared < one.size() && shared < several.size() && one[shared] == several[shared]) ++shared;
    const QString askDelete = one.left(shared);
    KitFakeAlerts& alerts = m_test.fakes.alerts;
    alerts.whileShown = [this, &alerts, askDelete](const KitAlert& alert) {
        if (askDelete.isEmpty() || !alert.message.startsWith(askDelete)) return;
        AskAsTheWindowDoes();
        alerts.script.push_front(std::exchange(m_answerNo, false) ? 1 : 0);
    };

    for (int step = 0; step < steps; ++step) {
        const int what = Below(118);
        m_keyTargets = m_model.selection;
        m_currentBefore = m_model.current;
        // Where the user's hand is, and what the grid holds arrivals against.
        m_hand = m_test.HandOnGrid();
        const std::string heldAgainst = HeldAgainst();
        // What the user sees, which arrivals alone must leave where it is.
        std::map<std::string, QPoint> seen;
        bool arrivalsOnly = false;
        // The filter the window has until the refresh key's reading is done.
        const int filterBefore = m_model.filter;
        bool folderChanged = true;
        bool renamed = false, readAgain = false;
        std::function<bool()> also;
        const std::vector<std::string> names = Names();
        if (what < 16 && names.size() < 12) {
            // A picture arrives: written whole, under a hidden name then
            // renamed, or in two steps with a look between.
            const std::string name = FreshName();
            const int how = Below(3);
            Log("arrive " + name + (how == 0 ? "" : how == 1 ? " (renamed in)" : " (in two steps)"));
            if (how == 1) {
                m_test.Picture("." + name);
                fs::rename(m_test.File("." + name), m_test.File(name));
            } else {
                m_test.Picture(name);
            }
            m_model.arrivals.insert(name);
            if (m_hand) {
                seen = Seen();
                arrivalsOnly = true;
            }
            if (how == 2) {
                const std::string whole = m_test.File(name);
                const auto size = fs::file_size(whole);
                fs::resize_file(whole, size / 2);
                m_model.ratings[name] = 0;
                m_model.Refilter(false, heldAgainst);
                if (!Settled()) return false;
                m_test.Picture(name);
            }
            m_model.ratings[name] = 0;
            m_model.Refilter(false, heldAgainst);
            if (!m_model.waiting.empty()) ++m_met["arrivals held by the hand"];
            MaybeClickAtOnce({name}, true);
        } else if (what < 24 && names.size() > 2) {
            const std::string name = Any(names);
            Log("another program deletes " + name);
            if (name == m_model.current) ++m_met["the current picture taken away"];
            fs::remove(m_test.File(name));
            Close(name);
            const std::vector<std::string> before = m_model.shown;
            m_model.ratings.erase(name);
            m_model.waiting.erase(name);
            m_model.shown.erase(std::remove(m_model.shown.begin(), m_model.shown.end(), name), m_model.shown.end());
            m_model.Leave(before, {name});
            MaybeClickAtOnce({name});
        } else if (what < 32 && !names.empty()) {
            const std::string from = Any(names), to = FreshName();
            Log("another program renames " + from + " to " + to);
            fs::rename(m_test.File(from), m_test.File(to));
            Close(from);
            renamed = true;
            m_model.Rename(from, to, heldAgainst);
            // A rating given to it meanwhile goes with it.
            if (m_keyTargets.erase(from)) m_keyTargets.insert(to);
            MaybeClickAtOnce({from, to});
        } else if (what < 38 && !names.empty()) {
            const std::string name = Any(names);
            const bool hidden = Chance(50);
            Log("another program rewrites " + name + (hidden ? " (renamed over it)" : ""));
            if (hidden) {
                m_test.Picture(".new-" + name);
                fs::rename(m_test.File(".new-" + name), m_test.File(name));
            } else {
                m_test.Picture(name);
            }
            m_model.Refilter(false, heldAgainst);
            MaybeClickAtOnce();
        } else if (what < 42 && !names.empty()) {
            // (Read again, an empty folder shows nothing new: when the
            // reading is done no one could tell.)
            Log("Ctrl+R");
            readAgain = true;
            // Read again into new items (the folder controller takes one
            // folder request a second): none of these stays. Whether they
            // went is told by one look at the shown list that finds the
            // model's pictures there: the reading empties it a moment, and
            // an empty list holds none of the old items either.
            std::set<const BcThumbnailItem*> old;
            for (const XpWeakPtr<BcThumbnailItem>& weak : m_test.browser->GetShownItems())
                old.insert(weak.lock().get());
            also = [this, old] {
                std::vector<std::string> names;
                for (const XpWeakPtr<BcThumbnailItem>& weak : m_test.browser->GetShownItems()) {
                    const XpSharedPtr<BcThumbnailItem> item = weak.lock();
                    if (old.count(item.get())) return false;
                    if (BcThumbnailItem::IsValid(item)) names.push_back(NameOf(item));
                }
                return names == m_model.shown;
            };
            m_test.Press(Qt::Key_R, Qt::ControlModifier);
            m_model.filter = 0;
            // Read again, every picture came with the folder.
            m_model.arrivals.clear();
            m_model.Refilter();
            MaybeClickAtOnce();
        } else if (what < 48) {
            folderChanged = false;
            static const int kFilters[][2] = {{0, 0}, {904310, 5}, {904311, 11}, {904312, 12}};
            const auto& chosen = kFilters[Below(4)];
            Log("filter " + std::to_string(chosen[1]));
            if (chosen[0] == 0)
                m_test.Perform("receiveClearFilter", 0);
            else
                m_test.Perform("receiveChangeFilterRate", chosen[0]);
            // Show All with no filter on asks for nothing (what waits keeps
            // waiting); any other choice filters every picture anew.
            const bool asks = chosen[1] != 0 || m_model.filter != 0;
            m_model.filter = chosen[1];
            if (asks) m_model.Refilter(true);
        } else if (what < 52) {
            folderChanged = false;
            Log(m_model.descending ? "sort ascending" : "sort descending");
            m_test.Perform("receiveChangeSortOrder", m_model.descending ? 90445 : 90446);
            m_model.descending = !m_model.descending;
            m_model.Order(&m_model.shown);
        } else if (what < 56) {
            folderChanged = false;
            m_model.mode = 3 - m_model.mode;
            Log("view mode " + std::to_string(m_model.mode));
            m_test.controller->ChangeViewMode(m_model.mode, false);
            // The grid shows elsewhere now: the resting hand holds it only
            // where it is over it, from that moment on.
            const bool hand = m_test.HandOnGrid();
            if (m_hand && !m_model.waiting.empty()) ++m_met[hand ? "a mode change under the hand" : "a mode change lets in"];
            if (m_hand && !hand && !m_model.waiting.empty()) m_model.Refilter();
            m_hand = hand;
        } else if (what < 90 && !m_model.shown.empty()) {
            folderChanged = false;
            const std::string name = Any(m_model.shown);
            const int gesture = Below(100);
            if (gesture < 45) {
                Log("click " + name);
                m_test.Click(name, {}, m_hand);
                m_model.Click(name);
            } else if (gesture < 65 && name != m_model.current) {
                Log("Ctrl-click " + name);
                m_test.Click(name, Qt::ControlModifier, m_hand);
                if (!m_model.selection.erase(name)) m_model.selection.insert(name);
            } else if (gesture < 75) {
                Log("Shift-click " + name);
                if (m_hand && !m_model.waiting.empty()) ++m_met["a Shift-click while arrivals wait"];
                m_test.Click(name, Qt::ShiftModifier, m_hand);
                const int from = std::max(0, m_model.Index(m_model.current)), to = m_model.Index(name);
                m_model.selection.clear();
                if (!m_model.current.empty()) m_model.selection.insert(m_model.current);
                for (int k = std::min(from, to); k <= std::max(from, to); ++k)
                    m_model.selection.insert(m_model.shown[size_t(k)]);
            } else if (gesture < 92) {
                const bool right = Chance(50);
                Log(right ? "arrow right" : "arrow left");
                m_test.Press(right ? Qt::Key_Right : Qt::Key_Left);
                const int at = m_model.Index(m_model.current), count = int(m_model.shown.size());
                int target = -1;
                if (at < 0)
                    target = 0;
                else if (right ? at + 1 < count : at > 0)
                    target = at + (right ? 1 : -1);
                // In the strip a move first deselects all but the current one.
                if (m_model.mode == 2 || target >= 0) {
                    m_model.selection.clear();
                    if (!m_model.current.empty()) m_model.selection.insert(m_model.current);
                }
                if (target >= 0) m_model.Click(m_model.shown[size_t(target)]);
            } else {
                Log("Ctrl+A");
                m_test.Press(Qt::Key_A, Qt::ControlModifier);
                m_model.selection.insert(m_model.shown.begin(), m_model.shown.end());
            }
        } else if (what >= 100 && what < 105) {
            folderChanged = false;
            // The user deletes the selection, now and then Ctrl-clicking a
            // picture the edit window has open into it first; what the edit
            // window has open stays.
            std::vector<std::string> openShown;
            for (const std::string& name : m_model.shown)
                if (m_model.open.count(name) && !m_model.selection.count(name)) openShown.push_back(name);
            if (!m_model.current.empty() && !openShown.empty() && Chance(50)) {
                const std::string name = Any(openShown);
                Log("Ctrl-click " + name);
                m_test.Click(name, Qt::ControlModifier);
                m_model.selection.insert(name);
            }
            std::string open;
            for (const std::string& name : m_model.selection)
                if (m_model.open.count(name)) open += " " + name;
            Log("Delete" + (open.empty() ? "" : ", open:" + open));
            if (m_hand && !m_model.waiting.empty()) ++m_met["a Delete while arrivals wait"];
            if (!open.empty()) ++m_met["a Delete that leaves pictures behind"];
            m_test.Press(Qt::Key_Delete);
            m_model.Delete();
        } else if (what >= 105 && what < 109 && !names.empty()) {
            folderChanged = false;
            // Mostly one selected beside the current one, so that the user's
            // delete meets it.
            std::set<std::string> others = m_model.selection;
            others.erase(m_model.current);
            const std::string name = !others.empty() && Chance(70) ? Any(others) : Any(names);
            if (m_model.open.count(name)) {
                Log("the edit window closes " + name);
                Close(name);
            } else {
                Log("the edit window opens " + name);
                int32_t status = 0;
                EXPECT_TRUE(BfDocumentManager::Get()->OpenDocument(m_test.File(name).c_str(), &status, false));
                m_model.open.insert(name);
            }
        } else if (what >= 109 && !m_test.InView().empty()) {
            folderChanged = false;
            const int hand = m_hand ? Below(4) : 0;
            const std::vector<std::string> whole = m_test.InView(true);
            if (hand == 0) {
                // The hand comes to rest over a picture, or moves to another:
                // while it is on the grid, arrivals that would come before
                // the last picture in view wait.
                const std::string name = Any(whole.empty() ? m_test.InView() : whole);
                Log("the hand rests over " + name);
                QTest::mouseMove(m_test.Grid(), m_test.Middle(name));
            } else if (hand == 1 || (hand == 2 && m_model.waiting.empty())) {
                Log("the hand leaves the grid");
                QTest::mouseMove(m_test.Container()->getFolderView(), QPoint(20, 20));
                if (!m_model.waiting.empty()) {
                    ++m_met["the hand leaves, arrivals come in"];
                    m_model.Refilter();
                }
            } else if (hand == 2) {
                Log("a click on the bar lets " + std::to_string(m_model.waiting.size()) + " in");
                ++m_met["the bar lets arrivals in"];
                FilterBarView* bar = m_test.Container()->getFilterBar();
                const QPoint link = bar->WaitingLink().frame.center();
                QTest::mouseMove(bar, link);
                QTest::mouseClick(bar, Qt::LeftButton, {}, link);
                m_model.Refilter();
            } else if (names.size() < 12 && whole.size() >= 2 && !m_model.AnyHeldAgainstTheFilter()) {
                // During a stream, as the pictures arrive, the hand clicks a
                // picture in view and Shift-clicks another, and the range is
                // deleted: what the user saw is what goes, and nothing in view
                // moved under the hand meanwhile.
                ++m_met["a range deleted during a stream"];
                const std::map<std::string, QPoint> before = Seen();
                Log("a stream under the hand:");
                ArriveDuringStream(FreshName(), heldAgainst);
                ClickRange(Any(whole), Any(whole), "  at once");
                if (!Settled() || !NothingMoved(before, "during the clicks")) return false;
                // One more that comes before everything in view, on its way as
                // the user deletes: it waits, as long as the grid still shows a
                // picture after the deletion (with none in view none is held).
                const bool leftShown = std::any_of(m_model.shown.begin(), m_model.shown.end(), [&](const std::string& n) {
                    return !m_model.selection.count(n) || m_model.open.count(n);
                });
                if (const std::string more = leftShown ? FreshNameBefore(m_test.InView().front()) : std::string();
                    !more.empty())
                    ArriveDuringStream(more, heldAgainst);
                const bool no = Chance(25);
                Log(no ? "  Delete, answered No" : "  Delete");
                if (!m_model.waiting.empty()) ++m_met["a Delete question while arrivals wait"];
                m_answerNo = no;
                m_test.Press(Qt::Key_Delete);
                if (!no) m_model.Delete();
                if (!Settled()) return false;
                // Right after, the hand still on the grid, as the pictures
                // arrive: the user clicks a picture in view and Shift-clicks
                // another. What waited still waits, what arrives before the
                // view waits too, and nothing in view moves under the hand.
                const std::vector<std::string> wholeAfter = m_test.InView(true);
                if (m_test.HandOnGrid() && !wholeAfter.empty()) {
                    ++m_met["a gesture after a Delete during a stream"];
                    const std::map<std::string, QPoint> after = Seen();
                    if (const std::string next = FreshNameBefore(m_test.InView().front()); !next.empty())
                        ArriveDuringStream(next, HeldAgainst());
                    ClickRange(Any(wholeAfter), Any(wholeAfter), "  then");
                    if (!Settled() || !NothingMoved(after, "after the Delete question")) return false;
                }
            } else {
                Log("the hand rests");
            }
        } else {
            folderChanged = false;
            // Under a filter a picture may be rated out of it: it stays
            // while the user holds it.
            const int rating = Below(6);
            Log("key " + std::to_string(rating));
            m_test.Press(BrowserChoiceTest::Digit(rating));
            for (const std::string& name : m_model.selection) m_model.ratings[name] = rating;
        }
        // Now and then a rating key right after, as a user rating each
        // picture: it rates what the user sees selected, also when a
        // change of the folder is on its way to the window.
        if (!folderChanged) m_keyTargets = m_model.selection;
        if (!m_keyTargets.empty() && m_model.filter == 0 && filterBefore == 0 && Chance(renamed ? 50 : 20)) {
            const int rating = Below(6);
            // After a rename, and half the time after another change of the
            // folder, the change reaches the window between the key and its
            // delivery. (Not a reading again: the browser hears that the
            // folder was read on the way the key is held.)
            const bool coin = folderChanged && !renamed && Chance(50);
            const bool between = folderChanged && !readAgain && (renamed || coin);
            Log("  then key " + std::to_string(rating) + (between ? ", delivered after the change" : ""));
            if (between) m_keyDelivery.Arm();
            if (between && renamed) ++m_met["a key delivered after a rename"];
            m_test.Press(BrowserChoiceTest::Digit(rating));
            for (const std::string& name : m_keyTargets)
                if (m_model.ratings.count(name)) m_model.ratings[name] = rating;
            if (between) {
                const bool met = m_test.Settle(
                    [&] { return m_keyDelivery.Holding() && FolderDifferences().empty() && (!also || also()); },
                    10000);
                const bool held = m_keyDelivery.Holding();
                m_keyDelivery.Release();
                if (!met) {
                    std::string log;
                    for (const std::string& line : m_log) log += line + "\n";
                    ADD_FAILURE() << "seed " << m_seed << ": after\n"
                                  << log << (held ? "the key held, " : "the key not held, ") << FolderDifferences();
                }
            }
        }
        // When such a picture leaves is the window's own: a change of the
        // folder makes it leave now.
        if (const std::string name = m_model.LetGo(); !name.empty()) {
            ++m_met["a picture rated out of the filter let go"];
            Log("another program rewrites " + name + " (let go by the user)");
            arrivalsOnly = false;
            m_test.Picture(name);
            // What waits keeps waiting; what arrived in this step is judged
            // against the view the step began with (no arrival moves it).
            m_model.Refilter(false, m_test.HandOnGrid() ? heldAgainst : std::string());
        }
        if (!Settled(also)) return false;
        if (arrivalsOnly && !NothingMoved(seen, "as others arrived")) return false;
    }
    return true;
}

// The seeds run here, 40 steps each, meet between them, several times over,
// the orders the rules of the user's choice decide: the current picture
// leaving, a deletion that left pictures behind, a picture rated out of the
// filter while others arrive, a key whose picture is renamed before it is
// delivered. A rule changed (the picture before taking the current place,
// the next one taken over the one left behind, the rated one hidden at once,
// the key lost with the old name) fails three of them. Others:
// TAVRIN_CHOICE_SEEDS=first:count with TAVRIN_CHOICE_STEPS=n steps each.
TEST_F(BrowserChoiceTest, RandomSequencesLeaveTheUsersChoiceToTheUser)
{
    std::vector<std::pair<uint32_t, int>> runs = {{1, 40},   {14, 40},  {35, 40}, {40, 40},
                                                  {117, 40}, {118, 40}, {196, 40}};
    if (const char* wanted = std::getenv("TAVRIN_CHOICE_SEEDS")) {
        unsigned first = 0, count = 0;
        const char* steps = std::getenv("TAVRIN_CHOICE_STEPS");
        const int length = steps ? std::max(1, std::atoi(steps)) : 40;
        if (std::sscanf(wanted, "%u:%u", &first, &count) == 2) {
            runs.clear();
            for (unsigned i = 0; i < count; ++i) runs.emplace_back(first + i, length);
        }
    }
    for (const auto& [seed, steps] : runs) {
        // Each sequence begins with the hand away from the window.
        QCursor::setPos(QPoint(4000, 4000));
        ChoiceSequence sequence(this, seed);
        const bool held = sequence.Run(steps);
        if (std::getenv("TAVRIN_CHOICE_SEEDS")) {
            std::string met;
            for (const auto& [order, times] : sequence.Met()) met += "; " + order + " " + std::to_string(times);
            std::printf("seed %u%s\n", seed, met.c_str());
        }
        Close();
        if (!held) break;
    }
}

}  // namespace
