#pragma once
// Small ICC profiles for the reader's tests, built byte by byte (big-endian),
// the paths of the profiles the build generates and of the system profiles the
// tests use, and a scoped setting of the locale variables.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace imageio_test {

inline void PutBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline void AppendBig32(std::vector<uint8_t>& bytes, uint32_t v) { PutBig32(bytes, bytes.size(), v); }

inline void AppendBig16(std::vector<uint8_t>& bytes, uint16_t v)
{
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
}

inline uint32_t Sig(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint8_t(text[3]);
}

struct IccTag {
    uint32_t signature;
    std::vector<uint8_t> data;
    // Written into the tag table instead of the real offset and size when set.
    std::optional<uint32_t> offset;
    std::optional<uint32_t> size;
};

struct IccRecipe {
    uint32_t deviceClass = 0x6D6E7472;    // "mntr"
    uint32_t fileSignature = 0x61637370;  // "acsp"
    uint32_t version = 0x04300000;
    std::vector<IccTag> tags;
};

// Header, tag table and the tags' data one after another (each at a multiple of 4).
inline std::vector<uint8_t> BuildIccProfile(const IccRecipe& wanted)
{
    std::vector<uint8_t> bytes(128, 0);
    PutBig32(bytes, 4, Sig("lcms"));
    PutBig32(bytes, 8, wanted.version);
    PutBig32(bytes, 12, wanted.deviceClass);
    PutBig32(bytes, 16, Sig("RGB "));
    PutBig32(bytes, 20, Sig("XYZ "));
    const uint16_t date[6] = {2024, 5, 6, 7, 8, 9};
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = static_cast<uint8_t>(date[i] >> 8);
        bytes[25 + 2 * i] = static_cast<uint8_t>(date[i]);
    }
    PutBig32(bytes, 36, wanted.fileSignature);
    PutBig32(bytes, 68, 0x0000F6D6);  // D50
    PutBig32(bytes, 72, 0x00010000);
    PutBig32(bytes, 76, 0x0000D32D);
    PutBig32(bytes, 80, Sig("tavr"));
    AppendBig32(bytes, static_cast<uint32_t>(wanted.tags.size()));
    size_t data = bytes.size() + 12 * wanted.tags.size();
    std::vector<uint8_t> area;
    for (const IccTag& tag : wanted.tags) {
        const uint32_t offset = static_cast<uint32_t>(data + area.size());
        AppendBig32(bytes, tag.signature);
        AppendBig32(bytes, tag.offset.value_or(offset));
        AppendBig32(bytes, tag.size.value_or(static_cast<uint32_t>(tag.data.size())));
        area.insert(area.end(), tag.data.begin(), tag.data.end());
        while (area.size() % 4) area.push_back(0);
    }
    bytes.insert(bytes.end(), area.begin(), area.end());
    PutBig32(bytes, 0, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// A version 2 text description: the ASCII part (with its zero byte, or the
// given count), then empty Unicode and ScriptCode parts.
inline std::vector<uint8_t> TextDescription(const std::string& text,
                                            std::optional<uint32_t> count = std::nullopt)
{
    std::vector<uint8_t> bytes;
    AppendBig32(bytes, Sig("desc"));
    AppendBig32(bytes, 0);
    AppendBig32(bytes, count.value_or(static_cast<uint32_t>(text.size() + 1)));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    AppendBig32(bytes, 0);  // Unicode language
    AppendBig32(bytes, 0);  // Unicode count
    AppendBig16(bytes, 0);  // ScriptCode code
    bytes.push_back(0);     // ScriptCode count
    bytes.resize(bytes.size() + 67, 0);
    return bytes;
}

struct LocalizedRecord {
    std::string language;  // two letters
    std::string country;   // two letters or empty
    std::u16string text;
};

// A multi-localised Unicode text: header, 12-byte records, then the texts
// (big-endian UTF-16).
inline std::vector<uint8_t> LocalizedText(const std::vector<LocalizedRecord>& records)
{
    std::vector<uint8_t> bytes;
    AppendBig32(bytes, Sig("mluc"));
    AppendBig32(bytes, 0);
    AppendBig32(bytes, static_cast<uint32_t>(records.size()));
    AppendBig32(bytes, 12);
    size_t text = 16 + 12 * records.size();
    std::vector<uint8_t> area;
    for (const LocalizedRecord& record : records) {
        const std::string language = record.language + std::string(2, '\0');
        const std::string country = record.country + std::string(2, '\0');
        bytes.insert(bytes.end(), language.begin(), language.begin() + 2);
        bytes.insert(bytes.end(), country.begin(), country.begin() + 2);
        AppendBig32(bytes, static_cast<uint32_t>(2 * record.text.size()));
        AppendBig32(bytes, static_cast<uint32_t>(text + area.size()));
        for (char16_t unit : record.text) AppendBig16(area, static_cast<uint16_t>(unit));
    }
    bytes.insert(bytes.end(), area.begin(), area.end());
    return bytes;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The profiles the build generates.
inline std::string GeneratedProfile(const std::string& name)
{
    return std::string(TAVRIN_BINARY_DIR) + "/share/tavrin/" + name;
}

// System profiles of the packages colord-data and icc-profiles-free.
inline const char* kColordWideGamut = "/usr/share/color/icc/colord/WideGamutRGB.icc";
inline const char* kLargeLabProfile = "/usr/share/color/icc/LCMSLABI.ICM";

// Sets the variables that choose the preferred language (null: unset) for
// the object's life, then restores them.
class ScopedLanguage {
public:
    ScopedLanguage(const char* language, const char* all, const char* messages, const char* lang)
    {
        const char* values[4] = {language, all, messages, lang};
        for (int i = 0; i < 4; ++i) {
            const char* old = std::getenv(kNames[i]);
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(kNames[i], values[i]);
        }
    }
    // Only LANG set.
    explicit ScopedLanguage(const char* lang) : ScopedLanguage(nullptr, nullptr, nullptr, lang) {}
    ~ScopedLanguage()
    {
        for (int i = 0; i < 4; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    static void Set(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved_[4];
};

}  // namespace imageio_test
