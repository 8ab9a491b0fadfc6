// A one-shot signal between test threads: once opened it stays open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class OneShotGate {
public:
    // Notifies under the lock: the waiter may destroy the gate as soon as it wakes.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return m_open; });
    }
    // False when the gate is still shut after `limit`: for waits that would
    // otherwise hang a failing test for ever.
    bool WaitFor(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_open; });
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};
