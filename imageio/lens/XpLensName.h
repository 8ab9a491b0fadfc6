// Lens names for display and for the browser's lens filter. Two sources in
// the maker note: the eight-byte lens-description record (0xB02A), from
// which a name is composed, and the lens id (0xB027), looked up in the lens
// table ("LensTable.xml", a string table whose "LensTable" dictionary maps
// decimal ids to names and has an "Other" entry for ids it does not list).
//
// Everything here runs on the caller's thread; the shipped table is loaded
// once, on first use, and never changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/tags/XpTiffTagData.h"
#include "platform/data/XpStringsManager.h"
#include "platform/strings/XpString.h"

// Maker-note tags that describe the lens.
enum : uint16_t {
    kXpMakerTagLensId = 0xB027,
    kXpMakerTagLensRecord = 0xB02A,
};

// The string-table key of the text shown when no name can be found.
inline constexpr const char* kXpLensUnknownKey = "InformationPanel/Lens/Unknown";

// Composes the name the record describes ("LX 18-55mm F3.5-5.6 UWB"). 0 with
// the name in out; 0x8601 when count is not 8 or every byte is zero (out is
// then left as it was).
uint16_t BuildLensName(XpStringT<char>& out, const uint8_t* record, size_t count);

// The table's name for a lens id: ids of 256 and more are stored tenfold and
// are divided by 10 first. The entry under "LensTable", else its "Other"
// entry, else empty.
XpStringT<char> XpLookupLensId(const XpStringsManager& table, uint32_t id);

// The lens name of an image from its maker-note IFD: the composed name of
// 0xB02A when it has exactly 8 values and describes a lens; otherwise, when
// 0xB027 is present, the table's name for that id, or unknownText when the
// table has none. Empty without either tag (or without a maker note).
XpStringT<char> XpLensNameOfMakerNote(const XpTiffTagIFD* makerNote, const XpStringsManager& table,
                                      const XpStringT<char>& unknownText);

// The lens table shipped with the program ("LensTable.xml" among the
// resources), loaded on the first call from any thread. A table that is
// missing or cannot be read stays empty, so lookups find no names.
const XpStringsManager& XpGetLensTable();
