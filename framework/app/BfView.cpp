/*
 * Filters notifications for one user interface: what a document sent passes only if that document
 * is the one held here, everything else passes straight to the plug, and the post callback's
 * answer decides whether it is marked handled.
 */
#include "framework/app/BfView.h"

#include "framework/app/BfApplication.h"

BfView::BfView(bool registerObserver)
{
    if (registerObserver) RegisterObserver();
}

BfView::~BfView() { UnregisterObserver(); }

void BfView::RegisterObserver()
{
    // The exchange lets one of several calls through, so a repeated call adds no second observer.
    if (m_registered.exchange(true)) return;
    BfNotificationManager* manager = BfGetNotificationManager();
    for (int32_t type = 0; type < kBfNotificationTypeCount; ++type) manager->AddObserver(this, type);
}

void BfView::UnregisterObserver()
{
    if (m_registered.exchange(false) && BfIsApplicationCreated())
        BfGetNotificationManager()->RemoveObserverFromAll(this);
}

void BfView::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (notification->IsSenderDocument()) {
        // The sender is compared as the object it was posted as; documents
        // are posted as themselves.
        if (notification->GetSender().get() != GetDocumentObject().get()) return;
    }
    if (PostNotification(notification)) notification->SetHandled(true);
}

void BfView::SetDocument(const XpSharedPtr<BfDocumentObject>& document)
{
    XpSharedPtr<BfDocumentObject> previous;
    {
        std::lock_guard<std::mutex> lock(m_viewLock);
        previous = m_document;
        m_document = document;
    }
    // The old document is released here, outside the lock.
}

XpSharedPtr<BfDocumentObject> BfView::GetDocumentObject() const
{
    std::lock_guard<std::mutex> lock(m_viewLock);
    return m_document;
}

void BfView::DetachAndRelease()
{
    // Unplugging comes first because it waits for callbacks running on other threads, which must
    // be over before the view can be deleted below.
    SetCallbacks(nullptr, nullptr, nullptr);
    if (m_registered.load() && BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
