/*
 * Holds 16-bit sample planes and sets of up to four of them, with their memory, clearing and
 * median filters. A plane's allocation releases the old buffer first and fills in the size fields
 * only once the new memory is there. The filters clip their rectangle to both planes, then use the
 * row filter, or the single-sample medians when its memory cannot be had. A set owns the planes in
 * all four slots, whatever its layout says.
 */
#include "quenor/core/QnPlanar.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "quenor/core/QnMedian.h"
#include "quenor/core/QnResourceManager.h"

namespace vexo_quenor {

QnPlanar::~QnPlanar() { Release(); }

error QnPlanar::Allocate(int32_t newWidth, int32_t newHeight) { return AllocateZeroed(newWidth, newHeight, true); }

error QnPlanar::AllocateForOverwrite(int32_t newWidth, int32_t newHeight) {
    return AllocateZeroed(newWidth, newHeight, false);
}

// Because Release comes first, a failed call leaves an empty plane with all sizes 0, not the
// earlier one. A width or height of 0 succeeds with a null buffer.
error QnPlanar::AllocateZeroed(int32_t newWidth, int32_t newHeight, bool zeroed) {
    Release();
    if (newWidth < 0 || newHeight < 0) return kQnErrNoMemory;
    // Rounded up to whole 16-byte units: a width of 9 needs 18 bytes, and (18 + 15) & ~15 gives
    // 32.
    const int64_t rowBytes = StrideFor(newWidth);
    const int64_t bytes = rowBytes * newHeight;  // both below 2^33: no overflow in 64 bits
    if (bytes > std::numeric_limits<int32_t>::max()) return kQnErrNoMemory;
    uint8_t* memory = nullptr;
    if (bytes > 0) {
        memory = static_cast<uint8_t*>(zeroed ? QnResourceManager::Allocate(static_cast<size_t>(bytes))
                                              : QnResourceManager::AllocateForOverwrite(static_cast<size_t>(bytes)));
        if (memory == nullptr) return kQnErrNoMemory;
    }
    width = newWidth;
    height = newHeight;
    stride = static_cast<int32_t>(rowBytes);
    length = static_cast<int32_t>(bytes);
    buffer = memory;
    return kQnOk;
}

void QnPlanar::Release() {
    if (buffer != nullptr) QnResourceManager::Free(buffer);
    buffer = nullptr;
    width = height = stride = length = 0;
    discarded_.store(false);
}

void QnPlanar::DiscardRowsBefore(int32_t end) {
    if (buffer == nullptr || end <= 0) return;
    // Marked first: whoever looks finds the plane discarded before any row reads as zero.
    discarded_.store(true);
    // Clipping to height keeps the range inside the buffer when end lies past the last row.
    const int64_t rows = std::min(end, height);
    QnResourceManager::Discard(buffer, 0, static_cast<size_t>(rows * stride));
}

void QnPlanar::ZeroOutside(const QnRectT<int>& keep) {
    // Counted from the stride, not the width, so the row padding is cleared too. Here keep.right
    // and keep.bottom are exclusive, unlike the inclusive rectangles of the median methods. With
    // stride 32 and keep from 2 to 7, a kept row loses samples 0 to 1 and 7 to 15.
    const int32_t samples = stride / 2;
    const bool any = keep.Width() > 0 && keep.Height() > 0;
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = Row(y);
        if (!any || y < keep.top || y >= keep.bottom) {
            std::fill(row, row + samples, 0);
            continue;
        }
        std::fill(row, row + keep.left, 0);
        std::fill(row + keep.right, row + samples, 0);
    }
}

uint16_t QnPlanar::MedianAt(int32_t x, int32_t y) const {
    if (buffer == nullptr || x < 0 || y < 0 || x >= width || y >= height) return 0;
    uint16_t values[9];
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        // Clamping repeats edge samples, so there are nine values everywhere. At (0, 0) of a plane
        // at least 2 x 2 in size, the corner sample counts four times, its right and lower
        // neighbours twice each and the diagonal one once.
        const int32_t yy = std::clamp(y + dy, 0, height - 1);
        const uint16_t* row = Row(yy);
        for (int dx = -1; dx <= 1; ++dx) values[n++] = row[std::clamp(x + dx, 0, width - 1)];
    }
    // Only the middle rank is needed, so a partial sort that settles index 4 of 9 is enough.
    std::nth_element(values, values + 4, values + 9);
    return values[4];
}

uint16_t QnPlanar::MedianOfRect(const QnRectT<int>& rect) const {
    if (buffer == nullptr) return 0;
    const int32_t l = std::max(rect.left, 0), t = std::max(rect.top, 0);
    const int32_t r = std::min(rect.right, width - 1), b = std::min(rect.bottom, height - 1);
    if (l > r || t > b) return 0;
    // The 5 x 5 filter's rectangles fit on the stack; larger ones use the heap.
    uint16_t local[25];
    std::vector<uint16_t> heap;
    const size_t count = static_cast<size_t>(r - l + 1) * static_cast<size_t>(b - t + 1);
    uint16_t* values = local;
    if (count > 25) {
        heap.resize(count);
        values = heap.data();
    }
    size_t n = 0;
    for (int32_t y = t; y <= b; ++y) {
        const uint16_t* row = Row(y);
        for (int32_t x = l; x <= r; ++x) values[n++] = row[x];
    }
    // For an even count this takes the upper of the two middle samples. A 5 x 5 rectangle centred
    // on (1, 0) of a large plane keeps 4 x 3 = 12 samples, and index 6 is the seventh smallest.
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

namespace {

// The part of rect (inclusive) whose points lie on both planes.
bool ClipToPlanes(const QnPlanar& a, const QnPlanar& b, const QnRectT<int>& rect, QnRectT<int>* out) {
    // The bounds are inclusive, hence the width - 1 and height - 1 limits, and a one-sample area
    // has left equal to right.
    out->left = std::max(rect.left, 0);
    out->top = std::max(rect.top, 0);
    out->right = std::min({rect.right, a.width - 1, b.width - 1});
    out->bottom = std::min({rect.bottom, a.height - 1, b.height - 1});
    return a.buffer != nullptr && b.buffer != nullptr && out->left <= out->right && out->top <= out->bottom;
}

}  // namespace

void QnPlanar::MedianFilter3x3(QnPlanar* destination, const QnRectT<int>& rect) const {
    QnRectT<int> area;
    if (destination == nullptr || !ClipToPlanes(*this, *destination, rect, &area)) return;
    try {
        // Row by row with sorting networks (QnMedian.cpp).
        QnMedianFilter(*this, destination, area, 1);
    } catch (const std::bad_alloc&) {
        // Starts again from the first row, whatever the row filter had finished. MedianAt works on
        // a stack array, so this path needs no heap memory.
        for (int32_t y = area.top; y <= area.bottom; ++y) {
            uint16_t* out = destination->Row(y);
            for (int32_t x = area.left; x <= area.right; ++x) out[x] = MedianAt(x, y);
        }
    }
}

void QnPlanar::MedianFilter5x5(QnPlanar* destination, const QnRectT<int>& rect) const {
    QnRectT<int> area;
    if (destination == nullptr || !ClipToPlanes(*this, *destination, rect, &area)) return;
    try {
        QnMedianFilter(*this, destination, area, 2);
    } catch (const std::bad_alloc&) {
        // Each rectangle holds at most 25 samples, which MedianOfRect keeps on the stack, so this
        // path allocates nothing either.
        for (int32_t y = area.top; y <= area.bottom; ++y) {
            uint16_t* out = destination->Row(y);
            for (int32_t x = area.left; x <= area.right; ++x)
                out[x] = MedianOfRect(QnRectT<int>(x - 2, y - 2, x + 2, y + 2));
        }
    }
}

// ---------------------------------------------------------------------------

namespace {

struct LayoutEntry {
    int32_t kind;
    int32_t planes;
};

// The -1 entry ends the search. It equals kQnLayoutNone, so that kind is reported as unknown.
constexpr LayoutEntry kLayouts[] = {
    {kQnLayoutRaw, 1}, {kQnLayoutRGB, 3}, {kQnLayoutFour, 4}, {kQnLayoutYCCWork, 3}, {kQnLayoutYCC, 3},
    {-1, 0},
};

}  // namespace

QnPlanarSet::~QnPlanarSet() { Release(); }

int32_t QnPlanarSet::PlaneCountOf(int32_t kind) {
    for (const LayoutEntry* e = kLayouts; e->kind != -1; ++e)
        if (e->kind == kind) return e->planes;
    return -1;
}

QnPlanar* QnPlanarSet::GetPlane(int32_t index) const {
    // The limit is the four slots, not planeCount: a plane stored beyond the layout's count can
    // still be fetched, and an empty slot gives null.
    if (index < 0 || index > 3) return nullptr;
    return planes[index];
}

void QnPlanarSet::SetPlane(int32_t index, QnPlanar* plane) {
    if (index < 0 || index > 3) {
        delete plane;
        return;
    }
    // Storing the plane already held must not delete it, or the slot would point to freed memory.
    if (planes[index] != plane) delete planes[index];
    planes[index] = plane;
}

error QnPlanarSet::Allocate(int32_t kind, int32_t width, int32_t height) {
    return AllocatePlanes(kind, width, height, true);
}

error QnPlanarSet::AllocateForOverwrite(int32_t kind, int32_t width, int32_t height) {
    return AllocatePlanes(kind, width, height, false);
}

error QnPlanarSet::AllocatePlanes(int32_t kind, int32_t width, int32_t height, bool zeroed) {
    const int32_t count = PlaneCountOf(kind);
    if (count < 0) return kQnErrMissingObject;
    for (int32_t i = 0; i < count; ++i) {
        // The old plane goes before its replacement is allocated, so the two never take up memory
        // together.
        delete planes[i];
        planes[i] = nullptr;
        QnPlanar* plane = new (std::nothrow) QnPlanar;
        if (plane == nullptr) return kQnErrBadArgument;
        planes[i] = plane;
        const error code = zeroed ? plane->Allocate(width, height) : plane->AllocateForOverwrite(width, height);
        if (code != kQnOk) return kQnErrBadArgument;
    }
    for (int32_t i = count; i < 4; ++i) {
        delete planes[i];
        planes[i] = nullptr;
    }
    // Reached only when every plane was allocated. After a failure the earlier layout and count
    // remain although some slots may have changed, so callers have to go by the result.
    layout = kind;
    planeCount = count;
    return kQnOk;
}

error QnPlanarSet::AllocateLike(const QnPlanarSet* other) {
    if (other == nullptr || other->planes[0] == nullptr) return kQnErrBadArgument;
    return Allocate(other->layout, other->planes[0]->width, other->planes[0]->height);
}

void QnPlanarSet::SetLayout(int32_t kind) {
    const int32_t count = PlaneCountOf(kind);
    if (count < 0) return;
    layout = kind;
    planeCount = count;
}

void QnPlanarSet::Release() {
    // Every entry, not only the layout's count: a plane stored by SetPlane
    // beyond the count, or left by a failed Allocate, is owned all the same.
    for (QnPlanar*& plane : planes) {
        delete plane;
        plane = nullptr;
    }
    planeCount = 0;
    layout = kQnLayoutNone;
}

}  // namespace vexo_quenor
