/*
 * Takes write access away from a path in the constructor and gives it back in the destructor, with
 * the members recording which of two means was used so that just that one is undone.
 */
#include "tests/support/ReadOnlyPath.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::fixture {

ReadOnlyPath::ReadOnlyPath(const std::string& path) : m_path(path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    m_mode = st.st_mode & 07777;
    if (geteuid() == 0) {
        m_immutable = SetImmutable(true);
        m_ok = m_immutable;
    } else {
        m_ok = chmod(path.c_str(), m_mode & ~0222u) == 0;
    }
}

ReadOnlyPath::~ReadOnlyPath()
{
    if (m_immutable)
        SetImmutable(false);
    else if (m_ok)
        chmod(m_path.c_str(), m_mode);
}

bool ReadOnlyPath::SetImmutable(bool on)
{
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The other flags just read are kept, since FS_IOC_SETFLAGS replaces the whole set.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

}  // namespace tavrin::fixture
