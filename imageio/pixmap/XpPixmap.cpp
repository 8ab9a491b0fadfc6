#include "imageio/pixmap/XpPixmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace {

// Buffers of this size and more start on a huge-page boundary and ask for
// huge pages: a full-size picture is written once right after it is made, and
// with 4 KiB pages that first touch costs a page fault every 4 KiB, which can
// take longer than decoding the picture.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugePageBuffer = size_t{16} << 20;

void* allocate(size_t bytes)
{
    if (bytes < kHugePageBuffer) return std::malloc(bytes);
    void* buffer = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) & ~(kHugePage - 1));
    if (buffer) (void)::madvise(buffer, bytes, MADV_HUGEPAGE);
    return buffer;
}

uint8_t* heapBuffer(size_t bytes)
{
    void* buffer = allocate(bytes);
    if (!buffer)
        buffer = allocate(bytes);  // one more try: memory may have been freed meanwhile
    return static_cast<uint8_t*>(buffer);
}

}  // namespace

bool XpPixmapByteCount(long width, long height, long bytesPerPixel, size_t* bytes)
{
    // Sides stay within 32 bits so that the tools' index arithmetic cannot
    // overflow either.
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0 || width > INT32_MAX ||
        height > INT32_MAX)
        return false;
    size_t row = 0;
    size_t total = 0;
    if (__builtin_mul_overflow(size_t(width), size_t(bytesPerPixel), &row) ||
        __builtin_mul_overflow(row, size_t(height), &total) || row > size_t(INT64_MAX) ||
        total > size_t(PTRDIFF_MAX))
        return false;
    *bytes = total;
    return true;
}

uint8_t* XpDefaultAllocator::Allocate(size_t bytes) { return heapBuffer(bytes); }

void XpDefaultAllocator::Free(uint8_t* buffer) { std::free(buffer); }

uint8_t* XpNSImageAllocator::Allocate(size_t bytes)
{
    uint8_t* buffer = heapBuffer(bytes);
    if (buffer)
        std::memset(buffer, 0xFF, bytes);
    return buffer;
}

uint8_t* XpNSImageAllocator::AllocateForOverwrite(size_t bytes) { return heapBuffer(bytes); }

void XpNSImageAllocator::Free(uint8_t* buffer) { std::free(buffer); }
