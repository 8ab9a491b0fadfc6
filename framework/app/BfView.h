#pragma once
// The base of every framework view: a UI plug that observes notifications of
// every type, holds the document it shows and hands its user interface what
// concerns that document (and everything that concerns no document).

#include <mutex>

#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"

class BfView : public IBfNotificationObserver, public BfUIPlug {
public:
    // With `registerObserver` the view observes types 0 to 7 from now on.
    explicit BfView(bool registerObserver);
    ~BfView() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Replaces the document (empty for none); callers pass the document's own
    // shared pointer.
    virtual void SetDocument(const XpSharedPtr<BfDocumentObject>& document);
    // A shared copy of the document as D (the document class, known to the caller).
    template <typename D = BfDocument> XpSharedPtr<D> GetDocument() const
    {
        return XpSharedPtr<D>(GetDocumentObject(), XpSharedPtrDetail::tagDynamicCast());
    }
    XpSharedPtr<BfDocumentObject> GetDocumentObject() const;

    bool IsRegistered() const { return m_registered; }

    // Unplugs, then hands the view to the notification manager, which deletes
    // it now or after the running deliveries. The view must have been made
    // with new; nothing may use it afterwards.
    void DetachAndRelease();

private:
    mutable std::mutex m_viewLock;
    XpSharedPtr<BfDocumentObject> m_document;
    const bool m_registered;
};
