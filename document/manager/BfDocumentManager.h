#pragma once
// The open files of the edit window: their summaries in tab order and the one
// current document. Finds or makes the summary for a path (paths compare
// exactly: the file systems here tell letter case apart), makes documents
// and their readers, closes summaries, writing their edits back into their
// files when the user agrees, and tells the kinds of files apart by their
// extensions. Main thread only.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "document/commands/BfCommand.h"
#include "document/document/BfDocSummary.h"
#include "document/document/BfDocument.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/config/BfConfiguration.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocumentReader;

// Called with the document being written back once its writing has started.
using BfWriteBackWaitCallback = void (*)(XpSharedPtr<BfDocument>* document);

// Codes of this layer.
enum : int32_t {
    kBfStatusStoppedByUser = static_cast<int32_t>(0x8607),
    kBfNotifyWriteBackPrompt = 10003,
    kBfNotifyDocumentClosed = 20004,  // broadcast by CloseDocument
};

// Develops a document again from its active version's parameters. The
// application's document controller implements it: the controller builds on
// the manager, so the manager reaches it through this interface, and through
// IBfVersionController for the commands' version operations.
class IBfDocumentRedeveloper {
public:
    virtual ~IBfDocumentRedeveloper() = default;
    virtual int32_t RedevelopDocument(const XpSharedPtr<BfDocument>& document) = 0;
};

class BfDocumentManager : public IBfDocumentManager, public IBfCurrentDocumentRedeveloper {
public:
    // Becomes the command environment (the edit window's current document)
    // when no other is installed.
    BfDocumentManager();
    ~BfDocumentManager() override;
    BfDocumentManager(const BfDocumentManager&) = delete;
    BfDocumentManager& operator=(const BfDocumentManager&) = delete;

    // The application's manager; null without an application or when the
    // application's manager is another kind.
    static BfDocumentManager* Get();

    XpSharedPtr<BfDocument> GetCurrentDocument() const;
    // Finds or makes the path's summary and a document with its reader; empty
    // for an unsupported extension. *status is always 0. The file is not read.
    XpSharedPtr<BfDocument> OpenDocument(const XpStringT<char>& path, int32_t* status,
                                         bool makeCurrent);
    // The summary whose document path is path, compared exactly.
    XpSharedPtr<BfDocSummary> FindSummary(const XpStringT<char>& path) const;
    unsigned GetSummaryCount() const;
    XpSharedPtr<BfDocSummary> GetSummary(unsigned index) const;
    unsigned GetEditedSummaryCount() const;
    // The path of the summary before this one, else of the one after it;
    // empty when there is no other. An unknown summary counts as one past the
    // end.
    XpStringT<char> GetAdjacentSummaryPath(const XpSharedPtr<BfDocSummary>& summary) const;
    // Drops the summary (and its edits) unless it is the current document's.
    void RemoveSummary(const XpSharedPtr<BfDocSummary>& summary);
    // Writes an edited summary back (see WriteBack), then drops it. The
    // write-back status (the summary stays), or 0.
    int32_t CloseSummary(const XpSharedPtr<BfDocSummary>& summary,
                         BfWriteBackWaitCallback waitCallback, bool agreed = false);
    // When document is current: stops it, drops its reader and writer, makes
    // it not current and saves its state into its summary. False otherwise.
    bool CloseCurrentDocument(const XpSharedPtr<BfDocument>& document);
    // Stops and closes the document (through the application's manager when
    // it is the current one), empties it and tells every view (20004). 0.
    static int32_t CloseDocument(const XpSharedPtr<BfDocument>& document);
    static XpSharedPtr<BfDocumentReader> CreateReader(int32_t documentType);
    // 1 ".QM2"/".KPX", 2 ".JPG"/".JPE"/".JPEG"/".JFIF", 3 ".TIF"/".TIFF", else 0
    // (letter case ignored).
    static int32_t GetFileType(const XpStringT<char>& path);
    // The path's folder and title with ".KPX", ".JPG" or ".TIF" for the type.
    static XpStringT<char> MakeOutputPath(const XpStringT<char>& path, int32_t documentType);
    // Develops a current raw document again (an engine setting changed).
    void RedevelopCurrentDocument() override;

    // This program itself wrote into a picture's file (a rating, a turn, an XMP packet, written
    // from the browser): `before` is the file as it stood just before the write, `after` just
    // after it. The open document that read the file as it stood before takes it as the file it
    // read, with the tags (its rating among them), the XMP packet and the turn it now holds, so
    // that a later save neither takes the write for another program's change nor puts the old
    // values back; its edits stay. A tab not in view takes it as its file as read (its tags
    // are read when it is shown again). A document that read another version of the file is
    // left as it is. Any thread; the caller holds no document lock.
    static void TakeOwnWrite(const XpFileAsRead& before, const XpFileAsRead& after);

    // Rebuilds the summary's document and saves it over its file. Only after
    // the user agreed to overwrite (0x8607 when not), and always through a
    // temporary file renamed over the target, so a failure leaves the file as
    // it was. The picture's own file is replaced only while it is still its
    // file as read (the summary's record); a version another program saved
    // meanwhile stays, and the user is told as for a Save. agreed: the caller
    // already asked the user what a Save of the picture asks, and nothing more
    // is asked here. Returns once the writing has ended.
    int32_t WriteBack(const XpSharedPtr<BfDocSummary>& summary,
                      BfWriteBackWaitCallback waitCallback, bool agreed = false);

    // --- the framework's view
    bool HasCurrentDocument() override;
    void StopCurrentDevelop() override;
    bool IsCurrentDevelopRunning() override;
    void StartCurrentDevelop() override;
    void ExecuteCommand(const XpSharedPtr<BfCommand>& command) override;

private:
    // The commands' view of the edit window: the current document and the
    // application's document controller, which carries out their operations.
    class Environment final : public IBfCommandEnvironment {
    public:
        explicit Environment(BfDocumentManager* owner) : m_owner(owner) {}
        XpSharedPtr<IBfCommandDocument> GetCurrentDocument() override;
        // Null without an application or when its controller does not
        // carry out version operations.
        IBfVersionController* GetVersionController() override;

    private:
        BfDocumentManager* m_owner;
    };

    // Written on the main thread only; other threads read it through the
    // two getters, so those and every write take the lock.
    void SetCurrentDocument(const XpSharedPtr<BfDocument>& document);

    // Every summary but `shown` takes the program's own write into its file (any thread).
    void TakeOwnWriteIntoTabs(const IBfDocSummary* shown, const XpFileAsRead& before, const XpFileAsRead& after);
    // Takes the summary out of the list.
    void DropSummary(const XpSharedPtr<BfDocSummary>& summary);

    Environment m_environment{this};
    mutable std::mutex m_currentLock;
    XpSharedPtr<BfDocument> m_currentDocument;
    // Changed on the main thread only, under m_summariesLock, which other threads take to read it.
    mutable std::mutex m_summariesLock;
    std::vector<XpSharedPtr<BfDocSummary>> m_summaries;
    bool m_environmentInstalled = false;
    std::atomic<bool> m_developRunning{false};
};
