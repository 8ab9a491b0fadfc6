#include "quenor/core/QnThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

namespace vexo_quenor {

namespace {

std::atomic<int> gFailCreations{0};

// The start record belongs to the new thread, which frees it once the body
// has returned.
struct StartRecord {
    QnThread::Body body;
    void* data;
    bool lowPriority;
};

// The nice value of a thread (or of the process by its id); the lowest one (-20) when it cannot
// be read, so that it never decides.
int NiceOf(id_t who) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, who);
    return errno == 0 ? nice : -20;
}

void* Trampoline(void* argument) {
    auto* record = static_cast<StartRecord*>(argument);
    if (record->lowPriority) {
        // On Linux the nice value of a thread id applies to that thread alone. The thread
        // starts with its creator's; it only ever becomes nicer than that and than its
        // process: in a process started nicer than kLowPriorityNice, a program allowed to
        // raise priorities would otherwise make its engine threads less nice than itself.
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        const int inherited = NiceOf(tid);
        const int wanted = std::max({QnThread::kLowPriorityNice, inherited, NiceOf(static_cast<id_t>(getpid()))});
        if (wanted != inherited) (void)setpriority(PRIO_PROCESS, tid, wanted);
    }
    void* result = record->body(record->data);
    delete record;
    return result;
}

}  // namespace

void QnThread::FailNextCreationsForTesting(int count) { gFailCreations.store(count); }

QnThread* QnThread::Create(Body body, void* data, bool lowPriority) {
    int pending = gFailCreations.load();
    while (pending > 0 && !gFailCreations.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) return nullptr;

    auto* thread = new (std::nothrow) QnThread;
    auto* record = new (std::nothrow) StartRecord{body, data, lowPriority};
    if (thread == nullptr || record == nullptr || pthread_create(&thread->handle_, nullptr, Trampoline, record) != 0) {
        delete record;
        delete thread;
        return nullptr;
    }
    return thread;
}

int QnThread::Join(QnThread* thread) {
    if (thread == nullptr) return 0;
    pthread_join(thread->handle_, nullptr);
    delete thread;
    return 0;
}

}  // namespace vexo_quenor
