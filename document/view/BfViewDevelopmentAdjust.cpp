// The development view's setters that do more than write one value: white
// balance with its radios, presets and gray-point pick, the noise-reduction
// radios, the HVK palette, peripheral illumination, the lens corrections and
// trimming with inclination. Each ends, like the one-value setters, in a
// development command built from a clone of the document's main-image
// parameters; values are brought into their ranges first.

#include <algorithm>
#include <cmath>

#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/parameters/BfDevelopmentRanges.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "quenor/container/QnImage.h"

using vexo_quenor::QnRectT;
using vexo_quenor::QnUserParameter;

namespace {

// The preset index the palette passes, to the white-balance mode.
constexpr int32_t kPresetToMode[14] = {4, 4, 4, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
// The white-balance mode to its preset index.
constexpr int32_t kModeToPreset[15] = {4, 4, 4, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13};
// The white-balance mode to its radio (-1: no radio).
constexpr int32_t kModeToRadio[15] = {-1, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, -1};

// Modes 1, 2 and 3 are the entries kModeToRadio maps to radios 0, 1 and 2, the indexes
// SetWhiteBalanceModeIndex switches on. Constants and tables have to change together.
constexpr int32_t kModeCamera = 1;
constexpr int32_t kModeTemperature = 2;
constexpr int32_t kModeGrayPoint = 3;

// Pick modes written into the document's view settings: 1 when the gray-point radio is chosen, 2
// or 3 once a pick starts. 0 ends picking and has no constant here.
constexpr int32_t kPickGrayMode = 1;
constexpr int32_t kPickPoint = 2;
constexpr int32_t kPickArea = 3;

// Straightening the trimming dialogue offers, in degrees either way.
constexpr double kMaxInclination = 10.0;

// A white-balance mode as a table index: a value a file brought in outside
// 0 to 14 takes the setting's default.
int32_t NormalisedMode(int32_t mode) {
    // The result indexes kModeToRadio and kModeToPreset without a further check, so it has to stay
    // within 0 to 14, and the default in the range table is bound by the same limits.
    if (mode >= 0 && mode <= 14) return mode;
    const BfDevelopmentRange* range = BfFindDevelopmentRange("WhiteBalanceMode");
    return range ? range->Apply(mode) : 0;
}

// Looks up the setting's range by its key and lets it correct the value. A key without a range
// entry hands the value back unchanged, so a misspelt key would silently switch the limit off.
int32_t InRange(const char* key, int32_t value) {
    const BfDevelopmentRange* range = BfFindDevelopmentRange(key);
    return range ? range->Apply(value) : value;
}

// A mapped source coordinate as a stored gray-point corner: truncated toward
// zero, within the corners' range (a NaN gives the lower end).
int32_t GrayCorner(double v) {
    // The range of GrayPointX0 serves all eight stored coordinates, x and y alike.
    const BfDevelopmentRange* range = BfFindDevelopmentRange("GrayPointX0");
    const double lo = range ? range->min : 0.0;
    const double hi = range ? range->max : 65535.0;
    // Written as a negated comparison so that a NaN, for which every ordered comparison is false,
    // ends here and never reaches the integer cast, where it would be undefined. With limits of 0
    // and 65535, -3.2 gives 0 and 12.9 gives 12.
    if (!(v >= lo)) return static_cast<int32_t>(lo);
    if (v > hi) return static_cast<int32_t>(hi);
    return static_cast<int32_t>(std::trunc(v));
}

// Null as long as no application object exists, so callers test the pointer before counting.
BfStatisticsManager* Statistics() {
    return BfIsApplicationCreated() ? BfGetApplication()->GetStatisticsManager() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- shared steps

XpSharedPtr<BfDocument> BfViewDevelopment::validDocument() const {
    // An empty result covers both cases, no document and an invalid one, so callers need a single
    // test.
    XpSharedPtr<BfDocument> target = document();
    if (target && !target->IsValid()) return {};
    return target;
}

// An empty document or command is skipped silently; executeDevelopment has ruled both out before
// it calls this.
void BfViewDevelopment::executeCommand(const XpSharedPtr<BfDocument>& target,
                                       const XpSharedPtr<BfCommand>& command) {
    // The document's own processor, as the application's command execution
    // would find it.
    if (target && command) target->GetCommandProcessor()->Execute(command);
}

// The common path of the setters below. The document's own parameters are not edited here: fill
// works on a clone, and the change takes effect through the command. True means a command was
// handed to the processor; false means there was no document, image or parameter block, or that
// fill found nothing to change.
bool BfViewDevelopment::executeDevelopment(
    const XpSharedPtr<BfDocument>& target, const int32_t& code, bool unfinished,
    const std::function<bool(BfDevelopmentParameters&)>& fill) {
    if (!target) return false;
    BfImage* image = target->GetImage(0);
    if (!image) return false;
    const std::unique_ptr<BfDevelopmentParameters> clone =
        image->GetDevelopmentParameters().Clone();
    if (!clone || !clone->GetUserParameter()) return false;
    {
        // The clone's lock covers only the filling and is released before the command is built and
        // executed. A fill that also needs the view's copy takes m_lock inside this one, so code
        // holding m_lock must not go on to take a clone's lock.
        XpSingleLock guard(&clone->GetLock());
        if (!fill(*clone)) return false;
    }
    // The code is read here for the first time, after fill has returned. SetNr and
    // SetHvkParameters depend on this, since they pass a variable that is still 0 at the call.
    XpSharedPtr<BfCommand> command(new BfCommandDevelopment(target, code, *clone));
    // The wrapper marks the step as part of a running gesture; ApplyDevelopment later turns the
    // unfinished entry into one undo step.
    if (unfinished) command = XpSharedPtr<BfCommand>(new BfCommandUnfinished(command));
    executeCommand(target, command);
    // The copy follows at once rather than when the change is delivered:
    // setters compare with it, and a value set back before the delivery
    // (a reset right after a typed value) must not count as unchanged.
    RefreshParameters(target);
    // The copy has already been refreshed by now, so a setter called straight afterwards compares
    // with the new state.
    return true;
}

// ---------------------------------------------------------------- white balance

int32_t BfViewDevelopment::WhiteBalanceRadioOfMode(int32_t mode) {
    return kModeToRadio[NormalisedMode(mode)];
}

int32_t BfViewDevelopment::WhiteBalanceModeOfPreset(int32_t presetIndex) {
    // The bound comes from the table itself, so a longer table widens the accepted indexes. The -1
    // is what callers test for in order to ignore a bad index.
    if (presetIndex < 0 || presetIndex >= int32_t(std::size(kPresetToMode))) return -1;
    return kPresetToMode[presetIndex];
}

int32_t BfViewDevelopment::WhiteBalancePresetOfMode(int32_t mode) {
    // For modes 4 to 13 this is the exact inverse of WhiteBalanceModeOfPreset. The other modes
    // have no preset of their own: 0 to 3 give index 4 and 14 gives 13.
    return kModeToPreset[NormalisedMode(mode)];
}

int32_t BfViewDevelopment::GetWhiteBalanceModeIndex() const {
    XpSingleLock guard(&m_lock);
    const QnUserParameter* block = m_parameters ? m_parameters->GetUserParameter() : nullptr;
    // A result of -1 does not prove that the copy is absent, because modes 0 and 14 have no radio
    // and give -1 as well.
    return block ? WhiteBalanceRadioOfMode(block->WhiteBalanceMode) : -1;
}

int32_t BfViewDevelopment::GetWhiteBalancePreset() const {
    XpSingleLock guard(&m_lock);
    const QnUserParameter* block = m_parameters ? m_parameters->GetUserParameter() : nullptr;
    if (!block) return 4;
    const int32_t mode = NormalisedMode(block->WhiteBalanceMode);
    // With mode 7 in the copy the result is 7, whatever was remembered. With mode 2 and a
    // remembered preset of 13 it is 13, so the palette can still show the preset that radio 3
    // would bring back.
    return mode >= 4 && mode <= 13 ? WhiteBalancePresetOfMode(mode) : m_whiteBalancePreset;
}

void BfViewDevelopment::SetWhiteBalanceModeIndex(int32_t index) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target || index < 0 || index > 3) return;
    if (index == 2) {
        // Choosing the radio only offers the pick; the mode changes when a
        // point is picked.
        if (BfViewSettings* settings = target->GetViewSettings())
            settings->SetPickMode(kPickGrayMode);
        return;
    }
    // The as-shot version's fine adjustment, for the camera setting.
    std::optional<int32_t> asShotAdjust;
    // Read before the clone is made and before any lock is taken here. Without a version stack, a
    // first version or its parameter block the optional stays empty, and the camera setting then
    // keeps the fine adjustment the clone already has.
    if (index == 0)
        if (BfVersionStack* stack = target->GetVersionStack())
            if (const XpSharedPtr<BfVersionData> asShot = stack->GetVersionAt(0)) {
                const BfDevelopmentParameters parameters = asShot->GetParameters();
                if (const QnUserParameter* block = parameters.GetUserParameter())
                    asShotAdjust = block->TemperatureAdjust;
            }

    // Camera setting and colour temperature are slider-like (unfinished);
    // the preset radio is one step.
    executeDevelopment(
        target, kBfDevColorTemperature, index != 3, [&](BfDevelopmentParameters& clone) {
            // The comparison and the filling happen under the view lock, so a
            // refresh cannot slip in between.
            XpSingleLock guard(&m_lock);
            const QnUserParameter* copy =
                m_parameters ? m_parameters->GetUserParameter() : nullptr;
            // A missing copy counts as mode 0, which differs from every mode this method can set,
            // so the choice is then always carried out.
            const int32_t current = copy ? copy->WhiteBalanceMode : 0;
            QnUserParameter* block = clone.GetUserParameter();
            switch (index) {
                case 0:
                    // Returning false when the mode is already set avoids an empty undo step. It
                    // also means that choosing the camera radio again does not put the as-shot
                    // fine adjustment back over a value changed since.
                    if (current == kModeCamera) return false;
                    block->WhiteBalanceMode = kModeCamera;
                    if (asShotAdjust) block->TemperatureAdjust = *asShotAdjust;
                    return true;
                case 1:
                    if (current == kModeTemperature) return false;
                    block->WhiteBalanceMode = kModeTemperature;
                    return true;
                default: {
                    // The remembered preset goes through the table like one from the palette. With
                    // the initial 13 the mode becomes 13, unless SetWhiteBalancePreset or this
                    // branch has remembered another one.
                    const int32_t mode = WhiteBalanceModeOfPreset(m_whiteBalancePreset);
                    if (mode < 0 || mode == current) return false;
                    block->WhiteBalanceMode = mode;
                    // Stores the index that belongs to the mode, so a folded index such as 2 would
                    // be remembered as 4. The write needs m_lock, which the guard at the top of
                    // the lambda holds.
                    m_whiteBalancePreset = WhiteBalancePresetOfMode(mode);
                    return true;
                }
            }
        });
}

void BfViewDevelopment::SetWhiteBalancePreset(int32_t presetIndex) {
    const XpSharedPtr<BfDocument> target = document();
    const int32_t mode = WhiteBalanceModeOfPreset(presetIndex);
    if (!target || mode < 0) return;
    executeDevelopment(target, kBfDevColorTemperature, false, [&](BfDevelopmentParameters& clone) {
        QnUserParameter* block = clone.GetUserParameter();
        // Compared with the document's own set: choosing the preset shown
        // changes nothing.
        if (block->WhiteBalanceMode == mode) return false;
        block->WhiteBalanceMode = mode;
        // Taken only now because the lines above touch nothing but the clone, which
        // executeDevelopment has locked.
        XpSingleLock guard(&m_lock);
        m_whiteBalancePreset = WhiteBalancePresetOfMode(mode);
        return true;
    });
}

// The pick mode is state of the document's view settings, not a development parameter. No command
// is built, and the white balance stays as it is until ApplyGrayPoint receives a rectangle.
void BfViewDevelopment::StartGrayPicking(bool area) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    if (BfViewSettings* settings = target->GetViewSettings())
        settings->SetPickMode(area ? kPickArea : kPickPoint);
}

void BfViewDevelopment::CancelGrayPicking() {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    if (BfViewSettings* settings = target->GetViewSettings()) settings->SetPickMode(0);
}

int32_t BfViewDevelopment::GetPickMode() const {
    const XpSharedPtr<BfDocument> target = document();
    BfViewSettings* settings = target ? target->GetViewSettings() : nullptr;
    return settings ? settings->GetPickMode() : 0;
}

// Maps the corners of the picked rectangle back through the crop and inclination the view shows,
// then stores them as one finished step. Unlike the sliders it does not compare with the copy, so
// picking the same spot twice executes two commands. The pick mode is not touched here.
void BfViewDevelopment::ApplyGrayPoint(const XpRectTemplate<long>& rect) {
    const XpSharedPtr<BfDocument> target = validDocument();
    if (!target || rect.IsEmpty()) return;
    const XpSizeTemplate<long> size = GetSourceSize();
    if (size.cx <= 0 || size.cy <= 0) return;

    // A private copy of the block lets the mapping below run without holding m_lock, and all four
    // corners see the same crop and angle even if a refresh replaces the copy meanwhile.
    QnUserParameter shown;  // the copy undoes crop and inclination
    {
        XpSingleLock guard(&m_lock);
        const QnUserParameter* copy = m_parameters ? m_parameters->GetUserParameter() : nullptr;
        if (!copy) return;
        shown = *copy;
    }
    // Corners: 0 top left, 1 bottom right, then top right and bottom left.
    const long xs[4] = {rect.left, rect.right - 1, rect.right - 1, rect.left};
    // Right and bottom are exclusive, so the last pixel inside is one less. A rectangle 10, 20,
    // 13, 22 gives the corners (10, 20), (12, 21), (12, 20) and (10, 21); a one-pixel pick gives
    // the same corner four times. The order must match the X0 to Y3 fields written below.
    const long ys[4] = {rect.top, rect.bottom - 1, rect.top, rect.bottom - 1};
    int32_t corner[4][2];
    for (int i = 0; i < 4; ++i) {
        double x = 0.0, y = 0.0;
        // Main-image coordinates fit an int: the display is far smaller.
        const int px = static_cast<int>(std::clamp<long>(xs[i], INT32_MIN, INT32_MAX));
        const int py = static_cast<int>(std::clamp<long>(ys[i], INT32_MIN, INT32_MAX));
        shown.MapPointToSource(&x, &y, px, py, static_cast<int>(size.cx),
                               static_cast<int>(size.cy));
        corner[i][0] = GrayCorner(x);
        corner[i][1] = GrayCorner(y);
    }
    executeDevelopment(target, kBfDevGrayPoint, false, [&](BfDevelopmentParameters& clone) {
        QnUserParameter* block = clone.GetUserParameter();
        // Mode and corners go into the same command, so one undo takes back both.
        block->WhiteBalanceMode = kModeGrayPoint;
        block->GrayPointX0 = corner[0][0];
        block->GrayPointY0 = corner[0][1];
        block->GrayPointX1 = corner[1][0];
        block->GrayPointY1 = corner[1][1];
        block->GrayPointX2 = corner[2][0];
        block->GrayPointY2 = corner[2][1];
        block->GrayPointX3 = corner[3][0];
        block->GrayPointY3 = corner[3][1];
        return true;
    });
}

// ---------------------------------------------------------------- noise reduction

void BfViewDevelopment::SetNrOption(int32_t option) {
    if (option < kBfNrOptionMin || option > kBfNrOptionMax) return;
    XpSingleLock guard(&m_lock);
    if (!m_parameters) return;
    // Edits the copy on purpose and builds no command. The difference this makes between the copy
    // and the document is how SetNr recognises a changed option, so this has to be called before
    // SetNr.
    m_parameters->NrOption = option;
    m_nrOptionChosen = option;
}

int32_t BfViewDevelopment::GetNrOption() const {
    XpSingleLock guard(&m_lock);
    return m_parameters ? m_parameters->NrOption : 0;
}

void BfViewDevelopment::SetNr(int32_t enable, int32_t gain, int32_t chroma, int32_t edge) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    enable = InRange("enableNR", enable);
    gain = InRange("nrGain", gain);
    chroma = InRange("nrChroma", chroma);
    edge = InRange("nrEdge", edge);

    // Has to be an int32_t that fill captures by reference. executeDevelopment takes it by const
    // reference, and a variable of another type would bind to a temporary that keeps the 0.
    int32_t code = 0;
    auto fill = [&](BfDevelopmentParameters& clone) {
        XpSingleLock guard(&m_lock);
        m_nrOptionChosen = -1;  // used now, whatever comes of it
        if (!m_parameters || !m_parameters->GetUserParameter()) return false;
        const QnUserParameter& copy = *m_parameters->GetUserParameter();
        QnUserParameter* block = clone.GetUserParameter();
        // The copy holds the option the radio chose, the clone the document's. This is tested
        // before enable, so that switching to an option that disables noise reduction is still
        // written.
        if (m_parameters->NrOption != clone.NrOption) {
            // A new option writes everything, changed or not.
            block->enableNR = enable;
            block->nrGain = gain;
            block->nrChroma = chroma;
            block->nrEdge = edge;
            clone.NrOption = m_parameters->NrOption;
            code = kBfDevNrEnable;
            return true;
        }
        // With the option unchanged and noise reduction off, slider values are ignored.
        if (enable == 0) return false;
        // One call carries at most one changed value. If gain and chroma both differ from the
        // copy, only gain is written, and chroma still differs when the next call compares.
        if (gain != copy.nrGain) {
            block->nrGain = gain;
            code = kBfDevNrGain;
        } else if (chroma != copy.nrChroma) {
            block->nrChroma = chroma;
            code = kBfDevNrChroma;
        } else if (edge != copy.nrEdge) {
            block->nrEdge = edge;
            code = kBfDevNrEdge;
        } else {
            return false;
        }
        return true;
    };
    // The code is known only once the clone is compared.
    executeDevelopment(target, code, true, fill);
}

// ---------------------------------------------------------------- HVK

bool BfViewDevelopment::GetHvkParameters(int32_t* mode, int32_t* level, int32_t* highlight,
                                         int32_t* shadow) const {
    XpSingleLock guard(&m_lock);
    const QnUserParameter* block = m_parameters ? m_parameters->GetUserParameter() : nullptr;
    // Tested before the first output is written, so a false result leaves all four untouched. Each
    // pointer may be null when the caller does not need that value.
    if (!block) return false;
    if (mode) *mode = block->enableHVK;
    if (level) *level = block->HVKAnkle;
    if (highlight) *highlight = block->HVKShoulder;
    if (shadow) *shadow = block->HVKShadowDetail;
    return true;
}

void BfViewDevelopment::SetHvkParameters(int32_t mode, int32_t level, int32_t highlight,
                                         int32_t shadow, int32_t /*tag*/) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    mode = InRange("enableHVK", mode);
    level = InRange("HVKAnkle", level);
    highlight = InRange("HVKShoulder", highlight);
    shadow = InRange("HVKShadowDetail", shadow);

    // Without a copy there is nothing to compare with, and the method gives up rather than treat
    // these zeros as the current state.
    int32_t current[4] = {0, 0, 0, 0};
    if (!GetHvkParameters(&current[0], &current[1], &current[2], &current[3])) return;

    int32_t code = 0;
    executeDevelopment(target, code, true, [&](BfDevelopmentParameters& clone) {
        QnUserParameter* block = clone.GetUserParameter();
        // A new mode takes the three values along even when they are unchanged, and even for modes
        // other than manual.
        if (mode != current[0]) {
            block->enableHVK = mode;
            block->HVKAnkle = level;
            block->HVKShoulder = highlight;
            block->HVKShadowDetail = shadow;
            code = kBfDevHvk;
        }
        if (mode == 2) {
            // Tested in the palette's order: highlight, level, shadow.
            const struct {
                int32_t value;
                int32_t shown;
                int32_t QnUserParameter::*field;
                int32_t code;
            } values[3] = {
                {highlight, current[2], &QnUserParameter::HVKShoulder, kBfDevHvkShoulder},
                {level, current[1], &QnUserParameter::HVKAnkle, kBfDevHvkAnkle},
                {shadow, current[3], &QnUserParameter::HVKShadowDetail, kBfDevHvkShadowDetail},
            };
            for (const auto& v : values) {
                if (v.value == v.shown) continue;
                block->*v.field = v.value;
                // The first difference sets its own code, and a further one turns it into the
                // combined code. Highlight and shadow changed together go from 10031 to 10037.
                // After a mode change the code is already 10037 and stays so.
                code = code == 0 ? v.code : kBfDevHvk;
            }
        }
        // Zero means that neither the mode nor, in manual mode, a value differed, so the command
        // is cancelled.
        return code != 0;
    });
}

// ---------------------------------------------------------------- peripheral illumination

bool BfViewDevelopment::GetPeripheralIllumination(int32_t* radius, int32_t* central,
                                                  int32_t* peripheral) const {
    XpSingleLock guard(&m_lock);
    if (!m_parameters) return false;
    int32_t r = 0, c = 0, p = 0;
    m_parameters->GetShadingCorrection(&r, &c, &p);
    if (radius) *radius = r;
    if (central) *central = c;
    if (peripheral) *peripheral = p;
    return true;
}

void BfViewDevelopment::SetPeripheralIllumination(int32_t radius, int32_t central,
                                                  int32_t peripheral) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;
    int32_t r = 0, c = 0, p = 0;
    if (!GetPeripheralIllumination(&r, &c, &p)) return;
    // A kept value is taken from the copy as it stands, without clamping; only values passed in
    // are limited. The test for -1 has to come first, or the clamp would turn the marker into a
    // real setting.
    const int32_t nr = radius == -1 ? r
                                    : std::clamp(radius, BfShadingRange::kRadiusMin,
                                                 BfShadingRange::kRadiusMax);
    const int32_t nc = central == -1 ? c
                                     : std::clamp(central, BfShadingRange::kStrengthMin,
                                                  BfShadingRange::kStrengthMax);
    const int32_t np = peripheral == -1 ? p
                                        : std::clamp(peripheral, BfShadingRange::kStrengthMin,
                                                     BfShadingRange::kStrengthMax);
    // Compares the clamped values, so a slider pushed further beyond its limit builds no more
    // commands once the limit is stored.
    if (nr == r && nc == c && np == p) return;
    executeDevelopment(target, kBfDevPeripheralIllumination, true,
                       [&](BfDevelopmentParameters& clone) {
                           // All three values are written together, so the two that were kept come
                           // from the view's copy rather than from the clone.
                           clone.SetShadingCorrection(nr, nc, np);
                           return true;
                       });
}

void BfViewDevelopment::SetCentralRadius(int32_t value) {
    // Passing -1 on would ask the combined setter to keep all three values. Returning here makes
    // it plain that -1 cannot be set through this method.
    if (value == -1) return;  // -1 means "keep" to the combined setter
    SetPeripheralIllumination(value, -1, -1);
}
void BfViewDevelopment::SetCentralStrength(int32_t value) {
    if (value == -1) return;
    SetPeripheralIllumination(-1, value, -1);
}
void BfViewDevelopment::SetPeripheralStrength(int32_t value) {
    if (value == -1) return;
    SetPeripheralIllumination(-1, -1, value);
}

// ---------------------------------------------------------------- lens corrections

void BfViewDevelopment::SetDistortionCorrection(int32_t value) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target || (value != 1 && value != 2)) return;
    // The getter gives 0 without a copy, which equals neither accepted value, so the command is
    // then built.
    if (GetDistortionCorrection() == value) return;
    executeDevelopment(target, kBfDevDistortionCorrection, true,
                       [&](BfDevelopmentParameters& clone) {
                           clone.GetUserParameter()->DistortionCorrection = value;
                           return true;
                       });
}

void BfViewDevelopment::SetChromaticAberrationCorrection(int32_t value) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target || (value != 1 && value != 2)) return;
    if (GetChromaticAberrationCorrection() == value) return;
    executeDevelopment(target, kBfDevAberrationCorrection, true,
                       [&](BfDevelopmentParameters& clone) {
                           clone.GetUserParameter()->AberrationCorrection = value;
                           return true;
                       });
}

// ---------------------------------------------------------------- trimming and inclination

XpSizeTemplate<long> BfViewDevelopment::GetSourceSize() const {
    const XpSharedPtr<BfDocument> target = document();
    vexo_quenor::IQnImage* image = target ? target->GetQnImage() : nullptr;
    if (!image) return {};
    QnRectT<int> area = image->GetImageRect(-1);
    area = image->FromSensorRect(area);
    // Callers take an empty size as "no usable source": ApplyGrayPoint gives up, and
    // SetTrimAndInclination skips the limit to the source area.
    if (area.Width() <= 0 || area.Height() <= 0) return {};
    return XpSizeTemplate<long>(area.Width(), area.Height());
}

_tagTrimmingInclinationStatus BfViewDevelopment::GetTrimAndInclination() const {
    _tagTrimmingInclinationStatus status;
    bool cropOn = false;
    QnRectT<int> crop;
    bool rotationOn = false;
    int32_t angle = 0;
    {
        // The values are copied out in one go, and the document and its image are asked only after
        // the lock is released. This keeps to the order of document lock first, view lock second.
        XpSingleLock guard(&m_lock);
        const QnUserParameter* block = m_parameters ? m_parameters->GetUserParameter() : nullptr;
        if (!block) return status;
        cropOn = block->IsCropOn();
        crop = block->CropRect;
        rotationOn = block->RotationEnable == 1;
        angle = block->RotationAngle;
    }
    status.trimming = cropOn;
    if (cropOn) {
        XpRectTemplate<long> rect(crop.left, crop.top, crop.right, crop.bottom);
        const XpSharedPtr<BfDocument> target = document();
        BfImage* image = target ? target->GetImage(0) : nullptr;
        if (image)
            if (const XpSharedPtr<BfPixmap> display =
                    image->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull)) {
                const XpSizeTemplate<long> size = GetSourceSize();
                // The stored crop is in unrotated source coordinates, hence the unswapped source
                // size. Without an image or display pixmap the rectangle is returned unrotated.
                rect.RotateRect(display->GetRotation(), size.cx, size.cy);
            }
        status.rect = rect;
        // Classified after the turn, so the aspect class describes the crop as displayed: a
        // landscape crop under a quarter turn counts as portrait.
        status.preset = BfGetTrimAspectPreset(rect);
    }
    // The angle is stored in thousandths of a degree, so 2500 reads as 2.5. With rotation switched
    // off a leftover stored angle is not reported.
    status.angle = rotationOn ? angle * 0.001 : 0.0;
    return status;
}

void BfViewDevelopment::SetTrimAndInclination(const _tagTrimmingInclinationStatus& status) {
    const XpSharedPtr<BfDocument> target = document();
    if (!target) return;

    bool cropOn = status.trimming;
    QnRectT<int> crop;
    if (cropOn) {
        const XpSizeTemplate<long> size = GetSourceSize();
        const int32_t rotation = target->GetImageInformation()->GetRotation();
        long width = size.cx, height = size.cy;
        // An odd rotation exchanges the sides, and the incoming rectangle refers to the turned
        // picture. A 6000 by 4000 source with rotation 1 is therefore passed on as 4000 by 6000.
        if (rotation & 1) std::swap(width, height);
        XpRectTemplate<long> rect = status.rect;
        rect.ReverseRotateRect(rotation, width, height);
        if (size.cx > 0 && size.cy > 0) {
            // The crop never reaches outside the source.
            XpRectTemplate<long> inside;
            // Done after turning back, when the rectangle and the limits are both in source
            // coordinates. A left edge of -20 becomes 0, and a rectangle wholly outside becomes
            // empty, which switches trimming off below.
            inside.Intersect(rect, XpRectTemplate<long>(0, 0, size.cx, size.cy));
            rect = inside;
        }
        auto toInt = [](long v) {
            return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
        };
        crop = QnRectT<int>(toInt(rect.left), toInt(rect.top), toInt(rect.right),
                            toInt(rect.bottom));
        // Nothing left to keep: trimming off rather than an empty picture.
        if (rect.IsEmpty()) cropOn = false;
    }
    // Infinity and NaN count as no inclination. This has to come before the clamp, which would let
    // a NaN through to the integer cast.
    double degrees = std::isfinite(status.angle) ? status.angle : 0.0;
    degrees = std::clamp(degrees, -kMaxInclination, kMaxInclination);
    const int32_t rotationFlag = degrees != 0.0 ? 1 : 0;
    // Thousandths of a degree, as GetTrimAndInclination reads them: 2.5 is stored as 2500, and 12
    // is first limited to 10 and stored as 10000.
    const int32_t rotationValue = rotationFlag ? static_cast<int32_t>(degrees * 1000.0) : 0;

    {
        // Nothing changes: no command, no undo step, no redevelopment.
        XpSingleLock guard(&m_lock);
        const QnUserParameter* copy = m_parameters ? m_parameters->GetUserParameter() : nullptr;
        // Details that are switched off do not count: the rectangles are compared only with
        // trimming on, the angles only with inclination on. A RotationEnable other than 1 counts
        // as off, as in the getter. Without a copy the command is built.
        if (copy && copy->IsCropOn() == cropOn &&
            (!cropOn || (copy->CropRect.left == crop.left && copy->CropRect.top == crop.top &&
                         copy->CropRect.right == crop.right &&
                         copy->CropRect.bottom == crop.bottom)) &&
            (copy->RotationEnable == 1 ? 1 : 0) == rotationFlag &&
            (rotationFlag == 0 || copy->RotationAngle == rotationValue))
            return;
    }
    const bool built = executeDevelopment(
        target, kBfDevTrimAndInclination, true, [&](BfDevelopmentParameters& clone) {
            QnUserParameter* block = clone.GetUserParameter();
            if (cropOn)
                block->SetCrop(crop);
            else
                block->ClearCrop();
            // Flag and angle are written even when only the crop changed; switching inclination
            // off also resets the stored angle to 0.
            block->RotationEnable = rotationFlag;
            block->RotationAngle = rotationValue;
            return true;
        });
    // Counted only when a command was really executed, so unchanged settings and a document
    // without an image do not enter the statistics.
    if (built)
        if (BfStatisticsManager* statistics = Statistics())
            statistics->CountEditCroppingAndInclination(target->GetDocumentType());
}
