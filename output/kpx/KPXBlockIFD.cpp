/*
 * Collects tag entries in memory and writes them out as one little-endian IFD. The typed adders
 * pack their numbers into bytes and pass them to Value, which picks the 4-byte field or the value
 * area; single shorts and bytes go straight to Field. Empty out-of-line bytes mark an in-field
 * value, and Emit relies on that. A refused Copy sets a flag that is never cleared, so Emit then
 * returns 0. Nothing sorts the entries, so the order of the calls is the order in the file.
 */
#include "output/kpx/KPXBlockIFD.h"

#include <algorithm>
#include <cstring>

namespace KPXWriter {

void KPXPut16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void KPXPut32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void KPXBlockIFD::Field(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    const uint8_t f[4] = {static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8),
                          static_cast<uint8_t>(field >> 16), static_cast<uint8_t>(field >> 24)};
    FieldBytes(tag, type, count, f);
}

void KPXBlockIFD::FieldBytes(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]) {
    Entry e{tag, type, count, {field[0], field[1], field[2], field[3]}, {}};
    entries_.push_back(std::move(e));
}

void KPXBlockIFD::Value(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) {
    Entry e{tag, type, count, {0, 0, 0, 0}, {}};
    // Short values sit at the front of the field: bytes 41 42 become 41 42 00 00. For longer ones
    // the field stays zero here, since Emit writes an offset in its place.
    if (bytes.size() <= 4) {
        if (!bytes.empty()) std::memcpy(e.field, bytes.data(), bytes.size());
    } else {
        e.bytes = std::move(bytes);
    }
    entries_.push_back(std::move(e));
}

void KPXBlockIFD::Shorts(uint16_t tag, uint16_t type, const std::vector<int32_t>& values) {
    // A lone -2 is stored as FE FF FF FF, but as one of several it takes just FE FF.
    if (values.size() == 1) return Field(tag, type, 1, static_cast<uint32_t>(values[0]));
    std::vector<uint8_t> b(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) KPXPut16(b, i * 2, static_cast<uint32_t>(values[i]));
    Value(tag, type, static_cast<uint32_t>(values.size()), std::move(b));
}

void KPXBlockIFD::Bytes(uint16_t tag, uint16_t type, const std::vector<int32_t>& values) {
    // The mask drops the sign extension, so a lone -1 gives FF 00 00 00.
    if (values.size() == 1) return Field(tag, type, 1, static_cast<uint32_t>(values[0]) & 0xFF);
    std::vector<uint8_t> b(values.size());
    for (size_t i = 0; i < values.size(); ++i) b[i] = static_cast<uint8_t>(values[i]);
    Value(tag, type, static_cast<uint32_t>(values.size()), std::move(b));
}

void KPXBlockIFD::Longs(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> b(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) KPXPut32(b, i * 4, values[i]);
    Value(tag, type, static_cast<uint32_t>(values.size()), std::move(b));
}

void KPXBlockIFD::Rationals(uint16_t tag, uint16_t type, const std::vector<uint32_t>& pairs) {
    std::vector<uint8_t> b(pairs.size() * 4);
    for (size_t i = 0; i < pairs.size(); ++i) KPXPut32(b, i * 4, pairs[i]);
    // The count is in pairs: {1, 50, 3, 10} gives count 2 and 16 bytes.
    Value(tag, type, static_cast<uint32_t>(pairs.size() / 2), std::move(b));
}

void KPXBlockIFD::Ascii(uint16_t tag, const char* text, uint32_t count) {
    std::vector<uint8_t> b(count, 0);
    // A terminating zero is stored only when count exceeds the text length; longer text is cut.
    std::memcpy(b.data(), text, std::min<size_t>(count, std::strlen(text)));
    Value(tag, 2, count, std::move(b));
}

void KPXBlockIFD::Copy(const KPXTagEntry& source, uint16_t type) {
    // Multiplied in 64 bits, so a huge count cannot wrap past the size limit.
    const uint64_t size = uint64_t{source.count} * KPXTypeSize(type);
    if ((source.byteSize == 0 && source.count != 0) || size > kKPXMaxValueBytes) {
        unfit_ = true;
        return;
    }
    std::vector<uint8_t> bytes = source.Bytes();
    bytes.resize(static_cast<size_t>(size), 0);
    Value(source.tag, type, source.count, std::move(bytes));
}

void KPXBlockIFD::CopyRaw(const KPXTagEntry& source, uint16_t type) {
    if (uint64_t{source.count} * KPXTypeSize(type) <= 4) {
        return FieldBytes(source.tag, type, source.count, source.field);
    }
    Copy(source, type);
}

bool KPXBlockIFD::Has(uint16_t tag) const {
    for (const Entry& e : entries_) {
        if (e.tag == tag) return true;
    }
    return false;
}

// Changes every entry with this tag and keeps its type. Clearing the bytes moves an out-of-line
// value into the field, which shifts the values after it at the next Emit.
void KPXBlockIFD::Patch(uint16_t tag, uint32_t count, uint32_t field) {
    for (Entry& e : entries_) {
        if (e.tag != tag) continue;
        e.count = count;
        e.bytes.clear();
        for (int i = 0; i < 4; ++i) e.field[i] = static_cast<uint8_t>(field >> (8 * i));
    }
}

uint32_t KPXBlockIFD::Emit(std::vector<uint8_t>& buffer, uint32_t at, uint32_t limit,
                           uint32_t next) const {
    if (unfit_ || entries_.size() > 0xFFFF) return 0;
    // Check the whole block first, so that a block that does not fit writes nothing.
    uint64_t cursor = ValueAreaStart(at, entries_.size());
    for (const Entry& e : entries_) {
        if (e.bytes.empty()) continue;
        // This rounding must match the one in the writing loop, or the checked end would differ
        // from the written one.
        cursor = (cursor + 1) & ~uint64_t{1};
        cursor += e.bytes.size();
    }
    // Both tests together keep every write below inside the buffer.
    if (cursor > limit || limit > buffer.size()) return 0;

    KPXPut16(buffer, at, static_cast<uint32_t>(entries_.size()));
    // With at = 8 and two entries, values start at 8 + 2 + 24 + 4 = 38; a 5-byte value ends at 43
    // and the next starts at 44.
    uint32_t values = ValueAreaStart(at, entries_.size());
    size_t pos = at + 2;
    for (const Entry& e : entries_) {
        KPXPut16(buffer, pos, e.tag);
        KPXPut16(buffer, pos + 2, e.type);
        KPXPut32(buffer, pos + 4, e.count);
        if (e.bytes.empty()) {
            std::memcpy(&buffer[pos + 8], e.field, 4);
        } else {
            values = (values + 1) & ~uint32_t{1};
            KPXPut32(buffer, pos + 8, values);
            std::memcpy(&buffer[values], e.bytes.data(), e.bytes.size());
            values += static_cast<uint32_t>(e.bytes.size());
        }
        pos += 12;
    }
    // After the last entry, pos is at the four bytes just before the value area.
    KPXPut32(buffer, pos, next);
    return static_cast<uint32_t>(cursor);
}

}  // namespace KPXWriter
