/*
 * Checks, decodes and writes UTF-8 one character at a time. The decoder takes the sequence length
 * from the lead byte, then verifies the rest; the validity and XML checks are built on it and
 * share its convention that a length of 0 means no acceptable character. The functions keep no
 * state.
 */
#include "platform/strings/XpUtf8.h"

#include <cstdint>

size_t XpUtf8SequenceLength(unsigned char lead)
{
    // 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5 upwards
    // would exceed U+10FFFF; all of these give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Returns the bytes used, or 0 for empty, cut-off or malformed input, in which case *codePoint is
// left untouched.
size_t XpDecodeUtf8(const char* text, size_t length, uint32_t* codePoint)
{
    if (length == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t n = XpUtf8SequenceLength(p[0]);
    if (n == 0 || length < n) return 0;
    // The lead byte's own bits: all seven of an ASCII byte, fewer the longer the sequence.
    uint32_t cp = p[0] & (n == 1 ? 0x7F : 0x7F >> n);
    // For E2 82 AC the value goes from 2 to 0x82 to 0x20AC, six bits per byte.
    for (size_t k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return n;
}

// Empty text is valid. The loop ends because each accepted character advances by at least one
// byte.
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

size_t XpXmlCharLength(const char* text, size_t length)
{
    if (length == 0) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    uint32_t cp = 0;
    const size_t n = XpDecodeUtf8(text, length, &cp);
    // After a failed decode cp is still 0, so the 0 in n is what gets returned.
    return cp == 0xFFFE || cp == 0xFFFF ? 0 : n;
}

// Does no checking: the caller must pass a code point up to U+10FFFF that is not a surrogate, or
// the decoder above will refuse the bytes.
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
