#include "document/image/BfViewSettings.h"

#include <algorithm>

void BfViewSettings::SetZoomRatio(double ratio) { m_zoomRatio.store(std::min(ratio, kMaxZoomRatio)); }

bool BfViewSettings::CanZoomOut() const
{
    const double zoom = GetZoomRatio();
    const double fit = GetFitRatio();
    if (fit > kMinZoomRatio) return zoom > kMinZoomRatio;
    // Below the smallest step the fit ratio is the floor, compared in whole
    // percents so a zoom that reached it is not offered another step.
    return static_cast<long>(zoom * 100.0) > static_cast<long>(fit * 100.0);
}

XpRectTemplate<long> BfViewSettings::GetViewRect() const
{
    std::lock_guard<std::mutex> lock(m_rectLock);
    return m_viewRect;
}

void BfViewSettings::SetViewRect(const XpRectTemplate<long>& rect)
{
    std::lock_guard<std::mutex> lock(m_rectLock);
    m_viewRect = rect;
}
