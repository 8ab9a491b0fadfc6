// Sorting and filtering: the sort keys, the filter commands and the sort job
// that turns the ready items into the shown list whenever a request comes in.
//
// Filter commands queue up until the job takes them, in order: label filters
// add up, so two commands given between two passes of the job must both
// count.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "framework/work/BfThreadManager.h"
#include "platform/data/XpDateTime.h"

namespace {

constexpr auto kSortPollPeriod = std::chrono::milliseconds(100);

// Guards the filter value, the queued commands, the filter names and every
// browser's filter state.
std::mutex g_filterLock;
std::atomic<void (*)()> g_holdJudgedHook{nullptr};
int32_t g_filterValue = CBcThumbnailBrowser::kFilterNone;
std::vector<int32_t> g_filterCommands;
XpStringT<char> g_modelFilterName;
XpStringT<char> g_lensFilterName;

BcItemRefList LiveEntries(const BcItemRefList& list)
{
    BcItemRefList out;
    out.reserve(list.size());
    for (const XpWeakPtr<BcThumbnailItem>& weak : list)
        if (BcThumbnailItem::IsValid(weak.lock())) out.push_back(weak);
    return out;
}

bool IsRawOnlyCommand(int32_t value)
{
    return value == CBcThumbnailBrowser::kFilterRawOnly || value == CBcThumbnailBrowser::kFilterRawOnlyOff;
}

// strcasecmp's order: ASCII letters folded to lower case, then bytes.
std::string FoldCase(const XpStringT<char>& text)
{
    std::string folded(text.GetBuffer(), size_t(text.Length()));
    for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// An item's sort key, computed once before the sort.
struct SortEntry {
    XpWeakPtr<BcThumbnailItem> weak;
    XpSharedPtr<BcThumbnailItem> item;
    int64_t number = 0;
    double date = 0.0;
    std::string text;
};

void ComputeKey(int32_t key, SortEntry* entry)
{
    const BcThumbnailItem& item = *entry->item;
    XpStringT<char> text;
    switch (key) {
    case CBcThumbnailBrowser::kSortByName: entry->text = FoldCase(item.GetDisplayName()); break;
    case CBcThumbnailBrowser::kSortByFileSize: entry->number = item.GetFileSize(); break;
    case CBcThumbnailBrowser::kSortByDateTaken: {
        // A text that does not parse is the empty date.
        XpDateTime date;
        date.ParseDateTime(item.GetDateTaken().GetBuffer(), "%04d:%02d:%02d %02d:%02d:%02d");
        entry->date = date.GetValue();
        break;
    }
    case CBcThumbnailBrowser::kSortByDateModified:
        item.GetProperty(bcPropertyKey::kDateModified, &text);
        entry->text = FoldCase(text);
        break;
    case CBcThumbnailBrowser::kSortByLens:
        item.GetProperty(bcPropertyKey::kLensName, &text);
        entry->text = FoldCase(text);
        break;
    case CBcThumbnailBrowser::kSortByModel:
        item.GetProperty(bcPropertyKey::kModelName, &text);
        entry->text = FoldCase(text);
        break;
    case CBcThumbnailBrowser::kSortByRating: entry->number = item.GetRating(); break;
    default: entry->number = item.GetListIndex(); break;
    }
}

// <0, 0, >0 as a's key is smaller, equal, greater.
int CompareKeys(int32_t key, const SortEntry& a, const SortEntry& b)
{
    switch (key) {
    case CBcThumbnailBrowser::kSortByName:
    case CBcThumbnailBrowser::kSortByDateModified:
    case CBcThumbnailBrowser::kSortByLens:
    case CBcThumbnailBrowser::kSortByModel: return a.text.compare(b.text);
    case CBcThumbnailBrowser::kSortByDateTaken: return a.date < b.date ? -1 : a.date > b.date ? 1 : 0;
    default: return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
}

}  // namespace

std::atomic<bool> CBcThumbnailBrowser::sortAscending{true};
std::atomic<int32_t> CBcThumbnailBrowser::sortKey{0};
std::atomic<bool> CBcThumbnailBrowser::sortRequested{false};
std::atomic<bool> CBcThumbnailBrowser::refilterRequested{false};
std::atomic<bool> CBcThumbnailBrowser::filterChanged{false};

int32_t CBcThumbnailBrowser::GetFilterValue()
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    return g_filterValue;
}

void CBcThumbnailBrowser::SetFilterValue(int32_t value)
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    g_filterValue = value;
    // The stored command takes the place of those not yet taken.
    g_filterCommands.assign(1, value);
}

void CBcThumbnailBrowser::SetModelFilterName(const XpStringT<char>& name)
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    g_modelFilterName = name;
}

XpStringT<char> CBcThumbnailBrowser::GetModelFilterName()
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    return g_modelFilterName;
}

void CBcThumbnailBrowser::SetLensFilterName(const XpStringT<char>& name)
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    g_lensFilterName = name;
}

XpStringT<char> CBcThumbnailBrowser::GetLensFilterName()
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    return g_lensFilterName;
}

int32_t CBcThumbnailBrowser::GetPropertyFilter() const
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    return m_propertyFilter;
}

int32_t CBcThumbnailBrowser::GetLabelFilterMask() const
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    return m_labelFilterMask;
}

int32_t CBcThumbnailBrowser::GetRawOnlyFilter() const
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    return m_rawOnlyFilter;
}

// --- commands

void CBcThumbnailBrowser::SetSortKey(int32_t key)
{
    sortKey.store(key);
    sortRequested.store(true);
}

void CBcThumbnailBrowser::SetSortAscending(bool ascending) { sortAscending.store(ascending); }

void CBcThumbnailBrowser::ReadSortConfiguration(const BfConfiguration& configuration)
{
    sortAscending.store(configuration.GetThumbnailSortAscending());
    sortKey.store(configuration.GetThumbnailSortKey());
    sortRequested.store(true);
}

void CBcThumbnailBrowser::WriteSortConfiguration(BfConfiguration* configuration)
{
    if (configuration) configuration->SetThumbnailSort(sortKey.load(), sortAscending.load());
}

void CBcThumbnailBrowser::SetFilter(int32_t value)
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    if (value == kFilterNone && g_filterValue == kFilterNone) return;
    g_filterValue = value;
    g_filterCommands.push_back(value);
    filterChanged.store(true);
}

void CBcThumbnailBrowser::ClearFilter()
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    // Show All: RAW only goes as well. It is on when the last RAW command
    // waiting says so, else when the job's state says so (it outlives a
    // change of folder, which resets the others).
    bool rawOnly = m_rawOnlyFilter == kFilterRawOnly;
    for (int32_t value : g_filterCommands)
        if (IsRawOnlyCommand(value)) rawOnly = value == kFilterRawOnly;
    if (rawOnly) {
        g_filterCommands.push_back(kFilterRawOnlyOff);
        filterChanged.store(true);
    }
    if (g_filterValue == kFilterNone) return;
    g_filterValue = kFilterNone;
    g_filterCommands.push_back(kFilterNone);
    filterChanged.store(true);
}

void CBcThumbnailBrowser::ResetFilter()
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    m_propertyFilter = 0;
    m_labelFilterMask = 0;
    g_filterValue = kFilterNone;
    g_filterCommands.clear();
    filterChanged.store(true);
}

void CBcThumbnailBrowser::StartSorting()
{
    std::lock_guard<std::mutex> lock(m_sortStartLock);
    BfThreadManager* manager = BfGetThreadManager();
    if (manager && !manager->IsTaskAlive(m_sortTask.load(), false))
        m_sortTask.store(BfPostWorkCommand(
            XpSharedPtr<BfWorkCommand>(new BcThumbnailBrowserExecutor(1, this, "RunSortingThread"))));
    sortRequested.store(true);
}

void CBcThumbnailBrowser::StopSorting()
{
    m_stopSorting.store(true);
    {
        std::lock_guard<std::mutex> lock(m_sortWakeLock);
        m_sortWake.notify_all();
    }
    BfApplication* application = BfGetApplication();
    BfThreadManager* manager = application ? application->GetThreadManager() : nullptr;
    const uint32_t task = m_sortTask.load();
    if (task != 0 && manager && manager->IsTaskAlive(task, false)) manager->WaitTask(task, true);
    m_stopSorting.store(false);
}

// --- filtering

void CBcThumbnailBrowser::ApplyFilterCommand(int32_t value)
{
    if (value == kFilterNone) {
        m_propertyFilter = 0;
        m_labelFilterMask = 0;
    } else if (value >= 4 && value <= 18) {
        m_propertyFilter = value;
    } else if (value >= 0 && value <= 3) {
        m_labelFilterMask |= 1 << (3 - value);
    } else if (value >= -4 && value <= -1) {
        m_labelFilterMask &= ~(1 << (3 - (-value - 1)));
    } else if (value == kFilterRawOnly) {
        m_rawOnlyFilter = kFilterRawOnly;
    } else if (value == kFilterRawOnlyOff) {
        m_rawOnlyFilter = 0;
    }
}

bool CBcThumbnailBrowser::TakeFilterCommands()
{
    std::lock_guard<std::mutex> lock(g_filterLock);
    for (int32_t value : g_filterCommands) ApplyFilterCommand(value);
    const bool any = !g_filterCommands.empty();
    g_filterCommands.clear();
    return any;
}

void CBcThumbnailBrowser::FilterItems(BcItemRefList& items)
{
    int32_t property, mask, rawOnly;
    XpStringT<char> wanted;
    {
        std::lock_guard<std::mutex> lock(g_filterLock);
        property = m_propertyFilter;
        mask = m_labelFilterMask;
        rawOnly = m_rawOnlyFilter;
        wanted = property == kFilterModel ? g_modelFilterName : g_lensFilterName;
    }
    const bool byName = property == kFilterModel || property == kFilterLens;
    const char* nameKey = property == kFilterModel ? bcPropertyKey::kModelName : bcPropertyKey::kLensName;
    // The menu's entry for pictures without a model or lens (chosen from a
    // menu it comes as an empty name).
    const bool wantsNone =
        byName && (wanted.IsEmpty() || wanted.CompareNoCase(BfGetString(property == kFilterModel ? "MenuThumbnail/Tool/FindNoModelName"
                                                                             : "MenuThumbnail/Tool/FindNoLensName")) == 0);

    auto passes = [&](const BcThumbnailItem& item) {
        if (property >= 5 && property <= 10 && item.GetStoredRating() != property - 5) return false;
        if (property >= 11 && property <= 14 && item.GetStoredRating() < property - 10) return false;
        if (property == 15 || property == 17) return false;
        if (byName) {
            XpStringT<char> name;
            if (!item.GetProperty(nameKey, &name)) return false;
            const bool none = property == kFilterLens ? CBcThumbnailPropertyLoader::IsNoLensName(name) : name.IsEmpty();
            if (!(name == wanted || (none && wantsNone))) return false;
        }
        if (mask != 0 && (item.GetLabelBits() & mask) == 0) return false;
        if (rawOnly == kFilterRawOnly && !item.IsRawFile()) return false;
        return true;
    };
    BcItemRefList kept;
    kept.reserve(items.size());
    for (const XpWeakPtr<BcThumbnailItem>& weak : items) {
        const XpSharedPtr<BcThumbnailItem> item = weak.lock();
        if (BcThumbnailItem::IsValid(item) && passes(*item)) kept.push_back(weak);
    }
    items.swap(kept);
}

BcItemRefList CBcThumbnailBrowser::ApplyFilter(int32_t value, BcItemRefList& items)
{
    {
        std::lock_guard<std::mutex> lock(g_filterLock);
        ApplyFilterCommand(value);
    }
    FilterItems(items);
    return items;
}

// --- sorting

void CBcThumbnailBrowser::SortItems(BcItemRefList& items)
{
    const int32_t key = sortKey.load();
    const bool ascending = key == kSortByListOrder || sortAscending.load();
    std::vector<SortEntry> entries;
    entries.reserve(items.size());
    for (const XpWeakPtr<BcThumbnailItem>& weak : items) {
        SortEntry entry;
        entry.item = weak.lock();
        if (!BcThumbnailItem::IsValid(entry.item)) continue;
        entry.weak = weak;
        ComputeKey(key, &entry);
        entries.push_back(std::move(entry));
    }
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = CompareKeys(key, entries[a], entries[b]);
        return ascending ? c < 0 : c > 0;
    });
    BcItemRefList sorted;
    sorted.reserve(order.size());
    for (uint32_t index : order) {
        const SortEntry& entry = entries[index];
        const int32_t position = int32_t(sorted.size());
        entry.item->SetDisplayIndex(position);
        sorted.push_back(entry.weak);
    }
    items.swap(sorted);
}

// --- the sort job

bool CBcThumbnailBrowser::WaitForSortPoll()
{
    std::unique_lock<std::mutex> lock(m_sortWakeLock);
    m_sortWake.wait_for(lock, kSortPollPeriod, [&] { return m_stopSorting.load(); });
    return !m_stopSorting.load();
}

void CBcThumbnailBrowser::RunSortingThread(uint32_t task)
{
    while (!m_stopSorting.load()) {
        BfThreadManager* manager = BfGetThreadManager();
        if (!manager || manager->IsStopping()) return;
        if (!WaitForSortPoll()) return;
        if (!manager->IsTaskAlive(task, true)) return;
        SortingPass();
        if (m_releasePolls.load() > 0 && m_releasePolls.fetch_sub(1) == 1) ReturnFreeMemory();
    }
}

void CBcThumbnailBrowser::ReleaseMemoryWhenQuiet() { m_releasePolls.store(kReleaseQuietPolls); }

void CBcThumbnailBrowser::ReturnFreeMemory()
{
#ifdef __GLIBC__
    // The allocator keeps what a burst freed (the lists of every look at
    // the folder, the facts of pictures that came and went) in its pools,
    // scattered among what is still used; resident memory would grow with
    // each burst. This hands the free pages back.
    (void)malloc_trim(0);
#endif
}

bool CBcThumbnailBrowser::InstallShownItems(const BcItemRefList& items, const BcItemRefList& judged,
                                            uint64_t generation)
{
    XpSingleLock lock(&browserLock);
    if (generation != m_displayGeneration) return false;
    const std::shared_ptr<const BcItemRefList> before = m_displayItems.Share();
    m_displayItems.Assign(LiveEntries(items));
    if (judged.empty()) return false;
    // Those the filter left out leave the user's current picture and selection.
    std::unordered_set<const BcThumbnailItem*> hidden;
    for (const XpWeakPtr<BcThumbnailItem>& weak : judged)
        if (const XpSharedPtr<BcThumbnailItem> item = weak.lock()) hidden.insert(item.get());
    for (const XpWeakPtr<BcThumbnailItem>& weak : *m_displayItems) hidden.erase(weak.lock().get());
    if (hidden.empty()) return false;
    return AfterDepartureLocked(*before, [&](const BcThumbnailItem& item) { return hidden.count(&item) > 0; });
}

void CBcThumbnailBrowser::SetHoldArrivals(bool hold)
{
    bool waited = false;
    {
        // A pass installs its list under the same lock, looking at the hold
        // again: none judged without the hold is installed after this, and
        // what a pass keeps out after the hold ended comes in at the next.
        XpSingleLock lock(&browserLock);
        m_holdArrivals.store(hold);
        if (!hold) {
            waited = WaitingLocked() > 0;
            m_waitingItems.clear();
        }
    }
    // What waited comes in at the next pass, which the grid starts.
    if (waited) Relayout();
}

int32_t CBcThumbnailBrowser::GetWaitingCount()
{
    XpSingleLock lock(&browserLock);
    return WaitingLocked();
}

int32_t CBcThumbnailBrowser::WaitingLocked() const
{
    // Those another program took away meanwhile wait no more.
    return int32_t(std::count_if(m_waitingItems.begin(), m_waitingItems.end(),
                                 [](const XpWeakPtr<BcThumbnailItem>& weak) {
                                     return BcThumbnailItem::IsValid(weak.lock());
                                 }));
}

void CBcThumbnailBrowser::LetWaitingIn()
{
    m_letWaitingIn.store(true);
    Relayout();
}

void CBcThumbnailBrowser::SetHoldJudgedHookForTesting(void (*hook)()) { g_holdJudgedHook.store(hook); }

void CBcThumbnailBrowser::SortingPass()
{
    const bool filterPass = filterChanged.exchange(false);
    if (!filterPass && !sortRequested.exchange(false)) return;
    if (filterPass && refilterRequested.load()) {
        // The pending sort request filters in a later pass.
        Refresh();
        return;
    }
    // The filter pass and a sort with a refilter pending build the shown
    // list from the ready items; a plain sort re-sorts what is shown.
    const bool fromReady = filterPass || refilterRequested.exchange(false);
    // The user asked for the pictures that wait: this pass keeps none out.
    const bool letIn = fromReady && m_letWaitingIn.exchange(false);
    BcItemRefList items;
    uint64_t generation;
    bool holding = false;  // the hold as this pass read it
    // What the user sees and holds now: the shown pictures, the current one
    // and the selection among them, and the last one in view.
    std::unordered_set<const BcThumbnailItem*> shown;
    BcItemRefList chosen;
    XpSharedPtr<BcThumbnailItem> lastInView;
    bool holdAll = false;  // holding with no last picture in view
    std::unordered_set<const BcThumbnailItem*> waited;  // kept out by the pass before
    {
        XpSingleLock lock(&browserLock);
        if (fromReady) {
            m_readyItems = LiveEntries(m_readyItems);
            items = m_readyItems;
            const BcItemRefList& displayed = *m_displayItems;
            holding = m_holdArrivals.load();
            if (holding && !letIn) {
                std::lock_guard<std::mutex> range(m_rangeLock);
                // The picture the grid last saw there (while it is still the
                // browser's); else the place, on the shown list as it is.
                if (m_visibleRange.stop >= 0) lastInView = m_lastInView.lock();
                if (!BcThumbnailItem::IsValid(lastInView)) lastInView.reset();
                if (m_visibleRange.stop >= 0 && !lastInView && !displayed.empty())
                    lastInView = displayed[std::min(size_t(m_visibleRange.stop), displayed.size() - 1)].lock();
                for (const XpWeakPtr<BcThumbnailItem>& weak : m_waitingItems)
                    if (const XpSharedPtr<BcThumbnailItem> item = weak.lock(); BcThumbnailItem::IsValid(item))
                        waited.insert(item.get());
            }
            const auto listShown = [&] {
                if (shown.empty())
                    for (const XpWeakPtr<BcThumbnailItem>& weak : displayed)
                        if (const XpSharedPtr<BcThumbnailItem> each = weak.lock()) shown.insert(each.get());
            };
            // A shown picture's number is its place unless the list changed
            // since it was numbered: the whole list is looked at only then
            // (or to hold arrivals back).
            const auto isShown = [&](const XpSharedPtr<BcThumbnailItem>& item) {
                if (!item) return false;
                const int32_t at = item->GetDisplayIndex();
                if (at >= 0 && size_t(at) < displayed.size() && displayed[size_t(at)].lock() == item)
                    return true;
                listShown();
                return shown.count(item.get()) > 0;
            };
            // With nothing left in view (its last picture taken away), what
            // waited keeps waiting, and so does every arrival: the hand is
            // still there and the user has not asked for them.
            holdAll = !lastInView && !waited.empty();
            if (lastInView || holdAll) listShown();
            for (const XpWeakPtr<BcThumbnailItem>& weak : m_selection)
                if (isShown(weak.lock())) chosen.push_back(weak);
            if (isShown(m_current.lock())) chosen.push_back(m_current);
        } else {
            items = LiveEntries(*m_displayItems);
        }
        generation = m_displayGeneration;
    }
    if (items.empty()) {
        // Nothing to show yet; the commands still hold for the items to come
        // (they are taken once, so one dropped here would be lost).
        if (fromReady) {
            TakeFilterCommands();
            XpSingleLock lock(&browserLock);
            m_waitingItems.clear();
        }
        return;
    }
    bool usersFilter = false;
    BcItemRefList judged;
    BcItemRefList held;  // arrivals kept out for the hold
    if (fromReady) {
        // A pass the user's own filter choice asked for applies it to every
        // picture; any other (pictures arriving, renamed, read again) leaves
        // the pictures the user holds where they are, whatever the filter
        // says of them now (a rating just given), until the user moves on.
        usersFilter = TakeFilterCommands();
        judged = items;
        FilterItems(items);
        if (!usersFilter && !chosen.empty()) {
            BcItemRefList passing = chosen;
            FilterItems(passing);
            std::unordered_set<const BcThumbnailItem*> kept;
            for (const XpWeakPtr<BcThumbnailItem>& weak : passing) kept.insert(weak.lock().get());
            for (const XpWeakPtr<BcThumbnailItem>& weak : chosen)
                if (const XpSharedPtr<BcThumbnailItem> item = weak.lock();
                    BcThumbnailItem::IsValid(item) && kept.insert(item.get()).second)
                    items.push_back(weak);
        }
        SortItems(items);
        if (auto* hook = g_holdJudgedHook.load()) hook();
        if (!usersFilter && (lastInView || holdAll)) HoldBackArrivals(&items, &judged, shown, waited, lastInView, &held);
    } else {
        SortItems(items);
    }
    bool again = false, letGo = false, currentChanged = false;
    {
        XpSingleLock lock(&browserLock);
        // The grid began to hold after this pass read the hold: what arrived
        // is judged again rather than slid in under the pointer.
        again = fromReady && !usersFilter && !letIn && !holding && m_holdArrivals.load();
        if (!again) {
            // Or it let go meanwhile: what this pass kept out comes in at the
            // next all the same.
            letGo = !held.empty() && !m_holdArrivals.load();
            if (fromReady) m_waitingItems = letGo ? BcItemRefList() : std::move(held);
            currentChanged = InstallShownItems(items, judged, generation);
        }
    }
    if (again || letGo) Relayout();
    if (again) return;
    if (currentChanged) CurrentItemChanged();
    Refresh();
}

void CBcThumbnailBrowser::HoldBackArrivals(BcItemRefList* items, BcItemRefList* judged,
                                           const std::unordered_set<const BcThumbnailItem*>& shown,
                                           const std::unordered_set<const BcThumbnailItem*>& waited,
                                           const XpSharedPtr<BcThumbnailItem>& lastInView, BcItemRefList* held)
{
    // Pictures that come after everything in view move nothing the user
    // sees; those before it that arrived in the folder since it was read
    // wait, and once waiting they wait until the hold ends, wherever the
    // view or the order goes meanwhile. (The folder's own pictures, still
    // being read, come in: a folder read while the user's hand rests on the
    // grid shows whole.)
    // (No last picture in view: every arrival not shown waits.)
    size_t end = items->size();
    for (size_t i = 0; lastInView && i < items->size(); ++i)
        if ((*items)[i].lock() == lastInView) end = i;
    std::unordered_set<const BcThumbnailItem*> waiting;
    BcItemRefList kept;
    kept.reserve(items->size());
    for (size_t i = 0; i < items->size(); ++i) {
        const XpSharedPtr<BcThumbnailItem> item = (*items)[i].lock();
        if (item && !item->CameWithTheFolder() && !shown.count(item.get()) && (i < end || waited.count(item.get()))) {
            waiting.insert(item.get());
            held->push_back((*items)[i]);
        } else {
            kept.push_back((*items)[i]);
        }
    }
    if (waiting.empty()) return;
    items->swap(kept);
    // Renumbered as they stand; not hidden by the filter either.
    for (size_t i = 0; i < items->size(); ++i)
        if (const XpSharedPtr<BcThumbnailItem> item = (*items)[i].lock()) item->SetDisplayIndex(int32_t(i));
    judged->erase(std::remove_if(judged->begin(), judged->end(),
                                 [&](const XpWeakPtr<BcThumbnailItem>& weak) {
                                     return waiting.count(weak.lock().get()) > 0;
                                 }),
                  judged->end());
}
