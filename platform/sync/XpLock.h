#pragma once
// Locks and synchronisation objects. Nothing here throws: every operation
// returns a status (XpSyncStatus.h). Timeouts are whole seconds, -1 waiting
// for ever and 0 only trying.

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "platform/sync/XpSyncStatus.h"

template <typename T> class XpStringT;

class XpSyncObject {
public:
    virtual int32_t Lock() = 0;
    virtual int32_t Unlock() = 0;
    virtual int32_t TryLock() = 0;
    virtual ~XpSyncObject() {}
};

// Recursive mutex.
class XpCriticalSection : public XpSyncObject {
public:
    XpCriticalSection();
    ~XpCriticalSection() override;
    XpCriticalSection(const XpCriticalSection&) = delete;
    XpCriticalSection& operator=(const XpCriticalSection&) = delete;

    int32_t Lock() override;
    int32_t Unlock() override;
    int32_t TryLock() override;

    pthread_mutex_t* NativeHandle() { return &m_pthreadMutex; }

private:
    pthread_mutex_t m_pthreadMutex;
};

// Scope guard: locks the object (when there is one) and unlocks it at the end
// of the scope only when the lock was taken.
class XpSingleLock {
public:
    explicit XpSingleLock(XpSyncObject* object);
    virtual ~XpSingleLock();
    XpSingleLock(const XpSingleLock&) = delete;
    XpSingleLock& operator=(const XpSingleLock&) = delete;

    int32_t GetStatus() const { return m_status; }

private:
    XpSyncObject* m_pObject;
    int32_t m_status;
};
