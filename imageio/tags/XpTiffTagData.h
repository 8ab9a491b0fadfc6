// The in-memory model of a TIFF/EXIF tag tree: one typed value per tag (the
// twelve TIFF field types), a tag holding a list of sub-IFDs, and one IFD (an
// ordered list of tag values with a few layout flags). Values are held in the
// host's byte order. Nothing here takes locks; accessors never fail (a missing
// tag, a wrong type or an index out of range gives 0, "" or null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/strings/XpString.h"

// TIFF field types (the type codes of IFD entries).
enum : int {
    kXpTiffTypeByte = 1,
    kXpTiffTypeAscii = 2,
    kXpTiffTypeShort = 3,
    kXpTiffTypeLong = 4,
    kXpTiffTypeRational = 5,
    kXpTiffTypeSByte = 6,
    kXpTiffTypeUndefined = 7,
    kXpTiffTypeSShort = 8,
    kXpTiffTypeSLong = 9,
    kXpTiffTypeSRational = 10,
    kXpTiffTypeFloat = 11,
    kXpTiffTypeDouble = 12,
    kXpTiffTypeIfd = 13,
    // Bit marking a value that holds sub-IFDs; the low bits are the field type.
    kXpTiffTypeSubIfdFlag = 0x8000,
    kXpTiffTypeIfdList = kXpTiffTypeSubIfdFlag | kXpTiffTypeLong,
};

// Tag numbers the tag layer itself knows.
enum : uint16_t {
    kXpTagImageWidth = 256,
    kXpTagImageLength = 257,
    kXpTagCompression = 259,
    kXpTagOrientation = 274,
    kXpTagDateTime = 306,
    kXpTagSubIFDs = 330,
    kXpTagJpegInterchangeFormat = 513,
    kXpTagExposureTime = 33434,
    kXpTagExifIFD = 34665,
    kXpTagIccProfile = 34675,
    kXpTagGpsIFD = 34853,
    kXpTagDateTimeOriginal = 36867,
    kXpTagShutterSpeedValue = 37377,
    kXpTagMakerNote = 37500,
    kXpTagColorSpace = 40961,
    kXpTagInteropIFD = 40965,
    kXpTagDngPrivateData = 50740,
    kXpTagRawPrivateSubIFD = 0x7240,
    kXpTagRawPrivateIFD = 0x7241,
    kXpTagPrivateSubIFD = 0xB028,
    kXpTagRawImageIFDs = 0xD001,
};

struct XpTiffRational {
    uint32_t numerator;
    uint32_t denominator;
};

struct XpTiffSRational {
    int32_t numerator;
    int32_t denominator;
};

// The field types: value type, type code and the size of the units whose bytes
// are swapped for a big-endian file.
struct XpTiffTagTypeByte {
    using ValueType = uint8_t;
    static constexpr int kType = kXpTiffTypeByte;
    static constexpr uint32_t kUnitSize = 1;
};
struct XpTiffTagTypeAscii {
    using ValueType = char;
    static constexpr int kType = kXpTiffTypeAscii;
    static constexpr uint32_t kUnitSize = 1;
};
struct XpTiffTagTypeShort {
    using ValueType = uint16_t;
    static constexpr int kType = kXpTiffTypeShort;
    static constexpr uint32_t kUnitSize = 2;
};
struct XpTiffTagTypeLong {
    using ValueType = uint32_t;
    static constexpr int kType = kXpTiffTypeLong;
    static constexpr uint32_t kUnitSize = 4;
};
struct XpTiffTagTypeRational {
    using ValueType = XpTiffRational;
    static constexpr int kType = kXpTiffTypeRational;
    static constexpr uint32_t kUnitSize = 4;
};
struct XpTiffTagTypeSByte {
    using ValueType = int8_t;
    static constexpr int kType = kXpTiffTypeSByte;
    static constexpr uint32_t kUnitSize = 1;
};
struct XpTiffTagTypeUndefined {
    using ValueType = uint8_t;
    static constexpr int kType = kXpTiffTypeUndefined;
    static constexpr uint32_t kUnitSize = 1;
};
struct XpTiffTagTypeSShort {
    using ValueType = int16_t;
    static constexpr int kType = kXpTiffTypeSShort;
    static constexpr uint32_t kUnitSize = 2;
};
struct XpTiffTagTypeSLong {
    using ValueType = int32_t;
    static constexpr int kType = kXpTiffTypeSLong;
    static constexpr uint32_t kUnitSize = 4;
};
struct XpTiffTagTypeSRational {
    using ValueType = XpTiffSRational;
    static constexpr int kType = kXpTiffTypeSRational;
    static constexpr uint32_t kUnitSize = 4;
};
struct XpTiffTagTypeFloat {
    using ValueType = float;
    static constexpr int kType = kXpTiffTypeFloat;
    static constexpr uint32_t kUnitSize = 4;
};
struct XpTiffTagTypeDouble {
    using ValueType = double;
    static constexpr int kType = kXpTiffTypeDouble;
    static constexpr uint32_t kUnitSize = 8;
};

// The value of one tag: its number, the number of values and an owned array of
// count + 1 values whose last one is always zero (so text is NUL-terminated).
class XpTiffTagDataBase {
public:
    XpTiffTagDataBase(uint16_t tag, uint32_t count) : m_tag(tag), m_count(count) {}
    XpTiffTagDataBase(const XpTiffTagDataBase&) = default;
    XpTiffTagDataBase& operator=(const XpTiffTagDataBase&) = delete;
    virtual ~XpTiffTagDataBase();

    // The field type code (0x8004 for a sub-IFD list).
    virtual int GetType() const = 0;
    virtual uint32_t GetValueSize() const = 0;
    virtual uint32_t GetUnitSize() const = 0;
    virtual void* GetData() = 0;
    virtual const void* GetData() const = 0;
    // count times the value size, in bytes.
    virtual uint64_t GetDataSize() const;
    // One diagnostic line: number, count, type and the values; empty for ASCII
    // and UNDEFINED values.
    virtual XpStringT<char> Dump() const;
    // The value at index as text ("" for an index beyond the count).
    virtual XpStringT<char> ValueToString(uint32_t index) const = 0;
    // A new value of the same class with the same number, count and values.
    virtual XpTiffTagDataBase* Clone() const = 0;

    uint16_t GetTag() const { return m_tag; }
    uint32_t GetCount() const { return m_count; }
    bool IsSubIfdList() const { return GetType() == kXpTiffTypeIfdList; }

protected:
    uint16_t m_tag;
    uint32_t m_count;
};

template <typename Traits> class XpTiffTagData : public XpTiffTagDataBase {
public:
    using ValueType = typename Traits::ValueType;

    // count values, all zero. When the array cannot be allocated the value has
    // count 0.
    XpTiffTagData(uint16_t tag, uint32_t count);
    XpTiffTagData(const XpTiffTagData& other);
    ~XpTiffTagData() override;

    int GetType() const override { return Traits::kType; }
    uint32_t GetValueSize() const override { return sizeof(ValueType); }
    uint32_t GetUnitSize() const override { return Traits::kUnitSize; }
    void* GetData() override { return m_values.get(); }
    const void* GetData() const override { return m_values.get(); }
    XpStringT<char> ValueToString(uint32_t index) const override;
    XpTiffTagDataBase* Clone() const override;

    ValueType* GetValues() { return m_values.get(); }
    const ValueType* GetValues() const { return m_values.get(); }

protected:
    std::unique_ptr<ValueType[]> m_values;
};

using XpTiffTagDataByte = XpTiffTagData<XpTiffTagTypeByte>;
using XpTiffTagDataAscii = XpTiffTagData<XpTiffTagTypeAscii>;
using XpTiffTagDataShort = XpTiffTagData<XpTiffTagTypeShort>;
using XpTiffTagDataLong = XpTiffTagData<XpTiffTagTypeLong>;
using XpTiffTagDataRational = XpTiffTagData<XpTiffTagTypeRational>;
using XpTiffTagDataSByte = XpTiffTagData<XpTiffTagTypeSByte>;
using XpTiffTagDataUndefined = XpTiffTagData<XpTiffTagTypeUndefined>;
using XpTiffTagDataSShort = XpTiffTagData<XpTiffTagTypeSShort>;
using XpTiffTagDataSLong = XpTiffTagData<XpTiffTagTypeSLong>;
using XpTiffTagDataSRational = XpTiffTagData<XpTiffTagTypeSRational>;
using XpTiffTagDataFloat = XpTiffTagData<XpTiffTagTypeFloat>;
using XpTiffTagDataDouble = XpTiffTagData<XpTiffTagTypeDouble>;

extern template class XpTiffTagData<XpTiffTagTypeByte>;
extern template class XpTiffTagData<XpTiffTagTypeAscii>;
extern template class XpTiffTagData<XpTiffTagTypeShort>;
extern template class XpTiffTagData<XpTiffTagTypeLong>;
extern template class XpTiffTagData<XpTiffTagTypeRational>;
extern template class XpTiffTagData<XpTiffTagTypeSByte>;
extern template class XpTiffTagData<XpTiffTagTypeUndefined>;
extern template class XpTiffTagData<XpTiffTagTypeSShort>;
extern template class XpTiffTagData<XpTiffTagTypeSLong>;
extern template class XpTiffTagData<XpTiffTagTypeSRational>;
extern template class XpTiffTagData<XpTiffTagTypeFloat>;
extern template class XpTiffTagData<XpTiffTagTypeDouble>;

// Makes an empty (all-zero) value of a field type 1 to 12 with count values;
// null for any other type or when memory runs out.
XpTiffTagDataBase* XpCreateTiffTagData(int type, uint16_t tag, uint32_t count);

class XpTiffTagIFD;

// A LONG tag whose values are the offsets of sub-IFDs, with the owned list of
// those sub-IFDs in file order.
class XpTiffTagDataIFD : public XpTiffTagData<XpTiffTagTypeLong> {
public:
    explicit XpTiffTagDataIFD(uint16_t tag, uint32_t count = 0);
    // Deep: every sub-IFD is copied with all its tags.
    XpTiffTagDataIFD(const XpTiffTagDataIFD& other);
    ~XpTiffTagDataIFD() override;

    int GetType() const override { return kXpTiffTypeIfdList; }
    XpTiffTagDataBase* Clone() const override;

    size_t GetIFDCount() const { return m_ifds.size(); }
    XpTiffTagIFD* GetIFD(size_t index) const;
    // Takes ownership; null is ignored.
    void AddIFD(XpTiffTagIFD* ifd);
    void RemoveIFD(size_t index);
    // Find on each sub-IFD in order; the first hit.
    XpTiffTagDataBase* FindTag(uint16_t tag, bool recursive) const;
    // count becomes the number of sub-IFDs, the offsets all zero (the real
    // ones are computed when writing).
    void SyncCount();

private:
    std::vector<std::unique_ptr<XpTiffTagIFD>> m_ifds;
};

// One IFD: an ordered list of tag values (one per tag number) and its layout.
class XpTiffTagIFD {
public:
    XpTiffTagIFD();
    // Copies the flags and the position and clones every tag.
    XpTiffTagIFD(const XpTiffTagIFD& other);
    XpTiffTagIFD& operator=(const XpTiffTagIFD&) = delete;
    virtual ~XpTiffTagIFD();

    size_t GetCount() const { return m_tags.size(); }
    XpTiffTagDataBase* GetAt(size_t index) const;
    uint64_t GetPosition() const { return m_position; }
    void SetPosition(uint64_t position) { m_position = position; }

    // Takes ownership. A value whose number is present replaces the old value
    // in its place; otherwise it is appended. Null is ignored.
    void SetTag(XpTiffTagDataBase* value);
    void RemoveAt(size_t index);

    // Depth-first in list order; with recursive, sub-IFD lists are searched
    // too, except the maker note (37500) and 0xB028.
    XpTiffTagDataBase* Find(uint16_t tag, bool recursive) const;
    bool Has(uint16_t tag, bool recursive) const { return Find(tag, recursive) != nullptr; }

    // The value at index of a tag of exactly that type; 0 otherwise.
    uint8_t GetByte(uint16_t tag, bool recursive, uint32_t index = 0) const;
    uint8_t GetUndefined(uint16_t tag, bool recursive, uint32_t index = 0) const;
    uint16_t GetShort(uint16_t tag, bool recursive, uint32_t index = 0) const;
    uint32_t GetLong(uint16_t tag, bool recursive, uint32_t index = 0) const;
    // The text of an ASCII tag up to its first NUL; "" when missing. The
    // pointer lives as long as the value.
    const char* GetAscii(uint16_t tag, bool recursive) const;
    XpStringT<char> GetAsciiString(uint16_t tag, bool recursive) const;

    // length -1: the text and its NUL; otherwise exactly length bytes, the
    // text cut or zero-filled.
    void AddAscii(uint16_t tag, const char* text, long length = -1);
    void AddShort(uint16_t tag, uint16_t value);
    void AddLong(uint16_t tag, uint32_t value);
    void AddRational(uint16_t tag, uint32_t numerator, uint32_t denominator);
    void AddUndefined(uint16_t tag, const void* bytes, uint32_t length);

    // Ascending tag numbers; every sub-IFD list of this IFD gets SyncCount.
    void Sort();
    // The bytes the writer emits for this IFD (and, recursive, everything
    // below it): entries, header, out-of-line values rounded to even sizes.
    uint64_t GetByteSize(bool recursive) const;

    bool IsRelative() const { return m_relative; }
    void SetRelative(bool relative) { m_relative = relative; }
    bool HasCamHeader() const { return m_camHeader; }
    void SetCamHeader(bool cam) { m_camHeader = cam; }
    bool IsMakerNote() const { return m_makerNote; }
    void SetMakerNote(bool makerNote) { m_makerNote = makerNote; }

private:
    std::vector<std::unique_ptr<XpTiffTagDataBase>> m_tags;
    // Out-of-line values are counted from this IFD's own place.
    bool m_relative = false;
    // The maker-note header is "VEXO CAM " (else "VEXO DSC ").
    bool m_camHeader = false;
    // A maker note: in the file a 12-byte header precedes the entry count.
    bool m_makerNote = false;
    // Absolute file position it was read from (0 when built in memory).
    uint64_t m_position = 0;
};
