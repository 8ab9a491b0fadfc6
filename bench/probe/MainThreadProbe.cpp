// A main-thread probe for the real program, loaded into it from outside:
//
//   TAVRIN_PROBE_OUT=/tmp/probe.txt LD_PRELOAD=libtavrin_main_thread_probe.so tavrin FOLDER
//
// Nothing of it is built into the program. When the application object is
// made, a 1 ms timer starts on the main thread's event loop: it can only
// fire between two stretches of the main thread's work, so the time between
// two of its ticks bounds the longest stretch, and the thread's own
// processor time over that gap is the work the stretch did (what a loaded
// machine adds by preempting the thread is left out). The time the thread
// spent ready to run but waiting for a processor (the kernel's run delay)
// is written too: the gap less that wait is what the program held the
// window for itself, working or waiting for a lock or a disk. Lines:
//
//   S <monotonic ms> <gap ms> <main-thread processor ms> <run-queue ms>   a gap over 3 ms
//   R <monotonic ms> <resident kB>                                        four times a second
//
// The times are CLOCK_MONOTONIC, as `date +%s.%N` is not: a driver that
// wants to mark its own steps on the same scale reads /proc/uptime or
// asks the probe's file for its last line.
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Ms(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// The thread's time on a run queue so far (0 when the kernel does not say).
double RunQueueMs(int schedstat)
{
    char text[128];
    const ssize_t got = schedstat < 0 ? -1 : pread(schedstat, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
    return double(waiting) * 1e-6;
}

long ResidentKb()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(statm);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void StartProbe()
{
    const char* path = std::getenv("TAVRIN_PROBE_OUT");
    if (!path || !*path) return;
    FILE* out = std::fopen(path, "w");
    if (!out) return;
    std::setvbuf(out, nullptr, _IOLBF, 0);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    struct State {
        double wall = 0, cpu = 0, queued = 0, rss = 0;
        int schedstat = -1;
    };
    // Opened on the main thread: the file is that thread's.
    const int schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    auto* state = new State{Ms(CLOCK_MONOTONIC), Ms(CLOCK_THREAD_CPUTIME_ID), RunQueueMs(schedstat), 0, schedstat};
    QObject::connect(timer, &QTimer::timeout, timer, [out, state] {
        const double wall = Ms(CLOCK_MONOTONIC), cpu = Ms(CLOCK_THREAD_CPUTIME_ID);
        const double queued = RunQueueMs(state->schedstat);
        const double gap = wall - state->wall, work = cpu - state->cpu;
        if (gap > 3.0) std::fprintf(out, "S %.3f %.3f %.3f %.3f\n", wall, gap, work, queued - state->queued);
        if (wall - state->rss >= 250.0) {
            std::fprintf(out, "R %.3f %ld\n", wall, ResidentKb());
            state->rss = wall;
        }
        // The probe's own time is not the next stretch's.
        state->wall = Ms(CLOCK_MONOTONIC);
        state->cpu = Ms(CLOCK_THREAD_CPUTIME_ID);
        state->queued = RunQueueMs(state->schedstat);
    });
    QObject::connect(timer, &QObject::destroyed, [out, state] {
        std::fclose(out);
        if (state->schedstat >= 0) close(state->schedstat);
        delete state;
    });
    // Started from the event loop: the application object is still being made.
    QTimer::singleShot(0, timer, [timer] { timer->start(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
