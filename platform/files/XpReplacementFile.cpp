#include "platform/files/XpReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/files/XpAbstractFile.h"
#include "platform/files/XpFileStatus.h"

XpReplacementFile::XpReplacementFile(std::function<uint32_t()> suffixSource)
    : m_suffixSource(std::move(suffixSource))
{
}

XpReplacementFile::~XpReplacementFile()
{
    Discard();
}

void XpReplacementFile::SetNaming(NameForAttempt name, uint32_t attempts)
{
    m_naming = std::move(name);
    m_namingAttempts = m_naming ? attempts : 0;
}

void XpReplacementFile::Discard()
{
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path.clear();
}

int32_t XpReplacementFile::Create(const std::string& target, mode_t newFileMode)
{
    Discard();
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return kXpFileErrInvalidArgument;
    m_folder = slash == std::string::npos ? std::string(".")
               : slash == 0               ? std::string("/")
                                          : target.substr(0, slash);
    m_target = target;

    struct stat st = {};
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    std::random_device device;
    const std::string prefix = (m_folder == "/" ? std::string() : m_folder) + "/." + base + ".";
    std::string candidate;
    int fd = -1;
    int err = EEXIST;  // what running out of names reports
    const std::string folderPrefix = m_folder == "/" ? std::string("/") : m_folder + "/";
    const uint32_t attempts = m_naming ? m_namingAttempts : 100;
    for (uint32_t attempt = 0; attempt < attempts && fd < 0; ++attempt) {
        if (m_naming) {
            const std::string name = m_naming(attempt);
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
                return kXpFileErrInvalidArgument;
            candidate = folderPrefix + name;
        } else {
            const uint32_t suffix = m_suffixSource ? m_suffixSource() : static_cast<uint32_t>(device());
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(suffix));
            candidate = prefix + hex;
        }
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    newFileMode & 07777);
        err = errno;
        if (fd < 0 && err != EEXIST) break;
    }
    if (fd < 0) return XpFileStatusFromErrnoValue(err, kXpOpenWrite);
    m_path = candidate;
    if (replacing && ::fchmod(fd, st.st_mode & 07777) != 0) {
        err = errno;
        ::close(fd);
        Discard();
        return XpFileStatusFromErrnoValue(err, kXpOpenWrite);
    }
    ::close(fd);
    return kXpFileOK;
}

int32_t XpReplacementFile::Commit()
{
    if (m_path.empty()) return kXpFileErrBadState;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return XpFileStatusFromErrnoValue(errno, kXpOpenRead);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return kXpFileErrWrite;
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        return XpFileStatusFromErrnoValue(errno, kXpOpenWrite);
    }
    m_path.clear();
    // Make the rename itself durable; a failure here loses nothing written.
    const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return kXpFileOK;
}
