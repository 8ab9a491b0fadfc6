#include "platform/files/XpLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/files/XpFileStatus.h"
#include "platform/files/XpRegularFile.h"

namespace {

// The bound quit puts on every wait that may be cut short: steady-clock
// nanoseconds, 0 while the program is not quitting. Waiters are woken when
// it is set.
std::atomic<int64_t> g_cutOff{0};
std::mutex g_waitMutex;
std::condition_variable g_waitWake;

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void XpCutLockWaits(int64_t waitMs)
{
    {
        std::lock_guard<std::mutex> wait(g_waitMutex);
        // Never 0, which means "not quitting".
        g_cutOff.store(std::max<int64_t>(SteadyNow() + std::max<int64_t>(waitMs, 0) * 1000000, 1));
    }
    g_waitWake.notify_all();
}

void XpClearLockWaitCutOff() { g_cutOff.store(0); }

int32_t XpLockFile::Acquire(const XpStringT<char>& lockPath, const Options& options)
{
    Release();
    m_path = lockPath.GetBuffer();
    m_removeWhenReleased = options.removeWhenReleased;
    const int64_t giveUp = SteadyNow() + std::max<int64_t>(options.waitMs, 0) * 1000000;
    for (;;) {
        // Non-blocking and checked: a FIFO put in the lock's place must
        // refuse the write, not hold every later one.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0)
            return XpFileStatusFromErrno(3);
        if (!XpIsRegularFileDescriptor(fd)) {
            ::close(fd);
            return kXpFileErrOpenFailed;
        }
        // A file system without these locks still lets the write go ahead.
        bool timedOut = false;
        bool told = false;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
            if (!told) {
                told = true;
                if (options.waitBegins)
                    options.waitBegins();
            }
            // Quit shortens the wait, also for one already waiting.
            const int64_t cutOff = options.cutShort ? g_cutOff.load() : 0;
            const int64_t now = SteadyNow();
            if (now >= giveUp || (cutOff != 0 && now >= cutOff)) {
                timedOut = true;
                break;
            }
            std::unique_lock<std::mutex> wait(g_waitMutex);
            g_waitWake.wait_for(wait, std::chrono::milliseconds(20), [&] {
                return options.cutShort && g_cutOff.load() != cutOff;
            });
        }
        if (timedOut) {
            ::close(fd);
            return kXpFileErrInUse;
        }
        if (!m_removeWhenReleased) {
            m_fd = fd;
            return kXpFileOK;
        }
        struct stat held = {};
        struct stat named = {};
        if (::fstat(fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            return kXpFileOK;
        }
        ::close(fd);
    }
}

void XpLockFile::Release()
{
    if (m_fd < 0)
        return;
    if (m_removeWhenReleased)
        ::unlink(m_path.c_str());
    ::close(m_fd);  // lets the next writer in
    m_fd = -1;
}
