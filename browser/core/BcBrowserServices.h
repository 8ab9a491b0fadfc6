#pragma once
// The parts of the browser core that the thumbnail browser and its items
// call: the per-folder database, the thumbnail and property loaders, the
// label store, the lightbox controller and the thumbnail cache. Each is seen
// through a small interface named after the operations the browser uses; the
// process-wide services object hands them out. The production wiring answers
// with the singletons (BfDBManager::GetInstance, CBcThumbnailPropertyLoader::
// GetInstance, BcThumbnailLoader::Start, BcLabelStore::GetInstance, the
// application's lightbox controller and thumbnail cache); tests install
// fakes. A service that is not there (null) is simply not called.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "browser/core/BcFileStamp.h"
#include "browser/core/BcSamePicture.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BcThumbnailItem;

// An item's image facts: display texts under the eleven property keys.
using BcPropertyMap = std::map<XpStringT<char>, XpStringT<char>>;
// The lists that do not own items.
using BcItemRefList = std::vector<XpWeakPtr<BcThumbnailItem>>;
// The owning list.
using BcItemList = std::vector<XpSharedPtr<BcThumbnailItem>>;

// The per-folder database (BfDBManager).
class IBcFolderDatabase {
public:
    virtual ~IBcFolderDatabase() = default;
    // Scans or refreshes the folder on a work command of its own, fills the
    // folder file list and posts 23000 when it is ready. True when that work
    // was started.
    virtual bool SetFolder(const XpStringT<char>& folder) = 0;
    // Gives the item the facts of its row when the row is complete
    // (BcThumbnailItem::SetProperties); true when it did.
    virtual bool LoadItemProperties(BcThumbnailItem* item) = 0;
    // A copy of BcFolderFileList: the full paths of the folder's supported
    // image files in browser list order.
    virtual std::vector<XpStringT<char>> GetFolderFileList() = 0;
    // Writes an item's facts into its row (index: the item's list index),
    // when that row belongs to the file at `path`; false when it did not.
    virtual bool StoreItemProperties(int32_t /*index*/, const BcPropertyMap& /*properties*/,
                                     const XpStringT<char>& /*path*/)
    {
        return false;
    }
    // The file of the item at the list index was deleted: its row goes.
    virtual void DeleteItem(int32_t /*index*/) {}
    // A file joined the folder shown: an unread row for it, whose list index
    // is answered; -1 when the folder has no database open (nothing made).
    virtual int32_t AddItemRow(const XpStringT<char>& /*path*/) { return -1; }
};

// The property loader (CBcThumbnailPropertyLoader).
class IBcPropertyLoader {
public:
    virtual ~IBcPropertyLoader() = default;
    // Ends a running pass, then starts one over a copy of the items.
    virtual void Start(const BcItemList& items) = 0;
    // Ends a running pass and releases its items; answers 1.
    virtual int32_t Stop() = 0;
    // Releases the items not visited yet (a running pass is ended first).
    virtual void ClearQueue() = 0;
    // Reads the item's facts from its file at once, on the caller's thread.
    virtual void LoadItemNow(const XpSharedPtr<BcThumbnailItem>& item) = 0;
    // Reads the facts of items that joined the folder shown, or again of
    // items whose files were rewritten, after those of the pass under way,
    // without starting the folder over.
    virtual void Add(const BcItemList& /*items*/, bool /*rewritten*/) {}
};

// The thumbnail loader (BcThumbnailLoader).
class IBcThumbnailLoader {
public:
    virtual ~IBcThumbnailLoader() = default;
    // Positions in the item list, both ends included; 0 .. -1 loads nothing.
    virtual void SetVisibleRange(int32_t first, int32_t last) = 0;
    virtual void SetLoadingEnabled(bool enabled) = 0;
    // Replaces the item list (display order) by a copy.
    virtual void SetItems(const BcItemRefList& items) = 0;
};

// One element of a label-store write-back list.
struct bcRateLabelEntry {
    XpStringT<char> name;  // the item's display name, the store's key
    uint8_t rating = 0;
    uint8_t label = 0;     // in-memory label bits (red 8, yellow 4, green 2, blue 1)
    bool keepClean = false;
};

// Which fields of an entry a change of the label store names: the rating
// and each label bit (in-memory bits). A rating key names the rating, a
// label key its own label: the other fields stay as the file holds them.
struct bcLabelFields {
    static constexpr uint8_t kRating = 0x10;
    static constexpr uint8_t kLabels = 0x0F;
    static constexpr uint8_t kAll = kRating | kLabels;
};

// The label store of the current folder (BcLabelStore).
class IBcLabelStore {
public:
    virtual ~IBcLabelStore() = default;
    // Loads the folder's label file (0, or a status: 0x8500 when there is none).
    virtual int32_t Open(const XpStringT<char>& folder) = 0;
    // Writes the file when it holds unsaved changes.
    virtual void Flush() = 0;
    // Records the rating and label bits for the name; `fields` names those
    // that changed (bcLabelFields), and only they are written. `picture` is
    // the file the user gave them to, as the browser read it (when known):
    // they go to that file's entry, wherever another program put the file
    // before they are written.
    virtual int32_t Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                        uint8_t fields = bcLabelFields::kAll, const BcPictureSeen& picture = BcPictureSeen()) = 0;
    // Set, then writes the file when that made it dirty.
    virtual void SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                             uint8_t fields = bcLabelFields::kAll, const BcPictureSeen& picture = BcPictureSeen()) = 0;
    // Set for each entry, then one write; 0x8000 for an empty list.
    virtual int32_t SetMany(const std::vector<bcRateLabelEntry>& entries) = 0;
    // The rating and label bits stored for the name: 0 when both were
    // stored, 0x8502 when missing (read as 0), 0x8402 while no folder is open.
    virtual int32_t Get(const XpStringT<char>& /*name*/, uint8_t* /*rating*/, uint8_t* /*label*/) { return 0x8402; }
    // Drops the entries of files the folder no longer holds.
    virtual int32_t Prune(const XpStringT<char>& /*folder*/) { return 0; }
    // Reads the open folder's label file again when it changed since it was
    // read: pictures that arrive show the entries they came with.
    virtual void Reload() {}
    // Flush and SetAndFlush for the main thread: the write waits for the
    // label file's lock on a worker, never in the caller.
    virtual void FlushInBackground() { Flush(); }
    virtual void SetAndFlushInBackground(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                                         uint8_t fields = bcLabelFields::kAll,
                                         const BcPictureSeen& picture = BcPictureSeen())
    {
        SetAndFlush(name, rating, label, keepClean, fields, picture);
    }
    // Waits until the writes handed to the worker are done (at quit).
    virtual void WaitForWrites() {}
    // Pictures (full paths) another program (or the user) took out of the
    // folder, with what their files were when they were read (`goneStamps`,
    // index for index, when known), and those another program renamed there
    // (old path, new path; `renamedStamps` their files): each entry follows
    // its picture's file in the label file, to its new name, or to wait for
    // it to come back. Another file that takes a name does not get its
    // entry.
    virtual void PicturesLeft(const std::vector<XpStringT<char>>& /*gone*/,
                              const std::vector<std::pair<XpStringT<char>, XpStringT<char>>>& /*renamed*/,
                              const std::vector<BcPictureSeen>& /*goneStamps*/ = {},
                              const std::vector<BcPictureSeen>& /*renamedStamps*/ = {})
    {
    }
    // Pictures arrived in the folder or were rewritten there (their names;
    // none given: any): an entry waiting for one of them goes back to it.
    virtual void PicturesChanged(const XpStringT<char>& /*folder*/, const std::vector<XpStringT<char>>& /*names*/ = {})
    {
    }
    // This program wrote into the picture (a full path: a turn, an XMP
    // export): its entry learns the file as written, on the store's worker.
    virtual void PictureWritten(const XpStringT<char>& /*picture*/) {}
    // What PicturesLeft and PicturesChanged leave, done now where the label
    // file can be had without a wait (else by the store's worker).
    virtual void SettleNow(const XpStringT<char>& /*folder*/) {}
    // The same, waiting for the label file as a write does (workers only).
    virtual void Settle(const XpStringT<char>& /*folder*/) {}
    // The folder `from` was renamed or moved to `to`, its label file (and
    // those of the folders in it) with it: what is set for it from now on,
    // and what waited to be written or placed there, goes to `to`.
    virtual void FolderMoved(const XpStringT<char>& /*from*/, const XpStringT<char>& /*to*/) {}
};

// The lightbox controller as the browser drives it (BcLbViewController).
class IBcLightboxLink {
public:
    virtual ~IBcLightboxLink() = default;
    // The file the lightbox shows; empty for none.
    virtual void SetCurrentFilePath(const XpStringT<char>& path) = 0;
    // Whether GetActiveDoc would answer a document.
    virtual bool HasActiveDoc() = 0;
    // The active document's image facts are out of date (its rating was
    // rewritten in the file); the lightbox reads them again.
    virtual void MarkActiveDocPropertiesStale() = 0;
    // The shown file was turned a quarter left or right.
    virtual void RotateLeft() = 0;
    virtual void RotateRight() = 0;
};

// A thumbnail handed out by the cache: its pixels, shared with the entry, and
// the entry's identity (0: none).
struct BcThumbnailEntry {
    XpSharedPtr<XpPixmapBase> pixmap;
    int32_t id = 0;
};

// The thumbnail cache (BcCacheManager).
class IBcThumbnailCache {
public:
    virtual ~IBcThumbnailCache() = default;
    // The thumbnail of (path, rotation), made when the cache does not hold it;
    // false when none can be made.
    virtual bool GetThumbnail(const XpStringT<char>& path, int32_t rotation, BcThumbnailEntry* entry) = 0;
    // Whether an entry with this identity is in memory; false for 0.
    virtual bool Contains(int32_t id) = 0;
    // Marks the entry of (path, rotation) as shown, so it stays in memory.
    virtual void SetInUse(const XpStringT<char>& path, int32_t rotation, bool inUse) = 0;
    // Forgets the path's entry, in memory and on disk (its picture left).
    virtual void Remove(const XpStringT<char>& /*path*/) {}
};

// Where the browser finds them. Every accessor may answer null.
class IBcBrowserServices {
public:
    virtual ~IBcBrowserServices() = default;
    // BfDBManager::GetInstance and DeleteInstance.
    virtual IBcFolderDatabase* GetFolderDatabase() { return nullptr; }
    virtual void DeleteFolderDatabase() {}
    // CBcThumbnailPropertyLoader::GetInstance and DeleteInstance.
    virtual IBcPropertyLoader* GetPropertyLoader() { return nullptr; }
    virtual void DeletePropertyLoader() {}
    // BcThumbnailLoader::Start (the running loader, made when there is none),
    // the running loader without making one, and BcThumbnailLoader::Stop.
    virtual IBcThumbnailLoader* StartThumbnailLoader() { return nullptr; }
    virtual IBcThumbnailLoader* GetThumbnailLoader() { return nullptr; }
    virtual void StopThumbnailLoader() {}
    // BcLabelStore::GetInstance and DeleteInstance.
    virtual IBcLabelStore* GetLabelStore() { return nullptr; }
    virtual void DeleteLabelStore() {}
    // The application's lightbox controller and thumbnail cache.
    virtual IBcLightboxLink* GetLightbox() { return nullptr; }
    virtual IBcThumbnailCache* GetThumbnailCache() { return nullptr; }
};

// Installs the services (null: none). Set before a browser is made; the
// object must outlive every browser and item.
void BcSetBrowserServices(IBcBrowserServices* services);
// The installed services, or an object that has none of them.
IBcBrowserServices& BcGetBrowserServices();
