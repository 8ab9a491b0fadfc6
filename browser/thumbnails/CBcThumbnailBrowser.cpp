#include "browser/thumbnails/CBcThumbnailBrowser.h"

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

bool IsPreviewMode() { return BfGetApplication() && BfGetViewMode() == 2; }

// Waits until the task is gone (no wait without a thread manager: its
// workers are joined).
void WaitForTask(uint32_t task, bool cancel)
{
    BfApplication* application = BfGetApplication();
    BfThreadManager* manager = application ? application->GetThreadManager() : nullptr;
    if (task != 0 && manager && manager->IsTaskAlive(task, false)) manager->WaitTask(task, cancel);
}

}  // namespace

XpCriticalSection CBcThumbnailBrowser::browserLock;
std::atomic<bool> CBcThumbnailBrowser::stopUpdate{false};
std::atomic<int32_t> CBcThumbnailBrowser::pendingRating{0};
std::atomic<int32_t> CBcThumbnailBrowser::pendingLabel{0};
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
        application->GetAccessKeyManager()->RemoveObserver(kSelectAllKey, true, false, false, this,
                                                            kSelectAllScopes);
        if (application->GetThumbnailBrowser() == this) application->SetThumbnailBrowser(nullptr);
        // No delivery may start a job or touch the lists from here on.
        application->GetNotificationManager()->RemoveObserverFromAll(this);
    }
    stopUpdate.store(true);
    WaitForTask(m_updateTask.load(), false);
    stopUpdate.store(false);
    WaitForTask(m_followTask.load(), false);
    StopSorting();
    StopRotating();

    IBcBrowserServices& services = BcGetBrowserServices();
    services.StopThumbnailLoader();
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
    const XpSharedPtr<BfThumbnailNotificationObject> payload(notification->GetData(),
                                                             XpSharedPtrDetail::tagDynamicCast());

    if (type == bfNotificationTypeInternal && code == bfNotificationProgressLastFile) {
        const XpSharedPtr<BfDocument> document = notification->GetSenderDocument<BfDocument>();
        if (!document) return;
        const XpStringT<char> source = document->GetSourcePath();
        XpSingleLock lock(&browserLock);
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
        m_stopRotation.store(true);
        return;
    }
    if (type == bfNotificationTypeInternal || type == bfNotificationTypeLightbox) {
        if (code == bfNotificationLightboxDocumentChanged) {
            Refresh();
        } else if (code == bfNotificationLightboxRefreshed) {
            const XpSharedPtr<BcThumbnailItem> current = GetCurrentItem().lock();
            IBcPropertyLoader* loader = BcGetBrowserServices().GetPropertyLoader();
            if (current && loader) loader->LoadItemNow(current);
        }
        return;
    }
    if (type != bfNotificationTypeThumbnail) return;

    switch (code) {
    case bfNotificationFolderDatabaseReady: {
        stopUpdate.store(true);
        WaitForTask(m_updateTask.load(), false);
        stopUpdate.store(false);
        m_updateTask.store(BfPostWorkCommand(XpSharedPtr<BfWorkCommand>(
            new BcThumbnailBrowserExecutor(1, this, "RunUpdateUIThread"))));
        break;
    }
    case bfNotificationItemPropertiesLoaded: {
        if (!payload) break;
        if (payload->GetValue() == 0) {
            ResetFilter();
            XpSingleLock lock(&browserLock);
            m_displayItems.clear();
            m_readyItems.clear();
            ++m_displayGeneration;
            break;
        }
        // The item must be one of ours: a report from an earlier folder, or
        // about an item already gone, changes nothing.
        const auto* itemPayload = dynamic_cast<const BcThumbnailItemNotificationObject*>(payload.get());
        const XpSharedPtr<BcThumbnailItem> item =
            itemPayload ? itemPayload->GetItem() : FindItem(payload->GetValue());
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
        if (joined) Relayout();
        break;
    }
    case bfNotificationItemAdded:
        // A folder request carries its path as text; without one it asks nothing.
        if (payload && payload->GetValue() != 0) SetFolder(payload->GetText());
        break;
    case bfNotificationRateLabelRequested: UpdateUI(); break;
    case bfNotificationThumbnailLoaded: UpdateItem(payload ? int32_t(payload->GetValue()) : 0); break;
    case bfNotificationRatingTyped: SetRating(); break;
    case bfNotificationLabelTyped: SetColorLabel(); break;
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
        m_displayItems.clear();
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
        for (size_t i = 0; i < m_displayItems.size(); ++i)
            if (const XpSharedPtr<BcThumbnailItem> item = m_displayItems[i].lock())
                item->SetDisplayIndex(int32_t(i));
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

void CBcThumbnailBrowser::UpdateItem(int32_t /*index*/) { BfUIPlug::UpdateUI(); }

void CBcThumbnailBrowser::UpdateUI() { BfUIPlug::UpdateUI(); }

void CBcThumbnailBrowser::Refresh()
{
    if (GetItemCount() == 0) {
        PostDisplayEmpty();
        PostBrowserChanged();
    } else if (const XpSharedPtr<BcThumbnailItem> current = GetCurrentItem().lock()) {
        IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox();
        // The pictures the user selected around it stay selected.
        if ((!IsPreviewMode() || !lightbox || !lightbox->HasActiveDoc()) &&
            !ReassertCurrentItem(m_currentIndex.load(), current))
            SetCurrentItem(m_currentIndex.load());
    }
    PostItemsRenumbered();
    RestartThumbnailLoading();
    BfUIPlug::UpdateUI();
}

// --- folders and items

void CBcThumbnailBrowser::TellLightbox(const XpStringT<char>& path)
{
    if (IBcLightboxLink* lightbox = BcGetBrowserServices().GetLightbox()) lightbox->SetCurrentFilePath(path);
}

void CBcThumbnailBrowser::SetFolder(const XpStringT<char>& path)
{
    const bool none = path.IsEmpty();
    {
        // A change found in the folder before is not applied to what comes.
        XpSingleLock lock(&browserLock);
        ++m_folderGeneration;
        m_listedFolder = XpStringT<char>();
    }
    ClearDisplay();
    if (none) SetCurrentItem(-1);
    TellLightbox(XpStringT<char>());
    PostBrowserChanged();
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_folderPath = path;
    }
    IBcBrowserServices& services = BcGetBrowserServices();
    if (IBcThumbnailLoader* loader = services.GetThumbnailLoader()) {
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
        ClearItems();
        {
            XpSingleLock lock(&browserLock);
            m_readyItems.clear();
        }
        PostLayoutChanged();
        return;
    }
    if (IBcFolderDatabase* database = services.GetFolderDatabase()) database->SetFolder(path);
}

XpStringT<char> CBcThumbnailBrowser::GetFolderPath() const
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    return m_folderPath;
}

void CBcThumbnailBrowser::RunUpdateUI()
{
    uint64_t folderGeneration;
    {
        XpSingleLock lock(&browserLock);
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
    if (items.size() == files.size()) {
        SetItems(items);
        {
            // The folder's changes from now on are applied to these items,
            // unless another folder was asked for meanwhile.
            XpSingleLock lock(&browserLock);
            if (m_folderGeneration == folderGeneration) m_listedFolder = folder;
        }
        m_currentIndex.store(-1);
        sortRequested.store(true);
        SetFilterValue(kFilterNone);
        PostLayoutChanged();
    } else {
        // Abandoned: nobody else saw these items.
        for (const XpSharedPtr<BcThumbnailItem>& item : items) item->SetRemoved(true);
    }
    stopUpdate.store(false);
}

void CBcThumbnailBrowser::SetItems(const BcItemList& items)
{
    IBcBrowserServices& services = BcGetBrowserServices();
    if (IBcThumbnailLoader* loader = services.GetThumbnailLoader()) {
        loader->SetVisibleRange(0, -1);
        loader->SetLoadingEnabled(false);
    }
    ClearItems();
    BfUIPlug::PostNotification(PlugNotification(bfNotificationThumbnailLoadingStarted, true));
    BcItemList copy;
    {
        XpSingleLock lock(&browserLock);
        m_allItems = items;
        copy = m_allItems;
    }
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) loader->Start(copy);
}

void CBcThumbnailBrowser::ClearItems()
{
    IBcBrowserServices& services = BcGetBrowserServices();
    // Ends a running pass, which is joined: not under browserLock.
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) loader->ClearQueue();
    XpSingleLock lock(&browserLock);
    m_displayItems.clear();
    m_selection.clear();
    ++m_displayGeneration;
    ++m_itemsGeneration;
    for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems)
        if (item) item->SetRemoved(true);
    // Every rating and label the user set went into the store as it was
    // set: only those changes are written. The items' own values are not
    // written back, since an item whose facts have not arrived yet holds
    // no rating and no label and would wipe its stored ones.
    if (!m_allItems.empty())
        if (IBcLabelStore* store = services.GetLabelStore()) {
            // Written on the store's worker: another copy's write may hold
            // the label file a while, and the window must not wait for it.
            store->FlushInBackground();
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
    return int32_t(m_displayItems.size());
}

XpWeakPtr<BcThumbnailItem> CBcThumbnailBrowser::GetItem(int32_t index)
{
    XpSingleLock lock(&browserLock);
    if (index < 0 || size_t(index) >= m_displayItems.size()) return {};
    return m_displayItems[size_t(index)];
}

BcItemRefList CBcThumbnailBrowser::GetShownItems()
{
    XpSingleLock lock(&browserLock);
    return m_displayItems;
}

int32_t CBcThumbnailBrowser::GetTotalItemCount()
{
    XpSingleLock lock(&browserLock);
    return int32_t(m_allItems.size());
}

XpWeakPtr<BcThumbnailItem> CBcThumbnailBrowser::GetCurrentItem()
{
    int32_t first = -1;
    XpWeakPtr<BcThumbnailItem> answer;
    {
        XpSingleLock lock(&browserLock);
        for (size_t i = 0; i < m_displayItems.size(); ++i) {
            const XpSharedPtr<BcThumbnailItem> item = m_displayItems[i].lock();
            if (!item) continue;
            if (first < 0) {
                first = int32_t(i);
                answer = m_displayItems[i];
            }
            if (item->IsCurrent()) {
                m_currentIndex.store(int32_t(i));
                return m_displayItems[i];
            }
        }
    }
    if (first >= 0) {
        m_currentIndex.store(first);
        SetCurrentItem(first);
    }
    return answer;
}

void CBcThumbnailBrowser::SetCurrentItem(int32_t index)
{
    m_currentIndex.store(index);
    if (index < 0) {
        {
            XpSingleLock lock(&browserLock);
            m_selection.clear();
        }
        TellLightbox(XpStringT<char>());
    } else {
        XpStringT<char> lightboxPath;
        bool tellLightbox = false;
        // An item without a thumbnail is shown too: the preview shows the
        // picture after all, or tells why it cannot.
        {
            XpSingleLock lock(&browserLock);
            if (size_t(index) >= m_displayItems.size()) return;
            for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems) {
                item->SetCurrent(false);
                item->SetSelected(false);
            }
            const XpSharedPtr<BcThumbnailItem> item = m_displayItems[size_t(index)].lock();
            if (!item) return;
            item->SetSelected(true);
            item->SetCurrent(true);
            m_selection.clear();
            AddToSelection(item.get());
            if (IsPreviewMode()) {
                tellLightbox = true;
                lightboxPath = item->GetPath();
            }
        }
        if (tellLightbox) TellLightbox(lightboxPath);
    }
    BcPostLightboxNotification(bfNotificationCurrentItemInformation);
    BfUIPlug::PostNotification(PlugNotification(bfNotificationCurrentItemInformation, false));
}

BcItemRefList CBcThumbnailBrowser::GetSelectedItems()
{
    XpSingleLock lock(&browserLock);
    return m_selection;
}

BcItemRefList CBcThumbnailBrowser::GetSelectedItemsInDisplayOrder()
{
    XpSingleLock lock(&browserLock);
    std::unordered_set<const BcThumbnailItem*> selected;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) selected.insert(item.get());
    BcItemRefList ordered;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_displayItems) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (item && selected.erase(item.get()) > 0) ordered.push_back(weak);
    }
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

bool CBcThumbnailBrowser::AddToSelection(BcThumbnailItem* item)
{
    XpSingleLock lock(&browserLock);
    if (m_displayItems.empty() || !BcThumbnailItem::IsValid(item)) return false;
    selectionHasRaw.store(false);
    bool already = false;
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection) {
        const XpSharedPtr<BcThumbnailItem> selected = weak.lock();
        if (selected.get() == item) already = true;
    }
    bool added = false;
    if (!already) {
        for (const XpWeakPtr<BcThumbnailItem>& weak : m_displayItems) {
            if (weak.lock().get() != item) continue;
            m_selection.push_back(weak);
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

void CBcThumbnailBrowser::RecomputeSelectionHasRaw()
{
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
    if (m_selection.size() > 1) m_selection.resize(1);
}

void CBcThumbnailBrowser::RemoveLastSelected()
{
    XpSingleLock lock(&browserLock);
    if (m_selection.size() >= 2) m_selection.pop_back();
}

void CBcThumbnailBrowser::CollapseSelectionToCurrent()
{
    XpSingleLock lock(&browserLock);
    m_selection.clear();
    const int32_t index = m_currentIndex.load();
    if (index < 0 || size_t(index) >= m_displayItems.size()) return;
    if (const XpSharedPtr<BcThumbnailItem> item = m_displayItems[size_t(index)].lock())
        AddToSelection(item.get());
}

void CBcThumbnailBrowser::DeselectAllButCurrent()
{
    XpSingleLock lock(&browserLock);
    const int32_t current = m_currentIndex.load();
    const BcItemRefList shown = m_displayItems;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (int32_t(i) == current) continue;
        const XpSharedPtr<BcThumbnailItem> item = shown[i].lock();
        if (!item || !item->IsSelected()) continue;
        item->SetSelected(false);
        RemoveFromSelection(item.get());
    }
}

void CBcThumbnailBrowser::SelectAll()
{
    XpSingleLock lock(&browserLock);
    const BcItemRefList shown = m_displayItems;
    for (const XpWeakPtr<BcThumbnailItem>& weak : shown) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (!BcThumbnailItem::IsValid(item) || item->IsSelected()) continue;
        item->SetSelected(true);
        AddToSelection(item.get());
    }
}

void CBcThumbnailBrowser::ClearDragMarks()
{
    XpSingleLock lock(&browserLock);
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_displayItems)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) item->SetDragMark(false);
}

void CBcThumbnailBrowser::ResetSelectedThumbnails()
{
    XpSingleLock lock(&browserLock);
    for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) item->ClearThumbnail();
}

// --- rating and labels of the selection

void CBcThumbnailBrowser::SetRating()
{
    const int32_t rating = pendingRating.load();
    {
        XpSingleLock lock(&browserLock);
        for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
            if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) item->SetRating(rating, true, false, false);
        if (IBcLabelStore* store = BcGetBrowserServices().GetLabelStore()) store->FlushInBackground();
    }
    BcPostRateLabelNotification(bfNotificationRatingSet, rating, 0);
    BfUIPlug::UpdateUI();
}

void CBcThumbnailBrowser::SetColorLabel()
{
    const int32_t label = pendingLabel.load();
    IBcLabelStore* store = BcGetBrowserServices().GetLabelStore();
    if (label == 4) {
        {
            XpSingleLock lock(&browserLock);
            for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
                if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) item->SetLabel(0, false, false);
            if (store) store->FlushInBackground();
        }
        BcPostRateLabelNotification(bfNotificationLabelSet, -1, 0);
        return;
    }
    if (label < 0 || label > 3) return;
    const int32_t bit = 1 << (3 - label);
    bool any = false;
    int32_t firstState = 0;
    {
        XpSingleLock lock(&browserLock);
        bool everyOn = true;
        for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection) {
            const XpSharedPtr<BcThumbnailItem> item = weak.lock();
            if (item && !item->IsLabelOn(label)) {
                everyOn = false;
                break;
            }
        }
        for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection) {
            const XpSharedPtr<BcThumbnailItem> item = weak.lock();
            if (!item) continue;
            const int32_t bits = item->GetLabelBits();
            item->SetLabel(everyOn ? (bits & ~bit) : (bits | bit), false, false);
            if (!any) firstState = item->IsLabelOn(label) ? 1 : 0;
            any = true;
        }
        if (store) store->FlushInBackground();
        any = !m_selection.empty();
    }
    if (any) BcPostRateLabelNotification(bfNotificationLabelSet, label, firstState);
    BfUIPlug::UpdateUI();
}

// --- visible range and thumbnail loading

_RANGE CBcThumbnailBrowser::GetVisibleRange()
{
    std::lock_guard<std::mutex> lock(m_rangeLock);
    return m_visibleRange;
}

void CBcThumbnailBrowser::SetVisibleRange(_RANGE range)
{
    std::lock_guard<std::mutex> lock(m_rangeLock);
    m_visibleRange = range;
}

void CBcThumbnailBrowser::RestartThumbnailLoading()
{
    IBcThumbnailLoader* loader = BcGetBrowserServices().GetThumbnailLoader();
    if (!loader) return;
    BcItemRefList shown;
    {
        XpSingleLock lock(&browserLock);
        shown = m_displayItems;
    }
    loader->SetVisibleRange(0, -1);
    loader->SetLoadingEnabled(false);
    loader->SetItems(shown);
    const _RANGE range = GetVisibleRange();
    loader->SetVisibleRange(range.start, range.stop);
    loader->SetLoadingEnabled(true);
}

// --- the work command

int32_t BcThumbnailBrowserExecutor::Execute()
{
    if (!m_browser) return 0;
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
