#pragma once

#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/core/QnTask.h"

namespace vexo_quenor {

class Property;
class QnUserParameter;

// The four development plans. Build empties the list, appends the stages the
// settings and the camera's picture-style record call for, and (raw plans)
// gives every stage its remaining margin.
class TileDevForKPXFull final : public TileDevelopment {
public:
    error Build(QnTransaction* transaction) override;
};

class TileDevForKPXHalf final : public TileDevelopment {
public:
    error Build(QnTransaction* transaction) override;
};

class TileDevForKPXRough final : public TileDevelopment {
public:
    error Build(QnTransaction* transaction) override;
};

class TileDevForNonKPX final : public TileDevelopment {
public:
    error Build(QnTransaction* transaction) override;
};

// A new, unbuilt plan for a request's kind (0x1000 raw, 0x2000 JPEG, 0x3000
// TIFF) and quality; null when there is none (plan choice then answers 1).
TileDevelopment* QnCreatePlan(int32_t kind, int32_t quality);

// The settings facts the plans decide on.
struct QnPlanConditions {
    bool nrOn = false;              // enableNR is 1
    bool lumaNr = false;            // NR on and AppliedNrGain above 0
    bool hvkOn = false;             // enableHVK is not 0
    bool geometryOn = false;        // distortion, aberration or rotation
    bool rotationOn = false;        // RotationEnable is 1 (all that counts for JPEG and TIFF)
    bool effectStyle = false;       // the style record's look is BW or Sepia
    bool colourNrAvailable = false; // the record's colour-NR switch (0x794A) is set
    bool curvesSet = false;         // a tone curve is not the identity
    bool shadingOn = false;         // a peripheral-illumination strength is set
    bool cfaGreenFirst = false;     // CFA cell (1, 0, 2, 1)
};

// record may be null (JPEG and TIFF): its facts are then false.
QnPlanConditions QnGetPlanConditions(const QnUserParameter& settings, const Property* record);

}  // namespace vexo_quenor
