/*
 * Provides one-shot schedules on Qt timers or on a test clock moved by hand, and builds the
 * restartable KitTimer on whichever clock is in use. Both clocks forget a schedule before running
 * its handler, so the handler may schedule or cancel freely. KitTimer gets repetition by
 * scheduling itself again each time.
 */
#include "ui/kit/KitClock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimerEvent>

#include <unordered_map>

#include "ui/kit/KitMainThread.h"

namespace {

// Qt timers, one per schedule, keyed by Qt's timer id.
class RealClock : public QObject, public KitClock {
public:
    RealClock() { m_started.start(); }

    int64_t NowMs() const override { return m_started.elapsed(); }

    uint64_t Schedule(int64_t delayMs, std::function<void()> fire) override
    {
        KitCheckMainThread("KitClock::Schedule");
        const int id = startTimer(static_cast<int>(std::max<int64_t>(0, delayMs)), Qt::PreciseTimer);
        if (id == 0) return 0;
        m_fires.emplace(id, std::move(fire));
        return static_cast<uint64_t>(id);
    }

    void Cancel(uint64_t id) override
    {
        // An id that has fired or was cancelled is no longer in the map, so its timer is not
        // killed twice.
        if (m_fires.erase(static_cast<int>(id)) != 0) killTimer(static_cast<int>(id));
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        const int id = event->timerId();
        // Qt timers repeat until killed, and a schedule must fire once.
        killTimer(id);
        auto found = m_fires.find(id);
        if (found == m_fires.end()) return;
        // Moved out and erased before the call, because the handler may add or remove schedules
        // and so change the map.
        std::function<void()> fire = std::move(found->second);
        m_fires.erase(found);
        fire();
    }

private:
    QElapsedTimer m_started;
    std::unordered_map<int, std::function<void()>> m_fires;
};

KitClock* g_installed = nullptr;
bool g_animations = true;

}  // namespace

KitClock& KitGetClock()
{
    if (g_installed) return *g_installed;
    static RealClock* real = new RealClock();  // lives as long as the process: timers may outlive main
    return *real;
}

void KitSetClock(KitClock* clock) { g_installed = clock; }

bool KitAnimationsEnabled() { return g_animations; }
void KitSetAnimationsEnabled(bool enabled) { g_animations = enabled; }

KitTimer::KitTimer(std::function<void()> fire) : m_fire(std::move(fire)) {}

KitTimer::~KitTimer() { Stop(); }

void KitTimer::Start(int64_t intervalMs, bool repeating)
{
    // Stopping comes before m_clock is replaced, since the old id means something only to the
    // clock that issued it.
    Stop();
    m_interval = intervalMs;
    m_repeating = repeating;
    m_clock = &KitGetClock();
    Arm();
}

void KitTimer::Stop()
{
    if (m_id != 0) m_clock->Cancel(m_id);
    m_id = 0;
}

void KitTimer::Arm()
{
    m_id = m_clock->Schedule(m_interval, [this] {
        m_id = 0;
        // Rearmed before the handler runs, so a Stop inside the handler cancels the next round
        // too.
        if (m_repeating) Arm();
        // Last: the handler may stop, restart or destroy the timer.
        m_fire();
    });
}

uint64_t KitTestClock::Schedule(int64_t delayMs, std::function<void()> fire)
{
    const uint64_t id = m_nextId++;
    const int64_t due = m_now + std::max<int64_t>(0, delayMs);
    m_pending.emplace(std::make_pair(due, id), std::move(fire));
    m_dueById.emplace(id, due);
    return id;
}

void KitTestClock::Cancel(uint64_t id)
{
    auto found = m_dueById.find(id);
    if (found == m_dueById.end()) return;
    m_pending.erase({found->second, id});
    m_dueById.erase(found);
}

void KitTestClock::Advance(int64_t ms)
{
    const int64_t end = m_now + std::max<int64_t>(0, ms);
    while (!m_pending.empty() && m_pending.begin()->first.first <= end) {
        auto first = m_pending.begin();
        // Time stands at the schedule's own due time while it fires, so a rearm counts from there.
        // From 0, Advance(100) with a repeating 40 ms timer fires at 40 and 80, leaves the next
        // one due at 120, and ends at 100.
        m_now = first->first.first;
        std::function<void()> fire = std::move(first->second);
        m_dueById.erase(first->first.second);
        m_pending.erase(first);
        fire();
    }
    m_now = end;
}
