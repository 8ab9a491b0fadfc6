// Save, Save As and Export of the edit window's document: the checks and
// questions before a write, the write itself on the writer's worker thread
// under the modal progress dialog, the redirection of the document to the
// file it was saved to, and the notice to the sibling browser.

#include "ui/shell/BmDocumentSave.h"

#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <sys/stat.h>

#include "document/controller/BfDocumentController.h"
#include "document/image/BfImage.h"
#include "document/manager/BfDocumentManager.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotification.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/data/XpDateTime.h"
#include "platform/data/XpPipeSender.h"
#include "platform/data/XpUrl.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpRegularFile.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/core/BmSaveQuestions.h"
#include "ui/core/BmTabStrip.h"
#include "ui/shell/SavePanelView.h"
#include "ui/kit/KitPaths.h"

namespace {

constexpr int32_t kGuardedWriteWarning = 10002;
constexpr int32_t kExportWarning = 10048;
constexpr int32_t kSecondsPerDay = 86400;

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }
QString Text(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }
// Paths keep their bytes, names that are no UTF-8 included.
XpStringT<char> Utf8(const QString& text) { return KitXpPath(text); }

// An alert titled with the application's name; the index of the button.
int Ask(const XpStringT<char>& informative, const QStringList& buttons)
{
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = Text("Strings/ApplicationName");
    alert.informative = Text(informative);
    alert.buttons = buttons;
    return KitRunAlert(alert);
}

// A warning for the user, not waited for.
void PostWarning(const XpSharedPtr<BfDocument>& sender, int32_t code, const XpStringT<char>& message)
{
    auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(sender), code, {});
    warning->SetMessage(message);
    warning->SetPromptType(bfPromptYes);
    BfPostNotification(XpSharedPtr<BfNotification>(warning));
}

BfStatisticsManager* Statistics()
{
    BfApplication* application = BfIsApplicationCreated() ? BfGetApplication() : nullptr;
    return application ? application->GetStatisticsManager() : nullptr;
}

// Why a save of the picture from source to target cannot succeed, in the
// save's own words (file, folder and cause); empty when nothing stands in
// its way. checkFile: the target file itself must be writable (it is not
// when a new file is made beside it).
XpStringT<char> SaveRefusal(const XpStringT<char>& source, const XpFileAsRead& sourceAsRead,
                            const XpStringT<char>& target, bool checkFile)
{
    const XpStringT<char> folder = XpGetDirectoryPath(target);
    if (!XpDirectoryExists(folder)) return BfSaveFailureMessage(kXpFileErrNotFound, target);
    // The edit is made from the source's data: without it nothing can be
    // written anywhere.
    if (!XpFileExists(source)) return BfSourceMissingMessage(target, source, &sourceAsRead);
    const bool folderRefused = !XpIsWritableDirectory(folder);
    if (!folderRefused && (!checkFile || XpCanWriteFile(target))) return {};
    // Where and why, when the place tells.
    XpStringT<char> message = BfSaveFailureMessage(kXpFileErrAccessDenied, target);
    if (message.IsEmpty()) message = BfFormatMessage("Errors/File/12", folderRefused ? folder : XpGetFileName(target));
    return message;
}

// 16 bits per sample in the first IFD of a TIFF source.
bool IsSixteenBitTiff(const XpSharedPtr<BfDocument>& document)
{
    const XpSharedPtr<XpTiffTagManager> tags = document->GetImageInformation()->GetTagManager();
    uint16_t bits = 0;
    return tags && XpImageIo::GetShortTag(tags->GetIFD(0), 258, &bits, true) == 0 && bits == 16;
}

}  // namespace

XpStringT<char> BmSaveNoticePipePath()
{
    return XpJoinPath(XpGetSpecialFolder(kXpFolderTemporary, false), kBfSaveReportPipeName);
}

XpStringT<char> BmSaveNoticeText(const XpStringT<char>& path)
{
    XpStringT<char> text = XpUrlEncode(path);
    text = XpUrlSetQueryValue(text, XpUrlEncode(kBfSaveReportCommandKey), XpUrlEncode(XpStringT<char>("2")));
    return XpUrlSetQueryValue(text, XpUrlEncode(kBfSaveReportVersionKey), XpUrlEncode(XpStringT<char>("-1")));
}

bool BmSendSaveNotice(const XpStringT<char>& path)
{
    XpPipeSender sender(BmSaveNoticePipePath());
    return sender.Send(BmSaveNoticeText(path));
}

// ---------------------------------------------------------------- commands

void BmEditDocument::SaveDocument()
{
    // A picture without edits to save is not written (nor asked about),
    // whichever way Save was chosen.
    if (!m_pDocument || !BmHasEditsToSave(m_pDocument->GetSummary().get())) return;
    const bool wasDeveloping = m_pDocument->StopDevelop();
    m_saveOperationType = 0;
    (void)WriteWithBackupToFileLocal(Utf8(m_fileUrl), QString(), 0);
    if (wasDeveloping && m_pDocument) m_pDocument->StartDevelop();
}

void BmEditDocument::SaveDocumentAs()
{
    if (!m_pDocument) return;
    const bool wasDeveloping = m_pDocument->StopDevelop();
    (void)RunSaveAs();
    if (wasDeveloping && m_pDocument) m_pDocument->StartDevelop();
}

bool BmEditDocument::RunSaveAs()
{
    m_saveOperationType = 1;
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditSaveAs();
    SetCurFileName();
    return RunSavePanel();
}

bool BmEditDocument::SaveAsAndClose(const XpStringT<char>& path)
{
    // Shown first: the panel, the progress and what the save says are about
    // the picture the user sees.
    if (!ChangeSelectionByPath(KitPathFromXp(path), true) || !m_pDocument || m_pDocument->GetDocumentPath() != path)
        return false;
    const bool wasDeveloping = m_pDocument->StopDevelop();
    if (!RunSaveAs()) {
        if (wasDeveloping && m_pDocument) m_pDocument->StartDevelop();
        return false;
    }
    EmptyDocument();
    return true;
}

bool BmEditDocument::SaveDocumentTo()
{
    if (!m_pDocument || !m_pDocument->IsImageAvailable()) return false;
    if (!XpFileExists(m_pDocument->GetDocumentPath())) {
        PostWarning(m_pDocument, kExportWarning,
                    BfFormatMessage("Errors/File/Other", XpGetFinderFileName(m_pDocument->GetDocumentPath())));
        return false;
    }
    m_saveOperationType = 2;
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocument> current = manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>();
    BfStatisticsManager* statistics = Statistics();
    if (current && statistics) {
        XpImagePropertyReader reader;
        const bool read = reader.Open(current->GetSourcePath());
        if (BfGetViewMode() == 3) {
            statistics->CountEditOutput(1);
            if (read) {
                statistics->CountEditOutputModel(reader.GetModelName());
                statistics->CountEditOutputLens(reader.GetLensName());
            }
            if (current->GetDocumentType() == 2) statistics->CountEditOutputJpeg(1);
            if (current->GetDocumentType() == 3) statistics->CountEditOutputTiff(1);
        }
        int64_t seconds = 0;
        const XpDateTime taken = read ? reader.GetDateTimeOriginal() : XpDateTime();
        if (taken.IsValid() && XpDateTime::GetCurrentTime().GetDiffSeconds(taken, &seconds))
            statistics->CountEditOutputInterval(static_cast<int32_t>(seconds / kSecondsPerDay));
    }
    return RunSavePanel();
}

void BmEditDocument::SetCurFileName()
{
    // The panel proposes the bare name; the document keeps its own path, so
    // that a later Save still writes to the file shown.
    m_proposedName =
        m_pDocument ? KitPathFromXp(XpGetFileTitle(m_pDocument->GetDocumentPath())) : QString();
}

void BmEditDocument::RunExportCommand()
{
    if (!m_pDocument) return;
    const bool wasDeveloping = m_pDocument->StopDevelop();
    SetCurFileName();
    (void)SaveDocumentTo();
    if (wasDeveloping && m_pDocument) m_pDocument->StartDevelop();
}

SavePanelView* BmEditDocument::SaveAccessoryView()
{
    if (!m_saveAccessoryView) m_saveAccessoryView = std::make_unique<SavePanelView>();
    return m_saveAccessoryView.get();
}

bool BmEditDocument::RunSavePanel()
{
    if (!m_pDocument) return false;
    SavePanelView* view = SaveAccessoryView();
    view->Initialize(&m_pDocument, m_pDocument->GetImageInformation()->GetColorSpace(), m_saveOperationType);

    KitFileRequest request;
    request.mode = KitFileRequest::SaveFile;
    request.title = view->PanelTitle();
    request.directory = KitPathFromXp(XpGetDirectoryPath(m_pDocument->GetDocumentPath()));
    const QString sourceSuffix = KitPathFromXp(XpGetFileExtension(m_pDocument->GetDocumentPath())).mid(1);
    request.fileName =
        m_proposedName.isEmpty() ? QString() : m_proposedName + QLatin1Char('.') + view->ProposedExtension(sourceSuffix);
    request.nameFilters = QStringList{view->NameFilter()};
    request.accessory = view;
    // A typed extension of an offered type chooses it; any other name gets
    // the chosen type's extension, before the panel asks about a file there.
    request.savedName = [view](const QString& path) { return view->TakeChosenName(path); };
    const QStringList chosen = KitRunFileDialog(request);

    // The size typed last stays the one to write.
    view->ReceiveEditSize(nullptr);
    if (chosen.isEmpty()) return false;
    const XpStringT<char> target = Utf8(chosen.front());
    // A folder that has gone meanwhile: told, and nothing is written.
    if (!XpDirectoryExists(XpGetDirectoryPath(target))) {
        (void)Ask(BfSaveFailureMessage(kXpFileErrNotFound, target), {Text("Strings/Ok")});
        return false;
    }

    // Saving over a picture open in another tab would give two tabs one
    // file: refused as the guarded write refuses it.
    if (IsOpenInAnotherTab(target)) return false;
    m_bSaveAborted = false;
    const bool saved = WriteToFile(target, QString(), m_pDocument->GetSourcePath(), m_saveOperationType);
    // Save As follows the file it wrote when it is of the document's kind; an
    // export leaves the document on its own file, as the guarded write does.
    const bool rawToRaw = (m_pDocument->GetDocumentType() == 1) == (view->DocumentType() == 1);
    if (saved && !m_bSaveAborted && m_saveOperationType != 2 && rawToRaw) RedefineSourceFile(target);
    return saved;
}

// ---------------------------------------------------------------- writing

bool BmEditDocument::IsOpenInAnotherTab(const XpStringT<char>& target) const
{
    BfDocumentManager* manager = BfDocumentManager::Get();
    const XpSharedPtr<BfDocSummary> other = manager ? manager->FindSummary(target) : XpSharedPtr<BfDocSummary>();
    if (!other || !m_pDocument || other.get() == m_pDocument->GetSummary().get()) return false;
    (void)Ask(BfFormatMessage("Warnings/DocumentWrite/DocumentAlreadyOpened", XpGetFinderFileName(target)),
              {Text("Strings/Ok")});
    return true;
}

bool BmEditDocument::WriteWithBackupToFileLocal(const XpStringT<char>& path, const QString& type, int saveOperation)
{
    KitCheckMainThread("BmEditDocument::WriteWithBackupToFileLocal");
    if (!m_pDocument) return false;
    if (saveOperation == 0) m_saveOperationType = 0;
    XpStringT<char> target = path;
    // A save that cannot succeed is told (which file, which folder, why)
    // before anything is asked. A plain save that goes beside its source
    // makes a new file there, so only the folder has to let it.
    const bool diverted = m_saveOperationType == 0 && m_pDocument->MustAvoidWriteBack();
    const XpStringT<char> message =
        SaveRefusal(m_pDocument->GetSourcePath(), m_pDocument->GetSourceAsRead(), target, !diverted);
    if (!message.IsEmpty()) {
        PostWarning({}, kGuardedWriteWarning, message);
        return false;
    }

    // Wherever a plain save happens (Save, closing, quitting; for a tab not
    // in view too), the user is asked the same.
    if (m_saveOperationType == 0) {
        switch (BmAskBeforeSavingOver(m_pDocument->GetDocumentPath(), m_pDocument->GetDocumentType(), diverted,
                                      &target)) {
        case BmSaveAnswer::Save: break;
        case BmSaveAnswer::SaveAs: return RunSaveAs();
        case BmSaveAnswer::Cancel: return false;
        }
    }

    if (IsOpenInAnotherTab(target)) return false;

    m_bSaveAborted = false;
    const bool written = WriteToFileWithBackup(target, type, m_pDocument->GetSourcePath(), saveOperation);
    if (written && !m_bSaveAborted && m_saveOperationType != 2 && XpFileExists(target)) RedefineSourceFile(target);
    return written;
}

bool BmEditDocument::WriteToFile(const XpStringT<char>& path, const QString& type, const XpStringT<char>& original,
                                 int saveOperation)
{
    // The target is made by the writer alone (a failed write leaves no empty
    // file); a new file of a plain save takes the original's permissions.
    const bool existed = XpFileExists(path);
    const bool written = WriteToFileLocal(path, type);
    if (written && saveOperation == 0 && !existed) {
        struct stat status = {};
        if (XpIsRegularFile(original.GetBuffer(), false, &status))
            (void)::chmod(path.GetBuffer(), status.st_mode & 07777);
    }
    return written;
}

bool BmEditDocument::WriteToFileWithBackup(const XpStringT<char>& path, const QString& type,
                                           const XpStringT<char>& original, int saveOperation)
{
    if (BfStatisticsManager* statistics = Statistics()) statistics->CountEditSave();
    return WriteToFile(path, type, original, saveOperation);
}

bool BmEditDocument::WriteToFileLocal(const XpStringT<char>& path, const QString&)
{
    if (!m_pDocument) return false;
    // The document stays alive for the whole write, whatever the window does.
    const XpSharedPtr<BfDocument> document = m_pDocument;
    (void)document->StopDevelop();
    std::unique_ptr<ProgressDialogController> progress = ProgressDialogController::CreateWindow();
    if (progress) {
        progress->Initialize();
        progress->SetCommandType(bfNotificationDocumentWrite);
        progress->SetDocument(document);
        progress->SetLoopCount(1);
    }

    int32_t fileType = document->GetDocumentType();
    int32_t colorSpace = document->GetImageInformation()->GetColorSpace();
    int32_t bitCount = fileType == 3 && IsSixteenBitTiff(document) ? 16 : 8;
    int32_t quality = 3;
    XpRectTemplate<long> targetRect(0, 0, 0, 0);
    if (m_saveOperationType != 0 && m_saveAccessoryView) {
        SavePanelView* view = m_saveAccessoryView.get();
        fileType = view->DocumentType();
        colorSpace = view->ColorSpace();
        quality = view->Quality();
        bitCount = view->BitCount();
        targetRect = view->TargetRect();
        if (fileType == 0) fileType = BfDocumentManager::GetFileType(path);
        if (colorSpace == 0) colorSpace = document->GetImageInformation()->GetColorSpace();
        view->StoreParameter();
    }
    const BfViewProgress::ProgressPattern pattern{bfNotificationDocumentWrite, bfNotificationOperationFinishedFile,
                                                  1.0};
    if (progress) progress->SetProgressPattern(&pattern, 1);

    const bool inPlace = m_saveOperationType == 0;
    BfDocumentController* controller = BfDocumentController::Get();
    int32_t started = int32_t(0x8000);
    if (controller) {
        switch (fileType) {
        case 3: started = controller->WriteTiff(inPlace, document, path, colorSpace, bitCount, &targetRect); break;
        case 2: started = controller->WriteJpeg(inPlace, document, path, colorSpace, quality, &targetRect); break;
        case 1: started = controller->WriteRaw(inPlace, document, path, colorSpace); break;
        default: break;
        }
    }
    // Not started: the controller told the user why.
    if (started != 0) return false;
    const XpSharedPtr<BfDocumentWriter> writer = document->GetWriter();
    const XpSharedPtr<IBfDocumentWriterImpl> job = writer ? writer->GetImplementation() : XpSharedPtr<IBfDocumentWriterImpl>();

    BfApplication* application = BfIsApplicationCreated() ? BfGetApplication() : nullptr;
    if (application) application->SetSaving(true);
    if (progress) {
        progress->StartProgress();
        (void)KitRunModal(progress->Window());
    }
    // Whatever ended the dialog, the writer has ended before its result counts.
    if (job) BfRunMainThreadCallsUntil([&] { return job->IsFinished(); });
    if (application) application->SetSaving(false);
    m_bSaveAborted = progress && progress->View() && progress->View()->IsAborted();
    progress.reset();

    // A failed write is a failed save: nothing is announced.
    const bool succeeded = !m_bSaveAborted && job && job->GetResult() == 0;
    if (succeeded) (void)BmSendSaveNotice(path);
    return succeeded;
}

void BmEditDocument::RedefineSourceFile(const XpStringT<char>& path)
{
    if (!m_pDocument) return;
    const XpStringT<char> previous = m_pDocument->GetDocumentPath();
    SetFileUrl(KitPathFromXp(path));
    if (BfDocumentController* controller = BfDocumentController::Get())
        (void)controller->RedefineSourceFile(m_pDocument, path);
    // The picture now matches its file.
    if (const XpSharedPtr<IBfDocSummary>& summary = m_pDocument->GetSummary()) summary->SetEdited(false);
    SetChangeMarked(false);
    if (IBmTabStrip* tabs = GetTabView()) {
        BfDocumentManager* manager = BfDocumentManager::Get();
        const XpSharedPtr<BfDocSummary> summary = manager ? manager->FindSummary(path) : XpSharedPtr<BfDocSummary>();
        tabs->ReloadThumbnail(previous, summary);
        tabs->SetSlipNeedsDisplay(summary);
    }
}
