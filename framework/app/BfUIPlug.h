#pragma once
// The link between a framework object and the user-interface object that
// shows it: an opaque context (the user-interface object) and two callbacks,
// one that hands over a notification and one that asks for a redraw. Null
// callbacks mean unplugged.
//
// The callbacks run on whatever thread the framework object works on (often a
// delivery thread) and must be safe to call from any thread. Plugging and
// unplugging may happen while they run: SetCallbacks waits until the calls
// already under way have returned, so once it returns the old context is
// never called again. A callback must not re-plug its own plug.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotification.h"

using BfUIPostCallback = bool (*)(XpSharedPtr<BfNotification>* notification, void* context);
using BfUIUpdateCallback = void (*)(void* context);

class BfUIPlug {
public:
    BfUIPlug() = default;
    virtual ~BfUIPlug() = default;
    BfUIPlug(const BfUIPlug&) = delete;
    BfUIPlug& operator=(const BfUIPlug&) = delete;

    void SetCallbacks(BfUIPostCallback post, BfUIUpdateCallback update, void* context);
    bool IsPlugged() const;

    // False when unplugged or the application is terminating; otherwise the
    // post callback's answer (true: the user interface took it).
    bool PostNotification(const XpSharedPtr<BfNotification>& notification);
    // Calls the update callback unless unplugged or terminating.
    void UpdateUI();

protected:
    // Called on the plugging thread, outside the plug's lock, each time
    // SetCallbacks plugs in an unplugged plug.
    virtual void OnPlugged() {}

private:
    struct Snapshot {
        BfUIPostCallback post;
        BfUIUpdateCallback update;
        void* context;
    };
    bool Enter(Snapshot* out);
    void Leave();

    mutable std::mutex m_lock;
    BfMainThreadAwareCondition m_idle;
    BfUIPostCallback m_post = nullptr;
    BfUIUpdateCallback m_update = nullptr;
    void* m_context = nullptr;
    int32_t m_callsRunning = 0;
};
