#pragma once
// The document readers: they turn the file of a document's summary into the
// state the document works on (the raw engine's source image, the main
// image's size and empty display pixel map, the image information and the
// development parameters). Development itself starts later, when a view asks
// for a pixel map. One reader per document type: raw files (KPX, QM2), JPEG
// and TIFF.

#include <cstdint>
#include <memory>

#include "document/document/BfDocument.h"
#include "framework/notify/BfNotification.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoTiff.h"
#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

// Codes of the readers (and kBfNotifyDocumentRead, declared with the
// document: their progress, errors and the damaged-TIFF prompts).
enum : int32_t {
    kBfNotifyDocumentWasRead = 20001,         // broadcast after a successful read
    kBfNotifyReopenedWithEdits = 20046,       // broadcast: reopened with unsaved edits
    kBfNotifyUnknownEmbeddedProfile = 20007,  // prompt: unrecognised embedded profile
};

// Status of a read without a reader.
constexpr int32_t kBfStatusNoReader = static_cast<int32_t>(0x8402);

class BfDocumentReader : public XpImageIoProgressCallback {
public:
    BfDocumentReader() = default;
    ~BfDocumentReader() override;
    BfDocumentReader(const BfDocumentReader&) = delete;
    BfDocumentReader& operator=(const BfDocumentReader&) = delete;

    // Reads the file of the document under its write lock, restores what its
    // summary kept from an earlier opening in this run and reports progress,
    // success (20001, and 20046 when the summary holds unsaved edits) and
    // failure (an error prompt waited for) as notifications. 0 or the code.
    int32_t ReadDocument(const XpSharedPtr<BfDocument>& document);

    // Posts the percentage as the read's progress notification; 0.
    int OnProgress(long percent) override;
    // The XMP packet of the file last read (JPEG and TIFF files); null when none. Replaced
    // under the document's write lock, read under its read lock.
    const XpMemoryFile* GetXmpData() const { return m_xmp.get(); }
    // The XMP packet of the open file as this kind of reader reads it; null when none.
    virtual std::unique_ptr<XpMemoryFile> ReadXmpData(XpAbstractFile* file) const {
        (void)file;
        return {};
    }
    // Takes packet as the file's, for a file this program wrote into since it was read (under
    // the document's write lock).
    void SetXmpData(std::unique_ptr<XpMemoryFile> packet) { m_xmp = std::move(packet); }

protected:
    // What must happen before the write lock is taken: the questions to the
    // user (nobody waits for an answer while holding the document's write
    // lock) and the work that may ask them.
    virtual void Prepare(XpImageIoProgressCallback* progress) { (void)progress; }
    // The type's own read, with the document's write lock held.
    virtual int32_t Read(XpImageIoProgressCallback* progress) = 0;
    // After a successful read, what the user is told about the picture read
    // (once the write lock is free); empty for nothing.
    virtual XpStringT<char> ReadNotice() const { return {}; }

    // The steps every reader begins with: opens the source with the raw
    // engine (kind 0x1000, 0x2000 or 0x3000), attaches it to the document,
    // sizes the main image from the development rectangle and gives it its
    // display pixel map. For the raw kind the version stack is rebuilt from
    // the file unless the summary kept one. 0, or 0x8000 when the file cannot
    // be opened, 0x8602 when the engine rejects it, or the pixel map's status.
    int32_t OpenSource(int32_t kind, XpImageIoProgressCallback* progress);

    XpSharedPtr<BfDocument> m_document;
    XpSharedPtr<BfNotificationProgress> m_progress;
    std::unique_ptr<XpMemoryFile> m_xmp;
};

class BfDocumentReaderJPEG final : public BfDocumentReader {
public:
    std::unique_ptr<XpMemoryFile> ReadXmpData(XpAbstractFile* file) const override;

protected:
    void Prepare(XpImageIoProgressCallback* progress) override;
    int32_t Read(XpImageIoProgressCallback* progress) override;
    // A picture whose data ends early: its lower part is grey, not the photograph.
    XpStringT<char> ReadNotice() const override;

private:
    XpImageIoJpeg m_io;
    int32_t m_profileAnswer = 0;
    bool m_incomplete = false;
};

class BfDocumentReaderTIFF final : public BfDocumentReader {
public:
    std::unique_ptr<XpMemoryFile> ReadXmpData(XpAbstractFile* file) const override;

protected:
    void Prepare(XpImageIoProgressCallback* progress) override;
    int32_t Read(XpImageIoProgressCallback* progress) override;

private:
    XpImageIoTiff m_io;
    int32_t m_profileAnswer = 0;
    int32_t m_decodeStatus = 0;  // of the pixels decoded by Prepare
    XpRectTemplate<long> m_decodedRect;
};

class BfDocumentReaderQMF final : public BfDocumentReader {
protected:
    int32_t Read(XpImageIoProgressCallback* progress) override;
};

// Reads the document through its reader; 0x8402 (the user is told, not
// waited for) without one.
int32_t BfReadDocument(const XpSharedPtr<BfDocument>& document);

// Decides the image's colour space from its embedded profile's description
// (letter case ignored; an unknown one is asked about once per summary) or
// else from the Exif colour space, its rotation from the orientation tag, and
// attaches the file's tags to the image information. For a mirrored
// orientation the document's JPEG or TIFF source pixels are mirrored, so that
// the document shows, and its saves write, the picture as other viewers show
// the file. Returns the colour
// space (1 sRGB, 2 Adobe RGB, 3 wide-gamut RGB). answer, when not 0, is the
// user's answer already given for this read (see BfAskAboutEmbeddedProfile).
int32_t BfCheckEmbeddedColorProfile(const XpSharedPtr<BfDocument>& document, XpAbstractFile* file,
                                    XpImageIo* reader, int32_t answer = 0);
// Asks the question about an unrecognised embedded profile when this read
// needs it (a first opening in this run) and remembers the answer in the
// summary. The colour space answered (1 or 2), or 0 when nothing was asked.
int32_t BfAskAboutEmbeddedProfile(const XpSharedPtr<BfDocument>& document, XpAbstractFile* file,
                                  XpImageIo* reader);

// The tags of the file at path as the reader of the document type reads them; empty when they
// cannot be read.
XpSharedPtr<XpTiffTagManager> BfReadFileTags(int32_t documentType, const XpStringT<char>& path);

// The damaged-TIFF prompts: asks whether the file may be repaired (true on
// Yes), and tells that it was.
bool BfAskTryCorrectTiff(const XpStringT<char>& path);
void BfNotifyTiffCorrected(const XpStringT<char>& path);
