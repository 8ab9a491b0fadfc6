/*
 * Loads the structure of a little-endian TIFF-style file into lists of tag entries, following
 * offsets from IFD0 to the IFDs that hang off it. Reads go through one Source, which checks each
 * range and carries the load budget that the whole tree shares. The private block comes last: it
 * is deciphered in memory and Source is switched over to it, so the sub-IFD and the style blocks
 * resolve inside those bytes. The first failure ends the read with a reason and may leave the tree
 * partly filled.
 */
#include "output/kpx/KPXSourceTree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "platform/files/XpAbstractFile.h"
#include "quenor/container/QnPrivateBlockCipher.h"

namespace KPXWriter {

namespace {

// Loaded value bytes of one source tree at most; a file that asks for more is refused.
constexpr uint64_t kLoadBudget = 64u * 1024u * 1024u;
// Style blocks a file may list (the engine reads at most 14; one may be added).
constexpr uint32_t kMaxStyleBlocks = 14;

uint32_t Get16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Returns false in every case, so a caller can set the reason and leave in one statement; a null
// `why` drops the text.
bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

// Reads byte ranges of the source: the file, or the deciphered private block for the ranges
// that lie inside it.
class Source {
public:
    Source(XpAbstractFile& file, int64_t size) : file_(file), size_(size) {}

    // The block is borrowed, not copied, so it must outlive its use here. Null switches reading
    // back to the file.
    void SetBlock(const std::vector<uint8_t>* block, uint32_t offset) {
        block_ = block;
        blockOffset_ = offset;
    }

    // Offsets count from the start of the file in both modes, so callers need not know which one
    // is active.
    bool Read(uint64_t offset, uint64_t count, uint8_t* out) {
        // Comparing by subtraction keeps a huge count from wrapping round. With a block of 200
        // bytes at 1000, offset 1150 with count 50 passes and count 51 fails.
        if (block_ != nullptr) {
            // Inside the block: only from the deciphered bytes.
            if (offset < blockOffset_ || offset - blockOffset_ > block_->size() ||
                count > block_->size() - (offset - blockOffset_)) {
                return false;
            }
            if (count > 0) std::memcpy(out, block_->data() + (offset - blockOffset_), count);
            return true;
        }
        if (size_ < 0 || offset > static_cast<uint64_t>(size_) ||
            count > static_cast<uint64_t>(size_) - offset) {
            return false;
        }
        if (count == 0) return true;
        if (file_.Seek(static_cast<int64_t>(offset), 0) != 0) return false;
        uint64_t done = 0;
        // A short read counts as a failure, so success means the whole buffer was filled.
        return file_.Read(out, count, &done) == 0 && done == count;
    }

    // A refused charge adds nothing, so loaded_ stays within the budget and the subtraction cannot
    // go below zero.
    bool Charge(uint64_t bytes) {
        if (bytes > kLoadBudget - loaded_) return false;
        loaded_ += bytes;
        return true;
    }

private:
    XpAbstractFile& file_;
    int64_t size_;
    const std::vector<uint8_t>* block_ = nullptr;
    uint32_t blockOffset_ = 0;
    uint64_t loaded_ = 0;
};

// An IFD is a 2-byte count, 12 bytes per entry and a 4-byte link to the next: two entries take 2 +
// 24 + 4 = 30 bytes. `present` is set at the very end, so it stays false after a failure.
bool ReadIFD(Source& src, uint32_t offset, KPXSourceIFD& ifd, std::string* why, const char* what) {
    ifd = KPXSourceIFD();
    uint8_t countBytes[2];
    if (offset == 0 || !src.Read(offset, 2, countBytes))
        return Fail(why, std::string("the ") + what + " cannot be read");
    const uint32_t n = Get16(countBytes);
    std::vector<uint8_t> raw(size_t{n} * 12 + 4);
    if (!src.Read(uint64_t{offset} + 2, raw.size(), raw.data()))
        return Fail(why, std::string("the entries of the ") + what + " lie outside the file");
    if (!src.Charge(raw.size())) return Fail(why, "the source holds too many values");
    ifd.entries.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = &raw[size_t{i} * 12];
        KPXTagEntry& t = ifd.entries[i];
        t.tag = static_cast<uint16_t>(Get16(e));
        t.type = static_cast<uint16_t>(Get16(e + 2));
        t.count = Get32(e + 4);
        std::memcpy(t.field, e + 8, 4);
        // The product needs 64 bits: a count near 2^32 times 8 would wrap in 32 and pass as a
        // small value.
        const uint64_t size = uint64_t{t.count} * KPXTypeSize(t.type);
        // An oversized value does not refuse the file; the entry stays listed and its Bytes() come
        // back empty.
        if (size > kKPXMaxValueBytes) {
            t.byteSize = 0;
            continue;
        }
        t.byteSize = static_cast<uint32_t>(size);
        if (t.byteSize > 4) {
            // Charged before the buffer grows, so a forged count cannot force a large allocation.
            if (!src.Charge(t.byteSize)) return Fail(why, "the source holds too many values");
            t.value.resize(t.byteSize);
            if (!src.Read(uint64_t{t.Field32()} + t.base, t.byteSize, t.value.data())) {
                return Fail(why, std::string("a value of the ") + what + " lies outside the file");
            }
        }
    }
    ifd.next = Get32(&raw[size_t{n} * 12]);
    ifd.present = true;
    return true;
}

// The IFD at the offset an entry holds; a missing entry fails.
bool ReadLinked(Source& src, const KPXSourceIFD& from, uint16_t tag, KPXSourceIFD& ifd,
                std::string* why, const char* what) {
    // The four field bytes are taken as the offset whatever type the entry declares.
    const KPXTagEntry* link = from.Find(tag);
    if (link == nullptr) return Fail(why, std::string("the source has no ") + what);
    return ReadIFD(src, link->Field32(), ifd, why, what);
}

// The steps depend on their order: locate, charge, load, decipher, then switch the source to the
// block and parse it. `block` belongs to the caller and backs the source meanwhile.
bool ReadPrivateBlock(Source& src, KPXSourceTree& tree, std::vector<uint8_t>& block,
                      std::string* why) {
    const KPXTagEntry* offset = tree.privateIfd.Find(0x7200);
    const KPXTagEntry* length = tree.privateIfd.Find(0x7201);
    const KPXTagEntry* key = tree.privateIfd.Find(0x7221);
    if (offset == nullptr || length == nullptr || key == nullptr ||
        tree.privateIfd.Find(0x7240) == nullptr) {
        return Fail(why, "the private IFD lacks 0x7200, 0x7201, 0x7221 or 0x7240");
    }
    // Integer() gives 0 for a type it does not handle, which the zero check below then refuses.
    tree.privateBlockOffset = static_cast<uint32_t>(offset->Integer(0));
    tree.privateBlockLength = static_cast<uint32_t>(length->Integer(0));
    if (tree.privateBlockOffset == 0 || tree.privateBlockLength == 0)
        return Fail(why, "the source has no private block");
    if (!src.Charge(tree.privateBlockLength)) return Fail(why, "the private block is too large");
    block.assign(tree.privateBlockLength, 0);
    if (!src.Read(tree.privateBlockOffset, block.size(), block.data()))
        return Fail(why, "the private block lies outside the file");
    // Deciphered in place, and before any parsing, since the sub-IFD starts at the block's first
    // byte.
    vexo_quenor::QnPrivateBlockCipherTransform(key->Field32(), block.data(), block.size());
    src.SetBlock(&block, tree.privateBlockOffset);
    if (!ReadIFD(src, tree.privateBlockOffset, tree.privateSubIfd, why, "private sub-IFD"))
        return false;

    // A missing list means no style blocks and is not an error.
    const KPXTagEntry* list = tree.privateSubIfd.Find(0x74C0);
    const uint32_t n = list != nullptr ? list->count : 0;
    if (n > kMaxStyleBlocks) return Fail(why, "the source lists too many style blocks");
    for (uint32_t i = 0; i < n; ++i) {
        KPXSourceIFD style;
        // An element that Integer() cannot deliver becomes offset 0, which ReadIFD refuses.
        if (!ReadIFD(src, static_cast<uint32_t>(list->Integer(i)), style, why, "style block"))
            return false;
        tree.styleBlocks.push_back(std::move(style));
    }
    // Models whose camera knows a Sunset look without storing it get that block added: a copy
    // of the first block under the name "Sunset".
    const KPXTagEntry* model = tree.makerNote.Find(0xB001);
    // Without a model tag the id is -1, which matches none of the cases below.
    const int64_t id = model != nullptr ? model->Integer(0) : -1;
    // n is 7 or 13 here, so the loop above has stored at least one block and front() is valid.
    if (((id >= 259 && id <= 261) && n == 7) || (id == 258 && n == 13)) {
        KPXSourceIFD sunset = tree.styleBlocks.front();
        for (KPXTagEntry& e : sunset.entries) {
            if (e.tag != 0x7770) continue;
            // The entry keeps its byte size, so the name is cut or zero-padded to fit: 10 bytes
            // hold "Sunset" and four zeros, 4 bytes hold "Suns". The buffer has at least 4 bytes
            // because the inline case copies 4.
            std::vector<uint8_t> name(e.byteSize > 4 ? e.byteSize : 4, 0);
            std::memcpy(name.data(), "Sunset", std::min<size_t>(6, e.byteSize));
            if (e.byteSize > 4) {
                e.value = name;
            } else {
                std::memcpy(e.field, name.data(), 4);
            }
        }
        tree.styleBlocks.push_back(std::move(sunset));
        tree.addedSunset = true;
    }
    // Drops the borrowed pointer, so later reads would go to the file again.
    src.SetBlock(nullptr, 0);
    return true;
}

}  // namespace

uint32_t KPXTypeSize(uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: return 4;
        case 5: case 10: return 8;
        default: return 1;
    }
}

uint32_t KPXTagEntry::Field32() const { return Get32(field); }

std::vector<uint8_t> KPXTagEntry::Bytes() const {
    if (byteSize > 4) return value;
    return std::vector<uint8_t>(field, field + byteSize);
}

// Elements lie back to back at i times the type's size. For two SHORTs in the value field, element
// 1 is read from bytes 2 and 3; an element that would pass the end of the stored bytes gives 0.
int64_t KPXTagEntry::Integer(uint32_t i) const {
    if (i >= count) return 0;
    const uint32_t unit = KPXTypeSize(type);
    const uint64_t at = uint64_t{i} * unit;
    const uint8_t* p = nullptr;
    if (byteSize > 4) {
        if (at + unit > value.size()) return 0;
        p = value.data() + at;
    } else {
        if (at + unit > 4) return 0;
        p = field + at;
    }
    switch (type) {
        case 1: case 7: return p[0];
        case 6: return static_cast<int8_t>(p[0]);
        case 3: return Get16(p);
        case 8: return static_cast<int16_t>(Get16(p));
        case 4: return Get32(p);
        case 9: return static_cast<int32_t>(Get32(p));
        default: return 0;
    }
}

// The first entry wins when a tag occurs twice. The pointer goes into `entries` and is valid only
// while that list is unchanged.
const KPXTagEntry* KPXSourceIFD::Find(uint16_t tag) const {
    for (const KPXTagEntry& e : entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

bool ReadKPXSourceTree(XpAbstractFile& source, KPXSourceTree& tree, std::string* why) {
    tree = KPXSourceTree();
    try {
        Source src(source, source.GetSize());
        uint8_t header[8];
        if (!src.Read(0, 8, header)) return Fail(why, "the source is shorter than a TIFF header");
        if (header[0] != 'I' || header[1] != 'I')
            return Fail(why, "the source is not a little-endian TIFF file");
        // IFD0 is expected directly behind the 8-byte header.
        if (!ReadIFD(src, 8, tree.ifd0, why, "IFD0")) return false;
        if (!ReadLinked(src, tree.ifd0, 34665, tree.exif, why, "EXIF IFD")) return false;
        // The GPS IFD alone may be absent, but one that is linked must be readable.
        if (tree.ifd0.Find(34853) != nullptr) {
            if (!ReadLinked(src, tree.ifd0, 34853, tree.gps, why, "GPS IFD")) return false;
            tree.hasGps = true;
        }
        if (!ReadLinked(src, tree.exif, 37500, tree.makerNote, why, "maker note")) return false;
        if (!ReadLinked(src, tree.exif, 40965, tree.interop, why, "interoperability IFD"))
            return false;
        // IFD1 is reached through IFD0's next link; a link of 0 fails in ReadIFD, which makes IFD1
        // required.
        if (!ReadIFD(src, tree.ifd0.next, tree.ifd1, why, "IFD1")) return false;
        if (!ReadLinked(src, tree.ifd0, 50740, tree.privateIfd, why, "private IFD")) return false;
        if (!ReadLinked(src, tree.ifd0, 330, tree.rawIfd, why, "raw IFD")) return false;
        std::vector<uint8_t> block;
        return ReadPrivateBlock(src, tree, block, why);
    } catch (const std::bad_alloc&) {
        // The vectors are sized from counts in the file, so running out of memory is reported like
        // any other unreadable source.
        return Fail(why, "out of memory reading the source");
    }
}

}  // namespace KPXWriter
