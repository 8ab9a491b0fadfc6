/*
 * Replaces a file's contents the way an outside program would, so that tests can watch how the
 * change is noticed. A save either renames a finished sibling file over the path or rewrites the
 * existing file in place. In-place saves first wait for the coarse clock to pass the file's last
 * change time, so the new change time differs from the old one. Failed steps throw
 * std::runtime_error.
 */
#include "tests/support/OtherProgramSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tavrin::fixture {

namespace {

bool Later(const timespec& a, const timespec& b)
{
    // Equal times are not later: 5 s 0 ns beats 4 s 999999999 ns, but not itself.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// File times come from the coarse clock: a change within the same tick as the
// last one would carry the same time.
void WaitPastChangeTime(const struct stat& st)
{
    for (int spins = 0;; ++spins) {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (Later(now, st.st_ctim)) return;
        if (spins > 100000000) throw std::runtime_error("the clock does not move past the file's change time");
    }
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A short write resumes where it stopped: after 4 of 10 bytes, the next call puts 6 at
        // offset 4.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n <= 0) throw std::runtime_error("the other program could not write");
        done += size_t(n);
    }
}

}  // namespace

void WaitPastChangeTime(const std::string& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0) WaitPastChangeTime(st);
}

const char* OtherSaveName(OtherSave how)
{
    switch (how) {
    case OtherSave::kRenameOver: return "renamed over";
    case OtherSave::kInPlace: return "rewritten in place";
    case OtherSave::kInPlaceDateKept: return "rewritten in place, size and date kept";
    }
    return "";
}

void SaveAsAnotherProgram(const std::string& path, const std::string& version, OtherSave how)
{
    struct stat before = {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // A missing file has nothing to rewrite, so every mode creates it by rename.
    if (how == OtherSave::kRenameOver || !existed) {
        const std::string saving = path + ".saving";
        const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("the other program could not make its file");
        WriteAll(fd, version);
        ::close(fd);
        if (::rename(saving.c_str(), path.c_str()) != 0) throw std::runtime_error("the other program could not rename");
        return;
    }
    WaitPastChangeTime(before);
    std::string bytes = version;
    // Pads with spaces or cuts to the old size: 3 bytes over a 5-byte file gain two spaces.
    if (how == OtherSave::kInPlaceDateKept) bytes.resize(size_t(before.st_size), ' ');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("the other program could not open the file");
    WriteAll(fd, bytes);
    // The open does not truncate, so a shorter version would leave the old tail behind.
    if (how == OtherSave::kInPlace && ::ftruncate(fd, off_t(bytes.size())) != 0)
        throw std::runtime_error("the other program could not cut the file");
    if (how == OtherSave::kInPlaceDateKept) {
        // Only access and modification times can be put back; the change time still moves.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        if (::futimens(fd, times) != 0) throw std::runtime_error("the other program could not put the date back");
    }
    ::close(fd);
}

}  // namespace tavrin::fixture
