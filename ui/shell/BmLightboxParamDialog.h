#pragma once
// The preview's development-parameter window: one parameter window, set up
// as the lightbox's companion (no OK button; closing it switches the
// lightbox's parameter display off), that the preview shows while the
// lightbox controller says the shown raw file's stored settings can be
// shown, and feeds with those settings whenever the preview's picture
// changes. The main window's controller keeps one and hands it to the
// preview as its delegate.
//
// Main thread; showing and hiding are queued on the main thread without
// waiting, as the preview asks from its own notification handlers.

#include <memory>

class BfDevelopmentParameters;
class LightboxView;
class ParameterSettingsDialog;

class BmLightboxParamDialog {
public:
    BmLightboxParamDialog();
    ~BmLightboxParamDialog();
    BmLightboxParamDialog(const BmLightboxParamDialog&) = delete;
    BmLightboxParamDialog& operator=(const BmLightboxParamDialog&) = delete;

    // Becomes the preview's delegate for the parameter window (the
    // preview's other delegate calls stay as they were).
    void Attach(LightboxView* preview);

    void setShowParameterDialog(bool show);
    void setParamDialogData(const BfDevelopmentParameters& parameters);
    ParameterSettingsDialog* Dialog() const { return m_paramDialog.get(); }

private:
    std::unique_ptr<ParameterSettingsDialog> m_paramDialog;
};
