// The typed settings tree: dictionaries (text keys) and arrays (positions) of
// strictly typed values, addressed by '/'-separated paths such as
// "Strings/PaletteTitle/Histogram"; a step inside an array is a decimal
// position. Reading a value with the getter of another type fails; there is
// no conversion between types.
//
// Containers own their children. Get and GetAt hand out borrowed pointers
// that stay valid until the element is removed or its container destroyed.
// No locking: one thread at a time per tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/strings/XpString.h"

// Statuses of the dictionary family (0x85xx).
enum : int32_t {
    kXpIniOK = 0,
    kXpIniErrSaveFailed = 0x8500,    // cannot be saved although the location is writable
    kXpIniErrUnsupported = 0x8501,   // not supported by this element type (or wrong type)
    kXpIniErrNotFound = 0x8502,      // no element at that path or index; index out of range
    kXpIniErrBadDocument = 0x8504,   // not a valid property-list dictionary
    kXpIniErrBadType = 0x8507,       // unknown element type code
    kXpIniErrExists = 0x8508,        // Add: the key is already present
    kXpIniErrInt32Range = 0x8509,    // GetInt32: the integer needs more than 32 bits
};

// Element type codes.
enum : int32_t {
    kXpIniTypeBool = 0,
    kXpIniTypeInt = 1,
    kXpIniTypeReal = 2,
    kXpIniTypeString = 3,
    kXpIniTypeMemChunk = 4,
    kXpIniTypeDate = 5,
    kXpIniTypeArray = 6,
    kXpIniTypeDict = 7,
};

class XpIniElement {
public:
    XpIniElement() = default;
    XpIniElement(const XpIniElement&) = delete;
    XpIniElement& operator=(const XpIniElement&) = delete;
    virtual ~XpIniElement();

    // Container operations; scalars answer 0 children, null or 0x8501.
    virtual long Count() const;
    virtual XpIniElement* GetAt(long index) const;
    virtual XpIniElement* Get(const XpStringT<char>& path) const;
    virtual int32_t RemoveAt(long index);
    virtual int32_t Remove(const XpStringT<char>& path);
    virtual int32_t Load(const char* filePath);
    virtual int32_t Save(const char* filePath);
    virtual int32_t InsertAt(long index, int32_t type, int64_t initialValue);
    virtual int32_t Add(const XpStringT<char>& path, int32_t type, int64_t initialValue);

    virtual int32_t GetType() const = 0;

    // Typed access; every other type answers 0x8501 and changes nothing.
    virtual int32_t GetBool(bool* out) const;
    virtual int32_t GetInt32(int32_t* out) const;
    virtual int32_t GetInt64(int64_t* out) const;
    virtual int32_t GetReal(double* out) const;
    virtual int32_t GetString(XpStringT<char>* out) const;
    virtual int32_t GetDate(XpDateTime* out) const;
    virtual int32_t GetMemChunk(XpAbstractFile* target) const;
    virtual int32_t SetInt(int64_t value);
    virtual int32_t SetReal(double value);
    virtual int32_t SetString(const char* text);
};

// Makes a new element of the type. The initial value sets a truth value
// (type 0, low 32 bits non-zero) or an integer (type 1); every other type
// starts empty (0.0, "", no bytes, an invalid date, no children) and is given
// its value through its own typed setter. Unknown types answer 0x8507,
// allocation failure 0x8401; *out is null then.
int32_t XpIniCreateElement(int32_t type, XpIniElement** out, int64_t initialValue);

class XpIniBool : public XpIniElement {
public:
    explicit XpIniBool(bool value = false) : m_value(value ? 1 : 0) {}
    int32_t GetType() const override { return kXpIniTypeBool; }
    int32_t GetBool(bool* out) const override;
    virtual int32_t SetBool(bool value);

private:
    uint8_t m_value;
};

class XpIniInt : public XpIniElement {
public:
    explicit XpIniInt(int64_t value = 0) : m_value(value) {}
    int32_t GetType() const override { return kXpIniTypeInt; }
    // Writes the low 32 bits in every case; 0x8509 when they do not hold the value.
    int32_t GetInt32(int32_t* out) const override;
    int32_t GetInt64(int64_t* out) const override;
    int32_t SetInt(int64_t value) override;

private:
    int64_t m_value;
};

class XpIniReal : public XpIniElement {
public:
    explicit XpIniReal(double value = 0.0) : m_value(value) {}
    int32_t GetType() const override { return kXpIniTypeReal; }
    int32_t GetReal(double* out) const override;
    int32_t SetReal(double value) override;

private:
    double m_value;
};

class XpIniString : public XpIniElement {
public:
    XpIniString() = default;
    int32_t GetType() const override { return kXpIniTypeString; }
    int32_t GetString(XpStringT<char>* out) const override;
    // A null text stores the empty text.
    int32_t SetString(const char* text) override;

private:
    XpStringT<char> m_value;
};

class XpIniMemChunk : public XpIniElement {
public:
    XpIniMemChunk() = default;
    int32_t GetType() const override { return kXpIniTypeMemChunk; }
    // Empties the target and writes the chunk's bytes into it.
    int32_t GetMemChunk(XpAbstractFile* target) const override;
    // Replaces the chunk's bytes by those of the source.
    virtual int32_t SetMemChunk(const XpMemoryFile* source);

private:
    XpMemoryFile m_chunk;
};

// A date. In a property-list file it is a UTC instant: its fields are
// written and read as UTC, never through the local time zone.
//
// A file may hold a date the date type cannot: one before the year 100 (other
// programs write 0001-01-01 for "long ago"), or the leap second that ends
// 9999. Such an element answers an invalid date and keeps the file's form
// of it ("YYYY-MM-DDTHH:MM:SSZ"), so that saving the document writes the same
// date again instead of leaving the key out. SetDate replaces it.
class XpIniDate : public XpIniElement {
public:
    XpIniDate() = default;
    int32_t GetType() const override { return kXpIniTypeDate; }
    int32_t GetDate(XpDateTime* out) const override;
    virtual int32_t SetDate(const XpDateTime* value);

    void KeepOutOfRangeDate(const XpStringT<char>& fileForm) { m_outOfRange = fileForm; }
    // Empty unless the date came from such a file form.
    const XpStringT<char>& GetOutOfRangeDate() const { return m_outOfRange; }

private:
    XpDateTime m_value;
    XpStringT<char> m_outOfRange;
};

class XpIniArray : public XpIniElement {
public:
    XpIniArray() = default;
    ~XpIniArray() override;
    int32_t GetType() const override { return kXpIniTypeArray; }

    long Count() const override;
    XpIniElement* GetAt(long index) const override;
    XpIniElement* Get(const XpStringT<char>& path) const override;
    // -1 appends; 0 to Count inserts before that position.
    int32_t InsertAt(long index, int32_t type, int64_t initialValue) override;
    int32_t RemoveAt(long index) override;
    int32_t Add(const XpStringT<char>& path, int32_t type, int64_t initialValue) override;
    int32_t Remove(const XpStringT<char>& path) override;

private:
    std::vector<std::unique_ptr<XpIniElement>> m_items;
};

class XpIniDict : public XpIniElement {
public:
    XpIniDict() = default;
    ~XpIniDict() override;
    int32_t GetType() const override { return kXpIniTypeDict; }

    // A root dictionary on the heap, to be released with Delete; null when
    // memory runs out.
    static XpIniDict* Create();
    // Destroys only dictionaries made by Create; null and others are left alone.
    static void Delete(XpIniDict* dict);

    long Count() const override;
    XpIniElement* Get(const XpStringT<char>& path) const override;
    int32_t Add(const XpStringT<char>& path, int32_t type, int64_t initialValue) override;
    int32_t Remove(const XpStringT<char>& path) override;

    // The dictionary as an XML property list (version 1.0). Load and
    // LoadFromData empty the dictionary first; Save replaces the file
    // atomically, so a failed save leaves the previous file whole. A key or
    // text whose bytes are not XML text (not UTF-8, or holding a control
    // character) is written in an escaped form that reads back as the very
    // bytes.
    //
    // A document with a fault anywhere, a malformed escape included, is
    // refused as a whole (0x8504). Settings files are read that way: a
    // damaged one is set aside by its reader and nothing of it is dropped
    // silently.
    int32_t Load(const char* filePath) override;
    // Load, except that a key whose text is not UTF-8 or holds a malformed
    // escape is taken as the bytes its text holds (a later save writes them
    // in the escaped form), and a dictionary entry whose text value is
    // malformed is left out (the innermost entry that holds it); any other
    // fault still refuses the file. For files whose keys are names of files,
    // such as a folder's label file, where a name is bytes whatever another
    // program wrote, and one unreadable value must not cost every other entry.
    int32_t LoadSkippingMalformedNames(const char* filePath);
    int32_t Save(const char* filePath) override;

    // The general pasteboard (XpPasteboard.h) under a caller-chosen type:
    // 0x8000 and the dictionary untouched when it offers no data of the type.
    virtual int32_t LoadFromPasteboard(const char* type);
    virtual int32_t SaveToPasteboard(const char* type);
    // The property list held in a block of bytes; unparsable data answers
    // 0x8105 and leaves the dictionary empty.
    virtual int32_t LoadFromData(const XpMemoryFile* data);
    // Replaces the content of *out by the XML text; 0x8401 when it cannot be made.
    virtual int32_t SaveToData(XpMemoryFile* out);

    // One entry of this dictionary by its key as it stands: a '/' in the key
    // is part of it, not a path step (keys read from files may hold one).
    // Same statuses as Add and Remove.
    int32_t AddEntry(const XpStringT<char>& key, int32_t type, int64_t initialValue);
    XpIniElement* GetEntry(const XpStringT<char>& key) const;
    int32_t RemoveEntry(const XpStringT<char>& key);

    // Destroys every entry, first key first.
    void RemoveAll();
    // Every key in ascending byte order.
    std::vector<XpStringT<char>> GetKeys() const;

    bool IsCreated() const { return m_created; }

private:
    int32_t LoadFile(const char* filePath, bool skipMalformed);

    // Keys are kept in ascending strcmp order.
    std::map<XpStringT<char>, std::unique_ptr<XpIniElement>> m_entries;
    bool m_created = false;
};
