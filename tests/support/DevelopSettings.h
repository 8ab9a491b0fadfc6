#pragma once

// Development settings shared by the end-to-end tests, the benchmarks and the develop tool.

#include "quenor/api/QnUserParameter.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace vexo_quenor::fixture {

// Switches on every optional stage the raw plans can select: raw, luma and colour noise
// reduction, HVK, rotation, distortion and aberration correction, a tone curve, peripheral
// shading and stronger sharpening. With `monochrome` the look becomes BW, which adds the picture
// effect; the image must offer that look (see AddMonochromeLook).
void SwitchOnEveryOptionalStage(QnUserParameter* settings, bool monochrome);

// Adds a BW look to a KPX recipe, so a develop can select the picture-effect stage.
void AddMonochromeLook(KpxFixtureSpec* recipe);

}  // namespace vexo_quenor::fixture
