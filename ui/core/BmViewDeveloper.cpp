#include "ui/core/BmViewDeveloper.h"

#include "document/view/BfViewDevelopment.h"
#include "ui/core/BmApplication.h"

namespace {

// Whether the view's copy holds the document's noise-reduction values.
bool CopyIsCurrent(const BfViewDevelopment& view, BfDocument& document)
{
    BfImage* image = document.GetImage(0);
    if (!image) return false;
    document.LockRead();
    const BfDevelopmentParameters stored = image->GetDevelopmentParameters();
    document.UnlockRead();
    const vexo_quenor::QnUserParameter* values = stored.GetUserParameter();
    return values && values->enableNR == view.GetNrEnable() && values->nrGain == view.GetNrGain() &&
           values->nrChroma == view.GetNrChroma() && values->nrEdge == view.GetNrEdge();
}

}  // namespace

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
    // Undo, redo and loaded settings replace the parameters behind the
    // noise-reduction mode; the edit window marks the document before them.
    // An update may come before the view has taken the replaced parameters
    // (one asked for by an earlier change): the request stays until the
    // copy holds what the document holds, as the refresh's own update will.
    handlers.onUpdate = [view] {
        const XpSharedPtr<BfDocument> document = view->GetDocument();
        if (!document || !document->IsPaletteRefresh() || !CopyIsCurrent(*view, *document)) return;
        view->UpdateNrMode();
        document->SetPaletteRefresh(false);
    };
    m_plug = std::make_unique<KitPlug>(&m_anchor, std::move(handlers));
    m_plug->Attach(view);
}

BmViewDeveloper::~BmViewDeveloper()
{
    m_plug.reset();
    m_viewDevelopment->ReleaseView();
}
