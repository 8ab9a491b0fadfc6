// The user's current picture and selection in the browser window. They are
// held as the pictures themselves: only the user's clicks and keys change
// them, or the departure of those pictures (deleted or renamed away by
// another program, hidden by the filter), when the next picture in the shown
// order takes the current one's place and the rest of the selection stays.
// Whatever arrives, is renamed or rewritten meanwhile, whatever the sort, the
// refresh key, the view mode or the end of a reading does, a rating key
// rates what the user chose and nothing else.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "browser/core/BcFileStamp.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "platform/files/XpPath.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/BrowserFolderWatcher.h"
#include "ui/browser/ThumbnailView.h"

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

std::string Joined(const std::set<std::string>& names) { return Joined(std::vector<std::string>(names.begin(), names.end())); }

class BrowserChoiceTest : public tavrin::uitest::ApplicationFixture {
protected:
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
        ASSERT_TRUE(Perform("receiveChangeSortOrder", 90447));
        // Chosen in the folder tree, so that the refresh key reads it again.
        browser = Grid()->browserController();
        Container()->ExpandFolder(Path("pictures").c_str());
        ASSERT_TRUE(Settle([&] { return browser->GetItemCount() == int32_t(names.size()); }));
        ASSERT_TRUE(Settle([&] { return LaidOut() == Shown() && !Shown().empty(); }));
    }

    // A picture whose tags a rotation can turn: upright, no rating.
    void ExifPicture(const std::string& name)
    {
        imageio_fixture::ExifRecipe exif;
        exif.rating = -1;
        std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(exif);
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        vexo_quenor::fixture::JpegFixtureRecipe jpeg;
        jpeg.width = 48;
        jpeg.height = 32;
        jpeg.segments.push_back({0xE1, app1});
        ASSERT_TRUE(imageio_fixture::WriteFileBytes(File(name), vexo_quenor::fixture::EncodeJpeg(jpeg)));
    }

    bool Perform(const char* action, int tag) { return application->Commands().Perform(KitCommand{action, tag, nullptr}); }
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
            if (const XpSharedPtr<BcThumbnailItem> item = Grid()->Controller().LaidOutItem(i)) names.push_back(NameOf(item));
        return names;
    }
    XpSharedPtr<BcThumbnailItem> Item(const std::string& name)
    {
        for (const XpWeakPtr<BcThumbnailItem>& weak : browser->GetShownItems())
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); BcThumbnailItem::IsValid(item) && NameOf(item) == name)
                return item;
        return {};
    }
    std::string Current() { return NameOf(browser->GetCurrentItem().lock()); }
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

    // A click on the picture where the grid shows it, scrolled into view
    // first as the user would.
    void Click(const std::string& name, Qt::KeyboardModifiers modifiers = {})
    {
        ThumbnailView* grid = Grid();
        XpSharedPtr<BcThumbnailItem> item;
        for (int32_t i = 0; i < browser->GetTotalItemCount() && !item; ++i)
            if (NameOf(grid->Controller().LaidOutItem(i)) == name) item = grid->Controller().LaidOutItem(i);
        ASSERT_TRUE(item) << name << " is not on the screen";
        // The thumbnail sits in the middle of its cell.
        const GridMetrics& metrics = grid->Controller().Metrics();
        const QPoint middle(int(item->GetCellOrigin().x + metrics.cellWidth / 2),
                            int(item->GetCellOrigin().y + metrics.cellHeight / 2));
        Container()->getThumbnailView()->ensureVisible(middle.x(), middle.y(), metrics.cellWidth / 2,
                                                       metrics.cellHeight / 2);
        QTest::mouseClick(grid, Qt::LeftButton, modifiers, middle);
    }
    // A key as the keyboard gives it to the window.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == window ? focus : window, key, modifiers);
    }
    static Qt::Key Digit(int rating) { return Qt::Key(Qt::Key_0 + rating); }

    // Spins, the kit clock running for the folder watcher's waits, until
    // `done`; false when it does not come within the guard time.
    bool Settle(const std::function<bool()>& done, int guardMs = 60000)
    {
        return SpinUntil(
            [&] {
                clock.Advance(50);
                return done();
            },
            guardMs);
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
    ASSERT_TRUE(Settle([&] { return Item("e.jpg") && Item("e.jpg")->GetReadStamp() == BcStampOfFile(File("e.jpg").c_str()); }));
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

}  // namespace
