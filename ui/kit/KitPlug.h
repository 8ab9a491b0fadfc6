#pragma once
// Plugs a Qt owner (a window, a window controller) into a framework object's
// BfUIPlug. The framework calls a plug on whatever thread it works on; the
// adapter answers there at once and hands the work to the main thread:
// - notifications go to `onNotification` through the kit's main-thread calls;
// - prompts go to `onPrompt` through the framework's main-thread queue, so a
//   main thread that waits for the reply still shows them, one at a time
//   (KitPromptCall);
// - redraw requests go to `onUpdate`, at most one queued at a time.
// Nothing is called once the owner is gone, after Detach, or while the
// owner, a window, is closed (from an accepted close until it is shown
// again). A prompt that cannot reach its handler any more gets its safe reply,
// so its poster never waits for ever.

#include <QtCore/QPointer>

#include <functional>
#include <memory>

#include "framework/app/BfUIPlug.h"

class QObject;

class KitPlug {
public:
    struct Handlers {
        // On the framework's thread: whether the owner takes the notification.
        // It must not touch widgets or wait for the main thread. Empty: every
        // notification is taken.
        std::function<bool(const BfNotification& notification)> take;
        // Main thread. Empty: taken notifications are not passed on.
        std::function<void(const XpSharedPtr<BfNotification>& notification)> onNotification;
        // Main thread, for prompts (BfNotificationWithPrompt): replies before it
        // returns (one left unanswered gets its safe reply). Empty: prompts are
        // not taken, and the framework answers them.
        std::function<void(const XpSharedPtr<BfNotification>& prompt)> onPrompt;
        // Main thread: redraw from the framework object's state.
        std::function<void()> onUpdate;
        // On the framework's thread, before a redraw is queued: gathers what
        // the redraw shows, so that the main thread does not wait for the
        // framework's locks. It must not touch widgets or wait for the main
        // thread. Empty: nothing.
        std::function<void()> prepareUpdate;
    };

    // Main thread.
    KitPlug(QObject* owner, Handlers handlers);
    // Detaches.
    ~KitPlug();
    KitPlug(const KitPlug&) = delete;
    KitPlug& operator=(const KitPlug&) = delete;

    // Main thread: plugs into `plug` (detaching from any earlier one). The
    // plug must outlive the attachment.
    void Attach(BfUIPlug* plug);
    // Main thread: unplugs; calls already queued are dropped when they come up.
    // Returns once no framework thread is inside the adapter any more.
    void Detach();
    bool IsAttached() const { return m_plug != nullptr; }

    struct State;

private:
    static bool OnPost(XpSharedPtr<BfNotification>* notification, void* context);
    static void OnUpdate(void* context);

    std::shared_ptr<State> m_state;
    BfUIPlug* m_plug = nullptr;
};
