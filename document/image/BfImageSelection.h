#pragma once
// A rectangle selected on one of a document's two images, kept in the
// document summary. No lock: its users hold the document's locks.

#include <cstdint>

#include "platform/geometry/XpRect.h"

class BfImageSelection {
public:
    // The image index when the rectangle belongs to neither image.
    static constexpr int32_t kNoImage = 2;

    BfImageSelection() = default;
    virtual ~BfImageSelection() = default;
    BfImageSelection(const BfImageSelection&) = default;
    BfImageSelection& operator=(const BfImageSelection&) = default;

    bool HasSelection() const { return m_selected; }
    // True when something is selected on that image (0 main, 1 second pane).
    bool IsSelectedAt(int32_t imageIndex) const { return m_selected && m_imageIndex == imageIndex; }
    int32_t GetImageIndex() const { return m_imageIndex; }
    XpRectTemplate<long>& GetRect() { return m_rect; }
    const XpRectTemplate<long>& GetRect() const { return m_rect; }
    // Stores both and marks the selection made.
    void SetRect(int32_t imageIndex, const XpRectTemplate<long>& rect) {
        m_imageIndex = imageIndex;
        m_rect = rect;
        m_selected = true;
    }

private:
    bool m_selected = false;
    XpRectTemplate<long> m_rect;
    int32_t m_imageIndex = kNoImage;
};
