#pragma once
// Statuses of the thread and lock layer. 0 is success; a failure has bit 15
// set and category 2 (0x82xx).

#include <cstdint>

enum : int32_t {
    kXpSyncOk = 0,
    kXpSyncFailed = 0x8200,        // any other failure of the system call
    kXpSyncBusy = 0x8201,          // busy, timed out or would block
    kXpSyncNotPermitted = 0x8202,  // EPERM, e.g. unlocking a mutex not held
    kXpSyncNotSupported = 0x8203,  // ENOSYS from the scheduling calls
    kXpSyncNoSemaphore = 0x8204,   // the named mutex has no usable system semaphore
    kXpSyncJoinSelf = 0x8205,      // a thread tried to join itself
    kXpSyncInvalid = 0x8206,       // invalid argument
    kXpSyncBadSchedParam = 0x8207, // scheduling parameter rejected
};

// Maps the result of a pthread mutex or condition call to a status.
int32_t XpSyncStatusFromPosix(int result);
