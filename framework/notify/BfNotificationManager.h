#pragma once
// The hub through which notifications travel from their posters to their
// observers. Posting only queues; two delivery threads (one for synchronous
// notifications, whose posters wait for a reply, one for the others) call the
// observers of the notification's type, the most recently registered first,
// until one marks it handled (unless it is a broadcast). Observers that may
// be deleted while a delivery runs are released through ReleaseObserver,
// which defers the deletion until no delivery runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotification.h"
#include "platform/sync/XpSharedPtr.h"
#include "platform/sync/XpThread.h"

class IBfNotificationObserver {
public:
    virtual ~IBfNotificationObserver() = default;
    // Runs on a delivery thread; no framework lock is held meanwhile.
    virtual void OnNotification(XpSharedPtr<BfNotification> notification) = 0;
};

class BfNotificationManager {
public:
    // Starts the asynchronous, then the synchronous delivery thread.
    BfNotificationManager();
    // Stops and joins both threads, then releases what is still queued and
    // deletes the observers still waiting for their release.
    virtual ~BfNotificationManager();
    BfNotificationManager(const BfNotificationManager&) = delete;
    BfNotificationManager& operator=(const BfNotificationManager&) = delete;

    // Each call counts one registration and puts the observer at the front of
    // the type's list (an observer registered twice is called twice).
    void AddObserver(IBfNotificationObserver* observer, int32_t type);
    // One registration less; every occurrence leaves the type's list. When
    // that was the observer's last registration, the call waits until no
    // delivery on another thread is inside the observer any more, so the
    // caller may destroy it as soon as this returns (a main thread keeps its
    // queued calls running meanwhile). An observer may remove itself from
    // within its own OnNotification.
    void RemoveObserver(IBfNotificationObserver* observer, int32_t type);
    void RemoveObserverFromAll(IBfNotificationObserver* observer);
    // Removes the observer from all types at once, so no delivery calls it
    // again, and deletes it: now when no delivery runs, else after the last
    // running one ends.
    void ReleaseObserver(IBfNotificationObserver* observer);

    // Queues a notification (never an empty pointer). After StopDelivery an
    // asynchronous one stays queued undelivered and a synchronous one gets
    // its safe reply at once, so nobody waits for it.
    void Post(const XpSharedPtr<BfNotification>& notification);

    // Ends both delivery threads after the notification each is delivering,
    // without waiting for them. The synchronous notifications still queued
    // get their safe replies.
    void StopDelivery();
    // StopDelivery, then waits for both threads to end. Safe to call twice.
    void Shutdown();

    void ReleasePendingObservers();

    // Whether the observer has a live registration (for tests and checks).
    bool IsRegistered(IBfNotificationObserver* observer);

    // Asked once per delivery: when it answers true no observer is called
    // and a synchronous notification gets its safe reply. The application
    // installs its terminating flag here.
    using TerminatingQuery = bool (*)();
    void SetTerminatingQuery(TerminatingQuery query) { m_terminating.store(query); }

private:
    struct Queue {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<XpSharedPtr<BfNotification>> items;
        bool stopped = false;
        XpThread* thread = nullptr;
    };

    static int32_t AsyncThreadMain(void* self);
    static int32_t SyncThreadMain(void* self);
    void DeliveryLoop(Queue& queue, bool releaseAtEnd);
    void Deliver(const XpSharedPtr<BfNotification>& notification);
    // Takes the observer out of every list without waiting (the release
    // lock may be held; ReleaseObserver defers the deletion instead).
    void Unregister(IBfNotificationObserver* observer);
    // A delivery's call of one observer: begins only while the observer is
    // registered, in one move with that check, so a removal either comes
    // first or waits for the call to end.
    bool BeginCall(IBfNotificationObserver* observer);
    void EndCall(IBfNotificationObserver* observer);
    void WaitUntilNotCalled(IBfNotificationObserver* observer);

    struct Call {
        IBfNotificationObserver* observer;
        std::thread::id thread;
    };

    std::mutex m_registryLock;
    std::map<int32_t, std::vector<IBfNotificationObserver*>> m_observers;
    std::mutex m_registrationsLock;
    std::map<IBfNotificationObserver*, int32_t> m_registrations;
    std::vector<Call> m_calls;             // under m_registrationsLock
    BfMainThreadAwareCondition m_callEnded;  // with m_registrationsLock
    std::mutex m_releaseLock;
    std::vector<IBfNotificationObserver*> m_pendingReleases;
    int32_t m_deliveriesRunning = 0;
    Queue m_async;
    Queue m_sync;
    std::atomic<TerminatingQuery> m_terminating{nullptr};
};
