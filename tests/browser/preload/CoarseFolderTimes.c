/* Preloaded into a test program: folders report their times as a FAT file
 * system does, in whole steps of two seconds, so that a change made within
 * one step leaves a folder's times as they were. Files keep their own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

/* Rounds the modification and change times down to an even second, so 1001.7 s and 1000.2 s both
   become 1000.0 s; the access time stays exact. */
static void Coarse(struct stat* status)
{
    if (!S_ISDIR(status->st_mode)) return;
    status->st_mtim.tv_sec &= ~(time_t)1;
    /* Without this the nanoseconds would still tell apart two changes made within one step. */
    status->st_mtim.tv_nsec = 0;
    status->st_ctim.tv_sec &= ~(time_t)1;
    status->st_ctim.tv_nsec = 0;
}

/* Does the same for statx, whose structure has its own field names; access and birth times are
   left alone. */
static void CoarseX(struct statx* status)
{
    if (!S_ISDIR(status->stx_mode)) return;
    status->stx_mtime.tv_sec &= ~(long long)1;
    status->stx_mtime.tv_nsec = 0;
    status->stx_ctime.tv_sec &= ~(long long)1;
    status->stx_ctime.tv_nsec = 0;
}

/* Being preloaded, this definition is found before the C library's; RTLD_NEXT looks up the one
   after it, since calling stat by name here would recurse. */
int stat(const char* path, struct stat* status)
{
    static int (*real)(const char*, struct stat*);
    if (!real) real = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
    const int result = real(path, status);
    /* A failed call has filled in no status to round, so the buffer is left untouched. */
    if (result == 0) Coarse(status);
    return result;
}

/* A symbolic link to a folder is reported as a link, so its times stay exact here, while stat
   rounds the folder's. */
int lstat(const char* path, struct stat* status)
{
    static int (*real)(const char*, struct stat*);
    if (!real) real = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "lstat");
    const int result = real(path, status);
    if (result == 0) Coarse(status);
    return result;
}

int fstat(int descriptor, struct stat* status)
{
    static int (*real)(int, struct stat*);
    if (!real) real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
    const int result = real(descriptor, status);
    if (result == 0) Coarse(status);
    return result;
}

/* The flags go through unchanged, so AT_SYMLINK_NOFOLLOW decides whether a link or its folder is
   judged. */
int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    static int (*real)(int, const char*, struct stat*, int);
    if (!real) real = (int (*)(int, const char*, struct stat*, int))dlsym(RTLD_NEXT, "fstatat");
    const int result = real(folder, path, status, flags);
    if (result == 0) Coarse(status);
    return result;
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* status)
{
    static int (*real)(int, const char*, int, unsigned int, struct statx*);
    if (!real) real = (int (*)(int, const char*, int, unsigned int, struct statx*))dlsym(RTLD_NEXT, "statx");
    const int result = real(folder, path, flags, mask, status);
    if (result == 0) CoarseX(status);
    return result;
}
