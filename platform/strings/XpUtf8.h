#pragma once
// UTF-8 checks for text that arrives from outside (files, servers).

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the bytes are whole, well-formed UTF-8: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool XpIsValidUtf8(const char* text, size_t length);

// Decodes the one character the bytes begin with: its length in bytes (1 to
// 4) with the code point in `codePoint`, or 0 when they do not begin with a
// well-formed one (by the rules above) or are empty.
size_t XpDecodeUtf8(const char* text, size_t length, uint32_t* codePoint);

// Appends one code point (at most U+10FFFF) as UTF-8.
void XpAppendUtf8(std::string& out, uint32_t codePoint);
