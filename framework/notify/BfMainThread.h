#pragma once
// Calls for the main thread. The main thread is the thread that created the
// application object; work that must run there (showing a prompt, touching a
// window) is queued here from any thread. The user interface's event loop, or
// a headless caller, runs the queue; a main thread blocked waiting for a
// prompt's reply runs it too, so the prompt it waits for can be shown.

#include <condition_variable>
#include <functional>
#include <mutex>

// Makes the calling thread the main thread.
void BfSetMainThread();
// Forgets the main thread and drops the calls still queued.
void BfResetMainThread();
// Whether the calling thread is the main thread (false when there is none).
bool BfIsMainThread();

// Queues a call for the main thread; it runs once, on the main thread, and
// what it captured is released right after it ran.
void BfPostMainThreadCall(std::function<void()> call);

// The wake-up of an event loop that runs the queue: called on the posting
// thread after every BfPostMainThreadCall, outside the queue's lock. It must
// be quick and must not post (a write to an event descriptor, say). Null
// removes it; once the setter returns, the old hook is no longer running and
// is never called again.
using BfMainThreadCallHook = void (*)(void* context);
void BfSetMainThreadCallHook(BfMainThreadCallHook hook, void* context);

// Runs one queued call without waiting; true when one ran, false when none
// was queued. Meant for the main thread.
bool BfProcessMainThreadCall();
// Takes the first queued call without running it (empty when none), for an
// event loop that runs it itself. Meant for the main thread.
std::function<void()> BfTakeMainThreadCall();

// Runs queued calls on the calling thread until `done` answers true; between
// calls it sleeps until a call is queued or BfWakeMainThread is called. `done`
// is asked before the first wait and after every call and wake-up.
void BfRunMainThreadCallsUntil(const std::function<bool()>& done);

// Wakes the threads sleeping in BfRunMainThreadCallsUntil or in a main-thread
// wait for a reply, so they check their condition again.
void BfWakeMainThread();

// A condition that threads wait for under a lock of their own, where one of
// the waiters may be the main thread: the thread it waits for may itself be
// waiting for a main-thread call, so the main thread runs its queued calls
// while it waits.
class BfMainThreadAwareCondition {
public:
    // Waits until `done` answers true; `lock` is held on entry and on return,
    // and `done` is always asked with it held.
    void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);
    // With the same lock held, after changing what `done` reads: wakes the
    // waiters (the main thread only when it waits here).
    void NotifyAll();

private:
    std::condition_variable m_changed;
    int m_mainThreadWaiters = 0;  // under the waiters' lock
};

// For the reply wait: the wake-up count, and a sleep until a call is queued
// or the count differs from `seen`.
unsigned long BfMainThreadWakeCount();
void BfWaitForMainThreadWork(unsigned long seen);
