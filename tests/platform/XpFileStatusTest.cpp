/*
 * Runs one table of errno values and open flags through both mapping functions, one given the
 * errno value and one reading the global. Flags matter too: ENOENT is 0x8105 with flags 1 but
 * 0x8111 with flags 2.
 */
#include "platform/files/XpFileStatus.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(XpFileStatusTest, ErrnoTable)
{
    const struct {
        int err;
        int32_t flags;
        int32_t status;
    } rows[] = {
        {ENOENT, 1, 0x8105},      {ENOENT, 0x11, 0x8105},    {ENOENT, 2, 0x8111},
        {ENOENT, 3, 0x8111},      {ENOENT, 0, 0x8111},       {EBADF, 1, 0x8108},
        {EACCES, 2, 0x8108},      {EROFS, 3, 0x8108},        {EEXIST, 3, 0x810A},
        {ENOTDIR, 1, 0x8101},     {EISDIR, 1, 0x8101},       {ELOOP, 1, 0x8101},
        {ENAMETOOLONG, 1, 0x8101}, {EINVAL, 1, 0x8102},      {EMFILE, 1, 0x810B},
        {ENOSPC, 2, 0x8109},      {EDQUOT, 2, 0x8109},       {EFBIG, 2, 0x8109},
        {EIO, 1, 0x8100},         {EIO, 2, 0x8111},         {0, 1, 0x8100},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(XpFileStatusFromErrnoValue(r.err, r.flags), r.status)
            << "errno " << r.err << " flags " << r.flags;
        // Set directly before the second call, because the assertion above may itself have changed
        // errno.
        errno = r.err;
        EXPECT_EQ(XpFileStatusFromErrno(r.flags), r.status) << "errno " << r.err;
    }
}

}  // namespace
