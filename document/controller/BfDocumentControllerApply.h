#pragma once
// The document controller's operations that change what a document shows:
// applying development parameters and colour modes, the steps of the undo
// history, the version operations and quarter-turn rotation. The undoable
// commands call them from their Execute, Redo and Undo; the shell's Undo and
// Redo drive the history through them.
//
// Locking, the same in every operation: the document's critical section for
// the whole run, its read-write lock only around reads and changes, and for
// rotation the render lock inside the write lock. A running development is
// stopped before the write lock is taken, never while it is held, and
// ApplyDevelopmentParameters is never called with the write lock held (it
// refreshes the development view, which takes the read lock).

#include <cstdint>

#include "document/commands/BfCommand.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfDocument.h"
#include "document/versions/BfVersionData.h"

class BfDocumentControllerApply : public IBfVersionController, public IBfDevelopmentController {
public:
    // Codes of the notifications these operations post (internal, sender the
    // document, broadcast).
    static constexpr int32_t kNotifyRotated = 20003;
    static constexpr int32_t kNotifyHistoryChanged = 20008;
    static constexpr int32_t kNotifyParametersApplied = 20010;
    static constexpr int32_t kNotifyVisibleRectChanged = 20013;
    static constexpr int32_t kNotifyImageSizeChanged = 20014;
    static constexpr int32_t kNotifyVersionsChanged = 20025;

    ~BfDocumentControllerApply() override = default;

    // --- parameters
    // Stops the development, stores the parameters in the main image (and the
    // active version when asked), invalidates what the flags say, follows a
    // changed developed size (20014, 20013), refreshes the bound development
    // view and posts 20010 with the flags. 0; nothing for an empty document.
    int32_t ApplyDevelopmentParameters(const XpSharedPtr<BfDocument>& document,
                                       const BfDevelopmentParameters* parameters,
                                       bfDevelopmentEffectFlags effect,
                                       bool updateActiveVersion) override;
    // Changes the colour mode (without parameters) or applies the whole set
    // (with them, undo). The running development is stopped first, so no
    // develop keeps painting with the old look. 0; nothing when the mode is
    // already set.
    int32_t ApplyColorModeParameters(const XpSharedPtr<BfDocument>& document, int32_t colorMode,
                                     bfDevelopmentEffectFlags effect,
                                     const BfDevelopmentParameters* parameters) override;
    // With the write lock held: the active version takes the parameters and
    // the present time and drops its cached picture.
    static void UpdateActiveVersion(const XpSharedPtr<BfDocument>& document,
                                    const BfDevelopmentParameters* parameters);
    // With the write lock held: when the developed size of the parameters
    // differs from the main image's, both images get new display pixel maps
    // of that size in the present rotation. True when the size changed.
    static bool UpdateImageSize(const XpSharedPtr<BfDocument>& document,
                                const BfDevelopmentParameters* parameters);

    // --- history
    // The processor's status; 0 for an invalid document, 0x8000 for an empty
    // stack.
    int32_t Undo(const XpSharedPtr<BfDocument>& document);
    int32_t Redo(const XpSharedPtr<BfDocument>& document);
    // Up to count steps; stops at the first step that fails and returns its
    // status, so the history never skips over a step it could not take.
    int32_t MultiUndo(const XpSharedPtr<BfDocument>& document, int32_t count);
    int32_t MultiRedo(const XpSharedPtr<BfDocument>& document, int32_t count);
    int32_t ClearCommandHistory(const XpSharedPtr<BfDocument>& document);

    // --- versions (the version commands' operations)
    int32_t AddVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t source,
                       uint32_t* added) override;
    int32_t RemoveAddedVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t added,
                               uint32_t previousCurrent, uint32_t previousActive) override;
    // The active and current marks move to the nearest remaining version
    // (whose parameters are applied); the last version is never deleted.
    int32_t DeleteVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) override;
    int32_t RestoreDeletedVersion(const XpSharedPtr<IBfCommandDocument>& document,
                                  const XpSharedPtr<BfVersionData>& kept, uint32_t previousCurrent,
                                  uint32_t previousActive) override;
    int32_t ChangeCurrentVersion(const XpSharedPtr<IBfCommandDocument>& document,
                                 uint32_t id) override;
    int32_t EditVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) override;

    // --- rotation
    // Turns the document to an absolute rotation (0 to 3 quarter turns): the
    // selection and the display pixel maps turn with it; posts 20003.
    int32_t Rotate(const XpSharedPtr<BfDocument>& document, int32_t rotation) override;

private:
    // Runs step (Undo or Redo) up to count times, at most available, and
    // stops at the first failure, whose status it returns.
    int32_t repeatStep(const XpSharedPtr<BfDocument>& document, int32_t count, int32_t available,
                       int32_t (BfDocumentControllerApply::*step)(const XpSharedPtr<BfDocument>&));

protected:
    // Ends the two-pane display before a version operation; the full
    // controller supplies it.
    virtual void EndTwoPaneBeforeVersionChange(const XpSharedPtr<BfDocument>& document) {
        (void)document;
    }

    static void Post(const XpSharedPtr<BfDocument>& document, int32_t code,
                     const XpSharedPtr<BfObject>& data);
};
