/*
 * Posted notifications wait in one of two queues, each drained by its own thread, which copies the
 * type's observer list and calls the observers with no lock held. The registration counts, the
 * record of calls in progress and the count of running deliveries keep those raw pointers valid
 * meanwhile. Removal waits for calls on other threads to end, whereas release defers the deletion
 * until no delivery runs. The registry and registrations locks are never held together, and the
 * release lock is taken before either of them, an order that new code has to keep.
 */
#include "framework/notify/BfNotificationManager.h"

#include <algorithm>

#include "framework/notify/BfMainThread.h"

BfNotificationManager::BfNotificationManager()
{
    // A thread that cannot be made leaves its queue undelivered.
    m_async.thread = XpThread::Create(&BfNotificationManager::AsyncThreadMain, this);
    m_sync.thread = XpThread::Create(&BfNotificationManager::SyncThreadMain, this);
}

BfNotificationManager::~BfNotificationManager()
{
    // Comes first, since only after the joins can no delivery thread touch the state emptied
    // below.
    Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_registrationsLock);
        m_registrations.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_registryLock);
        m_observers.clear();
    }
    // Asynchronous notifications may still be queued here, since StopDelivery empties only the
    // synchronous queue. Swapping them into locals lets them go at the end of the destructor, with
    // no queue lock held.
    std::deque<XpSharedPtr<BfNotification>> async, sync;
    {
        std::lock_guard<std::mutex> lock(m_async.lock);
        async.swap(m_async.items);
    }
    {
        std::lock_guard<std::mutex> lock(m_sync.lock);
        sync.swap(m_sync.items);
    }
    // No delivery runs any more: the observers handed over for release are
    // ours to delete.
    std::vector<IBfNotificationObserver*> pending;
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        pending.swap(m_pendingReleases);
    }
    for (IBfNotificationObserver* observer : pending) delete observer;
}

void BfNotificationManager::AddObserver(IBfNotificationObserver* observer, int32_t type)
{
    if (!observer) return;
    {
        std::lock_guard<std::mutex> lock(m_registrationsLock);
        // Counted before it is listed: a delivery that copied the list in between would otherwise
        // have the observer refused by BeginCall and skip it.
        ++m_registrations[observer];
    }
    std::lock_guard<std::mutex> lock(m_registryLock);
    std::vector<IBfNotificationObserver*>& list = m_observers[type];
    list.insert(list.begin(), observer);
}

void BfNotificationManager::RemoveObserver(IBfNotificationObserver* observer, int32_t type)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_registrationsLock);
        const auto it = m_registrations.find(observer);
        if (it != m_registrations.end() && --it->second <= 0) m_registrations.erase(it);
        // The count spans all types, so while this stays false the observer may still be called
        // for another type. An observer that was never registered also counts as last.
        last = m_registrations.count(observer) == 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_registryLock);
        const auto it = m_observers.find(type);
        if (it != m_observers.end()) std::erase(it->second, observer);
    }
    if (last) WaitUntilNotCalled(observer);
}

void BfNotificationManager::RemoveObserverFromAll(IBfNotificationObserver* observer)
{
    Unregister(observer);
    WaitUntilNotCalled(observer);
}

void BfNotificationManager::Unregister(IBfNotificationObserver* observer)
{
    {
        std::lock_guard<std::mutex> lock(m_registrationsLock);
        m_registrations.erase(observer);
    }
    std::lock_guard<std::mutex> lock(m_registryLock);
    for (auto& [type, list] : m_observers) std::erase(list, observer);
}

bool BfNotificationManager::BeginCall(IBfNotificationObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_registrationsLock);
    // The list copied by Deliver may be stale; this look at the live registrations keeps a removed
    // observer from being called. Recording the call under the same lock lets WaitUntilNotCalled
    // see it.
    if (m_registrations.count(observer) == 0) return false;
    m_calls.push_back({observer, std::this_thread::get_id()});
    return true;
}

void BfNotificationManager::EndCall(IBfNotificationObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_registrationsLock);
    const std::thread::id self = std::this_thread::get_id();
    // Matches the thread too, since both delivery threads can be inside the same observer at once
    // and each must end its own call.
    const auto it = std::find_if(m_calls.begin(), m_calls.end(), [&](const Call& call) {
        return call.observer == observer && call.thread == self;
    });
    if (it != m_calls.end()) m_calls.erase(it);
    // Under the lock: the waiter may destroy the observer (and with a stack
    // observer, anything near it) as soon as it wakes.
    m_callEnded.NotifyAll();
}

void BfNotificationManager::WaitUntilNotCalled(IBfNotificationObserver* observer)
{
    if (!observer) return;
    const std::thread::id self = std::this_thread::get_id();
    // Calls on this very thread are the caller's own (an observer removing
    // itself from within its delivery); waiting for them would never end. A
    // delivery inside the observer may be waiting for a main-thread call, so
    // a main thread runs them meanwhile.
    std::unique_lock<std::mutex> lock(m_registrationsLock);
    m_callEnded.Wait(lock, [&] {
        return std::none_of(m_calls.begin(), m_calls.end(), [&](const Call& call) {
            return call.observer == observer && call.thread != self;
        });
    });
}

bool BfNotificationManager::IsRegistered(IBfNotificationObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_registrationsLock);
    return m_registrations.count(observer) != 0;
}

// The observer must come from new, and the caller gives it up here. Checking the count and
// unregistering under one hold of m_releaseLock leaves no gap in which a delivery could start and
// copy the pointer.
void BfNotificationManager::ReleaseObserver(IBfNotificationObserver* observer)
{
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        if (m_deliveriesRunning > 0) {
            // Not called again from now on; deleted once no delivery runs.
            Unregister(observer);
            if (observer) m_pendingReleases.push_back(observer);
            return;
        }
        // Out of every list before the lock goes: a delivery starting later
        // cannot find it.
        Unregister(observer);
    }
    delete observer;
}

void BfNotificationManager::ReleasePendingObservers()
{
    std::vector<IBfNotificationObserver*> released;
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        // With both threads delivering, the first to finish still finds a count of 1 and leaves
        // the deletion to the other.
        if (m_deliveriesRunning > 0 || m_pendingReleases.empty()) return;
        released.swap(m_pendingReleases);
        // Repeated in case the observer was added again after its release, which would leave a
        // dangling pointer in the lists.
        for (IBfNotificationObserver* observer : released) Unregister(observer);
    }
    // Deleted after the lock is dropped, so a destructor that calls back into ReleaseObserver does
    // not lock the same mutex twice.
    for (IBfNotificationObserver* observer : released) delete observer;
}

void BfNotificationManager::Post(const XpSharedPtr<BfNotification>& notification)
{
    if (!notification) return;
    Queue& queue = notification->IsSynchronous() ? m_sync : m_async;
    {
        std::lock_guard<std::mutex> lock(queue.lock);
        // Tested under the lock that StopDelivery holds to set the flag and empty the queue, so a
        // synchronous notification is either queued in time for delivery or that swap, or answered
        // below.
        if (!queue.stopped || !notification->IsSynchronous()) {
            queue.items.push_back(notification);
            queue.ready.notify_one();
            return;
        }
    }
    // Delivery has ended: nobody will answer.
    notification->ReplySafeDefault();
}

void BfNotificationManager::StopDelivery()
{
    std::deque<XpSharedPtr<BfNotification>> unanswered;
    {
        std::lock_guard<std::mutex> lock(m_async.lock);
        // Set under the lock, or a thread between testing the flag and going to sleep would miss
        // the wake-up.
        m_async.stopped = true;
        m_async.ready.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_sync.lock);
        m_sync.stopped = true;
        unanswered.swap(m_sync.items);
        m_sync.ready.notify_all();
    }
    for (const XpSharedPtr<BfNotification>& notification : unanswered)
        notification->ReplySafeDefault();
}

void BfNotificationManager::Shutdown()
{
    StopDelivery();
    XpThread* sync = nullptr;
    XpThread* async = nullptr;
    {
        // Taking the pointer out under the lock lets one caller join; a later call, such as the
        // destructor's after an explicit Shutdown, finds null and skips it.
        std::lock_guard<std::mutex> lock(m_sync.lock);
        sync = m_sync.thread;
        m_sync.thread = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_async.lock);
        async = m_async.thread;
        m_async.thread = nullptr;
    }
    if (sync) XpThread::Join(sync);
    if (async) XpThread::Join(async);
}

int32_t BfNotificationManager::AsyncThreadMain(void* self)
{
    auto* manager = static_cast<BfNotificationManager*>(self);
    manager->DeliveryLoop(manager->m_async, true);
    return 0;
}

int32_t BfNotificationManager::SyncThreadMain(void* self)
{
    auto* manager = static_cast<BfNotificationManager*>(self);
    manager->DeliveryLoop(manager->m_sync, false);
    return 0;
}

void BfNotificationManager::DeliveryLoop(Queue& queue, bool releaseAtEnd)
{
    for (;;) {
        XpSharedPtr<BfNotification> notification;
        {
            std::unique_lock<std::mutex> lock(queue.lock);
            queue.ready.wait(lock, [&] { return queue.stopped || !queue.items.empty(); });
            if (queue.stopped) break;
            notification = queue.items.front();
            queue.items.pop_front();
        }
        Deliver(notification);
        ReleasePendingObservers();
        notification.reset();
        // A burst of progress notifications must not starve other threads.
        XpYield();
    }
    if (releaseAtEnd) ReleasePendingObservers();
}

void BfNotificationManager::Deliver(const XpSharedPtr<BfNotification>& notification)
{
    // The delivery counts as running before the list is copied, so an
    // observer in the copy cannot have been deleted by ReleaseObserver.
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        ++m_deliveriesRunning;
    }
    std::vector<IBfNotificationObserver*> observers;
    {
        std::lock_guard<std::mutex> lock(m_registryLock);
        const auto it = m_observers.find(notification->GetType());
        // A copy, so observers can register or remove others from within OnNotification without
        // invalidating the loop below.
        if (it != m_observers.end()) observers = it->second;
    }
    const TerminatingQuery terminating = m_terminating.load();
    const bool skip = terminating && terminating();
    if (!skip) {
        for (IBfNotificationObserver* observer : observers) {
            if (terminating && terminating()) break;
            if (!BeginCall(observer)) continue;
            observer->OnNotification(notification);
            EndCall(observer);
            if (notification->IsHandled() && !notification->IsBroadcast()) break;
        }
    }
    if (skip || (terminating && terminating())) {
        // Nobody will show it any more.
        if (notification->IsSynchronous()) notification->ReplySafeDefault();
    }
    {
        // Only after the last use of the copied pointers, as reaching 0 permits their deletion.
        std::lock_guard<std::mutex> lock(m_releaseLock);
        --m_deliveriesRunning;
    }
}
