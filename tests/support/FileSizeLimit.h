#pragma once

// A disk that takes no file longer than a given size, for the whole process until the end of the
// scope: a write beyond it fails with EFBIG, which the file layer tells as a full disk, instead of
// raising the signal that would end the program. Ok is false when the limit could not be set.

#include <signal.h>
#include <sys/resource.h>

namespace tavrin::fixture {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = m_old;
        tight.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_ok) setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return m_ok; }

private:
    struct rlimit m_old {};
    sighandler_t m_handler = SIG_DFL;
    bool m_ok = false;
};

}  // namespace tavrin::fixture
