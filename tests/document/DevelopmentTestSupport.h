// Shared pieces of the development-parameter tests: a scratch folder, string
// and dialog services that record what they were asked, and a set with a
// value off its default in every field of the XML form.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "document/parameters/BfDevelopmentParameters.h"
#include "document/parameters/BfDevelopmentServices.h"

namespace devtest {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "devparams.XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const char* name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Answers "<key>" in brackets so that a test sees which key was looked up,
// and records the dialogs shown.
struct RecordingServices {
    static inline std::vector<std::pair<int32_t, std::string>> dialogs;

    static XpStringT<char> GetString(const XpStringT<char>& key) {
        return XpStringT<char>("[") + key + "]";
    }
    static int32_t ShowDialog(int32_t type, const XpStringT<char>& key) {
        dialogs.emplace_back(type, std::string(key));
        return 1;
    }
    RecordingServices() {
        dialogs.clear();
        BfSetDevelopmentServices({&GetString, &ShowDialog});
    }
    ~RecordingServices() { BfSetDevelopmentServices({}); }
};

// Every key of the form off its default and inside its range, four distinct
// curves and a shading correction.
inline void FillEveryField(BfDevelopmentParameters* set) {
    set->SetName("Portrait, warm");
    vexo_quenor::QnUserParameter& b = *set->GetUserParameter();
    b.ColorModeByNum = 8;
    b.EffectMode = 3;
    b.WhiteBalanceMode = 5;
    b.ColorTemperature = 5200;
    b.TemperatureAdjust = -150;
    b.ColorRendering = 20;
    b.Saturation = -30;
    b.Contrast = 40;
    b.Exposure = 450;
    b.Hue = -7;
    b.ApConGain = 15;
    b.OverShoot = -25;
    b.UnderShoot = 35;
    b.Threshold = -45;
    b.enableNR = 1;
    b.nrGain = 12;
    b.nrEdge = -14;
    b.nrChroma = 16;
    b.enableHVK = 2;
    b.HVKAnkle = 70;
    b.HVKShoulder = 30;
    b.HVKShadowDetail = 60;
    b.FlagHueTurnBlock = 0;
    b.DistortionCorrection = 2;
    b.GrayPointX0 = 101;
    b.GrayPointY0 = 202;
    b.GrayPointX1 = 303;
    b.GrayPointY1 = 404;
    // Settings files keep reals at single precision: binary fractions come
    // back exactly.
    for (int c = 0; c < 4; ++c) {
        vexo_quenor::QnToneCurve* curve = set->GetToneCurve(c);
        curve->SetPoint(0, 0.0, 0.0625 * c);
        for (int i = 0; i <= c; ++i)
            curve->AddPoint(0.125 + 0.125 * i, 0.25 + 0.125 * i + 0.03125 * c);
        curve->SetPoint(curve->GetPointCount() - 1, 1.0, 0.875);
    }
    set->SetShadingCorrection(65, 40, 25);
    set->NrOption = 2;
}

}  // namespace devtest
