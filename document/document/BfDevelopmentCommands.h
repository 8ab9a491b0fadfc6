#pragma once
// Undoable changes of how an image is developed: a new set of development
// parameters (one command per palette change, identified by its development
// code) and a new colour mode. Both keep the state from before the change so
// that undo restores it exactly, and both apply through the document
// controller, which stops the running development, stores the parameters in
// the document and its active version and tells the views (20010).

#include <cstdint>
#include <memory>

#include "document/commands/BfCommand.h"
#include "document/parameters/BfDevelopmentParameters.h"

class BfDocument;

// What the controller must develop again after parameters changed: bit 1
// every derived pixel map of the main image; bit 2 (when bit 1 is clear) the
// display pixel maps only. The whole set travels with notification 20010.
using bfDevelopmentEffectFlags = int32_t;
enum : int32_t {
    kBfEffectDevelopAll = 1,
    kBfEffectDevelopDisplay = 2,
    kBfEffectEverything = 7,
};

// The flags a development command of that code carries: 3 for sharpness and
// noise reduction, 2 for tone curves and peripheral illumination, 7 for any
// other code.
bfDevelopmentEffectFlags BfGetDevelopmentEffectFlags(int32_t code);

// The controller operations the development, colour-mode and rotate commands
// call. The application's document controller implements it beside the
// version operations; commands find it as the environment's version
// controller.
class IBfDevelopmentController {
public:
    virtual ~IBfDevelopmentController() = default;
    virtual int32_t ApplyDevelopmentParameters(const XpSharedPtr<BfDocument>& document,
                                               const BfDevelopmentParameters* parameters,
                                               bfDevelopmentEffectFlags effect,
                                               bool updateActiveVersion) = 0;
    // Without parameters only the colour mode of the present set changes;
    // with them (undo) the whole set is applied.
    virtual int32_t ApplyColorModeParameters(const XpSharedPtr<BfDocument>& document,
                                             int32_t colorMode, bfDevelopmentEffectFlags effect,
                                             const BfDevelopmentParameters* parameters) = 0;
    virtual int32_t Rotate(const XpSharedPtr<BfDocument>& document, int32_t rotation) = 0;
};

// The installed controller, or null.
IBfDevelopmentController* BfGetDevelopmentController();

// A command's document (when it is the current one) as the document class.
XpSharedPtr<BfDocument> BfGetCommandDocument(const BfCommand& command);

class BfCommandDevelopment : public BfCommand {
public:
    // Keeps a copy of the new parameters and one of the main image's present
    // parameters; the new parameters stay the caller's.
    BfCommandDevelopment(const XpSharedPtr<BfDocument>& document, int32_t code,
                         const BfDevelopmentParameters& parameters);
    ~BfCommandDevelopment() override = default;

    int32_t GetCommandId() const override { return m_code; }
    // The first application always develops every pixel map again (flags 1).
    int32_t Execute() override;
    int32_t Redo() override;
    int32_t Undo() override;
    // Takes the later command's new parameters and flags; the parameters from
    // before the first step stay.
    int32_t Merge(const XpSharedPtr<BfCommand>& other) override;

    bfDevelopmentEffectFlags GetEffectFlags() const { return m_effect; }
    const BfDevelopmentParameters* GetBeforeParameters() const { return m_before.get(); }
    const BfDevelopmentParameters* GetAfterParameters() const { return m_after.get(); }

private:
    int32_t m_code;
    std::unique_ptr<BfDevelopmentParameters> m_before;
    std::unique_ptr<BfDevelopmentParameters> m_after;
    bfDevelopmentEffectFlags m_effect;
};

class BfCommandColorMode : public BfCommand {
public:
    BfCommandColorMode(const XpSharedPtr<BfDocument>& document, int32_t colorMode);
    ~BfCommandColorMode() override = default;

    int32_t GetCommandId() const override { return kBfCommandColorMode; }
    int32_t Execute() override;
    int32_t Redo() override { return Execute(); }
    // Applies the colour mode and the whole set from before the change.
    int32_t Undo() override;
    int32_t Merge(const XpSharedPtr<BfCommand>& other) override;

    int32_t GetBeforeColorMode() const { return m_beforeMode; }
    int32_t GetColorMode() const { return m_mode; }

private:
    std::unique_ptr<BfDevelopmentParameters> m_before;
    int32_t m_beforeMode = 0;
    int32_t m_mode;
};
