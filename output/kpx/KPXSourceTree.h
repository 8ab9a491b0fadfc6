#pragma once

// The source KPX file's structure as the writer needs it: every IFD it copies from, as lists of
// tag entries with their values, the deciphered private sub-IFD and the style blocks.
//
// Everything read here comes from a file on disk and is checked: every offset and size against
// the bytes there are, counts against what fits, and the total of loaded values against a
// budget, so that no source can make the reader run out of bounds or memory.

#include <cstdint>
#include <string>
#include <vector>

class XpAbstractFile;

namespace KPXWriter {

// Bytes per value of a TIFF type (1 for types outside 1 to 10).
uint32_t KPXTypeSize(uint16_t type);

// Values larger than this are not loaded; such an entry keeps only its value field.
constexpr uint32_t kKPXMaxValueBytes = 16777216;

struct KPXTagEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {0, 0, 0, 0};
    // count x the type's size; 0 for a value too large to load.
    uint32_t byteSize = 0;
    // Added to the value field when it is an offset.
    uint32_t base = 0;
    // The value bytes when byteSize exceeds 4.
    std::vector<uint8_t> value;

    uint32_t Field32() const;
    // The value's bytes: the loaded value, else the value field (at most 4 bytes).
    std::vector<uint8_t> Bytes() const;
    // Element i as an integer by the entry's type (BYTE, SHORT, LONG unsigned; SBYTE, SSHORT,
    // SLONG signed; other types and elements outside the value 0).
    int64_t Integer(uint32_t i) const;
};

struct KPXSourceIFD {
    std::vector<KPXTagEntry> entries;
    uint32_t next = 0;
    bool present = false;

    const KPXTagEntry* Find(uint16_t tag) const;
};

struct KPXSourceTree {
    KPXSourceIFD ifd0, exif, makerNote, interop, gps, ifd1, privateIfd, privateSubIfd, rawIfd;
    bool hasGps = false;
    std::vector<KPXSourceIFD> styleBlocks;
    bool addedSunset = false;
    uint32_t privateBlockOffset = 0;
    uint32_t privateBlockLength = 0;
};

// Reads the source tree of a little-endian KPX file. False, with a reason, when the file is not
// one, a required IFD or tag is missing, or anything lies outside the file.
bool ReadKPXSourceTree(XpAbstractFile& source, KPXSourceTree& tree, std::string* why);

}  // namespace KPXWriter
