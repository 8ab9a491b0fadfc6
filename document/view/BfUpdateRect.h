#pragma once
// The payload of the display-image-updated notification (20009): the
// resolution whose display pixels changed and the changed rectangle in that
// resolution's pixel map.

#include <cstdint>

#include "framework/core/BfObject.h"
#include "platform/geometry/XpRect.h"

class BfUpdateRect : public BfObject {
public:
    BfUpdateRect(int32_t resolution, const XpRectTemplate<long>& rect)
        : m_resolution(resolution), m_rect(rect) {}
    ~BfUpdateRect() override = default;

    int32_t GetResolution() const { return m_resolution; }
    const XpRectTemplate<long>& GetRect() const { return m_rect; }

private:
    int32_t m_resolution;
    XpRectTemplate<long> m_rect;
};
