#pragma once
// Locks and synchronisation objects. Nothing here throws: every operation
// returns a status (XpSyncStatus.h). Timeouts are whole seconds, -1 waiting
// for ever and 0 only trying.

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "platform/sync/XpSyncStatus.h"

#include "platform/strings/XpString.h"

class XpMultiWaiterBase;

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

// A waitable object: a mutex (its own recursive lock) and a condition, plus
// the list of XpMultiLockOne waiters to wake when its state changes.
class XpComboSyncObject : public XpSyncObject {
public:
    XpComboSyncObject();
    ~XpComboSyncObject() override;
    XpComboSyncObject(const XpComboSyncObject&) = delete;
    XpComboSyncObject& operator=(const XpComboSyncObject&) = delete;

    int32_t Lock() override { return Lock(-1); }
    int32_t TryLock() override { return Lock(0); }
    virtual int32_t Lock(int timeout) = 0;

    void AddWaiter(XpMultiWaiterBase* waiter);
    void RemoveWaiter(XpMultiWaiterBase* waiter);

protected:
    // Both are called with the object's lock held.
    int32_t WaitSignal(int timeout);
    int32_t Signal();

    XpCriticalSection m_lock;

private:
    std::vector<XpMultiWaiterBase*> m_waiters;
    pthread_cond_t m_cond;
};

// Manual-reset event: stays signalled until SetState(false).
class XpManualEvent : public XpComboSyncObject {
public:
    explicit XpManualEvent(bool signalled = false);

    using XpComboSyncObject::Lock;
    int32_t Lock(int timeout) override { return Wait(timeout); }
    int32_t Unlock() override { return Set(); }

    int32_t Wait(int timeout);
    int32_t Set() { SetState(true); return kXpSyncOk; }
    void SetState(bool signalled);

private:
    bool m_signalled;
};

// Counting semaphore; a maximum of -1 means no limit.
class XpSemaphore : public XpComboSyncObject {
public:
    XpSemaphore(uint64_t initial, int32_t maximum);

    using XpComboSyncObject::Lock;
    int32_t Lock(int timeout) override { return Wait(timeout); }
    int32_t Unlock() override { return Release(); }

    int32_t Wait(int timeout);
    int32_t Release();

private:
    uint64_t m_count;
    int32_t m_maximum;
};

// Reader/writer lock. Lock and TryLock take the write side, which its owner
// may take again; waiting writers keep new readers out.
class XpRwLock : public XpComboSyncObject {
public:
    XpRwLock() = default;

    using XpComboSyncObject::Lock;
    int32_t Lock(int timeout) override { return LockWrite(timeout); }
    int32_t Unlock() override;
    int32_t LockWrite(int timeout) { return take(true, timeout); }
    virtual int32_t LockRead(int timeout) { return take(false, timeout); }
    virtual int32_t TryLockRead() { return LockRead(0); }

private:
    int32_t take(bool writer, int timeout);

    int32_t m_activeReaders = 0;
    int32_t m_writeCount = 0;
    int32_t m_waitingWriters = 0;
    pthread_t m_owner{};
    bool m_hasOwner = false;
};

// Named mutex shared between processes through a System V semaphore, keyed
// from a per-user file in the private temporary folder. Recursive within the
// process; the timeout may only be -1 or 0.
class XpMutex : public XpComboSyncObject {
public:
    explicit XpMutex(const XpStringT<char>& name);

    using XpComboSyncObject::Lock;
    int32_t Lock(int timeout) override;
    int32_t Unlock() override;

    int SemaphoreId() const { return m_semId; }

private:
    pthread_t m_owner{};
    bool m_hasOwner = false;
    int32_t m_count = 0;
    int m_semId = -1;
};

class XpMultiWaiterBase {
public:
    explicit XpMultiWaiterBase(XpComboSyncObject* wake) : m_pWake(wake) {}
    virtual ~XpMultiWaiterBase() {}
    XpMultiWaiterBase(const XpMultiWaiterBase&) = delete;
    XpMultiWaiterBase& operator=(const XpMultiWaiterBase&) = delete;

    void Wake() { m_pWake->Unlock(); }

protected:
    XpComboSyncObject* m_pWake;
};

// Waits until one of two waitable objects can be taken and takes it. The
// wake object must be an XpSemaphore made with count 0 and no maximum.
class XpMultiLockOne : public XpMultiWaiterBase {
public:
    XpMultiLockOne(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second,
                   XpComboSyncObject* wake, int timeout);
    ~XpMultiLockOne() override;

    // 0 or 1 for the object taken, -1 when none was.
    int32_t GetSignaledIndex() const { return m_index; }
    int32_t GetStatus() const { return m_status; }

private:
    int32_t m_status = kXpSyncOk;
    bool m_autoUnlock;
    int32_t m_index = -1;
    XpComboSyncObject* m_pSignalled = nullptr;
};
