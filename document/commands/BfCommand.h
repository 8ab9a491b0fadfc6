#pragma once
// Undoable commands. Every change of an open image the user can undo is a
// command bound to its document and to the version that was active when it
// was made; it is executed, undone and redone through the document's command
// processor and kept in the document's history.

#include <cstdint>

#include "framework/core/BfObject.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

namespace vexo_quenor {
class IQnImage;
}

class BfCommandHistory;
class BfVersionStack;
class BfViewSettings;
class BfVersionData;

// Command codes.
enum : int32_t {
    kBfCommandUnfinished = 10001,
    kBfCommandRotate = 10005,
    kBfCommandDevelopmentFirst = 10006,  // development codes 10006 to 10049
    kBfCommandDevelopmentLast = 10049,
    kBfCommandWhiteBalancePick = 10019,
    kBfCommandBeforeAfterSync = 10020,
    kBfCommandColorMode = 10024,
    kBfCommandVersionAdd = 10026,
    kBfCommandVersionChangeCurrent = 10028,
    kBfCommandVersionDelete = 10029,
    kBfCommandVersionEdit = 10041,
};

constexpr int32_t kBfCommandFailed = static_cast<int32_t>(0x8000);

// What commands need of a document. The document class implements it; the
// document key is a serial number that no other summary ever gets, so a
// command made for a document that has been closed can never be mistaken
// for one opened later at the same address.
class IBfCommandDocument : public BfDocumentObject {
public:
    bool IsDocument() const override { return true; }
    virtual uint64_t GetSummarySerial() const = 0;
    virtual BfCommandHistory* GetCommandHistory() = 0;
    virtual BfVersionStack* GetVersionStack() = 0;
    virtual BfViewSettings* GetViewSettings() = 0;
    virtual XpStringT<char> GetDocumentPath() const = 0;
};

// A fresh, never reused document key (never 0).
uint64_t BfNewSummarySerial();

// The controller's version operations that the version commands call; each
// answers a status and posts its own notifications.
class IBfVersionController {
public:
    virtual ~IBfVersionController() = default;
    virtual int32_t AddVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t source,
                               uint32_t* added) = 0;
    virtual int32_t RemoveAddedVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t added,
                                       uint32_t previousCurrent, uint32_t previousActive) = 0;
    virtual int32_t DeleteVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) = 0;
    virtual int32_t RestoreDeletedVersion(const XpSharedPtr<IBfCommandDocument>& document,
                                          const XpSharedPtr<BfVersionData>& kept, uint32_t previousCurrent,
                                          uint32_t previousActive) = 0;
    virtual int32_t ChangeCurrentVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) = 0;
    virtual int32_t EditVersion(const XpSharedPtr<IBfCommandDocument>& document, uint32_t id) = 0;
};

// Where commands find the edit window's current document and the document
// controller. The document manager installs it; with none installed there is
// no current document and every command is refused.
class IBfCommandEnvironment {
public:
    virtual ~IBfCommandEnvironment() = default;
    virtual XpSharedPtr<IBfCommandDocument> GetCurrentDocument() = 0;
    virtual IBfVersionController* GetVersionController() = 0;
};

// Main thread, before any command runs; null removes it. Not owned.
void BfSetCommandEnvironment(IBfCommandEnvironment* environment);
IBfCommandEnvironment* BfGetCommandEnvironment();

class BfCommand : public BfObject {
public:
    // Binds the command to the document (its key and active version id); an
    // empty pointer gives no key and version -1.
    explicit BfCommand(const XpSharedPtr<IBfCommandDocument>& document);
    ~BfCommand() override = default;

    virtual int32_t GetCommandId() const = 0;
    virtual int32_t Redo() = 0;
    virtual int32_t Undo() = 0;
    virtual int32_t Execute() = 0;
    // 0 when this command absorbed the other, 0x8000 when it cannot.
    virtual int32_t Merge(const XpSharedPtr<BfCommand>& other) = 0;
    int32_t GetVersionId() const { return m_versionId; }

    // The current document when it is this command's document, else empty:
    // a command acts only while its document is the current one.
    XpSharedPtr<IBfCommandDocument> GetDocument() const;
    uint64_t GetDocumentKey() const { return m_documentKey; }

    // Ends gray-point picking on the image: pick mode 0 and a cursor update.
    void EndPickMode() const;

protected:
    // Takes over another command's document key and version id.
    BfCommand(uint64_t documentKey, int32_t versionId) : m_documentKey(documentKey), m_versionId(versionId) {}
    void SetVersionId(int32_t id) { m_versionId = id; }

private:
    uint64_t m_documentKey = 0;
    int32_t m_versionId = -1;
};

// One step of a gesture. Consecutive steps merge into one history entry
// until the gesture ends and the history unwraps it.
class BfCommandUnfinished : public BfCommand {
public:
    explicit BfCommandUnfinished(const XpSharedPtr<BfCommand>& wrapped);

    int32_t GetCommandId() const override { return kBfCommandUnfinished; }
    int32_t Redo() override;
    int32_t Undo() override;
    int32_t Execute() override;
    int32_t Merge(const XpSharedPtr<BfCommand>& other) override;

    const XpSharedPtr<BfCommand>& GetCommand() const { return m_wrapped; }

private:
    XpSharedPtr<BfCommand> m_wrapped;
};
