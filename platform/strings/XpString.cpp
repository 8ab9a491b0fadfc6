/*
 * Keeps text in reference-counted, zero-terminated bodies that strings share until one of them
 * writes. Copying or assigning a string only moves references. The writing calls, including
 * formatting and replacing, end in copy() or concatenate(), which make the body private with
 * clone(), change it, and then refresh the string's stored data pointer, since a resize can move
 * the block. Substrings and joins are built in a fresh body whose first reference the result
 * adopts. Default-constructed strings take their empty body from a per-thread map behind a lock.
 */
#include "platform/strings/XpString.h"

#include <locale.h>
#include <pthread.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>

#include "platform/sync/XpLock.h"

namespace {

// A string that cannot get memory ends the process, as operator new does
// without a handler; the string layer reports nothing and throws nothing.
[[noreturn]] void outOfMemory()
{
    std::fputs("XpStringT: out of memory\n", stderr);
    std::abort();
}

// Counts elements up to the terminator, not bytes; the overloads let the body template serve both
// character types.
size_t textLength(const char* text) { return std::strlen(text); }
size_t textLength(const wchar_t* text) { return std::wcslen(text); }

template <typename T> const T* emptyText();
template <> const char* emptyText<char>() { return ""; }
template <> const wchar_t* emptyText<wchar_t>() { return L""; }

// The largest accepted length is 2147483519, whose rounded capacity 2147483520 still fits in
// int32_t. Anything longer ends the process, so a length that comes back from here can be narrowed
// and rounded without overflow.
int32_t checkedLength(size_t length)
{
    // Leave room for the capacity rounding (a multiple of 64 above the length).
    if (length > static_cast<size_t>(INT32_MAX) - 128)
        outOfMemory();
    return static_cast<int32_t>(length);
}

// Printf-style formatting of the numbers: Format always uses the C locale,
// LocalizedFormat the locale the user's environment names.
locale_t cLocale()
{
    // Built once, on first use, and kept for the life of the process, because any thread may have
    // it installed at any moment.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

locale_t userLocale()
{
    // The environment is read on the first call only; later changes to it have no effect here. If
    // it names a locale that cannot be loaded, the C locale stands in.
    static locale_t locale = [] {
        locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        return user ? user : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

} // namespace

// ---------------------------------------------------------------------------
// _XpStringBuffer

template <typename T> _XpStringBuffer<T>::_XpStringBuffer(const T* text)
{
    if (!text)
        text = emptyText<T>();
    assign(text, checkedLength(textLength(text)));
}

template <typename T> _XpStringBuffer<T>::_XpStringBuffer(const T* text, long count)
{
    assign(text, count);
}

// Replaces the contents with count characters. The text must not lie in this body, because
// allocBuffer() may move or shrink the block before the copy; XpStringT::copy() sees to that. A
// negative count turns into a huge size_t and ends in outOfMemory().
template <typename T> void _XpStringBuffer<T>::assign(const T* text, long count)
{
    m_length = checkedLength(static_cast<size_t>(count));
    allocBuffer(m_length);
    if (count > 0)
        std::memcpy(m_data, text, static_cast<size_t>(count) * sizeof(T));
    m_data[count] = 0;
}

template <typename T> _XpStringBuffer<T>::~_XpStringBuffer() { std::free(m_data); }

// Only the block and m_capacity change here; the caller sets the length and the terminator
// afterwards.
template <typename T> void _XpStringBuffer<T>::allocBuffer(long need)
{
    if (need < 0)
        need = 0;
    if (need > static_cast<long>(INT32_MAX) - 128)
        outOfMemory();
    // The result is strictly greater than need, which leaves room for the terminator: 0 and 63
    // give 64, while 64 gives 128.
    const int32_t capacity = static_cast<int32_t>((need / 64) * 64 + 64);
    // Keeping a block that is somewhat too large avoids reallocating back and forth. With a
    // capacity of 512, a need of 200 rounds to 256 and the block stays; a need of 100 rounds to
    // 128, under half, and it shrinks.
    if (m_data && m_capacity >= capacity && (m_capacity <= 128 || capacity >= m_capacity / 2))
        return;
    // realloc acts as malloc for a new body and otherwise preserves the old characters, which
    // Append() and join() rely on when they grow a body that already holds text.
    T* block = static_cast<T*>(std::realloc(m_data, static_cast<size_t>(capacity) * sizeof(T)));
    if (!block)
        outOfMemory();
    m_data = block;
    m_capacity = capacity;
}

template <typename T> void _XpStringBuffer<T>::Append(const T* text)
{
    if (!text)
        text = emptyText<T>();
    // The text may be this body's own characters, which a reallocation moves.
    const bool own = m_data && text >= m_data && text <= m_data + m_length;
    // Remembered as an offset, since the pointer itself is stale once allocBuffer() has moved the
    // block.
    const long offset = own ? text - m_data : 0;
    // Measured before anything is written: when the text is the body's own, the copy overwrites
    // the terminator that marks its end.
    const long n = static_cast<long>(textLength(text));
    const long total = static_cast<long>(m_length) + n;
    checkedLength(static_cast<size_t>(total));
    allocBuffer(total);
    const T* source = own ? m_data + offset : text;
    std::memmove(m_data + m_length, source, static_cast<size_t>(n) * sizeof(T));
    m_length = static_cast<int32_t>(total);
    m_data[m_length] = 0;
}

// Measures the text again up to its first zero and rounds the capacity afresh, so the new body
// does not inherit spare room from the old one.
template <typename T> _XpStringBuffer<T>* _XpStringBuffer<T>::Clone() const
{
    return new _XpStringBuffer<T>(m_data);
}

template <typename T> int32_t _XpStringBuffer<T>::Release()
{
    // The release half publishes this holder's writes and the acquire half lets the last holder
    // see everyone else's before it deletes. The count is kept in a local because the object may
    // be gone by the return.
    const int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

template class _XpStringBuffer<char>;
template class _XpStringBuffer<wchar_t>;

// ---------------------------------------------------------------------------
// XpStringT<char>

namespace {

// Every default-constructed string of a thread shares that thread's empty
// body. Entries are never removed; they live until process exit.
_XpStringBuffer<char>* threadEmptyCharBuffer()
{
    // One lock guards the map for all threads; it is held only for the lookup and the insertion.
    static XpCriticalSection lockObject;
    static std::map<pthread_t, XpStringT<char>> nullStringMap;
    const pthread_t self = pthread_self();
    _XpStringBuffer<char>* buffer;
    {
        XpSingleLock lock(&lockObject);
        auto it = nullStringMap.find(self);
        // The entry is built from a literal, not by the default constructor, which would call this
        // function again while the lock is held.
        if (it == nullStringMap.end())
            it = nullStringMap.emplace(self, XpStringT<char>("")).first;
        buffer = const_cast<_XpStringBuffer<char>*>(it->second.GetStringBuffer());
    }
    // The entry keeps its reference for ever, so the body cannot go away here.
    buffer->AddRef();
    return buffer;
}

_XpStringBuffer<wchar_t>* threadEmptyWideBuffer()
{
    static XpCriticalSection lockObject;
    static std::map<pthread_t, XpStringT<wchar_t>> nullStringMap;
    const pthread_t self = pthread_self();
    _XpStringBuffer<wchar_t>* buffer;
    {
        XpSingleLock lock(&lockObject);
        auto it = nullStringMap.find(self);
        if (it == nullStringMap.end())
            it = nullStringMap.emplace(self, XpStringT<wchar_t>(L"")).first;
        buffer = const_cast<_XpStringBuffer<wchar_t>*>(it->second.GetStringBuffer());
    }
    // This reference belongs to the caller; the string that receives the body gives it back in its
    // destructor or when it changes bodies.
    buffer->AddRef();
    return buffer;
}

} // namespace

// The map entry holds one reference and this string another, so clone() finds a count above 1 and
// copies before the first write.
XpStringT<char>::XpStringT() : m_pBuffer(threadEmptyCharBuffer()) { refresh(); }

// A new body starts with a count of 1, and that reference becomes this string's own; an AddRef
// here would leak the body.
XpStringT<char>::XpStringT(const char* text) : m_pBuffer(new _XpStringBuffer<char>(text)) { refresh(); }

XpStringT<char>::XpStringT(const XpStringT& other) : m_pBuffer(other.m_pBuffer)
{
    m_pBuffer->AddRef();
    refresh();
}

XpStringT<char>::~XpStringT()
{
    if (m_pBuffer)
        m_pBuffer->Release();
    m_pBuffer = nullptr;
    m_pString = nullptr;
}

XpStringT<char>& XpStringT<char>::Assign(const XpStringT& other)
{
    // Compares bodies, not objects, so this covers both self-assignment and two strings that
    // already share; the count is right as it stands.
    if (m_pBuffer == other.m_pBuffer)
        return *this;
    other.m_pBuffer->AddRef();
    m_pBuffer->Release();
    m_pBuffer = other.m_pBuffer;
    refresh();
    return *this;
}

XpStringT<char>& XpStringT<char>::Assign(const char* text)
{
    copy(text);
    return *this;
}

// Tests against the whole capacity, not just the length, so a pointer to the terminator counts as
// inside too. Null is never inside.
bool XpStringT<char>::aliases(const char* text) const
{
    const char* data = m_pBuffer->Data();
    return text && text >= data && text < data + m_pBuffer->Capacity();
}

// Must run before any change to the body. A count of 1 means no other string can see the
// characters, so they may be changed in place; otherwise this string trades its reference for a
// private copy.
void XpStringT<char>::clone()
{
    if (m_pBuffer->RefCount() != 1) {
        _XpStringBuffer<char>* mine = m_pBuffer->Clone();
        m_pBuffer->Release();
        m_pBuffer = mine;
    }
    refresh();
}

void XpStringT<char>::copy(const char* text)
{
    if (!text)
        text = "";
    // A text that lies in this string's own body stays readable while the
    // body is replaced or resized: keep the old body alive and build anew.
    _XpStringBuffer<char>* keep = nullptr;
    // The extra reference does two jobs: it keeps the text readable, and it lifts the count above
    // 1 so that clone() must move this string to another body. Assigning s.GetBuffer() + 2 to s
    // therefore reads from the old body and writes to the new one.
    if (aliases(text)) {
        keep = m_pBuffer;
        keep->AddRef();
    }
    clone();
    m_pBuffer->assign(text, checkedLength(std::strlen(text)));
    refresh();
    if (keep)
        keep->Release();
}

void XpStringT<char>::concatenate(const char* text)
{
    if (!text)
        text = "";
    _XpStringBuffer<char>* keep = nullptr;
    // With a count of 1 no such care is needed: clone() leaves the body in place and the body's
    // Append() copes with its own characters.
    if (aliases(text) && m_pBuffer->RefCount() != 1) {
        // clone() would release the body the text lies in.
        keep = m_pBuffer;
        keep->AddRef();
    }
    clone();
    m_pBuffer->Append(text);
    refresh();
    if (keep)
        keep->Release();
}

XpStringT<char>& XpStringT<char>::Append(const char* text)
{
    concatenate(text);
    return *this;
}

// The text must not be null here or in the comparisons and searches below. The order is that of
// unsigned bytes, which for UTF-8 is also code point order.
int XpStringT<char>::Compare(const char* text) const { return std::strcmp(GetBuffer(), text); }

int XpStringT<char>::CompareNoCase(const char* text) const { return strcasecmp(GetBuffer(), text); }

// start must lie between 0 and the length, as it is added to the pointer unchecked. Searching for
// the zero character finds the terminator and returns its index.
long XpStringT<char>::Find(char c, long start) const
{
    const char* data = GetBuffer();
    const char* hit = std::strchr(data + start, c);
    return hit ? hit - data : -1;
}

long XpStringT<char>::Find(const char* text, long start) const
{
    const char* data = GetBuffer();
    const char* hit = std::strstr(data + start, text);
    return hit ? hit - data : -1;
}

long XpStringT<char>::ReverseFind(char c) const
{
    const char* data = GetBuffer();
    const char* hit = std::strrchr(data, c);
    return hit ? hit - data : -1;
}

// Counts are bytes of the UTF-8 text, not characters. A count that covers the whole text returns a
// string sharing this body, with nothing copied.
XpStringT<char> XpStringT<char>::Left(long count) const
{
    if (count < 0)
        count = 0;
    if (count >= Length())
        return *this;
    return XpStringT(new _XpStringBuffer<char>(GetBuffer(), count), Adopt{});
}

XpStringT<char> XpStringT<char>::Right(long count) const
{
    if (count < 0)
        count = 0;
    const long length = Length();
    if (count >= length)
        return *this;
    // For "hello" and a count of 2 the copy starts at offset 5 - 2 = 3 and yields "lo".
    return XpStringT(new _XpStringBuffer<char>(GetBuffer() + (length - count), count), Adopt{});
}

XpStringT<char> XpStringT<char>::Mid(long start, long count) const
{
    if (start < 0)
        start = 0;
    if (start >= Length())
        return *this;
    // Drops the front, then cuts the end: Mid(1, 3) of "hello" takes Right(4), "ello", and then
    // Left(3), "ell".
    return Right(Length() - start).Left(count);
}

// The result is completed outside the string before copy() or concatenate() stores it, so the
// arguments may point into this string's own text.
void XpStringT<char>::formatInto(bool append, bool localized, const char* format, va_list args)
{
    // uselocale changes the calling thread only. Each way out has to put the previous locale back,
    // or the thread's later number formatting would change.
    const locale_t previous = uselocale(localized ? userLocale() : cLocale());
    char local[256];
    va_list attempt;
    // vsnprintf uses up the argument list it is given, so each attempt works on a fresh copy and
    // args stays intact for the next.
    va_copy(attempt, args);
    int count = std::vsnprintf(local, sizeof local, format, attempt);
    va_end(attempt);
    // A count equal to the buffer size is already too long, because the terminator needs a place
    // as well.
    if (count >= 0 && count < static_cast<int>(sizeof local)) {
        uselocale(previous);
        append ? concatenate(local) : copy(local);
        return;
    }

    // Longer results: heap blocks growing by 512 bytes. The attempts are
    // bounded; past the stepped sizes one last block of the size the
    // formatter reported is tried, and a format the formatter keeps rejecting
    // leaves the string as it was.
    constexpr int kSteppedAttempts = 64;
    constexpr int kRejectedAttempts = 4;
    int rejected = count < 0 ? 1 : 0;
    long known = count;
    // A result of 700 characters fails at 512 bytes and fits at 1024 on the second step. One of
    // 40000 outgrows the last step of 32768 and gets a block of 40001 on the extra round.
    for (int k = 1; k <= kSteppedAttempts + 1; ++k) {
        size_t size;
        if (k <= kSteppedAttempts)
            size = 512u * static_cast<size_t>(k);
        else if (known >= 0 && known < INT_MAX)
            size = static_cast<size_t>(known) + 1;
        else
            break;
        char* block = static_cast<char*>(std::malloc(size));
        if (!block)
            outOfMemory();
        block[0] = 0;
        va_copy(attempt, args);
        count = std::vsnprintf(block, size, format, attempt);
        va_end(attempt);
        if (count >= 0 && static_cast<size_t>(count) < size) {
            uselocale(previous);
            append ? concatenate(block) : copy(block);
            std::free(block);
            return;
        }
        std::free(block);
        if (count < 0) {
            // The attempt on the local buffer counts too, so a format that is rejected each time
            // gets three heap attempts before the loop gives up.
            if (++rejected >= kRejectedAttempts)
                break;
        } else {
            known = count;
        }
    }
    uselocale(previous);
}

void XpStringT<char>::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(false, false, format, args);
    va_end(args);
}

void XpStringT<char>::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(true, false, format, args);
    va_end(args);
}

void XpStringT<char>::LocalizedFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatInto(false, true, format, args);
    va_end(args);
}

// Works on a separate block and stores it at the end, so from and to may point into this string.
// Unlike the rest of the class, it returns 0 and leaves the text alone when the block cannot be
// had.
int XpStringT<char>::Replace(const char* from, const char* to)
{
    if (!to)
        to = "";
    if (!from || !*from)
        return 0;
    const char* text = GetBuffer();
    const size_t p = std::strlen(from);
    const size_t r = std::strlen(to);
    const size_t length = static_cast<size_t>(Length());

    // Matches do not overlap, since the search resumes after the whole match: "aa" occurs once in
    // "aaa". The copying loop below steps the same way, so the size computed from this count fits.
    size_t occurrences = 0;
    for (const char* hit = std::strstr(text, from); hit; hit = std::strstr(hit + p, from))
        ++occurrences;
    if (occurrences == 0)
        return 0;

    // Replacing "X" by "yy" in "aXbX" gives 4 - 2 + 1 = 3 for the kept characters and the
    // terminator, then 2 * 2 more, 7 in all for "ayybyy".
    size_t size = length - occurrences * p + 1;
    // Checks that the multiplication and addition below cannot wrap; testing r first avoids a
    // division by zero.
    if (r > 0 && occurrences > (SIZE_MAX - size) / r)
        return 0;
    size += occurrences * r;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block)
        return 0;

    char* out = block;
    const char* scan = text;
    for (const char* hit = std::strstr(scan, from); hit; hit = std::strstr(scan, from)) {
        std::memcpy(out, scan, static_cast<size_t>(hit - scan));
        out += hit - scan;
        std::memcpy(out, to, r);
        out += r;
        scan = hit + p;
    }
    const size_t tail = std::strlen(scan);
    std::memcpy(out, scan, tail);
    out[tail] = 0;

    copy(block);
    std::free(block);
    return static_cast<int>(occurrences);
}

// Copies a into a new body, grows it and places b behind it. The operands are only read, so both
// may be the same string.
XpStringT<char> XpStringT<char>::join(const char* a, long lengthA, const char* b, long lengthB)
{
    const long total = lengthA + lengthB;
    auto* buffer = new _XpStringBuffer<char>(a, lengthA);
    checkedLength(static_cast<size_t>(total));
    // Comes before the copy of b, because the body was sized for a alone.
    buffer->allocBuffer(total);
    std::memcpy(buffer->m_data + lengthA, b, static_cast<size_t>(lengthB));
    buffer->m_length = static_cast<int32_t>(total);
    buffer->m_data[total] = 0;
    return XpStringT(buffer, Adopt{});
}

XpStringT<char> operator+(const XpStringT<char>& a, const XpStringT<char>& b)
{
    return XpStringT<char>::join(a.GetBuffer(), a.Length(), b.GetBuffer(), b.Length());
}

XpStringT<char> operator+(const XpStringT<char>& a, const char* b)
{
    return XpStringT<char>::join(a.GetBuffer(), a.Length(), b, static_cast<long>(std::strlen(b)));
}

XpStringT<char> operator+(const char* a, const XpStringT<char>& b)
{
    return XpStringT<char>::join(a, static_cast<long>(std::strlen(a)), b.GetBuffer(), b.Length());
}

bool operator==(const XpStringT<char>& a, const XpStringT<char>& b) { return std::strcmp(a.GetBuffer(), b.GetBuffer()) == 0; }
bool operator==(const XpStringT<char>& a, const char* b) { return std::strcmp(a.GetBuffer(), b) == 0; }
bool operator==(const char* a, const XpStringT<char>& b) { return std::strcmp(a, b.GetBuffer()) == 0; }
bool operator!=(const XpStringT<char>& a, const XpStringT<char>& b) { return !(a == b); }
bool operator!=(const XpStringT<char>& a, const char* b) { return !(a == b); }
bool operator<(const XpStringT<char>& a, const XpStringT<char>& b) { return std::strcmp(a.GetBuffer(), b.GetBuffer()) < 0; }

XpStringT<char> XpGetNativePath(const XpStringT<char>& path) { return path; }

// ---------------------------------------------------------------------------
// XpStringT<wchar_t>

XpStringT<wchar_t>::XpStringT() : m_pBuffer(threadEmptyWideBuffer()) { refresh(); }

XpStringT<wchar_t>::XpStringT(const wchar_t* text) : m_pBuffer(new _XpStringBuffer<wchar_t>(text)) { refresh(); }

XpStringT<wchar_t>::XpStringT(const XpStringT& other) : m_pBuffer(other.m_pBuffer)
{
    m_pBuffer->AddRef();
    refresh();
}

XpStringT<wchar_t>::~XpStringT()
{
    if (m_pBuffer)
        m_pBuffer->Release();
    m_pBuffer = nullptr;
    m_pString = nullptr;
}

XpStringT<wchar_t>& XpStringT<wchar_t>::Assign(const XpStringT& other)
{
    if (m_pBuffer == other.m_pBuffer)
        return *this;
    other.m_pBuffer->AddRef();
    m_pBuffer->Release();
    m_pBuffer = other.m_pBuffer;
    refresh();
    return *this;
}

void XpStringT<wchar_t>::clone()
{
    if (m_pBuffer->RefCount() != 1) {
        _XpStringBuffer<wchar_t>* mine = m_pBuffer->Clone();
        m_pBuffer->Release();
        m_pBuffer = mine;
    }
    refresh();
}

void XpStringT<wchar_t>::copy(const wchar_t* text)
{
    if (!text)
        text = L"";
    // The same protection as in the char version: the old body is held while clone() moves this
    // string off it.
    _XpStringBuffer<wchar_t>* keep = nullptr;
    const wchar_t* data = m_pBuffer->Data();
    if (text >= data && text < data + m_pBuffer->Capacity()) {
        keep = m_pBuffer;
        keep->AddRef();
    }
    clone();
    m_pBuffer->assign(text, checkedLength(std::wcslen(text)));
    refresh();
    if (keep)
        keep->Release();
}

XpStringT<char> XpStringT<wchar_t>::GetAnsiString() const
{
    // wchar_t holds UCS-4 code points here; the UTF-8 form is written
    // directly, so the result does not depend on the process locale.
    const wchar_t* text = GetBuffer();
    const size_t length = static_cast<size_t>(Length());
    // Four bytes per character is the longest UTF-8 form; the limit keeps even that worst case
    // within what checkedLength() accepts.
    if (length > (static_cast<size_t>(INT32_MAX) - 128) / 4)
        outOfMemory();
    char* out = static_cast<char*>(std::malloc(4 * length + 1));
    if (!out)
        outOfMemory();
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        // As an unsigned value a negative wchar_t becomes very large, so the range test below
        // catches it together with the surrogates.
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        // Each branch puts the high bits in the lead byte and six bits in each following byte:
        // U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC.
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[n] = 0;
    XpStringT<char> result(out);
    std::free(out);
    return result;
}
