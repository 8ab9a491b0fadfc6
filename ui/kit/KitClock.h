#pragma once
// The front end's time: every timer, fade and debounce runs on the kit clock,
// which tests replace by a clock they advance themselves; and a switch that
// turns animations off (a fade then ends at once).

#include <cstdint>
#include <functional>
#include <map>

class KitClock {
public:
    virtual ~KitClock() = default;
    // Milliseconds on a monotonic scale.
    virtual int64_t NowMs() const = 0;
    // Main thread: calls `fire` once on the main thread after `delayMs` (0:
    // after the event under way). Returns the schedule's number (never 0).
    virtual uint64_t Schedule(int64_t delayMs, std::function<void()> fire) = 0;
    // Main thread: the schedule will not fire; unknown numbers are ignored.
    virtual void Cancel(uint64_t id) = 0;
};

// The clock in use: the one installed, else the real one (Qt timers).
KitClock& KitGetClock();
// Installs a clock (null: the real one again). Timers already running stay
// on the clock they were started on.
void KitSetClock(KitClock* clock);

bool KitAnimationsEnabled();
void KitSetAnimationsEnabled(bool enabled);

// A restartable timer on the kit clock. Main thread.
class KitTimer {
public:
    explicit KitTimer(std::function<void()> fire);
    ~KitTimer();
    KitTimer(const KitTimer&) = delete;
    KitTimer& operator=(const KitTimer&) = delete;

    // (Re)starts: fires after intervalMs, and every intervalMs after that when
    // repeating.
    void Start(int64_t intervalMs, bool repeating = false);
    void Stop();
    bool IsActive() const { return m_id != 0; }

private:
    void Arm();

    std::function<void()> m_fire;
    KitClock* m_clock = nullptr;
    uint64_t m_id = 0;
    int64_t m_interval = 0;
    bool m_repeating = false;
};

// A clock for tests: time moves only when the test advances it.
class KitTestClock : public KitClock {
public:
    int64_t NowMs() const override { return m_now; }
    uint64_t Schedule(int64_t delayMs, std::function<void()> fire) override;
    void Cancel(uint64_t id) override;

    // Moves time forward, firing each due schedule at its own time, earliest
    // (then first scheduled) first; schedules made meanwhile fire too when
    // they fall within the step.
    void Advance(int64_t ms);
    // Schedules not yet fired.
    int PendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    int64_t m_now = 0;
    uint64_t m_nextId = 1;
    // By (due, id): ids grow, so equal times keep their order.
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> m_pending;
    std::map<uint64_t, int64_t> m_dueById;
};
