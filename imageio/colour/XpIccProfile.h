// Reading ICC colour profiles (big-endian, as the International Color
// Consortium defines them) from any abstract file: a profile file on disk, or
// the profile embedded in a JPEG or TIFF file that a reader hands over as a
// memory file.
//
// The program asks a profile for little: its description text (to recognise
// known embedded profiles by name and to list profiles by name) and, from the
// header, its device class and creator. So the reader keeps the whole
// 128-byte header but, of the tag table, only the description tag "desc",
// stored as a version 2 text description or as a version 4 multi-localised
// Unicode text, of which the record of the user's language is taken
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, in that order; else the first record).
//
// Everything read from the file is checked against the bytes the profile
// has: a tag table, tag, text or record reaching past the end fails with
// kXpFileErrEndOfFile, like a short read. Statuses: 0; kXpImageErrIccType
// (0x8801) for tag data of an unexpected type or a description without
// usable text; otherwise the failed file operation's status.
//
// The classes are named after the ICC type names. No shared state: each
// object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/files/XpAbstractFile.h"
#include "platform/strings/XpString.h"

class icc_tools {
public:
    virtual ~icc_tools();
};

// ---------------------------------------------------------------------------
// Basic numbers

class icc_basic_type : public icc_tools {};

class dateTimeNumber : public icc_basic_type {
public:
    virtual int32_t Read(XpAbstractFile* file);

    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hours = 0;
    uint16_t minutes = 0;
    uint16_t seconds = 0;
};

// Signed 32-bit fixed point with 16 fraction bits.
class s15Fixed16Number : public icc_basic_type {
public:
    s15Fixed16Number() = default;
    explicit s15Fixed16Number(int32_t raw) : value(raw) {}
    // Values outside -32768 to 32767.99998474121 leave the number 0.
    explicit s15Fixed16Number(double x);
    virtual int32_t Read(XpAbstractFile* file);
    double ToDouble() const { return value / 65536.0; }

    int32_t value = 0;
};

class XYZNumber : public icc_basic_type {
public:
    virtual int32_t Read(XpAbstractFile* file);

    s15Fixed16Number X;
    s15Fixed16Number Y;
    s15Fixed16Number Z;
};

// ---------------------------------------------------------------------------
// Tag value types. Read is called with the file at the tag's data and the
// tag's byte size; it checks the type signature (kXpImageErrIccType when it
// differs) and reads nothing beyond the tag nor beyond the file's end.

class icc_type : public icc_tools {
public:
    virtual int32_t Read(XpAbstractFile* file, uint32_t tagSize) = 0;
};

class curveType : public icc_type {
public:
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;
    std::vector<uint16_t> entries;
};

class multiLocalizedUnicodeType : public icc_type {
public:
    struct Record {
        uint16_t language = 0;
        uint16_t country = 0;
        uint32_t length = 0;
        uint32_t offset = 0;
    };
    // Checks the type and reads the record count; stores nothing (a profile's
    // localised description is read by textDescriptionType).
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;

    uint32_t language = 0x7573656E;  // "usen"
    std::vector<Record> records;
};

class parametricCurveType : public icc_type {
public:
    parametricCurveType();
    // g; a, b for function type 1; c for 2; d for 3; e, f for 4 and above.
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;
    std::vector<s15Fixed16Number> parameters;  // one parameter 2.2 by default
};

class s15Fixed16ArrayType : public icc_type {
public:
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;
    std::vector<s15Fixed16Number> values;
};

class textType : public icc_type {
public:
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;
    XpStringT<char> text;
};

class textDescriptionType : public icc_type {
public:
    // The description from a version 2 text description ('desc': its ASCII
    // part) or a multi-localised Unicode text ('mluc': the record of the
    // preferred language, else the first, as UTF-8).
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;
    // The same with the preferred language given: two lower-case letters,
    // optionally followed by "_" and a two-letter country ("pt_BR"); an
    // empty or other text prefers no language.
    int32_t Read(XpAbstractFile* file, uint32_t tagSize, const char* language);

    XpStringT<char> GetAscii() const { return ascii; }
    // Never filled: a localised description becomes the ASCII text as UTF-8.
    XpStringT<wchar_t> GetUnicode() const { return unicode; }

    XpStringT<char> ascii;
    XpStringT<wchar_t> unicode;
};

class XYZType : public icc_type {
public:
    int32_t Read(XpAbstractFile* file, uint32_t tagSize) override;
    std::vector<XYZNumber> values;
};

// ---------------------------------------------------------------------------

class icc_tag : public icc_tools {
public:
    textDescriptionType GetTextDescription() const { return description; }
    XpStringT<char> GetSignature() const;

    uint32_t tagSignature = 0;
    uint32_t typeSignature = 0;
    curveType curve;
    multiLocalizedUnicodeType localizedText;
    parametricCurveType parametricCurve;
    s15Fixed16ArrayType fixedArray;
    textType text;
    textDescriptionType description;
    XYZType xyz;
};

class icc_profile_header : public icc_tools {
public:
    // Reads the 128 header bytes from the file's position.
    virtual int32_t Read(XpAbstractFile* file);

    uint32_t GetProfileSize() const { return profileSize; }
    uint32_t GetVersion() const { return version; }
    uint32_t GetDeviceClass() const { return deviceClass; }
    uint32_t GetColorSpace() const { return colorSpace; }
    uint32_t GetConnectionSpace() const { return connectionSpace; }
    uint32_t GetCreator() const { return creator; }

    uint32_t profileSize = 0;
    uint32_t preferredCmm = 0;
    uint32_t version = 0;
    uint32_t deviceClass = 0;
    uint32_t colorSpace = 0;
    uint32_t connectionSpace = 0;
    dateTimeNumber creationDate;
    uint32_t fileSignature = 0x61637370;  // "acsp"
    uint32_t primaryPlatform = 0;
    uint32_t flags = 0;
    uint32_t deviceManufacturer = 0;
    uint32_t deviceModel = 0;
    uint32_t renderingIntent = 0;
    XYZNumber illuminant;
    uint32_t creator = 0;
    uint8_t profileId[16] = {};
};

class icc_profile : public icc_tools {
public:
    icc_profile() = default;

    // Reads the header and the tag table from the file's position (the
    // profile's first byte) and keeps the description tag. The file
    // signature, the declared size and the version are not checked; every
    // tag must lie inside the bytes from the position to the file's end.
    virtual int32_t Read(XpAbstractFile* file);

    // The first stored tag whose signature text is name (exact case); an
    // empty tag when none.
    icc_tag FindTag(const XpStringT<char>& name) const;
    icc_profile_header GetHeader() const { return m_header; }
    void AddTag(const icc_tag& tag) { m_tags.push_back(tag); }
    size_t GetTagCount() const { return m_tags.size(); }

    // With the file at the tag's data: reads the tag when signature is
    // "desc"; other tags are skipped with status 0.
    int32_t ReadTag(const XpStringT<char>& signature, XpAbstractFile* file, uint32_t tagSize);

private:
    icc_profile_header m_header;
    std::vector<icc_tag> m_tags;
};

// Four characters, the first in the most significant byte.
XpStringT<char> IccSignatureToString(uint32_t signature);
// 0xFFFFFFFF for a text whose length is not 4.
uint32_t IccStringToSignature(const XpStringT<char>& text);

// The preferred language's two letters (lower case) and a terminating zero;
// an empty text when the environment names none (or "C", "POSIX").
void XpGetPreferredLanguageCode(char code[3]);
// The same with the country when the environment names one: "pt_BR", "de".
XpStringT<char> XpGetPreferredLanguage();

// Little-endian UTF-16 (up to length bytes or the first zero unit) as a new
// zero-terminated UTF-8 text; a lone surrogate becomes U+FFFD. Null when the
// text is empty.
std::unique_ptr<char[]> XpUtf16LittleEndianToUtf8(const uint8_t* bytes, size_t length);

// The installed profiles (".icc" and ".icm", any letter case), searched
// recursively in /usr/share/color/icc, /usr/local/share/color/icc and the
// user's ~/.local/share/icc ($XDG_DATA_HOME/icc when that is set); each
// folder's files sorted by path. Appends to paths; always 0.
int32_t XpGetIccProfilePaths(std::vector<XpStringT<char>>* paths);
// The same search in the given folders; missing folders are skipped.
int32_t XpGetIccProfilePathsIn(const std::vector<XpStringT<char>>& folders,
                               std::vector<XpStringT<char>>* paths);

// The display's profile: (description, path). Both empty until the front end
// names the profile with XpSetMonitorProfilePath, and when that profile
// cannot be read. Any thread.
std::pair<XpStringT<char>, XpStringT<char>> XpGetMonitorProfileInfo();
// Called by the front end with the display's profile file; empty forgets it.
void XpSetMonitorProfilePath(const XpStringT<char>& path);
