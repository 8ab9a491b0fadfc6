#pragma once
// UTF-8 checks for text that arrives from outside (files, servers).

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the bytes are whole, well-formed UTF-8: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool XpIsValidUtf8(const char* text, size_t length);

// Appends one code point (at most U+10FFFF) as UTF-8.
void XpAppendUtf8(std::string& out, uint32_t codePoint);
