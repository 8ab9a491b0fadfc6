#include "browser/loaders/CBcThumbnailPropertyLoader.h"

#include <algorithm>

#include "browser/database/BcFolderFileList.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfUIPlug.h"
#include "imageio/io/XpImageIo.h"
#include "imageio/lens/XpLensName.h"
#include "imageio/properties/XpImagePropertyReader.h"
#include "imageio/strings/XpTiffTagStringsFacade.h"
#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

constexpr int32_t kNoLabelData = 0x8402;
constexpr int32_t kNoPath = 0x8102;
constexpr int32_t kCannotExamine = 0x8105;

// The file went after the item's facts were read (another program renamed or
// deleted it): it is not read again, so the facts stay with the stamp they
// were read at, by which the folder's follower tells a rename.
bool IsGone(const BcThumbnailItem& item, const BcFileStamp& now)
{
    return !now.IsKnown() && item.GetReadStamp().IsKnown();
}

std::mutex g_instanceLock;
CBcThumbnailPropertyLoader* g_instance = nullptr;

struct NameLists {
    std::mutex lock;
    std::vector<XpStringT<char>> models;
    std::vector<XpStringT<char>> lenses;
};

NameLists& Names()
{
    static NameLists lists;
    return lists;
}

void AddOnce(std::vector<XpStringT<char>>* list, const XpStringT<char>& name)
{
    if (name.IsEmpty()) return;
    if (std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
}

// Notifications that go to the grid through the browser's plug, when a
// browser is there. The thumbnail browser builds on the loaders, so it is
// reached through the plug it implements.
void PostThroughBrowser(int32_t code)
{
    if (!BfIsApplicationCreated()) return;
    auto* plug = dynamic_cast<BfUIPlug*>(BfGetThumbnailBrowser());
    if (!plug) return;
    plug->PostNotification(XpSharedPtr<BfNotification>(new BfThumbnailNotification(
        XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), true, false)));
}

void PostInternal(int32_t code, bool synchronous)
{
    BfPostNotification(XpSharedPtr<BfNotification>(
        new BfNotificationInternal(XpSharedPtr<BfDocumentObject>(), code, XpSharedPtr<BfObject>(), synchronous, true)));
}

// The folder whose label file belongs to the items: the folder of the file
// list when the items are its files, else the items' own folder (whose
// labels are then read without pruning anything).
XpStringT<char> LabelFolder(const BcItemList& items)
{
    const XpStringT<char> listed = BcFolderFileList::GetFolder();
    for (const XpSharedPtr<BcThumbnailItem>& item : items) {
        if (!item) continue;
        if (!listed.IsEmpty() && XpJoinPath(listed, XpGetFileName(item->GetPath())) == item->GetPath()) return listed;
        XpStringT<char> folder = XpGetDirectoryPath(item->GetPath());
        XpRemoveTrailingSeparator(folder);
        return folder;
    }
    return listed;
}

}  // namespace

CBcThumbnailPropertyLoader* CBcThumbnailPropertyLoader::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) g_instance = new CBcThumbnailPropertyLoader();
    return g_instance;
}

void CBcThumbnailPropertyLoader::DeleteInstance()
{
    CBcThumbnailPropertyLoader* loader;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        loader = g_instance;
        g_instance = nullptr;
    }
    delete loader;
}

CBcThumbnailPropertyLoader::~CBcThumbnailPropertyLoader() { Stop(); }

void CBcThumbnailPropertyLoader::JoinLocked()
{
    m_stop.store(true);
    if (m_thread) {
        XpThread::Join(m_thread);
        m_thread = nullptr;
    }
    m_running.store(false);
}

void CBcThumbnailPropertyLoader::LaunchLocked()
{
    m_stop.store(false);
    m_running.store(true);
    m_thread = XpThread::Create(&CBcThumbnailPropertyLoader::ThreadEntry, this);
    if (!m_thread) {
        m_running.store(false);
        std::lock_guard<std::mutex> addLock(m_addLock);
        m_accepting = false;
    }
}

void CBcThumbnailPropertyLoader::Start(const BcItemList& items)
{
    std::lock_guard<std::mutex> lock(m_lock);
    JoinLocked();
    m_items = items;
    m_addedOnly = false;
    {
        // Pictures added to the folder shown before are not this folder's.
        std::lock_guard<std::mutex> addLock(m_addLock);
        m_added.clear();
        m_accepting = true;
    }
    LaunchLocked();
}

int32_t CBcThumbnailPropertyLoader::Stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    JoinLocked();
    m_items.clear();
    std::lock_guard<std::mutex> addLock(m_addLock);
    m_added.clear();
    m_accepting = false;
    return 1;
}

void CBcThumbnailPropertyLoader::ClearQueue() { Stop(); }

bool CBcThumbnailPropertyLoader::IsRunning() { return m_running.load(); }

int32_t CBcThumbnailPropertyLoader::ThreadEntry(void* self)
{
    static_cast<CBcThumbnailPropertyLoader*>(self)->Run();
    return 0;
}

void CBcThumbnailPropertyLoader::Run()
{
    IBcBrowserServices& services = BcGetBrowserServices();
    if (m_addedOnly) {
        // The folder's label store is open already; the filter and the
        // name lists stay as they are.
        ReadAdded(services.GetLabelStore());
        m_stop.store(false);
        return;
    }
    ClearNameLists();
    const XpStringT<char> folder = LabelFolder(m_items);
    services.DeleteLabelStore();
    IBcLabelStore* store = services.GetLabelStore();
    if (store && !folder.IsEmpty()) store->Prune(folder);

    PostThroughBrowser(bfNotificationPropertyLoaderFolder);
    if (m_items.empty()) {
        // Opened all the same: the pictures that arrive in the folder are
        // read against it, and a store with no folder has no facts for them.
        if (store && !folder.IsEmpty()) store->Open(folder);
        BcPostThumbnailNotification(bfNotificationAllPropertiesLoaded, true, false);
    } else {
        PostInternal(bfNotificationPropertyLoaderStarts, false);
        if (store) store->Open(folder);
        BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload({}));
        for (const XpSharedPtr<BcThumbnailItem>& item : m_items) {
            if (m_stop.load()) break;
            if (!item) continue;
            if (!ReadItem(item, store, false)) break;
            BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(item));
        }
    }
    ReadAdded(store);
    PostThroughBrowser(bfNotificationPropertyLoaderFinished);
    PostInternal(bfNotificationPropertiesLoaded, true);
    m_stop.store(false);
}

bool CBcThumbnailPropertyLoader::ReadItem(const XpSharedPtr<BcThumbnailItem>& item, IBcLabelStore* store,
                                          bool fromFile)
{
    const XpStringT<char>& path = item->GetPath();
    const BcFileStamp stamp = BcStampOfFile(path);
    if (IsGone(*item, stamp)) return true;
    // A rating or label the user gives while this reads is not undone by it.
    const uint64_t marks = item->GetMarksChanged();
    // The picture as read: its file, and its image, which tells it from
    // another wherever another program puts it or whatever tags it writes.
    item->SetReadPicture(BcLookAtPicture(path, stamp));
    XpFile file(path);
    item->SetFileSize(file.GetSize());

    uint8_t storedRating = 0, label = 0;
    const int32_t status = store ? store->Get(item->GetDisplayName(), &storedRating, &label) : kNoLabelData;
    if (status == kNoLabelData && !fromFile) return false;
    const bool stored = status != kNoLabelData;
    int rating = storedRating;
    if (XpSharedPtr<XpImageIo> io = XpImageIo::CreateFromPath(path.GetBuffer())) {
        int fromFileRating = 0;
        if (io->GetRating(path, &fromFileRating) == 0) rating = fromFileRating;
    }
    item->TakeReadMarks(stored, label, stored || rating != 0, rating, marks);

    if (!fromFile) item->LoadProperties();
    if (fromFile || !item->HasProperties()) ReadFactsFromFile(item.get());
    AddNames(item.get());
    return true;
}

void CBcThumbnailPropertyLoader::ReadAdded(IBcLabelStore* store)
{
    bool rewritten = false;
    for (;;) {
        Added next;
        {
            std::lock_guard<std::mutex> lock(m_addLock);
            if (m_stop.load() || m_added.empty()) {
                m_accepting = false;
                break;
            }
            next = m_added.front();
            m_added.pop_front();
        }
        if (!BcThumbnailItem::IsValid(next.item)) continue;
        // Its entry is the one its file has: where it came back to the
        // folder, the entry that waited for it. A picture another copy
        // brought in came with its entry, written into the label file since
        // the folder was read.
        if (store) {
            store->Settle(XpGetDirectoryPath(next.item->GetPath()));
            store->Reload();
        }
        (void)ReadItem(next.item, store, next.rewritten);
        if (next.rewritten) {
            // Its thumbnail is made again from the file as it is now.
            next.item->ClearThumbnail();
            rewritten = true;
        } else {
            BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(next.item));
        }
    }
    // New facts may move the rewritten pictures or take them out of the filter.
    if (rewritten) PostThroughBrowser(bfNotificationSortItems);
}

void CBcThumbnailPropertyLoader::Add(const BcItemList& items, bool rewritten)
{
    {
        std::lock_guard<std::mutex> lock(m_addLock);
        for (const XpSharedPtr<BcThumbnailItem>& item : items) m_added.push_back({item, rewritten});
        if (m_accepting) return;  // the pass under way takes them
    }
    std::lock_guard<std::mutex> lock(m_lock);
    {
        std::lock_guard<std::mutex> addLock(m_addLock);
        if (m_accepting || m_added.empty()) return;
        m_accepting = true;
    }
    // The pass that ran before has ended (it stopped accepting).
    JoinLocked();
    m_items.clear();
    m_addedOnly = true;
    LaunchLocked();
}

void CBcThumbnailPropertyLoader::ReadFactsFromFile(BcThumbnailItem* item)
{
    const XpStringT<char>& path = item->GetPath();
    const BcFileStamp stamp = BcStampOfFile(path);
    if (IsGone(*item, stamp)) return;
    XpStringsManagerList strings;
    const XpStringsManager* lensTable = nullptr;
    if (BfIsApplicationCreated()) {
        strings.Add(BfGetApplication()->GetStringsManager());
        lensTable = BfGetApplication()->GetLensTable();
    }
    XpImagePropertyReader reader;
    reader.Open(path);
    item->SetReadPicture(BcPictureSeenBy(reader, path, stamp));
    const XpSharedPtr<XpTiffTagManager> tags = reader.GetTagManager();
    XpTiffTagStringsFacade facade(path, &tags, &strings, lensTable, 0);
    BcPropertyMap properties;
    facade.GetSummaryList(&properties);

    XpDateTime created, modified;
    GetFileTimes(path, &created, &modified, nullptr);
    item->SetDateTakenTime(reader.GetDateTimeOriginal());
    item->SetFileDateTime(reader.GetDateTime());
    // A fact that is there stays, even when its text is empty.
    properties.insert({bcPropertyKey::kDateTaken, created.GetDateTimeString()});
    properties.insert({bcPropertyKey::kDateModified, modified.GetDateTimeString()});
    item->SetProperties(properties);
    if (IBcFolderDatabase* database = BcGetBrowserServices().GetFolderDatabase())
        database->StoreItemProperties(item->GetListIndex(), properties, path);
}

void CBcThumbnailPropertyLoader::LoadItemNow(const XpSharedPtr<BcThumbnailItem>& item)
{
    if (!BcThumbnailItem::IsValid(item)) return;
    ReadFactsFromFile(item.get());
}

void CBcThumbnailPropertyLoader::ClearNameLists()
{
    NameLists& lists = Names();
    std::lock_guard<std::mutex> lock(lists.lock);
    lists.models.clear();
    lists.lenses.clear();
}

void CBcThumbnailPropertyLoader::AddNames(const BcThumbnailItem* item)
{
    if (!BcThumbnailItem::IsValid(item)) return;
    XpStringT<char> lens, model;
    item->GetProperty(bcPropertyKey::kLensName, &lens);
    item->GetProperty(bcPropertyKey::kModelName, &model);
    NameLists& lists = Names();
    std::lock_guard<std::mutex> lock(lists.lock);
    if (!IsNoLensName(lens)) AddOnce(&lists.lenses, lens);
    AddOnce(&lists.models, model);
}

bool CBcThumbnailPropertyLoader::IsNoLensName(const XpStringT<char>& name)
{
    if (name.IsEmpty() || !BfIsApplicationCreated()) return name.IsEmpty();
    const XpStringsManager* table = BfGetApplication()->GetLensTable();
    if (!table) return false;
    const XpStringT<char> none = XpLookupLensId(*table, 0);
    return !none.IsEmpty() && name == none;
}

std::vector<XpStringT<char>> CBcThumbnailPropertyLoader::GetModelNames()
{
    NameLists& lists = Names();
    std::lock_guard<std::mutex> lock(lists.lock);
    return lists.models;
}

std::vector<XpStringT<char>> CBcThumbnailPropertyLoader::GetLensNames()
{
    NameLists& lists = Names();
    std::lock_guard<std::mutex> lock(lists.lock);
    return lists.lenses;
}

int32_t CBcThumbnailPropertyLoader::GetFileTimes(const XpStringT<char>& path, XpDateTime* created,
                                                 XpDateTime* modified, XpDateTime* accessed)
{
    if (path.IsEmpty()) return kNoPath;
    return XpGetPathTimes(path, created, modified, accessed) == 0 ? 0 : kCannotExamine;
}
