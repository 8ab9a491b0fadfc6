#pragma once
// The string of the whole system: zero-terminated UTF-8 bytes whose body is
// shared between copies and copied only when a holder writes (copy on write).
// XpStringT<wchar_t> is a small companion over 4-byte characters that exists
// to be converted to UTF-8.
//
// One string object is not safe for use from two threads at once; different
// strings sharing one body may be used on different threads.

#include <atomic>
#include <cstdarg>
#include <cstdint>

template <typename T> class _XpStringBuffer {
public:
    // A new body holding a copy of the text (null counts as empty); the
    // reference count starts at 1.
    explicit _XpStringBuffer(const T* text);
    // A new body holding the first `count` characters of `text`.
    _XpStringBuffer(const T* text, long count);
    ~_XpStringBuffer();
    _XpStringBuffer(const _XpStringBuffer&) = delete;
    _XpStringBuffer& operator=(const _XpStringBuffer&) = delete;

    // Makes room for `need` characters plus the terminator. Blocks grow in
    // steps of 64 characters and shrink only from above 128 characters, and
    // only when the need falls under half the capacity.
    void allocBuffer(long need);
    // Appends a text; the body's own characters may be passed.
    void Append(const T* text);
    // A new body with this body's text, reference count 1.
    _XpStringBuffer* Clone() const;

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and deletes the body at the last; returns the count left.
    int32_t Release();

    T* Data() const { return m_data; }
    int32_t Length() const { return m_length; }
    int32_t Capacity() const { return m_capacity; }
    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

private:
    template <typename> friend class XpStringT;
    void assign(const T* text, long count);

    T* m_data = nullptr;
    int32_t m_length = 0;
    int32_t m_capacity = 0;
    std::atomic<int32_t> m_refCount{1};
};

template <typename T = char> class XpStringT;

template <> class XpStringT<char> {
public:
    XpStringT();
    XpStringT(const char* text);  // NOLINT: implicit by design, like a literal
    XpStringT(const XpStringT& other);
    ~XpStringT();

    XpStringT& Assign(const XpStringT& other);
    XpStringT& operator=(const XpStringT& other) { return Assign(other); }
    XpStringT& Assign(const char* text);
    XpStringT& operator=(const char* text) { return Assign(text); }

    XpStringT GetString() const { return *this; }

    // The body's characters; a write through them is seen by every string
    // sharing the body.
    char* GetBuffer() { return m_pBuffer->Data(); }
    const char* GetBuffer() const { return m_pBuffer->Data(); }
    operator char*() { return m_pBuffer->Data(); }
    operator const char*() const { return m_pBuffer->Data(); }

    long Length() const { return m_pBuffer->Length(); }
    bool IsEmpty() const { return m_pBuffer->Length() == 0; }
    char& At(long index) { return m_pBuffer->Data()[index]; }
    const char& At(long index) const { return m_pBuffer->Data()[index]; }
    char& operator[](int index) { return m_pBuffer->Data()[index]; }
    const char& operator[](int index) const { return m_pBuffer->Data()[index]; }

    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    // Index of the first occurrence at or after start, -1 when absent.
    long Find(char c, long start = 0) const;
    long Find(const char* text, long start = 0) const;
    long ReverseFind(char c) const;
    XpStringT Left(long count) const;
    XpStringT Right(long count) const;
    XpStringT Mid(long start, long count) const;

    void copy(const char* text);
    void concatenate(const char* text);
    XpStringT& Append(const char* text);
    XpStringT& operator+=(const char* text) { return Append(text); }
    // printf-style, always with the C locale's number format.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // printf-style with the user's locale (LANG / LC_*) number format.
    void LocalizedFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Replaces every occurrence of `from` (not empty) by `to` (null counts as
    // ""); returns the number replaced.
    int Replace(const char* from, const char* to);
    // Makes the body private to this string.
    void clone();

    const _XpStringBuffer<char>* GetStringBuffer() const { return m_pBuffer; }

private:
    struct Adopt {};
    XpStringT(_XpStringBuffer<char>* buffer, Adopt) : m_pString(buffer->Data()), m_pBuffer(buffer) {}
    void refresh() { m_pString = m_pBuffer->Data(); }
    bool aliases(const char* text) const;
    void formatInto(bool append, bool localized, const char* format, va_list args);

    friend XpStringT operator+(const XpStringT& a, const XpStringT& b);
    friend XpStringT operator+(const XpStringT& a, const char* b);
    friend XpStringT operator+(const char* a, const XpStringT& b);
    static XpStringT join(const char* a, long lengthA, const char* b, long lengthB);

    char* m_pString;
    _XpStringBuffer<char>* m_pBuffer;
};

bool operator==(const XpStringT<char>& a, const XpStringT<char>& b);
bool operator==(const XpStringT<char>& a, const char* b);
bool operator==(const char* a, const XpStringT<char>& b);
bool operator!=(const XpStringT<char>& a, const XpStringT<char>& b);
bool operator!=(const XpStringT<char>& a, const char* b);
bool operator<(const XpStringT<char>& a, const XpStringT<char>& b);
XpStringT<char> operator+(const XpStringT<char>& a, const XpStringT<char>& b);
XpStringT<char> operator+(const XpStringT<char>& a, const char* b);
XpStringT<char> operator+(const char* a, const XpStringT<char>& b);

template <> class XpStringT<wchar_t> {
public:
    XpStringT();
    explicit XpStringT(const wchar_t* text);
    XpStringT(const XpStringT& other);
    ~XpStringT();

    XpStringT& Assign(const XpStringT& other);
    XpStringT& operator=(const XpStringT& other) { return Assign(other); }

    void copy(const wchar_t* text);
    void clone();
    long Length() const { return m_pBuffer->Length(); }
    const wchar_t* GetBuffer() const { return m_pBuffer->Data(); }
    // The text as UTF-8; a character with no UTF-8 form becomes U+FFFD.
    XpStringT<char> GetAnsiString() const;

    const _XpStringBuffer<wchar_t>* GetStringBuffer() const { return m_pBuffer; }

private:
    void refresh() { m_pString = m_pBuffer->Data(); }

    wchar_t* m_pString;
    _XpStringBuffer<wchar_t>* m_pBuffer;
};

// The form in which a path or name is handed to the operating system. Texts
// are already UTF-8 here, so the result shares the argument's body.
XpStringT<char> XpGetNativePath(const XpStringT<char>& path);
