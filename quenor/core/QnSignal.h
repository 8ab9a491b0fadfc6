#pragma once

#include <pthread.h>

#include <cstdint>

namespace vexo_quenor {

// A manual-reset event. Init is called by the owner when it starts, not at
// construction; a signal that was initialised is destroyed with its owner.
class QnSignal {
public:
    QnSignal() = default;
    QnSignal(const QnSignal&) = delete;
    QnSignal& operator=(const QnSignal&) = delete;
    ~QnSignal();

    void Init();
    // Under the mutex: set / clear the flag and wake every waiter.
    void Set();
    void Reset();
    // True at once when the flag is set. Otherwise waits once on the
    // condition, without a limit for -1, else up to milliseconds; returns the
    // flag afterwards. Wake-ups, time-outs and spurious wake-ups all simply
    // return: callers loop.
    bool Wait(int32_t milliseconds);
    bool IsSet();

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    bool initialised_ = false;
    uint8_t flag_ = 0;
};

}  // namespace vexo_quenor
