/*
 * Tries the runtime directory first, then the temporary one, and returns the first candidate that
 * passes the shared create-and-check helper.
 */
#include "platform/files/XpTempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Creates the folder when missing and checks that it is ours: a folder, not
// a link, owned by the effective user; group and other access is removed.
bool ensurePrivateFolder(const XpStringT<char>& path)
{
    const XpStringT<char> native = XpGetNativePath(path);
    // Only the last path component is made, so a missing parent fails here; whatever already
    // exists is judged below.
    if (mkdir(native, 0700) != 0 && errno != EEXIST)
        return false;
    // The checks and the chmod use this descriptor, so they concern one folder even if the path is
    // renamed meanwhile.
    const int fd = open(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Mode 0755 leaves 055 here and is narrowed to 0700.
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

// Rejecting null, empty and relative values also keeps Length() - 1 valid below.
bool usableBase(const char* value) { return value && value[0] == '/'; }

} // namespace

XpStringT<char> XpGetPrivateTempFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (usableBase(runtime)) {
        XpStringT<char> path(runtime);
        if (path.GetBuffer()[path.Length() - 1] != '/')
            path.Append("/");
        path.Append("tavrin");
        if (ensurePrivateFolder(path))
            return path;
    }
    const char* tmp = std::getenv("TMPDIR");
    XpStringT<char> path(usableBase(tmp) ? tmp : "/tmp");
    if (path.GetBuffer()[path.Length() - 1] != '/')
        path.Append("/");
    // With TMPDIR unset, user 1000 gets /tmp/tavrin-1000, apart from other users' folders.
    path.AppendFormat("tavrin-%lu", static_cast<unsigned long>(geteuid()));
    if (ensurePrivateFolder(path))
        return path;
    return XpStringT<char>("");
}
