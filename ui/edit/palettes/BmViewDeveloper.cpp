/*
 * Keeps one development view plugged to an anchor object instead of a window. Notifications pass
 * in two stages: the take handler picks three codes and recomputes the noise-reduction mode for
 * two of them, then onNotification refreshes the palettes or, for a picked point, the command
 * interface.
 */
#include "ui/edit/palettes/BmViewDeveloper.h"

#include "document/view/BfViewDevelopment.h"
#include "ui/kit/KitCommandUI.h"
#include "ui/kit/KitMainThread.h"

BmViewDeveloper::BmViewDeveloper() : m_view(new BfViewDevelopment())
{
    KitCheckMainThread("BmViewDeveloper");
    KitPlug::Handlers handlers;
    BfViewDevelopment* view = m_view;
    // On the delivering thread, after the view has refreshed its parameters.
    handlers.take = [view](const BfNotification& notification) {
        switch (notification.GetCode()) {
        case BfViewDevelopment::kNotifyReadFinished:
        case BfViewDevelopment::kNotifyVersionsChanged:
            view->UpdateNrMode();
            return true;
        case BfViewDevelopment::kNotifyPointPicked:
            return true;
        default:
            return false;
        }
    };
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        if (notification->GetCode() == BfViewDevelopment::kNotifyPointPicked) {
            KitCheckCommandUI(&m_anchor);
        } else if (m_updatePalettes) {
            // No updater may be set yet, in which case the notification changes no palette.
            m_updatePalettes();
        }
    };
    m_plug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_plug->Attach(m_view);
}

BmViewDeveloper::~BmViewDeveloper()
{
    // The plug goes first, so that no handler is left holding the view when it is released.
    m_plug.reset();
    m_view->ReleaseView();
}
