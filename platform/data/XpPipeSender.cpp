#include "platform/data/XpPipeSender.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// How long a write waits for room in a full pipe before it gives up.
constexpr int kWriteTimeoutMs = 5000;

bool IsFifo(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Writes all bytes to a non-blocking pipe. A receiver that goes away raises
// SIGPIPE, which is held back on this thread and discarded, so that the
// failure is reported rather than ending the process.
bool WriteWhole(int fd, const char* bytes, size_t count)
{
    sigset_t pipeSet, oldSet, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigemptyset(&pending);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet) == 0;
    const bool wasPending = masked && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);

    bool ok = true;
    bool broken = false;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, kWriteTimeoutMs);
            if (ready > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
            if (ready < 0 && errno == EINTR) continue;
        }
        broken = n < 0 && errno == EPIPE;
        ok = false;
        break;
    }

    if (masked) {
        if (broken && !wasPending) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    }
    return ok;
}

}  // namespace

void* XpStringToBytes(const XpStringT<char>& text, size_t* size)
{
    const size_t length = static_cast<size_t>(text.Length());
    void* bytes = std::malloc(length + 1);
    if (size) *size = bytes ? length + 1 : 0;
    if (bytes) std::memcpy(bytes, text.GetBuffer(), length + 1);
    return bytes;
}

XpPipeSender::XpPipeSender(const XpStringT<char>& path) : m_name(path), m_path(XpStringT<char>("") + path) {}

XpPipeSender::~XpPipeSender()
{
    (void)Close();
    if (m_cancelEvent >= 0) ::close(m_cancelEvent);
}

bool XpPipeSender::Send(const XpStringT<char>& text)
{
    size_t size = 0;
    void* bytes = XpStringToBytes(text, &size);
    if (!bytes) return false;
    (void)OpenForWrite();
    const int32_t result = Write(bytes, size);
    std::free(bytes);
    (void)Close();
    return result == kOK;
}

int32_t XpPipeSender::OpenForWrite() { return Open(true); }

int32_t XpPipeSender::Open(bool forWriting)
{
    if (m_open) return kFailed;
    if (forWriting) {
        const int fd = ::open(m_path.GetBuffer(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return kFailed;
        // Only a pipe takes messages: a file or device put at the path is
        // left alone, and the pipe's name stays for its creator to remove.
        if (!IsFifo(fd)) {
            ::close(fd);
            return kFailed;
        }
        m_descriptor = fd;
        m_open = true;
        return kOK;
    }

    {
        std::lock_guard<std::mutex> lock(m_cancelLock);
        if (m_cancelRequested) {
            m_cancelRequested = false;
            return kFailed;
        }
        if (m_cancelEvent < 0) m_cancelEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_cancelEvent < 0) return kFailed;
        (void)CreatePipe();
    }

    // Opening for reading without blocking makes this side a reader at once;
    // the wait for a writer happens in poll, where a cancel can reach it.
    const int fd = ::open(m_path.GetBuffer(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !IsFifo(fd)) {
        if (fd >= 0) ::close(fd);
        (void)ConsumeCancel();
        RemoveName();
        return kFailed;
    }
    struct pollfd waits[2] = {{fd, POLLIN, 0}, {m_cancelEvent, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(waits, 2, -1);
    } while (ready < 0 && errno == EINTR);

    if (ready < 0 || ConsumeCancel()) {
        ::close(fd);
        RemoveName();
        return kFailed;
    }
    // A writer has come: the name goes, so the next sender waits for a new pipe.
    RemoveName();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_descriptor = fd;
    m_open = true;
    return kOK;
}

int32_t XpPipeSender::CreatePipe()
{
    if (!m_created.load(std::memory_order_acquire)) {
        // The pipe is ours to remove only when this call made it.
        if (::mkfifo(m_path.GetBuffer(), 0600) == 0) m_created.store(true, std::memory_order_release);
    }
    return kOK;
}

int32_t XpPipeSender::Write(const void* bytes, size_t count)
{
    if (!m_open) return kNothingToDo;
    if (!bytes && count > 0) return kFailed;
    return WriteWhole(m_descriptor, static_cast<const char*>(bytes), count) ? kOK : kFailed;
}

int32_t XpPipeSender::Close()
{
    if (m_open) {
        const int result = ::close(m_descriptor);
        m_open = false;
        m_descriptor = 0;
        RemoveName();
        return result == 0 ? kOK : kFailed;
    }
    if (!m_created.load(std::memory_order_acquire)) return kNothingToDo;
    RemoveName();
    return kOK;
}

int32_t XpPipeSender::RemovePipe()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    m_cancelRequested = true;
    if (m_cancelEvent >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_cancelEvent, &one, sizeof one);
    }
    RemoveName();
    return kOK;
}

void XpPipeSender::RemoveName()
{
    if (m_created.exchange(false, std::memory_order_acq_rel)) ::unlink(m_path.GetBuffer());
}

bool XpPipeSender::ConsumeCancel()
{
    std::lock_guard<std::mutex> lock(m_cancelLock);
    if (m_cancelEvent >= 0) {
        uint64_t count = 0;
        (void)!::read(m_cancelEvent, &count, sizeof count);
    }
    const bool cancelled = m_cancelRequested;
    m_cancelRequested = false;
    return cancelled;
}
