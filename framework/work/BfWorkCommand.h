#pragma once
// A named unit of background work for the first-generation thread manager.
// Each poster defines one subclass named after itself with the suffix
// "Executor"; its Execute compares the name with the names the owner posts
// and calls the owner's matching method on the worker thread. The priority is
// one fixed value per kind of work; it is stored for the subclasses and never
// used for ordering (commands start in posting order).

#include <atomic>
#include <cstdint>

#include "framework/core/BfObject.h"
#include "platform/strings/XpString.h"

class BfWorkCommand : public BfObject {
public:
    BfWorkCommand(int32_t priority, void* target, const XpStringT<char>& name)
        : m_priority(priority), m_target(target), m_name(name)
    {
    }
    ~BfWorkCommand() override = default;

    // Runs on a worker thread; must not touch user-interface objects. A long
    // Execute asks BfThreadManager::IsTaskAlive(own task number, true) at
    // checkpoints of its own and returns early when it answers false. The
    // status is not read.
    virtual int32_t Execute() = 0;

    int32_t GetPriority() const { return m_priority; }
    void* GetTarget() const { return m_target; }
    const XpStringT<char>& GetName() const { return m_name; }
    // 0 until posted.
    uint32_t GetTaskNumber() const { return m_taskNumber.load(); }
    void SetTaskNumber(uint32_t number) { m_taskNumber.store(number); }

private:
    int32_t m_priority;
    void* m_target;
    XpStringT<char> m_name;
    std::atomic<uint32_t> m_taskNumber{0};
};
