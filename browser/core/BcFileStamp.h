#pragma once
// What a file looked like when it was listed or its facts were read: a file
// whose stamp changed was written meanwhile, and one renamed keeps all but its
// change time. The rules are the platform's (XpFileAsRead.h), so that the
// browser and the writers agree on what "the same file" means.

#include <sys/stat.h>

#include <cstdint>

#include "platform/strings/XpString.h"

struct BcFileStamp {
    // A size of kNoFile: looked at when no regular file was there.
    static constexpr int64_t kNoFile = -2;
    int64_t size = -1;  // -1: never looked at
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;  // the status-change time
    uint64_t device = 0;
    uint64_t inode = 0;
    // The same look at the same file: unchanged since (XpIsSameFileAsRead), or
    // both at no file, or both never looked at.
    bool operator==(const BcFileStamp& other) const;
    bool IsKnown() const { return size >= 0; }
    bool WasLookedAt() const { return size != -1; }
    // The same file with the same contents, whatever its name became
    // (XpIsSameFileRenamed: a rename keeps all but the change time).
    bool SameFile(const BcFileStamp& other) const;
};

// The stamp of a file's status.
BcFileStamp BcStampOfStatus(const struct stat& status);
// The stamp of the regular file at `path`; one of no file (size kNoFile)
// when there is none.
BcFileStamp BcStampOfFile(const XpStringT<char>& path);
