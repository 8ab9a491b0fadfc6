/*
 * Lets other threads hand calls to the main thread, and lets the main thread wait without leaving
 * those calls undone. Posted calls queue up in order and are taken one at a time; a wake count
 * beside the queue ends a wait when there is no call to run. The free functions pass on to one
 * shared queue, and the condition class builds on them, so that a waiting main thread keeps
 * serving the queue.
 */
#include "framework/notify/BfMainThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

class MainThreadQueue {
public:
    static MainThreadQueue& Instance()
    {
        static MainThreadQueue queue;
        return queue;
    }

    void SetMainThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mainThread = std::this_thread::get_id();
        m_hasMainThread = true;
    }

    void Reset()
    {
        // Declared outside the locked block so that it outlives the lock: a captured object that
        // posts a call as it is destroyed would otherwise block on m_mutex.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hasMainThread = false;
            dropped.swap(m_calls);
            // The queue is empty now, so only a changed count lets a thread in WaitForWork go on.
            ++m_wakes;
        }
        m_changed.notify_all();
        // The dropped calls release what they captured here, outside the lock.
    }

    bool IsMainThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // No thread counts as the main thread before SetMainThread or after Reset.
        return m_hasMainThread && m_mainThread == std::this_thread::get_id();
    }

    void Post(std::function<void()> call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
        // Under its own lock, so that a setter that removes the hook waits
        // for the calls already under way.
        std::lock_guard<std::mutex> lock(m_hookMutex);
        // The hook runs on the posting thread with m_hookMutex held, so it must neither post a
        // call nor change the hook. It may take calls, because m_mutex has been released by now.
        if (m_hook) m_hook(m_hookContext);
    }

    void SetHook(BfMainThreadCallHook hook, void* context)
    {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        m_hook = hook;
        m_hookContext = context;
    }

    bool RunOne()
    {
        bool taken = false;
        std::function<void()> call = Take(&taken);
        // Runs with no lock held, so the call may itself post or run further calls. An empty
        // function is skipped but still counts as taken.
        if (call) call();
        return taken;
    }

    std::function<void()> Take(bool* taken)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *taken = !m_calls.empty();
        if (!*taken) return {};
        std::function<void()> call = std::move(m_calls.front());
        m_calls.pop_front();
        return call;
    }

    void Wake()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_wakes;
        }
        m_changed.notify_all();
    }

    unsigned long WakeCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wakes;
    }

    void WaitForWork(unsigned long seen)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // With seen at 5, a wake-up that came before this line has already made the count 6, and
        // the wait returns at once.
        m_changed.wait(lock, [&] { return !m_calls.empty() || m_wakes != seen; });
    }

private:
    // Guards the queue, the wake count and the thread identity. It is never held together with
    // m_hookMutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_calls;
    unsigned long m_wakes = 0;
    std::thread::id m_mainThread;
    bool m_hasMainThread = false;
    std::mutex m_hookMutex;
    BfMainThreadCallHook m_hook = nullptr;  // under m_hookMutex
    void* m_hookContext = nullptr;          // under m_hookMutex
};

}  // namespace

void BfSetMainThread() { MainThreadQueue::Instance().SetMainThread(); }
void BfResetMainThread() { MainThreadQueue::Instance().Reset(); }
bool BfIsMainThread() { return MainThreadQueue::Instance().IsMainThread(); }
void BfPostMainThreadCall(std::function<void()> call) { MainThreadQueue::Instance().Post(std::move(call)); }
void BfSetMainThreadCallHook(BfMainThreadCallHook hook, void* context)
{
    MainThreadQueue::Instance().SetHook(hook, context);
}
bool BfProcessMainThreadCall() { return MainThreadQueue::Instance().RunOne(); }
std::function<void()> BfTakeMainThreadCall()
{
    bool taken = false;
    // An empty result can mean an empty queue or a posted empty function; the flag that tells them
    // apart is dropped here.
    return MainThreadQueue::Instance().Take(&taken);
}
void BfWakeMainThread() { MainThreadQueue::Instance().Wake(); }
unsigned long BfMainThreadWakeCount() { return MainThreadQueue::Instance().WakeCount(); }
void BfWaitForMainThreadWork(unsigned long seen) { MainThreadQueue::Instance().WaitForWork(seen); }

void BfRunMainThreadCallsUntil(const std::function<bool()>& done)
{
    MainThreadQueue& queue = MainThreadQueue::Instance();
    for (;;) {
        // The count is read before the condition, so a wake-up between the
        // two is not slept through.
        const unsigned long seen = queue.WakeCount();
        if (done()) return;
        // One call per round, so the condition is checked again before the next call runs.
        if (queue.RunOne()) continue;
        queue.WaitForWork(seen);
    }
}

void BfMainThreadAwareCondition::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
{
    // Other threads simply sleep. The main thread may not, since the thread it waits for may
    // itself need a posted call to run.
    if (!BfIsMainThread()) {
        m_changed.wait(lock, done);
        return;
    }
    // Raised with the caller's lock held and before the first check, so a thread that changes the
    // state under that lock later finds the count above zero in NotifyAll.
    ++m_mainThreadWaiters;
    while (!done()) {
        // The posted calls may need this mutex, and the check below locks it again itself.
        lock.unlock();
        BfRunMainThreadCallsUntil([&] {
            std::lock_guard<std::mutex> again(*lock.mutex());
            return done();
        });
        // What held then may not hold any more once the lock is back.
        lock.lock();
    }
    --m_mainThreadWaiters;
}

void BfMainThreadAwareCondition::NotifyAll()
{
    m_changed.notify_all();
    // A waiting main thread sleeps on the queue's condition, which the notification above does not
    // reach.
    if (m_mainThreadWaiters > 0) BfWakeMainThread();
}
