/*
 * Carries parameter and colour-mode changes from undoable commands to the document controller.
 * Each command copies the main image's parameters when it is constructed, so undo goes back to
 * what was in force at that moment. Execute and Redo send the new state, Undo the copied one;
 * controller and document are looked up afresh whenever something is applied, and a missing one
 * makes the call fail. Merge takes over only the new state of a later command, so one undo covers
 * both steps.
 */
#include "document/document/BfDevelopmentCommands.h"

#include "document/document/BfDocument.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotification.h"

namespace {

constexpr int32_t kNotifyParametersApplied = 20010;

// A copy of the main image's parameters; null without a document or memory.
std::unique_ptr<BfDevelopmentParameters> cloneMainParameters(
    const XpSharedPtr<BfDocument>& document) {
    if (!document) return nullptr;
    BfImage* image = document->GetImage(0);
    if (!image) return nullptr;
    return image->GetDevelopmentParameters().Clone();
}

}  // namespace

// 3 includes bit 1, so every derived map is developed again; 2 leaves that bit clear and limits
// the work to the display maps. A code without a case of its own gets 7, so a new code develops
// too much rather than too little until it is listed.
bfDevelopmentEffectFlags BfGetDevelopmentEffectFlags(int32_t code) {
    switch (code) {
        case 10012:  // sharpness
        case 10013:
        case 10014:
        case 10015:
        case 10016:  // noise reduction
        case 10017:
        case 10033:
        case 10038:
            return 3;
        case 10021:  // tone curves
        case 10042:  // peripheral illumination
        case 10043:
        case 10044:
            return 2;
        default:
            return 7;
    }
}

IBfDevelopmentController* BfGetDevelopmentController() {
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    if (!environment) return nullptr;
    // The cast crosses from the version controller to the development interface of the same
    // object, and gives null when that object does not implement both.
    return dynamic_cast<IBfDevelopmentController*>(environment->GetVersionController());
}

XpSharedPtr<BfDocument> BfGetCommandDocument(const BfCommand& command) {
    return XpSharedPtr<BfDocument>(command.GetDocument(), XpSharedPtrDetail::tagDynamicCast());
}

// ---------------------------------------------------------------- development

BfCommandDevelopment::BfCommandDevelopment(const XpSharedPtr<BfDocument>& document, int32_t code,
                                           const BfDevelopmentParameters& parameters)
    : BfCommand(XpSharedPtr<IBfCommandDocument>(document)),
      m_code(code),
      m_before(cloneMainParameters(document)),
      m_after(parameters.Clone()),
      m_effect(BfGetDevelopmentEffectFlags(code)) {}

int32_t BfCommandDevelopment::Execute() {
    if (!m_after) return kBfCommandFailed;
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (m_code == kBfCommandBeforeAfterSync) {
        // The two-pane synchronisation has applied its parameters already:
        // the views only need to hear that something changed.
        if (!document) return kBfCommandFailed;
        // Flags 0 ask for no development. Without an application nothing is posted, and the
        // command still succeeds.
        if (BfIsApplicationCreated())
            BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
                XpSharedPtr<BfDocumentObject>(document), kNotifyParametersApplied,
                XpSharedPtr<BfObject>(new BfData<bfDevelopmentEffectFlags>(0)), false, true)));
        return 0;
    }
    // A white balance pick leaves the pick mode as it is; any other code that reaches this line
    // ends it.
    if (m_code != kBfCommandWhiteBalancePick) EndPickMode();
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    if (!controller || !document) return kBfCommandFailed;
    return controller->ApplyDevelopmentParameters(document, m_after.get(), kBfEffectDevelopAll,
                                                  true);
}

int32_t BfCommandDevelopment::Redo() {
    if (!m_after) return kBfCommandFailed;
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (!controller || !document) return kBfCommandFailed;
    // Redo passes the code's own flags, so a tone curve change that went out with 1 the first time
    // goes out with 2 here.
    return controller->ApplyDevelopmentParameters(document, m_after.get(), m_effect, true);
}

int32_t BfCommandDevelopment::Undo() {
    if (!m_before) return kBfCommandFailed;
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (!controller || !document) return kBfCommandFailed;
    return controller->ApplyDevelopmentParameters(document, m_before.get(), m_effect, true);
}

int32_t BfCommandDevelopment::Merge(const XpSharedPtr<BfCommand>& other) {
    if (!other || other->GetCommandId() != m_code) return kBfCommandFailed;
    const auto* later = dynamic_cast<const BfCommandDevelopment*>(other.get());
    if (!later || !later->m_after) return kBfCommandFailed;
    // The copy is made before anything is replaced, so a failed clone leaves this command as it
    // was. Steps from A to B and from B to C become one from A to C, since m_before is not
    // touched.
    std::unique_ptr<BfDevelopmentParameters> copy = later->m_after->Clone();
    if (!copy) return kBfCommandFailed;
    m_after = std::move(copy);
    m_effect = later->m_effect;
    return 0;
}

// ---------------------------------------------------------------- colour mode

BfCommandColorMode::BfCommandColorMode(const XpSharedPtr<BfDocument>& document, int32_t colorMode)
    : BfCommand(XpSharedPtr<IBfCommandDocument>(document)),
      m_before(cloneMainParameters(document)),
      m_mode(colorMode) {
    // Without a copy the mode stays 0, but Undo then refuses before using it.
    if (m_before) m_beforeMode = m_before->GetColorMode();
}

int32_t BfCommandColorMode::Execute() {
    EndPickMode();
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (!controller || !document) return kBfCommandFailed;
    return controller->ApplyColorModeParameters(document, m_mode, kBfEffectEverything, nullptr);
}

int32_t BfCommandColorMode::Undo() {
    if (!m_before) return kBfCommandFailed;
    IBfDevelopmentController* controller = BfGetDevelopmentController();
    const XpSharedPtr<BfDocument> document = BfGetCommandDocument(*this);
    if (!controller || !document) return kBfCommandFailed;
    return controller->ApplyColorModeParameters(document, m_beforeMode, kBfEffectEverything,
                                                m_before.get());
}

int32_t BfCommandColorMode::Merge(const XpSharedPtr<BfCommand>& other) {
    if (!other || other->GetCommandId() != kBfCommandColorMode) return kBfCommandFailed;
    const auto* later = dynamic_cast<const BfCommandColorMode*>(other.get());
    if (!later) return kBfCommandFailed;
    // The state from before stays: a change from mode 1 to 2 merged with one from 2 to 3 redoes to
    // 3 and undoes to 1.
    m_mode = later->m_mode;
    return 0;
}
