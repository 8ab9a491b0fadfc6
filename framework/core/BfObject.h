#pragma once
// The framework's base object and the typed value holder that notifications,
// commands and payloads share. Everything derived from BfObject travels in an
// XpSharedPtr.

#include <utility>

class BfObject {
public:
    BfObject() = default;
    virtual ~BfObject() = default;
    BfObject(const BfObject&) = default;
    BfObject& operator=(const BfObject&) = default;
};

// One value of type T, the usual notification payload.
template <typename T> class BfData : public BfObject {
public:
    BfData() = default;
    explicit BfData(T value) : m_value(std::move(value)) {}

    const T& GetData() const { return m_value; }
    T& GetData() { return m_value; }
    void SetData(T value) { m_value = std::move(value); }

private:
    T m_value{};
};

// Declared by the document library; the framework only passes it around.
class BfDocument;

// The base of the objects a notification can be about (documents, lightbox
// documents). The document class answers true from IsDocument, which lets the
// framework tell a document sender from any other without knowing the class.
class BfDocumentObject : public BfObject {
public:
    virtual bool IsDocument() const { return false; }
};
