#pragma once

// TIFF tag reader of the engine. Every TIFF-structured file (the KPX raw container, the stored
// development versions inside it, plain TIFF sources) is read through these classes: one IFD's
// 12-byte entries are held in memory and every value is fetched on demand from a byte source,
// so the same IFD code reads from a file, a memory block, or a file with one deciphered range.
//
// Nothing here reports an error code: every failure reads as absence (a null IFD, an IFD without
// entries, a getter result of 0 or false). Offsets and counts from the file are checked against
// the size of the byte source in 64-bit arithmetic before anything is read or allocated.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace vexo_quenor {
namespace TIFFTagParser {

enum TIFFEndian : uint16_t {
    kTIFFEndianUnknown = 0,
    kTIFFEndianLittle = 0x4949,  // "II"
    kTIFFEndianBig = 0x4D4D,     // "MM"
};

// TIFF 6.0 value types.
enum TIFFType : uint16_t {
    kTIFFByte = 1,
    kTIFFAscii = 2,
    kTIFFShort = 3,
    kTIFFLong = 4,
    kTIFFRational = 5,
    kTIFFSByte = 6,
    kTIFFUndefined = 7,
    kTIFFSShort = 8,
    kTIFFSLong = 9,
    kTIFFSRational = 10,
    kTIFFFloat = 11,
    kTIFFDouble = 12,
};

// Unit size in bytes of a TIFF type code; 0 for a code outside 1 to 12.
uint32_t TIFFTypeUnitSize(uint16_t type);

// Abstract byte source.
class ITIFFSourceAccessor {
public:
    virtual ~ITIFFSourceAccessor() = default;
    // Copies size bytes that start at offset into buffer; true only when all were copied.
    virtual bool Read(void* buffer, uint64_t offset, uint64_t size) = 0;
    // Number of bytes the source holds. Counts and offsets read from the file are checked
    // against it before a buffer is allocated for them.
    virtual uint64_t GetSize() = 0;
};

// A stdio stream; the stream is not owned (the caller opens and closes it).
class TIFFSourceAccessorFILE : public ITIFFSourceAccessor {
public:
    explicit TIFFSourceAccessorFILE(FILE* file = nullptr) : file_(file) {}
    bool Read(void* buffer, uint64_t offset, uint64_t size) override;
    uint64_t GetSize() override;
    FILE* GetFile() const { return file_; }
    FILE* SetFile(FILE* file);

private:
    FILE* file_;
};

// A memory block; the block is not owned.
class TIFFSourceAccessorMemory : public ITIFFSourceAccessor {
public:
    TIFFSourceAccessorMemory(const void* base, uint32_t size)
        : base_(static_cast<const uint8_t*>(base)), size_(size) {}
    bool Read(void* buffer, uint64_t offset, uint64_t size) override;
    uint64_t GetSize() override { return base_ ? size_ : 0; }

private:
    const uint8_t* base_;
    uint32_t size_;
};

}  // namespace TIFFTagParser

// The file with one range [start, end) replaced by deciphered bytes. A read that starts inside
// the range goes to the inner accessor at its distance from the start (and fails when it runs
// past the range's end); every other read goes to the outer accessor unchanged. Neither
// accessor is owned.
class TIFFSourceAccessorDecrypted : public TIFFTagParser::ITIFFSourceAccessor {
public:
    TIFFSourceAccessorDecrypted(TIFFTagParser::ITIFFSourceAccessor* outer,
                                TIFFTagParser::ITIFFSourceAccessor* inner, uint32_t start,
                                uint32_t length)
        : outer_(outer),
          inner_(inner),
          start_(start),
          end_(static_cast<uint64_t>(start) + length) {}
    bool Read(void* buffer, uint64_t offset, uint64_t size) override;
    uint64_t GetSize() override;

private:
    TIFFTagParser::ITIFFSourceAccessor* outer_;
    TIFFTagParser::ITIFFSourceAccessor* inner_;
    uint64_t start_;
    uint64_t end_;
};

namespace TIFFTagParser {

// One IFD. The index of every getter is the 0-based element of the value; an index at or
// beyond the entry's count gives 0 (or false).
class ITIFFIFD {
public:
    virtual ~ITIFFIFD() = default;
    virtual uint8_t GetByte(uint16_t tag, uint32_t index) const = 0;
    virtual uint16_t GetShort(uint16_t tag, uint32_t index) const = 0;
    virtual uint32_t GetLong(uint16_t tag, uint32_t index) const = 0;
    // Converted by the entry's type: BYTE, SHORT, LONG zero-extended, SBYTE, SSHORT, SLONG
    // sign-extended; every other type gives 0.
    virtual int32_t GetInteger(uint16_t tag, uint32_t index) const = 0;
    virtual int8_t GetSByte(uint16_t tag, uint32_t index) const = 0;
    virtual int16_t GetSShort(uint16_t tag, uint32_t index) const = 0;
    virtual int32_t GetSLong(uint16_t tag, uint32_t index) const = 0;
    virtual int32_t GetSignedInteger(uint16_t tag, uint32_t index) const = 0;
    // A zero-filled copy of the value's bytes. For one-byte types (ASCII, UNDEFINED, BYTE) the
    // buffer holds count bytes; for wider types it holds count x unit size bytes, so that the
    // whole value always fits. An in-line value is copied up to and including its first zero
    // byte.
    virtual bool GetData(uint16_t tag, std::vector<uint8_t>& out) const = 0;
    // count bytes: byte j is the first byte of element j. No terminator is added.
    virtual bool GetString(uint16_t tag, std::vector<uint8_t>& out) const = 0;
    virtual uint32_t GetCount(uint16_t tag) const = 0;
    // The value field read as an offset plus the IFD's base; 0 when the tag is absent (or the
    // sum does not fit 32 bits).
    virtual uint32_t GetValueOffset(uint16_t tag) const = 0;
    virtual bool HasTag(uint16_t tag) const = 0;
    // Number of entries held; 0 when the entries could not be read.
    virtual uint32_t GetEntryCount() const = 0;
    // The entry's TIFF type code; 0 when the tag is absent.
    virtual uint16_t GetType(uint16_t tag) const = 0;
    // Elements first .. first + n - 1 of a 16-bit value (SHORT or SSHORT), read at once; fewer
    // when the entry has fewer. False (and out empty) for an absent tag, another type or a
    // failed read.
    virtual bool GetShorts(uint16_t tag, uint32_t first, uint32_t n,
                           std::vector<uint16_t>& out) const = 0;
};

// The IFD implementation for a machine byte order and a file byte order.
template <TIFFEndian Machine, TIFFEndian File>
class TIFFIFD final : public ITIFFIFD {
public:
    TIFFIFD(ITIFFSourceAccessor* source, uint32_t base) : source_(source), base_(base) {}

    // Reads the entry count at offset and the entries behind it, and indexes them by tag. On
    // failure the IFD holds no entries. With a budget, an IFD whose entries take more bytes
    // than are left in it is not read, and the bytes read are taken from it.
    bool Load(uint64_t offset, uint64_t* budget = nullptr);

    uint8_t GetByte(uint16_t tag, uint32_t index) const override;
    uint16_t GetShort(uint16_t tag, uint32_t index) const override;
    uint32_t GetLong(uint16_t tag, uint32_t index) const override;
    int32_t GetInteger(uint16_t tag, uint32_t index) const override;
    int8_t GetSByte(uint16_t tag, uint32_t index) const override;
    int16_t GetSShort(uint16_t tag, uint32_t index) const override;
    int32_t GetSLong(uint16_t tag, uint32_t index) const override;
    int32_t GetSignedInteger(uint16_t tag, uint32_t index) const override;
    bool GetData(uint16_t tag, std::vector<uint8_t>& out) const override;
    bool GetString(uint16_t tag, std::vector<uint8_t>& out) const override;
    uint32_t GetCount(uint16_t tag) const override;
    uint32_t GetValueOffset(uint16_t tag) const override;
    bool HasTag(uint16_t tag) const override;
    uint32_t GetEntryCount() const override { return count_; }
    uint16_t GetType(uint16_t tag) const override;
    bool GetShorts(uint16_t tag, uint32_t first, uint32_t n,
                   std::vector<uint16_t>& out) const override;

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint8_t value[4];  // the value field in file order
    };

    bool Find(uint16_t tag, Entry* entry) const;
    // Reads width bytes of element index into out (file byte order, unswapped).
    bool ReadElement(const Entry& entry, uint32_t index, uint32_t width, uint8_t* out) const;
    uint16_t ToU16(const uint8_t* bytes) const;
    uint32_t ToU32(const uint8_t* bytes) const;

    ITIFFSourceAccessor* source_;
    std::unique_ptr<uint8_t[]> entries_;  // count_ x 12 bytes, in file order
    uint32_t count_ = 0;
    uint32_t base_;
    // (tag << 32 | position) of every entry, sorted: a lookup is a binary search, and the
    // first entry of a tag in file order comes first. A directory may hold 65,535 entries and
    // be asked for dozens of tags per element of a value; a linear scan per lookup made
    // opening a small hostile file take minutes.
    std::vector<uint64_t> index_;
};

using TIFFIFDLittle = TIFFIFD<kTIFFEndianLittle, kTIFFEndianLittle>;
using TIFFIFDBig = TIFFIFD<kTIFFEndianLittle, kTIFFEndianBig>;

// The file handle: byte order and the current byte source (not owned).
class TIFF {
public:
    // Most IFD chains have one or two links; a chain longer than this is refused.
    static constexpr int kMaxChainDepth = 16;

    TIFF() = default;
    virtual ~TIFF() = default;
    TIFF(const TIFF&) = delete;
    TIFF& operator=(const TIFF&) = delete;

    void SetAccessor(ITIFFSourceAccessor* source) { source_ = source; }
    ITIFFSourceAccessor* GetAccessor() const { return source_; }
    TIFFEndian GetEndian() const { return endian_; }

    // IFD0 at the header's first-IFD offset; null for a header that is neither "II" nor "MM"
    // or that cannot be read.
    std::unique_ptr<ITIFFIFD> GetFirstIFD();
    // The IFD at offset whose value offsets count from base. Null without a source or without
    // a known byte order; an IFD whose entries cannot be read is returned empty.
    //
    // The entries read through one handle are limited to a few times the size of its source
    // (kEntryBudgetFactor): directories of one file lie side by side, so no well-formed file
    // comes near it, while a hostile one whose offsets point many times into one large block
    // of entries gets empty IFDs once the budget is spent, instead of reading the block again
    // and again. Opening stays linear in the size of the file.
    std::unique_ptr<ITIFFIFD> GetIFD(uint32_t offset, uint32_t base);

    static constexpr uint64_t kEntryBudgetFactor = 4;
    static constexpr uint64_t kEntryBudgetFloor = uint64_t{1} << 20;

    // The next-IFD offset stored behind the IFD at offset; false when it cannot be read.
    bool GetNextIFDOffset(uint32_t offset, uint32_t* next);
    // The offsets of the IFD chain that starts at first (first included, ending at a zero
    // link). False, with the offsets read so far, when the chain loops, is longer than
    // kMaxChainDepth or cannot be read.
    bool CollectIFDChain(uint32_t first, std::vector<uint32_t>& offsets);

private:
    bool ReadHeader(uint32_t* firstOffset);

    TIFFEndian endian_ = kTIFFEndianUnknown;
    ITIFFSourceAccessor* source_ = nullptr;
    uint64_t entryBytesRead_ = 0;
};

}  // namespace TIFFTagParser
}  // namespace vexo_quenor
