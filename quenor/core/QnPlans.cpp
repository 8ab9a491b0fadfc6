/*
 * Chooses a plan class by source kind and quality and fills it with the stages that the user's
 * settings and the picture-style record call for. QnCreatePlan returns an empty plan; its Build
 * later reads the transaction's request, reduces the settings to a set of flags and appends stages
 * in processing order. The three raw plans share one frame for the checks, the clearing and the
 * closing stages, and differ in the middle part they pass to it. The plan for other sources builds
 * its short list itself.
 */
#include "quenor/core/QnPlans.h"

#include <new>

#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnStageTable.h"
#include "quenor/core/QnTransaction.h"

namespace vexo_quenor {

namespace {

using K = QnStageKind;

// The settings copy and the picture-style record a raw plan needs; false
// when anything on the way is missing.
bool GetRawInputs(QnTransaction* transaction, const QnUserParameter** settings, const Property** record) {
    if (transaction == nullptr) return false;
    const QnDevelopRequest& request = transaction->request;
    if (request.userParameter == nullptr || request.image == nullptr) return false;
    *settings = request.userParameter;
    *record = request.image->GetProperty(request.userParameter->ColorModeByNum);
    return *record != nullptr;
}

// Appends stages; a plan ignores the factories' results (none comes near the
// 64-stage limit) but remembers the first failure so a caller can see it.
class Appender {
public:
    Appender(TileDevelopment* plan, QnTransaction* transaction) : plan_(plan), transaction_(transaction) {}
    void Add(K kind) {
        const error code = QnAppendStage(plan_, transaction_, kind);
        // Later stages are still appended after a failure; only the first code is kept.
        if (code != kQnOk && result_ == kQnOk) result_ = code;
    }
    void AddIf(bool condition, K kind) {
        if (condition) Add(kind);
    }
    error Result() const { return result_; }

private:
    TileDevelopment* plan_;
    QnTransaction* transaction_;
    error result_ = kQnOk;
};

}  // namespace

QnPlanConditions QnGetPlanConditions(const QnUserParameter& s, const Property* record) {
    QnPlanConditions c;
    // Noise reduction needs exactly 1, while enableHVK below counts as on for any value other than
    // 0.
    c.nrOn = s.enableNR == 1;
    // With enableNR 1 and AppliedNrGain 0, the full-size plan keeps its raw noise reduction but
    // leaves out YNR.
    c.lumaNr = c.nrOn && s.AppliedNrGain > 0;
    c.hvkOn = s.enableHVK != 0;
    c.rotationOn = s.IsRotationOn();
    // Rotation counts as geometry because one stage handles it together with the lens corrections,
    // so the raw plans add that stage once however many of the three are on.
    c.geometryOn = s.IsDistortionCorrectionOn() || s.IsAberrationCorrectionOn() || c.rotationOn;
    c.curvesSet = !s.AllCurvesIdentity();
    c.shadingOn = s.PeripheralIllumination.IsOn();
    // Without a record these three flags keep the defaults of QnPlanConditions.
    if (record != nullptr) {
        c.effectStyle = record->effectiveLook == kQnStyleBW || record->effectiveLook == kQnStyleSepia;
        c.colourNrAvailable = record->ccnrCalibration.t794A != 0;
        const int32_t* p = record->cfaPattern;
        // True only for the pattern 1, 0, 2, 1; it picks between the two raw noise-reduction
        // stages of the full-size plan.
        c.cfaGreenFirst = p[0] == 1 && p[1] == 0 && p[2] == 2 && p[3] == 1;
    }
    return c;
}

namespace {

// What every raw plan shares: its inputs and conditions, a fresh list, the stages `middle` adds
// from the tile division on, then the tone curve and shading that end every plan.
template <typename Middle>
error BuildRawPlan(TileDevelopment* plan, QnTransaction* transaction, Middle middle) {
    const QnUserParameter* settings = nullptr;
    const Property* record = nullptr;
    // Checked before Clear, so a transaction with missing inputs leaves the plan's present list
    // untouched.
    if (!GetRawInputs(transaction, &settings, &record)) return kQnErrMissingObject;
    const QnPlanConditions c = QnGetPlanConditions(*settings, record);
    plan->Clear();
    Appender add(plan, transaction);
    middle(add, c);
    add.AddIf(c.curvesSet, K::ToneCurve);
    add.AddIf(c.shadingOn, K::ShadeCorrection);
    // Has to follow the last append, since it works on the finished list.
    plan->SetRemainingMargins();
    return add.Result();
}

}  // namespace

error TileDevForKPXFull::Build(QnTransaction* transaction) {
    return BuildRawPlan(this, transaction, [](Appender& add, const QnPlanConditions& c) {
        add.Add(K::TileDiv);
        // Runs ahead of the demosaic, while the samples are still a mosaic, which is why the
        // variant depends on the pattern.
        add.AddIf(c.nrOn, c.cfaGreenFirst ? K::RawNR011001 : K::RawNR100011);
        add.Add(K::Demosaic);
        add.AddIf(c.hvkOn, K::Dex);
        add.AddIf(c.geometryOn, K::GeometricTransformCorrection);
        for (K kind : {K::SSCS, K::LinearMatrix, K::MainGamma, K::RGB2YCC, K::ChromaSuppres, K::Sharpness,
                       K::YGamma, K::Lut3D})
            add.Add(kind);
        add.AddIf(c.lumaNr, K::YNR);
        add.AddIf(c.effectStyle, K::Effect);
        add.Add(K::RGBConversion);
        // Needs both the user's switch and a record with colour noise calibration; either one
        // missing drops the stage.
        add.AddIf(c.nrOn && c.colourNrAvailable, K::CCNRYCC);
    });
}

// Follows the full-size order with half-size versions of the early stages, but has no YNR, so
// AppliedNrGain does not affect its list.
error TileDevForKPXHalf::Build(QnTransaction* transaction) {
    return BuildRawPlan(this, transaction, [](Appender& add, const QnPlanConditions& c) {
        add.Add(K::TileDivHalf);
        add.Add(K::RawNRHalf);  // at half size whatever enableNR says
        add.Add(K::DemosaicHalf);
        add.AddIf(c.hvkOn, K::DexHalf);
        add.AddIf(c.geometryOn, K::GeometricTransformCorrection);
        for (K kind : {K::SSCS, K::LinearMatrix, K::MainGamma, K::RGB2YCC, K::ChromaSuppres, K::Sharpness,
                       K::YGamma, K::Lut3D})
            add.Add(kind);
        add.AddIf(c.effectStyle, K::Effect);
        add.Add(K::RGBConversion);
        add.AddIf(c.nrOn && c.colourNrAvailable, K::CCNRYCC);
    });
}

// The shortest raw list: no noise reduction of any sort, no SSCS and no Sharpness, whatever the
// settings say.
error TileDevForKPXRough::Build(QnTransaction* transaction) {
    return BuildRawPlan(this, transaction, [](Appender& add, const QnPlanConditions& c) {
        add.Add(K::TileDivRough);
        add.Add(K::DemosaicRough);
        add.AddIf(c.hvkOn, K::DexRough);
        add.AddIf(c.geometryOn, K::GeometricTransformCorrection);
        for (K kind : {K::LinearMatrix, K::MainGamma, K::RGB2YCC, K::ChromaSuppres, K::YGamma, K::Lut3D})
            add.Add(kind);
        add.AddIf(c.effectStyle, K::Effect);
        add.Add(K::RGBConversion);
    });
}

error TileDevForNonKPX::Build(QnTransaction* transaction) {
    if (transaction == nullptr) return kQnErrMissingObject;
    Clear();
    Appender add(this, transaction);
    add.Add(K::TileDivNonRAW);
    const QnUserParameter* settings = transaction->request.userParameter;
    // Settings are optional here, unlike in the raw plans: without them the plan is the tile
    // division alone and the build still succeeds.
    if (settings != nullptr) {
        const QnPlanConditions c = QnGetPlanConditions(*settings, nullptr);
        // Tests rotationOn rather than geometryOn, so distortion or aberration correction alone
        // adds no stage for these sources.
        add.AddIf(c.rotationOn, K::GeometricTransformCorrection);
        add.AddIf(c.curvesSet, K::ToneCurve);
        add.AddIf(c.shadingOn, K::ShadeCorrection);
    }
    return add.Result();
}

TileDevelopment* QnCreatePlan(int32_t kind, int32_t quality) {
    try {
        // Quality is not looked at for these kinds, so even a value unknown to the raw switch
        // below yields a plan.
        if (kind == kQnKindJPEG || kind == kQnKindTIFF) return new TileDevForNonKPX;
        if (kind != kQnKindRaw) return nullptr;
        switch (quality) {
            case kQnQualityRegion:
            case kQnQualityFull:
                return new TileDevForKPXFull;
            case kQnQualityHalf:
                return new TileDevForKPXHalf;
            case kQnQualityRough:
                return new TileDevForKPXRough;
            default:
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace vexo_quenor
