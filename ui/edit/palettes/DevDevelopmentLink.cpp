/*
 * Forwards a palette's changes and reads to the development view it was built on. One table pairs
 * a development code with the view's setter and getter as member pointers, so that SetValue and
 * GetValue share a single lookup. The remaining operations hand their arguments straight to the
 * view. Without a view the changes do nothing and the reads give 0 or false.
 */
#include "ui/edit/palettes/DevDevelopmentLink.h"

#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"

namespace {

struct OneValue {
    int32_t code;
    void (BfViewDevelopment::*set)(int32_t);
    int32_t (BfViewDevelopment::*get)() const;
};

// A null getter marks the three peripheral illumination codes: they are set one by one but read
// together, through the fallback at the end of GetValue.
const OneValue kOneValue[] = {
    {kBfDevColorTemperature, &BfViewDevelopment::SetColorTemperature, &BfViewDevelopment::GetColorTemperature},
    {kBfDevTemperatureAdjust, &BfViewDevelopment::SetTemperatureAdjust, &BfViewDevelopment::GetTemperatureAdjust},
    {kBfDevColorRendering, &BfViewDevelopment::SetColorRendering, &BfViewDevelopment::GetColorRendering},
    {kBfDevSaturation, &BfViewDevelopment::SetSaturation, &BfViewDevelopment::GetSaturation},
    {kBfDevContrast, &BfViewDevelopment::SetContrast, &BfViewDevelopment::GetContrast},
    {kBfDevExposure, &BfViewDevelopment::SetExposure, &BfViewDevelopment::GetExposure},
    {kBfDevApConGain, &BfViewDevelopment::SetApConGain, &BfViewDevelopment::GetApConGain},
    {kBfDevOverShoot, &BfViewDevelopment::SetOverShoot, &BfViewDevelopment::GetOverShoot},
    {kBfDevUnderShoot, &BfViewDevelopment::SetUnderShoot, &BfViewDevelopment::GetUnderShoot},
    {kBfDevThreshold, &BfViewDevelopment::SetThreshold, &BfViewDevelopment::GetThreshold},
    {kBfDevNrGain, &BfViewDevelopment::SetNrGain, &BfViewDevelopment::GetNrGain},
    {kBfDevNrEdge, &BfViewDevelopment::SetNrEdge, &BfViewDevelopment::GetNrEdge},
    {kBfDevHue, &BfViewDevelopment::SetHue, &BfViewDevelopment::GetHue},
    {kBfDevNrChroma, &BfViewDevelopment::SetNrChroma, &BfViewDevelopment::GetNrChroma},
    {kBfDevFlagHueTurnBlock, &BfViewDevelopment::SetFlagHueTurnBlock, &BfViewDevelopment::GetFlagHueTurnBlock},
    {kBfDevNrEnable, &BfViewDevelopment::SetNrEnable, &BfViewDevelopment::GetNrEnable},
    {kBfDevPeripheralIllumination, &BfViewDevelopment::SetCentralRadius, nullptr},
    {kBfDevCentralStrength, &BfViewDevelopment::SetCentralStrength, nullptr},
    {kBfDevPeripheralStrength, &BfViewDevelopment::SetPeripheralStrength, nullptr},
};

// Null means that the code has no one-value setter; both callers test for it before they use the
// entry.
const OneValue* Find(int32_t code)
{
    for (const OneValue& entry : kOneValue)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

bool DevDevelopmentLink::SetValue(int32_t code, int32_t value)
{
    const OneValue* entry = Find(code);
    if (!entry) return false;
    // The result tells whether the code is known, not whether a view took the value: a known code
    // without a view still gives true.
    if (m_view) (m_view->*entry->set)(value);
    return true;
}

void DevDevelopmentLink::SetHvkParameters(int32_t mode, int32_t level, int32_t highlight, int32_t shadow,
                                          int32_t code)
{
    if (m_view) m_view->SetHvkParameters(mode, level, highlight, shadow, code);
}

void DevDevelopmentLink::SetPeripheralIllumination(int32_t radius, int32_t central, int32_t peripheral)
{
    if (m_view) m_view->SetPeripheralIllumination(radius, central, peripheral);
}

void DevDevelopmentLink::ApplyDevelopment()
{
    if (m_view) m_view->ApplyDevelopment();
}

void DevDevelopmentLink::Change(const char* /*what*/, const std::function<void(BfViewDevelopment&)>& call)
{
    // An empty function is skipped, because calling one would throw std::bad_function_call.
    if (m_view && call) call(*m_view);
}

int32_t DevDevelopmentLink::GetValue(int32_t code) const
{
    const OneValue* entry = Find(code);
    if (!m_view || !entry) return 0;
    if (entry->get) return (m_view->*entry->get)();
    int32_t radius = 0, central = 0, peripheral = 0;
    if (!m_view->GetPeripheralIllumination(&radius, &central, &peripheral)) return 0;
    // The last branch answers for every code but the first two, so another table entry with a null
    // getter would be read as the peripheral strength unless it gets its own case here.
    return code == kBfDevPeripheralIllumination ? radius : code == kBfDevCentralStrength ? central : peripheral;
}

bool DevDevelopmentLink::GetHvkParameters(int32_t* mode, int32_t* level, int32_t* highlight, int32_t* shadow) const
{
    return m_view && m_view->GetHvkParameters(mode, level, highlight, shadow);
}
