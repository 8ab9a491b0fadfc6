/*
 * Carries one lightbox picture from a quick preview through a decoded screen-nail to a developed
 * raw image, and hands out the best one held. StartLoading posts LoadScreenNail to a worker, which
 * may lead through RequestDecompress to RunDecompress, OpenRawImage and the engine; the engine's
 * TileDone and Progress callbacks then fill the raw picture and report the end. Geometry, pictures
 * and raw data have a lock each, nested in that order, while DevelopLock and TileLock are shared
 * by all documents. A rotation raises m_generation, so a load begun before it drops its result.
 */
#include "browser/lightbox/BcLbDocument.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "browser/cache/BcCacheItem.h"
#include "browser/items/BcOrientation.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/lightbox/BcLbViewController.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "document/document/BfDocument.h"
#include "document/document/BfNearestResize.h"
#include "document/info/BfImageInformation.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/work/BfThreadManager.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

using vexo_quenor::IQnImage;
using vexo_quenor::QnDevelopRequest;
using vexo_quenor::QnRectT;
using vexo_quenor::QnUserParameter;

namespace {

constexpr int32_t kRawFileType = 1;
constexpr int32_t kViewModePreview = 2;

// Every picture tile copy of every lightbox document, and the picture reset
// of a rotation.
std::mutex& TileLock()
{
    // A function-local static is created once, on first use, even when several threads arrive
    // together.
    static std::mutex lock;
    return lock;
}

// Without an application this is false, so RequestDecompress and RunDecompress then do nothing.
bool InPreviewMode() { return BfIsApplicationCreated() && BfGetViewMode() == kViewModePreview; }

void PostLightbox(int32_t code, bool broadcast)
{
    if (!BfIsApplicationCreated()) return;
    BfPostNotification(XpSharedPtr<BfNotification>(new BfLightboxNotification(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), false, broadcast)));
}

// A display pixmap (RGBA, type 6) that owns the pixel map.
XpSharedPtr<BfPixmap> WrapPixels(XpPixmapBase* pixels)
{
    // A null pixel map gives a null pointer rather than an empty pixmap, so callers can test the
    // result alone.
    if (!pixels) return XpSharedPtr<BfPixmap>();
    auto* pixmap = new BfPixmapCache(bfPixmapTypeDisplay);
    pixmap->ReplacePixmapBase(0, pixels);
    return XpSharedPtr<BfPixmap>(pixmap);
}

// A pixmap object can exist without a pixel map behind it; the picture getters need both before
// they prefer one picture to another.
bool HasPixels(const XpSharedPtr<BfPixmap>& pixmap) { return pixmap && pixmap->GetPixmapBase(); }

XpSizeTemplate<long> Swapped(const XpSizeTemplate<long>& size, bool swap)
{
    return swap ? XpSizeTemplate<long>(size.cy, size.cx) : size;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers

XpSizeTemplate<long> BcLbFitToAspect(const XpSizeTemplate<long>& size, float ratio, int32_t rotation)
{
    // The ratio applies to the unturned picture, so an odd quarter turn is undone first and put
    // back at the end. A shown size of 4000 x 6000 with rotation 1 becomes 6000 x 4000; for ratio
    // 1.7766 the height shrinks to 3377, and the result is 3377 x 6000.
    const bool odd = (rotation & 1) != 0;
    XpSizeTemplate<long> s = Swapped(size, odd);
    // A zero height would divide by zero below, so such a size comes back unchanged.
    if (s.cy == 0) return size;
    const float d = ratio - static_cast<float>(s.cx) / static_cast<float>(s.cy);
    // Within 0.05 of the wanted ratio the size stays as it is. Beyond that one side is cut and
    // none is enlarged: a picture too wide loses width, one too narrow loses height.
    if (std::fabs(d) > 0.05f) {
        if (d <= 0.0f)
            s.cx = static_cast<long>(static_cast<float>(s.cy) * ratio);
        else
            s.cy = static_cast<long>(static_cast<float>(s.cx) / ratio);
    }
    return Swapped(s, odd);
}

void BcLbCopyCentered(XpPixmapBase* destination, const XpPixmapBase* source)
{
    if (!destination || !destination->GetData()) return;
    // The background is laid down before the source is checked, so a missing, short or too large
    // source still leaves a defined picture.
    std::memset(destination->GetData(), 0x1C, destination->GetDataSize());
    if (!source || !source->GetData()) return;
    const long w = source->GetWidth(), h = source->GetHeight();
    const long W = destination->GetWidth(), H = destination->GetHeight();
    if (w > W || h > H) return;
    const size_t sourceRow = size_t(w) * 4, destinationRow = size_t(W) * 4;
    // Rows are taken as packed, four bytes a pixel; a buffer too small for that is refused before
    // a copy could run past its end.
    if (source->GetDataSize() < sourceRow * size_t(h) || destination->GetDataSize() < destinationRow * size_t(H))
        return;
    // A source of 100 x 80 in a destination of 120 x 80 gives x = 10 and y = 0. With an odd
    // difference the spare pixel falls to the right or the bottom.
    const long x = (W - w) / 2, y = (H - h) / 2;
    for (long row = 0; row < h; ++row)
        std::memcpy(destination->GetData() + size_t(y + row) * destinationRow + size_t(x) * 4,
                    source->GetData() + size_t(row) * sourceRow, sourceRow);
}

// ---------------------------------------------------------------------------
// Construction and destruction

BcLbDocument::BcLbDocument(const XpStringT<char>& path, BcLbViewController* controller)
    : m_controller(controller), m_path(path), m_fileType(BfDocumentManager::GetFileType(path))
{
    // The facts come first, because decodePreview shapes its picture by the rotation, aspect class
    // and full size read here and lays it out in the view size stored here.
    LoadImageProperties(false);
    decodePreview();
}

BcLbDocument::~BcLbDocument()
{
    // Both workers use this object, so they must end before it goes. The screen-nail task is
    // waited for first, since it can post a decompress task through RequestDecompress; reading
    // m_decompressTask earlier could miss that one. Only then are the engine's develops cancelled
    // and the image they work on deleted.
    waitTask(m_screenNailTask.load(), false);
    waitTask(m_decompressTask.load(), false);
    CancelTransactions();
    delete m_rawImage.exchange(nullptr);
}

std::recursive_mutex& BcLbDocument::DevelopLock()
{
    // One lock for all documents: it guards the submitting and cancelling of develops and the
    // exchange of m_rawImage. It is recursive, so a holder may call a method that takes it again.
    static std::recursive_mutex lock;
    return lock;
}

bool BcLbDocument::isActive(bool force) const
{
    // Without a controller a document counts as inactive, so its loading stages stop early unless
    // the caller forces them, as PrepareFullDevelop does.
    return force || (m_controller && m_controller->IsActiveDoc(this, false));
}

XpSizeTemplate<long> BcLbDocument::controllerViewSize() const
{
    if (m_controller) return m_controller->GetViewSize();
    return const_cast<BcLbDocument*>(this)->GetViewSize();
}

void BcLbDocument::setRotationPending(bool pending) const
{
    if (m_controller) m_controller->SetRotationPending(pending);
}

void BcLbDocument::setControllerDeveloping(bool developing) const
{
    if (m_controller) m_controller->SetDeveloping(developing);
}

uint32_t BcLbDocument::postWork(const char* name)
{
    // The name decides which method BcLbDocumentExecutor runs. Without an application nothing is
    // posted and the id is 0, which waitTask takes as nothing to wait for.
    if (!BfIsApplicationCreated()) return 0;
    return BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(new BcLbDocumentExecutor(7, this, XpStringT<char>(name))));
}

void BcLbDocument::waitTask(uint32_t task, bool cancel) const
{
    if (task == 0 || !BfIsApplicationCreated()) return;
    if (BfThreadManager* manager = BfGetThreadManager()) manager->WaitTask(task, cancel);
}

int32_t BcLbDocumentExecutor::Execute()
{
    if (!m_document) return 0;
    // The names must match those given to postWork exactly; any other name does no work and still
    // returns 0.
    if (GetName() == "LoadScreenNailThread")
        m_document->LoadScreenNail();
    else if (GetName() == "DecompressThreadProcMain")
        m_document->RunDecompress();
    return 0;
}

// ---------------------------------------------------------------------------
// Facts

bool BcLbDocument::LoadImageProperties(bool force)
{
    {
        // A size already read is kept unless the caller forces a new reading, as rotate does.
        // False therefore also means that nothing had to be read.
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        if ((m_propertySize.cx != 0 || m_propertySize.cy != 0) && !force) return false;
    }
    if (m_path.IsEmpty()) return false;

    XpDateTime modified;
    (void)XpGetPathTimes(m_path, nullptr, &modified, nullptr);
    const XpSizeTemplate<long> view = controllerViewSize();
    {
        // Time and view size are stored before the file is opened, so they are renewed even when
        // the reader then fails. The other facts keep their old values in that case.
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_modified = modified;
        m_viewSize = view;
    }

    // Held to the end of the method while the file is read. rotate calls in here with the same
    // lock already held, so this relies on a lock that its own thread can take again.
    XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
    XpImagePropertyReader reader;
    if (!reader.Open(m_path)) return false;
    const int32_t rotation = BcOrientationToRotation(reader.GetOrientation());
    // The picture is shown upright, so the size is the displayed one
    // (exchanged for every orientation that turns by a quarter).
    const XpSizeTemplate<long> propertySize = reader.GetSize(true);
    XpSizeTemplate<long> fullSize = propertySize;
    // The aspect class is the top byte of the code: 0x02000000 gives 2.
    const int32_t aspectClass = int32_t(BfGetRawAspectCode(reader.GetTagManager()) >> 24);

    // Only files whose type has 4 in its second byte, such as 0x0400, get an aspect or crop size;
    // for the others the full size equals the property size.
    if (((uint32_t(reader.GetFileType()) >> 8) & 0xFF) == 4) {
        if (aspectClass == bcAspect16x9)
            fullSize = BcLbFitToAspect(fullSize, 1.7766f, rotation);
        else if (aspectClass == bcAspect4x3)
            fullSize = BcLbFitToAspect(fullSize, 1.333f, rotation);
        else if (aspectClass == bcAspect1x1)
            fullSize = BcLbFitToAspect(fullSize, 1.0f, rotation);
        // A stored version with a crop of its own is shown at the crop's size.
        if (FILE* file = XpOpenRegularFileStream(m_path.GetBuffer(), "rb")) {
            IQnImage* image = nullptr;
            const int status = vexo_quenor::QnOpenImage(&image, file, int(BfGetQnImageKind(uint32_t(m_fileType))));
            std::fclose(file);
            if (status == 0 && image) {
                const int32_t version = image->GetCurrentVersion();
                if (version != 0 && !image->IsAsShotGenerated()) {
                    // The crop is measured in the unturned picture, while m_fullSize is the shown
                    // size, so the sides are exchanged for an odd quarter turn. Version 0 and a
                    // generated as-shot version keep the size worked out above.
                    const QnRectT<int> rect = image->GetImageRect(version);
                    fullSize = Swapped(XpSizeTemplate<long>(rect.Width(), rect.Height()), (rotation & 1) != 0);
                }
            }
            delete image;
        }
    }

    {
        // Both sizes change under one lock, so a reader that takes the lock never finds the new
        // one beside the old.
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_propertySize = propertySize;
        m_fullSize = fullSize;
    }
    m_rotation.store(rotation);
    m_aspectClass.store(aspectClass);
    return true;
}

XpStringT<char> BcLbDocument::GetDisplayName() const { return XpGetFinderFileName(m_path); }

XpSizeTemplate<long> BcLbDocument::GetPropertyImageSize()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_propertySize;
}

XpSizeTemplate<long> BcLbDocument::GetFullSize()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_fullSize;
}

XpDateTime BcLbDocument::GetModifiedTime()
{
    std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
    return m_modified;
}

XpRectTemplate<long> BcLbDocument::GetPreviewImageRect()
{
    std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
    return m_previewImageRect;
}

// ---------------------------------------------------------------------------
// Pictures

XpSharedPtr<BfPixmap> BcLbDocument::makeDisplayPixmap(XpPixmapBase* decoded, XpRectTemplate<long>* imageRect)
{
    // Ownership of the decoded picture passes in here at once, so each early return frees it. A
    // null picture, or one that is not RGBA8, gives a null result.
    std::unique_ptr<XpPixmapBase> owned(decoded);
    if (!dynamic_cast<XpPixmapRGBA8*>(decoded) || !decoded->GetData()) return XpSharedPtr<BfPixmap>();
    const long w = decoded->GetWidth(), h = decoded->GetHeight();
    const int32_t aspectClass = m_aspectClass.load();

    if (aspectClass == 0 || aspectClass == bcAspect3x2) {
        XpPixmapBase* shown = owned.get();
        std::unique_ptr<XpPixmapRGBA8> stretched;
        // A small raw preview is stretched to 3:2 rather than decoded again.
        if (m_fileType == kRawFileType && w < 800 && h < 800) {
            // The height sets the width: an unturned 160 x 120 preview becomes 180 x 120. After an
            // odd quarter turn the roles change, and 120 x 160 becomes 120 x 180.
            const bool odd = (m_rotation.load() & 1) != 0;
            const long W = odd ? w : static_cast<long>(1.5f * static_cast<float>(h));
            const long H = odd ? static_cast<long>(1.5f * static_cast<float>(w)) : h;
            stretched.reset(new XpPixmapRGBA8());
            if (stretched->Create(W, H) != 0) return XpSharedPtr<BfPixmap>();
            BfResizePixmapNearest(stretched.get(), owned.get(), true);
            shown = stretched.get();
        }
        *imageRect = XpRectTemplate<long>(0, 0, shown->GetWidth(), shown->GetHeight());
        if (stretched) return WrapPixels(stretched.release());
        return WrapPixels(owned.release());
    }

    // Another aspect: the picture centred on a background of the image's shape.
    XpSizeTemplate<long> shape = GetImageSize();
    // Without a usable image size the background takes a 3:2 shape, so that the box is never
    // fitted from an empty one.
    if (shape.cx <= 0 || shape.cy <= 0) shape = XpSizeTemplate<long>(3, 2);
    XpRectTemplate<long> box(0, 0, shape.cx, shape.cy);
    // The box has to end up at least as large as the picture, because BcLbCopyCentered copies
    // nothing when the source exceeds the destination and would leave only background.
    box.FitOutsideAndArrangeCenter(XpRectTemplate<long>(0, 0, w, h));
    std::unique_ptr<XpPixmapRGBA8> letterbox(new XpPixmapRGBA8());
    if (letterbox->Create(box.Width(), box.Height()) != 0) return XpSharedPtr<BfPixmap>();
    BcLbCopyCentered(letterbox.get(), owned.get());
    const long W = letterbox->GetWidth(), H = letterbox->GetHeight();
    *imageRect = XpRectTemplate<long>(0, 0, w, h);
    // The same halving as in BcLbCopyCentered, so the rectangle lies exactly where the pixels
    // went. A 120 x 120 picture in a 160 x 120 box gets an offset of 20 and covers x from 20 to
    // 140.
    imageRect->Offset((W - w) / 2, (H - h) / 2);
    return WrapPixels(letterbox.release());
}

bool BcLbDocument::adoptPicture(XpSharedPtr<BfPixmap>* field, XpPixmapBase* pixmap, bool eighth)
{
    XpRectTemplate<long> imageRect;
    const XpSharedPtr<BfPixmap> shown = makeDisplayPixmap(pixmap, &imageRect);
    return storePicture(field, shown, imageRect, eighth);
}

bool BcLbDocument::storePicture(XpSharedPtr<BfPixmap>* field, const XpSharedPtr<BfPixmap>& shown,
                                const XpRectTemplate<long>& imageRect, bool eighth)
{
    // A failed decode arrives as null; the earlier picture then stays, and false tells the caller
    // that no new layout is needed.
    if (!shown) return false;
    std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
    *field = shown;
    // The flag describes m_preview alone, so storing a screen-nail must not touch it;
    // LoadScreenNail uses it to skip a second decode. The image rectangle, in contrast, follows
    // whichever picture was stored last.
    if (field == &m_preview) m_previewIsEighth = eighth;
    m_previewImageRect = imageRect;
    return true;
}

void BcLbDocument::relayout(bool followUps)
{
    // The layout is worked out under m_geometryLock, but what it leaves to be done is handed to
    // finish only after the lock is released. With followUps false that remainder is dropped.
    uint32_t left;
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        left = setViewSizeLocked(m_viewSize);
    }
    if (followUps) finish(left);
}

void BcLbDocument::SetPreviewPixmap(XpPixmapBase* pixmap)
{
    // The pixel map is owned from here on, whether or not it can be used; null leaves the present
    // preview in place.
    if (adoptPicture(&m_preview, pixmap)) relayout(true);
}

void BcLbDocument::SetScreenNailPixmap(XpPixmapBase* pixmap)
{
    if (adoptPicture(&m_screenNail, pixmap)) relayout(true);
}

void BcLbDocument::decodePreview()
{
    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(m_path.GetBuffer());
    if (!io) return;
    // Marked as a one-eighth decode, so that LoadScreenNail can keep this preview for a large
    // picture.
    if (adoptPicture(&m_preview, io->Load(m_path, 8, nullptr, true, true), true)) relayout(true);
}

XpSharedPtr<BfPixmap> BcLbDocument::GetRawDataPixmap()
{
    // The caller gets a share of its own, so the picture lives on while another thread replaces
    // m_rawData. Some getters take this lock while holding m_pixmapLock, so m_pixmapLock must not
    // be taken under it.
    std::lock_guard<std::mutex> lock(m_rawDataLock);
    return m_rawData;
}

XpSharedPtr<BfPixmap> BcLbDocument::GetDisplayPixmap()
{
    std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
    // While a cached crop waits to be replaced it goes before everything else; after that the
    // order runs from the raw picture through the screen-nail to the preview.
    if (m_cacheRestorePending.load() && HasPixels(m_cachedPixmap)) return m_cachedPixmap;
    XpSharedPtr<BfPixmap> raw = GetRawDataPixmap();
    if (HasPixels(raw)) return raw;
    if (HasPixels(m_screenNail)) return m_screenNail;
    if (HasPixels(m_preview)) return m_preview;
    return XpSharedPtr<BfPixmap>();
}

XpSharedPtr<BfPixmap> BcLbDocument::GetNavigatorPixmap()
{
    std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
    // The order is the reverse of the one for display: the preview wins even when a larger picture
    // is in hand.
    if (HasPixels(m_preview)) return m_preview;
    if (HasPixels(m_screenNail)) return m_screenNail;
    XpSharedPtr<BfPixmap> raw = GetRawDataPixmap();
    if (HasPixels(raw)) return raw;
    return XpSharedPtr<BfPixmap>();
}

XpSharedPtr<BfPixmap> BcLbDocument::GetHistogramPixmap()
{
    std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
    if (HasPixels(m_screenNail)) return m_screenNail;
    // Returned without a check for pixels, so the caller must be ready for a null preview.
    return m_preview;
}

XpSharedPtr<BfPixmap> BcLbDocument::GetSourcePixmap()
{
    // The preview is left out on purpose: GetImageSize takes its size from this picture, and a
    // reduced preview would pass for the size of the image.
    XpSharedPtr<BfPixmap> raw = GetRawDataPixmap();
    if (HasPixels(raw)) return raw;
    std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
    if (HasPixels(m_screenNail)) return m_screenNail;
    return XpSharedPtr<BfPixmap>();
}

XpSizeTemplate<long> BcLbDocument::GetImageSize()
{
    if (XpSharedPtr<BfPixmap> source = GetSourcePixmap())
        return XpSizeTemplate<long>(source->GetWidth(), source->GetHeight());
    return GetFullSize();
}

// ---------------------------------------------------------------------------
// Loading stages

void BcLbDocument::StartLoading()
{
    const XpSizeTemplate<long> view = controllerViewSize();
    {
        // GetImageSize takes the picture locks below and, through GetFullSize, this lock a second
        // time, which works because it is recursive. Code that holds m_pixmapLock must therefore
        // not take m_geometryLock, or two threads could block each other.
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        // Fit or 100 % is chosen only while there is no source rectangle and no zoom, so a zoom
        // already set survives a reload.
        if (m_displaySourceRect.IsEmpty() && m_zoom == 0) {
            // An image smaller than the view is shown at 100 %.
            const XpSizeTemplate<long> size = GetImageSize();
            // Both sides must be smaller than the view. In a view of 1000 x 800 an image of 640 x
            // 480 is shown at 100 %, while one of 1200 x 600 is fitted.
            if (size.cx < view.cx && size.cy < view.cy) {
                m_fit = false;
                m_zoom = 100;
            } else {
                m_fit = true;
            }
        }
    }
    SetViewSize(view);
    // The previous load must end before its id is overwritten; otherwise two loads could run at
    // once and the destructor would wait only for the later one.
    waitTask(m_screenNailTask.load(), false);
    m_screenNailTask.store(postWork("LoadScreenNailThread"));
}

void BcLbDocument::LoadScreenNail()
{
    // Every way out leaves the flags clear, so that the controller keeps
    // following the browser whatever became of this load.
    struct Done {
        BcLbDocument* document;
        ~Done()
        {
            document->m_screenNailLoading.store(false);
            document->setRotationPending(false);
        }
    } done{this};
    if (!isActive(false)) return;
    m_screenNailLoading.store(true);
    m_loadFailure.store(0);

    XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(m_path.GetBuffer());
    if (!io) return;
    // Noted before decoding starts. If rotate raises the number meanwhile, the checks below see
    // the difference and drop what was decoded from the unturned file.
    const uint32_t generation = m_generation.load();

    // Decoded without any lock; swapped in under the file lock unless the
    // file was turned meanwhile.
    const XpSizeTemplate<long> size = GetImageSize();
    // Both sides have to reach 1280. A 6000 x 4000 image gets the one-eighth decode of about 750 x
    // 500; a 6000 x 1200 one is fitted to 160 x 160 instead.
    const bool eighth = size.cx >= 1280 && size.cy >= 1280;
    bool decoded;
    {
        // A large picture's better preview is the one-eighth decode the
        // document made when it was created: while that one is in hand (the
        // picture was not turned since, which drops it), decoding it again
        // would only delay the screen-nail by as long again.
        std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
        decoded = eighth && m_previewIsEighth && HasPixels(m_preview);
    }
    XpRectTemplate<long> imageRect;
    XpSharedPtr<BfPixmap> shown;
    bool stored = false;
    if (!decoded) {
        std::unique_ptr<XpPixmapBase> preview(
            eighth ? io->Load(m_path, 8, nullptr, true, true)
                   : io->LoadFitted(m_path, XpSizeTemplate<long>(160, 160), nullptr, true, true));
        if (!isActive(false)) return;
        shown = makeDisplayPixmap(preview.release(), &imageRect);
        XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
        // rotate raises m_generation under this same file lock, so no rotation can slip in between
        // the check and the storing.
        if (generation != m_generation.load()) return;
        stored = storePicture(&m_preview, shown, imageRect, eighth);
    }
    // Laid out after the file lock is released, since the follow-ups may wait for other work. The
    // notification below goes out even when the preview was already in hand.
    if (stored) relayout(true);
    PostLightbox(bfNotificationLightboxScreenNailLoaded, true);

    // After a rotation the stage ends with the preview while this flag is set; no full decode
    // follows and no raw stage is asked for.
    if (m_reloadAfterRotation.load()) return;
    if (!isActive(false)) return;
    std::unique_ptr<XpPixmapBase> full(io->Load(m_path, 1, nullptr, true, true));
    if (!isActive(false)) return;
    // Kept for the case that nothing can be shown. If the decode succeeded but makeDisplayPixmap
    // could not use its result, the status is still OK, and kXpImageErrFormat is reported in its
    // place.
    const int32_t status = full ? kXpImageOK : io->GetLastStatus();
    shown = makeDisplayPixmap(full.release(), &imageRect);
    {
        XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
        if (generation != m_generation.load()) return;
        stored = storePicture(&m_screenNail, shown, imageRect);
    }
    if (stored) relayout(true);
    // Nothing to show at all: the view tells why instead of staying blank.
    if (!stored && !GetDisplayPixmap())
        m_loadFailure.store(status != kXpImageOK ? status : int32_t(kXpImageErrFormat));
    PostLightbox(bfNotificationLightboxScreenNailLoaded, true);
    // The zoom may already ask for more pixels than the screen-nail has, so the raw stage is
    // considered right away.
    RequestDecompress(false);
}

void BcLbDocument::RequestDecompress(bool force)
{
    if (!InPreviewMode()) return;
    if (!force && GetRawDataPixmap()) return;
    if (m_fileType != kRawFileType) return;
    {
        bool hasPreview;
        {
            std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
            hasPreview = static_cast<bool>(m_preview);
        }
        if (!hasPreview) decodePreview();
    }
    // The threshold is the zoom up to which the screen-nail has enough pixels. One 1500 wide for
    // an image 6000 wide gives 25, so a zoom of 33 starts the raw stage and a zoom of 25 does not.
    // Without a screen-nail or a full size, 33 stands.
    float threshold = 33.0f;
    XpSharedPtr<BfPixmap> screenNail;
    {
        std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
        screenNail = m_screenNail;
    }
    const XpSizeTemplate<long> full = GetFullSize();
    if (HasPixels(screenNail) && full.cx != 0 && full.cy != 0)
        threshold = static_cast<float>(screenNail->GetWidth()) / static_cast<float>(full.cx) * 100.0f;
    const int32_t zoom = GetZoom();
    if (!force) {
        if (!(threshold < static_cast<float>(zoom))) return;
        bool expected = false;
        // Of several callers only the one that turns the flag from false to true goes on; the
        // others leave the work to it. rotate clears the flag again.
        if (!m_decompressRequested.compare_exchange_strong(expected, true)) return;
    } else {
        m_decompressRequested.store(true);
    }
    waitTask(m_decompressTask.load(), false);
    m_decompressTask.store(postWork("DecompressThreadProcMain"));
}

void BcLbDocument::RunDecompress()
{
    if (!InPreviewMode()) return;
    m_developing.store(true);
    setControllerDeveloping(true);
    if (!GetRawDataPixmap()) OpenRawImage(false, false);
    // Asks for the part in view first; submitDevelop then has the whole picture follow. The
    // controller's flag covers only opening and submitting, while m_developing is cleared by
    // Progress when the full develop ends.
    if (isActive(false)) DevelopRegion(GetSourceRect());
    setControllerDeveloping(false);
}

bool BcLbDocument::OpenRawImage(bool force, bool skipPlaceholder)
{
    // Opening and loading take no document lock, so a rotation can happen meanwhile. The number is
    // compared before the placeholder is set and again before the image is adopted.
    const uint32_t generation = m_generation.load();
    FILE* file = XpOpenRegularFileStream(m_path.GetBuffer(), "rb");
    if (!file) return false;
    std::unique_ptr<IQnImage> image;
    {
        IQnImage* opened = nullptr;
        const int status = vexo_quenor::QnOpenImage(&opened, file, int(BfGetQnImageKind(uint32_t(m_fileType))));
        image.reset(opened);
        if (status != 0 || !image) {
            std::fclose(file);
            return false;
        }
    }

    if (!skipPlaceholder && !GetRawDataPixmap()) {
        // The full-size picture the tiles are copied into, filled from the
        // best picture so far so that it never shows empty.
        XpSharedPtr<BfPixmap> source;
        {
            std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
            source = HasPixels(m_screenNail) ? m_screenNail : m_preview;
        }
        const XpSizeTemplate<long> full = GetFullSize();
        XpSharedPtr<BfPixmap> placeholder(new BfPixmapCache(bfPixmapTypeDisplay));
        if (placeholder->Create(full.cx, full.cy) != 0) {
            std::fclose(file);
            return false;
        }
        placeholder->SetRotation(m_rotation.load() & 3);
        if (HasPixels(source))
            BfResizePixmapNearestRotated(placeholder->GetPixmapBase(), source->GetPixmapBase(), 0, true);
        else
            std::memset(placeholder->GetPixmapBase()->GetData(), 0, placeholder->GetPixmapBase()->GetDataSize());
        if (!isActive(force) || generation != m_generation.load()) {
            std::fclose(file);
            return false;
        }
        SetRawDataPixmap(placeholder);
    }

    // The image reads its data from the same stream it was opened with, so the file has to stay
    // open up to here; each earlier way out closes it itself.
    const int loaded = image->Load(file);
    std::fclose(file);
    if (loaded != 0 || !isActive(force) || generation != m_generation.load()) return false;
    IQnImage* old;
    {
        // submitDevelop reads m_rawImage under this lock, so no new develop can start on the old
        // image between the cancelling and the exchange.
        std::lock_guard<std::recursive_mutex> lock(DevelopLock());
        // Nothing may still develop the image that goes.
        cancelRunningLocked();
        old = m_rawImage.exchange(image.release());
    }
    delete old;
    return true;
}

void BcLbDocument::SetRawDataPixmap(const XpSharedPtr<BfPixmap>& pixmap) { setRawData(pixmap, true); }

void BcLbDocument::setRawData(const XpSharedPtr<BfPixmap>& pixmap, bool followUps)
{
    {
        std::lock_guard<std::mutex> lock(m_rawDataLock);
        m_rawData = pixmap;
    }
    // The size is taken after the new picture is in, so m_fullSize follows the raw picture. For a
    // null picture GetImageSize falls back to the screen-nail, or to the full size already stored.
    const XpSizeTemplate<long> size = GetImageSize();
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        m_fullSize = size;
    }
    relayout(followUps);
}

// ---------------------------------------------------------------------------
// Developing

int32_t BcLbDocument::DevelopRegion(const XpRectTemplate<long>& rect)
{
    if (!isActive(false) || rect.Width() < 0 || rect.Height() < 0) return 0;
    // The region is given in the shown (turned) picture; the engine develops
    // the picture as the sensor holds it.
    XpRectTemplate<long> region = rect;
    const XpSizeTemplate<long> shown = GetDisplaySize();
    region.ReverseRotateRect(m_rotation.load() & 3, shown.cx, shown.cy);
    // The middle of the turned-back region becomes the focus: x from 100 to 300 and y from 50 to
    // 150 give (200, 100).
    return submitDevelop(XpPointTemplate<long>((region.left + region.right) / 2, (region.top + region.bottom) / 2),
                         &region, vexo_quenor::kQnKindRaw);
}

int32_t BcLbDocument::DevelopFull(const XpPointTemplate<long>& focus)
{
    return submitDevelop(focus, nullptr, int32_t(BfGetQnImageKind(uint32_t(m_fileType))));
}

int32_t BcLbDocument::submitDevelop(const XpPointTemplate<long>& focus, const XpRectTemplate<long>* region, int32_t kind)
{
    // Held throughout, so the image cannot be exchanged or deleted by OpenRawImage while a request
    // is built on it.
    std::lock_guard<std::recursive_mutex> lock(DevelopLock());
    IQnImage* image = m_rawImage.load();
    if (region || image) m_developing.store(true);
    if (!image) return 0;

    const int32_t version = image->GetCurrentVersion();
    const QnUserParameter* stored = image->GetVersion(version);
    // A copy, so the aspect crop applied below never changes the version stored in the image.
    std::unique_ptr<QnUserParameter> parameters(stored ? new QnUserParameter(*stored) : new QnUserParameter());
    if (version == 0 || image->IsAsShotGenerated()) ApplyAspectCrop(parameters.get());

    QnDevelopRequest request;
    request.image = image;
    request.userParameter = parameters.get();
    request.callback = this;
    request.mode = kind | vexo_quenor::kQnQualityFull;
    request.tileSelector = 0;
    request.focusX = int(focus.x);
    request.focusY = int(focus.y);
    // The parameters stay with the unique_ptr, which frees them on return; the request must not
    // claim them too.
    request.ownsParameter = 0;

    if (region) {
        // The exchange takes the old id out before it is cancelled, so a newer region replaces an
        // unfinished one instead of running beside it.
        const int32_t running = m_regionDevelopId.exchange(kBcLbNoTransaction);
        if (running != kBcLbNoTransaction) vexo_quenor::QnCancel(running);
        int id = kBcLbNoTransaction;
        const QnRectT<int> rect(int(region->left), int(region->top), int(region->right), int(region->bottom));
        if (vexo_quenor::QnDevelopRegion(&request, rect, &id) == 0) m_regionDevelopId.store(id);
        request.mode = kind | vexo_quenor::kQnQualityFull;
    }
    const int32_t running = m_fullDevelopId.exchange(kBcLbNoTransaction);
    if (running != kBcLbNoTransaction) vexo_quenor::QnCancel(running);
    // Progress lets go of m_fullDevelopId near the end, while tiles of that develop may still be
    // under way. The last id still names it and is cancelled too, unless it is the one just
    // cancelled.
    const int32_t last = m_lastFullDevelopId.load();
    if (last != kBcLbNoTransaction && last != running) vexo_quenor::QnCancel(last);
    int id = kBcLbNoTransaction;
    if (vexo_quenor::QnDevelop(&request, &id) == 0) {
        m_lastFullDevelopId.store(id);
        m_fullDevelopId.store(id);
    } else {
        m_lastFullDevelopId.store(kBcLbNoTransaction);
    }
    request.userParameter = nullptr;
    request.image = nullptr;
    return 0;
}

void BcLbDocument::ApplyAspectCrop(QnUserParameter* parameters)
{
    // A crop that is already on wins over the one derived from the aspect.
    if (!parameters || parameters->IsCropOn()) return;
    const int32_t aspectClass = m_aspectClass.load();
    if (aspectClass == 0 || aspectClass == bcAspect3x2) {
        parameters->ClearCrop();
        return;
    }
    IQnImage* image = m_rawImage.load();
    if (!image) return;
    QnRectT<int> active = image->GetImageRect(-1);
    active = image->FromSensorRect(active);
    // GetFullSize gives the shown size; the crop is set in the unturned picture, so the sides are
    // exchanged back.
    const XpSizeTemplate<long> size = Swapped(GetFullSize(), (m_rotation.load() & 1) != 0);
    const int w = int(size.cx), h = int(size.cy);
    QnRectT<int> crop;
    if (aspectClass == bcAspect4x3 || aspectClass == bcAspect1x1) {
        // Narrower shapes are centred across the width: an active width of 6000 and a size of 5332
        // x 4000 give left 334 and right 5666.
        crop.left = (active.Width() - w) / 2;
        crop.top = 0;
        crop.right = crop.left + w;
        crop.bottom = h;
    } else if (aspectClass == bcAspect16x9) {
        crop.left = 0;
        // The wide shape is centred over the height: an active height of 4000 and a size of 6000 x
        // 3377 give top 311 and bottom 3688.
        crop.top = (active.Height() - h) / 2;
        crop.right = w;
        crop.bottom = crop.top + h;
    } else {
        return;
    }
    parameters->SetCrop(crop);
}

void BcLbDocument::cancelRunningLocked()
{
    // The caller must hold DevelopLock, so that no submit changes the ids between reading and
    // cancelling. The last id is skipped when it equals the running one, which avoids cancelling
    // the same develop twice.
    const int32_t full = m_fullDevelopId.load();
    const int32_t region = m_regionDevelopId.load();
    const int32_t last = m_lastFullDevelopId.load();
    if (full != kBcLbNoTransaction) vexo_quenor::QnCancel(full);
    if (region != kBcLbNoTransaction) vexo_quenor::QnCancel(region);
    if (last != kBcLbNoTransaction && last != full) vexo_quenor::QnCancel(last);
}

void BcLbDocument::CancelTransactions()
{
    // Set before the lock is asked for, so PrepareFullDevelop can notice it even while another
    // thread is submitting.
    m_cancelled.store(true);
    std::lock_guard<std::recursive_mutex> lock(DevelopLock());
    m_progress.store(0);
    cancelRunningLocked();
}

void BcLbDocument::TileDone(int id, int quality, vexo_quenor::QnPlanarSet* planes, QnRectT<int>* source,
                            QnRectT<int>* destination)
{
    (void)id;
    // A quick way out without the shared tile lock when there is no picture to fill.
    if (!HasPixels(GetRawDataPixmap()) || !m_rawImage.load()) return;
    {
        std::lock_guard<std::mutex> tileLock(TileLock());
        // Read again under the tile lock: a rotation may have dropped it.
        XpSharedPtr<BfPixmap> raw = GetRawDataPixmap();
        if (HasPixels(raw) && planes && source && destination) {
            const int32_t rotation = m_rotation.load() & 3;
            if (quality == vexo_quenor::kQnQualityRegion || quality == vexo_quenor::kQnQualityFull) {
                BfDocument::CopyBitmap(raw->GetPixmapBase(), rotation, planes, source, destination, 0, nullptr);
            } else if (quality == vexo_quenor::kQnQualityRough) {
                // A rough tile is first copied unturned into a pixmap of its own size, then turned
                // and stretched over the whole raw picture; region and full tiles are copied
                // straight to their place.
                XpSharedPtr<BfPixmap> rough(new BfPixmapCache(bfPixmapTypeDisplay));
                if (rough->Create(source->Width(), source->Height()) == 0) {
                    const XpRectTemplate<long> extra(source->left, source->top, source->right, source->bottom);
                    BfDocument::CopyBitmap(rough->GetPixmapBase(), 0, planes, source, destination, 0, &extra);
                    rough->RotateTo(rotation);
                    BfResizePixmapNearestRotated(raw->GetPixmapBase(), rough->GetPixmapBase(), 0, true);
                }
            }
        }
    }
    PostLightbox(bfNotificationLightboxSettingsChanged, false);
}

void BcLbDocument::Progress(int id, int quality, double fraction)
{
    (void)quality;
    // Reports from a region develop or a replaced full one carry another id and are ignored, so
    // they cannot move the progress or end the current develop.
    if (!GetRawDataPixmap() || id != m_fullDevelopId.load()) return;
    // The fraction is cut, not rounded: 0.456 is reported as 45. Above 0.99 the develop counts as
    // ended and 100 is reported, while m_progress itself goes back to 0.
    int32_t reported = static_cast<int32_t>(fraction * 100.0);
    m_progress.store(reported);
    if (fraction > 0.99) {
        // Executors report concurrently: only one of them ends the develop.
        int32_t expected = id;
        if (!m_fullDevelopId.compare_exchange_strong(expected, kBcLbNoTransaction)) return;
        m_progress.store(0);
        m_developing.store(false);
        PostLightbox(bfNotificationLightboxTilesArrived, true);
        reported = 100;
    }
    if (!BfIsApplicationCreated()) return;
    auto* progress = new BfNotificationProgress(XpSharedPtr<BfDocumentObject>(), bfNotificationPrintProgress,
                                                XpSharedPtr<BfObject>());
    progress->SetProgress(reported);
    BfPostNotification(XpSharedPtr<BfNotification>(progress));
}

// ---------------------------------------------------------------------------
// Rotations

void BcLbDocument::RotateLeft() { rotate(1); }

void BcLbDocument::RotateRight() { rotate(3); }

void BcLbDocument::rotate(int32_t quarterTurns)
{
    // A rotation of 4 is left alone; the modulo below would otherwise make it an ordinary turn, (4
    // + 1) % 4 = 1.
    if (m_rotation.load() == 4) return;
    if (GetRawDataPixmap()) CancelTransactions();
    {
        // Held for the reset only: the restart below waits for the loading
        // stage, which may itself wait for a raw stage that submits under it.
        std::lock_guard<std::recursive_mutex> developLock(DevelopLock());
        m_reloadAfterRotation.store(true);
        // A right turn is three left turns, so the sum never goes below zero: 0 + 3 gives 3, and 3
        // + 1 gives 0. When LoadImageProperties can read the file below, the file's own rotation
        // replaces this value.
        m_rotation.store((m_rotation.load() + quarterTurns) % 4);
        m_cacheRestorePending.store(false);
        {
            XpSingleLock fileLock(&BcThumbnailItem::GetFileLock());
            m_generation.fetch_add(1);
            LoadImageProperties(true);
        }
        // TileDone copies under this lock, so no tile is being written while the pictures are
        // dropped, and a later one finds no raw picture.
        std::lock_guard<std::mutex> tileLock(TileLock());
        {
            std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
            // These must go before setRawData runs: it stores GetImageSize as the full size, and a
            // screen-nail still in place would bring back the unturned size over the one just
            // read.
            m_preview = XpSharedPtr<BfPixmap>();
            m_screenNail = XpSharedPtr<BfPixmap>();
        }
        // No follow-up here: a raw stage it could wait for submits under "LbDoc".
        setRawData(XpSharedPtr<BfPixmap>(), false);
        m_cacheRestorePending.store(false);
    }
    ZoomToFit();
    StartLoading();
    // Without this, unforced calls of RequestDecompress would still count the raw stage as
    // requested, although its picture has been dropped.
    m_decompressRequested.store(false);
    PostLightbox(bfNotificationLightboxDevelopCancelled, true);
}

// ---------------------------------------------------------------------------
// Cached crops

bool BcLbDocument::RestoreFromCacheItem(BcLightboxCacheItem* item)
{
    if (!item) return false;
    const BcLightboxCacheItem::ViewState state = item->GetViewState();
    {
        std::lock_guard<std::recursive_mutex> lock(m_geometryLock);
        // The stored view fits only the same view size, picture size, rotation and file time. A
        // single difference rejects it before any member has changed.
        if (!(state.viewSize == m_viewSize) || !(state.propertyImageSize == m_propertySize) ||
            state.rotation != m_rotation.load() || !(state.viewTime == m_modified))
            return false;
        m_viewSize = state.viewSize;
        m_drawRect = state.drawRect;
        m_propertySize = state.propertyImageSize;
        m_fullSize = state.imageSize;
        m_centreX = state.centre[0];
        m_centreY = state.centre[1];
        m_fit = state.fitMode;
        m_zoom = state.zoom;
    }
    // Called after the geometry lock is released, because it reads the file and takes the picture
    // lock.
    ShowCachedPixmap(item);
    return true;
}

void BcLbDocument::ShowCachedPixmap(BcLightboxCacheItem* item)
{
    if (!item) return;
    if (XpSharedPtr<XpPixmapBase> pixels = item->GetPixmap()) {
        // Cloned, so the document owns its pixels and the cache item keeps its own.
        if (XpSharedPtr<BfPixmap> copy = WrapPixels(pixels->Clone())) {
            std::lock_guard<std::recursive_mutex> lock(m_pixmapLock);
            m_cachedPixmap = copy;
            // Set under the same lock as the picture, so GetDisplayPixmap, which reads both under
            // it, finds them together.
            m_cacheRestorePending.store(true);
        }
    }
    if (XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(m_path.GetBuffer())) {
        XpPixmapBase* preview = io->LoadThumbnail(m_path);
        // A file without a thumbnail gets a small fitted decode instead; if that fails too,
        // SetPreviewPixmap ignores the null.
        if (!preview) preview = io->LoadFitted(m_path, XpSizeTemplate<long>(160, 160), nullptr, true, true);
        SetPreviewPixmap(preview);
    }
    SetViewSize(GetViewSize());
}

bool BcLbDocument::ResumeScreenNailLoad()
{
    bool expected = true;
    // True means that no restored crop was waiting. Only the caller that clears the flag starts
    // the load and gets false, so two callers cannot both post it.
    if (!m_cacheRestorePending.compare_exchange_strong(expected, false)) return true;
    waitTask(m_screenNailTask.load(), false);
    m_screenNailTask.store(postWork("LoadScreenNailThread"));
    return false;
}

// ---------------------------------------------------------------------------
// Printing

bool BcLbDocument::PrepareFullDevelop(bool wait)
{
    // Forced, so that a document the controller does not hold active can be opened too. A raw
    // picture already present, or a failed opening, returns false and starts no develop.
    if (GetRawDataPixmap() || !OpenRawImage(true, false)) return false;
    if (m_cancelled.load()) return true;
    DevelopFull(XpPointTemplate<long>(0, 0));
    if (m_cancelled.load() || !wait) return true;
    // The last submitted develop, not the running one: its id is let go as
    // soon as it reports its end, while its last tiles may still arrive.
    const int32_t id = m_lastFullDevelopId.load();
    if (id != kBcLbNoTransaction) vexo_quenor::QnWait(id);
    return true;
}

XpSharedPtr<BfPixmapCache> BcLbDocument::DevelopPixmap(int32_t mode, int32_t colorSpace)
{
    if (mode != 1 && mode != 2) return XpSharedPtr<BfPixmapCache>();
    QnUserParameter parameters;
    IQnImage* image = m_rawImage.load();
    // Without a raw image the renderer receives null for both image and parameters. With one, a
    // copy of the stored version is used, so the crop does not reach the image.
    if (image) {
        const int32_t version = image->GetCurrentVersion();
        if (const QnUserParameter* stored = image->GetVersion(version)) parameters = *stored;
        if (version == 0 || image->IsAsShotGenerated()) ApplyAspectCrop(&parameters);
    }
    // Mode 2 takes quality 4 for every file; mode 1 takes 2 for raw files and 4 for the others.
    const int32_t quality = mode == 2 ? 4 : (m_fileType == kRawFileType ? 2 : 4);
    XpSharedPtr<XpPixmapBase> rendered =
        BfDocument::RenderToPixmap(XpSharedPtr<BfDocument>(), image, bfPixmapTypeDisplay, colorSpace, 0.0,
                                   image ? &parameters : nullptr, quality, m_rotation.load() & 3);
    if (!rendered) return XpSharedPtr<BfPixmapCache>();
    // The result gets pixels of its own, because the pixmap takes over the map it is given while
    // the rendered one still belongs to its shared pointer.
    XpPixmapBase* copy = rendered->Clone();
    if (!copy) return XpSharedPtr<BfPixmapCache>();
    auto* pixmap = new BfPixmapCache(bfPixmapTypeDisplay);
    pixmap->ReplacePixmapBase(0, copy);
    return XpSharedPtr<BfPixmapCache>(pixmap);
}
