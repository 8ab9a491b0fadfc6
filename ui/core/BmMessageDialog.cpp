/*
 * Turns each framework prompt into a MessageDialogController that lives for one call, and passes
 * its modal result back unchanged; this class keeps no state itself.
 */
#include "ui/core/BmMessageDialog.h"

#include "ui/core/MessageDialogController.h"

int32_t BmMessageDialog::ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                                           const XpStringT<char>& checkMessage,
                                           const XpStringT<char>& checkSignature)
{
    const std::unique_ptr<MessageDialogController> dialog = MessageDialogController::Create();
    if (!dialog) return bfPromptCancel;
    dialog->Initialize(QString::fromUtf8(message.GetBuffer()), promptType);
    // Both strings are read as UTF-8, like the message, and must be set before DoModal, whose
    // result ends the call.
    dialog->SetCheckMessage(QString::fromUtf8(checkMessage.GetBuffer()),
                            QString::fromUtf8(checkSignature.GetBuffer()));
    return dialog->DoModal();
}

void BmResetRememberedAnswers() { MessageDialogController::ResetRememberedAnswers(); }
