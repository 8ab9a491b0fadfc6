#pragma once
// What a file looked like when it was listed or its facts were read: a file
// whose stamp changed was written meanwhile, and one renamed keeps it.

#include <sys/stat.h>

#include <cstdint>

#include "platform/strings/XpString.h"

struct BcFileStamp {
    // A size of kNoFile: looked at when no regular file was there.
    static constexpr int64_t kNoFile = -2;
    int64_t size = -1;  // -1: never looked at
    int64_t modifiedNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const BcFileStamp& other) const = default;
    bool IsKnown() const { return size >= 0; }
    bool WasLookedAt() const { return size != -1; }
    // The same file with the same contents (a rename keeps all four).
    bool SameFile(const BcFileStamp& other) const { return IsKnown() && *this == other; }
};

// The stamp of a file's status.
BcFileStamp BcStampOfStatus(const struct stat& status);
// The stamp of the regular file at `path`; one of no file (size kNoFile)
// when there is none.
BcFileStamp BcStampOfFile(const XpStringT<char>& path);
