/*
 * Keeps what the browser knows of one picture: its facts, rating and labels, its thumbnail and
 * where that is drawn. A change of marks goes to the buttons first, then through Record to the
 * label store, and a rating also into the file when asked. m_lock guards the facts, marks,
 * buttons, thumbnail and positions; methods ending in Locked expect it held. It is not recursive,
 * so the label store, the thumbnail cache and notifications are called after it is released. File
 * writes take the shared file lock first and m_lock inside it, an order to keep.
 */
#include "browser/items/BcThumbnailItem.h"

#include <sys/stat.h>

#include <algorithm>

#include "browser/items/BcOrientation.h"
#include "browser/items/BcThumbnailGeometry.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/strings/BfMessages.h"
#include "imageio/XpImageStatus.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/io/XpImageIoJpeg.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "output/xmp/BfXmpWriter.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

// The program's own write into the picture is no news for the folder watch:
// the item knows the file as written, where it knew it as read before (a file
// another program wrote first stays news). Known by the file, a rename by
// another program right after still finds the picture.
void KnowOwnWrite(BcThumbnailItem* item, bool wasRead, const XpFileAsRead& written)
{
    // If the file is gone or is not a regular one, the old stamp stays.
    if (wasRead && written.exists && S_ISREG(written.status.st_mode)) item->SetReadStamp(BcStampOfStatus(written.status));
}

void CellSize(long* width, long* height)
{
    int32_t metrics[20];
    BcGetThumbnailMetrics(metrics);
    *width = metrics[0];
    *height = metrics[1];
}

void CountClick(bool label)
{
    BfApplication* application = BfGetApplication();
    BfStatisticsManager* statistics = application ? application->GetStatisticsManager() : nullptr;
    if (!statistics) return;
    if (label)
        statistics->CountViewLabelClick();
    else
        statistics->CountViewRatingClick();
}

bool IsPreviewMode()
{
    return BfGetApplication() && BfGetViewMode() == 2;
}

}  // namespace

BcThumbnailItem::BcThumbnailItem(BcPixmapButtonManager* labelImages, BcPixmapButtonManager* ratingImages,
                                 int32_t displayIndex)
    : m_displayIndex(displayIndex)
{
    // An item without a picture starts with the whole cell as its rectangle, so it can be centred
    // and hit before a thumbnail loads.
    CellSize(&m_thumbWidth, &m_thumbHeight);
    for (int32_t i = 0; i < kLabelCount; ++i) {
        m_labelButtons.emplace_back(CBcPixmapButton::kKindLabel, i + 1);
        m_labelButtons.back().SetButtonManager(labelImages);
    }
    for (int32_t i = 0; i < kStarCount; ++i) {
        m_ratingButtons.emplace_back(CBcPixmapButton::kKindRating, 0);
        m_ratingButtons.back().SetButtonManager(ratingImages);
    }
}

void BcThumbnailItem::SetPath(const XpStringT<char>& path)
{
    m_path = path;
    // The file name as it is: ':' is an ordinary character on this system.
    m_displayName = XpGetFileName(path);
    m_unreadable.store(!XpIsReadableFile(path));
}

bool BcThumbnailItem::IsRawFile() const
{
    return BfDocumentManager::GetFileType(m_path) == kBfDocumentTypeRaw;
}

// --- facts

void BcThumbnailItem::LoadProperties()
{
    // An empty map means not loaded, so an item for which the database had no facts asks again at
    // the next call.
    if (HasProperties()) return;
    if (IBcFolderDatabase* database = BcGetBrowserServices().GetFolderDatabase()) database->LoadItemProperties(this);
}

void BcThumbnailItem::SetProperties(const BcPropertyMap& properties)
{
    // The copy is made before the lock and the old map is freed after it, which keeps the locked
    // part down to a swap.
    BcPropertyMap copy = properties;
    std::lock_guard<std::mutex> lock(m_lock);
    m_properties.swap(copy);
}

BcPropertyMap BcThumbnailItem::GetProperties() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_properties;
}

bool BcThumbnailItem::HasProperties() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_properties.empty();
}

bool BcThumbnailItem::GetProperty(const char* key, XpStringT<char>* out) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_properties.find(key);
    // The caller's text is left as it was when the key is missing.
    if (found == m_properties.end()) return false;
    *out = found->second;
    return true;
}

XpStringT<char> BcThumbnailItem::GetDateTaken() const
{
    XpStringT<char> text;
    // A missing date gives one blank, but a date stored as empty text is returned empty.
    return GetProperty(bcPropertyKey::kDateTaken, &text) ? text : XpStringT<char>(" ");
}

void BcThumbnailItem::SetFileDateTime(const XpDateTime& date)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileDateTime = date;
}

XpDateTime BcThumbnailItem::GetFileDateTime() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fileDateTime;
}

void BcThumbnailItem::SetDateTakenTime(const XpDateTime& date)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_dateTaken = date;
}

XpDateTime BcThumbnailItem::GetDateTakenTime() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dateTaken;
}

// --- rating and labels

void BcThumbnailItem::SetRatingLocked(int32_t rating)
{
    // Out of range ratings are pulled in rather than refused. A rating of 3 lights buttons 0 to 2
    // and puts out the rest, so rating and stars always change together.
    m_rating = std::clamp(rating, 0, kStarCount);
    for (int32_t i = 0; i < kStarCount; ++i) {
        m_ratingButtons[i].SetOn(i < m_rating);
        m_ratingButtons[i].SetState(i < m_rating ? 1 : 0);
    }
}

void BcThumbnailItem::SetLabelLocked(int32_t bits)
{
    // Button 0 stands for the highest of the four bits: 0x0A (1010) lights buttons 0 and 2.
    // ClickRateLabel uses the same 3 - i, and the two must stay alike.
    m_labelBits = bits & 0x0F;
    for (int32_t i = 0; i < kLabelCount; ++i) {
        const bool on = (m_labelBits >> (3 - i)) & 1;
        m_labelButtons[i].SetOn(on);
        m_labelButtons[i].SetState(on ? 1 : 0);
    }
}

// Hands the item's present marks to the label store, with `fields` naming the ones this call is
// about. Both marks are copied under one lock, so they belong together, and the store is called
// after its release.
void BcThumbnailItem::Record(bool keepStoreClean, bool saveStoreNow, uint8_t fields)
{
    IBcLabelStore* store = BcGetBrowserServices().GetLabelStore();
    if (!store) return;
    uint8_t rating, label;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        rating = uint8_t(m_rating);
        label = uint8_t(m_labelBits);
    }
    // The marks are the picture's the user saw: its file and image as read.
    const BcPictureSeen picture = GetReadPicture();
    if (saveStoreNow)
        store->SetAndFlushInBackground(m_displayName, rating, label, keepStoreClean, fields, picture);
    else
        store->Set(m_displayName, rating, label, keepStoreClean, fields, picture);
}

void BcThumbnailItem::SetRating(int32_t rating, bool writeToFile, bool keepStoreClean, bool saveStoreNow)
{
    int32_t stored;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        SetRatingLocked(rating);
        stored = m_rating;
        // Counts changes so that TakeReadMarks can tell whether the marks were altered while a
        // file was being read. A change that keeps the store clean does not count.
        if (!keepStoreClean) ++m_marksChanged;
    }
    if (writeToFile && XpCanWriteFile(m_path)) {
        if (IsCurrent())
            if (IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox())
                lightbox->MarkActiveDocPropertiesStale();
        // A file that cannot take the rating still has it in the label store.
        if (XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(m_path)) {
            XpFileAsRead beforeWrite, afterWrite;
            int32_t status;
            {
                XpSingleLock fileLock(&GetFileLock());
                // Both this comparison and the look below must come before the write, which
                // changes the file and with it the stamp. If another program had already changed
                // the file, wasRead is false and the old stamp stays, so that change is still
                // noticed.
                const bool wasRead = BcStampOfFile(m_path) == GetReadStamp();
                beforeWrite = XpLookAtFile(m_path.GetBuffer());
                // The file as written, from the write itself.
                status = io->SetRating(m_path, unsigned(stored), &afterWrite);
                // When the write did not report the file it left, the file is looked at again,
                // still under the file lock.
                if (!afterWrite.exists) afterWrite = XpLookAtFile(m_path.GetBuffer());
                KnowOwnWrite(this, wasRead, afterWrite);
            }
            // Nor for the picture open in the edit window, whose next save writes this rating.
            if (status == 0) BfDocumentManager::TakeOwnWrite(beforeWrite, afterWrite);
        }
    }
    Record(keepStoreClean, saveStoreNow, bcLabelFields::kRating);
}

void BcThumbnailItem::SetLabel(int32_t bits, bool keepStoreClean, bool saveStoreNow, int32_t named)
{
    int32_t changed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Worked out before the new bits are set: going from 1000 to 1010 gives 0010, so only that
        // label is recorded as touched. A caller that passes `named` as 0 or more chooses the
        // labels itself, even ones whose value stays the same.
        changed = m_labelBits ^ (bits & 0x0F);
        SetLabelLocked(bits);
        if (!keepStoreClean) ++m_marksChanged;
    }
    Record(keepStoreClean, saveStoreNow, uint8_t((named < 0 ? changed : named) & bcLabelFields::kLabels));
}

uint64_t BcThumbnailItem::GetMarksChanged() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_marksChanged;
}

void BcThumbnailItem::TakeReadMarks(bool hasLabel, int32_t label, bool hasRating, int32_t rating, uint64_t since)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // `since` is the value of GetMarksChanged from before the file was read. If the count has
        // moved, the user's newer marks win and the ones read are dropped. The test and the
        // setting share one lock, so no change can slip in between.
        if (m_marksChanged != since || !(hasLabel || hasRating)) return;
        if (hasLabel) SetLabelLocked(label);
        if (hasRating) SetRatingLocked(rating);
    }
    // All fields are recorded even when only one mark was read; the other goes along as the item
    // holds it.
    Record(true, false, bcLabelFields::kAll);
}

void BcThumbnailItem::SetReadPicture(const BcPictureSeen& picture)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_read = picture;
}

BcPictureSeen BcThumbnailItem::GetReadPicture() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_read;
}

void BcThumbnailItem::SetReadStamp(const BcFileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the stamp is replaced; the rest of what was noted about the picture as read stays.
    m_read.stamp = stamp;
}

BcFileStamp BcThumbnailItem::GetReadStamp() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_read.stamp;
}

void BcThumbnailItem::SetReplacement(const XpSharedPtr<BcThumbnailItem>& item)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_replacement = item;
}

XpSharedPtr<BcThumbnailItem> BcThumbnailItem::GetReplacement() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_replacement;
}

void BcThumbnailItem::TakeFactsOf(const BcThumbnailItem& other)
{
    if (&other == this) return;
    BcPropertyMap properties;
    XpDateTime fileDate, dateTaken;
    BcPictureSeen read;
    int32_t rating, label;
    {
        // The two items' locks are taken one after the other, never together, so two items copying
        // from each other cannot block one another.
        std::lock_guard<std::mutex> lock(other.m_lock);
        properties = other.m_properties;
        fileDate = other.m_fileDateTime;
        dateTaken = other.m_dateTaken;
        read = other.m_read;
        rating = other.m_rating;
        label = other.m_labelBits;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_properties.swap(properties);
        m_fileDateTime = fileDate;
        m_dateTaken = dateTaken;
        m_read = read;
        SetRatingLocked(rating);
        SetLabelLocked(label);
    }
    m_fileSize.store(other.GetFileSize());
    m_orientation.store(other.GetOrientation());
    m_cameWithTheFolder.store(other.CameWithTheFolder());
    // Shown as the other was; the label file carries the entry itself.
    Record(true, false, bcLabelFields::kAll);
}

int32_t BcThumbnailItem::GetStoredRating() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rating;
}

int32_t BcThumbnailItem::GetRating() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A star that is held down is left out: a rating of 3 with one of its stars pressed counts as
    // 2. GetStoredRating gives 3 regardless.
    int32_t count = 0;
    for (int32_t i = 0; i < m_rating; ++i)
        if (!m_ratingButtons[i].IsPressed()) ++count;
    return count;
}

int32_t BcThumbnailItem::GetLabelBits() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_labelBits;
}

bool BcThumbnailItem::IsLabelOn(int32_t label) const
{
    if (label < 0 || label >= kLabelCount) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_labelButtons[label].IsOn();
}

CBcPixmapButton BcThumbnailItem::GetLabelButton(int32_t index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Gives a copy, so changing it does not touch the item. An index out of range throws, and a
    // negative one does too, as it becomes a very large size_t.
    return m_labelButtons.at(size_t(index));
}

CBcPixmapButton BcThumbnailItem::GetRatingButton(int32_t index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ratingButtons.at(size_t(index));
}

void BcThumbnailItem::PlaceButtons(const int32_t metrics[20], bool fullScreen)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The buttons are placed from the cell's origin as it is now, so SetCellOrigin has to come
    // first and this has to be called again after each move.
    const XpPointTemplate<long> cell(m_cellX, m_cellY);
    for (int32_t i = 0; i < kStarCount; ++i)
        m_ratingButtons[i].SetPosition(BcRatingButtonOrigin(metrics, cell, i, fullScreen));
    for (int32_t i = 0; i < kLabelCount; ++i)
        m_labelButtons[i].SetPosition(BcLabelButtonOrigin(metrics, cell, i, fullScreen));
}

void BcThumbnailItem::ReleaseButtons()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (CBcPixmapButton& button : m_labelButtons) button.Release();
    for (CBcPixmapButton& button : m_ratingButtons) button.Release();
}

void BcThumbnailItem::CancelButtons()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (CBcPixmapButton& button : m_labelButtons) button.Cancel();
    for (CBcPixmapButton& button : m_ratingButtons) button.Cancel();
}

// Works in two steps: under the lock it finds the button hit and the marks that follow from it,
// then it applies them unlocked, because SetLabel and SetRating take the same lock. Label boxes
// are tried first, and the stars only if no box was hit.
void BcThumbnailItem::ClickRateLabel(const XpPointTemplate<long>& point)
{
    int32_t label = -1;
    bool labelOn = false;
    int32_t newBits = 0;
    bool starHit = false;
    int32_t oldRating = 0;
    int32_t newRating = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Clicks do nothing while the item has no thumbnail.
        if (!m_hasThumbnail) return;
        for (int32_t i = 0; i < kLabelCount && label < 0; ++i) {
            if (!m_labelButtons[i].HitTest(point)) continue;
            label = i;
            // The press comes before IsOn is read, since the new bits follow from the state after
            // it.
            m_labelButtons[i].Press();
            labelOn = m_labelButtons[i].IsOn();
            const int32_t bit = 1 << (3 - i);
            newBits = labelOn ? (m_labelBits | bit) : (m_labelBits & ~bit);
        }
        oldRating = newRating = m_rating;
        for (int32_t i = 0; label < 0 && i < kStarCount; ++i) {
            if (!m_ratingButtons[i].HitTest(point)) continue;
            starHit = true;
            // With a rating of 2, a click on star index 3 gives 4. Clicking the same star again
            // gives 3, and clicking the first star at a rating of 1 gives 0.
            if (m_rating != i + 1) {
                newRating = i + 1;
            } else {
                // The highest lit star switches itself off.
                m_ratingButtons[i].Press();
                newRating = i;
            }
            break;
        }
    }
    if (label >= 0) {
        CountClick(true);
        // A label goes to the label store alone, whereas the rating below is also written into the
        // picture file.
        SetLabel(newBits, false, true);
        BcPostRateLabelNotification(bfNotificationLabelSet, label, labelOn ? 1 : 0);
        return;
    }
    if (starHit) CountClick(false);
    if (newRating != oldRating) {
        SetRating(newRating, true, false, true);
        BcPostRateLabelNotification(bfNotificationRatingSet, newRating, 0);
    }
}

// --- orientation and files

XpCriticalSection& BcThumbnailItem::GetFileLock()
{
    // One lock serves all items, so two items never write files through here at the same time,
    // even when they stand for the same path.
    static XpCriticalSection lock;
    return lock;
}

// Turns the picture by its orientation tag, then brings the edit window, label store, thumbnail
// and preview into line. Everything that can refuse the turn comes first, and a failure returns
// before any of those are told.
int32_t BcThumbnailItem::Rotate(long quarterTurns)
{
    // A picture whose pixels make no thumbnail (a TIFF layout the reader does not decode) still
    // turns: the turn reads and writes only its tags, and the reader below decides.
    XpFileAsRead beforeWrite, afterWrite;
    {
        XpSingleLock fileLock(&GetFileLock());
        XpImagePropertyReader reader;
        if (!reader.Open(m_path)) {
            m_orientation.store(4);
            return kXpImageErrFormat;
        }
        const int32_t exif = reader.GetOrientation();
        m_orientation.store(BcOrientationToRotation(exif));
        XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(m_path);
        // Mirrored pictures are not turned here. A JPEG without a usable
        // orientation stands upright (1, the format's default): its writer
        // adds the entry where the file can take it.
        const bool usable = exif >= 1 && exif <= 8;
        // Orientation 2 is mirrored and refused for every format. A value such as 0 maps to code 4
        // as well, but is not usable, so a JPEG goes on and other formats are refused.
        if (!io || (m_orientation.load() == 4 && (usable || !dynamic_cast<XpImageIoJpeg*>(io.get()))))
            return kXpImageErrNotSupported;
        // The orientation the file's XMP packet holds turns with it.
        const bool wasRead = BcStampOfFile(m_path) == GetReadStamp();
        // The looks before and after the turn are both taken under the file lock, so no other
        // write by an item falls between them; TakeOwnWrite needs the pair.
        beforeWrite = XpLookAtFile(m_path.GetBuffer());
        const int32_t status = BfRotateOrientation(m_path, quarterTurns);
        if (status != 0) return status;
        afterWrite = XpLookAtFile(m_path.GetBuffer());
        // The turn's caller reads the turned facts again.
        KnowOwnWrite(this, wasRead, afterWrite);
    }
    // The picture open in the edit window turns with its file, and its
    // entry learns the file as turned.
    BfDocumentManager::TakeOwnWrite(beforeWrite, afterWrite);
    if (IBcLabelStore* store = BcGetBrowserServices().GetLabelStore()) store->PictureWritten(m_path);
    // Only a JPEG without a usable orientation arrives here with code 4, and it counts as upright.
    const int32_t before = m_orientation.load() == 4 ? 0 : m_orientation.load();
    // Code 3 turned once more to the left gives 4 % 4 = 0. The count must not be negative, since %
    // keeps the sign; a right turn is 3.
    m_orientation.store((before + int32_t(quarterTurns)) % 4);
    // The cache is asked by path and orientation, so the picture held for the old orientation no
    // longer fits and has to be loaded again.
    ClearThumbnail();
    if (IsCurrent() && IsPreviewMode()) {
        if (IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox()) {
            if (quarterTurns == 1)
                lightbox->RotateLeft();
            else
                lightbox->RotateRight();
        }
    }
    return 0;
}

bool BcThumbnailItem::DeleteFile(bool toTrash)
{
    if (m_path.IsEmpty()) return false;
    return XpDeleteFile(m_path, toTrash) == 0;
}

bool BcThumbnailItem::IsOpenInEditor() const
{
    const BfDocumentManager* documents = BfDocumentManager::Get();
    if (!documents) return false;
    for (unsigned i = 0; i < documents->GetSummaryCount(); ++i) {
        const XpSharedPtr<BfDocSummary> summary = documents->GetSummary(i);
        // Paths are compared as plain text, so the same file reached by another path is not
        // recognised.
        if (summary && summary->GetDocumentPath() == m_path) return true;
    }
    return false;
}

// --- thumbnail

void BcThumbnailItem::LoadThumbnail()
{
    // Makes repeated calls cheap: a picture already loaded, or one marked unreadable, is not asked
    // for again.
    if (m_path.IsEmpty() || IsUnreadable() || HasThumbnail()) return;
    IBcThumbnailCache* cache = BcGetBrowserServices().GetThumbnailCache();
    if (!cache) return;
    BcThumbnailEntry entry;
    const bool found = cache->GetThumbnail(m_path, GetOrientation(), &entry);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!found) {
            ClearThumbnailLocked();
            // A failed load marks the item unreadable, so later calls stop at the top; SetPath
            // works the mark out afresh.
            m_unreadable.store(true);
            return;
        }
        // An entry found without a pixmap changes nothing and sends no notification, so the next
        // call tries again.
        if (!entry.pixmap) return;
        m_thumbnail = entry.pixmap;
        m_hasThumbnail = true;
        m_pictureWidth = entry.pixmap->GetWidth();
        m_pictureHeight = entry.pixmap->GetHeight();
        m_cacheId = entry.id;
        FitLocked();
    }
    // Posted after the lock is released, so a receiver may read the item at once.
    BcPostThumbnailNotification(bfNotificationThumbnailLoaded, true, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(uintptr_t(GetDisplayIndex()))));
}

XpSharedPtr<XpPixmapBase> BcThumbnailItem::GetThumbnailPixmap()
{
    // The item holds only a weak pointer, so a thumbnail dropped from the cache is noticed here
    // and the item forgets it, which lets LoadThumbnail fetch it again. The pointer returned keeps
    // the pixmap alive while the caller draws.
    int32_t id;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_hasThumbnail) return {};
        id = m_cacheId;
    }
    IBcThumbnailCache* cache = BcGetBrowserServices().GetThumbnailCache();
    const bool held = cache && cache->Contains(id);
    std::lock_guard<std::mutex> lock(m_lock);
    XpSharedPtr<XpPixmapBase> picture = held ? m_thumbnail.lock() : XpSharedPtr<XpPixmapBase>();
    if (!picture) ClearThumbnailLocked();
    return picture;
}

bool BcThumbnailItem::HasThumbnail() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hasThumbnail;
}

int32_t BcThumbnailItem::GetCacheId() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cacheId;
}

void BcThumbnailItem::ClearThumbnailLocked()
{
    m_thumbnail = XpWeakPtr<XpPixmapBase>();
    m_hasThumbnail = false;
    m_cacheId = 0;
}

void BcThumbnailItem::ClearThumbnail()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ClearThumbnailLocked();
}

void BcThumbnailItem::SetThumbnailInUse(bool inUse)
{
    if (!HasThumbnail()) return;
    // Path and orientation together name the cache entry, the same pair LoadThumbnail asks with.
    if (IBcThumbnailCache* cache = BcGetBrowserServices().GetThumbnailCache())
        cache->SetInUse(m_path, GetOrientation(), inUse);
}

// --- geometry

void BcThumbnailItem::SetCellOrigin(const XpPointTemplate<long>& origin)
{
    // Moves the origin only: the thumbnail's rectangle follows at the next UpdateThumbnailRect and
    // the buttons at the next PlaceButtons.
    std::lock_guard<std::mutex> lock(m_lock);
    m_cellX = origin.x;
    m_cellY = origin.y;
}

XpPointTemplate<long> BcThumbnailItem::GetCellOrigin() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return XpPointTemplate<long>(m_cellX, m_cellY);
}

void BcThumbnailItem::CentreLocked(long width, long height)
{
    long cellWidth, cellHeight;
    CellSize(&cellWidth, &cellHeight);
    m_thumbWidth = width;
    m_thumbHeight = height;
    // A 204 x 136 picture in a 204 x 152 cell sits at the cell's left edge and (152 - 136) / 2 = 8
    // below its top.
    m_thumbX = (cellWidth - width) / 2 + m_cellX;
    m_thumbY = (cellHeight - height) / 2 + m_cellY;
}

void BcThumbnailItem::FitLocked()
{
    long cellWidth, cellHeight;
    CellSize(&cellWidth, &cellHeight);
    const XpSizeTemplate<long> size =
        BcFitThumbnailSize(m_pictureWidth, m_pictureHeight, cellWidth, cellHeight);
    CentreLocked(size.cx, size.cy);
}

void BcThumbnailItem::SetThumbnailSize(long width, long height)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CentreLocked(width, height);
}

void BcThumbnailItem::UpdateThumbnailRect()
{
    int32_t id;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        id = m_cacheId;
    }
    IBcThumbnailCache* cache = BcGetBrowserServices().GetThumbnailCache();
    // Without a cache the weak pointer alone decides whether the thumbnail is still there.
    const bool held = !cache || cache->Contains(id);
    std::lock_guard<std::mutex> lock(m_lock);
    if (!held || (m_hasThumbnail && !m_thumbnail.lock())) ClearThumbnailLocked();
    // With a picture the size is fitted anew, as the cell's metrics may have changed. Without one
    // the last size is kept and only centred again.
    if (m_hasThumbnail)
        FitLocked();
    else
        CentreLocked(m_thumbWidth, m_thumbHeight);
}

bool BcThumbnailItem::PtInThumbnail(const XpPointTemplate<long>& point) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Both edges count as inside: a thumbnail at x = 30 with a width of 204 takes 30 to 234.
    return m_thumbX <= point.x && point.x <= m_thumbX + m_thumbWidth && m_thumbY <= point.y &&
           point.y <= m_thumbY + m_thumbHeight;
}

XpRectTemplate<long> BcThumbnailItem::GetThumbnailRect() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return XpRectTemplate<long>(m_thumbX, m_thumbY, m_thumbX + m_thumbWidth, m_thumbY + m_thumbHeight);
}

// Labels are numbered like the buttons, red 0 to blue 3, so red is the highest of the label bits.
// Any other number gives an empty text.
XpStringT<char> BcGetLabelMessage(bool remove, int32_t label)
{
    static const char* const kSet[] = {"Messages/Selection/SetLabelRed", "Messages/Selection/SetLabelYellow",
                                       "Messages/Selection/SetLabelGreen", "Messages/Selection/SetLabelBlue"};
    static const char* const kRemove[] = {"Messages/Selection/RemoveLabelRed", "Messages/Selection/RemoveLabelYellow",
                                          "Messages/Selection/RemoveLabelGreen", "Messages/Selection/RemoveLabelBlue"};
    if (label < 0 || label > 3) return XpStringT<char>();
    return BfGetString(remove ? kRemove[label] : kSet[label]);
}
