/*
 * Runs real threads to check results, joining, priorities and the small time helpers. A thread
 * gets one pointer argument, and the int32_t its function returns comes back through Join. The
 * tests share stack objects with their threads, so they join before those objects go out of scope.
 * Events and semaphores set the order in which shared fields are written and read.
 */
#include "platform/sync/XpThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <ctime>

#include "platform/sync/XpLock.h"

namespace {

TEST(XpThread, JoinReturnsTheFunctionsResult)
{
    // The two extreme values and -7 show that Join hands back all 32 bits unchanged, sign
    // included.
    for (int32_t value : {0, 42, -7, 0x7fffffff, static_cast<int32_t>(0x80000000)}) {
        int32_t argument = value;
        XpThread* thread = XpThread::Create([](void* arg) -> int32_t { return *static_cast<int32_t*>(arg); }, &argument);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(XpThread::Join(thread), value);
    }
    EXPECT_EQ(XpThread::Join(nullptr), kXpSyncInvalid);
    EXPECT_EQ(XpThread::Create(nullptr, nullptr), nullptr);
}

struct SelfJoin {
    // The thread can start before Create has returned its pointer to the creator. It waits on this
    // event, which is set only after self has been stored.
    XpManualEvent handed{false};
    XpThread* self = nullptr;
};

TEST(XpThread, JoiningItselfIsRefused)
{
    SelfJoin shared;
    XpThread* thread = XpThread::Create(
        [](void* arg) -> int32_t {
            auto* s = static_cast<SelfJoin*>(arg);
            s->handed.Wait(-1);
            // The outcome travels as 1 or 2 through the outer Join, which thereby also shows that
            // a refused self-join leaves the thread joinable.
            return XpThread::Join(s->self) == kXpSyncJoinSelf ? 1 : 2;
        },
        &shared);
    ASSERT_NE(thread, nullptr);
    shared.self = thread;
    shared.handed.Set();
    EXPECT_EQ(XpThread::Join(thread), 1);  // still alive after the refused self-join
}

// A thread that reports its own nice value each time it is asked.
struct NiceProbe {
    // The two semaphores form a strict question and answer. nice and policy can be plain ints
    // because the thread writes them only between ask and answered, and the test reads them only
    // after answered.
    XpSemaphore ask{0, 1};
    XpSemaphore answered{0, 1};
    std::atomic<bool> stop{false};
    int nice = -100;
    int policy = -1;

    int Measure()
    {
        ask.Release();
        answered.Wait(-1);
        return nice;
    }
    static int32_t Run(void* arg)
    {
        auto* p = static_cast<NiceProbe*>(arg);
        for (;;) {
            p->ask.Wait(-1);
            // The flag is looked at only after a wake-up, so stopping takes two steps in this
            // order: set stop, then release ask once more.
            if (p->stop.load())
                return 0;
            // Linux keeps a nice value for each thread, and getpriority accepts a thread id here,
            // so this reads the value of this thread alone.
            p->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            p->policy = sched_getscheduler(0);
            p->answered.Release();
        }
    }
};

TEST(XpThread, PrioritiesAreNiceValuesOfTheThread)
{
    const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const bool mayRaise = geteuid() == 0;
    NiceProbe probe;
    XpThread* thread = XpThread::Create(&NiceProbe::Run, &probe);
    ASSERT_NE(thread, nullptr);

    EXPECT_EQ(thread->LowerPriority(), 0);
    const int lowered = probe.Measure();
    if (ownNice < 10) {  // at 10 or above it goes one step further down
        EXPECT_EQ(lowered, 10);
    }
    EXPECT_EQ(thread->LowerPriority(), 0);  // one step further down
    // A further call adds one step and ends at 19, the weakest nice value: 10 becomes 11, and 19
    // stays 19.
    EXPECT_EQ(probe.Measure(), lowered < 19 ? lowered + 1 : 19);

    // SetPriority honours its value; raising needs a privilege, and a
    // refusal leaves the thread as it is without an error.
    struct { int priority; int nice; } cases[] = {{-12, 12}, {-15, 15}, {-19, 19}, {-100, 19}, {-3, 3}, {0, 0}, {5, -5}, {100, -20}};
    // The nice value wanted is the negated priority, held within -20 to 19: -12 gives 12, -100
    // gives 19 and 100 gives -20.
    int last = probe.Measure();
    for (const auto& c : cases) {
        EXPECT_EQ(thread->SetPriority(c.priority), 0) << c.priority;
        const int nice = probe.Measure();
        // A larger nice value is open to any user, a smaller one is expected only for root. For an
        // ordinary user the step from 19 to 3 therefore leaves 19, which is then the value the
        // next case is compared with.
        if (c.nice >= last || mayRaise) {
            EXPECT_EQ(nice, c.nice) << c.priority;
        } else {
            EXPECT_EQ(nice, last) << c.priority;
        }
        // Never a real-time class.
        EXPECT_EQ(probe.policy, SCHED_OTHER) << c.priority;
        last = nice;
    }
    probe.stop.store(true);
    probe.ask.Release();
    EXPECT_EQ(XpThread::Join(thread), 0);
    // The creating thread keeps its own priority.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), ownNice);
}

TEST(XpThread, SleepYieldAndTime)
{
    const int64_t before = static_cast<int64_t>(time(nullptr));
    XpSleep(0);
    XpSleep(-5);
    XpYield();
    XpSleep(2);
    const int64_t now = XpGetTime();
    // XpGetTime is held between two readings of time(), so it must count whole seconds from the
    // same epoch.
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
    XpLocalAutoreleasePool pool;
}

} // namespace
