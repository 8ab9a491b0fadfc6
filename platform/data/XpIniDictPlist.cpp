// The XML property-list form (version 1.0) of the typed settings tree.
//
// Writing produces the XML text directly; reading goes through pugixml into a
// small value tree first, so that a document with a syntax fault anywhere is
// refused as a whole before anything enters the dictionary. What the reading
// side then refuses (a key naming a missing container, a text that is not
// UTF-8) stops the read and keeps what was read before, as callers expect.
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
#include "platform/files/XpFileStatus.h"

namespace {

// Deeper documents are refused: a settings file never nests this far, and the
// reading is recursive.
constexpr int kMaxDepth = 256;
// Larger documents are not settings documents; refusing them keeps a stray
// large file from being parsed into a tree many times its size.
constexpr int64_t kMaxDocumentSize = int64_t{32} << 20;

// ---------------------------------------------------------------------------
// Shared helpers

bool IsValidUtf8(const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (length - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + static_cast<size_t>(k)];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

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

void AppendEscaped(std::string& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            // Line feeds and tabs stand as they are; every other control
            // character (carriage returns included, which XML readers would
            // otherwise fold into line feeds) becomes a character reference.
            if (c < 0x20 && c != '\n' && c != '\t') {
                char ref[8];
                std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(c));
                out += ref;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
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

// The local date-time as UTC text; false when it has no instant.
bool FormatDate(const XpDateTime& date, char (&text)[40])
{
    if (!date.IsValid()) return false;
    int year, month, day, hour, minute, second, weekday;
    if (!date.GetDateTimeParts(&year, &month, &day, &hour, &minute, &second, &weekday))
        return false;
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Daylight saving is decided by the rule in force at that time, as on
    // the reading side; a cleared flag would move summer times by an hour on
    // every save and load.
    local.tm_isdst = -1;
    errno = 0;
    const time_t t = std::mktime(&local);
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    struct tm utc = {};
    if (!gmtime_r(&t, &utc)) return false;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return true;
}

// Appends the value's XML at the given depth (the caller has indented the
// first line). False when the element maps to no property-list value: a text
// that is not UTF-8 or a date without an instant; nothing is appended then.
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
        if (!IsValidUtf8(value.GetBuffer(), length)) return false;
        out += "<string>";
        AppendEscaped(out, value.GetBuffer(), length);
        out += "</string>";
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
        if (!FormatDate(value, text)) return false;
        out += "<date>";
        out += text;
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
            // Add splits paths at '/', so no key holds one and every key
            // reaches its own entry.
            const XpIniElement* child = dict->Get(key);
            const size_t keyLength = static_cast<size_t>(key.Length());
            if (!child || !IsValidUtf8(key.GetBuffer(), keyLength)) continue;
            const size_t mark = body.size();
            AppendIndent(body, depth + 1);
            body += "<key>";
            AppendEscaped(body, key.GetBuffer(), keyLength);
            body += "</key>\n";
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
// Parsing into a value tree

struct PlistValue {
    enum Kind { kBool, kInteger, kReal, kString, kDate, kData, kArray, kDict };
    Kind kind = kBool;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0.0;
    int64_t seconds = 0;  // dates: seconds since 1970-01-01 00:00:00 UTC
    std::string text;     // strings; data bytes
    std::vector<std::string> keys;
    std::vector<PlistValue> items;
};

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The character content of a text-only element; false when it holds elements.
bool ElementText(const pugi::xml_node& node, std::string* out)
{
    out->clear();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_pcdata:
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
// the year may be left off from the right.
bool ParseDate(std::string_view s, int64_t* seconds)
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

bool ParseValue(const pugi::xml_node& node, int depth, PlistValue* out);

bool ParseDict(const pugi::xml_node& node, int depth, PlistValue* out)
{
    out->kind = PlistValue::kDict;
    bool haveKey = false;
    std::string key;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            if (!Trim(child.value()).empty()) return false;
            continue;
        }
        if (child.type() != pugi::node_element) {
            if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) continue;
            return false;
        }
        if (!haveKey) {
            if (std::strcmp(child.name(), "key") != 0 || !ElementText(child, &key)) return false;
            haveKey = true;
            continue;
        }
        PlistValue value;
        if (!ParseValue(child, depth + 1, &value)) return false;
        out->keys.push_back(std::move(key));
        out->items.push_back(std::move(value));
        haveKey = false;
    }
    return !haveKey;
}

bool ParseArray(const pugi::xml_node& node, int depth, PlistValue* out)
{
    out->kind = PlistValue::kArray;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            if (!Trim(child.value()).empty()) return false;
            continue;
        }
        if (child.type() != pugi::node_element) {
            if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) continue;
            return false;
        }
        PlistValue value;
        if (!ParseValue(child, depth + 1, &value)) return false;
        out->items.push_back(std::move(value));
    }
    return true;
}

bool ParseValue(const pugi::xml_node& node, int depth, PlistValue* out)
{
    if (depth > kMaxDepth) return false;
    const char* name = node.name();
    std::string text;
    if (std::strcmp(name, "dict") == 0) return ParseDict(node, depth, out);
    if (std::strcmp(name, "array") == 0) return ParseArray(node, depth, out);
    if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        out->kind = PlistValue::kBool;
        out->boolean = name[0] == 't';
        return ElementText(node, &text) && Trim(text).empty();
    }
    if (!ElementText(node, &text)) return false;
    if (std::strcmp(name, "string") == 0) {
        out->kind = PlistValue::kString;
        out->text = std::move(text);
        return true;
    }
    if (std::strcmp(name, "integer") == 0) {
        out->kind = PlistValue::kInteger;
        return ParseInteger(text, &out->integer);
    }
    if (std::strcmp(name, "real") == 0) {
        out->kind = PlistValue::kReal;
        return ParseReal(text, &out->real);
    }
    if (std::strcmp(name, "date") == 0) {
        out->kind = PlistValue::kDate;
        return ParseDate(text, &out->seconds);
    }
    if (std::strcmp(name, "data") == 0) {
        out->kind = PlistValue::kData;
        return ParseBase64(text, &out->text);
    }
    return false;
}

// Parses a property-list document. False when the bytes are not one; the
// root may be any value.
bool ParseDocument(const void* bytes, size_t size, PlistValue* root)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(bytes, size, pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) return false;
    pugi::xml_node top;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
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
            } else if (child.type() == pugi::node_pcdata && !Trim(child.value()).empty()) {
                return false;
            }
        }
        if (!value) return false;
        top = value;
    }
    return ParseValue(top, 0, root);
}

// ---------------------------------------------------------------------------
// Reading the value tree into elements

XpDateTime DateFromSeconds(int64_t seconds)
{
    XpDateTime date;
    if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
        return date;
    const time_t t = static_cast<time_t>(seconds);
    // Split in the local time zone; a time the C library cannot split
    // leaves the date invalid.
    date = &t;
    return date;
}

int32_t ReadInto(XpIniElement* container, const PlistValue& value);

// Fills an element made empty for the value.
int32_t FillElement(XpIniElement* element, const PlistValue& value)
{
    if (!element) return kXpIniErrNotFound;
    switch (value.kind) {
    case PlistValue::kString:
        return element->SetString(value.text.c_str());
    case PlistValue::kReal: {
        // Reals are kept at single precision on both sides.
        float f;
        if (std::isnan(value.real))
            f = std::numeric_limits<float>::quiet_NaN();
        else if (value.real > static_cast<double>(FLT_MAX))
            f = std::numeric_limits<float>::infinity();
        else if (value.real < -static_cast<double>(FLT_MAX))
            f = -std::numeric_limits<float>::infinity();
        else
            f = static_cast<float>(value.real);
        return element->SetReal(static_cast<double>(f));
    }
    case PlistValue::kDate: {
        if (element->GetType() != kXpIniTypeDate) return kXpIniErrUnsupported;
        const XpDateTime date = DateFromSeconds(value.seconds);
        return static_cast<XpIniDate*>(element)->SetDate(&date);
    }
    case PlistValue::kData: {
        if (element->GetType() != kXpIniTypeMemChunk) return kXpIniErrUnsupported;
        XpMemoryFile bytes;
        const int32_t status = bytes.Write(value.text.data(), value.text.size(), nullptr);
        if (status != kXpFileOK) return kXpFileMemoryAllocFailed;
        return static_cast<XpIniMemChunk*>(element)->SetMemChunk(&bytes);
    }
    case PlistValue::kArray:
    case PlistValue::kDict:
        if (element->GetType() != (value.kind == PlistValue::kArray ? kXpIniTypeArray : kXpIniTypeDict))
            return kXpIniErrUnsupported;
        return ReadInto(element, value);
    default:
        return kXpIniOK;
    }
}

int32_t ElementType(const PlistValue& value)
{
    switch (value.kind) {
    case PlistValue::kBool: return kXpIniTypeBool;
    case PlistValue::kInteger: return kXpIniTypeInt;
    case PlistValue::kReal: return kXpIniTypeReal;
    case PlistValue::kString: return kXpIniTypeString;
    case PlistValue::kDate: return kXpIniTypeDate;
    case PlistValue::kData: return kXpIniTypeMemChunk;
    case PlistValue::kArray: return kXpIniTypeArray;
    case PlistValue::kDict: return kXpIniTypeDict;
    }
    return kXpIniTypeBool;
}

// The initial value that Add and InsertAt take for the value; false when a
// text has no UTF-8 form.
bool InitialValue(const PlistValue& value, int64_t* out)
{
    *out = 0;
    switch (value.kind) {
    case PlistValue::kBool: *out = value.boolean ? 1 : 0; return true;
    case PlistValue::kInteger: *out = value.integer; return true;
    case PlistValue::kString:
        // The text itself is given through SetString.
        return IsValidUtf8(value.text.data(), value.text.size());
    default: return true;
    }
}

int32_t ReadInto(XpIniElement* container, const PlistValue& value)
{
    if (value.kind == PlistValue::kDict) {
        for (size_t i = 0; i < value.items.size(); ++i) {
            const std::string& key = value.keys[i];
            const PlistValue& item = value.items[i];
            if (!IsValidUtf8(key.data(), key.size())) return kXpFileMemoryAllocFailed;
            int64_t initial = 0;
            if (!InitialValue(item, &initial)) return kXpFileMemoryAllocFailed;
            const XpStringT<char> path(key.c_str());
            int32_t status = container->Add(path, ElementType(item), initial);
            if (status == kXpIniErrExists) {
                // A key given twice: the later value stands, as dictionary
                // readers of the format do.
                status = container->Remove(path);
                if (status == kXpIniOK) status = container->Add(path, ElementType(item), initial);
            }
            if (status != kXpIniOK) return status;
            status = FillElement(container->Get(path), item);
            if (status != kXpIniOK) return status;
        }
        return kXpIniOK;
    }
    for (const PlistValue& item : value.items) {
        int64_t initial = 0;
        if (!InitialValue(item, &initial)) return kXpFileMemoryAllocFailed;
        const long position = container->Count();
        int32_t status = container->InsertAt(position, ElementType(item), initial);
        if (status != kXpIniOK) return status;
        status = FillElement(container->GetAt(position), item);
        if (status != kXpIniOK) return status;
    }
    return kXpIniOK;
}

// ---------------------------------------------------------------------------
// Files

bool ReadWholeFile(const char* path, std::string* out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxDocumentSize) {
        ok = true;
        try {
            out->resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        size_t done = 0;
        while (ok && done < out->size()) {
            const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            done += static_cast<size_t>(n);
        }
        out->resize(done);
    }
    ::close(fd);
    return ok;
}

// Why a dictionary could not be read from the path: the status of opening it
// for reading, or 0x8504 when it opens (it holds no property-list dictionary).
int32_t ClassifyLoadFailure(const char* path)
{
    const int fd = ::open(path ? path : "", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return XpFileStatusFromErrno(1);
    ::close(fd);
    return kXpIniErrBadDocument;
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

// Replaces the file by the bytes: a temporary file in the same folder is
// written, flushed to disk and renamed over the target. On failure the
// temporary file is removed and the target keeps its former content.
bool WriteFileAtomically(const char* path, const std::string& bytes)
{
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return false;
    std::string temporary = (folder == "/" ? std::string() : folder) + "/." + base + ".XXXXXX";

    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    // A replaced file keeps its permissions; a new one is readable by all,
    // like any settings file of the user.
    struct stat st = {};
    const mode_t mode = ::stat(path, &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) &&
              ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), path) != 0) ok = false;
    if (!ok) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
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

int32_t LoadFromBytes(XpIniDict* dict, const void* bytes, size_t size, bool* parsed)
{
    *parsed = false;
    PlistValue root;
    try {
        if (!ParseDocument(bytes, size, &root)) return kXpIniErrBadDocument;
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
    *parsed = true;
    if (root.kind != PlistValue::kDict) return kXpIniErrBadDocument;
    try {
        return ReadInto(dict, root);
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t XpIniDict::Load(const char* filePath)
{
    RemoveAll();
    if (!filePath) return ClassifyLoadFailure(nullptr);
    const XpStringT<char> native = XpGetNativePath(XpStringT<char>(filePath));
    std::string bytes;
    bool parsed = false;
    if (ReadWholeFile(native.GetBuffer(), &bytes)) {
        const int32_t status = LoadFromBytes(this, bytes.data(), bytes.size(), &parsed);
        if (parsed) {
            // A document whose root is not a dictionary leaves nothing behind.
            if (status == kXpIniErrBadDocument) RemoveAll();
            return status;
        }
        if (status == kXpFileMemoryAllocFailed) return status;
    }
    RemoveAll();
    return ClassifyLoadFailure(native.GetBuffer());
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
    const XpStringT<char> native = XpGetNativePath(XpStringT<char>(filePath));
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
        LoadFromBytes(this, data->GetData(), static_cast<size_t>(data->GetSize()), &parsed);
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
