/*
 * Stores TIFF tag values in zero-terminated typed arrays and arranges them into a tree that can be
 * searched, copied, edited and measured. The tree alternates between two classes: an IFD owns its
 * tag values, and a sub-IFD list is itself a tag value that owns further IFDs, so Find, copying
 * and GetByteSize recurse through both. Typed getters go through Find and then check type and
 * index before casting. Adding or removing sub-IFDs leaves a list's count and offsets stale until
 * Sort on the IFD that holds it, or SyncCount, renews them.
 */
#include "imageio/tags/XpTiffTagData.h"

#include <algorithm>
#include <cstring>
#include <new>

XpTiffTagDataBase::~XpTiffTagDataBase() = default;

uint64_t XpTiffTagDataBase::GetDataSize() const
{
    // Widened before multiplying: 600,000,000 doubles take 4,800,000,000 bytes, more than 32 bits
    // can hold.
    return static_cast<uint64_t>(m_count) * GetValueSize();
}

XpStringT<char> XpTiffTagDataBase::Dump() const
{
    XpStringT<char> line;
    // Dropping the flag makes a sub-IFD list (0x8004) print as type 4, with its offsets as the
    // values.
    const int type = GetType() & ~kXpTiffTypeSubIfdFlag;
    if (type == kXpTiffTypeAscii || type == kXpTiffTypeUndefined) return line;
    // A SHORT tag 274 holding the single value 6 gives "  274(0x0112) x   1 (3) = 6". With count 0
    // the first value is an empty text and the line ends after the equals sign.
    line.Format("%5d(0x%04x) x %3lu (%d) = %s", m_tag, m_tag, static_cast<unsigned long>(m_count),
                type, static_cast<const char*>(ValueToString(0)));
    for (uint32_t i = 1; i < m_count; ++i) {
        line.AppendFormat(", %s", static_cast<const char*>(ValueToString(i)));
    }
    return line;
}

template <typename Traits>
XpTiffTagData<Traits>::XpTiffTagData(uint16_t tag, uint32_t count) : XpTiffTagDataBase(tag, count)
{
    // The extra element is the terminating zero, and the trailing parentheses zero the whole
    // array. The cast comes before the addition because a 32-bit count of 0xFFFFFFFF would
    // otherwise wrap to 0.
    m_values.reset(new (std::nothrow) ValueType[static_cast<size_t>(count) + 1]());
    if (!m_values) {
        m_count = 0;
        // One zero element remains even after a failed allocation, so GetValues()[0] can still be
        // read or written and text still ends.
        m_values.reset(new ValueType[1]());
    }
}

template <typename Traits>
XpTiffTagData<Traits>::XpTiffTagData(const XpTiffTagData& other)
    : XpTiffTagData(other.m_tag, other.m_count)
{
    // The delegated constructor sets the count to 0 when memory runs out; the comparison then
    // skips a copy that would overrun the one-element array.
    if (m_count == other.m_count && m_count > 0) {
        std::memcpy(m_values.get(), other.m_values.get(), sizeof(ValueType) * m_count);
    }
}

template <typename Traits> XpTiffTagData<Traits>::~XpTiffTagData() = default;

template <typename Traits> XpTiffTagDataBase* XpTiffTagData<Traits>::Clone() const
{
    return new (std::nothrow) XpTiffTagData(*this);
}

template <typename Traits>
XpStringT<char> XpTiffTagData<Traits>::ValueToString(uint32_t index) const
{
    XpStringT<char> text;
    constexpr int type = Traits::kType;
    if constexpr (type == kXpTiffTypeAscii) {
        // Text only when it ends within its count.
        const char* s = m_values.get();
        // The search covers the count only, not the extra zero behind it: "abc" stored with count
        // 3 gives an empty text, with count 4 it gives "abc". The index plays no part for text
        // types.
        if (std::memchr(s, 0, m_count) != nullptr) text = s;
        return text;
    } else if constexpr (type == kXpTiffTypeUndefined) {
        // The array carries a zero beyond its count, so it ends there at the latest.
        text = reinterpret_cast<const char*>(m_values.get());
        return text;
    } else {
        if (index >= m_count) return text;
        const ValueType& v = m_values[index];
        // These must be compile-time branches, since numerator and denominator exist only in the
        // two rational value types. Fractions are printed as stored, so 10/2500 is not reduced to
        // 1/250.
        if constexpr (type == kXpTiffTypeRational) {
            text.Format("%lu/%lu", static_cast<unsigned long>(v.numerator),
                        static_cast<unsigned long>(v.denominator));
        } else if constexpr (type == kXpTiffTypeSRational) {
            text.Format("%ld/%ld", static_cast<long>(v.numerator), static_cast<long>(v.denominator));
        } else if constexpr (type == kXpTiffTypeFloat || type == kXpTiffTypeDouble) {
            text.Format("%lf", static_cast<double>(v));
        } else {
            text.Format("%d", static_cast<int>(v));
        }
        return text;
    }
}

// The template bodies are visible only here and the header declares these instantiations extern,
// so a new field type needs a line in both places and a case in XpCreateTiffTagData.
template class XpTiffTagData<XpTiffTagTypeByte>;
template class XpTiffTagData<XpTiffTagTypeAscii>;
template class XpTiffTagData<XpTiffTagTypeShort>;
template class XpTiffTagData<XpTiffTagTypeLong>;
template class XpTiffTagData<XpTiffTagTypeRational>;
template class XpTiffTagData<XpTiffTagTypeSByte>;
template class XpTiffTagData<XpTiffTagTypeUndefined>;
template class XpTiffTagData<XpTiffTagTypeSShort>;
template class XpTiffTagData<XpTiffTagTypeSLong>;
template class XpTiffTagData<XpTiffTagTypeSRational>;
template class XpTiffTagData<XpTiffTagTypeFloat>;
template class XpTiffTagData<XpTiffTagTypeDouble>;

namespace {
template <typename T> XpTiffTagDataBase* Make(uint16_t tag, uint32_t count)
{
    T* value = new (std::nothrow) T(tag, count);
    // A count that differs from the request is the constructor's only sign of a failed array
    // allocation. A requested count of 0 matches and is a valid empty value.
    if (value && value->GetCount() != count) {
        delete value;
        return nullptr;
    }
    return value;
}
}  // namespace

XpTiffTagDataBase* XpCreateTiffTagData(int type, uint16_t tag, uint32_t count)
{
    switch (type) {
        case kXpTiffTypeByte: return Make<XpTiffTagDataByte>(tag, count);
        case kXpTiffTypeAscii: return Make<XpTiffTagDataAscii>(tag, count);
        case kXpTiffTypeShort: return Make<XpTiffTagDataShort>(tag, count);
        case kXpTiffTypeLong: return Make<XpTiffTagDataLong>(tag, count);
        case kXpTiffTypeRational: return Make<XpTiffTagDataRational>(tag, count);
        case kXpTiffTypeSByte: return Make<XpTiffTagDataSByte>(tag, count);
        case kXpTiffTypeUndefined: return Make<XpTiffTagDataUndefined>(tag, count);
        case kXpTiffTypeSShort: return Make<XpTiffTagDataSShort>(tag, count);
        case kXpTiffTypeSLong: return Make<XpTiffTagDataSLong>(tag, count);
        case kXpTiffTypeSRational: return Make<XpTiffTagDataSRational>(tag, count);
        case kXpTiffTypeFloat: return Make<XpTiffTagDataFloat>(tag, count);
        case kXpTiffTypeDouble: return Make<XpTiffTagDataDouble>(tag, count);
        // Type 13 and the 0x8004 list code end here too; a value that holds sub-IFDs has to be
        // constructed directly as XpTiffTagDataIFD.
        default: return nullptr;
    }
}

// ---------------------------------------------------------------------------

XpTiffTagDataIFD::XpTiffTagDataIFD(uint16_t tag, uint32_t count)
    : XpTiffTagData<XpTiffTagTypeLong>(tag, count)
{
}

// The base copy brings over the count and offsets; the sub-IFDs are then cloned one by one, so the
// two trees share nothing.
XpTiffTagDataIFD::XpTiffTagDataIFD(const XpTiffTagDataIFD& other)
    : XpTiffTagData<XpTiffTagTypeLong>(other)
{
    m_ifds.reserve(other.m_ifds.size());
    for (const auto& ifd : other.m_ifds) {
        m_ifds.push_back(std::make_unique<XpTiffTagIFD>(*ifd));
    }
}

XpTiffTagDataIFD::~XpTiffTagDataIFD() = default;

// Without this override a copy made through the base pointer would be a plain LONG value that has
// lost its sub-IFDs.
XpTiffTagDataBase* XpTiffTagDataIFD::Clone() const
{
    return new (std::nothrow) XpTiffTagDataIFD(*this);
}

XpTiffTagIFD* XpTiffTagDataIFD::GetIFD(size_t index) const
{
    return index < m_ifds.size() ? m_ifds[index].get() : nullptr;
}

// The count and offsets stay as they were, so GetCount and GetIFDCount can differ until SyncCount
// runs.
void XpTiffTagDataIFD::AddIFD(XpTiffTagIFD* ifd)
{
    if (ifd) m_ifds.emplace_back(ifd);
}

// Destroys the sub-IFD with all its tags and moves later ones down by one index; an index past the
// end does nothing.
void XpTiffTagDataIFD::RemoveIFD(size_t index)
{
    if (index < m_ifds.size()) m_ifds.erase(m_ifds.begin() + static_cast<ptrdiff_t>(index));
}

XpTiffTagDataBase* XpTiffTagDataIFD::FindTag(uint16_t tag, bool recursive) const
{
    for (const auto& ifd : m_ifds) {
        if (XpTiffTagDataBase* hit = ifd->Find(tag, recursive)) return hit;
    }
    return nullptr;
}

void XpTiffTagDataIFD::SyncCount()
{
    const uint32_t count = static_cast<uint32_t>(m_ifds.size());
    // The new array is in place before the count changes, so an allocation that throws leaves the
    // old array and count matching.
    m_values.reset(new ValueType[static_cast<size_t>(count) + 1]());
    m_count = count;
}

// ---------------------------------------------------------------------------

XpTiffTagIFD::XpTiffTagIFD() = default;

XpTiffTagIFD::XpTiffTagIFD(const XpTiffTagIFD& other)
    : m_relative(other.m_relative),
      m_camHeader(other.m_camHeader),
      m_makerNote(other.m_makerNote),
      m_position(other.m_position)
{
    m_tags.reserve(other.m_tags.size());
    for (const auto& value : other.m_tags) {
        XpTiffTagDataBase* copy = value->Clone();
        // A tag whose clone could not be allocated is left out, so the copy may hold fewer tags
        // than its source.
        if (copy) m_tags.emplace_back(copy);
    }
}

XpTiffTagIFD::~XpTiffTagIFD() = default;

XpTiffTagDataBase* XpTiffTagIFD::GetAt(size_t index) const
{
    return index < m_tags.size() ? m_tags[index].get() : nullptr;
}

// The value must not already belong to an IFD. A replaced value is destroyed at once, which
// invalidates pointers to it obtained from Find or GetAt.
void XpTiffTagIFD::SetTag(XpTiffTagDataBase* value)
{
    if (!value) return;
    for (auto& existing : m_tags) {
        if (existing->GetTag() == value->GetTag()) {
            existing.reset(value);
            return;
        }
    }
    m_tags.emplace_back(value);
}

void XpTiffTagIFD::RemoveAt(size_t index)
{
    if (index < m_tags.size()) m_tags.erase(m_tags.begin() + static_cast<ptrdiff_t>(index));
}

XpTiffTagDataBase* XpTiffTagIFD::Find(uint16_t tag, bool recursive) const
{
    for (const auto& value : m_tags) {
        // The number is tested before any descent, so the maker-note tag itself can be found
        // although its contents are skipped. A match inside an earlier sub-IFD wins over one later
        // in this list.
        if (value->GetTag() == tag) return value.get();
        // Maker-note tag numbers are defined by each vendor and may coincide with standard ones.
        // The exclusion applies only to descending: Find called on a maker-note IFD itself
        // searches it normally.
        if (recursive && value->IsSubIfdList() && value->GetTag() != kXpTagMakerNote &&
            value->GetTag() != kXpTagPrivateSubIFD) {
            auto* list = static_cast<const XpTiffTagDataIFD*>(value.get());
            if (XpTiffTagDataBase* hit = list->FindTag(tag, true)) return hit;
        }
    }
    return nullptr;
}

namespace {
template <typename T>
typename T::ValueType ValueOf(const XpTiffTagIFD& ifd, uint16_t tag, bool recursive, int type,
                              uint32_t index)
{
    const XpTiffTagDataBase* value = ifd.Find(tag, recursive);
    // The exact type match is what makes the cast below valid. GetLong therefore gives 0 for a
    // sub-IFD list, whose type is 0x8004 rather than 4, and GetShort gives 0 for a LONG. Use Has
    // to tell a stored 0 from a missing tag.
    if (!value || value->GetType() != type || index >= value->GetCount()) return 0;
    return static_cast<const T*>(value)->GetValues()[index];
}
}  // namespace

uint8_t XpTiffTagIFD::GetByte(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOf<XpTiffTagDataByte>(*this, tag, recursive, kXpTiffTypeByte, index);
}

uint8_t XpTiffTagIFD::GetUndefined(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOf<XpTiffTagDataUndefined>(*this, tag, recursive, kXpTiffTypeUndefined, index);
}

uint16_t XpTiffTagIFD::GetShort(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOf<XpTiffTagDataShort>(*this, tag, recursive, kXpTiffTypeShort, index);
}

uint32_t XpTiffTagIFD::GetLong(uint16_t tag, bool recursive, uint32_t index) const
{
    return ValueOf<XpTiffTagDataLong>(*this, tag, recursive, kXpTiffTypeLong, index);
}

const char* XpTiffTagIFD::GetAscii(uint16_t tag, bool recursive) const
{
    const XpTiffTagDataBase* value = Find(tag, recursive);
    if (!value || value->GetType() != kXpTiffTypeAscii) return "";
    // The zero behind the count ends the text, so an ASCII value without its own NUL is returned
    // here, whereas ValueToString gives an empty text for it.
    return static_cast<const XpTiffTagDataAscii*>(value)->GetValues();
}

XpStringT<char> XpTiffTagIFD::GetAsciiString(uint16_t tag, bool recursive) const
{
    return XpStringT<char>(GetAscii(tag, recursive));
}

void XpTiffTagIFD::AddAscii(uint16_t tag, const char* text, long length)
{
    if (!text) text = "";
    const size_t textLength = std::strlen(text);
    const uint32_t count = length < 0 ? static_cast<uint32_t>(textLength + 1)
                                      : static_cast<uint32_t>(length);
    auto* value = new XpTiffTagDataAscii(tag, count);
    // Bounded by the count actually obtained, which is 0 after a failed allocation. "abc" with
    // length -1 has count 4 and copies 3 bytes, the NUL coming from the zeroed array; with length
    // 2 only "ab" is stored.
    std::memcpy(value->GetValues(), text, std::min<size_t>(textLength, value->GetCount()));
    SetTag(value);
}

void XpTiffTagIFD::AddShort(uint16_t tag, uint16_t v)
{
    auto* value = new XpTiffTagDataShort(tag, 1);
    value->GetValues()[0] = v;
    SetTag(value);
}

void XpTiffTagIFD::AddLong(uint16_t tag, uint32_t v)
{
    auto* value = new XpTiffTagDataLong(tag, 1);
    value->GetValues()[0] = v;
    SetTag(value);
}

void XpTiffTagIFD::AddRational(uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    auto* value = new XpTiffTagDataRational(tag, 1);
    value->GetValues()[0] = XpTiffRational{numerator, denominator};
    SetTag(value);
}

void XpTiffTagIFD::AddUndefined(uint16_t tag, const void* bytes, uint32_t length)
{
    auto* value = new XpTiffTagDataUndefined(tag, length);
    // Null bytes leave length zero bytes as the value.
    if (bytes && value->GetCount() > 0) std::memcpy(value->GetValues(), bytes, value->GetCount());
    SetTag(value);
}

// TIFF requires entries in ascending tag order. Pointers to values stay valid but indexes change;
// the tags inside sub-IFDs are not sorted, so each of those needs its own call.
void XpTiffTagIFD::Sort()
{
    std::sort(m_tags.begin(), m_tags.end(),
              [](const auto& a, const auto& b) { return a->GetTag() < b->GetTag(); });
    for (auto& value : m_tags) {
        if (value->IsSubIfdList()) static_cast<XpTiffTagDataIFD*>(value.get())->SyncCount();
    }
}

uint64_t XpTiffTagIFD::GetByteSize(bool recursive) const
{
    // Each entry takes 12 bytes; the other 6 are the 2-byte entry count and the 4-byte offset of
    // the next IFD.
    uint64_t size = 12 * static_cast<uint64_t>(m_tags.size()) + 6;
    if (m_makerNote) size += 12;
    for (const auto& value : m_tags) {
        // A sub-IFD list is written with one offset per IFD it holds, whatever
        // count it was read with: it is measured that way too.
        const uint64_t dataSize =
            value->IsSubIfdList()
                ? 4 * uint64_t{static_cast<const XpTiffTagDataIFD*>(value.get())->GetIFDCount()}
                : value->GetDataSize();
        // Up to 4 bytes fit in the entry itself. A SHORT and a 7-byte text give 24 + 6 + 8 = 38
        // bytes: the SHORT adds nothing and 7 is rounded up to 8. A list of two sub-IFDs adds 8
        // bytes of offsets, a list of one adds none.
        if (dataSize >= 5) size += (dataSize + 1) & ~uint64_t{1};
    }
    // Unlike Find, this descends into maker notes and 0xB028 as well, because their bytes count
    // towards the total.
    if (recursive) {
        for (const auto& value : m_tags) {
            if (!value->IsSubIfdList()) continue;
            const auto* list = static_cast<const XpTiffTagDataIFD*>(value.get());
            for (size_t i = 0; i < list->GetIFDCount(); ++i) {
                size += list->GetIFD(i)->GetByteSize(true);
            }
        }
    }
    return size;
}
