#pragma once
// Worker threads, sleeping, yielding and the current time. Results are the
// statuses of XpSyncStatus.h.

#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sync/XpSyncStatus.h"

using XpThreadFunction = int32_t (*)(void* argument);

class XpThread {
public:
    // A new thread running function(argument); null when it cannot be made.
    static XpThread* Create(XpThreadFunction function, void* argument);
    // Waits for the thread's end, deletes the XpThread and returns the
    // function's result. kXpSyncInvalid for null; kXpSyncJoinSelf when a
    // thread tries to join itself (nothing is deleted then).
    static int32_t Join(XpThread* thread);

    // Scheduling, never with a real-time policy: a priority is the thread's
    // nice value negated (0 normal, -10 is nice 10; clamped to nice -20 ... 19).
    // LowerPriority takes the thread to nice 10, or one step further down
    // when it is there already; SetPriority sets the value given. A refusal
    // by the system to change the nice value is not an error; a thread whose
    // scheduling parameters cannot be read gives the mapped status.
    int32_t LowerPriority();
    int32_t SetPriority(int priority);

    virtual ~XpThread() {}

private:
    XpThread() = default;
    XpThread(const XpThread&) = delete;
    XpThread& operator=(const XpThread&) = delete;
    static void* entry(void* record);
    int32_t setNice(int nice, bool onlyLower);

    pthread_t m_thread{};
    // The kernel's id of the thread, published by the thread as it starts.
    std::mutex m_startLock;
    std::condition_variable m_started;
    pid_t m_tid = 0;
};

// Suspends the calling thread for that many milliseconds.
void XpSleep(long milliseconds);
// Gives up the processor.
void XpYield();
// Seconds since the epoch.
int64_t XpGetTime();

// A scope that would own an autorelease pool; there is none on this platform.
class XpLocalAutoreleasePool {
public:
    XpLocalAutoreleasePool() {}
    virtual ~XpLocalAutoreleasePool() {}
    XpLocalAutoreleasePool(const XpLocalAutoreleasePool&) = delete;
    XpLocalAutoreleasePool& operator=(const XpLocalAutoreleasePool&) = delete;
};
