/*
 * Turns a prompt's button bits into a desktop alert and the pressed button back into one bit. One
 * pass over the button table fills the alert's labels and a parallel list of bits, so the index
 * KitRunAlert returns finds the answer. An answer is remembered only when a button was pressed
 * with the box ticked.
 */
#include "ui/shell/BmMessageDialog.h"

#include <vector>

#include "framework/strings/BfMessages.h"
#include "ui/kit/KitServices.h"

namespace {

QString Text(const char* key, const char* fallback)
{
    // An empty lookup counts as no text, so the button still gets its English label.
    const XpStringT<char> text = BfGetString(key);
    return text.IsEmpty() ? QString::fromUtf8(fallback) : QString::fromUtf8(text.GetBuffer());
}

}  // namespace

int32_t BmAlertMessageDialog::ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                                                const XpStringT<char>& checkMessage,
                                                const XpStringT<char>& checkSignature)
{
    // By importance: the first offered is the default.
    static const struct {
        int32_t bit;
        const char* key;
        const char* fallback;
    } kButtons[] = {{bfPromptYes, "Strings/Yes", "Yes"},
                    {bfPromptOk, "Strings/Ok", "OK"},
                    {bfPromptYesToAll, "Strings/YesToAll", "Yes to All"},
                    {bfPromptNo, "Strings/No", "No"},
                    {bfPromptCancel, "Strings/Cancel", "Cancel"}};
    KitAlert alert;
    switch (promptType & bfPromptKindMask) {
    case bfPromptKindWarning: alert.kind = KitAlert::Warning; break;
    case bfPromptKindError: alert.kind = KitAlert::Critical; break;
    default: alert.kind = KitAlert::Information; break;
    }
    alert.message = QString::fromUtf8(message.GetBuffer());
    // The signature decides, not the check text: without one there is nothing to remember the
    // answer under.
    if (!checkSignature.IsEmpty()) alert.checkText = QString::fromUtf8(checkMessage.GetBuffer());
    std::vector<int32_t> bits;
    for (const auto& button : kButtons) {
        if (!(promptType & button.bit)) continue;
        alert.buttons.push_back(Text(button.key, button.fallback));
        bits.push_back(button.bit);
    }
    // A prompt type without button bits gets a lone OK, and pressing it returns bfPromptOk
    // although promptType did not hold that bit.
    if (bits.empty()) {
        alert.buttons.push_back(Text("Strings/Ok", "OK"));
        bits.push_back(bfPromptOk);
    }
    bool ticked = false;
    const int pressed = KitRunAlert(alert, &ticked);
    // Closed without a button: the prompt's safe answer, and nothing remembered.
    if (pressed < 0 || pressed >= static_cast<int>(bits.size()))
        return BfNotificationWithPrompt::SafeReplyFor(promptType);
    if (ticked) BfRememberPromptAnswer(checkSignature, true);
    return bits[static_cast<size_t>(pressed)];
}
