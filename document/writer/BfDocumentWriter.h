#pragma once
// Writing a document to a file (KPX, JPEG or TIFF). The writer front end is
// declared here; the implementations live in the saving library, which
// installs a factory at start-up. Without a factory, or for a type it does not
// make, there is no implementation and Write answers 0x810D.

#include <cstdint>
#include <memory>

#include "document/commands/BfTransactionObject.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;

enum : int32_t {
    kBfDocumentWriterKpx = 1,
    kBfDocumentWriterJpeg = 2,
    kBfDocumentWriterTiff = 3,
};

constexpr int32_t kBfDocumentWriterNoImplementation = static_cast<int32_t>(0x810D);

struct BfDocumentWriterOptions {
    int32_t type = 0;
    bool inPlace = false;
    int32_t colorSpace = 0;
    int32_t jpegQuality = 0;
    int32_t tiffBitCount = 8;
    bool hasTargetRect = false;
    XpRectTemplate<long> targetRect;
    double scale = 1.0;
    bool flag = false;
};

// One writing job. Cancellable; it queues its work command and reports its
// progress and end as notifications (20009, 10003, 20006).
class IBfDocumentWriterImpl : public BfTransactionObject {
public:
    virtual int32_t Write(const XpSharedPtr<BfDocument>& document, const XpStringT<char>& targetPath) = 0;
    // The path being written (the progress dialog's caption); empty before Write.
    virtual XpStringT<char> GetTargetPath() const { return XpStringT<char>(); }
    // The file the job put at its target path, as it stood right after it took that place;
    // nothing (exists false) until the job has written it.
    virtual XpFileAsRead GetWrittenFile() const { return XpFileAsRead{}; }
};

// Makes the implementation for the options' type, or null when there is none.
using BfDocumentWriterFactory = XpSharedPtr<IBfDocumentWriterImpl> (*)(const BfDocumentWriterOptions& options);

// Installed once by the saving library; null removes it.
void BfSetDocumentWriterFactory(BfDocumentWriterFactory factory);

class BfDocumentWriter {
public:
    BfDocumentWriter(int32_t type, bool inPlace, int32_t colorSpace, int32_t jpegQuality, int32_t tiffBitCount,
                     const XpRectTemplate<long>* targetRect, double scale, bool flag);

    // 0 when the job was queued; 0x810D without an implementation.
    int32_t Write(const XpSharedPtr<BfDocument>& document, const XpStringT<char>& targetPath);
    // The implementation's target path; empty without one.
    XpStringT<char> GetTargetPath() const;
    // The job, for cancelling and for its result; empty without one.
    const XpSharedPtr<IBfDocumentWriterImpl>& GetImplementation() const { return m_impl; }

private:
    XpSharedPtr<IBfDocumentWriterImpl> m_impl;
};
