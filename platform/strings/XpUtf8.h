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

// The length in bytes (2 to 4) of the well-formed sequences a byte can lead,
// 1 for an ASCII byte, 0 for a continuation byte or one that leads none
// (0xC0, 0xC1, 0xF5 and above).
size_t XpUtf8SequenceLength(unsigned char lead);

// The length of the UTF-8 character the bytes begin with when XML 1.0 allows
// it (tab, line feed and carriage return the only controls; U+FFFE and U+FFFF
// excluded); 0 when the bytes there are no such character or are empty.
size_t XpXmlCharLength(const char* text, size_t length);

// Appends one code point (at most U+10FFFF) as UTF-8.
void XpAppendUtf8(std::string& out, uint32_t codePoint);
