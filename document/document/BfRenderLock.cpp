/*
 * Grants the display either to one thread exclusively or to several tile copies at once. One mutex
 * guards the owner and the counts and is held just while these are checked or changed, not while
 * pixels are touched. Exclusive waiters count themselves in m_waiting, which holds new copies
 * back.
 */
#include "document/document/BfRenderLock.h"

#include "platform/sync/XpSyncStatus.h"

int32_t BfRenderLock::Lock() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ownedHere()) {
        ++m_depth;
        return kXpSyncOk;
    }
    ++m_waiting;
    m_changed.wait(lock, [&] { return m_depth == 0 && m_copies == 0; });
    --m_waiting;
    m_owner = std::this_thread::get_id();
    m_depth = 1;
    return kXpSyncOk;
}

int32_t BfRenderLock::TryLock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ownedHere()) {
        ++m_depth;
        return kXpSyncOk;
    }
    if (m_depth != 0 || m_copies != 0) return kXpSyncBusy;
    m_owner = std::this_thread::get_id();
    m_depth = 1;
    return kXpSyncOk;
}

int32_t BfRenderLock::Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ownedHere()) return kXpSyncNotPermitted;
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        // Both kinds of waiter share m_changed, so waking just one could pick a copy that must
        // sleep on while m_waiting is above zero.
        m_changed.notify_all();
    }
    return kXpSyncOk;
}

BfRenderLock::Copy::Copy(BfRenderLock* lock) : m_lock(lock) {
    std::unique_lock<std::mutex> guard(m_lock->m_mutex);
    // The holder of the exclusive lock may copy too; everyone else waits
    // for it and for those waiting to take it.
    m_lock->m_changed.wait(guard, [&] {
        return m_lock->ownedHere() || (m_lock->m_depth == 0 && m_lock->m_waiting == 0);
    });
    ++m_lock->m_copies;
}

BfRenderLock::Copy::~Copy() {
    std::lock_guard<std::mutex> guard(m_lock->m_mutex);
    if (--m_lock->m_copies == 0) m_lock->m_changed.notify_all();
}
