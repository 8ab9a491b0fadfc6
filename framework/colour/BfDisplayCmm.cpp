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
    // The working space is sRGB; the program's own profile of it stands in
    // when installed, Little CMS's built-in sRGB otherwise.
    const XpStringT<char> internalPath = XpGetResourcePath("Vexo_QRB_Internal.icc");
    const int32_t status = m_manager.PrepareTransform(internalPath, displayPath);
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_displayPath = m_manager.IsIdentity() ? XpStringT<char>("") : displayPath;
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
