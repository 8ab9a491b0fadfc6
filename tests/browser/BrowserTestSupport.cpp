#include "tests/browser/BrowserTestSupport.h"

#include <algorithm>
#include <chrono>

#include "browser/labels/BcLabelStore.h"
#include "framework/notify/BfNotificationManager.h"

namespace browser_test {

namespace {

// Only a guard against a hang: every wait normally ends on a signal.
constexpr auto kGuardTime = std::chrono::seconds(120);

}  // namespace

void EventHub::Notify()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
}

bool EventHub::WaitUntil(const std::function<bool()>& condition)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kGuardTime, condition);
}

EventHub& Hub()
{
    static EventHub hub;
    return hub;
}

// --- recorder

namespace {

bfNotificationKind KindOf(const BfNotification& notification)
{
    if (dynamic_cast<const BfRateLabelNotification*>(&notification)) return bfNotificationKind::RateLabel;
    switch (notification.GetType()) {
    case bfNotificationTypeLightbox: return bfNotificationKind::Lightbox;
    case bfNotificationTypeThumbnail: return bfNotificationKind::Thumbnail;
    case bfNotificationTypeProgress: return bfNotificationKind::Progress;
    case bfNotificationTypeInformation: return bfNotificationKind::Information;
    case bfNotificationTypeWarning: return bfNotificationKind::Warning;
    case bfNotificationTypeError: return bfNotificationKind::Error;
    default: return bfNotificationKind::Internal;
    }
}

}  // namespace

void Recorder::Record(const XpSharedPtr<BfNotification>& notification)
{
    Seen seen{KindOf(*notification), notification->GetType(), notification->GetCode(), notification->IsSynchronous(),
              notification->IsBroadcast(), bool(notification->GetData()), 0, 0, 0};
    const XpSharedPtr<BfThumbnailNotificationObject> thumbnail(notification->GetData(),
                                                               XpSharedPtrDetail::tagDynamicCast());
    if (thumbnail) seen.value = thumbnail->GetValue();
    const XpSharedPtr<BfRateLabelNotificationObject> rateLabel(notification->GetData(),
                                                               XpSharedPtrDetail::tagDynamicCast());
    if (rateLabel) {
        seen.rateLabelValue = rateLabel->GetValue();
        seen.rateLabelIsSet = rateLabel->GetIsSet();
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back(seen);
    }
    Hub().Notify();
}

std::vector<Seen> Recorder::All() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
}

void Recorder::ExpectInCodeTable(bfNotificationRoute route) const
{
    for (const Seen& seen : All()) {
        bool found = false;
        for (const bfNotificationCodeUse& use : BfGetNotificationCodeUses(seen.code))
            found = found || (use.kind == seen.kind && use.synchronous == seen.synchronous &&
                              use.broadcast == seen.broadcast &&
                              (use.route == route || use.route == bfNotificationRoute::PlugAndManager));
        EXPECT_TRUE(found) << "code " << seen.code << " kind " << int(seen.kind) << " synchronous "
                           << seen.synchronous << " broadcast " << seen.broadcast << " route " << int(route);
    }
}

std::vector<Seen> Recorder::WithCode(int32_t code) const
{
    std::vector<Seen> out;
    for (const Seen& seen : All())
        if (seen.code == code) out.push_back(seen);
    return out;
}

int Recorder::Count(int32_t code) const { return int(WithCode(code).size()); }

void Recorder::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_seen.clear();
}

// --- folder database

bool FakeFolderDatabase::SetFolder(const XpStringT<char>& folder)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_folders.emplace_back(folder.GetBuffer());
    }
    Hub().Notify();
    return true;
}

bool FakeFolderDatabase::LoadItemProperties(BcThumbnailItem*) { return false; }

std::vector<XpStringT<char>> FakeFolderDatabase::GetFolderFileList()
{
    if (onListRead) onListRead();
    std::lock_guard<std::mutex> lock(m_lock);
    return m_files;
}

void FakeFolderDatabase::SetFiles(const std::vector<std::string>& files)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_files.clear();
    for (const std::string& file : files) m_files.emplace_back(file.c_str());
}

std::vector<std::string> FakeFolderDatabase::Folders() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folders;
}

void FakeFolderDatabase::DeleteItem(int32_t index)
{
    if (onRowWrite) onRowWrite();
    std::lock_guard<std::mutex> lock(m_lock);
    m_deleted.push_back(index);
}

int32_t FakeFolderDatabase::AddItemRow(const XpStringT<char>&)
{
    if (onRowWrite) onRowWrite();
    return -1;
}

std::vector<int32_t> FakeFolderDatabase::DeletedRows() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deleted;
}

// --- property loader

void FakePropertyLoader::Start(const BcItemList& items)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items = items;
        ++m_starts;
    }
    Hub().Notify();
}

int32_t FakePropertyLoader::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items.clear();
        ++m_stops;
    }
    Hub().Notify();
    return 1;
}

void FakePropertyLoader::ClearQueue()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.clear();
}

void FakePropertyLoader::LoadItemNow(const XpSharedPtr<BcThumbnailItem>&)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_loadsNow;
    }
    Hub().Notify();
}

void FakePropertyLoader::Add(const BcItemList& items, bool rewritten)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const XpSharedPtr<BcThumbnailItem>& item : items) m_added.emplace_back(item, rewritten);
    }
    Hub().Notify();
}

std::vector<std::pair<XpSharedPtr<BcThumbnailItem>, bool>> FakePropertyLoader::Added() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_added;
}

BcItemList FakePropertyLoader::Items() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
}

int FakePropertyLoader::Starts() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_starts;
}

int FakePropertyLoader::Stops() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stops;
}

int FakePropertyLoader::LoadsNow() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_loadsNow;
}

// --- thumbnail loader

void FakeThumbnailLoader::SetVisibleRange(int32_t first, int32_t last)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_first = first;
    m_last = last;
}

void FakeThumbnailLoader::SetLoadingEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_enabled = enabled;
}

void FakeThumbnailLoader::SetItems(const BcItemRefList& items)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_items = items.size();
}

bool FakeThumbnailLoader::Enabled() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_enabled;
}

size_t FakeThumbnailLoader::ItemCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
}

// --- label store

int32_t FakeLabelStore::Open(const XpStringT<char>& folder)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_opened.emplace_back(folder.GetBuffer());
    return 0;
}

void FakeLabelStore::Flush()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_flushes;
}

int32_t FakeLabelStore::Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool, uint8_t fields,
                            const BcPictureSeen&)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries[name.GetBuffer()] = StoredLabel{rating, label, fields};
    return 0;
}

void FakeLabelStore::SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                                 uint8_t fields, const BcPictureSeen&)
{
    Set(name, rating, label, keepClean, fields);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_writes;
}

int32_t FakeLabelStore::SetMany(const std::vector<bcRateLabelEntry>& entries)
{
    if (entries.empty()) return 0x8000;
    for (const bcRateLabelEntry& entry : entries) Set(entry.name, entry.rating, entry.label, entry.keepClean);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_writes;
    return 0;
}

void FakeLabelStore::PicturesLeft(const std::vector<XpStringT<char>>& gone,
                                  const std::vector<std::pair<XpStringT<char>, XpStringT<char>>>& renamed,
                                  const std::vector<BcPictureSeen>&, const std::vector<BcPictureSeen>&)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const XpStringT<char>& path : gone) m_left.push_back(std::string("-") + path.GetBuffer());
    for (const auto& [from, to] : renamed) m_left.push_back(std::string(from.GetBuffer()) + ">" + to.GetBuffer());
}

void FakeLabelStore::FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_left.push_back(std::string(from.GetBuffer()) + "=>" + to.GetBuffer());
}

std::vector<std::string> FakeLabelStore::Left() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_left;
}

std::map<std::string, StoredLabel> FakeLabelStore::Entries() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

std::vector<std::string> FakeLabelStore::Opened() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_opened;
}

int FakeLabelStore::Flushes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_flushes;
}

int FakeLabelStore::Writes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_writes;
}

IBcLabelStore* FakeServices::GetLabelStore()
{
    if (realLabelStore.load()) return BcLabelStore::GetInstance();
    return &labelStore;
}

void FakeServices::DeleteLabelStore()
{
    if (realLabelStore.load()) BcLabelStore::DeleteInstance();
}

// --- lightbox

void FakeLightbox::SetCurrentFilePath(const XpStringT<char>& path)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_paths.emplace_back(path.GetBuffer());
    }
    Hub().Notify();
}

void FakeLightbox::MarkActiveDocPropertiesStale() { ++staleMarks; }

std::vector<std::string> FakeLightbox::Paths() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths;
}

// --- cache

bool FakeThumbnailCache::GetThumbnail(const XpStringT<char>& path, int32_t, BcThumbnailEntry* entry)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (std::find(m_refused.begin(), m_refused.end(), path.GetBuffer()) != m_refused.end()) return false;
    auto* pixmap = new XpPixmapRGBA8;
    if (pixmap->Create(m_width, m_height) != 0) {
        delete pixmap;
        return false;
    }
    entry->pixmap = XpSharedPtr<XpPixmapBase>(pixmap);
    entry->id = m_nextId++;
    m_ids[entry->id] = path.GetBuffer();
    m_pictures[entry->id] = entry->pixmap;
    return true;
}

bool FakeThumbnailCache::Contains(int32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ids.count(id) != 0;
}

void FakeThumbnailCache::SetInUse(const XpStringT<char>&, int32_t, bool) {}

void FakeThumbnailCache::Remove(const XpStringT<char>& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_removed.emplace_back(path.GetBuffer());
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (it->second != path.GetBuffer()) {
            ++it;
            continue;
        }
        m_pictures.erase(it->first);
        it = m_ids.erase(it);
    }
}

std::vector<std::string> FakeThumbnailCache::Removed()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_removed;
}

bool FakeThumbnailCache::Holds(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_ids)
        if (entry.second == path) return true;
    return false;
}

void FakeThumbnailCache::SetPictureSize(long width, long height)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_width = width;
    m_height = height;
}

void FakeThumbnailCache::Drop(int32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_ids.erase(id);
    m_pictures.erase(id);
}

void FakeThumbnailCache::Refuse(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_refused.push_back(path);
}

// --- fixture

namespace {

bool PlugPost(XpSharedPtr<BfNotification>* notification, void* context)
{
    auto* test = static_cast<BrowserTest*>(context);
    return test->OnPlugNotification(*notification);
}

void PlugUpdate(void* context)
{
    ++static_cast<BrowserTest*>(context)->updates;
    Hub().Notify();
}

}  // namespace

bool BrowserTest::OnPlugNotification(const XpSharedPtr<BfNotification>& notification)
{
    plug.Record(notification);
    if (notification->GetCode() == bfNotificationSortItems && gridStartsSorting.load()) {
        CBcThumbnailBrowser::refilterRequested.store(true);
        browser->StartSorting();
    }
    return true;
}

void BrowserTest::SetUp()
{
    BfCreateApplication(applicationParts);
    BcSetBrowserServices(&services);
    CBcThumbnailBrowser::sortKey.store(0);
    CBcThumbnailBrowser::sortAscending.store(true);
    CBcThumbnailBrowser::sortRequested.store(false);
    CBcThumbnailBrowser::refilterRequested.store(false);
    CBcThumbnailBrowser::pendingRating.store(0);
    CBcThumbnailBrowser::pendingLabel.store(0);
    CBcThumbnailBrowser::selectionHasRaw.store(false);
    CBcThumbnailBrowser::SetModelFilterName("");
    CBcThumbnailBrowser::SetLensFilterName("");
    BfNotificationManager* notifications = BfGetNotificationManager();
    for (int32_t type : {bfNotificationTypeInternal, bfNotificationTypeLightbox, bfNotificationTypeThumbnail})
        notifications->AddObserver(&observer, type);
    browser = std::make_unique<CBcThumbnailBrowser>();
    // The filter state of an earlier test's browser must not leak in.
    browser->ResetFilter();
    CBcThumbnailBrowser::filterChanged.store(false);
    browser->SetCallbacks(&PlugPost, &PlugUpdate, this);
}

void BrowserTest::TearDown()
{
    DestroyBrowser();
    Drain();
    observer.recorder.ExpectInCodeTable(bfNotificationRoute::Manager);
    plug.ExpectInCodeTable(bfNotificationRoute::Plug);
    BfGetNotificationManager()->RemoveObserverFromAll(&observer);
    BcSetBrowserServices(nullptr);
    BfDestroyApplication();
}

void BrowserTest::DestroyBrowser()
{
    if (!browser) return;
    // Unplugged first: the grid goes with its browser.
    browser->SetCallbacks(nullptr, nullptr, nullptr);
    browser.reset();
}

void BrowserTest::BuildItems(const std::vector<std::string>& files)
{
    services.database.SetFiles(files);
    const int starts = services.propertyLoader.Starts();
    const int layouts = plug.Count(bfNotificationLayoutGrid);
    BcPostThumbnailNotification(bfNotificationFolderDatabaseReady, true, false);
    ASSERT_TRUE(Hub().WaitUntil([&] {
        return services.propertyLoader.Starts() > starts && plug.Count(bfNotificationLayoutGrid) > layouts;
    }));
}

void BrowserTest::LoadFolder(const std::vector<FileFacts>& files)
{
    std::vector<std::string> paths;
    for (const FileFacts& file : files) paths.push_back(file.path);
    BuildItems(paths);
    const BcItemList items = services.propertyLoader.Items();
    ASSERT_EQ(items.size(), files.size());
    BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false,
                                XpSharedPtr<BfObject>(new BfThumbnailNotificationObject(0)));
    for (size_t i = 0; i < items.size(); ++i) {
        const FileFacts& facts = files[i];
        BcThumbnailItem& item = *items[i];
        item.SetFileSize(facts.size);
        BcPropertyMap properties;
        for (const auto& [key, value] : facts.properties) properties[key.c_str()] = value.c_str();
        item.SetProperties(properties);
        item.SetLabel(facts.label, true, false);
        item.SetRating(facts.rating, false, true, false);
        BcPostThumbnailNotification(bfNotificationItemPropertiesLoaded, true, false, BcMakeItemPayload(items[i]));
    }
    Drain();
}

void BrowserTest::Drain()
{
    const int sync = observer.recorder.Count(bfNotificationAllPropertiesLoaded);
    const int async = observer.recorder.Count(bfNotificationLightboxScreenNailLoaded);
    BcPostThumbnailNotification(bfNotificationAllPropertiesLoaded, true, false);
    BcPostLightboxNotification(bfNotificationLightboxScreenNailLoaded);
    ASSERT_TRUE(Hub().WaitUntil([&] {
        return observer.recorder.Count(bfNotificationAllPropertiesLoaded) > sync &&
               observer.recorder.Count(bfNotificationLightboxScreenNailLoaded) > async;
    }));
}

std::vector<std::string> BrowserTest::ShownPaths()
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < browser->GetItemCount(); ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = Shown(i)) out.emplace_back(item->GetPath().GetBuffer());
    return out;
}

std::string BrowserTest::ShownNames()
{
    std::string out;
    for (int32_t i = 0; i < browser->GetItemCount(); ++i) {
        const XpSharedPtr<BcThumbnailItem> item = Shown(i);
        if (!item) continue;
        if (!out.empty()) out += ' ';
        out += item->GetDisplayName().GetBuffer();
    }
    return out;
}

}  // namespace browser_test
