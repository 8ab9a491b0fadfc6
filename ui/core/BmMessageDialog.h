#pragma once
// The message dialog through which the framework's prompts and messages
// reach the user: the application's own message box (MessageDialogController),
// with the prompt's buttons and, when the prompt has a check text, a check
// box whose tick remembers the answer under the prompt's signature.

#include "framework/app/BfPromptAnswer.h"

class BmMessageDialog final : public IBfMessageDialog {
public:
    // Main thread. Cancel when the dialog cannot be made; a prompt closed
    // without a button gets its safe answer.
    int32_t ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                              const XpStringT<char>& checkMessage,
                              const XpStringT<char>& checkSignature) override;
};

// Forgets every remembered "do not show again" answer (the settings dialog's
// reset).
void BmResetRememberedAnswers();
