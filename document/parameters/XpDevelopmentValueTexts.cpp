/*
 * Turns the settings of a development-parameter set into display texts, either formatted numbers
 * or string-table entries. The public functions only choose a field or a mode; the helpers in the
 * unnamed namespace do the shared work. Every path goes through Read, which holds the set's lock
 * while a small reader builds the text from the block. Some texts are empty by rule because
 * another function covers that state, so callers combine them: amounts with the noise-reduction
 * Off text, manual values with the HVK mode text.
 */
#include "document/parameters/XpDevelopmentValueTexts.h"

#include <cstdint>

#include "document/parameters/BfDevelopmentServices.h"

using vexo_quenor::QnUserParameter;

namespace {

using P = QnUserParameter;

constexpr const char* kOff = "Strings/PaletteFixedString/Off";
constexpr const char* kAuto = "Strings/PaletteFixedString/Auto";
constexpr const char* kManual = "Strings/PaletteFixedString/Manual";
constexpr const char* kAdvanced = "Strings/PaletteFixedString/Advanced";
constexpr const char* kStandard = "Strings/PaletteFixedString/Standard";

// Runs the reader on the block under the set's lock; empty without a block.
template <class Reader>
XpStringT<char> Read(const XpDevelopmentParameters& set, Reader reader) {
    // Held until the returned text is built, so a mode check and the value read after it agree
    // with each other as long as writers take the lock too. Readers, string-table lookups
    // included, run under it and must not wait for a thread that needs this set.
    XpSingleLock lock(&set.GetLock());
    const QnUserParameter* block = set.GetUserParameter();
    return block ? reader(*block) : XpStringT<char>();
}

// The pointer to member selects the field, which lets one reader serve all the signed settings.
// The plus flag also marks zero: 5 gives "+5", 0 gives "+0".
XpStringT<char> Signed(const XpDevelopmentParameters& set, int32_t P::*member) {
    return Read(set, [member](const P& block) {
        XpStringT<char> text;
        text.LocalizedFormat("%+d", block.*member);
        return text;
    });
}

XpStringT<char> Plain(int32_t value) {
    XpStringT<char> text;
    text.LocalizedFormat("%d", value);
    return text;
}

// The stored -100..100 shown as 0..100, truncating toward zero; computed in
// 64 bits so that any stored value stays defined.
XpStringT<char> NrAmount(const XpDevelopmentParameters& set, int32_t P::*member) {
    return Read(set, [member](const P& block) {
        if (block.enableNR == 0) return XpStringT<char>();
        // Maps -100 to 0, 0 to 50 and 100 to 100; odd values lose their half, so 99 gives 199 / 2
        // = 99. Halving brings the sum of any stored value back into 32 bits, so the cast loses
        // nothing.
        return Plain(static_cast<int32_t>((int64_t{block.*member} + 100) / 2));
    });
}

XpStringT<char> HvkValue(const XpDevelopmentParameters& set, int32_t P::*member) {
    return Read(set, [member](const P& block) {
        // Automatic mode (1) gives an empty text just as off does; BfGetOffAutoManualText tells
        // the two apart.
        return block.enableHVK == 2 ? Plain(block.*member) : XpStringT<char>();
    });
}

// The index follows the order in which Get fills the values: radius, central, peripheral. It must
// stay within 0 to 2.
XpStringT<char> Shading(const XpDevelopmentParameters& set, int which) {
    return Read(set, [which](const P& block) {
        int32_t values[3] = {0, 0, 0};
        block.PeripheralIllumination.Get(&values[0], &values[1], &values[2]);
        return Plain(values[which]);
    });
}

XpStringT<char> Lookup(const XpDevelopmentParameters& set, const char* group, int32_t P::*member) {
    return Read(set, [group, member](const P& block) {
        XpStringT<char> key;
        // Uses Format, not LocalizedFormat, because the key has to match the table whatever the
        // user's locale. A stored 3 in group WBPreset gives "WBPreset/3"; the number goes in as
        // stored, without a range check.
        key.Format("%s/%d", group, block.*member);
        return BfDevelopmentGetString(key);
    });
}

}  // namespace

XpStringT<char> XpGetTemperatureAdjustText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::TemperatureAdjust);
}
XpStringT<char> XpGetColorRenderingText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::ColorRendering);
}
XpStringT<char> XpGetSaturationText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::Saturation);
}
XpStringT<char> XpGetContrastText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::Contrast);
}
XpStringT<char> XpGetApConGainText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::ApConGain);
}
XpStringT<char> XpGetOverShootText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::OverShoot);
}
XpStringT<char> XpGetUnderShootText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::UnderShoot);
}
XpStringT<char> XpGetThresholdText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::Threshold);
}
XpStringT<char> XpGetHueText(const XpDevelopmentParameters& set) {
    return Signed(set, &P::Hue);
}

// A stored 100 is 100 / 300 = 0.333 and shows as "+0.33EV"; -150 shows as "-0.50EV".
XpStringT<char> XpGetExposureText(const XpDevelopmentParameters& set) {
    return Read(set, [](const P& block) {
        // Single precision, as the exposure palette shows it.
        const float ev = static_cast<float>(block.Exposure) * (1.0f / 300.0f);
        XpStringT<char> text;
        text.LocalizedFormat("%+.2fEV", static_cast<double>(ev));
        return text;
    });
}

XpStringT<char> XpGetNrGainText(const XpDevelopmentParameters& set) {
    return NrAmount(set, &P::nrGain);
}
XpStringT<char> XpGetNrEdgeText(const XpDevelopmentParameters& set) {
    return NrAmount(set, &P::nrEdge);
}
XpStringT<char> XpGetNrChromaText(const XpDevelopmentParameters& set) {
    return NrAmount(set, &P::nrChroma);
}

XpStringT<char> XpGetHvkAnkleText(const XpDevelopmentParameters& set) {
    return HvkValue(set, &P::HVKAnkle);
}
XpStringT<char> XpGetHvkShoulderText(const XpDevelopmentParameters& set) {
    return HvkValue(set, &P::HVKShoulder);
}
XpStringT<char> XpGetHvkShadowDetailText(const XpDevelopmentParameters& set) {
    return HvkValue(set, &P::HVKShadowDetail);
}

XpStringT<char> XpGetCentralRadiusText(const XpDevelopmentParameters& set) {
    return Shading(set, 0);
}
XpStringT<char> XpGetCentralStrengthText(const XpDevelopmentParameters& set) {
    return Shading(set, 1);
}
XpStringT<char> XpGetPeripheralStrengthText(const XpDevelopmentParameters& set) {
    return Shading(set, 2);
}

XpStringT<char> BfGetWhiteBalancePresetText(const XpDevelopmentParameters& set) {
    return Lookup(set, "WBPreset", &P::WhiteBalanceMode);
}
XpStringT<char> BfGetColorModeText(const XpDevelopmentParameters& set) {
    return Lookup(set, "ColorMode", &P::ColorModeByNum);
}

XpStringT<char> BfGetOffAutoManualText(const XpDevelopmentParameters& set) {
    return Read(set, [](const P& block) {
        // Any value other than 1 and 2, negative ones included, reads as Off.
        const char* key = block.enableHVK == 1 ? kAuto : block.enableHVK == 2 ? kManual : kOff;
        return BfDevelopmentGetString(key);
    });
}

XpStringT<char> BfGetHighColorModeText(const XpDevelopmentParameters& set) {
    return Read(set, [](const P& block) {
        return BfDevelopmentGetString(block.FlagHueTurnBlock == 1 ? kAdvanced : kStandard);
    });
}

XpStringT<char> BfGetNoiseReductionOffText(const XpDevelopmentParameters& set) {
    return Read(set, [](const P& block) {
        // Tests the same condition as NrAmount with the opposite outcome, so the Off text and the
        // amounts do not appear together for an unchanged set.
        return block.enableNR == 0 ? BfDevelopmentGetString(kOff) : XpStringT<char>();
    });
}
