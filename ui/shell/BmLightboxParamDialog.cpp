#include "ui/shell/BmLightboxParamDialog.h"

#include <QtCore/QPointer>

#include "document/parameters/BfDevelopmentParameters.h"
#include "ui/browser/LightboxView.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/kit/KitMainThread.h"

BmLightboxParamDialog::BmLightboxParamDialog() : m_paramDialog(std::make_unique<ParameterSettingsDialog>())
{
    m_paramDialog->SetupLightboxDialog(true);
    m_paramDialog->setObjectName(QStringLiteral("lightboxParamDialog"));
}

BmLightboxParamDialog::~BmLightboxParamDialog() = default;

void BmLightboxParamDialog::Attach(LightboxView* preview)
{
    if (!preview) return;
    LightboxView::Delegate delegate = preview->delegate();
    delegate.setParamDialogData = [this](const BfDevelopmentParameters& parameters) { setParamDialogData(parameters); };
    delegate.setShowParameterDialog = [this](bool show) { setShowParameterDialog(show); };
    preview->setDelegate(std::move(delegate));
}

void BmLightboxParamDialog::setShowParameterDialog(bool show)
{
    // Queued, never run inside the preview's handler: hiding or showing a
    // window from there would re-enter the preview's drawing.
    QPointer<ParameterSettingsDialog> dialog = m_paramDialog.get();
    // A window already up is left where it is: the preview asks at every
    // redraw, and raising it each time would pull it over the user's other
    // windows while a development runs.
    KitPostToMainThread(QPointer<QObject>(dialog.data()), [dialog, show] {
        if (!show)
            dialog->HideWindowIfModal(false);
        else if (!dialog->isVisible())
            dialog->ShowWindowIfModal(false);
    });
}

void BmLightboxParamDialog::setParamDialogData(const BfDevelopmentParameters& parameters)
{
    m_paramDialog->SetDataSet(parameters);
}
