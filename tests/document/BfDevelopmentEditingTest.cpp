// Editing a document: development and colour-mode commands through the
// controller's operations, the development view's setters and gestures,
// undo and redo, versions and quarter turns.

#include <gtest/gtest.h>

#include <set>

#include "document/commands/BfVersionCommands.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfRotateCommands.h"
#include "document/view/BfDevelopmentCodes.h"
#include "tests/document/DevelopmentEditingSupport.h"

namespace {

using tavrin::fixture::EditingRig;
using tavrin::fixture::ValueCommand;

// Records what the commands ask of the controller instead of doing it.
class RecordingController final : public IBfVersionController, public IBfDevelopmentController {
public:
    // The parameters are kept as a pointer and not copied, so they may be read only while the
    // command that passed them is alive.
    struct Call {
        const BfDevelopmentParameters* parameters;
        int32_t effect;
        bool updateVersion;
    };
    // Returning 0 lets the command believe that it was applied, although the document stays as it
    // was.
    int32_t ApplyDevelopmentParameters(const XpSharedPtr<BfDocument>&,
                                       const BfDevelopmentParameters* p, int32_t effect,
                                       bool update) override {
        calls.push_back({p, effect, update});
        return 0;
    }
    // This operation and the ones below succeed without recording anything, so the number of
    // recorded calls counts development parameter applications alone.
    int32_t ApplyColorModeParameters(const XpSharedPtr<BfDocument>&, int32_t, int32_t,
                                     const BfDevelopmentParameters*) override {
        return 0;
    }
    int32_t Rotate(const XpSharedPtr<BfDocument>&, int32_t) override { return 0; }
    // The output id is left unwritten, so a caller must not read it after using this controller.
    int32_t AddVersion(const XpSharedPtr<IBfCommandDocument>&, uint32_t, uint32_t*) override {
        return 0;
    }
    int32_t RemoveAddedVersion(const XpSharedPtr<IBfCommandDocument>&, uint32_t, uint32_t,
                               uint32_t) override {
        return 0;
    }
    int32_t DeleteVersion(const XpSharedPtr<IBfCommandDocument>&, uint32_t) override { return 0; }
    int32_t RestoreDeletedVersion(const XpSharedPtr<IBfCommandDocument>&,
                                  const XpSharedPtr<BfVersionData>&, uint32_t, uint32_t) override {
        return 0;
    }
    int32_t ChangeCurrentVersion(const XpSharedPtr<IBfCommandDocument>&, uint32_t) override {
        return 0;
    }
    int32_t EditVersion(const XpSharedPtr<IBfCommandDocument>&, uint32_t) override { return 0; }

    std::vector<Call> calls;
};

// Works on a copy, so the caller's set stays unchanged and the result differs from it in the
// exposure alone.
BfDevelopmentParameters WithExposure(const BfDevelopmentParameters& base, int32_t exposure) {
    BfDevelopmentParameters copy = base;
    copy.GetUserParameter()->Exposure = exposure;
    return copy;
}

// --------------------------------------------------------------- commands

TEST(DevelopmentCommands, EveryCodeCarriesItsEffectFlagsAndFirstAppliesEverything) {
    EditingRig edit;
    RecordingController recording;
    // From here on the commands reach the recorder instead of the rig's real controller.
    edit.environment.controller = &recording;
    // Codes in this set carry flags 3 and those in the next set carry 2. A code found in neither
    // is expected to carry 7.
    const std::set<int32_t> sharpnessAndNoise = {10012, 10013, 10014, 10015,
                                                 10016, 10017, 10033, 10038};
    const std::set<int32_t> curvesAndShading = {10021, 10042, 10043, 10044};
    const BfDevelopmentParameters after = WithExposure(edit.MainParameters(), 123);

    for (int32_t code = kBfCommandDevelopmentFirst; code <= kBfCommandDevelopmentLast; ++code) {
        if (code == kBfCommandBeforeAfterSync) continue;  // applies nothing on execute
        SCOPED_TRACE(code);
        // For example, 10012 gives 3, 10021 gives 2 and 10011 gives 7.
        const int32_t expected = sharpnessAndNoise.count(code)  ? 3
                                 : curvesAndShading.count(code) ? 2
                                                                : 7;
        EXPECT_EQ(BfGetDevelopmentEffectFlags(code), expected);
        // The command takes the document's present parameters as its before state and the given
        // set as its after state.
        BfCommandDevelopment command(edit.Document(), code, after);
        EXPECT_EQ(command.GetCommandId(), code);
        EXPECT_EQ(command.GetEffectFlags(), expected);
        recording.calls.clear();
        ASSERT_EQ(command.Execute(), 0);
        ASSERT_EQ(command.Undo(), 0);
        ASSERT_EQ(command.Redo(), 0);
        ASSERT_EQ(recording.calls.size(), 3u);
        // The first application uses flag 1 whatever the code is, while undo and redo use the
        // flags that belong to the code.
        EXPECT_EQ(recording.calls[0].effect, 1);
        EXPECT_EQ(recording.calls[1].effect, expected);
        EXPECT_EQ(recording.calls[2].effect, expected);
        EXPECT_EQ(recording.calls[0].parameters->GetUserParameter()->Exposure, 123);
        // The recorder applied nothing, so the main block still holds the exposure that the
        // command captured as its before state.
        EXPECT_EQ(recording.calls[1].parameters->GetUserParameter()->Exposure,
                  edit.MainBlock().Exposure);
        for (const auto& call : recording.calls) EXPECT_TRUE(call.updateVersion);
    }
}

TEST(DevelopmentCommands, MergingTakesTheLaterStepAndRefusesAnotherCode) {
    EditingRig edit;
    const BfDevelopmentParameters start = edit.MainParameters();
    XpSharedPtr<BfCommand> first(
        new BfCommandDevelopment(edit.Document(), 10011, WithExposure(start, 10)));
    XpSharedPtr<BfCommand> second(
        new BfCommandDevelopment(edit.Document(), 10011, WithExposure(start, 20)));
    XpSharedPtr<BfCommand> contrast(
        new BfCommandDevelopment(edit.Document(), 10010, WithExposure(start, 99)));
    // Gives access to the parameter sets that the base class does not offer here. The object
    // remains owned by first.
    auto* merged = static_cast<BfCommandDevelopment*>(first.get());

    // The refused merge must leave the command as it was, so its after exposure is still 10.
    EXPECT_EQ(first->Merge(contrast), kBfCommandFailed);
    EXPECT_EQ(merged->GetAfterParameters()->GetUserParameter()->Exposure, 10);
    // A merge takes over only the later step's after state. The before state stays that of the
    // first step, so one undo goes back to the start of the gesture.
    EXPECT_EQ(first->Merge(second), 0);
    EXPECT_EQ(merged->GetAfterParameters()->GetUserParameter()->Exposure, 20);
    EXPECT_TRUE(*merged->GetBeforeParameters() == start);
}

TEST(DevelopmentCommands, SynchronisationPostsFlagsZeroAndAppliesOnlyOnUndoAndRedo) {
    EditingRig edit;
    RecordingController recording;
    edit.environment.controller = &recording;
    // Executing this code posts 20010 with flags 0 and makes no call to the controller. Undo does
    // call it, which is why the loop over all codes leaves this one out.
    BfCommandDevelopment command(edit.Document(), kBfCommandBeforeAfterSync, edit.MainParameters());
    ASSERT_EQ(command.Execute(), 0);
    edit.recorder.WaitFor(20010);
    EXPECT_EQ(edit.recorder.AppliedFlags(), std::vector<int32_t>{0});
    EXPECT_TRUE(recording.calls.empty());
    ASSERT_EQ(command.Undo(), 0);
    EXPECT_EQ(recording.calls.size(), 1u);
}

TEST(DevelopmentCommands, CommandsForADocumentNoLongerCurrentAreRefused) {
    EditingRig edit;
    XpSharedPtr<BfCommand> command(
        new BfCommandDevelopment(edit.Document(), 10011, WithExposure(edit.MainParameters(), 50)));
    // The document still exists but is no longer current. That alone makes the processor refuse
    // the command and keep it out of the history.
    edit.environment.current.reset();
    EXPECT_EQ(edit.Document()->GetCommandProcessor()->Execute(command), kBfCommandFailed);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
}

// --------------------------------------------------------------- the view

class DevelopmentView : public ::testing::Test {
protected:
    // The view is created with new and given up through ReleaseView, not through delete.
    void SetUp() override {
        view = new BfViewDevelopment();
        edit.Attach(view);
    }
    void TearDown() override {
        // A test that releases the view itself sets this pointer to null, which prevents a second
        // release here.
        if (view) view->ReleaseView();
    }
    EditingRig edit;
    BfViewDevelopment* view = nullptr;
};

TEST_F(DevelopmentView, AGestureIsOneUndoStepThatRestoresAndReappliesTheExactParameters) {
    const BfDevelopmentParameters before = edit.MainParameters();
    ASSERT_EQ(edit.Document()->GetBoundView(), view);

    // The three calls share one code, so the later two merge into the entry that the first
    // created. That entry runs from the original exposure to 300.
    view->SetExposure(100);
    view->SetExposure(200);
    view->SetExposure(300);
    ASSERT_EQ(edit.History().GetUndoCount(), 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfCommandUnfinished);
    // Ends the gesture by putting the plain exposure command in the wrapper's place. No second
    // entry is added.
    view->ApplyDevelopment();
    ASSERT_EQ(edit.History().GetUndoCount(), 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevExposure);

    const BfDevelopmentParameters after = edit.MainParameters();
    EXPECT_EQ(after.GetUserParameter()->Exposure, 300);
    EXPECT_EQ(view->GetExposure(), 300);  // the bound view refreshed at once
    // The active version follows what is applied.
    EXPECT_TRUE(edit.Versions().GetActiveVersion()->GetParameters() == after);

    // The undo has to restore three things together: the main image's parameters, the active
    // version's copy and the value that the bound view shows.
    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    EXPECT_TRUE(edit.MainParameters() == before);
    EXPECT_TRUE(edit.Versions().GetActiveVersion()->GetParameters() == before);
    EXPECT_EQ(view->GetExposure(), before.GetUserParameter()->Exposure);
    ASSERT_EQ(edit.controller.Redo(edit.Document()), 0);
    EXPECT_TRUE(edit.MainParameters() == after);
}

TEST_F(DevelopmentView, AnUnchangedValueBuildsNoCommandAndValuesAreClamped) {
    // The setter compares the new value with the one shown and returns without building a command
    // when they are equal.
    view->SetExposure(view->GetExposure());
    EXPECT_EQ(edit.History().GetUndoCount(), 0);

    view->SetExposure(5000);  // beyond +2 EV
    view->ApplyDevelopment();
    EXPECT_EQ(edit.MainBlock().Exposure, 600);
    EXPECT_EQ(edit.History().GetUndoCount(), 1);
    // 601 is limited to 600, which already applies, so the comparison made after clamping finds no
    // change and the count stays at 1.
    view->SetExposure(601);  // clamps to the value already there
    EXPECT_EQ(edit.History().GetUndoCount(), 1);

    view->SetNrEnable(2);  // "set, but not on": a value the stored switch holds stays
    view->ApplyDevelopment();
    EXPECT_EQ(edit.MainBlock().enableNR, 2);
    // Unlike the exposure, a switch value out of range is not moved to the nearest limit but falls
    // back to 0.
    view->SetNrEnable(40000);  // beyond what the stored switch holds: its default
    view->ApplyDevelopment();
    EXPECT_EQ(edit.MainBlock().enableNR, 0);
}

TEST_F(DevelopmentView, ColorTemperatureAlsoSwitchesTheWhiteBalanceMode) {
    const int32_t temperature = view->GetColorTemperature();
    view->SetColorTemperature(temperature);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    // Picks a value that differs from the present one, since an equal value would build no command
    // and leave the mode unchecked.
    view->SetColorTemperature(temperature == 5000 ? 5200 : 5000);
    view->ApplyDevelopment();
    // The mode changes as part of the colour temperature command, so one entry covers both values.
    EXPECT_EQ(edit.MainBlock().WhiteBalanceMode, 2);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevColorTemperature);
}

TEST_F(DevelopmentView, FinishedCodesMakeOneStepPerCallAndSlidersOfAnotherCodeDoNotMerge) {
    // The opposite value is chosen so that a command is certain to be built. Its code is a
    // finished one, so the top entry has its own id at once, without a call to ApplyDevelopment.
    view->SetFlagHueTurnBlock(view->GetFlagHueTurnBlock() == 1 ? 0 : 1);
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevFlagHueTurnBlock);
    // Contrast and exposure have different codes, so they make two entries on top of the flag's,
    // three in all.
    view->SetContrast(10);
    view->SetExposure(10);
    EXPECT_EQ(edit.History().GetUndoCount(), 3);
    // Finishes the top entry only, which is the exposure.
    view->ApplyDevelopment();
    EXPECT_EQ(edit.History().GetUndoCommand()->GetCommandId(), kBfDevExposure);
    // The contrast entry stays an unfinished wrapper and still undoes.
    EXPECT_EQ(edit.History().GetUndoCommandAt(1)->GetCommandId(), kBfCommandUnfinished);
    // Undoes the exposure and then the contrast wrapper, and leaves the flag step on the undo
    // stack.
    EXPECT_EQ(edit.controller.MultiUndo(edit.Document(), 2), 0);
    EXPECT_EQ(edit.MainBlock().Contrast, 0);
}

TEST_F(DevelopmentView, WithoutADocumentGettersAnswerZeroAndSettersDoNothing) {
    // This view has not been attached yet, so its getters have no parameters to read and answer 0.
    BfViewDevelopment* lone = new BfViewDevelopment();
    EXPECT_EQ(lone->GetExposure(), 0);
    EXPECT_EQ(lone->GetColorTemperature(), 0);
    lone->SetExposure(40);
    lone->ApplyDevelopment();
    // A document that is not the current one is not attached.
    edit.environment.current.reset();
    // Attaching checks the current document, and there is none now, so the view ends up without
    // parameters just as before.
    edit.Attach(lone);
    EXPECT_FALSE(lone->HasParameters());
    lone->SetExposure(40);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    lone->ReleaseView();

    // After the document closed, the attached view's setters do nothing.
    edit.environment.current = XpSharedPtr<IBfCommandDocument>(edit.Document());
    // The notification is handed straight to the view, so its effect is in place when the call
    // returns and no waiting is needed.
    view->OnNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(edit.Document()), BfViewDevelopment::kNotifyDocumentClosed,
        XpSharedPtr<BfObject>(), false, true)));
    view->SetExposure(77);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
}

TEST_F(DevelopmentView, ClosingOneOfTwoViewsLeavesTheOtherWorking) {
    auto* second = new BfViewDevelopment();
    // A document has one bound view, and attaching another replaces it, so the fixture's view is
    // no longer bound from here on.
    edit.Attach(second);
    ASSERT_EQ(edit.Document()->GetBoundView(), second);

    view->ReleaseView();  // the first view detaches only itself
    view = nullptr;
    EXPECT_EQ(edit.Document()->GetBoundView(), second);

    second->SetSaturation(25);
    second->ApplyDevelopment();
    EXPECT_EQ(edit.MainBlock().Saturation, 25);
    EXPECT_EQ(second->GetSaturation(), 25);
    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    // Undo refreshes the bound view directly, so the former saturation of 0 can be read without
    // waiting for a notification.
    EXPECT_EQ(second->GetSaturation(), 0);

    // Releasing the view that is bound clears the binding, in contrast to the release of the first
    // view above.
    second->ReleaseView();
    EXPECT_EQ(edit.Document()->GetBoundView(), nullptr);
}

TEST_F(DevelopmentView, AnUnboundViewFollowsAppliedParametersThroughNotifications) {
    auto* watcher = new BfViewDevelopment();
    edit.Attach(watcher);  // now the bound one
    edit.Attach(view);     // the first view is bound again; the watcher listens
    // The bound view is refreshed during the call, while the watcher learns of the new hue only
    // when the posted 20010 reaches it.
    view->SetHue(30);
    view->ApplyDevelopment();
    // The recorder was registered before both views, so it hears 20010 last.
    edit.recorder.WaitFor(20010);
    EXPECT_EQ(watcher->GetHue(), 30);
    watcher->ReleaseView();
}

TEST(DevelopmentCodes, TableKindsAndResets) {
    struct Case {
        int32_t code;
        BfDevelopmentCodeKind kind;
        std::vector<int32_t> reset;
    };
    // Some codes reset a single value and others several: 10037 has four reset values and 10042
    // has three. The finished codes listed here have none.
    const Case cases[] = {
        {10006, BfDevelopmentCodeKind::Unfinished, {6000}},
        {10011, BfDevelopmentCodeKind::Unfinished, {0}},
        {10019, BfDevelopmentCodeKind::Finished, {}},
        {10024, BfDevelopmentCodeKind::Finished, {}},
        {10034, BfDevelopmentCodeKind::Finished, {}},
        {10037, BfDevelopmentCodeKind::Unfinished, {0, 0, 50, 50}},
        {10042, BfDevelopmentCodeKind::Unfinished, {80, 0, 0}},
        {10043, BfDevelopmentCodeKind::TagOnly, {80, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const BfDevelopmentCodeInfo* info = BfFindDevelopmentCode(c.code);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->kind, c.kind);
        EXPECT_EQ(info->reset, c.reset);
    }
    // A code of the tag-only kind sends its change under another code, here 10042, whose reset
    // values it shares.
    EXPECT_EQ(BfFindDevelopmentCode(10043)->commandCode, 10042);
    // A code without an entry yields a null pointer, so callers have to check before reading the
    // result.
    EXPECT_EQ(BfFindDevelopmentCode(10022), nullptr);
    // The group comes back whole even when it is asked for by a member in its middle. A code that
    // belongs to no larger group, such as 10011, comes back alone.
    EXPECT_EQ(BfGetDevelopmentResetGroup(10013),
              (std::vector<int32_t>{10012, 10013, 10014, 10015}));
    EXPECT_EQ(BfGetDevelopmentResetGroup(10033), (std::vector<int32_t>{10016, 10017, 10033}));
    EXPECT_EQ(BfGetDevelopmentResetGroup(10011), std::vector<int32_t>{10011});
}

// --------------------------------------------------------------- controller

TEST(DocumentControllerApply, EffectFlagsChooseWhatIsInvalidatedAndTravelWith20010) {
    EditingRig edit;
    const BfDevelopmentParameters parameters = edit.MainParameters();
    // An original pixel map with a display pixel map derived from it, and an
    // RGB render of its own: flags 2 stale the display only, flag 1 every
    // derived map.
    XpSharedPtr<BfPixmap> source(new BfPixmapCache(bfPixmapTypeRGB8));
    ASSERT_EQ(source->Create(16, 16), 0);
    XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
    ASSERT_EQ(display->Create(16, 16), 0);
    // This link marks the display as derived from the source, and it decides which of the two may
    // become stale.
    display->SetSource(source);
    // Both pixel maps need tiles, because what has been rendered is tracked tile by tile.
    for (const XpSharedPtr<BfPixmap>& p : {source, display})
        ASSERT_EQ(BfCreateTiles(p, XpSizeTemplate<long>(8, 8), *p->GetTileArray(), 0), 0);
    // The pixel maps are placed into the image under the document's write lock.
    edit.Document()->LockWrite();
    edit.Document()->GetImage(0)->SetPixmap(source, bfImageResolution1);
    edit.Document()->GetImage(0)->SetPixmap(display, bfImageResolutionFull);
    edit.Document()->UnlockWrite();

    struct Case {
        int32_t flags;
        bool displayStale;
    };
    // The display becomes stale when the bit of value 2 is set: 2 and 3 contain it, 0 and 4 do
    // not.
    for (const Case c : {Case{0, false}, Case{2, true}, Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE(c.flags);
        edit.recorder.Clear();
        // Both maps are marked as rendered again for each case, since the case before may have
        // left the display stale.
        source->GetTileArray()->SetAllRendered();
        display->GetTileArray()->SetAllRendered();
        // The parameters are the ones already in force, so whatever becomes stale does so because
        // of the flags and not because a value changed.
        ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &parameters, c.flags,
                                                             false),
                  0);
        edit.recorder.WaitFor(20010);
        EXPECT_EQ(edit.recorder.AppliedFlags(), std::vector<int32_t>{c.flags});
        EXPECT_EQ(display->GetTileArray()->IsAllRendered(), !c.displayStale);
        EXPECT_TRUE(source->GetTileArray()->IsAllRendered());  // the original stays
    }
}

TEST(DocumentControllerApply, ACropChangeReplacesTheDisplayAndPostsSizeThenRectThenApplied) {
    EditingRig edit;
    edit.rig.PrepareDisplay(1);
    BfDevelopmentParameters cropped = edit.MainParameters();
    // The crop runs from 4 to 44 and from 6 to 36, which is 40 wide and 30 high before rotation.
    cropped.GetUserParameter()->SetCrop(vexo_quenor::QnRectT<int>(4, 6, 44, 36));
    cropped.GetUserParameter()->CropEnable = 1;
    // Drops what the preparation posted, so that the exact list of codes below holds only what
    // this call caused.
    edit.recorder.Clear();
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &cropped, 7, true), 0);
    edit.recorder.WaitFor(20010);
    EXPECT_EQ(edit.recorder.Codes(), (std::vector<int32_t>{20014, 20013, 20010}));
    const XpSharedPtr<BfPixmap> display =
        edit.Document()->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->GetWidth(), 30);  // turned a quarter: 40 x 30 becomes 30 x 40
    EXPECT_EQ(display->GetHeight(), 40);
    // The image's own rectangle keeps the unturned crop width of 40, while the display pixel map
    // has its sides exchanged.
    EXPECT_EQ(edit.Document()->GetImage(0)->GetRect(bfImageResolutionFull).Width(), 40);

    // The same size again changes nothing.
    edit.recorder.Clear();
    // The crop and so the display size are already in place, so the display is not replaced and
    // the codes for size and rectangle are not posted.
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &cropped, 7, true), 0);
    edit.recorder.WaitFor(20010);
    EXPECT_EQ(edit.recorder.Codes(), std::vector<int32_t>{20010});
}

TEST(DocumentControllerApply, UndoingAColourModeRestoresTheWholeSet) {
    EditingRig edit;
    {
        // Prepares the parameters under the write lock: the present mode is tied to colour space 1
        // and mode 9 to colour space 3, so changing the mode also changes the space.
        edit.Document()->LockWrite();
        BfDevelopmentParameters& main = edit.Document()->GetImage(0)->GetDevelopmentParameters();
        main.GetUserParameter()->Exposure = 150;
        main.AddColorModeData(main.GetColorMode(), 1);
        main.AddColorModeData(9, 3);
        edit.Document()->UnlockWrite();
    }
    const BfDevelopmentParameters before = edit.MainParameters();
    const int32_t beforeMode = before.GetColorMode();
    // If the document already were in mode 9, the command would have nothing to change and the
    // rest would prove nothing.
    ASSERT_NE(beforeMode, 9);

    XpSharedPtr<BfCommand> command(new BfCommandColorMode(edit.Document(), 9));
    ASSERT_EQ(edit.Document()->GetCommandProcessor()->Execute(command), 0);
    EXPECT_EQ(edit.MainParameters().GetColorMode(), 9);
    EXPECT_EQ(edit.Document()->GetImageInformation()->GetColorSpace(), 3);
    edit.recorder.WaitFor(20010);
    // Only the lowest bit is tested, because the other flags do not matter for this rule.
    EXPECT_EQ(edit.recorder.AppliedFlags().back() & 1,
              1);  // another colour space develops everything

    // Something outside the command changes another value meanwhile.
    const BfDevelopmentParameters drifted = WithExposure(edit.MainParameters(), -90);
    // This goes to the controller directly and not through the processor, so it adds no history
    // entry and the next undo still belongs to the mode command.
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &drifted, 7, true), 0);

    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    // The exposure returns to 150 and not to the drifted -90, because the undo puts back the
    // complete set and not just the mode.
    EXPECT_TRUE(edit.MainParameters() == before);
    EXPECT_EQ(edit.MainParameters().GetColorMode(), beforeMode);
    EXPECT_EQ(edit.Document()->GetImageInformation()->GetColorSpace(), 1);

    // The mode already set: nothing happens and nothing is posted.
    edit.recorder.WaitFor(20010, 3);  // the change, the drift and the undo
    // Clearing after all three postings have arrived keeps a late one from being counted against
    // the call below.
    edit.recorder.Clear();
    EXPECT_EQ(edit.controller.ApplyColorModeParameters(edit.Document(), beforeMode, 7, nullptr), 0);
    EXPECT_EQ(edit.recorder.Count(20010), 0);
}

TEST(DocumentControllerApply, MultiUndoStopsAtTheFirstFailure) {
    EditingRig edit;
    int value = 0;
    XpSharedPtr<IBfCommandDocument> document(edit.Document());
    BfCommandProcessor* processor = edit.Document()->GetCommandProcessor();
    // This is the middle one of three edits, 0 to 1, 1 to 2 and 2 to 3, so one undo succeeds
    // before the failure is met.
    auto* failing = new ValueCommand(document, 10050, &value, 1, 2);
    ASSERT_EQ(
        processor->Execute(XpSharedPtr<BfCommand>(new ValueCommand(document, 10050, &value, 0, 1))),
        0);
    ASSERT_EQ(processor->Execute(XpSharedPtr<BfCommand>(failing)), 0);
    ASSERT_EQ(
        processor->Execute(XpSharedPtr<BfCommand>(new ValueCommand(document, 10050, &value, 2, 3))),
        0);
    // Switched on after the command was executed, so that it fails on undo.
    failing->failing = true;

    // The third edit is undone and takes the value from 3 to 2, then the second fails. Its code is
    // returned, the first edit is not tried, and two entries stay undoable.
    EXPECT_EQ(edit.controller.MultiUndo(edit.Document(), 5), 0x8123);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(edit.History().GetUndoCount(), 2);
    EXPECT_EQ(edit.History().GetRedoCount(), 1);

    failing->failing = false;
    // Five steps are asked for and two are there. Running out of entries ends the loop without an
    // error.
    EXPECT_EQ(edit.controller.MultiUndo(edit.Document(), 5), 0);
    EXPECT_EQ(value, 0);
    // Redoes two of the three undone edits, from 0 to 2, and leaves the last one on the redo
    // stack.
    EXPECT_EQ(edit.controller.MultiRedo(edit.Document(), 2), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(edit.History().GetRedoCount(), 1);

    EXPECT_EQ(edit.controller.ClearCommandHistory(edit.Document()), 0);
    EXPECT_EQ(edit.controller.Undo(edit.Document()), kBfCommandFailed);  // empty stack
    // For a document marked invalid the controller answers 0 without trying, although the same
    // empty stack gave a failure on the line before.
    edit.Document()->SetValid(false);
    EXPECT_EQ(edit.controller.Undo(edit.Document()), 0);
}

TEST(DocumentControllerApply, TurningRightTwiceAndUndoingRestoresRotationAndSelection) {
    EditingRig edit;
    edit.rig.PrepareDisplay(0);
    const XpRectTemplate<long> selection(10, 5, 30, 20);
    edit.rig.summary->selectionSet = true;
    // Chosen off centre, so that a quarter turn is bound to move it and the comparison after the
    // first turn means something.
    edit.rig.summary->selection = selection;
    BfCommandProcessor* processor = edit.Document()->GetCommandProcessor();

    ASSERT_EQ(
        processor->Execute(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(edit.Document()))), 0);
    // A turn to the right lowers the rotation by one and wraps around four: 0 becomes 3, and the
    // second turn makes it 2.
    EXPECT_EQ(BfGetDocumentRotation(edit.Document()), 3);
    EXPECT_FALSE(edit.rig.summary->selection == selection);
    ASSERT_EQ(
        processor->Execute(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(edit.Document()))), 0);
    EXPECT_EQ(BfGetDocumentRotation(edit.Document()), 2);
    EXPECT_EQ(edit.History().GetUndoCount(), 2);  // rotations never merge
    EXPECT_TRUE(edit.Document()->IsRotated());

    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    EXPECT_EQ(BfGetDocumentRotation(edit.Document()), 3);
    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    EXPECT_EQ(BfGetDocumentRotation(edit.Document()), 0);
    // The selection has to come back exactly, without a rounding error left over from turning it
    // twice and back.
    EXPECT_TRUE(edit.rig.summary->selection == selection);
    const XpSharedPtr<BfPixmap> display =
        edit.Document()->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull);
    EXPECT_EQ(display->GetRotation(), 0);
    // Two turns and two undos post four notifications. Waiting for all of them makes the later
    // clear and count reliable.
    edit.recorder.WaitFor(BfDocumentControllerApply::kNotifyRotated, 4);

    // Left from 3 wraps to 0; turning to the present rotation does nothing.
    edit.Document()->GetImageInformation()->SetRotation(3);
    // The target is worked out when the command is constructed, from the rotation set just above,
    // so the command need not be executed to check it.
    BfCommandRotateLeft90 left(edit.Document());
    EXPECT_EQ(left.GetAfterRotation(), 0);
    edit.recorder.Clear();
    EXPECT_EQ(edit.controller.Rotate(edit.Document(), 3), 0);
    EXPECT_EQ(edit.recorder.Count(BfDocumentControllerApply::kNotifyRotated), 0);
}

// Versions {0, 1, 2}: 1 with exposure 120, 2 with exposure 300 and active.
void MakeThreeVersions(EditingRig& edit) {
    // Start from the as-shot version alone, shown.
    while (edit.Versions().GetVersionCount() > 1)
        edit.Versions().RemoveVersion(
            uint32_t(edit.Versions().GetVersionIdAt(edit.Versions().GetVersionCount() - 1)));
    // A failed assertion in this helper ends only the helper and not the calling test, so the
    // caller should check the resulting state before relying on it.
    ASSERT_EQ(edit.Versions().GetVersionIdAt(0), 0);
    edit.Versions().SetActiveVersionId(0);
    edit.Versions().SetCurrentVersionId(0);
    const BfDevelopmentParameters shot = edit.Versions().FindVersion(0)->GetParameters();
    // The last argument is false, so the parameters reach the main image without being written
    // back into a version.
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &shot, 7, false), 0);
    uint32_t added = 0;
    XpSharedPtr<IBfCommandDocument> document(edit.Document());
    // The new version copies version 0 and becomes the active one, so the exposure applied with
    // updating on below is stored in it.
    ASSERT_EQ(edit.controller.AddVersion(document, 0, &added), 0);
    ASSERT_EQ(added, 1u);
    BfDevelopmentParameters one = WithExposure(edit.MainParameters(), 120);
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &one, 7, true), 0);
    // Version 2 starts as a copy of version 1 with exposure 120 and then receives 300, while
    // version 1 keeps 120.
    ASSERT_EQ(edit.controller.AddVersion(document, 1, &added), 0);
    ASSERT_EQ(added, 2u);
    BfDevelopmentParameters two = WithExposure(edit.MainParameters(), 300);
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &two, 7, true), 0);
    // The current version is kept apart from the active one, so it is set here to make both start
    // at 2.
    edit.Versions().SetCurrentVersionId(2);
}

TEST(DocumentControllerApply, DeletingTheActiveVersionAppliesItsNeighbourAndUndoPutsItBack) {
    EditingRig edit;
    MakeThreeVersions(edit);
    ASSERT_EQ(edit.Versions().GetActiveVersionId(), 2u);
    edit.recorder.Clear();

    // Version 2 is active and last, so its removal makes version 1 both active and current, and
    // that version's exposure of 120 is applied.
    XpSharedPtr<BfCommand> remove(
        new BfCommandVersionDelete(XpSharedPtr<IBfCommandDocument>(edit.Document()), 2));
    ASSERT_EQ(edit.Document()->GetCommandProcessor()->Execute(remove), 0);
    EXPECT_EQ(edit.Versions().GetVersionCount(), 2);
    EXPECT_EQ(edit.Versions().GetActiveVersionId(), 1u);
    EXPECT_EQ(edit.Versions().GetCurrentVersionId(), 1u);
    EXPECT_EQ(edit.MainBlock().Exposure, 120);
    edit.recorder.WaitFor(BfDocumentControllerApply::kNotifyVersionsChanged);

    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    EXPECT_EQ(edit.Versions().GetVersionCount(), 3);
    // The version returns under its former id, becomes active and current again, and its exposure
    // of 300 is back on the main image.
    EXPECT_EQ(edit.Versions().GetActiveVersionId(), 2u);
    EXPECT_EQ(edit.Versions().GetCurrentVersionId(), 2u);
    EXPECT_EQ(edit.MainBlock().Exposure, 300);

    // Deleting a version that is not active only removes it; the last one stays.
    XpSharedPtr<IBfCommandDocument> document(edit.Document());
    ASSERT_EQ(edit.controller.DeleteVersion(document, 0), 0);
    EXPECT_EQ(edit.Versions().GetActiveVersionId(), 2u);
    EXPECT_EQ(edit.MainBlock().Exposure, 300);
    ASSERT_EQ(edit.controller.DeleteVersion(document, 1), 0);
    // Version 2 is now the only one left and cannot be deleted. The unknown id 42 is refused with
    // the same code.
    EXPECT_EQ(edit.controller.DeleteVersion(document, 2), kBfCommandFailed);
    EXPECT_EQ(edit.controller.DeleteVersion(document, 42), kBfCommandFailed);
}

TEST(DocumentControllerApply, EditingAnotherVersionKeepsTheEditsOfTheOneLeft) {
    EditingRig edit;
    MakeThreeVersions(edit);
    XpSharedPtr<IBfCommandDocument> document(edit.Document());
    // An edit that only reached the main image, not the version.
    const BfDevelopmentParameters onScreen = WithExposure(edit.MainParameters(), 333);
    // With updating off the main image shows 333 while version 2 still stores 300. The switch that
    // follows has to close this gap.
    ASSERT_EQ(edit.controller.ApplyDevelopmentParameters(edit.Document(), &onScreen, 7, false), 0);

    // Before version 1 is applied, the parameters on screen are saved into the version being left,
    // which is how 333 gets into version 2.
    ASSERT_EQ(edit.controller.EditVersion(document, 1), 0);
    EXPECT_EQ(edit.Versions().GetActiveVersionId(), 1u);
    EXPECT_EQ(edit.MainBlock().Exposure, 120);
    EXPECT_EQ(edit.Versions().FindVersion(2)->GetParameters().GetUserParameter()->Exposure, 333);

    // Two additions and one switch have posted; delivery is in order.
    edit.recorder.WaitFor(BfDocumentControllerApply::kNotifyVersionsChanged, 3);
    edit.recorder.Clear();
    EXPECT_EQ(edit.controller.EditVersion(document, 1), 0);  // already active
    EXPECT_EQ(edit.recorder.Count(BfDocumentControllerApply::kNotifyVersionsChanged), 0);
    // Only the current id is checked after this call. It still stood at 2, since switching the
    // active version does not have to move it.
    EXPECT_EQ(edit.controller.ChangeCurrentVersion(document, 1), 0);
    EXPECT_EQ(edit.Versions().GetCurrentVersionId(), 1u);
}

}  // namespace

namespace {

TEST(DocumentControllerApply, UndoingAnAddedVersionGoesBackToTheVersionShownBefore) {
    EditingRig edit;
    MakeThreeVersions(edit);
    XpSharedPtr<IBfCommandDocument> document(edit.Document());
    // Version 1 is shown while version 2 will be copied, so the test can tell a return to the
    // version shown from a return to the one copied.
    ASSERT_EQ(edit.controller.EditVersion(document, 1), 0);
    ASSERT_EQ(edit.MainBlock().Exposure, 120);

    XpSharedPtr<BfCommand> add(new BfCommandVersionAdd(document, 2));
    ASSERT_EQ(edit.Document()->GetCommandProcessor()->Execute(add), 0);
    EXPECT_EQ(edit.Versions().GetActiveVersionId(), 3u);
    EXPECT_EQ(edit.MainBlock().Exposure, 300);  // a copy of version 2 is shown

    // The added version 3 is removed and version 1 is active again with 120. Going back to the
    // copied version would have given 300.
    ASSERT_EQ(edit.controller.Undo(edit.Document()), 0);
    EXPECT_EQ(edit.Versions().GetVersionCount(), 3);
    EXPECT_EQ(edit.Versions().GetActiveVersionId(), 1u);
    EXPECT_EQ(edit.MainBlock().Exposure, 120);
}

}  // namespace

namespace {

// Builds a notification without a payload for handing to a view directly, so a test does not
// depend on delivery by the notification manager.
XpSharedPtr<BfNotification> Internal(const XpSharedPtr<BfDocument>& sender, int32_t code) {
    return XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(sender), code, XpSharedPtr<BfObject>(), false, true));
}

TEST_F(DevelopmentView, TheCopyDecidesAndChangesOnlyThroughItsNotifications) {
    const int32_t shown = view->GetContrast();
    // The document changes behind the view's back: the view still shows, and
    // compares with, its copy.
    edit.Document()->LockWrite();
    // Written straight into the image, with no command and no notification, so the view has no
    // means of noticing it.
    edit.Document()->GetImage(0)->GetDevelopmentParameters().GetUserParameter()->Contrast =
        shown + 40;
    edit.Document()->UnlockWrite();
    // The document is 40 away from this value, but the view compares it with its own copy, finds
    // it equal and builds no command.
    view->SetContrast(shown);
    EXPECT_EQ(edit.History().GetUndoCount(), 0);
    EXPECT_EQ(view->GetContrast(), shown);

    // A version change refreshes the copy.
    view->OnNotification(Internal(edit.Document(), BfViewDevelopment::kNotifyVersionsChanged));
    EXPECT_EQ(view->GetContrast(), shown + 40);

    // Zoom and tool changes cancel a gray-point pick of the sender.
    edit.rig.summary->settings.SetPickMode(1);
    // The pick mode is switched on just before, so reading 0 afterwards shows that the
    // notification itself cancelled it.
    view->OnNotification(Internal(edit.Document(), BfViewDevelopment::kNotifyZoomChanged));
    EXPECT_EQ(edit.rig.summary->settings.GetPickMode(), 0);
}

}  // namespace
