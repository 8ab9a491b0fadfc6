/*
 * Computes the offset table of the KPX header by starting from the 0x3210 layout and adding
 * cumulative shifts for the later formats and for GPS data.
 */
#include "output/kpx/KPXLayout.h"

#include <initializer_list>

namespace KPXWriter {

int32_t KPXLayoutFormat(int32_t formatCode) {
    return formatCode == 0x3220 || formatCode == 0x3230 ? formatCode : 0x3210;
}

KPXLayout KPXLayoutFor(int32_t formatCode, bool hasGps) {
    const int32_t format = KPXLayoutFormat(formatCode);
    KPXLayout l;
    l.exif = 322;
    l.makerNote = 1352;
    l.gps = 49664;
    l.interop = 49664;
    l.ifd1 = 49696;
    l.thumbnail = 51746;
    l.privateIfd = 54432;
    l.privateSubIfd = 54624;
    l.values7250 = 111968;
    l.currentSettings = 122208;
    l.rawIfd = 133360;
    l.preview = 174659;
    l.end = 576032;
    l.privateBlockLength = 62112;
    if (format != 0x3210) {
        for (uint32_t* p : {&l.makerNote, &l.gps, &l.interop, &l.ifd1, &l.thumbnail, &l.privateIfd})
            *p += 32;
        l.privateSubIfd += 296;
        for (uint32_t* p : {&l.values7250, &l.currentSettings, &l.rawIfd, &l.preview, &l.end})
            *p += 3728;
        l.privateBlockLength = 65544;
    }
    if (format == 0x3230) {
        const uint32_t oldValues = l.values7250;
        l.values7250 += 206;
        // Places currentSettings 131278 bytes after the old values7250: 115696 + 131278 = 246974,
        // so the shift is 246974 - 125936 = 121038. The blocks behind it move equally.
        const uint32_t shift = oldValues + 131278 - l.currentSettings;
        for (uint32_t* p : {&l.currentSettings, &l.rawIfd, &l.preview, &l.end}) *p += shift;
    }
    if (hasGps) {
        // One more IFD0 entry takes 12 bytes, and the GPS block takes 2048, so everything behind
        // that block moves by 2060.
        for (uint32_t* p : {&l.exif, &l.makerNote, &l.gps}) *p += 12;
        for (uint32_t* p : {&l.interop, &l.ifd1, &l.thumbnail, &l.privateIfd, &l.privateSubIfd,
                            &l.values7250, &l.currentSettings, &l.rawIfd, &l.preview, &l.end}) {
            *p += 2060;
        }
    } else {
        l.gps = 0;
    }
    return l;
}

}  // namespace KPXWriter
