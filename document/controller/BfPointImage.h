#pragma once
// The payload of the mouse-point notification (20015): the image point under
// the pointer in one pane, (-1, -1) when the pointer left the image. The
// image view posts it; the controller answers with the pixel information.

#include <cstdint>

#include "framework/core/BfObject.h"

class BfPointImage : public BfObject {
public:
    BfPointImage(int32_t imageIndex, int32_t x, int32_t y)
        : m_imageIndex(imageIndex), m_x(x), m_y(y) {}
    ~BfPointImage() override = default;

    int32_t GetImageIndex() const { return m_imageIndex; }
    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }

private:
    int32_t m_imageIndex;
    int32_t m_x;
    int32_t m_y;
};
