/*
 * Decides which palettes a document's stack holds, where frames and floating windows sit, and how
 * a panel's opacity fades. Palettes are handed around as row numbers into one fixed table, and a
 * document type filters that table without reordering it. The layout functions keep no state.
 * BmPaletteFade does: Start sets a target, then the caller repeats Tick until it returns false,
 * reading Current after each call.
 */
#include "ui/edit/BmPaletteStackRules.h"

#include <algorithm>
#include <cstring>

#include "framework/config/BfConfiguration.h"

const std::array<BmPaletteRow, kBmPaletteCount>& BmPaletteRows()
{
    // The array size is fixed at kBmPaletteCount, so a row left out still compiles as a zeroed
    // one, and BmPaletteRowOf would then pass its null prefix to strcmp.
    static const std::array<BmPaletteRow, kBmPaletteCount> rows = {{
        {"exposure", "ExposureNew", "Strings/PaletteTitle/Exposure", true, false},
        {"whiteBalance", "WhiteBalanceNew", "Strings/PaletteTitle/WhiteBalance", true, false},
        {"toneLook", "ColorModeNew", "Strings/PaletteTitle/ToneLook", true, false},
        {"contrast", "ContrastNew", "Strings/PaletteTitle/Contrast", true, false},
        {"hVK", "HVKNew", "Strings/PaletteTitle/HVK", true, false},
        {"hiColor", "HiColorNew", "Strings/PaletteTitle/HighColor", true, false},
        {"colorPalette", "ColorNew", "Strings/PaletteTitle/ColorTaste", true, false},
        {"shading", "ShadingNew", "Strings/PaletteTitle/Shading", true, true},
        {"sharpness", "SharpnessNew", "Strings/PaletteTitle/Sharpness", true, false},
        {"nR", "NRNew", "Strings/PaletteTitle/NR", true, false},
        {"distortionCorrection", "DistortionCorrectionNew", "Strings/PaletteTitle/LensCorrection", true, false},
        {"toneCurve", "ToneCurveNew", "Strings/PaletteTitle/ToneCurve", true, true},
        {"displayControl", "DisplayControlNew", "Strings/PaletteTitle/DisplayControl", true, true},
    }};
    return rows;
}

int BmPaletteRowOf(const char* prefix)
{
    const auto& rows = BmPaletteRows();
    for (int row = 0; row < kBmPaletteCount; ++row)
        if (prefix && std::strcmp(rows[row].prefix, prefix) == 0) return row;
    return -1;
}

std::vector<int> BmStackRowsFor(int32_t documentType)
{
    std::vector<int> rows;
    // Needed because the loop below treats whatever is not raw as JPEG or TIFF.
    if (documentType != kBmDocRaw && documentType != kBmDocJpeg && documentType != kBmDocTiff) return rows;
    for (int row = 0; row < kBmPaletteCount; ++row) {
        const BmPaletteRow& palette = BmPaletteRows()[row];
        if (documentType == kBmDocRaw ? palette.raw : palette.jpegTiff) rows.push_back(row);
    }
    return rows;
}

BmPoint BmFloatingWindowOrigin(int windowType, BmPoint frameTopLeft, int frameWidth, int windowWidth,
                               int screenLeft, int screenRight)
{
    const int left = frameTopLeft.x - windowWidth - kBmWindowGap;
    const int right = frameTopLeft.x + kBmWindowGap + frameWidth;
    int x = 0;
    if (windowType == 0)
        x = left + windowWidth < screenLeft ? right : left;
    else
        x = right > screenRight ? frameTopLeft.x - kBmWindowGap - windowWidth : right;
    return {x, frameTopLeft.y};
}

BmStackLayout BmLayOutStack(const std::vector<int>& frameHeights, int visibleHeight)
{
    BmStackLayout layout;
    int y = 0;
    for (const int height : frameHeights) {
        // Heights 25, 200 and 25 give tops 0, 25 and 225 and a sum of 250.
        layout.tops.push_back(y);
        y += height;
    }
    layout.height = std::max(y, visibleHeight);
    return layout;
}

BmPaletteAlphas BmConfiguredPaletteAlphas()
{
    const BfConfiguration* configuration = BfGetConfiguration();
    if (!configuration) return {};
    return BmPaletteAlphasOf(configuration->GetUseTransparentPalette(), configuration->GetActivePaletteAlpha(),
                             configuration->GetInactivePaletteAlpha());
}

void BmPaletteFade::SetAlpha(int alpha)
{
    m_current = alpha;
    m_target = alpha;
}

bool BmPaletteFade::Start(int target)
{
    // Compares with the target, not the shown opacity, so a fade turned back midway does start,
    // from the value it has reached.
    if (target == m_target) return false;
    m_target = target;
    return true;
}

bool BmPaletteFade::Tick()
{
    if (m_current == m_target) return false;
    if (m_current < m_target)
        m_current = std::min(m_current + kStep, m_target);
    else
        m_current = std::max(m_current - kStep, m_target);
    // From 100 to 75 the ticks show 90, 80 and 75; the third changes the opacity and still returns
    // false.
    return m_current != m_target;
}
