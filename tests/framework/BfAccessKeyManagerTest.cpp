/*
 * Covers three small settings helpers: access keys that are registered per observer with a scope
 * mask, the current tool, and thread groups of which activating one lowers the others. A key is
 * one integer with the modifiers in the high bits, so the same letter with another modifier is a
 * separate registration.
 */
#include "framework/settings/BfAccessKeyManager.h"

#include <gtest/gtest.h>

#include "platform/sync/XpThread.h"

namespace {

// Only its address matters: the tests use it to tell registrations apart.
class NullObserver final : public IBfAccessKeyManagerObserver {
public:
    void OnAccessKey(int32_t, bool) override {}
};

TEST(BfAccessKeyManagerTest, KeysCarryTheModifierBitsAboveTheKeyCode)
{
    const uint32_t selectAll = BfAccessKeyManager::MakeKey(65, true, false, false);
    EXPECT_EQ(selectAll & 0xFFFFu, 65u);
    EXPECT_NE(selectAll & (1u << 28), 0u);
    EXPECT_EQ(selectAll & (1u << 29), 0u);
    EXPECT_EQ(selectAll & (1u << 30), 0u);
    EXPECT_EQ(BfAccessKeyManager::MakeKey(65, false, true, true), 65u | (1u << 29) | (1u << 30));
}

TEST(BfAccessKeyManagerTest, ScopeMasksAreOredInAndClearedBitByBit)
{
    BfAccessKeyManager keys;
    NullObserver browser;
    NullObserver other;
    const uint32_t key = BfAccessKeyManager::MakeKey(65, true, false, false);
    keys.AddObserver(65, true, false, false, &browser, 1);
    keys.AddObserver(65, true, false, false, &browser, 2);
    // Adding the same pair again merges the masks: 1 | 2 = 3. Removing 1 leaves 2.
    EXPECT_EQ(keys.GetScopeMask(key, &browser), 3);
    keys.RemoveObserver(65, true, false, false, &browser, 1);
    EXPECT_EQ(keys.GetScopeMask(key, &browser), 2);
    // Another modifier is another key.
    keys.RemoveObserver(65, false, false, false, &browser, 2);
    EXPECT_EQ(keys.GetScopeMask(key, &browser), 2);
    keys.RemoveObserver(65, true, false, false, &browser, 2);
    EXPECT_EQ(keys.GetScopeMask(key, &browser), 0);
    EXPECT_EQ(keys.GetScopeMask(key, &other), 0);

    keys.SetScope(BfAccessKeyManager::kScopeEdit);
    EXPECT_EQ(keys.GetScope(), 4);
}

TEST(BfOperationSettingsTest, TheToolDefaultsToTheHandAndKeepsWhatIsSet)
{
    BfOperationSettings settings;
    EXPECT_EQ(settings.GetTool(), BfOperationSettings::kToolHand);
    settings.SetTool(2);
    EXPECT_EQ(settings.GetTool(), 2);
}

int32_t Idle(void*) { return 0; }

TEST(BfPriorityThreadGroupTest, ActivatingAGroupRaisesItAndLowersTheOthers)
{
    // A real thread, so that raising the group has something to act on.
    XpThread* thread = XpThread::Create(&Idle, nullptr);
    ASSERT_NE(thread, nullptr);
    BfPriorityThreadGroup mainGroup(0, 5);
    BfPriorityThreadGroup other(1, 0);
    mainGroup.AddThread(thread);
    BfPriorityThreadGroupManager groups;
    groups.AddGroup(&mainGroup);
    groups.AddGroup(&other);
    groups.ActivateGroup(0);
    EXPECT_TRUE(mainGroup.IsRaised());
    EXPECT_FALSE(other.IsRaised());
    // Setting the same state again changes nothing.
    EXPECT_EQ(mainGroup.SetRaised(true), 0);
    groups.ActivateGroup(1);
    EXPECT_FALSE(mainGroup.IsRaised());
    EXPECT_TRUE(other.IsRaised());
    groups.Clear();
    // After Clear the manager no longer knows the groups, so mainGroup stays lowered as the
    // previous activation left it.
    groups.ActivateGroup(0);
    EXPECT_FALSE(mainGroup.IsRaised());
    // The group was given the raw thread pointer, so the join waits until the last group call is
    // done.
    XpThread::Join(thread);
}

}  // namespace
