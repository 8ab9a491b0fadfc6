#include "document/controller/BfApplicationLauncher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileStatus.h"
#include "platform/files/XpRegularFile.h"

extern char** environ;

namespace {

// The exit code of a finished child; 128 + the signal that ended it.
int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int32_t BfStartApplication(const XpStringT<char>& program, const XpStringT<char>& file,
                           int* exitStatus) {
    const std::string path(program.GetBuffer());
    if (!XpIsRegularFile(path.c_str()) || ::access(path.c_str(), X_OK) != 0)
        return kXpFileErrNotFound;

    // A path that begins with "-" would read as an option to most programs.
    std::string argument(file.GetBuffer());
    if (!argument.empty() && argument[0] == '-') argument = "./" + argument;

    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (started != 0) return XpFileStatusFromErrnoValue(started, kXpOpenRead);

    if (exitStatus) {
        *exitStatus = WaitForExit(pid);
        return 0;
    }
    // Nobody waits for the application; this thread keeps it from lingering
    // as a zombie once it ends.
    try {
        std::thread([pid] { WaitForExit(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread to spare the application still runs; it only
        // lingers as a zombie after it ends.
    }
    return 0;
}
