#pragma once
// Scope guards for the locks of a document, taken in the document's order:
// its critical section for a whole operation, then its read-write lock
// only around reads and changes (the read guard is BfDocumentReadLock).

#include "document/document/BfDocument.h"
#include "platform/sync/XpLock.h"

class BfDocumentSection {
public:
    explicit BfDocumentSection(BfDocument* document) : m_guard(document->GetCriticalSection()) {}

private:
    XpSingleLock m_guard;
};

class BfDocumentWriteLock {
public:
    explicit BfDocumentWriteLock(BfDocument* document) : m_document(document) {
        m_document->LockWrite();
    }
    ~BfDocumentWriteLock() { Release(); }
    BfDocumentWriteLock(const BfDocumentWriteLock&) = delete;
    BfDocumentWriteLock& operator=(const BfDocumentWriteLock&) = delete;
    void Release() {
        if (m_document) m_document->UnlockWrite();
        m_document = nullptr;
    }

private:
    BfDocument* m_document;
};
