#pragma once
// Small shared state of the application: the keyboard-shortcut registry, the
// edit window's mouse tool and the priority thread groups.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class XpThread;

class IBfAccessKeyManagerObserver {
public:
    virtual ~IBfAccessKeyManagerObserver() = default;
    virtual void OnAccessKey(int32_t keyCode, bool firstModifier) = 0;
};

// Who answers which key in which scopes. Main thread only.
class BfAccessKeyManager {
public:
    enum : int32_t { kScopeNone = 0, kScopeBrowser = 1, kScopeLightbox = 2, kScopeEdit = 4 };
    enum : uint32_t { kFirstModifier = 1u << 28, kSecondModifier = 1u << 29, kThirdModifier = 1u << 30 };

    // The key code or-ed with the modifier bits.
    static uint32_t MakeKey(int32_t keyCode, bool first, bool second, bool third);

    // Or-s the mask into the observer's mask for the key.
    void AddObserver(int32_t keyCode, bool first, bool second, bool third, IBfAccessKeyManagerObserver* observer,
                     int32_t scopeMask);
    // Clears the mask's bits; the entry stays, possibly with mask 0.
    void RemoveObserver(int32_t keyCode, bool first, bool second, bool third,
                        IBfAccessKeyManagerObserver* observer, int32_t scopeMask);
    void SetScope(int32_t scope) { m_scope = scope; }
    int32_t GetScope() const { return m_scope; }
    // The observer's mask for the key; 0 when it has none.
    int32_t GetScopeMask(uint32_t key, IBfAccessKeyManagerObserver* observer) const;

private:
    std::map<uint32_t, std::map<IBfAccessKeyManagerObserver*, int32_t>> m_keys;
    int32_t m_scope = kScopeNone;
};

class BfOperationSettings {
public:
    enum : int32_t { kToolHand = 0, kToolZoom = 1, kToolAreaSelection = 2 };
    virtual ~BfOperationSettings() = default;
    int32_t GetTool() const { return m_tool; }
    void SetTool(int32_t tool) { m_tool = tool; }

private:
    int32_t m_tool = kToolHand;
};

// The threads of one window, whose scheduling the group changes together.
// Threads are never given more than normal priority: raising sets the
// group's priority but no higher than normal, lowering lowers by one step.
class BfPriorityThreadGroup {
public:
    BfPriorityThreadGroup(int32_t identifier, int32_t priority) : m_identifier(identifier), m_priority(priority) {}
    virtual ~BfPriorityThreadGroup() = default;
    virtual int32_t GetGroupIdentifier() const { return m_identifier; }

    void AddThread(XpThread* thread) { m_threads.push_back(thread); }
    bool IsRaised() const { return m_raised; }
    // 0, or the status of the first thread that failed.
    int32_t SetRaised(bool raised);

private:
    int32_t m_identifier;
    std::vector<XpThread*> m_threads;
    bool m_raised = false;
    int32_t m_priority;
};

class BfPriorityThreadGroupManager {
public:
    virtual ~BfPriorityThreadGroupManager() = default;
    // Not owned.
    void AddGroup(BfPriorityThreadGroup* group);
    // Raises the groups with that identifier and lowers the others; failures
    // to change a priority are ignored.
    void ActivateGroup(int32_t identifier);
    // Empties the list without deleting the groups.
    void Clear();

private:
    std::vector<BfPriorityThreadGroup*> m_groups;
    std::mutex m_lock;
};
