/*
 * Installs a hook in XpReplacementFile that flips one byte of a written file before it is read
 * back, and counts its calls in process-wide atomics, so two ReadBackFault objects alive at once
 * would share and reset one set of counters.
 */
#include "tests/support/ReadBackFault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/files/XpReplacementFile.h"

namespace tavrin::fixture {

namespace {

std::atomic<int> g_nth{0};
std::atomic<int> g_seen{0};
std::atomic<int> g_turned{0};

void TurnAByteInTheMiddle(const char* path)
{
    const int seen = ++g_seen;
    // With nth 2 the first call leaves with seen 1, the second goes on and the third leaves again;
    // 0 lets every call through.
    if (g_nth.load() != 0 && seen != g_nth.load()) return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st = {};
    unsigned char byte = 0;
    const off_t middle = ::fstat(fd, &st) == 0 ? st.st_size / 2 : 0;
    if (st.st_size > 0 && ::pread(fd, &byte, 1, middle) == 1) {
        byte = static_cast<unsigned char>(~byte);
        if (::pwrite(fd, &byte, 1, middle) == 1) ++g_turned;
    }
    ::close(fd);
}

}  // namespace

ReadBackFault::ReadBackFault(int nth)
{
    g_nth = nth;
    g_seen = 0;
    g_turned = 0;
    XpReplacementFileTesting::SetBetweenWriteAndReadBack(&TurnAByteInTheMiddle);
}

ReadBackFault::~ReadBackFault() { XpReplacementFileTesting::SetBetweenWriteAndReadBack(nullptr); }

int ReadBackFault::Seen() const { return g_seen.load(); }

int ReadBackFault::Turned() const { return g_turned.load(); }

}  // namespace tavrin::fixture
