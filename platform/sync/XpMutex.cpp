#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/XpTempFolder.h"
#include "platform/sync/XpLock.h"

namespace {

// semctl's fourth argument; the C library leaves its declaration to callers.
union SemArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// The key file of a name: "<private temporary folder>/<name>.mutex", made on
// demand. Names are plain file names; anything that could point elsewhere
// ("/", "." or "..") gets no key.
key_t keyForName(const XpStringT<char>& name)
{
    const XpStringT<char> native = XpGetNativePath(name);
    if (native.IsEmpty() || native.Find('/') != -1 || native == "." || native == "..")
        return -1;
    const XpStringT<char> folder = XpGetPrivateTempFolder();
    if (folder.IsEmpty())
        return -1;
    const XpStringT<char> path = folder + "/" + native + ".mutex";
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    close(fd);
    return ftok(path, '1');
}

int semOp(int semId, short delta, short flags)
{
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = flags;
    int result;
    do
        result = semop(semId, &op, 1);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

XpMutex::XpMutex(const XpStringT<char>& name)
{
    // The set is per user (mode 0600): the key file lies in the user's
    // private folder, and no other user has any business with the set.
    const key_t key = keyForName(name);
    if (key == -1)
        return;
    m_semId = semget(key, 1, 0600);
    if (m_semId >= 0) {
        // Give a creator that has just made the set time to set its value.
        usleep(200 * 1000);
        return;
    }
    m_semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (m_semId >= 0) {
        SemArgument arg;
        arg.val = 1;
        semctl(m_semId, 0, SETVAL, arg);
        return;
    }
    m_semId = semget(key, 1, 0600);
    if (m_semId >= 0)
        usleep(200 * 1000);
}

int32_t XpMutex::Lock(int timeout)
{
    if (timeout != -1 && timeout != 0)
        return kXpSyncInvalid;
    const pthread_t self = pthread_self();
    bool first = false;
    {
        XpSingleLock lock(&m_lock);
        int32_t status = lock.GetStatus();
        if (status != kXpSyncOk)
            return status;
        while (m_count > 0 && !pthread_equal(m_owner, self)) {
            status = WaitSignal(timeout);
            if (status != kXpSyncOk)
                return status;
        }
        ++m_count;
        m_owner = self;
        m_hasOwner = true;
        first = m_count == 1;
    }
    if (!first)
        return kXpSyncOk;

    // The process's first hold also takes the system semaphore, outside the
    // object's lock so that other threads can queue on the condition.
    int32_t status;
    if (m_semId < 0) {
        status = kXpSyncNoSemaphore;
    } else {
        const int error = semOp(m_semId, -1, static_cast<short>(SEM_UNDO | (timeout == 0 ? IPC_NOWAIT : 0)));
        status = error == 0 ? kXpSyncOk
               : error == EIDRM ? kXpSyncNoSemaphore
               : error == EAGAIN ? kXpSyncBusy
               : kXpSyncFailed;
    }
    if (status != kXpSyncOk) {
        // Not held after all: undo the process-local hold and let queued
        // threads try for themselves.
        XpSingleLock lock(&m_lock);
        m_count = 0;
        m_hasOwner = false;
        Signal();
    }
    return status;
}

int32_t XpMutex::Unlock()
{
    XpSingleLock lock(&m_lock);
    if (m_count > 0 && m_hasOwner && pthread_equal(m_owner, pthread_self())) {
        if (--m_count == 0) {
            if (m_semId >= 0)
                semOp(m_semId, 1, SEM_UNDO);
            m_hasOwner = false;
            Signal();
        }
    }
    return kXpSyncOk;
}
