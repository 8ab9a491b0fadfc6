#include "imageio/pixmap/XpPixmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t* heapBuffer(size_t bytes)
{
    void* buffer = std::malloc(bytes);
    if (!buffer)
        buffer = std::malloc(bytes);  // one more try: memory may have been freed meanwhile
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

void XpNSImageAllocator::Free(uint8_t* buffer) { std::free(buffer); }
