/*
 * Builds waitable objects on pthread mutexes and conditions. The event, the semaphore and the
 * reader/writer lock keep their state under the recursive lock of their base, test it in a loop
 * around WaitSignal, and call Signal after a change that may let a waiter go on. Signal wakes the
 * threads blocked on the object and also releases the wake object of each registered
 * XpMultiLockOne, which then tries its two objects again. Locks nest from the object to the wake
 * object, so the reverse order could deadlock.
 */
#include "platform/sync/XpLock.h"

#include <cerrno>
#include <ctime>

// A failed trylock (EBUSY) and an expired wait (ETIMEDOUT) give the same status, so callers cannot
// tell them apart. A code without a case, such as EAGAIN for too many recursive locks, becomes
// kXpSyncFailed.
int32_t XpSyncStatusFromPosix(int result)
{
    switch (result) {
    case 0: return kXpSyncOk;
    case EPERM: return kXpSyncNotPermitted;
    case EBUSY:
    case ETIMEDOUT: return kXpSyncBusy;
    case EINVAL: return kXpSyncInvalid;
    default: return kXpSyncFailed;
    }
}

XpCriticalSection::XpCriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owner may lock again and must unlock as often. Only the init call reads the attribute,
    // so it can go right after.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_pthreadMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

XpCriticalSection::~XpCriticalSection() { pthread_mutex_destroy(&m_pthreadMutex); }

int32_t XpCriticalSection::Lock() { return XpSyncStatusFromPosix(pthread_mutex_lock(&m_pthreadMutex)); }

int32_t XpCriticalSection::Unlock() { return XpSyncStatusFromPosix(pthread_mutex_unlock(&m_pthreadMutex)); }

int32_t XpCriticalSection::TryLock() { return XpSyncStatusFromPosix(pthread_mutex_trylock(&m_pthreadMutex)); }

XpSingleLock::XpSingleLock(XpSyncObject* object) : m_pObject(object), m_status(kXpSyncOk)
{
    if (m_pObject)
        m_status = m_pObject->Lock();
}

XpSingleLock::~XpSingleLock()
{
    if (m_pObject && m_status == kXpSyncOk)
        m_pObject->Unlock();
}

// ---------------------------------------------------------------------------
// XpComboSyncObject

XpComboSyncObject::XpComboSyncObject() { pthread_cond_init(&m_cond, nullptr); }

XpComboSyncObject::~XpComboSyncObject()
{
    pthread_cond_broadcast(&m_cond);
    pthread_cond_destroy(&m_cond);
}

// The caller must hold m_lock exactly once: the condition wait gives up one level of the recursive
// mutex and takes it back before returning, also after a timeout. kXpSyncOk means only that the
// thread woke, perhaps spuriously, so callers test their state again.
int32_t XpComboSyncObject::WaitSignal(int timeout)
{
    if (timeout == -1)
        return XpSyncStatusFromPosix(pthread_cond_wait(&m_cond, m_lock.NativeHandle()));
    // Whole seconds from now: a wait of n seconds ends between n - 1 and n
    // seconds later, and 0 times out at once.
    struct timespec deadline;
    // time() fits the condition's default clock, the wall clock. At 100.7 s a timeout of 2 gives
    // the deadline 102.0, 1.3 s away.
    deadline.tv_sec = time(nullptr) + timeout;
    deadline.tv_nsec = 0;
    return XpSyncStatusFromPosix(pthread_cond_timedwait(&m_cond, m_lock.NativeHandle(), &deadline));
}

int32_t XpComboSyncObject::Signal()
{
    const int32_t status = XpSyncStatusFromPosix(pthread_cond_broadcast(&m_cond));
    for (XpMultiWaiterBase* waiter : m_waiters)
        waiter->Wake();
    return status;
}

void XpComboSyncObject::AddWaiter(XpMultiWaiterBase* waiter)
{
    XpSingleLock lock(&m_lock);
    if (lock.GetStatus() != kXpSyncOk)
        return;
    // A waiter is listed once even when both objects of an XpMultiLockOne are the same, so a
    // single removal clears it.
    for (XpMultiWaiterBase* w : m_waiters)
        if (w == waiter)
            return;
    // The list does not own its waiters; each must be removed before it is destroyed.
    m_waiters.push_back(waiter);
}

// Taking m_lock waits out a Signal running in another thread, so the waiter is not called after
// its removal.
void XpComboSyncObject::RemoveWaiter(XpMultiWaiterBase* waiter)
{
    XpSingleLock lock(&m_lock);
    if (lock.GetStatus() != kXpSyncOk)
        return;
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (*it == waiter) {
            m_waiters.erase(it);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// XpManualEvent

XpManualEvent::XpManualEvent(bool signalled) : m_signalled(signalled) {}

int32_t XpManualEvent::Wait(int timeout)
{
    XpSingleLock lock(&m_lock);
    int32_t status = lock.GetStatus();
    // Success leaves the event signalled, so one SetState(true) lets all waiters through. The loop
    // also covers a reset that comes between the wake and the retaking of the lock.
    while (status == kXpSyncOk && !m_signalled)
        status = WaitSignal(timeout);
    return status;
}

void XpManualEvent::SetState(bool signalled)
{
    XpSingleLock lock(&m_lock);
    m_signalled = signalled;
    if (signalled)
        Signal();
}

// ---------------------------------------------------------------------------
// XpSemaphore

XpSemaphore::XpSemaphore(uint64_t initial, int32_t maximum) : m_count(initial), m_maximum(maximum) {}

int32_t XpSemaphore::Wait(int timeout)
{
    XpSingleLock lock(&m_lock);
    int32_t status = lock.GetStatus();
    // Signal wakes all waiters, but each success takes one count; with a count of 1 and three
    // waiters, two find 0 and wait again.
    while (status == kXpSyncOk && m_count == 0)
        status = WaitSignal(timeout);
    if (status == kXpSyncOk)
        --m_count;
    return status;
}

int32_t XpSemaphore::Release()
{
    XpSingleLock lock(&m_lock);
    // At the maximum the count stays as it is and the call still succeeds: with a maximum of 3, a
    // release at 3 leaves 3.
    if (m_maximum == -1 || m_count < static_cast<uint64_t>(static_cast<int64_t>(m_maximum)))
        ++m_count;
    if (m_count != 0)
        Signal();
    return kXpSyncOk;
}

// ---------------------------------------------------------------------------
// XpRwLock

int32_t XpRwLock::take(bool writer, int timeout)
{
    XpSingleLock lock(&m_lock);
    int32_t status = lock.GetStatus();
    if (status != kXpSyncOk)
        return status;
    const pthread_t self = pthread_self();
    // Counted before the first test, so new readers are held back while this writer waits for the
    // active ones to leave.
    if (writer)
        ++m_waitingWriters;
    for (;;) {
        bool wait;
        // A writer waits for readers and for another thread's write hold, but passes its own. The
        // reader test makes no such exception, so a write owner asking for a read waits too.
        if (writer)
            wait = m_activeReaders > 0 || (m_writeCount > 0 && !(m_hasOwner && pthread_equal(m_owner, self)));
        else
            wait = m_writeCount > 0 || m_waitingWriters > 0;
        if (!wait)
            break;
        status = WaitSignal(timeout);
        if (status != kXpSyncOk)
            break;
    }
    if (writer)
        --m_waitingWriters;
    if (status == kXpSyncOk) {
        if (writer) {
            ++m_writeCount;
            m_owner = self;
            m_hasOwner = true;
        } else {
            ++m_activeReaders;
        }
    } else if (writer && m_waitingWriters == 0) {
        // Readers held back by this writer may go on.
        Signal();
    }
    return status;
}

int32_t XpRwLock::Unlock()
{
    XpSingleLock lock(&m_lock);
    // The caller's write hold is released first; a thread that is not the write owner gives back a
    // read, and readers are counted, not identified.
    if (m_hasOwner && pthread_equal(m_owner, pthread_self())) {
        if (m_writeCount > 0)
            --m_writeCount;
        if (m_writeCount == 0)
            m_hasOwner = false;
    } else if (m_activeReaders > 0) {
        --m_activeReaders;
    }
    if (m_activeReaders == 0 || m_writeCount == 0)
        Signal();
    return kXpSyncOk;
}

// ---------------------------------------------------------------------------
// XpMultiLockOne

XpMultiLockOne::XpMultiLockOne(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second,
                               XpComboSyncObject* wake, int timeout)
    : XpMultiWaiterBase(wake), m_autoUnlock(autoUnlock)
{
    XpComboSyncObject* objects[2] = {first, second};
    for (XpComboSyncObject* object : objects)
        if (object)
            object->AddWaiter(this);
    // Registered first, so a change between the try pass and the wait
    // releases the wake object and is not lost.
    for (;;) {
        bool taken = false;
        // The first object wins when both can be taken.
        for (int32_t i = 0; i < 2 && !taken; ++i) {
            if (objects[i] && objects[i]->TryLock() == kXpSyncOk) {
                m_pSignalled = objects[i];
                m_index = i;
                m_status = kXpSyncOk;
                taken = true;
            }
        }
        if (taken)
            break;
        // A count left from an earlier change just causes another try pass. The timeout applies to
        // each wait, not to the whole loop.
        m_status = m_pWake ? m_pWake->Lock(timeout) : kXpSyncInvalid;
        if (m_status != kXpSyncOk) {
            m_index = -1;
            break;
        }
    }
    for (XpComboSyncObject* object : objects)
        if (object)
            object->RemoveWaiter(this);
}

XpMultiLockOne::~XpMultiLockOne()
{
    // For an XpManualEvent, Unlock sets the event. Without autoUnlock the caller has to release
    // the object taken.
    if (m_autoUnlock && m_pSignalled)
        m_pSignalled->Unlock();
}
