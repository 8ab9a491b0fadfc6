#pragma once

// Development settings shared by the end-to-end tests, the benchmarks and the develop tool.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
void AddEffectLook(KpxFixtureRecipe* recipe);

// The size of the picture a develop of the image's current version delivers at a quality (a
// JPEG or TIFF: its own size at every quality).
QnSizeT<int> DevelopedSize(IQnImage* image, int quality);

// True when a raw develop of image with these settings runs every optional stage.
bool SelectsEveryOptionalStage(const QnUserParameter& settings, IQnImage* image);

// The develop tool's command line (bench/tool_develop.cpp), read here so that it can be tested.
struct DevelopToolOptions {
    uint32_t width = 1200, height = 800;  // of the generated reference picture
    bool sizeGiven = false;
    int quality = 0;  // 2, 3 or 4; 0 when not given (the tool chooses by the source)
    int tile = 2048;
    std::string input;  // empty: a generated reference KPX
    std::string output = "develop.ppm";
    std::string table;  // empty: the build's camera data table
    std::vector<std::pair<std::string, int32_t>> overrides;  // integer settings, in order
    bool printSettings = false;
    bool everyStage = false;
    bool help = false;
    std::string save;  // --save: a .jpg, .tif or .kpx file to write; empty: none
};

// Reads the arguments that follow the program's name. On a bad argument returns false with a
// one-line reason that names the option (an unknown option, a missing or malformed value, a
// value out of range, an unknown setting, --size beside an input file, a second input).
bool ParseDevelopToolOptions(const std::vector<std::string>& args, DevelopToolOptions* options,
                             std::string* error);

}  // namespace vexo_quenor::fixture
