// The development palettes: the stepping, typing and text rules; the palette
// base's gesture, reset, lock and dispatch rules against a recorded
// development link (no widgets); and the exposure, contrast, HVK and
// high-colour palettes driving the development view of a real open document,
// with the development-view owner that refreshes them after a read.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/palettes/DevBasicPalettes.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/edit/palettes/DevPaletteBase.h"
#include "ui/edit/palettes/DevPaletteRules.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitCommandUI.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmViewDeveloper.h"

using tavrin::uitest::SpinUntil;

namespace {

// ------------------------------------------------------------------ rules

TEST(DevPaletteRulesTest, MinusAndPlusStepAlongTheSlidersGrid)
{
    // Columns are the current value, the slider's range and its number of divisions, then the
    // results expected from a minus and a plus. Results may lie outside the range: the last row
    // expects -1 and 1 for a range of 0..0, so callers rely on the slider to clamp what they
    // write.
    struct Case {
        int value, min, max, divisions;
        int down, up;
    };
    // A step goes to the neighbouring grid line, not by a fixed distance from the value. In
    // 0..100, 37 sits between 30 and 40 with 10 divisions (grid of 10), but between 35 and 40 with
    // 20 divisions (grid of 5). Likewise -5 in -100..100 moves to -10 or 0, not to -15 or 5.
    const Case cases[] = {
        // -100 .. 100 in 20 steps of 10.
        {0, -100, 100, 20, -10, 10},
        {-5, -100, 100, 20, -10, 0},
        {5, -100, 100, 20, 0, 10},
        {-100, -100, 100, 20, -100, -90},  // stays at the bottom
        {100, -100, 100, 20, 90, 110},     // the slider keeps 110 at 100
        // Colour noise reduction divides 0 .. 100 in 10, the others in 20.
        {0, 0, 100, DevDefaultDivisions(10033), 0, 10},
        {37, 0, 100, DevDefaultDivisions(10033), 30, 40},
        {37, 0, 100, DevDefaultDivisions(10016), 35, 40},
        // HVK rows: 0 .. 100 in 10.
        {50, 0, 100, 10, 40, 60},
        // A range narrower than its divisions steps by one, not by zero.
        {3, 0, 5, 20, 2, 4},
        {0, 0, 0, 20, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " in " << c.min << ".." << c.max << " / " << c.divisions);
        EXPECT_EQ(DevStepDown(c.value, c.min, c.max, c.divisions), c.down);
        EXPECT_EQ(DevStepUp(c.value, c.min, c.max, c.divisions), c.up);
    }
    // One code with a division count of its own and one that takes the default, checked directly
    // because the table above uses this function's result as input.
    EXPECT_EQ(DevDefaultDivisions(10033), 10);
    EXPECT_EQ(DevDefaultDivisions(10011), 20);
}

TEST(DevPaletteRulesTest, ExposureButtonsStepByThirdsOfWhatTheFieldShows)
{
    // The input is the EV in the field, the outputs are slider units, where 300 units are 1 EV and
    // a third is 100.
    struct Case {
        double shown;  // EV as the field shows it
        int down, up;
    };
    // Each row follows from n, the whole thirds in the value with the fraction cut towards zero:
    // minus gives (n-1)*100 and plus (n+1)*100, held within -600..600. For 0.50, 150 units give n
    // = 1, so 0 and 200. For 1.99, 597 units give n = 5, so 400 and 600. The rounded text 0.33
    // reads as 99 and must still count as n = 1, otherwise plus from +0.33EV would land on 100
    // again.
    const Case cases[] = {
        {0.33, 0, 200},      // +0.33EV reads back as 99: a third
        {-0.33, -200, 0},
        {0.67, 100, 300},    // 201: two thirds
        {0.50, 0, 200},      // 150
        {-0.50, -200, 0},
        {1.00, 200, 400},
        // Off the grid, minus goes below the whole thirds the value holds.
        {1.15, 200, 400},    // 345, however the product rounds
        {0.00, -100, 100},
        {2.00, 500, 600},    // +2.00EV: plus stays 600
        {-2.00, -600, -500},
        {1.99, 400, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(DevExposureStepDown(c.shown), c.down);
        EXPECT_EQ(DevExposureStepUp(c.shown), c.up);
    }
}

TEST(DevPaletteRulesTest, TypedValuesAreTruncatedIntoTheSlidersRange)
{
    // Typed EV is multiplied by 300, cut to an integer and held in the range: 5 gives 1500, which
    // becomes 600, and -7.5 gives -2250, which becomes -600.
    EXPECT_EQ(DevExposureFromTyped(1, -600, 600), 300);
    EXPECT_EQ(DevExposureFromTyped(5, -600, 600), 600);
    EXPECT_EQ(DevExposureFromTyped(-7.5, -600, 600), -600);
    EXPECT_EQ(DevExposureFromTyped(0.33, -600, 600), 99);
    EXPECT_EQ(DevExposureFromTyped(-1.15, -600, 600), -345);
    // The limit has to be applied while the number is still a double. Converting something as
    // large as 3e302 to int is undefined behaviour in C++, so clamping after the conversion would
    // be too late.
    EXPECT_EQ(DevExposureFromTyped(1e300, -600, 600), 600);
    EXPECT_EQ(DevClampTyped(250, -100, 100), 100);
    EXPECT_EQ(DevClampTyped(-250, -100, 100), -100);
    // The fraction is cut towards zero on both sides, so -12.7 becomes -12 and not -13 as rounding
    // down would give.
    EXPECT_EQ(DevClampTyped(12.7, -100, 100), 12);
    EXPECT_EQ(DevClampTyped(-12.7, -100, 100), -12);
    // NaN compares false with everything, so a clamp built from plain comparisons would let it
    // through to the integer conversion. The expected result is 0.
    EXPECT_EQ(DevClampTyped(std::nan(""), 0, 100), 0);

    // The parser takes the number at the start, after optional spaces, and ignores what follows.
    // That lets the field's own "+0.33EV" be read back, and makes "1,5" read as 1 because the
    // comma ends the number. No digits gives nullopt rather than 0, so callers can tell "bright"
    // from a typed zero.
    const std::pair<const char*, std::optional<double>> texts[] = {
        {"+0.33EV", 0.33}, {"-12", -12.0}, {"  5", 5.0}, {"7.", 7.0}, {"-.5", -0.5}, {"1,5", 1.0},
        {"abc", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"EV", std::nullopt}};
    for (const auto& [text, number] : texts) EXPECT_EQ(DevParseFieldNumber(text), number) << text;
}

TEST(DevPaletteRulesTest, ValueTexts)
{
    // The text is the value divided by 300 with two decimals and an explicit sign, on zero too.
    // Two decimals lose precision: 100 shows as +0.33EV, which reads back as 99, so the text is no
    // exact copy of the value.
    EXPECT_EQ(DevExposureText(0), "+0.00EV");
    EXPECT_EQ(DevExposureText(100), "+0.33EV");
    EXPECT_EQ(DevExposureText(-150), "-0.50EV");
    EXPECT_EQ(DevExposureText(600), "+2.00EV");
    EXPECT_EQ(DevExposureText(-600), "-2.00EV");
    // Whole-number fields carry a minus sign but no plus, unlike the exposure text.
    EXPECT_EQ(DevIntegerText(-5), "-5");
    EXPECT_EQ(DevIntegerText(40), "40");
}

// ------------------------------------------------------- base, no widgets

// Every call a palette makes to change a document, as text; with a view it
// also forwards them.
class RecordingLink : public DevDevelopmentLink {
public:
    // The default null view lets the palette base tests run without a document: calls are recorded
    // all the same, and nothing has to be opened first.
    explicit RecordingLink(BfViewDevelopment* view = nullptr) : DevDevelopmentLink(view) {}
    // The call is recorded before it is forwarded, so it shows up in the list whatever the real
    // link does with it. The link's own result is passed back unchanged.
    bool SetValue(int32_t code, int32_t value) override
    {
        Record("Set(" + std::to_string(code) + "," + std::to_string(value) + ")");
        return DevDevelopmentLink::SetValue(code, value);
    }
    // Arguments are written in parameter order, so "Hvk(2,7,40,45,10031)" reads as mode 2, level
    // 7, highlight 40, shadow 45 and the code the change is filed under.
    void SetHvkParameters(int32_t mode, int32_t level, int32_t highlight, int32_t shadow, int32_t code) override
    {
        std::ostringstream text;
        text << "Hvk(" << mode << "," << level << "," << highlight << "," << shadow << "," << code << ")";
        Record(text.str());
        DevDevelopmentLink::SetHvkParameters(mode, level, highlight, shadow, code);
    }
    void SetPeripheralIllumination(int32_t radius, int32_t central, int32_t peripheral) override
    {
        std::ostringstream text;
        text << "Peripheral(" << radius << "," << central << "," << peripheral << ")";
        Record(text.str());
        DevDevelopmentLink::SetPeripheralIllumination(radius, central, peripheral);
    }
    void ApplyDevelopment() override
    {
        Record("Apply");
        DevDevelopmentLink::ApplyDevelopment();
    }

    // Kept in call order, because tests compare the whole list and so check sequence and count at
    // once. Tests clear it before the action they want to look at.
    std::vector<std::string> calls;

private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
};

// A palette without widgets: sliders by tag (kept in range as a slider keeps
// its value), field texts, and counts of refreshes and revalidations.
class FakeControls : public DevPaletteControls {
public:
    // Hands out a copy, so the base cannot change a slider except through SetSliderValue. A tag
    // without an entry yields nullopt, which is how the "no slider" case with 10099 is set up.
    std::optional<Slider> SliderState(int tag) const override
    {
        const auto found = sliders.find(tag);
        if (found == sliders.end()) return std::nullopt;
        return found->second;
    }
    // Clamping here matters for steps at the end of the range: plus from 100 computes 110, and the
    // slider must still hold 100 afterwards. A write to an unknown tag is dropped and does not
    // create a slider.
    void SetSliderValue(int tag, int value) override
    {
        auto found = sliders.find(tag);
        if (found != sliders.end()) found->second.value = std::clamp(value, found->second.min, found->second.max);
    }
    // An entry appears only once a text has been written, so tests can use count(tag) to prove
    // that a field was left alone.
    void SetFieldText(int tag, const std::string& text) override { fields[tag] = text; }
    void UpdateControls() override { ++refreshes; }
    void CheckCommandUI() override { ++revalidations; }
    // The four numbers differ from each other, so a swapped parameter would show in the recorded
    // calls: 20 must come out under 10016, 30 under 10033 and 40 under 10017.
    bool GetNrParams(int32_t* enable, int32_t* amount, int32_t* chroma, int32_t* edge) const override
    {
        *enable = 1;
        *amount = 20;
        *chroma = 30;
        *edge = 40;
        return true;
    }
    // Distinct values again, expected back as "Hvk(2,3,60,45,10031)" whichever row of the group
    // was touched.
    bool GetHvkParams(int32_t* mode, int32_t* level, int32_t* highlight, int32_t* shadow) const override
    {
        *mode = 2;
        *level = 3;
        *highlight = 60;
        *shadow = 45;
        return true;
    }

    std::map<int, Slider> sliders;
    std::map<int, std::string> fields;
    int refreshes = 0;
    int revalidations = 0;
};

class DevPaletteBaseTest : public ::testing::Test {
protected:
    // The test clock goes in before the base is initialised, so that a commit scheduled later
    // waits for Advance instead of real time. Just two sliders exist, 10010 in -100..100 and 10011
    // in -600..600, both starting at 0.
    void SetUp() override
    {
        KitSetClock(&clock);
        controls.sliders[10010] = {-100, 100, 0};
        controls.sliders[10011] = {-600, 600, 0};
        base.Initialize(&link);
    }
    // The tab switch flag is a global and would otherwise carry over into the next test. The kit's
    // clock pointer is taken back because the clock is a member and dies with the fixture.
    void TearDown() override
    {
        g_bmTabSwitchPending = false;
        KitSetClock(nullptr);
    }
    // What a user's drag does: moves of the knob, then the release.
    void Drag(int tag, const std::vector<int>& values)
    {
        // A true second argument means the knob is still held, false that the gesture is over.
        // Neither call carries a value, so the slider has to be set first for the base to read it
        // from there.
        for (const int value : values) {
            controls.SetSliderValue(tag, value);
            base.SliderAction(tag, true);
        }
        base.SliderAction(tag, false);
    }

    // Order matters: members are destroyed in reverse, so the base goes first, before the link and
    // the controls it refers to.
    KitTestClock clock;
    FakeControls controls;
    RecordingLink link;
    DevPaletteBase base{controls};
};

TEST_F(DevPaletteBaseTest, ADragAppliesOnceAtTheReleaseAndCommitsOnceAfterIt)
{
    std::vector<int> moves;
    // Values run from 2 to 40. The loop below plays the first 19 by hand and leaves the knob held,
    // so the state in mid-drag can be checked; the last move and the release come from Drag.
    for (int step = 1; step <= 20; ++step) moves.push_back(step * 2);
    for (size_t i = 0; i + 1 < moves.size(); ++i) {
        controls.SetSliderValue(10010, moves[i]);
        base.SliderAction(10010, true);
        EXPECT_EQ(base.MovingTag(), 10010);
        EXPECT_FALSE(base.MaySetSlider(10010)) << "a refresh must not move the dragged slider";
        EXPECT_TRUE(base.MaySetSlider(10011));
    }
    EXPECT_TRUE(link.calls.empty());
    // Uses count instead of the index operator, which would insert an empty entry and hide a later
    // mistake.
    EXPECT_EQ(controls.fields.count(10010), 0u) << "the field waits for the release";
    Drag(10010, {40});
    EXPECT_EQ(base.MovingTag(), DevPaletteBase::kNoTag);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"Set(10010,40)"}));
    EXPECT_EQ(controls.fields[10010], "40");
    // At the release the value is already set but the undo step is still open. The commit is
    // queued on the clock, and Advance(0) runs what is due without letting time pass.
    EXPECT_TRUE(base.HasPendingCommit(10010));
    clock.Advance(0);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"Set(10010,40)", "Apply"}));
    EXPECT_FALSE(base.HasPendingCommit(10010));
    // A further second produces no more calls, so the commit is neither repeated nor rescheduled.
    clock.Advance(1000);
    EXPECT_EQ(link.calls.size(), 2u);
}

TEST_F(DevPaletteBaseTest, ClicksKeysAndWheelApplyAtOnceAndCommitOnceAtTheNextPass)
{
    // Three wheel steps before the event loop comes round: three values, one step.
    for (const int value : {10, 20, 30}) {
        // A release without a preceding move is how clicks, keys and the wheel arrive. Each sets
        // its value at once, while their commits merge into the one already waiting.
        controls.SetSliderValue(10010, value);
        base.SliderAction(10010, false);
    }
    EXPECT_EQ(link.calls, (std::vector<std::string>{"Set(10010,10)", "Set(10010,20)", "Set(10010,30)"}));
    clock.Advance(0);
    EXPECT_EQ(link.calls.back(), "Apply");
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "Apply"), 1);
    // The exposure palette leaves its field to the refresh.
    controls.SetSliderValue(10011, 300);
    // The third argument, false here, tells the base not to write the field after applying the
    // value.
    base.SliderAction(10011, false, false);
    EXPECT_EQ(controls.fields.count(10011), 0u);
}

TEST_F(DevPaletteBaseTest, StepsTypedValuesAndTheirEdges)
{
    // The expected calls include "Apply" although the clock is never advanced in this test, which
    // shows that buttons and typing do not go through the queued commit.
    struct Case {
        const char* what;
        int start;
        std::function<void(DevPaletteBase&)> act;
        int slider;                      // afterwards
        std::vector<std::string> calls;  // made
    };
    // Plus from 100 still sends a value, and it is the 100 the slider kept, not the computed 110.
    // A typed nullopt and a tag without a slider send nothing, not even an "Apply".
    const Case cases[] = {
        {"minus from 0", 0, [](DevPaletteBase& b) { b.Minus(10010); }, -10, {"Set(10010,-10)", "Apply"}},
        {"minus from -5", -5, [](DevPaletteBase& b) { b.Minus(10010); }, -10, {"Set(10010,-10)", "Apply"}},
        {"minus from -100", -100, [](DevPaletteBase& b) { b.Minus(10010); }, -100, {"Set(10010,-100)", "Apply"}},
        {"plus from 5", 5, [](DevPaletteBase& b) { b.Plus(10010); }, 10, {"Set(10010,10)", "Apply"}},
        {"plus from 100", 100, [](DevPaletteBase& b) { b.Plus(10010); }, 100, {"Set(10010,100)", "Apply"}},
        {"typed 250", 0, [](DevPaletteBase& b) { b.EditDirect(10010, 250.0); }, 100, {"Set(10010,100)", "Apply"}},
        {"typed -12.7", 0, [](DevPaletteBase& b) { b.EditDirect(10010, -12.7); }, -12, {"Set(10010,-12)", "Apply"}},
        {"typed text", 7, [](DevPaletteBase& b) { b.EditDirect(10010, std::nullopt); }, 7, {}},
        {"no slider", 0, [](DevPaletteBase& b) { b.Plus(10099); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.calls.clear();
        controls.fields.clear();
        // Writing the map directly sets the starting point without going through the base, so no
        // call is recorded for it.
        controls.sliders[10010].value = c.start;
        c.act(base);
        EXPECT_EQ(controls.sliders[10010].value, c.slider);
        EXPECT_EQ(link.calls, c.calls);
        EXPECT_FALSE(base.HasPendingCommit(10010)) << "buttons and typing commit at once";
    }
    // Typing refreshes the palette (which writes the field its own way); a
    // step writes the field itself.
    controls.refreshes = 0;
    base.EditDirect(10010, 3.0);
    EXPECT_EQ(controls.refreshes, 1);
    // From the typed 3 the next grid line up is 10, as -100..100 in 20 divisions has a grid of 10.
    // The refresh count stays at 1 here, which is why the check after the text that is no number
    // expects 2.
    base.Plus(10010);
    EXPECT_EQ(controls.fields[10010], "10");
    // Text that is no number puts the shown value back.
    base.EditDirect(10010, std::nullopt);
    EXPECT_EQ(controls.refreshes, 2);
}

TEST_F(DevPaletteBaseTest, NothingIsAppliedWhileLockedOrTypedDuringATabSwitch)
{
    base.SetLocked(true);
    // The locked gestures run one after the other on the same slider, so it ends at the typed 77;
    // the reset after that does not move it either.
    Drag(10010, {20, 40});
    base.Plus(10010);
    base.EditDirect(10010, 77.0);
    base.Reset(10010);
    // Lets a commit run that the locked drag might have queued. Without this, the empty list would
    // prove nothing about late calls.
    clock.Advance(0);
    EXPECT_TRUE(link.calls.empty());
    EXPECT_EQ(controls.sliders[10010].value, 77) << "the controls move; the document does not";
    // Initialising again unlocks.
    base.Initialize(&link);
    EXPECT_FALSE(base.IsLocked());

    // A pending tab switch is stricter than the lock: the typed value is dropped entirely, so the
    // slider stays at 77 instead of moving to 12. The same call goes through once the flag is
    // cleared.
    g_bmTabSwitchPending = true;
    base.EditDirect(10010, 12.0);
    EXPECT_TRUE(link.calls.empty());
    EXPECT_EQ(controls.sliders[10010].value, 77);
    g_bmTabSwitchPending = false;
    base.EditDirect(10010, 12.0);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"Set(10010,12)", "Apply"}));
}

TEST_F(DevPaletteBaseTest, ResetsByTheButtonsTag)
{
    struct Case {
        int tag;
        std::vector<std::string> calls;
    };
    // A tag can stand for a whole group, so one button may send several setters. The order in each
    // list is part of the check. For 10037 the mode and level come out as 0 because this link has
    // no view; with a document they are taken from the as-shot version, as the HVK test further
    // down shows.
    const Case cases[] = {
        {10011, {"Set(10011,0)"}},
        {10010, {"Set(10010,0)"}},
        {10006, {"Set(10006,6000)"}},
        {10018, {"Set(10018,0)"}},
        // Any sharpness control resets all four, in setter order.
        {10014, {"Set(10012,0)", "Set(10013,0)", "Set(10014,0)", "Set(10015,0)"}},
        {10012, {"Set(10012,0)", "Set(10013,0)", "Set(10014,0)", "Set(10015,0)"}},
        {10033, {"Set(10016,0)", "Set(10017,0)", "Set(10033,0)"}},
        {10043, {"Peripheral(80,0,0)"}},
        {10037, {"Hvk(0,0,50,50,10031)"}},
        // The HVK rows have no reset of their own; unknown tags do nothing.
        {10031, {}},
        {10034, {}},
        {12345, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        link.calls.clear();
        controls.revalidations = 0;
        base.Reset(c.tag);
        EXPECT_EQ(link.calls, c.calls);
        // The command state is checked again exactly once per reset, also for the tags that change
        // nothing.
        EXPECT_EQ(controls.revalidations, 1);
    }
    EXPECT_EQ(clock.PendingCount(), 0) << "a reset does not commit";
}

TEST_F(DevPaletteBaseTest, GroupsAskThePaletteForAllTheirValues)
{
    struct Case {
        int tag;
        int value;
        std::vector<std::string> calls;
    };
    // For the grouped codes the value passed in, 5, appears in no call: what is sent comes from
    // GetNrParams and GetHvkParams. Single codes such as 10042 send the value they were given.
    const Case cases[] = {
        {10016, 5, {"Set(10038,1)", "Set(10016,20)", "Set(10033,30)", "Set(10017,40)"}},
        {10033, 5, {"Set(10038,1)", "Set(10016,20)", "Set(10033,30)", "Set(10017,40)"}},
        {10032, 5, {"Hvk(2,3,60,45,10031)"}},
        {10035, 5, {"Hvk(2,3,60,45,10031)"}},
        {10042, 70, {"Set(10042,70)"}},
        {10012, -3, {"Set(10012,-3)"}},
        // Codes with buttons and radios of their own are not the base's.
        {10034, 1, {}},
        {10037, 1, {}},
        {10038, 1, {}},
        {9999, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        link.calls.clear();
        base.UpdateDevelopment(c.tag, c.value);
        EXPECT_EQ(link.calls, c.calls);
    }
}

// --------------------------------------------------- palettes on a document

// A slider's handle centre for a value.
QPoint HandleAt(QSlider* slider, int value)
{
    // The style option is filled by hand because QSlider's own initStyleOption is protected.
    // Setting sliderPosition to the wanted value makes the style say where the handle would be,
    // without moving the slider. The point is in the slider's own coordinates, as QTest expects.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    // initFrom knows nothing of orientation, so the horizontal state has to be added for styles
    // that look at it.
    option.state |= QStyle::State_Horizontal;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// The application with a real document open in the edit window, the palette
// stack's development view with the four palettes refreshed whenever it
// reports a change, as the stack does, and the kit's test clock.
class PalettesOnADocument : public tavrin::uitest::ShellFixture {
protected:
    // Steps depend on each other: clock before launch, builders before building by name, plug
    // attached before the document opens so no update is missed, and palettes initialised once the
    // view has parameters.
    void SetUp() override
    {
        tavrin::uitest::ShellFixture::SetUp();
        KitSetClock(&clock);
        ASSERT_TRUE(session.Launch());

        DevRegisterBasicPaletteBuilders();
        // The order of the names fixes the indexes used in the casts below. Each widget is built
        // without a parent, so the unique_ptr is its one owner.
        for (const char* name : {"ExposureNew", "ContrastNew", "HVKNew", "HiColorNew"}) {
            QWidget* built = KitBuild(name, nullptr);
            ASSERT_NE(built, nullptr) << name;
            palettes.emplace_back(static_cast<DevPaletteView*>(built));
        }
        // The pointers are borrowed from the list above. The dynamic casts also confirm that each
        // name built the expected class, since a wrong one gives null and stops the set-up.
        exposure = dynamic_cast<DevExposurePaletteView*>(palettes[0].get());
        contrast = dynamic_cast<DevContrastPaletteView*>(palettes[1].get());
        hvk = dynamic_cast<DevHVKPaletteView*>(palettes[2].get());
        hiColor = dynamic_cast<DevHiColorPaletteView*>(palettes[3].get());
        ASSERT_TRUE(exposure && contrast && hvk && hiColor);

        // Held as a plain pointer because it ends through ReleaseView in TearDown and not through
        // delete.
        view = new BfViewDevelopment();
        KitPlug::Handlers handlers;
        handlers.onUpdate = [this] {
            ++refreshes;
            for (const auto& palette : palettes) palette->UpdateControls();
        };
        stackPlug = std::make_unique<KitPlug>(&anchor, std::move(handlers));
        stackPlug->Attach(view);
        link = std::make_unique<RecordingLink>(view);

        const std::string path = Path("pictures/photo.kpx");
        std::string why;
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), path,
                                                          &why))
            << why;
        int32_t status = -1;
        document = BfDocumentController::Get()->OpenDocument(path.c_str(), &status);
        ASSERT_TRUE(document) << status;
        // Opening returns before the view has followed, so the event loop is run until the view
        // holds both this document and its parameters.
        ASSERT_TRUE(SpinUntil([&] { return view->HasParameters() && view->GetDocument().get() == document.get(); }));
        for (const auto& palette : palettes) palette->Initialize(nullptr, link.get());
        clock.Advance(0);
        // One checked HVK mode button is the sign that the first refresh has reached the palettes.
        // Tests can then start from controls that show the document.
        ASSERT_TRUE(SpinUntil([&] { return hvk->m_radioOff->isChecked() || hvk->m_radioAuto->isChecked() ||
                                           hvk->m_radioManual->isChecked(); }));
    }

    void TearDown() override
    {
        // The palettes go first because they hold a plain pointer to the link, and an update
        // arriving during the close then finds an empty list.
        palettes.clear();
        g_bmTabSwitchPending = false;
        // SetUp may have stopped at a failed assertion, so the session, the document and the view
        // are each tested before use. The document is closed before the handle is dropped, since
        // closing needs it, and the session is shut down last.
        if (session.IsRunning()) {
            if (document) BfDocumentController::Get()->CloseDocument(document);
            document.reset();
            stackPlug.reset();
            if (view) view->ReleaseView();
            session.Shutdown();
        }
        KitSetClock(nullptr);
        tavrin::uitest::ShellFixture::TearDown();
    }

    // Copies the parameters under the read lock and releases it before looking at them, so the
    // result is a snapshot that later changes do not touch.
    vexo_quenor::QnUserParameter Stored()
    {
        document->LockRead();
        const BfDevelopmentParameters parameters = document->GetImage(0)->GetDevelopmentParameters();
        document->UnlockRead();
        return *parameters.GetUserParameter();
    }
    int32_t UndoCount() { return document->GetCommandHistory()->GetUndoCount(); }
    // Sets a value as one finished step and waits until the palettes show it.
    void Start(int32_t code, int32_t value, QSlider* slider)
    {
        // The view compares with its copy, which follows the document once
        // the last change has been delivered; a button writes the palette at
        // once, before that.
        ASSERT_TRUE(SpinUntil([&] {
            const vexo_quenor::QnUserParameter stored = Stored();
            return link->GetValue(kBfDevExposure) == stored.Exposure &&
                   link->GetValue(kBfDevContrast) == stored.Contrast;
        }));
        link->SetValue(code, value);
        link->ApplyDevelopment();
        ASSERT_TRUE(SpinUntil([&] { return link->GetValue(code) == value && slider->value() == value; }));
        // The setter and commit made here were recorded as well, so the list is emptied to leave
        // just what the test itself causes.
        link->calls.clear();
    }
    // Types into a field as the user does: over the whole text, then Return.
    static void Type(QLineEdit* field, const QString& text)
    {
        // Selecting the text first makes the typed keys replace it; otherwise "250" would be added
        // to the number already shown. Return then ends the edit.
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    KitFakeServices fakes;
    KitTestClock clock;
    BmApplication session;
    std::vector<std::unique_ptr<DevPaletteView>> palettes;
    DevExposurePaletteView* exposure = nullptr;
    DevContrastPaletteView* contrast = nullptr;
    DevHVKPaletteView* hvk = nullptr;
    DevHiColorPaletteView* hiColor = nullptr;
    QObject anchor;
    BfViewDevelopment* view = nullptr;
    std::unique_ptr<KitPlug> stackPlug;
    std::unique_ptr<RecordingLink> link;
    XpSharedPtr<BfDocument> document;
    int refreshes = 0;
};

TEST_F(PalettesOnADocument, AnExposureDragOfTwentyMovesIsOneSetterCallAndOneUndoStep)
{
    exposure->show();
    // The slider needs its final geometry, as HandleAt computes positions from it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(exposure));
    QSlider* slider = exposure->m_sliderExposure;
    ASSERT_EQ(slider->value(), 0);
    ASSERT_EQ(UndoCount(), 0);
    EXPECT_EQ(exposure->m_editExposure->text(), QStringLiteral("+0.00EV"));

    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, HandleAt(slider, 0));
    for (int move = 1; move <= 20; ++move) {
        // The last move goes past the end of the groove.
        const QPoint at = move < 20 ? HandleAt(slider, move * 30) : HandleAt(slider, 600) + QPoint(40, 0);
        QTest::mouseMove(slider, at);
        EXPECT_TRUE(slider->isSliderDown());
        // A refresh meanwhile leaves the slider under the pointer.
        if (move == 10) {
            // The document still holds 0 at this point, so a refresh that ignored the drag would
            // pull the knob back to the start.
            const int held = slider->value();
            exposure->UpdateControls();
            EXPECT_EQ(slider->value(), held);
        }
    }
    EXPECT_EQ(slider->value(), 600);
    EXPECT_TRUE(link->calls.empty()) << "only the slider moves during the drag";
    EXPECT_EQ(exposure->m_editExposure->text(), QStringLiteral("+0.00EV"));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, HandleAt(slider, 600) + QPoint(40, 0));
    EXPECT_EQ(link->calls, (std::vector<std::string>{"Set(10011,600)"}));
    // The document has the new value as soon as the setter returns. The commit that follows only
    // closes the undo step, which is why the undo count is checked after the clock has advanced.
    EXPECT_EQ(Stored().Exposure, 600);
    clock.Advance(0);
    EXPECT_EQ(link->calls, (std::vector<std::string>{"Set(10011,600)", "Apply"}));
    ASSERT_EQ(UndoCount(), 1);
    // The undo command carries the code of the changed parameter as its id.
    EXPECT_EQ(document->GetCommandHistory()->GetUndoCommand()->GetCommandId(), kBfDevExposure);
    // The refresh after the change writes the field.
    EXPECT_TRUE(SpinUntil([&] { return exposure->m_editExposure->text() == QStringLiteral("+2.00EV"); }));
    EXPECT_EQ(slider->value(), 600);
}

TEST_F(PalettesOnADocument, ContrastButtonsTypingAndResetChangeTheDocument)
{
    QSlider* slider = contrast->m_sliderContrast;
    // The expected steps rest on this range: 200 units in 20 divisions make a grid of 10.
    ASSERT_EQ(slider->minimum(), -100);
    ASSERT_EQ(slider->maximum(), 100);
    struct Case {
        const char* what;
        int start;
        std::function<void()> act;
        int stored;
        QString field;
    };
    const Case cases[] = {
        {"minus from 0", 0, [&] { QTest::mouseClick(contrast->m_btnMinusContrast, Qt::LeftButton); }, -10, "-10"},
        {"minus from -5", -5, [&] { QTest::mouseClick(contrast->m_btnMinusContrast, Qt::LeftButton); }, -10, "-10"},
        {"plus from 5", 5, [&] { QTest::mouseClick(contrast->m_btnPlusContrast, Qt::LeftButton); }, 10, "10"},
        {"plus from 100", 100, [&] { QTest::mouseClick(contrast->m_btnPlusContrast, Qt::LeftButton); }, 100, "100"},
        {"typed 250", 0, [&] { Type(contrast->m_editContrast, QStringLiteral("250")); }, 100, "100"},
        {"typed -37", 0, [&] { Type(contrast->m_editContrast, QStringLiteral("-37")); }, -37, "-37"},
        {"reset", 42, [&] { QTest::mouseClick(contrast->m_btnReset, Qt::LeftButton); }, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the document and the palette at the starting value as a finished step, so the undo
        // count taken next is not disturbed by an earlier open change.
        Start(kBfDevContrast, c.start, slider);
        const int32_t before = UndoCount();
        c.act();
        // Read without waiting, since the change reaches the document within the click or key
        // press. The palette follows through the event loop, hence the wait on the next check.
        EXPECT_EQ(Stored().Contrast, c.stored);
        EXPECT_TRUE(SpinUntil([&] { return contrast->m_editContrast->text() == c.field && slider->value() == c.stored; }))
            << contrast->m_editContrast->text().toStdString();
        // Buttons and typed values are one step each; a reset stays open
        // until the next gesture ends it.
        if (c.stored != c.start) {
            link->ApplyDevelopment();
            EXPECT_EQ(UndoCount(), before + 1);
        }
    }
    // A typed value while a file tab switch is pending changes nothing.
    Start(kBfDevContrast, 20, slider);
    g_bmTabSwitchPending = true;
    Type(contrast->m_editContrast, QStringLiteral("-80"));
    EXPECT_TRUE(link->calls.empty());
    EXPECT_EQ(Stored().Contrast, 20);
}

TEST_F(PalettesOnADocument, ExposureTypedValuesAndThirdSteps)
{
    QLineEdit* field = exposure->m_editExposure;
    struct Case {
        const char* what;
        int start;
        std::function<void()> act;
        int stored;
    };
    // Buttons work from the text shown, not from the stored number. From 100 the field reads
    // +0.33EV, taken as one third, so plus gives 200 and minus 0. From 150 plus also gives 200,
    // the next whole third.
    const Case cases[] = {
        {"typed 1", 0, [&] { Type(field, QStringLiteral("1")); }, 300},
        {"typed 5", 0, [&] { Type(field, QStringLiteral("5")); }, 600},
        {"typed -0.5", 0, [&] { Type(field, QStringLiteral("-0.5")); }, -150},
        {"plus from +0.33EV", 100, [&] { QTest::mouseClick(exposure->m_btnPlusExposure, Qt::LeftButton); }, 200},
        {"minus from +0.33EV", 100, [&] { QTest::mouseClick(exposure->m_btnMinusExposure, Qt::LeftButton); }, 0},
        {"minus from -0.33EV", -100, [&] { QTest::mouseClick(exposure->m_btnMinusExposure, Qt::LeftButton); }, -200},
        {"plus from +0.50EV", 150, [&] { QTest::mouseClick(exposure->m_btnPlusExposure, Qt::LeftButton); }, 200},
        {"minus from -0.50EV", -150, [&] { QTest::mouseClick(exposure->m_btnMinusExposure, Qt::LeftButton); }, -200},
        {"plus at +2.00EV", 600, [&] { QTest::mouseClick(exposure->m_btnPlusExposure, Qt::LeftButton); }, 600},
        {"minus at -2.00EV", -600, [&] { QTest::mouseClick(exposure->m_btnMinusExposure, Qt::LeftButton); }, -600},
        {"reset", 250, [&] { QTest::mouseClick(exposure->m_btnReset, Qt::LeftButton); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(kBfDevExposure, c.start, exposure->m_sliderExposure);
        // This wait is needed before a button is pressed, because the step is computed from the
        // field and stale text would give a wrong result.
        ASSERT_TRUE(SpinUntil([&] { return field->text() == QString::fromStdString(DevExposureText(c.start)); }));
        c.act();
        EXPECT_EQ(Stored().Exposure, c.stored);
        EXPECT_TRUE(SpinUntil([&] {
            return field->text() == QString::fromStdString(DevExposureText(c.stored)) &&
                   exposure->m_sliderExposure->value() == c.stored;
        })) << field->text().toStdString();
    }
    // A field the refresh wrote applies nothing when it is left.
    Start(kBfDevExposure, -150, exposure->m_sliderExposure);
    ASSERT_TRUE(SpinUntil([&] { return field->text() == QStringLiteral("-0.50EV"); }));
    // Stands for the focus leaving an untouched field. Reading the shown text back could alter the
    // value, as 100 is shown as +0.33EV and would return as 99.
    Q_EMIT field->editingFinished();
    EXPECT_TRUE(link->calls.empty());
    // Text that is no number changes nothing and shows the value again.
    Start(kBfDevExposure, 300, exposure->m_sliderExposure);
    Type(field, QStringLiteral("bright"));
    EXPECT_TRUE(link->calls.empty());
    // Checked without waiting: the old value, 300 units or +1.00EV, is back in the field by the
    // time Return has been handled.
    EXPECT_EQ(field->text(), QStringLiteral("+1.00EV"));
}

TEST_F(PalettesOnADocument, WhileLockedNothingReachesTheDocument)
{
    exposure->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(exposure));
    const int32_t before = UndoCount();
    for (const auto& palette : palettes) palette->SetLockControls(true);
    QSlider* slider = exposure->m_sliderExposure;
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, HandleAt(slider, 0));
    QTest::mouseMove(slider, HandleAt(slider, 300));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, HandleAt(slider, 300));
    QTest::mouseClick(contrast->m_btnPlusContrast, Qt::LeftButton);
    Type(contrast->m_editContrast, QStringLiteral("50"));
    QTest::mouseClick(contrast->m_btnReset, Qt::LeftButton);
    // Runs a commit the locked drag might have queued, so the checks below also cover late
    // changes.
    clock.Advance(0);
    EXPECT_TRUE(link->calls.empty());
    EXPECT_EQ(Stored().Exposure, 0);
    EXPECT_EQ(Stored().Contrast, 0);
    EXPECT_EQ(UndoCount(), before);
    // A locked palette does not refresh either.
    exposure->UpdateControls();
    // The drag left the knob away from 0 while the document kept 0. The refresh under lock must
    // not correct that; the one after unlocking does.
    EXPECT_NE(slider->value(), 0);
    for (const auto& palette : palettes) palette->SetLockControls(false);
    exposure->UpdateControls();
    EXPECT_EQ(slider->value(), 0);

    // Without a document to edit (or on the as-shot version) the stack
    // disables every control; clicks then reach nothing.
    for (const auto& palette : palettes) palette->EnableControls(false);
    // The four lists together are taken as the palette's controls, so one missing from them would
    // escape both disabling and this check.
    for (const auto& palette : palettes) {
        for (const auto& control : palette->Sliders()) EXPECT_FALSE(control->isEnabled());
        for (const auto& control : palette->ValueFields()) EXPECT_FALSE(control->isEnabled());
        for (const auto& control : palette->PlusMinus()) EXPECT_FALSE(control->isEnabled());
        for (const auto& control : palette->OtherControls()) EXPECT_FALSE(control->isEnabled());
    }
    // The lock is already off here, so it is the disabled state alone that holds these clicks
    // back.
    QTest::mouseClick(contrast->m_btnPlusContrast, Qt::LeftButton);
    QTest::mouseClick(hiColor->m_radioStandard, Qt::LeftButton);
    QTest::mouseClick(hiColor->m_radioAdvance, Qt::LeftButton);
    EXPECT_TRUE(link->calls.empty()) << ::testing::PrintToString(link->calls);
    EXPECT_EQ(UndoCount(), before);
    for (const auto& palette : palettes) palette->EnableControls(true);
    EXPECT_TRUE(contrast->m_btnPlusContrast->isEnabled());
}

TEST_F(PalettesOnADocument, HvkModesRowsAndReset)
{
    QSlider* highlight = hvk->FindSlider(kBfDevHvkShoulder);
    ASSERT_NE(highlight, nullptr);
    // Auto: the rows are disabled and still show the stored values (a
    // change of mode writes all four values).
    view->SetHvkParameters(2, 7, 40, 45, kBfDevHvkShoulder);
    view->ApplyDevelopment();
    ASSERT_TRUE(SpinUntil([&] { return hvk->m_radioManual->isChecked() && highlight->value() == 40; }));
    EXPECT_TRUE(highlight->isEnabled());
    view->SetHvkParameters(1, 7, 40, 45, kBfDevHvkShoulder);
    view->ApplyDevelopment();
    ASSERT_TRUE(SpinUntil([&] { return hvk->m_radioAuto->isChecked() && highlight->value() == 40; }));
    EXPECT_FALSE(hvk->m_radioOff->isChecked());
    EXPECT_FALSE(hvk->m_radioManual->isChecked());
    EXPECT_FALSE(highlight->isEnabled());
    EXPECT_FALSE(hvk->FindTextField(kBfDevHvkAnkle)->isEnabled());
    // The level of 7 appears in the ankle row, the highlight of 40 in the shoulder row and the
    // shadow of 45 in the shadow detail row.
    EXPECT_EQ(hvk->FindSlider(kBfDevHvkAnkle)->value(), 7);
    EXPECT_EQ(hvk->FindTextField(kBfDevHvkShadowDetail)->text(), QStringLiteral("45"));

    // Manual: one change of mode keeping the three values; the rows open.
    link->calls.clear();
    QTest::mouseClick(hvk->m_radioManual, Qt::LeftButton);
    // The mode change is sent as a single setter without an "Apply" by the time the click returns,
    // whereas the row's plus below commits at once.
    EXPECT_EQ(link->calls, (std::vector<std::string>{"Hvk(2,7,40,45,10031)"}));
    ASSERT_TRUE(SpinUntil([&] { return hvk->m_radioManual->isChecked() && highlight->isEnabled(); }));
    EXPECT_FALSE(hvk->m_radioAuto->isChecked());

    // A row's plus steps by a tenth of 0 .. 100 and applies all four values.
    link->calls.clear();
    QTest::mouseClick(hvk->PlusMinus().at(3), Qt::LeftButton);  // the highlight row's plus
    // The highlight goes from 40 to 50, one tenth of 0..100, while mode, level and shadow are sent
    // along unchanged.
    EXPECT_EQ(link->calls, (std::vector<std::string>{"Hvk(2,7,50,45,10031)", "Apply"}));
    EXPECT_EQ(Stored().HVKShoulder, 50);

    // Reset: the as-shot version's mode and level, highlight and shadow 50.
    BfVersionStack* versions = document->GetVersionStack();
    // Version 0 is the as-shot one. It is given mode 1 and level 3 here, which differ from the
    // current 2 and 7, so the result of the reset shows where its values came from.
    XpSharedPtr<BfVersionData> asShot = versions->FindVersion(0);
    ASSERT_TRUE(asShot);
    BfDevelopmentParameters original = asShot->GetParameters();
    original.GetUserParameter()->enableHVK = 1;
    original.GetUserParameter()->HVKAnkle = 3;
    // The parameters were edited in a local copy, so they must be handed back for the version to
    // take them.
    asShot->SetParameters(original);
    link->calls.clear();
    QTest::mouseClick(hvk->m_btnReset, Qt::LeftButton);
    EXPECT_EQ(link->calls, (std::vector<std::string>{"Hvk(1,3,50,50,10031)"}));
    const vexo_quenor::QnUserParameter stored = Stored();
    EXPECT_EQ(stored.enableHVK, 1);
    EXPECT_EQ(stored.HVKAnkle, 3);
    EXPECT_EQ(stored.HVKShoulder, 50);
    EXPECT_EQ(stored.HVKShadowDetail, 50);
    EXPECT_TRUE(SpinUntil([&] { return hvk->m_radioAuto->isChecked() && !highlight->isEnabled(); }));
}

TEST_F(PalettesOnADocument, HighColourRadiosAreOneStepEach)
{
    int revalidations = 0;
    // The checker captures a local by reference, so it has to be replaced before the test returns;
    // the last line does that.
    KitSetCommandUIChecker([&](QObject*) { ++revalidations; });
    const int32_t before = UndoCount();
    const int32_t initial = Stored().FlagHueTurnBlock;
    // Picks the button that is not chosen at the start, so the first click is a real change
    // whichever value the document opens with: a stored 1 leads to standard and 0, another value
    // to advance and 1.
    QRadioButton* chosen = initial == 1 ? hiColor->m_radioStandard : hiColor->m_radioAdvance;
    QTest::mouseClick(chosen, Qt::LeftButton);
    EXPECT_EQ(Stored().FlagHueTurnBlock, initial == 1 ? 0 : 1);
    EXPECT_TRUE(chosen->isChecked());
    EXPECT_FALSE((initial == 1 ? hiColor->m_radioAdvance : hiColor->m_radioStandard)->isChecked());
    // The step is counted without advancing the clock, so the radio commits at once instead of
    // queueing.
    EXPECT_EQ(UndoCount(), before + 1);
    EXPECT_EQ(document->GetCommandHistory()->GetUndoCommand()->GetCommandId(), kBfDevFlagHueTurnBlock);
    // Clicking the chosen radio again keeps it chosen and changes nothing.
    QTest::mouseClick(chosen, Qt::LeftButton);
    EXPECT_TRUE(chosen->isChecked());
    EXPECT_EQ(UndoCount(), before + 1);
    // Both clicks check the command state again, including the second, which made no change.
    EXPECT_EQ(revalidations, 2);
    KitSetCommandUIChecker({});
}

TEST_F(PalettesOnADocument, TheFourPalettesAsShown)
{
    Start(kBfDevExposure, 100, exposure->m_sliderExposure);
    Start(kBfDevContrast, -20, contrast->m_sliderContrast);
    view->SetHvkParameters(2, 30, 60, 40, kBfDevHvkShoulder);
    view->ApplyDevelopment();
    ASSERT_TRUE(SpinUntil([&] { return hvk->m_radioManual->isChecked(); }));
    QWidget sheet;
    sheet.setWindowTitle(QStringLiteral("Palettes"));
    // y is the running top of the next block: the caption sits at y, its palette 20 below, and a
    // gap of 6 follows before the next caption.
    int y = 4;
    for (const auto& [palette, title] : std::vector<std::pair<DevPaletteView*, const char*>>{
             {exposure, "Exposure"}, {contrast, "Contrast"}, {hvk, "HVK"}, {hiColor, "High colour"}}) {
        auto* caption = new QLabel(QString::fromLatin1(title), &sheet);
        caption->setGeometry(8, y, 280, 18);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        palette->setParent(&sheet);
        palette->move(0, y + 20);
        // Needed because setParent hides a widget, even one that was visible before.
        palette->show();
        y += 20 + palette->height() + 6;
    }
    sheet.resize(296, y);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QImage picture = sheet.grab().toImage();
    tavrin::uitest::SaveArtefact(&sheet, QStringLiteral("edit-palettes"));
    // A low bar that a blank or barely painted sheet would miss; the exact texts are checked
    // separately below.
    EXPECT_GT(tavrin::uitest::ColourCount(picture), 8);
    EXPECT_EQ(exposure->m_editExposure->text(), QStringLiteral("+0.33EV"));
    EXPECT_EQ(contrast->m_editContrast->text(), QStringLiteral("-20"));
    EXPECT_EQ(hvk->FindTextField(kBfDevHvkAnkle)->text(), QStringLiteral("30"));
    // The sheet owns the palettes now.
    for (auto& palette : palettes) (void)palette.release();
}

// ------------------------------------------------ the development-view owner

TEST_F(PalettesOnADocument, TheOwnerRefreshesThePalettesAfterAReadAndAVersionChange)
{
    // The owner brings a development view of its own, separate from the fixture's, and the updater
    // stands in for the palette stack by counting.
    auto owner = std::make_unique<BmViewDeveloper>();
    int updates = 0;
    owner->SetPaletteUpdater([&] { ++updates; });

    // Reading the document again.
    int32_t status = -1;
    // The path is copied out first, because the document must not be asked for it once the handle
    // has been reset.
    const XpStringT<char> path = document->GetDocumentPath();
    document.reset();
    document = BfDocumentController::Get()->OpenDocument(path, &status);
    ASSERT_TRUE(document) << status;
    // Waits for at least one update and not for an exact number, since reading may report more
    // than one change.
    ASSERT_TRUE(SpinUntil([&] { return updates >= 1; }));
    EXPECT_EQ(owner->viewDevelopment()->GetDocument().get(), document.get());

    // A version added (20025).
    const int afterRead = updates;
    owner->viewDevelopment()->AddVersion(0);
    ASSERT_TRUE(SpinUntil([&] { return updates > afterRead; }));

    // Ended explicitly because locals die in reverse order: the counter the updater writes to
    // would otherwise go before the owner. It also has to be gone before TearDown shuts the
    // session down.
    owner.reset();
}

}  // namespace
