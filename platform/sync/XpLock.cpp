#include "platform/sync/XpLock.h"

#include <cerrno>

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
