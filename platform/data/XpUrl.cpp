/*
 * Escapes and unescapes text for URLs, and reads, replaces or removes parts of a URL's query by
 * plain string search. Reading and setting a parameter share one search for the key, so both act
 * on the same occurrence. Neither encodes or decodes: a caller encodes the key and value before
 * setting them and decodes what it reads.
 */
#include "platform/data/XpUrl.h"

#include <cstring>
#include <string>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The position of the key's counting occurrence in the query: preceded by
// '?' or '&' and followed by '='. npos when absent.
size_t FindQueryKey(const std::string& url, const std::string& key)
{
    const size_t query = url.find('?');
    if (query == std::string::npos) return std::string::npos;
    // A match inside a longer name is passed over: for "id" in "a?pid=1&id=2" the hit at 3 follows
    // 'p', so the search goes on to the one at 8. With duplicates, the first counts.
    for (size_t pos = url.find(key, query); pos != std::string::npos; pos = url.find(key, pos + 1)) {
        if (pos == 0) continue;
        const char before = url[pos - 1];
        const size_t after = pos + key.size();
        if ((before == '?' || before == '&') && after < url.size() && url[after] == '=') return pos;
    }
    return std::string::npos;
}

}  // namespace

XpStringT<char> XpUrlEncode(const XpStringT<char>& text)
{
    // '%' is in the set, so that decoding restores text that already contains escapes. The
    // separators '/', '?', '&' and '=' are too, so this suits single components and not a whole
    // URL.
    static const char kReserved[] = " <>#%\"{}|\\^[]`;/?:@&=+$,";
    std::string out;
    for (const char* p = text.GetBuffer(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::strchr(kReserved, c)) {
            out += '%';
            // High half first: a space is 0x20 and becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return XpStringT<char>(out.c_str());
}

XpStringT<char> XpUrlDecode(const XpStringT<char>& text)
{
    const char* s = text.GetBuffer();
    const size_t length = static_cast<size_t>(text.Length());
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        // A '%' with fewer than two characters after it is copied as it stands, so "50%" stays
        // "50%".
        if (s[i] == '%' && i + 2 < length) {
            const char byte = static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            // A zero byte would cut the result short where it is handed on as a C string, so "%00"
            // is dropped.
            if (byte != 0) out += byte;
            i += 2;
        } else {
            out += s[i];
        }
    }
    return XpStringT<char>(out.c_str());
}

XpStringT<char> XpUrlGetQueryValue(const XpStringT<char>& url, const XpStringT<char>& key)
{
    const std::string u(url.GetBuffer());
    const std::string k(key.GetBuffer());
    const size_t pos = FindQueryKey(u, k);
    if (pos == std::string::npos) return XpStringT<char>();
    // Skips the key and its '='. An empty value gives the empty text, just as a missing key does.
    const size_t start = pos + k.size() + 1;
    const size_t end = u.find('&', start);
    return XpStringT<char>(u.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
}

XpStringT<char> XpUrlSetQueryValue(const XpStringT<char>& url, const XpStringT<char>& key,
                                   const XpStringT<char>& value)
{
    const std::string u(url.GetBuffer());
    const std::string k(key.GetBuffer());
    const std::string parameter = k + "=" + value.GetBuffer();
    if (u.find('?') == std::string::npos) return XpStringT<char>((u + "?" + parameter).c_str());
    const size_t pos = FindQueryKey(u, k);
    if (pos == std::string::npos) return XpStringT<char>((u + "&" + parameter).c_str());
    const size_t amp = u.find('&', pos + k.size());
    if (amp == std::string::npos) return XpStringT<char>((u.substr(0, pos) + parameter).c_str());
    // Setting x to 5 in "a?x=1&y=2" keeps "a?", adds "x=5" and "&", then the rest after the old
    // '&', "y=2". Later duplicates of the key stay.
    return XpStringT<char>((u.substr(0, pos) + parameter + "&" + u.substr(amp + 1)).c_str());
}

XpStringT<char> XpUrlStripQuery(const XpStringT<char>& url)
{
    const long q = url.Find('?');
    return q < 0 ? url : url.Left(q);
}
