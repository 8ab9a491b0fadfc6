/*
 * Keeps the pictures of one folder as items, together with which of them are shown, selected and
 * current, and applies ratings and labels to them. SetFolder empties the old state and asks the
 * folder database for the new folder; the database's ready notification posts a worker task,
 * RunUpdateUI, which builds the items and swaps them in through ReplaceItems. Reports of loaded
 * properties then fill m_readyItems and ask for a new layout. The lists are guarded by
 * browserLock, and methods whose names end in Locked expect the caller to hold it. Tasks and
 * loaders are waited for outside that lock, since they may need it to finish.
 */
#include "browser/thumbnails/CBcThumbnailBrowser.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "browser/notify/BcBrowserNotifications.h"
#include "document/document/BfDocument.h"
#include "framework/app/BfApplication.h"
#include "framework/work/BfThreadManager.h"
#include "platform/files/XpPath.h"

namespace {

constexpr int32_t kSelectAllKey = 65;  // 'A', with Command
constexpr int32_t kSelectAllScopes = BfAccessKeyManager::kScopeBrowser | BfAccessKeyManager::kScopeLightbox;

XpSharedPtr<BfThumbnailNotification> PlugNotification(int32_t code, bool broadcast)
{
    return XpSharedPtr<BfThumbnailNotification>(new BfThumbnailNotification(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), true, broadcast));
}

// Without an application there is no view mode to ask for, and the answer is false.
bool IsPreviewMode() { return BfGetApplication() && BfGetViewMode() == 2; }

// Waits until the task is gone (no wait without a thread manager: its
// workers are joined).
void WaitForTask(uint32_t task, bool cancel)
{
    BfApplication* application = BfGetApplication();
    BfThreadManager* manager = application ? application->GetThreadManager() : nullptr;
    // Task number 0 stands for a task that was never posted, so there is nothing to wait for.
    if (task != 0 && manager && manager->IsTaskAlive(task, false)) manager->WaitTask(task, cancel);
}

}  // namespace

// Has to be a lock that one thread can take again: SelectAll holds it while calling
// AddAllToSelection, which takes it too, and that calls RecomputeSelectionHasRaw, which takes it a
// third time.
XpCriticalSection CBcThumbnailBrowser::browserLock;
// Raised to make RunUpdateUI leave its loop before the next file. Whoever raises it waits for the
// task and then lowers it, otherwise the next reading would stop at once.
std::atomic<bool> CBcThumbnailBrowser::stopUpdate{false};
// This value and pendingLabel are used when a typed change arrives without a payload of its own;
// SetRating and SetColorLabel then apply them to the selection of that moment.
std::atomic<int32_t> CBcThumbnailBrowser::pendingRating{0};
std::atomic<int32_t> CBcThumbnailBrowser::pendingLabel{0};
// A stored answer to whether a raw file is selected, so that asking needs neither the lock nor a
// walk over the selection. Code that changes m_selection has to bring it up to date.
std::atomic<bool> CBcThumbnailBrowser::selectionHasRaw{false};

CBcThumbnailBrowser::CBcThumbnailBrowser()
{
    IBcBrowserServices& services = BcGetBrowserServices();
    services.StartThumbnailLoader();
    services.GetFolderDatabase();
    BfNotificationManager* notifications = BfGetNotificationManager();
    notifications->AddObserver(this, bfNotificationTypeInternal);
    notifications->AddObserver(this, bfNotificationTypeLightbox);
    notifications->AddObserver(this, bfNotificationTypeThumbnail);
    // RunUpdateUI gives each new item plain pointers to these two managers. The destructor
    // therefore drops the items in its body, before the members are destroyed.
    m_labelButtonImages = std::make_unique<BcPixmapButtonManager>(BcPixmapButtonManager::kModeLabel);
    m_ratingButtonImages = std::make_unique<BcPixmapButtonManager>(BcPixmapButtonManager::kModeRating);
    BfApplication* application = BfGetApplication();
    application->SetThumbnailBrowser(this);
    application->GetAccessKeyManager()->AddObserver(kSelectAllKey, true, false, false, this, kSelectAllScopes);
}

CBcThumbnailBrowser::~CBcThumbnailBrowser()
{
    BfApplication* application = BfGetApplication();
    if (application) {
        // The arguments repeat those of AddObserver in the constructor, so that the removal names
        // the same registration.
        application->GetAccessKeyManager()->RemoveObserver(kSelectAllKey, true, false, false, this,
                                                            kSelectAllScopes);
        // Cleared only if it still points here, so a browser registered after this one stays
        // registered.
        if (application->GetThumbnailBrowser() == this) application->SetThumbnailBrowser(nullptr);
        // No delivery may start a job or touch the lists from here on.
        application->GetNotificationManager()->RemoveObserverFromAll(this);
    }
    // The tasks hold a plain pointer to this browser, so the folder reading, the folder following,
    // sorting and rotating are ended before the lists go. The flag is lowered again because it is
    // static and a later browser would find it raised.
    stopUpdate.store(true);
    WaitForTask(m_updateTask.load(), false);
    stopUpdate.store(false);
    WaitForTask(m_followTask.load(), false);
    StopSorting();
    StopRotating();

    IBcBrowserServices& services = BcGetBrowserServices();
    services.StopThumbnailLoader();
    // Stopped before ClearItems so that no pass is still loading properties while the items are
    // dropped. The loader itself is deleted after ClearItems, which still asks for it.
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) loader->Stop();
    ClearItems();
    BfUIPlug::PostNotification(PlugNotification(bfNotificationThumbnailLoadingStarted, true));
    services.DeletePropertyLoader();
    // Nothing the user set is dropped at quit: the writes handed to the
    // worker end first (each waits for the label file's lock a bounded time).
    if (IBcLabelStore* store = services.GetLabelStore()) store->WaitForWrites();
    services.DeleteLabelStore();
    services.DeleteFolderDatabase();
}

// --- notifications and keys

XpSharedPtr<BcThumbnailItem> CBcThumbnailBrowser::FindItem(uintptr_t address)
{
    XpSingleLock lock(&browserLock);
    // The address is only compared, not followed, so the caller may pass one whose item no longer
    // exists. Without a match the answer is null.
    for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems)
        if (reinterpret_cast<uintptr_t>(item.get()) == address) return item;
    return {};
}

void CBcThumbnailBrowser::OnNotification(XpSharedPtr<BfNotification> notification)
{
    BfApplication* application = BfGetApplication();
    if (!notification || (application && application->IsQuitting())) return;
    const int32_t type = notification->GetType();
    const int32_t code = notification->GetCode();
    // Null when the notification carries data of another kind or none; the cases below test for
    // that before using it.
    const XpSharedPtr<BfThumbnailNotificationObject> payload(notification->GetData(),
                                                             XpSharedPtrDetail::tagDynamicCast());

    if (type == bfNotificationTypeInternal && code == bfNotificationProgressLastFile) {
        const XpSharedPtr<BfDocument> document = notification->GetSenderDocument<BfDocument>();
        if (!document) return;
        const XpStringT<char> source = document->GetSourcePath();
        XpSingleLock lock(&browserLock);
        // The item showing the sender document's source file loses its thumbnail. The walk stops
        // at the first match.
        for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems) {
            if (item->GetPath() == source) {
                item->ClearThumbnail();
                break;
            }
        }
        return;
    }
    // The progress dialog's stop ends a rotation after its current file.
    if (type == bfNotificationTypeInternal && code == bfNotificationAbortRequested && m_rotating.load()) {
        // Only the flag is set here, and the rotation is not waited for. An abort that comes while
        // nothing rotates falls through to the next branch, which knows no such code and returns.
        m_stopRotation.store(true);
        return;
    }
    if (type == bfNotificationTypeInternal || type == bfNotificationTypeLightbox) {
        if (code == bfNotificationLightboxDocumentChanged) {
            Refresh();
        } else if (code == bfNotificationLightboxRefreshed) {
            const XpSharedPtr<BcThumbnailItem> current = GetCurrentItem().lock();
            // Only the current picture's properties are loaded again, not those of the whole
            // folder.
            IBcPropertyLoader* loader = BcGetBrowserServices().GetPropertyLoader();
            if (current && loader) loader->LoadItemNow(current);
        }
        return;
    }
    if (type != bfNotificationTypeThumbnail) return;

    switch (code) {
    case bfNotificationFolderDatabaseReady: {
        // A reading still under way is stopped and waited for before the next is posted, so two of
        // them do not build lists for this browser side by side. The flag must be down again
        // before the post, or the new task would end before its first file.
        stopUpdate.store(true);
        WaitForTask(m_updateTask.load(), false);
        stopUpdate.store(false);
        m_updateTask.store(BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(
            new BcThumbnailBrowserExecutor(1, this, "RunUpdateUIThread"))));
        break;
    }
    case bfNotificationItemPropertiesLoaded: {
        if (!payload) break;
        // A value of zero names no item: it tells the browser to start the shown list over. The
        // items themselves stay in m_allItems and come back as their reports arrive.
        if (payload->GetValue() == 0) {
            ResetFilter();
            XpSingleLock lock(&browserLock);
            m_displayItems.Clear();
            m_readyItems.clear();
            ++m_displayGeneration;
            break;
        }
        // The item must be one of ours: a report from an earlier folder, or
        // about an item already gone, changes nothing.
        const auto* itemPayload = dynamic_cast<const BcThumbnailItemNotificationObject*>(payload.get());
        const XpSharedPtr<BcThumbnailItem> item =
            itemPayload ? itemPayload->GetItem() : FindItem(payload->GetValue());
        // A null item or one already marked removed ends here, before the list is searched for it.
        if (!BcThumbnailItem::IsValid(item)) break;
        bool joined = false;
        {
            XpSingleLock lock(&browserLock);
            for (const XpSharedPtr<BcThumbnailItem>& owned : m_allItems) {
                if (owned.get() == item.get()) {
                    m_readyItems.emplace_back(owned);
                    joined = true;
                    break;
                }
            }
        }
        // The notification is sent after the lock is released, so that its receivers can read the
        // lists.
        if (joined) {
            Relayout();
            ReleaseMemoryWhenQuiet();
        }
        break;
    }
    case bfNotificationItemAdded:
        // A folder request carries its path as text; without one it asks nothing.
        if (payload && payload->GetValue() != 0) SetFolder(payload->GetText());
        break;
    case bfNotificationRateLabelRequested: UpdateUI(); break;
    case bfNotificationThumbnailLoaded: UpdateItem(payload ? int32_t(payload->GetValue()) : 0); break;
    case bfNotificationRatingTyped:
    case bfNotificationLabelTyped: {
        // A key's change goes to the pictures selected when it was pressed.
        const auto* typed = dynamic_cast<const BcTypedChangeObject*>(payload.get());
        const bool rating = code == bfNotificationRatingTyped;
        // With a payload, the change goes to the items it carries, even if the user has selected
        // others since. Without one, the pending value goes to the current selection.
        if (!typed)
            rating ? SetRating() : SetColorLabel();
        else if (rating)
            SetRatingOf(typed->GetChange(), typed->GetItems());
        else
            SetColorLabelOf(typed->GetChange(), typed->GetItems());
        break;
    }
    default: break;
    }
}

void CBcThumbnailBrowser::OnAccessKey(int32_t keyCode, bool command)
{
    if (keyCode != kSelectAllKey || !command) return;
    SelectAll();
    BfUIPlug::UpdateUI();
}

// --- the grid

void CBcThumbnailBrowser::ClearDisplay()
{
    {
        XpSingleLock lock(&browserLock);
        // Only the shown list and the selection are emptied. m_allItems and m_current stay as they
        // are, as do the selected marks on the items. The raised generation tells holders of the
        // older number that the shown list has changed.
        m_displayItems.Clear();
        m_selection.clear();
        ++m_displayGeneration;
    }
    BcPostLightboxNotification(bfNotificationCurrentItemInformation);
}

void CBcThumbnailBrowser::PostLayoutChanged()
{
    BfUIPlug::PostNotification(PlugNotification(bfNotificationLayoutGrid, false));
}

void CBcThumbnailBrowser::PostItemsRenumbered()
{
    {
        XpSingleLock lock(&browserLock);
        // The items get their numbers before the grid hears of the change, so that GetDisplayIndex
        // already fits the new order when it redraws.
        RenumberShownLocked();
    }
    BfUIPlug::PostNotification(PlugNotification(bfNotificationFolderChanged, false));
}

void CBcThumbnailBrowser::Relayout()
{
    BfUIPlug::PostNotification(PlugNotification(bfNotificationSortItems, false));
}

void CBcThumbnailBrowser::PostDisplayEmpty()
{
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationNoCurrentItem, XpSharedPtr<BfObject>(), true, true)));
}

void CBcThumbnailBrowser::PostBrowserChanged() { BcPostLightboxNotification(bfNotificationCurrentItemChanged); }

// The index is not used: a change to one item asks for a redraw in the same way as a change to the
// whole view.
void CBcThumbnailBrowser::UpdateItem(int32_t /*index*/) { BfUIPlug::UpdateUI(); }

void CBcThumbnailBrowser::UpdateUI() { BfUIPlug::UpdateUI(); }

void CBcThumbnailBrowser::Refresh()
{
    if (GetItemCount() == 0) {
        PostDisplayEmpty();
        PostBrowserChanged();
    } else {
        // The current picture's name may have changed (another program
        // renamed it), or the preview may have let go of it.
        CurrentItemChanged(false);
    }
    PostItemsRenumbered();
    RestartThumbnailLoading();
    BfUIPlug::UpdateUI();
}

// --- folders and items

void CBcThumbnailBrowser::TellLightbox(const XpStringT<char>& path)
{
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        // Remembered so that CurrentItemChanged can tell whether the lightbox already has a path.
        // The lock covers only the assignment and is released before the lightbox is called.
        m_toldLightbox = path;
    }
    if (IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox()) lightbox->SetCurrentFilePath(path);
}

XpStringT<char> CBcThumbnailBrowser::ToldLightbox() const
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    return m_toldLightbox;
}

// Clears what belongs to the present folder and then asks the database for the new one; the items
// arrive later through RunUpdateUI. The same path given again counts as a refresh and keeps the
// current picture and the selection. An empty path means no folder: everything is cleared and no
// reading is started.
void CBcThumbnailBrowser::SetFolder(const XpStringT<char>& path)
{
    const bool none = path.IsEmpty();
    const bool again = !none && path == GetFolderPath();
    {
        // A change found in the folder before is not applied to what comes.
        XpSingleLock lock(&browserLock);
        // RunUpdateUI notes this number when it starts and compares it before claiming its items
        // for the folder. A reading begun before this point therefore no longer sets
        // m_listedFolder.
        ++m_folderGeneration;
        // The folder read again (the refresh key, a mount): the user's
        // current picture and selection stay theirs. While an earlier
        // reading has not made its items yet, what it kept stays kept.
        if (!again) {
            m_keepChoice = false;
            m_keptCurrent = XpStringT<char>();
            m_keptSelection.clear();
        } else if (m_listedFolder == path) {
            m_keepChoice = true;
            KeepChoiceLocked();
        }
        // Empty from here until RunUpdateUI has put the new items in place. A second refresh in
        // that time fails the comparison above and so leaves the paths already kept alone.
        m_listedFolder = XpStringT<char>();
        // Read again, the pictures stay chosen until the new items take them:
        // a key pressed meanwhile still reaches them.
        if (!again) (void)MakeCurrentLocked({});
    }
    if (again) {
        {
            XpSingleLock lock(&browserLock);
            // On a refresh only the shown list is emptied. ClearDisplay would empty the selection
            // too, which is still needed for key presses and for the choice to be kept.
            m_displayItems.Clear();
            ++m_displayGeneration;
        }
        BcPostLightboxNotification(bfNotificationCurrentItemInformation);
    } else {
        ClearDisplay();
    }
    // Takes the selected and current marks off the old items, which ClearDisplay does not do.
    if (none) SetCurrentItem({});
    TellLightbox(XpStringT<char>());
    PostBrowserChanged();
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_folderPath = path;
    }
    IBcBrowserServices& services = BcGetBrowserServices();
    if (IBcThumbnailLoader* loader = services.GetThumbnailLoader()) {
        // The range 0 to -1 is empty. Together with the disabled loading it keeps the loader off
        // the old folder's items until RestartThumbnailLoading sets both again.
        loader->SetVisibleRange(0, -1);
        loader->SetLoadingEnabled(false);
    }
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) loader->Stop();
    if (none) {
        // No folder (the volumes root): nothing of the previous folder
        // stays, neither its pictures nor their count.
        stopUpdate.store(true);
        WaitForTask(m_updateTask.load(), false);
        stopUpdate.store(false);
        // The update task was waited for first, because a reading that finished later would put
        // its items back into the emptied browser.
        ClearItems();
        {
            XpSingleLock lock(&browserLock);
            // DropItemsLocked does not touch this list, so it is emptied separately.
            m_readyItems.clear();
        }
        PostLayoutChanged();
        return;
    }
    // Comes last because the database may report that it is ready from here on, and RunUpdateUI
    // then reads the folder path stored above.
    if (IBcFolderDatabase* database = services.GetFolderDatabase()) database->SetFolder(path);
}

XpStringT<char> CBcThumbnailBrowser::GetFolderPath() const
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    return m_folderPath;
}

// Runs on a worker. It builds one item for each listed file without holding the lock and puts the
// complete list in place in one step, so a partly read folder is not shown. If it is stopped on
// the way, the items made so far are marked removed and the old list stays.
void CBcThumbnailBrowser::RunUpdateUI()
{
    uint64_t folderGeneration;
    {
        XpSingleLock lock(&browserLock);
        // Noted before the path is read. If SetFolder runs between the two, the number is already
        // out of date and the items are not taken for the new folder's list.
        folderGeneration = m_folderGeneration;
    }
    const XpStringT<char> folder = GetFolderPath();
    IBcFolderDatabase* database = BcGetBrowserServices().GetFolderDatabase();
    const std::vector<XpStringT<char>> files = database ? database->GetFolderFileList()
                                                        : std::vector<XpStringT<char>>();
    if (files.empty()) TellLightbox(XpStringT<char>());
    BcItemList items;
    items.reserve(files.size());
    BfThreadManager* manager = BfGetThreadManager();
    for (size_t i = 0; i < files.size() && !stopUpdate.load(); ++i) {
        if (manager && manager->IsStopping()) break;
        XpSharedPtr<BcThumbnailItem> item(
            new BcThumbnailItem(m_labelButtonImages.get(), m_ratingButtonImages.get(), 0));
        item->SetPath(files[i]);
        item->SetListIndex(int32_t(i));
        items.push_back(item);
    }
    // Equal sizes show that the loop was not cut short. A folder without files passes as well, 0
    // against 0, and so replaces the earlier items with an empty list.
    if (items.size() == files.size()) {
        bool kept = false;
        // The function given here runs inside ReplaceItems, under browserLock and after the new
        // items are in place. The kept choice thus returns in the same step, and no other thread
        // sees the new list without it.
        ReplaceItems(items, [&] {
            // The folder's changes from now on are applied to these items,
            // unless another folder was asked for meanwhile.
            if (m_folderGeneration != folderGeneration) return;
            m_listedFolder = folder;
            kept = TakeKeptLocked(items);
        });
        // Sent after the lock is released, and only when there was a choice to restore.
        if (kept) CurrentItemChanged();
        sortRequested.store(true);
        SetFilterValue(kFilterNone);
        PostLayoutChanged();
    } else {
        // Abandoned: nobody else saw these items.
        for (const XpSharedPtr<BcThumbnailItem>& item : items) item->SetRemoved(true);
    }
    stopUpdate.store(false);
}

void CBcThumbnailBrowser::SetItems(const BcItemList& items) { ReplaceItems(items, {}); }

// Exchanges the whole item list under one hold of browserLock. Old items are linked to their
// successors, the user's choice is noted, the old list is dropped, the new one is stored, and
// alsoLocked does the caller's share. The loaders are quieted before this and the property loader
// is started after it, both outside the lock.
void CBcThumbnailBrowser::ReplaceItems(const BcItemList& items, const std::function<void()>& alsoLocked)
{
    IBcBrowserServices& services = BcGetBrowserServices();
    if (IBcThumbnailLoader* loader = services.GetThumbnailLoader()) {
        loader->SetVisibleRange(0, -1);
        loader->SetLoadingEnabled(false);
    }
    // Ends a running pass, which is joined: not under browserLock.
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) loader->ClearQueue();
    for (const XpSharedPtr<BcThumbnailItem>& item : items) item->SetCameWithTheFolder(true);
    {
        XpSingleLock lock(&browserLock);
        // The folder read again: each old item hands its picture to the new
        // one of its path as it leaves, so that a key pressed for it before
        // reaches the picture.
        std::vector<std::pair<XpStringT<char>, XpStringT<char>>> renamedFiles;
        if (!m_allItems.empty() && !items.empty()) {
            // The keys borrow the text of the items' paths instead of copying it, so those paths
            // must not change while the map is in use.
            std::unordered_map<std::string_view, const XpSharedPtr<BcThumbnailItem>*> byPath;
            byPath.reserve(items.size());
            for (const XpSharedPtr<BcThumbnailItem>& item : items)
                byPath.emplace(std::string_view(item->GetPath().GetBuffer(), size_t(item->GetPath().Length())), &item);
            // A picture another program renamed while the folder was read is
            // listed under its new name only: it is found by its file and
            // image (the rule a rename followed uses) among the names no old
            // item has, and takes its facts and label entry there, as a
            // rename followed.
            std::vector<const XpSharedPtr<BcThumbnailItem>*> unnamed;
            for (const XpSharedPtr<BcThumbnailItem>& old : m_allItems) {
                const auto found =
                    byPath.find(std::string_view(old->GetPath().GetBuffer(), size_t(old->GetPath().Length())));
                if (found != byPath.end()) {
                    // This link is what PictureNow follows later when a rating or label still
                    // refers to the old item. The name is then taken out of the map, which leaves
                    // only names without an old item for the search below.
                    old->SetReplacement(*found->second);
                    byPath.erase(found);
                } else if (BcThumbnailItem::IsValid(old) && old->GetReadStamp().IsKnown()) {
                    // Only a valid item whose file stamp is known can be recognised under another
                    // name. The others are treated as gone.
                    unnamed.push_back(&old);
                }
            }
            for (auto named = byPath.begin(); named != byPath.end() && !unnamed.empty(); ++named) {
                // Reached only by names that no old item had, and only while unmatched old items
                // remain. When each old path is found again, no file is examined here.
                const BcFileStamp now = BcStampOfFile((*named->second)->GetPath());
                const auto same = std::find_if(unnamed.begin(), unnamed.end(), [&](const auto* old) {
                    return BcSamePicture::Is((*old)->GetReadPicture(), false, (*named->second)->GetPath(), now);
                });
                if (same == unnamed.end()) continue;
                const XpSharedPtr<BcThumbnailItem>& old = **same;
                const XpSharedPtr<BcThumbnailItem>& item = *named->second;
                item->TakeFactsOf(*old);
                // Facts read of a file since rewritten are read again.
                if (item->GetReadStamp().SameFile(now)) item->SetReadStamp(now);
                old->SetReplacement(item);
                renamedFiles.emplace_back(old->GetPath(), item->GetPath());
                // Taken out once matched, so one old item hands its facts to one new name at most,
                // even if two files would fit.
                unnamed.erase(same);
            }
        }
        // The label store learns of the renames here because DropItemsLocked below flushes and
        // deletes it.
        if (!renamedFiles.empty())
            if (IBcLabelStore* store = services.GetLabelStore()) store->PicturesLeft({}, renamedFiles);
        // What the user chose while the folder was read (a click on a
        // picture still shown) is what the new items take.
        if (m_keepChoice && !items.empty()) KeepChoiceLocked();
        // The links to the new items and the kept paths have to be settled before this call: it
        // empties the selection, forgets the current item and marks the old items removed.
        DropItemsLocked();
        m_allItems = items;
        if (alsoLocked) alsoLocked();
    }
    // The lock has ended here, so receivers of the notification and the property loader can use
    // the lists straight away.
    BfUIPlug::PostNotification(PlugNotification(bfNotificationThumbnailLoadingStarted, true));
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) loader->Start(items);
}

void CBcThumbnailBrowser::ClearItems()
{
    // Ends a running pass, which is joined: not under browserLock.
    if (IBcPropertyLoader* loader = BcGetBrowserServices().GetPropertyLoader()) loader->ClearQueue();
    XpSingleLock lock(&browserLock);
    DropItemsLocked();
}

// Empties the lists that make up the folder's state and raises both generations, so work begun on
// the old items can tell that they are gone. The caller holds browserLock and has already ended
// the property loader's pass, which cannot be waited for in here.
void CBcThumbnailBrowser::DropItemsLocked()
{
    m_displayItems.Clear();
    m_selection.clear();
    m_current = XpWeakPtr<BcThumbnailItem>();
    ++m_displayGeneration;
    ++m_itemsGeneration;
    // Others may still hold these items after the list lets go of them. The mark is what makes
    // them count as gone, and it is what sends PictureNow on to the replacement.
    for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems)
        if (item) item->SetRemoved(true);
    // Every rating and label the user set went into the store as it was
    // set: only those changes are written. The items' own values are not
    // written back, since an item whose facts have not arrived yet holds
    // no rating and no label and would wipe its stored ones.
    IBcBrowserServices& services = BcGetBrowserServices();
    if (!m_allItems.empty())
        if (IBcLabelStore* store = services.GetLabelStore()) {
            // Written on the store's worker: another copy's write may hold
            // the label file a while, and the window must not wait for it.
            store->FlushInBackground();
            // Follows the flush, which has already been given the changes to write. With no items
            // in the list, both steps are skipped and the store stays.
            services.DeleteLabelStore();
        }
    m_allItems.clear();
}

void CBcThumbnailBrowser::MarkItemRemoved(BcThumbnailItem* item)
{
    if (item) item->SetRemoved(true);
}

void CBcThumbnailBrowser::OnCurrentItemRemoved(int32_t /*flag*/) {}

// --- shown items, current item, selection

int32_t CBcThumbnailBrowser::GetItemCount()
{
    XpSingleLock lock(&browserLock);
    return int32_t(m_displayItems->size());
}

XpWeakPtr<BcThumbnailItem> CBcThumbnailBrowser::GetItem(int32_t index)
{
    XpSingleLock lock(&browserLock);
    // An index outside the shown list gives an empty reference, so callers can pass a position
    // that has just become invalid.
    if (index < 0 || size_t(index) >= m_displayItems->size()) return {};
    return (*m_displayItems)[size_t(index)];
}

BcItemRefList CBcThumbnailBrowser::GetShownItems()
{
    XpSingleLock lock(&browserLock);
    return *m_displayItems;
}

std::shared_ptr<const BcItemRefList> CBcThumbnailBrowser::ShareShownItems()
{
    XpSingleLock lock(&browserLock);
    return m_displayItems.Share();
}

int32_t CBcThumbnailBrowser::GetTotalItemCount()
{
    XpSingleLock lock(&browserLock);
    // Includes items that are not shown, such as those still waiting for their properties;
    // GetItemCount counts only the shown ones.
    return int32_t(m_allItems.size());
}

XpWeakPtr<BcThumbnailItem> CBcThumbnailBrowser::GetCurrentItem()
{
    XpSingleLock lock(&browserLock);
    // A current item already marked removed is reported as none, although m_current still refers
    // to it.
    return BcThumbnailItem::IsValid(m_current.lock()) ? m_current : XpWeakPtr<BcThumbnailItem>();
}

int32_t CBcThumbnailBrowser::GetCurrentIndex()
{
    XpSingleLock lock(&browserLock);
    const XpSharedPtr<BcThumbnailItem> current = m_current.lock();
    if (!BcThumbnailItem::IsValid(current)) return -1;
    // Its number is its place unless the list changed since it was numbered.
    const BcItemRefList& shown = *m_displayItems;
    const int32_t numbered = current->GetDisplayIndex();
    if (numbered >= 0 && size_t(numbered) < shown.size() && shown[size_t(numbered)].lock() == current)
        return numbered;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].lock() == current) return int32_t(i);
    // Also the answer when the current item exists but is not in the shown list.
    return -1;
}

// Moves the current mark to the given item and answers whether anything changed. The previous item
// loses only that mark and stays selected. The new one is marked selected and joins the selection
// unless it is already there. With null, no item is current afterwards, and the selection is left
// alone.
bool CBcThumbnailBrowser::MakeCurrentLocked(const XpSharedPtr<BcThumbnailItem>& item)
{
    const XpSharedPtr<BcThumbnailItem> old = m_current.lock();
    // Also true when both are null. Callers that want an unchanged item selected again must reset
    // m_current first, as SetCurrentItem does.
    if (old == item) return false;
    if (old) old->SetCurrent(false);
    m_current = item;
    if (!item) return true;
    item->SetCurrent(true);
    item->SetSelected(true);
    bool listed = false;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection) listed = listed || weak.lock() == item;
    if (!listed) m_selection.emplace_back(item);
    m_operationItems = m_selection;
    RecomputeSelectionHasRaw();
    return true;
}

// Repairs the selection and the current item after some items have left. Those that left are taken
// out of the selection. If the current one was among them, the heir takes its place when it is
// valid and stays, otherwise a successor is looked for in the list given as before. The answer is
// true when the current item had to be replaced, even if no successor was found.
bool CBcThumbnailBrowser::AfterDepartureLocked(const BcItemRefList& before,
                                               const std::function<bool(const BcThumbnailItem&)>& left,
                                               const XpSharedPtr<BcThumbnailItem>& heir)
{
    // An item leaves when the caller's test says so or when it is no longer valid, which covers
    // references that have already expired.
    const auto leaves = [&](const XpSharedPtr<BcThumbnailItem>& item) {
        return !BcThumbnailItem::IsValid(item) || left(*item);
    };
    const size_t selected = m_selection.size();
    m_selection.erase(std::remove_if(m_selection.begin(), m_selection.end(),
                                     [&](const XpWeakPtr<BcThumbnailItem>& weak) {
                                         const XpSharedPtr<BcThumbnailItem> item = weak.lock();
                                         if (!leaves(item)) return false;
                                         if (item) item->SetSelected(false);
                                         return true;
                                     }),
                      m_selection.end());
    // A changed size shows that something was taken out; otherwise the copy for operations and the
    // raw flag are still right.
    if (m_selection.size() != selected) {
        m_operationItems = m_selection;
        RecomputeSelectionHasRaw();
    }
    const XpSharedPtr<BcThumbnailItem> current = m_current.lock();
    if (!current || !leaves(current)) return false;
    current->SetCurrent(false);
    m_current = XpWeakPtr<BcThumbnailItem>();
    if (BcThumbnailItem::IsValid(heir) && !left(*heir)) {
        (void)MakeCurrentLocked(heir);
        return true;
    }
    // Marks, for each place in the earlier list, whether its item left, and notes where the
    // current one stood. The position stays -1 if the current item was not in that list.
    std::vector<bool> leaving(before.size());
    int32_t position = -1;
    for (size_t i = 0; i < before.size(); ++i) {
        const XpSharedPtr<BcThumbnailItem> item = before[i].lock();
        leaving[i] = leaves(item);
        if (item == current) position = int32_t(i);
    }
    // The successor's place among those that stayed.
    int32_t next = BcCurrentAfterRemoval(leaving, position);
    // The number counts only items that stayed, so it has to be turned back into a place in the
    // full list. With A, B, C, D where B left and the number 1, A lowers it to 0, B is skipped
    // without counting, and C is taken. A negative number leaves no successor.
    XpSharedPtr<BcThumbnailItem> successor;
    for (size_t i = 0; i < before.size() && next >= 0 && !successor; ++i)
        if (!leaving[i] && next-- == 0) successor = before[i].lock();
    (void)MakeCurrentLocked(successor);
    return true;
}

// Tells the lightbox and the views about the current item. Only the path is read under
// browserLock; the calls that follow run without it, because their receivers may want the lists.
void CBcThumbnailBrowser::CurrentItemChanged(bool always)
{
    XpStringT<char> path;
    {
        XpSingleLock lock(&browserLock);
        if (const XpSharedPtr<BcThumbnailItem> current = m_current.lock(); BcThumbnailItem::IsValid(current))
            path = current->GetPath();
    }
    // An item without a thumbnail is shown too: the preview shows the
    // picture after all, or tells why it cannot.
    IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox();
    // The lightbox is told only in preview mode. With always false it is also left alone if it has
    // an active document and was last given this same path, so a plain refresh does not hand it
    // the picture again.
    if (IsPreviewMode() && lightbox && (always || !lightbox->HasActiveDoc() || !(path == ToldLightbox())))
        TellLightbox(path);
    BcPostLightboxNotification(bfNotificationCurrentItemInformation);
    BfUIPlug::PostNotification(PlugNotification(bfNotificationCurrentItemInformation, false));
}

void CBcThumbnailBrowser::SetCurrentItem(const XpSharedPtr<BcThumbnailItem>& item)
{
    {
        XpSingleLock lock(&browserLock);
        // A removed item is refused and the earlier choice stays. Null passes, and clears both the
        // current item and the selection.
        if (item && !BcThumbnailItem::IsValid(item)) return;
        // The selected marks on the items and the m_selection list are separate records, and
        // ClearSelection, for one, empties only the list. Walking through all items also resets
        // marks the list no longer knows about.
        for (const XpSharedPtr<BcThumbnailItem>& each : m_allItems) {
            each->SetSelected(false);
            each->SetCurrent(false);
        }
        m_selection.clear();
        // Without this, choosing the item that is already current would make MakeCurrentLocked
        // return early and leave it unselected, since its marks were just cleared.
        m_current = XpWeakPtr<BcThumbnailItem>();
        (void)MakeCurrentLocked(item);
        // MakeCurrentLocked returns before this step when given null, so it is done here for that
        // case.
        m_operationItems = m_selection;
        RecomputeSelectionHasRaw();
    }
    if (!item) TellLightbox(XpStringT<char>());
    CurrentItemChanged();
}

void CBcThumbnailBrowser::KeepChoiceLocked()
{
    // The name of the picture now: that of the new item it was handed to,
    // when the folder read again has made it.
    const auto nameOf = [](const XpSharedPtr<BcThumbnailItem>& item) {
        const XpSharedPtr<BcThumbnailItem> next = item->GetReplacement();
        return next ? next->GetPath() : item->GetPath();
    };
    const XpSharedPtr<BcThumbnailItem> current = m_current.lock();
    // Paths are kept instead of references because a refresh makes new item objects;
    // TakeKeptLocked looks these paths up among them.
    m_keptCurrent = BcThumbnailItem::IsValid(current) ? nameOf(current) : XpStringT<char>();
    m_keptSelection.clear();
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); BcThumbnailItem::IsValid(item))
            m_keptSelection.push_back(nameOf(item));
}

// Restores the kept choice on the new items. Paths that no longer exist are passed over, and the
// others are selected in their earlier order. The answer is false only if nothing had been kept;
// it is true even when none of the paths is found, since the current item is then gone and has to
// be reported.
bool CBcThumbnailBrowser::TakeKeptLocked(const BcItemList& items)
{
    m_keepChoice = false;
    if (m_keptCurrent.IsEmpty() && m_keptSelection.empty()) return false;
    std::unordered_map<std::string, XpSharedPtr<BcThumbnailItem>> byPath;
    byPath.reserve(items.size());
    for (const XpSharedPtr<BcThumbnailItem>& item : items) byPath.emplace(item->GetPath().GetBuffer(), item);
    m_selection.clear();
    for (const XpStringT<char>& path : m_keptSelection) {
        const auto found = byPath.find(path.GetBuffer());
        if (found == byPath.end()) continue;
        found->second->SetSelected(true);
        m_selection.emplace_back(found->second);
    }
    const auto current = byPath.find(m_keptCurrent.GetBuffer());
    (void)MakeCurrentLocked(current != byPath.end() ? current->second : XpSharedPtr<BcThumbnailItem>());
    // Repeated here because MakeCurrentLocked skips it when the kept current picture is no longer
    // in the folder.
    m_operationItems = m_selection;
    RecomputeSelectionHasRaw();
    m_keptCurrent = XpStringT<char>();
    m_keptSelection.clear();
    return true;
}

BcItemRefList CBcThumbnailBrowser::GetSelectedItems()
{
    XpSingleLock lock(&browserLock);
    return m_selection;
}

BcItemRefList CBcThumbnailBrowser::GetSelectedItemsInDisplayOrder()
{
    XpSingleLock lock(&browserLock);
    // The set holds those still to be placed, and erasing from it both tests and ticks off an
    // item, so none appears twice. With A, B, C, D shown and a selection of D, X, B, where X is
    // not shown, the result is B, D, X.
    std::unordered_set<const BcThumbnailItem*> selected;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) selected.insert(item.get());
    BcItemRefList ordered;
    for (const XpWeakPtr<BcThumbnailItem>& weak : *m_displayItems) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (item && selected.erase(item.get()) > 0) ordered.push_back(weak);
    }
    // What remains in the set is selected but not shown; it goes last, in selection order.
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); item && selected.erase(item.get()) > 0)
            ordered.push_back(weak);
    return ordered;
}

XpWeakPtr<BcThumbnailItem> CBcThumbnailBrowser::GetLastSelectedItem()
{
    XpSingleLock lock(&browserLock);
    return m_selection.empty() ? XpWeakPtr<BcThumbnailItem>() : m_selection.back();
}

int32_t CBcThumbnailBrowser::GetSelectionCount()
{
    XpSingleLock lock(&browserLock);
    return int32_t(m_selection.size());
}

BcItemRefList CBcThumbnailBrowser::GetOperationItems()
{
    XpSingleLock lock(&browserLock);
    return m_operationItems;
}

// Finds the item in the shown list and appends the reference held there. The item's own selected
// mark is not set here, unlike in AddAllToSelection. Nothing happens if the shown list is empty or
// the item is invalid.
bool CBcThumbnailBrowser::AddToSelection(BcThumbnailItem* item)
{
    XpSingleLock lock(&browserLock);
    if (m_displayItems->empty() || !BcThumbnailItem::IsValid(item)) return false;
    selectionHasRaw.store(false);
    bool already = false;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection) {
        const XpSharedPtr<BcThumbnailItem> selected = weak.lock();
        if (selected.get() == item) already = true;
    }
    bool added = false;
    if (!already) {
        // Its number is its place unless the list changed since it was numbered.
        const BcItemRefList& shown = *m_displayItems;
        const int32_t numbered = item->GetDisplayIndex();
        const bool atNumber =
            numbered >= 0 && size_t(numbered) < shown.size() && shown[size_t(numbered)].lock().get() == item;
        for (size_t i = atNumber ? size_t(numbered) : 0; i < shown.size(); ++i) {
            if (shown[i].lock().get() != item) continue;
            m_selection.push_back(shown[i]);
            if (item->IsRawFile()) selectionHasRaw.store(true);
            break;
        }
        added = true;
    } else {
        RecomputeSelectionHasRaw();
    }
    m_operationItems = m_selection;
    return added;
}

void CBcThumbnailBrowser::AddAllToSelection(const std::vector<XpSharedPtr<BcThumbnailItem>>& items)
{
    XpSingleLock lock(&browserLock);
    // One set serves the whole batch, so the selection is not searched again for each new item.
    // Inserting into it fails both for items already selected and for repeats within the batch.
    std::unordered_set<const BcThumbnailItem*> held;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) held.insert(item.get());
    for (const XpSharedPtr<BcThumbnailItem>& item : items) {
        if (!BcThumbnailItem::IsValid(item) || !held.insert(item.get()).second) continue;
        item->SetSelected(true);
        m_selection.emplace_back(item);
    }
    m_operationItems = m_selection;
    RecomputeSelectionHasRaw();
}

void CBcThumbnailBrowser::RecomputeSelectionHasRaw()
{
    // Callers mostly hold the lock already; taking it again keeps the method usable without it.
    XpSingleLock lock(&browserLock);
    bool raw = false;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (item && item->IsRawFile()) {
            raw = true;
            break;
        }
    }
    selectionHasRaw.store(raw);
}

void CBcThumbnailBrowser::RemoveFromSelection(BcThumbnailItem* item)
{
    XpSingleLock lock(&browserLock);
    for (auto it = m_selection.begin(); it != m_selection.end(); ++it) {
        if (it->lock().get() == item) {
            m_selection.erase(it);
            break;
        }
    }
    RecomputeSelectionHasRaw();
}

void CBcThumbnailBrowser::ClearSelection()
{
    XpSingleLock lock(&browserLock);
    m_selection.clear();
}

void CBcThumbnailBrowser::ReduceSelectionToFirst()
{
    XpSingleLock lock(&browserLock);
    // Keeps the item selected first, which need not be the current one. The test matters because
    // resizing an empty list to 1 would add an empty reference.
    if (m_selection.size() > 1) m_selection.resize(1);
}

void CBcThumbnailBrowser::RemoveLastSelected()
{
    XpSingleLock lock(&browserLock);
    // The last remaining entry is never taken off here, so this call cannot empty the selection.
    if (m_selection.size() >= 2) m_selection.pop_back();
}

void CBcThumbnailBrowser::CollapseSelectionToCurrent()
{
    XpSingleLock lock(&browserLock);
    m_selection.clear();
    // Without a valid current item, the selection ends up empty.
    if (const XpSharedPtr<BcThumbnailItem> current = m_current.lock(); BcThumbnailItem::IsValid(current))
        m_selection.emplace_back(current);
    m_operationItems = m_selection;
    RecomputeSelectionHasRaw();
}

void CBcThumbnailBrowser::DeselectAllButCurrent()
{
    XpSingleLock lock(&browserLock);
    const XpSharedPtr<BcThumbnailItem> current = m_current.lock();
    // One walk over the shown list and one over the selection, however many
    // are selected.
    std::unordered_set<const BcThumbnailItem*> leaving;
    for (const XpWeakPtr<BcThumbnailItem>& weak : *m_displayItems) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        // Goes by the mark on each shown item. Selected items that are not shown are not visited
        // and stay in the selection.
        if (!item || item == current || !item->IsSelected()) continue;
        item->SetSelected(false);
        leaving.insert(item.get());
    }
    if (leaving.empty()) return;
    m_selection.erase(std::remove_if(m_selection.begin(), m_selection.end(),
                                     [&](const XpWeakPtr<BcThumbnailItem>& weak) {
                                         // Erasing answers 1 for an item collected above and 0 for
                                         // others, so the test needs no second lookup. An expired
                                         // reference gives null, which is not in the set, and
                                         // stays.
                                         return leaving.erase(weak.lock().get()) > 0;
                                     }),
                      m_selection.end());
    RecomputeSelectionHasRaw();
}

void CBcThumbnailBrowser::SelectAll()
{
    XpSingleLock lock(&browserLock);
    std::vector<XpSharedPtr<BcThumbnailItem>> unselected;
    for (const XpWeakPtr<BcThumbnailItem>& weak : *m_displayItems) {
        XpSharedPtr<BcThumbnailItem> item = weak.lock();
        // Items already marked are left out, so those chosen earlier keep their places and the
        // rest follow in display order. Items that are not shown are not added.
        if (BcThumbnailItem::IsValid(item) && !item->IsSelected()) unselected.push_back(std::move(item));
    }
    AddAllToSelection(unselected);
}

void CBcThumbnailBrowser::ClearDragMarks()
{
    XpSingleLock lock(&browserLock);
    for (const XpWeakPtr<BcThumbnailItem>& weak : *m_displayItems)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) item->SetDragMark(false);
}

void CBcThumbnailBrowser::ResetSelectedThumbnails()
{
    XpSingleLock lock(&browserLock);
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) item->ClearThumbnail();
}

// --- rating and labels of the selection

void CBcThumbnailBrowser::SetRating() { SetRatingOf(pendingRating.load(), GetSelectedItems()); }

void CBcThumbnailBrowser::SetColorLabel() { SetColorLabelOf(pendingLabel.load(), GetSelectedItems()); }

namespace {

// The item that stands for the picture now: the item itself, or, when it
// left the browser for that picture (renamed, read again), the one that
// took its place; null when the picture left.
XpSharedPtr<BcThumbnailItem> PictureNow(XpSharedPtr<BcThumbnailItem> item)
{
    // A picture renamed again and again is followed a few steps only.
    for (int hop = 0; hop < 16 && item && item->IsRemoved(); ++hop) item = item->GetReplacement();
    return BcThumbnailItem::IsValid(item) ? item : XpSharedPtr<BcThumbnailItem>();
}

}  // namespace

// Applies a change to the picture behind each reference, following items that were replaced. The
// targets are collected under browserLock as strong references, and the change then runs without
// the lock on items that cannot disappear meanwhile.
void CBcThumbnailBrowser::ForEachPicture(const BcItemRefList& items,
                                         const std::function<void(const XpSharedPtr<BcThumbnailItem>&)>& change)
{
    // The files are written without the browser's lock: the grid goes on.
    // An item that leaves for its picture meanwhile (a rename applied while
    // the file was written) hands the picture to the item taking its place
    // before it is marked removed, under the lock; so a look under the lock
    // after the change finds every picture changed, on the item shown now.
    std::unordered_set<const BcThumbnailItem*> done;
    // If A is replaced by A2 during the first pass, the second pass finds A2 through A, does not
    // see it in the done set, and changes it too. The pass after that finds nothing new and
    // returns. The limit of four ends the work even if items keep being replaced.
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<XpSharedPtr<BcThumbnailItem>> todo;
        {
            XpSingleLock lock(&browserLock);
            for (const XpWeakPtr<BcThumbnailItem>& weak : items) {
                XpSharedPtr<BcThumbnailItem> item = PictureNow(weak.lock());
                // Two references that lead to the same item change it once. This matters for a
                // label, which is worked out from the item's present bits.
                if (item && done.insert(item.get()).second) todo.push_back(std::move(item));
            }
        }
        if (todo.empty()) return;
        for (const XpSharedPtr<BcThumbnailItem>& item : todo) change(item);
    }
}

void CBcThumbnailBrowser::SetRatingOf(int32_t rating, const BcItemRefList& items)
{
    ForEachPicture(items, [&](const XpSharedPtr<BcThumbnailItem>& item) { item->SetRating(rating, true, false, false); });
    // One flush after all items, not one for each, and on the store's worker so that the caller
    // does not wait for the file.
    if (IBcLabelStore* store = BcGetBrowserServices().GetLabelStore()) store->FlushInBackground();
    BcPostRateLabelNotification(bfNotificationRatingSet, rating, 0);
    BfUIPlug::UpdateUI();
}

void CBcThumbnailBrowser::SetColorLabelOf(int32_t label, const BcItemRefList& items)
{
    IBcLabelStore* store = BcGetBrowserServices().GetLabelStore();
    // Labels 0 to 3 name a single colour to switch, and 4 clears every label. Other values are
    // ignored by the range test that follows.
    if (label == 4) {
        ForEachPicture(items, [](const XpSharedPtr<BcThumbnailItem>& item) { item->SetLabel(0, false, false, bcLabelFields::kLabels); });
        if (store) store->FlushInBackground();
        BcPostRateLabelNotification(bfNotificationLabelSet, -1, 0);
        return;
    }
    if (label < 0 || label > 3) return;
    // Label 0 becomes 8, 1 becomes 4, 2 becomes 2 and 3 becomes 1.
    const int32_t bit = 1 << (3 - label);
    // Switched off when every one has it, else on for all.
    bool everyOn = true;
    {
        // Settled for the whole group before any item changes. If two of three pictures have the
        // label, everyOn is false and all three get it; pressing again then takes it off all
        // three.
        XpSingleLock lock(&browserLock);
        for (const XpWeakPtr<BcThumbnailItem>& weak : items)
            if (const XpSharedPtr<BcThumbnailItem> item = PictureNow(weak.lock()))
                everyOn = everyOn && item->IsLabelOn(label);
    }
    XpSharedPtr<BcThumbnailItem> first;
    ForEachPicture(items, [&](const XpSharedPtr<BcThumbnailItem>& item) {
        const int32_t bits = item->GetLabelBits();
        // The other labels stay as they are: bits 10 with bit 2 switched off leave 8, and bits 8
        // with bit 2 switched on give 10.
        item->SetLabel(everyOn ? (bits & ~bit) : (bits | bit), false, false);
        if (!first) first = item;
    });
    if (store) store->FlushInBackground();
    // The first picture can speak for the group because each one was given the same state. With no
    // picture left to change, nothing is reported.
    if (first) BcPostRateLabelNotification(bfNotificationLabelSet, label, first->IsLabelOn(label) ? 1 : 0);
    BfUIPlug::UpdateUI();
}

// --- visible range and thumbnail loading

_RANGE CBcThumbnailBrowser::GetVisibleRange()
{
    std::lock_guard<std::mutex> lock(m_rangeLock);
    return m_visibleRange;
}

void CBcThumbnailBrowser::SetVisibleRange(_RANGE range, const XpWeakPtr<BcThumbnailItem>& lastInView)
{
    // The range and the last item in view change under one hold of the lock, so that they belong
    // together.
    std::lock_guard<std::mutex> lock(m_rangeLock);
    m_visibleRange = range;
    m_lastInView = lastInView;
}

void CBcThumbnailBrowser::RestartThumbnailLoading()
{
    IBcThumbnailLoader* loader = BcGetBrowserServices().GetThumbnailLoader();
    if (!loader) return;
    std::shared_ptr<const BcItemRefList> shown;
    {
        XpSingleLock lock(&browserLock);
        // The lock is needed only to take a reference to the shown list; the loader is then called
        // without it.
        shown = m_displayItems.Share();
    }
    // The range is emptied and loading switched off before the list is exchanged, because the old
    // range would otherwise select places in the new list. It is set again before loading is
    // switched on.
    loader->SetVisibleRange(0, -1);
    loader->SetLoadingEnabled(false);
    loader->SetItems(*shown);
    const _RANGE range = GetVisibleRange();
    loader->SetVisibleRange(range.start, range.stop);
    loader->SetLoadingEnabled(true);
}

// --- the work command

int32_t BcThumbnailBrowserExecutor::Execute()
{
    if (!m_browser) return 0;
    // The task is chosen by name, so the text has to match what was given when the command was
    // posted; an unknown name does nothing. Sorting also receives its task number. The answer is 0
    // in every case.
    if (GetName() == "RunUpdateUIThread")
        m_browser->RunUpdateUI();
    else if (GetName() == "RunSortingThread")
        m_browser->RunSortingThread(GetTaskNumber());
    else if (GetName() == "RotateFilesThread")
        m_browser->RunRotateFiles();
    else if (GetName() == "RunFollowFolderThread")
        m_browser->RunFollowFolder();
    return 0;
}
