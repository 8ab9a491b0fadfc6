#pragma once
// Gives every item of the folder its facts on a thread of its own: file
// size, colour label and rating (a rating stored in the file wins over the
// label store's), the two dates and the eleven display texts. The texts
// come from the folder database when the item's row is complete, otherwise
// from the file's tags through the information texts, and are then written
// back, so a second visit reads no file. On the way it collects the folder's
// camera models and lenses for the filter menus.
//
// A pass visits the items in the order given and posts 23001 after each;
// Start and Stop end a running pass after its current item (they join the
// thread under the loader lock, which the pass never takes). The model and
// lens lists have a lock of their own.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "platform/data/XpDateTime.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpThread.h"

class BcThumbnailItem;

class CBcThumbnailPropertyLoader : public IBcPropertyLoader {
public:
    // The loader, made on the first call.
    static CBcThumbnailPropertyLoader* GetInstance();
    // Stops and deletes it.
    static void DeleteInstance();

    // Ends a running pass, then starts one over a copy of the list.
    void Start(const BcItemList& items) override;
    // Ends a running pass and releases the items; 1.
    int32_t Stop() override;
    void ClearQueue() override;
    // Reads the facts of pictures that joined the folder shown (23001 after
    // each), or again those of pictures rewritten since (then their
    // thumbnails are made again and the grid sorts and filters anew), after
    // the items of the pass under way. The folder is not started over: the
    // filter, the label store and the name lists stay.
    void Add(const BcItemList& items, bool rewritten) override;
    // Reads the item's facts from its file now, on the caller's thread, and
    // writes them into the database row (a changed file shows its new facts).
    void LoadItemNow(const XpSharedPtr<BcThumbnailItem>& item) override;

    // The folder's camera models and lenses, each once, in the order met.
    static void ClearNameLists();
    static void AddNames(const BcThumbnailItem* item);
    static std::vector<XpStringT<char>> GetModelNames();
    static std::vector<XpStringT<char>> GetLensNames();
    // Whether a lens name says that the file names no lens (the lens
    // table's entry for lens id 0): such pictures are listed and filtered
    // with those that have no lens name at all.
    static bool IsNoLensName(const XpStringT<char>& name);

    // The file's times (created is the status-change time); 0, 0x8102 for
    // an empty path (the dates untouched), 0x8105 when it cannot be examined.
    static int32_t GetFileTimes(const XpStringT<char>& path, XpDateTime* created, XpDateTime* modified,
                                XpDateTime* accessed);

    // Whether a pass is running (its thread not joined yet).
    bool IsRunning();

private:
    CBcThumbnailPropertyLoader() = default;
    ~CBcThumbnailPropertyLoader() override;

    static int32_t ThreadEntry(void* self);
    void Run();
    // Joins the pass and forgets it; with m_lock held.
    void JoinLocked();
    // Starts a pass over m_items (and the added pictures); the loader lock is held.
    void LaunchLocked();
    // One item's facts: size, label and rating, then the facts from its
    // database row or (rewritten, or no complete row) its file. False when
    // no label store is open for a pass of the folder (which then ends).
    static bool ReadItem(const XpSharedPtr<BcThumbnailItem>& item, IBcLabelStore* store, bool rewritten);
    // Takes the added items until none is left, then accepts no more.
    void ReadAdded(IBcLabelStore* store);
    // The facts from the file's tags, into the item and its database row.
    static void ReadFactsFromFile(BcThumbnailItem* item);

    std::mutex m_lock;
    BcItemList m_items;  // changed only while no pass runs
    bool m_addedOnly = false;  // changed only while no pass runs: a pass of added items alone
    struct Added {
        XpSharedPtr<BcThumbnailItem> item;
        bool rewritten = false;
    };
    std::mutex m_addLock;        // after m_lock
    std::deque<Added> m_added;   // under m_addLock
    bool m_accepting = false;    // under m_addLock: a running pass will take what is added
    XpThread* m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};
