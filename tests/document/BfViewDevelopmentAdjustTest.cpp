// The development view's white balance (radios, presets, gray point), noise
// reduction, HVK, peripheral illumination, lens corrections and trimming with
// inclination, on a real document through the controller's operations.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "document/commands/BfCommandHistory.h"
#include "document/image/BfViewSettings.h"
#include "document/view/BfDevelopmentCodes.h"
#include "tests/document/DevelopmentEditingSupport.h"

namespace {

using tavrin::fixture::EditingRig;
using vexo_quenor::QnUserParameter;

// Gives each test a view attached to a real document. Gestures go in through the view's setters,
// and results are read from the document's main parameters, the view's getters and the undo
// history.
class AdjustView : public ::testing::Test {
protected:
    void SetUp() override {
        view = new BfViewDevelopment();
        edit.Attach(view);
        // A fatal failure here keeps the test body from running on a view without parameters.
        ASSERT_TRUE(view->HasParameters());
    }
    // The view is created with new but given up through ReleaseView, not deleted directly.
    void TearDown() override { view->ReleaseView(); }

    // Writes straight into the document's parameters (as a file read would),
    // refreshes the view's copy and forgets the history.
    void Prime(const std::function<void(BfDevelopmentParameters&)>& change) {
        edit.Prime(view, change);
        edit.History().Clear();
    }
    void PrimeBlock(const std::function<void(QnUserParameter&)>& change) {
        Prime([&](BfDevelopmentParameters& p) { change(*p.GetUserParameter()); });
    }
    // The id of the command a gesture ends in (0: no command at all).
    int32_t FinishedCode() {
        // The empty history is checked first, so a gesture that built no command gives 0.
        // Otherwise ApplyDevelopment finishes a step that is still open, and only then does the
        // top command carry its final id.
        if (edit.History().GetUndoCount() == 0) return 0;
        view->ApplyDevelopment();
        return edit.History().GetUndoCommand()->GetCommandId();
    }

    EditingRig edit;
    BfViewDevelopment* view = nullptr;
};

// ------------------------------------------------------------ white balance

TEST(WhiteBalanceTables, ModesRadiosAndPresets) {
    // Checks the static mappings in both directions. Modes 1, 2 and 3 belong to radios 0, 1 and 2,
    // and modes 4 to 13 share the preset radio 3. Modes 0 and 14 have no radio, yet 14 still gives
    // preset 13, the last one.
    struct Case {
        int32_t mode;
        int32_t radio;
        int32_t preset;
    };
    const Case cases[] = {
        {0, -1, 4},  {1, 0, 4},   {2, 1, 4},   {3, 2, 4},   {4, 3, 4},   {7, 3, 7},
        {13, 3, 13}, {14, -1, 13},
        // Out of range, as a file may bring it: the default mode 0.
        {15, -1, 4}, {-1, -1, 4}, {1000000, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(BfViewDevelopment::WhiteBalanceRadioOfMode(c.mode), c.radio);
        EXPECT_EQ(BfViewDevelopment::WhiteBalancePresetOfMode(c.mode), c.preset);
    }
    // The way back raises presets 0 to 3 to the first preset, 4, but gives -1 for a preset above
    // 13 or below zero instead of limiting it.
    const int32_t presetToMode[][2] = {{0, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 5},
                                       {9, 9}, {13, 13}, {14, -1}, {-1, -1}};
    for (const auto& p : presetToMode)
        EXPECT_EQ(BfViewDevelopment::WhiteBalanceModeOfPreset(p[0]), p[1]) << p[0];
}

TEST_F(AdjustView, AModeOutOfRangeFromAFileReadsAsTheDefault) {
    // The static table would give preset 4 for mode 99, but an attached view answers with the
    // preset it remembers, which starts at 13. Mode 3 leaves that memory alone; mode 7 is itself a
    // preset and is shown as such.
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 99; });
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), -1);
    EXPECT_EQ(view->GetWhiteBalancePreset(), 13);  // the remembered preset
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 3; });
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 2);
    EXPECT_EQ(view->GetWhiteBalancePreset(), 13);
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 7; });
    EXPECT_EQ(view->GetWhiteBalancePreset(), 7);
}

// Choosing the camera radio or radio 1 leaves an open step that later adjustments may still join,
// while the preset radio closes its step at once and takes the remembered preset, 13 here. A radio
// that is already on, and the indices 4 and -1, build nothing.
TEST_F(AdjustView, RadiosChooseModesAndOnlyThePresetRadioIsOneStep) {
    struct Case {
        int32_t startMode;
        int32_t radio;
        int32_t mode;  // afterwards
        int32_t top;   // command on top of the history; 0 none
        int32_t pick;  // the document's pick mode afterwards
    };
    const Case cases[] = {
        {2, 0, 1, kBfCommandUnfinished, 0},
        {1, 0, 1, 0, 0},
        {1, 1, 2, kBfCommandUnfinished, 0},
        {2, 1, 2, 0, 0},
        {1, 2, 1, 0, 1},  // the gray-point radio only offers the pick
        {1, 3, 13, kBfDevColorTemperature, 0},
        {13, 3, 13, 0, 0},
        {1, 4, 1, 0, 0},
        {1, -1, 1, 0, 0},
    };
    BfViewSettings* settings = edit.Document()->GetViewSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.startMode << " radio " << c.radio);
        // The pick mode lives in the document's settings and outlasts a case, so it is cleared
        // before each one.
        settings->SetPickMode(0);
        PrimeBlock([&](QnUserParameter& b) {
            b.WhiteBalanceMode = c.startMode;
            b.TemperatureAdjust = 300;
        });
        // The camera setting takes the as-shot version's fine adjustment.
        BfDevelopmentParameters asShot = edit.Versions().GetVersionAt(0)->GetParameters();
        // GetParameters fills a local copy, so the change reaches version 0 only through the
        // SetParameters call below.
        asShot.GetUserParameter()->TemperatureAdjust = -250;
        edit.Versions().GetVersionAt(0)->SetParameters(asShot);

        view->SetWhiteBalanceModeIndex(c.radio);
        EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, c.mode);
        EXPECT_EQ(edit.History().GetUndoCount(), c.top ? 1 : 0);
        if (c.top) {
            EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), c.top);
            EXPECT_EQ(FinishedCode(), kBfDevColorTemperature);
        }
        // 300 and -250 tell the two sources apart. The as-shot value arrives only when radio 0
        // really switches the mode; with mode 1 already set, the document keeps its 300.
        EXPECT_EQ(edit.MainBlock().TemperatureAdjust, c.radio == 0 && c.top ? -250 : 300);
        EXPECT_EQ(settings->GetPickMode(), c.pick);
    }
}

TEST_F(AdjustView, PresetsAreRememberedAndOneStepEach) {
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 1; });
    view->SetWhiteBalancePreset(2);  // below 4: the first preset
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 4);
    EXPECT_EQ(view->GetRememberedWhiteBalancePreset(), 4);
    view->SetWhiteBalancePreset(9);
    // No ApplyDevelopment was called between the two presets, yet there are two entries, so each
    // preset closes its own step.
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevColorTemperature);
    // Choosing the preset already shown, or one outside the table, is ignored: the count stays at
    // 2 and the mode at 9.
    view->SetWhiteBalancePreset(9);   // already shown
    view->SetWhiteBalancePreset(14);  // beyond the table
    view->SetWhiteBalancePreset(-3);
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 9);

    // Leaving for the camera setting and back restores the last preset.
    view->SetWhiteBalanceModeIndex(0);
    view->ApplyDevelopment();
    // Mode 1 is not a preset, so the 9 comes from the view's memory, and the preset radio then
    // writes it back.
    EXPECT_EQ(view->GetWhiteBalancePreset(), 9);
    view->SetWhiteBalanceModeIndex(3);
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 9);
}

TEST_F(AdjustView, GrayPointCornersMapThroughTheCopy) {
    // The pick's right and bottom edges are exclusive, the stored corners inclusive: {2, 3, 20,
    // 15} ends at 19, 14. With a crop the pick is relative to the crop's corner, so 8, 4 is added
    // and the corners become 10, 7 and 27, 18. A one-pixel pick puts all four corners on the same
    // point.
    struct Case {
        const char* name;
        XpRectTemplate<long> pick;
        // A negative cropLeft alone switches the crop off; cropTop is then not read.
        int32_t cropLeft, cropTop;  // -1: no crop
        int32_t corners[8];         // X0 Y0 X1 Y1, then top right and bottom left
    };
    const Case cases[] = {
        {"one pixel", {10, 5, 11, 6}, -1, -1, {10, 5, 10, 5, 10, 5, 10, 5}},
        {"area", {2, 3, 20, 15}, -1, -1, {2, 3, 19, 14, 19, 3, 2, 14}},
        {"cropped", {2, 3, 20, 15}, 8, 4, {10, 7, 27, 18, 27, 7, 10, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimeBlock([&](QnUserParameter& b) {
            b.WhiteBalanceMode = 1;
            if (c.cropLeft >= 0)
                b.SetCrop(vexo_quenor::QnRectT<int>(c.cropLeft, c.cropTop, 60, 50));
            else
                b.ClearCrop();
        });
        view->ApplyGrayPoint(c.pick);
        const QnUserParameter b = edit.MainBlock();
        EXPECT_EQ(b.WhiteBalanceMode, 3);
        const int32_t got[8] = {b.GrayPointX0, b.GrayPointY0, b.GrayPointX1, b.GrayPointY1,
                                b.GrayPointX2, b.GrayPointY2, b.GrayPointX3, b.GrayPointY3};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.corners[i]) << i;
        // The step is already finished with its own id, without a call to ApplyDevelopment.
        ASSERT_EQ(edit.History().GetUndoCount(), 1);
        EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevGrayPoint);
    }
    // An empty pick builds nothing.
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 1; });
    // Left and right are both 5, so the width is zero and the pick is empty although it is 4 high.
    view->ApplyGrayPoint(XpRectTemplate<long>(5, 5, 5, 9));
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 1);
}

TEST_F(AdjustView, APickArrivingAsANotificationBecomesOneGrayPointStep) {
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 2; });
    // Picking started this way gives pick mode 3, whereas the gray-point radio sets 1.
    view->StartGrayPicking(true);
    EXPECT_EQ(view->GetPickMode(), 3);
    XpSharedPtr<BfNotification> picked(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(edit.Document()), BfViewDevelopment::kNotifyPointPicked,
        XpSharedPtr<BfObject>(new BfData<XpRectTemplate<long>>(XpRectTemplate<long>(4, 4, 8, 8))),
        false, false));
    // Calling the handler directly keeps everything on this thread, so the results can be checked
    // straight away. The right edge 8 is exclusive, hence X1 is 7.
    view->OnNotification(picked);
    EXPECT_TRUE(picked->IsHandled());
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 3);
    EXPECT_EQ(edit.MainBlock().GrayPointX1, 7);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevGrayPoint);
    view->CancelGrayPicking();
    EXPECT_EQ(view->GetPickMode(), 0);
}

TEST_F(AdjustView, APickDeliveredByTheNotificationThreadsIsApplied) {
    PrimeBlock([](QnUserParameter& b) { b.WhiteBalanceMode = 1; });
    // Cleared before posting, so that the wait below cannot be satisfied by something recorded
    // earlier.
    edit.recorder.Clear();
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(edit.Document()), BfViewDevelopment::kNotifyPointPicked,
        XpSharedPtr<BfObject>(new BfData<XpRectTemplate<long>>(XpRectTemplate<long>(3, 2, 9, 6))),
        false, false)));
    // The pick is applied on another thread, so the document must not be read before this returns.
    // The bottom edge 6 then gives Y1 = 5, and mode 3 shows as radio 2.
    edit.recorder.WaitFor(20010);  // the gray-point step was applied
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 3);
    EXPECT_EQ(edit.MainBlock().GrayPointY1, 5);
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 2);
}

// ------------------------------------------------------------ noise reduction

TEST_F(AdjustView, NoiseReductionRadiosAndSlidersChooseTheirCodes) {
    // While the option stays the same, a call writes the first value that differs, in the order
    // gain, chroma, edge, under that value's own code. With gain 11 and edge 35, only the gain is
    // stored and the edge stays 30. A changed option writes all four under the enable code. Gain
    // 900 is limited to 100.
    struct Case {
        const char* name;
        int32_t option;        // the radio's option written into the copy; -1 none
        int32_t call[4];       // enable, gain, chroma, edge
        int32_t code;          // 0: nothing built
        int32_t expected[4];   // enableNR, nrGain, nrChroma, nrEdge afterwards
        int32_t documentOption;
    };
    // Every case starts from: on, manual, gain 10, chroma 20, edge 30.
    const Case cases[] = {
        {"same option, off", -1, {0, 50, 50, 50}, 0, {1, 10, 20, 30}, 2},
        {"same option, nothing moved", -1, {1, 10, 20, 30}, 0, {1, 10, 20, 30}, 2},
        {"gain", -1, {1, 11, 20, 30}, kBfDevNrGain, {1, 11, 20, 30}, 2},
        {"chroma", -1, {1, 10, 25, 30}, kBfDevNrChroma, {1, 10, 25, 30}, 2},
        {"edge", -1, {1, 10, 20, 35}, kBfDevNrEdge, {1, 10, 20, 35}, 2},
        {"gain before edge", -1, {1, 11, 20, 35}, kBfDevNrGain, {1, 11, 20, 30}, 2},
        {"auto radio", 1, {1, 0, 0, 0}, kBfDevNrEnable, {1, 0, 0, 0}, 1},
        {"off radio", 0, {0, 10, 20, 30}, kBfDevNrEnable, {0, 10, 20, 30}, 0},
        // A new option writes all four even when none changed.
        {"new option, values unchanged", 1, {1, 10, 20, 30}, kBfDevNrEnable, {1, 10, 20, 30}, 1},
        {"gain clamped", -1, {1, 900, 20, 30}, kBfDevNrGain, {1, 100, 20, 30}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prime([](BfDevelopmentParameters& p) {
            QnUserParameter& b = *p.GetUserParameter();
            b.enableNR = 1;
            b.nrGain = 10;
            b.nrChroma = 20;
            b.nrEdge = 30;
            p.NrOption = 2;
        });
        // The option must be set before SetNr: it changes only the view's copy, and SetNr
        // recognises a new option by its difference from the document's.
        if (c.option >= 0) view->SetNrOption(c.option);
        view->SetNr(c.call[0], c.call[1], c.call[2], c.call[3]);
        EXPECT_EQ(FinishedCode(), c.code);
        const QnUserParameter b = edit.MainBlock();
        EXPECT_EQ(b.enableNR, c.expected[0]);
        EXPECT_EQ(b.nrGain, c.expected[1]);
        EXPECT_EQ(b.nrChroma, c.expected[2]);
        EXPECT_EQ(b.nrEdge, c.expected[3]);
        EXPECT_EQ(edit.MainParameters().NrOption, c.documentOption);
    }
    // The manual radio over an auto document writes the values it is given.
    Prime([](BfDevelopmentParameters& p) {
        p.GetUserParameter()->enableNR = 1;
        p.NrOption = 1;
    });
    // The values passed are all zero, but the option goes from 1 to 2, and that alone makes a step
    // with the enable code.
    view->SetNrOption(2);
    view->SetNr(1, 0, 0, 0);
    EXPECT_EQ(FinishedCode(), kBfDevNrEnable);
    EXPECT_EQ(edit.MainParameters().NrOption, 2);

    // A refresh arriving between the radio and its SetNr keeps the choice.
    view->SetNrOption(1);
    view->RefreshParameters(edit.Document());
    EXPECT_EQ(view->GetNrOption(), 1);
    view->SetNr(1, 0, 0, 0);
    EXPECT_EQ(FinishedCode(), kBfDevNrEnable);
    EXPECT_EQ(edit.MainParameters().NrOption, 1);
    // An unknown option is ignored and the choice made before it stands.
    view->SetNrOption(7);  // not an option
    EXPECT_EQ(view->GetNrOption(), 1);
}

// Mode 0 is off whatever the sliders say, 1 is on with all three sliders at zero, and 2 is on with
// at least one that is not zero. A negative value such as -5 counts too.
TEST_F(AdjustView, TheNoiseReductionModeFollowsTheCopy) {
    struct Case {
        int32_t enable, gain, chroma, edge, mode;
    };
    const Case cases[] = {{0, 0, 0, 0, 0}, {0, 5, 5, 5, 0}, {1, 0, 0, 0, 1},
                          {1, 5, 0, 0, 2}, {1, 0, 0, -5, 2}};
    for (const Case& c : cases) {
        PrimeBlock([&](QnUserParameter& b) {
            b.enableNR = c.enable;
            b.nrGain = c.gain;
            b.nrChroma = c.chroma;
            b.nrEdge = c.edge;
        });
        // The mode is worked out from the copy by this call, so it has to come before GetNrMode.
        view->UpdateNrMode();
        EXPECT_EQ(view->GetNrMode(), c.mode) << c.enable << c.gain << c.chroma << c.edge;
    }
}

// ------------------------------------------------------------ HVK

TEST_F(AdjustView, HvkParametersChooseTheirCodes) {
    // A change of mode, or of two values at once, uses the general code kBfDevHvk; one value alone
    // uses its own code. In auto mode, 1, a new level by itself is ignored. Level 500 is limited
    // to 100, and the unknown mode 9 is stored as 0.
    struct Case {
        const char* name;
        int32_t start[4];  // mode, level, highlight, shadow
        int32_t call[4];
        int32_t code;
        int32_t after[4];
    };
    const Case cases[] = {
        {"auto, new level", {1, 0, 50, 50}, {1, 30, 50, 50}, 0, {1, 0, 50, 50}},
        {"to manual", {1, 0, 50, 50}, {2, 30, 60, 40}, kBfDevHvk, {2, 30, 60, 40}},
        {"highlight alone", {2, 10, 50, 50}, {2, 10, 70, 50}, kBfDevHvkShoulder, {2, 10, 70, 50}},
        {"level alone", {2, 10, 50, 50}, {2, 20, 50, 50}, kBfDevHvkAnkle, {2, 20, 50, 50}},
        {"shadow alone", {2, 10, 50, 50}, {2, 10, 50, 45}, kBfDevHvkShadowDetail, {2, 10, 50, 45}},
        {"two values", {2, 10, 50, 50}, {2, 10, 70, 45}, kBfDevHvk, {2, 10, 70, 45}},
        {"reset when off", {0, 0, 50, 50}, {0, 0, 50, 50}, 0, {0, 0, 50, 50}},
        {"reset", {2, 10, 70, 45}, {0, 0, 50, 50}, kBfDevHvk, {0, 0, 50, 50}},
        {"level clamped", {2, 10, 50, 50}, {2, 500, 50, 50}, kBfDevHvkAnkle, {2, 100, 50, 50}},
        {"unknown mode is off", {1, 0, 50, 50}, {9, 0, 50, 50}, kBfDevHvk, {0, 0, 50, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimeBlock([&](QnUserParameter& b) {
            // Level, highlight and shadow in the table stand for HVKAnkle, HVKShoulder and
            // HVKShadowDetail.
            b.enableHVK = c.start[0];
            b.HVKAnkle = c.start[1];
            b.HVKShoulder = c.start[2];
            b.HVKShadowDetail = c.start[3];
        });
        view->SetHvkParameters(c.call[0], c.call[1], c.call[2], c.call[3], 10031);
        EXPECT_EQ(FinishedCode(), c.code);
        // No case expects -7, so a value the getter failed to write would show up.
        int32_t got[4] = {-7, -7, -7, -7};
        ASSERT_TRUE(view->GetHvkParameters(&got[0], &got[1], &got[2], &got[3]));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.after[i]) << i;
    }
}

// ------------------------------------------------------------ shading and lens

TEST_F(AdjustView, PeripheralIlluminationIsOneCodeWhicheverControlMoves) {
    Prime([](BfDevelopmentParameters& p) { p.SetShadingCorrection(80, 0, 0); });
    // Two moves of the same slider stay in one open step, so the history ends with one entry
    // holding the last value, 35.
    view->SetCentralStrength(30);
    view->SetCentralStrength(35);
    EXPECT_EQ(FinishedCode(), kBfDevPeripheralIllumination);
    EXPECT_EQ(edit.History().GetUndoCount(), 1);
    int32_t r = 0, c = 0, p = 0;
    edit.MainParameters().GetShadingCorrection(&r, &c, &p);
    EXPECT_EQ(r, 80);
    EXPECT_EQ(c, 35);
    EXPECT_EQ(p, 0);

    // Here -1 leaves a value as it is, and 35 is already stored. The radius is 80 already, so the
    // next call builds nothing either.
    view->SetPeripheralIllumination(-1, 35, -1);  // nothing changes
    view->SetCentralRadius(80);
    EXPECT_EQ(edit.History().GetUndoCount(), 1);
    // 250 is limited to 100, which still differs from the stored 0 and so makes a step.
    view->SetPeripheralStrength(250);  // beyond the range
    EXPECT_EQ(FinishedCode(), kBfDevPeripheralIllumination);
    ASSERT_TRUE(view->GetPeripheralIllumination(&r, &c, &p));
    EXPECT_EQ(p, 100);
}

TEST_F(AdjustView, LensCorrectionsTakeOffOrOn) {
    // Both corrections start at 1, so setting 2 is a real change for each.
    PrimeBlock([](QnUserParameter& b) {
        b.DistortionCorrection = 1;
        b.AberrationCorrection = 1;
    });
    view->SetDistortionCorrection(2);
    EXPECT_EQ(FinishedCode(), kBfDevDistortionCorrection);
    // The first correction's step was finished by FinishedCode above, so this one becomes a second
    // entry.
    view->SetChromaticAberrationCorrection(2);
    EXPECT_EQ(FinishedCode(), kBfDevAberrationCorrection);
    EXPECT_EQ(view->GetDistortionCorrection(), 2);
    EXPECT_EQ(view->GetChromaticAberrationCorrection(), 2);
    // A repeated 2 and the values 7 and 0 are ignored: the history stays at two entries.
    view->SetDistortionCorrection(2);
    view->SetDistortionCorrection(7);
    view->SetChromaticAberrationCorrection(0);
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
}

// ------------------------------------------------------------ trimming

TEST_F(AdjustView, InclinationIsStoredInThousandthsOfADegree) {
    // The angle is multiplied by 1000 and kept within 10000: 0.5 gives 500, while 45 would give
    // 45000 and is stored as 10000. The flag depends on the angle before conversion, so -0.0004
    // keeps it at 1 although the stored value is 0. Zero and NaN switch the inclination off.
    struct Case {
        double angle;
        int32_t flag, value;
    };
    const Case cases[] = {{0.5, 1, 500},   {-0.0004, 1, 0}, {-3.25, 1, -3250},
                          {0.0, 0, 0},     {45.0, 1, 10000}, {std::nan(""), 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // Starts from an angle that no case asks for, so even a zero angle changes something and
        // ends in a step.
        PrimeBlock([](QnUserParameter& b) {
            b.RotationEnable = 1;
            b.RotationAngle = 1234;
        });
        _tagTrimmingInclinationStatus status;
        status.angle = c.angle;
        view->SetTrimAndInclination(status);
        EXPECT_EQ(FinishedCode(), kBfDevTrimAndInclination);
        EXPECT_EQ(edit.MainBlock().RotationEnable, c.flag);
        EXPECT_EQ(edit.MainBlock().RotationAngle, c.value);
    }
}

TEST_F(AdjustView, TrimmingIsCommandedOnlyWhenSomethingChanges) {
    PrimeBlock([](QnUserParameter& b) { b.ClearCrop(); });
    _tagTrimmingInclinationStatus status;
    status.trimming = true;
    status.rect = XpRectTemplate<long>(4, 6, 40, 30);
    status.angle = 1.5;
    view->SetTrimAndInclination(status);
    // Finishing the first step means that a second one would appear as a new entry; the identical
    // status adds none.
    view->ApplyDevelopment();
    view->SetTrimAndInclination(status);  // the same again
    EXPECT_EQ(edit.History().GetUndoCount(), 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevTrimAndInclination);

    status.trimming = false;  // trimming off keeps the angle
    // The status still carries the old rectangle, but with trimming off it is not kept: reading
    // back gives an empty one. The 1.5 degrees stay, stored as 1500.
    view->SetTrimAndInclination(status);
    view->ApplyDevelopment();
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
    EXPECT_FALSE(edit.MainBlock().IsCropOn());
    EXPECT_EQ(edit.MainBlock().RotationAngle, 1500);
    const _tagTrimmingInclinationStatus read = view->GetTrimAndInclination();
    EXPECT_FALSE(read.trimming);
    EXPECT_EQ(read.rect, XpRectTemplate<long>());
    EXPECT_DOUBLE_EQ(read.angle, 1.5);
}

TEST_F(AdjustView, TheTrimRectangleTurnsBetweenDisplayAndSource) {
    const XpSizeTemplate<long> size = view->GetSourceSize();
    const vexo_quenor::QnRectT<int> area = edit.Document()->GetDevelopRect();
    // The expected crop edges w - 40 and w - 7 only lie inside the source if it is wide enough.
    ASSERT_GT(size.cx, 50);
    EXPECT_EQ(size.cx, area.Width());
    EXPECT_EQ(size.cy, area.Height());
    const long w = size.cx;

    edit.rig.PrepareDisplay(1);  // a quarter turn: the display is h x w
    PrimeBlock([](QnUserParameter& b) { b.ClearCrop(); });
    _tagTrimmingInclinationStatus status;
    status.trimming = true;
    // The rectangle is 20 wide and 33 high on the display, so the crop in the unturned source is
    // 33 wide and 20 high.
    status.rect = XpRectTemplate<long>(5, 7, 25, 40);  // in the turned display
    view->SetTrimAndInclination(status);
    view->ApplyDevelopment();
    const QnUserParameter b = edit.MainBlock();
    ASSERT_TRUE(b.IsCropOn());
    // Turned back: (w - bottom, left, w - top, right).
    EXPECT_EQ(b.CropRect.left, w - 40);
    EXPECT_EQ(b.CropRect.top, 5);
    EXPECT_EQ(b.CropRect.right, w - 7);
    EXPECT_EQ(b.CropRect.bottom, 25);

    const _tagTrimmingInclinationStatus read = view->GetTrimAndInclination();
    EXPECT_TRUE(read.trimming);
    // Reading turns the crop forward again, so the caller gets back the display rectangle it set.
    // The preset is derived from that rectangle, as the next check shows.
    EXPECT_EQ(read.rect, status.rect);
    EXPECT_EQ(read.preset, BfGetTrimAspectPreset(status.rect));

    // A rectangle reaching outside the source is kept inside it.
    status.rect = XpRectTemplate<long>(-20, -20, 25, 40000);
    // Turned back, this is (w - 40000, -20, w + 20, 25). The left and top edges are raised to 0
    // and the right one is lowered to w, so the crop covers the full width.
    view->SetTrimAndInclination(status);
    view->ApplyDevelopment();
    const QnUserParameter clipped = edit.MainBlock();
    EXPECT_EQ(clipped.CropRect.left, 0);
    EXPECT_EQ(clipped.CropRect.top, 0);
    EXPECT_EQ(clipped.CropRect.right, w);
    EXPECT_EQ(clipped.CropRect.bottom, 25);
}

// A view that was never attached must come through each of these calls: getters return neutral
// values and setters leave the rig's history empty.
TEST(AdjustViewAlone, WithoutADocumentNothingIsBuiltAndGettersAreEmpty) {
    EditingRig edit;
    auto* lone = new BfViewDevelopment();  // never attached
    EXPECT_EQ(lone->GetWhiteBalanceModeIndex(), -1);
    // Without parameters the answer is the first preset, 4, not the 13 an attached view starts
    // from.
    EXPECT_EQ(lone->GetWhiteBalancePreset(), 4);
    EXPECT_EQ(lone->GetPickMode(), 0);
    // The getter reports failure and leaves the output as it was, so 42 survives.
    int32_t mode = 42;
    EXPECT_FALSE(lone->GetHvkParameters(&mode, nullptr, nullptr, nullptr));
    EXPECT_EQ(mode, 42);
    EXPECT_FALSE(lone->GetTrimAndInclination().trimming);
    EXPECT_EQ(lone->GetSourceSize(), XpSizeTemplate<long>());
    lone->SetWhiteBalanceModeIndex(1);
    lone->SetWhiteBalancePreset(5);
    lone->ApplyGrayPoint(XpRectTemplate<long>(0, 0, 4, 4));
    lone->SetNr(1, 5, 5, 5);
    lone->SetHvkParameters(2, 1, 2, 3);
    lone->SetPeripheralIllumination(1, 2, 3);
    lone->SetDistortionCorrection(2);
    lone->SetTrimAndInclination(_tagTrimmingInclinationStatus{true, {1, 1, 9, 9}, 1.0, 0});
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    // The fixture's TearDown does not cover this view, so the test has to release it itself.
    lone->ReleaseView();
}

}  // namespace
