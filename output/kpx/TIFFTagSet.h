#pragma once

// A set of TIFF tags serialised as one self-contained little-endian IFD: the entry count, the
// entries in ascending tag order, a next-IFD offset of 0, then the values that do not fit into
// an entry's 4-byte field, packed without padding. Offsets in the block count from its start,
// which is how the development-settings block of a KPX file stores its IFDs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace TIFFWriter {

enum : uint16_t {
    kTypeByte = 1,
    kTypeAscii = 2,
    kTypeShort = 3,
    kTypeLong = 4,
    kTypeRational = 5,
    kTypeUndefined = 7,
    kTypeSShort = 8,
    kTypeSLong = 9,
    kTypeSRational = 10,
};

// One tag of a set.
class TIFFTagData {
public:
    TIFFTagData() = default;
    virtual ~TIFFTagData() = default;

    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t elementSize = 0;
    uint8_t inlineValue[4] = {0, 0, 0, 0};
    std::vector<uint8_t> value;  // the bytes when the total exceeds 4
    uint32_t byteSize = 0;
};

class TIFFTagSet {
public:
    // A single SHORT carries the whole 32-bit value in its field (the low 16 bits first), so
    // that a signed value read back as a 32-bit number keeps its sign.
    void AddShort(uint16_t tag, int32_t value);
    // Each value's low 16 bits.
    void AddShorts(uint16_t tag, const int32_t* values, uint32_t n);
    void AddLong(uint16_t tag, uint32_t value);
    void AddLongs(uint16_t tag, const uint32_t* values, uint32_t n);
    void AddSLong(uint16_t tag, int32_t value);
    void AddSLongs(uint16_t tag, const int32_t* values, uint32_t n);
    void AddAscii(uint16_t tag, const void* bytes, uint32_t n);
    // Bytes recorded as LONG with count 1: the serialised field holds the offset of the bytes.
    void AddData(uint16_t tag, const void* bytes, uint32_t length);

    bool Has(uint16_t tag) const { return tags_.count(tag) != 0; }
    size_t Count() const { return tags_.size(); }
    // The size Serialize gives.
    size_t SerializedSize() const;
    // The serialised block; empty when memory cannot be had.
    std::vector<uint8_t> Serialize() const;

private:
    // A tag already present keeps its first entry.
    void Add(uint16_t tag, uint16_t type, uint32_t count, uint32_t elementSize,
             const uint8_t* bytes, uint32_t byteSize);

    std::map<uint16_t, TIFFTagData> tags_;
};

}  // namespace TIFFWriter
