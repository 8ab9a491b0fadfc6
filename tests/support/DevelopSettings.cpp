#include "tests/support/DevelopSettings.h"

#include "quenor/container/QnImage.h"

namespace vexo_quenor::fixture {

void SwitchOnEveryOptionalStage(QnUserParameter* settings, bool monochrome) {
    settings->enableNR = 1;
    settings->nrGain = 40;  // above 0: the luma noise reduction joins the full plan
    settings->nrChroma = 30;
    settings->enableHVK = 1;
    settings->DistortionCorrection = 1;
    settings->AberrationCorrection = 1;
    settings->RotationEnable = 1;
    settings->RotationAngle = 2500;  // 2.5 degrees
    settings->ToneCurve_Y.AddPoint(0.5, 0.6);
    settings->PeripheralIllumination.Set(80, 20, 30);
    settings->ApConGain = 40;
    if (monochrome) settings->ColorModeByNum = kQnStyleBW;
}

void AddMonochromeLook(KpxFixtureSpec* recipe) {
    recipe->styles.push_back({"BW", ReferenceStyleCalibration(16)});
}

}  // namespace vexo_quenor::fixture
