/*
 * Builds and drives a small frameless window holding one progress bar. CreateWindow goes through
 * the builder registry, which casts the owner back to this class and calls BuildWindow. Initialize
 * then makes a fresh view, plugs its updates into the bar and starts it, so the window must be
 * built first. The closing notification ends the view and hides the window, while the view is let
 * go later, in ReleaseView.
 */
#include "ui/edit/dialogs/KpxProgressDialog.h"

#include <QtWidgets/QProgressBar>

#include "document/view/BfViewProgress.h"
#include "framework/notify/BfNotificationCode.h"
#include "ui/kit/KitBuilders.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitPlug.h"

namespace {

// The raw file's window may close.
constexpr int32_t kProgressWindowClose = 20045;

const bool kRegistered = KitRegisterBuilder("KpxProgressDialog", [](QObject* owner) -> QWidget* {
    auto* controller = dynamic_cast<KpxProgressDialog*>(owner);
    return controller ? controller->BuildWindow() : nullptr;
});

}  // namespace

std::unique_ptr<KpxProgressDialog> KpxProgressDialog::CreateWindow()
{
    (void)kRegistered;
    // Plain new, because the constructor is private and std::make_unique cannot reach it.
    std::unique_ptr<KpxProgressDialog> dialog(new KpxProgressDialog());
    if (!KitBuild("KpxProgressDialog", dialog.get())) return nullptr;
    return dialog;
}

KpxProgressDialog::~KpxProgressDialog() { ReleaseView(); }

QWidget* KpxProgressDialog::BuildWindow()
{
    m_window = std::make_unique<PanelWithoutTitle>();
    m_window->setObjectName(QStringLiteral("KpxProgressDialog"));
    m_window->setFixedSize(320, 44);
    m_progress = new QProgressBar(m_window.get());
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(16, 14, 288, 16);
    return m_window.get();
}

void KpxProgressDialog::Initialize()
{
    KitCheckMainThread("KpxProgressDialog::Initialize");
    // A repeated Initialize drops the earlier plug and view before replacing them.
    ReleaseView();
    m_view = new BfViewProgress();
    KitPlug::Handlers handlers;
    handlers.onNotification = [this](const XpSharedPtr<BfNotification>& notification) {
        if (notification->GetCode() == kProgressWindowClose) EndProgress();
    };
    // An aborted or failed view leaves the bar where it stood; the cast drops the fraction, so
    // 99.7 shows as 99.
    handlers.onUpdate = [this] {
        if (m_view && !m_view->IsAborted() && !m_view->IsFailed()) m_progress->setValue(int(m_view->GetProgress()));
    };
    m_plug = std::make_unique<KitPlug>(m_window.get(), std::move(handlers));
    m_plug->Attach(m_view);
    const BfViewProgress::ProgressPattern pattern{bfNotificationRenderProgress, bfNotificationRenderProgress, 1.0};
    m_view->SetProgressPatterns(&pattern, 1);
    m_view->Start(false);
}

// Detaches the plug without destroying it, since this runs inside the plug's own notification
// handler.
void KpxProgressDialog::EndProgress()
{
    if (m_view) m_view->End();
    if (m_plug) m_plug->Detach();
    // Hiding the window ends the modal run it is in.
    m_window->hide();
}

void KpxProgressDialog::ReleaseView()
{
    // The plug goes before the view, because its handlers read m_view.
    if (m_plug) m_plug->Detach();
    m_plug.reset();
    if (m_view) m_view->DetachAndRelease();
    m_view = nullptr;
}
