/*
 * Keeps the versions in a map sorted by id, with two separate marks, current and active, that
 * refer to versions by id. LoadFromImage replaces everything at once; AddVersion and RemoveVersion
 * then change single entries. The mutex is recursive because AddVersion and GetActiveVersion call
 * other locking methods while they hold it. Versions are handed out as shared pointers, so a
 * caller can keep one after it has left the stack, and a change made through the pointer is seen
 * by other holders.
 */
#include "document/versions/BfVersionStack.h"

#include "framework/app/BfApplication.h"

#include <iterator>
#include <vector>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

void BfVersionStack::SetOwner(int32_t documentType)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_ownerType = documentType;
}

bool BfVersionStack::IsForRawDocument() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_ownerType == kRawDocumentType;
}

int32_t BfVersionStack::GetVersionCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int32_t>(m_versions.size());
}

XpSharedPtr<BfVersionData> BfVersionStack::GetVersionAt(int32_t index) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
    // rejects both ends of the range.
    if (static_cast<uint32_t>(index) >= m_versions.size()) return {};
    return std::next(m_versions.begin(), index)->second;
}

// The result is 64 bits wide so that -1 cannot be confused with an id, which may use the whole
// uint32_t range.
int64_t BfVersionStack::GetVersionIdAt(int32_t index) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (static_cast<uint32_t>(index) >= m_versions.size()) return -1;
    return std::next(m_versions.begin(), index)->first;
}

int32_t BfVersionStack::GetVersionIndex(uint32_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto found = m_versions.find(id);
    if (found == m_versions.end()) return -1;
    // An index is a position, not an id: with ids 0, 2 and 5, id 5 has index 2. Adding or removing
    // a lower id shifts it.
    return static_cast<int32_t>(std::distance(m_versions.begin(), found));
}

XpSharedPtr<BfVersionData> BfVersionStack::FindVersion(uint32_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto found = m_versions.find(id);
    return found == m_versions.end() ? XpSharedPtr<BfVersionData>() : found->second;
}

uint32_t BfVersionStack::AddVersion(const BfVersionData& source, bool assignNewId)
{
    // Adding a version and putting a deleted one back both count as a creation.
    if (BfIsApplicationCreated())
        if (BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager())
            statistics->CountEditVersionCreate();
    // Cloned before the stack's lock is taken, as the clone may copy a whole cached pixmap.
    XpSharedPtr<BfVersionData> version = source.Clone();
    version->SetDateTime(XpDateTime::GetCurrentTime());
    // Holds a displaced version until after the unlock, because locals are destroyed in reverse
    // order.
    XpSharedPtr<BfVersionData> replaced;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The id is chosen and used under the same lock, so two threads adding at once cannot receive
    // the same one.
    if (assignNewId) version->SetId(GetNextVersionId());
    const uint32_t id = version->GetId();
    XpSharedPtr<BfVersionData>& slot = m_versions[id];
    replaced = slot;
    slot = version;
    // Neither mark moves here; showing the new version takes a separate SetActiveVersionId.
    return id;
}

uint32_t BfVersionStack::GetNextVersionId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Gaps are not refilled: ids 0, 1 and 4 give 5. Once 4 is removed the next id is 2, so a
    // removed top id can come back.
    return m_versions.empty() ? 0 : m_versions.rbegin()->first + 1;
}

// Needs the lock held, the id already erased and at least one version left. With 0, 2 and 5
// remaining, removing 3 gives 5, and removing 7 also gives 5, the last one below.
uint32_t BfVersionStack::nearestLocked(uint32_t removed) const
{
    const auto above = m_versions.upper_bound(removed);
    if (above != m_versions.end()) return above->first;
    return m_versions.rbegin()->first;
}

bool BfVersionStack::RemoveVersion(uint32_t id)
{
    XpSharedPtr<BfVersionData> released;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto found = m_versions.find(id);
    // Refusing to erase the last version also guarantees nearestLocked a non-empty map.
    if (found == m_versions.end() || m_versions.size() == 1) return false;
    released = found->second;
    m_versions.erase(found);
    if (m_activeId == id) m_activeId = nearestLocked(id);
    if (m_currentId == id) m_currentId = nearestLocked(id);
    return true;
}

uint32_t BfVersionStack::GetCurrentVersionId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_currentId;
}

void BfVersionStack::SetCurrentVersionId(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_currentId = id;
}

uint32_t BfVersionStack::GetActiveVersionId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_activeId;
}

void BfVersionStack::SetActiveVersionId(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The id is stored without a lookup; while no version has it, GetActiveVersion returns an
    // empty pointer.
    m_activeId = id;
}

XpSharedPtr<BfVersionData> BfVersionStack::GetActiveVersion() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return FindVersion(m_activeId);
}

void BfVersionStack::LoadFromImage(vexo_quenor::IQnImage* image)
{
    // Built outside the lock, then swapped in at once, so a reader sees
    // either the old versions or all the new ones.
    std::map<uint32_t, XpSharedPtr<BfVersionData>> versions;
    uint32_t current = 0;
    if (image) {
        const int32_t count = image->GetVersionCount();
        // These values apply when the image has no record 0 to read them from.
        int32_t hvkMode = 0, hvkAnkle = 0, hvkShoulder = 50, hvkShadowDetail = 50;
        if (const vexo_quenor::QnUserParameter* asShot = count > 0 ? image->GetVersion(0) : nullptr) {
            hvkMode = asShot->enableHVK;
            hvkAnkle = asShot->HVKAnkle;
            hvkShoulder = asShot->HVKShoulder;
            hvkShadowDetail = asShot->HVKShadowDetail;
        }
        for (int32_t i = 0; i < count; ++i) {
            const vexo_quenor::QnUserParameter* record = image->GetVersion(i);
            // A skipped record leaves a gap, since ids are the image's own indices: with record 1
            // null, ids 0 and 2 remain.
            if (!record) continue;
            const vexo_quenor::QnUserParameter copy(*record);
            XpSharedPtr<BfVersionData> version(new BfVersionData);
            version->SetFromUserParameter(copy, static_cast<uint32_t>(i), hvkMode, hvkAnkle, hvkShoulder,
                                          hvkShadowDetail, image);
            versions[static_cast<uint32_t>(i)] = version;
        }
        const int32_t imageCurrent = image->GetCurrentVersion();
        // The sign is tested before the cast. A negative index, or one whose record was skipped,
        // leaves the mark at 0.
        if (imageCurrent >= 0 && versions.count(static_cast<uint32_t>(imageCurrent)))
            current = static_cast<uint32_t>(imageCurrent);
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_versions.swap(versions);
    // The marks change under the same lock as the map, so GetActiveVersion cannot pair an old mark
    // with the new versions.
    m_currentId = current;
    m_activeId = current;
    // The old versions are released when `versions` goes, after the lock.
}
