/*
 * Reads a TIFF tag structure into a tree of IFDs, writes such a tree back as one block, and
 * answers questions about the tags held. Read checks the header at the file's current position and
 * lets one TreeReader follow the IFD chain, whose limits and damage flag cover the whole read.
 * Write sorts the tree, sizes it, and has TreeWriter lay it out in a memory buffer that goes to
 * the file in a single write. The getters only look into the tree, so they give null, zero or
 * false until Read or Reset has made one. ReadAt, WriteAt and CheckHeader also serve the in-place
 * edits, which need no tree.
 */
#include "imageio/tags/XpTiffTagManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <strings.h>
#include <utility>
#include <vector>

#include "imageio/XpImageStatus.h"
#include "imageio/tags/XpTiffTagBytes.h"

using namespace XpTiffTagBytes;

namespace XpTiffTagBytes {

// Reads all count bytes or fails: a short read becomes an end-of-file status, so callers need to
// test only the status. The buffer may already be partly filled when it fails, and the file
// position moves either way.
int32_t ReadAt(XpAbstractFile* file, int64_t position, void* buffer, uint64_t count)
{
    if (position < 0) return kXpFileErrInvalidArgument;
    int32_t status = file->Seek(position, 0);
    if (status != kXpFileOK) return status;
    uint64_t done = 0;
    status = file->Read(buffer, count, &done);
    if (status != kXpFileOK) return status;
    return done == count ? kXpFileOK : kXpFileErrEndOfFile;
}

// The counterpart of ReadAt: a short write is turned into an error. PatchSet::Apply relies on this
// to know when it must put old bytes back.
int32_t WriteAt(XpAbstractFile* file, int64_t position, const void* buffer, uint64_t count)
{
    if (position < 0) return kXpFileErrInvalidArgument;
    int32_t status = file->Seek(position, 0);
    if (status != kXpFileOK) return status;
    uint64_t done = 0;
    status = file->WriteAndFlush(buffer, count, &done);
    if (status != kXpFileOK) return status;
    return done == count ? kXpFileOK : kXpFileErrWrite;
}

// Accepts "MM" or "II", the number 42 and a first IFD that starts inside the file. The header is
// filled in only after every check has passed, so on false the caller's copy is untouched.
bool CheckHeader(XpAbstractFile* file, int64_t start, Header* header)
{
    const int64_t size = file->GetSize();
    // Subtracting, rather than adding 8 to start, cannot overflow once both numbers are known not
    // to be negative.
    if (start < 0 || size < 0 || size - start < 8) return false;
    uint8_t bytes[8];
    if (ReadAt(file, start, bytes, 8) != kXpFileOK) return false;
    bool big;
    if (bytes[0] == 'M' && bytes[1] == 'M') {
        big = true;
    } else if (bytes[0] == 'I' && bytes[1] == 'I') {
        big = false;
    } else {
        return false;
    }
    if (Get16(bytes + 2, big) != 42) return false;
    // Offsets in the file count from the structure's start, while Header keeps absolute positions:
    // a start of 12 and a stored offset of 8 give an IFD0 position of 20.
    const int64_t ifd0 = start + Get32(bytes + 4, big);
    if (ifd0 >= size) return false;
    header->start = start;
    header->fileSize = size;
    header->bigEndian = big;
    header->ifd0 = ifd0;
    return true;
}

}  // namespace XpTiffTagBytes

namespace {

// Limits that keep a hostile structure from costing more than a real one:
// sub-IFDs nest at most this deep, and one read takes at most this many IFDs.
constexpr int kMaxDepth = 16;
// Counted over the whole read, main chain and sub-IFDs together. It also bounds the list of tables
// that ClaimTable has to search.
constexpr int kMaxIfds = 1024;
// Values of a sound structure never overlap, so together they are no larger
// than the structure; entries that all name the same bytes would otherwise
// multiply the file in memory.
constexpr uint64_t kValueBudgetSlack = 64 * 1024;

// ReadIfd compares all twelve bytes of these headers, and the writer puts the matching one back in
// front of a maker-note IFD.
constexpr uint8_t kDscHeader[12] = {'V', 'E', 'X', 'O', ' ', 'D', 'S', 'C', ' ', 0, 0, 0};
constexpr uint8_t kCamHeader[12] = {'V', 'E', 'X', 'O', ' ', 'C', 'A', 'M', ' ', 0, 0, 0};

// A LONG or IFD value under one of these tags holds offsets of further IFDs, so ReadValue makes it
// a list that can own them. Maker notes and DNG private data, often stored under other types, get
// here only after ReadIfd has retyped them.
bool IsSubIfdTag(uint16_t tag)
{
    switch (tag) {
        case kXpTagSubIFDs:
        case kXpTagRawPrivateSubIFD:
        case kXpTagRawPrivateIFD:
        case kXpTagExifIFD:
        case kXpTagGpsIFD:
        case kXpTagMakerNote:
        case kXpTagInteropIFD:
        case kXpTagPrivateSubIFD:
        case kXpTagDngPrivateData:
        case kXpTagRawImageIFDs:
            return true;
        default:
            return false;
    }
}

// One reader serves one Read call. Its counters, budget and claimed tables must live across all
// IFDs, since a loop or an overlap shows only when the tables are compared with each other.
class TreeReader {
public:
    TreeReader(XpAbstractFile* file, const Header& header, int mode)
        : m_file(file),
          m_header(header),
          m_mode(mode),
          m_valueBudget(2 * static_cast<uint64_t>(header.fileSize - header.start) +
                        kValueBudgetSlack)
    {
    }

    // Reads the IFD at absolute position p; next receives the absolute
    // position of the next IFD of the chain (0 for none). False when the IFD
    // failed; it keeps the tags read before the failure.
    bool ReadIfd(XpTiffTagIFD* ifd, int64_t p, int depth, int64_t* next);

    // Damage is sticky and separate from ReadIfd's result: a bad sub-IFD sets it while the IFD
    // around it still counts as read.
    bool Damaged() const { return m_damaged; }

private:
    // Records the IFD's entry table; false when it overlaps a table read before
    // (a pointer loop or overlapping IFDs).
    bool ClaimTable(int64_t begin, int64_t end);
    XpTiffTagDataBase* ReadValue(uint16_t tag, uint16_t type, uint32_t count,
                                 const uint8_t* field, bool relative, int64_t ifdPosition);
    // Sets the flag and returns false, so that no failing exit of ReadIfd can forget to record the
    // damage.
    bool Fail()
    {
        m_damaged = true;
        return false;
    }

    XpAbstractFile* m_file;
    Header m_header;
    int m_mode;
    bool m_damaged = false;
    int m_ifdsRead = 0;
    // Bytes of values that may still be loaded. A structure of 1,000,000 bytes starts with
    // 2,065,536.
    uint64_t m_valueBudget;
    // Absolute half-open ranges of the entry tables read so far, each running from the count to
    // the end of the next-IFD offset.
    std::vector<std::pair<int64_t, int64_t>> m_tables;
};

// Since the ranges are half-open, tables may touch. A table of one entry at 8 takes 2 + 12 + 4
// bytes and ends at 26, so another may begin at 26 but not at 25.
bool TreeReader::ClaimTable(int64_t begin, int64_t end)
{
    for (const auto& t : m_tables) {
        if (begin < t.second && t.first < end) return false;
    }
    m_tables.emplace_back(begin, end);
    return true;
}

// Returns a new value that the caller must take over, or null when the budget, the allocation, the
// position or the read fails. The type and count are those ReadIfd settled on, which can differ
// from the ones in the file.
XpTiffTagDataBase* TreeReader::ReadValue(uint16_t tag, uint16_t type, uint32_t count,
                                         const uint8_t* field, bool relative,
                                         int64_t ifdPosition)
{
    const uint64_t size = static_cast<uint64_t>(count) * TypeSize(type);
    // The product is formed in 64 bits, so a huge count cannot wrap to a small size. The budget is
    // charged before anything is allocated, and is not refunded if the value fails later.
    if (size > m_valueBudget) return nullptr;
    m_valueBudget -= size;
    XpTiffTagDataBase* value = nullptr;
    if (type == kXpTiffTypeLong || type == kXpTiffTypeIfd) {
        if (IsSubIfdTag(tag)) {
            value = new (std::nothrow) XpTiffTagDataIFD(tag, count);
        } else {
            value = new (std::nothrow) XpTiffTagDataLong(tag, count);
        }
        if (value && value->GetCount() != count) {
            delete value;
            value = nullptr;
        }
    } else {
        value = XpCreateTiffTagData(type, tag, count);
    }
    if (!value) return nullptr;

    const uint64_t dataSize = value->GetDataSize();
    auto* data = static_cast<uint8_t*>(value->GetData());
    // Values of up to four bytes sit in the entry's own field, from its first byte on; for longer
    // ones the field holds an offset.
    if (dataSize <= 4) {
        std::memcpy(data, field, dataSize);
    } else {
        int64_t position = m_header.start + Get32(field, m_header.bigEndian);
        // Inside a relative IFD offsets count from the IFD itself: with start 12, the IFD at 1000
        // and an offset of 50, the value lies at 1050.
        if (relative) position += ifdPosition - m_header.start;
        if (position < 0 || static_cast<uint64_t>(position) + dataSize >
                                static_cast<uint64_t>(m_header.fileSize) ||
            ReadAt(m_file, position, data, dataSize) != kXpFileOK) {
            delete value;
            return nullptr;
        }
    }
    // The bytes were copied in the file's order. Swapping works unit by unit, so it has to wait
    // until the whole value is in place.
    SwapUnits(data, dataSize, value->GetUnitSize(), m_header.bigEndian);
    return value;
}

// Works in three steps: the entries, the next-IFD offset, then the sub-IFDs. A failure among the
// entries returns at once, so the tags read so far stay, but none of their sub-IFDs are read and
// the chain ends, next being still 0.
bool TreeReader::ReadIfd(XpTiffTagIFD* ifd, int64_t p, int depth, int64_t* next)
{
    const bool big = m_header.bigEndian;
    const int64_t start = m_header.start;
    const int64_t size = m_header.fileSize;
    ifd->SetPosition(static_cast<uint64_t>(p));
    *next = 0;
    if (depth > kMaxDepth || m_ifdsRead >= kMaxIfds) return Fail();
    if (p < 0 || p + 2 >= size) return Fail();
    uint8_t countBytes[2];
    if (ReadAt(m_file, p, countBytes, 2) != kXpFileOK) return Fail();
    const uint32_t n = Get16(countBytes, big);
    const int64_t tableEnd = p + 2 + 12 * static_cast<int64_t>(n) + 4;
    // The table is claimed before any entry is parsed, so an IFD reached a second time stops here
    // with no tags. The end is cut to the file size because the count may promise more entries
    // than exist.
    if (!ClaimTable(p, std::min(tableEnd, size))) return Fail();
    ++m_ifdsRead;

    // The entries that lie inside the file, in one read.
    const uint32_t available =
        static_cast<uint32_t>(std::min<int64_t>(n, (size - (p + 2)) / 12));
    // With p at 100, a size of 150 and n at 5, (150 - 102) / 12 gives 4 entries. The loop below
    // stores those four and fails on the fifth.
    std::vector<uint8_t> table(static_cast<size_t>(available) * 12);
    if (available > 0 && ReadAt(m_file, p + 2, table.data(), table.size()) != kXpFileOK) {
        return Fail();
    }

    bool headerSeen = false;
    bool cam = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (i >= available) return Fail();
        uint8_t entry[12];
        std::memcpy(entry, table.data() + 12 * static_cast<size_t>(i), 12);
        const uint16_t tag = Get16(entry, big);
        uint16_t type = Get16(entry + 2, big);
        uint32_t count = Get32(entry + 4, big);
        const uint32_t typeSize = TypeSize(type);
        // A type without a known size leaves the value's length unknown, so the IFD fails here and
        // keeps the entries before it.
        if (typeSize == 0) return Fail();
        // The maker note's preview entry names the monitor image, which
        // follows the picture and so lies outside a JPEG's tag block: such an
        // entry is left out (writers make it anew), not taken for damage.
        if (ifd->IsMakerNote() && tag == kXpMakerTagPreview && uint64_t(count) * typeSize > 4) {
            // The position is worked out as in ReadValue, because the entry has to be judged
            // before that function would report it as a failure.
            int64_t at = start + Get32(entry + 8, big);
            if (ifd->IsRelative()) at += p - start;
            if (at < 0 || uint64_t(at) + uint64_t(count) * typeSize > uint64_t(size)) continue;
        }
        // A first test on length alone: a value that would not fit even at the very start of the
        // structure is damage, wherever its offset points. ReadValue later checks the real
        // position.
        if (static_cast<uint64_t>(start) + static_cast<uint64_t>(count) * typeSize >
            static_cast<uint64_t>(size)) {
            return Fail();
        }
        if (tag == kXpTagRawPrivateIFD && type == kXpTiffTypeLong && count != 1) continue;
        if (tag == kXpTagMakerNote) {
            if (count == 0) continue;
            // In Qmf mode no maker-note header is looked for, and the entry keeps its stored type
            // and count.
            if (m_mode != kXpTagReadModeQmf) {
                uint8_t head[12];
                bool matched = false;
                if (ReadAt(m_file, start + Get32(entry + 8, big), head, 12) == kXpFileOK) {
                    if (std::memcmp(head, kDscHeader, 12) == 0) {
                        headerSeen = true;
                        matched = true;
                    } else if (std::memcmp(head, kCamHeader, 12) == 0) {
                        headerSeen = true;
                        cam = true;
                        matched = true;
                    }
                }
                // Retyping the entry as one LONG makes its field, the offset of the maker-note
                // data, the single offset of a sub-IFD list. Raw mode does this even without a
                // known header; in the remaining modes an unknown maker note keeps its stored
                // type.
                if (m_mode == kXpTagReadModeRaw || matched) {
                    type = kXpTiffTypeLong;
                    count = 1;
                }
            }
        }
        // Here the four bytes in the field are themselves an offset. As one LONG they become a
        // sub-IFD list, and are brought into the host's byte order as a single number.
        if (tag == kXpTagDngPrivateData && type == kXpTiffTypeByte && count == 4 &&
            m_mode == kXpTagReadModeRaw) {
            type = kXpTiffTypeLong;
            count = 1;
        }
        XpTiffTagDataBase* value = ReadValue(tag, type, count, entry + 8, ifd->IsRelative(), p);
        if (!value) return Fail();
        // The IFD takes over the value; nothing here frees it afterwards.
        ifd->SetTag(value);
    }

    uint8_t nextBytes[4];
    if (ReadAt(m_file, p + 2 + 12 * static_cast<int64_t>(n), nextBytes, 4) == kXpFileOK) {
        const uint32_t offset = Get32(nextBytes, big);
        // Only the direct loop is caught here. A longer one is stopped by ClaimTable when the
        // chain comes back to a table already read.
        if (offset != 0 && start + offset == p) {
            m_damaged = true;  // a chain that names itself
        } else if (offset != 0) {
            *next = start + offset;
        }
    } else {
        m_damaged = true;
    }

    // Sub-IFDs come last, when all entries are stored and the header flags are final. The count is
    // asked for anew each time because a failed maker note is removed inside the loop.
    for (size_t t = 0; t < ifd->GetCount(); ++t) {
        XpTiffTagDataBase* value = ifd->GetAt(t);
        if (!value->IsSubIfdList()) continue;
        auto* list = static_cast<XpTiffTagDataIFD*>(value);
        const uint16_t tag = list->GetTag();
        const uint32_t* offsets = list->GetValues();
        for (uint32_t k = 0; k < list->GetCount(); ++k) {
            if (offsets[k] == 0) continue;
            int64_t position = start + offsets[k];
            // Raw image offsets count from the IFD that holds them; TreeWriter subtracts the same
            // base when it writes them.
            if (tag == kXpTagRawImageIFDs) position += p - start;
            if (position == p && tag != kXpTagRawImageIFDs) {
                m_damaged = true;  // a sub-IFD that names its own IFD
                break;
            }
            auto sub = std::make_unique<XpTiffTagIFD>();
            if (tag == kXpTagRawPrivateIFD) sub->SetRelative(true);
            if (tag == kXpTagMakerNote) {
                sub->SetMakerNote(true);
                sub->SetCamHeader(cam);
                // The offset names the header, and the IFD's entry count follows its twelve bytes.
                // In raw mode without a header the IFD begins at the offset itself.
                if (headerSeen) position += 12;
            }
            if (tag == kXpTagRawImageIFDs) sub->SetRelative(true);
            int64_t ignored = 0;
            // The next offset of a sub-IFD is dropped, so only the main chain is followed. A
            // failed sub-IFD other than a maker note is freed with its pointer, and the loop goes
            // on to the next offset.
            if (ReadIfd(sub.get(), position, depth + 1, &ignored)) {
                list->AddIFD(sub.release());
            } else if (tag == kXpTagMakerNote) {
                // A maker note that should be an IFD and does not read as
                // one is left out. What little was read would be written
                // back as if it were the camera's whole maker note, and its
                // bytes hold offsets into this file, which a copy in another
                // file would not keep. The read status tells of the damage.
                ifd->RemoveAt(t--);  // the list goes; t comes back to the next value
                // The list went with the removed value, so the loop must end before its condition
                // reads it again. When t was 0 the decrement wraps, and the outer loop's increment
                // brings it back to 0.
                break;
            }
        }
    }
    // True even when a sub-IFD was damaged, so that Read still goes on to the next IFD of the
    // chain.
    return true;
}

// Builds the structure in a growing buffer in which index 0 is the structure's start, so a buffer
// index is also the offset to store.
class TreeWriter {
public:
    TreeWriter(std::vector<uint8_t>& buffer, bool big) : m_buf(buffer), m_big(big) {}

    // Writes the IFD at offset a (from the structure start) with next offset
    // x, then its sub-IFDs; returns the bytes taken by all of it.
    uint64_t WriteIfd(const XpTiffTagIFD& ifd, uint64_t a, uint32_t x);

private:
    // New bytes are zero, which gives pad bytes and the unused end of an entry's field their
    // value.
    void Ensure(uint64_t end)
    {
        if (m_buf.size() < end) m_buf.resize(static_cast<size_t>(end), 0);
    }
    uint8_t* At(uint64_t offset) { return m_buf.data() + offset; }

    std::vector<uint8_t>& m_buf;
    bool m_big;
};

// Layout from a on: the maker-note header if there is one, the entry count, the entries, the next
// offset, the values, then each sub-IFD with its own tree. GetByteSize must agree with this
// layout, since the places of sub-IFDs and of following IFDs are taken from it.
uint64_t TreeWriter::WriteIfd(const XpTiffTagIFD& ifd, uint64_t a, uint32_t x)
{
    const uint64_t n = ifd.GetCount();
    const uint64_t header = ifd.IsMakerNote() ? 12 : 0;
    const uint64_t own = ifd.GetByteSize(false);
    // Growing may move the buffer and make pointers from At stale. It is therefore done once for
    // all the IFD's own bytes, and sub-IFDs, which grow it again, wait until these are written.
    Ensure(a + own);
    if (ifd.IsMakerNote()) std::memcpy(At(a), ifd.HasCamHeader() ? kCamHeader : kDscHeader, 12);
    const uint64_t entries = a + header;
    Put16(At(entries), static_cast<uint16_t>(n), m_big);
    // For two entries at offset 8 without a header, the next offset lies at 8 + 2 + 24 = 34 and
    // the values begin at 38.
    uint64_t valueArea = entries + 2 + 12 * n + 4;
    uint64_t subNext = a + own;
    // Offsets inside a relative IFD count from its own place.
    const uint64_t base = ifd.IsRelative() ? a : 0;
    std::vector<std::pair<const XpTiffTagIFD*, uint64_t>> pending;

    for (uint64_t i = 0; i < n; ++i) {
        const XpTiffTagDataBase* value = ifd.GetAt(static_cast<size_t>(i));
        const uint64_t e = entries + 2 + 12 * i;
        // The sub-IFD flag exists only in memory; the file must get the plain TIFF type.
        uint16_t type = static_cast<uint16_t>(value->GetType() & ~kXpTiffTypeSubIfdFlag);
        uint32_t count = value->GetCount();
        Put16(At(e), value->GetTag(), m_big);
        if (value->IsSubIfdList()) {
            const auto* list = static_cast<const XpTiffTagDataIFD*>(value);
            const size_t subs = list->GetIFDCount();
            // The raw image IFDs count from the IFD holding them.
            const uint64_t subBase = value->GetTag() == kXpTagRawImageIFDs ? a : 0;
            std::vector<uint64_t> offsets;
            for (size_t k = 0; k < subs; ++k) {
                // Places are handed out now, though the sub-IFDs are written later: with subNext
                // at 200 and a first sub-IFD of 60 bytes in all, the second goes to 260.
                offsets.push_back(subNext - subBase);
                pending.emplace_back(list->GetIFD(k), subNext);
                subNext += list->GetIFD(k)->GetByteSize(true);
            }
            // Undoes the retyping done on reading: the maker note becomes UNDEFINED again, with
            // its length in bytes as the count, header and sub-IFDs included.
            if (value->GetTag() == kXpTagMakerNote && subs > 0) {
                type = kXpTiffTypeUndefined;
                count = static_cast<uint32_t>(list->GetIFD(0)->GetByteSize(true));
            }
            Put16(At(e + 2), type, m_big);
            Put32(At(e + 4), count, m_big);
            // A single offset fits the entry's field. Several go to the value area as an array, so
            // three sub-IFDs take 12 bytes there.
            if (subs == 1) {
                Put32(At(e + 8), static_cast<uint32_t>(offsets[0]), m_big);
            } else if (subs > 1) {
                Put32(At(e + 8), static_cast<uint32_t>(valueArea - base), m_big);
                for (size_t k = 0; k < subs; ++k) {
                    Put32(At(valueArea + 4 * k), static_cast<uint32_t>(offsets[k]), m_big);
                }
                valueArea += 4 * subs;
            } else {
                Put32(At(e + 8), 0, m_big);
            }
            continue;
        }
        Put16(At(e + 2), type, m_big);
        Put32(At(e + 4), count, m_big);
        const uint64_t size = value->GetDataSize();
        // Outside values are padded to an even length, so that the next one stays on an even
        // offset: 5 bytes take 6. A value of 3 bytes rounds to 4 and still fits the field.
        const uint64_t even = (size + 1) & ~uint64_t{1};
        uint8_t* target = nullptr;
        if (even > 4) {
            Put32(At(e + 8), static_cast<uint32_t>(valueArea - base), m_big);
            target = At(valueArea);
            valueArea += even;
        } else {
            target = At(e + 8);
        }
        // The swap is made on the copy in the buffer, which leaves the tree's own value in host
        // order.
        std::memcpy(target, value->GetData(), size);
        SwapUnits(target, size, value->GetUnitSize(), m_big);
    }
    Put32(At(entries + 2 + 12 * n), x, m_big);
    // Sub-IFDs are written with a next offset of 0, as they form no chain.
    for (const auto& sub : pending) WriteIfd(*sub.first, sub.second, 0);
    return subNext - a;
}

// TIFF wants the entries of an IFD in ascending tag order. The depth limit bounds the recursion;
// it lies well above the 16 levels that reading allows.
void SortTree(XpTiffTagIFD* ifd, int depth)
{
    ifd->Sort();
    if (depth > 64) return;
    for (size_t i = 0; i < ifd->GetCount(); ++i) {
        XpTiffTagDataBase* value = ifd->GetAt(i);
        if (!value->IsSubIfdList()) continue;
        auto* list = static_cast<XpTiffTagDataIFD*>(value);
        for (size_t k = 0; k < list->GetIFDCount(); ++k) SortTree(list->GetIFD(k), depth + 1);
    }
}

// Passes a null IFD through, so the getters can be chained without a test at each step. The result
// belongs to the tree.
XpTiffTagIFD* FirstSub(const XpTiffTagIFD* ifd, uint16_t tag, size_t index = 0)
{
    if (!ifd) return nullptr;
    const XpTiffTagDataBase* value = ifd->Find(tag, false);
    if (!value || !value->IsSubIfdList()) return nullptr;
    return static_cast<const XpTiffTagDataIFD*>(value)->GetIFD(index);
}

}  // namespace

XpTiffTagManager::XpTiffTagManager() = default;
XpTiffTagManager::~XpTiffTagManager() = default;

// True means only that the header was good. Damage further in shows in the read status, with
// whatever could be read kept in the tree. The old tree is dropped first, even if the new read
// then fails.
bool XpTiffTagManager::Read(XpAbstractFile* file, int mode)
{
    m_root.reset();
    // Set before the checks, so that an early return leaves the failure status behind.
    m_readStatus = kXpImageErrFormat;
    if (!file) return false;
    Header header;
    if (!CheckHeader(file, file->Tell(), &header)) return false;
    m_bigEndian = header.bigEndian;
    // The root is no IFD of the file but a list with tag 0 that owns the IFDs of the main chain.
    m_root = std::make_unique<XpTiffTagDataIFD>(0);
    TreeReader reader(file, header, mode);
    int64_t position = header.ifd0;
    while (position != 0) {
        auto ifd = std::make_unique<XpTiffTagIFD>();
        int64_t next = 0;
        const bool ok = reader.ReadIfd(ifd.get(), position, 0, &next);
        // An IFD that failed before its first tag (outside the file, or a
        // pointer back into the chain) is no IFD at all.
        if (ok || ifd->GetCount() > 0) m_root->AddIFD(ifd.release());
        // A failed IFD has no usable next offset, so the chain ends with it, even when its first
        // tags were kept.
        if (!ok) break;
        position = next;
    }
    m_readStatus = reader.Damaged() ? kXpImageErrFormat : kXpImageOK;
    return true;
}

// Returns the number of bytes written, or 0 on failure. The block goes to the file's current
// position, which thereby becomes the structure's start. Sorting changes the order of entries in
// the held tree as well.
int32_t XpTiffTagManager::Write(XpAbstractFile* file)
{
    if (!m_root || !file) return 0;
    const size_t count = m_root->GetIFDCount();
    for (size_t i = 0; i < count; ++i) SortTree(m_root->GetIFD(i), 0);
    // The sum starts with the 8 header bytes. It is checked before the buffer is built, which also
    // keeps the writer's casts to 32 bits from cutting off an offset.
    uint64_t total = 8;
    for (size_t i = 0; i < count; ++i) total += m_root->GetIFD(i)->GetByteSize(true);
    // Offsets are 32 bits, and the result must fit the count returned.
    if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;

    std::vector<uint8_t> buffer;
    try {
        buffer.assign(8, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    buffer[0] = buffer[1] = m_bigEndian ? 'M' : 'I';
    Put16(buffer.data() + 2, 42, m_bigEndian);
    Put32(buffer.data() + 4, 8, m_bigEndian);
    TreeWriter writer(buffer, m_bigEndian);
    uint64_t offset = 8;
    try {
        for (size_t i = 0; i < count; ++i) {
            const XpTiffTagIFD* ifd = m_root->GetIFD(i);
            const uint64_t size = ifd->GetByteSize(true);
            // If the first IFD starts at 8 and takes 100 bytes with its sub-IFDs, its next offset
            // is 108; the last IFD gets 0.
            const uint32_t next = i + 1 == count ? 0 : static_cast<uint32_t>(offset + size);
            offset += writer.WriteIfd(*ifd, offset, next);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    uint64_t done = 0;
    if (file->Write(buffer.data(), buffer.size(), &done) != kXpFileOK || done != buffer.size()) {
        return 0;
    }
    return static_cast<int32_t>(buffer.size());
}

// Leaves an empty tree rather than none, so Clone works afterwards. The byte order stays as it
// was.
bool XpTiffTagManager::Reset()
{
    m_root = std::make_unique<XpTiffTagDataIFD>(0);
    m_readStatus = kXpImageOK;
    return true;
}

// Null without a tree or when the new manager cannot be allocated; otherwise the caller owns the
// copy.
XpTiffTagManager* XpTiffTagManager::Clone() const
{
    if (!m_root) return nullptr;
    auto* copy = new (std::nothrow) XpTiffTagManager();
    if (!copy) return nullptr;
    copy->m_bigEndian = m_bigEndian;
    copy->m_readStatus = m_readStatus;
    copy->m_root = std::make_unique<XpTiffTagDataIFD>(*m_root);
    return copy;
}

size_t XpTiffTagManager::GetIFDCount() const
{
    return m_root ? m_root->GetIFDCount() : 0;
}

XpTiffTagIFD* XpTiffTagManager::GetIFD(size_t index) const
{
    return m_root ? m_root->GetIFD(index) : nullptr;
}

XpTiffTagDataBase* XpTiffTagManager::FindTag(uint16_t tag, bool recursive) const
{
    return m_root ? m_root->FindTag(tag, recursive) : nullptr;
}

XpTiffTagIFD* XpTiffTagManager::GetExifIFD() const
{
    return FirstSub(GetIFD(0), kXpTagExifIFD);
}

XpTiffTagIFD* XpTiffTagManager::GetGPSIFD() const
{
    return FirstSub(GetIFD(0), kXpTagGpsIFD);
}

XpTiffTagIFD* XpTiffTagManager::GetSubIFD() const
{
    return FirstSub(GetIFD(0), kXpTagSubIFDs);
}

// Goes from IFD0 through the Exif IFD. Null also when the maker note was kept as plain bytes
// instead of being read as an IFD.
XpTiffTagIFD* XpTiffTagManager::GetMakerNoteIFD() const
{
    return FirstSub(GetExifIFD(), kXpTagMakerNote);
}

// DNG private data stored as four BYTEs becomes an IFD in raw mode only, so after a read in
// another mode this and the two getters below give null for it.
XpTiffTagIFD* XpTiffTagManager::GetDNGPrivateIFD() const
{
    return FirstSub(GetIFD(0), kXpTagDngPrivateData);
}

XpTiffTagIFD* XpTiffTagManager::GetDNGPrivateSubIFD() const
{
    return FirstSub(GetDNGPrivateIFD(), kXpTagRawPrivateIFD);
}

XpTiffTagIFD* XpTiffTagManager::GetDNGPrivateRawIFD(size_t index) const
{
    return FirstSub(GetDNGPrivateSubIFD(), kXpTagRawImageIFDs, index);
}

// Gives the value of tag 0x7000 in the first sub-IFD, but 0 when that value is 1 or when
// Compression is 1, the TIFF value for uncompressed data.
uint16_t XpTiffTagManager::GetRawFileKind() const
{
    const XpTiffTagIFD* sub = GetSubIFD();
    if (!sub) return 0;
    const uint16_t kind = sub->GetShort(0x7000, false);
    if (kind == 1 || sub->GetShort(kXpTagCompression, false) == 1) return 0;
    return kind;
}

bool XpTiffTagManager::IsColorSpaceUncalibrated() const
{
    const XpTiffTagIFD* exif = GetExifIFD();
    // 0xFFFF is the Exif value for an uncalibrated color space.
    return exif && exif->GetShort(kXpTagColorSpace, false) == 0xFFFF;
}

// The pointer leads into the tree and must not outlive it. Only the first value is known to exist
// and to differ from zero; the type is checked because the cast depends on it.
const uint32_t* XpTiffTagManager::GetMakerTag1003() const
{
    const XpTiffTagIFD* maker = GetMakerNoteIFD();
    if (!maker) return nullptr;
    const XpTiffTagDataBase* value = maker->Find(0x1003, true);
    if (!value || value->GetType() != kXpTiffTypeLong || value->GetCount() == 0) return nullptr;
    const uint32_t* values = static_cast<const XpTiffTagDataLong*>(value)->GetValues();
    return values[0] != 0 ? values : nullptr;
}

bool XpTiffTagManager::HasMakerTag1003() const
{
    return GetMakerTag1003() != nullptr;
}

// The result tells whether the date block exists, while current tells whether its text equals
// IFD0's DateTime, ignoring case. A caller that wants only the first may pass null.
bool XpTiffTagManager::IsMakerNoteDateCurrent(bool* current) const
{
    if (current) *current = false;
    const XpTiffTagIFD* maker = GetMakerNoteIFD();
    if (!maker) return false;
    const XpTiffTagDataBase* block = maker->Find(kXpMakerTagDateBlock, false);
    if (!block) return false;
    if (current && block->GetDataSize() > 6) {
        // The array ends with a zero, so the text at byte 6 ends within it.
        const char* copy = static_cast<const char*>(block->GetData()) + 6;
        const XpTiffTagIFD* ifd0 = GetIFD(0);
        const char* dateTime = ifd0 ? ifd0->GetAscii(kXpTagDateTime, false) : "";
        *current = strcasecmp(copy, dateTime) == 0;
    }
    return true;
}

// Prefers the stored ExposureTime, handed on as it is even if one part is zero, and falls back to
// the shutter speed. Either output may be null, and neither is set on false.
bool XpTiffTagManager::GetExposureTime(uint32_t* numerator, uint32_t* denominator) const
{
    const XpTiffTagIFD* exif = GetExifIFD();
    if (!exif) return false;
    const XpTiffTagDataBase* value = exif->Find(kXpTagExposureTime, false);
    if (value && value->GetType() == kXpTiffTypeRational && value->GetCount() > 0) {
        const XpTiffRational r = static_cast<const XpTiffTagDataRational*>(value)->GetValues()[0];
        if (numerator) *numerator = r.numerator;
        if (denominator) *denominator = r.denominator;
        return true;
    }
    value = exif->Find(kXpTagShutterSpeedValue, false);
    if (!value || value->GetType() != kXpTiffTypeSRational || value->GetCount() == 0) return false;
    const XpTiffSRational s = static_cast<const XpTiffTagDataSRational*>(value)->GetValues()[0];
    if (s.denominator == 0) return false;
    const double step = static_cast<double>(s.numerator) / s.denominator + 0.5;
    // The range is tested before the conversion, since turning a double that does not fit into an
    // int is undefined. It also keeps v + 5 within the table's 0 to 17.
    if (!(step > -6.0 && step < 13.0)) return false;
    // Indexed by the shutter speed, a power of two, plus 5, and holding the customary rounded
    // times. A speed of 7/1 gives step 7.5, v 7 and row 12, which is 1/125 where the exact time
    // would be 1/128.
    static const uint32_t kTimes[18][2] = {
        {30, 1}, {15, 1}, {8, 1},   {4, 1},   {2, 1},   {1, 1},    {1, 2},    {1, 4},    {1, 8},
        {1, 15}, {1, 30}, {1, 60},  {1, 125}, {1, 250}, {1, 500},  {1, 1000}, {1, 2000}, {1, 4000},
    };
    const int v = static_cast<int>(step);  // toward zero
    if (v < -5 || v > 12) return false;
    if (numerator) *numerator = kTimes[v + 5][0];
    if (denominator) *denominator = kTimes[v + 5][1];
    return true;
}

XpStringT<char> XpTiffTagManager::GetExposureTimeString() const
{
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    if (!GetExposureTime(&numerator, &denominator)) return XpStringT<char>();
    return FormatExposureTime(numerator, denominator);
}

// Signs are dropped, and a zero on either side gives empty text. Times of a second or more print
// as seconds, 5/2 as "2.5"; short ones as a fraction of one, 10/1250 as "1/125".
XpStringT<char> XpTiffTagManager::FormatExposureTime(int64_t numerator, int64_t denominator)
{
    XpStringT<char> text;
    const int64_t n = numerator < 0 ? -numerator : numerator;
    const int64_t d = denominator < 0 ? -denominator : denominator;
    if (n == 0 || d == 0) return text;
    if (d <= n) {
        text.LocalizedFormat("%.1lf", static_cast<double>(n) / static_cast<double>(d));
        return text;
    }
    const int64_t quotient = d / n;
    // The whole quotient is used from 3 up, its remainder cut off: 3/1000 gives "1/333". Ratios
    // below 3 go on to the form with one decimal, so 2/5 becomes "1/2.5".
    if (quotient > 2) {
        text.LocalizedFormat("1/%lld", static_cast<long long>(quotient));
        return text;
    }
    double b = static_cast<double>(d) / static_cast<double>(n);
    if (b == 2.0) {
        text = "1/2";
        return text;
    }
    // Ratios close to 1 or 3 snap to them: 1.05 prints as "1/1.0" and 2.95 as "1/3.0".
    if (b < 1.1) b = 1.0;
    if (b > 2.9) b = 3.0;
    text.LocalizedFormat("1/%.1lf", b);
    return text;
}

// Each half byte is one decimal digit, h holding the upper two: 0x12 and 0x34 give 1000 + 200 + 30
// + 4 = 1234. Digits above 9 are not refused but simply added in, so 0 and 0x1A give 20.
int XpTiffTagManager::DecodeBcdNumber(uint8_t h, uint8_t l)
{
    return (h < 16 ? 0 : (h / 16) * 1000) + (h % 16) * 100 + (l < 16 ? 0 : (l / 16) * 10) + l % 16;
}

// 0x23 gives "2.3". A lower half above 9 prints as two digits, so 0x2A gives "2.10".
XpStringT<char> XpTiffTagManager::FormatNibblePair(uint8_t value)
{
    XpStringT<char> text;
    text.Format("%01d.%01d", value >> 4, value & 0x0F);
    return text;
}

// A year of four digits gives exactly 19 characters. The date's validity is not checked here; the
// in-file edits test it themselves and refuse text of any other length.
XpStringT<char> XpTiffTagManager::FormatExifDate(const XpDateTime& date)
{
    XpStringT<char> text;
    text.Format("%04ld:%02ld:%02ld %02ld:%02ld:%02ld", static_cast<long>(date.GetYear()),
                static_cast<long>(date.GetMonth()), static_cast<long>(date.GetDay()),
                static_cast<long>(date.GetHour()), static_cast<long>(date.GetMinute()),
                static_cast<long>(date.GetSecond()));
    // The text fills at most a 32-byte field.
    return text.Left(31);
}

XpStringT<char> XpTiffTagManager::FormatExifDateNow()
{
    return FormatExifDate(XpDateTime::GetCurrentTime());
}
