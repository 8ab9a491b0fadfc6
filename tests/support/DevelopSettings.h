#pragma once

// Development settings shared by the end-to-end tests, the benchmarks and the develop tool.

#include "quenor/api/QnUserParameter.h"
#include "quenor/core/QnRect.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace vexo_quenor {
class IQnImage;
}

namespace vexo_quenor::fixture {

// Switches on every optional stage the raw plans can select: raw, luma and colour noise
// reduction, HVK, rotation, distortion and aberration correction, tone curves, peripheral
// shading and stronger sharpening. With `effectLook` the look becomes Sepia, which adds the
// picture effect; the image must offer that look (see AddEffectLook).
void SwitchOnEveryOptionalStage(QnUserParameter* settings, bool effectLook);

// Adds a Sepia look to a KPX recipe, so a develop can select the picture-effect stage.
void AddEffectLook(KpxFixtureSpec* recipe);

// The size of the picture a develop of the image's current version delivers at a quality.
QnSizeT<int> DevelopedSize(IQnImage* image, int quality);

// True when a raw develop of image with these settings runs every optional stage.
bool SelectsEveryOptionalStage(const QnUserParameter& settings, IQnImage* image);

}  // namespace vexo_quenor::fixture
