/*
 * Sorts incoming notifications into those the window behind this view should get and those it
 * should not. An event of the view's own valid document is passed on with PostNotification and
 * marked handled; a lightbox event is passed on whoever sent it and stays unhandled. The two
 * helper functions hold the lists of accepted codes.
 */
#include "document/view/BfViewFrame.h"

#include "document/document/BfViewDocument.h"
#include "framework/app/BfApplication.h"

namespace {

bool IsForwardedDocumentEvent(int32_t code) {
    switch (code) {
        case bfNotificationOperationStarts:
        case bfNotificationDocumentChanged:
        case bfNotificationParametersApplied:
        case bfNotificationZoomChanged:
        case bfNotificationTwoPaneSwitched:
        case bfNotificationTwoPaneLayout:
        case bfNotificationPixelInformation:
            return true;
        default:
            return false;
    }
}

bool IsForwardedLightboxEvent(int32_t code) {
    return code == bfNotificationLightboxDocumentChanged ||
           code == bfNotificationLightboxSettingsChanged ||
           code == bfNotificationLightboxZoomChanged ||
           code == bfNotificationItemsRotated;  // the rotate commands are free again
}

}  // namespace

// Unlike the histogram and image views, the constructor adds no observer, so nothing arrives until
// the owner registers the view.
BfViewFrame::BfViewFrame() : BfView(false) {}

BfViewFrame::~BfViewFrame() {
    // Registered by its owner, not by the base: leave every list it may be in.
    if (BfIsApplicationCreated()) BfGetNotificationManager()->RemoveObserverFromAll(this);
}

void BfViewFrame::OnNotification(XpSharedPtr<BfNotification> notification) {
    const int32_t type = notification->GetType();
    if (notification->IsSenderDocument()) {
        const XpSharedPtr<BfDocumentObject> document = GetDocumentObject();
        // Documents are compared by object identity, so an equal but separate document object does
        // not count as the window's own.
        if (document && notification->GetSender().get() == document.get()) {
            const XpSharedPtr<IBfViewDocument> viewDocument = BfGetViewDocument(document);
            // Internal events must be on the list; progress passes whatever its code.
            const bool forwarded = (type == bfNotificationTypeInternal &&
                                    IsForwardedDocumentEvent(notification->GetCode())) ||
                                   type == bfNotificationTypeProgress;
            if (viewDocument && viewDocument->IsValid() && forwarded) {
                PostNotification(notification);
                notification->SetHandled(true);
                return;
            }
        }
    }
    // Every window follows these, whoever sent them; other windows see them too.
    if (type == bfNotificationTypeLightbox && IsForwardedLightboxEvent(notification->GetCode()))
        PostNotification(notification);
}

void BfViewFrame::DetachAndRelease() {
    // The callbacks go first because the release may be deferred while deliveries run, and the
    // owner may be gone by then.
    SetCallbacks(nullptr, nullptr, nullptr);
    if (BfIsApplicationCreated())
        BfGetNotificationManager()->ReleaseObserver(this);
    else
        delete this;
}
