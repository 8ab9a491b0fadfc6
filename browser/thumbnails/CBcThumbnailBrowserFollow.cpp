// Following the folder shown: a picture another program (or this one) writes
// into it, deletes from it, renames or rewrites changes the grid as a change,
// not as a new load, so that the current picture, the selection, the filter
// and the place in the grid stay where the user left them.

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/app/BfApplication.h"
#include "platform/files/XpPath.h"

namespace {

std::string_view Key(const XpStringT<char>& path) { return {path.GetBuffer(), size_t(path.Length())}; }

// Drops the entries whose items are gone or removed.
void Compact(BcItemRefList* list)
{
    list->erase(std::remove_if(list->begin(), list->end(),
                               [](const XpWeakPtr<BcThumbnailItem>& weak) {
                                   return !BcThumbnailItem::IsValid(weak.lock());
                               }),
                list->end());
}

// Puts each item's successor where it stood in the list: one walk however
// many were renamed.
template <typename Successors>
void Replace(BcItemRefList* list, const Successors& successors)
{
    for (XpWeakPtr<BcThumbnailItem>& weak : *list)
        if (const auto to = successors.find(weak.lock().get()); to != successors.end())
            weak = XpWeakPtr<BcThumbnailItem>(to->second);
}

}  // namespace

void CBcThumbnailBrowser::FollowFolder(const XpStringT<char>& folder, std::function<void(int32_t)> done)
{
    {
        std::lock_guard<std::mutex> lock(m_followLock);
        m_followFolder = folder;
        m_followDone = std::move(done);
    }
    m_followTask.store(BfPostWorkCommand(
        XpSharedPtr<BfWorkCommand>(new BcThumbnailBrowserExecutor(1, this, "RunFollowFolderThread"))));
}

void CBcThumbnailBrowser::RunFollowFolder()
{
    XpStringT<char> folder;
    std::function<void(int32_t)> done;
    {
        std::lock_guard<std::mutex> lock(m_followLock);
        folder = m_followFolder;
        done = std::move(m_followDone);
        m_followDone = nullptr;
    }
    const int32_t outcome = FollowFolderOnce(folder);
    if (done) done(outcome);
}

int32_t CBcThumbnailBrowser::FollowFolderOnce(const XpStringT<char>& folder)
{
    std::lock_guard<std::mutex> checking(m_followListingLock);
    FollowToken token;
    std::vector<BcKnownFile> known;
    if (!GetKnownFiles(folder, &token, &known)) return kFollowNotReady;
    std::vector<BcListedFile> now;
    bool heldStill = true;
    // A folder that cannot be read (gone, or its rights taken) changes nothing.
    if (!BcListFolderPictures(folder, &now, &heldStill)) return 0;
    if (m_followListedFolder != folder) {
        m_followListing.clear();
        m_followMissing.clear();
    }
    // A picture this look does not find under any name is taken for gone
    // only when the look before missed it too: one renamed while the folder
    // was read may be listed under neither name, and taken for gone it would
    // lose its marks and pass the user's choice to another picture.
    BcFolderChange change = BcDiffFolder(known, now, m_followListing, m_followMissing, heldStill);
    m_followListedFolder = folder;
    // Only what differed is kept for the next look, not the whole folder.
    m_followListing = std::move(change.differing);
    m_followMissing = std::move(change.missing);
    if (!change.IsEmpty() && !ApplyFolderChange(token, change)) {
        // Looked at again against the lists as they are then.
        m_followMissing.clear();
        return kFollowNotReady;
    }
    return change.unsettled ? kFollowUnsettled : 0;
}

bool CBcThumbnailBrowser::GetKnownFiles(const XpStringT<char>& folder, FollowToken* token,
                                        std::vector<BcKnownFile>* known)
{
    known->clear();
    XpSingleLock lock(&browserLock);
    if (folder.IsEmpty() || m_listedFolder != folder) return false;
    token->folder = m_folderGeneration;
    token->items = m_itemsGeneration;
    known->reserve(m_allItems.size());
    for (const XpSharedPtr<BcThumbnailItem>& item : m_allItems)
        if (BcThumbnailItem::IsValid(item)) known->push_back({item->GetPath(), item->GetReadPicture()});
    return true;
}

bool CBcThumbnailBrowser::ApplyFolderChange(const FollowToken& token, const BcFolderChange& change)
{
    IBcBrowserServices& services = BcGetBrowserServices();
    IBcFolderDatabase* database = services.GetFolderDatabase();
    // The grid asks the browser for its items as it draws: the lock is held
    // to copy the item list and to apply the change, not through the walk
    // over every item nor through the database writes of a burst of files.
    BcItemList held;
    XpStringT<char> folder;
    {
        XpSingleLock lock(&browserLock);
        if (token.folder != m_folderGeneration || token.items != m_itemsGeneration) return false;
        held = m_allItems;
        folder = m_listedFolder;
    }

    // The items the change names, found in one walk.
    enum Role { kGone, kRenamed, kRewritten, kArrived };
    std::unordered_map<std::string_view, Role> wanted;
    for (const XpStringT<char>& path : change.gone) wanted.emplace(Key(path), kGone);
    for (const BcFolderChange::Rename& rename : change.renamed) {
        wanted.emplace(Key(rename.from), kRenamed);
        wanted.emplace(Key(rename.to), kArrived);
    }
    for (const XpStringT<char>& path : change.rewritten) wanted.emplace(Key(path), kRewritten);
    for (const XpStringT<char>& path : change.arrived) wanted.emplace(Key(path), kArrived);
    std::unordered_map<std::string_view, XpSharedPtr<BcThumbnailItem>> found;
    int32_t nextListIndex = 0;
    for (const XpSharedPtr<BcThumbnailItem>& item : held) {
        if (!BcThumbnailItem::IsValid(item)) continue;
        nextListIndex = std::max(nextListIndex, item->GetListIndex() + 1);
        const std::string_view key = Key(item->GetPath());
        if (wanted.count(key)) found.emplace(key, item);
    }
    held.clear();

    // The database rows of the pictures that left (and of items made for a
    // list a new load replaced) go once the lock is let go.
    struct RowsToDelete {
        IBcFolderDatabase* database;
        std::vector<int32_t> rows;
        ~RowsToDelete()
        {
            for (int32_t row : rows)
                if (database && row >= 0) database->DeleteItem(row);
        }
    } rowsToDelete{database, {}};
    std::unordered_map<std::string_view, XpSharedPtr<BcThumbnailItem>> made;
    const auto make = [&](const XpStringT<char>& path) {
        if (made.count(Key(path))) return;
        XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(m_labelButtonImages.get(), m_ratingButtonImages.get(), 0));
        item->SetPath(path);
        item->SetListIndex(database ? database->AddItemRow(path) : -1);
        nextListIndex = std::max(nextListIndex, item->GetListIndex() + 1);
        made.emplace(Key(item->GetPath()), item);
    };
    for (const BcFolderChange::Rename& rename : change.renamed) make(rename.to);
    for (const XpStringT<char>& path : change.arrived) make(path);
    // A made item joins once; one without a database row after the others.
    std::unordered_set<const BcThumbnailItem*> joined;
    const auto join = [&](const XpStringT<char>& path) {
        XpSharedPtr<BcThumbnailItem> item = made.at(Key(path));
        if (!joined.insert(item.get()).second) return XpSharedPtr<BcThumbnailItem>();
        if (item->GetListIndex() < 0) item->SetListIndex(nextListIndex++);
        return item;
    };

    BcItemList arrived, rewritten, renamedItems;
    // What another program took away or renamed, for the label file.
    std::vector<XpStringT<char>> goneFiles;
    std::vector<BcPictureSeen> goneStamps;
    std::vector<std::pair<XpStringT<char>, XpStringT<char>>> renamedFiles;
    std::vector<BcPictureSeen> renamedStamps;
    std::vector<XpStringT<char>> landedOn;  // names renamed onto that held another picture
    bool left = false, renamed = false, currentChanged = false;
    {
        XpSingleLock lock(&browserLock);
        if (token.folder != m_folderGeneration || token.items != m_itemsGeneration) {
            for (const auto& entry : made) rowsToDelete.rows.push_back(entry.second->GetListIndex());
            return false;
        }
        // The user may have deleted some meanwhile.
        for (auto it = found.begin(); it != found.end();)
            it = BcThumbnailItem::IsValid(it->second) ? std::next(it) : found.erase(it);

        // The picture a rename lands on has gone or was renamed away itself
        // (a swap, a chain): each renamed picture is found by its old name.
        const std::vector<XpStringT<char>>& goneList = change.gone;
        std::vector<BcFolderChange::Rename> renames;
        std::unordered_set<const BcThumbnailItem*> leaving;
        for (const BcFolderChange::Rename& rename : change.renamed)
            if (const auto from = found.find(Key(rename.from)); from != found.end()) {
                renames.push_back(rename);
                leaving.insert(from->second.get());
                // The thumbnail under the name it lands on was another picture's.
                if (found.count(Key(rename.to))) landedOn.push_back(rename.to);
            }
        for (const XpStringT<char>& path : goneList)
            if (const auto gone = found.find(Key(path)); gone != found.end()) leaving.insert(gone->second.get());
        Successors successors;
        for (const BcFolderChange::Rename& rename : renames) {
            const XpSharedPtr<BcThumbnailItem> old = found[Key(rename.from)];
            const XpSharedPtr<BcThumbnailItem> item = join(rename.to);
            SucceedLocked(old, item, &successors);
            // Its facts hold for the file under its new name where a rename
            // changed only its change time; a picture renamed and rewritten
            // (a rename by date with a clock correction) is read again.
            if (item->GetReadStamp().SameFile(rename.stamp))
                item->SetReadStamp(rename.stamp);
            else
                rewritten.push_back(item);
            renamedItems.push_back(item);
            rowsToDelete.rows.push_back(old->GetListIndex());
            renamedFiles.emplace_back(rename.from, rename.to);
            BcPictureSeen picture = old->GetReadPicture();
            picture.stamp = rename.stamp;
            renamedStamps.push_back(picture);
            renamed = true;
        }
        if (renamed) ReplaceSuccessorsLocked(successors);
        std::unordered_set<const BcThumbnailItem*> goneItems;
        for (const XpStringT<char>& path : goneList) {
            const auto gone = found.find(Key(path));
            if (gone == found.end() || !goneItems.insert(gone->second.get()).second) continue;
            rowsToDelete.rows.push_back(gone->second->GetListIndex());
            MarkItemRemoved(gone->second.get());
            goneFiles.push_back(path);
            goneStamps.push_back(gone->second->GetReadPicture());
            left = true;
        }
        if (left) {
            m_allItems.erase(std::remove_if(m_allItems.begin(), m_allItems.end(),
                                            [&](const XpSharedPtr<BcThumbnailItem>& item) {
                                                return goneItems.count(item.get()) > 0;
                                            }),
                             m_allItems.end());
            // The grid as the user saw it decides which picture follows a
            // current one that went.
            const std::shared_ptr<const BcItemRefList> before = m_displayItems.Share();
            BcItemRefList shown = *before;
            for (BcItemRefList* list : {&shown, &m_readyItems, &m_operationItems}) Compact(list);
            m_displayItems.Assign(std::move(shown));
            RenumberShownLocked();
            currentChanged = AfterDepartureLocked(*before, [](const BcThumbnailItem&) { return false; });
        }
        for (const XpStringT<char>& path : change.rewritten) {
            const auto item = found.find(Key(path));
            if (item != found.end()) rewritten.push_back(item->second);
        }
        for (const XpStringT<char>& path : change.arrived) {
            // Held already, by a picture that stays.
            if (const auto held = found.find(Key(path)); held != found.end() && !leaving.count(held->second.get()))
                continue;
            if (const XpSharedPtr<BcThumbnailItem> item = join(path)) {
                arrived.push_back(item);
                m_allItems.push_back(item);
            }
        }
        for (const auto& entry : made)
            if (!joined.count(entry.second.get())) rowsToDelete.rows.push_back(entry.second->GetListIndex());
        // Their entries follow their files, as the label file says. Told
        // before the lock is let go: a rating given to a renamed picture
        // from now on is written after its entry moved, not under it.
        if (IBcLabelStore* store = services.GetLabelStore()) {
            if (!goneFiles.empty() || !renamedFiles.empty())
                store->PicturesLeft(goneFiles, renamedFiles, goneStamps, renamedStamps);
            // An entry waiting for a file that is back goes to its picture.
            if (!change.arrived.empty() || !rewritten.empty()) {
                std::vector<XpStringT<char>> names = change.arrived;
                for (const XpSharedPtr<BcThumbnailItem>& item : rewritten) names.push_back(item->GetPath());
                store->PicturesChanged(folder, names);
            }
        }
    }
    // Settled before the pictures that arrived or were rewritten are read,
    // so that they read the entries their files have.
    if (IBcLabelStore* store = services.GetLabelStore()) store->SettleNow(folder);
    // The renamed pictures' facts under their new names.
    if (database)
        for (const XpSharedPtr<BcThumbnailItem>& item : renamedItems)
            database->StoreItemProperties(item->GetListIndex(), item->GetProperties(), item->GetPath());

    if (currentChanged) CurrentItemChanged();
    if (left) {
        PostItemsRenumbered();
        RestartThumbnailLoading();
        OnItemsDeleted();
    } else if (renamed) {
        // The new names may sort elsewhere; the thumbnails are asked for by them.
        Refresh();
        Relayout();
    }
    // Thumbnails of pictures that left are of no further use: a burst of
    // deletions gives their memory back instead of leaving it to age out.
    if (IBcThumbnailCache* cache = services.GetThumbnailCache()) {
        for (const XpStringT<char>& path : goneFiles) cache->Remove(path);
        for (const auto& rename : renamedFiles) cache->Remove(rename.first);
        for (const XpStringT<char>& path : landedOn) cache->Remove(path);
    }
    if (IBcPropertyLoader* loader = services.GetPropertyLoader()) {
        if (!arrived.empty()) loader->Add(arrived, false);
        if (!rewritten.empty()) loader->Add(rewritten, true);
    }
    ReleaseMemoryWhenQuiet();
    return true;
}

void CBcThumbnailBrowser::SucceedLocked(const XpSharedPtr<BcThumbnailItem>& old, const XpSharedPtr<BcThumbnailItem>& item,
                                        Successors* successors)
{
    item->TakeFactsOf(*old);
    item->SetCurrent(old->IsCurrent());
    item->SetSelected(old->IsSelected());
    item->SetDisplayIndex(old->GetDisplayIndex());
    successors->emplace(old.get(), item);
    if (m_current.lock() == old) m_current = XpWeakPtr<BcThumbnailItem>(item);
    // A key pressed for the old item reaches the picture in the new one.
    old->SetReplacement(item);
    old->SetRemoved(true);
}

void CBcThumbnailBrowser::ReplaceSuccessorsLocked(const Successors& successors)
{
    for (XpSharedPtr<BcThumbnailItem>& each : m_allItems)
        if (const auto to = successors.find(each.get()); to != successors.end()) each = to->second;
    BcItemRefList shown = *m_displayItems;
    // A picture that waited for the hand is judged again under its new name.
    for (BcItemRefList* list : {&shown, &m_readyItems, &m_selection, &m_operationItems}) Replace(list, successors);
    m_displayItems.Assign(std::move(shown));
}

// --- the folder itself moving or going

bool CBcThumbnailBrowser::FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to)
{
    IBcBrowserServices& services = BcGetBrowserServices();
    // Its label file went with it: what is set from now on is written there,
    // and what waited to be written under the old path too.
    if (IBcLabelStore* store = services.GetLabelStore()) store->FolderMoved(from, to);
    if (GetFolderPath() != from) return true;
    // Each picture under its new path: new items (a path is an item's for
    // life) that take over the old ones' pictures as a rename does.
    BcItemList unread;
    std::vector<XpStringT<char>> movedPaths;
    {
        XpSingleLock lock(&browserLock);
        if (m_listedFolder != from) return false;
        std::unordered_set<const BcThumbnailItem*> ready;
        for (const XpWeakPtr<BcThumbnailItem>& weak : m_readyItems) ready.insert(weak.lock().get());
        Successors successors;
        for (const XpSharedPtr<BcThumbnailItem>& old : m_allItems) {
            if (!BcThumbnailItem::IsValid(old)) continue;
            XpSharedPtr<BcThumbnailItem> item(
                new BcThumbnailItem(m_labelButtonImages.get(), m_ratingButtonImages.get(), 0));
            item->SetPath(XpJoinPath(to, old->GetDisplayName()));
            item->SetListIndex(old->GetListIndex());
            SucceedLocked(old, item, &successors);
            // Facts the property loader had not read yet are read under the new path.
            if (!ready.count(old.get())) unread.push_back(item);
            movedPaths.push_back(old->GetPath());
        }
        ReplaceSuccessorsLocked(successors);
        // A change found in the folder under its old path applies to nothing.
        m_listedFolder = to;
        ++m_folderGeneration;
        ++m_itemsGeneration;
    }
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_folderPath = to;
        if (m_goneFolder == from) m_goneFolder = XpStringT<char>();
    }
    // The thumbnails are made again under the new paths; the old ones' memory goes back.
    if (IBcThumbnailCache* cache = services.GetThumbnailCache())
        for (const XpStringT<char>& path : movedPaths) cache->Remove(path);
    if (IBcPropertyLoader* loader = services.GetPropertyLoader(); loader && !unread.empty()) loader->Add(unread, false);
    CurrentItemChanged();
    // The grid lays out the new items at once, each where its picture was.
    PostLayoutChanged();
    Refresh();
    return true;
}

void CBcThumbnailBrowser::SetFolderGone(const XpStringT<char>& folder, bool gone)
{
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        if (!gone && m_goneFolder.IsEmpty()) return;
        m_goneFolder = gone ? folder : XpStringT<char>();
    }
    // Back: what could not be written there meanwhile is written now.
    if (!gone)
        if (IBcLabelStore* store = BcGetBrowserServices().GetLabelStore()) store->FlushInBackground();
    UpdateUI();
}

bool CBcThumbnailBrowser::IsFolderGone() const
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    return !m_goneFolder.IsEmpty() && m_goneFolder == m_folderPath;
}
