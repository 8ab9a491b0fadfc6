#pragma once
// One image file of the folder the thumbnail browser shows: its path and
// name, its image facts as text, its thumbnail (shared with the thumbnail
// cache), its rating and colour labels with the nine small buttons the grid
// draws for them, and the flags the browser keeps about it.
//
// Always held through XpSharedPtr (the browser's owning list) and XpWeakPtr
// (every other list). Several threads use an item at once (the loaders, the
// sort job, the notification deliveries, the main thread): the flags and
// indices are atomic, and the rest of its changing state (facts, thumbnail,
// geometry, rating, labels, buttons) is guarded by the item's own lock, which
// is never held while the item calls out to another part. The path is set
// once, before the item is shared.
//
// Label bits: label i (0 red, 1 yellow, 2 green, 3 blue) is bit 3 - i, so red
// 8, yellow 4, green 2, blue 1.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "browser/buttons/BcPixmapButton.h"
#include "browser/core/BcBrowserServices.h"
#include "browser/core/BcFileStamp.h"
#include "browser/core/BcSamePicture.h"
#include "platform/data/XpDateTime.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"
#include "platform/sync/XpSharedPtr.h"

// The property keys of an item's facts.
namespace bcPropertyKey {
inline constexpr const char* kFileName = "File name";
inline constexpr const char* kFileType = "File type";
inline constexpr const char* kImageSize = "Image size";
inline constexpr const char* kDateTaken = "Date taken";
inline constexpr const char* kDateModified = "Date modified";
inline constexpr const char* kModelName = "Model Name";
inline constexpr const char* kLensName = "Lens Name";
inline constexpr const char* kShutterSpeed = "Shutter Speed";
inline constexpr const char* kAperture = "Aperture";
inline constexpr const char* kExposureBias = "Exposure bias";
inline constexpr const char* kIsoSpeedRating = "ISO speed rating";
}  // namespace bcPropertyKey

class BcThumbnailItem {
public:
    static constexpr int32_t kLabelCount = 4;
    static constexpr int32_t kStarCount = 5;

    // The thumbnail size starts as the grid metrics' cell size; the nine
    // buttons take their sizes from the image sets (not owned).
    BcThumbnailItem(BcPixmapButtonManager* labelImages, BcPixmapButtonManager* ratingImages, int32_t displayIndex);
    virtual ~BcThumbnailItem() = default;
    BcThumbnailItem(const BcThumbnailItem&) = delete;
    BcThumbnailItem& operator=(const BcThumbnailItem&) = delete;

    // Stores the path; the display name is its last component with every
    // ':' shown as '/'; unreadable when the file cannot be read.
    void SetPath(const XpStringT<char>& path);
    const XpStringT<char>& GetPath() const { return m_path; }
    const XpStringT<char>& GetDisplayName() const { return m_displayName; }
    // Whether the file is a raw file (document type 1).
    bool IsRawFile() const;

    // --- facts
    // Asks the folder database for the facts while the item has none.
    void LoadProperties();
    void SetProperties(const BcPropertyMap& properties);
    BcPropertyMap GetProperties() const;
    bool HasProperties() const;
    // False, and out untouched, when the item has no such fact.
    bool GetProperty(const char* key, XpStringT<char>* out) const;
    // The "Date taken" fact, or a single blank when there is none.
    XpStringT<char> GetDateTaken() const;
    void SetFileSize(int64_t size) { m_fileSize.store(size); }
    // All bits set when the size could not be read.
    int64_t GetFileSize() const { return m_fileSize.load(); }
    // The file as it was when its facts were last read (unknown before):
    // the folder watch reads a picture written since then again. The
    // picture as read (its image's mark and the moment it was taken too)
    // tells it from another wherever another program puts it.
    void SetReadPicture(const BcPictureSeen& picture);
    BcPictureSeen GetReadPicture() const;
    // The same picture's file, renamed or written by this program: its image
    // as read stays.
    void SetReadStamp(const BcFileStamp& stamp);
    BcFileStamp GetReadStamp() const;
    // The same file renamed: the facts, dates, size, read stamp, rating and
    // label of the item it had under its old name (shown by the label store
    // under the new name; its label file moves the entry itself), and
    // whether it came with the folder.
    void TakeFactsOf(const BcThumbnailItem& other);
    void SetFileDateTime(const XpDateTime& date);
    XpDateTime GetFileDateTime() const;
    void SetDateTakenTime(const XpDateTime& date);
    XpDateTime GetDateTakenTime() const;

    // --- positions and flags
    int32_t GetDisplayIndex() const { return m_displayIndex.load(); }
    void SetDisplayIndex(int32_t index) { m_displayIndex.store(index); }
    int32_t GetListIndex() const { return m_listIndex.load(); }
    void SetListIndex(int32_t index) { m_listIndex.store(index); }
    bool IsSelected() const { return m_selected.load(); }
    void SetSelected(bool on) { m_selected.store(on); }
    bool IsDragMark() const { return m_dragMark.load(); }
    void SetDragMark(bool on) { m_dragMark.store(on); }
    bool IsCurrent() const { return m_current.load(); }
    void SetCurrent(bool on) { m_current.store(on); }
    bool IsUnreadable() const { return m_unreadable.load(); }
    bool IsRemoved() const { return m_removed.load(); }
    void SetRemoved(bool on) { m_removed.store(on); }
    // The picture was in its folder when the folder was read (not one that
    // arrived there since): the grid holds back only arrivals for the user's
    // hand, so a folder read while the pointer rests on the grid shows whole.
    bool CameWithTheFolder() const { return m_cameWithTheFolder.load(); }
    void SetCameWithTheFolder(bool on) { m_cameWithTheFolder.store(on); }

    // The pointer holds an item that still belongs to the browser.
    static bool IsValid(const XpSharedPtr<BcThumbnailItem>& item) { return item && !item->IsRemoved(); }
    static bool IsValid(const BcThumbnailItem* item) { return item && !item->IsRemoved(); }
    // The item that stands for the same picture once this one left the
    // browser for it (the file renamed, the folder read again), so that what
    // the user asked of this one reaches the picture. Set before this item is
    // marked removed.
    void SetReplacement(const XpSharedPtr<BcThumbnailItem>& item);
    XpSharedPtr<BcThumbnailItem> GetReplacement() const;

    // --- rating and labels
    // Rating: at most 5 stars; with writeToFile also into the file's tags
    // when the file can be written; recorded in the label store (written at
    // once with saveStoreNow; without marking it changed with keepStoreClean).
    virtual void SetRating(int32_t rating, bool writeToFile, bool keepStoreClean, bool saveStoreNow);
    // Labels live only in the label store, never in the file. `named`: the
    // label bits the user named (all of them to remove every label); by
    // default those that changed. Only they are written: a label another
    // copy set on the picture meanwhile stays.
    virtual void SetLabel(int32_t bits, bool keepStoreClean, bool saveStoreNow, int32_t named = -1);
    // How often the rating or the label was changed by the user (a change
    // that marks the label store changed), and the rating and label a
    // reading found, taken unless the user changed them after `since` (the
    // count before the reading): the user's newer choice stays.
    uint64_t GetMarksChanged() const;
    void TakeReadMarks(bool hasLabel, int32_t label, bool hasRating, int32_t rating, uint64_t since);
    // The stored number of stars.
    int32_t GetStoredRating() const;
    // The number of the first stored stars that are not held down: the
    // rating, except while a click on the stars is in progress.
    int32_t GetRating() const;
    int32_t GetLabelBits() const;
    // Whether label box i (0 red .. 3 blue) shows its on state.
    bool IsLabelOn(int32_t label) const;
    // Copies of the buttons, for drawing.
    CBcPixmapButton GetLabelButton(int32_t index) const;
    CBcPixmapButton GetRatingButton(int32_t index) const;
    // Places the nine buttons below the cell for the grid metrics.
    void PlaceButtons(const int32_t metrics[20], bool fullScreen);
    // Mouse up: every held button takes its value (Release) or, when the
    // mouse left it, goes back (Cancel).
    void ReleaseButtons();
    void CancelButtons();

    // A mouse-down inside the item, in grid coordinates: a label box toggles
    // its label; a star sets the rating to its number, or one less when it
    // is the highest lit star. Only when the item has a thumbnail.
    void ClickRateLabel(const XpPointTemplate<long>& point);

    // --- orientation and files
    // Quarter turns to the left 0 to 3, or 4 when not handled.
    int32_t GetOrientation() const { return m_orientation.load(); }
    // Turns the file in place by a quarter turn: 0, or why it was not
    // turned (an image or file status; kXpImageErrNotSupported for a picture
    // whose orientation is not turned here, kXpImageErrFormat for one whose
    // orientation cannot be read).
    int32_t RotateLeft() { return Rotate(1); }
    int32_t RotateRight() { return Rotate(3); }
    bool DeleteFile(bool toTrash);
    // Whether the edit window has the file open (main thread).
    bool IsOpenInEditor() const;
    // Held around every read of a file's orientation, every in-place
    // rotation and every rating write.
    static XpCriticalSection& GetFileLock();

    // --- thumbnail
    // Fetches the thumbnail from the cache once (a failure makes the item
    // unreadable) and posts 23005 when a picture arrived.
    virtual void LoadThumbnail();
    // The picture while the cache still holds it in memory; otherwise the
    // item forgets it and there is none.
    XpSharedPtr<XpPixmapBase> GetThumbnailPixmap();
    bool HasThumbnail() const;
    int32_t GetCacheId() const;
    // Forgets the picture, so that the thumbnail loader fetches it again.
    void ClearThumbnail();
    // Marks the cache entry as shown, so it stays in memory.
    void SetThumbnailInUse(bool inUse);

    // --- geometry (grid coordinates)
    void SetCellOrigin(const XpPointTemplate<long>& origin);
    XpPointTemplate<long> GetCellOrigin() const;
    // Stores the drawn size and centres it in the cell.
    void SetThumbnailSize(long width, long height);
    // Before drawing: fits the picture anew, or forgets it when the cache
    // dropped it.
    void UpdateThumbnailRect();
    // Both edges included.
    bool PtInThumbnail(const XpPointTemplate<long>& point) const;
    XpRectTemplate<long> GetThumbnailRect() const;

private:
    int32_t Rotate(long quarterTurns);
    // With m_lock held.
    void SetRatingLocked(int32_t rating);
    void SetLabelLocked(int32_t bits);
    void CentreLocked(long width, long height);
    void FitLocked();
    void ClearThumbnailLocked();
    // Hands the label store the fields named (bcLabelFields).
    void Record(bool keepStoreClean, bool saveStoreNow, uint8_t fields);

    XpStringT<char> m_path;
    XpStringT<char> m_displayName;

    mutable std::mutex m_lock;
    XpDateTime m_fileDateTime;                 // under m_lock
    XpDateTime m_dateTaken;                    // under m_lock
    BcPropertyMap m_properties;                // under m_lock
    long m_thumbX = 0, m_thumbY = 0;           // under m_lock
    long m_cellX = 0, m_cellY = 0;             // under m_lock
    long m_thumbWidth = 0, m_thumbHeight = 0;  // under m_lock
    // The cache's picture, held weakly: once the cache moves it to disk it
    // is freed even though the item still names it.
    XpWeakPtr<XpPixmapBase> m_thumbnail;       // under m_lock
    bool m_hasThumbnail = false;               // under m_lock
    long m_pictureWidth = 0, m_pictureHeight = 0;  // under m_lock
    int32_t m_cacheId = 0;                     // under m_lock
    int32_t m_rating = 0;                      // under m_lock
    int32_t m_labelBits = 0;                   // under m_lock
    uint64_t m_marksChanged = 0;               // under m_lock
    // Held: a key that holds this item reaches the picture however many
    // items it went through since.
    XpSharedPtr<BcThumbnailItem> m_replacement;  // under m_lock
    BcPictureSeen m_read;                      // under m_lock
    std::vector<CBcPixmapButton> m_labelButtons;   // under m_lock
    std::vector<CBcPixmapButton> m_ratingButtons;  // under m_lock

    std::atomic<int64_t> m_fileSize{0};
    std::atomic<int32_t> m_displayIndex;
    std::atomic<int32_t> m_listIndex{0};
    std::atomic<int32_t> m_orientation{4};
    std::atomic<bool> m_selected{false};
    std::atomic<bool> m_dragMark{false};
    std::atomic<bool> m_current{false};
    std::atomic<bool> m_unreadable{false};
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_cameWithTheFolder{false};
};

// The text of the message shown when label 0 to 3 is set (or, with remove,
// removed); empty for any other label.
XpStringT<char> BcGetLabelMessage(bool remove, int32_t label);
