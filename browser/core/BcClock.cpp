/*
 * Sleepers wait on a condition variable and ask their stop condition with the clock's lock held,
 * so it must not call back into that clock. Manual time moves only through Advance, and an atomic
 * pointer selects the clock in use.
 */
#include "browser/core/BcClock.h"

#include <atomic>
#include <chrono>

bool BcSystemClock::SleepFor(int64_t milliseconds, const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The wait answers the last result of stop, so a stop seen just at the timeout still gives
    // false.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop(); });
}

void BcSystemClock::Wake()
{
    // Without the lock, a notify could fall between a sleeper's check of stop and its wait, and be
    // lost.
    std::lock_guard<std::mutex> lock(m_lock);
    m_wake.notify_all();
}

bool BcManualClock::SleepFor(int64_t milliseconds, const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // At time 100, a sleep of 50 ends at 150, by one Advance(50) or two of 25.
    const int64_t deadline = m_now + milliseconds;
    ++m_sleepers;
    ++m_sleepsBegun;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return stop() || m_now >= deadline; });
    --m_sleepers;
    m_changed.notify_all();
    return m_now >= deadline;
}

void BcManualClock::Wake()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
}

void BcManualClock::Advance(int64_t milliseconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_now += milliseconds;
    m_changed.notify_all();
}

int64_t BcManualClock::Now()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_now;
}

void BcManualClock::WaitForSleepers(int count)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A sleeper whose time has come still counts until its thread runs again and takes the lock.
    m_changed.wait(lock, [&] { return m_sleepers >= count; });
}

int64_t BcManualClock::SleepsBegun()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sleepsBegun;
}

void BcManualClock::WaitForSleepsBegun(int64_t count)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_sleepsBegun >= count; });
}

namespace {

BcSystemClock& SystemClock()
{
    static BcSystemClock* clock = new BcSystemClock();  // outlives every worker
    return *clock;
}

std::atomic<IBcClock*> g_clock{nullptr};

} // namespace

IBcClock& BcGetClock()
{
    IBcClock* clock = g_clock.load();
    return clock ? *clock : SystemClock();
}

void BcSetClock(IBcClock* clock) { g_clock.store(clock); }
