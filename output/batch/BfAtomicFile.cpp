/*
 * Writes the new contents beside the target and swaps them in with one rename, so a reader of the
 * path sees either the old bytes or the new ones.
 */
#include "output/batch/BfAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int32_t BfReplaceFileContents(const std::string& path, const std::string& bytes)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        return EINVAL;
    // For "/a/b.raw" this gives "/a/.b.raw.XXXXXX"; the same folder keeps the rename within one
    // file system.
    std::string temporary = (folder == "/" ? std::string() : folder) + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    struct stat st = {};
    // mkstemp creates the file for its owner only, so the target's permission bits are carried
    // over.
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    int32_t status = ::fchmod(fd, mode) == 0 ? 0 : errno;
    size_t done = 0;
    while (status == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing becomes EIO, since retrying could loop forever.
        if (n <= 0) {
            status = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (status == 0 && ::fsync(fd) != 0)
        status = errno;
    // Closes after a failure too, but keeps the earlier error.
    if (::close(fd) != 0 && status == 0)
        status = errno;
    if (status == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        status = errno;
    if (status != 0)
        ::unlink(temporary.c_str());
    return status;
}
