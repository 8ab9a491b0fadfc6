/*
 * Copies an existing KPX file up to its settings block and patches the copy in place, without
 * rebuilding the header. KPXReadPatchSource walks IFD0, IFD1, the private IFD and the raw IFD,
 * checks them against the file size and records the positions to be patched. KPXPatchCopy runs it
 * first, copies the bytes, then overwrites the orientation and, if the source has no settings
 * block, the link to one. It leaves the destination positioned where the caller can write a new
 * settings block.
 */
#include "output/kpx/KPXPatchCopy.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/files/XpAbstractFile.h"

namespace KPXWriter {

namespace {

constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagJpegOffset = 513;
constexpr uint16_t kTagJpegLength = 514;
constexpr uint16_t kTagPrivateIFD = 0xC634;
constexpr uint16_t kTagCurrentSettings = 0x7240;
constexpr uint16_t kTagSettingsBlock = 0x7241;
constexpr uint16_t kTypeShort = 3;
constexpr size_t kCopyPiece = 16384;

// One 12-byte IFD entry. The value field starts 8 bytes into it, so position + 8 is the address to
// patch.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;     // the value field as a little-endian 32-bit number
    uint32_t position = 0;  // file position of the entry
};

// Entries stay in file order, and Find returns the first match if a tag is repeated.
struct Ifd {
    std::vector<Entry> entries;
    uint32_t next = 0;
    const Entry* Find(uint16_t tag) const {
        for (const Entry& e : entries) {
            if (e.tag == tag) return &e;
        }
        return nullptr;
    }
    // A single number held in the value field (a SHORT stands in its low two bytes); 0 when
    // the tag is missing or holds more than the field carries.
    uint32_t Value(uint16_t tag) const {
        const Entry* e = Find(tag);
        if (e == nullptr) return 0;
        if (e->type == kTypeShort) return e->count == 1 ? (e->value & 0xFFFFu) : 0;
        return e->value;
    }
};

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before the shift, so a high top byte cannot run into the sign bit of an
    // int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ReadAt(XpAbstractFile& file, uint64_t offset, void* buffer, uint64_t count, uint64_t size) {
    // Testing offset first keeps size - offset from going below zero, and subtracting avoids an
    // overflow in offset + count. With size 110 and offset 100, a count of 12 is refused because
    // only 10 bytes remain.
    if (offset > size || count > size - offset) return false;
    uint64_t done = 0;
    return file.Seek(static_cast<int64_t>(offset), 0) == 0 &&
           file.Read(buffer, count, &done) == 0 && done == count;
}

// An IFD read whole from the file; false when it does not lie inside the file.
bool ReadIfd(XpAbstractFile& file, uint32_t offset, uint64_t size, Ifd* ifd) {
    uint8_t countBytes[2];
    // Offset 0 is how TIFF marks the absence of a further IFD, so an IFD0 without a successor
    // fails here when IFD1 is requested.
    if (offset == 0 || !ReadAt(file, offset, countBytes, 2, size)) return false;
    const uint32_t count = countBytes[0] | countBytes[1] << 8u;
    // The extra 4 bytes hold the offset of the next IFD. The count is 16 bits, so the buffer never
    // exceeds 65535 * 12 + 4 = 786424 bytes.
    std::vector<uint8_t> bytes(size_t{count} * 12 + 4);
    if (!ReadAt(file, uint64_t{offset} + 2, bytes.data(), bytes.size(), size)) return false;
    ifd->entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = &bytes[size_t{i} * 12];
        Entry& e = ifd->entries[i];
        e.tag = static_cast<uint16_t>(p[0] | p[1] << 8);
        e.type = static_cast<uint16_t>(p[2] | p[3] << 8);
        e.count = Le32(p + 4);
        e.value = Le32(p + 8);
        e.position = offset + 2 + i * 12;
    }
    ifd->next = Le32(&bytes[size_t{count} * 12]);
    return true;
}

bool Fail(std::string* why, const char* text) {
    // KPXPatchCopy passes null for why, since it reports only a number.
    if (why != nullptr) *why = text;
    return false;
}

bool WriteLe32At(XpAbstractFile& file, uint64_t position, uint32_t value) {
    const std::array<uint8_t, 4> bytes = {
        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    uint64_t done = 0;
    return file.Seek(static_cast<int64_t>(position), 0) == 0 &&
           file.Write(bytes.data(), bytes.size(), &done) == 0 && done == bytes.size();
}

}  // namespace

// Turns the image's orientation into the TIFF value: 1, 2 and 3 give the turned positions 8, 3 and
// 6, and any other number, 0 and negatives included, gives upright.
uint32_t KPXOrientationTagValue(int32_t orientation) {
    switch (orientation) {
        case 1:
            return 8;
        case 2:
            return 3;
        case 3:
            return 6;
        default:
            return 1;
    }
}

bool KPXReadPatchSource(XpAbstractFile& source, KPXPatchSource* out, std::string* why) {
    // Filled locally and copied to out at the very end, so a failed call leaves the caller's
    // structure untouched.
    KPXPatchSource s;
    const int64_t size = source.GetSize();
    if (size < 8) return Fail(why, "the source is too short for a TIFF header");
    s.size = static_cast<uint64_t>(size);
    uint8_t header[8];
    if (!ReadAt(source, 0, header, 8, s.size)) return Fail(why, "the header cannot be read");
    if (header[0] != 'I' || header[1] != 'I' || (header[2] | header[3] << 8) != 42)
        return Fail(why, "the source is not a little-endian TIFF file");

    Ifd ifd0;
    // IFD0 is read at offset 8, where KPXLayout puts it, without consulting the offset in the
    // header.
    if (!ReadIfd(source, 8, s.size, &ifd0)) return Fail(why, "IFD0 cannot be read");
    const Entry* orientation = ifd0.Find(kTagOrientation);
    // 0 can stand for a missing entry because a real one lies at 10 or later.
    s.orientationEntry = orientation != nullptr ? orientation->position : 0;
    s.rawIfd = ifd0.Value(kTagSubIFDs);
    s.previewOffset = ifd0.Value(kTagJpegOffset);
    s.previewSize = ifd0.Value(kTagJpegLength);
    const Entry* privateLink = ifd0.Find(kTagPrivateIFD);
    s.privateIfd = privateLink != nullptr ? privateLink->value : 0;
    if (s.orientationEntry == 0 || s.rawIfd == 0 || s.previewOffset == 0 || s.previewSize == 0 ||
        s.privateIfd == 0) {
        return Fail(why, "IFD0 lacks the orientation, raw IFD, preview or private IFD");
    }
    if (uint64_t{s.previewOffset} + s.previewSize > s.size)
        return Fail(why, "the preview slot lies outside the file");

    Ifd ifd1;
    if (!ReadIfd(source, ifd0.next, s.size, &ifd1)) return Fail(why, "IFD1 cannot be read");
    s.thumbnailOffset = ifd1.Value(kTagJpegOffset);
    s.thumbnailSize = ifd1.Value(kTagJpegLength);
    if (s.thumbnailOffset == 0 || s.thumbnailSize == 0)
        return Fail(why, "IFD1 lacks the thumbnail");
    if (uint64_t{s.thumbnailOffset} + s.thumbnailSize > s.size)
        return Fail(why, "the thumbnail slot lies outside the file");

    Ifd privateIfd;
    if (!ReadIfd(source, s.privateIfd, s.size, &privateIfd))
        return Fail(why, "the private IFD cannot be read");
    const Entry* settings = privateIfd.Find(kTagSettingsBlock);
    if (privateIfd.Find(kTagCurrentSettings) == nullptr || settings == nullptr)
        return Fail(why, "the private IFD lacks the settings links");
    // The address of the link itself, which KPXPatchCopy overwrites; settingsOffset is what the
    // link holds now, with 0 meaning no settings block.
    s.settingsField = settings->position + 8;
    s.settingsOffset = settings->value;

    Ifd rawIfd;
    if (!ReadIfd(source, s.rawIfd, s.size, &rawIfd)) return Fail(why, "the raw IFD cannot be read");
    s.rawEnd = uint64_t{rawIfd.Value(kTagStripOffsets)} + rawIfd.Value(kTagStripByteCounts);
    if (s.rawEnd == 0) return Fail(why, "the raw IFD locates no raw samples");

    if (s.settingsOffset != 0) {
        // Equality is allowed: a block directly behind the samples is where GetSettingsOffset of
        // the container builder puts it.
        if (s.settingsOffset < s.rawEnd)
            return Fail(why, "the settings block starts inside the raw samples");
        if (s.settingsOffset > s.size)
            return Fail(why, "the settings block lies past the file's end");
    } else if (s.size > UINT32_MAX) {
        return Fail(why, "the file is too large for a settings block behind it");
    }
    *out = s;
    return true;
}

int32_t KPXPatchCopy(XpAbstractFile& source, XpAbstractFile& destination, int32_t orientation,
                     KPXPatchSource* out) {
    KPXPatchSource s;
    if (!KPXReadPatchSource(source, &s, nullptr)) return 7;
    // An old settings block and all bytes after it are left out. If it starts at 20000000 in a
    // file of 20050000 bytes, the first 20000000 are copied and the link stays valid.
    const uint64_t total = s.settingsOffset != 0 ? s.settingsOffset : s.size;
    // Everything patched afterwards must lie inside the copy, or the settings block behind it
    // would overwrite it.
    if (uint64_t{s.orientationEntry} + 12 > total || uint64_t{s.settingsField} + 4 > total ||
        uint64_t{s.previewOffset} + s.previewSize > total ||
        uint64_t{s.thumbnailOffset} + s.thumbnailSize > total) {
        return 7;
    }
    if (source.Seek(0, 0) != 0 || destination.Seek(0, 0) != 0) return 7;
    std::vector<uint8_t> piece(kCopyPiece);
    for (uint64_t copied = 0; copied < total;) {
        const uint64_t n = std::min<uint64_t>(kCopyPiece, total - copied);
        uint64_t done = 0;
        if (source.Read(piece.data(), n, &done) != 0 || done != n) return 7;
        if (destination.Write(piece.data(), n, &done) != 0 || done != n) return 7;
        copied += n;
    }
    // A file without a settings block gets one behind its last byte.
    if (s.settingsOffset == 0 &&
        !WriteLe32At(destination, s.settingsField, static_cast<uint32_t>(s.size)))
        return 7;
    // Writes all four bytes of the value field. A SHORT sits in the low two, so the value reads
    // correctly and the upper two become zero.
    if (!WriteLe32At(destination, uint64_t{s.orientationEntry} + 8,
                     KPXOrientationTagValue(orientation)))
        return 7;
    // The patches moved the file position, so it is set back to the end of the copy, where the
    // settings block is to start.
    if (destination.Seek(static_cast<int64_t>(total), 0) != 0) return 7;
    if (out != nullptr) *out = s;
    return 0;
}

}  // namespace KPXWriter
