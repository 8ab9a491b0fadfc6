/*
 * Keeps one flag under a mutex and pairs it with a condition variable, so threads can sleep until
 * another changes it. Init must run before any other call, because the rest lock the mutex without
 * checking that it exists.
 */
#include "quenor/core/QnSignal.h"

#include <ctime>

namespace vexo_quenor {

QnSignal::~QnSignal() {
    if (initialised_) {
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
    }
}

void QnSignal::Init() {
    // A repeated call leaves the flag and any waiters untouched.
    if (initialised_) return;
    pthread_mutex_init(&mutex_, nullptr);
    // Deadlines on the monotonic clock, so that a change of the wall clock
    // neither stretches nor cuts a wait.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
    flag_ = 0;
    initialised_ = true;
}

void QnSignal::Set() {
    pthread_mutex_lock(&mutex_);
    flag_ = 1;
    pthread_cond_broadcast(&condition_);
    pthread_mutex_unlock(&mutex_);
}

void QnSignal::Reset() {
    pthread_mutex_lock(&mutex_);
    flag_ = 0;
    // Waiters woken here normally find the flag clear, so their Wait returns false before its
    // deadline.
    pthread_cond_broadcast(&condition_);
    pthread_mutex_unlock(&mutex_);
}

bool QnSignal::IsSet() {
    pthread_mutex_lock(&mutex_);
    const bool set = flag_ != 0;
    pthread_mutex_unlock(&mutex_);
    return set;
}

bool QnSignal::Wait(int32_t milliseconds) {
    pthread_mutex_lock(&mutex_);
    if (flag_ == 0) {
        if (milliseconds == -1) {
            pthread_cond_wait(&condition_, &mutex_);
        } else {
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            const int32_t wait = milliseconds < 0 ? 0 : milliseconds;
            deadline.tv_sec += wait / 1000;
            deadline.tv_nsec += static_cast<long>(wait % 1000) * 1000000L;
            // pthread_cond_timedwait rejects nanoseconds of a full second or more: 1500 ms from
            // 10.7 s gives 11 s plus 1200000000 ns, carried to 12.2 s.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&condition_, &mutex_, &deadline);
        }
    }
    const bool set = flag_ != 0;
    pthread_mutex_unlock(&mutex_);
    return set;
}

}  // namespace vexo_quenor
