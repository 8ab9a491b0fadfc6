#pragma once

// One IFD of the KPX header region, collected entry by entry and then placed at its offset in
// the header buffer: the entry count, the entries in the order they were added, the next-IFD
// offset, then the value area with every value that does not fit a 4-byte field, each starting
// at an even position and addressed by its absolute file offset.

#include <cstdint>
#include <vector>

#include "output/kpx/KPXSourceTree.h"

namespace KPXWriter {

class KPXBlockIFD {
public:
    // An entry with the given 4-byte value field.
    void Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    void FieldBytes(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]);
    // An entry with its value bytes: in the field when they take 4 bytes or fewer (zero-padded),
    // else in the value area.
    void Value(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes);

    // Typed values. A single SHORT, SSHORT or BYTE value is written whole into the field (32
    // bits, so that signed values carry their sign extension); several are packed by size.
    void Shorts(uint16_t tag, uint16_t type, const std::vector<int32_t>& values);
    void Bytes(uint16_t tag, uint16_t type, const std::vector<int32_t>& values);
    void Longs(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values);
    void Rationals(uint16_t tag, uint16_t type, const std::vector<uint32_t>& pairs);
    void Ascii(uint16_t tag, const char* text, uint32_t count);

    // Copy: the source's count and value written under `type` (the value bytes resized to
    // count x the type's size). A value too large to have been loaded cannot be copied: the
    // block then does not fit. Copy raw: the source's count and value field as they stand,
    // unless the value no longer fits a field under `type`, in which case it is copied.
    void Copy(const KPXTagEntry& source, uint16_t type);
    void CopyRaw(const KPXTagEntry& source, uint16_t type);

    size_t Count() const { return entries_.size(); }
    bool Has(uint16_t tag) const;
    // Changes the count and field of an entry already added.
    void Patch(uint16_t tag, uint32_t count, uint32_t field);

    // Places the IFD at `at` in the buffer; nothing may reach `limit`. Returns the end of its
    // value area, or 0 when it does not fit (the buffer is then left unchanged).
    uint32_t Emit(std::vector<uint8_t>& buffer, uint32_t at, uint32_t limit, uint32_t next) const;
    // Where the value area of an IFD of this many entries starts.
    static uint32_t ValueAreaStart(uint32_t at, size_t entries) {
        return at + 2 + 12 * static_cast<uint32_t>(entries) + 4;
    }

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint8_t field[4];
        std::vector<uint8_t> bytes;  // out-of-line value
    };
    std::vector<Entry> entries_;
    bool unfit_ = false;
};

void KPXPut16(std::vector<uint8_t>& b, size_t at, uint32_t v);
void KPXPut32(std::vector<uint8_t>& b, size_t at, uint32_t v);

}  // namespace KPXWriter
