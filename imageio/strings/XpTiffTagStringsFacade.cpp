/*
 * Turns the TIFF, EXIF, maker note and GPS tags of one image into display texts. GetPanelList and
 * GetSummaryList collect the directories with FindIfds and the file's type byte from its path,
 * then build their lines one by one. Simple lines go through thin members to the free functions
 * that hold the rules for a tag; lines that weigh several tags have a method of their own. Names
 * and labels come from the string tables, and a missing directory, tag or table mostly ends as an
 * empty text rather than an error. The list builders decide whether an empty text still gets a
 * line.
 */
#include "imageio/strings/XpTiffTagStringsFacade.h"

#include "imageio/lens/XpLensName.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "imageio/XpImageStatus.h"
#include "imageio/colour/XpIccProfile.h"
#include "imageio/io/XpImageIo.h"
#include "platform/data/XpDateTime.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

using Str = XpStringT<char>;

Str Lookup(const XpStringsManagerList* strings, const Str& key)
{
    // Null tables give an empty text, so the tag rules can run without them.
    return strings ? strings->GetString(key) : Str();
}

Str NameOf(const XpStringsManagerList* strings, const Str& parent, long value)
{
    if (!strings) return Str();
    Str name;
    // The tables are keyed by text: value 3 under "VexoTag/258" is asked for as "3".
    name.Format("%ld", value);
    return strings->GetValueString(parent, name);
}

Str Decimal(long value)
{
    Str text;
    text.Format("%ld", value);
    return text;
}

Str OneDecimal(double value)
{
    Str text;
    text.LocalizedFormat("%.1lf", value);
    return text;
}

const XpTiffTagDataBase* FindTag(const XpTiffTagIFD* ifd, long tag)
{
    // The range is tested before the cast, which would otherwise wrap: 65810 would become 274 and
    // find a tag nobody asked for.
    if (!ifd || tag < 0 || tag > 0xFFFF) return nullptr;
    return ifd->Find(static_cast<uint16_t>(tag), false);
}

// The value's text at index. An ASCII value is its text up to the first NUL
// even when the file gave no NUL within the count (some cameras write dates
// that way); the stored array always ends with one.
Str ValueText(const XpTiffTagDataBase* value, uint32_t index = 0)
{
    if (!value) return Str();
    // The index plays no part for ASCII, whose count is in characters. TagValueToLabel therefore
    // returns before its loop over the values; the loop would repeat the whole text once per
    // character.
    if (value->GetType() == kXpTiffTypeAscii) return Str(static_cast<const char*>(value->GetData()));
    return value->ValueToString(index);
}

// The first value of an integer tag as a signed 64-bit number; false for a
// tag without values or of a non-integer type.
bool FirstInteger(const XpTiffTagDataBase* value, int64_t* out)
{
    // The count is tested before the switch, since the cases read element 0 without a further
    // check.
    if (!value || value->GetCount() == 0) return false;
    // The type decides width and sign of the read: the byte 0xFF gives 255 as BYTE and -1 as
    // SBYTE.
    switch (value->GetType()) {
        case kXpTiffTypeByte:
        case kXpTiffTypeUndefined:
            *out = static_cast<const uint8_t*>(value->GetData())[0];
            return true;
        case kXpTiffTypeSByte: *out = static_cast<const int8_t*>(value->GetData())[0]; return true;
        case kXpTiffTypeShort: *out = static_cast<const uint16_t*>(value->GetData())[0]; return true;
        case kXpTiffTypeSShort: *out = static_cast<const int16_t*>(value->GetData())[0]; return true;
        case kXpTiffTypeLong:
        case kXpTiffTypeIfdList:
            *out = static_cast<const uint32_t*>(value->GetData())[0];
            return true;
        case kXpTiffTypeSLong: *out = static_cast<const int32_t*>(value->GetData())[0]; return true;
        // The output is left untouched on false, so a caller that goes on regardless must have set
        // it beforehand.
        default: return false;
    }
}

bool IsType(const XpTiffTagDataBase* value, int type)
{
    // True also promises at least one value, so element 0 may be read straight after it. A rule
    // that needs a second value must test the count itself.
    return value && value->GetCount() > 0 && value->GetType() == type;
}

uint32_t LongAt(const XpTiffTagDataBase* value, uint32_t index)
{
    // Nothing is checked here: the caller must have made sure that the tag is of type LONG and
    // that the index is below its count.
    return static_cast<const uint32_t*>(value->GetData())[index];
}

int32_t SLongAt(const XpTiffTagDataBase* value, uint32_t index)
{
    // The same precondition as for LongAt, with type SLONG.
    return static_cast<const int32_t*>(value->GetData())[index];
}

// The values of a RATIONAL tag, and of an SRATIONAL tag none of whose
// numbers is negative (some phones store their GPS position that way); false
// for any other tag.
bool UnsignedRationals(const XpTiffTagDataBase* value, std::vector<XpTiffRational>* values)
{
    values->clear();
    if (!value) return false;
    if (value->GetType() == kXpTiffTypeRational) {
        const auto* r = static_cast<const XpTiffRational*>(value->GetData());
        values->assign(r, r + value->GetCount());
        // A RATIONAL tag without values also returns true, with an empty list, so callers test the
        // size before they read a number.
        return true;
    }
    if (value->GetType() != kXpTiffTypeSRational) return false;
    const auto* r = static_cast<const XpTiffSRational*>(value->GetData());
    for (uint32_t i = 0; i < value->GetCount(); ++i) {
        // The signs are tested before the cast, which would turn -1 into 4294967295. Numbers
        // collected before a negative one stay in the list, so its content counts only when the
        // result is true.
        if (r[i].numerator < 0 || r[i].denominator < 0) return false;
        values->push_back(
            {static_cast<uint32_t>(r[i].numerator), static_cast<uint32_t>(r[i].denominator)});
    }
    return true;
}

// A date-time text as read re-rendered in the program's form when it parses.
Str DateText(const Str& text)
{
    XpDateTime date;
    if (date.ParseDateTime(text.GetBuffer(), "%04d:%02d:%02d %02d:%02d:%02d"))
        return date.GetDateTimeString();
    // A text that does not fit the pattern, such as one of blanks, is shown as the file has it.
    return text;
}

Str SignedEv(const Str& text)
{
    // The unit is appended before the sign is looked at, so there is a first character to test
    // even for an empty text. "0.3" becomes "+0.3 EV" and "-0.7" becomes "-0.7 EV"; zero gets a
    // plus as well.
    Str result = text + " EV";
    if (result.At(0) != '-') result = Str("+") + result;
    return result;
}

}  // namespace

// The value-name lookup shared by the tag rules: the name of the tag's first
// value under prefix/tag when the tables list names for that tag (an "Other"
// entry), else the value's own text (every value of a numeric tag).
static Str TagValueToLabel(const XpTiffTagIFD* ifd, const char* prefix, long tag,
                           const XpStringsManagerList* strings)
{
    const XpTiffTagDataBase* value = FindTag(ifd, tag);
    if (!value) return Str();
    const Str text = ValueText(value, 0);
    Str parent;
    parent.Format("%s/%ld", prefix, tag);
    // The "Other" entry serves as the mark that a tag has names at all. Tags without it fall
    // through to their plain values, so adding names for a tag to the tables changes its output
    // without a change here.
    if (strings && strings->HasString(parent + "/Other")) return strings->GetValueString(parent, text);
    // ASCII is complete already, and of an UNDEFINED tag just the text at index 0 is used.
    if (value->GetType() == kXpTiffTypeAscii || value->GetType() == kXpTiffTypeUndefined) return text;
    std::string all = text.GetBuffer();
    // Starts at 1 because value 0 is in the text already: three SHORT values of 8 give "8, 8, 8".
    for (uint32_t i = 1; i < value->GetCount(); ++i) {
        all += ", ";
        all += ValueText(value, i).GetBuffer();
    }
    return Str(all.c_str());
}

XpStringT<char> ExifTagToString(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                                const XpStringsManagerList* strings)
{
    // The manager is read for the exposure time alone; for the other tags it is merely required to
    // exist, and the value comes from the given directory.
    if (!tags) return Str();
    switch (tag) {
        case 33434:
        case 37377: {
            // Both tags share the manager's exposure time, whichever of them was asked for and
            // whatever directory was passed.
            const Str time = tags->GetExposureTimeString();
            // Returning the empty text here keeps a lone unit from being shown.
            if (time.IsEmpty()) return time;
            return time + " " + Lookup(strings, "InformationPanel/Second");
        }
        // Flash makes three texts, which a single result cannot carry; ExifTagToStrings produces
        // them.
        case 37385: return Str();
        case 34850:
        case 37383:
        case 37384:
        case 40961:
        case 41987:
        case 41990:
        case 41992:
        case 41993:
        case 41994: return TagValueToLabel(ifd, "ExifTag", tag, strings);
        case 42036: return ValueText(FindTag(ifd, tag));
        default: break;
    }

    // Holds the tag whose value is really used. The conversion and the unit below go by it, not by
    // the tag asked for.
    long effective = tag;
    const XpTiffTagDataBase* value = FindTag(ifd, tag);
    // Without an f-number the aperture value stands in. It is on the logarithmic APEX scale, so
    // the tag is switched as well to get the conversion below.
    if (!value && tag == 33437) {
        effective = 37378;
        value = FindTag(ifd, effective);
    }
    if (!value) return Str();
    Str text;
    if (value->GetType() == kXpTiffTypeRational) {
        if (value->GetCount() > 0) {
            const XpTiffRational r = static_cast<const XpTiffRational*>(value->GetData())[0];
            // A zero denominator counts as 0.0, which avoids a division by zero.
            double v = r.denominator ? double(r.numerator) / double(r.denominator) : 0.0;
            // An APEX aperture is converted to an f-number as the square root of 2 raised to it: 4
            // gives 4.0 and 3 gives 2.8. Tag 33437 holds the f-number itself and must skip this.
            if (effective == 37378 || effective == 37381) v = std::pow(1.4142135623730951, v);
            text = OneDecimal(v);
        }
    } else if (value->GetType() == kXpTiffTypeSRational) {
        if (value->GetCount() > 0) {
            const XpTiffSRational r = static_cast<const XpTiffSRational*>(value->GetData())[0];
            text = OneDecimal(r.denominator ? double(r.numerator) / double(r.denominator) : 0.0);
        }
    } else if (effective == 41989) {
        int64_t first = 0;
        const int16_t v = FirstInteger(value, &first) ? static_cast<int16_t>(first) : int16_t(0);
        // Zero means an unknown focal length in EXIF, so the text stays empty and gets no unit.
        if (v != 0) text = OneDecimal(v);
    } else if (effective == 36867 || effective == 36868) {
        text = DateText(ValueText(value, 0));
    } else {
        text = ValueText(value, 0);
    }
    // Must come before the units, or a tag without a usable value would show as a bare "F" or "
    // mm".
    if (text.IsEmpty()) return text;
    switch (effective) {
        case 33437:
        case 37378:
        case 37381: return Str("F") + text;
        case 37380: return SignedEv(text);
        case 37386:
        case 41989: return text + " mm";
        default: return text;
    }
}

XpStringT<char> TiffTagToString(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                                const XpStringsManagerList* strings)
{
    // Handles a fixed set of tags and returns an empty text for the rest, so a new tag needs a
    // case here before a list can show it.
    if (!tags) return Str();
    switch (tag) {
        case 271:
        case 272:
        case 315:
        case 33432: return ValueText(FindTag(ifd, tag));
        case 306: {
            const XpTiffTagDataBase* value = FindTag(ifd, tag);
            return value ? DateText(ValueText(value, 0)) : Str();
        }
        // This is the picture's orientation. The maker note uses the number 274 for something
        // else, so the two functions cannot stand in for each other.
        case 274: return TagValueToLabel(ifd, "TiffTag", 274, strings);
        default: return Str();
    }
}

XpStringT<char> MakerNoteTagToString(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                                     const XpStringsManagerList* strings,
                                     const XpStringsManager* lensTable)
{
    // The first switch holds tags with type rules of their own. The others are split by the stored
    // type, LONG and then SLONG, and a tag whose type has no rule ends as an empty text, which
    // callers use to try another source or drop the line.
    if (!tags || !ifd) return Str();
    switch (tag) {
        case 260: {
            const XpTiffTagDataBase* value = FindTag(ifd, tag);
            if (!IsType(value, kXpTiffTypeSRational)) return Str();
            // IsType has made sure that there is a value to read.
            const XpTiffSRational r = static_cast<const XpTiffSRational*>(value->GetData())[0];
            return SignedEv(OneDecimal(r.denominator ? double(r.numerator) / double(r.denominator) : 0.0));
        }
        case 277:
        case 8201:
        case 45092:
        case 45093: return TagValueToLabel(ifd, "VexoTag", tag, strings);
        case 8235:
        case 8236: {
            int64_t first = 0;
            if (!FirstInteger(FindTag(ifd, tag), &first)) return Str();
            // Tag 8235 uses the low byte and 8236 the low 16 bits: a stored 258 (0x0102) is looked
            // up as 2 for the first and as 258 for the second.
            const long n = tag == 8235 ? long(first & 0xFF) : long(first & 0xFFFF);
            return NameOf(strings, tag == 8235 ? "VexoTag/8235" : "VexoTag/8236", n);
        }
        case 45095: {
            // The lens name: the lens record's composed name, else the lens
            // id's name in the table.
            static const XpStringsManager kNoLenses;
            // The lookup takes the table by reference, so a null pointer is replaced by a default
            // table that lives as long as the program.
            return XpLensNameOfMakerNote(ifd, lensTable ? *lensTable : kNoLenses,
                                         Lookup(strings, kXpLensUnknownKey));
        }
        default: break;
    }

    const XpTiffTagDataBase* value = FindTag(ifd, tag);
    if (IsType(value, kXpTiffTypeLong)) {
        const uint32_t v = LongAt(value, 0);
        switch (tag) {
            case 258:
                // Just these values are looked up; another one, such as 4, gives an empty text and
                // GetPanelList leaves the line out.
                if (v == 2 || v == 3 || v == 5 || v == 6 || v == 8) return NameOf(strings, "VexoTag/258", long(v));
                return Str();
            case 274: {
                const Str text = ValueText(value, 0);
                // The value is unsigned here, so a plus is the one sign needed: 3 becomes "+3" and
                // 0 stays "0". GetWhiteBalanceString puts the result in brackets.
                return v > 0 ? Str("+") + text : text;
            }
            // The low 16 bits are read as a signed number, so 0xFFFF is looked up as -1. The SLONG
            // branch has the same rule, so both storage types lead to the same name.
            case 8200: return NameOf(strings, "VexoTag/8200", static_cast<int16_t>(v & 0xFFFF));
            case 8202:
                // The low half counts only when something is set above it: 5 is looked up as 0,
                // 65538 (0x10002) as 2 and 131071 (0x1FFFF) as -1.
                return NameOf(strings, "VexoTag/8202", v < 65536 ? 0L : long(static_cast<int16_t>(v & 0xFFFF)));
            case 8203: return NameOf(strings, "VexoTag/8203", long(v));
            case 8209:
            case 8210:
            case 8211:
                if (v == 2) return Lookup(strings, "Strings/PaletteFixedString/Auto");
                if (v == 1) return Lookup(strings, "InformationPanel/AntiShake/On");
                if (v == 0) return Lookup(strings, "InformationPanel/AntiShake/Off");
                return Str();
            case 45089: {
                // Zero gets dashes rather than "0K"; 5500 becomes "5500K".
                if (v == 0) return Str("----");
                Str text;
                text.Format("%uK", v);
                return text;
            }
            case 45090: {
                // The low 16 bits are a signed shift: 0xFFFD is -3. The sign is shown by a text
                // from the tables, so the number after it is printed without one.
                const int16_t s = static_cast<int16_t>(v & 0xFFFF);
                if (s > 0) return Str("G-M: ") + Lookup(strings, "InformationPanel/CCIndex/+") + Decimal(s);
                if (s == 0) return Str("G-M: ") + Lookup(strings, "InformationPanel/CCIndex/0");
                // Widened before it is negated, so that -32768 has a positive counterpart.
                return Str("G-M: ") + Lookup(strings, "InformationPanel/CCIndex/-") + Decimal(-long(s));
            }
            case 45091: return NameOf(strings, "VexoTag/45091", long(v));
            case 45094:
                // Bit 0 alone decides, so 1 and 3 both mean on.
                return strings ? strings->GetValueString("InformationPanel/AntiShake", (v & 1) ? "On" : "Off")
                               : Str();
            default: return Str();
        }
    }
    if (IsType(value, kXpTiffTypeSLong)) {
        const int32_t v = SLongAt(value, 0);
        switch (tag) {
            case 8212: {
                // IsType vouches for one value, and this tag needs two.
                if (value->GetCount() < 2) return Str();
                const int32_t b = SLongAt(value, 1);
                Str text("A-B: ");
                Str part;
                // The letter names the side of the axis and zero has none. The space after the
                // first part separates the two axes: the values 1 and 0 give "A-B: A1 G-M: 0".
                if (v < 0)
                    part.Format("B%d ", v);
                else if (v == 0)
                    part = "0 ";
                else
                    part.Format("A%d ", v);
                text += part;
                text += "G-M: ";
                if (b < 0)
                    part.Format("G%d", b);
                else if (b == 0)
                    part = "0";
                else
                    part.Format("M%d", b);
                return text + part;
            }
            case 8200: return NameOf(strings, "VexoTag/8200", static_cast<int16_t>(v & 0xFFFF));
            case 8196:
            case 8197:
            case 8198:
            case 8199:
                // Zero may have a name of its own in the tables. Other values are shown as
                // numbers: 2 becomes "+2", while -1 brings its own sign.
                if (v == 0) return TagValueToLabel(ifd, "VexoTag", tag, strings);
                return v > 0 ? Str("+") + ValueText(value, 0) : ValueText(value, 0);
            default: return Str();
        }
    }
    return Str();
}

void ExifTagToStrings(const XpTiffTagManager* tags, long tag, const XpTiffTagIFD* ifd,
                      const XpStringsManagerList* strings, std::vector<XpStringT<char>>* out)
{
    if (!tags || !out) return;
    if (tag != 37385) {
        out->push_back(ExifTagToString(tags, tag, ifd, strings));
        return;
    }
    // Nothing is appended without a directory, so the caller must check the number of texts before
    // it picks them by position.
    if (!ifd) return;
    const uint16_t f = ifd->GetShort(37385, false, 0);
    // The order is fixed, as GetPanelList takes the texts by position: fired or not, flash mode,
    // red-eye bit. The value 0x59 has bit 0 set (used), 3 in bits 3 and 4 (looked up as mode 3)
    // and bit 6 set (on).
    out->push_back(Lookup(strings, (f & 1) ? "InformationPanel/Flash/Used" : "InformationPanel/Flash/NotUsed"));
    out->push_back(NameOf(strings, "InformationPanel/Flash", (f >> 3) & 3));
    out->push_back(Lookup(strings, (f & 0x40) ? "InformationPanel/Flash/On" : "InformationPanel/Flash/Off"));
}

bool XpImageHasIccProfile(const XpStringT<char>& path, const XpStringT<char>& description)
{
    // The type byte is the second lowest of the type code: 0x10000201 gives 2. JPEG files are
    // recognised by name instead.
    const int typeByte = XpIsJpegFileName(path) ? 1 : (XpGetFileType(path) >> 8) & 0xFF;
    if (typeByte != 1 && typeByte != 2) return false;
    XpSharedPtr<XpImageIo> reader =
        XpImageIo::Create(typeByte == 1 ? 0x10000100ul : 0x10000201ul);
    if (!reader) return false;
    XpFile file(path);
    if (file.Open(kXpOpenRead, true) != kXpFileOK) return false;
    // The unique_ptr owns the profile, so the returns below release it.
    std::unique_ptr<icc_profile> profile(reader->GetIccProfile(&file, 0));
    (void)file.Close();
    if (!profile) return false;
    const Str text = profile->FindTag("desc").GetTextDescription().GetAscii();
    // A profile with an empty description does not match, even when the description asked for is
    // empty too. Upper and lower case are treated alike.
    return !text.IsEmpty() && text.CompareNoCase(description.GetBuffer()) == 0;
}

// ---------------------------------------------------------------------------
// The facade

struct XpTiffTagStringsFacade::Ifds {
    // Borrowed pointers into the tag tree, usable while the manager lives; null stands for a
    // directory that is absent or was not asked for. A directory is set only together with tags,
    // so code that has found ifd0 may use tags without a test.
    const XpTiffTagManager* tags = nullptr;
    const XpTiffTagIFD* ifd0 = nullptr;
    const XpTiffTagIFD* exif = nullptr;
    const XpTiffTagIFD* maker = nullptr;
    const XpTiffTagIFD* gps = nullptr;
};

// The path is taken over as text of its own. The tags, the string tables and the lens table are
// kept as pointers, so they must outlive the facade.
XpTiffTagStringsFacade::XpTiffTagStringsFacade(const XpStringT<char>& path,
                                               const XpSharedPtr<XpTiffTagManager>* tags,
                                               const XpStringsManagerList* strings,
                                               const XpStringsManager* lensTable, int wideGamut)
    : m_path(path.GetBuffer()), m_tags(tags), m_strings(strings), m_lensTable(lensTable), m_wideGamut(wideGamut)
{
}

XpTiffTagStringsFacade::~XpTiffTagStringsFacade() = default;

XpTiffTagStringsFacade::Ifds XpTiffTagStringsFacade::FindIfds(bool withGps) const
{
    Ifds ifds;
    // Both the pointer and the shared pointer behind it may be null. All fields then stay null,
    // and the tag functions answer with empty texts.
    if (!m_tags || !*m_tags) return ifds;
    const XpTiffTagManager* tags = m_tags->get();
    ifds.tags = tags;
    ifds.ifd0 = tags->GetIFD(0);
    ifds.exif = tags->GetExifIFD();
    ifds.maker = tags->GetMakerNoteIFD();
    // Looked up on request, because the summary has no GPS lines.
    if (withGps) ifds.gps = tags->GetGPSIFD();
    return ifds;
}

int XpTiffTagStringsFacade::TypeByte() const
{
    const uint32_t code = XpIsJpegFileName(m_path) ? 0x10000101u : uint32_t(XpGetFileType(m_path));
    // For a JPEG name 0x10000101 gives 1. The methods below choose their rules by this byte.
    return static_cast<int>((code >> 8) & 0xFF);
}

XpStringT<char> XpTiffTagStringsFacade::Text(const char* key) const { return Lookup(m_strings, key); }

XpStringT<char> XpTiffTagStringsFacade::ExifToString(long tag, const XpTiffTagIFD* ifd) const
{
    // A null manager is passed on as it is; the free function answers it with an empty text. The
    // three wrappers below rely on the same check.
    return ExifTagToString(m_tags ? m_tags->get() : nullptr, tag, ifd, m_strings);
}

XpStringT<char> XpTiffTagStringsFacade::TiffToString(long tag, const XpTiffTagIFD* ifd) const
{
    return TiffTagToString(m_tags ? m_tags->get() : nullptr, tag, ifd, m_strings);
}

XpStringT<char> XpTiffTagStringsFacade::MakerNoteToString(long tag, const XpTiffTagIFD* ifd) const
{
    return MakerNoteTagToString(m_tags ? m_tags->get() : nullptr, tag, ifd, m_strings, m_lensTable);
}

void XpTiffTagStringsFacade::ExifToStrings(long tag, const XpTiffTagIFD* ifd,
                                           std::vector<XpStringT<char>>* out) const
{
    ExifTagToStrings(m_tags ? m_tags->get() : nullptr, tag, ifd, m_strings, out);
}

XpStringT<char> XpTiffTagStringsFacade::GetFileTypeString(int typeByte, const Ifds& ifds) const
{
    // TIFF and JPEG are settled by the type byte; the other kinds are told apart by the extension.
    if (typeByte == 2) return Text("Strings/FileFilter/Tiff/Type");
    if (typeByte == 1) return Text("Strings/FileFilter/Jpeg/Type");
    const Str extension = XpGetFileExtension(m_path);
    if (extension.CompareNoCase(".QMF") == 0) return Text("Strings/FileFilter/Qmf/Type");
    if (extension.CompareNoCase(".QM2") == 0) return Text("Strings/FileFilter/Qm2/Type");
    // Past this point the name depends on tags, so a KPX file without a first directory has none.
    if (extension.CompareNoCase(".KPX") != 0 || !ifds.ifd0) return Str();
    // Compares eight characters, up to and including the "v", so whatever version follows is
    // accepted.
    if (std::strncmp(ifds.ifd0->GetAscii(305, false), "TK-100 v", 8) == 0)
        return Text("Strings/FileFilter/Kpx/Type");
    const uint8_t b0 = ifds.maker ? ifds.maker->GetByte(0xB000, false, 0) : 0;
    const uint8_t b1 = ifds.maker ? ifds.maker->GetByte(0xB000, false, 1) : 0;
    const uint16_t kind = ifds.tags->GetRawFileKind();
    const char* key = kind == 0   ? "Strings/FileFilter/KpxX_Normal/Type"
                      : kind == 3 ? "Strings/FileFilter/KpxX/Type"
                                  : "Strings/FileFilter/KpxX_Comp/Type";
    // Zero, which also stands for a missing maker note, has no name: the first number printed is
    // one less and would be -1.
    if (b0 == 0) return Str();
    // A text from the tables: used as a format only when it takes two integers.
    const Str format = m_strings ? m_strings->GetFormatString(key, "%d%d") : XpEscapeFormat(key);
    Str text;
    // The bytes 3 and 1 put 2 and 1 into the format.
    text.Format(format.GetBuffer(), b0 - 1, int(b1));
    return text;
}

void XpTiffTagStringsFacade::GetImageSize(int typeByte, const Ifds& ifds, XpStringT<char>* width,
                                          XpStringT<char>* height) const
{
    if (typeByte == 1) {
        // The reader's size is the one shown: turned for the file's orientation.
        XpSharedPtr<XpImageIo> reader = XpImageIo::Create(0x10000101ul);
        XpSizeTemplate<long> size;
        // When the reader fails, both texts stay as the caller passed them, which is empty in the
        // two list builders.
        if (reader && reader->GetSize(m_path, &size) == 0) {
            *width = Decimal(size.cx);
            *height = Decimal(size.cy);
        }
        // This size is turned already; going on would exchange width and height a second time.
        return;
    }
    GetStoredImageSize(typeByte, ifds, width, height);
    // Orientations 5 to 8 turn the picture a quarter: it is shown with width
    // and height exchanged.
    uint16_t orientation = 0;
    if (ifds.ifd0 && XpImageIo::GetShortTag(ifds.ifd0, 274, &orientation, true) == kXpImageOK &&
        orientation >= 5 && orientation <= 8)
        std::swap(*width, *height);
}

void XpTiffTagStringsFacade::GetStoredImageSize(int typeByte, const Ifds& ifds, XpStringT<char>* width,
                                                XpStringT<char>* height) const
{
    // Directory sizes are used for TIFF alone. Other types go on to the maker note and then to the
    // table of models.
    if (typeByte == 2 && ifds.ifd0) {
        // SHORT sizes are as common as LONG ones in TIFF files.
        unsigned long w = 0, h = 0;
        (void)XpImageIo::GetShortOrLongTag(ifds.ifd0, 256, &w, false);
        (void)XpImageIo::GetShortOrLongTag(ifds.ifd0, 257, &h, false);
        *width = Decimal(long(w));
        *height = Decimal(long(h));
        return;
    }
    const XpTiffTagDataBase* value = FindTag(ifds.maker, 45099);
    // The pair is stored height first: 2592, 3888 means 3888 wide and 2592 high. A different count
    // or type is ignored.
    if (value && value->GetCount() == 2 &&
        (value->GetType() == kXpTiffTypeLong || value->GetType() == kXpTiffTypeShort)) {
        *height = ValueText(value, 0);
        *width = ValueText(value, 1);
    }
    // The table below is a last resort, used when either text is still missing; it then sets both,
    // so the two numbers belong together.
    if (!width->IsEmpty() && !height->IsEmpty()) return;
    const Str model = TiffToString(272, ifds.ifd0);
    struct Known {
        const char* model;
        long width, height;
    };
    static const Known kKnown[] = {
        {"TQ-201", 3264, 2448}, {"TQ-202", 3072, 2304}, {"TQ-203", 3888, 2592}, {"TK-100", 3872, 2592}};
    for (const Known& known : kKnown) {
        // The loop needs no break, because the model names differ and one at most can match.
        if (model.CompareNoCase(known.model) == 0) {
            *width = Decimal(known.width);
            *height = Decimal(known.height);
        }
    }
}

XpStringT<char> XpTiffTagStringsFacade::GetMeteringString(const Ifds& ifds) const
{
    // The maker note has priority, and EXIF is asked when it yields no name.
    if (ifds.maker) {
        const Str text = MakerNoteToString(8236, ifds.maker);
        if (!text.IsEmpty()) return text;
    }
    return ExifToString(37383, ifds.exif);
}

XpStringT<char> XpTiffTagStringsFacade::GetIsoString(const Ifds& ifds) const
{
    int64_t v = 0;
    // Tag 34855 is a 16-bit field, which cannot hold higher sensitivities. 65535 therefore means
    // "look elsewhere", and the sensitivity type names the tag with the full number: 65535 with
    // type 2 and 102400 in tag 34866 gives "102400".
    if (!FirstInteger(FindTag(ifds.exif, 34855), &v)) return Str();
    v &= 0xFFFF;
    if (v != 65535) return Decimal(long(v));
    int64_t type = 0;
    // Without a type the result is empty rather than 65535, which would pass for a real
    // sensitivity.
    if (!FirstInteger(FindTag(ifds.exif, 34864), &type)) return Str();
    long source = 0;
    if (type == 2)
        source = 34866;
    else if (type == 3)
        source = 34867;
    else if (type == 1 || (type >= 4 && type <= 7))
        source = 34865;
    else
        return Str();  // a sensitivity type that names no value
    int64_t value = 0;
    if (!FirstInteger(FindTag(ifds.exif, source), &value)) return Str();
    return Decimal(long(static_cast<int32_t>(value)));
}

XpStringT<char> XpTiffTagStringsFacade::GetWhiteBalanceString(const Ifds& ifds) const
{
    // The sources are asked in order: the maker note, the EXIF white balance mode, then the EXIF
    // light source.
    Str text = MakerNoteToString(277, ifds.maker);
    if (text.IsEmpty()) {
        text = ExifToString(41987, ifds.exif);
        // Value 0 is automatic white balance, which is worth showing as it is. Manual says little,
        // so the light source replaces it. The test compares table texts, not numbers, so both
        // sides must come from the same tables.
        if (text != Text("ExifTag/41987/0")) text = ExifToString(37384, ifds.exif);
    }
    if (!text.IsEmpty()) {
        const Str fine = MakerNoteToString(274, ifds.maker);
        // The fine adjustment is added to a name and not shown alone: an adjustment of 2 appends "
        // (+2)".
        if (!fine.IsEmpty()) text = text + " (" + fine + ")";
    }
    return text;
}

XpStringT<char> XpTiffTagStringsFacade::GetSaturationString(const Ifds& ifds) const
{
    const Str text = MakerNoteToString(8197, ifds.maker);
    // The maker note's signed steps are preferred to the coarser EXIF value. Contrast and
    // sharpness below follow the same order with their own tags.
    return text.IsEmpty() ? ExifToString(41993, ifds.exif) : text;
}

XpStringT<char> XpTiffTagStringsFacade::GetContrastString(const Ifds& ifds) const
{
    const Str text = MakerNoteToString(8196, ifds.maker);
    return text.IsEmpty() ? ExifToString(41992, ifds.exif) : text;
}

XpStringT<char> XpTiffTagStringsFacade::GetSharpnessString(const Ifds& ifds) const
{
    const Str text = MakerNoteToString(8198, ifds.maker);
    return text.IsEmpty() ? ExifToString(41994, ifds.exif) : text;
}

XpStringT<char> XpTiffTagStringsFacade::GetColorSpaceString(int typeByte, const Ifds& ifds) const
{
    // Must come before the wide gamut test: files of type 4 report their own tag whatever the flag
    // says.
    if (typeByte == 4) return ExifToString(40961, ifds.exif);
    // For the remaining types the flag outranks the tag in the file.
    if (m_wideGamut) return Text("ExifTag/40961/65533");
    if (typeByte == 1 || typeByte == 2) return ExifToString(40961, ifds.exif);
    return Str();
}

XpStringT<char> XpTiffTagStringsFacade::GetColorModeString(int typeByte, const Ifds& ifds) const
{
    if (!ifds.maker) return Str();
    // Mode 6 remains when no rule below finds another one.
    long n = 6;
    const XpTiffTagDataBase* mode = FindTag(ifds.maker, 45097);
    if (IsType(mode, kXpTiffTypeLong)) {
        // Translates the stored value into a key under "ColorMode": a stored 4 becomes 13. The
        // bound in the next test must match the number of entries.
        static const long kModes[18] = {2, 4, 8, 9, 13, 14, 16, 5, 6, 6, 6, 6, 7, 10, 11, 12, 15, 17};
        const uint32_t v = LongAt(mode, 0);
        n = v >= 18 ? 6 : kModes[v];
    } else if (typeByte == 4) {
        // Type 4 files without a usable mode tag are judged by the name of their look.
        const Str look = ifds.maker->GetAsciiString(45088, false);
        struct Prefix {
            const char* text;
            long mode;
        };
        static const Prefix kPrefixes[] = {{"Standard", 2}, {"Real", 3}, {"Vivid", 4}, {"Adobe", 5}};
        for (const Prefix& prefix : kPrefixes) {
            // The beginning of the name is compared and case is ignored, so "VIVID 2" counts as
            // Vivid and gives 4.
            if (strncasecmp(look.GetBuffer(), prefix.text, std::strlen(prefix.text)) == 0) {
                n = prefix.mode;
                break;
            }
        }
    }
    return NameOf(m_strings, "ColorMode", n);
}

XpStringT<char> XpTiffTagStringsFacade::GetMakerTag258String(int typeByte, const Ifds& ifds) const
{
    // Other types get an empty text, and the panel then omits the line.
    if (typeByte != 1 && typeByte != 2) return Str();
    return MakerNoteToString(258, ifds.maker);
}

XpStringT<char> XpTiffTagStringsFacade::GetDegreeString(const XpTiffTagDataBase* value) const
{
    std::vector<XpTiffRational> r;
    // A coordinate is exactly degrees, minutes and seconds. An empty result means that it cannot
    // be shown.
    if (!UnsignedRationals(value, &r) || r.size() != 3) return Str();
    for (int i = 0; i < 3; ++i)
        if (r[i].denominator == 0) return Str();
    // Fractions are handed down to the next unit, since files may store decimal degrees or
    // minutes: 97/2, 0/1, 0/1 has 48.5 degrees and becomes 48 degrees, 30 minutes, 0 seconds.
    double d = double(r[0].numerator) / r[0].denominator;
    double m = (d - std::trunc(d)) * 60.0 + double(r[1].numerator) / r[1].denominator;
    double s = (m - std::trunc(m)) * 60.0 + double(r[2].numerator) / r[2].denominator;
    // Whole minutes carry out of the seconds and whole degrees out of the
    // minutes, in one step however large the stored values are.
    if (s >= 60.0) {
        // Seconds are carried before minutes, because the carry can itself fill up the minutes:
        // 10, 59, 75 becomes 10, 60, 15 and then 11, 0, 15.
        const double rest = std::fmod(s, 60.0);
        m += (s - rest) / 60.0;
        s = rest;
    }
    if (m >= 60.0) {
        const double rest = std::fmod(m, 60.0);
        d += (m - rest) / 60.0;
        m = rest;
    }
    // Degrees may exceed any integer type: they are printed as the real
    // number they are.
    Str degrees, minutes, seconds;
    degrees.Format("%.0lf", std::trunc(d));
    // Minutes are below 60 by now, so the conversion to int cannot overflow.
    minutes.Format("%d", int(std::trunc(m)));
    seconds.Format("%.1lf", s);
    const long length = seconds.Length();
    // Drops a zero decimal: "30.0" becomes "30" and "30.5" stays. The separator is recognised as
    // not being a digit, so a decimal comma works too.
    if (length > 2 && seconds.At(length - 1) == '0' &&
        !(seconds.At(length - 2) >= '0' && seconds.At(length - 2) <= '9'))
        seconds = seconds.Left(length - 2);

    // The format is looked up once per process; only a text that was found
    // is kept, so an early call without tables does not hide it for good.
    static std::mutex lock;
    // Shared by all facades of the process, hence the mutex. Once a format has been found, later
    // facades use it even if they carry other tables.
    static Str cached;
    Str format;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cached.IsEmpty()) cached = Str(Text("InformationPanel/DegreeFormat").GetBuffer());
        format = Str(cached.GetBuffer());
    }
    // "%1" is left in place for the compass reference, which AppendGpsLines fills in. The inserted
    // numbers contain no percent sign, so one replacement cannot disturb the next.
    format.Replace("%2", degrees.GetBuffer());
    format.Replace("%3", minutes.GetBuffer());
    format.Replace("%4", seconds.GetBuffer());
    return format;
}

void XpTiffTagStringsFacade::AppendGpsLines(const XpTiffTagIFD* gps, PanelList* list) const
{
    const char* keys[2] = {"GPSTag/2", "GPSTag/4"};
    for (int i = 0; i < 2; ++i) {
        // Reference and value are neighbouring tags: 1 and 2 for the latitude, 3 and 4 for the
        // longitude.
        const long referenceTag = 1 + 2 * i;
        const XpTiffTagDataBase* reference = FindTag(gps, referenceTag);
        Str referenceText;
        if (IsType(reference, kXpTiffTypeAscii) && m_strings) {
            Str parent;
            parent.Format("GPSTag/%ld", referenceTag);
            referenceText = m_strings->GetValueString(parent, ValueText(reference));
        }
        // Degrees without north or south, east or west would be ambiguous, so the line is left
        // out.
        if (referenceText.IsEmpty()) continue;
        const XpTiffTagDataBase* degrees = FindTag(gps, referenceTag + 1);
        std::vector<XpTiffRational> values;
        // A value of the wrong type drops the line. One of the right type that GetDegreeString
        // cannot render keeps its line with an empty value.
        if (!UnsignedRationals(degrees, &values)) continue;
        Str value = GetDegreeString(degrees);
        if (!value.IsEmpty()) value.Replace("%1", referenceText.GetBuffer());
        list->emplace_back(Text(keys[i]), value);
    }
    const XpTiffTagDataBase* datum = FindTag(gps, 18);
    if (IsType(datum, kXpTiffTypeAscii)) list->emplace_back(Text("GPSTag/18"), ValueText(datum));

    const XpTiffTagDataBase* unitTag = FindTag(gps, 16);
    if (IsType(unitTag, kXpTiffTypeAscii)) {
        Str key;
        // The reference letter is part of the key: "T" asks for "GPSList/unit/track/T". A letter
        // the tables do not know gives no unit and so no line.
        key.Format("GPSList/unit/track/%s", ValueText(unitTag).GetBuffer());
        const Str unit = Text(key.GetBuffer());
        std::vector<XpTiffRational> direction;
        if (!unit.IsEmpty() && UnsignedRationals(FindTag(gps, 17), &direction) &&
            direction.size() == 1) {
            const XpTiffRational r = direction[0];
            if (r.denominator != 0) {
                Str value;
                // The unit comes first: 12345/100 is shown as the unit followed by 123.45.
                value.Format("%s %.2lf", unit.GetBuffer(), double(r.numerator) / double(r.denominator));
                list->emplace_back(Text("GPSTag/17"), value);
            }
        }
    }

    const XpTiffTagDataBase* version = FindTag(gps, 0);
    if (version && version->GetType() == kXpTiffTypeByte) {
        Str text;
        if (version->GetCount() == 4) {
            const auto* bytes = static_cast<const uint8_t*>(version->GetData());
            int last = 3;
            while (last >= 0 && bytes[last] == 0) --last;
            std::string joined;
            for (int i = 0; i <= last; ++i) {
                if (i > 0) joined += ".";
                joined += std::to_string(bytes[i]);
            }
            text = joined.c_str();
        }
        list->emplace_back(Text("GPSTag/0"), text);
    }
}

int32_t XpTiffTagStringsFacade::GetPanelList(PanelList* list)
{
    // A null list also returns 0, so the result does not tell whether anything was filled in.
    if (!list) return 0;
    const Ifds ifds = FindIfds(true);
    const int typeByte = TypeByte();
    // Appends a line even when the value is empty, which keeps the panel's basic rows in place.
    // The other lambda is for rows that appear when there is something to show. The order of the
    // calls below is the order of the rows; the numbers in the keys do not affect it.
    auto line = [&](const char* key, const Str& value) { list->emplace_back(Text(key), value); };
    auto lineIfAny = [&](const char* key, const Str& value) {
        if (!value.IsEmpty()) line(key, value);
    };

    Str name = XpGetFileName(m_path);
    // Changes the displayed name and leaves m_path alone. The summary shows the name without this
    // replacement.
    name.Replace(":", "/");
    line("InformationPanel/0", name);
    line("InformationPanel/1", GetFileTypeString(typeByte, ifds));
    line("InformationPanel/2", ExifToString(36867, ifds.exif));
    line("InformationPanel/3", TiffToString(306, ifds.ifd0));
    lineIfAny("InformationPanel/63", ExifToString(36880, ifds.exif));
    Str width, height;
    GetImageSize(typeByte, ifds, &width, &height);
    line("InformationPanel/4", width);
    line("InformationPanel/5", height);
    line("InformationPanel/6", TiffToString(274, ifds.ifd0));
    line("InformationPanel/64", TiffToString(315, ifds.ifd0));
    line("InformationPanel/65", TiffToString(33432, ifds.ifd0));
    line("InformationPanel/7", TiffToString(271, ifds.ifd0));
    line("InformationPanel/8", TiffToString(272, ifds.ifd0));
    // The EXIF lens name is preferred, and the maker note's lens record is read when it is empty.
    // GetSummaryList uses the same order, so both lists name the same lens.
    Str lens = ExifToString(42036, ifds.exif);
    if (lens.IsEmpty()) lens = MakerNoteToString(45095, ifds.maker);
    line("InformationPanel/37", lens);
    line("InformationPanel/9", ExifToString(37381, ifds.exif));
    line("InformationPanel/10", ExifToString(37386, ifds.exif));
    lineIfAny("InformationPanel/50", ExifToString(41989, ifds.exif));
    line("InformationPanel/11", ExifToString(37377, ifds.exif));
    line("InformationPanel/12", ExifToString(33437, ifds.exif));
    line("InformationPanel/13", ExifToString(37380, ifds.exif));
    line("InformationPanel/52", MakerNoteToString(260, ifds.maker));
    line("InformationPanel/14", ExifToString(34850, ifds.exif));
    line("InformationPanel/15", GetMeteringString(ifds));
    line("InformationPanel/16", GetIsoString(ifds));
    lineIfAny("InformationPanel/58", MakerNoteToString(8203, ifds.maker));
    line("InformationPanel/17", GetWhiteBalanceString(ifds));
    // Tag 8212 describes both colour axes and is tried first; 45090 covers the G-M axis alone.
    Str shift = MakerNoteToString(8212, ifds.maker);
    if (shift.IsEmpty()) shift = MakerNoteToString(45090, ifds.maker);
    lineIfAny("InformationPanel/36", shift);
    lineIfAny("InformationPanel/62", MakerNoteToString(8235, ifds.maker));
    line("InformationPanel/35", MakerNoteToString(45089, ifds.maker));
    std::vector<Str> flash;
    ExifToStrings(37385, ifds.exif, &flash);
    // Without an EXIF directory no flash texts arrive. The test prevents reading past the end and
    // still gives the three rows, with empty values.
    const bool three = flash.size() == 3;
    line("InformationPanel/19", three ? flash[0] : Str());
    line("InformationPanel/20", three ? flash[1] : Str());
    line("InformationPanel/21", three ? flash[2] : Str());
    line("InformationPanel/22", GetSaturationString(ifds));
    line("InformationPanel/23", GetContrastString(ifds));
    line("InformationPanel/24", GetSharpnessString(ifds));
    lineIfAny("InformationPanel/54", MakerNoteToString(8199, ifds.maker));
    line("InformationPanel/25", GetColorSpaceString(typeByte, ifds));
    line("InformationPanel/48", GetColorModeString(typeByte, ifds));
    line("InformationPanel/47", MakerNoteToString(45091, ifds.maker));
    line("InformationPanel/34", MakerNoteToString(45092, ifds.maker));
    line("InformationPanel/39", MakerNoteToString(45093, ifds.maker));
    lineIfAny("InformationPanel/57", MakerNoteToString(8202, ifds.maker));
    lineIfAny("InformationPanel/56", MakerNoteToString(8201, ifds.maker));
    lineIfAny("InformationPanel/55", MakerNoteToString(8200, ifds.maker));
    lineIfAny("InformationPanel/59", MakerNoteToString(8211, ifds.maker));
    lineIfAny("InformationPanel/60", MakerNoteToString(8210, ifds.maker));
    lineIfAny("InformationPanel/61", MakerNoteToString(8209, ifds.maker));
    line("InformationPanel/38", MakerNoteToString(45094, ifds.maker));
    lineIfAny("InformationPanel/53", GetMakerTag258String(typeByte, ifds));
    // GPS rows come last and are made just for files with a GPS directory.
    if (ifds.gps) AppendGpsLines(ifds.gps, list);
    return 0;
}

void XpTiffTagStringsFacade::GetSummaryList(SummaryList* list)
{
    if (!list) return;
    const Ifds ifds = FindIfds(false);
    const int typeByte = TypeByte();
    // The keys are fixed English words rather than table texts, so code that reads the summary can
    // find an entry whatever language the tables hold.
    auto put = [&](const char* key, const Str& value) { list->insert({Str(key), value}); };
    put("File name", XpGetFileName(m_path));
    put("File type", GetFileTypeString(typeByte, ifds));
    put("Date taken", ExifToString(36867, ifds.exif));
    put("Date modified", TiffToString(306, ifds.ifd0));
    put("Model Name", TiffToString(272, ifds.ifd0));
    Str lens = ExifToString(42036, ifds.exif);
    if (lens.IsEmpty()) lens = MakerNoteToString(45095, ifds.maker);
    put("Lens Name", lens);
    put("Shutter Speed", ExifToString(37377, ifds.exif));
    put("Aperture", ExifToString(33437, ifds.exif));
    put("Exposure bias", ExifToString(37380, ifds.exif));
    put("ISO speed rating", GetIsoString(ifds));
    Str width, height;
    GetImageSize(typeByte, ifds, &width, &height);
    Str size;
    // The size is already turned for the orientation. When neither number is known, the text is
    // just the " x " between them.
    size.Format("%s x %s", width.GetBuffer(), height.GetBuffer());
    put("Image size", size);
}
