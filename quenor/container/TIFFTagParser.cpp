/*
 * Reads TIFF directories from a byte source and answers typed queries about their tags. TIFF takes
 * the byte order from the header; GetIFD then creates the little- or big-endian TIFFIFD and has it
 * Load the 12-byte entries and a sorted tag index. The getters look a tag up through Find and take
 * its value from the entry's 4-byte field when it fits there, otherwise from the source at base_
 * plus the offset held in that field. The byte order and the running total of entry bytes are
 * shared by the GetIFD calls on one TIFF object.
 */
#include "quenor/container/TIFFTagParser.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_set>

namespace vexo_quenor {
namespace TIFFTagParser {

// Both instantiations of TIFFIFD below name a little-endian Machine, which this check holds the
// build to.
static_assert(std::endian::native == std::endian::little,
              "the engine is built for little-endian machines only");

namespace {

constexpr uint32_t kEntrySize = 12;

// True when [offset, offset + size) lies inside a source of sourceSize bytes.
bool FitsIn(uint64_t offset, uint64_t size, uint64_t sourceSize) {
    // Comparing size with the room left, instead of adding it to offset, cannot wrap round: offset
    // 10 and size 5 in a source of 12 bytes fail because 5 > 2.
    return offset <= sourceSize && size <= sourceSize - offset;
}

}  // namespace

// Indexed by the TIFF type code: 3 (SHORT) gives 2 and 5 (RATIONAL) gives 8. An unknown type gives
// 0, so the total size of its value is 0 and the readers below treat it as in-line instead of
// following an offset.
uint32_t TIFFTypeUnitSize(uint16_t type) {
    static constexpr uint32_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kSizes[type] : 0;
}

// ---------------------------------------------------------------------------------------------
// Byte sources

bool TIFFSourceAccessorFILE::Read(void* buffer, uint64_t offset, uint64_t size) {
    if (!buffer || !file_) return false;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    // Tested after the seek, so an empty read still fails when the stream cannot seek to the
    // offset.
    if (size == 0) return true;
    // A short read counts as a failure, although the bytes that did arrive are already in the
    // buffer.
    return fread(buffer, 1, size, file_) == size;
}

// A regular file is measured through its descriptor, which leaves the stream position alone. The
// fallback moves the position to the end, which Read tolerates because it seeks before every
// transfer. If neither way works the size is 0, and the range check in Load then refuses the
// directory.
uint64_t TIFFSourceAccessorFILE::GetSize() {
    if (!file_) return 0;
    const int fd = fileno(file_);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    }
    // Not a regular file (a memory stream, for instance): ask the stream itself.
    if (fseeko(file_, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file_);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Replaces the pointer only; the previous stream is not closed here.
FILE* TIFFSourceAccessorFILE::SetFile(FILE* file) {
    file_ = file;
    return file_;
}

bool TIFFSourceAccessorMemory::Read(void* buffer, uint64_t offset, uint64_t size) {
    if (!buffer || !base_) return false;
    if (!FitsIn(offset, size, size_)) return false;
    if (size) std::memcpy(buffer, base_ + offset, size);
    return true;
}

}  // namespace TIFFTagParser

// Overlays the range from start_ up to end_ with the inner source, whose offsets count from
// start_: with start_ 1000, a read at 1010 becomes inner offset 10. The first byte alone decides
// which source serves the read, and a read is never split between the two.
bool TIFFSourceAccessorDecrypted::Read(void* buffer, uint64_t offset, uint64_t size) {
    if (offset >= start_ && offset < end_) {
        return inner_ && inner_->Read(buffer, offset - start_, size);
    }
    return outer_ && outer_->Read(buffer, offset, size);
}

uint64_t TIFFSourceAccessorDecrypted::GetSize() {
    // The overlaid range may reach past the end of the outer source, so the larger of the two ends
    // counts as the size.
    return outer_ ? std::max(outer_->GetSize(), end_) : 0;
}

namespace TIFFTagParser {

// ---------------------------------------------------------------------------------------------
// IFD

template <TIFFEndian Machine, TIFFEndian File>
uint16_t TIFFIFD<Machine, File>::ToU16(const uint8_t* b) const {
    // The branch is fixed at compile time by the file's byte order: the bytes 01 00 give 256 for a
    // big-endian file and 1 for a little-endian one.
    if constexpr (File == kTIFFEndianBig) {
        return static_cast<uint16_t>((b[0] << 8) | b[1]);
    } else {
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
}

template <TIFFEndian Machine, TIFFEndian File>
uint32_t TIFFIFD<Machine, File>::ToU32(const uint8_t* b) const {
    // The bytes are widened to unsigned before shifting, because a byte of 0x80 or more shifted
    // left by 24 would not fit a signed int.
    if constexpr (File == kTIFFEndianBig) {
        return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
               (static_cast<uint32_t>(b[2]) << 8) | b[3];
    } else {
        return b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
               (static_cast<uint32_t>(b[3]) << 24);
    }
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::Load(uint64_t offset, uint64_t* budget) {
    // The directory is emptied first, so after a failed load the lookups find nothing rather than
    // entries from an earlier load.
    entries_.reset();
    index_.clear();
    count_ = 0;
    if (!source_) return false;
    uint8_t countBytes[2];
    if (!source_->Read(countBytes, offset, 2)) return false;
    const uint32_t count = ToU16(countBytes);
    const uint64_t bytes = static_cast<uint64_t>(count) * kEntrySize;
    // Checked before allocating: a damaged count can claim up to 65535 entries, or 786420 bytes,
    // and must not exceed what the source holds.
    if (!FitsIn(offset + 2, bytes, source_->GetSize())) return false;
    if (count == 0) return true;
    // The charge is made before the entries are read, so a directory whose read then fails has
    // still used its share.
    if (budget != nullptr) {
        if (bytes > *budget) return false;
        *budget -= bytes;
    }
    std::unique_ptr<uint8_t[]> entries(new (std::nothrow) uint8_t[bytes]);
    if (!entries) return false;
    if (!source_->Read(entries.get(), offset + 2, bytes)) return false;
    std::vector<uint64_t> index;
    try {
        index.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t tag = ToU16(entries.get() + static_cast<size_t>(i) * kEntrySize);
        // Tag in the upper half, entry number in the lower: tag 0x0111 in entry 3 becomes
        // 0x0000011100000003. Sorting these numbers orders by tag and, for duplicate tags, by
        // position in the file.
        index[i] = (static_cast<uint64_t>(tag) << 32) | i;
    }
    std::sort(index.begin(), index.end());
    entries_ = std::move(entries);
    index_ = std::move(index);
    count_ = count;
    return true;
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::Find(uint16_t tag, Entry* entry) const {
    const uint64_t key = static_cast<uint64_t>(tag) << 32;
    // The key has entry number 0, so the search lands on the lowest entry number with this tag; of
    // duplicate tags, the first in the file wins. When the tag is absent it lands on the next
    // higher tag or the end.
    const auto it = std::lower_bound(index_.begin(), index_.end(), key);
    if (it == index_.end() || (*it >> 32) != tag) return false;
    const uint8_t* e = entries_.get() + static_cast<size_t>(*it & 0xFFFFFFFFu) * kEntrySize;
    entry->tag = tag;
    entry->type = ToU16(e + 2);
    entry->count = ToU32(e + 4);
    // Kept in file byte order, since only type and count tell whether these bytes are the value
    // itself or an offset to it.
    std::memcpy(entry->value, e + 8, 4);
    return true;
}

template <TIFFEndian Machine, TIFFEndian File>
uint16_t TIFFIFD<Machine, File>::GetType(uint16_t tag) const {
    Entry e;
    return Find(tag, &e) ? e.type : 0;
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::GetShorts(uint16_t tag, uint32_t first, uint32_t n,
                                       std::vector<uint16_t>& out) const {
    out.clear();
    Entry e;
    if (!Find(tag, &e) || (e.type != kTIFFShort && e.type != kTIFFSShort)) return false;
    // Starting past the last element is a success with an empty result, unlike a missing tag or a
    // wrong type. The test also keeps the subtraction below from wrapping: count 10, first 8 and n
    // 5 give 2 elements.
    if (first >= e.count) return true;
    const uint32_t take = std::min(n, e.count - first);
    const uint64_t total = uint64_t{2} * e.count;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(take) * 2);
        out.resize(take);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    // At most two elements fit in-line, so first is 0 or 1 here and the copy stays inside the
    // 4-byte field.
    if (total <= 4) {
        std::memcpy(bytes.data(), e.value + 2 * first, bytes.size());
    } else {
        const uint64_t pos = static_cast<uint64_t>(base_) + ToU32(e.value) + uint64_t{2} * first;
        if (!source_ || !source_->Read(bytes.data(), pos, bytes.size())) {
            out.clear();
            return false;
        }
    }
    for (uint32_t i = 0; i < take; ++i) out[i] = ToU16(bytes.data() + 2 * static_cast<size_t>(i));
    return true;
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::ReadElement(const Entry& entry, uint32_t index, uint32_t width,
                                         uint8_t* out) const {
    // width is what the caller wants to read, unit is the size the entry's type declares, and the
    // two may differ. In-line the step is width, so index 1 with width 2 reads bytes 2 and 3,
    // while index 1 with width 4 is refused. Out of line the step is unit.
    if (index >= entry.count) return false;
    const uint32_t unit = TIFFTypeUnitSize(entry.type);
    const uint64_t total = static_cast<uint64_t>(unit) * entry.count;
    if (total <= 4) {
        // In-line: element index starts at index x the width read.
        const uint64_t pos = static_cast<uint64_t>(index) * width;
        if (pos + width > 4) return false;
        std::memcpy(out, entry.value + pos, width);
        return true;
    }
    const uint64_t pos =
        static_cast<uint64_t>(base_) + ToU32(entry.value) + static_cast<uint64_t>(index) * unit;
    return source_ && source_->Read(out, pos, width);
}

template <TIFFEndian Machine, TIFFEndian File>
uint8_t TIFFIFD<Machine, File>::GetByte(uint16_t tag, uint32_t index) const {
    // The entry's declared type is not compared with the requested width, here or in GetShort and
    // GetLong. A result of 0 may be a stored 0 or a failure; HasTag tells whether the tag is there
    // at all.
    Entry e;
    uint8_t b[1];
    if (!Find(tag, &e) || !ReadElement(e, index, 1, b)) return 0;
    return b[0];
}

template <TIFFEndian Machine, TIFFEndian File>
uint16_t TIFFIFD<Machine, File>::GetShort(uint16_t tag, uint32_t index) const {
    Entry e;
    uint8_t b[2];
    if (!Find(tag, &e) || !ReadElement(e, index, 2, b)) return 0;
    return ToU16(b);
}

template <TIFFEndian Machine, TIFFEndian File>
uint32_t TIFFIFD<Machine, File>::GetLong(uint16_t tag, uint32_t index) const {
    Entry e;
    uint8_t b[4];
    if (!Find(tag, &e) || !ReadElement(e, index, 4, b)) return 0;
    return ToU32(b);
}

template <TIFFEndian Machine, TIFFEndian File>
int32_t TIFFIFD<Machine, File>::GetInteger(uint16_t tag, uint32_t index) const {
    Entry e;
    if (!Find(tag, &e)) return 0;
    uint8_t b[4];
    // Width and sign follow the stored type: the byte 0xFF gives 255 as BYTE and -1 as SBYTE. A
    // LONG above INT32_MAX comes back negative, and a caller that casts it to uint32_t regains the
    // stored value. Types that are not integers give 0.
    switch (e.type) {
        case kTIFFByte:
            return ReadElement(e, index, 1, b) ? b[0] : 0;
        case kTIFFSByte:
            return ReadElement(e, index, 1, b) ? static_cast<int8_t>(b[0]) : 0;
        case kTIFFShort:
            return ReadElement(e, index, 2, b) ? ToU16(b) : 0;
        case kTIFFSShort:
            return ReadElement(e, index, 2, b) ? static_cast<int16_t>(ToU16(b)) : 0;
        case kTIFFLong:
        case kTIFFSLong:
            return ReadElement(e, index, 4, b) ? static_cast<int32_t>(ToU32(b)) : 0;
        default:
            return 0;
    }
}

template <TIFFEndian Machine, TIFFEndian File>
int8_t TIFFIFD<Machine, File>::GetSByte(uint16_t tag, uint32_t index) const {
    return static_cast<int8_t>(GetByte(tag, index));
}

template <TIFFEndian Machine, TIFFEndian File>
int16_t TIFFIFD<Machine, File>::GetSShort(uint16_t tag, uint32_t index) const {
    return static_cast<int16_t>(GetShort(tag, index));
}

template <TIFFEndian Machine, TIFFEndian File>
int32_t TIFFIFD<Machine, File>::GetSLong(uint16_t tag, uint32_t index) const {
    return static_cast<int32_t>(GetLong(tag, index));
}

template <TIFFEndian Machine, TIFFEndian File>
int32_t TIFFIFD<Machine, File>::GetSignedInteger(uint16_t tag, uint32_t index) const {
    return GetInteger(tag, index);
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::GetData(uint16_t tag, std::vector<uint8_t>& out) const {
    out.clear();
    Entry e;
    if (!Find(tag, &e) || !source_) return false;
    const uint32_t unit = TIFFTypeUnitSize(e.type);
    // Computed in 64 bits, since 8 bytes times a 32-bit count can exceed 32 bits. Two SHORTs (4
    // bytes) are in-line, three (6 bytes) are not.
    const uint64_t total = static_cast<uint64_t>(unit) * e.count;
    const bool inLine = total <= 4;
    // One-byte types get count bytes; wider types get room for their whole value, which the
    // out-of-line copy fills.
    const uint64_t bufferSize = inLine ? e.count : total;
    if (bufferSize > source_->GetSize()) return false;  // no value is larger than its file
    try {
        out.assign(static_cast<size_t>(bufferSize), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (inLine) {
        for (uint64_t i = 0; i < 4 && i < bufferSize; ++i) {
            out[i] = e.value[i];
            if (e.value[i] == 0) break;
        }
        return true;
    }
    const uint64_t pos = static_cast<uint64_t>(base_) + ToU32(e.value);
    if (!source_->Read(out.data(), pos, total)) {
        // Drops whatever a partial read left, so a false result comes with an empty vector.
        out.clear();
        return false;
    }
    return true;
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::GetString(uint16_t tag, std::vector<uint8_t>& out) const {
    out.clear();
    Entry e;
    if (!Find(tag, &e) || !source_) return false;
    if (e.count == 0) return true;
    const uint32_t unit = TIFFTypeUnitSize(e.type);
    const uint64_t total = static_cast<uint64_t>(unit) * e.count;
    // Keeps a damaged count from allocating more bytes than the source has. The result is exactly
    // count bytes long, with no terminator added.
    if (e.count > source_->GetSize()) return false;
    try {
        out.assign(e.count, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (total <= 4) {
        for (uint32_t j = 0; j < e.count && j < 4; ++j) out[j] = e.value[j];
        return true;
    }
    const uint64_t pos = static_cast<uint64_t>(base_) + ToU32(e.value);
    bool ok = true;
    if (unit == 1) {
        ok = source_->Read(out.data(), pos, e.count);
    } else {
        // For wider types the first byte of each element is taken: five SHORTs at position 100 are
        // read at 100, 102, 104, 106 and 108.
        for (uint32_t j = 0; j < e.count && ok; ++j) {
            ok = source_->Read(&out[j], pos + static_cast<uint64_t>(j) * unit, 1);
        }
    }
    if (!ok) out.clear();
    return ok;
}

template <TIFFEndian Machine, TIFFEndian File>
uint32_t TIFFIFD<Machine, File>::GetCount(uint16_t tag) const {
    Entry e;
    return Find(tag, &e) ? e.count : 0;
}

template <TIFFEndian Machine, TIFFEndian File>
uint32_t TIFFIFD<Machine, File>::GetValueOffset(uint16_t tag) const {
    Entry e;
    if (!Find(tag, &e)) return 0;
    // The field is read as an offset even if the value is in-line, so the result is meaningful
    // only for a value stored elsewhere. A sum beyond 32 bits gives 0, the same as a missing tag.
    const uint64_t offset = static_cast<uint64_t>(base_) + ToU32(e.value);
    return offset > UINT32_MAX ? 0 : static_cast<uint32_t>(offset);
}

template <TIFFEndian Machine, TIFFEndian File>
bool TIFFIFD<Machine, File>::HasTag(uint16_t tag) const {
    Entry e;
    return Find(tag, &e);
}

// The member bodies live in this source file, so other files can link only against the
// combinations instantiated here.
template class TIFFIFD<kTIFFEndianLittle, kTIFFEndianLittle>;
template class TIFFIFD<kTIFFEndianLittle, kTIFFEndianBig>;

// ---------------------------------------------------------------------------------------------
// File handle

bool TIFF::ReadHeader(uint32_t* firstOffset) {
    if (!source_) return false;
    uint8_t header[8];
    if (!source_->Read(header, 0, 2)) return false;
    TIFFEndian endian;
    if (header[0] == 'M' && header[1] == 'M') {
        endian = kTIFFEndianBig;
    } else if (header[0] == 'I' && header[1] == 'I') {
        endian = kTIFFEndianLittle;
    } else {
        return false;
    }
    endian_ = endian;  // the version word at offset 2 is not checked
    // The byte order is already recorded, so it stays known even if this read fails; firstOffset
    // is written only on success.
    if (!source_->Read(header + 4, 4, 4)) return false;
    const uint8_t* b = header + 4;
    *firstOffset = endian == kTIFFEndianBig
                       ? (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                             (static_cast<uint32_t>(b[2]) << 8) | b[3]
                       : b[0] | (static_cast<uint32_t>(b[1]) << 8) |
                             (static_cast<uint32_t>(b[2]) << 16) |
                             (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

std::unique_ptr<ITIFFIFD> TIFF::GetFirstIFD() {
    uint32_t first = 0;
    if (!ReadHeader(&first)) return nullptr;
    return GetIFD(first, 0);
}

std::unique_ptr<ITIFFIFD> TIFF::GetIFD(uint32_t offset, uint32_t base) {
    if (!source_) return nullptr;
    // Lets a caller who already knows an offset skip GetFirstIFD. If the header cannot be
    // recognised the order stays unknown, neither branch below runs and the result is null.
    if (endian_ == kTIFFEndianUnknown) {
        uint32_t ignored = 0;
        ReadHeader(&ignored);
    }
    // Limits the entry bytes loaded over the life of this object, so a file whose directories
    // point at each other cannot cause endless loading. Loading the same directory twice is
    // charged twice.
    const uint64_t limit =
        std::max(kEntryBudgetFloor, kEntryBudgetFactor * source_->GetSize());
    uint64_t budget = limit > entryBytesRead_ ? limit - entryBytesRead_ : 0;
    const uint64_t before = budget;
    std::unique_ptr<ITIFFIFD> result;
    if (endian_ == kTIFFEndianLittle) {
        std::unique_ptr<TIFFIFDLittle> ifd(new (std::nothrow) TIFFIFDLittle(source_, base));
        // The outcome of Load is not passed on: a directory that cannot be read comes back as an
        // empty object, not as null. base shifts the value offsets inside the directory, not the
        // offset of the directory itself.
        if (ifd) ifd->Load(offset, &budget);
        result = std::move(ifd);
    } else if (endian_ == kTIFFEndianBig) {
        std::unique_ptr<TIFFIFDBig> ifd(new (std::nothrow) TIFFIFDBig(source_, base));
        if (ifd) ifd->Load(offset, &budget);
        result = std::move(ifd);
    }
    // Load lowers budget by what it charged, so the difference is this directory's cost, or 0 if
    // it was refused before the charge.
    entryBytesRead_ += before - budget;
    return result;
}

bool TIFF::GetNextIFDOffset(uint32_t offset, uint32_t* next) {
    if (!source_ || !next) return false;
    if (endian_ == kTIFFEndianUnknown) {
        uint32_t ignored = 0;
        if (!ReadHeader(&ignored)) return false;
    }
    const bool big = endian_ == kTIFFEndianBig;
    uint8_t b[4];
    if (!source_->Read(b, offset, 2)) return false;
    const uint32_t count = big ? (b[0] << 8) | b[1] : b[0] | (b[1] << 8);
    // The link follows the last entry: a directory at 8 with 3 entries has it at 8 + 2 + 36 = 46.
    // The 64-bit sum cannot wrap for offsets near the 32-bit limit.
    const uint64_t pos =
        static_cast<uint64_t>(offset) + 2 + static_cast<uint64_t>(count) * kEntrySize;
    if (!source_->Read(b, pos, 4)) return false;
    *next = big ? (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                      (static_cast<uint32_t>(b[2]) << 8) | b[3]
                : b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
                      (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool TIFF::CollectIFDChain(uint32_t first, std::vector<uint32_t>& offsets) {
    offsets.clear();
    std::unordered_set<uint32_t> visited;
    uint32_t offset = first;
    // An offset of 0 ends the chain, so first = 0 succeeds with an empty list. On failure the
    // offsets gathered so far remain in the list.
    while (offset != 0) {
        if (offsets.size() >= static_cast<size_t>(kMaxChainDepth)) return false;
        // Remembering every offset also catches a chain that jumps back to its middle, not just to
        // its start.
        if (!visited.insert(offset).second) return false;  // a loop
        offsets.push_back(offset);
        uint32_t next = 0;
        if (!GetNextIFDOffset(offset, &next)) return false;
        offset = next;
    }
    return true;
}

}  // namespace TIFFTagParser
}  // namespace vexo_quenor
