#include "platform/strings/XpUtf8.h"

#include <cstdint>

size_t XpDecodeUtf8(const char* text, size_t length, uint32_t* codePoint)
{
    if (length == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char c = p[0];
    if (c < 0x80) {
        *codePoint = c;
        return 1;
    }
    size_t extra;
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
        return 0;
    }
    if (length <= extra) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = p[k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return extra + 1;
}

bool XpIsValidUtf8(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        uint32_t cp = 0;
        const size_t n = XpDecodeUtf8(text + i, length - i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void XpAppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
