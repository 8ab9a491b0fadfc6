#include "platform/sync/XpThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include "platform/sync/XpLock.h"

namespace {

TEST(XpThread, JoinReturnsTheFunctionsResult)
{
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
            return XpThread::Join(s->self) == kXpSyncJoinSelf ? 1 : 2;
        },
        &shared);
    ASSERT_NE(thread, nullptr);
    shared.self = thread;
    shared.handed.Set();
    EXPECT_EQ(XpThread::Join(thread), 1);  // still alive after the refused self-join
}

struct PriorityProbe {
    XpManualEvent lowered{false};
    XpManualEvent measured{false};
    XpManualEvent raised{false};
    int niceAfterLower = -100;
    int niceAfterSet = -100;
};

TEST(XpThread, LowerPriorityMeansNiceTen)
{
    const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    PriorityProbe probe;
    XpThread* thread = XpThread::Create(
        [](void* arg) -> int32_t {
            auto* p = static_cast<PriorityProbe*>(arg);
            p->lowered.Wait(-1);
            p->niceAfterLower = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            p->measured.Set();
            p->raised.Wait(-1);
            p->niceAfterSet = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            return 0;
        },
        &probe);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->LowerPriority(), 0);
    probe.lowered.Set();
    probe.measured.Wait(-1);
    EXPECT_EQ(thread->SetPriority(5), 0);  // a refusal to raise it again is no error
    probe.raised.Set();
    EXPECT_EQ(XpThread::Join(thread), 0);
    if (ownNice <= 10) {
        EXPECT_EQ(probe.niceAfterLower, 10);
    }
    EXPECT_TRUE(probe.niceAfterSet == 0 || probe.niceAfterSet == probe.niceAfterLower) << probe.niceAfterSet;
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
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
    XpLocalAutoreleasePool pool;
}

} // namespace
