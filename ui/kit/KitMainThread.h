#pragma once
// The front end's main thread: the thread of the Qt application object, the
// only one that touches a widget.
//
// Two kinds of calls reach it from other threads, both run from the Qt event
// loop (nested loops of modal windows included) by the pump below:
// - the framework's main-thread calls (prompts and the like). A main thread
//   that waits for a reply runs these itself, without the event loop.
// - the kit's own calls (KitPostToMainThread), which hand notifications and
//   redraws to windows. They run only from the event loop, never inside a
//   framework wait, so a window is not re-entered while its own code waits.
// Each call is taken from its queue one at a time, in order; before one runs
// the next pass is already scheduled, so a call that opens a modal window
// does not hold up the calls behind it.

#include <QtCore/QPointer>

#include <functional>
#include <memory>

class QObject;

class KitMainThreadPump {
public:
    // On the main thread, once the Qt application object exists; one pump at
    // a time. From now on the framework's main-thread calls run from the
    // event loop.
    KitMainThreadPump();
    // Stops running the queues; the kit's calls still queued are dropped.
    ~KitMainThreadPump();
    KitMainThreadPump(const KitMainThreadPump&) = delete;
    KitMainThreadPump& operator=(const KitMainThreadPump&) = delete;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Any thread: queues a call for the main thread's event loop. It runs once;
// what it captured is released on the main thread, or when the pump goes.
// False (the call dropped at once) when no pump runs.
bool KitPostToMainThread(std::function<void()> call);
// The same, but the call runs only while `guard` still exists.
bool KitPostToMainThread(QPointer<QObject> guard, std::function<void()> call);

// A framework main-thread call (BfPostMainThreadCall) that shows a prompt
// and waits in its modal loop for the answer. A prompt the event loop comes
// to while another prompt's own modal loop runs waits in line until that
// prompt is answered, and is then shown at the same level: a prompt's loop
// never opens the next prompt from inside itself, so any number of prompts
// come one after another on a stack that does not grow. A main thread that
// waits for a reply runs these calls at once (the prompt it waits for may be
// among them), as it does inside any other modal loop.
struct KitPromptCall {
    std::function<void()> show;
    // Main thread: shows the prompt, then the ones that came up meanwhile.
    void operator()() const;
};

// Whether the calling thread is the Qt application's thread.
bool KitIsMainThread();

// For code that touches widgets: off the main thread it counts a violation
// and warns with `where`. Tests check that the count stays 0.
void KitCheckMainThread(const char* where);
int KitMainThreadViolations();
