#pragma once
// The lock file beside a file that several copies of the program read,
// merge and write in turns (the settings files, a folder's label file, the
// thumbnail cache's folders). A copy holds it (flock) only while it does
// that, so the wait for it is bounded: a lock held far longer belongs to a
// copy that is stopped or stuck, and the waiter gives up. The wait holds no
// mutex, polls the lock without blocking on it, and is woken when quit cuts
// it short. A FIFO or device put in the lock file's place is refused, never
// waited on.

#include <cstdint>
#include <string>

#include "platform/strings/XpString.h"

class XpLockFile {
public:
    struct Options {
        // How long another holder is waited for; 0 only tries.
        int64_t waitMs = 0;
        // XpCutLockWaits bounds the wait too.
        bool cutShort = false;
        // The lock file exists only while held: the holder removes it before
        // letting go, and a copy that got its lock on a file removed
        // meanwhile tries again.
        bool removeWhenReleased = false;
        // Called once when the wait begins (another copy holds the lock).
        void (*waitBegins)() = nullptr;
    };

    XpLockFile() = default;
    XpLockFile(const XpLockFile&) = delete;
    XpLockFile& operator=(const XpLockFile&) = delete;
    ~XpLockFile() { Release(); }

    // 0 once held; kXpFileErrInUse when another holder kept it past the
    // wait; else the status of opening it (kXpFileErrOpenFailed for what is
    // no regular file).
    int32_t Acquire(const XpStringT<char>& lockPath, const Options& options);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_removeWhenReleased = false;
};

// Quit: from now on every wait that may be cut short gives up `waitMs` from
// now at the latest, one already waiting included. XpClearLockWaitCutOff
// lifts that bound.
void XpCutLockWaits(int64_t waitMs);
void XpClearLockWaitCutOff();
