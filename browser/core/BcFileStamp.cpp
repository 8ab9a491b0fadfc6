/*
 * Turns a file's status into a stamp that can be kept and compared later. A path goes through
 * BcStampOfFile to BcStampOfStatus, which stores both times as whole nanoseconds. Comparisons
 * rebuild a status from each stamp, since the platform's functions work on that form.
 */
#include "browser/core/BcFileStamp.h"

#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpRegularFile.h"

namespace {

constexpr int64_t kNanoseconds = 1000000000;

int64_t Nanoseconds(const struct timespec& time) { return int64_t(time.tv_sec) * kNanoseconds + int64_t(time.tv_nsec); }

// Undoes Nanoseconds: 1500000000 becomes 1 second and 500000000 nanoseconds.
struct timespec Time(int64_t ns) { return {time_t(ns / kNanoseconds), long(ns % kNanoseconds)}; }

// The stamp as the status it was taken from, for the platform's rules.
struct stat StatusOf(const BcFileStamp& stamp)
{
    struct stat status{};
    status.st_size = off_t(stamp.size);
    status.st_mtim = Time(stamp.modifiedNs);
    status.st_ctim = Time(stamp.changedNs);
    status.st_dev = dev_t(stamp.device);
    status.st_ino = ino_t(stamp.inode);
    return status;
}

}  // namespace

bool BcFileStamp::operator==(const BcFileStamp& other) const
{
    // The size tells a stamp never looked at (-1) from one of no file (-2), whose other fields are
    // all 0 alike.
    return size == other.size && XpIsSameFileAsRead(StatusOf(*this), StatusOf(other));
}

bool BcFileStamp::SameFile(const BcFileStamp& other) const
{
    // Without IsKnown, two stamps of no file could pass for one file.
    return IsKnown() && size == other.size && XpIsSameFileRenamed(StatusOf(*this), StatusOf(other));
}

BcFileStamp BcStampOfFile(const XpStringT<char>& path)
{
    struct stat status{};
    if (path.IsEmpty() || !XpIsRegularFile(path.GetBuffer(), true, &status)) {
        BcFileStamp none;
        none.size = BcFileStamp::kNoFile;
        return none;
    }
    return BcStampOfStatus(status);
}

BcFileStamp BcStampOfStatus(const struct stat& status)
{
    BcFileStamp stamp;
    stamp.size = int64_t(status.st_size);
    stamp.modifiedNs = Nanoseconds(status.st_mtim);
    stamp.changedNs = Nanoseconds(status.st_ctim);
    stamp.device = uint64_t(status.st_dev);
    stamp.inode = uint64_t(status.st_ino);
    return stamp;
}
