#pragma once
// What the frame, pixel-information and histogram views need of a document.
// The document class implements it beside its document-object base; the
// views find it on the document object they hold (a sender, their document)
// with a cross cast, so they never depend on the whole document class.

#include <cstdint>

#include "framework/core/BfObject.h"
#include "imageio/pixmap/XpHistogram.h"
#include "platform/sync/XpSharedPtr.h"

class BfImageInformation;

class IBfViewDocument {
public:
    virtual ~IBfViewDocument() = default;

    // False once the document is being closed or failed to read.
    virtual bool IsValid() const = 0;
    // The four histograms (red, green, blue, luminance) of an image (0 the
    // main image, 1 the second pane's): its display set, or with secondSet
    // its second set, as one consistent copy. False, with out untouched, for
    // any other index.
    virtual bool CopyImageHistograms(int32_t index, bool secondSet, XpHistogram out[4]) = 0;
    virtual BfImageInformation* GetImageInformation() = 0;
    // The document's read lock, waited for without a time limit.
    virtual void LockRead() = 0;
    virtual void UnlockRead() = 0;
};

// The view interface of a document object; empty when the object is none or
// does not implement it.
inline XpSharedPtr<IBfViewDocument> BfGetViewDocument(const XpSharedPtr<BfDocumentObject>& object) {
    return XpSharedPtr<IBfViewDocument>(object, XpSharedPtrDetail::tagDynamicCast());
}

// Holds a document's read lock for a scope.
class BfDocumentReadLock {
public:
    explicit BfDocumentReadLock(IBfViewDocument* document) : m_document(document) {
        if (m_document) m_document->LockRead();
    }
    ~BfDocumentReadLock() {
        if (m_document) m_document->UnlockRead();
    }
    BfDocumentReadLock(const BfDocumentReadLock&) = delete;
    BfDocumentReadLock& operator=(const BfDocumentReadLock&) = delete;

private:
    IBfViewDocument* m_document;
};
