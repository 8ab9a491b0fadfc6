#include "output/writer/BfDocumentWriterImpl.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "document/document/BfDocument.h"
#include "document/readers/BfDocumentReader.h"
#include "document/versions/BfVersionData.h"
#include "document/versions/BfVersionStack.h"
#include "document/writer/BfSaveFailure.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfMainThread.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfWorkCommand.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpExifBlock.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/io/XpImageIoJpegYCbCr.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "imageio/pixmap/XpPixmap.h"
#include "output/kpx/KWDecoder.h"
#include "output/kpx/KWJpeg.h"
#include "output/xmp/BfXmpPacket.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpMemoryFile.h"
#include "platform/files/XpPath.h"
#include "platform/files/XpReplacementFile.h"
#include "quenor/api/QnEngine.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace {

constexpr int32_t kFileTypeTiff8 = 1;
constexpr int32_t kFileTypeTiff16 = 2;
constexpr int32_t kFileTypeKpx = 4;
constexpr int32_t kFileTypeJpeg = 5;
constexpr int32_t kNotifyWriting = 20009;
constexpr int32_t kNotifyProgress = 10003;
constexpr int32_t kNotifyFinished = 20006;
constexpr int32_t kNotifyGaveUp = 20035;
constexpr int32_t kNotifyAbortRequest = 20034;
constexpr const char* kRawSoftware = "Tavrin Ver. 5.1";
// Temporary names tried before giving up: a folder full of them is not ours to clear.
constexpr uint32_t kTemporaryAttempts = 10000;
// The largest XMP packet a JPEG carries: one APP1 segment holds 65533 payload
// bytes, 29 of them the XMP identifier with its zero.
constexpr size_t kJpegXmpPacketMax = 65533 - 29;

std::atomic<BfDocumentWriterTesting::ProgressHook> g_progressHook{nullptr};

XpSharedPtr<IBfDocumentWriterImpl> makeWriter(const BfDocumentWriterOptions& options)
{
    XpSharedPtr<BfDocumentWriterImpl> impl(new BfDocumentWriterImpl(options));
    impl->SetSelf(impl);
    return XpSharedPtr<IBfDocumentWriterImpl>(impl);
}

// The temporary file beside the target: "<folder>/tmp_<n>.tmp" for the first n
// under which nothing exists, claimed by an exclusive create so that no other
// writer can take it; it takes the permissions of the file it replaces.
// Committing flushes it and renames it over the target, which is never
// removed first; anything not committed is removed.
void nameTemporary(XpReplacementFile* file)
{
    file->SetNaming([](uint32_t n) { return "tmp_" + std::to_string(n) + ".tmp"; }, kTemporaryAttempts);
}

// A profile from the program's resources, open for reading; closed and
// absent when it cannot be found or opened.
class ResourceProfile {
public:
    explicit ResourceProfile(const char* name)
    {
        if (!name) return;
        const XpStringT<char> path = XpGetResourcePath(XpStringT<char>(name));
        if (path.IsEmpty()) return;
        m_open = m_file.OpenPath(path, kXpOpenRead, true) == kXpFileOK;
    }
    ~ResourceProfile()
    {
        if (m_open) m_file.Close();
    }
    XpAbstractFile* Get() { return m_open ? &m_file : nullptr; }

private:
    XpFile m_file;
    bool m_open = false;
};

// The XMP packet the document's reader kept from the source file (JPEG and
// TIFF documents); empty for raw documents and sources without one.
std::vector<uint8_t> sourceXmp(const XpSharedPtr<BfDocument>& document)
{
    const XpSharedPtr<BfDocumentReader> reader = document->GetReader();
    const XpMemoryFile* packet = reader ? reader->GetXmpData() : nullptr;
    if (!packet || !packet->GetData() || packet->GetSize() <= 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(packet->GetData());
    return std::vector<uint8_t>(bytes, bytes + packet->GetSize());
}

// The engine's reason for a failed KPX save, as the result whose message
// tells the user what failed.
int32_t rawSaveResult(vexo_quenor::error code, int32_t fileFailure)
{
    switch (code) {
    case vexo_quenor::kQnOk: return 0;
    case vexo_quenor::kQnErrNoMemory: return kXpImageErrNoMemory;
    // The target could not be written: why, when the writer's file said (a full disk).
    case vexo_quenor::kQnErrFile: return fileFailure != kXpFileOK ? fileFailure : int32_t(kXpFileErrWrite);
    case KPXWriter::kKWErrNoRoom: return kBfWriterPreviewNoRoom;
    default: return kBfWriterRawSaveFailed;
    }
}

XpStringT<char> fileNameWithExtension(const XpStringT<char>& path)
{
    XpStringT<char> title;
    XpStringT<char> extension;
    XpSplitPath(path, nullptr, &title, &extension);
    return title + extension;
}

}  // namespace

void BfInstallDocumentWriters()
{
    // Both are single atomic stores of fixed functions: installing again, or
    // from several threads at once, leaves the same state.
    BfSetDocumentWriterFactory(&makeWriter);
    // A document saved as KPX goes through the engine's KPX save.
    KPXWriter::KWInstallKPXWriter();
}

void BfDocumentWriterTesting::SetProgressHook(ProgressHook hook) { g_progressHook.store(hook); }

// ---------------------------------------------------------------- helpers

// Watches for the progress view's abort request of a save (20034 carrying
// 10003) about the writer's document. It is owned by the notification
// manager (released through ReleaseObserver), so a delivery running while
// the writer goes away never touches freed memory; the writer detaches
// itself first.
class BfDocumentWriterImpl::CancelObserver : public IBfNotificationObserver {
public:
    explicit CancelObserver(BfDocumentWriterImpl* owner) : m_owner(owner) {}
    void Detach()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_owner = nullptr;
    }
    void SetDocument(BfDocumentObject* document)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_document = document;
    }
    void OnNotification(XpSharedPtr<BfNotification> notification) override
    {
        if (!notification || notification->GetType() != bfNotificationTypeInternal) return;
        if (notification->GetCode() != kNotifyAbortRequest) return;
        XpSharedPtr<BfObject> data = notification->GetData();
        auto* code = dynamic_cast<BfData<bfNotificationCode>*>(data.get());
        if (!code || code->GetData() != kNotifyProgress) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_owner || !m_document || notification->GetSender().get() != m_document) return;
        m_owner->Cancel();
    }

private:
    std::mutex m_lock;
    BfDocumentWriterImpl* m_owner;
    BfDocumentObject* m_document = nullptr;
};

// The raw library's save progress: each call posts a fresh progress; a cancel
// or a vanished source stops the save.
class BfDocumentWriterImpl::RawSaveProgress : public vexo_quenor::IQnSaveCallback {
public:
    RawSaveProgress(BfDocumentWriterImpl* owner, std::string source)
        : m_owner(owner), m_source(std::move(source))
    {
    }
    bool Progress(double fraction) override
    {
        const bool stop = m_owner->IsCancelled() || ::access(m_source.c_str(), F_OK) != 0;
        int32_t percent = 100;
        if (!stop && !(fraction > 0.99)) percent = fraction > 0.0 ? static_cast<int32_t>(fraction * 100.0) : 0;
        m_owner->postProgress(percent);
        return !stop;
    }

private:
    BfDocumentWriterImpl* m_owner;
    std::string m_source;
};

namespace {

class BfDocumentWriterExecutor : public BfWorkCommand {
public:
    explicit BfDocumentWriterExecutor(const XpSharedPtr<BfDocumentWriterImpl>& impl)
        : BfWorkCommand(13, impl.get(), XpStringT<char>("documentWriterThread")), m_impl(impl)
    {
    }
    int32_t Execute() override
    {
        if (GetName() == XpStringT<char>("documentWriterThread")) m_impl->ThreadProc();
        return 0;
    }

private:
    XpSharedPtr<BfDocumentWriterImpl> m_impl;
};

}  // namespace

// ---------------------------------------------------------------- the writer

BfDocumentWriterImpl::BfDocumentWriterImpl(const BfDocumentWriterOptions& options) : m_options(options)
{
    if (m_options.type == kBfDocumentWriterKpx) {
        m_options.hasTargetRect = false;
        m_options.targetRect = XpRectTemplate<long>();
        m_options.scale = 0.0;
        m_options.flag = false;
    }
    if (!m_options.hasTargetRect) m_options.targetRect = XpRectTemplate<long>();
    if (BfIsApplicationCreated()) {
        m_observer = new CancelObserver(this);
        BfGetNotificationManager()->AddObserver(m_observer, bfNotificationTypeInternal);
    }
}

BfDocumentWriterImpl::~BfDocumentWriterImpl()
{
    // The running body holds a reference of its own, so nothing runs here.
    if (m_observer) {
        m_observer->Detach();
        if (BfIsApplicationCreated())
            BfGetNotificationManager()->ReleaseObserver(m_observer);
        else
            delete m_observer;
    }
}

int32_t BfDocumentWriterImpl::GetFileType() const
{
    switch (m_options.type) {
    case kBfDocumentWriterKpx: return kFileTypeKpx;
    case kBfDocumentWriterJpeg: return kFileTypeJpeg;
    default: return m_options.tiffBitCount == 16 ? kFileTypeTiff16 : kFileTypeTiff8;
    }
}

XpStringT<char> BfDocumentWriterImpl::GetTargetPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_targetPath;
}

XpFileAsRead BfDocumentWriterImpl::GetWrittenFile() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_written;
}

int32_t BfDocumentWriterImpl::Write(const XpSharedPtr<BfDocument>& document, const XpStringT<char>& targetPath)
{
    if (!document) return kBfDocumentWriterNoImplementation;
    XpSharedPtr<BfDocumentWriterImpl> self = m_self.lock();
    if (!self || !BfIsApplicationCreated()) return kBfWriterNotStarted;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_running) return kBfWriterNotStarted;
        m_document = document;
        m_targetPath = targetPath;
        m_running = true;
        m_done = false;
    }
    if (m_observer) m_observer->SetDocument(document.get());
    const uint32_t task = BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BfDocumentWriterExecutor(self)));
    m_task.store(task);
    if (task == 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
        m_done = true;
        m_doneCv.notify_all();
        return kBfWriterNotStarted;
    }
    return 0;
}

int32_t BfDocumentWriterImpl::WaitFinished()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_doneCv.wait(guard, [this] { return m_done; });
    return GetResult();
}

bool BfDocumentWriterImpl::isRawDocument() const { return m_document && m_document->GetDocumentType() == 1; }

void BfDocumentWriterImpl::post(int32_t code)
{
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(m_document), code, XpSharedPtr<BfObject>(), false, true)));
}

void BfDocumentWriterImpl::postProgress(int32_t percent)
{
    if (!BfIsApplicationCreated()) return;
    auto* notification =
        new BfNotificationProgress(XpSharedPtr<BfDocumentObject>(m_document), kNotifyProgress, XpSharedPtr<BfObject>());
    notification->SetProgress(percent);
    BfPostNotification(XpSharedPtr<BfNotification>(notification));
}

int BfDocumentWriterImpl::OnProgress(long percent)
{
    if (BfDocumentWriterTesting::ProgressHook hook = g_progressHook.load()) hook(percent);
    if (IsCancelled()) return kXpImageErrStopped;
    if (!isRawDocument()) postProgress(static_cast<int32_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
    return 0;
}

XpRectTemplate<long> BfDocumentWriterImpl::MapToStored(const XpRectTemplate<long>& r, int32_t rotation, long w,
                                                       long h)
{
    switch (rotation) {
    case 1: return XpRectTemplate<long>(w - r.bottom, r.left, w - r.top, r.right);
    case 2: return XpRectTemplate<long>(w - r.right, h - r.bottom, w - r.left, h - r.top);
    case 3: return XpRectTemplate<long>(r.top, h - r.right, r.bottom, h - r.left);
    default: return r;
    }
}

int32_t BfDocumentWriterImpl::ThreadProc()
{
    int32_t result = run();
    finish(result);
    return GetResult();
}

int32_t BfDocumentWriterImpl::run()
{
    const std::string target(m_targetPath.GetBuffer());
    const int32_t fileType = GetFileType();
    if (fileType == kFileTypeKpx) return saveRaw();

    XpReplacementFile temporary;
    nameTemporary(&temporary);
    bool ownFile = false;
    int32_t status = createOver(temporary, target, &ownFile);
    if (status != kXpFileOK) return status;

    post(kNotifyWriting);
    // The picture keeps its stored orientation: the rotation is recorded as
    // the orientation tag, not applied to the pixels.
    int32_t rendered = 0;
    const XpSharedPtr<XpPixmapBase> pixmap = BfDocument::RenderWithDocumentParameters(
        m_document, fileType, m_options.colorSpace, m_options.scale, 0, &rendered);
    // A stopped render says so; only a real shortage reads as one.
    if (!pixmap) return rendered != 0 ? rendered : kBfWriterRenderFailed;
    post(kNotifyProgress);

    XpFile* file = nullptr;
    status = temporary.OpenStream(&file);
    if (status != kXpFileOK) return status;

    m_document->LockRead();
    if (!isRawDocument()) postProgress(0);
    const int32_t rotation = m_document->GetImageInformation()->GetRotation() & 3;
    const long width = static_cast<long>(pixmap->GetWidth());
    const long height = static_cast<long>(pixmap->GetHeight());
    XpRectTemplate<long> rect = MapToStored(m_options.targetRect, rotation, width, height);
    const XpSharedPtr<XpTiffTagManager> tags = m_document->GetImageInformation()->GetTagManager();
    // A reread of the source replaces the reader's packet under the write
    // lock, so the copy is taken while the read lock is held.
    const std::vector<uint8_t> xmp = sourceXmp(m_document);
    m_document->UnlockRead();
    if (rect.IsEmpty()) rect = XpRectTemplate<long>(0, 0, width, height);

    status = writeEncoded(pixmap.get(), tags, xmp, file, rect, rotation);
    postProgress(100);
    const int32_t closed = file->Close();
    if (status == 0) status = closed;
    if (status != 0) return status;
    if (IsCancelled()) return kBfWriterCancelled;
    return commit(temporary, ownFile);
}

int32_t BfDocumentWriterImpl::commit(XpReplacementFile& replacement, bool ownFile)
{
    const int32_t status = replacement.Commit();
    // The document's own file gone meanwhile is the picture's source gone, and told so.
    if (status == kXpFileErrNotFound && ownFile) return kBfWriterSourceGone;
    if (status != kXpFileOK) return status;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_written = replacement.Written();
    }
    if (ownFile) {
        m_document->LockWrite();
        m_document->SetSourceAsRead(replacement.Written());
        m_document->UnlockWrite();
    }
    return status;
}

int32_t BfDocumentWriterImpl::createOver(XpReplacementFile& replacement, const std::string& target, bool* ownFile)
{
    // A save over the document's own file (by its name, a link to it or another name of it)
    // replaces it only while it is still the file that was opened: a version another program
    // saved meanwhile stays, and the edits stay open for Save As.
    m_document->LockRead();
    const XpFileAsRead read = m_document->GetSourceAsRead();
    const std::string source(m_document->GetSourcePath().GetBuffer());
    m_document->UnlockRead();
    const XpFileAsRead now = XpLookAtFile(target.c_str());
    *ownFile = read.exists && (target == source || XpResolveLinks(XpStringT<char>(target.c_str())) ==
                                                         XpResolveLinks(XpStringT<char>(source.c_str())) ||
                               (now.exists && now.status.st_dev == read.status.st_dev &&
                                now.status.st_ino == read.status.st_ino));
    if (!*ownFile) return replacement.Create(target);
    const int32_t created = replacement.Create(target, read);
    return created == kXpFileErrNotFound ? int32_t(kBfWriterSourceGone) : created;
}

int32_t BfDocumentWriterImpl::writeEncoded(const XpPixmapBase* pixmap, const XpSharedPtr<XpTiffTagManager>& tags,
                                           const std::vector<uint8_t>& xmp, XpAbstractFile* file,
                                           XpRectTemplate<long>& rect, int32_t rotation)
{
    // The source's XMP packet goes into the output (the writers leave it out
    // when it is empty), with whatever it says of orientation and pixel size
    // made to agree with this file: the orientation written from the
    // document's rotation and the size after crop or resampling. Every other
    // property stays, and a packet that cannot be edited travels unchanged.
    const bool jpeg = m_options.type == kBfDocumentWriterJpeg;
    BfWrittenPictureFacts facts;
    facts.orientation = XpOrientationForRotation(rotation);
    facts.width = static_cast<uint32_t>(rect.Width());
    facts.height = static_cast<uint32_t>(rect.Height());
    const size_t limit = jpeg ? kJpegXmpPacketMax : std::numeric_limits<size_t>::max();
    const std::vector<uint8_t> carried =
        xmp.empty() || rect.IsEmpty() ? xmp : BfXmpMatchWrittenPicture(xmp, facts, limit);
    XpMemoryFile packet(carried.empty() ? nullptr : const_cast<uint8_t*>(carried.data()),
                        static_cast<int64_t>(carried.size()), false);
    const int32_t space = m_options.colorSpace;
    const XpStringT<char> software = BfGetString(XpStringT<char>("Strings/ApplicationName"));
    XpRectTemplate<long> area = m_options.flag ? rect : XpRectTemplate<long>();
    const XpRectTemplate<long>* resizeTo = m_options.flag ? nullptr : &rect;
    if (jpeg) {
        const auto* ycc = dynamic_cast<const XpPixmapYCbCr8*>(pixmap);
        if (!ycc) return kXpImageErrOutOfRange;
        // Adobe RGB is announced by the EXIF colour space and interoperability
        // index alone; only wide gamut embeds its profile.
        ResourceProfile profile(space == 3 ? "WideGamutRGB.icc" : nullptr);
        XpImageIoJpegYCbCr writer(space == 2, m_options.jpegQuality, software);
        writer.SetXmpData(&packet);
        return writer.SaveImage(ycc, tags, file, this, area, rotation, profile.Get(), m_options.flag, resizeTo);
    }
    ResourceProfile profile(space == 2 ? "Vexo_AdobeRGB_1998.icc" : space == 3 ? "WideGamutRGB.icc" : nullptr);
    XpImageIoTiff writer(space == 2, m_options.tiffBitCount == 16 ? 16 : 8, software);
    writer.SetXmpData(&packet);
    return writer.SaveImage(pixmap, tags, file, this, area, rotation, profile.Get(), resizeTo);
}

int32_t BfDocumentWriterImpl::saveRaw()
{
    vexo_quenor::IQnImage* image = m_document->GetQnImage();
    const std::string target(m_targetPath.GetBuffer());
    const std::string source(m_document->GetSourcePath().GetBuffer());
    if (image && image->HasUnreadVersions() &&
        (target == source || XpIsSameFile(m_targetPath, m_document->GetSourcePath())))
        return kBfWriterVersionsUnread;
    // The raw data is copied from the source file: without it nothing can be written anywhere.
    if (!XpFileExists(m_document->GetSourcePath())) return kBfWriterSourceGone;
    postProgress(0);
    int32_t result = kBfWriterRawSaveFailed;
    if (image) {
        // The image's version list is rebuilt from the document's stack: others read it under
        // the read lock (the crop and size of the current version), and developments while
        // they are set up under the source lock, so it changes only under both.
        bool rebuilt = true;
        m_document->LockWrite();
        m_document->ChangeSourceImage([&] {
            const BfVersionStack& stack = *m_document->GetVersionStack();
            while (image->GetVersionCount() > 1) {
                if (image->RemoveVersion(1) != 0) break;
            }
            for (int32_t i = 1; i < stack.GetVersionCount(); ++i) {
                XpSharedPtr<BfVersionData> version = stack.GetVersionAt(i);
                if (!version) continue;
                BfDevelopmentParameters parameters = version->GetParameters();
                vexo_quenor::QnUserParameter* user = parameters.GetUserParameter();
                const XpDateTime when = version->GetDateTime();
                // "YYYY:MM:DD hh:mm:ss" always fits the field's 20 bytes.
                const auto field = [](int value, int limit) { return value < 0 ? 0 : value > limit ? limit : value; };
                char text[64];
                std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", field(when.GetYear(), 9999),
                              field(when.GetMonth(), 99), field(when.GetDay(), 99), field(when.GetHour(), 99),
                              field(when.GetMinute(), 99), field(when.GetSecond(), 99));
                std::memcpy(user->VersionDate, text, sizeof user->VersionDate - 1);
                user->VersionDate[sizeof user->VersionDate - 1] = '\0';
                // A version the image refuses (more than a file keeps) would be missing from the
                // file: nothing is written.
                if (image->AddVersion(user) != 0) rebuilt = false;
            }
            image->SetCurrentVersion(stack.GetVersionIndex(stack.GetCurrentVersionId()));
            image->SetOrientation(m_document->GetImageInformation()->GetRotation() & 3);
        });
        m_document->UnlockWrite();
        if (rebuilt) {
            // The KPX writer replaces a file of this save's beside the target, which replaces
            // the target only while it may (the document's own file still as it was opened).
            XpReplacementFile replacement;
            nameTemporary(&replacement);
            bool ownFile = false;
            result = createOver(replacement, target, &ownFile);
            if (result == kXpFileOK) {
                m_document->LockRead();
                RawSaveProgress progress(this, source);
                int32_t fileFailure = kXpFileOK;
                const vexo_quenor::error saved = vexo_quenor::QnSaveKPX(
                    replacement.Path().c_str(), source.c_str(), kRawSoftware, image, &progress, &fileFailure);
                m_document->UnlockRead();
                result = rawSaveResult(saved, fileFailure);
                // Stopped because the source went while it was copied.
                if (result != 0 && !IsCancelled() && !XpFileExists(m_document->GetSourcePath()))
                    result = kBfWriterSourceGone;
            }
            if (result == 0) result = commit(replacement, ownFile);
        }
    }
    postProgress(100);
    return result;
}

XpSharedPtr<XpTiffTagManager> BfDocumentWriterImpl::GetWrittenTagManager() const
{
    switch (GetFileType()) {
    case kFileTypeKpx: return XpImageIoQMF_RAW().GetTagManager(m_targetPath);
    case kFileTypeJpeg: return XpImageIoJpeg().GetTagManager(m_targetPath);
    default: return XpImageIoTiff().GetTagManager(m_targetPath);
    }
}

void BfDocumentWriterImpl::refreshTags()
{
    // Read before the lock: the document stays usable while the file is parsed.
    const XpSharedPtr<XpTiffTagManager> tags = GetWrittenTagManager();
    m_document->LockWrite();
    BfImageInformation* information = m_document->GetImageInformation();
    // A written file whose tags do not read back leaves the old ones rather
    // than none.
    if (tags) information->SetTagManager(tags);
    if (GetFileType() == kFileTypeKpx) {
        // The saved KPX now records the picture look the document develops
        // with, so the information's copy follows it.
        BfImage* main = m_document->GetImage(0);
        if (main) {
            const int32_t mode = main->GetDevelopmentParameters().GetColorMode();
            information->GetDevelopmentParameters()->SetColorModeLocked(mode);
        }
    }
    m_document->UnlockWrite();
}

XpStringT<char> BfDocumentWriterImpl::FailureMessage(int32_t result, const XpStringT<char>& target,
                                                     const XpStringT<char>& documentName,
                                                     const XpStringT<char>& sourcePath,
                                                     const XpFileAsRead* sourceAsRead)
{
    const XpStringT<char> targetName = fileNameWithExtension(target);
    if (result == kBfWriterVersionsUnread)
        return BfFormatMessage(XpStringT<char>("Errors/File/VersionsUnreadSave"), targetName);
    if (result == kBfWriterPreviewNoRoom)
        return BfFormatMessage(XpStringT<char>("Errors/File/PreviewNoRoomSave"), targetName);
    if (result == kXpFileErrChanged) return BfFormatMessage(XpStringT<char>("Errors/File/ChangedSave"), targetName);
    if (result == kBfWriterSourceGone)
        return sourcePath.IsEmpty() ? BfSourceMissingMessage(target, documentName)
                                    : BfSourceMissingMessage(target, sourcePath, sourceAsRead);
    // Protected by its permissions (a file locked by the file system says so below).
    if (result == kBfWriterTargetReadOnly && !XpIsImmutable(target)) return BfGetErrorMessage(result, targetName);
    // A failure of the file being written says where and why, when the place
    // tells: a folder or file the user may not change, a locked one, a disk
    // that is read-only or full; else what its status says of it.
    if ((result & 0xFF00) == 0x8100) return BfWriteFailureMessage(result, target);
    return BfGetErrorMessage(result, documentName);
}

void BfDocumentWriterImpl::finish(int32_t result)
{
    if (IsCancelled()) {
        post(kNotifyGaveUp);
        result = kBfWriterCancelled;
    } else if (result == 0) {
        if (m_options.inPlace) refreshTags();
        post(kNotifyFinished);
    } else {
        const XpFileAsRead sourceAsRead = m_document->GetSourceAsRead();
        const XpStringT<char> message = FailureMessage(result, m_targetPath, m_document->GetFileName(),
                                                       m_document->GetSourcePath(), &sourceAsRead);
        if (BfIsApplicationCreated()) {
            auto* error = new BfNotificationError(XpSharedPtr<BfDocumentObject>(m_document), kNotifyProgress,
                                                  XpSharedPtr<BfObject>());
            error->SetMessage(message);
            BfPostNotification(XpSharedPtr<BfNotification>(error));
        }
        post(kNotifyGaveUp);
    }
    SetFinished(result);
    // A main thread that woke on the last notification may have looked
    // before the job was marked finished: it looks again now.
    BfWakeMainThread();
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    m_done = true;
    m_doneCv.notify_all();
}
