#include "platform/files/XpFileReservation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int XpFileReservation::Create(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    struct stat st = {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    m_path = path;
    m_device = known ? st.st_dev : 0;
    m_inode = known ? st.st_ino : 0;
    return 0;
}

void XpFileReservation::Remove()
{
    struct stat st = {};
    if (!m_path.empty() && ::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device &&
        st.st_ino == m_inode && st.st_size == 0) {
        ::unlink(m_path.c_str());
    }
    m_path.clear();
}
