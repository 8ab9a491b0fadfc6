// The white-balance, ToneLook, colour, sharpness, noise-reduction, shading,
// lens-correction, tone-curve and display-control palettes: their stepping,
// conversion and drawing rules, the tone-curve editor's gestures against a
// curve of its own on the kit's test clock, and every palette of the side
// bar's stack driving the development view of a real open KPX, one undo
// step per gesture.

#include <gtest/gtest.h>

#include <QtCore/QSignalBlocker>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "document/controller/BfDocumentController.h"
#include "document/image/BfViewSettings.h"
#include "document/pixmap/BfPixmap.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "document/view/BfViewInformation.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/BmPaletteStackRules.h"
#include "ui/edit/BmWidgetView.h"
#include "ui/edit/palettes/DevBasicPalettes.h"
#include "ui/edit/palettes/DevColorPalettes.h"
#include "ui/edit/palettes/DevDetailPalettes.h"
#include "ui/edit/palettes/DevDisplayPalettes.h"
#include "ui/edit/palettes/DevLensPalettes.h"
#include "ui/edit/palettes/DevPaletteBuilders.h"
#include "ui/edit/palettes/DevPaletteRules.h"
#include "ui/edit/palettes/DevToneCurveEditor.h"
#include "ui/edit/palettes/DevToneCurvePalette.h"
#include "ui/edit/palettes/DevWhiteBalancePalette.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmApplication.h"

using tavrin::uitest::SpinUntil;
using vexo_quenor::QnToneCurve;

namespace {

// ------------------------------------------------------------------ rules

TEST(DevPalettes2RulesTest, WhiteBalanceRowsStepByWholeSteps)
{
    // Expected results of one press of minus and one press of plus from the same starting value,
    // so that both directions are checked on each row.
    struct Case {
        int value, step, min, max;
        int down, up;
    };
    // The expected numbers follow one rule: divide by the step, truncate toward zero, go one whole
    // step down or up, then hold to the range. 5250 / 100 gives 52, so minus lands on 51 * 100 =
    // 5100 and plus on 53 * 100 = 5300: from an uneven value the two presses cover 150 and 50.
    // 2150 / 100 gives 21, and minus would reach 2000 but stops at 2100.
    const Case cases[] = {
        {5250, 100, 2100, 9900, 5100, 5300},
        {5300, 100, 2100, 9900, 5200, 5400},
        {9900, 100, 2100, 9900, 9800, 9900},  // plus stays at the top
        {2100, 100, 2100, 9900, 2100, 2200},  // minus stays at the bottom
        {2150, 100, 2100, 9900, 2100, 2200},
        {-30, 50, -1000, 1000, -50, 50},  // trunc(-30 / 50) is 0
        {30, 50, -1000, 1000, -50, 50},
        {-50, 50, -1000, 1000, -100, 0},
        {-1000, 50, -1000, 1000, -1000, -950},
        {7, 10, -100, 100, -10, 10},
        {-100, 10, -100, 100, -100, -90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " step " << c.step);
        // Stepping down takes the lower bound and stepping up the upper one; neither is told the
        // other end of the range.
        EXPECT_EQ(DevFixedStepDown(c.value, c.step, c.min), c.down);
        EXPECT_EQ(DevFixedStepUp(c.value, c.step, c.max), c.up);
    }
}

TEST(DevPalettes2RulesTest, NoiseReductionScaleConversions)
{
    // stored -> shown, and colour noise on whole tens
    const std::tuple<int, int, int> stored[] = {
        {-100, 0, 0}, {0, 50, 50}, {100, 100, 100}, {-3, 49, 40}, {37, 68, 60}, {-37, 32, 30}, {-1, 50, 50}};
    // The shown value is 50 plus half the stored one, with the half truncated toward zero: -3
    // gives 50 - 1 = 49, 37 gives 50 + 18 = 68, and -1 still shows 50. Colour noise then drops to
    // the ten below, so 68 shows as 60 and 49 as 40.
    for (const auto& [value, shown, chroma] : stored) {
        EXPECT_EQ(DevNrShownFromStored(value), shown) << value;
        EXPECT_EQ(DevNrChromaShownFromStored(value), chroma) << value;
    }
    // The way back is (shown - 50) * 2, so 49 gives -2 and 30 gives -40. Odd stored values cannot
    // come back this way: 37 shows as 68, which would return 36.
    const std::pair<int, int> back[] = {{49, -2}, {30, -40}, {0, -100}, {50, 0}, {100, 100}};
    for (const auto& [shown, value] : back) EXPECT_EQ(DevNrStoredFromShown(shown), value) << shown;
    // A row still showing its stored value reports that value, not its rounding.
    EXPECT_EQ(DevNrStoredForSlider(60, 37, true), 37);
    // Converting 32 would give (32 - 50) * 2 = -36. The stored -37 already shows as 32, so the row
    // counts as untouched and keeps -37.
    EXPECT_EQ(DevNrStoredForSlider(32, -37, false), -37);
    // The last argument selects the colour-noise scale. Stored 37 shows as 60 there, the slider
    // stands at 70, so the row was moved and (70 - 50) * 2 = 40 is taken.
    EXPECT_EQ(DevNrStoredForSlider(70, 37, true), 40);
    EXPECT_EQ(DevNrStoredForSlider(50, 0, false), 0);
    // Zero shows as 50, so 49 is a real move of one shown unit, which is two stored units.
    EXPECT_EQ(DevNrStoredForSlider(49, 0, false), -2);
}

TEST(DevPalettes2RulesTest, ShadingCurveFramesAndRadiusLines)
{
    // A gain of 1 at each distance leaves only the frame arithmetic and the radius lines to check.
    const auto flat = [](double) { return 1.0; };
    // Radius 0: both lines in the middle of the inner frame; 100: on its sides.
    DevShadingCurve zero = DevLayOutShadingCurve(0, 0, 216, 80, 0, flat);
    // The inner frame is inset by 8 on both sides: 216 - 2 * 8 = 200. Its middle is 8 + 200 / 2 =
    // 108, where both lines meet at radius 0.
    EXPECT_EQ(zero.innerX, 8);
    EXPECT_EQ(zero.innerWidth, 200);
    EXPECT_EQ(zero.radiusLeft, zero.radiusRight);
    EXPECT_EQ(zero.radiusLeft, 108);
    DevShadingCurve full = DevLayOutShadingCurve(0, 0, 216, 80, 100, flat);
    EXPECT_EQ(full.radiusLeft, full.innerX);
    EXPECT_EQ(full.radiusRight, full.innerX + full.innerWidth);
    // Gain 1 everywhere: the curve runs along the inner frame's bottom.
    ASSERT_EQ(full.points.size(), 200u);
    // There is one point for each unit of the inner width. The curve shows the loss of gain, so no
    // loss means it lies on the frame's base line.
    for (const auto& [x, y] : full.points) EXPECT_EQ(y, full.innerY);
    // A falling gain lifts the curve towards the edges, symmetrically.
    DevShadingCurve falling = DevLayOutShadingCurve(0, 0, 216, 80, 80, [](double t) { return 1.0 - 0.5 * t; });
    // Point 100 is the middle of the 200, where the distance is 0 and the gain still 1. Points 10
    // and 190 lie equally far from it and must match, and larger y values mean higher on the
    // drawing.
    EXPECT_EQ(falling.points[100].second, falling.innerY);
    EXPECT_GT(falling.points[0].second, falling.points[50].second);
    EXPECT_EQ(falling.points[10].second, falling.points[190].second);
    // Narrower than 17 points: frames and lines, no curve.
    DevShadingCurve narrow = DevLayOutShadingCurve(0, 0, 16.5, 40, 50, flat);
    // 16.5 less the two insets of 8 leaves 0.5, too little for one whole point. The radius is 50,
    // yet both lines fall on the same place.
    EXPECT_TRUE(narrow.points.empty());
    EXPECT_EQ(narrow.radiusLeft, narrow.radiusRight);
}

// --------------------------------------------- tone-curve editor gestures

// A curve of the editor's own, and what the editor asked for.
class FakeCurveHost : public DevToneCurveHost {
public:
    bool IsOpen() const override { return open; }
    // Hands out a copy, so whatever the editor does to it has no effect on the host's curve;
    // changes have to come through Edit. A closed host gives no curve at all.
    std::optional<QnToneCurve> ActiveCurve() const override
    {
        return open ? std::optional<QnToneCurve>(curve) : std::nullopt;
    }
    // The limit counts the two end points as well, which leaves room for seven points between
    // them.
    bool CanAddPoint() const override { return curve.GetPointCount() < 9; }
    // Changes the curve at once and records nothing, so a test reads the curve for the effect of a
    // gesture and the call list for how the editor reported it.
    bool Edit(const std::function<void(QnToneCurve&)>& edit) override
    {
        edit(curve);
        return true;
    }
    // Apply, Commit and FinishDrag only note their name. The order and number of entries tell
    // whether a gesture was applied in between, ended with a change, or ended without one.
    void Apply() override { calls.push_back("Apply"); }
    void Commit() override { calls.push_back("Commit"); }
    void FinishDrag() override { calls.push_back("Finish"); }

    bool open = true;
    // A new curve already has its two end points, (0, 0) and (1, 1), so the point counts in the
    // tests start at 2.
    QnToneCurve curve;
    std::vector<std::string> calls;
};

// Runs the editor without any widget: the tests call its mouse methods with curve coordinates from
// 0 to 1 and move the time by hand. Each test gets a new host, editor and clock.
class ToneCurveGestures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test clock has to be in place before the first gesture, because a drag schedules its
        // delayed application on the kit's clock.
        KitSetClock(&clock);
        // A disabled editor ignores presses, as the indicator test checks, so it is switched on
        // for each test here.
        editor.SetEnabled(true);
    }
    // The kit holds a pointer to a member of this fixture, so it is taken back before the fixture
    // is destroyed.
    void TearDown() override { KitSetClock(nullptr); }
    // The added point sorts between the two ends, which gives the indexes used below: 0 for the
    // first end, 1 for the middle point and 2 for the last end.
    QnToneCurve ThreePoints()
    {
        QnToneCurve curve;
        curve.AddPoint(0.5, 0.5);
        return curve;
    }

    // The order of these members matters: the editor keeps a reference to the host, so the host is
    // constructed before it and destroyed after it, and the clock outlives both.
    KitTestClock clock;
    FakeCurveHost host;
    DevToneCurveEditor editor{host};
};

TEST_F(ToneCurveGestures, ClicksAddNearTheCurveOnlyAndAtMostNinePoints)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> extra;  // points added first
        double x, y;
        int points;  // afterwards
        bool dragging;
    };
    // The point counts include both ends. Six extra points make 8, so the press may add the ninth;
    // seven make 9, and the same press adds nothing and starts no drag. 0.85 is well away from the
    // points already there, so the press meets the curve itself and not a point.
    const Case cases[] = {
        {"near the diagonal", {}, 0.3, 0.32, 3, true},
        {"far from it", {}, 0.3, 0.8, 2, false},
        {"on the curve, with 8 points", {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.5, 0.5}, {0.6, 0.6}}, 0.85,
         0.85, 9, true},
        {"on the curve, with 9 points", {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.5, 0.5}, {0.6, 0.6},
                                         {0.7, 0.7}}, 0.85, 0.85, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host is shared by the whole table, so both its curve and its call list are cleared
        // before each case.
        host.curve.Reset();
        for (const auto& [x, y] : c.extra) host.curve.AddPoint(x, y);
        host.calls.clear();
        editor.MouseDown(c.x, c.y);
        EXPECT_EQ(host.curve.GetPointCount(), c.points);
        EXPECT_EQ(editor.IsDragging(), c.dragging);
        // None of these presses lands on an existing point, so here a drag can start only by
        // adding one and the two flags must agree.
        EXPECT_EQ(editor.AddedPoint(), c.dragging);
        editor.MouseUp();
        // A point added is one step even without a move.
        EXPECT_EQ(host.calls, c.dragging ? std::vector<std::string>{"Commit"} : std::vector<std::string>{});
    }
}

TEST_F(ToneCurveGestures, DragsStayBetweenTheNeighboursAndInsideTheSpace)
{
    host.curve = ThreePoints();
    editor.MouseDown(0.5, 0.5);
    // The press takes hold of the middle point that is already there and adds none, which the
    // index shows.
    ASSERT_EQ(editor.DragIndex(), 1);
    EXPECT_FALSE(editor.IsClipped());
    // An inner point keeps 0.002 away from each neighbour. With the ends at 0 and 1 that allows
    // 0.002 to 0.998, so two points never share an x during the drag.
    EXPECT_DOUBLE_EQ(editor.MinX(), 0.002);
    EXPECT_DOUBLE_EQ(editor.MaxX(), 0.998);
    struct Move {
        double x, y;
        double px, py;  // the point afterwards
    };
    // Only x is held by the neighbours; y follows the pointer over the whole range 0 to 1, both
    // limits included. The moves belong to one drag, and the last one leaves the point at (0.4,
    // 0), on which the bounds of the end points below depend.
    const Move moves[] = {
        {0.6, 0.7, 0.6, 0.7},
        {1.0, 0.7, 0.998, 0.7},  // 0.002 short of the last point
        {0.0, 0.2, 0.002, 0.2},
        {0.4, 1.0, 0.4, 1.0},  // the top row keeps y = 1
        {0.4, 0.0, 0.4, 0.0},
    };
    for (const Move& m : moves) {
        editor.MouseDragged(m.x, m.y);
        EXPECT_DOUBLE_EQ(host.curve.GetPoint(1).x, m.px);
        EXPECT_DOUBLE_EQ(host.curve.GetPoint(1).y, m.py);
    }
    // The end points: only toward their inner neighbour, and they stay when
    // dragged out.
    editor.MouseUp();
    editor.MouseDown(1.0, 1.0);
    ASSERT_EQ(editor.DragIndex(), 2);
    EXPECT_TRUE(editor.IsClipped());
    // The inner point now stands at 0.4, so the last end may come as near as 0.4 + 0.002 = 0.402.
    // Outward its bound is the edge itself, without a margin.
    EXPECT_DOUBLE_EQ(editor.MinX(), 0.402);
    EXPECT_DOUBLE_EQ(editor.MaxX(), 1.0);
    // Both coordinates are out of reach: x = 0.1 is held at 0.402 and y = 1.3 at 1. An inner point
    // would be removed by such a move, whereas an end point is only held, so the count stays 3.
    editor.MouseDragged(0.1, 1.3);
    ASSERT_EQ(host.curve.GetPointCount(), 3);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(2).x, 0.402);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(2).y, 1.0);
    editor.MouseUp();
    editor.MouseDown(0.0, 0.0);
    EXPECT_DOUBLE_EQ(editor.MinX(), 0.0);
    // The mirrored case: 0.4 - 0.002 = 0.398 is as far as the first end may go.
    EXPECT_DOUBLE_EQ(editor.MaxX(), 0.398);
}

TEST_F(ToneCurveGestures, AnInnerPointDraggedOutGoesAndComesBackBetweenItsOldNeighbours)
{
    host.curve = ThreePoints();
    editor.MouseDown(0.5, 0.5);
    // y = 1.2 is outside the curve's space, which takes the point off the curve while the button
    // is still down.
    editor.MouseDragged(0.5, 1.2);
    EXPECT_EQ(host.curve.GetPointCount(), 2);
    // No point is held now, but the gesture goes on. Code that needs to know about a running drag
    // has to ask IsDragging and not test the index.
    EXPECT_EQ(editor.DragIndex(), -1);
    EXPECT_TRUE(editor.IsDragging());
    // Back inside: added again where the pointer is, bounds without margins.
    editor.MouseDragged(0.3, 0.6);
    ASSERT_EQ(host.curve.GetPointCount(), 3);
    EXPECT_EQ(editor.DragIndex(), 1);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(1).x, 0.3);
    // Before the point left, the bounds were 0.002 and 0.998. After its return they are the old
    // neighbours' own positions, 0 and 1.
    EXPECT_DOUBLE_EQ(editor.MinX(), 0.0);
    EXPECT_DOUBLE_EQ(editor.MaxX(), 1.0);
    editor.MouseUp();
    // Removing and adding again within one drag reports a single Commit. There is no Apply, as the
    // test clock never moved.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Commit"}));
}

TEST_F(ToneCurveGestures, DoubleClicksRemoveInnerPointsOnlyAndAClickWithoutAMoveFinishes)
{
    host.curve = ThreePoints();
    // The first press of a double click is a click without a move.
    editor.MouseDown(0.5, 0.5);
    editor.MouseUp();
    // A click that changed nothing ends with FinishDrag and not Commit, so it must not turn into
    // an undo step.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Finish"}));
    // The third argument is the click count. With 2 the point goes on the press itself, and that
    // press also commits, so no drag is left for the release to end.
    editor.MouseDown(0.5, 0.5, 2);
    EXPECT_EQ(host.curve.GetPointCount(), 2);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Finish", "Commit"}));
    EXPECT_FALSE(editor.IsDragging());
    editor.MouseUp();
    // The end points stay.
    for (const double at : {0.0, 1.0}) {
        host.calls.clear();
        // Neither end may be removed, and the press reports nothing. The check comes before any
        // release, so it speaks of the press alone.
        editor.MouseDown(at, at, 2);
        EXPECT_EQ(host.curve.GetPointCount(), 2);
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST_F(ToneCurveGestures, TheCurvesFollowThreeTenthsOfASecondAfterTheLastMove)
{
    host.curve = ThreePoints();
    editor.MouseDown(0.5, 0.5);
    // Five moves 200 ms apart take a full second, far beyond the 300 ms delay, but each one starts
    // the delay anew, so it never runs out.
    for (int i = 1; i <= 5; ++i) {
        clock.Advance(200);
        editor.MouseDragged(0.5, 0.5 + i * 0.05);
    }
    EXPECT_TRUE(host.calls.empty()) << "each move puts the application off";
    // Tests the limit from both sides: nothing after 299 ms, exactly one Apply with the next
    // millisecond.
    clock.Advance(299);
    EXPECT_TRUE(host.calls.empty());
    clock.Advance(1);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Apply"}));
    // This move schedules another Apply. The release has to cancel it and commit instead; if it
    // stayed pending, the second of waiting below would bring an extra Apply after the Commit.
    editor.MouseDragged(0.5, 0.6);
    editor.MouseUp();
    EXPECT_FALSE(editor.HasPendingApply());
    clock.Advance(1000);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Apply", "Commit"}));
}

TEST_F(ToneCurveGestures, IndicatorsMoveTheEndPointsAlongX)
{
    host.curve = ThreePoints();
    // Far above the first point: only the black indicator is under the pointer.
    editor.MouseDown(0.005, 0.8);
    ASSERT_TRUE(editor.IsDragging());
    // Dragging an indicator is a drag without a held point, so the index stays -1 although an end
    // point moves.
    EXPECT_EQ(editor.DragIndex(), -1);
    // The same margin holds as for dragging the end point itself: the middle point is at 0.5, so
    // 0.5 - 0.002 is the limit.
    EXPECT_DOUBLE_EQ(editor.MaxX(), 0.498);
    editor.MouseDragged(0.2, 0.3);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(0).x, 0.2);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(0).y, 0.0) << "the point keeps its y";
    editor.MouseUp();
    // The same at the other end: 0.7 is allowed because it lies to the right of the middle point
    // at 0.5, and the pointer's y of 0.9 is ignored, so the point keeps 1.
    editor.MouseDown(0.995, 0.2);
    editor.MouseDragged(0.7, 0.9);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(2).x, 0.7);
    EXPECT_DOUBLE_EQ(host.curve.GetPoint(2).y, 1.0);
    editor.MouseUp();
    // Disabled or without a document the mouse does nothing.
    host.calls.clear();
    // The two conditions are tested apart: first a disabled editor with an open document, then an
    // enabled editor without one. The press at (0.5, 0.5) would otherwise grab the middle point.
    editor.SetEnabled(false);
    editor.MouseDown(0.5, 0.5);
    EXPECT_FALSE(editor.IsDragging());
    editor.SetEnabled(true);
    host.open = false;
    editor.MouseDown(0.5, 0.5);
    EXPECT_FALSE(editor.IsDragging());
    EXPECT_TRUE(host.calls.empty());
}

// ---------------------------------------------- the stack on a document

// The application running, the side bar's stack with all its palettes, and
// a KPX document open in it.
class PalettesInTheStack : public tavrin::uitest::ShellFixture {
protected:
    // Builds from the outside in: shell and clock, the running application, the palettes, then the
    // document. An ASSERT here leaves the rest unbuilt, so TearDown has to cope with a partial
    // setup.
    void SetUp() override
    {
        tavrin::uitest::ShellFixture::SetUp();
        KitSetClock(&clock);
        ASSERT_TRUE(session.Launch());
        // The builders have to be registered before Initialize below, which needs them to fill the
        // stack's rows.
        DevRegisterPaletteBuilders();
        sideBar = std::make_unique<QWidget>();
        sideBar->setWindowTitle(QStringLiteral("Side bar"));
        sideBar->resize(330, 700);
        // The scroll area belongs to the side bar, and setWidget passes the stack on to the scroll
        // area. Destroying the side bar therefore destroys the stack and its palettes, and the raw
        // stack pointer must not be used after that.
        auto* area = new QScrollArea(sideBar.get());
        area->setGeometry(0, 0, 330, 700);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        stack = new BmEditPanelView();
        stack->resize(310, 100);
        area->setWidget(stack);
        stack->Initialize();
        sideBar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sideBar.get()));
        // Every frame open, so that its palette can be clicked.
        for (int row = 0; row < kBmPaletteCount; ++row) ASSERT_NE(stack->Frame(row), nullptr) << row;

        const std::string path = Path("pictures/photo.kpx");
        std::string why;
        // The picture is written anew for each test, 96 by 64, small enough to be developed many
        // times over.
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), path,
                                                          &why))
            << why;
        int32_t status = -1;
        document = BfDocumentController::Get()->OpenDocument(path.c_str(), &status);
        ASSERT_TRUE(document) << status;
        stack->Enable(true, kBmDocRaw);
        stack->Reinitialize(kBmDocRaw);
        view = stack->ViewDevelopment();
        // The palettes' view takes up the document and its parameters with a delay. A test that
        // started earlier could set values on a view with nothing to change.
        ASSERT_TRUE(SpinUntil([&] { return view->GetDocument().get() == document.get() && view->HasParameters(); }));
        // The session has a development view of its own, apart from the one the stack uses, and it
        // must have reached the same document too.
        ASSERT_TRUE(SpinUntil([&] {
            return session.GetBfViewDevelopment() && session.GetBfViewDevelopment()->GetDocument().get() == document.get();
        }));
        clock.Advance(0);
    }

    // Takes things down in reverse: the document is closed and released, then the palettes go
    // while the application is still running, and only then is it shut down. The second reset of
    // the side bar serves a setup that never got the application running; after the first one it
    // does nothing.
    void TearDown() override
    {
        if (session.IsRunning()) {
            if (document) BfDocumentController::Get()->CloseDocument(document);
            document.reset();
            sideBar.reset();
            session.Shutdown();
        }
        sideBar.reset();
        KitSetClock(nullptr);
        tavrin::uitest::ShellFixture::TearDown();
    }

    template <typename P>
    P* Palette(const char* prefix)
    {
        // The cast gives null for a missing palette as well as for one of another class, so the
        // tests assert the result before using it.
        return dynamic_cast<P*>(stack->Palette(BmPaletteRowOf(prefix)));
    }
    // Reads the parameters from the document and not from the view, so it shows what a gesture
    // really stored. The copy is made under the read lock and returned by value, so a result taken
    // before a gesture can be compared with one taken after it.
    vexo_quenor::QnUserParameter Stored()
    {
        document->LockRead();
        const BfDevelopmentParameters parameters = document->GetImage(0)->GetDevelopmentParameters();
        document->UnlockRead();
        return *parameters.GetUserParameter();
    }
    int32_t UndoCount() { return document->GetCommandHistory()->GetUndoCount(); }
    // Returns a copy of one channel's curve, taken in the same way. Channel 3 is luminance and 0
    // is red, as the tone-curve test uses them.
    QnToneCurve StoredCurve(int channel)
    {
        document->LockRead();
        const BfDevelopmentParameters parameters = document->GetImage(0)->GetDevelopmentParameters();
        document->UnlockRead();
        return *parameters.GetToneCurve(channel);
    }
    // The view's copy has caught up with the document.
    void Settle()
    {
        // Only three values are compared, so a change to any other parameter is not waited for;
        // tests that change others wait for the widget concerned. An ASSERT here leaves only this
        // helper, and the calling test runs on with the failure recorded.
        ASSERT_TRUE(SpinUntil([&] {
            const vexo_quenor::QnUserParameter stored = Stored();
            return view->GetColorTemperature() == stored.ColorTemperature && view->GetHue() == stored.Hue &&
                   view->GetNrGain() == stored.nrGain;
        }));
        // Lets the events already queued reach the palettes before the test looks at them.
        QCoreApplication::processEvents();
    }
    // Sets a value through the view as one finished step and waits for the palettes.
    void Start(const std::function<void()>& set)
    {
        // Settling first makes the new values go on top of the document's present state and not on
        // an outdated copy in the view.
        Settle();
        set();
        // The setters alone are not the finished step; this call hands their values to the
        // document, so several of them become one change.
        view->ApplyDevelopment();
        Settle();
    }
    // A click as the button takes it, whether or not its frame is open.
    static void Click(QAbstractButton* button) { button->click(); }

    // Members are destroyed in reverse order, so the services declared first outlast the clock,
    // the session and the widgets.
    KitFakeServices fakes;
    KitTestClock clock;
    BmApplication session;
    std::unique_ptr<QWidget> sideBar;
    // Not owned: the stack belongs to the scroll area inside the side bar, and the view is
    // obtained from the stack. Both are null until SetUp has got that far.
    BmEditPanelView* stack = nullptr;
    BfViewDevelopment* view = nullptr;
    XpSharedPtr<BfDocument> document;
};

TEST_F(PalettesInTheStack, EveryPaletteIsBuiltAndStackedForARawDocument)
{
    EXPECT_EQ(stack->StackedRows().size(), size_t(kBmPaletteCount));
    ASSERT_NE(stack->InformationPanel(), nullptr);
    EXPECT_NE(dynamic_cast<BmInformationPanel*>(stack->InformationPanel()), nullptr);
}

TEST_F(PalettesInTheStack, WhiteBalanceStepsModesAndGrayPicking)
{
    auto* wb = Palette<DevWhiteBalancePaletteView>("whiteBalance");
    ASSERT_NE(wb, nullptr);
    QSlider* temperature = wb->FindSlider(kBfDevColorTemperature);
    EXPECT_EQ(temperature->minimum(), 2100);
    EXPECT_EQ(temperature->maximum(), 9900);
    EXPECT_EQ(wb->m_popupWbPreset->itemData(0).toInt(), 13) << "the first preset is 13";
    EXPECT_EQ(wb->m_popupWbPreset->count(), 10);

    // A case sets a start value through the view, presses one button of that row and compares the
    // stored number and the text in the field.
    struct Case {
        const char* what;
        int tag, start;
        bool plus;
        int stored;
        QString field;
    };
    // The same stepping rule as in the table test, now through real buttons: 30 / 50 truncates to
    // 0, so minus goes to -50 and skips 0. The texts differ by row: kelvin values end in K, the
    // fine adjustment carries its sign, and the colour correction has neither.
    const Case cases[] = {
        {"5250 plus", kBfDevColorTemperature, 5250, true, 5300, "5300K"},
        {"5250 minus", kBfDevColorTemperature, 5250, false, 5100, "5100K"},
        {"9900 plus", kBfDevColorTemperature, 9900, true, 9900, "9900K"},
        {"2100 minus", kBfDevColorTemperature, 2100, false, 2100, "2100K"},
        {"fine -30 minus", kBfDevTemperatureAdjust, -30, false, -50, "-50K"},
        {"fine -30 plus", kBfDevTemperatureAdjust, -30, true, 50, "+50K"},
        {"fine 30 minus", kBfDevTemperatureAdjust, 30, false, -50, "-50K"},
        {"correction 7 plus", kBfDevColorRendering, 7, true, 10, "10"},
    };
    // Each row has two buttons with the same tag, told apart by their text; whatever is not "+"
    // counts as minus. Empty entries are passed over, and a row without a match gives null.
    auto buttonOf = [&](int tag, bool plus) -> QAbstractButton* {
        for (const auto& button : wb->PlusMinus())
            if (button && KitTag(button) == tag && (button->text() == "+") == plus) return button;
        return nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start([&] {
            if (c.tag == kBfDevColorTemperature) view->SetColorTemperature(c.start);
            if (c.tag == kBfDevTemperatureAdjust) view->SetTemperatureAdjust(c.start);
            if (c.tag == kBfDevColorRendering) view->SetColorRendering(c.start);
        });
        // The step must start from the new value, so the press waits until the row's slider shows
        // it.
        ASSERT_TRUE(SpinUntil([&] { return wb->FindSlider(c.tag)->value() == c.start; }));
        const int32_t before = UndoCount();
        // Rows disabled by the mode still step when clicked through the palette.
        wb->EnableControls(true);
        // In Qt click() does nothing on a disabled button, which is why the controls are enabled
        // just before this.
        Click(buttonOf(c.tag, c.plus));
        const vexo_quenor::QnUserParameter stored = Stored();
        const int32_t now = c.tag == kBfDevColorTemperature    ? stored.ColorTemperature
                            : c.tag == kBfDevTemperatureAdjust ? stored.TemperatureAdjust
                                                               : stored.ColorRendering;
        EXPECT_EQ(now, c.stored);
        // At the ends of the range, 9900 plus and 2100 minus, nothing changes, and such a press
        // must not leave an empty undo step behind.
        EXPECT_EQ(UndoCount(), before + (c.stored != c.start ? 1 : 0));
        // The stored value is there straight after the click, but the field is refreshed later, so
        // the text is waited for.
        EXPECT_TRUE(SpinUntil([&] { return wb->FindTextField(c.tag)->text() == c.field; }))
            << wb->FindTextField(c.tag)->text().toStdString();
    }

    // Colour temperature mode: its row opens, the preset menu closes.
    Click(wb->m_radioColorTemp);
    // The radio buttons follow the document's mode, not the click alone, so the test waits before
    // it looks at which rows are open.
    ASSERT_TRUE(SpinUntil([&] { return wb->m_radioColorTemp->isChecked(); }));
    EXPECT_TRUE(temperature->isEnabled());
    EXPECT_FALSE(wb->m_popupWbPreset->isEnabled());
    EXPECT_FALSE(wb->m_radioAsShot->isChecked());

    // The area button starts picking (the palette shows gray point whatever
    // the mode) and posts the tool change; a second click ends it in gray
    // point mode.
    // The gray-point radio opens the picking buttons.
    Click(wb->m_radioGrayPoint);
    ASSERT_TRUE(wb->m_buttonGrayArea->isEnabled());
    Click(wb->m_buttonGrayArea);
    // The pick modes used here are 3 for the area, 2 for the point and 0 for none.
    EXPECT_EQ(view->GetPickMode(), 3);
    EXPECT_TRUE(wb->m_radioGrayPoint->isChecked());
    EXPECT_TRUE(wb->m_buttonGrayArea->isChecked());
    EXPECT_FALSE(wb->m_buttonGrayPoint->isChecked());
    Click(wb->m_buttonGrayArea);
    EXPECT_NE(view->GetPickMode(), 3);
    EXPECT_FALSE(wb->m_buttonGrayArea->isChecked());
    EXPECT_TRUE(wb->m_radioGrayPoint->isChecked());
    EXPECT_EQ(wb->CurrentWhiteBalanceMode(), 2);
    // Camera setting cancels the picking.
    Click(wb->m_buttonGrayPoint);
    EXPECT_EQ(view->GetPickMode(), 2);
    // Choosing another mode in the middle of picking has to end it; otherwise the next click in
    // the picture would still be taken as a gray pick.
    Click(wb->m_radioAsShot);
    EXPECT_EQ(view->GetPickMode(), 0);
    EXPECT_TRUE(SpinUntil([&] { return wb->m_radioAsShot->isChecked(); }));
}

TEST_F(PalettesInTheStack, EachWhiteBalanceSliderRowHasItsWholeCaption)
{
    auto* wb = Palette<DevWhiteBalancePaletteView>("whiteBalance");
    ASSERT_NE(wb, nullptr);
    for (const int tag : {kBfDevColorTemperature, kBfDevTemperatureAdjust, kBfDevColorRendering}) {
        SCOPED_TRACE(tag);
        const QRect slider = wb->FindSlider(tag)->geometry();
        const QLabel* caption = nullptr;
        // Finds the caption by position and not by name: a label that ends left of the slider and
        // overlaps it vertically. If several fit, the last one is used.
        for (const QLabel* label : wb->findChildren<QLabel*>())
            if (label->geometry().right() < slider.left() && label->geometry().top() < slider.bottom() &&
                label->geometry().bottom() > slider.top())
                caption = label;
        ASSERT_NE(caption, nullptr) << "a caption left of the slider, on its row";
        EXPECT_FALSE(caption->text().isEmpty());
        // Text keys contain a slash, so a slash in the caption means the text was not found.
        EXPECT_FALSE(caption->text().contains(QLatin1Char('/'))) << "a text, not its key";
        // Compares the width the text needs in the label's own font with the label's width; a
        // longer text would be cut off on screen.
        EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->width()) << "shown whole";
    }
    // The colour bars run under their sliders.
    const std::pair<QWidget*, int> bars[] = {{wb->m_colorBarTemp, kBfDevTemperatureAdjust},
                                             {wb->m_colorBarRendering, kBfDevColorRendering}};
    // A bar has to match its slider exactly in x and width, or its colours would not line up with
    // the handle's positions.
    for (const auto& [bar, tag] : bars) {
        const QRect slider = wb->FindSlider(tag)->geometry();
        EXPECT_EQ(bar->x(), slider.x());
        EXPECT_EQ(bar->width(), slider.width());
        EXPECT_GT(bar->y(), slider.top());
    }
    tavrin::uitest::SaveArtefact(wb, QStringLiteral("white-balance-palette"));
}

TEST_F(PalettesInTheStack, ToneLookColourAndSharpness)
{
    auto* look = Palette<DevColorModePaletteView>("toneLook");
    auto* colour = Palette<DevColorPaletteView>("colorPalette");
    auto* sharpness = Palette<DevSharpnessPaletteView>("sharpness");
    ASSERT_TRUE(look && colour && sharpness);

    // The menu holds the styles the document offers, the current one chosen
    // (the document's style may settle after its list: the palette follows).
    ASSERT_TRUE(SpinUntil([&] {
        return look->m_popupColorMode->count() == view->GetColorModeCount() &&
               look->m_popupColorMode->currentData().toInt() == view->GetColorMode();
    }));
    // With a single style there would be nothing to switch to, and the index chosen below would
    // not exist.
    ASSERT_GT(look->m_popupColorMode->count(), 1);
    EXPECT_EQ(look->m_popupColorMode->currentData().toInt(), view->GetColorMode());
    const int other = look->m_popupColorMode->currentIndex() == 0 ? 1 : 0;
    const int32_t mode = look->m_popupColorMode->itemData(other).toInt();
    const int32_t before = UndoCount();
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user. The
    // signal is emitted by hand, since the palette answers to it.
    look->m_popupColorMode->setCurrentIndex(other);
    Q_EMIT look->m_popupColorMode->activated(other);
    EXPECT_EQ(Stored().ColorModeByNum, mode);
    EXPECT_EQ(UndoCount(), before + 1);
    EXPECT_TRUE(SpinUntil([&] { return look->m_popupColorMode->currentData().toInt() == mode; }));

    // Hue and saturation reset each other not.
    Start([&] {
        view->SetHue(20);
        view->SetSaturation(-30);
    });
    // Hue is reset while saturation is at -30, and further down the other way round, so each reset
    // is tested with the other value away from 0.
    Click(colour->m_btnResetColor);
    view->ApplyDevelopment();
    EXPECT_EQ(Stored().Hue, 0);
    EXPECT_EQ(Stored().Saturation, -30);
    Start([&] { view->SetHue(20); });
    Click(colour->m_btnResetSaturation);
    view->ApplyDevelopment();
    EXPECT_EQ(Stored().Hue, 20);
    EXPECT_EQ(Stored().Saturation, 0);
    // A plus step is one undo step.
    Settle();
    // The palette is settled first, so no change from the reset above can be counted as part of
    // this step.
    const int32_t beforeStep = UndoCount();
    Click(colour->PlusMinus().back());
    EXPECT_EQ(UndoCount(), beforeStep + 1);

    // Any sharpness reset sets all four to 0.
    Start([&] {
        view->SetApConGain(30);
        view->SetOverShoot(20);
        view->SetUnderShoot(-10);
        view->SetThreshold(5);
    });
    // Settle does not compare the sharpness values, so the field is awaited before the reset is
    // pressed.
    ASSERT_TRUE(SpinUntil([&] { return sharpness->FindTextField(kBfDevThreshold)->text() == "5"; }));
    Click(sharpness->m_btnReset);
    view->ApplyDevelopment();
    const vexo_quenor::QnUserParameter stored = Stored();
    EXPECT_EQ(stored.ApConGain, 0);
    EXPECT_EQ(stored.OverShoot, 0);
    EXPECT_EQ(stored.UnderShoot, 0);
    EXPECT_EQ(stored.Threshold, 0);
}

TEST_F(PalettesInTheStack, NoiseReductionShowsItsScaleAndKeepsManualValues)
{
    auto* nr = Palette<DevNRPaletteView>("nR");
    ASSERT_NE(nr, nullptr);
    Start([&] {
        view->SetNrOption(2);
        // The last three arguments are amount, colour noise and edge in stored units: -3, 37 and
        // -37 appear on the sliders as 49, 60 and 32.
        view->SetNr(1, -3, 37, -37);
    });
    ASSERT_TRUE(SpinUntil([&] { return nr->m_radioManual->isChecked() && nr->FindSlider(kBfDevNrGain)->value() == 49; }));
    EXPECT_EQ(nr->FindSlider(kBfDevNrChroma)->value(), 60);
    EXPECT_EQ(nr->FindSlider(kBfDevNrEdge)->value(), 32);
    EXPECT_EQ(nr->FindTextField(kBfDevNrChroma)->text(), QStringLiteral("60"));
    EXPECT_TRUE(nr->FindSlider(kBfDevNrGain)->isEnabled());

    // A plus step of the amount applies the whole group in stored units; the
    // rows left alone keep their values (no rounding drift), so the step is
    // one command.
    int32_t before = UndoCount();
    // Presses only the plus of the amount row and leaves the loop at once, so there is exactly one
    // click.
    for (const auto& button : nr->PlusMinus())
        if (KitTag(button) == kBfDevNrGain && button->text() == "+") {
            Click(button);
            break;
        }
    EXPECT_EQ(Stored().nrGain, 0);  // shown 50
    // The slider stands at 60, which converts to 20. That 37 is kept shows that an untouched row
    // passes on its stored value; for the edge, 32 would likewise have become -36.
    EXPECT_EQ(Stored().nrChroma, 37);
    EXPECT_EQ(Stored().nrEdge, -37);
    EXPECT_EQ(UndoCount(), before + 1);

    // Automatic: the rows close and keep their manual positions; manual
    // again applies them.
    Settle();
    before = UndoCount();
    Click(nr->m_radioAuto);
    EXPECT_EQ(UndoCount(), before + 1);
    // Automatic stores zeros for the values, but the disabled sliders keep their old places, so
    // that a return to manual has something to apply.
    EXPECT_EQ(Stored().nrGain, 0);
    EXPECT_EQ(Stored().nrChroma, 0);
    ASSERT_TRUE(SpinUntil([&] { return nr->m_radioAuto->isChecked(); }));
    EXPECT_FALSE(nr->FindSlider(kBfDevNrGain)->isEnabled());
    EXPECT_EQ(nr->FindSlider(kBfDevNrChroma)->value(), 60);
    Settle();
    Click(nr->m_radioManual);
    // This time 37 does not come back: the stored value is now 0, which shows as 50, so the slider
    // at 60 counts as moved and gives (60 - 50) * 2 = 20.
    EXPECT_EQ(Stored().nrChroma, 20);  // shown 60
    EXPECT_EQ(UndoCount(), before + 2);
}

TEST_F(PalettesInTheStack, ShadingAndLensCorrection)
{
    auto* shading = Palette<DevShadingPaletteView>("shading");
    auto* lens = Palette<DevDistortionCorrectionPaletteView>("distortionCorrection");
    ASSERT_TRUE(shading && lens);
    // Ten steps across 0 .. 100.
    Start([&] { view->SetPeripheralIllumination(80, 0, 0); });
    int32_t before = UndoCount();
    for (const auto& button : shading->PlusMinus())
        if (KitTag(button) == kBfDevCentralStrength && button->text() == "+") {
            Click(button);
            break;
        }
    int32_t radius = 0, central = 0, peripheral = 0;
    ASSERT_TRUE(view->GetPeripheralIllumination(&radius, &central, &peripheral));
    EXPECT_EQ(central, 10);
    EXPECT_EQ(UndoCount(), before + 1);
    Click(shading->m_btnReset);
    // The reset clears the strength but leaves the radius, since a radius alone has no strength to
    // act with.
    EXPECT_EQ(shading->FindSlider(kBfDevPeripheralIllumination)->value(), 80);
    EXPECT_EQ(shading->FindTextField(kBfDevCentralStrength)->text(), QStringLiteral("0"));

    // The lens buttons: the as-shot version disables them; on another
    // version the pair shows the value and a click is kept.
    Settle();
    // Version id 0 is the as-shot version, whose settings cannot be changed here, so a new version
    // is added and made active before the buttons are tried.
    const bool asShot = document->GetVersionStack()->GetActiveVersionId() == 0;
    if (asShot) {
        EXPECT_FALSE(lens->distortionOn->isEnabled());
        view->AddVersion(0);
        ASSERT_TRUE(SpinUntil([&] { return document->GetVersionStack()->GetActiveVersionId() != 0; }));
        Settle();
        lens->UpdateControls();
    }
    const int32_t distortion = view->GetDistortionCorrection();
    // 1 and 2 are the two states of a lens correction that can be switched. Any other value means
    // this document offers none, and then the pair must be disabled with neither button chosen.
    if (distortion == 1 || distortion == 2) {
        EXPECT_TRUE(lens->distortionOn->isEnabled());
        before = UndoCount();
        // Enabled by hand so that the click is taken, as Qt ignores click() on a disabled button.
        lens->colorAberrationOff->setEnabled(true);
        Click(lens->colorAberrationOff);
        EXPECT_TRUE(lens->colorAberrationOff->isChecked());
        EXPECT_FALSE(lens->colorAberrationOn->isChecked());
        view->ApplyDevelopment();
        // Off is stored as 2 and not as 0.
        EXPECT_EQ(Stored().AberrationCorrection, 2);
        EXPECT_EQ(UndoCount(), before + 1);
    } else {
        EXPECT_FALSE(lens->distortionOn->isEnabled());
        EXPECT_FALSE(lens->distortionOn->isChecked());
        EXPECT_FALSE(lens->distortionOff->isChecked());
    }
}

TEST_F(PalettesInTheStack, ToneCurveDragIsOneUndoStepAppliedAfterThreeTenths)
{
    auto* palette = Palette<DevToneCurvePaletteView>("toneCurve");
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->m_popupChannel->currentData().toInt(), 3) << "luminance first";
    EXPECT_EQ(view->GetActiveToneCurveChannel(), 3);
    ToneCurveView* editor = palette->m_viewToneCurve;
    // The pixel positions below depend on this size: (0.5, 0.5) is at x = 248 / 2 = 124 and y =
    // 250 / 2 = 125. Pixel rows count downward, so y = 75 means 1 - 75 / 250 = 0.7.
    ASSERT_EQ(editor->size(), QSize(248, 250));
    stack->Frame(BmPaletteRowOf("toneCurve"))->ensurePolished();
    Settle();
    const int32_t before = UndoCount();
    // On the diagonal at (0.5, 0.5): the pixel (124, 125).
    QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, QPoint(124, 125));
    ASSERT_TRUE(editor->Editor().IsDragging());
    EXPECT_TRUE(editor->Editor().AddedPoint());
    // The point already exists in the editor, but the document is not touched until the delay has
    // run out or the button is released.
    EXPECT_EQ(UndoCount(), before) << "after the press";
    // Four moves, at 120, 105, 90 and 75, each followed by 100 ms. That makes 400 ms in all, but
    // never 300 ms since the latest move.
    for (int y = 120; y >= 75; y -= 15) {
        // The event is built by hand to carry the left button as held; the button that caused the
        // event is none, as it is for a move.
        QMouseEvent move(QEvent::MouseMove, QPointF(124, y), editor->mapToGlobal(QPointF(124, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &move);
        EXPECT_EQ(UndoCount(), before) << y;
        clock.Advance(100);
    }
    EXPECT_EQ(UndoCount(), before) << "nothing applied while the pointer moves";
    // The loop already waited 100 ms after its last move, so these 200 ms complete the 300.
    clock.Advance(200);
    // Applied as an unfinished command: the document has the new point; the
    // release finishes that same command.
    EXPECT_EQ(StoredCurve(3).GetPointCount(), 3);
    EXPECT_EQ(UndoCount(), before + 1);
    QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, QPoint(124, 75));
    // The count must not rise again: the release ends the command begun by the delayed application
    // and adds no second one.
    EXPECT_EQ(UndoCount(), before + 1);
    EXPECT_EQ(document->GetCommandHistory()->GetUndoCommand()->GetCommandId(), kBfDevToneCurves);
    const QnToneCurve stored = StoredCurve(3);
    ASSERT_EQ(stored.GetPointCount(), 3);
    // One pixel is 1 / 250 = 0.004 of the height, so the tolerance allows about two pixels.
    EXPECT_NEAR(stored.GetPoint(1).y, 0.7, 0.01);

    // A double click on it removes it: one more step.
    Settle();
    // The double click includes a first plain click, which changes nothing and must not add a
    // step; only the removal counts.
    QTest::mouseDClick(editor, Qt::LeftButton, Qt::NoModifier, QPoint(124, 75));
    EXPECT_EQ(StoredCurve(3).GetPointCount(), 2);
    EXPECT_EQ(UndoCount(), before + 2);

    // The channel menu brings red to the front; its reset leaves luminance,
    // reset all resets every curve.
    for (const int channel : {0, 3}) {
        // Luminance and red get the same bent curve, so the resets below can be told apart by
        // which of the two is straight again. Luminance comes last and stays the active channel.
        QnToneCurve edited;
        edited.AddPoint(0.4, 0.6);
        view->SelectToneCurveChannel(channel, false);
        // Replaces the whole active curve, whatever was left in it by the gestures above.
        view->EditActiveToneCurve([&](QnToneCurve& c) { c = edited; });
        view->CommitToneCurves();
        Settle();
    }
    // Menu entry 1 is channel 0: the position in the menu and the channel number are different
    // things, and the item's data links them.
    palette->m_popupChannel->setCurrentIndex(1);
    Q_EMIT palette->m_popupChannel->activated(1);
    EXPECT_EQ(view->GetActiveToneCurveChannel(), 0);
    palette->m_btnReset->click();
    EXPECT_TRUE(StoredCurve(0).IsIdentity());
    EXPECT_FALSE(StoredCurve(3).IsIdentity());
    palette->m_btnResetAll->click();
    EXPECT_TRUE(StoredCurve(3).IsIdentity());
}

TEST_F(PalettesInTheStack, DisplayControlTogglesTheDocumentsWarningsAndCounts)
{
    auto* display = Palette<DevDisplayControlPaletteView>("displayControl");
    ASSERT_NE(display, nullptr);
    BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager();
    ASSERT_NE(statistics, nullptr);
    // The counts are compared with their value at the start, since the statistics need not begin
    // at 0.
    const int32_t clicks = statistics->GetCount(kStatEditClickClippedHighlights);
    BfViewSettings* settings = document->GetViewSettings();
    const int32_t start = settings->GetDisplayWarnings();
    Click(display->m_clipHighlight);
    // Bit 2 is the highlight warning and bit 4, used below, the out-of-gamut one. The exclusive or
    // makes the test independent of what was on before and shows that the other bits stay as they
    // were.
    EXPECT_EQ(settings->GetDisplayWarnings(), start ^ 2);
    EXPECT_EQ(display->m_clipHighlight->isChecked(), bool((start ^ 2) & 2));
    Click(display->m_clipHighlight);
    EXPECT_EQ(settings->GetDisplayWarnings(), start);
    // Each click is counted, whether it turns the warning on or off, so there and back makes two.
    EXPECT_EQ(statistics->GetCount(kStatEditClickClippedHighlights), clicks + 2);
    Click(display->m_outOfGamut);
    EXPECT_EQ(settings->GetDisplayWarnings(), start ^ 4);
}

TEST_F(PalettesInTheStack, HistogramColourTypesEnableTheirChannelButtons)
{
    auto* panel = dynamic_cast<BmInformationPanel*>(stack->InformationPanel());
    ASSERT_NE(panel, nullptr);
    HistogramView* histogram = panel->m_HistogramView;
    struct Case {
        int index, mask;
        bool r, g, b, y;
    };
    // The mask has one bit for each channel: 8 is luminance, 7 is 1 + 2 + 4 for the three colours,
    // and 15 is all four. Starting away from entry 0 makes each case change the menu.
    const Case cases[] = {{2, 8, false, false, false, true}, {1, 7, true, true, true, false}, {0, 15, true, true, true, true}};
    for (const Case& c : cases) {
        histogram->m_popupColorType->setCurrentIndex(c.index);
        Q_EMIT histogram->m_popupColorType->activated(c.index);
        EXPECT_EQ(histogram->m_popupColorType->currentData().toInt(), c.mask);
        EXPECT_EQ(histogram->m_buttonR->isEnabled(), c.r);
        EXPECT_EQ(histogram->m_buttonG->isEnabled(), c.g);
        EXPECT_EQ(histogram->m_buttonB->isEnabled(), c.b);
        EXPECT_EQ(histogram->m_buttonY->isEnabled(), c.y);
    }
    // An empty information list shows no rows.
    EXPECT_EQ(panel->m_InformationView->rowCount(), int(panel->m_InformationView->FrameworkView()->GetTagDataPairs().size()));
}

TEST_F(PalettesInTheStack, EachGestureDevelopsAsAFreshDevelopOfItsParameters)
{
    auto* exposure = Palette<DevExposurePaletteView>("exposure");
    auto* wb = Palette<DevWhiteBalancePaletteView>("whiteBalance");
    auto* look = Palette<DevColorModePaletteView>("toneLook");
    auto* colour = Palette<DevColorPaletteView>("colorPalette");
    auto* shading = Palette<DevShadingPaletteView>("shading");
    auto* sharpness = Palette<DevSharpnessPaletteView>("sharpness");
    auto* nr = Palette<DevNRPaletteView>("nR");
    auto* curve = Palette<DevToneCurvePaletteView>("toneCurve");
    ASSERT_TRUE(exposure && wb && look && colour && shading && sharpness && nr && curve);
    // Manual noise reduction with zeros gives the noise case below a known start. This is done
    // before the loop, so it is not counted as part of any gesture.
    Start([&] {
        view->SetNrOption(2);
        view->SetNr(1, 0, 0, 0);
    });
    ASSERT_TRUE(SpinUntil([&] { return nr->m_radioManual->isChecked() && look->m_popupColorMode->count() > 1; }));

    auto plusOf = [](DevPaletteView* palette, int tag) -> QAbstractButton* {
        for (const auto& button : palette->PlusMinus())
            if (button && KitTag(button) == tag && button->text() == "+") return button;
        return nullptr;
    };
    // Develops the open picture with the given parameters and returns the bytes. The parameters
    // come by value, so the renderer gets the address of a private copy. A failed rendering gives
    // an empty result, which the loop asserts against; two failures would otherwise compare as
    // equal.
    auto render = [&](vexo_quenor::QnUserParameter parameter) {
        const XpSharedPtr<XpPixmapBase> out = BfDocument::RenderToPixmapFull(
            document, document->GetQnImage(), bfPixmapTypeRGB8, 1, 0.0, &parameter, 0);
        return out ? std::vector<uint8_t>(out->GetData(), out->GetData() + out->GetDataSize()) : std::vector<uint8_t>();
    };
    using P = vexo_quenor::QnUserParameter;
    // The gesture works on the palette, while expect makes the same change directly on a copy of
    // the parameters. The two have to agree in the developed picture.
    struct Case {
        const char* what;
        std::function<void()> gesture;
        std::function<void(P&)> expect;  // the parameters a fresh develop is given
    };
    // Set by the ToneLook gesture and read by its expect, so the gesture has to run first, as it
    // does in the loop.
    int lookMode = 0;
    // The cases build on each other: each starts from the document the earlier ones left, and the
    // expected change is relative to that. Noise reduction is the exception with a fixed 10:
    // stored 0 shows as 50, plus makes it 55, and (55 - 50) * 2 = 10.
    const Case cases[] = {
        {"exposure", [&] { Click(exposure->m_btnPlusExposure); }, [](P& p) { p.Exposure += 100; }},
        {"white balance",
         [&] {
             // The temperature row may be closed in the current mode, and a disabled button would
             // ignore the click.
             wb->EnableControls(true);
             Click(plusOf(wb, kBfDevColorTemperature));
         },
         [](P& p) {
             p.ColorTemperature = DevFixedStepUp(p.ColorTemperature, 100, 9900);
             p.WhiteBalanceMode = 2;
         }},
        {"ToneLook",
         [&] {
             const int other = look->m_popupColorMode->currentIndex() == 0 ? 1 : 0;
             lookMode = look->m_popupColorMode->itemData(other).toInt();
             look->m_popupColorMode->setCurrentIndex(other);
             Q_EMIT look->m_popupColorMode->activated(other);
         },
         [&](P& p) { p.ColorModeByNum = lookMode; }},
        {"colour", [&] { Click(plusOf(colour, kBfDevHue)); }, [](P& p) { p.Hue = DevStepUp(p.Hue, -100, 100, 20); }},
        {"shading", [&] { Click(plusOf(shading, kBfDevCentralStrength)); },
         [](P& p) {
             int32_t r = 0, c = 0, q = 0;
             p.PeripheralIllumination.Get(&r, &c, &q);
             p.PeripheralIllumination.Set(r, c + 10, q);
         }},
        {"sharpness", [&] { Click(plusOf(sharpness, kBfDevApConGain)); },
         [](P& p) { p.ApConGain = DevStepUp(p.ApConGain, -100, 100, 20); }},
        {"noise reduction", [&] { Click(plusOf(nr, kBfDevNrGain)); }, [](P& p) { p.nrGain = 10; }},
        {"tone curve",
         [&] {
             // Adds a point on the diagonal at (0.5, 0.5) and drags it up to pixel row 75, which
             // is 0.7, the point that expect adds. The clock does not move, so the release alone
             // stores the curve.
             ToneCurveView* editor = curve->m_viewToneCurve;
             QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, QPoint(124, 125));
             QMouseEvent move(QEvent::MouseMove, QPointF(124, 75), editor->mapToGlobal(QPointF(124, 75)),
                              Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
             QCoreApplication::sendEvent(editor, &move);
             QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, QPoint(124, 75));
         },
         [](P& p) { p.ToneCurve_Y.AddPoint(0.5, 0.7); }},
    };
    std::vector<uint8_t> previous;  // the picture before the gesture
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        const P before = Stored();
        const int32_t steps = UndoCount();
        c.gesture();
        // Finishes a gesture that only set values in the view. For one that already stored its
        // change this must add nothing, as the count of one step below requires.
        view->ApplyDevelopment();
        EXPECT_EQ(UndoCount(), steps + 1);
        P expected = before;
        c.expect(expected);
        const std::vector<uint8_t> developed = render(Stored());
        ASSERT_FALSE(developed.empty());
        // Also catches a gesture that changes more than it should: a second parameter altered by
        // accident would make the pictures differ.
        EXPECT_TRUE(developed == render(expected)) << "the document develops as its parameters say";
        // Only the first case has to render its starting picture; afterwards the result of one
        // case is the starting picture of the next.
        if (previous.empty()) previous = render(before);
        // Without this a parameter with no effect on the picture would pass, since both renderings
        // would be equal anyway.
        EXPECT_FALSE(developed == previous) << "the picture changed";
        previous = developed;
    }
}

TEST_F(PalettesInTheStack, AllThePalettesAsShown)
{
    Start([&] {
        // Some values away from 0, so that the sheet shows sliders and fields in use.
        view->SetColorTemperature(5300);
        view->SetHue(10);
        view->SetPeripheralIllumination(60, 30, 20);
    });
    for (int row = 0; row < kBmPaletteCount; ++row) stack->Frame(row)->show();
    // The whole stack on one sheet, in three columns, with the information
    // panel and the navigator palette's place.
    QWidget sheet;
    sheet.setWindowTitle(QStringLiteral("Palettes"));
    const int columnWidth = 300;
    int column = 0, y = 0, tallest = 0;
    std::vector<QPixmap> shots;
    // Places each palette below the last and starts a new column when it would pass 900. A palette
    // takes its height plus 22 for the title strip, then a gap of 4: one of 200 moves y from 0 to
    // 226.
    for (const int row : stack->StackedRows()) {
        QWidget* palette = stack->Palette(row);
        QPixmap shot = palette->grab();
        const int height = shot.height() + 22;
        if (y + height > 900) {
            ++column;
            y = 0;
        }
        // The labels are children of the sheet, which is a local object, so they are deleted with
        // it when the test ends.
        auto* title = new QLabel(QString::fromUtf8(BmPaletteRows()[row].file), &sheet);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setGeometry(column * columnWidth + 6, y + 2, 280, 18);
        auto* picture = new QLabel(&sheet);
        picture->setPixmap(shot);
        picture->setGeometry(column * columnWidth, y + 20, shot.width(), shot.height());
        y += height + 4;
        tallest = std::max(tallest, y);
    }
    // The information panel gets a column of its own after the last palette.
    ++column;
    y = 0;
    QWidget* info = stack->InformationPanel();
    info->resize(296, 420);
    QPixmap infoShot = info->grab();
    auto* infoPicture = new QLabel(&sheet);
    infoPicture->setPixmap(infoShot);
    infoPicture->setGeometry(column * columnWidth, 20, infoShot.width(), infoShot.height());
    auto* infoTitle = new QLabel(QStringLiteral("InformationNew"), &sheet);
    infoTitle->setGeometry(column * columnWidth + 6, 2, 280, 18);
    // Only a label holding the place; no navigator is built here.
    auto* navigator = new QLabel(QStringLiteral("Navigator palette\n(built with the navigator view)"), &sheet);
    navigator->setAlignment(Qt::AlignCenter);
    navigator->setFrameShape(QFrame::Box);
    // Begins below the information panel, which ends at 20 + 420 = 440, and itself ends at 640,
    // within the least sheet height of 660 set next.
    navigator->setGeometry(column * columnWidth, 460, 296, 180);
    sheet.resize((column + 1) * columnWidth, std::max(tallest, 660));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QImage picture = sheet.grab().toImage();
    tavrin::uitest::SaveArtefact(&sheet, QStringLiteral("edit-palettes-all"));
    // A low limit that only rules out an empty or nearly blank sheet; the saved picture is there
    // to be looked at by eye.
    EXPECT_GT(tavrin::uitest::ColourCount(picture), 8);
}

}  // namespace
