#pragma once
// The model behind the thumbnail grid: one item for every supported image
// file of the folder the user looks at, which of them are shown and in which
// order, which are selected and which one is current, and the rating, label
// and selection operations the user starts on them. It never draws: the grid
// view plugs into its BfUIPlug and is told through browser notifications when
// to lay out and redraw.
//
// Loading a folder is a relay: a folder request (23003) empties the grid and
// hands the folder to the folder database; the database's 23000 starts
// "RunUpdateUIThread", which makes the items and starts the property loader;
// each item whose facts arrive (23001) joins the ready list and asks the grid
// for a layout (23007); the grid starts the sort job "RunSortingThread",
// which filters and sorts the ready items into the shown list.
//
// Threads: the main thread calls the operations; notification deliveries,
// the update job and the sort job run elsewhere. browserLock (recursive)
// guards the four lists; nobody waits for a thread or a user while holding
// it. Flags and indices are atomic; the filter state has a lock of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser/buttons/BcPixmapButton.h"
#include "browser/core/BcBrowserServices.h"
#include "browser/folder/BcFolderChanges.h"
#include "browser/items/BcThumbnailItem.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/app/BfUIPlug.h"
#include "framework/notify/BfNotificationManager.h"
#include "framework/settings/BfAccessKeyManager.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"

class BfConfiguration;

struct _RANGE {
    int32_t start;
    int32_t stop;
};

// The shown list as the browser holds it: whoever takes it (the grid lays out
// the list it took while the browser goes on) shares it without a copy, and
// a change makes a new list rather than altering the one handed out.
class BcSharedItemList {
public:
    const BcItemRefList& operator*() const { return *m_list; }
    const BcItemRefList* operator->() const { return m_list.get(); }
    std::shared_ptr<const BcItemRefList> Share() const { return m_list; }
    void Assign(BcItemRefList list) { m_list = std::make_shared<const BcItemRefList>(std::move(list)); }
    void Clear() { Assign({}); }

private:
    std::shared_ptr<const BcItemRefList> m_list = std::make_shared<const BcItemRefList>();
};

// The grid does its layout itself; nothing is left here.
class CBcThumbnailBrowserInfo {
public:
    virtual ~CBcThumbnailBrowserInfo() = default;
};

class CBcThumbnailBrowser : public CBcThumbnailBrowserInfo,
                            public IBfNotificationObserver,
                            public BfUIPlug,
                            public IBfAccessKeyManagerObserver,
                            public IBfThumbnailBrowser {
public:
    // Sort keys.
    enum : int32_t {
        kSortByListOrder = 0,
        kSortByName = 1,
        kSortByFileSize = 2,
        kSortByDateTaken = 3,
        kSortByDateModified = 4,
        kSortByLens = 5,
        kSortByModel = 6,
        kSortByRating = 7,
    };
    // Filter commands (SetFilter): -16 clears the rating, model, lens and
    // label filters; 0 to 3 switch label red, yellow, green, blue on and -1
    // to -4 off; 4 to 18 choose the property filter (5 to 10 exactly 0 to 5
    // stars, 11 to 14 at least 1 to 4 stars, 16 the model, 18 the lens; 4
    // lets everything through, 15 and 17 nothing); 19 and -20 switch RAW only
    // on and off.
    enum : int32_t {
        kFilterNone = -16,
        kFilterModel = 16,
        kFilterLens = 18,
        kFilterRawOnly = 19,
        kFilterRawOnlyOff = -20,
    };

    // Starts the thumbnail loader, makes the folder database, registers for
    // notification types 0, 6 and 7, with the application and for Command-A
    // in the browser and preview modes (main thread).
    CBcThumbnailBrowser();
    // Unregisters, stops and waits for its jobs and the loaders, writes every
    // item's rating and label into the label store, then releases the
    // loaders, the label store and the folder database (main thread).
    ~CBcThumbnailBrowser() override;
    CBcThumbnailBrowser(const CBcThumbnailBrowser&) = delete;
    CBcThumbnailBrowser& operator=(const CBcThumbnailBrowser&) = delete;

    // --- the process-wide state the commands set before they call
    static XpCriticalSection browserLock;
    // A running update job abandons its work when it sees it.
    static std::atomic<bool> stopUpdate;
    // The rating (0 to 5) SetRating applies and the label SetColorLabel
    // applies (0 red, 1 yellow, 2 green, 3 blue, 4 none).
    static std::atomic<int32_t> pendingRating;
    static std::atomic<int32_t> pendingLabel;
    // At least one item of the last examined set is a raw file.
    static std::atomic<bool> selectionHasRaw;
    // Sort and filter requests, read by the sort job at its next pass.
    static std::atomic<bool> sortAscending;
    static std::atomic<int32_t> sortKey;
    static std::atomic<bool> sortRequested;
    static std::atomic<bool> refilterRequested;
    static std::atomic<bool> filterChanged;
    // The last filter command; -16 for none.
    static int32_t GetFilterValue();
    static void SetFilterValue(int32_t value);
    // The camera model and the lens that the model and lens filters let
    // through; set before the filter command.
    static void SetModelFilterName(const XpStringT<char>& name);
    static XpStringT<char> GetModelFilterName();
    static void SetLensFilterName(const XpStringT<char>& name);
    static XpStringT<char> GetLensFilterName();

    // --- notifications and keys
    void OnNotification(XpSharedPtr<BfNotification> notification) override;
    // Command-A selects every shown item.
    void OnAccessKey(int32_t keyCode, bool command) override;

    // --- the grid
    // Empties the shown list and the selection; posts lightbox 23008.
    virtual void ClearDisplay();
    // 23010 through the plug: positions and visible range anew.
    virtual void PostLayoutChanged();
    // Renumbers the shown items, then 23009 through the plug.
    virtual void PostItemsRenumbered();
    // 23007 through the plug: the grid starts the sort job.
    virtual void Relayout();
    // 20075: no item is shown.
    virtual void PostDisplayEmpty();
    // Lightbox 22003: the browser changed folder or holds no items.
    virtual void PostBrowserChanged();
    virtual void UpdateItem(int32_t index);
    virtual void UpdateUI();
    // Shows the current picture again (the preview, the information bar),
    // renumbers, restarts the thumbnail loading and redraws. The current
    // picture and the selection stay as they are.
    virtual void Refresh();

    // --- folders and items
    virtual void SetFolder(const XpStringT<char>& path);
    XpStringT<char> GetFolderPath() const;
    // Body of "RunUpdateUIThread": one item per file of the folder's list.
    virtual void RunUpdateUI();
    void SetItems(const BcItemList& items);
    // Writes the ratings and labels changed in the folder (the label store
    // holds them) and drops the items.
    void ClearItems();
    virtual void MarkItemRemoved(BcThumbnailItem* item);
    // Empty hook: the current item was deleted or moved away.
    virtual void OnCurrentItemRemoved(int32_t flag);

    // --- following the folder shown
    // What FollowFolderOnce answers (bits).
    enum : int32_t {
        kFollowNotReady = 1,   // the browser does not hold that folder's list yet
        // A picture is still being written, or one was not listed under any
        // name (renamed while the folder was read, or gone): look again soon.
        kFollowUnsettled = 2,
    };
    // Looks at the folder on a work command ("RunFollowFolderThread") and
    // applies its change; `done` is called there with the outcome.
    void FollowFolder(const XpStringT<char>& folder, std::function<void(int32_t)> done);
    void RunFollowFolder();
    // Lists the folder (when it is the one shown, complete), finds its change
    // since the items were made and applies it. Any thread but the main one.
    int32_t FollowFolderOnce(const XpStringT<char>& folder);
    // The pictures held for the folder, with the stamps their facts were read
    // at, and the lists' generation; false unless the complete list of that
    // folder is held.
    struct FollowToken {
        uint64_t folder = 0;
        uint64_t items = 0;
    };
    bool GetKnownFiles(const XpStringT<char>& folder, FollowToken* token, std::vector<BcKnownFile>* known);
    // Applies a change found against that generation of the lists: arrived
    // pictures get items (and database rows) whose facts the property loader
    // reads, after which the sort job puts them in their place under the
    // filter; gone ones leave (the next picture becomes current when the
    // current one went); renamed ones keep their facts, place, current and
    // selected marks under the new name; rewritten ones are read again. The
    // current picture, the selection and the filter stay otherwise. False
    // (nothing done) when the lists changed meanwhile.
    bool ApplyFolderChange(const FollowToken& token, const BcFolderChange& change);
    // Main thread. The folder shown (or a folder above it) was renamed or
    // moved: the same folder is at `to`. The label store writes there from
    // now on (a key pressed before the items follow included), and every
    // picture is held under its path there with its facts, marks, place,
    // current mark and selection; no new load. False when the folder is
    // still being read (it is to be read where it is now); true otherwise,
    // also when the browser shows another folder.
    bool FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to);
    // The folder is gone (deleted, its disk taken out, moved out of sight),
    // or back (or no folder is gone: another is watched): the grid says so
    // while the folder shown is gone. Its pictures stay shown; the label
    // store keeps what is set meanwhile.
    void SetFolderGone(const XpStringT<char>& folder, bool gone);
    bool IsFolderGone() const;

    // --- shown items, current item, selection
    // The current picture and the selection are held as the pictures
    // themselves, never as positions: only the user's choice changes them,
    // or the departure of those pictures (deleted, moved, gone from the
    // folder, hidden by the filter), when the next picture in the shown
    // order takes the current one's place and the rest of the selection
    // stays. Nothing is current until the user chooses a picture.
    int32_t GetItemCount();
    XpWeakPtr<BcThumbnailItem> GetItem(int32_t index);
    // The shown items in their order, taken at once: a walk over every item
    // of a large folder locks the browser once, not once an item.
    BcItemRefList GetShownItems();
    // The same list, shared: no copy however many items it holds. It never
    // changes; the browser's next list is another one.
    std::shared_ptr<const BcItemRefList> ShareShownItems();
    int32_t GetTotalItemCount();
    // The picture the user made current (empty: none); it may not be shown
    // yet while the folder is read again.
    XpWeakPtr<BcThumbnailItem> GetCurrentItem();
    // The user's choice: the picture becomes current and the only one
    // selected; null: nothing is current and nothing selected.
    virtual void SetCurrentItem(const XpSharedPtr<BcThumbnailItem>& item);
    // The current picture's position in the shown list; -1 when none is
    // current or it is not shown.
    int32_t GetCurrentIndex();
    BcItemRefList GetSelectedItems();
    // The selection in the grid's order (its current sort order), for work
    // that lays the pictures out as the grid does; selected items the grid
    // no longer shows follow in selection order.
    BcItemRefList GetSelectedItemsInDisplayOrder();
    XpWeakPtr<BcThumbnailItem> GetLastSelectedItem();
    int32_t GetSelectionCount();
    bool AddToSelection(BcThumbnailItem* item);
    // Marks the pictures selected and adds them, in their order, to the end
    // of the selection; those in it already keep their place. One walk
    // however large the selection grows (Command-A over a large folder).
    void AddAllToSelection(const std::vector<XpSharedPtr<BcThumbnailItem>>& items);
    void RemoveFromSelection(BcThumbnailItem* item);
    void ClearSelection();
    void ReduceSelectionToFirst();
    // Drops the last selection entry when there are two or more.
    void RemoveLastSelected();
    // Empties the selection, then selects the current item.
    void CollapseSelectionToCurrent();
    void DeselectAllButCurrent();
    void SelectAll();
    void ClearDragMarks();
    // Forgets the thumbnails of the selected items so they are fetched again.
    void ResetSelectedThumbnails();
    BcItemRefList GetOperationItems();

    // --- rating and labels of the selection
    // The pending rating (label) to the selection.
    virtual void SetRating();
    virtual void SetColorLabel();
    // The rating (label: 0 red to 3 blue, 4 none) to the pictures of the
    // items that are still the browser's, under whatever name they have now
    // (a key pressed before another program renamed the picture, or before
    // the refresh key read the folder again, reaches it).
    void SetRatingOf(int32_t rating, const BcItemRefList& items);
    void SetColorLabelOf(int32_t label, const BcItemRefList& items);

    // --- file operations (main thread)
    void SetSkipDeleteConfirmation(bool skip) { m_skipDeleteConfirmation.store(skip); }
    bool IsSkipDeleteConfirmation() const { return m_skipDeleteConfirmation.load(); }
    bool IsRotating() const { return m_rotating.load(); }
    // The items the next file operation works on (the delete command sets
    // the selection).
    void SetOperationItems(const BcItemRefList& items);
    // Remembers whether deleted files go to the Trash (true) or are
    // unlinked; with operation items, DeleteSelectedFiles.
    virtual void DeleteItems(bool toTrash);
    // Asks (unless told not to), checks every operation item's file, deletes
    // those that pass, drops their items and rows, keeps the current item
    // where it can, and reports the first problem met once.
    virtual void DeleteSelectedFiles();
    // Ends a deletion or removal: refresh, the model and lens lists anew, 20076.
    virtual void OnItemsDeleted();
    // Turns the selected files in place, on a worker ("RotateFilesThread"):
    // 1 a quarter turn left, 3 right. False when nothing started (another
    // rotation runs, or the turn is neither). A missing file cancels the
    // whole rotation; every picture left as it was is named, with why, in
    // one message after the others were turned. The rotated files' facts
    // and database rows are read anew. Each file is announced and reported
    // as a move's are (20042, 20043 or 20083, then 20084), so the file
    // operations' progress dialog follows it and may stop it (20034) before
    // the next file; 23006 ends it.
    virtual bool RotateSelectedItems(int32_t quarterTurns);
    // Body of "RotateFilesThread".
    void RunRotateFiles();
    // Ends a running rotation after its current file and waits for it.
    void StopRotating();
    // Drops the first movedCount items, whose files a move carried away.
    virtual void RemoveMovedItems(int32_t movedCount, const BcItemRefList& items);

    // --- visible range and thumbnail loading
    virtual _RANGE GetVisibleRange();
    // The grid's range of shown places in view, and the picture in the last
    // of them: the places are the grid's layout's, which may lag the shown
    // list, so what is in view is held by the picture itself.
    void SetVisibleRange(_RANGE range, const XpWeakPtr<BcThumbnailItem>& lastInView = {});
    void RestartThumbnailLoading();

    // --- sorting and filtering
    void SetSortKey(int32_t key);
    void SetSortAscending(bool ascending);
    // The sort order travels in "config.xml": taken at start, before the
    // first folder is shown, and handed back before the file is written.
    static void ReadSortConfiguration(const BfConfiguration& configuration);
    static void WriteSortConfiguration(BfConfiguration* configuration);
    void SetFilter(int32_t value);
    // Show All: every filter off, RAW only included (the command -16 alone
    // keeps RAW only).
    void ClearFilter();
    virtual void ResetFilter();
    // Posts the sort job unless it runs; raises the sort request.
    void StartSorting();
    // Ends the sort job and waits for it.
    void StopSorting();
    // Takes the filter command into the filter state, then keeps, in their
    // order, the live items that pass it; the list is replaced by them and
    // returned.
    BcItemRefList ApplyFilter(int32_t value, BcItemRefList& items);
    // Stable sort by the sort key and direction, keys computed once per
    // item; dead and removed entries leave the list. Renumbers the items.
    void SortItems(BcItemRefList& items);
    // Body of "RunSortingThread" (task: the job's own task number): a pass
    // every 100 ms until stopped.
    void RunSortingThread(uint32_t task);
    // Any thread, after work that freed much memory (a folder change, facts
    // read): once the browser has had kReleaseQuietPolls passes of the sort
    // job without another such call, the sort job hands the allocator's free
    // pages back to the system.
    void ReleaseMemoryWhenQuiet();
    static constexpr int32_t kReleaseQuietPolls = 10;
    // One pass of the sort job over the pending requests.
    void SortingPass();
    // While set, pictures that arrive in the folder and would sort before
    // the last one in view are kept out of the shown list, so that nothing
    // the user sees moves; cleared, they come in at the next pass. The grid sets it while the pointer is over it. Once it is set no
    // pass installs a list judged without it: one that began before is
    // judged again.
    void SetHoldArrivals(bool hold);
    // How many pictures the last pass kept out for the hold (and still the
    // browser's).
    int32_t GetWaitingCount();
    // The pictures that wait come in at the next pass, the hold or not (the
    // user asked for them); those arriving later wait again while it holds.
    void LetWaitingIn();
    // Called by a pass that builds the shown list from the ready items,
    // after it read the hold and before it acts on it (tests change the
    // hold there).
    static void SetHoldJudgedHookForTesting(void (*hook)());

    // The filter state (for the filter bar and the menus).
    int32_t GetPropertyFilter() const;
    int32_t GetLabelFilterMask() const;
    int32_t GetRawOnlyFilter() const;

private:
    // Calls `change` once for each picture of the items, on the item that
    // stands for it now.
    void ForEachPicture(const BcItemRefList& items,
                        const std::function<void(const XpSharedPtr<BcThumbnailItem>&)>& change);
    // Pictures held by each old item, now under another path, go on in the
    // new ones.
    using Successors = std::unordered_map<const BcThumbnailItem*, XpSharedPtr<BcThumbnailItem>>;
    // With browserLock held: `item` takes over the picture of `old` (its
    // facts, marks, place, current mark and selection), and old leaves.
    void SucceedLocked(const XpSharedPtr<BcThumbnailItem>& old, const XpSharedPtr<BcThumbnailItem>& item,
                       Successors* successors);
    // With browserLock held: the successors take their old items' places
    // in every list.
    void ReplaceSuccessorsLocked(const Successors& successors);
    void ApplyFilterCommand(int32_t value);
    // Takes the queued filter commands into the filter state. Answers
    // whether there were any.
    bool TakeFilterCommands();
    // Out of the sorted new shown list go, into `held`, the arrivals not
    // shown before (`shown`) that sort before `lastInView` (all of them
    // when it is null) or waited in the pass before (`waited`); they leave
    // `judged` too.
    void HoldBackArrivals(BcItemRefList* items, BcItemRefList* judged,
                          const std::unordered_set<const BcThumbnailItem*>& shown,
                          const std::unordered_set<const BcThumbnailItem*>& waited,
                          const XpSharedPtr<BcThumbnailItem>& lastInView, BcItemRefList* held);
    void FilterItems(BcItemRefList& items);
    // With browserLock held: how many of those the last pass kept out are
    // still the browser's.
    int32_t WaitingLocked() const;
    void RecomputeSelectionHasRaw();
    void TellLightbox(const XpStringT<char>& path);
    bool WaitForSortPoll();
    static void ReturnFreeMemory();
    // The sort job's new shown list, unless the list was emptied meanwhile.
    // `judged` are the items the filter was applied to: those of them it
    // left out leave the selection and hand the current mark on. Answers
    // whether the current picture changed.
    bool InstallShownItems(const BcItemRefList& items, const BcItemRefList& judged, uint64_t generation);
    XpSharedPtr<BcThumbnailItem> FindItem(uintptr_t address);
    // With browserLock held: renumbers the shown items.
    void RenumberShownLocked();
    // With browserLock held, after a deletion or a move marked items
    // removed: they leave the shown list and the selection, and the current
    // mark goes to the first shown of `failed` (the pictures a deletion
    // could not take), else to the next picture in `before` (the shown
    // list as the removal began; by default as it is now). Answers whether
    // it moved.
    bool DropRemovedShownLocked(const std::vector<XpSharedPtr<BcThumbnailItem>>& failed,
                                std::shared_ptr<const BcItemRefList> before = {});
    // With browserLock held. Moves the current mark to the item (null:
    // none), which joins the selection; answers whether it moved.
    bool MakeCurrentLocked(const XpSharedPtr<BcThumbnailItem>& item);
    // With browserLock held, after pictures left the shown list `before`
    // (its order as the user saw it): the selection loses those that left
    // (`left`, or no longer valid); when the current picture left, `heir`
    // (when given and staying) becomes current, else the next one in
    // `before` that stayed, else the one before it. Answers whether the
    // current picture changed.
    bool AfterDepartureLocked(const BcItemRefList& before, const std::function<bool(const BcThumbnailItem&)>& left,
                              const XpSharedPtr<BcThumbnailItem>& heir = {});
    // With browserLock held: the current picture and selection, by path, for
    // the new items of the folder read again.
    void KeepChoiceLocked();
    // With browserLock held: the new items of the folder read again take
    // the kept current picture and selection; answers whether any was kept.
    bool TakeKeptLocked(const BcItemList& items);
    // The items of the folder replace those held (each old one hands its
    // picture to the new one of its path); `alsoLocked` runs under the same
    // hold of browserLock, after the old items left.
    void ReplaceItems(const BcItemList& items, const std::function<void()>& alsoLocked);
    // With browserLock held: every item leaves, the label store is written.
    void DropItemsLocked();
    // After the current picture changed: the preview shows it (in the
    // preview mode) and the information bars follow (23008 both ways).
    // Unless `always`, the preview is told only what it does not show.
    void CurrentItemChanged(bool always = true);
    XpStringT<char> ToldLightbox() const;

    // Under browserLock.
    BcSharedItemList m_displayItems;
    BcItemRefList m_readyItems;
    BcItemRefList m_selection;
    BcItemRefList m_operationItems;
    BcItemList m_allItems;
    // Counts the times the shown list was emptied from outside the sort job,
    // so that a pass that began before does not put old items back.
    uint64_t m_displayGeneration = 0;

    // The current picture (its item flagged current), under browserLock.
    XpWeakPtr<BcThumbnailItem> m_current;
    // The current picture and the selection, by path, while the folder they
    // belong to is read again (the refresh key): the new items take them.
    XpStringT<char> m_keptCurrent;                // under browserLock
    std::vector<XpStringT<char>> m_keptSelection;  // under browserLock
    bool m_keepChoice = false;                     // the folder is being read again; under browserLock
    mutable std::mutex m_folderLock;
    XpStringT<char> m_folderPath;  // under m_folderLock
    XpStringT<char> m_toldLightbox;  // the path last handed to the preview, under m_folderLock
    XpStringT<char> m_goneFolder;    // the folder told gone (empty: none), under m_folderLock
    // The folder whose items allItems holds (empty while a folder loads),
    // and counts of the folder changes and of the item lists made: a change
    // found in the folder applies only to the list it was found against.
    XpStringT<char> m_listedFolder;  // under browserLock
    uint64_t m_folderGeneration = 0;  // under browserLock
    uint64_t m_itemsGeneration = 0;   // under browserLock
    // The follow job's request, and what its last check found differing.
    std::mutex m_followLock;
    XpStringT<char> m_followFolder;                 // under m_followLock
    std::function<void(int32_t)> m_followDone;      // under m_followLock
    std::mutex m_followListingLock;                 // one check at a time
    XpStringT<char> m_followListedFolder;           // under m_followListingLock
    std::vector<BcListedFile> m_followListing;      // under m_followListingLock
    std::vector<BcKnownFile> m_followMissing;       // under m_followListingLock: lacked by the last look
    std::atomic<uint32_t> m_followTask{0};
    std::atomic<uint32_t> m_updateTask{0};
    std::atomic<uint32_t> m_sortTask{0};
    std::mutex m_sortStartLock;  // one StartSorting at a time
    std::atomic<bool> m_stopSorting{false};
    std::atomic<int32_t> m_releasePolls{0};  // sort passes left before the memory goes back
    std::atomic<bool> m_holdArrivals{false};  // stored under browserLock
    BcItemRefList m_waitingItems;             // under browserLock: kept out by the last pass for the hold
    std::atomic<bool> m_letWaitingIn{false};  // the next pass keeps none out
    std::mutex m_sortWakeLock;
    std::condition_variable m_sortWake;
    std::unique_ptr<BcPixmapButtonManager> m_labelButtonImages;
    std::unique_ptr<BcPixmapButtonManager> m_ratingButtonImages;
    std::atomic<bool> m_skipDeleteConfirmation{false};
    std::atomic<bool> m_deleteToTrash{false};
    std::atomic<bool> m_rotating{false};
    // The rotation handed to the worker.
    struct RotationJob {
        std::vector<XpSharedPtr<BcThumbnailItem>> items;
        std::vector<bool> openInEditor;  // per item, as the main thread saw it
        int32_t quarterTurns = 0;
    };
    std::mutex m_rotationLock;
    RotationJob m_rotationJob;  // under m_rotationLock
    std::atomic<uint32_t> m_rotateTask{0};
    std::atomic<bool> m_stopRotation{false};
    mutable std::mutex m_rangeLock;
    _RANGE m_visibleRange{0, -1};  // under m_rangeLock
    XpWeakPtr<BcThumbnailItem> m_lastInView;  // under m_rangeLock
    // Under the filter lock.
    int32_t m_propertyFilter = 0;
    int32_t m_labelFilterMask = 0;
    int32_t m_rawOnlyFilter = 0;
};
