#pragma once
// What the browser core posts and receives besides the framework's own
// notification classes: the payloads that carry an item, a folder path or a
// rating/label change, helpers that build and post the browser's
// notifications, and the browser's work command.
//
// Payloads never carry a bare address that a receiver has to trust: an item
// travels as a weak pointer (its address is kept beside it only as the
// value older receivers compare against), a path as owned text.

#include <cstdint>
#include <vector>

#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BcThumbnailItem;
class CBcThumbnailBrowser;

// The payload of 23001: the item whose facts were delivered (value 0 and no
// item at the start of a loading pass).
class BcThumbnailItemNotificationObject : public BfThumbnailNotificationObject {
public:
    BcThumbnailItemNotificationObject() = default;
    explicit BcThumbnailItemNotificationObject(const XpSharedPtr<BcThumbnailItem>& item);

    // The item, or an empty pointer when it is gone or none was given.
    XpSharedPtr<BcThumbnailItem> GetItem() const { return m_item.lock(); }

private:
    XpWeakPtr<BcThumbnailItem> m_item;
};

// The payload of 24005 and 24006 from a key: the rating (or label) it gave
// and the pictures selected when it was pressed. The browser rates those, so
// that a click or a change of the folder between the key and the delivery
// does not send the rating elsewhere.
class BcTypedChangeObject : public BfThumbnailNotificationObject {
public:
    BcTypedChangeObject(int32_t change, const std::vector<XpWeakPtr<BcThumbnailItem>>& items) : m_change(change)
    {
        for (const XpWeakPtr<BcThumbnailItem>& weak : items)
            if (XpSharedPtr<BcThumbnailItem> item = weak.lock()) m_items.push_back(std::move(item));
    }
    int32_t GetChange() const { return m_change; }
    std::vector<XpWeakPtr<BcThumbnailItem>> GetItems() const { return {m_items.begin(), m_items.end()}; }

private:
    int32_t m_change;
    // Held until delivered: an item that leaves for its picture meanwhile
    // (renamed, read again) still tells which item took its place.
    std::vector<XpSharedPtr<BcThumbnailItem>> m_items;
};

// The payload of the rating and label notifications 20093 and 20094. For
// 20093 the value is the new rating and isSet 0; for 20094 the value is the
// label index (0 red, 1 yellow, 2 green, 3 blue) and isSet 1 when that label
// was switched on, 0 when off; value -1 with isSet 0 means every label was
// removed.
class BfRateLabelNotificationObject : public BfObject {
public:
    BfRateLabelNotificationObject() = default;
    void SetValues(int32_t value, int32_t isSet)
    {
        m_value = value;
        m_isSet = isSet;
    }
    int32_t GetValue() const { return m_value; }
    int32_t GetIsSet() const { return m_isSet; }

private:
    int32_t m_value = 0;
    int32_t m_isSet = 0;
};

// A 23003 payload asking for a folder: the path as owned text and a value of
// 1, which tells it from a payload without a path (value 0, nothing to do).
XpSharedPtr<BfObject> BcMakeFolderPathPayload(const XpStringT<char>& path);
// A 23001 payload for the item (value 0 and no item for a null pointer).
XpSharedPtr<BfObject> BcMakeItemPayload(const XpSharedPtr<BcThumbnailItem>& item);

// BfThumbnailNotification with an empty sender, through the notification manager.
void BcPostThumbnailNotification(int32_t code, bool synchronous, bool broadcast,
                                 const XpSharedPtr<BfObject>& payload = XpSharedPtr<BfObject>());
// BfLightboxNotification with an empty sender and no payload, not synchronous,
// broadcast, through the notification manager (the form every lightbox code
// the browser posts takes).
void BcPostLightboxNotification(int32_t code);
// BfRateLabelNotification 20093 or 20094 with its payload: no sender, not
// synchronous, broadcast, through the notification manager.
void BcPostRateLabelNotification(int32_t code, int32_t value, int32_t isSet);

// The browser's background work. Execute runs the browser's body of the
// command's name ("RunUpdateUIThread" or "RunSortingThread"); any other name
// runs nothing. It always answers 0.
class BcThumbnailBrowserExecutor : public BfWorkCommand {
public:
    BcThumbnailBrowserExecutor(int32_t priority, CBcThumbnailBrowser* browser, const XpStringT<char>& name)
        : BfWorkCommand(priority, browser, name), m_browser(browser)
    {
    }
    int32_t Execute() override;

private:
    CBcThumbnailBrowser* m_browser;
};
