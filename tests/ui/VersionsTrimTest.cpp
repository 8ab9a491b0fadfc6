// The edit side bar's lower half and the windows around development sets:
// the version panel on a raw document (add, set current, delete, the limits,
// the edit mark and the date cells, saving and reopening), the side bar's
// split view and navigator panel rules, the trimming and inclination window,
// the parameter-settings table and window, and the parameter pool.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/lightbox/BcLbViewController.h"
#include "document/commands/BfCommandHistory.h"
#include "document/commands/BfCommandProcessor.h"
#include "document/controller/BfDocumentController.h"
#include "document/writer/BfDocumentWriter.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfViewDevelopment.h"
#include "document/view/BfViewTrimAndInclination.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/BmMainSplitView.h"
#include "ui/edit/params/ParameterSettingsRows.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/edit/trimming/TrimmingAndInclinationView.h"
#include "ui/edit/trimming/TrimmingRules.h"
#include "ui/edit/versions/BmVersionPanelView.h"
#include "ui/edit/versions/BmVersionRules.h"
#include "ui/edit/versions/DevParameterPoolPalettePanel.h"
#include "ui/edit/versions/ParameterPoolRules.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/shell/BmCommandRouting.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmWindowController.h"

using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;

namespace {

// Expected texts are looked up by key in the string table, so the assertions follow the table's
// wording. The result is a std::string, which can be joined with a newline or an indent before
// comparing.
std::string Text(const char* key) { return BfGetString(key).GetBuffer(); }

// ------------------------------------------------------------------ rules

TEST(VersionRulesTest, ButtonsFollowTheSelectionTheDocumentAndTheLimit)
{
    // The three flags of the expected value stand in the order add, set current, delete. The row
    // with nine versions shows it: id 3 is already current, so the middle flag is off while the
    // other two stay on.
    struct Case {
        bool open, selected, raw;
        int32_t count;
        uint32_t id, current;
        BmVersionButtons expected;
    };
    // Three conditions combine here. Nothing is enabled without an open raw document and a
    // selected row; add further needs fewer than ten versions; set current needs an id that
    // differs from the current one; delete needs an id other than 0, the as-shot version. With ten
    // versions, id 3 and current 1, only add drops out.
    const Case cases[] = {
        {true, true, true, 2, 1, 0, {true, true, true}},
        {true, true, true, 2, 0, 0, {true, false, false}},    // as shot and current
        {true, true, true, 9, 3, 3, {true, false, true}},     // nine: one more may come
        {true, true, true, 10, 3, 1, {false, true, true}},    // ten is the limit
        {true, true, false, 1, 0, 0, {false, false, false}},  // JPEG and TIFF never add
        {true, false, true, 2, 0, 0, {false, false, false}},  // no row
        {false, true, true, 2, 1, 0, {false, false, false}},  // no document
    };
    for (const Case& c : cases)
        EXPECT_EQ(BmVersionButtonsFor(c.open, c.selected, c.raw, c.count, c.id, c.current), c.expected)
            << c.count << " versions, id " << c.id;
}

// The two marks are independent, so the four combinations are checked. When both apply, the
// as-shot line comes before the current line, which the panel tests below rely on when they look
// at the end of a cell.
TEST(VersionRulesTest, DateCellsAddTheAsShotAndCurrentLines)
{
    EXPECT_EQ(BmVersionDateCell("1 Jan 2026 10:00", false, false, "As shot", "Current"), "1 Jan 2026 10:00");
    EXPECT_EQ(BmVersionDateCell("d", true, false, "As shot", "Current"), "d\nAs shot");
    EXPECT_EQ(BmVersionDateCell("d", false, true, "As shot", "Current"), "d\nCurrent");
    EXPECT_EQ(BmVersionDateCell("d", true, true, "As shot", "Current"), "d\nAs shot\nCurrent");
}

TEST(VersionRulesTest, TheSplitViewKeepsTheVersionPanelAndGivesEveryChangeToTheStack)
{
    // The panel keeps its height at the bottom whatever the split's height.
    EXPECT_EQ(BmResizeSplitPanes(600, 6, 200), (BmSplitPanes{394, 400, 200}));
    // The three results are the stack's height, the panel's top and the panel's height. The panel
    // and the 6 of the divider are taken off first: 800 - 200 - 6 = 594 for the stack, and the
    // panel starts at 594 + 6 = 600.
    EXPECT_EQ(BmResizeSplitPanes(800, 6, 200), (BmSplitPanes{594, 600, 200}));
    EXPECT_EQ(BmResizeSplitPanes(600, 6, 25), (BmSplitPanes{569, 575, 25}));
    // Divider limits: collapsed pins it 25 from the bottom, expanded leaves
    // at least 200.
    EXPECT_EQ(BmSplitMaxCoordinate(594, true), 569);
    // The first argument is the split's height less the divider, 600 - 6 = 594. Keeping 200 for
    // the panel puts the lowest divider position at 394; collapsed, 594 - 25 gives 569.
    EXPECT_EQ(BmSplitMaxCoordinate(594, false), 394);
    // Both measures are cut to whole numbers before they are added: 569 + 6 = 575. Adding first
    // would give 576.3 and so 576, one past the expected position.
    EXPECT_EQ(BmSplitMinCoordinate({569.7, 6.6, 25.0}, true), 575);
    // Expanded, the divider may go right up to the top, so the stack can be hidden completely by
    // dragging.
    EXPECT_EQ(BmSplitMinCoordinate({569.7, 6.6, 25.0}, false), 0);
    // The panel's height when the palette collapses or expands.
    const struct {
        // The room left for the panel is split - 6 - stack. For 600 and 325 that is 269; for 600
        // and 500 it is 94, which is raised to 200. A current height above that room, such as 320,
        // is kept. The upper bound wins over the minimum: a split of 150 gives 144, not 200.
        int current;
        bool collapsed;
        int split, stack, expected;
        const char* why;
    } cases[] = {
        {240, true, 600, 325, 25, "collapsed: the title bar alone"},
        {25, false, 600, 325, 269, "expanded: the room the stack's thirteen title bars leave"},
        {25, false, 600, 500, 200, "at least 200, the stack scrolls"},
        {320, false, 600, 325, 320, "a height the divider was dragged to stays"},
        {25, false, 150, 325, 144, "never more than the split holds"},
        {25, false, 600, 0, 594, "no stack: all the room"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BmVersionPanelHeight(c.current, c.collapsed, c.split, 6, c.stack), c.expected) << c.why;
}

TEST(VersionRulesTest, TheNavigatorPanelShowsOnlyWithAllThreeStatuses)
{
    // A setter returns whether the panel's visibility changed, not whether the status itself did.
    // The state starts with the three statuses off, so the first two calls report no change
    // although they store a new value.
    BmNavigatorPanelState state;
    EXPECT_FALSE(state.SetShowStatus(true));
    EXPECT_FALSE(state.SetDocumentStatus(true));
    EXPECT_EQ(state.Alpha(), 0.0);
    EXPECT_TRUE(state.SetZoomStatus(true)) << "the last one turns it on";
    EXPECT_EQ(state.Alpha(), 1.0);
    EXPECT_FALSE(state.SetZoomStatus(true)) << "a repeated status changes nothing";
    // One status going off is enough to hide the panel, and that is a change of visibility, so
    // this returns true. The calls after it find the panel hidden already and return false.
    EXPECT_TRUE(state.SetDocumentStatus(false));
    EXPECT_FALSE(state.Shown());
    EXPECT_FALSE(state.SetShowStatus(false));
    // The show status is still off here, so putting the document status back leaves two of three
    // and the panel stays hidden.
    EXPECT_FALSE(state.SetDocumentStatus(true));
    EXPECT_EQ(state.Alpha(), 0.0);
}

TEST(TrimmingRulesTest, TypedSizesKeepTheirFirstFiveDigitsAndStopAtTenThousand)
{
    // Characters other than digits are dropped before the number is read, so "-40" gives 40 and "1
    // 2 3" gives 123. "12a345678" starts with the digits 12345, which is above the cap and becomes
    // 10000. Input without a digit counts as 0.
    const std::pair<const char*, long> cases[] = {
        {"12a345678", 10000}, {"12345", 10000}, {"9999", 9999}, {"", 0},         {"abc", 0},
        {"10000", 10000},     {"0100", 100},    {"99999", 10000}, {"1 2 3", 123}, {"-40", 40},
    };
    for (const auto& [typed, value] : cases) {
        const TrimmingFieldValue field = TrimmingFilterField(typed);
        EXPECT_EQ(field.value, value) << typed;
        // The text is rebuilt from the number, not kept as typed: "0100" becomes "100" and an
        // empty field becomes "0".
        EXPECT_EQ(field.text, std::to_string(value)) << typed;
    }
}

TEST(TrimmingRulesTest, TheAngleStepsByTenthsWithinTenDegrees)
{
    EXPECT_DOUBLE_EQ(TrimmingStepAngle(10.0, kTrimTagPlus), 10.0);
    EXPECT_DOUBLE_EQ(TrimmingStepAngle(-10.0, kTrimTagMinus), -10.0);
    // 9.95 + 0.1 would be 10.05, so the step is cut to the limit instead of being refused.
    // Stopping at 9.95 would leave the last part of the range out of reach of the button.
    EXPECT_NEAR(TrimmingStepAngle(9.95, kTrimTagPlus), 10.0, 1e-9);
    EXPECT_NEAR(TrimmingStepAngle(0.0, kTrimTagMinus), -0.1, 1e-9);
    // The slider's tag is neither plus nor minus, so the angle comes back unchanged.
    EXPECT_DOUBLE_EQ(TrimmingStepAngle(3.0, kTrimTagSlider), 3.0);
}

TEST(TrimmingRulesTest, TheGridOfAThreeToTwoPreviewHasElevenAndSevenLines)
{
    // A 3:2 picture fitted into the 600 x 400 preview: a line every 50.
    const int step = TrimmingGridStep(600);
    // At a step of 50 the width of 600 holds twelve steps and the height of 400 holds eight. Lines
    // stand only between steps, not on the edges, which leaves eleven and seven.
    EXPECT_EQ(step, 50);
    const std::vector<int> vertical = TrimmingGridLines(0, 600, step);
    const std::vector<int> horizontal = TrimmingGridLines(0, 400, step);
    EXPECT_EQ(vertical.size(), 11u);
    EXPECT_EQ(horizontal.size(), 7u);
    EXPECT_EQ(vertical.front(), 50);
    EXPECT_EQ(vertical.back(), 550);
    // Lines are counted from the start value, not from zero: 10 + 50 = 60.
    EXPECT_EQ(TrimmingGridLines(10, 120, 50), std::vector<int>{60}) << "two whole steps give one line";
    EXPECT_TRUE(TrimmingGridLines(10, 99, 50).empty()) << "fewer than two steps give none";
    // A step of zero has to be caught before it is used, since dividing by it or advancing by it
    // could not end well. The answer is an empty list.
    EXPECT_TRUE(TrimmingGridLines(0, 400, 0).empty());
    // The ratios in list order; the free size's text is the string table's.
    EXPECT_EQ(TrimmingAspectLabel(0), nullptr);
    EXPECT_STREQ(TrimmingAspectLabel(1), "1:1");
    EXPECT_STREQ(TrimmingAspectLabel(9), "9:16");
    // Both sides must reach 200, so a long side does not make up for a short one. The limit itself
    // is allowed, as 200 by 200 shows.
    EXPECT_FALSE(TrimmingAllowed(199, 4000));
    EXPECT_TRUE(TrimmingAllowed(200, 200));
}

TEST(ParameterPoolRulesTest, NamesThatCouldLeaveTheSettingsFolderAreRefused)
{
    // A slash is refused wherever it stands, and so are control characters such as tab and
    // newline. Dots are refused only when they are the whole name, "." or "..", because those mean
    // folders; "..x" is an ordinary file name. A name of nothing but spaces counts as empty, not
    // as invalid.
    const std::pair<const char*, ParameterPoolName> cases[] = {
        {"Evening look", ParameterPoolName::Ok},    {"a:b (2)", ParameterPoolName::Ok},
        {"..x", ParameterPoolName::Ok},             {"", ParameterPoolName::Empty},
        {"   ", ParameterPoolName::Empty},          {"a/b", ParameterPoolName::Invalid},
        {"../up", ParameterPoolName::Invalid},      {"/", ParameterPoolName::Invalid},
        {".", ParameterPoolName::Invalid},          {"..", ParameterPoolName::Invalid},
        {"tab\there", ParameterPoolName::Invalid},  {"line\nbreak", ParameterPoolName::Invalid},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ParameterPoolCheckName(name), expected) << name;
    // The name goes into the file name as it stands, with just the extension added. That is why
    // the check above has to come first.
    EXPECT_EQ(ParameterPoolFileName("Evening look"), "Evening look.xml");
}

// ------------------------------------------------------- with a document

// The application running and a raw document open, shown through the
// application's development view (the one the version panel uses).
class VersionsOnADocument : public tavrin::uitest::ShellFixture {
protected:
    // The order matters: HOME and the clock are set before the launch so that the application
    // starts with both, and the view exists only once the session runs. An ASSERT that fails here
    // ends the set-up early, and TearDown copes with that.
    void SetUp() override
    {
        tavrin::uitest::ShellFixture::SetUp();
        // The application's settings folder lies under HOME, so saved parameter sets end up in the
        // test's own directory. The ParameterPool tests look for their files there.
        environment.Set("HOME", Path("home"));
        // The kit is given the address of a member of this fixture, so TearDown must take it back
        // before the fixture is destroyed.
        KitSetClock(&clock);
        ASSERT_TRUE(session.Launch());
        view = session.GetBfViewDevelopment();
        ASSERT_NE(view, nullptr);
        kpx = Path("pictures/photo.kpx");
        std::string why;
        // The picture is 320 by 240. Trimming tests further down count on the width of 320 as the
        // edge at which a crop stops.
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(320, 240), kpx, &why))
            << why;
        document = Open(kpx);
        ASSERT_TRUE(document);
    }

    // The panel goes first because it is bound to the session's view. Documents are closed while
    // the session still runs, their handles are dropped, and only then does the session shut down.
    void TearDown() override
    {
        panel.reset();
        // When the launch failed in SetUp there is no running session, and the document steps are
        // skipped.
        if (session.IsRunning()) {
            for (const XpSharedPtr<BfDocument>& open : opened) BfDocumentController::Get()->CloseDocument(open);
            opened.clear();
            document.reset();
            session.Shutdown();
        }
        KitSetClock(nullptr);
        tavrin::uitest::ShellFixture::TearDown();
    }

    // Opening goes on after OpenDocument returns, so this waits until the application's view shows
    // the new document with its parameters. Each call therefore moves the view, and a panel bound
    // to it, to the document opened last. On failure the result is an empty handle, which callers
    // check with ASSERT.
    XpSharedPtr<BfDocument> Open(const std::string& path)
    {
        int32_t status = -1;
        XpSharedPtr<BfDocument> made = BfDocumentController::Get()->OpenDocument(path.c_str(), &status);
        EXPECT_TRUE(made) << status;
        if (!made) return made;
        // Listed before the wait, so TearDown closes the document even if the view does not take
        // it in time.
        opened.push_back(made);
        // The view can point at the document before its development parameters have arrived, so
        // both are waited for. SpinUntil keeps checking the condition until it holds or the wait
        // is given up.
        EXPECT_TRUE(SpinUntil([&] { return view->GetDocument().get() == made.get() && view->HasParameters(); }));
        made->SetBoundView(view);
        return made;
    }

    // The version panel in a side bar, bound to the application's view.
    void MakePanel()
    {
        panel = std::make_unique<BmVersionPanelView>();
        panel->resize(325, 260);
        panel->Initialize();
        panel->Enable(true, 1);
        panel->Reinitialize(view);
        panel->versionView()->closePanel(nullptr);  // expanded: the palette shows
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // A plain pointer into the panel: it is valid as long as the panel lives, and Rows, Cell
        // and ClickRow go through it. Call MakePanel or set it by hand before using them.
        palette = panel->palette();
        palette->UpdateControls();
    }

    // This is the stack of the raw document opened in SetUp, even after another document was
    // opened. Tests with a second document read that document's own stack.
    BfVersionStack* Stack() const { return document->GetVersionStack(); }
    int Rows() const { return palette->m_versionList->rowCount(); }
    // A cell without an item reads as an empty string, so a comparison with an empty text holds
    // for a blank cell and for an absent one.
    QString Cell(int row, int column) const
    {
        const QTableWidgetItem* item = palette->m_versionList->item(row, column);
        return item ? item->text() : QString();
    }
    // The click lands in column 2, the date cell. visualRect gives coordinates of the list's
    // viewport, so the viewport gets the event, not the list itself.
    void ClickRow(int row)
    {
        VersionStackView* list = palette->m_versionList;
        const QRect cell = list->visualRect(list->model()->index(row, 2));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    int32_t UndoCount() const { return document->GetCommandHistory()->GetUndoCount(); }
    // The id of the command that Undo would take back next, or 0 when the history is empty. Tests
    // use it together with UndoCount to see which command ran and that it ran once.
    int32_t TopCode() const
    {
        const XpSharedPtr<BfCommand> top = document->GetCommandHistory()->GetUndoCommand();
        return top ? top->GetCommandId() : 0;
    }

    // Members are built in this order and destroyed in reverse, so the fake services and the clock
    // exist before the session and outlive it.
    KitFakeServices fakes;
    KitTestClock clock;
    BmApplication session;
    BfViewDevelopment* view = nullptr;
    std::string kpx;
    XpSharedPtr<BfDocument> document;
    // Whatever is in this list is closed by TearDown. Open adds to it; a document opened another
    // way has to be added by the test, as the edit window test does.
    std::vector<XpSharedPtr<BfDocument>> opened;
    // Empty in tests that do not show a panel; TearDown's reset is harmless then.
    std::unique_ptr<BmVersionPanelView> panel;
    DevVersionPaletteView* palette = nullptr;
};

TEST_F(VersionsOnADocument, AddSetCurrentAndDeleteThroughThePanel)
{
    MakePanel();
    // The fixture file decides how many versions there are at the start, so the later counts are
    // relative to this number.
    const int32_t start = Stack()->GetVersionCount();
    ASSERT_GE(start, 1);
    ASSERT_EQ(Rows(), start);
    // The row of the version being edited is selected.
    bool found = false;
    // The as-shot version has the id 0, so the returned id alone could not tell it from an empty
    // selection. The flag makes the difference.
    EXPECT_EQ(palette->SelectedVersionId(&found), Stack()->GetActiveVersionId());
    EXPECT_TRUE(found);

    // The as-shot row: Delete off, Add on; the development palettes are off.
    bool asShotHidden = false;
    // The first hook receives whether the as-shot version is the one being edited, and the test
    // keeps the last value it was given. The second hook is not of interest here and does nothing.
    palette->SetWindowHooks([&](bool asShot) { asShotHidden = asShot; }, [] {});
    ClickRow(0);
    EXPECT_EQ(palette->SelectedVersionId(), 0u);
    EXPECT_FALSE(palette->m_btnDelete->isEnabled());
    EXPECT_TRUE(palette->m_btnCreate->isEnabled());
    EXPECT_TRUE(asShotHidden);
    // contains and not endsWith: the as-shot version may also be the current one, and then the
    // current line follows.
    EXPECT_TRUE(Cell(0, 2).contains(QString::fromStdString("\n" + Text("Strings/VersionStack/AsShot"))));

    // Add: a copy of the as-shot version, shown and edited at once.
    const int32_t undos = UndoCount();
    QTest::mouseClick(palette->m_btnCreate, Qt::LeftButton);
    ASSERT_EQ(Stack()->GetVersionCount(), start + 1);
    EXPECT_EQ(UndoCount(), undos + 1);
    EXPECT_EQ(TopCode(), 10026);
    EXPECT_EQ(Rows(), start + 1);
    // A new version goes to the end, and positions count from zero. With one version at the start,
    // the added one is at position 1.
    const uint32_t added = uint32_t(Stack()->GetVersionIdAt(start));
    EXPECT_EQ(Stack()->GetActiveVersionId(), added);
    EXPECT_EQ(palette->SelectedVersionId(), added) << "the list follows the version being edited";
    EXPECT_FALSE(asShotHidden);
    EXPECT_TRUE(palette->m_btnDelete->isEnabled());
    EXPECT_TRUE(palette->m_btnCurrent->isEnabled());

    // Set to current: the row's date cell gains the current line, the button
    // goes off.
    QTest::mouseClick(palette->m_btnCurrent, Qt::LeftButton);
    // Being edited and being current are two separate marks. Adding moved the first to the new
    // version; only this button moves the second.
    EXPECT_EQ(Stack()->GetCurrentVersionId(), added);
    EXPECT_TRUE(Cell(start, 2).endsWith(QString::fromStdString("\n" + Text("Strings/VersionStack/Current"))));
    EXPECT_FALSE(palette->m_btnCurrent->isEnabled());

    // Clicking the row being edited again executes nothing; another row
    // switches the version being edited (one command).
    const int32_t beforeClicks = UndoCount();
    ClickRow(start);
    EXPECT_EQ(UndoCount(), beforeClicks);
    ClickRow(0);
    EXPECT_EQ(Stack()->GetActiveVersionId(), 0u);
    EXPECT_EQ(UndoCount(), beforeClicks + 1);
    EXPECT_EQ(TopCode(), 10041);
    // The new version is made the edited one again, since Delete acts on the selected row.
    ClickRow(start);
    EXPECT_EQ(Stack()->GetActiveVersionId(), added);

    // Delete it: the mark moves to the version before it.
    QTest::mouseClick(palette->m_btnDelete, Qt::LeftButton);
    EXPECT_EQ(Stack()->GetVersionCount(), start);
    EXPECT_EQ(TopCode(), 10029);
    EXPECT_EQ(Rows(), start);
    // Looking up an id that is gone gives an empty handle, not a neighbouring version.
    EXPECT_EQ(Stack()->FindVersion(added).get(), nullptr);
    EXPECT_NE(Stack()->GetCurrentVersionId(), added);

    // The as-shot version never goes, even when asked directly.
    ClickRow(0);
    // The button is off for this row, so a click could not reach the handler. Calling it directly
    // shows that the handler has its own check and does not rely on the button's state.
    palette->OnButtonVersionDelete();
    EXPECT_NE(Stack()->FindVersion(0).get(), nullptr);
}

TEST_F(VersionsOnADocument, TenVersionsAreTheLimitAndEditsAreMarked)
{
    MakePanel();
    // A click adds one version and makes it the edited one. The check inside stops the test if the
    // button goes off before the limit is reached, because clicks on a disabled button would add
    // nothing and the loop would not end.
    while (Stack()->GetVersionCount() < kBmMaxVersions) {
        ASSERT_TRUE(palette->m_btnCreate->isEnabled()) << Stack()->GetVersionCount();
        QTest::mouseClick(palette->m_btnCreate, Qt::LeftButton);
    }
    EXPECT_EQ(Rows(), kBmMaxVersions);
    EXPECT_FALSE(palette->m_btnCreate->isEnabled());
    palette->OnButtonVersionAdd();  // asked directly, it refuses an eleventh too
    EXPECT_EQ(Stack()->GetVersionCount(), kBmMaxVersions);

    // An edit of the version being edited marks its row; undoing it unmarks.
    const int row = Stack()->GetVersionIndex(Stack()->GetActiveVersionId());
    EXPECT_EQ(Cell(row, 0), QString());
    // A relative change is certain to differ from the present value. ApplyDevelopment then turns
    // it into a command in the history, and UpdateControls makes the list read the mark again.
    view->SetContrast(view->GetContrast() + 10);
    view->ApplyDevelopment();
    palette->UpdateControls();
    EXPECT_EQ(Cell(row, 0), QStringLiteral("*"));
    // This makes sure that the edit is on top of the history. If it were not, the undo below would
    // take back one of the added versions instead.
    ASSERT_EQ(TopCode(), 10010);
    ASSERT_EQ(document->GetCommandProcessor()->Undo(document->GetCommandHistory()->GetUndoCommand()), 0);
    palette->UpdateControls();
    // The mark follows the state of the version, not the fact that it was once edited: after the
    // undo the cell is blank again.
    EXPECT_EQ(Cell(row, 0), QString());
    SaveArtefact(panel.get(), QStringLiteral("version-panel"));
}

TEST_F(VersionsOnADocument, ASavedKpxReopensWithTheSameVersions)
{
    MakePanel();
    QTest::mouseClick(palette->m_btnCreate, Qt::LeftButton);
    QTest::mouseClick(palette->m_btnCreate, Qt::LeftButton);
    // The second new version is now both current and edited. The exposure set next therefore lands
    // in the current version, which is where it is looked for after reopening.
    QTest::mouseClick(palette->m_btnCurrent, Qt::LeftButton);
    view->SetExposure(150);
    view->ApplyDevelopment();
    const int32_t count = Stack()->GetVersionCount();
    const uint32_t current = Stack()->GetCurrentVersionId();
    // The ids are kept in list order. Reopening must bring back the same ids in the same order, so
    // a writer that numbers the versions afresh would fail here.
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < count; ++i) ids.push_back(Stack()->GetVersionIdAt(i));

    const std::string saved = Path("pictures/saved.kpx");
    // A result of 0 means that the writing was accepted. The file itself is finished later, hence
    // the wait below.
    ASSERT_EQ(BfDocumentController::Get()->WriteRaw(false, document, saved.c_str(), 1), 0);
    // The target appears by renaming the finished file; then the writer ends.
    ASSERT_TRUE(SpinUntil([&] {
        // The writer or its job may already be gone when this is asked. No job counts as finished,
        // but the file must exist in either case, so a writer that vanished without a result does
        // not pass.
        const XpSharedPtr<BfDocumentWriter> writer = document->GetWriter();
        const XpSharedPtr<IBfDocumentWriterImpl> job = writer ? writer->GetImplementation() : XpSharedPtr<IBfDocumentWriterImpl>();
        return QFileInfo::exists(QString::fromStdString(saved)) && (!job || job->IsFinished());
    }));

    const XpSharedPtr<BfDocument> reopened = Open(saved);
    ASSERT_TRUE(reopened);
    BfVersionStack* stack = reopened->GetVersionStack();
    ASSERT_EQ(stack->GetVersionCount(), count);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(stack->GetVersionIdAt(i), ids[size_t(i)]);
    EXPECT_EQ(stack->GetCurrentVersionId(), current);
    EXPECT_EQ(stack->FindVersion(current)->GetParameters().GetUserParameter()->Exposure, 150);
    // The panel lists the reopened document's versions.
    palette->UpdateControls();
    // The panel was made for the first document. It is bound to the view, and Open moved the view,
    // so it now lists the new document without being set up again.
    EXPECT_EQ(Rows(), count);
}

TEST_F(VersionsOnADocument, AJpegDocumentNeverAddsVersions)
{
    // Opened before the panel is made, so the view already shows the JPEG when the panel is bound
    // to it. The raw document from SetUp stays open next to it.
    const XpSharedPtr<BfDocument> jpeg = Open(Picture("small.jpg"));
    ASSERT_TRUE(jpeg);
    MakePanel();
    // Versions belong to raw documents: a JPEG has none to list or copy.
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(palette->m_btnCreate->isEnabled());
    // Called directly because the button is off; the handler has to refuse as well.
    palette->OnButtonVersionAdd();
    EXPECT_EQ(jpeg->GetVersionStack()->GetVersionCount(), 0);
}

TEST_F(VersionsOnADocument, WithoutADocumentTheListIsEmptyAndTheButtonsAreOff)
{
    panel = std::make_unique<BmVersionPanelView>();
    panel->Initialize();
    // No view means no document to ask. Updating the controls and the list's data calls must cope
    // with that.
    panel->Reinitialize(nullptr);
    palette = panel->palette();
    palette->UpdateControls();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(palette->NumberOfRows(), 0);
    // With no rows, even row 0 is out of range. The answer is an invalid QVariant, not an empty
    // text.
    EXPECT_FALSE(palette->ObjectValue("DateTime", 0).isValid());
    for (QWidget* button : std::initializer_list<QWidget*>{palette->m_btnCreate, palette->m_btnCurrent,
                                                           palette->m_btnDelete})
        EXPECT_FALSE(button->isEnabled());
}

TEST_F(VersionsOnADocument, TheSideBarKeepsTheVersionPanel25HighCollapsedAndAtLeast200Expanded)
{
    QWidget window;
    window.resize(340, 700);
    // The side bar is built here without the window controller, so the test sets the geometry
    // itself.
    const BmEditSideBar bar = BmBuildEditSideBar(&window);
    bar.side->setGeometry(0, 0, 333, 700);
    bar.stack->Initialize();
    bar.versions->Initialize();
    bar.versions->Reinitialize(view);
    bar.split->Initialize();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(bar.split->isVersionClose());
    EXPECT_EQ(bar.versions->height(), kBmVersionPanelCollapsed);
    // Equal minimum and maximum heights fix the pane, so the splitter has no room to move it.
    EXPECT_EQ(bar.versions->minimumHeight(), bar.versions->maximumHeight()) << "the divider cannot move";

    bar.versions->versionView()->closePanel(nullptr);  // expand
    EXPECT_FALSE(bar.split->isVersionClose());
    EXPECT_GE(bar.versions->height(), kBmVersionPanelMinimum);
    // Expanded, only the lower bound remains, so the divider can be dragged but the panel does not
    // shrink below it.
    EXPECT_EQ(bar.versions->minimumHeight(), kBmVersionPanelMinimum);
    EXPECT_EQ(bar.versions->versionView()->height(), bar.versions->height()) << "the palette fills the panel";
    // The version list takes the room the collapsed palettes leave: the
    // stack's pane is as tall as its frames, with nothing empty below them.
    EXPECT_EQ(bar.stack->FramesHeight(), kBmPaletteCount * kBmCollapsedHeight);
    EXPECT_EQ(bar.scroll->height(), bar.stack->FramesHeight());
    EXPECT_GE(bar.versions->palette()->m_versionList->height(), 5 * kBmVersionRowHeight);

    // A taller window gives everything to the stack.
    const int versionHeight = bar.versions->height();
    const int stackHeight = bar.scroll->height();
    window.resize(340, 800);
    // The side bar was placed with setGeometry and not by a layout, so it does not follow the
    // window and is resized separately. Its height grows from 700 to 800, and these 100 have to
    // turn up in the stack alone.
    bar.side->resize(333, 800);
    // Layout requests caused by the resize may still be waiting in the event queue; they are
    // handled before the heights are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.versions->height(), versionHeight);
    EXPECT_EQ(bar.scroll->height(), stackHeight + 100);
    SaveArtefact(&window, QStringLiteral("edit-side-bar"));

    bar.versions->versionView()->closePanel(nullptr);  // collapse again
    EXPECT_EQ(bar.versions->height(), kBmVersionPanelCollapsed);
}

TEST_F(VersionsOnADocument, TheEditWindowShowsTheVersionPanelAndRunsTheCropCommand)
{
    auto* edit = dynamic_cast<BmEditDocument*>(session.DocumentController()->CurrentDoc());
    ASSERT_NE(edit, nullptr);
    BmWindowController* controller = edit->GetWindowController();
    ASSERT_NE(controller, nullptr);
    BmVersionPanelView* versions = controller->VersionPanel();
    ASSERT_NE(versions, nullptr) << "the version panel is the side bar's lower pane";
    EXPECT_NE(dynamic_cast<BmMainSplitView*>(versions->parentWidget()), nullptr);
    const std::string copy = Path("pictures/other.kpx");
    // The window reads a copy under another path, since the first file is already open from SetUp.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kpx), QString::fromStdString(copy)));
    ASSERT_TRUE(edit->ReadFromFileLocal(QString::fromStdString(copy), {}));
    const XpSharedPtr<BfDocument> shown = edit->GetBfDocument();
    ASSERT_TRUE(shown);
    // This document did not come through Open, so it is added by hand for TearDown to close.
    opened.push_back(shown);
    controller->ChangeViewMode(3, false);
    DevVersionPaletteView* list = versions->palette();
    // The list is up to date only when it points at the shown document and has as many rows as
    // that document has versions. Checking the document alone could catch it before it was filled.
    ASSERT_TRUE(SpinUntil([&] {
        return list->Document().get() == shown.get() &&
               list->m_versionList->rowCount() == shown->GetVersionStack()->GetVersionCount();
    }));
    EXPECT_TRUE(list->m_versionList->isEnabled());

    // Edit > Crop and Straighten runs the trimming window modally over the
    // shown picture; Cancel ends it.
    bool trimmingShown = false;
    // Perform does not return while the trimming window is up, so the closing step must be posted
    // beforehand; it then runs inside the modal loop. Capturing locals by reference works because
    // Perform returns within this scope. If a different window came up, the flag would stay false.
    KitPostToMainThread([&] {
        if (auto* trim = dynamic_cast<TrimmingAndInclinationView*>(KitModalWindow())) {
            trimmingShown = trim->TrimView()->GetDocument().get() == shown.get();
            trim->ReceiveClose(0);
        }
    });
    EXPECT_TRUE(session.Commands().Perform(KitCommand{"receiveEditCropAndInc", 323, nullptr}));
    EXPECT_TRUE(trimmingShown);
    EXPECT_FALSE(KitIsModalUp());
    versions->versionView()->closePanel(nullptr);  // expanded below the stack
    EXPECT_GE(versions->height(), kBmVersionPanelMinimum);
    SaveArtefact(controller->Window(), QStringLiteral("edit-window-versions"));
}

// ------------------------------------------------------------- trimming

class TrimmingWindow : public VersionsOnADocument {
protected:
    void SetUp() override
    {
        VersionsOnADocument::SetUp();
        // The grid setting is a global that outlives the window, so a value left by an earlier
        // test is cleared before the window reads it.
        g_trimmingGrid = false;
        trim = std::make_unique<TrimmingAndInclinationView>();
        trim->InitWithDocument(document);
        trim->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(trim.get()));
    }
    void TearDown() override
    {
        // The window works on the document and is destroyed before the base class closes that
        // document.
        trim.reset();
        VersionsOnADocument::TearDown();
    }
    std::unique_ptr<TrimmingAndInclinationView> trim;
};

TEST_F(TrimmingWindow, OneToOneOnFourThousandByThreeThousandIsCentred)
{
    BfViewTrimAndInclination* model = trim->TrimView();
    // The model is told a larger picture than the 320 by 240 file, which gives round numbers for
    // the crop.
    model->SetImageSize(4000, 3000);
    model->SetViewSize(600, 400);
    trim->m_showTrimRect->setChecked(true);
    // setChecked does not emit clicked, so the handler is called by hand to act like a user's
    // click. The combo box is treated the same way below.
    trim->ReceiveCheckBox(trim->m_showTrimRect);
    trim->m_comboSize->setCurrentIndex(1);
    trim->ComboSelectionDidChange();
    const XpRectTemplate<long>& crop = model->GetRealTrimRect();
    // The largest square in 4000 by 3000 has sides of 3000. Centred, it leaves (4000 - 3000) / 2 =
    // 500 on the left and ends at 500 + 3000 = 3500.
    EXPECT_EQ(crop.left, 500);
    EXPECT_EQ(crop.top, 0);
    EXPECT_EQ(crop.right, 3500);
    EXPECT_EQ(crop.bottom, 3000);
    EXPECT_EQ(trim->m_widthTrim->text(), QStringLiteral("3000"));
    EXPECT_EQ(trim->m_heightTrim->text(), QStringLiteral("3000"));
    // The free size is half the picture, centred.
    trim->m_comboSize->setCurrentIndex(0);
    trim->ComboSelectionDidChange();
    // Half of 4000 is 2000, so the crop runs from 1000 to 3000. The earlier square does not
    // influence it.
    EXPECT_EQ(model->GetRealTrimRect().left, 1000);
    EXPECT_EQ(model->GetRealTrimRect().right, 3000);
}

TEST_F(TrimmingWindow, TypedSizesAreFilteredAsTheyAreTyped)
{
    trim->m_showTrimRect->setChecked(true);
    trim->ReceiveCheckBox(trim->m_showTrimRect);
    ASSERT_TRUE(trim->m_widthTrim->isEnabled());
    trim->m_widthTrim->clear();
    // The filter runs during typing. The letter is dropped, 12345 already exceeds the cap and
    // turns into 10000, and the digits that follow cannot raise it.
    QTest::keyClicks(trim->m_widthTrim, QStringLiteral("12a345678"));
    EXPECT_EQ(trim->m_widthTrim->text(), QStringLiteral("10000"));
    // Committed, the size is fitted into the picture (320 wide).
    trim->TextFieldDidEdit(trim->m_widthTrim);
    EXPECT_EQ(trim->m_widthTrim->text(), QStringLiteral("320"));
    // 7 is acceptable while typing, since a longer number may be on its way. The minimum is
    // applied only when the field is committed.
    trim->m_heightTrim->setText(QStringLiteral("7"));
    trim->TextFieldDidEdit(trim->m_heightTrim);
    EXPECT_EQ(trim->m_heightTrim->text(), QStringLiteral("100")) << "never below 100";
}

TEST_F(TrimmingWindow, TheAngleStopsAtTenDegreesEitherWay)
{
    // A hundred steps of a tenth reach the limit exactly. The comparison below allows very little
    // deviation: simply adding 0.1 a hundred times ends near 9.99999999999998 and would fail it.
    for (int press = 0; press < 100; ++press) QTest::mouseClick(trim->m_plusButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(trim->TrimView()->GetInclination(), 10.0);
    EXPECT_EQ(trim->m_inclinationiValue->text(), QStringLiteral("10.0"));
    // The slider counts in tenths of a degree, so 100 stands for 10.0 and, at the end of the test,
    // 3 stands for 0.3.
    EXPECT_EQ(trim->m_inclinationiSlider->value(), 100);
    QTest::mouseClick(trim->m_plusButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(trim->TrimView()->GetInclination(), 10.0);
    // Here setValue alone moves the angle, without a call to a handler.
    trim->m_inclinationiSlider->setValue(-100);
    EXPECT_DOUBLE_EQ(trim->TrimView()->GetInclination(), -10.0);
    QTest::mouseClick(trim->m_minusButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(trim->TrimView()->GetInclination(), -10.0);
    EXPECT_EQ(trim->m_inclinationiValue->text(), QStringLiteral("-10.0"));
    trim->m_inclinationiSlider->setValue(3);
    EXPECT_DOUBLE_EQ(trim->TrimView()->GetInclination(), 0.3);
}

TEST_F(TrimmingWindow, OkExecutesOneCommandOnlyAfterAChangeAndCancelNone)
{
    const int32_t start = UndoCount();
    // OK without a change: nothing.
    trim->ReceiveClose(kTrimTagOk);
    EXPECT_EQ(UndoCount(), start);

    // Cancel after dragging, typing and turning: nothing.
    trim->InitWithDocument(document);
    trim->show();
    QTest::mouseClick(trim->m_plusButton, Qt::LeftButton);
    trim->m_showTrimRect->setChecked(true);
    trim->ReceiveCheckBox(trim->m_showTrimRect);
    trim->m_widthTrim->setText(QStringLiteral("150"));
    trim->TextFieldDidEdit(trim->m_widthTrim);
    QTest::mouseClick(trim->m_CancelButton, Qt::LeftButton);
    EXPECT_EQ(UndoCount(), start);
    EXPECT_FALSE(trim->isVisible());

    // OK after a change: one 10050, with the grid remembered.
    trim->InitWithDocument(document);
    trim->show();
    trim->m_showTrimRect->setChecked(true);
    trim->ReceiveCheckBox(trim->m_showTrimRect);
    trim->m_comboSize->setCurrentIndex(1);
    trim->ComboSelectionDidChange();
    QTest::mouseClick(trim->m_plusButton, Qt::LeftButton);
    trim->m_showGridCheck->setChecked(true);
    trim->ReceiveCheckBox(trim->m_showGridCheck);
    SaveArtefact(trim.get(), QStringLiteral("trimming-window"));
    QTest::mouseClick(trim->m_OKButton, Qt::LeftButton);
    EXPECT_EQ(UndoCount(), start + 1);
    EXPECT_EQ(TopCode(), 10050);
    EXPECT_TRUE(g_trimmingGrid);
    // Read from the development view and not from the trimming window, so this shows what the
    // command stored in the document.
    const _tagTrimmingInclinationStatus status = view->GetTrimAndInclination();
    EXPECT_TRUE(status.trimming);
    EXPECT_EQ(status.rect.right - status.rect.left, status.rect.bottom - status.rect.top) << "1:1";
    // One press of plus is one tenth of a degree. The press in the cancelled round left nothing
    // behind, or this would be 0.2.
    EXPECT_NEAR(status.angle, 0.1, 1e-9);

    // Opened again, the window shows the stored state; OK changes nothing.
    trim->InitWithDocument(document);
    EXPECT_TRUE(trim->m_showTrimRect->isChecked());
    EXPECT_EQ(trim->m_comboSize->currentIndex(), 1);
    EXPECT_TRUE(trim->m_showGridCheck->isChecked());
    // The window compares with the stored state, not with an untouched picture. A crop and an
    // angle are set, yet nothing differs from what is stored, so no second command is added.
    trim->ReceiveClose(kTrimTagOk);
    EXPECT_EQ(UndoCount(), start + 1);
}

TEST_F(TrimmingWindow, DraggingTheCropMovesItInsideThePicture)
{
    trim->m_showTrimRect->setChecked(true);
    trim->ReceiveCheckBox(trim->m_showTrimRect);
    trim->m_comboSize->setCurrentIndex(0);
    trim->ComboSelectionDidChange();
    BfViewTrimAndInclination* model = trim->TrimView();
    // A copy, because the model returns a reference to a rectangle that the drag will change.
    // Without the copy, the size comparison below would compare the rectangle with itself.
    const XpRectTemplate<long> before = model->GetRealTrimRect();
    // This rectangle is in the preview's coordinates, which the mouse needs; the real one counts
    // in picture pixels.
    const XpRectTemplate<long>& shown = model->GetTrimRect();
    const QPoint centre(int(shown.left + shown.right) / 2, int(shown.top + shown.bottom) / 2);
    QWidget* preview = trim->Preview();
    QTest::mousePress(preview, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_FALSE(trim->Preview()->HandlesShown()) << "moving hides the handles";
    // A move event names no button of its own but reports the left one as held, and that is what
    // makes it a drag. The distance of 2000 goes far beyond the edge.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(2000, 0)), preview->mapToGlobal(QPointF(centre)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(preview, &move);
    // The release is back at the starting point. The crop must stay where the move put it and not
    // jump back.
    QTest::mouseRelease(preview, Qt::LeftButton, Qt::NoModifier, centre);
    const XpRectTemplate<long>& after = model->GetRealTrimRect();
    // The free crop of a picture 320 wide runs from 80 to 240. Pushed against the right edge it
    // runs from 160 to 320: it is shifted as a whole and keeps its width.
    EXPECT_EQ(after.right, 320) << "stopped at the picture's edge";
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_TRUE(trim->Preview()->HandlesShown());
}

TEST_F(TrimmingWindow, APictureUnder200PixelsASideCannotBeTrimmed)
{
    // A single side under 200 is enough to forbid trimming. Changing the size does not refresh the
    // controls by itself here; ResetParam is called for that.
    trim->TrimView()->SetImageSize(150, 400);
    trim->ResetParam();
    EXPECT_FALSE(trim->m_showTrimRect->isEnabled());
    EXPECT_FALSE(trim->m_comboSize->isEnabled());

    // Real pictures: the edit command (the crop button and menu item) and
    // the window, straightening included, follow the picture's size.
    struct Case {
        const char* name;
        int width, height;
        bool allowed;
    };
    // Either side alone can be the short one, and 198 lies just under the limit while 200 is
    // allowed.
    const Case cases[] = {
        {"small", 150, 120, false}, {"narrow", 198, 400, false}, {"low", 400, 198, false}, {"enough", 200, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string("pictures/") + c.name + ".kpx");
        std::string why;
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(c.width, c.height),
                                                          path, &why))
            << why;
        const XpSharedPtr<BfDocument> picture = Open(path);
        ASSERT_TRUE(picture);
        EXPECT_EQ(TrimmingAndInclinationController::IsAllowedFor(picture), c.allowed);
        const BmDocumentState state = BmGatherDocumentState(picture);
        EXPECT_EQ(state.trimmable, c.allowed);
        // The flag starts with the opposite of what is expected, so a validator that returned true
        // without setting it would be noticed.
        bool enabled = !c.allowed, checked = false;
        EXPECT_TRUE(BmValidateDocumentCommand(state, 323, &enabled, &checked));
        EXPECT_EQ(enabled, c.allowed);

        trim->InitWithDocument(picture);
        EXPECT_EQ(trim->m_showTrimRect->isEnabled(), c.allowed);
        EXPECT_EQ(trim->m_inclinationiSlider->isEnabled(), c.allowed);
        EXPECT_EQ(trim->m_minusButton->isEnabled(), c.allowed);
        EXPECT_EQ(trim->m_plusButton->isEnabled(), c.allowed);
        // Qt does not deliver mouse clicks to a disabled button, so the angle stays 0.0 for the
        // pictures that are too small.
        QTest::mouseClick(trim->m_plusButton, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(trim->TrimView()->GetInclination(), c.allowed ? 0.1 : 0.0);
        if (!c.allowed && c.width == 150) SaveArtefact(trim.get(), QStringLiteral("trimming-window-small-picture"));
        // The same window serves the next picture. It is closed and shown again so that the next
        // clicks go to a visible window.
        trim->ReceiveClose(0);
        trim->show();
    }
}

// ------------------------------------------------------ parameter settings

class ParameterSettings : public VersionsOnADocument {
protected:
    // The set is a copy of the view's current parameters with the change applied to it. The
    // document is not touched, so one test can build several sets in a row.
    BfDevelopmentParameters Set(const std::function<void(vexo_quenor::QnUserParameter&)>& change)
    {
        BfDevelopmentParameters set;
        EXPECT_TRUE(view->CopyCurrentParameters(&set));
        change(*set.GetUserParameter());
        return set;
    }
    // Row numbers count from 1 here, as in the expectations, while the vector counts from 0. There
    // is no range check, so the number of rows has to be asserted first.
    static std::string Value(const std::vector<ParamsData>& rows, int number) { return rows[size_t(number - 1)].value; }
};

TEST_F(ParameterSettings, RowsNameEverySettingAndFormatItsValue)
{
    const std::vector<ParamsData> rows = ParameterSettingsRows(Set([](vexo_quenor::QnUserParameter& p) {
        p.Exposure = 300;
        p.DistortionCorrection = 1;
        p.enableHVK = 2;
        p.HVKAnkle = 4;
        p.HVKShoulder = 30;
        p.HVKShadowDetail = 70;
        p.Contrast = -5;
        p.enableNR = 1;
        p.nrGain = -1;
        p.nrChroma = 100;
        p.nrEdge = -100;
    }));
    ASSERT_EQ(rows.size(), 27u);
    // The order is part of what is tested. Three leading spaces mark a row that belongs to the
    // group above it; rows without them are settings or group headings of their own.
    const std::vector<std::string> names = {
        Text("Commands/11"), Text("Commands/6"), Text("Commands/7"), Text("Commands/8"), Text("Commands/24"),
        Text("Commands/10"), Text("Commands/37"), "   " + Text("Strings/PaletteFixedString/Amount"),
        "   " + Text("Strings/PaletteFixedString/Highlight"), "   " + Text("Strings/PaletteFixedString/Shadow"),
        Text("Commands/34"), Text("Commands/18"), Text("Commands/9"), Text("Strings/PaletteTitle/Shading"),
        "   " + Text("Strings/PaletteFixedString/Radius"), "   " + Text("Strings/PaletteFixedString/Strength"),
        "   " + Text("Strings/PaletteFixedString/Peripheral"), Text("Strings/PaletteTitle/Sharpness"),
        "   " + Text("Strings/PaletteFixedString/Amount"), "   " + Text("Commands/13"), "   " + Text("Commands/14"),
        "   " + Text("Strings/PaletteFixedString/Threshold"), Text("Commands/38"),
        "   " + Text("Strings/PaletteFixedString/Amount"), "   " + Text("Commands/33"), "   " + Text("Commands/17"),
        Text("Commands/30")};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rows[i].name, names[i]) << "row " << i + 1;
    // 300 units are one EV, so an exposure of 300 reads +1.00EV with its sign.
    EXPECT_EQ(Value(rows, 1), "+1.00EV");
    EXPECT_EQ(Value(rows, 6), "-5");
    // Mode 2 is the manual one, and only then do the three rows below it carry their values.
    EXPECT_EQ(Value(rows, 7), Text("Strings/PaletteFixedString/Manual"));
    EXPECT_EQ(Value(rows, 8), "4");
    EXPECT_EQ(Value(rows, 9), "30");
    EXPECT_EQ(Value(rows, 10), "70");
    EXPECT_EQ(Value(rows, 14), "") << "a group heading";
    EXPECT_EQ(Value(rows, 18), "");
    EXPECT_EQ(Value(rows, 23), "") << "noise reduction on shows its amounts instead";
    // The range from -100 to 100 is shown as 0 to 100: (-1 + 100) / 2 = 49.5, cut to 49. The two
    // rows after this are the ends of that range.
    EXPECT_EQ(Value(rows, 24), "49");
    EXPECT_EQ(Value(rows, 25), "100");
    EXPECT_EQ(Value(rows, 26), "0");
    EXPECT_EQ(Value(rows, 27), Text("Strings/PaletteFixedString/On"));
}

TEST_F(ParameterSettings, OptionalRowsFollowTheModes)
{
    struct Case {
        int32_t exposure, hvk, nr, nrGain, distortion;
        size_t rows;
        std::string exposureText, hvkText, nrText, gainText, distortionText;
    };
    const std::string off = Text("Strings/PaletteFixedString/Off");
    // The last row exists only for a distortion value of 1, shown as on, or 2, shown as off; with
    // 0 or 7 the table has 26 rows. An exposure of 1 is 1/300 EV and still reads +0.00EV. A noise
    // gain of 1 gives 50.5, cut to 50, and with noise reduction off the gain stays blank.
    const Case cases[] = {
        {-150, 0, 0, 0, 2, 27, "-0.50EV", off, off, "", off},
        {0, 1, 1, -100, 0, 26, "+0.00EV", Text("Strings/PaletteFixedString/Auto"), "", "0", ""},
        {600, 0, 1, 0, 7, 26, "+2.00EV", off, "", "50", ""},
        {-600, 1, 1, 100, 1, 27, "-2.00EV", Text("Strings/PaletteFixedString/Auto"), "", "100",
         Text("Strings/PaletteFixedString/On")},
        {1, 0, 1, 1, 1, 27, "+0.00EV", off, "", "50", Text("Strings/PaletteFixedString/On")},
    };
    for (const Case& c : cases) {
        const std::vector<ParamsData> rows = ParameterSettingsRows(Set([&](vexo_quenor::QnUserParameter& p) {
            p.Exposure = c.exposure;
            p.enableHVK = c.hvk;
            p.enableNR = c.nr;
            p.nrGain = c.nrGain;
            p.DistortionCorrection = c.distortion;
        }));
        ASSERT_EQ(rows.size(), c.rows) << c.exposure;
        EXPECT_EQ(Value(rows, 1), c.exposureText);
        EXPECT_EQ(Value(rows, 7), c.hvkText);
        // Outside the manual mode these rows remain in the table with empty values, so the numbers
        // of the rows after them do not shift.
        for (int row : {8, 9, 10}) EXPECT_EQ(Value(rows, row), "") << "HVK sub-row " << row;
        EXPECT_EQ(Value(rows, 23), c.nrText);
        EXPECT_EQ(Value(rows, 24), c.gainText);
        // With 26 rows there is no row 27, and reading it would go past the end.
        if (c.rows == 27) {
            EXPECT_EQ(Value(rows, 27), c.distortionText);
        }
    }
}

TEST_F(ParameterSettings, TheWindowShowsTheSetAndTheLightboxVariantHasNoOk)
{
    BfDevelopmentParameters set = Set([](vexo_quenor::QnUserParameter& p) { p.Exposure = 300; });
    set.SetName("Evening");
    ParameterSettingsDialog dialog;
    dialog.SetDataSet(set);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ParameterSettingsView* shown = dialog.mainView;
    EXPECT_EQ(dialog.windowTitle(), QString::fromStdString(Text("ShowProcessSettings/Title")));
    EXPECT_EQ(shown->textName->text(), QStringLiteral("Evening"));
    const std::vector<ParamsData> rows = ParameterSettingsRows(set);
    // Asserted, because the loop below uses the table's items without checking that they exist.
    ASSERT_EQ(shown->tableParameters->rowCount(), int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        EXPECT_EQ(shown->tableParameters->item(row, 0)->text().toStdString(), rows[size_t(row)].name);
        EXPECT_EQ(shown->tableParameters->item(row, 1)->text().toStdString(), rows[size_t(row)].value);
    }
    EXPECT_EQ(shown->ObjectValue(QStringLiteral("Value"), 0), QStringLiteral("+1.00EV"));
    // An unknown column name or a row past the end gives an empty text and not an error.
    EXPECT_EQ(shown->ObjectValue(QStringLiteral("Other"), 0), QString());
    EXPECT_EQ(shown->ObjectValue(QStringLiteral("Name"), 99), QString());
    // The header item carries a fixed column identifier next to its translated title, so a column
    // can be told apart in whatever language is shown.
    EXPECT_EQ(shown->tableParameters->horizontalHeaderItem(0)->data(Qt::UserRole).toString(), QStringLiteral("Name"));
    EXPECT_EQ(shown->tableParameters->horizontalHeaderItem(1)->text(),
              QString::fromStdString(Text("Strings/ParametersView/Column2")));
    EXPECT_EQ(shown->GetDataSet().GetUserParameter()->Exposure, 300) << "the copy the batch reads back";
    shown->SetTitle(QStringLiteral("~/Tavrin/Settings/a.xml"));
    EXPECT_EQ(shown->GetDataSet().GetName(), XpStringT<char>("Evening")) << "the title leaves the name";
    EXPECT_TRUE(shown->toneCurveView->HasPicture());
    SaveArtefact(&dialog, QStringLiteral("parameter-settings"));

    // The lightbox's companion: no OK, and closing it switches the
    // lightbox's parameter display off instead of ending a modal run.
    ParameterSettingsDialog lightbox;
    lightbox.SetupLightboxDialog(true);
    EXPECT_TRUE(lightbox.mainView->isLightboxMember);
    EXPECT_TRUE(lightbox.mainView->buttonOK->isHidden());
    auto* lightboxController = dynamic_cast<BcLbViewController*>(BfGetLbViewController());
    ASSERT_NE(lightboxController, nullptr);
    // Switched on first, so that switching it off on closing can be seen.
    lightboxController->SetShowParameters(true);
    lightbox.ShowWindowIfModal(false);
    lightbox.HideWindowIfModal(true);
    EXPECT_FALSE(lightboxController->IsShowParameters());

    // Modal: OK closes the window and ends the run.
    KitPostToMainThread([&] { QTest::mouseClick(dialog.mainView->buttonOK, Qt::LeftButton); });
    dialog.ShowWindowIfModal(true);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ParameterSettings, SetsHandedOverFromAnotherThreadReachTheTable)
{
    ParameterSettingsDialog dialog;
    const BfDevelopmentParameters set = Set([](vexo_quenor::QnUserParameter& p) { p.Exposure = -150; });
    std::thread feeder([&] { dialog.SetDataSet(set); });
    // The main thread waits here without handling events. SetDataSet must therefore hand the set
    // over and return; if it waited for the main thread, the two would block each other.
    feeder.join();
    // Widgets belong to the main thread, so the table is filled there, once its events are handled
    // again.
    ASSERT_TRUE(SpinUntil([&] { return dialog.mainView->tableParameters->rowCount() > 0; }));
    EXPECT_EQ(dialog.mainView->tableParameters->item(0, 1)->text(), QStringLiteral("-0.50EV"));
}

// ------------------------------------------------------------ parameter pool

class ParameterPool : public VersionsOnADocument {
protected:
    void SetUp() override
    {
        VersionsOnADocument::SetUp();
        pool = std::make_unique<DevParameterPoolPalettePanel>();
        pool->Initialize(nullptr, view);
        pool->show();
    }
    void TearDown() override
    {
        // Destroyed before the base class shuts down the session whose view it uses.
        pool.reset();
        VersionsOnADocument::TearDown();
    }
    // Saves under a name typed into the save window.
    void SaveAs(const QString& name)
    {
        // ReceiveSave runs the save window modally, so the typing and the click are posted first
        // and happen inside that run. The name is captured by value and stays valid for the task.
        KitPostToMainThread([this, name] {
            pool->m_saveWindow->m_editName->setText(name);
            QTest::mouseClick(pool->m_saveWindow->m_buttonOk, Qt::LeftButton);
        });
        pool->ReceiveSave();
    }
    QString Settings(const QString& file) const
    {
        return QString::fromStdString(Path("home/Tavrin/Settings/")) + file;
    }
    std::unique_ptr<DevParameterPoolPalettePanel> pool;
};

TEST_F(ParameterPool, SavesAppliesAndDeletes)
{
    EXPECT_EQ(pool->m_tableParameters->rowCount(), 0);
    EXPECT_FALSE(pool->m_buttonApply->isEnabled());
    view->SetExposure(240);
    view->ApplyDevelopment();
    SaveAs(QStringLiteral("Evening look"));
    EXPECT_TRUE(QFileInfo::exists(Settings(QStringLiteral("Evening look.xml"))));
    ASSERT_EQ(view->GetParameterPoolCount(), 1);
    ASSERT_EQ(pool->m_tableParameters->rowCount(), 1);
    EXPECT_EQ(pool->m_tableParameters->item(0, 0)->text(), QStringLiteral("Evening look"));

    // Apply: one finished command that brings the saved exposure back.
    view->SetExposure(-60);
    view->ApplyDevelopment();
    const int32_t undos = UndoCount();
    pool->m_tableParameters->selectRow(0);
    ASSERT_TRUE(pool->m_buttonApply->isEnabled());
    QTest::mouseClick(pool->m_buttonApply, Qt::LeftButton);
    EXPECT_EQ(UndoCount(), undos + 1);
    EXPECT_EQ(TopCode(), 10023);
    // The command is in the history at once, but the view may take over the new values a little
    // later, so this waits for them.
    EXPECT_TRUE(SpinUntil([&] { return view->GetExposure() == 240; }));

    // The forward-delete key removes the selected entry.
    pool->m_tableParameters->setFocus();
    QTest::keyClick(pool->m_tableParameters, Qt::Key_Delete);
    EXPECT_EQ(view->GetParameterPoolCount(), 0);
    EXPECT_EQ(pool->m_tableParameters->rowCount(), 0);
    EXPECT_FALSE(pool->m_buttonDelete->isEnabled());
    QTest::keyClick(pool->m_tableParameters, Qt::Key_Delete);  // nothing selected: nothing happens
    EXPECT_EQ(view->GetParameterPoolCount(), 0);
}

TEST_F(ParameterPool, RefusesASlashAndAsksBeforeReplacing)
{
    // Taken as a path, this name would lead one folder up, from Settings to
    // home/Tavrin/escape.xml. The test checks that very place as well as the alert.
    SaveAs(QStringLiteral("../escape"));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown.back().message, QString::fromStdString(Text("ParameterPool/InvalidName")));
    EXPECT_EQ(view->GetParameterPoolCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Path("home/Tavrin/escape.xml"))));

    SaveAs(QStringLiteral("Look"));
    ASSERT_EQ(view->GetParameterPoolCount(), 1);
    const QString file = Settings(QStringLiteral("Look.xml"));
    QFile::resize(file, 0);  // so that a replacement shows
    // Kept: asked, nothing written, nothing added.
    fakes.alerts.Answer(1);
    SaveAs(QStringLiteral("Look"));
    ASSERT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_EQ(fakes.alerts.shown.back().message, QString::fromStdString(Text("ParameterPool/Overwrite")));
    // The file was cut to zero bytes above, so a size of 0 proves that the refusal wrote nothing.
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_EQ(view->GetParameterPoolCount(), 1);
    // Replaced: the file is written again and the pool holds the name once.
    fakes.alerts.Answer(0);
    SaveAs(QStringLiteral("Look"));
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_EQ(view->GetParameterPoolCount(), 1);
}

TEST_F(ParameterPool, TheSaveWindowCutsLongNamesAndCancelChangesNothing)
{
    DevParameterPoolSaveWindow& window = *pool->m_saveWindow;
    // Freshly initialised, the window has no name, and OK stays off until there is one.
    window.Initialize();
    EXPECT_FALSE(window.m_buttonOk->isEnabled());
    window.m_editName->setText(QString(80, QLatin1Char('x')));
    // The text is cut in the field itself: of 80 characters the first 60 remain, and the name is
    // still accepted.
    EXPECT_EQ(window.m_editName->text().size(), 60);
    EXPECT_TRUE(window.m_buttonOk->isEnabled());
    window.m_editName->clear();
    EXPECT_FALSE(window.m_buttonOk->isEnabled());

    KitPostToMainThread([&] {
        window.m_editName->setText(QStringLiteral("Never"));
        // A valid name is in the field at this point, so it is Cancel alone that keeps the set
        // from being saved.
        QTest::mouseClick(window.m_buttonCancel, Qt::LeftButton);
    });
    pool->ReceiveSave();
    // An end code of 0 stands for a cancelled window. Neither the pool nor the settings folder may
    // have changed after it.
    EXPECT_EQ(window.m_endCode, 0);
    EXPECT_EQ(view->GetParameterPoolCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(Settings(QStringLiteral("Never.xml"))));
}

}  // namespace
