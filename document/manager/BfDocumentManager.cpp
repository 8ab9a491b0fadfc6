#include "document/manager/BfDocumentManager.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "document/document/BfRotateCommands.h"
#include "document/readers/BfDocumentReader.h"
#include "document/writer/BfDocumentWriter.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotification.h"
#include "framework/notify/BfNotificationManager.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "platform/files/XpFileStatus.h"

namespace {

// Posts a warning with Ok and Cancel and waits for the user; true on Ok.
bool AskOkCancel(const XpStringT<char>& message) {
    XpSharedPtr<BfNotificationWarning> prompt(new BfNotificationWarning(
        XpSharedPtr<BfDocumentObject>(), kBfNotifyWriteBackPrompt, XpSharedPtr<BfObject>()));
    prompt->SetMessage(message);
    prompt->SetPromptType(bfPromptOk | bfPromptCancel);
    BfPostNotification(prompt);
    prompt->WaitForReply(-1);
    return prompt->GetReply() != bfPromptCancel;
}

// Wakes the main thread whenever a notification arrives, so that a wait for
// a writer's end looks again.
class WakeOnNotification final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification>) override { BfWakeMainThread(); }
};

// The application's document controller as one of the interfaces it
// implements; null without an application or when it does not implement it.
template <class Interface>
Interface* ApplicationController() {
    if (!BfIsApplicationCreated()) return nullptr;
    return dynamic_cast<Interface*>(BfGetDocumentController());
}

}  // namespace

BfDocumentManager::BfDocumentManager() {
    if (!BfGetCommandEnvironment()) {
        BfSetCommandEnvironment(&m_environment);
        m_environmentInstalled = true;
    }
}

BfDocumentManager::~BfDocumentManager() {
    // A document still shown at the end (the application torn down without
    // closing it) and its reader hold each other: part them so both go.
    if (m_currentDocument) {
        m_currentDocument->SetReader(XpSharedPtr<BfDocumentReader>());
        m_currentDocument->SetWriter(XpSharedPtr<BfDocumentWriter>());
    }
    SetCurrentDocument(XpSharedPtr<BfDocument>());
    std::vector<XpSharedPtr<BfDocSummary>> summaries;  // released outside the lock
    {
        const std::lock_guard<std::mutex> lock(m_summariesLock);
        summaries.swap(m_summaries);
    }
    if (m_environmentInstalled && BfGetCommandEnvironment() == &m_environment)
        BfSetCommandEnvironment(nullptr);
}

BfDocumentManager* BfDocumentManager::Get() {
    if (!BfIsApplicationCreated()) return nullptr;
    return dynamic_cast<BfDocumentManager*>(BfGetDocumentManager());
}

XpSharedPtr<BfDocument> BfDocumentManager::GetCurrentDocument() const {
    const std::lock_guard<std::mutex> lock(m_currentLock);
    return m_currentDocument;
}

void BfDocumentManager::SetCurrentDocument(const XpSharedPtr<BfDocument>& document) {
    XpSharedPtr<BfDocument> previous;  // released outside the lock
    const std::lock_guard<std::mutex> lock(m_currentLock);
    previous = m_currentDocument;
    m_currentDocument = document;
}

XpSharedPtr<IBfCommandDocument> BfDocumentManager::Environment::GetCurrentDocument() {
    return XpSharedPtr<IBfCommandDocument>(m_owner->GetCurrentDocument());
}

IBfVersionController* BfDocumentManager::Environment::GetVersionController() {
    return ApplicationController<IBfVersionController>();
}

XpSharedPtr<BfDocument> BfDocumentManager::OpenDocument(const XpStringT<char>& path,
                                                        int32_t* status, bool makeCurrent) {
    if (status) *status = 0;
    const int32_t type = GetFileType(path);
    if (type < kBfDocumentTypeRaw || type > kBfDocumentTypeTiff) return {};
    XpSharedPtr<BfDocSummary> summary = FindSummary(path);
    if (!summary) {
        summary = XpSharedPtr<BfDocSummary>(new BfDocSummary(type, path));
        const std::lock_guard<std::mutex> lock(m_summariesLock);
        m_summaries.push_back(summary);
    }
    XpSharedPtr<BfDocument> document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
    if (document) {
        document->SetReader(CreateReader(summary->GetDocumentType()));
        if (makeCurrent) SetCurrentDocument(document);
    }
    return document;
}

XpSharedPtr<BfDocSummary> BfDocumentManager::FindSummary(const XpStringT<char>& path) const {
    for (const XpSharedPtr<BfDocSummary>& summary : m_summaries)
        if (summary->GetDocumentPath() == path) return summary;
    return {};
}

unsigned BfDocumentManager::GetSummaryCount() const {
    return unsigned(m_summaries.size());
}

XpSharedPtr<BfDocSummary> BfDocumentManager::GetSummary(unsigned index) const {
    if (index >= m_summaries.size()) return {};
    return m_summaries[index];
}

unsigned BfDocumentManager::GetEditedSummaryCount() const {
    unsigned count = 0;
    for (const XpSharedPtr<BfDocSummary>& summary : m_summaries)
        if (summary->IsEdited()) ++count;
    return count;
}

XpStringT<char> BfDocumentManager::GetAdjacentSummaryPath(
    const XpSharedPtr<BfDocSummary>& summary) const {
    size_t index = m_summaries.size();
    for (size_t i = 0; i < m_summaries.size(); ++i)
        if (m_summaries[i].get() == summary.get()) index = i;
    if (index > 0 && index - 1 < m_summaries.size())
        return m_summaries[index - 1]->GetDocumentPath();
    if (index == 0 && m_summaries.size() > 1) return m_summaries[1]->GetDocumentPath();
    return XpStringT<char>();
}

void BfDocumentManager::RemoveSummary(const XpSharedPtr<BfDocSummary>& summary) {
    const XpSharedPtr<BfDocument> current = GetCurrentDocument();
    if (current && current->GetSummary().get() == summary.get()) return;
    DropSummary(summary);
}

void BfDocumentManager::DropSummary(const XpSharedPtr<BfDocSummary>& summary) {
    XpSharedPtr<BfDocSummary> removed;  // released outside the lock
    const std::lock_guard<std::mutex> lock(m_summariesLock);
    for (auto it = m_summaries.begin(); it != m_summaries.end(); ++it)
        if (it->get() == summary.get()) {
            removed = *it;
            m_summaries.erase(it);
            return;
        }
}

void BfDocumentManager::TakeOwnWriteIntoTabs(const IBfDocSummary* shown, const XpFileAsRead& before,
                                             const XpFileAsRead& after) {
    // Under the list's lock, so that no summary's last reference is let go on this thread.
    const std::lock_guard<std::mutex> lock(m_summariesLock);
    for (const XpSharedPtr<BfDocSummary>& summary : m_summaries)
        if (summary.get() != shown) (void)summary->TakeOwnWrite(before, after);
}

int32_t BfDocumentManager::CloseSummary(const XpSharedPtr<BfDocSummary>& summary,
                                        BfWriteBackWaitCallback waitCallback, bool agreed) {
    if (!summary) return 0;
    const XpSharedPtr<BfDocument> current = GetCurrentDocument();
    if (current && current->GetSummary().get() == summary.get()) return 0;
    if (summary->IsEdited()) {
        const int32_t status = WriteBack(summary, waitCallback, agreed);
        if (status != 0) return status;
    }
    DropSummary(summary);
    return 0;
}

bool BfDocumentManager::CloseCurrentDocument(const XpSharedPtr<BfDocument>& document) {
    if (!document || document.get() != GetCurrentDocument().get()) return false;
    m_developRunning.store(document->StopDevelop());
    document->SetReader(XpSharedPtr<BfDocumentReader>());
    document->SetWriter(XpSharedPtr<BfDocumentWriter>());
    SetCurrentDocument(XpSharedPtr<BfDocument>());
    document->BakupToSummary();
    return true;
}

int32_t BfDocumentManager::CloseDocument(const XpSharedPtr<BfDocument>& document) {
    if (!document) return 0;
    document->StopAllDevelopments();
    if (BfDocumentManager* manager = Get()) manager->CloseCurrentDocument(document);
    document->LockWrite();
    document->SetValid(false);
    document->GetImage(0)->Clear();
    document->GetImage(1)->Clear();
    document->UnlockWrite();
    if (BfIsApplicationCreated())
        BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
            XpSharedPtr<BfDocumentObject>(document), kBfNotifyDocumentClosed, {}, false, true)));
    return 0;
}

XpSharedPtr<BfDocumentReader> BfDocumentManager::CreateReader(int32_t documentType) {
    switch (documentType) {
        case kBfDocumentTypeTiff:
            return XpSharedPtr<BfDocumentReader>(new BfDocumentReaderTIFF());
        case kBfDocumentTypeJpeg:
            return XpSharedPtr<BfDocumentReader>(new BfDocumentReaderJPEG());
        case kBfDocumentTypeRaw:
            return XpSharedPtr<BfDocumentReader>(new BfDocumentReaderQMF());
        default:
            return {};
    }
}

int32_t BfDocumentManager::GetFileType(const XpStringT<char>& path) {
    const XpStringT<char> extension = XpGetFileExtension(XpGetFileName(path));
    if (extension.CompareNoCase(".qm2") == 0 || extension.CompareNoCase(".kpx") == 0)
        return kBfDocumentTypeRaw;
    if (extension.CompareNoCase(".jpg") == 0 || extension.CompareNoCase(".jpe") == 0 ||
        extension.CompareNoCase(".jpeg") == 0 || extension.CompareNoCase(".jfif") == 0)
        return kBfDocumentTypeJpeg;
    if (extension.CompareNoCase(".tif") == 0 || extension.CompareNoCase(".tiff") == 0)
        return kBfDocumentTypeTiff;
    return kBfDocumentTypeNone;
}

XpStringT<char> BfDocumentManager::MakeOutputPath(const XpStringT<char>& path,
                                                  int32_t documentType) {
    XpStringT<char> folder, title;
    XpSplitPath(path, &folder, &title, nullptr);
    XpStringT<char> out = folder + title;
    switch (documentType) {
        case kBfDocumentTypeRaw:
            out += ".KPX";
            break;
        case kBfDocumentTypeJpeg:
            out += ".JPG";
            break;
        case kBfDocumentTypeTiff:
            out += ".TIF";
            break;
        default:
            break;
    }
    return out;
}

void BfDocumentManager::RedevelopCurrentDocument() {
    const XpSharedPtr<BfDocument> current = GetCurrentDocument();
    if (!current || current->GetDocumentType() != kBfDocumentTypeRaw) return;
    if (IBfDocumentRedeveloper* controller = ApplicationController<IBfDocumentRedeveloper>())
        controller->RedevelopDocument(current);
}

void BfDocumentManager::TakeOwnWrite(const XpFileAsRead& before, const XpFileAsRead& after) {
    BfDocumentManager* manager = Get();
    if (!manager || !before.exists || !after.exists) return;
    const XpSharedPtr<BfDocument> document = manager->GetCurrentDocument();
    // A tab not in view keeps only its record of the file; it reads the tags when shown again.
    const IBfDocSummary* shown = document ? document->GetSummary().get() : nullptr;
    manager->TakeOwnWriteIntoTabs(shown, before, after);
    if (!document) return;
    const auto readBefore = [&] {
        const XpFileAsRead read = document->GetSourceAsRead();
        return read.exists && XpIsSameFileAsRead(read.status, before.status);
    };
    BfImageInformation* information = document->GetImageInformation();
    document->LockRead();
    const bool ours = readBefore();
    const XpStringT<char> path = document->GetSourcePath();
    document->UnlockRead();
    if (!ours) return;

    // Read before the lock: the document stays usable while the file is parsed.
    const XpSharedPtr<XpTiffTagManager> tags = BfReadFileTags(document->GetDocumentType(), path);
    const XpSharedPtr<BfDocumentReader> reader = document->GetReader();
    std::unique_ptr<XpMemoryFile> xmp;
    XpFile file(path);
    const bool opened = reader && file.Open(kXpOpenRead, true) == kXpFileOK;
    if (opened) {
        xmp = reader->ReadXmpData(&file);
        (void)file.Close();
    }
    document->LockWrite();
    // A reading or a save in between has made the document another file's.
    const bool still = readBefore();
    int32_t turned = 0;
    if (still) {
        document->SetSourceAsRead(after);
        if (tags) {
            const int32_t wasTurned = information->GetFileRotation();
            information->SetTagManager(tags);
            turned = (information->GetFileRotation() - wasTurned) & 3;
        }
        if (opened) reader->SetXmpData(std::move(xmp));
    }
    document->UnlockWrite();
    if (turned == 0) return;
    // The picture turned with its file; the user's own turns stay on top of it, and no picture
    // the edit window kept of it before shows it unturned.
    (void)BfTurnDocument(document, turned);
    if (BfIsApplicationCreated())
        if (BfEditViewCacheManager* cache = BfGetApplication()->GetEditViewCacheManager())
            cache->InvalidateView(document->GetDocumentPath());
}

int32_t BfDocumentManager::WriteBack(const XpSharedPtr<BfDocSummary>& summary,
                                     BfWriteBackWaitCallback waitCallback, bool agreed) {
    if (!summary) return 0;
    XpStringT<char> target = summary->GetDocumentPath();
    const bool diverted = summary->MustAvoidWriteBack();
    if (diverted) {
        XpStringT<char> message = BfGetString("Warnings/DocumentWrite/ConvertQMFtoQM2");
        message.Replace("KPX1.0", "KPX1.0/KPX2.0");
        if (!agreed && !AskOkCancel(message)) return kBfStatusStoppedByUser;
        target = MakeOutputPath(target, kBfDocumentTypeRaw);
    }
    // The picture's own file is replaced only while it is still its file as read (as the
    // document first read it, as this program last saved it, or as its own writes left it),
    // never a version another program saved while the picture was not in view. Any other file
    // only as it stood when the user was asked.
    const bool ownFile = !diverted && summary->GetSourcePath() == target;
    const std::optional<XpFileAsRead> recorded = ownFile ? summary->GetFileAsRead() : std::nullopt;
    const XpFileAsRead asRead = recorded ? *recorded : XpLookAtFile(target.GetBuffer());
    // The user's file is replaced only with the user's consent.
    if (!agreed && XpFileExists(target) &&
        !AskOkCancel(BfFormatMessage("Messages/Batch/OverWrite", XpGetFinderFileName(target))))
        return kBfStatusStoppedByUser;

    // A file that could not be written there, or not put in the target's
    // place: the user learns where and why, in the words of a Save of the
    // picture in view: its file gone (deleted, renamed or moved away),
    // changed by another program, or not writable.
    const auto tellWhy = [&target, &summary, &asRead, ownFile](int32_t failure) {
        if (!BfIsApplicationCreated()) return;
        XpStringT<char> message;
        if (failure == kXpFileErrNotFound && ownFile)
            message = BfSourceMissingMessage(target, summary->GetSourcePath(), &asRead);
        else if (failure == kXpFileErrChanged)
            message = BfFormatMessage("Errors/File/ChangedSave", XpGetFileName(target));
        else
            message = BfWriteFailureMessage(failure, target);
        XpSharedPtr<BfNotificationError> error(new BfNotificationError(
            XpSharedPtr<BfDocumentObject>(), kBfNotifyWriteBackPrompt, XpSharedPtr<BfObject>()));
        error->SetMessage(message);
        BfPostNotification(XpSharedPtr<BfNotification>(error));
    };

    // The writer fills a temporary file beside the target; only a finished,
    // successful write that reads back as written replaces the target. Made
    // before the picture is read: a file that may not be replaced is told
    // before anything is developed.
    XpReplacementFile replacement;
    const int32_t created = replacement.Create(std::string(target.GetBuffer()), asRead);
    if (created != kXpFileOK) {
        tellWhy(created);
        return int32_t(0x8000);
    }

    XpSharedPtr<BfDocument> document = BfDocument::Create(XpSharedPtr<IBfDocSummary>(summary));
    if (!document) return 0;
    document->SetReader(CreateReader(summary->GetDocumentType()));
    int32_t status = BfReadDocument(document);
    if (status != 0) {
        document->SetReader(XpSharedPtr<BfDocumentReader>());
        return status;
    }

    const int32_t type = summary->GetDocumentType();
    int32_t bitCount = 8;
    if (type == kBfDocumentTypeTiff) {
        if (const XpSharedPtr<XpTiffTagManager> tags =
                document->GetImageInformation()->GetTagManager()) {
            uint16_t bits = 0;
            if (XpImageIo::GetShortTag(tags->GetIFD(0), 258, &bits, true) == 0 && bits == 16)
                bitCount = 16;
        }
    }
    const int32_t colorSpace = document->GetImageInformation()->GetColorSpace();
    constexpr int32_t kWriteBackQuality = 3;

    const XpStringT<char> temporary(replacement.Path().c_str());
    XpSharedPtr<BfDocumentWriter> writer(new BfDocumentWriter(
        type, false, colorSpace, kWriteBackQuality, bitCount, nullptr, 1.0, false));
    document->SetWriter(writer);
    WakeOnNotification waker;
    BfNotificationManager* notifications =
        BfIsApplicationCreated() ? BfGetNotificationManager() : nullptr;
    if (notifications)
        for (int kind = 0; kind < kBfNotificationTypeCount; ++kind)
            notifications->AddObserver(&waker, kind);
    status = writer->Write(document, temporary);
    if (waitCallback) waitCallback(&document);
    if (status == 0) {
        const XpSharedPtr<IBfDocumentWriterImpl> job = writer->GetImplementation();
        // The document stays open until its writer has ended.
        BfRunMainThreadCallsUntil([&] { return !job || job->IsFinished(); });
        status = job ? job->GetResult() : int32_t(0x8000);
    }
    if (notifications) notifications->RemoveObserverFromAll(&waker);
    if (status == 0) {
        status = replacement.Commit();
        if (status != kXpFileOK) tellWhy(status);
    }
    if (status != 0) replacement.Discard();
    // What this program wrote is the picture's file as read from now on.
    if (status == 0 && ownFile) summary->SetFileAsRead(replacement.Written());
    document->SetWriter(XpSharedPtr<BfDocumentWriter>());
    CloseDocument(document);
    document->SetReader(XpSharedPtr<BfDocumentReader>());
    if (status == 0) summary->SetEdited(false);
    return status;
}

bool BfDocumentManager::HasCurrentDocument() {
    return bool(GetCurrentDocument());
}

void BfDocumentManager::StopCurrentDevelop() {
    if (const XpSharedPtr<BfDocument> current = GetCurrentDocument())
        m_developRunning.store(current->StopDevelop());
}

bool BfDocumentManager::IsCurrentDevelopRunning() {
    return m_developRunning.load();
}

void BfDocumentManager::StartCurrentDevelop() {
    if (const XpSharedPtr<BfDocument> current = GetCurrentDocument()) current->RequestDevelop();
}

void BfDocumentManager::ExecuteCommand(const XpSharedPtr<BfCommand>& command) {
    const XpSharedPtr<BfDocument> current = GetCurrentDocument();
    if (!command || !current) return;
    if (command->GetDocumentKey() != current->GetSummarySerial()) return;
    current->GetCommandProcessor()->Execute(command);
}
