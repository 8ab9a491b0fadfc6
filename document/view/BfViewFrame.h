#pragma once
// The framework view behind each document window: it hands the window the
// notifications about the window's document that the window shows (reading
// finished, changes, applied parameters, zoom, two panes, pixel
// information), that document's progress, and the lightbox events every
// window follows.
//
// It does not register itself: the window controller registers it for
// types 0, 2 and 6, plugs its callbacks in and sets its document.

#include "framework/app/BfView.h"

class BfViewFrame : public BfView {
public:
    BfViewFrame();
    ~BfViewFrame() override;

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Unplugs, then releases the view through the notification manager (now,
    // or after the deliveries that are running), so a delivery on another
    // thread never calls a deleted view. Made with new; unusable afterwards.
    void DetachAndRelease();
};
