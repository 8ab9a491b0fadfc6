#include "ui/shell/BmViewDeveloper.h"

#include "document/view/BfViewDevelopment.h"
#include "ui/shell/BmApplication.h"

BmViewDeveloper::BmViewDeveloper()
    : m_viewDevelopment(new BfViewDevelopment())
{
    BfViewDevelopment* view = m_viewDevelopment;
    KitPlug::Handlers handlers;
    // On the delivery thread, as the view itself works there.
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
    // A picked point changes what the commands may do; a read or a version
    // change what the palettes show.
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        if (notification->GetCode() == BfViewDevelopment::kNotifyPointPicked) {
            if (BmApplication* application = BmApp()) application->CheckCommandUI(nullptr);
        } else if (m_updatePalettes) {
            m_updatePalettes();
        }
    };
    m_plug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_plug->Attach(view);
}

BmViewDeveloper::~BmViewDeveloper()
{
    m_plug.reset();
    m_viewDevelopment->ReleaseView();
}
