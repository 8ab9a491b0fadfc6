#pragma once
// The message dialog through which the framework's prompts and messages
// reach the user, shown as a desktop alert: the message, the prompt's buttons
// (the first offered of Yes, OK, Yes to all, No, Cancel is the default) and,
// when the prompt has a check text, a check box whose tick remembers the
// answer under the prompt's signature.

#include "framework/app/BfPromptAnswer.h"

class BmAlertMessageDialog final : public IBfMessageDialog {
public:
    // Main thread. A prompt closed without a button gets its safe answer.
    int32_t ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                              const XpStringT<char>& checkMessage,
                              const XpStringT<char>& checkSignature) override;
};
