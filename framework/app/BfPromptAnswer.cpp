/*
 * Decides the reply to a prompt: a remembered answer replies at once, and otherwise a message
 * dialog is asked. Remembered answers are boolean user defaults, one per signature, with a list of
 * signatures beside them so that they can all be found and cleared again. The scripted answerer
 * counts notifications as they arrive, posts prompts to the main thread and there acts as the
 * dialog itself, taking button presses from a queue. Its script, record and count share one mutex,
 * because posting and answering may run on different threads. Queued calls reach it through a
 * shared pointer cell that its destructor clears.
 */
#include "framework/app/BfPromptAnswer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/app/BfUserDefaults.h"
#include "framework/notify/BfMainThread.h"
#include "platform/data/XpRegistry.h"

namespace {

XpStringT<char> CheckFlagsName(const XpStringT<char>& signature)
{
    return XpStringT<char>("CheckFlags ") + signature;
}

// The signatures ever remembered, one a line, in the user-defaults store.
constexpr const char* kRememberedListKey = "UserDefaults";
constexpr const char* kRememberedListName = "CheckFlags Remembered";

// Splits the stored list at newlines and skips empty lines. For "a\nb" the first pass takes "a"
// and moves start to 2; the second finds no newline, so end becomes the size, 3, and "b" is taken.
std::vector<std::string> RememberedSignatures(const XpRegistry* store)
{
    std::vector<std::string> names;
    if (!store) return names;
    const std::string list = store->GetString(kRememberedListName, "").GetBuffer();
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = std::min(list.find('\n', start), list.size());
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Adds the signature to the list unless it is there already, so ticking the same prompt twice
// keeps one entry. The list is rewritten whole, with a newline after each older name and none
// after the last.
void NoteRemembered(const XpStringT<char>& signature)
{
    XpRegistry* store = XpRegistry::Open(kRememberedListKey, 0, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
    if (!store) return;
    std::vector<std::string> names = RememberedSignatures(store);
    if (std::find(names.begin(), names.end(), signature.GetBuffer()) == names.end()) {
        std::string list;
        for (const std::string& name : names) list += name + '\n';
        list += signature.GetBuffer();
        store->SetString(kRememberedListName, list.c_str());
    }
    XpRegistry::Close(store);
}

}  // namespace

bool BfIsPromptAnswerRemembered(const XpStringT<char>& signature)
{
    return !signature.IsEmpty() && BfGetUserDefaultBool(CheckFlagsName(signature), false);
}

void BfRememberPromptAnswer(const XpStringT<char>& signature, bool remembered)
{
    // A signature with a newline would be read back from the list as two names, and forgetting
    // could then never clear its flag.
    if (signature.IsEmpty() || signature.Find('\n') >= 0) return;
    // Clearing an answer leaves its name in the list, which costs only a needless reset when
    // everything is forgotten.
    if (remembered) NoteRemembered(signature);
    BfSetUserDefaultBool(CheckFlagsName(signature), remembered);
}

// Sets each listed flag to false and keeps the list itself. The names are copied out first, so the
// store is closed again before the defaults are written.
void BfForgetRememberedPromptAnswers()
{
    XpRegistry* store = XpRegistry::Open(kRememberedListKey, 0, XpRegistry::kAccessRead);
    const std::vector<std::string> names = RememberedSignatures(store);
    XpRegistry::Close(store);
    for (const std::string& name : names) BfSetUserDefaultBool(CheckFlagsName(name.c_str()), false);
}

int32_t BfRememberedPromptReply(int32_t promptType)
{
    // The order decides when several buttons are offered: a prompt with Yes and No gets Yes, and
    // No is chosen only when none of the other three is there.
    for (const int32_t button : {bfPromptOk, bfPromptYes, bfPromptYesToAll, bfPromptNo})
        if (promptType & button) return button;
    return bfPromptCancel;
}

int32_t BfAnswerPrompt(BfNotificationWithPrompt* prompt, IBfMessageDialog* dialog)
{
    int32_t reply = bfPromptCancel;
    // A remembered prompt never reaches the dialog, so with the scripted answerer it uses up no
    // press and is not recorded as shown.
    if (BfIsPromptAnswerRemembered(prompt->GetCheckSignature()))
        reply = BfRememberedPromptReply(prompt->GetPromptType());
    else if (dialog)
        reply = dialog->ShowMessageDialog(prompt->GetMessage(), prompt->GetPromptType(),
                                          prompt->GetCheckMessage(), prompt->GetCheckSignature());
    prompt->SetReply(reply);
    return reply;
}

BfScriptedAnswerer::~BfScriptedAnswerer()
{
    // Unplugging comes first so that the application no longer calls OnPost with this object;
    // clearing the cell then sends prompts still queued to their safe default.
    Unplug();
    if (m_self) m_self->store(nullptr);
}

void BfScriptedAnswerer::Plug(BfApplication* application)
{
    // Must exist before the callbacks are set, since OnPost copies it. It is made once, so
    // plugging in again keeps the cell that earlier queued calls hold.
    if (!m_self) m_self = std::make_shared<std::atomic<BfScriptedAnswerer*>>(this);
    m_application = application;
    application->SetMessageDialog(this);
    application->SetCallbacks(&BfScriptedAnswerer::OnPost, nullptr, this);
}

void BfScriptedAnswerer::Unplug()
{
    // Nothing to undo when the application it was plugged into is gone.
    if (!m_application || BfGetApplication() != m_application) {
        m_application = nullptr;
        return;
    }
    m_application->SetCallbacks(nullptr, nullptr, nullptr);
    // Another dialog may have been set since Plug, and that one stays in place.
    if (m_application->GetMessageDialog() == this) m_application->SetMessageDialog(nullptr);
    m_application = nullptr;
}

void BfScriptedAnswerer::Script(int32_t button, bool tickCheckBox)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_script.push_back({button, tickCheckBox});
}

int32_t BfScriptedAnswerer::ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                                              const XpStringT<char>& checkMessage,
                                              const XpStringT<char>& checkSignature)
{
    // Used when the script is empty. A scripted button replaces it as it stands, without a check
    // that the prompt offers that button.
    Press press{BfNotificationWithPrompt::SafeReplyFor(promptType), false};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shown.push_back({message, promptType, checkSignature});
        if (!m_script.empty()) {
            press = m_script.front();
            m_script.pop_front();
        }
    }
    // Runs after the lock is released, so the store is not written under it. Without a check
    // message there is no box to tick, and the tick is ignored.
    if (press.tickCheckBox && !checkMessage.IsEmpty()) BfRememberPromptAnswer(checkSignature, true);
    return press.button;
}

std::vector<BfScriptedAnswerer::Shown> BfScriptedAnswerer::GetShown() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shown;
}

int32_t BfScriptedAnswerer::GetTakenCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_taken;
}

bool BfScriptedAnswerer::OnPost(XpSharedPtr<BfNotification>* notification, void* context)
{
    auto* self = static_cast<BfScriptedAnswerer*>(context);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        // Counts each notification handed over, not just prompts.
        ++self->m_taken;
    }
    auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(notification->get());
    if (!prompt) return true;
    // Prompts are answered on the main thread, never on a delivery thread:
    // the delivery thread must go on while the user thinks.
    std::shared_ptr<std::atomic<BfScriptedAnswerer*>> alive = self->m_self;
    // Shares ownership, so the prompt stays alive until the main thread gets to it, even if the
    // poster lets go.
    XpSharedPtr<BfNotification> held(*notification);
    BfPostMainThreadCall([alive, held] {
        BfScriptedAnswerer* answerer = alive ? alive->load() : nullptr;
        if (answerer)
            answerer->Answer(held);
        else
            held->ReplySafeDefault();
    });
    return true;
}

void BfScriptedAnswerer::Answer(const XpSharedPtr<BfNotification>& notification)
{
    auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(notification.get());
    // Passing itself as the dialog brings an unremembered prompt to ShowMessageDialog, which takes
    // the next scripted press.
    if (prompt) BfAnswerPrompt(prompt, this);
}
