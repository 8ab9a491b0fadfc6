/*
 * Keeps, for each key with its modifiers, a map from observer to a mask of scopes, and switches
 * thread groups between raised and lowered priority. The key registry has no lock, while the group
 * manager holds one through each change, and neither owns the pointers it stores.
 */
#include "framework/settings/BfAccessKeyManager.h"

#include <algorithm>

#include "platform/sync/XpThread.h"

uint32_t BfAccessKeyManager::MakeKey(int32_t keyCode, bool first, bool second, bool third)
{
    // Key codes have to stay below bit 28, or they would run into the modifiers. Code 65 with the
    // first and third gives 0x50000041.
    uint32_t key = static_cast<uint32_t>(keyCode);
    if (first) key |= kFirstModifier;
    if (second) key |= kSecondModifier;
    if (third) key |= kThirdModifier;
    return key;
}

void BfAccessKeyManager::AddObserver(int32_t keyCode, bool first, bool second, bool third,
                                     IBfAccessKeyManagerObserver* observer, int32_t scopeMask)
{
    m_keys[MakeKey(keyCode, first, second, third)][observer] |= scopeMask;
}

void BfAccessKeyManager::RemoveObserver(int32_t keyCode, bool first, bool second, bool third,
                                        IBfAccessKeyManagerObserver* observer, int32_t scopeMask)
{
    auto key = m_keys.find(MakeKey(keyCode, first, second, third));
    if (key == m_keys.end()) return;
    auto entry = key->second.find(observer);
    if (entry != key->second.end()) entry->second &= ~scopeMask;
}

int32_t BfAccessKeyManager::GetScopeMask(uint32_t key, IBfAccessKeyManagerObserver* observer) const
{
    auto found = m_keys.find(key);
    if (found == m_keys.end()) return 0;
    auto entry = found->second.find(observer);
    return entry == found->second.end() ? 0 : entry->second;
}

int32_t BfPriorityThreadGroup::SetRaised(bool raised)
{
    // Groups begin lowered, so a first call with false leaves the thread priorities alone.
    if (raised == m_raised) return 0;
    m_raised = raised;
    for (XpThread* thread : m_threads) {
        if (!thread) continue;
        // The smaller value wins: a priority of 2 becomes 0, and -1 stays -1.
        const int32_t status = raised ? thread->SetPriority(std::min(m_priority, 0)) : thread->LowerPriority();
        if (status != 0) return status;
    }
    return 0;
}

void BfPriorityThreadGroupManager::AddGroup(BfPriorityThreadGroup* group)
{
    if (!group) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_groups.push_back(group);
}

void BfPriorityThreadGroupManager::ActivateGroup(int32_t identifier)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An identifier that no group has lowers every raised group.
    for (BfPriorityThreadGroup* group : m_groups)
        (void)group->SetRaised(group->GetGroupIdentifier() == identifier);
}

void BfPriorityThreadGroupManager::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_groups.clear();
}
