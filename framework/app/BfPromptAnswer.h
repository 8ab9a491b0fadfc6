#pragma once
// Answering prompts. A prompt reaches the user-interface delegate plugged
// into the application; the delegate moves to the main thread and answers
// there with BfAnswerPrompt, which honours the user's remembered answers and
// otherwise shows the message dialog. Without a user interface (tests,
// command-line tools) BfScriptedAnswerer plays the delegate and the dialog.
//
// Remembered answers: when the user ticks a prompt's check box, the boolean
// user default "CheckFlags <signature>" is set, and from then on that prompt
// is answered without being shown.

#include <cstdint>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/notify/BfNotification.h"
#include "platform/strings/XpString.h"

class BfApplication;

// The modal message dialog of the user interface.
class IBfMessageDialog {
public:
    virtual ~IBfMessageDialog() = default;
    // Shows the message with the prompt type's buttons and, when the check
    // message is not empty, a check box; returns the button pressed. A ticked
    // check box is remembered with BfRememberPromptAnswer(signature).
    virtual int32_t ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                                      const XpStringT<char>& checkMessage,
                                      const XpStringT<char>& checkSignature) = 0;
};

// The user defaults behind remembered answers.
bool BfIsPromptAnswerRemembered(const XpStringT<char>& signature);
void BfRememberPromptAnswer(const XpStringT<char>& signature, bool remembered);
// Forgets every remembered answer, so that each such prompt is shown again.
// The signatures ever remembered are kept in a list beside the answers.
void BfForgetRememberedPromptAnswers();

// The answer a remembered prompt gets: the first of Ok, Yes, Yes to all and
// No that it offers, else Cancel.
int32_t BfRememberedPromptReply(int32_t promptType);

// Main thread: answers the prompt. With a non-empty signature that is
// remembered, replies BfRememberedPromptReply without showing anything;
// otherwise shows the dialog (Cancel when there is none) and replies the
// button pressed. Returns the reply.
int32_t BfAnswerPrompt(BfNotificationWithPrompt* prompt, IBfMessageDialog* dialog);

// The headless user interface: plugged into the application, it takes every
// notification it is handed, answers prompts on the main thread from a
// script of button presses, and serves as the message dialog. With an empty
// script a prompt gets its safe reply.
class BfScriptedAnswerer : public IBfMessageDialog {
public:
    struct Press {
        int32_t button;
        bool tickCheckBox;
    };
    struct Shown {
        XpStringT<char> message;
        int32_t promptType;
        XpStringT<char> checkSignature;
    };

    BfScriptedAnswerer() = default;
    ~BfScriptedAnswerer() override;

    // Plugs into the application and becomes its message dialog.
    void Plug(BfApplication* application);
    // Unplugs; prompts queued for the main thread by then are still answered
    // safely when they run.
    void Unplug();

    void Script(int32_t button, bool tickCheckBox = false);

    int32_t ShowMessageDialog(const XpStringT<char>& message, int32_t promptType,
                              const XpStringT<char>& checkMessage,
                              const XpStringT<char>& checkSignature) override;

    // The dialogs shown so far and the count of notifications taken.
    std::vector<Shown> GetShown() const;
    int32_t GetTakenCount() const;

private:
    static bool OnPost(XpSharedPtr<BfNotification>* notification, void* context);
    void Answer(const XpSharedPtr<BfNotification>& notification);

    mutable std::mutex m_lock;
    std::deque<Press> m_script;
    std::vector<Shown> m_shown;
    int32_t m_taken = 0;
    BfApplication* m_application = nullptr;
    // Shared with the queued answers, which may run after this object is gone.
    std::shared_ptr<std::atomic<BfScriptedAnswerer*>> m_self;
};
