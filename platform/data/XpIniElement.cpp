/*
 * Builds a tree of typed settings values and finds, adds and removes elements in it by path. A
 * container takes the first step off a path, looks up that child and passes the rest to the
 * child's own method, so the walk recurses one level per step. It ends at the last step, at a
 * missing child, or at an element whose inherited default refuses the call. Both containers make
 * children through XpIniCreateElement and hold them in unique_ptr, so removing an element destroys
 * everything below it.
 */
#include "platform/data/XpIniElement.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>

namespace {

// A step inside an array is read the way atoi reads it (leading blanks, an
// optional sign, digits up to the first non-digit; no digits read as 0), with
// values beyond the range of long clamped instead of overflowing.
long ReadPosition(const char* step)
{
    // "12abc" reads as 12 and "abc" as 0, so a step that is not a number addresses the first item.
    // "-1" stays -1, which GetAt and RemoveAt refuse but InsertAt takes as an append.
    char* end = nullptr;
    const long v = std::strtol(step, &end, 10);
    return end == step ? 0 : v;
}

// Splits a path at its first '/'. False when the path is a single step.
bool SplitPath(const XpStringT<char>& path, XpStringT<char>* head, XpStringT<char>* rest)
{
    // "A/B/C" gives head "A" and rest "B/C"; "A/" still counts as two steps, with an empty rest.
    // Head and rest are left untouched when the result is false.
    const long slash = path.Find('/', 0);
    if (slash < 0) return false;
    *head = path.Left(slash);
    *rest = XpStringT<char>(path.GetBuffer() + slash + 1);
    return true;
}

}  // namespace

// ---- XpIniElement defaults ----

XpIniElement::~XpIniElement() = default;

// These defaults also end a path that runs on past a scalar: if "Name" holds a string,
// Get("Name/X") arrives here with "X" and answers null, while Add and Remove answer 0x8501. A
// dictionary does not override GetAt, InsertAt or RemoveAt, so its entries cannot be reached by
// position.
long XpIniElement::Count() const { return 0; }
XpIniElement* XpIniElement::GetAt(long) const { return nullptr; }
XpIniElement* XpIniElement::Get(const XpStringT<char>&) const { return nullptr; }
int32_t XpIniElement::RemoveAt(long) { return kXpIniErrUnsupported; }
int32_t XpIniElement::Remove(const XpStringT<char>&) { return kXpIniErrUnsupported; }
int32_t XpIniElement::Load(const char*) { return kXpIniErrUnsupported; }
int32_t XpIniElement::Save(const char*) { return kXpIniErrUnsupported; }
int32_t XpIniElement::InsertAt(long, int32_t, int64_t) { return kXpIniErrUnsupported; }
int32_t XpIniElement::Add(const XpStringT<char>&, int32_t, int64_t) { return kXpIniErrUnsupported; }
// A getter of the wrong type leaves the output unwritten, so callers must check the status before
// using the value.
int32_t XpIniElement::GetBool(bool*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::GetInt32(int32_t*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::GetInt64(int64_t*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::GetReal(double*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::GetString(XpStringT<char>*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::GetDate(XpDateTime*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::GetMemChunk(XpAbstractFile*) const { return kXpIniErrUnsupported; }
int32_t XpIniElement::SetInt(int64_t) { return kXpIniErrUnsupported; }
int32_t XpIniElement::SetReal(double) { return kXpIniErrUnsupported; }
int32_t XpIniElement::SetString(const char*) { return kXpIniErrUnsupported; }

// ---- creation ----

int32_t XpIniCreateElement(int32_t type, XpIniElement** out, int64_t initialValue)
{
    if (!out) return kXpFileGenericBadArgument;
    *out = nullptr;
    XpIniElement* e = nullptr;
    switch (type) {
    case kXpIniTypeBool:
        // The cast drops the high half before the test: 2 gives true, 0x100000000 gives false.
        e = new (std::nothrow) XpIniBool(static_cast<int32_t>(initialValue) != 0);
        break;
    case kXpIniTypeInt: e = new (std::nothrow) XpIniInt(initialValue); break;
    case kXpIniTypeReal: e = new (std::nothrow) XpIniReal(); break;
    case kXpIniTypeString: e = new (std::nothrow) XpIniString(); break;
    case kXpIniTypeMemChunk: e = new (std::nothrow) XpIniMemChunk(); break;
    case kXpIniTypeDate: e = new (std::nothrow) XpIniDate(); break;
    case kXpIniTypeArray: e = new (std::nothrow) XpIniArray(); break;
    case kXpIniTypeDict: e = new (std::nothrow) XpIniDict(); break;
    default: return kXpIniErrBadType;
    }
    // On success the caller owns the raw pointer; InsertAt and AddEntry put it in a unique_ptr
    // straight away.
    if (!e) return kXpFileMemoryAllocFailed;
    *out = e;
    return kXpIniOK;
}

// ---- scalars ----

int32_t XpIniBool::GetBool(bool* out) const
{
    if (!out) return kXpFileGenericBadArgument;
    *out = m_value != 0;
    return kXpIniOK;
}

int32_t XpIniBool::SetBool(bool value)
{
    m_value = value ? 1 : 0;
    return kXpIniOK;
}

int32_t XpIniInt::GetInt32(int32_t* out) const
{
    if (!out) return kXpFileGenericBadArgument;
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(m_value)));
    // The output is written even when the status is an error: 2147483648 is stored as -2147483648
    // and answers 0x8509.
    return (m_value < INT32_MIN || m_value > INT32_MAX) ? kXpIniErrInt32Range : kXpIniOK;
}

int32_t XpIniInt::GetInt64(int64_t* out) const
{
    if (!out) return kXpFileGenericBadArgument;
    *out = m_value;
    return kXpIniOK;
}

int32_t XpIniInt::SetInt(int64_t value)
{
    m_value = value;
    return kXpIniOK;
}

int32_t XpIniReal::GetReal(double* out) const
{
    if (!out) return kXpFileGenericBadArgument;
    *out = m_value;
    return kXpIniOK;
}

int32_t XpIniReal::SetReal(double value)
{
    m_value = value;
    return kXpIniOK;
}

int32_t XpIniString::GetString(XpStringT<char>* out) const
{
    if (!out) return kXpFileGenericBadArgument;
    *out = m_value;
    return kXpIniOK;
}

int32_t XpIniString::SetString(const char* text)
{
    m_value = text ? text : "";
    return kXpIniOK;
}

int32_t XpIniMemChunk::GetMemChunk(XpAbstractFile* target) const
{
    if (!target) return kXpFileGenericBadArgument;
    (void)target->SetSize(0);
    // The target was emptied first, so a shorter chunk leaves no tail of the target's earlier
    // bytes.
    const int64_t size = m_chunk.GetSize();
    // An empty chunk leaves an empty target; there is nothing to write.
    if (size <= 0) return kXpIniOK;
    return target->Write(m_chunk.GetData(), static_cast<uint64_t>(size), nullptr);
}

int32_t XpIniMemChunk::SetMemChunk(const XpMemoryFile* source)
{
    if (!source) return kXpFileGenericBadArgument;
    // With the chunk itself as source, emptying it below would destroy the bytes about to be
    // copied.
    if (source == &m_chunk) return kXpIniOK;
    // A chunk that never held bytes has no buffer yet and refuses SetSize.
    (void)m_chunk.SetSize(0);
    // The old content is given up before this write, and nothing restores it if the write fails.
    return m_chunk.Write(source->GetData(), static_cast<uint64_t>(source->GetSize()), nullptr);
}

int32_t XpIniDate::GetDate(XpDateTime* out) const
{
    // The status is kXpIniOK even when the stored date is invalid, so the caller has to check the
    // date itself.
    if (!out) return kXpFileGenericBadArgument;
    *out = m_value;
    return kXpIniOK;
}

int32_t XpIniDate::SetDate(const XpDateTime* value)
{
    if (!value) return kXpFileGenericBadArgument;
    m_value = *value;
    // A file form left here would still be reported by GetOutOfRangeDate beside the new value.
    m_outOfRange = XpStringT<char>();
    return kXpIniOK;
}

// ---- arrays ----

XpIniArray::~XpIniArray()
{
    // Items are destroyed front to back.
    for (auto& item : m_items) item.reset();
}

long XpIniArray::Count() const
{
    return static_cast<long>(m_items.size());
}

XpIniElement* XpIniArray::GetAt(long index) const
{
    // Negative positions must be turned away before the cast to size_t, which would make them
    // huge.
    if (index < 0 || index >= Count()) return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

int32_t XpIniArray::InsertAt(long index, int32_t type, int64_t initialValue)
{
    if (index == -1) index = Count();
    // Count itself is allowed here, unlike in GetAt and RemoveAt: with 3 items, 3 appends and 4
    // answers 0x8502.
    if (index < 0 || index > Count()) return kXpIniErrNotFound;
    XpIniElement* e = nullptr;
    const int32_t status = XpIniCreateElement(type, &e, initialValue);
    if (status != kXpIniOK) return status;
    // Ownership is taken before the vector grows, so the new element is freed if that allocation
    // throws.
    std::unique_ptr<XpIniElement> owned(e);
    try {
        m_items.insert(m_items.begin() + index, std::move(owned));
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
    return kXpIniOK;
}

int32_t XpIniArray::RemoveAt(long index)
{
    if (index < 0 || index >= Count()) return kXpIniErrNotFound;
    // Later items move down one position, but pointers to them stay valid because only the
    // unique_ptrs move.
    m_items.erase(m_items.begin() + index);
    return kXpIniOK;
}

XpIniElement* XpIniArray::Get(const XpStringT<char>& path) const
{
    XpStringT<char> head, rest;
    if (!SplitPath(path, &head, &rest)) return GetAt(ReadPosition(path));
    // For "2/Name" this picks item 2 and asks it for "Name".
    XpIniElement* child = GetAt(ReadPosition(head));
    return child ? child->Get(rest) : nullptr;
}

int32_t XpIniArray::Add(const XpStringT<char>& path, int32_t type, int64_t initialValue)
{
    XpStringT<char> head, rest;
    // The last step is an insertion point, not a key: "1" pushes the present item 1 up, and "-1"
    // appends.
    if (!SplitPath(path, &head, &rest)) return InsertAt(ReadPosition(path), type, initialValue);
    XpIniElement* child = GetAt(ReadPosition(head));
    return child ? child->Add(rest, type, initialValue) : kXpIniErrNotFound;
}

int32_t XpIniArray::Remove(const XpStringT<char>& path)
{
    XpStringT<char> head, rest;
    // "-1" does not mean the last item here; RemoveAt answers 0x8502 for it.
    if (!SplitPath(path, &head, &rest)) return RemoveAt(ReadPosition(path));
    XpIniElement* child = GetAt(ReadPosition(head));
    return child ? child->Remove(rest) : kXpIniErrNotFound;
}

// ---- dictionaries ----

XpIniDict::~XpIniDict()
{
    // The map's own destructor promises no order of destruction; RemoveAll goes from the first key
    // on.
    RemoveAll();
}

XpIniDict* XpIniDict::Create()
{
    XpIniDict* d = new (std::nothrow) XpIniDict();
    // Dictionaries made by XpIniCreateElement stay unmarked, so Delete ignores a nested one and
    // its container remains the sole owner.
    if (d) d->m_created = true;
    return d;
}

void XpIniDict::Delete(XpIniDict* dict)
{
    if (dict && dict->m_created) delete dict;
}

long XpIniDict::Count() const
{
    return static_cast<long>(m_entries.size());
}

void XpIniDict::RemoveAll()
{
    while (!m_entries.empty()) m_entries.erase(m_entries.begin());
}

std::vector<XpStringT<char>> XpIniDict::GetKeys() const
{
    std::vector<XpStringT<char>> keys;
    keys.reserve(m_entries.size());
    // The keys are collected in a separate vector, so a caller may remove entries while walking
    // the result.
    for (const auto& entry : m_entries) keys.push_back(entry.first);
    return keys;
}

XpIniElement* XpIniDict::Get(const XpStringT<char>& path) const
{
    XpStringT<char> head, rest;
    const bool nested = SplitPath(path, &head, &rest);
    // "Strings/PaletteTitle/Histogram" looks up "Strings" here and passes on
    // "PaletteTitle/Histogram".
    const auto it = m_entries.find(nested ? head : path);
    if (it == m_entries.end()) return nullptr;
    return nested ? it->second->Get(rest) : it->second.get();
}

int32_t XpIniDict::Add(const XpStringT<char>& path, int32_t type, int64_t initialValue)
{
    XpStringT<char> head, rest;
    if (SplitPath(path, &head, &rest)) {
        const auto it = m_entries.find(head);
        // Missing parents are not created: adding "A/B" before "A" exists answers 0x8502.
        return it == m_entries.end() ? kXpIniErrNotFound
                                     : it->second->Add(rest, type, initialValue);
    }
    return AddEntry(path, type, initialValue);
}

int32_t XpIniDict::AddEntry(const XpStringT<char>& path, int32_t type, int64_t initialValue)
{
    // Checked before anything is created, because emplace would silently drop the new element and
    // the call would still report success.
    if (m_entries.find(path) != m_entries.end()) return kXpIniErrExists;
    XpIniElement* e = nullptr;
    const int32_t status = XpIniCreateElement(type, &e, initialValue);
    if (status != kXpIniOK) return status;
    std::unique_ptr<XpIniElement> owned(e);
    try {
        // The key gets a body of its own, so a later write through the
        // caller's string cannot change a stored key.
        XpStringT<char> key(path.GetBuffer());
        m_entries.emplace(key, std::move(owned));
    } catch (const std::bad_alloc&) {
        return kXpFileMemoryAllocFailed;
    }
    return kXpIniOK;
}

int32_t XpIniDict::Remove(const XpStringT<char>& path)
{
    XpStringT<char> head, rest;
    if (SplitPath(path, &head, &rest)) {
        const auto it = m_entries.find(head);
        return it == m_entries.end() ? kXpIniErrNotFound : it->second->Remove(rest);
    }
    return RemoveEntry(path);
}

int32_t XpIniDict::RemoveEntry(const XpStringT<char>& key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return kXpIniErrNotFound;
    // This destroys the element and its whole subtree, so pointers obtained from Get or GetEntry
    // into it dangle afterwards.
    m_entries.erase(it);
    return kXpIniOK;
}

XpIniElement* XpIniDict::GetEntry(const XpStringT<char>& key) const
{
    // The key is not split: "a/b" finds the entry with that very key, where Get would look for "b"
    // inside "a".
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.get();
}
