#include "framework/colour/BfDisplayCmm.h"

#include "framework/config/BfConfiguration.h"
#include "platform/files/XpPath.h"

BfDisplayCmm::BfDisplayCmm() = default;
BfDisplayCmm::~BfDisplayCmm() = default;

int32_t BfDisplayCmm::PrepareMonitorTransform()
{
    XpStringT<char> displayPath;
    if (const BfConfiguration* configuration = BfGetConfiguration()) {
        if (configuration->GetUseMonitorProfile())
            displayPath = configuration->GetMonitorProfilePath();
    }
    (void)PrepareForDisplayProfile(displayPath);
    return 1;
}

int32_t BfDisplayCmm::PrepareForDisplayProfile(const XpStringT<char>& displayPath)
{
    // The display pixels are the raw engine's output, in the wide-gamut
    // working space the internal profile describes: shown as if they were
    // sRGB they would look washed out. They go to the monitor's profile, or
    // to sRGB when there is none (or when it cannot be used).
    const XpStringT<char> internalPath = XpGetResourcePath("Vexo_QRB_Internal.icc");
    const XpStringT<char> srgbPath = XpGetResourcePath("Vexo_sRGB.icc");
    int32_t status = kXpCmmOk;
    bool monitor = false;
    if (!displayPath.IsEmpty()) {
        status = m_manager.PrepareTransform(internalPath, displayPath);
        monitor = status == kXpCmmOk;
    }
    if (!monitor) {
        const int32_t toSrgb = m_manager.PrepareTransform(internalPath, srgbPath);
        if (status == kXpCmmOk) status = toSrgb;
    }
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_displayPath = monitor ? displayPath : XpStringT<char>("");
    }
    m_ready.store(true);
    return status;
}

int32_t BfDisplayCmm::TransformRect(XpPixmapBase* pixmap, const XpRectTemplate<long>& rect)
{
    const long width = rect.right - rect.left;
    if (width < 0) return int32_t(width);
    const long height = rect.bottom - rect.top;
    if (height < 0) return int32_t(height);
    if (!m_ready.load()) return 0;
    return m_manager.TransformRect(pixmap, rect.left, rect.top, width, height);
}

XpStringT<char> BfDisplayCmm::GetDisplayProfilePath() const
{
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_displayPath;
}
