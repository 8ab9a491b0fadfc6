/* Preloaded into a test program: the kernel watches nothing, as when the
 * user's inotify instances are used up by sync clients and editors
 * (inotify_init fails with EMFILE) or, with TAVRIN_REFUSE_WATCH=add, its
 * watches are (inotify_add_watch fails with ENOSPC). And folders are read
 * slowly, one entry a call, in the order of a hash of their names, as a
 * large ext4 folder or a network folder is read: an entry renamed while the
 * folder is read may land behind the place reached, and is then listed
 * under neither of its names. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int RefuseAtAdd(void)
{
    const char* refuse = getenv("TAVRIN_REFUSE_WATCH");
    return refuse != NULL && strcmp(refuse, "add") == 0;
}

int inotify_init(void)
{
    if (!RefuseAtAdd()) {
        errno = EMFILE;
        return -1;
    }
    return (int)syscall(SYS_inotify_init1, 0);
}

int inotify_init1(int flags)
{
    if (!RefuseAtAdd()) {
        errno = EMFILE;
        return -1;
    }
    return (int)syscall(SYS_inotify_init1, flags);
}

int inotify_add_watch(int descriptor, const char* path, uint32_t mask)
{
    (void)descriptor;
    (void)path;
    (void)mask;
    errno = ENOSPC;
    return -1;
}

/* A folder read one entry a call: each call reads the folder as it is now
 * and answers the entry that comes next after the last one answered, in
 * the order of the names' hashes. */
struct SlowFolder {
    int descriptor;
    int started;
    uint64_t lastHash;
    char lastName[256];
    struct dirent entry;
};

static uint64_t Hash(const char* name)
{
    uint64_t hash = 1469598103934665603ull;
    for (; *name; ++name) hash = (hash ^ (unsigned char)*name) * 1099511628211ull;
    return hash;
}

/* Whether (hash, name) comes after (afterHash, afterName). */
static int After(uint64_t hash, const char* name, uint64_t afterHash, const char* afterName)
{
    return hash > afterHash || (hash == afterHash && strcmp(name, afterName) > 0);
}

struct LinuxEntry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

DIR* fdopendir(int descriptor)
{
    struct SlowFolder* folder = calloc(1, sizeof *folder);
    if (folder == NULL) return NULL;
    folder->descriptor = descriptor;
    return (DIR*)folder;
}

DIR* opendir(const char* path)
{
    const int descriptor = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return NULL;
    DIR* folder = fdopendir(descriptor);
    if (folder == NULL) close(descriptor);
    return folder;
}

int closedir(DIR* opened)
{
    struct SlowFolder* folder = (struct SlowFolder*)opened;
    const int status = close(folder->descriptor);
    free(folder);
    return status;
}

int dirfd(DIR* opened) { return ((struct SlowFolder*)opened)->descriptor; }

void rewinddir(DIR* opened) { ((struct SlowFolder*)opened)->started = 0; }

struct dirent* readdir(DIR* opened)
{
    struct SlowFolder* folder = (struct SlowFolder*)opened;
    /* Slow: another program acts between two entries. */
    const struct timespec pause = {0, 200 * 1000};
    nanosleep(&pause, NULL);
    if (lseek(folder->descriptor, 0, SEEK_SET) < 0) return NULL;
    char buffer[64 * 1024];
    int found = 0;
    uint64_t bestHash = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, folder->descriptor, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const struct LinuxEntry* entry = (const struct LinuxEntry*)(buffer + at);
            at += entry->length;
            const uint64_t hash = Hash(entry->name);
            if (folder->started && !After(hash, entry->name, folder->lastHash, folder->lastName)) continue;
            if (found && !After(bestHash, folder->entry.d_name, hash, entry->name)) continue;
            found = 1;
            bestHash = hash;
            folder->entry.d_ino = entry->inode;
            folder->entry.d_off = 0;
            folder->entry.d_reclen = sizeof folder->entry;
            folder->entry.d_type = entry->type;
            strncpy(folder->entry.d_name, entry->name, sizeof folder->entry.d_name - 1);
            folder->entry.d_name[sizeof folder->entry.d_name - 1] = '\0';
        }
    }
    if (!found) return NULL;
    folder->started = 1;
    folder->lastHash = bestHash;
    strcpy(folder->lastName, folder->entry.d_name);
    return &folder->entry;
}

struct dirent64* readdir64(DIR* opened) { return (struct dirent64*)readdir(opened); }

long telldir(DIR* opened)
{
    (void)opened;
    return 0;
}

void seekdir(DIR* opened, long place)
{
    if (place == 0) rewinddir(opened);
}
