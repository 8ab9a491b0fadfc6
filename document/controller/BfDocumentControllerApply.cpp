/*
 * Carries out edits on a document's main image, version stack and rotation, then tells listeners
 * by notification. The version operations that switch the image to another set of parameters move
 * the stack's marks under the write lock, keep hold of the version to show, and pass its
 * parameters to ApplyDevelopmentParameters once that lock is released. There the parameters are
 * stored, outdated pixel maps are invalidated and UpdateImageSize rebuilds the display maps if the
 * developed size differs. AddVersion instead stores the parameters in the image directly, and
 * ChangeCurrentVersion only moves a mark. Undo and Redo fetch a command from the history and leave
 * running it to the document's command processor.
 */
#include "document/controller/BfDocumentControllerApply.h"

#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentLocks.h"
#include "document/document/BfDocSummaryInterface.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"
#include "platform/data/XpDateTime.h"

namespace {

using vexo_quenor::QnRectT;

using CriticalSection = BfDocumentSection;
using WriteLock = BfDocumentWriteLock;
using ReadLock = BfDocumentReadLock;

// The version operations receive the command interface and need the concrete document. Each of
// them tests the result for empty and answers kBfCommandFailed before touching anything.
XpSharedPtr<BfDocument> asDocument(const XpSharedPtr<IBfCommandDocument>& document) {
    return XpSharedPtr<BfDocument>(document, XpSharedPtrDetail::tagDynamicCast());
}

// Invalidation by the effect flags: bit 1 every derived pixel map of the
// main image, else bit 2 the display pixel maps.
void invalidateByEffect(BfImage* image, bfDevelopmentEffectFlags effect) {
    // With both bits set only the first branch runs, because the derived maps are invalidated as a
    // whole. With neither set the pixel maps are left as they are.
    if (effect & kBfEffectDevelopAll)
        image->InvalidateDerivedPixmaps();
    else if (effect & kBfEffectDevelopDisplay)
        image->InvalidatePixmapType(bfPixmapTypeDisplay);
}

}  // namespace

void BfDocumentControllerApply::Post(const XpSharedPtr<BfDocument>& document, int32_t code,
                                     const XpSharedPtr<BfObject>& data) {
    // Without an application the notification is dropped silently, so the operations still
    // complete and return their normal status.
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(document), code, data, false, true)));
}

// ---------------------------------------------------------------- parameters

int32_t BfDocumentControllerApply::ApplyDevelopmentParameters(
    const XpSharedPtr<BfDocument>& document, const BfDevelopmentParameters* parameters,
    bfDevelopmentEffectFlags effect, bool updateActiveVersion) {
    // Missing input counts as nothing to do and gives 0, unlike the version operations, which
    // answer kBfCommandFailed for a missing document.
    if (!document || !parameters) return 0;
    CriticalSection section(document.get());
    document->StopDevelop();
    {
        WriteLock write(document.get());
        BfImage* image = document->GetImage(0);
        // Invalidation and the new parameters share one write lock, so a reader holding the read
        // lock cannot find the new set beside pixel maps still marked valid for the old one.
        invalidateByEffect(image, effect);
        image->SetDevelopmentParameters(*parameters);
        // The version operations pass false here: their parameters come from the version just made
        // active, and writing them back would only change its date and drop its cached pixel map.
        if (updateActiveVersion) UpdateActiveVersion(document, parameters);
        if (UpdateImageSize(document, parameters)) {
            Post(document, kNotifyImageSizeChanged, {});
            Post(document, kNotifyVisibleRectChanged, {});
        }
    }
    if (IBfBoundDevelopmentView* view = document->GetBoundView()) view->RefreshParameters(document);
    Post(document, kNotifyParametersApplied,
         XpSharedPtr<BfObject>(new BfData<bfDevelopmentEffectFlags>(effect)));
    return 0;
}

// Quietly does nothing when there is no stack or the active id finds no version, so callers need
// not check first. The version is changed in place through the shared pointer.
void BfDocumentControllerApply::UpdateActiveVersion(const XpSharedPtr<BfDocument>& document,
                                                    const BfDevelopmentParameters* parameters) {
    if (!document || !parameters) return;
    BfVersionStack* stack = document->GetVersionStack();
    if (!stack) return;
    const XpSharedPtr<BfVersionData> version = stack->FindVersion(stack->GetActiveVersionId());
    if (!version) return;
    version->SetDateTime(XpDateTime::GetCurrentTime());
    version->SetParameters(*parameters);
    version->ClearCachedPixmap();
}

// Compares the developed size with the main image's full-resolution rectangle and rebuilds only on
// a difference. For example, 6000 x 4000 against a crop of 3000 x 2000 replaces the display maps,
// while a set that only alters tones returns false at once. True means that the sizes differed,
// even if neither image had a full-resolution display map to replace.
bool BfDocumentControllerApply::UpdateImageSize(const XpSharedPtr<BfDocument>& document,
                                                const BfDevelopmentParameters* parameters) {
    if (!document || !parameters) return false;
    // The crop when the parameters crop, else the source's active area.
    const QnRectT<int> developed = document->GetDevelopRectFor(*parameters);
    // Negative extents become 0. A width of -5 is therefore treated as 0, which makes the loop
    // below clear the image and store an empty rectangle without creating a map.
    const long width = developed.Width() > 0 ? developed.Width() : 0;
    const long height = developed.Height() > 0 ? developed.Height() : 0;
    const XpRectTemplate<long> present = document->GetImage(0)->GetRect(bfImageResolutionFull);
    if (width == present.Width() && height == present.Height()) return false;

    // Sizes here are those before rotation: the map is created as width x height and turned
    // afterwards, and the stored rectangle stays unturned. A later comparison with the developed
    // rectangle is then independent of the rotation.
    const int32_t rotation = document->GetImageInformation()->GetRotation();
    for (int index = 0; index < 2; ++index) {
        BfImage* image = document->GetImage(index);
        // An image without a full-resolution display map is skipped entirely and keeps its old
        // rectangle. The test has to come before Clear, which empties the image.
        if (!image->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull)) continue;
        image->Clear();
        XpSharedPtr<BfPixmap> display(new BfPixmapCache(bfPixmapTypeDisplay));
        // Create reports success with 0. If it fails, the image stays without a display map.
        if (width > 0 && height > 0 && display->Create(width, height) == 0) {
            image->SetPixmap(display, bfImageResolutionFull);
            display->RotateTo(rotation);
        }
        // Set whether or not a map could be created, so the image records the new size in both
        // cases.
        image->SetRect(bfImageResolutionFull, XpRectTemplate<long>(0, 0, width, height));
    }
    document->SetValid(true);
    return true;
}

int32_t BfDocumentControllerApply::ApplyColorModeParameters(
    const XpSharedPtr<BfDocument>& document, int32_t colorMode, bfDevelopmentEffectFlags effect,
    const BfDevelopmentParameters* parameters) {
    // Works in two steps: under the read lock it compares modes and looks up their colour spaces,
    // then it stops the development and makes the change under the write lock. The critical
    // section spans both, so another operation that takes it cannot change the mode in between.
    if (!document) return 0;
    CriticalSection section(document.get());
    BfImage* image = document->GetImage(0);
    int32_t currentMode = 0;
    int32_t oldSpace = -1;
    int32_t newSpace = -1;
    {
        ReadLock read(document.get());
        const BfDevelopmentParameters& current = image->GetDevelopmentParameters();
        currentMode = current.GetColorMode();
        // Leaving before StopDevelop means that a request for the mode already set does not
        // interrupt a running development.
        if (currentMode == colorMode) return 0;
        // Both colour spaces are looked up in the image's present parameters, even when a
        // replacement set is passed. If the two modes share a value, say 1 and 1, the colour space
        // step below is skipped; 1 and 2 trigger it.
        oldSpace = current.GetColorModeData(currentMode);
        newSpace = current.GetColorModeData(colorMode);
    }
    // A develop still running would go on painting with the old look.
    document->StopDevelop();

    bool sizeChanged = false;
    {
        WriteLock write(document.get());
        if (oldSpace != newSpace) {
            document->GetImageInformation()->SetColorSpace(newSpace);
            // Kind 4 holds the pixel maps developed in the working colour space.
            image->SetPixmapColorSpace(static_cast<bfPixmapType>(4), newSpace);
            // A new colour space outdates more than the display maps, so the caller's flags are
            // widened. The notification at the end carries the widened flags too.
            effect |= kBfEffectDevelopAll;
        }
        invalidateByEffect(image, effect);
        // A supplied set replaces everything, including the mode and the crop, so the size has to
        // be checked. Without one only the mode changes inside the image's own set; the crop
        // stays, and sizeChanged remains false.
        if (parameters) {
            image->SetDevelopmentParameters(*parameters);
            UpdateActiveVersion(document, parameters);
            sizeChanged = UpdateImageSize(document, parameters);
        } else {
            BfDevelopmentParameters& current = image->GetDevelopmentParameters();
            current.SetColorMode(colorMode);
            // Passes the image's complete set, already holding the new mode, so the active version
            // and the image agree.
            UpdateActiveVersion(document, &current);
        }
        if (BfViewSettings* settings = document->GetViewSettings()) settings->SetPickMode(0);
    }
    // As for any other change: a view still holding the old look would take
    // a second quick change for no change, and the display, developed from
    // the view's copy when no version is active, would keep the old look.
    if (IBfBoundDevelopmentView* view = document->GetBoundView()) view->RefreshParameters(document);
    // The size change is remembered in a flag so that its notifications go out after the write
    // lock is released and the view has been refreshed.
    if (sizeChanged) {
        Post(document, kNotifyImageSizeChanged, {});
        Post(document, kNotifyVisibleRectChanged, {});
    }
    Post(document, kNotifyParametersApplied,
         XpSharedPtr<BfObject>(new BfData<bfDevelopmentEffectFlags>(effect)));
    return 0;
}

// ---------------------------------------------------------------- history

int32_t BfDocumentControllerApply::Undo(const XpSharedPtr<BfDocument>& document) {
    // The command is fetched afresh on each call, which lets MultiUndo walk back through the
    // history by calling this repeatedly. The 0 for an invalid document or a missing history reads
    // as success to repeatStep.
    if (!document || !document->IsValid()) return 0;
    BfCommandHistory* history = document->GetCommandHistory();
    if (!history) return 0;
    return document->GetCommandProcessor()->Undo(history->GetUndoCommand());
}

int32_t BfDocumentControllerApply::Redo(const XpSharedPtr<BfDocument>& document) {
    if (!document || !document->IsValid()) return 0;
    BfCommandHistory* history = document->GetCommandHistory();
    if (!history) return 0;
    return document->GetCommandProcessor()->Redo(history->GetRedoCommand());
}

int32_t BfDocumentControllerApply::MultiUndo(const XpSharedPtr<BfDocument>& document,
                                             int32_t count) {
    // The number of steps is capped by the undo count, so asking for more than the history holds
    // undoes what there is instead of ending in the status for an empty stack.
    if (!document || !document->IsValid() || !document->GetCommandHistory()) return 0;
    return repeatStep(document, count, document->GetCommandHistory()->GetUndoCount(),
                      &BfDocumentControllerApply::Undo);
}

int32_t BfDocumentControllerApply::MultiRedo(const XpSharedPtr<BfDocument>& document,
                                             int32_t count) {
    if (!document || !document->IsValid() || !document->GetCommandHistory()) return 0;
    return repeatStep(document, count, document->GetCommandHistory()->GetRedoCount(),
                      &BfDocumentControllerApply::Redo);
}

int32_t BfDocumentControllerApply::repeatStep(const XpSharedPtr<BfDocument>& document,
                                              int32_t count, int32_t available,
                                              int32_t (BfDocumentControllerApply::*step)(
                                                  const XpSharedPtr<BfDocument>&)) {
    // With count 5 and available 3 three steps run. If the second of them returns a nonzero
    // status, the loop ends there and the third is not tried. A count of 0 or below runs nothing
    // and returns 0.
    const int32_t steps = count < available ? count : available;
    int32_t status = 0;
    for (int32_t i = 0; i < steps && status == 0; ++i) status = (this->*step)(document);
    return status;
}

int32_t BfDocumentControllerApply::ClearCommandHistory(const XpSharedPtr<BfDocument>& document) {
    if (!document || !document->IsValid() || !document->GetCommandHistory()) return 0;
    document->GetCommandHistory()->Clear();
    // The data is an empty command pointer converted to an object pointer, so listeners receive no
    // command with this change.
    Post(document, kNotifyHistoryChanged, XpSharedPtr<BfObject>(XpSharedPtr<BfCommand>()));
    return 0;
}

// ---------------------------------------------------------------- versions

int32_t BfDocumentControllerApply::AddVersion(const XpSharedPtr<IBfCommandDocument>& target,
                                              uint32_t source, uint32_t* added) {
    const XpSharedPtr<BfDocument> document = asDocument(target);
    if (!document || !document->GetVersionStack()) return kBfCommandFailed;
    CriticalSection section(document.get());
    // The hook runs inside the critical section but before the read or write lock is taken here,
    // so an override can take either itself. The stack is fetched only afterwards.
    EndTwoPaneBeforeVersionChange(document);
    BfVersionStack* stack = document->GetVersionStack();
    XpSharedPtr<BfVersionData> original;
    {
        ReadLock read(document.get());
        // The shared pointer keeps the source version alive after the read lock is released, until
        // it has been copied below.
        original = stack->FindVersion(source);
    }
    if (!original) return kBfCommandFailed;
    {
        WriteLock write(document.get());
        const uint32_t id = stack->AddVersion(*original, true);
        if (added) *added = id;
        stack->SetActiveVersionId(id);
        // Looks the new id up again so that the image takes its parameters from the copy in the
        // stack, which is now the active version.
        if (const XpSharedPtr<BfVersionData> version = stack->FindVersion(id))
            document->GetImage(0)->SetDevelopmentParameters(version->GetParameters());
    }
    Post(document, kNotifyVersionsChanged, {});
    return 0;
}

// Reverses AddVersion, given the two marks as they stood before it. Suppose version 1 was active
// and 2 was added: activeBefore is 2, version 2 is removed, and since previousActive is 1 that
// version becomes active and its parameters are applied.
int32_t BfDocumentControllerApply::RemoveAddedVersion(const XpSharedPtr<IBfCommandDocument>& target,
                                                      uint32_t added, uint32_t previousCurrent,
                                                      uint32_t previousActive) {
    const XpSharedPtr<BfDocument> document = asDocument(target);
    if (!document || !document->GetVersionStack()) return kBfCommandFailed;
    CriticalSection section(document.get());
    EndTwoPaneBeforeVersionChange(document);
    BfVersionStack* stack = document->GetVersionStack();
    XpSharedPtr<BfVersionData> apply;
    {
        WriteLock write(document.get());
        // Compared with the mark before the removal: the stack moves a mark
        // that pointed at the removed version.
        const uint32_t activeBefore = stack->GetActiveVersionId();
        if (!stack->FindVersion(added) || !stack->RemoveVersion(added)) return kBfCommandFailed;
        stack->SetCurrentVersionId(previousCurrent);
        // Cancels the stack's own move of the mark. If the added version was itself active, this
        // id no longer exists, and the test below then replaces it with previousActive.
        stack->SetActiveVersionId(activeBefore);
        if (previousActive != activeBefore) {
            stack->SetActiveVersionId(previousActive);
            apply = stack->FindVersion(previousActive);
        }
    }
    if (apply) {
        // A copy of the set is passed on, so it does not depend on the version object while the
        // image is being changed.
        const BfDevelopmentParameters parameters = apply->GetParameters();
        // ApplyDevelopmentParameters enters the document's critical section again while it is held
        // here, so the section must allow the same thread to enter it twice.
        ApplyDevelopmentParameters(document, &parameters, kBfEffectEverything, false);
    }
    Post(document, kNotifyVersionsChanged, {});
    return 0;
}

int32_t BfDocumentControllerApply::DeleteVersion(const XpSharedPtr<IBfCommandDocument>& target,
                                                 uint32_t id) {
    const XpSharedPtr<BfDocument> document = asDocument(target);
    if (!document || !document->GetVersionStack()) return kBfCommandFailed;
    CriticalSection section(document.get());
    EndTwoPaneBeforeVersionChange(document);
    BfVersionStack* stack = document->GetVersionStack();
    XpSharedPtr<BfVersionData> apply;
    {
        WriteLock write(document.get());
        if (!stack->FindVersion(id)) return kBfCommandFailed;
        const uint32_t activeBefore = stack->GetActiveVersionId();
        // The stack moves the active and current marks to the nearest
        // remaining version and refuses to drop the last one.
        if (!stack->RemoveVersion(id)) return kBfCommandFailed;
        // Only deleting the active version changes the picture. With version 2 active, deleting 3
        // leaves apply empty and the image untouched, while deleting 2 applies the version the
        // stack moved the mark to.
        if (activeBefore == id) apply = stack->GetActiveVersion();
    }
    if (apply) {
        const BfDevelopmentParameters parameters = apply->GetParameters();
        ApplyDevelopmentParameters(document, &parameters, kBfEffectEverything, false);
    }
    Post(document, kNotifyVersionsChanged, {});
    return 0;
}

int32_t BfDocumentControllerApply::RestoreDeletedVersion(
    const XpSharedPtr<IBfCommandDocument>& target, const XpSharedPtr<BfVersionData>& kept,
    uint32_t previousCurrent, uint32_t previousActive) {
    const XpSharedPtr<BfDocument> document = asDocument(target);
    if (!document || !document->GetVersionStack() || !kept) return kBfCommandFailed;
    CriticalSection section(document.get());
    EndTwoPaneBeforeVersionChange(document);
    BfVersionStack* stack = document->GetVersionStack();
    XpSharedPtr<BfVersionData> apply;
    {
        WriteLock write(document.get());
        // The version has to be back in the stack before the marks are set, since either mark may
        // name it and the lookup below must find it.
        stack->AddVersion(*kept, false);
        stack->SetCurrentVersionId(previousCurrent);
        // If deleting version 2 had moved the active mark to 3, previousActive 2 differs, so 2
        // becomes active again and is applied. If an inactive version was deleted, the ids match
        // and no new development is needed.
        if (previousActive != stack->GetActiveVersionId()) {
            stack->SetActiveVersionId(previousActive);
            apply = stack->FindVersion(previousActive);
        }
    }
    if (apply) {
        const BfDevelopmentParameters parameters = apply->GetParameters();
        ApplyDevelopmentParameters(document, &parameters, kBfEffectEverything, false);
    }
    Post(document, kNotifyVersionsChanged, {});
    return 0;
}

int32_t BfDocumentControllerApply::ChangeCurrentVersion(
    const XpSharedPtr<IBfCommandDocument>& target, uint32_t id) {
    const XpSharedPtr<BfDocument> document = asDocument(target);
    // The current mark is separate from the active one: moving it applies no parameters, so
    // neither the image nor a running development is touched.
    if (!document || !document->GetVersionStack()) return kBfCommandFailed;
    CriticalSection section(document.get());
    BfVersionStack* stack = document->GetVersionStack();
    {
        ReadLock read(document.get());
        if (!stack->FindVersion(id)) return kBfCommandFailed;
        // Choosing the version that is already current succeeds without a notification.
        if (stack->GetCurrentVersionId() == id) return 0;
    }
    {
        WriteLock write(document.get());
        stack->SetCurrentVersionId(id);
    }
    Post(document, kNotifyVersionsChanged, {});
    return 0;
}

int32_t BfDocumentControllerApply::EditVersion(const XpSharedPtr<IBfCommandDocument>& target,
                                               uint32_t id) {
    const XpSharedPtr<BfDocument> document = asDocument(target);
    if (!document || !document->GetVersionStack()) return kBfCommandFailed;
    CriticalSection section(document.get());
    EndTwoPaneBeforeVersionChange(document);
    BfVersionStack* stack = document->GetVersionStack();
    uint32_t oldId = 0;
    {
        ReadLock read(document.get());
        if (!stack->FindVersion(id)) return kBfCommandFailed;
        oldId = stack->GetActiveVersionId();
    }
    // Editing the active version again changes nothing and posts nothing, though the two-pane
    // display has already been ended by then.
    if (oldId == id) return 0;

    XpSharedPtr<BfVersionData> targetVersion;
    BfImage* image = document->GetImage(0);
    {
        // Saving must happen before ApplyDevelopmentParameters runs below, because that overwrites
        // the image's set and the edits would be lost. If the old id finds no version, there is
        // nowhere to save them and the step is skipped.
        WriteLock write(document.get());
        // The version left keeps the edits that were on screen.
        if (const XpSharedPtr<BfVersionData> old = stack->FindVersion(oldId))
            old->SetParameters(image->GetDevelopmentParameters());
        stack->SetActiveVersionId(id);
        targetVersion = stack->FindVersion(id);
    }
    // The rectangle is measured on both sides of the apply, which is where UpdateImageSize may
    // change it. Going from 6000 x 4000 to a 3000 x 2000 crop marks the image unavailable;
    // versions with the same crop leave it available.
    XpRectTemplate<long> before;
    {
        ReadLock read(document.get());
        before = image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
    }
    if (targetVersion) {
        const BfDevelopmentParameters parameters = targetVersion->GetParameters();
        ApplyDevelopmentParameters(document, &parameters, kBfEffectEverything, false);
    }
    XpRectTemplate<long> after;
    {
        ReadLock read(document.get());
        after = image->GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
    }
    // Versions that crop differently: the views wait for the new development.
    if (!(after == before)) document->SetImageAvailable(false);
    Post(document, kNotifyVersionsChanged, {});
    return 0;
}

// ---------------------------------------------------------------- rotation

int32_t BfDocumentControllerApply::Rotate(const XpSharedPtr<BfDocument>& document,
                                          int32_t rotation) {
    if (!document) return 0;
    // Brings any value into 0 to 3: 4 becomes 0, 5 becomes 1 and -1 becomes 3.
    rotation &= 3;
    CriticalSection section(document.get());
    int32_t old = 0;
    {
        ReadLock read(document.get());
        old = document->GetImageInformation()->GetRotation();
    }
    if (rotation == old) return 0;

    document->StopDevelop();
    WriteLock write(document.get());
    XpSingleLock render(document->GetRenderLock());
    document->GetImageInformation()->SetRotation(rotation);

    BfImage* main = document->GetImage(0);
    const IBfDocSummary* summary = document->GetSummary().get();
    if (summary && summary->HasSelection()) {
        if (const XpSharedPtr<BfPixmap> display =
                main->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull)) {
            if (display->GetPixmapBase()) {
                XpRectTemplate<long> selection = summary->GetSelectionRect();
                // The selection turns by the difference between the rotations, not by the absolute
                // value: from 3 to 0 is (0 - 3) & 3 = 1 quarter turn. This must precede the loop
                // that turns the maps, so that the width and height passed still belong to the
                // orientation the selection is in.
                selection.RotateRect((rotation - old) & 3, display->GetWidth(),
                                     display->GetHeight());
                document->GetSummary()->SetSelectionRect(0, selection);
            }
        }
    }
    for (int index = 0; index < 2; ++index) {
        BfImage* image = document->GetImage(index);
        // The full-resolution display map decides whether an image takes part; within it, missing
        // maps at single resolutions are simply passed over. RotateTo takes the absolute rotation,
        // so each map reaches the same orientation whatever it had before.
        if (!image->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull)) continue;
        for (int resolution = 0; resolution <= 2; ++resolution)
            if (const XpSharedPtr<BfPixmap> pixmap = image->GetPixmap(
                    bfPixmapTypeDisplay, static_cast<bfImageResolution>(resolution)))
                pixmap->RotateTo(rotation);
        image->InvalidatePixmapType(bfPixmapTypeDisplay);
    }
    // Released by hand because the lock object lives until the function returns, and the
    // notification would otherwise be posted with the write lock held.
    write.Release();
    document->SetRotated(true);
    Post(document, kNotifyRotated, {});
    return 0;
}
