/*
 * Takes a file name by creating it empty and noting its status, then gives the name back by
 * deleting that file only while the status still matches and the size is 0.
 */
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
    m_made = XpFileAsRead{};
    // Read through the descriptor, not the path, so the noted identity is the created file's even
    // if the name is replaced at once.
    m_made.exists = ::fstat(fd, &m_made.status) == 0;
    m_made.nameOnly = true;
    ::close(fd);
    m_path = path;
    return 0;
}

void XpFileReservation::Remove()
{
    struct stat st = {};
    if (!m_path.empty() && m_made.exists && ::lstat(m_path.c_str(), &st) == 0 &&
        XpIsSameFileAsRead(m_made.status, st) && st.st_size == 0) {
        ::unlink(m_path.c_str());
    }
    m_path.clear();
    m_made = XpFileAsRead{};
}
