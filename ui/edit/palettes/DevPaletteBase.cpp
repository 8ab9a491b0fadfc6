/*
 * Turns a palette's control events into values written to the development link and into commits. A
 * handler reads the tag's slider through m_controls, UpdateDevelopment writes the value or its
 * whole group, and ApplyDevelopment commits. Steps and typed values do both within one call, while
 * a slider action leaves its commit to a zero-delay clock callback kept per tag in m_pending.
 * Reset writes without committing. The lock and a missing link stop writes and commits alike.
 */
#include "ui/edit/palettes/DevPaletteBase.h"

#include <syslog.h>

#include <algorithm>

#include "document/view/BfDevelopmentCodes.h"
#include "ui/edit/BmTabSwitch.h"
#include "ui/edit/palettes/DevDevelopmentLink.h"
#include "ui/kit/KitClock.h"

namespace {

// Controls whose own value goes to their code's one-value setter.
bool IsOneValueTag(int tag)
{
    switch (tag) {
    case kBfDevColorTemperature: case kBfDevTemperatureAdjust: case kBfDevColorRendering:
    case kBfDevSaturation: case kBfDevContrast: case kBfDevExposure: case kBfDevApConGain:
    case kBfDevOverShoot: case kBfDevUnderShoot: case kBfDevThreshold: case kBfDevHue:
    case kBfDevPeripheralIllumination: case kBfDevCentralStrength: case kBfDevPeripheralStrength:
        return true;
    default:
        return false;
    }
}

bool IsNrTag(int tag) { return tag == kBfDevNrGain || tag == kBfDevNrEdge || tag == kBfDevNrChroma; }

bool IsHvkTag(int tag) { return tag == kBfDevHvkShoulder || tag == kBfDevHvkShadowDetail || tag == kBfDevHvkAnkle; }

}  // namespace

DevPaletteBase::DevPaletteBase(DevPaletteControls& controls) : m_controls(controls) {}

DevPaletteBase::~DevPaletteBase()
{
    // The scheduled callbacks capture this object, so none may stay on a clock after it is gone.
    for (const auto& [tag, pending] : m_pending) pending.clock->Cancel(pending.id);
}

void DevPaletteBase::Initialize(DevDevelopmentLink* development)
{
    m_development = development;
    m_locked = false;
}

// For the noise-reduction and HVK tags `value` is not used: the group is read back from the
// controls, so the slider must already hold its new value when this is called.
void DevPaletteBase::UpdateDevelopment(int tag, int value)
{
    if (m_locked || !m_development) return;
    if (IsNrTag(tag)) {
        int32_t enable = 0, amount = 0, chroma = 0, edge = 0;
        // False, which the default getters return, means the palette has no such group, and
        // nothing is written.
        if (!m_controls.GetNrParams(&enable, &amount, &chroma, &edge)) return;
        m_development->SetValue(kBfDevNrEnable, enable);
        m_development->SetValue(kBfDevNrGain, amount);
        m_development->SetValue(kBfDevNrChroma, chroma);
        m_development->SetValue(kBfDevNrEdge, edge);
    } else if (IsHvkTag(tag)) {
        int32_t mode = 0, level = 0, highlight = 0, shadow = 0;
        if (!m_controls.GetHvkParams(&mode, &level, &highlight, &shadow)) return;
        m_development->SetHvkParameters(mode, level, highlight, shadow, kBfDevHvkShoulder);
        syslog(LOG_DEBUG, "setHVK with Enable:%d Proc:%d High%d Detail:%d", mode, level, highlight, shadow);
    } else if (IsOneValueTag(tag)) {
        if (tag == kBfDevApConGain)
            syslog(LOG_DEBUG, "_updateDevelopment-BF_COMMAND_DEVELOP_APACON_GAIN tag: %d", value);
        m_development->SetValue(tag, value);
    }
}

void DevPaletteBase::ApplyDevelopment()
{
    if (m_locked || !m_development) return;
    m_development->ApplyDevelopment();
}

void DevPaletteBase::SliderAction(int tag, bool dragging, bool writeField)
{
    const std::optional<DevPaletteControls::Slider> slider = m_controls.SliderState(tag);
    if (!slider) return;
    // Set on every drag event so that MaySetSlider refuses a refresh of this slider while the
    // pointer holds it.
    m_movingTag = tag;
    if (dragging) return;
    // Cleared before the value is applied, so that a refresh from here on may set this slider
    // again.
    m_movingTag = kNoTag;
    UpdateDevelopment(tag, slider->value);
    if (writeField) m_controls.SetFieldText(tag, DevIntegerText(slider->value));
    // A drag has no commit of its own: the one scheduled here runs once the
    // release has been handled, however many events the gesture had.
    Schedule(tag);
}

// The clock callback has already erased its entry, so Unschedule finds nothing then; on a direct
// call it cancels the waiting commit, which would otherwise commit a second time.
void DevPaletteBase::FinishTrack(int tag)
{
    Unschedule(tag);
    ApplyDevelopment();
}

void DevPaletteBase::Minus(int tag)
{
    const std::optional<DevPaletteControls::Slider> slider = m_controls.SliderState(tag);
    if (!slider) return;
    StepTo(tag, DevStepDown(slider->value, slider->min, slider->max, m_controls.NumDivide(tag)));
}

void DevPaletteBase::Plus(int tag)
{
    const std::optional<DevPaletteControls::Slider> slider = m_controls.SliderState(tag);
    if (!slider) return;
    StepTo(tag, DevStepUp(slider->value, slider->min, slider->max, m_controls.NumDivide(tag)));
}

void DevPaletteBase::StepTo(int tag, int value, const std::string& text)
{
    if (!m_controls.SliderState(tag)) return;
    m_controls.SetSliderValue(tag, value);
    // Read back because the slider bounds what it is given: a step up from 100 in -100 .. 100 asks
    // for 110, and the 100 it keeps is what gets applied and shown.
    const int shown = m_controls.SliderState(tag)->value;
    UpdateDevelopment(tag, shown);
    ApplyDevelopment();
    m_controls.SetFieldText(tag, text.empty() ? DevIntegerText(shown) : text);
}

void DevPaletteBase::EditDirect(int tag, std::optional<double> typed)
{
    if (g_bmTabSwitchPending) return;
    const std::optional<DevPaletteControls::Slider> slider = m_controls.SliderState(tag);
    if (!slider) return;
    // Text that is no number changes nothing; the refresh puts the value back.
    if (!typed) {
        m_controls.UpdateControls();
        return;
    }
    TypeTo(tag, DevClampTyped(*typed, slider->min, slider->max));
}

void DevPaletteBase::TypeTo(int tag, int value)
{
    if (!m_controls.SliderState(tag)) return;
    m_controls.SetSliderValue(tag, value);
    // Unlike StepTo, this ends in a full refresh, which replaces the typed text with the palette's
    // own.
    UpdateDevelopment(tag, m_controls.SliderState(tag)->value);
    ApplyDevelopment();
    m_controls.UpdateControls();
}

void DevPaletteBase::Reset(int tag)
{
    if (m_development && !m_locked) {
        const BfDevelopmentCodeInfo* info = BfFindDevelopmentCode(tag);
        if (tag == kBfDevHvk && info) {
            // Four values are needed here, in the order mode, level, highlight, shadow.
            const std::vector<int32_t>& r = info->reset;
            m_development->SetHvkParameters(r[0], r[1], r[2], r[3], kBfDevHvkShoulder);
        } else if (tag == kBfDevPeripheralIllumination || tag == kBfDevCentralStrength ||
                   tag == kBfDevPeripheralStrength) {
            // Whichever of the three tags the button carries, its own code's list supplies all
            // three values.
            const std::vector<int32_t>& r = info->reset;
            m_development->SetPeripheralIllumination(r[0], r[1], r[2]);
        } else if (IsOneValueTag(tag) || IsNrTag(tag)) {
            // Sharpness and noise reduction reset their whole group in one click.
            for (const int32_t code : BfGetDevelopmentResetGroup(tag))
                if (const BfDevelopmentCodeInfo* member = BfFindDevelopmentCode(code))
                    m_development->SetValue(code, member->reset.front());
        }
    }
    // Runs even when the lock or a missing link kept the values as they were.
    m_controls.CheckCommandUI();
}

void DevPaletteBase::Schedule(int tag)
{
    // Leaves at most one commit waiting per tag, so a burst of wheel or key events on one slider
    // ends in a single commit.
    Unschedule(tag);
    KitClock& clock = KitGetClock();
    const uint64_t id = clock.Schedule(0, [this, tag] {
        // Erased first, so that FinishTrack does not cancel the callback under way and
        // HasPendingCommit is already false during the commit.
        m_pending.erase(tag);
        FinishTrack(tag);
    });
    // The clock is kept beside the id because an id can only be cancelled on the clock that gave
    // it.
    m_pending[tag] = Pending{&clock, id};
}

void DevPaletteBase::Unschedule(int tag)
{
    const auto found = m_pending.find(tag);
    if (found == m_pending.end()) return;
    found->second.clock->Cancel(found->second.id);
    m_pending.erase(found);
}
