/*
 * Gives each entry an identity from one process-wide registry and guards its changing state with
 * the entry's own lock. The constructor takes a number and the destructor gives it back, so a
 * number stays reserved for as long as anyone holds the entry, even after a cache has dropped it.
 * Pixels leave through ReleaseRamCache and come back through SetPixmap, while path, identity and
 * byte length stay as constructed and are read without the lock.
 */
#include "browser/cache/BcCacheItem.h"

#include <memory>
#include <set>

#include "imageio/pixmap/XpPixmapTools.h"

namespace {

constexpr int32_t kRotateFailed = static_cast<int32_t>(0x8000);

// The identities of the living entries of every cache, and the counter.
struct IdRegistry {
    std::mutex lock;
    std::set<int32_t> alive;
    int32_t next = BcCacheItem::kFirstId;
};

IdRegistry& Registry()
{
    static IdRegistry* registry = new IdRegistry();  // entries may outlive static destruction
    return *registry;
}

// After 65536 comes 11, not 10: the first number is handed out at the start of the count and is
// not part of the later rounds.
int32_t Advance(int32_t id) { return id >= BcCacheItem::kLastId ? BcCacheItem::kFirstId + 1 : id + 1; }

int32_t TakeId()
{
    IdRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    constexpr int32_t kNumbers = BcCacheItem::kLastId - BcCacheItem::kFirstId + 1;
    // Each try moves the counter on, even when the number turns out to be taken. The bound of
    // 65536 - 10 + 1 = 65527 tries ends the search when every number is held by a living entry.
    for (int32_t tries = 0; tries < kNumbers; ++tries) {
        const int32_t id = registry.next;
        registry.next = Advance(id);
        if (registry.alive.insert(id).second) return id;
    }
    return 0;
}

void ReleaseId(int32_t id)
{
    // 0 means that no number was free at construction, so nothing was registered under it.
    if (id == 0) return;
    IdRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    registry.alive.erase(id);
}

}  // namespace

BcCacheItem::BcCacheItem(const XpStringT<char>& path, XpPixmapRGBA8* pixmap, int32_t rotation)
    : m_path(path), m_id(TakeId()), m_pixmap(pixmap), m_rotation(rotation)
{
    if (pixmap) {
        m_byteSize = uint32_t(pixmap->GetDataSize());
        m_size = XpSizeTemplate<long>(pixmap->GetWidth(), pixmap->GetHeight());
    }
}

BcCacheItem::~BcCacheItem() { ReleaseId(m_id); }

bool BcCacheItem::IsIdAlive(int32_t id)
{
    IdRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    return registry.alive.count(id) != 0;
}

void BcCacheItem::SetNextIdForTesting(int32_t id)
{
    IdRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    registry.next = id;
}

XpSharedPtr<XpPixmapBase> BcCacheItem::GetPixmap() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pixmap;
}

bool BcCacheItem::HasPixmap() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return bool(m_pixmap);
}

bool BcCacheItem::SetPixmap(XpPixmapRGBA8* pixmap)
{
    // On false the caller still owns the pixel map; on true the entry does. The length must match
    // because the caches add and subtract GetByteSize, which never changes after construction.
    if (!pixmap || pixmap->GetDataSize() != m_byteSize) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_pixmap = XpSharedPtr<XpPixmapBase>(pixmap);
    m_size = XpSizeTemplate<long>(pixmap->GetWidth(), pixmap->GetHeight());
    return true;
}

void BcCacheItem::ReleaseRamCache()
{
    // Declared before the lock guard and so destroyed after it: if this is the last reference, the
    // pixels are freed with the lock already released.
    XpSharedPtr<XpPixmapBase> released;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_pixmap) return;
    m_size = XpSizeTemplate<long>(m_pixmap->GetWidth(), m_pixmap->GetHeight());
    released = m_pixmap;
    m_pixmap.reset();
}

XpSizeTemplate<long> BcCacheItem::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_size;
}

bool BcCacheItem::IsInUse() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inUse;
}

void BcCacheItem::SetInUse(bool inUse)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_inUse = inUse;
}

int32_t BcCacheItem::GetRotation() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rotation;
}

int32_t BcCacheItem::Rotate(int32_t rotation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (rotation == kNoRotation || rotation == m_rotation || !m_pixmap) return 0;
    // A picture whose own rotation is unknown cannot be turned relative to it.
    if (m_rotation < 0 || m_rotation > 3 || rotation < 0 || rotation > 3) return kRotateFailed;
    const auto* source = dynamic_cast<const XpPixmapRGBA8*>(m_pixmap.get());
    if (!source) return kRotateFailed;
    using namespace XpPixmapTools;
    XpPixmapRGBA8* turned = nullptr;
    // Adding 4 keeps the difference from going negative: from rotation 3 to 1 it is (1 - 3 + 4) %
    // 4 = 2, a half turn. 0 cannot occur, as equal rotations returned above, so the default case
    // is 3.
    switch ((rotation - m_rotation + 4) % 4) {
    case 1: turned = RotatePixmap(source, RotateLeft90<XpPixmapRGBA8>(), CopyXpint32u()); break;
    case 2: turned = RotatePixmap(source, RotateLeft180<XpPixmapRGBA8>(), CopyXpint32u()); break;
    default: turned = RotatePixmap(source, RotateRight90<XpPixmapRGBA8>(), CopyXpint32u()); break;
    }
    if (!turned) return kRotateFailed;
    // The turned copy replaces the old map instead of changing it, so callers that got the old one
    // from GetPixmap keep it as it was.
    m_pixmap = XpSharedPtr<XpPixmapBase>(turned);
    m_size = XpSizeTemplate<long>(turned->GetWidth(), turned->GetHeight());
    m_rotation = rotation;
    return 0;
}

void BcCacheItem::SetFileTime(const XpDateTime& time, const FileStamp& stamp)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileTime = time;
    m_stamp = stamp;
}

XpDateTime BcCacheItem::GetFileTime() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fileTime;
}

BcCacheItem::FileStamp BcCacheItem::GetFileStamp() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stamp;
}

BcLightboxCacheItem::ViewState BcLightboxCacheItem::GetViewState() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    ViewState state = m_view;
    // Rotate changes m_rotation but not m_view, so the copy in m_view may be out of date.
    state.rotation = m_rotation;
    return state;
}

void BcLightboxCacheItem::SetViewState(const ViewState& state)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_view = state;
    m_rotation = state.rotation;
}
