#pragma once
// The clock the browser core's polling loops and timers sleep on. A loop
// keeps its period, but sleeps on a condition so that whoever stops it wakes
// it at once: the stopper sets its flag, then calls Wake.
//
// The process uses the system clock; tests install a manual clock and move
// its time on themselves, so no test depends on how fast the machine is.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class IBcClock {
public:
    virtual ~IBcClock() = default;
    // Sleeps `milliseconds`, or less when `stop` answers true (it is asked
    // at the start and after every Wake). True when the whole time passed.
    virtual bool SleepFor(int64_t milliseconds, const std::function<bool()>& stop) = 0;
    // Makes every sleeper ask its stop condition again.
    virtual void Wake() = 0;
};

class BcSystemClock : public IBcClock {
public:
    bool SleepFor(int64_t milliseconds, const std::function<bool()>& stop) override;
    void Wake() override;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
};

// Time stands still until the test moves it on.
class BcManualClock : public IBcClock {
public:
    bool SleepFor(int64_t milliseconds, const std::function<bool()>& stop) override;
    void Wake() override;

    // Moves the time on and wakes the sleepers whose time has come.
    void Advance(int64_t milliseconds);
    int64_t Now();
    // Waits until at least `count` threads are sleeping on the clock.
    void WaitForSleepers(int count);
    // The number of sleeps that have begun since the clock was made.
    int64_t SleepsBegun();
    // Waits until at least `count` sleeps have begun.
    void WaitForSleepsBegun(int64_t count);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_now = 0;
    int m_sleepers = 0;
    int64_t m_sleepsBegun = 0;
};

// The clock in use: the system clock unless a test installed another.
IBcClock& BcGetClock();
// Installs a clock (null: the system clock again). Set while no loop sleeps.
void BcSetClock(IBcClock* clock);
