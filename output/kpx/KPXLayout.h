#pragma once

// The fixed block offsets of a KPX file as this program writes it. They depend on the image's
// format code (0x3210, 0x3220, 0x3230; every other code is laid out as 0x3210) and on whether
// the source carries GPS data, which sits between the maker note and the interoperability IFD.

#include <cstdint>

namespace KPXWriter {

struct KPXLayout {
    uint32_t ifd0 = 8;
    uint32_t exif = 0;
    uint32_t makerNote = 0;
    uint32_t gps = 0;  // 0 without GPS data
    uint32_t interop = 0;
    uint32_t ifd1 = 0;
    uint32_t thumbnail = 0;
    uint32_t privateIfd = 0;  // also the end of the thumbnail slot
    uint32_t privateSubIfd = 0;
    uint32_t values7250 = 0;
    uint32_t currentSettings = 0;
    uint32_t rawIfd = 0;
    uint32_t preview = 0;
    uint32_t end = 0;  // end of the header region: the raw samples start here
    // Declared length of the private block (0x7201).
    uint32_t privateBlockLength = 0;

    uint32_t PreviewSlotSize() const { return end - preview; }
    uint32_t ThumbnailSlotSize() const { return privateIfd - thumbnail; }
};

// The layout codes: 0x3220 and 0x3230 keep their own layouts, every other code is laid out as
// 0x3210.
int32_t KPXLayoutFormat(int32_t formatCode);
KPXLayout KPXLayoutFor(int32_t formatCode, bool hasGps);

}  // namespace KPXWriter
