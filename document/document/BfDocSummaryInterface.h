#pragma once
// What a document needs of the summary it was created for: the summary keeps
// what outlives the document (paths, file type, history, versions, view
// settings, selection) and takes the document's state back when it closes.
// The document manager's summary implements it.

#include <cstdint>
#include <optional>

#include "document/parameters/BfDevelopmentParameters.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"

class BfCommandHistory;
class BfVersionStack;
class BfViewSettings;

// Document types.
enum : int32_t {
    kBfDocumentTypeNone = 0,
    kBfDocumentTypeRaw = 1,
    kBfDocumentTypeJpeg = 2,
    kBfDocumentTypeTiff = 3,
};

// 1 raw (".QM2", ".KPX"), 2 JPEG (".JPG", ".JPE", ".JPEG", ".JFIF"), 3 TIFF
// (".TIF", ".TIFF"), 0 otherwise; extensions compared without case.
int32_t BfGetDocumentFileType(const XpStringT<char>& path);

// True for a ".QM2" file and for a first-generation KPX file, which the
// program must not write its edits back into.
bool BfMustAvoidWriteBack(const XpStringT<char>& sourcePath);

// The state a closing document leaves in its summary for the next opening.
struct BfDocSummaryBackup {
    int32_t rotation = 0;
    int32_t fileRotation = 0;  // the file's own, as it was read (BfImageInformation::GetFileRotation)
    uint32_t aspectClass = 0;
    XpRectTemplate<long> rect2;  // main image rectangles of resolutions 2, 0 and 1
    XpRectTemplate<long> rect0;
    XpRectTemplate<long> rect1;
    BfDevelopmentParameters parameters;
    bool selectionSet = false;
};

class IBfDocSummary {
public:
    virtual ~IBfDocSummary() = default;

    // A key no other summary ever gets (never 0).
    virtual uint64_t GetSerial() const = 0;
    virtual int32_t GetDocumentType() const = 0;
    virtual XpStringT<char> GetSourcePath() const = 0;
    virtual XpStringT<char> GetDocumentPath() const = 0;
    virtual XpStringT<char> GetFileName() const = 0;

    virtual BfCommandHistory* GetCommandHistory() = 0;
    virtual BfVersionStack* GetVersionStack() = 0;
    virtual BfViewSettings* GetViewSettings() = 0;

    // The image selection: whether one is set, its rectangle, and storing a
    // rectangle for a resolution.
    virtual bool HasSelection() const = 0;
    virtual XpRectTemplate<long> GetSelectionRect() const = 0;
    virtual void SetSelectionRect(int32_t resolution, const XpRectTemplate<long>& rect) = 0;

    // Set when the document was pointed at a new source file.
    virtual bool IsSourceRedefined() const = 0;
    virtual bool IsEdited() const = 0;
    virtual void SetEdited(bool edited) = 0;
    virtual void SetBackedUp(bool backedUp) = 0;
    virtual void StoreBackup(const BfDocSummaryBackup& backup) = 0;

    virtual bool MustAvoidWriteBack() const { return BfMustAvoidWriteBack(GetSourcePath()); }

    // The file as read: the source file as it stood when the document was first read, as this
    // program last saved it, or as the program's own writes into it (a rating, a turn) left it.
    // It is the one record every save over the file compares with, whatever the way to the
    // write (Save, Save As, the write-back when a tab closes or at quit): a version another
    // program saved meanwhile is never replaced. A tab shown again reads its file anew but keeps
    // the record. None before the first reading; pointing the summary at another file forgets
    // it. Any thread.
    virtual std::optional<XpFileAsRead> GetFileAsRead() const = 0;
    virtual void SetFileAsRead(const XpFileAsRead& read) = 0;
};
