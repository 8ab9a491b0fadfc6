#pragma once

#include <atomic>
#include <cstdint>

#include "quenor/api/QnError.h"
#include "quenor/core/QnRect.h"

namespace vexo_quenor {

// One plane of unsigned 16-bit samples. Rows start on 16-byte boundaries so
// stages can use 128-bit loads and stores; new planes are zero-filled.
class QnPlanar {
public:
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;          // bytes per row, a multiple of 16
    uint8_t* buffer = nullptr;   // stride x height bytes, owned
    int32_t length = 0;          // stride x height

    QnPlanar() = default;
    QnPlanar(const QnPlanar&) = delete;
    QnPlanar& operator=(const QnPlanar&) = delete;
    virtual ~QnPlanar();

    // Bytes per row for a width: (2 x width + 15) rounded down to a multiple of 16.
    static int64_t StrideFor(int64_t width) { return (2 * width + 15) & ~int64_t{15}; }

    // Releases any previous buffer, then allocates width x height zeroed
    // samples. 3 when the memory cannot be had (also for sizes that do not fit).
    error Allocate(int32_t width, int32_t height);
    // The same for a stage that writes every sample of the plane before any
    // is read: the samples (and the row padding) start undefined.
    error AllocateForOverwrite(int32_t width, int32_t height);
    void Release();
    // Rows 0 to end - 1 are read no more: the memory wholly inside them goes back to the
    // system and reads as zero from then on, and the plane counts as discarded until it is
    // allocated again. The other rows stay as they are, and may be read meanwhile.
    void DiscardRowsBefore(int32_t end);
    // Some rows were given back: the plane no longer holds the samples it was filled with,
    // and nothing may develop from it.
    bool IsDiscarded() const { return discarded_.load(); }
    // Sets every sample outside keep (row padding included) to 0; all of them when keep is empty.
    // keep must lie on the plane.
    void ZeroOutside(const QnRectT<int>& keep);

    uint16_t* Row(int32_t y) { return reinterpret_cast<uint16_t*>(buffer + static_cast<int64_t>(y) * stride); }
    const uint16_t* Row(int32_t y) const {
        return reinterpret_cast<const uint16_t*>(buffer + static_cast<int64_t>(y) * stride);
    }

    // Median of the 3 x 3 neighbourhood around (x, y). Neighbours beyond the
    // plane's edges repeat the edge sample; 0 for a point outside the plane.
    uint16_t MedianAt(int32_t x, int32_t y) const;
    // Median of the samples of rect (both bounds inclusive), the value at
    // index count / 2 of the sorted samples. Only the part of rect on the
    // plane counts; 0 when none of it is.
    uint16_t MedianOfRect(const QnRectT<int>& rect) const;
    // destination(x, y) = MedianAt(x, y) for every (x, y) of rect (inclusive)
    // that lies on both planes.
    void MedianFilter3x3(QnPlanar* destination, const QnRectT<int>& rect) const;
    // destination(x, y) = median of the 5 x 5 neighbourhood, likewise.
    void MedianFilter5x5(QnPlanar* destination, const QnRectT<int>& rect) const;

private:
    error AllocateZeroed(int32_t width, int32_t height, bool zeroed);

    std::atomic<bool> discarded_{false};
};

// Layout kinds of a plane set.
enum : int32_t {
    kQnLayoutNone = -1,
    kQnLayoutRaw = 0,        // one raw mosaic plane
    kQnLayoutRGB = 1,        // red, green, blue
    kQnLayoutFour = 2,       // four planes
    kQnLayoutYCCWork = 3,    // luma and two chroma planes, noise-reduction working set
    kQnLayoutYCC = 4,        // luma and two chroma planes after RGB-to-YCC conversion
};

// Up to four planes with a layout kind: what a work unit carries from stage
// to stage and what a delivered tile hands to the caller.
class QnPlanarSet {
public:
    QnPlanar* planes[4] = {nullptr, nullptr, nullptr, nullptr};  // owned
    int32_t layout = kQnLayoutNone;
    int32_t planeCount = 0;

    QnPlanarSet() = default;
    QnPlanarSet(const QnPlanarSet&) = delete;
    QnPlanarSet& operator=(const QnPlanarSet&) = delete;
    virtual ~QnPlanarSet();

    // Number of planes of a layout kind, -1 when the kind is unknown.
    static int32_t PlaneCountOf(int32_t layout);

    QnPlanar* GetPlane(int32_t index) const;
    // Takes ownership of plane and destroys the one held at index. For an
    // index outside 0 to 3 the set keeps nothing and destroys plane, so that
    // handing over ownership never leaks.
    void SetPlane(int32_t index, QnPlanar* plane);
    // 1 for an unknown layout, 6 when a plane cannot be allocated.
    error Allocate(int32_t layout, int32_t width, int32_t height);
    // The same with every plane allocated for overwriting.
    error AllocateForOverwrite(int32_t layout, int32_t width, int32_t height);
    // 6 when other is missing or has no plane 0.
    error AllocateLike(const QnPlanarSet* other);
    // Relabels the set without touching its planes; unknown kinds are ignored.
    void SetLayout(int32_t layout);
    void Release();

private:
    error AllocatePlanes(int32_t layout, int32_t width, int32_t height, bool zeroed);
};

}  // namespace vexo_quenor
