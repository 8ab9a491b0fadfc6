/*
 * Decodes ICC profiles down to the header and the description text, works out the user's language
 * from the environment, and lists the profile files in the usual colour folders. icc_profile::Read
 * drives a file: header, tag count, then the table entries, of which a "desc" entry goes through
 * ReadTag to ReadDescription and ends up in m_tags. The tag readers expect the file at the tag's
 * first byte and wrap that position in a TagWindow, so that counts found in the data are checked
 * before memory is reserved for them. The monitor profile's path is the only state shared between
 * calls; a mutex guards it.
 */
#include "imageio/colour/XpIccProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "imageio/XpImageStatus.h"
#include "platform/files/XpDir.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpPath.h"

namespace {

// Four-character codes in the form Get32 and ReadU32 deliver them, first character in the top
// byte. kTypeDescription and kTagDescription have the same value but different places: the first
// opens a tag's data, the second stands in the tag table.
constexpr uint32_t kTypeCurve = 0x63757276;         // "curv"
constexpr uint32_t kTypeLocalized = 0x6D6C7563;     // "mluc"
constexpr uint32_t kTypeParametric = 0x70617261;    // "para"
constexpr uint32_t kTypeFixedArray = 0x73663332;    // "sf32"
constexpr uint32_t kTypeText = 0x74657874;          // "text"
constexpr uint32_t kTypeDescription = 0x64657363;   // "desc"
constexpr uint32_t kTypeXyz = 0x58595A20;           // "XYZ "
constexpr uint32_t kTagDescription = 0x64657363;    // "desc"
// Signed and 64 bits wide, so that sums with file positions neither wrap nor turn unsigned.
constexpr int64_t kHeaderSize = 128;

uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift: a plain byte promotes to int, and 0x80 or more
    // shifted left by 24 would run into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

int32_t ReadU32(XpAbstractFile* file, uint32_t* value)
{
    return file->ReadUInt32(value, kXpByteOrderBig);
}

// Exactly count bytes, or the reason why not.
int32_t ReadBytes(XpAbstractFile* file, void* buffer, uint64_t count)
{
    // An empty vector may hand over a null buffer, so a request for nothing never reaches the
    // file.
    if (count == 0) return kXpFileOK;
    uint64_t done = 0;
    const int32_t status = file->Read(buffer, count, &done);
    if (status != kXpFileOK) return status;
    return done == count ? kXpFileOK : kXpFileErrEndOfFile;
}

// The part of a tag a type reader may read: from the file's position, at most
// tagSize bytes and never past the file's end (when the size is known).
struct TagWindow {
    int64_t start = 0;
    int64_t size = 0;
    int32_t status = kXpFileOK;

    TagWindow(XpAbstractFile* file, uint32_t tagSize)
    {
        // The constructor must run before anything of the tag is read, because the position it
        // finds becomes byte 0 for every later Holds call.
        start = file->Tell();
        if (start < 0) {
            status = kXpFileErrBadState;
            return;
        }
        size = tagSize;
        const int64_t fileSize = file->GetSize();
        // With 1000 bytes in the file, a start of 900 and a tagSize of 200, size becomes 100. A
        // position past the end gives 0 instead of a negative size. A negative GetSize means the
        // size is unknown, and tagSize stays the only limit.
        if (fileSize >= 0) size = std::min(size, std::max<int64_t>(fileSize - start, 0));
    }
    // Whether count bytes fit from byte `from` of the tag on.
    bool Holds(int64_t from, uint64_t count) const
    {
        // Compares count with the room left instead of adding it to from, so a huge count cannot
        // wrap around. With size 100 and from 16, a count of 84 fits and 85 does not.
        return from >= 0 && from <= size && count <= static_cast<uint64_t>(size - from);
    }
};

// The type signature and the reserved word that open every tag type.
int32_t ReadTypeStart(XpAbstractFile* file, const TagWindow& window, uint32_t expected)
{
    // On success the file stands at byte 8 of the tag and window.size is at least 8. The callers
    // rely on both: they go on reading from there and subtract 8 from the size without a further
    // check.
    if (window.status != kXpFileOK) return window.status;
    if (!window.Holds(0, 8)) return kXpFileErrEndOfFile;
    uint32_t type = 0;
    int32_t status = ReadU32(file, &type);
    if (status != kXpFileOK) return status;
    if (type != expected) return kXpImageErrIccType;
    uint32_t reserved = 0;
    return ReadU32(file, &reserved);
}

// Reads count elements through T::Read, one after the other. The elements are allocated before the
// first read, so callers must have bounded count by their TagWindow. They are collected in a local
// vector and moved out at the end, so a failure halfway leaves *out as it was.
template <typename T>
int32_t ReadArray(XpAbstractFile* file, std::vector<T>* out, uint64_t count)
{
    std::vector<T> values;
    try {
        values.resize(count);
    } catch (const std::bad_alloc&) {
        return kXpImageErrNoMemory;
    }
    for (T& value : values) {
        const int32_t status = value.Read(file);
        if (status != kXpFileOK) return status;
    }
    *out = std::move(values);
    return kXpFileOK;
}

// Text up to the first zero byte of a block.
XpStringT<char> TextOf(const std::vector<char>& bytes)
{
    // Without a zero byte the whole block is the text. The std::string in the next step supplies
    // the terminator that the block itself may lack.
    const auto end = std::find(bytes.begin(), bytes.end(), '\0');
    const std::string text(bytes.begin(), end);
    return XpStringT<char>(text.c_str());
}

// Both arrays have room for a terminator, so they can be used as C strings. An empty language
// means no preference, and a country is only ever set together with a language.
struct PreferredLanguage {
    char language[3] = {};
    char country[3] = {};
};

// Plain ASCII tests and conversions, which unlike isalpha and tolower do not change with the
// process's C locale.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "pt_BR.UTF-8", "de", "de_DE@euro": two letters, then optionally "_" and a
// two-letter country. Anything else ("C", "POSIX", three-letter codes) names
// no language.
PreferredLanguage ParseLocaleName(const char* name)
{
    PreferredLanguage result;
    // The tests run from left to right and stop at the first character that is not a letter. A
    // terminator therefore ends them, and name[2] is read only when two letters precede it; the
    // country test below works the same way.
    if (!IsLetter(name[0]) || !IsLetter(name[1])) return result;
    const char after = name[2];
    if (after != '\0' && after != '_' && after != '.' && after != '@' && after != ':')
        return result;
    result.language[0] = Lower(name[0]);
    result.language[1] = Lower(name[1]);
    if (after == '_' && IsLetter(name[3]) && IsLetter(name[4])) {
        // A country must end after its two letters. "pt_BRA" keeps the language "pt" and drops the
        // country rather than cutting it to "BR".
        const char end = name[5];
        if (end == '\0' || end == '.' || end == '@' || end == ':') {
            result.country[0] = Upper(name[3]);
            result.country[1] = Upper(name[4]);
        }
    }
    return result;
}

PreferredLanguage GetPreferredLanguage()
{
    // The first variable with a usable value decides, even if that value names no language:
    // LC_ALL=C gives no preference although LANG may say "de_DE".
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name = value;
        if (std::strcmp(variable, "LANGUAGE") == 0) {
            // A list "fr:de": its first entry that is not empty.
            size_t begin = 0;
            while (begin < name.size() && name[begin] == ':') ++begin;
            // A LANGUAGE made only of colons counts as unset, and the search goes on with LC_ALL.
            if (begin == name.size()) continue;
            const size_t end = name.find(':', begin);
            // "fr_CA:de" becomes "fr_CA"; later entries of the list are not tried.
            name = name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
        return ParseLocaleName(name.c_str());
    }
    return PreferredLanguage();
}

// The index of the record to take: the preferred language and country, else
// the first record of the language, else the first record.
uint32_t ChooseRecord(const uint8_t* records, uint32_t count, const PreferredLanguage& preferred)
{
    // The fallback index 0 requires that at least one record exists; ReadDescription rejects a
    // count of 0 before it calls this.
    if (!preferred.language[0]) return 0;
    int64_t languageOnly = -1;
    for (uint32_t i = 0; i < count; ++i) {
        // A record is 12 bytes: language, country, text length and text offset. The codes are
        // compared byte by byte, so the preference must already have a lower-case language and an
        // upper-case country, as ParseLocaleName produces.
        const uint8_t* record = records + 12 * static_cast<size_t>(i);
        if (record[0] != static_cast<uint8_t>(preferred.language[0]) ||
            record[1] != static_cast<uint8_t>(preferred.language[1]))
            continue;
        if (preferred.country[0] && record[2] == static_cast<uint8_t>(preferred.country[0]) &&
            record[3] == static_cast<uint8_t>(preferred.country[1]))
            return i;
        // Remembers the first record of the language while the search for the country goes on. For
        // "en_US" and the records en_GB, de_DE, en_US, index 0 is noted here and index 2 is
        // returned; without the last record the result would be 0. With no preferred country the
        // first match is final.
        if (languageOnly < 0) {
            languageOnly = i;
            if (!preferred.country[0]) break;
        }
    }
    return languageOnly < 0 ? 0 : static_cast<uint32_t>(languageOnly);
}

int32_t ReadDescription(XpAbstractFile* file, uint32_t tagSize, const PreferredLanguage& preferred,
                        XpStringT<char>* out)
{
    // Reads the type word itself instead of calling ReadTypeStart, because two types are accepted
    // here and the word decides between them. *out is assigned only once a text has been read in
    // full.
    const TagWindow window(file, tagSize);
    if (window.status != kXpFileOK) return window.status;
    if (!window.Holds(0, 4)) return kXpFileErrEndOfFile;
    uint32_t type = 0;
    int32_t status = ReadU32(file, &type);
    if (status != kXpFileOK) return status;

    if (type == kTypeDescription) {
        // Bytes 4 to 11 of the tag: the reserved word, then the length of the ASCII text, which
        // starts at byte 12. Whatever follows that text in the tag is left unread.
        uint8_t head[8];
        if (!window.Holds(4, 8)) return kXpFileErrEndOfFile;
        status = ReadBytes(file, head, 8);
        if (status != kXpFileOK) return status;
        const uint32_t count = Get32(head + 4);
        if (!window.Holds(12, count)) return kXpFileErrEndOfFile;
        std::vector<char> text(count);
        status = ReadBytes(file, text.data(), count);
        if (status != kXpFileOK) return status;
        *out = TextOf(text);
        return kXpFileOK;
    }
    if (type != kTypeLocalized) return kXpImageErrIccType;

    // Bytes 4 to 15: the reserved word, the record count and the record size. The record table
    // starts at byte 16.
    uint8_t head[12];
    if (!window.Holds(4, 12)) return kXpFileErrEndOfFile;
    status = ReadBytes(file, head, 12);
    if (status != kXpFileOK) return status;
    // The stored record size is not used: records are 12 bytes apart.
    const uint32_t count = Get32(head + 4);
    if (count == 0) return kXpImageErrIccType;
    // Computed in 64 bits, since 12 times a 32-bit count can exceed 32 bits. The check that
    // follows then keeps the allocation within the tag.
    const uint64_t tableBytes = 12 * static_cast<uint64_t>(count);
    if (!window.Holds(16, tableBytes)) return kXpFileErrEndOfFile;
    std::vector<uint8_t> table(tableBytes);
    status = ReadBytes(file, table.data(), tableBytes);
    if (status != kXpFileOK) return status;

    const uint8_t* record = table.data() + 12 * static_cast<size_t>(ChooseRecord(table.data(), count, preferred));
    const uint32_t length = Get32(record + 4);
    const uint32_t offset = Get32(record + 8);
    // The text's offset counts from the tag's first byte, not from the end of the table, which is
    // why the seek adds it to window.start.
    if (!window.Holds(offset, length)) return kXpFileErrEndOfFile;
    std::vector<uint8_t> text(length);
    status = file->Seek(window.start + offset, 0);
    if (status != kXpFileOK) return status;
    status = ReadBytes(file, text.data(), length);
    if (status != kXpFileOK) return status;
    // Stored big-endian: swap each unit for the little-endian decoder.
    for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
    const std::unique_ptr<char[]> utf8 = XpUtf16LittleEndianToUtf8(text.data(), text.size());
    // An empty record ends here as an error, whereas an empty text in a 'desc' type succeeds with
    // an empty string.
    if (!utf8) return kXpImageErrIccType;
    *out = XpStringT<char>(utf8.get());
    return kXpFileOK;
}

// Guards g_monitorPath. It is held only while the path is copied in or out, never during file
// access.
std::mutex g_monitorLock;
XpStringT<char> g_monitorPath;

}  // namespace

icc_tools::~icc_tools() = default;

// ---------------------------------------------------------------------------
// Basic numbers

int32_t dateTimeNumber::Read(XpAbstractFile* file)
{
    uint8_t bytes[12];
    const int32_t status = ReadBytes(file, bytes, sizeof bytes);
    if (status != kXpFileOK) return status;
    // The twelve bytes are six big-endian 16-bit numbers in this order. They are stored as read,
    // with no check that they form a real date.
    uint16_t* fields[6] = {&year, &month, &day, &hours, &minutes, &seconds};
    for (int i = 0; i < 6; ++i) *fields[i] = Get16(bytes + 2 * i);
    return kXpFileOK;
}

s15Fixed16Number::s15Fixed16Number(double x)
{
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too and leaves value at 0.
    if (!(x >= -32768.0 && x <= 32767.99998474121)) return;
    const double magnitude = std::fabs(x);
    const double whole = std::floor(magnitude);
    // Works on the magnitude, so fractions are cut towards zero for both signs. For 2.2 the whole
    // part gives 0x00020000 and the fraction 13107 (0x3333), together 0x00023333.
    const uint32_t bits = (static_cast<uint32_t>(whole) << 16) |
                          static_cast<uint32_t>(std::floor((magnitude - whole) * 65536.0));
    // Two's complement, done in unsigned arithmetic so that nothing overflows. For -1.5 the bits
    // 0x00018000 become 0xFFFE8000, which is -98304, or -1.5 times 65536. The lower limit -32768
    // works as well: 0x80000000 maps to itself.
    value = static_cast<int32_t>(x < 0 ? ~bits + 1u : bits);
}

int32_t s15Fixed16Number::Read(XpAbstractFile* file)
{
    uint32_t raw = 0;
    const int32_t status = ReadU32(file, &raw);
    if (status == kXpFileOK) value = static_cast<int32_t>(raw);
    return status;
}

int32_t XYZNumber::Read(XpAbstractFile* file)
{
    // Stops at the first failure; components read before it keep their new values.
    int32_t status = X.Read(file);
    if (status == kXpFileOK) status = Y.Read(file);
    if (status == kXpFileOK) status = Z.Read(file);
    return status;
}

// ---------------------------------------------------------------------------
// Tag value types

int32_t curveType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    const TagWindow window(file, tagSize);
    int32_t status = ReadTypeStart(file, window, kTypeCurve);
    if (status != kXpFileOK) return status;
    uint32_t count = 0;
    if (!window.Holds(8, 4)) return kXpFileErrEndOfFile;
    status = ReadU32(file, &count);
    if (status != kXpFileOK) return status;
    // The product is formed in 64 bits: a count of 0x80000000 would give 0 in 32 bits and pass. A
    // count of 0 is accepted and leaves entries empty.
    if (!window.Holds(12, 2 * static_cast<uint64_t>(count))) return kXpFileErrEndOfFile;
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
    status = ReadBytes(file, bytes.data(), bytes.size());
    if (status != kXpFileOK) return status;
    // Touched only after all bytes have arrived, so a failed read keeps the previous entries.
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) entries[i] = Get16(bytes.data() + 2 * static_cast<size_t>(i));
    return kXpFileOK;
}

int32_t multiLocalizedUnicodeType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    const TagWindow window(file, tagSize);
    int32_t status = ReadTypeStart(file, window, kTypeLocalized);
    if (status != kXpFileOK) return status;
    if (!window.Holds(8, 4)) return kXpFileErrEndOfFile;
    uint32_t count = 0;
    // A count of 0 succeeds here, unlike in ReadDescription.
    return ReadU32(file, &count);
}

// Stored as 0x00023333, slightly below 2.2, because the conversion cuts the fraction.
parametricCurveType::parametricCurveType() : parameters{s15Fixed16Number(2.2)} {}

int32_t parametricCurveType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    const TagWindow window(file, tagSize);
    int32_t status = ReadTypeStart(file, window, kTypeParametric);
    if (status != kXpFileOK) return status;
    uint8_t head[4];
    if (!window.Holds(8, 4)) return kXpFileErrEndOfFile;
    status = ReadBytes(file, head, 4);
    if (status != kXpFileOK) return status;
    // The function type is in the first two bytes of head; the other two are not looked at.
    const uint16_t function = Get16(head);
    // Function type 3, for example, has 5 parameters, so the tag needs 12 + 20 = 32 bytes.
    const uint64_t count = function == 0 ? 1 : function == 1 ? 3 : function == 2 ? 4 : function == 3 ? 5 : 7;
    if (!window.Holds(12, 4 * count)) return kXpFileErrEndOfFile;
    // From here on the default parameter is gone: if ReadArray fails, parameters stays empty. The
    // earlier failures leave it in place.
    parameters.clear();
    return ReadArray(file, &parameters, count);
}

int32_t s15Fixed16ArrayType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    const TagWindow window(file, tagSize);
    const int32_t status = ReadTypeStart(file, window, kTypeFixedArray);
    if (status != kXpFileOK) return status;
    // The tag stores no count, so it follows from the size: 44 bytes hold (44 - 8) / 4 = 9
    // numbers. A remainder of fewer than 4 bytes is ignored. If the file ends early, the window is
    // smaller and fewer values are read without an error.
    return ReadArray(file, &values, static_cast<uint64_t>(window.size - 8) / 4);
}

int32_t textType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    const TagWindow window(file, tagSize);
    int32_t status = ReadTypeStart(file, window, kTypeText);
    if (status != kXpFileOK) return status;
    // Everything after the first 8 bytes is text. The subtraction cannot go negative, because
    // ReadTypeStart has made sure of those 8 bytes.
    std::vector<char> bytes(static_cast<size_t>(window.size - 8));
    status = ReadBytes(file, bytes.data(), bytes.size());
    if (status != kXpFileOK) return status;
    text = TextOf(bytes);
    return kXpFileOK;
}

int32_t textDescriptionType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    // The environment is consulted on each call, so a changed variable takes effect with the next
    // description read.
    return ReadDescription(file, tagSize, GetPreferredLanguage(), &ascii);
}

int32_t textDescriptionType::Read(XpAbstractFile* file, uint32_t tagSize, const char* language)
{
    // Null is treated like an empty text: no language is preferred and the first record is taken.
    return ReadDescription(file, tagSize, ParseLocaleName(language ? language : ""), &ascii);
}

int32_t XYZType::Read(XpAbstractFile* file, uint32_t tagSize)
{
    const TagWindow window(file, tagSize);
    const int32_t status = ReadTypeStart(file, window, kTypeXyz);
    if (status != kXpFileOK) return status;
    // Three 4-byte numbers make one value: a tag of 20 bytes holds (20 - 8) / 12 = 1. Left-over
    // bytes are ignored.
    return ReadArray(file, &values, static_cast<uint64_t>(window.size - 8) / 12);
}

// ---------------------------------------------------------------------------

XpStringT<char> icc_tag::GetSignature() const { return IccSignatureToString(tagSignature); }

int32_t icc_profile_header::Read(XpAbstractFile* file)
{
    (void)file->SetByteOrder(kXpByteOrderBig);
    uint8_t bytes[kHeaderSize];
    // The header is fetched in one piece before a field is set, so a file that is too short
    // changes none of them.
    const int32_t status = ReadBytes(file, bytes, sizeof bytes);
    if (status != kXpFileOK) return status;
    profileSize = Get32(bytes);
    preferredCmm = Get32(bytes + 4);
    version = Get32(bytes + 8);
    deviceClass = Get32(bytes + 12);
    colorSpace = Get32(bytes + 16);
    connectionSpace = Get32(bytes + 20);
    uint16_t* date[6] = {&creationDate.year,  &creationDate.month,   &creationDate.day,
                         &creationDate.hours, &creationDate.minutes, &creationDate.seconds};
    // The creation date takes bytes 24 to 35, in the same layout dateTimeNumber::Read expects.
    for (int i = 0; i < 6; ++i) *date[i] = Get16(bytes + 24 + 2 * i);
    fileSignature = Get32(bytes + 36);
    primaryPlatform = Get32(bytes + 40);
    flags = Get32(bytes + 44);
    deviceManufacturer = Get32(bytes + 48);
    deviceModel = Get32(bytes + 52);
    // 56 to 63: device attributes, not kept.
    renderingIntent = Get32(bytes + 64);
    illuminant.X.value = static_cast<int32_t>(Get32(bytes + 68));
    illuminant.Y.value = static_cast<int32_t>(Get32(bytes + 72));
    illuminant.Z.value = static_cast<int32_t>(Get32(bytes + 76));
    creator = Get32(bytes + 80);
    std::memcpy(profileId, bytes + 84, sizeof profileId);
    // 100 to 127: reserved.
    return kXpFileOK;
}

int32_t icc_profile::Read(XpAbstractFile* file)
{
    if (!file) return kXpFileErrInvalidArgument;
    // The profile need not begin at the file's first byte. All offsets in the tag table count from
    // here, so every seek below adds start.
    const int64_t start = file->Tell();
    if (start < 0) return kXpFileErrBadState;
    int32_t status = m_header.Read(file);
    if (status != kXpFileOK) return status;

    // The profile's bytes: up to the file's end (the declared size is not
    // trusted either way).
    const int64_t fileSize = file->GetSize();
    // A negative GetSize means the file cannot tell its size; only then does the size declared in
    // the header set the limit.
    const int64_t available = fileSize >= 0 ? fileSize - start : int64_t{m_header.profileSize};
    uint32_t count = 0;
    status = ReadU32(file, &count);
    if (status != kXpFileOK) return status;
    // The first test has to come first: it keeps the difference in the second from going negative
    // before the cast. With 300 bytes available, (300 - 132) / 12 = 14 entries are the most a
    // table can have.
    if (available < kHeaderSize + 4 ||
        count > static_cast<uint64_t>(available - kHeaderSize - 4) / 12)
        return kXpFileErrEndOfFile;

    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[12];
        // Seeks for each entry, because reading a tag moves the file elsewhere. The header and the
        // count take 132 bytes, so entry 2 starts at byte 156 of the profile.
        status = file->Seek(start + kHeaderSize + 4 + 12 * static_cast<int64_t>(i), 0);
        if (status == kXpFileOK) status = ReadBytes(file, entry, sizeof entry);
        if (status != kXpFileOK) return status;
        const uint32_t signature = Get32(entry);
        const uint32_t offset = Get32(entry + 4);
        const uint32_t size = Get32(entry + 8);
        // Added in 64 bits: an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to 0x10 in 32
        // bits and seem to fit.
        const bool inside = uint64_t{offset} + size <= static_cast<uint64_t>(available);
        if (signature != kTagDescription) continue;  // read nothing else
        if (!inside) return kXpFileErrEndOfFile;
        status = file->Seek(start + offset, 0);
        if (status != kXpFileOK) return status;
        status = ReadTag(IccSignatureToString(signature), file, size);
        // A description that cannot be read fails the whole profile. The header and any tags
        // stored before it stay in the object.
        if (status != kXpFileOK) return status;
    }
    return kXpFileOK;
}

int32_t icc_profile::ReadTag(const XpStringT<char>& signature, XpAbstractFile* file,
                             uint32_t tagSize)
{
    if (signature != "desc") return kXpFileOK;
    // Filled completely before it is stored, so a failed read adds no tag. Tags are appended to
    // those already held, and a second "desc" entry becomes a second tag.
    icc_tag tag;
    const int32_t status = tag.description.Read(file, tagSize);
    if (status != kXpFileOK) return status;
    tag.tagSignature = kTagDescription;
    // Set to "desc" for both stored forms, since either one ends up as the same kind of text in
    // description.
    tag.typeSignature = kTypeDescription;
    try {
        m_tags.push_back(tag);
    } catch (const std::bad_alloc&) {
        return kXpImageErrNoMemory;
    }
    return kXpFileOK;
}

icc_tag icc_profile::FindTag(const XpStringT<char>& name) const
{
    // Returns a copy, so the result stays valid when m_tags changes later. With duplicates the
    // first one stored wins.
    for (const icc_tag& tag : m_tags)
        if (tag.GetSignature() == name) return tag;
    return icc_tag();
}

// ---------------------------------------------------------------------------

XpStringT<char> IccSignatureToString(uint32_t signature)
{
    // The casts keep the low 8 bits of each shifted value: 0x64657363 gives 'd', 'e', 's', 'c'. A
    // zero byte inside the signature ends the text early.
    const char text[5] = {static_cast<char>(signature >> 24), static_cast<char>(signature >> 16),
                          static_cast<char>(signature >> 8), static_cast<char>(signature), '\0'};
    return XpStringT<char>(text);
}

uint32_t IccStringToSignature(const XpStringT<char>& text)
{
    // The length test also makes sure that Get32 finds its four bytes.
    if (text.Length() != 4) return 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const uint8_t*>(text.GetBuffer());
    return Get32(p);
}

void XpGetPreferredLanguageCode(char code[3])
{
    const PreferredLanguage preferred = GetPreferredLanguage();
    // Without a preferred language both characters are already zero, which gives the empty text.
    code[0] = preferred.language[0];
    code[1] = preferred.language[1];
    code[2] = '\0';
}

XpStringT<char> XpGetPreferredLanguage()
{
    const PreferredLanguage preferred = GetPreferredLanguage();
    XpStringT<char> result(preferred.language);
    if (preferred.language[0] && preferred.country[0]) {
        result += "_";
        result += preferred.country;
    }
    return result;
}

std::unique_ptr<char[]> XpUtf16LittleEndianToUtf8(const uint8_t* bytes, size_t length)
{
    if (!bytes) return nullptr;
    std::wstring text;
    // An odd last byte does not make a unit and is dropped.
    const size_t units = length / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = bytes[2 * i] | (uint32_t{bytes[2 * i + 1]} << 8);
        if (unit == 0) break;
        // A high surrogate needs a following unit to form a pair. If there is none, or it is not a
        // low surrogate, control falls through to the replacement below, and the next unit is then
        // decoded on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const uint32_t low = bytes[2 * i + 2] | (uint32_t{bytes[2 * i + 3]} << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. This
                // needs a wchar_t of 32 bits, as on Linux.
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
        text.push_back(static_cast<wchar_t>(surrogate ? 0xFFFD : unit));
    }
    const XpStringT<char> utf8 = XpStringT<wchar_t>(text.c_str()).GetAnsiString();
    const size_t size = static_cast<size_t>(utf8.Length());
    // Covers an empty input as well as one whose first unit is zero. Callers get the same null as
    // when memory runs out.
    if (size == 0) return nullptr;
    std::unique_ptr<char[]> result(new (std::nothrow) char[size + 1]);
    if (!result) return nullptr;
    // One byte more than the text, for its terminator.
    std::memcpy(result.get(), utf8.GetBuffer(), size + 1);
    return result;
}

int32_t XpGetIccProfilePathsIn(const std::vector<XpStringT<char>>& folders,
                               std::vector<XpStringT<char>>* paths)
{
    if (!paths) return kXpImageOK;
    for (const XpStringT<char>& folder : folders) {
        if (folder.IsEmpty()) continue;
        XpDir dir(folder);
        // A folder that cannot be searched is skipped, so one missing folder does not hide the
        // profiles of the others.
        if (dir.FindFirst(kXpFindFiles, "") != kXpFileOK) continue;
        while (XpSharedPtr<XpAbstractFSObj> entry = dir.FindNext()) {
            const XpStringT<char> path = entry->GetPath();
            const XpStringT<char> extension = XpGetFileExtension(path);
            if (extension.CompareNoCase(".icc") == 0 || extension.CompareNoCase(".icm") == 0)
                paths->push_back(path);
        }
        (void)dir.FindClose();
    }
    return kXpImageOK;
}

int32_t XpGetIccProfilePaths(std::vector<XpStringT<char>>* paths)
{
    std::vector<XpStringT<char>> folders = {"/usr/share/color/icc", "/usr/local/share/color/icc"};
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Only an absolute path counts, as the XDG base directory rules demand; a relative or empty
    // value falls back to the home folder.
    if (dataHome && dataHome[0] == '/') {
        folders.push_back(XpJoinPath(dataHome, "icc"));
    } else {
        const XpStringT<char> home = XpGetSpecialFolder(kXpFolderHome, false);
        if (!home.IsEmpty()) folders.push_back(XpJoinPath(home, ".local/share/icc"));
    }
    return XpGetIccProfilePathsIn(folders, paths);
}

void XpSetMonitorProfilePath(const XpStringT<char>& path)
{
    // Copied before the lock is taken, so the mutex is held only for the assignment.
    const XpStringT<char> copy(path.GetBuffer());  // a body of its own
    std::lock_guard<std::mutex> guard(g_monitorLock);
    g_monitorPath = copy;
}

std::pair<XpStringT<char>, XpStringT<char>> XpGetMonitorProfileInfo()
{
    XpStringT<char> path;
    {
        // The path is copied under the lock and the file is read after its release, so a slow disk
        // does not hold up XpSetMonitorProfilePath. If the path changes meanwhile, the result
        // still describes the one copied here.
        std::lock_guard<std::mutex> guard(g_monitorLock);
        path = XpStringT<char>(g_monitorPath.GetBuffer());
    }
    using Info = std::pair<XpStringT<char>, XpStringT<char>>;
    if (path.IsEmpty()) return Info();
    XpFile file(path);
    if (file.Open(kXpOpenRead, true) != kXpFileOK) return Info();
    icc_profile profile;
    const int32_t status = profile.Read(&file);
    (void)file.Close();
    if (status != kXpFileOK) return Info();
    // FindTag gives an empty tag when the profile has no description, so that case ends in the
    // same empty pair as a file that cannot be opened.
    const XpStringT<char> description = profile.FindTag("desc").GetTextDescription().GetAscii();
    if (description.IsEmpty()) return Info();
    return Info(description, path);
}
