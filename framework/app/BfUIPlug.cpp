#include "framework/app/BfUIPlug.h"

#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/notify/BfMainThread.h"

namespace {

// The plugs whose callbacks the calling thread is inside, so that a callback
// that unplugs another plug does not wait for itself.
thread_local std::vector<const BfUIPlug*> t_insideCallbacks;

int32_t OwnCalls(const BfUIPlug* plug)
{
    int32_t count = 0;
    for (const BfUIPlug* p : t_insideCallbacks)
        if (p == plug) ++count;
    return count;
}

}  // namespace

void BfUIPlug::SetCallbacks(BfUIPostCallback post, BfUIUpdateCallback update, void* context)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const int32_t own = OwnCalls(this);
    // A callback under way may wait for the main thread (a window shows what
    // it was handed), so a main thread that unplugs runs its calls meanwhile.
    m_idle.Wait(lock, [&] { return m_callsRunning <= own; });
    const bool wasPlugged = m_post != nullptr || m_update != nullptr;
    m_post = post;
    m_update = update;
    m_context = context;
    const bool plugged = post != nullptr || update != nullptr;
    lock.unlock();
    if (plugged && !wasPlugged) OnPlugged();
}

bool BfUIPlug::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_post != nullptr || m_update != nullptr;
}

bool BfUIPlug::Enter(Snapshot* out)
{
    if (BfIsApplicationTerminating()) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    *out = {m_post, m_update, m_context};
    ++m_callsRunning;
    t_insideCallbacks.push_back(this);
    return true;
}

void BfUIPlug::Leave()
{
    t_insideCallbacks.pop_back();
    // Notified under the lock: the thread waiting in SetCallbacks may go on to
    // destroy the plug as soon as it wakes.
    std::lock_guard<std::mutex> lock(m_lock);
    --m_callsRunning;
    m_idle.NotifyAll();
}

bool BfUIPlug::PostNotification(const XpSharedPtr<BfNotification>& notification)
{
    Snapshot plug{};
    if (!Enter(&plug)) return false;
    bool taken = false;
    if (plug.post) {
        XpSharedPtr<BfNotification> copy(notification);
        taken = plug.post(&copy, plug.context);
    }
    Leave();
    return taken;
}

void BfUIPlug::UpdateUI()
{
    Snapshot plug{};
    if (!Enter(&plug)) return;
    if (plug.update) plug.update(plug.context);
    Leave();
}
