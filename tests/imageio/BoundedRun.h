#pragma once

// Runs a piece of reading work in a child process whose memory may grow by a fixed amount only,
// so that a reader which allocates what a hostile file declares fails there instead of taking
// the machine's memory. The child's processor time is capped too (generously: a cap, not a
// speed test), so a reader that loops for long is stopped and seen.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace imageio_test {

struct BoundedRun {
    bool finished = false;  // false: killed (out of memory in a sanitizer, processor cap, crash)
    int32_t result = -1;    // what the work returned, when it finished
    double cpuSeconds = 0;
};

// The process's data segment (VmData) in bytes; 0 when unknown.
inline uint64_t DataSegmentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// The work's memory may grow by extraBytes beyond what the process holds when it starts; what
// the kernel refuses beyond that, malloc reports as null.
inline BoundedRun RunBounded(uint64_t extraBytes, const std::function<int32_t()>& work)
{
    constexpr rlim_t kCpuSeconds = 60;
    BoundedRun run;
    int fds[2];
    if (::pipe(fds) != 0) return run;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const uint64_t now = DataSegmentBytes();
        rlimit data{};
        rlimit cpu{kCpuSeconds, kCpuSeconds + 5};
        data.rlim_cur = data.rlim_max = static_cast<rlim_t>(now + extraBytes);
        if (now == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
            ::_exit(2);
        const int32_t result = work();
        ::_exit(::write(fds[1], &result, sizeof result) == sizeof result ? 0 : 3);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return run;
    }
    int32_t result = -1;
    const ssize_t got = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == sizeof result;
    run.result = result;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

}  // namespace imageio_test
