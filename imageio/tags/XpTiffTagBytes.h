// Byte-order helpers and the TIFF header check shared by the tag reader, the
// writer and the in-place edits. Internal to the tag code.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/files/XpAbstractFile.h"

namespace XpTiffTagBytes {

inline uint16_t Get16(const uint8_t* p, bool big)
{
    return big ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Get32(const uint8_t* p, bool big)
{
    return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                     (uint32_t{p[3]} << 24);
}

inline void Put16(uint8_t* p, uint16_t v, bool big)
{
    if (big) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

inline void Put32(uint8_t* p, uint32_t v, bool big)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = big ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<uint8_t>(v >> shift);
    }
}

// Reverses the bytes of every unit of a host-order array when the file's
// order differs from the host's (the operation is its own inverse).
inline void SwapUnits(uint8_t* data, uint64_t size, uint32_t unit, bool bigEndianFile)
{
    const bool hostBig = std::endian::native == std::endian::big;
    if (unit < 2 || bigEndianFile == hostBig) return;
    for (uint64_t i = 0; i + unit <= size; i += unit) {
        for (uint32_t a = 0, b = unit - 1; a < b; ++a, --b) {
            const uint8_t t = data[i + a];
            data[i + a] = data[i + b];
            data[i + b] = t;
        }
    }
}

// Bytes of one value of an entry type 1 to 13, 0 for any other type.
inline uint32_t TypeSize(uint32_t type)
{
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// Seeks to position and reads exactly count bytes; a short read is an error.
int32_t ReadAt(XpAbstractFile* file, int64_t position, void* buffer, uint64_t count);
int32_t WriteAt(XpAbstractFile* file, int64_t position, const void* buffer, uint64_t count);

// What the header check learns: the structure start, the file size, the byte
// order and IFD0's absolute position.
struct Header {
    int64_t start = 0;
    int64_t fileSize = 0;
    bool bigEndian = false;
    int64_t ifd0 = 0;
};

// "II" or "MM", 42 and an IFD0 that lies before the end of the file; false
// otherwise (also when fewer than 8 bytes remain at start).
bool CheckHeader(XpAbstractFile* file, int64_t start, Header* header);

}  // namespace XpTiffTagBytes
