/*
 * Manages a pixel buffer together with its tile list, rotation and other descriptive values. The
 * base class handles ownership, copying and replacement, while the derived cache supplies an RGBA8
 * buffer and the actual turning. Create asks the derived class for an empty pixmap and then sizes
 * it; rotation builds a new pixmap first and swaps it in afterwards.
 */
#include "document/pixmap/BfPixmap.h"

#include <cstring>

#include "imageio/pixmap/XpPixmapTools.h"

BfPixmap::~BfPixmap() {
    DeletePixmapBase();
}

void BfPixmap::DeletePixmapBase() {
    // A borrowed pixmap is only forgotten, not deleted. Clearing the pointer makes a repeated call
    // harmless.
    if (m_pixmap && !m_borrowed) delete m_pixmap;
    m_pixmap = nullptr;
}

// The old pixmap is dropped first, so a failure leaves the object without one.
int32_t BfPixmap::Create(long width, long height) {
    DeletePixmapBase();
    const int32_t status = AllocatePixmapBase();
    if (status != 0) return status;
    if (!m_pixmap) return kXpPixmapNoMemory;
    const int32_t created = m_pixmap->Create(width, height);
    if (created != 0) {
        DeletePixmapBase();
        return created;
    }
    return 0;
}

XpSharedPtr<BfPixmap> BfPixmap::CopyTo(const XpSharedPtr<BfPixmap>& target) {
    // Copying onto itself is refused because Create would delete the source pixels.
    if (!target || !m_pixmap || target.get() == this) return XpSharedPtr<BfPixmap>();
    if (target->Create(GetWidth(), GetHeight()) != 0) return XpSharedPtr<BfPixmap>();
    XpPixmapBase* to = target->GetPixmapBase();
    // Both are made at the same size; a target of another format may differ.
    if (to->GetDataSize() != m_pixmap->GetDataSize()) {
        target->DeletePixmapBase();
        return XpSharedPtr<BfPixmap>();
    }
    // memcpy needs valid pointers even for zero bytes.
    if (m_pixmap->GetDataSize() > 0)
        std::memcpy(to->GetData(), m_pixmap->GetData(), m_pixmap->GetDataSize());
    BfCopyTiles(target, m_tiles, target->m_tiles);
    target->m_source = m_source;
    target->m_resolution = m_resolution;
    target->m_rotation = m_rotation;
    target->m_colorCode = m_colorCode;
    return target;
}

void BfPixmap::ReplacePixmapBase(int32_t rotation, XpPixmapBase* rotated) {
    const long w = m_pixmap ? m_pixmap->GetWidth() : 0;
    const long h = m_pixmap ? m_pixmap->GetHeight() : 0;
    // Must run before the pixmap and m_rotation change, since it needs the old size and the old
    // rotation. Masking keeps the turns in 0 to 3: from 3 to 0 is -3, which gives 1.
    BfRotateTiles(m_tiles, w, h, long(uint32_t(rotation - m_rotation) & 3u));
    DeletePixmapBase();
    m_pixmap = rotated;
    m_rotation = rotation;
}

XpSharedPtr<BfPixmap> BfPixmapCache::Clone() {
    XpSharedPtr<BfPixmap> copy(new BfPixmapCache(m_kind));
    return CopyTo(copy);
}

int32_t BfPixmapCache::AllocatePixmapBase() {
    SetPixmapBase(new XpPixmapRGBA8());
    return 0;
}

void BfPixmapCache::RotateTo(int32_t rotation) {
    const auto* source = dynamic_cast<const XpPixmapRGBA8*>(GetPixmapBase());
    const uint32_t turns = uint32_t(rotation - GetRotation()) & 3u;
    if (turns == 0 || !source) return;
    using namespace XpPixmapTools;
    XpPixmapRGBA8* turned = nullptr;
    switch (turns) {
        case 1:
            turned = RotatePixmap(source, RotateLeft90<XpPixmapRGBA8>(), CopyXpint32u());
            break;
        case 2:
            turned = RotatePixmap(source, RotateLeft180<XpPixmapRGBA8>(), CopyXpint32u());
            break;
        default:
            turned = RotatePixmap(source, RotateRight90<XpPixmapRGBA8>(), CopyXpint32u());
            break;
    }
    // On failure the old pixmap, tiles and rotation all stay as they were.
    if (!turned) return;
    ReplacePixmapBase(rotation, turned);
}

int32_t BfPixmapCache::RotateByAngle(double degrees) {
    auto* pixmap = dynamic_cast<XpPixmapRGBA8*>(GetPixmapBase());
    if (!pixmap) return kXpPixmapBadArgument;
    return XpPixmapTools::RotatePixmap(pixmap, degrees);
}
