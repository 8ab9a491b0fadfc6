#pragma once
// UTF-8 checks for text that arrives from outside (files, servers).

#include <cstddef>

// Whether the bytes are whole, well-formed UTF-8: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool XpIsValidUtf8(const char* text, size_t length);
