#pragma once
// The two framework-side views of the lightbox: the image pane behind the
// lightbox view, and the navigator behind its navigator. Each observes the
// lightbox notifications (type 6), keeps what its owner draws and tells the
// owner through its plug when to take a notification or redraw; the owner
// moves to the main thread before it touches a widget. The pane also reads
// the development settings stored in the current raw file, for the
// development-parameter window.
//
// Fields are written on the notification delivery threads and read by the
// owners on the main thread: each view guards them with its own lock.

#include <cstdint>
#include <mutex>

#include "browser/lightbox/BcLbDocument.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"
#include "platform/geometry/XpRect.h"
#include "platform/sync/XpSharedPtr.h"

class BcLbViewController;

class BcLbViewImage : public IBfNotificationObserver, public BfUIPlug, public BfDocumentObject {
public:
    // Registers for type 6; `controller` (not owned) supplies the active document.
    explicit BcLbViewImage(BcLbViewController* controller);
    ~BcLbViewImage() override;
    BcLbViewImage(const BcLbViewImage&) = delete;
    BcLbViewImage& operator=(const BcLbViewImage&) = delete;

    void SetDocument(const XpSharedPtr<BcLbDocument>& document);
    XpSharedPtr<BcLbDocument> GetDocument();
    void SetActive(bool active);
    bool IsActive();
    // A copy of the stored settings of the current raw file, named for the
    // parameter window.
    BfDevelopmentParameters GetParameters();

    void OnNotification(XpSharedPtr<BfNotification> notification) override;
    // Reads the active raw file's stored current settings.
    void LoadDocumentParameters();

private:
    BcLbViewController* const m_controller;
    std::mutex m_lock;
    XpSharedPtr<BcLbDocument> m_document;   // under m_lock
    bool m_active = false;                  // under m_lock
    BfDevelopmentParameters m_parameters;   // under m_lock
};

class BcLbViewNavigator : public IBfNotificationObserver, public BfUIPlug {
public:
    // The navigator's picture is at most this wide and high, with this
    // margin on each side inside it.
    static constexpr long kPreviewBox = 160;
    static constexpr long kMargin = 4;

    // Registers for type 6; `controller` (not owned) supplies the active document.
    explicit BcLbViewNavigator(BcLbViewController* controller);
    ~BcLbViewNavigator() override;
    BcLbViewNavigator(const BcLbViewNavigator&) = delete;
    BcLbViewNavigator& operator=(const BcLbViewNavigator&) = delete;

    XpRectTemplate<long> GetViewRect();
    bool IsShowNavigator();
    XpSizeTemplate<long> GetPreviewSize();

    void OnNotification(XpSharedPtr<BfNotification> notification) override;
    void Recalculate();
    void UpdateViewRectOrigin();

private:
    BcLbViewController* const m_controller;
    std::mutex m_lock;
    XpRectTemplate<long> m_viewRect;    // under m_lock
    bool m_show = true;                 // under m_lock
    XpSizeTemplate<long> m_previewSize; // under m_lock
};
