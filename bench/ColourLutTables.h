#pragma once

// The colour tables of a neutral record as the development parameter builds them, for the
// colour benchmarks: the beginning LUT, the camera LUT, the ycComp LUT and the main LUT filled
// from them.

#include <cstdint>
#include <vector>

#include "quenor/colour/QnCameraLutMaker.h"
#include "quenor/colour/QnLut.h"
#include "quenor/colour/QnMainLutMaker.h"
#include "quenor/colour/QnProperty.h"
#include "quenor/colour/QnYcLut.h"

namespace vexo_quenor::bench {

struct ColourLutTables {
    std::vector<std::int16_t> fade = std::vector<std::int16_t>(16384, 1024);
    QnLut3D beginning;
    QnLut2D camera;
    QnYcLUT yc;
    QnLut3D main;

    ColourLutTables() {
        Property p;
        for (int k = 0; k < 8; ++k) p.hueGainsBase[k] = k < 4 ? 0 : 1024;
        QnCCompLut comp;
        comp.SetFadeTable(fade.data());
        comp.FillLut(&beginning);
        QnCameraLutMakerPellam pellam;
        pellam.SetMode(2);
        pellam.SetRecord(p);
        pellam.Fill(&camera, 1);
        p.SetFormat3200Tone();
        yc.Build(YcCompSettingsFrom(p));
        QnMainLutMaker maker;
        maker.SetTurnBlock(1);
        maker.SetSources(&beginning, &camera, yc.Variant0());
        maker.Fill(&main);
    }
};

}  // namespace vexo_quenor::bench
