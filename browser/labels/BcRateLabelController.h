#pragma once
// Turns each rating or label change (notifications 20093 and 20094) into a
// short text that the main window's floating message view shows, and hides
// it again three seconds after the last change. The view plugs itself in and
// reads the message and whether it is showing; it is handed each change, and
// a 20093 without payload when the message is to go.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/strings/XpString.h"

class BcRateLabelController : public IBfNotificationObserver, public BfUIPlug {
public:
    // The message stays for kTicks ticks of kTickMs after the last change.
    static constexpr int64_t kTickMs = 50;
    static constexpr int32_t kTicks = 60;

    // Registers for internal notifications.
    BcRateLabelController();
    // Unregisters, ends the timer and waits for it.
    ~BcRateLabelController() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    XpStringT<char> GetMessage() const;
    bool IsShowing() const;

    // The timer ("RunRateLabelThread"), on a worker.
    void RunRateLabelThread();

    // The text for a change: 20093 with the rating, 20094 with the label
    // index (-1 for all) and whether it was switched on. Empty for anything else.
    static XpStringT<char> MessageFor(int32_t code, int32_t value, int32_t isSet);

private:
    mutable std::mutex m_lock;
    int32_t m_tickCount = 0;       // under m_lock
    uint32_t m_timerTask = 0;      // under m_lock: the last timer posted
    bool m_timerRunning = false;   // under m_lock
    XpStringT<char> m_message;     // under m_lock
    bool m_showing = false;        // under m_lock
    bool m_restartTimer = false;   // under m_lock
    std::atomic<bool> m_stopping{false};
};

class BcRateLabelExecutor : public BfWorkCommand {
public:
    BcRateLabelExecutor(int32_t priority, BcRateLabelController* controller, const XpStringT<char>& name)
        : BfWorkCommand(priority, controller, name), m_controller(controller)
    {
    }
    int32_t Execute() override;

private:
    BcRateLabelController* m_controller;
};
