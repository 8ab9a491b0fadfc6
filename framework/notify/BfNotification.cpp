#include "framework/notify/BfNotification.h"

#include <new>

#include "framework/notify/BfMainThread.h"

BfNotification::BfNotification(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                               const XpSharedPtr<BfObject>& data, bool synchronous, bool broadcast)
    : m_sender(sender), m_code(code), m_data(data), m_synchronous(synchronous), m_broadcast(broadcast)
{
    if (synchronous) m_replySemaphore = new XpSemaphore(0, -1);
}

BfNotification::~BfNotification() { delete m_replySemaphore; }

bool BfNotification::IsSenderDocument() const
{
    return !m_notFromDocument && m_sender && m_sender->IsDocument();
}

int32_t BfNotification::SetHandled(bool handled)
{
    m_handled.store(handled, std::memory_order_release);
    return 0;
}

int32_t BfNotification::Cancel()
{
    m_cancelled.store(true, std::memory_order_release);
    return 0;
}

int32_t BfNotification::SetReply(int32_t reply)
{
    // The value is stored before the release; the waiter reads it only after
    // its wait succeeded.
    m_reply.store(reply, std::memory_order_release);
    m_replied.store(true, std::memory_order_release);
    if (m_replySemaphore) {
        m_replySemaphore->Release();
        // A main thread waiting for this reply sleeps on the main-thread queue.
        BfWakeMainThread();
    }
    return 0;
}

void BfNotification::ReplySafeDefault()
{
    // A reply racing with this one is as good an answer; the waiter takes
    // whichever was stored last before it woke.
    if (!IsReplied()) SetReply(GetSafeReply());
}

int32_t BfNotification::WaitForReply(int timeout)
{
    if (!m_replySemaphore) return kBfNotificationNotSynchronous;
    if (timeout != -1) return m_replySemaphore->Wait(timeout);
    if (!BfIsMainThread()) return m_replySemaphore->Wait(-1);
    // The main thread keeps running the queued main-thread calls (the prompt
    // it waits for is shown by one of them) and sleeps while there is none.
    for (;;) {
        const unsigned long seen = BfMainThreadWakeCount();
        const int32_t status = m_replySemaphore->Wait(0);
        if (status != kXpSyncBusy) return status;
        if (BfProcessMainThreadCall()) continue;
        BfWaitForMainThreadWork(seen);
    }
}

int32_t BfNotificationWithPrompt::SafeReplyFor(int32_t promptType)
{
    if (promptType & bfPromptCancel) return bfPromptCancel;
    if (promptType & bfPromptNo) return bfPromptNo;
    if ((promptType & ~bfPromptKindMask) == bfPromptOk) return bfPromptOk;
    return bfPromptCancel;
}
