#pragma once

#include <pthread.h>

namespace vexo_quenor {

// One engine thread.
class QnThread {
public:
    using Body = void* (*)(void* data);

    // Starts a thread that runs body(data). With lowPriority the thread lowers
    // its own scheduling priority (a higher nice value; never a real-time
    // class, and never less nice than its creator or its process) before the
    // body runs; failing to do so is not an error. Null,
    // with everything freed, when the thread cannot be created.
    static QnThread* Create(Body body, void* data, bool lowPriority);
    // Waits for the thread to end, then deletes it. A null thread is ignored.
    static int Join(QnThread* thread);

    // Lets tests make the next `count` creations fail as if the system had
    // refused them.
    static void FailNextCreationsForTesting(int count);

    // The nice value given to low-priority threads, unless their creator or
    // their process is nicer still: then they keep the highest of those.
    static constexpr int kLowPriorityNice = 10;

private:
    QnThread() = default;
    pthread_t handle_{};
};

}  // namespace vexo_quenor
