// The processor time the calling thread has used. Limits on how long a test's
// own work may take are measured with it rather than with the wall clock,
// which also counts the time other programs of a busy machine hold the
// processors: the limit then tells a slow algorithm from a loaded machine.
#pragma once

#include <time.h>

namespace tavrin::fixture {

inline double ThreadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace tavrin::fixture
