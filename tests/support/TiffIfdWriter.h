#pragma once

// Writes TIFF IFDs into a byte buffer, in either byte order, for test fixtures. It knows nothing
// of the engine's reader: entries are written as they are added (or sorted by tag), values that
// do not fit the 4-byte value field go to the IFD's value area behind the next-IFD field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo_quenor::fixture {

enum : uint16_t {
    kTypeByte = 1,
    kTypeAscii = 2,
    kTypeShort = 3,
    kTypeLong = 4,
    kTypeRational = 5,
    kTypeSByte = 6,
    kTypeUndefined = 7,
    kTypeSShort = 8,
    kTypeSLong = 9,
    kTypeSRational = 10,
    kTypeFloat = 11,
    kTypeDouble = 12,
};

uint32_t TypeUnitSize(uint16_t type);

// Little- or big-endian stores into a growable buffer.
class ByteWriter {
public:
    ByteWriter(std::vector<uint8_t>& buffer, bool bigEndian) : buf_(buffer), big_(bigEndian) {}
    void Put8(size_t offset, uint8_t v);
    void Put16(size_t offset, uint16_t v);
    void Put32(size_t offset, uint32_t v);
    void PutBytes(size_t offset, const void* data, size_t size);
    bool BigEndian() const { return big_; }
    std::vector<uint8_t>& Buffer() { return buf_; }

private:
    void Reserve(size_t end);
    std::vector<uint8_t>& buf_;
    bool big_;
};

// Where an IFD's out-of-line values go and how their offsets are written.
struct IfdLayout {
    // Absolute offsets (false: offsets counted from the IFD's own start, as in the
    // development-settings block).
    bool absoluteOffsets = true;
    // Each value starts at an even position (false: packed without padding).
    bool evenValues = true;
    // Entries sorted by ascending tag (false: in the order they were added).
    bool sortByTag = false;
};

class TiffIfdWriter {
public:
    explicit TiffIfdWriter(bool bigEndian = false) : big_(bigEndian) {}

    // value: the value's bytes in the file's byte order (count x unit size of them).
    void AddEntry(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value);
    // An entry whose 4-byte value field is given as a number (stored in the file's order).
    void AddRawField(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
    // An entry whose 4-byte value field is given byte by byte.
    void AddRawFieldBytes(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]);

    void AddBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& values);
    void AddShorts(uint16_t tag, const std::vector<uint16_t>& values);
    // Signed shorts (SSHORT); a single in-line value carries its sign extension in the upper
    // bytes of the value field, as the KPX writer does.
    void AddSShorts(uint16_t tag, const std::vector<int16_t>& values);
    void AddLongs(uint16_t tag, const std::vector<uint32_t>& values);
    void AddSLongs(uint16_t tag, const std::vector<int32_t>& values);
    void AddRationals(uint16_t tag, uint16_t type, const std::vector<uint32_t>& numDen);
    // Text with count bytes: the text, zero-padded (count 0: the text's length + 1).
    void AddAscii(uint16_t tag, const std::string& text, uint32_t count = 0);
    void AddTyped(uint16_t tag, uint16_t type, const std::vector<int64_t>& values);

    size_t EntryCount() const { return entries_.size(); }
    bool Has(uint16_t tag) const;
    // Size of the IFD block: count, entries, next offset and the value area.
    size_t Size(const IfdLayout& layout = {}) const;

    // Writes the IFD at offset; returns the end of its value area.
    size_t WriteAt(std::vector<uint8_t>& buffer, size_t offset, uint32_t next,
                   const IfdLayout& layout = {}) const;

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        bool rawField;
        uint8_t field[4];
        std::vector<uint8_t> value;
    };
    std::vector<const Entry*> Ordered(const IfdLayout& layout) const;
    bool big_;
    std::vector<Entry> entries_;
};

}  // namespace vexo_quenor::fixture
