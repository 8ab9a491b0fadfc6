// The edit window's file tabs: the strip's arithmetic (capacity, top index,
// the range a rearrangement moves, wrap-around, the selection after a
// deletion), and the strip with real documents: tabs slide on the kit clock,
// scroll, draw their titles and thumbnails, and close with the question about
// unsaved edits (an edited raw file stays byte for byte as it was after No
// and after a failed write).

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>

#include <cstdlib>
#include <random>

#include "document/document/BfRotateCommands.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/strings/BfMessages.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/TiffPictureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmTabSlipView.h"
#include "ui/edit/BmTabStripRules.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/BmTabView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/core/BmSaveQuestions.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmWindowController.h"

namespace rules = BmTabStripRules;
using tavrin::uitest::SpinUntil;

namespace {

// ------------------------------------------------------------ arithmetic

TEST(TabStripRulesTest, CapacityAndRestingPlaces)
{
    const struct {
        int width, capacity;
    } cases[] = {{763, 5}, {762, 4}, {155, 1}, {154, 0}, {3, 0}, {0, 0}, {-40, 0}, {915, 6}};
    for (const auto& c : cases) EXPECT_EQ(rules::Capacity(c.width), c.capacity) << c.width;
    // The sixth tab of a 763-point strip would start just outside it.
    EXPECT_EQ(rules::RestingFrame(5, 0), QRect(763, 0, 150, 42));
    EXPECT_EQ(rules::RestingFrame(0, 0), QRect(3, 0, 150, 42));
    EXPECT_EQ(rules::RestingFrame(1, 3), QRect(3 - 2 * 152, 0, 150, 42));
}

TEST(TabStripRulesTest, TheTopIndexFollowsTheSelection)
{
    const struct {
        int selected, top, capacity, newTop;
    } cases[] = {
        {9, 0, 5, 5},   // 9 of 12: +5
        {2, 5, 5, 2},   // then 2: -3
        {4, 0, 5, 0},   // already shown
        {5, 0, 5, 1},   // one past the window
        {0, 7, 5, 0},
        {3, 3, 0, 3},   // nothing fits: as if one did
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules::TopIndexToShow(c.selected, c.top, c.capacity), c.newTop)
            << c.selected << " from " << c.top;
    // A strip that grows keeps no empty room on the right.
    EXPECT_EQ(rules::ClampTopIndex(1, 1, 7), 0);
    EXPECT_EQ(rules::ClampTopIndex(6, 12, 5), 6);
    EXPECT_EQ(rules::ClampTopIndex(9, 12, 5), 7);
    EXPECT_EQ(rules::ClampTopIndex(-1, 12, 5), 0);
}

TEST(TabStripRulesTest, ARearrangementMovesTheTabsNearTheWindow)
{
    const struct {
        int count, top, difference, capacity;
        bool wholeRow;
        int begin, end;
    } cases[] = {
        {12, 5, 5, 5, true, 0, 11},    // the top moved 0 -> 5: both windows
        {12, 2, -3, 5, true, 0, 11},   // 5 -> 2
        {12, 0, 0, 5, false, 5, 12},   // the tail of the row
        {6, 0, 0, 5, true, 0, 6},      // few tabs: the tail
        {12, 3, 0, 5, true, 1, 10},    // the window and two either side
        {2, 0, 0, 5, true, 0, 2},
    };
    for (const auto& c : cases) {
        const rules::Range range = rules::RearrangeRange(c.count, c.top, c.difference, c.capacity, c.wholeRow);
        EXPECT_EQ(range.begin, c.begin) << c.count << "/" << c.top << "/" << c.difference;
        EXPECT_EQ(range.end, c.end) << c.count << "/" << c.top << "/" << c.difference;
    }
    // With the top at 0 or 1 and no difference nothing in the range is skipped.
    for (int top : {0, 1})
        for (int i = 0; i < 12; ++i) EXPECT_FALSE(rules::SkipsIndex(i, top, 0, 5)) << top << "/" << i;
    // A long jump leaves the tabs between the two windows where they are.
    EXPECT_TRUE(rules::SkipsIndex(10, 20, 20, 5));
    EXPECT_FALSE(rules::SkipsIndex(6, 20, 20, 5));
    EXPECT_FALSE(rules::SkipsIndex(18, 20, 20, 5));
}

TEST(TabStripRulesTest, NextAndPreviousWrapAround)
{
    const struct {
        int selected, count, next, previous;
    } cases[] = {{2, 3, 0, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}, {0, 2, 1, 1}, {0, 1, -1, -1}, {0, 0, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(rules::NextIndex(c.selected, c.count), c.next) << c.selected << " of " << c.count;
        EXPECT_EQ(rules::PreviousIndex(c.selected, c.count), c.previous) << c.selected << " of " << c.count;
    }
}

TEST(TabStripRulesTest, TheSelectionAfterADeletion)
{
    const struct {
        int selected, deleted;
        bool wasSelected;
        int remaining, after;
    } cases[] = {
        {0, 0, true, 2, 1},   // the selected first of three
        {2, 2, true, 2, 1},   // the selected last of three
        {1, 1, true, 2, 0},
        {0, 0, true, 1, 0},   // the first of two
        {0, 0, true, 0, 0},   // the last one
        {2, 0, false, 2, 1},  // a tab before the selected one: the same tab stays selected
        {0, 2, false, 2, 0},  // a tab after it
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules::SelectedAfterDelete(c.selected, c.deleted, c.wasSelected, c.remaining), c.after)
            << c.selected << "/" << c.deleted;
}

// ------------------------------------------------------------ with documents

class TabStripTest : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        KitSetClock(&clock);
        application = std::make_unique<BmApplication>();
        ASSERT_TRUE(application->Launch({}));
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        document = dynamic_cast<BmEditDocument*>(application->DocumentController()->CurrentDoc());
        ASSERT_NE(document, nullptr);
        controller = document->GetWindowController();
        ASSERT_NE(controller, nullptr);
        strip = dynamic_cast<BmTabView*>(controller->GetTabView());
        ASSERT_NE(strip, nullptr);
        manager = BfDocumentManager::Get();
    }

    void TearDown() override
    {
        BfDocumentController::SetReplaceCurrentDocument(true);
        application.reset();
        KitSetClock(nullptr);
        ShellFixture::TearDown();
    }

    // A picture of the size in the pictures folder; its path.
    QString Jpeg(const std::string& name, int width = 48, int height = 32)
    {
        vexo_quenor::fixture::JpegFixtureRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.quality = 90;
        const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
        return Write(name, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }

    QString Kpx(const std::string& name)
    {
        vexo_quenor::fixture::KpxFixture built;
        std::string why;
        EXPECT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(64, 48), built, &why))
            << why;
        return Write(name, QByteArray(reinterpret_cast<const char*>(built.bytes.data()), qsizetype(built.bytes.size())));
    }

    QString Write(const std::string& name, const QByteArray& bytes)
    {
        const QString path = QString::fromStdString(Path("pictures/" + name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString Shown() const
    {
        const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
        return shown ? QString::fromUtf8(shown->GetDocumentPath().GetBuffer()) : QString();
    }

    QStringList Titles() const
    {
        QStringList titles;
        for (int i = 0; i < strip->GetTabCount(); ++i) titles.push_back(strip->GetTabByIndex(i)->getTitle());
        return titles;
    }

    BmTabSlipView* TabOf(const QString& path) const { return strip->GetTabByPath(path.toUtf8().constData()); }

    // The paths of the tabs drawn selected, and of those checked in the list of open files.
    QStringList Selected() const
    {
        QStringList paths;
        for (int i = 0; i < strip->GetTabCount(); ++i)
            if (strip->GetTabByIndex(i)->getSelected()) paths.push_back(strip->GetTabByIndex(i)->getOrgPath());
        return paths;
    }
    QStringList Checked() const
    {
        QStringList paths;
        std::unique_ptr<QMenu> list(strip->MakeListMenu(nullptr));
        for (int i = 0; i < list->actions().size(); ++i)
            if (list->actions()[i]->isChecked()) paths.push_back(strip->GetTabByIndex(i)->getOrgPath());
        return paths;
    }
    // The one tab drawn selected is the picture in view's (none when nothing is in view), as the
    // strip, its index and the list of open files tell it.
    void ExpectSelectedIsShown(const std::string& when) const
    {
        const std::string expected = Shown().toStdString();
        EXPECT_EQ(Selected().join(QLatin1Char('|')).toStdString(), expected) << when;
        EXPECT_EQ(Checked().join(QLatin1Char('|')).toStdString(), expected) << when;
        const BmTabSlipView* tab = Shown().isEmpty() ? nullptr : TabOf(Shown());
        EXPECT_EQ(strip->GetSelectionByIndex(), tab ? strip->IndexOf(tab) : -1) << when;
    }

    // Answers the question about a tab's unsaved edits with the button (0 Yes, 1 No, 2 Cancel),
    // every other alert unanswered (closed); how often it was asked.
    std::shared_ptr<int> AnswerSaveChangesWith(int button)
    {
        auto asked = std::make_shared<int>(0);
        fakes.alerts.whileShown = [this, asked, button](const KitAlert& alert) {
            if (alert.buttons != QStringList{"Yes", "No", "Cancel"}) return;
            ++*asked;
            fakes.alerts.Answer(button);
        };
        return asked;
    }

    // Opens the raw file, turns it (an edit the file does not hold yet) and
    // opens the second: the first waits, edited, in its tab.
    void EditFirstThenShowSecond(const QString& first, const QString& second)
    {
        ASSERT_TRUE(document->ReadFromFileLocal(first, {}));
        BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
        ASSERT_TRUE(SpinUntil([&] { return document->IsChangeMarked(); }));
        ASSERT_TRUE(document->ReadFromFileLocal(second, {}));
        ASSERT_EQ(Shown(), second);
        ASSERT_TRUE(manager->FindSummary(first.toUtf8().constData())->IsEdited());
        ASSERT_EQ(strip->GetTabCount(), 2);
    }

    KitTestClock clock;  // outlives the application's timers
    KitFakeServices fakes;
    std::unique_ptr<BmApplication> application;
    BmEditDocument* document = nullptr;
    BmWindowController* controller = nullptr;
    BmTabView* strip = nullptr;
    BfDocumentManager* manager = nullptr;
};

TEST_F(TabStripTest, SevenTabsSlideIntoAStripOfFiveAndScroll)
{
    // A bar of its own, its strip 763 points wide, over the window's open files.
    BmTabBar bar;
    bar.resize(763 + 36 + 36 + 18, 44);
    bar.show();
    ASSERT_EQ(bar.Strip()->width(), 763);
    QStringList reads;
    BmTabView::Hooks hooks;
    hooks.read = [&](const QString& path) {
        reads.push_back(path);
        return true;
    };
    // The picture last read is in view.
    hooks.shown = [&] { return reads.isEmpty() ? QString() : reads.back(); };
    bar.Strip()->SetHooks(hooks);
    BfDocumentController::SetReplaceCurrentDocument(false);
    QStringList files;
    for (int i = 0; i < 7; ++i) {
        files.push_back(Jpeg("picture " + std::to_string(i + 1) + (i == 3 ? " with a rather long name.jpg" : ".jpg")));
        // Only registered (answers false): its tab reads it when selected.
        (void)document->ReadFromFileLocal(files.back(), {});
        bar.Strip()->AddTab(manager->FindSummary(files.back().toUtf8().constData()));
        // Once more for the same file: the document manager holds no new one.
        bar.Strip()->AddTab(manager->FindSummary(files.back().toUtf8().constData()));
    }
    BfDocumentController::SetReplaceCurrentDocument(true);
    BmTabView* tabs = bar.Strip();
    ASSERT_EQ(tabs->GetTabCount(), 7);
    // The new one is on screen (the window shows tabs 2..6), yet not selected: no picture of
    // these is in view.
    EXPECT_EQ(tabs->GetSelectionByIndex(), -1);
    EXPECT_EQ(tabs->TopIndex(), 2);
    // It slides over 0.2 s on the kit clock.
    EXPECT_TRUE(tabs->IsSliding());
    clock.Advance(100);
    const int halfway = tabs->GetTabByIndex(6)->x();
    clock.Advance(100);
    EXPECT_FALSE(tabs->IsSliding());
    EXPECT_EQ(tabs->GetTabByIndex(6)->geometry(), QRect(3 + 152 * 4, 0, 150, 42));
    EXPECT_NE(halfway, 3 + 152 * 4);
    EXPECT_EQ(tabs->GetTabByIndex(2)->x(), 3);
    EXPECT_TRUE(tabs->HiddenInLeft());
    EXPECT_FALSE(tabs->HiddenInRight());
    EXPECT_TRUE(bar.RightButton()->isEnabled());
    EXPECT_FALSE(bar.LeftButton()->isEnabled());
    EXPECT_TRUE(reads.isEmpty()) << "adding a tab reads nothing";
    tabs->ChangeSelectionByIndex(6, true);
    EXPECT_EQ(tabs->GetSelectionByIndex(), 6);
    EXPECT_FALSE(tabs->GetTabByIndex(5)->getSelected());

    // The title: "*" while edited, shortened in the middle.
    BmTabSlipView* longName = tabs->GetTabByIndex(3);
    EXPECT_TRUE(longName->DrawnTitle().startsWith(QLatin1String("picture 4")));
    manager->FindSummary(files[3].toUtf8().constData())->SetEdited(true);
    EXPECT_EQ(longName->DrawnTitle(), QStringLiteral("*picture 4 with a rather long name.jpg"));
    EXPECT_TRUE(longName->ShownTitle().startsWith(QLatin1String("*pic"))) << longName->ShownTitle().toStdString();
    EXPECT_TRUE(longName->ShownTitle().endsWith(QLatin1String(".jpg")));
    EXPECT_TRUE(longName->ShownTitle().contains(QChar(0x2026)));
    EXPECT_EQ(longName->ThumbnailSize().width(), 30) << "a wide picture";
    EXPECT_LT(longName->ThumbnailSize().height(), 30);
    EXPECT_EQ(longName->TitleX(), 40);
    tavrin::uitest::SaveArtefact(&bar, QStringLiteral("tab-strip-seven-tabs"));

    // Scrolling to the start; next from the last wraps to the first.
    QTest::mouseClick(bar.RightButton(), Qt::LeftButton);
    EXPECT_EQ(tabs->TopIndex(), 1);
    tabs->slideRightEnd();
    clock.Advance(200);
    EXPECT_EQ(tabs->TopIndex(), 0);
    EXPECT_FALSE(tabs->HiddenInLeft());
    EXPECT_TRUE(tabs->HiddenInRight());
    EXPECT_TRUE(bar.LeftButton()->isEnabled());
    EXPECT_FALSE(bar.RightButton()->isEnabled());
    tabs->NextImage();
    EXPECT_EQ(tabs->GetSelectionByIndex(), 0);
    EXPECT_EQ(reads, (QStringList{files[6], files[0]}));
    tabs->PrevImage();
    EXPECT_EQ(tabs->GetSelectionByIndex(), 6);
    EXPECT_EQ(tabs->TopIndex(), 2);
    // The list names every file and checks the selected one.
    std::unique_ptr<QMenu> list(tabs->MakeListMenu(nullptr));
    ASSERT_EQ(list->actions().size(), 7);
    EXPECT_TRUE(list->actions()[6]->isChecked());
    EXPECT_FALSE(list->actions()[0]->isChecked());
    list->actions()[1]->trigger();
    EXPECT_EQ(tabs->GetSelectionByIndex(), 1);
    EXPECT_EQ(tabs->TopIndex(), 1);

    // A narrower strip holds fewer tabs.
    bar.resize(459 + 90, 44);
    clock.Advance(200);
    EXPECT_EQ(rules::Capacity(tabs->width()), 3);
    EXPECT_EQ(tabs->TopIndex(), 1);
    EXPECT_TRUE(tabs->HiddenInRight());
    EXPECT_TRUE(bar.LeftButton()->isEnabled());
    EXPECT_EQ(tabs->GetTabByIndex(3)->x(), 3 + 152 * 2);
}

TEST_F(TabStripTest, TabsDrawTheirThumbnailAndTitleAndTheSelectedTabIgnoresAClick)
{
    const QString tall = Jpeg("tall.jpg", 60, 120);
    ASSERT_TRUE(document->ReadFromFileLocal(tall, {}));
    const QString wide = Jpeg("wide.jpg");
    ASSERT_TRUE(document->ReadFromFileLocal(wide, {}));
    BmTabSlipView* tallTab = TabOf(tall);
    ASSERT_NE(tallTab, nullptr);
    EXPECT_EQ(tallTab->ThumbnailSize(), QSize(15, 30));
    EXPECT_EQ(tallTab->TitleX(), 25);
    EXPECT_EQ(tallTab->CloseButton()->ImageName(), QStringLiteral("mac_closeBtn_normal"));

    // The selected tab: a click only marks the switch.
    BmTabSlipView* wideTab = TabOf(wide);
    ASSERT_TRUE(wideTab->getSelected());
    g_bmTabSwitchPending = false;
    QTest::mouseClick(wideTab, Qt::LeftButton, {}, QPoint(70, 20));
    EXPECT_TRUE(g_bmTabSwitchPending);
    EXPECT_EQ(Shown(), wide);
    EXPECT_FALSE(wideTab->getCached());
    // Another tab: its file is read and the switch ends with it.
    QTest::mouseClick(tallTab, Qt::LeftButton, {}, QPoint(70, 20));
    EXPECT_EQ(Shown(), tall);
    EXPECT_TRUE(tallTab->getSelected());
    EXPECT_FALSE(wideTab->getSelected());
    EXPECT_TRUE(tallTab->getCached());
    EXPECT_FALSE(g_bmTabSwitchPending);

    // A file whose thumbnail cannot be made gets no tab; the user is told.
    const QString broken = Write("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 not a picture"));
    BfDocumentController::SetReplaceCurrentDocument(false);
    int32_t status = -1;
    (void)BfDocumentController::Get()->OpenDocument(broken.toUtf8().constData(), &status);
    BfDocumentController::SetReplaceCurrentDocument(true);
    ASSERT_TRUE(manager->FindSummary(broken.toUtf8().constData()));
    strip->AddTab(manager->FindSummary(broken.toUtf8().constData()));
    EXPECT_EQ(strip->GetTabCount(), 2);
    EXPECT_FALSE(manager->FindSummary(broken.toUtf8().constData()));
    const size_t alerts = fakes.alerts.shown.size();
    clock.Advance(499);
    EXPECT_EQ(fakes.alerts.shown.size(), alerts);
    clock.Advance(1);
    // Told through the application's prompt, which the main thread shows a moment later.
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == alerts + 1; }));
    const KitAlert& told = fakes.alerts.shown.back();
    EXPECT_TRUE((told.informative.isEmpty() ? told.message : told.informative).contains(QLatin1String("broken.jpg")));

    // A compressed TIFF is not damaged: it is told as a kind of TIFF this program does not open.
    vexo_quenor::fixture::TiffPictureRecipe lzw;
    lzw.compression = 5;
    const std::vector<uint8_t> lzwBytes = vexo_quenor::fixture::MakeTiffPicture(lzw);
    const QString compressed =
        Write("lzw.tif", QByteArray(reinterpret_cast<const char*>(lzwBytes.data()), qsizetype(lzwBytes.size())));
    BfDocumentController::SetReplaceCurrentDocument(false);
    (void)BfDocumentController::Get()->OpenDocument(compressed.toUtf8().constData(), &status);
    BfDocumentController::SetReplaceCurrentDocument(true);
    ASSERT_TRUE(manager->FindSummary(compressed.toUtf8().constData()));
    strip->AddTab(manager->FindSummary(compressed.toUtf8().constData()));
    EXPECT_EQ(strip->GetTabCount(), 2);
    clock.Advance(500);
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == alerts + 2; }));
    const KitAlert& kind = fakes.alerts.shown.back();
    const std::string text = (kind.informative.isEmpty() ? kind.message : kind.informative).toStdString();
    EXPECT_EQ(text, std::string(BfFormatMessage("Errors/DocumentRead/OtherTiff", XpStringT<char>("lzw.tif")).GetBuffer()));
    EXPECT_EQ(text, std::string(BfGetErrorMessage(0x8603, XpStringT<char>("lzw.tif")).GetBuffer()))
        << "the same words as the error the reader gives";

    // A camera's short name fits its box whole, also while edited.
    const QString camera = Jpeg("VX_0002.jpg", 60, 40);
    ASSERT_TRUE(document->ReadFromFileLocal(camera, {}));
    BmTabSlipView* cameraTab = TabOf(camera);
    ASSERT_NE(cameraTab, nullptr);
    EXPECT_EQ(cameraTab->ShownTitle(), QStringLiteral("VX_0002.jpg"));
    manager->FindSummary(camera.toUtf8().constData())->SetEdited(true);
    EXPECT_EQ(cameraTab->ShownTitle(), QStringLiteral("*VX_0002.jpg"));
    manager->FindSummary(camera.toUtf8().constData())->SetEdited(false);
    tavrin::uitest::SaveArtefact(cameraTab, QStringLiteral("tab-short-camera-name"));
}

TEST_F(TabStripTest, TheCloseButtonFollowsThePointerAndClosesOnASingleClickInside)
{
    const QString first = Jpeg("first.jpg");
    const QString second = Jpeg("second.jpg");
    ASSERT_TRUE(document->ReadFromFileLocal(first, {}));
    ASSERT_TRUE(document->ReadFromFileLocal(second, {}));
    BmTabSlipCloseButton* button = TabOf(first)->CloseButton();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->ImageName(), QStringLiteral("mac_closeBtn_select_over"));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(button->ImageName(), QStringLiteral("mac_closeBtn_push"));
    // Released outside: nothing closes.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-20, 2));
    EXPECT_EQ(button->ImageName(), QStringLiteral("mac_closeBtn_select_normal"));
    EXPECT_EQ(strip->GetTabCount(), 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->ImageName(), QStringLiteral("mac_closeBtn_normal"));
    // A double click closes nothing either.
    QTest::mouseDClick(button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(strip->GetTabCount(), 2);
    // A single click inside closes the tab; the shown picture stays.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(strip->GetTabCount(), 1);
    EXPECT_EQ(TabOf(first), nullptr);
    EXPECT_FALSE(manager->FindSummary(first.toUtf8().constData()));
    EXPECT_EQ(Shown(), second);
    EXPECT_EQ(strip->GetSelectionByIndex(), 0);
}

TEST_F(TabStripTest, TheLastTabClosesBackToTheBrowserUnlessAvoided)
{
    const QString picture = Jpeg("only.jpg");
    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    controller->ChangeViewMode(3, false);
    strip->setAvoidChangeMode(true);
    TabOf(picture)->closeTab();
    EXPECT_EQ(strip->GetTabCount(), 0);
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_EQ(BfGetViewMode(), 3);

    strip->setAvoidChangeMode(false);
    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    // From the tab's context menu.
    std::unique_ptr<QMenu> menu(TabOf(picture)->closeMenuInitialize());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Close “only.jpg”"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(strip->GetTabCount(), 0);
    EXPECT_EQ(BfGetViewMode(), 1);
}

TEST_F(TabStripTest, CloseAllAsksFirst)
{
    const QString first = Jpeg("first.jpg");
    const QString second = Jpeg("second.jpg");
    ASSERT_TRUE(document->ReadFromFileLocal(first, {}));
    ASSERT_TRUE(document->ReadFromFileLocal(second, {}));
    fakes.alerts.Answer(1);  // No
    TabOf(first)->closeAllTabs();
    EXPECT_EQ(strip->GetTabCount(), 2);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].buttons, (QStringList{"Yes", "No"}));
    fakes.alerts.Answer(0);
    TabOf(first)->closeAllTabs();
    EXPECT_EQ(strip->GetTabCount(), 0);
    EXPECT_EQ(manager->GetSummaryCount(), 0u);
}

// The question about an edited raw file that waits in a tab: a and b are
// reference KPX files; a was turned and waits, b is shown.
class ClosingPromptTest : public TabStripTest {
protected:
    void SetUp() override
    {
        TabStripTest::SetUp();
        a = Kpx("a.KPX");
        b = Kpx("b.KPX");
        original = Read(a);
        EditFirstThenShowSecond(a, b);
    }

    void CloseA()
    {
        BmTabSlipView* tab = TabOf(a);
        ASSERT_NE(tab, nullptr);
        QTest::mouseClick(tab->CloseButton(), Qt::LeftButton, {}, QPoint(2, 2));
    }

    QString a;
    QString b;
    QByteArray original;
};

TEST_F(ClosingPromptTest, CancelKeepsTheTabAndNoDropsTheEdits)
{
    fakes.alerts.Answer(2);  // Cancel
    CloseA();
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].buttons, (QStringList{"Yes", "No", "Cancel"}));
    EXPECT_TRUE(fakes.alerts.shown[0].message.contains(QLatin1String("a.KPX")) ||
                fakes.alerts.shown[0].informative.contains(QLatin1String("a.KPX")));
    EXPECT_EQ(strip->GetTabCount(), 2);
    EXPECT_TRUE(manager->FindSummary(a.toUtf8().constData()));

    fakes.alerts.Answer(1);  // No
    CloseA();
    EXPECT_EQ(strip->GetTabCount(), 1);
    EXPECT_FALSE(manager->FindSummary(a.toUtf8().constData()));
    EXPECT_EQ(Read(a), original) << "nothing written";
    EXPECT_EQ(Shown(), b);
}

TEST_F(ClosingPromptTest, AFailedWriteKeepsTheTabAndTheFile)
{
    tavrin::fixture::ReadOnlyPath locked(Path("pictures"));
    ASSERT_TRUE(locked.Ok());
    fakes.alerts.Answer(0);  // Yes
    fakes.alerts.Answer(0);  // the failure's message
    CloseA();
    ASSERT_TRUE(SpinUntil([&] { return fakes.alerts.shown.size() == 2u; }));
    EXPECT_TRUE(fakes.alerts.shown[1].message.contains(QLatin1String("a.KPX")) ||
                fakes.alerts.shown[1].informative.contains(QLatin1String("a.KPX")));
    EXPECT_EQ(strip->GetTabCount(), 2);
    ASSERT_TRUE(manager->FindSummary(a.toUtf8().constData()));
    EXPECT_TRUE(manager->FindSummary(a.toUtf8().constData())->IsEdited());
    EXPECT_EQ(Read(a), original);
}

TEST_F(ClosingPromptTest, YesWritesTheEditsBackUnderTheProgressDialog)
{
    fakes.alerts.Answer(0);  // Yes
    CloseA();
    // A KPX file takes a new version without a further question, as a Save of it asks none.
    EXPECT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(strip->GetTabCount(), 1);
    EXPECT_FALSE(manager->FindSummary(a.toUtf8().constData()));
    const QByteArray now = Read(a);
    EXPECT_FALSE(now.isEmpty());
    EXPECT_NE(now, original) << "the turn was written";
    EXPECT_EQ(QDir(QString::fromStdString(Path("pictures"))).entryList(QDir::Files).size(), 2)
        << "no temporary file left";
    // The written file opens again.
    EXPECT_TRUE(document->ReadFromFileLocal(a, {}));
}

// A picture that waits in its tab with edits goes while another, never edited, is in view:
// another program deletes or renames its file, or writes over it what no reader takes. A
// click on its tab cannot show it and asks about its edits; whatever the answer, the tab drawn
// selected is the one of the picture in view, and Save writes nothing, for that picture holds
// no edits.
TEST_F(TabStripTest, AfterATabsFailedReadTheSelectedTabIsThePictureInView)
{
    enum class Gone { kDeleted, kRenamed, kUnreadable };
    const struct {
        Gone gone;
        int answer;  // to "Save changes?": Yes (its save writes nothing), No, Cancel
        const char* name;
    } cases[] = {
        {Gone::kDeleted, 0, "deleted, Yes"},   {Gone::kDeleted, 1, "deleted, No"},
        {Gone::kDeleted, 2, "deleted, Cancel"}, {Gone::kRenamed, 0, "renamed, Yes"},
        {Gone::kRenamed, 1, "renamed, No"},     {Gone::kRenamed, 2, "renamed, Cancel"},
        {Gone::kUnreadable, 0, "unreadable, Yes"}, {Gone::kUnreadable, 2, "unreadable, Cancel"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const QString a = Jpeg("a" + std::to_string(run) + ".jpg", 40 + 2 * run, 32);
        const QString b = Jpeg("b" + std::to_string(run) + ".jpg", 48, 24 + run);
        EditFirstThenShowSecond(a, b);
        controller->ChangeViewMode(3, false);
        const QByteArray shownBefore = Read(b);
        QString left;  // what another program left of a's file
        switch (c.gone) {
        case Gone::kDeleted: ASSERT_TRUE(QFile::remove(a)); break;
        case Gone::kRenamed:
            left = a + QStringLiteral(" moved.jpg");
            ASSERT_TRUE(QFile::rename(a, left));
            break;
        case Gone::kUnreadable:
            left = Write(a.section(QLatin1Char('/'), -1).toStdString(), QByteArray("\xFF\xD8\xFF\xE0 no picture"));
            break;
        }
        const QByteArray leftBefore = left.isEmpty() ? QByteArray() : Read(left);
        const std::shared_ptr<int> asked = AnswerSaveChangesWith(c.answer);

        QTest::mouseClick(TabOf(a), Qt::LeftButton, {}, QPoint(70, 20));
        EXPECT_EQ(*asked, 1);
        EXPECT_EQ(Shown(), b);
        ExpectSelectedIsShown("after the click");
        // No drops the picture's edits with its tab; Yes (whose save finds no file to write over,
        // or is not agreed to over the unreadable one) and Cancel keep both.
        const bool kept = c.answer != 1;
        ASSERT_EQ(TabOf(a) != nullptr, kept);
        if (kept) {
            EXPECT_TRUE(manager->FindSummary(a.toUtf8().constData())->IsEdited());
        }
        if (run == 1) {
            const XpSharedPtr<BfDocument> inView = document->GetBfDocument();
            ASSERT_TRUE(SpinUntil([&] { return inView->IsImageAvailable(); }));
            clock.Advance(200);  // the tabs at their places
            tavrin::uitest::SaveArtefact(controller->Window(), QStringLiteral("tab-gone-picture-in-view"));
        }

        // Save writes the picture in view, which holds no edits: nothing is asked or written.
        fakes.alerts.whileShown = nullptr;
        const size_t alerts = fakes.alerts.shown.size();
        EXPECT_FALSE(application->Commands().Perform(KitCommand{"saveDocument", 206, nullptr}));
        document->SaveDocument();
        EXPECT_EQ(fakes.alerts.shown.size(), alerts);
        EXPECT_EQ(Read(b), shownBefore);
        EXPECT_EQ(Read(left), leftBefore);
        EXPECT_EQ(QFile::exists(a), c.gone == Gone::kUnreadable);

        // The next case starts with nothing open; a's edits are dropped.
        (void)AnswerSaveChangesWith(1);
        application->Delegate()->ReceiveCloseAllDocuments();
        ASSERT_EQ(strip->GetTabCount(), 0);
        fakes.alerts.whileShown = nullptr;
    }
}

// Closing the picture in view shows its neighbour's; when another program deleted the
// neighbour's file meanwhile, that is told and nothing is in view, not the closed picture, which
// no tab stands for any more.
TEST_F(TabStripTest, ClosingThePictureInViewWhoseNeighbourIsGoneLeavesNothingInView)
{
    const QString first = Jpeg("first.jpg", 52, 30);
    const QString second = Jpeg("second.jpg", 36, 40);
    ASSERT_TRUE(document->ReadFromFileLocal(first, {}));
    ASSERT_TRUE(document->ReadFromFileLocal(second, {}));
    ASSERT_TRUE(QFile::remove(first));
    QTest::mouseClick(TabOf(second)->CloseButton(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(Titles(), QStringList{"first.jpg"});
    EXPECT_TRUE(Shown().isEmpty()) << Shown().toStdString();
    EXPECT_TRUE(document->FileUrl().isEmpty());
    ExpectSelectedIsShown("after the close");
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_TRUE((fakes.alerts.shown[0].message + fakes.alerts.shown[0].informative).contains(QLatin1String("first.jpg")));
    // Its tab, clicked, is closed in turn.
    QTest::mouseClick(TabOf(first), Qt::LeftButton, {}, QPoint(70, 20));
    EXPECT_EQ(strip->GetTabCount(), 0);
    EXPECT_TRUE(Shown().isEmpty());
}

// Random runs over three open pictures of what the user and other programs do: the user clicks a
// tab, goes to the next one, edits the picture in view, saves it, closes a tab (answering every
// question at random: Yes, No or Cancel to saving the changes, Replace or Cancel to replacing the
// original); between the steps another program deletes or renames a picture's file. After every
// step the one tab drawn selected is the picture in view's, and a file changes only where the step
// saved a picture with edits: a Save writes the picture in view, a close the closed tab's, nothing
// writes a picture without edits, a click or the next tab nothing at all. The CI seeds meet a
// click on an edited tab whose file is gone with each answer; TAVRIN_TAB_SEEDS runs more.
TEST_F(TabStripTest, RandomStepsKeepTheSelectedTabOnThePictureInView)
{
    // Seeds 1 to TAVRIN_TAB_SEEDS when it is set, else four that meet each answer.
    const char* more = std::getenv("TAVRIN_TAB_SEEDS");
    std::vector<unsigned> seeds{3, 69, 90, 105};
    if (more) {
        seeds.clear();
        for (unsigned seed = 1; seed <= unsigned(std::strtoul(more, nullptr, 10)); ++seed) seeds.push_back(seed);
    }
    int goneEditedClicks[3] = {0, 0, 0};  // by the answer to "Save changes?"
    const QString replaceOriginal = QString::fromUtf8(BfGetString("Warnings/DocumentWrite/ReplaceOriginal").GetBuffer());
    for (const unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto below = [&](unsigned n) { return unsigned(random() % n); };
        // The model of each file: its bytes (empty once gone), and whether its picture holds
        // edits not yet saved.
        struct File {
            QString path;
            QByteArray bytes;
            bool unsaved = false;
        };
        std::vector<File> files;
        for (int i = 0; i < 3; ++i) {
            const QString path = Jpeg("s" + std::to_string(seed) + "p" + std::to_string(i) + ".jpg", 40 + 8 * i, 24 + 4 * i);
            files.push_back({path, Read(path)});
            ASSERT_TRUE(document->ReadFromFileLocal(path, {}));
        }
        int lastSaveChanges = -1;
        fakes.alerts.whileShown = [&](const KitAlert& alert) {
            if (alert.buttons == QStringList{"Yes", "No", "Cancel"}) {
                lastSaveChanges = int(below(3));
                fakes.alerts.Answer(lastSaveChanges);
            } else if (alert.message == replaceOriginal) {
                fakes.alerts.Answer(below(2) ? 0 : 2);
            }
        };
        const auto fileOf = [&](const QString& path) -> File* {
            for (File& file : files)
                if (file.path == path) return &file;
            return nullptr;
        };
        std::string done;
        for (unsigned step = 0; step < 12; ++step) {
            ExpectSelectedIsShown(done);
            // A tab, mostly one not in view.
            const int count = strip->GetTabCount();
            BmTabSlipView* tab = count > 0 ? strip->GetTabByIndex(int(below(unsigned(count)))) : nullptr;
            if (tab && tab->getSelected() && count > 1 && below(4))
                tab = strip->GetTabByIndex((strip->IndexOf(tab) + 1 + int(below(unsigned(count - 1)))) % count);
            const QString tabPath = tab ? tab->getOrgPath() : QString();
            const QString shown = Shown();
            QString mayChange;  // the one file this step may write
            switch (below(10)) {
            case 0:
            case 1:
            case 2:
                if (!tab) break;
                done += "click " + tabPath.section('/', -1).toStdString() + "; ";
                lastSaveChanges = -1;
                {
                    const bool goneEdited = !QFile::exists(tabPath) && fileOf(tabPath)->unsaved && !tab->getSelected();
                    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(70, 20));
                    if (goneEdited && lastSaveChanges >= 0) ++goneEditedClicks[lastSaveChanges];
                }
                break;
            case 3:
                done += "next; ";
                EXPECT_EQ(application->Commands().Perform(KitCommand{"receiveNextImage", 211, nullptr}), true);
                break;
            case 4:
            case 5:
                if (shown.isEmpty()) break;
                done += "edit " + shown.section('/', -1).toStdString() + "; ";
                BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
                EXPECT_TRUE(BmHasEditsToSave(document->GetBfDocument()->GetSummary().get()));
                fileOf(shown)->unsaved = true;
                break;
            case 6:
                done += "save; ";
                if (!shown.isEmpty() && fileOf(shown)->unsaved) mayChange = shown;
                (void)application->Commands().Perform(KitCommand{"saveDocument", 206, nullptr});
                break;
            case 7:
                if (!tab) break;
                done += "close " + tabPath.section('/', -1).toStdString() + "; ";
                if (fileOf(tabPath)->unsaved) mayChange = tabPath;
                QTest::mouseClick(tab->CloseButton(), Qt::LeftButton, {}, QPoint(2, 2));
                break;
            case 8:
            case 9: {
                const size_t which = below(3);
                const File file = files[which];
                if (file.bytes.isEmpty()) break;
                files[which].bytes.clear();
                if (below(2)) {
                    done += "another program deletes " + file.path.section('/', -1).toStdString() + "; ";
                    ASSERT_TRUE(QFile::remove(file.path));
                } else {
                    done += "another program renames " + file.path.section('/', -1).toStdString() + "; ";
                    const QString moved = file.path + QStringLiteral(" moved.jpg");
                    ASSERT_TRUE(QFile::rename(file.path, moved));
                    files.push_back({moved, file.bytes});
                }
                break;
            }
            }
            for (File& file : files) {
                const QByteArray now = Read(file.path);
                if (file.path == mayChange && now != file.bytes) {
                    file.bytes = now;
                    file.unsaved = false;
                    continue;
                }
                EXPECT_EQ(now, file.bytes) << file.path.toStdString() << " after " << done;
            }
        }
        ExpectSelectedIsShown(done);
        // The next run starts with nothing open: No to every question.
        fakes.alerts.whileShown = [&](const KitAlert& alert) {
            if (alert.buttons.contains(QStringLiteral("No"))) fakes.alerts.Answer(int(alert.buttons.indexOf(QStringLiteral("No"))));
        };
        application->Delegate()->ReceiveCloseAllDocuments();
        ASSERT_EQ(strip->GetTabCount(), 0) << done;
        fakes.alerts.whileShown = nullptr;
    }
    if (!more) {
        for (int answer = 0; answer < 3; ++answer)
            EXPECT_GT(goneEditedClicks[answer], 0) << "no click on an edited tab whose file is gone answered " << answer;
    }
}

// Closing the tab of an edited JPEG picture that is not in view asks, after "Save changes?",
// what a Save of the picture in view asks: "Replace the original?" with Replace, Save As... and
// Cancel. Cancel keeps the tab; Save As... shows the picture, saves it under the name chosen and
// closes it, and the original stays.
TEST_F(TabStripTest, ClosingAnEditedJpegTabNotInViewAsksWhatASaveAsks)
{
    const QString c = Jpeg("c.jpg");
    const QString d = Jpeg("d.jpg");
    const QByteArray original = Read(c);
    EditFirstThenShowSecond(c, d);
    const auto closeC = [&] {
        BmTabSlipView* tab = TabOf(c);
        ASSERT_NE(tab, nullptr);
        QTest::mouseClick(tab->CloseButton(), Qt::LeftButton, {}, QPoint(2, 2));
    };
    fakes.alerts.Answer(0);  // Yes
    fakes.alerts.Answer(2);  // Cancel
    closeC();
    ASSERT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_EQ(fakes.alerts.shown[1].message,
              QString::fromUtf8(BfGetString("Warnings/DocumentWrite/ReplaceOriginal").GetBuffer()));
    EXPECT_EQ(fakes.alerts.shown[1].buttons, (QStringList{"Replace", "Save As…", "Cancel"}));
    EXPECT_EQ(strip->GetTabCount(), 2);
    EXPECT_EQ(Shown(), d);

    const QString copy = QString::fromStdString(Path("pictures/c copy.jpg"));
    fakes.alerts.Answer(0);  // Yes
    fakes.alerts.Answer(1);  // Save As...
    fakes.files.Answer({copy});
    closeC();
    EXPECT_EQ(fakes.alerts.shown.size(), 4u);
    EXPECT_EQ(strip->GetTabCount(), 1);
    EXPECT_FALSE(manager->FindSummary(c.toUtf8().constData()));
    EXPECT_FALSE(manager->FindSummary(copy.toUtf8().constData()));
    EXPECT_EQ(Shown(), d);
    EXPECT_EQ(Read(c), original);
    EXPECT_TRUE(Read(copy).startsWith("\xFF\xD8"));
}

}  // namespace
