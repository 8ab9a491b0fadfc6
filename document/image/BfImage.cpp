/*
 * Keeps an image's pixel maps by resolution and kind, with each resolution's geometry, and counts
 * histograms from the display pixels. Pixmaps are held by shared pointer, so one handed out stays
 * alive after it is replaced or removed here. Rendered marks are cleared in two steps: first on
 * the pixmaps directly concerned, then on those derived from them. Copied images share their
 * pixmaps until DetachFirstPixmaps clones some of them.
 */
#include "document/image/BfImage.h"

#include <vector>

// Takes no lock: callers hold m_lock, and the pointer is good just while they do, since another
// thread could drop the entry afterwards.
const BfImage::ResolutionPixmaps* BfImage::find(bfImageResolution resolution) const {
    const auto it = m_resolutions.find(resolution);
    return it == m_resolutions.end() ? nullptr : &it->second;
}

void BfImage::SetSize(const XpSizeTemplate<long>& size) {
    XpSingleLock guard(&m_lock);
    ResolutionPixmaps& entry = m_resolutions[bfImageResolutionFull];
    entry.size = size;
    entry.rect = XpRectTemplate<long>(0, 0, size.cx, size.cy);
    entry.border = 0;
}

void BfImage::SetPixmap(XpSharedPtr<BfPixmap>& pixmap, bfImageResolution resolution) {
    if (!pixmap) return;
    const bfPixmapType kind = pixmap->GetKind();
    const XpPixmapBase* pixels = pixmap->GetPixmapBase();
    {
        XpSingleLock guard(&m_lock);
        // RemovePixmap takes m_lock again on the same thread, so the lock has to be recursive.
        RemovePixmap(kind, resolution);
        pixmap->SetResolution(resolution);
        ResolutionPixmaps& entry = m_resolutions[resolution];
        entry.pixmaps[kind] = pixmap;
        if (pixmap->IsOriginal() && pixels) {
            entry.size = XpSizeTemplate<long>(pixels->GetWidth(), pixels->GetHeight());
            entry.rect = XpRectTemplate<long>(0, 0, pixels->GetWidth(), pixels->GetHeight());
            entry.border = 0;
        }
    }
    // Counting scans the whole pixel map, so it runs after the guard is gone; ComputeHistograms
    // locks for itself to store the result. Null pixels fail the cast and leave the old histograms
    // in place.
    if (resolution == bfImageResolution1 && dynamic_cast<const XpPixmapRGBA8*>(pixels))
        ComputeHistograms(pixels);
}

// The resolution's entry stays with its geometry even when its last pixmap goes, so HasResolution
// still returns true.
void BfImage::RemovePixmap(bfPixmapType type, bfImageResolution resolution) {
    XpSingleLock guard(&m_lock);
    const auto it = m_resolutions.find(resolution);
    if (it != m_resolutions.end()) it->second.pixmaps.erase(type);
}

void BfImage::RemovePixmapType(bfPixmapType type) {
    XpSingleLock guard(&m_lock);
    for (auto& [resolution, entry] : m_resolutions) entry.pixmaps.erase(type);
}

void BfImage::Clear() {
    // Pixmaps are released outside the lock: their destructors may be long.
    std::map<bfImageResolution, ResolutionPixmaps> dropped;
    // The guard is declared after dropped and so is destroyed before it; with the two swapped, the
    // pixmap destructors would run under the lock. Histograms and parameters are kept.
    XpSingleLock guard(&m_lock);
    dropped.swap(m_resolutions);
}

XpSharedPtr<BfPixmap> BfImage::GetPixmap(bfPixmapType type, bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    if (!entry) return XpSharedPtr<BfPixmap>();
    const auto it = entry->pixmaps.find(type);
    return it == entry->pixmaps.end() ? XpSharedPtr<BfPixmap>() : it->second;
}

XpSharedPtr<BfPixmap> BfImage::GetOriginalPixmap(bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    if (entry)
        for (const auto& [kind, pixmap] : entry->pixmaps)
            if (pixmap && pixmap->IsOriginal()) return pixmap;
    return XpSharedPtr<BfPixmap>();
}

XpSharedPtr<BfPixmap> BfImage::GetFirstPixmap(bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    if (!entry || entry->pixmaps.empty()) return XpSharedPtr<BfPixmap>();
    return entry->pixmaps.begin()->second;
}

bool BfImage::HasResolution(bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    return find(resolution) != nullptr;
}

XpRectTemplate<long> BfImage::GetRect(bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    return entry ? entry->rect : XpRectTemplate<long>();
}

void BfImage::SetRect(bfImageResolution resolution, const XpRectTemplate<long>& rect) {
    XpSingleLock guard(&m_lock);
    // Indexing creates an absent resolution, which HasResolution then reports though it holds no
    // pixmap.
    m_resolutions[resolution].rect = rect;
}

XpRectTemplate<long> BfImage::GetRotatedRect(bfPixmapType type,
                                             bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    if (!entry) return XpRectTemplate<long>();
    XpRectTemplate<long> rect = entry->rect;
    const auto it = entry->pixmaps.find(type);
    if (it != entry->pixmaps.end() && it->second)
        rect.RotateRect(it->second->GetRotation(), entry->size.cx, entry->size.cy);
    return rect;
}

int BfImage::GetBorder(bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    return entry ? entry->border : 0;
}

XpSizeTemplate<long> BfImage::GetSize(bfImageResolution resolution) const {
    XpSingleLock guard(&m_lock);
    const ResolutionPixmaps* entry = find(resolution);
    return entry ? entry->size : XpSizeTemplate<long>();
}

bool BfImage::ConvertPoint(XpPointTemplate<long>& point, bfPixmapType type, bfImageResolution from,
                           bfImageResolution to) const {
    if (from == to) return true;
    const XpSharedPtr<BfPixmap> p1 = GetPixmap(type, from);
    const XpSharedPtr<BfPixmap> p2 = GetPixmap(type, to);
    if (!p1 || !p2 || !p1->GetPixmapBase() || !p2->GetPixmapBase()) return false;
    const long b1 = GetBorder(from), b2 = GetBorder(to);
    const long w1 = p1->GetWidth() - 2 * b1, h1 = p1->GetHeight() - 2 * b1;
    // A border that swallows the source leaves nothing to scale from.
    if (w1 <= 0 || h1 <= 0) return false;
    const long w2 = p2->GetWidth() - 2 * b2, h2 = p2->GetHeight() - 2 * b2;
    // Scales between the areas inside the borders. With pixmaps 120 and 420 wide, both with border
    // 10, w1 is 100 and w2 is 400, so x = 60 becomes 400 * 50 / 100 + 10 = 210. Multiplying before
    // dividing keeps the fraction that an integer w2 / w1 would lose.
    point.x = (w2 * (point.x - b1)) / w1 + b2;
    point.y = (h2 * (point.y - b1)) / h1 + b2;
    return true;
}

// Counts into local histograms without the lock and copies them in under it at the end, so a
// reader that takes the lock sees the old set or the new one, not a mix.
void BfImage::ComputeHistograms(const XpPixmapBase* pixmap) {
    XpHistogram fresh[4];
    const auto* rgba = dynamic_cast<const XpPixmapRGBA8*>(pixmap);
    const XpPlaneBase* plane = rgba ? rgba->GetPlane(0) : nullptr;
    if (plane) {
        const long width = plane->width, height = plane->height;
        for (long y = 0; y < height; ++y) {
            const uint8_t* row =
                plane->data ? plane->data + size_t(y) * size_t(plane->rowBytes) : nullptr;
            if (!row) break;
            for (long x = 0; x < width; ++x, row += 4) {
                const unsigned r = row[0], g = row[1], b = row[2];
                ++fresh[kHistogramRed].bins[r];
                ++fresh[kHistogramGreen].bins[g];
                ++fresh[kHistogramBlue].bins[b];
                // The weights add up to 1023, so the shift by 10 keeps the index in byte range:
                // white gives 255 * 1023 >> 10 = 254.
                ++fresh[kHistogramLuminance].bins[(306 * r + 600 * g + 117 * b) >> 10];
            }
        }
    }
    XpSingleLock guard(&m_lock);
    for (int i = 0; i < 4; ++i) m_histograms[i] = fresh[i];
}

void BfImage::ClearHistograms() {
    XpSingleLock guard(&m_lock);
    for (XpHistogram& h : m_histograms) h.Clear();
}

XpHistogram* BfImage::GetHistogram(int index) {
    return index >= 0 && index < 4 ? &m_histograms[index] : nullptr;
}

XpHistogram* BfImage::GetSourceHistogram(int index) {
    return index >= 0 && index < 4 ? &m_sourceHistograms[index] : nullptr;
}

void BfImage::CopyHistograms(XpHistogram out[4]) const {
    XpSingleLock guard(&m_lock);
    for (int i = 0; i < 4; ++i) out[i] = m_histograms[i];
}

void BfImage::CopySourceHistograms(XpHistogram out[4]) const {
    XpSingleLock guard(&m_lock);
    for (int i = 0; i < 4; ++i) out[i] = m_sourceHistograms[i];
}

void BfImage::InvalidateDerivedPixmaps() {
    XpSingleLock guard(&m_lock);
    for (auto& [resolution, entry] : m_resolutions)
        for (auto& [kind, pixmap] : entry.pixmaps)
            if (pixmap && !pixmap->IsOriginal()) pixmap->GetTileArray()->ClearRendered();
    secondInvalidationPass();
}

void BfImage::InvalidatePixmapType(bfPixmapType type) {
    XpSingleLock guard(&m_lock);
    for (auto& [resolution, entry] : m_resolutions) {
        const auto it = entry.pixmaps.find(type);
        if (it != entry.pixmaps.end() && it->second) it->second->GetTileArray()->ClearRendered();
    }
    // Runs under the guard still held here, and reaches pixmaps of other kinds made from those
    // just cleared.
    secondInvalidationPass();
}

// Expects m_lock to be held. Follows each derived pixmap's sources towards its original and clears
// the pixmap's marks at the first source not wholly rendered. If C is made from B and B from A,
// and just A was cleared, C is caught even when visited before B: the walk passes the rendered B
// and finds A.
void BfImage::secondInvalidationPass() {
    for (auto& [resolution, entry] : m_resolutions) {
        for (auto& [kind, pixmap] : entry.pixmaps) {
            if (!pixmap) continue;
            // Chains are short; the bound only guards against a cycle.
            XpSharedPtr<BfPixmap> p = pixmap;
            for (int depth = 0; depth < 64 && p && !p->IsOriginal(); ++depth) {
                const XpSharedPtr<BfPixmap> source = p->GetSource();
                if (!source->GetTileArray()->IsAllRendered()) {
                    pixmap->GetTileArray()->ClearRendered();
                    break;
                }
                p = source;
            }
        }
    }
}

void BfImage::SetPixmapColorSpace(bfPixmapType type, int colorSpace) {
    XpSingleLock guard(&m_lock);
    for (auto& [resolution, entry] : m_resolutions) {
        const auto it = entry.pixmaps.find(type);
        if (it != entry.pixmaps.end() && it->second) it->second->SetColorCode(colorSpace);
    }
}

// m_lock covers the map and the histograms but not the parameters, so callers have to keep readers
// and writers apart themselves.
void BfImage::SetDevelopmentParameters(const BfDevelopmentParameters& parameters) {
    m_parameters = parameters;
}

// Takes a snapshot of this image under its own lock, then installs it under the destination's. The
// two locks are not held together, so two images copied onto each other from two threads cannot
// deadlock here.
void BfImage::CopyTo(BfImage& destination) const {
    if (&destination != this) {
        std::map<bfImageResolution, ResolutionPixmaps> copy;
        XpHistogram histograms[4], sources[4];
        {
            XpSingleLock guard(&m_lock);
            copy = m_resolutions;
            for (int i = 0; i < 4; ++i) {
                histograms[i] = m_histograms[i];
                sources[i] = m_sourceHistograms[i];
            }
        }
        {
            XpSingleLock guard(&destination.m_lock);
            // After the swap, copy holds the destination's former pixmaps, which are let go when
            // the outer block ends, after this guard has released the lock.
            destination.m_resolutions.swap(copy);
            for (int i = 0; i < 4; ++i) {
                destination.m_histograms[i] = histograms[i];
                destination.m_sourceHistograms[i] = sources[i];
            }
        }
        destination.m_parameters = m_parameters;
    }
    // Onto itself: histograms and parameters are already what they would
    // become; the map stays.
}

// With itself as destination nothing is copied, but its first pixmaps are still replaced by
// clones.
int BfImage::DuplicateTo(BfImage& destination) const {
    CopyTo(destination);
    destination.DetachFirstPixmaps();
    return 0;
}

void BfImage::DetachFirstPixmaps() {
    XpSingleLock guard(&m_lock);
    for (auto& [resolution, entry] : m_resolutions) {
        if (entry.pixmaps.empty()) continue;
        const auto first = entry.pixmaps.begin();
        if (!first->second) continue;
        XpSharedPtr<BfPixmap> copy = first->second->Clone();
        if (!copy) continue;  // keep sharing rather than lose the picture
        // The clone exists before the erase, so a failed one leaves the entry as it was. Just the
        // inner map changes, which leaves the outer loop's iterator good.
        entry.pixmaps.erase(first);
        entry.pixmaps[copy->GetKind()] = copy;
    }
}
