/*
 * Builds the payloads and notifications of the browser and hands them to BfPostNotification. Each
 * notification gets an empty sender; the thumbnail helper leaves the synchronous and broadcast
 * flags to its caller, while the lightbox and rating helpers fix them.
 */
#include "browser/notify/BcBrowserNotifications.h"

#include "framework/app/BfApplication.h"

// The number made from the pointer may outlive the item, so GetItem goes through the weak pointer.
BcThumbnailItemNotificationObject::BcThumbnailItemNotificationObject(const XpSharedPtr<BcThumbnailItem>& item)
    : BfThumbnailNotificationObject(reinterpret_cast<uintptr_t>(item.get())), m_item(item)
{
}

XpSharedPtr<BfObject> BcMakeFolderPathPayload(const XpStringT<char>& path)
{
    auto* payload = new BfThumbnailNotificationObject(1);
    payload->SetText(path);
    return XpSharedPtr<BfObject>(payload);
}

XpSharedPtr<BfObject> BcMakeItemPayload(const XpSharedPtr<BcThumbnailItem>& item)
{
    return XpSharedPtr<BfObject>(new BcThumbnailItemNotificationObject(item));
}

void BcPostThumbnailNotification(int32_t code, bool synchronous, bool broadcast, const XpSharedPtr<BfObject>& payload)
{
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfThumbnailNotification(XpSharedPtr<BfDocumentObject>(), code, payload, synchronous, broadcast)));
}

void BcPostLightboxNotification(int32_t code)
{
    BfPostNotification(XpSharedPtr<BfNotification>(new BfLightboxNotification(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, true)));
}

void BcPostRateLabelNotification(int32_t code, int32_t value, int32_t isSet)
{
    // Filled through its own type first, because SetValues cannot be reached once the payload is
    // held as a BfObject.
    auto* payload = new BfRateLabelNotificationObject;
    payload->SetValues(value, isSet);
    BfPostNotification(XpSharedPtr<BfNotification>(new BfRateLabelNotification(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(payload), false, true)));
}
