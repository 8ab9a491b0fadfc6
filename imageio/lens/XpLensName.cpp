/*
 * Finds a lens name in maker-note data, either composed from a packed eight-byte record or looked
 * up by number in a string table. XpLensNameOfMakerNote tries the record first through
 * BuildLensName, and turns to the id and XpLookupLensId only when that leaves the name empty. The
 * fragment helpers each decode one bit field of a flag byte. The shipped table is a shared static
 * that callers pass in as an argument.
 */
#include "imageio/lens/XpLensName.h"

#include <cstring>

#include "imageio/XpImageStatus.h"
#include "imageio/tags/XpTiffTagManager.h"
#include "platform/files/XpPath.h"

namespace {

// Uses the top three bits. Together with the next two helpers it splits record byte 7: 0x49 gives
// 2, 2 and 1, hence " Reflex V JTM". Each fragment brings its own leading space, and values
// without a case add nothing.
const char* TypeFragment(uint8_t flags)
{
    switch (flags >> 5) {
        case 1: return " BQF";
        case 2: return " Reflex";
        case 3: return " Macro";
        case 4: return " FishEye";
        default: return "";
    }
}

const char* LineFragment(uint8_t flags)
{
    switch ((flags >> 2) & 7) {
        case 1: return " YK";
        case 2: return " V";
        default: return "";
    }
}

const char* MotorFragment(uint8_t flags)
{
    switch (flags & 3) {
        case 1: return " JTM";
        case 2: return " HRN";
        default: return "";
    }
}

// Unlike the other three helpers this one reads record byte 0, bits 3 and 4.
const char* GenerationFragment(uint8_t flags)
{
    switch ((flags >> 3) & 3) {
        case 1: return " II";
        case 2: return " III";
        case 3: return " IV";
        default: return "";
    }
}

// The first value of a maker-note tag as a 32-bit number: LONG and SLONG
// values directly, SHORT and BYTE values widened, bytes of an UNDEFINED
// value as stored. False when the tag holds no value.
bool FirstValue(const XpTiffTagDataBase* value, uint32_t* out)
{
    if (!value || value->GetCount() == 0 || !value->GetData()) return false;
    const void* data = value->GetData();
    switch (value->GetType() & 0x7FFF) {
        case kXpTiffTypeLong:
        case kXpTiffTypeSLong:
            std::memcpy(out, data, 4);
            return true;
        case kXpTiffTypeShort:
        case kXpTiffTypeSShort: {
            // Unsigned for both types, so a stored -1 widens to 65535.
            uint16_t v;
            std::memcpy(&v, data, 2);
            *out = v;
            return true;
        }
        case kXpTiffTypeByte:
        case kXpTiffTypeSByte:
        case kXpTiffTypeUndefined:
            // Four or more bytes are taken as one number in the machine's byte order; with fewer,
            // only the first byte counts.
            if (value->GetCount() >= 4) {
                std::memcpy(out, data, 4);
            } else {
                *out = *static_cast<const uint8_t*>(data);
            }
            return true;
        default: return false;
    }
}

}  // namespace

uint16_t BuildLensName(XpStringT<char>& out, const uint8_t* record, size_t count)
{
    if (count != 8 || !record) return kXpImageErrMissing;
    bool allZero = true;
    for (size_t i = 0; i < 8; ++i) allZero = allZero && record[i] == 0;
    if (allZero) return kXpImageErrMissing;

    // Built apart from out, which is assigned only once the whole name is ready.
    XpStringT<char> name;
    const uint8_t mount = record[0] & 3;
    if (mount == 1) name += "LX ";
    if (mount == 3) name += "R ";
    if (record[0] & 0x40) name += "MV ";

    const int shortEnd = XpTiffTagManager::DecodeBcdNumber(record[1], record[2]);
    const int longEnd = XpTiffTagManager::DecodeBcdNumber(record[3], record[4]);
    if (longEnd != 0) {
        name.AppendFormat("%d-%dmm F", shortEnd, longEnd);
        name += XpTiffTagManager::FormatNibblePair(record[5]);
        // A zero here means there is no second aperture to show, so the range ends after the
        // first.
        if (record[6] != 0) {
            name += "-";
            name += XpTiffTagManager::FormatNibblePair(record[6]);
        }
    } else {
        // A prime lens: the long-end aperture means nothing.
        name.AppendFormat("%dmm F", shortEnd);
        name += XpTiffTagManager::FormatNibblePair(record[5]);
    }

    name += TypeFragment(record[7]);
    name += LineFragment(record[7]);
    name += MotorFragment(record[7]);
    // Byte 0 also holds the mount and generation: 0x91 gives "LX " in front and " UWB III" at the
    // end.
    if (record[0] & 0x80) name += " UWB";
    if (record[0] & 0x20) name += " PQ";
    name += GenerationFragment(record[0]);
    out = name;
    return kXpImageOK;
}

XpStringT<char> XpLookupLensId(const XpStringsManager& table, uint32_t id)
{
    // Integer division drops the last digit, so 1280 and 1289 both look up "128", while 255 is
    // used as it is.
    if (id >= 256) id /= 10;
    XpStringT<char> key;
    key.Format("%d", static_cast<int>(id));
    return table.GetValueString("LensTable", key);
}

XpStringT<char> XpLensNameOfMakerNote(const XpTiffTagIFD* makerNote, const XpStringsManager& table,
                                      const XpStringT<char>& unknownText)
{
    XpStringT<char> name;
    if (!makerNote) return name;
    const XpTiffTagDataBase* record = makerNote->Find(kXpMakerTagLensRecord, false);
    // All three conditions together ensure that eight single-byte values can be read.
    if (record && record->GetCount() == 8 && record->GetDataSize() >= 8 &&
        record->GetValueSize() == 1) {
        (void)BuildLensName(name, static_cast<const uint8_t*>(record->GetData()), 8);
    }
    if (!name.IsEmpty()) return name;
    uint32_t id = 0;
    // Without a usable id the result stays empty; unknownText is only for an id that the table
    // cannot name.
    if (!FirstValue(makerNote->Find(kXpMakerTagLensId, false), &id)) return name;
    name = XpLookupLensId(table, id);
    if (name.IsEmpty()) name = unknownText;
    return name;
}

const XpStringsManager& XpGetLensTable()
{
    // A function-local static is built exactly once even when several
    // threads ask at the same time; the others wait for the load.
    struct Shipped {
        XpStringsManager table;
        Shipped()
        {
            const XpStringT<char> path = XpGetResourcePath("LensTable.xml");
            // The string-table reader checks the document's size and depth.
            if (!path.IsEmpty()) (void)table.Load(path.GetBuffer());
        }
    };
    // Loading happens in the constructor, so no caller gets the table before the load has ended.
    static const Shipped shipped;
    return shipped.table;
}
