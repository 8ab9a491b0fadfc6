#pragma once
// The application's string table and the error-code scheme.
//
// A framework error code is a 32-bit value: bit 15 always set (0x8000), the
// category in bits 8 to 14 and a number from 0 to 63 in bits 0 to 5. 0 is
// success and 0x8000 alone the generic failure. The platform's statuses
// (0x81xx files, 0x82xx threads, 0x85xx the settings dictionary, 0x86xx image
// tags) are codes of this scheme. The message of a code is the string-table
// entry "Errors/<category>/<number>".

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/data/XpStringsManager.h"
#include "platform/strings/XpString.h"

enum : int32_t {
    kBfErrorGeneric = 0x8000,
    kBfErrorOutOfMemory = 0x8401,  // out of memory, or a pixel map that cannot be prepared
    kBfErrorNoReader = 0x8402,     // a document without reader
};

enum bfErrorCategory : int32_t {
    bfErrorCategoryGeneric = 0,
    bfErrorCategoryFile = 1,
    bfErrorCategoryThread = 2,
    bfErrorCategoryMemory = 4,
    bfErrorCategoryIni = 5,
    bfErrorCategoryDocumentRead = 6,
};

constexpr int32_t BfMakeErrorCode(int32_t category, int32_t number)
{
    return 0x8000 | ((category & 0x7F) << 8) | (number & 0x3F);
}

// The category's name used in message keys; null for a code without one.
const char* BfGetErrorCategoryName(int32_t code);

class BfStringsManager : public XpStringsManager {
public:
    // Messages are cut to this many bytes less one, at a character boundary.
    static constexpr size_t kMessageBufferSize = 1024;

    BfStringsManager() = default;
    ~BfStringsManager() override = default;

    // The key's template formatted printf-style with the arguments, which
    // take the conversions of `expectedFormat`. The template may use fewer
    // arguments than are passed (the first ones, with the same types in the
    // same order). An empty or missing template gives an empty text; a
    // template whose conversions do not fit the arguments gives the key.
    XpStringT<char> FormatMessage(const XpStringT<char>& key, const char* expectedFormat,
                                  va_list args) const;

    // The message of an error code: "Errors/<category>/<number>" formatted
    // with the arguments (references between entries followed), else the
    // category's "Other" entry formatted; for a code without category the
    // plain text of "Errors/Generic" entry "Other".
    XpStringT<char> GetErrorMessage(int32_t code, const char* expectedFormat, va_list args) const;
};

// Whether the template's conversions are those of the first arguments that
// `expectedFormat` describes (all, some or none of them).
bool BfTemplateFitsArguments(const char* text, const char* expectedFormat);

// Formats into a buffer of kMessageBufferSize bytes; a longer result is cut
// so that no character is split. Exposed for the tests of the cut.
XpStringT<char> BfFormatBounded(const char* format, va_list args);
