#include "quenor/core/QnThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

void* Trampoline(void* argument) {
    auto* record = static_cast<StartRecord*>(argument);
    if (record->lowPriority) {
        // On Linux the nice value of a thread id applies to that thread alone.
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        (void)setpriority(PRIO_PROCESS, tid, QnThread::kLowPriorityNice);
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
