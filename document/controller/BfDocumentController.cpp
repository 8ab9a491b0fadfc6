/*
 * Opens, reads, re-sources and redevelops documents, mostly by steering the document manager, the
 * readers and the document itself, and tells the views by notification. An opening closes the
 * current document, has the manager make the new one and then reads it. Views ask for pixels with
 * RequestDisplayPixmap, which prepares the pixel maps and requests a development, and fetch them
 * with GetPixmap. Changes that make shown pixels stale stop the running development first,
 * invalidate the maps under the write lock and broadcast once that lock is released. Two
 * process-wide flags steer how files are opened.
 */
#include "document/controller/BfDocumentController.h"

#include "document/controller/BfPointImage.h"
#include "document/document/BfDocSummary.h"
#include "document/document/BfResolutionPixmaps.h"
#include "document/image/BfViewSettings.h"
#include "document/info/BfImageInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "document/readers/BfDocumentReader.h"
#include "document/versions/BfVersionStack.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/app/BfApplication.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"

namespace {

// Set while the notice about a first JPEG or TIFF opening is shown, so that a
// second one is not raised meanwhile. Main thread only.
bool g_firstOpenPromptShown = false;

// Cleared by the shell around opening several files at once, so that each
// gets a tab of its own instead of replacing the one before. Main thread only.
bool g_replaceCurrentDocument = true;

// An empty document gives an empty sender, which suits news that concerns no single document, such
// as changed colour management.
XpSharedPtr<BfDocumentObject> Sender(const XpSharedPtr<BfDocument>& document) {
    return XpSharedPtr<BfDocumentObject>(document);
}

void Broadcast(const XpSharedPtr<BfDocument>& document, int32_t code,
               const XpSharedPtr<BfObject>& data = {}) {
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfNotificationInternal(Sender(document), code, data, false, true)));
}

// Blocks the calling thread until the prompt is answered, so call it with no document lock held.
// Without an application it returns at once and the caller goes on as if answered.
void PostAndWait(const XpSharedPtr<BfNotificationWithPrompt>& prompt) {
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(prompt));
    prompt->WaitForReply(-1);
}

// Holds a document's critical section for a scope.
class CriticalSection {
public:
    // Holds the lock but no reference to the document: the caller's shared pointer must keep the
    // document alive until the scope ends. The lock is released on early returns too.
    explicit CriticalSection(BfDocument* document) : m_lock(document->GetCriticalSection()) {}

private:
    XpSingleLock m_lock;
};

}  // namespace

BfDocumentController* BfDocumentController::Get() {
    if (!BfIsApplicationCreated()) return nullptr;
    // Null also when the registered controller is of another class, so callers have to test the
    // result even while an application exists.
    return dynamic_cast<BfDocumentController*>(BfGetDocumentController());
}

bool BfDocumentController::IsDocumentValid(const XpSharedPtr<BfDocument>& document) {
    return document && document->IsValid();
}

void BfDocumentController::OnNotification(XpSharedPtr<BfNotification> notification) {
    if (!notification || notification->GetType() != bfNotificationTypeInternal) return;
    const XpSharedPtr<BfDocument> document = notification->GetSenderDocument<BfDocument>();
    switch (notification->GetCode()) {
        case kBfNotifyDocumentRotated:
            if (document) {
                // The read lock spans both the validity test and the broadcast, so no holder of
                // the write lock can change the document between the two.
                document->LockRead();
                if (document->IsValid()) Broadcast(document, kBfNotifyDocumentChanged);
                document->UnlockRead();
            }
            break;
        case kBfNotifyMousePoint:
            // The cast gives null for missing data or data of another kind, and the event is then
            // ignored.
            if (const auto* point = dynamic_cast<const BfPointImage*>(notification->GetData().get()))
                UpdatePixelInformation(document, point->GetImageIndex(),
                                       XpPointTemplate<long>(point->GetX(), point->GetY()));
            break;
        case kBfNotifyDisplayPixmapChanged:
            if (IsDocumentValid(document)) Broadcast(document, kBfNotifyDevelopmentProgress);
            // Marked as handled even when the document is no longer valid and nothing was
            // broadcast.
            notification->SetHandled(true);
            break;
        case bfNotificationOperationFinishedFile:
        case bfNotificationWriterGaveUp:
            // A save ended: the display development it stopped goes on.
            if (IsDocumentValid(document) && document->TakeResumeAfterWrite())
                document->RequestDevelop();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- opening and closing

void BfDocumentController::SetReplaceCurrentDocument(bool replace) { g_replaceCurrentDocument = replace; }
bool BfDocumentController::GetReplaceCurrentDocument() { return g_replaceCurrentDocument; }
bool BfDocumentController::IsFirstOpenNoticeWaiting() { return g_firstOpenPromptShown; }

XpSharedPtr<BfDocument> BfDocumentController::OpenDocument(const XpStringT<char>& path,
                                                           int32_t* status,
                                                           BfOpenProgressCallback callback) {
    (void)callback;  // the shell runs its progress window itself
    int32_t local = 0;
    // Callers may leave out the status; the local takes its place so that the code below can write
    // through the pointer without testing it.
    if (!status) status = &local;
    BfDocumentManager* manager = BfDocumentManager::Get();
    *status = kBfStatusFileNotDocument;
    if (!manager) return {};
    // A file that cannot become a document leaves the current one open.
    const bool supported = BfDocumentManager::GetFileType(path) != kBfDocumentTypeNone;
    // Read once, so that closing the current document and opening the new one follow the same
    // choice even if the flag changes in between.
    const bool replace = g_replaceCurrentDocument;
    if (supported && replace)
        if (const XpSharedPtr<BfDocument> current = manager->GetCurrentDocument()) {
            // Two-pane display is ended while the document is still open, before the close.
            EndTwoPane(current);
            CloseDocument(current);
        }

    // The manager's own status is dropped. When it returns no document, the caller sees the 0x810D
    // set above.
    int32_t ignored = 0;
    XpSharedPtr<BfDocument> document =
        supported ? manager->OpenDocument(path, &ignored, replace) : XpSharedPtr<BfDocument>();
    if (document && !replace) {
        // Only registered: its tab reads it when it is selected.
        *status = 0;
        // An empty result with status 0 is a success here, so callers must tell failure by the
        // status and not by the empty pointer.
        return {};
    }
    // Reached for an unsupported kind of file as well as for a supported one that the manager
    // could not open; both give the same message, with the bare file name in it.
    if (!document) {
        XpSharedPtr<BfNotificationError> error(
            new BfNotificationError(XpSharedPtr<BfDocumentObject>(), kBfNotifyDocumentRead, {}));
        error->SetMessage(
            BfFormatMessage("Errors/DocumentRead/NonSupportedFile", XpGetFileName(path)));
        PostAndWait(error);
        return {};
    }

    BfDocSummary* summary = dynamic_cast<BfDocSummary*>(document->GetSummary().get());
    const int32_t type = document->GetDocumentType();
    // A summary without saved state stands for a file not opened before. Other document types, and
    // files with saved state, go straight to the reading.
    if ((type == kBfDocumentTypeJpeg || type == kBfDocumentTypeTiff) && summary &&
        !summary->IsStateSaved() && !g_firstOpenPromptShown) {
        // Set before the wait and cleared after it. A second JPEG or TIFF opened while the user is
        // still reading skips its notice and goes on to be read.
        g_firstOpenPromptShown = true;
        XpSharedPtr<BfNotificationInformation> notice(
            new BfNotificationInformation(Sender(document), kBfNotifyDocumentRead, {}));
        notice->SetCheckMessage(BfGetString("Messages/NotDisplayedAgain"));
        const bool jpeg = type == kBfDocumentTypeJpeg;
        notice->SetMessage(BfGetString(jpeg ? "Messages/DocumentRead/OpenJPEGFileAtFirst"
                                            : "Messages/DocumentRead/OpenTIFFFileAtFirst"));
        // JPEG and TIFF carry different signatures, so the two notices can be told apart when the
        // user ticks the check box.
        notice->SetCheckSignature(jpeg ? "OpenJPEGFileAtFirst" : "OpenTIFFFileAtFirst");
        PostAndWait(notice);
        g_firstOpenPromptShown = false;
    }

    *status = ReadDocument(document);
    if (*status != 0) {
        // What the clean-up needs is gathered before the close: summary is a plain pointer that
        // owns nothing, while kept is a shared pointer and stays usable afterwards.
        const XpSharedPtr<BfDocSummary> kept =
            summary ? manager->FindSummary(summary->GetDocumentPath())
                    : XpSharedPtr<BfDocSummary>();
        const bool wasOpenBefore = summary && summary->IsStateSaved();
        manager->CloseCurrentDocument(document);
        // A file that was never open before leaves no tab behind.
        if (!wasOpenBefore && kept) manager->RemoveSummary(kept);
        // The caller gets an empty pointer while *status still holds the reader's reason.
        document.reset();
    }
    return document;
}

int32_t BfDocumentController::ReadDocument(const XpSharedPtr<BfDocument>& document) {
    return BfReadDocument(document);
}

int32_t BfDocumentController::CloseDocument(const XpSharedPtr<BfDocument>& document) {
    return BfDocumentManager::CloseDocument(document);
}

// Works in two stages: history, summary, tags and file record are switched to the new path in
// every case, then the pixels are read again where the source format calls for it. The answer is 0
// when no reading was needed, otherwise the reader's status.
int32_t BfDocumentController::RedefineSourceFile(const XpSharedPtr<BfDocument>& document,
                                                 const XpStringT<char>& path) {
    if (!document) return int32_t(0x8000);
    if (BfCommandHistory* history = document->GetCommandHistory()) history->Clear();
    Broadcast(document, 20008);
    BfDocSummary* summary = dynamic_cast<BfDocSummary*>(document->GetSummary().get());
    if (summary) {
        summary->SetSourceRedefined(true);
        summary->SetFilePath(path);
        summary->LoadThumbnail(path);
    }
    const int32_t type = document->GetDocumentType();
    // Read before the write lock is taken, so that other users of the document are not held up
    // while the tags are fetched.
    const XpSharedPtr<XpTiffTagManager> tags = BfReadFileTags(type, path);
    // The file just written is the one the document now stands for: a later save over it
    // replaces it only while it stays as the writer left it (a version another program saved
    // right after was never this program's).
    const XpSharedPtr<BfDocumentWriter> writer = document->GetWriter();
    const XpSharedPtr<IBfDocumentWriterImpl> job = writer ? writer->GetImplementation() : XpSharedPtr<IBfDocumentWriterImpl>();
    // The writer's record counts only if its job wrote this very path; a job for another target
    // says nothing about this file.
    const XpFileAsRead written = job && job->GetTargetPath() == path ? job->GetWrittenFile() : XpFileAsRead{};
    document->LockWrite();
    document->GetImageInformation()->SetTagManager(tags);
    // Without a usable record from the writer, the file is looked at as it is now.
    document->SetSourceAsRead(written.exists ? written : XpLookAtFile(path.GetBuffer()));
    document->UnlockWrite();

    // JPEG and TIFF are always read again. Another type is read again when it has no source image
    // or its format code is 0x1100, 0x2100 or 0x3100; with 0x1200, for example, the method ends
    // here with 0 and the loaded pixels stay.
    if (type != kBfDocumentTypeJpeg && type != kBfDocumentTypeTiff) {
        if (vexo_quenor::IQnImage* source = document->GetQnImage()) {
            const int32_t format = source->GetFormatCode();
            if (format != 0x1100 && format != 0x2100 && format != 0x3100) return 0;
        }
    }
    if (summary) summary->SetBackedUp(false);
    // The reading replaces the source image: it stops the developments of the
    // old one and keeps new ones from starting on it until it is done.
    document->LockWrite();
    // The main image starts from default parameters, so settings made for the old pixels are not
    // carried into the new reading.
    document->GetImage(0)->SetDevelopmentParameters(BfDevelopmentParameters());
    document->UnlockWrite();
    document->SetImageAvailable(false);
    const XpSharedPtr<BfDocumentReader> reader = BfDocumentManager::CreateReader(type);
    document->SetReader(reader);
    // Without a reader the status is kBfStatusNoReader. On failure no change is broadcast from
    // here, and the caller has to act on the status.
    const int32_t status = reader ? reader->ReadDocument(document) : kBfStatusNoReader;
    if (status == 0) Broadcast(document, kBfNotifyDocumentChanged);
    return status;
}

void BfDocumentController::EndTwoPaneBeforeVersionChange(const XpSharedPtr<BfDocument>& document) {
    EndTwoPane(document);
}

// ---------------------------------------------------------------- development

int32_t BfDocumentController::GetDisplayColorCode(const XpSharedPtr<BfDocument>& document) {
    // A missing application, configuration or document counts as having no monitor profile and
    // gives 1.
    BfConfiguration* configuration = BfIsApplicationCreated() ? BfGetConfiguration() : nullptr;
    if (!configuration || !configuration->GetUseMonitorProfile() || !document) return 1;
    return document->GetDocumentType() == kBfDocumentTypeRaw ? 4 : 2;
}

void BfDocumentController::RequestDisplayPixmap(const XpSharedPtr<BfDocument>& document,
                                                const bfPixmapRequest& request, bool unrotated) {
    if (!IsDocumentValid(document)) return;
    CriticalSection held(document.get());
    document->LockWrite();
    // The answer is kept until the write lock is released, because the development may be
    // requested only after that. The critical section stays held to the end of the method.
    const bool develop = PrepareResolutionPixmap(document, request.pixmapType, request.pane,
                                                 request.colorCode, request.resolution, unrotated);
    document->UnlockWrite();
    // Coalesced: a burst of requests (a slider drag, quick undos) ends with
    // one development of the last parameters, and stopped developments have
    // ended before the next starts, so the engine never fills up with them.
    if (develop) document->RequestDevelop();
}

bool BfDocumentController::PrepareResolutionPixmap(const XpSharedPtr<BfDocument>& document,
                                                   int32_t pixmapType, int32_t pane,
                                                   int32_t colorCode, int32_t resolution,
                                                   bool unrotated) {
    // A pane without an image or a resolution outside the known range is refused before anything
    // is built or changed.
    BfImage* image = document->GetImage(pane);
    if (!image || resolution < bfImageResolution0 || resolution > bfImageResolutionFull)
        return false;
    const bfPixmapType type = bfPixmapType(pixmapType);
    const bfImageResolution at = bfImageResolution(resolution);
    XpSharedPtr<BfPixmap> pixmap = image->GetPixmap(type, at);
    if (!pixmap) {
        // Building is tried only when the requested map is missing; it covers the type's
        // resolutions together, so later requests for another resolution normally find theirs.
        if (!BfBuildResolutionPixmaps(document, type, pane, unrotated)) {
            if (BfIsApplicationCreated()) {
                // Posted without waiting for an answer, since the caller holds the critical
                // section and the write lock here.
                XpSharedPtr<BfNotificationError> error(
                    new BfNotificationError(Sender(document), kBfNotifyDocumentRead, {}));
                error->SetMessage(
                    BfGetErrorMessage(kBfStatusPixmapNotPrepared, document->GetFileName()));
                BfPostNotification(XpSharedPtr<BfNotification>(error));
            }
            return false;
        }
        // The build stores its maps in the image, so the requested one is looked up again; it can
        // still be missing, which the next test catches.
        pixmap = image->GetPixmap(type, at);
    }
    if (!pixmap) return false;
    // The colour code belongs to the type as a whole, so a change marks and invalidates more than
    // the requested map. A map developed for code 2 is thus not shown as if it were made for code
    // 4.
    if (pixmap->GetColorCode() != colorCode) {
        image->SetPixmapColorSpace(type, colorCode);
        image->InvalidatePixmapType(type);
    }
    // True even if the map existed with the right code: whether any work is left is for the
    // development to find out.
    return true;
}

XpSharedPtr<BfPixmap> BfDocumentController::GetPixmap(const XpSharedPtr<BfDocument>& document,
                                                      bfPixmapType type, int32_t pane,
                                                      bfImageResolution resolution, bool fallBack) {
    XpSharedPtr<BfPixmap> result;
    if (!IsDocumentValid(document)) return result;
    CriticalSection held(document.get());
    document->LockRead();
    if (BfImage* image = document->GetImage(pane)) {
        result = image->GetPixmap(type, resolution);
        // Goes down one step at a time and takes the first map found. Asked for resolution 3 with
        // maps at 1 and 0, it tries 3, 2 and 1 and returns the map at 1. Higher resolutions are
        // not tried.
        if (fallBack)
            for (int32_t lower = int32_t(resolution) - 1; !result && lower >= 0; --lower)
                result = image->GetPixmap(type, bfImageResolution(lower));
    }
    document->UnlockRead();
    // The shared pointer keeps the map alive after the locks are gone, even if the image replaces
    // it.
    return result;
}

int32_t BfDocumentController::StopDevelopment(const XpSharedPtr<BfDocument>& document) {
    if (!IsDocumentValid(document)) return int32_t(0x8000);
    CriticalSection held(document.get());
    document->StopDevelop();
    return 0;
}

// With keepRunning set this does nothing, so callers can pass their condition straight through.
void BfDocumentController::StopCurrentDevelopment(bool keepRunning) {
    if (keepRunning) return;
    BfDocumentManager* manager = BfDocumentManager::Get();
    if (!manager) return;
    if (const XpSharedPtr<BfDocument> current = manager->GetCurrentDocument())
        current->StopDevelop();
}

void BfDocumentController::WaitDisplayDevelopment() {
    BfDocumentManager* manager = BfDocumentManager::Get();
    if (!manager) return;
    if (const XpSharedPtr<BfDocument> current = manager->GetCurrentDocument()) {
        // Waits for the full development of the current document and takes no document lock
        // meanwhile. Without a running transaction it returns at once.
        const int32_t id = current->GetFullDevelopTransaction();
        if (id != kBfNoTransaction) vexo_quenor::QnWait(id);
    }
}

int32_t BfDocumentController::RedevelopDisplay(const XpSharedPtr<BfDocument>& document) {
    if (!IsDocumentValid(document)) return 0;
    {
        // The inner scope releases the critical section before the broadcast, so observers that
        // ask for new pixels are not held up by it.
        CriticalSection held(document.get());
        // Stopped before the maps are invalidated, so that the old run does not go on filling maps
        // that were just marked stale.
        document->StopDevelop();
        document->LockWrite();
        document->GetImage(0)->InvalidatePixmapType(bfPixmapTypeDisplay);
        BfViewSettings* settings = document->GetViewSettings();
        if (settings && settings->IsTwoPane())
            document->GetImage(1)->InvalidatePixmapType(bfPixmapTypeDisplay);
        document->UnlockWrite();
    }
    // No development is requested here. The flag value 6 tells observers that the display maps
    // must be developed again.
    Broadcast(document, kBfNotifyParametersApplied,
              XpSharedPtr<BfObject>(new BfData<int32_t>(kBfEffectRedevelopDisplay)));
    return 0;
}

int32_t BfDocumentController::RedevelopDocument(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    // Unlike in RedevelopDisplay, the critical section is held to the end, through applying the
    // parameters and the broadcast.
    CriticalSection held(document.get());
    document->LockRead();
    BfViewSettings* settings = document->GetViewSettings();
    const bool twoPane = settings && settings->IsTwoPane();
    document->UnlockRead();
    document->StopDevelop();
    // Without a source image there is nothing to develop from. The running development has been
    // stopped by then, but the maps are left as they were.
    if (!document->GetQnImage()) return 0;

    // Filled under the lock and used after it: the shared pointer keeps the version alive even if
    // the stack drops it meanwhile.
    XpSharedPtr<BfVersionData> version;
    document->LockWrite();
    document->GetImage(0)->InvalidatePixmapType(bfPixmapTypeDisplay);
    if (twoPane) document->GetImage(1)->InvalidatePixmapType(bfPixmapTypeDisplay);
    if (BfVersionStack* stack = document->GetVersionStack())
        version = stack->FindVersion(stack->GetActiveVersionId());
    document->UnlockWrite();

    if (version) {
        // A local copy, so the pointer passed on stays valid for the whole call and does not point
        // into the version itself. Without an active version this step is skipped and the views
        // are still told.
        const BfDevelopmentParameters parameters = version->GetParameters();
        ApplyDevelopmentParameters(document, &parameters, kBfEffectAll, false);
    }
    Broadcast(document, kBfNotifyParametersApplied,
              XpSharedPtr<BfObject>(new BfData<int32_t>(kBfEffectRedevelopDisplay)));
    return 0;
}

void BfDocumentController::OnColorManagementChanged(bool useMonitorProfile,
                                                    const XpStringT<char>& monitorProfilePath) {
    if (!BfIsApplicationCreated()) return;
    // The settings are stored first because the display matching prepared below depends on them.
    // Without a configuration the matching is still prepared and the views are still told.
    if (BfConfiguration* configuration = BfGetConfiguration()) {
        configuration->SetUseMonitorProfile(useMonitorProfile);
        configuration->SetMonitorProfilePath(monitorProfilePath);
    }
    // The display matching follows the new settings before any view asks
    // for pixels again.
    if (BfDisplayCmm* cmm = BfGetApplication()->GetDisplayCmm()) cmm->PrepareMonitorTransform();
    // Sent with an empty document, as the change concerns the display and not one document.
    Broadcast(XpSharedPtr<BfDocument>(), kBfNotifyColorManagementChanged);
}
