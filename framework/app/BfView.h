#pragma once
// The base of every framework view: a UI plug that observes notifications of
// every type, holds the document it shows and hands its user interface what
// concerns that document (and everything that concerns no document).

#include <atomic>
#include <mutex>

#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"

class BfView : public IBfNotificationObserver, public BfUIPlug {
public:
    // With `registerObserver` the view observes types 0 to 7 from now on.
    // Only for a view built as a BfView itself: a delivery may call
    // OnNotification as soon as the view is registered, so a subclass passes
    // false and calls RegisterObserver once it is fully built.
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

    bool IsRegistered() const { return m_registered.load(); }

    // Unplugs, then hands the view to the notification manager, which deletes
    // it now or after the running deliveries. The view must have been made
    // with new; nothing may use it afterwards.
    void DetachAndRelease();

protected:
    // A subclass that observes calls RegisterObserver once it is fully built
    // (at the end of its constructor, or later), and UnregisterObserver before
    // its members go (after whatever still needs deliveries to it); the latter
    // returns once no delivery is inside the view. Both may be called twice.
    void RegisterObserver();
    void UnregisterObserver();

private:
    mutable std::mutex m_viewLock;
    XpSharedPtr<BfDocumentObject> m_document;
    std::atomic<bool> m_registered{false};
};
