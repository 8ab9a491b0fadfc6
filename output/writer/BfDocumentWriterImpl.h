#pragma once
// The document writers behind BfDocumentWriter: a save of the open document as
// JPEG, TIFF (8 or 16 bits) or a new KPX raw file, run as the work command
// "documentWriterThread". JPEG and TIFF develop the whole picture, encode it
// into a temporary file beside the target and rename that over the target
// only after a complete, flushed write that was not cancelled; a failure or a
// cancel leaves the target as it was and no temporary file. KPX goes through
// the engine's KPX writer, which replaces a file of this save's the same way.
// A save over the document's own file replaces it only while it is still the
// file that was read (XpReplacementFile): one another program saved since
// stays (kXpFileErrChanged), and the document keeps its edits.
//
// Progress, start, end and errors are posted as notifications with the
// document as sender: 20009 writing starts, 10003 the render succeeded,
// progress 10003 (0..100), an error 10003 with its message, 20006 success,
// 20035 failure or cancel.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "document/writer/BfDocumentWriter.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationManager.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "platform/sync/XpSharedPtr.h"

class BfDocument;
class XpAbstractFile;
class XpPixmapBase;
class XpReplacementFile;
class XpTiffTagManager;

// Results of a save besides the file statuses and the encoders' own.
enum : int32_t {
    // The target is protected (XpIsProtectedTarget): the file status of it.
    kBfWriterTargetReadOnly = static_cast<int32_t>(kXpFileErrProtected),
    kBfWriterRenderFailed = static_cast<int32_t>(0x8401),
    kBfWriterNotStarted = static_cast<int32_t>(0x8200),
    kBfWriterCancelled = static_cast<int32_t>(0xC200),
    kBfWriterRawSaveFailed = static_cast<int32_t>(0x8100),
    // A KPX save over the document's own file, whose stored versions could
    // not all be read: refused, so that the unread ones are not lost. (This
    // and the next are numbered apart from every file status.)
    kBfWriterVersionsUnread = static_cast<int32_t>(0x811C),
    // A KPX save whose preview or thumbnail fits its slot at no size: the
    // target is left as it was.
    kBfWriterPreviewNoRoom = static_cast<int32_t>(0x8119),
    // A save whose source, the file that holds the picture's data, is no longer there (another
    // program deleted or renamed it): nothing is written, and nothing is made in its place.
    kBfWriterSourceGone = static_cast<int32_t>(0x811D),
};

// Installs the writers of this library as the document-writer factory, and
// the KPX writer that a KPX save needs. Programs that save documents call it
// at start-up, before their first save; calling it again, from any thread, is
// harmless.
void BfInstallDocumentWriters();

class BfDocumentWriterImpl : public IBfDocumentWriterImpl, public XpImageIoProgressCallback {
public:
    explicit BfDocumentWriterImpl(const BfDocumentWriterOptions& options);
    ~BfDocumentWriterImpl() override;

    // Stores document and path and queues the work command: 0 when it is
    // queued (or already done), 0x810D without a document, 0x8200 when the
    // command could not be posted. A second Write while one runs is refused
    // with 0x8200.
    int32_t Write(const XpSharedPtr<BfDocument>& document, const XpStringT<char>& targetPath) override;
    XpStringT<char> GetTargetPath() const override;
    XpFileAsRead GetWrittenFile() const override;

    // Image-writer progress: 0x8607 once cancelled, else posts the percent
    // (except for raw documents, whose render reported already).
    int OnProgress(long percent) override;

    // The body of the work command (worker thread).
    int32_t ThreadProc();

    // Blocks until the body has ended; its result.
    int32_t WaitFinished();

    // 5 JPEG, 1 TIFF 8 bits, 2 TIFF 16 bits, 4 KPX: also the pixel format the
    // picture is developed into.
    int32_t GetFileType() const;

    // Maps a rectangle in display orientation into the stored picture of
    // width x height turned by rotation quarter turns anticlockwise.
    static XpRectTemplate<long> MapToStored(const XpRectTemplate<long>& rect, int32_t rotation,
                                            long width, long height);

    // What the user is told of a failed save: file errors name the target,
    // the others the document. Given the document's file (its path and as it
    // was read), its file renamed by another program is told under its new name.
    static XpStringT<char> FailureMessage(int32_t result, const XpStringT<char>& target,
                                          const XpStringT<char>& documentName,
                                          const XpStringT<char>& sourcePath = {},
                                          const XpFileAsRead* sourceAsRead = nullptr);

    // The tags of the written file, read back from the target path.
    XpSharedPtr<XpTiffTagManager> GetWrittenTagManager() const;

    void SetSelf(const XpSharedPtr<BfDocumentWriterImpl>& self) { m_self = self; }

private:
    class CancelObserver;
    class RawSaveProgress;

    int32_t run();
    int32_t writeEncoded(const XpPixmapBase* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                         const std::vector<uint8_t>& xmp, XpAbstractFile* file, XpRectTemplate<long>& rect,
                         int32_t rotation);
    int32_t saveRaw();
    // Makes the replacement of target: of the document's own file as it was read, when the
    // target is that file (*ownFile; gone, it is kBfWriterSourceGone); else of what stands
    // there now.
    int32_t createOver(XpReplacementFile& replacement, const std::string& target, bool* ownFile);
    // Puts the written file in the target's place. The file written is known as written, and
    // one that replaced the document's own file is the document's file as read from then on.
    int32_t commit(XpReplacementFile& replacement, bool ownFile);
    void finish(int32_t result);
    // After a save with the refresh flag: the document's tags become the written file's.
    void refreshTags();
    void post(int32_t code);
    void postProgress(int32_t percent);
    bool isRawDocument() const;

    BfDocumentWriterOptions m_options;
    XpWeakPtr<BfDocumentWriterImpl> m_self;
    XpSharedPtr<BfDocument> m_document;
    XpStringT<char> m_targetPath;
    mutable std::mutex m_lock;  // m_document, m_targetPath, m_running, m_done, m_written
    XpFileAsRead m_written;
    std::condition_variable m_doneCv;
    bool m_running = false;
    bool m_done = false;
    std::atomic<uint32_t> m_task{0};
    CancelObserver* m_observer = nullptr;  // released through the notification manager
};

// Hooks for tests that must catch a save in the middle of its encode.
namespace BfDocumentWriterTesting {
// Called on the writer's thread with each encoder percent, before the cancel
// check (null removes it).
using ProgressHook = void (*)(long percent);
void SetProgressHook(ProgressHook hook);
}  // namespace BfDocumentWriterTesting
