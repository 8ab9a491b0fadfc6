/*
 * Checks the locking classes by what each call returns and by what stays held afterwards. Where a
 * lock belongs to a thread, the rival attempt runs on a second thread that is joined before its
 * result is read. The named mutex is also tried against a forked child, with pipes passing the
 * turn back and forth. Waits meant to succeed pass -1, no time limit, so a lost wake-up shows up
 * as a hang rather than a failed check. Named mutexes use system-wide state, which
 * RemoveNamedMutex clears away when a test ends.
 */
#include "platform/sync/XpLock.h"

#include "platform/files/XpTempFolder.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

TEST(XpLock, CriticalSectionIsRecursive)
{
    XpCriticalSection cs;
    ASSERT_EQ(cs.Lock(), 0);
    ASSERT_EQ(cs.Lock(), 0);
    // A successful TryLock by the owner counts as a level like Lock, so three unlocks are needed
    // before another thread can get in.
    EXPECT_EQ(cs.TryLock(), 0);
    int32_t other = -1;
    std::thread([&] { other = cs.TryLock(); }).join();
    EXPECT_EQ(other, kXpSyncBusy);
    EXPECT_EQ(cs.Unlock(), 0);
    EXPECT_EQ(cs.Unlock(), 0);
    EXPECT_EQ(cs.Unlock(), 0);
    // The thread that took the lock has to give it back itself, before it ends; otherwise the
    // section would be destroyed while still held.
    std::thread([&] { other = cs.TryLock(); if (other == 0) cs.Unlock(); }).join();
    EXPECT_EQ(other, 0);
}

// Stands in for a real lock: it answers with a preset status and counts the calls. TryLock is left
// uncounted, so a count in locks means that Lock itself was called.
struct CountingObject : XpSyncObject {
    int32_t lockResult = 0;
    int locks = 0;
    int unlocks = 0;
    int32_t Lock() override { ++locks; return lockResult; }
    int32_t Unlock() override { ++unlocks; return 0; }
    int32_t TryLock() override { return lockResult; }
};

TEST(XpLock, SingleLockReleasesOnlyWhatItTook)
{
    { XpSingleLock nothing(nullptr); EXPECT_EQ(nothing.GetStatus(), 0); }

    CountingObject ok;
    { XpSingleLock lock(&ok); }
    // Checked after the inner scope has closed, when the guard's destructor has already run.
    EXPECT_EQ(ok.locks, 1);
    EXPECT_EQ(ok.unlocks, 1);

    CountingObject failing;
    failing.lockResult = kXpSyncBusy;
    { XpSingleLock lock(&failing); EXPECT_EQ(lock.GetStatus(), kXpSyncBusy); }
    EXPECT_EQ(failing.locks, 1);
    // A guard whose Lock failed must not unlock, or it would give back a hold that belongs to
    // someone else.
    EXPECT_EQ(failing.unlocks, 0);
}

TEST(XpLock, TimedOutWaitsReturnBusy)
{
    // Nothing here is ever signalled: the semaphore starts with no units, the event is off, and
    // this thread keeps a read lock to shut the writer out.
    XpSemaphore semaphore(0, -1);
    XpManualEvent event(false);
    XpRwLock rw;
    ASSERT_EQ(rw.LockRead(-1), 0);

    // Try only: at once.
    EXPECT_EQ(semaphore.TryLock(), kXpSyncBusy);
    EXPECT_EQ(event.TryLock(), kXpSyncBusy);
    int32_t writer = -1;
    std::thread([&] { writer = rw.TryLock(); }).join();
    EXPECT_EQ(writer, kXpSyncBusy);

    // A one-second wait ends, as busy. (How soon after its second depends on
    // how busy the machine is.)
    EXPECT_EQ(semaphore.Wait(1), kXpSyncBusy);
    EXPECT_EQ(event.Wait(1), kXpSyncBusy);
    // Gives back the read lock taken at the start. After that, only a mark left behind by the
    // failed writer could turn the next reader away.
    EXPECT_EQ(rw.Unlock(), 0);

    // A writer that timed out no longer holds readers back.
    EXPECT_EQ(rw.TryLockRead(), 0);
    EXPECT_EQ(rw.Unlock(), 0);
}

TEST(XpLock, ManualEventStaysSignalled)
{
    XpManualEvent event(false);
    EXPECT_EQ(event.Set(), 0);
    // Waiting does not use up the signal: the next wait succeeds too, and only SetState(false)
    // ends it.
    EXPECT_EQ(event.Wait(-1), 0);
    EXPECT_EQ(event.Wait(0), 0);
    event.SetState(false);
    EXPECT_EQ(event.TryLock(), kXpSyncBusy);

    XpManualEvent started(true);
    EXPECT_EQ(started.Lock(), 0);

    // A waiter on another thread is woken by Set.
    XpManualEvent gate(false);
    int32_t result = -1;
    // It does not matter whether the thread is already waiting when the gate opens, since the
    // event stays signalled for a late arrival.
    std::thread waiter([&] { result = gate.Wait(-1); });
    gate.SetState(true);
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST(XpLock, SemaphoreCounts)
{
    // A maximum of -1 means no upper limit, so all three releases are kept.
    XpSemaphore unlimited(0, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(unlimited.Release(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(unlimited.TryLock(), 0) << i;
    EXPECT_EQ(unlimited.TryLock(), kXpSyncBusy);

    XpSemaphore single(0, 1);
    // With a maximum of 1 the second release adds nothing: one try succeeds and the next is busy.
    single.Release();
    single.Release();
    EXPECT_EQ(single.TryLock(), 0);
    EXPECT_EQ(single.TryLock(), kXpSyncBusy);

    // Two units out of a possible five: the third wait is busy because the starting count decides,
    // not the maximum.
    XpSemaphore initial(2, 5);
    EXPECT_EQ(initial.Wait(0), 0);
    EXPECT_EQ(initial.Wait(0), 0);
    EXPECT_EQ(initial.Wait(0), kXpSyncBusy);
}

TEST(XpLock, RwLockWriterRecursesAndGoesBeforeNewReaders)
{
    XpRwLock rw;
    ASSERT_EQ(rw.Lock(), 0);
    ASSERT_EQ(rw.Lock(-1), 0);  // the owner again, at once
    int32_t reader = -1;
    std::thread([&] { reader = rw.TryLockRead(); }).join();
    EXPECT_EQ(reader, kXpSyncBusy);
    rw.Unlock();
    std::thread([&] { reader = rw.TryLockRead(); }).join();
    EXPECT_EQ(reader, kXpSyncBusy);  // one level still held
    rw.Unlock();

    // Two readers at once.
    ASSERT_EQ(rw.LockRead(-1), 0);
    std::thread([&] { reader = rw.TryLockRead(); if (reader == 0) rw.Unlock(); }).join();
    EXPECT_EQ(reader, 0);

    // A writer queues behind this reader; once it waits, new readers wait too.
    XpManualEvent writerHolds(false);
    // The two events hold the writer inside its lock, so that the main thread can look at the late
    // reader while the writer surely has it.
    XpManualEvent writerMayGo(false);
    std::thread writer([&] {
        EXPECT_EQ(rw.LockWrite(-1), 0);
        writerHolds.Set();
        writerMayGo.Wait(-1);
        rw.Unlock();
    });
    // Progress of the late reader: 0 while it probes, 1 once it has seen the writer queued, 2 when
    // it got its read lock, 3 if that failed.
    std::atomic<int32_t> late{0};
    std::thread lateReader([&] {
        // Until the writer is waiting, a try succeeds and is given back.
        for (;;) {
            const int32_t status = rw.TryLockRead();
            // The main thread still holds its read lock, so the writer cannot be inside yet. A
            // refused read can therefore only mean that it is queued.
            if (status != 0)
                break;
            rw.Unlock();
            std::this_thread::yield();
        }
        late = 1;
        late = rw.LockRead(-1) == 0 ? 2 : 3;  // blocks until the writer is done
        rw.Unlock();
    });
    // The first read lock is kept until the writer is known to wait. Released sooner, it could let
    // the writer in without ever queueing, and the order would not be tested.
    while (late.load() == 0)
        std::this_thread::yield();
    rw.Unlock();  // the first reader leaves: the writer goes first
    EXPECT_EQ(writerHolds.Wait(-1), 0);
    // Still 1: the late reader asked before the lock came free, yet cannot pass while the writer
    // is held at writerMayGo.
    EXPECT_EQ(late.load(), 1);
    writerMayGo.Set();
    writer.join();
    lateReader.join();
    EXPECT_EQ(late.load(), 2);
}

TEST(XpLock, MultiLockOneReportsWhichObjectWasSignalled)
{
    XpSemaphore first(0, -1);
    XpSemaphore second(1, -1);
    XpSemaphore wake(0, -1);
    {
        // Only second has a unit, so the wait ends at once with index 1, its place in the argument
        // list counted from 0. The leading true asks for the unlock at the end of the scope.
        XpMultiLockOne multi(true, &first, &second, &wake, -1);
        EXPECT_EQ(multi.GetSignaledIndex(), 1);
        EXPECT_EQ(multi.GetStatus(), 0);
        EXPECT_EQ(second.TryLock(), kXpSyncBusy);  // taken by the multi-lock
        EXPECT_EQ(first.TryLock(), kXpSyncBusy);   // untouched
    }
    // This try also takes the unit again, which leaves nothing free for the next block.
    EXPECT_EQ(second.TryLock(), 0);  // auto-unlock gave it back
    EXPECT_EQ(first.TryLock(), kXpSyncBusy);

    // Nothing free and only trying: no object, the wait's status.
    {
        XpMultiLockOne none(false, &first, &second, &wake, 0);
        EXPECT_EQ(none.GetSignaledIndex(), -1);
        EXPECT_EQ(none.GetStatus(), kXpSyncBusy);
    }

    // Signalled from another thread, before or during the wait: never lost.
    for (int round = 0; round < 200; ++round) {
        // Fresh objects in each round, so a signal from an earlier round cannot satisfy this one.
        // Even rounds signal the event at index 0, odd ones the semaphore at index 1.
        XpManualEvent stop(false);
        XpSemaphore work(0, -1);
        XpSemaphore waker(0, -1);
        const bool useStop = round % 2 == 0;
        std::thread signaller([&] {
            if (useStop)
                stop.SetState(true);
            else
                work.Release();
        });
        XpMultiLockOne multi(false, &stop, &work, &waker, -1);
        // Joined before the ASSERT, which may return from the test: destroying a thread that is
        // still joinable would end the whole program.
        signaller.join();
        ASSERT_EQ(multi.GetSignaledIndex(), useStop ? 0 : 1) << round;
    }
}

// The system semaphore's value: 1 free, 0 taken by some process.
int semaphoreValue(const XpMutex& mutex) { return semctl(mutex.SemaphoreId(), 0, GETVAL); }

// The process id keeps test runs at the same time from sharing one semaphore, and the word keeps
// the tests of one run apart. Process 1234 with "exit" gives "test-exit-1234".
XpStringT<char> uniqueName(const char* what)
{
    XpStringT<char> name;
    name.Format("test-%s-%ld", what, static_cast<long>(getpid()));
    return name;
}

// Named mutexes outlive the process; a test removes the set and key file it made.
struct RemoveNamedMutex {
    XpStringT<char> name;
    ~RemoveNamedMutex()
    {
        const XpStringT<char> keyFile = XpGetPrivateTempFolder() + "/" + name + ".mutex";
        // ftok needs the file to exist and answers -1 without it, so the semaphore set is looked
        // up and removed before the file is unlinked.
        const key_t key = ftok(keyFile, '1');
        if (key != -1) {
            // Without IPC_CREAT this only finds an existing set; the cleanup never makes a new
            // one.
            const int id = semget(key, 1, 0600);
            if (id >= 0)
                semctl(id, 0, IPC_RMID);
        }
        unlink(keyFile);
    }
};

TEST(XpLock, NamedMutexHeldTwiceTakesTheSemaphoreOnce)
{
    // Declared before the mutex and so destroyed after it, which keeps the semaphore in place for
    // as long as the mutex object exists.
    RemoveNamedMutex cleanup{uniqueName("recursive")};
    XpMutex mutex(cleanup.name);
    ASSERT_GE(mutex.SemaphoreId(), 0);
    // A limit of 5 is refused as invalid, and the value of 1 shows that nothing was taken.
    EXPECT_EQ(mutex.Lock(5), kXpSyncInvalid);
    EXPECT_EQ(semaphoreValue(mutex), 1);
    ASSERT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(semaphoreValue(mutex), 0);
    ASSERT_EQ(mutex.TryLock(), 0);  // would fail if the semaphore were asked again
    EXPECT_EQ(semaphoreValue(mutex), 0);

    int32_t other = -1;
    std::thread([&] { other = mutex.TryLock(); }).join();
    EXPECT_EQ(other, kXpSyncBusy);
    std::thread([&] { other = mutex.Unlock(); }).join();  // a non-owner changes nothing
    EXPECT_EQ(other, 0);
    EXPECT_EQ(semaphoreValue(mutex), 0);

    // Two levels are held, so the first unlock only lowers the count kept in the object. The
    // second brings the semaphore back from 0 to 1.
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(semaphoreValue(mutex), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(semaphoreValue(mutex), 1);
    EXPECT_EQ(mutex.Unlock(), 0);  // nothing held: still 0, nothing given back
    EXPECT_EQ(semaphoreValue(mutex), 1);
}

TEST(XpLock, NamedMutexWithUnusableNameReportsNoSemaphore)
{
    for (const char* name : {"", "..", "a/b"}) {
        XpMutex mutex(name);
        // A constructor returns no status, so the failure shows in the negative id and in the
        // answer of each later lock call.
        EXPECT_LT(mutex.SemaphoreId(), 0) << name;
        EXPECT_EQ(mutex.Lock(), kXpSyncNoSemaphore) << name;
        EXPECT_EQ(mutex.TryLock(), kXpSyncNoSemaphore) << name;
    }
}

void writeStatus(int fd, int32_t status) { ASSERT_EQ(write(fd, &status, sizeof status), static_cast<ssize_t>(sizeof status)); }

// Returns -2 when no whole status arrives, for instance because the other process ended and closed
// its end of the pipe.
int32_t readStatus(int fd)
{
    int32_t status = -1;
    if (read(fd, &status, sizeof status) != static_cast<ssize_t>(sizeof status))
        return -2;
    return status;
}

TEST(XpLock, NamedMutexExcludesAnotherProcess)
{
    const XpStringT<char> name = uniqueName("process");
    RemoveNamedMutex cleanup{name};
    XpMutex mutex(name);
    ASSERT_GE(mutex.SemaphoreId(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    ASSERT_EQ(mutex.Lock(), 0);

    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toChild[1]);
        close(toParent[0]);
        // The child opens the mutex again by name. A copy inherited through fork would carry the
        // parent's record of owner and levels.
        XpMutex mine(name);
        auto send = [&](int32_t status) {
            if (write(toParent[1], &status, sizeof status) != static_cast<ssize_t>(sizeof status))
                _exit(2);
        };
        send(mine.TryLock());   // parent holds it twice
        // The value read is ignored; its arrival tells the child that the parent has finished its
        // step.
        readStatus(toChild[0]);
        send(mine.TryLock());   // parent still holds one level
        readStatus(toChild[0]);
        send(mine.Lock(-1));    // parent has let go
        readStatus(toChild[0]);
        send(mine.Unlock());
        // _exit runs no destructors, so the child's copy of cleanup does not remove the semaphore
        // the parent is still using.
        _exit(0);
    }
    close(toChild[0]);
    // With the parent's copy of the write end closed, a child that dies early ends the read below
    // instead of leaving it blocked.
    close(toParent[1]);

    EXPECT_EQ(readStatus(toParent[0]), kXpSyncBusy);
    // Unlocks before passing the turn, so the child's next try is sure to meet one remaining
    // level.
    mutex.Unlock();
    writeStatus(toChild[1], 0);
    EXPECT_EQ(readStatus(toParent[0]), kXpSyncBusy);
    mutex.Unlock();
    writeStatus(toChild[1], 0);
    EXPECT_EQ(readStatus(toParent[0]), 0);  // the child holds it now
    // The parent's own object is refused as well, now that the hold belongs to the child.
    EXPECT_EQ(mutex.TryLock(), kXpSyncBusy);
    writeStatus(toChild[1], 0);
    EXPECT_EQ(readStatus(toParent[0]), 0);

    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // The child exits with 2 if it could not send a status.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_EQ(mutex.TryLock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    close(toChild[1]);
    close(toParent[0]);
}

TEST(XpLock, NamedMutexHoldEndsWithTheProcess)
{
    const XpStringT<char> name = uniqueName("exit");
    RemoveNamedMutex cleanup{name};
    XpMutex mutex(name);
    ASSERT_GE(mutex.SemaphoreId(), 0);
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        XpMutex mine(name);
        // Never unlocked, and _exit skips the destructor of mine, so only the end of the process
        // can give the semaphore back.
        const int32_t status = mine.Lock(-1);
        if (write(toParent[1], &status, sizeof status) != static_cast<ssize_t>(sizeof status))
            _exit(2);
        _exit(0);  // ends holding it
    }
    close(toParent[1]);
    EXPECT_EQ(readStatus(toParent[0]), 0);
    int wstatus = 0;
    // TryLock does not wait, so the child must be gone before it is called; otherwise it could
    // still meet the child's hold.
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_EQ(mutex.TryLock(), 0);
    mutex.Unlock();
    close(toParent[0]);
}

} // namespace
