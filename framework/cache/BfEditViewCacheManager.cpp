/*
 * Keeps grabbed pictures of views in slots numbered by edit position and hands them to the render
 * callback when undo, redo or a version change returns there. Beside the items in m_views stand
 * two snapshots: a new one becomes m_pending, and SwapCommandSnapshots turns it into m_previous,
 * which undo reads. Captures and restores copy the callbacks under m_lock, call them without it,
 * and take it again to store or look up. A store stamps its slot and then trims the total to the
 * byte limit.
 */
#include "framework/cache/BfEditViewCacheManager.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

// ---- BfEditViewCacheItem ----

void BfEditViewCacheItem::Store(int32_t version, int32_t position,
                                const XpSharedPtr<XpPixmapBase>& pixmap, double scale,
                                uint64_t stamp)
{
    // Nothing changes for a negative position; RestoreAfterRedo passes -1 here when it is called
    // for position 0.
    if (position < 0)
        return;
    // The version's earlier slot gives up its picture and its scale, so a
    // later grab may fill it again.
    const auto earlier = m_versionSlots.find(version);
    // Index and version are both checked, so an entry that no longer fits its slot cannot drop
    // another version's picture.
    if (earlier != m_versionSlots.end() && size_t(earlier->second) < m_slots.size() &&
        m_slots[size_t(earlier->second)]->version == version)
        m_slots[size_t(earlier->second)]->Drop();
    m_versionSlots[version] = position;

    // Storing over an existing slot starts a new branch of edits. With versions 10, 11, 12 and 13
    // in slots 0 to 3, storing version 14 at position 1 leaves two slots, 10 and 14, and erases
    // the entries of 11, 12 and 13.
    if (size_t(position) < m_slots.size()) {
        BfEditViewCachedPixmap& slot = *m_slots[size_t(position)];
        slot.pixmap = pixmap;
        slot.scale = scale;
        slot.version = version;
        slot.lastUse = stamp;
        // Positions beyond this one cannot be redone any more; versions that
        // pointed there, or to this slot before it changed hands, have no slot
        // now (so no version finds another version's picture).
        m_slots.resize(size_t(position) + 1);
        for (auto it = m_versionSlots.begin(); it != m_versionSlots.end();) {
            const bool stale = it->second > position ||
                               (it->second == position && it->first != version);
            it = stale ? m_versionSlots.erase(it) : std::next(it);
        }
        m_currentSlot = position;
        return;
    }

    // Pads with empty slots so that the index equals the position: with two slots and position 4,
    // slots 2 and 3 are padding and the picture lands in slot 4. The padding carries the version
    // too, but the version's entry points at slot 4, so a lookup does not end in the padding.
    while (m_slots.size() < size_t(position)) {
        auto empty = std::make_unique<BfEditViewCachedPixmap>();
        empty->version = version;
        m_slots.push_back(std::move(empty));
    }
    auto filled = std::make_unique<BfEditViewCachedPixmap>();
    filled->pixmap = pixmap;
    filled->version = version;
    filled->scale = scale;
    filled->lastUse = stamp;
    m_slots.push_back(std::move(filled));

    // The former current slot keeps its picture only while its version still
    // refers to it.
    if (m_currentSlot >= 0 && size_t(m_currentSlot) < m_slots.size() &&
        m_currentSlot != position) {
        BfEditViewCachedPixmap& former = *m_slots[size_t(m_currentSlot)];
        const auto ref = m_versionSlots.find(former.version);
        if (ref == m_versionSlots.end() || ref->second != m_currentSlot)
            former.Drop();
    }
    m_currentSlot = position;
}

// Gives 0 for a position out of range and for a slot without a picture, so a caller that compares
// scales treats both as nothing cached and lets any positive scale win.
double BfEditViewCacheItem::GetScale(int32_t position) const
{
    if (position < 0 || size_t(position) >= m_slots.size())
        return 0;
    const BfEditViewCachedPixmap& slot = *m_slots[size_t(position)];
    return slot.pixmap ? slot.scale : 0;
}

// The slot stays owned by the item and a later Store may cut it off, so the manager copies picture
// and scale out of it before releasing m_lock.
BfEditViewCacheItem::BfEditViewCachedPixmap* BfEditViewCacheItem::GetAt(int32_t position)
{
    if (position < 0 || size_t(position) >= m_slots.size())
        return nullptr;
    BfEditViewCachedPixmap* slot = m_slots[size_t(position)].get();
    return slot->pixmap ? slot : nullptr;
}

BfEditViewCacheItem::BfEditViewCachedPixmap* BfEditViewCacheItem::GetForVersion(int32_t version)
{
    const auto it = m_versionSlots.find(version);
    if (it == m_versionSlots.end())
        return nullptr;
    BfEditViewCachedPixmap* slot = GetAt(it->second);
    // Checked again because a slot is found by position, and its picture may be shown only for the
    // version it was grabbed for.
    return slot && slot->version == version ? slot : nullptr;
}

// Slots and version entries stay, so positions keep their meaning and a later capture can fill the
// same slot again.
void BfEditViewCacheItem::DropAll()
{
    for (auto& slot : m_slots)
        slot->Drop();
}

// ---- BfEditViewCacheManager ----

BfEditViewCacheManager::BfEditViewCacheManager(size_t byteLimit) : m_byteLimit(byteLimit) {}

BfEditViewCacheManager::~BfEditViewCacheManager() = default;

void BfEditViewCacheManager::SetUIContext(void* context)
{
    XpSingleLock lock(&m_lock);
    m_callbacks.context = context;
}

void BfEditViewCacheManager::SetGrabScreenCallback(BfGrabScreenCallback callback)
{
    XpSingleLock lock(&m_lock);
    m_callbacks.grab = callback;
}

void BfEditViewCacheManager::SetRedrawCallback(BfEditViewCallback callback)
{
    XpSingleLock lock(&m_lock);
    m_callbacks.redraw = callback;
}

void BfEditViewCacheManager::SetDeprecateCallback(BfEditViewCallback callback)
{
    XpSingleLock lock(&m_lock);
    m_callbacks.deprecate = callback;
}

void BfEditViewCacheManager::SetRemoveCallback(BfEditViewCallback callback)
{
    XpSingleLock lock(&m_lock);
    m_callbacks.remove = callback;
}

void BfEditViewCacheManager::SetGetPixmapDataCallback(BfGetPixmapDataCallback callback)
{
    XpSingleLock lock(&m_lock);
    m_getPixmapData = callback;
}

void BfEditViewCacheManager::SetDocument(const XpSharedPtr<BfDocument>& document)
{
    // Declared before the lock and swapped, so the former weak pointer is destroyed after the lock
    // is released.
    XpWeakPtr<BfDocument> weak(document);
    XpSingleLock lock(&m_lock);
    std::swap(m_document, weak);
}

void BfEditViewCacheManager::SetRenderCallback(BfRenderCachedCallback callback)
{
    XpSingleLock lock(&m_lock);
    m_render = callback;
}

BfEditViewCacheManager::Callbacks BfEditViewCacheManager::callbacks() const
{
    // Callers work from this copy, so the callbacks run without m_lock and one operation uses the
    // same set throughout, even if a setter runs meanwhile.
    XpSingleLock lock(&m_lock);
    return m_callbacks;
}

void BfEditViewCacheManager::call(BfEditViewCallback callback, void* context)
{
    if (callback)
        callback(context);
}

BfEditViewCacheManager::Grab BfEditViewCacheManager::grab(const Callbacks& cb)
{
    // The callback reports through the two output arguments alone, so callers test the pixmap to
    // learn whether there was a grab.
    Grab result;
    if (cb.grab)
        cb.grab(&result.pixmap, &result.scale, cb.context);
    return result;
}

void BfEditViewCacheManager::renderAndRedraw(const XpSharedPtr<XpPixmapBase>& pixmap,
                                             double scale, const Callbacks& cb)
{
    // The weak document is turned into a shared pointer under the lock, which keeps the document
    // alive during the render call. It is declared outside the locked block, so a last reference
    // is not released under m_lock. If the document is gone the render is skipped, but the redraw
    // is still requested.
    BfRenderCachedCallback render = nullptr;
    XpSharedPtr<BfDocument> document;
    {
        XpSingleLock lock(&m_lock);
        render = m_render;
        if (render)
            document = m_document.lock();
    }
    if (render && document)
        render(pixmap, scale, document.get());
    call(cb.redraw, cb.context);
}

BfEditViewCacheItem* BfEditViewCacheManager::findItem(const XpStringT<char>& view) const
{
    // The caller holds m_lock, and the pointer is good only until that lock is released, since
    // RemoveView and Clear may then take the item away.
    const auto it = m_views.find(view);
    return it == m_views.end() ? nullptr : it->second.get();
}

BfEditViewCacheItem* BfEditViewCacheManager::itemFor(const XpStringT<char>& view)
{
    // The map's operator[] adds a null entry for a new view, which is filled at once; findItem, by
    // contrast, never adds one. The caller holds m_lock.
    std::unique_ptr<BfEditViewCacheItem>& item = m_views[view];
    if (!item)
        item = std::make_unique<BfEditViewCacheItem>(view);
    return item.get();
}

// View names are document paths, which compare exactly here.
bool BfEditViewCacheManager::belongs(const BfEditViewCacheItem* snapshot,
                                     const XpStringT<char>& view)
{
    // A null snapshot belongs to no view, so callers may pass m_pending or m_previous unchecked
    // and dereference it after a true answer.
    return snapshot && snapshot->GetViewName() == view;
}

void BfEditViewCacheManager::CaptureScreen(const XpStringT<char>& view, int32_t version,
                                           int32_t position)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    if (!cb.grab)
        return;
    double cached = 0;
    {
        XpSingleLock lock(&m_lock);
        const BfEditViewCacheItem* item = findItem(view);
        cached = item ? item->GetScale(position) : 0;
    }
    // A full-scale picture cannot be improved on, so the grab is skipped; m_previous then stays as
    // it is.
    if (cached >= kBfEditViewFullScale)
        return;
    const Grab g = grab(cb);
    std::unique_ptr<BfEditViewCacheItem> dropped;
    {
        XpSingleLock lock(&m_lock);
        // Only a sharper picture replaces the cached one: with 0.5 cached, a grab at 0.5 is
        // discarded and one at 0.75 is stored.
        if (g.pixmap && g.scale > cached) {
            const uint64_t stamp = tick();
            itemFor(view)->Store(version, position, g.pixmap, g.scale, stamp);
            enforceLimitLocked(stamp);
        }
        // The previous snapshot goes even when the grab brought nothing. It is moved out here and
        // destroyed after the lock is released.
        dropped = std::move(m_previous);
    }
}

void BfEditViewCacheManager::StoreCommandSnapshot(const XpStringT<char>& view, int32_t version,
                                                  int32_t position)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    const Grab g = grab(cb);
    if (!g.pixmap)
        return;
    // The snapshot is a separate item with one picture at the given position, so the view's own
    // slots in m_views are untouched. Being declared before the lock, it also carries the replaced
    // m_pending out of the locked section after the swap and destroys it there.
    auto snapshot = std::make_unique<BfEditViewCacheItem>(view);
    XpSingleLock lock(&m_lock);
    const uint64_t stamp = tick();
    snapshot->Store(version, position, g.pixmap, g.scale, stamp);
    std::swap(m_pending, snapshot);
    enforceLimitLocked(stamp);
}

void BfEditViewCacheManager::SwapCommandSnapshots(const XpStringT<char>& view, int32_t position)
{
    XpSingleLock lock(&m_lock);
    // Both tests must pass, or the snapshots stay where they are: a pending snapshot of another
    // view, or one whose picture at this position was evicted, must not become the one undo shows.
    // The former m_previous moves to m_pending until the next snapshot replaces it.
    if (belongs(m_pending.get(), view) && m_pending->GetAt(position))
        std::swap(m_pending, m_previous);
}

void BfEditViewCacheManager::RestoreView(const XpStringT<char>& view, int32_t position)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    XpSharedPtr<XpPixmapBase> pixmap;
    double scale = 0;
    {
        XpSingleLock lock(&m_lock);
        BfEditViewCacheItem* item = findItem(view);
        BfEditViewCacheItem::BfEditViewCachedPixmap* slot = item ? item->GetAt(position) : nullptr;
        // Without a picture neither render nor redraw is called, though the remove callback has
        // already run.
        if (!slot)
            return;
        // The new stamp marks the picture as recently used, which moves it back in the eviction
        // order.
        slot->lastUse = tick();
        pixmap = slot->pixmap;
        scale = slot->scale;
    }
    renderAndRedraw(pixmap, scale, cb);
}

void BfEditViewCacheManager::CaptureVersionView(const XpStringT<char>& view, int32_t version,
                                                int32_t position)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    const Grab g = grab(cb);
    if (!g.pixmap)
        return;
    auto snapshot = std::make_unique<BfEditViewCacheItem>(view);
    XpSingleLock lock(&m_lock);
    const uint64_t stamp = tick();
    // The item and the snapshot share one pixmap and one stamp, so the limit counts its bytes
    // once, and the trim below spares it in both places.
    itemFor(view)->Store(version, position, g.pixmap, g.scale, stamp);
    snapshot->Store(version, position, g.pixmap, g.scale, stamp);
    std::swap(m_pending, snapshot);
    enforceLimitLocked(stamp);
}

void BfEditViewCacheManager::RestoreVersionView(const XpStringT<char>& view, int32_t version)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    XpSharedPtr<XpPixmapBase> pixmap;
    double scale = 0;
    {
        XpSingleLock lock(&m_lock);
        BfEditViewCacheItem* item = findItem(view);
        // Looked up by version rather than position, so a version whose slot was since overwritten
        // or cut off finds nothing and the view is left alone.
        BfEditViewCacheItem::BfEditViewCachedPixmap* slot =
            item ? item->GetForVersion(version) : nullptr;
        if (!slot)
            return;
        slot->lastUse = tick();
        pixmap = slot->pixmap;
        scale = slot->scale;
    }
    renderAndRedraw(pixmap, scale, cb);
}

void BfEditViewCacheManager::RestoreAfterUndo(const XpStringT<char>& view, int32_t version,
                                              int32_t position, bool captureFirst)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    // Keeps the state being left, so that a redo to this position can show it. The lock is
    // released around the grab, as the callback runs outside it.
    if (captureFirst && cb.grab) {
        double cached = 0;
        {
            XpSingleLock lock(&m_lock);
            const BfEditViewCacheItem* item = findItem(view);
            cached = item ? item->GetScale(position) : 0;
        }
        if (cached < kBfEditViewFullScale) {
            const Grab g = grab(cb);
            if (g.pixmap && g.scale > cached) {
                XpSingleLock lock(&m_lock);
                const uint64_t stamp = tick();
                itemFor(view)->Store(version, position, g.pixmap, g.scale, stamp);
                enforceLimitLocked(stamp);
            }
        }
    }
    XpSharedPtr<XpPixmapBase> pixmap;
    double scale = 0;
    {
        XpSingleLock lock(&m_lock);
        // Undo shows the state before the edit: for position 3 it reads slot 2 of the previous
        // snapshot, and for position 0 it asks for slot -1 and finds nothing. The lookup follows
        // the capture because trimming to the limit may have dropped that very picture.
        BfEditViewCacheItem::BfEditViewCachedPixmap* slot =
            belongs(m_previous.get(), view) ? m_previous->GetAt(position - 1) : nullptr;
        if (!slot)
            return;
        slot->lastUse = tick();
        pixmap = slot->pixmap;
        scale = slot->scale;
    }
    renderAndRedraw(pixmap, scale, cb);
}

void BfEditViewCacheManager::RestoreAfterRedo(const XpStringT<char>& view, int32_t version,
                                              int32_t position)
{
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
    bool atCurrent = false;
    // Stays 0 when the previous snapshot is another view's or holds no picture there, so any
    // positive scale then counts as better.
    double previousScale = 0;
    {
        XpSingleLock lock(&m_lock);
        const BfEditViewCacheItem* item = findItem(view);
        atCurrent = item && item->GetCurrentSlot() == position;
        if (belongs(m_previous.get(), view))
            previousScale = m_previous->GetScale(position - 1);
    }
    // Grabs the state before the redo only if the item's current slot is the one being redone and
    // no full-scale picture of that state exists.
    if (atCurrent && previousScale < kBfEditViewFullScale) {
        const Grab g = grab(cb);
        if (g.pixmap && g.scale > previousScale) {
            auto snapshot = std::make_unique<BfEditViewCacheItem>(view);
            XpSingleLock lock(&m_lock);
            const uint64_t stamp = tick();
            // Stored one position lower, where RestoreAfterUndo looks once SwapCommandSnapshots
            // has made this snapshot the previous one: a redo to position 3 fills slot 2.
            snapshot->Store(version, position - 1, g.pixmap, g.scale, stamp);
            std::swap(m_pending, snapshot);
            enforceLimitLocked(stamp);
        }
    }
    XpSharedPtr<XpPixmapBase> pixmap;
    double scale = 0;
    {
        XpSingleLock lock(&m_lock);
        BfEditViewCacheItem* item = findItem(view);
        BfEditViewCacheItem::BfEditViewCachedPixmap* slot = item ? item->GetAt(position) : nullptr;
        // The previous snapshot is used only when it is this view's.
        if (!slot && belongs(m_previous.get(), view))
            slot = m_previous->GetAt(position);
        if (!slot)
            return;
        slot->lastUse = tick();
        pixmap = slot->pixmap;
        scale = slot->scale;
    }
    renderAndRedraw(pixmap, scale, cb);
}

void BfEditViewCacheManager::InvalidateView(const XpStringT<char>& view)
{
    {
        XpSingleLock lock(&m_lock);
        if (BfEditViewCacheItem* item = findItem(view))
            item->DropAll();
        // An empty name matches the previous snapshot whichever view it belongs to.
        if (m_previous && (view.IsEmpty() || belongs(m_previous.get(), view)))
            m_previous->DropAll();
    }
    const Callbacks cb = callbacks();
    call(cb.deprecate, cb.context);
}

// Unlike InvalidateView this leaves the previous snapshot alone, so RestoreAfterUndo can still
// show it.
void BfEditViewCacheManager::InvalidateViewOnly(const XpStringT<char>& view)
{
    {
        XpSingleLock lock(&m_lock);
        if (BfEditViewCacheItem* item = findItem(view))
            item->DropAll();
    }
    const Callbacks cb = callbacks();
    call(cb.deprecate, cb.context);
}

void BfEditViewCacheManager::InvalidateAll()
{
    {
        XpSingleLock lock(&m_lock);
        // The items stay in the map with their slots; only Clear and RemoveView take them out.
        for (auto& entry : m_views)
            entry.second->DropAll();
        if (m_previous)
            m_previous->DropAll();
    }
    const Callbacks cb = callbacks();
    call(cb.deprecate, cb.context);
}

void BfEditViewCacheManager::RemoveView(const XpStringT<char>& view)
{
    // Both are declared outside the locked block, so the pictures are released after the lock and
    // after the remove callback has returned.
    std::unique_ptr<BfEditViewCacheItem> item;
    std::unique_ptr<BfEditViewCacheItem> previous;
    {
        XpSingleLock lock(&m_lock);
        const auto it = m_views.find(view);
        if (it != m_views.end()) {
            item = std::move(it->second);
            m_views.erase(it);
        }
        if (view.IsEmpty() || belongs(m_previous.get(), view))
            previous = std::move(m_previous);
    }
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
}

void BfEditViewCacheManager::Clear()
{
    std::map<XpStringT<char>, std::unique_ptr<BfEditViewCacheItem>> views;
    std::unique_ptr<BfEditViewCacheItem> pending;
    std::unique_ptr<BfEditViewCacheItem> previous;
    {
        XpSingleLock lock(&m_lock);
        // Swapping empties the manager in one short locked step; the old contents are destroyed
        // when the function returns, after the remove callback.
        std::swap(views, m_views);
        pending = std::move(m_pending);
        previous = std::move(m_previous);
    }
    const Callbacks cb = callbacks();
    call(cb.remove, cb.context);
}

void BfEditViewCacheManager::RemoveForDocument(BfDocument* document)
{
    BfEditViewCallback remove = nullptr;
    void* context = nullptr;
    XpSharedPtr<BfDocument> held;  // released after the lock, never under it
    {
        XpSingleLock lock(&m_lock);
        remove = m_callbacks.remove;
        context = m_callbacks.context;
        if (remove)
            held = m_document.lock();
    }
    // The pointer is only compared, never dereferenced. The callback runs just for the document
    // set here, and the cached pictures stay.
    if (remove && held && held.get() == document)
        remove(context);
}

size_t BfEditViewCacheManager::GetCachedBytes() const
{
    XpSingleLock lock(&m_lock);
    return cachedBytesLocked();
}

namespace {

// Every slot holding a picture, grouped by picture: a picture stored in an
// item and a snapshot at once counts, and goes, once.
struct Holding {
    size_t bytes = 0;
    // The highest stamp among the slots, so a picture recently shown through one slot counts as
    // recent in the others too.
    uint64_t lastUse = 0;
    std::vector<BfEditViewCacheItem::BfEditViewCachedPixmap*> slots;
};

// Groups by pixmap address and may be called for several items with the same map; a null item adds
// nothing. The map holds raw slot pointers, so m_lock must stay held while it is used.
void collect(BfEditViewCacheItem* item, std::unordered_map<const XpPixmapBase*, Holding>* out)
{
    if (!item)
        return;
    for (auto& slot : item->Slots()) {
        if (!slot->pixmap)
            continue;
        Holding& h = (*out)[slot->pixmap.get()];
        // Assigned, not added: a picture of 40 bytes in two slots counts as 40, while both slots
        // are listed for dropping.
        h.bytes = slot->pixmap->GetDataSize();
        h.lastUse = std::max(h.lastUse, slot->lastUse);
        h.slots.push_back(slot.get());
    }
}

}  // namespace

size_t BfEditViewCacheManager::cachedBytesLocked() const
{
    std::unordered_map<const XpPixmapBase*, Holding> held;
    for (const auto& entry : m_views)
        collect(entry.second.get(), &held);
    collect(m_pending.get(), &held);
    collect(m_previous.get(), &held);
    size_t total = 0;
    for (const auto& entry : held)
        total += entry.second.bytes;
    return total;
}

// Drops pictures with the lowest stamps until the total fits. With a limit of 100 and pictures of
// 40, 50 and 30 bytes stamped 1, 2 and 3, the total of 120 falls to 80 after the first drop and
// the loop ends. The caller holds m_lock.
void BfEditViewCacheManager::enforceLimitLocked(uint64_t keep)
{
    std::unordered_map<const XpPixmapBase*, Holding> held;
    for (const auto& entry : m_views)
        collect(entry.second.get(), &held);
    collect(m_pending.get(), &held);
    collect(m_previous.get(), &held);
    size_t total = 0;
    std::vector<Holding*> order;
    for (auto& entry : held) {
        total += entry.second.bytes;
        order.push_back(&entry.second);
    }
    if (total <= m_byteLimit)
        return;
    std::sort(order.begin(), order.end(),
              [](const Holding* a, const Holding* b) { return a->lastUse < b->lastUse; });
    for (Holding* h : order) {
        if (total <= m_byteLimit)
            break;
        // The picture just stored is spared, so the total can stay above the limit when it alone
        // is larger.
        if (h->lastUse == keep)
            continue;
        // A picture's memory is freed only when its last reference goes, so its slots are emptied
        // together. The size was noted earlier because the pixmap may no longer exist when it is
        // subtracted.
        for (auto* slot : h->slots)
            slot->Drop();
        total -= h->bytes;
    }
}
