#pragma once
// The base of cancellable long operations. Cancellation may be requested
// from any thread at any time; the operation notices it at its own
// checkpoints and records its end once.

#include <atomic>
#include <cstdint>

#include "framework/core/BfObject.h"

class BfTransactionObject : public BfObject {
public:
    ~BfTransactionObject() override = default;

    virtual int32_t Cancel()
    {
        m_cancelled.store(true);
        return 0;
    }
    virtual bool IsCancelled() const { return m_cancelled.load(); }
    virtual int32_t Idle() { return 0; }
    virtual bool IsFinished() const { return m_finished.load(); }

    void SetFinished(int32_t result)
    {
        m_result.store(result);
        m_finished.store(true);  // after the result, so a reader that sees finished sees it
    }
    int32_t GetResult() const { return m_result.load(); }

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int32_t> m_result{0};
};
