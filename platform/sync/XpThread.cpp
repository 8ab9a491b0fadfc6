/*
 * Starts and joins threads, adjusts their nice values, and offers sleep, yield and clock helpers.
 * Create passes a heap record to the new thread and blocks until entry has published the kernel
 * thread id, which setNice needs. A successful Join frees the XpThread, so the pointer must not be
 * used afterwards.
 */
#include "platform/sync/XpThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace {

// Belongs to the new thread once pthread_create succeeds; entry deletes it after the function
// returns.
struct StartRecord {
    XpThreadFunction function;
    void* argument;
    XpThread* thread;
};

// Differs from XpSyncStatusFromPosix: EINVAL means a rejected scheduling parameter here, and
// unlisted codes become kXpSyncInvalid.
int32_t schedStatus(int result)
{
    switch (result) {
    case 0: return kXpSyncOk;
    case EINVAL:
    case ENOTSUP: return kXpSyncBadSchedParam;
    case ENOSYS: return kXpSyncNotSupported;
    default: return kXpSyncInvalid;
    }
}

// The target of LowerPriority, not the limit, which is kMaxNice.
constexpr int kLowestNice = 10;
constexpr int kMinNice = -20;
constexpr int kMaxNice = 19;

} // namespace

void* XpThread::entry(void* data)
{
    StartRecord* record = static_cast<StartRecord*>(data);
    {
        // The lock is dropped before the function runs, since setNice takes it too.
        std::lock_guard<std::mutex> lock(record->thread->m_startLock);
        record->thread->m_tid = gettid();
        record->thread->m_started.notify_all();
    }
    const int32_t result = record->function(record->argument);
    delete record;
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

XpThread* XpThread::Create(XpThreadFunction function, void* argument)
{
    if (!function)
        return nullptr;
    XpThread* thread = new (std::nothrow) XpThread;
    StartRecord* record = new (std::nothrow) StartRecord{function, argument, thread};
    if (!thread || !record) {
        delete thread;
        delete record;
        return nullptr;
    }
    // On failure entry never runs, so the record is still freed here.
    if (pthread_create(&thread->m_thread, nullptr, &XpThread::entry, record) != 0) {
        delete record;
        delete thread;
        return nullptr;
    }
    // Wait until the thread has published its id, so that its priority can
    // be changed from here on. The XpThread outlives the thread until Join.
    std::unique_lock<std::mutex> lock(thread->m_startLock);
    thread->m_started.wait(lock, [thread] { return thread->m_tid != 0; });
    return thread;
}

int32_t XpThread::Join(XpThread* thread)
{
    if (!thread)
        return kXpSyncInvalid;
    // Checked first, as a thread waiting for its own end would never return.
    if (pthread_equal(pthread_self(), thread->m_thread))
        return kXpSyncJoinSelf;
    void* exitValue = nullptr;
    const int result = pthread_join(thread->m_thread, &exitValue);
    if (result != 0)
        return XpSyncStatusFromPosix(result);
    delete thread;
    // Undoes the cast in entry, so negative results survive. The same return value also carries
    // the failure statuses above.
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(exitValue));
}

int32_t XpThread::setNice(int nice, bool onlyLower)
{
    int policy = 0;
    struct sched_param param;
    const int result = pthread_getschedparam(m_thread, &policy, &param);
    if (result != 0)
        return schedStatus(result);
    pid_t tid;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        tid = m_tid;
    }
    if (onlyLower) {
        // -1 is a valid nice value, so only errno tells a failure. From 0 a target of 10 gives 10;
        // from 10 it gives 11, and 19 stays 19.
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno == 0 && current >= nice)
            nice = current < kMaxNice ? current + 1 : kMaxNice;
    }
    // The policy is kept; raising the priority (a lower nice value) may need
    // privileges the process lacks, which leaves the thread as it is.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    // Success here does not prove that the nice value changed.
    return kXpSyncOk;
}

int32_t XpThread::LowerPriority() { return setNice(kLowestNice, true); }

int32_t XpThread::SetPriority(int priority)
{
    // Priorities count up from the normal 0 as nice values count down.
    const int nice = priority >= -kMinNice ? kMinNice : priority <= -kMaxNice ? kMaxNice : -priority;
    return setNice(nice, false);
}

void XpSleep(long milliseconds)
{
    if (milliseconds <= 0)
        return;
    struct timespec delay;
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = (milliseconds % 1000) * 1000000L;
    // An interrupted nanosleep stores the time left in delay, so the loop sleeps only the rest.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void XpYield() { sched_yield(); }

int64_t XpGetTime() { return static_cast<int64_t>(time(nullptr)); }
