#include "tests/support/DevelopSettings.h"

#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlans.h"

namespace vexo_quenor::fixture {

void SwitchOnEveryOptionalStage(QnUserParameter* s, bool effectLook) {
    s->enableNR = 1;
    s->nrGain = 60;  // above 0: the luma noise reduction joins the full plan
    s->nrEdge = 20;
    s->nrChroma = 60;
    s->enableHVK = 1;
    s->HVKShadowDetail = 70;
    s->DistortionCorrection = 1;
    s->AberrationCorrection = 1;
    s->RotationEnable = 1;
    s->RotationAngle = 2500;  // 2.5 degrees
    s->ToneCurve_Y.AddPoint(0.25, 0.20);
    s->ToneCurve_Y.AddPoint(0.75, 0.82);
    s->ToneCurve_R.AddPoint(0.5, 0.53);
    s->PeripheralIllumination.Set(80, 20, 40);
    s->ApConGain = 50;
    s->OverShoot = 20;
    s->UnderShoot = 20;
    s->Threshold = 10;
    if (effectLook) s->ColorModeByNum = kQnStyleSepia;
}

void AddEffectLook(KpxFixtureSpec* recipe) {
    recipe->styles.push_back({"Sepia", ReferenceStyleCalibration(kQnStyleSepia)});
}

QnSizeT<int> DevelopedSize(IQnImage* image, int quality) {
    if (quality == kQnQualityRough) return image->GetRoughSizeOfCurrentVersion();
    if (quality == kQnQualityHalf) return image->GetHalfSizeOfCurrentVersion();
    return image->GetImageRect(image->GetCurrentVersion()).Size();
}

bool SelectsEveryOptionalStage(const QnUserParameter& settings, IQnImage* image) {
    QnUserParameter submitted(settings);
    submitted.AppliedNrGain = submitted.nrGain;  // what the engine copies at submission
    const QnPlanConditions c = QnGetPlanConditions(submitted, image->GetProperty(settings.ColorModeByNum));
    return c.nrOn && c.lumaNr && c.hvkOn && c.geometryOn && c.rotationOn && c.effectStyle && c.colourNrAvailable &&
           c.curvesSet && c.shadingOn;
}

}  // namespace vexo_quenor::fixture
