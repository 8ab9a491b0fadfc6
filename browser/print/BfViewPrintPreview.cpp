/*
 * Supplies the pixmaps and sizes a print dialog needs, from an open document, from one file, or
 * from a run over several files. SetPrintDocument or SetDocFileName makes the preview and notes
 * the image size, and RenderPreview and GetImageSize then answer from that or develop a full page.
 * For several files, StartPluralPrint posts a work command whose body, PluralPrintMainProc, makes
 * one page at a time, stores it under m_pageDataLock and tells the dialog. The atomic flags carry
 * cancellation and the end of the run between the threads, and m_pageLock guards the document the
 * worker is developing.
 */
#include "browser/print/BfViewPrintPreview.h"

#include "browser/items/BcThumbnailItem.h"
#include "browser/lightbox/BcLbDocument.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDocument.h"
#include "document/image/BfImage.h"
#include "document/info/BfImageInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/core/BfObject.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfThreadManager.h"
#include "imageio/io/XpImageIo.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnUserParameter.h"

namespace {

constexpr int32_t kQualityFull = 4;
constexpr int32_t kQualityRough = 2;
constexpr int32_t kStatusFailed = 0x8000;

BfDocumentController* DocumentController()
{
    // Null when the application's controller is of another class, so callers test the result
    // before using it.
    return dynamic_cast<BfDocumentController*>(BfGetDocumentController());
}

XpSizeTemplate<long> SizeOf(const XpSharedPtr<BfPixmap>& pixmap)
{
    // A pixmap can exist without pixels behind it; it counts as 0 x 0, the same as no pixmap.
    if (!pixmap || !pixmap->GetPixmapBase()) return XpSizeTemplate<long>(0, 0);
    return XpSizeTemplate<long>(pixmap->GetWidth(), pixmap->GetHeight());
}

void PostProgress(int32_t code, int32_t percent)
{
    auto* progress = new BfNotificationProgress(XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>());
    progress->SetProgress(percent);
    BfPostNotification(XpSharedPtr<BfNotification>(progress));
}

}  // namespace

BfViewPrintPreview::BfViewPrintPreview() : BfView(false)
{
    // Observed only for the abort request of a plural print (see OnNotification).
    RegisterObserver();
}

BfViewPrintPreview::~BfViewPrintPreview()
{
    // Unregistering comes first so that an abort no longer reaches a view being taken down. The
    // wait comes before the deletes because the worker's body uses this object's members through a
    // plain pointer.
    UnregisterObserver();
    WaitPluralPrint();
    delete m_lightboxDocument;
    ReleasePageDocument();
}

void BfViewPrintPreview::OnNotification(XpSharedPtr<BfNotification> notification)
{
    if (!notification || notification->GetType() != bfNotificationTypeInternal ||
        notification->GetCode() != bfNotificationAbortRequested)
        return;
    // An abort names the operation; another one's abort is not ours.
    auto* operation = dynamic_cast<BfData<bfNotificationCode>*>(notification->GetData().get());
    // Only a payload naming a different command is turned away. An abort without such a payload
    // passes this test and is taken as meant for this print.
    if (operation && operation->GetData() != kBfPrintCommandCode) return;
    if (IsEditMode() || !m_plural.load()) return;
    m_cancelled.store(true);
    {
        // The lock keeps the worker from deleting the page document while it is being used here;
        // between pages the pointer is null.
        std::lock_guard<std::recursive_mutex> hold(m_pageLock);
        if (m_pageDocument) m_pageDocument->CancelTransactions();
    }
    PostProgress(bfNotificationPrintProgress, 100);
}

// There is no separate mode flag: holding a document object, as SetPrintDocument arranges, is what
// makes this edit mode.
bool BfViewPrintPreview::IsEditMode() const { return static_cast<bool>(GetDocumentObject()); }

void BfViewPrintPreview::SetPrintDocument(const XpSharedPtr<BfDocument>& document)
{
    m_notSetUp.store(false);
    SetDocument(XpSharedPtr<BfDocumentObject>(document));
    if (!document) return;
    if (BfDocumentController* controller = DocumentController()) {
        // This pixmap serves only to learn the full image size; the picture shown is rendered
        // separately below. Without it, m_imageSize and m_imageRect keep their earlier values.
        XpSharedPtr<BfPixmap> shown =
            controller->GetPixmap(document, bfPixmapTypeDisplay, 0, bfImageResolutionFull, true);
        if (shown && shown->GetPixmapBase()) {
            m_imageSize = SizeOf(shown);
            m_imageRect = XpRectTemplate<long>(0, 0, m_imageSize.cx, m_imageSize.cy);
        }
    }
    // A document of type 1 gets the rougher quality for its preview, other types the full one.
    // RenderPreview(true) later renders at full quality whatever the type.
    XpSharedPtr<BfPixmapCache> preview =
        RenderDocumentPixmap(document->GetDocumentType() == 1 ? kQualityRough : kQualityFull);
    if (preview) m_previewPixmap = XpSharedPtr<BfPixmap>(preview);
}

XpSharedPtr<BfPixmapCache> BfViewPrintPreview::RenderDocumentPixmap(int32_t quality)
{
    XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return XpSharedPtr<BfPixmapCache>();
    vexo_quenor::QnUserParameter parameters;
    int32_t rotation = 0;
    // The read lock covers just the copying of parameters and rotation. Rendering then works from
    // those copies with the lock released. Without an image or user parameters, the
    // default-constructed ones are used.
    document->LockRead();
    if (BfImage* image = document->GetImage(0))
        if (vexo_quenor::QnUserParameter* user = image->GetDevelopmentParameters().GetUserParameter())
            parameters = *user;
    rotation = document->GetImageInformation()->GetRotation();
    document->UnlockRead();
    XpSharedPtr<XpPixmapBase> rendered =
        BfDocument::RenderToPixmap(document, document->GetQnImage(), bfPixmapTypeDisplay, m_colorMode.load(), 0.0,
                                   &parameters, quality, rotation);
    if (!rendered) return XpSharedPtr<BfPixmapCache>();
    // The shared pointer goes on owning the rendered pixels, so the new pixmap is given a clone
    // instead of that same pointer.
    XpPixmapBase* copy = rendered->Clone();
    if (!copy) return XpSharedPtr<BfPixmapCache>();
    auto* pixmap = new BfPixmapCache(bfPixmapTypeDisplay);
    pixmap->ReplacePixmapBase(0, copy);
    return XpSharedPtr<BfPixmapCache>(pixmap);
}

// readerFound separates two kinds of empty result: false means there was no reader for the file,
// true means a reader existed but could not load it. PluralPrintMainProc counts only the second as
// a failure.
XpSharedPtr<BfPixmapCache> BfViewPrintPreview::LoadPictureFile(const XpStringT<char>& path, bool* readerFound)
{
    *readerFound = false;
    XpSharedPtr<XpImageIo> reader = XpImageIo::CreateFromPath(path.GetBuffer());
    if (!reader) return XpSharedPtr<BfPixmapCache>();
    *readerFound = true;
    XpPixmapBase* loaded = reader->Load(path, 1, nullptr, m_printFlag.load(), true);
    if (!loaded) return XpSharedPtr<BfPixmapCache>();
    auto* pixmap = new BfPixmapCache(bfPixmapTypeDisplay);
    pixmap->ReplacePixmapBase(0, loaded);
    return XpSharedPtr<BfPixmapCache>(pixmap);
}

void BfViewPrintPreview::SetDocFileName(const XpStringT<char>& path)
{
    m_notSetUp.store(false);
    // A view may be given one file after another, so the document of the previous one is deleted
    // before its pointer is overwritten.
    delete m_lightboxDocument;
    m_lightboxDocument = new BcLbDocument(path);
    m_lightboxDocument->LoadImageProperties(false);
    m_lightboxDocument->OpenRawImage(true, true);
    XpSharedPtr<BfPixmapCache> preview = m_lightboxDocument->DevelopPixmap(1, m_colorMode.load());
    // The lightbox develops raw files only; a JPEG or TIFF page is the file's
    // own picture.
    if (!preview && m_lightboxDocument->GetFileType() != 1) {
        bool readerFound = false;
        preview = LoadPictureFile(path, &readerFound);
    }
    m_previewPixmap = preview ? XpSharedPtr<BfPixmap>(preview) : XpSharedPtr<BfPixmap>();
    // With no preview this becomes 0 x 0, and GetImageSize(true) then asks the lightbox document
    // for its size instead.
    m_imageSize = SizeOf(m_previewPixmap);
    m_imageRect = XpRectTemplate<long>(0, 0, m_imageSize.cx, m_imageSize.cy);
}

bool BfViewPrintPreview::UpdateColorSetting(int32_t mode)
{
    // Refused for a plural print: the worker reads m_colorMode afresh for each page, and a change
    // halfway would give one run pages in two modes.
    if (m_notSetUp.load() || m_plural.load()) return false;
    if (IsEditMode()) {
        if (mode == m_colorMode.load()) return false;
        if (BfDocumentController* controller = DocumentController())
            controller->StopDevelopment(GetDocument<BfDocument>());
        m_colorMode.store(mode);
        return true;
    }
    // Outside edit mode the new value is simply picked up by the next DevelopPixmap call, so the
    // answer is false even when the mode changed.
    m_colorMode.store(mode);
    return false;
}

// Without develop it hands back the stored preview; with develop it makes a new page on each call.
// An edit document comes before a lightbox document, and with neither the result is empty.
XpSharedPtr<BfPixmap> BfViewPrintPreview::RenderPreview(bool develop)
{
    if (m_notSetUp.load()) return XpSharedPtr<BfPixmap>();
    if (IsEditMode()) {
        if (!develop) return m_previewPixmap;
        XpSharedPtr<BfPixmapCache> page = RenderDocumentPixmap(kQualityFull);
        return page ? XpSharedPtr<BfPixmap>(page) : XpSharedPtr<BfPixmap>();
    }
    if (m_lightboxDocument) {
        if (!develop) return m_previewPixmap;
        XpSharedPtr<BfPixmapCache> page = m_lightboxDocument->DevelopPixmap(2, m_colorMode.load());
        if (page) return page->Clone();
        // A type 1 file has no picture-file fallback, just as in SetDocFileName, so a failed
        // development ends here with nothing.
        if (m_lightboxDocument->GetFileType() == 1) return XpSharedPtr<BfPixmap>();
        bool readerFound = false;
        // LoadPictureFile passes this flag on to the reader, so it has to be raised before the
        // call. It stays raised until StartPluralPrint stores its own value.
        m_printFlag.store(true);
        page = LoadPictureFile(m_lightboxDocument->GetFilePath(), &readerFound);
        return page ? XpSharedPtr<BfPixmap>(page) : XpSharedPtr<BfPixmap>();
    }
    return XpSharedPtr<BfPixmap>();
}

XpSizeTemplate<long> BfViewPrintPreview::GetImageSize(bool fullSize)
{
    if (m_notSetUp.load()) return XpSizeTemplate<long>(0, 0);
    if (!fullSize) return SizeOf(m_previewPixmap);
    const XpSizeTemplate<long> rect(m_imageRect.Width(), m_imageRect.Height());
    if (IsEditMode()) return rect;
    // The size noted from the preview wins; the document is asked only when either side of it is
    // zero.
    if (m_lightboxDocument) return rect.cx > 0 && rect.cy > 0 ? rect : m_lightboxDocument->GetImageSize();
    return m_plural.load() ? rect : XpSizeTemplate<long>(0, 0);
}

XpStringT<char> BfViewPrintPreview::GetJobTitle()
{
    if (m_notSetUp.load()) return XpStringT<char>();
    if (XpSharedPtr<BfDocument> document = GetDocument<BfDocument>()) return document->GetFileName();
    if (m_lightboxDocument) return m_lightboxDocument->GetDisplayName();
    return XpStringT<char>();
}

void BfViewPrintPreview::WaitPluralPrint()
{
    const uint32_t task = m_taskId.load();
    // Task number 0 means that no plural print was ever started by this view.
    if (task == 0 || !BfIsApplicationCreated()) return;
    if (BfThreadManager* manager = BfGetThreadManager())
        if (manager->IsTaskAlive(task, false)) manager->WaitTask(task, false);
}

void BfViewPrintPreview::StartPluralPrint(bool printFlag, int32_t colorMode)
{
    m_printFlag.store(printFlag);
    m_cancelled.store(false);
    m_colorMode.store(colorMode);
    WaitPluralPrint();
    // The command holds a plain pointer to this view, so the view has to outlive the task. The
    // number kept here is what lets WaitPluralPrint, and through it the destructor, wait for that.
    m_taskId.store(BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(
        new BcViewPrintPreviewExecutor(15, this, XpStringT<char>("PluralPrintMainProc")))));
}

void BfViewPrintPreview::ReleasePageDocument()
{
    // Deleting and clearing under one hold of the lock means OnNotification finds either a live
    // document or null.
    std::lock_guard<std::recursive_mutex> hold(m_pageLock);
    delete m_pageDocument;
    m_pageDocument = nullptr;
}

void BfViewPrintPreview::PostToDialog(int32_t code)
{
    PostNotification(XpSharedPtr<BfNotification>(
        new BfLightboxNotification(XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, true)));
}

// Walks the list of selected items taken at the start. For each one it clears the previous page,
// develops or reads the file, publishes the result and tells the dialog. A file that fails only
// sets status and the run goes on, so the user gets one warning at the end instead of one per
// file.
int32_t BfViewPrintPreview::PluralPrintMainProc()
{
    m_finished.store(false);
    BcItemRefList items;
    if (m_selection) {
        items = m_selection();
    } else if (auto* browser = dynamic_cast<CBcThumbnailBrowser*>(BfGetThumbnailBrowser())) {
        items = browser->GetSelectedItems();
    }
    int32_t status = 0;
    const size_t count = items.size();
    for (size_t i = 0; i < count; ++i) {
        XpSharedPtr<BfPixmap> page;
        XpRectTemplate<long> rect;
        {
            // Cleared before the next file is opened, so the getters do not answer with the
            // previous page while the new one is being made or after it fails.
            std::lock_guard<std::mutex> hold(m_pageDataLock);
            m_pagePixmap = XpSharedPtr<BfPixmap>();
            m_pageRect = XpRectTemplate<long>();
        }
        ReleasePageDocument();

        // The list holds weak references. An item that has gone since the start is passed over
        // without counting as a failure.
        if (XpSharedPtr<BcThumbnailItem> item = items[i].lock()) {
            if (item->IsUnreadable()) {
                status = kStatusFailed;
            } else {
                const XpStringT<char> path = item->GetPath();
                const XpStringT<char> name = XpGetFinderFileName(path);
                {
                    // The name is stored before the notification goes out, so whoever reacts to it
                    // by calling GetPageFileName gets the new file's name.
                    std::lock_guard<std::mutex> hold(m_pageDataLock);
                    m_fileName = name;
                }
                BfPostNotification(XpSharedPtr<BfNotification>(
                    new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), bfNotificationPrintNextFile,
                                               XpSharedPtr<BfObject>(new BfData<XpStringT<char>>(name)), false, true)));
                // Type 1 is developed from raw data, types 2 and 3 are read as finished pictures.
                // Any other type yields no page and sets no failure.
                const int32_t type = BfDocumentManager::GetFileType(path);
                if (type == 1) {
                    std::lock_guard<std::recursive_mutex> hold(m_pageLock);
                    // Kept in the member and not in a local variable so that OnNotification can
                    // reach it.
                    m_pageDocument = new BcLbDocument(path);
                    // The page is developed whole by DevelopPixmap; the raw
                    // image only has to be open.
                    if (!m_pageDocument->OpenRawImage(true, true)) {
                        status = kStatusFailed;
                    } else if (XpSharedPtr<BfPixmapCache> developed =
                                   m_pageDocument->DevelopPixmap(2, m_colorMode.load())) {
                        page = XpSharedPtr<BfPixmap>(developed);
                    } else {
                        status = kStatusFailed;
                    }
                } else if (type == 2 || type == 3) {
                    bool readerFound = false;
                    if (XpSharedPtr<BfPixmapCache> loaded = LoadPictureFile(path, &readerFound)) {
                        page = XpSharedPtr<BfPixmap>(loaded);
                        PostProgress(bfNotificationPrintProgress, 100);
                    } else if (readerFound) {
                        status = kStatusFailed;
                    }
                }
                if (page) rect = XpRectTemplate<long>(0, 0, page->GetWidth(), page->GetHeight());
            }
        }
        const bool last = i + 1 == count;
        // Raised before the last page is announced, so the dialog already gets true from
        // IsFinished while it handles that page.
        if (last) m_finished.store(true);
        // A page finished after the abort arrived is dropped here instead of being handed over for
        // printing.
        if (page && !m_cancelled.load()) {
            {
                std::lock_guard<std::mutex> hold(m_pageDataLock);
                m_pagePixmap = page;
                m_pageRect = rect;
            }
            // The dialog prints the page before it answers.
            PostToDialog(bfNotificationLightboxNewPage);
        }
        PostProgress(bfNotificationPluralPrintProgress, 0);
        // On an abort the dialog first hears that no more pages come; the loop then ends, and the
        // end of the run is still announced below as usual.
        if (m_cancelled.load()) {
            PostToDialog(bfNotificationLightboxNoMorePages);
            break;
        }
    }
    ReleasePageDocument();
    PostToDialog(bfNotificationLightboxRunEnded);
    // The end of the run goes out twice: once through this view's own PostNotification, and here
    // through the application-wide one.
    BfPostNotification(XpSharedPtr<BfNotification>(new BfLightboxNotification(
        XpSharedPtr<BfDocumentObject>(), bfNotificationLightboxRunEnded, XpSharedPtr<BfObject>(), false, true)));
    if (status != 0) {
        auto* warning = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 10002, XpSharedPtr<BfObject>());
        warning->SetMessage(BfGetString("Warnings/FileBrowser/BatchUnsupportedFile"));
        warning->SetPromptType(bfPromptOk);
        // The shared pointer is held here so that the same notification can be waited on after
        // posting. The worker task is not over until the wait returns, so WaitPluralPrint waits
        // for the reply as well.
        XpSharedPtr<BfNotification> posted(warning);
        BfPostNotification(posted);
        posted->WaitForReply(-1);
    }
    return 1;
}

XpSharedPtr<BfPixmap> BfViewPrintPreview::GetPagePixmap()
{
    // The caller gets its own reference, which keeps the pixmap alive even after the worker has
    // cleared m_pagePixmap for the next file.
    std::lock_guard<std::mutex> hold(m_pageDataLock);
    return m_pagePixmap;
}

XpRectTemplate<long> BfViewPrintPreview::GetPageRect()
{
    std::lock_guard<std::mutex> hold(m_pageDataLock);
    return m_pageRect;
}

XpStringT<char> BfViewPrintPreview::GetPageFileName()
{
    std::lock_guard<std::mutex> hold(m_pageDataLock);
    return m_fileName;
}

void BfViewPrintPreview::ReleasePreview()
{
    if (m_notSetUp.load()) return;
    XpSharedPtr<BfDocument> document = GetDocument<BfDocument>();
    if (!document) return;
    // Development is stopped before the pixmaps are removed; in the other order a development
    // still running could put them back.
    if (BfDocumentController* controller = DocumentController()) controller->StopDevelopment(document);
    document->LockWrite();
    if (BfImage* image = document->GetImage(0)) {
        image->RemovePixmapType(static_cast<bfPixmapType>(7));
        image->RemovePixmapType(static_cast<bfPixmapType>(8));
    }
    document->UnlockWrite();
}

int32_t BcViewPrintPreviewExecutor::Execute()
{
    // The method is chosen by comparing names, so this text must match the one StartPluralPrint
    // passes. The body's answer is dropped and 0 is returned either way.
    if (m_view && GetName() == "PluralPrintMainProc") m_view->PluralPrintMainProc();
    return 0;
}
