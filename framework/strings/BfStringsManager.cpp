#include "framework/strings/BfStringsManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/strings/XpUtf8.h"

namespace {

bool StartsWith(const XpStringT<char>& text, const char* prefix)
{
    return std::strncmp(text.GetBuffer(), prefix, std::strlen(prefix)) == 0;
}

// The length of the longest prefix of text[0, length) that ends at a
// character boundary: an incomplete sequence at the end is dropped.
size_t CompleteCharacters(const char* text, size_t length)
{
    size_t start = length;
    // Back over at most three continuation bytes to the sequence's lead byte.
    for (int i = 0; i < 4 && start > 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[start - 1]);
        --start;
        if ((c & 0xC0) != 0x80) break;
    }
    if (start == length) return length;
    // A byte that leads no sequence stands on its own.
    const size_t need = std::max<size_t>(1, XpUtf8SequenceLength(static_cast<unsigned char>(text[start])));
    return length - start >= need ? length : start;
}

}  // namespace

bool BfTemplateFitsArguments(const char* text, const char* expectedFormat)
{
    if (!expectedFormat) expectedFormat = "";
    // The places where the expected conversions begin; a template may use
    // the first k of them (printf ignores the arguments after those).
    std::vector<size_t> starts;
    for (const char* p = expectedFormat; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        starts.push_back(static_cast<size_t>(p - expectedFormat));
    }
    starts.push_back(std::strlen(expectedFormat));
    const std::string expected(expectedFormat);
    for (size_t k = starts.size(); k-- > 0;)
        if (XpFormatMatches(text, expected.substr(0, starts[k]).c_str())) return true;
    return false;
}

const char* BfGetErrorCategoryName(int32_t code)
{
    switch ((code >> 8) & 0x7F) {
    case bfErrorCategoryGeneric: return "Generic";
    case bfErrorCategoryFile: return "File";
    case bfErrorCategoryThread: return "Thread";
    case bfErrorCategoryMemory: return "Memory";
    case bfErrorCategoryIni: return "Ini";
    case bfErrorCategoryDocumentRead: return "DocumentRead";
    case 0x40: return "DocumentRead";  // 0x4000 with bits 8 to 13 clear
    default: return nullptr;
    }
}

XpStringT<char> BfFormatBounded(const char* format, va_list args)
{
    char buffer[BfStringsManager::kMessageBufferSize] = {};
    va_list copy;
    va_copy(copy, args);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (written < 0) return XpStringT<char>();
    size_t length = std::strlen(buffer);
    if (static_cast<size_t>(written) > length) length = CompleteCharacters(buffer, length);
    buffer[length] = '\0';
    return XpStringT<char>(buffer);
}

XpStringT<char> BfStringsManager::FormatMessage(const XpStringT<char>& key, const char* expectedFormat,
                                                va_list args) const
{
    const XpStringT<char> text = GetString(key);
    if (text.IsEmpty()) return text;
    if (!BfTemplateFitsArguments(text.GetBuffer(), expectedFormat)) return key;
    return BfFormatBounded(text.GetBuffer(), args);
}

XpStringT<char> BfStringsManager::GetErrorMessage(int32_t code, const char* expectedFormat,
                                                  va_list args) const
{
    const char* category = BfGetErrorCategoryName(code);
    if (!category) return GetValueString("Errors/Generic", "Other");
    const XpStringT<char> base = XpStringT<char>("Errors/") + category + "/";
    XpStringT<char> key;
    key.Format("%s%d", base.GetBuffer(), code & 0x3F);
    if (!Exists(key)) return FormatMessage(base + "Other", expectedFormat, args);
    // The table follows "::" references itself; a text that still begins
    // with one is a reference it could not resolve here.
    const XpStringT<char> message = FormatMessage(key, expectedFormat, args);
    if (StartsWith(message, "::/")) return FormatMessage(message.GetBuffer() + 3, expectedFormat, args);
    if (StartsWith(message, "::")) return FormatMessage(base + (message.GetBuffer() + 2), expectedFormat, args);
    return message;
}
