// The XML property-list form (version 1.0) of the typed settings tree.
//
// Writing produces the XML text directly, and only characters XML 1.0
// allows. Reading parses with pugixml and checks the whole document before
// anything enters the dictionary, so that a document with a syntax fault
// anywhere is refused as a whole (LoadSkippingMalformedNames leaves out the
// entries whose names are malformed instead). A key or string whose text is
// not UTF-8 is such a fault: the file is damaged, not merely odd, and its
// readers set it aside as any other damaged file. Keys are taken as they
// stand ('/' included), and dates are UTC instants whose UTC fields the date
// elements hold.
//
// File and folder names are bytes, not text: a Latin-1 name or one with a
// control character cannot stand in XML as it is. A key or string whose bytes
// are not plain XML text is written as <key escaped="percent">caf%E9</key>
// (the same for <string>): every byte of it that is not a character XML
// allows, and every '%', becomes %XX; the rest stays readable text. Reading
// turns it back into the very bytes. Elements without the attribute read as
// they always did, so older files read the same.
#include "platform/data/XpIniElement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/data/XpPasteboard.h"
#include "platform/strings/XpUtf8.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpReplacementFile.h"

namespace {

// Deeper documents are refused: a settings file never nests this far, and the
// reading is recursive.
constexpr int kMaxDepth = 256;
// Larger documents are not settings documents; refusing them keeps a stray
// large file from being parsed into a tree many times its size.
constexpr int64_t kMaxDocumentSize = int64_t{32} << 20;

// ---------------------------------------------------------------------------
// Shared helpers

// Days from 1970-01-01 to the proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---------------------------------------------------------------------------
// Writing

// Escapes valid UTF-8 text for XML 1.0. Characters that XML 1.0 does not
// allow at all, not even as references (controls other than tab, line feed
// and carriage return; U+FFFE and U+FFFF), become U+FFFD, so that every
// reader of the format takes the document.
void AppendEscaped(std::string& out, const char* text, size_t length)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A raw carriage return would be folded into a line feed by readers.
        case '\r': out += "&#13;"; break;
        case '\n':
        case '\t': out += static_cast<char>(c); break;
        default:
            if (c < 0x20) {
                out += kReplacement;
            } else if (c == 0xEF && i + 2 < length && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
                        static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
                out += kReplacement;
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// Whether the bytes can be written as XML text as they stand.
bool IsPlainXmlText(const char* text, size_t length)
{
    for (size_t i = 0; i < length;) {
        const size_t n = XpXmlCharLength(text + i, length - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Writes bytes that are not plain XML text in the escaped form (see the top
// of the file): %XX for each byte that is no XML character and for '%'.
void AppendPercentEscaped(std::string& out, const char* text, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length;) {
        const size_t n = XpXmlCharLength(text + i, length - i);
        if (n == 0 || text[i] == '%') {
            const auto c = static_cast<unsigned char>(text[i]);
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            ++i;
        } else {
            AppendEscaped(out, text + i, n);
            i += n;
        }
    }
}

// A <key> or <string> element holding the bytes, escaped when they must be.
void AppendTextElement(std::string& out, const char* tag, const char* text, size_t length)
{
    out += '<';
    out += tag;
    if (IsPlainXmlText(text, length)) {
        out += '>';
        AppendEscaped(out, text, length);
    } else {
        out += " escaped=\"percent\">";
        AppendPercentEscaped(out, text, length);
    }
    out += "</";
    out += tag;
    out += '>';
}

void AppendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth), '\t'); }

void AppendBase64(std::string& out, const uint8_t* bytes, size_t size)
{
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (size - i == 1) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
}

// The value is kept at single precision; the text is the shortest one that
// reads back as exactly that value.
void AppendReal(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    float f;
    if (value > static_cast<double>(FLT_MAX))
        f = std::numeric_limits<float>::infinity();
    else if (value < -static_cast<double>(FLT_MAX))
        f = -std::numeric_limits<float>::infinity();
    else
        f = static_cast<float>(value);
    if (std::isinf(f)) {
        out += f > 0 ? "+infinity" : "-infinity";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(f));
    out.append(buffer, result.ptr);
}

// The date's fields are the instant's UTC fields, written as they stand;
// local time never enters (an hour repeated at the end of daylight saving
// would otherwise map two instants to one). False when it has no instant.
bool FormatDate(const XpDateTime& date, char (&text)[40])
{
    if (!date.IsValid()) return false;
    int year, month, day, hour, minute, second, weekday;
    if (!date.GetDateTimeParts(&year, &month, &day, &hour, &minute, &second, &weekday))
        return false;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute,
                  second);
    return true;
}

// Appends the value's XML at the given depth (the caller has indented the
// first line). False when the element maps to no property-list value (a date
// without an instant); nothing is appended then.
bool AppendValue(std::string& out, const XpIniElement* element, int depth)
{
    switch (element->GetType()) {
    case kXpIniTypeBool: {
        bool value = false;
        element->GetBool(&value);
        out += value ? "<true/>" : "<false/>";
        return true;
    }
    case kXpIniTypeInt: {
        int64_t value = 0;
        element->GetInt64(&value);
        out += "<integer>";
        out += std::to_string(value);
        out += "</integer>";
        return true;
    }
    case kXpIniTypeReal: {
        double value = 0.0;
        element->GetReal(&value);
        out += "<real>";
        AppendReal(out, value);
        out += "</real>";
        return true;
    }
    case kXpIniTypeString: {
        XpStringT<char> value;
        element->GetString(&value);
        const size_t length = static_cast<size_t>(value.Length());
        AppendTextElement(out, "string", value.GetBuffer(), length);
        return true;
    }
    case kXpIniTypeMemChunk: {
        XpMemoryFile bytes;
        if (element->GetMemChunk(&bytes) != kXpIniOK) throw std::bad_alloc();
        out += "<data>";
        AppendBase64(out, static_cast<const uint8_t*>(bytes.GetData()),
                     static_cast<size_t>(bytes.GetSize()));
        out += "</data>";
        return true;
    }
    case kXpIniTypeDate: {
        XpDateTime value;
        element->GetDate(&value);
        char text[40];
        if (FormatDate(value, text)) {
            out += "<date>";
            out += text;
            out += "</date>";
            return true;
        }
        // A date read from a file that the date type cannot hold goes back
        // as the file had it.
        const XpStringT<char>& kept = static_cast<const XpIniDate*>(element)->GetOutOfRangeDate();
        if (kept.IsEmpty()) return false;
        out += "<date>";
        AppendEscaped(out, kept.GetBuffer(), static_cast<size_t>(kept.Length()));
        out += "</date>";
        return true;
    }
    case kXpIniTypeArray: {
        const long count = element->Count();
        if (count == 0) {
            out += "<array/>";
            return true;
        }
        out += "<array>\n";
        for (long i = 0; i < count; ++i) {
            const size_t mark = out.size();
            AppendIndent(out, depth + 1);
            if (AppendValue(out, element->GetAt(i), depth + 1))
                out += '\n';
            else
                out.resize(mark);
        }
        AppendIndent(out, depth);
        out += "</array>";
        return true;
    }
    case kXpIniTypeDict: {
        const auto* dict = static_cast<const XpIniDict*>(element);
        const std::vector<XpStringT<char>> keys = dict->GetKeys();
        std::string body;
        for (const XpStringT<char>& key : keys) {
            // Keys may hold '/' (read from a file): looked up as they stand.
            const XpIniElement* child = dict->GetEntry(key);
            const size_t keyLength = static_cast<size_t>(key.Length());
            if (!child) continue;
            const size_t mark = body.size();
            AppendIndent(body, depth + 1);
            AppendTextElement(body, "key", key.GetBuffer(), keyLength);
            body += '\n';
            AppendIndent(body, depth + 1);
            if (AppendValue(body, child, depth + 1))
                body += '\n';
            else
                body.resize(mark);
        }
        if (body.empty()) {
            out += "<dict/>";
            return true;
        }
        out += "<dict>\n";
        out += body;
        AppendIndent(out, depth);
        out += "</dict>";
        return true;
    }
    default:
        return false;
    }
}

// The complete document; throws std::bad_alloc when memory runs out.
std::string BuildDocument(const XpIniDict& dict)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    AppendValue(out, &dict, 0);
    out += "\n</plist>\n";
    return out;
}

// ---------------------------------------------------------------------------
// Parsing

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The characters XML 1.0 allows in a document, by reference or otherwise.
bool IsXmlChar(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Appends character data with its references resolved: the five predefined
// entities and character references. Any other entity (one that only a
// document type could declare) and a reference to a character that XML does
// not allow, such as &#0;, make the document unreadable.
bool AppendDecoded(std::string& out, const char* text)
{
    for (const char* p = text; *p;) {
        const char* amp = std::strchr(p, '&');
        if (!amp) {
            out += p;
            break;
        }
        out.append(p, amp);
        const char* semi = amp + 1;
        while (*semi && *semi != ';' && semi - amp < 16) ++semi;
        if (*semi != ';') return false;
        std::string_view name(amp + 1, static_cast<size_t>(semi - amp - 1));
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "apos") {
            out += '\'';
        } else if (name == "quot") {
            out += '"';
        } else if (name.size() > 1 && name[0] == '#') {
            name.remove_prefix(1);
            int base = 10;
            if (name[0] == 'x') {
                base = 16;
                name.remove_prefix(1);
            }
            uint32_t cp = 0;
            const auto result = std::from_chars(name.data(), name.data() + name.size(), cp, base);
            if (name.empty() || result.ec != std::errc() || result.ptr != name.data() + name.size() ||
                !IsXmlChar(cp))
                return false;
            XpAppendUtf8(out, cp);
        } else {
            return false;
        }
        p = semi + 1;
    }
    return true;
}

// The character content of a text-only element; false when it holds
// elements or a reference that cannot be resolved.
bool ElementText(const pugi::xml_node& node, std::string* out)
{
    out->clear();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_pcdata:
            if (!AppendDecoded(*out, child.value())) return false;
            break;
        case pugi::node_cdata:
            *out += child.value();
            break;
        case pugi::node_comment:
        case pugi::node_pi:
            break;
        default:
            return false;
        }
    }
    return true;
}

// Whether a <key> or <string> element holds the escaped form of bytes.
bool IsPercentEscaped(const pugi::xml_node& node)
{
    return std::strcmp(node.attribute("escaped").value(), "percent") == 0;
}

// The bytes a <key> or <string> element stands for: its text, with the
// escaped form undone. False when the text cannot be read or is not UTF-8
// (bytes that are no text come only in the escaped form), or an escape is
// malformed, names an unknown form or would put a NUL into the bytes.
bool ElementString(const pugi::xml_node& node, std::string* out)
{
    if (!ElementText(node, out) || !XpIsValidUtf8(out->data(), out->size())) return false;
    const pugi::xml_attribute escaped = node.attribute("escaped");
    if (!escaped) return true;
    if (!IsPercentEscaped(node)) return false;
    std::string bytes;
    bytes.reserve(out->size());
    for (size_t i = 0; i < out->size(); ++i) {
        if ((*out)[i] != '%') {
            bytes += (*out)[i];
            continue;
        }
        unsigned value = 0;
        if (out->size() - i < 3) return false;
        const auto result = std::from_chars(out->data() + i + 1, out->data() + i + 3, value, 16);
        if (result.ec != std::errc() || result.ptr != out->data() + i + 3 || value == 0) return false;
        bytes += static_cast<char>(value);
        i += 2;
    }
    *out = std::move(bytes);
    return true;
}

bool ParseInteger(std::string_view s, int64_t* out)
{
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t magnitude = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return false;
    if (negative) {
        if (magnitude > uint64_t{1} << 63) return false;
        *out = static_cast<int64_t>(0 - magnitude);
    } else {
        // Unsigned values beyond the signed range keep their 64 bits.
        *out = static_cast<int64_t>(magnitude);
    }
    return true;
}

bool ParseReal(std::string_view s, double* out)
{
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return false;
    double value = 0.0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (result.ptr != s.data() + s.size()) return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Too large a magnitude reads as infinite, too small as zero.
        const size_t exponent = s.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < s.size() &&
                          s[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return false;
    }
    *out = negative ? -value : value;
    return true;
}

bool ReadDigits(std::string_view& s, size_t count, int* out)
{
    if (s.size() < count) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(count);
    *out = v;
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ"; like other readers of the format, the parts after
// the year may be left off from the right. The whole form of what was read
// goes to `whole` when given.
bool ParseDate(std::string_view s, int64_t* seconds, std::string* whole = nullptr)
{
    s = Trim(s);
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(s, 4, &year)) return false;
    int* const fields[] = {&month, &day, &hour, &minute, &second};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        if (s.empty() || s.front() != separators[i]) break;
        s.remove_prefix(1);
        if (!ReadDigits(s, 2, fields[i])) return false;
    }
    if (s != "Z") return false;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return false;
    *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (whole) {
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute,
                      second);
        *whole = text;
    }
    return true;
}

int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool ParseBase64(std::string_view s, std::string* out)
{
    out->clear();
    out->reserve(s.size() / 4 * 3 + 3);
    uint32_t accumulator = 0;
    int bits = 0;
    bool padding = false;
    for (char c : s) {
        if (IsXmlSpace(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int digit = Base64Digit(c);
        if (digit < 0 || padding) return false;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    // A group of one digit carries no whole byte.
    return bits < 6;
}

// The kinds of property-list values, by element name.
enum class Kind { kNone, kBool, kInteger, kReal, kString, kDate, kData, kArray, kDict };

Kind KindOf(const pugi::xml_node& node)
{
    const char* name = node.name();
    static const struct {
        const char* name;
        Kind kind;
    } kKinds[] = {
        {"dict", Kind::kDict},     {"array", Kind::kArray},     {"string", Kind::kString},
        {"integer", Kind::kInteger}, {"real", Kind::kReal},     {"true", Kind::kBool},
        {"false", Kind::kBool},    {"date", Kind::kDate},       {"data", Kind::kData},
    };
    for (const auto& k : kKinds)
        if (std::strcmp(name, k.name) == 0) return k.kind;
    return Kind::kNone;
}

int32_t ElementType(Kind kind)
{
    switch (kind) {
    case Kind::kBool: return kXpIniTypeBool;
    case Kind::kInteger: return kXpIniTypeInt;
    case Kind::kReal: return kXpIniTypeReal;
    case Kind::kString: return kXpIniTypeString;
    case Kind::kDate: return kXpIniTypeDate;
    case Kind::kData: return kXpIniTypeMemChunk;
    case Kind::kArray: return kXpIniTypeArray;
    case Kind::kDict: return kXpIniTypeDict;
    case Kind::kNone: break;
    }
    return kXpIniTypeBool;
}

// A scalar value as read; the text is a string's text, data's bytes or a
// date's whole form.
struct Scalar {
    bool boolean = false;
    int64_t integer = 0;
    double real = 0.0;
    int64_t seconds = 0;  // dates: seconds since 1970-01-01 00:00:00 UTC
    std::string text;     // dates: the whole form, "YYYY-MM-DDTHH:MM:SSZ"
};

bool ParseScalar(const pugi::xml_node& node, Kind kind, Scalar* out)
{
    std::string text;
    if (!(kind == Kind::kString ? ElementString(node, &text) : ElementText(node, &text))) return false;
    switch (kind) {
    case Kind::kBool:
        out->boolean = node.name()[0] == 't';
        return Trim(text).empty();
    case Kind::kString: out->text = std::move(text); return true;
    case Kind::kInteger: return ParseInteger(text, &out->integer);
    case Kind::kReal: return ParseReal(text, &out->real);
    case Kind::kDate: return ParseDate(text, &out->seconds, &out->text);
    case Kind::kData: return ParseBase64(text, &out->text);
    default: return false;
    }
}

// Whether a child of a container is markup to skip (comments, processing
// instructions, blank text); false for anything else that is not an element.
bool Skippable(const pugi::xml_node& child)
{
    switch (child.type()) {
    case pugi::node_comment:
    case pugi::node_pi: return true;
    case pugi::node_pcdata: return Trim(child.value()).empty();
    default: return false;
    }
}

// Whether a <key> or <string> element's markup reads but the bytes it
// stands for do not (a text that is not UTF-8, a malformed escape): the one
// fault that leaves the rest of a document intact.
bool IsMalformedText(const pugi::xml_node& node)
{
    std::string text;
    return ElementText(node, &text) && !ElementString(node, &text);
}

enum class Check { kGood, kBad, kMalformedText };

// Checks a value and everything in it without building anything, so that a
// document with a fault anywhere is refused before any of it is read.
// Where `skipMalformed` is set, a dictionary entry whose key or value holds
// a malformed text is taken out of the parsed tree instead (the innermost
// entry that holds it), and the rest stays readable.
Check CheckValue(pugi::xml_node node, int depth, bool skipMalformed)
{
    if (depth > kMaxDepth) return Check::kBad;
    const Kind kind = KindOf(node);
    if (kind == Kind::kNone) return Check::kBad;
    if (kind != Kind::kDict && kind != Kind::kArray) {
        Scalar scalar;
        if (ParseScalar(node, kind, &scalar)) return Check::kGood;
        return kind == Kind::kString && IsMalformedText(node) ? Check::kMalformedText : Check::kBad;
    }
    bool expectKey = kind == Kind::kDict;
    bool malformed = false;  // in the entry at hand, or (arrays) in any item
    pugi::xml_node keyNode;
    std::string key;
    pugi::xml_node next;
    for (pugi::xml_node child = node.first_child(); child; child = next) {
        next = child.next_sibling();
        if (child.type() != pugi::node_element) {
            if (!Skippable(child)) return Check::kBad;
            continue;
        }
        if (kind == Kind::kDict && expectKey) {
            if (std::strcmp(child.name(), "key") != 0) return Check::kBad;
            if (!ElementString(child, &key)) {
                if (!IsMalformedText(child)) return Check::kBad;
                malformed = true;
            }
            keyNode = child;
            expectKey = false;
            continue;
        }
        const Check value = CheckValue(child, depth + 1, skipMalformed);
        if (value == Check::kBad) return Check::kBad;
        if (value == Check::kMalformedText) malformed = true;
        if (kind == Kind::kDict) {
            if (malformed) {
                if (!skipMalformed) return Check::kBad;
                node.remove_child(keyNode);
                node.remove_child(child);
                malformed = false;
            }
            expectKey = true;
        }
    }
    if (kind == Kind::kDict) return expectKey ? Check::kGood : Check::kBad;
    return !malformed ? Check::kGood : skipMalformed ? Check::kMalformedText : Check::kBad;
}

int32_t BuildContainer(XpIniElement* container, pugi::xml_node node);

// The instant's UTC fields (gmtime): dates in the file are UTC instants and
// local time never enters. An instant outside the range of dates leaves the
// date invalid.
XpDateTime DateFromSeconds(int64_t seconds)
{
    XpDateTime date;
    if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
        return date;
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc = {};
    if (!gmtime_r(&t, &utc)) return date;
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    (void)date.ParseDateTime(text, "%d %d %d %d %d %d");
    return date;
}

// Gives an element made empty for the value its content.
int32_t FillElement(XpIniElement* element, const pugi::xml_node& node, Kind kind, Scalar& scalar)
{
    if (!element) return kXpIniErrNotFound;
    switch (kind) {
    case Kind::kString:
        return element->SetString(scalar.text.c_str());
    case Kind::kReal: {
        // Reals are kept at single precision on both sides.
        float f;
        if (std::isnan(scalar.real))
            f = std::numeric_limits<float>::quiet_NaN();
        else if (scalar.real > static_cast<double>(FLT_MAX))
            f = std::numeric_limits<float>::infinity();
        else if (scalar.real < -static_cast<double>(FLT_MAX))
            f = -std::numeric_limits<float>::infinity();
        else
            f = static_cast<float>(scalar.real);
        return element->SetReal(static_cast<double>(f));
    }
    case Kind::kDate: {
        if (element->GetType() != kXpIniTypeDate) return kXpIniErrUnsupported;
        auto* target = static_cast<XpIniDate*>(element);
        const XpDateTime date = DateFromSeconds(scalar.seconds);
        const int32_t status = target->SetDate(&date);
        // Kept as the file has it, so that no save leaves the key out.
        if (status == kXpIniOK && !date.IsValid())
            target->KeepOutOfRangeDate(XpStringT<char>(scalar.text.c_str()));
        return status;
    }
    case Kind::kData: {
        if (element->GetType() != kXpIniTypeMemChunk) return kXpIniErrUnsupported;
        XpMemoryFile bytes;
        const int32_t status = bytes.Write(scalar.text.data(), scalar.text.size(), nullptr);
        if (status != kXpFileOK) return kXpFileMemoryAllocFailed;
        return static_cast<XpIniMemChunk*>(element)->SetMemChunk(&bytes);
    }
    case Kind::kArray:
    case Kind::kDict:
        return BuildContainer(element, node);
    default:
        return kXpIniOK;
    }
}

// Reads a checked value's scalar part; the initial value that Add and
// InsertAt take for it (a string's text is given through SetString).
int64_t PrepareValue(const pugi::xml_node& node, Kind kind, Scalar* scalar)
{
    if (kind == Kind::kDict || kind == Kind::kArray) return 0;
    (void)ParseScalar(node, kind, scalar);  // checked before
    switch (kind) {
    case Kind::kBool: return scalar->boolean ? 1 : 0;
    case Kind::kInteger: return scalar->integer;
    default: return 0;
    }
}

// Reads the items of a checked dictionary or array into the container. Keys
// are added as they stand: a '/' in a key is part of it, never a path.
// Each item leaves the parsed tree once read: the tree's memory goes back
// page by page as the elements grow, so that a large document never needs
// the whole of both at once.
int32_t BuildContainer(XpIniElement* container, pugi::xml_node node)
{
    const bool dict = KindOf(node) == Kind::kDict;
    if (container->GetType() != (dict ? kXpIniTypeDict : kXpIniTypeArray)) return kXpIniErrUnsupported;
    std::string key;
    bool haveKey = false;
    pugi::xml_node next;
    for (pugi::xml_node child = node.first_child(); child; child = next) {
        next = child.next_sibling();
        if (child.type() != pugi::node_element) {
            node.remove_child(child);
            continue;
        }
        if (dict && !haveKey) {
            (void)ElementString(child, &key);  // checked before
            node.remove_child(child);
            haveKey = true;
            continue;
        }
        haveKey = false;
        const Kind kind = KindOf(child);
        Scalar scalar;
        const int64_t initial = PrepareValue(child, kind, &scalar);
        XpIniElement* element = nullptr;
        if (dict) {
            auto* target = static_cast<XpIniDict*>(container);
            const XpStringT<char> name(key.c_str());
            int32_t status = target->AddEntry(name, ElementType(kind), initial);
            if (status == kXpIniErrExists) {
                // A key given twice: the later value stands, as dictionary
                // readers of the format do.
                status = target->RemoveEntry(name);
                if (status == kXpIniOK) status = target->AddEntry(name, ElementType(kind), initial);
            }
            if (status != kXpIniOK) return status;
            element = target->GetEntry(name);
        } else {
            const long position = container->Count();
            const int32_t status = container->InsertAt(position, ElementType(kind), initial);
            if (status != kXpIniOK) return status;
            element = container->GetAt(position);
        }
        const int32_t status = FillElement(element, child, kind, scalar);
        if (status != kXpIniOK) return status;
        node.remove_child(child);
    }
    return kXpIniOK;
}

// Parses a property-list document into the DOM and finds its value. False
// when the bytes are not one; the root may be any value. The bytes are
// parsed in place when mutable.
bool ParseDocument(pugi::xml_document& doc, void* mutableBytes, const void* bytes, size_t size,
                   bool skipMalformed, pugi::xml_node* root)
{
    // Blank text is kept only where it is an element's whole content (a
    // string of blanks): the blanks between items would double the tree.
    // References are resolved here, not by the parser, so that entities and
    // forbidden characters are refused.
    const unsigned options =
        pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
    const pugi::xml_parse_result parsed = mutableBytes ? doc.load_buffer_inplace(mutableBytes, size, options)
                                                       : doc.load_buffer(bytes, size, options);
    // Memory running out says nothing about the document.
    if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!parsed) return false;
    pugi::xml_node top;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_doctype) {
            // A document type that declares entities is not a property list
            // any reader should expand.
            if (std::strstr(child.value(), "<!ENTITY")) return false;
        } else if (child.type() == pugi::node_element) {
            if (top) return false;
            top = child;
        }
    }
    if (!top) return false;
    if (std::strcmp(top.name(), "plist") == 0) {
        pugi::xml_node value;
        for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                if (value) return false;
                value = child;
            } else if (!Skippable(child)) {
                return false;
            }
        }
        if (!value) return false;
        top = value;
    }
    if (CheckValue(top, 0, skipMalformed) != Check::kGood) return false;
    *root = top;
    return true;
}

// ---------------------------------------------------------------------------
// Files

// Reads the whole file: 0; the status of opening or reading it; 0x8401 when
// its bytes do not fit in memory; 0x8504 for what is no regular file or is
// larger than any document this program writes. Only the last says anything
// about the document: a caller may write over a file that reads, is missing
// or is not a document, never over one it failed to read.
int32_t ReadWholeFile(const char* path, std::string* out)
{
    // Never waits on a FIFO or device put in a document's place.
    const int fd = XpOpenRegularFile(path);
    if (fd < 0) return errno == ENXIO ? kXpIniErrBadDocument : XpFileStatusFromErrno(1);
    int32_t status = kXpFileOK;
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        status = XpFileStatusFromErrno(1);
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxDocumentSize) {
        status = kXpIniErrBadDocument;
    } else {
        try {
            out->resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            status = kXpFileMemoryAllocFailed;
        }
        size_t done = 0;
        while (status == kXpFileOK && done < out->size()) {
            const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) status = XpFileStatusFromErrno(1);
            if (n <= 0) break;  // a file that shrank meanwhile ends here
            done += static_cast<size_t>(n);
        }
        if (status == kXpFileOK) out->resize(done);
    }
    ::close(fd);
    return status;
}

bool WriteAll(int fd, const char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file by the bytes: a temporary file of this program's in the
// same folder is written, read back, flushed to disk and renamed over the
// target. On failure the temporary file is removed and the target keeps its
// former content. A replaced file keeps its permissions; a new one is
// readable by all, like any settings file of the user (less the umask).
bool WriteFileAtomically(const char* path, const std::string& bytes)
{
    XpReplacementFile file;
    return file.Create(path, 0644) == kXpFileOK && file.Write(bytes.data(), bytes.size()) == kXpFileOK &&
           file.Commit() == kXpFileOK;
}

// Why a save failed: the status of opening the path for writing, else of a
// trial write, else 0x8500. A file that exists is opened without being
// emptied and is not written, so its content survives the test; a file made
// by the test is deleted again.
int32_t ClassifySaveFailure(const char* path)
{
    struct stat st = {};
    const bool existed = ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC | (existed ? 0 : O_CREAT | O_EXCL), 0644);
    if (fd < 0) return XpFileStatusFromErrno(2);
    int32_t status = kXpFileOK;
    if (!existed && !WriteAll(fd, " ", 1)) status = XpFileStatusFromErrno(2);
    if (::close(fd) != 0 && status == kXpFileOK) status = XpFileStatusFromErrno(2);
    if (!existed) ::unlink(path);
    return status != kXpFileOK ? status : kXpIniErrSaveFailed;
}

int32_t LoadFromBytes(XpIniDict* dict, void* mutableBytes, const void* bytes, size_t size,
                      bool skipMalformed, bool* parsed)
{
    *parsed = false;
    try {
        pugi::xml_document doc;
        pugi::xml_node root;
        if (!ParseDocument(doc, mutableBytes, bytes, size, skipMalformed, &root))
            return kXpIniErrBadDocument;
        *parsed = true;
        if (KindOf(root) != Kind::kDict) return kXpIniErrBadDocument;
        return BuildContainer(dict, root);
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t XpIniDict::Load(const char* filePath) { return LoadFile(filePath, false); }

int32_t XpIniDict::LoadSkippingMalformedNames(const char* filePath) { return LoadFile(filePath, true); }

int32_t XpIniDict::LoadFile(const char* filePath, bool skipMalformed)
{
    RemoveAll();
    if (!filePath) return kXpFileErrNotFound;
    const XpStringT<char> native = XpGetNativePath(XpStringT<char>(filePath));
    std::string bytes;
    const int32_t read = ReadWholeFile(native.GetBuffer(), &bytes);
    if (read != kXpFileOK) return read;
    bool parsed = false;
    const int32_t status = LoadFromBytes(this, bytes.data(), nullptr, bytes.size(), skipMalformed, &parsed);
    // A document whose root is not a dictionary leaves nothing behind, nor
    // does one that could not be parsed.
    if (status == kXpIniErrBadDocument || !parsed) RemoveAll();
    return parsed || status == kXpFileMemoryAllocFailed ? status : kXpIniErrBadDocument;
}

int32_t XpIniDict::Save(const char* filePath)
{
    if (!filePath || !*filePath) return ClassifySaveFailure(filePath ? filePath : "");
    std::string document;
    try {
        document = BuildDocument(*this);
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
    // A linked file is replaced where it lives (the link stays a link), and
    // one its owner made read-only is left alone.
    const XpStringT<char> native = XpResolveLinks(XpGetNativePath(XpStringT<char>(filePath)));
    if (native.IsEmpty()) return XpFileStatusFromErrnoValue(ELOOP, 2);
    if (XpIsWriteProtected(native)) return kXpFileErrAccessDenied;
    if (WriteFileAtomically(native.GetBuffer(), document)) return kXpIniOK;
    return ClassifySaveFailure(native.GetBuffer());
}

int32_t XpIniDict::LoadFromData(const XpMemoryFile* data)
{
    RemoveAll();
    if (!data || data->GetSize() <= 0 || data->GetSize() > kMaxDocumentSize || !data->GetData())
        return kXpFileErrNotFound;
    bool parsed = false;
    const int32_t status =
        LoadFromBytes(this, nullptr, data->GetData(), static_cast<size_t>(data->GetSize()), false, &parsed);
    if (!parsed) {
        RemoveAll();
        return status == kXpFileMemoryAllocFailed ? status : kXpFileErrNotFound;
    }
    if (status == kXpIniErrBadDocument) RemoveAll();
    return status;
}

int32_t XpIniDict::SaveToData(XpMemoryFile* out)
{
    if (!out) return kXpFileGenericBadArgument;
    std::string document;
    try {
        document = BuildDocument(*this);
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
    // Frees an owned buffer (a borrowed one goes back to its owner) and
    // starts a fresh stream.
    (void)out->Detach();
    if (out->Write(document.data(), document.size(), nullptr) != kXpFileOK) {
        (void)out->Detach();
        return kXpFileMemoryAllocFailed;
    }
    (void)out->Seek(0, SEEK_SET);
    return kXpIniOK;
}

int32_t XpIniDict::LoadFromPasteboard(const char* type)
{
    XpPasteboard* pasteboard = XpGetGeneralPasteboard();
    if (!pasteboard || !type) return kXpFileGenericBadArgument;
    const XpStringT<char> wanted(type);
    const XpStringT<char> offered = pasteboard->AvailableType({wanted});
    if (offered.IsEmpty() || offered != wanted) return kXpFileGenericBadArgument;
    XpMemoryFile data;
    if (!pasteboard->GetData(wanted, &data)) return kXpFileGenericBadArgument;
    return LoadFromData(&data);
}

int32_t XpIniDict::SaveToPasteboard(const char* type)
{
    XpPasteboard* pasteboard = XpGetGeneralPasteboard();
    if (!pasteboard || !type) return kXpFileGenericBadArgument;
    XpMemoryFile data;
    const int32_t status = SaveToData(&data);
    if (status != kXpIniOK) return status;
    const XpStringT<char> wanted(type);
    pasteboard->DeclareType(wanted);
    if (!pasteboard->SetData(wanted, data.GetData(), static_cast<uint64_t>(data.GetSize())))
        return kXpFileGenericBadArgument;
    return kXpIniOK;
}
