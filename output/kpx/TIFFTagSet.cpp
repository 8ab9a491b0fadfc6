/*
 * Gathers tags in a map and lays them out as one block of little-endian bytes. The typed adders
 * turn their values into bytes and pass them to Add, while AddData fills its entry directly.
 * Values of up to 4 bytes sit in inlineValue and longer ones in value; SerializedSize and
 * Serialize choose by the same limit on byteSize, so a change to it has to be made in all of these
 * places.
 */
#include "output/kpx/TIFFTagSet.h"

#include <cstring>
#include <new>

namespace TIFFWriter {

namespace {

// Shifting gives the same byte order on any host; bits above the low 16 are dropped.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void TIFFTagSet::Add(uint16_t tag, uint16_t type, uint32_t count, uint32_t elementSize,
                     const uint8_t* bytes, uint32_t byteSize) {
    if (tags_.count(tag) != 0) return;
    TIFFTagData& d = tags_[tag];
    d.tag = tag;
    d.type = type;
    d.count = count;
    d.elementSize = elementSize;
    d.byteSize = byteSize;
    if (byteSize > 4) {
        d.value.assign(bytes, bytes + byteSize);
    } else if (byteSize > 0) {
        // Shorter values fill the field from its first byte; the rest stays zero from the entry's
        // initial state.
        std::memcpy(d.inlineValue, bytes, byteSize);
    }
}

void TIFFTagSet::AddShort(uint16_t tag, int32_t value) {
    uint8_t b[4];
    // All four bytes are handed over, so -2 is stored as FE FF FF FF although type and count
    // describe one SHORT.
    Put32(b, static_cast<uint32_t>(value));
    Add(tag, kTypeShort, 1, 2, b, 4);
    tags_[tag].byteSize = 2;
}

void TIFFTagSet::AddShorts(uint16_t tag, const int32_t* values, uint32_t n) {
    // The mask keeps a single value to 16 bits here as well: -1 gives FF FF 00 00, not the four FF
    // bytes of a direct AddShort.
    if (n == 1) return AddShort(tag, values[0] & 0xFFFF);
    std::vector<uint8_t> b(size_t{n} * 2);
    for (uint32_t i = 0; i < n; ++i) Put16(&b[size_t{i} * 2], static_cast<uint32_t>(values[i]));
    Add(tag, kTypeShort, n, 2, b.data(), n * 2);
}

void TIFFTagSet::AddLong(uint16_t tag, uint32_t value) { AddLongs(tag, &value, 1); }

void TIFFTagSet::AddLongs(uint16_t tag, const uint32_t* values, uint32_t n) {
    std::vector<uint8_t> b(size_t{n} * 4);
    for (uint32_t i = 0; i < n; ++i) Put32(&b[size_t{i} * 4], values[i]);
    Add(tag, kTypeLong, n, 4, b.data(), n * 4);
}

void TIFFTagSet::AddSLong(uint16_t tag, int32_t value) { AddSLongs(tag, &value, 1); }

void TIFFTagSet::AddSLongs(uint16_t tag, const int32_t* values, uint32_t n) {
    std::vector<uint8_t> b(size_t{n} * 4);
    for (uint32_t i = 0; i < n; ++i) Put32(&b[size_t{i} * 4], static_cast<uint32_t>(values[i]));
    Add(tag, kTypeSLong, n, 4, b.data(), n * 4);
}

void TIFFTagSet::AddAscii(uint16_t tag, const void* bytes, uint32_t n) {
    Add(tag, kTypeAscii, n, 1, static_cast<const uint8_t*>(bytes), n);
}

void TIFFTagSet::AddData(uint16_t tag, const void* bytes, uint32_t length) {
    if (tags_.count(tag) != 0) return;
    TIFFTagData& d = tags_[tag];
    d.tag = tag;
    d.type = kTypeLong;
    d.count = 1;
    d.elementSize = 1;
    // The real length is kept beside the count of 1, since the layout goes by byteSize and not by
    // count.
    d.byteSize = length;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (length > 4) {
        d.value.assign(p, p + length);
    } else if (length > 0) {
        std::memcpy(d.inlineValue, p, length);
    }
}

// Two bytes of entry count, four of next-IFD offset and 12 per tag, plus the long values. One LONG
// and a 10-byte text take 6 + 24 + 10 = 40.
size_t TIFFTagSet::SerializedSize() const {
    size_t size = 2 + 4;
    for (const auto& [tag, d] : tags_) size += 12 + (d.byteSize > 4 ? d.byteSize : 0);
    return size;
}

std::vector<uint8_t> TIFFTagSet::Serialize() const {
    std::vector<uint8_t> out;
    try {
        // The zero fill also supplies the next-IFD offset, which is not written separately.
        out.assign(SerializedSize(), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    Put16(out.data(), static_cast<uint32_t>(tags_.size()));
    size_t entry = 2;
    // Long values start right after that offset: at 30 with two tags.
    size_t values = 2 + 12 * tags_.size() + 4;
    // The map iterates in ascending tag order, which TIFF requires of the entries.
    for (const auto& [tag, d] : tags_) {
        uint8_t* e = &out[entry];
        Put16(e, d.tag);
        Put16(e + 2, d.type);
        Put32(e + 4, d.count);
        if (d.byteSize > 4) {
            Put32(e + 8, static_cast<uint32_t>(values));
            std::memcpy(&out[values], d.value.data(), d.byteSize);
            values += d.byteSize;
        } else {
            std::memcpy(e + 8, d.inlineValue, 4);
        }
        entry += 12;
    }
    return out;
}

}  // namespace TIFFWriter
