/*
 * Builds a document around its summary, guards the raw source image while it is swapped, and
 * funnels display requests into one background restart. Most accessors pass through to the summary
 * and give a null or empty value without one. A parameter change calls RequestDevelop, which sets
 * a flag; the restart thread wakes, stops the running developments, reads the current parameters
 * and starts the next development. A SourceChange holds such restarts back until the last change
 * ends, then asks for one itself. Create has to be the way in, because it fills the weak self
 * pointer.
 */
#include "document/document/BfDocument.h"

#include <cctype>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "document/commands/BfCommandHistory.h"
#include "document/image/BfViewSettings.h"
#include "document/versions/BfVersionStack.h"
#include "document/writer/BfDocumentWriter.h"
#include "framework/app/BfApplication.h"
#include "framework/cache/BfEditViewCacheManager.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

using vexo_quenor::IQnImage;
using vexo_quenor::QnRectT;
using vexo_quenor::QnUserParameter;

namespace {

// Searching for the dot from the last slash on keeps a dot in a folder name from counting:
// "/shots.tif/IMG" gives an empty string, while "/a/IMG.1.JPG" gives "jpg".
XpStringT<char> LowerExtension(const XpStringT<char>& path) {
    const char* text = path.GetBuffer();
    const char* slash = std::strrchr(text, '/');
    const char* dot = std::strrchr(slash ? slash : text, '.');
    XpStringT<char> out;
    if (!dot) return out;
    std::string lower(dot + 1);
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes of a path.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return XpStringT<char>(lower.c_str());
}

}  // namespace

// Judges by the extension alone, in any letter case, and opens no file: "IMG.KPX" is raw, and a
// path without an extension is kBfDocumentTypeNone.
int32_t BfGetDocumentFileType(const XpStringT<char>& path) {
    const XpStringT<char> ext = LowerExtension(path);
    if (ext == "qm2" || ext == "kpx") return kBfDocumentTypeRaw;
    if (ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif") return kBfDocumentTypeJpeg;
    if (ext == "tif" || ext == "tiff") return kBfDocumentTypeTiff;
    return kBfDocumentTypeNone;
}

// The extension settles qm2 files; for all other paths the answer comes from XpImageIoQMF_RAW,
// whatever their extension.
bool BfMustAvoidWriteBack(const XpStringT<char>& sourcePath) {
    if (LowerExtension(sourcePath) == "qm2") return true;
    return XpImageIoQMF_RAW::IsFirstGenerationKpx(sourcePath);
}

// ---------------------------------------------------------------- creation

BfDocument::BfDocument(const XpSharedPtr<IBfDocSummary>& summary) : m_summary(summary) {
    const int32_t type = summary ? BfGetDocumentFileType(summary->GetSourcePath()) : 0;
    m_imageKind = int32_t(BfGetQnImageKind(uint32_t(type)));
}

// The self pointer is set after construction since the constructor has no shared pointer to itself
// yet. It is weak, so the document does not keep itself alive.
XpSharedPtr<BfDocument> BfDocument::Create(const XpSharedPtr<IBfDocSummary>& summary) {
    XpSharedPtr<BfDocument> document(new BfDocument(summary));
    document->m_self = document;
    if (BfIsApplicationCreated()) {
        if (BfEditViewCacheManager* cache = BfGetApplication()->GetEditViewCacheManager()) {
            cache->SetDocument(document);
            cache->SetRenderCallback(&BfDocument::OnScreenCacheUpdated);
        }
    }
    return document;
}

// The order matters: the restart thread is told to quit first so that it starts nothing more, then
// the developments are ended, then the buffers they write to are dropped, and the source they read
// is deleted last.
BfDocument::~BfDocument() {
    {
        // Setting the flag under the mutex keeps the restart thread from missing it between
        // testing its wait condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_restartMutex);
        m_restartQuit = true;
    }
    m_restartCv.notify_all();
    if (m_restartThread.joinable()) {
        // The last reference may go on the restart thread itself.
        if (m_restartThread.get_id() == std::this_thread::get_id())
            m_restartThread.detach();
        else
            m_restartThread.join();
    }
    StopAllDevelopments();
    {
        XpSingleLock guard(&m_bufferLock);
        m_filled.reset();
        m_filledLength = 0;
        m_displayInDevelopment.reset();
    }
    delete m_source;
    m_source = nullptr;
}

// Empty once the last shared reference is gone, so also while the destructor runs; callers have to
// test the result.
XpSharedPtr<BfDocument> BfDocument::self() const {
    return m_self.lock();
}

// ---------------------------------------------------------------- accessors

uint64_t BfDocument::GetSummarySerial() const {
    return m_summary ? m_summary->GetSerial() : 0;
}
BfCommandHistory* BfDocument::GetCommandHistory() {
    return m_summary ? m_summary->GetCommandHistory() : nullptr;
}
BfVersionStack* BfDocument::GetVersionStack() {
    return m_summary ? m_summary->GetVersionStack() : nullptr;
}
BfViewSettings* BfDocument::GetViewSettings() {
    return m_summary ? m_summary->GetViewSettings() : nullptr;
}
XpStringT<char> BfDocument::GetDocumentPath() const {
    return m_summary ? m_summary->GetDocumentPath() : XpStringT<char>();
}
int32_t BfDocument::GetDocumentType() const {
    return m_summary ? m_summary->GetDocumentType() : 0;
}
XpStringT<char> BfDocument::GetSourcePath() const {
    return m_summary ? m_summary->GetSourcePath() : XpStringT<char>();
}
// A default value stands both for no summary and for no reading recorded yet; HasSourceAsRead
// tells whether a reading exists.
XpFileAsRead BfDocument::GetSourceAsRead() const {
    const std::optional<XpFileAsRead> read = m_summary ? m_summary->GetFileAsRead() : std::nullopt;
    return read ? *read : XpFileAsRead{};
}
bool BfDocument::HasSourceAsRead() const {
    return m_summary && m_summary->GetFileAsRead().has_value();
}
void BfDocument::SetSourceAsRead(const XpFileAsRead& read) {
    if (m_summary) m_summary->SetFileAsRead(read);
}
XpStringT<char> BfDocument::GetFileName() const {
    return m_summary ? m_summary->GetFileName() : XpStringT<char>();
}
bool BfDocument::MustAvoidWriteBack() const {
    return m_summary && m_summary->MustAvoidWriteBack();
}

BfImage* BfDocument::GetImage(int index) {
    return index == 0 || index == 1 ? &m_images[index] : nullptr;
}

// On a bad index it returns false and leaves out untouched.
bool BfDocument::CopyImageHistograms(int32_t index, bool secondSet, XpHistogram out[4]) {
    BfImage* image = GetImage(index);
    if (!image) return false;
    if (secondSet)
        image->CopySourceHistograms(out);
    else
        image->CopyHistograms(out);
    return true;
}

void BfDocument::SetReader(const XpSharedPtr<BfDocumentReader>& reader) {
    std::lock_guard<std::mutex> lock(m_writerLock);
    m_reader = reader;
}
// Returns a shared reference taken under the lock, so the reader stays alive for the caller even
// if SetReader replaces it right after.
XpSharedPtr<BfDocumentReader> BfDocument::GetReader() const {
    std::lock_guard<std::mutex> lock(m_writerLock);
    return m_reader;
}

void BfDocument::SetWriter(const XpSharedPtr<BfDocumentWriter>& writer) {
    std::lock_guard<std::mutex> lock(m_writerLock);
    m_writer = writer;
}
XpSharedPtr<BfDocumentWriter> BfDocument::GetWriter() const {
    std::lock_guard<std::mutex> lock(m_writerLock);
    return m_writer;
}

void BfDocument::SetVersionPreviewEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_versionPreviewLock);
    m_versionPreview = enabled;
}
bool BfDocument::IsVersionPreviewEnabled() const {
    std::lock_guard<std::mutex> lock(m_versionPreviewLock);
    return m_versionPreview;
}

// ---------------------------------------------------------------- source and parameters

BfDocument::SourceChange::SourceChange(BfDocument& document) : m_document(document) {
    {
        // Taking the source lock exclusively waits for whoever is submitting under the shared lock
        // to record its transaction, so the stop below finds it. Both locks are held because other
        // code reads these two fields under either one.
        std::unique_lock<std::shared_mutex> source(document.m_sourceLock);
        std::lock_guard<std::mutex> restart(document.m_restartMutex);
        // A count rather than a flag, as changes may overlap; the source is released for use when
        // the last one ends.
        ++document.m_sourceChanges;
        document.m_sourceRetiring = true;
        // A restart asked for or under way develops the new source instead,
        // once the change is over.
        if (document.m_restartPending || document.m_restartRunning) {
            // The pending request becomes a deferred one, so the restart thread does not pick it
            // up during the change. A restart already running is deferred too, since its
            // development is about to be stopped.
            document.m_restartPending = false;
            document.m_restartDeferred = true;
        }
    }
    // Clearing the pending flag may have fulfilled the condition in WaitForRequestedDevelops, so
    // its waiters have to look again.
    document.m_restartCv.notify_all();
    // From here on nothing starts on the old source: what was started has
    // its transaction recorded, and ends now. A render for a file is never
    // stopped by the document, only waited for.
    document.StopAllDevelopments();
    // Read after the source was marked as retiring, so the slot shows the last render for a file
    // that could start on the old source.
    const int32_t output = document.m_outputRenderSlot.load();
    if (output != kBfNoTransaction) vexo_quenor::QnWait(output);
}

BfDocument::SourceChange::~SourceChange() {
    bool deferred = false;
    {
        std::unique_lock<std::shared_mutex> source(m_document.m_sourceLock);
        std::lock_guard<std::mutex> restart(m_document.m_restartMutex);
        // With two changes open, the first to end takes the count from 2 to 1 and leaves
        // everything in place; the second reaches 0 and releases the deferred restart.
        if (--m_document.m_sourceChanges == 0) {
            // A change that failed before the swap keeps the old source.
            m_document.m_sourceRetiring = false;
            deferred = std::exchange(m_document.m_restartDeferred, false);
        }
    }
    // Called after both locks are released, because RequestDevelop takes m_restartMutex itself and
    // a std::mutex cannot be locked twice by one thread.
    if (deferred) m_document.RequestDevelop();
}

void BfDocument::SetQnImage(IQnImage* image) {
    bool changing = false;
    {
        std::shared_lock<std::shared_mutex> source(m_sourceLock);
        // Setting the same image again must stop here, or the image just installed would be
        // deleted below as the old one.
        if (image == m_source) return;
        changing = m_sourceChanges > 0;
    }
    std::optional<SourceChange> own;
    // Made after the shared lock is released, since the constructor takes the source lock
    // exclusively. It lives until the function returns, so a deferred restart is requested after
    // the new parameters are in place.
    if (!changing) own.emplace(*this);
    IQnImage* old = nullptr;
    {
        std::unique_lock<std::shared_mutex> source(m_sourceLock);
        old = std::exchange(m_source, image);
        // Developments set up for the old source, with its parameters,
        // withdraw; the new one may be developed at once.
        m_stopGeneration.fetch_add(1);
        std::lock_guard<std::mutex> restart(m_restartMutex);
        // Cleared at the swap although the change is still counted: the new source may be
        // developed directly, while RequestDevelop goes on deferring until the count is 0.
        m_sourceRetiring = false;
    }
    // The change has already waited for the developments that used the old image, and the pointer
    // is out of m_source, so the deletion needs no lock.
    delete old;
    // Removing the source leaves the main image's parameters as they were.
    if (!image) return;
    if (const QnUserParameter* current = image->GetVersion(image->GetCurrentVersion()))
        m_images[0].GetDevelopmentParameters().SetUserParameter(*current, 0, 0, 50, 50);
}

bool BfDocument::IsColorModeAvailable(int32_t style) const {
    std::shared_lock<std::shared_mutex> source(m_sourceLock);
    return m_source && m_source->HasStyle(vexo_quenor::color_mode(style));
}

bool BfDocument::GetCurrentParameters(BfDevelopmentParameters* out) {
    if (BfVersionStack* stack = GetVersionStack()) {
        if (const XpSharedPtr<BfVersionData> active = stack->GetActiveVersion()) {
            *out = active->GetParameters();
            return true;
        }
    }
    // The pointer is loaded once, so the null test and the call see the same view.
    if (IBfBoundDevelopmentView* view = m_boundView.load()) return view->CopyCurrentParameters(out);
    return false;
}

// One read lock spans both the current parameters and the fallback, so the choice and the copy
// belong to the same state. A caller that holds the write lock uses GetDevelopRectLocked instead.
void BfDocument::GetDevelopParameters(BfDevelopmentParameters* out) {
    LockRead();
    if (!GetCurrentParameters(out)) *out = m_images[0].GetDevelopmentParameters();
    UnlockRead();
}

QnRectT<int> BfDocument::GetDevelopRect() {
    // The crop of the parameters that are developed, so that the display
    // pixmap, the filled-pixel map and the delivered tiles agree.
    BfDevelopmentParameters parameters;
    GetDevelopParameters(&parameters);
    return GetDevelopRectFor(parameters);
}

QnRectT<int> BfDocument::GetDevelopRectLocked() {
    BfDevelopmentParameters parameters;
    if (!GetCurrentParameters(&parameters)) parameters = m_images[0].GetDevelopmentParameters();
    return GetDevelopRectFor(parameters);
}

// A crop is returned even when no source is loaded; without one, the image's rectangle is mapped
// through FromSensorRect. The source lock is left to the caller, since a std::shared_mutex must
// not be locked again by a thread that holds it.
QnRectT<int> BfDocument::developRectFor(const BfDevelopmentParameters& parameters) const {
    QnRectT<int> crop;
    if (const QnUserParameter* user = parameters.GetUserParameter())
        if (user->GetCrop(&crop)) return crop;
    if (!m_source) return QnRectT<int>();
    QnRectT<int> area = m_source->GetImageRect(-1);
    return m_source->FromSensorRect(area);
}

// ---------------------------------------------------------------- screen cache

void BfDocument::OnScreenCacheUpdated(const XpSharedPtr<XpPixmapBase>& pixmap, double progress,
                                      BfDocument* document) {
    if (!document) return;
    XpSharedPtr<BfPixmap> cache;
    // A progress of exactly 0.0, a null pixmap or one without data leaves cache empty, which
    // clears the stored picture below.
    if (progress != 0.0 && pixmap && pixmap->GetData()) {
        XpSharedPtr<BfPixmap> made(new BfPixmapCache(bfPixmapTypeDisplay));
        // Only an RGBA picture of the display's layout can stand in for it.
        if (made->Create(pixmap->GetWidth(), pixmap->GetHeight()) == 0 &&
            made->GetPixmapBase()->GetDataSize() == pixmap->GetDataSize()) {
            std::memcpy(made->GetPixmapBase()->GetData(), pixmap->GetData(), pixmap->GetDataSize());
            cache = made;
        }
    }
    // The pixels were copied before this lock is taken, so GetScreenCache is not held up by the
    // copy. Picture, progress and valid flag change together; a failed copy also discards the
    // previous picture.
    std::lock_guard<std::mutex> lock(document->m_screenLock);
    document->m_cachedProgress = progress;
    document->m_renderProgress.store(0.0);
    document->m_screenCache = cache;
    document->m_screenCacheValid = bool(cache);
}

// Hands out the stored pixmap itself, not a copy. A later update puts a new pixmap in its place
// instead of writing into this one. On false, out is untouched.
bool BfDocument::GetScreenCache(XpSharedPtr<BfPixmap>* out) {
    std::lock_guard<std::mutex> lock(m_screenLock);
    if (!m_screenCacheValid || !m_screenCache || !m_screenCache->GetPixmapBase()) return false;
    *out = m_screenCache;
    return true;
}

// ---------------------------------------------------------------- summary write-back

void BfDocument::BakupToSummary() {
    if (!m_summary) return;
    // Held to the end of the function and taken before the document lock, as the lock order
    // demands; the document lock is taken and released several times beneath it.
    XpSingleLock pixmaps(&m_pixmapLock);
    const int32_t type = m_summary->GetDocumentType();
    if ((type == kBfDocumentTypeJpeg || type == kBfDocumentTypeTiff) &&
        m_summary->IsSourceRedefined()) {
        LockRead();
        const XpRectTemplate<long> rect = m_images[0].GetRect(bfImageResolutionFull);
        UnlockRead();
        if (rect.left != 0 || rect.top != 0) {
            LockWrite();
            if (m_summary->HasSelection()) {
                const XpRectTemplate<long> rotated =
                    m_images[0].GetRotatedRect(bfPixmapTypeDisplay, bfImageResolutionFull);
                XpRectTemplate<long> selection = m_summary->GetSelectionRect();
                // Moves the selection from the full image's coordinates to those of the rotated
                // rectangle's corner: with rotated.left at 100, a selection from 150 to 400
                // becomes 50 to 300, its width unchanged.
                selection.left -= rotated.left;
                selection.right -= rotated.left;
                selection.top -= rotated.top;
                selection.bottom -= rotated.top;
                m_summary->SetSelectionRect(bfImageResolution0, selection);
            }
            UnlockWrite();
        }
    }
    m_summary->SetBackedUp(true);
    // The edited mark is never cleared here: an already edited summary keeps it, and otherwise the
    // command history decides.
    if (!m_summary->IsEdited())
        if (BfCommandHistory* history = m_summary->GetCommandHistory())
            m_summary->SetEdited(history->IsModified());

    BfDocSummaryBackup backup;
    // One read lock covers rotation, rectangles and parameters, so the backup cannot mix values
    // from before and after an edit.
    LockRead();
    backup.rotation = m_information.GetRotation();
    backup.fileRotation = m_information.GetFileRotation();
    backup.aspectClass = m_information.GetAspectClass();
    backup.rect2 = m_images[0].GetRect(bfImageResolutionFull);
    backup.rect0 = m_images[0].GetRect(bfImageResolution0);
    backup.rect1 = m_images[0].GetRect(bfImageResolution1);
    backup.parameters = m_images[0].GetDevelopmentParameters();
    UnlockRead();
    backup.selectionSet = m_summary->HasSelection();
    m_summary->StoreBackup(backup);
}

std::vector<uint8_t> BfDocument::CopyFilledMap() {
    XpSingleLock guard(&m_bufferLock);
    if (!m_filled) return std::vector<uint8_t>();
    return std::vector<uint8_t>(m_filled.get(), m_filled.get() + m_filledLength);
}

// ---------------------------------------------------------------- coalesced restarts

void BfDocument::startRestartThreadLocked() {
    // The caller holds m_restartMutex. The thread starts with the first request and stays joinable
    // until the destructor, so later requests find it running.
    if (!m_restartThread.joinable()) m_restartThread = std::thread([this] { restartLoop(); });
}

// A request is dropped once the document is closing, deferred during a source change, and
// otherwise just sets the flag. Three requests before the thread wakes set the same flag and give
// one restart.
void BfDocument::RequestDevelop() {
    std::lock_guard<std::mutex> lock(m_restartMutex);
    if (m_restartQuit) return;
    if (m_sourceChanges > 0) {
        m_restartDeferred = true;
        return;
    }
    startRestartThreadLocked();
    m_restartPending = true;
    m_restartCv.notify_all();
}

// Also returns when the document is closing, even if a request was still pending.
void BfDocument::WaitForRequestedDevelops() {
    std::unique_lock<std::mutex> lock(m_restartMutex);
    m_restartCv.wait(lock,
                     [&] { return m_restartQuit || (!m_restartPending && !m_restartRunning); });
}

// Sleeps until there is a restart to run, stopped developments to end, or a quit. Quit is tested
// first, so a request still pending then is not run.
void BfDocument::restartLoop() {
    std::unique_lock<std::mutex> lock(m_restartMutex);
    for (;;) {
        m_restartCv.wait(lock,
                         [&] { return m_restartQuit || m_restartPending || m_reapPending; });
        if (m_restartQuit) return;
        // Cleared for both branches, because restartDevelop calls reapRetired itself unless it is
        // left by an exception.
        m_reapPending = false;
        const bool restart = m_restartPending;
        // Set before unlocking: restartDevelop clears the pending flag midway, and without this
        // one a waiter would then believe the restart had finished.
        if (restart) m_restartRunning = true;
        // The work below takes m_restartMutex itself and may wait for the engine, so the mutex
        // must be free meanwhile.
        lock.unlock();
        if (restart)
            restartDevelop();
        else
            reapRetired();
        lock.lock();
        if (restart) {
            // Restarts that gave way to a newer request before submitting count as well.
            m_restartsRun.fetch_add(1);
            m_restartRunning = false;
            m_restartCv.notify_all();
        }
    }
}

void BfDocument::restartDevelop() {
    BfDevelopmentParameters parameters;
    XpRectTemplate<long> view;
    uint64_t generation = 0;
    {
        // Only the bookkeeping is done under the pixmap lock, so that a
        // parameter change on the main thread never waits for the engine.
        // Requests made while we wait for the lock join this restart: the
        // flag is cleared only once we hold it, and the parameters are read
        // after that.
        XpSingleLock pixmaps(&m_pixmapLock);
        {
            std::lock_guard<std::mutex> clear(m_restartMutex);
            m_restartPending = false;
        }
        StopDevelop();
        // Read after this restart's own stop, so that one does not count against it; a stop
        // arriving later changes the counter, and the submission made with this value withdraws.
        generation = m_stopGeneration.load();
        // Reading under the pixmap lock also keeps a bound view from being detached and destroyed
        // during the call.
        GetDevelopParameters(&parameters);
        if (BfViewSettings* settings = GetViewSettings()) view = settings->GetViewRect();
    }
    // The stopped developments end before the next one starts, or they
    // would share the engine's threads with it.
    reapRetired();
    {
        // A request or a stop that came in meanwhile decides what runs next.
        std::lock_guard<std::mutex> lock(m_restartMutex);
        // Leaving with the pending flag still set makes restartLoop run again at once, this time
        // with the newer parameters.
        if (m_restartPending || m_restartQuit) return;
    }
    startDevelop(parameters, view, generation);
}
