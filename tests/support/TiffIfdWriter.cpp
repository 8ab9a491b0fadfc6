/*
 * Builds a TIFF directory in memory and lays it out in a byte buffer. The Add methods encode their
 * values in the chosen byte order and queue entries, through AddEntry or, when the caller fixes
 * the 4-byte field, through AddRawFieldBytes. WriteAt then stores the queue through ByteWriter,
 * which grows the buffer as needed, and puts values longer than 4 bytes behind the directory. Size
 * walks the same layout without writing, so the two must change together.
 */
#include "tests/support/TiffIfdWriter.h"

#include <algorithm>
#include <cstring>

namespace vexo_quenor::fixture {

uint32_t TypeUnitSize(uint16_t type) {
    static constexpr uint32_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kSizes[type] : 0;
}

// Only grows the buffer, filling the gap with zeros, so blocks can be written in any order and a
// write at an earlier offset replaces bytes in place.
void ByteWriter::Reserve(size_t end) {
    if (buf_.size() < end) buf_.resize(end, 0);
}

void ByteWriter::Put8(size_t offset, uint8_t v) {
    Reserve(offset + 1);
    buf_[offset] = v;
}

void ByteWriter::Put16(size_t offset, uint16_t v) {
    Reserve(offset + 2);
    if (big_) {
        buf_[offset] = static_cast<uint8_t>(v >> 8);
        buf_[offset + 1] = static_cast<uint8_t>(v);
    } else {
        buf_[offset] = static_cast<uint8_t>(v);
        buf_[offset + 1] = static_cast<uint8_t>(v >> 8);
    }
}

void ByteWriter::Put32(size_t offset, uint32_t v) {
    Reserve(offset + 4);
    for (int i = 0; i < 4; ++i) {
        // For 0x11223344 the first byte stored is 0x11 (shift 24) in big-endian order and 0x44
        // (shift 0) in little-endian order.
        const int shift = big_ ? 24 - 8 * i : 8 * i;
        buf_[offset + i] = static_cast<uint8_t>(v >> shift);
    }
}

// The data must not lie inside the buffer itself, since Reserve may move its storage before the
// copy.
void ByteWriter::PutBytes(size_t offset, const void* data, size_t size) {
    Reserve(offset + size);
    if (size) std::memcpy(buf_.data() + offset, data, size);
}

namespace {

void Append16(std::vector<uint8_t>& out, uint16_t v, bool big) {
    if (big) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    } else {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
}

void Append32(std::vector<uint8_t>& out, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        const int shift = big ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

}  // namespace

void TiffIfdWriter::AddEntry(uint16_t tag, uint16_t type, uint32_t count,
                             std::vector<uint8_t> value) {
    Entry e{tag, type, count, false, {0, 0, 0, 0}, std::move(value)};
    // A value of up to 4 bytes sits at the start of the field with zeros behind it in either byte
    // order: a big-endian SHORT 5 gives 00 05 00 00.
    if (!e.value.empty() && e.value.size() <= 4) {
        std::memcpy(e.field, e.value.data(), e.value.size());
    }
    entries_.push_back(std::move(e));
}

void TiffIfdWriter::AddRawField(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    std::vector<uint8_t> bytes;
    Append32(bytes, field, big_);
    AddRawFieldBytes(tag, type, count, bytes.data());
}

// The rawField mark keeps the 4 bytes in the entry whatever type and count claim, so an entry can
// state a count that its data does not match.
void TiffIfdWriter::AddRawFieldBytes(uint16_t tag, uint16_t type, uint32_t count,
                                     const uint8_t field[4]) {
    Entry e{tag, type, count, true, {field[0], field[1], field[2], field[3]}, {}};
    entries_.push_back(std::move(e));
}

void TiffIfdWriter::AddBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& values) {
    AddEntry(tag, type, static_cast<uint32_t>(values.size()), values);
}

void TiffIfdWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) Append16(bytes, v, big_);
    AddEntry(tag, kTypeShort, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void TiffIfdWriter::AddSShorts(uint16_t tag, const std::vector<int16_t>& values) {
    std::vector<uint8_t> bytes;
    for (int16_t v : values) Append16(bytes, static_cast<uint16_t>(v), big_);
    // A lone little-endian -2 becomes FE FF FF FF; AddEntry would have left zeros in the last two
    // bytes.
    if (values.size() == 1 && values[0] < 0 && !big_) {
        bytes.push_back(0xFF);
        bytes.push_back(0xFF);
        AddRawFieldBytes(tag, kTypeSShort, 1, bytes.data());
        return;
    }
    AddEntry(tag, kTypeSShort, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void TiffIfdWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) Append32(bytes, v, big_);
    AddEntry(tag, kTypeLong, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void TiffIfdWriter::AddSLongs(uint16_t tag, const std::vector<int32_t>& values) {
    std::vector<uint8_t> bytes;
    for (int32_t v : values) Append32(bytes, static_cast<uint32_t>(v), big_);
    AddEntry(tag, kTypeSLong, static_cast<uint32_t>(values.size()), std::move(bytes));
}

void TiffIfdWriter::AddRationals(uint16_t tag, uint16_t type, const std::vector<uint32_t>& numDen) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : numDen) Append32(bytes, v, big_);
    // The count is of numerator and denominator pairs: {1, 2, 3, 4} gives count 2 with 16 bytes.
    AddEntry(tag, type, static_cast<uint32_t>(numDen.size() / 2), std::move(bytes));
}

void TiffIfdWriter::AddAscii(uint16_t tag, const std::string& text, uint32_t count) {
    // The extra byte is the closing NUL; a given count no larger than the text's length leaves no
    // room for one.
    if (count == 0) count = static_cast<uint32_t>(text.size() + 1);
    std::vector<uint8_t> bytes(count, 0);
    std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), count));
    AddEntry(tag, kTypeAscii, count, std::move(bytes));
}

void TiffIfdWriter::AddTyped(uint16_t tag, uint16_t type, const std::vector<int64_t>& values) {
    std::vector<uint8_t> bytes;
    for (int64_t v : values) {
        switch (TypeUnitSize(type)) {
            case 1:
                bytes.push_back(static_cast<uint8_t>(v));
                break;
            case 2:
                Append16(bytes, static_cast<uint16_t>(v), big_);
                break;
            default:
                Append32(bytes, static_cast<uint32_t>(v), big_);
                break;
        }
    }
    AddEntry(tag, type, static_cast<uint32_t>(values.size()), std::move(bytes));
}

bool TiffIfdWriter::Has(uint16_t tag) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [tag](const Entry& e) { return e.tag == tag; });
}

// Sorting is stable, so entries sharing a tag keep their added order; the pointers lead into
// entries_ and last only until another entry is added.
std::vector<const TiffIfdWriter::Entry*> TiffIfdWriter::Ordered(const IfdLayout& layout) const {
    std::vector<const Entry*> order;
    for (const Entry& e : entries_) order.push_back(&e);
    if (layout.sortByTag) {
        std::stable_sort(order.begin(), order.end(),
                         [](const Entry* a, const Entry* b) { return a->tag < b->tag; });
    }
    return order;
}

size_t TiffIfdWriter::Size(const IfdLayout& layout) const {
    // With two entries the value area starts at 2 + 24 + 4 = 30; two 5-byte values then lie at 30
    // and, with evenValues, at 36, which gives a size of 41.
    size_t end = 2 + 12 * entries_.size() + 4;
    for (const Entry* e : Ordered(layout)) {
        if (e->rawField || e->value.size() <= 4) continue;
        // Evenness is judged from 0 here but from the buffer's start in WriteAt, so the two agree
        // when the IFD is placed at an even offset.
        if (layout.evenValues) end = (end + 1) & ~size_t{1};
        end += e->value.size();
    }
    return end;
}

size_t TiffIfdWriter::WriteAt(std::vector<uint8_t>& buffer, size_t offset, uint32_t next,
                              const IfdLayout& layout) const {
    ByteWriter w(buffer, big_);
    const std::vector<const Entry*> order = Ordered(layout);
    w.Put16(offset, static_cast<uint16_t>(order.size()));
    size_t cursor = offset + 2 + 12 * order.size() + 4;
    w.Put32(offset + 2 + 12 * order.size(), next);
    size_t pos = offset + 2;
    for (const Entry* e : order) {
        w.Put16(pos, e->tag);
        w.Put16(pos + 2, e->type);
        w.Put32(pos + 4, e->count);
        if (e->rawField || e->value.size() <= 4) {
            w.PutBytes(pos + 8, e->field, 4);
        } else {
            if (layout.evenValues) cursor = (cursor + 1) & ~size_t{1};
            // At offset 100 with one entry, a long value lies at 118 and is recorded as 118, or as
            // 18 when offsets count from the IFD's start.
            const size_t where = layout.absoluteOffsets ? cursor : cursor - offset;
            w.Put32(pos + 8, static_cast<uint32_t>(where));
            w.PutBytes(cursor, e->value.data(), e->value.size());
            cursor += e->value.size();
        }
        pos += 12;
    }
    // Make sure the whole block exists in the buffer even when it ends with zeros.
    if (buffer.size() < cursor) buffer.resize(cursor, 0);
    return cursor;
}

}  // namespace vexo_quenor::fixture
